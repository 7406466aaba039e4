/*
 * Runs collision detection on bodies that follow given trajectories, with no dynamics to move
 * them. Each step sweeps the bodies between two poses, updates the broad phase with boxes around
 * both, and passes the pair changes to the pair dispatcher, which calls back into addPairs and
 * removePairs. These create and destroy agents in a single track, each with its own recording
 * contact manager. The track is then processed and the contacts its managers recorded are
 * collected. Totals of managers that go away move into the retired counters, so the counts cover
 * the harness's whole life.
 */
#include "tests/support/physics/harness/hkpKinematicHarness.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "physics/collide/broadphase/hkp3AxisSweep.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"

namespace
{
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Mixes in one byte at a time, xor first and then multiply, as FNV-1a does. The state h carries
// over between calls, so the result depends on the order of the data as well as its content.
void hashBytes(std::uint64_t& h, const void* data, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
    {
        h ^= p[i];
        h *= 1099511628211ull;
    }
}
} // namespace

hkpKinematicHarness::hkpKinematicHarness(hkReal halfWorld, hkReal stepLength, hkReal tolerance)
    : m_stepLength(stepLength)
{
    // Start-up as the engine does it: dispatcher, quality records, registration, broad phase with the
    // world's conversion, pair dispatcher with the entity-entity listener.
    m_dispatcher = hkpCreateTestDispatcher(false);
    hkpAgentRegistration::registerAllAgents(m_dispatcher);
    const hkVector4 lo(-halfWorld, -halfWorld, -halfWorld, 0.0f), hi(halfWorld, halfWorld, halfWorld, 0.0f);
    m_broadPhase = hkp3AxisSweep::create(lo, hi, 0);
    hkVector4 low, high, scale;
    for (int i = 0; i < 3; ++i)
    {
        const hkReal extent = hi(i) - lo(i);
        // Spreads the world's extent over 0x7ffe0000 steps: a half world of 1000 gives an extent
        // of 2000 and about 1073676 steps per unit. The low offset moves the lower corner to 0.
        scale(i) = 2147352576.0f / extent;
        low(i) = -lo(i);
        high(i) = -lo(i) + extent * 4.656897e-10f;
    }
    low(3) = high(3) = scale(3) = 0.0f;
    m_broadPhase->set32BitOffsetAndScale(low, high, scale);
    m_pairDispatcher = new hkpBroadPhasePairDispatcher();
    m_pairDispatcher->setListener(hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY,
                                  hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY, this);

    m_input.m_dispatcher = m_dispatcher;
    m_input.m_tolerance = tolerance;
    m_input.m_config = &m_config;
    // The same offsets and scale as the broad phase got, so that boxes converted for the agents
    // and for the broad phase share one integer space.
    m_input.m_aabb32Info.m_bitOffsetLow = low;
    m_input.m_aabb32Info.m_bitOffsetHigh = high;
    m_input.m_aabb32Info.m_bitScale = scale;
    m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(1);
}

hkpKinematicHarness::~hkpKinematicHarness()
{
    // Agents go first, while the bodies, managers and dispatcher they refer to still exist. The
    // pairs reported by the removals below can then be dropped, as no agent is left for them.
    removeAllAgents();
    for (auto& body : m_bodies)
    {
        hkArray<hkpBroadPhasePair> removed;
        m_broadPhase->removeObject(body->m_collidable.getBroadPhaseHandle(), removed);
    }
    m_pairDispatcher->removeReference();
    m_broadPhase->removeReference();
    m_dispatcher->removeReference();
}

