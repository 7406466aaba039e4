/*
 * Checks the D3DX math functions against results worked out by hand and against each other:
 * matrices, vectors, planes, quaternions, projection and colours. The Near overloads compare with
 * a tolerance and report both values; Make and Point let a table row hold a finished matrix and
 * the point expected from it. Vectors are rows multiplied from the left, so in a product of
 * matrices the left one acts first, and many expectations here depend on that. Where two routes
 * lead to the same rotation, such as Euler angles, a quaternion or three single matrices, the
 * tests compare the routes.
 */
#include "platform/NED3DXMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{

constexpr float kHalfPi = D3DX_PI / 2;
// An absolute limit per component, suited to values around 1. Checks on larger numbers, such as
// pixels, pass a wider one.
constexpr float kTolerance = 1e-5f;

::testing::AssertionResult Near(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected,
                                float tolerance = kTolerance)
{
    // Written as "within tolerance" rather than "beyond it", so a NaN component makes the
    // comparison fail.
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of (" << expected.x
           << ", " << expected.y << ", " << expected.z << ")";
}

::testing::AssertionResult Near(const D3DXMATRIX& actual, const D3DXMATRIX& expected,
                                float tolerance = kTolerance)
{
    // Stops at the first differing element and names it counting from 1, like the matrix members:
    // r = 3, c = 0 is reported as element 41.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(actual(r, c) - expected(r, c)) > tolerance)
                return ::testing::AssertionFailure() << "element " << r + 1 << c + 1 << " is " << actual(r, c)
                                                     << " instead of " << expected(r, c);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Near(const D3DXQUATERNION& actual, const D3DXQUATERNION& expected,
                                float tolerance = kTolerance)
{
    // Signs count here: q and -q are the same rotation but are not near each other. Tests that
    // care only about the rotation compare matrices instead.
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance && std::fabs(actual.w - expected.w) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") instead of ("
           << expected.x << ", " << expected.y << ", " << expected.z << ", " << expected.w << ")";
}

// Turns a function that fills a matrix through a pointer into one that returns it, so that it can
// be used inside an initializer.
D3DXMATRIX Make(const std::function<D3DXMATRIX*(D3DXMATRIX*)>& build)
{
    D3DXMATRIX m;
    build(&m);
    return m;
}

// Transforms v as a point with w = 1 and divides by the resulting w, so it serves affine and
// perspective matrices alike.
D3DXVECTOR3 Point(const D3DXMATRIX& m, const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &v, &m);
    return out;
}

// Points through matrices, with worked results.
TEST(D3DXMathTest, TransformsMovePointsAsWorkedOut)
{
    // One row holds a matrix, a point and where the point must land; the text names the row that
    // fails.
    const struct
    {
        const char* what;
        D3DXMATRIX m;
        D3DXVECTOR3 in;
        D3DXVECTOR3 out;
    } cases[] = {
        {"rotation x turns y onto z",
         Make([](D3DXMATRIX* m) { return D3DXMatrixRotationX(m, kHalfPi); }),
         {0, 1, 0},
         {0, 0, 1}},
        {"rotation y turns x onto -z",
         Make([](D3DXMATRIX* m) { return D3DXMatrixRotationY(m, kHalfPi); }),
         {1, 0, 0},
         {0, 0, -1}},
        {"rotation y turns z onto x",
         Make([](D3DXMATRIX* m) { return D3DXMatrixRotationY(m, kHalfPi); }),
         {0, 0, 1},
         {1, 0, 0}},
        {"rotation z turns x onto y",
         Make([](D3DXMATRIX* m) { return D3DXMatrixRotationZ(m, kHalfPi); }),
         {1, 0, 0},
         {0, 1, 0}},
        // Pitch before yaw: z goes to -y under the pitch, which the yaw leaves alone.
        {"pitch then yaw",
         Make([](D3DXMATRIX* m) { return D3DXMatrixRotationYawPitchRoll(m, kHalfPi, kHalfPi, 0); }),
         {0, 0, 1},
         {0, -1, 0}},
        // Roll before pitch: x goes to y under the roll, then to z under the pitch.
        {"roll then pitch",
         Make([](D3DXMATRIX* m) { return D3DXMatrixRotationYawPitchRoll(m, 0, kHalfPi, kHalfPi); }),
         {1, 0, 0},
         {0, 0, 1}},
        {"axis (1,1,1) by a third turn cycles the axes",
         Make(
             [](D3DXMATRIX* m)
             {
                 // The axis has length sqrt(3), so this also shows that the function normalizes
                 // it. A third of a turn takes x to y, y to z and z to x.
                 const D3DXVECTOR3 axis(1, 1, 1);
                 return D3DXMatrixRotationAxis(m, &axis, 2 * D3DX_PI / 3);
             }),
         {1, 0, 0},
         {0, 1, 0}},
        {"translation",
         Make([](D3DXMATRIX* m) { return D3DXMatrixTranslation(m, 1, 2, 3); }),
         {1, 1, 1},
         {2, 3, 4}},
        {"scaling", Make([](D3DXMATRIX* m) { return D3DXMatrixScaling(m, 2, 3, 4); }), {1, 1, 1}, {2, 3, 4}},
        {"scale then translate",
         Make(
             [](D3DXMATRIX* m)
             {
                 D3DXMATRIX s, t;
                 D3DXMatrixScaling(&s, 2, 2, 2);
                 D3DXMatrixTranslation(&t, 1, 0, 0);
                 // The scale is on the left and acts first: 1 * 2 + 1 = 3.
                 return D3DXMatrixMultiply(m, &s, &t);
             }),
         {1, 0, 0},
         {3, 0, 0}},
        {"translate then scale",
         Make(
             [](D3DXMATRIX* m)
             {
                 D3DXMATRIX s, t;
                 D3DXMatrixScaling(&s, 2, 2, 2);
                 D3DXMatrixTranslation(&t, 1, 0, 0);
                 // With the order swapped the point moves first: (1 + 1) * 2 = 4.
                 return D3DXMatrixMultiply(m, &t, &s);
             }),
         {1, 0, 0},
         {4, 0, 0}},
        {"look along z from z = -5",
         Make(
             [](D3DXMATRIX* m)
             {
                 // The camera stands 5 behind the origin, so a point at z = 0 lies 5 in front of
                 // it while x and y stay as they are.
                 const D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
                 return D3DXMatrixLookAtLH(m, &eye, &at, &up);
             }),
         {1, 2, 0},
         {1, 2, 5}},
        {"look along x: world z is on the left",
         Make(
             [](D3DXMATRIX* m)
             {
                 // Facing +x with y up, the camera's right is up x forward = -z. The point (3, 0,
                 // 1) is thus 3 ahead and 1 to the left.
                 const D3DXVECTOR3 eye(0, 0, 0), at(1, 0, 0), up(0, 1, 0);
                 return D3DXMatrixLookAtLH(m, &eye, &at, &up);
             }),
         {3, 0, 1},
         {-1, 0, 3}},
        {"perspective: the near plane maps to depth 0",
         Make([](D3DXMATRIX* m) { return D3DXMatrixPerspectiveFovLH(m, kHalfPi, 1, 1, 100); }),
         {0, 0, 1},
         {0, 0, 0}},
        {"perspective: the far plane maps to depth 1",
         Make([](D3DXMATRIX* m) { return D3DXMatrixPerspectiveFovLH(m, kHalfPi, 1, 1, 100); }),
         {0, 0, 100},
         {0, 0, 1}},
        {"perspective divides by depth",
         Make([](D3DXMATRIX* m) { return D3DXMatrixPerspectiveFovLH(m, kHalfPi, 2, 1, 100); }),
         {2, 1, 2},
         {0.5f, 0.5f, 0.5f * 100 / 99}},
        {"orthographic corner",
         Make([](D3DXMATRIX* m) { return D3DXMatrixOrthoLH(m, 800, 600, 1, 8000); }),
         {400, 300, 1},
         {1, 1, 0}},
        {"orthographic far",
         Make([](D3DXMATRIX* m) { return D3DXMatrixOrthoLH(m, 8000, 8000, 1, 8000); }),
         {-4000, 0, 8000},
         {-1, 0, 1}},
        {"off-centre screen top left",
         Make([](D3DXMATRIX* m) { return D3DXMatrixOrthoOffCenterLH(m, 0, 800, 600, 0, 0, 1); }),
         {0, 0, 0},
         {-1, 1, 0}},
        {"off-centre screen bottom right",
         Make([](D3DXMATRIX* m) { return D3DXMatrixOrthoOffCenterLH(m, 0, 800, 600, 0, 0, 1); }),
         {800, 600, 1},
         {1, -1, 1}},
    };
    // The row that divides by depth, worked: a 90 degree field gives a y scale of 1, and aspect 2
    // an x scale of 1/2. For (2, 1, 2) that makes x = 2 * 0.5 / 2 = 0.5 and y = 1 / 2. In the
    // off-centre rows bottom is 600 and top is 0, which turns y over so that pixel row 0 lands at
    // +1.
    for (const auto& c : cases) EXPECT_TRUE(Near(Point(c.m, c.in), c.out)) << c.what;
}

TEST(D3DXMathTest, YawPitchRollMatchesItsWorkedMatrix)
{
    D3DXMATRIX m;
    // The arguments are yaw, pitch and roll, but the rotations act in the order roll, pitch, yaw.
    D3DXMatrixRotationYawPitchRoll(&m, 0.3f, 0.5f, 0.7f);
    const D3DXMATRIX expected(0.821954f, 0.565354f, 0.069034f, 0, -0.507082f, 0.671212f, 0.540687f, 0,
                              0.259343f, -0.479426f, 0.838387f, 0, 0, 0, 0, 1);
    // The limit is tighter than usual, just wide enough for expected values given to six decimals.
    // Element 32, for one, is -sin(0.5) = -0.479426.
    EXPECT_TRUE(Near(m, expected, 2e-6f));

    // The quaternion of the same angles, and the matrix back from it.
    D3DXQUATERNION q;
    D3DXQuaternionRotationYawPitchRoll(&q, 0.3f, 0.5f, 0.7f);
    EXPECT_TRUE(Near(q, D3DXQUATERNION(0.2794439f, 0.0521324f, 0.2937772f, 0.9126271f)));
    D3DXMATRIX fromQ;
    // Starts from the quaternion computed above, so it would catch the two conversions disagreeing
    // on handedness or order.
    D3DXMatrixRotationQuaternion(&fromQ, &q);
    EXPECT_TRUE(Near(fromQ, m));

    // The scene objects' order: Rz x Rx x Ry.
    D3DXMATRIX z, x, y;
    D3DXMatrixRotationZ(&z, 0.7f);
    D3DXMatrixRotationX(&x, 0.5f);
    D3DXMatrixRotationY(&y, 0.3f);
    // The left factor acts first, so this is roll about z, then pitch about x, then yaw about y.
    EXPECT_TRUE(Near(z * x * y, m));
}

TEST(D3DXMathTest, VectorsAndPlanes)
{
    D3DXVECTOR3 out;
    const D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), zero;
    // The D3DX functions return their output pointer, which is why the result can be dereferenced
    // within the check.
    EXPECT_TRUE(Near(*D3DXVec3Cross(&out, &x, &y), D3DXVECTOR3(0, 0, 1)));
    // Swapping the operands turns the result round.
    EXPECT_TRUE(Near(*D3DXVec3Cross(&out, &y, &x), D3DXVECTOR3(0, 0, -1)));
    const D3DXVECTOR3 v(3, 4, 0);
    // A 3-4-5 triangle gives whole numbers, so exact comparison works here.
    EXPECT_EQ(D3DXVec3Length(&v), 5.0f);
    EXPECT_EQ(D3DXVec3Dot(&v, &y), 4.0f);
    EXPECT_TRUE(Near(*D3DXVec3Normalize(&out, &v), D3DXVECTOR3(0.6f, 0.8f, 0)));
    EXPECT_TRUE(Near(*D3DXVec3Normalize(&out, &zero), zero)) << "a zero vector stays zero";
    const D3DXVECTOR3 far(10, 20, 30);
    EXPECT_TRUE(Near(*D3DXVec3Lerp(&out, &zero, &far, 0.25f), D3DXVECTOR3(2.5f, 5, 7.5f)));

    D3DXMATRIX t;
    D3DXMatrixTranslation(&t, 1, 1, 1);
    EXPECT_TRUE(Near(*D3DXVec3TransformNormal(&out, &v, &t), v)) << "directions ignore translation";
    D3DXVECTOR4 four;
    D3DXVec3Transform(&four, &v, &t);
    // As a point, v has w = 1 and takes the translation in full: (3 + 1, 4 + 1, 0 + 1, 1).
    EXPECT_EQ(four, D3DXVECTOR4(4, 5, 1, 1));
    const D3DXVECTOR4 direction(1, 2, 3, 0);
    // With w = 0 the translation row is multiplied by zero, so the vector comes back unchanged.
    D3DXVec4Transform(&four, &direction, &t);
    EXPECT_EQ(four, direction);

    // A rotation turned into the GUI's corner offsets: (ox cos a - oy sin a, ox sin a + oy cos a).
    D3DXMATRIX r;
    D3DXMatrixRotationZ(&r, 0.5f);
    const D3DXVECTOR4 offset(2, 3, 0, 1);
    D3DXVec4Transform(&four, &offset, &r);
    EXPECT_NEAR(four.x, 2 * std::cos(0.5f) - 3 * std::sin(0.5f), kTolerance);
    EXPECT_NEAR(four.y, 2 * std::sin(0.5f) + 3 * std::cos(0.5f), kTolerance);

    D3DXPLANE plane;
    const D3DXVECTOR3 a(0, 2, 0), b(0, 2, 1), c(1, 2, 0);
    // The normal is (b - a) x (c - a) = (0, 0, 1) x (1, 0, 0) = (0, 1, 0), and d = -2 because the
    // plane lies at y = 2. Swapping b and c would flip all the signs.
    D3DXPlaneFromPoints(&plane, &a, &b, &c);
    EXPECT_EQ(plane, D3DXPLANE(0, 1, 0, -2));
    const D3DXVECTOR3 above(5, 3, 7);
    // With a unit normal this is the signed distance: 3 - 2 = 1, positive on the side the normal
    // points to.
    EXPECT_EQ(D3DXPlaneDotCoord(&plane, &above), 1.0f);
    // The line meets the plane beyond the two points given: it is infinite.
    ASSERT_NE(D3DXPlaneIntersectLine(&out, &plane, &zero, &y), nullptr);
    EXPECT_TRUE(Near(out, D3DXVECTOR3(0, 2, 0)));
    EXPECT_EQ(D3DXPlaneIntersectLine(&out, &plane, &zero, &x), nullptr) << "parallel";

    const D3DXPLANE raw(0, 3, 4, 10);
    // The normal (0, 3, 4) has length 5, and d is divided along with it: 10 / 5 = 2. Otherwise the
    // plane would move.
    D3DXPlaneNormalize(&plane, &raw);
    EXPECT_NEAR(plane.b, 0.6f, kTolerance);
    EXPECT_NEAR(plane.c, 0.8f, kTolerance);
    EXPECT_NEAR(plane.d, 2.0f, kTolerance);
    const D3DXPLANE none;
    // A plane without a normal has length 0 and must come back as zeros, not as the result of a
    // division by zero.
    EXPECT_EQ(*D3DXPlaneNormalize(&plane, &none), none);
}

