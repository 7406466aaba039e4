// Ray casts and model searches through their script functions, on meshes of flat panels that face up:
// a ray straight down from (0, 10, 0) meets a panel at height h at distance 10 - h.
#include "tests/support/NEWorldGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// A hit list as one text, "distance@object/subobject(nx,ny,nz)" per hit, nearest first; "none" when
// the call returned nothing, and a complaint when it returned more than the one list.
constexpr const char* kDescribe = R"(
function describe(...)
    local n = select('#', ...)
    if n == 0 then return 'none' end
    if n ~= 1 then return n .. ' results' end
    local out = {}
    for _, h in ipairs((...)) do
        out[#out + 1] = string.format('%g@%d/%d(%g,%g,%g)', h.distance, h.object, h.subobject,
                                      h.normal.x, h.normal.y, h.normal.z)
    end
    return table.concat(out, ' ')
end
function ids(...)
    if select('#', ...) == 0 then return 'none' end
    return table.concat((...), ' ')
end
function down(cast, x, maxDistance, slot, ignore)
    return describe(cast(x or 0, 10, 0, 0, -1, 0, maxDistance or 100, slot or -1, ignore or -1))
end
)";

class ScriptRaycastTest : public NEWorldFixture
{
protected:
    void SetUp() override
    {
        NEWorldFixture::SetUp();
        // Objects at heights 0 and 1; collision parts at -1 and -2, and a third part with no object
        // of its own at 5.
        NEPanelMeshOptions stack;
        stack.heights = {0.0f, 1.0f};
        stack.partHeights = {-1.0f, -2.0f, 5.0f};
        WritePanels("stack", stack);
        WritePanels("panel", NEPanelMeshOptions());
        WritePanels("crate", NEPanelMeshOptions(), "<slot name=\"crates\"/>");
        WritePanels("ghost", NEPanelMeshOptions(), "<collision enable=\"false\"/>");
        WritePanels("half", stack, "<collision name=\"panel1\" enable=\"false\"/>");
        ASSERT_TRUE(StartWorld());
        ASSERT_EQ(Do(kDescribe), "");
    }

    std::string Text(const std::string& expression) { return Eval(expression); }
};

TEST_F(ScriptRaycastTest, HitsComeNearestFirstOnTheObjectsOrOnTheCollisionParts)
{
    // Id 0 goes to a light so that no model id is 0.
    ASSERT_EQ(Do("l = NELightAdd(5); m, _, subs = NEModelAdd('stack.xml')"), "");
    EXPECT_EQ(Text("m, subs[1].handle, subs[2].handle"), "1, 2, 3");

    EXPECT_EQ(Text("down(NERaycastLine)"), "9@1/3(0,1,0) 10@1/2(0,1,0)");
    // Part i reports sub-object i; the part beyond the objects is not tested.
    EXPECT_EQ(Text("down(NERaycastLineFast)"), "11@1/2(0,1,0) 12@1/3(0,1,0)");
    EXPECT_EQ(Text("down(NERaycastLineEditor)"), Text("down(NERaycastLineFast)"));

    // The distance is the parameter along the direction as given.
    EXPECT_EQ(Text("describe(NERaycastLine(0, 10, 0, 0, -2, 0, 100, -1, -1))"),
              "4.5@1/3(0,1,0) 5@1/2(0,1,0)");
    // A hit at exactly the maximum distance counts.
    EXPECT_EQ(Text("down(NERaycastLine, 0, 9)"), "9@1/3(0,1,0)");
    EXPECT_EQ(Text("down(NERaycastLine, 0, 8.5)"), "none");
}

