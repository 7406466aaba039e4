// A terrain mesh built through the storage-mesh description collides as the same triangles added
// directly: bodies falling onto and sliding over the two MOPP terrains, welded and not, get the same
// contact points (positions, normals, distances, ids) in every step.
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/hkpMoppCompilerSettings.h"
#include "physics/collide/mopp/hkpMoppShapeMediator.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/harness/hkpKinematicHarness.h"
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

namespace
{
struct TerrainCase
{
    // Also becomes the suffix of the test name, so it must be unique among the cases and use only
    // letters, digits and underscores.
    const char* m_name;
    unsigned m_seed;
    float m_amplitude;
    float m_triangleRadius;
    bool m_welded;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TerrainCase; failures then show the name instead of raw bytes.
void PrintTo(const TerrainCase& c, std::ostream* os)
{
    *os << c.m_name;
}

// The terrain's triangles as a storage-mesh description of its own, with the terrain mesh's settings
// and, when it was welded, its welding codes.
hkpExtendedMeshShape::StorageMeshDescription describe(const hkpTestMoppTerrain& terrain)
{
    const hkpExtendedMeshShape& mesh = *terrain.getMesh();
    hkpExtendedMeshShape::StorageMeshDescription description;
    description.m_scaling = mesh.getScaling();
    description.m_radius = mesh.getRadius();
    description.m_numBitsForSubpartIndex = mesh.getNumBitsForSubpartIndex();
    description.m_weldingType = mesh.getWeldingType();
    // An unwelded mesh has no codes, so the description's array then stays empty.
    for (hkUint16 code : mesh.getWeldingInfo()) description.m_weldingInfo.pushBack(code);
    // The reference points into the array's storage, so another subpart must not be added while it
    // is in use.
    hkpExtendedMeshShape::StorageMeshDescription::TrianglesSubpart& part =
        description.m_trianglesSubparts.expandOne();
    const std::vector<float>& vertices = terrain.getVertices(); // x, y, z, w
    // The source stride is four floats, the description's is three: x, y and z are copied and w is
    // dropped.
    for (size_t v = 0; v < vertices.size(); v += 4)
        for (size_t k = 0; k < 3; ++k) part.m_vertices.pushBack(vertices[v + k]);
    for (unsigned index : terrain.getIndices()) part.m_indices.pushBack(index);
    return description;
}

// The axis must have unit length, because it goes straight into the quaternion; addBodies
// normalises it first.
hkTransform at(hkReal x, hkReal y, hkReal z, hkReal angle, const hkVector4& axis)
{
    hkTransform t;
    t.set(hkQuaternion(axis, angle), hkVector4(x, y, z, 0.0f));
    return t;
}

// Bodies dropped onto the terrain that then slide over it, sunk a little into it: a box turning about a
// tilted axis, a sphere and a capsule.
void addBodies(hkpKinematicHarness& harness, const hkpTestMoppTerrain& terrain, const hkpShape* box,
               const hkpShape* sphere, const hkpShape* capsule)
{
    struct Slider
    {
        const hkpShape* shape;
        // `rest` is the height of the body's origin above the terrain at which it would roughly
        // touch; the sphere's 0.3 is its radius.
        hkReal x0, y0, rest, vx, vy;
        hkVector4 axis;
    };
    const Slider sliders[] = {{box, -6.0f, -2.0f, 0.45f, 3.0f, 0.5f, hkVector4(0.3f, 0.2f, 1.0f)},
                              {sphere, -5.0f, 3.0f, 0.3f, 2.5f, -0.4f, hkVector4(0, 0, 1)},
                              {capsule, 4.0f, -4.0f, 0.25f, -2.0f, 1.0f, hkVector4(1, 0, 0.2f)}};
    for (const Slider& s : sliders)
    {
        hkVector4 axis = s.axis;
        axis.normalize3();
        // The motion is a pure function of time, so two harnesses given the same bodies move them
        // identically. The slider and axis are captured by value since both are gone when the
        // steps run; the terrain is captured by reference and must outlive the harness.
        harness.addBody(s.shape,
                        [&terrain, s, axis](hkReal t)
                        {
                            const hkReal x = s.x0 + s.vx * t, y = s.y0 + s.vy * t;
                            // The fall starts 1.5 above the terrain and loses 3 per unit of time
                            // until the other term wins. The box has 0.45 - 0.03 = 0.42, reached
                            // at t = 0.36; from then on it follows the surface 0.03 deeper than
                            // its rest height.
                            const hkReal z =
                                terrain.heightAt(x, y) + std::max(s.rest - 0.03f, 1.5f - 3.0f * t);
                            return at(x, y, z, 0.8f * t, axis);
                        });
    }
}

class StorageMeshContacts : public ::testing::TestWithParam<TerrainCase>
{
protected:
    // As a fixture member it is built before the test body runs and destroyed after the body's
    // locals.
    hkScopedTestMemory m_memory;
};

TEST_P(StorageMeshContacts, AreTheContactsOfTheDirectMesh)
{
    const TerrainCase& c = GetParam();
    hkpTestMoppTerrain::Options options = hkpTestMoppTerrain::gridOptions(24, 8.0f, c.m_amplitude, 5.0f);
    options.m_seed = c.m_seed;
    options.m_triangleRadius = c.m_triangleRadius;
    hkpTestMoppTerrain terrain(options);
    ASSERT_NE(terrain.getShape(), nullptr);
    // Welding must come before describe(), which copies the codes and the welding type out of this
    // mesh.
    if (c.m_welded)
        const_cast<hkpExtendedMeshShape*>(terrain.getMesh())
            ->computeWeldingInfo(terrain.getShape(), hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE);

    const hkpExtendedMeshShape::StorageMeshDescription description = describe(terrain);
    hkpExtendedMeshShape* stored = new hkpExtendedMeshShape(description);
    hkpMoppCompilerSettings settings;
    settings.enableChunks = 0;
    settings.useCachedMediator = 0;
    // The code is built from the stored mesh itself, not taken from the terrain, so the whole path
    // from description to tree is exercised.
    hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(stored, settings);
    ASSERT_NE(code, nullptr);
    hkpMoppBvTreeShape* storedTree = new hkpMoppBvTreeShape(stored, code);
    // A welded mesh carries one code per triangle.
    EXPECT_EQ(stored->getWeldingInfo().getSize(), c.m_welded ? terrain.getNumTriangles() : 0);

    // Both harnesses share these stack shapes, which are declared first and so are destroyed after
    // them.
    hkpBoxShape box(hkVector4(0.4f, 0.3f, 0.25f, 0.0f), 0.05f);
    hkpSphereShape sphere(0.3f);
    hkpCapsuleShape capsule(hkVector4(-0.4f, 0.0f, 0.0f), hkVector4(0.4f, 0.0f, 0.0f), 0.25f);
    hkpKinematicHarness direct(20.0f), fromStorage(20.0f);
    direct.addFixedBody(terrain.getShape(), hkTransform::getIdentity());
    fromStorage.addFixedBody(storedTree, hkTransform::getIdentity());
    // Same bodies in the same order on both sides, because the body ids are compared as well. Both
    // sets also take their heights from the one terrain.
    addBodies(direct, terrain, &box, &sphere, &capsule);
    addBodies(fromStorage, terrain, &box, &sphere, &capsule);

    int numContacts = 0;
    for (int step = 0; step < 150; ++step)
    {
        direct.step();
        fromStorage.step();
        const std::vector<hkpKinematicHarness::Contact>& a = direct.getLastContacts();
        const std::vector<hkpKinematicHarness::Contact>& b = fromStorage.getLastContacts();
        // This has to stop the test, since the loop below indexes both lists with the size of the
        // first.
        ASSERT_EQ(a.size(), b.size()) << "step " << step;
        for (size_t i = 0; i < a.size(); ++i)
        {
            EXPECT_EQ(a[i].m_bodyA, b[i].m_bodyA);
            EXPECT_EQ(a[i].m_bodyB, b[i].m_bodyB);
            EXPECT_EQ(a[i].m_id, b[i].m_id);
            // A bytewise comparison allows no tolerance: even 0.0 against -0.0 would count as a
            // difference.
            EXPECT_EQ(std::memcmp(&a[i].m_point, &b[i].m_point, sizeof(hkContactPoint)), 0)
                << "step " << step << " contact " << i;
        }
        numContacts += int(a.size());
    }
    EXPECT_EQ(direct.getStreamHash(), fromStorage.getStreamHash());
    // Two empty lists would match in every step, so the run must also prove that it made contacts:
    // more than two per step on average over 150 steps.
    EXPECT_GT(numContacts, 300) << "the bodies lay on the terrain";

    storedTree->removeReference();
    code->removeReference();
    stored->removeReference();
}

// The two Rolling cases share seed and amplitude and differ in radius and welding. Flat has zero
// amplitude.
INSTANTIATE_TEST_SUITE_P(Terrains, StorageMeshContacts,
                         ::testing::Values(TerrainCase{"Rolling", 29u, 0.2f, 0.0f, false},
                                           TerrainCase{"RollingWelded", 29u, 0.2f, 0.05f, true},
                                           TerrainCase{"SteepWelded", 7u, 0.8f, 0.05f, true},
                                           TerrainCase{"Flat", 3u, 0.0f, 0.05f, false}),
                         [](const ::testing::TestParamInfo<TerrainCase>& info)
                         { return std::string(info.param.m_name); });

} // namespace
