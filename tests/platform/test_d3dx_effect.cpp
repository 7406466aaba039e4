/*
 * Checks how effects of the D3DX layer are created from files, answer to parameter and pass names,
 * keep what is set on them and hold to the order of Begin, BeginPass, EndPass and End. The tests
 * write empty .fxc files into a temporary folder, register an EffectDeclaration where parameters,
 * passes or a compile error matter, and then call Create. Results are read back through NED3D9Test
 * as recorded calls, kept values, the open pass and reference counts. The call record and the
 * error buffer are shared by the steps of a test, so tests that count all calls clear the record
 * first.
 */
#include "platform/NED3D9Test.h"
#include "platform/NED3DX.h"
#include "tests/support/NEDeviceTest.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The two flags are 0x8000 and 0x800, so the recorded flags argument must read 0x8800.
constexpr DWORD kFlags = D3DXSHADER_OPTIMIZATION_LEVEL3 | D3DXFX_NOT_CLONEABLE;

// Owns the folder the shader files go to and at most one error buffer, that of the latest Create.
// Effects returned by Create belong to the test, which must release them.
class EffectTest : public NEDeviceTest
{
protected:
    void SetUp() override
    {
        NEDeviceTest::SetUp();
        // An empty file without a declaration is enough for a working effect; tests that need no
        // special behaviour load this one.
        m_folder.Write("Shaders/Plain.fxc", "");
    }
    void TearDown() override
    {
        ReleaseErrors();
        NEDeviceTest::TearDown();
    }

    // Creates the effect of a file below the folder; null when creation fails (errors, if any, are kept).
    ID3DXEffect* Create(const std::string& name, ID3DXEffectPool* pool = nullptr, HRESULT* result = nullptr)
    {
        // Starts as null so that a failed creation, which writes no effect, returns null.
        ID3DXEffect* effect = nullptr;
        // The call below overwrites m_errors, so a buffer left from an earlier Create would leak
        // if it were not released here.
        ReleaseErrors();
        const std::string path = m_folder / name;
        HRESULT hr = D3DXCreateEffectFromFileA(Device(), path.c_str(), nullptr, nullptr, kFlags, pool,
                                               &effect, &m_errors);
        if (result) *result = hr;
        return effect;
    }

    std::string ErrorText()
    {
        // Reads the buffer as zero-terminated text; without a buffer the result is an empty
        // string.
        return m_errors ? std::string(static_cast<const char*>(m_errors->GetBufferPointer())) : std::string();
    }
    void ReleaseErrors()
    {
        if (m_errors) m_errors->Release();
        // Nulling the pointer lets a test, Create and TearDown all call this in turn without a
        // double release.
        m_errors = nullptr;
    }

    NETempDir m_folder;
    ID3DXBuffer* m_errors = nullptr;
};

TEST_F(EffectTest, AnyExistingFileLoadsAndAMissingOneFailsWithoutErrors)
{
    ID3DXEffectPool* pool = nullptr;
    ASSERT_EQ(D3DXCreateEffectPool(&pool), D3D_OK);
    // Starts as a failure so that D3D_OK below proves Create wrote the result.
    HRESULT result = E_FAIL;
    ID3DXEffect* effect = Create("Shaders/Plain.fxc", pool, &result);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(result, D3D_OK);
    EXPECT_EQ(m_errors, nullptr);
    EXPECT_EQ(NED3D9Test::EffectFile(effect), m_folder / "Shaders/Plain.fxc");
    EXPECT_EQ(NED3D9Test::ReferenceCount(pool), 2u); // the effect holds its pool
    ID3DXEffectPool* held = nullptr;
    // GetPool hands out a new reference, which is why held is released again before the counts are
    // checked at the end.
    ASSERT_EQ(effect->GetPool(&held), D3D_OK);
    EXPECT_EQ(held, pool);
    held->Release();

    const auto creations = NED3D9Test::CallsNamed("D3DXCreateEffectFromFileA");
    ASSERT_EQ(creations.size(), 1u);
    // Recorded arguments count from 0 with the device first: 1 is the path, 4 the flags and 5 the
    // pool.
    EXPECT_EQ(creations[0].Text(1), m_folder / "Shaders/Plain.fxc");
    EXPECT_EQ(creations[0].Int(4), 0x8800);
    EXPECT_EQ(creations[0].Pointer(5), pool);

    // The second name exists but is a folder, so existence alone must not be enough to load.
    for (const char* missing : {"Shaders/Nothing.fxc", "Shaders"})
    {
        EXPECT_EQ(Create(missing, pool, &result), nullptr) << missing;
        EXPECT_TRUE(FAILED(result)) << missing;
        EXPECT_EQ(m_errors, nullptr) << missing;
    }
    // The effect goes first: the pool's count falls from 2 to 1 here, and the test's own release
    // then brings it to 0.
    effect->Release();
    EXPECT_EQ(pool->Release(), 0u);
}

