// The MOPP shape over an extended mesh: its queries against the brute-force tree, the caller-buffer query,
// ray casts against the collection's own, welding through either tree, and the references it holds.
#include "physics/base/error/hkError.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/hkpMoppCompiler.h"
#include "physics/collide/mopp/hkpMoppShapeMediator.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/collide/shape/hkpShapeRayCastOutput.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/mesh/hkTestBvTrees.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace
{
// The memory member is built before a test body runs and destroyed after it, so the shapes, code
// and meshes a body makes must be released inside that body.
struct MoppShapeFixture : ::testing::Test
{
    hkScopedTestMemory memory;

    // Two triangles per cell is what the 5 by 1 grid below shows (ten in all). The holes here
    // change that sum, so tests on this grid take their count from the mesh and not from nx and
    // ny.
    static hkTestGridMesh::Options gridOptions()
    {
        hkTestGridMesh::Options o;
        o.nx = 12;
        o.ny = 9;
        o.foldColumn = 6;
        o.foldAngle = 0.4;
        o.holes = {5, 17};
        return o;
    }
};

TEST_F(MoppShapeFixture, QueriesAgreeWithTheBruteForceTreeWithEitherMediator)
{
    hkTestGridMesh grid(gridOptions());
    // Each pass makes its own mesh, code and shape and releases them at the end, so nothing built
    // with one mediator is seen by the other.
    for (hkUint8 cached : {hkUint8(0), hkUint8(1)})
    {
        hkpExtendedMeshShape* mesh = new hkpExtendedMeshShape();
        ASSERT_EQ(HK_SUCCESS, mesh->addTrianglesSubpart(grid.makeSubpart()));
        hkpMoppCompilerSettings settings;
        settings.useCachedMediator = cached;
        hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(mesh, settings);
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(code->m_unchunked, 1);
        hkpMoppBvTreeShape* shape = new hkpMoppBvTreeShape(mesh, code);
        EXPECT_EQ(shape->getType(), HK_SHAPE_MOPP);
        // The limit of 100000 bytes shows that the refusal is not about room: code with
        // m_unchunked set can't be copied locally at any size. The chunked case is tested further
        // down.
        EXPECT_EQ(shape->calcSizeForLocalCopy(nullptr, 100000), -1);
        hkTestBruteForceBvTree brute(mesh);

        // The seed is fixed, so a query number in a failure message names the same box when the
        // same build runs again.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-2.0f, 14.0f);
        for (int q = 0; q < 200; ++q)
        {
            // The centres run over x -2 to 14, y -1.6 to 11.2 and z -2.6 to 2.2, so some boxes lie
            // partly or wholly off the mesh.
            hkVector4 a(u(rng), u(rng) * 0.8f, u(rng) * 0.3f - 2.0f, 0.0f);
            // The half size goes from 0.2 to 2.1 in steps of 0.1 and starts again every 20
            // queries, so both small and large boxes are tried.
            const float h = 0.2f + 0.1f * float(q % 20);
            hkAabb box(hkVector4(a(0) - h, a(1) - h, a(2) - h, 0),
                       hkVector4(a(0) + h, a(1) + h, a(2) + h, 0));
            hkArray<hkpShapeKey> mopp, expected;
            shape->queryAabb(box, mopp);
            brute.queryAabb(box, expected);
            std::set<hkpShapeKey> got(mopp.begin(), mopp.end());
            // The check goes one way only. A key the tree misses is a failure, but extra keys
            // pass, since a tree query may be conservative and return triangles that only come
            // near the box.
            for (hkpShapeKey key : expected) EXPECT_TRUE(got.count(key)) << "query " << q << " key " << key;

            // Rays: the same closest hit as the collection's own cast.
            hkpShapeRayCastInput ray;
            ray.m_from = a;
            ray.m_to.set(u(rng), u(rng), u(rng) - 4.0f, 0.0f);
            hkpShapeRayCastOutput viaMopp, viaMesh;
            const hkBool hitMopp = shape->castRay(ray, viaMopp);
            const hkBool hitMesh = mesh->castRay(ray, viaMesh);
            EXPECT_EQ(hitMopp, hitMesh) << "ray " << q;
            if (hitMesh)
            {
                // The fractions must be equal to the bit: the tree may choose which triangles are
                // tried, but it must not change the result of the one that wins.
                EXPECT_EQ(viaMopp.m_hitFraction, viaMesh.m_hitFraction) << "ray " << q;
                // Whichever triangle was hit, the plain cast is expected to leave key 0 at index
                // 0. The collector test below is the one that compares the keys of the hits.
                EXPECT_EQ(viaMopp.m_shapeKeys[0], 0u);
                EXPECT_EQ(viaMopp.m_shapeKeyIndex, 0);
            }
        }
        // Outside the code's domain: nothing; straddling it: clipped, not refused.
        hkArray<hkpShapeKey> keys;
        shape->queryAabb(hkAabb(hkVector4(1e6f, 1e6f, 1e6f, 0), hkVector4(2e6f, 2e6f, 2e6f, 0)), keys);
        EXPECT_EQ(keys.getSize(), 0);
        // The array is still empty after the query above, so its size counts this query alone. It
        // must match the triangle count exactly, which a doubled key would upset.
        shape->queryAabb(hkAabb(hkVector4(-1e6f, -1e6f, -1e6f, 0), hkVector4(1e6f, 1e6f, 1e6f, 0)), keys);
        EXPECT_EQ(keys.getSize(), grid.m_numTriangles);

        // The shape goes first because it holds references to the code and the mesh. The two
        // releases after it give up the references this test got when it made them.
        shape->removeReference();
        code->removeReference();
        mesh->removeReference();
    }
}

TEST_F(MoppShapeFixture, CallerBufferHoldsTheFirstKeysAndTheCountIsTheTotal)
{
    hkTestGridMesh::Options o;
    o.nx = 5;
    o.ny = 1; // ten triangles
    hkTestGridMesh grid(o);
    hkpExtendedMeshShape* mesh = new hkpExtendedMeshShape();
    ASSERT_EQ(HK_SUCCESS, mesh->addTrianglesSubpart(grid.makeSubpart()));
    hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(mesh, hkpMoppCompilerSettings());
    hkpMoppBvTreeShape* shape = new hkpMoppBvTreeShape(mesh, code);
    const hkAabb all(hkVector4(-1, -1, -1, 0), hkVector4(6, 2, 1, 0));
    hkArray<hkpShapeKey> every;
    shape->queryAabb(all, every);
    ASSERT_EQ(every.getSize(), 10);
    // The first four slots are the buffer offered to the query. The fifth has a pattern of its own
    // and must come through unchanged.
    hkpShapeKey buffer[5] = {0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu, 0xBBBBBBBBu};
    // The capacity is 4 but the result is 10, so a caller can see that keys were left out by
    // comparing the result with the size it passed.
    EXPECT_EQ(shape->queryAabb(all, buffer, 4), 10);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], every[i]);
    EXPECT_EQ(buffer[4], 0xBBBBBBBBu) << "nothing written past the buffer";
    // With no room at all the query still counts, so it can be used to find the size to allocate.
    EXPECT_EQ(shape->queryAabb(all, buffer, 0), 10);

    // The shape holds the code and the mesh until it goes.
    EXPECT_EQ(code->getReferenceCount(), 2);
    // One reference is the test's own and the other is the shape's, so the count falls to 1 once
    // the shape is released.
    EXPECT_EQ(mesh->getReferenceCount(), 2);
    shape->removeReference();
    EXPECT_EQ(code->getReferenceCount(), 1);
    EXPECT_EQ(mesh->getReferenceCount(), 1);
    code->removeReference();
    mesh->removeReference();
}

