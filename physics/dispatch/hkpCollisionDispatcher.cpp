/*
 * Decides at registration time which agent serves a pair of shape types, so that a lookup only
 * reads an index from a byte table and then the record it names. A registration stores a record,
 * and fillAgentTable spreads its index over the pair, over wildcard ranges and over the alternate
 * types declared so far. Later registrations overwrite earlier ones, so alternate types must be
 * declared before the agents, and broad registrations must come before specialized ones. The
 * optional debug tables remember who wrote a cell and drive the order warning. Contact-manager
 * factories and collision-quality records are kept beside the agent tables and filled separately.
 */
#include "physics/dispatch/hkpCollisionDispatcher.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpShape.h"

#include <cstdio>
#include <cstring>

// The default convex-list filter of the collide library asks this dispatcher for shape-type families.
#if __has_include("physics/collide/filter/hkpDefaultConvexListFilter.h")
#include "physics/collide/filter/hkpDefaultConvexListFilter.h"
#define HK_DISPATCH_BIND_CONVEX_LIST_FILTER 1
#endif

namespace
{
const char* const kSourceFile = "Dispatch\\hkpCollisionDispatcher";
// Inheritance chains and the recursion over them stop here: deeper means a cycle of declarations.
const int kMaxInheritanceDepth = 2 * hkpCollisionDispatcher::MAX_SHAPE_TYPE;

const char* typeName(int type)
{
    // Debug entries keep types in a byte, where the wildcard -1 becomes 255, so it is turned back
    // before the name is looked up.
    const char* name = hkGetShapeTypeName(type == 255 ? -1 : type);
    return name ? name : "?";
}
} // namespace

hkpCollisionDispatcher::hkpCollisionDispatcher(hkpCollisionAgentCreateFunc nullAgentCreateFunc,
                                               hkpContactMgrFactory* defaultFactory)
    : m_nullAgentCreateFunc(nullAgentCreateFunc), m_numAgents(0), m_numAgent3(0), m_checkAgentOrder(1),
      m_maxLinearVelocity(0.0f), m_minStepTime(0.0f)
{
    for (int i = 0; i < MAX_AGENTS; ++i) m_agents[i] = hkpCollisionAgentFuncs();
    for (int i = 0; i < MAX_AGENT3_TYPES; ++i) m_agent3[i] = Agent3Entry{hkpAgent3Funcs(), NOT_SYMMETRIC};
    for (int i = 0; i < 4; ++i) m_debugTable[i] = nullptr;
    for (int a = 0; a < MAX_RESPONSE_TYPES; ++a)
        for (int b = 0; b < MAX_RESPONSE_TYPES; ++b)
        {
            // storeFactory releases whatever the cell held, so the cell must be null before its
            // first use. Each of the 64 cells then owns its own reference to the default factory.
            m_contactMgrFactory[a][b] = nullptr;
            storeFactory(m_contactMgrFactory[a][b], defaultFactory);
        }
    // A type starts as the only member of its own family: type 3 gets the mask 8. The 32 types
    // exactly fill the 32 bits.
    for (int s = 0; s < MAX_SHAPE_TYPE; ++s) m_typeMasks[s] = 1u << s;
    std::memset(m_collisionQualityTable, 0, sizeof(m_collisionQualityTable));
    std::memset(static_cast<void*>(m_collisionQualityInfo), 0, sizeof(m_collisionQualityInfo));
    // Runs after the debug pointers are nulled, because reset writes through each one that is set.
    reset();
#ifdef HK_DISPATCH_BIND_CONVEX_LIST_FILTER
    // The lookup is a static function that finds the dispatcher through the input, so a second
    // dispatcher installs the same pointer and destroying one leaves nothing dangling.
    hkpDefaultConvexListFilter::setTypeFamilyLookup(&getTypeMaskOfInput);
#endif
}

hkpCollisionDispatcher::~hkpCollisionDispatcher()
{
    for (DebugTable*& table : m_debugTable)
    {
        // Size and memory class must match the allocation in enableDebugTables.
        if (table)
            hkThreadMemory::getInstance().deallocateChunk(table, int(sizeof(DebugTable)),
                                                          HK_MEMORY_CLASS_CDINFO);
        table = nullptr;
    }
    for (int a = 0; a < MAX_RESPONSE_TYPES; ++a)
        for (int b = 0; b < MAX_RESPONSE_TYPES; ++b) storeFactory(m_contactMgrFactory[a][b], nullptr);
}

