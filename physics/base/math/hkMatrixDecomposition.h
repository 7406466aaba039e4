// The parts of a 4x4 or 3x3 matrix: translation, rotation, scale and skew, found by polar iteration.
#pragma once

#include "physics/base/math/hkMatrix4.h"
#include "physics/base/math/hkQuaternion.h"

struct hkMatrixDecomposition
{
    hkVector4 translation;  // the fourth column as stored
    hkQuaternion rotation;  // normalised
    hkVector4 scale;        // (sx, sy, sz, 0)
    hkBool hasScale;        // some scale factor differs from 1 by more than 0.001
    hkBool hasSkew;         // what remains after rotation and scale is not the identity
    hkBool flipped;         // the basis was left-handed; its first axis was negated
    hkMatrix3 scaleAndSkew; // transpose(R) M
    hkMatrix3 skew;         // diag(1/sx, 1/sy, 1/sz) scaleAndSkew
    hkMatrix3 basis;        // the orthogonal factor as the iteration left it
};
