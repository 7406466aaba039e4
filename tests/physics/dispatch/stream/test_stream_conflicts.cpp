// The weld-conflict pass: children of a welding collection record potential points, and the pass decides
// which reach the contact manager.
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/hkpPotentialContactBuffer.h"
#include "tests/physics/dispatch/stream/hkpStreamTestUtil.h"

#include <cmath>

namespace
{
struct PointSpec
{
    hkVector4 position;
    hkVector4 normal;
    hkReal distance;
    hkUint32 featureKey;
    bool atOnce = false; // added to the manager at once, as a point on a triangle's face
};
PointSpec s_specs[2];

struct WeldData
{
    hkUint16 m_id;
};

void* weldCreate(const hkpAgent3Input&, hkpAgent3Header*, void* data)
{
    static_cast<WeldData*>(data)->m_id = HK_INVALID_CONTACT_POINT;
    return static_cast<char*>(data) + 16;
}

void* weldProcess(const hkpAgent3Input& in, hkpAgent3Header* header, void* data, hkVector4*,
                  hkpProcessCollisionOutput& output)
{
    WeldData* d = static_cast<WeldData*>(data);
    const PointSpec& spec = s_specs[in.m_bodyB->getShapeKey()];
    hkpProcessCdPoint& point = output.getNextContactPoint();
    point.m_contact.set(spec.position, spec.normal, spec.distance);
    if (output.m_potentialContacts && d->m_id == HK_INVALID_CONTACT_POINT && !spec.atOnce &&
        in.m_contactMgr->reserveContactPoints(1) == HK_SUCCESS)
    {
        output.advance();
        output.m_potentialContacts->add(&point, header, data, spec.featureKey);
    }
    else
    {
        if (d->m_id == HK_INVALID_CONTACT_POINT)
            d->m_id = in.m_contactMgr->addContactPoint(*in.m_bodyA, *in.m_bodyB, *in.m_input, output, nullptr,
                                                       point.m_contact);
        point.m_contactPointId = d->m_id;
        output.advance();
    }
    return static_cast<char*>(data) + 16;
}

void weldDestroy(hkpAgent3Header*, void* data, hkpContactMgr* mgr, hkpConstraintOwner& owner,
                 hkpCollisionDispatcher*)
{
    WeldData* d = static_cast<WeldData*>(data);
    if (d->m_id != HK_INVALID_CONTACT_POINT) mgr->removeContactPoint(d->m_id, owner);
}

int s_numZombies = 0, s_numCommitted = 0, s_numRemoved = 0;
void weldCommit(hkpAgent3Header*, void* data, hkpContactPointId id)
{
    static_cast<WeldData*>(data)->m_id = id;
    ++s_numCommitted;
}
void weldRemove(hkpAgent3Header*, void* data, hkpContactPointId)
{
    static_cast<WeldData*>(data)->m_id = HK_INVALID_CONTACT_POINT;
    ++s_numRemoved;
}
void weldZombie(hkpAgent3Header*, void*, hkpContactPointId id)
{
    EXPECT_EQ(id, HK_INVALID_CONTACT_POINT);
    ++s_numZombies;
}

int s_numSolves = 0;
int recordingSolve(const hkpCdBody&, const hkpCdBody& b0, const hkpCdBody& b1, hkpProcessCdPoint& p0,
                   hkpProcessCdPoint& p1)
{
    ++s_numSolves;
    EXPECT_NE(b0.getShapeKey(), b1.getShapeKey());
    EXPECT_NE(&p0, &p1);
    return 1;
}

struct ConflictTest : StreamTest
{
    hkpTriangleShape* m_left = new hkpTriangleShape(
        hkVector4(-1.0f, 1.0f, -1.0f), hkVector4(0.0f, 0.0f, 0.0f), hkVector4(-1.0f, 1.0f, 1.0f));
    hkpTriangleShape* m_right = new hkpTriangleShape(
        hkVector4(1.0f, 1.0f, -1.0f), hkVector4(1.0f, 1.0f, 1.0f), hkVector4(0.0f, 0.0f, 0.0f));

