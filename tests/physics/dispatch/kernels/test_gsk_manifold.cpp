/*
 * Exercises the contact manifold through its whole life: choosing which of five points to drop,
 * adding, refreshing and removing points, and cleaning up. A step with a moving box has a fixed
 * order: transform the stored vertices, update the manifold so that stale points leave, look up
 * the query's feature, and add a point only when that feature is new. The manifold and the
 * recording contact manager must agree at every stage, so the edits are followed by a check that
 * compares the packed id table, the references into it and the manager's live ids. Refusals by the
 * manager are scripted, to reach the paths where a point cannot be entered.
 */
#include <algorithm>
#include <memory>
#include <set>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/kernels/hkpGskManifold.h"
#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpTestBody.h"

namespace
{
// The contact manager's removals need an owner; the recording manager never looks at it.
struct FakeOwner
{
    // Zeroed, 16-byte aligned storage in which no owner is ever constructed. It only supplies an
    // address to form a pointer or reference from, so code reached through it must not use the
    // owner's members.
    alignas(16) char m_bytes[256] = {};
    hkpConstraintOwner* get() { return reinterpret_cast<hkpConstraintOwner*>(m_bytes); }
};

// Holds what the tests pass to the manifold besides shapes and caches. Members are initialised in
// the order they are declared, so the owner has to stay above the output, whose initialiser takes
// the owner's address.
struct ManifoldTest : KernelTest
{
    FakeOwner m_owner;
    std::unique_ptr<hkpProcessCollisionOutput> m_output{new hkpProcessCollisionOutput(m_owner.get())};
    hkpProcessCollisionInput m_input;
    hkpRecordingContactMgr m_mgr;

    // Every invariant of the packed record, and the manager holding exactly the manifold's ids.
    void checkInvariants(const hkpGskManifold& m)
    {
        // The two limits are asserted first because the loops below index by these counts. A
        // failed ASSERT returns from this function alone; a caller that loops has to ask for the
        // fatal failure itself.
        ASSERT_LE(m.m_numContactPoints, hkpGskManifold::MAX_POINTS);
        ASSERT_LE(m.getNumIds(), hkpGskManifold::MAX_IDS);
        const hkpVertexId* ids = m.getVertexIds();
        // The id table is one array, A's ids first and B's straight after. Uniqueness is judged
        // per side, so the same number may stand once on each side.
        std::set<hkpVertexId> a(ids, ids + m.m_numVertexIdsA),
            b(ids + m.m_numVertexIdsA, ids + m.getNumIds());
        // A set drops duplicates, so a size equal to the count means that no id was stored twice.
        EXPECT_EQ(int(a.size()), m.m_numVertexIdsA) << "A's ids are unique";
        EXPECT_EQ(int(b.size()), m.m_numVertexIdsB) << "B's ids are unique";
        std::vector<bool> referenced(m.getNumIds(), false);
        std::vector<hkpContactPointId> live;
        for (int i = 0; i < m.m_numContactPoints; ++i)
        {
            const hkpGskManifold::ContactPoint& p = m.getContactPoints()[i];
            for (int k = 0; k < p.m_dimA + p.m_dimB; ++k)
            {
                // A reference is the table index times 16. With two ids for A, a reference of 32
                // gives index 2, the first of B's ids, and is then valid only for k at or past
                // m_dimA.
                const int index = p.m_vertexRefs[k] / 16;
                ASSERT_EQ(p.m_vertexRefs[k] % 16, 0);
                ASSERT_LT(index, m.getNumIds());
                EXPECT_EQ(index < m.m_numVertexIdsA, k < p.m_dimA) << "a reference into the wrong side";
                referenced[index] = true;
            }
            // A point may be stored without an id from the manager. It still counts as a user of
            // its vertices but is not expected among the live ids.
            if (p.m_id != HK_INVALID_CONTACT_POINT) live.push_back(p.m_id);
        }
        for (bool r : referenced) EXPECT_TRUE(r) << "an unreferenced id";
        // Slot order is not id order, and the vectors are compared element by element. An id
        // leaked by the manifold, or held by two points, makes the comparison fail.
        std::sort(live.begin(), live.end());
        EXPECT_EQ(live, m_mgr.getLiveIds());
    }
};

void readPoints(const hkpProcessCollisionOutput& output, std::vector<hkpProcessCdPoint>& out)
{
    // Copies the points out, so they remain available as candidates whatever is done to the output
    // afterwards.
    out.assign(output.getFirstContactPoint(), output.getFirstContactPoint() + output.getNumContactPoints());
}

// Builds a contact in the plane y = 0 with its normal along +y, so x and z give the spread of the
// points and the distance gives the depth. The id 0 is a filler.
hkpProcessCdPoint candidateAt(hkReal x, hkReal z, hkReal distance)
{
    hkpProcessCdPoint p;
    p.m_contact.set(hkVector4(x, 0, z, 0), hkVector4(0, 1, 0, 0), distance);
    p.m_contactPointId = 0;
    return p;
}
} // namespace

