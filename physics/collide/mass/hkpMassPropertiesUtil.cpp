// Closed formulas of the primitive solids, and the shifting, scaling and combination of records.
#include "physics/collide/mass/hkpMassPropertiesUtil.h"

#include "physics/base/math/hkQuaternion.h"
#include "physics/base/math/hkRotation.h"

namespace
{
constexpr hkReal kFourThirdsPi = 4.188790321350098f;
constexpr hkReal kTriangleThinThickness = 1e-5f;

// The frame of a cylinder or capsule: z along the axis from a to b, placed at the midpoint. A length
// without direction (coincident ends) keeps the identity rotation.
void axisFrame(const hkVector4& a, const hkVector4& b, hkReal& lengthOut, hkTransform& frameOut)
{
    hkVector4 axis;
    axis.setSub4(b, a);
    axis.zeroW();
    lengthOut = axis.length3();
    frameOut.setIdentity();
    hkVector4 mid;
    mid.setAdd4(a, b);
    mid.mul4(0.5f);
    mid.zeroW();
    frameOut.setTranslation(mid);
    if (lengthOut <= HK_REAL_EPSILON) return;
    axis.mul4(1.0f / lengthOut);
    const hkVector4 z(0.0f, 0.0f, 1.0f);
    const hkReal cosine = axis.dot3(z);
    // Within about 0.26 degrees of z, in either sense, the cross product is too short to give a
    // reliable axis, so the identity stays. An axis pointing down z needs no half turn, because
    // both solids built on this frame are symmetric about their middle plane.
    if (hkMath::fabs(cosine) >= 0.99999f) return;
    hkVector4 rotationAxis;
    rotationAxis.setCross(z, axis);
    rotationAxis.normalize3();
    hkQuaternion q;
    q.setAxisAngle(rotationAxis, hkMath::acosClamped(cosine));
    frameOut.setRotation(q);
}

// Checks the common input of cylinders and capsules and gives their frame.
bool axisShapeFrame(const hkVector4& a, const hkVector4& b, hkReal radius, hkReal mass, hkReal& lengthOut,
                    hkTransform& frameOut)
{
    // The negated comparisons refuse a NaN mass or radius as well. On false, lengthOut and
    // frameOut are unwritten, so callers must not read them.
    if (!(mass > 0.0f) || !(radius > 0.0f)) return false;
    axisFrame(a, b, lengthOut, frameOut);
    return true;
}

// Gives the tensor about the cylinder's own centre with z as its axis, matching axisFrame. With
// radius 2, length 6 and mass 1, side is 1 + 3 = 4 and the axial moment is 2.
hkpMassProperties cylinderElementProperties(hkReal radius, hkReal length, hkReal mass, hkReal volume)
{
    hkpMassProperties p;
    p.m_mass = mass;
    p.m_volume = volume;
    const hkReal side = (radius * radius * 0.25f + length * length / 12.0f) * mass;
    p.m_inertiaTensor.setDiagonal(side, side, radius * radius * 0.5f * mass);
    return p;
}

} // namespace

hkpMassPropertiesResult hkpMassPropertiesUtil::computeSphereVolumeMassProperties(hkReal radius, hkReal mass,
                                                                                 hkpMassProperties& out)
{
    if (!(mass > 0.0f) || !(radius > 0.0f)) return HK_MASS_RESULT_INVALID_INPUT;
    out.m_volume = radius * (radius * kFourThirdsPi * radius);
    out.m_mass = mass;
    out.m_centerOfMass.setZero4();
    const hkReal i = 0.4f * mass * radius * radius;
    out.m_inertiaTensor.setDiagonal(i, i, i);
    return HK_MASS_RESULT_OK;
}

