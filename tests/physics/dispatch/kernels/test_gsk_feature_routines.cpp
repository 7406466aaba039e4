// The kernel's feature routines of their own, each against the path that does the same work inline and
// against a reference in double precision: the manifold's six per-feature evaluations and its single-point
// evaluator (against the manifold's update), and the closest-point kernel's edge-edge feature plane,
// triangle distance and direction copy (against calcFeaturePlane).
#include <cstring>
#include <memory>

#include "physics/dispatch/kernels/hkpGskManifold.h"
#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"

namespace
{
typedef hkpGskManifold::EvaluatedPoint EvaluatedPoint;
typedef int (*Evaluation)(const hkpGskManifold::ContactPoint&, const hkpGskManifoldUpdateInput&,
                          EvaluatedPoint&);

bool sameBits(const hkVector4& a, const hkVector4& b)
{
    return std::memcmp(&a, &b, sizeof(hkVector4)) == 0;
}

// x, y and z (a w of 0 may carry either sign).
bool sameBits3(const hkVector4& a, const hkVector4& b)
{
    return std::memcmp(&a, &b, 3 * sizeof(hkReal)) == 0;
}

// The manifold's update needs an owner for removals; the recording manager never looks at it.
struct FakeOwner
{
    alignas(16) char m_bytes[256] = {};
    hkpConstraintOwner* get() { return reinterpret_cast<hkpConstraintOwner*>(m_bytes); }
};

// One feature of the update table: the dims a point of it carries and its routine.
struct Feature
{
    const char* m_name;
    int m_dimA;
    int m_dimB;
    Evaluation m_routine;
};

const Feature kFeatures[] = {
    {"vertex-vertex", 1, 1, &hkpGskManifold::evaluateVertexVertex},
    {"vertex-edge", 1, 2, &hkpGskManifold::evaluateVertexEdge},
    {"edge-vertex", 2, 1, &hkpGskManifold::evaluateEdgeVertex},
    {"vertex-triangle", 1, 3, &hkpGskManifold::evaluateVertexTriangle},
    {"triangle-vertex", 3, 1, &hkpGskManifold::evaluateTriangleVertex},
    {"edge-edge", 2, 2, &hkpGskManifold::evaluateEdgeEdge},
};

struct Expected
{
    bool m_valid;
    bool m_nearBoundary; // the reference's decision lies within rounding of its boundary
    Vec3d m_point;
    Vec3d m_separation;
    Vec3d m_normal;
};

// The update table's rule for each feature in double precision, on the vertices in slots 0..3: A's
// vertices first, then B's.
Expected reference(const Feature& f, const hkVector4* v, const hkVector4& normal, double toleranceSquared)
{
    Expected e{};
    e.m_normal = Vec3d(normal);
    const double margin = 1e-4;
    const int n = f.m_dimA + f.m_dimB;
    std::vector<Vec3d> p;
    for (int i = 0; i < n; ++i) p.push_back(Vec3d(v[i]));
    switch (f.m_dimA * 8 + f.m_dimB)
    {
        case 1 * 8 + 1:
        {
            const double d2 = (p[0] - p[1]).lengthSquared();
            e.m_valid = d2 <= toleranceSquared;
            e.m_nearBoundary = std::fabs(d2 - toleranceSquared) < margin;
            e.m_point = p[0];
            e.m_separation = p[0] - p[1];
            break;
        }
        case 1 * 8 + 2:
        case 2 * 8 + 1:
        {
            const bool vertexOnA = f.m_dimA == 1;
            const Vec3d q = vertexOnA ? p[0] : p[2];
            const Vec3d e0 = vertexOnA ? p[1] : p[0];
            const Vec3d e1 = vertexOnA ? p[2] : p[1];
            const Vec3d d = e1 - e0;
            const double t = (q - e0).dot(d) / d.lengthSquared();
            e.m_valid = t >= 0 && t <= 1;
            e.m_nearBoundary = std::fabs(t) < margin || std::fabs(t - 1) < margin;
            const Vec3d onEdge = e0 + d * t;
            e.m_point = vertexOnA ? q : onEdge;
            e.m_separation = vertexOnA ? q - onEdge : onEdge - q;
            break;
        }
        case 1 * 8 + 3:
        case 3 * 8 + 1:
        {
            const bool triangleOnB = f.m_dimB == 3;
            const Vec3d q = triangleOnB ? p[0] : p[3];
            const Vec3d t0 = triangleOnB ? p[1] : p[0];
            const Vec3d t1 = triangleOnB ? p[2] : p[1];
            const Vec3d t2 = triangleOnB ? p[3] : p[2];
            Vec3d nt = (t1 - t0).cross(t2 - t1);
            nt = nt * (1.0 / nt.length());
            const Vec3d corners[3] = {t0, t1, t2};
            double smallest = 1e300;
            for (int i = 0; i < 3; ++i)
            {
                const Vec3d edge = corners[(i + 1) % 3] - corners[i];
                const double side = edge.cross(q - corners[i]).dot(nt) / edge.length();
                smallest = std::min(smallest, side);
            }
            // A face standing far off the pair's normal (the cosine under 0.7) holds no contact.
            const double agreement = std::fabs(nt.dot(Vec3d(normal)));
            e.m_valid = smallest >= 0 && agreement >= 0.7;
            e.m_nearBoundary = std::fabs(smallest) < margin || std::fabs(agreement - 0.7) < 1e-5;
            if (nt.dot(Vec3d(normal)) < 0) nt = nt * -1.0;
            e.m_normal = nt;
            e.m_point = triangleOnB ? q : q - nt * nt.dot(q - t0);
            e.m_separation = triangleOnB ? q - t0 : t0 - q;
            break;
        }
        case 2 * 8 + 2:
        {
            Vec3d onA, onB;
            refSegmentSegment(p[0], p[1], p[2], p[3], &onA, &onB);
            // Inside both edges: the interior pair of the two lines.
            const Vec3d dA = p[1] - p[0], dB = p[3] - p[2], r = p[0] - p[2];
            const double a = dA.dot(dA), b = dA.dot(dB), c = dB.dot(dB), d = dA.dot(r), ee = dB.dot(r);
            const double det = a * c - b * b;
            const double s = (b * ee - c * d) / det, t = (a * ee - b * d) / det;
            e.m_valid = s >= 0 && s <= 1 && t >= 0 && t <= 1;
            e.m_nearBoundary = std::fabs(s) < margin || std::fabs(s - 1) < margin || std::fabs(t) < margin ||
                               std::fabs(t - 1) < margin || det < 1e-6;
            e.m_point = onA;
            e.m_separation = onA - onB;
            break;
        }
    }
    return e;
}

// Vertices for one feature that give a contact about half of the time: a vertex over an edge or a
// triangle that may lie outside it, two edges that may miss each other's span.
void makeVertices(const Feature& f, hkpTestRandom& random, hkpGskManifoldUpdateInput& in)
{
    for (hkVector4& v : in.m_vertices) v = random.vector(-2.0f, 2.0f);
    const int n = f.m_dimA + f.m_dimB;
    if (n == 2)
    {
        in.m_vertices[1] = in.m_vertices[0];
        in.m_vertices[1].add4(random.vector(-0.15f, 0.15f));
    }
    if (f.m_dimA == 3 || f.m_dimB == 3)
    {
        // A vertex over the triangle's plane near it.
        const int first = f.m_dimB == 3 ? 1 : 0;
        const int vertex = f.m_dimB == 3 ? 0 : 3;
        hkVector4 centre;
        centre.setAdd4(in.m_vertices[first], in.m_vertices[first + 1]);
        centre.add4(in.m_vertices[first + 2]);
        centre.mul4(1.0f / 3.0f);
        in.m_vertices[vertex] = centre;
        in.m_vertices[vertex].add4(random.vector(-1.5f, 1.5f));
    }
    in.m_normal = random.unitVector();
    if (f.m_dimA == 3 || f.m_dimB == 3)
    {
        // The pair's normal near the triangle's, either way, sometimes too far off it to keep the face.
        const int first = f.m_dimB == 3 ? 1 : 0;
        hkVector4 e0, e1, n;
        e0.setSub4(in.m_vertices[first + 1], in.m_vertices[first]);
        e1.setSub4(in.m_vertices[first + 2], in.m_vertices[first + 1]);
        n.setCross(e0, e1);
        n.normalize3();
        if (random.range(0.0f, 1.0f) < 0.5f) n.setNeg4(n);
        in.m_normal.setAddMul4(n, in.m_normal, 0.8f);
        in.m_normal.normalize3();
    }
    in.m_radiusA = random.range(0.0f, 0.1f);
    in.m_radiusB = random.range(0.0f, 0.1f);
    in.m_maxDistance = HK_REAL_MAX;
    in.m_vertexVertexToleranceSquared = 0.01f;
}

hkpGskManifold::ContactPoint pointOf(int dimA, int dimB)
{
    hkpGskManifold::ContactPoint p{};
    p.m_dimA = hkUint8(dimA);
    p.m_dimB = hkUint8(dimB);
    p.m_id = HK_INVALID_CONTACT_POINT;
    for (int k = 0; k < dimA + dimB && k < 4; ++k) p.m_vertexRefs[k] = hkUint8(16 * k);
    return p;
}

struct FeatureRoutines : KernelTest
{
    FakeOwner m_owner;
    hkpRecordingContactMgr m_mgr;

