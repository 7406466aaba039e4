#include "physics/collide/mopp/hkpMoppCompiler.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/math/hkMath.h"
#include "physics/collide/mopp/hkpMoppCodeGenerator.h"
#include "physics/collide/mopp/hkpMoppCostFunction.h"
#include "physics/collide/mopp/hkpMoppDefaultAssembler.h"
#include "physics/collide/mopp/hkpMoppDefaultSplitter.h"

#include <cfloat>
#include <cmath>

hkpMoppBuildInput::hkpMoppBuildInput(const hkpMoppCompilerSettings& settings)
{
    const bool chunks = settings.enableChunks != 0;
    const bool interleaved = settings.enableInterleavedBuilding != 0 && !chunks;
    costWeights[0] = 1.0f;
    if (settings.useCostWeight4 == 0 || chunks) costWeights[4] = 0.0f;
    assemblerParameters.relativeFitToleranceOfInternalNodes = settings.relativeNodeTolerance;
    assemblerParameters.absoluteFitToleranceOfInternalNodes = settings.absoluteNodeTolerance;
    assemblerParameters.absoluteFitToleranceOfTriangles = settings.primitiveTolerance;
    assemblerParameters.absoluteFitToleranceOfAxisAlignedTriangles = settings.tolerance;
    assemblerParameters.groupLevels = 5;
    assemblerParameters.interleavedBuilding = interleaved;
    splitParameters.maxPrimitiveSplits = settings.enablePrimitiveSplitting ? 1000 : 0;
    splitParameters.maxPrimitiveSplitsPerNode = settings.enablePrimitiveSplitting ? 50 : 0;
    splitParameters.minRangeMaxListCheck = 5;
    splitParameters.interleavedBuilding = interleaved;
    enableChunks = chunks;
}

namespace
{
const hkReal R2 = 0.70710678f; // 1 / sqrt(2)
const hkReal R3 = 0.57735027f; // 1 / sqrt(3)
alignas(16) const hkReal s_directions[hkpMoppCompiler::NUM_SPLIT_DIRECTIONS][4] = {
    {1, 0, 0, 0},     {0, 1, 0, 0},     {0, 0, 1, 0},     {0, R2, R2, 0},  {R2, 0, R2, 0},
    {R2, R2, 0, 0},   {0, R2, -R2, 0},  {R2, 0, -R2, 0},  {R2, -R2, 0, 0}, {R3, R3, R3, 0},
    {R3, R3, -R3, 0}, {R3, -R3, R3, 0}, {R3, -R3, -R3, 0}};
const hkReal s_penalties[hkpMoppCompiler::NUM_SPLIT_DIRECTIONS] = {
    0, 0, 0, 0.2f, 0.2f, 0.2f, 0.25f, 0.25f, 0.25f, 0.3f, 0.32f, 0.32f, 0.34f};

// The root grid: a margin around the primitives covers the rounding of a query's conversion into the
// 24-bit space (a few units of the grid and of the coordinates' own precision).
struct RootFrame
{
    double origin[3];
    double scale;
};

RootFrame makeRootFrame(const double* mn, const double* mx, double precision)
{
    RootFrame f;
    double extent = 0.0;
    for (int k = 0; k < 3; ++k) extent = std::max(extent, mx[k] - mn[k]);
    extent += 2.0 * precision;
    if (!(extent > 0.0)) extent = 1.0; // every primitive at one point
    // 8 grid units of room on each side.
    const double room = extent * 8.0 / (254.0 * 65536.0);
    extent += 2.0 * room;
    // The code stores its corner and scale as floats; the primitives are placed with those values.
    const float scale = float(254.0 * 65536.0 / extent);
    f.scale = double(scale);
    for (int k = 0; k < 3; ++k) f.origin[k] = double(float(mn[k] - precision - room));
    return f;
}
} // namespace

const hkVector4* hkpMoppCompiler::getSplitDirections()
{
    return reinterpret_cast<const hkVector4*>(s_directions);
}
const hkReal* hkpMoppCompiler::getSplitDirectionPenalties()
{
    return s_penalties;
}

