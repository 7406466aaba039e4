/*
 * Builds the reflection records of the base and simulation classes, then gives their members
 * offsets that fit the running build. Enumeration items feed enumerations, these feed the member
 * tables, and the class records tie them to a parent and an object size. Members start without a
 * real offset; the constructor of s_placeOffsets, which runs after the records above it are built,
 * writes m_offset and notes each class's size and alignment in s_layouts. A class is placed from
 * the layouts of its parent and embedded structures, so those have to be entered first. Afterwards
 * hkBaseClassLayoutSize answers from the same table.
 */
#include "physics/base/reflection/hkBaseClasses.h"

#include "physics/base/math/hkMotionState.h"
#include "physics/base/math/hkSweptTransform.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/thread/hkMultiThreadCheck.h"

#include <cstddef>
#include <cstring>

// Records of classes that this library defines take their sizes and offsets from the code. The simulation
// classes are defined by later parts of the library: their records keep the object sizes that stored data
// carries, and their member offsets are placed at start-up by this machine's layout rules (natural
// alignment, pointers of pointer size) in member order. The records of those classes move to their own
// sizes and offsetof when the classes are written.

namespace
{
typedef hkClassMember M;

// A C array count of 0 means a single value, not an empty array. The offset stays 0 here because
// PlaceOffsets writes m_offset once the layouts are known.
constexpr M plain(const char* name, M::Type type, int cArraySize = 0, int flags = 0)
{
    return M(name, nullptr, nullptr, hkUint8(type), M::TYPE_VOID, hkInt16(cArraySize), hkUint16(flags), 0);
}
// The class has to be non-null and placed before the class that holds this member, because
// placeByLayoutRules takes the member's size and alignment from that layout.
constexpr M structure(const char* name, const hkClass* cls, int cArraySize = 0, int flags = 0)
{
    return M(name, cls, nullptr, M::TYPE_STRUCT, M::TYPE_VOID, hkInt16(cArraySize), hkUint16(flags), 0);
}
// A pointer to an object of a described class, or to anything (cls null).
constexpr M pointer(const char* name, const hkClass* cls, int flags = 0)
{
    // The subtype tells whether the target is described. The target's own layout plays no part in
    // placing the member, so two classes may point at each other, as hkpSimulation and hkpWorld
    // do.
    return M(name, cls, nullptr, M::TYPE_POINTER, cls ? M::TYPE_STRUCT : M::TYPE_VOID, 0, hkUint16(flags), 0);
}
constexpr M array(const char* name, M::Type elementType, const hkClass* cls = nullptr, int flags = 0)
{
    // The element type travels as the subtype. With TYPE_STRUCT the class describes the elements
    // themselves, as for the properties of a world object; with TYPE_POINTER it describes what
    // they point to, as for the world's phantoms.
    return M(name, cls, nullptr, M::TYPE_ARRAY, hkUint8(elementType), 0, hkUint16(flags), 0);
}
// The width of the stored value is independent of its enumeration, so it is given separately and
// kept as the subtype: lastProcessingStep is stored as an 8-bit integer, previousStepResult as a
// 32-bit one. isFlags is for values that combine as bits.
constexpr M enumeration(const char* name, const hkClassEnum* e, M::Type storage, bool isFlags = false)
{
    return M(name, nullptr, e, isFlags ? M::TYPE_FLAGS : M::TYPE_ENUM, hkUint8(storage), 0, 0, 0);
}

typedef hkClassEnum::Item I;
} // namespace

// ---- Enumerations ----------------------------------------------------------------------------------------

static const I s_stepResultItems[] = {I(0, "HK_STEP_RESULT_SUCCESS"),
                                      I(1, "HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION"),
                                      I(2, "HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE"),
                                      I(3, "HK_STEP_RESULT_MEMORY_FAILURE_DURING_TOI_SOLVE")};
static const I s_lastProcessingStepItems[] = {I(0, "INTEGRATE"), I(1, "COLLIDE")};
// Member tables pick enumerations by index, so the order here matters: previousStepResult uses
// entry 0 and lastProcessingStep entry 1. The item counts are written by hand and have to follow
// the item arrays.
static const hkClassEnum s_simulationEnums[] = {
    hkClassEnum("hkpStepResult", s_stepResultItems, 4),
    hkClassEnum("LastProcessingStep", s_lastProcessingStepItems, 2)};

static const I s_simulationTypeItems[] = {I(0, "SIMULATION_TYPE_INVALID"), I(1, "SIMULATION_TYPE_DISCRETE"),
                                          I(2, "SIMULATION_TYPE_CONTINUOUS"),
                                          I(3, "SIMULATION_TYPE_MULTITHREADED")};
static const I s_contactPointGenerationItems[] = {I(0, "CONTACT_POINT_KEEP_ALL"),
                                                  I(1, "CONTACT_POINT_NEGATIVE_CREATE_DISTANCE"),
                                                  I(2, "CONTACT_POINT_NEGATIVE_MANIFOLD_TIM")};
// Entry 0 serves simulationType, stored in 32 bits, and entry 1 serves contactPointGeneration,
// stored in 8.
static const hkClassEnum s_worldEnums[] = {
    hkClassEnum("SimulationType", s_simulationTypeItems, 4),
    hkClassEnum("ContactPointGeneration", s_contactPointGenerationItems, 3)};

static const I s_broadPhaseTypeItems[] = {I(0, "BROAD_PHASE_INVALID"), I(1, "BROAD_PHASE_ENTITY"),
                                          I(2, "BROAD_PHASE_PHANTOM"), I(3, "BROAD_PHASE_BORDER"),
                                          I(4, "BROAD_PHASE_MAX_ID")};
// Attached to the record of hkpWorldObject, while the member that refers to it by index is type in
// hkpTypedBroadPhaseHandle.
static const hkClassEnum s_worldObjectEnums[] = {hkClassEnum("BroadPhaseType", s_broadPhaseTypeItems, 5)};

