// The MOPP agent on compiled MOPP meshes: its static linear cast sweeps through the code and finds what
// the swept-box query finds (either body first, hits and misses) and stops at the first hit; MOPP against
// MOPP queries the body with the larger code; its children follow the tree's hits in ascending key order and
// give the plate its contacts on the ground.
#include <set>
#include <typeinfo>

#include "hkMeshAgentTestUtil.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/hkpMoppShapeMediator.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpMoppAgent.h"
#include "physics/dispatch/hkpCdPointCollectors.h"

namespace
{
// A grid mesh under compiled, unchunked MOPP code, as the engine builds its meshes.
struct MoppMesh
{
    MoppMesh(int nx, int ny, float cell = 1.0f)
    {
        hkTestGridMesh::Options o;
        o.nx = nx;
        o.ny = ny;
        o.cell = cell;
        m_grid.reset(new hkTestGridMesh(o));
        m_mesh = new hkpExtendedMeshShape(0.05f, 12);
        m_mesh->addTrianglesSubpart(m_grid->makeSubpart());
        m_mopp = hkTestBuildMopp(m_mesh);
    }
    ~MoppMesh()
    {
        m_mopp->removeReference();
        m_mesh->removeReference();
    }
    std::unique_ptr<hkTestGridMesh> m_grid;
    hkpExtendedMeshShape* m_mesh;
    hkpMoppBvTreeShape* m_mopp;
};

struct MoppAgentTest : MeshAgentTest
{
    MoppAgentTest()
    {
        hkpPredGskfAgent::registerAgent(m_dispatcher);
        hkpBvTreeAgent::registerAgent(m_dispatcher);
        hkpMoppAgent::registerAgent(m_dispatcher);
        hkpBvTreeStreamAgent::registerAgent(m_dispatcher);
        hkpBvTreeStreamAgent::registerMoppAgent(m_dispatcher);
    }
    hkpLinearCastCollisionInput castInput(const hkVector4& path)
    {
        hkpLinearCastCollisionInput in;
        static_cast<hkpCollisionInput&>(in) = m_input;
        in.setPathAndTolerance(path, 0.01f);
        return in;
    }
};

struct CastResult
{
    bool hit;
    float fraction;
    hkpShapeKey key;
};

CastResult castWith(void (*cast)(const hkpCdBody&, const hkpCdBody&, const hkpLinearCastCollisionInput&,
                                 hkpCdPointCollector&, hkpCdPointCollector*),
                    const hkpCdBody& a, const hkpCdBody& b, const hkpLinearCastCollisionInput& in,
                    bool moppFirst)
{
    hkpClosestCdPointCollector collector;
    hkpAllCdPointCollector start;
    cast(a, b, in, collector, &start);
    if (!collector.hasHit()) return {false, 0.0f, HK_INVALID_SHAPE_KEY};
    const hkpRootCdPoint& hit = collector.getHit();
    return {true, hit.m_contact.getDistance(), moppFirst ? hit.m_shapeKeyA : hit.m_shapeKeyB};
}
} // namespace

