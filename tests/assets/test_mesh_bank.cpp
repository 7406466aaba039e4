// The mesh bank: sharing by path, preloading, purging by use count, the failure of a load, the listing,
// the stop; and the mesh record's own operations.
#include "tests/assets/mesh_bank_fixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace
{

// The mesh is loaded so that Stop has a record, a mesh file and Direct3D objects to give back; on
// an empty bank the zero counts would prove little.
TEST_F(MeshBankTest, StartReadsTheDeclarationsAndStopGivesEverythingBack)
{
    EXPECT_EQ(m_bank->ModelPath(), "Models\\");
    EXPECT_EQ(m_bank->EngineModelPath(), "Engine\\Models\\");
    EXPECT_EQ(m_bank->Declarations().Count(), 5);
    ASSERT_NE(m_bank->FindVertexDeclaration("depth"), nullptr);
    ASSERT_NE(m_bank->FindVertexDeclaration("depth_anim"), nullptr);
    EXPECT_TRUE(m_bank->FindVertexDeclaration("default")->d3dDeclaration) << "built on the record's device";

    WriteGridMesh("grid.xml");
    ASSERT_NE(m_bank->GetMesh("grid.xml", false), nullptr);
    EXPECT_GT(NED3D9Test::LiveObjects(), 0);
    m_bank->Stop();
    EXPECT_EQ(m_bank->Meshes().Count(), 0);
    EXPECT_EQ(m_bank->MeshFiles().Count(), 0);
    EXPECT_EQ(m_bank->Declarations().Count(), 0);
    EXPECT_EQ(m_bank->MeshBytes(), 0);
    EXPECT_EQ(Log().back(), "NEMeshBank::Stop()");
    // The fixture's teardown checks that no Direct3D object is left.
}

TEST_F(MeshBankTest, StartWithoutDeclarationsLogsOnce)
{
    // Declarations are read in Start, so the bank the fixture started has to go before a new one
    // can meet the replaced file. The log is cleared after this, which keeps the stop lines out of
    // the comparison.
    StopBanks();
    m_folder.Write("Engine/Models/VertexDeclarations.xml", "<nothing/>");
    ClearLog();
    m_bank = NEMeshBank::GetInstance();
    m_bank->Start("Models\\");
    EXPECT_EQ(Log(), (Lines{"[MeshBank] Could not load [VertexDeclarations.xml]", "NEMeshBank::Start()"}));
    EXPECT_EQ(m_bank->Declarations().Count(), 0);
}

TEST_F(MeshBankTest, MeshesAreSharedByTheirWholePath)
{
    WriteGridMesh("grid.xml");
    // Description names grid.mesh by default, so both descriptions lead to one mesh file.
    m_folder.Write("Models/other.xml", Description());
    NEMesh* mesh = m_bank->GetMesh("grid.xml", false);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->name, "Models\\grid.xml");
    EXPECT_EQ(mesh->refCount, 1);
    // A repeated request returns the same record and adds one to its count.
    EXPECT_EQ(m_bank->GetMesh("grid.xml", false), mesh);
    EXPECT_EQ(mesh->refCount, 2);

    // Another description of the same mesh file shares the file; a name in other letters is another
    // entry, though the file system finds the same file.
    NEMesh* other = m_bank->GetMesh("other.xml", false);
    NEMesh* upper = m_bank->GetMesh("GRID.xml", false);
    ASSERT_TRUE(other && upper);
    EXPECT_NE(upper, mesh);
    EXPECT_EQ(other->meshData, mesh->meshData);
    // One count for each of the three records, not for each request: the second GetMesh of
    // grid.xml raised the record's count to 2 and left the file's alone.
    EXPECT_EQ(mesh->meshData->refCount, 3);
    EXPECT_EQ(m_bank->Meshes().Count(), 3);
    EXPECT_EQ(m_bank->MeshFiles().Count(), 1);
    // The shared file is counted once, however many records use it.
    EXPECT_EQ(m_bank->MeshBytes(), mesh->meshData->byteSize);

    // The engine's model folder makes another path.
    m_folder.Write("Engine/Models/grid.mesh", m_folder.Read("Models/grid.mesh"));
    m_folder.Write("Engine/Models/grid.xml", Description());
    NEMesh* engine = m_bank->GetMesh("grid.xml", true);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->name, "Engine\\Models\\grid.xml");
    EXPECT_NE(engine->meshData, mesh->meshData);
    EXPECT_EQ(engine->meshData->name, "Engine\\Models\\grid.mesh");
    // The copy has the same bytes but another path, so it is loaded and counted as a second file.
    // The product is made in 64 bits, because byteSize is a 32-bit number.
    EXPECT_EQ(m_bank->MeshBytes(), 2 * int64_t(mesh->meshData->byteSize));
    EXPECT_EQ(PostedQuit(), kNoQuit);
}