// Replaces a cell's factory and keeps the counts right: a cell owns one reference, and null is
// accepted as old or new value, which the constructor and destructor use to fill and empty the
// cells.
void hkpCollisionDispatcher::storeFactory(hkpContactMgrFactory*& cell, hkpContactMgrFactory* factory)
{
    // The new reference first: the cell may already hold this factory's last one.
    if (factory) factory->addReference();
    if (cell) cell->removeReference();
    cell = factory;
}

void hkpCollisionDispatcher::reset()
{
    // Index 0 is the null record in both families, so zeroing the type tables sends each pair to
    // an agent that does nothing, and new records are appended from 1.
    m_numAgents = 1;
    m_numAgent3 = 1;
    std::memset(m_agentTypes, 0, sizeof(m_agentTypes));
    std::memset(m_agent3Types, 0, sizeof(m_agent3Types));
    for (DebugTable* table : m_debugTable)
        if (table)
            for (int a = 0; a < MAX_SHAPE_TYPE; ++a)
                for (int b = 0; b < MAX_SHAPE_TYPE; ++b)
                    (*table)[a][b] = DebugEntry{0, 0, UNREGISTERED_PRIORITY};

    hkpCollisionAgentFuncs& null = m_agents[0];
    null.m_createFunc = m_nullAgentCreateFunc;
    null.m_getPenetrationsFunc = &hkpNullAgent::staticGetPenetrations;
    null.m_getClosestPointFunc = &hkpNullAgent::staticGetClosestPoints;
    null.m_linearCastFunc = &hkpNullAgent::staticLinearCast;
    null.m_isFlipped = 0;
    null.m_isPredictive = 1;

    hkpNullAgent3::initAgentFunc(m_agent3[NULL_AGENT3].m_funcs);
    m_agent3[NULL_AGENT3].m_symmetric = NOT_SYMMETRIC;

    // Has to be the first agent3 registration after the count is set to 1: registerCollisionAgent
    // writes the constant CLASSIC_AGENT_BRIDGE (1) into cells, so the bridge must occupy entry 1.
    hkpClassicAgentBridge::registerAgent3(*this);
    // Wipes the priorities that the bridge's own registration may have left in the two agent3
    // debug tables, so the order warning never treats the bridge as a more specialized agent.
    for (int t = 2; t < 4; ++t)
        if (DebugTable* table = m_debugTable[t])
            for (int a = 0; a < MAX_SHAPE_TYPE; ++a)
                for (int b = 0; b < MAX_SHAPE_TYPE; ++b) (*table)[a][b].m_priority = UNREGISTERED_PRIORITY;
}

void hkpCollisionDispatcher::registerContactMgrFactory(hkpContactMgrFactory* factory, int responseA,
                                                       int responseB)
{
    // The unsigned cast lets one comparison reject negative values too, since -1 becomes the
    // largest hkUint32.
    if (hkUint32(responseA) >= MAX_RESPONSE_TYPES || hkUint32(responseB) >= MAX_RESPONSE_TYPES)
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, BAD_RESPONSE_TYPE_ERROR_ID, kSourceFile, __LINE__,
                             "Response type out of range: %d, %d", responseA, responseB);
        return;
    }
    // Both orders are stored, so a lookup need not sort its response types. For equal types the
    // same cell is written twice, and the reference count still balances.
    storeFactory(m_contactMgrFactory[responseA][responseB], factory);
    storeFactory(m_contactMgrFactory[responseB][responseA], factory);
}

void hkpCollisionDispatcher::registerContactMgrFactoryWithAll(hkpContactMgrFactory* factory, int responseA)
{
    // Covers the whole row and column of responseA. If responseA is out of range, each of the
    // eight calls is refused and reported separately.
    for (int i = 0; i < MAX_RESPONSE_TYPES; ++i) registerContactMgrFactory(factory, responseA, i);
}

// Gives alternateType every family bit of baseType, then passes the enlarged mask down to the
// types already declared as alternates of alternateType. With 5 declared for 3, declaring 3 for 1
// gives type 3 the bits 3 and 1, and the recursion then gives type 5 the bits 5, 3 and 1.
void hkpCollisionDispatcher::propagateInheritanceMask(int alternateType, int baseType, int depth)
{
    if (depth > kMaxInheritanceDepth) return;
    m_typeMasks[alternateType] |= m_typeMasks[baseType];
    for (int i = 0; i < m_shapeInheritance.getSize(); ++i)
        if (m_shapeInheritance[i].m_baseType == alternateType)
            propagateInheritanceMask(m_shapeInheritance[i].m_alternateType, alternateType, depth + 1);
}

