// Mesh descriptions: every element read into the mesh record, the effect each render path takes, the
// loader's messages, animation frames, and reloading the shader parameters.
#include "render/NERenderManager.h"
#include "tests/assets/mesh_bank_fixture.h"

namespace
{

// Drives the mesh bank's loader and the mesh record's reload with small XML descriptions built as
// strings. The static helpers assemble the text, Load writes it into the test folder and fills a
// fresh record, and the tests then compare that record, the log and the message boxes with what
// the text should give. A test that needs special effects declares them before its first load. The
// mesh file, textures and world slots from SetUp are shared by the tests, so their names and order
// are part of the expected values.
constexpr int kLow = NERenderManager::kPathLow;
constexpr int kForward = NERenderManager::kPathForward;
constexpr int kDeferred = NERenderManager::kPathDeferred;

// The second object of grid.mesh has two parts that ask for material0 and material1. A description
// therefore needs both materials to load, which is why nearly every test adds a plain material1
// next to the one it is about.
class MeshDescriptionTest : public MeshBankTest
{
protected:
    void SetUp() override
    {
        MeshBankTest::SetUp();
        WriteMeshFile("Models/grid.mesh", TwoObjects());
        // The files are written as .ddc although the descriptions name them .dds: the loader
        // changes the extension, so Wood.dds in a description ends up as Textures\Wood.ddc in the
        // record.
        WriteTexture("Wood.ddc");
        WriteTexture("Shine.ddc");
        WriteTexture("Sky.ddc", true);
        // The order of these two calls sets the indices the tests expect: ground is slot 0 and
        // props is slot 1.
        NEWorldManager::GetInstance()->AddSlot("ground");
        NEWorldManager::GetInstance()->AddSlot("props");
    }

    void TearDown() override
    {
        m_mesh.reset(); // gives back its files and textures while the banks still hold them
        MeshBankTest::TearDown();
    }

    // Loads Models/<name> (written from `text` first when given) into a new record for that path kind.
    bool Load(const std::string& text, int pathKind = kForward, const std::string& name = "test.xml")
    {
        // Each call replaces the file, so a test can load several texts in a row under the same
        // name.
        m_folder.Write("Models/" + name, text);
        // The assignment destroys the previous record before the new load starts. References and
        // pointers into the old record, such as one to a material, must not be used after another
        // call to Load.
        m_mesh = std::make_unique<NEMesh>();
        // Message boxes are cleared here so that a test sees just those of its latest load. The
        // log is not cleared, so a test that counts log lines over several loads has to clear it
        // itself.
        NEPlatformTest::ClearMessageBoxes();
        return m_bank->LoadMesh(m_mesh.get(), "Models\\" + name, false, pathKind);
    }

    // The attributes go into the tag as they are, so the caller writes the quotes:
    // Material("material1", "", kShader) gives <material name="material1" ><shader
    // filename="Model"/></material>.
    static std::string Material(const std::string& name, const std::string& attributes,
                                const std::string& inside)
    {
        return "<material name=\"" + name + "\" " + attributes + ">" + inside + "</material>";
    }
    // Supplies exactly one engine element and one model element. Tests of a wrong number of either
    // have to write their XML by hand.
    static std::string Mesh(const std::string& inside, const std::string& model = "grid.mesh")
    {
        return "<mesh><engine><model filename=\"" + model + "\"/>" + inside + "</engine></mesh>";
    }

