// Model files from outside open first in a bounded child: one whose open takes the child down is refused with the
// child's reason, alone or brought in by an assembly, and the host opens the next file; the host's own files open
// without a child.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"

namespace {

using simtest::W;

class ModelVettingTest : public simtest::HostTest {
protected:
    // The copies the tests make are written into the host's current folder: the test's own.
    void SetUp() override {
        simtest::HostTest::SetUp();
        ProDirectoryChange(W(dir_).c_str());
    }

    // A part file whose "extra" holds an array nested `depth` levels deep: a reader that wrote each value of
    // "extra" back out by recursion would run off the stack at 100000 levels.
    std::string Deep(const std::string& name, int depth) {
        const std::string path = dir_ + "/" + name + ".prt";
        std::ofstream(path) << R"({"format":"simhost-model","formatVersion":1,"type":"part","name":")" << name
                            << R"(","units":"mm","features":[],"extra":{"k":)" << std::string(depth, '[')
                            << std::string(depth, ']') << "}}";
        return path;
    }

    std::string Write(const std::string& leaf, const std::string& text) {
        return testsupport::WriteText(dir_ + "/" + leaf, text);
    }

    // HOLDER.asm: one component for each part named, its file beside the assembly, placed `x` along the x axis.
    std::string WriteHolder(const std::vector<std::string>& parts, double x) {
        nlohmann::json features = nlohmann::json::array();
        for (const std::string& name : parts)
            features.push_back({{"id", features.size() + 1},
                                {"type", PRO_FEAT_COMPONENT},
                                {"name", "C" + std::to_string(features.size() + 1)},
                                {"component",
                                 {{"name", name},
                                  {"type", "part"},
                                  {"file", dir_ + "/" + name + ".prt"},
                                  {"placement", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1}}}}});
        return Write("HOLDER.asm", nlohmann::json{{"format", "simhost-model"},
                                                  {"formatVersion", 1},
                                                  {"type", "assembly"},
                                                  {"name", "HOLDER"},
                                                  {"units", "mm"},
                                                  {"nextId", features.size() + 1},
                                                  {"features", features}}
                                       .dump());
    }

    // The block of the support built (with its hole when asked), saved and erased: the text of its file.
    std::string SavedBlock(bool hole = false) {
        ProMdl block = BuildBlock("BLOCK", hole);
        EXPECT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
        EXPECT_EQ(ProMdlErase(block), PRO_TK_NO_ERROR);
        simhost::ReturnToHost();
        return testsupport::ReadText(dir_ + "/BLOCK.prt.1");
    }

    static ProError Open(const std::string& path, ProMdl* mdl) {
        *mdl = nullptr;
        return ProMdlFiletypeLoad(W(path).c_str(), PRO_MDLFILE_UNUSED, PRO_B_FALSE, mdl);
    }

    static double Volume(ProMdl part) {
        ProMassProperty mass{};
        if (!part || ProSolidMassPropertyGet(static_cast<ProSolid>(part), nullptr, &mass) != PRO_TK_NO_ERROR) return -1;
        return mass.volume;
    }
};

TEST_F(ModelVettingTest, AFileWhoseOpenWouldRunOffTheStackIsRefusedWithTheReasonAndTheNextFileOpens) {
    // The saved block from outside: the same text with a blank after it.
    const std::string outside = Write("OUTSIDE.prt", SavedBlock() + " ");
    const std::string deep = Deep("DEEP", 100000);
    const std::string assembly = WriteHolder({"DEEP"}, 0);
    // The part is refused before anything of it is built; the assembly opens without the component it cannot
    // bring in, the reason on that component.
    const std::string nested = "cannot be read: the model file is nested deeper than 512 levels";
    testing::internal::CaptureStderr();
    ProMdl mdl = nullptr;
    EXPECT_EQ(Open(deep, &mdl), PRO_TK_GENERAL_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "simulated host: model file refused: " + deep + " " + nested + "\n");
    EXPECT_EQ(mdl, nullptr);
    EXPECT_EQ(simhost::SessionModelCount(), 0);
    ASSERT_EQ(Open(assembly, &mdl), PRO_TK_NO_ERROR);
    EXPECT_NE(simhost::FeatureFailure(mdl, 1).find(nested), std::string::npos) << simhost::FeatureFailure(mdl, 1);
    EXPECT_EQ(simhost::SessionModelCount(), 1);
    ProMdl next = nullptr;
    ASSERT_EQ(Open(outside, &next), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(next), 8000, 1e-6);
}

