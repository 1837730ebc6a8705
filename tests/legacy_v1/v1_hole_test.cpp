// The v1 hole builder: holes cut at every location, and the locations it cannot place answered one by one.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using legacytest::BlockDocument;
using legacytest::LegacyTest;
using nlohmann::json;

// Both hole nodes fail to cut anything, yet the run still returns 0 and the block keeps its full
// volume of 8000; the refusals show only in the engine's log.
TEST_F(LegacyTest, HoleLocationsWithoutAPlaceEndWithANote) {
    json document = BlockDocument("holes");
    // The first location lacks z. The second is complete, but (100, 100, 100) lies well off the 40
    // × 20 × 10 block, so no face can carry it.
    document["sequences"].push_back({{"id", "h"},
                                     {"type", "hole"},
                                     {"name", "bore"},
                                     {"holeType", "simple"},
                                     {"diameter", 4},
                                     {"depth", 5},
                                     {"tipAngle", 0},
                                     {"locations", {{{"x", 20}, {"y", 10}}, {{"x", 100}, {"y", 100}, {"z", 100}}}}});
    document["sequences"].push_back({{"id", "none"}, {"type", "hole"}, {"name", "n"}});
    json report;
    ASSERT_EQ(Run(document, Out("holes.prt"), &report), 0) << report.dump(1);
    EXPECT_NEAR(Measure(Out("holes.prt")).volume, 8000, 1e-6);
    // A refused location must end in a log note, not in an exception counted against the node.
    EXPECT_FALSE(report.contains("nodeExceptions"));
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[hole] ★ 第 0 个孔位缺 x/y/z 或不是数"), std::string::npos);
    EXPECT_NE(log.find("[hole] ★ 第 1 个孔位找不到放置面"), std::string::npos);
    EXPECT_NE(log.find("[hole] ★ 放弃：节点没有 locations id=none"), std::string::npos);
}

TEST_F(LegacyTest, CounterboredHolesAreCutAtEveryLocation) {
    json document = BlockDocument("bores");
    // Both centres sit on the top face, z = 10. They are 20 apart and 10 from the nearest side, so
    // the bores of radius 4 neither overlap nor break out, and their volumes simply add up. The
    // depth of 10 includes the counterbore's 2, leaving 8 for the narrow part.
    document["sequences"].push_back(
        {{"id", "h"},
         {"type", "hole"},
         {"name", "bore"},
         {"holeType", "counterbore"},
         {"diameter", 4},
         {"depth", 10},
         {"tipAngle", 0},
         {"counterboreDiameter", 8},
         {"counterboreDepth", 2},
         {"locations", {{{"x", 10}, {"y", 10}, {"z", 10}}, {{"x", 30}, {"y", 10}, {"z", 10}}}}});
    json report;
    ASSERT_EQ(Run(document, Out("bores.prt"), &report), 0) << report.dump(1);
    EXPECT_TRUE(report["nodes"].back()["built"].get<bool>());
    // Each: Ø8 two deep, then Ø4 down to the bottom.
    EXPECT_NEAR(Measure(Out("bores.prt")).volume, 8000 - 2 * (16 * M_PI * 2 + 4 * M_PI * 8), 1e-6);
    // Locations are numbered from 0 in the log, so this is the second hole.
    EXPECT_NE(EngineLog().find("第 1 个孔位创建成功"), std::string::npos);
    EXPECT_NE(EngineLog().find("name=bore-1"), std::string::npos);
}

}  // namespace