    // Holds the record of the latest Load, also when that load failed, and is empty until the
    // first one.
    std::unique_ptr<NEMesh> m_mesh;
};

// The smallest usable shader element. The name Model leads to a different effect file or pass
// depending on the render path, so one constant serves all paths.
const char kShader[] = "<shader filename=\"Model\"/>";

// One description with every kind of element.
TEST_F(MeshDescriptionTest, EveryElementReachesTheRecord)
{
    // The order inside the text matters. The diffuse texture comes second so that its move to the
    // front can be seen, the matrix param sits between two valid ones so that a gap in the packed
    // data would show, and props is named before ground so that the slot order can be told from
    // the index order.
    const std::string text =
        Mesh(Material("material0", "alpha=\"true\"",
                      "<shader filename=\"Model\">"
                      "<param name=\"shine\" type=\"float\" value=\"0.5\"/>"
                      "<param name=\"offset\" type=\"float2\" value=\"1 2\"/>"
                      "<param name=\"tint\" type=\"float3\" value=\"1 2 3\" unique=\"true\"/>"
                      "<param name=\"wave\" type=\"float4\" value=\"4 5 6 7\"/>"
                      "<parampack handle=\"lights\">"
                      "<param name=\"a\" type=\"float\" value=\"9\"/>"
                      "<param name=\"b\" type=\"float3\" value=\"1 2 3\"/>"
                      "<param name=\"c\" type=\"matrix\" value=\"5\"/>"
                      "<param name=\"d\" type=\"float4\" value=\"4 3 2 1\"/>"
                      "</parampack>"
                      "</shader>"
                      "<texture name=\"texSpecular\" filename=\"Shine.dds\"/>"
                      "<texture name=\"texDiffuse\" filename=\"Wood.dds\"/>"
                      "<texture name=\"texSky\" filename=\"Sky.dds\" cube=\"true\"/>"
                      "<backface/>") +
             Material("material1", "", kShader) +
             "<collision enable=\"false\"/><collision name=\"grid1\" enable=\"false\"/>"
             "<billboard name=\"grid0\"/><slot name=\"props\"/><slot name=\"ground\"/>"
             "<decal size=\"2 5 9\"/><depthsorting value=\"false\"/>"
             "<physics mass=\"3\" shape=\"sphere\" enable=\"false\" scale=\"0.5\" fixed=\"true\"/>"
             "<shadow enabled=\"false\"/>");
    ASSERT_TRUE(Load(text)) << ::testing::PrintToString(Messages(NEMeshBank::kCaption));
    const NEMesh& mesh = *m_mesh;
    EXPECT_EQ(mesh.name, "Models\\test.xml");
    ASSERT_NE(mesh.meshData, nullptr);
    EXPECT_EQ(mesh.meshData->name, "Models\\grid.mesh");
    EXPECT_FALSE(mesh.animated);

    ASSERT_EQ(mesh.materials.Count(), 2);
    const NEMeshMaterial& m0 = mesh.materials[0];
    EXPECT_EQ(m0.name, "material0");
    EXPECT_EQ(m0.index, 0);
    EXPECT_TRUE(m0.alpha);
    // The decal element further down sets the size for the whole mesh. It does not turn its
    // materials into decals; that takes the decal attribute of a material.
    EXPECT_FALSE(m0.decal);
    EXPECT_TRUE(m0.backface);
    ASSERT_NE(m0.effect, nullptr);
    EXPECT_EQ(m0.effect->GetPath(), "Engine\\Shaders\\Forward\\Model.fxc");
    EXPECT_EQ(m0.pass, 0);

    // Four plain params are read, but tint carries unique="true" and goes to the other list. The
    // kind equals the number of floats, and the value sits in the member for that size: kind 2
    // uses value2, kind 4 uses value4.
    ASSERT_EQ(m0.sharedParams.Count(), 3);
    EXPECT_EQ(m0.sharedParams[0].handle->GetName(), "shine");
    EXPECT_EQ(m0.sharedParams[0].kind, 1);
    EXPECT_EQ(m0.sharedParams[0].value1, 0.5f);
    EXPECT_EQ(m0.sharedParams[1].kind, 2);
    EXPECT_EQ(std::vector<float>(m0.sharedParams[1].value2, m0.sharedParams[1].value2 + 2),
              (std::vector<float>{1, 2}));
    EXPECT_EQ(m0.sharedParams[2].kind, 4);
    EXPECT_EQ(std::vector<float>(m0.sharedParams[2].value4, m0.sharedParams[2].value4 + 4),
              (std::vector<float>{4, 5, 6, 7}));
    ASSERT_EQ(m0.uniqueParams.Count(), 1);
    EXPECT_EQ(m0.uniqueParams[0].handle->GetName(), "tint");
    EXPECT_EQ(m0.uniqueParams[0].kind, 3);
    EXPECT_EQ(std::vector<float>(m0.uniqueParams[0].value3, m0.uniqueParams[0].value3 + 3),
              (std::vector<float>{1, 2, 3}));

    ASSERT_EQ(m0.paramPacks.Count(), 1);
    const NEMaterialParamBlock& pack = m0.paramPacks[0];
    EXPECT_EQ(pack.handle->GetName(), "lights");
    ASSERT_EQ(pack.entries.Count(), 3) << "a param of another type is left out";
    // 4 bytes for a, 12 for b and 16 for d make 32, or 8 floats. The values lie back to back with
    // no padding, so a is at float 0, b at 1 to 3 and d at 4 to 7; the skipped matrix c takes no
    // room.
    EXPECT_EQ(pack.byteTotal, 32u);
    const float* packed = reinterpret_cast<const float*>(pack.packed.get());
    EXPECT_EQ(std::vector<float>(packed, packed + 8), (std::vector<float>{9, 1, 2, 3, 4, 3, 2, 1}));

    // texDiffuse is swapped to the front; the others follow the swap.
    ASSERT_EQ(m0.textures.Count(), 3);
    EXPECT_EQ(m0.textures[0].handle->GetName(), "texDiffuse");
    EXPECT_EQ(m0.textures[0].texture->name, "Textures\\Wood.ddc");
    EXPECT_EQ(m0.textures[1].handle->GetName(), "texSpecular");
    EXPECT_EQ(m0.textures[2].texture->name, "Textures\\Sky.ddc");
    EXPECT_NE(dynamic_cast<NE3DTexture*>(m0.textures[2].texture), nullptr);
    EXPECT_FALSE(m0.textures[0].handle->ResetsEachFrame()) << "texture handles are kept";
    EXPECT_TRUE(m0.sharedParams[0].handle->ResetsEachFrame());

    const NEMeshMaterial& m1 = mesh.materials[1];
    EXPECT_FALSE(m1.alpha || m1.decal || m1.backface);
    ASSERT_EQ(m1.textures.Count(), 1) << "no textures: one empty slot";
    // Both pointers of the placeholder slot are null, so code that walks a material's textures has
    // to check them before use.
    EXPECT_EQ(m1.textures[0].texture, nullptr);
    EXPECT_EQ(m1.textures[0].handle, nullptr);

    ASSERT_EQ(mesh.objects.Count(), 2);
    // The record points into the mesh file's own object array instead of holding a copy, so these
    // pointers are good only as long as that mesh data lives.
    EXPECT_EQ(mesh.objects[0].fileObject, &mesh.meshData->objects[0]);
    EXPECT_TRUE(mesh.objects[0].collision);
    EXPECT_TRUE(mesh.objects[0].billboard);
    // A collision element with a name switches a single object, here grid1. The one without a name
    // clears the flag of the whole mesh, checked below, and leaves grid0's own flag set.
    EXPECT_FALSE(mesh.objects[1].collision);
    EXPECT_FALSE(mesh.objects[1].billboard);
    ASSERT_EQ(mesh.objects[1].parts.Count(), 2);
    // Parts hold the address of a material inside the record's array. Growing or moving that array
    // after the parts are linked would leave them dangling.
    EXPECT_EQ(mesh.objects[1].parts[0].material, &mesh.materials[0]);
    EXPECT_EQ(mesh.objects[1].parts[0].part, &mesh.meshData->objects[1].parts[0]);
    EXPECT_EQ(mesh.objects[1].parts[1].material, &mesh.materials[1]);

    EXPECT_FALSE(mesh.collisionEnabled);
    // Slots are kept in the order of the description, not sorted by index: props gives 1, then
    // ground gives 0.
    EXPECT_EQ(std::vector<int>(mesh.slots.begin(), mesh.slots.end()), (std::vector<int>{1, 0}));
    // The size "2 5 9" becomes 5, 2, 5, 1: the second number lands in the first and third places,
    // the first number in the second, and the last place is 1. The 9 does not show up in the
    // result.
    EXPECT_EQ(std::vector<float>(mesh.decalSize, mesh.decalSize + 4), (std::vector<float>{5, 2, 5, 1}));
    EXPECT_FALSE(mesh.depthSorting);
    EXPECT_EQ(mesh.mass, 3.0f);
    EXPECT_FALSE(mesh.massless);
    EXPECT_EQ(mesh.shapeType, NEMesh::kShapeSphere);
    EXPECT_FALSE(mesh.physicsEnabled);
    EXPECT_EQ(mesh.physicsScale, 0.5f);
    EXPECT_TRUE(mesh.fixed);
    EXPECT_FALSE(mesh.shadowEnabled);
    EXPECT_EQ(mesh.refCount, 1);

    const Lines log = Log();
    EXPECT_EQ(log.front(), "[NewMesh] Loading.. [ Models\\test.xml ]");
    // The whole line is compared, times included, so this holds only while the measured load time
    // is zero.
    EXPECT_EQ(log.back(), "[NewMesh] Loaded [ Models\\test.xml ][ 0ms / 0.00sec ][ 2 objects ]");
    EXPECT_EQ(NEPlatformTest::MessageBoxes().size(), 0u);
}

TEST_F(MeshDescriptionTest, EffectsByRenderPath)
{
    // On the deferred path the shader's filename picks a pass inside a shared effect. Model is
    // declared second, so finding it gives pass 1, which cannot be mistaken for the 0 of the other
    // paths.
    NED3D9Test::EffectDeclaration passes;
    passes.passes = {"Plain", "Model"};
    NED3D9Test::DeclareEffect("Deferred_Geometry.fxc", passes);
    NED3D9Test::DeclareEffect("Deferred_Decal.fxc", passes);
    struct Case
    {
        int path;
        const char* attributes;
        const char* effect;
        int pass;
        bool alpha;
        bool decal;
    };
    // In each row with a decal attribute, alpha ends up equal to the decal value, whatever the
    // alpha attribute says: decal="false" alpha="true" gives alpha false. The forward path
    // expresses a decal through the DecalShader_ file and leaves the decal flag off, while the low
    // and deferred paths set it. An alpha material on the deferred path takes the forward effect.
    const Case cases[] = {
        {kLow, "alpha=\"true\"", "Engine\\Shaders\\LowEnd.fxc", 0, true, false},
        {kLow, "decal=\"true\"", "Engine\\Shaders\\LowEnd.fxc", 0, true, true},
        {kForward, "", "Engine\\Shaders\\Forward\\Model.fxc", 0, false, false},
        {kForward, "alpha=\"true\" decal=\"true\"", "Engine\\Shaders\\Forward\\DecalShader_Model.fxc", 0,
         true, false},
        {kForward, "decal=\"false\" alpha=\"true\"", "Engine\\Shaders\\Forward\\Model.fxc", 0, false, false},
        {kDeferred, "alpha=\"true\"", "Engine\\Shaders\\Forward\\Model.fxc", 0, true, false},
        {kDeferred, "", "Engine\\Shaders\\Deferred\\Deferred_Geometry.fxc", 1, false, false},
        {kDeferred, "decal=\"true\"", "Engine\\Shaders\\Deferred\\Deferred_Decal.fxc", 1, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.path) + " " + c.attributes);
        ASSERT_TRUE(Load(
            Mesh(Material("material0", c.attributes, kShader) + Material("material1", "", kShader)), c.path));
        const NEMeshMaterial& material = m_mesh->materials[0];
        ASSERT_NE(material.effect, nullptr);
        EXPECT_EQ(material.effect->GetPath(), c.effect);
        EXPECT_EQ(material.pass, c.pass);
        EXPECT_EQ(bool(material.alpha), c.alpha);
        EXPECT_EQ(bool(material.decal), c.decal);
    }
}

