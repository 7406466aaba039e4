/*
 * Implements the untyped core of the hash map; the typed template converts its keys and values to
 * words and calls in here. Lookup, insertion and removal all walk forward from a key's hashed slot
 * to the first empty one, so the table must keep some slots empty and its runs unbroken. To that
 * end insert grows the table before it passes half full, and removeAt closes the gap it makes. The
 * count word also carries the ownership bit, which decides whether old storage is freed.
 */
#include "physics/base/container/hkPointerMap.h"

#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"

namespace
{
int powerOfTwoNotBelow(int n, int atLeast)
{
    // Doubling keeps a power of two only if atLeast already is one; the hash mask depends on that.
    int p = atLeast;
    while (p < n) p <<= 1;
    return p;
}
} // namespace

hkPointerMapStorage::hkPointerMapStorage() : m_keys(nullptr), m_numElems(0), m_hashMod(0)
{
    allocateTable(DEFAULT_CAPACITY);
}

hkPointerMapStorage::hkPointerMapStorage(int expectedCount) : m_keys(nullptr), m_numElems(0), m_hashMod(0)
{
    // For 10 expected entries, 3 x 10 = 30 gives 32 slots, which take 16 entries before growing.
    allocateTable(powerOfTwoNotBelow(3 * expectedCount, MIN_CAPACITY));
}

hkPointerMapStorage::~hkPointerMapStorage()
{
    freeTable();
}

void hkPointerMapStorage::allocateTable(int capacity)
{
    int nbytes = capacity * 2 * int(sizeof(Word));
    m_keys = static_cast<Word*>(hkThreadMemory::getInstance().allocateChunk(nbytes, HK_MEMORY_CLASS_ARRAY));
    m_hashMod = hkUint32(capacity - 1);
    m_numElems = 0;
    for (int i = 0; i < 2 * capacity; ++i) m_keys[i] = EMPTY;
}

void hkPointerMapStorage::freeTable()
{
    // Reads the old mask and ownership bit, so it must run before either is overwritten.
    if (ownsStorage() && m_keys)
        hkThreadMemory::getInstance().deallocateChunk(m_keys, int((m_hashMod * 2 + 2) * sizeof(Word)),
                                                      HK_MEMORY_CLASS_ARRAY);
    m_keys = nullptr;
}

void hkPointerMapStorage::initWithBuffer(void* buffer, int nbytes)
{
    int slots = nbytes / int(2 * sizeof(Word));
    freeTable();
    if (slots < 2) // a single slot would fill up and leave probes without an end
    {
        allocateTable(DEFAULT_CAPACITY);
        return;
    }
    // A buffer of 100 bytes has room for 6 slots of 16 bytes, so 4 are used.
    int capacity = 1;
    while (capacity * 2 <= slots) capacity *= 2;
    m_keys = static_cast<Word*>(buffer);
    m_hashMod = hkUint32(capacity - 1);
    m_numElems = DONT_DEALLOCATE_FLAG;
    for (int i = 0; i < 2 * capacity; ++i) m_keys[i] = EMPTY;
}

int hkPointerMapStorage::getSizeInBytesFor(int count)
{
    return 2 * int(2 * sizeof(Word)) * powerOfTwoNotBelow(count, MIN_CAPACITY);
}

void hkPointerMapStorage::resizeTable(int capacity)
{
    // Pointer, capacity and ownership are saved first because allocateTable overwrites all three.
    // Entries are inserted anew since their slots depend on the mask, and a borrowed buffer is
    // left to its owner.
    Word* oldKeys = m_keys;
    const int oldCapacity = getCapacity();
    const bool oldOwned = ownsStorage();
    allocateTable(capacity);
    const Word* oldValues = oldKeys + oldCapacity;
    for (int i = 0; i < oldCapacity; ++i)
        if (oldKeys[i] != EMPTY) insert(oldKeys[i], oldValues[i]);
    if (oldOwned)
        hkThreadMemory::getInstance().deallocateChunk(oldKeys, oldCapacity * 2 * int(sizeof(Word)),
                                                      HK_MEMORY_CLASS_ARRAY);
}

void hkPointerMapStorage::insert(Word key, Word value)
{
    if (key == EMPTY) return;
    // With 16 slots and 8 entries, 16 > 15 doubles the table, even if the key turns out to be
    // present.
    if (2 * hkUint32(getSize()) > m_hashMod) resizeTable(2 * getCapacity());
    Word* vals = values();
    hkUint32 i = hash(key, m_hashMod);
    while (m_keys[i] != EMPTY && m_keys[i] != key) i = (i + 1) & m_hashMod;
    if (m_keys[i] == EMPTY) ++m_numElems;
    m_keys[i] = key;
    vals[i] = value;
}

int hkPointerMapStorage::findKey(Word key) const
{
    if (key != EMPTY)
    {
        for (hkUint32 i = hash(key, m_hashMod); m_keys[i] != EMPTY; i = (i + 1) & m_hashMod)
            if (m_keys[i] == key) return int(i);
    }
    return getCapacity();
}

hkPointerMapStorage::Word hkPointerMapStorage::getWithDefault(Word key, Word defaultValue) const
{
    int i = findKey(key);
    return isValid(i) ? values()[i] : defaultValue;
}

hkResult hkPointerMapStorage::get(Word key, Word* valueOut) const
{
    int i = findKey(key);
    if (!isValid(i)) return HK_FAILURE;
    *valueOut = values()[i];
    return HK_SUCCESS;
}

// The slot must be occupied: lowering a count of zero would disturb the ownership bit. A later
// entry may move into the slot, so a loop that removes while iterating has to look at it again.
void hkPointerMapStorage::removeAt(int slot)
{
    Word* vals = values();
    --m_numElems;
    hkUint32 hole = hkUint32(slot);
    m_keys[hole] = EMPTY;
    vals[hole] = EMPTY;
    // Pull later entries of the run back into the hole unless their home lies cyclically in (hole, j].
    for (hkUint32 j = (hole + 1) & m_hashMod; m_keys[j] != EMPTY; j = (j + 1) & m_hashMod)
    {
        hkUint32 home = hash(m_keys[j], m_hashMod);
        // With 16 slots, hole 14 and j 1, an entry whose home is 15 stays, while one whose home is
        // 14 moves back, or probes for it would stop at the hole.
        bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        m_keys[hole] = m_keys[j];
        vals[hole] = vals[j];
        m_keys[j] = EMPTY;
        vals[j] = EMPTY;
        hole = j;
    }
}

hkResult hkPointerMapStorage::remove(Word key)
{
    int i = findKey(key);
    if (!isValid(i)) return HK_FAILURE;
    removeAt(i);
    return HK_SUCCESS;
}

void hkPointerMapStorage::clear()
{
    const int capacity = getCapacity();
    for (int i = 0; i < 2 * capacity; ++i) m_keys[i] = EMPTY;
    m_numElems &= DONT_DEALLOCATE_FLAG;
}

hkPointerMapStorage::Iterator hkPointerMapStorage::nextOccupied(int slot) const
{
    const int capacity = getCapacity();
    while (slot < capacity && m_keys[slot] == EMPTY) ++slot;
    return slot;
}
