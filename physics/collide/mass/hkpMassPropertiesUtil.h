// Mass, centre of mass and inertia of solids of uniform density: closed formulas for the primitive
// shapes, polyhedral integration for hulls and meshes, combination of parts placed by transforms, and
// the walk over a shape tree that gives a rigid body its properties from its shape and total mass.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/geometry/hkGeometry.h"
#include "physics/collide/geometry/hkHullBuilder.h"
#include "physics/collide/mass/hkpMassProperties.h"

class hkpShape;
class hkpRigidBodyCinfo;
class hkpEntity;
class hkpConstraintInstance;
class hkpConstraintTreeBodyInterface;

// What a computation answers. Outputs are written only with RESULT_OK unless a value says otherwise.
enum hkpMassPropertiesResult
{
    HK_MASS_RESULT_OK = 0,
    HK_MASS_RESULT_INVALID_INPUT = 1,
    // The points' hull did not pass validation: the output holds the box of the points' bounds.
    HK_MASS_RESULT_HULL_FALLBACK = 2,
    // The shape has no volume: the body gets mass 0, centre 0 and a zero tensor.
    HK_MASS_RESULT_NO_VOLUME = 3
};

class hkpMassPropertiesUtil
{
public:
    // The body's mass, centre and tensor from its shape and total mass. A shape without volume writes
    // mass 0, centre 0 and a zero tensor and answers HK_MASS_RESULT_NO_VOLUME.
    static hkpMassPropertiesResult setBodyMassPropertiesFromShape(const hkpShape* shape, hkReal mass,
                                                                  hkpRigidBodyCinfo& cinfo);
    // The shape at density 1, then scaled to the mass; nothing is written for a shape without volume.
    static hkpMassPropertiesResult computeShapeVolumeMassProperties(const hkpShape* shape, hkReal mass,
                                                                    hkpMassProperties& out);
    // Adds the shape, placed by transform, to inOut (density 1). Answers HK_MASS_RESULT_HULL_FALLBACK
    // when some convex-vertices part had to fall back to its points' box, else HK_MASS_RESULT_OK.
    static hkpMassPropertiesResult computeByShapeType(const hkpShape* shape, const hkTransform& transform,
                                                      hkpMassProperties& inOut);

    // Primitives, centred in their own frame.
    static hkpMassPropertiesResult computeSphereVolumeMassProperties(hkReal radius, hkReal mass,
                                                                     hkpMassProperties& out);
    static hkpMassPropertiesResult computeBoxVolumeMassProperties(const hkVector4& halfExtents, hkReal mass,
                                                                  hkpMassProperties& out);
    static hkpMassPropertiesResult computeCylinderVolumeMassProperties(const hkVector4& a, const hkVector4& b,
                                                                       hkReal radius, hkReal mass,
                                                                       hkpMassProperties& out);
    static hkpMassPropertiesResult computeCapsuleVolumeMassProperties(const hkVector4& a, const hkVector4& b,
                                                                      hkReal radius, hkReal mass,
                                                                      hkpMassProperties& out);
    static hkpMassPropertiesResult computeTriangleVolumeMassProperties(const hkVector4& a, const hkVector4& b,
                                                                       const hkVector4& c, hkReal mass,
                                                                       hkReal thickness,
                                                                       hkpMassProperties& out);
    static hkpMassPropertiesResult computeConvexHullVolumeMassProperties(const hkReal* points, int striding,
                                                                         int count, hkReal mass,
                                                                         hkpMassProperties& out);
    // Polyhedral integration over closed triangles; a mesh without positive volume gives the box of
    // its bounds (with its full extent as half extents), as do principal moments below a tenth of
    // that box's.
    static void computeGeometryVolumeMassProperties(const hkGeometry& geometry, hkReal mass,
                                                    hkpMassProperties& out);
    static hkpMassPropertiesResult computeGeometryVolumeMassPropertiesChecked(const hkGeometry& geometry,
                                                                              hkReal mass,
                                                                              hkpMassProperties& out);

    // Records.
    static void shiftInertiaToCenter(const hkVector4& offset, hkReal mass, hkMatrix3& tensor);
    static void shiftInertiaFromCenter(const hkVector4& offset, hkReal mass, hkMatrix3& tensor);
    static void scaleMass(hkpMassProperties& properties, hkReal scale);
    static hkpMassPropertiesResult combineMassProperties(const hkpMassElement* elements, int count,
                                                         hkpMassProperties& out);

    // Offered beside the shape walk.
    static void setBodyMassProperties(const hkpMassProperties& properties, hkpRigidBodyCinfo& cinfo);
    static void setBodyMassPropertiesWithMass(const hkpMassProperties& properties, hkReal mass,
                                              hkpRigidBodyCinfo& cinfo);
    static void setBodyMassPropertiesWithDensity(const hkpMassProperties& properties, hkReal density,
                                                 hkpRigidBodyCinfo& cinfo);
    static hkpMassPropertiesResult computeHollowSphereVolumeMassProperties(hkReal radius, hkReal mass,
                                                                           hkReal thickness,
                                                                           hkpMassProperties& out);
    static hkpMassPropertiesResult computeHollowBoxVolumeMassProperties(const hkVector4& halfExtents,
                                                                        hkReal mass, hkReal thickness,
                                                                        hkpMassProperties& out);
    static hkpMassPropertiesResult computePointMassesMassProperties(const hkReal* points, int striding,
                                                                    int count, hkReal mass,
                                                                    hkpMassProperties& out);
    static hkpMassPropertiesResult computeGeometrySurfaceMassProperties(const hkGeometry& geometry,
                                                                        hkReal thickness, bool weightByArea,
                                                                        hkReal mass, hkpMassProperties& out);
    static void clampInertiaRatio(hkReal maxRatio, hkpRigidBodyCinfo& cinfo);
    static void makeInertiaIsotropic(hkMatrix3& tensor);
    // Columns of outRotation: the principal axes, so that outRotation^T tensor outRotation is diagonal.
    static void computePrincipalAxes(const hkMatrix3& tensor, hkMatrix3& outRotation);
    // Walks the bodies joined by the constraints from the root; each movable body's diagonal is raised
    // towards what its subtree reports, at most to factor times its own largest element.
    static void raiseInertiasAlongConstraintTree(hkpConstraintInstance* const* constraints, int count,
                                                 hkpEntity* rootBody, hkReal factor,
                                                 const hkpConstraintTreeBodyInterface& bodies);
};
