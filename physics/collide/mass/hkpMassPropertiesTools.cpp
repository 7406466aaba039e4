// Body records from mass properties, hollow solids, point masses, and the inertia tools: ratio
// clamping, isotropic tensors, principal axes and raising inertias along a constraint tree.
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/collide/world/hkpConstraintTreeBodyInterface.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"

namespace
{
// Outer minus inner solid at density 1, scaled to the mass.
void hollowFromSolids(hkpMassProperties& outer, hkpMassProperties& inner, hkReal mass, hkpMassProperties& out)
{
    // The solids arrive with mass 1 each. Subtracted like that they would leave mass 0, and
    // setMass would have nothing to scale from.
    hkpMassPropertiesUtil::scaleMass(outer, outer.m_volume); // density 1: mass = volume
    hkpMassPropertiesUtil::scaleMass(inner, inner.m_volume);
    out.m_volume = outer.m_volume - inner.m_volume;
    out.m_mass = outer.m_mass - inner.m_mass;
    out.m_centerOfMass.setZero4();
    out.m_inertiaTensor = outer.m_inertiaTensor;
    out.m_inertiaTensor.sub(inner.m_inertiaTensor);
    out.setMass(mass);
}
} // namespace

// Copies mass, centre and tensor only; the volume has no place in the body record.
void hkpMassPropertiesUtil::setBodyMassProperties(const hkpMassProperties& properties,
                                                  hkpRigidBodyCinfo& cinfo)
{
    cinfo.m_mass = properties.m_mass;
    cinfo.m_centerOfMass = properties.m_centerOfMass;
    cinfo.m_inertiaTensor = properties.m_inertiaTensor;
}

void hkpMassPropertiesUtil::setBodyMassPropertiesWithMass(const hkpMassProperties& properties, hkReal mass,
                                                          hkpRigidBodyCinfo& cinfo)
{
    // Works on a copy, so the caller's record keeps its own mass and tensor.
    hkpMassProperties p = properties;
    p.setMass(mass);
    setBodyMassProperties(p, cinfo);
}

void hkpMassPropertiesUtil::setBodyMassPropertiesWithDensity(const hkpMassProperties& properties,
                                                             hkReal density, hkpRigidBodyCinfo& cinfo)
{
    // The mass follows from the stored volume, so a record without volume, such as one from
    // computePointMassesMassProperties, gives mass 0 and a tensor scaled to zero.
    setBodyMassPropertiesWithMass(properties, properties.m_volume * density, cinfo);
}

hkpMassPropertiesResult hkpMassPropertiesUtil::computeHollowSphereVolumeMassProperties(hkReal radius,
                                                                                       hkReal mass,
                                                                                       hkReal thickness,
                                                                                       hkpMassProperties& out)
{
    // The wall must be thinner than the radius, which keeps the inner sphere's radius above zero.
    // The negated comparisons refuse NaN as well.
    if (!(mass > 0.0f) || !(thickness > 0.0f) || !(thickness < radius)) return HK_MASS_RESULT_INVALID_INPUT;
    hkpMassProperties outer, inner;
    computeSphereVolumeMassProperties(radius, 1.0f, outer);
    computeSphereVolumeMassProperties(radius - thickness, 1.0f, inner);
    hollowFromSolids(outer, inner, mass, out);
    return HK_MASS_RESULT_OK;
}

hkpMassPropertiesResult hkpMassPropertiesUtil::computeHollowBoxVolumeMassProperties(const hkVector4& h,
                                                                                    hkReal mass,
                                                                                    hkReal thickness,
                                                                                    hkpMassProperties& out)
{
    if (!(mass > 0.0f) || !(thickness > 0.0f)) return HK_MASS_RESULT_INVALID_INPUT;
    // Each half extent must exceed the wall, or the cavity would have a zero or negative side.
    // Half extents (2, 1, 1) with a wall of 0.25 leave a cavity of (1.75, 0.75, 0.75).
    for (int i = 0; i < 3; ++i)
        if (!(thickness < h(i))) return HK_MASS_RESULT_INVALID_INPUT;
    hkVector4 innerExtents = h;
    innerExtents.sub4(hkVector4(thickness, thickness, thickness, 0.0f));
    hkpMassProperties outer, inner;
    computeBoxVolumeMassProperties(h, 1.0f, outer);
    computeBoxVolumeMassProperties(innerExtents, 1.0f, inner);
    hollowFromSolids(outer, inner, mass, out);
    return HK_MASS_RESULT_OK;
}

