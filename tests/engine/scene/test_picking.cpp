#include "assets/NEMeshData.h"
#include "engine/scene/NEPicking.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// A floor triangle in y = 0 facing up: a, b, c run clockwise seen from above.
const D3DXVECTOR3 kA(0, 0, 0), kB(1, 0, 0), kC(0, 0, 1), kUp(0, 1, 0);

NEPickRay Ray(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction)
{
    NEPickRay ray;
    ray.origin = origin;
    ray.direction = direction;
    return ray;
}

TEST(PickingTest, APointIsInsideATriangleOrOnItsEdge)
{
    struct Case
    {
        D3DXVECTOR3 p;
        bool inside;
    };
    const Case cases[] = {
        {{0.2f, 0, 0.2f}, true},    {{0.5f, 0, 0}, true}, {{0, 0, 0}, true},
        {{0.5f, 0, 0.5f}, true},    {{1, 0, 1}, false},   {{-0.1f, 0, 0.5f}, false},
        {{0.5f, 0, -0.01f}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NEPicking::PointInTriangle(c.p, kA, kB, kC, kUp), c.inside) << c.p.x << ", " << c.p.z;
    // Seen from the other side the corners run the other way: only edge points pass.
    EXPECT_FALSE(NEPicking::PointInTriangle(D3DXVECTOR3(0.2f, 0, 0.2f), kA, kB, kC, -kUp));
}

TEST(PickingTest, ARayHitsOnlyTheFrontFaceAheadOfItsStart)
{
    struct Case
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
        bool hit;
        float t;
    };
    const Case cases[] = {
        {"from above, straight down", {0.2f, 5, 0.2f}, {0, -1, 0}, true, 5.0f},
        {"a longer direction gives a smaller parameter", {0.2f, 5, 0.2f}, {0, -10, 0}, true, 0.5f},
        {"slanted", {-0.8f, 2, 0.2f}, {0.5f, -1, 0}, true, 2.0f},
        {"the back face, from below", {0.2f, -5, 0.2f}, {0, 1, 0}, false, 0},
        {"parallel to the plane", {-1, 0, 0.2f}, {1, 0, 0}, false, 0},
        {"parallel above the plane", {-1, 1, 0.2f}, {1, 0, 0}, false, 0},
        {"the plane lies behind the start", {0.2f, -5, 0.2f}, {0, -1, 0}, false, 0},
        {"the plane is met beside the triangle", {2, 5, 2}, {0, -1, 0}, false, 0},
    };
    for (const Case& c : cases)
    {
        float t = -1.0f;
        EXPECT_EQ(NEPicking::RayTriangle(Ray(c.origin, c.direction), kA, kB, kC, kUp, 0.0f, &t), c.hit)
            << c.what;
        if (c.hit)
        {
            EXPECT_FLOAT_EQ(t, c.t) << c.what;
        }
    }
    // The plane distance places the plane: n . p + d = 0 at y = 2.
    float t = 0;
    const D3DXVECTOR3 up2(0, 2, 0);
    EXPECT_TRUE(NEPicking::RayTriangle(Ray(D3DXVECTOR3(0.2f, 5, 0.2f), D3DXVECTOR3(0, -1, 0)), kA + up2,
                                       kB + up2, kC + up2, kUp, -2.0f, &t));
    EXPECT_FLOAT_EQ(t, 3.0f);
}