TEST_F(EffectTest, DeclaredCompileErrorsAndInjectedFailuresCreateNothing)
{
    NED3D9Test::EffectDeclaration broken;
    broken.compileError = "Broken.fx(3,7): error X3004: undeclared identifier 'colour'";
    // Declared in capitals and without the folder, yet it must apply to Shaders/Broken.fxc:
    // declarations match on the file name, ignoring case.
    NED3D9Test::DeclareEffect("BROKEN.FXC", broken);
    m_folder.Write("Shaders/Broken.fxc", "");
    // Starts as success so that the E_FAIL below must come from the call.
    HRESULT result = D3D_OK;
    EXPECT_EQ(Create("Shaders/Broken.fxc", nullptr, &result), nullptr);
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(ErrorText(), broken.compileError);
    ReleaseErrors();

    // Plain.fxc exists and has no declared error, so the failure can only come from the injection.
    // Unlike a compile error it leaves no error buffer.
    NED3D9Test::InjectFailure("D3DXCreateEffectFromFileA", E_OUTOFMEMORY);
    EXPECT_EQ(Create("Shaders/Plain.fxc", nullptr, &result), nullptr);
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(m_errors, nullptr);
}

TEST_F(EffectTest, ParametersAnswerByNameWithStableHandlesExceptWhatIsDeclaredMissing)
{
    NED3D9Test::EffectDeclaration declaration;
    declaration.missingParameters = {"Time"};
    // Index 2 is left out on purpose, to show that elements answer singly and not as a range up to
    // the highest index.
    declaration.indexedParameters = {"Light[0]", "Light[1]", "Light[3]"};
    NED3D9Test::DeclareEffect("lit.fxc", declaration);
    m_folder.Write("Shaders/Lit.fxc", "");
    ID3DXEffect* lit = Create("Shaders/Lit.fxc");
    ID3DXEffect* plain = Create("Shaders/Plain.fxc");
    ASSERT_NE(lit, nullptr);
    ASSERT_NE(plain, nullptr);

    D3DXHANDLE world = lit->GetParameterByName(nullptr, "WorldMatrix");
    ASSERT_NE(world, nullptr);
    // Asking again must give the same handle, since callers may look a handle up once and keep it.
    EXPECT_EQ(lit->GetParameterByName(nullptr, "WorldMatrix"), world);
    // A D3DXHANDLE is a string pointer, so the handle itself can be read as the parameter's name.
    EXPECT_STREQ(world, "WorldMatrix");
    EXPECT_NE(lit->GetParameterByName(nullptr, "texDiffuse"), nullptr);
    EXPECT_EQ(lit->GetParameterByName(nullptr, "Time"), nullptr);
    // The missing name belongs to the declaration of lit.fxc alone; another effect still answers
    // to it.
    EXPECT_NE(plain->GetParameterByName(nullptr, "Time"), nullptr);
    EXPECT_EQ(lit->GetParameterByName(world, "x"), nullptr); // no nested parameters
    EXPECT_EQ(lit->GetParameterByName(nullptr, ""), nullptr);
    EXPECT_EQ(lit->GetParameterByName(nullptr, nullptr), nullptr);

    const bool expected[] = {true, true, false, true, false};
    for (int i = 0; i < 5; ++i)
    {
        const std::string name = "Light[" + std::to_string(i) + "]";
        EXPECT_EQ(lit->GetParameterByName(nullptr, name.c_str()) != nullptr, expected[i]) << name;
        // An undeclared effect accepts plain names freely but no indexed ones, so a loop that
        // probes Light[0], Light[1] and so on comes to an end.
        EXPECT_EQ(plain->GetParameterByName(nullptr, name.c_str()), nullptr) << name;
    }
    lit->Release();
    plain->Release();
}

