// Assembly documents end to end on the simulated host: phase 1 builds and saves every part inside the
// request, phase 2 builds the assembly in the continuation after control has been back with the host, and
// the reply carries the assembly report; the expansion of component patterns, the names of the models and the
// components' matrices.
#include <gtest/gtest.h>

#include "tests/brimlet/asm_test_support.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using asmtest::AssemblyTest;
using asmtest::BlockBodies;
using asmtest::Component;
using asmtest::InlinePart;
using asmtest::Translation;

// Two parts of different size take the whole path through both phases. The reply is checked first,
// then the saved file is read back and measured, so a good report over wrong geometry still fails.
TEST_F(AssemblyTest, TwoPartsPlacedByMatricesBuildIntoOneAssembly) {
    // The second part turned 90° about z and moved 100 along x: it spans x 80..100, y 0..40.
    json turned = json::array({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1});
    // The matrix is column-major: local x goes to +y, local y to -x, then 100 is added to x. A
    // point (x, y) of the 20×20×5 bar lands at (100 - y, x), so the bar covers x 80..100 and y
    // 0..20, clear of the plate at x 0..40.
    json doc = {{"docType", "assembly"},
                {"name", "pair"},
                {"units", {{"length", "mm"}}},
                {"parts", {InlinePart("p1", "plate", BlockBodies()), InlinePart("p2", "bar", BlockBodies(20, 20, 5))}},
                {"components", {Component("c1", "p1", Translation(0, 0, 0)), Component("c2", "p2", turned)}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(rounds_, 2);  // phase 2, then the by-product sweep
    // The folder part keeps the forward slashes of the target path and the file name is joined
    // with a backslash. The comparison is exact, so a change of separator shows up here.
    EXPECT_EQ(reply.outputPath, dir_ + "/out/pair\\pair.asm");
    // The fixture copies the first reply before it runs the continuations, which then overwrite
    // reply. The interim grade can therefore be read only from that copy.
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
    // Element 12 holds the x translation in a column-major matrix, so 100 is the move given to c2.
    EXPECT_EQ(entry->at("components")[1].at("matrixReadback")[12], 100);
    ASSERT_NE(FilesEntry(reply, "part", "p1"), nullptr);
    EXPECT_EQ(FilesEntry(reply, "part", "p1")->at("code"), 0);

    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    // The plate gives 40·20·10 = 8000 and the bar 20·20·5 = 2000. The plain sum holds because the
    // blocks do not overlap.
    EXPECT_NEAR(volume, 8000 + 2000, 1e-6);
    EXPECT_NEAR(lo[0], 0, 1e-6);
    EXPECT_NEAR(hi[0], 100, 1e-6);
    EXPECT_NEAR(hi[1], 20, 1e-6);
    // The expected value is -10 with a tolerance of 10, so a lower z of 0 passes as well as one of
    // -10.
    EXPECT_NEAR(lo[2], std::min(0.0, -10.0), 10.0 + 1e-6);  // the extrude's side is the part's business
    // Measure opens the assembly again and erases it before returning, so a count of zero covers
    // the job's models and those of the measurement.
    EXPECT_EQ(simhost::SessionModelCount(), 0);             // nothing of the job is left in the session
}

// One cube part serves two seeds, one for each kind of pattern. The counts in the report, the
// member matrices and the measured solid must all agree on nine placed cubes.
TEST_F(AssemblyTest, PolarAndLinearPatternsExpandIntoPlacedMembers) {
    // The count includes the seed and the step is the angle divided by the count: 360 / 6 = 60°,
    // which gives five new members at 60° to 300°.
    json polar = {{"id", "ring"},
                  {"patternType", "polar"},
                  {"seedComponents", {"c1"}},
                  {"angle", 360},
                  {"count", 6},
                  {"axis", {{"component", "$assembly"}, {"topo", "z_axis"}}}};
    // Without hasSecond the pattern runs in one direction. The seed at x 0 counts as the first of
    // three, so the copies stand at x 30 and 60.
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
    // Two seeds, five copies from the ring and two from the row.
    EXPECT_EQ(verdict.at("componentCount"), 2 + 5 + 2);
    EXPECT_EQ(verdict.at("assembled"), 9);
    EXPECT_EQ(verdict.at("patternsExpanded"), 2);
    const json* entry = FilesEntry(reply, "assembly", "");
    ASSERT_NE(entry, nullptr);
    // Member k of the ring sits at 50 turned by k·60° about z.
    int ringMembers = 0;
    // A member's id is the seed's id, two underscores, the pattern's id, an underscore and its
    // number. The prefix "c1__ring_" has nine characters, so substr(9) leaves just the number, and
    // the seed c1 itself is skipped.
    for (const json& c : entry->at("components")) {
        const std::string id = c.at("id");
        if (id.rfind("c1__ring_", 0) != 0) continue;
        const int k = std::stoi(id.substr(9));
        const double a = k * 60.0 * M_PI / 180.0;
        EXPECT_NEAR(c.at("matrixReadback")[12].get<double>(), 50 * std::cos(a), 1e-9) << id;
        EXPECT_NEAR(c.at("matrixReadback")[13].get<double>(), 50 * std::sin(a), 1e-9) << id;
        ++ringMembers;
    }
    // Without this count the loop above would pass even if no id matched the prefix.
    EXPECT_EQ(ringMembers, 5);
    // Patterns are reported in document order, so index 1 is the row, and its two explicit members
    // leave out the seed.
    EXPECT_EQ(entry->at("patterns")[1].at("explicitMembers"), 2);
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    // The ring's neighbours stand 50 apart and the row's 30, so the 10 mm cubes do not touch and
    // their volumes add up.
    EXPECT_NEAR(volume, 9 * 1000, 1e-6);
    // The ring reaches x 60 at most, its seed at 50 plus the cube's 10, so the upper x of 70 can
    // come only from the row.
    EXPECT_NEAR(hi[0], 70, 1e-6);  // the last of the row starts at x 60
    EXPECT_NEAR(hi[1], 210, 1e-6);
}

// Four external parts try a plain file name, a climb out of the folder, a drive path and a network
// path. Just the first may be read, and the refusals must be reported part by part.
TEST_F(AssemblyTest, ExternalPartsResolveBesideTheDocumentAndNowhereElse) {
    // Write puts the file into docs, where Export also writes the assembly document, so the bare
    // file name resolves beside it.
    Write("ext_block.json", json{{"version", 2}, {"name", "ext"}, {"bodies", BlockBodies(10, 10, 10)}}.dump());
    fs::create_directories(dir_ + "/elsewhere");
    // The target of the climbing path really exists, so its refusal must come from where it lies
    // and not from a missing file. The temporary stream closes at the end of this statement, which
    // puts the text on disk before the export.
    std::ofstream(dir_ + "/elsewhere/outside.json") << json{{"version", 2}, {"bodies", BlockBodies()}}.dump();
    auto external = [](const std::string& id, const std::string& uri) {
        return json{{"id", id}, {"name", id}, {"ref", "external"}, {"source", {{"uri", uri}}}};
    };
    // No component uses the part "net". It is still resolved and reported as a part, but it adds
    // nothing to the number of failed components.
    json doc = {{"docType", "assembly"},
                {"name", "externals"},
                {"parts",
                 {external("inside", "ext_block.json"), external("up", "../elsewhere/outside.json"),
                  external("abs", "C:\\elsewhere\\outside.json"), external("net", "//server/share/x.json")}},
                {"components",
                 {Component("a", "inside", Translation(0, 0, 0)), Component("b", "up", Translation(50, 0, 0)),
                  Component("c", "abs", Translation(100, 0, 0))}}};
    // With tolerance on, a refused part costs its own components and the rest of the assembly is
    // still built and saved.
    const zelto::Response reply = Export(doc, {{"options", {{"tolerateMissingPart", true}}}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(FilesEntry(reply, "part", "inside")->at("code"), 0);
    for (const char* refused : {"up", "abs", "net"}) {
        const json* e = FilesEntry(reply, "part", refused);
        ASSERT_NE(e, nullptr) << refused;
        EXPECT_EQ(e->at("code"), -4) << refused;
        // The reason is matched by a phrase within it, so the wording around the phrase is free to
        // change.
        const std::string reason = e->at("warnings")[0].at("reason");
        EXPECT_NE(reason.find("不在允许的目录里"), std::string::npos) << reason;
    }
    const json& verdict = reply.extra.at("geometryVerdict");
    EXPECT_EQ(verdict.at("assembled"), 1);
    // Failures are counted by component: b and c fail, while the unused "net" is not among them.
    EXPECT_EQ(verdict.at("failed"), 2);
    EXPECT_EQ(verdict.at("grade"), "有实例未装入");
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    // One 10×10×10 cube is left, which shows that no geometry of a refused part reached the saved
    // file.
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
    // Level 0 is kept in memory because Export writes it itself as asm.json; levels 1 to 64 must
    // already lie on disk under the names their parents refer to.
    json top;
    for (int level = kLevels - 1; level >= 0; --level) {
        const std::string block = "block" + std::to_string(level);
        json doc = {{"docType", "assembly"},
                    {"name", "level" + std::to_string(level)},
                    {"parts", {InlinePart(block, block, BlockBodies())}},
                    {"components", {Component("b", block, Translation(0, 0, 0))}}};
        // The innermost level holds just its block. Each other level adds a reference to the next
        // document and places it 50 along x from itself, so the offsets add up with depth.
        if (level + 1 < kLevels) {
            const std::string next = "level" + std::to_string(level + 1);
            doc["parts"].push_back(
                {{"id", next}, {"name", next}, {"ref", "external"}, {"source", {{"uri", next + ".json"}}}});
            doc["components"].push_back(Component("inner", next, Translation(50, 0, 0)));
        }
        if (level > 0) Write("level" + std::to_string(level) + ".json", doc.dump());
        else top = doc;
    }
    // The last level counts as a part that could not be had, so tolerance is needed for the levels
    // above it to be saved.
    const zelto::Response reply = Export(top, {{"options", {{"tolerateMissingPart", true}}}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    bool said = false;
    // The warning must name level64 as its feature, give the depth and say that geometry is
    // missing, and it must also carry the geometry loss class; the text alone is not enough.
    for (const FeatureWarning& w : reply.warnings)
        if (w.featName == "level64" && w.reason.find("在第 64 层") != std::string::npos &&
            w.reason.find("几何缺失") != std::string::npos)
            said = w.lossClass == kLossGeometry;
    EXPECT_TRUE(said);
    const json* refused = FilesEntry(reply, "assembly", "level64");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->at("code"), -2);
    // The refused level is listed with an empty output, so a reader of the report is not pointed
    // to a file that was not built.
    EXPECT_EQ(refused->at("output"), "");
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    // Levels 0 to 63 give 64 blocks of 8000, together 512000. The tolerance is scaled with that
    // sum, about 0.5, since rounding grows with the size of the total.
    EXPECT_NEAR(volume, 64 * 8000, 1e-6 * 64 * 8000);
    // The block of level 63 is moved 63 times by 50 to x 3150 and is 40 long, so the assembly ends
    // at 3190.
    EXPECT_NEAR(hi[0], 63 * 50 + 40, 1e-6);
}

TEST_F(AssemblyTest, TheUsersModelsStayUntouchedAndKeepTheirNames) {
    // A part of the user's, open and modified, named like the assembly's part.
    ProMdl users = BuildBlock("plate");
    ASSERT_NE(users, nullptr);
    ProBoolean modifiedBefore = PRO_B_FALSE;
    // The flag is read before the export and compared afterwards, so the test does not depend on
    // what the host reports for a freshly built block.
    ProMdlModificationVerify(users, &modifiedBefore);
    json doc = {{"docType", "assembly"},
                {"name", "keeps"},
                {"parts", {InlinePart("p1", "plate", BlockBodies())}},
                {"components", {Component("c1", "p1", Translation(0, 0, 0))}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    // The name "plate" is taken by the model in the session, so the job's part gets the next free
    // one. Saving it as "plate" would make the two collide.
    EXPECT_EQ(FilesEntry(reply, "part", "p1")->at("modelName"), "plate_2");
    // The one model left must be the user's. The checks that follow read its name and modified
    // flag through the handle taken before the export.
    ASSERT_EQ(simhost::SessionModelCount(), 1);
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    ASSERT_EQ(ProMdlMdlnameGet(users, name), PRO_TK_NO_ERROR);
    EXPECT_EQ(WideCStrToUtf8(name), "plate");
    ProBoolean modifiedAfter = PRO_B_FALSE;
    ProMdlModificationVerify(users, &modifiedAfter);
    EXPECT_EQ(modifiedAfter, modifiedBefore);
}

// Phase 2 cannot wait for ever for a clean session. It gives control back a limited number of
// times, then builds anyway and logs that this run's result is not to be relied on.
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
    // A clean session takes two rounds, as in the first test; the two hand-backs come on top of
    // them.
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
    // External parts are looked up beside the document, and Export writes the example into docs as
    // asm.json, so the block file has to be copied there too.
    fs::copy_file(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json", dir_ + "/docs/block.json");
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/examples/assembly.json");
    const zelto::Response reply = Export(json::parse(in));
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(reply.extra.at("geometryVerdict").at("grade"), "一致");
    EXPECT_EQ(reply.extra.at("geometryVerdict").at("assembled"), 4);
    const std::string log = EngineLog();
    std::istringstream lines(log);
    // Checking line by line makes a failure print the offending line and not the whole log.
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    // This also proves that the log was captured: an empty log would pass the loop above.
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
    // The log must show that dummies were made; otherwise the checks for an empty folder below
    // would prove nothing.
    ASSERT_NE(EngineLog().find("[asm][冲队列] ① 哑模型 zelto_flush_"), std::string::npos);
    // The dummies were made in the user's temporary folder, none outlives the build, and nothing of them is
    // among the models.
    EXPECT_TRUE(fs::is_directory(dir_ + "/tmp/zelto_flush"));
    // The folder itself may stay. What must be gone is its content.
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp/zelto_flush"));
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "/out"))
        EXPECT_EQ(e.path().filename().string().rfind("zelto_flush", 0), std::string::npos) << e.path();
}

// Removing the dummies must not depend on phase 2 running, because a job can be given up while its
// continuation is still waiting.
TEST_F(AssemblyTest, AJobDroppedAfterItsFirstPhaseTakesItsFlushDummiesWithIt) {
    json doc = {{"docType", "assembly"},
                {"name", "dropped"},
                {"parts", {InlinePart("p1", "plate", BlockBodies())}},
                {"components", {Component("c1", "p1", Translation(0, 0, 0))}}};
    // The request is filled in by hand because the fixture's Export would run the continuation at
    // once, and this test needs it left pending.
    EngineRequest r;
    r.input = Write("asm.json", doc.dump());
    r.targetPath = dir_ + "/out/dropped";
    r.templatePath = templates_ + "mmns_part_solid.prt";
    r.request = {{"options", {{"unitTarget", "mm"}}}};
    ASSERT_EQ(HandleExportRequest(r).code, 0);
    // The whole test folder is searched and not just tmp/zelto_flush, so a dummy written to a
    // wrong place is found too and fails the check of the parent folder.
    const auto dummies = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir_, ec))
            if (e.path().filename().string().rfind("zelto_flush_", 0) == 0) names.push_back(e.path().string());
        return names;
    };
    const std::vector<std::string> made = dummies();
    // There must be dummies after phase 1, or their absence at the end would say nothing about the
    // clean-up.
    ASSERT_FALSE(made.empty());
    for (const std::string& path : made) EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_ + "/tmp/zelto_flush"));
    // The plug-in drops the job (its next step failed, or the panel forgot it) before phase 2.
    TakePendingContinuation();
    // The continuation was taken and destroyed without being called, so dropping it must be enough
    // to remove the files.
    EXPECT_EQ(dummies(), std::vector<std::string>());
}

