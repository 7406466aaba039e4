// Volume, centre and inertia of closed triangle meshes and of point clouds through their hulls, and
// the surface of a mesh as thin plates.
#include <cmath>

#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"

namespace
{
// Applied to each axis of the box of the same mass: a unit cube of mass 6 has a box moment of 1,
// so its floor is 0.1 and its integrated moment of 1 stays.
constexpr hkReal kMeshMinimumInertiaFraction = 0.10000000149011612f;

// Mirtich's projection, face and volume integrals over closed triangles, in double precision: the
// moments of a thin or far solid are small differences of large terms.
struct VolumeIntegrals
{
    // Running sums over the surface: T0 gathers the volume, T1 the first moments, T2 the second
    // moments and TP the products xy, yz and zx in that order. T1, T2 and TP hold multiples of the
    // true integrals until finish divides them.
    double T0 = 0.0;
    double T1[3] = {0, 0, 0};
    double T2[3] = {0, 0, 0};
    double TP[3] = {0, 0, 0};

    // Adds one triangle's share by reducing the volume integrals to flux through the face, the
    // face integrals to its projection on a coordinate plane, and those to sums along the three
    // edges. The corners must wind counterclockwise seen from outside. A single triangle's share
    // means nothing alone; the sums become volume and moments once the surface is closed.
    void addTriangle(const double* p0, const double* p1, const double* p2)
    {
        const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle collapsed to a line or point has no normal to divide by and no area to add.
        // The negated test also drops a NaN length.
        if (!(length > 0.0)) return;
        for (double& x : n) x /= length;
        // Projecting along the normal's largest component keeps the division by nC below well
        // conditioned: for a unit normal that component is at least 1/sqrt(3), so k1 stays within
        // about 1.74 in size.
        int C = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(n[i]) > std::fabs(n[C])) C = i;
        // A, B and C stay in cyclic order, so the projected axes keep their handedness and the
        // signs of the edge sums hold: C = 2 gives A = 0 and B = 1, C = 0 gives A = 1 and B = 2.
        const int A = (C + 1) % 3;
        const int B = (A + 1) % 3;
        // The plane is n.p + w = 0, which lets the C coordinate be written as -(nA * a + nB * b +
        // w) / nC in the face integrals.
        const double w = -(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2]);
        const double* v[3] = {p0, p1, p2};

