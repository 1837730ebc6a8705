// The v1 draft builder: a point with no face under it ends the node and says so.
#include <gtest/gtest.h>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using legacytest::BlockDocument;
using legacytest::LegacyTest;
using nlohmann::json;

json Loc(double x, double y, double z) { return {{"loc", {{"x", x}, {"y", y}, {"z", z}}}}; }

TEST_F(LegacyTest, DraftWithoutAFaceAtItsPointSaysSo) {
    json document = BlockDocument("draft");
    document["sequences"].push_back({{"id", "d"},
                                     {"type", "draft"},
                                     {"name", "D"},
                                     {"angle", 3},
                                     {"neutralPlane", Loc(20, 10, 0)},
                                     {"draftFaces", {Loc(90, 90, 90)}}});
    document["sequences"].push_back(
        {{"id", "n"}, {"type", "draft"}, {"name", "N"}, {"angle", 3}, {"neutralPlane", Loc(90, 90, 90)}});
    json report;
    ASSERT_EQ(Run(document, Out("draft.prt"), &report), 0);
    EXPECT_FALSE(report["nodes"][2]["built"].get<bool>());
    EXPECT_FALSE(report["nodes"][3]["built"].get<bool>());
    EXPECT_NEAR(Measure(Out("draft.prt")).volume, 8000, 1e-6);
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[draft] ★ 拔模面 那一点上没有【面】"), std::string::npos);
    EXPECT_NE(log.find("[draft] ★ 中性面 那一点上没有【面】"), std::string::npos);
}

}  // namespace
