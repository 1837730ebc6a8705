// The v1 array builders: source features patterned along datum axes made from the node's directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

// The direction starts at the world origin, and a test that needs another start overwrites x, y or
// z. Its length does not scale the spacing: (0, 2, 0) with a distance of 5 still gives rows 5
// apart.
json Direction(double dx, double dy, double dz) {
    return {{"x", 0}, {"y", 0}, {"z", 0}, {"dx", dx}, {"dy", dy}, {"dz", dz}};
}

// One 4×2×3 solid of volume 24 with a corner at the origin. It takes nodes 0 and 1 of the report,
// so the first array added after it is node 2.
json Box() { return json::array({V1Sketch("s", Frame(0, 0, 0), Rectangle(0, 0, 4, 2)), V1Extrude("e", "s", 3)}); }

// A 60×60×10 plate centred on the z axis with a Ø4 boss 5 high standing on it at (20, 0).
json PlateAndBoss() {
    // The boss's sketch lies at z 10, on the plate's top face, so the volumes add without overlap:
    // 36000 for the plate and π·2²·5 = 20π for each boss. These are four nodes, which makes the
    // array node 4.
    return json::array({V1Sketch("ps", Frame(0, 0, 0), Rectangle(-30, -30, 30, 30)), V1Extrude("plate", "ps", 10),
                        V1Sketch("bs", Frame(0, 0, 10),
                                 json::array({{{"type", "circle"}, {"center", {{"x", 20}, {"y", 0}}}, {"radius", 2}}})),
                        V1Extrude("boss", "bs", 5)});
}

// The clockwise argument is JSON rather than bool so that it has three states: true, false, and
// null for a node without the key.
json PolarArray(double dz, int count, double angle, json clockwise) {
    json node = {{"id", "p"},
                 {"type", "polarArray"},
                 {"name", "ring"},
                 {"features", {"boss"}},
                 {"axis", Direction(0, 0, dz)},
                 {"itemNumber", count},
                 {"angle", angle}};
    if (!clockwise.is_null()) node["clockwise"] = clockwise;
    return node;
}

// The (x, y) of the axes of the built model's cylindrical faces of radius r, sorted.
std::vector<std::pair<double, double>> CylinderCentres(const std::string& path, double r) {
    // A model that does not open gives an empty list, which no expected list here equals, so the
    // test fails instead of passing unmeasured.
    ProMdl model = nullptr;
    if (ProMdlnameRetrieve(simtest::W(path).c_str(), PRO_MDLFILE_PART, &model) != PRO_TK_NO_ERROR) return {};
    return simtest::CylinderCentres(model, r);
}

// Centres are sorted and compared for exact equality, so floating-point noise has to go first:
// 20·sin(π) comes out near 2e-15 and becomes 0, and the bosses at 60° and 300° must share the same
// x of 10 for y to decide their order. Adding 0.0 turns a negative zero into a plain one.
std::pair<double, double> Rounded(double x, double y) {
    return {std::round(x * 1e6) / 1e6 + 0.0, std::round(y * 1e6) / 1e6 + 0.0};
}

// Three places 10 apart in x and two 5 apart in y give six solids of 24. The far corner is the
// last place plus the box: 2·10 + 4 = 24 in x and 5 + 2 = 7 in y, with z still 3.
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
    // The later row has a single instance, so it adds no solid and the volume stays that of the
    // grid.
    EXPECT_NEAR(mass.volume, 6 * 24, 1e-6);
    const double lo[3] = {0, 0, 0}, hi[3] = {24, 7, 3};
    legacytest::ExpectBox(mass, lo, hi);
    EXPECT_TRUE(report["nodes"][2]["built"].get<bool>());
    // The map is read before TearDown clears it. The first array had already renamed the source,
    // yet the later node found it by its id "e" and gave it a new name from its own.
    EXPECT_EQ(g_v1FeatureNameMap["e"], "row-0");
}

