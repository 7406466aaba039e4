// Maths of the Direct3D utility library: row vectors, left-handed, translation in the fourth row.
#include "platform/NED3DXMath.h"

#include <algorithm>
#include <cmath>

namespace
{

// A product of up to three matrices, any of them null (identity).
D3DXMATRIX Combine(const D3DXMATRIX* a, const D3DXMATRIX* b, const D3DXMATRIX* c)
{
    // Because vectors are rows, the leftmost factor acts first. Starting from identity lets a null
    // argument drop out without a special case, and three nulls give identity.
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    for (const D3DXMATRIX* next : {a, b, c})
        if (next) D3DXMatrixMultiply(&m, &m, next);
    return m;
}

} // namespace

// ---- Vectors ----

D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v)
{
    // The test against zero keeps a zero vector from being divided by its own length. A NaN length
    // fails the test as well, so it also gives the zero vector.
    const float length = D3DXVec2Length(v);
    *out = length > 0.0f ? D3DXVECTOR2(v->x / length, v->y / length) : D3DXVECTOR2();
    return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v)
{
    const float length = D3DXVec3Length(v);
    *out = length > 0.0f ? D3DXVECTOR3(v->x / length, v->y / length, v->z / length) : D3DXVECTOR3();
    return out;
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    const D3DXVECTOR4 in(v->x, v->y, v->z, 1.0f);
    return D3DXVec4Transform(out, &in, m);
}

// The division by w is what turns a perspective result into a position. With an affine matrix w
// stays 1 and the division changes nothing. The caller must keep points off the plane where w is
// 0, since there is no test for it here.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    D3DXVECTOR4 r;
    D3DXVec3Transform(&r, v, m);
    *out = D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w);
    return out;
}

// Only the upper 3x3 part is read, and the result is not rescaled, so a scaling matrix changes the
// length. Under non-uniform scale a surface normal needs the inverse transpose of the point
// transform to stay perpendicular.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    *out = D3DXVECTOR3(v->x * m->_11 + v->y * m->_21 + v->z * m->_31,
                       v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                       v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
    return out;
}

D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world)
{
    const D3DXMATRIX m = Combine(world, view, projection);
    D3DXVECTOR3 r;
    D3DXVec3TransformCoord(&r, v, &m);
    if (viewport)
    {
        // x runs from -1..1 to X..X+Width, so with X = 0 and Width = 800 an x of 0 lands on 400. y
        // is subtracted from 1 because clip space points up while viewport rows count down: y = 1
        // gives Y, the top edge.
        r.x = viewport->X + (1.0f + r.x) * viewport->Width * 0.5f;
        r.y = viewport->Y + (1.0f - r.y) * viewport->Height * 0.5f;
        r.z = viewport->MinZ + r.z * (viewport->MaxZ - viewport->MinZ);
    }
    *out = r;
    return out;
}

D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                               const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world)
{
    D3DXMATRIX m = Combine(world, view, projection);
    // D3DXMatrixInverse finishes reading its input before it writes, so m can be inverted in
    // place. When this returns null, out has not been written.
    if (!D3DXMatrixInverse(&m, nullptr, &m)) return nullptr;
    D3DXVECTOR3 r = *v;
    if (viewport)
    {
        // Each line solves the matching line of D3DXVec3Project for its input, so 400 in an 800
        // wide viewport at X = 0 goes back to 0. Width and Height must be non-zero and MinZ must
        // differ from MaxZ.
        r.x = 2.0f * (r.x - viewport->X) / viewport->Width - 1.0f;
        r.y = 1.0f - 2.0f * (r.y - viewport->Y) / viewport->Height;
        r.z = (r.z - viewport->MinZ) / (viewport->MaxZ - viewport->MinZ);
    }
    // The inverse of a perspective matrix generally yields a w other than 1, so the divide in
    // D3DXVec3TransformCoord is needed here as much as on the way out.
    return D3DXVec3TransformCoord(out, &r, &m);
}

D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v)
{
    // All four components count towards the length and are divided by it; w gets no special
    // treatment as a homogeneous coordinate.
    const float length = D3DXVec4Length(v);
    *out = length > 0.0f ? *v / length : D3DXVECTOR4();
    return out;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m)
{
    // The result is gathered in r because each output component needs all four inputs. Writing
    // straight to out would spoil v when both point to the same vector.
    D3DXVECTOR4 r;
    // Uses the vector's float* conversion to index x, y, z, w as 0 to 3, so the four members must
    // stay adjacent and in that order.
    float* components = r;
    for (int c = 0; c < 4; ++c)
        components[c] = v->x * m->m[0][c] + v->y * m->m[1][c] + v->z * m->m[2][c] + v->w * m->m[3][c];
    *out = r;
    return out;
}

