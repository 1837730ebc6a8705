// Rotate nodes built on the simulated host: a 10×30 rectangle at radius 10..20 about the y axis, every angle
// scheme, axis forms and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/profile/extrude_lookup.h"
#include "brimlet/profile/revolve.h"
#include "platform/math_constants.h"
#include "tests/brimlet/profile_builder_test_support.h"

using nlohmann::json;

namespace {

using namespace buildertest;
// The value is 9000π ≈ 28274.3 mm³. The tests scale it by the swept share and allow one millionth
// of it, about 0.03 mm³, as error.
const double kFullTurn = kPi * (20 * 20 - 10 * 10) * 30;  // the ring swept by the rectangle

// The section plus a construction line "ax" lying on x = 0. The line coincides with the y axis, so
// a node may name either "y_axis" or "ax" as its axis and must sweep the same ring.
json ProfileSketch() {
    json s = RectSketch("s1", 10, 0, 20, 30);
    s["geometries"].push_back(
        {{"id", "ax"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 0}, {"y2", 30}, {"construction", true}});
    return s;
}

// Keys in `extra` overwrite the defaults, so a case can swap the axis or the sketch list. A null
// value stays in the node as null instead of removing the key. No rotateType or boolType is set
// here; a case that needs one has to pass it.
json RotateNode(json extra) {
    json n = {{"id", "r1"}, {"type", "rotate"}, {"name", "r1"}, {"sketchIds", {"s1"}}, {"rotateAxis", "y_axis"}};
    for (auto& [k, v] : extra.items()) n[k] = v;
    return n;
}

struct AngleCase {
    const char* name;
    json extra;
    // Compared with kFullTurn as a ratio, so 90 degrees is 0.25.
    double fraction;  // of the full turn
};

class RevolveAngleTest : public BuilderTest, public ::testing::WithParamInterface<AngleCase> {};

TEST_P(RevolveAngleTest, VolumeIsTheSweptShareOfTheRing) {
    const AngleCase& c = GetParam();
    const double v = Build(Doc({ProfileSketch(), RotateNode(c.extra)}));
    EXPECT_NEAR(v, kFullTurn * c.fraction, kFullTurn * 1e-6) << c.name;
    EXPECT_EQ(featureMap.count("r1"), 1u) << c.name;
    // A correct volume is not enough: the build must also have left this message out of the log.
    EXPECT_EQ(EngineLog().find("四元组对不上"), std::string::npos) << c.name;
}

// For symmetry angle1 is the total, so 120 gives 120/360 = 1/3 and the angle2 of 30 does not
// count. For twoDirection the angles add up: (90 + 45)/360 = 0.375. A node without rotateType
// behaves like oneDirection, and completely ignores its angle1 of 0.
INSTANTIATE_TEST_SUITE_P(
    Schemes, RevolveAngleTest,
    ::testing::Values(AngleCase{"completely", {{"rotateType", "completely"}, {"angle1", 0}}, 1.0},
                      AngleCase{"oneDirection", {{"rotateType", "oneDirection"}, {"angle1", 90}}, 0.25},
                      AngleCase{"missingType", {{"angle1", 90}}, 0.25},
                      AngleCase{"symmetry", {{"rotateType", "symmetry"}, {"angle1", 120}, {"angle2", 30}}, 1.0 / 3},
                      AngleCase{
                          "twoDirection", {{"rotateType", "twoDirection"}, {"angle1", 90}, {"angle2", 45}}, 0.375},
                      AngleCase{"sketchLineAxis", {{"rotateType", "completely"}, {"rotateAxis", "ax"}}, 1.0}),
    [](const ::testing::TestParamInfo<AngleCase>& i) { return std::string(i.param.name); });

TEST_F(BuilderTest, RadianDocumentAnglesAreConvertedBeforeTheTests) {
    json d = Doc({ProfileSketch(), RotateNode({{"rotateType", "oneDirection"}, {"angle1", kPi / 2}})});
    // π/2 has to arrive as 90 degrees. Read as 1.57 degrees it would sweep only about 0.0044 of
    // the turn, far outside the tolerance.
    d["units"]["angle"] = "rad";
    EXPECT_NEAR(Build(d), kFullTurn / 4, kFullTurn * 1e-6);
}

// A 40-high tube r 5..25 about y, and the profile sketch of the nodes under test.
json TubeAndProfile() {
    json base = {{"id", "r0"},
                 {"type", "rotate"},
                 {"sketchIds", {"s0"}},
                 {"rotateAxis", "y_axis"},
                 {"rotateType", "completely"},
                 {"boolType", "new"}};
    // The tube spans radius 5..25 and y -5..35, so the profile's sweep (radius 10..20, y 0..30)
    // lies wholly inside it. A cut therefore removes its full swept volume. The base uses ids r0
    // and s0, which keeps r1 and s1 free for the node under test.
    return json::array({RectSketch("s0", 5, -5, 25, 35), base, ProfileSketch()});
}

TEST_F(BuilderTest, RevolvedCutRemovesItsShare) {
    // A quarter turn of the profile cut out of the tube.
    json bodies = TubeAndProfile();
    bodies.push_back(RotateNode({{"rotateType", "oneDirection"}, {"angle1", 90}, {"boolType", "remove"}}));
    const double tubeVolume = kPi * (25 * 25 - 5 * 5) * 40;
    // In numbers: 24000π for the tube less 2250π for the quarter ring leaves 21750π ≈ 68329.6 mm³.
    EXPECT_NEAR(Build(Doc(bodies)), tubeVolume - kFullTurn / 4, tubeVolume * 1e-6);
}

// The material side a cut is asked to keep, read back from the feature's tree; 0 when the tree has none.
int MaterialSideOf(ProMdl part, const std::string& nodeId) {
    auto it = featureMap.find(nodeId);
    // -1 means that there is no feature or that its tree can't be read, which keeps a failed build
    // apart from the 0 of a tree without the element.
    if (it == featureMap.end()) return -1;
    ProFeature feature{};
    ProElement tree = nullptr;
    if (ProFeatureInit(part, it->second, &feature) != PRO_TK_NO_ERROR ||
        ProFeatureElemtreeExtract(&feature, nullptr, 0, &tree) != PRO_TK_NO_ERROR)
        return -1;
    const int path[1] = {PRO_E_STD_MATRLSIDE};
    int side = 0;
    if (!zelto::ElementIntAtPath(tree, path, 1, &side)) side = 0;
    ProElementFree(&tree);
    return side;
}

// The requested side reaches the tree only for a cut, and 0 writes nothing. Adding material with
// side 2 asked for must also read back as 0.
TEST_F(BuilderTest, ACutKeepsTheMaterialSideItIsAskedFor) {
    const struct {
        bool cut;
        int asked, written;
    } cases[] = {{true, 0, 0}, {true, 1, 1}, {true, 2, 2}, {false, 2, 0}};
    for (const auto& c : cases) {
        // Every case starts from a clean engine, so an r1 left by the case before can't satisfy
        // the checks.
        ResetEngineState();
        json node =
            RotateNode({{"rotateType", "oneDirection"}, {"angle1", 90}, {"boolType", c.cut ? "remove" : "add"}});
        Build(Doc(TubeAndProfile()));
        // The document built above holds only the tube and the sketch, so the node is registered
        // by hand before the builder is called directly, which is what lets the test pass its own
        // options.
        featureDataMap["r1"] = node;
        zelto::RevolveOptions options;
        options.cutMaterialSide = c.asked;
        zelto::BuildRotate(node, &part_, options);
        ASSERT_EQ(featureMap.count("r1"), 1u) << c.asked;
        EXPECT_EQ(MaterialSideOf(part_, "r1"), c.written) << "cut=" << c.cut << " asked=" << c.asked;
    }
}

TEST_F(BuilderTest, RevolveInTheInchTemplateKeepsThePhysicalVolume) {
    json d = Doc({RectSketch("s1", 1, 0, 2, 3), RotateNode({{"rotateType", "completely"}})}, "cm");
    const double inch3 = 25.4 * 25.4 * 25.4;
    // The cm sketch is the same 10..20 by 30 mm rectangle. The part's volume comes back in cubic
    // inches, about 1.7254, and times 16387.064 it must equal the ring in mm³.
    EXPECT_NEAR(Build(d, "inlbs_part_solid.prt") * inch3, kFullTurn, kFullTurn * 1e-6);
}

struct RotateRefusal {
    const char* name;
    json extra;
    // Text looked for in the warning about r1.
    const char* reason;
};

class RevolveRefusalTest : public BuilderTest, public ::testing::WithParamInterface<RotateRefusal> {};

TEST_P(RevolveRefusalTest, NothingIsBuiltAndTheWarningSaysWhy) {
    const RotateRefusal& c = GetParam();
    // The sketch alone adds no volume, so exactly 0 shows that the refused node left no solid
    // behind.
    EXPECT_DOUBLE_EQ(Build(Doc({ProfileSketch(), RotateNode(c.extra)})), 0.0) << c.name;
    EXPECT_EQ(featureMap.count("r1"), 0u) << c.name;
    const FeatureWarning* w = FindWarning("r1", c.reason);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->creoType, "rotate");
}

