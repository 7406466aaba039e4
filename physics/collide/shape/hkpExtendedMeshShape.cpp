/*
 * Holds a collision mesh made of triangle lists, read in place from the caller's buffers, and of
 * lists of convex children with an optional placement. Adding a subpart checks its buffers once
 * and merges its bounds into one local box, so later reads go through the stored pointers without
 * checking indices again; the buffers must therefore outlive the mesh and keep their contents. The
 * key walk goes through the triangles first and the convex children after them, and a key is then
 * turned into a child shape or its filter info. Scaling has to be set before triangles are added,
 * and welding codes computed after the last of them, because box and code layout are fixed at
 * those moments.
 */
#include "physics/collide/shape/hkpExtendedMeshShape.h"

#include "physics/base/error/hkMessageHook.h"

#include <cstring>
#include <new>

#include "physics/base/math/hkTransform.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpBvTreeShape.h"
#include "physics/collide/shape/hkpConvexTransformShape.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/collide/shape/hkpWeldingUtility.h"

namespace
{
// A placement counts as set when it differs from none by more than this in any entry.
constexpr hkReal PLACEMENT_TOLERANCE = 0.001f;

// The placement a shapes subpart's children are served with (none within the tolerance of none).
void placementOf(const hkpExtendedMeshShape::ShapesSubpart& part, hkTransform& placement)
{
    // Rotation is tested first because a part with both flags set needs both: this branch applies
    // the translation too, while the offset branch would drop the rotation.
    if (part.m_rotationSet)
        placement.set(part.m_rotation, part.m_translation);
    else if (part.m_offsetSet)
        placement.set(hkQuaternion::getIdentity(), part.m_translation);
    else
        placement.setIdentity();
}

// Copies the bytes out instead of dereferencing a cast pointer, since a caller's stride may leave
// a value at an address not aligned for T.
template<typename T>
HK_FORCE_INLINE T readAt(const void* base, hkLong byteOffset)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(base) + byteOffset, sizeof(T));
    return value;
}
} // namespace

// ---- Shapes subparts --------------------------------------------------------------------------------------

hkpExtendedMeshShape::ShapesSubpart::ShapesSubpart()
{
    m_type = SUBPART_SHAPE;
    m_rotation.setIdentity();
    m_translation.setZero4();
}

hkpExtendedMeshShape::ShapesSubpart::ShapesSubpart(const hkpConvexShape* const* childShapes,
                                                   int numChildShapes, const hkVector4& offset)
    : ShapesSubpart()
{
    setChildren(childShapes, numChildShapes);
    m_translation = offset;
    // The w of the caller's vector carries no placement, so it is cleared before the translation
    // is used in transforms.
    m_translation.zeroW();
    for (int i = 0; i < 3; ++i)
    {
        // Each axis is tested alone. An offset of (0.0005, 0, 0) does not set the flag, so the
        // children are served unplaced although m_translation keeps the small value; (0.002, 0, 0)
        // sets it.
        if (hkMath::fabs(offset(i)) > PLACEMENT_TOLERANCE) m_offsetSet = 1;
    }
}

// The delegated constructor takes the references and judges the translation; only the rotation is
// left to do here.
hkpExtendedMeshShape::ShapesSubpart::ShapesSubpart(const hkpConvexShape* const* childShapes,
                                                   int numChildShapes, const hkTransform& transform)
    : ShapesSubpart(childShapes, numChildShapes, transform.getTranslation())
{
    m_rotation.setFromRotation(transform.getRotation());
    const hkRotation& r = transform.getRotation();
    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
        {
            const hkReal identity = row == col ? 1.0f : 0.0f;
            // Matrix entries are compared, not an angle. A turn of 0.01 radians puts about 0.01
            // off the diagonal and sets the flag; one of 0.0005 radians stays under the tolerance
            // and counts as no rotation.
            if (hkMath::fabs(r(row, col) - identity) > PLACEMENT_TOLERANCE) m_rotationSet = 1;
        }
    }
}

// The copy takes its own reference to each child but does not take over the placed children, which
// belong to the record they were built for; buildPlacedChildren makes them for the record stored
// in a mesh.
hkpExtendedMeshShape::ShapesSubpart::ShapesSubpart(const ShapesSubpart& other) : Subpart(other)
{
    setChildren(other.m_childShapes.begin(), other.m_childShapes.getSize());
    m_offsetSet = other.m_offsetSet;
    m_rotationSet = other.m_rotationSet;
    m_rotation = other.m_rotation;
    m_translation = other.m_translation;
}

