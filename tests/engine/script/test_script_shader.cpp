// The texture and shader script functions called through Lua in a started engine (forward path, so
// that meshes keep their material parameters): sizes and reloads of textures, effects reloaded,
// effect parameters set through handle numbers, material parameters of meshes and of single models
// through parameter numbers, and numbers that name nothing.
#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "engine/NEEngine.h"
#include "engine/scene/NEWorldManager.h"
#include "engine/script/NEScriptShader.h"
#include "platform/NED3D9Test.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEGuiGame.h"
#include "tools/NEMeshBuilder.h"
#include "tools/NEMeshFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// Two materials with shared parameters, and two unique parameters that the models copy, one of them
// named as a shared parameter of the other material.
const char* const kMeshDescription = "<mesh><engine><model filename=\"grid.mesh\"/>"
                                     "<material name=\"material0\"><shader filename=\"Model\">"
                                     "<param name=\"Tint\" type=\"float3\" value=\"1 2 3\"/><param "
                                     "name=\"Gloss\" type=\"float\" value=\"0.5\"/>"
                                     "</shader></material>"
                                     "<material name=\"material1\"><shader filename=\"Model\">"
                                     "<param name=\"Tint\" type=\"float3\" value=\"4 5 6\"/>"
                                     "<param name=\"Wave\" type=\"float2\" value=\"7 8\" unique=\"true\"/>"
                                     "<param name=\"Gloss\" type=\"float\" value=\"0.75\" unique=\"true\"/>"
                                     "</shader></material></engine></mesh>";

// Tests drive the script functions with Lua text: Do runs statements and gives an empty string
// when they succeed, Eval gives the results of an expression as text joined by ", ". The effects
// come from NED3D9Test, so the tests can read back which D3D calls were made and what value an
// effect parameter holds. Lua globals set in one Do stay for later calls of the same start, and
// the C++ helpers look at the same banks and world that the script functions change.
class ScriptShaderTest : public NEGuiGameTest
{
protected:
    // An ASSERT here returns from this function alone, so a mesh that fails to write also leaves
    // grid.mesh and grid.xml unwritten.
    void PrepareGame() override
    {
        settings.renderer = "forward";
        settings.modelPath = "Models\\";
        folder.Write("Engine/Models/VertexDeclarations.xml",
                     NEReadFile(NE_SAMPLE_DIR "/Engine/Models/VertexDeclarations.xml"));
        // Both effect files can be empty, since the test device does not compile their text; what
        // Water contains is declared to it below.
        folder.Write("Engine/Shaders/Forward/Model.fxc", "");
        folder.Write("Engine/Shaders/Water.fxc", "");
        NED3D9Test::EffectDeclaration water;
        // Asking for "Gone" fails because of this entry, while "Tint" is found without being
        // declared.
        water.missingParameters = {"Gone"};
        NED3D9Test::DeclareEffect("Water.fxc", water);
        NEGridMeshOptions options;
        // The grid needs two materials to match material0 and material1 of kMeshDescription.
        options.objects = 1;
        options.materials = 2;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(NEWriteMeshFile(NEMakeGridMesh(options), 2, &bytes, &error)) << error;
        // Built from the iterator range because the mesh bytes are binary: a string made from a
        // plain char pointer would end at the first zero byte.
        folder.Write("Models/grid.mesh", std::string(bytes.begin(), bytes.end()));
        folder.Write("Models/grid.xml", kMeshDescription);
    }

