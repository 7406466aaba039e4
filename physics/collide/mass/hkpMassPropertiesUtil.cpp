#include "physics/collide/mass/hkpMassPropertiesUtil.h"

#include "physics/base/math/hkQuaternion.h"
#include "physics/base/math/hkRotation.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/collide/world/hkpConstraintTreeBodyInterface.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"

namespace
{
constexpr hkReal kFourThirdsPi = 4.188790321350098f;
constexpr hkReal kTriangleThinThickness = 1e-5f;
constexpr hkReal kMeshMinimumInertiaFraction = 0.10000000149011612f;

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
    if (!(mass > 0.0f) || !(radius > 0.0f)) return false;
    axisFrame(a, b, lengthOut, frameOut);
    return true;
}

// Outer minus inner solid at density 1, scaled to the mass.
void hollowFromSolids(hkpMassProperties& outer, hkpMassProperties& inner, hkReal mass, hkpMassProperties& out)
{
    hkpMassPropertiesUtil::scaleMass(outer, outer.m_volume); // density 1: mass = volume
    hkpMassPropertiesUtil::scaleMass(inner, inner.m_volume);
    out.m_volume = outer.m_volume - inner.m_volume;
    out.m_mass = outer.m_mass - inner.m_mass;
    out.m_centerOfMass.setZero4();
    out.m_inertiaTensor = outer.m_inertiaTensor;
    out.m_inertiaTensor.sub(inner.m_inertiaTensor);
    out.setMass(mass);
}

hkpMassProperties cylinderElementProperties(hkReal radius, hkReal length, hkReal mass, hkReal volume)
{
    hkpMassProperties p;
    p.m_mass = mass;
    p.m_volume = volume;
    const hkReal side = (radius * radius * 0.25f + length * length / 12.0f) * mass;
    p.m_inertiaTensor.setDiagonal(side, side, radius * radius * 0.5f * mass);
    return p;
}

// Mirtich's projection, face and volume integrals over closed triangles, relative to origin.
struct VolumeIntegrals
{
    hkReal T0 = 0.0f;
    hkReal T1[3] = {0, 0, 0};
    hkReal T2[3] = {0, 0, 0};
    hkReal TP[3] = {0, 0, 0};

