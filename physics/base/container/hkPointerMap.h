// Open-addressing maps from pointer-sized keys to pointer-sized values: linear probing, backward-shift
// deletion (no tombstones), at most half full. The key with every bit set marks an empty slot and cannot be
// stored. The storage holds all keys, then all values; a count word whose bit 31 is set marks storage the
// map does not own. Storage comes from the calling thread's memory (class 23).
#pragma once

#include "physics/base/hkBaseTypes.h"

#include <type_traits>

class hkPointerMapStorage
{
public:
    typedef hkUlong Word;
    enum : Word
    {
        EMPTY = ~Word(0)
    };
    enum : hkUint32
    {
        DONT_DEALLOCATE_FLAG = 0x80000000u,
        COUNT_MASK = 0x7fffffffu,
        DEFAULT_CAPACITY = 16,
        MIN_CAPACITY = 4
    };

    // Iterators are slot indices; an iterator is valid while it is within the storage.
    typedef int Iterator;

    hkPointerMapStorage();
    // Room for about expectedCount entries: capacity = smallest power of two not below 3 x count, at least 4.
    explicit hkPointerMapStorage(int expectedCount);
    ~hkPointerMapStorage();
    hkPointerMapStorage(const hkPointerMapStorage&) = delete;
    hkPointerMapStorage& operator=(const hkPointerMapStorage&) = delete;

    // Uses the caller's buffer (not owned): capacity = the largest power of two of slots that fits.
    void initWithBuffer(void* buffer, int nbytes);
    // The bytes of a buffer fit for count entries: twice the power of two not below count (at least 4) slots.
    static int getSizeInBytesFor(int count);

    static HK_FORCE_INLINE hkUint32 hash(Word key, hkUint32 mask)
    {
        return hkUint32(((key >> 4) * Word(0x9e3779b1u)) & mask);
    }

    // Inserts or overwrites; the empty key is ignored.
    void insert(Word key, Word value);
    // Slot index of the key, or the capacity when absent.
    int findKey(Word key) const;
    Word getWithDefault(Word key, Word defaultValue) const;
    // HK_SUCCESS and the value when present.
    hkResult get(Word key, Word* valueOut) const;
    void removeAt(int slot);
    // HK_SUCCESS when removed, HK_FAILURE when absent.
    hkResult remove(Word key);
    // Empties the map, keeping its storage (and whether it owns it).
    void clear();

    int getSize() const { return int(m_numElems & COUNT_MASK); }
    int getCapacity() const { return int(m_hashMod + 1); }
    bool ownsStorage() const { return (m_numElems & DONT_DEALLOCATE_FLAG) == 0; }

    Iterator getIterator() const { return nextOccupied(0); }
    bool isValid(Iterator it) const { return it >= 0 && hkUint32(it) <= m_hashMod; }
    Iterator getNext(Iterator it) const { return nextOccupied(it + 1); }
    Word getKeyWord(Iterator it) const { return m_keys[it]; }
    Word getValueWord(Iterator it) const { return values()[it]; }
    void setValueWord(Iterator it, Word value) { values()[it] = value; }

private:
    Word* values() const { return m_keys + m_hashMod + 1; }
    Iterator nextOccupied(int slot) const;
    void resizeTable(int capacity);
    void allocateTable(int capacity);
    void freeTable();

    Word* m_keys;
    hkUint32 m_numElems;
    hkUint32 m_hashMod;
};

// Keys and values of any integral, enum or pointer type up to pointer width.
template<typename KEY = hkUlong, typename VAL = hkUlong>
class hkPointerMap : public hkPointerMapStorage
{
public:
    static_assert(sizeof(KEY) <= sizeof(Word) && sizeof(VAL) <= sizeof(Word),
                  "pointer-sized keys and values");

    hkPointerMap() = default;
    explicit hkPointerMap(int expectedCount) : hkPointerMapStorage(expectedCount) {}

    void insert(KEY key, VAL value) { hkPointerMapStorage::insert(toWord(key), toWord(value)); }
    int findKey(KEY key) const { return hkPointerMapStorage::findKey(toWord(key)); }
    VAL getWithDefault(KEY key, VAL defaultValue) const
    {
        return fromWord<VAL>(hkPointerMapStorage::getWithDefault(toWord(key), toWord(defaultValue)));
    }
    hkResult get(KEY key, VAL* valueOut) const
    {
        Word w;
        hkResult r = hkPointerMapStorage::get(toWord(key), &w);
        if (r == HK_SUCCESS) *valueOut = fromWord<VAL>(w);
        return r;
    }
    hkResult remove(KEY key) { return hkPointerMapStorage::remove(toWord(key)); }
    KEY getKey(Iterator it) const { return fromWord<KEY>(getKeyWord(it)); }
    VAL getValue(Iterator it) const { return fromWord<VAL>(getValueWord(it)); }
    void setValue(Iterator it, VAL value) { setValueWord(it, toWord(value)); }

private:
    template<typename T>
    static Word toWord(T v)
    {
        if constexpr (std::is_pointer<T>::value)
            return reinterpret_cast<Word>(v);
        else
            return Word(v);
    }
    template<typename T>
    static T fromWord(Word w)
    {
        if constexpr (std::is_pointer<T>::value)
            return reinterpret_cast<T>(w);
        else
            return T(w);
    }
};

// 64-bit keys and values; the same map on this 64-bit build.
typedef hkPointerMap<hkUint64, hkUint64> hkPointerMap64;
