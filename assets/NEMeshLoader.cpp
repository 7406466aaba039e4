// Mesh descriptions: the XML file of a mesh read into its NEMesh record (NEMeshBank::LoadMesh), and
// the shader parameters read again (NEMesh::ReloadMaterials).
#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NEMeshData.h"
#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "assets/NEVertexDeclaration.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEShell.h"
#include "engine/NEXMLDocument.h"
#include "engine/scene/NEWorldManager.h"
#include "platform/NEPath.h"
#include "render/NERenderManager.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"

#include <cstdio>
#include <utility>

namespace
{

// ReadTextures compares this with the name of each slot's handle; a material with a shader and
// textures must have a slot bound to it, and that slot ends up at index 0.
constexpr const char* kDiffuseParameter = "texDiffuse";

// Returns false so that a reader step can note the reason, show it and give up in one return
// statement. The box is modal, so the load stands still until it is closed.
bool Fail(const std::string& text)
{
    NEMeshData::NoteLoadError(text);
    MessageBoxA(g_hWnd, text.c_str(), NEMeshBank::kCaption, MB_OK);
    return false;
}

// Reached for a parameter the effect lacks and also when the effect itself is null, since HandleOf
// gives null for both. An effect that was not found therefore shows up here, at the first param,
// parampack or texture that needs it.
bool MissingHandle(const std::string& name)
{
    return Fail("Could not get shader handle " + name);
}

// The handle of a parameter of the effect; none when there is no effect (the bank found no file for
// it), as when the effect lacks the parameter.
NEShaderHandle* HandleOf(NEShaderEffect* effect, const std::string& name, bool keep)
{
    return effect ? effect->GetHandle(name.c_str(), keep) : nullptr;
}

// Without an effect the pass is 0, so the material's pass is a defined number even when nothing
// can be drawn with it.
int PassOf(NEShaderEffect* effect, const std::string& name)
{
    return effect ? effect->GetPass(name.c_str()) : 0;
}

// A parameter type's kind (1 to 4), or 0 for a type that names none.
int KindOf(const std::string& type)
{
    // Ordered by kind, so kind k has its name at index k - 1: "float3" is at index 2 and gives
    // kind 3. The comparison is exact, so "Float3" gives kNone.
    static const char* const kTypes[] = {"float", "float2", "float3", "float4"};
    for (int kind = MeshMaterialRecord::kFloat; kind <= MeshMaterialRecord::kFloat4; ++kind)
        if (type == kTypes[kind - 1]) return kind;
    return MeshMaterialRecord::kNone;
}

// The current element's "value" as `kind` floats into the record's slot of that kind.
void ReadValue(const NEXMLDocument& doc, int kind, MeshMaterialRecord* record)
{
    // Only the slot of the given kind is written and the others keep their defaults. A kind
    // outside the four cases would store no value yet still be set below, so both callers drop
    // kNone before they come here.
    switch (kind)
    {
        case MeshMaterialRecord::kFloat:
            record->value1 = doc.GetAttributeFloat("value");
            break;
        case MeshMaterialRecord::kFloat2:
        {
            const auto v = doc.GetAttributeFloat2("value");
            std::copy(v.begin(), v.end(), record->value2);
            break;
        }
        case MeshMaterialRecord::kFloat3:
        {
            const auto v = doc.GetAttributeFloat3("value");
            std::copy(v.begin(), v.end(), record->value3);
            break;
        }
        case MeshMaterialRecord::kFloat4:
        {
            const auto v = doc.GetAttributeFloat4("value");
            std::copy(v.begin(), v.end(), record->value4);
            break;
        }
    }
    record->kind = kind;
}

// The "param" children of the current "shader" into the material's unique or shared lists. Each
// param starts from a cleared record, and a param whose type names no kind is logged and left out,
// so no param takes over what the one before it held.
bool ReadParams(NEXMLDocument& doc, NEMeshMaterial& material, const std::string& path)
{
    // Taken before the loop because NextChild moves the document on to each child, while counting
    // and stepping both need the parent.
    const int shader = doc.Marker();
    const int count = doc.CountChildren("param", shader);
    if (count == 0) return true;
    // The count includes unique params and unknown types, so it is an upper bound: of five params
    // with two unique ones, three land in this list.
    material.sharedParams.Grow(count);
    while (doc.NextChild("param", shader))
    {
        const std::string name = doc.GetAttribute("name");
        MeshMaterialRecord record;
        record.handle = HandleOf(material.effect, name, false);
        // The handle is checked before the type, so a param the effect does not know ends the load
        // even if its type is unknown too. An unknown type alone only skips the param.
        if (!record.handle) return MissingHandle(name);
        const std::string type = doc.GetAttribute("type");
        const int kind = KindOf(type);
        if (kind == MeshMaterialRecord::kNone)
        {
            NEDebugOutput::Write("[NewMesh] Unknown parameter type [ %s ] of [ %s ] in [ %s ]", type.c_str(),
                                 name.c_str(), path.c_str());
            continue;
        }
        ReadValue(doc, kind, &record);
        (doc.GetAttributeBool("unique") ? material.uniqueParams : material.sharedParams).Append(record);
    }
    return true;
}

// The "parampack" children of the current "shader".
bool ReadParamPacks(NEXMLDocument& doc, NEMeshMaterial& material)
{
    // The marker is taken from the document again, so this needs the "shader" element to be
    // current once more after ReadParams has stepped through its children.
    const int shader = doc.Marker();
    material.paramPacks.Grow(doc.CountChildren("parampack", shader));
    while (doc.NextChild("parampack", shader))
    {
        const int pack = doc.Marker();
        // The block is appended empty and then filled in place through the reference. The room
        // made above covers all packs, and the reference is taken anew for each one.
        material.paramPacks.Append(NEMaterialParamBlock());
        NEMaterialParamBlock& block = material.paramPacks[material.paramPacks.Count() - 1];
        const std::string handleName = doc.GetAttribute("handle");
        NEShaderHandle* handle = HandleOf(material.effect, handleName, false);
        if (!handle) return MissingHandle(handleName);
        // An upper bound as well, since params of an unknown type are counted here but skipped
        // below, in this list without a log line.
        block.Reserve(handle, doc.CountChildren("param", pack));
        while (doc.NextChild("param", pack))
        {
            const int kind = KindOf(doc.GetAttribute("type"));
            if (kind == MeshMaterialRecord::kNone) continue;
            MeshMaterialRecord value;
            ReadValue(doc, kind, &value);
            // The kind doubles as the number of floats, which gives the size in bytes: a float3 is
            // kind 3, so 3 x 4 = 12.
            block.Add(doc.GetAttribute("name"), static_cast<uint32_t>(kind * sizeof(float)), value.Values());
        }
        // Comes after the last Add, when the block holds all the values it will get.
        block.Pack();
    }
    return true;
}

// Everything one mesh description sets, in the order the file is read; each step shows its own
// message and ends the load at the first fault.
class MeshDescriptionReader
{
public:
    // The bank, document, mesh and path are held by reference, so all of them must outlive the
    // reader. LoadMesh keeps it on the stack beside them; a temporary string must not be passed as
    // the path.
    MeshDescriptionReader(NEMeshBank& bank, NEXMLDocument& doc, NEMesh& mesh, const std::string& path,
                          bool engineFolder, int pathKind)
        : m_bank(bank), m_doc(doc), m_mesh(mesh), m_path(path), m_engineFolder(engineFolder),
          m_pathKind(pathKind)
    {
    }

