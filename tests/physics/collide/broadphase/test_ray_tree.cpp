// Uncached rays through the tree against the walk over the axes (same objects, same order, same early
// outs) and against a brute-force test of every box, in scenes of 256 and 4096 objects, and after the
// objects move, leave and arrive.
#include "tests/physics/collide/broadphase/hkpSweepTestWorld.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

namespace
{

enum Layout
{
    CLOUD,   // seeded boxes filling a cube
    FLOOR,   // a grid of equal boxes on one ground box: long runs of equal values on the vertical axis
    LATTICE, // overlapping boxes with corners on a 2 m lattice: diagonal rays cross several axes at once
    PILE     // a few boxes each shared by hundreds of objects: a ray enters hundreds at one crossing
};

// A world in which one metre is 256 integer steps: lattice coordinates convert exactly, so that a diagonal
// ray meets endpoints on two or three axes at equal parameters.
const float kLatticeHalfWorld = 65532.0f / 512.0f;

struct TreeScene
{
    TreeScene(Layout layout, int n, unsigned seed)
        : m_bp(hkpCreateTestSweep(layout == LATTICE ? kLatticeHalfWorld : 100.0f, 0)),
          m_handles(new hkpTypedBroadPhaseHandle[size_t(n) + 1]), m_n(n), m_layout(layout)
    {
        std::mt19937 rng(seed);
        hkArray<hkpBroadPhasePair> pairs;
        const int side = int(std::ceil(std::sqrt(float(n))));
        for (int i = 0; i < n; ++i)
        {
            hkAabb box;
            if (layout == CLOUD)
                box = hkpRandomBox(rng, 90.0f, 12.0f * std::cbrt(256.0f / float(n)));
            else if (layout == LATTICE)
            {
                std::uniform_int_distribution<int> corner(-20, 20), size(1, 5);
                for (int a = 0; a < 3; ++a)
                {
                    box.m_min(a) = 2.0f * float(corner(rng));
                    box.m_max(a) = box.m_min(a) + 2.0f * float(size(rng));
                }
                box.m_min(3) = box.m_max(3) = 0.0f;
            }
            else if (layout == PILE)
            {
                box = hkAabb(hkVector4(-10.0f + float(i % 3), -10.0f, -10.0f - float(i % 2)),
                             hkVector4(10.0f, 10.0f + float(i % 5), 10.0f));
            }
            else
            {
                const float x = (float(i % side) - 0.5f * float(side - 1)) * 1.5f;
                const float y = (float(i / side) - 0.5f * float(side - 1)) * 1.5f;
                box = hkAabb(hkVector4(x - 0.4f, y - 0.4f, 0.0f), hkVector4(x + 0.4f, y + 0.4f, 0.8f));
            }
            m_bp->addObject(&m_handles[i], box, pairs);
        }
        m_bp->addObject(&m_handles[n], hkAabb(hkVector4(-60, -60, -0.5f), hkVector4(60, 60, 0)), pairs);
        refreshBoxes();
    }
    ~TreeScene() { m_bp->removeReference(); }
    void refreshBoxes()
    {
        m_boxes.assign(size_t(m_n) + 1, hkAabb());
        for (int i = 0; i <= m_n; ++i)
            if (m_handles[i].m_id) m_bp->getAabb(&m_handles[i], m_boxes[size_t(i)]);
    }
    int indexOf(const hkpBroadPhaseHandle* h) const
    {
        return int(static_cast<const hkpTypedBroadPhaseHandle*>(h) - m_handles.get());
    }

    hkp3AxisSweep* m_bp;
    std::unique_ptr<hkpTypedBroadPhaseHandle[]> m_handles;
    int m_n;
    Layout m_layout;
    std::vector<hkAabb> m_boxes;
};

// Records each report; every `every`-th answer is the box's entry fraction (a closest-hit collector that
// shortens the ray now and then), the others 1.
struct Recorder : hkpBroadPhaseCastCollector
{
    Recorder(const TreeScene& scene, const hkVector4& from, const hkVector4* to, int every)
        : m_scene(scene), m_from(from), m_to(to), m_every(every)
    {
    }
    hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int castIndex) override
    {
        const int i = m_scene.indexOf(handle);
        m_hits.push_back(i * 8 + castIndex);
        if (m_every == 0 || m_hits.size() % size_t(m_every) != 0) return 1.0f;
        const float t = hkpTestSlabEnter(m_from, m_to[castIndex], m_scene.m_boxes[size_t(i)], 0.0f);
        return t >= 0.0f ? t : 1.0f;
    }
    const TreeScene& m_scene;
    hkVector4 m_from;
    const hkVector4* m_to;
    int m_every;
    std::vector<int> m_hits;
};

