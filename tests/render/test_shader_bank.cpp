/*
 * Exercises the shader bank's whole life: start, lookup, caching, compile errors, reload and stop,
 * judged by its log lines, the recorded Direct3D calls and the posted quit code. The fixture fills
 * a game folder with empty effect files and fetches the bank without starting it. Tests that
 * examine the start call Start themselves; the others go through Started, which wipes what the
 * start left in the log and call record. Compile failures are not caused by file contents but are
 * declared or injected in the Direct3D test layer before the request that should meet them.
 */
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEBankTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// A started shader bank over a game folder with the settings' "Shaders\" and the engine's shaders.
class ShaderBankTest : public NEBankTest
{
protected:
    // The files have to exist before a test starts the bank, because Start already looks for
    // Globals. Water is written to both folders so that a test can tell which one is searched
    // first; Rock is only in the settings' folder.
    void SetUp() override
    {
        NEBankTest::SetUp();
        m_folder.Write("Engine/Shaders/Globals.fxc", "");
        m_folder.Write("Engine/Shaders/Water.fxc", "");
        m_folder.Write("Shaders/Water.fxc", "");
        m_folder.Write("Shaders/Rock.fxc", "");
        m_bank = NEShaderBank::GetInstance();
    }
    // A test may have stopped the bank already, so Stop can run twice; the second call also covers
    // effects loaded after the first.
    void TearDown() override
    {
        if (NEShaderBank::Instance())
        {
            m_bank->Stop();
            NEShaderBank::DestroyInstance();
        }
        NEBankTest::TearDown();
    }

    // Globals is already compiled when this returns, so it counts in EffectCount() but not in
    // Compiles() or the log.
    NEShaderBank* Started()
    {
        m_bank->Start("Shaders\\");
        ClearLog();
        NED3D9Test::ClearCalls();
        return m_bank;
    }

    // Counts from the last ClearCalls, not over the bank's life.
    size_t Compiles() const { return NED3D9Test::CallsNamed("D3DXCreateEffectFromFileA").size(); }

    NEShaderBank* m_bank = nullptr;
};

TEST_F(ShaderBankTest, StartMakesThePoolAndLoadsGlobalsFromTheEngineFolder)
{
    ASSERT_TRUE(m_bank->Start("Shaders\\"));
    EXPECT_EQ(Log(), (Lines{"[ShaderBank] Loaded [ Engine\\Shaders\\Globals.fxc ][ 0ms / 0.00sec ]",
                            "NEShaderBank::Start()"}));
    EXPECT_EQ(m_bank->ShaderFolder(), "Shaders\\");
    EXPECT_EQ(m_bank->EngineShaderFolder(), "Engine\\Shaders\\");
    ASSERT_NE(m_bank->Pool(), nullptr);
    NEShaderEffect* globals = m_bank->GlobalsEffect();
    ASSERT_NE(globals, nullptr);
    EXPECT_EQ(globals->GetName(), "Globals.fxc");
    EXPECT_EQ(globals->GetPath(), "Engine\\Shaders\\Globals.fxc");
    EXPECT_EQ(m_bank->EffectCount(), 1);

    const auto compiles = NED3D9Test::CallsNamed("D3DXCreateEffectFromFileA");
    ASSERT_EQ(compiles.size(), 1u);
    // Arguments are numbered from 0: the device is 0, the flags are 4 and the effect pool, through
    // which effects share parameters, is 5.
    EXPECT_EQ(compiles[0].Pointer(0), Device());
    EXPECT_EQ(compiles[0].Int(4), 0x8800);
    EXPECT_EQ(compiles[0].Pointer(5), m_bank->Pool());
}

TEST_F(ShaderBankTest, AStartWithoutGlobalsGoesOnWithoutIt)
{
    std::remove((m_folder / "Engine/Shaders/Globals.fxc").c_str());
    ASSERT_TRUE(m_bank->Start(""));
    EXPECT_EQ(Log(), (Lines{"[ShaderBank] Could not find [ Globals.fxc ]", "NEShaderBank::Start()"}));
    EXPECT_EQ(m_bank->GlobalsEffect(), nullptr);
    EXPECT_EQ(m_bank->EffectCount(), 0);
    EXPECT_EQ(PostedQuit(), kNoQuit);
}

TEST_F(ShaderBankTest, EachEffectIsLoadedOnceAndTheSettingsFolderComesFirst)
{
    Started();
    NEShaderEffect* water = m_bank->GetShader("Water");
    ASSERT_NE(water, nullptr);
    // Both folders hold this file, so the path shows which was taken.
    EXPECT_EQ(water->GetPath(), "Shaders\\Water.fxc");
    EXPECT_EQ(m_bank->GetShader("Water"), water);
    EXPECT_EQ(Compiles(), 1u);
    EXPECT_EQ(LogCount("[ShaderBank] Loaded [ Shaders\\Water.fxc ][ 0ms / 0.00sec ]"), 1);
    // Globals is found in the list Start began, so the count is 2: Globals and Water.
    EXPECT_EQ(m_bank->GetShader("Globals"), m_bank->GlobalsEffect());
    EXPECT_EQ(m_bank->EffectCount(), 2);
    NEShaderEffect* rock = m_bank->GetShader("Rock");
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->GetPath(), "Shaders\\Rock.fxc");
}

