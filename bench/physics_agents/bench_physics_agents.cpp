// Time per process call of the convex-pair agents, each against the general GSK agent on the same pair,
// and box-box against Bullet's box-box detector (when found) on the same seeded pairs. A guard fires
// 1,000 fast small spheres at a thin wall through the predictive agent: none may pass.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/agents/hkpBoxBoxAgent.h"
#include "physics/dispatch/agents/hkpBoxBoxCollisionDetection.h"
#include "physics/dispatch/agents/hkpCapsuleAgents.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpSphereAgents.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestBody.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

#ifdef HK_BENCH_WITH_BULLET
#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#endif

namespace
{
// Hands out ids and forgets them: no allocation in the timed loops.
class CountingContactMgr : public hkpContactMgr
{
public:
    hkpContactPointId addContactPoint(const hkpCdBody&, const hkpCdBody&, const hkpProcessCollisionInput&,
                                      hkpProcessCollisionOutput&, const hkpGskCache*,
                                      hkContactPoint&) override
    {
        // Ids run from 0 to 32,767 and then start again at 0. Repeats do no harm here, because no
        // contact is ever looked up by its id.
        return hkpContactPointId(m_next++ & 0x7fff);
    }
    hkResult reserveContactPoints(int) override { return HK_SUCCESS; }
    void removeContactPoint(hkpContactPointId, hkpConstraintOwner&) override {}
    void processContact(const hkpCollidable&, const hkpCollidable&, const hkpProcessCollisionInput&,
                        hkpProcessCollisionOutput&) override
    {
    }
    // Accepts every time-of-impact event; the event itself is read from the output's m_toi, not
    // from this manager.
    hkResult addToi(const hkpCdBody&, const hkpCdBody&, const hkpProcessCollisionInput&,
                    hkpProcessCollisionOutput&, hkReal, hkContactPoint&, hkReal, const hkpGskCache*,
                    hkpToiProperties&) override
    {
        ++m_numToi;
        return HK_SUCCESS;
    }
    void removeToi(hkpConstraintOwner&, hkpToiProperties&) override {}

    int m_next = 0;
    int m_numToi = 0;
};

// What one agent run needs besides its two bodies. The member order matters: the memory system
// comes up before the output is allocated and goes down after it is freed, and m_ownerBytes exists
// before m_output takes its address.
struct Context
{
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    // Zeroed, aligned storage passed wherever an owner reference is asked for. CountingContactMgr
    // ignores its owner arguments.
    alignas(16) char m_ownerBytes[256] = {};
    std::unique_ptr<hkpProcessCollisionOutput> m_output{
        new hkpProcessCollisionOutput(reinterpret_cast<hkpConstraintOwner*>(m_ownerBytes))};
    hkpProcessCollisionInput m_input;
    hkpCollisionAgentConfig m_config;
    CountingContactMgr m_mgr;

