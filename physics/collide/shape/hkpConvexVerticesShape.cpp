/*
 * Answers support, ray, bounding box and sphere queries for a convex polytope kept in two forms:
 * vertices packed four to a block and outward face planes. Both constructors fill the same
 * members, one by pointing at the caller's blocks and planes, the other by copying them, and
 * copyVertexData can later swap in new vertices. Support and id queries read only the vertex
 * blocks, castRay reads only the planes, and getAabb reads only the local box stored when the
 * vertices were set. The blocks may hold more slots than there are vertices, so code here must
 * keep the vertex count and the slot count apart.
 */
#include "physics/collide/shape/hkpConvexVerticesShape.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/collide/shape/hkpShapeStatistics.h"

namespace
{
const hkUint32 kBadStrideId = 0x6c0e1e57u;

// Turns corners into half extents and a centre: minimum (-1, 0, 0) and maximum (3, 2, 0) give (2,
// 1, 0) and (1, 1, 0).
void setLocalBox(const hkAabb& aabb, hkVector4& halfExtents, hkVector4& center)
{
    halfExtents.setSub4(aabb.m_max, aabb.m_min);
    halfExtents.mul4(0.5f);
    center.setAdd4(aabb.m_min, aabb.m_max);
    center.mul4(0.5f);
}
} // namespace

hkpConvexVerticesShape::hkpConvexVerticesShape(hkFourTransposedPoints* rotatedVertices, int numVertices,
                                               hkVector4* planeEquations, int numPlanes, const hkAabb& aabb,
                                               hkReal radius)
    : hkpConvexShape(HK_SHAPE_CONVEX_VERTICES, radius), m_numVertices(numVertices), m_connectivity(nullptr)
{
    checkSize("hkpConvexVerticesShape", "convex radius", radius);
    checkPoint("hkpConvexVerticesShape", "box minimum", aabb.m_min);
    checkPoint("hkpConvexVerticesShape", "box maximum", aabb.m_max);
    // The count is rounded up to whole blocks, so 5 vertices need 2 blocks from the caller. Blocks
    // and planes are read in place and must outlive their use by this shape.
    m_rotatedVertices.setDataUserFree(rotatedVertices, (numVertices + 3) / 4);
    m_planeEquations.setDataUserFree(planeEquations, numPlanes);
    setLocalBox(aabb, m_aabbHalfExtents, m_aabbCenter);
}

hkpConvexVerticesShape::hkpConvexVerticesShape(const hkStridedVertices& points,
                                               const hkArray<hkVector4>& planeEquations, hkReal radius)
    : hkpConvexShape(HK_SHAPE_CONVEX_VERTICES, radius), m_numVertices(0), m_connectivity(nullptr)
{
    checkSize("hkpConvexVerticesShape", "convex radius", radius);
    m_aabbHalfExtents.setZero4();
    m_aabbCenter.setZero4();
    m_planeEquations.reserveExactly(planeEquations.getSize());
    for (int i = 0; i < planeEquations.getSize(); ++i) m_planeEquations.pushBackUnchecked(planeEquations[i]);
    copyVertexData(points.m_vertices, points.m_striding, points.m_numVertices);
}

hkpConvexVerticesShape::~hkpConvexVerticesShape()
{
    if (m_connectivity) m_connectivity->removeReference();
}

