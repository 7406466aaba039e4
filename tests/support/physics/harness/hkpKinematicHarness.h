// A small stand-in for the world's collide step, built only from the collision library's interfaces: a
// dispatcher filled by the engine's registration, a broad phase with the world's 32-bit conversion, a pair
// dispatcher whose entity-entity listener creates and destroys agents in one track, and bodies moved along
// scripted trajectories. Each step sweeps every body from its pose at the step start to its pose at the
// end, updates the broad phase, settles the pair lists, runs the track with the time check and records the
// contacts its managers receive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "physics/collide/broadphase/hkpBroadPhaseListener.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpTestBody.h"

class hkpBroadPhase;
class hkpBroadPhasePairDispatcher;
class hkpCollisionDispatcher;

class hkpKinematicHarness : public hkpBroadPhaseListener
{
public:
    // The pose of a body at time t.
    typedef std::function<hkTransform(hkReal t)> Trajectory;

    enum Quality
    {
        QUALITY_FIXED = 1,
        QUALITY_MOVING = 4
    };

    explicit hkpKinematicHarness(hkReal halfWorld, hkReal stepLength = 1.0f / 60.0f, hkReal tolerance = 0.1f);
    ~hkpKinematicHarness() override;
    hkpKinematicHarness(const hkpKinematicHarness&) = delete;
    hkpKinematicHarness& operator=(const hkpKinematicHarness&) = delete;

    // The shape is not owned. Answers the body's index.
    int addBody(const hkpShape* shape, const Trajectory& trajectory, Quality quality = QUALITY_MOVING);
    int addFixedBody(const hkpShape* shape, const hkTransform& pose);

    struct StepTimes
    {
        double m_broadPhase = 0.0; // seconds: poses, boxes, broad-phase update
        double m_pairs = 0.0;      // duplicates, removals, additions (agent creation and destruction)
        double m_track = 0.0;      // the track with its time check
    };
    void step(StepTimes* times = nullptr);
    // Destroys every agent (the managers then hold no points).
    void removeAllAgents();

    // Pairs (lower index first) that hold an agent now.
    std::set<std::pair<int, int>> getAgentPairs() const;
    // Pairs whose boxes overlap in the broad phase, by brute force over its integer boxes, without pairs
    // that the quality table disables.
    std::set<std::pair<int, int>> getBruteForcePairs() const;

    // Contacts handed to the managers in the last step, in track order.
    struct Contact
    {
        int m_bodyA;
        int m_bodyB;
        hkContactPoint m_point;
        hkpContactPointId m_id;
    };
    const std::vector<Contact>& getLastContacts() const { return m_lastContacts; }
    // Off: contacts are only counted (getNumLastContacts), neither listed nor hashed (for benchmarks).
    void setRecordContacts(bool record) { m_recordContacts = record; }
    int getNumLastContacts() const { return m_numLastContacts; }
    // Over every contact of every step so far (positions, normals, distances, ids, bodies).
    std::uint64_t getStreamHash() const { return m_hash; }
    // Contact ids handed out and taken back over the run, by every manager so far.
    int getNumContactsAdded() const;
    int getNumContactsRemoved() const;
    int getNumLiveContacts() const;

    const hkpTestBody& getBody(int i) const { return *m_bodies[size_t(i)]; }
    int getNumBodies() const { return int(m_bodies.size()); }
    hkReal getTime() const { return m_time; }
    const hkpProcessCollisionInput& getInput() const { return m_input; }
    hkpBroadPhase* getBroadPhase() const { return m_broadPhase; }
    hkpCollisionDispatcher* getDispatcher() const { return m_dispatcher; }
    int getNumAgents() const { return m_track.getNumEntries(); }

    // hkpBroadPhaseListener
    void addPairs(hkpBroadPhasePair& pair) override;
    void removePairs(hkpBroadPhasePair& pair) override;

private:
    struct Body : public hkpTestBody
    {
        Body(const hkpShape* shape, const hkTransform& pose, int index)
            : hkpTestBody(shape, pose), m_index(index)
        {
        }
        int m_index;
    };
    int indexOf(const hkpCollidable* c) const;
    bool isPairEnabled(const hkpLinkedCollidable& a, const hkpLinkedCollidable& b) const;
    void collectContacts();

    hkpCollisionDispatcher* m_dispatcher;
    hkpBroadPhase* m_broadPhase;
    hkpBroadPhasePairDispatcher* m_pairDispatcher;
    hkpProcessCollisionInput m_input;
    hkpCollisionAgentConfig m_config;
    hkpAgentTrack m_track;
    std::vector<std::unique_ptr<Body>> m_bodies;
    std::vector<Trajectory> m_trajectories;
    std::vector<std::unique_ptr<hkpRecordingContactMgr>> m_managers; // one per live pair, any order
    std::vector<Contact> m_lastContacts;
    int m_numLastContacts = 0;
    bool m_recordContacts = true;
    std::uint64_t m_hash = 1469598103934665603ull;
    int m_retiredAdded = 0; // by managers of pairs already gone
    int m_retiredRemoved = 0;
    hkArray<hkpBroadPhaseHandle*> m_handles;
    hkArray<hkAabb> m_boxes;
    hkReal m_time = 0.0f;
    hkReal m_stepLength;
    hkLong m_collidableOffset = 0; // from a body to its collidable
};
