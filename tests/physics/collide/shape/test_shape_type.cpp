#include "physics/collide/agent/hkpCdBodyPairCollector.h"
#include "physics/collide/agent/hkpCdPointCollector.h"
#include "physics/collide/agent/hkpLinkedCollidable.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/util/hkRealUtil.h"
#include "physics/collide/util/hkpSortOperations.h"
#include "physics/collide/util/hkpSweptAabbInfo.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/collide/world/hkpConstraintTreeBodyInterface.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(hkpShapeType, NamesCoverBothEndsAndNothingBeyond)
{
    struct Case
    {
        int type;
        const char* name;
    };
    const Case cases[] = {
        {-1, "HK_SHAPE_ALL"},
        {0, "HK_SHAPE_INVALID"},
        {2, "HK_SHAPE_SPHERE"},
        {5, "HK_SHAPE_BOX"},
        {16, "HK_SHAPE_MAX_ID_COPROCESSOR"},
        {17, "HK_SHAPE_PACKED_CONVEX_VERTICES"},
        {32, "HK_SHAPE_USER2"},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(hkGetShapeTypeName(c.type), nullptr) << c.type;
        EXPECT_EQ(std::string(hkGetShapeTypeName(c.type)), c.name) << c.type;
    }
    EXPECT_EQ(hkGetShapeTypeName(-2), nullptr);
    EXPECT_EQ(hkGetShapeTypeName(33), nullptr);
    EXPECT_EQ(hkGetShapeTypeName(1 << 30), nullptr);
}

TEST(hkpShapeType, EveryTypeHasADistinctName)
{
    for (int a = HK_SHAPE_ALL; a < HK_SHAPE_TYPE_COUNT; ++a)
        for (int b = a + 1; b < HK_SHAPE_TYPE_COUNT; ++b)
            EXPECT_STRNE(hkGetShapeTypeName(a), hkGetShapeTypeName(b)) << a << " " << b;
}

} // namespace