// A file from outside comes back from its child as the child held it after the open, and answers as the host's
// own open of the same text does: the saves of the two are the same text, the relations run once (a relation
// that adds to its own parameter gives 2, not 3), the failed last feature fails with its reason, and the
// geometry is the block's with its hole. Nothing of it is evaluated again in the host.
TEST_F(ModelVettingTest, AFileFromOutsideOpensAsItsChildHeldIt) {
    nlohmann::json part = nlohmann::json::parse(SavedBlock(true));
    part.erase("built");
    part["parameters"] = {{{"name", "P"}, {"value", 1.0}}};
    part["relations"] = {"P = P + 1"};
    nlohmann::json unknown = part["features"].back();
    unknown["id"] = part["nextId"];
    unknown["type"] = 99999;
    unknown["name"] = "UNKNOWN";
    unknown.erase("tree");
    part["features"].push_back(unknown);
    part["nextId"] = part["nextId"].get<int>() + 1;
    const std::string text = part.dump();
    std::filesystem::create_directories(dir_ + "/outside");
    std::filesystem::create_directories(dir_ + "/own");
    std::string saved[2];
    for (int own = 1; own >= 0; --own) {
        const std::string path = Write(std::string(own ? "own" : "outside") + "/PART.prt", text);
        if (own) simhost::NoteWrittenModelFile(text);
        testing::internal::CaptureStderr();
        ProMdl mdl = nullptr;
        ASSERT_EQ(Open(path, &mdl), PRO_TK_NO_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ProBoolean modified = PRO_B_TRUE;
        ASSERT_EQ(ProMdlModificationVerify(mdl, &modified), PRO_TK_NO_ERROR);
        EXPECT_EQ(modified, PRO_B_FALSE);
        EXPECT_NEAR(Volume(mdl), 8000 - 9 * M_PI * 10, 1e-6);
        EXPECT_NE(simhost::FeatureFailure(mdl, unknown["id"]).find("is not evaluated by this host"), std::string::npos);
        EXPECT_EQ(simhost::RelationError(mdl), "");
        ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
        saved[own] = testsupport::ReadText(path + ".1");
        EXPECT_EQ(nlohmann::json::parse(saved[own])["parameters"][0]["value"], 2.0);
        ASSERT_EQ(ProMdlErase(mdl), PRO_TK_NO_ERROR);
        simhost::ReturnToHost();
    }
    EXPECT_EQ(saved[0], saved[1]);
}

// An assembly from outside brings in its parts from outside: the part the child opened comes to the host's open
// of the assembly as the child held it, placed where the assembly places it; a component whose file is missing
// fails with its reason, as the host's own open of the assembly says it.
TEST_F(ModelVettingTest, AnAssemblyFromOutsideBringsInThePartsItsChildOpened) {
    nlohmann::json block = nlohmann::json::parse(SavedBlock(true));
    block.erase("built");
    Write("PLACED.prt", block.dump());
    const std::string assembly = WriteHolder({"PLACED", "MISSING"}, 50);
    ProMdl mdl = nullptr;
    ASSERT_EQ(Open(assembly, &mdl), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), 8000 - 9 * M_PI * 10, 1e-6);
    EXPECT_EQ(simhost::FeatureFailure(mdl, 1), "");
    EXPECT_NE(simhost::FeatureFailure(mdl, 2).find("the component's model MISSING cannot"), std::string::npos)
        << simhost::FeatureFailure(mdl, 2);
    EXPECT_EQ(simhost::SessionModelCount(), 2);
    ProMdl placed = nullptr;
    ASSERT_EQ(ProMdlnameInit(u"PLACED", PRO_MDL_PART, &placed), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(placed), 8000 - 9 * M_PI * 10, 1e-6);
    ProBoolean modified = PRO_B_TRUE;
    ASSERT_EQ(ProMdlModificationVerify(placed, &modified), PRO_TK_NO_ERROR);
    EXPECT_EQ(modified, PRO_B_FALSE);
}

