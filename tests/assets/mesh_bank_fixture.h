// A started shader, texture and mesh bank over a game folder: the sample game's vertex declarations,
// effect files for every effect a description can name, textures written on request, and helpers
// that write mesh files and descriptions below "Models/".
#pragma once

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NEMeshData.h"
#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "assets/NETextureContainer.h"
#include "assets/NEVertexDeclaration.h"
#include "engine/scene/NEWorldManager.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEBankTest.h"
#include "tools/NEMeshBuilder.h"
#include "tools/NEMeshFileWriter.h"
#include "tools/NETextureTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class MeshBankTest : public NEBankTest
{
protected:
    using Lines = std::vector<std::string>;

    void SetUp() override
    {
        NEBankTest::SetUp();
        m_folder.Write("Engine/Models/VertexDeclarations.xml",
                       NEReadFile(NE_SAMPLE_DIR "/Engine/Models/VertexDeclarations.xml"));
        for (const char* effect : {"Globals", "LowEnd", "Forward/Model", "Forward/DecalShader_Model",
                                   "Deferred/Deferred_Geometry", "Deferred/Deferred_Decal"})
            m_folder.Write(std::string("Engine/Shaders/") + effect + ".fxc", "");
        ASSERT_TRUE(NEShaderBank::GetInstance()->Start("Shaders\\"));
        NETextureBank::GetInstance()->Start("Textures\\");
        m_bank = NEMeshBank::GetInstance();
        m_bank->Start("Models\\");
        ClearLog();
    }

    void TearDown() override
    {
        StopBanks();
        NEWorldManager::DestroyInstance();
        NEBankTest::TearDown();
    }

    // Stops and destroys the three banks, the mesh bank first as the engine does.
    void StopBanks()
    {
        if (m_bank) m_bank->Stop();
        NEMeshBank::DestroyInstance();
        m_bank = nullptr;
        if (NETextureBank::Instance()) NETextureBank::Instance()->Stop();
        NETextureBank::DestroyInstance();
        if (NEShaderBank::Instance()) NEShaderBank::Instance()->Stop();
        NEShaderBank::DestroyInstance();
    }

    // A texture container below "Textures/" of 8 x 4 pixels (a cube of 4 x 4 faces), asked for by the
    // name with "s" as its last letter.
    void WriteTexture(const std::string& file, bool cube = false)
    {
        const std::vector<NEPicture> faces(cube ? 6 : 1, NEPicture(cube ? 4 : 8, 4, 0xFF336699));
        const std::vector<uint8_t> dds = NEMakeDDS(faces, D3DFMT_A8R8G8B8, false, nullptr);
        ASSERT_FALSE(dds.empty());
        const std::vector<uint8_t> bytes = NETextureContainer::Pack(dds, dds.size() / 3);
        m_folder.Write("Textures/" + file, std::string(bytes.begin(), bytes.end()));
    }

    void WriteMeshFile(const std::string& file, const NEMeshFileDesc& mesh, int version = 2)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(NEWriteMeshFile(mesh, version, &bytes, &error)) << error;
        m_folder.Write(file, std::string(bytes.begin(), bytes.end()));
    }

    // A grid mesh of two objects ("grid0", "grid1") and the materials "material0" and "material1".
    static NEMeshFileDesc TwoObjects()
    {
        NEGridMeshOptions options;
        options.columns = 2;
        options.rows = 1;
        options.objects = 2;
        options.materials = 2;
        return NEMakeGridMesh(options);
    }

    // A description of the mesh file "grid.mesh" with the two materials and whatever `more` adds
    // inside "engine".
    static std::string Description(const std::string& more = "", const std::string& model = "grid.mesh")
    {
        return "<mesh><engine><model filename=\"" + model +
               "\"/>"
               "<material name=\"material0\"><shader filename=\"Model\"/></material>"
               "<material name=\"material1\"><shader filename=\"Model\"/></material>" +
               more + "</engine></mesh>";
    }

    // Writes grid.mesh and a description of it as Models/<name>.
    void WriteGridMesh(const std::string& name, const std::string& more = "")
    {
        WriteMeshFile("Models/grid.mesh", TwoObjects());
        m_folder.Write("Models/" + name, Description(more));
    }

    static std::vector<std::string> Messages(const char* caption)
    {
        std::vector<std::string> texts;
        for (const auto& box : NEPlatformTest::MessageBoxes())
            if (box.caption == caption) texts.push_back(box.text);
        return texts;
    }

    NEMeshBank* m_bank = nullptr;
};
