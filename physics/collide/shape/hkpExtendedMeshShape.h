// Static geometry: a shape collection over caller-owned vertex and index buffers (triangles subparts) and
// over lists of convex shapes with an optional placement (shapes subparts). No triangle objects are stored:
// getChildShape builds a triangle, or a translate or transform wrapper, in the caller's buffer for each key.
//
// Shape keys: bit 31 set names a shapes subpart; the next (numBitsForSubpartIndex - 1) bits hold the subpart
// index ((key & 0x7FFFFFFF) >> (32 - numBits)); the low (32 - numBits) bits the triangle or child index.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/math/hkQuaternion.h"
#include "physics/collide/shape/hkpShapeCollection.h"
#include "physics/collide/shape/hkpTriangleShape.h"

class hkpBvTreeShape;
class hkpConvexShape;

class hkpExtendedMeshShape : public hkpShapeCollection
{
public:
    enum SubpartType : hkUint8
    {
        SUBPART_TRIANGLES = 0,
        SUBPART_SHAPE = 1
    };

    // 1 reads 8-bit material indices; any other value 16-bit ones.
    enum MaterialIndexStridingType : hkUint8
    {
        MATERIAL_INDICES_INVALID = 0,
        MATERIAL_INDICES_INT8 = 1,
        MATERIAL_INDICES_INT16 = 2
    };

    // 1 reads 16-bit vertex indices; any other value 32-bit ones.
    enum IndexStridingType : hkUint8
    {
        INDICES_INVALID = 0,
        INDICES_INT16 = 1,
        INDICES_INT32 = 2
    };

    enum : hkUint32
    {
        SHAPES_SUBPART_BIT = 0x80000000u,
        // A triangles subpart was added after computeWeldingInfo: its triangles are not welded.
        SUBPART_NOT_WELDED_ID = 0x7E4D21A2u
    };

    // The head every subpart shares: its type and its materials. A material begins with its u32 collision
    // filter info.
    struct Subpart
    {
        hkUint8 m_type = SUBPART_TRIANGLES;
        hkUint8 m_materialIndexStridingType = MATERIAL_INDICES_INT8;
        hkInt16 m_materialStriding = 0;            // bytes between materials
        const void* m_materialIndexBase = nullptr; // one index per triangle or child; null: no materials
        hkUint16 m_materialIndexStriding = 0;      // bytes between material indices
        hkUint16 m_numMaterials = 1;
        const void* m_materialBase = nullptr;
    };

    struct TrianglesSubpart : public Subpart
    {
        int m_numTriangleShapes = 0;
        const hkReal* m_vertexBase = nullptr; // x, y, z of each vertex; w is never read
        int m_vertexStriding = 0;             // bytes between vertices
        int m_numVertices = 0;
        hkVector4 m_extrusion = hkVector4(0.0f, 0.0f, 0.0f, 0.0f);
        const void* m_indexBase = nullptr; // three indices per triangle
        int m_indexStriding = 0;           // bytes between triangles
        hkUint8 m_stridingType = INDICES_INT16;
        hkUint8 m_flipAlternateTriangles = 0; // 1: odd triangles take the winding (a, c, b)
        // Index of the subpart's first triangle in the welding info; NO_WELDING_INFO for a subpart added
        // after the codes were computed (its triangles are not welded).
        int m_triangleOffset = 0;
    };
    enum
    {
        NO_WELDING_INFO = -1
    };

    // Holds a reference to each child; every copy holds references of its own.
    struct ShapesSubpart : public Subpart
    {
        ShapesSubpart();
        // Children placed by a translation, or by a whole transform.
        ShapesSubpart(const hkpConvexShape* const* childShapes, int numChildShapes, const hkVector4& offset);
        ShapesSubpart(const hkpConvexShape* const* childShapes, int numChildShapes,
                      const hkTransform& transform);
        ShapesSubpart(const ShapesSubpart& other);
        ShapesSubpart& operator=(const ShapesSubpart& other);
        ~ShapesSubpart();

        HK_FORCE_INLINE int getNumChildShapes() const { return m_childShapes.getSize(); }

        hkArray<const hkpConvexShape*> m_childShapes;
        hkUint8 m_offsetSet = 0;
        hkUint8 m_rotationSet = 0;
        hkQuaternion m_rotation;
        hkVector4 m_translation;
        // The children under the placement (translate or transform wrappers), built once by the mesh that
        // stores the subpart and served by getChildShape; empty in the caller's records and when unplaced.
        hkArray<const hkpShape*> m_placedChildren;

    private:
        void setChildren(const hkpConvexShape* const* childShapes, int numChildShapes);
        void releaseChildren();
    };