void hkpCollisionDispatcher::registerAlternateShapeType(int alternateType, int baseType)
{
    // The range tests come first because they guard both the index into m_typeMasks and the shift.
    // As an example of the last test, once 5 is declared for 3 the mask of 5 holds bit 3, so
    // declaring 3 for 5 is refused.
    if (hkUint32(alternateType) >= MAX_SHAPE_TYPE || hkUint32(baseType) >= MAX_SHAPE_TYPE ||
        alternateType == baseType || (m_typeMasks[baseType] & (1u << alternateType)))
    {
        // The last case would close a cycle (base already counts as alternate), which no table fill ends.
        hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, BAD_ALTERNATE_TYPE_ERROR_ID, kSourceFile, __LINE__,
                             "Alternate shape type refused: %d for %d", alternateType, baseType);
        return;
    }
    // Declaring a pair again leaves a single record, moved to the end; a duplicate would make each
    // fill walk that branch twice. Going backwards keeps a removal from disturbing the indices
    // still to be visited.
    for (int i = m_shapeInheritance.getSize() - 1; i >= 0; --i)
        if (m_shapeInheritance[i].m_alternateType == alternateType &&
            m_shapeInheritance[i].m_baseType == baseType)
            m_shapeInheritance.removeAtAndCopy(i);
    // Only the masks are brought up to date here. Agent tables filled earlier are not revisited,
    // so an agent already registered for baseType does not reach alternateType through this call.
    propagateInheritanceMask(alternateType, baseType, 0);
    m_shapeInheritance.pushBack(ShapeInheritance{alternateType, baseType});
}

bool hkpCollisionDispatcher::checkTypes(int typeA, int typeB, const char* what)
{
    // -1 is let through as the wildcard that fillAgentTable expands.
    if (typeA >= -1 && typeA < MAX_SHAPE_TYPE && typeB >= -1 && typeB < MAX_SHAPE_TYPE) return true;
    hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, BAD_SHAPE_TYPE_ERROR_ID, kSourceFile, __LINE__,
                         "%s refused: shape types %d, %d out of range", what, typeA, typeB);
    return false;
}

// Writes value into the cells of the pair and, by recursion, into those of each declared alternate
// of either type. With 5 declared for 3, registering (3, 3) writes (5, 5) at depth 2, (5, 3) and
// (3, 5) at depth 1, and (3, 3) at depth 0. The registered types travel along unchanged, so the
// debug entry names the original registration.
void hkpCollisionDispatcher::fillAgentTable(hkUint8 (&table)[MAX_SHAPE_TYPE][MAX_SHAPE_TYPE], int value,
                                            int typeA, int typeB, int registeredA, int registeredB,
                                            DebugTable* debugTable, int depth)
{
    if (depth > kMaxInheritanceDepth) return;
    for (int i = 0; i < m_shapeInheritance.getSize(); ++i)
    {
        const ShapeInheritance pair = m_shapeInheritance[i];
        if (pair.m_baseType == typeA)
            fillAgentTable(table, value, pair.m_alternateType, typeB, registeredA, registeredB, debugTable,
                           depth + 1);
        if (pair.m_baseType == typeB)
            fillAgentTable(table, value, typeA, pair.m_alternateType, registeredA, registeredB, debugTable,
                           depth + 1);
    }

    // The wildcard raises depth only after the recursion above, so an alternate type pays for its
    // own inheritance step and its own wildcard, not for the caller's wildcard as well.
    int firstA = typeA, lastA = typeA, firstB = typeB, lastB = typeB;
    if (typeA == HK_SHAPE_ALL)
    {
        // Starting at 1 keeps wildcard registrations out of row and column 0, where clampType
        // sends shape types beyond the table.
        firstA = 1;
        lastA = MAX_SHAPE_TYPE - 1;
        ++depth;
    }
    if (typeB == HK_SHAPE_ALL)
    {
        firstB = 1;
        lastB = MAX_SHAPE_TYPE - 1;
        ++depth;
    }
    for (int a = firstA; a <= lastA; ++a)
        for (int b = firstB; b <= lastB; ++b)
        {
            // The last writer wins, and the warning below does not stop it.
            table[a][b] = hkUint8(value);
            if (!debugTable) continue;
            DebugEntry& cell = (*debugTable)[a][b];
            // A larger depth means a less specific registration: a wildcard pair (depth 2) written
            // over an exact one (depth 0) warns. An unregistered cell holds 100, above the largest
            // depth reachable here (64 plus 2 for two wildcards), so a first write stays silent.
            if (m_checkAgentOrder && depth > cell.m_priority)
            {
                char text[1000];
                std::snprintf(text, sizeof(text),
                              "Agent handling types <%s-%s> would override more specialized agent <%s-%s>\n"
                              "Maybe the order of registering your collision agent is wrong, make sure you "
                              "register your alternate type agents first",
                              typeName(registeredA & 0xff), typeName(registeredB & 0xff),
                              typeName(cell.m_typeA), typeName(cell.m_typeB));
                hkMessageHook::send(hkMessageHook::MESSAGE_WARNING, AGENT_ORDER_WARNING_ID, text, kSourceFile,
                                    __LINE__);
            }
            cell = DebugEntry{hkUint8(registeredA), hkUint8(registeredB), hkUint8(depth)};
        }
}