TEST_F(MoppAgentTest, StaticCastThroughTheCodeFindsWhatTheSweptBoxQueryFinds)
{
    MoppMesh ground(10, 10);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    hkpBoxShape* box = new hkpBoxShape(hkVector4(0.4f, 0.3f, 0.2f), 0.0f);
    struct Case
    {
        const char* name;
        const hkpShape* shape;
        float start[3];
        float path[3];
        bool hits;
        float fraction; // analytic for the flat ground (its triangles have radius 0.05)
    };
    const Case cases[] = {
        {"sphere straight down",
         sphere,
         {3.3f, 4.6f, 2.0f},
         {0.0f, 0.0f, -3.0f},
         true,
         (2.0f - 0.55f) / 3.0f},
        {"sphere down a slope", sphere, {1.2f, 1.7f, 2.0f}, {5.0f, 2.0f, -4.0f}, true, (2.0f - 0.55f) / 4.0f},
        {"box straight down", box, {6.5f, 2.2f, 1.0f}, {0.0f, 0.0f, -2.0f}, true, (1.0f - 0.25f) / 2.0f},
        {"sphere moving away", sphere, {3.3f, 4.6f, 2.0f}, {0.0f, 0.0f, 3.0f}, false, 0.0f},
        {"sphere beside the mesh", sphere, {-3.0f, 4.0f, 0.6f}, {0.0f, 5.0f, 0.0f}, false, 0.0f},
    };
    hkpTestBody b(ground.m_mopp);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        hkpTestBody a(c.shape, hkTestTranslation(c.start[0], c.start[1], c.start[2]));
        const hkpLinearCastCollisionInput in = castInput(hkVector4(c.path[0], c.path[1], c.path[2]));
        const CastResult viaCode =
            castWith(&hkpMoppAgent::staticLinearCast, a.m_collidable, b.m_collidable, in, false);
        const CastResult viaBox =
            castWith(&hkpBvTreeAgent::staticLinearCast, a.m_collidable, b.m_collidable, in, false);
        ASSERT_EQ(c.hits, viaCode.hit);
        ASSERT_EQ(c.hits, viaBox.hit);
        if (!c.hits) continue;
        EXPECT_NEAR(c.fraction, viaCode.fraction, 2e-3f);
        EXPECT_NEAR(viaBox.fraction, viaCode.fraction, 1e-5f);

        // The MOPP body first: the same fraction through the mirrored cast.
        const hkpLinearCastCollisionInput mirroredIn =
            castInput(hkVector4(-c.path[0], -c.path[1], -c.path[2]));
        const CastResult mirrored = castWith(&hkpSymmetricAgent<hkpMoppAgent>::staticLinearCast,
                                             b.m_collidable, a.m_collidable, mirroredIn, true);
        ASSERT_TRUE(mirrored.hit);
        EXPECT_NEAR(viaCode.fraction, mirrored.fraction, 1e-5f);
        EXPECT_NE(HK_INVALID_SHAPE_KEY, mirrored.key);
    }
    box->removeReference();
    sphere->removeReference();
}

TEST_F(MoppAgentTest, MoppAgainstMoppQueriesTheLargerCode)
{
    MoppMesh small(2, 2), large(12, 12), sameAsSmall(2, 2);
    ASSERT_LT(small.m_mopp->getMoppCode()->getCodeSize(), large.m_mopp->getMoppCode()->getCodeSize());
    struct Case
    {
        const char* name;
        const hkpShape* a;
        const hkpShape* b;
        bool mirrored; // A is the tree
    };
    const Case cases[] = {{"larger A", large.m_mopp, small.m_mopp, true},
                          {"larger B", small.m_mopp, large.m_mopp, false},
                          {"equal sizes", small.m_mopp, sameAsSmall.m_mopp, true}};
    for (const Case& c : cases)
    {
        hkpTestBody a(c.a), b(c.b);
        hkpCollisionAgent* agent =
            m_dispatcher->getNewCollisionAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
        ASSERT_NE(nullptr, agent) << c.name;
        const bool isMirrored = typeid(*agent) == typeid(hkpSymmetricAgent<hkpMoppAgent>);
        const bool isPlain = typeid(*agent) == typeid(hkpMoppAgent);
        EXPECT_EQ(c.mirrored, isMirrored) << c.name;
        EXPECT_EQ(!c.mirrored, isPlain) << c.name;
        agent->cleanup(hkpTestConstraintOwner());
    }
}