    Context()
    {
        m_input.m_tolerance = 0.1f;
        // m_input points into this same object, so a Context has to stay where it was built.
        m_input.m_config = &m_config;
        m_input.m_stepInfo = hkpStepInfo(0.0f, 1.0f / 60.0f);
    }
    hkpConstraintOwner& owner() { return *reinterpret_cast<hkpConstraintOwner*>(m_ownerBytes); }
};

// A pose with no rotation, so the shapes' own axes stay aligned with the world's.
hkTransform at(hkReal x, hkReal y, hkReal z)
{
    return hkTransform(hkQuaternion::getIdentity(), hkVector4(x, y, z, 0));
}

// Steps one agent of the pair (a, b) repeatedly.
void runAgent(benchmark::State& state, hkpCollisionAgentCreateFunc create, const hkpShape* shapeA,
              const hkTransform& poseA, const hkpShape* shapeB, const hkTransform& poseB)
{
    Context c;
    hkpTestBody a(shapeA, poseA), b(shapeB, poseB);
    // One agent serves the whole run and the bodies do not move. After the first iteration each
    // call therefore meets the same pair, with whatever the agent kept from the call before. This
    // measures a lasting contact, not a first one.
    hkpCollisionAgent* agent = create(a.m_collidable, b.m_collidable, c.m_input, &c.m_mgr);
    for (auto _ : state)
    {
        // Empties the output before each call, so that contact points do not pile up in it over
        // the iterations.
        c.m_output->reset();
        agent->processCollision(a.m_collidable, b.m_collidable, c.m_input, *c.m_output);
        benchmark::DoNotOptimize(c.m_output->m_firstFreeContactPoint);
    }
    // The agent is released through cleanup, which needs the owner, so this must come while the
    // Context and both bodies still exist.
    agent->cleanup(c.owner());
    state.SetItemsProcessed(state.iterations());
}

// Shapes shared by the benchmarks below. The boxes take half extents, so g_box is 2 units wide,
// and their radius is 0 so that the faces lie exactly at those extents.
hkpSphereShape g_sphere(0.5f);
hkpBoxShape g_box(hkVector4(1, 1, 1, 0), 0.0f);
hkpBoxShape g_smallBox(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
hkpBoxShape g_ground(hkVector4(5, 0.5f, 5, 0), 0.0f);
hkpCapsuleShape g_capsule(hkVector4(-1, 0, 0, 0), hkVector4(1, 0, 0, 0), 0.25f);

// The centres are about 0.955 apart and the radii add up to 1, so the spheres overlap by about
// 0.045. Each Gsk twin below must keep the same shapes and poses as its partner, or the ratio
// would compare different work.
void SphereSphere(benchmark::State& s)
{
    runAgent(s, &hkpSphereSphereAgent::createAgent, &g_sphere, at(0.95f, 0.1f, 0), &g_sphere, at(0, 0, 0));
}
void SphereSphereGsk(benchmark::State& s)
{
    runAgent(s, &hkpGskfAgent::createAgent, &g_sphere, at(0.95f, 0.1f, 0), &g_sphere, at(0, 0, 0));
}
// The centre lies 0.2 outside the box's +x face at x = 1 and within that face's borders. With a
// radius of 0.5 the overlap is 0.3.
void SphereBox(benchmark::State& s)
{
    runAgent(s, &hkpSphereBoxAgent::createAgent, &g_sphere, at(1.2f, 0.3f, 0.2f), &g_box, at(0, 0, 0));
}
void SphereBoxGsk(benchmark::State& s)
{
    runAgent(s, &hkpGskfAgent::createAgent, &g_sphere, at(1.2f, 0.3f, 0.2f), &g_box, at(0, 0, 0));
}
// Two parallel capsules along x. Their axes are sqrt(0.45² + 0.1²), about 0.461, apart and the
// radii add up to 0.5, which leaves an overlap of about 0.039.
void CapsuleCapsule(benchmark::State& s)
{
    runAgent(s, &hkpCapsuleCapsuleAgent::createAgent, &g_capsule, at(0.2f, 0.45f, 0.1f), &g_capsule,
             at(0, 0, 0));
}
void CapsuleCapsuleGsk(benchmark::State& s)
{
    runAgent(s, &hkpGskfAgent::createAgent, &g_capsule, at(0.2f, 0.45f, 0.1f), &g_capsule, at(0, 0, 0));
}
void BoxBoxResting(benchmark::State& s)
{
    runAgent(s, &hkpBoxBoxAgent::createAgent, &g_smallBox, at(0.3f, 0.99f, -0.2f), &g_ground, at(0, 0, 0));
}
void BoxBoxRestingGsk(benchmark::State& s)
{
    runAgent(s, &hkpGskfAgent::createAgent, &g_smallBox, at(0.3f, 0.99f, -0.2f), &g_ground, at(0, 0, 0));
}

// Seeded overlapping box pairs, shared by our first-contact run and Bullet's.
struct BoxPair
{
    hkVector4 m_halfA, m_halfB;
    hkTransform m_poseA, m_poseB;
};

// The largest separation over all tested axes. A positive value means some axis parts the boxes; a
// negative one is minus the penetration depth, so -0.02 means an overlap of 0.02.
hkReal maxSeparation(const BoxPair& p)
{
    hkpBoxShape a(p.m_halfA, 0.0f), b(p.m_halfB, 0.0f);
    hkpCdBody ba(&a, &p.m_poseA), bb(&b, &p.m_poseB);
    hkpBoxBoxCollisionDetection detection(ba, bb, nullptr, nullptr, nullptr, 0.0f);
    detection.checkIntersection(HK_REAL_MAX);
    hkReal best = -HK_REAL_MAX;
    for (int k = 0; k < hkpBoxBoxCollisionDetection::NUM_AXES; ++k)
        best = hkMath::max2(best, detection.getSeparation(k));
    return best;
}

// Seeded pairs in shallow contact (penetration 0.005 to 0.05), as a simulation meets them.
const std::vector<BoxPair>& boxPairs()
{
    // Filled on the first call and returned as it is afterwards. The fixed seed gives the same 256
    // pairs in every run, so both detectors are timed on equal work.
    static std::vector<BoxPair> pairs;
    if (!pairs.empty()) return pairs;
    hkpTestRandom random(99);
    while (pairs.size() < 256)
    {
        BoxPair p;
        p.m_halfA = random.vector(0.3f, 1.0f);
        p.m_halfB = random.vector(0.3f, 1.0f);
        hkQuaternion qa, qb;
        qa.setAxisAngle(random.unitVector(), random.range(0.0f, 3.0f));
        qb.setAxisAngle(random.unitVector(), random.range(0.0f, 3.0f));
        const hkVector4 centre = random.vector(-1.0f, 1.0f);
        const hkVector4 direction = random.unitVector();
        const hkReal depth = random.range(0.005f, 0.05f);
        p.m_poseA = hkTransform(qa, centre);
        // Bisect the distance along the direction at which the boxes overlap by depth.
        hkReal lo = 0.0f, hi = 4.0f;
        // Separation does not shrink as the distance grows, so halving works. If depth is 0.02 and
        // the separation at mid is -0.01, the boxes are too far apart and hi moves in; at -0.03 lo
        // moves out. Forty halvings narrow 4 units to less than float precision.
        for (int k = 0; k < 40; ++k)
        {
            const hkReal mid = 0.5f * (lo + hi);
            hkVector4 position;
            position.setAddMul4(centre, direction, mid);
            p.m_poseB = hkTransform(qb, position);
            (maxSeparation(p) > -depth ? hi : lo) = mid;
        }
        hkVector4 position;
        // The search ends on lo, the side that still overlaps by depth, so that every stored pair
        // is in contact.
        position.setAddMul4(centre, direction, lo);
        p.m_poseB = hkTransform(qb, position);
        pairs.push_back(p);
    }
    return pairs;
}

// Bodies and shapes for all pairs, made ahead of the timed loop. Pair k has its box A at index 2k
// and its box B at 2k + 1, in both vectors.
struct OurBoxes
{
    std::vector<hkpBoxShape*> m_shapes;
    std::vector<std::unique_ptr<hkpTestBody>> m_bodies;
    explicit OurBoxes(const std::vector<BoxPair>& pairs)
    {
        for (const BoxPair& p : pairs)
        {
            m_shapes.push_back(new hkpBoxShape(p.m_halfA, 0.0f));
            m_bodies.emplace_back(new hkpTestBody(m_shapes.back(), p.m_poseA));
            m_shapes.push_back(new hkpBoxShape(p.m_halfB, 0.0f));
            m_bodies.emplace_back(new hkpTestBody(m_shapes.back(), p.m_poseB));
        }
    }
    ~OurBoxes()
    {
        // The bodies point at the shapes, so they go first; then each shape's creation reference
        // is given back.
        m_bodies.clear();
        for (hkpBoxShape* s : m_shapes) s->removeReference();
    }
};

// A first contact: an empty manifold searched and filled.
void BoxBoxFirstContact(benchmark::State& state)
{
    Context c;
    OurBoxes boxes(boxPairs());
    const int n = int(boxPairs().size());
    int i = 0;
    for (auto _ : state)
    {
        const hkpTestBody& a = *boxes.m_bodies[2 * i];
        const hkpTestBody& b = *boxes.m_bodies[2 * i + 1];
        // A new manifold in each iteration keeps this a first contact; a kept one would already
        // hold the points of an earlier pass.
        hkpBoxBoxManifold manifold;
        c.m_output->reset();
        hkpBoxBoxCollisionDetection detection(a.m_collidable, b.m_collidable, &c.m_input, &c.m_mgr,
                                              c.m_output.get(), c.m_input.m_tolerance);
        detection.calcManifoldAndUpdate(manifold);
        benchmark::DoNotOptimize(manifold.m_numPoints);
        // Walks through the pairs in turn and starts again after the last, so the result is a mean
        // over many poses and not the cost of one.
        i = (i + 1) % n;
    }
    state.SetItemsProcessed(state.iterations());
}

// A predictive pair: a fast sphere crossing a wall within one step, the event searched each call.
void PredictivePair(benchmark::State& state)
{
    Context c;
    // Fields not set below stay zero. The input keeps a pointer to q, so q has to outlive the
    // agent's last call.
    hkpCollisionQualityInfo q = {};
    q.m_keepDistance = q.m_create4dDistance = q.m_createDistance = q.m_manifoldTimThreshold = 0.1f;
    q.m_useContinuous = 1;
    q.m_separationLimit = -0.6f;
    q.m_extraSeparationLimit = -0.2f;
    q.m_safeTimeRelative = 5.0f / 200.0f;
    q.m_safeTimeAbsolute = 0.005f / 200.0f;
    q.m_toiSeparationTarget = -0.3f;
    q.m_toiExtraSeparationTarget = -0.14f;
    q.m_toiTolerance = 0.042f;
    c.m_input.m_collisionQualityInfo = &q;
    hkpSphereShape sphere(0.1f);
    hkpBoxShape wall(hkVector4(0.05f, 2, 2, 0), 0.0f);
    hkpTestBody a(&sphere), b(&wall);
    a.m_collidable.m_allowedPenetrationDepth = b.m_collidable.m_allowedPenetrationDepth = 0.05f;
    // The sphere covers 2 units in x within one step of 1/60 s. At both ends its surface is about
    // 0.85 from the wall, beyond the 0.1 tolerance, so the crossing shows up only when the motion
    // between the two poses is searched.
    a.setSweep(at(-1, 0.3f, 0), at(1, -0.2f, 0.1f), 0.0f, 1.0f / 60.0f);
    // createAgent returns the base agent type; the cast is there to reach invalidateTim.
    hkpGskfAgent* agent = static_cast<hkpGskfAgent*>(
        hkpPredGskfAgent::createAgent(a.m_collidable, b.m_collidable, c.m_input, &c.m_mgr));
    for (auto _ : state)
    {
        c.m_output->reset();
        // Without this a later call could rely on what the agent kept from the one before and skip
        // the search that is being timed.
        agent->invalidateTim(c.m_input);
        agent->processCollision(a.m_collidable, b.m_collidable, c.m_input, *c.m_output);
        benchmark::DoNotOptimize(c.m_output->m_toi.m_time);
    }
    agent->cleanup(c.owner());
    state.SetItemsProcessed(state.iterations());
}

#ifdef HK_BENCH_WITH_BULLET
// Gathers what the comparison needs: the number of points and the deepest one. Bullet reports
// depth as a signed distance, negative for overlap, so the deepest is the smallest. With no points
// m_deepest stays at BT_LARGE_FLOAT.
struct BulletResult : btDiscreteCollisionDetectorInterface::Result
{
    int m_count = 0;
    btScalar m_deepest = BT_LARGE_FLOAT;
    void setShapeIdentifiersA(int, int) override {}
    void setShapeIdentifiersB(int, int) override {}
    void addContactPoint(const btVector3&, const btVector3&, btScalar depth) override
    {
        ++m_count;
        if (depth < m_deepest) m_deepest = depth;
    }
};

btTransform toBullet(const hkTransform& t)
{
    const hkRotation& r = t.getRotation();
    // btMatrix3x3 takes its elements row by row, and r(row, column) supplies them in that order,
    // whatever layout either library uses in memory.
    btMatrix3x3 m(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1), r(2, 2));
    return btTransform(m, btVector3(t.getTranslation()(0), t.getTranslation()(1), t.getTranslation()(2)));
}

struct BulletBoxes
{
    std::vector<std::unique_ptr<btBoxShape>> m_shapes;
    explicit BulletBoxes(const std::vector<BoxPair>& pairs)
    {
        for (const BoxPair& p : pairs)
        {
            m_shapes.emplace_back(new btBoxShape(btVector3(p.m_halfA(0), p.m_halfA(1), p.m_halfA(2))));
            // Bullet gives shapes a collision margin by default. Zero matches the zero radius of
            // our boxes, so both detectors see the same solids.
            m_shapes.back()->setMargin(0.0f);
            m_shapes.emplace_back(new btBoxShape(btVector3(p.m_halfB(0), p.m_halfB(1), p.m_halfB(2))));
            m_shapes.back()->setMargin(0.0f);
        }
    }
};

void BulletBoxBoxFirstContact(benchmark::State& state)
{
    const std::vector<BoxPair>& pairs = boxPairs();
    BulletBoxes boxes(pairs);
    // The poses are converted ahead of time, which leaves just the detector's construction and its
    // query in the timed loop.
    std::vector<btDiscreteCollisionDetectorInterface::ClosestPointInput> inputs(pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k)
    {
        inputs[k].m_transformA = toBullet(pairs[k].m_poseA);
        inputs[k].m_transformB = toBullet(pairs[k].m_poseB);
    }
    const int n = int(pairs.size());
    int i = 0;
    for (auto _ : state)
    {
        btBoxBoxDetector detector(boxes.m_shapes[2 * i].get(), boxes.m_shapes[2 * i + 1].get());
        BulletResult result;
        detector.getClosestPoints(inputs[i], result, nullptr);
        benchmark::DoNotOptimize(result.m_count);
        i = (i + 1) % n;
    }
    state.SetItemsProcessed(state.iterations());
}

// The same boxes and pose as BoxBoxResting. The detector is made anew in each iteration here,
// while BoxBoxResting keeps one agent throughout.
void BulletBoxBoxResting(benchmark::State& state)
{
    btBoxShape small(btVector3(0.5f, 0.5f, 0.5f)), ground(btVector3(5, 0.5f, 5));
    small.setMargin(0.0f);
    ground.setMargin(0.0f);
    btDiscreteCollisionDetectorInterface::ClosestPointInput input;
    input.m_transformA = toBullet(at(0.3f, 0.99f, -0.2f));
    input.m_transformB = toBullet(at(0, 0, 0));
    for (auto _ : state)
    {
        btBoxBoxDetector detector(&small, &ground);
        BulletResult result;
        detector.getClosestPoints(input, result, nullptr);
        benchmark::DoNotOptimize(result.m_count);
    }
    state.SetItemsProcessed(state.iterations());
}

// Both detectors on every seeded pair: the overlap verdicts and the deepest depths must agree.
void checkAgainstBullet()
{
    Context c;
    const std::vector<BoxPair>& pairs = boxPairs();
    OurBoxes ours(pairs);
    BulletBoxes theirs(pairs);
    int agreeing = 0, compared = 0, ourPoints = 0, bulletPoints = 0;
    for (size_t k = 0; k < pairs.size(); ++k)
    {
        const hkpTestBody& a = *ours.m_bodies[2 * k];
        const hkpTestBody& b = *ours.m_bodies[2 * k + 1];
        // The closest-point query runs without input, manager or output. The second detection
        // below gets all three because it adds contact points through the manager to fill the
        // manifold.
        hkpBoxBoxCollisionDetection detection(a.m_collidable, b.m_collidable, nullptr, nullptr, nullptr,
                                              0.0f);
        hkContactPoint point;
        const bool ourHit = detection.getClosestPoint(point);
        hkpBoxBoxManifold manifold;
        c.m_output->reset();
        hkpBoxBoxCollisionDetection full(a.m_collidable, b.m_collidable, &c.m_input, &c.m_mgr,
                                         c.m_output.get(), 0.0f);
        full.calcManifoldAndUpdate(manifold);
        ourPoints += manifold.m_numPoints;

        btBoxBoxDetector detector(theirs.m_shapes[2 * k].get(), theirs.m_shapes[2 * k + 1].get());
        btDiscreteCollisionDetectorInterface::ClosestPointInput input;
        input.m_transformA = toBullet(pairs[k].m_poseA);
        input.m_transformB = toBullet(pairs[k].m_poseB);
        BulletResult result;
        detector.getClosestPoints(input, result, nullptr);
        bulletPoints += result.m_count;
        ++compared;
        const bool bulletHit = result.m_count > 0;
        // A pair agrees when both detectors miss, or when both hit with depths less than 0.002
        // apart: -0.0200 against -0.0215 agrees, -0.0200 against -0.0230 does not. The distance is
        // compared only after a hit. The tally is printed and does not affect the exit code.
        if (ourHit == bulletHit && (!ourHit || std::abs(point.getDistance() - result.m_deepest) < 2e-3f))
            ++agreeing;
    }
    printf(
        "box-box against Bullet: %d of %d pairs agree on overlap and deepest depth; points %d (ours, up to 8 "
        "per pair) vs %d (Bullet, up to 4)\n",
        agreeing, compared, ourPoints, bulletPoints);
}
#endif

// The guard: 1,000 fast small spheres at a thin wall, each crossing it within one step.
int fireSpheresAtWall()
{
    Context c;
    // The same quality settings as in PredictivePair, here with a smaller sphere and a thinner
    // wall.
    hkpCollisionQualityInfo q = {};
    q.m_keepDistance = q.m_create4dDistance = q.m_createDistance = q.m_manifoldTimThreshold = 0.1f;
    q.m_useContinuous = 1;
    q.m_separationLimit = -0.6f;
    q.m_extraSeparationLimit = -0.2f;
    q.m_safeTimeRelative = 5.0f / 200.0f;
    q.m_safeTimeAbsolute = 0.005f / 200.0f;
    q.m_toiSeparationTarget = -0.3f;
    q.m_toiExtraSeparationTarget = -0.14f;
    q.m_toiTolerance = 0.042f;
    c.m_input.m_collisionQualityInfo = &q;
    hkpSphereShape sphere(0.05f);
    hkpBoxShape wall(hkVector4(0.02f, 3, 3, 0), 0.0f);
    hkpTestBody w(&wall);
    w.m_collidable.m_allowedPenetrationDepth = 0.03f;
    hkpTestRandom random(1000);
    int passed = 0;
    for (int i = 0; i < 1000; ++i)
    {
        hkpTestBody s(&sphere);
        s.m_collidable.m_allowedPenetrationDepth = 0.03f;
        // 20 to 200 metres per second, which is about 0.33 to 3.33 metres in one step, against a
        // wall 0.04 thick.
        const hkReal speed = random.range(20.0f, 200.0f) / 60.0f; // metres per step
        const hkReal y = random.range(-2.0f, 2.0f), z = random.range(-2.0f, 2.0f);
        // Starts 10 to 60 percent of a step's travel, plus 0.1, ahead of the wall's centre. With
        // speed 2 and a factor of 0.3 the sphere goes from -0.7 to 1.3.
        const hkReal start = -random.range(0.1f, 0.6f) * speed - 0.1f;
        s.setSweep(at(start, y, z), at(start + speed, y + random.range(-0.1f, 0.1f), z), 0.0f, 1.0f / 60.0f);
        // A slow shot from far back can end too early: speed 1/3 with a factor of 0.6 goes from
        // -0.3 to about 0.033. It is left out before an agent exists, so there is nothing to
        // release. An end of 0.1 or more clears the far side, which needs 0.02 + 0.05 = 0.07.
        if (start + speed < 0.1f) continue; // does not reach the far side
        hkpCollisionAgent* agent =
            hkpPredGskfAgent::createAgent(s.m_collidable, w.m_collidable, c.m_input, &c.m_mgr);
        c.m_output->reset();
        agent->processCollision(s.m_collidable, w.m_collidable, c.m_input, *c.m_output);
        // A sphere passes when no event stops it before it reaches the far face.
        bool stopped = c.m_output->m_toi.isValid();
        if (stopped)
        {
            // The event's time is in seconds; times 60 it becomes the fraction of the step
            // travelled.
            const hkReal t = c.m_output->m_toi.m_time * 60.0f;
            // The sphere touches the near face at x = -0.02 - 0.05 = -0.07 and may sink in by the
            // allowed 0.03, so the event must come before x = -0.04. With start -0.7 and speed 2,
            // t = 0.32 gives -0.06 and counts as stopped; t = 0.4 gives 0.1 and counts as passed.
            stopped = start + t * speed < -0.02f - 0.05f + 0.03f;
        }
        passed += stopped ? 0 : 1;
        agent->cleanup(c.owner());
    }
    printf("fast spheres through a thin wall: %d passed of 1000 (must be 0)\n", passed);
    return passed;
}

// Each function's name becomes its benchmark's name, and main looks the timings up by it, so a
// rename has to be made in both places.
BENCHMARK(SphereSphere);
BENCHMARK(SphereSphereGsk);
BENCHMARK(SphereBox);
BENCHMARK(SphereBoxGsk);
BENCHMARK(CapsuleCapsule);
BENCHMARK(CapsuleCapsuleGsk);
BENCHMARK(BoxBoxResting);
BENCHMARK(BoxBoxRestingGsk);
BENCHMARK(BoxBoxFirstContact);
BENCHMARK(PredictivePair);
#ifdef HK_BENCH_WITH_BULLET
BENCHMARK(BulletBoxBoxFirstContact);
BENCHMARK(BulletBoxBoxResting);
#endif
} // namespace

