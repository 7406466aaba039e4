// Batched forms of the hot vector, quaternion and rotation operations: the same results, bit for bit,
// as the single operations (hkVector4::dot3, setCross, normalize3, hkQuaternion::setMul,
// hkRotation::setFromQuaternion), computed four at a time across elements so that loops over arrays
// (contact points, solver rows, bodies) use whole registers for the arithmetic instead of shuffling
// lanes within one vector. The outputs may be one of the inputs; otherwise they must not overlap them.
#pragma once

#include "physics/base/math/hkRotation.h"

namespace hkVector4Util
{
// out[i] = a[i].dot3(b[i])
void dot3(const hkVector4* a, const hkVector4* b, hkReal* out, int n);
// out[i].setCross(a[i], b[i])
void cross(const hkVector4* a, const hkVector4* b, hkVector4* out, int n);
// v[i].normalize3()
void normalize3(hkVector4* v, int n);
// out[i].setMul(a[i], b[i])
void mulQuaternions(const hkQuaternion* a, const hkQuaternion* b, hkQuaternion* out, int n);
// out[i].setFromQuaternion(q[i])
void setRotationsFromQuaternions(const hkQuaternion* q, hkRotation* out, int n);
} // namespace hkVector4Util
