// The sample game's GUI tour in this process: every frame draws its panel, its two texts in the
// sample's bitmap font and its image through the GUI, as the device and the effect record it.
#include "assets/NETexture.h"
#include "engine/NESettings.h"
#include "engine/script/NELuaScript.h"
#include "platform/NED3D9Test.h"
#include "render/NEGuiManager.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEGuiGame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

class SampleGuiTest : public NEGuiGameTest
{
protected:
    // The sample's folders and main script in place of the GUI game's.
    void PrepareGame() override
    {
        std::filesystem::copy(NE_SAMPLE_DIR, folder.Path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        EngineSettings sample;
        {
            NEScopedChdir back(folder.Path()); // reading the settings moves to the program's folder
            ASSERT_TRUE(LoadSettings(folder / "Settings/Settings.xml", sample));
        }
        settings.texturePath = sample.texturePath;
        settings.shaderPath = sample.shaderPath;
        settings.modelPath = sample.modelPath;
        settings.scriptPath = sample.scriptPath;
        settings.exec = sample.exec;
        settings.renderer = sample.renderer;
    }
    void SetUp() override
    {
        NEGuiGameTest::SetUp();
        if (HasFatalFailure()) return;
        // The idle game's scripts were written over the sample's: put the sample's back and run them.
        std::filesystem::copy(NE_SAMPLE_DIR "/Scripts", folder / "Scripts",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy(NE_SAMPLE_DIR "/Engine/Scripts", folder / "Engine/Scripts",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(NELuaScript::Instance()->Run(settings.exec));
    }
};

TEST_F(SampleGuiTest, EveryFrameDrawsThePanelTheTextsAndTheImage)
{
    const Lines log = NewLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "[GUI] Loaded font [ Fonts\\SampleFont.xml ]"), log.end());
    const NEGuiElement* title = Gui()->GetElement(1);
    const NEGuiElement* clock = Gui()->GetElement(2);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(title->text, "NE sample - GUI tour");
    EXPECT_EQ(title->font, clock->font);
    NETexture* page = Texture("SampleFont.dds");
    NETexture* crate = Texture("Crate.dds");
    ASSERT_NE(page, nullptr);
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(page->width, 256u);

    for (int frame = 0; frame < 3; ++frame)
    {
        FrameCallNames();
        EXPECT_EQ(clock->text.rfind("t = ", 0), 0u) << clock->text;
        // The panel (a plain quad), then both texts in one batch of the font's page, then the image.
        const int glyphs = title->glyphCount + clock->glyphCount;
        const std::vector<NEGuiManager::Batch> batches(Gui()->Batches().begin(), Gui()->Batches().end());
        EXPECT_EQ(batches, (std::vector<NEGuiManager::Batch>{{nullptr, 0, 2, NEGuiElement::kPlainQuad},
                                                             {page, 6, 2 * glyphs, NEGuiElement::kText},
                                                             {crate, 6 + 6 * glyphs, 2, 0}}))
            << frame;
        Lines draws;
        for (const auto& call : NED3D9Test::CallsNamed("DrawPrimitive")) draws.push_back(call.Line());
        EXPECT_EQ(draws, (Lines{"DrawPrimitive(4, 0, 2) = D3D_OK",
                                "DrawPrimitive(4, 6, " + std::to_string(2 * glyphs) + ") = D3D_OK",
                                "DrawPrimitive(4, " + std::to_string(6 + 6 * glyphs) + ", 2) = D3D_OK"}))
            << frame;
        // The GUI's own passes; the scene's effects draw theirs before.
        const void* guiShader = NEShaderBank::Instance()->GetShader("GuiShader")->GetEffect();
        Lines passes;
        for (const auto& call : NED3D9Test::CallsNamed("BeginPass"))
            if (call.object == guiShader) passes.push_back(call.Line());
        EXPECT_EQ(passes, (Lines{"BeginPass(2) = D3D_OK", "BeginPass(1) = D3D_OK", "BeginPass(0) = D3D_OK"}));
    }
}

} // namespace
