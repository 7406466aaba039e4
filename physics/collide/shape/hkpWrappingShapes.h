// Shapes that wrap or stand for other shapes: a transformed child, a child behind a bounding shape, a set
// of spheres, an overlap-only phantom shape and a height field. They are not part of the built shape set:
// only the fields and calls the wrapping agents and the mass walk read are fixed here, and users (and the
// test fixtures) derive the concrete shapes, supplying the hkpShape queries.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/math/hkQuaternion.h"
#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/collide/shape/hkpSphereRepShape.h"

class hkpCollidable;
class hkpCollisionInput;

// A child shape placed by a transform; m_rotation is the transform's rotation as a quaternion.
class hkpTransformShape : public hkpShape
{
public:
    hkpTransformShape(const hkpShape* child, const hkTransform& transform)
        : hkpShape(HK_SHAPE_TRANSFORM), m_childShape(child), m_transform(transform)
    {
        m_rotation.setFromRotation(transform.getRotation());
    }
    const hkpShape* getChildShape() const { return m_childShape; }
    const hkTransform& getTransform() const { return m_transform; }
    const hkQuaternion& getRotation() const { return m_rotation; }

    const hkpShape* m_childShape;
    hkTransform m_transform;
    hkQuaternion m_rotation;
};

// A child shape behind a cheaper bounding shape that encloses it.
class hkpBvShape : public hkpShape
{
public:
    hkpBvShape(const hkpShape* boundingShape, const hkpShape* child)
        : hkpShape(HK_SHAPE_BV), m_boundingVolumeShape(boundingShape), m_childShape(child)
    {
    }
    const hkpShape* m_boundingVolumeShape;
    const hkpShape* m_childShape;
};

// Spheres: centre in xyz, radius in w.
class hkpMultiSphereShape : public hkpSphereRepShape
{
public:
    hkpMultiSphereShape(const hkVector4* spheres, int numSpheres) : hkpSphereRepShape(HK_SHAPE_MULTI_SPHERE)
    {
        for (int i = 0; i < numSpheres; ++i) m_spheres.pushBack(spheres[i]);
    }
    int getNumSpheres() const { return m_spheres.getSize(); }
    const hkVector4* getSpheres() const { return m_spheres.begin(); }
    int getNumCollisionSpheres() const override { return m_spheres.getSize(); }
    const hkVector4* getCollisionSpheres(hkVector4* outSpheres) const override
    {
        for (int i = 0; i < m_spheres.getSize(); ++i) outSpheres[i] = m_spheres[i];
        return outSpheres;
    }

    hkArray<hkVector4> m_spheres;
};

// A shape that only reports overlaps: begins when an agent is created for it, ends when that agent goes.
class hkpPhantomCallbackShape : public hkpShape
{
public:
    hkpPhantomCallbackShape() : hkpShape(HK_SHAPE_PHANTOM_CALLBACK) {}
    virtual void overlapBegins(const hkpCollidable* phantom, const hkpCollidable* other,
                               const hkpCollisionInput& input) = 0;
    virtual void overlapEnds(const hkpCollidable* phantom, const hkpCollidable* other) = 0;
};

// A surface that answers, per sphere, a separating normal and signed distance, and casts spheres.
class hkpHeightFieldShape : public hkpShape
{
public:
    using hkpShape::hkpShape;

    struct CollideSpheresInput
    {
        const hkVector4* m_spheres; // centre xyz, radius w, in the height field's space
        int m_numSpheres;
        hkReal m_tolerance;
    };
    // One result per sphere: the separating normal (xyz, height-field space) and the signed distance (w).
    typedef hkVector4 SphereCollisionOutput;
    virtual void collideSpheres(const CollideSpheresInput& input, SphereCollisionOutput* outputs) const = 0;

    struct SphereCastInput : public hkpShapeRayCastInput
    {
        hkReal m_radius;
        hkReal m_maxExtraPenetration;
    };
    // Hits go to the collector with the normal in the space of body's transform.
    virtual void castSphere(const SphereCastInput& input, const hkpCdBody& body,
                            hkpRayHitCollector& collector) const = 0;
};
