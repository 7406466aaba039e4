// Bloom and AA in a started engine: their targets for two window sizes, and the order of their passes
// in a frame of the main loop with both on.
#include "engine/NEApplication.h"
#include "engine/NEEngine.h"
#include "platform/NED3D9Test.h"
#include "render/NEPostProcess.h"
#include "render/NERenderManager.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEEngineFixture.h"
#include "tests/support/NERenderScene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

class PostProcessTest : public NEEngineFixture
{
protected:
    bool StartAt(int width, int height)
    {
        settings.width = width;
        settings.height = height;
        return StartIdleGame();
    }

    static std::vector<float> Vector2(NEShaderEffect* effect, const char* name)
    {
        const std::vector<uint8_t> bytes = NED3D9Test::EffectValue(effect->GetEffect(), name);
        std::vector<float> values(bytes.size() / sizeof(float));
        if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }
};

struct TargetCase
{
    int width;
    int height;
    int bloomWidth;
    int bloomHeight;
    int bloomTexture; // both sides
    int aaTextureWidth;
    int aaTextureHeight;
};

// Bloom works at an eighth of the window in each direction, AA at the window's size; both in
// power-of-two textures by the size rule, with their blur offsets from the first target's texture.
TEST_F(PostProcessTest, TargetsFollowTheWindowSize)
{
    const TargetCase cases[] = {{1024, 768, 128, 96, 128, 1024, 1024}, {100, 60, 12, 7, 32, 128, 64}};
    for (const TargetCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ASSERT_TRUE(StartAt(c.width, c.height));
        {
            NEPostProcessBloom bloom;
            for (const NERenderTarget* target : {&bloom.Target1(), &bloom.Target2(), &bloom.Target3()})
            {
                EXPECT_EQ(target->width, c.bloomWidth);
                EXPECT_EQ(target->height, c.bloomHeight);
                EXPECT_EQ(target->textureWidth, c.bloomTexture);
                EXPECT_EQ(target->textureHeight, c.bloomTexture);
                EXPECT_EQ(target->depth, nullptr);
            }
            EXPECT_NE(bloom.Target1().quad, nullptr);
            EXPECT_EQ(bloom.Target2().quad, nullptr);
            EXPECT_EQ(bloom.Target3().quad, nullptr);
            EXPECT_EQ(Vector2(bloom.Effect(), "BlurXOffset"),
                      (std::vector<float>{1.0f / c.bloomTexture, 0.0f}));
            EXPECT_EQ(Vector2(bloom.Effect(), "BlurYOffset"),
                      (std::vector<float>{0.0f, 1.0f / c.bloomTexture}));
            EXPECT_EQ(Vector2(bloom.Effect(), "HalfTexel"),
                      (std::vector<float>{0.5f / c.bloomWidth, 0.5f / c.bloomHeight}));
            const NERenderTarget& scene = NEEngine::Instance()->RenderPath()->SceneTarget();
            EXPECT_EQ(Vector2(bloom.Effect(), "FullTexel"),
                      (std::vector<float>{scene.halfTexel[0], scene.halfTexel[1]}));

            NEPostProcessAA aa;
            EXPECT_EQ(aa.Target1().width, c.width);
            EXPECT_EQ(aa.Target1().textureWidth, c.aaTextureWidth);
            EXPECT_EQ(aa.Target1().textureHeight, c.aaTextureHeight);
            EXPECT_EQ(aa.Target2().height, c.height);
            EXPECT_EQ(aa.Target2().quad, nullptr);
            EXPECT_EQ(Vector2(aa.Effect(), "BlurTexel"),
                      (std::vector<float>{0.5f / c.width, 0.5f / c.height}));
        }
        NEEngine::Stop();
    }
}

// A window narrower than eight pixels still gets one-pixel bloom targets.
TEST_F(PostProcessTest, ATinyWindowGetsOnePixelBloomTargets)
{
    ASSERT_TRUE(StartAt(5, 3));
    NEPostProcessBloom bloom;
    EXPECT_EQ(bloom.Width(), 1);
    EXPECT_EQ(bloom.Height(), 1);
    EXPECT_TRUE(bloom.Target1().Valid());
    EXPECT_FLOAT_EQ(bloom.Target1().halfTexel[0], 0.5f);
}

// With both on: AA's three passes (target 1, target 2, target 1 again) filter the scene and its
// target 1 becomes the output picture; bloom's four passes read it and draw into the back buffer, so
// the plain copy does not run.
TEST_F(PostProcessTest, WithBothOnAAFiltersTheSceneAndBloomDrawsItIntoTheBackBuffer)
{
    settings.aa = true;
    settings.bloom = true;
    ASSERT_TRUE(StartAt(1024, 768));
    NEFrameObjects frame = Frame();
    auto aa = std::make_unique<NEPostProcessAA>();
    auto bloom = std::make_unique<NEPostProcessBloom>();
    frame.aa = aa.get();
    frame.bloom = bloom.get();
    NERenderManager* path = frame.renderPath;
    NED3D9Test::ClearCalls();
    RunFrame(frame);

    const Lines passes = NEFrameTrace({"BeginPass", "DrawPrimitive", "StretchRect"});
    const Lines expected = {"AA.fxc: BeginPass(0)",    "DrawPrimitive(5, 0, 2)",  "AA.fxc: BeginPass(1)",
                            "DrawPrimitive(5, 0, 2)",  "AA.fxc: BeginPass(2)",    "DrawPrimitive(5, 0, 2)",
                            "Bloom.fxc: BeginPass(0)", "DrawPrimitive(5, 0, 2)",  "Bloom.fxc: BeginPass(1)",
                            "DrawPrimitive(5, 0, 2)",  "Bloom.fxc: BeginPass(2)", "DrawPrimitive(5, 0, 2)",
                            "Bloom.fxc: BeginPass(3)", "DrawPrimitive(5, 0, 2)"};
    EXPECT_EQ(passes, expected);

    // The targets each pass draws into, in order.
    std::vector<const void*> targets;
    for (const NED3D9Test::Call& call : NED3D9Test::CallsNamed("SetRenderTarget"))
        targets.push_back(call.Pointer(1));
    const std::vector<const void*> expectedTargets = {path->SceneTarget().surface, aa->Target1().surface,
                                                      aa->Target2().surface,       aa->Target1().surface,
                                                      bloom->Target1().surface,    bloom->Target2().surface,
                                                      bloom->Target3().surface,    path->BackBuffer()};
    EXPECT_EQ(targets, expectedTargets);
    EXPECT_EQ(path->OutputTexture(), aa->Target1().texture);
    EXPECT_EQ(NED3D9Test::EffectTexture(bloom->Effect()->GetEffect(), "texScreen"), aa->Target1().texture)
        << "bloom's last pass reads the filtered picture";
    EXPECT_EQ(NED3D9Test::EffectTexture(bloom->Effect()->GetEffect(), "texBloom"), bloom->Target3().texture);
    EXPECT_EQ(NED3D9Test::EffectTexture(aa->Effect()->GetEffect(), "texBloom"), path->SceneTarget().texture)
        << "AA's last pass also reads the unfiltered scene";

    // Without bloom the plain copy takes the AA result.
    frame.bloom = nullptr;
    NED3D9Test::ClearCalls();
    RunFrame(frame);
    const auto copies = NED3D9Test::CallsNamed("StretchRect");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].Pointer(0), aa->Target1().surface);
    EXPECT_EQ(copies[0].Pointer(2), path->BackBuffer());
    aa.reset();
    bloom.reset();
}

} // namespace
