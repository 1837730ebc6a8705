// Blend seed placement on its own: chain prompts mapped by the numbers they end with or in order, the
// prompts a seed may not have, and a loft along a helix and a coil along helix segments.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "brimlet/pipeline/part.h"
#include "brimlet/profile/helix.h"
#include "brimlet/profile/loft.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

using buildertest::Doc;
using nlohmann::json;

// Fixture for blends on the simulated host. Seed writes a JSON file that stands for a blend group,
// in which only the name and the prompts vary, and Volume measures the part as it is at that
// moment.
class BlendSeedTest : public buildertest::BuilderTest {
protected:
    double Volume() { return zelto::SolidVolumeOrMinus1(part_); }
    std::string Seed(const std::string& name, json prompts) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << json{
            {"format", "simhost-group"},
            {"name", name},
            {"feature", {{"kind", "blend"}, {"material", "add"}, {"transition", "ruled"}}},
            {"prompts", prompts}}.dump();
        return path;
    }
};

// A square of side `a` centred on the z axis. The last row of the matrix is the translation, so
// index 14 lifts it to height z.
json Square(const std::string& id, double a, double z) {
    json s = buildertest::RectSketch(id, -a / 2, -a / 2, a / 2, a / 2);
    s["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z, 1};
    return s;
}

TEST_F(BlendSeedTest, ChainPromptsAreMappedByTheirNumbersOrInOrder) {
    BuildAll(Doc({Square("a", 20, 0), Square("b", 10, 10)}));
    const std::vector<int> sketches{sketchFeatureMap.at("a"), sketchFeatureMap.at("b")};
    const struct {
        const char* what;
        json prompts;
        int status;
        const char* mapping;
        // The section index, from 0, for each chain in prompt order: SEC2 then SEC1 gives {1, 0}.
        // Null means the mapping is not checked.
        json chainToSec;
    } cases[] = {
        {"numbered 2 then 1",
         {{{"prompt", "SEC2"}, {"type", 180}}, {{"prompt", "SEC1"}, {"type", 180}}},
         0,
         "byPromptName",
         {1, 0}},
        {"not numbered",
         {{{"prompt", "top"}, {"type", 62}}, {{"prompt", "bottom"}, {"type", 62}}},
         0,
         "byOrder",
         {0, 1}},
        {"three chains for two sections",
         {{{"prompt", "S1"}, {"type", 180}}, {{"prompt", "S2"}, {"type", 180}}, {{"prompt", "S3"}, {"type", 180}}},
         PRO_TK_INVALID_TYPE,
         "unmappable",
         nullptr},
        {"an unknown prompt type",
         {{{"prompt", "S1"}, {"type", 180}}, {{"prompt", "S2"}, {"type", 180}}, {{"prompt", "axis"}, {"type", 21}}},
         PRO_TK_INVALID_TYPE,
         nullptr,
         nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        json diag = json::object();
        ProFeature placed{};
        // Each case gets a file of its own, so no case reads the prompts of another.
        const std::string seed = Seed("seed" + std::to_string(n++) + ".gph", c.prompts);
        EXPECT_EQ(zelto::PlaceBlendUdfSeed(part_, seed, sketches, {}, nullptr, &diag, &placed), c.status) << c.what;
        if (c.mapping) {
            EXPECT_EQ(diag.value("mapping", ""), c.mapping) << c.what;
        }
        if (!c.chainToSec.is_null()) {
            EXPECT_EQ(diag["chainToSec"], c.chainToSec) << c.what;
        }
        // Both refusals return the same status, so the diagnostics must also say where the
        // placement stopped.
        if (c.status != 0) {
            EXPECT_TRUE(diag.contains("failedAt")) << c.what;
        }
        if (c.status == 0) {
            // Either mapping blends the same two loops: the frustum.
            EXPECT_NEAR(Volume(), 10.0 / 3.0 * 700, 1e-6 * 700) << c.what;
            int one[1] = {placed.id};
            // The blend is deleted so that the next case measures only its own. The volume
            // expected above is h/3·(A1 + A2 + √(A1·A2)) = 10/3·(400 + 100 + 200), about 2333.33.
            ProFeatureDelete(part_, one, 1, nullptr, 0);
        }
    }
    // A seed present only as its first numbered version counts.
    const std::string versioned = dir_ + "/only_versioned.gph";
    std::ofstream(versioned + ".1") << "{}";
    EXPECT_TRUE(zelto::UdfSeedFileExists(versioned));
    EXPECT_FALSE(zelto::UdfSeedFileExists(dir_ + "/absent.gph"));
}

// The circle sits at the sketch's origin, so the matrix alone decides where the disc lies.
json Disc(const std::string& id, double r, json matrix) {
    return {{"id", id},
            {"type", "sketch"},
            {"matrix", matrix},
            {"geometries", {{{"id", id + "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", r}}}}};
}

// A height of 20 at a pitch of 5 makes four turns. The edge is the sketch "base", which each test
// here draws with radius 10.
json Helix() {
    return {{"id", "hx"},       {"type", "helix"}, {"name", "spring"}, {"helixType", "heightAndPitch"},
            {"edgeId", "base"}, {"pitch", 5},      {"height", 20},     {"direction", "counterclockwise"}};
}

const json kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The sketch's x axis stays x, its y axis becomes z and its origin moves to (10,0,0). The disc
// thus stands in a plane through the helix axis, at the point where the helix starts.
const json kWireAtStart = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 10, 0, 0, 1};

TEST_F(BlendSeedTest, LoftAlongAHelixIsSweptWithTheSectionNearestItsStart) {
    // This disc stands at (10,0,20), the upper end of the helix and 20 away from its start. The
    // loft lists it first, so taking the first section instead of the nearest would pick the wrong
    // one.
    json far = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 10, 0, 20, 1};
    json loft = {{"id", "lf"},        {"type", "loft"},   {"name", "LF"}, {"profile", {"far", "near"}},
                 {"pathIds", {"hx"}}, {"boolType", "new"}};
    BuildAll(Doc({Disc("base", 10, kIdentity), Helix(), Disc("far", 1, far), Disc("near", 1, kWireAtStart), loft}));
    ASSERT_TRUE(featureMap.count("lf"));
    // Both sections have the same radius, so the volume cannot tell which one was swept; only the
    // log can.
    EXPECT_NE(EngineLog().find("最近的截面 near（距离 0）"), std::string::npos);
    // The section stays in the plane through the axis: its area times the way its centre goes round the axis.
    const double coil = 3.14159265358979323846 * 2 * 3.14159265358979323846 * 10 * 4;
    EXPECT_NEAR(Volume(), coil, 1e-4 * coil);
}

