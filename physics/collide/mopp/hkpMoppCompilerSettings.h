// The build settings of a MOPP and the compiler input made from them.
#pragma once

#include "physics/base/math/hkVector4.h"

struct hkpMoppCompilerSettings
{
    hkpMoppCompilerSettings() { tolerance.set(0.05f, 0.05f, 0.05f, 0.0f); }

    // Fit tolerances per axis and for nodes and primitives.
    hkVector4 tolerance;
    hkReal relativeNodeTolerance = 0.4f;
    hkReal absoluteNodeTolerance = 0.1f;
    hkReal primitiveTolerance = 0.3f;
    hkUint8 useCostWeight4 = 1;
    hkUint8 enablePrimitiveSplitting = 1;
    hkUint8 enableChunks = 0;
    hkUint8 enableInterleavedBuilding = 1;
    hkUint8 useCachedMediator = 0;
};

// What the compiler runs on: split parameters, cost weights, assembler parameters and, for chunked code,
// the chunk information.
struct hkpMoppBuildInput
{
    struct SplitParameters
    {
        hkReal splitTolerance = 0.2f;
        int maxPrimitiveSplits = 1000;
        int maxPrimitiveSplitsPerNode = 10;
        int minRangeMaxListCheck = 5;
        int checkAllEveryN = 5;
        hkUint8 interleavedBuilding = 1;
    };
    struct AssemblerParameters
    {
        AssemblerParameters() { absoluteFitToleranceOfAxisAlignedTriangles.set(0.2f, 0.2f, 0.05f, 0.0f); }
        hkReal relativeFitToleranceOfInternalNodes = 0.5f;
        hkReal absoluteFitToleranceOfInternalNodes = 0.2f;
        hkReal absoluteFitToleranceOfTriangles = 1.0f;
        hkVector4 absoluteFitToleranceOfAxisAlignedTriangles;
        int groupLevels = 5;
        hkUint8 interleavedBuilding = 1;
    };
    struct ChunkInfo
    {
        int maxChunkSize = 512;
        int maxPrimitivesPerChunk = 256;
    };

    hkpMoppBuildInput() = default;
    // The input the shape build makes from the settings.
    explicit hkpMoppBuildInput(const hkpMoppCompilerSettings& settings);

    SplitParameters splitParameters;
    hkReal costWeights[6] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f};
    AssemblerParameters assemblerParameters;
    hkUint8 enableChunks = 0;
    ChunkInfo chunkInfo;
};