hkpMoppCode* hkpMoppCompiler::buildMoppCode(const hkpMoppBuildInput& input, hkpMoppMediator* mediator)
{
    mediator->prepare(getSplitDirections(), NUM_SPLIT_DIRECTIONS);
    const int n = mediator->primitiveCount() > 0 ? mediator->primitiveCount() : 0;
    // Each primitive's box, one axis at a time from the mediator's records, then taken into the 24-bit space
    // in place; the records' keys are all that is kept of them. The coordinates' magnitude sets the
    // precision margin.
    hkArray<hkpMoppSplitPrimitive> primitives;
    primitives.setSize(n);
    double mn[3] = {0, 0, 0};
    double mx[3] = {0, 0, 0};
    double magnitude = 0.0;
    if (n > 0)
    {
        hkArray<hkpMoppCompilerPrimitive> records;
        records.setSize(n);
        mediator->listPrimitives(records.begin());
        // The records are measured a block at a time on the three axes, so that each block is copied into the
        // primitives while it is still in the cache.
        hkReal lo[3], hi[3];
        for (int k = 0; k < 3; ++k)
        {
            lo[k] = HK_REAL_MAX;
            hi[k] = -HK_REAL_MAX;
        }
        enum
        {
            MEASURED_BLOCK = 1024
        };
        for (int first = 0; first < n; first += MEASURED_BLOCK)
        {
            hkpMoppCompilerPrimitive* block = records.begin() + first;
            const int count = std::min(int(MEASURED_BLOCK), n - first);
            hkpMoppSplitPrimitive* out = primitives.begin() + first;
            for (int k = 0; k < 3; ++k)
            {
                hkReal blockLo, blockHi;
                mediator->measureAlong(getSplitDirections()[k], k, block, count, blockLo, blockHi);
                lo[k] = std::min(lo[k], blockLo);
                hi[k] = std::max(hi[k], blockHi);
                for (int i = 0; i < count; ++i)
                {
                    out[i].m_min[k] = block[i].m_extentMin;
                    out[i].m_max[k] = block[i].m_extentMax;
                }
            }
            for (int i = 0; i < count; ++i) out[i].set(first + i, block[i].m_primitiveKey);
        }
        for (int k = 0; k < 3; ++k)
        {
            mn[k] = lo[k];
            mx[k] = hi[k];
            magnitude = std::max(magnitude, std::max(std::fabs(double(lo[k])), std::fabs(double(hi[k]))));
        }
    }
    const double precision = 4.0 * magnitude * double(FLT_EPSILON);
    const RootFrame frame = makeRootFrame(mn, mx, precision);

    const hkInt32 top = (1 << 24) - 1;
    for (int i = 0; i < n; ++i)
    {
        hkpMoppSplitPrimitive& p = primitives[i];
        for (int k = 0; k < 3; ++k)
        {
            double lo = std::floor((p.m_min[k] - precision - frame.origin[k]) * frame.scale) - 2.0;
            double hi = std::ceil((p.m_max[k] + precision - frame.origin[k]) * frame.scale) + 2.0;
            if (!(lo >= 0.0)) lo = 0.0; // also a primitive that is not a number: it spans the domain
            if (!(hi <= double(top))) hi = double(top);
            if (!(hi >= lo)) hi = lo;
            p.m_min[k] = float(hkInt32(lo));
            p.m_max[k] = float(hkInt32(hi));
        }
    }

    // Room for about twice the bytes per primitive that meshes take (the buffer is written from its end:
    // what stays unused is never touched).
    hkpMoppCostFunction cost(input.costWeights);
    hkpMoppCodeGenerator generator((n + input.splitParameters.maxPrimitiveSplits) * 32);
    hkpMoppDefaultAssembler assembler(input.assemblerParameters, &generator);
    hkArray<hkUint8> chunked;
    hkArray<hkUint32> remap;
    bool built;
    if (input.enableChunks)
    {
        // Chunks are planned over the whole tree.
        hkArray<hkpMoppTreeNode> nodes;
        hkpMoppDefaultSplitter::buildHierarchy(cost, input.splitParameters, primitives, nodes);
        primitives.clearAndDeallocate();
        built = assembler.assembleChunked(nodes, input.chunkInfo.maxChunkSize, chunked, remap);
    }
    else
    {
        // The tree is split as its code is written: no node is kept.
        built = assembler.assembleSplitting(cost, primitives);
        primitives.clearAndDeallocate();
    }
    if (!built)
    {
        hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, hkpMoppCodeGenerator::CODE_TOO_LARGE_ID,
                            "The MOPP code of this shape would need jumps of 16 MB or more; split the mesh.",
                            ".\\Collide\\Mopp\\Builder\\hkpMoppCompiler", 0);
        return nullptr;
    }
    if (input.enableChunks) generator.pushBytes(chunked.begin(), chunked.getSize());
    hkpMoppCode* code = generator.createCode();
    if (code)
    {
        code->m_chunkRemap.swap(remap);
        code->m_origin.set(hkReal(frame.origin[0]), hkReal(frame.origin[1]), hkReal(frame.origin[2]),
                           hkReal(frame.scale));
        code->m_unchunked = input.enableChunks ? 0 : 1;
        if (!input.enableChunks) code->buildKeyIndex(n);
    }
    return code;
}