    // Above these sizes a shapes subpart's wrapped children no longer fit the child buffer.
    enum
    {
        MAX_CHILD_SIZE_WITH_ROTATION = 416,
        MAX_CHILD_SIZE_WITH_OFFSET = 464
    };

    static constexpr hkReal DEFAULT_TRIANGLE_RADIUS = 0.05f;
    static constexpr int DEFAULT_NUM_BITS_FOR_SUBPART_INDEX = 12;

    // A mesh kept as data of its own, as a tool or a loader holds one: what the storage-mesh constructor
    // reads. The mesh built from it points into these arrays, which must live as long as the mesh.
    struct StorageMeshDescription
    {
        struct TrianglesSubpart
        {
            hkArray<hkReal> m_vertices;         // x, y, z of each vertex
            hkArray<hkUint32> m_indices;        // three per triangle
            hkArray<hkUint8> m_materialIndices; // one per triangle, or none (no materials)
            hkArray<hkUint32> m_materials;      // the collision filter info of each material
            hkVector4 m_extrusion = hkVector4(0.0f, 0.0f, 0.0f, 0.0f);
            hkUint8 m_flipAlternateTriangles = 0;
        };

        hkVector4 m_scaling = hkVector4(1.0f, 1.0f, 1.0f, 1.0f);
        hkReal m_radius = DEFAULT_TRIANGLE_RADIUS;
        int m_numBitsForSubpartIndex = DEFAULT_NUM_BITS_FOR_SUBPART_INDEX;
        hkUint8 m_weldingType = hkpTriangleShape::WELDING_TYPE_NONE;
        // One code per triangle of all subparts in subpart order (as computeWeldingInfo leaves them), or
        // none: the mesh is not welded.
        hkArray<hkUint16> m_weldingInfo;
        hkArray<TrianglesSubpart> m_trianglesSubparts;
    };

    enum : hkUint32
    {
        // A storage-mesh subpart the mesh cannot hold (see addTrianglesSubpart).
        STORAGE_SUBPART_REFUSED_ID = 0x7E4D21A3u,
        // Storage-mesh welding codes that do not match the mesh's triangles: the mesh is not welded.
        STORAGE_WELDING_REFUSED_ID = 0x7E4D21A5u,
        // A loaded triangles subpart whose indices or materials overrun its buffers: kept empty.
        LOADED_TRIANGLES_REFUSED_ID = 0x7E4D21A4u,
        // A loaded shapes subpart with a null child or a material past its materials: kept empty.
        LOADED_SHAPES_REFUSED_ID = 0x7E4D21A6u
    };

    // The bit count is kept within 1 ... 31, so that both shifts of the key layout stay defined.
    explicit hkpExtendedMeshShape(hkReal triangleRadius = DEFAULT_TRIANGLE_RADIUS,
                                  int numBitsForSubpartIndex = DEFAULT_NUM_BITS_FOR_SUBPART_INDEX);
    // A triangles subpart for each of the description's, over its arrays, with its scaling, radius and
    // bit count; its welding codes and type when they match the triangles. A subpart the mesh refuses is
    // left out and reported, and the mesh is then not welded.
    explicit hkpExtendedMeshShape(const StorageMeshDescription& mesh);
    // Finishing a mesh whose bytes were loaded (its arrays point into the loaded data, marked as not
    // owned): material-index striding type 0 reads as 1 in every subpart, a single triangles subpart moves
    // into the embedded slot, the placed children of shapes subparts are built again, and a subpart whose
    // indices or materials overrun its buffers is kept empty (reported).
    explicit hkpExtendedMeshShape(hkFinishLoadedObjectFlag flag);
    ~hkpExtendedMeshShape() override;
    hkpExtendedMeshShape(const hkpExtendedMeshShape&) = delete;
    hkpExtendedMeshShape& operator=(const hkpExtendedMeshShape&) = delete;

    // Copies the record and merges the box of its triangles (scaled vertices grown by the triangle radius)
    // into the mesh box. Refuses, changing nothing, a subpart that its keys could not name (too many
    // subparts or triangles for the key layout), a negative count or stride, missing buffers, an index
    // outside the vertices, or a material index outside the materials. Added after computeWeldingInfo,
    // its triangles are not welded (with a warning, SUBPART_NOT_WELDED_ID) until the codes are computed
    // again. A vertex or an extrusion that is not finite is reported (hkpShape::NOT_FINITE_POINT_ID).
    hkResult addTrianglesSubpart(const TrianglesSubpart& part);
    // Copies the record (adding references to the children) and merges their boxes under its placement.
    // Placed children get their wrapper here, once: getChildShape then serves it without touching any
    // reference count, so that threads sharing the mesh never count the same child at once. Refuses,
    // changing nothing, a subpart its keys could not name, a null child, or a material index outside the
    // materials.
    hkResult addShapesSubpart(const ShapesSubpart& part);

