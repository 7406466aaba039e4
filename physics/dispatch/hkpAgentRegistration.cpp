/*
 * Registers the collision agents with a dispatcher in a fixed order, each behind its own
 * compile-time switch, and reports which of them are switched off. registerAllAgents sets up the
 * shape families first and then runs the groups, lifting the dispatcher's order check around those
 * that may write over filled cells. kRegistrations repeats the same sequence as data for the two
 * query functions, which need no dispatcher. A new agent therefore needs its include, its call and
 * its row, with call and row at the same place in the order.
 */
#include "physics/dispatch/hkpAgentRegistration.h"

#include "physics/collide/shape/hkpShapeType.h"
#include "physics/dispatch/hkpAgentRegistrationRows.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

#if HK_AGENT_REG_BV
#include "physics/dispatch/agents/hkpWrapperAgents.h"
#endif
#if HK_AGENT_REG_MULTI_SPHERE
#include "physics/dispatch/agents/hkpWrapperAgents.h"
#endif
#if HK_AGENT_REG_HEIGHT_FIELD
#include "physics/dispatch/agents/hkpHeightFieldAgent.h"
#endif
#if HK_AGENT_REG_TRANSFORM
#include "physics/dispatch/agents/hkpWrapperAgents.h"
#endif
#if HK_AGENT_REG_PHANTOM
#include "physics/dispatch/agents/hkpWrapperAgents.h"
#endif
#if HK_AGENT_REG_PRED_GSKF
#include "physics/dispatch/agents/hkpGskAgents.h"
#endif
#if HK_AGENT_REG_BOX_BOX
#include "physics/dispatch/agents/hkpBoxBoxAgent.h"
#endif
#if HK_AGENT_REG_SPHERE_SPHERE || HK_AGENT_REG_SPHERE_CAPSULE || HK_AGENT_REG_SPHERE_TRIANGLE ||             \
    HK_AGENT_REG_SPHERE_BOX
#include "physics/dispatch/agents/hkpSphereAgents.h"
#endif
#if HK_AGENT_REG_CAPSULE_CAPSULE || HK_AGENT_REG_CAPSULE_TRIANGLE
#include "physics/dispatch/agents/hkpCapsuleAgents.h"
#endif
#if HK_AGENT_REG_MULTI_SPHERE_TRIANGLE
#include "physics/dispatch/agents/hkpMultiSphereTriangleAgent.h"
#endif
#if HK_AGENT_REG_MULTI_RAY_CONVEX
#include "physics/dispatch/agents/hkpMultiRayConvexAgent.h"
#endif
#if HK_AGENT_REG_BV_TREE || HK_AGENT_REG_BV_TREE_STREAM || HK_AGENT_REG_BV_TREE_STREAM_MOPP ||                \
    HK_AGENT_REG_BV_TREE_STREAM_MULTI_RAY
#include "physics/dispatch/agents/hkpBvTreeAgent.h"
#endif
#if HK_AGENT_REG_MOPP
#include "physics/dispatch/agents/hkpMoppAgent.h"
#endif
#if HK_AGENT_REG_CONVEX_LIST
#include "physics/dispatch/agents/hkpConvexListAgent.h"
#endif
#if HK_AGENT_REG_SHAPE_COLLECTION || HK_AGENT_REG_LIST
#include "physics/dispatch/agents/hkpShapeCollectionAgent.h"
#endif
#if HK_AGENT_REG_BV_TREE_AGENT3 || HK_AGENT_REG_LIST_AGENT3
#include "physics/dispatch/agent3/hkpBvTreeAgent3.h"
#endif
#if HK_AGENT_REG_PRED_GSK_AGENT3 || HK_AGENT_REG_PRED_GSK_AGENT3_CYLINDER || HK_AGENT_REG_BOX_BOX_AGENT3 ||      \
    HK_AGENT_REG_CAPSULE_TRIANGLE_AGENT3
#include "physics/dispatch/agent3/hkpConvexAgent3.h"
#endif
#if HK_AGENT_REG_COLLECTION_COLLECTION_AGENT3
#include "physics/dispatch/agent3/hkpCollectionCollectionAgent3.h"
#endif
#if HK_AGENT_REG_CONVEX_LIST_AGENT3
#include "physics/dispatch/agent3/hkpConvexListAgent3.h"
#endif