void hkpCollisionDispatcher::fillClassic(int index, const hkpCollisionAgentFuncs& funcs, int typeA, int typeB)
{
    m_agents[index] = funcs;
    fillAgentTable(m_agentTypes[DISCRETE], index, typeA, typeB, typeA, typeB, m_debugTable[0], 0);
    // Without the predictive flag, the predictive cells keep whichever agent they had.
    if (funcs.m_isPredictive)
        fillAgentTable(m_agentTypes[PREDICTIVE], index, typeA, typeB, typeA, typeB, m_debugTable[1], 0);
}

// Registers the classic agent, then points the same cells of the agent3 tables at the bridge,
// replacing any agent3 index there, so that lookups in either family lead to the classic agent.
bool hkpCollisionDispatcher::registerCollisionAgent(const hkpCollisionAgentFuncs& funcs, int typeA, int typeB)
{
    // Comes first so that a refusal leaves the agent3 tables untouched as well.
    if (!registerCollisionAgent2(funcs, typeA, typeB)) return false;
    fillAgentTable(m_agent3Types[DISCRETE], CLASSIC_AGENT_BRIDGE, typeA, typeB, typeA, typeB, m_debugTable[2],
                   0);
    if (funcs.m_isPredictive)
        fillAgentTable(m_agent3Types[PREDICTIVE], CLASSIC_AGENT_BRIDGE, typeA, typeB, typeA, typeB,
                       m_debugTable[3], 0);
    return true;
}

bool hkpCollisionDispatcher::registerCollisionAgent2(const hkpCollisionAgentFuncs& funcs, int typeA,
                                                     int typeB)
{
    if (!checkTypes(typeA, typeB, "Collision agent")) return false;
    // Record 0 belongs to the null agent, which leaves 63 registrations between resets. A record
    // stays in use even when later registrations have overwritten all its cells.
    if (m_numAgents >= hkUint32(MAX_AGENTS))
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, CAPACITY_ERROR_ID, kSourceFile, __LINE__,
                             "Collision agent refused: all %d agent records are in use", int(MAX_AGENTS));
        return false;
    }
    fillClassic(int(m_numAgents), funcs, typeA, typeB);
    ++m_numAgents;
    return true;
}

