// Assembly documents end to end on the simulated host: phase 1 builds and saves every part inside the
// request, phase 2 builds the assembly in the continuation after control has been back with the host, and
// the reply carries the assembly report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/assembly/asm_export.h"
#include "brimlet/assembly/asm_mates.h"
#include "brimlet/core/export_common.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/pipeline/entry.h"
#include "brimlet/refs/topo_ref.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/simhost/geom/geom.h"
#include "platform/toolkit/pro_asm_constraints.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// An x×y×z block (40×20×10 by default, 8000 mm³) with a corner at the part's origin.
json BlockBodies(double x = 40, double y = 20, double z = 10) {
    auto line = [](const char* id, double x1, double y1, double x2, double y2) {
        return json{{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    };
    json sketch = {{"id", "s"},
                   {"type", "sketch"},
                   {"name", "S"},
                   {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                   {"geometries",
                    {line("l1", 0, 0, x, 0), line("l2", x, 0, x, y), line("l3", x, y, 0, y), line("l4", 0, y, 0, 0)}}};
    json extrude = {{"id", "e"},          {"type", "extrude"}, {"name", "E"},
                    {"sketchIds", {"s"}}, {"boolType", "new"}, {"n1Height", z}};
    return json::array({sketch, extrude});
}

json Translation(double x, double y, double z) { return json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}); }

json InlinePart(const std::string& id, const std::string& name, json bodies) {
    return json{{"id", id}, {"name", name}, {"ref", "inline"}, {"bodies", std::move(bodies)}};
}

json Component(const std::string& id, const std::string& partId, json matrix) {
    return json{{"id", id}, {"name", id}, {"partId", partId}, {"matrix", std::move(matrix)}};
}

class AssemblyTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetEngineState();
        zelto::SetDefaultLengthUnitOption(kLengthMm);
        log_.Start(dir_ + "/log", "asm");
        setenv("TMP", (dir_ + "/tmp").c_str(), 1);
        fs::create_directories(dir_ + "/tmp");
        fs::create_directories(dir_ + "/docs");
    }
    void TearDown() override {
        log_.Stop();
        zelto::SetDefaultLengthUnitOption(kLengthCm);
        unsetenv("TMP");
        TakePendingContinuation();
        ResetEngineState();
        simtest::HostTest::TearDown();
    }

    std::string Write(const std::string& name, const std::string& text) {
        return testsupport::WriteText(dir_ + "/docs/" + name, text);
    }

    // The request as the build entry makes it, then every continuation with control back at the host
    // before each, as the engine's job step runs them.
    zelto::Response Export(const json& doc, json request = json::object()) {
        EngineRequest r;
        r.input = Write("asm.json", doc.dump());
        r.targetPath = dir_ + "/out/" + doc.value("name", std::string("asm"));
        r.templatePath = templates_ + "mmns_part_solid.prt";
        request["options"]["unitTarget"] = "mm";
        r.request = request;
        zelto::Response reply = HandleExportRequest(r);
        pendingReply_ = reply;
        if (afterRequest_) afterRequest_();
        rounds_ = 0;
        for (PendingContinuation next = TakePendingContinuation(); next && rounds_ < 10;
             next = TakePendingContinuation()) {
            ++rounds_;
            simhost::ReturnToHost();
            next(reply);
        }
        simhost::ReturnToHost();
        return reply;
    }

    // Volume and box of the saved assembly, read back from its file.
    bool Measure(const std::string& asmPath, double* volume, double lo[3], double hi[3]) {
        ProCharType name[PRO_MDLNAME_SIZE] = {};
        if (!Utf8ToProMdlName(asmPath, name)) return false;
        ProMdl model = nullptr;
        if (ProMdlnameRetrieve(name, PRO_MDLFILE_ASSEMBLY, &model) != PRO_TK_NO_ERROR) return false;
        ProMassProperty mass{};
        Pro3dPnt outline[2] = {};
        const bool ok = ProSolidMassPropertyGet(static_cast<ProSolid>(model), nullptr, &mass) == PRO_TK_NO_ERROR &&
                        ProSolidOutlineGet(static_cast<ProSolid>(model), outline) == PRO_TK_NO_ERROR;
        *volume = mass.volume;
        for (int i = 0; i < 3; ++i) {
            lo[i] = outline[0][i];
            hi[i] = outline[1][i];
        }
        ProMdlEraseAll(model);
        simhost::ReturnToHost();
        return ok;
    }

    const json* FilesEntry(const zelto::Response& reply, const std::string& kind, const std::string& id) {
        for (const json& e : reply.extra.at("files"))
            if (e.value("kind", "") == kind && e.value("id", "") == id) return &e;
        return nullptr;
    }

    bool HasWarning(const zelto::Response& reply, const std::string& part) {
        for (const FeatureWarning& w : reply.warnings)
            if (w.reason.find(part) != std::string::npos) return true;
        return false;
    }

    std::string EngineLog() { return log_.Text(); }

    // Brings the part phase 1 saved for `id` back into the session and has the host refuse to erase it, so the
    // session will not come clean.
    void HoldPartInSession(const std::string& id) {
        const json* entry = FilesEntry(pendingReply_, "part", id);
        ASSERT_NE(entry, nullptr);
        ProCharType name[PRO_MDLNAME_SIZE] = {};
        ASSERT_TRUE(Utf8ToProMdlName(entry->at("output").get<std::string>(), name));
        ProMdl part = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(name, PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
        simhost::RefuseErase(part, true);
    }

    std::function<void()> afterRequest_;
    zelto::Response pendingReply_;
    int rounds_ = 0;
    testsupport::EngineLogCapture log_;
};