namespace
{
// One row of the report. It only describes a registration; nothing is called through it, so the
// row and the guarded call must be kept in step by hand.
struct Registration
{
    // Any nonzero switch counts as present. An #if takes an undefined switch as 0, but a row using
    // it would not compile, so each switch needs a definition even when off.
    bool m_present;
    // A string literal, so the pointer getMissingRegistration returns stays valid for the whole
    // run.
    const char* m_name;
};

// The complete set in registration order, each with its switch.
const Registration kRegistrations[] = {
    {HK_AGENT_REG_BV != 0, "hkpBvAgent::registerAgent"},
    {HK_AGENT_REG_MULTI_SPHERE != 0, "hkpMultiSphereAgent::registerAgent"},
    {HK_AGENT_REG_BV_TREE != 0, "hkpBvTreeAgent::registerAgent"},
    {HK_AGENT_REG_MOPP != 0, "hkpMoppAgent::registerAgent"},
    {HK_AGENT_REG_BV_TREE_STREAM != 0, "hkpBvTreeStreamAgent::registerAgent"},
    {HK_AGENT_REG_BV_TREE_STREAM_MOPP != 0, "hkpBvTreeStreamAgent::registerMoppAgent"},
    {HK_AGENT_REG_BV_TREE_AGENT3 != 0, "hkBvTreeAgent3::registerAgent3"},
    {HK_AGENT_REG_SHAPE_COLLECTION != 0, "hkpShapeCollectionAgent::registerAgent"},
    {HK_AGENT_REG_LIST != 0, "hkpListAgent::registerAgent"},
    {HK_AGENT_REG_CONVEX_LIST != 0, "hkpConvexListAgent::registerAgent"},
    {HK_AGENT_REG_CONVEX_LIST_AGENT3 != 0, "hkConvexListAgent3::registerAgent3"},
    {HK_AGENT_REG_HEIGHT_FIELD != 0, "hkpHeightFieldAgent::registerAgent"},
    {HK_AGENT_REG_LIST_AGENT3 != 0, "hkListAgent3::registerAgent3"},
    {HK_AGENT_REG_COLLECTION_COLLECTION_AGENT3 != 0, "hkpCollectionCollectionAgent3::registerAgent3"},
    {HK_AGENT_REG_TRANSFORM != 0, "hkpTransformAgent::registerAgent"},
    {HK_AGENT_REG_PHANTOM != 0, "hkpPhantomAgent::registerAgent"},
    {HK_AGENT_REG_PRED_GSKF != 0, "hkpPredGskfAgent::registerAgent"},
    {HK_AGENT_REG_PRED_GSK_AGENT3 != 0, "hkpPredGskAgent3::registerAgent3"},
    {HK_AGENT_REG_PRED_GSK_AGENT3_CYLINDER != 0, "hkpPredGskAgent3::registerCylinderAgent3"},
    {HK_AGENT_REG_BOX_BOX != 0, "hkpBoxBoxAgent::registerAgent"},
    {HK_AGENT_REG_BOX_BOX_AGENT3 != 0, "hkpBoxBoxAgent3::registerAgent3"},
    {HK_AGENT_REG_SPHERE_SPHERE != 0, "hkpSphereSphereAgent::registerAgent"},
    {HK_AGENT_REG_SPHERE_CAPSULE != 0, "hkpSphereCapsuleAgent::registerAgent"},
    {HK_AGENT_REG_SPHERE_TRIANGLE != 0, "hkpSphereTriangleAgent::registerAgent"},
    {HK_AGENT_REG_SPHERE_BOX != 0, "hkpSphereBoxAgent::registerAgent"},
    {HK_AGENT_REG_CAPSULE_CAPSULE != 0, "hkpCapsuleCapsuleAgent::registerAgent"},
    {HK_AGENT_REG_CAPSULE_TRIANGLE != 0, "hkpCapsuleTriangleAgent::registerAgent"},
    {HK_AGENT_REG_CAPSULE_TRIANGLE_AGENT3 != 0, "hkpCapsuleTriangleAgent3::registerAgent3"},
    {HK_AGENT_REG_MULTI_SPHERE_TRIANGLE != 0, "hkpMultiSphereTriangleAgent::registerAgent"},
    {HK_AGENT_REG_MULTI_RAY_CONVEX != 0, "hkpMultiRayConvexAgent::registerAgent"},
    {HK_AGENT_REG_BV_TREE_STREAM_MULTI_RAY != 0, "hkpBvTreeStreamAgent::registerMultiRayAgent"},
};
} // namespace