    // The chain stops at the first step that returns false, and its order matters. ReadModel
    // supplies the mesh data that ReadAnimation and ReadObjects walk, ReadObjects looks up
    // materials by name and so needs ReadMaterials done, and ReadCollision and ReadBillboards
    // search the objects that ReadObjects made.
    bool Read(int engine)
    {
        m_engine = engine;
        return ReadModel() && ReadAnimation() && ReadMaterials() && ReadObjects() && ReadCollision() &&
               ReadBillboards() && ReadSlots() && ReadSettings();
    }

private:
    bool ReadModel()
    {
        if (m_doc.CountChildren("model", m_engine) != 1) return Fail("None or too many <model> tabs found.");
        // Runs once, as the count was checked above; NextChild is needed to make the element
        // current so that its attribute can be read.
        while (m_doc.NextChild("model", m_engine))
            m_mesh.meshData = m_bank.GetMeshData(m_doc.GetAttribute("filename"), m_engineFolder);
        // The mesh file's reader has shown why it could not be loaded.
        return m_mesh.meshData != nullptr;
    }

    // Anything but exactly one "animation" element leaves the mesh static and is no error.
    // Otherwise the frames are the model itself followed by numbered files up to the first gap:
    // with walk1, walk2 and walk4 on disk and the base "walk", the list is model, walk1, walk2.
    bool ReadAnimation()
    {
        if (m_doc.CountChildren("animation", m_engine) != 1) return true;
        m_mesh.animated = 1;
        // The model's record is frame 0, so the numbered files start at 1. One GetMeshData call
        // covers both places that point to it.
        m_mesh.animationFrames.Append(m_mesh.meshData);
        std::string base, declarationName;
        while (m_doc.NextChild("animation", m_engine))
        {
            base = m_doc.GetAttribute("filename");
            declarationName = m_doc.GetAttribute("declaration");
        }
        NEVertexDeclaration* declaration = m_bank.FindVertexDeclaration(declarationName);
        if (!declaration) return Fail("Could not find vertex declaration " + declarationName);
        // The objects belong to the file record, which the bank shares by path, so every mesh made
        // from this file sees the new declaration. The objects of the later frames are not changed
        // here.
        for (NEMeshFileObject& object : m_mesh.meshData->objects) object.declaration = declaration;
        // Frames are probed in the folder they will be fetched from.
        for (int i = 1;; ++i)
        {
            const std::string frame = base + std::to_string(i) + ".mesh";
            // Opened only to see whether the frame exists. A missing file is the normal end of the
            // series, whereas asking the bank for it would be a failed load with a message; a file
            // that exists but cannot be read does fail the load.
            FILE* file = NEPlatformFopen(m_bank.PathOf(frame, m_engineFolder).c_str(), "rb");
            if (!file) return true;
            std::fclose(file);
            NEMeshData* frameData = m_bank.GetMeshData(frame, m_engineFolder);
            if (!frameData) return false;
            m_mesh.animationFrames.Append(frameData);
        }
    }

