// Pattern nodes on the simulated host: a 4×3 linear pattern of a boss, a polar pattern of holes on a disc, a
// curve pattern along an arc (checked by volume and centre of gravity), the leaders they register and the
// refusals with their warnings.
#include "brimlet/detail/pattern.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/math_constants.h"
#include "tests/brimlet/detail_test_support.h"

namespace {

using namespace detailtest;
using buildertest::Doc;
using buildertest::Identity;
json CircleSketch(const std::string& id, double x, double y, double r, double height) {
    json m = Identity();
    m[14] = height;
    return {{"id", id},
            {"type", "sketch"},
            {"matrix", m},
            {"geometries", {{{"id", id + "_c"}, {"type", "circle"}, {"center", {x, y}}, {"radius", r}}}}};
}

json ExtrudeNode(const std::string& id, const std::string& sketch, double height, bool cut = false) {
    json n = {{"id", id}, {"type", "extrude"}, {"name", id}, {"sketchIds", {sketch}}, {"n1Height", height}};
    if (cut) n["boolType"] = "remove", n["extrudeType"] = "throughAll";
    return n;
}

// A 60×40×10 plate centred on the origin with a Ø4 boss 5 high standing at (x, y).
json PlateWithBoss(double x, double y) {
    return json::array({buildertest::RectSketch("ps", -30, -20, 30, 20), ExtrudeNode("plate", "ps", 10),
                        CircleSketch("bs", x, y, 2, 10), ExtrudeNode("boss", "bs", 5)});
}

const double kPlate = 60 * 40 * 10, kBoss = 4 * kPi * 5;

class PatternTest : public DetailTest {
protected:
    double CentreX(double* y = nullptr) {
        ProMassProperty mp;
        ProSolidMassPropertyGet(part_, nullptr, &mp);
        if (y) *y = mp.center_of_gravity[1];
        return mp.center_of_gravity[0];
    }
};

TEST_F(PatternTest, LinearPatternInTwoDirectionsRepeatsTheBoss) {
    json bodies = PlateWithBoss(-24, -15);
    bodies.push_back({{"id", "L1"},
                      {"type", "linearArray"},
                      {"name", "L"},
                      {"arrayFeature", {"boss"}},
                      {"direction1", "x_axis"},
                      {"distance1", 12},
                      {"count1", 4},
                      {"hasSecond", true},
                      {"direction2", "y_axis"},
                      {"distance2", 10},
                      {"count2", 3}});
    EXPECT_NEAR(BuildAll(Doc(bodies)), kPlate + 12 * kBoss, 1e-6 * kPlate);
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
    double y = 0;
    const double x = CentreX(&y);
    // The bosses' centre is (-24 + 18, -15 + 10) = (-6, -5).
    EXPECT_NEAR(x, 12 * kBoss * -6 / (kPlate + 12 * kBoss), 1e-6);
    EXPECT_NEAR(y, 12 * kBoss * -5 / (kPlate + 12 * kBoss), 1e-6);
    ASSERT_EQ(g_patternLeaders["L1"].size(), 1u);
    EXPECT_EQ(g_patternLeaders["L1"][0], featureMap["boss"]);
    EXPECT_EQ(FeatureNamed("L-0"), featureMap["boss"]);
}

TEST_F(PatternTest, PolarPatternOfHolesOnADisc) {
    json bodies = json::array(
        {CircleSketch("ds", 0, 0, 30, 0),
         ExtrudeNode("disc", "ds", 5),
         VertexSketch("hs", "v1", 20, 0, 5),
         {{"id", "h1"}, {"type", "hole"}, {"name", "H"}, {"locations", {"v1"}}, {"diameter", 4}, {"depth", 10}},
         {{"id", "P1"},
          {"type", "polarArray"},
          {"name", "P"},
          {"arrayFeature", {"h1"}},
          {"axis", "z_axis"},
          {"count", 6},
          {"angle", 360}}});
    EXPECT_NEAR(BuildAll(Doc(bodies)), 900 * kPi * 5 - 6 * 4 * kPi * 5, 1e-6 * 900 * kPi * 5);
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
    EXPECT_NEAR(CentreX(), 0, 1e-6);  // six holes evenly round: the disc stays balanced
    EXPECT_EQ(g_patternLeaders["P1"], std::vector<std::int32_t>{featureMap["h1"]});
    EXPECT_NE(EngineLog().find("[polarArray] 实例状态自查 name=P 共 6 个实例、非活动 0 个"), std::string::npos);
}

TEST_F(PatternTest, PartialPolarPatternStepsTheAngleOverTheCount) {
    // Three bosses over 90°: steps of 30°, at 0°, 30° and 60° about z, the first at (20, 0); over -90° the steps
    // are -30°.
    for (const double angle : {90.0, -90.0}) {
        featureWarnings.clear();
        featureMap.clear();
        json bodies = PlateWithBoss(20, 0);
        bodies[0] = buildertest::RectSketch("ps", -30, -30, 30, 30);
        bodies.push_back({{"id", "P1"},
                          {"type", "polarArray"},
                          {"name", "P"},
                          {"arrayFeature", {"boss"}},
                          {"axis", "z_axis"},
                          {"count", 3},
                          {"angle", angle}});
        const double plate = 60 * 60 * 10;
        EXPECT_NEAR(BuildAll(Doc(bodies)), plate + 3 * kBoss, 1e-6 * plate) << angle;
        double y = 0;
        const double x = CentreX(&y);
        const double side = angle > 0 ? 1 : -1;
        const double sx = 20 * (1 + std::cos(kPi / 6) + std::cos(kPi / 3));
        const double sy = side * 20 * (std::sin(kPi / 6) + std::sin(kPi / 3));
        EXPECT_NEAR(x, kBoss * sx / (plate + 3 * kBoss), 1e-6) << angle;
        EXPECT_NEAR(y, kBoss * sy / (plate + 3 * kBoss), 1e-6) << angle;
        ASSERT_EQ(featureWarnings.size(), angle > 0 ? 1u : 2u);
        EXPECT_NE(featureWarnings.back().reason.find("angle=90.000000 不是整圈"), std::string::npos);
        if (angle < 0) {
            EXPECT_NE(featureWarnings[0].reason.find("angle=-90.000000 是负值"), std::string::npos);
        }
    }
}

TEST_F(PatternTest, CurvePatternPlacesMembersAtTheArcsStations) {
    // A quarter arc of radius 20 from (20, 0) to (0, 20); the boss stands at its start.
    json bodies = PlateWithBoss(20, 0);
    bodies[0] = buildertest::RectSketch("ps", -30, -30, 30, 30);
    json arcMatrix = Identity();
    arcMatrix[14] = 10;
    bodies.push_back({{"id", "path"},
                      {"type", "sketch"},
                      {"matrix", arcMatrix},
                      {"geometries",
                       {{{"id", "a"},
                         {"type", "arc"},
                         {"center", {0, 0}},
                         {"start", {20, 0}},
                         {"end", {0, 20}},
                         {"radius", 20},
                         {"sweep", false}}}}});
    bodies.push_back({{"id", "C1"},
                      {"type", "curveArray"},
                      {"name", "C"},
                      {"arrayFeature", {"boss"}},
                      {"path", "path"},
                      {"count", 3}});
    const double plate = 60 * 60 * 10;
    EXPECT_NEAR(BuildAll(Doc(bodies)), plate + 3 * kBoss, 1e-6 * plate);
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
    double y = 0;
    const double x = CentreX(&y);
    const double s = 20 * (1 + std::cos(kPi / 4));  // x of the stations 0°, 45°, 90°; y is symmetric
    EXPECT_NEAR(x, kBoss * s / (plate + 3 * kBoss), 1e-6);
    EXPECT_NEAR(y, kBoss * s / (plate + 3 * kBoss), 1e-6);
    EXPECT_EQ(g_patternLeaders["C1"], std::vector<std::int32_t>{featureMap["boss"]});
}

// Copies the host cannot regenerate (holes where there is no plate left to cut) stay in the model; the node
// counts them and lists the first eight by id and status.
TEST_F(PatternTest, MembersThatDoNotRegenerateAreCountedAndTheFirstEightListed) {
    json line = VertexSketch("path", "v", 0, 0, 0);
    line["geometries"] = {{{"id", "l"}, {"type", "line"}, {"x1", 20}, {"y1", 0}, {"x2", 130}, {"y2", 0}}};
    const double kHole = 4 * kPi * 10;
    const struct {
        const char* name;
        double holeX;
        json node;
        int members, inactive;
        double volume;
    } cases[] = {
        // At 90° and 270° the hole would stand beyond the plate's long sides.
        {"polar",
         25,
         {{"type", "polarArray"}, {"axis", "z_axis"}, {"count", 4}, {"angle", 360}},
         4,
         2,
         kPlate - 2 * kHole},
        // Every 10 from x = 20: a whole hole, a half one on the plate's end at x = 30, then ten in the air.
        {"curve", 20, {{"type", "curveArray"}, {"path", "path"}, {"count", 12}}, 12, 10, kPlate - 1.5 * kHole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        featureWarnings.clear();
        g_patternLeaders.clear();
        json bodies = json::array({buildertest::RectSketch("ps", -30, -20, 30, 20), ExtrudeNode("plate", "ps", 10),
                                   CircleSketch("hs", c.holeX, 0, 2, 0)});
        bodies.push_back(ExtrudeNode("hole", "hs", 0, true));
        bodies.push_back(line);
        json node = c.node;
        node.update({{"id", "A1"}, {"name", "P"}, {"arrayFeature", {"hole"}}});
        bodies.push_back(node);
        EXPECT_NEAR(BuildAll(Doc(bodies)), c.volume, 1e-6 * kPlate);
        EXPECT_EQ(g_patternLeaders["A1"], std::vector<std::int32_t>{featureMap["hole"]});

        // The unregenerated members, in the order the part holds them.
        std::vector<int> dead;
        ProSolidFeatVisit(
            part_,
            [](ProFeature* f, ProError, ProAppData d) -> ProError {
                int status = -1;
                if (ProFeatureStatusGet(f, &status) == PRO_TK_NO_ERROR && status == PRO_FEAT_UNREGENERATED)
                    static_cast<std::vector<int>*>(d)->push_back(f->id);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &dead);
        ASSERT_EQ(static_cast<int>(dead.size()), c.inactive);
        std::string list;
        for (std::size_t k = 0; k < dead.size() && k < 8; ++k)
            list += (k ? "," : "") + std::to_string(dead[k]) + "(status=6)";

        ASSERT_EQ(featureWarnings.size(), 1u) << featureWarnings.front().reason;
        const FeatureWarning& w = featureWarnings[0];
        EXPECT_EQ(w.featName, "P");
        EXPECT_EQ(w.creoType, "pattern(阵列)");
        EXPECT_EQ(w.reason, "阵列建成了，但 " + std::to_string(c.inactive) + "/" + std::to_string(c.members) +
                                " 个实例不是 ACTIVE（6=UNREGENERATED 表示再生不出来）：" + list +
                                " —— 这些实例在模型里不贡献材料，源特征 featureId=hole");
        const std::string log = EngineLog();
        EXPECT_NE(log.find("[polarArray] 实例状态自查 name=P 共 " + std::to_string(c.members) + " 个实例、非活动 " +
                           std::to_string(c.inactive) + " 个"),
                  std::string::npos);
        EXPECT_NE(log.find("[polarArray] name=P 有 " + std::to_string(c.inactive) + "/" + std::to_string(c.members) +
                           " 个实例不是 ACTIVE（0=ACTIVE 5=SUPPRESSED 6=UNREGENERATED）：" + list),
                  std::string::npos);
    }
}

TEST_F(PatternTest, SourcesThatAreMissingCostOnlyTheirOwnPattern) {
    json bodies = PlateWithBoss(-20, 0);
    bodies.push_back(CircleSketch("bs2", 0, 20, 2, 10));
    bodies.push_back(ExtrudeNode("boss2", "bs2", 5));
    bodies.push_back({{"id", "P1"},
                      {"type", "polarArray"},
                      {"name", "P"},
                      {"arrayFeature", {"boss", "nope", 5, "boss2"}},
                      {"axis", "z_axis"},
                      {"count", 2},
                      {"angle", 360}});
    bodies[0] = buildertest::RectSketch("ps", -30, -30, 30, 30);
    EXPECT_NEAR(BuildAll(Doc(bodies)), 60 * 60 * 10 + 4 * kBoss, 1e-3);
    ASSERT_EQ(featureWarnings.size(), 1u);
    EXPECT_NE(featureWarnings[0].reason.find("找不到要阵列的源特征 featureId=nope"), std::string::npos);
    EXPECT_EQ(FeatureNamed("P-0"), featureMap["boss"]);
    EXPECT_EQ(FeatureNamed("P-2"), featureMap["boss2"]);
    EXPECT_EQ(g_patternLeaders["P1"], (std::vector<std::int32_t>{featureMap["boss"], featureMap["boss2"]}));
}

TEST_F(PatternTest, RefusedNodesBuildNoCopies) {
    const struct {
        json node;
        const char* text;
    } cases[] = {
        {{{"type", "polarArray"}, {"axis", "z_axis"}, {"count", 0}, {"angle", 360}}, "count=0（<2）"},
        {{{"type", "polarArray"}, {"axis", "z_axis"}, {"count", 1}, {"angle", 360}}, "count=1（<2）"},
        {{{"type", "polarArray"}, {"count", 3}, {"angle", 360}}, "\"axis\" 缺失或为 null"},
        {{{"type", "polarArray"}, {"axis", "z_axis"}, {"count", 3}, {"angle", 360}, {"arrayType", "solid"}},
         "arrayType=\"solid\""},
        {{{"type", "linearArray"}, {"direction1", "x_axis"}, {"distance1", 5}, {"count1", 1}}, "count1=1（<2）"},
        {{{"type", "curveArray"}, {"path", "bs"}, {"count", 3}, {"keepOrientation", false}}, "keepOrientation=false"},
        {{{"type", "curveArray"}, {"path", "ps"}, {"count", 3}}, "里有 4 条图元曲线、1 条复合曲线"},
        {{{"type", "curveArray"}, {"path", "ps"}, {"count", 0}}, "count=0（<1）"},
        {{{"type", "curveArray"}, {"path", "hx"}, {"count", 3}}, "path 引用的是螺旋线节点 hx（CurveRef 形式四）"},
        {{{"type", "curveArray"},
          {"path", {{"topoType", "edge"}, {"parent", "hx"}, {"midPt", {30, 0, 10}}}},
          {"count", 3}},
         "螺旋线节点 hx（CurveRef 形式四，以 parent=helix 的 TopoEdge 写出）"},
    };
    for (const auto& c : cases) {
        featureWarnings.clear();
        g_patternLeaders.clear();
        json bodies = PlateWithBoss(0, 0);
        bodies.push_back({{"id", "hx"}, {"type", "helix"}, {"suppressed", true}});  // a helix the paths may name
        json node = c.node;
        node["id"] = "A1";
        node["name"] = "A";
        node["arrayFeature"] = {"boss"};
        bodies.push_back(node);
        EXPECT_NEAR(BuildAll(Doc(bodies)), kPlate + kBoss, 1e-6 * kPlate) << c.text;
        ASSERT_FALSE(featureWarnings.empty()) << c.text;
        EXPECT_NE(featureWarnings.back().reason.find(c.text), std::string::npos) << featureWarnings.back().reason;
        EXPECT_TRUE(g_patternLeaders["A1"].empty()) << c.text;
    }
    // A curve pattern of one instance is the source alone: nothing to build, nothing to report.
    featureWarnings.clear();
    json bodies = PlateWithBoss(0, 0);
    bodies.push_back(
        {{"id", "A1"}, {"type", "curveArray"}, {"path", "ps"}, {"count", 1}, {"arrayFeature", json::array()}});
    BuildAll(Doc(bodies));
    EXPECT_TRUE(featureWarnings.empty());
    EXPECT_NE(EngineLog().find("[curveArray] count=1（只有源对象、无新副本）"), std::string::npos);
}

TEST_F(PatternTest, PatternsTheHostRefusesLeaveTheirWarningAndLeadNothing) {
    // The host refuses the pattern's creation: no copies, no leader recorded, and the node says what is missing.
    json arc = {{"id", "path"},
                {"type", "sketch"},
                {"geometries",
                 {{{"id", "a"},
                   {"type", "arc"},
                   {"center", {0, 0}},
                   {"start", {20, 0}},
                   {"end", {0, 20}},
                   {"radius", 20},
                   {"sweep", false}}}}};
    arc["matrix"] = Identity();
    arc["matrix"][14] = 10;
    const struct {
        json node;
        const char* lost;
    } cases[] = {
        {{{"type", "polarArray"}, {"axis", "z_axis"}, {"count", 4}, {"angle", 360}}, "模型里少了这一圈副本"},
        {{{"type", "curveArray"}, {"path", "path"}, {"count", 3}}, "模型里少了这批副本"},
        {{{"type", "linearArray"}, {"direction1", "x_axis"}, {"distance1", 5}, {"count1", 3}}, "模型里少了这一排副本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node.dump());
        featureWarnings.clear();
        g_patternLeaders.clear();
        json bodies = PlateWithBoss(20, 0);
        bodies[0] = buildertest::RectSketch("ps", -30, -30, 30, 30);
        bodies.push_back(arc);
        json node = c.node;
        node.update({{"id", "A1"}, {"name", "P"}, {"arrayFeature", {"boss"}}});
        bodies.push_back(node);
        simhost::ScriptStatus("ProPatternCreate", 1, PRO_TK_GENERAL_ERROR);
        EXPECT_NEAR(BuildAll(Doc(bodies)), 60 * 60 * 10 + kBoss, 1e-6 * kPlate);
        ASSERT_EQ(featureWarnings.size(), 1u);
        const FeatureWarning& w = featureWarnings[0];
        EXPECT_EQ(w.featName, "P");
        EXPECT_NE(w.reason.find("ProPatternCreate=-1"), std::string::npos) << w.reason;
        EXPECT_NE(w.reason.find(c.lost), std::string::npos) << w.reason;
        EXPECT_TRUE(IsGeometryLoss(w));
        EXPECT_TRUE(g_patternLeaders["A1"].empty());
        EXPECT_EQ(FeatureNamed("P-0"), 0);
    }
}

TEST_F(PatternTest, PatternsLeftOutAreLostGeometryWithTheCountAsked) {
    // Past the host's bound of 10,000 places (in one direction, or two whose product passes it), or of a source
    // that is itself a pattern node: no members are built, and the one warning says them lost, with every
    // member asked for.
    const auto lin = [](json more) {
        more.update({{"type", "linearArray"}, {"direction1", "x_axis"}, {"distance1", 0.001}});
        return more;
    };
    const struct {
        json node;
        const char* count;
    } cases[] = {
        {lin({{"count1", 10001}}), "共 10001 个实例"},
        {lin({{"count1", 10}, {"hasSecond", true}, {"direction2", "y_axis"}, {"distance2", 0.001}, {"count2", 2000}}),
         "共 20000 个实例"},
        {{{"type", "polarArray"}, {"axis", "z_axis"}, {"count", 10001}, {"angle", 360}}, "共 10001 个实例"},
        {{{"type", "linearArray"}, {"arrayFeature", {"A0"}}, {"direction1", "y_axis"}, {"distance1", 8}, {"count1", 2}},
         "共 2 个实例"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node.dump());
        featureWarnings.clear();
        json bodies = PlateWithBoss(0, 0);
        bodies.push_back({{"id", "A0"},
                          {"type", "linearArray"},
                          {"name", "ROW"},
                          {"arrayFeature", {"boss"}},
                          {"direction1", "x_axis"},
                          {"distance1", 10},
                          {"count1", 2}});
        const bool ofPattern = c.node.contains("arrayFeature");
        if (!ofPattern) bodies.erase(bodies.size() - 1);
        json node = c.node;
        node.update({{"id", "A1"}, {"name", "P"}});
        if (!ofPattern) node["arrayFeature"] = {"boss"};
        bodies.push_back(node);
        EXPECT_NEAR(BuildAll(Doc(bodies)), kPlate + (ofPattern ? 2 : 1) * kBoss, 1e-6 * kPlate);
        ASSERT_EQ(featureWarnings.size(), 1u);
        const FeatureWarning& w = featureWarnings[0];
        EXPECT_EQ(w.featName, "P");
        EXPECT_TRUE(IsGeometryLoss(w));
        EXPECT_NE(w.reason.find(c.count), std::string::npos) << w.reason;
        EXPECT_TRUE(g_patternLeaders["A1"].empty());
    }
}

TEST_F(PatternTest, CentredLinearPatternsRepeatRebuiltSourcesTheOtherWay) {
    // The boss at the origin, three along x 10 apart and, with a second direction, two along y 10 apart. Each
    // legacy pattern repeats a copy of the boss built again, flipped along x, y or both; coinciding copies add
    // nothing, so the volume counts the distinct places.
    const json second = {{"hasSecond", true}, {"direction2", "y_axis"}, {"distance2", 10}, {"count2", 2}};
    json both = second, onlySecond = second;
    both["isCenter"] = true;
    both["isCenter2"] = true;
    onlySecond["isCenter2"] = true;
    const struct {
        const char* name;
        json keys;
        int places;
        double sumX;                       // the places' x, added up
        std::vector<std::string> leaders;  // the leaders' names, in the order they were recorded
    } cases[] = {
        {"isCenter", {{"isCenter", true}}, 5, 0, {"L-0", "L-2-0"}},
        {"isCenter2", onlySecond, 9, 3 * 30, {"L-0", "L-4-0"}},
        {"both", both, 15, 0, {"L-0", "L-2-0", "L-3-0", "L-4-0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        featureWarnings.clear();
        g_patternLeaders.clear();
        featureMap.clear();
        json bodies = PlateWithBoss(0, 0);
        json node = {{"id", "L1"},
                     {"type", "linearArray"},
                     {"name", "L"},
                     {"arrayFeature", {"boss"}},
                     {"direction1", "x_axis"},
                     {"distance1", 10},
                     {"count1", 3}};
        for (auto& [k, v] : c.keys.items()) node[k] = v;
        bodies.push_back(node);
        const double volume = kPlate + c.places * kBoss;
        EXPECT_NEAR(BuildAll(Doc(bodies)), volume, 1e-6 * volume);
        EXPECT_NEAR(CentreX(), kBoss * c.sumX / volume, 1e-6);
        ASSERT_EQ(featureWarnings.size(), 1u);
        EXPECT_NE(featureWarnings[0].reason.find("DSL v2 的 linearArray 没有这两个字段"), std::string::npos);
        const std::vector<std::int32_t>& leaders = g_patternLeaders["L1"];
        ASSERT_EQ(leaders.size(), c.leaders.size());
        for (std::size_t k = 0; k < leaders.size(); ++k) EXPECT_EQ(FeatureNamed(c.leaders[k]), leaders[k]) << k;
        EXPECT_EQ(leaders.back(), featureMap["boss"]);  // the last copy built is the one the node id names
    }
}

TEST_F(PatternTest, PolarAxisFromAPointAndDirectionOrThroughTheOrigin) {
    // Two bosses half a turn apart, the first at (20, 10): about the vertical through (10, 10) the second lands
    // at (0, 10); about the z axis through the origin (a bare direction has no point) at (-20, -10).
    const struct {
        const char* name;
        json keys;
        double cx, cy;        // the bosses' centre
        const char* warning;  // the one warning, or null for none
    } cases[] = {
        {"pointAndDirection",
         {{"pointRef", {10, 10, 0}}, {"directionRef", {{10, 10, 0}, {10, 10, 1}}}},
         10,
         10,
         nullptr},
        {"bareAxis", {{"axis", {0, 0, 5}}}, 0, 0, "是裸方向数组（已废弃形态），只有方向、没有定位点"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        featureWarnings.clear();
        json bodies = PlateWithBoss(20, 10);
        bodies[0] = buildertest::RectSketch("ps", -30, -30, 30, 30);
        json node = {{"id", "P1"}, {"type", "polarArray"}, {"name", "P"}, {"arrayFeature", {"boss"}},
                     {"count", 2}, {"angle", 360}};
        for (auto& [k, v] : c.keys.items()) node[k] = v;
        bodies.push_back(node);
        const double volume = 60 * 60 * 10 + 2 * kBoss;
        EXPECT_NEAR(BuildAll(Doc(bodies)), volume, 1e-6 * volume);
        double y = 0;
        const double x = CentreX(&y);
        EXPECT_NEAR(x, 2 * kBoss * c.cx / volume, 1e-6);
        EXPECT_NEAR(y, 2 * kBoss * c.cy / volume, 1e-6);
        if (!c.warning) {
            EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
        } else {
            ASSERT_EQ(featureWarnings.size(), 1u);
            EXPECT_NE(featureWarnings[0].reason.find(c.warning), std::string::npos) << featureWarnings[0].reason;
        }
    }
    EXPECT_NE(EngineLog().find(
                  "[axisref] id=P1 没有轴引用，按 V3.1 的 pointRef + directionRef 合成轴：P=(10.0000,10.0000,0.0000)"),
              std::string::npos);
}

TEST_F(PatternTest, CurvePatternAlongAModelEdge) {
    // A pad on the plate's left (x -30..-10, y -10..10, up to z 15); its top right edge runs 20 along y. Three
    // bosses from the origin at the edge's stations: 0, 10 and 20 along y, one way or the other.
    json bodies = PlateWithBoss(0, 0);
    bodies.push_back(buildertest::RectSketch("pads", -30, -10, -10, 10));
    bodies.push_back(ExtrudeNode("pad", "pads", 15));
    const json edge = {{"topoType", "edge"}, {"type", "line"}, {"midPt", {-10, 0, 15}}, {"direction", {0, 1, 0}}};
    bodies.push_back({{"id", "C1"},
                      {"type", "curveArray"},
                      {"name", "C"},
                      {"arrayFeature", {"boss"}},
                      {"path", edge},
                      {"count", 3}});
    const double volume = kPlate + 20 * 20 * 5 + 3 * kBoss;
    EXPECT_NEAR(BuildAll(Doc(bodies)), volume, 1e-6 * volume);
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
    double y = 0;
    CentreX(&y);
    // The pad's own share of y is zero (it is centred on y = 0).
    EXPECT_NEAR(std::fabs(y), kBoss * 30 / volume, 1e-6);
    EXPECT_EQ(g_patternLeaders["C1"], std::vector<std::int32_t>{featureMap["boss"]});
}

}  // namespace
