/*
 * Sets up by hand the parts of the engine that a render path needs and turns the recorded Direct3D
 * calls into readable text. The constructor builds upwards from the device to the files, the banks
 * and the world manager, and the destructor takes this down again. A test calls StartPath first,
 * then adds models, which are handed to the running path, and lights, which go to the world
 * manager; RenderFrame needs a started path. The engine parts are process-wide singletons, so only
 * one scene can exist at a time.
 */
#include "tests/support/NERenderScene.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NETextureBank.h"
#include "engine/NEDebugOutput.h"
#include "engine/scene/NEWorldManager.h"
#include "render/NERenderDeferred.h"
#include "render/NERenderDevice.h"
#include "render/NERenderHigh.h"
#include "render/NERenderLow.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEGameFolder.h"
#include "tests/support/NETestDevice.h"
#include "tools/NEMeshBuilder.h"
#include "tools/NEMeshFileWriter.h"

#include <algorithm>
#include <map>

namespace
{

// The model file name must match the mesh file written by the constructor, and the two materials
// match the grid's material count.
const char* const kDescription = "<mesh><engine><model filename=\"grid.mesh\"/>"
                                 "<material name=\"material0\"><shader filename=\"Model\"/>"
                                 "<texture name=\"texDiffuse\" filename=\"Crate.dds\"/></material>"
                                 "<material name=\"material1\"><shader filename=\"Model\"/>"
                                 "<texture name=\"texDiffuse\" filename=\"Crate.dds\"/></material>"
                                 "</engine></mesh>";

// The working directory is already the temporary folder when this runs, so NE_SAMPLE_DIR has to be
// an absolute path.
void CopySampleFile(const NETempDir& folder, const std::string& name)
{
    folder.Write(name, NEReadFile(std::string(NE_SAMPLE_DIR) + "/" + name));
}

} // namespace

// Delegates instead of using a default argument, because Options' member initialisers are not
// available until the enclosing class is complete.
NERenderScene::NERenderScene() : NERenderScene(Options{}) {}

NERenderScene::NERenderScene(const Options& options)
{
    NED3D9Test::Reset();
    NETestDevice::Options deviceOptions;
    deviceOptions.width = options.width;
    deviceOptions.height = options.height;
    m_device = std::make_unique<NETestDevice>(deviceOptions);
    NERenderDevice* record =
        NERenderDevice::Create(static_cast<int>(options.width), static_cast<int>(options.height));
    record->device = m_device->Device();
    record->device->AddRef(); // the record releases its own reference
    record->camera = &m_camera;
    // Called only to create the log before the banks start. The m_inside member has already
    // changed the working directory, so relative paths from here on lead into the temporary
    // folder.
    NEDebugOutput::GetInstance();

    // All files are written before the banks start below, so that whatever is read during a start
    // is found.
    for (const char* name : {"Engine/Models/VertexDeclarations.xml", "Engine/Models/deferred_point.xml",
                             "Engine/Models/deferred_point.mesh", "Textures/Crate.ddc"})
        CopySampleFile(m_folder, name);
    NEWriteEngineEffects(m_folder);
    // Adds the effects that NEWriteEngineEffects does not cover; its list has no forward effects
    // and no "Globals".
    for (const char* effect :
         {"Globals", "Forward/Model", "Forward/DecalShader_Model", "Forward/LightVolume"})
        m_folder.Write(std::string("Engine/Shaders/") + effect + ".fxc", "");
    NEGridMeshOptions grid;
    grid.columns = 2;
    grid.rows = 1;
    grid.objects = 2;
    grid.materials = 2;
    grid.noDepthMaterials = options.noDepthMaterials;
    std::vector<uint8_t> bytes;
    std::string error;
    NEWriteMeshFile(NEMakeGridMesh(grid), 2, &bytes, &error);
    m_folder.Write("Models/grid.mesh", std::string(bytes.begin(), bytes.end()));
    m_folder.Write(std::string("Models/") + kGridMesh, kDescription);

    NEShaderBank::GetInstance()->Start("Shaders\\");
    NETextureBank::GetInstance()->Start("Textures\\");
    NEMeshBank::GetInstance()->Start("Models\\");
    NEWorldManager::GetInstance()->Start("forward");

    m_camera.SetProjection(60, 1.0f, 1000.0f);
    m_camera.Update();
}

