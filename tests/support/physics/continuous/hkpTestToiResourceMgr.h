// A resource manager for tests: the default manager that records every event it is offered (its
// entities' uids and time), can skip events, shrink the scratchpad or run the memory out once, and checks
// that everything the event handling took from the stack area was given back by its end.
#pragma once

#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"

#include <vector>

class hkpTestToiResourceMgr : public hkpDefaultToiResourceMgr
{
public:
    struct Offered
    {
        hkReal m_time;
        hkUint32 m_uidA;
        hkUint32 m_uidB;
        const hkpEntity* m_entityA;
        const hkpEntity* m_entityB;
    };

    // Installs a new manager in the world's continuous simulation (which keeps it).
    static hkpTestToiResourceMgr* install(hkpWorld* world)
    {
        hkpTestToiResourceMgr* manager = new hkpTestToiResourceMgr();
        static_cast<hkpContinuousSimulation*>(world->getSimulation())->setToiResourceMgr(manager);
        manager->removeReference();
        return manager;
    }

    int beginToiAndSetupResources(const hkpToiEvent& event, const hkpToiEventQueue& queue,
                                  hkpToiResources& resources) override
    {
        m_offered.push_back(Offered{event.m_time, event.m_entities[0]->getUid(),
                                    event.m_entities[1]->getUid(), event.m_entities[0], event.m_entities[1]});
        if (m_skipAll) return TOI_RESOURCE_MGR_RESPONSE_DO_NOT_HANDLE;
        m_stackAtBegin = stackCurrent();
        if (m_runOutOfMemoryOnce)
        {
            m_runOutOfMemoryOnce = false;
            hkMemory::getInstance().m_memoryState = hkMemory::MEMORY_STATE_OUT_OF_MEMORY;
        }
        return hkpDefaultToiResourceMgr::beginToiAndSetupResources(event, queue, resources);
    }
    void endToiAndFreeResources(const hkpToiEvent& event, const hkpToiEventQueue& queue,
                                const hkpToiResources& resources) override
    {
        hkpDefaultToiResourceMgr::endToiAndFreeResources(event, queue, resources);
        ++m_ended;
        if (stackCurrent() != m_stackAtBegin) ++m_unbalancedStacks;
    }

    static const char* stackCurrent()
    {
        hkThreadMemory* threadMemory = hkThreadMemory::getInstancePtr();
        return threadMemory ? threadMemory->getStackCurrent() : nullptr;
    }

    std::vector<Offered> m_offered;
    bool m_skipAll = false;
    bool m_runOutOfMemoryOnce = false;
    int m_ended = 0;
    int m_unbalancedStacks = 0;

private:
    const char* m_stackAtBegin = nullptr;
};
