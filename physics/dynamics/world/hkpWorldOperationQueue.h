// The world's queue of changes that arrived while it was locked, and the executor that performs them when
// the lock count returns to 0. Queueing is safe from several threads; execution runs on the thread that
// unlocks.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/dynamics/world/hkpWorldOperation.h"

class hkpWorld;

class hkpWorldOperationQueue
{
public:
    enum : hkUint32
    {
        BATCH_COPY_FAILED_ID = 0x3a8f1c20,
        BOX_COPY_FAILED_ID = 0x3a8f1c21
    };

    explicit hkpWorldOperationQueue(hkpWorld* world);
    ~hkpWorldOperationQueue();

    // Stores the record and takes the references and copies its kind needs. Kinds 29 and 30 act at once;
    // island merges go to their own list while merges are collected.
    void queueOperation(const hkpWorldOperation::BaseOperation& operation);
    // Queues a batch kind over count objects (null entries allowed), in records of at most MAX_BATCH_COUNT
    // objects: a record counts its objects in 16 bits. Nothing for a count of 0 or less.
    static void queueBatch(hkpWorld* world, hkpWorldOperation::Type type, const void* const* objects,
                           int count, hkUint8 mode = 0);
    enum : int
    {
        MAX_BATCH_COUNT = 0xffff
    };
    // Island merges first (sorted by the islands' storage indices), then every record in order; records
    // queued meanwhile run before the next outer record.
    void executeAllPending();

    // Drops every queued record unexecuted, releasing what queueing took.
    void discardAll();
    // Orders island merges by the storage index of entity A's island, then of entity B's, ascending.
    static void sortIslandMerges(hkArray<hkpWorldOperation::BaseOperation>& merges);
    // Releases what queueing took for the record.
    static void releaseOperation(const hkpWorldOperation::BaseOperation& operation);
    // True for the kinds whose object word names a counted object.
    static bool holdsObjectReference(int type);

    hkArray<hkpWorldOperation::BaseOperation> m_pending;
    hkpWorld* m_world;
    hkArray<hkpWorldOperation::BaseOperation> m_islandMerges;
    hkInt32 m_collectIslandMerges = 0;
    hkMutex m_lock;

private:
    void execute(const hkpWorldOperation::BaseOperation& operation);
};