    // The bank takes the effect's name without its extension, whereas NEShaderReload matches the
    // file name "Water.fxc".
    NEShaderEffect* Water() const { return NEShaderBank::Instance()->GetShader("Water"); }
    // The calls made on an effect since the last clear, by name.
    static size_t Sent(const NEShaderEffect* effect, const char* call)
    {
        // The log mixes the calls of all effects, so each one is compared by the D3D effect it was
        // made on; the comparison adds 1 or 0.
        size_t count = 0;
        for (const auto& logged : NED3D9Test::CallsNamed(call)) count += logged.object == effect->GetEffect();
        return count;
    }
    static std::vector<float> Value(const NEShaderEffect* effect, const char* parameter)
    {
        // The stored bytes have the length of the last write, so a comparison with the result
        // checks the number of floats as well as their values: 12 bytes give three floats, 4 bytes
        // give one.
        const std::vector<uint8_t> bytes = NED3D9Test::EffectValue(effect->GetEffect(), parameter);
        std::vector<float> floats(bytes.size() / sizeof(float));
        // Copied rather than cast, because reading the byte buffer through a float pointer would
        // break the aliasing rules.
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
        return floats;
    }
    // Asking the bank counts as a use of the mesh, so a test that wants it purged must first set
    // refCount back to 0.
    NEMesh* Grid() { return NEMeshBank::Instance()->GetMesh("grid.xml", false); }
    // The pointer is good only until the model pool grows or the model is deleted; look it up
    // again by id after adding models.
    static NEModel* Model(int id) { return NEWorldManager::Instance()->GetModel(id); }
    // A model's own copy of the unique parameter "Wave" (material 1, entry 0).
    static const MeshMaterialRecord& Wave(int id) { return Model(id)->materials[1].params[0]; }
    // For expressions with exactly one number. With none, the check fails but the test goes on
    // with -1, so the empty vector is not indexed.
    int Int(const std::string& expression)
    {
        const std::vector<double> values = Numbers(expression);
        EXPECT_EQ(values.size(), 1u) << expression;
        return values.empty() ? -1 : static_cast<int>(values[0]);
    }
    // Lua's select('#', ...) tells a call that returns nothing (0) from one that returns nil (1),
    // which Eval of the call alone would not show as clearly.
    std::string Count(const std::string& call) { return Eval("select('#', " + call + ")"); }
};

// Asking for a size may have to load the texture, so the call takes a reference for a moment. The
// test looks at both sides: a texture nobody holds must fall back to 0, and one that a GUI element
// holds must stay at 1.
TEST_F(ScriptShaderTest, TextureSizeGivesItsReferenceBack)
{
    EXPECT_EQ(Eval("NETextureSize('Blue.dds')"), "32, 32");
    EXPECT_EQ(Texture("Blue.dds")->refCount, 0) << "as unused as before: the purge may take it";
    // One frame is enough for the purge to drop a texture with no references; a reference kept by
    // the size call would hold it in the bank.
    RunFrames(1);
    EXPECT_EQ(Texture("Blue.dds"), nullptr);

    // The GUI element now holds the only reference. A count of 2 after the size call would be a
    // leak, and 0 would let the purge take a texture in use.
    ASSERT_EQ(Do("NEGuiAdd('Red.dds')"), "");
    EXPECT_EQ(Eval("NETextureSize('Red.dds')"), "16, 8");
    EXPECT_EQ(Texture("Red.dds")->refCount, 1);
    // A missing file and a missing argument both give two zeros and no script error, so a script
    // can always unpack two numbers.
    EXPECT_EQ(Eval("NETextureSize('Gone.dds')"), "0, 0");
    EXPECT_EQ(Eval("NETextureSize()"), "0, 0");
}

TEST_F(ScriptShaderTest, TexturesReloadFromTheirFiles)
{
    // The GUI elements keep both textures in the bank; without a holder they could be purged
    // before the reload.
    ASSERT_EQ(Do("NEGuiAdd('Red.dds'); NEGuiAdd('Blue.dds')"), "");
    // Scripts name the texture .dds but the engine reads the .ddc file, so that is the one to
    // replace. Going from 16 by 8 to 4 by 4 makes the reload visible in the size.
    NEWriteGuiTexture(folder, "Red.ddc", 4, 4, 0xFF00FF00);
    // NewLog gives the lines since its last call, so this call throws away what loading wrote.
    NewLog();
    EXPECT_EQ(Eval("select('#', NETextureReload('Red.dds'))"), "0");
    EXPECT_EQ(NewLog(), Lines{"[Texture] Reloaded texture [ Textures\\Red.ddc ]"});
    // The bank's record is refreshed in place: same name, new size and, on the next line, an
    // unchanged reference count.
    EXPECT_EQ(Eval("NETextureSize('Red.dds')"), "4, 4");
    EXPECT_EQ(Texture("Red.dds")->refCount, 1);

    // An unknown name is logged as an error but does not stop the script.
    ASSERT_EQ(Do("NETextureReload('Gone.dds')"), "");
    EXPECT_EQ(NewLog(), Lines{"[TextureBank][ERROR] Could not find texture [Gone.dds]"});

    // Takes no name and reloads both held textures, in the order in which they were added.
    EXPECT_EQ(Eval("select('#', NETextureReloadAdd())"), "0");
    EXPECT_EQ(NewLog(), (Lines{"[Texture] Reloaded texture [ Textures\\Red.ddc ]",
                               "[Texture] Reloaded texture [ Textures\\Blue.ddc ]"}));
}