// Every hit, with the key of the leaf that was hit.
struct AllHitsCollector : hkpRayHitCollector
{
    // The early-out fraction is never lowered here, so a near hit doesn't cut off the farther
    // ones. Key and fraction are copied because the body may not outlive the call.
    void addRayHit(const hkpCdBody& body, const hkpShapeRayCastOutput& output) override
    {
        hits.insert({body.getShapeKey(), output.m_hitFraction});
    }
    // A set makes the comparison independent of the order in which tree and collection reach their
    // triangles.
    std::set<std::pair<hkpShapeKey, hkReal>> hits;
};

TEST_F(MoppShapeFixture, CollectorRaysReportTheSameHitsAsTheCollection)
{
    hkTestGridMesh grid(gridOptions());
    hkpExtendedMeshShape* mesh = new hkpExtendedMeshShape();
    ASSERT_EQ(HK_SUCCESS, mesh->addTrianglesSubpart(grid.makeSubpart()));
    hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(mesh, hkpMoppCompilerSettings());
    hkpMoppBvTreeShape* shape = new hkpMoppBvTreeShape(mesh, code);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-2.0f, 14.0f);
    int hits = 0;
    for (int r = 0; r < 100; ++r)
    {
        hkpShapeRayCastInput ray;
        // Each ray starts at z 3 and ends at z -4 with x and y drawn separately, so it crosses the
        // height of the mesh at a slant.
        ray.m_from.set(u(rng), u(rng), 3.0f, 0.0f);
        ray.m_to.set(u(rng), u(rng), -4.0f, 0.0f);
        const hkTransform& identity = hkTransform::getIdentity();
        hkpCdBody moppBody(shape, &identity);
        hkpCdBody meshBody(mesh, &identity);
        AllHitsCollector viaMopp, viaMesh;
        shape->castRayWithCollector(ray, moppBody, viaMopp);
        mesh->castRayWithCollector(ray, meshBody, viaMesh);
        EXPECT_EQ(viaMopp.hits, viaMesh.hits) << "ray " << r;
        hits += int(viaMesh.hits.size());
    }
    // Two empty sets are equal as well, so without this count the test would pass even if every
    // ray missed.
    EXPECT_GT(hits, 20);
    shape->removeReference();
    code->removeReference();
    mesh->removeReference();
}

