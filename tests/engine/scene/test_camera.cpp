/*
 * Tests the camera's projection, frustum planes, visibility tests and mouse rays, along with the
 * shadow camera, billboards and lights that depend on the same scene. The fixture provides a
 * device record whose width and height give the aspect and whose camera pointer names the current
 * camera. Objects are placed through setters, and Update turns the new placement into world and
 * view data; some tests leave that call out on purpose to check that pending changes are caught up
 * elsewhere. Expected values are mostly worked out by hand from simple placements.
 */
#include "engine/scene/NECamera.h"
#include "engine/scene/NEDummy.h"
#include "engine/scene/NELight.h"
#include "engine/scene/NESceneNode.h"
#include "render/NERenderDevice.h"
#include "tests/support/NESceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Ninety degrees in radians, the unit of SetRotation; SetProjection takes its field of view in
// degrees.
constexpr float kHalfPi = 1.5707963f;

void ExpectVectorNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectPlaneNear(const D3DXPLANE& actual, const D3DXPLANE& expected, float tolerance = 1e-4f)
{
    // The four terms are compared as they stand, without rescaling, so the planes must have
    // normals of length one and point in the expected direction.
    EXPECT_NEAR(actual.a, expected.a, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.c, expected.c, tolerance);
    EXPECT_NEAR(actual.d, expected.d, tolerance);
}

// A back buffer of the given size in the device record, and the roots of the scene graph.
class CameraTest : public ::testing::Test
{
protected:
    // The device has to exist before a camera is added, because a projection reads the back
    // buffer's size from it.
    void SetUp() override { device = NERenderDevice::Create(800, 600); }
    void TearDown() override { NERenderDevice::Destroy(); }

    // Positioned, projected and updated.
    NECamera* AddCamera(const D3DXVECTOR3& position, const D3DXVECTOR3& rotation, int fov, float nearDistance,
                        float farDistance)
    {
        // Update comes last so that the view and the planes are computed from the final placement
        // and projection.
        NECamera* camera = scene.Add<NECamera>();
        camera->SetPosition(position);
        camera->SetRotation(rotation);
        camera->SetProjection(fov, nearDistance, farDistance);
        camera->Update();
        return camera;
    }

    // Members are destroyed in reverse order, so the clock outlives the scene. The device goes
    // before both, in TearDown.
    NEDrivenEngineClock clock;
    NESceneGraphScope scene;
    NERenderDevice* device = nullptr;
};

TEST_F(CameraTest, TheProjectionIsAPerspectiveOfTheBackBuffersAspect)
{
    NECamera* camera = AddCamera(D3DXVECTOR3(), D3DXVECTOR3(), 60, 1.0f, 1000.0f);
    // The vertical scale is the cotangent of half the field of view: 1 / tan(30 degrees) = 1.732.
    // The horizontal one is multiplied by height over width, 1.732 * 600 / 800 = 1.299.
    const float yScale = 1.0f / std::tan(30.0f * 0.017453292f);
    EXPECT_NEAR(camera->projection._22, yScale, 1e-5f);
    EXPECT_NEAR(camera->projection._11, yScale * 600.0f / 800.0f, 1e-5f);
    // With near n and far f the depth terms are f / (f - n) and -n * f / (f - n), which map n to 0
    // and f to 1 after the division by w. _34 = 1 and _44 = 0 make w the depth in view space.
    EXPECT_NEAR(camera->projection._33, 1000.0f / 999.0f, 1e-5f);
    EXPECT_NEAR(camera->projection._43, -1000.0f / 999.0f, 1e-5f);
    EXPECT_EQ(camera->projection._34, 1.0f);
    EXPECT_EQ(camera->projection._44, 0.0f);

    // -1 keeps a stored value; the rest are replaced.
    camera->SetProjection(-1, -1.0f, 500.0f);
    EXPECT_EQ(camera->fov, 60);
    EXPECT_EQ(camera->nearDistance, 1.0f);
    EXPECT_EQ(camera->farDistance, 500.0f);
    EXPECT_NEAR(camera->projection._22, yScale, 1e-5f);
    EXPECT_NEAR(camera->projection._33, 500.0f / 499.0f, 1e-5f);

    // A new back buffer reaches the projection when it is applied again.
    device->width = 600;
    camera->ReapplyProjection();
    // At 600 by 600 the aspect is 1, so both scales are equal.
    EXPECT_NEAR(camera->projection._11, yScale, 1e-5f);
}