// Centred arrays run both ways from the source, and every place holds exactly one solid: the copies made for
// the other way start one spacing out instead of on top of the source.
TEST_F(LegacyTest, CentredLinearArraysRunBothWaysWithOneSolidPerPlace) {
    // A centred direction of n instances fills 2n − 1 places, as n counts the source and the
    // copies on one side. Three instances 10 apart start at x −20 to 20, five places, and the box
    // ends at 24; two instances 5 apart start at y −5 to 5, three rows. The grid therefore has 5·3
    // = 15 solids.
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
        // The keys of the second direction are added just for the grid, so the row also shows that
        // a node without them builds when secondDirection is false.
        if (c.second)
            array.update(
                {{"direct2", Direction(0, 2, 0)}, {"distance2", 5}, {"itemNumber2", 2}, {"isCenter2", c.center2}});
        sequences.push_back(array);
        const std::string target = Out(std::string(c.name) + ".prt");
        json report;
        ASSERT_EQ(Run({{"name", c.name}, {"sequences", sequences}}, target, &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"][2]["built"].get<bool>());
        // A copy lying on top of the source would change neither the volume nor the box. The
        // feature count is what reveals it.
        EXPECT_EQ(report["featureTypeCounts"]["917"], c.solids);
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.volume, c.solids * 24, 1e-6);
        legacytest::ExpectBox(mass, c.lo, c.hi);
    }
}