// The helix starts where its start angle says in the document's angle unit; the loft measures its sections
// from that same point.
TEST_F(BlendSeedTest, HelixStartOfALoftIsReadInTheDocumentsAngleUnit) {
    const json at0 = kWireAtStart;
    // The same disc turned a quarter round the z axis, with its origin at (0,10,0).
    const json at90 = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 10, 0, 1};
    json helix = Helix();
    helix["startAngle"] = 3.14159265358979323846 / 2;
    json loft = {{"id", "lf"},        {"type", "loft"},   {"name", "LF"}, {"profile", {"at0", "at90"}},
                 {"pathIds", {"hx"}}, {"boolType", "new"}};
    json doc = Doc({Disc("base", 10, kIdentity), helix, Disc("at0", 1, at0), Disc("at90", 1, at90), loft});
    // With π/2 read as radians the helix starts at (0,10,0), on at90. Read as degrees it would
    // start about 1.57° round, near (10,0.27,0), and at0 would be nearest.
    doc["units"]["angle"] = "rad";
    BuildAll(doc);
    ASSERT_TRUE(featureMap.count("lf"));
    EXPECT_NE(EngineLog().find("最近的截面 at90"), std::string::npos);
    // The section stays in the plane through the axis: its area times the way its centre goes round the axis.
    const double coil = 3.14159265358979323846 * 2 * 3.14159265358979323846 * 10 * 4;
    EXPECT_NEAR(Volume(), coil, 1e-4 * coil);
}

TEST_F(BlendSeedTest, CoilAlongHelixSegmentsHasTheVolumeOfTheWholeCoil) {
    json sweep = {{"id", "coil"},      {"type", "sweep"}, {"name", "COIL"},
                  {"profile", "wire"}, {"path", {"hx"}},  {"boolType", "add"}};
    BuildAll(Doc({Disc("base", 10, kIdentity), Helix(), Disc("wire", 1, kWireAtStart), sweep}));
    // Read before the second build, since Volume measures whatever the part holds when it is
    // called.
    const double whole = Volume();
    sweep["generalMap"] = {{"creoHelixSegments", 2}};
    BuildAll(Doc({Disc("base", 10, kIdentity), Helix(), Disc("wire", 1, kWireAtStart), sweep}));
    ASSERT_TRUE(featureMap.count("coil"));
    // The volume is meant to be the same either way, so this line is what shows that the segments
    // were really used.
    EXPECT_NE(EngineLog().find("轨迹换成 2 条首尾相接的分段螺旋线"), std::string::npos);
    EXPECT_NEAR(Volume(), whole, 1e-4 * whole);
}

}  // namespace