TEST_F(ScriptShaderTest, EffectsReloadByTheirFileName)
{
    // Loads the effect first, so that the reload finds it and the lines of the first load are gone
    // before the log is compared.
    ASSERT_NE(Water(), nullptr);
    NewLog();
    EXPECT_EQ(Eval("tostring(NEShaderReload('Water.fxc'))"), "true");
    EXPECT_EQ(NewLog(), Lines{"[Shader] Reloaded shader [ Water.fxc ]"});
    // False means that a compile failed, not that nothing matched: 'Water' lacks the extension,
    // matches no file name and still gives true.
    EXPECT_EQ(Eval("tostring(NEShaderReload('Nothing.fxc')), tostring(NEShaderReload('Water'))"),
              "true, true")
        << "no effect of that name";

    // Declaring the same file again replaces what the next compile sees, as if the file had been
    // edited into one with a syntax error.
    NED3D9Test::EffectDeclaration broken;
    broken.compileError = "Water.fx(3): syntax error";
    NED3D9Test::DeclareEffect("Water.fxc", broken);
    EXPECT_EQ(Eval("tostring(NEShaderReload('Water.fxc'))"), "false");
}

// Floats are cached in the handle and sent only when they change; vectors are sent each time and
// clear the cache. The sent calls, the commit flag and the cached state are checked after each
// step, so the order of the steps matters.
TEST_F(ScriptShaderTest, HandleSettersSendChangedValuesAndForgetTheLastValue)
{
    ASSERT_EQ(Do("effect, tint = NEShaderHandleGetHandle('Water', 'Tint')"), "");
    EXPECT_EQ(Eval("tostring(effect ~= 0 and tint ~= 0)"), "true");
    NEShaderEffect* water = Water();
    // The C++ view of the handle whose number the script holds, used below to look at its cached
    // state.
    NEShaderHandle* tint = water->GetHandle("Tint", false);
    ASSERT_NE(tint, nullptr);
    EXPECT_TRUE(tint->ResetsEachFrame()) << "asked for without keep";
    EXPECT_EQ(Eval("NEShaderHandleGetHandle('Water', 'Tint')"), Eval("effect, tint")) << "the same numbers";

    // Both the call log and the commit flag are put in a known state, so that what is read
    // afterwards comes from the setter alone.
    NED3D9Test::ClearCalls();
    water->SetNeedsCommit(false);
    EXPECT_EQ(Eval("select('#', NEShaderHandleSetFloat(effect, tint, 0.5))"), "0");
    EXPECT_EQ(Sent(water, "SetFloat"), 1u);
    EXPECT_EQ(Value(water, "Tint"), std::vector<float>{0.5f});
    EXPECT_TRUE(water->NeedsCommit());
    // Cleared again because the first set left it true; only then does the false below show that
    // repeating 0.5 asked for no commit.
    water->SetNeedsCommit(false);
    ASSERT_EQ(Do("NEShaderHandleSetFloat(effect, tint, 0.5)"), "");
    EXPECT_EQ(Sent(water, "SetFloat"), 1u) << "the cached float is unchanged";
    EXPECT_FALSE(water->NeedsCommit());

    ASSERT_EQ(Do("NEShaderHandleSetVector2(effect, tint, 1, 2)"), "");
    EXPECT_EQ(Value(water, "Tint"), (std::vector<float>{1, 2}));
    EXPECT_FALSE(tint->HoldsValue()) << "the draw code sends its own value again";
    // The same vector again still reaches the device, hence two SetValue calls, where the repeated
    // float above stayed at one SetFloat.
    ASSERT_EQ(Do("NEShaderHandleSetVector2(effect, tint, 1, 2)"), "");
    EXPECT_EQ(Sent(water, "SetValue"), 2u);
    ASSERT_EQ(Do("NEShaderHandleSetVector3(effect, tint, 3, 4, 5)"), "");
    EXPECT_EQ(Value(water, "Tint"), (std::vector<float>{3, 4, 5}));
    EXPECT_TRUE(water->NeedsCommit());
}

