// Physics shapes from mesh files, and the rigid-body records of the meshes that use them.
#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"
#include "engine/NEDebugOutput.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/hkpMoppCompilerSettings.h"
#include "physics/collide/mopp/hkpMoppShapeMediator.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr float kToPhysics = 0.1f;
constexpr float kMinHalfExtent = 0.1f;
// The convex radius of boxes and the triangle radius of meshes.
constexpr float kConvexRadius = hkpTriangleShape::DEFAULT_CONVEX_RADIUS;
constexpr int kPartIndexBits = 12;
constexpr int kShapeKindBox = 5;
constexpr int kShapeKindSphere = 2;
constexpr int kShapeKindMesh = 22;
constexpr hkUint8 kWeldingType = hkpTriangleShape::WELDING_TYPE_CLOCKWISE;

hkVector4 HalfExtents(const NEMeshBounds& bounds, float scale)
{
    float h[3] = {bounds.size.x, bounds.size.y, bounds.size.z};
    for (float& v : h)
    {
        v = v * 0.5f * scale * kToPhysics;
        // Also a size or scale that is not a number ends at the smallest extent.
        if (!(v >= kMinHalfExtent)) v = kMinHalfExtent;
    }
    return hkVector4(h[0], h[1], h[2], 0.0f);
}

// Every list of a file is placed around the file's centre, which is the offset of the bodies made from
// it, so that each list lies where its triangles are drawn (not moved onto that centre from its own).
void MakePhysicsArrays(NEMeshBounds& list, const D3DXVECTOR3& fileCentre)
{
    if (!list.physicsVertices.empty() || list.triangles.empty()) return;
    const size_t corners = list.triangles.size() * 3;
    list.physicsVertices.resize(corners * 4);
    list.physicsIndices.resize(corners);
    float* out = list.physicsVertices.data();
    for (const NEMeshTriangle& t : list.triangles)
        for (const D3DXVECTOR3* corner : {&t.a, &t.b, &t.c})
        {
            *out++ = (corner->x - fileCentre.x) * kToPhysics;
            *out++ = (corner->y - fileCentre.y) * kToPhysics;
            *out++ = (corner->z - fileCentre.z) * kToPhysics;
            *out++ = 0.0f;
        }
    for (size_t k = 0; k < corners; ++k) list.physicsIndices[k] = uint32_t(k);
}

// The extended mesh over the lists, its tree and its welding; null when no list could be used or
// the tree could not be built.
hkpShape* BuildMeshShape(const std::vector<NEMeshBounds*>& lists, const D3DXVECTOR3& fileCentre)
{
    hkpExtendedMeshShape* mesh = new hkpExtendedMeshShape(kConvexRadius, kPartIndexBits);
    if (!mesh) return nullptr;
    int parts = 0;
    for (NEMeshBounds* list : lists)
    {
        MakePhysicsArrays(*list, fileCentre);
        if (list->physicsIndices.empty()) continue;
        hkpExtendedMeshShape::TrianglesSubpart part;
        part.m_numTriangleShapes = list->TriangleCount();
        part.m_vertexBase = list->physicsVertices.data();
        part.m_vertexStriding = 4 * sizeof(float);
        part.m_numVertices = int(list->physicsIndices.size());
        part.m_extrusion.setZero4();
        part.m_indexBase = list->physicsIndices.data();
        part.m_indexStriding = 3 * sizeof(uint32_t);
        part.m_stridingType = hkpExtendedMeshShape::INDICES_INT32;
        part.m_flipAlternateTriangles = 0;
        part.m_materialIndexStridingType = hkpExtendedMeshShape::MATERIAL_INDICES_INT8;
        part.m_numMaterials = 1;
        if (mesh->addTrianglesSubpart(part) == HK_SUCCESS) ++parts;
    }
    hkpMoppBvTreeShape* tree = nullptr;
    if (parts > 0)
    {
        // The engine's meshes use unchunked code: the tree hands out the mesh's own shape keys.
        hkpMoppCompilerSettings settings;
        settings.enableChunks = 0;
        settings.useCachedMediator = 0;
        if (hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(mesh, settings))
        {
            tree = new hkpMoppBvTreeShape(mesh, code);
            code->removeReference();
            if (tree) mesh->computeWeldingInfo(tree, kWeldingType);
        }
    }
    mesh->removeReference(); // the tree holds it now, or nobody does
    return tree;
}

} // namespace

NEMeshData::~NEMeshData()
{
    for (PhysicsShape& built : physicsShapes)
        if (built.shape) built.shape->removeReference();
}

bool NEMeshData::BuildPhysicsShape(int kind, float scale)
{
    // One file may be described as a box by one mesh description and as a sphere, or at another scale,
    // by another: each gets its own shape.
    for (const PhysicsShape& built : physicsShapes)
    {
        const bool sameScale = built.scale == scale || (std::isnan(built.scale) && std::isnan(scale));
        if (built.kind == kind && (kind == kPhysicsMesh || sameScale))
        {
            physicsShape = built.shape;
            shapeKind = built.shapeKind;
            return true;
        }
    }
    PhysicsShape built;
    built.kind = kind;
    built.scale = scale;
    if (kind == kPhysicsMesh)
    {
        std::vector<NEMeshBounds*> lists;
        if (version == 2 && physicsParts.Count() > 0)
            for (NEMeshCollisionPart& part : physicsParts) lists.push_back(&part.bounds);
        else
        {
            if (version == 2)
                NEDebugOutput::Write("[WARNING] No physic mesh data in file %s, using geometry data.",
                                     name.c_str());
            for (NEMeshFileObject& object : objects) lists.push_back(&object.bounds);
        }
        built.shape = BuildMeshShape(lists, bounds.centre);
        built.shapeKind = kShapeKindMesh;
        if (!built.shape)
            NEDebugOutput::Write("[WARNING] No usable physic mesh in file %s, using a box.", name.c_str());
    }
    else if (kind != kPhysicsBox && kind != kPhysicsSphere)
    {
        NEDebugOutput::Write("[WARNING] Physic shape %s is not supported in file %s, using a box.",
                             kind == kPhysicsCylinder ? "cylinder" : std::to_string(kind).c_str(),
                             name.c_str());
    }

    if (!built.shape)
    {
        const hkVector4 h = HalfExtents(bounds, scale);
        if (kind == kPhysicsSphere)
        {
            built.shape = new hkpSphereShape(std::max(h(0), std::max(h(1), h(2))));
            built.shapeKind = kShapeKindSphere;
        }
        else
        {
            built.shape = new hkpBoxShape(h, kConvexRadius);
            built.shapeKind = kShapeKindBox;
        }
    }
    if (!built.shape) return false;
    physicsShapes.push_back(built);
    physicsShape = built.shape;
    shapeKind = built.shapeKind;
    return true;
}

bool NEMesh::BuildPhysicsShape(hkpRigidBodyCinfo& info)
{
    if (!meshData || !meshData->BuildPhysicsShape(shapeType, physicsScale)) return false;
    info.m_shape = meshData->physicsShape;
    hkpMassPropertiesUtil::setBodyMassPropertiesFromShape(info.m_shape, mass > 0.0f ? mass : 0.0f, info);
    if (mass > 0.0f)
    {
        info.m_motionType = 1;  // dynamic
        info.m_qualityType = 4; // moving
    }
    else
    {
        info.m_motionType = 7;  // fixed
        info.m_qualityType = 1; // fixed
    }
    return true;
}