int hkpKinematicHarness::addBody(const hkpShape* shape, const Trajectory& trajectory, Quality quality)
{
    const hkTransform pose = trajectory(m_time);
    // The index is the size before the insertion and so equals the body's slot, which indexOf
    // relies on. Each body is allocated on its own, so its address holds when the vector grows.
    m_bodies.emplace_back(new Body(shape, pose, int(m_bodies.size())));
    m_trajectories.push_back(trajectory);
    hkpTestBody& body = *m_bodies.back();
    // The same for every body, so storing it again does no harm; indexOf needs at least one body
    // to have been added.
    m_collidableOffset =
        reinterpret_cast<char*>(&body.m_collidable) - reinterpret_cast<char*>(m_bodies.back().get());
    // Type and quality must be set before the pairs are dispatched below: the type selects the
    // listener, and isPairEnabled reads the quality.
    body.m_collidable.getBroadPhaseHandle()->setType(hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY);
    body.m_collidable.setQualityType(quality);
    hkAabb aabb;
    // Each body carries half the tolerance, so two boxes meet once their gap is within the whole
    // of it: 0.1 gives 0.05 on each side.
    shape->getAabb(pose, m_input.m_tolerance * 0.5f, aabb);
    hkArray<hkpBroadPhasePair> pairs;
    m_broadPhase->addObject(body.m_collidable.getBroadPhaseHandle(), aabb, pairs);
    // May call addPairs at once, so a new body can have agents before the first step.
    m_pairDispatcher->addPairs(pairs.begin(), pairs.getSize(), nullptr);
    return int(m_bodies.size()) - 1;
}

int hkpKinematicHarness::addFixedBody(const hkpShape* shape, const hkTransform& pose)
{
    // The pose is captured by value, so the trajectory stays valid after the caller's transform is
    // gone.
    return addBody(
        shape, [pose](hkReal) { return pose; }, QUALITY_FIXED);
}

// The collidable must belong to a body of this harness, as the result is read from the memory
// around it.
int hkpKinematicHarness::indexOf(const hkpCollidable* c) const
{
    // The collidable's owner offset is a byte and cannot reach back over the motion state: step back from
    // the collidable by its place in the body.
    return reinterpret_cast<const Body*>(reinterpret_cast<const char*>(c) - m_collidableOffset)->m_index;
}

// Quality index 0 means the pair is not to collide, and two fixed bodies are refused whatever the
// table says. getBruteForcePairs applies the same test, which keeps its result comparable with the
// agents.
bool hkpKinematicHarness::isPairEnabled(const hkpLinkedCollidable& a, const hkpLinkedCollidable& b) const
{
    return m_dispatcher->getCollisionQualityIndex(a.getQualityType(), b.getQualityType()) != 0 &&
           !(a.getQualityType() == QUALITY_FIXED && b.getQualityType() == QUALITY_FIXED);
}

void hkpKinematicHarness::addPairs(hkpBroadPhasePair& pair)
{
    auto* a = static_cast<hkpLinkedCollidable*>(static_cast<hkpTypedBroadPhaseHandle*>(pair.m_a)->getOwner());
    auto* b = static_cast<hkpLinkedCollidable*>(static_cast<hkpTypedBroadPhaseHandle*>(pair.m_b)->getOwner());
    if (!isPairEnabled(*a, *b)) return;
    int type;
    bool flipped;
    hkpAgentTrack::getAgentType(*a, *b, m_input, type, flipped);
    // The agent type may want the shapes in the other order, so A and B of an entry need not
    // follow the order of body indices.
    if (flipped) std::swap(a, b);
    // Created before the agent, which keeps a plain pointer to it; the manager is a separate
    // allocation, so growth of the vector does not move it.
    m_managers.emplace_back(new hkpRecordingContactMgr());
    hkpAgentTrack::createAgent(m_track, *a, *b, type, m_input, m_managers.back().get());
}

void hkpKinematicHarness::removePairs(hkpBroadPhasePair& pair)
{
    auto* a = static_cast<hkpLinkedCollidable*>(static_cast<hkpTypedBroadPhaseHandle*>(pair.m_a)->getOwner());
    auto* b = static_cast<hkpLinkedCollidable*>(static_cast<hkpTypedBroadPhaseHandle*>(pair.m_b)->getOwner());
    hkpAgentEntry* entry = hkpAgentTrack::findAgent(*a, *b);
    // A pair that addPairs refused has no agent, and neither has one whose agents were already
    // removed by removeAllAgents.
    if (!entry) return;
    // Read before destroyAgent, since the entry must not be used after it.
    hkpContactMgr* mgr = entry->m_contactMgr;
    hkpAgentTrack::destroyAgent(m_track, entry, *m_dispatcher, hkpTestConstraintOwner());
    auto it =
        std::find_if(m_managers.begin(), m_managers.end(), [mgr](const auto& m) { return m.get() == mgr; });
    if (it == m_managers.end()) return;
    // Counted after the agent is destroyed, so removals recorded during its destruction are
    // included.
    m_retiredAdded += int((*it)->m_added.size());
    m_retiredRemoved += int((*it)->m_removed.size());
    // Swapping with the last manager avoids shifting the rest; their order carries no meaning.
    std::swap(*it, m_managers.back());
    m_managers.pop_back();
}

