#include "render/NEShaderEffect.h"
#include "tests/support/NEBankTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One effect of a file in the game folder, bound as the shader bank binds its effects.
class ShaderEffectTest : public NEBankTest
{
protected:
    void SetUp() override
    {
        // The base takes its count of live Direct3D objects here. The pool is created after that
        // count, so it has to be gone again before the base teardown compares.
        NEBankTest::SetUp();
        ASSERT_EQ(D3DXCreateEffectPool(&m_pool), D3D_OK);
    }
    void TearDown() override
    {
        // The effect goes before the pool it was created with, and both before the base teardown,
        // which fails the test if a Direct3D object is still alive. The pool is tested for null
        // because gtest runs TearDown even when SetUp stopped at its assertion.
        m_effect.reset();
        if (m_pool) m_pool->Release();
        NEBankTest::TearDown();
    }

    NEShaderEffect* Load(const std::string& name, const NED3D9Test::EffectDeclaration& declaration = {})
    {
        NED3D9Test::DeclareEffect(name, declaration);
        m_folder.Write("Shaders/" + name, "");
        const std::string path = "Shaders\\" + name;
        ID3DXEffect* effect = nullptr;
        EXPECT_EQ(D3DXCreateEffectFromFileA(Device(), path.c_str(), nullptr, nullptr,
                                            NEShaderEffect::kCompileFlags, m_pool, &effect, nullptr),
                  D3D_OK);
        m_effect = std::make_unique<NEShaderEffect>();
        // Load does not release the effect it created. The wrapper takes over that reference, and
        // the live-object check at teardown would notice if it were not given back.
        m_effect->Bind(effect, name, path, Device(), m_pool);
        return m_effect.get();
    }

    // The calls made on the effect since the last clear, by name.
    size_t Sent(const char* call) const
    {
        size_t count = 0;
        // The effect is looked up at the time of the call, so after a successful Reload the calls
        // made on the earlier effect no longer count. Calls of the same name on other objects are
        // left out too.
        for (const auto& logged : NED3D9Test::CallsNamed(call))
            count += logged.object == m_effect->GetEffect();
        return count;
    }
    std::vector<float> Value(const char* parameter) const
    {
        // The length of the result is evidence as well: a parameter last set with 12 bytes comes
        // back as three floats, so a test can tell how much was sent.
        const std::vector<uint8_t> bytes = NED3D9Test::EffectValue(m_effect->GetEffect(), parameter);
        std::vector<float> floats(bytes.size() / sizeof(float));
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
        return floats;
    }

    ID3DXEffectPool* m_pool = nullptr;
    std::unique_ptr<NEShaderEffect> m_effect;
};

TEST_F(ShaderEffectTest, BindingFindsTheEngineParametersAndTheLightsWithoutGaps)
{
    NED3D9Test::EffectDeclaration declaration;
    declaration.missingParameters = {"Time", "LightBack", "CameraFarPlane"};
    // Lights are taken as an unbroken run from index 0. With 0, 1 and 3 declared the run ends at
    // the gap, so two lights are expected and Light[3] is left out.
    declaration.indexedParameters = {"Light[0]", "Light[1]", "Light[3]"};
    NEShaderEffect* effect = Load("Lit.fxc", declaration);

    for (int i = 0; i < NEShaderEffect::kEngineParameterCount; ++i)
    {
        const auto parameter = static_cast<NEShaderEffect::EngineParameter>(i);
        const std::string name = NEShaderEffect::kEngineParameterNames[i];
        // Must name the same parameters as missingParameters above, since the loop walks the whole
        // name table and expects a handle for the others.
        const bool missing = name == "Time" || name == "LightBack" || name == "CameraFarPlane";
        NEShaderHandle* handle = effect->GetEngineHandle(parameter);
        EXPECT_EQ(handle == nullptr, missing) << name;
        if (handle)
        {
            EXPECT_EQ(handle->GetName(), name);
        }
    }
    // The enum and the name table are parallel. The loop above uses one index for both and would
    // not notice a shifted enum value, so one value is checked against its literal name.
    EXPECT_EQ(std::string(NEShaderEffect::kEngineParameterNames[NEShaderEffect::kInvViewProjection]),
              "InvViewProjection");
    ASSERT_EQ(effect->GetLightCount(), 2);
    EXPECT_EQ(effect->GetLightHandle(1)->GetName(), "Light[1]");
    EXPECT_EQ(effect->GetLightHandle(2), nullptr);
    EXPECT_EQ(effect->GetHandleCount(), 7 + 2);   // the light handles are in the handle list too
    EXPECT_EQ(Log(), std::vector<std::string>()); // engine parameters an effect lacks are not reported

    // After binding, a missing parameter is reported each time it is asked for.
    EXPECT_EQ(effect->GetHandle("Time", false), nullptr);
    // The failed lookup is not remembered, and the second argument makes no difference to it: both
    // calls return null and both write the line.
    EXPECT_EQ(effect->GetHandle("Time", true), nullptr);
    EXPECT_EQ(LogCount("[Shader][ERROR] Could not find handle [ Time ] in [ Lit.fxc ]"), 2);
}

