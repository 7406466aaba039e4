// Holds the contact constraints that a narrow-phase job adds to or removes from its island, so that no job
// changes constraint records (and the shared fixed body's lists) while other jobs run. While installed on
// a thread, the contact managers hand their attach and detach requests here; the post-collide work runs
// them later, in the order they were made.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/constraint/instance/hkpConstraintOwner.h"

class hkMutex;

class hkpWorld;
class hkpSimulationIsland;

class hkpDeferredConstraintOwner : public hkpConstraintOwner
{
public:
    enum Kind : hkUint8
    {
        ADD = 0,
        REMOVE = 1
    };
    // A pending change: 16 bytes per record in the original layout, here with a full pointer.
    struct PendingRecord
    {
        hkpConstraintInstance* m_constraint;
        hkUint8 m_kind;
        hkUint8 m_pad[3];
        hkUint32 m_callbackRequest;
    };
    static_assert(sizeof(PendingRecord::m_constraint) == sizeof(void*),
                  "a pending record holds a full pointer");
    enum
    {
        // Records kept before the buffer grows; it grows as needed, never overruns.
        INITIAL_RECORDS = 15
    };

    hkpDeferredConstraintOwner();
    ~hkpDeferredConstraintOwner() override;

    void addConstraint(hkpConstraintInstance* constraint);
    void removeConstraint(hkpConstraintInstance* constraint);
    // ORs the flags into the constraint's record when it has one, else into its pending addition.
    void addCallbackRequest(hkpConstraintInstance* constraint, hkUint32 flags);

    int getNumPending() const { return m_pending.getSize(); }
    const PendingRecord* getPending() const { return m_pending.begin(); }
    hkpConstraintInstance* getLastConstraint() const { return m_lastConstraint; }
    int getNumAdded() const { return m_numAdded; }

    // The island whose totals changes (new and lost contact points) this owner keeps while it is
    // installed; null: none.
    void setIsland(hkpSimulationIsland* island) { m_island = island; }
    hkpSimulationIsland* getIsland() const { return m_island; }

    // First the totals it kept go to the island, then the attaches and detaches run in record order and fires
    // the world's constraint listeners; an addition whose contact constraint lost all its points again is
    // dropped, a removal of a constraint no longer attached is skipped. Empties the buffer.
    // sharedLock, when given, is held while a constraint is attached or detached that changes what other
    // islands' flushes may change too (a fixed body's lists, the records of a body in contact with a fixed
    // body, a second island), and only then: owners of different islands flush at once otherwise, and
    // no listener is called under it.
    void flush(hkpWorld* world, hkMutex* sharedLock = HK_NULL);
    // Fetches early what a flush of the owners reads: the pending constraints (level 0), their data,
    // records and entities (1), then the contacts' atoms and the ends of the entities' constraint lists
    // (2; not a fixed body's, which other islands' flushes may be changing). Each level needs the lines the
    // one before fetched; the flush is bound by these misses.
    static void prefetchPending(hkpDeferredConstraintOwner* const* owners, int numOwners, int level);
    // Flushes the owners one after the other, after fetching what their flushes read; answers the number
    // of pending records they held.
    static int flushInOrder(hkpDeferredConstraintOwner* const* owners, int numOwners, hkpWorld* world,
                            hkMutex* sharedLock = HK_NULL);
    void clear();

    // The owner the calling thread's contact managers defer to (null: they attach at once).
    static hkpDeferredConstraintOwner* getThreadOwner();
    // Installs owner on the calling thread for its lifetime and restores the previous one afterwards.
    class Scope
    {
    public:
        explicit Scope(hkpDeferredConstraintOwner* owner);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        hkpDeferredConstraintOwner* m_previous;
    };

private:
    hkInplaceArray<PendingRecord, INITIAL_RECORDS> m_pending;
    hkpConstraintInstance* m_lastConstraint = HK_NULL;
    int m_numAdded = 0;
    hkpSimulationIsland* m_island = HK_NULL;
};
