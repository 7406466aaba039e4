/*
 * Turns the angle across each triangle edge into a sector code, packs the three codes into one
 * 16-bit value, and fills the table of cosines and sines that the codes index. Both welding entry
 * points reject a degenerate triangle first, then pass each edge and candidate neighbour to
 * weldEdge, which matches vertices, measures the angle and rounds it to a code. They differ in
 * where candidates come from: a tree query or a caller's list. The table and its two snap angles
 * are shared static state, filled during static initialisation and refilled under a lock when the
 * angles change.
 */
#include "physics/collide/shape/hkpWeldingUtility.h"

#include <mutex>

#include "physics/base/container/hkArray.h"
#include "physics/collide/shape/hkpBvTreeShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"

hkReal hkpTriangleWelding::s_sectorTable[hkpTriangleWelding::NUM_SECTORS]
                                        [hkpTriangleWelding::NUM_ROW_ENTRIES];
// Negative start values differ from the default angles, so the first initSectorTable call does not
// return early.
hkReal hkpTriangleWelding::s_snapAngle1 = -1.0f;
hkReal hkpTriangleWelding::s_snapAngle2 = -1.0f;

namespace
{
std::mutex s_sectorTableWriteLock;

void fillSectorTable(hkReal table[][hkpTriangleWelding::NUM_ROW_ENTRIES], hkReal s1, hkReal s2)
{
    for (int j = 0; j < hkpTriangleWelding::NUM_SECTORS; ++j)
    {
        const hkReal theta = hkpTriangleWelding::getSectorBoundary(j);
        hkReal* row = table[j];
        if (theta >= 0.0f)
        {
            // The cap at pi keeps the cosine falling as the angle grows, so row[3] cannot exceed
            // row[2]. Boundary 20 is about 1.047; with the default angles snapped is about 1.571
            // and row[3] is cos(2.444), about -0.766.
            const hkReal snapped = hkMath::min2(theta + s1, HK_REAL_PI);
            row[0] = hkMath::cos(theta);
            row[1] = hkMath::sin(theta);
            row[2] = hkMath::cos(snapped);
            row[3] = hkMath::cos(hkMath::max2(HK_REAL_PI - s2, snapped));
            row[4] = -1.0f;
            row[5] = 0.0f;
        }
        else
        {
            // Boundary 10 is about -1.047, so phi is 2.094 and, with the default angles,
            // beyondSnap is 1.570; row[2] is then cos(0.698), about 0.766. Near -pi, phi drops
            // below s1 and the clamp keeps beyondSnap at 0.
            const hkReal phi = HK_REAL_PI - hkMath::fabs(theta);
            const hkReal beyondSnap = hkMath::max2(phi - s1, 0.0f);
            row[0] = 1.0f;
            row[1] = 0.0f;
            row[2] = hkMath::cos(hkMath::min2(beyondSnap, s2));
            row[3] = hkMath::cos(beyondSnap);
            row[4] = hkMath::cos(phi);
            row[5] = hkMath::sin(phi);
        }
    }
}

// The table holds the default angles from the start, so a reader never sees an empty table.
struct DefaultSectorTable
{
    DefaultSectorTable()
    {
        hkpTriangleWelding::initSectorTable(hkpTriangleWelding::DEFAULT_SNAP_ANGLE_1,
                                            hkpTriangleWelding::DEFAULT_SNAP_ANGLE_2);
    }
} s_defaultSectorTable;
} // namespace

void hkpTriangleWelding::initSectorTable(hkReal snapAngle1, hkReal snapAngle2)
{
    // Comparison and refill share one lock, so writers cannot interleave. getSectorRow takes no
    // lock, so new angles must not be set while rows are being read.
    std::lock_guard<std::mutex> lock(s_sectorTableWriteLock);
    if (snapAngle1 == s_snapAngle1 && snapAngle2 == s_snapAngle2) return;
    fillSectorTable(s_sectorTable, snapAngle1, snapAngle2);
    s_snapAngle1 = snapAngle1;
    s_snapAngle2 = snapAngle2;
}

