// The shapes a model file keeps. One from outside whose stored shapes are sealed as well as ours but whose B-rep
// bytes send the kernel's reader away: the host lives, the model opens (its solid regenerated, or its import
// failed) and the next file opens. One whose import the host's reader took comes back as it was taken.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <TopLoc_Datum3D.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax1.hxx>
#include <gp_Dir.hxx>
#include <gp_Pnt.hxx>
#include <TopLoc_Location.hxx>
#include <gp_Trsf.hxx>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"
#include "tests/support/stored_brep.h"
#include "tests/support/stored_record.h"
#include "tests/support/under_sanitizer.h"

namespace {

using simtest::W;

// Rotations in the location of a kept shape whose read takes its reader far longer than 50 ms.
constexpr int kSlowChain = 3000;

class StoredShapeTest : public simtest::HostTest {
protected:
    static std::string Runaway() {
        std::string text = testsupport::ReadText(std::string(QUORVANE_FIXTURES) + "/part/block_stored_runaway.txt");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    ProMdl Open(const std::string& name, const nlohmann::json& model) {
        std::ofstream(dir_ + "/" + name + ".prt") << model.dump();
        ProMdl opened = nullptr;
        EXPECT_EQ(ProMdlnameRetrieve(W(dir_ + "/" + name + ".prt").c_str(), PRO_MDLFILE_PART, &opened),
                  PRO_TK_NO_ERROR);
        return opened;
    }

    // The block part saved with one import feature of the block's STEP export (or of the STEP file `from`); the
    // feature's id in *feature.
    nlohmann::json SavedImport(int* feature, const std::string& from = "") {
        const std::string step = from.empty() ? dir_ + "/block.stp" : from;
        if (from.empty()) {
            EXPECT_EQ(ProIntf3DFileWriteWithDefaultProfile(static_cast<ProSolid>(BuildBlock("BLOCK")),
                                                           PRO_INTF_EXPORT_STEP, W(step).c_str()),
                      PRO_TK_NO_ERROR);
        }
        ProMdl part = NewPart("HOLDER");
        ProIntfDataSourcePtr source = nullptr;
        EXPECT_EQ(ProIntfDataSourceInit(PRO_INTF_STEP, W(step).c_str(), &source), PRO_TK_NO_ERROR);
        ProFeature f{};
        EXPECT_EQ(ProImportfeatWithProfileCreate(static_cast<ProSolid>(part), source, nullptr, nullptr, 0, &f),
                  PRO_TK_NO_ERROR);
        *feature = f.id;
        EXPECT_EQ(ProMdlSave(part), PRO_TK_NO_ERROR);
        return nlohmann::json::parse(testsupport::ReadText(dir_ + "/HOLDER.prt.1"));
    }

    // The kept shape `record` placed by a chain of many small rotations, each a location of its own: a record this
    // process has not read, which takes its reader far longer than 50 ms.
    static std::string Slow(const nlohmann::json& record) {
        return testsupport::RewrittenRecord(record, [](TopoDS_Shape& all) {
            TopLoc_Location chain;
            for (int i = 0; i < kSlowChain; ++i) {
                gp_Trsf turn;
                turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 1e-9 * (i + 1));
                chain = chain * TopLoc_Location(new TopLoc_Datum3D(turn));
            }
            all.Location(chain, false);
        });
    }

    // The import feature's entry of the model file.
    static nlohmann::json& ImportEntry(nlohmann::json& model, int feature) {
        for (nlohmann::json& f : model["features"])
            if (f.value("id", 0) == feature) return f;
        static nlohmann::json none;
        ADD_FAILURE() << "no feature " << feature;
        return none;
    }