// The job removes working files of its own by the end. Parts and an assembly whose names begin or
// end like such files must still have their saved models afterwards.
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
    // Reported paths can contain backslashes, which the file system running the test would take as
    // part of a file name, so they are turned into slashes before the lookup.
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

// All three cases answer with the same code, so the error number inside the message is what tells
// them apart: a missing components list, an empty one, and a template that is not accepted. The
// last also has an empty list, yet must report the template.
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
        // The cases share one SetUp, so warnings left by one case would otherwise carry over into
        // the next.
        featureWarnings.clear();
        const zelto::Response reply = Export(c.doc, c.request);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.message, c.message);
    }
}

// An output folder the system will not make: the log names the folder, then the system's reason.
TEST_F(AssemblyTest, AnOutputFolderThatCannotBeMadeIsLoggedWithItsReason) {
    // A plain file stands where the out folder is needed, so no folder can be created below it.
    testsupport::WriteText(dir_ + "/out", "a file where the output folders would be");
    const zelto::Response reply = Export({{"docType", "assembly"},
                                          {"name", "blocked"},
                                          {"parts", {InlinePart("p1", "plate", BlockBodies())}},
                                          {"components", {Component("c1", "p1", Translation(0, 0, 0))}}});
    EXPECT_EQ(reply.code, -34);
    // The expected text ends with the line break, so the log line must stop right after the
    // system's reason.
    EXPECT_NE(EngineLog().find("[asm] 无法创建装配输出目录: " + dir_ +
                               "/out/blocked —— The system cannot find the path specified.（GetLastError=3）\n"),
              std::string::npos)
        << EngineLog();
}

