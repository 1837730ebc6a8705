// Move-face nodes on the simulated host: the block's faces moved out and in (the block grows and shrinks by
// the moved amount), turned about a pivot, the transform matrix, the direction forms and the refusals.
#include "brimlet/detail/move_face.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/math_constants.h"
#include "tests/brimlet/detail_test_support.h"

namespace {

using namespace detailtest;
using buildertest::Doc;
json MoveDoc(json keys) {
    json bodies = BlockNodes();
    json node = {{"id", "m1"},
                 {"type", "moveFace"},
                 {"name", "M"},
                 {"moveType", "distance"},
                 {"faceIds", {Face(40, 10, 5, 1, 0, 0)}},
                 {"distance", 5}};
    node["directionRef"] = json::array({json::array({0, 0, 0}), json::array({1, 0, 0})});
    for (auto& [k, v] : keys.items()) node[k] = v;
    bodies.push_back(node);
    return Doc(bodies);
}

class MoveFaceTest : public DetailTest {};

TEST_F(MoveFaceTest, MovedFacesGrowOrShrinkTheBlock) {
    const struct {
        const char* name;
        json keys;
        double volume;
    } cases[] = {
        {"outward", json::object(), 45 * 20 * 10},
        {"inward", {{"distance", -5}}, 35 * 20 * 10},
        {"contrary", {{"contrary", true}}, 35 * 20 * 10},
        {"twoFaces", {{"faceIds", {Face(40, 10, 5, 1, 0, 0), Face(0, 10, 5, -1, 0, 0)}}}, 40 * 20 * 10},
        {"alongFaceNormal",
         {{"directionRef", {Face(20, 10, 10, 0, 0, 2)}}, {"faceIds", {Face(20, 10, 10, 0, 0, 1)}}, {"distance", 3}},
         40 * 20 * 13},
        {"bareDirection", {{"directionRef", {{1, 0, 0}}}}, 45 * 20 * 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        featureWarnings.clear();
        featureMap.clear();
        EXPECT_NEAR(BuildAll(MoveDoc(c.keys)), c.volume, 1e-6 * c.volume);
        EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
        ASSERT_EQ(featureMap.count("m1"), 1u);
        EXPECT_EQ(FeatureStatus(featureMap["m1"]), PRO_FEAT_ACTIVE);
        EXPECT_EQ(FeatureNamed("M"), featureMap["m1"]);
        EXPECT_EQ(Faces(), 6);
    }
}

TEST_F(MoveFaceTest, TurnedFaceLeansAboutItsPivot) {
    // The top face turned by 10° about its back edge (the x direction through (0, 20, 10)): the front drops by
    // 20·tan10°, cutting a wedge off the block; the front face is cut back to the tilted top.
    json keys = {
        {"moveType", "angle"}, {"angle", 10}, {"faceIds", {Face(20, 10, 10, 0, 0, 1)}}, {"pointRef", {0, 20, 10}}};
    keys["directionRef"] = json::array({json::array({0, 20, 10}), json::array({1, 20, 10})});
    json doc = MoveDoc(keys);
    doc["bodies"].back().erase("distance");
    const double wedge = 40 * 20 * 20 * std::tan(10 * kPi / 180) / 2;
    EXPECT_NEAR(BuildAll(doc), 8000 - wedge, 1e-6 * 8000);
    ASSERT_EQ(featureWarnings.size(), 1u);  // the note on the chosen axis
    EXPECT_NE(featureWarnings[0].reason.find("转轴取的是 directionRef 的方向、过 pointRef"), std::string::npos);
    EXPECT_EQ(FeatureStatus(featureMap["m1"]), PRO_FEAT_ACTIVE);
}

TEST_F(MoveFaceTest, TransformMatrixMovesPointsAsTheNodeSays) {
    double m[4][4];
    const double u[3] = {0, 0, 1}, pivot[3] = {1, 0, 0};
    zelto::MoveFaceTransformMatrix(u, pivot, 0, 90, m);
    // Row-vector form: x' = x·M.
    const double x[4] = {2, 0, 0, 1};
    double y[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) y[j] += x[i] * m[i][j];
    EXPECT_NEAR(y[0], 1, 1e-12);
    EXPECT_NEAR(y[1], 1, 1e-12);
    EXPECT_NEAR(y[2], 0, 1e-12);
    const double down[3] = {0, 0, -1}, origin[3] = {0, 0, 0};
    zelto::MoveFaceTransformMatrix(down, origin, 5, 0, m);
    EXPECT_DOUBLE_EQ(m[3][2], -5);
    EXPECT_DOUBLE_EQ(m[0][0], 1);
}

// The right face moved 50 to the left passes the left face: the host takes the feature but cannot
// regenerate it. It stays in the model and in the registry, and the reply says it changed nothing.
TEST_F(MoveFaceTest, MoveTheHostCannotRegenerateStaysAndIsReported) {
    EXPECT_NEAR(BuildAll(MoveDoc({{"distance", -50}})), 8000, 1e-6);
    ASSERT_EQ(featureMap.count("m1"), 1u);
    const int id = featureMap["m1"];
    EXPECT_EQ(FeatureType(id), PRO_FEAT_MOVE_FACE);
    EXPECT_EQ(FeatureStatus(id), PRO_FEAT_UNREGENERATED);
    EXPECT_EQ(FeatureNamed("M"), id);
    ASSERT_EQ(featureWarnings.size(), 1u);
    const FeatureWarning& w = featureWarnings[0];
    EXPECT_EQ(w.featName, "M");
    EXPECT_EQ(w.creoType, "moveFace(移动面)");
    EXPECT_NE(w.reason.find("移动面建出来了但状态是 6（0=ACTIVE 5=SUPPRESSED 6=UNREGENERATED）—— **它没有改变几何**"),
              std::string::npos)
        << w.reason;
    EXPECT_NE(EngineLog().find("[moveFace] featId=" + std::to_string(id) + " 状态=6 非 ACTIVE id=m1"),
              std::string::npos);
}

TEST_F(MoveFaceTest, RefusedNodesMoveNothing) {
    const struct {
        json keys;
        const char* text;
    } cases[] = {
        {{{"moveType", "Distance"}}, "moveType=\"Distance\" 不是"},
        {{{"directionRef", "coincident"}}, "directionRef 的两个点重合，方向退化"},
        {{{"directionRef", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}, "directionRef 有 3 个元素"},
        {{{"faceIds", {Face(40, 10, 5, 1, 0, 0), Face(60, 10, 5, 1, 0, 0)}}}, "m1.faceIds[1] 这张面拾不到"},
        {{{"faceIds", json::array()}}, "\"faceIds\" 缺失或为 null"},
        {{{"moveType", "angle"}, {"angle", 5}}, "moveType 含 angle 但 pointRef 是空的"},
    };
    for (const auto& c : cases) {
        featureWarnings.clear();
        featureMap.clear();
        json doc = MoveDoc(c.keys);
        json& node = doc["bodies"].back();
        if (node["directionRef"] == "coincident")
            node["directionRef"] = json::array({json::array({0, 0, 0}), json::array({0, 0, 0})});
        EXPECT_NEAR(BuildAll(doc), 8000, 1e-6) << c.text;
        ASSERT_FALSE(featureWarnings.empty()) << c.text;
        EXPECT_NE(featureWarnings.back().reason.find(c.text), std::string::npos) << featureWarnings.back().reason;
        EXPECT_EQ(featureMap.count("m1"), 0u);
    }
}

}  // namespace
