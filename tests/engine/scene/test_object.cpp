#include "engine/NEArray.h"
#include "engine/scene/NEDummy.h"
#include "engine/scene/NESceneNode.h"
#include "tests/support/NESceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

constexpr float kHalfPi = 1.5707963f;

void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tolerance = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << "row " << r << ", column " << c;
}

class ObjectTest : public ::testing::Test
{
protected:
    NEDrivenEngineClock clock;
    NESceneGraphScope scene;
    NESceneNode* active = ObjectUpdateList::ActiveRoot();
    NESceneNode* frozen = ObjectUpdateList::FrozenRoot();
};

TEST_F(ObjectTest, ANewObjectIsIdentityWithBothDirtyFlags)
{
    model::NEDummy dummy;
    EXPECT_EQ(dummy.positionDirty, 1);
    EXPECT_EQ(dummy.rotationDirty, 1);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&dummy.translationMatrix));
    EXPECT_TRUE(D3DXMatrixIsIdentity(&dummy.rotationMatrix));
    EXPECT_TRUE(D3DXMatrixIsIdentity(&dummy.scaleMatrix));
    EXPECT_EQ(dummy.scaled, 0);
    EXPECT_EQ(dummy.active, 0);
    EXPECT_EQ(dummy.sceneNode, nullptr);
    EXPECT_EQ(dummy.rigidBody, nullptr);
    EXPECT_EQ(dummy.GetType(), NEObject::kTypeDummy);
    dummy.Update();
    EXPECT_EQ(dummy.changed, 1);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&dummy.worldMatrix));
    dummy.Update();
    EXPECT_EQ(dummy.changed, 0);
}

TEST_F(ObjectTest, TheRotationIsRollThenPitchThenYaw)
{
    struct Case
    {
        D3DXVECTOR3 angles;
        D3DXMATRIX expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        // Yaw alone: the y rotation written directly.
        {{0, kHalfPi, 0}, D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1)},
        // Rz(90) x Rx(90) x Ry(90), worked by hand.
        {{kHalfPi, kHalfPi, kHalfPi}, D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1)},
        // Pitch and roll without yaw.
        {{kHalfPi, 0, kHalfPi}, D3DXMATRIX(0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1)},
    };
    for (const Case& c : cases)
    {
        model::NEDummy dummy;
        dummy.SetRotation(c.angles);
        dummy.Update();
        SCOPED_TRACE(testing::Message() << c.angles.x << ", " << c.angles.y << ", " << c.angles.z);
        ExpectMatrixNear(dummy.rotationMatrix, c.expected);
        D3DXMATRIX library;
        D3DXMatrixRotationYawPitchRoll(&library, c.angles.y, c.angles.x, c.angles.z);
        ExpectMatrixNear(dummy.rotationMatrix, library);
    }
}

TEST_F(ObjectTest, TheWorldMatrixIsScaleRotationTranslationTimesTheParent)
{
    model::NEDummy* parent = scene.Add<model::NEDummy>();
    model::NEDummy* child = scene.Add<model::NEDummy>();
    child->sceneNode->MoveUnder(parent->sceneNode);
    parent->SetPosition(D3DXVECTOR3(10, 0, 0));
    parent->SetRotation(D3DXVECTOR3(0, kHalfPi, 0));
    child->SetPosition(D3DXVECTOR3(1, 2, 3));
    child->SetRotation(D3DXVECTOR3(kHalfPi, kHalfPi, kHalfPi));
    child->SetScale(D3DXVECTOR3(2, 2, 2));
    ObjectUpdateList::Run(active);

    // Local: the rotation rows scaled by 2, then the translation.
    ExpectMatrixNear(child->localMatrix, D3DXMATRIX(2, 0, 0, 0, 0, 0, 2, 0, 0, -2, 0, 0, 1, 2, 3, 1));
    // (1, 2, 3) turned by the parent's yaw is (3, 2, -1), then moved by (10, 0, 0).
    EXPECT_NEAR(child->worldPosition.x, 13.0f, 1e-5f);
    EXPECT_NEAR(child->worldPosition.y, 2.0f, 1e-5f);
    EXPECT_NEAR(child->worldPosition.z, -1.0f, 1e-5f);
    EXPECT_EQ(child->worldPositionH.w, 1.0f);
    EXPECT_EQ(child->worldPositionH.x, child->worldPosition.x);
    // The axes are the world matrix's rows.
    EXPECT_EQ(child->right,
              D3DXVECTOR3(child->worldMatrix._11, child->worldMatrix._12, child->worldMatrix._13));
    EXPECT_EQ(child->up, D3DXVECTOR3(child->worldMatrix._21, child->worldMatrix._22, child->worldMatrix._23));
    EXPECT_EQ(child->forward,
              D3DXVECTOR3(child->worldMatrix._31, child->worldMatrix._32, child->worldMatrix._33));

    // Only the parent moves: the child follows although its own transform did not change.
    parent->SetPosition(D3DXVECTOR3(20, 0, 0));
    ObjectUpdateList::Run(active);
    EXPECT_EQ(child->changed, 1);
    EXPECT_NEAR(child->worldPosition.x, 23.0f, 1e-5f);
    ObjectUpdateList::Run(active);
    EXPECT_EQ(child->changed, 0);
}