hkpExtendedMeshShape::ShapesSubpart&
hkpExtendedMeshShape::ShapesSubpart::operator=(const ShapesSubpart& other)
{
    // Without this test, releaseChildren would empty the very list that setChildren reads next.
    if (this == &other) return *this;
    Subpart::operator=(other);
    // The old references must go first, because setChildren clears the list without dropping them.
    // A child that both records name survives, as the other record still holds its reference.
    releaseChildren();
    setChildren(other.m_childShapes.begin(), other.m_childShapes.getSize());
    m_offsetSet = other.m_offsetSet;
    m_rotationSet = other.m_rotationSet;
    m_rotation = other.m_rotation;
    m_translation = other.m_translation;
    return *this;
}

hkpExtendedMeshShape::ShapesSubpart::~ShapesSubpart()
{
    releaseChildren();
}

// Takes one reference per entry, so a shape listed twice is held twice, matching the one release
// per entry in releaseChildren. Call it only when the list holds no references. Null entries are
// kept in their place, which lets addShapesSubpart see them and refuse the part.
void hkpExtendedMeshShape::ShapesSubpart::setChildren(const hkpConvexShape* const* childShapes,
                                                      int numChildShapes)
{
    m_childShapes.clear();
    if (numChildShapes <= 0) return;
    m_childShapes.reserveExactly(numChildShapes);
    for (int i = 0; i < numChildShapes; ++i)
    {
        const hkpConvexShape* child = childShapes[i];
        if (child) const_cast<hkpConvexShape*>(child)->addReference();
        m_childShapes.pushBackUnchecked(child);
    }
}

void hkpExtendedMeshShape::ShapesSubpart::releaseChildren()
{
    // The placed shapes were constructed around the children, so they go while this record still
    // holds the children. Both lists end up empty, which makes a second call harmless.
    for (const hkpShape* placed : m_placedChildren) const_cast<hkpShape*>(placed)->removeReference();
    m_placedChildren.clearAndDeallocate();
    for (const hkpConvexShape* child : m_childShapes)
    {
        if (child) const_cast<hkpConvexShape*>(child)->removeReference();
    }
    m_childShapes.clearAndDeallocate();
}

// ---- The mesh ---------------------------------------------------------------------------------------------

hkpExtendedMeshShape::hkpExtendedMeshShape(hkReal triangleRadius, int numBitsForSubpartIndex)
    : hkpShapeCollection(HK_SHAPE_EXTENDED_MESH),
      m_numBitsForSubpartIndex(hkMath::clamp(numBitsForSubpartIndex, 1, 31)),
      m_weldingType(hkpTriangleShape::WELDING_TYPE_NONE), m_triangleRadius(triangleRadius),
      m_weldingComputed(false)
{
    checkSize("hkpExtendedMeshShape", "triangle radius", triangleRadius);
    m_scaling.set(1.0f, 1.0f, 1.0f, 1.0f);
    // Negative half extents mean that nothing has been merged yet; mergeIntoMeshAabb and getAabb
    // look for this in the x entry.
    m_aabbHalfExtents.setAll(-HK_REAL_MAX);
    m_aabbCenter.setZero4();
}

// The scale reaches triangle vertices when they are read, but a subpart's box is merged when it is
// added. Set it before adding triangles, or the box keeps the size of the earlier scale. Convex
// children are not scaled by it.
void hkpExtendedMeshShape::setScaling(const hkVector4& scaling)
{
    checkPoint("hkpExtendedMeshShape", "scaling", scaling);
    m_scaling = scaling;
}

