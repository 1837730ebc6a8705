// The build pipeline from the panel's text to the delivered result, on the simulated host and window system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/pipeline/entry.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "legacy_v1/v1_engine.h"
#include "platform/win32/win32_sim.h"
#include "platform/win32/windows.h"
#include "quorvane/engine_init.h"
#include "quorvane/panel_post.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_request.h"

namespace fs = std::filesystem;

namespace {

// The engine writes Windows-style paths; the platform layer takes '\\' and '/' alike, std::filesystem does not.
std::string Posix(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

using EntryTest = testsupport::PipelineTest;
using testsupport::ReadFolder;
using testsupport::ReadText;

TEST(ReadOptions, FallbackUnitText) {
    using nlohmann::json;
    EXPECT_EQ(ParseReadOptions(json::object()).unitText, "mm");
    EXPECT_EQ(ParseReadOptions(json{{"options", {{"unitTarget", "in"}, {"units", {{"length", "mm"}}}}}}).unitText,
              "mm");
    EXPECT_EQ(ParseReadOptions(json{{"options", {{"unitTarget", "in"}, {"units", {{"length", ""}}}}}}).unitText, "in");
    EXPECT_EQ(ParseReadOptions(json{{"options", "in"}}).unitText, "mm");
    EXPECT_EQ(ParseReadOptions(json::array()).unitText, "mm");
}

TEST_F(EntryTest, EmptyPartBuildsAndIsDeliveredAfterTheSweepStep) {
    const ondrel::EngineBuildResult result =
        Build(R"({"version": 2, "name": "plate", "units": {"length": "mm"}, "bodies": []})");
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.kind, "v2");
    EXPECT_EQ(result.message, "ok");
    EXPECT_TRUE(fs::exists(Posix(result.outputPath))) << result.outputPath;
    EXPECT_NE(result.outputPath.find("plate.prt"), std::string::npos);

    const std::string log = PluginLog();
    EXPECT_NE(log.find("build_start kind=v2 name=plate"), std::string::npos);
    // A current-version part leaves the feature count at 0; the saved part's count is in the verdict.
    EXPECT_NE(log.find("build_done code=0 rounds=2 features=0 skipped=0 warnings=0"), std::string::npos) << log;
    EXPECT_NE(log.find("（Creo 自带标准名模板）"), std::string::npos);

    // The document was kept unchanged in the jobs folder.
    bool found = false;
    for (const auto& e : fs::directory_iterator(dir_ + "/appdata/Tollmere/Ondrel/jobs"))
        if (e.path().filename().string().find("_plate.json") != std::string::npos) found = true;
    EXPECT_TRUE(found);

    // A second document of the same name gets the next free name.
    const ondrel::EngineBuildResult second = Build(R"({"version": 2, "name": "plate", "bodies": []})");
    EXPECT_TRUE(second.ok);
    EXPECT_NE(second.outputPath.find("plate_2.prt"), std::string::npos) << second.outputPath;
}

TEST_F(EntryTest, RefusalsReachThePanelWithTheirMessages) {
    const ondrel::EngineBuildResult notModel = Build(R"({"hello": 1})");
    EXPECT_FALSE(notModel.ok);
    EXPECT_EQ(notModel.code, 0);
    EXPECT_EQ(notModel.kind, "");
    EXPECT_EQ(notModel.message, "不是可建模的 JSON（顶层没有 sequences / partList / bodies）");

    const ondrel::EngineBuildResult notJson = Build(R"({"bodies": [ }")");
    EXPECT_FALSE(notJson.ok);
    EXPECT_EQ(notJson.code, -36);
    EXPECT_EQ(notJson.message.rfind("输入不是合法 JSON: ", 0), 0u) << notJson.message;
    EXPECT_NE(PluginLog().find("build_done code=-36 rounds=1"), std::string::npos);

    // A number no double holds is refused with the text, as a syntax error is.
    for (const char* number : {"1e400", "-2e+308"}) {
        const ondrel::EngineBuildResult overflow =
            Build(std::string(R"({"version": 2, "bodies": [], "x": )") + number + "}");
        EXPECT_FALSE(overflow.ok) << number;
        EXPECT_EQ(overflow.code, -36) << number;
        EXPECT_NE(overflow.message.find("number overflow"), std::string::npos) << overflow.message;
    }

    // Nesting deep enough to exhaust the stack of the engine's recursive passes is refused, not crashed on.
    const std::string deep =
        R"({"version": 2, "bodies": [], "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const ondrel::EngineBuildResult tooDeep = Build(deep);
    EXPECT_FALSE(tooDeep.ok);
    EXPECT_EQ(tooDeep.code, -36);
    EXPECT_EQ(tooDeep.message, "输入不是合法 JSON: 嵌套超过 512 层，拒收");

    // A node without its type and id is skipped with a warning; it does not end the build.
    const ondrel::EngineBuildResult noIds = Build(R"({"version": 2, "bodies": [{"kind": "x"}]})");
    EXPECT_EQ(noIds.code, 0) << noIds.message;
    EXPECT_EQ(noIds.message.find("引擎异常"), std::string::npos) << noIds.message;
    EXPECT_GE(noIds.warnings, 1);
}

// A root that holds a modelling key in the wrong shape is a document of undecidable format, named by its root
// keys; one that holds none of them is no modelling document.
TEST_F(EntryTest, AModellingKeyOfTheWrongShapeIsRefusedAsAnUndecidableFormat) {
    const std::string neither =
        "既不是 v1（没有 sequences[] / partList[]）也不是 v2（没有 bodies[]，也不是 docType==assembly / "
        "parts[]+components[] 的 v2 装配）。";
    const struct {
        const char* text;
        int code;
        const char* kind;
        std::string message;
    } cases[] = {
        {R"({"name":"x","version":2,"units":{"length":"mm"},"bodies":{}})", -37, "v2",
         "无法判定文档格式 —— " + neither + "version=2，根键是：bodies, name, units, version"},
        {R"({"sequences": "s"})", -37, "v1-part", "无法判定文档格式 —— " + neither + "version=0，根键是：sequences"},
        {R"({"partList": 1, "bodies": null, "name": "p"})", -37, "v1-assembly",
         "无法判定文档格式 —— " + neither + "version=0，根键是：bodies, name, partList"},
        {R"({"note": "partList sequences bodies", "parts": [], "components": {}})", 0, "",
         "不是可建模的 JSON（顶层没有 sequences / partList / bodies）"},
    };
    for (const auto& c : cases) {
        const ondrel::EngineBuildResult result = Build(c.text);
        EXPECT_FALSE(result.ok) << c.text;
        EXPECT_TRUE(result.unusableInput) << c.text;
        EXPECT_EQ(result.code, c.code) << c.text;
        EXPECT_EQ(result.kind, c.kind) << c.text;
        EXPECT_EQ(result.message, c.message) << c.text;
    }
}

// The model is named after the root's own "name" when it is a string shorter than 200 bytes, else after the
// batch; a "name" deeper in the document names nothing.
TEST_F(EntryTest, TheModelIsNamedAfterTheRootsName) {
    const std::string under200(199, 'n');
    const struct {
        std::string text;
        const char* file;
    } cases[] = {
        {R"({"bodies": [], "name": "bracket"})", "/bracket.prt"},
        {R"({"bodies": [], "name": "a\u00e9b"})", "/a_b.prt"},
        {"{\"bodies\": [], \"name\": \"" + under200 + "\"}", "/nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.prt"},
        {"{\"bodies\": [], \"name\": \"" + under200 + "n\"}", "/batch.prt"},
        {R"({"bodies": [], "name": 7})", "/batch_2.prt"},
        {R"({"units": {"name": "inner"}, "bodies": []})", "/batch_3.prt"},
    };
    for (const auto& c : cases) {
        const ondrel::EngineBuildResult result = Build(c.text);
        const std::string path = Posix(result.outputPath);
        EXPECT_EQ(path.substr(path.find_last_of('/')), c.file) << c.text;
    }
}

TEST_F(EntryTest, ExportRequestChecksInOrder) {
    EngineRequest request;
    EXPECT_EQ(HandleExportRequest(request).code, -30);
    request.input = WriteFile("empty.json", "");
    EXPECT_EQ(HandleExportRequest(request).code, -31);
    request.targetPath = dir_ + "/out/x.prt";
    request.templatePath = templates_ + "mmns_part_solid.prt";
    const zelto::Response empty = HandleExportRequest(request);
    EXPECT_EQ(empty.code, -33);
    EXPECT_EQ(empty.message, "读不到输入 JSON（不存在 / 为空 / 无权限）: " + request.input);

    // No template anywhere: refused before the job file is read.
    unsetenv("PRO_DIRECTORY");
    request.templatePath = dir_ + "/nowhere.prt";
    const zelto::Response noTemplate = HandleExportRequest(request);
    EXPECT_EQ(noTemplate.code, -32);
    EXPECT_NE(noTemplate.message.find("（调用方给的，盘上没有）"), std::string::npos) << noTemplate.message;
}

TEST_F(EntryTest, UnknownFallbackUnitIsCentimetresWithItsWarning) {
    EngineRequest request;
    request.input = WriteFile("doc.json", R"({"version": 2, "bodies": []})");
    request.targetPath = dir_ + "/out/u.prt";
    request.templatePath = templates_ + "mmns_part_solid.prt";
    request.request = {{"options", {{"unitTarget", "furlong"}}}};
    const zelto::Response reply = HandleExportRequest(request);
    EXPECT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(zelto::GetDefaultLengthUnitOption(), kLengthCm);
    EXPECT_NE(EngineLog().find("options 里的单位 \"furlong\" 认不出来"), std::string::npos);
    // A successful part build leaves the sweep pending.
    EXPECT_TRUE(static_cast<bool>(TakePendingContinuation()));
}

TEST_F(EntryTest, TemplateUnderAnotherNameIsCopiedOnceAndCached) {
    const std::string hostDir = dir_ + "/otherhost";
    fs::create_directories(hostDir + "/templates");
    fs::copy_file(templates_ + "mmns_part_solid.prt", hostDir + "/templates/mmns_part_solid_abs.prt");
    setenv("PRO_DIRECTORY", hostDir.c_str(), 1);
    simhost::SetReleaseNumber(38);

    std::string note;
    const std::string path = PrepareCreoTemplates(note);
    ASSERT_FALSE(path.empty()) << note;
    EXPECT_NE(path.find("templates\\v38\\mmns_part_solid.prt"), std::string::npos) << path;
    EXPECT_EQ(note.rfind("按标准名备份自 ", 0), 0u) << note;
    EXPECT_TRUE(fs::exists(dir_ + "/appdata/Tollmere/Ondrel/templates/v38/mmns_part_solid.prt"));

    fs::remove(hostDir + "/templates/mmns_part_solid_abs.prt");
    std::string again;
    EXPECT_EQ(PrepareCreoTemplates(again), path);
    EXPECT_EQ(again, note);
}

TEST_F(EntryTest, ContinuationFailureKeepsWarningsAndDropsWhatItLeftPending) {
    auto job = std::make_shared<ondrel::Job>();
    bool delivered = false;
    job->done = [&](const ondrel::EngineBuildResult&) { delivered = true; };
    job->targetPath = dir_ + "/x.prt";
    bool laterRan = false;
    job->continuation = [&](zelto::Response& reply) {
        reply.warnings.push_back(FeatureWarning());
        reply.warnings.push_back(FeatureWarning());
        SetPendingContinuation([&](zelto::Response&) { laterRan = true; });
        throw std::runtime_error("boom");
    };
    RunJobStep(job);
    EXPECT_TRUE(win32sim::RunUntil([&] { return delivered; }, 1000));
    EXPECT_FALSE(laterRan);
    EXPECT_EQ(job->result.code, -5);
    EXPECT_EQ(job->result.message, "引擎续段异常：boom");
    EXPECT_EQ(job->result.warnings, 2);
    EXPECT_EQ(job->rounds, 2);
    EXPECT_FALSE(static_cast<bool>(TakePendingContinuation()));
}

TEST_F(EntryTest, SweepDefersToAContinuationAlreadyPending) {
    bool assemblyStep = false;
    SetPendingContinuation([&](zelto::Response&) { assemblyStep = true; });
    ScheduleTempSweep(dir_ + "/out/a.prt");
    PendingContinuation pending = TakePendingContinuation();
    ASSERT_TRUE(static_cast<bool>(pending));
    zelto::Response reply;
    pending(reply);
    EXPECT_TRUE(assemblyStep);
    EXPECT_NE(EngineLog().find("[收尾] 已有续段挂着"), std::string::npos);
    ScheduleTempSweep("no-separator.prt");
    EXPECT_FALSE(static_cast<bool>(TakePendingContinuation()));
}

TEST_F(EntryTest, ProgressIsThrottledButTheLastStepAlwaysPosts) {
    std::vector<std::string> posted;
    ondrel::SetCurrentPanelSink([&](const std::string& json) { posted.push_back(json); });
    win32sim::AdvanceClock(1000);
    ResetBuildProgressThrottle();

    ReportBuildProgress(3, 7);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], R"({"type":"creo:progress","stage":"build","done":3,"total":7})");
    win32sim::AdvanceClock(20);
    ReportBuildProgress(4, 10);
    ReportBuildProgress(5, 10);
    EXPECT_EQ(posted.size(), 1u);
    ReportBuildProgress(10, 10);
    EXPECT_EQ(posted.size(), 2u);
    win32sim::AdvanceClock(200);
    ReportBuildProgress(0, 0);
    ReportBuildProgress(5, -1);
    EXPECT_EQ(posted.size(), 2u);
    ondrel::SetCurrentPanelSink(nullptr);
}

