// The records and interfaces that the narrow phase and the world share: the collision inputs the world
// fills and agents read, the process output agents fill and the world hands on, the contact manager of a
// pair, and the agent-track entry points the world's collide step calls. The world implements the
// contact managers and owns the inputs and outputs; this library implements the agent track.
//
// Rules both sides keep:
// - Swept samples. hkpSweptAabbInfo (physics/collide/util/hkpSweptAabbInfo.h) holds at most
//   hkpSweptAabbInfo::MAX_SAMPLES sample transforms. setupSweptAabbInfo writes no sample when the sweep
//   has no length (inverse delta time 0) and exactly one, the start transform, for a small rotation
//   (angle <= pi/8): readers must not take a count of 0 to mean "no rotation". For fast spins the
//   count is clamped to the capacity and the bound factor widened to match the wider spacing.
// - Agent entries. An entry is hkpAgentEntry::ENTRY_SIZE (128) bytes and a sector holds
//   hkpAgentTrack::ENTRIES_PER_SECTOR (4) of them. With 8-byte pointers the header takes
//   HEADER_SIZE (48) bytes, or HEADER_SIZE_WITH_PLANE (64) with a separating plane, which leaves
//   MAX_AGENT_DATA_SIZE bytes of agent data. Every agent3 family asserts at compile time that its data
//   fits (HK_AGENT3_ASSERT_DATA_FITS). Should one ever not fit, the entry grows to 256 bytes with
//   1,024-byte sectors (still four entries each) by changing ENTRY_SIZE here, and the world reads every
//   size from these constants, never from literals.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/collide/agent/hkContactPoint.h"
#include "physics/collide/agent/hkpLinkedCollidable.h"
#include "physics/collide/shape/hkpCdVertex.h"
#include "physics/collide/shape/hkpShapeType.h"

class hkpCollisionDispatcher;
class hkpShapeCollectionFilter;
class hkpConvexListFilter;
class hkpContactMgr;
class hkStatisticsCollector;
// Owns the constraints of contacts; the constraint library defines it (the world's islands and the
// deferred owner of the multithreaded narrow phase). The narrow phase only passes it on, to child agents'
// cleanup and to the contact manager's removals.
class hkpConstraintOwner;
// The buffer of potential contacts that collection agents keep while they settle weld conflicts; the
// agents define it.
struct hkpPotentialContactBuffer;

// A contact point id given by a pair's contact manager; HK_INVALID_CONTACT_POINT means "no point" in
// every agent field and manifold record, and is the answer of a refused request.
typedef hkUint16 hkpContactPointId;
constexpr hkpContactPointId HK_INVALID_CONTACT_POINT = 0xFFFF;

// The time interval of one simulation step.
struct hkpStepInfo
{
    hkpStepInfo() = default;
    hkpStepInfo(hkReal startTime, hkReal endTime)
        : m_startTime(startTime), m_endTime(endTime), m_deltaTime(endTime - startTime),
          m_invDeltaTime(m_deltaTime > 0.0f ? 1.0f / m_deltaTime : 0.0f)
    {
    }

    hkReal m_startTime = 0.0f;
    hkReal m_endTime = 0.0f;
    hkReal m_deltaTime = 0.0f;
    hkReal m_invDeltaTime = 0.0f;
};

// The settings of the iterative linear cast; the contact constraints also read the first value, as the
// smallest approach speed that bounces at once.
struct hkpCollisionAgentConfig
{
    hkReal m_iterativeLinearCastEarlyOutDistance = 0.01f;
    hkInt32 m_iterativeLinearCastMaxIterations = 20;
};

// One collision-quality record of the dispatcher: the distances and time-of-impact settings a pair's
// agent reads. The agent track points the collision input at the pair's record before each agent call.
struct hkpCollisionQualityInfo
{
    hkReal m_keepDistance;
    hkReal m_create4dDistance;
    hkReal m_createDistance;
    hkReal m_manifoldTimThreshold;
    hkUint32 m_useContinuous; // 1: continuous physics for the pair
    hkReal m_separationLimit;
    hkReal m_extraSeparationLimit;
    hkReal m_safeTimeRelative;
    hkReal m_safeTimeAbsolute;
    hkReal m_toiSeparationTarget;
    hkReal m_toiExtraSeparationTarget;
    hkReal m_toiTolerance;
    hkReal m_violationLimit;
    hkReal m_minToiTimeStep;
    hkUint16 m_priority;
    hkUint8 m_enableToiWeldRejection;
};

