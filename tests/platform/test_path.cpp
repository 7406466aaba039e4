/*
 * Checks how engine paths, with backslashes and arbitrary letter case, are turned into paths of a
 * case-sensitive file system. The fixture lays out a few folders whose names mix upper and lower
 * case, and the tests ask for them in other spellings through the path, open and existence calls.
 * The last test goes the other way: module and working directory names are reported with
 * backslashes.
 */
#include "platform/NEPath.h"
#include "platform/NEWin32.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace
{

class PathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The spelling written here is the one that lookups must return, down to the upper-case
        // extension of box.XML.
        dir.Write("Settings/Settings.xml", "<settings/>");
        dir.Write("Engine/Scripts/Engine.luc", "-- engine");
        dir.Write("Engine/Models/box.XML", "<mesh/>");
    }

    NETempDir dir;
};

TEST_F(PathTest, MapsEngineNamesOntoTheFileSystem)
{
    NEScopedChdir inside(dir.Path());
    struct Case
    {
        const char* engineName;
        const char* expected; // the native path; empty when the file must not be found
    } cases[] = {
        {"Settings\\Settings.xml", "Settings/Settings.xml"},
        {"settings\\SETTINGS.XML", "Settings/Settings.xml"},
        {"ENGINE\\scripts\\engine.LUC", "Engine/Scripts/Engine.luc"},
        {"Engine/Models/box.xml", "Engine/Models/box.XML"},
        {".\\Settings\\settings.xml", "./Settings/Settings.xml"},
        {"Settings\\Missing.xml", ""},
        {"Nowhere\\Settings.xml", ""},
    };
    for (const auto& c : cases)
    {
        // For a missing file the native path is not compared; what counts there is that neither
        // the existence check nor the open succeeds.
        std::string native = NEPlatformPath(c.engineName);
        if (*c.expected)
        {
            EXPECT_EQ(native, c.expected) << c.engineName;
            FILE* file = NEPlatformFopen(c.engineName, "rb");
            EXPECT_NE(file, nullptr) << c.engineName;
            // EXPECT_NE lets the test go on after a failure, so a null file can reach this point
            // and must not be passed to fclose.
            if (file) fclose(file);
        }
        else
        {
            EXPECT_FALSE(NEPlatformFileExists(c.engineName)) << c.engineName;
            EXPECT_EQ(NEPlatformFopen(c.engineName, "rb"), nullptr) << c.engineName;
        }
    }
}

TEST_F(PathTest, NewFileKeepsItsOwnNameInsideAMatchedFolder)
{
    NEScopedChdir inside(dir.Path());
    // The folder exists and takes its spelling from the disk; the last part matches nothing there
    // and stays as given, ready for a file to be created.
    EXPECT_EQ(NEPlatformPath("SETTINGS\\User.xml"), "Settings/User.xml");
    FILE* file = NEPlatformFopen("SETTINGS\\User.xml", "wb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    // Nothing was written between open and close, so the content is empty. The lookup that
    // follows, in yet another spelling, shows that the file exists.
    EXPECT_EQ(dir.Read("Settings/User.xml"), "");
    EXPECT_TRUE(NEPlatformFileExists("settings\\user.XML"));
}

TEST_F(PathTest, AbsoluteBackslashPathsAndFolders)
{
    // Forward slashes from the temporary folder and backslashes meet in one path, and both must
    // work as separators.
    std::string engineName = dir.Path() + "\\ENGINE\\Models";
    EXPECT_TRUE(NEPlatformIsDirectory(engineName));
    EXPECT_FALSE(NEPlatformIsDirectory(dir.Path() + "\\Engine\\Models\\box.xml"));
    EXPECT_EQ(NEPlatformPath(engineName), dir.Path() + "/Engine/Models");
}

TEST_F(PathTest, ModuleFileNameAndWorkingDirectoryUseBackslashes)
{
    NEScopedChdir inside(dir.Path());
    // The path is relative and the fixture creates no such file, so the absolute name has to be
    // built from the working directory without finding the file.
    NEPlatformSetModulePath("Engine/ne");
    char buffer[1024];
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    std::string expected = dir.Path() + "/Engine/ne";
    for (char& c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(std::string(buffer), expected);
    // The length leaves out the terminating zero.
    EXPECT_EQ(length, expected.size());

    // "./" and ".." of the way the program was started do not reach the folder name.
    NEPlatformSetModulePath("./Engine/../Engine/ne");
    GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), expected);

    // A buffer too small is filled and the size is the answer, as the original.
    char small[8];
    // With 8 bytes, seven characters and the terminating zero fit. The return value 8 equals the
    // buffer size, which is how a caller can tell that the name was cut.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), sizeof(small));
    EXPECT_EQ(std::strlen(small), sizeof(small) - 1);

    // The folder is entered in the wrong case and with a trailing backslash; the name read back
    // has the spelling on disk and no separator at the end.
    ASSERT_TRUE(SetCurrentDirectoryA("ENGINE\\models\\"));
    char current[1024];
    GetCurrentDirectoryA(sizeof(current), current);
    std::string expectedDir = dir.Path() + "\\Engine\\Models";
    for (char& c : expectedDir)
        if (c == '/') c = '\\';
    EXPECT_EQ(std::string(current), expectedDir);
    EXPECT_FALSE(SetCurrentDirectoryA("NoSuchFolder"));
    NEPlatformSetModulePath(nullptr);
}

} // namespace