// Users go before what they use: the path holds draw items of the models, and the models point to
// meshes owned by the bank. The device record gives up its reference before the test device itself
// goes. After this body the members are destroyed in reverse order, so m_inside goes before the
// folder it stands in.
NERenderScene::~NERenderScene()
{
    StopPath();
    m_models.clear();
    if (NEWorldManager* world = NEWorldManager::Instance()) world->Stop();
    NEWorldManager::DestroyInstance();
    if (NEMeshBank* meshes = NEMeshBank::Instance()) meshes->Stop();
    NEMeshBank::DestroyInstance();
    if (NETextureBank* textures = NETextureBank::Instance()) textures->Stop();
    NETextureBank::DestroyInstance();
    if (NEShaderBank* shaders = NEShaderBank::Instance()) shaders->Stop();
    NEShaderBank::DestroyInstance();
    NEDebugOutput::DestroyInstance();
    NERenderDevice::Destroy();
    m_device.reset();
    NED3D9Test::Reset();
}

// Replaces a path that is already running. Models added earlier are not handed to the new path, so
// they have to be added again to be drawn. The shadows value only reaches the deferred path, and
// the low path ignores lightCountWarning as well.
bool NERenderScene::StartPath(int kind, int shadows, bool lightCountWarning)
{
    StopPath();
    m_pathKind = kind;
    switch (kind)
    {
        case NERenderManager::kPathLow:
        {
            NERenderLow* path = NERenderLow::GetInstance();
            // Stored before Start is called, here and in the other cases, so that StopPath also
            // cleans up a path whose start failed.
            m_path = path;
            return path->Start(true);
        }
        case NERenderManager::kPathForward:
        {
            NERenderHigh* path = NERenderHigh::GetInstance();
            m_path = path;
            return path->Start(lightCountWarning, true);
        }
        // Any kind other than low and forward starts the deferred path; StopPath has to sort the
        // kinds the same way.
        default:
        {
            NERenderDeferred* path = NERenderDeferred::GetInstance();
            m_path = path;
            return path->Start(true, shadows, lightCountWarning);
        }
    }
}

void NERenderScene::StopPath()
{
    // Makes a second call harmless, such as the destructor's after a test has stopped the path
    // itself.
    if (!m_path) return;
    // The remembered kind is needed because the singleton is destroyed through a static function
    // of the concrete class, which the base pointer can't select.
    switch (m_pathKind)
    {
        case NERenderManager::kPathLow:
            NERenderLow::Instance()->Stop();
            NERenderLow::DestroyInstance();
            break;
        case NERenderManager::kPathForward:
            NERenderHigh::Instance()->Stop();
            NERenderHigh::DestroyInstance();
            break;
        default:
            NERenderDeferred::Instance()->Stop();
            NERenderDeferred::DestroyInstance();
            break;
    }
    m_path = nullptr;
}

NEMesh* NERenderScene::Mesh(const std::string& name, const std::string& effect)
{
    NEMesh* mesh = nullptr;
    // Matches the end of the stored name, which may carry a folder: for "grid.xml" and a stored
    // "Models\grid.xml" the comparison starts at 15 - 8 = 7. The length test comes first because
    // the unsigned subtraction would wrap for a shorter name. If several names match, the last one
    // wins.
    for (NEMesh* loaded : NEMeshBank::Instance()->Meshes())
        if (loaded->name.size() >= name.size() &&
            loaded->name.compare(loaded->name.size() - name.size(), name.size(), name) == 0)
            mesh = loaded;
    if (!mesh) mesh = NEMeshBank::Instance()->GetMesh(name, false);
    if (!mesh || effect.empty()) return mesh;
    NEShaderEffect* drawWith = NEShaderBank::Instance()->GetShader(effect);
    // This changes the bank's own mesh, so a later call without an effect returns it with this
    // effect still set.
    for (NEMeshMaterial& material : mesh->materials)
    {
        material.effect = drawWith;
        // A handle belongs to one effect, so the slots need new ones after the switch. Every slot
        // gets the "texDiffuse" handle, whatever it was bound to before.
        for (NEMeshTextureSlot& slot : material.textures)
            slot.handle = drawWith->GetHandle("texDiffuse", true);
    }
    return mesh;
}