TEST_F(EffectTest, EverySetIsRecordedAndKept)
{
    ID3DXEffect* effect = Create("Shaders/Plain.fxc");
    ASSERT_NE(effect, nullptr);
    D3DXHANDLE time = effect->GetParameterByName(nullptr, "Time");
    D3DXHANDLE camera = effect->GetParameterByName(nullptr, "Camera");
    D3DXHANDLE view = effect->GetParameterByName(nullptr, "ViewMatrix");
    D3DXHANDLE colour = effect->GetParameterByName(nullptr, "AmbientMtl");
    // Drops the creation and the lookups from the record, so that the four sets below are calls 0
    // to 3.
    NED3D9Test::ClearCalls();

    ASSERT_EQ(effect->SetFloat(time, 2.5f), D3D_OK);
    const D3DXVECTOR4 position(1, 2, 3, 1);
    ASSERT_EQ(effect->SetVector(camera, &position), D3D_OK);
    D3DXMATRIX matrix;
    D3DXMatrixTranslation(&matrix, 4, 5, 6);
    ASSERT_EQ(effect->SetMatrix(view, &matrix), D3D_OK);
    const float rgb[3] = {0.25f, 0.5f, 0.75f};
    ASSERT_EQ(effect->SetValue(colour, rgb, sizeof rgb), D3D_OK);

    // Reads a kept value back as floats. The count comes from the stored byte size, so a value set
    // with 12 bytes gives three floats and one never set gives none.
    auto floats = [effect](const char* name)
    {
        const std::vector<uint8_t> bytes = NED3D9Test::EffectValue(effect, name);
        std::vector<float> values(bytes.size() / sizeof(float));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
        return values;
    };
    EXPECT_EQ(floats("Time"), std::vector<float>({2.5f}));
    EXPECT_EQ(floats("Camera"), std::vector<float>({1, 2, 3, 1}));
    // Matrices are stored row by row with the translation in the last row, so its x is element 3 *
    // 4 + 0 = 12.
    EXPECT_EQ(floats("ViewMatrix")[12], 4.0f);
    EXPECT_EQ(floats("AmbientMtl"), std::vector<float>({0.25f, 0.5f, 0.75f}));
    EXPECT_TRUE(NED3D9Test::EffectValue(effect, "WorldMatrix").empty());

    const auto calls = NED3D9Test::Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Line(), "SetFloat(\"Time\", 2.5) = D3D_OK");
    EXPECT_EQ(calls[1].Line(), "SetVector(\"Camera\", 1, 2, 3, 1) = D3D_OK");
    EXPECT_EQ(calls[2].name, "SetMatrix");
    // The handle plus 16 matrix elements. With the handle at 0, element 12 of the matrix is
    // argument 13.
    EXPECT_EQ(calls[2].args.size(), 17u);
    EXPECT_EQ(calls[2].Float(13), 4.0);
    EXPECT_EQ(calls[3].Text(0), "AmbientMtl");
    // Argument 2 is the size in bytes: three floats of 4 bytes.
    EXPECT_EQ(calls[3].Int(2), 12);
    for (const auto& call : calls) EXPECT_EQ(call.object, effect);

    // Handles of another effect, and no data, are refused.
    ID3DXEffect* other = Create("Shaders/Plain.fxc");
    // Same file and same parameter name, but a different effect: a handle is valid by its owner,
    // not by its text.
    D3DXHANDLE foreign = other->GetParameterByName(nullptr, "Time");
    EXPECT_EQ(effect->SetFloat(foreign, 1.0f), D3DERR_INVALIDCALL);
    EXPECT_EQ(effect->SetFloat(nullptr, 1.0f), D3DERR_INVALIDCALL);
    EXPECT_EQ(effect->SetValue(colour, nullptr, 12), D3DERR_INVALIDCALL);
    // The refused sets must not have touched the value kept earlier.
    EXPECT_EQ(floats("Time"), std::vector<float>({2.5f}));
    other->Release();
    effect->Release();
}