TEST_F(MeshDescriptionTest, TheLowPathReadsNoParameters)
{
    // The effect lacks both names on purpose. Looking up either one would fail the load, as the
    // loader does for a missing handle on the forward path, so a successful load already shows
    // that neither was asked for.
    NED3D9Test::EffectDeclaration lacking;
    lacking.missingParameters = {"shine", "pack"};
    NED3D9Test::DeclareEffect("LowEnd.fxc", lacking);
    ASSERT_TRUE(
        Load(Mesh(Material("material0", "",
                           "<shader filename=\"Model\"><param name=\"shine\" type=\"float\" value=\"1\"/>"
                           "<parampack handle=\"pack\"/></shader>") +
                  Material("material1", "", kShader)),
             kLow));
    EXPECT_EQ(m_mesh->materials[0].sharedParams.Count(), 0);
    EXPECT_EQ(m_mesh->materials[0].paramPacks.Count(), 0);
}

TEST_F(MeshDescriptionTest, MessagesOfTheLoader)
{
    // The effect is declared without these two handles, so that the cases naming them reach the
    // handle messages.
    NED3D9Test::EffectDeclaration lacking;
    lacking.missingParameters = {"gone", "texGone"};
    NED3D9Test::DeclareEffect("Model.fxc", lacking);
    const std::string both = Material("material0", "", kShader) + Material("material1", "", kShader);
    struct Case
    {
        std::string text;
        std::string message;
    };
    // Each text is built to stop at its first problem. Faults inside a material are found before
    // parts are matched to materials, so those cases can do without material1. The collision,
    // billboard and animation cases need both materials to get that far. Grid0 fails where grid0
    // would be found, because object names are matched with their case.
    const Case cases[] = {
        {"<model><engine/></model>", "Could not load xml Models\\test.xml"},
        {"<mesh><engine/><engine/></mesh>", "None or too many <engine> tabs found."},
        {"<mesh></mesh>", "None or too many <engine> tabs found."},
        {"<mesh><engine>" + both + "</engine></mesh>", "None or too many <model> tabs found."},
        {"<mesh><engine><model filename=\"grid.mesh\"/><model filename=\"grid.mesh\"/>" + both +
             "</engine></mesh>",
         "None or too many <model> tabs found."},
        {Mesh(""), "No <material> specified."},
        {Mesh(Material("material0", "", "<shader filename=\"Model\"/><shader filename=\"Model\"/>")),
         "Only one shader can be specified."},
        {Mesh(Material("material0", "",
                       "<shader filename=\"Model\"><param name=\"gone\" type=\"float\"/></shader>")),
         "Could not get shader handle gone"},
        {Mesh(Material("material0", "", "<shader filename=\"Model\"><parampack handle=\"gone\"/></shader>")),
         "Could not get shader handle gone"},
        {Mesh(Material("material0", "",
                       std::string(kShader) + "<texture name=\"texGone\" filename=\"Wood.dds\"/>")),
         "Could not get shader handle texGone"},
        {Mesh(Material("material0", "",
                       std::string(kShader) + "<texture name=\"texSpecular\" filename=\"Wood.dds\"/>")),
         "The following material is missing a texture assigned to texDiffuse, material0"},
        {Mesh(Material("material0", "", kShader)),
         "Mesh is missing material named material1 in file Models\\test.xml"},
        {Mesh(both + "<collision name=\"grid7\" enable=\"true\"/>"),
         "Could not find object to set collision on, grid7"},
        {Mesh(both + "<billboard name=\"Grid0\"/>"), "Could not find object to set billboard on, Grid0"},
        {Mesh(both + "<animation filename=\"run_\" declaration=\"nosuch\"/>"),
         "Could not find vertex declaration nosuch"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(Load(c.text));
        EXPECT_EQ(Messages(NEMeshBank::kCaption), Lines{c.message});
        // The line above looks at the mesh bank's caption alone; this count covers all captions,
        // so a second box from elsewhere would also be noticed.
        EXPECT_EQ(NEPlatformTest::MessageBoxes().size(), 1u);
    }

    // A texture file the texture bank cannot find fails the load with the bank's report alone.
    EXPECT_FALSE(
        Load(Mesh(Material("material0", "",
                           std::string(kShader) + "<texture name=\"texDiffuse\" filename=\"None.dds\"/>") +
                  Material("material1", "", kShader))));
    EXPECT_TRUE(Messages(NEMeshBank::kCaption).empty());
}

// A material without a shader loads with a log line, no message and no effect on every path; its
// textures load as usual, and one that fails to load still fails the mesh.
TEST_F(MeshDescriptionTest, AMaterialWithoutAShaderIsKeptWithALogLine)
{
    // The shaderless material is the second one, so material0 can show that its neighbour still
    // gets its effect.
    const std::string textured =
        Material("material1", "", "<texture name=\"texDiffuse\" filename=\"Wood.dds\"/>");
    for (int path : {kLow, kForward, kDeferred})
    {
        SCOPED_TRACE(path);
        // Load keeps the log, so without this the second path would count two of the lines
        // expected once.
        ClearLog();
        ASSERT_TRUE(Load(Mesh(Material("material0", "", kShader) + textured), path))
            << ::testing::PrintToString(Messages(NEMeshBank::kCaption));
        EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
        EXPECT_EQ(LogCount("[NewMesh] The following material has no <shader>, material1"), 1);
        EXPECT_EQ(PostedQuit(), kNoQuit);
        ASSERT_EQ(m_mesh->materials.Count(), 2);
        EXPECT_NE(m_mesh->materials[0].effect, nullptr);
        const NEMeshMaterial& bare = m_mesh->materials[1];
        EXPECT_EQ(bare.effect, nullptr);
        ASSERT_EQ(bare.textures.Count(), 1);
        ASSERT_NE(bare.textures[0].texture, nullptr);
        EXPECT_EQ(bare.textures[0].texture->name, "Textures\\Wood.ddc");
        // There is no effect to ask for a handle, so the texture is set while its handle stays
        // null.
        EXPECT_EQ(bare.textures[0].handle, nullptr);
    }
    EXPECT_FALSE(
        Load(Mesh(Material("material0", "", kShader) +
                  Material("material1", "", "<texture name=\"texDiffuse\" filename=\"None.dds\"/>"))));
}

TEST_F(MeshDescriptionTest, SeveralDiffuseSlotsLeaveTheLastInFront)
{
    ASSERT_TRUE(
        Load(Mesh(Material("material0", "",
                           std::string(kShader) + "<texture name=\"texDiffuse\" filename=\"Wood.dds\"/>"
                                                  "<texture name=\"texSpecular\" filename=\"Shine.dds\"/>"
                                                  "<texture name=\"texDiffuse\" filename=\"Shine.dds\"/>") +
                  Material("material1", "", kShader))));
    const auto& slots = m_mesh->materials[0].textures;
    ASSERT_EQ(slots.Count(), 3);
    // Traced through: Wood is already in slot 0, Shine as specular takes slot 1, and the second
    // diffuse arrives in slot 2 and changes places with slot 0. That leaves Shine, the specular
    // texture, Wood.
    EXPECT_EQ(slots[0].texture->name, "Textures\\Shine.ddc");
    EXPECT_EQ(slots[1].handle->GetName(), "texSpecular");
    EXPECT_EQ(slots[2].texture->name, "Textures\\Wood.ddc");
}

TEST_F(MeshDescriptionTest, RepeatedAndMissingSettings)
{
    const std::string both = Material("material0", "", kShader) + Material("material1", "", kShader);
    ASSERT_TRUE(Load(
        Mesh(both +
             "<physics mass=\"3\"/><physics mass=\"4\"/><shadow enabled=\"false\"/>"
             "<shadow enabled=\"true\"/><depthsorting value=\"false\"/><depthsorting value=\"true\"/>"
             "<collision enable=\"false\"/><collision enable=\"true\"/><physics/><slot name=\"nowhere\"/>")));
    EXPECT_EQ(m_mesh->mass, 0.0f) << "several physics elements are not read";
    // Each pair in the text says false first and true second, so a loader that kept the first
    // element would fail here.
    EXPECT_TRUE(m_mesh->shadowEnabled && m_mesh->depthSorting && m_mesh->collisionEnabled);
    // An unknown slot name still adds an entry, index 0, which is the same as ground. Only the log
    // line tells the two apart.
    EXPECT_EQ(std::vector<int>(m_mesh->slots.begin(), m_mesh->slots.end()), std::vector<int>{0});
    const Lines log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "[World] Slot nowhere not defined. See SlotManager.."),
              log.end());

    ASSERT_TRUE(Load(Mesh(both + "<physics shape=\"cone\" scale=\"2\"/>")));
    EXPECT_TRUE(m_mesh->massless) << "no mass";
    EXPECT_EQ(m_mesh->shapeType, NEMesh::kShapeBox) << "an unknown shape leaves the default";
    EXPECT_EQ(m_mesh->physicsScale, 2.0f);
    EXPECT_TRUE(m_mesh->physicsEnabled);
    // The kinds are compared as plain numbers, so renumbering the shape constants breaks this
    // list. The mass of -1 also shows that a negative mass counts as none.
    for (const auto& [shape, kind] :
         std::vector<std::pair<const char*, int>>{{"box", 1}, {"cylinder", 2}, {"sphere", 3}, {"mesh", 4}})
    {
        ASSERT_TRUE(Load(Mesh(both + "<physics mass=\"-1\" shape=\"" + shape + "\"/>")));
        EXPECT_EQ(m_mesh->shapeType, kind);
        EXPECT_TRUE(m_mesh->massless);
    }
}