hkpMassPropertiesResult hkpMassPropertiesUtil::computeBoxVolumeMassProperties(const hkVector4& h, hkReal mass,
                                                                              hkpMassProperties& out)
{
    if (!(mass > 0.0f)) return HK_MASS_RESULT_INVALID_INPUT;
    const hkReal x2 = h(0) * h(0), y2 = h(1) * h(1), z2 = h(2) * h(2);
    // Because h holds half extents, the usual twelfth becomes a third: half extents 1, 2, 3 and
    // mass 3 give k = 1, moments 13, 10, 5 and volume 48.
    const hkReal k = mass / 3.0f;
    out.m_volume = 8.0f * h(0) * h(1) * h(2);
    out.m_mass = mass;
    out.m_centerOfMass.setZero4();
    out.m_inertiaTensor.setDiagonal(k * (y2 + z2), k * (z2 + x2), k * (x2 + y2));
    return HK_MASS_RESULT_OK;
}

hkpMassPropertiesResult hkpMassPropertiesUtil::computeCylinderVolumeMassProperties(const hkVector4& a,
                                                                                   const hkVector4& b,
                                                                                   hkReal radius, hkReal mass,
                                                                                   hkpMassProperties& out)
{
    hkReal length;
    hkTransform frame;
    // A cylinder without length is refused, while a capsule without length becomes a sphere. The
    // order matters: length is set only once axisShapeFrame has succeeded.
    if (!axisShapeFrame(a, b, radius, mass, length, frame) || !(length > HK_REAL_EPSILON))
        return HK_MASS_RESULT_INVALID_INPUT;
    const hkReal volume = HK_REAL_PI * radius * radius * length;
    const hkpMassElement element(cylinderElementProperties(radius, length, mass, volume), frame);
    // Combining a single element turns the tensor from the cylinder's axes into the caller's and
    // puts the centre at the midpoint of a and b.
    return combineMassProperties(&element, 1, out);
}

hkpMassPropertiesResult hkpMassPropertiesUtil::computeCapsuleVolumeMassProperties(const hkVector4& a,
                                                                                  const hkVector4& b,
                                                                                  hkReal radius, hkReal mass,
                                                                                  hkpMassProperties& out)
{
    hkReal length;
    hkTransform frame;
    if (!axisShapeFrame(a, b, radius, mass, length, frame)) return HK_MASS_RESULT_INVALID_INPUT;
    if (!(length > HK_REAL_EPSILON)) length = 0.0f; // coincident ends: a sphere in two halves

    const hkReal Vs = kFourThirdsPi * radius * radius * radius;
    const hkReal Vc = HK_REAL_PI * radius * radius * length;
    // Uniform density splits the mass by volume, and ms is the share of both caps together. With
    // radius 1, length 4/3 and mass 4, Vs equals Vc, so the cylinder gets 2 and each cap 1.
    const hkReal ms = mass * Vs / (Vs + Vc);
    const hkReal mc = mass * Vc / (Vs + Vc);

    hkInplaceArray<hkpMassElement, 3> elements;
    elements.pushBack(hkpMassElement(cylinderElementProperties(radius, length, mc, Vc), frame));
    for (int side = 0; side < 2; ++side)
    {
        const hkReal sign = side == 0 ? 1.0f : -1.0f;
        hkpMassProperties cap;
        computeSphereVolumeMassProperties(radius, ms, cap);
        cap.m_inertiaTensor.mulScalar(0.5f); // a hemisphere about its flat face's centre
        cap.m_mass = ms * 0.5f;
        cap.m_volume = Vs * 0.5f;
        cap.m_centerOfMass.set(0.0f, 0.0f, sign * 0.375f * radius);
        // combineMassProperties needs each tensor about the part's own centre of mass, so the 3/8
        // radius offset is taken out here, after mass and tensor were halved. The moments across
        // the axis fall from 0.4 to 0.259375 times cap mass times radius squared; the axial one is
        // unchanged.
        shiftInertiaToCenter(cap.m_centerOfMass, cap.m_mass, cap.m_inertiaTensor);
        hkTransform capFrame = frame;
        hkVector4 offset;
        offset.setRotatedDir(frame.getRotation(), hkVector4(0.0f, 0.0f, sign * length * 0.5f));
        capFrame.getTranslation().add4(offset);
        elements.pushBack(hkpMassElement(cap, capFrame));
    }
    return combineMassProperties(elements.begin(), elements.getSize(), out);
}