    bool ReadMaterials()
    {
        const int count = m_doc.CountChildren("material", m_engine);
        if (count == 0) return Fail("No <material> specified.");
        // Room for every material at once: objects keep pointers to them.
        m_mesh.materials.Grow(count);
        while (m_doc.NextChild("material", m_engine))
        {
            const int element = m_doc.Marker();
            m_mesh.materials.Append(NEMeshMaterial());
            NEMeshMaterial& material = m_mesh.materials[m_mesh.materials.Count() - 1];
            // The index equals the position in the file, the same position by which
            // ReloadMaterials finds the material again.
            material.index = m_mesh.materials.Count() - 1;
            material.name = m_doc.GetAttribute("name");
            if (m_doc.HasAttribute("alpha")) material.alpha = m_doc.GetAttributeBool("alpha");
            // Read after "alpha" and overrides it in both directions: alpha="true" with
            // decal="false" leaves both off, and decal="true" turns both on.
            if (m_doc.HasAttribute("decal"))
                material.decal = material.alpha = m_doc.GetAttributeBool("decal");

            const int shaders = m_doc.CountChildren("shader", element);
            if (shaders > 1) return Fail("Only one shader can be specified.");
            // A material without an effect is kept (stored game files hold them) but never drawn: the
            // render paths pass over items whose material has no effect.
            if (shaders == 0)
                NEDebugOutput::Write("[NewMesh] The following material has no <shader>, %s",
                                     material.name.c_str());
            // Must follow the alpha and decal flags, from which ReadShader picks the effect, and
            // precede ReadTextures, which asks that effect for its handles.
            while (m_doc.NextChild("shader", element))
                if (!ReadShader(material)) return false;
            if (!ReadTextures(material, element, shaders > 0)) return false;
            // Only the presence of the element counts; none of its attributes is read.
            material.backface = m_doc.CountChildren("backface", element) > 0;
        }
        return true;
    }

