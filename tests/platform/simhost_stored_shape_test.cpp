// A model file from outside whose stored shapes are sealed as well as ours but whose B-rep bytes send the
// kernel's reader away: the host lives, the model opens (its solid regenerated, or its import failed) and the
// next file opens.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"

namespace {

using simtest::W;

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
    const std::string step = dir_ + "/block.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(static_cast<ProSolid>(BuildBlock("BLOCK")), PRO_INTF_EXPORT_STEP,
                                                   W(step).c_str()),
              PRO_TK_NO_ERROR);
    ProMdl part = NewPart("HOLDER");
    ProIntfDataSourcePtr source = nullptr;
    ASSERT_EQ(ProIntfDataSourceInit(PRO_INTF_STEP, W(step).c_str(), &source), PRO_TK_NO_ERROR);
    ProFeature feature{};
    ASSERT_EQ(ProImportfeatWithProfileCreate(static_cast<ProSolid>(part), source, nullptr, nullptr, 0, &feature),
              PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlSave(part), PRO_TK_NO_ERROR);
    const nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/HOLDER.prt.1"));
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
    EXPECT_EQ(simhost::FeatureFailure(opened, feature.id), "the stored shape is broken");
    EXPECT_EQ(Volume(opened), -1);
    EXPECT_NEAR(Volume(Open("NEXT", saved)), 8000, 1e-6);
}

}  // namespace