// Indices 0 to 3 are the stored corners and 4 is the new point, so a result of 4 means that the
// new point is not worth keeping. Corner 3 is the one at (1, 1).
TEST_F(ManifoldTest, SelectingThePointToDrop)
{
    struct Case
    {
        const char* m_name;
        hkReal m_newX, m_newZ, m_newDistance;
        // The index that must be dropped, or -1 when any stored point will do.
        int m_expected;
    };
    // Four corners of a square at distance 0.01 and a new point.
    const Case cases[] = {
        {"centre, same depth: the new point goes", 0.0f, 0.0f, 0.01f, 4},
        {"on a corner: that corner goes", 1.0f, 1.0f, 0.01f, 3},
        {"much deeper beside a corner: a stored point goes", 0.9f, 0.9f, -0.3f, 3},
        {"outside the square: a corner goes", 3.0f, 0.0f, 0.01f, -1},
    };
    for (const Case& c : cases)
    {
        hkpProcessCdPoint candidates[5] = {candidateAt(-1, -1, 0.01f), candidateAt(1, -1, 0.01f),
                                           candidateAt(-1, 1, 0.01f), candidateAt(1, 1, 0.01f),
                                           candidateAt(c.m_newX, c.m_newZ, c.m_newDistance)};
        const int dropped = hkpGskManifold::selectPointToDrop(candidates);
        if (c.m_expected >= 0)
        {
            EXPECT_EQ(dropped, c.m_expected) << c.m_name;
        }
        else
        {
            // The new point at (3, 0) is equally far from corners 1 and 3, so the test does not
            // fix which corner goes, only that the new point stays.
            EXPECT_LT(dropped, 4) << c.m_name;
        }
    }
}

