/*
 * Makes random pairs of convex shapes at a chosen gap and measures them in double precision.
 * hkpTestMakeGapPair draws two shapes, places them well apart, measures, slides B into place and
 * measures again. The measuring is the GJK method over the points' differences, with
 * reduceToNearest handling the small simplex of each step. Shapes are held as core points plus a
 * radius, and the radius is subtracted after the cores are measured.
 */
#include "tests/support/physics/collide/hkpTestConvexDistance.h"

#include <algorithm>
#include <utility>

#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

std::vector<Vec3d> hkpTestTransformPoints(const std::vector<hkVector4>& points, const hkTransform& t)
{
    const hkRotation& r = t.getRotation();
    const Vec3d c0(r.getColumn(0)), c1(r.getColumn(1)), c2(r.getColumn(2)), origin(t.getTranslation());
    std::vector<Vec3d> out;
    out.reserve(points.size());
    // The stored single-precision columns are combined in double, so no further float rounding
    // enters.
    for (const hkVector4& p : points) out.push_back(origin + c0 * p(0) + c1 * p(1) + c2 * p(2));
    return out;
}

namespace
{
// A point of the difference of the two sets, a[ia] - b[ib].
struct DifferencePoint
{
    Vec3d m_point;
    int m_ia, m_ib;
};

// Solves the n x n system m x = r (n <= 3) by elimination with partial pivoting; false when singular.
bool solve(double m[3][3], double r[3], int n, double x[3])
{
    // The matrices passed here hold dot products of edge vectors, whose largest entry lies on the
    // diagonal, so the diagonal is enough to set the scale.
    double scale = 0.0;
    for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(m[i][i]));
    for (int col = 0; col < n; ++col)
    {
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
        // Written as a negation so that a NaN pivot, or a matrix of zeros, also counts as
        // singular.
        if (!(std::fabs(m[pivot][col]) > 1e-13 * scale)) return false;
        std::swap(m[pivot], m[col]);
        std::swap(r[pivot], r[col]);
        for (int row = col + 1; row < n; ++row)
        {
            const double f = m[row][col] / m[col][col];
            for (int k = col; k < n; ++k) m[row][k] -= f * m[col][k];
            r[row] -= f * r[col];
        }
    }
    // Back substitution: the last unknown stands alone, and each earlier row uses those already
    // found.
    for (int row = n - 1; row >= 0; --row)
    {
        double s = r[row];
        for (int k = row + 1; k < n; ++k) s -= m[row][k] * x[k];
        x[row] = s / m[row][row];
    }
    return true;
}

// The point of the simplex's hull nearest the origin, found by trying the affine hull of every subset
// of its points and keeping the nearest answer whose weights are all non-negative. The simplex keeps the
// points of that subset; weights receive theirs.
Vec3d reduceToNearest(std::vector<DifferencePoint>& simplex, std::vector<double>& weights)
{
    const int k = int(simplex.size());
    double best = HUGE_VAL;
    int bestMask = 1;
    double bestWeights[4] = {1, 0, 0, 0};
    Vec3d bestPoint = simplex[0].m_point;
    // Each bit of mask selects a point, so 5 means points 0 and 2. With at most four points there
    // are at most 15 subsets.
    for (int mask = 1; mask < (1 << k); ++mask)
    {
        int index[4] = {0, 0, 0, 0}, m = 0;
        for (int i = 0; i < k; ++i)
            if (mask & (1 << i)) index[m++] = i;
        const Vec3d& q0 = simplex[index[0]].m_point;
        double mu[4] = {1, 0, 0, 0};
        Vec3d x = q0;
        if (m > 1)
        {
            Vec3d e[3];
            for (int i = 1; i < m; ++i) e[i - 1] = simplex[index[i]].m_point - q0;
            double g[3][3], r[3], lambda[3];
            for (int i = 0; i < m - 1; ++i)
            {
                // Asks for the x = q0 + sum of lambda * e at right angles to all the e. For q0 =
                // (1,-1,0) and a second point (1,3,0): g = 16, r = 4, lambda = 0.25, so the
                // weights are 0.75 and 0.25 and x = (1,0,0).
                for (int l = 0; l < m - 1; ++l) g[i][l] = e[i].dot(e[l]);
                r[i] = -e[i].dot(q0);
            }
            // A flat or repeated subset has no unique answer; smaller subsets cover the same hull.
            if (!solve(g, r, m - 1, lambda)) continue;
            bool inside = true;
            mu[0] = 1.0;
            for (int i = 0; i < m - 1; ++i)
            {
                mu[i + 1] = lambda[i];
                mu[0] -= lambda[i];
                inside = inside && lambda[i] >= 0.0;
                x = x + e[i] * lambda[i];
            }
            // A negative weight puts x outside this subset's hull, where it is no candidate.
            if (!inside || mu[0] < 0.0) continue;
        }
        const double d = x.dot(x);
        // A subset has a lower mask than any set containing it, so on a tie the smaller set stays
        // and the simplex does not grow needlessly.
        if (d < best)
        {
            best = d;
            bestMask = mask;
            bestPoint = x;
            for (int i = 0; i < 4; ++i) bestWeights[i] = mu[i];
        }
    }
    std::vector<DifferencePoint> kept;
    weights.clear();
    for (int i = 0, j = 0; i < k; ++i)
        if (bestMask & (1 << i))
        {
            // bestWeights is in the order of the subset, not of the simplex, hence the separate
            // index j.
            kept.push_back(simplex[i]);
            weights.push_back(bestWeights[j++]);
        }
    simplex.swap(kept);
    return bestPoint;
}
} // namespace

