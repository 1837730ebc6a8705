// The v1 array builders: source features patterned along datum axes made from the node's directions.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

json Direction(double dx, double dy, double dz) {
    return {{"x", 0}, {"y", 0}, {"z", 0}, {"dx", dx}, {"dy", dy}, {"dz", dz}};
}

json Box() { return json::array({V1Sketch("s", Frame(0, 0, 0), Rectangle(0, 0, 4, 2)), V1Extrude("e", "s", 3)}); }

TEST_F(LegacyTest, LinearArrayOfThreeByTwoPatternsTheSource) {
    json sequences = Box();
    sequences.push_back({{"id", "a"},
                         {"type", "linearArray"},
                         {"name", "grid"},
                         {"features", {"e"}},
                         {"direct", Direction(1, 0, 0)},
                         {"distance", 10},
                         {"itemNumber", 3},
                         {"secondDirection", true},
                         {"direct2", Direction(0, 1, 0)},
                         {"distance2", 5},
                         {"itemNumber2", 2}});
    // A later node still finds the renamed source through the name registry.
    sequences.push_back({{"id", "later"},
                         {"type", "linearArray"},
                         {"name", "row"},
                         {"features", {"e"}},
                         {"direct", Direction(0, 0, 1)},
                         {"distance", 10},
                         {"itemNumber", 1},
                         {"secondDirection", false}});
    json report;
    ASSERT_EQ(Run({{"name", "grid"}, {"sequences", sequences}}, Out("grid.prt"), &report), 0) << report.dump(1);
    const legacytest::Mass mass = Measure(Out("grid.prt"));
    EXPECT_NEAR(mass.volume, 6 * 24, 1e-6);
    const double lo[3] = {0, 0, 0}, hi[3] = {24, 7, 3};
    legacytest::ExpectBox(mass, lo, hi);
    EXPECT_TRUE(report["nodes"][2]["built"].get<bool>());
    EXPECT_EQ(g_v1FeatureNameMap["e"], "row-0");
}

// Centred arrays run both ways from the source, and every place holds exactly one solid: the copies made for
// the other way start one spacing out instead of on top of the source.
TEST_F(LegacyTest, CentredLinearArraysRunBothWaysWithOneSolidPerPlace) {
    struct Case {
        const char* name;
        bool second, center2;
        int solids;
        double lo[3], hi[3];
    } cases[] = {
        {"row", false, false, 5, {-20, 0, 0}, {24, 2, 3}},
        {"grid", true, true, 15, {-20, -5, 0}, {24, 7, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json sequences = Box();
        json array = {{"id", "a"},
                      {"type", "linearArray"},
                      {"name", c.name},
                      {"features", {"e"}},
                      {"direct", Direction(1, 0, 0)},
                      {"distance", 10},
                      {"itemNumber", 3},
                      {"isCenter", true},
                      {"secondDirection", c.second}};
        if (c.second)
            array.update(
                {{"direct2", Direction(0, 2, 0)}, {"distance2", 5}, {"itemNumber2", 2}, {"isCenter2", c.center2}});
        sequences.push_back(array);
        const std::string target = Out(std::string(c.name) + ".prt");
        json report;
        ASSERT_EQ(Run({{"name", c.name}, {"sequences", sequences}}, target, &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"][2]["built"].get<bool>());
        EXPECT_EQ(report["featureTypeCounts"]["917"], c.solids);
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.volume, c.solids * 24, 1e-6);
        legacytest::ExpectBox(mass, c.lo, c.hi);
    }
}

// Each array names the planes of its axis after itself: a second array's plane at another offset is never
// mistaken for the first one's.
TEST_F(LegacyTest, ArrayAxisPlanesAreNamedPerArray) {
    json sequences = Box();
    sequences.push_back(V1Sketch("s2", Frame(0, 0, 0), Rectangle(0, 10, 4, 12)));
    sequences.push_back(V1Extrude("e2", "s2", 3));
    for (const auto& [name, y, source] : {std::tuple<const char*, double, const char*>{"A", 5, "e"}, {"B", 8, "e2"}}) {
        json direct = Direction(1, 0, 0);
        direct["y"] = y;
        sequences.push_back({{"id", name},
                             {"type", "linearArray"},
                             {"name", name},
                             {"features", {source}},
                             {"direct", direct},
                             {"distance", 10},
                             {"itemNumber", 2},
                             {"secondDirection", false}});
    }
    json report;
    ASSERT_EQ(Run({{"name", "axes"}, {"sequences", sequences}}, Out("axes.prt"), &report), 0) << report.dump(1);
    EXPECT_TRUE(report["nodes"][4]["built"].get<bool>());
    EXPECT_TRUE(report["nodes"][5]["built"].get<bool>());
    EXPECT_NEAR(Measure(Out("axes.prt")).volume, 4 * 24, 1e-6);
    const std::string log = EngineLog();
    EXPECT_NE(log.find("轴取基准面 A_阵列轴1-平面 与 FRONT 的交线"), std::string::npos);
    EXPECT_NE(log.find("轴取基准面 B_阵列轴1-平面 与 FRONT 的交线"), std::string::npos);
    EXPECT_EQ(log.find("偏移面两个方向都对不上"), std::string::npos);
}

TEST_F(LegacyTest, ArraysThatCannotBeBuiltSaySo) {
    json sequences = Box();
    sequences.push_back(
        {{"id", "solid"}, {"type", "linearArray"}, {"name", "n"}, {"arrayType", "solid"}, {"features", {"e"}}});
    sequences.push_back({{"id", "none"},
                         {"type", "polarArray"},
                         {"name", "p"},
                         {"features", {"e"}},
                         {"axis", Direction(0, 0, 1)},
                         {"itemNumber", 0},
                         {"angle", 360}});
    sequences.push_back({{"id", "ghost"},
                         {"type", "linearArray"},
                         {"name", "g"},
                         {"features", {"nobody"}},
                         {"direct", Direction(1, 0, 0)},
                         {"distance", 10},
                         {"itemNumber", 2},
                         {"secondDirection", false}});
    json report;
    ASSERT_EQ(Run({{"name", "refused"}, {"sequences", sequences}}, Out("refused.prt"), &report), 0) << report.dump(1);
    EXPECT_NEAR(Measure(Out("refused.prt")).volume, 24, 1e-9);
    for (std::size_t i : {2u, 3u, 4u}) EXPECT_FALSE(report["nodes"][i]["built"].get<bool>()) << i;
    EXPECT_FALSE(report.contains("nodeExceptions"));
    const std::string log = EngineLog();
    EXPECT_NE(log.find("（不是特征阵列 —— 实体阵列本实现没有通路，如实报出来，不静默）"), std::string::npos);
    EXPECT_NE(log.find("[polarArray] ★ 实例数=0 不是正数"), std::string::npos);
    EXPECT_NE(log.find("[linearArray] ★ 源特征没登记在 featureMap 里 id=nobody"), std::string::npos);
}

}  // namespace
