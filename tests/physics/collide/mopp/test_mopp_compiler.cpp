// Codes compiled from seeded meshes against brute force; encodings at their boundaries; degenerate meshes.
#include "physics/collide/mopp/hkpMoppCodeGenerator.h"
#include "physics/collide/mopp/hkpMoppCompiler.h"
#include "physics/collide/mopp/hkpMoppDefaultAssembler.h"
#include "physics/collide/mopp/machine/hkpMoppAabbCastVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppLongRayVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppMachineUtil.h"
#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"
#include "tests/physics/collide/mopp/hkMoppTestMeshes.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <xmmintrin.h>

namespace
{
struct CompilerFixture : ::testing::Test
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;

    static hkpMoppCode* compile(const hkMoppTestMesh& mesh, bool chunked = false)
    {
        hkMoppTestMediator mediator(mesh);
        hkpMoppCompilerSettings settings;
        settings.enableChunks = chunked;
        hkpMoppBuildInput input{settings};
        return hkpMoppCompiler::buildMoppCode(input, &mediator);
    }
    int reports() { return int(recorder.messages().size()); }
};

hkVector4 v(const float* p)
{
    hkVector4 r;
    r.set(p[0], p[1], p[2], 0.0f);
    return r;
}

// Every triangle whose box the swept box touches: the segment against the box grown by the half extents.
bool sweptBoxTouches(const hkMoppTestMesh& m, int t, const float* from, const float* to, float half)
{
    float mn[3], mx[3];
    m.box(t, mn, mx);
    double t0 = 0.0, t1 = 1.0;
    for (int k = 0; k < 3; ++k)
    {
        const double lo = double(mn[k]) - half, hi = double(mx[k]) + half;
        const double o = from[k], d = double(to[k]) - from[k];
        if (d == 0.0)
        {
            if (o < lo || o > hi) return false;
            continue;
        }
        double a = (lo - o) / d, b = (hi - o) / d;
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return false;
    }
    return true;
}

struct MeshCase
{
    std::string name;
    hkMoppTestMesh mesh;
    bool grid;
};

std::vector<MeshCase> meshCases()
{
    std::vector<MeshCase> cases;
    cases.push_back({"grid 30x30", hkMoppTestMesh::grid(30, 30, 1.0f, 0.5f, 1), true});
    cases.push_back({"grid 120x90 far from the origin",
                     hkMoppTestMesh::grid(120, 90, 2.0f, 3.0f, 2, 5000.0f, -3000.0f), true});
    cases.push_back({"soup", hkMoppTestMesh::soup(3000, 100.0f, 3.0f, 3), false});
    cases.push_back({"single triangle", hkMoppTestMesh::soup(1, 10.0f, 2.0f, 4), false});
    MeshCase coplanar{"coplanar soup", hkMoppTestMesh::soup(1500, 50.0f, 2.0f, 5), false};
    for (size_t i = 1; i < coplanar.mesh.vertices.size(); i += 3) coplanar.mesh.vertices[i] = 7.0f;
    cases.push_back(coplanar);
    cases.push_back({"long thin strip", hkMoppTestMesh::strip(2000, 1000.0f, 0.01f), false});
    MeshCase sparse{"grid with sparse large keys", hkMoppTestMesh::grid(20, 20, 1.0f, 0.2f, 6), true};
    sparse.mesh.setKeys(0x7FE00000u, 37);
    cases.push_back(sparse);
    return cases;
}

TEST_F(CompilerFixture, CompiledMeshesAnswerLikeBruteForce)
{
    for (const bool chunked : {false, true})
        for (MeshCase c : meshCases())
        {
            const hkMoppTestMesh& m = c.mesh;
            if (chunked) c.name += " (chunked)";
            hkpMoppCode* code = compile(m, chunked);
            ASSERT_NE(code, nullptr) << c.name;
            EXPECT_EQ(code->m_unchunked, chunked ? 0 : 1);
            EXPECT_EQ(code->isChunked(), chunked);
            if (chunked)
            {
                // Chunks of at most 512 bytes, each one a chunk header at a multiple of 512; one remap pair
                // per triangle, ids below 256 in every chunk.
                for (int at = 0; at < code->getCodeSize(); at += hkpMoppCode::CHUNK_SIZE)
                {
                    EXPECT_EQ(code->m_bytes[at], hkpMoppOp::CHUNK_HEADER) << c.name << " at " << at;
                }
                EXPECT_EQ(code->m_chunkRemap.getSize(), 2 * m.numTriangles());
                for (int i = 2; i < code->m_chunkRemap.getSize(); i += 2)
                {
                    ASSERT_LT(code->m_chunkRemap[i - 2], code->m_chunkRemap[i]);
                }
            }
            const hkpMoppCodeInfo info = code->getCodeInfo();

            float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
            for (size_t i = 0; i < m.vertices.size(); ++i)
            {
                lo[i % 3] = std::min(lo[i % 3], m.vertices[i]);
                hi[i % 3] = std::max(hi[i % 3], m.vertices[i]);
            }
            float size = 0.0f;
            for (int k = 0; k < 3; ++k) size = std::max(size, hi[k] - lo[k]);
            const float average = size / std::sqrt(float(m.numTriangles()));

            std::mt19937 rng(11);
            std::uniform_real_distribution<float> u(0.0f, 1.0f);
            size_t mopp = 0, brute = 0;
            for (int q = 0; q < 300; ++q)
            {
                float mn[3], mx[3];
                const float half = average * (q % 3 == 0 ? 0.5f : q % 3 == 1 ? 2.0f : 8.0f) * u(rng);
                for (int k = 0; k < 3; ++k)
                {
                    const float centre = lo[k] - 0.1f * size + 1.2f * size * u(rng);
                    mn[k] = centre - half;
                    mx[k] = centre + half;
                }
                hkArray<hkUint32> keys;
                hkpMoppObbVirtualMachine::queryAabb(info, v(mn), v(mx), keys);
                const std::vector<hkUint32> expected = hkMoppTest::bruteBox(m, mn, mx);
                std::set<hkUint32> got(keys.begin(), keys.end());
                EXPECT_EQ(got.size(), size_t(keys.getSize())) << c.name << ": a key reported twice";
                for (hkUint32 key : got)
                {
                    ASSERT_GE(m.triangleOfKey(key), 0) << c.name << ": invalid key " << key;
                }
                for (hkUint32 key : expected)
                {
                    ASSERT_TRUE(got.count(key)) << c.name << ": missed " << key << " query " << q;
                }
                mopp += got.size();
                brute += expected.size();
            }
            if (c.grid)
            {
                EXPECT_LE(mopp, 4 * brute) << c.name;
            }
            // Every mesh: the splits, rescales and bounds keep the keys close to the hits (about 1.0 to 1.1
            // here; a compiler that drops its bounds or rounds its planes outwards too far lands well above).
            EXPECT_LE(double(mopp), 1.5 * double(brute)) << c.name;

            // Above the mesh: nothing.
            const float above[3] = {lo[0], hi[1] + 0.5f * size + 1.0f, lo[2]};
            const float top[3] = {hi[0], hi[1] + size + 2.0f, hi[2]};
            hkArray<hkUint32> none;
            hkpMoppObbVirtualMachine::queryAabb(info, v(above), v(top), none);
            EXPECT_EQ(none.getSize(), 0) << c.name;

            // Rays: the closest hit equals brute force.
            int hits = 0;
            for (int r = 0; r < 200; ++r)
            {
                float from[3], to[3];
                const bool shortRay = r % 2 == 0;
                for (int k = 0; k < 3; ++k)
                {
                    from[k] = lo[k] - 0.1f * size + 1.2f * size * u(rng);
                    to[k] = shortRay ? from[k] + (u(rng) - 0.5f) * 4.0f * average
                                     : lo[k] - 0.1f * size + 1.2f * size * u(rng);
                }
                if (r % 5 == 0) // downwards onto the mesh
                {
                    from[1] = hi[1] + 1.0f;
                    to[0] = from[0];
                    to[2] = from[2];
                    to[1] = lo[1] - 1.0f;
                }
                hkUint32 bruteKey;
                const float bruteFraction = hkMoppTest::bruteRay(m, from, to, bruteKey);
                hkMoppTest::RayCaster caster(m, from, to);
                const hkReal fraction =
                    hkpMoppLongRayVirtualMachine::castRay(info, v(from), v(to), 1.0f, caster);
                EXPECT_EQ(caster.m_unknownKeys, 0);
                if (bruteFraction > 1.0f)
                {
                    EXPECT_EQ(caster.m_key, 0xFFFFFFFFu) << c.name << " ray " << r;
                    continue;
                }
                ++hits;
                EXPECT_EQ(fraction, bruteFraction) << c.name << " ray " << r;
                if (caster.m_key != bruteKey) // an equally close triangle (a shared edge) is as good
                {
                    ASSERT_GE(m.triangleOfKey(caster.m_key), 0);
                    EXPECT_EQ(hkMoppTest::rayTriangle(m, m.triangleOfKey(caster.m_key), from, to),
                              bruteFraction)
                        << c.name << " ray " << r;
                }
            }
            if (c.grid)
            {
                EXPECT_GT(hits, 10) << c.name;
            }

            // Box casts reach every triangle the swept box touches.
            struct AllCaster : hkpMoppPrimitiveCaster
            {
                hkReal castPrimitive(hkUint32 key, hkReal earlyOut) override
                {
                    keys.insert(key);
                    return earlyOut;
                }
                std::set<hkUint32> keys;
            };
            for (int s = 0; s < 60; ++s)
            {
                float from[3], to[3];
                for (int k = 0; k < 3; ++k)
                {
                    from[k] = lo[k] + size * u(rng);
                    to[k] = from[k] + (u(rng) - 0.5f) * 6.0f * average;
                }
                const float half = average * u(rng);
                AllCaster caster;
                hkVector4 h;
                h.set(half, half, half, 0.0f);
                hkpMoppAabbCastVirtualMachine::aabbCast(info, v(from), v(to), h, 1.0f, caster);
                for (int t = 0; t < m.numTriangles(); ++t)
                {
                    if (sweptBoxTouches(m, t, from, to, half))
                    {
                        ASSERT_TRUE(caster.keys.count(m.keys[t]))
                            << c.name << " cast " << s << " misses " << t;
                    }
                }
            }
            code->removeReference();
        }
    EXPECT_EQ(reports(), 0);
}