// Splits the mass evenly over the points and takes the tensor about their mean. Two points at x =
// -1 and x = 1 with mass 2 give moments 0, 2 and 2. A single point gives a zero tensor, and points
// on one line have no moment about that line.
hkpMassPropertiesResult hkpMassPropertiesUtil::computePointMassesMassProperties(const hkReal* points,
                                                                                int striding, int count,
                                                                                hkReal mass,
                                                                                hkpMassProperties& out)
{
    const hkStridedVertices input = hkStrided::of(points, count, striding);
    if (count < 1 || !points || !hkStrided::hasValidStride(input)) return HK_MASS_RESULT_INVALID_INPUT;
    const hkReal each = mass / hkReal(count);
    hkInplaceArray<hkVector4, 64> p;
    p.setSize(count);
    hkVector4 centre;
    centre.setZero4();
    for (int i = 0; i < count; ++i)
    {
        hkStrided::getVertex(input, i, p[i]);
        centre.add4(p[i]);
    }
    centre.mul4(1.0f / hkReal(count));
    hkMatrix3 tensor;
    tensor.setZero();
    // A second pass is needed because the offsets are measured from the mean, which is known only
    // after all points are summed.
    for (int i = 0; i < count; ++i)
    {
        p[i].sub4(centre);
        shiftInertiaFromCenter(p[i], each, tensor);
    }
    out.m_volume = 0.0f;
    out.m_mass = mass;
    out.m_centerOfMass = centre;
    out.m_inertiaTensor = tensor;
    return HK_MASS_RESULT_OK;
}

// Raises small diagonal moments and never lowers a large one: (1, 10, 100) with a ratio of 20 has
// a floor of 5 and becomes (5, 10, 100). The ratio should be at least 1, and the off-diagonal
// elements are not touched.
void hkpMassPropertiesUtil::clampInertiaRatio(hkReal maxRatio, hkpRigidBodyCinfo& cinfo)
{
    hkMatrix3& t = cinfo.m_inertiaTensor;
    const hkReal largest = hkMath::max2(t(0, 0), hkMath::max2(t(1, 1), t(2, 2)));
    const hkReal floor = largest / maxRatio;
    for (int i = 0; i < 3; ++i) t(i, i) = hkMath::max2(t(i, i), floor);
}

// Using the largest moment on all axes makes the response the same in every direction and never
// easier to spin than before: (2, 3, 5) becomes (5, 5, 5).
void hkpMassPropertiesUtil::makeInertiaIsotropic(hkMatrix3& tensor)
{
    const hkReal largest = hkMath::max2(tensor(0, 0), hkMath::max2(tensor(1, 1), tensor(2, 2)));
    tensor.setDiagonal(largest, largest, largest);
}

