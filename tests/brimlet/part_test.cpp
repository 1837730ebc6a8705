// The part build driver end to end on the simulated host: template copied, retrieved, units bound, nodes
// dispatched, regenerated, saved, audited, verdict drawn, part released.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/pipeline/part.h"
#include "common/engine_log.h"
#include "platform/toolkit/toolkit_table.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"

using nlohmann::json;

namespace {

using testsupport::ReadText;

class PartDriverTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetEngineState();
        zelto::SetDefaultLengthUnitOption(kLengthMm);
        log_.Start(dir_ + "/log", "part");
    }
    void TearDown() override {
        log_.Stop();
        zelto::SetDefaultLengthUnitOption(kLengthCm);
        ResetEngineState();
        simtest::HostTest::TearDown();
    }

    std::string Fixture(const std::string& name) { return std::string(QUORVANE_FIXTURES) + "/part/" + name; }

    std::string WriteInput(const std::string& text) {
        const std::string path = dir_ + "/job" + std::to_string(inputs_++) + ".json";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string EngineLog() { return log_.Text(); }
    testsupport::EngineLogCapture log_;

    std::string Template(const char* file = "mmns_part_solid.prt") { return templates_ + file; }

    const FeatureWarning* FindWarning(const std::string& featName, const std::string& reasonPart) {
        for (const FeatureWarning& w : featureWarnings)
            if (w.featName == featName && w.reason.find(reasonPart) != std::string::npos) return &w;
        return nullptr;
    }

    int inputs_ = 0;
};

TEST_F(PartDriverTest, DatumAndBuilderlessNodesBuildIntoASavedPart) {
    const std::string input = WriteInput(ReadText(Fixture("datums_and_builderless.json")));
    std::ofstream(input + ".srcgeom.json") << R"({"faces": 6, "edges": 12})";
    const std::string target = dir_ + "/out/sub/demo.prt";

    ASSERT_EQ(export_part(Template(), target, input), 0);

    // Template copied into a created folder, then saved as the next version beside it.
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::exists(target + ".1"));
    EXPECT_EQ(g_exportInputPath, input);

    // Records only for the nodes that reach the per-node checks: general, the unknown type, the sketch with
    // entities; not the suppressed extrude, the datums, the colour or the empty sketch.
    const json& v = lastGeometryVerdict;
    EXPECT_EQ(v.at("nodesTotal"), 3);
    EXPECT_EQ(v.at("nodesNoFeature"), 2);  // the sketch with entities built its datum curve
    EXPECT_EQ(v.at("nodesNoFaceChange"), 0);
    // The template's four, the sketch's datum plane with its three datum points, and the datum curve.
    EXPECT_EQ(v.at("featStatusTotal"), 9);
    EXPECT_EQ(v.at("featStatusBad"), 0);
    EXPECT_EQ(v.at("rebuiltFaces"), 0);
    EXPECT_EQ(v.at("sourceFaces"), 6);
    EXPECT_EQ(v.at("grade"), "形状已经不同");
    EXPECT_TRUE(FindWarning("(整模)", "重建件只有 0 个实体面，源件是 6 个"));

    // Each node that left nothing has a warning, the builderless nodes exempt from the feature check
    // included; the suppressed node and the sketches, which have a builder, have none.
    for (const char* id : {"g1", "u1"}) EXPECT_TRUE(FindWarning(id, "这个节点【一个特征都没建出来】")) << id;
    EXPECT_FALSE(FindWarning("s1", ""));
    EXPECT_FALSE(FindWarning("s0", "没有对应的创建分支，已忽略"));
    // The custom datums have their builders: the point is registered; the plane and the axis, written
    // without the primitives their builders need, are given up with their builders' own warnings.
    EXPECT_EQ(CustomPointRegistry.count("pt1"), 1u);
    for (const char* id : {"p1", "a1"}) {
        EXPECT_TRUE(FindWarning(id, "")) << id;
        EXPECT_FALSE(FindWarning(id, "没有对应的创建分支，已忽略")) << id;
    }
    // The colour node has its builder, which refuses a colour written as an array.
    EXPECT_TRUE(FindWarning("c1", "color 特征读不出颜色：color 字段缺失或不是 {r,g,b} 对象"));
    EXPECT_FALSE(FindWarning("c1", "没有对应的创建分支，已忽略"));
    EXPECT_FALSE(FindWarning("e1", ""));

    const std::string log = EngineLog();
    EXPECT_NE(log.find("[part] 输入 JSON 里有 1 个值为 null 的键"), std::string::npos);
    EXPECT_NE(log.find("[part] 开始：模板自带 4 个特征，待建 9 个"), std::string::npos);
    EXPECT_NE(log.find("[part] 第 4 个节点 id=e1 type=extrude 被 suppressed 抑制"), std::string::npos);
    EXPECT_NE(
        log.find(
            "[part] 第 3 个节点 id=g1 type=general —— 按 DSL §3.25 只有快照没有配方，本分支不建特征，交给快照退化外壳（snapshot=**无**（§3.25 要求必需，产出不合规））"),
        std::string::npos);
    EXPECT_NE(log.find("[part] 第 5 个节点 id=u1 的 type=\"wobble\" 没有对应的创建分支，已忽略"), std::string::npos);
    EXPECT_NE(log.find("[part] 第 5 个节点 id=u1 type=wobble 未产生任何特征（模型特征数仍为 4）"), std::string::npos);
    EXPECT_NE(log.find("[part] 整模再生 ProSolidRegenerate=0（成功）"), std::string::npos);
    EXPECT_NE(log.find("[part] ProMdlSave=0"), std::string::npos);
    EXPECT_NE(log.find("[part][保存后] 共 9 个特征，全部 ACTIVE"), std::string::npos);
    EXPECT_NE(log.find("[part][几何判决] 节点 3 条"), std::string::npos);

    // The built part leaves the session once control is back in the host.
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 0);
}

