// Entries per second of the agent track's time-checked run, for entries the separating plane skips and
// entries that run (stub agent3s), and children per second of a child stream's pass over a mix of kept,
// new and vanished keys; each as a ratio to copying the same bytes in the same run.
#include "bench/support/hkBenchRatio.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/agent3/hkpAgent3Stream.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpTestBody.h"
#include "tests/support/physics/collide/hkpTestRandom.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Each shape gets this many bodies. Linking every body to its next neighbour gives 1023 pairs per
// track, one fewer than this number, so the rates use getNumEntries() instead of the constant.
const int kNumEntries = 1024;
const int kNumChildren = 64;

// The bodies, one track of sphere pairs (run) and one of box pairs (skipped by their plane), and a stream.
struct Scene
{
    // Must stay the first member: members are built in order and destroyed in reverse, so this
    // memory exists before the dispatcher and shapes are allocated and outlasts them all.
    hkScopedTestMemory m_memory;
    hkpCollisionDispatcher* m_dispatcher = hkpCreateTestDispatcher(true);
    hkpSphereShape* m_sphere = new hkpSphereShape(0.5f);
    hkpBoxShape* m_box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    std::vector<std::unique_ptr<hkpTestBody>> m_bodies;
    hkpRecordingContactMgr m_mgr;
    hkpProcessCollisionInput m_input;
    hkpAgentTrack m_runTrack, m_skipTrack;
    hkReal m_time = 0.0f;

    // Stream state.
    struct Collection : hkpShapeContainer
    {
        const hkpShape* m_child = nullptr;
        // Keys run from 0 to kNumChildren - 1: getNextKey(62) gives 63, and getNextKey(63) gives
        // HK_INVALID_SHAPE_KEY, which ends the walk.
        hkpShapeKey getFirstKey() const override { return 0; }
        hkpShapeKey getNextKey(hkpShapeKey k) const override
        {
            return k + 1 < kNumChildren ? k + 1 : HK_INVALID_SHAPE_KEY;
        }
        // Every key yields the same sphere, so the children differ only by key and the buffer is
        // left untouched.
        const hkpShape* getChildShape(hkpShapeKey, ShapeBuffer&) const override { return m_child; }
    } m_collection;
    hkpAgent3Stream m_stream;
    hkpAgent3Input m_parent;
    // Holds pointers to m_parent and m_collection of this same object, so a Scene must not be
    // copied or moved once it is built.
    hkpAgent3Stream::Context m_context;
    // The stream benchmarks pick a list with "& 7", so a different number of lists needs a
    // different mask, and the mask works only for powers of two.
    std::vector<hkpShapeKey> m_hitLists[8];

    Scene()
    {
        hkpTestAgent3::setLog(nullptr);
        hkpTestAgent3::Config plain;
        hkpTestAgent3::setConfig(plain);
        hkpTestAgent3::Config plane;
        plane.m_withPlane = true;
        // Both pairings are registered before the getAgentType calls further down, which receive
        // this dispatcher through m_input.
        m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plain), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
        m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plane), HK_SHAPE_BOX, HK_SHAPE_BOX);
        m_input.m_dispatcher = m_dispatcher;
        m_input.m_tolerance = 0.1f;
        m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(2);
        // Bodies 0 to 1023 are spheres and 1024 to 2047 are boxes. They sit one unit apart along
        // x, which is both the sphere's diameter and the box's width, so neighbours just touch.
        for (int i = 0; i < 2 * kNumEntries; ++i)
        {
            hkTransform pose = hkTransform::getIdentity();
            pose.translation.set(hkReal(i), 0.0f, 0.0f);
            m_bodies.emplace_back(new hkpTestBody(i < kNumEntries ? (const hkpShape*)m_sphere : m_box, pose));
        }
        // Each body meets its neighbour, as in a pile.
        for (int i = 0; i + 1 < kNumEntries; ++i)
        {
            int type;
            bool flipped;
            // k selects the shape: for i = 5, bodies 5 and 6 go to m_runTrack, and bodies 1029 and
            // 1030 to m_skipTrack. The loop bound on i keeps the last sphere from being paired
            // with the first box.
            for (int k = 0; k < 2; ++k)
            {
                hkpTestBody& a = *m_bodies[k * kNumEntries + i];
                hkpTestBody& b = *m_bodies[k * kNumEntries + i + 1];
                hkpAgentTrack::getAgentType(a.m_collidable, b.m_collidable, m_input, type, flipped);
                hkpAgentTrack::createAgent(k == 0 ? m_runTrack : m_skipTrack, a.m_collidable, b.m_collidable,
                                           type, m_input, &m_mgr);
            }
        }

        m_collection.m_child = m_sphere;
        hkpAgent3Stream::init(m_stream);
        hkpAgent3Util::initInput(m_parent, m_bodies[0]->m_collidable, m_bodies[1]->m_collidable, m_input,
                                 &m_mgr);
        m_parent.m_motionBound.setZero4();
        m_context = hkpAgent3Stream::Context{&m_parent, nullptr, &m_collection};
        // Successive lists keep about four fifths of the keys, drop and add the rest.
        hkpTestRandom random(11);
        for (auto& list : m_hitLists)
        {
            for (hkpShapeKey k = 0; k < kNumChildren; ++k)
                if (random.rangeInt(0, 100) < 50) list.push_back(k);
            // The stream gets only keys.data() and no length, so this key marks the end of the
            // list. Code that counts children subtracts it again with size() - 1.
            list.push_back(HK_INVALID_SHAPE_KEY);
        }
    }
    ~Scene()
    {
        // Tracks and stream go first, while the dispatcher, the contact manager and the bodies
        // they refer to still exist. The bodies go next, and only then are the references to their
        // shapes dropped.
        hkpAgentTrack::destroyTrack(m_runTrack, *m_dispatcher, hkpTestConstraintOwner());
        hkpAgentTrack::destroyTrack(m_skipTrack, *m_dispatcher, hkpTestConstraintOwner());
        hkpAgent3Stream::destroy(m_stream, m_dispatcher, &m_mgr, hkpTestConstraintOwner());
        m_bodies.clear();
        m_sphere->removeReference();
        m_box->removeReference();
        m_dispatcher->removeReference();
    }

    // The next step: entries whose plane was valid at its start reuse it.
    void nextStep()
    {
        m_input.m_stepInfo = hkpStepInfo(m_time, m_time + 1.0f / 60.0f);
        m_time += 1.0f / 60.0f;
    }
};

