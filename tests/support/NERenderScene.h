// A scene for tests and benchmarks of the render paths: a headless device in the engine's device
// record, a game folder (the working directory) with the engine's vertex declarations, every effect
// the paths draw with, the deferred light volume and a two-object grid mesh of two materials, the
// shader, texture and mesh banks and the world manager started on it, one render path, models made by
// hand, the world manager's lights, and a camera at the origin looking along +z.
#pragma once

#include "engine/scene/NECamera.h"
#include "engine/scene/NELight.h"
#include "engine/scene/NEModel.h"
#include "engine/scene/NESubModel.h"
#include "platform/NED3D9Test.h"
#include "render/NERenderManager.h"
#include "tests/support/NETempDir.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class NETestDevice;

class NERenderScene
{
public:
    static constexpr const char* kGridMesh = "grid.xml"; // objects "grid0" and "grid1", two materials

    struct Options
    {
        UINT width = 64;
        UINT height = 48;
        // The grid mesh's parts of these materials carry the depth flag (out of the depth-only buffer).
        std::vector<uint32_t> noDepthMaterials;
    };

    NERenderScene();
    explicit NERenderScene(const Options& options);
    ~NERenderScene(); // the path, the models, the banks, the log and the device, in this order
    NERenderScene(const NERenderScene&) = delete;
    NERenderScene& operator=(const NERenderScene&) = delete;

    // Starts the path of that kind (NERenderManager::PathKind) with the clear flag set: its Start
    // result. The path exists in any case and is stopped by StopPath or the destructor.
    bool StartPath(int kind, int shadows = 0, bool lightCountWarning = true);
    void StopPath();
    NERenderManager* Path() const { return m_path; }

    // The mesh of that description, loaded once; each material draws with the effect of that name
    // (with its "texDiffuse" handle) when one is given, else with what the low path loads.
    NEMesh* Mesh(const std::string& name = kGridMesh, const std::string& effect = "");
    // A visible model of the mesh at that position, its sub-models updated, its draw items added to
    // the path.
    NEModel* AddModel(NEMesh* mesh, const D3DXVECTOR3& position);
    // An enabled light of the world manager at that position, updated, in its point- or spot-light
    // list, which the path gathers each frame. The record moves when the light pool grows.
    NELight* AddLight(bool spot, const D3DXVECTOR3& position, float range);
    // Moves a model's sub-models and brings their matrices up to date.
    static void MoveModel(NEModel* model, const D3DXVECTOR3& position);

    NECamera& Camera() { return m_camera; }
    // One frame of the path: the scene, then Begin2D.
    void RenderFrame();

    IDirect3DDevice9* Device() const;
    const NETempDir& Folder() const { return m_folder; }
    std::vector<std::string> Log() const;

private:
    struct ModelRecord
    {
        NEModel model;
        std::vector<std::unique_ptr<NESubModel>> subModels;
    };

    NETempDir m_folder;
    NEScopedChdir m_inside{m_folder.Path()};
    std::unique_ptr<NETestDevice> m_device;
    NERenderManager* m_path = nullptr;
    int m_pathKind = -1;
    NECamera m_camera;
    std::deque<ModelRecord> m_models;
};

// The calls of a recorded frame as readable lines: device calls and the calls of effects, an effect's
// prefixed with its file name ("Model.fxc: BeginPass(2)"), the results left out. Only calls whose names
// are in `names` are kept (all when it is empty).
std::vector<std::string> NEFrameTrace(const std::vector<std::string>& names = {});
