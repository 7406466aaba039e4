// The convex-pair agent3 families run directly on entry bytes: box on box with the analytic depth, and the
// predictive GSK entry's manifold packed in its data, refreshed without a query while apart, and emptied
// through the contact manager when the pair separates.
#include "hkMeshAgentTestUtil.h"

#include <algorithm>
#include <cmath>

#include "physics/base/math/hkQuaternion.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/hkpPotentialContactBuffer.h"

namespace
{
struct ConvexPair
{
    MeshAgentTest& m_test;
    std::unique_ptr<hkpTestBody> m_a, m_b;
    const hkpAgent3Funcs& m_funcs;
    alignas(16) hkUint8 m_entry[hkpAgentEntry::ENTRY_SIZE] = {};
    hkVector4 m_plane;
    hkpAgent3Input m_in;

    ConvexPair(MeshAgentTest& test, const hkpShape* a, const hkpShape* b, const hkTransform& poseA,
               const hkTransform& poseB, const hkpAgent3Funcs& funcs)
        : m_test(test), m_a(new hkpTestBody(a, poseA)), m_b(new hkpTestBody(b, poseB)), m_funcs(funcs)
    {
        m_a->m_collidable.m_allowedPenetrationDepth = 0.05f;
        m_b->m_collidable.m_allowedPenetrationDepth = 0.05f;
        init();
        m_funcs.m_createFunc(m_in, header(), data());
        m_plane.setZero4();
    }
    hkpAgent3Header* header() { return reinterpret_cast<hkpAgent3Header*>(m_entry); }
    void* data() { return m_entry + hkpAgentEntry::HEADER_SIZE_WITH_PLANE; }
    void init()
    {
        hkpAgent3Util::initInput(m_in, m_a->m_collidable, m_b->m_collidable, m_test.m_input, &m_test.m_mgr);
        hkpAgent3Util::calcMotionBound(m_a->m_collidable, m_b->m_collidable,
                                       m_test.m_input.m_stepInfo.m_deltaTime, m_in.m_motionBound);
    }
    void step(hkVector4* plane = nullptr)
    {
        init();
        m_test.m_output.reset();
        m_funcs.m_processFunc(m_in, header(), data(), plane, m_test.m_output);
    }
    void destroy()
    {
        m_funcs.m_destroyFunc(header(), data(), &m_test.m_mgr, hkpTestConstraintOwner(), nullptr);
    }
};
// One welded 4 x 4 cell of two triangles sharing the flat diagonal y = x; answers their keys.
std::vector<hkpShapeKey> makeWeldedCell(MeshAgentTest& test)
{
    test.makeMesh(1, 1, true, 4.0f);
    hkAabb all;
    all.m_min.set(-1.0f, -1.0f, -1.0f);
    all.m_max.set(5.0f, 5.0f, 1.0f);
    return hkTestBruteForceKeys(*test.m_mesh, all);
}

// Over a triangle of a 4 x 4 cell split along y = x: the point 5 cm beyond the diagonal, on the side away
// from the triangle, at height z.
hkTransform beyondTheDiagonal(const hkpTriangleShape& triangle, float z)
{
    hkVector4 centroid;
    centroid.setAdd4(triangle.getVertices()[0], triangle.getVertices()[1]);
    centroid.add4(triangle.getVertices()[2]);
    const float side = (centroid(0) - centroid(1)) > 0.0f ? -1.0f : 1.0f;
    const float offset = 0.05f * side / 1.41421356f;
    return hkTestTranslation(2.0f + offset, 2.0f - offset, z);
}
} // namespace