TEST_F(EntryTest, EngineInitPointsTheLogAndRegistersTheProgressCallback) {
    fs::create_directories(dir_ + "/plugin-logs");
    EngineInit(dir_ + "/plugin-logs");
    EXPECT_TRUE(V1KeepModelsInSession());
    EXPECT_EQ(V1GetPumpCallback(), &ReportBuildProgress);
    ZLOG_INFO("hello engine");
    const std::string engineLog = ReadFolder(dir_ + "/plugin-logs/engine");
    EXPECT_NE(engineLog.find("hello engine"), std::string::npos);
    EXPECT_NE(PluginLog().find("engine_init creo_major=13"), std::string::npos);
    bool named = false;
    for (const auto& e : fs::directory_iterator(dir_ + "/plugin-logs/engine"))
        if (e.path().filename().string().rfind("quorvaneEngine-", 0) == 0) named = true;
    EXPECT_TRUE(named);
}

}  // namespace

namespace {

// The shipped example builds the block its README line promises: 40×20×10 with a Ø6 hole through it.
TEST_F(EntryTest, ShippedBlockExampleBuildsItsVolume) {
    const ondrel::EngineBuildResult result = Build(ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json"));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.warnings, 0);
    ProMdl model = Reload(result.outputPath);
    ASSERT_NE(model, nullptr);
    const ProMassProperty mass = Mass(model);
    const double expected = 40.0 * 20.0 * 10.0 - 3.14159265358979323846 * 9.0 * 10.0;
    EXPECT_NEAR(mass.volume, expected, expected * 1e-9);
    EXPECT_NEAR(mass.center_of_gravity[0], 20.0, 1e-9);
    EXPECT_NEAR(mass.center_of_gravity[1], 10.0, 1e-9);
    EXPECT_NEAR(mass.center_of_gravity[2], 5.0, 1e-9);
}

}  // namespace

namespace {

// The bracket example: a 60×8×40 plate with two Ø8 holes cut through all, a Ø10 boss extruded from a plane
// 30 above down to the plate's top face, a Ø8 post revolved on the plate and a 6 thick wall extruded
// symmetrically about the front plane: 60·8·40 − 2·π·16·8 + π·25·22 + π·16·8 + 8·20·6 = 20160 + 422π; then
// the plate's four corners rounded r=3, 4·(9 − 9π/4)·8 = 288 − 72π, and the wall's outer top edge chamfered 1,
// 1·1/2·6 = 3: 19869 + 494π. Its sketches on the top plane have the normal −y, so the plate grows against it
// (y 0..8) and the boss along it; the centre of gravity shows that everything stands on the plate.
TEST_F(EntryTest, ShippedBracketExampleBuildsItsVolume) {
    const ondrel::EngineBuildResult result =
        Build(ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/bracket.json"));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.warnings, 0);
    ProMdl model = Reload(result.outputPath);
    ASSERT_NE(model, nullptr);
    const ProMassProperty mass = Mass(model);
    const double pi = 3.14159265358979323846;
    const double expected = 19869.0 + 494.0 * pi;
    EXPECT_NEAR(mass.volume, expected, expected * 1e-9);
    // Plate and holes at y 4, boss at y 19 and z 10, post at y 12, wall at x 26 and y 18; the corner rounds at
    // y 4 (their x and z cancel), the chamfer's prism at x 29⅔ and y 27⅔.
    EXPECT_NEAR(mass.center_of_gravity[0], (960.0 * 26.0 - 89.0) / expected, 1e-9);
    EXPECT_NEAR(mass.center_of_gravity[1], (92845.0 + 11250.0 * pi) / expected, 1e-9);
    EXPECT_NEAR(mass.center_of_gravity[2], 5500.0 * pi / expected, 1e-9);
}

}  // namespace

namespace {

// The flange example: an 80×60×10 plate with four counterbored holes (Ø6, Ø10 × 3) through its corners and a
// bolt hole (Ø4) repeated six times round the plate's centre, the plate and the bolt circle each in its own
// colour: 48000 − 4·π·(25·3 + 9·7) − 6·π·4·10 = 48000 − 792π. The pattern keeps the plate balanced about the
// centre in y; the saved part keeps the bolt holes' colour.
TEST_F(EntryTest, ShippedFlangeExampleBuildsItsVolumeAndColours) {
    const ondrel::EngineBuildResult result =
        Build(ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/flange.json"));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.warnings, 0) << EngineLog();
    ProMdl model = Reload(result.outputPath);
    ASSERT_NE(model, nullptr);
    const ProMassProperty mass = Mass(model);
    const double expected = 48000.0 - 792.0 * 3.14159265358979323846;
    EXPECT_NEAR(mass.volume, expected, expected * 1e-9);
    EXPECT_NEAR(mass.center_of_gravity[1], 30.0, 1e-9);
    // Every cylinder of the bolt circle is red; the plate's top is blue-grey.
    struct Seen {
        int red = 0, plate = 0;
    } seen;
    ProSolidSurfaceVisit(
        static_cast<ProSolid>(model),
        [](ProSurface s, ProError, ProAppData d) -> ProError {
            int id = 0, type = 0;
            ProSurfaceIdGet(s, &id);
            ProSurfaceTypeGet(s, &type);
            ProModelitem item{PRO_SURFACE, id, nullptr};
            ProSurfaceAppearanceProps p{};
            ProSurfaceToGeomitem(nullptr, s, &item);
            if (ProSurfaceSideAppearancepropsGet(&item, 0, &p) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
            const int r = static_cast<int>(p.color_rgb[0] * 255 + 0.5);
            if (r == 200 && type == PRO_SRF_CYL) ++static_cast<Seen*>(d)->red;
            if (r == 90) ++static_cast<Seen*>(d)->plate;
            return PRO_TK_NO_ERROR;
        },
        nullptr, &seen);
    EXPECT_EQ(seen.red, 12);  // six holes, two half-cylinders each
    EXPECT_GE(seen.plate, 6);
}

}  // namespace

namespace {

TEST_F(EntryTest, LegacyDocumentGoesToTheLegacyEngineAndItsReportIntoTheReply) {
    // One node whose keys are missing: the legacy engine contains its exception, the part stays empty.
    const ondrel::EngineBuildResult result = Build(R"({"name": "old", "sequences": [{"type": "extrude"}]})");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.kind, "v1-part");
    EXPECT_EQ(result.code, -34);
    EXPECT_NE(result.message.find("存盘后体积不为正，产出是空零件"), std::string::npos) << result.message;
    const zelto::Response& reply = LastFinishedReply();
    ASSERT_TRUE(reply.extra.is_object());
    EXPECT_EQ(reply.extra["v1Report"].value("nodeExceptions", 0), 1);
    EXPECT_EQ(reply.skipped, 1);
    // The report is read and removed, never left beside the output.
    EXPECT_FALSE(fs::exists(Posix(result.outputPath) + ".report.json"));
}
}  // namespace

namespace {

// Whichever road a document takes, its text is read into a value once per request.
TEST_F(EntryTest, EachRequestReadsItsDocumentOnce) {
    const std::string identity = "[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]";
    const struct {
        const char* label;
        std::string text;
        const char* kind;
    } cases[] = {
        {"part", ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json"), "v2"},
        {"legacy part", R"({"name": "old", "sequences": []})", "v1-part"},
        {"assembly",
         R"({"docType": "assembly", "name": "pair", "parts": [{"id": "p", "name": "p", "ref": "inline", "bodies": []}],
             "components": [{"id": "c", "partId": "p", "matrix": )" +
             identity + "}]}",
         "v2"},
        {"no JSON", R"({"bodies": [)", ""},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = zelto::JsonDocumentParseCount();
        const ondrel::EngineBuildResult result = Build(c.text);
        EXPECT_EQ(zelto::JsonDocumentParseCount() - before, 1u) << c.label << ": " << result.message;
        EXPECT_EQ(result.kind, c.kind) << c.label;
    }
}

// The kind comes from the document's structure: a key's name written as a value routes nothing.
TEST_F(EntryTest, TheDocumentsStructureDecidesItsRoad) {
    std::string block = ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json");
    const std::string sketchName = "\"name\": \"BASE_SKETCH\"";
    ASSERT_NE(block.find(sketchName), std::string::npos);
    block.replace(block.find(sketchName), sketchName.size(), "\"name\": \"partList\"");
    const ondrel::EngineBuildResult result = Build(block);
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.kind, "v2");
    EXPECT_EQ(result.warnings, 0);
    ProMdl model = Reload(result.outputPath);
    ASSERT_NE(model, nullptr);
    EXPECT_NEAR(Mass(model).volume, 8000.0 - 90.0 * 3.14159265358979323846, 1e-6);
    ProMdlErase(model);

    // An assembly document without parts is the assembly export's to refuse, with its warning.
    const ondrel::EngineBuildResult lone = Build(R"({"docType": "assembly", "name": "lone"})");
    EXPECT_FALSE(lone.ok);
    EXPECT_FALSE(lone.unusableInput);
    EXPECT_EQ(lone.kind, "v2");
    EXPECT_EQ(lone.code, -34);
    EXPECT_EQ(lone.message, "建模失败 (ProError=-2)");
    EXPECT_EQ(Count(LastFinishedReply(), "lone", "装配文档缺 parts 或 components 数组（§7.2 必填）—— 拒收"), 1)
        << LastFinishedReply().message;
}

// A key written twice would lose the first value without a word; the document is refused, naming the key and
// where it stands.
TEST_F(EntryTest, ARepeatedKeyRefusesTheDocument) {
    const std::string block = ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json");
    const std::size_t end = block.rfind('}');
    const std::size_t hole = block.find("\"radius\": 3");
    ASSERT_NE(hole, std::string::npos);
    const struct {
        const char* label;
        std::string text;
        const char* expected;
    } cases[] = {
        {"top level", block.substr(0, end) + ", \"bodies\": []}",
         "输入不是合法 JSON: 键 \"bodies\" 在同一个对象里出现了两次（路径 /bodies）"},
        {"in a node", std::string(block).replace(hole, 11, "\"radius\": 3, \"radius\": 9"),
         "输入不是合法 JSON: 键 \"radius\" 在同一个对象里出现了两次（路径 /bodies/2/geometries/0/radius）"},
    };
    for (const auto& c : cases) {
        const ondrel::EngineBuildResult result = Build(c.text);
        EXPECT_FALSE(result.ok) << c.label;
        EXPECT_TRUE(result.unusableInput) << c.label;
        EXPECT_EQ(result.code, -36) << c.label;
        EXPECT_EQ(result.message.rfind(c.expected, 0), 0u) << c.label << ": " << result.message;
    }
}

}  // namespace
