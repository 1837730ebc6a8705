// Rounds on real blocks: the main pass, the retry rungs, the deferred retry after the whole-model regeneration
// and the hand-over to the repair after the reply, checked on the geometry and on the reply.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "brimlet/detail/fillet_heal.h"
#include "brimlet/detail/round.h"
#include "brimlet/pipeline/entry.h"
#include "brimlet/pipeline/part.h"
#include "platform/math_constants.h"
#include "platform/win32/win32_sim.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "tests/brimlet/profile_builder_test_support.h"
#include "tests/support/engine_request.h"

namespace {

using buildertest::Doc;
using buildertest::RectSketch;
using nlohmann::json;
namespace fs = std::filesystem;
double RoundLoss(double r, double length) { return (1 - kPi / 4) * r * r * length; }

json Edge(double x, double y, double z, double dx, double dy, double dz) {
    return {{"topoType", "edge"}, {"type", "line"}, {"midPt", {x, y, z}}, {"direction", {dx, dy, dz}}};
}
json VerticalEdge(double x, double y) { return Edge(x, y, 5, 0, 0, 1); }
const json kTopFrontEdge = Edge(20, 0, 10, 1, 0, 0);                 // the top edge of length 40 at y = 0
const json kCorner = {{"topoType", "edge"}, {"midPt", {0, 0, 10}}};  // three edges meet: no certain pick
const json kInside = {{"topoType", "edge"}, {"type", "line"}, {"midPt", {20, 10, 5}}};

json Round(const std::string& id, json r, json topos) {
    json n = {{"id", id}, {"type", "fillet"}, {"name", "R_" + id}, {"filletTopos", topos}};
    if (!r.is_null()) n["r"] = r;
    return n;
}

// The 40×20×10 block (x 0..40, y 0..20, z 0..10) and the nodes after it.
json BlockDoc(json more) {
    json bodies = {RectSketch("s", 0, 0, 40, 20),
                   {{"id", "block"},
                    {"type", "extrude"},
                    {"name", "BLOCK"},
                    {"sketchIds", {"s"}},
                    {"boolType", "new"},
                    {"n1Height", 10}}};
    for (json& n : more) bodies.push_back(n);
    return Doc(bodies);
}

class RoundTest : public buildertest::BuilderTest {
protected:
    // The block first, then the rounds node by node as the part driver calls them.
    double BuildWithRounds(const json& document) {
        json blockOnly = document;
        json rounds = json::array();
        json& bodies = blockOnly["bodies"];
        for (std::size_t i = bodies.size(); i-- > 0;)
            if (bodies[i]["type"] == "fillet") {
                rounds.insert(rounds.begin(), bodies[i]);
                bodies.erase(i);
            }
        Build(blockOnly);
        for (json& node : rounds) {
            doc_["bodies"].push_back(node);
            zelto::BuildFilletGuarded(doc_["bodies"].back(), &part_);
        }
        return Volume(part_);
    }