TEST_F(MeshAgentTest, BoxOnBoxGivesFourPointsWithTheAnalyticDepth)
{
    hkpBoxShape* box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    hkpBoxShape* ground = new hkpBoxShape(hkVector4(2.0f, 2.0f, 0.5f), 0.0f);
    const hkpAgent3Funcs& funcs = m_dispatcher->getAgent3Funcs(
        m_dispatcher->getAgent3Type(HK_SHAPE_BOX, HK_SHAPE_BOX, false)); // not predictive
    ASSERT_EQ(funcs.m_processFunc, &hkpBoxBoxAgent3::process);
    const float depth = 0.01f;
    ConvexPair pair(*this, box, ground, hkTestTranslation(0.3f, -0.2f, 1.0f - depth),
                    hkTransform::getIdentity(), funcs);
    pair.step();
    ASSERT_EQ(4, m_output.getNumContactPoints());
    EXPECT_EQ(4, pair.header()->m_pointCount);
    for (int i = 0; i < 4; ++i)
    {
        const hkContactPoint& c = m_output.m_contactPoints[i].m_contact;
        EXPECT_NEAR(-depth, c.getDistance(), 1e-4f);
        EXPECT_NEAR(1.0f, c.getNormal()(2), 1e-4f);
    }
    EXPECT_EQ(4, m_mgr.getNumLive());
    pair.destroy();
    EXPECT_EQ(0, m_mgr.getNumLive());
    box->removeReference();
    ground->removeReference();
}

TEST_F(MeshAgentTest, PredictiveGskEntryKeepsItsManifoldInTheEntry)
{
    hkpBoxShape* box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    hkpTriangleShape* triangle = new hkpTriangleShape(
        hkVector4(-3.0f, -3.0f, 0.0f), hkVector4(3.0f, -3.0f, 0.0f), hkVector4(0.0f, 3.0f, 0.0f), 0.0f);
    const hkpAgent3Funcs& funcs =
        m_dispatcher->getAgent3Funcs(m_dispatcher->getAgent3Type(HK_SHAPE_BOX, HK_SHAPE_TRIANGLE, true));
    ASSERT_EQ(funcs.m_processFunc, &hkpPredGskAgent3::process);
    ConvexPair pair(*this, box, triangle, hkTestTranslation(0.0f, 0.0f, 0.52f), hkTransform::getIdentity(),
                    funcs);
    // Without a plane every step runs the full query; a slight rocking shows the manifold each corner in
    // turn.
    const float tilts[][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {0, 0}};
    for (const auto& tilt : tilts)
    {
        hkVector4 axis(tilt[0], tilt[1], 0.0f);
        hkTransform pose = hkTestTranslation(0.0f, 0.0f, 0.52f);
        if (tilt[0] != 0.0f)
        {
            axis.normalize3();
            pose.setRotation(hkQuaternion(axis, 0.002f));
        }
        pair.m_a->setPose(pose);
        pair.step();
    }
    EXPECT_EQ(4, m_output.getNumContactPoints());
    EXPECT_EQ(4, pair.header()->m_pointCount);
    EXPECT_EQ(4, m_mgr.getNumLive());
    for (int i = 0; i < m_output.getNumContactPoints(); ++i)
        EXPECT_NEAR(0.02f, m_output.m_contactPoints[i].m_contact.getDistance(), 1e-3f);

    // Removing one point through the slot leaves three in the entry.
    const hkpContactPointId removed = hkpContactPointId(m_output.m_contactPoints[0].m_contactPointId);
    funcs.m_removePointFunc(pair.header(), pair.data(), removed);
    m_mgr.removeContactPoint(removed, hkpTestConstraintOwner());
    EXPECT_EQ(3, pair.header()->m_pointCount);

    // Lifted out of the tolerance: every point leaves the contact manager.
    pair.m_a->setPose(hkTestTranslation(0.0f, 0.0f, 2.0f));
    pair.step();
    EXPECT_EQ(0, m_output.getNumContactPoints());
    EXPECT_EQ(0, pair.header()->m_pointCount);
    EXPECT_EQ(0, m_mgr.getNumLive());
    pair.destroy();
    box->removeReference();
    triangle->removeReference();
}