TEST_F(CompilerFixture, EncodingsAtTheirBoundaries)
{
    struct Case
    {
        hkUint32 id;
        int bytes;
    } terminals[] = {{0, 1},     {31, 1},    {32, 2},       {255, 2},       {256, 3},
                     {65535, 3}, {65536, 4}, {0xFFFFFF, 4}, {0x1000000, 5}, {0xFFFFFFFE, 5}};
    for (const Case& c : terminals)
    {
        hkpMoppCodeGenerator generator(4);
        EXPECT_EQ(generator.pushTerminal(c.id), c.bytes) << c.id;
        EXPECT_EQ(int(generator.getSize()), c.bytes);
        hkpMoppCode* code = generator.createCode();
        code->m_origin.set(0, 0, 0, 65536.0f);
        hkArray<hkUint32> keys;
        hkVector4 a, b;
        a.set(1, 1, 1, 0);
        b.set(2, 2, 2, 0);
        hkpMoppObbVirtualMachine::queryAabb(code, a, b, keys);
        ASSERT_EQ(keys.getSize(), 1);
        EXPECT_EQ(keys[0], c.id);
        code->removeReference();
    }
    Case jumps[] = {{1, 2}, {254, 2}, {255, 3}, {65534, 3}, {65535, 4}, {0xFFFFFE, 4}};
    for (const Case& c : jumps)
    {
        hkpMoppCodeGenerator generator(16);
        generator.pushTerminal(7);
        for (hkUint32 i = 0; i < c.id; ++i) generator.pushByte(0xFF); // skipped over
        ASSERT_TRUE(generator.pushJump(c.id));
        EXPECT_EQ(int(generator.getSize()) - int(c.id) - 1, c.bytes) << c.id;
        EXPECT_NE(generator.getCode()[0], 0x08);
        hkpMoppCode* code = generator.createCode();
        code->m_origin.set(0, 0, 0, 65536.0f);
        hkArray<hkUint32> keys;
        hkVector4 a, b;
        a.set(1, 1, 1, 0);
        b.set(2, 2, 2, 0);
        hkpMoppObbVirtualMachine::queryAabb(code, a, b, keys);
        ASSERT_EQ(keys.getSize(), 1) << c.id;
        EXPECT_EQ(keys[0], 7u);
        code->removeReference();
    }
    // A jump that would need the 32-bit form is refused, not written.
    hkpMoppCodeGenerator generator(16);
    EXPECT_FALSE(generator.pushJump(0xFFFFFF));
    EXPECT_FALSE(generator.pushJump(0x7FFFFFFF));
    EXPECT_EQ(generator.getSize(), 0u);
    EXPECT_EQ(reports(), 0);
}

TEST_F(CompilerFixture, GeneratorGrowsBackwardsKeepingItsBytes)
{
    hkpMoppCodeGenerator generator(16);
    for (int i = 0; i < 1000; ++i) generator.pushByte(hkUint8(i));
    ASSERT_EQ(generator.getSize(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(generator.getCode()[i], hkUint8(999 - i));
    hkpMoppCode* code = generator.createCode();
    EXPECT_EQ(code->m_bytes.getSize(), 1000);
    EXPECT_EQ(code->m_bytes.getCapacity(), 1000);
    EXPECT_EQ(code->m_bytes[0], hkUint8(999));
    code->removeReference();
}

TEST_F(CompilerFixture, EmptyAndSinglePointMeshesGiveValidCode)
{
    hkMoppTestMesh empty;
    hkpMoppCode* code = compile(empty);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->m_bytes.getSize(), 1);
    EXPECT_GT(code->m_origin(3), 0.0f);
    hkArray<hkUint32> keys;
    hkVector4 a, b;
    a.set(-1e6f, -1e6f, -1e6f, 0);
    b.set(1e6f, 1e6f, 1e6f, 0);
    hkpMoppObbVirtualMachine::queryAabb(code, a, b, keys);
    EXPECT_EQ(keys.getSize(), 0);
    code->removeReference();

    // Every vertex at one point, away from the origin and at it.
    for (float at : {0.0f, 123.5f})
    {
        hkMoppTestMesh point;
        for (int i = 0; i < 5; ++i)
        {
            const int p = point.addVertex(at, at, at);
            point.addTriangle(p, p, p);
        }
        point.setKeys(40);
        code = compile(point);
        ASSERT_NE(code, nullptr);
        EXPECT_TRUE(std::isfinite(code->m_origin(3)));
        keys.clear();
        a.set(at - 0.01f, at - 0.01f, at - 0.01f, 0);
        b.set(at + 0.01f, at + 0.01f, at + 0.01f, 0);
        hkpMoppObbVirtualMachine::queryAabb(code, a, b, keys);
        std::set<hkUint32> got(keys.begin(), keys.end());
        EXPECT_EQ(got, (std::set<hkUint32>{40, 41, 42, 43, 44})) << at;
        keys.clear();
        a.set(at + 5, at + 5, at + 5, 0);
        b.set(at + 6, at + 6, at + 6, 0);
        hkpMoppObbVirtualMachine::queryAabb(code, a, b, keys);
        EXPECT_EQ(keys.getSize(), 0) << at;
        code->removeReference();
    }
    EXPECT_EQ(reports(), 0);
}

TEST_F(CompilerFixture, SettingsGiveTheBuildInput)
{
    hkpMoppCompilerSettings settings;
    hkpMoppBuildInput input(settings);
    EXPECT_EQ(input.splitParameters.splitTolerance, 0.2f);
    EXPECT_EQ(input.splitParameters.maxPrimitiveSplits, 1000);
    EXPECT_EQ(input.splitParameters.maxPrimitiveSplitsPerNode, 50);
    EXPECT_EQ(input.splitParameters.minRangeMaxListCheck, 5);
    EXPECT_EQ(input.splitParameters.checkAllEveryN, 5);
    EXPECT_EQ(input.splitParameters.interleavedBuilding, 1);
    EXPECT_EQ(input.costWeights[4], 1.0f);
    EXPECT_EQ(input.assemblerParameters.relativeFitToleranceOfInternalNodes, 0.4f);
    EXPECT_EQ(input.assemblerParameters.absoluteFitToleranceOfInternalNodes, 0.1f);
    EXPECT_EQ(input.assemblerParameters.absoluteFitToleranceOfTriangles, 0.3f);
    EXPECT_EQ(input.enableChunks, 0);

    settings.enableChunks = 1;
    settings.enablePrimitiveSplitting = 0;
    hkpMoppBuildInput chunked(settings);
    EXPECT_EQ(chunked.costWeights[4], 0.0f);
    EXPECT_EQ(chunked.splitParameters.interleavedBuilding, 0);
    EXPECT_EQ(chunked.splitParameters.maxPrimitiveSplits, 0);
    EXPECT_EQ(chunked.splitParameters.maxPrimitiveSplitsPerNode, 0);
    EXPECT_EQ(chunked.enableChunks, 1);
}

// A copy of the code's bytes with 1 to maxFlips of them set at random.
std::vector<hkUint8> flipped(const hkpMoppCode* code, std::mt19937& rng, int maxFlips)
{
    std::vector<hkUint8> bytes(code->m_bytes.begin(), code->m_bytes.end());
    const int flips = 1 + int(rng() % unsigned(maxFlips));
    for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] = hkUint8(rng());
    return bytes;
}