// ---- Matrices ----

bool D3DXMatrixIsIdentity(const D3DXMATRIX* m)
{
    // The comparison is exact, with no tolerance: a matrix that has picked up rounding error, such
    // as a rotation multiplied by its inverse, may well answer false.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m->m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2)
{
    // The separate result is what allows out to be m1 or m2. Combine, operator*= and
    // D3DXMatrixRotationYawPitchRoll all multiply in place and depend on it.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m1->m[i][0] * m2->m[0][j] + m1->m[i][1] * m2->m[1][j] + m1->m[i][2] * m2->m[2][j] +
                        m1->m[i][3] * m2->m[3][j];
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m)
{
    // Transposing in place would overwrite elements before their mirror partners were read, so the
    // result is built aside and out may be m.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
    *out = r;
    return out;
}

namespace
{

// Cofactors by 2x2 sub-determinants of the lower and upper row pairs, in double precision so that
// the round trip M x inverse(M) stays close to identity for the matrices a scene holds.
double Adjugate(const D3DXMATRIX& m, double inv[4][4])
{
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a[i][j] = m.m[i][j];
    // s0 to s5 are the 2x2 determinants of rows 0 and 1, and c0 to c5 those of rows 2 and 3, both
    // over the column pairs 01, 02, 03, 12, 13, 23 in that order. Sharing them avoids working out
    // sixteen separate 3x3 determinants.
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

    // inv receives the cofactors already transposed, so dividing by the determinant gives the
    // inverse directly. The first two columns use the lower-row c terms and the last two the
    // upper-row s terms.
    inv[0][0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
    inv[0][1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
    inv[0][2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
    inv[0][3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;
    inv[1][0] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
    inv[1][1] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
    inv[1][2] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
    inv[1][3] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;
    inv[2][0] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
    inv[2][1] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
    inv[2][2] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
    inv[2][3] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;
    inv[3][0] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
    inv[3][1] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
    inv[3][2] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
    inv[3][3] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;
    // Laplace expansion over the two row pairs: each s term meets the c term of the two columns it
    // leaves out, as s0 (columns 0 and 1) with c5 (columns 2 and 3). For the identity only s0 and
    // c5 are non-zero, and the result is 1.
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

} // namespace

float D3DXMatrixDeterminant(const D3DXMATRIX* m)
{
    double inv[4][4];
    return static_cast<float>(Adjugate(*m, inv));
}

// out may be m, since inv is complete before out is written. determinant is filled in even when
// the inversion fails. The singularity test uses the double, not the float handed back: a uniform
// scale of 1e-20 has determinant 1e-60, which reports as 0 in float, yet it still inverts to a
// scale of 1e20.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m)
{
    double inv[4][4];
    const double det = Adjugate(*m, inv);
    if (determinant) *determinant = static_cast<float>(det);
    if (det == 0.0 || !std::isfinite(det)) return nullptr;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = static_cast<float>(inv[i][j] / det);
    return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z)
{
    D3DXMatrixIdentity(out);
    out->_41 = x, out->_42 = y, out->_43 = z;
    return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz)
{
    D3DXMatrixIdentity(out);
    out->_11 = sx, out->_22 = sy, out->_33 = sz;
    return out;
}

// Angles are in radians in all the rotation builders. A row vector picks out matrix rows, so at 90
// degrees (0, 1, 0) becomes the second row, (0, 0, 1): Y turns towards Z.
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    *out = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    return out;
}

// The sine signs sit the other way round from the X and Z matrices because the cycle goes from Z
// to X: at 90 degrees (0, 0, 1) becomes (1, 0, 0).
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return out;
}

// Rodrigues' formula written out for row vectors. The axis may have any non-zero length because it
// is normalised first. With axis (0, 0, 1) the terms reduce to the matrix of D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle)
{
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, axis);
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    *out = D3DXMATRIX(t * n.x * n.x + c, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y, 0, //
                      t * n.x * n.y - s * n.z, t * n.y * n.y + c, t * n.y * n.z + s * n.x, 0, //
                      t * n.x * n.z + s * n.y, t * n.y * n.z - s * n.x, t * n.z * n.z + c, 0, //
                      0, 0, 0, 1);
    return out;
}

// Expects a unit quaternion, as q is not normalised here; other lengths give a matrix that is not
// a pure rotation. For (0, 0, 0.7071, 0.7071) the first row comes out as (0, 1, 0), a quarter turn
// about Z.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q)
{
    const float x = q->x, y = q->y, z = q->z, w = q->w;
    *out = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0, //
                      2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0, //
                      2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0, //
                      0, 0, 0, 1);
    return out;
}

D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll)
{
    D3DXMATRIX z, x, y;
    D3DXMatrixRotationZ(&z, roll);
    D3DXMatrixRotationX(&x, pitch);
    D3DXMatrixRotationY(&y, yaw);
    D3DXMatrixMultiply(out, &z, &x);
    return D3DXMatrixMultiply(out, out, &y);
}

// The camera axes fill the columns, which is the transpose and so the inverse of the camera's
// rotation, and the fourth row moves the eye to the origin. With eye (0, 0, -5), at the origin and
// up (0, 1, 0), the origin ends up at view z = 5. eye must differ from at, and up must not be
// parallel to the view direction; otherwise an axis collapses to zero and the matrix is singular.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up)
{
    D3DXVECTOR3 zAxis = *at - *eye, xAxis, yAxis;
    D3DXVec3Normalize(&zAxis, &zAxis);
    D3DXVec3Cross(&xAxis, up, &zAxis);
    D3DXVec3Normalize(&xAxis, &xAxis);
    // zAxis and xAxis are already unit length and perpendicular, so their cross product needs no
    // normalising.
    D3DXVec3Cross(&yAxis, &zAxis, &xAxis);
    *out = D3DXMATRIX(xAxis.x, yAxis.x, zAxis.x, 0, //
                      xAxis.y, yAxis.y, zAxis.y, 0, //
                      xAxis.z, yAxis.z, zAxis.z, 0, //
                      -D3DXVec3Dot(&xAxis, eye), -D3DXVec3Dot(&yAxis, eye), -D3DXVec3Dot(&zAxis, eye), 1);
    return out;
}

// The 1 in the third row copies view z into w, so the later divide shrinks distant points. Depth
// then runs from 0 at zNear to 1 at zFar: for 1 and 101, q is 1.01, and z = 101 gives (102.01 -
// 1.01) / 101 = 1. fovY is the full vertical angle in radians, and aspect is width over height.
// zNear and zFar must differ.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zNear, float zFar)
{
    const float yScale = 1.0f / std::tan(fovY * 0.5f);
    const float xScale = yScale / aspect;
    const float q = zFar / (zFar - zNear);
    *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -zNear * q, 0);
    return out;
}