TEST(D3DXMathTest, InverseRoundTripsAndReportsTheDeterminant)
{
    D3DXMATRIX s, r, t;
    D3DXMatrixScaling(&s, 2, 3, 4);
    D3DXMatrixRotationYawPitchRoll(&r, 0.4f, -1.1f, 2.5f);
    D3DXMatrixTranslation(&t, 10, -20, 300);
    const D3DXMATRIX m = s * r * t;
    D3DXMATRIX inverse, identity;
    float determinant = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inverse, &determinant, &m), &inverse);
    // The scales multiply to 2 * 3 * 4 = 24; rotation and translation leave the determinant alone.
    EXPECT_NEAR(determinant, 24.0f, 1e-4f);
    D3DXMatrixIdentity(&identity);
    // Checked from both sides, as the inverse must cancel m whether it comes before or after.
    EXPECT_TRUE(Near(m * inverse, identity, 1e-5f));
    EXPECT_TRUE(Near(inverse * m, identity, 1e-5f));
    const D3DXVECTOR3 p(1, 2, 3);
    // A wider limit, because the translation of 300 costs float precision on the way there and
    // back.
    EXPECT_TRUE(Near(Point(inverse, Point(m, p)), p, 1e-4f));

    // A perspective projection inverts too (the camera's inverse view-projection).
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 0.9f, 16.0f / 9.0f, 1.0f, 5000.0f);
    // The determinant pointer is optional and may be null.
    ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &projection), nullptr);
    EXPECT_TRUE(Near(projection * inverse, identity, 1e-5f));

    // Singular: null, out untouched, determinant 0.
    D3DXMATRIX flat;
    D3DXMatrixScaling(&flat, 1, 0, 1);
    // Filled with known values first, so that the comparison can show that nothing was written.
    D3DXMATRIX untouched = identity;
    EXPECT_EQ(D3DXMatrixInverse(&untouched, &determinant, &flat), nullptr);
    EXPECT_EQ(determinant, 0.0f);
    EXPECT_EQ(untouched, identity);

    D3DXMATRIX transposed;
    D3DXMatrixTranspose(&transposed, &t);
    // The translation sits in the last row, so transposing moves its x from _41 to _14.
    EXPECT_EQ(transposed._14, 10.0f);
    EXPECT_EQ(transposed._41, 0.0f);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&identity));
    EXPECT_FALSE(D3DXMatrixIsIdentity(&t));
}