    int FaceCount() { return static_cast<int>(Topo(part_).faces.size()); }
    int FeatureCount() { return CountFeatures(part_); }
};

TEST_F(RoundTest, RoundsTakeTheirMaterialOffTheEdges) {
    struct Case {
        const char* name;
        json topos;
        double loss;
        int faces;
    } cases[] = {
        {"four vertical edges",
         {VerticalEdge(0, 0), VerticalEdge(40, 0), VerticalEdge(40, 20), VerticalEdge(0, 20)},
         4 * RoundLoss(2, 10),
         10},
        {"one top edge of length 40", json::array({kTopFrontEdge}), RoundLoss(2, 40), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        featureMap.clear();
        featureWarnings.clear();
        const double v = BuildWithRounds(BlockDoc(json::array({Round("f1", 2, c.topos)})));
        EXPECT_NEAR(v, 8000 - c.loss, 1e-6 * 8000);
        EXPECT_EQ(FaceCount(), c.faces);
        ASSERT_EQ(featureMap.count("f1"), 1u);
        EXPECT_EQ(featureNameMap["f1"], "R_f1");
        EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
        EXPECT_TRUE(zelto::g_deferredFillets.empty());
    }
}

TEST_F(RoundTest, MissingRadiusOrEdgeListGivesTheNodeUp) {
    struct Case {
        json node;
        const char* text;
    } cases[] = {
        {Round("f1", nullptr, json::array({kTopFrontEdge})),
         "上游 JSON 的 \"r\" 缺失或为 null —— 放弃本节点（id=f1 name=R_f1）（没有半径就建不出圆角）"},
        {{{"id", "f1"}, {"type", "fillet"}, {"name", "R_f1"}, {"r", 2}},
         "上游 JSON 的 \"filletTopos\" 缺失或为 null —— 放弃本节点（id=f1 name=R_f1）（没有要倒圆的边）"},
    };
    for (const Case& c : cases) {
        featureWarnings.clear();
        BuildWithRounds(BlockDoc(json::array({c.node})));
        ASSERT_EQ(featureWarnings.size(), 1u);
        EXPECT_EQ(featureWarnings[0].reason, c.text);
        EXPECT_EQ(featureWarnings[0].featName, "R_f1");
        EXPECT_EQ(featureMap.count("f1"), 0u);
        EXPECT_TRUE(zelto::g_deferredFillets.empty());
    }
    EXPECT_EQ(EngineLog().find("[fillet] ProFeatureWithoptionsCreate="), std::string::npos);
}

TEST_F(RoundTest, UncertainPickIsRefusedAndTheReplyCountsTheEdgesRounded) {
    const double v = BuildWithRounds(BlockDoc(json::array({Round("f1", 2, {VerticalEdge(40, 20), kCorner})})));
    EXPECT_NEAR(v, 8000 - RoundLoss(2, 10), 1e-6 * 8000);
    EXPECT_EQ(featureMap.count("f1"), 1u);
    const FeatureWarning* w =
        FindWarning("R_f1", "这条圆角只倒上了 1/2 条棱：另外 1 条在重建的模型里【那个坐标上没有棱】");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->creoType, "fillet");
    EXPECT_NE(EngineLog().find("[fillet] 第 1 个 topo(edge) 拾不到 id=f1 name=R_f1 —— "), std::string::npos);
    EXPECT_NE(EngineLog().find("【拒收】"), std::string::npos);
}

TEST_F(RoundTest, RoundWithNoEdgeIsNotHandedToTheHost) {
    const int before = [&] {
        Build(BlockDoc({}));
        return FeatureCount();
    }();
    doc_["bodies"].push_back(Round("f1", 2, {kCorner, kInside}));
    zelto::BuildFilletGuarded(doc_["bodies"].back(), &part_);
    EXPECT_EQ(FeatureCount(), before);
    const FeatureWarning* w =
        FindWarning("R_f1", "一条参考边都没收集到 id=f1 name=R_f1 —— 圆角特征不会生成（2 个 topo 全部拾取失败）");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->level, 3);
    EXPECT_EQ(w->kind, kWarningFailed);
    EXPECT_TRUE(zelto::g_deferredFillets.empty());
    EXPECT_EQ(EngineLog().find("[fillet] ProFeatureWithoptionsCreate="), std::string::npos);
}