// width and height are the size of the view volume at the near plane: x = width / 2 at z = zNear
// scales to zNear, and dividing by w = zNear gives 1.
D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* out, float width, float height, float zNear, float zFar)
{
    const float q = zFar / (zFar - zNear);
    *out =
        D3DXMATRIX(2 * zNear / width, 0, 0, 0, 0, 2 * zNear / height, 0, 0, 0, 0, q, 1, 0, 0, -zNear * q, 0);
    return out;
}

// w stays 1, so size does not depend on distance and depth is linear: with zNear 1 and zFar 101, z
// = 51 maps to 0.51 - 0.01 = 0.5.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float width, float height, float zNear, float zFar)
{
    *out = D3DXMATRIX(2 / width, 0, 0, 0, 0, 2 / height, 0, 0, 0, 0, 1 / (zFar - zNear), 0, 0, 0,
                      zNear / (zNear - zFar), 1);
    return out;
}

// Edges may be given in either direction. With left 0, right 800, bottom 600 and top 0, the point
// (0, 0) maps to (-1, 1) and (800, 600) to (1, -1), which suits pixel coordinates that count
// downwards. Opposite edges must not be equal.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float left, float right, float bottom, float top,
                                       float zNear, float zFar)
{
    *out = D3DXMATRIX(2 / (right - left), 0, 0, 0, 0, 2 / (top - bottom), 0, 0, 0, 0, 1 / (zFar - zNear), 0,
                      (left + right) / (left - right), (top + bottom) / (bottom - top),
                      zNear / (zNear - zFar), 1);
    return out;
}