std::vector<int> cast(TreeScene& scene, bool tree, const hkVector4& from, const hkVector4* to, int numCasts,
                      int every)
{
    scene.m_bp->setRayTreeMinObjects(tree ? 0 : INT_MAX, false);
    Recorder rec(scene, from, to, every);
    hkpBroadPhase::BroadPhaseRayInput input;
    input.m_from = from;
    input.m_numCasts = numCasts;
    input.m_toBase = to;
    input.m_toStride = int(sizeof(hkVector4));
    scene.m_bp->castRay(input, &rec, 0);
    return rec.m_hits;
}

// A seeded ray of one of several kinds: anywhere, from inside an object, from above everything, parallel
// to a coordinate plane, along an object's face, of zero length, from outside the world, diagonal.
void makeRay(const TreeScene& scene, std::mt19937& rng, int kind, hkVector4& from, hkVector4& to)
{
    std::uniform_real_distribution<float> u(-95.0f, 95.0f);
    std::uniform_int_distribution<int> pick(0, scene.m_n);
    from.set(u(rng), u(rng), u(rng), 0.0f);
    to.set(u(rng), u(rng), u(rng), 0.0f);
    const hkAabb& box = scene.m_boxes[size_t(pick(rng))];
    const int axis = int(rng() % 3);
    switch (kind)
    {
        case 1: // from inside an object
            from.setInterpolate4(box.m_min, box.m_max, 0.5f);
            break;
        case 2: // from above everything, down through the floor
            from(2) = 60.0f;
            to(2) = -5.0f;
            break;
        case 3: // parallel to a coordinate plane through an object
            from.setInterpolate4(box.m_min, box.m_max, 0.3f);
            to(axis) = from(axis);
            break;
        case 4: // in the plane of an object's face
            from(axis) = to(axis) = box.m_max(axis);
            break;
        case 5: // zero length, inside an object
            from.setInterpolate4(box.m_min, box.m_max, 0.7f);
            to = from;
            break;
        case 6: // from outside the world
            from(axis) = 150.0f;
            break;
        case 7: // diagonal over the floor: crossings on x and y at equal parameters
            from(1) = from(0);
            to(1) = to(0);
            from(2) = to(2) = 0.4f;
            break;
        case 8: // diagonal on all three axes
            from(1) = from(2) = from(0);
            to(1) = to(2) = to(0);
            break;
        case 9: // from (near) a lattice point, equal steps on two or three axes
        {
            std::uniform_int_distribution<int> point(-24, 24), step(-12, 12);
            const int s = step(rng);
            for (int a = 0; a < 3; ++a)
            {
                // Half the starts one integer step off the lattice: a maximum then meets a minimum.
                from(a) = 2.0f * float(point(rng)) + float(rng() % 2) / 256.0f;
                to(a) = from(a) + 2.0f * float(a == axis ? step(rng) : s);
            }
            break;
        }
        default:
            break;
    }
    from(3) = to(3) = 0.0f;
}

void expectTreeEqualsWalk(TreeScene& scene, unsigned seed, int numRays, const char* what)
{
    std::mt19937 rng(seed);
    for (int r = 0; r < numRays; ++r)
    {
        hkVector4 from, to[4];
        makeRay(scene, rng, scene.m_layout == LATTICE && r % 2 ? 9 : r % 9, from, to[0]);
        for (int every : {0, 1, 3})
        {
            ASSERT_EQ(cast(scene, true, from, to, 1, every), cast(scene, false, from, to, 1, every))
                << what << " ray " << r << " every " << every;
        }
        // Several rays from one point.
        for (int i = 1; i < 4; ++i)
        {
            hkVector4 ignored;
            makeRay(scene, rng, 0, ignored, to[i]);
        }
        ASSERT_EQ(cast(scene, true, from, to, 4, 2), cast(scene, false, from, to, 4, 2))
            << what << " fan " << r;
    }
}