// The preload holds one count on behalf of a later user. The first GetMesh takes that count over
// instead of adding its own, so the count stays 1 and preloaded is cleared; the second request
// makes it 2. Otherwise a preloaded mesh could never fall to 0 when its users give it back.
TEST_F(MeshBankTest, PreloadHandsItsCountToTheFirstGet)
{
    WriteGridMesh("grid.xml");
    m_bank->PreloadMesh("grid.xml");
    ASSERT_EQ(m_bank->Meshes().Count(), 1);
    NEMesh* mesh = m_bank->Meshes()[0];
    EXPECT_EQ(mesh->refCount, 1);
    EXPECT_TRUE(mesh->preloaded && mesh->preloadDone);
    m_bank->PreloadMesh("grid.xml"); // already there: nothing happens
    EXPECT_EQ(mesh->refCount, 1);

    EXPECT_EQ(m_bank->GetMesh("grid.xml", false), mesh);
    EXPECT_EQ(mesh->refCount, 1);
    EXPECT_FALSE(mesh->preloaded);
    EXPECT_EQ(m_bank->GetMesh("grid.xml", false), mesh);
    EXPECT_EQ(mesh->refCount, 2);
}

TEST_F(MeshBankTest, PurgesRemoveUnusedMeshesThenTheirFiles)
{
    WriteGridMesh("a.xml");
    // Three records share grid.mesh, so the file starts with a count of 3 and must outlast the
    // first purge.
    m_folder.Write("Models/b.xml", Description());
    m_folder.Write("Models/c.xml", Description());
    NEMesh* a = m_bank->GetMesh("a.xml", false);
    NEMesh* b = m_bank->GetMesh("b.xml", false);
    NEMesh* c = m_bank->GetMesh("c.xml", false);
    ASSERT_TRUE(a && b && c);
    const int32_t bytes = a->meshData->byteSize;
    ClearLog();

    m_bank->SetPurgeEnabled(false);
    // The count is written directly, in place of a user giving the mesh back.
    a->refCount = 0;
    m_bank->PurgeAllUnused();
    EXPECT_EQ(m_bank->Meshes().Count(), 3) << "purging is off";

    m_bank->SetPurgeEnabled(true);
    m_bank->PurgeAllUnused();
    ASSERT_EQ(m_bank->Meshes().Count(), 2);
    EXPECT_EQ(m_bank->Meshes()[0], b) << "the others keep their order";
    EXPECT_EQ(m_bank->Meshes()[1], c);
    EXPECT_EQ(m_bank->MeshFiles().Count(), 1) << "still used by the other two";
    // Removing a.xml gave back one of the three counts.
    EXPECT_EQ(m_bank->MeshFiles()[0]->refCount, 2);

    b->refCount = 0;
    c->refCount = 0;
    // One call is enough for both levels: removing the last two records brings the file's count to
    // 0, and the file goes in the same purge.
    m_bank->PurgeAllUnused();
    EXPECT_EQ(m_bank->Meshes().Count(), 0);
    EXPECT_EQ(m_bank->MeshFiles().Count(), 0);
    EXPECT_EQ(m_bank->MeshBytes(), 0);
    // Shows that the file had a size, so that the 0 of MeshBytes above means something was
    // subtracted.
    EXPECT_GT(bytes, 0);
    // The purge made while purging was off adds no line, the meshes come in bank order, and the
    // file follows its last user.
    EXPECT_EQ(Log(), (Lines{"[MeshBank] Removed unused mesh [ Models\\a.xml ]",
                            "[MeshBank] Removed unused mesh [ Models\\b.xml ]",
                            "[MeshBank] Removed unused mesh [ Models\\c.xml ]",
                            "[MeshBank] Removed unused mesh data [ Models\\grid.mesh ]"}));
    // With nothing left to remove, the result is false.
    EXPECT_FALSE(m_bank->PurgeUnused());
}

