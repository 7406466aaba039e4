/*
 * Composes with scaled transforms and trades rigid transforms with sixteen-float column-major
 * arrays.
 */
#include "physics/base/math/hkTransform.h"

#include "physics/base/math/hkQsTransform.h"

void hkTransform::setMul(const hkQsTransform& a, const hkTransform& b)
{
    // A separate local keeps b intact until the product reads it.
    hkTransform rigid;
    a.copyToTransform(rigid);
    setMul(rigid, b);
}

void hkTransform::writeColumnMajor4x4(hkReal* out) const
{
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r) out[c * 4 + r] = rotation(r, c);
        out[c * 4 + 3] = 0.0f;
    }
    for (int r = 0; r < 3; ++r) out[12 + r] = translation(r);
    out[15] = 1.0f;
}

void hkTransform::set4x4ColumnMajor(const hkReal* in)
{
    // Elements 3, 7, 11 and 15 are ignored and the columns are not normalised, so the input must
    // already be rigid.
    rotation.setCols(hkVector4(in[0], in[1], in[2], 0.0f), hkVector4(in[4], in[5], in[6], 0.0f),
                     hkVector4(in[8], in[9], in[10], 0.0f));
    translation.set(in[12], in[13], in[14], 0.0f);
}