HRESULT D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRotation, D3DXVECTOR3* outTranslation,
                            const D3DXMATRIX* m)
{
    D3DXVECTOR3 rows[3] = {{m->_11, m->_12, m->_13}, {m->_21, m->_22, m->_23}, {m->_31, m->_32, m->_33}};
    // Scale comes before rotation in the product, so it multiplies whole rows and each row's
    // length is one scale factor. This assumes a matrix without shear, and the fourth column is
    // ignored.
    D3DXVECTOR3 scale(D3DXVec3Length(&rows[0]), D3DXVec3Length(&rows[1]), D3DXVec3Length(&rows[2]));
    if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) return D3DERR_INVALIDCALL;
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, &rows[0], &rows[1]);
    // The triple product is the determinant of the 3x3 part, negative for a mirroring matrix.
    // Which axis was mirrored cannot be recovered: a scale of (1, -2, 1) comes back as (-1, 2, 1)
    // with a half turn about Z, which multiplies out to the same matrix.
    if (D3DXVec3Dot(&cross, &rows[2]) < 0.0f) scale.x = -scale.x;
    const D3DXMATRIX rotation(rows[0].x / scale.x, rows[0].y / scale.x, rows[0].z / scale.x, 0, //
                              rows[1].x / scale.y, rows[1].y / scale.y, rows[1].z / scale.y, 0, //
                              rows[2].x / scale.z, rows[2].y / scale.z, rows[2].z / scale.z, 0, //
                              0, 0, 0, 1);
    // Each output is optional, and none is written before the zero-scale check has passed.
    if (outScale) *outScale = scale;
    if (outRotation) D3DXQuaternionRotationMatrix(outRotation, &rotation);
    if (outTranslation) *outTranslation = D3DXVECTOR3(m->_41, m->_42, m->_43);
    return D3D_OK;
}

// ---- Quaternions ----

D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q)
{
    // A zero quaternion stays zero rather than becoming the identity, whose w is 1.
    const float length = D3DXQuaternionLength(q);
    *out = length > 0.0f ? *q / length : D3DXQUATERNION();
    return out;
}

// The conjugate divided by the squared length, so it also inverts quaternions that are not unit
// length: (0, 0, 0, 2) gives (0, 0, 0, 0.5). For a unit quaternion it equals the conjugate.
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q)
{
    const float lengthSq = D3DXQuaternionDot(q, q);
    *out = lengthSq > 0.0f ? D3DXQUATERNION(-q->x, -q->y, -q->z, q->w) / lengthSq : D3DXQUATERNION();
    return out;
}

D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                       const D3DXQUATERNION* q2)
{
    // The product q2 q1: q1's rotation is applied first.
    const D3DXQUATERNION r(q2->w * q1->x + q2->x * q1->w + q2->y * q1->z - q2->z * q1->y,
                           q2->w * q1->y - q2->x * q1->z + q2->y * q1->w + q2->z * q1->x,
                           q2->w * q1->z + q2->x * q1->y - q2->y * q1->x + q2->z * q1->w,
                           q2->w * q1->w - q2->x * q1->x - q2->y * q1->y - q2->z * q1->z);
    *out = r;
    // r is complete before this write, so out may be q1 or q2, as operator*= and
    // D3DXQuaternionRotationYawPitchRoll require.
    return out;
}

// Half the angle is stored because a quaternion acts on both sides of the vector it rotates. A
// quarter turn about Z gives (0, 0, 0.7071, 0.7071).
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle)
{
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, axis);
    const float s = std::sin(angle * 0.5f);
    *out = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
    return out;
}

D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m)
{
    // For a rotation matrix the trace is 4w² - 1. The branches pick a component that is sure to be
    // large enough to divide by; the others follow from sums and differences of mirrored elements,
    // such as _23 - _32 = 4xw. A half turn about X has trace -1 and takes the second branch, where
    // s = 4 gives (1, 0, 0, 0). m must hold a pure rotation without scale.
    const float trace = m->_11 + m->_22 + m->_33;
    D3DXQUATERNION q;
    if (trace > 0.0f)
    {
        const float s = std::sqrt(trace + 1.0f) * 2.0f; // 4w
        q = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
    }
    else if (m->_11 >= m->_22 && m->_11 >= m->_33)
    {
        const float s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2.0f; // 4x
        q = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_13 + m->_31) / s, (m->_23 - m->_32) / s);
    }
    else if (m->_22 >= m->_33)
    {
        const float s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2.0f; // 4y
        q = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
    }
    else
    {
        const float s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2.0f; // 4z
        q = D3DXQUATERNION((m->_13 + m->_31) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
    }
    *out = q;
    return out;
}

