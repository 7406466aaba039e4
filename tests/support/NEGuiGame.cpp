/*
 * Fills a game folder with small GUI assets, starts the engine on it and gives tests ways to look
 * into the running GUI. The free functions make the font description and the textures and place
 * them in the folder; SetUp calls them before the start, since the engine reads the files from
 * there. Texture and FrameCallNames use the engine's singletons without creating them, so they
 * need a started game.
 */
#include "tests/support/NEGuiGame.h"

#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "assets/NETextureContainer.h"
#include "platform/NED3D9Test.h"
#include "platform/NEPlatformTest.h"
#include "render/NEGuiManager.h"
#include "render/NERenderDevice.h"
#include "render/NEShaderEffect.h"
#include "tools/NETextureTools.h"

// The advances differ so that mistakes show: in font units "AB" advances 10 + 7 = 17, and B's box
// starts at x = 10 because its xoffset is 0. Every box lies inside the 64 x 32 page; the space,
// furthest right, ends at 60 + 3 = 63. The text in more is inserted unescaped and must be
// well-formed XML.
std::string NETestFontXml(const std::string& more)
{
    // The characters come first and the page last: the reader's passes do not depend on the order.
    return "<font>\n"
           "  <chars count=\"4\">\n"
           "    <char id=\"32\" x=\"60\" y=\"0\" width=\"3\" height=\"3\" xoffset=\"0\" yoffset=\"0\" "
           "xadvance=\"4\"/>\n"
           "    <char id=\"65\" x=\"0\" y=\"0\" width=\"8\" height=\"10\" xoffset=\"1\" yoffset=\"2\" "
           "xadvance=\"10\"/>\n"
           "    <char id=\"66\" x=\"16\" y=\"8\" width=\"6\" height=\"10\" xoffset=\"0\" yoffset=\"1\" "
           "xadvance=\"7\"/>\n"
           "    <char id=\"200\" x=\"32\" y=\"16\" width=\"4\" height=\"4\" xoffset=\"0\" yoffset=\"0\" "
           "xadvance=\"5\"/>\n"
           "  </chars>\n"
           "  <info face=\"Test\" size=\"12\"/>\n"
           "  <common lineHeight=\"14\" base=\"12\"/>\n"
           "  <pages><page id=\"0\" file=\"Font.dds\"/></pages>\n" +
           more + "</font>\n";
}

void NEWriteGuiTexture(const NETempDir& game, const std::string& file, UINT width, UINT height,
                       D3DCOLOR colour)
{
    const std::vector<uint8_t> dds =
        NEMakeDDS({NEPicture(width, height, colour)}, D3DFMT_A8R8G8B8, false, nullptr);
    const std::vector<uint8_t> container = NETextureContainer::Pack(dds, dds.size() / 2);
    // Building the string from the iterator range keeps zero bytes, which binary data contains; a
    // conversion from a C string would stop at the first one.
    game.Write("Textures/" + file, std::string(container.begin(), container.end()));
}

void NEWriteGuiGame(const NETempDir& game)
{
    game.Write("Engine/Shaders/GuiShader.fxc", "");
    NEWriteGuiTexture(game, "Red.ddc", 16, 8, 0xFFFF0000);
    NEWriteGuiTexture(game, "Blue.ddc", 32, 32, 0xFF0000FF);
    // The page size comes from NETestFont, so texture coordinates that a test computes from those
    // constants fit the real page.
    NEWriteGuiTexture(game, "Font.ddc", NETestFont::kPageWidth, NETestFont::kPageHeight, 0xFFFFFFFF);
    game.Write("Fonts/Test.xml", NETestFontXml());
}

void NEGuiGameTest::SetUp()
{
    NEEngineFixture::SetUp();
    NEPlatformTest::DriveClock(true); // load times in the log read 0 ms
    NEWriteGuiGame(folder);
    settings.texturePath = "Textures\\";
    // Runs after the default files and settings are in place, so an override can replace them, and
    // before the start, so the engine sees the result.
    PrepareGame();
    // A fatal failure inside PrepareGame only leaves PrepareGame, so without this check the engine
    // would still be started on a half-prepared game.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartIdleGame());
    NewLog();
}

NEGuiManager* NEGuiGameTest::Gui() const
{
    return NEGuiManager::Instance();
}

// Compares the whole stored name, folder prefix included, after ContainerName has converted the
// requested one. It only looks through what the bank already holds and loads nothing, so a texture
// that has not been requested yet gives null.
NETexture* NEGuiGameTest::Texture(const std::string& name) const
{
    std::string container;
    NETextureContainer::ContainerName(name, &container);
    const NETextureBank* bank = NETextureBank::Instance();
    for (int i = 0; i < bank->TextureCount(); ++i)
        if (bank->TextureAt(i)->name == "Textures\\" + container) return bank->TextureAt(i);
    return nullptr;
}

std::vector<std::string> NEGuiGameTest::FrameCallNames()
{
    const void* device = NERenderDevice::Instance()->device;
    const void* effect = Gui()->Effect() ? Gui()->Effect()->GetEffect() : nullptr;
    // Drops the calls recorded so far, so that the list covers exactly the one frame run next.
    NED3D9Test::ClearCalls();
    RunFrames(1);
    std::vector<std::string> names;
    // Calls are matched by object address. The effect is tested for null first, so that without a
    // GUI effect a call recorded with a null object is not taken for one of its calls.
    for (const NED3D9Test::Call& call : NED3D9Test::Calls())
        if (call.object == device || (effect && call.object == effect)) names.push_back(call.name);
    return names;
}