// Box A is tilted over ground B without touching it, and the manifold has to gather the four
// bottom corners one query at a time and keep them once the box lies level.
TEST_F(ManifoldTest, ABoxSettlingOnAFaceKeepsItsFourCorners)
{
    hkpBoxShape* ground = new hkpBoxShape(hkVector4(5, 1, 5), 0.0f);
    hkpBoxShape* box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    hkpTestBody groundBody(ground);
    hkpTestBody boxBody(box);
    const hkReal gap = 0.02f;
    // The ground's half height is 1 and the box's 0.5, so the centre is at 1.52 and the level box
    // hovers 0.02 above the ground.
    const hkVector4 centre(3.0f, 1.0f + 0.5f + gap, 0.0f);
    hkpGskManifold manifold;
    hkpGskCache cache;
    std::vector<hkpProcessCdPoint> previous;
    for (int step = 0; step <= 12; ++step)
    {
        // A wobble that lowers each corner in turn, then rest.
        hkTransform pose;
        // The tilt axis runs through 45, 135, 225 and 315 degrees, three rounds in twelve steps,
        // and step 12 has no tilt. A corner is 0.707 from the axis, so 0.01 radians moves it by
        // about 0.007: its gap stays between 0.013 and 0.027, clear of contact and well under the
        // 0.1 at which points are dropped.
        const hkReal phi = (step * 90.0f + 45.0f) * 0.017453292f;
        hkQuaternion q;
        q.setAxisAngle(hkVector4(std::cos(phi), 0, std::sin(phi), 0), step < 12 ? 0.01f : 0.0f);
        pose.set(q, centre);
        boxBody.setPose(pose);
        hkTransform aTb;
        // The ground's pose in the box's space. The query and the manifold work in A's space,
        // which is why the positions checked at the end are relative to the box.
        aTb.setMulInverseMul(pose, groundBody.getTransform());
        // Only the first step starts from a fresh cache; later steps start from the feature the
        // previous query left.
        if (step == 0) hkpGsk::initCache(cache, box, ground, aTb);

        hkpGsk gsk;
        gsk.init(box, ground, cache);
        hkVector4 normal;
        gsk.getClosestPoint(box, ground, aTb, normal);
        // The cache must name the query's current feature before findPoint and addPoint read it
        // below, or the point would be filed under the previous step's vertices.
        if (gsk.m_cacheChanged) gsk.getClosestFeature(cache);

        hkpGskManifoldUpdateInput input;
        input.m_normal = normal;
        input.m_radiusA = input.m_radiusB = 0.0f;
        input.m_maxDistance = 0.1f;
        input.m_vertexVertexToleranceSquared = 1e-4f;
        // Refresh the stored points, then add the query's point when it is new.
        manifold.getVertices(box, ground, aTb, input);
        // Clears the last step's points, so that what is read back belongs to this update alone.
        m_output->reset();
        manifold.updateManifold(input, 0, *m_output, m_mgr);
        readPoints(*m_output, previous);
        // A feature already in the manifold was refreshed by the update above; adding it again
        // would store the same contact twice.
        if (!manifold.findPoint(cache))
        {
            hkpGsk::ClosestPointOutput closest;
            gsk.getClosestPointOutput(normal, closest);
            hkContactPoint point;
            hkVector4 position;
            // The normal points from B to A and carries the distance in its fourth component, so
            // stepping back by it takes the point from A's surface to B's. At rest, y goes from
            // -0.5 to -0.52.
            position.setAddMul4(closest.m_pointOnA, normal, -normal(3));
            point.set(position, normal, normal(3));
            hkpProcessCdPoint candidates[5];
            // Candidate i has to describe slot i, since the index chosen for dropping is the slot
            // that is replaced. Fillers take the places of points not stored yet.
            for (int i = 0; i < 4; ++i)
                candidates[i] = i < int(previous.size()) ? previous[i] : candidateAt(0, 0, 0);
            candidates[4].m_contact = point;
            manifold.addPoint(boxBody.m_collidable, groundBody.m_collidable, m_input, *m_output, cache, point,
                              candidates, m_mgr, false);
        }
        checkInvariants(manifold);
    }
    // At rest: the four bottom corners at the gap.
    hkTransform pose(hkQuaternion::getIdentity(), centre);
    hkTransform aTb;
    aTb.setMulInverseMul(pose, groundBody.getTransform());
    hkpGskManifoldUpdateInput input;
    input.m_normal.set(0, 1, 0, 0); // from the ground up to the box
    input.m_radiusA = input.m_radiusB = 0.0f;
    input.m_maxDistance = 0.1f;
    input.m_vertexVertexToleranceSquared = 1e-4f;
    manifold.getVertices(box, ground, aTb, input);
    m_output->reset();
    manifold.updateManifold(input, 0, *m_output, m_mgr);
    ASSERT_EQ(m_output->getNumContactPoints(), 4);
    std::set<std::pair<int, int>> corners;
    for (int i = 0; i < 4; ++i)
    {
        const hkContactPoint& c = m_output->m_contactPoints[i].m_contact;
        EXPECT_NEAR(c.getDistance(), gap, 1e-5f);
        EXPECT_NEAR(c.getNormal()(1), 1.0f, 1e-5f);
        // Positions in the box's space: its bottom corners, carried onto the ground.
        EXPECT_NEAR(std::fabs(c.getPosition()(0)), 0.5f, 1e-5f);
        EXPECT_NEAR(std::fabs(c.getPosition()(2)), 0.5f, 1e-5f);
        // The ground's top face seen from the box's centre: -0.5 - 0.02 = -0.52.
        EXPECT_NEAR(c.getPosition()(1), -0.5f - gap, 1e-5f);
        // The signs of x and z name a corner, so four distinct pairs rule out one corner being
        // reported twice.
        corners.insert({c.getPosition()(0) > 0, c.getPosition()(2) > 0});
    }
    EXPECT_EQ(corners.size(), 4u);
    manifold.cleanup(m_mgr, *m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
    EXPECT_EQ(manifold.m_numContactPoints, 0);
    ground->removeReference();
    box->removeReference();
}

// Runs 3000 random adds, removals and updates against a manager that sometimes refuses, checking
// the whole record after each. The geometry is arbitrary; what matters is that ids, references and
// counts stay consistent.
TEST_F(ManifoldTest, SeededEditsKeepEveryInvariantAndBalanceTheContactManager)
{
    hkpTestRandom random(2509);
    hkpSphereShape* shape = new hkpSphereShape(0.1f);
    hkpTestBody bodyA(shape), bodyB(shape);
    // True marks a refusal, here the fourth of the seven entries.
    m_mgr.setRefusalSchedule({false, false, false, true, false, false, false});
    hkpGskManifold manifold;
    int added = 0, refused = 0;
    for (int op = 0; op < 3000; ++op)
    {
        // The upper bound is exclusive: 0 to 4 add, 5 and 6 remove, and the rest update. A removal
        // drawn while the manifold is empty becomes an update.
        const int kind = random.rangeInt(0, 10);
        if (kind < 5)
        {
            hkpGskCache cache;
            // Vertex counts on A and on B, four together at most.
            static const int kDims[6][2] = {{1, 1}, {1, 2}, {2, 1}, {1, 3}, {3, 1}, {2, 2}};
            const int* dims = kDims[random.rangeInt(0, 6)];
            cache.m_dimA = hkUint8(dims[0]);
            cache.m_dimB = hkUint8(dims[1]);
            // Distinct ids per side from small pools, so features share vertices often.
            std::vector<int> poolA = {0, 1, 2, 3, 4, 5, 6, 7}, poolB = {0, 1, 2, 3, 4, 5, 6, 7};
            for (int i = 0; i < dims[0]; ++i)
            {
                // Each vertex drawn is erased from the pool, so a feature cannot name the same
                // vertex twice on one side.
                const int k = random.rangeInt(0, int(poolA.size()));
                cache.m_vertices[i] = hkpVertexId(poolA[k] * 3);
                poolA.erase(poolA.begin() + k);
            }
            for (int i = 0; i < dims[1]; ++i)
            {
                const int k = random.rangeInt(0, int(poolB.size()));
                // B's ids run from 100 to 135 and A's from 0 to 21, so an id filed on the wrong
                // side cannot pass for a valid one.
                cache.m_vertices[dims[0] + i] = hkpVertexId(poolB[k] * 5 + 100);
                poolB.erase(poolB.begin() + k);
            }
            if (manifold.findPoint(cache))
            {
                checkInvariants(manifold);
                continue;
            }
            // These candidates do not describe the stored points, so the slot to drop is in effect
            // random, which spreads the replacements over the slots.
            hkpProcessCdPoint candidates[5];
            for (int i = 0; i < 5; ++i)
                candidates[i] =
                    candidateAt(random.range(-1, 1), random.range(-1, 1), random.range(-0.1f, 0.1f));
            hkContactPoint point = candidates[4].m_contact;
            const int before = manifold.m_numContactPoints;
            const int result = manifold.addPoint(bodyA.m_collidable, bodyB.m_collidable, m_input, *m_output,
                                                 cache, point, candidates, m_mgr, random.rangeInt(0, 4) == 0);
            if (result == hkpGskManifold::ADD_APPENDED)
            {
                EXPECT_EQ(manifold.m_numContactPoints, before + 1);
            }
            // A result below 4 is the slot that made way: one point out and one in leaves the
            // manifold full.
            if (result < 4)
            {
                EXPECT_EQ(manifold.m_numContactPoints, 4);
            }
            if (result == hkpGskManifold::ADD_REFUSED)
            {
                EXPECT_EQ(manifold.m_numContactPoints, 3);
            }
            // The results are ordered, replaced slots first, then the append, then the failures,
            // so this one comparison covers both ways of succeeding.
            if (result <= hkpGskManifold::ADD_APPENDED)
            {
                // The new point sits in slot 0 with the cache's feature.
                const hkpGskManifold::ContactPoint& p = manifold.getContactPoints()[0];
                EXPECT_EQ(p.m_dimA, cache.m_dimA);
                EXPECT_EQ(p.m_dimB, cache.m_dimB);
                // The references follow the cache's order, A's vertices and then B's, although the
                // ids themselves may sit anywhere in their side's part of the table.
                for (int k = 0; k < p.m_dimA + p.m_dimB; ++k)
                    EXPECT_EQ(manifold.getVertexIds()[p.m_vertexRefs[k] / 16], cache.m_vertices[k]);
                ++added;
            }
            else
                ++refused;
        }
        else if (kind < 7 && manifold.m_numContactPoints > 0)
        {
            const int index = random.rangeInt(0, manifold.m_numContactPoints);
            // removePoint is given no manager and edits the record alone, so the id is read while
            // the slot still holds it and handed back first. Otherwise it would stay live with no
            // point owning it.
            const hkpContactPointId id = manifold.getContactPoints()[index].m_id;
            if (id != HK_INVALID_CONTACT_POINT) m_mgr.removeContactPoint(id, *m_owner.get());
            manifold.removePoint(index);
        }
        else
        {
            // Vertices that keep some features and lose others.
            hkpGskManifoldUpdateInput input;
            // Fills the whole array, since the stored references may point at any index in use.
            for (int i = 0; i < hkpGskManifoldUpdateInput::MAX_VERTICES; ++i)
                input.m_vertices[i] = random.vector(-1, 1);
            input.m_normal.set(0, 1, 0, 0);
            input.m_radiusA = input.m_radiusB = 0.0f;
            // Heights lie between -1 and 1, so separations along the normal reach at most 2. A
            // limit drawn from 0 to 2 makes some updates drop many points and others few.
            input.m_maxDistance = random.range(0.0f, 2.0f);
            input.m_vertexVertexToleranceSquared = 1.0f;
            m_output->reset();
            const int before = manifold.m_numContactPoints;
            manifold.updateManifold(input, random.rangeInt(0, 2), *m_output, m_mgr);
            // An update may drop stored points but never creates one.
            EXPECT_LE(m_output->getNumContactPoints(), before);
            for (int i = 0; i < m_output->getNumContactPoints(); ++i)
                EXPECT_LT(m_output->m_contactPoints[i].m_contact.getDistance(), input.m_maxDistance);
        }
        checkInvariants(manifold);
        // A fatal failure inside checkInvariants does not end this loop, and going on would edit a
        // record already known to be broken.
        if (HasFatalFailure()) break;
    }
    // Guards the test itself: a change to the seed or the mix that hardly reached one of the
    // outcomes would otherwise pass unnoticed.
    EXPECT_GT(added, 300);
    EXPECT_GT(refused, 10);
    manifold.cleanup(m_mgr, *m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
    shape->removeReference();
}

// Two of the three points share B's vertex 11. Removing one of them must free only the vertex
// nobody else uses and leave the other references pointing at the right ids.
TEST_F(ManifoldTest, RemovingAPointCompactsTheTable)
{
    hkpSphereShape* shape = new hkpSphereShape(0.1f);
    hkpTestBody body(shape);
    hkpGskManifold manifold;
    const hkpVertexId features[3][2] = {{1, 11}, {2, 12}, {3, 11}};
    for (const auto& f : features)
    {
        hkpGskCache cache;
        cache.m_dimA = cache.m_dimB = 1;
        cache.m_vertices[0] = f[0];
        cache.m_vertices[1] = f[1];
        // Left unfilled: with three points at most, the manifold has room for each and nothing has
        // to be dropped.
        hkpProcessCdPoint candidates[5];
        hkContactPoint point;
        point.set(hkVector4::getZero(), hkVector4(0, 1, 0, 0), 0.0f);
        ASSERT_EQ(manifold.addPoint(body.m_collidable, body.m_collidable, m_input, *m_output, cache, point,
                                    candidates, m_mgr, false),
                  hkpGskManifold::ADD_APPENDED);
    }
    // Slot order after three adds: newest first.
    EXPECT_EQ(manifold.getVertexIds()[manifold.getContactPoints()[0].m_vertexRefs[0] / 16], 3);
    // Three ids for A and two for B, as 11 is stored once for both points that use it.
    EXPECT_EQ(manifold.getNumIds(), 5);
    // Slot 1 holds (1, 11) here. Had it been (2, 12), both its ids would have gone and three would
    // remain instead of four.
    const hkpContactPointId id = manifold.getContactPoints()[1].m_id;
    m_mgr.removeContactPoint(id, *m_owner.get());
    manifold.removePoint(1); // the (1, 11) point: id 1 goes, 11 stays with (3, 11)
    EXPECT_EQ(manifold.m_numContactPoints, 2);
    EXPECT_EQ(manifold.getNumIds(), 4);
    checkInvariants(manifold);
    manifold.cleanup(m_mgr, *m_owner.get());
    shape->removeReference();
}

// Covers the three outcomes for a fifth point: not worth adding, replacing a stored one, and
// replacing one when the manager then refuses the newcomer.
TEST_F(ManifoldTest, AddingToAFullManifold)
{
    hkpSphereShape* shape = new hkpSphereShape(0.1f);
    hkpTestBody body(shape);
    hkpGskManifold manifold;
    hkpProcessCdPoint stored[4];
    const hkReal corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i)
    {
        hkpGskCache cache;
        cache.m_dimA = cache.m_dimB = 1;
        cache.m_vertices[0] = hkpVertexId(i);
        cache.m_vertices[1] = hkpVertexId(10 + i);
        hkContactPoint point = candidateAt(corners[i][0], corners[i][1], 0.01f).m_contact;
        hkpProcessCdPoint candidates[5];
        ASSERT_EQ(manifold.addPoint(body.m_collidable, body.m_collidable, m_input, *m_output, cache, point,
                                    candidates, m_mgr, false),
                  hkpGskManifold::ADD_APPENDED);
    }
    // The stored order, read back through the ids.
    for (int i = 0; i < 4; ++i)
    {
        // A's vertex id was set to the corner's number, so a point's first reference tells which
        // corner its slot holds. This keeps stored[i] matched to slot i without assuming how
        // adding orders the slots.
        const int corner = manifold.getVertexIds()[manifold.getContactPoints()[i].m_vertexRefs[0] / 16];
        stored[i] = candidateAt(corners[corner][0], corners[corner][1], 0.01f);
        stored[i].m_contactPointId = manifold.getContactPoints()[i].m_id;
    }
    // Offers a point with a feature not stored yet, as each call brings an unused id for A. It
    // reads stored by reference, so later changes to those positions take effect.
    auto tryAdd = [&](hkReal x, hkReal z, int idA)
    {
        hkpProcessCdPoint candidates[5] = {stored[0], stored[1], stored[2], stored[3],
                                           candidateAt(x, z, 0.01f)};
        hkpGskCache cache;
        cache.m_dimA = cache.m_dimB = 1;
        cache.m_vertices[0] = hkpVertexId(idA);
        cache.m_vertices[1] = 20;
        hkContactPoint point = candidates[4].m_contact;
        return manifold.addPoint(body.m_collidable, body.m_collidable, m_input, *m_output, cache, point,
                                 candidates, m_mgr, false);
    };
    // The centre of the square adds nothing; a point on a corner replaces that corner.
    EXPECT_EQ(tryAdd(0, 0, 7), hkpGskManifold::ADD_NOT_ADDED);
    EXPECT_EQ(manifold.m_numContactPoints, 4);
    const hkpContactPointId replacedId = stored[3].m_contactPointId;
    // The new point coincides with stored[3], so that one is redundant. The result names the slot
    // that was given up, not where the new point ends up.
    const int slot = tryAdd(stored[3].m_contact.getPosition()(0), stored[3].m_contact.getPosition()(2), 8);
    EXPECT_EQ(slot, 3);
    ASSERT_FALSE(m_mgr.m_removed.empty());
    EXPECT_EQ(m_mgr.m_removed.back(), replacedId); // its id may be handed out again at once
    checkInvariants(manifold);
    // A refusal while full: the replaced point is gone and the new one is not there.
    m_mgr.setRefusalSchedule({true});
    // Moves the stored candidates to (0, 0), (1, 1), (2, 4) and (3, 9), leaving (10, 10) far
    // outside them. The new point is then worth keeping, so a stored one is dropped and the
    // manager is asked for an id, which it refuses.
    for (int i = 0; i < 4; ++i) stored[i].m_contact.setPosition(hkVector4(hkReal(i), 0, hkReal(i * i), 0));
    EXPECT_EQ(tryAdd(10, 10, 9), hkpGskManifold::ADD_REFUSED);
    EXPECT_EQ(manifold.m_numContactPoints, 3);
    checkInvariants(manifold);
    manifold.cleanup(m_mgr, *m_owner.get());
    shape->removeReference();
}
