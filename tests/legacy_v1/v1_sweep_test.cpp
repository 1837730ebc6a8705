// The v1 sweep builder: a profile sketch swept along a path sketch's curves.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

json Sweep(const json& profiles, const json& paths) {
    return {{"id", "sw"},          {"type", "sweep"},    {"name", "SW"}, {"maintainContourOrientation", false},
            {"profile", profiles}, {"sketchPath", paths}};
}

TEST_F(LegacyTest, SweepCarriesTheProfileAlongThePath) {
    const double x[3] = {0, 1, 0}, y[3] = {0, 0, 1}, n[3] = {1, 0, 0};
    // The path on the right plane runs 50 along z from the origin; the profile, a Ø4 circle on the front plane.
    const json path = V1Sketch("path", Frame(0, 0, 0, x, y, n),
                               json::array({{{"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 0}, {"y2", 50}}}));
    const json profile = V1Sketch("ring", Frame(0, 0, 0),
                                  json::array({{{"type", "circle"}, {"center", {{"x", 0}, {"y", 0}}}, {"radius", 2}}}));
    json document = {{"name", "sweep"}, {"sequences", {path, profile, Sweep({"ring"}, {"nowhere", "path"})}}};
    json report;
    ASSERT_EQ(Run(document, Out("sweep.prt"), &report), 0) << report.dump(1);
    EXPECT_TRUE(report["nodes"][2]["built"].get<bool>());
    EXPECT_NEAR(Measure(Out("sweep.prt")).volume, 4 * M_PI * 50, 1e-6 * 200 * M_PI);
    EXPECT_NE(EngineLog().find("[sweep] 轨迹链起点钉在曲线"), std::string::npos);
}

// A Ø4 ring swept along a quarter arc of radius 20 that leaves the origin along z and turns towards +y: a
// quarter of a torus, 4π · 10π by Pappus, ending in a face in the plane y = 20 whose centre is at z = 20.
TEST_F(LegacyTest, SweepFollowsACurvedPath) {
    const double x[3] = {0, 1, 0}, y[3] = {0, 0, 1}, n[3] = {1, 0, 0};
    // On the right plane (sketch x along world y, sketch y along z): centre (20, 0), from (20, 20) to (0, 0).
    const json path = V1Sketch("path", Frame(0, 0, 0, x, y, n),
                               json::array({{{"type", "arc"},
                                             {"start", {{"x", 20}, {"y", 20}}},
                                             {"end", {{"x", 0}, {"y", 0}}},
                                             {"center", {{"x", 20}, {"y", 0}}},
                                             {"radius", 20},
                                             {"sweep", false}}}));
    const json profile = V1Sketch("ring", Frame(0, 0, 0),
                                  json::array({{{"type", "circle"}, {"center", {{"x", 0}, {"y", 0}}}, {"radius", 2}}}));
    json document = {{"name", "bend"}, {"sequences", {path, profile, Sweep({"ring"}, {"path"})}}};
    json report;
    ASSERT_EQ(Run(document, Out("bend.prt"), &report), 0) << report.dump(1);
    EXPECT_TRUE(report["nodes"][2]["built"].get<bool>());
    const legacytest::Mass mass = Measure(Out("bend.prt"));
    EXPECT_NEAR(mass.volume, 40 * M_PI * M_PI, 1e-6 * 400);
    const double lo[3] = {-2, -2, 0}, hi[3] = {2, 20, 22};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(mass.lo[k], lo[k], 1e-3) << "axis " << k;
        EXPECT_NEAR(mass.hi[k], hi[k], 1e-3) << "axis " << k;
    }
}

TEST_F(LegacyTest, SweepWithoutAPathEndsTheNode) {
    json document = {{"name", "nopath"},
                     {"sequences",
                      {V1Sketch("ring", Frame(0, 0, 0),
                                json::array({{{"type", "circle"}, {"center", {{"x", 0}, {"y", 0}}}, {"radius", 2}}})),
                       Sweep({"ring"}, json::array())}}};
    json report;
    EXPECT_EQ(Run(document, Out("nopath.prt"), &report), -1);
    EXPECT_EQ(report["nodeExceptions"], 1);
    EXPECT_NE(EngineLog().find("No valid sweep paths found"), std::string::npos);
}

}  // namespace