TEST_F(MeshAgentTest, CapsuleTriangleLeavingTheToleranceRemovesItsThreePoints)
{
    // A capsule lying flat over a triangle: its two ends and its closest point give points.
    hkpCapsuleShape* capsule =
        new hkpCapsuleShape(hkVector4(-1.0f, 0.0f, 0.0f), hkVector4(1.0f, 0.0f, 0.0f), 0.3f);
    hkpTriangleShape* triangle = new hkpTriangleShape(
        hkVector4(-3.0f, -3.0f, 0.0f), hkVector4(3.0f, -3.0f, 0.0f), hkVector4(0.0f, 3.0f, 0.0f), 0.05f);
    const hkpAgent3Funcs& funcs =
        m_dispatcher->getAgent3Funcs(m_dispatcher->getAgent3Type(HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE, false));
    ASSERT_EQ(funcs.m_processFunc, &hkpCapsuleTriangleAgent3::process);
    ConvexPair pair(*this, capsule, triangle, hkTestTranslation(0.2f, 0.1f, 0.37f),
                    hkTransform::getIdentity(), funcs);
    pair.step();
    ASSERT_GE(m_output.getNumContactPoints(), 2);
    int numAtGap = 0;
    for (int i = 0; i < m_output.getNumContactPoints(); ++i)
    {
        const hkContactPoint& c = m_output.m_contactPoints[i].m_contact;
        EXPECT_GT(c.getDistance(), 0.02f - 1e-4f);
        EXPECT_GT(c.getNormal()(2), 0.0f);
        numAtGap += std::fabs(c.getDistance() - 0.02f) < 1e-4f && c.getNormal()(2) > 0.9999f;
    }
    EXPECT_GE(numAtGap, 2); // both ends
    const int live = m_mgr.getNumLive();
    EXPECT_EQ(live, pair.header()->m_pointCount);
    pair.step(); // a second step keeps the same ids
    EXPECT_EQ(live, m_mgr.getNumLive());
    EXPECT_EQ(0, m_mgr.m_numRequests - live);

    pair.m_a->setPose(hkTestTranslation(0.2f, 0.1f, 0.5f));
    pair.step();
    EXPECT_EQ(0, m_mgr.getNumLive());
    EXPECT_EQ(0, pair.header()->m_pointCount);
    const hkpCapsuleTriangleAgent3::Data* d = static_cast<const hkpCapsuleTriangleAgent3::Data*>(pair.data());
    for (hkpContactPointId id : d->m_ids) EXPECT_EQ(HK_INVALID_CONTACT_POINT, id);
    pair.destroy();
    capsule->removeReference();
    triangle->removeReference();
}

// A cylinder (end centres +-0.45, disc radius 0.35, convex radius 0.05) with its lowest point 1 cm over a
// box, standing, lying and leaning on its rim, in both orders of the pair. The points must lie on the
// cylinder's own solid: a flat end gets points spread over its disc and a side both of its ends, each 1 cm
// away; a leaning cylinder's rim point is the round rim's lowest point (the rim's support vertices
// tessellate it into a polygon whose sides lie up to 7 mm inside it). The capsule along the axis that
// stood in for the cylinder reached 0.352 m beyond the end centres and 2 mm beyond the side.
TEST_F(MeshAgentTest, CylinderEntryCollidesTheCylindersOwnShapeInBothOrders)
{
    const float halfLength = 0.45f, discRadius = 0.35f, convexRadius = 0.05f, gap = 0.01f;
    hkpCylinderShape* cylinder = new hkpCylinderShape(
        hkVector4(0.0f, 0.0f, -halfLength), hkVector4(0.0f, 0.0f, halfLength), discRadius, convexRadius);
    hkpBoxShape* ground = new hkpBoxShape(hkVector4(2.0f, 2.0f, 0.5f), 0.0f);
    const int typeAB = m_dispatcher->getAgent3Type(HK_SHAPE_CYLINDER, HK_SHAPE_BOX, true);
    const int typeBA = m_dispatcher->getAgent3Type(HK_SHAPE_BOX, HK_SHAPE_CYLINDER, true);
    ASSERT_EQ(typeAB, typeBA);
    const hkpAgent3Funcs& funcs = m_dispatcher->getAgent3Funcs(typeAB);
    ASSERT_EQ(funcs.m_processFunc, &hkpCylinderAgent3::process);

    struct Case
    {
        const char* name;
        float tilt;      // radians about y from standing
        int minPoints;   // points the step must make
        float minSpread; // the largest distance between two of them
    };
    const Case cases[] = {{"standing", 0.0f, 3, 1.4f * discRadius},
                          {"lying", 0.5f * HK_REAL_PI, 2, 2.0f * halfLength - 1e-3f},
                          {"leaning", 0.5f, 1, 0.0f}};
    for (const Case& c : cases)
        for (const bool cylinderFirst : {true, false})
        {
            SCOPED_TRACE(::testing::Message()
                         << c.name << (cylinderFirst ? ", cylinder first" : ", box first"));
            // The lowest point of the solid: the lower end centre, the disc's reach across the axis, the
            // convex radius.
            const double cosT = std::cos(double(c.tilt)), sinT = std::sin(double(c.tilt));
            const double below = halfLength * cosT + discRadius * sinT + convexRadius;
            hkTransform pose;
            pose.set(hkQuaternion(hkVector4(0.0f, 1.0f, 0.0f), c.tilt),
                     hkVector4(0.0f, 0.0f, float(0.5 + gap + below)));
            ConvexPair pair(*this, cylinderFirst ? static_cast<const hkpShape*>(cylinder) : ground,
                            cylinderFirst ? static_cast<const hkpShape*>(ground) : cylinder,
                            cylinderFirst ? pose : hkTransform::getIdentity(),
                            cylinderFirst ? hkTransform::getIdentity() : pose, funcs);
            pair.step();
            const int n = m_output.getNumContactPoints();
            ASSERT_GE(n, c.minPoints);
            float spread = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                const hkContactPoint& p = m_output.m_contactPoints[i].m_contact;
                EXPECT_NEAR(gap, p.getDistance(), 1e-4f) << "point " << i;
                EXPECT_NEAR(cylinderFirst ? 1.0f : -1.0f, p.getNormal()(2), 1e-4f) << "point " << i;
                // The point on the box's top face (box first: on the cylinder, the gap above it).
                EXPECT_NEAR(cylinderFirst ? 0.5f : 0.5f + gap, p.getPosition()(2), 1e-4f) << "point " << i;
                for (int k = 0; k < i; ++k)
                    spread = std::max(spread, p.getPosition().distanceTo3(
                                                  m_output.m_contactPoints[k].m_contact.getPosition()));
            }
            EXPECT_GE(spread, c.minSpread);
            if (c.tilt > 0.0f && c.tilt < 1.0f)
            {
                // The rim's lowest point: the lower end centre, then the disc's radius along its steepest
                // descent (cos t, 0, -sin t).
                const double x = -halfLength * sinT + discRadius * cosT;
                const hkContactPoint& p = m_output.m_contactPoints[0].m_contact;
                EXPECT_NEAR(float(x), p.getPosition()(0), 1e-3f);
            }
            pair.destroy();
            EXPECT_EQ(0, m_mgr.getNumLive());
        }
    cylinder->removeReference();
    ground->removeReference();
}