// A parameter the effect lacks and an effect that does not exist have the number 0; numbers never
// handed out, or handed out for another effect, name nothing.
TEST_F(ScriptShaderTest, HandleNumbersThatNameNothingDoNothing)
{
    // Loading Water here keeps its own lines out of the two that are compared below.
    ASSERT_NE(Water(), nullptr);
    NewLog();
    EXPECT_EQ(Eval("NEShaderHandleGetHandle('Nothing', 'Tint')"), "0, 0");
    // A missing parameter does not hide the effect: its number stays usable and only the second
    // result is 0.
    ASSERT_EQ(Do("effect, gone = NEShaderHandleGetHandle('Water', 'Gone')"), "");
    EXPECT_EQ(Eval("tostring(effect ~= 0), gone"), "true, 0");
    EXPECT_EQ(NewLog(), (Lines{"[ShaderBank] Could not find [ Nothing.fxc ]",
                               "[Shader][ERROR] Could not find handle [ Gone ] in [ Water.fxc ]"}));
    ASSERT_EQ(Do("effect, tint = NEShaderHandleGetHandle('Water', 'Tint')"), "");
    // A second effect with a good handle of its own is needed for the crossed pairs below, where
    // both numbers exist but do not belong together.
    ASSERT_EQ(Do("gui, texGui = NEShaderHandleGetHandle('GuiShader', 'texGui')"), "");

    // The log starts empty here and the two counts after the loops cover all the effects, since a
    // crossed pair could have written to the GUI effect instead of Water.
    NED3D9Test::ClearCalls();
    for (const char* refs : {"effect, 0", "0, tint", "effect, 999", "999, tint", "gui, tint",
                             "effect, texGui", "nil, nil", "-1, tint", "tint + 1000, tint"})
        for (const char* setter :
             {"NEShaderHandleSetFloat", "NEShaderHandleSetVector2", "NEShaderHandleSetVector3"})
        {
            // All three setters get three values; the ones that need fewer ignore the rest, as Lua
            // allows, so one call text serves them all.
            const std::string call = std::string(setter) + "(" + refs + ", 7, 8, 9)";
            EXPECT_EQ(Eval("select('#', " + call + ")"), "0") << call;
        }
    EXPECT_EQ(NED3D9Test::CallsNamed("SetFloat").size(), 0u);
    EXPECT_EQ(NED3D9Test::CallsNamed("SetValue").size(), 0u);
}

// Numbers of the objects of an earlier start name nothing once the functions are registered again.
TEST_F(ScriptShaderTest, NumbersDoNotOutliveTheirStart)
{
    ASSERT_EQ(Do("effect, tint = NEShaderHandleGetHandle('Water', 'Tint')"), "");
    // Kept as text in C++ and pasted into later Lua calls, so that the numbers do not depend on
    // Lua globals outliving the stop.
    const std::string numbers = Eval("effect, tint");
    const std::string param = std::to_string(NEShaderParamReference(*Grid(), "Tint", ""));
    // Shows that the number worked before the stop; otherwise its failure afterwards would prove
    // nothing.
    EXPECT_EQ(Eval("NEShaderParamGetValue(" + param + ")"), "1, 2, 3");
    ASSERT_EQ(Do("model = NEModelAdd('grid.xml'); wave = NEShaderParamGetHandle(model, 'Wave', '')"), "");
    const std::string model = Eval("model"), wave = Eval("wave");
    NEEngine::Stop();
    // The game's files are written again before the second start.
    NEWriteGuiGame(folder);
    ASSERT_TRUE(StartIdleGame());
    NED3D9Test::ClearCalls();
    ASSERT_EQ(Do("NEShaderHandleSetFloat(" + numbers + ", 0.25)"), "");
    EXPECT_EQ(NED3D9Test::CallsNamed("SetFloat").size(), 0u);
    // Loads the mesh in the new start, so the old number fails although a parameter of the same
    // mesh, name and place exists again.
    Grid();
    EXPECT_EQ(Eval("select('#', NEShaderParamGetValue(" + param + "))"), "0");
    // The new start's first model has the id, the record and the serial the old one had.
    EXPECT_EQ(Eval("(NEModelAdd('grid.xml'))"), model);
    // Since neither id nor serial tells the two models apart, only dropping the old numbers when
    // the functions are registered makes this one fail.
    EXPECT_EQ(Eval("select('#', NEShaderParamGetValue(" + wave + "))"), "0");
}