// Tells the dispatcher which broader family each shape type also belongs to. Families can chain: a
// box is listed under HK_SHAPE_CONVEX, and a later row lists HK_SHAPE_CONVEX under
// HK_SHAPE_SPHERE_REP, so a box gets there in two steps.
void hkpAgentRegistration::registerShapeInheritance(hkpCollisionDispatcher* dispatcher)
{
    // Each row is {type, family}. Rows are sent in this order, so a new convex type belongs above
    // the HK_SHAPE_CONVEX row, next to the others.
    static const int kFamilies[][2] = {
        {HK_SHAPE_SPHERE, HK_SHAPE_CONVEX},
        {HK_SHAPE_TRIANGLE, HK_SHAPE_CONVEX},
        {HK_SHAPE_BOX, HK_SHAPE_CONVEX},
        {HK_SHAPE_CAPSULE, HK_SHAPE_CONVEX},
        {HK_SHAPE_CYLINDER, HK_SHAPE_CONVEX},
        {HK_SHAPE_CONVEX_VERTICES, HK_SHAPE_CONVEX},
        {HK_SHAPE_CONVEX_TRANSLATE, HK_SHAPE_CONVEX},
        {HK_SHAPE_CONVEX_TRANSFORM, HK_SHAPE_CONVEX},
        {HK_SHAPE_CONVEX_PIECE, HK_SHAPE_CONVEX},
        {HK_SHAPE_TRIANGLE_COLLECTION, HK_SHAPE_COLLECTION},
        {HK_SHAPE_LIST, HK_SHAPE_COLLECTION},
        {HK_SHAPE_EXTENDED_MESH, HK_SHAPE_COLLECTION},
        {HK_SHAPE_MOPP, HK_SHAPE_BV_TREE},
        // Every convex type above becomes a sphere-rep type: the height-field agent serves them all.
        {HK_SHAPE_CONVEX, HK_SHAPE_SPHERE_REP},
        {HK_SHAPE_PLANE, HK_SHAPE_HEIGHT_FIELD},
        {HK_SHAPE_SAMPLED_HEIGHT_FIELD, HK_SHAPE_HEIGHT_FIELD},
    };
    for (const auto& f : kFamilies) dispatcher->registerAlternateShapeType(f[0], f[1]);
}

// The order of calls matters here: with the check off, a later registration may replace a cell
// that an earlier one wrote. With all five switches off, the group only turns the check off and on
// again.
void hkpAgentRegistration::registerBvTreeAgents(hkpCollisionDispatcher* dispatcher)
{
    (void)dispatcher;
    // Tree agents override cells the general agents wrote.
    dispatcher->setCheckAgentOrder(false);
#if HK_AGENT_REG_BV_TREE
    hkpBvTreeAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_MOPP
    hkpMoppAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_BV_TREE_STREAM
    hkpBvTreeStreamAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_BV_TREE_STREAM_MOPP
    hkpBvTreeStreamAgent::registerMoppAgent(dispatcher);
#endif
#if HK_AGENT_REG_BV_TREE_AGENT3
    hkBvTreeAgent3::registerAgent3(dispatcher);
#endif
    // Sets the check on whatever its state was before the call, so a caller that wants it off must
    // turn it off again afterwards.
    dispatcher->setCheckAgentOrder(true);
}

// Leaves the order check alone and runs under the caller's setting, which registerAllAgents has
// just put back to on.
void hkpAgentRegistration::registerListAgents(hkpCollisionDispatcher* dispatcher)
{
    (void)dispatcher;
#if HK_AGENT_REG_LIST
    hkpListAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_CONVEX_LIST
    hkpConvexListAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_CONVEX_LIST_AGENT3
    hkConvexListAgent3::registerAgent3(dispatcher);
#endif
#if HK_AGENT_REG_HEIGHT_FIELD
    // Sits between the convex-list and list agent3 calls, as its row does in kRegistrations; move
    // both together.
    hkpHeightFieldAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_LIST_AGENT3
    // Shares a header with hkBvTreeAgent3, which is why that include is guarded by either of the
    // two switches.
    hkListAgent3::registerAgent3(dispatcher);
#endif
}

