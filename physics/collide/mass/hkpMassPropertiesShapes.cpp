// The walk over a shape tree: each primitive at density 1, merged into the running total by its
// placement; containers pass their children through with the same placement.
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpConvexTransformShape.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"
// The transform and bounding-volume shapes are declared with the agents that serve them; only their
// child and transform are read here.
#include "physics/collide/shape/hkpWrappingShapes.h"

namespace
{
// The shape's collision spheres (xyz centre, w radius) in scratch from the thread's stack area.
class SphereBuffer
{
public:
    // Reserves one vector more than the count, so that a shape without spheres still gets a real
    // block and m_spheres a valid pointer. Callers read through m_spheres, the pointer the shape
    // returns, and not through m_block.
    explicit SphereBuffer(const hkpSphereRepShape* shape)
    {
        m_count = shape->getNumCollisionSpheres();
        m_bytes = hkThreadMemory::getStackReservation((m_count + 1) * int(sizeof(hkVector4)));
        m_block = static_cast<hkVector4*>(hkThreadMemory::getInstance().allocateStack(m_bytes));
        m_spheres = m_count > 0 ? shape->getCollisionSpheres(m_block) : m_block;
    }
    // The block comes from a stack, so buffers must be released in the reverse order of their
    // creation; keeping them as locals of a scope ensures that.
    ~SphereBuffer() { hkThreadMemory::getInstance().deallocateStack(m_block); }
    // A copy would release the same block twice.
    SphereBuffer(const SphereBuffer&) = delete;
    SphereBuffer& operator=(const SphereBuffer&) = delete;

    int m_count;
    int m_bytes;
    hkVector4* m_block;
    const hkVector4* m_spheres;
};

// Merges a unit-mass primitive, placed by transform, into the total at density 1.
void mergePrimitive(hkpMassProperties& primitive, const hkTransform& transform, hkpMassProperties& inOut)
{
    // A primitive whose computation was refused still has the zero volume of its constructor, so
    // it drops out here without a separate error path.
    if (primitive.m_volume == 0.0f) return;
    // The primitive arrives with mass 1, so scaling by its volume makes mass equal volume: a box
    // with half extents of 1 goes from mass 1 to mass 8. Without this a small and a large child
    // would weigh the same in the total.
    hkpMassPropertiesUtil::scaleMass(primitive, primitive.m_volume);
    // The total is already in the root frame and takes the identity; only the new primitive is
    // moved. If the combination fails, the total stays as it was.
    const hkpMassElement elements[2] = {hkpMassElement(inOut, hkTransform::getIdentity()),
                                        hkpMassElement(primitive, transform)};
    hkpMassProperties merged;
    if (hkpMassPropertiesUtil::combineMassProperties(elements, 2, merged) == HK_MASS_RESULT_OK)
        inOut = merged;
}
} // namespace