// The keys of a box query, optionally without the code's key index.
std::vector<hkUint32> boxKeys(hkpMoppCodeInfo info, const float* mn, const float* mx, bool useIndex)
{
    if (!useIndex) info.m_keyIndex = nullptr;
    hkArray<hkUint32> keys;
    hkpMoppObbVirtualMachine::queryAabb(info, v(mn), v(mx), keys);
    return std::vector<hkUint32>(keys.begin(), keys.end());
}

// Seeded boxes from a tenth of a triangle to larger than the mesh, some beyond it.
void seededBox(std::mt19937& rng, const float* lo, const float* hi, float* mn, float* mx)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    float size = 0.0f;
    for (int k = 0; k < 3; ++k) size = std::max(size, hi[k] - lo[k]);
    const float half = size * std::pow(2.0f, -8.0f * u(rng)) * (rng() % 9 == 0 ? 1.5f : 0.5f);
    for (int k = 0; k < 3; ++k)
    {
        const float centre = lo[k] - 0.1f * size + 1.2f * size * u(rng);
        mn[k] = centre - half * (0.5f + u(rng));
        mx[k] = centre + half * (0.5f + u(rng));
    }
}

void meshBounds(const hkMoppTestMesh& m, float* lo, float* hi)
{
    for (int k = 0; k < 3; ++k) lo[k] = 1e30f, hi[k] = -1e30f;
    for (size_t i = 0; i < m.vertices.size(); ++i)
    {
        lo[i % 3] = std::min(lo[i % 3], m.vertices[i]);
        hi[i % 3] = std::max(hi[i % 3], m.vertices[i]);
    }
}

// The compiler splits the tree of unchunked code as it writes it, keeping no node: the code is that of the
// same tree built whole first (as chunked code is), byte for byte, over seeded boxes of many sizes, a pile of
// equal boxes and a row of boxes with equal centres.
TEST_F(CompilerFixture, TreeSplitAsItIsWrittenGivesTheCodeOfTheWholeTree)
{
    std::mt19937 rng(51);
    for (int c = 0; c < 6; ++c)
    {
        const int n = c < 3 ? 7 + 900 * c : 500;
        hkArray<hkpMoppSplitPrimitive> primitives;
        primitives.setSize(n);
        std::uniform_int_distribution<int> corner(0, (1 << 23) - 1), size(0, 1 << (8 + 3 * c));
        for (int i = 0; i < n; ++i)
        {
            hkpMoppSplitPrimitive& p = primitives[i];
            for (int k = 0; k < 3; ++k)
            {
                const int lo = c == 3 ? 1000 : c == 4 ? 1000 + 64 * (i % 30) : corner(rng);
                const int extent = c == 3 ? 500 : c == 4 ? 64 * (i % 5) : size(rng);
                p.m_min[k] = float(lo);
                p.m_max[k] = float(lo + extent);
            }
            p.set(i, c == 5 ? hkUint32(n - i) * 977u : hkUint32(i));
        }
        hkArray<hkpMoppSplitPrimitive> copy(primitives);
        const hkpMoppBuildInput input{hkpMoppCompilerSettings()};
        hkpMoppCostFunction cost(input.costWeights);

        hkpMoppCodeGenerator whole(64);
        hkArray<hkpMoppTreeNode> nodes;
        hkpMoppDefaultSplitter::buildHierarchy(cost, input.splitParameters, copy, nodes);
        ASSERT_EQ(nodes.getSize(), 2 * n - 1);
        ASSERT_TRUE(hkpMoppDefaultAssembler(input.assemblerParameters, &whole).assemble(nodes));

        hkpMoppCodeGenerator asWritten(64);
        ASSERT_TRUE(hkpMoppDefaultAssembler(input.assemblerParameters, &asWritten)
                        .assembleSplitting(cost, primitives));
        ASSERT_EQ(whole.getSize(), asWritten.getSize()) << "case " << c;
        EXPECT_TRUE(std::equal(whole.getCode(), whole.getCode() + whole.getSize(), asWritten.getCode()))
            << "case " << c;
    }
}

// The splitter skips most candidate planes by splitCostBelow, which divides only for planes that may beat
// the bound: it must agree with splitCost on every plane, near the bound and at the imbalance threshold too.
TEST_F(CompilerFixture, SplitCostBelowAgreesWithSplitCost)
{
    const hkpMoppBuildInput input{hkpMoppCompilerSettings()};
    const hkpMoppCostFunction cost(input.costWeights);
    std::mt19937 rng(56);
    std::uniform_int_distribution<int> side(1, 1 << 24), num(1, 4000);
    int below = 0, near = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const double x = side(rng), y = side(rng) >> (i % 24), z = side(rng) >> (i % 7);
        const double parent = x * y + y * z + z * x;
        const double l = parent * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        const double r = parent * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        // Counts around the 0.75 imbalance threshold (1:7) as often as elsewhere.
        const int lc = num(rng);
        const int rc = i % 3 == 0 ? 7 * lc + (i % 5) - 2 : num(rng);
        if (rc < 1) continue;
        const hkReal exact = cost.splitCost(parent, l, lc, r, rc);
        // Bounds at the cost, one float step either side, and far off.
        const hkReal bounds[] = {
            exact, std::nextafter(exact, 1e30f), std::nextafter(exact, 0.0f), exact * 2.0f, exact * 0.5f,
            1e30f};
        for (hkReal bound : bounds)
        {
            hkReal got = -1.0f;
            const bool isBelow = cost.splitCostBelow(parent, l, lc, r, rc, bound, got);
            ASSERT_EQ(isBelow, exact < bound) << i;
            if (isBelow)
            {
                ASSERT_EQ(got, exact) << i;
                ++below;
                near += bound == std::nextafter(exact, 1e30f);
            }
        }
    }
    EXPECT_GT(below, 1000);
    EXPECT_GT(near, 1000);
}

// The splitter keeps each primitive's index and key bits in the fourth lane of its box corners, where they
// read as denormal floats. No arithmetic of the build may touch them: on some processors every operation on
// a denormal lane takes a microcoded path, which made the build several times slower per primitive than
// its work. The processor's denormal-operand flag tells whether any did.
TEST_F(CompilerFixture, BuildDoesNoArithmeticOnDenormals)
{
    for (const MeshCase& c : meshCases())
        for (bool chunked : {false, true})
        {
            const unsigned int csr = _mm_getcsr();
            _mm_setcsr(csr & ~0x3Fu); // clear the exception flags
            hkpMoppCode* code = compile(c.mesh, chunked);
            const unsigned int flags = _mm_getcsr() & 0x3Fu;
            _mm_setcsr(csr);
            ASSERT_NE(code, nullptr);
            code->removeReference();
            EXPECT_EQ(flags & 0x2u, 0u) << c.name << (chunked ? " chunked" : "");
        }
}