TEST_F(CameraTest, TheFrustumPlanesOfAPerspectiveCameraAreInWorldSpace)
{
    // A square back buffer and 90 degrees put the side planes at exactly 45 degrees, so their
    // normals have two equal parts of 0.7071.
    device->width = device->height = 600;
    NECamera* camera = AddCamera(D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(), 90, 1.0f, 100.0f);
    const float h = 0.70710678f;
    // Normals point inwards, so a point inside gives a positive distance to each plane. The side
    // planes pass through the camera at z = -10, hence d = 10 * h; the near plane lies at z = -10
    // + 1 = -9 and the far one at -10 + 100 = 90.
    ExpectPlaneNear(camera->frustum[NECamera::kPlaneLeft], D3DXPLANE(h, 0, h, 10 * h));
    ExpectPlaneNear(camera->frustum[NECamera::kPlaneRight], D3DXPLANE(-h, 0, h, 10 * h));
    ExpectPlaneNear(camera->frustum[NECamera::kPlaneTop], D3DXPLANE(0, -h, h, 10 * h));
    ExpectPlaneNear(camera->frustum[NECamera::kPlaneBottom], D3DXPLANE(0, h, h, 10 * h));
    ExpectPlaneNear(camera->frustum[NECamera::kPlaneNear], D3DXPLANE(0, 0, 1, 9));
    ExpectPlaneNear(camera->frustum[NECamera::kPlaneFar], D3DXPLANE(0, 0, -1, 90),
                    1e-3f); // a difference of near-equal terms
    D3DXMATRIX product;
    D3DXMatrixMultiply(&product, &camera->viewProjection, &camera->inverseViewProjection);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, 1e-4f);
    EXPECT_NEAR(camera->view._43, 10.0f, 1e-6f);
    EXPECT_NEAR(camera->worldDeterminant, 1.0f, 1e-6f);

    struct Case
    {
        D3DXVECTOR3 centre;
        float radius;
        bool visible;
    };
    // Points at z = -9.5 lie 0.5 before the near plane, so a radius of 0.6 reaches in. Those at z
    // = 95 are 5 beyond the far plane, so 6 reaches and 1 does not. The centre (-50, 0, 10) is 30
    // * 0.7071 = 21.2 outside the left plane, which a radius of 30 covers.
    const Case cases[] = {
        {{0, 0, 0}, 0, true},     {{0, 0, -9.5f}, 0, false}, {{0, 0, -9.5f}, 0.6f, true},
        {{0, 0, 95}, 1, false},   {{0, 0, 95}, 6, true},     {{-50, 0, 10}, 1, false},
        {{-50, 0, 10}, 30, true}, {{0, 50, 10}, 1, false},   {{0, -50, 10}, 1, false},
        {{80, 0, 85}, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(camera->IsSphereVisible(D3DXVECTOR4(c.centre, 1.0f), c.radius), c.visible)
            << c.centre.x << ", " << c.centre.y << ", " << c.centre.z << " radius " << c.radius;
}

TEST_F(CameraTest, ASphereTouchingAPlaneFromInsideIsVisible)
{
    // AddCamera ends with Update, so no change is pending that would replace the planes set by
    // hand below when visibility is tested.
    NECamera* camera = AddCamera(D3DXVECTOR3(), D3DXVECTOR3(), 90, 1.0f, 100.0f);
    // The frustum of the identity: -1 <= x, y <= 1 and 0 <= z <= 1, with exact planes.
    camera->ExtractFrustumPlanes(D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    struct Case
    {
        D3DXVECTOR3 centre;
        float radius;
        bool visible;
    };
    // The distances are exact: x = 3 lies 2 outside the plane x = 1, so a radius of 2 touches it
    // and counts as visible, while 1.5 falls short. The comparison must include equality.
    const Case cases[] = {
        {{3, 0, 0.5f}, 2.0f, true},    {{3, 0, 0.5f}, 1.5f, false}, {{0, -3, 0.5f}, 2.0f, true},
        {{0, -3, 0.5f}, 1.75f, false}, {{0, 0, -2}, 2.0f, true},    {{0, 0, -2}, 1.5f, false},
        {{0, 0, 3}, 2.0f, true},       {{0, 0, 3}, 1.0f, false},    {{0, 0, 0.5f}, 0.0f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(camera->IsSphereVisible(D3DXVECTOR4(c.centre, 1.0f), c.radius), c.visible)
            << c.centre.x << ", " << c.centre.y << ", " << c.centre.z << " radius " << c.radius;

    // A light's sphere is its world position and its range.
    NELight* light = scene.Add<NELight>();
    light->SetPosition(D3DXVECTOR3(3, 0, 0.5f));
    // The position needs an Update to become a world position; the range is read at the time of
    // the test, so changing it needs none.
    light->Update();
    light->range = 2.0f;
    EXPECT_TRUE(camera->IsSphereVisible(*light));
    light->range = 1.0f;
    EXPECT_FALSE(camera->IsSphereVisible(*light));
}

TEST_F(CameraTest, OnlyAChangedCameraRecomputesItsViewAndPlanes)
{
    NECamera* camera = AddCamera(D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(), 90, 1.0f, 100.0f);
    camera->view._41 = 123.0f; // a value that only a recomputation would replace
    camera->Update();
    EXPECT_EQ(camera->view._41, 123.0f);

    // A pending change of its own is caught up before a visibility test.
    camera->SetPosition(D3DXVECTOR3(0, 0, -20));
    // The point is 5 ahead of the new position but 5 behind the old one at z = -10, so it is
    // visible only if the test itself brings the camera up to date.
    EXPECT_TRUE(camera->IsSphereVisible(D3DXVECTOR4(0, 0, -15, 1), 0.0f));
    EXPECT_NEAR(camera->view._43, 20.0f, 1e-5f);

    // Hanging under a moving object, the camera follows it.
    model::NEDummy* carrier = scene.Add<model::NEDummy>();
    camera->sceneNode->MoveUnder(carrier->sceneNode);
    carrier->SetPosition(D3DXVECTOR3(0, 0, 100));
    // Neither object is updated by hand: the run over the update list has to carry the parent's
    // move to the camera. The camera's local z of -20 under 100 gives 80, and the near plane, 1
    // ahead, lies at 81.
    ObjectUpdateList::Run(ObjectUpdateList::ActiveRoot());
    EXPECT_NEAR(camera->worldPosition.z, 80.0f, 1e-5f);
    EXPECT_NEAR(camera->view._43, -80.0f, 1e-5f);
    EXPECT_NEAR(camera->frustum[NECamera::kPlaneNear].d, -81.0f, 1e-3f);
}

TEST_F(CameraTest, ANewFieldOfViewReachesThePlanesAtOnce)
{
    device->width = device->height = 600;
    NECamera* camera = AddCamera(D3DXVECTOR3(), D3DXVECTOR3(), 90, 1.0f, 100.0f);
    // At depth 10 the frustum reaches 10 to the side at 90 degrees, but only 10 * tan(15 degrees)
    // = 2.68 at 30, so x = 8 drops out. No Update is called in between.
    EXPECT_TRUE(camera->IsSphereVisible(D3DXVECTOR4(8, 0, 10, 1), 0.0f));
    camera->SetProjection(30, -1.0f, -1.0f);
    EXPECT_FALSE(camera->IsSphereVisible(D3DXVECTOR4(8, 0, 10, 1), 0.0f));
}

TEST_F(CameraTest, MouseToWorldGivesThePointsOnTheNearAndFarPlanes)
{
    NECamera* camera = AddCamera(D3DXVECTOR3(), D3DXVECTOR3(), 90, 1.0f, 100.0f);
    struct Case
    {
        float x, y;
        D3DXVECTOR3 nearPoint, farPoint;
    };
    // At 90 degrees half the height of the view equals the depth, and half its width is the
    // aspect, 1.333, times the depth.
    const float a = 800.0f / 600.0f;
    // Screen y grows downwards and world y upwards, so pixel (0, 0) is the upper left corner with
    // y = +1 on the near plane. Pixel (600, 450) is halfway from the centre to the lower right
    // corner. Far points are 100 times the near ones, as the depths are 100 and 1.
    const Case cases[] = {
        {400, 300, {0, 0, 1}, {0, 0, 100}},
        {0, 0, {-a, 1, 1}, {-100 * a, 100, 100}},
        {800, 600, {a, -1, 1}, {100 * a, -100, 100}},
        {600, 450, {a / 2, -0.5f, 1}, {50 * a, -50, 100}},
    };
    for (const Case& c : cases)
    {
        D3DXVECTOR3 nearPoint, farPoint;
        camera->MouseToWorld(c.x, c.y, &nearPoint, &farPoint);
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        ExpectVectorNear(nearPoint, c.nearPoint);
        ExpectVectorNear(farPoint, c.farPoint, 1e-3f);
    }

    // Moved and turned: the points turn and move with the camera.
    camera->SetPosition(D3DXVECTOR3(5, 0, 0));
    camera->SetRotation(D3DXVECTOR3(0, kHalfPi, 0));
    camera->Update();
    D3DXVECTOR3 nearPoint, farPoint;
    camera->MouseToWorld(400, 300, &nearPoint, &farPoint);
    // Turned by 90 degrees about y, the camera looks along +x from x = 5, so the centre ray meets
    // the near plane at 5 + 1 and the far one at 5 + 100.
    ExpectVectorNear(nearPoint, D3DXVECTOR3(6, 0, 0));
    ExpectVectorNear(farPoint, D3DXVECTOR3(105, 0, 0), 1e-3f);
}

TEST_F(CameraTest, TheShadowCameraLooksDownAtThePointUnderTheMainCamera)
{
    NECamera* mainCamera = AddCamera(D3DXVECTOR3(10, 20, 30), D3DXVECTOR3(), 60, 1.0f, 101.0f);
    NECamera* shadow = scene.Add<NECamera>();
    shadow->UpdateShadowCamera(*mainCamera);
    const float d = 100.0f * 0.707106f;
    // The shadow camera is aimed at the main camera's x and y with z = 0, here (10, 20, 0). It
    // stands back from there by d = 70.71 along both x and y, which is 100 in a straight line.
    ExpectVectorNear(shadow->position, D3DXVECTOR3(10 + d, 20 + d, 0));
    EXPECT_NEAR(shadow->rotation.x, 0.7853982f, 1e-5f); // 45 degrees down
    EXPECT_NEAR(shadow->rotation.y, -kHalfPi, 1e-5f);   // towards -x
    // The point under the main camera is straight ahead.
    D3DXVECTOR3 inView;
    const D3DXVECTOR3 target(10, 20, 0);
    D3DXVec3TransformCoord(&inView, &target, &shadow->view);
    ExpectVectorNear(inView, D3DXVECTOR3(0, 0, d * 1.4142135f), 1e-2f);
    D3DXMATRIX orthographic, expected;
    D3DXMatrixOrthoLH(&orthographic, 8000, 8000, 1, 8000);
    // Vectors are rows here, so the view comes first in the product.
    D3DXMatrixMultiply(&expected, &shadow->view, &orthographic);
    EXPECT_EQ(shadow->shadowViewProjection, expected);
    // The planes are the shadow projection's: 4000 to each side.
    EXPECT_TRUE(shadow->IsSphereVisible(D3DXVECTOR4(target, 1.0f), 0.0f));
    // Half of the 8000 wide projection. The shadow camera's right axis runs along world z and its
    // own z is 0, so its position adds nothing to d.
    EXPECT_NEAR(shadow->frustum[NECamera::kPlaneLeft].d, 4000.0f, 1.0f);
}

TEST_F(CameraTest, ABillboardTurnsAboutTheVerticalAxisTowardsTheCurrentCamera)
{
    model::NEDummy* board = scene.Add<model::NEDummy>();
    board->SetPosition(D3DXVECTOR3(0, 2, 0));
    board->SetRotation(D3DXVECTOR3(0.3f, 0.2f, 0.1f));
    board->Update();
    D3DXVECTOR3 facing;

    // No current camera: nothing is read and nothing turns.
    const D3DXMATRIX before = board->worldMatrix;
    // False means that no facing could be found, and the matrix must then stay exactly as it was.
    EXPECT_FALSE(board->FaceCameraY(facing));
    EXPECT_EQ(board->worldMatrix, before);

    NECamera* camera = AddCamera(D3DXVECTOR3(10, 50, 0), D3DXVECTOR3(), 60, 1.0f, 100.0f);
    device->camera = camera;
    struct Case
    {
        D3DXVECTOR3 cameraAt;
        D3DXVECTOR3 facing;
    };
    const float h = 0.70710678f;
    // The order of the cases matters, because facing is carried from one call to the next: the
    // last two expect the direction found with the camera at (4, 2, 4).
    const Case cases[] = {
        {{10, 50, 0}, {1, 0, 0}},  // high above but off to the side: only the horizontal counts
        {{0, -7, -3}, {0, 0, -1}}, // below
        {{4, 2, 4}, {h, 0, h}},    {{0, 80, 0}, {h, 0, h}}, // straight above: the last facing stays
        {{0, -80, 0}, {h, 0, h}},                           // straight below
    };
    for (const Case& c : cases)
    {
        camera->SetPosition(c.cameraAt);
        camera->Update();
        SCOPED_TRACE(testing::Message() << c.cameraAt.x << ", " << c.cameraAt.y << ", " << c.cameraAt.z);
        EXPECT_TRUE(board->FaceCameraY(facing));
        ExpectVectorNear(board->forward, c.facing);
        // The right row is horizontal and perpendicular to the facing: (1, 0, 0) gives (0, 0, 1).
        // Together with the fixed up row it replaces the rotation the board was given at the
        // start.
        ExpectVectorNear(board->right, D3DXVECTOR3(-c.facing.z, 0, c.facing.x));
        ExpectVectorNear(board->up, D3DXVECTOR3(0, -1, 0));
        // Only the rotation is rewritten; the board keeps its place.
        ExpectVectorNear(board->worldPosition, D3DXVECTOR3(0, 2, 0));
        // With the camera straight above or below, the horizontal offset has length zero, and
        // normalising it would spread NaN through the matrix.
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) EXPECT_FALSE(std::isnan(board->worldMatrix.m[r][col]));
    }

    // Straight above before any facing was found: the rows stay as they are.
    model::NEDummy* other = scene.Add<model::NEDummy>();
    other->SetPosition(D3DXVECTOR3(0, 0, 0));
    other->Update();
    const D3DXMATRIX untouched = other->worldMatrix;
    D3DXVECTOR3 none;
    // The camera still stands at (0, -80, 0) from the last case, on the vertical line through this
    // object. There is no horizontal direction to take and no earlier facing to fall back on, so
    // the call returns false.
    EXPECT_FALSE(other->FaceCameraY(none));
    EXPECT_EQ(other->worldMatrix, untouched);
    // Clears the current camera so that the device record does not keep pointing at an object of
    // this scene.
    device->camera = nullptr;
}

TEST_F(CameraTest, ALightFollowsItsWorldPositionAndKindOneItsRotation)
{
    struct Case
    {
        int kind;
        D3DXVECTOR3 direction;
    };
    // Of the three kinds only 1 turns localDirection into the world: (0, 0, 1) turned by 90
    // degrees about y becomes (1, 0, 0). The others keep the direction they were given, although
    // the light has the same rotation.
    for (const Case& c : {Case{0, {0, 0, 1}}, Case{1, {1, 0, 0}}, Case{5, {0, 0, 1}}})
    {
        NELight* light = scene.Add<NELight>();
        EXPECT_EQ(light->enabled, 1);
        EXPECT_EQ(light->GetType(), NEObject::kTypeLight);
        light->kind = c.kind;
        light->localDirection = D3DXVECTOR3(0, 0, 1);
        light->direction = D3DXVECTOR3(0, 0, 1); // as the script set it
        light->SetPosition(D3DXVECTOR3(1, 2, 3));
        light->SetRotation(D3DXVECTOR3(0, kHalfPi, 0));
        light->Update();
        SCOPED_TRACE(c.kind);
        // The position follows the object for each of the kinds, including those whose direction
        // does not.
        ExpectVectorNear(light->lightPosition, D3DXVECTOR3(1, 2, 3));
        ExpectVectorNear(light->direction, c.direction);
    }
}

} // namespace
