// What holds attached constraints and their solver totals: a simulation island, or the deferred owner of
// a dynamics job. The dynamics library derives its owners from this.
#pragma once

#include "physics/constraint/data/hkpConstraintInfo.h"

class hkpConstraintInstance;

class hkpConstraintOwner
{
public:
    virtual ~hkpConstraintOwner() = default;

    // Checks that the caller may change the owner's constraints; nothing by default.
    virtual void checkAccessRw() {}

    // Adds a cost to the owner's totals and to the constraint's record: the largest schema size
    // becomes the largest of itself, the info's maximum and the info's schema bytes (a negative cost
    // never raises it), then at least the record's schema bytes.
    virtual void addConstraintStatistics(hkpConstraintInstance* constraint, const hkpConstraintInfo& delta);
    // Subtracts a cost from the totals and the record; the largest schema size stays.
    virtual void subtractConstraintStatistics(hkpConstraintInstance* constraint,
                                              const hkpConstraintInfo& delta);

    hkpConstraintInfo m_constraintInfo;
    int m_numConstraints = 0;
    // Of those, the joints (every constraint but a contact): an island with joints is solved with its
    // joint group, on one thread.
    int m_numJoints = 0;
};
