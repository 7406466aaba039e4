// The class records of the physics types that stored data describes: the base classes written here and the
// world, entity, motion, collidable and shape classes of the simulation. Built before the program's main
// function and never freed.
#pragma once

#include "physics/base/reflection/hkClass.h"

extern hkClass hkpSimulationClass;
extern hkClass hkpWorldClass;
extern hkClass hkpPhantomClass;
extern hkClass hkpRigidBodyClass;
extern hkClass hkpWorldObjectClass;
extern hkClass hkpEntitySmallArraySerializeOverrideTypeClass;
extern hkClass hkpEntityCoprocessorCollisionCallbackClass;
extern hkClass hkpEntityExtendedListenersClass;
extern hkClass hkpEntityClass;
extern hkClass hkpPropertyValueClass;
extern hkClass hkpPropertyClass;
extern hkClass hkpKeyframedRigidMotionClass;
extern hkClass hkpMaxSizeMotionClass;
extern hkClass hkpMaterialClass;
extern hkClass hkpMotionClass;
extern hkClass hkpLinkedCollidableClass;
extern hkClass hkReferencedObjectClass;
extern hkClass hkMultiThreadCheckClass;
extern hkClass hkMotionStateClass;
extern hkClass hkBaseObjectClass;
extern hkClass hkSweptTransformClass;
extern hkClass hkpCollidableBoundingVolumeDataClass;
extern hkClass hkpCollidableClass;
extern hkClass hkpTypedBroadPhaseHandleClass;
extern hkClass hkpCdBodyClass;
extern hkClass hkpShapeClass;
extern hkClass hkpBroadPhaseHandleClass;
extern hkClass hkAabbClass;
extern hkClass hkAabbUint32Class;

// All 29 records in the order above, then null.
extern const hkClass* const hkBaseClassList[];

enum
{
    HK_NUM_BASE_CLASSES = 29
};

// The size this machine's layout gives a record's class (the code's own size for classes defined here); -1
// for classes that are not among the records above.
int hkBaseClassLayoutSize(const hkClass* cls);