TEST_F(ScriptShaderTest, MaterialParametersAreFoundByNameAndMaterial)
{
    NEMesh* grid = Grid();
    ASSERT_NE(grid, nullptr);
    // An empty material name searches the materials in order, so this finds the Tint of material0
    // and not that of material1.
    const int first = NEShaderParamReference(*grid, "Tint", "");
    const int second = NEShaderParamReference(*grid, "Tint", "material1");
    EXPECT_NE(first, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(NEShaderParamReference(*grid, "Tint", "material0"), first) << "one number per parameter";
    // Gloss exists in material1, but as a unique parameter, and the shared Gloss of material0 lies
    // outside the named material; so the result is 0.
    EXPECT_EQ(NEShaderParamReference(*grid, "Gloss", "material1"), 0) << "only that material is searched";
    EXPECT_EQ(NEShaderParamReference(*grid, "Wave", ""), 0) << "unique parameters belong to the models";
    EXPECT_EQ(NEShaderParamReference(*grid, "Tint", "material9"), 0);
    EXPECT_EQ(NEShaderParamReference(*grid, "tint", ""), 0) << "names compare exactly";

    // These numbers were made in C++, so they are handed to the scripts as globals; lua_setglobal
    // pops the value, which leaves the stack as it was.
    lua_State* state = State();
    lua_pushinteger(state, first);
    lua_setglobal(state, "first");
    lua_pushinteger(state, second);
    lua_setglobal(state, "second");
    EXPECT_EQ(Eval("NEShaderParamGetValue(first)"), "1, 2, 3");
    EXPECT_EQ(Eval("NEShaderParamGetValue(second)"), "4, 5, 6");

    // The kind follows the last setter.
    ASSERT_EQ(Do("NEShaderParamSetVector4(first, 1, 2, 3, 4)"), "");
    EXPECT_EQ(Eval("NEShaderParamGetValue(first)"), "1, 2, 3, 4");
    // The getter returns as many values as the current kind has, so after this set it gives one
    // value, not the four of the last set with a changed first.
    ASSERT_EQ(Do("NEShaderParamSetFloat(first, 5)"), "");
    EXPECT_EQ(Eval("NEShaderParamGetValue(first)"), "5");
    ASSERT_EQ(Do("NEShaderParamSetVector2(first, 6, 7)"), "");
    EXPECT_EQ(Eval("NEShaderParamGetValue(first)"), "6, 7");
    ASSERT_EQ(Do("NEShaderParamSetVector3(first, 8, 9, 10)"), "");
    EXPECT_EQ(Eval("NEShaderParamGetValue(first)"), "8, 9, 10");
    // Entry 0 of material0 is its Tint. Its float slot still holds the 5 set three steps earlier,
    // because the vector setters wrote to other slots and changed the kind.
    const MeshMaterialRecord& record = grid->materials[0].sharedParams[0];
    EXPECT_EQ(record.kind, MeshMaterialRecord::kFloat3);
    EXPECT_EQ(record.value1, 5.0f) << "each kind keeps its own slot";
    EXPECT_EQ(Eval("NEShaderParamGetValue(second)"), "4, 5, 6");
}

TEST_F(ScriptShaderTest, ParameterNumbersThatNameNothingDoNothing)
{
    NEMesh* grid = Grid();
    const int tint = NEShaderParamReference(*grid, "Tint", "");
    lua_pushinteger(State(), tint);
    lua_setglobal(State(), "tint");
    // The references cover the number that stands for nothing, a negative one, one never handed
    // out, a missing value and a string that is no number.
    for (const char* ref : {"0", "-1", "tint + 1000", "nil", "'x'"})
        for (const char* call :
             {"NEShaderParamGetValue(R)", "NEShaderParamSetFloat(R, 1)", "NEShaderParamSetVector2(R, 1, 1)",
              "NEShaderParamSetVector3(R, 1, 1, 1)", "NEShaderParamSetVector4(R, 1, 1, 1, 1)"})
        {
            std::string text = call;
            // Puts the reference in place of the first capital R. That works because none of the
            // function names has one; a new name that does would be cut apart here.
            text.replace(text.find('R'), 1, ref);
            EXPECT_EQ(Eval("select('#', " + text + ")"), "0") << text;
        }
    // None of the setter calls above may have fallen through to the one parameter that exists.
    EXPECT_EQ(Eval("NEShaderParamGetValue(tint)"), "1, 2, 3");

    // Read again from the description, the parameter is found again by its place and name.
    ASSERT_EQ(Do("NEShaderParamSetFloat(tint, 9)"), "");
    // The 9 set through the script is lost, since the values come from the description again, but
    // the script's number need not be asked for anew.
    NEMeshBank::Instance()->ReloadAllMaterials();
    EXPECT_EQ(Eval("NEShaderParamGetValue(tint)"), "1, 2, 3");

    // A mesh that is purged takes its parameters with it.
    grid->refCount = 0; // this test's request lets go
    // Do not use the grid pointer after this call; the number is what must cope with the mesh
    // being gone.
    NEMeshBank::Instance()->PurgeAllUnused();
    EXPECT_EQ(Eval("select('#', NEShaderParamGetValue(tint))"), "0");
    ASSERT_EQ(Do("NEShaderParamSetFloat(tint, 1)"), "");
}

// A model's own parameters are searched first, in material order and whatever the material name;
// then its mesh's shared ones: the first of that name, or the first in the first material of that name.
TEST_F(ScriptShaderTest, ModelParametersAreFoundBeforeTheMeshsParameters)
{
    // The model and the decal use the same mesh, while the camera has none and so stands for
    // objects without material parameters.
    ASSERT_EQ(Do("model = NEModelAdd('grid.xml'); decal = NEDecalAdd('grid.xml'); camera = NECameraAdd(60, "
                 "1, 100)"),
              "");
    NEMesh* grid = Grid();
    struct Case
    {
        const char* args;
        const char* value; // null: nothing found
        bool meshEntry;    // the mesh's own number for the parameter and material
    };
    // In the strings with "\\0", C++ leaves \0 for Lua, which makes a zero byte inside the name.
    // Names are compared over their full length, so 'Wave' plus a zero byte is not 'Wave'; a C
    // string comparison would find it.
    const Case cases[] = {
        {"model, 'Gloss', ''", "0.75", false}, // not material0's shared 0.5
        {"model, 'Gloss', 'material0'", "0.75", false},
        {"decal, 'Gloss', ''", "0.75", false},
        {"model, 'Wave', 'material9'", "7, 8", false},
        {"model, 'Tint', ''", "1, 2, 3", true},
        {"model, 'Tint', 'material0'", "1, 2, 3", true},
        {"model, 'Tint', 'material1'", "4, 5, 6", true},
        {"decal, 'Tint', 'material1'", "4, 5, 6", true},
        {"model, 'Tint', 'material9'", nullptr, false},
        {"model, 'Tint', 'Material1'", nullptr, false},
        {"model, 'Tint', 'material1\\0'", nullptr, false},
        {"model, 'Wav', ''", nullptr, false},
        {"model, 'Wave\\0', ''", nullptr, false},
        {"model, 'tint', ''", nullptr, false},
        {"model, 'Nothing', ''", nullptr, false},
        {"model", nullptr, false},
        {"camera, 'Tint', ''", nullptr, false},
        {"-1, 'Tint', ''", nullptr, false},
        {"999, 'Tint', ''", nullptr, false},
    };
    for (const Case& c : cases)
    {
        const std::string call = std::string("NEShaderParamGetHandle(") + c.args + ")";
        if (!c.value)
        {
            // Nothing found means no result at all, neither 0 nor nil.
            EXPECT_EQ(Count(call), "0") << call;
            continue;
        }
        ASSERT_EQ(Count(call), "1") << call;
        EXPECT_EQ(Eval("NEShaderParamGetValue(" + call + ")"), c.value) << call;
        // Only "material1" needs naming: for the shared Tint, an empty name leads to material0
        // just as its own name does.
        const std::string material =
            std::string(c.args).find("material1") != std::string::npos ? "material1" : "";
        // Rows for Wave compare with the mesh's shared Gloss, which only has to differ, as unique
        // parameters have no number from the mesh.
        const int meshNumber = NEShaderParamReference(
            *grid, std::string(c.args).find("Tint") != std::string::npos ? "Tint" : "Gloss", material);
        // Both sides are booleans, so a row fails in either direction: when a shared parameter
        // gets a number of its own, and when a model's copy gives out the mesh's number.
        EXPECT_EQ(Int(call) == meshNumber, c.meshEntry) << call;
    }
    EXPECT_EQ(Eval("NEShaderParamGetHandle(model, 'Gloss', '')"),
              Eval("NEShaderParamGetHandle(model, 'Gloss', '')"))
        << "one number per entry";
    EXPECT_NE(Eval("NEShaderParamGetHandle(model, 'Gloss', '')"),
              Eval("NEShaderParamGetHandle(decal, 'Gloss', '')"));

    // Set through the model's number, the model's entry changes and the mesh's parameter of that name
    // stays as it was.
    ASSERT_EQ(Do("NEShaderParamSetFloat(NEShaderParamGetHandle(model, 'Gloss', ''), 2)"), "");
    // Gloss is the second unique parameter of material1, hence entry 1 there. The two lines below
    // check the mesh's shared 0.5 and the 0.75 that new models copy.
    EXPECT_EQ(Model(Int("model"))->materials[1].params[1].value1, 2.0f);
    EXPECT_EQ(grid->materials[0].sharedParams[1].value1, 0.5f);
    EXPECT_EQ(grid->materials[1].uniqueParams[1].value1, 0.75f);
    EXPECT_EQ(Eval("NEShaderParamGetValue(NEShaderParamGetHandle(decal, 'Gloss', ''))"), "0.75");
}

// Every model of a mesh has its own copy of the unique parameters: what is set through one model's
// number reaches that model alone.
TEST_F(ScriptShaderTest, AModelsParameterBelongsToThatModelAlone)
{
    // Both models are made before either is changed, so they start with equal copies and differ
    // only by what is set through ra.
    ASSERT_EQ(Do("a = NEModelAdd('grid.xml'); b = NEModelAdd('grid.xml')\n"
                 "ra = NEShaderParamGetHandle(a, 'Wave', ''); rb = NEShaderParamGetHandle(b, 'Wave', '')"),
              "");
    EXPECT_EQ(Eval("ra ~= rb, ra == NEShaderParamGetHandle(a, 'Wave', 'material1')"), "true, true");

    // The copy began as a float2 with 7, 8 and turns into a float4; the model b must keep both its
    // kind and its values.
    ASSERT_EQ(Do("NEShaderParamSetVector4(ra, 1, 2, 3, 4)"), "");
    EXPECT_EQ(Eval("NEShaderParamGetValue(ra)"), "1, 2, 3, 4");
    EXPECT_EQ(Eval("NEShaderParamGetValue(rb)"), "7, 8");
    ASSERT_EQ(Do("NEShaderParamSetFloat(ra, 5)"), "");
    EXPECT_EQ(Eval("NEShaderParamGetValue(ra)"), "5") << "the kind follows the last setter";
    EXPECT_EQ(Wave(Int("a")).kind, MeshMaterialRecord::kFloat);
    EXPECT_EQ(Wave(Int("a")).value4[3], 4.0f) << "each kind keeps its own slot";
    EXPECT_EQ(Wave(Int("b")).kind, MeshMaterialRecord::kFloat2);
    // The mesh's own record is what later models copy, so a write that reached it would show up in
    // each model made afterwards.
    const MeshMaterialRecord& shared = Grid()->materials[1].uniqueParams[0];
    EXPECT_EQ(shared.kind, MeshMaterialRecord::kFloat2);
    EXPECT_EQ(shared.value2[0], 7.0f);

    // A later model copies the mesh's values, not another model's.
    EXPECT_EQ(Eval("NEShaderParamGetValue(NEShaderParamGetHandle(NEModelAdd('grid.xml'), 'Wave', ''))"),
              "7, 8");
}

// The model records move when their pool grows; a number finds its model's entry at its new place.
TEST_F(ScriptShaderTest, AModelsParameterNumberSurvivesThePoolsGrowth)
{
    ASSERT_EQ(Do("a = NEModelAdd('grid.xml'); ra = NEShaderParamGetHandle(a, 'Wave', '')\n"
                 "NEShaderParamSetVector2(ra, 1, 2)"),
              "");
    // Kept only to compare addresses; it must not be read once the pool has grown.
    const NEModel* before = Model(Int("a"));
    NewLog();
    // One model exists already, so kModelStep more go past the 150 that the log line gives as the
    // first size.
    ASSERT_EQ(
        Do("for i = 1, " + std::to_string(NEWorldManager::kModelStep) + " do NEModelAdd('grid.xml') end"),
        "");
    const std::vector<std::string> log = NewLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "[World] Out of MODEL memory, expanding from 150 to 300"),
              log.end());
    // An ASSERT, because without a move the checks below would pass even for a number that had
    // stored the old address.
    ASSERT_NE(Model(Int("a")), before) << "the record moved";

    // The value set before the growth moved with the record, and the next write must land in the
    // new record, not in the old memory.
    EXPECT_EQ(Eval("NEShaderParamGetValue(ra)"), "1, 2");
    ASSERT_EQ(Do("NEShaderParamSetFloat(ra, 3)"), "");
    EXPECT_EQ(Wave(Int("a")).value1, 3.0f);
    EXPECT_EQ(Wave(Int("a")).kind, MeshMaterialRecord::kFloat);
    EXPECT_EQ(Eval("NEShaderParamGetHandle(a, 'Wave', '') == ra"), "true");
}