// What the host opens itself of a file from outside after its child (an assembly's placements) comes within the
// budget of its file (here set for the test): past it the open stops at its next step and the file is refused
// with the reason; within it the assembly opens whole.
TEST_F(ModelVettingTest, TheHostsOwnOpenOfAFileFromOutsideComesWithinItsBudget) {
    nlohmann::json block = nlohmann::json::parse(SavedBlock(true));
    block.erase("built");
    Write("PLACED.prt", block.dump());
    const std::string assembly = WriteHolder({"PLACED"}, 50);
    const std::chrono::milliseconds usual = simhost::SetOutsideEvaluationBound(std::chrono::milliseconds(1));
    testing::internal::CaptureStderr();
    ProMdl mdl = nullptr;
    const ProError opened = Open(assembly, &mdl);
    const std::string said = testing::internal::GetCapturedStderr();
    simhost::SetOutsideEvaluationBound(usual);
    EXPECT_EQ(opened, PRO_TK_GENERAL_ERROR);
    EXPECT_EQ(said, "simulated host: model file refused: the model file " + assembly +
                        " cannot be read: the host's own open of it did not finish within the 0 s its child left of "
                        "the 0.001 s its file allows its evaluations in all\n");
    EXPECT_EQ(simhost::SessionModelCount(), 0);
    ASSERT_EQ(Open(assembly, &mdl), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), 8000 - 9 * M_PI * 10, 1e-6);
}

// A file from outside whose import the child's reader refused is opened by the host itself: its own reader is
// asked again, and the refusal is said on standard error as for any import.
TEST_F(ModelVettingTest, AFileWhoseImportTheChildsReaderRefusedIsOpenedByTheHost) {
    const std::string fixtures = std::string(QUORVANE_FIXTURES) + "/exchange/";
    std::filesystem::copy_file(fixtures + "block_reference_to_nothing.stp", dir_ + "/broken.stp");
    ProMdl source = NewPart("SOURCE");
    ProIntfDataSourcePtr data = nullptr;
    ASSERT_EQ(ProIntfDataSourceInit(PRO_INTF_STEP, W(fixtures + "block.stp").c_str(), &data), PRO_TK_NO_ERROR);
    ProFeature import{};
    ASSERT_EQ(ProImportfeatWithProfileCreate(static_cast<ProSolid>(source), data, nullptr, nullptr, 0, &import),
              PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlSave(source), PRO_TK_NO_ERROR);
    // The import keeps only its file's path, which names the file its reader crashes on.
    nlohmann::json part = nlohmann::json::parse(testsupport::ReadText(dir_ + "/SOURCE.prt.1"));
    part.erase("built");
    for (nlohmann::json& f : part["features"]) {
        if (f.value("id", 0) != import.id) continue;
        f.erase("importShape");
        for (nlohmann::json& e : f["tree"]["children"])
            if (e.contains("wstring")) e["wstring"] = dir_ + "/broken.stp";
    }
    const std::string path = Write("BROKEN.prt", part.dump());
    testing::internal::CaptureStderr();
    ProMdl mdl = nullptr;
    ASSERT_EQ(Open(path, &mdl), PRO_TK_NO_ERROR);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("simulated host: import refused: ", 0), 0u) << said;
    EXPECT_NE(said.find("crashed"), std::string::npos) << said;
    EXPECT_NE(simhost::FeatureFailure(mdl, import.id).find("crashed"), std::string::npos)
        << simhost::FeatureFailure(mdl, import.id);
}

// A file from outside that its child does not open within the bound is refused; the regeneration of the block
// and its hole takes some milliseconds.
TEST_F(ModelVettingTest, AFileThatDoesNotOpenWithinTheBoundIsRefused) {
    nlohmann::json block = nlohmann::json::parse(SavedBlock(true));
    block.erase("built");
    const std::string path = Write("SLOW.prt", block.dump());
    const std::chrono::milliseconds before = simhost::geom::SetImportTimeLimit(std::chrono::milliseconds(1));
    testing::internal::CaptureStderr();
    ProMdl mdl = nullptr;
    EXPECT_EQ(Open(path, &mdl), PRO_TK_GENERAL_ERROR);
    const std::string said = testing::internal::GetCapturedStderr();
    simhost::geom::SetImportTimeLimit(before);
    EXPECT_EQ(said, "simulated host: model file refused: the model file " + path +
                        " cannot be read: its reader did not finish within 0.001 s\n");
    ASSERT_EQ(Open(path, &mdl), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), 8000 - 9 * M_PI * 10, 1e-6);
}