// The benchmarks run first because the ratios are taken from the results the reporter collected.
// The wall guard runs after them whatever benchmarks were chosen, and it decides the exit code: 1
// if any sphere passed.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    hkBenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nSpeed-ups against the general GSK agent on the same pair (higher is better):\n");
    reporter.printRatio("sphere-sphere agent / GSK agent", "SphereSphere", "SphereSphereGsk");
    reporter.printRatio("sphere-box agent / GSK agent", "SphereBox", "SphereBoxGsk");
    reporter.printRatio("capsule-capsule agent / GSK agent", "CapsuleCapsule", "CapsuleCapsuleGsk");
    reporter.printRatio("box-box at rest / GSK agent", "BoxBoxResting", "BoxBoxRestingGsk");
#ifdef HK_BENCH_WITH_BULLET
    printf("\nTime ratios ours/Bullet (1.0 or below: at least as fast):\n");
    // Bullet's name comes first here. The printed value is the second benchmark's time over the
    // first's, which gives ours over Bullet's, just as it gives the speed-up over GSK above.
    reporter.printRatio("box-box first contact, time ours/Bullet", "BulletBoxBoxFirstContact",
                        "BoxBoxFirstContact");
    reporter.printRatio("box-box at rest, time ours/Bullet", "BulletBoxBoxResting", "BoxBoxResting");
    checkAgainstBullet();
#endif
    const int passed = fireSpheresAtWall();
    benchmark::Shutdown();
    return passed == 0 ? 0 : 1;
}