// The closest-feature cache of a convex pair: the first m_dimA ids name vertices of shape A, the next
// m_dimB vertices of shape B. The time-of-impact record keeps one, whose two sides swap when the pair's
// order is flipped.
struct hkpGskCache
{
    // The same features seen from the other side: B's ids first, the dimensions and the two halves of
    // the flag byte exchanged.
    void flip()
    {
        if (m_dimA + m_dimB > 4) return; // not a cache any agent writes
        hkpVertexId ids[4];
        for (int i = 0; i < m_dimB; ++i) ids[i] = m_vertices[m_dimA + i];
        for (int i = 0; i < m_dimA; ++i) ids[m_dimB + i] = m_vertices[i];
        for (int i = 0; i < m_dimA + m_dimB; ++i) m_vertices[i] = ids[i];
        hkUint8 d = m_dimA;
        m_dimA = m_dimB;
        m_dimB = d;
        m_flags = hkUint8((m_flags >> 4) | (m_flags << 4));
        m_maxDims = hkUint8((m_maxDims >> 4) | (m_maxDims << 4));
    }

    hkpVertexId m_vertices[4];
    hkUint8 m_dimA = 0;
    hkUint8 m_dimB = 0;
    // Two 4-bit values, low half and high half; bit 0x10 marks a step whose point was welded.
    hkUint8 m_flags = 0;
    // The most vertices each side may hold in a closest feature: low nibble A, high nibble B (1 for a
    // sphere, 2 for a capsule, 3 for a triangle, 15 for anything else).
    hkUint8 m_maxDims = 0xFF;
};

// What the time-of-impact search reads of a body's motion beyond its motion state.
struct hkpToiMotion
{
    hkVector4 m_angularVelocity; // world space
    hkReal m_angularFactor;      // scales the angular bound (1 for a free body)
    hkReal m_maxExtentRadius;    // bounds the rotational approach speed
};

// The world answers hkpToiMotion for the bodies it owns. Without a reader the search takes the angular
// velocity from the motion state's deltaAngle over the step, factor 1, and the object radius.
class hkpToiMotionReader
{
public:
    virtual ~hkpToiMotionReader() = default;
    virtual void getToiMotion(const hkpCollidable& collidable, hkpToiMotion& out) const = 0;
};

// The world's collision input: owned and filled by the world, read-only for the narrow phase.
class alignas(16) hkpCollisionInput
{
public:
    // The world's conversion of float boxes to the broad phase's 32-bit integers (the values the broad
    // phase receives through set32BitOffsetAndScale).
    struct Aabb32Info
    {
        hkVector4 m_bitOffsetLow;
        hkVector4 m_bitOffsetHigh;
        hkVector4 m_bitScale;
    };

    HK_FORCE_INLINE hkReal getTolerance() const { return m_tolerance; }

    hkpCollisionDispatcher* m_dispatcher = nullptr; // first field
    hkReal m_tolerance = 0.1f;                      // second field: points closer than this are reported
    const hkpShapeCollectionFilter* m_filter = nullptr;
    const hkpConvexListFilter* m_convexListFilter = nullptr;
    hkUint32 m_createPredictiveAgents = 0; // non-zero: the dispatcher's predictive tables
    Aabb32Info m_aabb32Info;
    // The pair's quality record; the agent track rewrites it before each agent call.
    const hkpCollisionQualityInfo* m_collisionQualityInfo = nullptr;
    hkUint32 m_qualityFlags = 0;        // copied from the selected quality record by the world
    hkUint8 m_collisionInputOption = 0; // the world's option byte (0 or 1)
    hkpCollisionAgentConfig* m_config = nullptr;
    const hkpStepInfo* m_worldStepInfo = nullptr; // the world's current step
    const hkpToiMotionReader* m_toiMotionReader = nullptr;
};

// The input of one step of the narrow phase: the collision input and the step's interval. An agent
// scales a body's sweep by m_stepInfo.m_deltaTime times the w of the body's centerOfMass1.
class hkpProcessCollisionInput : public hkpCollisionInput
{
public:
    hkpStepInfo m_stepInfo;
};

// A linear cast: body A moves by m_path (its translation moves by fraction x path) against body B. The
// iteration limits come from m_config.
class hkpLinearCastCollisionInput : public hkpCollisionInput
{
public:
    HK_FORCE_INLINE void setPathAndTolerance(const hkVector4& path, hkReal tolerance)
    {
        m_path = path;
        m_tolerance = tolerance;
        m_cachedPathLength = path.length3();
    }

