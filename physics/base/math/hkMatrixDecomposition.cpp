/*
 * Splits a matrix by iterating its 3x3 part to an orthogonal factor, then normalising that into a
 * right-handed rotation. Undoing the rotation leaves scale and skew together; the diagonal is the
 * scale, and dividing each row by its factor leaves the skew. The 3x3 version goes through the 4x4
 * one with zero translation.
 */
#include "physics/base/math/hkMatrixDecomposition.h"

#include "physics/base/math/hkRotation.h"

namespace
{
constexpr int kMaxPolarPasses = 30;
constexpr hkReal kPolarEpsilon = HK_REAL_EPSILON;
constexpr hkReal kUnitTolerance = 0.001f;
} // namespace

void hkMatrix4::decompose(const hkMatrix4& m, hkMatrixDecomposition& out)
{
    out.translation = m.cols[3];
    const hkMatrix3 m3(m.cols[0], m.cols[1], m.cols[2]);

    // Averaging a matrix with its inverse transpose converges to the orthogonal factor of its polar
    // decomposition. A singular pass keeps Q itself in place of the inverse.
    hkMatrix3 q = m3;
    for (int pass = 1;; ++pass)
    {
        const hkMatrix3 p = q;
        hkMatrix3 b = q;
        b.invert(kPolarEpsilon);
        b.transpose();
        q.add(b);
        q.mulScalar(0.5f);
        // A uniform scale of 2 runs 2, 1.25, 1.025 and on towards 1; the pass limit ends an
        // iteration that does not settle.
        if (pass == kMaxPolarPasses || q.isApproximatelyEqual(p, kPolarEpsilon)) break;
    }
    out.basis = q;

    hkRotation r;
    for (int i = 0; i < 3; ++i)
    {
        r.cols[i] = q.cols[i];
        r.cols[i].normalize3();
    }
    hkVector4 c1xc2;
    c1xc2.setCross(r.cols[1], r.cols[2]);
    out.flipped = c1xc2.dot3(r.cols[0]) < 0.0f;
    // Only r is negated, so basis keeps the reflection and scaleAndSkew takes it up: diag(-1, 1,
    // 1) gives the identity rotation and sx = -1.
    if (out.flipped) r.cols[0].setNeg4(r.cols[0]);

    out.rotation.setFromRotation(r);
    out.rotation.normalize();

    hkQuaternion inverse;
    inverse.setInverse(out.rotation);
    hkRotation rt;
    rt.setFromQuaternion(inverse);
    out.scaleAndSkew.setMul(rt, m3);

    const hkReal sx = out.scaleAndSkew(0, 0), sy = out.scaleAndSkew(1, 1), sz = out.scaleAndSkew(2, 2);
    out.scale.set(sx, sy, sz, 0.0f);
    // The negated test makes a NaN factor count as scale.
    out.hasScale = !(hkMath::fabs(sx - 1.0f) <= kUnitTolerance && hkMath::fabs(sy - 1.0f) <= kUnitTolerance &&
                     hkMath::fabs(sz - 1.0f) <= kUnitTolerance);

    // A zero scale factor gives infinite entries here; hasSkew then reports it.
    const hkVector4 inverseScale(1.0f / sx, 1.0f / sy, 1.0f / sz, 0.0f);
    for (int i = 0; i < 3; ++i) out.skew.cols[i].setMul4(inverseScale, out.scaleAndSkew.cols[i]);
    out.hasSkew = !out.skew.isApproximatelyEqual(hkMatrix3::getIdentity(), kUnitTolerance);
}

void hkMatrix3::decompose(const hkMatrix3& m, hkMatrixDecomposition& out)
{
    const hkMatrix4 m4(m.cols[0], m.cols[1], m.cols[2], hkVector4::getZero());
    hkMatrix4::decompose(m4, out);
}