void hkpWeldingUtility::calcTriangleNormal(const hkVector4& a, const hkVector4& b, const hkVector4& c,
                                           hkVector4& out)
{
    hkVector4 ab, bc;
    ab.setSub4(b, a);
    bc.setSub4(c, b);
    out.setCross(ab, bc);
    out.zeroW();
    out.normalize3();
}

hkReal hkpWeldingUtility::calcEdgeAngle(const hkVector4* quad, hkReal& sinOut, hkReal& cosOut)
{
    hkVector4 nA, nB, e, nAxnB;
    calcTriangleNormal(quad[0], quad[1], quad[2], nA);
    // The edge is walked backwards for the neighbour, so two coplanar triangles on opposite sides
    // of it get equal normals and angle 0. With edge (0,0,0) to (1,0,0) and third vertices (0,1,0)
    // and (0,0,-1), the sine is 1 and the cosine 0: a convex pi/2.
    calcTriangleNormal(quad[1], quad[0], quad[3], nB);
    e.setSub4(quad[1], quad[0]);
    e.zeroW();
    e.normalize3();
    nAxnB.setCross(nA, nB);
    sinOut = e.dot3(nAxnB);
    cosOut = nA.dot3(nB);
    return hkMath::atan2Approx(sinOut, cosOut);
}

int hkpWeldingUtility::calcSectorCodeFromAngle(hkReal angle)
{
    int j = 0;
    while (j < hkpTriangleWelding::NUM_SECTORS && hkpTriangleWelding::getSectorBoundary(j) < angle) ++j;
    // Above every boundary (only through rounding at pi): the last sector, never a row past the table.
    if (j >= hkpTriangleWelding::NUM_SECTORS) return hkpTriangleWelding::MAX_SECTOR_CODE;
    // The loop stops at the first boundary not below the angle, which for negative angles is
    // already the one nearer 0. Positive angles step back unless they hit it exactly: 0.5 stops at
    // 18 and gives 17, while -0.5 gives 13.
    if (angle > 0.0f && hkpTriangleWelding::getSectorBoundary(j) != angle) --j;
    return j;
}

int hkpWeldingUtility::calcSectorCode(const hkVector4* quad)
{
    hkReal s, c;
    return calcSectorCodeFromAngle(calcEdgeAngle(quad, s, c));
}

int hkpWeldingUtility::matchNeighbour(const hkVector4* triangle, const hkVector4* neighbour, int edge,
                                      hkVector4* quadOut, int& sharedIndexOut)
{
    quadOut[0] = triangle[edge];
    quadOut[1] = triangle[(edge + 1) % 3];
    quadOut[2] = triangle[(edge + 2) % 3];
    int count = 2;
    sharedIndexOut = -1;
    for (int i = 0; i < 3; ++i)
    {
        if (neighbour[i].distanceToSquared3(quadOut[0]) == 0.0f ||
            neighbour[i].distanceToSquared3(quadOut[1]) == 0.0f)
        {
            ++count;
        }
        else
        {
            quadOut[3] = neighbour[i];
            sharedIndexOut = i;
        }
    }
    // A count of 4 leaves exactly one unmatched vertex, so quadOut[3] was written once. At 5 it
    // was not written at all.
    return count;
}