TEST_F(EffectTest, TexturesSetOnAnEffectAreHeldUntilReplaced)
{
    ID3DXEffect* effect = Create("Shaders/Plain.fxc");
    D3DXHANDLE diffuse = effect->GetParameterByName(nullptr, "texDiffuse");
    IDirect3DTexture9* first = nullptr;
    IDirect3DTexture9* second = nullptr;
    ASSERT_EQ(Device()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &first, nullptr), D3D_OK);
    ASSERT_EQ(Device()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &second, nullptr),
              D3D_OK);
    ASSERT_EQ(effect->SetTexture(diffuse, first), D3D_OK);
    // Reading the texture back takes no reference, or the release below would return 2 instead of
    // 1.
    EXPECT_EQ(NED3D9Test::EffectTexture(effect, "texDiffuse"), first);
    EXPECT_EQ(first->Release(), 1u); // still held by the effect
    // Replacing drops the effect's reference to first, which was the last one, so first must not
    // be used after this line.
    ASSERT_EQ(effect->SetTexture(diffuse, second), D3D_OK);
    EXPECT_EQ(NED3D9Test::ReferenceCount(second), 2u);
    // Releasing the effect gives up its texture too, leaving only the test's own reference to
    // second.
    effect->Release();
    EXPECT_EQ(second->Release(), 0u);
}

TEST_F(EffectTest, BeginPassesAndCommitsFollowTheirOrder)
{
    NED3D9Test::EffectDeclaration declaration;
    declaration.passes = {"ambient", "point", "spot"};
    NED3D9Test::DeclareEffect("Passes.fxc", declaration);
    m_folder.Write("Shaders/Passes.fxc", "");
    ID3DXEffect* effect = Create("Shaders/Passes.fxc");
    ASSERT_NE(effect, nullptr);
    NED3D9Test::ClearCalls();

    EXPECT_EQ(effect->BeginPass(0), D3DERR_INVALIDCALL); // before Begin
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, 3u);
    EXPECT_TRUE(NED3D9Test::EffectBegun(effect));
    // A second Begin is refused while the first is open. The null count is not the reason, as
    // Begin accepts null elsewhere.
    EXPECT_EQ(effect->Begin(nullptr, 0), D3DERR_INVALIDCALL);
    // Three passes are declared, so 2 is the last valid index.
    EXPECT_EQ(effect->BeginPass(3), D3DERR_INVALIDCALL);
    // Committing is accepted between Begin and BeginPass, with no pass open.
    EXPECT_EQ(effect->CommitChanges(), D3D_OK);
    ASSERT_EQ(effect->BeginPass(2), D3D_OK);
    EXPECT_EQ(NED3D9Test::EffectPass(effect), 2);
    EXPECT_EQ(effect->BeginPass(1), D3DERR_INVALIDCALL); // a pass is open
    EXPECT_EQ(effect->End(), D3DERR_INVALIDCALL);
    ASSERT_EQ(effect->EndPass(), D3D_OK);
    EXPECT_EQ(effect->EndPass(), D3DERR_INVALIDCALL);
    ASSERT_EQ(effect->End(), D3D_OK);
    EXPECT_FALSE(NED3D9Test::EffectBegun(effect));
    // The value -1 stands for no open pass.
    EXPECT_EQ(NED3D9Test::EffectPass(effect), -1);

    // Refused calls are recorded as well, so they are filtered out by result to leave the sequence
    // that took effect.
    std::vector<std::string> done;
    for (const auto& call : NED3D9Test::Calls())
        if (call.result == D3D_OK) done.push_back(call.name);
    EXPECT_EQ(done, std::vector<std::string>({"Begin", "CommitChanges", "BeginPass", "EndPass", "End"}));
    // The recorded BeginPass calls are 0, 3, 2 and 1 in that order, so entry 2 is the one that
    // succeeded.
    EXPECT_EQ(NED3D9Test::CallsNamed("BeginPass")[2].Line(), "BeginPass(2) = D3D_OK");

    // Passes by name: declared names only, each at its index.
    D3DXHANDLE technique = effect->GetTechnique(0);
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(effect->GetTechnique(1), nullptr);
    EXPECT_EQ(effect->GetPassByName(technique, "spot"), effect->GetPass(technique, 2));
    EXPECT_EQ(effect->GetPassByName(technique, "shadow"), nullptr);
    EXPECT_EQ(effect->GetPass(technique, 3), nullptr);
    EXPECT_EQ(effect->GetPassByName(nullptr, "spot"), nullptr);
    effect->Release();
}