TEST_F(PartDriverTest, TheSameDocumentBindsToEachTemplateUnit) {
    struct Case {
        const char* templateFile;
        bool notMillimetre;
    } cases[] = {{"mmns_part_solid.prt", false}, {"inlbs_part_solid.prt", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateFile);
        featureWarnings.clear();
        const std::string input = WriteInput(R"({"version":2,"units":{"length":"cm"},"bodies":[]})");
        ASSERT_EQ(export_part(Template(c.templateFile), dir_ + "/units" + std::to_string(n++) + ".prt", input), 0);
        EXPECT_EQ(FindWarning("", "【单位】目标模板的长度单位是 in（不是毫米）") != nullptr, c.notMillimetre);
        EXPECT_EQ(lastGeometryVerdict.at("nodesTotal"), 0);
        EXPECT_FALSE(lastGeometryVerdict.contains("sourceFaces"));
    }
}

TEST_F(PartDriverTest, RequestLevelFailuresStopBeforeAnyNode) {
    struct Case {
        const char* name;
        std::string document;
        std::string target;
        bool missingTemplate;
        int expected;
    } cases[] = {
        {"long name", R"({"version":2,"bodies":[]})", dir_ + "/abcdefghijklmnopqrstuvwxyz012345.prt", false, -2},
        {"missing template", R"({"version":2,"bodies":[]})", dir_ + "/notemplate.prt", true, -1},
        {"not v2", R"({"version":2,"name":"doc","nodes":[]})", dir_ + "/notv2.prt", false, -2},
        {"legacy assembly", R"({"partList":[]})", dir_ + "/legacy.prt", false, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        featureWarnings.clear();
        const std::string tmpl = c.missingTemplate ? dir_ + "/none.prt" : Template();
        EXPECT_EQ(export_part(tmpl, c.target, WriteInput(c.document)), c.expected);
        if (c.expected == -2) {
            EXPECT_FALSE(std::filesystem::exists(c.target));
        }
    }
    EXPECT_EQ(simhost::SessionModelCount(), 0);

    featureWarnings.clear();
    EXPECT_EQ(export_part(Template(), dir_ + "/notv2b.prt", WriteInput(R"({"version":2,"name":"doc","nodes":[]})")),
              -2);
    ASSERT_EQ(featureWarnings.size(), 1u);
    EXPECT_EQ(featureWarnings[0].featName, "doc");
    EXPECT_EQ(featureWarnings[0].creoType, "document");
    EXPECT_EQ(featureWarnings[0].reason.rfind("输入不是可用的 ZELTO DSL v2 文档：", 0), 0u);
}

TEST_F(PartDriverTest, MalformedInputReachesTheCallerAsAnException) {
    EXPECT_THROW(export_part(Template(), dir_ + "/bad.prt", WriteInput("{not json")), json::exception);
    EXPECT_THROW(export_part(Template(), dir_ + "/missing.prt", dir_ + "/no-such-input.json"), json::exception);
}

TEST_F(PartDriverTest, ANodeOfTheWrongShapeIsSkippedWithAWarning) {
    const struct {
        const char* name;
        const char* bodies;
        const char* warning;
    } cases[] = {
        {"noid", R"([{"type":"extrude"}])", "bodies[0]：节点没有 \"id\""},
        {"numid", R"([{"id":7,"type":"x"}])", "bodies[0]：节点\"id\" 不是文字（是 number）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        featureWarnings.clear();
        const std::string input = WriteInput(std::string(R"({"version":2,"bodies":)") + c.bodies + "}");
        EXPECT_EQ(export_part(Template(), dir_ + "/" + c.name + ".prt", input), 0);
        bool warned = false;
        for (const FeatureWarning& w : featureWarnings)
            warned = warned || w.reason.find(c.warning) != std::string::npos;
        EXPECT_TRUE(warned) << c.warning;
    }
}

TEST_F(PartDriverTest, FailedSaveIsNotASuccessButKeepsWarningsAndVerdict) {
    simhost::ScriptStatus("ProMdlSave", 1, PRO_TK_GENERAL_ERROR);
    const std::string input = WriteInput(R"({"version":2,"bodies":[{"id":"u1","type":"wobble"}]})");
    EXPECT_EQ(export_part(Template(), dir_ + "/nosave.prt", input), PRO_TK_GENERAL_ERROR);
    EXPECT_EQ(lastGeometryVerdict.at("nodesTotal"), 1);
    EXPECT_TRUE(FindWarning("u1", "这个节点【一个特征都没建出来】"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/nosave.prt.1"));
    EXPECT_NE(EngineLog().find("[part] ProMdlSave=-1"), std::string::npos);
}

TEST_F(PartDriverTest, RetrievalFailureReturnsItsStatus) {
    simhost::ScriptStatus("ProMdlnameRetrieve", 1, PRO_TK_E_NOT_FOUND);
    EXPECT_EQ(export_part(Template(), dir_ + "/noretrieve.prt", WriteInput(R"({"version":2,"bodies":[]})")),
              PRO_TK_E_NOT_FOUND);
    EXPECT_NE(EngineLog().find("[part] 打开目标模型失败 ProMdlnameRetrieve=-4"), std::string::npos);
}

TEST_F(PartDriverTest, CountsAndLookups) {
    ProMdl part = NewPart("counted");
    EXPECT_EQ(CountFeatures(part), 4);
    EXPECT_EQ(CountFeatures(nullptr), -1);

    CustomAxisRegistry.clear();
    CustomPointRegistry.clear();
    CustomAxisRecord axis;
    axis.origin[0] = 1;
    axis.direction[2] = -1;
    CustomAxisRegistry["ax"] = axis;
    CustomPointRecord point;
    point.position[1] = 5;
    CustomPointRegistry["pt"] = point;
    double o[3] = {9, 9, 9}, d[3] = {9, 9, 9}, p[3] = {9, 9, 9};
    EXPECT_FALSE(LookupCustomAxis("AX", o, d));
    EXPECT_EQ(o[0], 9);
    EXPECT_TRUE(LookupCustomAxis("ax", o, d));
    EXPECT_EQ(o[0], 1);
    EXPECT_EQ(d[2], -1);
    EXPECT_FALSE(LookupCustomPoint("ax", p));
    EXPECT_TRUE(LookupCustomPoint("pt", p));
    EXPECT_EQ(p[1], 5);

    // Every node type of the language has its row.
    for (const char* type :
         {"sketch",      "extrude",  "rotate",  "linearArray", "polarArray",    "fillet",      "chamfer",
          "shell",       "hole",     "draft",   "sweep",       "mirrorFeature", "customPlane", "customAxis",
          "customPoint", "color",    "boolean", "curveArray",  "rib",           "thread",      "thicken",
          "helix",       "moveFace", "loft",    "general"}) {
        bool found = false;
        for (const PartNodeBuilderEntry& e : PartNodeBuilderTable()) found = found || type == std::string(e.type);
        EXPECT_TRUE(found) << type;
    }
}

// The feature count before a node is read when a node needs it: a run of datum planes, which keep no record,
// visits the part's features no more often than one plane, and the sketch after them is still credited with
// its own feature alone.
TEST_F(PartDriverTest, NodesWithoutRecordsLeaveTheFeatureCountToTheNextNodeThatNeedsIt) {
    const auto line = [](const char* id, double x1, double y1, double x2, double y2) {
        return json{{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    };
    const json identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int visitsOfOne = -1;
    for (const int planes : {1, 6}) {
        json bodies = json::array(
            {{{"id", "s_plate"},
              {"type", "sketch"},
              {"matrix", identity},
              {"geometries",
               {line("a", 0, 0, 40, 0), line("b", 40, 0, 40, 20), line("c", 40, 20, 0, 20), line("d", 0, 20, 0, 0)}}},
             {{"id", "e_plate"},
              {"type", "extrude"},
              {"sketchIds", {"s_plate"}},
              {"boolType", "new"},
              {"n1Height", 5}}});
        for (int i = 0; i < planes; ++i)
            bodies.push_back({{"id", "pl" + std::to_string(i)},
                              {"type", "customPlane"},
                              {"form", "offsetPlane"},
                              {"primitiveIds", {i ? "pl" + std::to_string(i - 1) : "xoy_plane"}},
                              {"offset", 1}});
        bodies.push_back({{"id", "s_after"},
                          {"type", "sketch"},
                          {"matrix", identity},
                          {"geometries", {{{"id", "c"}, {"type", "circle"}, {"center", {5, 5}}, {"radius", 2}}}}});
        const json document = {{"version", 2}, {"units", {{"length", "mm"}}}, {"bodies", bodies}};
        protk::ResetControls();
        ASSERT_EQ(
            export_part(Template(), dir_ + "/planes" + std::to_string(planes) + ".prt", WriteInput(document.dump())), 0)
            << planes;
        const int visits = protk::CallCount("ProSolidFeatVisit");
        if (visitsOfOne < 0) visitsOfOne = visits;
        EXPECT_EQ(visits, visitsOfOne) << planes;
        // The template's four, the plate's sketch and extrude (a datum plane, three points, a curve and the
        // protrusion), four features a plane, and the last sketch's curve on the plate's sketch plane.
        const std::string credited =
            "id=s_after type=sketch -> 新增 1 个特征（合计 " + std::to_string(4 + 6 + 4 * planes + 1) + "）";
        EXPECT_NE(EngineLog().find(credited), std::string::npos) << planes;
    }
}

TEST_F(PartDriverTest, EachRunResetsTheRegistries) {
    featureMap["stale"] = 1;
    CustomAxisRegistry["stale"] = CustomAxisRecord();
    featureDataMap["stale"] = json::object();
    ASSERT_EQ(export_part(Template(), dir_ + "/reset.prt",
                          WriteInput(R"({"version":2,"bodies":[{"id":"n1","type":"wobble","k":1}]})")),
              0);
    EXPECT_TRUE(featureMap.empty());
    EXPECT_TRUE(CustomAxisRegistry.empty());
    ASSERT_EQ(featureDataMap.size(), 1u);
    EXPECT_EQ(featureDataMap.at("n1").at("k"), 1);
    // The document the run owned is gone; nothing may still point into it.
    EXPECT_EQ(zelto::g_v2doc.root, nullptr);
    EXPECT_TRUE(zelto::g_v2doc.featureIndex.empty());
}

}  // namespace
