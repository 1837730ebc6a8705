// The snapshot shell end to end through the export request: nodes checked against STEP snapshots, a node
// that cannot build patched from its snapshot, patches that do not reconcile rolled back, and the report.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "brimlet/pipeline/entry.h"
#include "brimlet/run/temp_part.h"
#include "brimlet/snapshot/degrade.h"
#include "common/obs_store.h"
#include "platform/simhost/geom/geom.h"
#include "platform/win32/win32_sim.h"
#include "tests/brimlet/request_test_support.h"
#include "tests/support/loopback_http_server.h"

namespace {

using buildertest::Doc;
using buildertest::RectSketch;
using nlohmann::json;
namespace fs = std::filesystem;

json Box(const std::string& id, const std::string& sketch, double height, json extra = json::object()) {
    json node = {{"id", id}, {"type", "extrude"}, {"name", id}, {"sketchIds", {sketch}}, {"n1Height", height}};
    for (auto& [k, v] : extra.items()) node[k] = v;
    return node;
}

class DegradeTest : public buildertest::RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        fs::create_directories(dir_ + "/snap");
    }

    // A STEP snapshot of the boxes (x0, y0, x1, y1, height), built by toolkit calls in a part of its own.
    std::string Snapshot(const std::string& name, const std::vector<std::array<double, 5>>& boxes) {
        ProMdl part = NewPart("snap_" + name);
        for (const auto& b : boxes) {
            const int sk = Sketch(part, "FRONT", "SK" + std::to_string(&b - &boxes[0]),
                                  [&b](ProSection s) { Rect(s, b[0], b[1], b[2], b[3]); });
            ProFeature f{};
            ProErrorlist errs;
            EXPECT_EQ(Extrude(part, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, b[4], true},
                              {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs),
                      PRO_TK_NO_ERROR);
        }
        const std::string path = dir_ + "/snap/" + name + ".stp";
        EXPECT_EQ(ProIntf3DFileWriteWithDefaultProfile(part, PRO_INTF_EXPORT_STEP, simtest::W(path).c_str()),
                  PRO_TK_NO_ERROR);
        ProMassProperty mp{};
        ProSolidMassPropertyGet(part, nullptr, &mp);
        meta_[path] = {{"snapshotVolume", mp.volume},
                       {"snapshotArea", mp.surface_area},
                       {"snapshotCog", {mp.center_of_gravity[0], mp.center_of_gravity[1], mp.center_of_gravity[2]}}};
        ProMdlErase(part);
        simhost::ReturnToHost();
        return path;
    }
    json WithSnapshot(json node, const std::string& path) {
        node["snapshot"] = path;
        node["generalMap"] = meta_.at(path);
        return node;
    }
    // e1 is a 10 mm cube; e2 does not build (its sketch is not there), and its snapshot takes the top half off
    // the cube and stands an 800 box beside it, so both patches cut R from the live part and add A to it.
    json HalfCubeAndABoxBesideIt() {
        const std::string one = Snapshot("one", {{0, 0, 10, 10, 10}});
        const std::string two = Snapshot("two", {{0, 0, 10, 10, 5}, {10, 0, 20, 10, 8}});
        return json::array(
            {RectSketch("s1", 0, 0, 10, 10), WithSnapshot(Box("e1", "s1", 10, {{"boolType", "new"}}), one),
             WithSnapshot(Box("e2", "nowhere", 5, {{"boolType", "remove"}, {"boolSolids", {"e1"}}}), two)});
    }

    zelto::Response Export(const json& bodies, const json& options = json::object(),
                           const char* tmpl = "mmns_part_solid.prt") {
        return RequestTest::Export(bodies, {{"action", "export"}, {"options", options}}, tmpl);
    }
    // The saved part's volume in cubic millimetres, whatever unit its template has.
    double SavedVolumeMm3() { return SavedVolume(); }

    // Two 10×10 boxes side by side on FRONT, each with its snapshot (e1's of itself, e2's of both, 10 high);
    // e2 is built only 5 high.
    json ShortSecondBox() {
        const std::string one = Snapshot("one", {{0, 0, 10, 10, 10}});
        const std::string two = Snapshot("two", {{0, 0, 10, 10, 10}, {10, 0, 20, 10, 10}});
        return json::array({RectSketch("s1", 0, 0, 10, 10),
                            WithSnapshot(Box("e1", "s1", 10, {{"boolType", "new"}}), one),
                            RectSketch("s2", 10, 0, 20, 10),
                            WithSnapshot(Box("e2", "s2", 5, {{"boolType", "add"}, {"boolSolids", {"e1"}}}), two)});
    }

    // A plate 10·n long with its snapshot and n square holes cut through it one after the other, each node
    // carrying the volume after it, so every node is checked.
    json ThroughCuts(int n) {
        const double w = 10.0 * n;
        const std::string plate = Snapshot("plate" + std::to_string(n), {{0, 0, w, 10, 5}});
        json bodies = json::array(
            {RectSketch("s0", 0, 0, w, 10), WithSnapshot(Box("e0", "s0", 5, {{"boolType", "new"}}), plate)});
        for (int i = 0; i < n; ++i) {
            const std::string k = std::to_string(i + 1);
            bodies.push_back(RectSketch("s" + k, 10.0 * i + 4, 4, 10.0 * i + 6, 6));
            bodies.push_back(Box("e" + k, "s" + k, 0,
                                 {{"boolType", "remove"},
                                  {"boolSolids", {"e0"}},
                                  {"extrudeType", "throughAll"},
                                  {"generalMap", {{"snapshotVolume", w * 50 - 20.0 * (i + 1)}}}}));
        }
        return bodies;
    }
    // ThroughCuts(n) exported and its checks passed, the part's volume right.
    void ExpectThroughCutsBuilt(int n, const zelto::Response& reply) {
        EXPECT_EQ(reply.code, 0) << reply.message;
        EXPECT_EQ(reply.extra.at("report").at("summary").at("failed"), 0);
        EXPECT_EQ(reply.extra.at("report").at("summary").at("byLevel").at("F0"), 2 * n + 2);
        EXPECT_NEAR(SavedVolumeMm3(), 10.0 * n * 50 - 20.0 * n, 1e-6);
    }

    // The general merge features of the saved part.
    int SavedMergeFeatures() {
        ProMdl part = nullptr;
        EXPECT_EQ(ProMdlnameRetrieve(simtest::W(target_).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
        int merges = 0;
        if (part)
            ProSolidFeatVisit(
                part,
                [](ProFeature* f, ProError, ProAppData d) -> ProError {
                    int type = 0;
                    if (ProFeatureTypeGet(f, &type) == PRO_TK_NO_ERROR && type == PRO_FEAT_GEN_MERGE)
                        ++*static_cast<int*>(d);
                    return PRO_TK_NO_ERROR;
                },
                nullptr, &merges);
        if (part) ProMdlErase(part);
        simhost::ReturnToHost();
        return merges;
    }

    static const json& Entry(const zelto::Response& reply, const std::string& id) {
        for (const json& e : reply.extra.at("report").at("features"))
            if (e.at("id") == id) return e;
        static const json none;
        ADD_FAILURE() << "no report entry for " << id;
        return none;
    }

    std::map<std::string, json> meta_;
};

TEST_F(DegradeTest, ANodeThatCannotBuildIsPatchedFromItsSnapshot) {
    const std::string cube = Snapshot("cube", {{0, 0, 10, 10, 10}});
    for (const char* tmpl : {"mmns_part_solid.prt", "inlbs_part_solid.prt"}) {
        // The extrude's sketch resolves to nothing; its snapshot holds the cube it should have made.
        json bodies = json::array({WithSnapshot(Box("e1", "nowhere", 10, {{"boolType", "new"}}), cube)});
        const zelto::Response reply = Export(bodies, json::object(), tmpl);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const json& entry = Entry(reply, "e1");
        EXPECT_EQ(entry.at("level"), "F2-local") << entry.dump();
        EXPECT_NE(entry.at("reason").get<std::string>().find("现有逻辑没建出来"), std::string::npos);
        const json& summary = reply.extra.at("report").at("summary");
        EXPECT_EQ(summary.at("failed"), 0);
        EXPECT_EQ(summary.at("localFromEmpty"), 1);
        EXPECT_EQ(summary.at("byLevel").at("F2-local"), 1);
        EXPECT_NEAR(SavedVolumeMm3(), 1000, 1e-3) << tmpl;
        // The driver's "nothing built" is gone; the patched node is in the part.
        for (const FeatureWarning& w : reply.warnings)
            EXPECT_EQ(w.reason.find("一个特征都没建出来"), std::string::npos);
    }
}

// Each node's check regenerates the part it has just measured: the host evaluates again only what changed since,
// so the cuts it makes grow by one a node, however many cuts the part already holds.
TEST_F(DegradeTest, EachNodesCheckEvaluatesOnlyWhatChanged) {
    const auto cutsFor = [this](int n) {
        const json bodies = ThroughCuts(n);
        const simhost::geom::CutCounts before = simhost::geom::CutsMade();
        const zelto::Response reply = Export(bodies);
        const simhost::geom::CutCounts after = simhost::geom::CutsMade();
        ExpectThroughCutsBuilt(n, reply);
        return (after.nearTool + after.wholeSolid) - (before.nearTool + before.wholeSolid);
    };
    const long three = cutsFor(3), six = cutsFor(6);
    EXPECT_EQ(six - three, 3);
}

// Each node's check measures the part: once the part is large beside what a node changes, the host measures it
// from the state before and the faces the node made, so each of the last six cuts of twelve integrates the six
// faces it made (the plate's two faces with the new hole and the hole's four walls), however many the part holds.
TEST_F(DegradeTest, EachNodesCheckMeasuresOnlyTheFacesItsNodeMade) {
    const auto facesFor = [this](int n) {
        const json bodies = ThroughCuts(n);
        const long before = simhost::geom::MeasuresMade().faces;
        const zelto::Response reply = Export(bodies);
        const long integrated = simhost::geom::MeasuresMade().faces - before;
        ExpectThroughCutsBuilt(n, reply);
        return integrated;
    };
    const long six = facesFor(6), twelve = facesFor(12);
    EXPECT_EQ(twelve - six, 6 * 6);
}

// Each node's check counts the part's solid faces, and no more: it reads no face's contours, so the contours the
// export reads grow with the finished part's faces (its audit reads each face's from the part and from its body)
// rather than with every node's.
TEST_F(DegradeTest, EachNodesCheckCountsThePartsFacesWithoutReadingTheirContours) {
    const auto contoursFor = [this](int n) {
        const json bodies = ThroughCuts(n);
        simhost::ClearCallLog();
        simhost::SetCallLog(true);
        const zelto::Response reply = Export(bodies);
        simhost::SetCallLog(false);
        long visits = 0;
        for (const std::string& call : simhost::CallLog()) visits += call.rfind("ProSurfaceContourVisit=", 0) == 0;
        simhost::ClearCallLog();
        ExpectThroughCutsBuilt(n, reply);
        return visits;
    };
    const long six = contoursFor(6), twelve = contoursFor(12);
    // Six more holes of four walls, each face read twice.
    EXPECT_EQ(twelve - six, 2 * 6 * 4);
}

TEST_F(DegradeTest, NodesThatBuildAndMatchAreF0AndAWrongNodeIsPatched) {
    // e2 is built 5 high where its snapshot says 10: F2-local adds the missing material.
    const json bodies = ShortSecondBox();
    const zelto::Response reply = Export(bodies);
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(Entry(reply, "e1").at("level"), "F0");
    EXPECT_FALSE(Entry(reply, "e1").contains("reason"));
    const json& e2 = Entry(reply, "e2");
    EXPECT_EQ(e2.at("level"), "F2-local") << e2.dump();
    EXPECT_NEAR(e2.at("volRel").get<double>(), 0.25, 1e-6);  // measured before the patch: 1500 vs 2000
    EXPECT_NEAR(SavedVolumeMm3(), 2000, 1e-3);
    const json& summary = reply.extra.at("report").at("summary");
    // The sketches are checked too: no reference values, so they pass as built.
    EXPECT_EQ(summary.at("total"), 4);
    EXPECT_EQ(summary.at("success"), 4);
    EXPECT_EQ(summary.at("f0Nodes"), 3);
    EXPECT_EQ(Entry(reply, "s1").at("reason"), "无验收基准（generalMap 缺 snapshot*）");
    EXPECT_GE(summary.at("liveFeatures").get<int>(), 1);
}

TEST_F(DegradeTest, APatchThatDoesNotReconcileIsRolledBackAndReported) {
    const json bodies = ShortSecondBox();
    // Every merge of the patches leaves its part unchanged: nothing reconciles, everything is taken back.
    simhost::ScriptMergeDefects("nocut", 1000);
    const zelto::Response reply = Export(bodies);
    simhost::ScriptMergeDefects("", 0);
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& e2 = Entry(reply, "e2");
    EXPECT_EQ(e2.at("level"), "F0");
    const std::string reason = e2.at("reason").get<std::string>();
    EXPECT_NE(reason.find("F2-local 没成："), std::string::npos) << reason;
    EXPECT_NE(reason.find("F2-resync 也没成："), std::string::npos) << reason;
    EXPECT_EQ(reply.extra.at("report").at("summary").at("failed"), 1);
    EXPECT_EQ(reply.extra.at("report").at("summary").at("rollbackDirty"), 0);
    // The node stays as built (its own feature back, no patch material): 1000 + 500.
    EXPECT_NEAR(SavedVolumeMm3(), 1500, 1e-3);
    ASSERT_EQ(featureMap.count("e2"), 1u);
    // Both patches leave the node's entry as it was before them: its own extrusion, active again.
    ProMdl part = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(target_).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
    ProFeature own{PRO_FEATURE, featureMap["e2"], part};
    int type = 0, status = -1;
    EXPECT_EQ(ProFeatureTypeGet(&own, &type), PRO_TK_NO_ERROR);
    EXPECT_NE(type, PRO_FEAT_GEN_MERGE);
    EXPECT_EQ(ProFeatureStatusGet(&own, &status), PRO_TK_NO_ERROR);
    EXPECT_EQ(status, PRO_FEAT_ACTIVE);
    ProMdlErase(part);
    simhost::ReturnToHost();
}

TEST_F(DegradeTest, AMergeIntoTheLivePartThatChangesNothingIsCaughtAndResynced) {
    const json bodies = ShortSecondBox();
    // The two subtractions on the temporary parts come out right; the merge of A_k into the live part is
    // accepted but adds nothing.
    simhost::ScriptMergeDefects("nocut", 1, 2);
    const zelto::Response reply = Export(bodies);
    simhost::ScriptMergeDefects("", 0);
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& e2 = Entry(reply, "e2");
    EXPECT_EQ(e2.at("level"), "F2-resync") << e2.dump();
    const std::string reason = e2.at("reason").get<std::string>();
    EXPECT_NE(reason.find("F2-local 没成：增量补丁后仍不过："), std::string::npos) << reason;
    EXPECT_NE(reason.find("★ 第三段布尔静默不切"), std::string::npos) << reason;
    const json& summary = reply.extra.at("report").at("summary");
    EXPECT_EQ(summary.at("localMergeNoop"), 1);
    EXPECT_EQ(summary.at("localFailWhy").at("对账不过"), 1);
    EXPECT_EQ(summary.at("resyncOk"), 1);
    EXPECT_TRUE(summary.at("localMs").at("import").is_number_integer());
    const std::string log = EngineLog();
    // With its own feature suppressed the live part is e1 alone: A_k is all of the second box.
    EXPECT_NE(
        log.find(
            "F2-local 第三段布尔静默不切：提交了 R_k=0.000000 / A_k=1000.000000，补丁后活模型 V/面积/面数与补丁前三项全同（V=1000.000000"),
        std::string::npos);
    // The diagnostics of both patches: the STEP parts of the snapshots, the increment bodies and the live part.
    EXPECT_NE(log.find("[退化] 节点 e2 F2-local 精度诊断：S_{k-1} 件 "), std::string::npos);
    EXPECT_NE(
        log.find(
            "[退化] 节点 e2 F2-local 外框诊断：S_{k-1} 件 (0.000,0.000,0.000)-(10.000,10.000,10.000)；S_k 件 (0.000,0.000,0.000)-(20.000,10.000,10.000)；"),
        std::string::npos);
    EXPECT_NE(log.find("[退化] 节点 e2 F2-resync 增量体诊断：活模型 STEP 件 V=1500.000000"), std::string::npos);
    EXPECT_NE(log.find("[退化] 节点 e2 F2-resync 外框诊断：活模型 STEP 件 "), std::string::npos);
    EXPECT_NE(
        log.find(
            "[退化] 节点 e2 走 F2-local：切 R_k 否(0.000000)、加 A_k 是(1000.000000)；**未隐含任何已有特征**（本节点自身那条已摘掉，由补丁顶替）；对账 体积相对差 5.000e-01"),
        std::string::npos);
    EXPECT_NE(log.find("；耗时 合计"), std::string::npos);
    EXPECT_NE(log.find("[退化] 节点 e2 走 F2-resync（相对活模型对齐）："), std::string::npos);
    EXPECT_NEAR(SavedVolumeMm3(), 2000, 1e-3);
}

TEST_F(DegradeTest, ARollbackThatCannotPutThePartBackSaysSo) {
    // As above, F2-local's merge of A_k into the live part adds nothing and the patch is taken back; the host
    // refuses one step of taking it back. The node's entry and the report say what stayed, and F2-resync then
    // aligns the part as it is.
    const json bodies = ShortSecondBox();
    const struct {
        const char* refused;
        const char* note;
    } cases[] = {
        {"ProFeatureWithoptionsDelete", "★ 回滚未完成：撤掉追加的 1 条合并特征失败 status=-1，模型里还留着补丁的料；"},
        {"ProFeatureWithoptionsResume", "★ 回滚未完成：恢复本节点自身特征 1 条失败 status=-1，模型停在少特征的状态；"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        simhost::ScriptMergeDefects("nocut", 1, 2);
        simhost::ScriptStatus(c.refused, 1, PRO_TK_GENERAL_ERROR);
        const zelto::Response reply = Export(bodies);
        simhost::ScriptMergeDefects("", 0);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const std::string reason = Entry(reply, "e2").value("reason", "");
        EXPECT_NE(reason.find(std::string("F2-local 没成：") + c.note + "增量补丁后仍不过："), std::string::npos)
            << reason;
        EXPECT_EQ(reply.extra.at("report").at("summary").at("rollbackDirty"), 1);
        EXPECT_EQ(Entry(reply, "e2").at("level"), "F2-resync");
        EXPECT_NEAR(SavedVolumeMm3(), 2000, 1e-3);
    }
}

TEST_F(DegradeTest, AMergeIntoTheLivePartThatTheHostRefuses) {
    // e2 does not build; its snapshot takes the top half off e1's cube and stands an 800 box beside it, so
    // both patches cut R from the live part and add A to it. The merges in the order the host sees them:
    // F2-local subtracts on its temporary parts (1, 2), cuts R_k (3) and adds A_k (4) on the live part;
    // F2-resync does the same with 5 to 8, or 4 to 7 when F2-local stopped at 3.
    const json bodies = HalfCubeAndABoxBesideIt();
    const struct {
        std::vector<int> refused;  // the merges the host refuses
        const char* localKey;
        const char* localText;
        const char* undoLine;    // what F2-local logs when it takes its merges back ("" for none)
        const char* resyncText;  // nullptr: F2-resync patches the node
        double volume;           // the saved part
        int merges;              // its merge features
    } cases[] = {
        {{3}, "切 R_k 失败", "F2-local 没成：对活模型切 R_k 失败 status=-1", "", nullptr, 1300, 2},
        {{4},
         "加 A_k 失败",
         "F2-local 没成：对活模型加 A_k 失败 status=-1",
         "[退化] F2-local 在【加 A_k】失败，已撤掉刚追加的 1 条合并特征(status=0)",
         nullptr,
         1300,
         2},
        {{3, 6},
         "切 R_k 失败",
         "F2-local 没成：对活模型切 R_k 失败 status=-1",
         "",
         "F2-resync 也没成：对活模型切 R 失败 status=-1",
         1000,
         0},
    };
    for (const auto& c : cases) {
        for (int nth : c.refused) simhost::ScriptMergeRefusal(nth);
        const zelto::Response reply = Export(bodies);
        simhost::ScriptMergeRefusal(0);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const json& e2 = Entry(reply, "e2");
        const std::string reason = e2.value("reason", "");
        EXPECT_NE(reason.find(c.localText), std::string::npos) << reason;
        const json& summary = reply.extra.at("report").at("summary");
        EXPECT_EQ(summary.at("localFailWhy").value(c.localKey, 0), 1) << summary.dump();
        EXPECT_EQ(summary.at("rollbackDirty"), 0);
        if (*c.undoLine) {
            EXPECT_NE(EngineLog().find(c.undoLine), std::string::npos) << c.localKey;
        }
        // The failed warnings on e2: its builder's, and the driver's when nothing stands in for the node.
        bool failed = false, nothingBuilt = false;
        for (const FeatureWarning& w : reply.warnings) {
            if (w.featName != "e2" || w.kind != kWarningFailed) continue;
            failed = true;
            nothingBuilt = nothingBuilt || w.reason.find("一个特征都没建出来") != std::string::npos;
        }
        EXPECT_TRUE(failed) << c.localKey;
        EXPECT_FALSE(nothingBuilt) << c.localKey;
        if (c.resyncText) {
            // Neither patch took: the live part keeps e1's cube only.
            EXPECT_NE(reason.find(c.resyncText), std::string::npos) << reason;
            EXPECT_EQ(summary.at("resyncFailWhy").value("切 R 失败", 0), 1) << summary.dump();
            EXPECT_EQ(summary.at("failed"), 1);
            EXPECT_EQ(featureMap.count("e2"), 0u);  // as before the patches: the node built nothing
        } else {
            EXPECT_EQ(e2.at("level"), "F2-resync") << e2.dump();
            EXPECT_EQ(summary.at("resyncOk"), 1);
            EXPECT_EQ(summary.at("failed"), 0);
        }
        // What F2-local merged before the refusal is gone: the merges left are F2-resync's.
        EXPECT_NEAR(SavedVolume(), c.volume, 1e-3) << c.localKey;
        EXPECT_EQ(SavedMergeFeatures(), c.merges) << c.localKey;
    }
}

TEST_F(DegradeTest, ADefectivePairOnTheFirstLevelIsComputedAgainAtTheHostsAccuracy) {
    // e2 does not build; its snapshot takes the top half off e1's cube and stands an 800 box beside it, so
    // R_k and A_k both hold material. The first subtraction (R_k on the first level) comes out defective:
    // F2-local says which defect it found, computes the pair again at the host's default accuracy and
    // patches the node with it.
    const json bodies = HalfCubeAndABoxBesideIt();
    const struct {
        const char* kind;
        const char* defect;
    } cases[] = {
        {"nocut", "R ≡ S_{k-1}（布尔完全没切）"},
        {"sandwich", "R 是零厚度夹层或负体积"},
        {"negative", "R 是零厚度夹层或负体积"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        simhost::ScriptMergeDefects(c.kind, 1);
        const zelto::Response reply = Export(bodies);
        simhost::ScriptMergeDefects("", 0);
        ASSERT_EQ(reply.code, 0) << reply.message;
        EXPECT_EQ(Entry(reply, "e2").at("level"), "F2-local") << Entry(reply, "e2").dump();
        const json& summary = reply.extra.at("report").at("summary");
        EXPECT_EQ(summary.at("localAccFallback"), 1) << summary.dump();
        EXPECT_EQ(summary.at("failed"), 0);
        EXPECT_NE(EngineLog().find(std::string("[退化] 节点 e2 F2-local 绝对精度下算不出真差集（") + c.defect + "）"),
                  std::string::npos);
        EXPECT_NEAR(SavedVolume(), 1300, 1e-3);
    }
}

TEST_F(DegradeTest, FResyncImportsTheRoundTripThenRsBaseThenTheSnapshotThenAsBase) {
    // As in the test below F2-local has no earlier state and imports nothing; F2-resync's imports are the
    // first. The nth import fails on both accuracy levels (level 1 starts right after level 0 stopped), so
    // the refusal names the nth part F2-resync imports.
    const std::string two = Snapshot("two", {{0, 0, 10, 10, 10}, {10, 0, 20, 10, 10}});
    const json bodies = json::array(
        {RectSketch("s1", 0, 0, 10, 10), Box("e1", "s1", 5, {{"boolType", "new"}}), RectSketch("s2", 10, 0, 20, 10),
         WithSnapshot(Box("e2", "s2", 10, {{"boolType", "add"}, {"boolSolids", {"e1"}}}), two)});
    const struct {
        int nth;
        const char* key;
        const char* label;
    } cases[] = {
        {1, "活模型 STEP 开成临时件失败", "live: "},
        {2, "建 R 底件失败", "R 底件: "},
        {3, "建 S_k 临时件失败", "S_k: "},
        {4, "建 A 底件失败", "A 底件: "},
    };
    for (const auto& c : cases) {
        simhost::ScriptStatus("ProImportfeatCreate", c.nth, PRO_TK_GENERAL_ERROR);
        simhost::ScriptStatus("ProImportfeatCreate", 2 * c.nth, PRO_TK_GENERAL_ERROR);
        const zelto::Response reply = Export(bodies);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const json& summary = reply.extra.at("report").at("summary");
        EXPECT_EQ(summary.at("resyncFailWhy").value(c.key, 0), 1) << summary.dump();
        const std::string error = std::string(c.label) + "ProImportfeatCreate=-1";
        const std::string reason = Entry(reply, "e2").value("reason", "");
        EXPECT_NE(
            reason.find("F2-resync 也没成：" + error + "（绝对 u 与 Creo 缺省精度两档都试过）；绝对 u 档：" + error),
            std::string::npos)
            << reason;
        EXPECT_NEAR(SavedVolume(), 1500, 1e-3) << c.key;  // as built
    }
}

TEST_F(DegradeTest, FLocalSubtractsRBeforeItImportsAsBase) {
    // F2-local's first merges are the subtractions of R_k on its two accuracy levels; the host refuses both.
    // Each level imports S_{k-1}, S_k and R_k's base, fails at R_k and never makes A_k's base; F2-resync
    // patches the node afterwards.
    const json bodies = ShortSecondBox();
    simhost::ScriptMergeRefusal(1);
    simhost::ScriptMergeRefusal(2);
    const zelto::Response reply = Export(bodies);
    simhost::ScriptMergeRefusal(0);
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& summary = reply.extra.at("report").at("summary");
    EXPECT_EQ(summary.at("localFailWhy").value("R_k 布尔失败", 0), 1) << summary.dump();
    const std::string reason = Entry(reply, "e2").value("reason", "");
    const std::string failed = "R_k = S_{k-1} − S_k 失败 status=-1";
    EXPECT_NE(reason.find("F2-local 没成：" + failed), std::string::npos) << reason;
    EXPECT_NE(reason.find("；绝对 u 档：" + failed), std::string::npos) << reason;
    const std::string log = EngineLog();
    for (const char* tag : {"km1", "k", "R"})
        EXPECT_NE(log.find(std::string("[退化] 精度对齐（") + tag + "）"), std::string::npos) << tag;
    EXPECT_EQ(log.find("[退化] 精度对齐（A）"), std::string::npos);
    EXPECT_EQ(Entry(reply, "e2").at("level"), "F2-resync");
    EXPECT_NEAR(SavedVolumeMm3(), 2000, 1e-3);
}

TEST_F(DegradeTest, WithoutAnEarlierStateTheLivePartIsResynced) {
    // e1 is built 5 high and carries no snapshot; e2's snapshot holds both boxes 10 high. Without an earlier
    // state the increment cannot be had, so the live part itself is aligned with e2's snapshot.
    const std::string two = Snapshot("two", {{0, 0, 10, 10, 10}, {10, 0, 20, 10, 10}});
    json bodies = json::array({RectSketch("s1", 0, 0, 10, 10), Box("e1", "s1", 5, {{"boolType", "new"}}),
                               RectSketch("s2", 10, 0, 20, 10),
                               WithSnapshot(Box("e2", "s2", 10, {{"boolType", "add"}, {"boolSolids", {"e1"}}}), two)});
    const zelto::Response reply = Export(bodies);
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& e2 = Entry(reply, "e2");
    EXPECT_EQ(e2.at("level"), "F2-resync") << e2.dump();
    EXPECT_NE(e2.at("reason").get<std::string>().find("F2-local 没成：拿不到 S_{k-1}"), std::string::npos);
    const json& summary = reply.extra.at("report").at("summary");
    EXPECT_EQ(summary.at("resyncOk"), 1);
    EXPECT_EQ(summary.at("localFailWhy").at("无前一状态"), 1);
    EXPECT_NEAR(SavedVolumeMm3(), 2000, 1e-3);
}

// A snapshot on which the kernel's reader crashes (one byte of a block's export changed): its node's patch
// fails with the node's warning, the node before it stays built and the host lives on to build again.
TEST_F(DegradeTest, ASnapshotTheReaderCannotReadIsAFailedPatchAndTheRestBuilds) {
    const std::string one = Snapshot("one", {{0, 0, 10, 10, 10}});
    const std::string damaged = dir_ + "/snap/damaged.stp";
    fs::copy_file(std::string(QUORVANE_FIXTURES) + "/exchange/step_direction_unclosed.stp", damaged);
    meta_[damaged] = meta_.at(one);
    const json bodies =
        json::array({RectSketch("s1", 0, 0, 10, 10), WithSnapshot(Box("e1", "s1", 10, {{"boolType", "new"}}), one),
                     WithSnapshot(Box("e2", "nowhere", 5, {{"boolType", "add"}, {"boolSolids", {"e1"}}}), damaged)});
    const zelto::Response reply = Export(bodies);
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(Entry(reply, "e1").at("level"), "F0");
    const json& e2 = Entry(reply, "e2");
    EXPECT_EQ(e2.at("level"), "F0") << e2.dump();
    EXPECT_NE(e2.at("reason").get<std::string>().find("F2-local 没成：S_k: ProImportfeatCreate=-1"), std::string::npos)
        << e2.dump();
    EXPECT_EQ(reply.extra.at("report").at("summary").at("failed"), 1);
    bool warned = false;
    for (const FeatureWarning& w : reply.warnings) warned = warned || w.featName == "e2";
    EXPECT_TRUE(warned);
    EXPECT_NEAR(SavedVolumeMm3(), 1000, 1e-3);

    // The same session patches the next node from a snapshot that reads.
    const zelto::Response again =
        Export(json::array({WithSnapshot(Box("e1", "nowhere", 10, {{"boolType", "new"}}), one)}));
    ASSERT_EQ(again.code, 0) << again.message;
    EXPECT_EQ(Entry(again, "e1").at("level"), "F2-local") << Entry(again, "e1").dump();
    EXPECT_NEAR(SavedVolumeMm3(), 1000, 1e-3);
}

TEST_F(DegradeTest, TheSnapshotComesFromTheStoreOnLoopback) {
    const std::string cube = Snapshot("cube", {{0, 0, 10, 10, 10}});
    std::ifstream in(cube, std::ios::binary);
    const std::string step((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testhttp::LoopbackHttpServer store([&step](const testhttp::HttpRequest& r, testhttp::HttpConnection& c) {
        if (r.target.find("cube.stp") != std::string::npos) c.Respond(200, step);
        else c.Respond(404, "unknown");
    });
    ResetSnapshotStoreForTest();
    std::ofstream(dir_ + "/plugin/config.json") << json{{"snapshotStore", {{"port", store.port()}}}}.dump();
    json node = WithSnapshot(Box("e1", "nowhere", 10, {{"boolType", "new"}}), cube);
    node["snapshot"] = "store/snaps/cube.stp";
    const zelto::Response reply = Export(json::array({node}));
    store.Stop();
    ResetSnapshotStoreForTest();
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(Entry(reply, "e1").at("level"), "F2-local") << Entry(reply, "e1").dump();
    EXPECT_NEAR(SavedVolumeMm3(), 1000, 1e-3);
    EXPECT_NE(EngineLog().find("[快照存储] 取回 cube.stp"), std::string::npos);
}

TEST_F(DegradeTest, TheVerdictsHoldInInchesAndWithSnapshotsFromTheStore) {
    // The three verdicts (a node patched from its snapshot, nodes that match, a patch taken back) with the
    // snapshots read from local files or fetched from the store on loopback, into a millimetre or an inch part.
    const std::string cube = Snapshot("cube", {{0, 0, 10, 10, 10}});
    const json patched = json::array({WithSnapshot(Box("e1", "nowhere", 10, {{"boolType", "new"}}), cube)});
    const json shortBox = ShortSecondBox();
    std::map<std::string, std::string> served;
    for (const auto& [path, meta] : meta_) served[fs::path(path).filename().string()] = testsupport::ReadText(path);
    testhttp::LoopbackHttpServer store([&served](const testhttp::HttpRequest& r, testhttp::HttpConnection& c) {
        for (const auto& [name, step] : served)
            if (r.target.size() >= name.size() &&
                r.target.compare(r.target.size() - name.size(), name.size(), name) == 0)
                return static_cast<void>(c.Respond(200, step));
        c.Respond(404, "unknown");
    });
    const struct {
        const char* what;
        json bodies;
        bool defective;  // every merge of the patches leaves its part unchanged
        std::map<std::string, std::string> levels;
        int failed;
        double volume;
    } cases[] = {
        {"patched from its snapshot", patched, false, {{"e1", "F2-local"}}, 0, 1000},
        {"built and matched, then patched", shortBox, false, {{"e1", "F0"}, {"e2", "F2-local"}}, 0, 2000},
        {"taken back", shortBox, true, {{"e1", "F0"}, {"e2", "F0"}}, 1, 1500},
    };
    for (const bool fromStore : {false, true}) {
        ResetSnapshotStoreForTest();
        if (fromStore)
            std::ofstream(dir_ + "/plugin/config.json") << json{{"snapshotStore", {{"port", store.port()}}}}.dump();
        for (const char* tmpl : {"mmns_part_solid.prt", "inlbs_part_solid.prt"}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (fromStore ? ", from the store, " : ", from files, ") + tmpl);
                json bodies = c.bodies;
                if (fromStore)
                    for (json& node : bodies)
                        if (node.contains("snapshot"))
                            node["snapshot"] =
                                "store/snaps/" + fs::path(node["snapshot"].get<std::string>()).filename().string();
                if (c.defective) simhost::ScriptMergeDefects("nocut", 1000);
                const zelto::Response reply = Export(bodies, json::object(), tmpl);
                simhost::ScriptMergeDefects("", 0);
                ASSERT_EQ(reply.code, 0) << reply.message;
                for (const auto& [id, level] : c.levels) EXPECT_EQ(Entry(reply, id).at("level"), level) << id;
                if (c.defective) {
                    const std::string reason = Entry(reply, "e2").at("reason").get<std::string>();
                    EXPECT_NE(reason.find("F2-local 没成："), std::string::npos) << reason;
                    EXPECT_NE(reason.find("F2-resync 也没成："), std::string::npos) << reason;
                }
                EXPECT_EQ(reply.extra.at("report").at("summary").at("failed"), c.failed);
                EXPECT_NEAR(SavedVolumeMm3(), c.volume, 1e-3);
            }
        }
    }
    EXPECT_NE(EngineLog().find("[快照存储] 取回 two.stp"), std::string::npos);
    store.Stop();
    ResetSnapshotStoreForTest();
}

TEST_F(DegradeTest, ContextOptionsAndMetadataOfTheWrongType) {
    const std::string cube = Snapshot("cube", {{0, 0, 10, 10, 10}});
    json node = WithSnapshot(Box("e1", "nowhere", 10, {{"boolType", "new"}}), cube);
    node["generalMap"]["snapshotCog"] = "centre";
    node["generalMap"]["snapshotAccuracyType"] = 7;
    node["generalMap"]["snapshotAccuracy"] = 0.001;
    const json options = {{"forceLevel", {{"*", "F2"}, {"e9", 3}}},
                          {"measureProbe", "Both"},
                          {"accept", {{"volRel", 1}, {"cogMm", "x"}}}};
    const zelto::Response reply = Export(json::array({node}), options);
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(degradeContext.forceLevel.size(), 1u);
    EXPECT_EQ(degradeContext.measureProbe, "both");
    EXPECT_EQ(degradeContext.volRel, 1.0);
    EXPECT_EQ(degradeContext.cogMm, 0.5);
    bool noted = false;
    for (const FeatureWarning& w : reply.warnings)
        noted = noted || w.reason.find("generalMap.snapshotCog 的类型不对") != std::string::npos;
    EXPECT_TRUE(noted);
    EXPECT_NE(EngineLog().find("[退化] options.measureProbe=\"Both\" 认不出，按缺省 both"), std::string::npos);
    EXPECT_NE(EngineLog().find("[退化] 文档带快照，外壳启用"), std::string::npos);
    // The accuracy alignment put the host option back as it found it.
    ProCharType value[PRO_PATH_SIZE];
    if (ProConfigoptionGet(u"enable_absolute_accuracy", value) == PRO_TK_NO_ERROR) {
        EXPECT_NE(std::u16string(value), u"yes");
    }

    // Without any snapshot the shell stays off and the reply has no report.
    const zelto::Response plain =
        Export(json::array({RectSketch("s1", 0, 0, 10, 10), Box("e1", "s1", 10, {{"boolType", "new"}})}));
    EXPECT_FALSE(plain.extra.contains("report"));
}

TEST_F(DegradeTest, TheNestedRunsOfAnIntersectionAreNotChecked) {
    // A box far off with its snapshot, then two cubes meeting in an intersection, built in temporary parts by
    // nested runs of the driver. Those runs do not check their nodes: e2's snapshot, which its temporary part
    // alone would not match, patches nothing there, so the intersection is the cubes' own; the report has
    // the outer build's entries only, each node once.
    const std::string far = Snapshot("far", {{100, 0, 110, 10, 10}});
    const std::string wide = Snapshot("wide", {{0, 0, 15, 10, 10}});
    json bodies = json::array(
        {RectSketch("s0", 100, 0, 110, 10), WithSnapshot(Box("e0", "s0", 10, {{"boolType", "new"}}), far),
         RectSketch("s1", 0, 0, 10, 10), Box("e1", "s1", 10, {{"boolType", "new"}}), RectSketch("s2", 5, 0, 15, 10),
         WithSnapshot(Box("e2", "s2", 10, {{"boolType", "common"}, {"boolSolids", {"e1"}}}), wide)});
    const zelto::Response reply = Export(bodies);
    ASSERT_EQ(reply.code, 0) << reply.message;
    std::map<std::string, int> entries;
    for (const json& e : reply.extra.at("report").at("features")) ++entries[e.at("id").get<std::string>()];
    for (const auto& [id, n] : entries) EXPECT_EQ(n, 1) << id;
    EXPECT_EQ(Entry(reply, "e0").at("level"), "F0");
    const json& summary = reply.extra.at("report").at("summary");
    EXPECT_EQ(summary.at("total").get<int>(), static_cast<int>(reply.extra.at("report").at("features").size()));
    EXPECT_EQ(summary.at("failed"), 0);
    EXPECT_NE(EngineLog().find("[bool] 体 e1 含布尔求交"), std::string::npos);
    EXPECT_EQ(EngineLog().find("[退化] 节点 e2"), std::string::npos);
    EXPECT_NEAR(SavedVolumeMm3(), 1000 + 500, 1e-3);
}

TEST_F(DegradeTest, TheAbsoluteAccuracyOptionIsLeftAsItWasFound) {
    // The host takes an absolute accuracy only with "enable_absolute_accuracy" on: the alignment of the
    // snapshot's temporary part switches it on when it is off, and puts back what it found.
    const std::string cube = Snapshot("cube", {{0, 0, 10, 10, 10}});
    const json bodies = json::array({WithSnapshot(Box("e1", "nowhere", 10, {{"boolType", "new"}}), cube)});
    for (const char16_t* before : {u"no", u"yes"}) {
        SCOPED_TRACE(before[0] == u'y' ? "on" : "off");
        ASSERT_EQ(ProConfigoptSet(u"enable_absolute_accuracy", before), PRO_TK_NO_ERROR);
        const zelto::Response reply = Export(bodies);
        ASSERT_EQ(reply.code, 0) << reply.message;
        EXPECT_EQ(Entry(reply, "e1").at("level"), "F2-local");
        ProCharType value[PRO_PATH_SIZE] = {0};
        ASSERT_EQ(ProConfigoptionGet(u"enable_absolute_accuracy", value), PRO_TK_NO_ERROR);
        EXPECT_EQ(std::u16string(value), std::u16string(before));
        EXPECT_NE(EngineLog().find("[退化] 精度对齐（empty）"), std::string::npos);
        EXPECT_EQ(EngineLog().find("**未生效**"), std::string::npos);
    }
}

TEST_F(DegradeTest, EachValueOfTheWrongTypeIsANoteOnItsNode) {
    // A cube that builds, with its snapshot; one metadata value of another type than a number (or a text for
    // the accuracy's type and unit, read when the STEP header has no accuracy of its own).
    const std::string cube = Snapshot("cube", {{0, 0, 10, 10, 10}});
    std::string step = testsupport::ReadText(cube);
    const std::string marker = "UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(";
    ASSERT_NE(step.find(marker), std::string::npos);
    step.replace(step.find(marker), marker.size(), "UNCERTAINTY_MEASURE_WITH_UNIT( LENGTH_MEASURE(");
    const std::string bare = dir_ + "/snap/bare.stp";
    std::ofstream(bare, std::ios::binary) << step;
    meta_[bare] = meta_.at(cube);
    const struct {
        const char* key;
        json value;
        bool bareHeader;
        const char* owner;
    } cases[] = {
        {"snapshotVolume", "big", false, "e1"},    {"snapshotArea", true, false, "e1"},
        {"snapshotCog", {1, "y", 3}, false, "e1"}, {"snapshotAccuracyType", 7, true, "(快照精度)"},
        {"snapshotUnit", 3, true, "(快照精度)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        json node = WithSnapshot(Box("e1", "s1", 10, {{"boolType", "new"}}), c.bareHeader ? bare : cube);
        node["generalMap"]["snapshotAccuracyType"] = "absolute";
        node["generalMap"]["snapshotAccuracy"] = 0.001;
        node["generalMap"]["snapshotUnit"] = "mm";
        node["generalMap"][c.key] = c.value;
        const zelto::Response reply = Export(json::array({RectSketch("s1", 0, 0, 10, 10), node}));
        ASSERT_EQ(reply.code, 0) << reply.message;
        EXPECT_EQ(testsupport::CountWarnings(reply, c.owner, std::string("generalMap.") + c.key + " 的类型不对"), 1);
        for (const FeatureWarning& w : reply.warnings) EXPECT_NE(w.kind, kWarningFailed) << w.reason;
        EXPECT_EQ(Entry(reply, "e1").at("level"), "F0");
        EXPECT_NEAR(SavedVolumeMm3(), 1000, 1e-3);
    }
}

TEST_F(DegradeTest, ASnapshotThatIsNoRegularFileWithinTheCapIsRefusedAndTheRestBuilds) {
    // The store's cap bounds local snapshots too; it is set here to the size of the cube's snapshot.
    const std::string cube = Snapshot("cube", {{0, 0, 10, 10, 10}});
    const auto cap = fs::file_size(cube);
    struct StoreReset {
        ~StoreReset() { ResetSnapshotStoreForTest(); }
    } reset;
    ResetSnapshotStoreForTest();
    std::ofstream(dir_ + "/plugin/config.json") << json{{"snapshotStore", {{"maxBodyBytes", cap}}}}.dump();
    const std::string pipe = dir_ + "/snap/pipe.stp";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string large = dir_ + "/snap/large.stp";
    std::ofstream(large, std::ios::binary) << testsupport::ReadText(cube) << '\n';
    const struct {
        const char* what;
        std::string path;
        std::string why;  // empty: not refused
    } cases[] = {
        {"a device", "/dev/zero", "是字符设备，不是普通文件"},
        {"a pipe", pipe, "是管道（FIFO），不是普通文件"},
        {"a folder", dir_ + "/snap", "是文件夹，不是普通文件"},
        {"a file over the cap", large, "快照超过 " + std::to_string(cap) + " 字节的上限，不收"},
        // Nothing there is nothing unsafe: the shell stays on and checks the node against its values.
        {"a missing file", dir_ + "/snap/none.stp", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json node = WithSnapshot(Box("e1", "s1", 10, {{"boolType", "new"}}), cube);
        node["snapshot"] = c.path;
        const zelto::Response reply = Export(json::array({RectSketch("s1", 0, 0, 10, 10), node}));
        ASSERT_EQ(reply.code, 0) << reply.message;
        EXPECT_NEAR(SavedVolumeMm3(), 1000, 1e-3);
        if (c.why.empty()) {
            EXPECT_EQ(testsupport::CountWarnings(reply, "e1", "用不了"), 0);
            ASSERT_TRUE(reply.extra.contains("report"));
            EXPECT_EQ(Entry(reply, "e1").at("level"), "F0") << Entry(reply, "e1").dump();
            continue;
        }
        EXPECT_EQ(testsupport::CountWarnings(reply, "e1", "快照 " + c.path + " 用不了：" + c.why), 1);
        // Its only snapshot refused, the part is built without the shell.
        EXPECT_FALSE(reply.extra.contains("report"));
    }

    // A snapshot of exactly the cap is read and patches the node that cannot build.
    const zelto::Response reply =
        Export(json::array({WithSnapshot(Box("e1", "nowhere", 10, {{"boolType", "new"}}), cube)}));
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(testsupport::CountWarnings(reply, "e1", "用不了"), 0);
    EXPECT_EQ(Entry(reply, "e1").at("level"), "F2-local") << Entry(reply, "e1").dump();
    EXPECT_NEAR(SavedVolumeMm3(), 1000, 1e-3);
}

TEST_F(DegradeTest, StepHeaderAccuracy) {
    const struct {
        const char* unitEntity;
        double expected;
    } cases[] = {
        {"\n#12=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));", 1e-5},
        {"\n#12 = ( CONVERSION_BASED_UNIT('INCH',#9) );", 1e-5 * 25.4},
        {"\n#12=(SI_UNIT(.CENTI.,.METRE.));", 1e-4},
        {"\n#12=(SI_UNIT($,.METRE.));", 1e-2},
        {"\n#12=(SI_UNIT(.MILLI.,$));", -1},
        {"\n#12  =(SI_UNIT(.MILLI.,.METRE.));", -1},
    };
    for (const auto& c : cases) {
        const std::string path = dir_ + "/snap/h.stp";
        std::ofstream(path)
            << "ISO-10303-21;\nDATA;\n#10=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-05),#12,'distance_accuracy_value','');"
            << c.unitEntity << "\nENDSEC;\n";
        std::string note;
        const double mm = ReadStepHeaderAccuracy(path, &note);
        if (c.expected < 0) {
            EXPECT_EQ(mm, -1.0) << c.unitEntity;
        } else {
            EXPECT_NEAR(mm, c.expected, 1e-15) << c.unitEntity << " " << note;
        }
    }
    std::string note;
    EXPECT_EQ(ReadStepHeaderAccuracy(dir_ + "/none.stp", &note), -1.0);
    EXPECT_EQ(note, "打不开快照文件");
}

}  // namespace