TEST_F(AssemblyTest, TwoPartsPlacedByMatricesBuildIntoOneAssembly) {
    // The second part turned 90° about z and moved 100 along x: it spans x 80..100, y 0..40.
    json turned = json::array({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1});
    json doc = {{"docType", "assembly"},
                {"name", "pair"},
                {"units", {{"length", "mm"}}},
                {"parts", {InlinePart("p1", "plate", BlockBodies()), InlinePart("p2", "bar", BlockBodies(20, 20, 5))}},
                {"components", {Component("c1", "p1", Translation(0, 0, 0)), Component("c2", "p2", turned)}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(rounds_, 2);  // phase 2, then the by-product sweep
    EXPECT_EQ(reply.outputPath, dir_ + "/out/pair\\pair.asm");
    EXPECT_EQ(pendingReply_.extra.at("geometryVerdict").at("grade"),
              "进行中（零件已导出，装配等控制权交回 Creo 后建）");

    const json& verdict = reply.extra.at("geometryVerdict");
    EXPECT_EQ(verdict.at("grade"), "一致");
    EXPECT_EQ(verdict.at("partsExported"), 2);
    EXPECT_EQ(verdict.at("componentCount"), 2);
    EXPECT_EQ(verdict.at("assembled"), 2);
    EXPECT_LE(verdict.at("matrixResidualMax").get<double>(), 1e-9);
    const json* entry = FilesEntry(reply, "assembly", "");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->at("components").size(), 2u);
    EXPECT_EQ(entry->at("components")[1].at("status"), "assembled");
    EXPECT_EQ(entry->at("components")[1].at("matrixReadback")[12], 100);
    ASSERT_NE(FilesEntry(reply, "part", "p1"), nullptr);
    EXPECT_EQ(FilesEntry(reply, "part", "p1")->at("code"), 0);

    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(volume, 8000 + 2000, 1e-6);
    EXPECT_NEAR(lo[0], 0, 1e-6);
    EXPECT_NEAR(hi[0], 100, 1e-6);
    EXPECT_NEAR(hi[1], 20, 1e-6);
    EXPECT_NEAR(lo[2], std::min(0.0, -10.0), 10.0 + 1e-6);  // the extrude's side is the part's business
    EXPECT_EQ(simhost::SessionModelCount(), 0);             // nothing of the job is left in the session
}

TEST_F(AssemblyTest, PolarAndLinearPatternsExpandIntoPlacedMembers) {
    json polar = {{"id", "ring"},
                  {"patternType", "polar"},
                  {"seedComponents", {"c1"}},
                  {"angle", 360},
                  {"count", 6},
                  {"axis", {{"component", "$assembly"}, {"topo", "z_axis"}}}};
    json linear = {{"id", "row"},
                   {"patternType", "linear"},
                   {"seedComponents", {"c2"}},
                   {"distance1", 30},
                   {"count1", 3},
                   {"direction1", {{"component", "$assembly"}, {"topo", "x_axis"}}}};
    json doc = {{"docType", "assembly"},
                {"name", "patterned"},
                {"parts", {InlinePart("cube", "cube", BlockBodies(10, 10, 10))}},
                {"components",
                 {Component("c1", "cube", Translation(50, 0, 0)), Component("c2", "cube", Translation(0, 200, 0))}},
                {"patterns", {polar, linear}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& verdict = reply.extra.at("geometryVerdict");
    EXPECT_EQ(verdict.at("componentCount"), 2 + 5 + 2);
    EXPECT_EQ(verdict.at("assembled"), 9);
    EXPECT_EQ(verdict.at("patternsExpanded"), 2);
    const json* entry = FilesEntry(reply, "assembly", "");
    ASSERT_NE(entry, nullptr);
    // Member k of the ring sits at 50 turned by k·60° about z.
    int ringMembers = 0;
    for (const json& c : entry->at("components")) {
        const std::string id = c.at("id");
        if (id.rfind("c1__ring_", 0) != 0) continue;
        const int k = std::stoi(id.substr(9));
        const double a = k * 60.0 * M_PI / 180.0;
        EXPECT_NEAR(c.at("matrixReadback")[12].get<double>(), 50 * std::cos(a), 1e-9) << id;
        EXPECT_NEAR(c.at("matrixReadback")[13].get<double>(), 50 * std::sin(a), 1e-9) << id;
        ++ringMembers;
    }
    EXPECT_EQ(ringMembers, 5);
    EXPECT_EQ(entry->at("patterns")[1].at("explicitMembers"), 2);
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(volume, 9 * 1000, 1e-6);
    EXPECT_NEAR(hi[0], 70, 1e-6);  // the last of the row starts at x 60
    EXPECT_NEAR(hi[1], 210, 1e-6);
}

TEST_F(AssemblyTest, ExternalPartsResolveBesideTheDocumentAndNowhereElse) {
    Write("ext_block.json", json{{"version", 2}, {"name", "ext"}, {"bodies", BlockBodies(10, 10, 10)}}.dump());
    fs::create_directories(dir_ + "/elsewhere");
    std::ofstream(dir_ + "/elsewhere/outside.json") << json{{"version", 2}, {"bodies", BlockBodies()}}.dump();
    auto external = [](const std::string& id, const std::string& uri) {
        return json{{"id", id}, {"name", id}, {"ref", "external"}, {"source", {{"uri", uri}}}};
    };
    json doc = {{"docType", "assembly"},
                {"name", "externals"},
                {"parts",
                 {external("inside", "ext_block.json"), external("up", "../elsewhere/outside.json"),
                  external("abs", "C:\\elsewhere\\outside.json"), external("net", "//server/share/x.json")}},
                {"components",
                 {Component("a", "inside", Translation(0, 0, 0)), Component("b", "up", Translation(50, 0, 0)),
                  Component("c", "abs", Translation(100, 0, 0))}}};
    const zelto::Response reply = Export(doc, {{"options", {{"tolerateMissingPart", true}}}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(FilesEntry(reply, "part", "inside")->at("code"), 0);
    for (const char* refused : {"up", "abs", "net"}) {
        const json* e = FilesEntry(reply, "part", refused);
        ASSERT_NE(e, nullptr) << refused;
        EXPECT_EQ(e->at("code"), -4) << refused;
        const std::string reason = e->at("warnings")[0].at("reason");
        EXPECT_NE(reason.find("不在允许的目录里"), std::string::npos) << reason;
    }
    const json& verdict = reply.extra.at("geometryVerdict");
    EXPECT_EQ(verdict.at("assembled"), 1);
    EXPECT_EQ(verdict.at("failed"), 2);
    EXPECT_EQ(verdict.at("grade"), "有实例未装入");
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(volume, 1000, 1e-6);

    // Without tolerance the first unobtainable part stops the export.
    const zelto::Response strict = Export(doc);
    EXPECT_EQ(strict.code, -34);
    EXPECT_EQ(strict.extra.at("geometryVerdict").at("grade"), "失败");
}

TEST_F(AssemblyTest, SubAssembliesNestedBelowTheLevelsTheHostOpensAreSaidLost) {
    // 65 levels, each a block and the next level 50 along x: the host opens a saved assembly 64 levels deep, so
    // the last level is not built and is said as lost geometry, and the saved assembly opens whole.
    constexpr int kLevels = 65;
    json top;
    for (int level = kLevels - 1; level >= 0; --level) {
        const std::string block = "block" + std::to_string(level);
        json doc = {{"docType", "assembly"},
                    {"name", "level" + std::to_string(level)},
                    {"parts", {InlinePart(block, block, BlockBodies())}},
                    {"components", {Component("b", block, Translation(0, 0, 0))}}};
        if (level + 1 < kLevels) {
            const std::string next = "level" + std::to_string(level + 1);
            doc["parts"].push_back(
                {{"id", next}, {"name", next}, {"ref", "external"}, {"source", {{"uri", next + ".json"}}}});
            doc["components"].push_back(Component("inner", next, Translation(50, 0, 0)));
        }
        if (level > 0) Write("level" + std::to_string(level) + ".json", doc.dump());
        else top = doc;
    }
    const zelto::Response reply = Export(top, {{"options", {{"tolerateMissingPart", true}}}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    bool said = false;
    for (const FeatureWarning& w : reply.warnings)
        if (w.featName == "level64" && w.reason.find("在第 64 层") != std::string::npos &&
            w.reason.find("几何缺失") != std::string::npos)
            said = w.lossClass == kLossGeometry;
    EXPECT_TRUE(said);
    const json* refused = FilesEntry(reply, "assembly", "level64");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->at("code"), -2);
    EXPECT_EQ(refused->at("output"), "");
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(volume, 64 * 8000, 1e-6 * 64 * 8000);
    EXPECT_NEAR(hi[0], 63 * 50 + 40, 1e-6);
}

TEST_F(AssemblyTest, TheUsersModelsStayUntouchedAndKeepTheirNames) {
    // A part of the user's, open and modified, named like the assembly's part.
    ProMdl users = BuildBlock("plate");
    ASSERT_NE(users, nullptr);
    ProBoolean modifiedBefore = PRO_B_FALSE;
    ProMdlModificationVerify(users, &modifiedBefore);
    json doc = {{"docType", "assembly"},
                {"name", "keeps"},
                {"parts", {InlinePart("p1", "plate", BlockBodies())}},
                {"components", {Component("c1", "p1", Translation(0, 0, 0))}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(FilesEntry(reply, "part", "p1")->at("modelName"), "plate_2");
    ASSERT_EQ(simhost::SessionModelCount(), 1);
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    ASSERT_EQ(ProMdlMdlnameGet(users, name), PRO_TK_NO_ERROR);
    EXPECT_EQ(WideCStrToUtf8(name), "plate");
    ProBoolean modifiedAfter = PRO_B_FALSE;
    ProMdlModificationVerify(users, &modifiedAfter);
    EXPECT_EQ(modifiedAfter, modifiedBefore);
}

TEST_F(AssemblyTest, ASessionThatWillNotCleanIsHandedBackTwiceThenTheJobGoesOn) {
    // The part phase 1 built is back in the session before phase 2 and the host will not let it go, so the
    // session never comes clean.
    afterRequest_ = [this] { HoldPartInSession("p1"); };
    json doc = {{"docType", "assembly"},
                {"name", "sticky"},
                {"parts", {InlinePart("p1", "plate", BlockBodies())}},
                {"components", {Component("c1", "p1", Translation(0, 0, 0))}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(rounds_, 4);  // two hand-backs, phase 2 regardless, the sweep
    EXPECT_EQ(reply.extra.at("geometryVerdict").at("assembled"), 1);
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[asm] 阶段 1 擦掉的模型还在会话里且冲不掉 —— 再交回一次控制权后再试"), std::string::npos);
    EXPECT_NE(log.find("[asm] 会话擦不干净 —— 继续建装配，同名零件会拿到会话内模型（本趟结果不可信）"),
              std::string::npos);
}

// The example assembly builds clean: every erasure the job queues is carried out by its own flush, and
// nothing in the engine log says that something failed.
TEST_F(AssemblyTest, TheExampleAssemblyLeavesNoErrorLineInTheEngineLog) {
    fs::copy_file(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json", dir_ + "/docs/block.json");
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/examples/assembly.json");
    const zelto::Response reply = Export(json::parse(in));
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(reply.extra.at("geometryVerdict").at("grade"), "一致");
    EXPECT_EQ(reply.extra.at("geometryVerdict").at("assembled"), 4);
    const std::string log = EngineLog();
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    EXPECT_NE(log.find("[asm][冲队列]"), std::string::npos);  // the erasures were queued and flushed
    EXPECT_EQ(simhost::SessionModelCount(), 0);
}

TEST_F(AssemblyTest, FlushDummiesLiveInTheTemporaryFolderAndGoWithTheBuild) {
    // A session that will not come clean makes the job flush the host's erase queue with dummy models: the part
    // phase 1 built is back in the session and the host will not let it go.
    afterRequest_ = [this] { HoldPartInSession("p1"); };
    json doc = {{"docType", "assembly"},
                {"name", "flushed"},
                {"parts", {InlinePart("p1", "plate", BlockBodies())}},
                {"components", {Component("c1", "p1", Translation(0, 0, 0))}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    ASSERT_NE(EngineLog().find("[asm][冲队列] ① 哑模型 zelto_flush_"), std::string::npos);
    // The dummies were made in the user's temporary folder, none outlives the build, and nothing of them is
    // among the models.
    EXPECT_TRUE(fs::is_directory(dir_ + "/tmp/zelto_flush"));
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp/zelto_flush"));
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "/out"))
        EXPECT_EQ(e.path().filename().string().rfind("zelto_flush", 0), std::string::npos) << e.path();
}

TEST_F(AssemblyTest, AJobDroppedAfterItsFirstPhaseTakesItsFlushDummiesWithIt) {
    json doc = {{"docType", "assembly"},
                {"name", "dropped"},
                {"parts", {InlinePart("p1", "plate", BlockBodies())}},
                {"components", {Component("c1", "p1", Translation(0, 0, 0))}}};
    EngineRequest r;
    r.input = Write("asm.json", doc.dump());
    r.targetPath = dir_ + "/out/dropped";
    r.templatePath = templates_ + "mmns_part_solid.prt";
    r.request = {{"options", {{"unitTarget", "mm"}}}};
    ASSERT_EQ(HandleExportRequest(r).code, 0);
    const auto dummies = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir_, ec))
            if (e.path().filename().string().rfind("zelto_flush_", 0) == 0) names.push_back(e.path().string());
        return names;
    };
    const std::vector<std::string> made = dummies();
    ASSERT_FALSE(made.empty());
    for (const std::string& path : made) EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_ + "/tmp/zelto_flush"));
    // The plug-in drops the job (its next step failed, or the panel forgot it) before phase 2.
    TakePendingContinuation();
    EXPECT_EQ(dummies(), std::vector<std::string>());
}

TEST_F(AssemblyTest, PartsNamedLikeTheEnginesOwnFilesKeepTheirFiles) {
    json doc = {{"docType", "assembly"},
                {"name", "zeltotmp_pair"},
                {"parts",
                 {InlinePart("p1", "zelto_flush_1_1", BlockBodies()), InlinePart("p2", "zeltotmp", BlockBodies()),
                  InlinePart("p3", "bolt__OUT.log", BlockBodies())}},
                {"components",
                 {Component("c1", "p1", Translation(0, 0, 0)), Component("c2", "p2", Translation(50, 0, 0)),
                  Component("c3", "p3", Translation(100, 0, 0))}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(reply.extra.at("geometryVerdict").at("assembled"), 3);
    const auto native = [](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    EXPECT_TRUE(fs::exists(native(reply.outputPath))) << reply.outputPath;
    for (const char* id : {"p1", "p2", "p3"}) {
        const std::string output = native(FilesEntry(reply, "part", id)->at("output").get<std::string>());
        EXPECT_TRUE(fs::exists(output)) << output;
    }
}

TEST_F(AssemblyTest, DocumentAndTemplateFailuresAnswerClearly) {
    struct Case {
        const char* name;
        json doc;
        json request;
        int code;
        const char* message;
    } cases[] = {
        {"no components",
         {{"docType", "assembly"}, {"name", "a1"}, {"parts", json::array()}},
         json::object(),
         -34,
         "建模失败 (ProError=-2)"},
        {"nothing assembled",
         {{"docType", "assembly"}, {"name", "a2"}, {"parts", json::array()}, {"components", json::array()}},
         json::object(),
         -34,
         "建模失败 (ProError=-1)"},
        {"template elsewhere",
         {{"docType", "assembly"}, {"name", "a3"}, {"parts", json::array()}, {"components", json::array()}},
         {{"asmTemplatePath", "/etc/hostname"}},
         -34,
         "建模失败 (ProError=-4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        featureWarnings.clear();
        const zelto::Response reply = Export(c.doc, c.request);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.message, c.message);
    }
}

// An output folder the system will not make: the log names the folder, then the system's reason.
TEST_F(AssemblyTest, AnOutputFolderThatCannotBeMadeIsLoggedWithItsReason) {
    testsupport::WriteText(dir_ + "/out", "a file where the output folders would be");
    const zelto::Response reply = Export({{"docType", "assembly"},
                                          {"name", "blocked"},
                                          {"parts", {InlinePart("p1", "plate", BlockBodies())}},
                                          {"components", {Component("c1", "p1", Translation(0, 0, 0))}}});
    EXPECT_EQ(reply.code, -34);
    EXPECT_NE(EngineLog().find("[asm] 无法创建装配输出目录: " + dir_ +
                               "/out/blocked —— The system cannot find the path specified.（GetLastError=3）\n"),
              std::string::npos)
        << EngineLog();
}

TEST(AssemblyNames, UniqueCaseInsensitiveCleanedAndCut) {
    std::set<std::string> used;
    EXPECT_EQ(MakeUniqueModelName("bracket", "", "part", used), "bracket");
    EXPECT_EQ(MakeUniqueModelName("Bracket", "", "part", used), "Bracket_2");
    EXPECT_EQ(MakeUniqueModelName("BRACKET", "", "part", used), "BRACKET_3");
    EXPECT_EQ(MakeUniqueModelName(" a/b:c ", "", "part", used), "a_b_c");
    EXPECT_EQ(MakeUniqueModelName(".hidden", "", "part", used), "_hidden");
    EXPECT_EQ(MakeUniqueModelName("", "asm1:wheel", "part", used), "wheel");
    EXPECT_EQ(MakeUniqueModelName("", "", "subasm", used), "subasm");
    EXPECT_EQ(MakeUniqueModelName("", "", "subasm", used), "subasm_2");
    const std::string forty(40, 'n');
    EXPECT_EQ(MakeUniqueModelName(forty, "", "part", used), std::string(31, 'n'));
    EXPECT_EQ(MakeUniqueModelName(forty, "", "part", used), std::string(29, 'n') + "_2");
    // The engine's own files in an output folder start like these; a model never does.
    EXPECT_EQ(MakeUniqueModelName("zelto_flush_1_1", "", "part", used), "flush_1_1");
    EXPECT_EQ(MakeUniqueModelName("", "asm1:ZeltoTmp", "part", used), "Tmp");
    EXPECT_EQ(MakeUniqueModelName("zelto-flush", "", "part", used), "zelto-flush");
}

TEST(AssemblyPatterns, StepsCountsAndNotes) {
    auto expand = [](json pattern, std::vector<std::string>* notes) {
        json doc = {{"components", {{{"id", "s"}, {"name", "S"}, {"matrix", Translation(10, 0, 0)}}}},
                    {"patterns", {pattern}}};
        json& components = doc["components"];
        ExpandComponentPatterns(doc, components, *notes);
        return components;
    };
    std::vector<std::string> notes;
    json quarter = expand({{"id", "q"},
                           {"patternType", "polar"},
                           {"seedComponents", {"s"}},
                           {"angle", 90},
                           {"count", 4},
                           {"axis", {{"component", "$assembly"}, {"topo", "z_axis"}}}},
                          &notes);
    ASSERT_EQ(quarter.size(), 4u);
    EXPECT_NEAR(quarter[1]["matrix"][13].get<double>(), 10 * std::sin(22.5 * M_PI / 180), 1e-12);
    EXPECT_NEAR(quarter[3]["matrix"][13].get<double>(), 10 * std::sin(67.5 * M_PI / 180), 1e-12);
    EXPECT_EQ(quarter[3]["id"], "s__q_3");
    EXPECT_EQ(quarter[3]["name"], "S_3");
    EXPECT_TRUE(notes.empty());

    json grid = expand({{"id", "g"},
                        {"patternType", "linear"},
                        {"seedComponents", {"s"}},
                        {"distance1", 5},
                        {"count1", 3},
                        {"direction1", {{"component", "$assembly"}, {"topo", "x_axis"}}},
                        {"hasSecond", true},
                        {"distance2", 7},
                        {"count2", 2},
                        {"direction2", {{"component", "$assembly"}, {"topo", "y_axis"}}}},
                       &notes);
    ASSERT_EQ(grid.size(), 6u);
    EXPECT_EQ(grid[1]["matrix"][13], 7);   // (0,1)
    EXPECT_EQ(grid[2]["matrix"][12], 15);  // (1,0)
    EXPECT_EQ(grid[5]["matrix"][12], 20);  // (2,1)

    struct NoteCase {
        json pattern;
        const char* note;
    } cases[] = {
        {{{"id", "p"},
          {"patternType", "polar"},
          {"seedComponents", {"s"}},
          {"angle", 360},
          {"count", 1.4},
          {"axis", {{"component", "$assembly"}, {"topo", "z_axis"}}}},
         "p：count=1，无副本"},
        {{{"id", "m"}, {"patternType", "mirror"}, {"seedComponents", {"s"}}}, "m：mirror 阵列"},
        {{{"id", "e"}, {"patternType", "polar"}, {"seedComponents", json::array()}}, "e：seedComponents 为空，未展开"},
        {{{"id", "h"},
          {"patternType", "linear"},
          {"seedComponents", {"s"}},
          {"distance1", 5},
          {"count1", 2},
          {"direction1", {{"component", "$assembly"}, {"topo", "x_axis"}}},
          {"hasSecond", true}},
         "h：第二方向读不出来（），只展开第一方向"},
    };
    for (const NoteCase& c : cases) {
        notes.clear();
        expand(c.pattern, &notes);
        ASSERT_FALSE(notes.empty()) << c.note;
        EXPECT_EQ(notes[0].rfind(c.note, 0), 0u) << notes[0];
    }
}

TEST(AssemblyPatterns, EachSeedIsFoundByItsIdWithoutALookThroughTheComponents) {
    // n seeds, each repeated by a pattern of its own; a seed named twice is the first of its id, and a member an
    // earlier pattern appended can seed a later one.
    for (const int n : {20, 200}) {
        json doc = {{"components", json::array()}, {"patterns", json::array()}};
        for (int i = 0; i < n; ++i) {
            doc["components"].push_back({{"id", "s" + std::to_string(i)}, {"matrix", Translation(10 * i, 0, 0)}});
            doc["patterns"].push_back({{"id", "p" + std::to_string(i)},
                                       {"patternType", "linear"},
                                       {"seedComponents", {"s" + std::to_string(i)}},
                                       {"distance1", 5},
                                       {"count1", 2},
                                       {"direction1", {{"component", "$assembly"}, {"topo", "y_axis"}}}});
        }
        doc["components"].push_back({{"id", "s0"}, {"matrix", Translation(0, 0, 99)}});
        doc["patterns"].push_back({{"id", "again"},
                                   {"patternType", "linear"},
                                   {"seedComponents", {"s1__p1_1"}},
                                   {"distance1", 5},
                                   {"count1", 2},
                                   {"direction1", {{"component", "s0"}, {"topo", "x_axis"}}}});
        json& components = doc["components"];
        std::vector<std::string> notes;
        const long before = ComponentsIndexedForPatterns();
        EXPECT_EQ(ExpandComponentPatterns(doc, components, notes), n + 1);
        EXPECT_TRUE(notes.empty());
        ASSERT_EQ(components.size(), static_cast<std::size_t>(2 * n + 2));
        EXPECT_EQ(components[n + 1]["id"], "s0__p0_1");
        EXPECT_EQ(components[n + 1]["matrix"][13], 5);
        EXPECT_EQ(components[n + 1]["matrix"][14], 0);  // the first s0
        const json& last = components.back();
        EXPECT_EQ(last["id"], "s1__p1_1__again_1");
        EXPECT_EQ(last["matrix"][12], 15);  // along the first s0's x
        EXPECT_EQ(last["matrix"][13], 5);
        EXPECT_LE(ComponentsIndexedForPatterns() - before, static_cast<long>(components.size()))
            << "each component is looked at once";
    }
}

TEST(AssemblyMatrices, ColumnMajorSixteenNumbers) {
    struct Case {
        json matrix;
        bool ok;
        const char* err;
    } cases[] = {
        {Translation(1, 2, 3), true, ""},
        {json::array({1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), false,
         "matrix 的 3/7/11 位非零 —— 不是列主序（§7.4 要求列主序，平移在 12/13/14）"},
        {json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}), true, ""},
        {json::array({1, 0, 0, 0, 0, "1", 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), false, "matrix[5] 不是数"},
        {json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}), false, "matrix 缺失或不是 16 元数组"},
    };
    for (const Case& c : cases) {
        double m[16];
        std::string err;
        EXPECT_EQ(ReadComponentMatrix(json{{"matrix", c.matrix}}, m, &err), c.ok) << c.matrix.dump();
        EXPECT_EQ(err, c.err);
    }
}

}  // namespace

namespace {

json Face(const std::string& component, const char* type, json point, json normal, double radius = 0) {
    json topo = {{"topoType", "face"}, {"type", type}, {"pointOnFace", std::move(point)}, {"normal", normal}};
    if (radius > 0) {
        topo["radius"] = radius;
        topo["axisDir"] = normal;
    }
    return json{{"component", component}, {"topo", topo}};
}

json Mate(const std::string& id, const char* name, json a, json b, double value = 0) {
    json mate = {{"id", id}, {"constraintName", name}, {"geometries", {std::move(a), std::move(b)}}};
    if (value != 0) mate["value"] = value;
    return mate;
}

json BlockExampleBodies() {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json");
    return json::parse(in).at("bodies");
}

// Two 40×20×10 blocks, the second stacked on the first at the given height.
json StackedBlocks(double height, json mates) {
    return json{
        {"docType", "assembly"},
        {"name", "stack"},
        {"parts", {InlinePart("blk", "blk", BlockBodies())}},
        {"components", {Component("a", "blk", Translation(0, 0, 0)), Component("b", "blk", Translation(0, 0, height))}},
        {"mates", std::move(mates)}};
}

TEST_F(AssemblyTest, MatesThatHoldAtTheMatricesBecomeHostConstraints) {
    json mates = {Mate("m1", "coincidence", Face("b", "plane", {20, 10, 0}, {0, 0, -1}),
                       Face("a", "plane", {20, 10, 10}, {0, 0, 1})),
                  Mate("m2", "coincidence", Face("b", "plane", {0, 10, 5}, {-1, 0, 0}),
                       Face("a", "plane", {0, 10, 5}, {-1, 0, 0})),
                  Mate("m3", "coincidence", Face("ghost", "plane", {0, 0, 0}, {0, 0, 1}),
                       Face("a", "plane", {20, 10, 10}, {0, 0, 1}))};
    const zelto::Response reply = Export(StackedBlocks(10, mates));
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json* entry = FilesEntry(reply, "assembly", "");
    ASSERT_NE(entry, nullptr);
    const json& receipt = entry->at("mates");
    EXPECT_EQ(receipt.at("total"), 3);
    EXPECT_EQ(receipt.at("applied"), 2) << receipt.dump(1);
    EXPECT_EQ(receipt.at("skipped"), 1);
    // The skipped mate comes first, with its reason; the applied ones keep the set the host accepted.
    EXPECT_EQ(receipt.at("items")[0].at("why"), "参考解析失败：component ghost 不在实例表里");
    EXPECT_EQ(receipt.at("items")[1].at("creo"), "MATE(0)+ALIGN(0)");
    EXPECT_LE(receipt.at("items")[1].at("residualMm").get<double>(), 0.001);
    EXPECT_EQ(reply.extra.at("geometryVerdict").at("matesApplied"), 2);
    EXPECT_TRUE(HasWarning(reply, "mate m3（coincidence）未建约束：参考解析失败"));
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(volume, 16000, 1e-6);
    EXPECT_NEAR(hi[2], 20, 1e-6);
}

// A row of blocks, each seated by a mate of its bottom face on the assembly's XY plane: the first constraint each
// tries turns it over and the one it keeps puts it back, two moves of it, each of which used to place every
// block after it again. Each block is now placed a few times however many come after it.
TEST_F(AssemblyTest, BlocksSeatedByMatesArePlacedAFewTimesEach) {
    constexpr int kBlocks = 12;
    json components = json::array(), mates = json::array();
    for (int k = 0; k < kBlocks; ++k) {
        const std::string id = "c" + std::to_string(k);
        components.push_back(Component(id, "blk", Translation(50.0 * k, 0, 0)));
        mates.push_back(Mate("m" + std::to_string(k), "coincidence",
                             json{{"component", "$assembly"}, {"topo", "xoy_plane"}},
                             Face(id, "plane", {20, 10, 0}, {0, 0, -1})));
    }
    const json doc = {{"docType", "assembly"},
                      {"name", "row"},
                      {"parts", {InlinePart("blk", "blk", BlockBodies())}},
                      {"components", components},
                      {"mates", mates}};
    const long before = simhost::geom::ComponentsPlaced();
    const zelto::Response reply = Export(doc);
    const long placed = simhost::geom::ComponentsPlaced() - before;
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
    EXPECT_EQ(receipt.at("applied"), kBlocks) << receipt.dump(1);
    EXPECT_EQ(receipt.at("items")[0].at("attempts"), 2);
    EXPECT_LE(placed, 4 * kBlocks) << placed;
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(volume, kBlocks * 8000, 1e-6);
    EXPECT_NEAR(lo[2], 0, 1e-6);
    EXPECT_NEAR(hi[2], 10, 1e-6);
    EXPECT_NEAR(hi[0], 50.0 * (kBlocks - 1) + 40, 1e-6);
}

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// The id of the first face of the component's part whose host surface type is `type`, with its origin and
// axis (or normal) in the part's frame.
struct PartFace {
    int id = -1;
    Vec3 point, dir;
};

PartFace FirstFaceOfType(ProMdl part, int type) {
    struct Search {
        int type;
        PartFace face;
    } search{type, PartFace()};
    ProSolidSurfaceVisit(
        static_cast<ProSolid>(part),
        [](ProSurface surface, ProError, ProAppData data) -> ProError {
            auto* s = static_cast<Search*>(data);
            ProGeomitemdata* gd = nullptr;
            if (s->face.id >= 0 || ProSurfaceDataGet(surface, &gd) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
            const ProSurfacedata& sd = *gd->p_surface_data;
            if (sd.type == s->type) {
                ProSurfaceIdGet(surface, &s->face.id);
                s->face.point = {sd.origin[0], sd.origin[1], sd.origin[2]};
                s->face.dir = {sd.e3[0], sd.e3[1], sd.e3[2]};
            }
            ProGeomitemdataFree(&gd);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &search);
    return search.face;
}

// A part's own geometry where its component stands in the assembly.
struct Placement {
    ProMatrix m{};
    Vec3 At(const Vec3& p) const {
        return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
    }
    Vec3 Turned(const Vec3& d) const {
        return {d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0], d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1],
                d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2]};
    }
};

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Norm(const Vec3& a) { return std::sqrt(Dot(a, a)); }
Vec3 Along(const Vec3& p, const Vec3& d, double s) { return {p.x + d.x * s, p.y + d.y * s, p.z + d.z * s}; }
double FromLine(const Vec3& q, const Vec3& p, const Vec3& d) { return Norm(Cross(Sub(q, p), d)) / Norm(d); }

// Points of a circle (centre c, unit axis n, radius r).
std::vector<Vec3> CirclePoints(const Vec3& c, const Vec3& n, double r, int count) {
    const Vec3 seed = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 e1 = Cross(n, seed);
    const double l = Norm(e1);
    e1 = {e1.x / l, e1.y / l, e1.z / l};
    const Vec3 e2 = Cross(n, e1);
    std::vector<Vec3> out;
    for (int i = 0; i < count; ++i) {
        const double t = 2 * M_PI * i / count;
        out.push_back({c.x + r * (e1.x * std::cos(t) + e2.x * std::sin(t)),
                       c.y + r * (e1.y * std::cos(t) + e2.y * std::sin(t)),
                       c.z + r * (e1.z * std::cos(t) + e2.z * std::sin(t))});
    }
    return out;
}

// A sketch with the id "s" on the XY plane.
json XyPlaneSketch(json geometries) {
    return json{{"id", "s"},
                {"type", "sketch"},
                {"name", "S"},
                {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                {"geometries", std::move(geometries)}};
}

json TangentLine(const char* id, double x1, double y1, double x2, double y2) {
    return json{{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

json RevolvedAboutY(json section) {
    return json::array({std::move(section), json{{"id", "r"},
                                                 {"type", "rotate"},
                                                 {"name", "R"},
                                                 {"sketchIds", {"s"}},
                                                 {"rotateAxis", "y_axis"},
                                                 {"rotateType", "completely"},
                                                 {"boolType", "new"}}});
}

// The tangency cases' parts: a Ø10 rod along z, a Ø8 ball, a ring (a torus of radii 10 and 2 about y), a cone of
// radius 6 and height 12 about y with its apex at y 12, and the 40×20×10 block; each core at its part's origin.
json TangentAssembly() {
    json rod = json::array({XyPlaneSketch({{{"id", "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 5}}}),
                            {{"id", "e"},
                             {"type", "extrude"},
                             {"name", "E"},
                             {"sketchIds", {"s"}},
                             {"boolType", "new"},
                             {"n1Height", 20}}});
    json ball = RevolvedAboutY(XyPlaneSketch(
        {{{"id", "a"}, {"type", "arc"}, {"center", {0, 0}}, {"radius", 4}, {"start", {0, -4}}, {"end", {0, 4}}},
         TangentLine("l", 0, 4, 0, -4)}));
    json ring = RevolvedAboutY(XyPlaneSketch({{{"id", "c"}, {"type", "circle"}, {"center", {10, 0}}, {"radius", 2}}}));
    json cone = RevolvedAboutY(
        XyPlaneSketch({TangentLine("l1", 0, 0, 6, 0), TangentLine("l2", 6, 0, 0, 12), TangentLine("l3", 0, 12, 0, 0)}));
    struct Start {
        const char* id;
        const char* part;
        Vec3 at;
    } starts[] = {{"rod1", "rod", {0, 0, 0}},      {"rod2", "rod", {30, 0, 0}},     {"ball1", "ball", {0, 40, 30}},
                  {"ball2", "ball", {20, 40, 30}}, {"ring1", "ring", {-40, 0, 60}}, {"cone1", "cone", {60, 60, 60}},
                  {"slab1", "slab", {100, 0, 0}}};
    json components = json::array();
    for (const Start& s : starts) components.push_back(Component(s.id, s.part, Translation(s.at.x, s.at.y, s.at.z)));
    return {{"docType", "assembly"},
            {"name", "tangents"},
            {"parts",
             {InlinePart("rod", "rod", rod), InlinePart("ball", "ball", ball), InlinePart("ring", "ring", ring),
              InlinePart("cone", "cone", cone), InlinePart("slab", "slab", BlockBodies())}},
            {"components", components}};
}

// How far a tangency is from holding: 0 when the moving component touches the fixed one (p and n: a point of
// the fixed face and its normal, in the assembly).
using TangentCheck =
    std::function<double(const Placement& fixed, const Vec3& p, const Vec3& n, const Placement& moving)>;

struct TangentCase {
    const char* name;
    const char* fixed;
    int fixedType;
    const char* moving;
    int movingType;
    TangentCheck holds;
    double tolerance;  // of the sampled measure
};

std::vector<TangentCase> TangentCases() {
    const Vec3 y{0, 1, 0}, z{0, 0, 1}, origin{0, 0, 0};
    const double coneAngle = std::atan(0.5);
    const TangentCheck planeToRod = [=](const Placement&, const Vec3& p, const Vec3& n, const Placement& m) {
        return std::fabs(std::fabs(Dot(Sub(m.At(origin), p), n)) - 5) + std::fabs(Dot(m.Turned(z), n));
    };
    const TangentCheck planeToBall = [=](const Placement&, const Vec3& p, const Vec3& n, const Placement& m) {
        return std::fabs(std::fabs(Dot(Sub(m.At(origin), p), n)) - 4);
    };
    const TangentCheck planeToRing = [=](const Placement&, const Vec3& p, const Vec3& n, const Placement& m) {
        double nearest = 1e300;
        for (const Vec3& q : CirclePoints(m.At(origin), m.Turned(y), 10, 3600))
            nearest = std::min(nearest, std::fabs(Dot(Sub(q, p), n)));
        return std::fabs(nearest - 2);
    };
    const TangentCheck planeToCone = [=](const Placement&, const Vec3& p, const Vec3& n, const Placement& m) {
        return std::fabs(Dot(Sub(m.At({0, 12, 0}), p), n)) +
               std::fabs(std::fabs(Dot(m.Turned(y), n)) - std::sin(coneAngle));
    };
    const TangentCheck rodToRod = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        return std::fabs(FromLine(m.At(origin), f.At(origin), f.Turned(z)) - 10) +
               Norm(Cross(m.Turned(z), f.Turned(z)));
    };
    const TangentCheck rodToBall = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        return std::fabs(FromLine(m.At(origin), f.At(origin), f.Turned(z)) - 9);
    };
    const TangentCheck rodToRing = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        double nearest = 1e300;
        for (const Vec3& q : CirclePoints(m.At(origin), m.Turned(y), 10, 36000))
            nearest = std::min(nearest, FromLine(q, f.At(origin), f.Turned(z)));
        return std::fabs(nearest - 7);
    };
    const TangentCheck rodToCone = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        // Every line of the cone from its apex; the nearest to the rod's axis lies one rod radius from it.
        const Vec3 apex = m.At({0, 12, 0}), axis = f.Turned(z), at = f.At(origin);
        double nearest = 1e300;
        for (const Vec3& rim : CirclePoints(m.At(origin), m.Turned(y), 6, 7200)) {
            const Vec3 g = Sub(rim, apex);
            const Vec3 w = Sub(apex, at), c = Cross(g, axis);
            const double s = -Dot(Cross(w, axis), c) / Dot(c, c);  // where the cone's line comes nearest
            nearest = std::min(nearest, FromLine(Along(apex, g, std::max(0.0, s)), at, axis));
        }
        return std::fabs(nearest - 5);
    };
    const TangentCheck ballToBall = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        return std::fabs(Norm(Sub(m.At(origin), f.At(origin))) - 8);
    };
    const TangentCheck ringToBall = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        double nearest = 1e300;
        for (const Vec3& q : CirclePoints(f.At(origin), f.Turned(y), 10, 36000))
            nearest = std::min(nearest, Norm(Sub(q, m.At(origin))));
        return std::fabs(nearest - 6);
    };
    return {
        {"plane and cylinder", "slab1", PRO_SRF_PLANE, "rod2", PRO_SRF_CYL, planeToRod, 1e-6},
        {"plane and sphere", "slab1", PRO_SRF_PLANE, "ball1", PRO_SRF_REV, planeToBall, 1e-6},
        {"plane and torus", "slab1", PRO_SRF_PLANE, "ring1", PRO_SRF_TORUS, planeToRing, 1e-4},
        {"plane and cone", "slab1", PRO_SRF_PLANE, "cone1", PRO_SRF_CONE, planeToCone, 1e-6},
        {"cylinder and cylinder", "rod1", PRO_SRF_CYL, "rod2", PRO_SRF_CYL, rodToRod, 1e-6},
        {"cylinder and sphere", "rod1", PRO_SRF_CYL, "ball1", PRO_SRF_REV, rodToBall, 1e-6},
        {"cylinder and torus", "rod1", PRO_SRF_CYL, "ring1", PRO_SRF_TORUS, rodToRing, 1e-4},
        {"cylinder and cone", "rod1", PRO_SRF_CYL, "cone1", PRO_SRF_CONE, rodToCone, 1e-4},
        {"sphere and sphere", "ball2", PRO_SRF_REV, "ball1", PRO_SRF_REV, ballToBall, 1e-6},
        {"torus and sphere", "ring1", PRO_SRF_TORUS, "ball1", PRO_SRF_REV, ringToBall, 1e-4},
    };
}

// The saved assembly's components as the tangency cases read and move them.
struct TangentScene {
    ProMdl assembly = nullptr;
    std::map<std::string, int> featIds;

    ProAsmcomp Component(const std::string& id) const { return ProAsmcomp{PRO_FEATURE, featIds.at(id), assembly}; }
    ProMdl PartOf(const std::string& id) const {
        ProAsmcomp comp = Component(id);
        ProMdl part = nullptr;
        EXPECT_EQ(ProAsmcompMdlGet(&comp, &part), PRO_TK_NO_ERROR);
        return part;
    }
    ProAsmcomppath PathOf(const std::string& id) const {
        ProAsmcomppath path{};
        ProIdTable members = {featIds.at(id)};
        EXPECT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &path), PRO_TK_NO_ERROR);
        return path;
    }
    Placement PlacementOf(const std::string& id) const {
        Placement p;
        ProAsmcomppath path = PathOf(id);
        EXPECT_EQ(ProAsmcomppathTrfGet(&path, PRO_B_TRUE, p.m), PRO_TK_NO_ERROR);
        return p;
    }
};

// One TANGENT constraint from the moving component's face to the fixed component's face, set on the host; its
// status.
ProError ConstrainTangent(const TangentScene& scene, const TangentCase& c, int fixedFace, int movingFace) {
    ProAsmcomppath path = scene.PathOf(c.fixed);
    ProModelitem onFixed{PRO_SURFACE, fixedFace, scene.PartOf(c.fixed)};
    ProModelitem onMoving{PRO_SURFACE, movingFace, scene.PartOf(c.moving)};
    ProSelection asmSel = nullptr, compSel = nullptr;
    if (ProSelectionAlloc(&path, &onFixed, &asmSel) != PRO_TK_NO_ERROR) return PRO_TK_GENERAL_ERROR;
    if (ProSelectionAlloc(nullptr, &onMoving, &compSel) != PRO_TK_NO_ERROR) {
        ProSelectionFree(&asmSel);
        return PRO_TK_GENERAL_ERROR;
    }
    ProAsmcompconstraint tangent = nullptr;
    ProAsmcompconstraintAlloc(&tangent);
    ProAsmcompconstraintTypeSet(tangent, PRO_ASM_TANGENT);
    ProAsmcompconstraintAsmreferenceSet(tangent, asmSel, 1);
    ProAsmcompconstraintCompreferenceSet(tangent, compSel, 1);
    ProSelectionFree(&asmSel);
    ProSelectionFree(&compSel);
    ProAsmcompconstraint* set = nullptr;
    ProArrayAlloc(0, sizeof(ProAsmcompconstraint), 1, reinterpret_cast<ProArray*>(&set));
    ProArrayObjectAdd(reinterpret_cast<ProArray*>(&set), -1, 1, &tangent);
    ProAsmcomp moving = scene.Component(c.moving);
    const ProError status = ProAsmcompConstraintsSet(nullptr, &moving, set);
    ProAsmcompconstraintArrayFree(set);
    return status;
}

TEST_F(AssemblyTest, TangentConstraintsHoldBetweenPlanesCylindersConesToriAndSpheres) {
    const zelto::Response reply = Export(TangentAssembly());
    ASSERT_EQ(reply.code, 0) << reply.message;
    TangentScene scene;
    for (const json& c : FilesEntry(reply, "assembly", "")->at("components"))
        scene.featIds[c.at("id")] = c.at("featId");
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    ASSERT_TRUE(Utf8ToProMdlName(reply.outputPath, name));
    ASSERT_EQ(ProMdlnameRetrieve(name, PRO_MDLFILE_ASSEMBLY, &scene.assembly), PRO_TK_NO_ERROR);

    for (const TangentCase& c : TangentCases()) {
        SCOPED_TRACE(c.name);
        const PartFace fixedFace = FirstFaceOfType(scene.PartOf(c.fixed), c.fixedType);
        const PartFace movingFace = FirstFaceOfType(scene.PartOf(c.moving), c.movingType);
        ASSERT_GE(fixedFace.id, 0);
        ASSERT_GE(movingFace.id, 0);
        Placement start = scene.PlacementOf(c.moving);
        const Placement fixed = scene.PlacementOf(c.fixed);
        const Vec3 point = fixed.At(fixedFace.point), normal = fixed.Turned(fixedFace.dir);
        EXPECT_GT(c.holds(fixed, point, normal, start), 0.5);  // apart before the constraint

        EXPECT_EQ(ConstrainTangent(scene, c, fixedFace.id, movingFace.id), PRO_TK_NO_ERROR);
        EXPECT_LT(c.holds(fixed, point, normal, scene.PlacementOf(c.moving)), c.tolerance);

        // Back where it stood for the next pair.
        ProAsmcomp moving = scene.Component(c.moving);
        ProAsmcompAllConstrRemove(&moving);
        ASSERT_EQ(ProAsmcompPositionSet(nullptr, &moving, start.m), PRO_TK_NO_ERROR);
    }
    ProMdlEraseAll(scene.assembly);
    simhost::ReturnToHost();
}

// A Ø6 pin 30 long standing on its sketch plane at the origin.
json PinBodies() {
    return json::array({XyPlaneSketch({{{"id", "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 3}}}),
                        {{"id", "e"},
                         {"type", "extrude"},
                         {"name", "E"},
                         {"sketchIds", {"s"}},
                         {"boolType", "new"},
                         {"n1Height", 30}}});
}

TEST_F(AssemblyTest, MatesThatContradictTheMatricesFallBackToMatrixPlacement) {
    // The block sits 12 above the other: a coincidence of the faces fails the check on the matrices before any
    // host call; a distance of 5 is tried on the host and reverted.
    json mates = {Mate("touch", "coincidence", Face("b", "plane", {20, 10, 0}, {0, 0, -1}),
                       Face("a", "plane", {20, 10, 10}, {0, 0, 1})),
                  Mate("gap", "distance", Face("b", "plane", {20, 10, 0}, {0, 0, -1}),
                       Face("a", "plane", {20, 10, 10}, {0, 0, 1}), 5)};
    const zelto::Response reply = Export(StackedBlocks(12, mates));
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
    EXPECT_EQ(receipt.at("skipped"), 1);
    EXPECT_EQ(receipt.at("reverted"), 1);
    EXPECT_EQ(receipt.at("applied"), 0);
    EXPECT_EQ(receipt.at("items")[0].at("why"), "按文档 matrix 验算两平面间距 2 mm ≠ 0，coincidence 不成立，不建");
    const json& reverted = receipt.at("items")[1];
    EXPECT_EQ(reverted.at("status"), "reverted");
    EXPECT_EQ(reverted.at("attempts"), 4);
    EXPECT_EQ(reverted.at("revert").at("reverted"), true);
    EXPECT_LE(reverted.at("revert").at("revertResidualMm").get<double>(), 0.001);
    EXPECT_TRUE(HasWarning(reply, "已撤掉约束退回矩阵放置"));
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(hi[2], 22, 1e-6);  // still where its matrix puts it
}

TEST_F(AssemblyTest, APinInsertedInTheHoleOfAPlateStaysCoaxialWithIt) {
    const json pin = PinBodies();
    json doc = {
        {"docType", "assembly"},
        {"name", "pinned"},
        {"parts", {InlinePart("plate", "plate", BlockExampleBodies()), InlinePart("pin", "pin", pin)}},
        {"components",
         {Component("plate1", "plate", Translation(0, 0, 0)), Component("pin1", "pin", Translation(20, 10, -10))}},
        {"mates",
         {Mate("axis", "concentric", Face("pin1", "cylinder", {3, 0, 15}, {0, 0, 1}, 3),
               Face("plate1", "cylinder", {23, 10, 5}, {0, 0, 1}, 3))}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
    EXPECT_EQ(receipt.at("applied"), 1) << receipt.dump(1);
    EXPECT_EQ(receipt.at("items")[0].at("creo"), "INSERT(0)");
    EXPECT_EQ(receipt.at("items")[0].at("compRef").at("kind"), "revolved");
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(volume, 8000 - 90 * M_PI + 270 * M_PI, 1e-6);
    EXPECT_NEAR(lo[2], -10, 1e-6);
    EXPECT_NEAR(hi[2], 20, 1e-6);
    EXPECT_NEAR(hi[0], 40, 1e-6);
}

// A plate 5 thick, `holes` cells of 10 long, with a Ø6 hole in the middle of each cell, and a Ø6 pin standing in
// each hole, made concentric to it by its top edge or by its cylinder.
json PinsInPlate(int holes, bool byEdge) {
    json outline = json::array();
    const double w = 10.0 * holes;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, 10}, {0, 10}};
    for (int i = 0; i < 4; ++i)
        outline.push_back({{"id", "b" + std::to_string(i)},
                           {"type", "line"},
                           {"x1", corners[i][0]},
                           {"y1", corners[i][1]},
                           {"x2", corners[(i + 1) % 4][0]},
                           {"y2", corners[(i + 1) % 4][1]}});
    for (int i = 0; i < holes; ++i)
        outline.push_back(
            {{"id", "h" + std::to_string(i)}, {"type", "circle"}, {"center", {5 + 10 * i, 5}}, {"radius", 3}});
    const json plate = json::array({XyPlaneSketch(outline),
                                    {{"id", "e"},
                                     {"type", "extrude"},
                                     {"name", "E"},
                                     {"sketchIds", {"s"}},
                                     {"boolType", "new"},
                                     {"n1Height", 5}}});
    json components = json::array({Component("plate1", "plate", Translation(0, 0, 0))});
    components[0]["fixed"] = true;
    json mates = json::array();
    for (int i = 0; i < holes; ++i) {
        const std::string pin = "pin" + std::to_string(i);
        const double x = 5 + 10 * i;
        components.push_back(Component(pin, "pin", Translation(x, 5, 0)));
        const json hole = byEdge ? json{{"component", "plate1"},
                                        {"topo",
                                         {{"topoType", "edge"},
                                          {"type", "circle"},
                                          {"center", {x, 5, 5}},
                                          {"radius", 3},
                                          {"supportPlaneNormal", {0, 0, 1}}}}}
                                 : Face("plate1", "cylinder", {x + 3, 5, 2.5}, {0, 0, 1}, 3);
        mates.push_back(
            Mate("m" + std::to_string(i), "concentric", hole, Face(pin, "cylinder", {3, 0, 15}, {0, 0, 1}, 3)));
    }
    return {{"docType", "assembly"},
            {"name", (byEdge ? "edges" : "faces") + std::to_string(holes)},
            {"parts", {InlinePart("plate", "plate", plate), InlinePart("pin", "pin", PinBodies())}},
            {"components", components},
            {"mates", mates}};
}

TEST_F(AssemblyTest, MatesOnAPlateOfManyHolesReadItsEdgesAndFacesOnce) {
    // Each mate picks its hole on the plate: the picks look at the edges near the hole and read the plate's
    // surfaces once for all of them, so the work of a mate does not grow with the plate.
    for (const bool byEdge : {true, false}) {
        double perMate[2] = {0, 0};
        const int sizes[2] = {3, 12};
        for (int k = 0; k < 2; ++k) {
            const int holes = sizes[k];
            const long edgesBefore = zelto::EdgesProbedForPicks(), surfacesBefore = MateSurfacesRead();
            const zelto::Response reply = Export(PinsInPlate(holes, byEdge));
            ASSERT_EQ(reply.code, 0) << reply.message;
            const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
            EXPECT_EQ(receipt.at("applied"), holes) << receipt.dump(1);
            EXPECT_EQ(receipt.at("items")[0].at("creo"), "INSERT(0)");
            double volume = 0, lo[3], hi[3];
            ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
            EXPECT_NEAR(volume, holes * (500 - 45 * M_PI + 270 * M_PI), 1e-6 * holes);
            const long work = byEdge ? zelto::EdgesProbedForPicks() - edgesBefore : MateSurfacesRead() - surfacesBefore;
            perMate[k] = static_cast<double>(work) / holes;
            if (!byEdge) {
                // The plate's six planes and two halves of each hole, the pin's two planes and two halves.
                EXPECT_EQ(work, (6 + 2 * holes) + 4) << "the plate's surfaces and the pin's, each read once";
            }
        }
        EXPECT_LE(perMate[1], perMate[0] + 1) << (byEdge ? "edges probed" : "surfaces read") << " per mate";
    }
}

// The saved assembly read back: the types of its features that are not active, how many datum points and
// axes it holds, and the status of its regeneration.
struct SavedAssembly {
    bool read = false;
    std::vector<int> inactiveTypes;
    int datumPoints = 0, datumAxes = 0;
    ProError regenerate = PRO_TK_GENERAL_ERROR;
};

SavedAssembly ReadSavedAssembly(const std::string& asmPath) {
    SavedAssembly saved;
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    ProMdl model = nullptr;
    if (!Utf8ToProMdlName(asmPath, name) || ProMdlnameRetrieve(name, PRO_MDLFILE_ASSEMBLY, &model) != PRO_TK_NO_ERROR)
        return saved;
    saved.read = true;
    ProSolidFeatVisit(
        static_cast<ProSolid>(model),
        [](ProFeature* f, ProError, ProAppData data) -> ProError {
            auto* s = static_cast<SavedAssembly*>(data);
            int type = 0, status = PRO_FEAT_ACTIVE;
            ProFeatureTypeGet(f, &type);
            ProFeatureStatusGet(f, &status);
            if (status != PRO_FEAT_ACTIVE) s->inactiveTypes.push_back(type);
            if (type == PRO_FEAT_DATUM_POINT) ++s->datumPoints;
            if (type == PRO_FEAT_DATUM_AXIS) ++s->datumAxes;
            return PRO_TK_NO_ERROR;
        },
        nullptr, &saved);
    saved.regenerate = ProSolidRegenerate(static_cast<ProSolid>(model), PRO_REGEN_NO_RESOLVE_MODE);
    ProMdlEraseAll(model);
    simhost::ReturnToHost();
    return saved;
}

TEST_F(AssemblyTest, AMateOnTheAssemblysOwnAxisBuildsTheAxisInTheAssemblyOrLeavesNothing) {
    const json pin = PinBodies();
    json doc = {{"docType", "assembly"},
                {"name", "on_axis"},
                {"parts", {InlinePart("pin", "pin", pin)}},
                {"components", {Component("pin1", "pin", Translation(0, 0, 5))}},
                {"mates",
                 {Mate("spin", "concentric", Face("pin1", "cylinder", {3, 0, 15}, {0, 0, 1}, 3),
                       json{{"component", "$assembly"}, {"topo", "z_axis"}})}}};
    {
        SCOPED_TRACE("the axis is built");
        const zelto::Response reply = Export(doc);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
        EXPECT_EQ(receipt.at("applied"), 1) << receipt.dump(1);
        EXPECT_EQ(receipt.at("createdDatumAxes"), 1);
        EXPECT_EQ(receipt.at("items")[0].at("creo"), "ALIGN(0)");
        EXPECT_EQ(receipt.at("items")[0].at("asmRef").at("kind"), "axis");
        EXPECT_EQ(reply.extra.at("geometryVerdict").at("grade"), "一致");
        const SavedAssembly saved = ReadSavedAssembly(reply.outputPath);
        ASSERT_TRUE(saved.read);
        EXPECT_TRUE(saved.inactiveTypes.empty());
        EXPECT_EQ(saved.datumAxes, 1);
        EXPECT_EQ(saved.regenerate, PRO_TK_NO_ERROR);
    }
    {
        SCOPED_TRACE("the host refuses the axis");
        featureWarnings.clear();
        // Phase 2 makes the axis's two points, then the axis, which the host refuses.
        afterRequest_ = [] { simhost::ScriptStatus("ProFeatureWithoptionsCreate", 3, PRO_TK_GENERAL_ERROR); };
        doc["name"] = "off_axis";
        const zelto::Response reply = Export(doc);
        afterRequest_ = nullptr;
        ASSERT_EQ(reply.code, 0) << reply.message;
        const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
        EXPECT_EQ(receipt.at("skipped"), 1) << receipt.dump(1);
        EXPECT_EQ(receipt.at("createdDatumAxes"), 0);
        EXPECT_EQ(receipt.at("items")[0].at("why"), "参考解析失败：装配里没有该方向的缺省基准轴，也建不出来");
        EXPECT_TRUE(HasWarning(reply, "mate spin（concentric）未建约束"));
        const SavedAssembly saved = ReadSavedAssembly(reply.outputPath);
        ASSERT_TRUE(saved.read);
        EXPECT_TRUE(saved.inactiveTypes.empty());
        EXPECT_EQ(saved.datumPoints, 0);
        EXPECT_EQ(saved.datumAxes, 0);
        EXPECT_EQ(saved.regenerate, PRO_TK_NO_ERROR);
    }
}

TEST(AssemblyMateCandidates, ConstraintTypesInTryingOrder) {
    struct Case {
        const char* name;
        const char* k1;
        const char* k2;
        const char* alignment;
        double value;
        std::string expected;  // the candidates as "NAME(offset)" joined by " ", or the reason
    } cases[] = {
        {"coincidence", "plane", "plane", "closest", 0, "ALIGN(0) MATE(0)"},
        {"coincidence", "plane", "plane", "antiAligned", 0, "MATE(0) ALIGN(0)"},
        {"distance", "plane", "plane", "closest", -5, "ALIGN_OFF(50) ALIGN_OFF(-50) MATE_OFF(50) MATE_OFF(-50)"},
        {"angle", "plane", "plane", "antiAligned", 30,
         "ALIGN_ANG_OFF(30) ALIGN_ANG_OFF(-30) MATE_ANG_OFF(30) MATE_ANG_OFF(-30)"},
        {"concentric", "revolved", "axis", "closest", 0, "ALIGN(0)"},
        {"concentric", "plane", "plane", "closest", 0,
         "concentric 的两侧形态（plane / plane）无法对应 INSERT / ALIGN(轴)"},
        {"perpendicular", "plane", "plane", "closest", 0,
         "constraintName perpendicular 在 Creo 装配约束里没有对应（perpendicular / gear / rackPinion / screw 本期不做）"},
    };
    for (const Case& c : cases) {
        MateItem item;
        item.constraintName = c.name;
        item.moving.kind = c.k1;
        item.other.kind = c.k2;
        item.alignment = c.alignment;
        item.value = c.value;
        MateToConstraintCandidates(item, 10.0);  // a centimetre document in a millimetre assembly
        std::string got = item.why;
        for (const ConstraintCandidate& k : item.candidates)
            got += (got.empty() ? "" : " ") + StringPrintf("%s(%g)", ConstraintTypeName(k.type), k.offset);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
