/*
 * Keeps pending events in an array-backed binary heap, where slot i has its children at 2i+1 and
 * 2i+2 and slot 0 is next. Adding, removing and shifting times all restore the order through
 * isBefore, which reads uids through the events' entity pointers, so those entities must stay
 * valid while their events are queued.
 */
#include "physics/dynamics/world/simulation/hkpToiEventQueue.h"

#include "physics/dynamics/entity/hkpEntity.h"

bool hkpToiEventQueue::isBefore(const Entry& a, const Entry& b)
{
    if (a.m_event.m_time != b.m_event.m_time) return a.m_event.m_time < b.m_event.m_time;
    const hkUint32 a0 = a.m_event.m_entities[0]->getUid();
    const hkUint32 b0 = b.m_event.m_entities[0]->getUid();
    if (a0 != b0) return a0 < b0;
    const hkUint32 a1 = a.m_event.m_entities[1]->getUid();
    const hkUint32 b1 = b.m_event.m_entities[1]->getUid();
    if (a1 != b1) return a1 < b1;
    return a.m_sequence < b.m_sequence;
}

void hkpToiEventQueue::push(const hkpToiEvent& event, hkUint32 stamp)
{
    Entry entry;
    entry.m_event = event;
    entry.m_stamp = stamp;
    entry.m_sequence = m_nextSequence++;
    m_heap.pushBack(entry);
    siftUp(m_heap.getSize() - 1);
}

void hkpToiEventQueue::pop(Entry& out)
{
    // The queue must not be empty, as slot 0 is read without a check.
    out = m_heap[0];
    removeAt(0);
}

void hkpToiEventQueue::removeAt(int i)
{
    const int last = m_heap.getSize() - 1;
    if (i != last)
    {
        m_heap[i] = m_heap[last];
        m_heap.popBack();
        // The moved entry comes from another branch, so it can belong above the hole. With times
        // 1, 10, 2, 11, 12, 3, 4, removing slot 3 puts 4 beneath 10, and it has to rise.
        if (i > 0 && isBefore(m_heap[i], m_heap[(i - 1) / 2]))
            siftUp(i);
        else
            siftDown(i);
    }
    else
    {
        m_heap.popBack();
    }
    // With no entry left to compare against, arrival numbers can restart from 0.
    if (m_heap.isEmpty()) m_nextSequence = 0;
}

void hkpToiEventQueue::shiftTimes(hkReal delta)
{
    for (Entry& entry : m_heap) entry.m_event.m_time += delta;
    // Rounding may make two different times equal, where the uids then decide.
    heapify();
}

void hkpToiEventQueue::siftUp(int i)
{
    Entry moving = m_heap[i];
    while (i > 0)
    {
        const int parent = (i - 1) / 2;
        if (!isBefore(moving, m_heap[parent])) break;
        m_heap[i] = m_heap[parent];
        i = parent;
    }
    m_heap[i] = moving;
}

void hkpToiEventQueue::siftDown(int i)
{
    const int size = m_heap.getSize();
    Entry moving = m_heap[i];
    for (;;)
    {
        int child = 2 * i + 1;
        if (child >= size) break;
        if (child + 1 < size && isBefore(m_heap[child + 1], m_heap[child])) ++child;
        if (!isBefore(m_heap[child], moving)) break;
        m_heap[i] = m_heap[child];
        i = child;
    }
    m_heap[i] = moving;
}

void hkpToiEventQueue::heapify()
{
    // Starts at the last slot that has a child, since leaves are already heaps; five entries need
    // only slots 1 and 0.
    for (int i = m_heap.getSize() / 2 - 1; i >= 0; --i) siftDown(i);
}