    hkVector4 m_path;
    hkReal m_maxExtraPenetration = HK_REAL_EPSILON;
    hkReal m_cachedPathLength = 0.0f;
};

// Copies the part of a collision input that every copy starts from: the dispatcher, tolerance, the two
// filters, the table selector and the 32-bit box conversion.
void copySweptAabbInput(hkpCollisionInput& destination, const hkpCollisionInput& source);

// One contact point of the process output.
struct alignas(16) hkpProcessCdPoint
{
    hkContactPoint m_contact;     // position on B's surface, normal from B to A, distance in w
    hkUint32 m_contactPointId;    // the id the contact manager gave (a hkpContactPointId)
    hkUint32 m_contactMgrData[3]; // the contact manager's own
};

// The contact-point properties a contact manager keeps with a time-of-impact event.
struct hkpToiProperties
{
    enum
    {
        NUM_WORDS = 12
    };
    hkUint32 m_words[NUM_WORDS];
};

// The output of one agent run: contact points appended at the write cursor, the earliest time of impact
// found, and the constraint owner for removals.
class alignas(16) hkpProcessCollisionOutput
{
public:
    enum
    {
        // Writers append only while hasRoom(); a point that does not fit is not added to the contact
        // manager either.
        MAX_CONTACT_POINTS = 256
    };

    struct ToiInfo
    {
        HK_FORCE_INLINE bool isValid() const { return m_time < HK_REAL_MAX; }
        HK_FORCE_INLINE void reset() { m_time = HK_REAL_MAX; }

        hkReal m_time = HK_REAL_MAX; // HK_REAL_MAX: none
        hkReal m_separatingVelocity = 0.0f;
        hkpContactMgr* m_contactMgr = nullptr; // the manager that accepted the event
        hkContactPoint m_contactPoint;         // world space
        hkpGskCache m_gskCache;                // the pair's features; the two sides swap when flipped
        hkpToiProperties m_properties;
    };

    explicit hkpProcessCollisionOutput(hkpConstraintOwner* owner) : m_constraintOwner(owner) { reset(); }
    hkpProcessCollisionOutput(const hkpProcessCollisionOutput&) = delete;
    hkpProcessCollisionOutput& operator=(const hkpProcessCollisionOutput&) = delete;

    // No points and no time of impact.
    HK_FORCE_INLINE void reset()
    {
        m_firstFreeContactPoint = &m_contactPoints[0];
        m_toi.reset();
    }
    HK_FORCE_INLINE bool isEmpty() const { return m_firstFreeContactPoint == &m_contactPoints[0]; }
    HK_FORCE_INLINE int getNumContactPoints() const
    {
        return int(m_firstFreeContactPoint - &m_contactPoints[0]);
    }
    HK_FORCE_INLINE hkpProcessCdPoint* getFirstContactPoint() { return &m_contactPoints[0]; }
    HK_FORCE_INLINE const hkpProcessCdPoint* getFirstContactPoint() const { return &m_contactPoints[0]; }
    HK_FORCE_INLINE bool hasRoom(int numPoints = 1) const
    {
        return getNumContactPoints() + numPoints <= MAX_CONTACT_POINTS;
    }
    // The next record to fill; advance() commits it.
    HK_FORCE_INLINE hkpProcessCdPoint& getNextContactPoint() { return *m_firstFreeContactPoint; }
    HK_FORCE_INLINE void advance() { ++m_firstFreeContactPoint; }
    HK_FORCE_INLINE void abortContactPoint() { --m_firstFreeContactPoint; }

    hkpProcessCdPoint* m_firstFreeContactPoint; // write cursor
    hkpConstraintOwner* m_constraintOwner;
    ToiInfo m_toi;
    hkpPotentialContactBuffer* m_potentialContacts = nullptr; // optional
    hkpProcessCdPoint m_contactPoints[MAX_CONTACT_POINTS];
};

