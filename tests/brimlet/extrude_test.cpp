// Extrude nodes built on the simulated host through the sketch builder: depth plans, cuts, flips, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/profile/extrude_lookup.h"
#include "brimlet/profile/extrude_survey.h"
#include "brimlet/sketch/sketch.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/ref_parse.h"
#include "common/sketch_loops.h"
#include "common/v2_doc.h"
#include "platform/math_constants.h"
#include "platform/simhost/sketch_solver.h"
#include "platform/win32/win32_sim.h"
#include "tests/brimlet/profile_builder_test_support.h"

using nlohmann::json;

namespace {

using namespace buildertest;

// Members of extra are written last and replace the defaults, which is how a case can swap
// sketchIds for a list holding a number.
json ExtrudeNode(const std::string& id, const std::string& sketch, json extra) {
    json n = {{"id", id}, {"type", "extrude"}, {"name", id}, {"sketchIds", json::array({sketch})}};
    for (auto& [k, v] : extra.items()) n[k] = v;
    return n;
}

// ---- Protrusions: every depth plan on a 20×10 rectangle on FRONT (z is the sketch normal) ----

struct ProtrusionCase {
    // Becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    json extra;
    double volume;
    // Volume alone cannot tell which side the material is on. Heights 5 and 3 span z from -3 to 5,
    // giving volume 1600 and a centre at 1.0; flipped, the volume is the same and the centre is at
    // -1.0.
    double cogZ;
};

class ProtrusionTest : public BuilderTest, public ::testing::WithParamInterface<ProtrusionCase> {};

TEST_P(ProtrusionTest, VolumeAndSideFollowTheDepthPlan) {
    const ProtrusionCase& c = GetParam();
    double cog[3] = {0, 0, 0};
    const double v =
        Build(Doc({RectSketch("s1", 0, 0, 20, 10), ExtrudeNode("e1", "s1", c.extra)}), "mmns_part_solid.prt", cog);
    EXPECT_NEAR(v, c.volume, 1e-6 * c.volume) << c.name;
    EXPECT_NEAR(cog[2], c.cogZ, 1e-6) << c.name;
    EXPECT_EQ(featureMap.count("e1"), 1u) << c.name;
    // The count is checked first because operator[] would insert a missing key.
    EXPECT_EQ(featureNameMap["e1"], "e1") << c.name;
}

// Symmetry takes its total from the side that declares it: n1=8 gives ±4, and n2=6 on the second
// side gives ±3 whatever n1 says. An until point counts by its height above the plane, so z=7 and
// z=-5 make 12 × 200 = 2400. A direction against the normal and contrary each flip the side. In
// the last case throughAll on the second side has no n2Height to open that side, so it adds
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Depths, ProtrusionTest,
    ::testing::Values(
        ProtrusionCase{"blind", {{"n1Height", 5}}, 1000, 2.5},
        ProtrusionCase{"blindFlipped", {{"n1Height", 5}, {"contrary", true}}, 1000, -2.5},
        ProtrusionCase{"blindTwoSides", {{"n1Height", 5}, {"n2Height", 3}}, 1600, 1.0},
        ProtrusionCase{"blindTwoSidesFlipped", {{"n1Height", 5}, {"n2Height", 3}, {"contrary", true}}, 1600, -1.0},
        ProtrusionCase{"symmetryFromN1", {{"n1Height", 8}, {"extrudeType", "symmetry"}}, 1600, 0.0},
        ProtrusionCase{"symmetryFromN2", {{"n1Height", 1}, {"n2Height", 6}, {"extrudeType2", "symmetry"}}, 1200, 0.0},
        ProtrusionCase{"expressionHeight", {{"n1Height", "=2*3"}}, 1200, 3.0},
        ProtrusionCase{"directionAgainstNormal", {{"n1Height", 5}, {"direction", json::array({0, 0, -1})}}, 1000, -2.5},
        ProtrusionCase{"directionAxisLiteralXorContrary",
                       {{"n1Height", 5}, {"direction", "z_axis"}, {"contrary", true}},
                       1000,
                       -2.5},
        ProtrusionCase{
            "untilPoint", {{"n1Height", 0}, {"extrudeType", "untilPoint"}, {"untilRef1", {3, 4, 7}}}, 1400, 3.5},
        ProtrusionCase{"untilPointBothSides",
                       {{"n1Height", 0},
                        {"extrudeType", "untilPoint"},
                        {"untilRef1", {3, 4, 7}},
                        {"extrudeType2", "untilPoint"},
                        {"untilRef2", {0, 0, -5}}},
                       2400,
                       1.0},
        ProtrusionCase{"secondSideGate", {{"n1Height", 5}, {"extrudeType2", "throughAll"}}, 1000, 2.5}),
    [](const ::testing::TestParamInfo<ProtrusionCase>& i) { return std::string(i.param.name); });

// ---- Cuts into a 40×40 block spanning z in [-5, 10], by a 10×10 square on FRONT ----

struct CutCase {
    const char* name;
    json extra;
    // The 100 mm² square has 10 of material above the sketch plane and 5 below it, so a cut can
    // take at most 1000 upwards and 500 downwards.
    double removed;
};

class CutTest : public BuilderTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutTest, RemovedVolumeFollowsTheDepthPlan) {
    const CutCase& c = GetParam();
    json cut = ExtrudeNode("c1", "s2", c.extra);
    // Set after the case's own members, so every case stays a cut.
    cut["boolType"] = "remove";
    const double v = Build(Doc({RectSketch("s1", -20, -20, 20, 20),
                                ExtrudeNode("base", "s1", {{"n1Height", 10}, {"n2Height", 5}, {"boolType", "new"}}),
                                RectSketch("s2", -5, -5, 5, 5), cut}));
    // The block is 40 × 40 × 15 = 24000, and the tolerance is relative to that volume rather than
    // to the smaller amount removed.
    EXPECT_NEAR(24000 - v, c.removed, 1e-6 * 24000) << c.name;
    EXPECT_EQ(featureMap.count("c1"), 1u) << c.name;
}

