// The legacy route: v1 documents through the export request, the legacy engine's report in the reply.
#include <gtest/gtest.h>

#include "brimlet/pipeline/entry.h"
#include "brimlet/pipeline/v1_route.h"
#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

// Drives v1 documents through the export handler, not the engine's own run call, so a test can
// check the whole reply: code, message, counts, warnings and extra fields. What was really built
// is measured separately from the file on disk.
class RouteTest : public LegacyTest {
protected:
    // The document is written to disk first, and its path goes both into the request's fields and
    // into the request JSON, as does the target, so the two always agree. An empty templatePath
    // stands for the fixture's template; only the missing-template test passes its own.
    zelto::Response Export(const json& document, const std::string& target, const std::string& templatePath = "") {
        EngineRequest request;
        request.input = WriteDocument(document);
        request.targetPath = target;
        request.templatePath = templatePath.empty() ? Template() : templatePath;
        request.request = {{"action", "export"}, {"input", request.input}, {"targetPath", target}};
        return HandleExportRequest(request);
    }
};

TEST_F(RouteTest, PartReplyCarriesTheReportWhichIsThenRemoved) {
    const std::string target = Out("block.prt");
    const zelto::Response reply = Export(BlockDocument(), target);
    EXPECT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(reply.message, "ok");
    EXPECT_EQ(reply.outputPath, target);
    EXPECT_EQ(reply.features, 2);
    EXPECT_EQ(reply.skipped, 0);
    EXPECT_TRUE(reply.warnings.empty());
    // The volume comes from the reply although the report file is gone by then, so the report has
    // to be read into the reply before it is deleted.
    EXPECT_NEAR(reply.extra["v1Report"]["afterSave"]["volume"].get<double>(), 8000, 1e-6);
    EXPECT_FALSE(legacytest::fs::exists(target + ".report.json"));
}

// A part whose nodes did not all build is answered with code 0 but not as clean: the message and
// "v1NodesFailed" count the missing nodes, one warning each, a geometry loss; an empty sketch is a note, not a
// failure.
TEST_F(RouteTest, MissingNodesAreCountedAndEmptySketchesNoted) {
    json document = BlockDocument("partial");
    document["sequences"].push_back(
        {{"id", "void"}, {"type", "sketch"}, {"name", "VOID"}, {"geometries", json::array()}});
    // The extrude names a sketch id this test never adds, so it has no profile to build from.
    document["sequences"].push_back(V1Extrude("lost", "nowhere", 5));
    const zelto::Response reply = Export(document, Out("partial.prt"));
    EXPECT_EQ(reply.code, 0);
    EXPECT_EQ(reply.message, "v1 建模完成，但有 1 个节点没建成（逐条见 warnings[]）");
    EXPECT_EQ(reply.extra["v1NodesFailed"], 1);
    EXPECT_EQ(reply.extra["v1EmptySketches"], 1);
    // The block's two nodes are the features and the lost extrude is the one skipped; the empty
    // sketch is counted in neither number, only in v1EmptySketches.
    EXPECT_EQ(reply.features, 2);
    EXPECT_EQ(reply.skipped, 1);
    // The size is asserted because the lines below index the list. Warnings come in document
    // order: the empty sketch (kind 0, no loss) before the extrude (kind 3, a loss).
    ASSERT_EQ(reply.warnings.size(), 2u);
    EXPECT_EQ(reply.warnings[0].kind, 0);
    EXPECT_EQ(reply.warnings[0].featName, "VOID");
    EXPECT_FALSE(IsGeometryLoss(reply.warnings[0]));
    EXPECT_EQ(reply.warnings[1].kind, 3);
    EXPECT_TRUE(IsGeometryLoss(reply.warnings[1]));
    EXPECT_EQ(reply.warnings[1].creoType, "extrude");
    EXPECT_EQ(reply.warnings[1].reason, "该节点的主特征没有建成（特征数增量 0，但增量来自它造的基准点/面，不算数）");
}

TEST_F(RouteTest, AssemblyWithOneFailedPartIsASuccessWithWarnings) {
    json good = BlockDocument();
    good["id"] = "a";
    good["name"] = "good";
    // An identity placement, which reads the same by rows or by columns, so this test does not
    // depend on the matrix order.
    good["matrix"] = json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // With no sequences there is nothing to build, which makes this the failing part.
    json empty = {{"id", "b"}, {"name", "hollow"}, {"matrix", good["matrix"]}, {"sequences", json::array()}};
    const std::string target = Out("asm");
    const zelto::Response reply = Export(json{{"name", "asm"}, {"partList", {good, empty}}}, target);
    EXPECT_EQ(reply.code, 0) << reply.message;
    // For an assembly the target is a folder, and the reply names the file inside it after the
    // document, joined with a backslash.
    EXPECT_EQ(reply.outputPath, target + "\\asm.asm");
    // An assembly counts parts, not nodes: the good block, which gives 2 features when exported
    // alone, counts as 1 here.
    EXPECT_EQ(reply.features, 1);
    EXPECT_EQ(reply.skipped, 1);
    ASSERT_EQ(reply.warnings.size(), 1u);
    EXPECT_EQ(reply.warnings[0].creoType, "part");
    EXPECT_EQ(reply.warnings[0].featName, "hollow");
    EXPECT_TRUE(IsGeometryLoss(reply.warnings[0]));  // the assembly lacks this part
    // Neither the part's report inside the folder nor the assembly's report beside it may remain.
    EXPECT_FALSE(legacytest::fs::exists(target + "/good.prt.report.json"));
    EXPECT_FALSE(legacytest::fs::exists(target + ".report.json"));
}

