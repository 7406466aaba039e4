// Collections of convex pieces for the collection agents (the system's shape set has no list shapes of its
// own): a list, and a convex list whose pieces also answer as one hull, its vertex ids carrying the piece in
// their high byte. The pieces are not owned.
#pragma once

#include <algorithm>
#include <vector>

#include "physics/collide/shape/hkpCdVertex.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/collide/util/hkAabb.h"

// What both collections answer from their pieces.
namespace hkpTestPieces
{
// The union reaches as far along d as its farthest piece. With no pieces the answer is
// -HK_REAL_MAX.
inline hkReal maximumProjection(const std::vector<hkpConvexShape*>& pieces, const hkVector4& d)
{
    hkReal m = -HK_REAL_MAX;
    for (const hkpConvexShape* p : pieces) m = std::max(m, float(p->getMaximumProjection(d)));
    return m;
}
inline void aabb(const std::vector<hkpConvexShape*>& pieces, const hkTransform& t, hkReal tolerance,
                 hkAabb& out)
{
    // Starts empty so that the first piece's box replaces it; with no pieces it stays empty. The
    // tolerance goes to each piece and is not added again to the union.
    out.setEmpty();
    for (const hkpConvexShape* p : pieces)
    {
        hkAabb a;
        p->getAabb(t, tolerance, a);
        out.m_min.setMin4(out.m_min, a.m_min);
        out.m_max.setMax4(out.m_max, a.m_max);
    }
}
} // namespace hkpTestPieces

// Answers as one convex shape and as a container of its pieces. Shape keys are indices into
// m_pieces, and a vertex id is the piece index shifted up by 8 bits plus the piece's own id. Local
// ids must therefore fit in one byte, and getFirstVertex and getFirstKey assume at least one
// piece.
class hkpTestConvexList : public hkpConvexShape, public hkpShapeContainer
{
public:
    explicit hkpTestConvexList(const std::vector<hkpConvexShape*>& pieces)
        : hkpConvexShape(HK_SHAPE_CONVEX_LIST, 0.0f), m_pieces(pieces)
    {
    }
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4& d) const override
    {
        return hkpTestPieces::maximumProjection(m_pieces, d);
    }
    int calcSizeForLocalCopy(const void*, int) const override { return 0; }
    void getAabb(const hkTransform& t, hkReal tolerance, hkAabb& out) const override
    {
        hkpTestPieces::aabb(m_pieces, t, tolerance, out);
    }
    // Reports no hit for every ray and leaves the output untouched.
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }
    int getNumCollisionSpheres() const override
    {
        int n = 0;
        for (const hkpConvexShape* p : m_pieces) n += p->getNumCollisionSpheres();
        return n;
    }
    // The caller's array must have room for getNumCollisionSpheres() entries. Pieces are written
    // one after another: with 8 and 1 spheres they take out[0] to out[7] and out[8].
    const hkVector4* getCollisionSpheres(hkVector4* out) const override
    {
        int n = 0;
        for (const hkpConvexShape* p : m_pieces)
        {
            // A piece may fill this buffer or return a pointer to spheres of its own, so the copy
            // reads from the returned pointer. A piece that does fill it must have no more than 64
            // spheres.
            hkVector4 buffer[64];
            const hkVector4* s = p->getCollisionSpheres(buffer);
            for (int i = 0; i < p->getNumCollisionSpheres(); ++i) out[n++] = s[i];
        }
        return out;
    }
    void getFirstVertex(hkVector4& out) const override
    {
        m_pieces[0]->getFirstVertex(out);
        // Piece 0 has a high byte of 0, so keeping the low byte gives the list's id.
        hkpCdVertex::setId(out, hkpCdVertex::getId(out) & 0xff);
    }
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const override
    {
        hkReal best = -HK_REAL_MAX;
        for (size_t i = 0; i < m_pieces.size(); ++i)
        {
            hkpCdVertex v;
            m_pieces[i]->getSupportingVertex(direction, v);
            const hkReal d = direction.dot3(v);
            // On a tie the earlier piece wins, which keeps the chosen id stable.
            if (d <= best) continue;
            best = d;
            out = v;
            // Replaces the piece's own id, which came along with the copy of v: vertex 5 of piece
            // 2 becomes 2 * 256 + 5 = 517.
            hkpCdVertex::setId(out, int(i << 8) | (hkpCdVertex::getId(v) & 0xff));
        }
    }
    // Undoes the packing of getSupportingVertex: 517 gives piece 2 and local id 5. The ids must
    // come from this list, as the piece index is not checked.
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const override
    {
        for (int k = 0; k < numIds; ++k)
        {
            const hkpVertexId local = hkpVertexId(ids[k] & 0xff);
            m_pieces[size_t(ids[k] >> 8)]->convertVertexIdsToVertices(&local, 1, &out[k]);
            // Puts the list's id back over the local one used for the piece's lookup.
            hkpCdVertex::setId(out[k], ids[k]);
        }
    }
    const hkpShapeContainer* getContainer() const override { return this; }
    hkpShapeKey getFirstKey() const override { return 0; }
    hkpShapeKey getNextKey(hkpShapeKey key) const override
    {
        // With three pieces the walk is 0, 1, 2, then the invalid key.
        return key + 1 < m_pieces.size() ? key + 1 : HK_INVALID_SHAPE_KEY;
    }
    const hkpShape* getChildShape(hkpShapeKey key, ShapeBuffer&) const override { return m_pieces[key]; }

    std::vector<hkpConvexShape*> m_pieces;
};

// A plain container with the same keys as the convex list but no vertex or sphere queries. It may
// be empty: getFirstKey then returns the invalid key, so a walk over the children ends at once.
class hkpTestShapeList : public hkpShape, public hkpShapeContainer
{
public:
    explicit hkpTestShapeList(const std::vector<hkpConvexShape*>& pieces)
        : hkpShape(HK_SHAPE_LIST), m_pieces(pieces)
    {
    }
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4& d) const override
    {
        return hkpTestPieces::maximumProjection(m_pieces, d);
    }
    int calcSizeForLocalCopy(const void*, int) const override { return 0; }
    void getAabb(const hkTransform& t, hkReal tolerance, hkAabb& out) const override
    {
        hkpTestPieces::aabb(m_pieces, t, tolerance, out);
    }
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }
    const hkpShapeContainer* getContainer() const override { return this; }
    int getNumChildShapes() const override { return int(m_pieces.size()); }
    hkpShapeKey getFirstKey() const override { return m_pieces.empty() ? HK_INVALID_SHAPE_KEY : 0; }
    hkpShapeKey getNextKey(hkpShapeKey key) const override
    {
        return key + 1 < m_pieces.size() ? key + 1 : HK_INVALID_SHAPE_KEY;
    }
    // The children exist as objects already, so the buffer is not used. The key must be one that
    // the walk gives.
    const hkpShape* getChildShape(hkpShapeKey key, ShapeBuffer&) const override { return m_pieces[key]; }

    std::vector<hkpConvexShape*> m_pieces;
};