TEST_F(MeshAgentTest, PredictiveGskEntryReportsTimeOfImpactOnlyForFastApproach)
{
    // Continuous quality, run with the separating plane as the track runs it.
    m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(2);
    ASSERT_TRUE(m_input.m_collisionQualityInfo->m_useContinuous);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    hkpBoxShape* ground = new hkpBoxShape(hkVector4(4.0f, 4.0f, 0.5f), 0.0f);
    const hkpAgent3Funcs& funcs =
        m_dispatcher->getAgent3Funcs(m_dispatcher->getAgent3Type(HK_SHAPE_SPHERE, HK_SHAPE_BOX, true));
    ASSERT_EQ(funcs.m_processFunc, &hkpPredGskAgent3::process);
    const float dt = m_input.m_stepInfo.m_deltaTime;

    struct Case
    {
        const char* name;
        float startZ, endZ;
        bool expectToi;
    };
    const Case cases[] = {{"resting", 1.02f, 1.02f, false},
                          {"falling through in one step", 3.0f, -0.5f, true}};
    for (const Case& c : cases)
    {
        ConvexPair pair(*this, sphere, ground, hkTestTranslation(0.0f, 0.0f, c.startZ),
                        hkTransform::getIdentity(), funcs);
        m_mgr.m_toiCalls.clear();
        hkReal tim = -1.0f;
        for (int step = 0; step < 10; ++step)
        {
            const float t0 = float(step) * dt;
            m_input.m_stepInfo = hkpStepInfo(t0, t0 + dt);
            const float z0 = step == 0 ? c.startZ : c.endZ;
            pair.m_a->setSweep(hkTestTranslation(0.0f, 0.0f, z0), hkTestTranslation(0.0f, 0.0f, c.endZ), t0,
                               dt);
            pair.init();
            m_output.reset();
            hkpAgent3Util::processWithSeparatingPlane(funcs, pair.m_in, pair.header(), pair.data(), tim,
                                                      pair.m_plane, m_output, true);
        }
        EXPECT_EQ(c.expectToi, !m_mgr.m_toiCalls.empty()) << c.name;
        pair.destroy();
        EXPECT_EQ(0, m_mgr.getNumLive()) << c.name;
    }
    m_input.m_stepInfo = hkpStepInfo(0.0f, 1.0f / 60.0f);
    sphere->removeReference();
    ground->removeReference();
}