// All calls share one set of used names, so their order matters: each result is reserved and can
// push a later name to a suffix.
TEST(AssemblyNames, UniqueCaseInsensitiveCleanedAndCut) {
    std::set<std::string> used;
    EXPECT_EQ(MakeUniqueModelName("bracket", "", "part", used), "bracket");
    // Names are compared without regard to case but keep the case they came in, so "Bracket"
    // clashes with "bracket" and becomes "Bracket_2".
    EXPECT_EQ(MakeUniqueModelName("Bracket", "", "part", used), "Bracket_2");
    EXPECT_EQ(MakeUniqueModelName("BRACKET", "", "part", used), "BRACKET_3");
    // Outer blanks are dropped and each forbidden character becomes an underscore.
    EXPECT_EQ(MakeUniqueModelName(" a/b:c ", "", "part", used), "a_b_c");
    EXPECT_EQ(MakeUniqueModelName(".hidden", "", "part", used), "_hidden");
    // With no name given, the part of the id after the colon is used; with no id either, the
    // default in the third argument is.
    EXPECT_EQ(MakeUniqueModelName("", "asm1:wheel", "part", used), "wheel");
    EXPECT_EQ(MakeUniqueModelName("", "", "subasm", used), "subasm");
    EXPECT_EQ(MakeUniqueModelName("", "", "subasm", used), "subasm_2");
    const std::string forty(40, 'n');
    EXPECT_EQ(MakeUniqueModelName(forty, "", "part", used), std::string(31, 'n'));
    // A name holds at most 31 characters including its suffix. The base is cut to 29 to make room
    // for "_2"; adding the suffix to the full 31 would break the limit.
    EXPECT_EQ(MakeUniqueModelName(forty, "", "part", used), std::string(29, 'n') + "_2");
    // The engine's own files in an output folder start like these; a model never does.
    EXPECT_EQ(MakeUniqueModelName("zelto_flush_1_1", "", "part", used), "flush_1_1");
    // The prefix is recognised in any case and in a name taken from the id as well.
    EXPECT_EQ(MakeUniqueModelName("", "asm1:ZeltoTmp", "part", used), "Tmp");
    EXPECT_EQ(MakeUniqueModelName("zelto-flush", "", "part", used), "zelto-flush");
}

