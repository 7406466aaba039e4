#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/filter/hkpCollidableCollidableFilter.h"

#include <cstring>

namespace
{
// A pair's handles, lower address first: both orders of a pair give one key.
struct PairKey
{
    hkUlong m_lo;
    hkUlong m_hi;

    explicit PairKey(const hkpBroadPhasePair& p)
    {
        hkUlong a = reinterpret_cast<hkUlong>(p.m_a), b = reinterpret_cast<hkUlong>(p.m_b);
        m_lo = a < b ? a : b;
        m_hi = a < b ? b : a;
    }
    bool operator==(const PairKey& o) const { return m_lo == o.m_lo && m_hi == o.m_hi; }
};

// Where a pair first appears among the new pairs and how many times it is still to be added.
struct PairCount
{
    int m_first;
    int m_count; // 0 once cancelled: the pair then counts as absent
};

// Drops the new pairs marked dead (first handle null) and keeps the order.
void compactNewPairs(hkArray<hkpBroadPhasePair>& newPairs)
{
    int j = 0;
    for (int i = 0; i < newPairs.getSize(); ++i)
        if (newPairs[i].m_a) newPairs[j++] = newPairs[i];
    newPairs.setSize(j);
}

// The shared rule over any lookup: collapse repeats onto the first entry, then cancel removals.
template<typename TABLE>
void applyDuplicateRule(TABLE& table, hkArray<hkpBroadPhasePair>& newPairs,
                        hkArray<hkpBroadPhasePair>& delPairs)
{
    for (int i = 0; i < newPairs.getSize(); ++i)
    {
        PairKey key(newPairs[i]);
        PairCount* c = table.find(key);
        if (c && c->m_count > 0)
        {
            ++c->m_count;
            newPairs[i].m_a = nullptr;
        }
        else
        {
            table.insert(key, PairCount{i, 1});
        }
    }
    int kept = 0;
    for (int i = 0; i < delPairs.getSize(); ++i)
    {
        PairKey key(delPairs[i]);
        PairCount* c = table.find(key);
        if (!c || c->m_count == 0)
        {
            delPairs[kept++] = delPairs[i];
            continue;
        }
        if (--c->m_count == 0) newPairs[c->m_first].m_a = nullptr;
    }
    delPairs.setSize(kept);
    compactNewPairs(newPairs);
}

// Searching lookup for short lists.
struct LinearTable
{
    struct Entry
    {
        PairKey m_key;
        PairCount m_value;
    };
    hkInplaceArray<Entry, 4 * hkpBroadPhasePairDispatcher::HASH_THRESHOLD> m_entries;

    PairCount* find(const PairKey& key)
    {
        // The latest entry of a key wins: a cancelled pair may be added again later in the list.
        for (int i = m_entries.getSize() - 1; i >= 0; --i)
            if (m_entries[i].m_key == key) return &m_entries[i].m_value;
        return nullptr;
    }
    void insert(const PairKey& key, const PairCount& value) { m_entries.pushBack(Entry{key, value}); }
};

// Open-addressing lookup in a block of the thread's stack area; cancelled keys stay with a count of 0.
struct HashTable
{
    struct Slot
    {
        PairKey m_key;
        PairCount m_value;
    };
    Slot* m_slots;
    hkUint32 m_mask;
    void* m_block;

    explicit HashTable(int count)
    {
        hkUint32 capacity = 16;
        while (capacity < hkUint32(count) * 2) capacity <<= 1;
        m_mask = capacity - 1;
        int bytes = int(capacity * sizeof(Slot));
        m_block = hkThreadMemory::getInstance().allocateStack(hkThreadMemory::getStackReservation(bytes));
        m_slots = static_cast<Slot*>(m_block);
        std::memset(static_cast<void*>(m_slots), 0, size_t(bytes));
    }
    ~HashTable() { hkThreadMemory::getInstance().deallocateStack(m_block); }

