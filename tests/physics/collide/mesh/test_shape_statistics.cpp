// The statistics names every shape of this family reports, and the mesh's subpart chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

namespace
{
// Turns the callbacks a shape makes while reporting its statistics into plain text lines, kept in
// call order, so a test can compare a whole report with expected strings. One test checks the
// exact report of four shapes and of the collection base class. The other watches a mesh's report
// grow by a chunk line when a second subpart is added. Lines pile up and are not cleared, so each
// report gets a fresh recorder.
struct Recorder : public hkStatisticsCollector
{
    void beginObject(const char* name, int type, const void*) override
    {
        lines.push_back(std::string("begin ") + name + " " + std::to_string(type));
    }
    void addChunk(const char* name, int, const void*, int used, int allocated) override
    {
        lines.push_back(std::string("chunk ") + name + " " + std::to_string(used) + "/" +
                        std::to_string(allocated));
    }
    void addChildObject(const char* name, const hkClass*, const void*) override
    {
        lines.push_back(std::string("child ") + name);
    }
    void endObject() override { lines.push_back("end"); }
    std::vector<std::string> lines;
};

TEST(ShapeStatistics, NamesOfTheFamily)
{
    // Declared first, so it is destroyed last, after the shapes below.
    hkScopedTestMemory memory;
    hkpTriangleShape triangle;
    hkpCapsuleShape capsule(hkVector4(0, 0, 0), hkVector4(0, 1, 0), 0.1f);
    hkpCylinderShape cylinder(hkVector4(0, 0, 0), hkVector4(0, 1, 0), 0.5f);
    hkpExtendedMeshShape emptyMesh;
    struct Case
    {
        hkpShape* shape;
        const char* name;
    };
    const Case cases[] = {{&triangle, "TriangleShp"},
                          {&capsule, "CapsuleShape"},
                          {&cylinder, "Cylinder"},
                          {&emptyMesh, "MeshShape"}};
    for (const Case& c : cases)
    {
        Recorder r;
        c.shape->calcContentStatistics(&r);
        // Comparing whole vectors also rejects extra chunk or child lines: the triangle must give
        // exactly "begin TriangleShp 1", "end".
        EXPECT_EQ((std::vector<std::string>{std::string("begin ") + c.name + " 1", "end"}), r.lines)
            << c.name;
    }
    Recorder r;
    // The qualified name bypasses virtual dispatch, so the base version runs on the mesh and
    // reports "Collection", not "MeshShape".
    emptyMesh.hkpShapeCollection::calcContentStatistics(&r);
    EXPECT_EQ((std::vector<std::string>{"begin Collection 1", "end"}), r.lines);
}

TEST(ShapeStatistics, MeshReportsItsHeapSubpartArrays)
{
    hkScopedTestMemory memory;
    hkTestGridMesh::Options o;
    o.nx = 1;
    o.ny = 1;
    hkTestGridMesh grid(o);
    hkpExtendedMeshShape mesh;
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));
    Recorder one;
    mesh.calcContentStatistics(&one);
    EXPECT_EQ(2u, one.lines.size()) << "a single subpart lives inside the mesh";
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));
    Recorder two;
    mesh.calcContentStatistics(&two);
    // Stops the test here on a wrong count, since lines[1] is read next.
    ASSERT_EQ(3u, two.lines.size());
    EXPECT_EQ(0u, two.lines[1].find("chunk ")) << two.lines[1];
}

} // namespace