hkpMassPropertiesResult
hkpMassPropertiesUtil::computeTriangleVolumeMassProperties(const hkVector4& a, const hkVector4& b,
                                                           const hkVector4& c, hkReal mass, hkReal thickness,
                                                           hkpMassProperties& out)
{
    if (!(mass > 0.0f) || !(thickness >= 0.0f)) return HK_MASS_RESULT_INVALID_INPUT;
    const hkVector4 n = hkHullBuilder::crossAbout(c, a, b);
    const hkReal area2 = n.length3();
    hkVector4 g;
    g.setAdd4(a, b);
    g.add4(c);
    g.mul4(0.33333334f);
    g.zeroW();

    if (thickness < kTriangleThinThickness)
    {
        // Second moments of the triangle's area about the origin, then about its centroid.
        const hkVector4* v[3] = {&a, &b, &c};
        hkReal S[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                // The integral over a triangle takes the three vertex products plus the product of
                // the vertex sums; each sum is 3g, hence the 9. For (0,0,0), (3,0,0), (0,3,0) and
                // mass 12, g is (1,1,0), S[0][0] is 9 + 9 = 18 and S[0][1] is 9.
                hkReal s = 9.0f * g(i) * g(j);
                for (int k = 0; k < 3; ++k) s += (*v[k])(i) * (*v[k])(j);
                S[i][j] = mass / 12.0f * s;
            }
        hkMatrix3& I = out.m_inertiaTensor;
        I.setDiagonal(S[1][1] + S[2][2], S[0][0] + S[2][2], S[0][0] + S[1][1]);
        I(0, 1) = I(1, 0) = -S[0][1];
        I(0, 2) = I(2, 0) = -S[0][2];
        I(1, 2) = I(2, 1) = -S[1][2];
        // In the same example the z moment drops from 36 by 12 * 2 to 12, and the xy entry goes
        // from -9 to 3.
        shiftInertiaToCenter(g, mass, I);
        out.m_centerOfMass = g;
    }
    else if (area2 > 1e-5f)
    {
        // A prism: the triangle pushed half the thickness to each side.
        hkVector4 u = n;
        u.normalize3();
        u.mul4(thickness * 0.5f);
        hkGeometry prism;
        const hkVector4* corners[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i)
        {
            hkVector4 up, down;
            up.setAdd4(*corners[i], u);
            down.setSub4(*corners[i], u);
            up.zeroW();
            down.zeroW();
            prism.m_vertices.pushBack(up);
            prism.m_vertices.pushBack(down);
        }
        // Even indices are corners moved by +u, odd ones by -u. Every edge is run in opposite
        // directions by its two triangles, which keeps the surface closed and consistently wound
        // for the volume integration; reordering a single triple breaks that.
        const int tris[8][3] = {{0, 2, 4}, {1, 5, 3}, {0, 3, 2}, {0, 1, 3},
                                {1, 0, 4}, {1, 4, 5}, {2, 5, 4}, {2, 3, 5}};
        for (const auto& t : tris) prism.m_triangles.expandOne().set(t[0], t[1], t[2]);
        hkpMassProperties p;
        computeGeometryVolumeMassProperties(prism, mass, p);
        // Only centre and tensor are taken over. Mass and volume are set below for all three
        // branches, so the volume stays area times thickness even if the integration falls back to
        // a box.
        out.m_centerOfMass = p.m_centerOfMass;
        out.m_inertiaTensor = p.m_inertiaTensor;
    }
    else
    {
        // No area: the mass as a point at the centroid, with no inertia about it.
        out.m_centerOfMass = g;
        out.m_inertiaTensor.setZero();
    }
    out.m_mass = mass;
    out.m_volume = area2 * 0.5f * thickness;
    return HK_MASS_RESULT_OK;
}