hkpExtendedMeshShape::hkpExtendedMeshShape(const StorageMeshDescription& mesh)
    : hkpExtendedMeshShape(mesh.m_radius, mesh.m_numBitsForSubpartIndex)
{
    // Comes before the loop because addTrianglesSubpart measures its box from scaled vertices.
    setScaling(mesh.m_scaling);
    int numTriangles = 0;
    bool allAdded = true;
    for (int s = 0; s < mesh.m_trianglesSubparts.getSize(); ++s)
    {
        const StorageMeshDescription::TrianglesSubpart& stored = mesh.m_trianglesSubparts[s];
        TrianglesSubpart part;
        // The division drops leftover indices: 7 of them give 2 triangles here, and the
        // completeness test below then refuses the subpart.
        part.m_numTriangleShapes = stored.m_indices.getSize() / 3;
        // The mesh keeps pointers into the description's arrays, here and for indices and
        // materials, so the description has to outlive the mesh unchanged.
        part.m_vertexBase = stored.m_vertices.begin();
        part.m_vertexStriding = 3 * int(sizeof(hkReal));
        part.m_numVertices = stored.m_vertices.getSize() / 3;
        part.m_indexBase = stored.m_indices.begin();
        part.m_indexStriding = 3 * int(sizeof(hkUint32));
        part.m_stridingType = INDICES_INT32;
        part.m_extrusion = stored.m_extrusion;
        part.m_flipAlternateTriangles = stored.m_flipAlternateTriangles;
        if (!stored.m_materialIndices.isEmpty())
        {
            part.m_materialIndexBase = stored.m_materialIndices.begin();
            part.m_materialIndexStriding = 1;
            part.m_materialIndexStridingType = MATERIAL_INDICES_INT8;
            part.m_materialBase = stored.m_materials.begin();
            part.m_materialStriding = hkInt16(sizeof(hkUint32));
            // The count field has 16 bits. Unclamped, 70000 materials would wrap to 4464, and
            // valid indices could be refused; the 8-bit indices used here reach no further than
            // entry 255 anyway.
            part.m_numMaterials = hkUint16(hkMath::min2(stored.m_materials.getSize(), 0xffff));
        }
        // Whole triangles only, and a material index for each.
        const bool complete = stored.m_indices.getSize() % 3 == 0 &&
                              (stored.m_materialIndices.isEmpty() ||
                               stored.m_materialIndices.getSize() >= part.m_numTriangleShapes);
        if (complete && addTrianglesSubpart(part) == HK_SUCCESS)
        {
            numTriangles += part.m_numTriangleShapes;
            continue;
        }
        allAdded = false;
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, STORAGE_SUBPART_REFUSED_ID, __FILE__, __LINE__,
            "hkpExtendedMeshShape: storage-mesh triangles subpart %d is refused; the mesh goes "
            "without it",
            s);
    }
    m_weldingType = mesh.m_weldingType;
    if (mesh.m_weldingInfo.isEmpty()) return;
    // The codes lie in one run over all triangles in subpart order, so a single refused subpart
    // shifts the rest. With subparts of 10, 5 and 20 triangles and the second refused, the third's
    // codes start at 15 while the offsets below would place them at 10.
    if (!allAdded || mesh.m_weldingInfo.getSize() != numTriangles)
    {
        hkMessageHook::sendf(
            hkMessageHook::MESSAGE_WARNING, STORAGE_WELDING_REFUSED_ID, __FILE__, __LINE__,
            "hkpExtendedMeshShape: %d storage-mesh welding codes for %d triangles are refused; "
            "the mesh is not welded",
            mesh.m_weldingInfo.getSize(), numTriangles);
        return;
    }
    // The codes as computeWeldingInfo leaves them.
    int offset = 0;
    for (TrianglesSubpart& part : m_trianglesSubparts)
    {
        // A running total: subparts of 10 and 5 triangles get the offsets 0 and 10, and triangle 2
        // of the second finds its code at entry 12.
        part.m_triangleOffset = offset;
        offset += part.m_numTriangleShapes;
    }
    m_weldingInfo = mesh.m_weldingInfo;
    m_disableWelding = true;
    // From here on a newly added triangles subpart is marked as unwelded, since the codes do not
    // cover it.
    m_weldingComputed = true;
}

hkpExtendedMeshShape::hkpExtendedMeshShape(hkFinishLoadedObjectFlag flag)
    : hkpShapeCollection(flag), m_trianglesSubparts(flag), m_shapesSubparts(flag), m_weldingInfo(flag),
      m_weldingComputed(false)
{
    // Unless loading is being finished, the loaded fields are left untouched.
    if (!flag.m_finishing) return;
    // The loaded value did not pass through the other constructor's clamp, and the shifts in
    // canAddSubpart need it within 1 to 31.
    m_numBitsForSubpartIndex = hkMath::clamp(m_numBitsForSubpartIndex, 1, 31);
    // Data loaded from an older layout leaves the material-index striding type 0: 8-bit indices.
    for (TrianglesSubpart& part : m_trianglesSubparts)
        if (part.m_materialIndexStridingType == MATERIAL_INDICES_INVALID)
            part.m_materialIndexStridingType = MATERIAL_INDICES_INT8;
    // Has to precede the checks below: checkMaterials reads every type but the 8-bit one as 16-bit
    // indices and would misread these buffers.
    for (ShapesSubpart& part : m_shapesSubparts)
        if (part.m_materialIndexStridingType == MATERIAL_INDICES_INVALID)
            part.m_materialIndexStridingType = MATERIAL_INDICES_INT8;
    m_trianglesSubparts.useInlineStorage();

    // The loaded buffers are checked once here, as addTrianglesSubpart checks a caller's, so that the key
    // walk and getChildShape can trust them.
    for (int s = 0; s < m_trianglesSubparts.getSize(); ++s)
    {
        TrianglesSubpart& part = m_trianglesSubparts[s];
        // With no box asked for, only the indices and materials are checked; vertices are not
        // read, and the mesh goes on with the box it was loaded with.
        if (checkTrianglesSubpart(part, nullptr, nullptr)) continue;
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, LOADED_TRIANGLES_REFUSED_ID, __FILE__, __LINE__,
                             "hkpExtendedMeshShape: loaded triangles subpart %d overruns its buffers; it is "
                             "kept empty",
                             s);
        // The subpart is emptied rather than removed, so the subparts after it keep their numbers
        // and with them their shape keys.
        part.m_numTriangleShapes = 0;
    }
    // A subpart whose welding codes are not all there goes unwelded.
    for (TrianglesSubpart& part : m_trianglesSubparts)
    {
        // The sum is taken in the wider type so that a large loaded offset plus the count cannot
        // overflow an int before the comparison.
        if (part.m_triangleOffset < 0 ||
            hkLong(part.m_triangleOffset) + part.m_numTriangleShapes > hkLong(m_weldingInfo.getSize()))
            part.m_triangleOffset = NO_WELDING_INFO;
    }
    for (int s = 0; s < m_shapesSubparts.getSize(); ++s)
    {
        ShapesSubpart& part = m_shapesSubparts[s];
        // The placed children of the run that stored the mesh are gone: they are made again.
        new (&part.m_placedChildren) hkArray<const hkpShape*>();
        // Materials and children are judged together; one missing child is enough to empty the
        // whole subpart, because later code calls each child without a null test.
        bool usable = checkMaterials(part, part.getNumChildShapes());
        for (const hkpConvexShape* child : part.m_childShapes) usable = usable && child;
        if (!usable)
        {
            hkMessageHook::sendf(
                hkMessageHook::MESSAGE_WARNING, LOADED_SHAPES_REFUSED_ID, __FILE__, __LINE__,
                "hkpExtendedMeshShape: loaded shapes subpart %d has a child or material that is "
                "not there; it is kept empty",
                s);
            // The mesh gives the subpart up with the references its record holds; the loaded list itself is
            // not the mesh's to free.
            for (const hkpConvexShape* child : part.m_childShapes)
                if (child) const_cast<hkpConvexShape*>(child)->removeReference();
            new (&part.m_childShapes) hkArray<const hkpConvexShape*>();
        }
        // Runs after both lists are settled; for a subpart just emptied it makes nothing.
        buildPlacedChildren(part);
    }
    m_weldingComputed = !m_weldingInfo.isEmpty();
}