// Scheme names are matched by exact case, so "Completely" is refused. Symmetry needs a positive
// angle1, twoDirection needs both angles, and a bare direction vector is no axis even with a
// pointRef beside it. In noSketchIds the entry is a number, not an id string; in sketchNotReached
// the id is well formed but no sketch in the document has it.
INSTANTIATE_TEST_SUITE_P(
    Nodes, RevolveRefusalTest,
    ::testing::Values(
        RotateRefusal{"oneDirectionZero",
                      {{"rotateType", "oneDirection"}, {"angle1", 0}},
                      "旋转角度取不出可用值：angle1=0、angle2=0"},
        RotateRefusal{"negative", {{"rotateType", "oneDirection"}, {"angle1", -30}}, "angle1=-30"},
        RotateRefusal{"symmetryZero", {{"rotateType", "symmetry"}}, "rotateType=\"symmetry\" 但总角度取不出正值"},
        RotateRefusal{"twoDirectionOneAngle", {{"rotateType", "twoDirection"}, {"angle1", 90}}, "angle1=90、angle2=0"},
        RotateRefusal{
            "letterCase", {{"rotateType", "Completely"}}, "rotateType=\"Completely\" 不是 DSL §3.2 的四个取值之一"},
        RotateRefusal{"bareArrayAxis",
                      {{"rotateType", "completely"}, {"rotateAxis", {0, 1, 0}}, {"pointRef", "x"}},
                      "rotateAxis 只给了一个方向向量"},
        RotateRefusal{
            "unknownAxis", {{"rotateType", "completely"}, {"rotateAxis", "Y_AXIS"}}, "rotateAxis 解析不出可用的轴（"},
        RotateRefusal{"noAxis", {{"rotateType", "completely"}, {"rotateAxis", nullptr}}, "pointRef 缺失"},
        RotateRefusal{
            "common", {{"rotateType", "completely"}, {"boolType", "common"}, {"boolSolids", {"x"}}}, "common"},
        RotateRefusal{"noSketchIds", {{"sketchIds", {7}}}, "（旋转没有截面可用）"},
        RotateRefusal{"sketchNotReached",
                      {{"rotateType", "completely"}, {"sketchIds", {"later"}}},
                      "[rotate] 找不到草图节点的 JSON id=r1 sketchId=later"}),
    [](const ::testing::TestParamInfo<RotateRefusal>& i) { return std::string(i.param.name); });

}  // namespace
