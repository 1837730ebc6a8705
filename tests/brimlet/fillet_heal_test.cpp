// The repair of pending rounds on the saved part, run as the continuation chain of a build through the scheduler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/detail/fillet_heal.h"
#include "brimlet/pipeline/entry.h"
#include "common/engine_log.h"
#include "platform/math_constants.h"
#include "platform/win32/win32_sim.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_request.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
const char kStale[] = "一个特征都没建出来";

FeatureWarning Warning(const std::string& featName, const std::string& reason) {
    FeatureWarning w;
    w.featName = featName;
    w.creoType = "fillet";
    w.reason = reason;
    w.level = 3;
    w.kind = 3;
    return w;
}

class FilletHealTest : public testsupport::PipelineTest {
protected:
    // A 40×20×10 block (x in [0, 40], y in [0, 10], z in [-20, 0]) saved as <name>.prt and erased from the
    // session, as the part export leaves it. Its path.
    std::string SavedBlock(const std::string& name) {
        ProMdl mdl = BuildBlock(name);
        EXPECT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
        EXPECT_EQ(ProMdlErase(mdl), PRO_TK_NO_ERROR);
        simhost::ReturnToHost();
        return dir_ + "/" + name + ".prt";
    }

    int Versions(const std::string& name) {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind(name + ".prt.", 0) == 0) ++n;
        return n;
    }

    // The two long edges of the top face, and a point far from every edge.
    static PendingFilletHeal Record(const std::string& id, std::vector<zelto::Vec3> points, double radius = 2) {
        PendingFilletHeal h;
        h.nodeId = id;
        h.nodeName = "圆角" + id;
        h.radius = radius;
        h.points = std::move(points);
        h.edges.resize(h.points.size());  // no arc descriptions: straight edges, picked by distance
        h.deviation = 0.001;
        return h;
    }
    static constexpr zelto::Vec3 kRight{40, 10, -10};
    static constexpr zelto::Vec3 kLeft{0, 10, -10};
    static constexpr zelto::Vec3 kNowhere{20, 50, 50};

    // Runs the repair as the job's continuation and pumps until the build is delivered.
    zelto::Response RunChain(const std::string& target, std::vector<PendingFilletHeal> heals, zelto::Response reply,
                             int* rounds = nullptr) {
        auto job = std::make_shared<ondrel::Job>();
        bool delivered = false;
        job->done = [&delivered](const ondrel::EngineBuildResult&) { delivered = true; };
        job->targetPath = target;
        job->response = std::move(reply);
        FilletReopenContinuation reopen;
        reopen.heals = std::move(heals);
        reopen.targetPath = target;
        job->continuation = reopen;
        ondrel::ScheduleOnMainThread(0, [job] { RunJobStep(job); });
        EXPECT_TRUE(win32sim::RunUntil([&] { return delivered; }, 60000));
        if (rounds) *rounds = job->rounds;
        return job->response;
    }

    // Main-pass warnings: the round node's own outdated one, another node's, and an unrelated one of the node.
    static zelto::Response MainPassReply(json verdict) {
        zelto::Response r;
        r.warnings = {Warning("f1", std::string("圆角 f1：") + kStale),
                      Warning("f9", std::string("圆角 f9：") + kStale), Warning("f1", "半径按文档取整")};
        r.skipped = 3;
        if (!verdict.is_null()) r.extra["geometryVerdict"] = verdict;
        return r;
    }
};

