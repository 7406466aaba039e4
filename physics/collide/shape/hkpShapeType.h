// The shape-type enumeration with its printable names, and shape keys: how containers name their
// children.
#pragma once

#include "physics/base/hkBaseTypes.h"

enum hkpShapeType : int
{
    HK_SHAPE_ALL = -1,
    HK_SHAPE_INVALID = 0,
    HK_SHAPE_CONVEX = 1,
    HK_SHAPE_SPHERE = 2,
    HK_SHAPE_CYLINDER = 3,
    HK_SHAPE_TRIANGLE = 4,
    HK_SHAPE_BOX = 5,
    HK_SHAPE_CAPSULE = 6,
    HK_SHAPE_CONVEX_VERTICES = 7,
    HK_SHAPE_COLLECTION = 8,
    HK_SHAPE_BV_TREE = 9,
    HK_SHAPE_LIST = 10,
    HK_SHAPE_MOPP = 11,
    HK_SHAPE_CONVEX_TRANSLATE = 12,
    HK_SHAPE_CONVEX_TRANSFORM = 13,
    HK_SHAPE_SAMPLED_HEIGHT_FIELD = 14,
    HK_SHAPE_EXTENDED_MESH = 15,
    HK_SHAPE_MAX_ID_COPROCESSOR = 16,
    HK_SHAPE_PACKED_CONVEX_VERTICES = 17,
    HK_SHAPE_MOPP_EMBEDDED = 18,
    HK_SHAPE_CONVEX_PIECE = 19,
    HK_SHAPE_MULTI_SPHERE = 20,
    HK_SHAPE_CONVEX_LIST = 21,
    HK_SHAPE_TRIANGLE_COLLECTION = 22,
    HK_SHAPE_MULTI_RAY = 23,
    HK_SHAPE_HEIGHT_FIELD = 24,
    HK_SHAPE_SPHERE_REP = 25,
    HK_SHAPE_BV = 26,
    HK_SHAPE_PLANE = 27,
    HK_SHAPE_TRANSFORM = 28,
    HK_SHAPE_PHANTOM_CALLBACK = 29,
    HK_SHAPE_USER0 = 30,
    HK_SHAPE_USER1 = 31,
    HK_SHAPE_USER2 = 32,

    // One past the last type: the size of tables indexed by shape type.
    HK_SHAPE_TYPE_COUNT = 33
};

// The printable name of a shape type ("HK_SHAPE_BOX"), null for a value outside -1 .. 32.
const char* hkGetShapeTypeName(int type);

// Names one child of a container. Each container packs its keys its own way; key lists handed between
// agents are sorted ascending (unsigned) and end with HK_INVALID_SHAPE_KEY.
typedef hkUint32 hkpShapeKey;

// The no-key value in records and the end of key enumeration.
constexpr hkpShapeKey HK_INVALID_SHAPE_KEY = 0xFFFFFFFFu;
