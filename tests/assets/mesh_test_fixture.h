// A temporary game folder as working directory with the log on, a headless device and the sample
// game's vertex declarations, for the tests of vertex declarations, mesh files and the mesh bank.
#pragma once

#include "assets/NEMeshData.h"
#include "assets/NEVertexDeclaration.h"
#include "engine/NEDebugOutput.h"
#include "platform/NED3D9Test.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NETempDir.h"
#include "tests/support/NETestDevice.h"
#include "tools/NEMeshFileWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class MeshFolderTest : public ::testing::Test
{
protected:
    static constexpr const char* kDeclarationsPath = "Engine\\Models\\VertexDeclarations.xml";

    // The folder must exist before the working directory can move into it, which relies on dir
    // being declared before inside.
    MeshFolderTest() : inside(dir.Path()) {}

    void SetUp() override
    {
        NED3D9Test::Reset();
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
        NEDebugOutput::GetInstance();
        // Taken before the device is made, so the device and everything created on it must be gone
        // again for TearDown to find the same number.
        liveBaseline = NED3D9Test::LiveObjects();
        device = std::make_unique<NETestDevice>();
        ASSERT_EQ(device->Result(), D3D_OK);
    }

    void TearDown() override
    {
        // The declarations hold objects made on the device, so they go first, then the device, and
        // the count is compared after both.
        declarations.Clear();
        device.reset();
        EXPECT_EQ(NED3D9Test::LiveObjects(), liveBaseline) << "a Direct3D object outlived its test";
        NEDebugOutput::DestroyInstance();
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
        NED3D9Test::Reset();
    }

    // The sample game's declarations file, copied into the folder and loaded.
    void LoadSampleDeclarations()
    {
        dir.Write("Engine/Models/VertexDeclarations.xml",
                  NEReadFile(NE_SAMPLE_DIR "/Engine/Models/VertexDeclarations.xml"));
        NEVertexDeclaration::LoadFile(kDeclarationsPath, device->Device(), &declarations);
        ASSERT_GT(declarations.Count(), 0);
    }

    // The context points into the fixture and must not outlive the test.
    NEMeshData::Context Context() const { return {device->Device(), &declarations}; }

    void WriteMesh(const std::string& name, const NEMeshFileDesc& mesh, int version)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(NEWriteMeshFile(mesh, version, &bytes, &error)) << error;
        dir.Write(name, std::string(bytes.begin(), bytes.end()));
    }

    // The texts of the message boxes shown so far.
    static std::vector<std::string> Messages(const char* caption = NEMeshData::kCaption)
    {
        std::vector<std::string> texts;
        for (const auto& box : NEPlatformTest::MessageBoxes())
        {
            // A box with another caption is not filtered out: it fails the test, and its text is
            // still returned. The mask keeps just the button bits of the type, so an icon flag
            // does not matter.
            EXPECT_EQ(box.caption, caption);
            EXPECT_EQ(box.type & MB_TYPEMASK, static_cast<UINT>(MB_OK));
            texts.push_back(box.text);
        }
        return texts;
    }

    std::vector<std::string> Log() const { return NESplitLines(dir.Read(NEDebugOutput::kFileName)); }
    void ClearLog() const { dir.Write(NEDebugOutput::kFileName, ""); }

    // Members are destroyed in reverse order: the working directory is restored before the folder
    // object goes.
    NETempDir dir;
    NEScopedChdir inside;
    std::unique_ptr<NETestDevice> device;
    NEPtrArray<NEVertexDeclaration> declarations{1};
    int liveBaseline = 0;
};