    // The manifold's own update of a one-point manifold holding the feature: whether it keeps the point,
    // and the point it writes.
    bool updateOnePoint(const hkpGskManifold::ContactPoint& point, const hkpGskManifoldUpdateInput& in,
                        hkpProcessCdPoint& out)
    {
        hkpGskManifold m;
        m.m_numContactPoints = 1;
        m.m_numVertexIdsA = point.m_dimA;
        m.m_numVertexIdsB = point.m_dimB;
        m.getContactPoints()[0] = point;
        for (int k = 0; k < point.m_dimA + point.m_dimB; ++k) m.getVertexIds()[k] = hkpVertexId(k + 1);
        std::unique_ptr<hkpProcessCollisionOutput> output(new hkpProcessCollisionOutput(m_owner.get()));
        m.updateManifold(in, 0, *output, m_mgr);
        if (output->getNumContactPoints() == 0) return false;
        out = *output->getFirstContactPoint();
        return true;
    }
};
} // namespace

// Seeded features of every kind: each routine answers as the single-point evaluator does for a point of
// its dims (bit for bit), as the manifold's update does (the point kept exactly when the routine gives a
// contact, at the position and distance its record gives), and as the table's rule in double precision.
TEST_F(FeatureRoutines, EachEvaluationAgreesWithTheUpdateAndAReference)
{
    hkpTestRandom random(97);
    for (const Feature& f : kFeatures)
    {
        SCOPED_TRACE(f.m_name);
        int numValid = 0, numInvalid = 0;
        for (int i = 0; i < 400; ++i)
        {
            hkpGskManifoldUpdateInput in;
            makeVertices(f, random, in);
            const hkpGskManifold::ContactPoint point = pointOf(f.m_dimA, f.m_dimB);
            EvaluatedPoint byRoutine, bySingle;
            const int code = f.m_routine(point, in, byRoutine);
            ASSERT_EQ(code, hkpGskManifold::evaluatePoint(point, in, bySingle));
            ASSERT_TRUE(code == 0 || code == 1);
            if (code == 0)
            {
                EXPECT_TRUE(sameBits(byRoutine.m_point, bySingle.m_point));
                EXPECT_TRUE(sameBits(byRoutine.m_separation, bySingle.m_separation));
                EXPECT_TRUE(sameBits(byRoutine.m_normal, bySingle.m_normal));
            }

            hkpProcessCdPoint updated;
            const bool kept = updateOnePoint(point, in, updated);
            ASSERT_EQ(kept, code == 0) << "case " << i;
            if (kept)
            {
                const hkReal core = byRoutine.m_normal.dot3(byRoutine.m_separation);
                EXPECT_EQ(updated.m_contact.getDistance(), core - (in.m_radiusA + in.m_radiusB));
                EXPECT_TRUE(sameBits(updated.m_contact.getNormal(),
                                     [&]
                                     {
                                         hkVector4 n = byRoutine.m_normal;
                                         n(3) = updated.m_contact.getDistance();
                                         return n;
                                     }()));
            }

            const Expected e = reference(f, in.m_vertices, in.m_normal, in.m_vertexVertexToleranceSquared);
            if (e.m_nearBoundary) continue;
            ASSERT_EQ(code == 0, e.m_valid) << "case " << i;
            (code == 0 ? numValid : numInvalid) += 1;
            if (code != 0) continue;
            const double tolerance = 2e-5 * (1.0 + e.m_point.length());
            EXPECT_NEAR((Vec3d(byRoutine.m_point) - e.m_point).length(), 0.0, tolerance) << "case " << i;
            EXPECT_NEAR((Vec3d(byRoutine.m_separation) - e.m_separation).length(), 0.0, tolerance);
            EXPECT_NEAR((Vec3d(byRoutine.m_normal) - e.m_normal).length(), 0.0, 1e-5);
        }
        EXPECT_GT(numValid, 40);
        EXPECT_GT(numInvalid, 40);
    }
}