// A model deleted takes its parameters with it; the model that takes its id and its record next has
// parameters of its own, which the old number does not reach.
TEST_F(ScriptShaderTest, ADeletedModelsParameterNumberNamesNothing)
{
    ASSERT_EQ(Do("a = NEModelAdd('grid.xml'); ra = NEShaderParamGetHandle(a, 'Wave', '')"), "");
    // Remembered only to recognise the record when the next model takes it.
    const NEModel* record = Model(Int("a"));
    ASSERT_EQ(Do("NEObjectDelete(a)"), "");
    for (const char* call :
         {"NEShaderParamGetValue(ra)", "NEShaderParamSetFloat(ra, 1)",
          "NEShaderParamSetVector4(ra, 1, 1, 1, 1)", "NEShaderParamGetHandle(a, 'Wave', '')"})
        EXPECT_EQ(Count(call), "0") << call;

    ASSERT_EQ(Do("c = NEModelAdd('grid.xml')"), "");
    // These two ASSERTs are the point of the setup: only when both id and record are taken again
    // could the old number be mistaken for one of the new model.
    ASSERT_EQ(Eval("c == a"), "true");
    ASSERT_EQ(Model(Int("c")), record) << "the same record, taken again";
    EXPECT_EQ(Count("NEShaderParamGetValue(ra)"), "0");
    ASSERT_EQ(Do("NEShaderParamSetVector2(ra, 9, 9)"), "");
    // Still the 7 copied from the mesh; a 9 would mean that the old number had reached the new
    // model.
    EXPECT_EQ(Wave(Int("c")).value2[0], 7.0f);
    EXPECT_EQ(Eval("NEShaderParamGetHandle(c, 'Wave', '') ~= ra"), "true");
    EXPECT_EQ(Eval("NEShaderParamGetValue(NEShaderParamGetHandle(c, 'Wave', ''))"), "7, 8");
}