hkpExtendedMeshShape::~hkpExtendedMeshShape() = default;

// Tells whether one more subpart fits the shape key; numSubparts is the count before adding, hence
// the strict comparison. With 12 bits there may be 1 << 11 = 2048 subparts of each kind, and child
// numbers run up to 0xFFFFF, so 1048576 children fit. The remaining bit tells the two kinds apart.
// The clamp to 1 to 31 keeps both shift counts valid.
bool hkpExtendedMeshShape::canAddSubpart(int numSubparts, int numChildren) const
{
    // numBits - 1 bits name the subpart, 32 - numBits the child.
    const hkUint32 maxSubparts = hkUint32(1) << (m_numBitsForSubpartIndex - 1);
    const hkUint32 maxChildren = 0xFFFFFFFFu >> m_numBitsForSubpartIndex;
    return hkUint32(numSubparts) < maxSubparts && numChildren >= 0 &&
           hkUint32(numChildren) <= maxChildren + 1u;
}

void hkpExtendedMeshShape::mergeIntoMeshAabb(const hkAabb& aabb)
{
    hkAabb mesh;
    // For the first box there is nothing to join: the stored half extents are still the negative
    // marker and would give an inverted box.
    if (m_aabbHalfExtents(0) < 0.0f)
    {
        mesh = aabb;
    }
    else
    {
        mesh.m_min.setSub4(m_aabbCenter, m_aabbHalfExtents);
        mesh.m_max.setAdd4(m_aabbCenter, m_aabbHalfExtents);
        mesh.includeAabb(aabb);
    }
    // Leaves the marker in place when there is still nothing to hold, so getAabb goes on answering
    // an empty box.
    if (mesh.isEmpty()) return;
    mesh.getCenter(m_aabbCenter);
    mesh.getHalfExtents(m_aabbHalfExtents);
    // Centre and half extents round; widen by the rounding so that the stored box still holds every point.
    hkVector4 lo, hi, slack;
    lo.setSub4(m_aabbCenter, m_aabbHalfExtents);
    hi.setAdd4(m_aabbCenter, m_aabbHalfExtents);
    // After these two lines a positive entry says how far the stored face lies inside the true
    // one. Half extents widen both sides alike, so the larger of the two is taken; if the true
    // minimum is -1 and the stored one comes out as -0.9999, the half extent grows by 0.0001.
    lo.setSub4(lo, mesh.m_min);
    hi.setSub4(mesh.m_max, hi);
    slack.setMax4(lo, hi);
    // The zero floor keeps a stored box that already reaches beyond the true one from being
    // shrunk.
    slack.setMax4(slack, hkVector4(0.0f, 0.0f, 0.0f, 0.0f));
    m_aabbHalfExtents.add4(slack);
    m_aabbCenter.zeroW();
    m_aabbHalfExtents.zeroW();
}

