// What one time-of-impact sub-solve may use: the resource record a manager fills per event (the group
// limits and the scratchpad), and the manager that decides whether an event is handled, is consulted when
// the limits are reached or contacts still approach, and takes the scratchpad back.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"

struct hkpToiEvent;
class hkpToiEventQueue;
class hkpConstraintInstance;
class hkContactPoint;
struct hkpContactPointProperties;

struct hkpToiResources
{
    // Constraints of lower priority and agent entries of lower quality index stay out of the group.
    hkInt32 m_minPriority = 2;
    hkInt32 m_maxNumEntities = 1000;       // group list + new + output entities
    hkInt32 m_maxNumActiveEntities = 1000; // activated + output entities
    hkInt32 m_maxNumConstraints = 1000;
    hkInt32 m_numExpansionSteps = 4;   // counted expansion passes of the sub-solve
    hkInt32 m_numSeparationPasses = 4; // extra solve passes while priority-4 contacts still approach
    char* m_scratchpad = nullptr;
    hkInt32 m_scratchpadCapacity = 0; // bytes
};

// One contact that still approaches after a sub-solve.
struct hkpToiResourceMgrViolatingContact
{
    hkpConstraintInstance* m_constraint;
    hkContactPoint* m_contactPoint;
    hkpContactPointProperties* m_properties;
};

class hkpToiResourceMgr : public hkReferencedObject
{
public:
    enum ToiResourceMgrResponse
    {
        TOI_RESOURCE_MGR_RESPONSE_DO_NOT_HANDLE = 1, // answered by beginToiAndSetupResources: skip the event
        TOI_RESOURCE_MGR_RESPONSE_BACKSTEP = 2,      // answered by the consultations: abort the sub-solve
        TOI_RESOURCE_MGR_RESPONSE_CONTINUE = 0
    };
    enum : int
    {
        MEMORY_CLASS = 21
    };

    // 0: handle the event with the filled resources; 1: skip it.
    virtual int beginToiAndSetupResources(const hkpToiEvent& event, const hkpToiEventQueue& otherEvents,
                                          hkpToiResources& resourcesOut) = 0;
    // The sub-solve leaves contacts approaching; 2 aborts it.
    virtual int reportViolatingContacts(const hkArray<hkpToiResourceMgrViolatingContact>& contacts) = 0;
    // The group reached a limit or the scratchpad is full; 2 aborts the sub-solve.
    virtual int resourcesDepleted() = 0;
    // Called once for every event that beginToiAndSetupResources accepted.
    virtual void endToiAndFreeResources(const hkpToiEvent& event, const hkpToiEventQueue& otherEvents,
                                        const hkpToiResources& resources) = 0;
};

// Handles every event with fixed limits and a scratchpad taken from the calling thread's stack area.
class hkpDefaultToiResourceMgr : public hkpToiResourceMgr
{
public:
    static constexpr hkUint32 DEFAULT_SCRATCHPAD_SIZE = 0x20000;

    hkpDefaultToiResourceMgr() = default;

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    int beginToiAndSetupResources(const hkpToiEvent& event, const hkpToiEventQueue& otherEvents,
                                  hkpToiResources& resourcesOut) override;
    int reportViolatingContacts(const hkArray<hkpToiResourceMgrViolatingContact>&) override
    {
        return TOI_RESOURCE_MGR_RESPONSE_CONTINUE;
    }
    int resourcesDepleted() override { return TOI_RESOURCE_MGR_RESPONSE_DO_NOT_HANDLE; }
    void endToiAndFreeResources(const hkpToiEvent& event, const hkpToiEventQueue& otherEvents,
                                const hkpToiResources& resources) override;

    // The per-event test; this manager handles every event.
    virtual bool shouldHandleGivenToi(const hkpToiEvent&) { return true; }

    hkUint32 m_scratchpadSize = DEFAULT_SCRATCHPAD_SIZE;
};