// A model from outside stays outside input for as long as it is in session. Relations that change a depth only
// at its second regeneration let the open through; the work they put off (the copy an insert makes, a
// regeneration asked for, a feature added) is bounded as the open was. Past the bound it is refused with its
// reason, the model stays as it was and the host goes on; from then on every evaluation of the model or its
// copies is refused at once, without a child, whatever the bound. The same file opened afresh within the bound
// does the work. The same text the host wrote itself is not bounded.
TEST_F(ModelVettingTest, TheWorkAModelFromOutsidePutsOffPastItsOpenIsBoundedAsItsOpenWas) {
    nlohmann::json part = nlohmann::json::parse(SavedBlock(true));
    part["parameters"] = {{{"name", "P"}, {"value", 0.0}}};
    part["relations"] = {"P = P + 1", "IF P > 1", "d0 = 11", "ENDIF"};
    const std::string text = part.dump();
    const double opened = 8000 - 9 * M_PI * 10;
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "the host's own file" : "a file from outside");
        const std::string path = Write(own ? "OWN.prt" : "LATER.prt", text);
        if (own) simhost::NoteWrittenModelFile(text);
        const std::string name = own ? "OWN" : "LATER";
        ProMdl mdl = nullptr;
        ASSERT_EQ(Open(path, &mdl), PRO_TK_NO_ERROR);
        ASSERT_NEAR(Volume(mdl), opened, 1e-6);
        const int models = simhost::SessionModelCount();
        const std::chrono::milliseconds before = simhost::geom::SetImportTimeLimit(std::chrono::milliseconds(1));
        testing::internal::CaptureStderr();
        const long children = simhost::geom::WorkChildrenStarted();
        ProMdl copy = nullptr;
        const ProError copied = ProMdlnameCopy(mdl, W(name + "_COPY").c_str(), &copy);
        const ProError regenerated = ProSolidRegenerate(static_cast<ProSolid>(mdl), PRO_REGEN_NO_FLAGS);
        const double after = Volume(mdl);
        const std::string said = testing::internal::GetCapturedStderr();
        simhost::geom::SetImportTimeLimit(before);
        EXPECT_EQ(simhost::geom::WorkChildrenStarted() - children, own ? 0 : 1);
        const std::string refused = "simulated host: evaluation refused: " + name + "_COPY: the evaluation of " + name +
                                    "_COPY cannot be read: its reader did not finish within 0.001 s\n"
                                    "simulated host: evaluation refused: " +
                                    name + ": the evaluation of " + name +
                                    " cannot be read: its reader did not finish within 0.001 s\n";
        EXPECT_EQ(said, own ? "" : refused);
        EXPECT_EQ(copied, own ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR);
        EXPECT_EQ(regenerated, own ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR);
        EXPECT_EQ(simhost::SessionModelCount(), models + (own ? 1 : 0));
        if (own) {
            EXPECT_GT(std::abs(Volume(copy) - opened), 1) << Volume(copy);
            continue;
        }
        // The model stays as it was, and stays refused within its file's bound.
        EXPECT_NEAR(after, opened, 1e-6);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ProMdlnameCopy(mdl, W(name + "_COPY").c_str(), &copy), PRO_TK_GENERAL_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "simulated host: evaluation refused: " + name + "_COPY: the evaluation of " + name +
                      "_COPY cannot be read: its reader did not finish within 0.001 s\n");
        EXPECT_EQ(simhost::geom::WorkChildrenStarted() - children, 1);
        EXPECT_NEAR(Volume(mdl), opened, 1e-6);
        // Opened afresh, within the bound of its file the same work is done.
        ProMdl again = nullptr;
        ASSERT_EQ(Open(Write("AGAIN.prt", text), &again), PRO_TK_NO_ERROR);
        ASSERT_EQ(ProMdlnameCopy(again, W("AGAIN_COPY").c_str(), &copy), PRO_TK_NO_ERROR);
        EXPECT_GT(std::abs(Volume(copy) - opened), 1) << Volume(copy);
        EXPECT_NEAR(Volume(again), opened, 1e-6);
    }
}