TEST_F(EffectTest, UndeclaredPassesAreNamedInTheOrderAsked)
{
    ID3DXEffect* effect = Create("Shaders/Plain.fxc");
    // An undeclared effect starts with one unnamed pass. The first name asked for takes that pass,
    // and a further new name adds a pass behind it.
    D3DXHANDLE technique = effect->GetTechnique(0);
    D3DXHANDLE zero = effect->GetPass(technique, 0);
    ASSERT_NE(zero, nullptr);
    // Asking by index does not create a pass; only the name lookup below brings pass 1 into being.
    EXPECT_EQ(effect->GetPass(technique, 1), nullptr);
    EXPECT_EQ(effect->GetPassByName(technique, "gbuffer"), zero); // pass 0 keeps its handle
    D3DXHANDLE second = effect->GetPassByName(technique, "transparent");
    EXPECT_EQ(effect->GetPass(technique, 1), second);
    EXPECT_EQ(effect->GetPassByName(technique, "gbuffer"), zero);
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, 2u);
    ASSERT_EQ(effect->End(), D3D_OK);
    effect->Release();
}

// Code that draws by pass index (the overlay's pass is its element kind) needs no declaration; a
// declared effect still has only its own passes.
TEST_F(EffectTest, AnUndeclaredEffectBeginsAnyPassIndex)
{
    ID3DXEffect* effect = Create("Shaders/Plain.fxc");
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, 1u);
    // Beginning pass 2 of a one-pass effect extends it to passes 0, 1 and 2, which the next Begin
    // reports as 3.
    ASSERT_EQ(effect->BeginPass(2), D3D_OK);
    EXPECT_EQ(NED3D9Test::EffectPass(effect), 2);
    ASSERT_EQ(effect->EndPass(), D3D_OK);
    // Growth has a limit: an index this high is refused even without a declaration.
    EXPECT_EQ(effect->BeginPass(100), D3DERR_INVALIDCALL);
    ASSERT_EQ(effect->End(), D3D_OK);
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, 3u);
    ASSERT_EQ(effect->End(), D3D_OK);
    D3DXHANDLE technique = effect->GetTechnique(0);
    EXPECT_NE(effect->GetPass(technique, 2), nullptr);
    D3DXHANDLE late = effect->GetPassByName(technique, "late");
    EXPECT_EQ(effect->GetPass(technique, 3), late); // a name is a new pass after the unnamed ones
    effect->Release();

    NED3D9Test::EffectDeclaration declaration;
    declaration.passes = {"only"};
    NED3D9Test::DeclareEffect("One.fxc", declaration);
    m_folder.Write("Shaders/One.fxc", "");
    ID3DXEffect* declared = Create("Shaders/One.fxc");
    ASSERT_EQ(declared->Begin(nullptr, 0), D3D_OK);
    EXPECT_EQ(declared->BeginPass(1), D3DERR_INVALIDCALL);
    ASSERT_EQ(declared->End(), D3D_OK);
    declared->Release();
}

} // namespace
