/*
 * Turns a shape type number into its printable name through a constant table kept in the order of
 * the enumeration, whose lowest value is -1.
 */
#include "physics/collide/shape/hkpShapeType.h"

namespace
{
// Indexed by type + 1.
const char* const s_shapeTypeNames[] = {
    "HK_SHAPE_ALL",
    "HK_SHAPE_INVALID",
    "HK_SHAPE_CONVEX",
    "HK_SHAPE_SPHERE",
    "HK_SHAPE_CYLINDER",
    "HK_SHAPE_TRIANGLE",
    "HK_SHAPE_BOX",
    "HK_SHAPE_CAPSULE",
    "HK_SHAPE_CONVEX_VERTICES",
    "HK_SHAPE_COLLECTION",
    "HK_SHAPE_BV_TREE",
    "HK_SHAPE_LIST",
    "HK_SHAPE_MOPP",
    "HK_SHAPE_CONVEX_TRANSLATE",
    "HK_SHAPE_CONVEX_TRANSFORM",
    "HK_SHAPE_SAMPLED_HEIGHT_FIELD",
    "HK_SHAPE_EXTENDED_MESH",
    "HK_SHAPE_MAX_ID_COPROCESSOR",
    "HK_SHAPE_PACKED_CONVEX_VERTICES",
    "HK_SHAPE_MOPP_EMBEDDED",
    "HK_SHAPE_CONVEX_PIECE",
    "HK_SHAPE_MULTI_SPHERE",
    "HK_SHAPE_CONVEX_LIST",
    "HK_SHAPE_TRIANGLE_COLLECTION",
    "HK_SHAPE_MULTI_RAY",
    "HK_SHAPE_HEIGHT_FIELD",
    "HK_SHAPE_SPHERE_REP",
    "HK_SHAPE_BV",
    "HK_SHAPE_PLANE",
    "HK_SHAPE_TRANSFORM",
    "HK_SHAPE_PHANTOM_CALLBACK",
    "HK_SHAPE_USER0",
    "HK_SHAPE_USER1",
    "HK_SHAPE_USER2",
};
// This compares lengths only, so a new type's name must also go in at the position its value
// gives.
static_assert(sizeof(s_shapeTypeNames) / sizeof(s_shapeTypeNames[0]) == HK_SHAPE_TYPE_COUNT + 1,
              "one name per type and one for HK_SHAPE_ALL");
} // namespace

const char* hkGetShapeTypeName(int type)
{
    // HK_SHAPE_TYPE_COUNT itself is refused: 33 would read index 34, one past the last entry.
    if (type < HK_SHAPE_ALL || type >= HK_SHAPE_TYPE_COUNT) return nullptr;
    // HK_SHAPE_BOX is 5 and reads entry 6; HK_SHAPE_ALL reads entry 0.
    return s_shapeTypeNames[type + 1];
}