TEST_F(MoppAgentTest, PlateOnGroundKeepsOneChildPerTreeHitInKeyOrder)
{
    MoppMesh ground(12, 12), plate(2, 2, 0.5f);
    hkpBvTreeAgent::setAabbCachingEnabled(false);
    hkpTestBody a(plate.m_mopp, hkTestTranslation(3.3f, 4.2f, 0.04f));
    hkpTestBody b(ground.m_mopp);
    hkpCollisionAgent* agent =
        m_dispatcher->getNewCollisionAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    hkpMoppAgent* mopp = dynamic_cast<hkpMoppAgent*>(agent);
    ASSERT_NE(nullptr, mopp);
    ASSERT_EQ(typeid(*agent), typeid(hkpMoppAgent)); // the ground's code is the larger: B is the tree

    const float heights[] = {0.04f, 0.06f, 3.0f, 0.04f};
    const float xs[] = {3.3f, 5.1f, 5.1f, 8.45f};
    for (int i = 0; i < 4; ++i)
    {
        a.setPose(hkTestTranslation(xs[i], 4.2f, heights[i]));
        m_output.reset();
        agent->processCollision(a.m_collidable, b.m_collidable, m_input, m_output);

        hkAabb box;
        plate.m_mopp->getAabb(a.getTransform(), 0.5f * m_input.m_tolerance, box);
        hkArray<hkpShapeKey> hits;
        ground.m_mopp->queryAabb(box, hits);
        std::vector<hkpShapeKey> expected(hits.begin(), hits.end());
        std::sort(expected.begin(), expected.end());
        std::vector<hkpShapeKey> children;
        for (int k = 0; k < mopp->getChildren().getSize(); ++k)
            children.push_back(mopp->getChildren()[k].m_key);
        EXPECT_EQ(expected, children) << i;
        // The code's hits cover every triangle whose box the plate's box overlaps.
        for (hkpShapeKey key : hkTestBruteForceKeys(*ground.m_mesh, box))
            EXPECT_TRUE(std::binary_search(children.begin(), children.end(), key)) << i << " key " << key;
        if (heights[i] < 1.0f)
        {
            // Read from the ground to the plate: upwards (triangles that only meet at their edges may tilt
            // the normal), and where the plate lies over a ground face, straight up.
            EXPECT_GE(m_output.getNumContactPoints(), 1) << i;
            float highest = -1.0f;
            for (int k = 0; k < m_output.getNumContactPoints(); ++k)
            {
                const float z = m_output.m_contactPoints[k].m_contact.getNormal()(2);
                EXPECT_GT(z, 0.0f) << i;
                highest = std::max(highest, z);
            }
            EXPECT_NEAR(1.0f, highest, 1e-3f) << i;
        }
        else
        {
            EXPECT_TRUE(children.empty());
            EXPECT_EQ(0, m_mgr.getNumLive());
        }
    }
    agent->cleanup(hkpTestConstraintOwner());
    hkpBvTreeAgent::setAabbCachingEnabled(true);
    EXPECT_EQ(0, m_mgr.getNumLive());
}

namespace
{
int s_childCasts = 0;
void countingCast(const hkpCdBody& a, const hkpCdBody& b, const hkpLinearCastCollisionInput& in,
                  hkpCdPointCollector& collector, hkpCdPointCollector* start)
{
    ++s_childCasts;
    hkpIterativeLinearCastAgent::staticLinearCast(a, b, in, collector, start);
}
} // namespace

// A long cast across the mesh: the sweep through the code casts against the children along the path up to
// the hit, the swept-box query against every child under the whole path's box.
TEST_F(MoppAgentTest, CastThroughTheCodeStopsAtTheFirstHit)
{
    MoppMesh ground(40, 40);
    hkpCollisionAgentFuncs f =
        m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, false);
    f.m_linearCastFunc = &countingCast;
    m_dispatcher->registerCollisionAgent(f, HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    hkpTestBody a(sphere, hkTestTranslation(1.2f, 1.4f, 1.5f));
    hkpTestBody b(ground.m_mopp);
    const hkpLinearCastCollisionInput in = castInput(hkVector4(30.0f, 30.0f, -2.0f));
    int casts[2];
    float fractions[2];
    const hkpLinearCastFunc ways[2] = {&hkpMoppAgent::staticLinearCast, &hkpBvTreeAgent::staticLinearCast};
    for (int i = 0; i < 2; ++i)
    {
        s_childCasts = 0;
        hkpSimpleClosestContactCollector collector; // lowers its early-out to each closer hit
        ways[i](a.m_collidable, b.m_collidable, in, collector, nullptr);
        ASSERT_TRUE(collector.hasHit());
        casts[i] = s_childCasts;
        fractions[i] = collector.m_hitPoint.getDistance();
    }
    EXPECT_NEAR((1.5f - 0.55f) / 2.0f, fractions[0], 2e-3f);
    EXPECT_NEAR(fractions[1], fractions[0], 1e-5f);
    EXPECT_LT(4 * casts[0], casts[1]) << casts[0] << " against " << casts[1];

    // A collector that never lowers its early-out makes the sweep run the whole path.
    s_childCasts = 0;
    hkpClosestCdPointCollector keepsGoing;
    hkpMoppAgent::staticLinearCast(a.m_collidable, b.m_collidable, in, keepsGoing, nullptr);
    EXPECT_LT(2 * casts[0], s_childCasts);
    sphere->removeReference();
}
