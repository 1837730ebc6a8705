// Part finishing and the feature status audit on the simulated host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/pipeline/part_finish.h"
#include "tests/platform/simhost_test_support.h"

using nlohmann::json;

namespace {

// Runs the save, audit and verdict step on simulated-host parts, with the engine's global state
// reset around each test. A test fills a PartFinishInput, calls FinishPart, then reads the outcome
// from the status it returns, the shared lastGeometryVerdict and featureWarnings, the files under
// dir_ and the models left in the session. Suppressed sketches supply the non-active features that
// the audit has to find.
class PartFinishTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetEngineState();
        g_exportInputPath = dir_ + "/doc.json";
    }
    void TearDown() override {
        ResetEngineState();
        simtest::HostTest::TearDown();
    }

    // The template part with `n` extra sketches, all suppressed.
    ProMdl PartWithSuppressedSketches(const std::string& name, int n) {
        ProMdl part = NewPart(name);
        for (int i = 0; i < n; ++i) {
            const int id = Sketch(part, "FRONT", "SK" + std::to_string(i), [](ProSection s) { Line(s, 0, 0, 5, 0); });
            int* ids = nullptr;
            // The suppress call takes no count, so the id must go in a ProArray, which carries its
            // own length; a plain int pointer would not do.
            ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&ids));
            ids[0] = id;
            EXPECT_EQ(ProFeatureWithoptionsSuppress(part, ids, nullptr, 0), PRO_TK_NO_ERROR);
            ProArrayFree(reinterpret_cast<ProArray*>(&ids));
        }
        return part;
    }
};

TEST_F(PartFinishTest, AuditCountsEveryNonActiveFeatureAndListsEight) {
    ProMdl part = PartWithSuppressedSketches("audit", 10);
    const FeatureStatusAudit a = AuditFeatureStatus(part, "保存前");
    EXPECT_EQ(a.stage, "保存前");
    // The template brings 4 features and each sketch adds one, so 4 + 10 = 14, of which the 10
    // suppressed ones are bad.
    EXPECT_EQ(a.total, 14);
    EXPECT_EQ(a.bad, 10);
    int entries = 0;
    // Resuming at at + 1 steps past the match just counted, so the loop ends once no further entry
    // is found.
    for (std::size_t at = a.list.find("status="); at != std::string::npos; at = a.list.find("status=", at + 1))
        ++entries;
    // Only the listing stops at eight; the bad count above still covers all ten.
    EXPECT_EQ(entries, 8);
    EXPECT_NE(a.list.find("(PRO_FEAT_CURVE(草绘基准曲线),status=5)"), std::string::npos) << a.list;
    EXPECT_NE(a.list[0], ',');

    // A null part yields zero counts and an empty list, while the template's own four features
    // audit as active.
    const FeatureStatusAudit none = AuditFeatureStatus(nullptr, "保存后");
    EXPECT_EQ(none.total, 0);
    EXPECT_EQ(none.bad, 0);
    EXPECT_TRUE(none.list.empty());

    const FeatureStatusAudit clean = AuditFeatureStatus(NewPart("clean"), "再生后");
    EXPECT_EQ(clean.total, 4);
    EXPECT_EQ(clean.bad, 0);
}

TEST_F(PartFinishTest, FinishingSavesAuditsAndDrawsTheVerdict) {
    ProMdl part = PartWithSuppressedSketches("finish", 10);
    // This record changes nothing and need not change faces, so it raises nodesTotal to 1 without
    // a warning; the single warning expected below is the audit's.
    std::vector<json> records = {
        {{"id", "n"}, {"type", "wobble"}, {"featDelta", 0}, {"faceDelta", 0}, {"mustChangeFaces", false}}};
    PartFinishInput in;
    in.part = part;
    in.nodeRecords = &records;
    in.startFaces = 0;
    ASSERT_EQ(FinishPart(in), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/finish.prt.1"));
    EXPECT_EQ(lastGeometryVerdict.at("featStatusBad"), 10);
    EXPECT_EQ(lastGeometryVerdict.at("featStatusTotal"), 14);
    EXPECT_EQ(lastGeometryVerdict.at("nodesTotal"), 1);
    ASSERT_EQ(featureWarnings.size(), 1u);
    EXPECT_EQ(featureWarnings[0].creoType, "part(保存后体检)");
    // Searching backwards from position 0 can match only at the start, making this a prefix check.
    EXPECT_EQ(featureWarnings[0].reason.rfind("保存后共 14 个特征，其中 10 个不是 ACTIVE", 0), 0u);

    // A top-level run releases the part; it leaves the session when control returns to the host.
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 0);
}

TEST_F(PartFinishTest, NestedRunKeepsThePartAndReadsNoSideFile) {
    // The side file is really there, so a missing sourceFaces shows that the nested run ignored
    // it.
    std::ofstream(g_exportInputPath + ".srcgeom.json") << R"({"faces": 6})";
    PartFinishInput in;
    in.part = NewPart("nested");
    in.nested = true;
    ASSERT_EQ(FinishPart(in), 0);
    EXPECT_FALSE(lastGeometryVerdict.contains("sourceFaces"));
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 1);
}

// A part of an assembly export's phase 1 is saved and left in the session for phase 2 to place.
TEST_F(PartFinishTest, AnAssemblyPartStaysInTheSessionForItsAssembly) {
    PartFinishInput in;
    in.part = NewPart("member");
    // Not nested, yet this flag alone keeps the part in the session after control returns to the
    // host.
    in.run.asmPhase1 = true;
    ASSERT_EQ(FinishPart(in), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/member.prt.1"));
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 1);
}

TEST_F(PartFinishTest, FailedSaveAnswersItsStatusWithTheVerdictKept) {
    PartFinishInput in;
    in.part = NewPart("unsaved");
    simhost::ScriptStatus("ProMdlSave", 1, PRO_TK_GENERAL_ERROR);
    EXPECT_EQ(FinishPart(in), PRO_TK_GENERAL_ERROR);
    // The audit still ran after the failed save and counted the template's 4 features.
    EXPECT_EQ(lastGeometryVerdict.at("featStatusTotal"), 4);
}

}  // namespace