// The compiler indexes the keys of the branches behind its rescales; a box query that holds a branch's
// least box copies its keys from the index. The answers are the walk's, key for key and in order.
TEST_F(CompilerFixture, KeyIndexGivesTheWalksKeysInItsOrder)
{
    // Frames of more than 32 items test blocks of 16 items before the items: some mesh has to have one.
    int blockedFrames = 0;
    for (const MeshCase& c : meshCases())
    {
        hkpMoppCode* code = compile(c.mesh);
        ASSERT_NE(code, nullptr) << c.name;
        const hkpMoppKeyIndex& index = code->m_keyIndex;
        for (int f = 0; f < index.m_frames.getSize(); ++f)
            blockedFrames +=
                index.m_frames[f].m_tests != hkpMoppKeyIndex::NO_TESTS && index.m_frames[f].m_numItems > 32;
        if (c.mesh.numTriangles() >= 1000)
        {
            EXPECT_GT(index.m_frames.getSize(), 0) << c.name;
        }
        const hkpMoppCodeInfo info = code->getCodeInfo();
        float lo[3], hi[3];
        meshBounds(c.mesh, lo, hi);
        std::mt19937 rng(31);
        for (int q = 0; q < 400; ++q)
        {
            float mn[3], mx[3];
            seededBox(rng, lo, hi, mn, mx);
            ASSERT_EQ(boxKeys(info, mn, mx, true), boxKeys(info, mn, mx, false)) << c.name << " query " << q;
        }
        // Each sampled frame's keys are a run of what the walk alone gives for the whole mesh.
        const std::vector<hkUint32> all = boxKeys(info, lo, hi, false);
        for (int f = 0; f < index.m_frames.getSize(); f += 1 + index.m_frames.getSize() / 50)
        {
            const hkpMoppKeyIndex::Frame& frame = index.m_frames[f];
            std::vector<hkUint32> framed(index.m_keys.begin() + frame.m_firstKey,
                                         index.m_keys.begin() + frame.m_firstKey + frame.m_numKeys);
            EXPECT_NE(std::search(all.begin(), all.end(), framed.begin(), framed.end()), all.end())
                << c.name << " frame " << f;
        }
        code->removeReference();
    }
    EXPECT_GT(blockedFrames, 0);
    EXPECT_EQ(reports(), 0);
}

// The index is taken, not just built: keys planted in a frame come back from a box that holds it all.
TEST_F(CompilerFixture, KeyIndexFramesAreCopiedWhole)
{
    hkpMoppCode* code = compile(hkMoppTestMesh::grid(40, 40, 1.0f, 0.5f, 12));
    ASSERT_NE(code, nullptr);
    hkpMoppKeyIndex& index = code->m_keyIndex;
    ASSERT_GT(index.m_frames.getSize(), 0);
    const hkpMoppKeyIndex::Frame& frame = index.m_frames[0];
    for (hkUint32 i = 0; i < frame.m_numKeys; ++i) index.m_keys[int(frame.m_firstKey + i)] = 0xF0000000u + i;
    const float mn[3] = {-10, -10, -10}, mx[3] = {50, 10, 50};
    const std::vector<hkUint32> keys = boxKeys(code->getCodeInfo(), mn, mx, true);
    for (hkUint32 i = 0; i < frame.m_numKeys; ++i)
    {
        EXPECT_NE(std::find(keys.begin(), keys.end(), 0xF0000000u + i), keys.end()) << i;
    }
    EXPECT_EQ(keys.size(), boxKeys(code->getCodeInfo(), mn, mx, false).size());
    code->removeReference();
}

// A box that cuts a branch with item tests takes the keys that pass them from the index: keys planted in
// the branch come back for a box around one of its triangles, and the answers stay the walk's. Branches
// reached only as nested items of larger ones are among them.
TEST_F(CompilerFixture, ItemTestsPickTheKeysOfACutBranch)
{
    const hkMoppTestMesh mesh = hkMoppTestMesh::soup(30000, 62.0f, 1.0f, 14);
    hkpMoppCode* code = compile(mesh);
    ASSERT_NE(code, nullptr);
    hkpMoppKeyIndex& index = code->m_keyIndex;
    ASSERT_GT(index.m_nested.getSize(), 0);
    int tested = 0;
    for (int f = 0; f < index.m_frames.getSize(); ++f)
    {
        const hkpMoppKeyIndex::Frame& frame = index.m_frames[f];
        if (frame.m_tests == hkpMoppKeyIndex::NO_TESTS) continue;
        ++tested;
        const hkUint32 key = index.m_keys[int(frame.m_firstKey)];
        const int triangle = mesh.keyToTriangle.at(key);
        float mn[3], mx[3];
        for (int k = 0; k < 3; ++k)
        {
            mn[k] = 1e30f, mx[k] = -1e30f;
            for (int corner = 0; corner < 3; ++corner)
            {
                mn[k] = std::min(mn[k], mesh.vertex(triangle, corner)[k]);
                mx[k] = std::max(mx[k], mesh.vertex(triangle, corner)[k]);
            }
        }
        const std::vector<hkUint32> walked = boxKeys(code->getCodeInfo(), mn, mx, false);
        ASSERT_EQ(boxKeys(code->getCodeInfo(), mn, mx, true), walked) << "frame " << f;
        ASSERT_LT(walked.size(), frame.m_numKeys) << "frame " << f;
        index.m_keys[int(frame.m_firstKey)] = 0xF0000000u;
        const std::vector<hkUint32> planted = boxKeys(code->getCodeInfo(), mn, mx, true);
        index.m_keys[int(frame.m_firstKey)] = key;
        EXPECT_EQ(planted.size(), walked.size()) << "frame " << f;
        EXPECT_NE(std::find(planted.begin(), planted.end(), 0xF0000000u), planted.end()) << "frame " << f;
    }
    EXPECT_GT(tested, 20);
    code->removeReference();
}

// The item tests are exact: boxes whose faces lie on, or a hair either side of, the mesh's own coordinates
// (where the code's bounds and splits lie) get the walk's keys.
TEST_F(CompilerFixture, ItemTestsAgreeWithTheWalkAtTheEdgesOfTheirCells)
{
    for (const MeshCase& c : meshCases())
    {
        if (c.mesh.numTriangles() < 1000) continue;
        hkpMoppCode* code = compile(c.mesh);
        ASSERT_NE(code, nullptr) << c.name;
        const hkpMoppCodeInfo info = code->getCodeInfo();
        std::mt19937 rng(41);
        const float nudges[] = {-1e-3f, -1e-5f, 0.0f, 1e-5f, 1e-3f};
        for (int q = 0; q < 600; ++q)
        {
            // Every other box spans one triangle's coordinates, the rest two random vertices'.
            const int t = int(rng() % unsigned(c.mesh.numTriangles()));
            float mn[3], mx[3];
            for (int k = 0; k < 3; ++k)
            {
                float a = c.mesh.vertex(t, int(rng() % 3))[k];
                float b = q % 2 ? c.mesh.vertex(t, int(rng() % 3))[k]
                                : c.mesh.vertices[3 * (rng() % (c.mesh.vertices.size() / 3)) + k];
                if (a > b) std::swap(a, b);
                mn[k] = a + nudges[rng() % 5];
                mx[k] = std::max(mn[k], b + nudges[rng() % 5]);
            }
            ASSERT_EQ(boxKeys(info, mn, mx, true), boxKeys(info, mn, mx, false)) << c.name << " query " << q;
        }
        code->removeReference();
    }
    EXPECT_EQ(reports(), 0);
}

