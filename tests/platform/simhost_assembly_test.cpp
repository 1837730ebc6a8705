// Assemblies in the simulated host: components placed at a matrix add their part's solid, read back their
// transform, survive save and retrieval, follow the part's unit, and go with their assembly when erased.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/simhost_test_support.h"

namespace {

using simtest::W;

class AssemblyHostTest : public simtest::HostTest {
protected:
    ProMdl NewAssembly(const std::string& name) {
        const std::string path = dir_ + "/" + name + ".asm";
        std::filesystem::copy_file(templates_ + "mmns_asm_design.asm", path,
                                   std::filesystem::copy_options::overwrite_existing);
        ProMdl mdl = nullptr;
        EXPECT_EQ(ProMdlnameRetrieve(W(path).c_str(), PRO_MDLFILE_ASSEMBLY, &mdl), PRO_TK_NO_ERROR);
        return mdl;
    }
    static void Placement(ProMatrix m, double angleDeg, double x, double y, double z) {
        const double a = angleDeg * M_PI / 180;
        const double rows[4][4] = {{std::cos(a), std::sin(a), 0, 0}, {-std::sin(a), std::cos(a), 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m[r][c] = rows[r][c];
    }
    static double Volume(ProMdl m) {
        ProMassProperty mass{};
        EXPECT_EQ(ProSolidMassPropertyGet(static_cast<ProSolid>(m), nullptr, &mass), PRO_TK_NO_ERROR);
        return mass.volume;
    }
};

TEST_F(AssemblyHostTest, ComponentsPlaceTheirPartsAndReadBackTheirTransform) {
    ProMdl block = BuildBlock("block");  // 40×20×10
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdl inch = BuildBlock("inch_block", false, "inlbs_part_solid.prt");  // 40×20×10 inches
    ASSERT_EQ(ProMdlSave(inch), PRO_TK_NO_ERROR);
    ProMdl assembly = NewAssembly("top");

    ProMatrix at{};
    Placement(at, 90, 100, 0, 0);
    ProAsmcomp first{}, second{}, third{};
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &first), PRO_TK_NO_ERROR);
    Placement(at, 0, 0, 0, 0);
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &second), PRO_TK_NO_ERROR);
    Placement(at, 0, 0, 0, 500);
    ASSERT_EQ(ProAsmcompAssemble(assembly, inch, at, &third), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(assembly), 2 * 8000 + 8000 * std::pow(25.4, 3), 1e-3);

    // The rotated one spans x 80..100 (its y turned onto -x) and y 0..40.
    ProAsmcomppath path{};
    ProIdTable members = {first.id};
    ASSERT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &path), PRO_TK_NO_ERROR);
    ProMatrix back{};
    ASSERT_EQ(ProAsmcomppathTrfGet(&path, PRO_B_TRUE, back), PRO_TK_NO_ERROR);
    EXPECT_NEAR(back[0][1], 1, 1e-12);
    EXPECT_NEAR(back[3][0], 100, 1e-12);
    ProMdl placed = nullptr;
    ASSERT_EQ(ProAsmcompMdlGet(&first, &placed), PRO_TK_NO_ERROR);
    EXPECT_EQ(placed, block);

    // A matrix that is not a rotation is refused and leaves nothing behind.
    ProMatrix skew{};
    Placement(skew, 0, 0, 0, 0);
    skew[0][0] = 2;
    ProAsmcomp refused{};
    EXPECT_NE(ProAsmcompAssemble(assembly, block, skew, &refused), PRO_TK_NO_ERROR);

    // Suppressing a component takes its solid out; saved and read again the assembly is the same.
    int ids[1] = {second.id};
    int options[1] = {0};
    ASSERT_EQ(ProFeatureWithoptionsSuppress(static_cast<ProSolid>(assembly), ids, options, 128), PRO_TK_NO_ERROR);
    const double suppressedVolume = Volume(assembly);
    EXPECT_NEAR(suppressedVolume, 8000 + 8000 * std::pow(25.4, 3), 1e-3);
    ASSERT_EQ(ProMdlSave(assembly), PRO_TK_NO_ERROR);

    // Erasing all takes the assembly and the models it places out of the session; reading it again brings
    // them back from their files.
    ASSERT_EQ(ProMdlEraseAll(assembly), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 0);
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/top.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), suppressedVolume, 1e-3);
    EXPECT_EQ(simhost::SessionModelCount(), 3);
}

TEST_F(AssemblyHostTest, AModelTheHostHoldsOnToStaysThroughEveryErase) {
    ProMdl block = BuildBlock("held");
    simhost::RefuseErase(block, true);
    EXPECT_NE(ProMdlErase(block), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProMdlEraseNotDisplayed(), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 1);
    simhost::RefuseErase(block, false);
    EXPECT_EQ(ProMdlErase(block), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 0);
}

}  // namespace