void NERenderScene::MoveModel(NEModel* model, const D3DXVECTOR3& position)
{
    // All sub-models get the same position; it replaces the old one and is not an offset.
    for (NEModelSubObject& sub : model->subObjects)
    {
        sub.subModel->SetPosition(position);
        sub.subModel->Update();
    }
}

NEModel* NERenderScene::AddModel(NEMesh* mesh, const D3DXVECTOR3& position)
{
    // A deque does not move its elements when it grows at the end, so pointers returned for
    // earlier models stay valid.
    m_models.emplace_back();
    ModelRecord& record = m_models.back();
    record.model.mesh = mesh;
    record.model.CopyMaterials(*mesh);
    // Makes one sub-model for each object of the mesh, with the same index for both. The record
    // owns the sub-models, and the model only holds plain pointers to them.
    for (int j = 0; j < mesh->objects.Count(); ++j)
    {
        record.subModels.push_back(std::make_unique<NESubModel>());
        NESubModel* sub = record.subModels.back().get();
        sub->meshObject = &mesh->objects[j];
        sub->mesh = mesh;
        record.model.subObjects.Append(NEModelSubObject{j, j, sub});
    }
    MoveModel(&record.model, position);
    // With no path running the model is still created and placed, but nothing draws it.
    if (m_path) m_path->AddModelDrawItems(&record.model);
    return &record.model;
}

NELight* NERenderScene::AddLight(bool spot, const D3DXVECTOR3& position, float range)
{
    NEWorldManager* world = NEWorldManager::Instance();
    // Kind B is the spot light and kind A the point light. AddLight's result is only a key, which
    // GetLight turns into the record.
    NELight* light =
        world->GetLight(world->AddLight(spot ? NEWorldManager::kLightKindB : NEWorldManager::kLightKindA));
    light->range = range;
    light->boundingRange = range;
    light->colour = D3DXVECTOR3(1.0f, 1.0f, 1.0f);
    light->SetPosition(position);
    // Comes after the range and position are set, so that the update works from the new values.
    light->Update();
    return light;
}

void NERenderScene::RenderFrame()
{
    m_path->Render();
    m_path->Begin2D();
}

IDirect3DDevice9* NERenderScene::Device() const
{
    return m_device->Device();
}

std::vector<std::string> NERenderScene::Log() const
{
    return NESplitLines(m_folder.Read(NEDebugOutput::kFileName));
}

// Reads the calls recorded since the last clear, so a test clears them before the frame it wants
// to see.
std::vector<std::string> NEFrameTrace(const std::vector<std::string>& names)
{
    std::map<const void*, std::string> effects;
    if (const NEShaderBank* bank = NEShaderBank::Instance())
        for (int i = 0; i < bank->EffectCount(); ++i)
        {
            // "Forward\Model.fxc" gives the prefix "Model.fxc: ". Without a backslash the search
            // returns npos, and adding 1 wraps to 0, so the whole name is used.
            const std::string& name = bank->EffectAt(i)->GetName();
            effects[bank->EffectAt(i)->GetEffect()] = name.substr(name.find_last_of('\\') + 1) + ": ";
        }
    std::vector<std::string> lines;
    for (const NED3D9Test::Call& call : NED3D9Test::Calls())
    {
        if (!names.empty() && std::find(names.begin(), names.end(), call.name) == names.end()) continue;
        std::string line = call.Line();
        // Cuts the result but keeps the closing bracket: "BeginPass(2) = 0" becomes
        // "BeginPass(2)". Searching from the end leaves a similar text among the arguments alone.
        const size_t result = line.rfind(") = ");
        if (result != std::string::npos) line.erase(result + 1);
        auto effect = effects.find(call.object);
        lines.push_back(effect == effects.end() ? line : effect->second + line);
    }
    return lines;
}
