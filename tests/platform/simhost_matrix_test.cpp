// A placement matrix made from axes and an origin places a part where they say; a part of datums only is
// placed and adds nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/platform/simhost_test_support.h"

namespace {

// Builds a 40×10×20 block and a part with no solid, saves both, and assembles them into a copied
// template assembly with one shared matrix. The matrix is checked entry by entry first, then by
// its effect on the assembly's volume and outline. Each step needs the ones before it, so a failed
// set-up call ends the test.
class MatrixHostTest : public simtest::HostTest {};

TEST_F(MatrixHostTest, MatrixFromAxesPlacesThePartAndAnEmptyPartAddsNothing) {
    ProMdl block = BuildBlock("block");  // x 0..40, y 0..10, z -20..0
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdl empty = NewPart("empty");
    ASSERT_EQ(ProMdlSave(empty), PRO_TK_NO_ERROR);
    const std::string path = dir_ + "/pair.asm";
    std::filesystem::copy_file(templates_ + "mmns_asm_design.asm", path);
    ProMdl assembly = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(path).c_str(), PRO_MDLFILE_ASSEMBLY, &assembly), PRO_TK_NO_ERROR);

    ProVector x = {0, 1, 0}, y = {-1, 0, 0}, z = {0, 0, 1};
    Pro3dPnt origin = {100, 0, 0};
    ProMatrix turned;
    ASSERT_EQ(ProMatrixInit(x, y, z, origin, turned), PRO_TK_NO_ERROR);
    // Rows 0 to 2 hold the axes and row 3 the origin, so [0][1] is the y component of x and [3][0]
    // the x of the origin.
    EXPECT_EQ(turned[0][1], 1.0);
    EXPECT_EQ(turned[3][0], 100.0);
    EXPECT_EQ(turned[3][3], 1.0);
    EXPECT_EQ(turned[2][3], 0.0);
    // The refused call has to leave the matrix as it was, since both placements below use it.
    EXPECT_EQ(ProMatrixInit(x, y, z, nullptr, turned), PRO_TK_BAD_INPUTS);

    ProAsmcomp placed{}, hollow{};
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, turned, &placed), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProAsmcompAssemble(assembly, empty, turned, &hollow), PRO_TK_NO_ERROR);
    ProMassProperty mass{};
    ASSERT_EQ(ProSolidMassPropertyGet(assembly, nullptr, &mass), PRO_TK_NO_ERROR);
    // 40 × 10 × 20, the block counted once.
    EXPECT_NEAR(mass.volume, 8000, 1e-6);
    Pro3dPnt outline[2];
    ASSERT_EQ(ProSolidOutlineGet(assembly, outline), PRO_TK_NO_ERROR);
    // x' = 100 - y, y' = x.
    EXPECT_NEAR(outline[0][0], 90, 1e-6);
    EXPECT_NEAR(outline[1][0], 100, 1e-6);
    EXPECT_NEAR(outline[1][1], 40, 1e-6);
}

}  // namespace