TEST_F(RouteTest, RefusalsBeforeTheEngineRuns) {
    // A part template whose folder holds no assembly template.
    legacytest::fs::create_directories(dir_ + "/solo");
    const std::string otherTemplate = dir_ + "/solo/mmns_part_solid.prt";
    // Only the part template is copied, so the assembly template looked for beside it does not
    // exist.
    legacytest::fs::copy_file(Template(), otherTemplate);
    const zelto::Response noAsmTemplate =
        Export(json{{"name", "a"}, {"partList", json::array()}}, Out("a"), otherTemplate);
    EXPECT_EQ(noAsmTemplate.code, -38);
    EXPECT_NE(noAsmTemplate.message.find("装配需要装配模板，但它不存在"), std::string::npos);
    // This request keeps the fixture's template and leaves out the name, so it is refused with a
    // code of its own.
    const zelto::Response noName = Export(json{{"partList", json::array()}}, Out("b"));
    EXPECT_EQ(noName.code, -40);
    // Only the known part template name is swapped for the assembly one, in the same folder;
    // another name comes back unchanged.
    EXPECT_EQ(AsmTemplateFromPartTemplate("/t/mmns_part_solid.prt"), "/t/mmns_asm_design.asm");
    EXPECT_EQ(AsmTemplateFromPartTemplate("/t/other.prt"), "/t/other.prt");
}

TEST_F(RouteTest, ReportThatIsNotJsonLeavesOnlyTheEngineStatus) {
    const std::string target = Out("bad.prt");
    // The temporary stream closes at the end of this statement, so the torn text is on disk before
    // the next line reads it.
    std::ofstream(target + ".report.json") << "{ torn";
    EXPECT_TRUE(ReadV1AuditReport(target).is_null());
    // A report that cannot be parsed stays on disk, unlike one that was carried into a reply.
    EXPECT_TRUE(legacytest::fs::exists(target + ".report.json"));
}

TEST_F(RouteTest, TheV1ExampleBuildsToItsVolume) {
    const json document =
        json::parse(legacytest::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/v1_block.json"));
    const zelto::Response reply = Export(document, Out("v1_block.prt"));
    // Stops here on failure, so the measurement below never runs on a part that was not written.
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(reply.features, 4);
    const double volume = 8000 - 90 * M_PI;
    EXPECT_NEAR(Measure(Out("v1_block.prt")).volume, volume, 1e-6);
}

// A loft from a circle to a point is built as a cone: the sketch that holds the apex is part of it and no node
// of the document is answered as not built.
TEST_F(RouteTest, ALoftToAnApexIsAConeWithEveryNodeBuilt) {
    const json document = {
        {"name", "cone"},
        {"sequences",
         {V1Sketch("base", Frame(0, 0, 0), {{{"type", "circle"}, {"center", {{"x", 0}, {"y", 0}}}, {"radius", 5}}}),
          V1Sketch("apex", Frame(0, 0, 12), {{{"type", "vertex"}, {"x", 0}, {"y", 0}}}),
          {{"id", "l"}, {"type", "loft"}, {"name", "CONE"}, {"sketches", {"base", "apex"}}}}}};
    const zelto::Response reply = Export(document, Out("cone.prt"));
    ASSERT_EQ(reply.code, 0) << reply.message;
    // A third of base area times height: 25π · 12 / 3 = 100π, about 314.16, held to one part in a
    // million.
    EXPECT_NEAR(Measure(Out("cone.prt")).volume, M_PI * 25 * 12 / 3, 1e-6 * M_PI * 100);
    for (const FeatureWarning& w : reply.warnings) ADD_FAILURE() << w.featName << ": " << w.reason;
    // The key may be absent when no node failed, so a missing one counts as 0.
    EXPECT_EQ(reply.extra.value("v1NodesFailed", 0), 0);
}

// An open profile whose two ends lie on the marker line of its revolve axis is closed along the axis before
// it is built, and the log says so.
TEST_F(RouteTest, AnOpenProfileEndingOnItsMarkerAxisIsClosedAndLogged) {
    const auto line = [](double x1, double y1, double x2, double y2, const char* id) {
        return json{{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    };
    // The rotate node has no axis of its own, so the marker line must supply it. The other three
    // lines run (0,0), (6,0), (6,8), (0,8), and a full turn makes a cylinder of radius 6 and
    // height 8, volume 288π.
    const json document = {{"name", "turned"},
                           {"sequences",
                            {V1Sketch("s", Frame(0, 0, 0),
                                      json::array({line(0, 0, 0, 8, "rotate_extrude_axis_1"), line(0, 0, 6, 0, "a"),
                                                   line(6, 0, 6, 8, "b"), line(6, 8, 0, 8, "c")})),
                             {{"id", "r"}, {"type", "rotate"}, {"name", "R"}, {"sketches", {"s"}}, {"angle1", 360}}}}};
    const zelto::Response reply = Export(document, Out("turned.prt"));
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_NEAR(Measure(Out("turned.prt")).volume, M_PI * 36 * 8, 1e-6 * M_PI * 288);
    // Closing the profile is only logged; it must not reach the user as a warning.
    EXPECT_TRUE(reply.warnings.empty());
    EXPECT_NE(
        EngineLog().find(
            "[rotate] r：草图 s 是开口截面、两端都在旋转轴上，沿轴补一条封口线 (0.0000, 0.0000)-(0.0000, 8.0000)"),
        std::string::npos)
        << EngineLog();
}

}  // namespace