    hkUint32 slotOf(const PairKey& key) const
    {
        hkUlong h = (key.m_lo >> 4) * 0x9e3779b97f4a7c15ull ^ (key.m_hi >> 4) * 0xc2b2ae3d27d4eb4full;
        return hkUint32(h >> 32) & m_mask;
    }
    PairCount* find(const PairKey& key)
    {
        for (hkUint32 s = slotOf(key);; s = (s + 1) & m_mask)
        {
            if (m_slots[s].m_key.m_hi == 0) return nullptr; // a pair's higher handle is never null
            if (m_slots[s].m_key == key) return &m_slots[s].m_value;
        }
    }
    void insert(const PairKey& key, const PairCount& value)
    {
        hkUint32 s = slotOf(key);
        while (m_slots[s].m_key.m_hi != 0 && !(m_slots[s].m_key == key)) s = (s + 1) & m_mask;
        m_slots[s].m_key = key;
        m_slots[s].m_value = value;
    }
};
} // namespace

hkpBroadPhasePairDispatcher::hkpBroadPhasePairDispatcher()
{
    for (int a = 0; a < MAX_TYPES; ++a)
        for (int b = 0; b < MAX_TYPES; ++b) m_listeners[a][b] = &m_nullListener;
}

hkpBroadPhasePairDispatcher::~hkpBroadPhasePairDispatcher() = default;

void hkpBroadPhasePairDispatcher::setListener(int typeA, int typeB, hkpBroadPhaseListener* listener)
{
    if (typeA < 0 || typeA >= MAX_TYPES || typeB < 0 || typeB >= MAX_TYPES) return;
    m_listeners[typeA][typeB] = listener ? listener : &m_nullListener;
}

// A handle whose type byte lies outside the table goes to the null listener.
HK_FORCE_INLINE hkpBroadPhaseListener*
hkpBroadPhasePairDispatcher::listenerFor(const hkpBroadPhasePair& pair) const
{
    int a = static_cast<const hkpTypedBroadPhaseHandle*>(pair.m_a)->getType();
    int b = static_cast<const hkpTypedBroadPhaseHandle*>(pair.m_b)->getType();
    if (hkUint32(a) >= MAX_TYPES || hkUint32(b) >= MAX_TYPES)
        return const_cast<hkpNullBroadPhaseListener*>(&m_nullListener);
    return m_listeners[a][b];
}

void hkpBroadPhasePairDispatcher::addPairs(hkpBroadPhasePair* pairs, int numPairs,
                                           const hkpCollidableCollidableFilter* filter) const
{
    for (int i = 0; i < numPairs; ++i)
    {
        const hkpTypedBroadPhaseHandle* a = static_cast<const hkpTypedBroadPhaseHandle*>(pairs[i].m_a);
        const hkpTypedBroadPhaseHandle* b = static_cast<const hkpTypedBroadPhaseHandle*>(pairs[i].m_b);
        if (filter && !filter->isCollisionEnabled(*static_cast<const hkpCollidable*>(a->getOwner()),
                                                  *static_cast<const hkpCollidable*>(b->getOwner())))
            continue;
        listenerFor(pairs[i])->addPairs(pairs[i]);
    }
}

void hkpBroadPhasePairDispatcher::removePairs(hkpBroadPhasePair* pairs, int numPairs) const
{
    for (int i = 0; i < numPairs; ++i) listenerFor(pairs[i])->removePairs(pairs[i]);
}

void hkpBroadPhasePairDispatcher::removeDuplicatesLinear(hkArray<hkpBroadPhasePair>& newPairs,
                                                         hkArray<hkpBroadPhasePair>& delPairs)
{
    LinearTable table;
    applyDuplicateRule(table, newPairs, delPairs);
}

void hkpBroadPhasePairDispatcher::removeDuplicatesHashed(hkArray<hkpBroadPhasePair>& newPairs,
                                                         hkArray<hkpBroadPhasePair>& delPairs)
{
    HashTable table(newPairs.getSize());
    applyDuplicateRule(table, newPairs, delPairs);
}

void hkpBroadPhasePairDispatcher::removeDuplicates(hkArray<hkpBroadPhasePair>& newPairs,
                                                   hkArray<hkpBroadPhasePair>& delPairs)
{
    if (newPairs.isEmpty()) return; // nothing to collapse or cancel
    const int n = newPairs.getSize(), d = delPairs.getSize();
    if ((n < HASH_THRESHOLD || d < HASH_THRESHOLD) && n <= 4 * HASH_THRESHOLD)
        removeDuplicatesLinear(newPairs, delPairs);
    else
        removeDuplicatesHashed(newPairs, delPairs);
}