// Chunked code and code no walk can finish get no index; an index is only used with the bytes it was built
// for, so a changed copy of the code is walked.
TEST_F(CompilerFixture, KeyIndexIsOnlyForTheCodeItWasBuiltFrom)
{
    const hkMoppTestMesh mesh = hkMoppTestMesh::grid(30, 30, 1.0f, 0.5f, 13);
    hkpMoppCode* chunked = compile(mesh, true);
    ASSERT_NE(chunked, nullptr);
    EXPECT_EQ(chunked->m_keyIndex.m_frames.getSize(), 0);
    EXPECT_FALSE(chunked->buildKeyIndex());
    EXPECT_EQ(chunked->m_keyIndex.getAllocatedBytes(), 0);
    chunked->removeReference();

    hkpMoppCode* code = compile(mesh);
    ASSERT_NE(code, nullptr);
    ASSERT_GT(code->m_keyIndex.m_frames.getSize(), 0);
    // Keys planted in the index come back for the code's own bytes, not for a copy of them.
    for (int i = 0; i < code->m_keyIndex.m_keys.getSize(); ++i) code->m_keyIndex.m_keys[i] = 0xF0000000u;
    const float mn[3] = {-5, -5, -5}, mx[3] = {40, 5, 40};
    const std::vector<hkUint32> own = boxKeys(code->getCodeInfo(), mn, mx, true);
    EXPECT_NE(std::find(own.begin(), own.end(), 0xF0000000u), own.end());
    std::vector<hkUint8> bytes(code->m_bytes.begin(), code->m_bytes.end());
    hkpMoppCodeInfo copy = code->getCodeInfo();
    copy.m_data = bytes.data();
    const std::vector<hkUint32> copied = boxKeys(copy, mn, mx, true);
    EXPECT_EQ(std::find(copied.begin(), copied.end(), 0xF0000000u), copied.end());
    EXPECT_EQ(copied.size(), own.size());

    // Cut code: no walk finishes, no index.
    hkpMoppCodeInfo cut = code->getCodeInfo();
    cut.m_size = code->getCodeSize() / 2;
    hkpMoppKeyIndex index;
    EXPECT_FALSE(hkpMoppObbVirtualMachine::buildKeyIndex(cut, index));
    EXPECT_EQ(index.m_frames.getSize(), 0);
    code->removeReference();
    recorder.clear();
}

// A mesh compiled without chunks, with its code's view and its bounds; the code is released at the end.
struct CompiledMesh
{
    explicit CompiledMesh(const hkMoppTestMesh& m) : code(CompilerFixture::compile(m))
    {
        if (code) info = code->getCodeInfo();
        meshBounds(m, lo, hi);
    }
    ~CompiledMesh()
    {
        if (code) code->removeReference();
    }
    CompiledMesh(const CompiledMesh&) = delete;
    CompiledMesh& operator=(const CompiledMesh&) = delete;
    hkpMoppCode* code;
    hkpMoppCodeInfo info;
    float lo[3], hi[3];
};

// A soup in a cube of 40 far from the origin (x and z near 9000, y near -7000).
hkMoppTestMesh farFromTheOrigin(hkMoppTestMesh far)
{
    for (size_t i = 0; i < far.vertices.size(); ++i) far.vertices[i] += (i % 3 == 1) ? -7000.0f : 9000.0f;
    return far;
}

hkMoppTestMesh farSoup(int n, unsigned seed)
{
    return farFromTheOrigin(hkMoppTestMesh::soup(n, 40.0f, 1.5f, seed));
}