// Under a weld-conflict pass (the output lends a potential-contact buffer) the predictive GSK entry's new
// point waits in the buffer with its entry and no id instead of going to the contact manager; the pass
// then commits it with an id or withdraws it through the entry's slots. A point on a face of B, a full
// buffer, an output without a buffer, or an entry of a family that runs this step for itself (and may
// watch each point as it is added) gets its id at once.
TEST_F(MeshAgentTest, PredictiveGskEntryRecordsPotentialPointsForTheConflictPass)
{
    hkpBoxShape* ground = new hkpBoxShape(hkVector4(2.0f, 2.0f, 0.5f), 0.0f);
    hkpBoxShape* box = new hkpBoxShape(hkVector4(0.3f, 0.3f, 0.3f), 0.0f);
    hkpAgent3Funcs funcs;
    hkpPredGskAgent3::initAgentFunc(funcs);
    const int gskType = m_dispatcher->getAgent3Type(HK_SHAPE_SPHERE, HK_SHAPE_BOX, true);
    const int boxBoxType = m_dispatcher->getAgent3Type(HK_SHAPE_BOX, HK_SHAPE_BOX, false);
    ASSERT_EQ(m_dispatcher->getAgent3Funcs(gskType).m_processFunc, &hkpPredGskAgent3::process);
    ASSERT_EQ(m_dispatcher->getAgent3Funcs(boxBoxType).m_processFunc, &hkpBoxBoxAgent3::process);
    // The box stands on one corner, 1 cm into the ground.
    hkVector4 axis(1.0f, 0.5f, 0.0f);
    axis.normalize3();
    const hkQuaternion tilt(axis, 0.4f);
    hkRotation r;
    r.setFromQuaternion(tilt);
    hkReal lowest = HK_REAL_MAX;
    for (int i = 0; i < 8; ++i)
    {
        hkVector4 corner((i & 1) ? 0.3f : -0.3f, (i & 2) ? 0.3f : -0.3f, (i & 4) ? 0.3f : -0.3f);
        hkVector4 rotated;
        rotated.setRotatedDir(r, corner);
        lowest = hkMath::min2(lowest, rotated(2));
    }
    const hkTransform onCorner(tilt, hkVector4(0.1f, 0.2f, 0.5f - 0.01f - lowest));
    const hkTransform lifted(tilt, hkVector4(0.1f, 0.2f, 3.0f));

    struct Case
    {
        const char* m_name;
        bool m_cornerIsB;   // a vertex of B against a face of A may wait; a face of B never does
        bool m_lend;        // the output carries a buffer
        bool m_fillBuffer;  // ... and it is full
        bool m_otherFamily; // the entry belongs to a family that runs this step for its own entry
        bool m_waits;
    } cases[] = {
        {"corner of B on a face of A", true, true, false, false, true},
        {"face of B under a corner of A", false, true, false, false, false},
        {"full buffer", true, true, true, false, false},
        {"no buffer", true, false, false, false, false},
        {"entry of another family", true, true, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        ConvexPair pair(*this, c.m_cornerIsB ? static_cast<hkpShape*>(ground) : box,
                        c.m_cornerIsB ? static_cast<hkpShape*>(box) : ground,
                        c.m_cornerIsB ? hkTransform::getIdentity() : onCorner,
                        c.m_cornerIsB ? onCorner : hkTransform::getIdentity(), funcs);
        // The entry's family as the stream records it.
        pair.header()->m_agentType = hkUint8(c.m_otherFamily ? boxBoxType : gskType);
        hkpPotentialContactBuffer buffer;
        if (c.m_fillBuffer)
            buffer.m_firstFree = &buffer.m_contacts[hkpPotentialContactBuffer::MAX_POTENTIAL_CONTACTS];
        m_output.m_potentialContacts = c.m_lend ? &buffer : nullptr;
        const int requests = m_mgr.m_numRequests;
        pair.step();
        ASSERT_EQ(1, m_output.getNumContactPoints());
        EXPECT_NEAR(-0.01f, m_output.m_contactPoints[0].m_contact.getDistance(), 1e-4f);
        EXPECT_EQ(1, pair.header()->m_pointCount);
        if (!c.m_waits)
        {
            EXPECT_EQ(requests + 1, m_mgr.m_numRequests);
            EXPECT_NE(HK_INVALID_CONTACT_POINT, m_output.m_contactPoints[0].m_contactPointId);
            EXPECT_EQ(c.m_fillBuffer ? int(hkpPotentialContactBuffer::MAX_POTENTIAL_CONTACTS) : 0,
                      buffer.getNumContacts());
            m_output.m_potentialContacts = nullptr;
            pair.destroy();
            EXPECT_EQ(0, m_mgr.getNumLive());
            continue;
        }
        EXPECT_EQ(requests, m_mgr.m_numRequests) << "the manager is not asked";
        EXPECT_EQ(HK_INVALID_CONTACT_POINT, m_output.m_contactPoints[0].m_contactPointId);
        ASSERT_EQ(1, buffer.getNumContacts());
        EXPECT_EQ(&m_output.m_contactPoints[0], buffer.m_contacts[0].m_point);
        EXPECT_EQ(pair.header(), buffer.m_contacts[0].m_header);
        EXPECT_EQ(pair.data(), buffer.m_contacts[0].m_data);

        // The pass commits it: later steps report the committed id and ask for no other.
        const hkpContactPointId id =
            m_mgr.addContactPoint(pair.m_a->m_collidable, pair.m_b->m_collidable, m_input, m_output, nullptr,
                                  m_output.m_contactPoints[0].m_contact);
        funcs.m_commitPotentialFunc(pair.header(), pair.data(), id);
        m_output.m_potentialContacts = nullptr;
        pair.step();
        ASSERT_EQ(1, m_output.getNumContactPoints());
        EXPECT_EQ(id, m_output.m_contactPoints[0].m_contactPointId);
        EXPECT_EQ(requests + 1, m_mgr.m_numRequests);

        // Apart, then back under a pass that withdraws the point: the entry forgets it, and the next
        // step without a pass asks the manager for it.
        pair.m_b->setPose(lifted);
        pair.step();
        EXPECT_EQ(0, m_mgr.getNumLive());
        pair.m_b->setPose(onCorner);
        buffer.m_firstFree = buffer.m_contacts;
        m_output.m_potentialContacts = &buffer;
        pair.step();
        ASSERT_EQ(1, buffer.getNumContacts());
        funcs.m_removePointFunc(pair.header(), pair.data(), HK_INVALID_CONTACT_POINT);
        EXPECT_EQ(0, pair.header()->m_pointCount);
        m_output.m_potentialContacts = nullptr;
        pair.step();
        ASSERT_EQ(1, m_output.getNumContactPoints());
        EXPECT_NE(HK_INVALID_CONTACT_POINT, m_output.m_contactPoints[0].m_contactPointId);
        EXPECT_EQ(requests + 2, m_mgr.m_numRequests);
        pair.destroy();
        EXPECT_EQ(0, m_mgr.getNumLive());
    }
    ground->removeReference();
    box->removeReference();
}

// A sphere hovering just beyond the shared flat edge of two welded triangles: each triangle sees the edge
// and its welding turns the normal onto the face. With a refresh threshold below the pair's distance the
// entry would refresh its points from the stored (unwelded) plane; after a welded step it runs the full
// step instead, so every step's contact keeps the face normal.
TEST_F(MeshAgentTest, PredictiveGskEntryNeverRefreshesAfterAWeldedStep)
{
    const std::vector<hkpShapeKey> keys = makeWeldedCell(*this);
    ASSERT_EQ(2u, keys.size());
    hkpCollisionQualityInfo quality = *m_dispatcher->getCollisionQualityInfo(1);
    quality.m_useContinuous = 0;
    quality.m_manifoldTimThreshold = -1.0f; // refresh whenever the pair is not deeper than 1
    m_input.m_collisionQualityInfo = &quality;
    hkpSphereShape* sphere = new hkpSphereShape(0.3f);
    hkpAgent3Funcs funcs;
    hkpPredGskAgent3::initAgentFunc(funcs);
    for (hkpShapeKey key : keys)
    {
        SCOPED_TRACE(key);
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpTriangleShape* triangle =
            static_cast<const hkpTriangleShape*>(m_mesh->getChildShape(key, buffer));
        ASSERT_LT(triangle->getWeldingType(), hkpTriangleShape::WELDING_TYPE_NONE);
        // 1 cm above the surface.
        const hkTransform pose = beyondTheDiagonal(*triangle, triangle->getRadius() + 0.31f);
        ConvexPair pair(*this, sphere, triangle, pose, hkTransform::getIdentity(), funcs);
        hkReal tim = -1.0f;
        for (int step = 0; step < 4; ++step)
        {
            const float t0 = float(step) / 60.0f;
            m_input.m_stepInfo = hkpStepInfo(t0, t0 + 1.0f / 60.0f);
            pair.m_a->setSweep(pose, pose, t0, 1.0f / 60.0f);
            pair.init();
            m_output.reset();
            hkpAgent3Util::processWithSeparatingPlane(funcs, pair.m_in, pair.header(), pair.data(), tim,
                                                      pair.m_plane, m_output, true);
            SCOPED_TRACE(step);
            ASSERT_EQ(1, m_output.getNumContactPoints());
            EXPECT_GT(m_output.m_contactPoints[0].m_contact.getNormal()(2), 0.9999f);
        }
        EXPECT_LT(pair.m_plane(2), 0.999f) << "the stored plane is the unwelded one";
        pair.destroy();
    }
    m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(1);
    m_input.m_stepInfo = hkpStepInfo(0.0f, 1.0f / 60.0f);
    sphere->removeReference();
}

// A fast sphere falling onto the flat shared edge of two welded triangles: each triangle's time of impact
// carries the welded face normal, not the tilted normal of its edge.
TEST_F(MeshAgentTest, TimeOfImpactOnAWeldedEdgeTakesTheFaceNormal)
{
    const std::vector<hkpShapeKey> keys = makeWeldedCell(*this);
    ASSERT_EQ(2u, keys.size());
    m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(2);
    ASSERT_TRUE(m_input.m_collisionQualityInfo->m_useContinuous);
    hkpSphereShape* sphere = new hkpSphereShape(0.3f);
    hkpAgent3Funcs funcs;
    hkpPredGskAgent3::initAgentFunc(funcs);
    const float dt = m_input.m_stepInfo.m_deltaTime;
    for (hkpShapeKey key : keys)
    {
        SCOPED_TRACE(key);
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpTriangleShape* triangle =
            static_cast<const hkpTriangleShape*>(m_mesh->getChildShape(key, buffer));
        const hkTransform high = beyondTheDiagonal(*triangle, 2.0f);
        const hkTransform through = beyondTheDiagonal(*triangle, -1.0f);
        ConvexPair pair(*this, sphere, triangle, high, hkTransform::getIdentity(), funcs);
        m_mgr.m_toiCalls.clear();
        pair.m_a->setSweep(high, through, 0.0f, dt);
        pair.init();
        m_output.reset();
        hkReal tim = -1.0f;
        hkpAgent3Util::processWithSeparatingPlane(funcs, pair.m_in, pair.header(), pair.data(), tim,
                                                  pair.m_plane, m_output, true);
        ASSERT_EQ(1u, m_mgr.m_toiCalls.size());
        EXPECT_GT(m_mgr.m_toiCalls[0].m_point.getNormal()(2), 0.9999f);
        EXPECT_GT(m_output.m_toi.m_contactPoint.getNormal()(2), 0.9999f);
        m_mgr.releaseAll();
        pair.destroy();
    }
    m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(1);
    sphere->removeReference();
}

// A box sliding flat over a triangle at the plain quality, whose points wait for depth and whose stored
// points are refreshed without a query while the pair is not deep, square to the triangle's edge and turned:
// each corner of its face that has come over the triangle holds a point at every step, from the step it comes
// over, while the box slides and once it stops. (A triangle that only refreshed its points gave a corner that
// came over it no point until the box had sunk into it.) Corners closer to the edge than 5 % of the face's
// shortest edge are not asked: the crossing of the box's edge with the triangle's edge there stands for them.
TEST_F(MeshAgentTest, PredictiveGskEntryGivesACornerAPointInTheStepItComesOverTheTriangle)
{
    const float halfX = 0.47f, halfY = 0.5f, gap = 0.002f, stepLength = 0.08f;
    hkpBoxShape* box = new hkpBoxShape(hkVector4(halfX, halfY, 0.5f), 0.0f);
    // The triangle's edge x = 0 runs along y from -3 to 3.
    hkpTriangleShape* triangle = new hkpTriangleShape(
        hkVector4(0.0f, -3.0f, 0.0f), hkVector4(6.0f, -3.0f, 0.0f), hkVector4(0.0f, 3.0f, 0.0f), 0.0f);
    hkpCollisionQualityInfo quality = *m_dispatcher->getCollisionQualityInfo(1);
    quality.m_useContinuous = 0;
    quality.m_create4dDistance = 0.1f;
    quality.m_createDistance = -0.01f;
    quality.m_manifoldTimThreshold = -0.02f;
    m_input.m_collisionQualityInfo = &quality;
    hkpAgent3Funcs funcs;
    hkpPredGskAgent3::initAgentFunc(funcs);
    struct Case
    {
        float yaw;  // of the box about z
        float lead; // where its leading corner starts, along x
    } cases[] = {{0.0f, -0.02f}, {0.0f, -0.05f}, {0.4f, -0.02f}, {0.4f, -0.05f}, {0.785f, -0.05f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << ", lead " << c.lead);
        const hkQuaternion turn(hkVector4(0.0f, 0.0f, 1.0f), c.yaw);
        hkRotation r;
        r.setFromQuaternion(turn);
        hkVector4 corners[4]; // in the box's frame turned, from its centre
        float ahead = -HK_REAL_MAX;
        for (int k = 0; k < 4; ++k)
        {
            const hkVector4 local((k & 1) ? halfX : -halfX, (k & 2) ? halfY : -halfY, 0.0f);
            corners[k].setRotatedDir(r, local);
            ahead = std::max(ahead, corners[k](0));
        }
        const float start = c.lead - ahead;
        auto poseAt = [&](float x) { return hkTransform(turn, hkVector4(x, 0.0f, 0.5f + gap)); };
        ConvexPair pair(*this, box, triangle, poseAt(start), hkTransform::getIdentity(), funcs);
        hkReal tim = -1.0f;
        int numChecked = 0;
        m_input.m_stepInfo = hkpStepInfo(-1.0f / 60.0f, 0.0f);
        // 20 steps of sliding, then 4 at rest.
        for (int step = 0; step < 24; ++step)
        {
            SCOPED_TRACE(step);
            const int moves = std::min(step, 20);
            const float x0 = start + stepLength * float(std::max(moves - 1, 0));
            const float x1 = start + stepLength * float(moves);
            // Each step starts where the last one ended: the entry keeps the plane of its last query.
            const float t0 = m_input.m_stepInfo.m_endTime;
            m_input.m_stepInfo = hkpStepInfo(t0, t0 + 1.0f / 60.0f);
            pair.m_a->setSweep(poseAt(x0), poseAt(x1), t0, 1.0f / 60.0f);
            pair.init();
            m_output.reset();
            hkpAgent3Util::processWithSeparatingPlane(funcs, pair.m_in, pair.header(), pair.data(), tim,
                                                      pair.m_plane, m_output, true);
            for (const hkVector4& corner : corners)
            {
                const float x = x1 + corner(0), y = corner(1);
                if (!(x > 0.05f)) continue;
                bool held = false;
                for (int i = 0; i < m_output.getNumContactPoints(); ++i)
                {
                    const hkContactPoint& p = m_output.m_contactPoints[i].m_contact;
                    held |= std::hypot(p.getPosition()(0) - x, p.getPosition()(1) - y) < 1e-4f &&
                            std::fabs(p.getDistance() - gap) < 1e-4f;
                }
                EXPECT_TRUE(held) << "corner " << x << ", " << y;
                ++numChecked;
            }
        }
        EXPECT_GT(numChecked, 50);
        pair.destroy();
        EXPECT_EQ(0, m_mgr.getNumLive());
    }
    m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(1);
    m_input.m_stepInfo = hkpStepInfo(0.0f, 1.0f / 60.0f);
    box->removeReference();
    triangle->removeReference();
}
