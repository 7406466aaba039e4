/*
 * Expands a transform into four columns, clearing the rotation's w lanes so the bottom row is (0,
 * 0, 0, 1).
 */
#include "physics/base/math/hkMatrix4.h"

#include "physics/base/math/hkTransform.h"

void hkMatrix4::set(const hkTransform& t)
{
    cols[0] = t.rotation.cols[0];
    cols[1] = t.rotation.cols[1];
    cols[2] = t.rotation.cols[2];
    cols[0].zeroW();
    cols[1].zeroW();
    cols[2].zeroW();
    cols[3].setXYZ_W(t.translation, 1.0f);
}
