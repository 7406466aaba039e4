// Polytopes given by planes, and the symmetric eigen decomposition behind the principal axes.
#include <cmath>

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/geometry/hkGeometryUtil.h"

// Planes are read as n.x + w <= 0 inside, with unit normals. Vertices are appended to verticesOut,
// and success means that at least one was added. Each triple of planes is checked against all
// planes, so the cost grows with the fourth power of their number.
hkResult hkGeometryUtil::planesToVerts(const hkArray<hkVector4>& planesIn, hkArray<hkVector4>& verticesOut)
{
    hkMonitorStream::timerBegin("TtplanesToVerts");
    hkArray<hkVector4> planes = planesIn;
    // Sorting the copy by normal leaves the caller's array alone and makes the order of the
    // vertices follow the normals instead of the input order.
    if (planes.getSize() > 1) sortVectors(planes.begin(), 0, planes.getSize() - 1, lessXyz);
    const int n = planes.getSize();
    double scale = 1.0;
    for (int i = 0; i < n; ++i) scale = std::fmax(scale, std::fabs(double(planes[i](3))));
    // The tolerances grow with the largest plane offset but never drop below those for 1. An
    // offset of 200 gives 0.002 for the inside test and 0.02 for merging vertices.
    const double inside = 1e-5 * scale, same = 1e-4 * scale;
    const int first = verticesOut.getSize();

    // Every vertex is where three planes meet (Cramer's rule) inside all the others.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
        {
            // Catches only normals pointing the same way, within about 0.8 degrees. Opposite
            // planes get past this and are dropped by the determinant test below, as is a third
            // plane parallel to either.
            if (planes[i].dot3(planes[j]) > 0.9999f) continue; // (nearly) parallel
            for (int k = j + 1; k < n; ++k)
            {
                const hkVector4 &a = planes[i], &b = planes[j], &c = planes[k];
                const double bc[3] = {double(b(1)) * c(2) - double(b(2)) * c(1),
                                      double(b(2)) * c(0) - double(b(0)) * c(2),
                                      double(b(0)) * c(1) - double(b(1)) * c(0)};
                const double det = a(0) * bc[0] + a(1) * bc[1] + a(2) * bc[2];
                if (std::fabs(det) < 1.1920929e-7) continue;
                const double ca[3] = {double(c(1)) * a(2) - double(c(2)) * a(1),
                                      double(c(2)) * a(0) - double(c(0)) * a(2),
                                      double(c(0)) * a(1) - double(c(1)) * a(0)};
                const double ab[3] = {double(a(1)) * b(2) - double(a(2)) * b(1),
                                      double(a(2)) * b(0) - double(a(0)) * b(2),
                                      double(a(0)) * b(1) - double(a(1)) * b(0)};
                double p[3];
                // For x <= 1, y <= 2 and z <= 3 the offsets are -1, -2 and -3 and det is 1, so p
                // is (1,2,3).
                for (int q = 0; q < 3; ++q) p[q] = -(a(3) * bc[q] + b(3) * ca[q] + c(3) * ab[q]) / det;
                bool ok = true;
                for (int m = 0; m < n && ok; ++m)
                    ok = planes[m](0) * p[0] + planes[m](1) * p[1] + planes[m](2) * p[2] + planes[m](3) <=
                         inside;
                if (!ok) continue;
                const hkVector4 v{hkReal(p[0]), hkReal(p[1]), hkReal(p[2])};
                bool known = false;
                // A corner shared by more than three planes is found once per triple: four times
                // at the tip of a four-sided pyramid. Only vertices added by this call are
                // compared, not those the caller already had in the array.
                for (int m = first; m < verticesOut.getSize() && !known; ++m)
                    known = verticesOut[m].distanceToSquared3(v) <= hkReal(same * same);
                if (!known) verticesOut.pushBack(v);
            }
        }
    hkMonitorStream::timerEnd("Et");
    return verticesOut.getSize() > first ? HK_SUCCESS : HK_FAILURE;
}

void hkGeometryUtil::createConvexGeometryFromPlanes(const hkArray<hkVector4>& planes, hkGeometry& geometryOut)
{
    hkArray<hkVector4> vertices;
    // Cleared first, so planes that enclose nothing leave an empty geometry.
    geometryOut.clear();
    if (planesToVerts(planes, vertices) != HK_SUCCESS || vertices.isEmpty()) return;
    buildHullGeometry(hkStrided::of(vertices.begin(), vertices.getSize()), geometryOut, 1);
}

hkResult hkGeometryUtil::eigenSymmetric3(const hkMatrix3& matrix, int iterationLimit, hkMatrix3& axesOut,
                                         hkVector4& eigenvaluesOut)
{
    // Cyclic Jacobi rotations on the matrix divided by its largest column length.
    double a[3][3], v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double scale = 0.0;
    for (int c = 0; c < 3; ++c) scale = std::fmax(scale, double(matrix.getColumn(c).length3()));
    // Scaling makes the 1e-6 threshold below relative to the size of the matrix. A zero matrix is
    // divided by 1 and passes as already diagonal.
    const double inv = scale > 0.0 ? 1.0 / scale : 1.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[r][c] = 0.5 * (double(matrix(r, c)) + double(matrix(c, r))) * inv;
    bool converged = false;
    for (int sweep = 0; sweep < iterationLimit && !converged; ++sweep)
    {
        // Success needs a whole sweep without a rotation, and that sweep counts towards the limit.
        // A limit of 1 therefore succeeds only for a matrix that is already diagonal.
        converged = true;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q)
            {
                if (std::fabs(a[p][q]) < 1e-6) continue;
                converged = false;
                // Picks the smaller of the two angles that zero a[p][q], at most 45 degrees. With
                // both diagonal entries 2 and a[p][q] = 1, theta is 0 and t is 1, and the diagonal
                // becomes 1 and 3.
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 3; ++k)
                {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                // The rows must be turned after the columns, on the values the first loop wrote.
                // Together the two loops keep the matrix symmetric and its eigenvalues unchanged.
                for (int k = 0; k < 3; ++k)
                {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                // Collects the rotations, so the columns of v end up as the eigenvectors.
                for (int k = 0; k < 3; ++k)
                {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    // On failure neither output has been written.
    if (!converged) return HK_FAILURE;
    for (int c = 0; c < 3; ++c)
    {
        axesOut.getColumn(c).set(hkReal(v[0][c]), hkReal(v[1][c]), hkReal(v[2][c]), 0.0f);
        // Undoes the scaling. The eigenvalues are not sorted; each belongs to the axis in the same
        // column.
        eigenvaluesOut(c) = hkReal(a[c][c] * scale);
    }
    eigenvaluesOut(3) = 0.0f;
    return HK_SUCCESS;
}

void hkGeometryUtil::principalAxes(const hkMatrix3& matrix, hkMatrix3& axesOut)
{
    hkMatrix3 axes;
    hkVector4 values;
    if (eigenSymmetric3(matrix, 30, axes, values) != HK_SUCCESS)
    {
        // If the iteration does not settle within 30 sweeps, callers still get a valid frame, the
        // coordinate axes.
        axesOut.setIdentity();
        return;
    }
    hkVector4 c;
    c.setCross(axes.getColumn(0), axes.getColumn(1));
    // An eigenvector may point either way, so the third is reversed where needed to make the frame
    // right-handed.
    if (c.dot3(axes.getColumn(2)) < 0.0f) axes.getColumn(2).setNeg4(axes.getColumn(2));
    axesOut = axes;
}