    void addTriangle(const hkVector4& p0, const hkVector4& p1, const hkVector4& p2)
    {
        hkVector4 n = hkHullBuilder::crossAbout(p1, p2, p0);
        if (n.lengthSquared3() == 0.0f) return;
        n.normalize3();
        const int C = n.getMajorAxis3();
        const int A = (C + 1) % 3;
        const int B = (A + 1) % 3;
        const hkReal w = -n.dot3(p0);
        const hkVector4* v[3] = {&p0, &p1, &p2};

        hkReal P1 = 0, Pa = 0, Pb = 0, Paa = 0, Pab = 0, Pbb = 0, Paaa = 0, Paab = 0, Pabb = 0, Pbbb = 0;
        for (int i = 0; i < 3; ++i)
        {
            const hkReal a0 = (*v[i])(A), b0 = (*v[i])(B);
            const hkReal a1 = (*v[(i + 1) % 3])(A), b1 = (*v[(i + 1) % 3])(B);
            const hkReal da = a1 - a0, db = b1 - b0;
            const hkReal a0_2 = a0 * a0, a0_3 = a0_2 * a0, a0_4 = a0_3 * a0;
            const hkReal b0_2 = b0 * b0, b0_3 = b0_2 * b0, b0_4 = b0_3 * b0;
            const hkReal a1_2 = a1 * a1, a1_3 = a1_2 * a1;
            const hkReal b1_2 = b1 * b1, b1_3 = b1_2 * b1;
            const hkReal C1 = a1 + a0;
            const hkReal Ca = a1 * C1 + a0_2, Caa = a1 * Ca + a0_3, Caaa = a1 * Caa + a0_4;
            const hkReal Cb = b1 * (b1 + b0) + b0_2, Cbb = b1 * Cb + b0_3, Cbbb = b1 * Cbb + b0_4;
            const hkReal Cab = 3 * a1_2 + 2 * a1 * a0 + a0_2, Kab = a1_2 + 2 * a1 * a0 + 3 * a0_2;
            const hkReal Caab = a0 * Cab + 4 * a1_3, Kaab = a1 * Kab + 4 * a0_3;
            const hkReal Cabb = 4 * b1_3 + 3 * b1_2 * b0 + 2 * b1 * b0_2 + b0_3;
            const hkReal Kabb = b1_3 + 2 * b1_2 * b0 + 3 * b1 * b0_2 + 4 * b0_3;
            P1 += db * C1;
            Pa += db * Ca;
            Paa += db * Caa;
            Paaa += db * Caaa;
            Pb += da * Cb;
            Pbb += da * Cbb;
            Pbbb += da * Cbbb;
            Pab += db * (b1 * Cab + b0 * Kab);
            Paab += db * (b1 * Caab + b0 * Kaab);
            Pabb += da * (a1 * Cabb + a0 * Kabb);
        }
        P1 /= 2;
        Pa /= 6;
        Paa /= 12;
        Paaa /= 20;
        Pb /= -6;
        Pbb /= -12;
        Pbbb /= -20;
        Pab /= 24;
        Paab /= 60;
        Pabb /= -60;

        const hkReal nA = n(A), nB = n(B), nC = n(C);
        const hkReal k1 = 1 / nC, k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
        const hkReal Fa = k1 * Pa, Fb = k1 * Pb, Fc = -k2 * (nA * Pa + nB * Pb + w * P1);
        const hkReal Faa = k1 * Paa, Fbb = k1 * Pbb;
        const hkReal Fcc =
            k3 * (nA * nA * Paa + 2 * nA * nB * Pab + nB * nB * Pbb + w * (2 * (nA * Pa + nB * Pb) + w * P1));
        const hkReal Faaa = k1 * Paaa, Fbbb = k1 * Pbbb;
        const hkReal Fccc =
            -k4 * (nA * nA * nA * Paaa + 3 * nA * nA * nB * Paab + 3 * nA * nB * nB * Pabb +
                   nB * nB * nB * Pbbb + 3 * w * (nA * nA * Paa + 2 * nA * nB * Pab + nB * nB * Pbb) +
                   w * w * (3 * (nA * Pa + nB * Pb) + w * P1));
        const hkReal Faab = k1 * Paab;
        const hkReal Fbbc = -k2 * (nA * Pabb + nB * Pbbb + w * Pbb);
        const hkReal Fcca = k3 * (nA * nA * Paaa + 2 * nA * nB * Paab + nB * nB * Pabb +
                                  w * (2 * (nA * Paa + nB * Pab) + w * Pa));

        T0 += n(0) * (A == 0 ? Fa : (B == 0 ? Fb : Fc));
        T1[A] += nA * Faa;
        T1[B] += nB * Fbb;
        T1[C] += nC * Fcc;
        T2[A] += nA * Faaa;
        T2[B] += nB * Fbbb;
        T2[C] += nC * Fccc;
        TP[A] += nA * Faab;
        TP[B] += nB * Fbbc;
        TP[C] += nC * Fcca;
    }

    void finish()
    {
        for (int i = 0; i < 3; ++i)
        {
            T1[i] /= 2;
            T2[i] /= 3;
            TP[i] /= 2;
        }
    }
};

// The box of the vertices' bounds with the full extent as half extents: the mesh routine's fallback
// and the floor of its principal moments.
void meshFallback(const hkGeometry& geometry, hkReal mass, hkVector4& centreOut, hkpMassProperties& out)
{
    hkVector4 mn(HK_REAL_MAX, HK_REAL_MAX, HK_REAL_MAX), mx(-HK_REAL_MAX, -HK_REAL_MAX, -HK_REAL_MAX);
    for (int i = 0; i < geometry.m_vertices.getSize(); ++i)
    {
        mn.setMin4(mn, geometry.m_vertices[i]);
        mx.setMax4(mx, geometry.m_vertices[i]);
    }
    if (geometry.m_vertices.isEmpty())
    {
        mn.setZero4();
        mx.setZero4();
    }
    centreOut.setAdd4(mn, mx);
    centreOut.mul4(0.5f);
    centreOut.zeroW();
    hkVector4 extent;
    extent.setSub4(mx, mn);
    extent.zeroW();
    hkpMassPropertiesUtil::computeBoxVolumeMassProperties(extent, mass > 0.0f ? mass : 1.0f, out);
    out.m_centerOfMass = centreOut;
}

