// A simulated body in a world: a world object with a surface material, its constraints, its island, a unique
// id, listeners, actions and, embedded in the object, its motion. Rigid bodies are the only entities built;
// this class holds what they share.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/container/hkSmallArray.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/dynamics/common/hkpMaterial.h"
#include "physics/dynamics/entity/hkpEntityListener.h"
#include "physics/dynamics/entity/hkpWorldObject.h"
#include "physics/dynamics/motion/rigid/hkpKeyframedRigidMotion.h"

#include <new>

class hkpAction;
class hkpContactMgr;
class hkpSimulationIsland;

// The activation and entity listeners of an entity, made on first use.
struct hkpEntityExtendedListeners
{
    hkSmallArray<hkpEntityActivationListener*> m_activationListeners;
    hkSmallArray<hkpEntityListener*> m_entityListeners;
};

struct hkpEntityCoprocessorCollisionCallback
{
    enum EventFilter : hkUint8
    {
        COPROCESSOR_SEND_NONE = 0,
        COPROCESSOR_SEND_CONTACT_POINT_ADDED = 1,
        COPROCESSOR_SEND_CONTACT_POINT_PROCESS = 2,
        COPROCESSOR_SEND_CONTACT_POINT_ADDED_OR_PROCESS = 3,
        COPROCESSOR_SEND_CONTACT_POINT_REMOVED = 4
    };

    void reset()
    {
        m_util = nullptr;
        m_capacity = 0;
        m_eventFilter = COPROCESSOR_SEND_CONTACT_POINT_ADDED_OR_PROCESS;
        m_userFilter = 1;
    }

    void* m_util;
    hkUint16 m_capacity;
    hkUint8 m_eventFilter;
    hkUint8 m_userFilter;
};

class hkpEntity : public hkpWorldObject
{
public:
    enum : int
    {
        MEMORY_CLASS_ENTITY = 45,
        MEMORY_CLASS_CHILD_SHAPE_AABBS = 2,
        CHILD_SHAPE_AABB_SIZE = 32
    };
    enum : hkUint32
    {
        INVALID_UID = 0xffffffffu
    };
    static constexpr hkUint16 INVALID_STORAGE_INDEX = 0xffff;
    // Bits of the dispatcher's shape-type masks.
    enum : hkUint32
    {
        SHAPE_MASK_COLLECTION = 1u << 8,
        SHAPE_MASK_BV_TREE = 1u << 9
    };

    // Entities and bodies account their memory under their own class.
    static void* operator new(size_t nbytes) noexcept { return allocateCounted(nbytes, MEMORY_CLASS_ENTITY); }
    static void operator delete(void* p, size_t nbytes) { deallocateCounted(p, nbytes, MEMORY_CLASS_ENTITY); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}

    // An entity of the shape (which gains a reference) outside any world, with a placeholder motion that
    // the body's constructor replaces.
    explicit hkpEntity(const hkpShape* shape);
    explicit hkpEntity(hkFinishLoadedObjectFlag flag);
    // Fires entity-deleted to the entity's own listeners first, then frees everything it owns.
    ~hkpEntity() override;

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    hkMotionState* getMotionState() override { return nullptr; }
    // Gives back the storage of empty lists (and the extended-listener record when it holds none).
    virtual void releaseUnusedStorage();

    // The embedded motion, of the class the body's motion type names.
    HK_FORCE_INLINE hkpMotion* getMotion() { return std::launder(reinterpret_cast<hkpMotion*>(m_motion)); }
    HK_FORCE_INLINE const hkpMotion* getMotion() const
    {
        return std::launder(reinterpret_cast<const hkpMotion*>(m_motion));
    }
    HK_FORCE_INLINE hkpMaterial& getMaterial() { return m_material; }
    HK_FORCE_INLINE const hkpMaterial& getMaterial() const { return m_material; }
    HK_FORCE_INLINE hkUint32 getUid() const { return m_uid; }
    HK_FORCE_INLINE hkpSimulationIsland* getSimulationIsland() const { return m_simulationIsland; }
    HK_FORCE_INLINE bool isFixed() const { return getMotion()->getType() == hkpMotion::MOTION_FIXED; }
    bool isFixedOrKeyframed() const { return getMotion()->isFixedOrKeyframed(); }
    // The dynamic motion kept while the body is keyframed or fixed; null otherwise.
    hkpMotion* getSavedMotion() const { return isFixedOrKeyframed() ? getMotion()->m_savedMotion : nullptr; }

    // Activation moves the entity's whole island; nothing outside a world, and a fixed entity never wakes.
    void activate();
    void activateLockSafe();
    void deactivate();
    void deactivateLockSafe();
    // The island's wish to be active (0 without an island or world).
    bool isActive() const;