    // Picks effect and pass from the render path and the material's flags. The "filename"
    // attribute names an effect on the forward path but mostly a pass on the other: "Wood" becomes
    // the effect Forward\Wood there, while here an opaque material gets Deferred\Deferred_Geometry
    // with the pass named Wood.
    bool ReadShader(NEMeshMaterial& material)
    {
        NEShaderBank* shaders = NEShaderBank::GetInstance();
        if (m_pathKind == NERenderManager::kPathLow)
        {
            // All materials share one effect on this path and their params and packs are not read,
            // which is why ReloadMaterials skips it too. Textures are still read afterwards, so
            // this effect must have a handle for each of them.
            material.effect = shaders->GetShader("LowEnd");
            material.pass = 0;
            return true;
        }
        const std::string file = m_doc.GetAttribute("filename");
        if (m_pathKind == NERenderManager::kPathForward)
        {
            if (material.decal)
            {
                material.effect = shaders->GetShader("Forward\\DecalShader_" + file);
                // The decal flag has done its work in choosing the effect; from here on the
                // material counts as an alpha material and no longer as a decal.
                material.alpha = 1;
                material.decal = 0;
            }
            else
                material.effect = shaders->GetShader("Forward\\" + file);
            material.pass = 0;
        }
        else if (material.decal)
        {
            // Tested before alpha because a decal has its alpha flag set as well and would
            // otherwise take the forward branch below.
            material.effect = shaders->GetShader("Deferred\\Deferred_Decal");
            material.pass = PassOf(material.effect, file);
        }
        else if (material.alpha)
        {
            // Alpha materials use the forward effects even on the deferred path, so here the file
            // name is an effect again and the pass is 0.
            material.effect = shaders->GetShader("Forward\\" + file);
            material.pass = 0;
        }
        else
        {
            material.effect = shaders->GetShader("Deferred\\Deferred_Geometry");
            material.pass = PassOf(material.effect, file);
        }
        return ReadParams(m_doc, material, m_path) && ReadParamPacks(m_doc, material);
    }

    bool ReadTextures(NEMeshMaterial& material, int element, bool hasShader)
    {
        const int count = m_doc.CountChildren("texture", element);
        if (count == 0)
        {
            // One empty slot keeps index 0 valid for a material without textures. It returns
            // before the diffuse check, so such a material loads even with a shader.
            material.textures.Append(NEMeshTextureSlot());
            return true;
        }
        material.textures.Grow(count);
        NETextureBank* textures = NETextureBank::GetInstance();
        while (m_doc.NextChild("texture", element))
        {
            NEMeshTextureSlot slot;
            const std::string name = m_doc.GetAttribute("name");
            slot.handle = HandleOf(material.effect, name, true);
            const std::string file = m_doc.GetAttribute("filename");
            if (m_doc.GetAttributeBool("cube"))
                slot.texture = textures->GetCubeTexture(file);
            else
                slot.texture = textures->GetTexture(file);
            // The slot holds the texture's reference from here on, so a failed load gives it back.
            material.textures.Append(slot);
            if (!slot.texture) // the texture bank has logged why
            {
                // Only noted, without the message box that Fail would show.
                NEMeshData::NoteLoadError("Could not load texture " + file + " of material " + material.name);
                return false;
            }
            // Without an effect there is no handle to ask for; the texture stays loaded.
            if (!slot.handle && hasShader) return MissingHandle(name);
        }
        // Without a shader no slot has a handle, so none could be matched to the diffuse name.
        if (!hasShader) return true;
        // Every slot bound to the diffuse texture is swapped to the front in turn: the last one stays.
        bool found = false;
        // With slots [spec, diffuse A, diffuse B], A is swapped first, giving [A, spec, B], and
        // then B, giving [B, spec, A]. The other slots may change places, but each keeps its own
        // handle and texture together.
        for (NEMeshTextureSlot& slot : material.textures)
            if (slot.handle && slot.handle->GetName() == kDiffuseParameter)
            {
                std::swap(slot, material.textures[0]);
                found = true;
            }
        if (!found)
            return Fail("The following material is missing a texture assigned to texDiffuse, " +
                        material.name);
        return true;
    }

