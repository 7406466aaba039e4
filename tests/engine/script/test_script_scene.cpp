// The scene-object script functions called through Lua in a started engine: creation and its results,
// ids checked for range, use and kind, transforms set and read back, re-parenting, the camera, light,
// model and sub-model fields, and the engine functions that reach the scene.
#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NEMeshData.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/scene/NESceneNode.h"
#include "engine/script/NEScriptObject.h"
#include "platform/NEPlatformTest.h"
#include "render/NERenderDevice.h"
#include "render/NERenderManager.h"
#include "tests/support/NEWorldGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// Writes the mesh files before the engine starts, and leaves the start to the test, because some
// tests must first choose a renderer or write another mesh file. Scripts run through Do, which
// gives back the error text or an empty string. Their global variables stay in the Lua state, so a
// later Eval or Int can read an id set by an earlier Do.
class ScriptSceneTest : public NEWorldFixture
{
protected:
    void SetUp() override
    {
        NEWorldFixture::SetUp();
        NEPanelMeshOptions stack;
        // Two panels and two dummies make one model of this mesh take five ids in a row: the
        // model, its two sub-models, then its two dummies. The ids expected in the tests below
        // follow from that.
        stack.heights = {0.0f, 0.5f};
        stack.dummies = 2;
        WritePanels("stack", stack);
        WritePanels("panel", NEPanelMeshOptions());
        NEPanelMeshOptions empty;
        empty.heights = {};
        WritePanels("empty", empty);
    }

    // Kept out of SetUp so that a test can change settings or drive the clock first. Reading the
    // log at the end drops the start-up lines, so the next NewLog holds just what the test caused.
    void Start()
    {
        ASSERT_TRUE(StartWorld());
        NewLog();
    }

    // Counts the results of a call. select('#') also counts nils, so "0" means that the function
    // returned nothing at all, which a comparison with nil could not show. The call really runs:
    // counting the results of NEModelAdd adds one more model.
    std::string Count(const std::string& call) { return Eval("select('#', " + call + ")"); }
};

TEST_F(ScriptSceneTest, ModelAddReturnsTheIdTheNodeAndTheSubModelsAndDummiesByName)
{
    Start();
    // The empty string from Do means that the script ran without an error. The four results stay
    // behind as Lua globals for the checks below.
    ASSERT_EQ(Do("id, node, subs, dummies = NEModelAdd('stack.xml')"), "");
    // Adds a second model, which is why the render path is expected to hold two model ids further
    // down.
    EXPECT_EQ(Count("NEModelAdd('stack.xml')"), "4");
    // In a fresh world the ids start at 0: the model gets 0, the sub-models 1 and 2, the dummies 3
    // and 4.
    EXPECT_EQ(Eval("id, type(node), #subs, #dummies"), "0, number, 2, 2");
    EXPECT_EQ(Eval("subs[1].name, subs[1].handle, subs[2].name, subs[2].handle"), "panel0, 1, panel1, 2");
    EXPECT_EQ(Eval("dummies[1].name, dummies[1].handle, dummies[2].name, dummies[2].handle"),
              "dummy0, 3, dummy1, 4");

    const NEModel* model = World()->GetModel(0);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->mesh, Mesh("stack.xml"));
    EXPECT_EQ(model->materials.Count(), 1);
    EXPECT_EQ(model->noReadBack, 1); // a mesh without mass does not follow a body
    EXPECT_EQ(World()->GetSubModel(2)->FileObject()->name, "panel1");
    EXPECT_EQ(World()->GetSubModel(2)->sceneNode->owner, model->sceneNode);
    // Lua counts from 1 and C++ from 0, so id 4 is dummies[2] in the script and dummies[1] here.
    EXPECT_EQ(World()->GetObject(4), &model->dummies[1]);
    EXPECT_EQ(RenderPath()->ModelIds().Count(), 2);
    EXPECT_EQ(RenderPath()->ModelIds()[0], 0);
    EXPECT_TRUE(RenderPath()->QueueDirty());
    ExpectNumbers("NEObjectGetWorldPosition(dummies[2].handle)", {0, 3, 0});

    // A mesh without objects and dummies still gives four results.
    EXPECT_EQ(Eval("select('#', NEModelAdd('empty.xml')), #select(3, NEModelAdd('empty.xml')), "
                   "#select(4, NEModelAdd('empty.xml'))"),
              "4, 0, 0");
    // Checked before the missing mesh is tried, so that the quit code seen below must come from
    // that failed load and not from the empty mesh.
    EXPECT_EQ(PostedQuitCode(), -1000);

    // A mesh that cannot be loaded has said so and ends the game; the model exists without it.
    EXPECT_EQ(Eval("select('#', NEModelAdd('missing.xml')), #select(3, NEModelAdd('missing.xml'))"), "4, 0");
    // Even with the failed load the script call returned its four results and an empty sub-model
    // table. The failure shows in the quit code, not as a script error.
    EXPECT_EQ(PostedQuitCode(), kQuitMeshLoad);
}

