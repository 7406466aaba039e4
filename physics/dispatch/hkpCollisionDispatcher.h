// Which agent handles a pair of shape types: classic-agent and agent3 tables (discrete and predictive),
// the shape-type inheritance that lets one registration cover a family of types, the contact-manager
// factories by response type, and the collision-quality records agents read.
//
// Filled once before the simulation starts and read without locks afterwards.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/util/hkpCollideMemoryClasses.h"
#include "physics/dispatch/hkpAgent3.h"
#include "physics/dispatch/hkpCollisionAgent.h"

// The record a classic agent registers: its static entry points and two flags.
struct hkpCollisionAgentFuncs
{
    hkpCollisionAgentCreateFunc m_createFunc = nullptr;
    hkpGetPenetrationsFunc m_getPenetrationsFunc = nullptr;
    hkpGetClosestPointsFunc m_getClosestPointFunc = nullptr;
    hkpLinearCastFunc m_linearCastFunc = nullptr;
    hkUint8 m_isFlipped = 0;    // these functions expect the pair with the bodies exchanged
    hkUint8 m_isPredictive = 0; // fill the predictive tables too
};

class hkpCollisionDispatcher : public hkReferencedObject
{
public:
    static void* operator new(size_t nbytes) noexcept
    {
        return allocateCounted(nbytes, HK_MEMORY_CLASS_CDINFO);
    }
    static void operator delete(void* p, size_t nbytes)
    {
        deallocateCounted(p, nbytes, HK_MEMORY_CLASS_CDINFO);
    }

    enum
    {
        // Shape types 0 .. MAX_SHAPE_TYPE - 1 have table cells; a shape of a higher type (the last user
        // type) reads the cells of type 0, which no registration writes: it gets no agent.
        MAX_SHAPE_TYPE = 32,
        MAX_AGENTS = 64,
        MAX_AGENT3_TYPES = 16,
        MAX_RESPONSE_TYPES = 8,
        NUM_QUALITY_TYPES = 10,
        NUM_QUALITY_INFOS = 8,
        // The quality record of the collisions at a time of impact.
        IMPACT_QUALITY_INFO = 6,
        // The agent3 entries every dispatcher holds: no agent, and the classic-agent bridge.
        NULL_AGENT3 = 0,
        CLASSIC_AGENT_BRIDGE = 1,
        // Debug-table priority of a cell no registration wrote.
        UNREGISTERED_PRIORITY = 'd'
    };

    enum TableType
    {
        DISCRETE = 0,
        PREDICTIVE = 1
    };

    enum Symmetric : hkUint32
    {
        NOT_SYMMETRIC = 0,
        IS_SYMMETRIC = 1,            // this entry has a mirrored twin
        IS_SYMMETRIC_AND_FLIPPED = 2 // the mirrored twin: run it with the bodies exchanged
    };

    struct Agent3Entry
    {
        hkpAgent3Funcs m_funcs;
        hkUint32 m_symmetric; // a Symmetric value
    };

    struct ShapeInheritance
    {
        hkInt32 m_alternateType;
        hkInt32 m_baseType;
    };

    // Who wrote a cell and how specific the registration was (0 exact, 1 and 2 through 'all').
    struct DebugEntry
    {
        hkUint8 m_typeA;
        hkUint8 m_typeB;
        hkUint8 m_priority;
    };
    typedef DebugEntry DebugTable[MAX_SHAPE_TYPE][MAX_SHAPE_TYPE];

    // The values the world hands to initCollisionQualityInfo.
    struct InitCollisionQualityInfo
    {
        hkReal m_gravityLength;
        hkReal m_collisionTolerance;
        hkReal m_minDeltaTime;
        hkReal m_maxLinearVelocity;
        hkUint16 m_collisionQualityPriorities[4];
        hkUint8 m_enableContinuous;
        hkUint8 m_useNegativeManifoldTim;
        hkUint8 m_useNegativeCreateDistance;
        hkUint8 m_enableToiWeldRejection;
    };

    // Error ids of the dispatcher's reports.
    enum : hkUint32
    {
        AGENT_ORDER_WARNING_ID = 0x6b7f3a10u,
        CAPACITY_ERROR_ID = 0x6b7f3a11u,          // every classic agent record in use
        BAD_SHAPE_TYPE_ERROR_ID = 0x6b7f3a12u,    // an agent registered for shape types out of range
        AGENT3_CAPACITY_ERROR_ID = 0x6b7f3a13u,   // every agent3 entry in use
        BAD_RESPONSE_TYPE_ERROR_ID = 0x6b7f3a14u, // a contact-manager factory for response types out of range
        BAD_ALTERNATE_TYPE_ERROR_ID = 0x6b7f3a15u // an alternate shape type out of range or closing a cycle
    };

    hkpCollisionDispatcher(hkpCollisionAgentCreateFunc nullAgentCreateFunc,
                           hkpContactMgrFactory* defaultFactory);
    ~hkpCollisionDispatcher() override;
    hkpCollisionDispatcher(const hkpCollisionDispatcher&) = delete;
    hkpCollisionDispatcher& operator=(const hkpCollisionDispatcher&) = delete;

    // The agent tables back to the constructed state (null agent and bridge only); inheritance and
    // masks stay.
    void reset();
    void setCheckAgentOrder(bool check) { m_checkAgentOrder = check ? 1 : 0; }