void hkpExtendedMeshShape::readTriangleIndices(const TrianglesSubpart& part, int index, hkUint32* out) const
{
    // The stride is in bytes, and the product is formed in the wider type so that large index
    // buffers do not overflow it.
    const hkLong row = hkLong(index) * part.m_indexStriding;
    hkUint32 idx[3];
    if (part.m_stridingType == INDICES_INT16)
    {
        for (int k = 0; k < 3; ++k) idx[k] = readAt<hkUint16>(part.m_indexBase, row + 2 * k);
    }
    else
    {
        for (int k = 0; k < 3; ++k) idx[k] = readAt<hkUint32>(part.m_indexBase, row + 4 * k);
    }
    // Odd triangles of a flipping subpart swap their last two vertices. Only the lowest bit of the
    // mask counts, so that no mask can reach past the three indices of a row.
    const int flip = (part.m_flipAlternateTriangles & index) & 1;
    // With the mask at 1, triangle 3 gets flip 1, so a row of 5, 6, 7 comes out as 5, 7, 6;
    // triangle 2 keeps its row as stored.
    out[0] = idx[0];
    out[1] = idx[1 + flip];
    out[2] = idx[1 + (flip ^ 1)];
}

void hkpExtendedMeshShape::readVertex(const TrianglesSubpart& part, hkUint32 vertexIndex,
                                      hkVector4& out) const
{
    // x, y and z only: with a 12-byte stride a fourth float would lie past the caller's last vertex.
    const hkLong offset = hkLong(vertexIndex) * part.m_vertexStriding;
    out.set(readAt<hkReal>(part.m_vertexBase, offset), readAt<hkReal>(part.m_vertexBase, offset + 4),
            readAt<hkReal>(part.m_vertexBase, offset + 8), 0.0f);
    // Scaling at each read leaves the caller's buffer alone and gives the box, the degeneracy test
    // and the served triangles the same vertices.
    out.mul4(m_scaling);
    out.zeroW();
}

// Neither argument is checked here: the subpart must exist and the index lie below its triangle
// count.
void hkpExtendedMeshShape::getTriangleVertices(int subpart, int index, hkVector4* verticesOut) const
{
    const TrianglesSubpart& part = m_trianglesSubparts[subpart];
    hkUint32 idx[3];
    readTriangleIndices(part, index, idx);
    for (int k = 0; k < 3; ++k) readVertex(part, idx[k], verticesOut[k]);
}

bool hkpExtendedMeshShape::checkMaterials(const Subpart& part, int numChildren) const
{
    // A part without material indices needs no materials; getCollisionFilterInfo answers 0 for it.
    if (!part.m_materialIndexBase) return true;
    for (int i = 0; i < numChildren; ++i)
    {
        const hkLong at = hkLong(i) * part.m_materialIndexStriding;
        const int material = part.m_materialIndexStridingType == MATERIAL_INDICES_INT8
                                 ? int(readAt<hkUint8>(part.m_materialIndexBase, at))
                                 : int(readAt<hkUint16>(part.m_materialIndexBase, at));
        // With 3 materials the indices 0 to 2 pass and 3 is refused. A missing material table
        // fails at the first child, while a part with no children passes.
        if (material >= part.m_numMaterials || !part.m_materialBase) return false;
    }
    return true;
}

// Answers false for buffers that cannot be read as described. A vertex that is not finite does not
// fail the check; the first one is only handed back through notFinite for the caller to report.
// Both outputs may be null.
bool hkpExtendedMeshShape::checkTrianglesSubpart(const TrianglesSubpart& part, hkAabb* box,
                                                 hkVector4* notFinite) const
{
    if (part.m_numTriangleShapes < 0) return false;
    // A subpart of no triangles may come without buffers, since nothing will be read from them.
    if (part.m_numTriangleShapes > 0 &&
        (!part.m_indexBase || !part.m_vertexBase || part.m_indexStriding < 0 || part.m_vertexStriding < 0 ||
         part.m_numVertices <= 0))
    {
        return false;
    }
    bool allFinite = true;
    for (int i = 0; i < part.m_numTriangleShapes; ++i)
    {
        hkUint32 idx[3];
        readTriangleIndices(part, i, idx);
        for (int k = 0; k < 3; ++k)
        {
            // Compared unsigned, so a 32-bit index stored as -1 reads as 0xFFFFFFFF and is
            // refused. This must come before readVertex, which would otherwise read past the
            // vertex buffer.
            if (idx[k] >= hkUint32(part.m_numVertices)) return false;
            // Without a box the vertices are not read, and so the finiteness test is skipped as
            // well.
            if (!box) continue;
            hkVector4 v;
            readVertex(part, idx[k], v);
            box->includePoint(v);
            if (allFinite && !v.isOk3())
            {
                allFinite = false;
                if (notFinite) *notFinite = v;
            }
        }
    }
    return checkMaterials(part, part.m_numTriangleShapes);
}