TEST_F(ScriptRaycastTest, AMissReturnsNothingAtAll)
{
    ASSERT_EQ(Do("l = NELightAdd(5); m = NEModelAdd('stack.xml')"), "");
    const char* misses[] = {
        "describe(NERaycastLine(0, 10, 0, 0, 1, 0, 100, -1, -1))",  // away from the panels
        "describe(NERaycastLine(0, -10, 0, 0, 1, 0, 100, -1, -1))", // from below: their backs
        "describe(NERaycastLine(0, 10, 0, 1, 0, 0, 100, -1, -1))",  // parallel
        "down(NERaycastLine, 3)",                                   // beside them
        "down(NERaycastLine, 0, 100, 0)",                           // no mesh in slot 0
        "down(NERaycastLine, 0, 100, -1, m)",                       // the one model ignored
        "ids(NERaycastFindModels(50, 0, 0, 10, -1))",
    };
    for (const char* miss : misses) EXPECT_EQ(Text(miss), "none") << miss;
}

TEST_F(ScriptRaycastTest, ModelsAreTestedWhereTheyAreNowAndChosenByFlagSlotAndIgnore)
{
    ASSERT_EQ(Do("slot = NESlotAdd('crates')\n"
                 "low = NEModelAdd('panel.xml'); NEObjectSetPosition(low, 0, -5, 0)\n"
                 "high = NEModelAdd('panel.xml')\n"
                 "crate = NEModelAdd('crate.xml'); NEObjectSetPosition(crate, 0, 2, 0)\n"
                 "ghost = NEModelAdd('ghost.xml'); NEObjectSetPosition(ghost, 0, 4, 0)\n"
                 "decal = NEDecalAdd('panel.xml'); NEObjectSetPosition(decal, 0, 6, 0)\n"
                 "c = NECameraAdd(60, 1, 100)"),
              "");
    EXPECT_EQ(Text("low, high, crate, ghost, decal, c"), "0, 2, 4, 6, 8, 10");
    // Nearest first across models: the crate, the model made second, then the first; the mesh
    // without collision and the decal are not tested.
    EXPECT_EQ(Text("down(NERaycastLine)"), "8@4/5(0,1,0) 10@2/3(0,1,0) 15@0/1(0,1,0)");
    EXPECT_EQ(Text("down(NERaycastLine, 0, 100, slot)"), "8@4/5(0,1,0)");
    EXPECT_EQ(Text("down(NERaycastLine, 0, 100, -1, high)"), "8@4/5(0,1,0) 15@0/1(0,1,0)");
    // An ignore id that names no model ignores nothing.
    EXPECT_EQ(Text("down(NERaycastLine, 0, 100, -1, c)"), Text("down(NERaycastLine)"));
    EXPECT_EQ(Text("down(NERaycastLine, 0, 100, -1, decal)"), Text("down(NERaycastLine)"));

    ASSERT_EQ(Do("NEModelSetCollide(crate, false); NEObjectSetPosition(high, 0, 3, 0)"), "");
    EXPECT_EQ(Text("down(NERaycastLine)"), "7@2/3(0,1,0) 15@0/1(0,1,0)");
    ASSERT_EQ(Do("NEObjectDelete(high)"), "");
    EXPECT_EQ(Text("down(NERaycastLine)"), "15@0/1(0,1,0)");
}

TEST_F(ScriptRaycastTest, EqualDistancesKeepTheOrderTheyWereTestedIn)
{
    ASSERT_EQ(Do("l = NELightAdd(5); a, _, sa = NEModelAdd('panel.xml'); b, _, sb = NEModelAdd('panel.xml')"),
              "");
    EXPECT_EQ(Text("down(NERaycastLine)"), "10@1/2(0,1,0) 10@3/4(0,1,0)");
    // Two panels of one model at one height: the first object first.
    WritePanels("twins",
                []
                {
                    NEPanelMeshOptions twins;
                    twins.heights = {0.0f, 0.0f};
                    return twins;
                }());
    ASSERT_EQ(Do("NEObjectDelete(a); NEObjectDelete(b); t, _, subs = NEModelAdd('twins.xml')"), "");
    EXPECT_EQ(Text("down(NERaycastLine)"), "10@1/2(0,1,0) 10@1/3(0,1,0)");
}