TEST_F(ScriptSceneTest, AnIdOutOfRangeFreedOrOfAnotherKindDoesNothingReturnsNothingAndIsLogged)
{
    Start();
    // The camera f is made last and then deleted, and nothing is created after it. Ids are reused,
    // so a later object could otherwise take f's id and make it valid again. The range of 7 and
    // the position 1, 2, 3 are set so that a wrongly accepted call would visibly overwrite them.
    ASSERT_EQ(Do("l = NELightAdd(0); c = NECameraAdd(60, 1, 100); m, _, subs = NEModelAdd('panel.xml')\n"
                 "s = subs[1].handle; f = NECameraAdd(30, 1, 10); NEObjectDelete(f)\n"
                 "NELightSetRange(l, 7); NEObjectSetPosition(c, 1, 2, 3)"),
              "");
    // Drops the lines of the set-up, so that the first call in the loop is compared with its own
    // warning alone.
    NewLog();
    const NECamera* camera = World()->GetCamera(Int("c"));
    const NELight* light = World()->GetLight(Int("l"));
    const NEModel* model = World()->GetModel(Int("m"));
    const NESubModel* subModel = World()->GetSubModel(Int("s"));
    ASSERT_TRUE(camera && light && model && subModel);

    // Each names its function, the argument and what it must name.
    const std::string l = std::to_string(Int("l")), c = std::to_string(Int("c")),
                      m = std::to_string(Int("m"));
    const std::string s = std::to_string(Int("s")), f = std::to_string(Int("f"));
    // Pairs a call with the one warning it must log. The two huge numbers do not fit in 32 bits
    // and must be refused before they are cut down: the low 32 bits of -2^40 are all zero, so a
    // careless conversion would turn it into id 0, which here is the light. The warning prints the
    // number as the script gave it. NENodeChange appears with a bad id in either place, to show
    // that the argument number in the text follows the faulty argument.
    const std::pair<std::string, std::string> calls[] = {
        // out of range, freed
        {"NEObjectGetPosition(-1)", "NEObjectGetPosition: argument 1 (-1) names no object"},
        {"NEObjectGetPosition(500)", "NEObjectGetPosition: argument 1 (500) names no object"},
        {"NEObjectGetPosition(1e12)", "NEObjectGetPosition: argument 1 (1000000000000) names no object"},
        {"NEObjectGetPosition(-2^40)", "NEObjectGetPosition: argument 1 (-1099511627776) names no object"},
        {"NEObjectGetPosition(f)", "NEObjectGetPosition: argument 1 (" + f + ") names no object"},
        {"NEObjectGetForward(f)", "NEObjectGetForward: argument 1 (" + f + ") names no object"},
        {"NEObjectSetPosition(f, 9, 9, 9)", "NEObjectSetPosition: argument 1 (" + f + ") names no object"},
        {"NENodeChange(f, 0)", "NENodeChange: argument 1 (" + f + ") names no object"},
        {"NENodeChange(c, f)", "NENodeChange: argument 2 (" + f + ") names no object"},
        // another kind
        {"NECameraSetFov(l, 10)", "NECameraSetFov: argument 1 (" + l + ") names no camera"},
        {"NECameraSetFov(m, 10)", "NECameraSetFov: argument 1 (" + m + ") names no camera"},
        {"NECameraMouseToWorld(l, 1, 1)", "NECameraMouseToWorld: argument 1 (" + l + ") names no camera"},
        {"NELightSetRange(c, 1)", "NELightSetRange: argument 1 (" + c + ") names no light"},
        {"NELightSetColor(m, 1, 1, 1)", "NELightSetColor: argument 1 (" + m + ") names no light"},
        {"NELightSetEnabled(s, false)", "NELightSetEnabled: argument 1 (" + s + ") names no light"},
        {"NEModelSetVisible(c, false)", "NEModelSetVisible: argument 1 (" + c + ") names no model"},
        {"NEModelSetVisible(s, false)", "NEModelSetVisible: argument 1 (" + s + ") names no model"},
        {"NEModelGetCollision(l)", "NEModelGetCollision: argument 1 (" + l + ") names no model"},
        {"NEModelGetCollision(s)", "NEModelGetCollision: argument 1 (" + s + ") names no model"},
        {"NEModelSetAnimationFrames(c, 4, 5)",
         "NEModelSetAnimationFrames: argument 1 (" + c + ") names no model"},
        {"NEParticleLimit(l, 9)", "NEParticleLimit: argument 1 (" + l + ") names no model"},
        {"NESubModelSetVisible(m, false)", "NESubModelSetVisible: argument 1 (" + m + ") names no sub-model"},
        {"NESubModelSetVisible(c, false)", "NESubModelSetVisible: argument 1 (" + c + ") names no sub-model"},
        {"NEEngineSetCamera(l)", "NEEngineSetCamera: argument 1 (" + l + ") names no camera"},
        {"NEEngineSetCamera(m)", "NEEngineSetCamera: argument 1 (" + m + ") names no camera"},
        {"NEEngineSetCamera(f)", "NEEngineSetCamera: argument 1 (" + f + ") names no camera"}};
    for (const auto& [call, warning] : calls)
    {
        // Runs the call, so it must come before the log is read. The script does not fail either:
        // a bad id gives no results instead of an error.
        EXPECT_EQ(Count(call), "0") << call;
        // Compares the whole log, so a second warning or a missing one fails as well. Reading it
        // also empties it for the next call.
        EXPECT_EQ(NewLog(), Lines{"[LUA] " + warning}) << call;
    }

    // From here on the objects must hold what they had before the refused calls. The fov is still
    // 60 and not 10, the range still 7 and not 1, and the flags are still 1 although the calls
    // passed false.
    EXPECT_EQ(camera->fov, 60);
    EXPECT_EQ(camera->position, D3DXVECTOR3(1, 2, 3));
    EXPECT_EQ(light->range, 7.0f);
    EXPECT_EQ(light->colour, D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(light->enabled, 1);
    EXPECT_EQ(model->visible, 1);
    EXPECT_EQ(model->firstFrame, 0);
    EXPECT_EQ(subModel->visible, 1);
    // All three attempts to set a camera named a light, a model or a freed id, so the device still
    // has none.
    EXPECT_EQ(NERenderDevice::Instance()->camera, nullptr);
    // NENodeChange(c, f) had a valid child and a freed parent. The child must stay where it was
    // and not end up without an owner.
    EXPECT_EQ(camera->sceneNode->owner, ObjectUpdateList::ActiveRoot());
}

TEST_F(ScriptSceneTest, NodeChangeHangsUnderAParentOrTheRootAndRefusesACycle)
{
    // Objects freeze after a stretch of engine time, so the test sets the counter itself. This
    // comes before Start so that the engine runs on the driven clock from its beginning.
    NEPlatformTest::DriveClock(true);
    Start();
    // Id 0 stands for the root as a parent, so it goes to a light.
    ASSERT_EQ(Do("l = NELightAdd(5); a = NEModelAdd('panel.xml'); b = NEModelAdd('panel.xml')\n"
                 "c = NEModelAdd('panel.xml')\n"
                 "NEObjectSetPosition(a, 10, 0, 0); NEObjectSetPosition(b, 1, 0, 0)"),
              "");
    NEModel* a = World()->GetModel(Int("a"));
    NEModel* b = World()->GetModel(Int("b"));
    NEModel* c = World()->GetModel(Int("c"));
    NESceneNode* active = ObjectUpdateList::ActiveRoot();

    // Under a parent: carried by it, and not woken.
    NEPlatformTest::SetCounter(NEPlatformTest::CounterFrequency() * 2);
    // Lets the engine take over the new time of two seconds before the wake time is read.
    RunFrames(1);
    // The objects were placed before the clock moved on. If NENodeChange woke b now, its wake time
    // would be counted from two seconds and come out later, so an unchanged value shows that it
    // was left alone.
    const float awakeUntil = b->awakeUntil;
    ASSERT_EQ(Do("NENodeChange(b, a)"), "");
    EXPECT_EQ(b->sceneNode->owner, a->sceneNode);
    EXPECT_EQ(b->awakeUntil, awakeUntil);
    // The child keeps its own position of 1 and gains the parent's 10, giving 11 without a frame
    // in between.
    ExpectNumbers("NEObjectGetWorldPosition(b)", {11, 0, 0});

    // A node under itself or under its own branch would leave both roots: refused.
    ASSERT_EQ(Do("NENodeChange(a, b); NENodeChange(a, a); NENodeChange(c, b)"), "");
    // The first two calls were refused without a script error, while the third, c under b, was
    // valid and took effect.
    EXPECT_EQ(a->sceneNode->owner, active);
    EXPECT_EQ(c->sceneNode->owner, b->sceneNode);
    // The chain is now a, b, c, so this would close a loop two levels down. The check has to
    // follow the owners all the way up and not just compare the two nodes.
    ASSERT_EQ(Do("NENodeChange(a, c)"), "");
    EXPECT_EQ(a->sceneNode->owner, active);
    RunFrames(1);

    // To the root: a frozen object comes back under the active root, awake, where its own
    // position puts it.
    NEPlatformTest::SetCounter(NEPlatformTest::CounterFrequency() * 30);
    // At 30 seconds the wake time of a has run out, so these frames move it, with b and c below
    // it, under the frozen root.
    RunFrames(2);
    ASSERT_EQ(a->sceneNode->owner, ObjectUpdateList::FrozenRoot());
    // Parent 0 means the root, although 0 is also the id of the light made first.
    ASSERT_EQ(Do("NENodeChange(b, 0)"), "");
    EXPECT_EQ(b->sceneNode->owner, active);
    // Waking counts from the present engine time. With the clock at 30 seconds the new limit lies
    // beyond 39.
    EXPECT_GT(b->awakeUntil, NEObject::EngineSeconds() + 9.0f);
    // Without the parent's 10, the object's own position of 1 is what remains.
    ExpectNumbers("NEObjectGetWorldPosition(b)", {1, 0, 0});
    EXPECT_EQ(c->sceneNode->owner, b->sceneNode); // the branch comes along
    // One more frame shows that b stays active and is not swept back to the frozen root by its old
    // wake time.
    RunFrames(1);
    EXPECT_EQ(b->sceneNode->owner, active);
}

TEST_F(ScriptSceneTest, LightsKeepTheirKindTheirListsAndNothingOfAnEarlierLight)
{
    Start();
    // One light of each of four kinds. Kind 0 goes into the list of point lights and kind 1 into
    // that of spot lights; the sizes checked below show that kinds 2 and 5 go into neither.
    ASSERT_EQ(Do("a = NELightAdd(0); b = NELightAdd(1); c = NELightAdd(2); d = NELightAdd(5)"), "");
    // Adds another light of kind 0, so the point list holds two. The two results are the id and
    // the node number.
    EXPECT_EQ(Count("NELightAdd(0)"), "2");
    // References and not copies, so the same names show the lists after the deletion further down.
    const NEArray<int>& pointLights = World()->PointLights();
    const NEArray<int>& spotLights = World()->SpotLights();
    ASSERT_EQ(pointLights.Count(), 2);
    EXPECT_EQ(spotLights.Count(), 1);
    // The lists hold indices into the light records, not object ids, so they must not be passed to
    // GetLight.
    EXPECT_EQ(&World()->Lights()[pointLights[0]], World()->GetLight(Int("a")));
    EXPECT_EQ(&World()->Lights()[spotLights[0]], World()->GetLight(Int("b")));
    EXPECT_EQ(World()->GetLight(Int("c"))->kind, 2);
    EXPECT_EQ(World()->GetLight(Int("d"))->kind, 5);

    ASSERT_EQ(Do("NELightSetColor(b, 1, 0.5, 0.25); NELightSetDirection(b, 0, 0, 1); NELightSetRange(b, 10)\n"
                 "NELightSetCone(b, 0.7); NELightSetParam(b, 3); NELightSetEnabled(b, false)"),
              "");
    NELight* light = World()->GetLight(Int("b"));
    EXPECT_EQ(light->colour, D3DXVECTOR3(1, 0.5f, 0.25f));
    EXPECT_EQ(light->localDirection, D3DXVECTOR3(0, 0, 1));
    // With no rotation yet, the turned direction equals the local one.
    EXPECT_EQ(light->direction, D3DXVECTOR3(0, 0, 1));
    EXPECT_EQ(light->range, 10.0f);
    EXPECT_EQ(light->boundingRange, 10.0f); // not deferred: no volume
    EXPECT_EQ(light->scaled, 0);
    EXPECT_EQ(light->cone, 0.7f);
    EXPECT_EQ(light->parameter, 3.0f);
    EXPECT_EQ(light->enabled, 0);
    EXPECT_EQ(light->deferred, 0);
    // A light of kind 1 turns its direction with its rotation.
    ASSERT_EQ(Do("NEObjectSetRotation(b, 0, math.pi / 2, 0)"), "");
    RunFrames(1);
    // A quarter turn about y carries 0, 0, 1 to 1, 0, 0. The tolerance is needed because the sine
    // and cosine of pi / 2 are rounded.
    EXPECT_NEAR(light->direction.x, 1.0f, 1e-6f);

    // Deleted, it leaves its list; the next light in its record starts afresh.
    ASSERT_EQ(Do("NEObjectDelete(b); e = NELightAdd(0)"), "");
    EXPECT_EQ(spotLights.Count(), 0);
    NELight* reused = World()->GetLight(Int("e"));
    // The pointer was taken before the deletion and still points at the same record. That makes
    // the checks below meaningful: colour, range, the enabled flag and rotation were all changed
    // on the earlier light and must be back at their starting values.
    EXPECT_EQ(reused, light);
    EXPECT_EQ(reused->kind, 0);
    EXPECT_EQ(reused->colour, D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(reused->range, 0.0f);
    EXPECT_EQ(reused->enabled, 1);
    EXPECT_EQ(reused->rotation, D3DXVECTOR3(0, 0, 0));
    // The first light, the one added while counting results, and the new one.
    EXPECT_EQ(pointLights.Count(), 3);
}

TEST_F(ScriptSceneTest, ADeferredLightsRangeScalesItsVolumeWithoutAMove)
{
    // Has to be set before Start, since the engine is started with these settings.
    settings.renderer = "deferred";
    Start();
    ASSERT_EQ(Do("l = NELightAdd(0); NEObjectSetPosition(l, 4, 5, 6)"), "");
    // This frame uses up the dirty flag left by the move. Otherwise the new range might reach the
    // matrix just because the light had been moved.
    RunFrames(1);
    NELight* light = World()->GetLight(Int("l"));
    ASSERT_FALSE(light->HasDirtyFlag());
    EXPECT_EQ(light->deferred, 1);

    ASSERT_EQ(Do("NELightSetRange(l, 10)"), "");
    EXPECT_EQ(light->range, 10.0f);
    // In the deferred renderer the volume is larger than the light's reach: 10 * 1.5 = 15.
    EXPECT_EQ(light->boundingRange, 15.0f);
    RunFrames(1);
    // The bounding range, and not the range itself, is the scale on the diagonal. The position
    // must survive the rebuild of the matrix.
    EXPECT_EQ(light->worldMatrix._11, 15.0f);
    EXPECT_EQ(light->worldMatrix._22, 15.0f);
    EXPECT_EQ(light->worldMatrix._33, 15.0f);
    EXPECT_EQ(light->lightPosition, D3DXVECTOR3(4, 5, 6));
}

TEST_F(ScriptSceneTest, TransformsAreSetAndReadBackAtOnce)
{
    Start();
    ASSERT_EQ(Do("l = NELightAdd(5); m, _, _, dummies = NEModelAdd('stack.xml'); d = dummies[1].handle"), "");
    // The plain setters make the new transform readable at once; no frame runs before the checks
    // that follow.
    ASSERT_EQ(Do("NEObjectSetPosition(m, 1, 2, 3); NEObjectSetRotation(m, 0, math.pi / 2, 0)"), "");
    ExpectNumbers("NEObjectGetPosition(m)", {1, 2, 3});
    ExpectNumbers("NEObjectGetRotation(m)", {0, M_PI / 2, 0});
    ExpectNumbers("NEObjectGetWorldPosition(m)", {1, 2, 3});
    // A quarter turn about y carries forward from 0, 0, 1 to 1, 0, 0 and right from 1, 0, 0 to 0,
    // 0, -1, while up stays.
    ExpectNumbers("NEObjectGetForward(m)", {1, 0, 0});
    ExpectNumbers("NEObjectGetRight(m)", {0, 0, -1});
    ExpectNumbers("NEObjectGetUp(m)", {0, 1, 0});
    // The dummy hangs under the model: its world position follows the model's turn and place.
    ExpectNumbers("NEObjectGetWorldPosition(d)", {1, 4, 3});

    // The vector setters write the fields alone: nothing is recomputed.
    ASSERT_EQ(Do("NEObjectSetPositionVector(m, 7, 8, 9); NEObjectSetRotationVector(m, 0, 0, 0)"), "");
    // The position getter reads the field and gives the new value, while the world position and
    // the axes still show the transform from before.
    ExpectNumbers("NEObjectGetPosition(m)", {7, 8, 9});
    ExpectNumbers("NEObjectGetWorldPosition(m)", {1, 2, 3});
    ExpectNumbers("NEObjectGetForward(m)", {1, 0, 0});

    // A scale reaches the world matrix without a move.
    ASSERT_EQ(Do("NEObjectSetPosition(m, 0, 0, 0); NEObjectSetRotation(m, 0, 0, 0)"), "");
    // Settles the move, so that the scale set next has to reach the matrix by itself.
    RunFrames(1);
    ASSERT_EQ(Do("NEObjectSetScale(m, 2, 3, 4)"), "");
    // The axis is not normalised: its length is the x scale of 2.
    ExpectNumbers("NEObjectGetRight(m)", {2, 0, 0});
    // The dummy lies 2 above its model, and the y scale of 3 makes that 6.
    ExpectNumbers("NEObjectGetWorldPosition(d)", {0, 6, 0});
    EXPECT_EQ(Count("NEObjectSetScale(m, 1, 1, 1)"), "0");
}

TEST_F(ScriptSceneTest, CamerasTakeTheirProjectionAndPickFromTheWindow)
{
    Start();
    ASSERT_EQ(Do("c, node = NECameraAdd(90, 1, 100); NEObjectSetPosition(c, 0, 0, -10)"), "");
    NECamera* camera = World()->GetCamera(Int("c"));
    EXPECT_EQ(camera->fov, 90);
    EXPECT_EQ(camera->nearDistance, 1.0f);
    EXPECT_EQ(camera->farDistance, 100.0f);
    // Changes the angle alone; the far distance must be kept.
    ASSERT_EQ(Do("NECameraSetFov(c, 60)"), "");
    EXPECT_EQ(camera->fov, 60);
    EXPECT_EQ(camera->farDistance, 100.0f);

    // The window's centre lies on the view axis; its corner on the frustum's edge.
    ExpectNumbers("NECameraMouseToWorld(c, 32, 24)", {0, 0, -9, 0, 0, 90});
    // Half of the 60 degree vertical angle. At distance 1 the upper edge lies tan(30) = 0.577
    // above the axis, and the window of 64 by 48 widens that to 0.577 * 64 / 48 = 0.770 at the
    // side.
    const double t = std::tan(M_PI / 6);
    // Six results: the point on the near plane, then the one on the far plane. From z = -10 these
    // lie at -10 + 1 = -9 and -10 + 100 = 90, and x and y grow a hundredfold from near to far.
    ExpectNumbers("NECameraMouseToWorld(c, 0, 0)", {-t * 64 / 48, t, -9, -t * 64 / 48 * 100, t * 100, 90});

    ASSERT_EQ(Do("NEEngineSetCamera(c)"), "");
    EXPECT_EQ(NERenderDevice::Instance()->camera, camera);
    RunFrames(1);
}

TEST_F(ScriptSceneTest, NodeReferencesAreNumbersThatNameTheirNodeWhileTheObjectLives)
{
    Start();
    ASSERT_EQ(Do("a, ra = NECameraAdd(60, 1, 100); b, rb = NELightAdd(0); m, rm = NEModelAdd('panel.xml')\n"
                 "d, rd = NEDecalAdd('panel.xml')"),
              "");
    // Numbers are handed out in turn and never again.
    EXPECT_EQ(Eval("rb - ra, rm - ra, rd - ra"), "1, 2, 3");
    // The number resolves to the very node the object owns, for a camera as for a model.
    EXPECT_EQ(NEScriptResolveNode(Int("ra")), World()->GetCamera(Int("a"))->sceneNode);
    EXPECT_EQ(NEScriptResolveNode(Int("rm")), World()->GetModel(Int("m"))->sceneNode);
    EXPECT_EQ(NEScriptResolveNode(0), nullptr);
    // The number that will be handed out next names nothing yet. It is the one the new camera gets
    // below.
    EXPECT_EQ(NEScriptResolveNode(Int("rd + 1")), nullptr);

    // The next camera in the same record has the same node but a number of its own.
    ASSERT_EQ(Do("NEObjectDelete(a); a2, ra2 = NECameraAdd(60, 1, 100)"), "");
    // The object id is reused, so an old id may name a new object. A node number is not reused,
    // which is why the old one resolves to nothing even though the record and its node are in use
    // again.
    EXPECT_EQ(Int("a2"), Int("a"));
    EXPECT_EQ(Int("ra2"), Int("rd + 1"));
    EXPECT_EQ(NEScriptResolveNode(Int("ra")), nullptr);
    EXPECT_EQ(NEScriptResolveNode(Int("ra2")), World()->GetCamera(Int("a2"))->sceneNode);
}

TEST_F(ScriptSceneTest, ModelAndSubModelFieldsForTheRenderPaths)
{
    // The added element gives this mesh the size that its decal is scaled to further down.
    WritePanels("tile", NEPanelMeshOptions(), "<decal size=\"4 2 0\"/>");
    Start();
    // The values are chosen to show the conversions: the frame 3.9 is cut to 3 and not rounded to
    // 4, and subs[2] in Lua is the second sub-object, index 1 in C++.
    ASSERT_EQ(
        Do("m, _, subs = NEModelAdd('stack.xml')\n"
           "NEModelSetVisible(m, false); NEModelSetCollide(m, 0); NEModelSetAnimationFrames(m, 3.9, 8)\n"
           "NEModelSetAnimationT(m, 0.25); NEParticleLimit(m, 64); NEParticlePass(m, 'Sparks')\n"
           "NESubModelSetVisible(subs[2].handle, false)"),
        "");
    NEModel* model = World()->GetModel(Int("m"));
    EXPECT_EQ(model->visible, 0);
    EXPECT_EQ(model->collide, 1); // 0 is true: only nil and false are false
    EXPECT_EQ(model->firstFrame, 3);
    EXPECT_EQ(model->lastFrame, 8);
    EXPECT_EQ(model->animationTime, 0.25f);
    EXPECT_EQ(model->particleLimit, 64);
    EXPECT_EQ(model->particlePass, 0); // the stand-in effect has one pass
    EXPECT_EQ(model->subObjects[0].subModel->visible, 1);
    EXPECT_EQ(model->subObjects[1].subModel->visible, 0);

    // Radius, centre, then min x, max x, min y, max y, min z, max z of the mesh file.
    const NEMeshBounds& bounds = model->mesh->meshData->bounds;
    // The panels reach from -1 to 1 in x and z and lie at heights 0 and 0.5, so the centre is at
    // 0.25.
    ExpectNumbers("NEModelGetCollision(m)",
                  {static_cast<double>(bounds.radius), 0, 0.25, 0, -1, 1, 0, 0.5, -1, 1});
    // The radius above was compared with the mesh's own value; this ties it to the geometry. From
    // the centre to a corner it is sqrt(1 + 1 + 0.25 * 0.25), about 1.436.
    EXPECT_NEAR(bounds.radius, std::sqrt(2.0 + 0.0625), 1e-5);

    ASSERT_EQ(Do("NEObjectSetPosition(m, 1, 0, 0); NEModelUpdate(m)"), "");
    // Read from the field itself with no frame in between.
    EXPECT_EQ(model->worldPosition, D3DXVECTOR3(1, 0, 0));
    ASSERT_EQ(Do("NEObjectSetPosition(m, 2, 0, 0); NEModelDrawWireframe(m, true, false, true, true)"), "");
    EXPECT_EQ(model->worldPosition, D3DXVECTOR3(2, 0, 0));

    // A decal is scaled to its size and drawn with the models.
    ASSERT_EQ(Do("decal, node = NEDecalAdd('tile.xml')"), "");
    const NEModel* decal = World()->GetModel(Int("decal"));
    ASSERT_NE(decal, nullptr);
    // A decal is reached through GetModel like a model, but its id is entered under a pool type of
    // its own.
    EXPECT_EQ(World()->IdTable()[Int("decal")].poolType, NEWorldManager::kPoolDecal);
    EXPECT_EQ(decal->scaleMatrix._11, 4.0f);
    EXPECT_EQ(decal->scaleMatrix._22, 2.0f);
    // The file gives 0 as the third size, yet the z scale is 1, so the matrix is not flattened.
    EXPECT_EQ(decal->scaleMatrix._33, 1.0f);
    // Index 1, behind the model m, in the same list of the render path.
    EXPECT_EQ(RenderPath()->ModelIds().Find(Int("decal")), 1);
    ASSERT_EQ(Do("NEObjectDelete(decal)"), "");
    EXPECT_EQ(RenderPath()->ModelIds().Count(), 1);
}

TEST_F(ScriptSceneTest, APreloadedMeshIsTakenOverByTheFirstModel)
{
    Start();
    ASSERT_EQ(Do("NEModelPreload('panel.xml')"), "");
    NEMesh* mesh = Mesh("panel.xml");
    ASSERT_NE(mesh, nullptr);
    // The preload itself holds one use, although no model exists yet.
    EXPECT_EQ(mesh->refCount, 1);
    ASSERT_EQ(Do("m = NEModelAdd('panel.xml')"), "");
    // The first model takes over the preload's use instead of adding its own. With 2 here,
    // deleting the model would leave 1 and the mesh would stay in use for good.
    EXPECT_EQ(mesh->refCount, 1);
    ASSERT_EQ(Do("NEObjectDelete(m)"), "");
    // The mesh is read after its last use is gone, so the test relies on its record outliving a
    // count of zero.
    EXPECT_EQ(mesh->refCount, 0);
}

TEST_F(ScriptSceneTest, TheEngineFunctionsThatReachTheScene)
{
    Start();
    ASSERT_EQ(Do("NEEngineSetSkyBox('panel.xml')"), "");
    NEMesh* sky = Mesh("panel.xml");
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(RenderPath()->SkyBox(), sky);
    // The sky box holds one use of its mesh, just as a model does.
    EXPECT_EQ(sky->refCount, 1);
    // Another sky box gives the first one's use back; a mesh that cannot be loaded changes nothing.
    ASSERT_EQ(Do("NEEngineSetSkyBox('stack.xml')"), "");
    EXPECT_EQ(RenderPath()->SkyBox(), Mesh("stack.xml"));
    EXPECT_EQ(sky->refCount, 0);
    ASSERT_EQ(Do("NEEngineSetSkyBox('missing.xml')"), "");
    EXPECT_EQ(RenderPath()->SkyBox(), Mesh("stack.xml"));
    // The call raised no script error and kept the old sky box, but the failed load still asks the
    // game to quit.
    EXPECT_EQ(PostedQuitCode(), kQuitMeshLoad);
    NEPlatformTest::ClearMessageBoxes();
    // Drops the lines of the failed load, so that the listings below are compared with their own
    // output alone.
    NewLog();

    // The ids in the listing follow from this order: the light is 0, the model 1, its sub-models 2
    // and 3, its dummies 4 and 5, and the camera 6.
    ASSERT_EQ(Do("l = NELightAdd(0); m = NEModelAdd('stack.xml'); c = NECameraAdd(60, 1, 100)"), "");
    ASSERT_EQ(Do("NEEngineListCollisions()"), "");
    // Two panels of two triangles each. The light and the camera do not appear.
    EXPECT_EQ(NewLog(), (Lines{"[World] Collision:", "Models\\stack.xml (4 tris)"}));
    ASSERT_EQ(Do("NEEngineListActiveNode()"), "");
    // Three active nodes, because the count covers what hangs directly under the root; sub-models
    // and dummies hang under their model.
    EXPECT_EQ(NewLog(),
              (Lines{"[SceneGraph] Freezed Nodes 0 :", "[SceneGraph] Active Nodes 3 :", "[x] Light ID : 0",
                     "[x] Model ID : 1 MODEL : Models\\stack.xml", "[x] Camera ID : 6"}));
    ASSERT_EQ(Do("NEEngineListModels()"), "");
    const Lines listing = NewLog();
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing.front(), "[MeshBank] Models:");
    // Only the heading and the model's own line are fixed here; the rest of the listing is left
    // open.
    EXPECT_NE(std::find(listing.begin(), listing.end(), "Models\\stack.xml:"), listing.end());
}

TEST_F(ScriptSceneTest, ReloadModelsReadsTheMaterialsAgain)
{
    settings.renderer = "forward";
    WritePanels("lit", NEPanelMeshOptions());
    // The text as WritePanels made it. Both versions of the file are built from it, so the second
    // does not depend on the first.
    const std::string description = folder.Read("Models/lit.xml");
    auto withValue = [&description](const char* value)
    {
        std::string text = description;
        // 26 is the length of the searched element. If the element were not in the text, find
        // would return npos and replace would throw, so a changed file format cannot pass
        // unnoticed.
        text.replace(text.find("<shader filename=\"Model\"/>"), 26,
                     std::string("<shader filename=\"Model\"><param name=\"tint\" type=\"float\" value=\"") +
                         value + "\"/></shader>");
        return text;
    };
    folder.Write("Models/lit.xml", withValue("2"));
    Start();
    ASSERT_EQ(Do("m = NEModelAdd('lit.xml')"), "");
    // The same pointer is used after the reload: the materials are read again into the existing
    // mesh, so models that point to it see the new values.
    const NEMesh* mesh = Mesh("lit.xml");
    ASSERT_EQ(mesh->materials[0].sharedParams.Count(), 1);
    EXPECT_EQ(mesh->materials[0].sharedParams[0].value1, 2.0f);
    folder.Write("Models/lit.xml", withValue("3"));
    ASSERT_EQ(Do("NEEngineReloadModels()"), "");
    // Still one parameter: the reload replaces the list and does not append to it. Asserted before
    // the element is read, since an empty list has no index 0.
    ASSERT_EQ(mesh->materials[0].sharedParams.Count(), 1);
    EXPECT_EQ(mesh->materials[0].sharedParams[0].value1, 3.0f);
}

} // namespace
