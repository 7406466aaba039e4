// A started engine whose game folder holds what meshes need (the sample game's vertex declarations
// and stand-in effect files) and small meshes made for scene tests: flat square panels facing up,
// which rays from above hit at known distances.
#pragma once

#include "engine/scene/NEWorldManager.h"
#include "tests/support/NEEngineFixture.h"
#include "tools/NEMeshFileWriter.h"

#include <string>
#include <vector>

class NEMesh;
class NERenderManager;

// A mesh of square panels (2 x halfSize wide, centred on the y axis) facing up: one object per
// height ("panel0", "panel1" ...), one collision part per part height (following the model's own
// matrix), and that many dummies ("dummy0" at (0, 2, 0), "dummy1" at (0, 3, 0) ...). Its one
// material is "m0".
struct NEPanelMeshOptions
{
    std::vector<float> heights{0.0f};
    std::vector<float> partHeights;
    int dummies = 0;
    float halfSize = 1.0f;
};
NEMeshFileDesc NEMakePanelMesh(const NEPanelMeshOptions& options);

// An axis-aligned block in engine units.
struct NEBlock
{
    NEVec3 centre{};
    NEVec3 halfSize{};
};
// A mesh of closed blocks, their faces facing out: one object per block of `objects` ("block0",
// "block1" ...) and one physics part per block of `physicsParts` (following the model's own matrix).
// The file's bounds are the objects' alone. Its one material is "m0".
NEMeshFileDesc NEMakeBlockMesh(const std::vector<NEBlock>& objects,
                               const std::vector<NEBlock>& physicsParts = {});

// What a game folder needs for meshes: the sample game's vertex declarations and stand-in files of
// the effects the render paths load for models.
void NEWriteMeshSupport(const NETempDir& folder);
// Models/<name>.mesh and its description Models/<name>.xml in a game folder, with `more` inside
// "engine" (physics, slots, a decal size ...). False when the mesh file could not be written.
bool NEWriteModel(const NETempDir& folder, const std::string& name, const NEMeshFileDesc& mesh,
                  const std::string& more = "");

class NEWorldFixture : public NEEngineFixture
{
protected:
    void SetUp() override;

    // Start-all and idle scripts, on settings.renderer.
    bool StartWorld() { return StartIdleGame(); }
    static NEWorldManager* World() { return NEWorldManager::Instance(); }

    // Models/<name>.mesh and its description Models/<name>.xml, with `more` inside "engine"
    // (slots, a decal size ...).
    void WriteMesh(const std::string& name, const NEMeshFileDesc& mesh, const std::string& more = "");
    void WritePanels(const std::string& name, const NEPanelMeshOptions& options, const std::string& more = "")
    {
        WriteMesh(name, NEMakePanelMesh(options), more);
    }

    // The value of one Lua expression as an integer.
    int Int(const std::string& expression);
    // The numbers a call returns, each within the tolerance of the expected one.
    void ExpectNumbers(const std::string& call, const std::vector<double>& expected, double tolerance = 1e-5);

    static NERenderManager* RenderPath();
    // The mesh bank's mesh of Models\<name>, or null.
    static NEMesh* Mesh(const std::string& name);
};
