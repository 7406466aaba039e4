// The sample game's crate, made by ne_make_mesh, loads from the folders its settings name, as a
// script's NEModelAdd("crate.xml") or NEModelPreload("crate.xml") loads it.
#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NEMeshData.h"
#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "engine/NESettings.h"
#include "engine/scene/NEWorldManager.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEBankTest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

// Unlike a test of one bank, this needs shaders, textures and meshes started together, because the
// crate's materials point at effects and textures that the other two banks hand out.
class SampleMeshTest : public NEBankTest
{
protected:
    void SetUp() override
    {
        NEBankTest::SetUp();
        std::filesystem::copy(NE_SAMPLE_DIR, m_folder.Path(), std::filesystem::copy_options::recursive);
        {
            NEScopedChdir back(m_folder.Path());
            // If this fails, the rest of SetUp and the test body are skipped but TearDown still
            // runs, with no bank created yet. That is why TearDown checks Instance() before
            // stopping anything.
            ASSERT_TRUE(LoadSettings(m_folder / "Settings/Settings.xml", m_settings));
        }
        ASSERT_TRUE(NEShaderBank::GetInstance()->Start(m_settings.shaderPath));
        NETextureBank::GetInstance()->Start(m_settings.texturePath);
        NEMeshBank::GetInstance()->Start(m_settings.modelPath);
        ClearLog();
    }
    void TearDown() override
    {
        // Reverse of the start order: meshes go first, while the textures and effects their
        // materials refer to still exist.
        if (NEMeshBank::Instance()) NEMeshBank::Instance()->Stop();
        if (NETextureBank::Instance()) NETextureBank::Instance()->Stop();
        if (NEShaderBank::Instance()) NEShaderBank::Instance()->Stop();
        NEMeshBank::DestroyInstance();
        NETextureBank::DestroyInstance();
        NEShaderBank::DestroyInstance();
        NEWorldManager::DestroyInstance();
        NEBankTest::TearDown();
    }

    EngineSettings m_settings;
};

TEST_F(SampleMeshTest, TheCrateLoadsOnTheSamplesRenderPath)
{
    EXPECT_EQ(m_settings.renderer, "low");
    EXPECT_EQ(m_settings.modelPath, "Models\\");
    NEMeshBank* bank = NEMeshBank::Instance();
    // The vertex declarations are there once the bank has started, before a mesh is requested.
    EXPECT_EQ(bank->Declarations().Count(), 5);

    NEMesh* crate = bank->GetMesh("crate.xml", false);
    // A null mesh alone says little, so the captured log is printed with the failure.
    ASSERT_NE(crate, nullptr) << ::testing::PrintToString(Log());
    EXPECT_EQ(PostedQuit(), kNoQuit);
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());

    const NEMeshData& file = *crate->meshData;
    EXPECT_EQ(file.version, 2);
    EXPECT_EQ(file.faceCount, 12u);
    ASSERT_EQ(file.objects.Count(), 2);
    EXPECT_EQ(file.objects[0].name, "body");
    EXPECT_EQ(file.objects[1].name, "lid");
    EXPECT_EQ(file.collisionParts.Count(), 2);
    EXPECT_EQ(file.physicsParts.Count(), 2);
    ASSERT_EQ(file.dummies.Count(), 1);
    EXPECT_EQ(file.dummies[0].name, "handle");
    // The handle sits at y 2.2, above the top of the bounds at 2.0, so a dummy does not stretch
    // the bounds.
    EXPECT_EQ(file.dummies[0].position, D3DXVECTOR3(0.0f, 2.2f, 0.0f));
    EXPECT_EQ(file.bounds.minY, 0.0f);
    EXPECT_EQ(file.bounds.maxY, 2.0f);

    ASSERT_EQ(crate->materials.Count(), 2);
    // With the renderer set to "low", as checked above, both materials must end up on the LowEnd
    // effect.
    for (const NEMeshMaterial& material : crate->materials)
    {
        ASSERT_NE(material.effect, nullptr);
        EXPECT_EQ(material.effect->GetPath(), "Engine\\Shaders\\LowEnd.fxc");
        ASSERT_EQ(material.textures.Count(), 1);
        EXPECT_EQ(material.textures[0].texture->name, "Textures\\Crate.ddc");
    }
    // The two materials name the same file, so they share one texture entry that is counted once
    // for each of them.
    EXPECT_EQ(crate->materials[0].textures[0].texture->refCount, 2);
    EXPECT_EQ(crate->objects[1].parts[0].material->name, "metal");
    EXPECT_EQ(crate->mass, 5.0f);
    EXPECT_EQ(crate->shapeType, NEMesh::kShapeBox);
    // The line is compared whole, so it matches only if the clock shows 0ms spent on the load.
    EXPECT_EQ(Log().back(), "[NewMesh] Loaded [ Models\\crate.xml ][ 0ms / 0.00sec ][ 2 objects ]");
}

} // namespace