TEST_F(MoppShapeFixture, OnlyChunkedCodeMayBeCopiedLocally)
{
    hkTestGridMesh grid(gridOptions());
    hkpExtendedMeshShape* mesh = new hkpExtendedMeshShape();
    ASSERT_EQ(HK_SUCCESS, mesh->addTrianglesSubpart(grid.makeSubpart()));
    hkpMoppCompilerSettings settings;
    settings.enableChunks = 1;
    hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(mesh, settings);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->m_unchunked, 0);
    hkpMoppBvTreeShape* shape = new hkpMoppBvTreeShape(mesh, code);
    // The mesh lies elsewhere: the shape alone is copied and the child's size kept.
    const int own = hkpMoppBvTreeShape::getLocalCopySize();
    // The size is the shape's own, rounded up to a multiple of 16: an object of 52 bytes would
    // need 64.
    EXPECT_EQ(own % 16, 0);
    EXPECT_GE(own, int(sizeof(hkpMoppBvTreeShape)));
    EXPECT_EQ(shape->calcSizeForLocalCopy(nullptr, 100000), own);
    EXPECT_EQ(int(shape->m_childSize), int(sizeof(hkpExtendedMeshShape)));
    // The same call succeeds with 100000 bytes. With exactly the shape's size nothing is left for
    // the m_childSize bytes of the mesh, so the copy is refused.
    EXPECT_EQ(shape->calcSizeForLocalCopy(nullptr, own), -1) << "no room for the child";
    // Keys from chunked code name the mesh's triangles.
    hkArray<hkpShapeKey> keys;
    shape->queryAabb(hkAabb(hkVector4(-1, -1, -5, 0), hkVector4(20, 20, 5, 0)), keys);
    std::set<hkpShapeKey> got(keys.begin(), keys.end());
    std::set<hkpShapeKey> all;
    for (hkpShapeKey key = mesh->getFirstKey(); key != HK_INVALID_SHAPE_KEY; key = mesh->getNextKey(key))
        all.insert(key);
    // Unlike the random boxes above, this box holds the whole mesh, so the sets must match both
    // ways: no key missing and none that the mesh doesn't know.
    EXPECT_EQ(got, all);
    shape->removeReference();
    code->removeReference();
    mesh->removeReference();
}