// Both sets must have at least one point. v is the nearest point of the difference found so far,
// pointing from B to A; each pass adds the farthest point towards the origin and reduces again.
hkpTestClosestPoints hkpTestHullClosestPoints(const std::vector<Vec3d>& a, const std::vector<Vec3d>& b)
{
    std::vector<DifferencePoint> simplex{{a[0] - b[0], 0, 0}};
    std::vector<double> weights{1.0};
    Vec3d v = simplex[0].m_point;
    double lower = 0.0;
    Vec3d lowerNormal(0, 0, 1);
    bool meet = false;
    for (int iteration = 0; iteration < 1000; ++iteration)
    {
        const double vv = v.dot(v);
        // A difference that reaches the origin means that the sets share a point.
        if (!(vv > 1e-60))
        {
            meet = true;
            break;
        }
        // The difference's support along -v: A's lowest point along v minus B's highest.
        int ia = 0, ib = 0;
        for (int i = 1; i < int(a.size()); ++i)
            if (a[i].dot(v) < a[ia].dot(v)) ia = i;
        for (int j = 1; j < int(b.size()); ++j)
            if (b[j].dot(v) > b[ib].dot(v)) ib = j;
        const Vec3d w = a[ia] - b[ib];
        const double vw = v.dot(w);
        const double length = std::sqrt(vv);
        // No point of the difference lies nearer than w along v, so this length is a lower bound
        // on the distance. It can fall from one pass to the next, so the best one is kept along
        // with its direction.
        if (vw / length > lower)
        {
            lower = vw / length;
            lowerNormal = v * (1.0 / length);
        }
        // The distance cannot drop below the bound, so the search ends once the two agree: v =
        // (0,0,2) and w = (1,0,2) give vv = vw = 4.
        if (vv - vw <= 1e-15 * vv) break;
        bool known = false;
        for (const DifferencePoint& p : simplex) known = known || (p.m_ia == ia && p.m_ib == ib);
        // A pair already in the simplex brings nothing new, and going on could repeat the same
        // step until the limit.
        if (known) break;
        simplex.push_back({w, ia, ib});
        v = reduceToNearest(simplex, weights);
        // If all four points are needed, the origin lies inside their tetrahedron and the sets
        // overlap.
        if (simplex.size() == 4)
        {
            meet = true;
            break;
        }
    }
    hkpTestClosestPoints out;
    for (size_t i = 0; i < simplex.size(); ++i)
    {
        // The weights that express v in the simplex also give the matching points on A and B.
        out.m_onA = out.m_onA + a[simplex[i].m_ia] * weights[i];
        out.m_onB = out.m_onB + b[simplex[i].m_ib] * weights[i];
    }
    // For sets that meet, distance, bound and normal are left as constructed.
    if (meet) return out;
    out.m_distance = (out.m_onA - out.m_onB).length();
    out.m_lowerBound = lower;
    out.m_normal = lowerNormal;
    return out;
}

hkpTestCoreShape::hkpTestCoreShape(hkpTestCoreShape&& o) noexcept
    : m_shape(o.m_shape), m_core(std::move(o.m_core)), m_kind(o.m_kind), m_radius(o.m_radius)
{
    // The reference moves with the pointer; without this both destructors would release it.
    o.m_shape = nullptr;
}

hkpTestCoreShape& hkpTestCoreShape::operator=(hkpTestCoreShape&& o) noexcept
{
    // Assigning an object to itself would otherwise release the shape it is about to keep.
    if (this != &o)
    {
        if (m_shape) m_shape->removeReference();
        m_shape = o.m_shape;
        m_core = std::move(o.m_core);
        m_kind = o.m_kind;
        m_radius = o.m_radius;
        o.m_shape = nullptr;
    }
    return *this;
}

hkpTestCoreShape::~hkpTestCoreShape()
{
    if (m_shape) m_shape->removeReference();
}