TEST_F(ShaderEffectTest, HandlesAreMadeOnceAndKeepTheirFirstResetRule)
{
    NEShaderEffect* effect = Load("Plain.fxc");
    NEShaderHandle* kept = effect->GetHandle("Fog", true);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->ResetsEachFrame());
    // The second argument asks for a handle that keeps its values over the frame reset. It counts
    // when the handle is made; a later request with the other value returns the same object with
    // its rule unchanged.
    EXPECT_EQ(effect->GetHandle("Fog", false), kept);
    EXPECT_FALSE(kept->ResetsEachFrame());
    NEShaderHandle* reset = effect->GetHandle("Tint", false);
    EXPECT_TRUE(reset->ResetsEachFrame());
    EXPECT_EQ(effect->GetHandle("Tint", true), reset);
    EXPECT_TRUE(reset->ResetsEachFrame());
    EXPECT_EQ(kept->CachedFloat(), NEShaderHandle::kNoFloat);
    EXPECT_FALSE(kept->HoldsValue());
}

TEST_F(ShaderEffectTest, SettersSendOnlyChangedValuesAndMarkTheCommit)
{
    NEShaderEffect* effect = Load("Plain.fxc");
    NEShaderHandle* view = effect->GetEngineHandle(NEShaderEffect::kViewMatrix);
    NEShaderHandle* camera = effect->GetEngineHandle(NEShaderEffect::kCamera);
    NEShaderHandle* tint = effect->GetHandle("Tint", false);
    NEShaderHandle* offset = effect->GetHandle("Offset", false);
    NEShaderHandle* object = effect->GetHandle("ObjectBlock", false);
    effect->CommitIfNeeded(); // a new effect starts marked
    EXPECT_FALSE(effect->NeedsCommit());
    // Cleared after the first commit, so that the counts below start from zero and hold nothing
    // from loading or committing.
    NED3D9Test::ClearCalls();

    // Matrices: the same contents are not sent again, wherever they live.
    D3DXMATRIX matrix;
    D3DXMatrixTranslation(&matrix, 1, 2, 3);
    effect->SetMatrix(view, &matrix);
    EXPECT_TRUE(effect->NeedsCommit());
    effect->CommitIfNeeded();
    const D3DXMATRIX copy = matrix;
    // The copy has the same contents at another address. A cache that compared pointers would send
    // it again.
    effect->SetMatrix(view, &copy);
    effect->SetMatrix(view, &matrix);
    EXPECT_FALSE(effect->NeedsCommit());
    EXPECT_EQ(Sent("SetMatrix"), 1u);
    // The cache holds a copy: changing the caller's matrix in place is a new value.
    matrix._41 = 7;
    effect->SetMatrix(view, &matrix);
    EXPECT_EQ(Sent("SetMatrix"), 2u);
    // _41 is the first element of the fourth row, so it sits at index 3 * 4 + 0 = 12 of the
    // sixteen floats.
    EXPECT_EQ(Value("ViewMatrix")[12], 7.0f);
    // The matrix equals the cached one, yet the count goes from 2 to 3: this setter sends without
    // comparing.
    effect->SetMatrixUncached(view, &matrix);
    EXPECT_EQ(Sent("SetMatrix"), 3u);

    // Vectors by contents, over their own length.
    const float a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    effect->SetVector3(camera, a);
    effect->SetVector3(camera, b); // the same first three floats
    EXPECT_EQ(Sent("SetValue"), 1u);
    EXPECT_EQ(Value("Camera"), std::vector<float>({1, 2, 3}));
    // Here the fourth float counts, so a and b are two values and two sends; the repeated b adds
    // none.
    effect->SetVector4(tint, a);
    effect->SetVector4(tint, b);
    effect->SetVector4(tint, b);
    EXPECT_EQ(Sent("SetVector"), 2u);
    effect->SetVector2(offset, a);
    effect->SetVector2(offset, b);
    // Two- and three-float vectors both travel through SetValue: one send for the camera and one
    // for the offset.
    EXPECT_EQ(Sent("SetValue"), 2u);
    EXPECT_EQ(Value("Offset"), std::vector<float>({1, 2}));

    // Object blocks: 12 floats.
    float block[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    effect->SetObjectMatrix(object, block);
    effect->SetObjectMatrix(object, block);
    block[11] = 9;
    effect->SetObjectMatrix(object, block);
    // The two sends from the vectors, plus the first block and the one with the changed last
    // float. The repeated block adds nothing.
    EXPECT_EQ(Sent("SetValue"), 4u);
    EXPECT_EQ(Value("ObjectBlock").size(), 12u);
    EXPECT_EQ(Value("ObjectBlock")[11], 9.0f);

    // Null handles and null values send nothing and do not mark.
    effect->CommitIfNeeded();
    // The commit just before removes the mark left by the object blocks. Without it the last check
    // could not show that the null calls leave the effect unmarked.
    NED3D9Test::ClearCalls();
    effect->SetMatrix(nullptr, &matrix);
    effect->SetMatrixUncached(nullptr, &matrix);
    effect->SetVector4(nullptr, a);
    effect->SetVector3(tint, nullptr);
    effect->SetParamValue(nullptr, a, 16);
    effect->SetObjectMatrix(nullptr, block);
    EXPECT_FALSE(effect->SetTexture(nullptr, nullptr));
    effect->SetFloat(nullptr, 1);
    EXPECT_TRUE(NED3D9Test::Calls().empty());
    EXPECT_FALSE(effect->NeedsCommit());
}

TEST_F(ShaderEffectTest, FloatsCompareByValueAndNaNAlwaysDiffers)
{
    NEShaderEffect* effect = Load("Plain.fxc");
    NEShaderHandle* time = effect->GetEngineHandle(NEShaderEffect::kTime);
    NED3D9Test::ClearCalls();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float value;
        bool sent;
    } steps[] = {{2.0f, true}, {2.0f, false}, {NEShaderHandle::kNoFloat, true},
                 {nan, true},  {nan, true},   {2.0f, true}};
    // Running total over the steps: 1, 1, 2, 3, 4, 5. NaN is unequal even to itself, so the second
    // NaN is sent again, and the closing 2 is sent because the cache then holds NaN.
    size_t expected = 0;
    for (const auto& step : steps)
    {
        effect->SetFloat(time, step.value);
        expected += step.sent;
        EXPECT_EQ(Sent("SetFloat"), expected) << step.value;
    }
    // The float cache and the value cache are apart: clearing the last value keeps the float.
    time->ClearLastValue();
    effect->SetFloat(time, 2.0f);
    EXPECT_EQ(Sent("SetFloat"), expected);
}