TEST_F(ObjectTest, ScaleReachesTheWorldMatrixWithoutAnyOtherChange)
{
    model::NEDummy* dummy = scene.Add<model::NEDummy>();
    dummy->SetPosition(D3DXVECTOR3(1, 1, 1));
    dummy->Update();
    dummy->SetScale(D3DXVECTOR3(3, 1, 1));
    EXPECT_EQ(dummy->scaled, 1);
    dummy->Update();
    EXPECT_EQ(dummy->changed, 1);
    EXPECT_FLOAT_EQ(dummy->worldMatrix._11, 3.0f);
    EXPECT_FLOAT_EQ(dummy->worldMatrix._41, 1.0f);

    // (1, 1, 1) clears the flag and the local matrix leaves the scale out.
    dummy->SetScale(D3DXVECTOR3(1, 1, 1));
    EXPECT_EQ(dummy->scaled, 0);
    dummy->Update();
    EXPECT_FLOAT_EQ(dummy->worldMatrix._11, 1.0f);
    // A NaN component counts as a scale.
    dummy->SetScale(D3DXVECTOR3(1, NAN, 1));
    EXPECT_EQ(dummy->scaled, 1);
}

TEST_F(ObjectTest, AnObjectFreezesTenSecondsAfterItsLastChangeAndAChangeWakesIt)
{
    model::NEDummy* resting = scene.Add<model::NEDummy>();
    model::NEDummy* moving = scene.Add<model::NEDummy>();
    EXPECT_FLOAT_EQ(resting->awakeUntil, 10.0f);
    for (int frame = 0; frame < 20; ++frame) // 0.5 s per frame, up to 9.5 s
    {
        moving->SetPosition(D3DXVECTOR3(static_cast<float>(frame), 0, 0));
        ObjectUpdateList::Run(active);
        ASSERT_EQ(resting->sceneNode->owner, active) << "at " << clock.Seconds() << " s";
        clock.Advance(0.5);
    }
    ObjectUpdateList::Run(active); // at exactly 10 s it is still awake
    EXPECT_EQ(resting->sceneNode->owner, active);
    clock.Advance(0.25);
    ObjectUpdateList::Run(active);
    EXPECT_EQ(resting->sceneNode->owner, frozen);
    EXPECT_EQ(moving->sceneNode->owner, active); // last changed at 9.5 s
    EXPECT_EQ(active->pending.Count(), 0);

    // Frozen, it is not updated: a dirty flag set behind its back stays.
    resting->rotationDirty = 1;
    ObjectUpdateList::Run(active);
    EXPECT_EQ(resting->rotationDirty, 1);

    // A change wakes it for another ten seconds, and the next frame updates it.
    clock.Advance(1.0);
    resting->SetRotation(D3DXVECTOR3(0, 1, 0));
    EXPECT_EQ(resting->sceneNode->owner, active);
    EXPECT_FLOAT_EQ(resting->awakeUntil, clock.Seconds() + 10.0f);
    ObjectUpdateList::Run(active);
    EXPECT_EQ(resting->rotationDirty, 0);
    EXPECT_EQ(resting->changed, 1);
}

