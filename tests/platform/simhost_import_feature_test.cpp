// An import feature reads its file once, when it is made, and keeps what it read: regenerations, copies and
// reopened models use the kept shape. A model file that names only the file reads it where the host allows.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using simtest::W;

class ImportFeatureTest : public simtest::HostTest {
protected:
    void TearDown() override {
        simhost::SetImportFolders({});
        simtest::HostTest::TearDown();
    }

    // The 40×20×10 block exported as STEP into `path`.
    void WriteBlockStep(const std::string& path) {
        ProMdl block = BuildBlock("BLOCK");
        ASSERT_EQ(
            ProIntf3DFileWriteWithDefaultProfile(static_cast<ProSolid>(block), PRO_INTF_EXPORT_STEP, W(path).c_str()),
            PRO_TK_NO_ERROR);
    }

    // A new part holding one import feature of the STEP file; its feature id in *feature.
    ProMdl ImportInto(const std::string& name, const std::string& step, int* feature) {
        ProMdl part = NewPart(name);
        ProIntfDataSourcePtr source = nullptr;
        EXPECT_EQ(ProIntfDataSourceInit(PRO_INTF_STEP, W(step).c_str(), &source), PRO_TK_NO_ERROR);
        ProFeature f{};
        EXPECT_EQ(ProImportfeatWithProfileCreate(static_cast<ProSolid>(part), source, nullptr, nullptr, 0, &f),
                  PRO_TK_NO_ERROR);
        *feature = f.id;
        return part;
    }

    static ProError CountFeature(ProFeature*, ProError, ProAppData count) {
        ++*static_cast<int*>(count);
        return PRO_TK_NO_ERROR;
    }

    // The solid's volume, or -1 for a part without one.
    static double Volume(ProMdl part) {
        ProMassProperty mass{};
        if (ProSolidMassPropertyGet(static_cast<ProSolid>(part), nullptr, &mass) != PRO_TK_NO_ERROR) return -1;
        return mass.volume;
    }
};

TEST_F(ImportFeatureTest, TheShapeReadWhenTheFeatureWasMadeOutlivesTheFile) {
    const std::string step = dir_ + "/block.stp";
    WriteBlockStep(step);
    int feature = 0;
    ProMdl part = ImportInto("HOLDER", step, &feature);
    EXPECT_NEAR(Volume(part), 8000, 1e-6);
    ASSERT_TRUE(fs::remove(step));

    // Every feature evaluated again, a copy, the part reopened from its file and a copy of that.
    ASSERT_EQ(ProDirectoryChange(W(dir_).c_str()), PRO_TK_NO_ERROR);  // where the copies are written
    EXPECT_EQ(ProSolidRegenerate(static_cast<ProSolid>(part), PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR)
        << simhost::FeatureFailure(part, feature);
    EXPECT_NEAR(Volume(part), 8000, 1e-6);
    ProMdl copy = nullptr;
    ASSERT_EQ(ProMdlnameCopy(part, W("HOLDER_COPY").c_str(), &copy), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::FeatureFailure(copy, feature), "");
    EXPECT_NEAR(Volume(copy), 8000, 1e-6);
    ProMdl reopened = SaveAndRetrieve(part, "HOLDER");
    ASSERT_NE(reopened, nullptr);
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameCopy(reopened, W("HOLDER_AGAIN").c_str(), &again), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::FeatureFailure(again, feature), "");
    EXPECT_NEAR(Volume(again), 8000, 1e-6);
}