// Jacobi's method: each turn zeroes the largest off-diagonal element of a, and v gathers the
// turns, so its columns end as the principal axes. The tensor must be symmetric, as only its upper
// half guides the choice. The axes come in no particular order of moment, and a diagonal tensor
// gives the identity.
void hkpMassPropertiesUtil::computePrincipalAxes(const hkMatrix3& tensor, hkMatrix3& outRotation)
{
    hkMatrix3 a = tensor;
    hkMatrix3 v = hkMatrix3::getIdentity();
    // Compared with squared elements, so it stops at a magnitude of 2^-23, whatever the size of
    // the tensor.
    const hkReal threshold = 1.4210855e-14f; // 2^-46
    for (int rotation = 0; rotation < 5 * 3; ++rotation)
    {
        // The largest off-diagonal element.
        int p = 0, q = 1;
        hkReal largest = a(0, 1) * a(0, 1);
        if (a(0, 2) * a(0, 2) > largest)
        {
            largest = a(0, 2) * a(0, 2);
            p = 0;
            q = 2;
        }
        if (a(1, 2) * a(1, 2) > largest)
        {
            largest = a(1, 2) * a(1, 2);
            p = 1;
            q = 2;
        }
        if (largest < threshold) break;
        const hkReal theta = (a(q, q) - a(p, p)) / (2.0f * a(p, q));
        // The smaller of the two possible tangents, which keeps the turn within 45 degrees. For
        // moments 2 and 2 with a product of 1, theta is 0, t is 1, and the moments become 1 and 3.
        const hkReal t =
            (theta >= 0.0f ? 1.0f : -1.0f) / (hkMath::fabs(theta) + hkMath::sqrt(theta * theta + 1.0f));
        const hkReal c = 1.0f / hkMath::sqrt(t * t + 1.0f);
        const hkReal s = t * c;
        hkMatrix3 j = hkMatrix3::getIdentity();
        j(p, p) = c;
        j(q, q) = c;
        j(p, q) = s;
        j(q, p) = -s;
        hkMatrix3 tmp;
        tmp.setTransposeMul(j, a);
        a.setMul(tmp, j);
        v.mul(j);
    }
    // Re-orthonormalise: the first two columns normalised, the rest rebuilt by cross products.
    hkVector4 c0 = v.getColumn(0), c1 = v.getColumn(1), c2;
    c0.normalize3();
    // Crossing c0 with c1 and then c2 with c0 forces a right-handed frame. The last product needs
    // no normalising, since c2 and c0 are unit and perpendicular.
    c2.setCross(c0, c1);
    c2.normalize3();
    c1.setCross(c2, c0);
    outRotation.setCols(c0, c1, c2);
}

namespace
{
// Works from the leaves up and returns the body's raised moment for its parent to follow. In a
// chain of moments 1, 10 and 100 from the root with factor 5, the last stays 100, the middle
// becomes min(100, 50) = 50 and the root min(50, 5) = 5.
hkReal raiseSubtree(hkpConstraintInstance* const* constraints, int count, hkArray<hkUint8>& used,
                    hkpEntity* body, hkReal factor, const hkpConstraintTreeBodyInterface& bodies)
{
    const int motion = bodies.getMotionType(body);
    // A body that is not moved by forces ends the walk: it asks nothing of its parent, and
    // constraints beyond it are not followed from here.
    if (motion == hkpConstraintTreeBodyInterface::MOTION_KEYFRAMED ||
        motion == hkpConstraintTreeBodyInterface::MOTION_FIXED)
        return 0.0f;
    hkReal children = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        hkpConstraintInstance* c = constraints[i];
        if (used[i] || !c || (c->getEntityA() != body && c->getEntityB() != body)) continue;
        // Marked before descending, or the child would come back through the same constraint. This
        // also ends the walk in a closed loop, where a body may be visited more than once.
        used[i] = 1;
        hkpEntity* other = c->getOtherEntity(body);
        if (other && other != body)
            children = hkMath::max2(children, raiseSubtree(constraints, count, used, other, factor, bodies));
    }
    hkMatrix3 inertia;
    // Read after the recursion, because a loop may already have raised this body.
    bodies.getInertiaLocal(body, inertia);
    const hkReal own = hkMath::max2(inertia(0, 0), hkMath::max2(inertia(1, 1), inertia(2, 2)));
    // Towards the heaviest inertia below, but never above factor times the body's own.
    const hkReal value = hkMath::max2(own, hkMath::min2(children, own * factor));
    // As value is at least the largest diagonal moment, all three become equal to it, even on a
    // leaf.
    for (int i = 0; i < 3; ++i) inertia(i, i) = hkMath::max2(inertia(i, i), value);
    bodies.setInertiaLocal(body, inertia);
    return value;
}
} // namespace

void hkpMassPropertiesUtil::raiseInertiasAlongConstraintTree(hkpConstraintInstance* const* constraints,
                                                             int count, hkpEntity* rootBody, hkReal factor,
                                                             const hkpConstraintTreeBodyInterface& bodies)
{
    if (!rootBody || count < 0) return;
    // One mark for each constraint, all clear at the start; with a count of 0 only the root is
    // treated.
    hkArray<hkUint8> used(count, 0);
    raiseSubtree(constraints, count, used, rootBody, factor, bodies);
}
