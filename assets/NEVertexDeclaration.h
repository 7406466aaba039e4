// Named vertex layouts, read from the engine's "VertexDeclarations.xml" and built into Direct3D vertex
// declarations. Mesh files name the layout of their vertex data after one of them, and the reader
// checks each file's stride against its vertex size.
#pragma once

#include "engine/NEArray.h"
#include "platform/NECom.h"
#include "platform/NED3D9.h"

#include <cstdint>
#include <string>

class NEVertexDeclaration
{
public:
    static constexpr const char* kFileName = "VertexDeclarations.xml";
    // Offsets run per stream; streams above this one are refused.
    static constexpr int kLastStream = 1;

    std::string name;
    NEComPtr<IDirect3DVertexDeclaration9> d3dDeclaration; // none when there was no device or it failed
    int32_t vertexSize = 0;                               // bytes per vertex in stream 0
    uint8_t hasTangentSpace = 0;
    uint8_t hasNormal = 0;
    uint8_t hasTexture = 0;
    uint8_t hasTangent = 0;
    uint8_t hasBinormal = 0;
    uint8_t halfTexture = 0;
    uint8_t halfNormal = 0;
    uint8_t halfTangent = 0;
    uint8_t halfBinormal = 0;
    uint8_t packTexture = 0;

    // Reads the declarations file at `path` and appends one record per "declaration", in file order.
    // With a device each gets its Direct3D declaration. Every step is logged with the "[MeshBank]" tag.
    static void LoadFile(const std::string& path, IDirect3DDevice9* device,
                         NEArray<NEVertexDeclaration*>* list);

    // The first record whose name equals `name` byte for byte, or null.
    static NEVertexDeclaration* Find(const NEArray<NEVertexDeclaration*>& list, const std::string& name);
};
