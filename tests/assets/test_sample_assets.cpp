// The sample game's own texture and effect, found where its settings say, as its scripts load them.
#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "engine/NESettings.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEBankTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

// Works on a copy of the sample folder, so nothing a load does touches the original files. SetUp
// only reads the settings; the test creates and starts the banks itself.
class SampleAssetsTest : public NEBankTest
{
protected:
    void SetUp() override
    {
        NEBankTest::SetUp();
        std::filesystem::copy(NE_SAMPLE_DIR, m_folder.Path(), std::filesystem::copy_options::recursive);
        {
            NEScopedChdir back(m_folder.Path()); // reading the settings moves to the program's folder
            ASSERT_TRUE(LoadSettings(m_folder / "Settings/Settings.xml", m_settings));
        }
        ClearLog();
    }
    void TearDown() override
    {
        // A failed ASSERT can end the test before a bank exists, so both Stop calls are guarded by
        // Instance(). Stop has to come before DestroyInstance, while there is still a bank to
        // call.
        if (NETextureBank::Instance()) NETextureBank::Instance()->Stop();
        if (NEShaderBank::Instance()) NEShaderBank::Instance()->Stop();
        NETextureBank::DestroyInstance();
        NEShaderBank::DestroyInstance();
        NEBankTest::TearDown();
    }

    EngineSettings m_settings;
};

TEST_F(SampleAssetsTest, TheSampleLoadsItsTextureAndEffect)
{
    NEShaderBank* shaders = NEShaderBank::GetInstance();
    ASSERT_TRUE(shaders->Start(m_settings.shaderPath));
    ASSERT_NE(shaders->GlobalsEffect(), nullptr);
    EXPECT_EQ(shaders->GlobalsEffect()->GetPath(), "Engine\\Shaders\\Globals.fxc");
    NEShaderEffect* crate = shaders->GetShader("Crate");
    ASSERT_NE(crate, nullptr);
    // The bare name "Crate" becomes a path: the settings' shader folder, then the name, then
    // ".fxc".
    EXPECT_EQ(crate->GetPath(), m_settings.shaderPath + "Crate.fxc");
    EXPECT_NE(crate->GetHandle("texDiffuse", false), nullptr);

    NETextureBank* textures = NETextureBank::GetInstance();
    textures->Start(m_settings.texturePath);
    NE2DTexture* texture = textures->GetTexture("Crate.dds");
    ASSERT_NE(texture, nullptr);
    // The request says .dds, but the entry is named after the .ddc container in the settings'
    // texture folder.
    EXPECT_EQ(texture->name, m_settings.texturePath + "Crate.ddc");
    EXPECT_EQ(texture->width, 64u);
    EXPECT_EQ(texture->height, 64u);
    EXPECT_EQ(texture->format, D3DFMT_DXT1);
    // A full mip chain: 64, 32, 16, 8, 4, 2 and 1 make seven levels.
    EXPECT_EQ(texture->texture->GetLevelCount(), 7u);
    EXPECT_TRUE(crate->SetTexture(crate->GetHandle("texDiffuse", false), texture->GetD3DTexture()));
    EXPECT_EQ(PostedQuit(), kNoQuit);
}

} // namespace