int hkpCollisionDispatcher::registerAgent3(const hkpAgent3Funcs& funcs, int typeA, int typeB)
{
    if (!checkTypes(typeA, typeB, "Agent3")) return -1;
    // An agent for two different types normally also needs an entry for the exchanged order;
    // m_ignoreSymmetricVersion turns that off.
    const bool mirrored = typeA != typeB && !funcs.m_ignoreSymmetricVersion;
    // All entries are counted before anything is written, so a refusal changes nothing. With 15 of
    // 16 in use and no special flags, (3, 3) still fits while (3, 5), which needs two, is refused.
    const hkUint32 needed = (mirrored ? 1u : 0u) + (funcs.m_reusePreviousEntry ? 0u : 1u);
    if (m_numAgent3 + needed > hkUint32(MAX_AGENT3_TYPES) ||
        (funcs.m_reusePreviousEntry && !mirrored && m_numAgent3 == 0))
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, AGENT3_CAPACITY_ERROR_ID, kSourceFile, __LINE__,
                             "Agent3 refused: all %d agent3 entries are in use", int(MAX_AGENT3_TYPES));
        return -1;
    }

    Agent3Entry entry{funcs, NOT_SYMMETRIC};
    if (mirrored)
    {
        // The twin covers the exchanged pair and is filled before the entry below. Registering (3,
        // 5) with two entries in use puts the twin for (5, 3) at 2 and the new entry for (3, 5) at
        // 3, which is returned. For (-1, 3) both cover cell (3, 3), and the later, unflipped entry
        // keeps it.
        const int twin = int(m_numAgent3++);
        m_agent3[twin] = Agent3Entry{funcs, IS_SYMMETRIC_AND_FLIPPED};
        fillAgentTable(m_agent3Types[DISCRETE], twin, typeB, typeA, typeB, typeA, m_debugTable[2], 0);
        if (funcs.m_isPredictive)
            fillAgentTable(m_agent3Types[PREDICTIVE], twin, typeB, typeA, typeB, typeA, m_debugTable[3], 0);
        entry.m_symmetric = IS_SYMMETRIC;
    }
    int index;
    if (!funcs.m_reusePreviousEntry)
    {
        index = int(m_numAgent3++);
        m_agent3[index] = entry;
    }
    else
    {
        // For a registration without a twin this is the entry of the preceding registration, so
        // several type pairs can share one record.
        index = int(m_numAgent3) - 1;
    }
    fillAgentTable(m_agent3Types[DISCRETE], index, typeA, typeB, typeA, typeB, m_debugTable[2], 0);
    if (funcs.m_isPredictive)
        fillAgentTable(m_agent3Types[PREDICTIVE], index, typeA, typeB, typeA, typeB, m_debugTable[3], 0);
    return index;
}

