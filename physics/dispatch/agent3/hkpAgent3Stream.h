// The children of a collection agent: one agent3 entry per overlapping child shape, packed by key in a
// stream of 512-byte sectors. Each step the collection agent hands over the sorted keys that overlap
// now; the stream destroys the children whose keys vanished, creates children for new keys, runs the
// rest, and writes the result into fresh sectors in one forward pass.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/dispatch/hkpAgent3.h"

class hkpShapeContainer;

// The header of one child entry (16 bytes; 32 with the separating plane that follows it).
struct alignas(16) hkpAgent3StreamEntry
{
    enum Command : hkUint8
    {
        COMMAND_FILLER = 0,                    // skip m_entrySize bytes (a child whose filter disables it)
        COMMAND_END = 1,                       // end of stream, keys (-1, -1)
        COMMAND_AGENT3 = 2,                    // data at HEADER_SIZE
        COMMAND_AGENT3_FLIPPED = 3,            // its agent expects the bodies exchanged
        COMMAND_AGENT3_WITH_PLANE = 4,         // plane at HEADER_SIZE, data at HEADER_SIZE_WITH_PLANE
        COMMAND_AGENT3_WITH_PLANE_FLIPPED = 5, // as 4, bodies exchanged
        COMMAND_CLASSIC_AGENT = 6              // a classic agent through the bridge
    };
    enum
    {
        HEADER_SIZE = 16,
        HEADER_SIZE_WITH_PLANE = 32
    };

    HK_FORCE_INLINE hkpAgent3Header* getHeader() { return reinterpret_cast<hkpAgent3Header*>(this); }
    HK_FORCE_INLINE bool hasPlane() const
    {
        return m_command == COMMAND_AGENT3_WITH_PLANE || m_command == COMMAND_AGENT3_WITH_PLANE_FLIPPED;
    }
    HK_FORCE_INLINE bool isFlipped() const
    {
        return m_command == COMMAND_AGENT3_FLIPPED || m_command == COMMAND_AGENT3_WITH_PLANE_FLIPPED;
    }
    HK_FORCE_INLINE bool hasAgent() const { return m_command >= COMMAND_AGENT3; }
    HK_FORCE_INLINE hkVector4& getSeparatingPlane() { return *reinterpret_cast<hkVector4*>(this + 1); }
    HK_FORCE_INLINE void* getAgentData()
    {
        return reinterpret_cast<char*>(this) + (hasPlane() ? int(HEADER_SIZE_WITH_PLANE) : int(HEADER_SIZE));
    }
    // Both keys as one number ordered as the stream is: key A first, then key B.
    HK_FORCE_INLINE hkUint64 getKeyPair() const { return (hkUint64(m_keyA) << 32) | m_keyB; }

    hkUint8 m_command;
    hkUint8 m_agentType;
    hkUint8 m_pointCount;
    hkUint8 m_entrySize;
    hkpShapeKey m_keyA; // HK_INVALID_SHAPE_KEY when side A is not a collection
    hkpShapeKey m_keyB;
    hkReal m_tim; // commands 4 and 5
};
static_assert(sizeof(hkpAgent3StreamEntry) == hkpAgent3StreamEntry::HEADER_SIZE, "child entry header");

// A pair of child keys of a collection-collection hit list.
struct hkpShapeKeyPair
{
    hkpShapeKey m_keyA;
    hkpShapeKey m_keyB;
};

class hkpAgent3Stream
{
public:
    enum
    {
        SECTOR_SIZE = 512,
        SECTOR_HEADER_SIZE = 16,
        SECTOR_DATA_SIZE = SECTOR_SIZE - SECTOR_HEADER_SIZE, // 496
        MEMORY_CLASS = 39,
        MIN_SECTOR_SLOTS = 4
    };

    struct alignas(16) Sector
    {
        hkUint32 m_bytesUsed; // bytes of entries after the header
        hkUint32 m_reserved[3];
        hkUint8 m_data[SECTOR_DATA_SIZE];

        HK_FORCE_INLINE hkpAgent3StreamEntry* getBegin()
        {
            return reinterpret_cast<hkpAgent3StreamEntry*>(m_data);
        }
        HK_FORCE_INLINE hkpAgent3StreamEntry* getEnd()
        {
            return reinterpret_cast<hkpAgent3StreamEntry*>(m_data + m_bytesUsed);
        }
    };
    static_assert(sizeof(Sector) == SECTOR_SIZE, "sector size");

    // What a pass needs besides the stream: the parent pair (body A against collection body B, or two
    // collections) and the containers whose children the keys name.
    struct Context
    {
        const hkpAgent3Input* m_input;         // the parent's input
        const hkpShapeContainer* m_containerA; // null unless A is a collection too
        const hkpShapeContainer* m_containerB; // the collection of body B
    };

