// The base of every collision geometry: an immutable, reference-counted object queried through a fixed
// table of virtual operations (bounds, ray casts, the container of composite shapes). Shapes built in a
// caller's buffer or on the stack have memSizeAndFlags 0 and are never counted.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/collide/shape/hkpShapeRayCastOutput.h"
#include "physics/collide/shape/hkpShapeType.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/collide/util/hkpCollideMemoryClasses.h"

class hkStatisticsCollector;

class hkpShape : public hkReferencedObject
{
public:
    // Shapes come from the thread memory under HK_MEMORY_CLASS_CDINFO.
    static void* operator new(size_t nbytes) noexcept
    {
        return allocateCounted(nbytes, HK_MEMORY_CLASS_CDINFO);
    }
    static void operator delete(void* p, size_t nbytes)
    {
        deallocateCounted(p, nbytes, HK_MEMORY_CLASS_CDINFO);
    }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}

    enum : hkUint32
    {
        // A size given to a shape (a radius, a half extent) is negative or not a finite number.
        INVALID_SIZE_ID = 0x7E4D21A0u,
        // A point or placement given to a shape has a coordinate that is not a finite number.
        NOT_FINITE_POINT_ID = 0x7E4D21A1u
    };

    explicit hkpShape(hkpShapeType type) : m_userData(0), m_type(hkUint32(type)) {}
    // Finishing a loaded shape: the type and user data stay as loaded.
    explicit hkpShape(hkFinishLoadedObjectFlag flag) : hkReferencedObject(flag) {}

    // Reports the shape's statistics name (and children where it has some).
    void calcContentStatistics(hkStatisticsCollector* collector) override = 0;
    // The largest dot(point, direction) over the shape, its convex radius included.
    virtual hkReal getMaximumProjection(const hkVector4& direction) const = 0;
    // The leaf default: casts with the collector's early-out fraction as the limit and an empty key path
    // and, on a hit, rotates the normal into world space by the body's transform and hands it over.
    virtual void castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                                      hkpRayHitCollector& collector) const;
    // Null for leaf shapes.
    virtual const hkpShapeContainer* getContainer() const { return nullptr; }
    // Bytes the shape (with any child it embeds) needs when copied into a compact buffer; -1 when it
    // can't be. context is the copier's own state, passed through to children.
    virtual int calcSizeForLocalCopy(const void* context, int bytesLeft) const = 0;
    // World box under localToWorld, pushed out by the convex radius and tolerance.
    virtual void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const = 0;
    // Ray in the shape's space; see hkpShapeRayCastOutput for the hit-fraction rule. A leaf writes
    // HK_INVALID_SHAPE_KEY at the output's current depth on a hit. Misses leave the output alone.
    virtual hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const = 0;

    HK_FORCE_INLINE hkpShapeType getType() const { return hkpShapeType(m_type); }
    HK_FORCE_INLINE hkUlong getUserData() const { return m_userData; }
    HK_FORCE_INLINE void setUserData(hkUlong data) { m_userData = data; }

    // The checks every shape makes of what its constructors and setters are given. A size (a radius, a
    // half extent) must be a finite number of at least 0, a point or placement finite in x, y and z. A
    // value that is not is reported as a warning (INVALID_SIZE_ID or NOT_FINITE_POINT_ID, with a text
    // naming the shape and the value) and kept as given: the shape behaves as it always did with it.
    // True when the value is sound.
    static HK_FORCE_INLINE bool checkSize(const char* shapeName, const char* what, hkReal size)
    {
        if (size >= 0.0f && size <= HK_REAL_MAX) return true;
        reportInvalidSize(shapeName, what, size);
        return false;
    }
    static HK_FORCE_INLINE bool checkPoint(const char* shapeName, const char* what, const hkVector4& point)
    {
        if (point.isOk3()) return true;
        reportNotFinitePoint(shapeName, what, point);
        return false;
    }
    static void reportInvalidSize(const char* shapeName, const char* what, hkReal size);
    static void reportNotFinitePoint(const char* shapeName, const char* what, const hkVector4& point);

    // The centre of the shape's own box (getAabb under the identity with tolerance 0).
    void getCentreOfLocalAabb(hkVector4& out) const;
    // The number of children of a collection or list root shape (its container's count), 0 otherwise.
    int getNumChildShapesOfRoot() const;

    hkUlong m_userData;
    hkUint32 m_type;
};