// Values 1 and 2 combine to 3, which has a name of its own; the eventFilter member is declared as
// a plain enumeration, not as flags.
static const I s_coprocessorFilterItems[] = {
    I(0, "COPROCESSOR_SEND_NONE"), I(1, "COPROCESSOR_SEND_CONTACT_POINT_ADDED"),
    I(2, "COPROCESSOR_SEND_CONTACT_POINT_PROCESS"), I(3, "COPROCESSOR_SEND_CONTACT_POINT_ADDED_OR_PROCESS"),
    I(4, "COPROCESSOR_SEND_CONTACT_POINT_REMOVED")};
static const hkClassEnum s_entityEnums[] = {
    hkClassEnum("CoprocessorCollisionCallbackEventFilter", s_coprocessorFilterItems, 5)};

static const I s_responseTypeItems[] = {I(0, "RESPONSE_INVALID"), I(1, "RESPONSE_SIMPLE_CONTACT"),
                                        I(2, "RESPONSE_REPORTING"), I(3, "RESPONSE_NONE"),
                                        I(4, "RESPONSE_MAX_ID")};
static const hkClassEnum s_materialEnums[] = {hkClassEnum("ResponseType", s_responseTypeItems, 5)};

// Values run from 0 to 10 without a gap. The MAX_ID item is one past the last motion type and is
// included in the count of 11 passed below.
static const I s_motionTypeItems[] = {
    I(0, "MOTION_INVALID"),          I(1, "MOTION_DYNAMIC"),
    I(2, "MOTION_SPHERE_INERTIA"),   I(3, "MOTION_STABILIZED_SPHERE_INERTIA"),
    I(4, "MOTION_BOX_INERTIA"),      I(5, "MOTION_STABILIZED_BOX_INERTIA"),
    I(6, "MOTION_KEYFRAMED"),        I(7, "MOTION_FIXED"),
    I(8, "MOTION_THIN_BOX_INERTIA"), I(9, "MOTION_CHARACTER"),
    I(10, "MOTION_MAX_ID")};
static const hkClassEnum s_motionEnums[] = {hkClassEnum("MotionType", s_motionTypeItems, 11)};

// One bit per reason and no item for zero: a value of 5 is the user request (1) together with the
// modifier request (4). The forceCollideOntoMainCore member is therefore declared as flags.
static const I s_forceCollideItems[] = {I(1, "FORCE_MAIN_CORE_USER_REQUEST"),
                                        I(2, "FORCE_MAIN_CORE_SHAPE_REQUEST"),
                                        I(4, "FORCE_MAIN_CORE_MODIFIER_REQUEST")};
static const hkClassEnum s_collidableEnums[] = {
    hkClassEnum("ForceCollideOntoMainCoreReasons", s_forceCollideItems, 3)};

// The values come from the enumerators of the class, so the record follows when they change; the
// read modes below are written as plain numbers.
static const I s_threadCheckStateItems[] = {
    I(int(hkMultiThreadCheck::CHECKS_DISABLED), "CHECKS_DISABLED"),
    I(int(hkMultiThreadCheck::UNMARKED), "UNMARKED"),
    I(int(hkMultiThreadCheck::MARKED_RO_RECURSIVE), "MARKED_RO_RECURSIVE"),
    I(int(hkMultiThreadCheck::MARKED_RO), "MARKED_RO")};
static const I s_threadCheckReadModeItems[] = {I(0, "THIS_OBJECT_ONLY"), I(1, "RECURSIVE")};
static const hkClassEnum s_threadCheckEnums[] = {hkClassEnum("State", s_threadCheckStateItems, 4),
                                                 hkClassEnum("ReadMode", s_threadCheckReadModeItems, 2)};

// ---- Members ---------------------------------------------------------------------------------------------

static hkClassMember s_simulationMembers[] = {
    plain("determinismCheckFrameCounter", M::TYPE_UINT32),
    pointer("world", &hkpWorldClass),
    enumeration("lastProcessingStep", &s_simulationEnums[1], M::TYPE_UINT8),
    plain("currentTime", M::TYPE_REAL),
    plain("currentPsiTime", M::TYPE_REAL),
    plain("physicsDeltaTime", M::TYPE_REAL),
    plain("simulateUntilTime", M::TYPE_REAL),
    plain("frameMarkerPsiSnap", M::TYPE_REAL),
    enumeration("previousStepResult", &s_simulationEnums[0], M::TYPE_UINT32)};