TEST_F(FilletHealTest, CompleteRoundIsSavedAndTheReplyRefreshed) {
    struct Case {
        const char* name;
        bool firstCreateRefused;
    } cases[] = {{"first attempt builds it", false}, {"second attempt builds it", true}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string part = "whole" + std::to_string(k++);
        const std::string target = SavedBlock(part);
        const int versions = Versions(part);
        if (c.firstCreateRefused) simhost::ScriptStatus("ProFeatureWithoptionsCreate", 1, PRO_TK_GENERAL_ERROR);
        int rounds = 0;
        const zelto::Response r =
            RunChain(target, {Record("f1", {kRight, kLeft})},
                     MainPassReply({{"rebuiltFaces", 6}, {"sourceSolidFaces", 8}, {"grade", "明显缺面"}}), &rounds);
        EXPECT_EQ(rounds, 3);  // export -> fillet repair -> sweep -> finish
        EXPECT_EQ(r.code, 0);

        // The node's outdated warning is gone, the others stay; the summary comes last.
        EXPECT_EQ(Count(r, "f1", kStale), 0);
        EXPECT_EQ(Count(r, "f9", kStale), 1);
        EXPECT_EQ(Count(r, "f1", "半径按文档取整"), 1);
        EXPECT_EQ(r.warnings.back().featName, "part");
        EXPECT_NE(r.warnings.back().reason.find(
                      "（参考边偏离自身邻面最大 0.001000mm），1 条圆角当场建不出来；已在响应返回前把产出重新载入"
                      "（容差修复吃掉残壁）补建：1 条建成、0 条部分建成、0 条仍失败（regen=0 save=0）"),
                  std::string::npos)
            << r.warnings.back().reason;
        EXPECT_EQ(r.warnings.back().creoType, "fillet");
        EXPECT_EQ(r.warnings.back().featId, -1);
        EXPECT_EQ(Count(r, "圆角f1", "只覆盖实际收到的 2 段棱"), c.firstCreateRefused ? 1 : 0);
        EXPECT_EQ(r.skipped, static_cast<std::int64_t>(r.warnings.size()));
        EXPECT_EQ(r.warnings.size(), c.firstCreateRefused ? 4u : 3u);

        // Saved: the part on disk has both rounds.
        EXPECT_EQ(Versions(part), versions + 1);
        ProMdl healed = Reload(target);
        const double expected = 8000 - 2 * (4 - kPi) * 20;
        EXPECT_NEAR(Volume(healed), expected, expected * 1e-6);
        const Topology t = Topo(healed);
        EXPECT_EQ(t.faces.size(), 8u);

        const json& v = r.extra["geometryVerdict"];
        EXPECT_EQ(v["rebuiltFaces"], 8);
        EXPECT_EQ(v["rebuiltFacesBeforeHeal"], 6);
        EXPECT_EQ(v["rebuiltSolidFaces"], 8);
        EXPECT_EQ(v["rebuiltEdges"], static_cast<int>(t.edges.size()));
        EXPECT_DOUBLE_EQ(v["faceKeepRatio"].get<double>(), 1.0);
        EXPECT_EQ(v["grade"], "一致");

        const std::string log = EngineLog();
        EXPECT_NE(
            log.find(std::string(
                         "[fillet][重开续段] 圆角f1（f1）r=2.0000 边 2/2 create=0 featStatus=0 拾取最远=0.000000mm") +
                     (c.firstCreateRefused ? "（第二次尝试：无相切延伸）" : "") + " -> 建成"),
            std::string::npos);
        EXPECT_NE(log.find("[fillet][重开续段] f1 已补建 —— 摘掉主趟过时的「一个特征都没建出来」告警"),
                  std::string::npos);
        EXPECT_NE(log.find("[fillet][重开续段] 判决已按补建后的产出刷新：面 6 -> 8"), std::string::npos);
        ProMdlErase(healed);
    }
}

