/*
 * Lends each accepted event a fixed set of limits and one scratchpad, then takes the scratchpad
 * back when the event ends. Both ends choose the allocator by whether the calling thread has an
 * hkThreadMemory, so begin and end must run on the same thread with that state unchanged.
 */
#include "physics/dynamics/world/simulation/hkpToiResourceMgr.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"

void hkpDefaultToiResourceMgr::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("hkpDefaultToiResourceMgr", hkStatisticsCollector::TYPE_UNKNOWN, this);
    collector->endObject();
}

int hkpDefaultToiResourceMgr::beginToiAndSetupResources(const hkpToiEvent& event, const hkpToiEventQueue&,
                                                        hkpToiResources& resourcesOut)
{
    // A refused event leaves resourcesOut untouched and allocates nothing, so there is nothing to
    // hand back.
    if (!shouldHandleGivenToi(event)) return TOI_RESOURCE_MGR_RESPONSE_DO_NOT_HANDLE;
    resourcesOut.m_scratchpadCapacity = hkInt32(m_scratchpadSize);
    // The allocation uses the reservation size computed from m_scratchpadSize, while the capacity
    // told to the sub-solve stays at m_scratchpadSize itself.
    const int bytes = hkThreadMemory::getStackReservation(int(m_scratchpadSize));
    hkThreadMemory* threadMemory = hkThreadMemory::getInstancePtr();
    resourcesOut.m_scratchpad =
        static_cast<char*>(threadMemory ? threadMemory->allocateStack(bytes) : ::operator new(size_t(bytes)));
    resourcesOut.m_maxNumEntities = 1000;
    resourcesOut.m_maxNumActiveEntities = 1000;
    resourcesOut.m_maxNumConstraints = 1000;
    // Overrides the record's own default of 4.
    resourcesOut.m_numExpansionSteps = 3;
    resourcesOut.m_numSeparationPasses = 4;
    resourcesOut.m_minPriority = 2;
    return TOI_RESOURCE_MGR_RESPONSE_CONTINUE;
}

void hkpDefaultToiResourceMgr::endToiAndFreeResources(const hkpToiEvent&, const hkpToiEventQueue&,
                                                      const hkpToiResources& resources)
{
    if (!resources.m_scratchpad) return;
    if (hkThreadMemory* threadMemory = hkThreadMemory::getInstancePtr())
        threadMemory->deallocateStack(resources.m_scratchpad);
    else
        ::operator delete(resources.m_scratchpad);
}
