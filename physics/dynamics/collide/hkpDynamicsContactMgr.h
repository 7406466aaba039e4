// The contact managers of the dynamics: the simple constraint contact manager keeps a pair's points in a
// contact constraint the solver handles with the island's other constraints; the report contact manager
// only reports them. Both fire the contact-point callbacks, which may veto a point.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"

class hkpConstraintInstance;
class hkpWorld;

// A time-of-impact event as the continuous simulation hands it to confirmToi.
struct hkpToiEvent
{
    hkReal m_time = 0.0f;
    hkReal m_separatingVelocity = 0.0f;
    hkpEntity* m_entities[2] = {nullptr, nullptr};
    hkpContactMgr* m_contactMgr = nullptr;
    hkContactPoint m_contactPoint;
    hkpToiProperties m_properties;
};

class hkpDynamicsContactMgr : public hkpContactMgr
{
public:
    enum Type : hkInt32
    {
        TYPE_SIMPLE_CONSTRAINT_CONTACT_MGR = 0,
        TYPE_REPORT_CONTACT_MGR = 1
    };
    enum : int
    {
        MEMORY_CLASS = 34
    };

    hkpDynamicsContactMgr(Type type, hkpWorld* world) : m_type(type), m_world(world) {}

    virtual hkpContactPointProperties* getContactPointProperties(hkpContactPointId) { return nullptr; }
    virtual hkContactPoint* getContactPoint(hkpContactPointId) { return nullptr; }
    virtual void getAllContactPointIds(hkArray<hkpContactPointId>&) const {}
    virtual hkpConstraintInstance* getConstraintInstance() { return nullptr; }
    // A time-of-impact contact that is used: fires the confirmed event (the response follows elsewhere).
    virtual void confirmToi(hkpToiEvent& event, hkReal rotateNormal, hkArray<hkpEntity*>& activateOut) = 0;
    void cleanup() override { removeReference(); }

    Type m_type;
    hkpWorld* m_world;

protected:
    // Fires to the world's collision listeners, then to each entity's (first entity first).
    void fireAdded(hkpContactPointAddedEvent& event, hkpEntity* first, hkpEntity* second);
    void fireRemoved(hkpContactPointRemovedEvent& event, hkpEntity* first, hkpEntity* second);
    void fireConfirmed(hkpContactPointConfirmedEvent& event, hkpEntity* first, hkpEntity* second);
    void fireProcess(hkpContactProcessEvent& event, hkpEntity* first, hkpEntity* second);
};

class hkpReportContactMgr : public hkpDynamicsContactMgr
{
public:
    hkpReportContactMgr(hkpWorld* world, hkpEntity* a, hkpEntity* b);

    hkpContactPointId addContactPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpProcessCollisionInput& input,
                                      hkpProcessCollisionOutput& output, const hkpGskCache* gskCache,
                                      hkContactPoint& contactPoint) override;
    hkResult reserveContactPoints(int) override { return HK_SUCCESS; }
    void removeContactPoint(hkpContactPointId id, hkpConstraintOwner& constraintOwner) override;
    void processContact(const hkpCollidable& a, const hkpCollidable& b, const hkpProcessCollisionInput& input,
                        hkpProcessCollisionOutput& output) override;
    hkResult addToi(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                    hkpProcessCollisionOutput& output, hkReal toi, hkContactPoint& contactPoint,
                    hkReal separatingVelocity, const hkpGskCache* gskCache,
                    hkpToiProperties& propertiesOut) override;
    void removeToi(hkpConstraintOwner& constraintOwner, hkpToiProperties& properties) override;
    void confirmToi(hkpToiEvent& event, hkReal rotateNormal, hkArray<hkpEntity*>& activateOut) override;

    class Factory : public hkpContactMgrFactory
    {
    public:
        explicit Factory(hkpWorld* world) : m_world(world) {}
        hkpContactMgr* createContactMgr(const hkpCollidable& a, const hkpCollidable& b,
                                        const hkpCollisionInput& input) override;
        hkpWorld* m_world;
    };

    hkpEntity* m_entityA;
    hkpEntity* m_entityB;
    hkUint16 m_skipNextProcessCallbacks;
};

class hkpSimpleContactConstraintData;

class hkpSimpleConstraintContactMgr : public hkpDynamicsContactMgr
{
public:
    // Restitution is stored in 1/128 units in a byte: larger values are clamped to 255.
    static hkUint8 encodeRestitution(hkReal restitutionA, hkReal restitutionB);

    hkpSimpleConstraintContactMgr(hkpWorld* world, hkpEntity* a, hkpEntity* b, hkUint8 priority);
    ~hkpSimpleConstraintContactMgr() override;

    // Managers let go while a bin is open on the calling thread wait in it for the next manager a
    // factory makes on that thread, which takes one over (its constraint, data and atom block) instead of
    // allocating new ones. A manager is kept only when nothing else holds it, its constraint or its data
    // and its constraint is detached and bare: it is then made exactly as new. Closing the bin frees what
    // was not taken, as cleanup would have; the bin must be closed on the thread that opened it, and only
    // one is open on a thread at a time.
    class RecycleBin
    {
    public:
        RecycleBin() = default;
        RecycleBin(const RecycleBin&) = delete;
        RecycleBin& operator=(const RecycleBin&) = delete;
        ~RecycleBin() { close(); }