// Walks the shape tree recursively, with transform taking the current shape's space to the root's.
// Simple primitives fill the local record and break to the merge at the end, while containers,
// wrappers and multi-spheres merge on the way and return directly. The result is HK_MASS_RESULT_OK
// or HK_MASS_RESULT_HULL_FALLBACK, the latter if a hull below had to be replaced by its box.
hkpMassPropertiesResult hkpMassPropertiesUtil::computeByShapeType(const hkpShape* shape,
                                                                  const hkTransform& transform,
                                                                  hkpMassProperties& inOut)
{
    // A null shape or child adds nothing and is not an error.
    if (!shape) return HK_MASS_RESULT_OK;
    hkpMassPropertiesResult result = HK_MASS_RESULT_OK;
    hkpMassProperties primitive;
    switch (shape->getType())
    {
        case HK_SHAPE_SPHERE:
            computeSphereVolumeMassProperties(static_cast<const hkpConvexShape*>(shape)->getRadius(), 1.0f,
                                              primitive);
            break;
        case HK_SHAPE_CYLINDER:
        {
            const hkpCylinderShape* c = static_cast<const hkpCylinderShape*>(shape);
            computeCylinderVolumeMassProperties(c->getVertices()[0], c->getVertices()[1],
                                                c->getCylinderRadius(), 1.0f, primitive);
            break;
        }
        case HK_SHAPE_TRIANGLE:
        {
            const hkpTriangleShape* t = static_cast<const hkpTriangleShape*>(shape);
            // The triangle's radius serves as the thickness of the plate, as it has no volume of
            // its own.
            computeTriangleVolumeMassProperties(t->getVertex(0), t->getVertex(1), t->getVertex(2), 1.0f,
                                                t->getRadius(), primitive);
            break;
        }
        case HK_SHAPE_BOX:
            computeBoxVolumeMassProperties(static_cast<const hkpBoxShape*>(shape)->getHalfExtents(), 1.0f,
                                           primitive);
            break;
        case HK_SHAPE_CAPSULE:
        {
            const hkpCapsuleShape* c = static_cast<const hkpCapsuleShape*>(shape);
            computeCapsuleVolumeMassProperties(c->getVertex(0), c->getVertex(1), c->getRadius(), 1.0f,
                                               primitive);
            break;
        }
        case HK_SHAPE_CONVEX_VERTICES:
        {
            const SphereBuffer spheres(static_cast<const hkpSphereRepShape*>(shape));
            // The stride of a whole vector steps over the radius in w, so the hull spans the
            // sphere centres alone and the radius adds no volume.
            result = computeConvexHullVolumeMassProperties(&spheres.m_spheres[0](0), int(sizeof(hkVector4)),
                                                           spheres.m_count, 1.0f, primitive);
            // A refused hull, such as one without points, leaves the primitive at zero volume,
            // which the merge skips. The walk then goes on as if the shape were empty.
            if (result != HK_MASS_RESULT_HULL_FALLBACK) result = HK_MASS_RESULT_OK;
            break;
        }
        case HK_SHAPE_MULTI_SPHERE:
        {
            // Each sphere on its own, placed at the transformed centre.
            const SphereBuffer spheres(static_cast<const hkpSphereRepShape*>(shape));
            for (int i = 0; i < spheres.m_count; ++i)
            {
                hkpMassProperties sphere;
                if (computeSphereVolumeMassProperties(spheres.m_spheres[i](3), 1.0f, sphere) !=
                    HK_MASS_RESULT_OK)
                    continue;
                // Keeps the rotation and replaces only the translation, by the sphere's centre
                // carried into the root's space.
                hkTransform placed = transform;
                placed.getTranslation().setTransformedPos(transform, spheres.m_spheres[i]);
                mergePrimitive(sphere, placed, inOut);
            }
            return HK_MASS_RESULT_OK;
        }
        case HK_SHAPE_COLLECTION:
        case HK_SHAPE_BV_TREE:
        case HK_SHAPE_LIST:
        case HK_SHAPE_MOPP:
        case HK_SHAPE_EXTENDED_MESH:
        case HK_SHAPE_CONVEX_LIST:
        case HK_SHAPE_TRIANGLE_COLLECTION:
        {
            const hkpShapeContainer* container = shape->getContainer();
            if (!container) return HK_MASS_RESULT_OK;
            // One buffer serves all children of this container, so each child is fully processed
            // before the next is fetched. A nested container has its own buffer in its own call.
            hkpShapeContainer::ShapeBuffer buffer;
            for (hkpShapeKey key = container->getFirstKey(); key != HK_INVALID_SHAPE_KEY;
                 key = container->getNextKey(key))
            {
                const hkpShape* child = container->getChildShape(key, buffer);
                // Once one child reports the fallback the code sticks, whatever later children
                // return.
                if (computeByShapeType(child, transform, inOut) == HK_MASS_RESULT_HULL_FALLBACK)
                    result = HK_MASS_RESULT_HULL_FALLBACK;
            }
            return result;
        }
        case HK_SHAPE_CONVEX_TRANSLATE:
        {
            const hkpConvexTranslateShape* t = static_cast<const hkpConvexTranslateShape*>(shape);
            hkTransform local;
            local.setIdentity();
            local.setTranslation(t->getTranslation());
            hkTransform placed;
            // The parent's transform goes on the left, so the child's offset is turned by the
            // parent's rotation: under a quarter turn about z, an offset of (1, 0, 0) lands at (0,
            // 1, 0).
            placed.setMul(transform, local);
            return computeByShapeType(t->getChildShape(), placed, inOut);
        }
        case HK_SHAPE_TRANSFORM:
        {
            const hkpTransformShape* t = static_cast<const hkpTransformShape*>(shape);
            hkTransform placed;
            placed.setMul(transform, t->getTransform());
            return computeByShapeType(t->getChildShape(), placed, inOut);
        }
        case HK_SHAPE_BV:
            // The child is the solid; the bounding shape only encloses it.
            return computeByShapeType(static_cast<const hkpBvShape*>(shape)->m_childShape, transform, inOut);
        case HK_SHAPE_CONVEX_TRANSFORM:
        {
            const hkpConvexTransformShape* t = static_cast<const hkpConvexTransformShape*>(shape);
            hkTransform placed;
            placed.setMul(transform, t->getTransform());
            return computeByShapeType(t->getChildShape(), placed, inOut);
        }
        default:
            // Height fields, planes, rays and the like have no volume.
            return HK_MASS_RESULT_OK;
    }
    // Reached only by the cases that break, each with at most one primitive to add.
    mergePrimitive(primitive, transform, inOut);
    return result;
}

// Gathers the whole tree at density 1 and scales once at the end, which shares the mass among the
// children by volume. Children of volume 8 and 2 with a requested mass of 5 are scaled by 0.5 and
// weigh 4 and 1.
hkpMassPropertiesResult hkpMassPropertiesUtil::computeShapeVolumeMassProperties(const hkpShape* shape,
                                                                                hkReal mass,
                                                                                hkpMassProperties& out)
{
    hkpMassProperties total;
    const hkpMassPropertiesResult result = computeByShapeType(shape, hkTransform::getIdentity(), total);
    // Guards the division below. out is left untouched in this case.
    if (total.m_volume == 0.0f) return HK_MASS_RESULT_NO_VOLUME;
    scaleMass(total, mass / total.m_volume);
    out = total;
    return result;
}

// The body record is written whatever the result. With HK_MASS_RESULT_NO_VOLUME the local
// properties are still zero, so the body gets zero mass, centre and tensor; callers should look at
// the result before using the record.
hkpMassPropertiesResult hkpMassPropertiesUtil::setBodyMassPropertiesFromShape(const hkpShape* shape,
                                                                              hkReal mass,
                                                                              hkpRigidBodyCinfo& cinfo)
{
    hkpMassProperties properties;
    const hkpMassPropertiesResult result = computeShapeVolumeMassProperties(shape, mass, properties);
    setBodyMassProperties(properties, cinfo);
    return result;
}