hkResult hkpExtendedMeshShape::addTrianglesSubpart(const TrianglesSubpart& part)
{
    // Also turns away a negative triangle count before any buffer is looked at.
    if (!canAddSubpart(m_trianglesSubparts.getSize(), part.m_numTriangleShapes)) return HK_FAILURE;

    // Every index must name a vertex and every material index a material: the checks run once here so
    // that the key walk and getChildShape can trust the buffers.
    hkAabb box;
    box.setEmpty();
    hkVector4 firstNotFinite;
    firstNotFinite.setZero4();
    if (!checkTrianglesSubpart(part, &box, &firstNotFinite)) return HK_FAILURE;
    // The vector starts as zero, which is finite, so this reports only when the check really
    // stored a bad vertex.
    if (!firstNotFinite.isOk3()) checkPoint("hkpExtendedMeshShape", "a scaled vertex", firstNotFinite);
    checkPoint("hkpExtendedMeshShape", "extrusion", part.m_extrusion);

    // The list grows only after the refusals above, so a failed call leaves the mesh as it was.
    TrianglesSubpart& stored = m_trianglesSubparts.expandOne();
    stored = part;
    stored.m_type = SUBPART_TRIANGLES;
    if (m_weldingComputed)
    {
        // The codes cover the triangles there were when they were computed; this subpart's come unwelded
        // until computeWeldingInfo runs again.
        stored.m_triangleOffset = NO_WELDING_INFO;
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, SUBPART_NOT_WELDED_ID, __FILE__, __LINE__,
                             "hkpExtendedMeshShape: triangles subpart %d was added after computeWeldingInfo; "
                             "its %d triangles are not welded until computeWeldingInfo runs again",
                             m_trianglesSubparts.getSize() - 1, part.m_numTriangleShapes);
    }
    // A subpart without triangles leaves the box empty and must not touch the mesh's bounds.
    if (!box.isEmpty())
    {
        // Extruded triangles sweep along the extrusion: the box covers the swept copies too.
        hkVector4 extrusion = part.m_extrusion;
        extrusion.zeroW();
        if (extrusion.lengthSquared3() > 0.0f)
        {
            // A flat triangle at y = 0 with extrusion (0, -2, 0) gives a copy at y = -2, and the
            // union spans -2 to 0.
            hkAabb swept = box;
            swept.m_min.add4(extrusion);
            swept.m_max.add4(extrusion);
            box.includeAabb(swept);
        }
        // The radius is added after the sweep so that the far end of an extruded triangle gets it
        // too.
        box.expandBy(m_triangleRadius);
        mergeIntoMeshAabb(box);
    }
    return HK_SUCCESS;
}

hkResult hkpExtendedMeshShape::addShapesSubpart(const ShapesSubpart& part)
{
    const int numChildren = part.getNumChildShapes();
    if (!canAddSubpart(m_shapesSubparts.getSize(), numChildren)) return HK_FAILURE;
    // Refused here because the box, the placed wrappers and the size check call the children
    // without testing for null.
    for (const hkpConvexShape* child : part.m_childShapes)
    {
        if (!child) return HK_FAILURE;
    }
    if (!checkMaterials(part, numChildren)) return HK_FAILURE;

    // The stored copy takes its own references to the children, so the caller's record may be
    // dropped afterwards.
    m_shapesSubparts.pushBack(part);
    ShapesSubpart& stored = m_shapesSubparts.back();
    stored.m_type = SUBPART_SHAPE;

    // The box under the placement the children are served with: a placement within the tolerance of none
    // is not applied, so it does not move the box either.
    hkTransform placement;
    placementOf(stored, placement);
    for (const hkpConvexShape* child : stored.m_childShapes)
    {
        hkAabb box;
        child->getAabb(placement, 0.0f, box);
        mergeIntoMeshAabb(box);
    }
    // Built on the stored record, not the caller's, because copying a subpart does not carry
    // placed children over.
    buildPlacedChildren(stored);
    return HK_SUCCESS;
}

// Makes one wrapper per child, in the same order, so that a child index serves both lists. The
// references made by new belong to the record, and releaseChildren drops them. It expects an empty
// list, since it only appends.
void hkpExtendedMeshShape::buildPlacedChildren(ShapesSubpart& part)
{
    // Leaving the list empty is what tells getChildShape to serve the plain children.
    if (!part.m_rotationSet && !part.m_offsetSet) return;
    hkTransform placement;
    placementOf(part, placement);
    for (const hkpConvexShape* child : part.m_childShapes)
    {
        if (part.m_rotationSet)
            part.m_placedChildren.pushBack(new hkpConvexTransformShape(child, placement));
        else
            part.m_placedChildren.pushBack(new hkpConvexTranslateShape(child, part.m_translation));
    }
}