// The contact manager of one pair, made by the factory the dispatcher holds for the pair's response
// types. Agents add and remove their points through it; the world's collide step hands it the step's
// points. Virtual slots 3 to 9 in this order.
class hkpContactMgr : public hkReferencedObject
{
public:
    // Slot 3: a new point of the pair (gskCache may be null). Answers its id, or
    // HK_INVALID_CONTACT_POINT when the manager refuses it: the agent then writes no output point and
    // keeps no id.
    virtual hkpContactPointId addContactPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpProcessCollisionInput& input,
                                              hkpProcessCollisionOutput& output, const hkpGskCache* gskCache,
                                              hkContactPoint& contactPoint) = 0;
    // Slot 4: a signed change of the points the pair is about to hold (weld-conflict settling passes +1
    // after taking a point's id away and -1 for each potential point it withdraws without an id).
    virtual hkResult reserveContactPoints(int numPoints) = 0;
    // Slot 5: removes a point added earlier; never passed HK_INVALID_CONTACT_POINT.
    virtual void removeContactPoint(hkpContactPointId id, hkpConstraintOwner& constraintOwner) = 0;
    // Slot 6: called after an agent has appended its points for the step.
    virtual void processContact(const hkpCollidable& collidableA, const hkpCollidable& collidableB,
                                const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) = 0;
    // Slot 7: offers a time-of-impact event; HK_SUCCESS accepts it.
    virtual hkResult addToi(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                            const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output,
                            hkReal toi, hkContactPoint& contactPoint, hkReal separatingVelocity,
                            const hkpGskCache* gskCache, hkpToiProperties& propertiesOut) = 0;
    // Slot 8: withdraws the time-of-impact event this step reported.
    virtual void removeToi(hkpConstraintOwner& constraintOwner, hkpToiProperties& properties) = 0;
    // Slot 9: only forwarded by wrapping managers.
    virtual void cleanup() {}
};

class hkpContactMgrFactory : public hkReferencedObject
{
public:
    virtual hkpContactMgr* createContactMgr(const hkpCollidable& a, const hkpCollidable& b,
                                            const hkpCollisionInput& input) = 0;
};

// One agent of a track: a header, an optional separating plane, then the agent's own data, all within
// ENTRY_SIZE bytes.
struct alignas(16) hkpAgentEntry
{
    enum Command : hkUint8
    {
        COMMAND_NONE = 0,              // no agent (null agent3)
        COMMAND_AGENT3 = 2,            // agent3 without a separating plane
        COMMAND_AGENT3_WITH_PLANE = 4, // agent3 with a separating plane and its time
        COMMAND_CLASSIC_AGENT = 6      // a classic agent hosted by the bridge; data starts with its pointer
    };
    enum
    {
        ENTRY_SIZE = 128,
        HEADER_SIZE = 48,
        HEADER_SIZE_WITH_PLANE = 64,
        MAX_AGENT_DATA_SIZE = ENTRY_SIZE - HEADER_SIZE_WITH_PLANE,
        POINT_COUNT_NOT_COUNTED = 255
    };

    HK_FORCE_INLINE void* getAgentData()
    {
        return reinterpret_cast<char*>(this) +
               (m_command == COMMAND_AGENT3_WITH_PLANE ? int(HEADER_SIZE_WITH_PLANE) : int(HEADER_SIZE));
    }
    HK_FORCE_INLINE hkpLinkedCollidable* getPartner(const hkpLinkedCollidable* c) const
    {
        return c == m_collidableA ? m_collidableB : m_collidableA;
    }

    hkUint8 m_command;
    hkUint8 m_agentType;  // index of the agent3 entry in the dispatcher
    hkUint8 m_pointCount; // points the agent holds; POINT_COUNT_NOT_COUNTED for classic agents
    hkUint8 m_entrySize;  // ENTRY_SIZE
    hkUint16 m_indexInA;  // position in collidable A's collision entries
    hkUint16 m_indexInB;
    hkpContactMgr* m_contactMgr;
    hkUint8 m_qualityIndex;
    hkpLinkedCollidable* m_collidableA;
    hkpLinkedCollidable* m_collidableB;
    // Present for COMMAND_AGENT3_WITH_PLANE only (agent data of the other commands starts at m_tim's
    // successor, HEADER_SIZE).
    hkReal m_tim;                // time at which the plane is valid; -1 invalid
    hkVector4 m_separatingPlane; // normal, w = distance
};

static_assert(offsetof(hkpAgentEntry, m_tim) <= hkpAgentEntry::HEADER_SIZE, "header of plain entries");
static_assert(offsetof(hkpAgentEntry, m_separatingPlane) == hkpAgentEntry::HEADER_SIZE, "plane");
static_assert(sizeof(hkpAgentEntry) == hkpAgentEntry::HEADER_SIZE_WITH_PLANE, "header with plane");

// For each agent3 family's data record.
#define HK_AGENT3_ASSERT_DATA_FITS(DATA)                                                                     \
    static_assert(sizeof(DATA) <= hkpAgentEntry::MAX_AGENT_DATA_SIZE, "agent data must fit an agent entry")