    static double Volume(ProMdl part) {
        ProMassProperty mass{};
        if (!part || ProSolidMassPropertyGet(static_cast<ProSolid>(part), nullptr, &mass) != PRO_TK_NO_ERROR) return -1;
        return mass.volume;
    }
};

TEST_F(StoredShapeTest, AFinalShapeTheReaderRunsAwayOnIsRegenerated) {
    ProMdl block = BuildBlock("BLOCK");
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    const nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/BLOCK.prt.1"));
    ASSERT_TRUE(saved.contains("built"));
    nlohmann::json crafted = saved;
    crafted["built"]["final"] = Runaway();
    EXPECT_NEAR(Volume(Open("CRAFTED", crafted)), 8000, 1e-6);
    EXPECT_NEAR(Volume(Open("NEXT", saved)), 8000, 1e-6);
}

TEST_F(StoredShapeTest, AnImportShapeTheReaderRunsAwayOnFailsItsFeature) {
    int feature = 0;
    const nlohmann::json saved = SavedImport(&feature);
    nlohmann::json crafted = saved;
    crafted.erase("built");
    int imports = 0;
    for (nlohmann::json& f : crafted["features"])
        if (f.contains("importShape")) {
            f["importShape"] = Runaway();
            ++imports;
        }
    ASSERT_EQ(imports, 1);
    ProMdl opened = Open("CRAFTED", crafted);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(simhost::FeatureFailure(opened, feature), "the stored shape is broken");
    EXPECT_EQ(Volume(opened), -1);
    EXPECT_NEAR(Volume(Open("NEXT", saved)), 8000, 1e-6);
}

// Kept shapes of a saved part, one number edited as a file from outside can edit it and sealed again: the
// kernel's reader takes them whole, the host's use of them faults or never ends (its copy of an import, the
// final solid's mass properties). The kept shape is broken: the part is regenerated from its features, an
// import fails alone with its reason, and the next file opens.
TEST_F(StoredShapeTest, AKeptShapeThatIsNotSafeToUseIsBroken) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* label;
        double from, to;
    } edits[] = {
        {"-1 made -inf", -1.0, -inf},
        {"20 made NaN", 20.0, std::numeric_limits<double>::quiet_NaN()},
        {"20 made the most negative number", 20.0, -std::numeric_limits<double>::max()},
    };
    int feature = 0;
    const nlohmann::json holder = SavedImport(&feature);
    ASSERT_TRUE(holder.contains("built"));
    ProMdl block = BuildBlock("FINAL");
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    const nlohmann::json final = nlohmann::json::parse(testsupport::ReadText(dir_ + "/FINAL.prt.1"));
    ASSERT_TRUE(final.contains("built"));
    int n = 0;
    for (const auto& e : edits) {
        SCOPED_TRACE(e.label);
        nlohmann::json crafted = final;
        crafted["built"]["final"] = testsupport::EditedRecord(final["built"]["final"], e.from, e.to);
        EXPECT_NEAR(Volume(Open("FINAL_" + std::to_string(++n), crafted)), 8000, 1e-6);
        for (bool withBuilt : {true, false}) {
            SCOPED_TRACE(withBuilt ? "with the built part" : "without the built part");
            crafted = holder;
            if (!withBuilt) crafted.erase("built");
            nlohmann::json& entry = ImportEntry(crafted, feature);
            entry["importShape"] = testsupport::EditedRecord(entry["importShape"], e.from, e.to);
            const std::string name = "IMPORT_" + std::to_string(++n);
            ProMdl opened = Open(name, crafted);
            ASSERT_NE(opened, nullptr);
            EXPECT_EQ(simhost::FeatureFailure(opened, feature), "the stored shape is broken");
            EXPECT_EQ(Volume(opened), -1);
            // What the file kept is the user's: a save writes it back as it was, never the failure in its place.
            ASSERT_EQ(ProMdlSave(opened), PRO_TK_NO_ERROR);
            nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/" + name + ".prt.1"));
            const nlohmann::json& again = ImportEntry(saved, feature);
            EXPECT_EQ(again.value("importShape", ""), entry["importShape"].get<std::string>());
            EXPECT_FALSE(again.contains("importFailure"));
        }
        EXPECT_NEAR(Volume(Open("NEXT_" + std::to_string(++n), holder)), 8000, 1e-6);
    }
}