TEST_F(RoundTest, RoundTooLargeClimbsEveryRungAndIsDeferred) {
    Build(BlockDoc({}));
    const int before = FeatureCount();
    doc_["bodies"].push_back(Round("f1", 15, json::array({kTopFrontEdge})));
    json& node = doc_["bodies"].back();
    zelto::BuildFilletGuarded(node, &part_);

    EXPECT_EQ(FeatureCount(), before);  // every false success deleted again
    EXPECT_EQ(featureMap.count("f1"), 0u);
    EXPECT_TRUE(featureWarnings.empty());  // the deferred round has its say later
    ASSERT_EQ(zelto::g_deferredFillets.size(), 1u);
    // The queued copy is the node as the document gave it: the ladder's state travels in the builder's
    // arguments, never in the node (the main pass's count of loose picks shows in the Z1 line below).
    EXPECT_EQ(zelto::g_deferredFillets[0], node);
    for (const auto& member : node.items()) EXPECT_NE(member.key().rfind("__", 0), 0u) << member.key();

    const std::string log = EngineLog();
    for (const char* line : {"[fillet] 这条圆角 Creo 说建成了（返回 0），但模型面数一张都没变（建前 6 建后 6）",
                             "整档不进（Z1 预判）", "主趟失败 —— 走重试第 2 档（剔边 + 不做相切自动延伸）",
                             "[fillet][重试2] 第 0 个 topo(edge) 第 0 段 边id=", "内二面角=90.0000°",
                             "前两档失败 —— 走重试第 3 档", "[fillet][重试3] 第 0 个 topo 近旁没有孪生边",
                             "[fillet][重试3] 面-面圆角 ProFeatureWithoptionsCreate=0 id=f1 面对 1 组",
                             "[fillet][重试3] 面-面圆角建成但模型面数一张都没变（建前 6 建后 6）",
                             "[fillet] id=f1 name=R_f1 三档都没建成 —— 登记到【整模再生后延迟重试】"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(RoundTest, RetryRungsBuildWhatTheMainPassCouldNot) {
    struct Case {
        const char* name;
        int refusals;  // creations the host refuses from the main pass on
        json topos;
        double loss;
        const char* reason;
    } cases[] = {
        {"rung 1 drops the loose pick",
         1,
         {Edge(20, 0.0015, 10, 1, 0, 0), VerticalEdge(40, 20)},
         RoundLoss(2, 10),
         "这条圆角主趟被 Creo 整条拒收（status=-1），重试第 1 档建成（剔掉拾得不准的边，剔掉 1 条距定位点 >0.00100mm 的边）。"},
        {"rung 2 builds without the tangent chain", 1, json::array({kTopFrontEdge}), RoundLoss(2, 40),
         "重试第 2 档建成（未做相切自动延伸）。"},
        {"rung 3 rounds between the faces", 2, json::array({kTopFrontEdge}), RoundLoss(2, 40),
         "重试第 3 档建成（面-面圆角，边引用被孪生边病灶卡死）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        featureMap.clear();
        featureWarnings.clear();
        Build(BlockDoc({}));
        for (int k = 1; k <= c.refusals; ++k)
            simhost::ScriptStatus("ProFeatureWithoptionsCreate", k, PRO_TK_GENERAL_ERROR);
        doc_["bodies"].push_back(Round("f1", 2, c.topos));
        zelto::BuildFilletGuarded(doc_["bodies"].back(), &part_);
        EXPECT_NEAR(Volume(part_), 8000 - c.loss, 1e-6 * 8000);
        EXPECT_EQ(featureMap.count("f1"), 1u);
        EXPECT_TRUE(FindWarning("R_f1", c.reason)) << (featureWarnings.empty() ? "" : featureWarnings.back().reason);
        EXPECT_TRUE(zelto::g_deferredFillets.empty());
    }
}

TEST_F(RoundTest, DeferredRoundWithoutLocatingPointsGetsItsLastAttempt) {
    Build(BlockDoc({}));
    const json topFace = {
        {"topoType", "face"}, {"type", "plane"}, {"pointOnFace", {20, 10, 10}}, {"normal", {0, 0, 1}}};
    doc_["bodies"].push_back(Round("f1", 15, json::array({topFace})));
    zelto::BuildFilletGuarded(doc_["bodies"].back(), &part_);
    ASSERT_EQ(zelto::g_deferredFillets.size(), 1u);
    g_pendingFilletHeals.clear();
    zelto::RetryDeferredFillets(&part_);

    EXPECT_TRUE(zelto::g_deferredFillets.empty());
    EXPECT_TRUE(g_pendingFilletHeals.empty());
    const FeatureWarning* w = FindWarning(
        "R_f1",
        "这条圆角整条建不出来（4 条参考边，重试 3 档 + 整模再生后的延迟重试都没建成）—— 产出里这些位置仍是尖角");
    ASSERT_TRUE(w);
    EXPECT_EQ(featureWarnings.size(), 1u);  // the quiet deferred pass added none
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[fillet][重试3] 第 0 个 topo 不是 edge —— 面-面档整档弃权 id=f1"), std::string::npos);
    EXPECT_NE(log.find("[fillet] 延迟重试完成：0/1 条建成"), std::string::npos);
    EXPECT_NE(log.find("延迟重试第一轮没建成 —— 进入重开档复核"), std::string::npos);
    EXPECT_NE(
        log.find(
            "[fillet][重开续段] 登记 0 条待补圆角（顶层导出；模型级歪边签名=-1.000000mm，仅诊断不再当闸门），1 条按原拓扑落终局"),
        std::string::npos);
}

TEST(RoundArcSpec, CirclesAndArcsOfSelectors) {
    zelto::TopoEdgeSelector circle;
    circle.type = "circle";
    circle.hasCenter = circle.hasRadius = circle.hasMidPt = true;
    circle.center = {1, 2, 3};
    circle.radius = 4;
    circle.midPt = {5, 2, 3};
    EXPECT_FALSE(zelto::ArcSpecOfSelector(circle).valid);  // no axis direction
    circle.hasDirection = true;
    circle.direction = {0, 0, 2};
    const zelto::FilletArcSpec full = zelto::ArcSpecOfSelector(circle);
    EXPECT_TRUE(full.valid);
    EXPECT_TRUE(full.fullCircle);
    EXPECT_EQ(full.axis, (zelto::Vec3{0, 0, 1}));
    EXPECT_EQ(full.startPt, circle.midPt);

    zelto::TopoEdgeSelector arc;
    arc.type = "arc";
    arc.hasCenter = arc.hasRadius = arc.hasStartPt = arc.hasEndPt = arc.hasMidPt = true;
    arc.radius = 1;
    arc.startPt = {1, 0, 0};
    arc.endPt = {0, 1, 0};
    arc.midPt = {0.7071, 0.7071, 0};
    const zelto::FilletArcSpec quarter = zelto::ArcSpecOfSelector(arc);
    EXPECT_TRUE(quarter.valid);
    EXPECT_FALSE(quarter.fullCircle);
    EXPECT_EQ(quarter.axis, (zelto::Vec3{0, 0, 1}));  // (start − centre) × (end − centre)
    arc.endPt = {-1, 0, 0};                           // collinear with the centre: no plane
    const zelto::FilletArcSpec none = zelto::ArcSpecOfSelector(arc);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.axis, (zelto::Vec3{0, 0, 1}));
}

// The whole request: the part export with its deferred retry, the reply, and the repair after it.
using RoundRequestTest = testsupport::PipelineTest;

TEST_F(RoundRequestTest, RoundTooLargeBecomesARepairThatStillFailsAfterTheReply) {
    zelto::Response reply = Export(BlockDoc(json::array({Round("f1", 15, json::array({kTopFrontEdge}))})), "toolarge");
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(Count(reply, "f1", "这个节点【一个特征都没建出来】"), 1);
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[fillet] 整模再生完成 —— 对 1 条整条失败的圆角做延迟重试"), std::string::npos);
    EXPECT_NE(log.find("[fillet] 延迟重试完成：0/1 条建成"), std::string::npos);
    EXPECT_NE(log.find("[fillet][重开续段] id=f1 name=R_f1 参考边偏离="), std::string::npos);
    EXPECT_NE(log.find("[fillet][重开续段] 登记 1 条待补圆角（顶层导出；"), std::string::npos);
    EXPECT_EQ(log.find("[SEH]"), std::string::npos);

    PendingContinuation repair = TakePendingContinuation();
    ASSERT_TRUE(static_cast<bool>(repair));
    simhost::ReturnToHost();
    repair(reply);
    EXPECT_EQ(Count(reply, "R_f1", "这条圆角整条建不出来（重试 3 档 + 整模再生后的延迟重试 + 重开续段都没建成"), 1);
    EXPECT_EQ(reply.skipped, static_cast<std::int64_t>(reply.warnings.size()));
    EXPECT_NEAR(SavedVolume(), 8000, 1e-6 * 8000);
}

// The host refuses the round in the export session, the deferred retry included; the repair after the reply
// builds it on the saved part. A node the repair rebuilt is no geometry loss in the reply any more, whether its
// first failure was the driver's "built nothing" warning or its builder's own words about it.
TEST_F(RoundRequestTest, ARoundTheRepairRebuildsLosesItsGeometryLossMark) {
    const struct {
        const char* label;
        json topos;
        int refused;         // the round's creations in the export session
        const char* healed;  // the repair's line about the round
    } cases[] = {
        {"silent builder", json::array({kTopFrontEdge}), 6, "边 1/1 create=0 featStatus=0 拾取最远=0.000000mm -> 建成"},
        // The main pass's words about the edge that is not there stand for the node's loss.
        {"builder spoke of a missing edge", json::array({kTopFrontEdge, Edge(20, 50, 50, 1, 0, 0)}), 4,
         "边 1/2 create=0 featStatus=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The block's sketch and extrusion are the first five creations; every creation of the round in the export
        // session fails (with no edge missing, the face-pair rung tries too).
        for (int nth = 6; nth < 6 + c.refused; ++nth)
            simhost::ScriptStatus("ProFeatureWithoptionsCreate", nth, PRO_TK_GENERAL_ERROR);
        zelto::Response reply =
            Export(BlockDoc(json::array({Round("f1", 2, c.topos)})), "relost" + std::to_string(&c - cases));
        ASSERT_EQ(reply.code, 0) << reply.message;
        const auto losses = [&reply] {
            int n = 0;
            for (const FeatureWarning& w : reply.warnings)
                n += (w.featName == "f1" || w.featName == "R_f1") && IsGeometryLoss(w) ? 1 : 0;
            return n;
        };
        EXPECT_EQ(losses(), 1);  // the export session left the round out
        EXPECT_NEAR(SavedVolume(), 8000, 1e-6 * 8000);

        PendingContinuation repair = TakePendingContinuation();
        ASSERT_TRUE(static_cast<bool>(repair));
        simhost::ReturnToHost();
        repair(reply);
        EXPECT_NE(EngineLog().find(std::string("[fillet][重开续段] R_f1（f1）r=2.0000 ") + c.healed),
                  std::string::npos);
        EXPECT_NEAR(SavedVolume(), 8000 - RoundLoss(2, 40), 1e-6 * 8000);
        EXPECT_EQ(losses(), 0);
        EXPECT_EQ(reply.skipped, static_cast<std::int64_t>(reply.warnings.size()));
    }
}

TEST_F(RoundRequestTest, RoundBrokenOffByAnAccessViolationIsBuiltByTheDeferredRetry) {
    // Only the round's main pass allocates a curve collection in this document.
    simhost::RaiseAccessViolationIn("ProCrvcollectionAlloc");
    zelto::Response reply = Export(BlockDoc(json::array({Round("f1", 2, json::array({kTopFrontEdge}))})), "violated");
    ASSERT_EQ(reply.code, 0) << reply.message;
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[SEH] fillet:main 触发 EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
    EXPECT_NE(log.find("主趟触发访问违例（已围堵）—— 登记到【整模再生后延迟重试】"), std::string::npos);
    EXPECT_NE(log.find("[fillet] 延迟重试完成：1/1 条建成"), std::string::npos);
    // Built after all: the reply does not say the node left nothing, and the saved part has the round.
    EXPECT_EQ(Count(reply, "f1", "一个特征都没建出来"), 0);
    EXPECT_TRUE(reply.warnings.empty()) << reply.warnings.front().reason;
    EXPECT_NEAR(SavedVolume(), 8000 - RoundLoss(2, 40), 1e-6 * 8000);
}

// Two rounds of one name, both refused in the export session: the repair rebuilds the first; the second, too large
// for the block, stays lost. The main pass's words about the second's missing edge stand for its loss, and still do
// once the first is repaired; so too when a round before them, broken off in its main pass, is built by the
// deferred retry and its "built nothing" warning leaves the reply.
TEST_F(RoundRequestTest, TheRepairOfARoundLeavesTheLossOfAnotherOfTheSameName) {
    const struct {
        const char* label;
        bool brokenOffFirst;
        int refusedTo;  // the creations from the sixth (after the block's five) to this one fail...
        int built;      // ...but this one
        double volume;  // after the repair
    } cases[] = {
        {"two rounds", false, 16, 0, 8000 - RoundLoss(2, 40)},
        {"a round built late before them", true, 17, 12, 8000 - RoundLoss(2, 40) - RoundLoss(2, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        json repaired = Round("f1", 2, json::array({kTopFrontEdge}));
        json lost = Round("f2", 15, json::array({Edge(20, 20, 10, 1, 0, 0), Edge(20, 50, 50, 1, 0, 0)}));
        repaired["name"] = lost["name"] = "R";
        json rounds = json::array({repaired, lost});
        if (c.brokenOffFirst) {
            rounds.insert(rounds.begin(), Round("f0", 2, json::array({VerticalEdge(0, 20)})));
            simhost::RaiseAccessViolationIn("ProCrvcollectionAlloc");  // the first round's main pass only
        }
        for (int nth = 6; nth < c.refusedTo; ++nth)
            if (nth != c.built) simhost::ScriptStatus("ProFeatureWithoptionsCreate", nth, PRO_TK_GENERAL_ERROR);
        zelto::Response reply = Export(BlockDoc(rounds), "samename" + std::to_string(&c - cases));
        ASSERT_EQ(reply.code, 0) << reply.message;
        const auto losses = [&reply] {
            std::vector<std::string> reasons;
            for (const FeatureWarning& w : reply.warnings)
                if (IsGeometryLoss(w)) reasons.push_back(w.featName + ": " + w.reason);
            return reasons;
        };
        ASSERT_EQ(losses().size(), 2u);
        if (c.brokenOffFirst) {
            EXPECT_NE(EngineLog().find("[fillet] 延迟重试完成：1/3 条建成"), std::string::npos);
        }

        PendingContinuation repair = TakePendingContinuation();
        ASSERT_TRUE(static_cast<bool>(repair));
        simhost::ReturnToHost();
        repair(reply);
        EXPECT_NE(EngineLog().find("[fillet][重开续段] R（f1）r=2.0000 边 1/1 create=0 featStatus=0"),
                  std::string::npos);
        EXPECT_EQ(Count(reply, "R", "这条圆角整条建不出来（重试 3 档 + 整模再生后的延迟重试 + 重开续段都没建成"), 1);
        EXPECT_NEAR(SavedVolume(), c.volume, 1e-6 * 8000);
        const std::vector<std::string> left = losses();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].rfind("R: 这条圆角只倒上了 1/2 条棱", 0), 0u) << left[0];
    }
}

}  // namespace

// The deferred retry builds a round broken off in its main pass and takes back the driver's "built nothing" warning
// about it; a round whose id is the first one's name, too large for the block, keeps its own.
TEST_F(RoundRequestTest, ARoundBuiltLateLeavesTheBuiltNothingWarningOfANodeWhoseIdIsItsName) {
    json late = Round("f1", 2, json::array({VerticalEdge(0, 20)}));
    late["name"] = "f2";
    simhost::RaiseAccessViolationIn("ProCrvcollectionAlloc");  // the first round's main pass only
    zelto::Response reply =
        Export(BlockDoc(json::array({late, Round("f2", 15, json::array({kTopFrontEdge}))})), "idisname");
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_NE(EngineLog().find("[fillet] 延迟重试完成：1/2 条建成"), std::string::npos);
    EXPECT_EQ(Count(reply, "f1", "一个特征都没建出来"), 0);
    EXPECT_EQ(Count(reply, "f2", "这个节点【一个特征都没建出来】"), 1);
}
