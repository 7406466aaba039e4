/*
 * Resolves a time-of-impact event with a single response between its two bodies, then carries the
 * movable ones through the rest of the interval. The contact data is unpacked from the event, the
 * response changes the velocities, and the bodies are set back to the impact time before being
 * integrated forward again. The result is 0 when bodies were moved and listed in solvedOut, and 1
 * when none were.
 */
#include "physics/dynamics/simulation/continuous/hkpToiSimpleResponse.h"

#include "physics/base/math/hkUFloat8.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"
#include "physics/dynamics/solver/hkpContactImpulseUtil.h"
#include "physics/dynamics/world/hkpWorld.h"

#include <cstring>

int hkpToiSimpleResponse::solve(hkpWorld* world, hkpToiEvent& event, const hkpStepInfo& interval,
                                hkArray<hkpEntity*>& solvedOut, hkUint8* entityStates,
                                hkUint32* numVelocityResets)
{
    hkpEntity* a = event.m_entities[0];
    hkpEntity* b = event.m_entities[1];
    hkpDynamicsContactMgr* mgr = dynamic_cast<hkpDynamicsContactMgr*>(event.m_contactMgr);
    hkArray<hkpEntity*> activated;
    if (mgr) mgr->confirmToi(event, world->m_toiCollisionResponseRotateNormal, activated);

    hkpContactPointProperties properties;
    static_assert(sizeof(properties) <= sizeof(event.m_properties), "the event carries the properties");
    // The event holds the properties in a field of another type, so the bytes are copied out; the
    // assertion above keeps the copy within that field.
    std::memcpy(&properties, &event.m_properties, sizeof(properties));
    hkpSimpleContactInput input;
    input.m_friction = hkUFloat8::decode(properties.m_friction);
    input.m_restitution = properties.getRestitution();
    // A stored 0 means no limit, expressed as nearly the largest float.
    input.m_maxImpulse = properties.m_maxImpulse ? hkUFloat8::decode(properties.m_maxImpulse) : 3.40282e38f;
    input.m_approachVelocity = event.m_separatingVelocity;
    const hkpSimpleConstraintContactMgr* simple = dynamic_cast<const hkpSimpleConstraintContactMgr*>(mgr);
    hkpContactImpulseUtil::ToiResponse response;
    hkpContactImpulseUtil::toiCollisionResponse(event.m_contactPoint, event.m_time, input, *a->getMotion(),
                                                *b->getMotion(), simple ? simple->m_contactData : nullptr,
                                                response);
    // Leaves before any body is listed, marked or stepped back.
    if (input.m_impulseCapped) return 1;

    const hkpEntity* first = a->isFixed() ? b : a;
    for (hkpEntity* e : event.m_entities)
    {
        if (e->isFixedOrKeyframed()) continue;
        solvedOut.pushBack(e);
        // The state bytes are indexed by storage index within the island of the first non-fixed
        // body, the one simulateToi sizes them for. A body of another island would write to a
        // wrong slot, so it is listed but not marked.
        if (e->getSimulationIsland() == first->getSimulationIsland()) entityStates[e->m_storageIndex] = 16;
        // The interval begins at the event time, so the motion has to start from there; otherwise
        // the part before the impact would be covered twice.
        e->getMotion()->getMotionState()->backStepToTime(event.m_time);
    }
    if (solvedOut.isEmpty()) return 1;
    hkpMotionIntegrateUtil::integrateMotionsFromVelocities(interval, solvedOut.begin(), solvedOut.getSize(),
                                                           hkpMotionIntegrateUtil::getEntityMotionOffset(),
                                                           numVelocityResets);
    hkpMotionIntegrateUtil::recomputeAabbs(solvedOut.begin(), solvedOut.getSize());
    return 0;
}
