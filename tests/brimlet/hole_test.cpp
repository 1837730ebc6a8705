// Hole nodes on the simulated host: straight, counterbored, countersunk and pointed holes drilled into a block
// (checked by their analytic volumes), one feature per location, the placement ladder's three rungs, and the
// refusals and degradations with their warnings.
#include "brimlet/detail/hole.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/math_constants.h"
#include "tests/brimlet/detail_test_support.h"
#include "tests/brimlet/request_test_support.h"

namespace {

using namespace detailtest;
using buildertest::Doc;
const double kBlock = 8000;

// The block and a hole node at the given vertices (sketches on the top face unless given).
json HoleDoc(json hole, json sketches = json::array({VertexSketch("hs", "v1", 20, 10, 10)})) {
    json bodies = BlockNodes();
    for (json& s : sketches) bodies.push_back(s);
    json node = {{"id", "h1"}, {"type", "hole"}, {"name", "H"}, {"locations", {"v1"}}, {"diameter", 6}, {"depth", 20}};
    for (auto& [k, v] : hole.items()) node[k] = v;
    bodies.push_back(node);
    return Doc(bodies);
}

class HoleTest : public DetailTest {};

struct HoleCase {
    const char* name;
    json keys;
    double removed;
};

TEST_F(HoleTest, HoleShapesRemoveTheirAnalyticVolume) {
    const double tipDepth = 3 / std::tan(59 * kPi / 180);
    const HoleCase cases[] = {
        {"throughSimple", json::object(), 9 * kPi * 10},
        {"throughCounterbore",
         {{"holeType", "counterbore"}, {"counterboreDiameter", 10}, {"counterboreDepth", 3}},
         25 * kPi * 3 + 9 * kPi * 7},
        // A 90° countersink from Ø10 to Ø6 is 2 deep: a frustum, then the straight hole.
        {"throughCountersink",
         {{"holeType", "chamferedHole"}, {"chamferedHoleDiameter", 10}},
         kPi * 2 * (25 + 15 + 9) / 3 + 9 * kPi * 8},
        {"blindFlat", {{"depth", 5}}, 9 * kPi * 5},
        {"blindPointed", {{"depth", 5}, {"tipAngle", 118}}, 9 * kPi * 5 + 9 * kPi * tipDepth / 3},
        {"unknownTypeIsPlain", {{"holeType", "tapped"}, {"depth", 5}}, 9 * kPi * 5},
    };
    for (const HoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        featureWarnings.clear();
        featureMap.clear();
        EXPECT_NEAR(BuildAll(HoleDoc(c.keys)), kBlock - c.removed, 1e-6 * kBlock);
        EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
        ASSERT_EQ(featureMap.count("h1"), 1u);
        EXPECT_EQ(FeatureNamed("H"), featureMap["h1"]);
        EXPECT_EQ(FeatureType(featureMap["h1"]), PRO_FEAT_HOLE);
    }
}

TEST_F(HoleTest, EveryLocationIsItsOwnFeatureAndTheFirstIsRegistered) {
    json sketches = {VertexSketch("hs", "v1", 10, 10, 10), VertexSketch("hs2", "v2", 20, 10, 10),
                     VertexSketch("hs3", "v3", 30, 10, 10)};
    EXPECT_NEAR(BuildAll(HoleDoc({{"locations", {"v1", "v2", "v3"}}}, sketches)), kBlock - 3 * 90 * kPi, 1e-3);
    const int first = FeatureNamed("H");
    EXPECT_NE(first, 0);
    EXPECT_NE(FeatureNamed("H-2"), 0);
    EXPECT_NE(FeatureNamed("H-3"), 0);
    EXPECT_EQ(featureMap["h1"], first);
    EXPECT_EQ(FeatureNameRegistry["h1"], "H");
    EXPECT_TRUE(featureWarnings.empty());
    EXPECT_NE(EngineLog().find("有 3 个孔位 —— 逐个建成 3 个孔特征"), std::string::npos);
}

TEST_F(HoleTest, ManyLocationsEachStandOnTheTopFace) {
    // Twelve blind holes on the top face, which holds more loops with every hole: each location finds the top
    // face where it is, and each hole goes down from it.
    json sketches = json::array();
    json locations = json::array();
    for (int i = 0; i < 12; ++i) {
        const std::string v = "v" + std::to_string(i + 1);
        sketches.push_back(VertexSketch("hs" + std::to_string(i + 1), v, 5 + 10 * (i % 4), 4 + 6 * (i / 4), 10));
        locations.push_back(v);
    }
    const double removed = 12 * 4 * kPi * 5;
    EXPECT_NEAR(BuildAll(HoleDoc({{"locations", locations}, {"diameter", 4}, {"depth", 5}}, sketches)),
                kBlock - removed, 1e-6 * kBlock);
    ProMassProperty mp;
    ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
    // The material gone from the upper half lowers the centre: 5·8000 = z·(8000 - removed) + 7.5·removed.
    EXPECT_NEAR(mp.center_of_gravity[2], (5 * kBlock - 7.5 * removed) / (kBlock - removed), 1e-6);
    EXPECT_NE(FeatureNamed("H-12"), 0);
    EXPECT_TRUE(featureWarnings.empty());
    const std::string log = EngineLog();
    EXPECT_EQ(log.find("上没有几何"), std::string::npos);
}

TEST_F(HoleTest, UnusableLocationsAreSkippedAndCountedOnce) {
    json sketches = {VertexSketch("hs", "v1", 10, 10, 10), VertexSketch("hs3", "v3", 30, 10, 10)};
    json locations = {"v1", {{"x", 1}, {"y", 2}, {"z", 3}}, "v3"};
    EXPECT_NEAR(BuildAll(HoleDoc({{"locations", locations}}, sketches)), kBlock - 2 * 90 * kPi, 1e-3);
    ASSERT_EQ(featureWarnings.size(), 1u);
    EXPECT_NE(featureWarnings[0].reason.find("这条孔只建成 2/3 个位置（孔位 id 换算失败 1 个，建特征失败 0 个）"),
              std::string::npos);
    EXPECT_EQ(featureWarnings[0].featName, "H");
    EXPECT_NE(FeatureNamed("H-3"), 0);  // named by its place in "locations"

    for (const json& bad : {json(), json::array(), json("v1")}) {
        featureWarnings.clear();
        json doc = HoleDoc(json::object());
        if (bad.is_null()) doc["bodies"].back().erase("locations");
        else doc["bodies"].back()["locations"] = bad;
        EXPECT_NEAR(BuildAll(doc), kBlock, 1e-6);
        ASSERT_EQ(featureWarnings.size(), 1u) << bad.dump();
        EXPECT_NE(featureWarnings[0].reason.find("\"locations\" 缺失或为 null"), std::string::npos);
    }
}

TEST_F(HoleTest, BadCoreSizesGiveUpEveryLocationWithOneWarning) {
    json sketches = {VertexSketch("hs", "v1", 10, 10, 10), VertexSketch("hs2", "v2", 30, 10, 10)};
    const struct {
        json keys;
        const char* text;
    } cases[] = {
        {{{"tipAngle", 200}}, "tipAngle=200 度"},
        {{{"tipAngle", -5}}, "tipAngle=-5 度"},
        {{{"depth", 0}}, "depth=0 mm、tipAngle=未给"},
    };
    for (const auto& c : cases) {
        featureWarnings.clear();
        json keys = c.keys;
        keys["locations"] = {"v1", "v2"};
        EXPECT_NEAR(BuildAll(HoleDoc(keys, sketches)), kBlock, 1e-6);
        ASSERT_EQ(featureWarnings.size(), 2u) << c.text;
        EXPECT_NE(featureWarnings[0].reason.find(c.text), std::string::npos) << featureWarnings[0].reason;
        EXPECT_NE(featureWarnings[1].reason.find("只建成 0/2 个位置（孔位 id 换算失败 0 个，建特征失败 2 个）"),
                  std::string::npos);
    }
    featureWarnings.clear();
    json doc = HoleDoc(json::object());
    doc["bodies"].back().erase("diameter");
    BuildAll(doc);
    ASSERT_FALSE(featureWarnings.empty());
    EXPECT_NE(featureWarnings[0].reason.find("\"diameter\" 缺失或为 null"), std::string::npos);
}

TEST_F(HoleTest, InvalidCounterboreOrCountersinkDegradesToAStraightHole) {
    const struct {
        json keys;
        const char* text;
    } cases[] = {
        {{{"holeType", "counterbore"}, {"counterboreDiameter", 6}, {"counterboreDepth", 3}}, "沉头孔参数违反"},
        {{{"holeType", "counterbore"}, {"counterboreDiameter", 10}, {"counterboreDepth", 20}}, "沉头孔参数违反"},
        {{{"holeType", "chamferedHole"}, {"chamferedHoleDiameter", 10}, {"chamferedHoleAngle", 180}},
         "锥形沉孔参数违反"},
    };
    for (const auto& c : cases) {
        featureWarnings.clear();
        EXPECT_NEAR(BuildAll(HoleDoc(c.keys)), kBlock - 90 * kPi, 1e-3) << c.text;
        ASSERT_EQ(featureWarnings.size(), 1u);
        EXPECT_NE(featureWarnings[0].reason.find(c.text), std::string::npos);
    }
}

TEST_F(HoleTest, APlacementThatFailsIsALocationNotBuilt) {
    // A location in the air above the block: no face is there, and the host refuses every feature the
    // datum plane beneath it would take. The hole has nowhere to stand; the node says so.
    const json doc = HoleDoc(json::object(), json::array({VertexSketch("hs", "v1", 20, 10, 15)}));
    json block = doc;
    block["bodies"].erase(block["bodies"].size() - 1);
    EXPECT_NEAR(BuildAll(block), kBlock, 1e-6);
    featureWarnings.clear();
    for (int nth = 1; nth <= 8; ++nth) simhost::ScriptStatus("ProFeatureWithoptionsCreate", nth, PRO_TK_GENERAL_ERROR);
    zelto::BuildHoles(doc["bodies"].back(), &part_);
    EXPECT_NEAR(Volume(), kBlock, 1e-6);
    EXPECT_EQ(featureMap.count("h1"), 0u);
    ASSERT_EQ(featureWarnings.size(), 1u);
    EXPECT_EQ(featureWarnings[0].featName, "H");
    EXPECT_NE(featureWarnings[0].reason.find("这条孔只建成 0/1 个位置（孔位 id 换算失败 0 个，建特征失败 1 个）"),
              std::string::npos)
        << featureWarnings[0].reason;
    const std::string log = EngineLog();
    EXPECT_NE(log.find("id=h1 point=(20.000,10.000,15.000)"), std::string::npos) << log;
    EXPECT_NE(log.find("孔无处安放"), std::string::npos);
}

TEST_F(HoleTest, PlacementFallsBackToTheSamePlaneAndThenToADatumPlane) {
    // A Ø4 hole at the place of an earlier, shallower Ø6 hole: its location lies in the first hole's void, so
    // the top face is found beside it.
    json bodies = BlockNodes();
    bodies.push_back(VertexSketch("hs", "v1", 20, 10, 10));
    bodies.push_back({{"id", "h1"}, {"type", "hole"}, {"locations", {"v1"}}, {"diameter", 6}, {"depth", 4}});
    bodies.push_back({{"id", "h2"}, {"type", "hole"}, {"locations", {"v1"}}, {"diameter", 4}, {"depth", 20}});
    EXPECT_NEAR(BuildAll(Doc(bodies)), kBlock - 9 * kPi * 4 - 4 * kPi * 6, 1e-3);
    EXPECT_NE(EngineLog().find("[hole] id=h2 放置点 (20.000,10.000,10.000) 上没有几何"), std::string::npos);
    EXPECT_TRUE(featureWarnings.empty());

    // Two locations in the air above the block: each drills from a datum plane of its own.
    json sketches = {VertexSketch("hs", "v1", 10, 10, 15), VertexSketch("hs2", "v2", 30, 10, 15)};
    EXPECT_NEAR(BuildAll(HoleDoc({{"locations", {"v1", "v2"}}, {"depth", 30}}, sketches)), kBlock - 2 * 90 * kPi, 1e-3);
    ProModelitem a{}, b{};
    EXPECT_EQ(ProModelitemByNameInit(part_, PRO_SURFACE, simtest::W("h1_hpl-平面").c_str(), &a), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProModelitemByNameInit(part_, PRO_SURFACE, simtest::W("h1_hpl-2-平面").c_str(), &b), PRO_TK_NO_ERROR);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(EngineLog().find("改用【过定位点、法向∥孔轴】的基准面"), std::string::npos);
}

// Through the export request: a hole whose location is in the air, beside the block, with a direction of no
// length, removes nothing; the reply says so for the node, as a geometry loss, instead of answering a clean build.
using HoleRequestTest = buildertest::RequestTest;

TEST_F(HoleRequestTest, AHoleThatRemovesNothingIsReported) {
    const zelto::Response reply =
        Export(HoleDoc({{"direction", {0, 0, 0}}}, json::array({VertexSketch("hs", "v1", 60, 10, 10)}))["bodies"]);
    EXPECT_NEAR(SavedVolume(), kBlock, 1e-6);
    bool lost = false;
    for (const FeatureWarning& w : reply.warnings)
        lost = lost || (w.featName == "h1" && w.reason.find("几何没动") != std::string::npos && IsGeometryLoss(w));
    EXPECT_TRUE(lost);
    EXPECT_EQ(reply.extra.at("geometryVerdict").at("nodesNoFaceChange"), 1);
}

}  // namespace
