// The texture and shader script functions called through Lua in a started engine (forward path, so
// that meshes keep their material parameters): sizes and reloads of textures, effects reloaded,
// effect parameters set through handle numbers, material parameters through parameter numbers, and
// numbers that name nothing.
#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "engine/NEEngine.h"
#include "engine/script/NEScriptShader.h"
#include "platform/NED3D9Test.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEGuiGame.h"
#include "tools/NEMeshBuilder.h"
#include "tools/NEMeshFileWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// Two materials with shared parameters, and one unique parameter that stays with the models.
const char* const kMeshDescription = "<mesh><engine><model filename=\"grid.mesh\"/>"
                                     "<material name=\"material0\"><shader filename=\"Model\">"
                                     "<param name=\"Tint\" type=\"float3\" value=\"1 2 3\"/><param "
                                     "name=\"Gloss\" type=\"float\" value=\"0.5\"/>"
                                     "</shader></material>"
                                     "<material name=\"material1\"><shader filename=\"Model\">"
                                     "<param name=\"Tint\" type=\"float3\" value=\"4 5 6\"/>"
                                     "<param name=\"Wave\" type=\"float2\" value=\"7 8\" unique=\"true\"/>"
                                     "</shader></material></engine></mesh>";

class ScriptShaderTest : public NEGuiGameTest
{
protected:
    void PrepareGame() override
    {
        settings.renderer = "forward";
        settings.modelPath = "Models\\";
        folder.Write("Engine/Models/VertexDeclarations.xml",
                     NEReadFile(NE_SAMPLE_DIR "/Engine/Models/VertexDeclarations.xml"));
        folder.Write("Engine/Shaders/Forward/Model.fxc", "");
        folder.Write("Engine/Shaders/Water.fxc", "");
        NED3D9Test::EffectDeclaration water;
        water.missingParameters = {"Gone"};
        NED3D9Test::DeclareEffect("Water.fxc", water);
        NEGridMeshOptions options;
        options.objects = 1;
        options.materials = 2;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(NEWriteMeshFile(NEMakeGridMesh(options), 2, &bytes, &error)) << error;
        folder.Write("Models/grid.mesh", std::string(bytes.begin(), bytes.end()));
        folder.Write("Models/grid.xml", kMeshDescription);
    }

    NEShaderEffect* Water() const { return NEShaderBank::Instance()->GetShader("Water"); }
    // The calls made on an effect since the last clear, by name.
    static size_t Sent(const NEShaderEffect* effect, const char* call)
    {
        size_t count = 0;
        for (const auto& logged : NED3D9Test::CallsNamed(call)) count += logged.object == effect->GetEffect();
        return count;
    }
    static std::vector<float> Value(const NEShaderEffect* effect, const char* parameter)
    {
        const std::vector<uint8_t> bytes = NED3D9Test::EffectValue(effect->GetEffect(), parameter);
        std::vector<float> floats(bytes.size() / sizeof(float));
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
        return floats;
    }
    NEMesh* Grid() { return NEMeshBank::Instance()->GetMesh("grid.xml", false); }
};

TEST_F(ScriptShaderTest, TextureSizeGivesItsReferenceBack)
{
    EXPECT_EQ(Eval("NETextureSize('Blue.dds')"), "32, 32");
    EXPECT_EQ(Texture("Blue.dds")->refCount, 0) << "as unused as before: the purge may take it";
    RunFrames(1);
    EXPECT_EQ(Texture("Blue.dds"), nullptr);

    ASSERT_EQ(Do("NEGuiAdd('Red.dds')"), "");
    EXPECT_EQ(Eval("NETextureSize('Red.dds')"), "16, 8");
    EXPECT_EQ(Texture("Red.dds")->refCount, 1);
    EXPECT_EQ(Eval("NETextureSize('Gone.dds')"), "0, 0");
    EXPECT_EQ(Eval("NETextureSize()"), "0, 0");
}