// Only the vertices and the box change here. The planes and the connectivity stay as they are, so
// castRay goes on testing the planes it had before.
void hkpConvexVerticesShape::copyVertexData(const hkReal* vertices, int strideBytes, int numVertices)
{
    // With a single point only offset 0 is read, so its stride does not matter. Zero points with a
    // null pointer is a valid way to empty the shape.
    if (numVertices < 0 || (numVertices > 1 && strideBytes < 12) || (numVertices > 0 && !vertices))
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, kBadStrideId, __FILE__, __LINE__,
                             "Convex vertices: %d points with a stride of %d bytes cannot be read.",
                             numVertices, strideBytes);
        // Carrying on with a count of zero empties the blocks and the box together, so no old
        // vertices remain beside a new count.
        numVertices = 0;
    }
    // Data laid over the caller's blocks stays theirs: the copy goes into storage of our own.
    if (!m_rotatedVertices.ownsStorage()) m_rotatedVertices.clearAndDeallocate();

    const int numBlocks = (numVertices + 3) / 4;
    m_rotatedVertices.setSize(numBlocks);
    m_numVertices = numVertices;
    const char* p = reinterpret_cast<const char*>(vertices);
    int firstNotFinite = -1;
    for (int i = 0; i < numBlocks * 4; ++i)
    {
        // With 5 vertices, slots 5, 6 and 7 all receive vertex 4. Support queries scan whole
        // blocks, so a slot with any other content could win with a point outside the shape.
        const int source = i < numVertices ? i : numVertices - 1; // the last block repeats the last vertex
        const hkReal* v = reinterpret_cast<const hkReal*>(p + hkLong(source) * strideBytes);
        hkFourTransposedPoints& block = m_rotatedVertices[i >> 2];
        for (int c = 0; c < 3; ++c) block.m_vertices[c](i & 3) = v[c];
        if (firstNotFinite < 0 &&
            !(hkMath::isFinite(v[0]) && hkMath::isFinite(v[1]) && hkMath::isFinite(v[2])))
            firstNotFinite = source;
    }
    // The check runs once, for the first offending vertex, however many there are.
    if (firstNotFinite >= 0)
    {
        const hkReal* v = reinterpret_cast<const hkReal*>(p + hkLong(firstNotFinite) * strideBytes);
        checkPoint("hkpConvexVerticesShape", "a vertex", hkVector4(v[0], v[1], v[2], 0.0f));
    }

    hkAabb aabb;
    calcAabbOfPoints(vertices, numVertices, strideBytes, aabb);
    // An empty shape gets a zero box at the origin, whatever the box of no points would be.
    if (numVertices == 0) aabb.m_min = aabb.m_max = hkVector4Zero;
    setLocalBox(aabb, m_aabbHalfExtents, m_aabbCenter);
}

// Stops at the vertex count, so the repeats that fill up the last block are left out.
void hkpConvexVerticesShape::getOriginalVertices(hkArray<hkVector4>& out) const
{
    out.clear();
    out.reserve(m_numVertices);
    for (int i = 0; i < m_numVertices; ++i)
    {
        hkVector4 v;
        getVertex(i, v);
        out.pushBackUnchecked(v);
    }
}

void hkpConvexVerticesShape::setConnectivity(hkpConvexVerticesConnectivity* connectivity)
{
    // Adding the new reference first keeps the object alive when the same connectivity is set
    // again. Null just drops the current one.
    if (connectivity) connectivity->addReference();
    if (m_connectivity) m_connectivity->removeReference();
    m_connectivity = connectivity;
}

void hkpConvexVerticesShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    hkpShapeStatisticsScope scope(collector, "CvxVerts", this);
    // Borrowed arrays belong to the caller and are not counted. The factors are bytes per element:
    // 48 for a block, 16 for a plane.
    if (m_rotatedVertices.ownsStorage())
        scope.addChunk("Verts", m_rotatedVertices.begin(), m_rotatedVertices.getSize() * 48,
                       m_rotatedVertices.getCapacity() * 48);
    if (m_planeEquations.ownsStorage())
        scope.addChunk("Verts", m_planeEquations.begin(), m_planeEquations.getSize() * 16,
                       m_planeEquations.getCapacity() * 16);
}

int hkpConvexVerticesShape::calcSizeForLocalCopy(const void*, int) const
{
    return int(sizeof(hkpConvexVerticesShape));
}

void hkpConvexVerticesShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    const hkRotation& r = localToWorld.rotation;
    // Each world half extent is the sum of the absolute rotation entries times the local half
    // extents. A quarter turn about z takes (3, 1, 1) to (1, 3, 1); without the absolute values
    // the -1 in the second column would give a negative extent.
    const hkQuadReal h = m_aabbHalfExtents.getQuad();
    hkQuadReal half = _mm_mul_ps(hkQuad::abs(r.cols[0].getQuad()), hkQuad::broadcast<0>(h));
    half = _mm_add_ps(half, _mm_mul_ps(hkQuad::abs(r.cols[1].getQuad()), hkQuad::broadcast<1>(h)));
    half = _mm_add_ps(half, _mm_mul_ps(hkQuad::abs(r.cols[2].getQuad()), hkQuad::broadcast<2>(h)));
    half = _mm_add_ps(half, _mm_set1_ps(m_radius + tolerance));
    hkVector4 centre;
    centre.setTransformedPos(localToWorld, m_aabbCenter);
    out.m_min.setSub4(centre, hkVector4(half));
    out.m_max.setAdd4(centre, hkVector4(half));
}

// Clips the segment against each plane, keeping the latest entry and the earliest exit as
// fractions from start to end. The output is written only on a hit.
hkBool hkpConvexVerticesShape::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    hkpShapeTimer timer("TtrcConvexVert");
    // An infinite end would enter every plane it crosses at 0.
    if (!input.hasFiniteEnds()) return false;
    // A real entry is never negative, so -1 marks that no plane has been entered yet.
    hkReal tEnter = -1.0f;
    // Starting from the incoming fraction rejects any entry beyond a hit that is already closer.
    hkReal tExit = output.m_hitFraction;
    hkVector4 normal;
    normal.setZero4();
    for (int i = m_planeEquations.getSize() - 1; i >= 0; --i)
    {
        const hkVector4& plane = m_planeEquations[i];
        // Signed heights of the two ends over the plane, positive outside. Heights 2 and -2 give a
        // crossing at 2 / (2 + 2) = 0.5. The divisions below run only when the ends lie on
        // different sides, so a ray parallel to the plane never divides by zero.
        const hkReal a = plane.dot3(input.m_from) + plane(3);
        const hkReal b = plane.dot3(input.m_to) + plane(3);
        if (a >= 0.0f)
        {
            if (b >= 0.0f) return false; // outside this plane all along
            const hkReal t = a / (a - b);
            // The planes are visited from last to first, so on equal entries the lowest index
            // supplies the normal.
            if (t >= tEnter)
            {
                tEnter = t;
                normal = plane;
            }
        }
        else
        {
            if (b < 0.0f) continue;
            const hkReal t = a / (a - b);
            if (t < tExit) tExit = t;
        }
        if (tExit < tEnter) return false;
    }
    if (tEnter < 0.0f) return false; // starts inside: no entering plane
    output.m_normal = normal;
    output.m_hitFraction = tEnter;
    output.setKey(HK_INVALID_SHAPE_KEY);
    return true;
}

// The buffer needs room for one entry per vertex. The radius goes in after getVertex, which sets w
// to 0.
const hkVector4* hkpConvexVerticesShape::getCollisionSpheres(hkVector4* outSpheres) const
{
    for (int i = 0; i < m_numVertices; ++i)
    {
        getVertex(i, outSpheres[i]);
        outSpheres[i](3) = m_radius;
    }
    return outSpheres;
}

void hkpConvexVerticesShape::getFirstVertex(hkVector4& out) const
{
    if (m_numVertices == 0)
        out.setZero4();
    else
        getVertex(0, out);
}