// A point's dims choose the evaluation; zombies (0, 0) and pairs outside the table never give a contact,
// while a routine evaluates its own feature whatever the point's dims say.
TEST_F(FeatureRoutines, TheSinglePointEvaluatorDispatchesByDims)
{
    hkpGskManifoldUpdateInput in;
    for (int i = 0; i < 16; ++i) in.m_vertices[i].set(hkReal(i % 3), hkReal(i % 2), 0.0f, 0.0f);
    in.m_vertices[0].set(0.5f, 0.0f, 1.0f, 0.0f);
    in.m_vertices[1].set(0.0f, 0.0f, 0.0f, 0.0f);
    in.m_vertices[2].set(1.0f, 0.0f, 0.0f, 0.0f);
    in.m_vertices[3].set(0.0f, 1.0f, 0.0f, 0.0f);
    in.m_normal.set(0.0f, 0.0f, 1.0f, 0.0f);
    in.m_radiusA = in.m_radiusB = 0.0f;
    in.m_maxDistance = HK_REAL_MAX;
    in.m_vertexVertexToleranceSquared = 0.01f;
    EvaluatedPoint out;
    for (const int dims : {0 * 8 + 0, 2 * 8 + 3, 3 * 8 + 2, 3 * 8 + 3, 4 * 8 + 0})
        EXPECT_EQ(1, hkpGskManifold::evaluatePoint(pointOf(dims / 8, dims % 8), in, out)) << dims;
    // A vertex half a unit over the triangle (0,0,0), (1,0,0), (0,1,0) and over its first edge.
    ASSERT_EQ(0, hkpGskManifold::evaluatePoint(pointOf(1, 3), in, out));
    EXPECT_EQ(hkVector4(0.5f, 0.0f, 1.0f, 0.0f).dot3(out.m_point), 1.25f);
    EXPECT_EQ(out.m_normal.dot3(out.m_separation), 1.0f);
    ASSERT_EQ(0, hkpGskManifold::evaluateVertexEdge(pointOf(1, 3), in, out));
    EXPECT_EQ(out.m_separation.dot3(hkVector4(0, 0, 1, 0)), 1.0f);
    EXPECT_EQ(1, hkpGskManifold::evaluateVertexVertex(pointOf(1, 3), in, out)) << "a unit and more apart";
}