TEST_F(ObjectTest, AChangeUnderAFrozenParentBringsTheParentBack)
{
    model::NEDummy* parent = scene.Add<model::NEDummy>();
    model::NEDummy* child = scene.Add<model::NEDummy>();
    child->sceneNode->MoveUnder(parent->sceneNode);
    ObjectUpdateList::Run(active);
    clock.Advance(11.0);
    ObjectUpdateList::Run(active);
    ASSERT_EQ(parent->sceneNode->owner, frozen);

    child->SetPosition(D3DXVECTOR3(0, 5, 0));
    EXPECT_EQ(parent->sceneNode->owner, active);
    EXPECT_FLOAT_EQ(parent->awakeUntil, clock.Seconds() + 10.0f);
    ObjectUpdateList::Run(active);
    EXPECT_FLOAT_EQ(child->worldPosition.y, 5.0f);
    EXPECT_EQ(parent->sceneNode->owner, active);
}

TEST_F(ObjectTest, APendingNodeThatWasWokenOrMovedElsewhereIsNotFrozen)
{
    model::NEDummy* woken = scene.Add<model::NEDummy>();
    model::NEDummy* moved = scene.Add<model::NEDummy>();
    model::NEDummy* parent = scene.Add<model::NEDummy>();
    ObjectUpdateList::Run(active);
    clock.Advance(11.0);
    parent->SetPosition(D3DXVECTOR3(1, 0, 0));
    // Updates outside the frame (a ray cast's, for example) ask for the freeze...
    woken->Update();
    moved->Update();
    ASSERT_EQ(active->pending.Count(), 2);
    // ...and before the frame one object changes and the other is hung under a parent.
    woken->SetPosition(D3DXVECTOR3(0, 1, 0));
    moved->sceneNode->MoveUnder(parent->sceneNode);
    active->ApplyPendingMoves();
    EXPECT_EQ(woken->sceneNode->owner, active);
    EXPECT_EQ(moved->sceneNode->owner, parent->sceneNode);
    EXPECT_EQ(frozen->children.Count(), 0);
}

TEST_F(ObjectTest, LookAtTurnsPitchAndYawAndKeepsTheRoll)
{
    model::NEDummy dummy;
    dummy.SetRotation(D3DXVECTOR3(0, 0, 0.5f));
    dummy.Update();
    dummy.LookAt(D3DXVECTOR3(1, 1, 0)); // from the origin: up 45 degrees, towards +x
    EXPECT_NEAR(dummy.rotation.x, -0.7853982f, 1e-6f);
    EXPECT_NEAR(dummy.rotation.y, kHalfPi, 1e-6f);
    EXPECT_EQ(dummy.rotation.z, 0.5f);
    EXPECT_EQ(dummy.rotationDirty, 1);
    dummy.Update();
    dummy.LookAt(D3DXVECTOR3(1, 1, 0)); // the same direction: nothing to mark
    EXPECT_EQ(dummy.rotationDirty, 0);
    dummy.LookAt(dummy.position); // no direction at all: no NaN
    EXPECT_FALSE(std::isnan(dummy.rotation.x) || std::isnan(dummy.rotation.y));
}

TEST_F(ObjectTest, ARecordMovedByPoolGrowthTakesItsNodeAlong)
{
    NEArray<model::NEDummy> pool(2);
    pool.Grow(2);
    pool.count = pool.capacity;
    pool[1].active = 1;
    pool[1].id = 7;
    pool[1].AttachSceneNode();
    pool[1].SetPosition(D3DXVECTOR3(4, 5, 6));
    NESceneNode* node = pool[1].sceneNode;

    pool.Grow(2); // the records move to new storage and the old storage is destroyed
    pool.count = pool.capacity;
    EXPECT_EQ(pool[1].sceneNode, node);
    EXPECT_EQ(node->object, &pool[1]);
    EXPECT_EQ(node->owner, active);
    EXPECT_EQ(pool[1].id, 7);
    EXPECT_EQ(pool[1].position, D3DXVECTOR3(4, 5, 6));
    ObjectUpdateList::Run(active);
    EXPECT_FLOAT_EQ(pool[1].worldPosition.z, 6.0f);

    pool.Free(); // a record's node goes with it
    EXPECT_EQ(active->children.Count(), 0);
}

TEST_F(ObjectTest, AttachingTwiceKeepsOneEntryAndDeletingTheNodeLeavesTheRoot)
{
    model::NEDummy dummy;
    dummy.AttachSceneNode();
    dummy.AttachSceneNode();
    EXPECT_EQ(active->children.Count(), 1);
    EXPECT_EQ(dummy.sceneNode->object, &dummy);
    dummy.DeleteSceneNode();
    EXPECT_EQ(dummy.sceneNode, nullptr);
    EXPECT_EQ(active->children.Count(), 0);
}

} // namespace