// An edit of a model from outside whose regeneration is refused past the bound leaves the model in session as it
// was: the feature deleted, suppressed or redefined stays as it stood, nothing waits to be regenerated, and the
// same edit asked again is refused at once. The same file opened afresh, within the bound, the edit is made, its
// regeneration bounded once.
TEST_F(ModelVettingTest, AnEditOfAModelFromOutsideRefusedPastTheBoundLeavesTheModelAsItWas) {
    const nlohmann::json block = nlohmann::json::parse(SavedBlock(true));
    const int cutId = block["features"].back()["id"].get<int>();
    const double opened = 8000 - 9 * M_PI * 10;
    enum Edit { kDelete, kSuppress, kRedefine };
    for (const Edit edit : {kDelete, kSuppress, kRedefine}) {
        const std::string name = "EDIT" + std::to_string(static_cast<int>(edit));
        SCOPED_TRACE(name);
        nlohmann::json part = block;
        part["name"] = name;
        ProMdl mdl = nullptr;
        ASSERT_EQ(Open(Write(name + ".prt", part.dump()), &mdl), PRO_TK_NO_ERROR);
        ASSERT_NEAR(Volume(mdl), opened, 1e-6);
        ProMdl fresh = nullptr;
        part["name"] = name + "_FRESH";
        ASSERT_EQ(Open(Write(name + "_FRESH.prt", part.dump()), &fresh), PRO_TK_NO_ERROR);
        ProFeature cut{PRO_FEATURE, cutId, mdl};
        ProName before{};
        ASSERT_EQ(ProModelitemNameGet(&cut, before), PRO_TK_NO_ERROR);
        const auto run = [&](ProMdl in) {
            ProFeature feature{PRO_FEATURE, cutId, in};
            int* ids = Options(cutId);
            int* opts = Options(0);
            ProError st = PRO_TK_NO_ERROR;
            if (edit == kDelete) st = ProFeatureWithoptionsDelete(static_cast<ProSolid>(in), ids, opts, 128);
            if (edit == kSuppress) st = ProFeatureWithoptionsSuppress(static_cast<ProSolid>(in), ids, opts, 128);
            if (edit == kRedefine) {
                ProElement tree = nullptr;
                EXPECT_EQ(ProFeatureElemtreeExtract(&feature, nullptr, 0, &tree), PRO_TK_NO_ERROR);
                ProElementWstringSet(Add(tree, PRO_E_STD_FEATURE_NAME), u"RENAMED");
                ProErrorlist errs;
                st = ProFeatureWithoptionsRedefine(nullptr, &feature, tree, opts, 128, &errs);
                ProFeatureElemtreeFree(&feature, tree);
            }
            ProArrayFree(reinterpret_cast<ProArray*>(&ids));
            ProArrayFree(reinterpret_cast<ProArray*>(&opts));
            return st;
        };
        const std::chrono::milliseconds usual = simhost::geom::SetImportTimeLimit(std::chrono::milliseconds(1));
        testing::internal::CaptureStderr();
        const ProError refused = run(mdl);
        const std::string said = testing::internal::GetCapturedStderr();
        simhost::geom::SetImportTimeLimit(usual);
        EXPECT_EQ(refused, PRO_TK_GENERAL_ERROR);
        EXPECT_EQ(said, "simulated host: evaluation refused: " + name + ": the evaluation of " + name +
                            " cannot be read: its reader did not finish within 0.001 s\n");
        ProBoolean modified = PRO_B_TRUE;
        ASSERT_EQ(ProMdlModificationVerify(mdl, &modified), PRO_TK_NO_ERROR);
        EXPECT_EQ(modified, PRO_B_FALSE);
        int status = -1;
        ASSERT_EQ(ProFeatureStatusGet(&cut, &status), PRO_TK_NO_ERROR);
        EXPECT_EQ(status, PRO_FEAT_ACTIVE);
        ProName now{};
        ASSERT_EQ(ProModelitemNameGet(&cut, now), PRO_TK_NO_ERROR);
        EXPECT_EQ(std::u16string(now), std::u16string(before));
        // Nothing of the refused edit waits for the next regeneration.
        ASSERT_EQ(ProSolidRegenerate(static_cast<ProSolid>(mdl), PRO_REGEN_NO_FLAGS), PRO_TK_NO_ERROR);
        EXPECT_NEAR(Volume(mdl), opened, 1e-6);
        ASSERT_EQ(ProFeatureStatusGet(&cut, &status), PRO_TK_NO_ERROR);
        EXPECT_EQ(status, PRO_FEAT_ACTIVE);
        // Asked again within the bound, the edit is refused at once, with no child.
        const long children = simhost::geom::WorkChildrenStarted();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(mdl), PRO_TK_GENERAL_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
        EXPECT_EQ(simhost::geom::WorkChildrenStarted() - children, 0);
        EXPECT_NEAR(Volume(mdl), opened, 1e-6);
        // In the model opened afresh the edit is made, by one child: the regeneration it makes on the way is not
        // bounded again in the host.
        ASSERT_EQ(run(fresh), PRO_TK_NO_ERROR);
        EXPECT_EQ(simhost::geom::WorkChildrenStarted() - children, 1);
        if (edit == kRedefine) {
            ProFeature renamed{PRO_FEATURE, cutId, fresh};
            ASSERT_EQ(ProModelitemNameGet(&renamed, now), PRO_TK_NO_ERROR);
            EXPECT_EQ(std::u16string(now), u"RENAMED");
        } else {
            EXPECT_NEAR(Volume(fresh), 8000, 1e-6);
        }
    }
}

