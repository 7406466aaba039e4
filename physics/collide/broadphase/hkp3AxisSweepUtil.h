// Helpers shared by the sweep's update and query files: scratch blocks from the thread's stack area, node
// bit fields and the float-to-endpoint conversion.
#pragma once

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/broadphase/hkp3AxisSweep.h"

#include <cstring>

// A block of the calling thread's stack area, released when the object goes (strict reverse order).
class hkpSweepScratch
{
public:
    explicit hkpSweepScratch(int nbytes)
        : m_block(hkThreadMemory::getInstance().allocateStack(hkThreadMemory::getStackReservation(nbytes)))
    {
    }
    ~hkpSweepScratch() { hkThreadMemory::getInstance().deallocateStack(m_block); }
    hkpSweepScratch(const hkpSweepScratch&) = delete;
    hkpSweepScratch& operator=(const hkpSweepScratch&) = delete;

    template<typename T>
    T* as() const
    {
        return static_cast<T*>(m_block);
    }

private:
    void* m_block;
};

// A cleared bit field over nodes from the stack area.
class hkpNodeBits : public hkpSweepScratch
{
public:
    explicit hkpNodeBits(int numWords) : hkpSweepScratch(numWords * 4), m_numWords(numWords)
    {
        std::memset(words(), 0, size_t(numWords) * 4);
    }
    hkUint32* words() const { return as<hkUint32>(); }
    int numWords() const { return m_numWords; }
    bool test(int i) const { return (words()[i >> 5] >> (i & 31)) & 1; }
    void set(int i) const { words()[i >> 5] |= 1u << (i & 31); }
    void clear(int i) const { words()[i >> 5] &= ~(1u << (i & 31)); }
    void toggle(int i) const { words()[i >> 5] ^= 1u << (i & 31); }

    // Calls f(node) for each set bit in ascending order, skipping empty words.
    template<typename F>
    void forEachSet(F f) const
    {
        const hkUint32* w = words();
        for (int i = 0; i < m_numWords; ++i)
        {
            hkUint32 bits = w[i];
            while (bits)
            {
                int b = __builtin_ctz(bits);
                bits &= bits - 1;
                f((i << 5) + b);
            }
        }
    }

private:
    int m_numWords;
};

// The integer part after rounding to 1/128: add 65536 in single precision and read bits 7..22 of the float.
// The value must already be clamped to 0 .. 65532.
static HK_FORCE_INLINE hkUint32 hkpSweepFloatToInt(hkReal clamped)
{
    float f = clamped + 65536.0f;
    hkUint32 bits;
    std::memcpy(&bits, &f, 4);
    return (bits >> 7) & 0xffff;
}

// The same for the x, y and z lanes at once: clamp (a NaN clamps to the top), round, take the bits.
static HK_FORCE_INLINE __m128i hkpSweepQuadToInt(hkQuadReal v)
{
    v = _mm_min_ps(v, _mm_set1_ps(65532.0f)); // a NaN lane takes the second operand
    v = _mm_max_ps(v, _mm_setzero_ps());
    v = _mm_add_ps(v, _mm_set1_ps(65536.0f));
    return _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(v), 7), _mm_set1_epi32(0xffff));
}

template<typename ON_OBJECT, typename ON_MARKER>
void hkp3AxisSweep::forEachOverlap(int nodeIndex, ON_OBJECT onObject, ON_MARKER onMarker) const
{
    hkpNodeBits bits(getBitFieldWords());
    const hkpSweepNode& node = m_nodes[nodeIndex];
    collectXOverlaps(bits.words(), node.m_index[hkpSweepNode::MIN_X],
                     m_axis[0][node.m_index[hkpSweepNode::MIN_X]].m_value, node.m_index[hkpSweepNode::MAX_X],
                     nodeIndex);
    bits.forEachSet(
        [&](int other)
        {
            const hkpSweepNode& o = m_nodes[other];
            if (!hkpSweepNode::overlapYZ(node, o)) return;
            if (o.isMarker())
                onMarker(other);
            else
                onObject(other);
        });
}