hkpTestCoreShape hkpTestRandomCoreShape(hkpTestRandom& random, hkpTestCoreKind kind, hkReal maxRadius,
                                        hkReal scale)
{
    hkpTestCoreShape s;
    s.m_kind = kind;
    // Spheres and capsules get a radius whatever maxRadius is, since their cores have no volume.
    // For the other kinds a maxRadius of 0 gives 0 without drawing a random number.
    s.m_radius = kind == TEST_CORE_SPHERE || kind == TEST_CORE_CAPSULE ? scale * random.range(0.05f, 0.5f)
                 : maxRadius > 0.0f                                    ? random.range(0.0f, maxRadius)
                                                                       : 0.0f;
    switch (kind)
    {
        case TEST_CORE_BOX:
        {
            const hkVector4 h = random.vector(0.1f * scale, scale);
            for (int i = 0; i < 8; ++i)
                s.m_core.emplace_back((i & 1) ? -h(0) : h(0), (i & 2) ? -h(1) : h(1), (i & 4) ? -h(2) : h(2),
                                      0.0f);
            s.m_shape = new hkpBoxShape(h, s.m_radius);
            break;
        }
        case TEST_CORE_TRIANGLE:
        {
            // Not a sliver: the area keeps a tenth of the longest edge's square.
            for (;;)
            {
                s.m_core = hkpTestShapes::randomPointCloud(random, 3, scale);
                hkVector4 e1, e2, n;
                e1.setSub4(s.m_core[1], s.m_core[0]);
                e2.setSub4(s.m_core[2], s.m_core[0]);
                n.setCross(e1, e2);
                const hkReal longest = hkMath::max2(hkMath::max2(e1.lengthSquared3(), e2.lengthSquared3()),
                                                    s.m_core[2].distanceToSquared3(s.m_core[1]));
                // The length of n is twice the area, so with a longest edge of 2 the area must
                // exceed 0.2. Other draws are thrown away and repeated.
                if (n.length3() > 0.1f * longest) break;
            }
            s.m_shape = new hkpTriangleShape(s.m_core[0], s.m_core[1], s.m_core[2], s.m_radius);
            break;
        }
        case TEST_CORE_HULL:
            s.m_core = hkpTestShapes::randomPointCloud(random, random.rangeInt(4, 33), scale);
            s.m_shape = hkpTestShapes::convexVerticesOfPoints(s.m_core, s.m_radius);
            break;
        case TEST_CORE_SPHERE:
            s.m_core = {hkVector4(0.0f, 0.0f, 0.0f, 0.0f)};
            s.m_shape = new hkpSphereShape(s.m_radius);
            break;
        default:
            s.m_core = hkpTestShapes::randomPointCloud(random, 2, scale);
            s.m_shape = new hkpCapsuleShape(s.m_core[0], s.m_core[1], s.m_radius);
            break;
    }
    return s;
}

namespace
{
// Measured from the body's origin, not the core's centre, so it holds under any rotation about
// that origin.
double boundingRadius(const hkpTestCoreShape& s)
{
    double r = 0.0;
    for (const hkVector4& p : s.m_core) r = std::max(r, double(p.length3()));
    return r + s.m_radius;
}

hkpTestClosestPoints closestCores(const hkpTestGapPair& p)
{
    return hkpTestHullClosestPoints(hkpTestTransformPoints(p.m_a.m_core, p.m_transformA),
                                    hkpTestTransformPoints(p.m_b.m_core, p.m_transformB));
}
} // namespace

hkpTestGapPair hkpTestMakeGapPair(hkpTestRandom& random, const std::vector<hkpTestCoreKind>& kinds,
                                  hkReal maxRadius, double gap, hkReal scale)
{
    hkpTestGapPair p;
    p.m_gap = gap;
    p.m_a = hkpTestRandomCoreShape(random, kinds[size_t(random.rangeInt(0, int(kinds.size())))], maxRadius,
                                   scale);
    p.m_b = hkpTestRandomCoreShape(random, kinds[size_t(random.rangeInt(0, int(kinds.size())))], maxRadius,
                                   scale);
    p.m_transformA = random.transform(scale);
    // Start well apart, then slide B along the normal of the closest points: along that line the distance
    // changes by exactly the distance moved.
    p.m_transformB = hkTransform(random.rotation(), hkVector4::getZero());
    hkVector4 offset = random.unitVector();
    // The origins end up farther apart than the two shapes can reach together, by half of scale,
    // so the first measurement finds separate cores and a usable normal.
    offset.mul4(hkReal(boundingRadius(p.m_a) + boundingRadius(p.m_b) + 0.5 * scale));
    p.m_transformB.getTranslation().setAdd4(p.m_transformA.getTranslation(), offset);
    const hkpTestClosestPoints start = closestCores(p);
    // The normal points from B to A, so a positive move brings B closer. With cores 5 apart, radii
    // 0.5 and 1 and a gap of 0.25, B moves 3.25 and the cores end 1.75 apart. A negative gap works
    // as long as gap plus radii stays positive, which keeps the cores apart.
    const double move = start.m_distance - (gap + p.m_a.m_radius + p.m_b.m_radius);
    const Vec3d t = Vec3d(p.m_transformB.getTranslation()) + start.m_normal * move;
    p.m_transformB.getTranslation() = t.toVector();
    // Storing the translation rounds it to single precision, so the pair is measured again;
    // m_reference is the gap actually reached, which can differ slightly from m_gap.
    p.m_closest = closestCores(p);
    p.m_reference = p.m_closest.m_distance - p.m_a.m_radius - p.m_b.m_radius;
    return p;
}

double hkpTestDistanceToSurface(const Vec3d& point, const hkpTestCoreShape& shape, const hkTransform& t)
{
    const hkpTestClosestPoints c = hkpTestHullClosestPoints({point}, hkpTestTransformPoints(shape.m_core, t));
    return c.m_distance - shape.m_radius;
}