TEST(D3DXMathTest, ProjectAndUnprojectAPoint)
{
    const D3DVIEWPORT9 viewport = {0, 0, 800, 600, 0.0f, 1.0f};
    D3DXMATRIX projection, view, world;
    // The 90 degree field gives a y scale of 1, and the aspect 4/3 an x scale of 3/4.
    D3DXMatrixPerspectiveFovLH(&projection, kHalfPi, 800.0f / 600.0f, 1.0f, 100.0f);
    D3DXMatrixIdentity(&view);
    D3DXMatrixIdentity(&world);

    // The second row, worked: x = 4 * 0.75 / 4 = 0.75 gives (0.75 + 1) * 400 = 700, and y = 3 / 4
    // gives (1 - 0.75) * 300 = 75, as screen y runs downwards. The third row is its mirror about
    // the centre.
    const struct
    {
        D3DXVECTOR3 in;
        D3DXVECTOR3 screen;
    } cases[] = {
        {{0, 0, 10}, {400, 300, 10.0f / 11.0f}},
        {{4, 3, 4}, {700, 75, (4 * 100.0f / 99 - 100.0f / 99) / 4}},
        {{-4, -3, 4}, {100, 525, (4 * 100.0f / 99 - 100.0f / 99) / 4}},
    };
    for (const auto& c : cases)
    {
        D3DXVECTOR3 screen, back;
        D3DXVec3Project(&screen, &c.in, &viewport, &projection, &view, &world);
        EXPECT_TRUE(Near(screen, c.screen, 1e-3f));
        // Feeds the computed screen point back, so depth must survive as well for the original z
        // to return.
        ASSERT_NE(D3DXVec3Unproject(&back, &screen, &viewport, &projection, &view, &world), nullptr);
        EXPECT_TRUE(Near(back, c.in, 1e-3f));
    }

    // A world matrix moves the point first; null matrices are identity.
    D3DXMatrixTranslation(&world, 0, 0, 6);
    const D3DXVECTOR3 origin(0, 0, 4);
    D3DXVECTOR3 screen;
    // The world matrix takes z from 4 to 10, so the result equals that of the first case above.
    D3DXVec3Project(&screen, &origin, &viewport, &projection, nullptr, &world);
    EXPECT_TRUE(Near(screen, D3DXVECTOR3(400, 300, 10.0f / 11.0f), 1e-3f));
}