    ConflictTest() : StreamTest(2)
    {
        m_collection.m_children = {m_left, m_right};
        m_collection.m_welding = true;
        m_dispatcher->registerAlternateShapeType(HK_SHAPE_SPHERE, HK_SHAPE_CONVEX);
        m_dispatcher->registerAlternateShapeType(HK_SHAPE_TRIANGLE, HK_SHAPE_CONVEX);
        hkpAgent3Funcs funcs;
        funcs.m_createFunc = &weldCreate;
        funcs.m_processFunc = &weldProcess;
        funcs.m_destroyFunc = &weldDestroy;
        funcs.m_commitPotentialFunc = &weldCommit;
        funcs.m_removePointFunc = &weldRemove;
        funcs.m_createZombieFunc = &weldZombie;
        funcs.m_maxStreamEntrySize = 32;
        m_dispatcher->registerAgent3(funcs, HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE);
        s_numZombies = s_numCommitted = s_numRemoved = s_numSolves = 0;
        hkpAgent3Stream::setConflictSolveFunc(&recordingSolve);
    }
    ~ConflictTest() override
    {
        hkpAgent3Stream::destroy(m_stream, m_dispatcher, &m_mgr, hkpTestConstraintOwner());
        hkpAgent3Stream::setConflictSolveFunc(nullptr);
        m_left->removeReference();
        m_right->removeReference();
    }
};

const hkReal kDiag = 0.70710678f;
const hkUint32 NONE = hkpPotentialContactBuffer::NO_FEATURE_KEY;

struct ConflictCase
{
    const char* m_name;
    PointSpec m_points[2];
    int m_solves, m_zombies, m_committed, m_withdrawn, m_outputPoints;
};

const ConflictCase kCases[] = {
    {"opposed penetrating points conflict and are solved together",
     {{hkVector4(0, 0, 0), hkVector4(kDiag, kDiag, 0), -0.6f, NONE},
      {hkVector4(0, 0, 0), hkVector4(-kDiag, kDiag, 0), -0.6f, NONE}},
     1,
     2,
     2,
     0,
     2},
    {"a deeper point on a feature drops the shallower one",
     {{hkVector4(0, 0, 0), hkVector4(0, 1, 0), -0.1f, 3},
      {hkVector4(0, 0, 0), hkVector4(0, 1, 0), -0.05f, 3}},
     0,
     0,
     1,
     1,
     1},
    {"of two equal points on features one stays",
     {{hkVector4(0, 0, 0), hkVector4(0, 1, 0), -0.1f, 3}, {hkVector4(0, 0, 0), hkVector4(0, 1, 0), -0.1f, 3}},
     0,
     0,
     1,
     1,
     1},
    {"shallow points without features are both kept",
     {{hkVector4(0, 0, 0), hkVector4(0, 1, 0), -0.05f, NONE},
      {hkVector4(5, 0, 0), hkVector4(1, 0, 0), -0.05f, NONE}},
     0,
     0,
     2,
     0,
     2},
    // It may be the point that holds A up; only the one it dropped goes.
    {"a lone conflicted point keeps its place, the one it dropped is withdrawn",
     {{hkVector4(0, 0, 0), hkVector4(kDiag, kDiag, 0), -0.6f, 3},
      {hkVector4(0, 0, 0), hkVector4(-kDiag, kDiag, 0), -0.6f, NONE}},
     0,
     1,
     1,
     1,
     1},
};
} // namespace

TEST_F(ConflictTest, ThePassDecidesWhichPotentialPointsReachTheManager)
{
    for (const ConflictCase& c : kCases)
    {
        SCOPED_TRACE(c.m_name);
        s_specs[0] = c.m_points[0];
        s_specs[1] = c.m_points[1];
        s_numZombies = s_numCommitted = s_numRemoved = s_numSolves = 0;
        hkpAgent3Stream::destroy(m_stream, m_dispatcher, &m_mgr, hkpTestConstraintOwner());
        hkpAgent3Stream::init(m_stream);
        m_mgr.m_reservedBalance = 0;
        process({0, 1});
        EXPECT_EQ(s_numSolves, c.m_solves);
        EXPECT_EQ(s_numZombies, c.m_zombies);
        EXPECT_EQ(s_numCommitted, c.m_committed);
        EXPECT_EQ(s_numRemoved, c.m_withdrawn);
        EXPECT_EQ(m_output.getNumContactPoints(), c.m_outputPoints);
        EXPECT_EQ(m_mgr.getNumLive(), c.m_committed);
        // Each recorded point held one reservation; the pass gives every one back, kept or withdrawn
        // (a manager left short counts its room as taken and refuses the pair's next points).
        EXPECT_EQ(m_mgr.m_reservedBalance, 0);
        EXPECT_EQ(m_output.m_potentialContacts, nullptr);
        for (int i = 0; i < m_output.getNumContactPoints(); ++i)
            EXPECT_TRUE(m_mgr.isLive(hkpContactPointId(m_output.m_contactPoints[i].m_contactPointId)));
    }
}