    // Builds one object per file object, in the same order. Objects and parts keep pointers into
    // the file record and into the material list, so both must stay in place for as long as the
    // mesh uses them.
    bool ReadObjects()
    {
        NEMeshData& meshData = *m_mesh.meshData;
        m_mesh.objects.Grow(meshData.objects.Count());
        for (NEMeshFileObject& fileObject : meshData.objects)
        {
            m_mesh.objects.Append(NEMeshObject());
            NEMeshObject& object = m_mesh.objects[m_mesh.objects.Count() - 1];
            object.fileObject = &fileObject;
            object.parts.Grow(fileObject.parts.Count());
            for (NEMaterialPart& part : fileObject.parts)
            {
                // Parts name their material by text; one unmatched name ends the whole load, so
                // every part that is stored has a material.
                NEMeshMaterial* material = m_mesh.FindMaterial(part.materialName);
                if (!material)
                    return Fail("Mesh is missing material named " + part.materialName + " in file " + m_path);
                object.parts.Append({material, &part});
            }
        }
        return true;
    }

    // An element without a name sets the flag of the whole mesh, one with a name sets the flag of
    // the matching objects. They are applied in file order, so the last one for a target decides.
    bool ReadCollision()
    {
        while (m_doc.NextChild("collision", m_engine))
        {
            const bool enable = m_doc.GetAttributeBool("enable");
            if (!m_doc.HasAttribute("name"))
            {
                m_mesh.collisionEnabled = enable;
                continue;
            }
            const std::string name = m_doc.GetAttribute("name");
            if (!SetOnObjects(name, &NEMeshObject::collision, enable))
                return Fail("Could not find object to set collision on, " + name);
        }
        return true;
    }

    // Can only switch the flag on; objects that are not named keep their default.
    bool ReadBillboards()
    {
        while (m_doc.NextChild("billboard", m_engine))
        {
            const std::string name = m_doc.GetAttribute("name");
            if (!SetOnObjects(name, &NEMeshObject::billboard, true))
                return Fail("Could not find object to set billboard on, " + name);
        }
        return true;
    }

    // Sets the flag of every object of that name; false when no object has it.
    bool SetOnObjects(const std::string& name, uint8_t NEMeshObject::*flag, bool value)
    {
        // The search does not stop at the first match, so objects that share a name all get the
        // value.
        bool matched = false;
        for (NEMeshObject& object : m_mesh.objects)
            if (object.fileObject->name == name)
            {
                object.*flag = value;
                matched = true;
            }
        return matched;
    }

    bool ReadSlots()
    {
        // Each element appends one entry, whatever the lookup returns, so positions in the list
        // follow the order in the file.
        m_mesh.slots.Grow(m_doc.CountChildren("slot", m_engine));
        NEWorldManager* world = NEWorldManager::GetInstance();
        while (m_doc.NextChild("slot", m_engine))
            m_mesh.slots.Append(world->FindSlot(m_doc.GetAttribute("name")));
        return true;
    }

    // Decal size, depth sorting, physics, unloading and shadows: later elements overwrite earlier ones.
    bool ReadSettings()
    {
        while (m_doc.NextChild("decal", m_engine))
        {
            const auto size = m_doc.GetAttributeFloat3("size"); // the third number is not used
            m_mesh.SetDecalSize(size[0], size[1]);
        }
        while (m_doc.NextChild("depthsorting", m_engine))
            m_mesh.depthSorting = m_doc.GetAttributeBool("value");
        // Read only when there is exactly one such element; with two or more, all are passed over
        // and the record keeps its defaults.
        if (m_doc.CountChildren("physics", m_engine) == 1)
            while (m_doc.NextChild("physics", m_engine)) ReadPhysics();
        // The comparison is exact, so "True" or "1" also counts as not true. Each such element
        // adds one use on top of those the mesh already has.
        while (m_doc.NextChild("unload", m_engine))
            if (m_doc.GetAttribute("value") != "true") ++m_mesh.refCount; // never purged
        while (m_doc.NextChild("shadow", m_engine)) m_mesh.shadowEnabled = m_doc.GetAttributeBool("enabled");
        return true;
    }