TEST(D3DXMathTest, QuaternionsAgreeWithMatrices)
{
    D3DXQUATERNION q;
    D3DXQuaternionRotationYawPitchRoll(&q, kHalfPi, 0, 0);
    // A quaternion holds half the angle: a quarter turn about y is (0, sin 45, 0, cos 45), and
    // both of those are sqrt(0.5).
    EXPECT_TRUE(Near(q, D3DXQUATERNION(0, std::sqrt(0.5f), 0, std::sqrt(0.5f))));
    const D3DXVECTOR3 axis(0, 2, 0);
    D3DXQUATERNION fromAxis;
    // The axis has length 2, so equality with q requires that it be normalized first.
    D3DXQuaternionRotationAxis(&fromAxis, &axis, kHalfPi);
    EXPECT_TRUE(Near(fromAxis, q));

    // Matrix to quaternion and back, through every branch (the half turns have a negative trace).
    const std::function<D3DXMATRIX*(D3DXMATRIX*)> rotations[] = {
        [](D3DXMATRIX* m) { return D3DXMatrixRotationYawPitchRoll(m, 0.3f, 0.5f, 0.7f); },
        [](D3DXMATRIX* m) { return D3DXMatrixRotationX(m, D3DX_PI); },
        [](D3DXMATRIX* m) { return D3DXMatrixRotationY(m, D3DX_PI); },
        [](D3DXMATRIX* m) { return D3DXMatrixRotationZ(m, D3DX_PI); },
        [](D3DXMATRIX* m) { return D3DXMatrixRotationYawPitchRoll(m, 3.0f, -2.0f, 2.9f); },
    };
    for (const auto& build : rotations)
    {
        const D3DXMATRIX m = Make(build);
        D3DXMATRIX back;
        D3DXQuaternionRotationMatrix(&q, &m);
        EXPECT_NEAR(D3DXQuaternionLength(&q), 1.0f, kTolerance);
        // Compares the matrices, not the quaternions, since either sign of q would be a correct
        // answer.
        EXPECT_TRUE(Near(*D3DXMatrixRotationQuaternion(&back, &q), m));
    }

    // Multiplying quaternions composes like multiplying their matrices: q1 first, then q2.
    D3DXQUATERNION q1, q2;
    D3DXQuaternionRotationYawPitchRoll(&q1, 0.2f, 0.9f, -0.4f);
    D3DXQuaternionRotationYawPitchRoll(&q2, -1.3f, 0.1f, 0.6f);
    // Both quaternions mix all three angles, so the order matters and a swapped product would fail
    // below.
    const D3DXQUATERNION q12 = q1 * q2;
    D3DXMATRIX m1, m2, m12;
    D3DXMatrixRotationQuaternion(&m1, &q1);
    D3DXMatrixRotationQuaternion(&m2, &q2);
    D3DXMatrixRotationQuaternion(&m12, &q12);
    EXPECT_TRUE(Near(m12, m1 * m2));

    const D3DXQUATERNION raw(0, 0, 3, 4);
    EXPECT_TRUE(Near(*D3DXQuaternionNormalize(&q, &raw), D3DXQUATERNION(0, 0, 0.6f, 0.8f)));
    D3DXQUATERNION inverse, product;
    D3DXQuaternionInverse(&inverse, &q1);
    D3DXQuaternionMultiply(&product, &q1, &inverse);
    // A rotation followed by its inverse is the identity quaternion, whose w is 1.
    EXPECT_TRUE(Near(product, D3DXQUATERNION(0, 0, 0, 1)));
}