// Advances time by one step. The timings are added to what times already holds, so one record can
// sum up many steps; null turns them off.
void hkpKinematicHarness::step(StepTimes* times)
{
    const hkReal t0 = m_time, t1 = m_time + m_stepLength;
    auto start = std::chrono::steady_clock::now();
    const int n = int(m_bodies.size());
    m_handles.setSize(n);
    m_boxes.setSize(n);
    for (int i = 0; i < n; ++i)
    {
        hkpTestBody& body = *m_bodies[size_t(i)];
        const hkTransform from = m_trajectories[size_t(i)](t0), to = m_trajectories[size_t(i)](t1);
        body.setSweep(from, to, t0, t1 - t0);
        const hkpShape* shape = body.m_collidable.getShape();
        hkAabb a, b;
        shape->getAabb(from, m_input.m_tolerance * 0.5f, a);
        shape->getAabb(to, m_input.m_tolerance * 0.5f, b);
        // The box encloses both end poses: half extent 1 moving from x = 0 to x = 5 at tolerance
        // 0.1 spans -1.05 to 6.05. A fast body thus also pairs with what lies between.
        m_boxes[i].m_min.setMin4(a.m_min, b.m_min);
        m_boxes[i].m_max.setMax4(a.m_max, b.m_max);
        m_handles[i] = body.m_collidable.getBroadPhaseHandle();
    }
    hkArray<hkpBroadPhasePair> newPairs, delPairs;
    m_broadPhase->updateAabbs(m_handles.begin(), m_boxes.begin(), n, newPairs, delPairs);
    if (times) times->m_broadPhase += secondsSince(start);

    start = std::chrono::steady_clock::now();
    hkpBroadPhasePairDispatcher::removeDuplicates(newPairs, delPairs);
    // Ended pairs go first, so their agents have left the track before new ones enter it.
    m_pairDispatcher->removePairs(delPairs.begin(), delPairs.getSize());
    m_pairDispatcher->addPairs(newPairs.begin(), newPairs.getSize(), nullptr);
    if (times) times->m_pairs += secondsSince(start);

    start = std::chrono::steady_clock::now();
    m_input.m_stepInfo.m_startTime = t0;
    m_input.m_stepInfo.m_endTime = t1;
    m_input.m_stepInfo.m_deltaTime = m_stepLength;
    // The step length must not be 0.
    m_input.m_stepInfo.m_invDeltaTime = 1.0f / m_stepLength;
    hkpAgentTrack::processWithTimeCheck(hkpTestConstraintOwner(), m_track, m_input);
    if (times) times->m_track += secondsSince(start);
    collectContacts();
    // Moved on last, so a body added between steps starts at the pose time where this step ended.
    m_time = t1;
}

void hkpKinematicHarness::collectContacts()
{
    m_lastContacts.clear();
    m_numLastContacts = 0;
    // Track order is deterministic; each manager's calls of this step in order.
    for (int s = 0; s < m_track.m_sectors.getSize(); ++s)
    {
        const int bytes = m_track.getSectorBytesUsed(s);
        // Entries have a fixed size, so a sector can be walked by offset up to the bytes in use.
        for (int off = 0; off < bytes; off += hkpAgentEntry::ENTRY_SIZE)
        {
            auto* entry = reinterpret_cast<hkpAgentEntry*>(m_track.m_sectors[s]->m_data + off);
            auto* mgr = static_cast<hkpRecordingContactMgr*>(entry->m_contactMgr);
            const int a = indexOf(entry->m_collidableA), b = indexOf(entry->m_collidableB);
            for (const auto& call : mgr->m_processCalls)
            {
                // Points are counted even with recording off; only the list and the hash depend on
                // m_recordContacts.
                m_numLastContacts += int(call.m_points.size());
                if (!m_recordContacts) continue;
                for (const hkpProcessCdPoint& p : call.m_points)
                {
                    m_lastContacts.push_back({a, b, p.m_contact, hkpContactPointId(p.m_contactPointId)});
                    const int ab[2] = {a, b};
                    // The hash runs on from step to step and takes in raw bytes, so a change in a
                    // single bit, or in the order of contacts, shows up in it.
                    hashBytes(m_hash, ab, sizeof(ab));
                    hashBytes(m_hash, &p.m_contact, sizeof(hkContactPoint));
                    hashBytes(m_hash, &p.m_contactPointId, sizeof(p.m_contactPointId));
                }
            }
            // Cleared whether or not contacts are recorded; otherwise the next step would count
            // these calls again.
            mgr->m_processCalls.clear();
        }
    }
}