// A param of an unknown type takes nothing over from the param before it: it is logged and left out.
TEST_F(MeshDescriptionTest, UnknownParameterTypesAreLeftOut)
{
    ASSERT_TRUE(
        Load(Mesh(Material("material0", "",
                           "<shader filename=\"Model\"><param name=\"a\" type=\"float3\" value=\"1 2 3\"/>"
                           "<param name=\"b\" type=\"matrix\" value=\"5\"/></shader>") +
                  Material("material1", "", kShader))));
    const auto& params = m_mesh->materials[0].sharedParams;
    // Param a is a valid float3 placed before b. Had b kept the kind of a, there would be two
    // entries here.
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params[0].handle->GetName(), "a");
    const Lines log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "[NewMesh] Unknown parameter type [ matrix ] of [ b ] in [ Models\\test.xml ]"),
              log.end());
}

TEST_F(MeshDescriptionTest, AnimationFrames)
{
    // The files are numbered 1, 2 and 4. The model itself is frame 0 and the search ends at the
    // missing 3, so the frames are grid, run_1 and run_2, and run_4 is not reached.
    const NEMeshFileDesc grid = TwoObjects();
    WriteMeshFile("Models/run_1.mesh", grid);
    WriteMeshFile("Models/run_2.mesh", grid);
    WriteMeshFile("Models/run_4.mesh", grid);
    const std::string both = Material("material0", "", kShader) + Material("material1", "", kShader);
    ASSERT_TRUE(Load(Mesh("<animation filename=\"run_\" declaration=\"depth_anim\"/>" + both)));
    EXPECT_TRUE(m_mesh->animated);
    ASSERT_EQ(m_mesh->animationFrames.Count(), 3) << "frames stop at the first missing number";
    EXPECT_EQ(m_mesh->animationFrames[0], m_mesh->meshData);
    EXPECT_EQ(m_mesh->animationFrames[1]->name, "Models\\run_1.mesh");
    EXPECT_EQ(m_mesh->animationFrames[2]->name, "Models\\run_2.mesh");
    // The animation's declaration is put on the objects of the loaded mesh data, not just noted in
    // the record.
    for (const NEMeshFileObject& object : m_mesh->meshData->objects)
        EXPECT_EQ(object.declaration, m_bank->FindVertexDeclaration("depth_anim"));

    ASSERT_TRUE(Load(Mesh("<animation filename=\"run_\" declaration=\"default\"/>"
                          "<animation filename=\"run_\" declaration=\"default\"/>" +
                          both)));
    EXPECT_FALSE(m_mesh->animated) << "two animations are ignored";
    EXPECT_EQ(m_mesh->animationFrames.Count(), 0);

    // With the engine folder the frames are looked for where they will be fetched from.
    m_folder.Write("Engine/Models/grid.mesh", m_folder.Read("Models/grid.mesh"));
    m_folder.Write("Engine/Models/walk_1.mesh", m_folder.Read("Models/grid.mesh"));
    // If the frames were looked for in the plain Models folder as well, walk_2 would follow walk_1
    // and the count below would be 3 instead of 2.
    m_folder.Write("Models/walk_2.mesh", m_folder.Read("Models/grid.mesh")); // not in the engine folder
    m_folder.Write("Engine/Models/anim.xml",
                   Mesh("<animation filename=\"walk_\" declaration=\"default\"/>" + both));
    // The Load helper writes under Models and passes false for the engine folder, so this load is
    // made by hand.
    m_mesh = std::make_unique<NEMesh>();
    ASSERT_TRUE(m_bank->LoadMesh(m_mesh.get(), "Engine\\Models\\anim.xml", true, kForward));
    ASSERT_EQ(m_mesh->animationFrames.Count(), 2);
    EXPECT_EQ(m_mesh->animationFrames[1]->name, "Engine\\Models\\walk_1.mesh");
    EXPECT_EQ(PostedQuit(), kNoQuit);
}