TEST(D3DXMathTest, SlerpTakesTheShorterArc)
{
    D3DXQUATERNION identity, quarter, out;
    D3DXQuaternionIdentity(&identity);
    D3DXQuaternionRotationYawPitchRoll(&quarter, kHalfPi, 0, 0);
    D3DXQuaternionSlerp(&out, &identity, &quarter, 0.5f);
    // Halfway along a quarter turn is 45 degrees, and the quaternion holds half of that: 22.5
    // degrees, or pi / 8.
    EXPECT_TRUE(Near(out, D3DXQUATERNION(0, std::sin(D3DX_PI / 8), 0, std::cos(D3DX_PI / 8))));
    EXPECT_TRUE(Near(*D3DXQuaternionSlerp(&out, &identity, &quarter, 0), identity));
    EXPECT_TRUE(Near(*D3DXQuaternionSlerp(&out, &identity, &quarter, 1), quarter));

    // The same rotation written with the opposite sign still blends the short way.
    const D3DXQUATERNION negated = -quarter;
    // The dot product with the identity is now about -0.71. A plain blend would go the long way
    // round, so one end must change sign, and the result is the same as before.
    D3DXQuaternionSlerp(&out, &identity, &negated, 0.5f);
    EXPECT_TRUE(Near(out, D3DXQUATERNION(0, std::sin(D3DX_PI / 8), 0, std::cos(D3DX_PI / 8))));
    // Nearly equal rotations do not divide by a vanishing sine.
    D3DXQUATERNION tiny;
    // The angle is so small that its sine is close to zero, and using it as a divisor could give
    // NaN or infinity.
    D3DXQuaternionRotationYawPitchRoll(&tiny, 1e-6f, 0, 0);
    D3DXQuaternionSlerp(&out, &identity, &tiny, 0.5f);
    EXPECT_TRUE(std::isfinite(out.w));
    EXPECT_NEAR(out.w, 1.0f, kTolerance);
}