TEST_F(ScriptShaderTest, TexturesReloadFromTheirFiles)
{
    ASSERT_EQ(Do("NEGuiAdd('Red.dds'); NEGuiAdd('Blue.dds')"), "");
    NEWriteGuiTexture(folder, "Red.ddc", 4, 4, 0xFF00FF00);
    NewLog();
    EXPECT_EQ(Eval("select('#', NETextureReload('Red.dds'))"), "0");
    EXPECT_EQ(NewLog(), Lines{"[Texture] Reloaded texture [ Textures\\Red.ddc ]"});
    EXPECT_EQ(Eval("NETextureSize('Red.dds')"), "4, 4");
    EXPECT_EQ(Texture("Red.dds")->refCount, 1);

    ASSERT_EQ(Do("NETextureReload('Gone.dds')"), "");
    EXPECT_EQ(NewLog(), Lines{"[TextureBank][ERROR] Could not find texture [Gone.dds]"});

    EXPECT_EQ(Eval("select('#', NETextureReloadAdd())"), "0");
    EXPECT_EQ(NewLog(), (Lines{"[Texture] Reloaded texture [ Textures\\Red.ddc ]",
                               "[Texture] Reloaded texture [ Textures\\Blue.ddc ]"}));
}

TEST_F(ScriptShaderTest, EffectsReloadByTheirFileName)
{
    ASSERT_NE(Water(), nullptr);
    NewLog();
    EXPECT_EQ(Eval("tostring(NEShaderReload('Water.fxc'))"), "true");
    EXPECT_EQ(NewLog(), Lines{"[Shader] Reloaded shader [ Water.fxc ]"});
    EXPECT_EQ(Eval("tostring(NEShaderReload('Nothing.fxc')), tostring(NEShaderReload('Water'))"),
              "true, true")
        << "no effect of that name";

    NED3D9Test::EffectDeclaration broken;
    broken.compileError = "Water.fx(3): syntax error";
    NED3D9Test::DeclareEffect("Water.fxc", broken);
    EXPECT_EQ(Eval("tostring(NEShaderReload('Water.fxc'))"), "false");
}