    // Attributes that are absent leave the record's value as it was, so the defaults of NEMesh
    // apply to whatever the element does not mention.
    void ReadPhysics()
    {
        static const char* const kShapes[] = {"box", "cylinder", "sphere", "mesh"};
        if (m_doc.HasAttribute("mass")) m_mesh.mass = m_doc.GetAttributeFloat("mass");
        // Worked out after the mass is read, and also when the attribute is missing, so it always
        // agrees with the mass now in the record. Zero and negative masses both count as massless.
        m_mesh.massless = m_mesh.mass <= 0.0f;
        if (m_doc.HasAttribute("shape"))
        {
            const std::string shape = m_doc.GetAttribute("shape");
            // The names are in the order of the shape kinds, from index 0 for the box: "sphere" at
            // index 2 is kind 3. An unknown name matches nothing and leaves the shape type
            // unchanged.
            for (int kind = NEMesh::kShapeBox; kind <= NEMesh::kShapeMesh; ++kind)
                if (shape == kShapes[kind - 1]) m_mesh.shapeType = kind;
        }
        if (m_doc.HasAttribute("enable")) m_mesh.physicsEnabled = m_doc.GetAttributeBool("enable");
        if (m_doc.HasAttribute("scale")) m_mesh.physicsScale = m_doc.GetAttributeFloat("scale");
        if (m_doc.HasAttribute("fixed")) m_mesh.fixed = m_doc.GetAttributeBool("fixed");
    }

    NEMeshBank& m_bank;
    NEXMLDocument& m_doc;
    NEMesh& m_mesh;
    const std::string& m_path;
    const bool m_engineFolder;
    const int m_pathKind;
    int m_engine = 0;
};

} // namespace

// Fills a record the caller provides. On failure the record keeps what was read up to that point
// and the reason has been noted for the bank's log line.
bool NEMeshBank::LoadMesh(NEMesh* mesh, const std::string& path, bool engineFolder, int pathKind)
{
    NEDebugOutput::Write("[NewMesh] Loading.. [ %s ]", path.c_str());
    const DWORD start = GetTickCount();
    // Set before anything can fail; ReloadMaterials later opens the file again under this name.
    mesh->name = path;
    NEXMLDocument doc;
    if (!doc.Open(path.c_str()) || doc.GetRootName() != "mesh") return Fail("Could not load xml " + path);
    if (doc.CountChildren("engine", 0) != 1) return Fail("None or too many <engine> tabs found.");
    MeshDescriptionReader reader(*this, doc, *mesh, path, engineFolder, pathKind);
    bool read = false;
    while (doc.NextChild("engine", 0))
        if (!(read = reader.Read(doc.Marker()))) return false;

    // Unsigned subtraction stays right when the tick counter wraps in between: from 0xFFFFFFF0 to
    // 0x10 gives 0x20, or 32 ms.
    const DWORD milliseconds = GetTickCount() - start;
    NEDebugOutput::Write("[NewMesh] Loaded [ %s ][ %ims / %.2fsec ][ %i objects ]", path.c_str(),
                         static_cast<int>(milliseconds), milliseconds * 0.001, mesh->objects.Count());
    return read;
}

void NEMesh::ReloadMaterials()
{
    ReloadMaterials(NEMeshBank::ActivePathKind());
}

// Reads only the "param" lists again, with handles from the effect each material already has.
// Effects, passes, textures and parampacks stay as loaded, so edits to those need a full load.
void NEMesh::ReloadMaterials(int pathKind)
{
    NEXMLDocument doc;
    // A file that cannot be opened or has another root leaves the mesh as it was, without a
    // message.
    if (!doc.Open(name.c_str()) || doc.GetRootName() != "mesh") return;
    while (doc.NextChild("engine", 0))
    {
        const int engine = doc.Marker();
        if (doc.CountChildren("material", engine) == 0)
        {
            Fail("No <material> specified.");
            return;
        }
        // The counter advances for skipped materials too, which keeps it in step with the
        // positions given at load time.
        for (int i = 0; doc.NextChild("material", engine); ++i)
        {
            const int element = doc.Marker();
            const int shaders = doc.CountChildren("shader", element);
            if (shaders > 1)
            {
                Fail("Only one shader can be specified.");
                return;
            }
            // Materials are matched by position; one without a shader has no parameters to read.
            if (i >= materials.Count() || shaders == 0 || pathKind == NERenderManager::kPathLow) continue;
            while (doc.NextChild("shader", element))
            {
                // A shader without params leaves both lists of its material as they are.
                if (doc.CountChildren("param", doc.Marker()) == 0) continue;
                NEMeshMaterial& material = materials[i];
                // Both lists are read again whole, so a reload never adds to what was there.
                material.sharedParams.Free();
                material.uniqueParams.Free();
                // A missing handle ends the whole reload: this material keeps the params read
                // before it, and later materials keep their old lists.
                if (!ReadParams(doc, material, name)) return;
            }
        }
    }
}