bool integrateMesh(const hkGeometry& geometry, hkReal mass, hkpMassProperties& out,
                   hkpMassProperties& fallback)
{
    hkVector4 boxCentre;
    meshFallback(geometry, mass, boxCentre, fallback);
    VolumeIntegrals integrals;
    const int numVertices = geometry.m_vertices.getSize();
    for (int t = 0; t < geometry.m_triangles.getSize(); ++t)
    {
        const hkGeometry::Triangle& tri = geometry.m_triangles[t];
        if (hkUint32(tri.m_a) >= hkUint32(numVertices) || hkUint32(tri.m_b) >= hkUint32(numVertices) ||
            hkUint32(tri.m_c) >= hkUint32(numVertices))
            continue;
        hkVector4 p0, p1, p2;
        p0.setSub4(geometry.m_vertices[tri.m_a], boxCentre);
        p1.setSub4(geometry.m_vertices[tri.m_b], boxCentre);
        p2.setSub4(geometry.m_vertices[tri.m_c], boxCentre);
        integrals.addTriangle(p0, p1, p2);
    }
    integrals.finish();
    if (!(integrals.T0 > 0.0f)) return false;

    const hkReal T0 = integrals.T0;
    const hkReal density = mass / T0;
    out.m_volume = T0;
    out.m_mass = mass;
    hkVector4 centre(integrals.T1[0] / T0, integrals.T1[1] / T0, integrals.T1[2] / T0);
    const hkReal* T2 = integrals.T2;
    const hkReal* TP = integrals.TP;
    hkMatrix3& I = out.m_inertiaTensor;
    I.setDiagonal(density * (T2[1] + T2[2]), density * (T2[2] + T2[0]), density * (T2[0] + T2[1]));
    I(0, 1) = I(1, 0) = -density * TP[0];
    I(1, 2) = I(2, 1) = -density * TP[1];
    I(0, 2) = I(2, 0) = -density * TP[2];
    hkpMassPropertiesUtil::shiftInertiaToCenter(centre, mass, I);
    centre.add4(boxCentre);
    centre.zeroW();
    out.m_centerOfMass = centre;

    for (int i = 0; i < 3; ++i)
    {
        const hkReal floor = kMeshMinimumInertiaFraction * fallback.m_inertiaTensor(i, i);
        if (I(i, i) >= floor) continue;
        I(i, i) = floor;
        out.m_centerOfMass(i) = boxCentre(i);
        for (int j = 0; j < 3; ++j)
        {
            if (j == i) continue;
            if (I(i, j) < 0.0f) I(i, j) = 0.0f;
            if (I(j, i) < 0.0f) I(j, i) = 0.0f;
        }
    }
    return true;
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
    if (!axisShapeFrame(a, b, radius, mass, length, frame) || !(length > HK_REAL_EPSILON))
        return HK_MASS_RESULT_INVALID_INPUT;
    const hkReal volume = HK_REAL_PI * radius * radius * length;
    const hkpMassElement element(cylinderElementProperties(radius, length, mass, volume), frame);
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
                hkReal s = 9.0f * g(i) * g(j);
                for (int k = 0; k < 3; ++k) s += (*v[k])(i) * (*v[k])(j);
                S[i][j] = mass / 12.0f * s;
            }
        hkMatrix3& I = out.m_inertiaTensor;
        I.setDiagonal(S[1][1] + S[2][2], S[0][0] + S[2][2], S[0][0] + S[1][1]);
        I(0, 1) = I(1, 0) = -S[0][1];
        I(0, 2) = I(2, 0) = -S[0][2];
        I(1, 2) = I(2, 1) = -S[1][2];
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
        const int tris[8][3] = {{0, 2, 4}, {1, 5, 3}, {0, 3, 2}, {0, 1, 3},
                                {1, 0, 4}, {1, 4, 5}, {2, 5, 4}, {2, 3, 5}};
        for (const auto& t : tris) prism.m_triangles.expandOne().set(t[0], t[1], t[2]);
        hkpMassProperties p;
        computeGeometryVolumeMassProperties(prism, mass, p);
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