// Each array names the planes of its axis after itself: a second array's plane at another offset is never
// mistaken for the first one's.
TEST_F(LegacyTest, ArrayAxisPlanesAreNamedPerArray) {
    // The second box has the same x range as the first but lies at y 10 to 12, so the two arrays
    // along x cannot overlap and the result is four separate solids of 24.
    json sequences = Box();
    sequences.push_back(V1Sketch("s2", Frame(0, 0, 0), Rectangle(0, 10, 4, 12)));
    sequences.push_back(V1Extrude("e2", "s2", 3));
    // The type is spelled out in the first element alone, and the second braced list is converted
    // to it. With four source nodes before them, the arrays A and B are nodes 4 and 5.
    for (const auto& [name, y, source] : {std::tuple<const char*, double, const char*>{"A", 5, "e"}, {"B", 8, "e2"}}) {
        json direct = Direction(1, 0, 0);
        // The direction's start moves off the y = 0 plane, to 5 for A and 8 for B, so each axis
        // needs a plane at an offset of its own.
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
    // The first two messages say that the axis is the intersection of a datum plane, named after
    // the array, with FRONT. The last, which must be absent, says that an offset plane fits in
    // neither direction.
    const std::string log = EngineLog();
    EXPECT_NE(log.find("轴取基准面 A_阵列轴1-平面 与 FRONT 的交线"), std::string::npos);
    EXPECT_NE(log.find("轴取基准面 B_阵列轴1-平面 与 FRONT 的交线"), std::string::npos);
    EXPECT_EQ(log.find("偏移面两个方向都对不上"), std::string::npos);
}

// A full turn is divided by the count, 360 / 6 = 60°, so the last boss stands at 300° and none
// lands on the source at 0°.
TEST_F(LegacyTest, PolarArrayOfSixBossesStandsEveryOneOnItsPlace) {
    json sequences = PlateAndBoss();
    sequences.push_back(PolarArray(1, 6, 360, nullptr));
    json report;
    ASSERT_EQ(Run({{"name", "ring"}, {"sequences", sequences}}, Out("ring.prt"), &report), 0) << report.dump(1);
    EXPECT_TRUE(report["nodes"][4]["built"].get<bool>());
    EXPECT_NEAR(Measure(Out("ring.prt")).volume, 60 * 60 * 10 + 6 * 20 * M_PI, 1e-6);
    std::vector<std::pair<double, double>> expected;
    // The list includes k = 0, the source's own place, since the pattern keeps the source as its
    // first member.
    for (int k = 0; k < 6; ++k) expected.push_back(Rounded(20 * std::cos(k * M_PI / 3), 20 * std::sin(k * M_PI / 3)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(CylinderCentres(Out("ring.prt"), 2), expected);
    EXPECT_EQ(g_v1FeatureNameMap["boss"], "ring-0");
    EXPECT_NE(EngineLog().find("[polarArray] id=p name=ring 源特征 1 个，实例数=6 角度=360"), std::string::npos);
}

// Two bosses over 90°: the copy stands one increment (45°) on from the source, clockwise or counter-clockwise
// as seen from the tip of the node's axis direction, looking back along it.
TEST_F(LegacyTest, PolarArrayTurnsTheWayItsClockwiseKeySays) {
    // The increment is the angle over the count, 90 / 2 = 45°, and not the angle over the gaps
    // between instances, which would put the copy at 90°. At radius 20 that is about 14.14 in both
    // x and y.
    const double c = 20 * std::cos(M_PI / 4);
    const struct {
        const char* name;
        double dz;
        json clockwise;
        // A positive y is a counter-clockwise turn seen from above. Turning the axis over reverses
        // the sense, so clockwise about −z gives +c, and a node without the key turns as one with
        // false.
        double y;  // of the copy
    } cases[] = {
        {"clockwiseSeenFromAbove", 1, true, -c},
        {"counterClockwiseSeenFromAbove", 1, false, c},
        {"withoutTheKey", 1, nullptr, c},
        {"clockwiseSeenFromBelow", -1, true, c},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        json sequences = PlateAndBoss();
        sequences.push_back(PolarArray(k.dz, 2, 90, k.clockwise));
        const std::string target = Out(std::string(k.name) + ".prt");
        json report;
        ASSERT_EQ(Run({{"name", k.name}, {"sequences", sequences}}, target, &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"][4]["built"].get<bool>());
        EXPECT_NEAR(Measure(target).volume, 60 * 60 * 10 + 2 * 20 * M_PI, 1e-6);
        // The source stays at (20, 0) in all four cases; only the copy's y tells the directions
        // apart.
        std::vector<std::pair<double, double>> expected = {Rounded(c, k.y), Rounded(20, 0)};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(CylinderCentres(target, 2), expected);
    }
}

// Three refusals in one document: an array of a kind the engine does not build, a count of 0, and
// a source that no node registered. The first node has no direction, distance or count, so it must
// be refused by its arrayType before those are read.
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
    // A result of 0 means that the run finished, not that every node was built; the built flags
    // tell that.
    ASSERT_EQ(Run({{"name", "refused"}, {"sequences", sequences}}, Out("refused.prt"), &report), 0) << report.dump(1);
    EXPECT_NEAR(Measure(Out("refused.prt")).volume, 24, 1e-9);
    for (std::size_t i : {2u, 3u, 4u}) EXPECT_FALSE(report["nodes"][i]["built"].get<bool>()) << i;
    // These refusals are ordinary outcomes and do not throw. The key is left out of the report
    // when no node threw, so its absence is what is checked.
    EXPECT_FALSE(report.contains("nodeExceptions"));
    // The log must name the reason for each refusal: the array is not a feature array, the count 0
    // is not positive, and the source id is not in the feature map.
    const std::string log = EngineLog();
    EXPECT_NE(log.find("（不是特征阵列 —— 实体阵列本实现没有通路，如实报出来，不静默）"), std::string::npos);
    EXPECT_NE(log.find("[polarArray] ★ 实例数=0 不是正数"), std::string::npos);
    EXPECT_NE(log.find("[linearArray] ★ 源特征没登记在 featureMap 里 id=nobody"), std::string::npos);
}

// Arrays whose numbers are missing or give no step end the node with a warning before any datum is made: the
// block stays as it was, nothing is patterned, and the build goes on.
TEST_F(LegacyTest, ArraysWithoutUsableNumbersEndTheNodeWithAWarning) {
    // Both nodes are complete, and each case spoils a single thing in one of them, so a failure
    // points at that one value.
    const json row = {{"id", "a"},         {"type", "linearArray"},        {"name", "row"},
                      {"features", {"e"}}, {"direct", Direction(1, 0, 0)}, {"distance", 10},
                      {"itemNumber", 3},   {"secondDirection", false}};
    const json ring = {{"id", "a"},         {"type", "polarArray"},       {"name", "ring"},
                       {"features", {"e"}}, {"axis", Direction(0, 0, 1)}, {"itemNumber", 6},
                       {"angle", 360}};
    // The node is taken by value, here and in the next helper, so the shared base nodes stay
    // intact and the calls can be nested.
    const auto without = [](json node, const char* key) {
        node.erase(key);
        return node;
    };
    const auto with = [](json node, const char* key, const json& value) {
        node[key] = value;
        return node;
    };
    // A missing field ends the node by an exception, which the report counts; a number that is
    // there but unusable, such as a zero length or a count of −2, is refused without one. The log
    // numbers nodes from 1, so "[node 3]" is the report's node 2.
    struct Case {
        const char* name;
        json node;
        bool exception;  // counted among the nodes whose build threw: a field that cannot be read, or an exception
        const char* logged;
    } cases[] = {
        {"linear without a distance", without(row, "distance"), true, "的字段 \"distance\" 缺失 —— 这个节点建不了"},
        {"linear without a count", without(row, "itemNumber"), true, "[node 3] ★★ 该节点抛出 C++ 异常"},
        {"linear direction without dz", with(row, "direct", without(Direction(1, 0, 0), "dz")), true,
         "的字段 \"dz\" 缺失 —— 这个节点建不了"},
        {"linear direction of length 0", with(row, "direct", Direction(0, 0, 0)), false,
         "[linearArray] ★ 第 1 方向的长度为 0"},
        {"linear count of 0", with(row, "itemNumber", 0), false, "[linearArray] ★ 第 1 方向实例数=0 不是正数"},
        {"second direction of length 0",
         with(with(with(with(row, "secondDirection", true), "direct2", Direction(0, 0, 0)), "distance2", 5),
              "itemNumber2", 2),
         false, "[linearArray] ★ 第 2 方向的长度为 0"},
        {"polar without an angle", without(ring, "angle"), true, "的字段 \"angle\" 缺失 —— 这个节点建不了"},
        {"polar count of 0", with(ring, "itemNumber", 0), false, "[polarArray] ★ 实例数=0 不是正数"},
        {"polar count below 0", with(ring, "itemNumber", -2), false, "[polarArray] ★ 实例数=-2 不是正数"},
        {"polar axis of length 0", with(ring, "axis", Direction(0, 0, 0)), false, "[polarArray] ★ 轴方向的长度为 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log has to be closed before its folder is removed; the next run then starts a new
        // one. Without this, a message from an earlier case could satisfy the search at the end of
        // the loop.
        V1CloseLog();
        fs::remove_all(dir_ + "/plugin/logs");
        json sequences = Box();
        sequences.push_back(c.node);
        // The case's place in the table names the file, n_0 to n_9, as the names hold spaces. The
        // loop variable must stay a reference for this subtraction to work.
        const std::string target = Out(std::string("n_") + std::to_string(&c - cases) + ".prt");
        json report;
        ASSERT_EQ(Run({{"name", "numbers"}, {"sequences", sequences}}, target, &report), 0) << report.dump(1);
        EXPECT_FALSE(report["nodes"][2]["built"].get<bool>());
        // The default of 0 covers the cases that threw nothing, where the report has no such key.
        EXPECT_EQ(report.value("nodeExceptions", 0), c.exception ? 1 : 0);
        EXPECT_NEAR(Measure(target).volume, 24, 1e-9);
        // The one feature counted is the box's own extrude: a copy left by a half-built pattern
        // would raise the number even if it lay on the source.
        EXPECT_EQ(report["featureTypeCounts"]["917"], 1);
        // The counts are keyed by the feature type's number as text, and a type with no features
        // has no key. An axis here would mean that the node got as far as making its datums before
        // it gave up.
        EXPECT_FALSE(report["featureTypeCounts"].contains(std::to_string(PRO_FEAT_DATUM_AXIS))) << "no axis is left";
        EXPECT_NE(EngineLog().find(c.logged), std::string::npos) << EngineLog();
    }
}

}  // namespace
