/*
 * Converts scaled transforms to and from rigid transforms and 4x4 matrices, compares them, and
 * finishes weighted blends. A rigid transform cannot hold the scale, so that trip loses it. The
 * batch step belongs after the summing, once per blend.
 */
#include "physics/base/math/hkQsTransform.h"

#include "physics/base/math/hkMatrix4.h"
#include "physics/base/math/hkMatrixDecomposition.h"
#include "physics/base/math/hkTransform.h"

void hkQsTransform::setFromTransform(const hkTransform& t)
{
    rotation.setFromRotation(t.rotation);
    translation = t.translation;
    scale.setAll(1.0f);
}

void hkQsTransform::copyToTransform(hkTransform& out) const
{
    out.rotation.setFromQuaternion(rotation);
    out.translation = translation;
}

hkBool hkQsTransform::isFinite() const
{
    return translation.isOk3() && rotation.vec.isOk4() && scale.isOk3();
}

hkBool hkQsTransform::isApproximatelyEqual(const hkQsTransform& other, hkReal epsilon) const
{
    hkVector4 q = rotation.vec;
    if (q(3) * other.rotation.vec(3) < 0.0f) q.setNeg4(q);
    return translation.equals3(other.translation, epsilon) && scale.equals3(other.scale, epsilon) &&
           q.equals4(other.rotation.vec, epsilon);
}

void hkQsTransform::toMatrix4(hkMatrix4& out) const
{
    hkRotation r;
    r.setFromQuaternion(rotation);
    // Scale acts before rotation, so it multiplies whole columns; scaling rows would stretch along
    // the outer axes instead.
    for (int i = 0; i < 3; ++i) out.cols[i].setMul4(scale(i), r.cols[i]);
    out.cols[3] = translation;
}

hkBool hkQsTransform::setFromMatrix4(const hkMatrix4& m)
{
    hkMatrixDecomposition d;
    hkMatrix4::decompose(m, d);
    // The factors are stored even when the answer is false, so this transform is overwritten
    // either way.
    translation = d.translation;
    rotation = d.rotation;
    scale = d.scale;
    return !d.hasSkew;
}

void hkQsTransform::renormalizeBatch(hkQsTransform* transforms, const hkReal* weights, int n)
{
    for (int i = 0; i < n; ++i)
    {
        hkQsTransform& t = transforms[i];
        if (weights[i] != 0.0f)
        {
            // A summed translation of 6 with weight 2 becomes 3.
            const hkReal f = 1.0f / weights[i];
            t.translation.mul4(f);
            t.scale.mul4(f);
        }
        // Needs no weight, since normalising removes any common factor.
        t.rotation.normalize();
    }
}