TEST_F(ShaderEffectTest, MaterialParametersGoThroughTheSetterOfTheirKind)
{
    NEShaderEffect* effect = Load("Plain.fxc");
    NEShaderHandle* handle = effect->GetHandle("Param", false);
    const float values[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    NED3D9Test::ClearCalls();
    // The count picks the setter: 1 goes to SetFloat, 2 and 3 to SetValue, 4 to SetVector. Other
    // counts and null values send nothing.
    effect->SetParam(handle, 1, values);
    EXPECT_EQ(Sent("SetFloat"), 1u);
    EXPECT_EQ(handle->CachedFloat(), 0.5f);
    EXPECT_FALSE(handle->HoldsValue()); // the float setter leaves the last value alone
    effect->SetParam(handle, 2, values);
    EXPECT_EQ(Value("Param"), std::vector<float>({0.5f, 0.25f}));
    // The first two floats are the ones already held, so it is the greater length that makes this
    // a new value.
    effect->SetParam(handle, 3, values);
    EXPECT_EQ(Value("Param").size(), 3u);
    effect->SetParam(handle, 4, values);
    EXPECT_EQ(Sent("SetVector"), 1u);
    // Compares the number of all recorded calls, not those of one name, so a send through an
    // unexpected setter would show up too.
    const size_t before = NED3D9Test::Calls().size();
    effect->SetParam(handle, 0, values);
    effect->SetParam(handle, 5, values);
    effect->SetParam(handle, 4, nullptr);
    EXPECT_EQ(NED3D9Test::Calls().size(), before);

    // A parameter pack: sent when its bytes differ from what the handle holds.
    NEShaderHandle* pack = effect->GetHandle("Pack", false);
    const uint8_t bytes[20] = {1, 2, 3};
    effect->SetParamValue(pack, bytes, sizeof bytes);
    effect->SetParamValue(pack, bytes, sizeof bytes);
    EXPECT_EQ(NED3D9Test::EffectValue(effect->GetEffect(), "Pack").size(), 20u);
    // Two from SetParam with two and three floats, and one for the pack, whose second send has
    // identical bytes.
    EXPECT_EQ(Sent("SetValue"), 3u);
}

TEST_F(ShaderEffectTest, TexturesAreSentWhenTheyChange)
{
    NEShaderEffect* effect = Load("Plain.fxc");
    NEShaderHandle* diffuse = effect->GetHandle("texDiffuse", false);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(Device()->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    // The result tells whether the texture was sent: true for a change, false for the one already
    // set.
    EXPECT_TRUE(effect->SetTexture(diffuse, texture));
    EXPECT_FALSE(effect->SetTexture(diffuse, texture));
    EXPECT_EQ(NED3D9Test::EffectTexture(effect->GetEffect(), "texDiffuse"), texture);
    // Taking the texture away is a change too.
    EXPECT_TRUE(effect->SetTexture(diffuse, nullptr));
    EXPECT_FALSE(effect->SetTexture(diffuse, nullptr));
    EXPECT_EQ(NED3D9Test::EffectTexture(effect->GetEffect(), "texDiffuse"), nullptr);
    // Gives back the test's own reference from CreateTexture; otherwise the texture would be
    // reported as outliving the test.
    texture->Release();
}

TEST_F(ShaderEffectTest, TheFrameResetForgetsOnlyHandlesWithoutKeep)
{
    NEShaderEffect* effect = Load("Plain.fxc");
    NEShaderHandle* each = effect->GetHandle("PerFrame", false);
    NEShaderHandle* kept = effect->GetHandle("Kept", true);
    D3DXMATRIX matrix;
    D3DXMatrixIdentity(&matrix);
    effect->SetMatrix(each, &matrix);
    effect->SetMatrix(kept, &matrix);
    effect->SetFloat(each, 3);
    effect->SetFloat(kept, 3);
    NED3D9Test::ClearCalls();

    effect->ResetCachedValues();
    EXPECT_EQ(each->CachedFloat(), NEShaderHandle::kNoFloat);
    EXPECT_EQ(kept->CachedFloat(), 3.0f);
    // The same values as before the reset. They are sent again just where the handle has forgotten
    // them, which gives one call of each kind instead of two.
    effect->SetMatrix(each, &matrix);
    effect->SetMatrix(kept, &matrix);
    effect->SetFloat(each, 3);
    effect->SetFloat(kept, 3);
    EXPECT_EQ(Sent("SetMatrix"), 1u);
    EXPECT_EQ(Sent("SetFloat"), 1u);
    // The count alone would not show which of the two handles was sent again, so the parameter
    // name in the call is checked.
    EXPECT_EQ(NED3D9Test::CallsNamed("SetMatrix")[0].Text(0), "PerFrame");
}

TEST_F(ShaderEffectTest, PassesAreFoundByNameOrDefaultToZeroWithALogLine)
{
    NED3D9Test::EffectDeclaration declaration;
    declaration.passes = {"ambient", "point", "spot"};
    NEShaderEffect* effect = Load("Deferred.fxc", declaration);
    EXPECT_EQ(effect->GetPass("spot"), 2);
    EXPECT_EQ(effect->GetPass("ambient"), 0);
    // A pass that is found at index 0 and a pass that is missing both return 0. The log line is
    // what tells them apart, so it has to be empty up to here.
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(effect->GetPass("shadow"), 0);
    EXPECT_EQ(effect->GetPass("shadow"), 0);
    EXPECT_EQ(
        LogCount("[Shader][ERROR] Could not find pass [ shadow ] in [ Deferred.fxc ], defaulting to 0."), 2);
}

TEST_F(ShaderEffectTest, QuadsAreDrawnAsOneStripInsideTheirPass)
{
    NED3D9Test::EffectDeclaration declaration;
    declaration.passes = {"first", "second"};
    NEShaderEffect* effect = Load("Post.fxc", declaration);
    // The scene is opened before the calls are cleared, so BeginScene is not part of the expected
    // list.
    ASSERT_EQ(Device()->BeginScene(), D3D_OK);
    NED3D9Test::ClearCalls();
    effect->DrawQuad(1);
    EXPECT_EQ(NED3D9Test::CallNames(),
              std::vector<std::string>({"Begin", "BeginPass", "DrawPrimitive", "EndPass", "End"}));
    // Primitive type 5 is a triangle strip. Two triangles from vertex 0 use four vertices, the
    // corners of the quad.
    EXPECT_EQ(NED3D9Test::CallsNamed("DrawPrimitive")[0].Line(), "DrawPrimitive(5, 0, 2) = D3D_OK");
    EXPECT_EQ(NED3D9Test::CallsNamed("BeginPass")[0].Int(0), 1);

    NED3D9Test::ClearCalls();
    UINT passes = 0;
    effect->GetEffect()->Begin(&passes, 0);
    // DrawQuadPass leaves Begin and End to the caller, so several passes can share one pair, while
    // DrawQuad above makes its own. A commit comes before each pass, even though no parameter was
    // set in between.
    effect->DrawQuadPass(0);
    effect->DrawQuadPass(1);
    effect->GetEffect()->End();
    EXPECT_EQ(NED3D9Test::CallNames(),
              std::vector<std::string>({"Begin", "CommitChanges", "BeginPass", "DrawPrimitive", "EndPass",
                                        "CommitChanges", "BeginPass", "DrawPrimitive", "EndPass", "End"}));
    for (const auto& call : NED3D9Test::Calls()) EXPECT_EQ(call.result, D3D_OK) << call.Line();
    ASSERT_EQ(Device()->EndScene(), D3D_OK);
}

TEST_F(ShaderEffectTest, ReloadReplacesTheEffectAndResolvesEveryHandleAgain)
{
    NED3D9Test::EffectDeclaration before;
    before.indexedParameters = {"Light[0]"};
    NEShaderEffect* effect = Load("Water.fxc", before);
    NEShaderHandle* world = effect->GetEngineHandle(NEShaderEffect::kWorldMatrix);
    NEShaderHandle* waves = effect->GetHandle("Waves", true);
    D3DXMATRIX matrix;
    D3DXMatrixIdentity(&matrix);
    effect->SetMatrix(world, &matrix);
    effect->SetFloat(waves, 2);
    // Kept to compare addresses. Handles survive a reload, but an ID3DXEffect pointer taken
    // earlier must not be used after one that succeeded.
    ID3DXEffect* old = effect->GetEffect();
    ASSERT_EQ(effect->GetLightCount(), 1);

    // The new file lacks "Waves" and declares three lights.
    NED3D9Test::EffectDeclaration after;
    after.missingParameters = {"Waves"};
    after.indexedParameters = {"Light[0]", "Light[1]", "Light[2]"};
    // Declaring the same name again stands for an edited file: the creation inside Reload gets the
    // new contents.
    NED3D9Test::DeclareEffect("Water.fxc", after);
    NED3D9Test::ClearCalls();
    ASSERT_TRUE(effect->Reload());
    EXPECT_NE(effect->GetEffect(), old);
    EXPECT_EQ(LogCount("[Shader] Reloaded shader [ Water.fxc ]"), 1);
    const auto created = NED3D9Test::CallsNamed("D3DXCreateEffectFromFileA");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].Text(1), "Shaders\\Water.fxc");
    // Arguments are numbered from 0 in the order of D3DXCreateEffectFromFileA: 1 is the path, 4
    // the flags and 5 the pool. The pool must be the one used at loading, or shared parameters
    // would part from the other effects in it.
    EXPECT_EQ(created[0].Int(4), 0x8800);
    EXPECT_EQ(created[0].Pointer(5), m_pool);

    // Same handle objects, new parameter handles, caches cleared (kept handles too).
    EXPECT_EQ(effect->GetEngineHandle(NEShaderEffect::kWorldMatrix), world);
    // The new effect has not received the old values. If the handle still held the matrix, the
    // SetMatrix below would be taken for a repeat and held back.
    EXPECT_FALSE(world->HoldsValue());
    // The handle object stays although its parameter is gone, so callers can go on using their
    // pointer.
    EXPECT_EQ(waves->GetD3DHandle(), nullptr);
    EXPECT_EQ(waves->CachedFloat(), NEShaderHandle::kNoFloat);
    ASSERT_EQ(effect->GetLightCount(), 3);
    EXPECT_EQ(effect->GetLightHandle(2)->GetName(), "Light[2]");
    effect->SetMatrix(world, &matrix);
    effect->SetFloat(waves, 2); // the new effect lacks it: nothing is sent
    EXPECT_EQ(Sent("SetMatrix"), 1u);
    EXPECT_EQ(Sent("SetFloat"), 0u);
    EXPECT_TRUE(effect->NeedsCommit());
}

