// A support vertex: xyz is the point, w carries the vertex id as the float bit pattern 0x3F000000 | id
// (0.5 for id 0), so that ids up to 0xFFFF survive copies as a plain float. Two vertices are the same
// vertex when their w bits agree under VERTEX_ID_COMPARE_MASK.
#pragma once

#include <cstring>

#include "physics/base/math/hkVector4.h"

typedef hkUint16 hkpVertexId;

class alignas(16) hkpCdVertex : public hkVector4
{
public:
    enum : hkUint32
    {
        VERTEX_ID_BITS = 0x3F000000u,
        VERTEX_ID_COMPARE_MASK = 0xC0FFFFFFu
    };

    hkpCdVertex() = default;
    HK_FORCE_INLINE explicit hkpCdVertex(const hkVector4& v) : hkVector4(v) {}

    HK_FORCE_INLINE static hkReal encodeId(int id)
    {
        hkUint32 bits = VERTEX_ID_BITS | hkUint32(id);
        hkReal r;
        std::memcpy(&r, &bits, sizeof(r));
        return r;
    }
    HK_FORCE_INLINE static hkUint32 getWBits(const hkVector4& v)
    {
        hkReal w = v(3);
        hkUint32 bits;
        std::memcpy(&bits, &w, sizeof(bits));
        return bits;
    }
    // The id in the w of any vector written by a support query.
    HK_FORCE_INLINE static int getId(const hkVector4& v) { return int(getWBits(v) & 0xFFFFu); }
    HK_FORCE_INLINE static void setId(hkVector4& v, int id) { v(3) = encodeId(id); }
    HK_FORCE_INLINE static bool haveSameId(const hkVector4& a, const hkVector4& b)
    {
        return ((getWBits(a) ^ getWBits(b)) & VERTEX_ID_COMPARE_MASK) == 0;
    }

    HK_FORCE_INLINE int getId() const { return getId(*this); }
    HK_FORCE_INLINE void setId(int id) { setId(*this, id); }
    HK_FORCE_INLINE void setXyzAndId(const hkVector4& point, int id) { setXYZ_W(point, encodeId(id)); }
};

static_assert(sizeof(hkpCdVertex) == 16, "a vertex is one vector");