// The last group to run, with the order check on. It begins with the GSK agents and goes on to
// agents for particular pairs such as box with box.
void hkpAgentRegistration::registerConvexAgents(hkpCollisionDispatcher* dispatcher)
{
    (void)dispatcher;
#if HK_AGENT_REG_PRED_GSKF
    hkpPredGskfAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_PRED_GSK_AGENT3
    hkpPredGskAgent3::registerAgent3(dispatcher);
#endif
#if HK_AGENT_REG_PRED_GSK_AGENT3_CYLINDER
    // Has a switch of its own, so the cylinder registration can be built with or without the one
    // above.
    hkpPredGskAgent3::registerCylinderAgent3(dispatcher);
#endif
#if HK_AGENT_REG_BOX_BOX
    hkpBoxBoxAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_BOX_BOX_AGENT3
    hkpBoxBoxAgent3::registerAgent3(dispatcher);
#endif
#if HK_AGENT_REG_SPHERE_SPHERE
    hkpSphereSphereAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_SPHERE_CAPSULE
    hkpSphereCapsuleAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_SPHERE_TRIANGLE
    hkpSphereTriangleAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_SPHERE_BOX
    hkpSphereBoxAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_CAPSULE_CAPSULE
    hkpCapsuleCapsuleAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_CAPSULE_TRIANGLE
    hkpCapsuleTriangleAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_CAPSULE_TRIANGLE_AGENT3
    // As with box-box, the agent3 version follows the classic agent of the same pair, and either
    // can be switched off alone.
    hkpCapsuleTriangleAgent3::registerAgent3(dispatcher);
#endif
#if HK_AGENT_REG_MULTI_SPHERE_TRIANGLE
    hkpMultiSphereTriangleAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_MULTI_RAY_CONVEX
    hkpMultiRayConvexAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_BV_TREE_STREAM_MULTI_RAY
    // Belongs to the stream tree agent but is registered here, as the very last call, and not with
    // the tree group. Its row is last in kRegistrations too.
    hkpBvTreeStreamAgent::registerMultiRayAgent(dispatcher);
#endif
}

void hkpAgentRegistration::registerAllAgents(hkpCollisionDispatcher* dispatcher)
{
    // Comes before any agent, so the families are known by the time agents are registered for
    // them.
    registerShapeInheritance(dispatcher);

#if HK_AGENT_REG_BV
    hkpBvAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_MULTI_SPHERE
    hkpMultiSphereAgent::registerAgent(dispatcher);
#endif

    registerBvTreeAgents(dispatcher);

    // Lifted for this one registration, since the tree agents have already filled cells; it is on
    // again before the list agents.
    dispatcher->setCheckAgentOrder(false);
#if HK_AGENT_REG_SHAPE_COLLECTION
    hkpShapeCollectionAgent::registerAgent(dispatcher);
#endif
    dispatcher->setCheckAgentOrder(true);

    registerListAgents(dispatcher);

    // The same bracket around a single call, this time after the list agents have written their
    // cells.
    dispatcher->setCheckAgentOrder(false);
#if HK_AGENT_REG_COLLECTION_COLLECTION_AGENT3
    hkpCollectionCollectionAgent3::registerAgent3(dispatcher);
#endif
    dispatcher->setCheckAgentOrder(true);

#if HK_AGENT_REG_TRANSFORM
    hkpTransformAgent::registerAgent(dispatcher);
#endif
#if HK_AGENT_REG_PHANTOM
    hkpPhantomAgent::registerAgent(dispatcher);
#endif

    // Runs after the collection, transform and phantom agents; the order check is still on from
    // the call above.
    registerConvexAgents(dispatcher);
}

// Counts the rows whose switch is off. The result n is also the bound for getMissingRegistration,
// whose valid indices run from 0 to n - 1.
int hkpAgentRegistration::getNumMissingRegistrations()
{
    int n = 0;
    for (const Registration& r : kRegistrations) n += r.m_present ? 0 : 1;
    return n;
}

// Finds the index-th absent row, in registration order, by scanning the table from the start on
// each call.
const char* hkpAgentRegistration::getMissingRegistration(int index)
{
    for (const Registration& r : kRegistrations)
    {
        if (r.m_present) continue;
        // Only absent rows use up the index. If just the MOPP and LIST switches are off, index 1
        // drops to 0 at the MOPP row and matches at the LIST row, giving
        // "hkpListAgent::registerAgent".
        if (index-- == 0) return r.m_name;
    }
    // Reached when the index is at or past the number of absent rows, and for a negative one such
    // as -1, which only moves further from 0. A caller can thus loop until it gets null.
    return nullptr;
}