TEST(PickingTest, TheBoxTestMeetsBoxesFromInsideAndThroughTheFaceTheRayEnters)
{
    const float cube[6] = {-1, 1, -1, 1, -1, 1};
    const float floor[6] = {-1, 1, 0, 0, -1, 1}; // flat along y
    struct Case
    {
        const char* what;
        const float* box;
        D3DXVECTOR3 origin, direction;
        bool meets;
    };
    const Case cases[] = {
        {"starting inside, pointing away", cube, {0.5f, 0.5f, 0.5f}, {0, 0, 1}, true},
        {"starting on the surface", cube, {1, 0, 0}, {1, 0, 0}, true},
        {"towards the x face", cube, {-5, 0, 0}, {1, 0, 0}, true},
        {"away from the box", cube, {-5, 0, 0}, {-1, 0, 0}, false},
        {"past the box", cube, {-5, 3, 0}, {1, 0, 0}, false},
        {"through the corner edge", cube, {-5, -5, 0}, {1, 1, 0}, true},
        {"towards the z face from behind", cube, {0.2f, 0.3f, 9}, {0, 0, -2}, true},
        {"parallel to a face, outside", cube, {-5, 1.5f, 0}, {1, 0, 0}, false},
        {"a flat box from above", floor, {0.5f, 5, 0.5f}, {0, -1, 0}, true},
        {"a flat box from below, slanted", floor, {0, -3, 0}, {0.1f, 1, 0.1f}, true},
        {"beside a flat box", floor, {0.5f, 5, 3}, {0, -1, 0}, false},
        {"parallel above a flat box", floor, {-5, 1, 0}, {1, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NEPicking::RayAabbTest(Ray(c.origin, c.direction), c.box), c.meets) << c.what;
}

TEST(PickingTest, AWorldRayIsBroughtIntoTheMeshsSpaceWithItsLengthKept)
{
    D3DXMATRIX world, scale, turn;
    D3DXMatrixScaling(&scale, 2, 2, 2);
    D3DXMatrixRotationY(&turn, 1.5707963f);
    D3DXMatrixMultiply(&world, &scale, &turn);
    world._41 = 10; // then moved along x
    NEPickRay ray;
    ASSERT_TRUE(ray.FromWorld(world, D3DXVECTOR3(10, 0, -4), D3DXVECTOR3(0, 0, 2)));
    // World (0, 0, -4) from the model is (0, 0, -2) scaled back, turned back about y: (2, 0, 0).
    EXPECT_NEAR(ray.origin.x, 2.0f, 1e-5f);
    EXPECT_NEAR(ray.origin.z, 0.0f, 1e-5f);
    EXPECT_NEAR(ray.direction.x, -1.0f, 1e-5f);
    EXPECT_NEAR(ray.direction.z, 0.0f, 1e-5f);

    D3DXMATRIX flat;
    D3DXMatrixScaling(&flat, 1, 0, 1);
    EXPECT_FALSE(ray.FromWorld(flat, D3DXVECTOR3(), D3DXVECTOR3(0, 0, 1)));
}

TEST(PickingTest, HitNormalsAreTurnedNormalisedAndCleanedOfTinyComponents)
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    const D3DXVECTOR3 tiny = NEPicking::WorldNormal(identity, D3DXVECTOR3(0.000005f, 1, 0));
    EXPECT_EQ(tiny, D3DXVECTOR3(0, 1, 0));
    const D3DXVECTOR3 negative = NEPicking::WorldNormal(identity, D3DXVECTOR3(0, 2, -0.000005f));
    EXPECT_EQ(negative, D3DXVECTOR3(0, 1, 0));

    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, 1.5707963f);
    const D3DXVECTOR3 turned = NEPicking::WorldNormal(turn, D3DXVECTOR3(0, 3, 0));
    EXPECT_NEAR(turned.x, -1.0f, 1e-6f);
    EXPECT_EQ(turned.y, 0.0f); // cos of the rounded quarter turn is below the limit
    EXPECT_EQ(turned.z, 0.0f);
}

// The record of triangle a, b, c as mesh files carry it: front face on the side of (c - a) x (b - a).
NEMeshTriangle Triangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c)
{
    NEMeshTriangle triangle;
    triangle.a = a;
    triangle.b = b;
    triangle.c = c;
    const D3DXVECTOR3 ca = c - a, ba = b - a;
    D3DXVec3Cross(&triangle.normal, &ca, &ba);
    D3DXVec3Normalize(&triangle.normal, &triangle.normal);
    triangle.d = -D3DXVec3Dot(&triangle.normal, &a);
    return triangle;
}

// A floor of count unit triangles in the plane y = height facing up, side by side along x, with the
// list's bounds around them (flat along y).
NEMeshBounds Floor(int count, float height = 0.0f)
{
    NEMeshBounds list;
    for (int i = 0; i < count; ++i)
    {
        const float x = static_cast<float>(i);
        list.triangles.push_back(
            Triangle(D3DXVECTOR3(x, height, 0), D3DXVECTOR3(x + 1, height, 0), D3DXVECTOR3(x, height, 1)));
    }
    list.minX = 0, list.maxX = static_cast<float>(count);
    list.minY = list.maxY = height;
    list.minZ = 0, list.maxZ = 1;
    return list;
}

D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    return *D3DXMatrixIdentity(&m);
}

const D3DXVECTOR3 kDown(0, -1, 0);

TEST(PickingTest, ATriangleListReportsItsNearestFrontFaceWithinTheMaximumDistance)
{
    struct Case
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
        float maxDistance;
        bool hit;
        float distance;
    };
    const Case cases[] = {
        {"from above", {0.2f, 5, 0.2f}, kDown, 100, true, 5},
        {"exactly at the maximum distance", {0.2f, 5, 0.2f}, kDown, 5, true, 5},
        {"beyond the maximum distance", {0.2f, 5, 0.2f}, kDown, 4.99f, false, 0},
        {"the back face from below", {0.2f, -5, 0.2f}, {0, 1, 0}, 100, false, 0},
        {"parallel to the floor", {-1, 0, 0.2f}, {1, 0, 0}, 100, false, 0},
        {"parallel just above the floor", {-1, 0.001f, 0.2f}, {1, 0, 0}, 100, false, 0},
        {"beside the floor", {0.2f, 5, 3}, kDown, 100, false, 0},
        {"pointing away", {0.2f, 5, 0.2f}, {0, 1, 0}, 100, false, 0},
    };
    for (int count : {3, 13}) // without and with the box test
        for (const Case& c : cases)
        {
            NEMeshBounds list = Floor(count);
            list.lastHitDistance = -1.0f;
            SCOPED_TRACE(testing::Message() << c.what << ", " << count << " triangles");
            EXPECT_EQ(NEPicking::RayTriangleList(Identity(), c.origin, c.direction, c.maxDistance, list),
                      c.hit);
            if (c.hit)
            {
                EXPECT_FLOAT_EQ(list.lastHitDistance, c.distance);
                EXPECT_EQ(list.lastHitNormal, D3DXVECTOR3(0, 1, 0));
            }
            else
                EXPECT_EQ(list.lastHitDistance, -1.0f); // untouched
        }
}