Scene& scene()
{
    // Built on the first call and shared by all the benchmarks here, so the clock, the tracks and
    // the stream carry their state from one benchmark to the next.
    static Scene s;
    return s;
}

void BM_TrackRun(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
    {
        s.nextStep();
        hkpAgentTrack::processWithTimeCheck(hkpTestConstraintOwner(), s.m_runTrack, s.m_input);
    }
    // Items are track entries, the same unit as in BM_TrackCopyBytes, so dividing the two rates
    // compares cost per entry.
    state.SetItemsProcessed(state.iterations() * s.m_runTrack.getNumEntries());
}

void BM_TrackSkippedByPlane(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
    {
        s.nextStep();
        hkpAgentTrack::processWithTimeCheck(hkpTestConstraintOwner(), s.m_skipTrack, s.m_input);
    }
    state.SetItemsProcessed(state.iterations() * s.m_skipTrack.getNumEntries());
}

// Copying the track's bytes once: the least a pass over its entries could cost.
void BM_TrackCopyBytes(benchmark::State& state)
{
    Scene& s = scene();
    std::vector<hkpAgentTrack::Sector> copy(size_t(s.m_runTrack.m_sectors.getSize()));
    for (auto _ : state)
    {
        // Whole sectors are copied, one by one, because m_sectors holds pointers and the sectors
        // need not be adjacent.
        for (int i = 0; i < s.m_runTrack.m_sectors.getSize(); ++i)
            std::memcpy(&copy[size_t(i)], s.m_runTrack.m_sectors[i], sizeof(hkpAgentTrack::Sector));
        // Together with ClobberMemory this makes the copied bytes count as used; otherwise the
        // compiler could drop the memcpy calls.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.m_runTrack.getNumEntries());
}

void BM_StreamProcess(benchmark::State& state)
{
    Scene& s = scene();
    hkpProcessCollisionOutput output(&hkpTestConstraintOwner());
    int list = 0;
    long children = 0;
    for (auto _ : state)
    {
        s.nextStep();
        // The output object is reused, so it is reset to keep one pass's results from piling up on
        // the next.
        output.reset();
        // The lists are taken in turn, 0 to 7 and then 0 again. The stream is kept between
        // iterations, so each list meets the children left by the one before.
        const std::vector<hkpShapeKey>& keys = s.m_hitLists[list++ & 7];
        hkpAgent3Stream::process(s.m_stream, s.m_context, keys.data(), output);
        children += long(keys.size()) - 1;
    }
    state.SetItemsProcessed(children);
}

// Copying a stream of the same size: every sector's bytes, as the pass rewrites them.
void BM_StreamCopyBytes(benchmark::State& state)
{
    Scene& s = scene();
    // Sized from the stream as BM_StreamProcess left it in the shared scene, so that benchmark has
    // to run first for the copy to have real content. The extra element keeps the vector non-empty
    // when there are no sectors.
    std::vector<hkpAgent3Stream::Sector> copy(size_t(s.m_stream.m_sectors.getSize()) + 1);
    long children = 0;
    int list = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < s.m_stream.m_sectors.getSize(); ++i)
            std::memcpy(&copy[size_t(i)], s.m_stream.m_sectors[i], 16 + s.m_stream.m_sectors[i]->m_bytesUsed);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        // Counts children by the same rotation of lists as BM_StreamProcess, so both rates are per
        // child although this loop copies sectors.
        children += long(s.m_hitLists[list++ & 7].size()) - 1;
    }
    state.SetItemsProcessed(children);
}

BENCHMARK(BM_TrackRun);
BENCHMARK(BM_TrackSkippedByPlane);
BENCHMARK(BM_TrackCopyBytes);
BENCHMARK(BM_StreamProcess);
BENCHMARK(BM_StreamCopyBytes);

void printRatios(const hkBenchRatioReporter& r)
{
    // The names must match the registered functions exactly. The ratio is the first one's rate
    // over the second's, so 0.1 means that an entry costs as much as ten copies of its bytes.
    r.printRatio("track entries run / copying their bytes", "BM_TrackRun", "BM_TrackCopyBytes");
    r.printRatio("track entries skipped by the plane / copying their bytes", "BM_TrackSkippedByPlane",
                 "BM_TrackCopyBytes");
    r.printRatio("stream children (keep, create, destroy) / copying the stream", "BM_StreamProcess",
                 "BM_StreamCopyBytes");
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