    // Listener lists: an added listener takes the first null entry; a removed one leaves a null entry;
    // removing one that is not listed changes nothing.
    void addCollisionListener(hkpCollisionListener* listener);
    void removeCollisionListener(hkpCollisionListener* listener);
    void addEntityListener(hkpEntityListener* listener);
    void removeEntityListener(hkpEntityListener* listener);
    void addActivationListener(hkpEntityActivationListener* listener);
    void removeActivationListener(hkpEntityActivationListener* listener);
    const hkSmallArray<hkpCollisionListener*>& getCollisionListeners() const { return m_collisionListeners; }
    const hkpEntityExtendedListeners* getExtendedListeners() const { return m_extendedListeners; }
    // The entity's own entity listeners, last to first, skipping nulls, each call inside its timer record.
    // These firings leave the nulls where they are: the next listener added takes the first. Added,
    // removed and shape-set come right after the world's; removal then runs the removal handlers of the
    // master and slave constraints and of the actions.
    void fireEntityShapeSet();
    void fireEntityDeleted();
    void fireEntityAdded();
    void fireEntityRemoved();
    // Contact events to the entity's own collision listeners, after the world's: last to first, nulls
    // skipped, each call inside its timer record, the event naming this entity as the one it is fired
    // from. Without listeners a firing costs one test.
    HK_FORCE_INLINE void fireContactPointAdded(hkpContactPointAddedEvent& event)
    {
        if (m_collisionListeners.getSize() != 0) fireToCollisionListeners(event);
    }
    HK_FORCE_INLINE void fireContactPointConfirmed(hkpContactPointConfirmedEvent& event)
    {
        if (m_collisionListeners.getSize() != 0) fireToCollisionListeners(event);
    }
    HK_FORCE_INLINE void fireContactPointRemoved(hkpContactPointRemovedEvent& event)
    {
        if (m_collisionListeners.getSize() != 0) fireToCollisionListeners(event);
    }
    HK_FORCE_INLINE void fireContactProcess(hkpContactProcessEvent& event)
    {
        if (m_collisionListeners.getSize() != 0) fireToCollisionListeners(event);
    }

    int getNumConstraints() const { return m_constraintsMaster.getSize() + m_constraintsSlave.getSize(); }
    // Master constraints first, then slave ones; the index must be below getNumConstraints.
    hkpConstraintInstance* getConstraint(int index) const;
    hkSmallArray<hkpConstraintInternal>& getConstraintsMaster() { return m_constraintsMaster; }
    hkArray<hkpConstraintInstance*>& getConstraintsSlave() { return m_constraintsSlave; }
    // The contact manager of the agent between the two entities; null when they have none.
    hkpContactMgr* findContactMgrTo(const hkpEntity* other) const;

    // Recomputes this entity's bounds alone (in a world, with a shape).
    void updateAabb();
    // Frees the child-box cache; for a collection shape (or a tree shape of a moving body) in a world,
    // makes a fresh zeroed cache of one record per child and marks the bounds for recomputation.
    void updateChildShapeAabbStorage(hkpEntityWorldInterface* world, const hkpShape* shape);

    // Frees the owned storage of the record's arrays; the record itself stays.
    static void destroyExtendedListeners(hkpEntityExtendedListeners* listeners);

    hkpMaterial m_material;
    void* m_breakOffPartsUtil;
    hkUint32 m_solverData;
    hkUint16 m_storageIndex;
    hkUint16 m_processContactCallbackDelay;
    hkSmallArray<hkpConstraintInternal> m_constraintsMaster;
    hkArray<hkpConstraintInstance*> m_constraintsSlave;
    hkArray<hkUint8> m_constraintRuntime;
    hkpSimulationIsland* m_simulationIsland;
    hkInt8 m_autoRemoveLevel;
    hkUint8 m_numUserDatasInContactPointProperties;
    // The attached constraints other than contacts (joints), on either end: a body held by a joint is
    // solved as a stabilized body (see hkpSolverSetupUtil::buildAccumulators).
    hkUint16 m_numJoints = 0;
    hkUint32 m_uid;
    hkpEntityCoprocessorCollisionCallback m_coprocessorCollisionCallback;
    hkpEntityExtendedListeners* m_extendedListeners;
    // Storage of the embedded motion: any class of the family fits.
    alignas(16) unsigned char m_motion[sizeof(hkpMaxSizeMotion)];
    hkSmallArray<hkpCollisionListener*> m_collisionListeners;
    hkSmallArray<hkpAction*> m_actions;

    // After the finishing constructor: the loaded values of the members it built afresh (see
    // hkpWorldObject::restoreLoadedFields).
    void restoreLoadedFields(const unsigned char* snapshot, bool restoreOwners);

protected:
    void fireToCollisionListeners(hkpContactPointAddedEvent& event);
    void fireToCollisionListeners(hkpContactPointConfirmedEvent& event);
    void fireToCollisionListeners(hkpContactPointRemovedEvent& event);
    void fireToCollisionListeners(hkpContactProcessEvent& event);
    hkpEntityExtendedListeners* getOrCreateExtendedListeners();
    void freeChildShapeAabbs();
    // The statistics of the entity's own lists, then the world object's, then the saved motion.
    void addEntityStatistics(hkStatisticsCollector* collector);
};
