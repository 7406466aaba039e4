/*
 * Loads settings XML from a temporary game folder and checks the resulting EngineSettings record,
 * the error boxes and the posted quit code. The fixture sets the platform's module path to a file
 * in that folder, and Load then runs from an unrelated working directory, so a relative name has
 * to be found through the module path. A test writes its files first, loads, and then reads the
 * shared settings member. The later tests lay a user file over a loaded record with
 * LoadUserSettings, which depends on the flag that LoadSettings has read.
 */
#include "engine/NESettings.h"
#include "platform/NEPath.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NEGameFolder.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <unistd.h>

namespace
{

// Works on its own copy, so the caller's path keeps its slashes: "/tmp/a" comes back as "\tmp\a".
std::string WithBackslashes(std::string path)
{
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string WorkingDirectory()
{
    return std::filesystem::current_path().string();
}

// A game folder whose executable is "ne" inside it, read from another working directory.
class SettingsTest : public ::testing::Test
{
protected:
    // Message boxes, queued answers and the module path belong to the platform layer and not to
    // the fixture. Boxes left by an earlier test would upset the tests that count them, so they
    // are cleared before the folder is set up.
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
        NEPlatformTest::ClearMessageBoxAnswers();
        game = std::make_unique<NETempDir>();
        SetGameFolder(game->Path());
    }

    // Clears the module path while modulePath still exists, so the next user of the platform layer
    // does not start with a path into this test's temporary folder.
    void TearDown() override
    {
        NEPlatformSetModulePath(nullptr);
        NEPlatformTest::ResetWindowing();
    }

    void SetGameFolder(const std::string& folder)
    {
        // Held in a member so that the characters passed to the platform outlive this call.
        modulePath = folder + "/ne";
        NEPlatformSetModulePath(modulePath.c_str());
    }

    // The name is relative to the game folder and uses forward slashes, since it goes to the
    // host's file system. Load takes the same name with backslashes, the form LoadSettings is
    // given.
    void WriteSettings(const std::string& xml, const std::string& name = "Settings/Settings.xml")
    {
        game->Write(name, xml);
    }

    bool Load(const std::string& name = "Settings\\Settings.xml")
    {
        NEScopedChdir elsewhere(other.Path());
        bool loaded = LoadSettings(name, settings);
        // Noted while elsewhere is still in scope, so it shows the directory LoadSettings itself
        // left as the current one.
        loadedFrom = WorkingDirectory();
        return loaded;
    }

    // The form expected of applicationFolder: backslashes throughout and one at the end.
    std::string Folder() const { return WithBackslashes(game->Path()) + "\\"; }

    // The quit code posted since the test began, or -100 when none was posted.
    static int PostedQuit()
    {
        MSG message;
        // PM_REMOVE takes each message off the queue, so the loop ends, and a quit code that was
        // returned once is not found by a second call.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
        return -100;
    }

    std::unique_ptr<NETempDir> game;
    NETempDir other;
    std::string modulePath;
    std::string loadedFrom;
    // GoogleTest builds a new fixture object for each test, so no test sees values loaded by
    // another.
    EngineSettings settings;
};

TEST_F(SettingsTest, ReadsEveryValueWithItsConversion)
{
    // Numbers are read from the front of the text: "12abc" gives 12, " 640" gives 640, "480px"
    // gives 480, and "abc" gives 0. For flags "TRUE", "yes" and "1" all count as false.
    WriteSettings(NESettingsXml("caption=\"My Game\" sound=\"true\" debug_print=\"TRUE\" debug_log=\"true\"\n"
                                "debug_lines=\"12abc\" lightnum_warning=\"yes\" renderer=\"forward\"\n"
                                "clear_backbuffer=\"true\" physics_gravity=\"-9.81\"",
                                "width=\" 640\" height=\"480px\" windowed=\"1\" borders=\"true\"\n"
                                "posx=\"-1\" posy=\"abc\" aa=\"true\" bloom=\"false\" shadows=\"2\"",
                                "type=\"script\" path=\"Scripts\\\" exec=\"Main\"\n"
                                "type=\"texture\" path=\"Textures\\\"\n"
                                "type=\"model\" path=\"Models\\\"\n"
                                "type=\"shader\" path=\"Shaders\\\"",
                                "user_xml=\"true\""));
    ASSERT_TRUE(Load());
    EXPECT_EQ(settings.caption, "My Game");
    EXPECT_TRUE(settings.sound);
    EXPECT_FALSE(settings.debugPrint); // only the exact text "true" is true
    EXPECT_TRUE(settings.debugLog);
    EXPECT_EQ(settings.debugLines, 12);
    EXPECT_FALSE(settings.lightCountWarning);
    EXPECT_EQ(settings.renderer, "forward");
    EXPECT_TRUE(settings.clearBackBuffer);
    // -9.81 has no exact binary form, so the comparison allows a few units of rounding.
    EXPECT_FLOAT_EQ(settings.physicsGravity, -9.81f);
    EXPECT_EQ(settings.width, 640);
    EXPECT_EQ(settings.height, 480);
    EXPECT_FALSE(settings.windowed);
    EXPECT_TRUE(settings.borders);
    EXPECT_EQ(settings.posX, -1);
    EXPECT_EQ(settings.posY, 0);
    EXPECT_TRUE(settings.aa);
    EXPECT_FALSE(settings.bloom);
    EXPECT_EQ(settings.shadows, 2);
    EXPECT_TRUE(settings.userXml);
    EXPECT_EQ(settings.scriptPath, "Scripts\\");
    EXPECT_EQ(settings.exec, "Main");
    EXPECT_EQ(settings.texturePath, "Textures\\");
    EXPECT_EQ(settings.modelPath, "Models\\");
    EXPECT_EQ(settings.shaderPath, "Shaders\\");
    EXPECT_EQ(settings.applicationFolder, Folder());
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
}

TEST_F(SettingsTest, TheExecutableFolderBecomesTheWorkingDirectory)
{
    WriteSettings(NESmallGameSettings());
    ASSERT_TRUE(Load());
    // Both sides are resolved first, because a temporary folder reached through a symbolic link
    // reads back under another name as the working directory.
    EXPECT_EQ(std::filesystem::canonical(loadedFrom), std::filesystem::canonical(game->Path()));
}

TEST_F(SettingsTest, LaterValuesReplaceEarlierOnes)
{
    // Display values merge key by key, even across two sections: width goes from 100 to 200 and
    // stays, as the second section has none, while height goes from 50 to 60. A later script entry
    // replaces the earlier one whole, its exec included.
    WriteSettings(
        "<settings>"
        "<display_settings><var width=\"100\"/><var width=\"200\" height=\"50\"/></display_settings>"
        "<engine><var renderer=\"low\"/></engine>"
        "<display_settings><var height=\"60\"/><other/><var posx=\"7\"/></display_settings>"
        "<paths><var type=\"script\" path=\"A\\\" exec=\"First\"/><var type=\"texture\" path=\"T\\\"/>"
        "<var type=\"script\" path=\"B\\\"/></paths>"
        "</settings>");
    ASSERT_TRUE(Load());
    EXPECT_EQ(settings.width, 200);
    EXPECT_EQ(settings.height, 60);
    EXPECT_EQ(settings.posX, 7); // a var after an element of another name is still read
    EXPECT_EQ(settings.renderer, "low");
    EXPECT_EQ(settings.scriptPath, "B\\");
    EXPECT_EQ(settings.exec, ""); // the later script entry has no exec
    EXPECT_EQ(settings.texturePath, "T\\");
}

TEST_F(SettingsTest, OnlyKeysInTheirPlacesAreRead)
{
    // Each entry misses by one thing: an attribute on the section instead of its var, a key in
    // another section, a type without a path, a path without a type, a type in the wrong case, or
    // an unknown type. None of them makes the load fail.
    WriteSettings("<settings>"
                  "<engine renderer=\"low\"><var width=\"300\"/></engine>"
                  "<display_settings><var user_xml=\"true\" renderer=\"forward\"/></display_settings>"
                  "<paths><var type=\"texture\"/><var path=\"X\\\"/><var type=\"Texture\" path=\"Y\\\"/>"
                  "<var type=\"sound\" path=\"Z\\\"/></paths>"
                  "</settings>");
    ASSERT_TRUE(Load());
    EXPECT_EQ(settings.renderer, "");
    EXPECT_EQ(settings.width, 0);
    EXPECT_FALSE(settings.userXml);
    EXPECT_EQ(settings.texturePath, "");
    // The joined text is empty only if all three paths are.
    EXPECT_EQ(settings.scriptPath + settings.modelPath + settings.shaderPath, "");
}

TEST_F(SettingsTest, AnEmptyRootGivesARecordOfZeros)
{
    WriteSettings("<settings/>");
    ASSERT_TRUE(Load());
    EXPECT_EQ(settings.width, 0);
    EXPECT_EQ(settings.height, 0);
    EXPECT_EQ(settings.posX, 0);
    EXPECT_EQ(settings.renderer, "");
    EXPECT_EQ(settings.exec, "");
    EXPECT_FALSE(settings.windowed);
    EXPECT_EQ(settings.physicsGravity, 0.0f);
}

TEST_F(SettingsTest, AnotherFileNameIsReadFromTheSettingsFolder)
{
    WriteSettings(NESmallGameSettings("deferred"), "Settings/Game.xml");
    // The default file holds another renderer, so reading it instead of the named one would give
    // "forward".
    WriteSettings(NESmallGameSettings("forward"));
    ASSERT_TRUE(Load("Settings\\Game.xml"));
    EXPECT_EQ(settings.renderer, "deferred");
}

struct BrokenSettings
{
    const char* name;
    const char* contents; // null: no file
    int quit;             // the quit code the document layer posts, -100 for none
};

// Test names and failure messages show the case by its name.
void PrintTo(const BrokenSettings& value, std::ostream* out)
{
    *out << value.name;
}

class BrokenSettingsTest : public SettingsTest, public ::testing::WithParamInterface<BrokenSettings>
{
};

// All three failures show the same single box. Only the malformed XML also posts a quit code, 2; a
// missing file or a well-formed one with the wrong root posts none.
TEST_P(BrokenSettingsTest, ShowsTheErrorBoxAndFails)
{
    if (GetParam().contents) WriteSettings(GetParam().contents);
    EXPECT_FALSE(Load());
    const auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error loading...");
    EXPECT_EQ(boxes[0].type, MB_TASKMODAL);
    // Not found under its name, the file was looked for in the executable's folder.
    const std::string expected = (GetParam().contents ? "" : Folder()) + "Settings\\Settings.xml";
    EXPECT_EQ(boxes[0].text, expected);
    EXPECT_EQ(PostedQuit(), GetParam().quit);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenSettingsTest,
                         ::testing::Values(BrokenSettings{"Missing", nullptr, -100},
                                           BrokenSettings{"NotXml", "<settings><engine></settings>", 2},
                                           BrokenSettings{"WrongRoot", "<config><engine/></config>", -100}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SettingsTest, AnExecutablePathOfManyHundredCharactersStillFindsItsFolder)
{
    std::string deep = game->Path();
    // Six folders of 100 characters and a slash add 606 to the path, well beyond the 260 of
    // MAX_PATH, while each name stays short enough for common file systems.
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(100, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    ASSERT_GT(deep.size(), 600u);
    SetGameFolder(deep);
    // Write takes a name relative to the game folder, so that folder's path and the slash after it
    // are cut off; the + 1 is for the slash.
    game->Write(deep.substr(game->Path().size() + 1) + "/Settings/Settings.xml", NESmallGameSettings());
    ASSERT_TRUE(Load());
    EXPECT_EQ(settings.applicationFolder, WithBackslashes(deep) + "\\");
    EXPECT_EQ(settings.renderer, "low");
}

class UserSettingsTest : public SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // The user file is read only because of user_xml here. Bloom starts true so that a test
        // can see it turned off, and borders and posx have values that a user file must not
        // change.
        WriteSettings(NESettingsXml("renderer=\"low\"",
                                    "width=\"640\" height=\"480\" windowed=\"true\" borders=\"true\"\n"
                                    "posx=\"5\" posy=\"6\" aa=\"false\" bloom=\"true\" shadows=\"1\"",
                                    "", "user_xml=\"true\""));
    }

    // Reads the settings and then the user file, from the game folder as the shell does.
    void LoadBoth()
    {
        // A failed ASSERT returns from this helper only, so the calling test goes on to its own
        // checks.
        ASSERT_TRUE(Load());
        NEScopedChdir inGame(game->Path());
        LoadUserSettings(settings);
    }
};

TEST_F(UserSettingsTest, ScreenValuesOverrideTheDisplayValues)
{
    game->Write("Settings/User.xml", "<user><screen width=\"1024\" height=\"768\" windowed=\"false\"\n"
                                     " postprocessing=\"true\" aa=\"true\" shadows=\"3\" borders=\"false\"\n"
                                     " posx=\"99\"/></user>");
    LoadBoth();
    EXPECT_EQ(settings.width, 1024);
    EXPECT_EQ(settings.height, 768);
    EXPECT_FALSE(settings.windowed);
    EXPECT_TRUE(settings.bloom);
    EXPECT_TRUE(settings.aa);
    EXPECT_EQ(settings.shadows, 3);
    // The user file has no keys for the frame or the place.
    EXPECT_TRUE(settings.borders);
    EXPECT_EQ(settings.posX, 5);
}

TEST_F(UserSettingsTest, OnlyPresentKeysOverrideAndPostprocessingOtherThanTrueTurnsBloomOff)
{
    // Both screen elements are read. The second has no width, so 800 stays, and its "TRUE" is
    // present but not the exact text, which turns bloom from true to false. Height and shadows
    // appear in neither and keep 480 and 1.
    game->Write("Settings/User.xml", "<user><screen width=\"800\"/><screen postprocessing=\"TRUE\"/></user>");
    LoadBoth();
    EXPECT_EQ(settings.width, 800);
    EXPECT_EQ(settings.height, 480);
    EXPECT_FALSE(settings.bloom);
    EXPECT_EQ(settings.shadows, 1);
}

TEST_F(UserSettingsTest, AMissingFileOrAnotherRootChangesNothingAndDoesNotQuit)
{
    // No user file exists yet. Unlike the main settings file, its absence shows no box.
    LoadBoth();
    EXPECT_EQ(settings.width, 640);
    EXPECT_EQ(PostedQuit(), -100);
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());

    game->Write("Settings/User.xml", "<settings><screen width=\"800\"/></settings>");
    LoadUserSettings(settings);
    EXPECT_EQ(settings.width, 640);
}

TEST_F(UserSettingsTest, IsNotReadUnlessTheSettingsAskForIt)
{
    // Replaces the file SetUp wrote. "TRUE" does not count as true, so the user file's 1024 must
    // not reach the width.
    WriteSettings(NESettingsXml("renderer=\"low\"", "width=\"640\"", "", "user_xml=\"TRUE\""));
    game->Write("Settings/User.xml", "<user><screen width=\"1024\"/></user>");
    LoadBoth();
    EXPECT_FALSE(settings.userXml);
    EXPECT_EQ(settings.width, 640);
}

} // namespace