// A game that keeps making models, asking for their parameters and deleting them: the numbers of the
// models that live stay the same and keep working, those of the deleted ones name nothing.
TEST_F(ScriptShaderTest, ParameterNumbersOfManyShortLivedModels)
{
    // Of the 300 models the 200 whose i is not a multiple of 3 are deleted at once, which frees
    // ids and records for the next ones; 100 live on. Even i use Wave and odd i use Gloss. The
    // last check therefore wants 100 numbers that still give a value, and 100 that give the i set
    // through them.
    ASSERT_EQ(Do("keep = NEModelAdd('grid.xml'); rk = NEShaderParamGetHandle(keep, 'Wave', '')\n"
                 "rt = NEShaderParamGetHandle(keep, 'Tint', ''); NEShaderParamSetFloat(rk, 0.5)\n"
                 "old = {}\n"
                 "for i = 1, 300 do\n"
                 "  local id = NEModelAdd('grid.xml')\n"
                 "  old[i] = NEShaderParamGetHandle(id, i % 2 == 0 and 'Wave' or 'Gloss', '')\n"
                 "  NEShaderParamSetFloat(old[i], i)\n"
                 "  if i % 3 ~= 0 then NEObjectDelete(id) end\n"
                 "end"),
              "");
    EXPECT_EQ(
        Eval(
            "NEShaderParamGetHandle(keep, 'Wave', '') == rk, NEShaderParamGetHandle(keep, 'Tint', '') == rt"),
        "true, true");
    // Lua cuts a call that is not last in a list to one result. That loses nothing here, as rk is
    // a single float, while rt comes last and gives all three.
    EXPECT_EQ(Eval("NEShaderParamGetValue(rk), NEShaderParamGetValue(rt)"), "0.5, 1, 2, 3");
    // Every third model lives on with the value set through its number.
    EXPECT_EQ(Eval("(function() local alive, right = 0, 0\n"
                   "  for i, r in ipairs(old) do\n"
                   "    local n = select('#', NEShaderParamGetValue(r))\n"
                   "    if n > 0 then alive = alive + 1 end\n"
                   "    if i % 3 == 0 and NEShaderParamGetValue(r) == i then right = right + 1 end\n"
                   "  end\n"
                   "  return alive, right end)()"),
              "100, 100");
}

} // namespace