    // The paired penetration solve of the weld-conflict pass: shape A against the child shapes of two
    // conflicting points, both points rewritten. Answers 0 when both were written, 1 when nothing was.
    typedef int (*ConflictSolveFunc)(const hkpCdBody& bodyA, const hkpCdBody& childB0,
                                     const hkpCdBody& childB1, hkpProcessCdPoint& point0,
                                     hkpProcessCdPoint& point1);

    hkpAgent3Stream() = default;
    hkpAgent3Stream(const hkpAgent3Stream&) = delete;
    hkpAgent3Stream& operator=(const hkpAgent3Stream&) = delete;

    hkArray<Sector*> m_sectors;

    // One sector holding only the end entry.
    static void init(hkpAgent3Stream& stream);
    // Destroys every child and frees every sector; the stream is then empty (not even an end entry).
    static void destroy(hkpAgent3Stream& stream, hkpCollisionDispatcher* dispatcher, hkpContactMgr* mgr,
                        hkpConstraintOwner& constraintOwner);
    // The child with both keys and its data, or null.
    static hkpAgent3StreamEntry* findEntry(hkpAgent3Stream& stream, hkpShapeKey keyA, hkpShapeKey keyB,
                                           void** dataOut);
    static void invalidateTim(hkpAgent3Stream& stream, const hkpCollisionInput& input);
    static void warpTime(hkpAgent3Stream& stream, hkReal oldTime, hkReal newTime,
                         const hkpCollisionInput& input);

    // One step of a single collection: hitKeys sorted ascending and ending with HK_INVALID_SHAPE_KEY, or
    // null to keep and run every child.
    static void process(hkpAgent3Stream& stream, const Context& context, const hkpShapeKey* hitKeys,
                        hkpProcessCollisionOutput& output);
    // The same for collection against collection: pairs sorted by (keyA, keyB), ending with (-1, -1).
    static void processCollectionPairs(hkpAgent3Stream& stream, const Context& context,
                                       const hkpShapeKeyPair* hitPairs, hkpProcessCollisionOutput& output);

    // After a filter change: children the filter now disables are destroyed and dropped; the others get
    // their updateFilter slot. Placeholders of children the filter now enables are dropped too, so that
    // the next pass creates the child while its key is still hit.
    static void updateShapeCollectionFilter(hkpAgent3Stream& stream, const Context& context,
                                            hkpConstraintOwner& constraintOwner);
    static void updateShapeCollectionFilter2(hkpAgent3Stream& stream, const Context& context,
                                             hkpConstraintOwner& constraintOwner);
    // The same for the stream of a classic collection agent over bodyB's container: the parent input is
    // built from the collision input, with no motion.
    static void updateShapeCollectionFilter(hkpAgent3Stream& stream, const hkpCdBody& bodyA,
                                            const hkpCdBody& bodyB, const hkpCollisionInput& input,
                                            hkpContactMgr* contactMgr, hkpConstraintOwner& constraintOwner);

    static void calcContentStatistics(hkpAgent3Stream& stream, const hkpCollisionInput& input,
                                      hkStatisticsCollector* collector);
    // The same for an owner that keeps only the dispatcher its children came from.
    static void calcContentStatistics(hkpAgent3Stream& stream, hkpCollisionDispatcher* dispatcher,
                                      hkStatisticsCollector* collector);

    // Settles the potential points a welding pass recorded (see hkpPotentialContactBuffer). firstOfPass:
    // the pass's first output record, from which on the points it added at once (on a triangle's face)
    // hold a round A up against the potential points beside them; null: none.
    static void resolveConflicts(const Context& context, hkpPotentialContactBuffer& buffer,
                                 hkpProcessCollisionOutput& output,
                                 const hkpProcessCdPoint* firstOfPass = nullptr);
    // The pair test of the conflict pass: 0 no conflict, 1 P is dropped, 2 P conflicts with Q. Only
    // points at one place of the mesh (within t + e + 0.05 s of each other) can conflict.
    // t: the convex radius of A's shape; e: extra radius; s: the quality record's first distance.
    static int checkConflict(const hkpProcessCdPoint& p, hkUint32 featureKeyP, const hkpProcessCdPoint& q,
                             hkUint32 featureKeyQ, hkReal t, hkReal e, hkReal s);

    // The solver the conflict pass uses; the default is the paired penetration-depth solver. Null
    // restores the default.
    static void setConflictSolveFunc(ConflictSolveFunc func);
    static ConflictSolveFunc getConflictSolveFunc();
};

// A collection family keeps its stream in its agent-track data.
HK_AGENT3_ASSERT_DATA_FITS(hkpAgent3Stream);