        double P1 = 0, Pa = 0, Pb = 0, Paa = 0, Pab = 0, Pbb = 0, Paaa = 0, Paab = 0, Pabb = 0, Pbbb = 0;
        // Green's theorem turns each integral over the projected triangle into a sum over its
        // directed edges; the modulo closes the loop from the last corner to the first.
        for (int i = 0; i < 3; ++i)
        {
            const double a0 = v[i][A], b0 = v[i][B];
            const double a1 = v[(i + 1) % 3][A], b1 = v[(i + 1) % 3][B];
            const double da = a1 - a0, db = b1 - b0;
            const double a0_2 = a0 * a0, a0_3 = a0_2 * a0, a0_4 = a0_3 * a0;
            const double b0_2 = b0 * b0, b0_3 = b0_2 * b0, b0_4 = b0_3 * b0;
            const double a1_2 = a1 * a1, a1_3 = a1_2 * a1;
            const double b1_2 = b1 * b1, b1_3 = b1_2 * b1;
            const double C1 = a1 + a0;
            const double Ca = a1 * C1 + a0_2, Caa = a1 * Ca + a0_3, Caaa = a1 * Caa + a0_4;
            const double Cb = b1 * (b1 + b0) + b0_2, Cbb = b1 * Cb + b0_3, Cbbb = b1 * Cbb + b0_4;
            const double Cab = 3 * a1_2 + 2 * a1 * a0 + a0_2, Kab = a1_2 + 2 * a1 * a0 + 3 * a0_2;
            const double Caab = a0 * Cab + 4 * a1_3, Kaab = a1 * Kab + 4 * a0_3;
            const double Cabb = 4 * b1_3 + 3 * b1_2 * b0 + 2 * b1 * b0_2 + b0_3;
            const double Kabb = b1_3 + 2 * b1_2 * b0 + 3 * b1 * b0_2 + 4 * b0_3;
            // For the projected corners (0,0), (1,0), (0,1) only the second edge adds to P1 and
            // Pa, with db = 1, C1 = 1 and Ca = 1. The divisors then give the area 1/2 and the
            // first moment 1/6.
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
        // The sums taken along da instead of db run round the boundary with the opposite sign,
        // hence the negative divisors here and for Pabb.
        Pb /= -6;
        Pbb /= -12;
        Pbbb /= -20;
        Pab /= 24;
        Paab /= 60;
        Pabb /= -60;

        const double nA = n[A], nB = n[B], nC = n[C];
        const double k1 = 1 / nC, k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
        // Lifts the projected integrals back to the face. k1 keeps the sign of nC: a face pointing
        // down C projects clockwise and has negated P sums, and the two signs cancel.
        const double Fa = k1 * Pa, Fb = k1 * Pb, Fc = -k2 * (nA * Pa + nB * Pb + w * P1);
        const double Faa = k1 * Paa, Fbb = k1 * Pbb;
        const double Fcc =
            k3 * (nA * nA * Paa + 2 * nA * nB * Pab + nB * nB * Pbb + w * (2 * (nA * Pa + nB * Pb) + w * P1));
        const double Faaa = k1 * Paaa, Fbbb = k1 * Pbbb;
        const double Fccc =
            -k4 * (nA * nA * nA * Paaa + 3 * nA * nA * nB * Paab + 3 * nA * nB * nB * Pabb +
                   nB * nB * nB * Pbbb + 3 * w * (nA * nA * Paa + 2 * nA * nB * Pab + nB * nB * Pbb) +
                   w * w * (3 * (nA * Pa + nB * Pb) + w * P1));
        const double Faab = k1 * Paab;
        const double Fbbc = -k2 * (nA * Pabb + nB * Pbbb + w * Pbb);
        const double Fcca = k3 * (nA * nA * Paaa + 2 * nA * nB * Paab + nB * nB * Pabb +
                                  w * (2 * (nA * Paa + nB * Pab) + w * Pa));

        // The volume needs the flux along one axis only, here x, so this picks whichever of A, B
        // and C is axis 0.
        T0 += n[0] * (A == 0 ? Fa : (B == 0 ? Fb : Fc));
        // nA * Faa is the flux of a squared, whose divergence is 2a; the same pattern gives 3a
        // squared for the cubes. Those factors are what finish removes.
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

    // Must run exactly once, after the last addTriangle, since a second call would divide again.
    // T0 needs no divisor.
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

bool isFinite(const hkpMassProperties& p)
{
    bool ok = std::isfinite(p.m_volume) && std::isfinite(p.m_mass);
    for (int i = 0; i < 3; ++i)
    {
        ok = ok && std::isfinite(p.m_centerOfMass(i));
        for (int j = 0; j < 3; ++j) ok = ok && std::isfinite(p.m_inertiaTensor(i, j));
    }
    return ok;
}

// The box of the vertices' bounds (its half extents half the bounds' sides), centred on them: the mesh
// routine's fallback and the floor of its moments.
void meshFallback(const hkGeometry& geometry, hkReal mass, double* centreOut, hkpMassProperties& out)
{
    // Inverted bounds, so that the first vertex replaces both ends.
    double mn[3] = {HK_REAL_MAX, HK_REAL_MAX, HK_REAL_MAX},
           mx[3] = {-HK_REAL_MAX, -HK_REAL_MAX, -HK_REAL_MAX};
    for (int i = 0; i < geometry.m_vertices.getSize(); ++i)
        for (int a = 0; a < 3; ++a)
        {
            mn[a] = hkMath::min2(mn[a], double(geometry.m_vertices[i](a)));
            mx[a] = hkMath::max2(mx[a], double(geometry.m_vertices[i](a)));
        }
    // Without vertices the inverted bounds would survive and give huge negative extents; a point
    // at the origin replaces them.
    if (geometry.m_vertices.isEmpty())
        for (int a = 0; a < 3; ++a) mn[a] = mx[a] = 0.0;
    hkVector4 half;
    half.setZero4();
    for (int a = 0; a < 3; ++a)
    {
        centreOut[a] = 0.5 * (mn[a] + mx[a]);
        half(a) = hkReal(0.5 * (mx[a] - mn[a]));
    }
    // A mass that is not positive is replaced by 1 for the box, so the fallback record then
    // carries unit mass and not the caller's value.
    hkpMassPropertiesUtil::computeBoxVolumeMassProperties(half, mass > 0.0f ? mass : 1.0f, out);
    out.m_centerOfMass.set(hkReal(centreOut[0]), hkReal(centreOut[1]), hkReal(centreOut[2]), 0.0f);
}

// Fills fallback in every case, then integrates the mesh into out. On false, out may be untouched
// or hold values that are not finite, which is why the callers pass locals and copy only after
// success.
bool integrateMesh(const hkGeometry& geometry, hkReal mass, hkpMassProperties& out,
                   hkpMassProperties& fallback)
{
    double boxCentre[3];
    meshFallback(geometry, mass, boxCentre, fallback);
    VolumeIntegrals integrals;
    const int numVertices = geometry.m_vertices.getSize();
    for (int t = 0; t < geometry.m_triangles.getSize(); ++t)
    {
        const hkGeometry::Triangle& tri = geometry.m_triangles[t];
        // The unsigned casts turn a negative index into a large one, so one comparison rejects
        // both ends of the range. Such a triangle is skipped and the rest still count.
        if (hkUint32(tri.m_a) >= hkUint32(numVertices) || hkUint32(tri.m_b) >= hkUint32(numVertices) ||
            hkUint32(tri.m_c) >= hkUint32(numVertices))
            continue;
        // Relative to the bounds' centre, so that a mesh far from the origin keeps its precision.
        double p[3][3];
        const int corners[3] = {tri.m_a, tri.m_b, tri.m_c};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) p[k][a] = double(geometry.m_vertices[corners[k]](a)) - boxCentre[a];
        integrals.addTriangle(p[0], p[1], p[2]);
    }
    integrals.finish();
    // Zero, negative and NaN volumes all end here, among them a mesh wound inwards or one without
    // thickness. Everything after divides by T0.
    if (!(integrals.T0 > 0.0)) return false;

    const double T0 = integrals.T0;
    const double density = mass / T0;
    const double* T1 = integrals.T1;
    const double* T2 = integrals.T2;
    const double* TP = integrals.TP;
    const double c[3] = {T1[0] / T0, T1[1] / T0, T1[2] / T0};
    // About the centre of mass: the second moments less mass times the centre's.
    const double m = mass;
    double I[3][3];
    // The tetrahedron on the origin and the three unit axis points, with mass 6, has T0 = 1/6,
    // density 36, T2 of 1/60 and c of -0.25 on each axis relative to the bounds' centre. The
    // moment is 36 * (1/30) - 6 * 0.125 = 0.45.
    I[0][0] = density * (T2[1] + T2[2]) - m * (c[1] * c[1] + c[2] * c[2]);
    I[1][1] = density * (T2[2] + T2[0]) - m * (c[2] * c[2] + c[0] * c[0]);
    I[2][2] = density * (T2[0] + T2[1]) - m * (c[0] * c[0] + c[1] * c[1]);
    // TP follows the order xy, yz, zx, so index 2 belongs to element (0, 2). In the tetrahedron
    // above TP is 1/120, giving -0.3 + 0.375 = 0.075.
    I[0][1] = I[1][0] = -density * TP[0] + m * c[0] * c[1];
    I[1][2] = I[2][1] = -density * TP[1] + m * c[1] * c[2];
    I[0][2] = I[2][0] = -density * TP[2] + m * c[2] * c[0];

    // A moment below a tenth of the bounds' box's is raised to that tenth, so that a body whose mass lies
    // far inside its bounds does not spin too freely about that axis; the centre of mass stays where the
    // integration puts it.
    for (int i = 0; i < 3; ++i)
    {
        const double floor = kMeshMinimumInertiaFraction * double(fallback.m_inertiaTensor(i, i));
        if (I[i][i] >= floor) continue;
        I[i][i] = floor;
        for (int j = 0; j < 3; ++j)
        {
            if (j == i) continue;
            if (I[i][j] < 0.0) I[i][j] = 0.0;
            if (I[j][i] < 0.0) I[j][i] = 0.0;
        }
    }
    out.m_volume = hkReal(T0);
    out.m_mass = mass;
    // Undoes the shift applied to the corners. The tensor needs no such step because it is already
    // about the centre of mass.
    out.m_centerOfMass.set(hkReal(c[0] + boxCentre[0]), hkReal(c[1] + boxCentre[1]),
                           hkReal(c[2] + boxCentre[2]), 0.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.m_inertiaTensor(i, j) = hkReal(I[i][j]);
    // Values finite in double precision can overflow when narrowed, so the check reads the stored
    // record.
    return isFinite(out);
}
} // namespace

// Builds a hull and hands it to the mesh integration, with a box of the bounds for a flat or
// failed hull. Only a failed build is reported, as HK_MASS_RESULT_HULL_FALLBACK, and that result
// still carries usable properties. out is written only on that code or on HK_MASS_RESULT_OK.
hkpMassPropertiesResult hkpMassPropertiesUtil::computeConvexHullVolumeMassProperties(const hkReal* points,
                                                                                     int striding, int count,
                                                                                     hkReal mass,
                                                                                     hkpMassProperties& out)
{
    // Written as a negation so that a NaN mass is refused too.
    if (!(mass > 0.0f)) return HK_MASS_RESULT_INVALID_INPUT;
    const hkStridedVertices input = hkStrided::of(points, count, striding);
    if (count <= 0 || !points || !hkStrided::hasValidStride(input)) return HK_MASS_RESULT_INVALID_INPUT;
    hkGeometry hull;
    hkpMassProperties result;
    hkpMassPropertiesResult code = HK_MASS_RESULT_OK;
    if (hkGeometryUtil::buildHullGeometry(input, hull, 1) == HK_SUCCESS)
    {
        // A flat hull is a two-sided sheet whose sides are different fans: integrated, it would give
        // rounding for a volume. It has none, like any mesh without volume.
        if (hkHullBuilder::isFlat(hull, hkHullBuildTolerances().m_flatnessTolerance))
        {
            double centre[3];
            meshFallback(hull, mass, centre, result);
        }
        else
            computeGeometryVolumeMassProperties(hull, mass, result);
    }
    else
    {
        // No trustworthy hull: the box of the points' bounds.
        hkArray<hkVector4> copy(count);
        for (int i = 0; i < count; ++i)
        {
            hkStrided::getVertex(input, i, copy[i]);
            if (!copy[i].isOk3()) return HK_MASS_RESULT_INVALID_INPUT; // no bounds either
        }
        hkVector4 mn, mx, half, centre;
        hkGeometryUtil::computeAabb(copy.begin(), count, mn, mx);
        // Half the diagonal of the bounds gives the half extents and half the sum of the corners
        // gives the centre: x from 1 to 5 becomes extent 2 at centre 3.
        half.setSub4(mx, mn);
        half.mul4(0.5f);
        half.zeroW();
        centre.setAdd4(mx, mn);
        centre.mul4(0.5f);
        centre.zeroW();
        computeBoxVolumeMassProperties(half, mass, result);
        result.m_centerOfMass = centre;
        code = HK_MASS_RESULT_HULL_FALLBACK;
    }
    result.m_mass = mass;
    // A solid whose volume or moments do not fit single precision has no properties to give.
    if (!isFinite(result)) return HK_MASS_RESULT_INVALID_INPUT;
    out = result;
    return code;
}

// Reports nothing and always writes out: the integrated solid if there is one, else the box of the
// bounds. Use the checked variant where a caller must tell the two apart.
void hkpMassPropertiesUtil::computeGeometryVolumeMassProperties(const hkGeometry& geometry, hkReal mass,
                                                                hkpMassProperties& out)
{
    hkpMassProperties result, fallback;
    if (integrateMesh(geometry, mass, result, fallback))
        out = result;
    else
        out = fallback;
}

// The same integration without the box as a substitute: a mesh that yields no positive finite
// volume is an error here and leaves out as it was.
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

// Treats each triangle as a plate of the given thickness, shares the mass among the plates and
// combines them. The mesh need not be closed. With weightByArea, areas 3 and 1 split a mass of 8
// into 6 and 2; without it each plate gets 4.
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
        // One bad index refuses the whole mesh, unlike the volume integration, which skips the
        // triangle.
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
            // A sliver gets a small fixed weight, so that every plate has some mass and a mesh
            // made of slivers alone still has a positive total to divide by.
            w = area < 1e-5f ? 5e-6f : area;
        }
        weights[t] = w;
        total += w;
    }
    hkArray<hkpMassElement> elements(n);
    for (int t = 0; t < n; ++t)
    {
        const hkGeometry::Triangle& tri = geometry.m_triangles[t];
        // The corners are already in mesh space, so each element relies on the identity transform
        // set by its default constructor.
        computeTriangleVolumeMassProperties(geometry.m_vertices[tri.m_a], geometry.m_vertices[tri.m_b],
                                            geometry.m_vertices[tri.m_c], mass * weights[t] / total,
                                            thickness, elements[t].m_properties);
    }
    return combineMassProperties(elements.begin(), n, out);
}