// Builds records 1 to 6 and the table that selects them. The order matters: the plain record is
// finished first, copied to 2, 3, 4 and 6, then 2 to 4 get their continuous values, and 5 is taken
// from 4 last. Records 0 and 7 are not written here and keep the constructor's zeros.
void hkpCollisionDispatcher::initCollisionQualityInfo(const InitCollisionQualityInfo& input)
{
    m_minStepTime = input.m_minDeltaTime;
    m_maxLinearVelocity = input.m_maxLinearVelocity;
    // The distance fallen from rest in one shortest step. Gravity 10 and a step of 0.02 give
    // 0.002, so the negative options set a create distance of -0.002 and a manifold threshold of
    // -0.004.
    const hkReal fall = 0.5f * input.m_gravityLength * input.m_minDeltaTime * input.m_minDeltaTime;
    const hkReal tolerance = input.m_collisionTolerance;

    hkpCollisionQualityInfo& plain = m_collisionQualityInfo[1];
    plain.m_keepDistance = tolerance;
    plain.m_create4dDistance = tolerance;
    plain.m_createDistance = input.m_useNegativeCreateDistance ? -fall : tolerance;
    plain.m_manifoldTimThreshold = input.m_useNegativeManifoldTim ? -2.0f * fall : tolerance;
    plain.m_useContinuous = 0;
    plain.m_separationLimit = -5e19f;
    plain.m_extraSeparationLimit = -5e19f;
    plain.m_safeTimeRelative = 1.0f;
    plain.m_safeTimeAbsolute = 1.0f;
    plain.m_toiSeparationTarget = -1e19f;
    plain.m_toiExtraSeparationTarget = -1e19f;
    plain.m_toiTolerance = 5e18f;
    plain.m_violationLimit = HK_REAL_MAX;
    plain.m_minToiTimeStep = 1.0f;
    plain.m_priority = input.m_collisionQualityPriorities[0];
    plain.m_enableToiWeldRejection = input.m_enableToiWeldRejection;

    // The copies keep 2 to 4 valid when continuous collision is off. When it is on, the block
    // below leaves m_keepDistance and m_enableToiWeldRejection as copied.
    for (int i = 2; i <= 4; ++i) m_collisionQualityInfo[i] = plain;
    m_collisionQualityInfo[6] = plain;
    // The impact record uses the plain tolerance even where the negative options moved the plain
    // record's thresholds below zero.
    m_collisionQualityInfo[6].m_create4dDistance = tolerance;
    m_collisionQualityInfo[6].m_createDistance = tolerance;
    m_collisionQualityInfo[6].m_manifoldTimThreshold = tolerance;

    if (input.m_enableContinuous)
    {
        struct Continuous
        {
            hkReal separationLimit, extraSeparationLimit, toiSeparationTarget, toiExtraSeparationTarget,
                toiTolerance, violationLimit, minToiTimeStepTimesV;
        };
        // Row k feeds record 2 + k. The last column is not a time yet: it is divided by the
        // maximum velocity below.
        static const Continuous kRecords[3] = {
            {-0.6f, -0.2f, -0.3f, -0.14f, 0.042f, 0.2f, 0.4f},
            {-0.5f, -0.16666667f, -0.25f, -0.11666667f, 0.035f, 0.16666667f, 0.16666667f},
            {-0.4f, -0.031578947f, -0.2f, -0.022105262f, 0.006631579f, 0.031578947f, 0.031578947f}};
        // Used as a divisor, so m_maxLinearVelocity must not be zero when continuous collision is
        // enabled.
        const hkReal v = input.m_maxLinearVelocity;
        for (int k = 0; k < 3; ++k)
        {
            hkpCollisionQualityInfo& q = m_collisionQualityInfo[2 + k];
            const Continuous& c = kRecords[k];
            q.m_useContinuous = 1;
            q.m_separationLimit = c.separationLimit;
            q.m_extraSeparationLimit = c.extraSeparationLimit;
            // The times shrink as the allowed speed grows. At v = 200 the relative safe time is
            // 0.025 and the absolute one 0.000025, and record 2 gets a minimum impact step of 0.4
            // / 200 = 0.002.
            q.m_safeTimeRelative = 5.0f / v;
            q.m_safeTimeAbsolute = 0.005f / v;
            q.m_toiSeparationTarget = c.toiSeparationTarget;
            q.m_toiExtraSeparationTarget = c.toiExtraSeparationTarget;
            q.m_toiTolerance = c.toiTolerance;
            q.m_violationLimit = c.violationLimit;
            q.m_minToiTimeStep = c.minToiTimeStepTimesV / v;
            // Slot 0 of the priorities went to the plain record, so slots 1 to 3 serve records 2
            // to 4.
            q.m_priority = input.m_collisionQualityPriorities[1 + k];
            // A pair of continuous quality makes its points within the tolerance, before the shapes
            // touch, as the records of impacts (5, 6) do. The plain record's thresholds below zero leave
            // a landing body without a point until it is a centimetre deep, where the point then holds
            // it, and skip the query of a pair that ends its step less deep than twice that.
            q.m_create4dDistance = tolerance;
            q.m_createDistance = tolerance;
            q.m_manifoldTimThreshold = tolerance;
        }
    }
    // Must follow the loop, so that record 5 inherits the continuous values of record 4 when they
    // are enabled.
    m_collisionQualityInfo[5] = m_collisionQualityInfo[4];
    m_collisionQualityInfo[5].m_createDistance = tolerance;
    m_collisionQualityInfo[5].m_manifoldTimThreshold = tolerance;

    // Indexed by the two quality types; the value is the index of a quality record. The table is
    // symmetric, so the order of the bodies does not matter: (1, 5) and (5, 1) both give 4. Record
    // 6 never appears and has to be requested by its index.
    static const hkInt8 kTable[NUM_QUALITY_TYPES][NUM_QUALITY_TYPES] = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 0, 1, 3, 4, 3, 1, 5, 2}, {1, 0, 0, 1, 2, 2, 2, 1, 2, 2},
        {1, 1, 1, 1, 1, 1, 2, 1, 1, 1}, {1, 3, 2, 1, 1, 2, 2, 1, 2, 2}, {1, 4, 2, 1, 2, 2, 2, 1, 2, 2},
        {1, 3, 2, 2, 2, 2, 2, 1, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 5, 2, 1, 2, 2, 2, 1, 2, 2},
        {1, 2, 2, 1, 2, 2, 2, 1, 2, 2}};
    std::memcpy(m_collisionQualityTable, kTable, sizeof(kTable));
}

hkpCollisionAgent* hkpCollisionDispatcher::getNewCollisionAgent(const hkpCdBody& bodyA,
                                                                const hkpCdBody& bodyB,
                                                                const hkpCollisionInput& input,
                                                                hkpContactMgr* mgr) const
{
    // Both bodies need a shape at this point, since its type selects the cell. The input's flag
    // chooses between the discrete and the predictive table.
    const hkpCollisionAgentFuncs& funcs = getCollisionAgentFuncs(
        bodyA.getShape()->getType(), bodyB.getShape()->getType(), input.m_createPredictiveAgents != 0);
    hkpCollisionAgent* agent = funcs.m_createFunc ? funcs.m_createFunc(bodyA, bodyB, input, mgr) : nullptr;
    // A record without a create function, or one that made nothing, leaves the pair to the null agent.
    return agent ? agent : hkpNullAgent::getNullAgent();
}

