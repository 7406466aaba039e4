// Bounding volumes of point sets: the minimal enclosing sphere by move-to-front recursion, the oriented
// box fitted through the hull, and the 26-plane polytope.
#include <cmath>
#include <initializer_list>

#include "physics/base/math/hkRotation.h"
#include "physics/collide/geometry/hkGeometryUtil.h"

namespace
{
// Working sphere of the recursive solver, held in double precision although the input points are
// single precision. computeBoundingSphere converts it back at the end.
struct Sphere
{
    double c[3];
    double r; // negative: no point inside yet
};

double dist2(const double* a, const double* b)
{
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

void load(const hkVector4& v, double* out)
{
    out[0] = v(0);
    out[1] = v(1);
    out[2] = v(2);
}

Sphere sphereFrom2(const double* a, const double* b)
{
    Sphere s;
    for (int i = 0; i < 3; ++i) s.c[i] = 0.5 * (a[i] + b[i]);
    s.r = 0.5 * std::sqrt(dist2(a, b));
    return s;
}

// The slack, one part in 1e9 plus 1e-12, keeps points that lie exactly on the surface, such as the
// ones the sphere was built from, from being rejected by rounding.
bool containsAll(const Sphere& s, const double* const* p, int n)
{
    const double limit = s.r * (1.0 + 1e-9) + 1e-12;
    for (int i = 0; i < n; ++i)
        if (dist2(s.c, p[i]) > limit * limit) return false;
    return true;
}

// Supports that span no circle or sphere (collinear, coplanar): the smallest sphere of their pairs and
// triples that holds them all.
Sphere sphereOfSupports(const double* const* p, int n);

// Smallest sphere with all three points on its surface, centred in their plane. When degenerate
// comes back true the returned sphere is just point a with radius 0, so the flag must be checked
// before the result is used.
Sphere sphereFrom3(const double* a, const double* b, const double* c, bool& degenerate)
{
    double ab[3], ac[3], n[3];
    for (int i = 0; i < 3; ++i)
    {
        ab[i] = b[i] - a[i];
        ac[i] = c[i] - a[i];
    }
    n[0] = ab[1] * ac[2] - ab[2] * ac[1];
    n[1] = ab[2] * ac[0] - ab[0] * ac[2];
    n[2] = ab[0] * ac[1] - ab[1] * ac[0];
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    const double lab = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const double lac = ac[0] * ac[0] + ac[1] * ac[1] + ac[2] * ac[2];
    Sphere s{{a[0], a[1], a[2]}, 0.0};
    // |n|^2 equals |ab|^2 |ac|^2 sin^2 of the angle at a, so this tests the angle (sine up to
    // 1e-6) whatever the size of the triangle. Coincident points are caught too, as 0 <= 0.
    degenerate = nn <= 1e-12 * lab * lac;
    if (degenerate) return s;
    // centre = a + (|ac|^2 (n x ab) + |ab|^2 (ac x n)) / (2 |n|^2)
    double nab[3] = {n[1] * ab[2] - n[2] * ab[1], n[2] * ab[0] - n[0] * ab[2], n[0] * ab[1] - n[1] * ab[0]};
    double acn[3] = {ac[1] * n[2] - ac[2] * n[1], ac[2] * n[0] - ac[0] * n[2], ac[0] * n[1] - ac[1] * n[0]};
    // For a = (0,0,0), b = (2,0,0), c = (0,2,0): n = (0,0,4), nn = 16, lab = lac = 4, nab =
    // (0,8,0) and acn = (8,0,0). The centre is (32,32,0) / 32 = (1,1,0) and the radius sqrt(2).
    for (int i = 0; i < 3; ++i) s.c[i] = a[i] + (lac * nab[i] + lab * acn[i]) / (2.0 * nn);
    s.r = std::sqrt(dist2(s.c, a));
    return s;
}

// Sphere through four points. Being equally far from a and from each other point gives three
// linear equations in the centre, solved with cross products. With a at the origin and the others
// at 2 on each axis, det is 8 and the centre (16,16,16) / 16 = (1,1,1).
Sphere sphereFrom4(const double* a, const double* b, const double* c, const double* d, bool& degenerate)
{
    double u[3], v[3], w[3];
    for (int i = 0; i < 3; ++i)
    {
        u[i] = b[i] - a[i];
        v[i] = c[i] - a[i];
        w[i] = d[i] - a[i];
    }
    const double vw[3] = {v[1] * w[2] - v[2] * w[1], v[2] * w[0] - v[0] * w[2], v[0] * w[1] - v[1] * w[0]};
    const double wu[3] = {w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]};
    const double uv[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double det = u[0] * vw[0] + u[1] * vw[1] + u[2] * vw[2];
    const double lu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const double lv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double lw = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    Sphere s{{a[0], a[1], a[2]}, 0.0};
    // Compares the squared volume of the edge box with the product of the squared edge lengths, so
    // flatness is judged independently of scale. A zero-length edge also ends up here.
    degenerate = det * det <= 1e-18 * lu * lv * lw;
    if (degenerate) return s;
    for (int i = 0; i < 3; ++i) s.c[i] = a[i] + (lu * vw[i] + lv * wu[i] + lw * uv[i]) / (2.0 * det);
    s.r = std::sqrt(dist2(s.c, a));
    return s;
}

Sphere sphereOfSupports(const double* const* p, int n)
{
    // Fallback when no candidate holds all the points: the first point with radius 0. For a single
    // point that is already the answer, hence found starts true when n <= 1.
    Sphere best{{p[0][0], p[0][1], p[0][2]}, 0.0};
    bool found = n <= 1;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
        {
            const Sphere s = sphereFrom2(p[i], p[j]);
            // Of the collinear points 0, 1 and 4, the pair (0,1) gives radius 0.5 and misses 4,
            // while (0,4) gives centre 2 and radius 2 and holds all three. The strict comparison
            // keeps the first candidate on a tie.
            if ((!found || s.r < best.r) && containsAll(s, p, n))
            {
                best = s;
                found = true;
            }
            for (int k = j + 1; k < n; ++k)
            {
                bool degenerate;
                const Sphere t = sphereFrom3(p[i], p[j], p[k], degenerate);
                if (!degenerate && (!found || t.r < best.r) && containsAll(t, p, n))
                {
                    best = t;
                    found = true;
                }
            }
        }
    return best;
}

// The sphere through the s supports stored just before the range of n points.
void boundingSphereRecursive(Sphere& out, double (*points)[3], int n, int s, double tolerance)
{
    const double* sup[4];
    // The supports are rows of the point array itself, oldest first. Each deeper call starts one
    // row later, so the rows in front of its range are not reordered while it runs.
    for (int i = 0; i < s; ++i) sup[i] = points[i - s];
    bool degenerate = false;
    switch (s)
    {
        case 0:
            // The negative radius makes the first point tested count as outside, so it becomes the
            // first support.
            out = Sphere{{0, 0, 0}, -1.0};
            break;
        case 1:
            // A lone support gets the tolerance as radius, so points that close to it are absorbed
            // without becoming supports. A cloud of one point therefore ends with this radius.
            out = Sphere{{sup[0][0], sup[0][1], sup[0][2]}, tolerance};
            break;
        case 2:
            out = sphereFrom2(sup[0], sup[1]);
            break;
        case 3:
            out = sphereFrom3(sup[0], sup[1], sup[2], degenerate);
            break;
        default:
            out = sphereFrom4(sup[0], sup[1], sup[2], sup[3], degenerate);
            break;
    }
    // Supports in line or in a plane give no usable circumsphere, so the answer is searched among
    // their pairs and triples instead.
    if (degenerate) out = sphereOfSupports(sup, s);
    // Four supports fix the sphere, so there is no search for a fifth. This also limits the
    // recursion to four levels below the first call.
    if (s == 4) return;
    for (int i = 0; i < n; ++i)
    {
        const double limit = out.r * (1.0 + 1e-9) + 1e-12;
        // The sign has to be tested separately: squaring the limit of an empty sphere (about -1)
        // would give 1 and accept points within distance 1 of the origin.
        if (out.r >= 0.0 && dist2(out.c, points[i]) <= limit * limit) continue;
        // Move the outside point to the front of the range: it becomes the newest support.
        double moved[3] = {points[i][0], points[i][1], points[i][2]};
        // The earlier points shift up by one instead of swapping, so they keep their order.
        // Counting down copies each row before it is overwritten.
        for (int k = i; k > 0; --k)
            for (int a = 0; a < 3; ++a) points[k][a] = points[k - 1][a];
        for (int a = 0; a < 3; ++a) points[0][a] = moved[a];
        // Solves again for just the i points seen before this one, with it forced onto the
        // surface. If point 3 is outside, rows 0 to 2 move to 1 to 3 and the call covers those
        // three. The points after i are then tested here against the new sphere.
        boundingSphereRecursive(out, points + 1, i, s + 1, tolerance);
    }
}

// Half sizes and centre of the box around the points along the given axes. The axes must be
// orthonormal, because the centre is put together as a sum of midpoint times axis.
void projectExtents(const hkArray<hkVector4>& points, const hkVector4* axes, hkVector4& halfOut,
                    hkVector4& centreOut)
{
    centreOut.setZero4();
    halfOut.setZero4();
    for (int a = 0; a < 3; ++a)
    {
        hkReal mn = 1.3611281e38f, mx = -1.3611281e38f;
        for (int i = 0; i < points.getSize(); ++i)
        {
            const hkReal d = axes[a].dot3(points[i]);
            mn = hkMath::min2(mn, d);
            mx = hkMath::max2(mx, d);
        }
        // Projections from -1 to 5 give a half size of 3, and a midpoint of 2 along this axis.
        // With no points the result would be negative, so callers must pass at least one.
        halfOut(a) = (mx - mn) * 0.5f;
        centreOut.addMul4((mx + mn) * 0.5f, axes[a]);
    }
    centreOut.zeroW();
}

// Normalizes the caller's axes in place. The result is the product of the half sizes, an eighth of
// the real volume, which is enough because it is only compared with other results of this
// function.
hkReal obbVolume(const hkArray<hkVector4>& points, hkVector4* axes)
{
    for (int a = 0; a < 3; ++a) axes[a].normalize3();
    hkVector4 half, centre;
    projectExtents(points, axes, half, centre);
    return half(0) * half(1) * half(2);
}

// The axes turned by small angles about their own directions.
void rotateAxes(const hkVector4* axes, const hkReal* angles, hkVector4* out)
{
    hkVector4 omega;
    omega.setZero4();
    // The three small turns add up to one rotation vector: its direction is the axis to turn about
    // and its length the angle in radians.
    for (int a = 0; a < 3; ++a) omega.addMul4(angles[a], axes[a]);
    const hkReal angle = omega.length3();
    // Without a turn there is no direction to normalize, so the axes are copied unchanged.
    if (angle == 0.0f)
    {
        for (int a = 0; a < 3; ++a) out[a] = axes[a];
        return;
    }
    omega.normalize3();
    hkRotation r;
    r.setAxisAngle(omega, angle);
    for (int a = 0; a < 3; ++a) out[a].setRotatedDir(r, axes[a]);
}

// A local search on the orientation for a smaller box: finite-difference gradient, then a line search
// that grows the step by 1.2 while it improves and shrinks it by the golden ratio otherwise.
hkReal refineObb(hkVector4* axes, const hkArray<hkVector4>& points, int iterations)
{
    hkReal best = obbVolume(points, axes);
    // The step size h carries over from one gradient to the next. The search ends once it falls
    // below about 1.2e-6 radians.
    hkReal h = 0.001f;
    // This is about 0.382, so a step of 0.001 that fails is retried at 0.000382.
    const hkReal shrink = (3.0f - hkMath::sqrt(5.0f)) * 0.5f;
    for (int it = 0; it < iterations && h >= 1.1920929e-6f; ++it)
    {
        hkReal grad[3];
        hkReal length = 0.0f;
        for (int a = 0; a < 3; ++a)
        {
            hkReal d[3] = {0, 0, 0};
            d[a] = 1e-4f;
            hkVector4 turned[3];
            rotateAxes(axes, d, turned);
            // Measured by turning about one axis at a time by 1e-4 radians. The minus sign makes
            // the vector point towards smaller volume.
            grad[a] = -(obbVolume(points, turned) - best) / 1e-4f;
            length += grad[a] * grad[a];
        }
        length = hkMath::sqrt(length);
        if (length == 0.0f) break;
        // Only gradients longer than 1 are scaled down, so a step turns the axes by at most h
        // radians and by less where the slope is gentle.
        if (length > 1.0f)
            for (hkReal& g : grad) g /= length;
        bool improved = false;
        for (int evaluation = 0; evaluation < iterations; ++evaluation)
        {
            const hkReal step[3] = {grad[0] * h, grad[1] * h, grad[2] * h};
            hkVector4 turned[3];
            rotateAxes(axes, step, turned);
            const hkReal v = obbVolume(points, turned);
            if (v < best)
            {
                best = v;
                for (int a = 0; a < 3; ++a) axes[a] = turned[a];
                improved = true;
                // Each success moves the axes and tries a longer step along the same gradient:
                // 0.001, 0.0012, 0.00144 and so on.
                h *= 1.2f;
            }
            else
            {
                h *= shrink;
                // After at least one gain, a failed step ends this line search and a fresh
                // gradient is taken. Without a gain yet, the shorter step is tried along the same
                // gradient.
                if (h < 1.1920929e-6f || improved) break;
            }
        }
        // No step along this gradient helped, so the orientation is taken as a local minimum.
        if (!improved) break;
    }
    return best;
}

// Eight points on their bounding sphere whose edges from one corner are orthogonal and whose bounds in
// that frame have a point at every corner: a box, returned exactly.
bool detectExactBox(const hkArray<hkVector4>& points, hkVector4& halfOut, hkTransform& transformOut)
{
    hkVector4 sphere;
    hkGeometryUtil::computeBoundingSphere(sphere, hkStrided::of(points.begin(), points.getSize()), 1e-5f);
    hkInplaceArray<hkVector4, 8> on;
    for (int i = 0; i < points.getSize(); ++i)
        if (hkMath::fabs(points[i].distanceTo3(sphere) - sphere(3)) <= 0.01f)
        {
            // A ninth point on the sphere rules out a plain box. On every false return the output
            // arguments are left untouched.
            if (on.getSize() == 8) return false;
            on.pushBack(points[i]);
        }
    if (on.getSize() != 8) return false;
    // Indices of the other seven points, sorted below by their distance from corner 0.
    int order[7] = {1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 7; ++i)
        for (int j = i + 1; j < 7; ++j)
            if (on[order[j]].distanceToSquared3(on[0]) < on[order[i]].distanceToSquared3(on[0]))
            {
                int t = order[i];
                order[i] = order[j];
                order[j] = t;
            }
    // The edges from corner 0: the nearest corner, then the nearest whose direction is orthogonal to the
    // edges found so far. (The three nearest corners are not always edges: a face diagonal can be shorter
    // than the longest edge.)
    hkVector4 e[3];
    int found = 0;
    for (int i = 0; i < 7 && found < 3; ++i)
    {
        hkVector4 d;
        d.setSub4(on[order[i]], on[0]);
        d.zeroW();
        d.normalize3();
        bool orthogonal = true;
        // In a 1 x 1 x 3 box the distances from a corner begin 1, 1, 1.41, 3. The 1.41 diagonal
        // has a dot product of about 0.71 with the first edge and is passed over, so the edge of
        // length 3 becomes the third axis.
        for (int a = 0; a < found; ++a) orthogonal = orthogonal && hkMath::fabs(d.dot3(e[a])) <= 1e-5f;
        if (orthogonal) e[found++] = d;
    }
    if (found < 3) return false;
    hkVector4 c;
    c.setCross(e[0], e[1]);
    // The frame must be right-handed to serve as a rotation. Reversing an edge is harmless here,
    // as the bounds are measured afterwards in the final frame.
    if (c.dot3(e[2]) < 0.0f) e[2].setNeg4(e[2]);
    hkMatrix3 frame;
    frame.setCols(e[0], e[1], e[2]);
    hkMatrix3 inverse = frame;
    if (inverse.invert(0.01f) != HK_SUCCESS) return false;
    hkVector4 local[8], mn, mx;
    for (int i = 0; i < 8; ++i) local[i].setRotatedDir(inverse, on[i]);
    hkGeometryUtil::computeAabb(local, 8, mn, mx);
    for (int corner = 0; corner < 8; ++corner)
    {
        // The bits of corner choose minimum or maximum for x, y and z: corner 5 is max x, min y,
        // max z. Each of the eight must have a point within the tolerance of 0.001.
        const hkVector4 want((corner & 1) ? mx(0) : mn(0), (corner & 2) ? mx(1) : mn(1),
                             (corner & 4) ? mx(2) : mn(2));
        bool found = false;
        for (int i = 0; i < 8 && !found; ++i) found = local[i].equals3(want, 0.001f);
        if (!found) return false;
    }
    halfOut.setSub4(mx, mn);
    halfOut.mul4(0.5f);
    halfOut.zeroW();
    hkVector4 mid, centre;
    mid.setAdd4(mx, mn);
    mid.mul4(0.5f);
    // The midpoint is in the box's own frame, so it is rotated back to give the translation in the
    // frame of the points.
    centre.setRotatedDir(frame, mid);
    transformOut.getRotation().setCols(e[0], e[1], e[2]);
    transformOut.setTranslation(centre);
    return true;
}
} // namespace

void hkGeometryUtil::computeBoundingSphere(hkVector4& sphereOut, const hkStridedVertices& points,
                                           hkReal tolerance)
{
    const int n = points.m_numVertices;
    if (n <= 0 || !points.m_vertices || !hkStrided::hasValidStride(points))
    {
        // A radius of -1 tells the caller that there was no usable input.
        sphereOut.set(0.0f, 0.0f, 0.0f, -1.0f);
        return;
    }
    // One slot before the points for each support the recursion can hold.
    hkArray<double> scratch((n + 4) * 3);
    double(*pts)[3] = reinterpret_cast<double(*)[3]>(scratch.begin()) + 4;
    for (int i = 0; i < n; ++i)
    {
        hkVector4 p;
        hkStrided::getVertex(points, i, p);
        // The recursion reorders its points, so it works on this copy and the caller's vertices
        // stay as they were.
        load(p, pts[i]);
    }
    Sphere s;
    boundingSphereRecursive(s, pts, n, 0, tolerance);
    // Round the radius up so that every point is inside in single precision too.
    hkReal r = hkReal(s.r);
    sphereOut.set(hkReal(s.c[0]), hkReal(s.c[1]), hkReal(s.c[2]), 0.0f);
    for (int i = 0; i < n; ++i)
    {
        hkVector4 p;
        hkStrided::getVertex(points, i, p);
        // Distances are measured from the centre already rounded to single precision, so the
        // radius also covers the error made by that rounding.
        r = hkMath::max2(r, p.distanceTo3(sphereOut));
    }
    sphereOut(3) = r;
}

void hkGeometryUtil::computeObb(const hkStridedVertices& points, hkVector4& halfExtentsOut,
                                hkTransform& transformOut, int mode)
{
    // Unusable input returns with these defaults: a box of zero size at the origin.
    halfExtentsOut.setZero4();
    transformOut.setIdentity();
    const int n = points.m_numVertices;
    if (n <= 0 || !points.m_vertices || !hkStrided::hasValidStride(points)) return;
    hkArray<hkVector4> pts(n);
    for (int i = 0; i < n; ++i) hkStrided::getVertex(points, i, pts[i]);
    if (detectExactBox(pts, halfExtentsOut, transformOut)) return;

    // Area-weighted covariance of the hull's surface (of the points themselves when it has no area).
    hkGeometry hull;
    // The result is not checked: a hull without triangles leaves the area at 0, and the covariance
    // then comes from the points.
    buildHullGeometry(hkStrided::of(pts.begin(), n), hull, 1);
    double area = 0, mean[3] = {0, 0, 0}, second[3][3] = {{0}};
    for (int t = 0; t < hull.m_triangles.getSize(); ++t)
    {
        const hkVector4& a = hull.m_vertices[hull.m_triangles[t].m_a];
        const hkVector4& b = hull.m_vertices[hull.m_triangles[t].m_b];
        const hkVector4& c = hull.m_vertices[hull.m_triangles[t].m_c];
        const double w = 0.5 * hkHullBuilder::crossAbout(b, c, a).length3();
        const hkVector4* v[3] = {&a, &b, &c};
        double g[3];
        for (int i = 0; i < 3; ++i) g[i] = (a(i) + b(i) + c(i)) / 3.0;
        area += w;
        for (int i = 0; i < 3; ++i)
        {
            mean[i] += w * g[i];
            for (int j = 0; j < 3; ++j)
            {
                // The integral of x_i x_j over a triangle is area / 12 times (9 g_i g_j + the sum
                // over the corners of v_i v_j). For corner values 0, 0 and 3 along one axis, g = 1
                // and the sum is 9 + 9 = 18, giving 1.5 times the area.
                double s = 9.0 * g[i] * g[j];
                for (int k = 0; k < 3; ++k) s += (*v[k])(i) * (*v[k])(j);
                second[i][j] += w * s / 12.0;
            }
        }
    }
    if (area <= 0.0)
    {
        // Every point weighs 1 here, so the count takes the place of the area and the divisions
        // below give plain averages. The sums are still zero, since each triangle added weight 0.
        area = n;
        for (int p = 0; p < n; ++p)
            for (int i = 0; i < 3; ++i)
            {
                mean[i] += pts[p](i);
                for (int j = 0; j < 3; ++j) second[i][j] += pts[p](i) * double(pts[p](j));
            }
    }
    hkMatrix3 covariance;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            covariance(i, j) = hkReal(second[i][j] / area - (mean[i] / area) * (mean[j] / area));

    hkMatrix3 principal;
    principalAxes(covariance, principal);
    // Two starting frames compete, the coordinate axes and the principal axes, so a cloud already
    // aligned with the coordinate axes can keep that orientation.
    hkVector4 frames[2][3] = {{hkVector4(1, 0, 0), hkVector4(0, 1, 0), hkVector4(0, 0, 1)},
                              {principal.getColumn(0), principal.getColumn(1), principal.getColumn(2)}};
    // The principal axes turned by small random amounts (the shared generator), then made orthonormal
    // again: a cloud whose covariance has equal eigenvalues has no preferred axes, and the refinement
    // should not start on a symmetric saddle.
    for (hkVector4& axis : frames[1])
        for (int a = 0; a < 3; ++a) axis(a) += 0.01f * (hkMath::randomReal01() - 0.5f);
    frames[1][0].normalize3();
    // Takes out of the second axis its part along the first. The third then follows from the cross
    // product, which makes the frame right-handed.
    frames[1][1].subMul4(frames[1][1].dot3(frames[1][0]), frames[1][0]);
    frames[1][1].normalize3();
    frames[1][2].setCross(frames[1][0], frames[1][1]);
    hkReal volumes[2];
    for (int f = 0; f < 2; ++f)
    {
        volumes[f] = obbVolume(pts, frames[f]);
        // Only mode 2 pays for the refinement, which measures the box over all points many times
        // for each frame.
        if (mode == 2) volumes[f] = refineObb(frames[f], pts, 20);
    }
    // On a tie the principal frame wins.
    const int winner = volumes[1] <= volumes[0] ? 1 : 0;
    hkVector4* axes = frames[winner];
    hkVector4 c;
    c.setCross(axes[0], axes[1]);
    if (c.dot3(axes[2]) < 0.0f) axes[2].setNeg4(axes[2]);
    hkVector4 centre;
    // Measured again on the final axes, because the volume comparison keeps neither the half sizes
    // nor the centre.
    projectExtents(pts, axes, halfExtentsOut, centre);
    transformOut.getRotation().setCols(axes[0], axes[1], axes[2]);
    transformOut.setTranslation(centre);
}

// Finds the farthest point along 13 directions and their opposites, giving 26 planes. Both arrays
// are appended to, one entry each per direction, and a point that is extreme in several directions
// is repeated.
void hkGeometryUtil::computeKdop26(const hkVector4* points, int count, hkArray<hkVector4>& planesOut,
                                   hkArray<hkVector4>& verticesOut)
{
    if (count <= 0 || !points) return;
    static const hkReal directions[13][3] = {{1, 0, 0},  {0, 1, 0},   {0, 0, 1},  {0, 1, 1},  {1, 0, 1},
                                             {1, 1, 0},  {0, 1, -1},  {1, 0, -1}, {1, -1, 0}, {1, 1, 1},
                                             {1, 1, -1}, {1, -1, -1}, {1, -1, 1}};
    for (const auto& dir : directions)
        for (hkReal sign : {1.0f, -1.0f})
        {
            hkVector4 d(sign * dir[0], sign * dir[1], sign * dir[2]);
            d.normalize3();
            int best = 0;
            for (int i = 1; i < count; ++i)
                if (d.dot3(points[i]) > d.dot3(points[best])) best = i;
            hkVector4 s = points[best];
            s.zeroW();
            verticesOut.pushBack(s);
            hkVector4 plane = d;
            // Points inside satisfy n.x + w <= 0. With direction (1,0,0) and farthest x = 3, w is
            // -3, and a point at x = 1 gives -2.
            plane(3) = -d.dot3(s);
            planesOut.pushBack(plane);
        }
}