// Order is layout: placeByLayoutRules puts each member after the one before it, so moving, adding
// or dropping an entry can shift the offsets of those that follow. The name broadPhaseExtents is
// also a key in s_unreflectedFields and has to match it exactly, or no room is kept for the fields
// left out.
static hkClassMember s_worldMembers[] = {
    pointer("simulation", &hkpSimulationClass), plain("gravity", M::TYPE_VECTOR4),
    pointer("fixedIsland", nullptr), pointer("fixedRigidBody", &hkpRigidBodyClass),
    array("activeSimulationIslands", M::TYPE_POINTER), array("inactiveSimulationIslands", M::TYPE_POINTER),
    array("dirtySimulationIslands", M::TYPE_POINTER), pointer("maintenanceMgr", nullptr),
    pointer("memoryWatchDog", nullptr), pointer("broadPhase", nullptr),
    pointer("broadPhaseDispatcher", nullptr), pointer("phantomBroadPhaseListener", nullptr),
    pointer("entityEntityBroadPhaseListener", nullptr), pointer("broadPhaseBorderListener", nullptr),
    pointer("multithreadedSimulationJobData", nullptr), pointer("collisionInput", nullptr),
    pointer("collisionFilter", nullptr), pointer("collisionDispatcher", nullptr),
    pointer("convexListFilter", nullptr), pointer("pendingOperations", nullptr),
    plain("pendingOperationsCount", M::TYPE_INT32), plain("criticalOperationsLockCount", M::TYPE_INT32),
    plain("criticalOperationsLockCountForPhantoms", M::TYPE_INT32),
    plain("blockExecutingPendingOperations", M::TYPE_BOOL), plain("criticalOperationsAllowed", M::TYPE_BOOL),
    pointer("pendingOperationQueues", nullptr), plain("pendingOperationQueueCount", M::TYPE_INT32),
    structure("multiThreadCheck", &hkMultiThreadCheckClass),
    plain("processActionsInSingleThread", M::TYPE_BOOL), plain("minDesiredIslandSize", M::TYPE_UINT32),
    pointer("modifyConstraintCriticalSection", nullptr), pointer("worldLock", nullptr),
    pointer("islandDirtyListCriticalSection", nullptr), pointer("propertyMasterLock", nullptr),
    plain("wantSimulationIslands", M::TYPE_BOOL), plain("snapCollisionToConvexEdgeThreshold", M::TYPE_REAL),
    plain("snapCollisionToConcaveEdgeThreshold", M::TYPE_REAL), plain("enableToiWeldRejection", M::TYPE_BOOL),
    plain("wantDeactivation", M::TYPE_BOOL), plain("shouldActivateOnRigidBodyTransformChange", M::TYPE_BOOL),
    plain("deactivationReferenceDistance", M::TYPE_REAL),
    plain("toiCollisionResponseRotateNormal", M::TYPE_REAL), plain("processToisMultithreaded", M::TYPE_BOOL),
    plain("maxSectorsPerCollideTask", M::TYPE_INT32), plain("maxEntriesPerToiCollideTask", M::TYPE_INT32),
    enumeration("simulationType", &s_worldEnums[0], M::TYPE_INT32), plain("lastEntityUid", M::TYPE_UINT32),
    array("phantoms", M::TYPE_POINTER, &hkpPhantomClass), array("actionListeners", M::TYPE_POINTER),
    array("entityListeners", M::TYPE_POINTER), array("phantomListeners", M::TYPE_POINTER),
    array("constraintListeners", M::TYPE_POINTER), array("worldDeletionListeners", M::TYPE_POINTER),
    array("islandActivationListeners", M::TYPE_POINTER),
    array("worldPostSimulationListeners", M::TYPE_POINTER),
    array("worldPostIntegrateListeners", M::TYPE_POINTER),
    array("worldPostCollideListeners", M::TYPE_POINTER),
    array("islandPostIntegrateListeners", M::TYPE_POINTER),
    array("islandPostCollideListeners", M::TYPE_POINTER), array("collisionListeners", M::TYPE_POINTER),
    array("contactImpulseLimitBreachedListeners", M::TYPE_POINTER), pointer("broadPhaseBorder", nullptr),
    // The step and solver information follow here in the world; the record leaves them out (see
    // s_unreflectedFields) and stored data does not carry them.
    plain("broadPhaseExtents", M::TYPE_VECTOR4, 2), plain("broadPhaseNumMarkers", M::TYPE_INT32),
    plain("sizeOfToiEventQueue", M::TYPE_INT32), plain("broadPhaseQuerySize", M::TYPE_INT32),
    plain("broadPhaseUpdateSize", M::TYPE_INT32),
    enumeration("contactPointGeneration", &s_worldEnums[1], M::TYPE_INT8)};

// With 12-byte arrays the two members add 24 bytes to the 128 of hkpWorldObject, which gives the
// 152 in the class record.
static hkClassMember s_phantomMembers[] = {array("overlapListeners", M::TYPE_POINTER),
                                           array("phantomListeners", M::TYPE_POINTER)};

// collidable and multiThreadCheck are embedded, so their classes have to be placed before this
// one; world is a pointer and makes no such demand on hkpWorld.
static hkClassMember s_worldObjectMembers[] = {pointer("world", &hkpWorldClass),
                                               plain("userData", M::TYPE_ULONG),
                                               structure("collidable", &hkpLinkedCollidableClass),
                                               structure("multiThreadCheck", &hkMultiThreadCheckClass),
                                               plain("name", M::TYPE_CSTRING),
                                               array("properties", M::TYPE_STRUCT, &hkpPropertyClass)};

// With 4-byte pointers this takes 4 + 2 + 2 = 8 bytes, the size in the record; with 8-byte
// pointers the 12 bytes in use are rounded up to 16.
static hkClassMember s_smallArrayMembers[] = {pointer("data", nullptr), plain("size", M::TYPE_UINT16),
                                              plain("capacityAndFlags", M::TYPE_UINT16)};

// With 4-byte pointers the members fall at 0, 4, 6 and 7 and fill the 8 bytes of the record
// without a gap.
static hkClassMember s_coprocessorCallbackMembers[] = {
    pointer("util", nullptr), plain("capacity", M::TYPE_UINT16),
    enumeration("eventFilter", &s_entityEnums[0], M::TYPE_UINT8), plain("userFilter", M::TYPE_UINT8)};

// Two embedded small arrays of 8 bytes make the 16 in the record; they come to 32 where pointers
// take 8 bytes.
static hkClassMember s_extendedListenersMembers[] = {
    structure("activationListeners", &hkpEntitySmallArraySerializeOverrideTypeClass),
    structure("entityListeners", &hkpEntitySmallArraySerializeOverrideTypeClass)};

// Seventeen entries, matched one for one by the offsets in EntityDefaults: a member added, removed
// or moved here needs the same change there. With 4-byte pointers and a parent of 128 bytes,
// material ends at 140, storageIndex is at 148, processContactCallbackDelay at 150, and motion
// starts at 208, a multiple of 16.
static hkClassMember s_entityMembers[] = {
    structure("material", &hkpMaterialClass),
    pointer("breakOffPartsUtil", nullptr),
    plain("solverData", M::TYPE_UINT32),
    plain("storageIndex", M::TYPE_UINT16),
    plain("processContactCallbackDelay", M::TYPE_UINT16),
    structure("constraintsMaster", &hkpEntitySmallArraySerializeOverrideTypeClass),
    array("constraintsSlave", M::TYPE_POINTER),
    array("constraintRuntime", M::TYPE_UINT8),
    pointer("simulationIsland", nullptr),
    plain("autoRemoveLevel", M::TYPE_INT8),
    plain("numUserDatasInContactPointProperties", M::TYPE_UINT8),
    plain("uid", M::TYPE_UINT32),
    structure("coprocessorCollisionCallback", &hkpEntityCoprocessorCollisionCallbackClass),
    pointer("extendedListeners", &hkpEntityExtendedListenersClass),
    structure("motion", &hkpMaxSizeMotionClass),
    structure("collisionListeners", &hkpEntitySmallArraySerializeOverrideTypeClass),
    structure("actions", &hkpEntitySmallArraySerializeOverrideTypeClass)};