TEST(PickingTest, TheNearestHitWinsAndAnEqualOneLaterInTheListDoesNot)
{
    NEMeshBounds list = Floor(1, 0.0f);
    list.triangles.push_back(Triangle(D3DXVECTOR3(0, 2, 0), D3DXVECTOR3(1, 2, 0), D3DXVECTOR3(0, 2, 1)));
    // The same triangle with another normal that gives the ray below the same parameter exactly.
    NEMeshTriangle tilted = list.triangles.back();
    tilted.normal = D3DXVECTOR3(0.5f, 1, -0.5f);
    list.triangles.push_back(tilted);
    list.maxY = 2;
    const D3DXVECTOR3 origin(0.25f, 5, 0.25f);
    ASSERT_TRUE(NEPicking::RayTriangleList(Identity(), origin, kDown, 100, list));
    EXPECT_EQ(list.lastHitDistance, 3.0f);
    EXPECT_EQ(list.lastHitNormal, D3DXVECTOR3(0, 1, 0));

    // Reversed order: the first of the two equal hits is now the tilted one.
    std::swap(list.triangles[1], list.triangles[2]);
    ASSERT_TRUE(NEPicking::RayTriangleList(Identity(), origin, kDown, 100, list));
    EXPECT_EQ(list.lastHitDistance, 3.0f);
    EXPECT_NEAR(list.lastHitNormal.x, 0.4082483f, 1e-6f);
    EXPECT_NEAR(list.lastHitNormal.z, -0.4082483f, 1e-6f);
}

TEST(PickingTest, TheBoxTestRunsOnlyAboveTwelveTriangles)
{
    // Bounds that do not hold the triangles: only a list that is box-tested is missed through them.
    for (int count : {12, 13})
    {
        NEMeshBounds list = Floor(count);
        list.minX = 100, list.maxX = 101;
        list.minY = 100, list.maxY = 101;
        EXPECT_EQ(NEPicking::RayTriangleList(Identity(), D3DXVECTOR3(0.2f, 5, 0.2f), kDown, 100, list),
                  count == 12)
            << count;
    }
    // A ray starting inside the bounds is not rejected by them.
    NEMeshBounds list = Floor(20);
    list.minY = -1, list.maxY = 1;
    EXPECT_TRUE(NEPicking::RayTriangleList(Identity(), D3DXVECTOR3(0.2f, 0.5f, 0.2f), kDown, 100, list));
    EXPECT_FLOAT_EQ(list.lastHitDistance, 0.5f);
}

TEST(PickingTest, AFlatListOfManyTrianglesCanBeHitFromOutsideItsBounds)
{
    NEMeshBounds list = Floor(40, 3.0f);
    ASSERT_EQ(list.minY, list.maxY);
    EXPECT_TRUE(NEPicking::RayTriangleList(Identity(), D3DXVECTOR3(25.5f, 10, 0.25f), kDown, 100, list));
    EXPECT_FLOAT_EQ(list.lastHitDistance, 7.0f);
    // Slanted, entering through the flat face far from the origin.
    EXPECT_TRUE(NEPicking::RayTriangleList(Identity(), D3DXVECTOR3(0.1f, 1003, 0.25f),
                                           D3DXVECTOR3(0.02f, -1, 0), 2000, list));
    EXPECT_FLOAT_EQ(list.lastHitDistance, 1000.0f);
}

TEST(PickingTest, TheModelsWorldMatrixPlacesTheListAndTurnsTheNormal)
{
    // Turned a quarter about z (the floor's up becomes -x), doubled in size, moved to x = 10.
    D3DXMATRIX world, scale, turn;
    D3DXMatrixScaling(&scale, 2, 2, 2);
    D3DXMatrixRotationZ(&turn, 1.5707963f);
    D3DXMatrixMultiply(&world, &scale, &turn);
    world._41 = 10;
    NEMeshBounds list = Floor(13);
    // The floor now stands at x = 10 facing -x and spans y 0 .. 26, z 0 .. 2.
    ASSERT_TRUE(NEPicking::RayTriangleList(world, D3DXVECTOR3(0, 3, 1), D3DXVECTOR3(2, 0, 0), 100, list));
    EXPECT_NEAR(list.lastHitDistance, 5.0f, 1e-5f); // a parameter along the direction as passed in
    EXPECT_EQ(list.lastHitNormal, D3DXVECTOR3(-1, 0, 0));
    EXPECT_FALSE(NEPicking::RayTriangleList(world, D3DXVECTOR3(20, 3, 1), D3DXVECTOR3(-1, 0, 0), 100, list));

    D3DXMATRIX singular;
    D3DXMatrixScaling(&singular, 1, 0, 1);
    EXPECT_FALSE(NEPicking::RayTriangleList(singular, D3DXVECTOR3(0.2f, 5, 0.2f), kDown, 100, list));
}

} // namespace
