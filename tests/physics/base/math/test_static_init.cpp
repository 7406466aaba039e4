// Objects whose constructor fills hkVector4 members in a loop (a function-local static, a namespace-scope
// object, a new'd block). g++ 12.2 at -O2 drops such a constructor call entirely, leaving zeros, when the
// constructor is visible to the caller and its loop stores both whole vectors and a scalar array beside
// them; the vector code itself is sound (a plain struct holding one __m128 shows the same). Building with
// -fno-ipa-modref -fno-ipa-pure-const (or -fno-tree-loop-optimize) keeps the call; cmake/NE.cmake passes
// those options to every g++ build, and these cases fail without them.
#include <gtest/gtest.h>

#include "physics/base/math/hkVector4.h"

namespace
{
const int NUM_DIRECTIONS = 13;
const hkReal s_raw[NUM_DIRECTIONS][4] = {
    {1, 0, 0, 0},      {0, 1, 0, 0},      {0, 0, 1, 0},      {0, 1, 1, 0.2f},   {1, 0, 1, 0.2f},
    {1, 1, 0, 0.2f},   {0, 1, -1, 0.25f}, {1, 0, -1, 0.25f}, {1, -1, 0, 0.25f}, {1, 1, 1, 0.3f},
    {1, 1, -1, 0.32f}, {1, -1, 1, 0.32f}, {1, -1, -1, 0.34f}};

// Unit directions with a penalty each, filled through set().
struct Directions
{
    hkVector4 directions[NUM_DIRECTIONS];
    hkReal penalties[NUM_DIRECTIONS];
    Directions()
    {
        const hkReal table[NUM_DIRECTIONS][4] = {
            {1, 0, 0, 0},      {0, 1, 0, 0},      {0, 0, 1, 0},      {0, 1, 1, 0.2f},   {1, 0, 1, 0.2f},
            {1, 1, 0, 0.2f},   {0, 1, -1, 0.25f}, {1, 0, -1, 0.25f}, {1, -1, 0, 0.25f}, {1, 1, 1, 0.3f},
            {1, 1, -1, 0.32f}, {1, -1, 1, 0.32f}, {1, -1, -1, 0.34f}};
        for (int i = 0; i < NUM_DIRECTIONS; ++i)
        {
            const hkReal len = hkMath::sqrt(table[i][0] * table[i][0] + table[i][1] * table[i][1] +
                                            table[i][2] * table[i][2]);
            directions[i].set(table[i][0] / len, table[i][1] / len, table[i][2] / len, 0.0f);
            penalties[i] = table[i][3];
        }
    }
};

// The same filled lane by lane through operator()(i) and with a cross product.
struct Frames
{
    hkVector4 axes[NUM_DIRECTIONS];
    hkVector4 normals[NUM_DIRECTIONS];
    hkReal weights[NUM_DIRECTIONS];
    Frames()
    {
        const hkReal table[NUM_DIRECTIONS][4] = {
            {1, 0, 0, 0},      {0, 1, 0, 0},      {0, 0, 1, 0},      {0, 1, 1, 0.2f},   {1, 0, 1, 0.2f},
            {1, 1, 0, 0.2f},   {0, 1, -1, 0.25f}, {1, 0, -1, 0.25f}, {1, -1, 0, 0.25f}, {1, 1, 1, 0.3f},
            {1, 1, -1, 0.32f}, {1, -1, 1, 0.32f}, {1, -1, -1, 0.34f}};
        hkVector4 up(0, 0, 1, 0);
        for (int i = 0; i < NUM_DIRECTIONS; ++i)
        {
            for (int k = 0; k < 4; ++k)
            {
                axes[i](k) = table[i][k] * 2.0f;
            }
            normals[i].setCross(axes[i], up);
            weights[i] = table[i][3];
        }
    }
};

const Directions& staticDirections()
{
    static const Directions d;
    return d;
}

const Frames& staticFrames()
{
    static const Frames f;
    return f;
}

const Directions g_directions;

void expectDirections(const Directions& d)
{
    for (int i = 0; i < NUM_DIRECTIONS; ++i)
    {
        const hkReal len =
            hkMath::sqrt(s_raw[i][0] * s_raw[i][0] + s_raw[i][1] * s_raw[i][1] + s_raw[i][2] * s_raw[i][2]);
        SCOPED_TRACE(i);
        EXPECT_EQ(d.directions[i](0), s_raw[i][0] / len);
        EXPECT_EQ(d.directions[i](1), s_raw[i][1] / len);
        EXPECT_EQ(d.directions[i](2), s_raw[i][2] / len);
        EXPECT_EQ(d.directions[i](3), 0.0f);
        EXPECT_EQ(d.penalties[i], s_raw[i][3]);
    }
}
} // namespace

TEST(hkVector4StaticInitTest, FunctionLocalStaticFilledInConstructor)
{
    expectDirections(staticDirections());
}

TEST(hkVector4StaticInitTest, NamespaceScopeObjectFilledInConstructor)
{
    expectDirections(g_directions);
}

TEST(hkVector4StaticInitTest, HeapObjectFilledInConstructor)
{
    const Directions* d = new Directions;
    expectDirections(*d);
    delete d;
}

TEST(hkVector4StaticInitTest, LaneWritesAndCrossInConstructor)
{
    const Frames& f = staticFrames();
    for (int i = 0; i < NUM_DIRECTIONS; ++i)
    {
        SCOPED_TRACE(i);
        const hkReal x = s_raw[i][0] * 2.0f, y = s_raw[i][1] * 2.0f;
        EXPECT_EQ(f.axes[i](0), x);
        EXPECT_EQ(f.axes[i](3), s_raw[i][3] * 2.0f);
        // (x, y, z) x (0, 0, 1) = (y, -x, 0)
        EXPECT_EQ(f.normals[i](0), y);
        EXPECT_EQ(f.normals[i](1), -x);
        EXPECT_EQ(f.normals[i](2), 0.0f);
        EXPECT_EQ(f.weights[i], s_raw[i][3]);
    }
}