void hkpKinematicHarness::removeAllAgents()
{
    // The track goes before the managers because its entries point to them; what they record while
    // it is destroyed still reaches the totals below.
    hkpAgentTrack::destroyTrack(m_track, *m_dispatcher, hkpTestConstraintOwner());
    for (const auto& m : m_managers)
    {
        m_retiredAdded += int(m->m_added.size());
        m_retiredRemoved += int(m->m_removed.size());
    }
    m_managers.clear();
}

int hkpKinematicHarness::getNumContactsAdded() const
{
    // Retired managers plus current ones: 5 contacts from ended pairs and 2 from present ones give
    // 7.
    int n = m_retiredAdded;
    for (const auto& m : m_managers) n += int(m->m_added.size());
    return n;
}

int hkpKinematicHarness::getNumContactsRemoved() const
{
    int n = m_retiredRemoved;
    for (const auto& m : m_managers) n += int(m->m_removed.size());
    return n;
}

int hkpKinematicHarness::getNumLiveContacts() const
{
    // Retired managers add nothing here, as their pairs have no agent any more.
    int n = 0;
    for (const auto& m : m_managers) n += m->getNumLive();
    return n;
}

std::set<std::pair<int, int>> hkpKinematicHarness::getAgentPairs() const
{
    std::set<std::pair<int, int>> out;
    for (int s = 0; s < m_track.m_sectors.getSize(); ++s)
        for (int off = 0; off < m_track.getSectorBytesUsed(s); off += hkpAgentEntry::ENTRY_SIZE)
        {
            const auto* e = reinterpret_cast<const hkpAgentEntry*>(m_track.m_sectors[s]->m_data + off);
            const int a = indexOf(e->m_collidableA), b = indexOf(e->m_collidableB);
            // The smaller index goes first, which undoes any flip from addPairs and matches the
            // order used by getBruteForcePairs.
            out.insert(a < b ? std::make_pair(a, b) : std::make_pair(b, a));
        }
    return out;
}

// Tests every pair of bodies directly, at quadratic cost, as a reference for getAgentPairs. It
// reads the broad phase's own 16-bit end points, so rounding to integers cannot make the two
// differ.
std::set<std::pair<int, int>> hkpKinematicHarness::getBruteForcePairs() const
{
    // The cast holds because the constructor creates the broad phase as an hkp3AxisSweep.
    const auto& sweep = *static_cast<const hkp3AxisSweep*>(m_broadPhase);
    struct Box
    {
        hkUint16 lo[3], hi[3];
    };
    std::vector<Box> boxes(m_bodies.size());
    for (size_t i = 0; i < m_bodies.size(); ++i)
    {
        const hkpSweepNode& node =
            sweep.getNodes()[int(m_bodies[i]->m_collidable.getBroadPhaseHandle()->m_id)];
        for (int a = 0; a < 3; ++a)
        {
            // A node stores positions in the sorted axis arrays, not values; the lookup goes
            // through them to the minimum and maximum on each axis.
            boxes[i].lo[a] = sweep.getAxis(a)[node.m_index[hkpSweepNode::field(a, 0)]].m_value;
            boxes[i].hi[a] = sweep.getAxis(a)[node.m_index[hkpSweepNode::field(a, 1)]].m_value;
        }
    }
    std::set<std::pair<int, int>> out;
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j)
        {
            bool overlap = true;
            // Equal end points count as overlap: 10 to 20 and 20 to 30 meet. One separated axis is
            // enough to rule a pair out.
            for (int a = 0; a < 3; ++a)
                overlap = overlap && boxes[i].lo[a] <= boxes[j].hi[a] && boxes[j].lo[a] <= boxes[i].hi[a];
            if (overlap && isPairEnabled(m_bodies[i]->m_collidable, m_bodies[j]->m_collidable))
                out.insert(std::make_pair(int(i), int(j)));
        }
    return out;
}
