// Ribs on the simulated host: a rib between the two walls of an L bracket fills the triangle its profile
// closes off, as thick as the rib; the refusals of what a profile rib cannot be.
#include "brimlet/pipeline/part.h"
#include "brimlet/profile/rib.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

using buildertest::Doc;
using nlohmann::json;

using RibTest = buildertest::BuilderTest;

// An L bracket, 20 deep along -y: a 40×5 base and a 5×40 wall, drawn on the x/z plane.
json Bracket() {
    const double pts[6][2] = {{0, 0}, {40, 0}, {40, 5}, {5, 5}, {5, 40}, {0, 40}};
    json g = json::array();
    for (int i = 0; i < 6; ++i)
        g.push_back({{"id", "b" + std::to_string(i)},
                     {"type", "line"},
                     {"x1", pts[i][0]},
                     {"y1", pts[i][1]},
                     {"x2", pts[(i + 1) % 6][0]},
                     {"y2", pts[(i + 1) % 6][1]}});
    return {{{"id", "bs"},
             {"type", "sketch"},
             {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}},
             {"geometries", g}},
            {{"id", "br"}, {"type", "extrude"}, {"sketchIds", {"bs"}}, {"boolType", "new"}, {"n1Height", 20}}};
}

// The rib's profile in the bracket's middle plane, from the wall at height 25 to the base 20 out.
json RibSketch() {
    return {{"id", "rs"},
            {"type", "sketch"},
            {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, -10, 0, 1}},
            {"geometries", {{{"id", "r1"}, {"type", "line"}, {"x1", 5}, {"y1", 25}, {"x2", 25}, {"y2", 5}}}}};
}

json Rib(json more = json::object()) {
    json r = {{"id", "rb"},    {"type", "rib"}, {"name", "RIB"}, {"ribType", "parallel"}, {"geometryIds", {"r1"}},
              {"thickness", 4}};
    for (auto& [k, v] : more.items()) r[k] = v;
    return r;
}

json WithRib(json rib) {
    json bodies = Bracket();
    bodies.push_back(RibSketch());
    bodies.push_back(rib);
    return Doc(bodies);
}

TEST_F(RibTest, RibBetweenTwoWallsFillsTheTriangleItClosesOff) {
    const double bracket = 40 * 5 * 20 + 5 * 35 * 20;
    const double rib = 20.0 * 20.0 / 2 * 4;
    for (bool direction : {true, false}) {
        const double v = BuildAll(WithRib(Rib({{"direction", direction}})));
        EXPECT_NEAR(v, bracket + rib, 1e-6 * (bracket + rib)) << direction;
        ASSERT_TRUE(featureMap.count("rb")) << (featureWarnings.empty() ? "" : featureWarnings.back().reason);
        EXPECT_TRUE(Warned(direction ? "direction=1 【表达不了】" : "direction=0 【表达不了】"));
        EXPECT_NE(EngineLog().find("投影成功 2 张面、未成 0 处"), std::string::npos);
    }
}

TEST_F(RibTest, RibsAProfileRibCannotBeAreRefused) {
    const struct {
        const char* what;
        json rib;
        const char* reason;
    } cases[] = {
        {"trajectory rib", Rib({{"ribType", "vertical"}}), "ribType=\"vertical\""},
        {"not extended", Rib({{"extend", false}}), "extend=false"},
        {"not merged", Rib({{"combined", false}}), "combined=false"},
        {"no geometry", Rib({{"geometryIds", json::array()}}), "geometryIds"},
        {"unknown geometry", Rib({{"geometryIds", {"nowhere"}}}), "\"nowhere\" 在任何草图里都找不到"},
        {"no thickness", Rib({{"thickness", 0}}), "thickness"},
    };
    for (const auto& c : cases) {
        BuildAll(WithRib(c.rib));
        EXPECT_FALSE(featureMap.count("rb")) << c.what;
        EXPECT_TRUE(Warned(c.reason)) << c.what;
    }
}

TEST_F(RibTest, AProfileThatClosesOffNothingLeavesNoRib) {
    // A profile beyond the bracket's end meets no wall: the host cannot grow it, the dead rib is deleted.
    json far = RibSketch();
    far["geometries"][0] = {{"id", "r1"}, {"type", "line"}, {"x1", 60}, {"y1", 25}, {"x2", 80}, {"y2", 5}};
    json bodies = Bracket();
    bodies.push_back(far);
    bodies.push_back(Rib());
    const double v = BuildAll(Doc(bodies));
    EXPECT_FALSE(featureMap.count("rb"));
    EXPECT_NEAR(v, 7500, 1e-6);
    EXPECT_FALSE(featureWarnings.empty());
}

}  // namespace