const char* const kLayoutNames[] = {"cloud", "floor", "lattice", "pile"};

struct SceneCase
{
    Layout m_layout;
    int m_n;
};

const SceneCase kScenes[] = {{CLOUD, 256},  {FLOOR, 256},  {LATTICE, 256},
                             {CLOUD, 4096}, {FLOOR, 4096}, {PILE, 1024}};

} // namespace

TEST(hkp3AxisSweepRayTree, ReportsTheObjectsOfTheAxisWalkInItsOrder)
{
    hkScopedTestMemory memory;
    for (const SceneCase& c : kScenes)
    {
        TreeScene scene(c.m_layout, c.m_n, 5);
        expectTreeEqualsWalk(scene, 11, c.m_n > 1000 ? 140 : 350, kLayoutNames[c.m_layout]);
    }
}

TEST(hkp3AxisSweepRayTree, ReportsEveryBoxTheRayCrossesAndNoneItMisses)
{
    hkScopedTestMemory memory;
    const float unit = 200.0f / 65532.0f;
    for (const SceneCase& c : kScenes)
    {
        TreeScene scene(c.m_layout, c.m_n, 9);
        std::mt19937 rng(13);
        for (int r = 0; r < 200; ++r)
        {
            // Starts outside the world are moved into it (not the segment tested here): a diagonal instead.
            hkVector4 from, to;
            makeRay(scene, rng, r % 6 == 5 ? (scene.m_layout == LATTICE ? 9 : 7) : r % 6, from, to);
            const std::vector<int> hits = cast(scene, true, from, &to, 1, 0);
            std::set<int> got;
            for (int h : hits) got.insert(h / 8);
            ASSERT_EQ(got.size(), hits.size()) << "an object reported twice, ray " << r;
            for (int i = 0; i <= scene.m_n; ++i)
            {
                const hkAabb& box = scene.m_boxes[size_t(i)];
                if (hkpTestSlabEnter(from, to, box, -2.5f * unit) >= 0.0f)
                {
                    EXPECT_TRUE(got.count(i)) << "missed " << i << " ray " << r;
                }
                if (hkpTestSlabEnter(from, to, box, 2.5f * unit) < 0.0f)
                {
                    EXPECT_FALSE(got.count(i)) << "reported " << i << " ray " << r;
                }
            }
        }
    }
}

// Moves refit the tree (and rebuild it after many refits), removals and additions rebuild it: the reports
// keep following the walk over the axes as they stand.
TEST(hkp3AxisSweepRayTree, FollowsObjectsThatMoveLeaveAndArrive)
{
    hkScopedTestMemory memory;
    TreeScene scene(CLOUD, 256, 21);
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> jitter(-3.0f, 3.0f);
    hkArray<hkpBroadPhasePair> added, removed;
    for (int round = 0; round < 40; ++round)
    {
        // Move every other object.
        std::vector<hkpBroadPhaseHandle*> objects;
        std::vector<hkAabb> boxes;
        for (int i = round % 2; i < scene.m_n; i += 2)
        {
            if (!scene.m_handles[i].m_id) continue;
            hkAabb b = scene.m_boxes[size_t(i)];
            const hkVector4 shift(jitter(rng), jitter(rng), jitter(rng), 0.0f);
            b.m_min.add4(shift);
            b.m_max.add4(shift);
            objects.push_back(&scene.m_handles[i]);
            boxes.push_back(b);
        }
        scene.m_bp->updateAabbs(objects.data(), boxes.data(), int(objects.size()), added, removed);
        if (round % 10 == 9)
        {
            // Some leave, one comes back.
            for (int i = round; i < scene.m_n; i += 17)
                scene.m_bp->removeObject(&scene.m_handles[i], removed);
            scene.m_bp->addObject(&scene.m_handles[round], scene.m_boxes[size_t(round)], added);
        }
        scene.refreshBoxes();
        expectTreeEqualsWalk(scene, 100 + unsigned(round), 20, "moved");
    }
}