        void open();
        void close();
        bool isOpen() const { return m_open; }
        int getNumWaiting() const { return m_managers.getSize(); }

    private:
        friend class hkpSimpleConstraintContactMgr;
        // Room for a step's usual changes inside the bin: a bin made on the stack for one update does not
        // allocate.
        hkInplaceArray<hkpSimpleConstraintContactMgr*, 64> m_managers;
        bool m_open = false;
    };

    // Removes the constraint from its island; the manager then goes to the calling thread's open bin when
    // it may, else it lets itself go.
    void cleanup() override;

    hkpContactPointId addContactPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpProcessCollisionInput& input,
                                      hkpProcessCollisionOutput& output, const hkpGskCache* gskCache,
                                      hkContactPoint& contactPoint) override;
    hkResult reserveContactPoints(int numPoints) override;
    void removeContactPoint(hkpContactPointId id, hkpConstraintOwner& constraintOwner) override;
    void processContact(const hkpCollidable& a, const hkpCollidable& b, const hkpProcessCollisionInput& input,
                        hkpProcessCollisionOutput& output) override;
    hkResult addToi(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                    hkpProcessCollisionOutput& output, hkReal toi, hkContactPoint& contactPoint,
                    hkReal separatingVelocity, const hkpGskCache* gskCache,
                    hkpToiProperties& propertiesOut) override;
    void removeToi(hkpConstraintOwner& constraintOwner, hkpToiProperties& properties) override;
    void confirmToi(hkpToiEvent& event, hkReal rotateNormal, hkArray<hkpEntity*>& activateOut) override;
    hkpContactPointProperties* getContactPointProperties(hkpContactPointId id) override;
    hkContactPoint* getContactPoint(hkpContactPointId id) override;
    void getAllContactPointIds(hkArray<hkpContactPointId>& idsOut) const override;
    hkpConstraintInstance* getConstraintInstance() override { return m_constraint; }
    // The contact atom and the contact-point id map.
    void calcContentStatistics(hkStatisticsCollector* collector) override;

    int getNumContactPoints() const;
    // The points the pair holds at most: a point is added while the points held and reserved are at most
    // the atom's maximum less two.
    int getMaxContactPoints() const;
    // From this many points held and reserved on, a new point is added only when it spans the pair's
    // support further than the points held: past all of them across the deepest one's normal, in one of
    // NUM_REACH directions, or deeper than all of them. A large body over a fine mesh gets a point from every
    // triangle under it; taken in the order the mesh's tree walk reaches them they filled the room from
    // one side of the body, which then had no support on the other. A point whose normal agrees with the
    // deepest one's need only reach past the held points that agree too: the triangles just beside a box's
    // face on a mesh that is not welded meet its rounded edge with normals leaning 40-50 degrees, lie
    // further out than the face's own points and would keep those out of the room.
    static constexpr int kPointsBeforeChoosing = 64;
    // From this many points on, half the room, a new point must reach past the held points by a tenth of
    // their span (or lie deeper than all): the rest of the room is kept for the support the mesh's tree walk
    // has not reached yet. A walk over the rows of a fine mesh reaches a little further at every row, and
    // points taken at every row filled the room from the first third of a wide face.
    static constexpr int kPointsBeforeSpacing = 128;

    class Factory : public hkpContactMgrFactory
    {
    public:
        explicit Factory(hkpWorld* world) : m_world(world) {}
        hkpContactMgr* createContactMgr(const hkpCollidable& a, const hkpCollidable& b,
                                        const hkpCollisionInput& input) override;
        hkpWorld* m_world;
    };

    hkUint8 m_reservedContactPoints = 0;
    // Set by the factory: only its managers are of this exact class and may be made again by it.
    hkUint8 m_fromFactory = 0;
    hkUint16 m_skipNextProcessCallbacks = 0;
    hkpConstraintInstance* m_constraint;
    hkpSimpleContactConstraintData* m_contactData;

private:
    bool canBeRecycled() const;
    // Makes a recycled manager as the constructor makes it; false (nothing changed that matters) when its
    // data cannot be reset.
    bool remake(hkpWorld* world, hkpEntity* a, hkpEntity* b, hkUint8 priority);

    void setProperties(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkpContactPointProperties* properties,
                       int userDataCap);
    void addConstraintToIsland();
    void removeConstraintFromIsland();
    // Frees the point of the id in the atom; answers the points left.
    int removePointFromData(hkpContactPointId id, hkpConstraintOwner* owner);

    // Whether a new point spans the support further than the points held (see kPointsBeforeChoosing).
    bool spansFurther(const hkContactPoint& point, hkReal tolerance, int held);

    // How far the held points reach in NUM_REACH directions across the deepest one's normal (all of them,
    // and those whose normal agrees with it), and the deepest of them, kept from the first choice until the
    // atom changes or the next step moves its points.
    enum
    {
        NUM_REACH = 8
    };
    struct RoomReach
    {
        hkReal m_axes[NUM_REACH][3];
        hkReal m_max[NUM_REACH];
        hkReal m_maxAgreeing[NUM_REACH];
        hkReal m_normal[3];
        hkReal m_span, m_spanAgreeing;
        hkReal m_deepest;
        bool m_valid = false;
    };
    // normal: the new point's, taken when no point is held.
    void computeReach(const hkVector4& normal);
    RoomReach m_reach;
};
