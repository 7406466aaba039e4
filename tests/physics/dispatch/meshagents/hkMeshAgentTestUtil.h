// Shared by the mesh agent tests: a grid mesh under a stand-in tree as body B, a convex body A, and a
// dispatcher with the tree, convex and box-box agent3 families registered, driven one step at a time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/hkpMoppShapeMediator.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/dispatch/agent3/hkpBvTreeAgent3.h"
#include "physics/dispatch/agent3/hkpConvexAgent3.h"
#include "physics/dispatch/agent3/hkpShapeCollectionFilterAccess.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpTestBody.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"
#include "tests/support/physics/mesh/hkTestBvTrees.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

inline hkTransform hkTestTranslation(float x, float y, float z)
{
    hkTransform t = hkTransform::getIdentity();
    t.getTranslation().set(x, y, z);
    return t;
}

// The keys of every child whose box (tolerance 0) overlaps aabb, ascending.
inline std::vector<hkpShapeKey> hkTestBruteForceKeys(const hkpShapeCollection& mesh, const hkAabb& aabb)
{
    std::vector<hkpShapeKey> out;
    // Keys need not be consecutive, so the walk goes through getNextKey until the invalid key.
    for (hkpShapeKey key = mesh.getFirstKey(); key != HK_INVALID_SHAPE_KEY; key = mesh.getNextKey(key))
    {
        // The child may live inside buffer, so it is used only within this pass.
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpShape* child = mesh.getChildShape(key, buffer);
        hkAabb box;
        child->getAabb(hkTransform::getIdentity(), 0.0f, box);
        // Bounds are inclusive, so boxes that just touch count as overlapping.
        bool overlaps = true;
        for (int i = 0; i < 3; ++i)
            overlaps = overlaps && box.m_min(i) <= aabb.m_max(i) && aabb.m_min(i) <= box.m_max(i);
        if (overlaps) out.push_back(key);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A MOPP shape over the collection with compiled, unchunked code, as the engine builds its meshes; null
// when the code cannot be built.
inline hkpMoppBvTreeShape* hkTestBuildMopp(const hkpShapeCollection* collection)
{
    hkpMoppCompilerSettings settings;
    settings.enableChunks = 0;
    settings.useCachedMediator = 0;
    hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(collection, settings);
    if (!code) return nullptr;
    hkpMoppBvTreeShape* mopp = new hkpMoppBvTreeShape(collection, code);
    // Drops the reference held from building; the shape keeps its own. The returned shape carries
    // one reference that the caller must release, as releaseMesh does.
    code->removeReference();
    return mopp;
}

// Closest point of a triangle to p (by region: vertices, edges, face).
inline hkVector4 closestPointOnTriangle(const hkVector4& p, const hkVector4& a, const hkVector4& b,
                                        const hkVector4& c)
{
    // Each dot product says where p lies along ab or ac, seen from one corner: d1 and d2 from a,
    // d3 and d4 from b, d5 and d6 from c. The vertex and edge tests return early, so the last
    // lines are reached only when p projects inside the triangle.
    hkVector4 ab, ac, ap;
    ab.setSub4(b, a);
    ac.setSub4(c, a);
    ap.setSub4(p, a);
    const float d1 = ab.dot3(ap), d2 = ac.dot3(ap);
    if (d1 <= 0 && d2 <= 0) return a;
    hkVector4 bp;
    bp.setSub4(p, b);
    const float d3 = ab.dot3(bp), d4 = ac.dot3(bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    hkVector4 out;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
    {
        // d1 - d3 is the squared length of ab, so the quotient is the fraction along the edge.
        // With a = (0, 0, 0), b = (2, 0, 0), c = (0, 2, 0) and p = (0.5, -1, 0), d1 = 1, d3 = -3
        // and vc = -8, which gives a quarter of the way, the point (0.5, 0, 0).
        out.setAddMul4(a, ab, d1 / (d1 - d3));
        return out;
    }
    hkVector4 cp;
    cp.setSub4(p, c);
    const float d5 = ab.dot3(cp), d6 = ac.dot3(cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
    {
        out.setAddMul4(a, ac, d2 / (d2 - d6));
        return out;
    }
    const float va = d3 * d6 - d5 * d4;
    // d4 - d3 and d5 - d6 are the projections of p on the edge, measured from b and from c, and
    // they add up to the squared length of bc.
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    {
        hkVector4 bc;
        bc.setSub4(c, b);
        out.setAddMul4(b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
        return out;
    }
    // va, vb and vc are the unscaled weights of a, b and c; dividing by their sum makes them add
    // up to 1. The weight of a needs no term of its own because the result is built starting from
    // a.
    const float denom = 1.0f / (va + vb + vc);
    out.setAddMul4(a, ab, vb * denom);
    out.addMul4(vc * denom, ac);
    return out;
}

// Also remembers, for each accepted point, what the bodies it was reported with were (child bodies exist
// only during the call that reports the point).
class hkTestKeyRecordingContactMgr : public hkpRecordingContactMgr
{
public:
    // The pointers are kept without a reference. A child's shape may be gone after the call, so
    // they are for comparing, not for following.
    struct BodyRecord
    {
        hkpShapeKey m_key;
        const hkpShape* m_shape;
        const hkpCdBody* m_parent;
    };
    hkpContactPointId addContactPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpProcessCollisionInput& input,
                                      hkpProcessCollisionOutput& output, const hkpGskCache* gskCache,
                                      hkContactPoint& contactPoint) override
    {
        const hkpContactPointId id =
            hkpRecordingContactMgr::addContactPoint(bodyA, bodyB, input, output, gskCache, contactPoint);
        // Rejected points have no id to store under, so the records describe accepted points only.
        // A later point with the same id overwrites the key.
        if (id != HK_INVALID_CONTACT_POINT)
        {
            m_keyB[id] = bodyB.getShapeKey();
            m_lastA = {bodyA.getShapeKey(), bodyA.getShape(), bodyA.getParent()};
            m_lastB = {bodyB.getShapeKey(), bodyB.getShape(), bodyB.getParent()};
        }
        return id;
    }
    hkResult addToi(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                    hkpProcessCollisionOutput& output, hkReal toi, hkContactPoint& contactPoint,
                    hkReal separatingVelocity, const hkpGskCache* gskCache,
                    hkpToiProperties& propertiesOut) override
    {
        const hkResult result = hkpRecordingContactMgr::addToi(bodyA, bodyB, input, output, toi, contactPoint,
                                                               separatingVelocity, gskCache, propertiesOut);
        if (result == HK_SUCCESS) m_toiKeyB.push_back(bodyB.getShapeKey());
        return result;
    }
    std::map<hkpContactPointId, hkpShapeKey> m_keyB;
    std::vector<hkpShapeKey> m_toiKeyB;    // of each accepted time of impact
    BodyRecord m_lastA = {}, m_lastB = {}; // of the last accepted point
};

// Drives one agent for one pair of bodies. makeMesh and setBodyA come first, in that order, then
// step as often as wanted, with moveBodyA in between. The first step creates the agent in m_entry
// and later ones reuse it; childKeys and m_mgr show the outcome.
struct MeshAgentTest : ::testing::Test
{
    // Declared first so that the thread memory is set up before the members below are created and
    // is torn down after them.
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    hkpCollisionDispatcher* m_dispatcher = hkpCreateTestDispatcher(true);
    std::unique_ptr<hkTestGridMesh> m_grid;
    hkpExtendedMeshShape* m_mesh = nullptr;
    std::unique_ptr<hkTestAabbTree> m_tree;
    hkpMoppBvTreeShape* m_mopp = nullptr; // instead of m_tree when the mesh is made with compiled code
    std::unique_ptr<hkpTestBody> m_bodyA;
    std::unique_ptr<hkpTestBody> m_bodyB;
    hkTestKeyRecordingContactMgr m_mgr;
    hkpProcessCollisionInput m_input;
    hkpAgent3Input m_parent;
    hkpProcessCollisionOutput m_output{&hkpTestConstraintOwner()};
    // Raw storage for the agent: the header at the front and the agent's own data behind it, at
    // the offset data() uses.
    alignas(16) hkUint8 m_entry[hkpAgentEntry::ENTRY_SIZE] = {};
    int m_agentType = -1;
    bool m_created = false;

    MeshAgentTest()
    {
        const int convexTypes[] = {HK_SHAPE_SPHERE, HK_SHAPE_BOX, HK_SHAPE_TRIANGLE, HK_SHAPE_CAPSULE,
                                   HK_SHAPE_CYLINDER};
        for (int type : convexTypes) m_dispatcher->registerAlternateShapeType(type, HK_SHAPE_CONVEX);
        // Compiled meshes are looked up as trees, so the same tree agent serves both kinds of body
        // B.
        m_dispatcher->registerAlternateShapeType(HK_SHAPE_MOPP, HK_SHAPE_BV_TREE);
        hkBvTreeAgent3::registerAgent3(*m_dispatcher);
        hkpPredGskAgent3::registerAgent3(*m_dispatcher);
        hkpBoxBoxAgent3::registerAgent3(*m_dispatcher);
        hkpCylinderAgent3::registerAgent3(*m_dispatcher);
        hkpCapsuleTriangleAgent3::registerAgent3(*m_dispatcher);
        m_input.m_dispatcher = m_dispatcher;
        m_input.m_tolerance = 0.1f;
        m_input.m_stepInfo = hkpStepInfo(0.0f, 1.0f / 60.0f);
        m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(1); // discrete
    }
    ~MeshAgentTest() override
    {
        // The agent goes first, because its destroy function is still handed the dispatcher and
        // the contact manager. The dispatcher goes last.
        destroyAgent();
        releaseMesh();
        m_dispatcher->removeReference();
    }

    // The grid as body B, under the stand-in box tree or (compiledMopp) under compiled, unchunked MOPP
    // code as the engine builds its meshes.
    void makeMesh(int nx, int ny, bool welding = false, float cell = 1.0f, bool compiledMopp = false)
    {
        releaseMesh();
        hkTestGridMesh::Options o;
        o.nx = nx;
        o.ny = ny;
        o.cell = cell;
        m_grid.reset(new hkTestGridMesh(o));
        m_mesh = new hkpExtendedMeshShape(0.05f, 12);
        // A failed ASSERT returns from makeMesh only; the calling test goes on with m_bodyB not
        // rebuilt.
        ASSERT_EQ(HK_SUCCESS, m_mesh->addTrianglesSubpart(m_grid->makeSubpart()));
        if (compiledMopp)
        {
            m_mopp = hkTestBuildMopp(m_mesh);
            ASSERT_NE(nullptr, m_mopp);
        }
        else
        {
            m_tree.reset(new hkTestAabbTree(m_mesh));
        }
        // Welding info is computed through the tree, so this can only follow once the tree exists.
        if (welding) m_mesh->computeWeldingInfo(tree(), hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE);
        m_bodyB.reset(new hkpTestBody(tree()));
    }
    void releaseMesh()
    {
        // The tree goes before the mesh it was built over. The pointers are cleared so that a
        // second call, from makeMesh or the destructor, finds nothing to release.
        if (m_mopp) m_mopp->removeReference();
        m_mopp = nullptr;
        m_tree.reset();
        if (m_mesh) m_mesh->removeReference();
        m_mesh = nullptr;
    }
    const hkpBvTreeShape* tree() const
    {
        return m_mopp ? static_cast<const hkpBvTreeShape*>(m_mopp) : m_tree.get();
    }
    // What the tree itself answers for the box, ascending.
    std::vector<hkpShapeKey> treeKeys(const hkAabb& box) const
    {
        hkArray<hkpShapeKey> hits;
        tree()->queryAabb(box, hits);
        std::vector<hkpShapeKey> keys(hits.begin(), hits.end());
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    void setBodyA(const hkpShape* shape, const hkTransform& pose)
    {
        m_bodyA.reset(new hkpTestBody(shape, pose));
        m_bodyA->m_collidable.m_allowedPenetrationDepth = 0.05f;
        // B gets the same allowance only if it already exists, so makeMesh has to come first; a
        // later makeMesh builds a new B without it.
        if (m_bodyB) m_bodyB->m_collidable.m_allowedPenetrationDepth = 0.05f;
    }
    // A's new pose; the bodies' collidables stay the same.
    void moveBodyA(const hkTransform& pose) { m_bodyA->setPose(pose); }

    hkpAgent3Header* header() { return reinterpret_cast<hkpAgent3Header*>(m_entry); }
    void* data() { return m_entry + hkpAgentEntry::HEADER_SIZE_WITH_PLANE; }
    hkpAgent3Stream& stream() { return *static_cast<hkpAgent3Stream*>(data()); }

    void initParent()
    {
        // Rebuilt for each step so that it reflects A's current pose. The motion bound is written
        // into m_parent after initInput has filled it.
        hkpAgent3Util::initInput(m_parent, m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, &m_mgr);
        hkpAgent3Util::calcMotionBound(m_bodyA->m_collidable, m_bodyB->m_collidable,
                                       m_input.m_stepInfo.m_deltaTime, m_parent.m_motionBound);
    }
    // One step of A against the tree through the dispatcher's agent3 for the pair.
    void step()
    {
        initParent();
        const hkpAgent3Funcs* funcs = nullptr;
        if (!m_created)
        {
            m_agentType = m_dispatcher->getAgent3Type(m_bodyA->m_collidable.getShape()->getType(),
                                                      m_bodyB->m_collidable.getShape()->getType(), true);
            funcs = &m_dispatcher->getAgent3Funcs(m_agentType);
            // Makes sure the pair was mapped to the tree agent before its storage is created,
            // since childKeys reads that storage as a stream. On failure step returns with
            // m_created still false.
            ASSERT_EQ(funcs->m_processFunc, &hkBvTreeAgent3::process);
            funcs->m_createFunc(m_parent, header(), data());
            m_created = true;
        }
        funcs = &m_dispatcher->getAgent3Funcs(m_agentType);
        m_output.reset();
        funcs->m_processFunc(m_parent, header(), data(), nullptr, m_output);
    }
    void destroyAgent()
    {
        // Without an agent this does nothing, so a test may destroy the agent early and the
        // destructor can still call it again.
        if (!m_created) return;
        m_dispatcher->getAgent3Funcs(m_agentType)
            .m_destroyFunc(header(), data(), &m_mgr, hkpTestConstraintOwner(), m_dispatcher);
        m_created = false;
    }
    // Keys of the children the stream holds, in stream order.
    std::vector<hkpShapeKey> childKeys()
    {
        // Needs a created agent, since the stream is read straight out of m_entry.
        std::vector<hkpShapeKey> keys;
        hkpAgent3Stream& s = stream();
        for (int i = 0; i < s.m_sectors.getSize(); ++i)
        {
            hkpAgent3Stream::Sector* sector = s.m_sectors[i];
            // Entries differ in size, so the walk steps on by m_entrySize bytes, not by whole
            // elements.
            for (hkpAgent3StreamEntry* e = sector->getBegin(); e < sector->getEnd();
                 e = reinterpret_cast<hkpAgent3StreamEntry*>(reinterpret_cast<char*>(e) + e->m_entrySize))
            {
                // A size of zero would keep e in place and loop forever.
                if (e->m_entrySize == 0) return keys;
                // End markers are entries too but stand for no child.
                if (e->m_command != hkpAgent3StreamEntry::COMMAND_END) keys.push_back(e->m_keyB);
            }
        }
        return keys;
    }
};