// Judges the scaled vertices, so the scaling can decide which triangles the key walk leaves out.
bool hkpExtendedMeshShape::isDegenerate(int subpart, int index) const
{
    hkVector4 v[3];
    getTriangleVertices(subpart, index, v);
    return hkpWeldingUtility::isTriangleDegenerate(v[0], v[1], v[2], hkpWeldingUtility::DEGENERACY_TOLERANCE);
}

// Finds the first usable key at or after the given position; shapes tells which kind it starts in.
// Only the first subpart begins partway, as index returns to 0 for each later one. With subparts
// of 2 and 3 triangles, asking from subpart 0, index 2 moves on to subpart 1, index 0.
hkpShapeKey hkpExtendedMeshShape::findKeyFrom(bool shapes, int subpart, int index) const
{
    if (!shapes)
    {
        for (; subpart < m_trianglesSubparts.getSize(); ++subpart, index = 0)
        {
            const int n = m_trianglesSubparts[subpart].m_numTriangleShapes;
            for (; index < n; ++index)
            {
                if (!isDegenerate(subpart, index)) return getTriangleKey(subpart, index);
            }
        }
        // The shapes subparts are numbered from 0 on their own; without this reset the walk would
        // start after as many of them as there are triangles subparts.
        subpart = 0;
        index = 0;
    }
    for (; subpart < m_shapesSubparts.getSize(); ++subpart, index = 0)
    {
        // One test is enough, as children are not checked for degeneracy; an index past the end,
        // or an empty subpart, moves on to the next.
        if (index < m_shapesSubparts[subpart].getNumChildShapes()) return getShapeKey(subpart, index);
    }
    return HK_INVALID_SHAPE_KEY;
}

hkpShapeKey hkpExtendedMeshShape::getFirstKey() const
{
    return findKeyFrom(false, 0, 0);
}

hkpShapeKey hkpExtendedMeshShape::getNextKey(hkpShapeKey key) const
{
    // The invalid key has to stop here, or its bits would be taken for a subpart and a child.
    if (key == HK_INVALID_SHAPE_KEY) return HK_INVALID_SHAPE_KEY;
    return findKeyFrom((key & SHAPES_SUBPART_BIT) != 0, getSubpartIndex(key), getChildIndex(key) + 1);
}

// Answers 0 for a subpart that does not exist or has no material indices. The child index itself
// is not checked, so the key must come from this mesh.
hkUint32 hkpExtendedMeshShape::getCollisionFilterInfo(hkpShapeKey key) const
{
    const int subpart = getSubpartIndex(key);
    const int index = getChildIndex(key);
    const Subpart* part;
    if (key & SHAPES_SUBPART_BIT)
    {
        if (subpart >= m_shapesSubparts.getSize()) return 0;
        part = &m_shapesSubparts[subpart];
    }
    else
    {
        if (subpart >= m_trianglesSubparts.getSize()) return 0;
        part = &m_trianglesSubparts[subpart];
    }
    if (!part->m_materialIndexBase) return 0;
    const hkLong at = hkLong(index) * part->m_materialIndexStriding;
    const int material = part->m_materialIndexStridingType == MATERIAL_INDICES_INT8
                             ? int(readAt<hkUint8>(part->m_materialIndexBase, at))
                             : int(readAt<hkUint16>(part->m_materialIndexBase, at));
    // The filter info is the first four bytes of a material entry, whatever follows it: with a
    // stride of 8, material 2 is read at byte 16.
    return readAt<hkUint32>(part->m_materialBase, hkLong(material) * part->m_materialStriding);
}

// A triangle is built inside the caller's buffer, so it lasts only until that buffer is reused or
// goes away. A convex child is the mesh's own shape and leaves the buffer untouched. The key must
// name an existing child, because nothing is range checked here.
const hkpShape* hkpExtendedMeshShape::getChildShape(hkpShapeKey key, ShapeBuffer& buffer) const
{
    const int subpart = getSubpartIndex(key);
    const int index = getChildIndex(key);
    if (!(key & SHAPES_SUBPART_BIT))
    {
        const TrianglesSubpart& part = m_trianglesSubparts[subpart];
        // The mesh checked its radius once; the triangle takes it as it stands.
        hkpTriangleShape* triangle = new (buffer.m_data) hkpTriangleShape();
        triangle->m_radius = m_triangleRadius;
        // Both tests are needed: a subpart's offset may differ from the unwelded mark before any
        // codes exist, and codes may exist that do not cover this subpart.
        if (part.m_triangleOffset != NO_WELDING_INFO && !m_weldingInfo.isEmpty())
        {
            triangle->m_weldingType = m_weldingType;
            triangle->m_weldingInfo = m_weldingInfo[part.m_triangleOffset + index];
        }
        hkVector4 extrusion = part.m_extrusion;
        extrusion.zeroW();
        triangle->setExtrusion(extrusion);
        // Runs the same read as isDegenerate, so the triangle served is the one the key walk
        // judged.
        getTriangleVertices(subpart, index, triangle->m_vertices);
        return triangle;
    }

    const ShapesSubpart& part = m_shapesSubparts[subpart];
    return part.m_placedChildren.isEmpty() ? part.m_childShapes[index] : part.m_placedChildren[index];
}

void hkpExtendedMeshShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("MeshShape", 1, this);
    // The triangles list can live in storage inside the mesh object, so it is a chunk of its own
    // only once it has moved out; the shapes list counts as soon as it has any capacity. The
    // caller's vertex and index buffers are not reported.
    if (m_trianglesSubparts.wasReallocated())
    {
        collector->addChunk("TriSubparts", 1, m_trianglesSubparts.begin(),
                            int(sizeof(TrianglesSubpart)) * m_trianglesSubparts.getSize(),
                            int(sizeof(TrianglesSubpart)) * m_trianglesSubparts.getCapacity());
    }
    if (m_shapesSubparts.getCapacity() > 0)
    {
        collector->addChunk("ShapeSubparts", 1, m_shapesSubparts.begin(),
                            int(sizeof(ShapesSubpart)) * m_shapesSubparts.getSize(),
                            int(sizeof(ShapesSubpart)) * m_shapesSubparts.getCapacity());
    }
    collector->endObject();
}

int hkpExtendedMeshShape::calcSizeForLocalCopy(const void* context, int bytesLeft) const
{
    for (const ShapesSubpart& part : m_shapesSubparts)
    {
        // The limit follows the way the child is served, and rotation is tested first, as in
        // placementOf, because a part may carry both flags.
        const int limit = part.m_rotationSet ? int(MAX_CHILD_SIZE_WITH_ROTATION)
                          : part.m_offsetSet ? int(MAX_CHILD_SIZE_WITH_OFFSET)
                                             : int(MAX_CHILD_SHAPE_SIZE);
        for (const hkpConvexShape* child : part.m_childShapes)
        {
            const int size = child->calcSizeForLocalCopy(context, bytesLeft);
            // One child that is too large, or that answers a negative size itself, makes the whole
            // mesh answer -1.
            if (size < 0 || size > limit) return -1;
        }
    }
    // Child sizes are only checked against the limit, not added: the answer covers the mesh object
    // alone.
    return int(sizeof(hkpExtendedMeshShape));
}

void hkpExtendedMeshShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    // Nothing has been merged yet; transforming the marker extents would give a meaningless box.
    if (m_aabbHalfExtents(0) < 0.0f)
    {
        out.setEmpty();
        return;
    }
    hkVector4 centre;
    centre.setTransformedPos(localToWorld, m_aabbCenter);
    // The half extents of the turned box: |R| times the local half extents.
    const hkRotation& r = localToWorld.getRotation();
    hkVector4 half;
    half.setZero4();
    for (int col = 0; col < 3; ++col)
    {
        hkVector4 column;
        column.setAbs4(r.getColumn(col));
        // Each local half extent spreads over the world axes by the size of its column. Half
        // extents (2, 1, 1) turned 45 degrees about z give 0.707 * 2 + 0.707 * 1, about 2.12, in x
        // and y, and 1 in z.
        half.addMul4(m_aabbHalfExtents(col), column);
    }
    hkVector4 grow;
    grow.setAll(tolerance);
    half.add4(grow);
    // Filling grow with the tolerance also put it into w, which is cleared again before the
    // corners are formed.
    half.zeroW();
    out.m_min.setSub4(centre, half);
    out.m_max.setAdd4(centre, half);
}

// Lays the codes of all triangles subparts out in one run and computes them afresh. Running it
// again also takes in subparts added since the last time, because every offset is assigned anew.
void hkpExtendedMeshShape::computeWeldingInfo(const hkpBvTreeShape* bvTree, hkUint8 weldingType)
{
    int total = 0;
    for (TrianglesSubpart& part : m_trianglesSubparts)
    {
        part.m_triangleOffset = total;
        total += part.m_numTriangleShapes;
    }
    m_weldingInfo.reserve(total);
    m_weldingInfo.setSize(total, 0);
    // Every type other than two-sided is passed on as one-sided.
    const bool isOneSided = weldingType != hkpTriangleShape::WELDING_TYPE_TWO_SIDED;
    for (int s = 0; s < m_trianglesSubparts.getSize(); ++s)
    {
        const TrianglesSubpart& part = m_trianglesSubparts[s];
        for (int i = 0; i < part.m_numTriangleShapes; ++i)
        {
            // Degenerate triangles get an entry too although the key walk skips them, so that
            // offset plus index stays the right place for every triangle.
            m_weldingInfo[part.m_triangleOffset + i] =
                hkpWeldingUtility::calcWeldingInfoForTriangle(getTriangleKey(s, i), bvTree, isOneSided);
        }
    }
    m_disableWelding = true;
    m_weldingType = weldingType;
    m_weldingComputed = true;
}