TEST_F(MeshBankTest, AnUnloadValueOtherThanTrueKeepsTheMesh)
{
    WriteGridMesh("kept.xml", "<unload value=\"false\"/>");
    m_folder.Write("Models/free.xml", Description("<unload value=\"true\"/>"));
    NEMesh* kept = m_bank->GetMesh("kept.xml", false);
    NEMesh* free = m_bank->GetMesh("free.xml", false);
    ASSERT_TRUE(kept && free);
    // The value "false" makes the bank keep a count of its own: 2 after one request, against 1 for
    // free.xml. When each user gives one back, 1 and 0 remain, and the purge takes just the mesh
    // at 0.
    EXPECT_EQ(kept->refCount, 2);
    EXPECT_EQ(free->refCount, 1);
    --kept->refCount;
    --free->refCount;
    m_bank->PurgeAllUnused();
    ASSERT_EQ(m_bank->Meshes().Count(), 1);
    EXPECT_EQ(m_bank->Meshes()[0], kept);
}

// A failed load shows its one message and posts the quit; nothing of it stays in the bank, so a later
// request cannot be handed a half-built record.
TEST_F(MeshBankTest, AFailedLoadLeavesNothingBehind)
{
    // Each case has a function that writes the files for its failure, and names the caption
    // because mesh file errors and description errors use different ones.
    struct Case
    {
        const char* what;
        const char* caption;
        std::string message;
        std::function<void()> write;
    };
    // Ordered by how far the load gets: no description, no mesh file, an unreadable mesh file, and
    // a fault found after the mesh file was read. The last one leaves a mesh file in the bank.
    const Case cases[] = {
        {"missing description", NEMeshBank::kCaption, "Could not load xml Models\\grid.xml", [] {}},
        {"missing mesh file", NEMeshData::kCaption, "Could not load file Models\\grid.mesh",
         [this] { m_folder.Write("Models/grid.xml", Description()); }},
        {"damaged mesh file", NEMeshData::kCaption, "Wrong tag in file Models\\grid.mesh",
         [this]
         {
             m_folder.Write("Models/grid.xml", Description());
             m_folder.Write("Models/grid.mesh", "EN\2");
         }},
        {"description fault after the mesh file", NEMeshBank::kCaption,
         "Could not find object to set billboard on, nothing",
         [this] { WriteGridMesh("grid.xml", "<billboard name=\"nothing\"/>"); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NEPlatformTest::ClearMessageBoxes();
        c.write();
        // The second attempt must fail in the same way as the first. A record left over from the
        // first would be found by its path and returned instead of null.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            // Cleared for each attempt, so the count of 1 below belongs to one attempt.
            ClearLog();
            EXPECT_EQ(m_bank->GetMesh("grid.xml", false), nullptr);
            EXPECT_EQ(PostedQuit(), kQuitMeshLoad);
            // The log names the mesh and says why, once.
            EXPECT_EQ(LogCount("[MeshBank] Could not load mesh [ Models\\grid.xml ]: " + c.message), 1);
            EXPECT_EQ(m_bank->Meshes().Count(), 0);
            // A mesh file read whole stays, given back: the next purge removes it.
            for (const NEMeshData* meshData : m_bank->MeshFiles()) EXPECT_EQ(meshData->refCount, 0);
        }
        // Matters for the last case, where a mesh file was read whole and given back with a count
        // of 0.
        m_bank->PurgeAllUnused();
        EXPECT_EQ(m_bank->MeshFiles().Count(), 0);
        EXPECT_EQ(m_bank->MeshBytes(), 0);
        // The boxes are cleared once per case, so two attempts add up to two. Messages picks by
        // caption; this total also catches a box with any other caption.
        EXPECT_EQ(NEPlatformTest::MessageBoxes().size(), 2u) << "one message per attempt";
        EXPECT_EQ(Messages(c.caption), (Lines{c.message, c.message}));
        // The next case must not find these files: the missing mesh file case depends on grid.mesh
        // being absent. Removing a file that was never written just returns false.
        std::filesystem::remove(m_folder / "Models/grid.xml");
        std::filesystem::remove(m_folder / "Models/grid.mesh");
    }
    EXPECT_EQ(m_bank->GetMeshData("nothing.mesh", false), nullptr);
    EXPECT_EQ(PostedQuit(), kQuitMeshLoad);

    // A texture of a material that does not load: the texture bank's line, then the mesh's.
    WriteMeshFile("Models/grid.mesh", TwoObjects());
    // None.dds is never written, so material0 fails after the description and the mesh file were
    // both found.
    m_folder.Write(
        "Models/grid.xml",
        "<mesh><engine><model filename=\"grid.mesh\"/><material name=\"material0\">"
        "<shader filename=\"Model\"/><texture name=\"texDiffuse\" filename=\"None.dds\"/></material>"
        "<material name=\"material1\"><shader filename=\"Model\"/></material></engine></mesh>");
    ClearLog();
    EXPECT_EQ(m_bank->GetMesh("grid.xml", false), nullptr);
    EXPECT_EQ(PostedQuit(), kQuitMeshLoad);
    const Lines log = Log();
    // Stops the test here if the log is empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(
        log.back(),
        "[MeshBank] Could not load mesh [ Models\\grid.xml ]: Could not load texture None.dds of material "
        "material0");
}