// A model file of an earlier version keeps only the imported file's path: the file is read where the host allows
// it, else the feature fails with its reason and the rest of the model opens.
TEST_F(ImportFeatureTest, AModelFileNamingOnlyItsFileReadsItOnlyInsideTheImportFolders) {
    fs::create_directories(dir_ + "/allowed");
    fs::create_directories(dir_ + "/outside");
    WriteBlockStep(dir_ + "/allowed/block.stp");
    fs::copy_file(dir_ + "/allowed/block.stp", dir_ + "/outside/block.stp");
    fs::create_symlink(dir_ + "/outside/block.stp", dir_ + "/allowed/away.stp");
    fs::create_symlink("/dev/zero", dir_ + "/allowed/zero.stp");
    int feature = 0;
    ProMdl part = ImportInto("SOURCE", dir_ + "/allowed/block.stp", &feature);
    ASSERT_EQ(ProMdlSave(part), PRO_TK_NO_ERROR);
    nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/SOURCE.prt.1"));
    saved.erase("built");
    simhost::SetImportFolders({dir_ + "/allowed"});

    const struct {
        const char* path;
        const char* failure;  // "" when the file is read
    } cases[] = {
        {"allowed/block.stp", ""},
        {"outside/block.stp", "lies outside the folders"},
        {"allowed/away.stp", "lies outside the folders"},
        {"allowed/zero.stp", "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {"allowed/missing.stp", "cannot open"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        nlohmann::json legacy = saved;
        for (nlohmann::json& f : legacy["features"]) {
            if (f.value("id", 0) != feature) continue;
            f.erase("importShape");
            for (nlohmann::json& e : f["tree"]["children"])
                if (e.contains("wstring")) e["wstring"] = c.path[0] == '/' ? c.path : dir_ + "/" + c.path;
        }
        const std::string name = "LEGACY" + std::to_string(++n);
        std::ofstream(dir_ + "/" + name + ".prt") << legacy.dump();
        ProMdl opened = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/" + name + ".prt").c_str(), PRO_MDLFILE_PART, &opened),
                  PRO_TK_NO_ERROR);
        const std::string failure = simhost::FeatureFailure(opened, feature);
        int features = 0;
        ProSolidFeatVisit(static_cast<ProSolid>(opened), CountFeature, nullptr, &features);
        EXPECT_EQ(features, 5);  // the template's datums and the import
        if (*c.failure) {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            EXPECT_EQ(Volume(opened), -1);
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_NEAR(Volume(opened), 8000, 1e-6);
        }
    }
}

// A model file's import reads the bytes of the file its path named when it was looked at, and hands those to the
// reader: the reader opens nothing by the path, so a path swapped after the look reads nothing else.
TEST_F(ImportFeatureTest, TheReaderReadsTheBytesThatWereLookedAtAndOpensNothingByTheirPath) {
    WriteBlockStep(dir_ + "/block.stp");
    const std::string bytes = testsupport::ReadText(dir_ + "/block.stp");
    ASSERT_FALSE(bytes.empty());
    ProMdl holed = BuildBlock("HOLED", true);
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(static_cast<ProSolid>(holed), PRO_INTF_EXPORT_STEP,
                                                   W(dir_ + "/other.stp").c_str()),
              PRO_TK_NO_ERROR);
    fs::create_symlink("/dev/zero", dir_ + "/zero.stp");
    // The path names no file, another solid's file, a device.
    for (const std::string& path : {dir_ + "/missing.stp", dir_ + "/other.stp", dir_ + "/zero.stp"}) {
        SCOPED_TRACE(path);
        simhost::geom::IdTable ids;
        simhost::geom::Shape out;
        const simhost::geom::Status st =
            simhost::geom::ImportRead(simhost::geom::Shape{}, 1, path, bytes, simhost::geom::FileKind::Step, ids, out);
        ASSERT_TRUE(st.ok) << st.message;
        simhost::geom::MassProps mass;
        ASSERT_TRUE(out.MassProperties(mass).ok);
        EXPECT_NEAR(mass.volume, 8000, 1e-6);
    }
    simhost::geom::IdTable ids;
    simhost::geom::Shape out;
    const simhost::geom::Status st = simhost::geom::ImportRead(simhost::geom::Shape{}, 1, dir_ + "/block.stp",
                                                               "no STEP", simhost::geom::FileKind::Step, ids, out);
    EXPECT_FALSE(st.ok);
    EXPECT_NE(st.message.find("the STEP file " + dir_ + "/block.stp"), std::string::npos) << st.message;
}

}  // namespace