// The record handed to every agent3 function.
struct alignas(16) hkpAgent3Input
{
    const hkpCdBody* m_bodyA;
    const hkpCdBody* m_bodyB;
    const hkpProcessCollisionInput* m_input;
    hkpContactMgr* m_contactMgr;
    hkTransform m_aTb; // B's transform in A's space
    hkReal m_distanceAtStepEnd;
    hkUint32 m_reserved = 0;
    // xyz: the relative linear displacement of B against A over the step; w: the bound on the rotational
    // displacement of both bodies.
    hkVector4 m_motionBound;
};

// Receives, from the sector form of hkpAgentTrack::process, the time of impact of each entry that found
// one, while the entry's output is still intact (the world raises one event per entry from it).
class hkpAgentTrackToiListener
{
public:
    virtual ~hkpAgentTrackToiListener() = default;
    virtual void entryToi(hkpAgentEntry* entry, const hkpProcessCollisionOutput& output) = 0;
};

// The agents of one simulation island, in 512-byte sectors of four entries each. Only the last sector
// may be partly filled; an empty track has no sectors.
class hkpAgentTrack
{
public:
    enum
    {
        SECTOR_SIZE = 4 * hkpAgentEntry::ENTRY_SIZE,
        ENTRIES_PER_SECTOR = SECTOR_SIZE / hkpAgentEntry::ENTRY_SIZE,
        MEMORY_CLASS = 39
    };
    struct alignas(16) Sector
    {
        hkUint8 m_data[SECTOR_SIZE];
    };

    hkpAgentTrack() = default;
    hkpAgentTrack(const hkpAgentTrack&) = delete;
    hkpAgentTrack& operator=(const hkpAgentTrack&) = delete;

    hkInt32 m_bytesUsedInLastSector = SECTOR_SIZE; // SECTOR_SIZE when empty or the last sector is full
    hkArray<Sector*> m_sectors;

    // Entry points of the world's collide step.

    // Runs the entries in [entries, entries + numBytes) (one entry, or the used part of one sector),
    // stepping by each entry's m_entrySize, for output's step as processAgent does: points are appended
    // to output and output's time of impact becomes the earliest found (HK_REAL_MAX when none). It does
    // not call processContact and does not look at memory: the caller runs one entry at a time when it
    // hands points over per pair (the discrete and continuous agent functions, the narrow-phase job) and
    // then asks hkMemory::hasMemoryAvailable itself. Removals go to output's constraint owner.
    static void process(hkpAgentEntry* entries, int numBytes, const hkpProcessCollisionInput& input,
                        hkpProcessCollisionOutput& output);
    // The sector form, for the narrow-phase job: runs the entries in [entries, entries + numBytes) one
    // after another with output's constraint owner. Each entry starts from an empty output; its points go
    // to its own contact manager (processContact) before the next entry runs, so points of two pairs never
    // share the output, and an entry that found a time of impact is reported to toiListener (may be null).
    // On return output holds no points and its time of impact is the record of the earliest entry
    // (HK_REAL_MAX when none). Like processWithTimeCheck it stops after handing over the current entry
    // when the memory manager answers no to hasMemoryAvailable; it then answers false.
    static hkBool process(hkpAgentEntry* entries, int numBytes, const hkpProcessCollisionInput& input,
                          hkpProcessCollisionOutput& output, hkpAgentTrackToiListener* toiListener);
    // Runs every entry of the track (an island's, whose constraint owner is given) with the
    // separating-plane time check that skips entries that cannot touch within the step. After each
    // entry its points (if any) go to its contact manager (processContact); then, when the memory
    // manager answers no to hasMemoryAvailable, it sets the manager's memory state and returns.
    static void processWithTimeCheck(hkpConstraintOwner& constraintOwner, hkpAgentTrack& track,
                                     const hkpProcessCollisionInput& input);

