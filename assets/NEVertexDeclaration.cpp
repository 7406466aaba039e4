/*
 * Turns an XML list of vertex layouts into NEVertexDeclaration objects and, when given a device,
 * the Direct3D declarations that go with them. LoadFile walks the declarations and hands each var
 * to AddElement, which looks its type up in a fixed table, appends one element and advances the
 * running byte offset of its stream. Offsets come only from that running sum, so the order of the
 * vars in the file is the order of the data in the vertex. Find searches a list of the results by
 * name.
 */
#include "assets/NEVertexDeclaration.h"

#include "engine/NEDebugOutput.h"
#include "engine/NEXMLDocument.h"

#include <vector>

namespace
{

// Each size must be the byte size of the format beside it, because the offsets of later elements
// are summed from it.
struct ElementKind
{
    const char* type;
    D3DDECLUSAGE usage;
    D3DDECLTYPE fullType;
    int fullSize;
    D3DDECLTYPE halfType; // the position has no half form
    int halfSize;
};

// Direct3D 9 has half formats of two and four components only, so a half normal, tangent or
// binormal takes four: 8 bytes instead of 12.
const ElementKind kKinds[] = {
    {"position", D3DDECLUSAGE_POSITION, D3DDECLTYPE_FLOAT3, 12, D3DDECLTYPE_FLOAT3, 12},
    {"texture", D3DDECLUSAGE_TEXCOORD, D3DDECLTYPE_FLOAT2, 8, D3DDECLTYPE_FLOAT16_2, 4},
    {"normal", D3DDECLUSAGE_NORMAL, D3DDECLTYPE_FLOAT3, 12, D3DDECLTYPE_FLOAT16_4, 8},
    {"tangent", D3DDECLUSAGE_TANGENT, D3DDECLTYPE_FLOAT3, 12, D3DDECLTYPE_FLOAT16_4, 8},
    {"binormal", D3DDECLUSAGE_BINORMAL, D3DDECLTYPE_FLOAT3, 12, D3DDECLTYPE_FLOAT16_4, 8},
};

// The match is exact, including case; null means the type is not in the table.
const ElementKind* FindKind(const std::string& type)
{
    for (const ElementKind& kind : kKinds)
        if (type == kind.type) return &kind;
    return nullptr;
}

// Reads the current "var" into the declaration's flags and, unless it is passed over, one element.
void AddElement(NEXMLDocument& doc, const std::string& declarationName, int (&offsets)[2],
                NEVertexDeclaration& declaration, std::vector<D3DVERTEXELEMENT9>& elements)
{
    if (!doc.HasAttribute("type")) return;
    const std::string type = doc.GetAttribute("type");
    const ElementKind* kind = FindKind(type);
    if (!kind)
    {
        NEDebugOutput::Write("[MeshBank] Unknown vertex element type [%s] in [%s]", type.c_str(),
                             declarationName.c_str());
        return;
    }
    const int stream = doc.HasAttribute("stream") ? doc.GetAttributeInt("stream") : 0;
    // The stream indexes offsets below, so it must be in range before that.
    if (stream < 0 || stream > NEVertexDeclaration::kLastStream)
    {
        NEDebugOutput::Write("[MeshBank] Stream %i is not supported in [%s]", stream,
                             declarationName.c_str());
        return;
    }
    const int index = doc.HasAttribute("index") ? doc.GetAttributeInt("index") : 0;
    const bool half = kind->usage != D3DDECLUSAGE_POSITION && doc.GetAttributeBool("half");

    const int size = half ? kind->halfSize : kind->fullSize;
    // On stream 0, a position, a half normal and a half texture land at offsets 0, 12 and 20, and
    // vertexSize ends at 24.
    elements.push_back({static_cast<WORD>(stream), static_cast<WORD>(offsets[stream]),
                        static_cast<BYTE>(half ? kind->halfType : kind->fullType),
                        static_cast<BYTE>(D3DDECLMETHOD_DEFAULT), static_cast<BYTE>(kind->usage),
                        static_cast<BYTE>(index & 0xFF)});
    offsets[stream] += size;
    // Other streams advance their own offset but add nothing to the vertex size.
    if (stream == 0) declaration.vertexSize += size;

    // A half flag means at least one element of that usage is half, not that all are. A tangent or
    // a binormal alone is enough to set hasTangentSpace.
    switch (kind->usage)
    {
        case D3DDECLUSAGE_TEXCOORD:
            declaration.hasTexture = 1;
            if (half) declaration.halfTexture = 1;
            break;
        case D3DDECLUSAGE_NORMAL:
            declaration.hasNormal = 1;
            if (half) declaration.halfNormal = 1;
            break;
        case D3DDECLUSAGE_TANGENT:
            declaration.hasTangent = declaration.hasTangentSpace = 1;
            if (half) declaration.halfTangent = 1;
            break;
        case D3DDECLUSAGE_BINORMAL:
            declaration.hasBinormal = declaration.hasTangentSpace = 1;
            if (half) declaration.halfBinormal = 1;
            break;
        default:
            break;
    }
}

} // namespace

// Appends to the list without clearing it; a file that fails to open or has another root leaves it
// unchanged.
void NEVertexDeclaration::LoadFile(const std::string& path, IDirect3DDevice9* device,
                                   NEArray<NEVertexDeclaration*>* list)
{
    NEXMLDocument doc;
    if (!doc.Open(path.c_str()) || doc.GetRootName() != "declarations")
    {
        NEDebugOutput::Write("[MeshBank] Could not load [%s]", kFileName);
        return;
    }
    while (doc.NextChild("declaration", 0))
    {
        const int marker = doc.Marker();
        auto* declaration = new NEVertexDeclaration();
        declaration->name = doc.GetAttribute("name");
        declaration->packTexture = doc.GetAttributeBool("pack_texture");

        // Vars passed over leave no element behind: the end element follows the last one written.
        std::vector<D3DVERTEXELEMENT9> elements;
        // One extra place is for the end element.
        elements.reserve(static_cast<size_t>(doc.CountChildren("var", marker)) + 1);
        int offsets[kLastStream + 1] = {};
        while (doc.NextChild("var", marker))
            AddElement(doc, declaration->name, offsets, *declaration, elements);
        // Direct3D is given no element count and reads up to this terminator.
        elements.push_back(D3DDECL_END());
        // Appended before the Direct3D object is made, so the entry can still be found by name
        // when there is no device or creation fails; d3dDeclaration is then null.
        list->Append(declaration);

        const char* name = declaration->name.c_str();
        if (declaration->packTexture && !declaration->hasTangent)
            NEDebugOutput::Write("[MeshBank] Pack attribute found but no tangent in [%s]", name);
        if (device)
        {
            device->CreateVertexDeclaration(elements.data(), declaration->d3dDeclaration.Out());
            if (!declaration->d3dDeclaration)
                NEDebugOutput::Write("[MeshBank] Could not build vertex declaration [%s]", name);
        }
        NEDebugOutput::Write("[MeshBank] Loaded vertex declaration [%s][%i bytes]", name,
                             declaration->vertexSize);
    }
}

// With duplicate names the earliest entry in the list wins, since LoadFile appends without
// checking for them.
NEVertexDeclaration* NEVertexDeclaration::Find(const NEArray<NEVertexDeclaration*>& list,
                                               const std::string& name)
{
    for (NEVertexDeclaration* declaration : list)
        if (declaration && declaration->name == name) return declaration;
    return nullptr;
}