// All the evaluations of a model from outside, over its copies, come within one budget its file sets (here set
// for the test): relations that change a depth at every regeneration make each one cost, and once the budget is
// spent every later one is refused at once with its reason, with no child. A request that evaluates nothing (the
// copy of a part kept built, with no relations) costs nothing of it and is made all the same.
TEST_F(ModelVettingTest, TheEvaluationsOfAModelFromOutsideComeWithinOneBudget) {
    nlohmann::json part = nlohmann::json::parse(SavedBlock(true));
    const std::string plain = part.dump();
    part["parameters"] = {{{"name", "P"}, {"value", 0.0}}};
    part["relations"] = {"P = P + 1", "d0 = 10 + P / 1000"};
    part["name"] = "COSTLY";
    // Enough for the open and a first regeneration on a loaded machine under the sanitizers, where the children
    // are slow; far less than the regenerations allowed would take.
    const std::chrono::milliseconds usual = simhost::SetOutsideEvaluationBound(std::chrono::milliseconds(2000));
    ProMdl costly = nullptr;
    ASSERT_EQ(Open(Write("COSTLY.prt", part.dump()), &costly), PRO_TK_NO_ERROR);
    testing::internal::CaptureStderr();
    int regenerations = 0;
    while (regenerations < 5000 && ProSolidRegenerate(static_cast<ProSolid>(costly), PRO_REGEN_NO_FLAGS) == 0)
        ++regenerations;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_LT(regenerations, 5000);
    EXPECT_GT(regenerations, 0);
    EXPECT_EQ(
        said.rfind("simulated host: evaluation refused: COSTLY: the evaluation of COSTLY cannot be read: its ", 0), 0u)
        << said;
    const double stood = Volume(costly);
    const long children = simhost::geom::WorkChildrenStarted();
    testing::internal::CaptureStderr();
    ProMdl copy = nullptr;
    EXPECT_EQ(ProSolidRegenerate(static_cast<ProSolid>(costly), PRO_REGEN_NO_FLAGS), PRO_TK_GENERAL_ERROR);
    EXPECT_EQ(ProMdlnameCopy(costly, W("COSTLY_COPY").c_str(), &copy), PRO_TK_GENERAL_ERROR);
    const std::string again = testing::internal::GetCapturedStderr();
    EXPECT_EQ(simhost::geom::WorkChildrenStarted(), children);
    const std::string cause = said.substr(said.find(" cannot be read: "));
    EXPECT_EQ(again, "simulated host: evaluation refused: COSTLY: the evaluation of COSTLY" + cause +
                         "simulated host: evaluation refused: COSTLY_COPY: the evaluation of COSTLY_COPY" + cause);
    EXPECT_NEAR(Volume(costly), stood, 1e-9);

    // A budget spent by its open alone.
    simhost::SetOutsideEvaluationBound(std::chrono::milliseconds(1));
    ProMdl kept = nullptr;
    ASSERT_EQ(Open(Write("KEPT.prt", plain), &kept), PRO_TK_NO_ERROR);
    testing::internal::CaptureStderr();
    ASSERT_EQ(ProMdlnameCopy(kept, W("KEPT_COPY").c_str(), &copy), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(copy), 8000 - 9 * M_PI * 10, 1e-6);
    int* ids = Options(part["features"].back()["id"].get<int>());
    int* opts = Options(0);
    EXPECT_EQ(ProFeatureWithoptionsDelete(static_cast<ProSolid>(kept), ids, opts, 128), PRO_TK_GENERAL_ERROR);
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
    said = testing::internal::GetCapturedStderr();
    simhost::SetOutsideEvaluationBound(usual);
    EXPECT_EQ(said,
              "simulated host: evaluation refused: KEPT: the evaluation of KEPT cannot be read: its evaluations took "
              "the 0.001 s its file allows them in all\n");
    EXPECT_EQ(simhost::geom::WorkChildrenStarted(), children + 1);  // the open's own
}

