// The queue of pending time-of-impact events: a binary heap ordered by time, then by the first entities'
// uids, then by the second entities' uids (unsigned), then by arrival, so the next event is found and
// removed in logarithmic time and the order is the same on every run. The configured size is only the
// starting capacity: the queue grows, and the owner is told when an event goes past that size.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"

class hkpToiEventQueue
{
public:
    struct alignas(16) Entry
    {
        hkpToiEvent m_event;
        // The value of the queue's stamp when the event was added; an event is out of date once one of
        // its entities was solved at a later stamp (see hkpContinuousSimulation).
        hkUint32 m_stamp;
        hkUint32 m_sequence; // arrival order, the last tie-break
    };

    hkpToiEventQueue() = default;
    hkpToiEventQueue(const hkpToiEventQueue&) = delete;
    hkpToiEventQueue& operator=(const hkpToiEventQueue&) = delete;

    HK_FORCE_INLINE int getSize() const { return m_heap.getSize(); }
    HK_FORCE_INLINE bool isEmpty() const { return m_heap.isEmpty(); }
    HK_FORCE_INLINE int getCapacity() const { return m_heap.getCapacity(); }
    // The events in heap order (the first one is the earliest).
    HK_FORCE_INLINE const hkpToiEvent& operator[](int i) const { return m_heap[i].m_event; }
    HK_FORCE_INLINE const Entry& getEntry(int i) const { return m_heap[i]; }
    HK_FORCE_INLINE const Entry& top() const { return m_heap[0]; }

    void reserve(int capacity) { m_heap.reserve(capacity); }
    // Adds the event with the given stamp.
    void push(const hkpToiEvent& event, hkUint32 stamp);
    // Takes the earliest event out.
    void pop(Entry& out);
    // Removes the event at heap position i (the last one moves into its place and settles).
    void removeAt(int i);
    // Removes every event for which remove(entry) answers true (asked once per event), calling
    // removed(entry) for each before it goes; linear in the queue's size.
    template<typename Remove, typename Removed>
    void removeIf(Remove remove, Removed removed);
    // Adds delta to every event's time.
    void shiftTimes(hkReal delta);
    void clear() { m_heap.clear(); }
    void clearAndDeallocate() { m_heap.clearAndDeallocate(); }

    // (time, uid of the first entity, uid of the second entity, arrival) of a before b.
    static bool isBefore(const Entry& a, const Entry& b);

private:
    void siftUp(int i);
    void siftDown(int i);
    void heapify();

    hkArray<Entry> m_heap;
    hkUint32 m_nextSequence = 0;
};

template<typename Remove, typename Removed>
void hkpToiEventQueue::removeIf(Remove remove, Removed removed)
{
    int kept = 0;
    const int size = m_heap.getSize();
    for (int i = 0; i < size; ++i)
    {
        if (remove(m_heap[i]))
        {
            removed(m_heap[i]);
            continue;
        }
        if (kept != i) m_heap[kept] = m_heap[i];
        ++kept;
    }
    if (kept == size) return;
    m_heap.setSize(kept);
    heapify();
}