bool hkpWeldingUtility::isTriangleDegenerate(const hkVector4& a, const hkVector4& b, const hkVector4& c,
                                             hkReal tolerance)
{
    hkVector4 ab, ac, bc, ba, crossA, crossB;
    ab.setSub4(b, a);
    ac.setSub4(c, a);
    bc.setSub4(c, b);
    ba.setSub4(a, b);
    crossA.setCross(ab, ac);
    crossB.setCross(bc, ba);
    // Written so that a length that is not a number also counts as degenerate.
    if (!(crossA.lengthSquared3() >= tolerance)) return true;
    if (!(crossB.lengthSquared3() >= tolerance)) return true;
    // In exact arithmetic this equals the squared length of crossA, but in floats it can cancel to
    // 0 for long slivers. Edges (1000,0,0) and (1000,0.001,0) pass the tests above with about 1,
    // yet both products here round to the same value near 1e12.
    const hkReal ab2 = ab.lengthSquared3();
    const hkReal ac2 = ac.lengthSquared3();
    const hkReal abac = ab.dot3(ac);
    return ab2 * ac2 - abac * abac == 0.0f;
}

hkUint16 hkpWeldingUtility::calcWeldingInfoForTriangle(hkUint32 key, const hkpBvTreeShape* bvTree,
                                                       bool isOneSided)
{
    (void)isOneSided; // both sides give the same codes; the modes differ only in how contacts are welded
    const hkpShapeContainer* container = bvTree->getContainer();
    if (!container) return 0;
    hkpShapeContainer::ShapeBuffer buffer;
    const hkpShape* shape = container->getChildShape(key, buffer);
    if (!shape || shape->getType() != HK_SHAPE_TRIANGLE) return 0;
    hkVector4 triangle[3];
    // The vertices are copied out because the same buffer is passed again for every neighbour
    // below.
    for (int i = 0; i < 3; ++i) triangle[i] = static_cast<const hkpTriangleShape*>(shape)->getVertex(i);
    if (isTriangleDegenerate(triangle[0], triangle[1], triangle[2], DEGENERACY_TOLERANCE)) return 0;

    hkUint16 info = 0;
    hkInplaceArray<hkpShapeKey, 64> hits;
    for (int edge = 0; edge < 3; ++edge)
    {
        hkAabb edgeBox;
        edgeBox.m_min.setMin4(triangle[edge], triangle[(edge + 1) % 3]);
        edgeBox.m_max.setMax4(triangle[edge], triangle[(edge + 1) % 3]);
        edgeBox.expandBy(EDGE_QUERY_TOLERANCE);
        hits.clear();
        bvTree->queryAabb(edgeBox, hits);
        for (int h = 0; h < hits.getSize(); ++h)
        {
            // The triangle's own key must be skipped: matched against itself it also counts 4, and
            // the edge would be coded as a complete fold.
            if (hits[h] == key) continue;
            const hkpShape* other = container->getChildShape(hits[h], buffer);
            if (!other || other->getType() != HK_SHAPE_TRIANGLE) continue;
            info = weldEdge(info, triangle, static_cast<const hkpTriangleShape*>(other)->getVertices(), edge);
        }
    }
    return info;
}

hkUint16 hkpWeldingUtility::weldEdge(hkUint16 info, const hkVector4* triangle, const hkVector4* neighbour,
                                     int edge)
{
    hkVector4 quad[4];
    int shared;
    // A later neighbour across the same edge overwrites an earlier one.
    if (matchNeighbour(triangle, neighbour, edge, quad, shared) != 4) return info;
    // Only this edge's five bits are replaced, so codes already stored for the other edges
    // survive.
    return setEdgeCode(info, edge, calcSectorCode(quad));
}

// The list must not contain the triangle itself, since no key is available here to skip it by.
hkUint16 hkpWeldingUtility::calcWeldingInfoForNeighbours(const hkVector4* triangle,
                                                         const hkVector4* neighbours, int numNeighbours)
{
    if (isTriangleDegenerate(triangle[0], triangle[1], triangle[2], DEGENERACY_TOLERANCE)) return 0;
    hkUint16 info = 0;
    for (int edge = 0; edge < 3; ++edge)
        for (int n = 0; n < numNeighbours; ++n) info = weldEdge(info, triangle, neighbours + 3 * n, edge);
    return info;
}