TEST(D3DXMathTest, DecomposeSplitsScaleRotationAndTranslation)
{
    D3DXMATRIX s, r, t;
    D3DXMatrixScaling(&s, 2, 3, 4);
    D3DXMatrixRotationY(&r, 0.5f);
    D3DXMatrixTranslation(&t, 5, 6, 7);
    D3DXVECTOR3 scale, translation;
    D3DXQUATERNION rotation, expected;
    // The split assumes this order: scale first, then rotation, then translation.
    const D3DXMATRIX m = s * r * t;
    ASSERT_EQ(D3DXMatrixDecompose(&scale, &rotation, &translation, &m), D3D_OK);
    EXPECT_TRUE(Near(scale, D3DXVECTOR3(2, 3, 4)));
    EXPECT_TRUE(Near(translation, D3DXVECTOR3(5, 6, 7)));
    D3DXQuaternionRotationYawPitchRoll(&expected, 0.5f, 0, 0);
    // The quaternion signs must agree too, since Near does not treat q and -q as equal.
    EXPECT_TRUE(Near(rotation, expected));

    // A mirror keeps a proper rotation and shows up as a negative scale.
    D3DXMatrixScaling(&s, -1, 1, 1);
    ASSERT_EQ(D3DXMatrixDecompose(&scale, &rotation, &translation, &s), D3D_OK);
    EXPECT_TRUE(Near(scale, D3DXVECTOR3(-1, 1, 1)));
    EXPECT_TRUE(Near(rotation, D3DXQUATERNION(0, 0, 0, 1)));

    // With one axis scaled to zero its direction is lost, so no rotation can be recovered and the
    // call is refused.
    D3DXMatrixScaling(&s, 1, 0, 1);
    EXPECT_EQ(D3DXMatrixDecompose(&scale, &rotation, &translation, &s), D3DERR_INVALIDCALL);
}

