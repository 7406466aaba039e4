// Listeners an entity tells about itself. Each holds no reference; lists keep plain pointers, and a removed
// listener leaves a null entry in place until the next firing compacts the list.
#pragma once

class hkpEntity;
struct hkpContactPointAddedEvent;
struct hkpContactPointConfirmedEvent;
struct hkpContactPointRemovedEvent;
struct hkpContactProcessEvent;

class hkpEntityListener
{
public:
    virtual ~hkpEntityListener() = default;
    virtual void entityAddedCallback(hkpEntity*) {}
    virtual void entityRemovedCallback(hkpEntity*) {}
    virtual void entityShapeSetCallback(hkpEntity*) {}
    // Only from the entity's own list, while the entity is still whole.
    virtual void entityDeletedCallback(hkpEntity*) {}
};

class hkpEntityActivationListener
{
public:
    virtual ~hkpEntityActivationListener() = default;
    virtual void entityDeactivatedCallback(hkpEntity* entity) = 0;
    virtual void entityActivatedCallback(hkpEntity* entity) = 0;
};

// The contact events are the contact managers' records.
class hkpCollisionListener
{
public:
    virtual void contactPointAddedCallback(hkpContactPointAddedEvent& event) = 0;
    virtual void contactPointConfirmedCallback(hkpContactPointConfirmedEvent& event) = 0;
    virtual void contactPointRemovedCallback(hkpContactPointRemovedEvent& event) = 0;
    virtual void contactProcessCallback(hkpContactProcessEvent& event) = 0;

protected:
    ~hkpCollisionListener() = default;
};