TEST_F(FilletHealTest, PartialRoundCountsTheEdgesItReached) {
    const std::string target = SavedBlock("partial");
    const zelto::Response r =
        RunChain(target, {Record("f1", {kRight, kLeft, kNowhere})}, MainPassReply({{"rebuiltFaces", 6}}));
    EXPECT_EQ(Count(r, "f1", kStale), 0);
    EXPECT_EQ(
        Count(r, "圆角f1", "这条圆角在重开续段只倒上了 2/3 条棱：其余 1 条在重建的模型里【定位点 0.05mm 内没有棱】"),
        1);
    EXPECT_EQ(Count(r, "part", "补建：0 条建成、1 条部分建成、0 条仍失败"), 1);
    EXPECT_EQ(r.skipped, static_cast<std::int64_t>(r.warnings.size()));
    ProMdl healed = Reload(target);
    const double expected = 8000 - 2 * (4 - kPi) * 20;
    EXPECT_NEAR(Volume(healed), expected, expected * 1e-6);
    // No source count in the verdict: counts refreshed, no ratio drawn.
    const json& v = r.extra["geometryVerdict"];
    EXPECT_EQ(v["rebuiltFaces"], 8);
    EXPECT_FALSE(v.contains("faceKeepRatio"));
}

TEST_F(FilletHealTest, VerdictRatioFallsBackToSourceFaces) {
    const std::string target = SavedBlock("ratio");
    const zelto::Response r =
        RunChain(target, {Record("f1", {kRight, kLeft})},
                 MainPassReply({{"rebuiltFaces", 6}, {"sourceSolidFaces", 0}, {"sourceFaces", 10}}));
    const json& v = r.extra["geometryVerdict"];
    EXPECT_DOUBLE_EQ(v["faceKeepRatio"].get<double>(), 0.8);
    EXPECT_EQ(v["grade"], "明显缺面");
}

TEST_F(FilletHealTest, NothingCreatedSavesNothing) {
    const std::string target = SavedBlock("none");
    const int versions = Versions("none");
    const json verdict = {{"rebuiltFaces", 6}, {"sourceSolidFaces", 8}};
    const zelto::Response r = RunChain(target, {Record("f1", {kNowhere, {20, -30, 40}})}, MainPassReply(verdict));
    // Only the record's failure warning is added; the main pass's warnings and verdict stay.
    ASSERT_EQ(r.warnings.size(), 4u);
    EXPECT_EQ(Count(r, "f1", kStale), 1);
    EXPECT_EQ(r.warnings.back().featName, "圆角f1");
    EXPECT_NE(r.warnings.back().reason.find("续段里 收边 0/2、create=-999、featStatus=-1）"), std::string::npos)
        << r.warnings.back().reason;
    EXPECT_EQ(r.skipped, 4);
    EXPECT_EQ(r.extra["geometryVerdict"], verdict);
    EXPECT_EQ(Versions("none"), versions);
    EXPECT_NEAR(Volume(Reload(target)), 8000, 1e-6);
}

TEST_F(FilletHealTest, AccessViolationStopsTheRunWithoutSaving) {
    const std::string target = SavedBlock("crash");
    const int versions = Versions("crash");
    const json verdict = {{"rebuiltFaces", 6}};
    // The second round is too large: the host keeps it failed, and deleting it faults.
    simhost::RaiseAccessViolationIn("ProFeatureWithoptionsDelete");
    const zelto::Response r = RunChain(
        target, {Record("f1", {kRight}), Record("f2", {kLeft}, 50), Record("f3", {kLeft})}, MainPassReply(verdict));
    EXPECT_EQ(Count(r, "圆角f2", "重开续段补建这条圆角时 Creo 内核触发访问违例（已围堵，进程会在响应回帧后重启）"), 1);
    EXPECT_EQ(Count(r, "圆角f3", ""), 0);
    EXPECT_EQ(
        Count(
            r, "part",
            "重开续段中途 Creo 内核触发访问违例：已补建的 1 条（外加部分建成 0 条）因不再保存而【未落盘】，剩余 1 条未尝试"),
        1);
    // Not on disk, so the first node's warning that it built nothing still holds.
    EXPECT_EQ(Count(r, "f1", kStale), 1);
    EXPECT_EQ(r.skipped, static_cast<std::int64_t>(r.warnings.size()));
    EXPECT_EQ(r.extra["geometryVerdict"], verdict);
    EXPECT_EQ(Versions("crash"), versions);
    EXPECT_NE(EngineLog().find("[SEH] fillet:heal(BuildConstantEdgeFillet) 触发 EXCEPTION_ACCESS_VIOLATION"),
              std::string::npos);
    EXPECT_EQ(simhost::SessionModelCount(), 1);  // neither saved nor erased
}