    // Entry management (the world's add, remove, merge and split of agents and islands).
    static void getAgentType(const hkpLinkedCollidable& a, const hkpLinkedCollidable& b,
                             const hkpCollisionInput& input, int& agentTypeOut, bool& isFlippedOut);
    static hkpAgentEntry* createAgent(hkpAgentTrack& track, hkpLinkedCollidable& a, hkpLinkedCollidable& b,
                                      int agentType, const hkpProcessCollisionInput& input,
                                      hkpContactMgr* mgr);
    static void destroyAgent(hkpAgentTrack& track, hkpAgentEntry* entry, hkpCollisionDispatcher& dispatcher,
                             hkpConstraintOwner& constraintOwner);
    static hkpAgentEntry* findAgent(const hkpLinkedCollidable& a, const hkpLinkedCollidable& b);
    static hkpAgentEntry* allocateEntry(hkpAgentTrack& track);
    static void removeEntry(hkpAgentTrack& track, hkpAgentEntry* entry);
    static void copyEntry(hkpAgentTrack& destination, hkpAgentEntry* entry);
    static void appendTrack(hkpAgentTrack& destination, hkpAgentTrack& source);
    static void destroyTrack(hkpAgentTrack& track, hkpCollisionDispatcher& dispatcher,
                             hkpConstraintOwner& constraintOwner);
    static void updateFilter(hkpAgentEntry* entry, const hkpCollisionInput& input,
                             hkpConstraintOwner& constraintOwner);
    static void invalidateTim(hkpAgentEntry* entry, const hkpCollisionInput& input);
    static void warpTime(hkpAgentEntry* entry, hkReal oldTime, hkReal newTime,
                         const hkpCollisionInput& input);
    // One entry for one step (separating-plane test, then the agent).
    static void processAgent(hkpAgentEntry* entry, const hkpProcessCollisionInput& input,
                             hkpProcessCollisionOutput& output);
    static void calcContentStatistics(const hkpAgentTrack& track, const hkpCollisionInput& input,
                                      hkStatisticsCollector* collector);
    static void calcSectorStatistics(const hkpAgentTrack& track, hkStatisticsCollector* collector);
    static hkpAgentEntry* getLastEntry(hkpAgentTrack& track);
    // Walks every entry of every sector by its m_entrySize: answers the number of entries, or -1 when an
    // entry's size is 0 or the walk does not end exactly at a sector's used bytes (the walk stops there).
    static int checkValidity(const hkpAgentTrack& track);
    // Points both collidables' collision entries of the pair at entry.
    static void updateBackPointers(hkpAgentEntry* entry);
    // The bytes of the track's sector i that hold entries.
    HK_FORCE_INLINE int getSectorBytesUsed(int i) const
    {
        return i == m_sectors.getSize() - 1 ? int(m_bytesUsedInLastSector) : int(SECTOR_SIZE);
    }
    HK_FORCE_INLINE int getNumEntries() const
    {
        return m_sectors.isEmpty() ? 0
                                   : (m_sectors.getSize() - 1) * ENTRIES_PER_SECTOR +
                                         m_bytesUsedInLastSector / hkpAgentEntry::ENTRY_SIZE;
    }
    // A walk over the entries of sectors [.., endSector) that is at the entry at offset of sector fetches
    // early what the next entries' runs read first: the motion states of the next entry's bodies, and
    // the collidables and contact manager of the one after it. A run is bound by these misses, the more
    // so when another thread integrated the bodies.
    HK_FORCE_INLINE void prefetchAhead(int sector, int offset, int endSector) const
    {
        const int index = sector * ENTRIES_PER_SECTOR + offset / hkpAgentEntry::ENTRY_SIZE;
        const int numEntries =
            endSector >= m_sectors.getSize() ? getNumEntries() : endSector * ENTRIES_PER_SECTOR;
        if (index + 1 < numEntries)
        {
            const hkpAgentEntry* next = entryAtIndex(index + 1);
            const char* a = static_cast<const char*>(next->m_collidableA->getMotionState());
            const char* b = static_cast<const char*>(next->m_collidableB->getMotionState());
            __builtin_prefetch(a);
            __builtin_prefetch(a + 64);
            __builtin_prefetch(b);
            __builtin_prefetch(b + 64);
            __builtin_prefetch(reinterpret_cast<const char*>(next->m_contactMgr) + 64);
        }
        if (index + 2 < numEntries)
        {
            const hkpAgentEntry* after = entryAtIndex(index + 2);
            __builtin_prefetch(after->m_collidableA);
            __builtin_prefetch(after->m_collidableB);
            __builtin_prefetch(after->m_contactMgr);
        }
    }

private:
    HK_FORCE_INLINE const hkpAgentEntry* entryAtIndex(int index) const
    {
        return reinterpret_cast<const hkpAgentEntry*>(m_sectors[index / ENTRIES_PER_SECTOR]->m_data +
                                                      (index % ENTRIES_PER_SECTOR) *
                                                          hkpAgentEntry::ENTRY_SIZE);
    }
};