D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll)
{
    // The same order as the matrix: roll about Z, then pitch about X, then yaw about Y.
    const D3DXQUATERNION z(0, 0, std::sin(roll * 0.5f), std::cos(roll * 0.5f));
    const D3DXQUATERNION x(std::sin(pitch * 0.5f), 0, 0, std::cos(pitch * 0.5f));
    const D3DXQUATERNION y(0, std::sin(yaw * 0.5f), 0, std::cos(yaw * 0.5f));
    D3DXQuaternionMultiply(out, &z, &x);
    return D3DXQuaternionMultiply(out, out, &y);
}

D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2,
                                    float t)
{
    // Both inputs are expected to be unit length, so that the dot product is the cosine of the
    // angle between them.
    float cosine = D3DXQuaternionDot(q1, q2);
    float sign = 1.0f;
    if (cosine < 0.0f)
    {
        cosine = -cosine;
        // q and -q are the same rotation, so flipping the sign of q2 takes the shorter way round.
        // At t = 1 the result may therefore be -q2.
        sign = -1.0f;
    }
    float w1 = 1.0f - t, w2 = t;
    // Nearly equal rotations: the arc is a line, and its sine would divide by almost zero.
    if (cosine < 0.9999f)
    {
        const float angle = std::acos(std::min(cosine, 1.0f));
        const float sine = std::sin(angle);
        // These weights keep the turning speed even along the arc. For a cosine of 0 and t = 0.5,
        // both are sin(45°) / sin(90°) = 0.7071. In the near-equal case the plain linear weights
        // stay, and the result is not renormalised.
        w1 = std::sin((1.0f - t) * angle) / sine;
        w2 = std::sin(t * angle) / sine;
    }
    w2 *= sign;
    *out = D3DXQUATERNION(w1 * q1->x + w2 * q2->x, w1 * q1->y + w2 * q2->y, w1 * q1->z + w2 * q2->z,
                          w1 * q1->w + w2 * q2->w);
    return out;
}

void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle)
{
    // The vector part is passed on without normalising: for a unit quaternion its length is
    // sin(angle / 2), so the identity yields a zero axis.
    if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
    // The clamp keeps a w that rounding has pushed just past 1 from making acos return NaN. The
    // angle lies between 0 and 2 pi.
    if (angle) *angle = 2.0f * std::acos(std::clamp(q->w, -1.0f, 1.0f));
}

// ---- Planes ----

D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p)
{
    // Only the normal sets the length, but d is divided too so the plane stays where it is: (0, 0,
    // 2, -6) becomes (0, 0, 1, -3), still z = 3. After that D3DXPlaneDotCoord gives a signed
    // distance.
    const float length = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
    *out =
        length > 0.0f ? D3DXPLANE(p->a / length, p->b / length, p->c / length, p->d / length) : D3DXPLANE();
    return out;
}

// The normal is used at the length given. d is chosen so the point satisfies the plane equation:
// point (0, 0, 3) with normal (0, 0, 1) gives d = -3.
D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal)
{
    *out = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
    return out;
}

D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* p1, const D3DXVECTOR3* p2,
                               const D3DXVECTOR3* p3)
{
    // The order of the points decides which way the normal faces; swapping p2 and p3 reverses it.
    // Points on one line have a zero cross product and give a zero plane.
    const D3DXVECTOR3 e1 = *p2 - *p1, e2 = *p3 - *p1;
    D3DXVECTOR3 normal;
    D3DXVec3Cross(&normal, &e1, &e2);
    D3DXVec3Normalize(&normal, &normal);
    return D3DXPlaneFromPointNormal(out, p1, &normal);
}

D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* p1,
                                    const D3DXVECTOR3* p2)
{
    const D3DXVECTOR3 direction = *p2 - *p1;
    const float along = D3DXPlaneDotNormal(p, &direction);
    if (along == 0.0f) return nullptr;
    // Solves the plane equation along p1 + t (p2 - p1). For the plane z = 3 with p1 at z = 1 and
    // p2 at z = 5, t = 2 / 4 = 0.5. t is not limited to 0..1, so the hit may lie outside the
    // segment; the plane need not be normalised because its scale cancels.
    const float t = -D3DXPlaneDotCoord(p, p1) / along;
    *out = *p1 + direction * t;
    return out;
}

// To move z = 3, or (0, 0, 1, -3), up by 5, the inverse transpose holds -5 in _34, so d becomes -5
// - 3 = -8 and the plane is z = 8. The result is not renormalised.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m)
{
    const D3DXVECTOR4 v(p->a, p->b, p->c, p->d);
    D3DXVECTOR4 r;
    D3DXVec4Transform(&r, &v, m);
    *out = D3DXPLANE(r.x, r.y, r.z, r.w);
    return out;
}