TEST_F(FilletHealTest, ReloadFailureGivesOneWarningForAllRecords) {
    const json verdict = {{"rebuiltFaces", 6}};
    const zelto::Response r =
        RunChain(dir_ + "/missing.prt", {Record("f1", {kRight}), Record("f2", {kLeft})}, MainPassReply(verdict));
    ASSERT_EQ(r.warnings.size(), 4u);
    EXPECT_EQ(r.warnings.back().featName, "part");
    EXPECT_NE(r.warnings.back().reason.find("重开续段：重新载入产出失败（retrieve="), std::string::npos);
    EXPECT_NE(r.warnings.back().reason.find("）—— 2 条孪生缝圆角未能补建，产出里这些位置仍是尖角"), std::string::npos);
    EXPECT_EQ(r.skipped, 4);
    EXPECT_EQ(r.extra["geometryVerdict"], verdict);
}

TEST_F(FilletHealTest, ExportRequestStartsWithNoPendingRepair) {
    // Left over from an earlier request: the next v2 request empties the list, so its chain is only the sweep.
    g_pendingFilletHeals.push_back(Record("old", {kRight}));
    bool delivered = false;
    StartEngineBuild(R"({"version": 2, "name": "plate", "units": {"length": "mm"}, "bodies": []})", "batch",
                     [&](const ondrel::EngineBuildResult&) { delivered = true; });
    EXPECT_TRUE(win32sim::RunUntil([&] { return delivered; }, 60000));
    EXPECT_TRUE(g_pendingFilletHeals.empty());
    EXPECT_NE(PluginLog().find("build_done code=0 rounds=2"), std::string::npos);
    EXPECT_EQ(EngineLog().find("[fillet][重开续段]"), std::string::npos);
}

// A rebuilt round's own warnings no longer count as its loss; a warning of the same name outside them keeps its
// mark, whichever of the rounds' outdated warnings went before.
TEST_F(FilletHealTest, ARebuiltRoundClearsTheLossMarksOfItsOwnWarningsOnly) {
    const std::string target = SavedBlock("marks");
    const auto marked = [](const std::string& featName, const std::string& reason) {
        FeatureWarning w = Warning(featName, reason);
        w.level = 0;
        w.lossClass = kLossGeometry;
        return w;
    };
    zelto::Response main;
    main.warnings = {marked("f1", std::string("圆角 f1：") + kStale), marked("圆角f2", "只倒上了 1/2 条棱"),
                     marked("圆角f2", "另一个同名节点的棱不在")};
    main.skipped = 3;
    std::vector<PendingFilletHeal> heals = {Record("f1", {kRight}), Record("f2", {kLeft})};
    heals[0].warningsFrom = 0;
    heals[0].warningsTo = 1;
    heals[1].warningsFrom = 1;
    heals[1].warningsTo = 2;
    const zelto::Response r = RunChain(target, heals, main);
    EXPECT_EQ(Count(r, "part", "补建：2 条建成、0 条部分建成、0 条仍失败"), 1);
    std::vector<std::string> losses;
    for (const FeatureWarning& w : r.warnings)
        if (IsGeometryLoss(w)) losses.push_back(w.reason);
    EXPECT_EQ(losses, std::vector<std::string>{"另一个同名节点的棱不在"});
    EXPECT_EQ(Count(r, "f1", kStale), 0);
    EXPECT_EQ(Count(r, "圆角f2", "只倒上了 1/2 条棱"), 1);
}

}  // namespace