TEST_F(ScriptShaderTest, HandleSettersSendChangedValuesAndForgetTheLastValue)
{
    ASSERT_EQ(Do("effect, tint = NEShaderHandleGetHandle('Water', 'Tint')"), "");
    EXPECT_EQ(Eval("tostring(effect ~= 0 and tint ~= 0)"), "true");
    NEShaderEffect* water = Water();
    NEShaderHandle* tint = water->GetHandle("Tint", false);
    ASSERT_NE(tint, nullptr);
    EXPECT_TRUE(tint->ResetsEachFrame()) << "asked for without keep";
    EXPECT_EQ(Eval("NEShaderHandleGetHandle('Water', 'Tint')"), Eval("effect, tint")) << "the same numbers";

    NED3D9Test::ClearCalls();
    water->SetNeedsCommit(false);
    EXPECT_EQ(Eval("select('#', NEShaderHandleSetFloat(effect, tint, 0.5))"), "0");
    EXPECT_EQ(Sent(water, "SetFloat"), 1u);
    EXPECT_EQ(Value(water, "Tint"), std::vector<float>{0.5f});
    EXPECT_TRUE(water->NeedsCommit());
    water->SetNeedsCommit(false);
    ASSERT_EQ(Do("NEShaderHandleSetFloat(effect, tint, 0.5)"), "");
    EXPECT_EQ(Sent(water, "SetFloat"), 1u) << "the cached float is unchanged";
    EXPECT_FALSE(water->NeedsCommit());

    ASSERT_EQ(Do("NEShaderHandleSetVector2(effect, tint, 1, 2)"), "");
    EXPECT_EQ(Value(water, "Tint"), (std::vector<float>{1, 2}));
    EXPECT_FALSE(tint->HoldsValue()) << "the draw code sends its own value again";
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
    ASSERT_NE(Water(), nullptr);
    NewLog();
    EXPECT_EQ(Eval("NEShaderHandleGetHandle('Nothing', 'Tint')"), "0, 0");
    ASSERT_EQ(Do("effect, gone = NEShaderHandleGetHandle('Water', 'Gone')"), "");
    EXPECT_EQ(Eval("tostring(effect ~= 0), gone"), "true, 0");
    EXPECT_EQ(NewLog(), (Lines{"[ShaderBank] Could not find [ Nothing.fxc ]",
                               "[Shader][ERROR] Could not find handle [ Gone ] in [ Water.fxc ]"}));
    ASSERT_EQ(Do("effect, tint = NEShaderHandleGetHandle('Water', 'Tint')"), "");
    ASSERT_EQ(Do("gui, texGui = NEShaderHandleGetHandle('GuiShader', 'texGui')"), "");

    NED3D9Test::ClearCalls();
    for (const char* refs : {"effect, 0", "0, tint", "effect, 999", "999, tint", "gui, tint",
                             "effect, texGui", "nil, nil", "-1, tint", "tint + 1000, tint"})
        for (const char* setter :
             {"NEShaderHandleSetFloat", "NEShaderHandleSetVector2", "NEShaderHandleSetVector3"})
        {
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
    const std::string numbers = Eval("effect, tint");
    const std::string param = std::to_string(NEShaderParamReference(*Grid(), "Tint", ""));
    EXPECT_EQ(Eval("NEShaderParamGetValue(" + param + ")"), "1, 2, 3");
    NEEngine::Stop();
    NEWriteGuiGame(folder);
    ASSERT_TRUE(StartIdleGame());
    NED3D9Test::ClearCalls();
    ASSERT_EQ(Do("NEShaderHandleSetFloat(" + numbers + ", 0.25)"), "");
    EXPECT_EQ(NED3D9Test::CallsNamed("SetFloat").size(), 0u);
    Grid();
    EXPECT_EQ(Eval("select('#', NEShaderParamGetValue(" + param + "))"), "0");
}

TEST_F(ScriptShaderTest, MaterialParametersAreFoundByNameAndMaterial)
{
    NEMesh* grid = Grid();
    ASSERT_NE(grid, nullptr);
    const int first = NEShaderParamReference(*grid, "Tint", "");
    const int second = NEShaderParamReference(*grid, "Tint", "material1");
    EXPECT_NE(first, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(NEShaderParamReference(*grid, "Tint", "material0"), first) << "one number per parameter";
    EXPECT_EQ(NEShaderParamReference(*grid, "Gloss", "material1"), 0) << "only that material is searched";
    EXPECT_EQ(NEShaderParamReference(*grid, "Wave", ""), 0) << "unique parameters belong to the models";
    EXPECT_EQ(NEShaderParamReference(*grid, "Tint", "material9"), 0);
    EXPECT_EQ(NEShaderParamReference(*grid, "tint", ""), 0) << "names compare exactly";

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
    ASSERT_EQ(Do("NEShaderParamSetFloat(first, 5)"), "");
    EXPECT_EQ(Eval("NEShaderParamGetValue(first)"), "5");
    ASSERT_EQ(Do("NEShaderParamSetVector2(first, 6, 7)"), "");
    EXPECT_EQ(Eval("NEShaderParamGetValue(first)"), "6, 7");
    ASSERT_EQ(Do("NEShaderParamSetVector3(first, 8, 9, 10)"), "");
    EXPECT_EQ(Eval("NEShaderParamGetValue(first)"), "8, 9, 10");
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
    for (const char* ref : {"0", "-1", "tint + 1000", "nil", "'x'"})
        for (const char* call :
             {"NEShaderParamGetValue(R)", "NEShaderParamSetFloat(R, 1)", "NEShaderParamSetVector2(R, 1, 1)",
              "NEShaderParamSetVector3(R, 1, 1, 1)", "NEShaderParamSetVector4(R, 1, 1, 1, 1)"})
        {
            std::string text = call;
            text.replace(text.find('R'), 1, ref);
            EXPECT_EQ(Eval("select('#', " + text + ")"), "0") << text;
        }
    EXPECT_EQ(Eval("NEShaderParamGetValue(tint)"), "1, 2, 3");

    // Read again from the description, the parameter is found again by its place and name.
    ASSERT_EQ(Do("NEShaderParamSetFloat(tint, 9)"), "");
    NEMeshBank::Instance()->ReloadAllMaterials();
    EXPECT_EQ(Eval("NEShaderParamGetValue(tint)"), "1, 2, 3");

    // A mesh that is purged takes its parameters with it.
    grid->refCount = 0; // this test's request lets go
    NEMeshBank::Instance()->PurgeAllUnused();
    EXPECT_EQ(Eval("select('#', NEShaderParamGetValue(tint))"), "0");
    ASSERT_EQ(Do("NEShaderParamSetFloat(tint, 1)"), "");
}

} // namespace
