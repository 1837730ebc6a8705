// The v1 chamfer builder: chamfers on the edges the document points at, with their dimension schemes.
#include <gtest/gtest.h>

#include "platform/simhost/simhost.h"
#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using legacytest::BlockDocument;
using legacytest::LegacyTest;
using nlohmann::json;

using legacytest::P;

// The top front edge of the block (y = 0, z = 10), 40 long.
json FrontEdge(bool adjacent = false) {
    json record = {{"topoType", "edge"}, {"edgeCenter", P(20, 0, 10)}};
    if (adjacent) record["adjFace1"] = P(20, 10, 10);  // on the top face
    return record;
}

TEST_F(LegacyTest, ChamfersCutTheirLegsAndSettleTheirScheme) {
    struct Case {
        const char* name;
        json chamfer;
        double removed;
        int guessed;
    } cases[] = {
        {"equal",
         {{"chamferType", "equidistant"}, {"distance", 2}, {"chamferTopos", {FrontEdge()}}},
         0.5 * 2 * 2 * 40,
         0},
        {"equal legs",
         {{"chamferType", "twoDistance"},
          {"distance1", 2},
          {"distance2", 2.0000000005},
          {"chamferTopos", {FrontEdge()}}},
         0.5 * 2 * 2 * 40,
         0},
        {"45 on a square edge",
         {{"chamferType", "distanceAndAngle"}, {"distance", 3}, {"angle", 45}, {"chamferTopos", {FrontEdge()}}},
         0.5 * 3 * 3 * 40,
         0},
        {"two legs guessed",
         {{"chamferType", "twoDistance"}, {"distance1", 2}, {"distance2", 3}, {"chamferTopos", {FrontEdge()}}},
         0.5 * 2 * 3 * 40,
         1},
        {"two legs from adjFace1",
         {{"chamferType", "twoDistance"}, {"distance1", 2}, {"distance2", 3}, {"chamferTopos", {FrontEdge(true)}}},
         0.5 * 2 * 3 * 40,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json document = BlockDocument("chamfer");
        json node = c.chamfer;
        node["id"] = "c";
        node["type"] = "chamfer";
        node["name"] = "C";
        document["sequences"].push_back(node);
        const std::string target = Out(std::string("ch_") + std::to_string(&c - cases) + ".prt");
        json report;
        ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"].back()["built"].get<bool>());
        EXPECT_NEAR(Measure(target).volume, 8000 - c.removed, 1e-6);
        EXPECT_EQ(report.value("chamferRefSurfaceGuessed", 0), c.guessed);
    }
}

TEST_F(LegacyTest, ChamferWithoutEdgesMakesNoFeature) {
    json document = BlockDocument("bare");
    document["sequences"].push_back({{"id", "c"},
                                     {"type", "chamfer"},
                                     {"name", "C"},
                                     {"chamferType", "equidistant"},
                                     {"distance", 2},
                                     {"chamferTopos", {{{"topoType", "edge"}, {"edgeCenter", P(20, 10, 10)}}}}});
    json report;
    ASSERT_EQ(Run(document, Out("bare.prt"), &report), 0);
    EXPECT_FALSE(report["nodes"].back()["built"].get<bool>());
    EXPECT_NEAR(Measure(Out("bare.prt")).volume, 8000, 1e-6);
    EXPECT_NE(EngineLog().find("绝不拿面凑数"), std::string::npos);
}

// The host refuses the reference of the first edge the chamfer node picks: the pump called after the block's
// extrude (node 2) scripts the refusal for the next reference made, which is the chamfer's first edge.
void RefuseTheNextReferenceAfterTheBlock(int done, int) {
    if (done == 2) simhost::ScriptStatus("ProSelectionToReference", 1, PRO_TK_GENERAL_ERROR);
}

// An edge the host gives no reference for is not in the chamfer and is not counted: with a second edge the
// chamfer cuts that one only; alone, the node gives up without a feature.
TEST_F(LegacyTest, ChamferEdgeWithoutAReferenceIsNotCounted) {
    const json back = {{"topoType", "edge"}, {"edgeCenter", P(20, 20, 10)}};
    struct Case {
        const char* name;
        json topos;
        bool built;
        double removed;
        const char* logged;
    } cases[] = {
        {"one of two", {FrontEdge(), back}, true, 0.5 * 2 * 2 * 40, "[chamfer] 拾到 1 条边 id=c"},
        {"the only one", json::array({FrontEdge()}), false, 0, "[chamfer] ★ 放弃：一条边都没拾到 id=c name=C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V1CloseLog();
        legacytest::fs::remove_all(dir_ + "/plugin/logs");
        json document = BlockDocument("unreferenced");
        document["sequences"].push_back({{"id", "c"},
                                         {"type", "chamfer"},
                                         {"name", "C"},
                                         {"chamferType", "equidistant"},
                                         {"distance", 2},
                                         {"chamferTopos", c.topos}});
        V1SetPumpCallback(&RefuseTheNextReferenceAfterTheBlock);
        const std::string target = Out(std::string("u_") + std::to_string(&c - cases) + ".prt");
        json report;
        const int result = Run(document, target, &report);
        V1SetPumpCallback(nullptr);
        ASSERT_EQ(result, 0) << report.dump(1);
        EXPECT_EQ(report["nodes"][2]["built"].get<bool>(), c.built);
        EXPECT_NEAR(Measure(target).volume, 8000 - c.removed, 1e-6);
        const std::string log = EngineLog();
        EXPECT_NE(log.find("[chamfer]   ★ ProSelectionToReference=-1"), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

}  // namespace