TEST_F(ScriptRaycastTest, TurnedScaledAndParentedModelsAreHitWhereTheyAreDrawn)
{
    ASSERT_EQ(Do("l = NELightAdd(5); a = NEModelAdd('panel.xml'); b = NEModelAdd('panel.xml')"), "");
    // A model turned a quarter about z faces along x: a ray from +x meets its front.
    ASSERT_EQ(Do("NEObjectSetRotation(a, 0, 0, -math.pi / 2)"), "");
    EXPECT_EQ(Text("describe(NERaycastLine(10, 0, 0, -1, 0, 0, 100, -1, b))"), "10@1/2(1,0,0)");

    // A child at the origin of its own space, carried far away by its parent: its own position
    // field is 0, yet the ray near its parent reaches it.
    ASSERT_EQ(Do("NEObjectSetRotation(a, 0, 0, 0); NEObjectSetPosition(a, 100, 0, 0); NENodeChange(b, a)"),
              "");
    EXPECT_EQ(Text("describe(NERaycastLine(100, 10, 0.5, 0, -1, 0, 12, -1, a))"), "10@3/4(0,1,0)");

    // Scaled ten times, the panel reaches x = 8, further from the ray's start than its unscaled
    // bounds would say.
    ASSERT_EQ(Do("NENodeChange(b, 0); NEObjectSetPosition(b, 0, 0, 0); NEObjectSetScale(b, 10, 10, 10)"), "");
    EXPECT_EQ(Text("describe(NERaycastLine(8, 5, 0, 0, -1, 0, 6, -1, a))"), "5@3/4(0,1,0)");
}

TEST_F(ScriptRaycastTest, ObjectsWithoutCollisionOrWithoutTheirSubModelAreNotHit)
{
    ASSERT_EQ(Do("l = NELightAdd(5); h, _, subs = NEModelAdd('half.xml')"), "");
    EXPECT_EQ(Text("down(NERaycastLine)"), "10@1/2(0,1,0)");
    ASSERT_EQ(Do("s, _, ssubs = NEModelAdd('stack.xml'); NEObjectDelete(h)"), "");
    EXPECT_EQ(Text("down(NERaycastLine)"), "9@4/6(0,1,0) 10@4/5(0,1,0)");
    ASSERT_EQ(Do("NEObjectDelete(ssubs[2].handle)"), "");
    EXPECT_EQ(Text("down(NERaycastLine)"), "10@4/5(0,1,0)");
}

TEST_F(ScriptRaycastTest, FindModelsListsTheModelsWithinTheRadiusInPoolOrder)
{
    ASSERT_EQ(Do("slot = NESlotAdd('crates'); l = NELightAdd(5)\n"
                 "far = NEModelAdd('panel.xml'); NEObjectSetPosition(far, 20, 0, 0)\n"
                 "near = NEModelAdd('crate.xml')\n"
                 "mid = NEModelAdd('panel.xml'); NEObjectSetPosition(mid, 0, 0, 5)\n"
                 "gone = NEModelAdd('crate.xml'); NEObjectDelete(gone)\n"
                 "decal = NEDecalAdd('panel.xml')"),
              "");
    EXPECT_EQ(Text("far, near, mid"), "1, 3, 5");
    EXPECT_EQ(Text("ids(NERaycastFindModels(0, 0, 0, 6, -1))"), "3 5");
    EXPECT_EQ(Text("ids(NERaycastFindModels(0, 0, 0, 5, -1))"), "3 5"); // at the radius counts
    EXPECT_EQ(Text("ids(NERaycastFindModels(0, 0, 0, 4.9, -1))"), "3");
    EXPECT_EQ(Text("ids(NERaycastFindModels(0, 0, 0, -1, -1))"), "1 3 5");
    EXPECT_EQ(Text("ids(NERaycastFindModels(0, 0, 0, 100, slot))"), "3");
    EXPECT_EQ(Text("ids(NERaycastFindModels(0, 0, 0, -1, slot))"), "3");
    EXPECT_EQ(Text("ids(NERaycastFindModels(19, 0, 0, 1, slot))"), "none");
    EXPECT_EQ(Text("select('#', NERaycastFindModels(0, 0, 0, 6, -1))"), "1");
}

} // namespace