// The closest-point kernel's routines: the edge-edge feature plane is calcFeaturePlane's (2, 2) case,
// the triangle distance its (1, 3) case (the normal turned to agree with the direction), and the copied
// direction's product its (1, 2) case's distance; each also against double precision.
TEST_F(FeatureRoutines, TheKernelsRoutinesMatchTheFeaturePlane)
{
    hkpTestRandom random(31);
    for (int i = 0; i < 500; ++i)
    {
        SCOPED_TRACE(i);
        hkVector4 a[3], b[3];
        for (hkVector4& v : a) v = random.vector(-1.0f, 1.0f);
        for (hkVector4& v : b) v = random.vector(-1.0f, 1.0f);
        const hkVector4 reference = random.unitVector();

        hkVector4 point, plane, inlinePoint, inlinePlane;
        hkpGsk::calcFeaturePlaneEdgeEdge(a, b, reference, point, plane);
        ASSERT_TRUE(hkpGsk::calcFeaturePlane(a, b, 2, 2, reference, inlinePoint, inlinePlane));
        EXPECT_TRUE(sameBits(point, inlinePoint));
        EXPECT_TRUE(sameBits(plane, inlinePlane));
        Vec3d onA, onB;
        refSegmentSegment(Vec3d(a[0]), Vec3d(a[1]), Vec3d(b[0]), Vec3d(b[1]), &onA, &onB);
        EXPECT_NEAR((Vec3d(point) - onA).length(), 0.0, 1e-5);
        EXPECT_NEAR(plane(3), Vec3d(reference).dot(Vec3d(a[0]) - Vec3d(b[0])), 1e-6);

        hkpGsk gsk;
        for (int k = 0; k < 3; ++k) gsk.m_verticesB[k] = b[k];
        gsk.m_verticesA[0] = a[0];
        hkVector4 normal;
        const hkReal h = gsk.calcTriangleDistance(reference, a[0], normal);
        ASSERT_TRUE(hkpGsk::calcFeaturePlane(a, b, 1, 3, reference, inlinePoint, inlinePlane));
        EXPECT_EQ(h, inlinePlane(3));
        EXPECT_TRUE(sameBits3(normal, inlinePlane));
        Vec3d n = (Vec3d(b[1]) - Vec3d(b[0])).cross(Vec3d(b[2]) - Vec3d(b[0]));
        n = n * (1.0 / n.length());
        if (n.dot(Vec3d(reference)) < 0) n = n * -1.0;
        EXPECT_NEAR((Vec3d(normal) - n).length(), 0.0, 1e-5);
        EXPECT_NEAR(h, n.dot(Vec3d(a[0]) - Vec3d(b[0])), 1e-5);

        const hkReal d = gsk.setClosestDir(reference, b[0]);
        EXPECT_TRUE(sameBits(gsk.m_closestDir, reference));
        ASSERT_TRUE(hkpGsk::calcFeaturePlane(a, b, 1, 2, reference, inlinePoint, inlinePlane));
        EXPECT_EQ(d, inlinePlane(3));
        EXPECT_NEAR(d, Vec3d(reference).dot(Vec3d(a[0]) - Vec3d(b[0])), 1e-6);
    }

    // A direction in the triangle's plane (no positive product either way) turns the normal over.
    hkpGsk gsk;
    gsk.m_verticesB[0].set(0, 0, 0, 0);
    gsk.m_verticesB[1].set(1, 0, 0, 0);
    gsk.m_verticesB[2].set(0, 1, 0, 0);
    hkVector4 normal;
    EXPECT_EQ(-2.0f, gsk.calcTriangleDistance(hkVector4(1, 0, 0, 0), hkVector4(0.2f, 0.2f, 2.0f, 0), normal));
    EXPECT_EQ(-1.0f, normal(2));
    EXPECT_EQ(2.0f, gsk.calcTriangleDistance(hkVector4(0, 0, 1, 0), hkVector4(0.2f, 0.2f, 2.0f, 0), normal));
    EXPECT_EQ(1.0f, normal(2));
}