TEST(D3DXMathTest, OperatorsAndColours)
{
    D3DXMATRIX a, b;
    D3DXMatrixRotationX(&a, 0.3f);
    D3DXMatrixTranslation(&b, 1, 2, 3);
    D3DXMATRIX product;
    D3DXMatrixMultiply(&product, &a, &b);
    D3DXMATRIX accumulated = a;
    // Multiplies b in on the right, so b acts after what has been accumulated.
    accumulated *= b;
    EXPECT_EQ(accumulated, product);
    EXPECT_EQ(a * b, product);
    D3DXMatrixMultiply(&a, &a, &b); // the output may be an input
    EXPECT_EQ(a, product);
    // The call operator counts rows and columns from 0, the named members from 1.
    EXPECT_EQ(product(3, 1), product._42);
    // The rotation comes first, so the translation row of b arrives unchanged and its z is 3.
    EXPECT_EQ(product.m[3][2], 3.0f);

    EXPECT_EQ(D3DXVECTOR3(1, 2, 3) + D3DXVECTOR3(1, 1, 1) * 2, D3DXVECTOR3(3, 4, 5));
    EXPECT_EQ(-D3DXVECTOR2(1, -2), D3DXVECTOR2(-1, 2));
    EXPECT_EQ(D3DXVECTOR3(), D3DXVECTOR3(0, 0, 0)) << "values start at zero";

    // Packed as alpha, red, green, blue: 0x80, 0xFF, 0x40 and 0x00, each divided by 255.
    const D3DXCOLOR colour(0x80FF4000u);
    EXPECT_EQ(colour.r, 1.0f);
    EXPECT_NEAR(colour.g, 64 / 255.0f, 1e-6f);
    EXPECT_NEAR(colour.a, 128 / 255.0f, 1e-6f);
    EXPECT_EQ(static_cast<D3DCOLOR>(colour), 0x80FF4000u);
    // Red 2 is cut to 1 and green -1 to 0, while blue 0.5 * 255 = 127.5 rounds up to 128, or 0x80.
    EXPECT_EQ(static_cast<D3DCOLOR>(D3DXCOLOR(2.0f, -1.0f, 0.5f, 1.0f)), 0xFFFF0080u)
        << "channels are clamped";
}

} // namespace