hkUint32 hkpCollisionDispatcher::getTypeMaskOfInput(const hkpCollisionInput& input, int shapeType)
{
    // Without a dispatcher the mask is empty, so the type counts as a member of no family.
    return input.m_dispatcher ? input.m_dispatcher->getTypeMask(shapeType) : 0u;
}

// Tables record only what is written after they exist; cells filled earlier look unregistered.
// Enable them before registering agents to get complete warnings and printouts.
void hkpCollisionDispatcher::enableDebugTables()
{
    for (DebugTable*& table : m_debugTable)
    {
        // A table that already exists keeps its entries, so calling this again is harmless.
        if (table) continue;
        table = static_cast<DebugTable*>(
            hkThreadMemory::getInstance().allocateChunk(int(sizeof(DebugTable)), HK_MEMORY_CLASS_CDINFO));
        for (int a = 0; a < MAX_SHAPE_TYPE; ++a)
            for (int b = 0; b < MAX_SHAPE_TYPE; ++b) (*table)[a][b] = DebugEntry{0, 0, UNREGISTERED_PRIORITY};
    }
}

void hkpCollisionDispatcher::debugPrintTable()
{
    // Only the two classic tables are printed, and nothing at all unless both exist. The agent3
    // tables have no printout here.
    if (!m_debugTable[0] || !m_debugTable[1]) return;
    char line[256];
    for (int pass = 0; pass < 2; ++pass)
    {
        // The predictive table comes first, under the label "continuous", then the discrete one.
        const DebugTable& table = *m_debugTable[pass == 0 ? 1 : 0];
        for (int a = 0; a < MAX_SHAPE_TYPE; ++a)
        {
            std::snprintf(line, sizeof(line), "\nEntries for (%s)%s", pass == 0 ? "continuous" : "discrete",
                          typeName(a));
            hkMessageHook::send(hkMessageHook::MESSAGE_REPORT, 0, line, kSourceFile, __LINE__);
            for (int b = 1; b < MAX_SHAPE_TYPE; ++b)
            {
                const DebugEntry& cell = table[a][b];
                if (cell.m_priority >= UNREGISTERED_PRIORITY) continue;
                // The number in front of the names is the depth of the registration: 0 for an
                // exact match, more for inheritance or wildcards.
                std::snprintf(line, sizeof(line), "vs %30s <%i:%s-%s>", typeName(b), int(cell.m_priority),
                              typeName(cell.m_typeA), typeName(cell.m_typeB));
                hkMessageHook::send(hkMessageHook::MESSAGE_REPORT, 0, line, kSourceFile, __LINE__);
            }
        }
    }
}

void hkpCollisionDispatcher::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("hkpCollisionDispatcher", hkStatisticsCollector::TYPE_UNKNOWN, this);
    collector->addChunk("hkpCollisionDispatcher", hkStatisticsCollector::TYPE_UNKNOWN, this,
                        int(sizeof(*this)), getAllocatedSize());
    for (DebugTable* table : m_debugTable)
        if (table)
            collector->addChunk("DebugTable", hkStatisticsCollector::TYPE_UNKNOWN, table,
                                int(sizeof(DebugTable)), int(sizeof(DebugTable)));
    // Reports the bytes in use and the bytes reserved, which differ when the array has spare
    // capacity.
    collector->addChunk("shapeInheritanceArray", hkStatisticsCollector::TYPE_UNKNOWN,
                        m_shapeInheritance.begin(),
                        m_shapeInheritance.getSize() * int(sizeof(ShapeInheritance)),
                        m_shapeInheritance.getCapacity() * int(sizeof(ShapeInheritance)));
    // Goes cell by cell, so a factory shared by several response pairs is handed to the collector
    // once for each of its cells.
    for (int a = 0; a < MAX_RESPONSE_TYPES; ++a)
        for (int b = 0; b < MAX_RESPONSE_TYPES; ++b)
            collector->addChildObject("contactMgrFactory", nullptr, m_contactMgrFactory[a][b]);
    collector->endObject();
}