hkpMassPropertiesResult hkpMassPropertiesUtil::computeConvexHullVolumeMassProperties(const hkReal* points,
                                                                                     int striding, int count,
                                                                                     hkReal mass,
                                                                                     hkpMassProperties& out)
{
    if (!(mass > 0.0f)) return HK_MASS_RESULT_INVALID_INPUT;
    const hkStridedVertices input = hkStrided::of(points, count, striding);
    if (count <= 0 || !points || !hkStrided::hasValidStride(input)) return HK_MASS_RESULT_INVALID_INPUT;
    hkGeometry hull;
    if (hkGeometryUtil::buildHullGeometry(input, hull, 1) == HK_SUCCESS)
    {
        computeGeometryVolumeMassProperties(hull, mass, out);
        out.m_mass = mass;
        return HK_MASS_RESULT_OK;
    }
    // No trustworthy hull: the box of the points' bounds.
    hkArray<hkVector4> copy(count);
    for (int i = 0; i < count; ++i)
    {
        hkStrided::getVertex(input, i, copy[i]);
        if (!copy[i].isOk3()) return HK_MASS_RESULT_INVALID_INPUT; // no bounds either
    }
    hkVector4 mn, mx, half, centre;
    hkGeometryUtil::computeAabb(copy.begin(), count, mn, mx);
    half.setSub4(mx, mn);
    half.mul4(0.5f);
    half.zeroW();
    centre.setAdd4(mx, mn);
    centre.mul4(0.5f);
    centre.zeroW();
    computeBoxVolumeMassProperties(half, mass, out);
    out.m_centerOfMass = centre;
    return HK_MASS_RESULT_HULL_FALLBACK;
}

void hkpMassPropertiesUtil::computeGeometryVolumeMassProperties(const hkGeometry& geometry, hkReal mass,
                                                                hkpMassProperties& out)
{
    hkpMassProperties result, fallback;
    if (integrateMesh(geometry, mass, result, fallback))
        out = result;
    else
        out = fallback;
}

hkpMassPropertiesResult
hkpMassPropertiesUtil::computeGeometryVolumeMassPropertiesChecked(const hkGeometry& geometry, hkReal mass,
                                                                  hkpMassProperties& out)
{
    if (!(mass > 0.0f)) return HK_MASS_RESULT_INVALID_INPUT;
    hkpMassProperties result, fallback;
    if (!integrateMesh(geometry, mass, result, fallback)) return HK_MASS_RESULT_INVALID_INPUT;
    out = result;
    return HK_MASS_RESULT_OK;
}

void hkpMassPropertiesUtil::shiftInertiaToCenter(const hkVector4& r, hkReal m, hkMatrix3& tensor)
{
    shiftInertiaFromCenter(r, -m, tensor);
}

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

void hkpMassPropertiesUtil::scaleMass(hkpMassProperties& properties, hkReal scale)
{
    properties.m_mass *= scale;
    properties.m_inertiaTensor.mulScalar(scale);
}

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
    hkpMassProperties p = properties;
    p.setMass(mass);
    setBodyMassProperties(p, cinfo);
}

void hkpMassPropertiesUtil::setBodyMassPropertiesWithDensity(const hkpMassProperties& properties,
                                                             hkReal density, hkpRigidBodyCinfo& cinfo)
{
    setBodyMassPropertiesWithMass(properties, properties.m_volume * density, cinfo);
}