TEST_F(MoppShapeFixture, TheBuildLeavesTheErrorHandlersSwitchesAsTheyWere)
{
    // The output function does nothing, so messages reported while the code is built don't reach
    // the test log.
    hkError::replaceInstance(new hkDefaultError([](const char*, void*) {}, nullptr));
    hkTestGridMesh grid(gridOptions());
    hkpExtendedMeshShape* mesh = new hkpExtendedMeshShape();
    ASSERT_EQ(HK_SUCCESS, mesh->addTrianglesSubpart(grid.makeSubpart()));
    // Both states are needed: with one alone, a build that always left the warning on, or always
    // off, could pass.
    for (bool enabled : {true, false})
    {
        hkError::getInstance().setEnabled(hkpMoppCompiler::BUILD_WARNING_ID, enabled);
        hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(mesh, hkpMoppCompilerSettings());
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(bool(hkError::getInstance().isEnabled(hkpMoppCompiler::BUILD_WARNING_ID)), enabled);
        code->removeReference();
    }
    mesh->removeReference();
    // The handler is global, so it is taken out here and not left in place for the next test.
    hkError::replaceInstance(nullptr);
}

TEST_F(MoppShapeFixture, WeldingThroughTheMoppEqualsWeldingThroughTheBruteForceTree)
{
    hkTestGridMesh grid(gridOptions());
    for (hkUint8 type : {hkUint8(hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE),
                         hkUint8(hkpTriangleShape::WELDING_TYPE_TWO_SIDED)})
    {
        // Welding is stored in the mesh it is computed for, so each tree gets a mesh of its own,
        // made from the same grid. Only the tree then differs between the two results.
        hkpExtendedMeshShape* viaMopp = new hkpExtendedMeshShape();
        hkpExtendedMeshShape* viaBrute = new hkpExtendedMeshShape();
        ASSERT_EQ(HK_SUCCESS, viaMopp->addTrianglesSubpart(grid.makeSubpart()));
        ASSERT_EQ(HK_SUCCESS, viaBrute->addTrianglesSubpart(grid.makeSubpart()));
        hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(viaMopp, hkpMoppCompilerSettings());
        hkpMoppBvTreeShape* shape = new hkpMoppBvTreeShape(viaMopp, code);
        hkTestBruteForceBvTree brute(viaBrute);
        viaMopp->computeWeldingInfo(shape, type);
        viaBrute->computeWeldingInfo(&brute, type);
        // There are two buffers because a child shape may be built inside the one passed in, and
        // both triangles must be alive when they are compared.
        hkpShapeContainer::ShapeBuffer a, b;
        for (hkpShapeKey key = viaBrute->getFirstKey(); key != HK_INVALID_SHAPE_KEY;
             key = viaBrute->getNextKey(key))
        {
            const auto* ta = static_cast<const hkpTriangleShape*>(viaMopp->getChildShape(key, a));
            const auto* tb = static_cast<const hkpTriangleShape*>(viaBrute->getChildShape(key, b));
            EXPECT_EQ(ta->getWeldingInfo(), tb->getWeldingInfo()) << "key " << key;
        }
        shape->removeReference();
        code->removeReference();
        viaMopp->removeReference();
        viaBrute->removeReference();
    }
}
} // namespace