// A file the host saved of a model from outside stays outside input: opened again it is evaluated in a child, and
// within the same budget. A model whose evaluations were refused is saved as the session holds it, and its file
// opens as that, its evaluations refused at once.
TEST_F(ModelVettingTest, TheHostsSaveOfAModelFromOutsideStaysOutside) {
    nlohmann::json part = nlohmann::json::parse(SavedBlock(true));
    part["parameters"] = {{{"name", "P"}, {"value", 0.0}}};
    part["relations"] = {"P = P + 1", "IF P > 1", "d0 = 11", "ENDIF"};
    const double opened = 8000 - 9 * M_PI * 10;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused before the save" : "saved as opened");
        const std::string name = refused ? "REFUSED" : "SAVED";
        part["name"] = name;
        ProMdl mdl = nullptr;
        ASSERT_EQ(Open(Write(name + ".prt", part.dump()), &mdl), PRO_TK_NO_ERROR);
        ProMdl copy = nullptr;
        if (refused) {
            const std::chrono::milliseconds before = simhost::geom::SetImportTimeLimit(std::chrono::milliseconds(1));
            testing::internal::CaptureStderr();
            EXPECT_EQ(ProSolidRegenerate(static_cast<ProSolid>(mdl), PRO_REGEN_NO_FLAGS), PRO_TK_GENERAL_ERROR);
            testing::internal::GetCapturedStderr();
            simhost::geom::SetImportTimeLimit(before);
        }
        ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
        ASSERT_EQ(ProMdlErase(mdl), PRO_TK_NO_ERROR);
        simhost::ReturnToHost();
        // The file is the host's own text and shapes, read without a child; what its open evaluates (the
        // relations' second run, which deepens the block) is done in one, unless it is refused at once.
        const long children = simhost::geom::WorkChildrenStarted();
        testing::internal::CaptureStderr();
        ASSERT_EQ(Open(dir_ + "/" + name + ".prt", &mdl), PRO_TK_NO_ERROR);
        EXPECT_EQ(simhost::geom::WorkChildrenStarted() - children, refused ? 0 : 1);
        const ProError copied = ProMdlnameCopy(mdl, W(name + "_COPY").c_str(), &copy);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(copied, refused ? PRO_TK_GENERAL_ERROR : PRO_TK_NO_ERROR);
        EXPECT_EQ(simhost::geom::WorkChildrenStarted() - children, refused ? 0 : 2);
        const std::string cause = " cannot be read: its reader did not finish within 0.001 s\n";
        if (refused) {
            EXPECT_NEAR(Volume(mdl), opened, 1e-6);
            EXPECT_EQ(said, "simulated host: evaluation refused: " + name + ": the evaluation of " + name + cause +
                                "simulated host: evaluation refused: " + name + "_COPY: the evaluation of " + name +
                                "_COPY" + cause);
        } else {
            EXPECT_EQ(said, "");
            EXPECT_GT(std::abs(Volume(mdl) - opened), 1) << Volume(mdl);
            EXPECT_NEAR(Volume(copy), Volume(mdl), 1e-6);
        }
    }
}

// Once the host is stopping no child is started: the files it wrote (a save, a copy of its template, a copy of
// a saved model) open all the same, one from outside is refused.
TEST_F(ModelVettingTest, TheHostsOwnFilesOpenWithoutAChild) {
    EXPECT_EXIT(
        {
            const std::string saved = SavedBlock();
            const std::string copy = Write("COPY.prt", saved);
            const std::string outside = Write("OUTSIDE.prt", saved + "\n");
            simhost::geom::EndImportWaits();
            ProMdl mdl = nullptr;
            bool ok = Open(dir_ + "/BLOCK.prt", &mdl) == PRO_TK_NO_ERROR && Volume(mdl) > 7999;
            ok = ok && NewPart("FRESH") != nullptr;
            ok = ok && Open(copy, &mdl) == PRO_TK_NO_ERROR && Volume(mdl) > 7999;
            ok = ok && Open(outside, &mdl) == PRO_TK_GENERAL_ERROR;
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "model file refused: the model file .*OUTSIDE.prt cannot be read: its reader was "
        "ended, the host is stopping");
}

}  // namespace