// Undoes shiftInertiaFromCenter by passing the mass negated. The result is right only if r runs
// between the tensor's reference point and the centre of mass, not between two arbitrary points.
void hkpMassPropertiesUtil::shiftInertiaToCenter(const hkVector4& r, hkReal m, hkMatrix3& tensor)
{
    shiftInertiaFromCenter(r, -m, tensor);
}

// Applies the parallel axis theorem in place to a tensor taken about the centre of mass. The sign
// of r does not matter, since each term multiplies two of its components. Mass 2 at offset (3,0,0)
// adds 0, 18 and 18 to the diagonal.
void hkpMassPropertiesUtil::shiftInertiaFromCenter(const hkVector4& r, hkReal m, hkMatrix3& t)
{
    const hkReal x = r(0), y = r(1), z = r(2);
    t(0, 0) += m * (y * y + z * z);
    t(1, 1) += m * (z * z + x * x);
    t(2, 2) += m * (x * x + y * y);
    t(0, 1) -= m * x * y;
    t(1, 0) -= m * x * y;
    t(1, 2) -= m * y * z;
    t(2, 1) -= m * y * z;
    t(0, 2) -= m * z * x;
    t(2, 0) -= m * z * x;
}

// Inertia is linear in mass, so both take the same factor; centre and volume stay, which amounts
// to a change of density.
void hkpMassPropertiesUtil::scaleMass(hkpMassProperties& properties, hkReal scale)
{
    properties.m_mass *= scale;
    properties.m_inertiaTensor.mulScalar(scale);
}

// Each element's tensor must be about its own centre of mass, in its own axes. Results gather in
// locals and reach out only at the end, so a refusal leaves it untouched. Single parts may have
// zero mass, like the cylinder of a zero-length capsule, as long as the total is positive.
hkpMassPropertiesResult hkpMassPropertiesUtil::combineMassProperties(const hkpMassElement* elements,
                                                                     int count, hkpMassProperties& out)
{
    if (count <= 0) return HK_MASS_RESULT_INVALID_INPUT;
    hkReal totalMass = 0.0f, totalVolume = 0.0f;
    hkVector4 weighted;
    weighted.setZero4();
    for (int i = 0; i < count; ++i)
    {
        hkVector4 world;
        world.setTransformedPos(elements[i].m_transform, elements[i].m_properties.m_centerOfMass);
        totalMass += elements[i].m_properties.m_mass;
        totalVolume += elements[i].m_properties.m_volume;
        weighted.addMul4(elements[i].m_properties.m_mass, world);
    }
    if (!(totalMass > 0.0f)) return HK_MASS_RESULT_INVALID_INPUT;
    hkVector4 centre;
    centre.setMul4(1.0f / totalMass, weighted);
    hkMatrix3 tensor;
    tensor.setZero();
    // The offsets depend on the common centre, hence a second pass. Masses 1 and 3 at x = 0 and x
    // = 4 give centre 3, and the shifts add 9 + 3 = 12 to the y and z moments.
    for (int i = 0; i < count; ++i)
    {
        const hkpMassProperties& p = elements[i].m_properties;
        hkVector4 world;
        world.setTransformedPos(elements[i].m_transform, p.m_centerOfMass);
        hkMatrix3 rotated = p.m_inertiaTensor;
        rotated.changeBasis(elements[i].m_transform.getRotation());
        hkVector4 offset;
        offset.setSub4(world, centre);
        shiftInertiaFromCenter(offset, p.m_mass, rotated);
        tensor.add(rotated);
    }
    out.m_volume = totalVolume;
    out.m_mass = totalMass;
    out.m_centerOfMass = centre;
    out.m_inertiaTensor = tensor;
    return HK_MASS_RESULT_OK;
}