TEST_F(MeshBankTest, ListModels)
{
    // An empty bank still prints the heading.
    m_bank->ListModels();
    EXPECT_EQ(Log(), Lines{"[MeshBank] Models:"});

    // The file is stored as .ddc while the description asks for .dds; the listing further down
    // shows the stored name.
    WriteTexture("Wood.ddc");
    WriteMeshFile("Models/grid.mesh", TwoObjects());
    m_folder.Write("Models/grid.xml",
                   "<mesh><engine><model filename=\"grid.mesh\"/>"
                   "<material name=\"material0\"><shader filename=\"Model\"/>"
                   "<texture name=\"texDiffuse\" filename=\"Wood.dds\"/></material>"
                   "<material name=\"material1\"><shader filename=\"Model\"/></material>"
                   "<collision enable=\"false\"/><collision name=\"grid1\" enable=\"false\"/>"
                   "<billboard name=\"grid1\"/><physics mass=\"2.5\"/>"
                   "</engine></mesh>");
    ASSERT_NE(m_bank->GetMesh("grid.xml", false), nullptr);
    ClearLog();
    m_bank->ListModels();
    // Builds the eight lines of one object. Both objects list both materials, and material1 has a
    // texture slot without a texture, which prints as (none) with size 0, 0.
    const auto object =
        [](const std::string& name, const std::string& collision, const std::string& billboard)
    {
        return Lines{"\t[x]" + name + ":",
                     "\tMaterials 2:",
                     "\t\tMaterial material0 (1 textures)",
                     "\t\tTextures\\Wood.ddc (8, 4)",
                     "\t\tMaterial material1 (1 textures)",
                     "\t\t(none) (0, 0)",
                     "\tCollision = " + collision,
                     "\tBillboard = " + billboard};
    };
    // The 8 faces are two objects of 2 x 1 cells with two triangles each. The collision element
    // without a name switches the mesh's own flag off, which leaves grid0 at TRUE; the one naming
    // grid1 affects that object alone.
    Lines expected = {"[MeshBank] Models:", "Models\\grid.xml:",
                      "1refs\t8faces\t2materials\t2objects\t2.50mass", "Collision = FALSE", "Physics = TRUE"};
    // The entry ends with a line holding a single space, added here as a third block after the two
    // objects.
    for (const Lines& lines :
         {object("grid0", "TRUE", "FALSE"), object("grid1", "FALSE", "TRUE"), Lines{" "}})
        expected.insert(expected.end(), lines.begin(), lines.end());
    EXPECT_EQ(Log(), expected);
}

TEST_F(MeshBankTest, ReleasingAMeshGivesBackItsFilesAndTextures)
{
    WriteTexture("Wood.ddc");
    NEMeshFileDesc grid = TwoObjects();
    WriteMeshFile("Models/grid.mesh", grid);
    // The animation names the prefix "run_", which these two files complete with a number;
    // together with grid.mesh they make up the three frames expected below.
    WriteMeshFile("Models/run_1.mesh", grid);
    WriteMeshFile("Models/run_2.mesh", grid);
    m_folder.Write("Models/grid.xml", "<mesh><engine><model filename=\"grid.mesh\"/>"
                                      "<animation filename=\"run_\" declaration=\"default\"/>"
                                      "<material name=\"material0\"><shader filename=\"Model\"/>"
                                      "<texture name=\"texDiffuse\" filename=\"Wood.dds\"/></material>"
                                      "<material name=\"material1\"><shader filename=\"Model\"/>"
                                      "<texture name=\"texDiffuse\" filename=\"Wood.dds\"/></material>"
                                      "</engine></mesh>");
    NEMesh* mesh = m_bank->GetMesh("grid.xml", false);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->animationFrames.Count(), 3);
    NETexture* wood = mesh->materials[0].textures[0].texture;
    ASSERT_NE(wood, nullptr);
    // Two materials name the same texture, and each slot holds a count.
    EXPECT_EQ(wood->refCount, 2);
    // The pointers are copied because Release empties the mesh's list. They can still be read
    // afterwards: the bank keeps the files at count 0 until a purge.
    const NEMeshData* frames[3] = {mesh->animationFrames[0], mesh->animationFrames[1],
                                   mesh->animationFrames[2]};
    for (const NEMeshData* frame : frames) EXPECT_EQ(frame->refCount, 1);

    // Release gives back what the mesh uses, but the record itself stays in the bank with its own
    // count. That count is set to 0 by hand below so that the purge takes the record too.
    mesh->Release();
    for (const NEMeshData* frame : frames) EXPECT_EQ(frame->refCount, 0) << frame->name;
    EXPECT_EQ(wood->refCount, 0) << "each slot gives its texture back";
    EXPECT_EQ(mesh->meshData, nullptr);
    EXPECT_EQ(mesh->materials.Count(), 0);
    EXPECT_TRUE(mesh->name.empty());
    mesh->refCount = 0;
    m_bank->PurgeAllUnused();
    EXPECT_EQ(m_bank->MeshFiles().Count(), 0);
    // The texture bank has a purge of its own; the mesh bank's purge removes mesh records and mesh
    // files.
    NETextureBank::Instance()->PurgeAllUnused();
    EXPECT_EQ(NETextureBank::Instance()->TextureCount(), 0) << "the purged mesh's texture goes too";
}

