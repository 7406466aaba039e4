// Attaching a constraint to its owner: the record in the master entity's array, the runtime bytes in its
// runtime buffer, the slave list entry and the owner's totals; and the reverse.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkpConstraintInstance;

namespace hkpConstraintAttachUtil
{
// Refused (reported, nothing changes) for an instance without entity A or B or without data, or one
// already attached.
void attachConstraint(hkpConstraintInstance* instance);
void detachConstraint(hkpConstraintInstance* instance);

// Runs the additions (kind 0) and removals (kind 1) that a deferred owner collected; any other kind ends
// the flush. The callbacks fire through the hooks when they are set.
struct PendingOperation
{
    hkUint8 m_kind;
    hkpConstraintInstance* m_constraint;
    hkUint32 m_callbackRequest;
};
typedef void (*ConstraintCallback)(hkpConstraintInstance* constraint);
void flushPendingConstraintOps(const PendingOperation* ops, int count, ConstraintCallback fireAdded,
                               ConstraintCallback fireRemoved);
} // namespace hkpConstraintAttachUtil

class hkpEntity;
namespace hkpConstraintAttachUtil
{
// The constraint whose record joins exactly these two entities (either order), searching entity 1's
// master records first; null when there is none.
hkpConstraintInstance* findConstraintBetween(hkpEntity* entity1, hkpEntity* entity2);
} // namespace hkpConstraintAttachUtil
