// The shipped example of the second half of the profile features: a loft, a sweep along a sketched arc and a
// coil swept along a helix, built through the part driver and saved.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brimlet/core/export_common.h"
#include "brimlet/pipeline/part.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

class ProfileExampleTest : public buildertest::BuilderTest {};

// The volume the runner reports for the example (and the README quotes).
const double kExampleVolume = 5096.822658126;

// Frustum (10/3)(400 + 100 + 200), tube π·2²·(π/2·20) and a coil whose section π·1² stays in the plane through
// the helix axis: its area times the way its centre goes round the axis, four turns of radius 30.
TEST_F(ProfileExampleTest, CoilAndLoftExampleBuildsItsVolume) {
    const std::string input = dir_ + "/coil_and_loft.json";
    std::filesystem::copy_file(std::string(QUORVANE_SOURCE_DIR) + "/examples/coil_and_loft.json", input);
    const std::string target = dir_ + "/out/coil_and_loft.prt";
    ASSERT_EQ(export_part(templates_ + "mmns_part_solid.prt", target, input), 0);
    ProMdl model = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(target).c_str(), PRO_MDLFILE_PART, &model), PRO_TK_NO_ERROR);
    ProMassProperty mass{};
    ASSERT_EQ(ProSolidMassPropertyGet(static_cast<ProSolid>(model), nullptr, &mass), PRO_TK_NO_ERROR);
    const double pi = 3.14159265358979323846;
    const double frustum = 10.0 / 3.0 * 700.0, tube = 40.0 * pi * pi;
    const double coil = pi * 2 * pi * 30 * 4;
    EXPECT_NEAR(mass.volume, frustum + tube + coil, 1e-5 * coil);
    EXPECT_NEAR(mass.volume, kExampleVolume, 1e-6 * kExampleVolume);
    for (const char* id : {"l_frustum", "w_tube", "h_coil", "w_coil"}) EXPECT_TRUE(featureMap.count(id)) << id;
}

}  // namespace