// ---- The mesh record ----

TEST(MeshRecord, DefaultsAndLookups)
{
    // A plain record needs no bank, device or folder, so these tests run without the fixture. It
    // starts with a count of 1, already held for whoever creates it.
    NEMesh mesh;
    EXPECT_EQ(mesh.refCount, 1);
    EXPECT_TRUE(mesh.collisionEnabled && mesh.depthSorting && mesh.physicsEnabled && mesh.massless &&
                mesh.shadowEnabled);
    EXPECT_FALSE(mesh.preloaded || mesh.preloadDone || mesh.animated || mesh.fixed);
    EXPECT_EQ(mesh.shapeType, NEMesh::kShapeBox);
    EXPECT_EQ(mesh.physicsScale, 1.0f);
    EXPECT_TRUE(mesh.HasSlot(-1)) << "any slot, even without slots";
    EXPECT_FALSE(mesh.HasSlot(0));
    mesh.slots.Append(3);
    EXPECT_TRUE(mesh.HasSlot(3));
    EXPECT_FALSE(mesh.HasSlot(2));

    mesh.materials.Grow(3);
    // A repeated name and a longer name with the same beginning: the lookups below show that the
    // first match wins and that whole names are compared, since "ston" and "stoneWalls" find
    // nothing.
    for (const char* name : {"stone", "stone", "stoneWall"})
    {
        NEMeshMaterial material;
        material.name = name;
        material.index = mesh.materials.Count();
        mesh.materials.Append(std::move(material));
    }
    EXPECT_EQ(mesh.FindMaterial("stone"), &mesh.materials[0]) << "the first of two";
    EXPECT_EQ(mesh.FindMaterial("stoneWall"), &mesh.materials[2]);
    EXPECT_EQ(mesh.FindMaterial("ston"), nullptr);
    EXPECT_EQ(mesh.FindMaterial("stoneWalls"), nullptr);

    // The second argument lands in elements 0 and 2, the first in element 1, and element 3 is 1:
    // (2, 5) becomes 5, 2, 5, 1.
    mesh.SetDecalSize(2, 5);
    EXPECT_EQ(std::vector<float>(mesh.decalSize, mesh.decalSize + 4), (std::vector<float>{5, 2, 5, 1}));
}

TEST(MeshRecord, ParameterPacksLieWithoutGaps)
{
    NEMaterialParamBlock block;
    block.Reserve(nullptr, 3);
    const float one = 1.0f, three[3] = {2, 3, 4}, four[4] = {5, 6, 7, 8};
    // The sizes are in bytes. The entries start at 0, 4 and 16 and end at 32, which is eight
    // floats in the order they were added.
    EXPECT_TRUE(block.Add("a", 4, &one));
    EXPECT_TRUE(block.Add("b", 12, three));
    EXPECT_TRUE(block.Add("c", 16, four));
    // 20 bytes would be five floats. The refused entry leaves the total at 4 + 12 + 16 = 32.
    EXPECT_FALSE(block.Add("d", 20, four)) << "no entry holds more than four floats";
    EXPECT_EQ(block.byteTotal, 32u);
    block.Pack();
    const float* packed = reinterpret_cast<const float*>(block.packed.get());
    EXPECT_EQ(std::vector<float>(packed, packed + 8), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    block.Free();
    EXPECT_EQ(block.entries.Count(), 0);
    EXPECT_EQ(block.packed, nullptr);
}

} // namespace
