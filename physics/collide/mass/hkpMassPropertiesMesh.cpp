// Volume, centre and inertia of closed triangle meshes and of point clouds through their hulls, and
// the surface of a mesh as thin plates.
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"

namespace
{
constexpr hkReal kMeshMinimumInertiaFraction = 0.10000000149011612f;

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