static hkClassMember s_propertyValueMembers[] = {plain("data", M::TYPE_UINT64)};

// The explicit padding makes the value start at 8 even where 64-bit integers are aligned to 4, so
// the property takes 16 bytes either way.
static hkClassMember s_propertyMembers[] = {plain("key", M::TYPE_UINT32),
                                            plain("alignmentPadding", M::TYPE_UINT32),
                                            structure("value", &hkpPropertyValueClass)};

// responseType takes the byte at 0, the reals go to 4 and 8, and the end at 12 is the size in the
// record.
static hkClassMember s_materialMembers[] = {enumeration("responseType", &s_materialEnums[0], M::TYPE_INT8),
                                            plain("friction", M::TYPE_REAL),
                                            plain("restitution", M::TYPE_REAL)};

// savedMotion points to a class derived from this one, which works because a pointer needs no
// layout of its target. With 4-byte pointers, an 8-byte parent and a 176-byte motion state,
// motionState is at 16, savedMotion at 280 and savedQualityTypeIndex at 284; the end at 286 rounds
// up to 288.
static hkClassMember s_motionMembers[] = {enumeration("type", &s_motionEnums[0], M::TYPE_UINT8),
                                          plain("deactivationIntegrateCounter", M::TYPE_UINT8),
                                          plain("deactivationNumInactiveFrames", M::TYPE_UINT16, 2),
                                          structure("motionState", &hkMotionStateClass),
                                          plain("inertiaAndMassInv", M::TYPE_VECTOR4),
                                          plain("linearVelocity", M::TYPE_VECTOR4),
                                          plain("angularVelocity", M::TYPE_VECTOR4),
                                          plain("deactivationRefPosition", M::TYPE_VECTOR4, 2),
                                          plain("deactivationRefOrientation", M::TYPE_UINT32, 2),
                                          pointer("savedMotion", &hkpMaxSizeMotionClass),
                                          plain("savedQualityTypeIndex", M::TYPE_UINT16)};

// SERIALIZE_IGNORED does not take a member out of the layout: it still gets an offset and room.
// With 4-byte pointers the 12-byte array takes the 76 bytes of hkpCollidable to 88.
static hkClassMember s_linkedCollidableMembers[] = {
    // {agent entry, partner collidable} pairs that only live while simulating.
    array("collisionEntries", M::TYPE_VOID, nullptr, M::SERIALIZE_IGNORED)};

// placeWritten pairs offsets with members by index, not by name, so a new field goes into this
// table and into the matching offsets array of PlaceOffsets at the same position. The next three
// tables work the same way.
static hkClassMember s_referencedObjectMembers[] = {plain("memSizeAndFlags", M::TYPE_UINT16),
                                                    plain("referenceCount", M::TYPE_INT16)};

static hkClassMember s_multiThreadCheckMembers[] = {plain("threadId", M::TYPE_UINT32),
                                                    plain("markCount", M::TYPE_UINT16),
                                                    plain("markBitStack", M::TYPE_UINT16)};

static hkClassMember s_motionStateMembers[] = {
    plain("transform", M::TYPE_TRANSFORM),     structure("sweptTransform", &hkSweptTransformClass),
    plain("deltaAngle", M::TYPE_VECTOR4),      plain("objectRadius", M::TYPE_REAL),
    plain("linearDamping", M::TYPE_REAL),      plain("angularDamping", M::TYPE_REAL),
    plain("maxLinearVelocity", M::TYPE_UINT8), plain("maxAngularVelocity", M::TYPE_UINT8),
    plain("deactivationClass", M::TYPE_UINT8)};

static hkClassMember s_sweptTransformMembers[] = {
    plain("centerOfMass0", M::TYPE_VECTOR4), plain("centerOfMass1", M::TYPE_VECTOR4),
    plain("rotation0", M::TYPE_QUATERNION), plain("rotation1", M::TYPE_QUATERNION),
    plain("centerOfMassLocal", M::TYPE_VECTOR4)};

// Each triple of 32-bit values is followed by three expansion bytes and one more byte: min at 0,
// expansionMin at 12, expansionShift at 15, max at 16. childShapeAabbs lands at 36 with 4-byte
// pointers, for 40 bytes in all, and at 40 with 8-byte ones, for 48.
static hkClassMember s_boundingVolumeMembers[] = {plain("min", M::TYPE_UINT32, 3),
                                                  plain("expansionMin", M::TYPE_UINT8, 3),
                                                  plain("expansionShift", M::TYPE_UINT8),
                                                  plain("max", M::TYPE_UINT32, 3),
                                                  plain("expansionMax", M::TYPE_UINT8, 3),
                                                  plain("padding", M::TYPE_UINT8),
                                                  plain("numChildShapeAabbs", M::TYPE_UINT16),
                                                  pointer("childShapeAabbs", &hkAabbUint32Class)};

// The first three members pack into 4 bytes. After a 16-byte hkpCdBody they sit at 16, 17 and 18,
// the handle at 20, the bounding volume data at 32 and the penetration depth at 72, which ends at
// the 76 of the record.
static hkClassMember s_collidableMembers[] = {
    plain("ownerOffset", M::TYPE_INT8),
    enumeration("forceCollideOntoMainCore", &s_collidableEnums[0], M::TYPE_UINT8, true),
    plain("shapeSizeOnCoprocessor", M::TYPE_UINT16, 0, M::SERIALIZE_IGNORED),
    structure("broadPhaseHandle", &hkpTypedBroadPhaseHandleClass),
    structure("boundingVolumeData", &hkpCollidableBoundingVolumeDataClass),
    plain("allowedPenetrationDepth", M::TYPE_REAL)};