TEST_F(ShaderBankTest, AMissingEffectIsLoggedAndGivesNull)
{
    Started();
    EXPECT_EQ(m_bank->GetShader("Lava"), nullptr);
    EXPECT_EQ(m_bank->GetShader("Shaders"), nullptr); // a folder is not a file
    EXPECT_EQ(Log(), (Lines{"[ShaderBank] Could not find [ Lava.fxc ]",
                            "[ShaderBank] Could not find [ Shaders.fxc ]"}));
    // Only Globals remains; a failed lookup adds no entry.
    EXPECT_EQ(m_bank->EffectCount(), 1);
    EXPECT_EQ(Compiles(), 0u);
    EXPECT_EQ(PostedQuit(), kNoQuit);
}

TEST_F(ShaderBankTest, ACompileErrorIsFatalWithQuitCodeFour)
{
    Started();
    NED3D9Test::EffectDeclaration broken;
    broken.compileError = "Rock.fx(4,1): error X3000: syntax error: unexpected token '}'";
    // The declaration is keyed by the bare file name, without its folder.
    NED3D9Test::DeclareEffect("Rock.fxc", broken);
    EXPECT_EQ(m_bank->GetShader("Rock"), nullptr);
    EXPECT_EQ(m_bank->EffectCount(), 1);
    const std::string line = "[ShaderBank] Error: " + broken.compileError;
    EXPECT_EQ(Log(), Lines{line});
    const auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "NEEngine");
    EXPECT_EQ(boxes[0].text, line);
    EXPECT_EQ(PostedQuit(), kQuitEffectCompile);

    // An effect that cannot be made without a compiler text ends the same way.
    NED3D9Test::InjectFailure("D3DXCreateEffectFromFileA", E_OUTOFMEMORY);
    EXPECT_EQ(m_bank->GetShader("Water"), nullptr);
    EXPECT_EQ(m_bank->EffectCount(), 1);
    // The log was not cleared since the first failure, so this one is at index 1.
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[1].rfind("[ShaderBank] Error: ", 0), 0u);
    EXPECT_EQ(PostedQuit(), kQuitEffectCompile);
}

TEST_F(ShaderBankTest, ReloadFindsTheEffectByItsFileName)
{
    Started();
    NEShaderEffect* water = m_bank->GetShader("Water");
    ID3DXEffect* before = water->GetEffect();
    ClearLog();
    NED3D9Test::ClearCalls();

    // True here means that no reload failed, not that something was reloaded.
    EXPECT_TRUE(m_bank->ReloadShader("Water")); // without ".fxc" no effect has the name
    EXPECT_EQ(Compiles(), 0u);
    EXPECT_TRUE(m_bank->ReloadShader("Water.fxc"));
    EXPECT_EQ(Compiles(), 1u);
    // The NEShaderEffect stays the same while the ID3DXEffect inside it is replaced, so a raw
    // effect pointer must be fetched again after a reload.
    EXPECT_NE(water->GetEffect(), before);
    EXPECT_EQ(Log(), Lines{"[Shader] Reloaded shader [ Water.fxc ]"});

    NED3D9Test::EffectDeclaration broken;
    broken.compileError = "Water.fx(1,1): error X3501: 'main': entrypoint not found";
    NED3D9Test::DeclareEffect("Water.fxc", broken);
    EXPECT_FALSE(m_bank->ReloadShader("Water.fxc"));
    EXPECT_NE(water->GetEffect(), nullptr);
    EXPECT_EQ(PostedQuit(), kNoQuit); // a failed reload is not fatal
}

TEST_F(ShaderBankTest, StopReleasesEverythingAndEmptiesTheList)
{
    // Taken before the start, which creates the pool and Globals, so that both are included in the
    // comparison after Stop.
    const int live = NED3D9Test::LiveObjects();
    Started();
    m_bank->GetShader("Water");
    m_bank->GetShader("Rock");
    ASSERT_EQ(m_bank->EffectCount(), 3);
    ClearLog();
    m_bank->Stop();
    EXPECT_EQ(Log(), Lines{"NEShaderBank::Stop()"});
    EXPECT_EQ(m_bank->EffectCount(), 0);
    EXPECT_EQ(m_bank->GlobalsEffect(), nullptr);
    EXPECT_EQ(m_bank->Pool(), nullptr);
    EXPECT_EQ(NED3D9Test::LiveObjects(), live); // the effects and the pool are released
    // Nothing of the stopped bank is reached: a later request loads the file anew.
    EXPECT_TRUE(m_bank->ReloadShader("Water.fxc"));
    NEShaderEffect* again = m_bank->GetShader("Water");
    ASSERT_NE(again, nullptr);
    // The count is 1, not 2, because Globals is loaded by Start and not by a later request.
    EXPECT_EQ(m_bank->EffectCount(), 1);
}

} // namespace