// A round body (A, a sphere of radius 0.5; y up) on one triangle's face comes near the next triangle's
// edge: that point, ahead of contact with its normal leaning back over the face, lies within A's radius of
// the face's point and is no nearer, so it is withdrawn. A point beyond A's radius, one that touches
// deeper than the face's point, and any point of a body that is not round stay.
TEST_F(ConflictTest, ARoundBodysPointAheadGivesWayToTheFacePointBesideIt)
{
    hkVector4 leaning(-0.3f, 1.0f, 0.0f);
    leaning.normalize3();
    const PointSpec face = {hkVector4(0, 0, 0), hkVector4(0, 1, 0), 0.0f, NONE, true};
    struct Case
    {
        const char* m_name;
        bool m_round;
        PointSpec m_ahead;
        int m_withdrawn;
    };
    const Case cases[] = {
        {"the edge ahead, within the radius", true, {hkVector4(0.3f, 0, 0), leaning, 0.04f, NONE}, 1},
        {"beyond the radius", true, {hkVector4(0.8f, 0, 0), leaning, 0.04f, NONE}, 0},
        {"deeper than the face's point", true, {hkVector4(0.3f, 0, 0), leaning, -0.01f, NONE}, 0},
        {"a box", false, {hkVector4(0.3f, 0, 0), leaning, 0.04f, NONE}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpAgent3Stream::destroy(m_stream, m_dispatcher, &m_mgr, hkpTestConstraintOwner());
        hkpAgent3Stream::init(m_stream);
        if (!c.m_round)
        {
            m_dispatcher->registerAlternateShapeType(HK_SHAPE_BOX, HK_SHAPE_CONVEX);
            m_dispatcher->registerAgent3(m_dispatcher->getAgent3Funcs(m_dispatcher->getAgent3Type(
                                             HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, false)),
                                         HK_SHAPE_BOX, HK_SHAPE_TRIANGLE);
            setBodyA(m_box);
            hkpAgent3Util::initInput(m_parent, m_bodyA->m_collidable, m_bodyB.m_collidable, m_input, &m_mgr);
        }
        s_specs[0] = face;
        s_specs[1] = c.m_ahead;
        s_numZombies = s_numCommitted = s_numRemoved = s_numSolves = 0;
        m_mgr.m_reservedBalance = 0;
        process({0, 1});
        EXPECT_EQ(s_numRemoved, c.m_withdrawn);
        EXPECT_EQ(m_output.getNumContactPoints(), 2 - c.m_withdrawn);
        EXPECT_EQ(m_mgr.getNumLive(), 2 - c.m_withdrawn);
        EXPECT_EQ(m_mgr.m_reservedBalance, 0);
    }
    hkpAgent3Stream::destroy(m_stream, m_dispatcher, &m_mgr, hkpTestConstraintOwner());
    hkpAgent3Stream::init(m_stream);
}

TEST_F(ConflictTest, AnOutputThatAlreadyCarriesABufferKeepsItAndGetsNoPass)
{
    s_specs[0] = {hkVector4(0, 0, 0), hkVector4(kDiag, kDiag, 0), -0.6f, NONE};
    s_specs[1] = {hkVector4(0, 0, 0), hkVector4(-kDiag, kDiag, 0), -0.6f, NONE};
    hkpPotentialContactBuffer outer;
    m_output.reset();
    m_output.m_potentialContacts = &outer;
    const hkpShapeKey keys[] = {0, 1, HK_INVALID_SHAPE_KEY};
    hkpAgent3Stream::process(m_stream, m_context, keys, m_output);
    EXPECT_EQ(m_output.m_potentialContacts, &outer);
    EXPECT_EQ(outer.getNumContacts(), 2);
    EXPECT_EQ(s_numCommitted, 0);
    // The outer pass settles them.
    m_output.m_potentialContacts = nullptr;
    hkpAgent3Stream::resolveConflicts(m_context, outer, m_output);
    EXPECT_EQ(s_numCommitted, 2);
}

TEST_F(ConflictTest, ThePairedPenetrationSolverMovesBothPointsOfABoxInARidge)
{
    hkpAgent3Stream::setConflictSolveFunc(nullptr);
    m_dispatcher->registerAlternateShapeType(HK_SHAPE_BOX, HK_SHAPE_CONVEX);
    m_dispatcher->registerAgent3(
        m_dispatcher->getAgent3Funcs(m_dispatcher->getAgent3Type(HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, false)),
        HK_SHAPE_BOX, HK_SHAPE_TRIANGLE);
    // The box sits in the V of the two triangles, its lower corners below both faces (the cores overlap).
    hkTransform pose = hkTransform::getIdentity();
    pose.translation.set(0.0f, 0.4f, 0.0f);
    setBodyA(m_box);
    m_bodyA->setPose(pose);
    hkpAgent3Util::initInput(m_parent, m_bodyA->m_collidable, m_bodyB.m_collidable, m_input, &m_mgr);
    m_parent.m_motionBound.setZero4();
    // Both recorded at the bottom of the V, where the two faces meet.
    s_specs[0] = {hkVector4(0, 0, 0), hkVector4(kDiag, kDiag, 0), -0.6f, NONE};
    s_specs[1] = {hkVector4(0, 0, 0), hkVector4(-kDiag, kDiag, 0), -0.6f, NONE};
    process({0, 1});
    EXPECT_EQ(s_numZombies, 2);
    ASSERT_EQ(m_output.getNumContactPoints(), 2);
    for (int i = 0; i < 2; ++i)
    {
        const hkContactPoint& p = m_output.m_contactPoints[i].m_contact;
        EXPECT_TRUE(p.getPosition().isOk3());
        EXPECT_TRUE(p.getNormal().isOk4());
        EXPECT_NEAR(p.getNormal().length3(), 1.0f, 1e-3f);
    }
    // The solver wrote its own answer over the recorded points.
    EXPECT_FALSE(m_output.m_contactPoints[0].m_contact.getPosition().equals3(s_specs[0].position, 1e-6f) &&
                 m_output.m_contactPoints[1].m_contact.getPosition().equals3(s_specs[1].position, 1e-6f));
}

TEST(hkpAgent3StreamConflicts, ThePairTestFollowsItsFourRules)
{
    auto point = [](hkReal x, hkReal y, hkReal nx, hkReal ny, hkReal d)
    {
        hkpProcessCdPoint p;
        hkVector4 n(nx, ny, 0.0f);
        n.normalize3();
        p.m_contact.set(hkVector4(x, y, 0.0f), n, d);
        return p;
    };
    struct Case
    {
        hkpProcessCdPoint p;
        hkpProcessCdPoint q;
        hkUint32 keyQ;
        int expected;
    };
    const Case cases[] = {
        {point(0, 0, 0, 1, -0.1f), point(0, -2, 0, 1, -0.5f), NONE, 0}, // Q far behind its own plane
        {point(0, 0, 0, 1, -0.1f), point(0, 0, 0, 1, -0.5f), NONE, 0},  // parallel, no feature
        {point(0, 0, 1, 1, -0.6f), point(0, 0, -1, 1, -0.6f), NONE, 2}, // opposed and deep
        {point(0, 0, 1, 1, -0.1f), point(0, 0, -1, 1, -0.2f), NONE, 1}, // opposed, shallow, Q deeper
        {point(0, 0, 0, 1, -0.1f), point(0, 0, 0, 1, -0.097f), 3, 1},   // Q on a feature, within the margin
        {point(0, 0, 0, 1, -0.1f), point(0, 0, 0, 1, -0.094f), 3, 0},   // Q on a feature, beyond the margin
        // Points at two places of the mesh are two contacts, however their normals and depths differ: a
        // box on a flat floor keeps the point at each corner, a box wedged in a V keeps both walls.
        {point(0, 0, 0.02f, 1, -0.05f), point(1, 0, 0, 1, -0.1f), NONE, 0},
        {point(0, 0, 0.02f, 1, -0.05f), point(1, 0, 0, 1, -0.1f), 3, 0},
        {point(0, 0, 1, 1, -0.6f), point(-1.5f, 0, -1, 1, -0.6f), NONE, 0},
        {point(0, 0, 1, 1, -0.1f), point(0.6f, 0, -1, 1, -0.2f), NONE, 0},
        // Within the radius of A (0.5) and the margin of each other they are one place.
        {point(0, 0, 1, 1, -0.1f), point(0.5f, 0, -1, 1, -0.2f), NONE, 1},
    };
    for (int i = 0; i < int(sizeof(cases) / sizeof(cases[0])); ++i)
        EXPECT_EQ(
            hkpAgent3Stream::checkConflict(cases[i].p, NONE, cases[i].q, cases[i].keyQ, 0.5f, 0.0f, 0.1f),
            cases[i].expected)
            << i;
}