void hkpConvexVerticesShape::getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const
{
    const int numBlocks = m_rotatedVertices.getSize();
    if (m_numVertices == 0 || numBlocks == 0)
    {
        out.setZero4();
        out.setId(0);
        return;
    }
    // Each lane keeps its best value and the first block that reached it; the lanes are merged at the end
    // with the same tie rules as a block-by-block scan.
    const hkQuadReal dx = hkQuad::broadcast<0>(direction.getQuad());
    const hkQuadReal dy = hkQuad::broadcast<1>(direction.getQuad());
    const hkQuadReal dz = hkQuad::broadcast<2>(direction.getQuad());
    // Two sets of lane bests (even and odd blocks) keep the two halves of the loop independent.
    hkQuadReal best[2] = {_mm_set1_ps(-HK_REAL_MAX), _mm_set1_ps(-HK_REAL_MAX)};
    // If no dot product beats the starting value, block 0 is reported, which is a valid block.
    __m128i bestBlock[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    const hkFourTransposedPoints* blocks = m_rotatedVertices.begin();
    auto scan = [&](int b, int set)
    {
        const hkFourTransposedPoints& block = blocks[b];
        hkQuadReal dots = _mm_mul_ps(block.m_vertices[0].getQuad(), dx);
        dots = _mm_add_ps(dots, _mm_mul_ps(block.m_vertices[1].getQuad(), dy));
        dots = _mm_add_ps(dots, _mm_mul_ps(block.m_vertices[2].getQuad(), dz));
        // The strict comparison leaves the earlier block in place on a tie. The mask then selects,
        // lane by lane, between the new block number and the old one.
        const __m128i better = _mm_castps_si128(_mm_cmpgt_ps(dots, best[set]));
        best[set] = _mm_max_ps(best[set], dots);
        bestBlock[set] =
            _mm_or_si128(_mm_and_si128(better, _mm_set1_epi32(b)), _mm_andnot_si128(better, bestBlock[set]));
    };
    int b = 0;
    for (; b + 1 < numBlocks; b += 2)
    {
        scan(b, 0);
        scan(b + 1, 1);
    }
    if (b < numBlocks) scan(b, 0);

    alignas(16) hkReal values[2][4];
    alignas(16) hkInt32 blockOfLane[2][4];
    for (int set = 0; set < 2; ++set)
    {
        _mm_store_ps(values[set], best[set]);
        _mm_store_si128(reinterpret_cast<__m128i*>(blockOfLane[set]), bestBlock[set]);
    }
    // Per lane the larger value, the earlier block on a tie (an odd set that never beat -max loses to
    // block 0 of the even set, which always exists).
    for (int lane = 0; lane < 4; ++lane)
    {
        // If blocks 1 and 2 tie in a lane, the odd set holds 1 and the even set 2, so the odd one
        // is taken, as a scan in block order would do.
        const bool takeOdd =
            values[1][lane] > values[0][lane] ||
            (values[1][lane] == values[0][lane] && blockOfLane[1][lane] < blockOfLane[0][lane]);
        if (takeOdd)
        {
            values[0][lane] = values[1][lane];
            blockOfLane[0][lane] = blockOfLane[1][lane];
        }
    }
    // Across lanes the larger value, then the earlier block, then the later lane.
    int winner = 0;
    for (int lane = 1; lane < 4; ++lane)
    {
        const hkReal v = values[0][lane];
        const hkReal w = values[0][winner];
        if (v > w || (v == w && blockOfLane[0][lane] <= blockOfLane[0][winner])) winner = lane;
    }
    // The id is a slot number and can exceed the last vertex index. With 5 copied vertices and
    // vertex 4 the best, all lanes of block 1 tie, the last lane wins and the id is 7.
    const int index = blockOfLane[0][winner] * 4 + winner;
    hkVector4 v;
    getVertex(index, v);
    out.setXyzAndId(v, index);
}

void hkpConvexVerticesShape::convertVertexIdsToVertices(const hkpVertexId* ids, int numIds,
                                                        hkpCdVertex* out) const
{
    // The limit is the slot count, not the vertex count, because getSupportingVertex can return
    // the id of a repeated slot.
    const int numSlots = m_rotatedVertices.getSize() * 4;
    for (int i = 0; i < numIds; ++i)
    {
        const int id = ids[i];
        hkVector4 v;
        if (id < numSlots)
            getVertex(id, v);
        else
            v.setZero4(); // not an id of this shape
        // The id is passed through unchanged, even when the position was set to zero.
        out[i].setXyzAndId(v, id);
    }
}