// A STEP file with one edge's sense written the wrong way, a slip real exporters make: the host's reader takes
// it whole, one solid, and the kernel's own validity check finds it invalid. Saved by another process with the
// part that imports it, it comes back here as it was taken, from the part's kept solid and from the import's
// own kept shape alike.
TEST_F(StoredShapeTest, AnImportSavedByAnotherProcessComesBackAsItWasTaken) {
    const pid_t saver = fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        int feature = 0;
        SavedImport(&feature, std::string(QUORVANE_FIXTURES) + "/exchange/block_edge_sense.stp");
        _exit(HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/HOLDER.prt.1"));
    ASSERT_TRUE(saved.contains("built"));
    int feature = 0;
    for (const nlohmann::json& f : saved["features"])
        if (f.contains("importShape")) feature = f.value("id", 0);
    ASSERT_NE(feature, 0);
    nlohmann::json alone = saved;
    alone.erase("built");
    for (const auto& [name, model] : {std::pair{"WITH_BUILT", saved}, std::pair{"IMPORT_ALONE", alone}}) {
        SCOPED_TRACE(name);
        ProMdl opened = Open(name, model);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(simhost::FeatureFailure(opened, feature), "");
        EXPECT_NEAR(Volume(opened), 7764.3806, 1e-4);
    }
}

// A part the host saved in this session keeps its shapes however many others its readers read since, their
// answers long pushed out of what the readers keep: the host reads back what it wrote without a reader's child
// (here none can start, the host stopping) and without judging it again.
TEST_F(StoredShapeTest, TheKeptShapesTheHostWroteStayItsOwn) {
    int feature = 0;
    nlohmann::json saved = SavedImport(&feature);
    const std::string record = ImportEntry(saved, feature)["importShape"];
    EXPECT_EXIT(
        {
            ProMdl holder = nullptr;
            const auto file = W(dir_ + "/HOLDER.prt");
            bool ok = ProMdlnameRetrieve(file.c_str(), PRO_MDLFILE_PART, &holder) == PRO_TK_NO_ERROR &&
                      ProMdlErase(holder) == PRO_TK_NO_ERROR;
            simhost::ReturnToHost();
            for (int k = 1; k <= 70; ++k) {
                simhost::geom::Shape other;
                ok = ok &&
                     simhost::geom::Shape::Load(testsupport::EditedRecord(record, 1e-7, 1e-7 + k * 1e-9, 2), other);
            }
            simhost::geom::EndImportWaits();
            ProMdl opened = nullptr;
            ok = ok && ProMdlnameRetrieve(file.c_str(), PRO_MDLFILE_PART, &opened) == PRO_TK_NO_ERROR &&
                 simhost::FeatureFailure(opened, feature).empty() && std::fabs(Volume(opened) - 8000) < 1e-6 &&
                 ProSolidRegenerate(static_cast<ProSolid>(opened), PRO_REGEN_FORCE_REGEN) == PRO_TK_NO_ERROR &&
                 simhost::FeatureFailure(opened, feature).empty() && std::fabs(Volume(opened) - 8000) < 1e-6;
            std::fprintf(stderr, "%s|%g\n", simhost::FeatureFailure(opened, feature).c_str(), Volume(opened));
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "(^|\n)\\|8000\n");
}

// A read of a kept import shape that failed for the moment (here the host's stop ended it) fails the import
// with that reason but keeps the shape: a save writes it as it was, never the failure. An import of a file whose read
// failed so keeps no failure either. The file is one the host wrote (a file from outside is not opened at all once the
// host stops), with an import shape it did not write and whose reader's answer this process no longer holds: the
// answers of more shapes than it keeps were taken since. The part's kept solid, which the host wrote, opens as it was.
TEST_F(StoredShapeTest, AReadThatFailedForTheMomentKeepsTheShape) {
    int feature = 0;
    nlohmann::json crafted = SavedImport(&feature);
    crafted.erase("built");
    // A tolerance of its own, so that this process has not read the shape before.
    nlohmann::json& entry = ImportEntry(crafted, feature);
    const std::string record = entry["importShape"];
    const std::string kept = testsupport::EditedRecord(record, 1e-7, 2e-7, 2);
    entry["importShape"] = kept;
    // A file of its own for the new import, which this process has not read either.
    std::ofstream(dir_ + "/block.stp", std::ios::app) << "\n";
    // The host's own text: its save stays the host's own (a save of a model from outside would stay outside).
    simhost::NoteWrittenModelFile(crafted.dump());
    EXPECT_EXIT(
        {
            ProMdl first = Open("LATER", crafted);
            bool ok = first && ProMdlSave(first) == PRO_TK_NO_ERROR && ProMdlErase(first) == PRO_TK_NO_ERROR;
            simhost::ReturnToHost();
            for (int k = 1; k <= 80; ++k) {
                simhost::geom::Shape other;
                ok = ok &&
                     simhost::geom::Shape::Load(testsupport::EditedRecord(record, 1e-7, 1e-7 + k * 1e-9, 2), other);
            }
            simhost::geom::EndImportWaits();
            const std::string stopped = "the stored shape cannot be read: its reader was ended, the host is stopping";
            ProMdl opened = nullptr;
            ok = ok && ProMdlnameRetrieve(W(dir_ + "/LATER.prt").c_str(), PRO_MDLFILE_PART, &opened) == PRO_TK_NO_ERROR;
            ok = ok && opened && std::fabs(Volume(opened) - 8000) < 1e-6 &&
                 ProSolidRegenerate(static_cast<ProSolid>(opened), PRO_REGEN_FORCE_REGEN) != PRO_TK_NO_ERROR &&
                 simhost::FeatureFailure(opened, feature) == stopped && ProMdlSave(opened) == PRO_TK_NO_ERROR;
            nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/LATER.prt.2"));
            const nlohmann::json& again = ImportEntry(saved, feature);
            ok = ok && again.value("importShape", "") == kept && !again.contains("importFailure");
            // A new import of a file read while the host stops.
            ProIntfDataSourcePtr source = nullptr;
            ProFeature made{};
            ok = ok &&
                 ProIntfDataSourceInit(PRO_INTF_STEP, W(dir_ + "/block.stp").c_str(), &source) == PRO_TK_NO_ERROR &&
                 ProImportfeatWithProfileCreate(static_cast<ProSolid>(opened), source, nullptr, nullptr, 0, &made) !=
                     PRO_TK_NO_ERROR &&
                 ProMdlSave(opened) == PRO_TK_NO_ERROR;
            saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/LATER.prt.3"));
            ok = ok && ImportEntry(saved, made.id).contains("tree") &&
                 !ImportEntry(saved, made.id).contains("importFailure");
            std::fprintf(stderr, "%s\n", simhost::FeatureFailure(opened, made.id).c_str());
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "its reader was ended, the host is stopping");
}

// A kept import shape whose read runs out of its reader's time: the loss is said once, at the open, and the
// shape is not read again in the session, however the read would go now (here with the reader's usual time,
// which it would not run out of): the part's regeneration, and another part keeping the same shape, fail with
// the same reason at once and say nothing more. The files are the host's own, opened without a child.
TEST_F(StoredShapeTest, AKeptShapeWhoseReadRanOutOfTimeIsSaidOnceAndNotReadAgain) {
    int feature = 0;
    nlohmann::json crafted = SavedImport(&feature);
    crafted.erase("built");
    nlohmann::json& entry = ImportEntry(crafted, feature);
    entry["importShape"] = Slow(entry["importShape"]);
    const std::string import = entry.at("name");
    const auto write = [&](const std::string& name) {
        crafted["name"] = name;
        const std::string text = crafted.dump();
        std::ofstream(dir_ + "/" + name + ".prt") << text;
        simhost::NoteWrittenModelFile(text);
    };
    write("SLOW");
    write("SLOW_TOO");
    const std::string lost = "the stored shape cannot be read: its reader did not finish within 0.05 s";
    const std::chrono::milliseconds usual = simhost::geom::SetImportTimeLimit(std::chrono::milliseconds(50));
    testing::internal::CaptureStderr();
    ProMdl slow = nullptr;
    EXPECT_EQ(ProMdlnameRetrieve(W(dir_ + "/SLOW.prt").c_str(), PRO_MDLFILE_PART, &slow), PRO_TK_NO_ERROR);
    simhost::geom::SetImportTimeLimit(usual);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "simulated host: kept shape refused: SLOW: the importShape of " + import + ": " + lost + "\n");
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(simhost::FeatureFailure(slow, feature), lost);
    testing::internal::CaptureStderr();
    EXPECT_NE(ProSolidRegenerate(static_cast<ProSolid>(slow), PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    ProMdl again = nullptr;
    EXPECT_EQ(ProMdlnameRetrieve(W(dir_ + "/SLOW_TOO.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "simulated host: kept shape refused: SLOW_TOO: the importShape of " + import + ": " + lost + "\n");
    EXPECT_EQ(simhost::FeatureFailure(slow, feature), lost);
    EXPECT_EQ(simhost::FeatureFailure(again, feature), lost);
    EXPECT_EQ(Volume(slow), -1);
    // What the file kept is kept: a save writes the shape back as it was.
    ASSERT_EQ(ProMdlSave(slow), PRO_TK_NO_ERROR);
    nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/SLOW.prt.1"));
    const nlohmann::json& kept = ImportEntry(saved, feature);
    EXPECT_EQ(kept.value("importShape", ""), entry["importShape"].get<std::string>());
    EXPECT_FALSE(kept.contains("importFailure"));
}

// A file from outside opens first in its bounded child: a kept shape whose read ran out of time there is not read
// again by the host, which says the loss once, as the child met it.
TEST_F(StoredShapeTest, AKeptShapeWhoseReadRanOutOfTimeInTheChildOfAFileFromOutsideIsNotReadAgain) {
    // The bound set short for the reader is the child's too: its first step must come within it, before the read.
    if (QUORVANE_UNDER_SANITIZER) GTEST_SKIP() << "the sanitizers slow the open's first step past the short bound";
    int feature = 0;
    nlohmann::json crafted = SavedImport(&feature);
    crafted.erase("built");
    nlohmann::json& entry = ImportEntry(crafted, feature);
    entry["importShape"] = Slow(entry["importShape"]);
    const std::string import = entry.at("name");
    crafted["name"] = "REMOTE";
    const std::string lost = "the stored shape cannot be read: its reader did not finish within 0.05 s";
    const std::chrono::milliseconds usual = simhost::geom::SetImportTimeLimit(std::chrono::milliseconds(50));
    const long started = simhost::geom::ShapeReadersStarted();
    testing::internal::CaptureStderr();
    ProMdl remote = Open("REMOTE", crafted);
    const std::string said = testing::internal::GetCapturedStderr();
    simhost::geom::SetImportTimeLimit(usual);
    EXPECT_EQ(said, "simulated host: kept shape refused: REMOTE: the importShape of " + import + ": " + lost + "\n");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(simhost::FeatureFailure(remote, feature), lost);
    EXPECT_EQ(simhost::geom::ShapeReadersStarted(), started);
}

// Each kept shape a part's file brings that the host refuses is said on its log, with the part and the reason:
// the part kept built (regenerated from its features) and an import's shape (the import failed). A part whose
// kept shapes are taken opens without a word.
TEST_F(StoredShapeTest, AKeptShapeTheHostRefusesIsSaid) {
    const double inf = std::numeric_limits<double>::infinity();
    int feature = 0;
    const nlohmann::json holder = SavedImport(&feature);
    ASSERT_TRUE(holder.contains("built"));
    nlohmann::json finalBroken = holder;
    finalBroken["built"]["final"] = testsupport::EditedRecord(holder["built"]["final"], -1.0, -inf);
    nlohmann::json importBroken = holder;
    nlohmann::json& entry = ImportEntry(importBroken, feature);
    entry["importShape"] = testsupport::EditedRecord(entry["importShape"], -1.0, -inf);
    const std::string import = entry.at("name");
    // Refused before any reader sees them: a record whose seal fails (one letter of it changed), one that is no
    // text. The part is regenerated in the child that opens a file from outside, and the host takes that part.
    nlohmann::json finalUnsealed = holder;
    std::string& letters = finalUnsealed["built"]["final"].get_ref<std::string&>();
    letters[100] = letters[100] == 'A' ? 'B' : 'A';
    nlohmann::json finalNoText = holder;
    finalNoText["built"]["final"] = 12;
    // Numbers that pass the kernel's infinite only as placed: every body and table entry placed by 10^100.
    TopLoc_Location tenTo100;
    {
        gp_Trsf ten;
        ten.SetScaleFactor(10);
        tenTo100 = TopLoc_Location(new TopLoc_Datum3D(ten)).Powered(100);
    }
    nlohmann::json finalPlaced = holder;
    finalPlaced["built"]["final"] = testsupport::PlacedRecord(holder["built"]["final"], tenTo100);
    nlohmann::json importPlaced = holder;
    nlohmann::json& placed = ImportEntry(importPlaced, feature);
    placed["importShape"] = testsupport::PlacedRecord(placed["importShape"], tenTo100);
    const struct {
        const char* name;
        const nlohmann::json& file;
        std::string said;  // the start of what the host says; "" for nothing
        double volume;
    } cases[] = {
        {"KEPT", holder, "", 8000},
        {"FINAL_BROKEN", finalBroken,
         "simulated host: kept shape refused: FINAL_BROKEN: the built final shape: ", 8000},
        {"IMPORT_BROKEN", importBroken,
         "simulated host: kept shape refused: IMPORT_BROKEN: the importShape of " + import +
             ": the stored shape is broken\n",
         -1},
        {"FINAL_UNSEALED", finalUnsealed,
         "simulated host: kept shape refused: FINAL_UNSEALED: the built final shape: the stored shape is broken\n",
         8000},
        {"FINAL_NO_TEXT", finalNoText,
         "simulated host: kept shape refused: FINAL_NO_TEXT: the built final shape: ", 8000},
        {"FINAL_PLACED", finalPlaced,
         "simulated host: kept shape refused: FINAL_PLACED: the built final shape: the stored shape is broken\n", 8000},
        {"IMPORT_PLACED", importPlaced,
         "simulated host: kept shape refused: IMPORT_PLACED: the importShape of " + import +
             ": the stored shape is broken\n",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        ProMdl opened = Open(c.name, c.file);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(opened, nullptr);
        if (c.said.empty()) EXPECT_EQ(said, "");
        else EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.said.empty() ? 0 : 1) << said;
        if (c.volume > 0) EXPECT_NEAR(Volume(opened), c.volume, 1e-6);
        else EXPECT_EQ(Volume(opened), c.volume);
    }
}

}  // namespace
