// The v1 loft builder: blends placed from the shipped seeds through two or three section sketches, and the
// lofts the seeds cannot take reported as not built.
#include <gtest/gtest.h>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;
namespace fs = std::filesystem;

class LoftTest : public LegacyTest {
protected:
    // The shipped seeds in the engine's root; the cutting two-section seed only as its first saved version.
    void SetUp() override {
        LegacyTest::SetUp();
        const fs::path seeds = fs::path(dir_) / "plugin" / "udf_seeds";
        fs::create_directories(seeds);
        for (const auto& e : fs::directory_iterator(std::string(QUORVANE_SOURCE_DIR) + "/quorvane/udf_seeds")) {
            const std::string leaf = e.path().filename().string();
            fs::copy_file(e.path(), seeds / (leaf == "blend2_cut.gph" ? leaf + ".1" : leaf));
        }
    }
    void RemoveSeed(const std::string& leaf) { fs::remove(fs::path(dir_) / "plugin" / "udf_seeds" / leaf); }
};

// A square of side a centred on the z axis at height z.
json Square(const std::string& id, double a, double z) {
    return V1Sketch(id, Frame(0, 0, z), Rectangle(-a / 2, -a / 2, a / 2, a / 2));
}

json Loft(const std::string& id, const json& sketches, const std::string& boolType = "add") {
    return {{"id", id}, {"type", "loft"}, {"name", id}, {"sketches", sketches}, {"boolType", boolType}};
}

// Frustums of squares 20 and 10 over a height of 15: 15/3 · (400 + 100 + 200).
TEST_F(LoftTest, LoftsAddAndCutFrustumsFromTheSeeds) {
    const double frustum = 3500;
    struct Case {
        const char* name;
        json sequences;
        double volume;
    } cases[] = {
        {"grown", {Square("a", 20, 0), Square("b", 10, 15), Loft("l", {"a", "b"})}, frustum},
        {"cut",
         {Square("base", 40, 0), V1Extrude("block", "base", 20), Square("a", 20, 20), Square("b", 10, 5),
          Loft("l", {"a", nullptr, "b"}, "remove")},
         40 * 40 * 20 - frustum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = Out(std::string(c.name) + ".prt");
        json report;
        ASSERT_EQ(Run({{"name", c.name}, {"sequences", c.sequences}}, target, &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"].back()["built"].get<bool>());
        EXPECT_GT(report["nodes"].back()["featId"].get<int>(), 0);
        EXPECT_NEAR(Measure(target).volume, c.volume, 1e-6 * c.volume);
    }
    const std::string log = EngineLog();
    // The log gives the seed's path in this machine's form.
    EXPECT_NE(log.find("udf_seeds/blend2_cut.gph 截面 2 张 status=0"), std::string::npos) << "the path without .1";
}

TEST_F(LoftTest, LoftsTheSeedsCannotTakeAreNotBuilt) {
    RemoveSeed("blend3_add.gph");
    json sequences = {Square("base", 40, -10), V1Extrude("block", "base", 10),
                      Square("a", 20, 0),      Square("b", 16, 5),
                      Square("c", 12, 10),     Square("d", 8, 15)};
    // A sketch without an id is known as a sketch but has no feature to hand to the seed.
    sequences.push_back(Square("", 14, 7));
    sequences.push_back(Loft("four", {"a", "b", "c", "d"}));
    sequences.push_back(Loft("unknown", {"a", "", "c"}));
    sequences.push_back(Loft("unseeded", {"a", "b", "c"}));
    json report;
    ASSERT_EQ(Run({{"name", "refused"}, {"sequences", sequences}}, Out("refused.prt"), &report), 0) << report.dump(1);
    for (std::size_t i : {7u, 8u, 9u}) EXPECT_FALSE(report["nodes"][i]["built"].get<bool>()) << i;
    EXPECT_NEAR(Measure(Out("refused.prt")).volume, 40 * 40 * 10, 1e-6);
    const std::string log = EngineLog();
    EXPECT_EQ(log.find("截面草图只找到 4/4"), std::string::npos);
    EXPECT_NE(log.find("报没建成 id=four"), std::string::npos);
    EXPECT_NE(log.find("[loft] 截面草图只找到 2/3 张 id=unknown"), std::string::npos);
    EXPECT_NE(log.find("[loft] 种子不存在"), std::string::npos);
    EXPECT_NE(log.find("报没建成 id=unseeded"), std::string::npos);
}

}  // namespace