TEST_F(ShaderEffectTest, AFailedReloadKeepsTheOldEffectAndReportsFailure)
{
    NEShaderEffect* effect = Load("Sky.fxc");
    ID3DXEffect* old = effect->GetEffect();
    NEShaderHandle* tint = effect->GetHandle("Tint", true);
    const float colour[3] = {1, 0, 0};
    effect->SetVector3(tint, colour);

    NED3D9Test::EffectDeclaration broken;
    broken.compileError = "Sky.fx(10,3): error X3018: invalid subscript 'rgbx'";
    NED3D9Test::DeclareEffect("Sky.fxc", broken);
    EXPECT_FALSE(effect->Reload());
    EXPECT_EQ(effect->GetEffect(), old);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "[Shader] Reload error:");
    EXPECT_EQ(log[1], broken.compileError);
    // The old effect still has this colour, so its cached copy remains true and is left in place.
    EXPECT_TRUE(tint->Holds(colour, sizeof colour)); // nothing changed

    // A file that is gone gives neither an effect nor a text.
    NED3D9Test::DeclareEffect("Sky.fxc", {});
    // The compile error was taken out of the declaration first, so the missing file is the one
    // reason left for the reload to fail.
    ASSERT_EQ(std::remove((m_folder / "Shaders/Sky.fxc").c_str()), 0);
    EXPECT_FALSE(effect->Reload());
    EXPECT_EQ(effect->GetEffect(), old);
    // Still the two lines of the first failure: with no error text there is nothing to log.
    EXPECT_EQ(Log().size(), 2u);
}

TEST_F(ShaderEffectTest, ReleaseLetsGoOfTheEffectAndItsHandles)
{
    NEShaderEffect* effect = Load("Plain.fxc");
    effect->GetHandle("A", false);
    effect->Release();
    EXPECT_EQ(effect->GetEffect(), nullptr);
    EXPECT_EQ(effect->GetHandleCount(), 0);
    EXPECT_EQ(effect->GetEngineHandle(NEShaderEffect::kWorldMatrix), nullptr);
    EXPECT_EQ(effect->GetLightCount(), 0);
    EXPECT_EQ(effect->GetName(), "");
    EXPECT_EQ(effect->GetHandle("A", false), nullptr);
    effect->DrawQuad(0); // nothing to draw with, and no crash
    // A second Release on the emptied wrapper must do no harm.
    effect->Release();
}

} // namespace
