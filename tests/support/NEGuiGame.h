// A started engine (NEEngineFixture) whose game has what the overlay draws with: the effect
// "GuiShader", two textures ("Red.dds" 16 x 8, "Blue.dds" 32 x 32), and a small bitmap font,
// "Fonts\Test.xml", on a 64 x 32 page ("Font.dds") with the characters 'A', 'B', 200 and the space,
// whose sizes and places are chosen so that text layouts can be worked out by hand.
#pragma once

#include "platform/NED3D9.h"
#include "tests/support/NEEngineFixture.h"

#include <string>
#include <vector>

class NEGuiManager;
class NETexture;

// The font's values, for tests to compute with.
struct NETestFont
{
    static constexpr const char* kFile = "Fonts\\Test.xml";
    static constexpr const char* kPage = "Font.dds";
    static constexpr float kSize = 12.0f;
    static constexpr UINT kPageWidth = 64;
    static constexpr UINT kPageHeight = 32;
    static constexpr float kSpaceAdvance = 4.0f;
};

// The font description; more goes inside the root after the rest.
std::string NETestFontXml(const std::string& more = "");
// A texture container below "Textures/" holding a picture of one colour.
void NEWriteGuiTexture(const NETempDir& game, const std::string& file, UINT width, UINT height,
                       D3DCOLOR colour);
// Writes the effect, the two textures, the font page and the font description into the game.
void NEWriteGuiGame(const NETempDir& game);

class NEGuiGameTest : public NEEngineFixture
{
protected:
    // Writes the game's GUI files, reads textures from "Textures\", lets the test add to the game and
    // starts the idle game.
    void SetUp() override;
    // Called before the start: more files, other settings.
    virtual void PrepareGame() {}

    NEGuiManager* Gui() const;
    // The bank's texture of that name ("Red.dds"), or null.
    NETexture* Texture(const std::string& name) const;
    // The names of the calls of one frame made on the device and the GUI's effect, in order.
    std::vector<std::string> FrameCallNames();
};