hkpMassPropertiesResult hkpMassPropertiesUtil::computeHollowSphereVolumeMassProperties(hkReal radius,
                                                                                       hkReal mass,
                                                                                       hkReal thickness,
                                                                                       hkpMassProperties& out)
{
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

hkpMassPropertiesResult hkpMassPropertiesUtil::computePointMassesMassProperties(const hkReal* points,
                                                                                int striding, int count,
                                                                                hkReal mass,
                                                                                hkpMassProperties& out)
{
    const hkStridedVertices input = hkStrided::of(points, count, striding);
    if (count < 1 || !points || !hkStrided::hasValidStride(input)) return HK_MASS_RESULT_INVALID_INPUT;
    const hkReal each = mass / hkReal(count);
    hkVector4 centre;
    centre.setZero4();
    for (int i = 0; i < count; ++i)
    {
        hkVector4 p;
        hkStrided::getVertex(input, i, p);
        centre.add4(p);
    }
    centre.mul4(1.0f / hkReal(count));
    hkMatrix3 tensor;
    tensor.setZero();
    for (int i = 0; i < count; ++i)
    {
        hkVector4 p;
        hkStrided::getVertex(input, i, p);
        p.sub4(centre);
        shiftInertiaFromCenter(p, each, tensor);
    }
    out.m_volume = 0.0f;
    out.m_mass = mass;
    out.m_centerOfMass = centre;
    out.m_inertiaTensor = tensor;
    return HK_MASS_RESULT_OK;
}

hkpMassPropertiesResult hkpMassPropertiesUtil::computeGeometrySurfaceMassProperties(
    const hkGeometry& geometry, hkReal thickness, bool weightByArea, hkReal mass, hkpMassProperties& out)
{
    if (!(mass > 0.0f) || !(thickness > 0.0f) || geometry.m_triangles.isEmpty())
        return HK_MASS_RESULT_INVALID_INPUT;
    const int n = geometry.m_triangles.getSize();
    const int numVertices = geometry.m_vertices.getSize();
    hkArray<hkReal> weights(n);
    hkReal total = 0.0f;
    for (int t = 0; t < n; ++t)
    {
        const hkGeometry::Triangle& tri = geometry.m_triangles[t];
        if (hkUint32(tri.m_a) >= hkUint32(numVertices) || hkUint32(tri.m_b) >= hkUint32(numVertices) ||
            hkUint32(tri.m_c) >= hkUint32(numVertices))
            return HK_MASS_RESULT_INVALID_INPUT;
        hkReal w = 1.0f;
        if (weightByArea)
        {
            const hkReal area =
                0.5f * hkHullBuilder::crossAbout(geometry.m_vertices[tri.m_b], geometry.m_vertices[tri.m_c],
                                                 geometry.m_vertices[tri.m_a])
                           .length3();
            w = area < 1e-5f ? 5e-6f : area;
        }
        weights[t] = w;
        total += w;
    }
    hkArray<hkpMassElement> elements(n);
    for (int t = 0; t < n; ++t)
    {
        const hkGeometry::Triangle& tri = geometry.m_triangles[t];
        computeTriangleVolumeMassProperties(geometry.m_vertices[tri.m_a], geometry.m_vertices[tri.m_b],
                                            geometry.m_vertices[tri.m_c], mass * weights[t] / total,
                                            thickness, elements[t].m_properties);
    }
    return combineMassProperties(elements.begin(), n, out);
}

void hkpMassPropertiesUtil::clampInertiaRatio(hkReal maxRatio, hkpRigidBodyCinfo& cinfo)
{
    hkMatrix3& t = cinfo.m_inertiaTensor;
    const hkReal largest = hkMath::max2(t(0, 0), hkMath::max2(t(1, 1), t(2, 2)));
    const hkReal floor = largest / maxRatio;
    for (int i = 0; i < 3; ++i) t(i, i) = hkMath::max2(t(i, i), floor);
}

void hkpMassPropertiesUtil::makeInertiaIsotropic(hkMatrix3& tensor)
{
    const hkReal largest = hkMath::max2(tensor(0, 0), hkMath::max2(tensor(1, 1), tensor(2, 2)));
    tensor.setDiagonal(largest, largest, largest);
}

void hkpMassPropertiesUtil::computePrincipalAxes(const hkMatrix3& tensor, hkMatrix3& outRotation)
{
    hkMatrix3 a = tensor;
    hkMatrix3 v = hkMatrix3::getIdentity();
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
    c2.setCross(c0, c1);
    c2.normalize3();
    c1.setCross(c2, c0);
    outRotation.setCols(c0, c1, c2);
}

namespace
{
hkReal raiseSubtree(hkpConstraintInstance* const* constraints, int count, hkArray<hkUint8>& used,
                    hkpEntity* body, hkReal factor, const hkpConstraintTreeBodyInterface& bodies)
{
    const int motion = bodies.getMotionType(body);
    if (motion == hkpConstraintTreeBodyInterface::MOTION_KEYFRAMED ||
        motion == hkpConstraintTreeBodyInterface::MOTION_FIXED)
        return 0.0f;
    hkReal children = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        hkpConstraintInstance* c = constraints[i];
        if (used[i] || !c || (c->getEntityA() != body && c->getEntityB() != body)) continue;
        used[i] = 1;
        hkpEntity* other = c->getOtherEntity(body);
        if (other && other != body)
            children = hkMath::max2(children, raiseSubtree(constraints, count, used, other, factor, bodies));
    }
    hkMatrix3 inertia;
    bodies.getInertiaLocal(body, inertia);
    const hkReal own = hkMath::max2(inertia(0, 0), hkMath::max2(inertia(1, 1), inertia(2, 2)));
    // Towards the heaviest inertia below, but never above factor times the body's own.
    const hkReal value = hkMath::max2(own, hkMath::min2(children, own * factor));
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
    hkArray<hkUint8> used(count, 0);
    raiseSubtree(constraints, count, used, rootBody, factor, bodies);
}