    void registerContactMgrFactory(hkpContactMgrFactory* factory, int responseA, int responseB);
    void registerContactMgrFactoryWithAll(hkpContactMgrFactory* factory, int responseA);
    HK_FORCE_INLINE hkpContactMgrFactory* getContactMgrFactory(int responseA, int responseB) const
    {
        return m_contactMgrFactory[responseA][responseB];
    }

    // Declares alternateType a member of baseType's family: what is registered for baseType covers it.
    void registerAlternateShapeType(int alternateType, int baseType);

    // Each answers false (tables unchanged, an error reported) when the record tables are full or a type
    // lies outside -1 .. MAX_SHAPE_TYPE - 1. -1 stands for every type 1 .. MAX_SHAPE_TYPE - 1.
    bool registerCollisionAgent(const hkpCollisionAgentFuncs& funcs, int typeA, int typeB);
    // The same without the agent3 tables (where an agent3 family already owns the pair).
    bool registerCollisionAgent2(const hkpCollisionAgentFuncs& funcs, int typeA, int typeB);
    // The agent3 index of the registration, -1 when refused.
    int registerAgent3(const hkpAgent3Funcs& funcs, int typeA, int typeB);

    void initCollisionQualityInfo(const InitCollisionQualityInfo& input);

    // Lookups. Types of shapes, clamped to the tables (see MAX_SHAPE_TYPE).
    static HK_FORCE_INLINE int clampType(int type)
    {
        return hkUint32(type) < hkUint32(MAX_SHAPE_TYPE) ? type : 0;
    }
    HK_FORCE_INLINE int getAgent3Type(int typeA, int typeB, bool predictive) const
    {
        return m_agent3Types[predictive ? 1 : 0][clampType(typeA)][clampType(typeB)];
    }
    HK_FORCE_INLINE const hkpCollisionAgentFuncs& getCollisionAgentFuncs(int typeA, int typeB,
                                                                         bool predictive) const
    {
        return m_agents[m_agentTypes[predictive ? 1 : 0][clampType(typeA)][clampType(typeB)]];
    }
    HK_FORCE_INLINE const hkpAgent3Funcs& getAgent3Funcs(int agent3Type) const
    {
        return m_agent3[agent3Type].m_funcs;
    }
    HK_FORCE_INLINE hkUint32 getAgent3Symmetric(int agent3Type) const
    {
        return m_agent3[agent3Type].m_symmetric;
    }
    // A new classic agent for the pair, from the table the input selects; never null (the null agent when
    // the record makes none).
    hkpCollisionAgent* getNewCollisionAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                            const hkpCollisionInput& input, hkpContactMgr* mgr) const;
    // The shape-type family mask: bit t set when type counts as type t.
    HK_FORCE_INLINE hkUint32 getTypeMask(int type) const { return m_typeMasks[clampType(type)]; }
    HK_FORCE_INLINE bool hasAlternateType(int type, int alternate) const
    {
        return (getTypeMask(type) & (1u << alternate)) != 0;
    }
    // The masks of the dispatcher of an input (the default convex-list filter's family lookup).
    static hkUint32 getTypeMaskOfInput(const hkpCollisionInput& input, int shapeType);

    HK_FORCE_INLINE int getCollisionQualityIndex(int qualityA, int qualityB) const
    {
        return m_collisionQualityTable[qualityA][qualityB];
    }
    HK_FORCE_INLINE const hkpCollisionQualityInfo* getCollisionQualityInfo(int index) const
    {
        return &m_collisionQualityInfo[index];
    }

    // The four optional tables that record who wrote each cell, for the agent-order warning and
    // debugPrintTable. Nothing creates them unless asked.
    void enableDebugTables();
    void debugPrintTable();
    void calcContentStatistics(hkStatisticsCollector* collector) override;

    hkpCollisionAgentCreateFunc m_nullAgentCreateFunc;
    hkpContactMgrFactory* m_contactMgrFactory[MAX_RESPONSE_TYPES][MAX_RESPONSE_TYPES];
    hkUint32 m_typeMasks[MAX_SHAPE_TYPE];
    hkUint32 m_numAgents;
    hkUint8 m_agentTypes[2][MAX_SHAPE_TYPE][MAX_SHAPE_TYPE];
    hkpCollisionAgentFuncs m_agents[MAX_AGENTS];
    hkUint32 m_numAgent3;
    hkUint8 m_agent3Types[2][MAX_SHAPE_TYPE][MAX_SHAPE_TYPE];
    Agent3Entry m_agent3[MAX_AGENT3_TYPES];
    hkInt8 m_collisionQualityTable[NUM_QUALITY_TYPES][NUM_QUALITY_TYPES];
    hkpCollisionQualityInfo m_collisionQualityInfo[NUM_QUALITY_INFOS];
    hkUint8 m_checkAgentOrder;
    hkArray<ShapeInheritance> m_shapeInheritance;
    // Discrete classic, predictive classic, discrete agent3, predictive agent3.
    DebugTable* m_debugTable[4];
    hkReal m_maxLinearVelocity;
    hkReal m_minStepTime;

private:
    void storeFactory(hkpContactMgrFactory*& cell, hkpContactMgrFactory* factory);
    void fillAgentTable(hkUint8 (&table)[MAX_SHAPE_TYPE][MAX_SHAPE_TYPE], int value, int typeA, int typeB,
                        int registeredA, int registeredB, DebugTable* debugTable, int depth);
    void propagateInheritanceMask(int alternateType, int baseType, int depth);
    bool checkTypes(int typeA, int typeB, const char* what);
    void fillClassic(int index, const hkpCollisionAgentFuncs& funcs, int typeA, int typeB);
};