    // One welding code per triangle against the tree's neighbours (one-sided unless the welding type is
    // two-sided); then stores the welding type and switches the collection agents' own welding off.
    void computeWeldingInfo(const hkpBvTreeShape* bvTree, hkUint8 weldingType);

    HK_FORCE_INLINE int getNumTrianglesSubparts() const { return m_trianglesSubparts.getSize(); }
    HK_FORCE_INLINE int getNumShapesSubparts() const { return m_shapesSubparts.getSize(); }
    HK_FORCE_INLINE const TrianglesSubpart& getTrianglesSubpart(int i) const
    {
        return m_trianglesSubparts[i];
    }
    HK_FORCE_INLINE const ShapesSubpart& getShapesSubpart(int i) const { return m_shapesSubparts[i]; }
    HK_FORCE_INLINE int getNumBitsForSubpartIndex() const { return m_numBitsForSubpartIndex; }
    HK_FORCE_INLINE hkReal getRadius() const { return m_triangleRadius; }
    HK_FORCE_INLINE hkUint8 getWeldingType() const { return m_weldingType; }
    HK_FORCE_INLINE const hkArray<hkUint16>& getWeldingInfo() const { return m_weldingInfo; }
    // Scaling applies to the vertices of triangles subparts added afterwards as well as before; set it
    // before adding subparts so that the mesh box agrees.
    void setScaling(const hkVector4& scaling);
    HK_FORCE_INLINE const hkVector4& getScaling() const { return m_scaling; }

    // The key of triangle or child index of the given subpart.
    HK_FORCE_INLINE hkpShapeKey getTriangleKey(int subpart, int index) const
    {
        return (hkpShapeKey(subpart) << (32 - m_numBitsForSubpartIndex)) | hkpShapeKey(index);
    }
    HK_FORCE_INLINE hkpShapeKey getShapeKey(int subpart, int index) const
    {
        return SHAPES_SUBPART_BIT | getTriangleKey(subpart, index);
    }
    HK_FORCE_INLINE int getSubpartIndex(hkpShapeKey key) const
    {
        return int((key & ~SHAPES_SUBPART_BIT) >> (32 - m_numBitsForSubpartIndex));
    }
    HK_FORCE_INLINE int getChildIndex(hkpShapeKey key) const
    {
        return int(key & (0xFFFFFFFFu >> m_numBitsForSubpartIndex));
    }

    // The three vertices of a triangle (scaled, w 0) in the winding getChildShape gives it.
    void getTriangleVertices(int subpart, int index, hkVector4* verticesOut) const;

    // hkpShapeContainer
    hkpShapeKey getFirstKey() const override;
    hkpShapeKey getNextKey(hkpShapeKey key) const override;
    hkUint32 getCollisionFilterInfo(hkpShapeKey key) const override;
    const hkpShape* getChildShape(hkpShapeKey key, ShapeBuffer& buffer) const override;

    // hkpShape
    void calcContentStatistics(hkStatisticsCollector* collector) override;
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;

    int m_numBitsForSubpartIndex;
    hkVector4 m_scaling;
    hkVector4 m_aabbHalfExtents;
    hkVector4 m_aabbCenter;
    // A single triangles subpart lives inside the object.
    hkInplaceArray<TrianglesSubpart, 1> m_trianglesSubparts;
    hkArray<ShapesSubpart> m_shapesSubparts;
    hkArray<hkUint16> m_weldingInfo;
    hkUint8 m_weldingType;
    hkReal m_triangleRadius;
    bool m_weldingComputed; // computeWeldingInfo has run: later subparts have no codes

private:
    // Whether every index of the subpart names one of its vertices and every material index one of its
    // materials; grows box (when given) by the scaled vertices, and answers the first one that is not
    // finite.
    bool checkTrianglesSubpart(const TrianglesSubpart& part, hkAabb* box, hkVector4* notFinite) const;
    bool checkMaterials(const Subpart& part, int numChildren) const;
    // The translate or transform wrappers getChildShape serves for a placed shapes subpart.
    static void buildPlacedChildren(ShapesSubpart& part);
    // The first key at or after (shapes?, subpart, index) that names a usable child; -1 when none.
    hkpShapeKey findKeyFrom(bool shapes, int subpart, int index) const;
    bool isDegenerate(int subpart, int index) const;
    void readTriangleIndices(const TrianglesSubpart& part, int index, hkUint32* indicesOut) const;
    void readVertex(const TrianglesSubpart& part, hkUint32 vertexIndex, hkVector4& out) const;
    void mergeIntoMeshAabb(const hkAabb& aabb);
    bool canAddSubpart(int numSubparts, int numChildren) const;
};