// A ray whose box the index expects to reach few keys is cast as a box query: it answers what the walk
// answers, and the query hands the caster every triangle the segment meets up to the early-out fraction.
// Keys spread through a volume send most short rays that way, a flat spread only the shortest, long rays
// seldom; rays the walk alone can take never go (code without its index, early-outs outside (0, 1], end
// points not finite).
TEST_F(CompilerFixture, ShortRaysCastAsBoxQueriesAnswerAsTheWalk)
{
    struct Case
    {
        const char* name;
        hkMoppTestMesh mesh;
        hkReal shortRayKeys;
        float shortRayLength;
        bool mostShortRaysQueried;
    };
    const hkMoppTestMesh far = farSoup(4000, 21);
    const Case cases[] = {
        {"soup", hkMoppTestMesh::soup(4000, 40.0f, 1.5f, 22), hkpMoppKeyIndex::SHORT_RAY_KEYS_IN_VOLUME, 4.0f,
         true},
        {"soup far from the origin", far, hkpMoppKeyIndex::SHORT_RAY_KEYS_IN_VOLUME, 4.0f, true},
        {"terrain", hkMoppTestMesh::grid(60, 60, 1.0f, 0.5f, 23), hkpMoppKeyIndex::SHORT_RAY_KEYS_ON_SURFACE,
         1.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const hkMoppTestMesh& m = c.mesh;
        hkpMoppCode* code = compile(m);
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(code->m_keyIndex.m_shortRayKeys, c.shortRayKeys);
        const hkpMoppCodeInfo info = code->getCodeInfo();
        hkpMoppCodeInfo walkOnly = info;
        walkOnly.m_keyIndex = nullptr;
        float lo[3], hi[3];
        meshBounds(m, lo, hi);
        std::mt19937 rng(41);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        int queried[2] = {0, 0};
        for (int r = 0; r < 600; ++r)
        {
            // Long rays cross the mesh from one side to the other.
            const bool longRay = r % 3 == 0;
            float from[3], to[3];
            for (int k = 0; k < 3; ++k)
            {
                from[k] = lo[k] + (hi[k] - lo[k]) * u(rng);
                to[k] =
                    longRay ? lo[k] + (hi[k] - lo[k]) * u(rng) : from[k] + (u(rng) - 0.5f) * c.shortRayLength;
            }
            if (longRay)
            {
                from[0] = lo[0] - 1.0f;
                to[0] = hi[0] + 1.0f;
            }
            const hkReal earlyOut = r % 4 == 1 ? 0.5f : 1.0f;
            hkVector4 boxMin, boxMax;
            const bool query =
                hkpMoppLongRayVirtualMachine::boxOfShortRay(info, v(from), v(to), earlyOut, boxMin, boxMax);
            queried[longRay] += query;
            EXPECT_FALSE(hkpMoppLongRayVirtualMachine::boxOfShortRay(walkOnly, v(from), v(to), earlyOut,
                                                                     boxMin, boxMax));

            hkMoppTest::RayCaster cast(m, from, to);
            hkMoppTest::RayCaster walked(m, from, to);
            const hkReal fraction =
                hkpMoppLongRayVirtualMachine::castRay(info, v(from), v(to), earlyOut, cast);
            EXPECT_EQ(fraction,
                      hkpMoppLongRayVirtualMachine::castRay(walkOnly, v(from), v(to), earlyOut, walked))
                << "ray " << r;
            EXPECT_EQ(cast.m_key, walked.m_key) << "ray " << r;
            EXPECT_EQ(cast.m_unknownKeys, 0);
            if (!query) continue;
            // Every triangle the segment meets before the early-out reached the caster.
            struct AllCaster : hkpMoppPrimitiveCaster
            {
                hkReal castPrimitive(hkUint32 key, hkReal earlyOut) override
                {
                    keys.insert(key);
                    return earlyOut;
                }
                std::set<hkUint32> keys;
            };
            AllCaster all;
            hkpMoppLongRayVirtualMachine::castRay(info, v(from), v(to), earlyOut, all);
            for (int t = 0; t < m.numTriangles(); ++t)
            {
                const float f = hkMoppTest::rayTriangle(m, t, from, to);
                if (f >= 0.0f && f <= earlyOut)
                {
                    EXPECT_TRUE(all.keys.count(m.keys[t])) << "ray " << r << " misses " << t;
                }
            }
        }
        // A long ray goes only when its box is thin (nearly along an axis).
        EXPECT_LT(queried[1], 20) << "long rays";
        if (c.mostShortRaysQueried)
        {
            EXPECT_GT(queried[0], 200) << "short rays";
        }
        else
        {
            EXPECT_GT(queried[0], 0) << "short rays";
            EXPECT_LT(queried[0], 200) << "short rays";
        }
        // Early-outs the walk alone takes.
        const float from[3] = {lo[0], lo[1], lo[2]}, to[3] = {lo[0] + 0.1f, lo[1] + 0.1f, lo[2] + 0.1f};
        hkVector4 boxMin, boxMax;
        for (const hkReal earlyOut : {0.0f, -1.0f, 1.5f, std::numeric_limits<hkReal>::quiet_NaN()})
        {
            EXPECT_FALSE(
                hkpMoppLongRayVirtualMachine::boxOfShortRay(info, v(from), v(to), earlyOut, boxMin, boxMax))
                << earlyOut;
        }
        // End points the walk casts nothing for.
        for (const float bad :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        {
            const float broken[3] = {bad, lo[1], lo[2]};
            EXPECT_FALSE(
                hkpMoppLongRayVirtualMachine::boxOfShortRay(info, v(broken), v(to), 1.0f, boxMin, boxMax));
            hkMoppTest::RayCaster none(m, broken, to);
            hkpMoppLongRayVirtualMachine::castRay(info, v(broken), v(to), 1.0f, none);
            EXPECT_EQ(none.m_visited, 0);
        }
        code->removeReference();
    }
    EXPECT_EQ(reports(), 0);
}

// A box query along a segment keeps, in the box query's order, every key whose triangle's box the segment
// touches up to its fraction (brute force over all triangles), and leaves out most others of a slanted
// segment's box. Segments along axes and of no length, fractions short of the end, and meshes far from the
// origin, whose frames nest; a fraction outside [0, 1] leaves nothing out.
TEST_F(CompilerFixture, SegmentQueriesKeepEveryKeyTheSegmentTouches)
{
    struct Case
    {
        const char* name;
        hkMoppTestMesh mesh;
        float length;
        // At most this share of the box query's keys is left.
        double kept;
    };
    const hkMoppTestMesh far = farSoup(6000, 31);
    const Case cases[] = {
        {"soup", hkMoppTestMesh::soup(40000, 68.0f, 1.0f, 32), 6.0f, 0.5},
        {"soup far from the origin", far, 6.0f, 0.6},
        {"terrain", hkMoppTestMesh::grid(100, 100, 1.0f, 2.0f, 33), 6.0f, 0.75},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const hkMoppTestMesh& m = c.mesh;
        const CompiledMesh compiled(m);
        ASSERT_NE(compiled.code, nullptr);
        std::mt19937 rng(43);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        long boxKeys = 0, segmentKeys = 0;
        for (int r = 0; r < 400; ++r)
        {
            float from[3], to[3];
            for (int k = 0; k < 3; ++k)
            {
                from[k] = compiled.lo[k] + (compiled.hi[k] - compiled.lo[k]) * u(rng);
                to[k] = from[k] + (u(rng) - 0.5f) * c.length;
            }
            // Along an axis; then no length at all.
            if (r % 7 == 1) to[1] = from[1], to[2] = from[2];
            if (r % 7 == 2) to[0] = from[0], to[2] = from[2];
            if (r % 11 == 3) to[0] = from[0], to[1] = from[1], to[2] = from[2];
            const hkReal fraction = r % 5 == 1 ? 0.5f : r % 13 == 2 ? 0.0f : 1.0f;
            float end[3];
            for (int k = 0; k < 3; ++k) end[k] = from[k] + (to[k] - from[k]) * fraction;
            float mn[3], mx[3];
            for (int k = 0; k < 3; ++k)
            {
                mn[k] = std::min(from[k], end[k]) - 1e-3f;
                mx[k] = std::max(from[k], end[k]) + 1e-3f;
            }
            hkArray<hkUint32> box, along;
            hkpMoppObbVirtualMachine::queryAabb(compiled.info, v(mn), v(mx), box);
            hkpMoppObbVirtualMachine::queryAabbAlongSegment(compiled.info, v(mn), v(mx), v(from), v(to),
                                                            fraction, along);
            boxKeys += box.getSize();
            segmentKeys += along.getSize();
            // The box query's keys in its order, some left out.
            int at = 0;
            for (int i = 0; i < along.getSize(); ++i)
            {
                while (at < box.getSize() && box[at] != along[i]) ++at;
                ASSERT_LT(at, box.getSize()) << "segment " << r << " key " << along[i];
                ++at;
            }
            const std::set<hkUint32> kept(along.begin(), along.end());
            for (int t = 0; t < m.numTriangles(); ++t)
            {
                if (sweptBoxTouches(m, t, from, end, 0.0f))
                {
                    EXPECT_TRUE(kept.count(m.keys[t])) << "segment " << r << " misses " << t;
                }
            }
            // Fractions the filter does not follow leave every key.
            for (const hkReal wrong : {1.5f, -0.5f, std::numeric_limits<hkReal>::quiet_NaN()})
            {
                hkArray<hkUint32> all;
                hkpMoppObbVirtualMachine::queryAabbAlongSegment(compiled.info, v(mn), v(mx), v(from), v(to),
                                                                wrong, all);
                ASSERT_EQ(all.getSize(), box.getSize()) << "segment " << r;
                for (int i = 0; i < all.getSize(); ++i) EXPECT_EQ(all[i], box[i]);
            }
        }
        // Much of a slanted segment's box is away from it.
        EXPECT_LT(double(segmentKeys), c.kept * double(boxKeys)) << boxKeys;
    }
    EXPECT_EQ(reports(), 0);
}

// A box at the bounds of item j of frame f (its level: corner in its own cells, cells of 2^down code units),
// in the code's 24-bit space: per axis a minimum near the least value the item's minimum must stay below, a
// maximum near the value its maximum must reach (a few units either side), or both inside.
void itemEdgeBox(const hkpMoppCodeInfo& info, const hkpMoppKeyIndex& index, const hkpMoppKeyIndex::Frame& f,
                 const hkInt32* offset, int down, int j, std::mt19937& rng, float* mn, float* mx)
{
    const double scale = info.m_offset(3);
    const double top = double(1 << hkpMoppCode::CODE_SPACE_BITS);
    const int items = int(f.m_numItems);
    const int at = int(f.m_tests) + hkpMoppKeyIndex::itemTestsAt(j);
    const int stride = hkpMoppKeyIndex::itemTestsStride(items, j);
    for (int k = 0; k < 3; ++k)
    {
        const int highest = index.m_tests[at + k * stride], lowest = index.m_tests[at + (3 + k) * stride];
        const double below = highest == 255 ? top : double(hkInt64(highest + 1 + offset[k]) << down);
        const double least = lowest == 0 ? 0.0 : double(hkInt64(lowest - 1 + offset[k]) << down);
        const double nudge = double(int(rng() % 7) - 3);
        const double width = double(rng() % 4) * double(1 << down);
        double a, b;
        switch (rng() % 3)
        {
            case 0:
                a = below + nudge, b = a + width;
                break;
            case 1:
                b = least + nudge, a = b - width;
                break;
            default:
                a = least + (below - least) * 0.25, b = least + (below - least) * 0.75;
        }
        mn[k] = float(info.m_offset(k) + a / scale);
        mx[k] = float(info.m_offset(k) + b / scale);
    }
}

// Along short seeded segments through the mesh, the index of `narrow` keeps, in order, what that of `wide`
// keeps, less keys whose triangles the segment does not touch.
void expectSegmentKeysWithin(const hkMoppTestMesh& m, const hkpMoppCodeInfo& narrow,
                             const hkpMoppCodeInfo& wide, std::mt19937& rng)
{
    float lo[3], hi[3];
    meshBounds(m, lo, hi);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int r = 0; r < 300; ++r)
    {
        float from[3], to[3], mn[3], mx[3];
        for (int k = 0; k < 3; ++k)
        {
            from[k] = lo[k] + (hi[k] - lo[k]) * u(rng);
            to[k] = from[k] + (u(rng) - 0.5f) * 6.0f;
            mn[k] = std::min(from[k], to[k]) - 1e-3f;
            mx[k] = std::max(from[k], to[k]) + 1e-3f;
        }
        hkArray<hkUint32> fewer, more;
        hkpMoppObbVirtualMachine::queryAabbAlongSegment(narrow, v(mn), v(mx), v(from), v(to), 1.0f, fewer);
        hkpMoppObbVirtualMachine::queryAabbAlongSegment(wide, v(mn), v(mx), v(from), v(to), 1.0f, more);
        int at = 0;
        for (int i = 0; i < more.getSize(); ++i)
        {
            if (at < fewer.getSize() && fewer[at] == more[i])
            {
                ++at;
                continue;
            }
            EXPECT_FALSE(sweptBoxTouches(m, m.keyToTriangle.at(more[i]), from, to, 0.0f))
                << "segment " << r << " key " << more[i];
        }
        EXPECT_EQ(at, fewer.getSize()) << "segment " << r;
    }
}

// A nested branch's item also asks of a box what all of the branch's own items ask, widened out to the
// outer level's cells: it turns away boxes that would have found nothing in the branch, and no others. An
// index built that way and one built without it give the walk's keys, in its order, for boxes whose faces
// lie on, or a few code units either side of, the bounds of the nested branches' items, where the widening
// rounds; along a segment, what the narrower items leave out is only keys whose triangles the segment misses.
TEST_F(CompilerFixture, NestedItemsTurnAwayOnlyBoxesThatFindNothingInTheirBranch)
{
    struct Case
    {
        const char* name;
        hkMoppTestMesh mesh;
    };
    const Case cases[] = {
        {"soup", hkMoppTestMesh::soup(30000, 62.0f, 1.0f, 14)},
        {"soup far from the origin", farFromTheOrigin(hkMoppTestMesh::soup(30000, 62.0f, 1.0f, 35))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const hkMoppTestMesh& m = c.mesh;
        hkpMoppCode* code = compile(m);
        ASSERT_NE(code, nullptr);
        const hkpMoppCodeInfo info = code->getCodeInfo();
        const hkpMoppKeyIndex& index = code->m_keyIndex;
        hkpMoppKeyIndex wide;
        hkpMoppObbVirtualMachine::KeyIndexRules wideRules;
        wideRules.narrowNested = false;
        ASSERT_TRUE(hkpMoppObbVirtualMachine::buildKeyIndex(info, wide, 0, wideRules));
        hkpMoppCodeInfo wideInfo = info;
        wideInfo.m_keyIndex = &wide;
        ASSERT_GT(index.m_nested.getSize(), 0);
        ASSERT_EQ(index.m_tests.getSize(), wide.m_tests.getSize());
        ASSERT_EQ(index.m_nested.getSize(), wide.m_nested.getSize());

        // Only nested items' tests differ, and only towards fewer boxes.
        int narrowed = 0;
        for (int f = 0; f < index.m_frames.getSize(); ++f)
        {
            const hkpMoppKeyIndex::Frame& frame = index.m_frames[f];
            if (frame.m_tests == hkpMoppKeyIndex::NO_TESTS) continue;
            const int items = int(frame.m_numItems);
            std::vector<bool> isNested(size_t(items), false);
            for (hkUint32 e = 0; e < frame.m_numNested; ++e)
                isNested[index.m_nested[int(frame.m_firstNested + e)].m_item] = true;
            for (int j = 0; j < items; ++j)
            {
                const int at = int(frame.m_tests) + hkpMoppKeyIndex::itemTestsAt(j);
                const int stride = hkpMoppKeyIndex::itemTestsStride(items, j);
                bool differs = false;
                for (int k = 0; k < 3; ++k)
                {
                    const int highest = index.m_tests[at + k * stride],
                              lowest = index.m_tests[at + (3 + k) * stride];
                    const int wideHighest = wide.m_tests[at + k * stride];
                    const int wideLowest = wide.m_tests[at + (3 + k) * stride];
                    EXPECT_LE(highest, wideHighest) << "frame " << f << " item " << j;
                    EXPECT_GE(lowest, wideLowest) << "frame " << f << " item " << j;
                    differs |= highest != wideHighest || lowest != wideLowest;
                }
                EXPECT_TRUE(!differs || isNested[size_t(j)]) << "frame " << f << " item " << j;
                narrowed += differs;
            }
        }
        EXPECT_GT(narrowed, index.m_nested.getSize() / 4);

        // Boxes at the bounds of nested branches' items.
        std::mt19937 rng(45);
        int boxes = 0, found = 0;
        for (int e = 0; e < index.m_nested.getSize(); e += 1 + index.m_nested.getSize() / 150)
        {
            const hkpMoppKeyIndex::Nested& n = index.m_nested[e];
            const hkpMoppKeyIndex::Frame& inner = index.m_frames[int(n.m_frame)];
            for (int q = 0; q < 6; ++q)
            {
                const int j = int(rng() % unsigned(inner.m_numItems));
                float mn[3], mx[3];
                itemEdgeBox(info, index, inner, n.m_offset, 16 - int(n.m_shift), j, rng, mn, mx);
                const std::vector<hkUint32> walked = boxKeys(info, mn, mx, false);
                ASSERT_EQ(boxKeys(info, mn, mx, true), walked) << "nested " << e << " item " << j;
                ASSERT_EQ(boxKeys(wideInfo, mn, mx, true), walked) << "nested " << e << " item " << j;
                ++boxes;
                found += !walked.empty();
            }
        }
        EXPECT_GT(found, boxes / 4);

        // Along short segments the narrower items keep, in order, all but keys whose triangles the segment
        // does not touch.
        expectSegmentKeysWithin(m, info, wideInfo, rng);
        code->removeReference();
    }
    EXPECT_EQ(reports(), 0);
}

// A code whose top level has few enough items gets a frame of its own: a walk starts with its tests, every
// other frame is reached as a nested item of it, and no rescale is looked up. Its items may fill more than
// 16 or 32 blocks (the blocks' bounds are then read 16 at a time). Boxes at the bounds of its items and
// seeded boxes get the walk's keys, as with an index built without it; along segments it keeps what that
// index keeps, less keys whose triangles the segment misses. (A code with a diagonal split at its top gets no
// such frame: see the hand-assembled codes' test.)
TEST_F(CompilerFixture, TheWholeCodesFrameAnswersAsTheWalk)
{
    struct Case
    {
        const char* name;
        hkMoppTestMesh mesh;
        // More items than this in the frame (16 blocks of 16, 32 blocks), or no frame at all.
        int moreItemsThan;
        bool root;
    };
    const Case cases[] = {
        {"soup", hkMoppTestMesh::soup(10000, 43.0f, 1.0f, 8), 256, true},
        {"sparse soup", hkMoppTestMesh::soup(1500, 50.0f, 2.0f, 5), 512, true},
        {"soup far from the origin", farFromTheOrigin(hkMoppTestMesh::soup(10000, 43.0f, 1.0f, 36)), 256,
         true},
        {"terrain", hkMoppTestMesh::grid(70, 70, 1.0f, 2.0f, 37), 0, true},
        {"soup of fewer keys than a frame takes", hkMoppTestMesh::soup(7, 5.0f, 1.0f, 38), 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const hkMoppTestMesh& m = c.mesh;
        hkpMoppCode* code = compile(m);
        ASSERT_NE(code, nullptr);
        const hkpMoppCodeInfo info = code->getCodeInfo();
        const hkpMoppKeyIndex& index = code->m_keyIndex;
        hkpMoppKeyIndex plain;
        hkpMoppObbVirtualMachine::KeyIndexRules plainRules;
        plainRules.rootFrame = false;
        ASSERT_TRUE(hkpMoppObbVirtualMachine::buildKeyIndex(info, plain, 0, plainRules));
        EXPECT_EQ(plain.m_rootFrame, hkpMoppKeyIndex::NO_FRAME);
        hkpMoppCodeInfo plainInfo = info;
        plainInfo.m_keyIndex = &plain;
        std::mt19937 rng(46);
        float lo[3], hi[3];
        meshBounds(m, lo, hi);
        if (!c.root)
        {
            EXPECT_EQ(index.m_rootFrame, hkpMoppKeyIndex::NO_FRAME);
            EXPECT_EQ(index.m_slots.getSize(), plain.m_slots.getSize());
        }
        else
        {
            ASSERT_NE(index.m_rootFrame, hkpMoppKeyIndex::NO_FRAME);
            const hkpMoppKeyIndex::Frame& root = index.m_frames[int(index.m_rootFrame)];
            EXPECT_EQ(root.m_numKeys, hkUint32(m.numTriangles()));
            EXPECT_GT(int(root.m_numItems), c.moreItemsThan);
            EXPECT_EQ(index.m_frames.getSize(), plain.m_frames.getSize() + 1);
            for (const hkpMoppKeyIndex::Slot& slot : index.m_slots)
                EXPECT_EQ(slot.m_pc, hkpMoppKeyIndex::EMPTY_SLOT);
            const hkInt32 corner[3] = {0, 0, 0};
            for (int q = 0; q < 1500; ++q)
            {
                const int j = int(rng() % unsigned(root.m_numItems));
                float mn[3], mx[3];
                itemEdgeBox(info, index, root, corner, 16, j, rng, mn, mx);
                const std::vector<hkUint32> walked = boxKeys(info, mn, mx, false);
                ASSERT_EQ(boxKeys(info, mn, mx, true), walked) << "item " << j;
                ASSERT_EQ(boxKeys(plainInfo, mn, mx, true), walked) << "item " << j;
            }
        }
        for (int q = 0; q < 300; ++q)
        {
            float mn[3], mx[3];
            seededBox(rng, lo, hi, mn, mx);
            const std::vector<hkUint32> walked = boxKeys(info, mn, mx, false);
            ASSERT_EQ(boxKeys(info, mn, mx, true), walked) << "query " << q;
            ASSERT_EQ(boxKeys(plainInfo, mn, mx, true), walked) << "query " << q;
        }
        expectSegmentKeysWithin(m, info, plainInfo, rng);
        code->removeReference();
    }
    EXPECT_EQ(reports(), 0);
}

// Box queries (plain and along a segment) into a caller's buffer keep to the buffer while the keys fit, and
// when they do not, the buffer holds the first keys: a branch's keys through the index are written as they
// pass, not after room for every key of the branch was made (which moved short answers out of the buffer,
// into a heap block per query).
TEST_F(CompilerFixture, QueriesIntoABufferStayInItWhileTheKeysFit)
{
    const CompiledMesh compiled(hkMoppTestMesh::soup(40000, 68.0f, 1.0f, 34));
    ASSERT_NE(compiled.code, nullptr);
    std::mt19937 rng(44);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    enum
    {
        ROOM = 16
    };
    int fitted = 0, overflowed = 0;
    for (int q = 0; q < 600; ++q)
    {
        float from[3], to[3], mn[3], mx[3];
        const float size = q % 3 == 0 ? 12.0f : 3.0f;
        for (int k = 0; k < 3; ++k)
        {
            from[k] = compiled.lo[k] + (compiled.hi[k] - compiled.lo[k]) * u(rng);
            to[k] = from[k] + (u(rng) - 0.5f) * size;
            mn[k] = std::min(from[k], to[k]);
            mx[k] = std::max(from[k], to[k]);
        }
        for (const bool alongSegment : {false, true})
        {
            hkArray<hkUint32> all;
            hkUint32 buffer[ROOM];
            hkArray<hkUint32> into(buffer, ROOM);
            if (alongSegment)
            {
                hkpMoppObbVirtualMachine::queryAabbAlongSegment(compiled.info, v(mn), v(mx), v(from), v(to),
                                                                1.0f, all);
                hkpMoppObbVirtualMachine::queryAabbAlongSegment(compiled.info, v(mn), v(mx), v(from), v(to),
                                                                1.0f, into);
            }
            else
            {
                hkpMoppObbVirtualMachine::queryAabb(compiled.info, v(mn), v(mx), all);
                hkpMoppObbVirtualMachine::queryAabb(compiled.info, v(mn), v(mx), into);
            }
            ASSERT_EQ(into.getSize(), all.getSize()) << "query " << q;
            for (int i = 0; i < all.getSize(); ++i) ASSERT_EQ(into[i], all[i]) << "query " << q;
            if (all.getSize() <= ROOM)
            {
                ++fitted;
                EXPECT_EQ(into.begin(), buffer) << "query " << q << " moved " << all.getSize() << " keys";
            }
            else
            {
                ++overflowed;
                for (int i = 0; i < ROOM; ++i) EXPECT_EQ(buffer[i], all[i]) << "query " << q;
            }
        }
    }
    EXPECT_GT(fitted, 300);
    EXPECT_GT(overflowed, 20);
    EXPECT_EQ(reports(), 0);
}

// Boxes of one, four and sixteen triangle sizes, as games query them, on a terrain (whose index nests
// branches in branches) and on a soup: the index answers with the walk's keys in the walk's order, behind
// keys already in the results and whatever room is left behind them, and the walk with every key brute
// force finds.
TEST_F(CompilerFixture, BoxQueriesAnswerAsTheWalkWhateverRoomTheResultsHave)
{
    const hkMoppTestMesh meshes[] = {hkMoppTestMesh::grid(100, 100, 1.0f, 2.0f, 51),
                                     hkMoppTestMesh::soup(20000, 54.0f, 1.0f, 52)};
    for (const hkMoppTestMesh& mesh : meshes)
    {
        const CompiledMesh compiled(mesh);
        ASSERT_NE(compiled.code, nullptr);
        ASSERT_GT(compiled.code->m_keyIndex.m_frames.getSize(), 0);
        std::mt19937 rng(53);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (const float cells : {1.0f, 4.0f, 16.0f})
        {
            for (int q = 0; q < 100; ++q)
            {
                float mn[3], mx[3];
                for (int k = 0; k < 3; ++k)
                {
                    const float centre = compiled.lo[k] + (compiled.hi[k] - compiled.lo[k]) * u(rng);
                    mn[k] = centre - 0.5f * cells;
                    mx[k] = centre + 0.5f * cells;
                }
                const std::vector<hkUint32> walked = boxKeys(compiled.info, mn, mx, false);
                const std::set<hkUint32> reached(walked.begin(), walked.end());
                for (hkUint32 key : hkMoppTest::bruteBox(mesh, mn, mx))
                {
                    ASSERT_TRUE(reached.count(key)) << cells << " query " << q << " missed " << key;
                }
                const int before = (q % 3) * 7;
                const int room = q % 19;
                hkArray<hkUint32> keys;
                keys.reserveExactly(before + room);
                for (int i = 0; i < before; ++i) keys.pushBack(0xE0000000u + hkUint32(i));
                hkpMoppObbVirtualMachine::queryAabb(compiled.info, v(mn), v(mx), keys);
                ASSERT_EQ(keys.getSize(), before + int(walked.size())) << cells << " query " << q;
                for (int i = 0; i < before; ++i) ASSERT_EQ(keys[i], 0xE0000000u + hkUint32(i));
                for (size_t i = 0; i < walked.size(); ++i)
                {
                    ASSERT_EQ(keys[before + int(i)], walked[i]) << cells << " query " << q << " key " << i;
                }
            }
        }
    }
    EXPECT_EQ(reports(), 0);
}

// Byte flips and cuts of valid code: every walker stays inside the code and reports at most once; the
// original's key index is not used for the changed bytes, and whenever they still get an index of their
// own, box queries with it give what the walk gives.
TEST_F(CompilerFixture, MutatedCodeStaysBoundedAndReportsAtMostOnce)
{
    const hkMoppTestMesh mesh = hkMoppTestMesh::grid(12, 12, 1.0f, 0.5f, 9);
    hkpMoppCode* code = compile(mesh);
    ASSERT_NE(code, nullptr);
    float lo[3], hi[3];
    meshBounds(mesh, lo, hi);
    std::mt19937 rng(21);
    int indexed = 0;
    for (int i = 0; i < 2000; ++i)
    {
        std::vector<hkUint8> bytes = flipped(code, rng, 4);
        if (i % 7 == 0) bytes.resize(1 + rng() % bytes.size());
        hkpMoppCodeInfo info = code->getCodeInfo();
        info.m_data = bytes.data();
        info.m_size = int(bytes.size());

        recorder.clear();
        hkArray<hkUint32> keys;
        hkVector4 a, b;
        a.set(-1, -1, -1, 0);
        b.set(13, 2, 13, 0);
        hkpMoppObbVirtualMachine::queryAabb(info, a, b, keys);
        EXPECT_LE(recorder.messages().size(), 1u);
        EXPECT_LE(keys.getSize(), int(bytes.size()));

        recorder.clear();
        const float from[3] = {0.1f, 3.0f, 0.2f}, to[3] = {11.9f, -1.0f, 11.7f};
        hkMoppTest::RayCaster caster(mesh, from, to);
        hkpMoppLongRayVirtualMachine::castRay(info, v(from), v(to), 1.0f, caster);
        EXPECT_LE(recorder.messages().size(), 1u);
        EXPECT_LE(caster.m_visited, int(bytes.size()));

        recorder.clear();
        hkMoppTest::RayCaster cast(mesh, from, to);
        hkpMoppAabbCastVirtualMachine::aabbCast(info, v(from), v(to), a, 1.0f, cast);
        EXPECT_LE(recorder.messages().size(), 1u);

        hkpMoppKeyIndex index;
        if (!hkpMoppObbVirtualMachine::buildKeyIndex(info, index) || index.m_frames.getSize() == 0) continue;
        ++indexed;
        hkpMoppCodeInfo withIndex = info;
        withIndex.m_keyIndex = &index;
        for (int q = 0; q < 8; ++q)
        {
            float mn[3], mx[3];
            seededBox(rng, lo, hi, mn, mx);
            ASSERT_EQ(boxKeys(withIndex, mn, mx, true), boxKeys(info, mn, mx, false)) << "mutation " << i;
        }
    }
    EXPECT_GT(indexed, 300);
    code->removeReference();
    recorder.clear();
}
} // namespace