// After the parent's 4-byte id the members fall at 4, 5, 6 and 8 without padding. No pointer is
// involved, so the handle takes 12 bytes at any pointer size.
static hkClassMember s_typedBroadPhaseHandleMembers[] = {
    enumeration("type", &s_worldObjectEnums[0], M::TYPE_INT8), plain("ownerOffset", M::TYPE_INT8),
    plain("objectQualityType", M::TYPE_UINT16), plain("collisionFilterInfo", M::TYPE_UINT32)};

// Three pointers and a 32-bit key take 16 bytes with 4-byte pointers. With 8-byte pointers 4 bytes
// of padding follow shapeKey and the total is 32, which moves the members of hkpCollidable along.
static hkClassMember s_cdBodyMembers[] = {pointer("shape", &hkpShapeClass), plain("shapeKey", M::TYPE_UINT32),
                                          pointer("motion", nullptr), pointer("parent", &hkpCdBodyClass)};

static hkClassMember s_shapeMembers[] = {plain("userData", M::TYPE_ULONG), plain("type", M::TYPE_UINT32)};

static hkClassMember s_broadPhaseHandleMembers[] = {plain("id", M::TYPE_UINT32)};

static hkClassMember s_aabbMembers[] = {plain("min", M::TYPE_VECTOR4), plain("max", M::TYPE_VECTOR4)};

// Arranged like the head of the bounding volume data, with sortIndex in the byte that is padding
// there: 32 bytes without a gap.
static hkClassMember s_aabbUint32Members[] = {
    plain("min", M::TYPE_UINT32, 3),         plain("expansionMin", M::TYPE_UINT8, 3),
    plain("expansionShift", M::TYPE_UINT8),  plain("max", M::TYPE_UINT32, 3),
    plain("expansionMax", M::TYPE_UINT8, 3), plain("sortIndex", M::TYPE_UINT8)};

// ---- Defaults --------------------------------------------------------------------------------------------