TEST(AssemblyPatterns, StepsCountsAndNotes) {
    // The component list is passed both inside the document and as a reference to that same list,
    // so new members appear in the document too. The result is returned by value because the
    // document ends with the call.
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
    // The step is 90 / 4 = 22.5°, not 90 / 3, so the last member stands at 67.5° and the full
    // angle is not reached. The seed lies 10 from the axis, which gives y = 10·sin(k·22.5°).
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
    // Three by two positions, with the seed as (0,0). The second direction runs fastest, so
    // position (i, j) is found at index 2·i + j.
    ASSERT_EQ(grid.size(), 6u);
    EXPECT_EQ(grid[1]["matrix"][13], 7);   // (0,1)
    EXPECT_EQ(grid[2]["matrix"][12], 15);  // (1,0)
    // The seed's x of 10 plus two steps of 5.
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
        // The notes are cleared for each case because the expansion appends to the list it is
        // given.
        notes.clear();
        expand(c.pattern, &notes);
        ASSERT_FALSE(notes.empty()) << c.note;
        // The first note has to begin with the expected text; whatever follows it is left open.
        EXPECT_EQ(notes[0].rfind(c.note, 0), 0u) << notes[0];
    }
}

TEST(AssemblyPatterns, EachSeedIsFoundByItsIdWithoutALookThroughTheComponents) {
    // n seeds, each repeated by a pattern of its own; a seed named twice is the first of its id, and a member an
    // earlier pattern appended can seed a later one.
    for (const int n : {20, 200}) {
        // Two sizes are run so that work growing with the square of n stands out from work growing
        // with n.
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
        // A second component with the id s0 differs in z alone, at 99, so a copy shows by its z
        // which of the two was used.
        doc["components"].push_back({{"id", "s0"}, {"matrix", Translation(0, 0, 99)}});
        // The seed named here does not exist in the document: pattern p1 appends it during the
        // same call. The patterns must therefore run in order, and new members must be findable at
        // once.
        doc["patterns"].push_back({{"id", "again"},
                                   {"patternType", "linear"},
                                   {"seedComponents", {"s1__p1_1"}},
                                   {"distance1", 5},
                                   {"count1", 2},
                                   {"direction1", {{"component", "s0"}, {"topo", "x_axis"}}}});
        json& components = doc["components"];
        std::vector<std::string> notes;
        // The counter keeps running across calls, so the difference is what counts.
        const long before = ComponentsIndexedForPatterns();
        EXPECT_EQ(ExpandComponentPatterns(doc, components, notes), n + 1);
        EXPECT_TRUE(notes.empty());
        // There are n seeds, the second s0, n copies and the member of the last pattern, together
        // 2n + 2.
        ASSERT_EQ(components.size(), static_cast<std::size_t>(2 * n + 2));
        // Indices 0 to n - 1 are the seeds and n is the second s0, so the first appended member is
        // at n + 1.
        EXPECT_EQ(components[n + 1]["id"], "s0__p0_1");
        EXPECT_EQ(components[n + 1]["matrix"][13], 5);
        EXPECT_EQ(components[n + 1]["matrix"][14], 0);  // the first s0
        const json& last = components.back();
        EXPECT_EQ(last["id"], "s1__p1_1__again_1");
        // s1 stands at x 10 and its copy at y 5; the last pattern moves that copy 5 along x, which
        // gives (15, 5).
        EXPECT_EQ(last["matrix"][12], 15);  // along the first s0's x
        EXPECT_EQ(last["matrix"][13], 5);
        // For n = 200 the bound is 402. Searching from the front for each of the 200 seeds would
        // take 1 + 2 + … + 200 = 20100 looks.
        EXPECT_LE(ComponentsIndexedForPatterns() - before, static_cast<long>(components.size()))
            << "each component is looked at once";
    }
}

// Matrices are refused for a wrong length, an entry that is not a number, or a translation in
// positions 3, 7 and 11, which marks row-major order. A last element of 2 is accepted.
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
        // The error text must stay empty on success, and on failure it says which rule was broken.
        EXPECT_EQ(err, c.err);
    }
}

}  // namespace
