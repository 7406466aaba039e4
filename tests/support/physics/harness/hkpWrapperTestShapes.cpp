/*
 * Answers support, box and ray queries for the test shapes. The transform shape moves a query into
 * its child's frame and the result back; the multi-sphere combines its spheres; the phantom and
 * the plane field compute theirs directly from a half size. The ray casts treat the hit fraction
 * already in the output as a limit and lower it on a hit, so repeated casts into one output keep
 * the nearest hit.
 */
#include "tests/support/physics/harness/hkpWrapperTestShapes.h"

#include <cmath>

#include "physics/collide/util/hkAabb.h"

namespace
{
// The box of local points (corners of [lo, hi]) under a transform, grown by tolerance.
void boxOfLocalBox(const hkTransform& t, const hkVector4& lo, const hkVector4& hi, hkReal tolerance,
                   hkAabb& out)
{
    for (int i = 0; i < 8; ++i)
    {
        // The bits of i choose the corner: i = 5 takes hi in x, lo in y and hi in z.
        hkVector4 c((i & 1) ? hi(0) : lo(0), (i & 2) ? hi(1) : lo(1), (i & 4) ? hi(2) : lo(2), 0.0f);
        hkVector4 w;
        w.setTransformedPos(t, c);
        // The first corner seeds the box; otherwise whatever out held before would stay inside it.
        if (i == 0) out.m_min = out.m_max = w;
        out.m_min.setMin4(out.m_min, w);
        out.m_max.setMax4(out.m_max, w);
    }
    hkVector4 g(tolerance, tolerance, tolerance, 0.0f);
    out.m_min.sub4(g);
    out.m_max.add4(g);
}

// The first entry of the ray into a sphere, as a fraction below output's limit.
bool raySphere(const hkpShapeRayCastInput& input, const hkVector4& sphere, hkpShapeRayCastOutput& output)
{
    hkVector4 d, m;
    d.setSub4(input.m_to, input.m_from);
    m.setSub4(input.m_from, sphere);
    const hkReal r = sphere(3);
    // Solves |m + t d| = r with the halved b, so no factors 2 and 4 appear. From (-3, 0, 0) to (1,
    // 0, 0) against a unit sphere at the origin: a = 16, b = -12, c = 8, the root is 4 and t = (12
    // - 4) / 16 = 0.5, which is x = -1.
    const hkReal a = d.dot3(d), b = m.dot3(d), c = m.dot3(m) - r * r;
    // A ray of no length, or one starting in or on the sphere, is a miss; a grazing ray is refused
    // below by disc.
    if (a <= 0.0f || c <= 0.0f) return false;
    const hkReal disc = b * b - a * c;
    if (disc <= 0.0f) return false;
    const hkReal t = (-b - std::sqrt(disc)) / a;
    if (t < 0.0f || t >= output.m_hitFraction) return false;
    output.m_hitFraction = t;
    hkVector4 n;
    // m + t d runs from the centre to the hit point, which is the outward normal before scaling.
    n.setAddMul4(m, d, t);
    n.normalize3();
    n(3) = 0.0f;
    output.m_normal = n;
    output.setKey(HK_INVALID_SHAPE_KEY);
    return true;
}
} // namespace

hkReal hkpTestTransformShape::getMaximumProjection(const hkVector4& direction) const
{
    hkVector4 local;
    local.setRotatedInverseDir(m_transform.getRotation(), direction);
    // Turning the direction covers the child's rotation; its offset then adds a plain projection.
    return m_childShape->getMaximumProjection(local) + direction.dot3(m_transform.getTranslation());
}

void hkpTestTransformShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    hkTransform t;
    // The child boxes itself under the combined transform, which is tighter than boxing a turned
    // box again.
    t.setMul(localToWorld, m_transform);
    m_childShape->getAabb(t, tolerance, out);
}

hkBool hkpTestTransformShape::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    hkpShapeRayCastInput local = input;
    // Only the end points change frame. The hit fraction needs no conversion, as a rigid transform
    // keeps ratios along the ray.
    local.m_from.setTransformedInversePos(m_transform, input.m_from);
    local.m_to.setTransformedInversePos(m_transform, input.m_to);
    if (!m_childShape->castRay(local, output)) return false;
    hkVector4 n;
    n.setRotatedDir(m_transform.getRotation(), output.m_normal);
    output.m_normal = n;
    return true;
}

hkReal hkpTestMultiSphereShape::getMaximumProjection(const hkVector4& direction) const
{
    hkReal best = -HK_REAL_MAX;
    for (const hkVector4& s : m_spheres)
    {
        // The radius is scaled by the direction's length, so unnormalised directions stay
        // consistent: centre x = 1, radius 0.5 and direction (2, 0, 0) give 2 + 1 = 3.
        const hkReal p = s.dot3(direction) + s(3) * direction.length3();
        if (p > best) best = p;
    }
    return best;
}

void hkpTestMultiSphereShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    for (int i = 0; i < m_spheres.getSize(); ++i)
    {
        hkVector4 c;
        c.setTransformedPos(localToWorld, m_spheres[i]);
        // The radius is read from the stored sphere, not from the w of the transformed centre.
        // Without spheres the loop never runs and out stays unwritten.
        const hkReal g = m_spheres[i](3) + tolerance;
        hkVector4 lo(c(0) - g, c(1) - g, c(2) - g, 0.0f), hi(c(0) + g, c(1) + g, c(2) + g, 0.0f);
        if (i == 0)
        {
            out.m_min = lo;
            out.m_max = hi;
        }
        out.m_min.setMin4(out.m_min, lo);
        out.m_max.setMax4(out.m_max, hi);
    }
}

hkBool hkpTestMultiSphereShape::castRay(const hkpShapeRayCastInput& input,
                                        hkpShapeRayCastOutput& output) const
{
    bool hit = false;
    // raySphere stands left of the || so that it runs for every sphere; the other order would stop
    // at the first hit, which need not be the nearest.
    for (const hkVector4& s : m_spheres) hit = raySphere(input, s, output) || hit;
    return hit;
}

hkReal hkpTestPhantomShape::getMaximumProjection(const hkVector4& direction) const
{
    // The support of a cube: half extent 0.5 along (1, 1, 0) gives 1.
    return m_halfExtent * (std::fabs(direction(0)) + std::fabs(direction(1)) + std::fabs(direction(2)));
}

void hkpTestPhantomShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    const hkReal e = m_halfExtent;
    boxOfLocalBox(localToWorld, hkVector4(-e, -e, -e, 0.0f), hkVector4(e, e, e, 0.0f), tolerance, out);
}

void hkpTestPlaneField::collideSpheres(const CollideSpheresInput& input, SphereCollisionOutput* outputs) const
{
    for (int i = 0; i < input.m_numSpheres; ++i)
    {
        const hkVector4& s = input.m_spheres[i];
        // The normal is +z and the distance that of the sphere's lowest point: centre height 2 and
        // radius 0.5 give 1.5.
        outputs[i].set(0.0f, 0.0f, 1.0f, s(2) - s(3));
    }
}

void hkpTestPlaneField::castSphere(const SphereCastInput& input, const hkpCdBody& body,
                                   hkpRayHitCollector& collector) const
{
    // The sphere's lowest point meets z = 0: a ray against the plane raised by the radius.
    const hkReal z0 = input.m_from(2) - input.m_radius;
    const hkReal z1 = input.m_to(2) - input.m_radius;
    // Past this test z0 >= 0 > z1, so the division below has a positive divisor: z0 = 1 and z1 =
    // -3 give t = 0.25.
    if (z0 < 0.0f || z1 >= 0.0f) return;
    const hkReal t = z0 / (z0 - z1);
    if (t >= collector.m_earlyOutHitFraction) return;
    hkpShapeRayCastOutput out;
    out.m_hitFraction = t;
    // The cast runs in the field's frame, but the collector receives the normal turned by the
    // body's rotation.
    out.m_normal.setRotatedDir(body.getTransform().getRotation(), hkVector4(0.0f, 0.0f, 1.0f, 0.0f));
    out.m_normal(3) = 0.0f;
    collector.addRayHit(body, out);
}

hkReal hkpTestPlaneField::getMaximumProjection(const hkVector4& direction) const
{
    return m_halfSize * (std::fabs(direction(0)) + std::fabs(direction(1)));
}

void hkpTestPlaneField::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    const hkReal h = m_halfSize;
    boxOfLocalBox(localToWorld, hkVector4(-h, -h, -0.01f, 0.0f), hkVector4(h, h, 0.0f, 0.0f), tolerance, out);
}

hkBool hkpTestPlaneField::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    const hkReal z0 = input.m_from(2), z1 = input.m_to(2);
    // Unlike castSphere, a start exactly on the plane is a miss here.
    if (z0 <= 0.0f || z1 >= 0.0f) return false;
    const hkReal t = z0 / (z0 - z1);
    if (t >= output.m_hitFraction) return false;
    const hkReal x = input.m_from(0) + t * (input.m_to(0) - input.m_from(0));
    const hkReal y = input.m_from(1) + t * (input.m_to(1) - input.m_from(1));
    // Output is written only after this last test, so a ray passing beside the square leaves an
    // earlier hit intact.
    if (std::fabs(x) > m_halfSize || std::fabs(y) > m_halfSize) return false;
    output.m_hitFraction = t;
    output.m_normal.set(0.0f, 0.0f, 1.0f, 0.0f);
    output.setKey(HK_INVALID_SHAPE_KEY);
    return true;
}