// A flipped blind cut of 8 runs out of material after 5 and removes 500. Symmetry with a total of
// 6 takes 3 on each side, so 600. The case through both sides carries n2Height 1 just to switch
// the second side on; the value does not limit the depth, and all 1500 goes.
INSTANTIATE_TEST_SUITE_P(
    Depths, CutTest,
    ::testing::Values(
        CutCase{"blind", {{"n1Height", 8}}, 800}, CutCase{"blindFlipped", {{"n1Height", 8}, {"contrary", true}}, 500},
        CutCase{"throughAll", {{"n1Height", 0}, {"extrudeType", "throughAll"}}, 1000},
        CutCase{"throughAllFlipped", {{"n1Height", 0}, {"extrudeType", "throughAll"}, {"contrary", true}}, 500},
        CutCase{"throughAllBothSides",
                {{"n1Height", 0}, {"n2Height", 1}, {"extrudeType", "throughAll"}, {"extrudeType2", "throughAll"}},
                1500},
        CutCase{"untilNext", {{"n1Height", 0}, {"extrudeType", "untilNext"}}, 1000},
        CutCase{"untilNextFlipped", {{"n1Height", 0}, {"extrudeType", "untilNext"}, {"contrary", true}}, 500},
        CutCase{"symmetry", {{"n1Height", 6}, {"extrudeType", "symmetry"}}, 600},
        CutCase{"blindBothSides", {{"n1Height", 2}, {"n2Height", 3}}, 500}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// ---- Cuts after a base that does not say "new": a 60×40×10 plate, a Ø4 circle on its top or bottom face ----

// The cut is not taken for the start of a body (which would build it as material): it cuts where the plate
// is, and where it meets only air the host cannot regenerate it, so it is deleted and the reply says so.
TEST_F(BuilderTest, CutAfterAnImplicitBaseRemovesMaterialOrNothing) {
    // Radius 2 through the full thickness of 10, about 125.66.
    const double hole = 4 * M_PI * 10;
    const struct {
        const char* name;
        // The plate fills z from 0 to 10, so 10 puts the circle on its top face and 0 on its
        // bottom face. The default direction is up, which from the top leads into air.
        double sketchZ;
        json extra;
        double removed;
        bool built;
    } cases[] = {
        {"throughAllUpIntoAir", 10, {{"extrudeType", "throughAll"}}, 0, false},
        {"blindUpIntoAir", 10, {{"n1Height", 5}}, 0, false},
        {"throughAllDownThroughThePlate", 10, {{"extrudeType", "throughAll"}, {"contrary", true}}, hole, true},
        {"throughAllUpThroughThePlate", 0, {{"extrudeType", "throughAll"}}, hole, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass reuses the ids plate and c1, so entries left by the pass before could satisfy
        // the checks below.
        ResetRegistries();
        json circle = {{"id", "hs"},
                       {"type", "sketch"},
                       {"matrix", Identity()},
                       {"geometries", {{{"id", "c"}, {"type", "circle"}, {"center", {25, 0}}, {"radius", 2}}}}};
        // The matrix is stored by columns with the translation in elements 12 to 14, so element 14
        // is the sketch's z.
        circle["matrix"][14] = c.sketchZ;
        json cut = ExtrudeNode("c1", "hs", {{"n1Height", 0}, {"boolType", "remove"}});
        // Applied after the default n1Height of 0, so the blind case can overwrite it with 5.
        for (auto& [k, v] : c.extra.items()) cut[k] = v;
        const double v = Build(
            Doc({RectSketch("ps", -30, -20, 30, 20), ExtrudeNode("plate", "ps", {{"n1Height", 10}}), circle, cut}));
        EXPECT_NEAR(v, 24000 - c.removed, 1e-6 * 24000);
        EXPECT_EQ(featureMap.count("c1"), c.built ? 1u : 0u);
        // Counting features in the part itself shows that the dead cut was deleted from the model
        // and not merely left out of featureMap.
        EXPECT_EQ(FeatureCount(part_, PRO_FEAT_CUT), c.built ? 1 : 0);
        // The plate is the one protrusion in each case; a cut wrongly built as material would make
        // it two.
        EXPECT_EQ(FeatureCount(part_, PRO_FEAT_PROTRUSION), 1);
        const FeatureWarning* dead =
            FindWarning("c1", "拉伸创建返回 0 但特征再生不出来（ProFeatStatus=6，不产生几何）");
        // The warning has to appear exactly when the cut was not built, so a successful cut must
        // not carry it.
        EXPECT_EQ(dead != nullptr, !c.built);
    }
    // With nothing before it, the cut meets the builder's own refusal instead of becoming the first body.
    ResetRegistries();
    // The same circle without a plate: the cut is now the first solid node in the document.
    json circle = {{"id", "hs"},
                   {"type", "sketch"},
                   {"matrix", Identity()},
                   {"geometries", {{{"id", "c"}, {"type", "circle"}, {"center", {25, 0}}, {"radius", 2}}}}};
    EXPECT_DOUBLE_EQ(Build(Doc({circle, ExtrudeNode("c1", "hs", {{"n1Height", 5}, {"boolType", "remove"}})})), 0.0);
    EXPECT_NE(FindWarning("c1", "减料/求交时模型没有任何实体材料（基体未能建成）"), nullptr);
    EXPECT_NE(EngineLog().find(
                  "[v2] boolSolids 补齐：id=c1 boolType=remove 前面没有任何 boolType=new 的节点 —— 不提升为 new"),
              std::string::npos);
}

// ---- Refusals ----

TEST_F(BuilderTest, CutOnAnEmptyModelIsRefusedBeforeTheSketchIsLookedUp) {
    // The base failed (its sketch is missing), so the cut finds no material.
    json cut = ExtrudeNode("c1", "missing", {{"n1Height", 5}, {"boolType", "remove"}});
    // The name differs from the id so that the checks can tell which of the two labels the
    // warning.
    cut["name"] = "named";
    // Both nodes point at sketches that do not exist. The cut's warning must speak of missing
    // material, which proves that this check comes before the sketch lookup.
    EXPECT_DOUBLE_EQ(Build(Doc({ExtrudeNode("base", "nowhere", {{"n1Height", 5}, {"boolType", "new"}}), cut})), 0.0);
    EXPECT_EQ(featureMap.count("c1"), 0u);
    const FeatureWarning* w = FindWarning("c1", "减料/求交时模型没有任何实体材料（基体未能建成）");
    ASSERT_NE(w, nullptr);  // labelled by the id, not the name
    EXPECT_EQ(w->creoType, "extrude");
    EXPECT_EQ(FindWarning("named", ""), nullptr);  // refused before the sketch lookup
    EXPECT_NE(EngineLog().find("[extrude] id=c1 是 remove，但模型此刻没有任何实体面"), std::string::npos);
}

TEST_F(BuilderTest, MissingSketchLeavesAFailedWarning) {
    // json::array is spelled out because a brace list around a single json value may be taken as a
    // copy of that value instead of a one-element array.
    EXPECT_DOUBLE_EQ(Build(Doc(json::array({ExtrudeNode("e1", "nowhere", {{"n1Height", 5}})}))), 0.0);
    const FeatureWarning* w = FindWarning("e1", "引用的草图没有登记 id=e1 sketchId=nowhere");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, kWarningFailed);
    EXPECT_EQ(w->level, 3);
    // A node dropped for want of its sketch counts as lost geometry, not as a mere notice.
    EXPECT_TRUE(IsGeometryLoss(*w));
}

struct RefusalCase {
    const char* name;
    json extra;
    // A part of the expected reason; the full warning text may be longer.
    const char* reason;
};

class RefusalTest : public BuilderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, NothingIsBuiltAndTheWarningSaysWhy) {
    const RefusalCase& c = GetParam();
    json e = ExtrudeNode("e1", "s1", c.extra);
    // The sketch itself is sound, so a volume of zero can be put down to the extrude node.
    EXPECT_DOUBLE_EQ(Build(Doc({RectSketch("s1", 0, 0, 20, 10), e})), 0.0) << c.name;
    EXPECT_EQ(featureMap.count("e1"), 0u);
    EXPECT_NE(FindWarning("e1", c.reason), nullptr) << c.name;
}

// The symmetry case shows that a zero n1 is not replaced by n2 when the first side declares the
// type. An unknown type on the second side is refused even without n2Height. An until point lying
// in the sketch plane gives no depth, and a sketchIds entry that is a number is not accepted as an
// id.
INSTANTIATE_TEST_SUITE_P(
    Nodes, RefusalTest,
    ::testing::Values(
        RefusalCase{"symmetryWithoutHeight",
                    {{"n1Height", 0}, {"n2Height", 5}, {"extrudeType", "symmetry"}},
                    "extrudeType=\"symmetry\" 但总高度取不出正值（n1=0 n2=5）"},
        RefusalCase{"untilPart", {{"n1Height", 5}, {"extrudeType", "untilPart"}}, "untilPart 在 Creo 6 表达不了"},
        RefusalCase{"unknownType",
                    {{"n1Height", 5}, {"extrudeType2", "sideways"}},
                    "本版实现了 blindHole / throughAll / symmetry / untilNext 四种"},
        RefusalCase{"untilFaceUnresolved",
                    {{"n1Height", 5}, {"extrudeType", "untilFace"}, {"untilRef1", "nowhere"}},
                    "这一条的 untilRef 解析/拾取/造点失败"},
        RefusalCase{"untilPointOnThePlane",
                    {{"n1Height", 5}, {"extrudeType", "untilPoint"}, {"untilRef1", {5, 5, 0}}},
                    "这一条的 untilRef 解析/拾取/造点失败"},
        RefusalCase{"boolCommon", {{"n1Height", 5}, {"boolType", "common"}, {"boolSolids", {"x"}}}, "common"},
        RefusalCase{"noHeight", json::object(), "\"n1Height\" 缺失或为 null"},
        RefusalCase{"noSketchIds", {{"n1Height", 5}, {"sketchIds", json::array({7})}}, "（拉伸没有截面可用）"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// ---- Base growth-side audit ----

TEST_F(BuilderTest, BaseGrowthSideFollowsTheCutsThatVoteAgainstIt) {
    // Cuts whose sketches sit 7 below the base's sketch plane can only meet a base grown downwards; each
    // takes a 4 x 4 x 1 block out of it, between 7 and 6 below the plane.
    auto lowSketch = [](const std::string& id, double x) {
        json s = RectSketch(id, x - 2, -2, x + 2, 2);
        s["matrix"][14] = -7;
        return s;
    };
    // Each cut grows up by 1 from z=-7 and names the base in boolSolids, which ties it to the body
    // being audited.
    auto cut = [](const std::string& id, const std::string& sketch) {
        return ExtrudeNode(id, sketch, {{"n1Height", 1}, {"boolType", "remove"}, {"boolSolids", {"base"}}});
    };
    // Taken literally, this base fills z from 0 to 10, where neither cut would touch it.
    const json base = ExtrudeNode("base", "s1", {{"n1Height", 10}, {"boolType", "new"}});
    double cog[3];
    const double volume = Build(Doc({RectSketch("s1", -20, -20, 20, 20), base, lowSketch("k1", -10), cut("c1", "k1"),
                                     lowSketch("k2", 10), cut("c2", "k2")}),
                                "mmns_part_solid.prt", cog);
    // Two votes turn the base over to z from -10 to 0. Both cuts then meet material, and each
    // removes 16 of the 16000.
    EXPECT_NEAR(volume, 16000.0 - 32.0, 1e-6);
    // The cuts sit at x=-10 and x=10, so they balance; losing one of them would move the centre
    // off 0.
    EXPECT_NEAR(cog[0], 0.0, 1e-6);
    // The weighted mean of the block's centre at -5 and the cuts' centres at -6.5, which comes to
    // about -4.997.
    EXPECT_NEAR(cog[2], (16000.0 * -5.0 - 32.0 * -6.5) / (16000.0 - 32.0), 1e-6);
    EXPECT_NE(
        FindWarning("base",
                    "基体的 contrary 与文档内减料/孔位的世界坐标矛盾，已按证据翻转生长侧（照字面[0,10] 翻转[-10,0]"),
        nullptr);

    // The second document reuses the ids base and c1, so the flip warning of the first must not
    // linger.
    ResetRegistries();
    // One vote is not enough: the base grows upwards and the cut is made in the air beneath it.
    EXPECT_NEAR(Build(Doc({RectSketch("s1", -20, -20, 20, 20), base, lowSketch("k1", -10), cut("c1", "k1")}),
                      "mmns_part_solid.prt", cog),
                16000.0, 1e-6);
    // A centre at +5 confirms the literal side; the volume would be close to 16000 either way.
    EXPECT_NEAR(cog[2], 5.0, 1e-6);
    EXPECT_EQ(FindWarning("base", "已按证据翻转生长侧"), nullptr);
    EXPECT_NE(EngineLog().find("[extrude] 基体 id=base 生长侧审计：证据不构成翻转"), std::string::npos);
}

// ---- Dead features, open sections, dangling entities ----

TEST_F(BuilderTest, DeadUntilNextFeatureIsDeletedAndReported) {
    // Nothing lies beyond the sketch plane, so "to next" has no face to stop at.
    const double v = Build(Doc(
        {RectSketch("s1", 0, 0, 20, 10), ExtrudeNode("e1", "s1", {{"n1Height", 0}, {"extrudeType", "untilNext"}})}));
    EXPECT_DOUBLE_EQ(v, 0.0);
    EXPECT_EQ(featureMap.count("e1"), 0u);
    // Both maps are checked because later nodes could otherwise refer to a feature that no longer
    // exists.
    EXPECT_EQ(featureNameMap.count("e1"), 0u);
    EXPECT_NE(FindWarning("e1", "死特征已删除，产出缺这块几何"), nullptr);
    // The host did create the feature before it proved dead, so the part is checked for leftovers
    // as well.
    EXPECT_EQ(FeatureCount(part_, PRO_FEAT_PROTRUSION), 0);
}

TEST_F(BuilderTest, OpenSectionCutIsFlippedAndWarned) {
    // An open polyline across the block: the cut trims with the swept sheet.
    json open = {{"id", "s2"},
                 {"type", "sketch"},
                 {"name", "cutline"},
                 {"matrix", Identity()},
                 {"geometries",
                  {{{"id", "a"}, {"type", "line"}, {"x1", -30}, {"y1", 0}, {"x2", 0}, {"y2", 0}},
                   {{"id", "b"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 30}, {"y2", 5}}}}};
    // Through all on both sides, with n2Height present to open the second side, so the sheet spans
    // the whole block whichever way the sketch normal points.
    json cut = ExtrudeNode("c1", "s2",
                           {{"n1Height", 0},
                            {"extrudeType", "throughAll"},
                            {"extrudeType2", "throughAll"},
                            {"n2Height", 1},
                            {"boolType", "remove"}});
    // The polyline runs from x=-30 to x=30 and so passes both edges of the block at ±20. The
    // resulting volume is not checked here, just the flipped sketch and the warning.
    Build(Doc({RectSketch("s1", -20, -20, 20, 20), ExtrudeNode("base", "s1", {{"n1Height", 10}, {"boolType", "new"}}),
               open, cut}));
    EXPECT_NE(FindWarning("c1", "这一刀是【开口截面的减料】"), nullptr);
    // An ASSERT, since reading a missing key with operator[] below would insert an empty entry.
    // The flipped copy is stored under the sketch id with ":flip" added, and the original keeps
    // its own entry.
    ASSERT_EQ(featureDataMap.count("s2:flip"), 1u);
    const json& flipped = featureDataMap["s2:flip"];
    EXPECT_EQ(flipped["name"], "翻向_cutline");
    // Flipping reverses the entities: line a ran from -30 to 0 and now starts at 0 and ends at
    // -30. The order of the ends decides which side of an open section counts as material.
    EXPECT_EQ(flipped["geometries"][0]["x1"], 0);
    EXPECT_EQ(flipped["geometries"][0]["x2"], -30);
    // The copy is also registered as a sketch feature, so it was really built in the part and not
    // just kept as data.
    EXPECT_EQ(sketchFeatureMap.count("s2:flip"), 1u);
}

TEST_F(BuilderTest, ClosedCutIsNotFlipped) {
    Build(Doc({RectSketch("s1", -20, -20, 20, 20), ExtrudeNode("base", "s1", {{"n1Height", 10}, {"boolType", "new"}}),
               RectSketch("s2", -5, -5, 5, 5), ExtrudeNode("c1", "s2", {{"n1Height", 4}, {"boolType", "remove"}})}));
    // For a closed loop inside and outside are clear without a direction, so no reversed copy is
    // made.
    EXPECT_EQ(featureDataMap.count("s2:flip"), 0u);
    EXPECT_EQ(FindWarning("c1", "开口截面"), nullptr);
}

TEST_F(BuilderTest, FailedCreationIsRetriedWithoutTheHangingLine) {
    json sketch = RectSketch("s1", 0, 0, 20, 10);
    // Starts at the rectangle's corner (20,10) and ends free at (30,15), so it belongs to no
    // closed loop.
    sketch["geometries"].push_back({{"id", "hang"}, {"type", "line"}, {"x1", 20}, {"y1", 10}, {"x2", 30}, {"y2", 15}});
    // Also has a free end, but it is construction geometry and does not bound the section, so
    // pruning must leave it in.
    sketch["geometries"].push_back(
        {{"id", "cl"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 0}, {"y2", 50}, {"construction", true}});
    // Ties the hanging line to the rectangle. Once that line is pruned, the constraint has lost
    // one of its entities, which is what the warning on the pruned sketch reports.
    sketch["constraints"] = {
        {{"id", "k1"},
         {"constraintName", "coincidence"},
         {"geometries", {{{"geom", "hang"}, {"part", "start"}}, {{"geom", "s1_l1"}, {"part", "end"}}}}}};
    const double v = Build(Doc({sketch, ExtrudeNode("e1", "s1", {{"n1Height", 5}})}));
    const std::string log = EngineLog();
    // The host refuses the section with its hanging line; the retry without it builds.
    ASSERT_NE(log.find("拉伸特征创建失败 id=e1"), std::string::npos) << log;
    // The rectangle alone, 20 × 10 × 5, so the hanging line adds nothing to the solid.
    EXPECT_NEAR(v, 1000.0, 1e-6);
    ASSERT_EQ(featureDataMap.count("s1:noDangle"), 1u);
    const json& pruned = featureDataMap["s1:noDangle"];
    EXPECT_EQ(pruned["name"], "剪悬空_s1");
    EXPECT_EQ(pruned["geometries"].size(), 5u);  // four rectangle lines and the construction line
    EXPECT_NE(log.find("剪悬空重试【成功】id=e1"), std::string::npos);
    EXPECT_NE(FindWarning("s1:noDangle", "有 1 条约束引用的图元已经不在了"), nullptr);
    EXPECT_EQ(featureMap.count("e1"), 1u);
    // The retry and the constraint landing take what they need as arguments: no node carries engine keys.
    for (const json& node : doc_["bodies"])
        for (const auto& member : node.items())
            EXPECT_NE(member.key().rfind("__", 0), 0u) << node["id"] << "." << member.key();
}

TEST_F(BuilderTest, DeadUntilNextIsSurveyedByRays) {
    // The section overhangs the block: only the middle of it finds a face to stop at. The survey's face is
    // then taken as the end with the face extended, so the whole 60×10 section rises to the block's top.
    const double v = Build(Doc(
        {RectSketch("s1", -10, -10, 10, 10), ExtrudeNode("base", "s1", {{"n1Height", 10}, {"boolType", "new"}}),
         RectSketch("s2", -30, -5, 30, 5), ExtrudeNode("e1", "s2", {{"n1Height", 0}, {"extrudeType", "untilNext"}})}));
    const std::string log = EngineLog();
    // The rescue starts from the first side, whose untilNext failed; the second side declares none
    // and is logged as 0.
    EXPECT_NE(log.find("[extrude][救治梯] 进入救治：id=e1 name=e1 sketchId=s2 第一侧untilNext=1 第二侧untilNext=0"),
              std::string::npos);
    // Only the rays through the block's middle meet its top face (10 above the sketch plane).
    EXPECT_NE(log.find("命中 5/25 条 最近 10.0000 mm"), std::string::npos);
    EXPECT_EQ(featureMap.count("e1"), 1u);
    EXPECT_NE(FindWarning("e1", "已按射线实测改挂到候选终止面"), nullptr);
    // The base is 4000 and the raised section 6000. They share 20 × 10 × 10 = 2000, which must be
    // counted once, leaving 8000.
    EXPECT_NEAR(v, 20.0 * 20 * 10 + 60.0 * 10 * 10 - 20.0 * 10 * 10, 1e-6);
}

TEST_F(BuilderTest, DeadUntilFaceIsBuiltAgainOnTheExtendedFace) {
    // The block's top face covers only the middle of the 60×10 section: the UNTIL depth leaves a dead feature,
    // and the rebuild on the face extended raises the whole section to the block's top.
    const json top = {{"type", "plane"}, {"pointOnFace", {0, 0, 10}}, {"normal", {0, 0, 1}}};
    const double v =
        Build(Doc({RectSketch("s1", -10, -10, 10, 10),
                   ExtrudeNode("base", "s1", {{"n1Height", 10}, {"boolType", "new"}}), RectSketch("s2", -30, -5, 30, 5),
                   ExtrudeNode("e1", "s2", {{"n1Height", 0}, {"extrudeType", "untilFace"}, {"untilRef1", top}})}));
    ASSERT_EQ(featureMap.count("e1"), 1u);
    const FeatureWarning* w = FindWarning("e1", "已改按 REF 型（\"至选定项\"，允许内核延展该面）重建成功");
    ASSERT_NE(w, nullptr);
    // The warning must carry the id of the rebuilt feature that featureMap now holds, not that of
    // the dead one it replaced.
    EXPECT_EQ(w->featId, featureMap["e1"]);
    // A face given by the document needs no search, so the ray survey must not have been entered.
    EXPECT_EQ(EngineLog().find("[extrude][救治梯]"), std::string::npos);
    // The same union as in the ray survey case: 4000 + 6000 - 2000 = 8000.
    EXPECT_NEAR(v, 20.0 * 20 * 10 + 60.0 * 10 * 10 - 20.0 * 10 * 10, 1e-6);
}

TEST_F(BuilderTest, SupportGeometryPicksTheFaceThroughThePoint) {
    // A 40×40×10 block with a Ø10 hole through it.
    json hole = {{"id", "s2"},
                 {"type", "sketch"},
                 {"matrix", Identity()},
                 {"geometries", {{{"id", "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 5}}}}};
    Build(
        Doc({RectSketch("s1", -20, -20, 20, 20), ExtrudeNode("base", "s1", {{"n1Height", 10}, {"boolType", "new"}}),
             hole, ExtrudeNode("h", "s2", {{"n1Height", 0}, {"extrudeType", "throughAll"}, {"boolType", "remove"}})}));
    // Runs the visitor over the part's faces with one shared state that keeps the best match so
    // far. The id is -1 when no face fits, and the distance then has no meaning.
    auto pick = [&](const zelto::TopoFaceSelector& sel) {
        zelto::SupportFacePick state{sel, part_};
        ProSolidSurfaceVisit(part_, zelto::PickFaceBySupportGeometry, nullptr, &state);
        int id = -1;
        if (state.bestSurface) ProSurfaceIdGet(state.bestSurface, &id);
        return std::make_pair(id, state.bestDistance);
    };
    zelto::TopoFaceSelector top;
    // The point is about 21 from the hole's axis, well clear of its radius of 5, so it lies on
    // real material of the top face.
    top.pointOnFace = {15, 15, 10};
    top.normal = {0, 0, 1};
    const auto onTop = pick(top);
    EXPECT_GE(onTop.first, 0);
    EXPECT_NEAR(onTop.second, 0.0, 1e-9);
    top.pointOnFace = {15, 15, 10.02};  // off the plane by more than its tolerance
    EXPECT_EQ(pick(top).first, -1);
    top.pointOnFace = {15, 15, 10};
    // The point and normal fit the top face again, so the wrong type alone must rule it out.
    top.type = "cone";
    EXPECT_EQ(pick(top).first, -1);

    zelto::TopoFaceSelector bore;
    bore.type = "cylinder";
    // A point on the wall of the hole, halfway through the block: 5 from the axis, which equals
    // the radius.
    bore.pointOnFace = {5, 0, 5};
    bore.hasRadius = true;
    bore.radius = 5;
    EXPECT_GE(pick(bore).first, 0);
    // The point still lies on the wall, but a stated radius must match too, so no face is left.
    bore.radius = 6;
    EXPECT_EQ(pick(bore).first, -1);
}

TEST(SectionSurveyTest, ArcsCirclesAndSplinesSample) {
    std::vector<double> xs, ys;
    json arc = {{"type", "arc"}, {"center", {0, 0}}, {"radius", 1}, {"start", {1, 0}}, {"end", {0, 1}}};
    ASSERT_TRUE(zelto::SampleSketchEntity2D(arc, &xs, &ys));
    // An arc gives 64 steps and thus 65 points, which puts index 32 exactly at its middle.
    ASSERT_EQ(xs.size(), 65u);
    EXPECT_NEAR(xs[32], std::sqrt(0.5), 1e-12);  // the short way, through 45 degrees
    EXPECT_NEAR(ys[32], std::sqrt(0.5), 1e-12);
    // The same ends taken the other way round cover 270 degrees, so the middle falls at 225
    // degrees, where both coordinates are negative.
    arc["sweep"] = true;
    ASSERT_TRUE(zelto::SampleSketchEntity2D(arc, &xs, &ys));
    EXPECT_NEAR(xs[32], -std::sqrt(0.5), 1e-12);  // clockwise, the long way
    EXPECT_NEAR(ys[32], -std::sqrt(0.5), 1e-12);
    ASSERT_TRUE(zelto::SampleSketchEntity2D(json{{"type", "circle"}, {"center", {1, 2}}, {"radius", 3}}, &xs, &ys));
    // 96 steps. The vectors still held the 65 arc points before the call, so the sampler replaces
    // their contents instead of appending.
    EXPECT_EQ(xs.size(), 97u);
    // Without a radius there is nothing to sample, and the call reports failure.
    EXPECT_FALSE(zelto::SampleSketchEntity2D(json{{"type", "circle"}, {"center", {1, 2}}}, &xs, &ys));
    json spline = {{"type", "spline"},
                   {"splineType", "fitPoints"},
                   {"fitPoints", {{0, 0}, {1, 1}, {2, 0}}},
                   {"controlPoints", {{0, 0}, {5, 5}}}};
    ASSERT_TRUE(zelto::SampleSketchEntity2D(spline, &xs, &ys));
    // splineType selects the list to use: the three fit points count, and the two control points
    // are ignored.
    EXPECT_EQ(xs.size(), 3u);
}

TEST(SectionSurveyTest, LoopsChainIntoPolygonsWithinTheirTolerance) {
    auto line = [](double x1, double y1, double x2, double y2) {
        return json{{"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    };
    std::vector<double> xs, ys;
    // The middle line is stored from its far end, (10,5) to (10,0), so chaining has to turn it
    // round to continue from (10,0).
    ASSERT_TRUE(
        zelto::ChainLoopToPolygon(json::array({line(0, 0, 10, 0), line(10, 5, 10, 0), line(10, 5, 0, 0)}), &xs, &ys));
    // Three corners plus the start point repeated at the end. Index 2 is the far end of the
    // reversed line.
    ASSERT_EQ(xs.size(), 4u);
    EXPECT_DOUBLE_EQ(xs[2], 10);
    EXPECT_DOUBLE_EQ(ys[2], 5);
    // A gap of 0.002 between two ends breaks the chain, while the 0.001 tried next is still
    // accepted.
    EXPECT_FALSE(zelto::ChainLoopToPolygon(json::array({line(0, 0, 10, 0), line(10.002, 0, 10, 5), line(10, 5, 0, 0)}),
                                           &xs, &ys));
    EXPECT_TRUE(zelto::ChainLoopToPolygon(json::array({line(0, 0, 10, 0), line(10.001, 0, 10, 5), line(10, 5, 0, 0)}),
                                          &xs, &ys));

    // The loops the sketch tools find chain as they come.
    json rect = RectSketch("s", -30, -5, 30, 5)["geometries"];
    // Checks that what ExtractClosedLoops hands over, its entity order and directions included, is
    // fit for ChainLoopToPolygon without any step in between.
    zelto::ClosedLoopList loops;
    ASSERT_TRUE(zelto::ExtractClosedLoops(rect, loops));
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_TRUE(zelto::ChainLoopToPolygon(loops[0].entities, &xs, &ys)) << loops[0].entities.dump();

    zelto::SectionPolygon outer{{0, 10, 10, 0}, {0, 0, 10, 10}}, inner{{3, 7, 7, 3}, {3, 3, 7, 7}};
    // A point inside both polygons counts as outside, so an inner loop acts as a hole. (1,5) lies
    // within the outer loop alone and is inside; with no polygons nothing is.
    EXPECT_FALSE(zelto::PointInPolygons({outer, inner}, 5, 5));
    EXPECT_TRUE(zelto::PointInPolygons({outer, inner}, 1, 5));
    EXPECT_FALSE(zelto::PointInPolygons({}, 1, 5));
}

// ---- Units: the same block in mm and in cm, into the mm and the inch template ----

TEST_F(BuilderTest, SameDocumentInMmAndCmGivesOnePhysicalVolume) {
    const json mm =
        Doc({RectSketch("s1", 0, 0, 20, 10), ExtrudeNode("e1", "s1", {{"n1Height", 5}, {"n2Height", 2}})}, "mm");
    // The lengths are a tenth of the mm ones, heights included; a length that missed the
    // conversion would change the volume or the centre.
    const json cm =
        Doc({RectSketch("s1", 0, 0, 2, 1), ExtrudeNode("e1", "s1", {{"n1Height", 0.5}, {"n2Height", 0.2}})}, "cm");
    const double inch3 = 25.4 * 25.4 * 25.4;
    for (const json* d : {&mm, &cm}) {
        ResetRegistries();
        double cog[3];
        // 20 × 10 × 7 = 1400. The heights 5 and 2 span z from -2 to 5, so the centre lies at 1.5.
        EXPECT_NEAR(Build(*d, "mmns_part_solid.prt", cog), 1400.0, 1400.0 * 1e-6);
        EXPECT_NEAR(cog[2], 1.5, 1e-6);
        ResetRegistries();
        // A part made from the inch template reports cubic inches and inches, so both results are
        // converted back before they are compared.
        EXPECT_NEAR(Build(*d, "inlbs_part_solid.prt", cog) * inch3, 1400.0, 1400.0 * 1e-6);
        EXPECT_NEAR(cog[2] * 25.4, 1.5, 1e-6);
    }
}

// ---- A perforated plate: a row of slots and a row of circles in one sketch ----

TEST_F(BuilderTest, APlatesProfilesAreSolvedApartAndKeepTheirVolume) {
    // Makes n separate cells, each 10 wide, with a slot at y=5 and a circle at y=15. No profile
    // touches another or the outline, so each can be solved without its neighbours.
    auto plate = [](int n) {
        json sketch = RectSketch("s1", 0, 0, 10 * n, 20);
        json& g = sketch["geometries"];
        for (int i = 0; i < n; ++i) {
            const double cx = 5 + 10 * i;
            const std::string k = std::to_string(i);
            g.push_back({{"id", "t" + k}, {"type", "line"}, {"x1", cx - 3}, {"y1", 6}, {"x2", cx + 3}, {"y2", 6}});
            // The end caps are half circles whose ends meet the straight lines exactly, so the
            // slot closes without any constraint.
            g.push_back({{"id", "r" + k},
                         {"type", "arc"},
                         {"center", {cx + 3, 5}},
                         {"radius", 1},
                         {"start", {cx + 3, 4}},
                         {"end", {cx + 3, 6}}});
            g.push_back({{"id", "u" + k}, {"type", "line"}, {"x1", cx + 3}, {"y1", 4}, {"x2", cx - 3}, {"y2", 4}});
            g.push_back({{"id", "l" + k},
                         {"type", "arc"},
                         {"center", {cx - 3, 5}},
                         {"radius", 1},
                         {"start", {cx - 3, 6}},
                         {"end", {cx - 3, 4}}});
            g.push_back({{"id", "c" + k}, {"type", "circle"}, {"center", {cx, 15}}, {"radius", 2}});
        }
        return Doc({sketch, ExtrudeNode("e1", "s1", {{"n1Height", 5}})});
    };
    uint64_t unknowns[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? 3 : 12;
        ResetRegistries();
        // The work counter keeps running across builds, so the cost of one build is the difference
        // between two readings.
        const uint64_t before = simhost::SketchSolver::Work().unknowns;
        const double v = Build(plate(n));
        unknowns[k] = simhost::SketchSolver::Work().unknowns - before;
        // A slot is a 6 × 2 rectangle plus two half circles of radius 1, so 12 + π; a circle is
        // 4π. For n=3 the area is 600 - 36 - 15π, about 516.88, and the volume about 2584.4.
        const double expected = (200.0 * n - n * (12 + kPi) - n * 4 * kPi) * 5;
        EXPECT_NEAR(v, expected, 1e-9 * expected) << n;
    }
    // Four times the profiles, about four times what the sketch solver is handed.
    EXPECT_LE(unknowns[1], 5 * unknowns[0]);
}

// ---- Read-back, lookups, control files ----

TEST_F(BuilderTest, UntilReferencesExplainThemselvesInTheLog) {
    // One reference that resolves and one that does not, in the same document, so the log must
    // explain each under its own node.
    Build(Doc({RectSketch("s1", 0, 0, 20, 10),
               ExtrudeNode("e1", "s1", {{"n1Height", 0}, {"extrudeType", "untilPoint"}, {"untilRef1", {3, 4, 7}}}),
               ExtrudeNode("e2", "s1", {{"n1Height", 0}, {"extrudeType", "untilFace"}, {"untilRef1", "nowhere"}})}));
    // The depth is measured along the sketch normal, so just the 7 of the point counts; its x and
    // y do not matter.
    EXPECT_NE(FindWarning("e1", "extrudeType=\"untilPoint\"：已按目标点 (3,4,7) 换算成等价盲深 7 mm"), nullptr);
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[extrude] untilRef1 -> 目标点 (3,4,7)，沿第一方向换算等价盲深 7 mm id=e1"), std::string::npos);
    // A string is accepted for a few known literals only, and the log quotes the rejected one so
    // that the document can be corrected.
    EXPECT_NE(log.find("[extrude] untilRef1 是字符串 \"nowhere\"，既不是三个基准面字面量之一"), std::string::npos);
}

TEST_F(BuilderTest, DepthReadBackLogsAMatchForEveryBuiltPlan) {
    Build(Doc({RectSketch("s1", 0, 0, 20, 10), ExtrudeNode("e1", "s1", {{"n1Height", 5}, {"n2Height", 3}})}));
    const std::string log = EngineLog();
    // The depths read from the finished feature must equal the request: 5 from n1Height and 3 from
    // n2Height.
    EXPECT_NE(log.find("[extrude][回读] 四元组对上：FROM_TYPE=128 TO_TYPE=262144 FROM_VAL=5 TO_VAL=3"),
              std::string::npos);
    // The match line could appear beside a mismatch from another read-back, so the absence of a
    // mismatch is checked on its own.
    EXPECT_EQ(log.find("四元组对不上"), std::string::npos);
}

TEST_F(BuilderTest, JsonArrayStringAtAndBoolOr) {
    std::string s;
    // An index past the end and an element that is not a string both return false rather than
    // throw.
    EXPECT_FALSE(zelto::JsonArrayStringAt(json{{"sketchIds", json::array()}}, "sketchIds", 0, &s));
    EXPECT_FALSE(zelto::JsonArrayStringAt(json{{"sketchIds", {5}}}, "sketchIds", 0, &s));
    EXPECT_TRUE(zelto::JsonArrayStringAt(json{{"sketchIds", {"s1", "s2"}}}, "sketchIds", 1, &s));
    EXPECT_EQ(s, "s2");
    EXPECT_TRUE(zelto::JsonBoolOr(json{{"k", true}}, "k", false));
    // The number 1 is not taken as true; a value that is not a JSON boolean gives the fallback.
    EXPECT_FALSE(zelto::JsonBoolOr(json{{"k", 1}}, "k", false));
}

TEST_F(BuilderTest, EngineMadeSketchesAreFoundInTheFeatureDataMap) {
    // Elements 8 to 10 hold the normal, here (0,-2,0) and so not of unit length, and elements 12
    // to 14 hold the origin (1,2,3).
    featureDataMap["s1:flip"] = {{"id", "s1:flip"}, {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -2, 0, 0, 1, 2, 3, 1}}};
    double n[3], o[3];
    ASSERT_TRUE(zelto::SketchNormalWithFallback("s1:flip", n));
    // The length of 2 is divided out, so callers get a unit vector.
    EXPECT_NEAR(n[1], -1.0, 1e-12);
    // A suffix that was never registered fails; the lookup does not fall back to another entry of
    // the same sketch.
    EXPECT_FALSE(zelto::SketchNormalWithFallback("s1:noDangle", n));
    EXPECT_TRUE(zelto::SketchOriginWithFallback("s1:flip", o));
}

TEST_F(BuilderTest, ControlFilesAreReadAtEveryCall) {
    // The module answers from a deployment of its own, so nothing is written beside the test binary.
    std::filesystem::create_directories(dir_ + "/deploy/bin");
    win32sim::SetModuleFileNameOverride(dir_ + "/deploy/bin/Quorvane.so");
    // The override affects the whole process. Undoing it in a destructor also covers the early
    // return when the ASSERT below fails.
    struct Restore {
        ~Restore() { win32sim::SetModuleFileNameOverride(""); }
    } restore;
    const std::string root = GetDeploymentRoot();
    // The root is the folder above bin. The test stops here if it is anything else, before a
    // control file is written to the wrong place.
    ASSERT_EQ(root, dir_ + "/deploy");
    const std::string side = root + "/zelto_matrlside.txt";
    EXPECT_EQ(zelto::ReadMaterialSideOverride(), 0);
    struct {
        const char* text;
        int value;
    } cases[] = {{" 2\n", 2}, {"0", 0}, {"4", 0}, {"-1", 0}, {"two", 0}, {"3", 3}};
    for (const auto& c : cases) {
        // Opening the stream truncates the file, and the temporary closes it at the end of the
        // statement, so each read sees just the new text.
        std::ofstream(side) << c.text;
        EXPECT_EQ(zelto::ReadMaterialSideOverride(), c.value) << c.text;
    }
    std::filesystem::remove(side);
    // Back to 0 right after a 3 was read, which shows that no earlier value is kept between calls.
    EXPECT_EQ(zelto::ReadMaterialSideOverride(), 0);
}

}  // namespace