TEST_F(MeshDescriptionTest, ReloadReadsTheParametersAgain)
{
    // Only the two values vary between texts, so any other difference after a reload comes from
    // the reload itself.
    const auto text = [](const std::string& shine, const std::string& tint)
    {
        return Mesh(Material("material0", "",
                             "<shader filename=\"Model\"><param name=\"shine\" type=\"float\" value=\"" +
                                 shine + "\"/><param name=\"tint\" type=\"float3\" value=\"" + tint +
                                 "\" unique=\"true\"/></shader>") +
                    Material("material1", "", kShader));
    };
    ASSERT_TRUE(Load(text("1", "1 1 1")));
    // Reloading works on the same material in place, which keeps this reference good to the end of
    // the test. Calling Load further down would destroy the record it refers to.
    NEMeshMaterial& material = m_mesh->materials[0];
    NEShaderEffect* effect = material.effect;

    m_folder.Write("Models/test.xml", text("2", "0 0.5 1"));
    // The first round shows that the new values arrive. The second shows that the lists are
    // refilled and do not grow, and that the effect pointer stays the same each time.
    for (int reload = 0; reload < 2; ++reload)
    {
        m_mesh->ReloadMaterials(kForward);
        ASSERT_EQ(material.sharedParams.Count(), 1);
        EXPECT_EQ(material.sharedParams[0].value1, 2.0f);
        ASSERT_EQ(material.uniqueParams.Count(), 1) << "a reload does not add to the unique parameters";
        EXPECT_EQ(material.uniqueParams[0].value3[1], 0.5f);
        EXPECT_EQ(material.effect, effect);
    }

    // A material that lost its shader in the file is passed over; two shaders stop the reload.
    m_folder.Write("Models/test.xml",
                   Mesh(Material("material0", "", "") + Material("material1", "", kShader)));
    m_mesh->ReloadMaterials(kForward);
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
    // The parameters from the last good reload are kept when the shader is gone from the file.
    EXPECT_EQ(material.sharedParams.Count(), 1);
    m_folder.Write("Models/test.xml", Mesh(Material("material0", "", std::string(kShader) + kShader) +
                                           Material("material1", "", kShader)));
    m_mesh->ReloadMaterials(kForward);
    EXPECT_EQ(Messages(NEMeshBank::kCaption), Lines{"Only one shader can be specified."});

    // A file that cannot be read leaves the mesh as it is, without a message.
    NEPlatformTest::ClearMessageBoxes();
    // Load reports a file with this root element as unreadable, but a reload returns quietly. The
    // value 2 checked below has therefore outlived both the reload stopped by two shaders and this
    // one.
    m_folder.Write("Models/test.xml", "<model/>");
    m_mesh->ReloadMaterials(kForward);
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
    EXPECT_EQ(material.sharedParams[0].value1, 2.0f);
}

} // namespace