namespace
{
// One offset per declared member of the entity, then the values.
struct EntityDefaults
{
    // Indexed like s_entityMembers, so the 17 has to equal the length of that table. The values
    // start right after it, at byte 68.
    hkInt32 offsets[17];
    hkUint16 processContactCallbackDelay;
};
// An entry of -1 marks a member without a default. Index 4, processContactCallbackDelay, is the
// one that has a value: its entry holds 68, the position in this structure where 0xffff is found.
const EntityDefaults s_entityDefaults = {{-1, -1, -1, -1,
                                          hkInt32(offsetof(EntityDefaults, processContactCallbackDelay)), -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                         0xffff};
} // namespace

// ---- Classes ---------------------------------------------------------------------------------------------

#define HK_N(a) int(sizeof(a) / sizeof(a[0]))

// The parent is named by address although its record is defined further down; placeByLayoutRules
// reads it after all the records exist. The 44 equals the layout with 4-byte pointers and an
// 8-byte parent. With 8-byte pointers and a 16-byte parent the same members come to 64, and that
// figure goes to s_layouts, not into this record.
hkClass hkpSimulationClass("hkpSimulation", &hkReferencedObjectClass, 44, nullptr, 0, s_simulationEnums,
                           HK_N(s_simulationEnums), s_simulationMembers, HK_N(s_simulationMembers), nullptr,
                           nullptr, 1);
hkClass hkpWorldClass("hkpWorld", &hkReferencedObjectClass, 784, nullptr, 0, s_worldEnums, HK_N(s_worldEnums),
                      s_worldMembers, HK_N(s_worldMembers), nullptr, nullptr, 1);
hkClass hkpPhantomClass("hkpPhantom", &hkpWorldObjectClass, 152, nullptr, 0, nullptr, 0, s_phantomMembers,
                        HK_N(s_phantomMembers), nullptr, nullptr, 0);
// Without members of its own the class ends where hkpEntity ends, so both records carry 512.
hkClass hkpRigidBodyClass("hkpRigidBody", &hkpEntityClass, 512, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                          nullptr, 0);
hkClass hkpWorldObjectClass("hkpWorldObject", &hkReferencedObjectClass, 128, nullptr, 0, s_worldObjectEnums,
                            HK_N(s_worldObjectEnums), s_worldObjectMembers, HK_N(s_worldObjectMembers),
                            nullptr, nullptr, 0);
hkClass hkpEntitySmallArraySerializeOverrideTypeClass("hkpEntitySmallArraySerializeOverrideType", nullptr, 8,
                                                      nullptr, 0, nullptr, 0, s_smallArrayMembers,
                                                      HK_N(s_smallArrayMembers), nullptr, nullptr, 0);
hkClass hkpEntityCoprocessorCollisionCallbackClass("hkpEntityCoprocessorCollisionCallback", nullptr, 8,
                                                   nullptr, 0, nullptr, 0, s_coprocessorCallbackMembers,
                                                   HK_N(s_coprocessorCallbackMembers), nullptr, nullptr, 0);
hkClass hkpEntityExtendedListenersClass("hkpEntityExtendedListeners", nullptr, 16, nullptr, 0, nullptr, 0,
                                        s_extendedListenersMembers, HK_N(s_extendedListenersMembers), nullptr,
                                        nullptr, 0);
// The one record here that passes default values. Their address leads to a table of one offset per
// member, so it depends on the order of s_entityMembers.
hkClass hkpEntityClass("hkpEntity", &hkpWorldObjectClass, 512, nullptr, 0, s_entityEnums, HK_N(s_entityEnums),
                       s_entityMembers, HK_N(s_entityMembers), &s_entityDefaults, nullptr, 0);
hkClass hkpPropertyValueClass("hkpPropertyValue", nullptr, 8, nullptr, 0, nullptr, 0, s_propertyValueMembers,
                              HK_N(s_propertyValueMembers), nullptr, nullptr, 0);
hkClass hkpPropertyClass("hkpProperty", nullptr, 16, nullptr, 0, nullptr, 0, s_propertyMembers,
                         HK_N(s_propertyMembers), nullptr, nullptr, 0);
// Neither this class nor hkpMaxSizeMotion declares members, so the layout gives both the size and
// alignment of hkpMotion, and an entity that embeds hkpMaxSizeMotion gets the room of a full
// motion.
hkClass hkpKeyframedRigidMotionClass("hkpKeyframedRigidMotion", &hkpMotionClass, 288, nullptr, 0, nullptr, 0,
                                     nullptr, 0, nullptr, nullptr, 0);
hkClass hkpMaxSizeMotionClass("hkpMaxSizeMotion", &hkpKeyframedRigidMotionClass, 288, nullptr, 0, nullptr, 0,
                              nullptr, 0, nullptr, nullptr, 0);
hkClass hkpMaterialClass("hkpMaterial", nullptr, 12, nullptr, 0, s_materialEnums, HK_N(s_materialEnums),
                         s_materialMembers, HK_N(s_materialMembers), nullptr, nullptr, 0);
hkClass hkpMotionClass("hkpMotion", &hkReferencedObjectClass, 288, nullptr, 0, s_motionEnums,
                       HK_N(s_motionEnums), s_motionMembers, HK_N(s_motionMembers), nullptr, nullptr, 0);
hkClass hkpLinkedCollidableClass("hkpLinkedCollidable", &hkpCollidableClass, 88, nullptr, 0, nullptr, 0,
                                 s_linkedCollidableMembers, HK_N(s_linkedCollidableMembers), nullptr, nullptr,
                                 0);
hkClass hkReferencedObjectClass("hkReferencedObject", &hkBaseObjectClass, int(sizeof(hkReferencedObject)),
                                nullptr, 0, nullptr, 0, s_referencedObjectMembers,
                                HK_N(s_referencedObjectMembers), nullptr, nullptr, 0);
hkClass hkMultiThreadCheckClass("hkMultiThreadCheck", nullptr, int(sizeof(hkMultiThreadCheck)), nullptr, 0,
                                s_threadCheckEnums, HK_N(s_threadCheckEnums), s_multiThreadCheckMembers,
                                HK_N(s_multiThreadCheckMembers), nullptr, nullptr, 0);
hkClass hkMotionStateClass("hkMotionState", nullptr, int(sizeof(hkMotionState)), nullptr, 0, nullptr, 0,
                           s_motionStateMembers, HK_N(s_motionStateMembers), nullptr, nullptr, 0);
// A root without members. PlaceOffsets enters its real size and alignment directly, so the virtual
// table pointer is accounted for.
hkClass hkBaseObjectClass("hkBaseObject", nullptr, int(sizeof(hkBaseObject)), nullptr, 1, nullptr, 0, nullptr,
                          0, nullptr, nullptr, 0);
hkClass hkSweptTransformClass("hkSweptTransform", nullptr, int(sizeof(hkSweptTransform)), nullptr, 0, nullptr,
                              0, s_sweptTransformMembers, HK_N(s_sweptTransformMembers), nullptr, nullptr, 0);
hkClass hkpCollidableBoundingVolumeDataClass("hkpCollidableBoundingVolumeData", nullptr, 40, nullptr, 0,
                                             nullptr, 0, s_boundingVolumeMembers,
                                             HK_N(s_boundingVolumeMembers), nullptr, nullptr, 0);
hkClass hkpCollidableClass("hkpCollidable", &hkpCdBodyClass, 76, nullptr, 0, s_collidableEnums,
                           HK_N(s_collidableEnums), s_collidableMembers, HK_N(s_collidableMembers), nullptr,
                           nullptr, 0);
hkClass hkpTypedBroadPhaseHandleClass("hkpTypedBroadPhaseHandle", &hkpBroadPhaseHandleClass, 12, nullptr, 0,
                                      nullptr, 0, s_typedBroadPhaseHandleMembers,
                                      HK_N(s_typedBroadPhaseHandleMembers), nullptr, nullptr, 0);
hkClass hkpCdBodyClass("hkpCdBody", nullptr, 16, nullptr, 0, nullptr, 0, s_cdBodyMembers,
                       HK_N(s_cdBodyMembers), nullptr, nullptr, 0);
hkClass hkpShapeClass("hkpShape", &hkReferencedObjectClass, 16, nullptr, 0, nullptr, 0, s_shapeMembers,
                      HK_N(s_shapeMembers), nullptr, nullptr, 0);
hkClass hkpBroadPhaseHandleClass("hkpBroadPhaseHandle", nullptr, 4, nullptr, 0, nullptr, 0,
                                 s_broadPhaseHandleMembers, HK_N(s_broadPhaseHandleMembers), nullptr, nullptr,
                                 0);
hkClass hkAabbClass("hkAabb", nullptr, 32, nullptr, 0, nullptr, 0, s_aabbMembers, HK_N(s_aabbMembers),
                    nullptr, nullptr, 0);
hkClass hkAabbUint32Class("hkAabbUint32", nullptr, 32, nullptr, 0, nullptr, 0, s_aabbUint32Members,
                          HK_N(s_aabbUint32Members), nullptr, nullptr, 0);

// The null entry ends the list for code that walks it without a count. The 29 classes before it
// are the same ones PlaceOffsets lays out: a new class needs an entry here, a place there and room
// in s_layouts.
const hkClass* const hkBaseClassList[] = {&hkpSimulationClass,
                                          &hkpWorldClass,
                                          &hkpPhantomClass,
                                          &hkpRigidBodyClass,
                                          &hkpWorldObjectClass,
                                          &hkpEntitySmallArraySerializeOverrideTypeClass,
                                          &hkpEntityCoprocessorCollisionCallbackClass,
                                          &hkpEntityExtendedListenersClass,
                                          &hkpEntityClass,
                                          &hkpPropertyValueClass,
                                          &hkpPropertyClass,
                                          &hkpKeyframedRigidMotionClass,
                                          &hkpMaxSizeMotionClass,
                                          &hkpMaterialClass,
                                          &hkpMotionClass,
                                          &hkpLinkedCollidableClass,
                                          &hkReferencedObjectClass,
                                          &hkMultiThreadCheckClass,
                                          &hkMotionStateClass,
                                          &hkBaseObjectClass,
                                          &hkSweptTransformClass,
                                          &hkpCollidableBoundingVolumeDataClass,
                                          &hkpCollidableClass,
                                          &hkpTypedBroadPhaseHandleClass,
                                          &hkpCdBodyClass,
                                          &hkpShapeClass,
                                          &hkpBroadPhaseHandleClass,
                                          &hkAabbClass,
                                          &hkAabbUint32Class,
                                          nullptr};

// ---- Offsets, placed before the program's main function
// ----------------------------------------------------

namespace
{
// Size and alignment of a class in this build, kept apart from the record, whose object size
// remains what its constructor was given.
struct Layout
{
    const hkClass* cls;
    int size;
    int align;
};

// Filled by PlaceOffsets and not changed after it. One entry is made for each of the 29 classes,
// so the constant has to cover them all; the closing null of the list needs no room here.
Layout s_layouts[HK_NUM_BASE_CLASSES];
// Initialised with a constant, so the 0 is in place before any constructor of a global runs.
int s_numLayouts = 0;

// Compares the addresses of records, not their names. Null means the class has not been placed,
// either because it is not one of these or because its turn has not come yet.
const Layout* findLayout(const hkClass* cls)
{
    for (int i = 0; i < s_numLayouts; ++i)
        if (s_layouts[i].cls == cls) return &s_layouts[i];
    return nullptr;
}

int roundUp(int value, int alignment)
{
    // Integer division does the rounding: 13 with alignment 4 gives (13 + 3) / 4 * 4 = 16, and 16
    // stays 16. The test returns the value unchanged for 1 and keeps 0 out of the divisor.
    return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

// A class is to be added once: findLayout stops at the first match, so a second entry for the same
// record would have no effect.
void addLayout(const hkClass* cls, int size, int align)
{
    s_layouts[s_numLayouts++] = Layout{cls, size, align};
}

// A class defined in this library: its offsets as the compiler placed them.
void placeWritten(hkClass& cls, const size_t* offsets, int size, int align)
{
    // The record hands out its members as const, but the member tables above are defined without
    // const, which is what makes writing through this cast valid. Declaring a table const would
    // make it undefined behaviour.
    hkClassMember* members = const_cast<hkClassMember*>(cls.m_declaredMembers);
    // The caller's array needs one offset per declared member in the order of the member table,
    // because the index is all that links the two.
    for (int i = 0; i < cls.m_numDeclaredMembers; ++i) members[i].m_offset = hkUint16(offsets[i]);
    addLayout(&cls, size, align);
}

// Fields a class holds that its record leaves out: the layout keeps their room before the member named, so
// that the members after them stay where the class has them.
struct UnreflectedField
{
    const hkClass* cls;
    const char* before;
    int size;
    int align;
};
// Entries for the same member apply in table order. With 4-byte reals they add 16 and 208 bytes,
// both multiples of 16, so the next member is placed from 224 bytes past the aligned point where
// the first begins.
const UnreflectedField s_unreflectedFields[] = {
    {&hkpWorldClass, "broadPhaseExtents", 4 * int(sizeof(hkReal)), 16}, // step information: four times
    {&hkpWorldClass, "broadPhaseExtents", 208, 16},                     // solver information
};

// A class of a later part of the library: members in order at their natural alignment, after the parent
// (or the virtual table of a root with interfaces).
void placeByLayoutRules(hkClass& cls)
{
    // A parent not placed yet would give null here, just like a class without a parent, and the
    // members would start at 0 on top of the inherited ones. Parents therefore come first in
    // PlaceOffsets.
    const Layout* parent = cls.m_parent ? findLayout(cls.m_parent) : nullptr;
    // Own members begin after the parent's full size, trailing padding included: a parent with 12
    // bytes in use and a size of 16 puts the first member at 16 or later.
    int end = parent ? parent->size : (cls.m_numImplementedInterfaces ? int(sizeof(void*)) : 0);
    // Starts from the parent's alignment because a derived class cannot be aligned less strictly
    // than its base; the members can raise it from there.
    int align = parent ? parent->align : (cls.m_numImplementedInterfaces ? int(sizeof(void*)) : 1);
    hkClassMember* members = const_cast<hkClassMember*>(cls.m_declaredMembers);
    for (int i = 0; i < cls.m_numDeclaredMembers; ++i)
    {
        hkClassMember& m = members[i];
        for (const UnreflectedField& field : s_unreflectedFields)
        {
            // Both parts of the key have to match, since a member name alone may occur in several
            // classes, as world does.
            if (field.cls != &cls || std::strcmp(field.before, m.m_name) != 0) continue;
            // The room is taken before the named member is placed. From an end of 396, a 16-byte
            // field aligned to 16 starts at 400 and ends at 416, and 208 bytes more lead to 624.
            end = roundUp(end, field.align) + field.size;
            // A field left out of the record still counts for the alignment of the whole class.
            if (field.align > align) align = field.align;
        }
        int size;
        int memberAlign;
        // Embedded structures are measured by s_layouts and not by the object size of their
        // record, which for the simulation classes is fixed and need not fit this pointer size.
        if (m.m_type == hkClassMember::TYPE_STRUCT)
        {
            // Found because the order in PlaceOffsets places embedded classes before their
            // holders; the next lines use the result directly.
            const Layout* inner = findLayout(m.m_class);
            size = inner->size * (m.m_cArraySize ? m.m_cArraySize : 1);
            memberAlign = inner->align;
            // The flags can tighten the alignment but not loosen it: a structure aligned to 4 goes
            // to 16 with ALIGN_16, and one already at 16 is not lowered by ALIGN_8.
            if ((m.m_flags & hkClassMember::ALIGN_16) && memberAlign < 16) memberAlign = 16;
            if ((m.m_flags & hkClassMember::ALIGN_8) && memberAlign < 8) memberAlign = 8;
        }
        else
        {
            // No multiplication by the C array count follows here, so the size has to cover all
            // elements already: 12 bytes for a min of three 32-bit values.
            size = m.getSizeInBytes();
            memberAlign = m.getAlignment();
        }
        // Padding goes in front of the member: in hkpMaterial, responseType ends at 1 and friction
        // is moved up to 4.
        end = roundUp(end, memberAlign);
        // Offsets are kept in 16 bits, so a class laid out here has to keep its members below
        // 65536 bytes.
        m.m_offset = hkUint16(end);
        end += size;
        if (memberAlign > align) align = memberAlign;
    }
    // The size is padded to a multiple of the alignment so that consecutive elements of the class
    // stay aligned, as 286 becomes 288 at alignment 16. Derived classes and holders then start
    // from this padded size.
    addLayout(&cls, roundUp(end, align), align);
}

// Exists for its constructor: the global s_placeOffsets makes the placing run during start-up,
// after the records defined above it. Globals of other files are constructed in no fixed order
// relative to it, so their constructors cannot count on the offsets.
struct PlaceOffsets
{
    PlaceOffsets()
    {
        addLayout(&hkBaseObjectClass, int(sizeof(hkBaseObject)), int(alignof(hkBaseObject)));
        {
            hkReferencedObject object; // throw-away, to read where the compiler put the fields
            // offsetof is guaranteed for standard-layout classes only, and this one has virtual
            // functions, so the offsets are measured as distances from the start of a live object.
            const char* base = reinterpret_cast<const char*>(&object);
            const size_t offsets[] = {size_t(reinterpret_cast<const char*>(&object.m_memSizeAndFlags) - base),
                                      size_t(reinterpret_cast<const char*>(&object.m_referenceCount) - base)};
            // Has to precede the loop below, because hkpSimulation, hkpMotion, hkpShape and others
            // start their members at this size.
            placeWritten(hkReferencedObjectClass, offsets, int(sizeof(hkReferencedObject)),
                         int(alignof(hkReferencedObject)));
        }
        {
            const size_t offsets[] = {offsetof(hkMultiThreadCheck, m_threadId),
                                      offsetof(hkMultiThreadCheck, m_markCount),
                                      offsetof(hkMultiThreadCheck, m_markBitStack)};
            placeWritten(hkMultiThreadCheckClass, offsets, int(sizeof(hkMultiThreadCheck)),
                         int(alignof(hkMultiThreadCheck)));
        }
        {
            // hkMotionState embeds this structure, yet the two blocks could be swapped:
            // placeWritten takes finished offsets and looks up no other layout. Both have to come
            // before the loop, where hkpMotion needs the motion state.
            const size_t offsets[] = {
                offsetof(hkSweptTransform, centerOfMass0), offsetof(hkSweptTransform, centerOfMass1),
                offsetof(hkSweptTransform, rotation0), offsetof(hkSweptTransform, rotation1),
                offsetof(hkSweptTransform, centerOfMassLocal)};
            placeWritten(hkSweptTransformClass, offsets, int(sizeof(hkSweptTransform)),
                         int(alignof(hkSweptTransform)));
        }
        {
            // Nine entries for the nine members. sweptTransform counts as one; its fields are in
            // its own record, with offsets from its own start.
            const size_t offsets[] = {
                offsetof(hkMotionState, transform),         offsetof(hkMotionState, sweptTransform),
                offsetof(hkMotionState, deltaAngle),        offsetof(hkMotionState, objectRadius),
                offsetof(hkMotionState, linearDamping),     offsetof(hkMotionState, angularDamping),
                offsetof(hkMotionState, maxLinearVelocity), offsetof(hkMotionState, maxAngularVelocity),
                offsetof(hkMotionState, deactivationClass)};
            placeWritten(hkMotionStateClass, offsets, int(sizeof(hkMotionState)),
                         int(alignof(hkMotionState)));
        }
        // Parents and embedded structures before the classes that hold them.
        hkClass* later[] = {&hkAabbClass,
                            &hkAabbUint32Class,
                            &hkpBroadPhaseHandleClass,
                            &hkpTypedBroadPhaseHandleClass,
                            &hkpCdBodyClass,
                            &hkpCollidableBoundingVolumeDataClass,
                            &hkpCollidableClass,
                            &hkpLinkedCollidableClass,
                            &hkpShapeClass,
                            &hkpPropertyValueClass,
                            &hkpPropertyClass,
                            &hkpMaterialClass,
                            &hkpEntitySmallArraySerializeOverrideTypeClass,
                            &hkpEntityCoprocessorCollisionCallbackClass,
                            &hkpEntityExtendedListenersClass,
                            &hkpMotionClass,
                            &hkpKeyframedRigidMotionClass,
                            &hkpMaxSizeMotionClass,
                            &hkpWorldObjectClass,
                            &hkpPhantomClass,
                            &hkpEntityClass,
                            &hkpRigidBodyClass,
                            &hkpSimulationClass,
                            &hkpWorldClass};
        // The order carries the dependencies: hkpEntity reads the layouts of its parent
        // hkpWorldObject and of the embedded material, small array, callback and hkpMaxSizeMotion,
        // all placed before it. A new class goes after everything it derives from or embeds;
        // classes it merely points to may come later.
        for (hkClass* cls : later) placeByLayoutRules(*cls);
    }
} s_placeOffsets;
} // namespace

// Answers the size on this machine, which can differ from the one in the record: with 8-byte
// pointers hkpSimulation gives 64 here against 44 there.
int hkBaseClassLayoutSize(const hkClass* cls)
{
    const Layout* layout = findLayout(cls);
    // No layout has a negative size, so -1 is distinct from every real answer. It covers a null
    // pointer, a class that is not in the table and a call made before the offsets are placed.
    return layout ? layout->size : -1;
}
