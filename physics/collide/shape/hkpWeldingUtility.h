// Welding information of mesh triangles: for every edge the angle to the neighbouring triangle across it,
// quantised to one of 31 sectors and packed as a 5-bit code into the triangle's 16-bit welding info, and the
// sector table through which a triangle turns contact normals that point into a forbidden sector.
//
// Angles are measured around the edge from the triangle's normal to the neighbour's normal; positive angles
// belong to convex edges (the surface bends away from the normal), negative angles to concave ones.
#pragma once

#include "physics/base/math/hkVector4.h"

class hkpBvTreeShape;

// The global sector table: 31 rows of 6 values, row j for the boundary angle theta_j. A row's values are
// compared with the cosine of a contact normal against the triangle normal, and pairs of them serve as the
// cosine and sine of a turned normal.
class hkpTriangleWelding
{
public:
    enum
    {
        NUM_SECTORS = 31,
        NUM_ROW_ENTRIES = 6,
        MAX_SECTOR_CODE = NUM_SECTORS - 1
    };

    // The snap angles the table holds until a world builds it from its own.
    static constexpr hkReal DEFAULT_SNAP_ANGLE_1 = 0.524f;
    static constexpr hkReal DEFAULT_SNAP_ANGLE_2 = 0.698f;

    // Fills the table from the convex (first) and concave (second) snap angles. Written once by a world's
    // constructor before any simulation reads it: writers are serialised, and a call with the angles the
    // table already holds writes nothing, so building further worlds with the same angles never touches
    // memory that another thread's step may be reading.
    static void initSectorTable(hkReal snapAngle1, hkReal snapAngle2);

    // The row of a sector code; codes above the last row read the last row.
    static HK_FORCE_INLINE const hkReal* getSectorRow(int code)
    {
        return s_sectorTable[code > MAX_SECTOR_CODE ? MAX_SECTOR_CODE : (code < 0 ? 0 : code)];
    }

    // theta_j = j * (2 pi / 30) - pi in single precision, j = 0 ... 30.
    static HK_FORCE_INLINE hkReal getSectorBoundary(int j) { return hkReal(j) * SECTOR_STEP - HK_REAL_PI; }

    static constexpr hkReal SECTOR_STEP = 0.20943952f;

    static hkReal s_sectorTable[NUM_SECTORS][NUM_ROW_ENTRIES];
    static hkReal s_snapAngle1;
    static hkReal s_snapAngle2;
};

class hkpWeldingUtility
{
public:
    enum
    {
        EDGE_CODE_BITS = 5,
        EDGE_CODE_MASK = 31
    };

    // Tolerance of the degeneracy test used by the mesh's key walk and by the welding computation.
    static constexpr hkReal DEGENERACY_TOLERANCE = 1e-7f;
    // How far an edge's box is grown for the neighbour query.
    static constexpr hkReal EDGE_QUERY_TOLERANCE = 0.0001f;

    // Edge k (0: vertex 0 -> 1, 1: 1 -> 2, 2: 2 -> 0) lives in bits 5k ... 5k + 4.
    static HK_FORCE_INLINE hkUint16 setEdgeCode(hkUint16 info, int edge, int code)
    {
        const int shift = EDGE_CODE_BITS * edge;
        return hkUint16((info & ~(EDGE_CODE_MASK << shift)) | ((code & EDGE_CODE_MASK) << shift));
    }
    static HK_FORCE_INLINE int getEdgeCode(hkUint16 info, int edge)
    {
        return (info >> (EDGE_CODE_BITS * edge)) & EDGE_CODE_MASK;
    }

    // normalise((b - a) x (c - b)), w 0; the zero vector for a degenerate triangle.
    static void calcTriangleNormal(const hkVector4& a, const hkVector4& b, const hkVector4& c,
                                   hkVector4& out);

    // quad: the edge's two vertices, the triangle's third vertex and the neighbour's third vertex. Answers
    // the angle from the triangle's normal to the neighbour's around the edge, through the approximate
    // arctangent, and writes its sine and cosine.
    static hkReal calcEdgeAngle(const hkVector4* quad, hkReal& sinOut, hkReal& cosOut);

    // The sector of an angle in (-pi, pi]: the boundary index nearest to 0 that does not pass the angle.
    // An angle above every boundary (rounding at pi) gives the last sector, 30.
    static int calcSectorCodeFromAngle(hkReal angle);

    static int calcSectorCode(const hkVector4* quad);

    // Builds the quad of edge k of the triangle (vertices k, k + 1, k + 2 mod 3) and counts, on top of the
    // edge's two vertices, the neighbour's vertices that coincide exactly with either of them; the fourth
    // point of the quad is the neighbour vertex that matches neither (its index in sharedIndexOut, -1 when
    // every vertex matched). 4 means the neighbour shares exactly this edge.
    static int matchNeighbour(const hkVector4* triangle, const hkVector4* neighbour, int edge,
                              hkVector4* quadOut, int& sharedIndexOut);

    // The welding info of the triangle of the given key against its neighbours found through the tree's
    // queries and built through the tree's container. A degenerate triangle, or a key whose child is not a
    // triangle, gets 0; an edge without a neighbour keeps code 0. isOneSided is accepted for the mesh's
    // welding modes and changes nothing in the codes.
    static hkUint16 calcWeldingInfoForTriangle(hkUint32 key, const hkpBvTreeShape* bvTree, bool isOneSided);

    // Edge k of the triangle against one neighbour triangle: info with edge k's code set to the pair's
    // sector code when the neighbour shares exactly that edge, else info unchanged.
    static hkUint16 weldEdge(hkUint16 info, const hkVector4* triangle, const hkVector4* neighbour, int edge);

    // The welding info of a triangle against a caller-given list of neighbour triangles (three vertices
    // each, in order): every edge takes the code of the last neighbour that shares exactly that edge, an
    // edge without one keeps 0, and a degenerate triangle gets 0.
    static hkUint16 calcWeldingInfoForNeighbours(const hkVector4* triangle, const hkVector4* neighbours,
                                                 int numNeighbours);

    // True when the cross products at vertex a or at vertex b have a squared length below the tolerance
    // (or not a number), or when the Gram determinant of two edges is exactly 0.
    static bool isTriangleDegenerate(const hkVector4& a, const hkVector4& b, const hkVector4& c,
                                     hkReal tolerance = DEGENERACY_TOLERANCE);
};
