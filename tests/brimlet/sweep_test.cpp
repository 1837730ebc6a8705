// Sweeps on the simulated host: a profile swept along a sketched trajectory, protrusion and cut, with the
// profile drawn at either end, the redefinition variant, and the refusals.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "brimlet/pipeline/part.h"
#include "brimlet/profile/sweep.h"
#include "common/deployment_root.h"
#include "platform/math_constants.h"
#include "platform/win32/win32_sim.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

using buildertest::Doc;
using nlohmann::json;
class SweepTest : public buildertest::BuilderTest {
protected:
    int FeaturesOfType(int type) { return FeatureCount(part_, type); }
};

// A quarter arc of radius 20 about the origin in the FRONT plane, from (20, 0) to (0, 20).
json ArcTrajectory() {
    return {
        {"id", "traj"},
        {"type", "sketch"},
        {"name", "TRAJ"},
        {"matrix", buildertest::Identity()},
        {"geometries",
         {{{"id", "a1"}, {"type", "arc"}, {"center", {0, 0}}, {"radius", 20}, {"start", {20, 0}}, {"end", {0, 20}}}}}};
}

// A circle of radius r in the plane normal to the y axis through `origin`, drawn with its own in-plane axes.
json CircleProfile(const std::string& id, double ox, double oy, double oz, double r, bool turned = false) {
    json m = turned ? json::array({0, 0, 1, 0, 1, 0, 0, 0, 0, -1, 0, 0, ox, oy, oz, 1})
                    : json::array({1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, ox, oy, oz, 1});
    return {{"id", id},
            {"type", "sketch"},
            {"name", id},
            {"matrix", m},
            {"geometries", {{{"id", id + "_c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", r}}}}};
}

json Sweep(const std::string& profile, json path = json::array({"traj"}), const std::string& boolType = "add") {
    return {{"id", "sw"},         {"type", "sweep"}, {"name", "SW"},
            {"profile", profile}, {"path", path},    {"boolType", boolType}};
}

const double kTube = kPi * 4 * (kPi / 2 * 20);  // Pappus: section area times the path of its centroid

TEST_F(SweepTest, CircleAlongQuarterArcHasThePappusVolume) {
    const struct {
        const char* what;
        json profile;
    } cases[] = {
        {"drawn at the start", CircleProfile("prof", 20, 0, 0, 2)},
        {"drawn at the start with other in-plane axes", CircleProfile("prof", 20, 0, 0, 2, true)},
        // At the far end the profile plane is normal to x: the map runs through the end tangent.
        {"drawn at the far end",
         {{"id", "prof"},
          {"type", "sketch"},
          {"name", "prof"},
          {"matrix", {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 20, 0, 1}},
          {"geometries", {{{"id", "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 2}}}}}},
    };
    for (const auto& c : cases) {
        featureWarnings.clear();
        const double v = BuildAll(Doc({ArcTrajectory(), c.profile, Sweep("prof")}));
        EXPECT_NEAR(v, kTube, 1e-6 * kTube) << c.what;
        ASSERT_TRUE(featureMap.count("sw")) << c.what;
        EXPECT_EQ(FeatureStatus("sw"), PRO_FEAT_ACTIVE) << c.what;
        EXPECT_TRUE(featureWarnings.empty()) << c.what << ": " << featureWarnings.front().reason;
    }
    // The rebuilt profile is a sketch of its own, named after the profile.
    EXPECT_TRUE(sketchFeatureMap.count("sw:swpsec"));
    EXPECT_NE(EngineLog().find("[sweep] 登记 featId id=sw"), std::string::npos);
}

TEST_F(SweepTest, RemoveSweepCutsExactlyTheTubeOutOfABlock) {
    json block = buildertest::RectSketch("blk", -5, -5, 25, 25);
    block["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
    json ext = {{"id", "e"}, {"type", "extrude"}, {"sketchIds", {"blk"}}, {"boolType", "new"}, {"n1Height", 10}};
    const double v = BuildAll(Doc({block, ext, ArcTrajectory(), CircleProfile("prof", 20, 0, 0, 2),
                                   Sweep("prof", json::array({"traj"}), "remove")}));
    EXPECT_NEAR(v, 30 * 30 * 10 - kTube, 1e-6 * kTube);
    ASSERT_TRUE(featureMap.count("sw"));
    int type = 0;
    ProFeature f{PRO_FEATURE, featureMap["sw"], part_};
    ProFeatureTypeGet(&f, &type);
    EXPECT_EQ(type, PRO_FEAT_CUT);
}

TEST_F(SweepTest, ControlFileKeepsTheIncompleteSweepAndCompletesItByRedefinition) {
    // A deployment of its own: nothing is written beside the test binary.
    std::filesystem::create_directories(dir_ + "/deploy/bin");
    win32sim::SetModuleFileNameOverride(dir_ + "/deploy/bin/Quorvane.so");
    struct Restore {
        ~Restore() { win32sim::SetModuleFileNameOverride(""); }
    } restore;
    const std::string file = GetDeploymentRoot() + "/zelto_no_sweep_usesketch.txt";
    ASSERT_EQ(file, dir_ + "/deploy/zelto_no_sweep_usesketch.txt");
    std::ofstream(file) << "";
    const double v = BuildAll(Doc({ArcTrajectory(), CircleProfile("prof", 20, 0, 0, 2, true), Sweep("prof")}));
    std::filesystem::remove(file);
    EXPECT_NEAR(v, kTube, 1e-6 * kTube);
    EXPECT_NE(EngineLog().find("加草图后重定义 ProFeatureWithoptionsRedefine=0"), std::string::npos);
    EXPECT_EQ(EngineLog().find("量标架用的临时特征已删除"), std::string::npos);
}

TEST_F(SweepTest, NodesThatCannotBeSweptAreRefusedWithTheirReason) {
    json twoLines = {{"id", "two"},
                     {"type", "sketch"},
                     {"matrix", buildertest::Identity()},
                     {"geometries",
                      {{{"id", "l1"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 5}, {"y2", 0}},
                       {{"id", "l2"}, {"type", "line"}, {"x1", 5}, {"y1", 0}, {"x2", 5}, {"y2", 5}}}}};
    json guided = Sweep("prof");
    guided["guideCurve"] = true;
    json arrayProfile = Sweep("prof");
    arrayProfile["profile"] = json::array({"prof"});
    json common = Sweep("prof", json::array({"traj"}), "common");
    common["boolSolids"] = {"prof"};
    const json edge = {{"topoType", "edge"}, {"parent", "e"}, {"type", "line"}, {"midPt", {0, 0, 5}}};
    const struct {
        const char* what;
        json sweep;
        const char* reason;
    } cases[] = {
        {"guide curves", guided, "guideCurveIds 有 0 条"},
        {"profile as an array", arrayProfile, "profile 缺失 / 为 null / 不是草图 id"},
        {"boolType common", common, "common"},
        {"solid edge trajectory", Sweep("prof", json::array({edge})), "是拓扑边引用"},
        {"sketch curve of a two-entity sketch",
         Sweep("prof", json::array({{{"kind", "sketchCurve"}, {"sketch", "two"}, {"geom", "l1"}}})),
         "该草图有 2 条非构造图元"},
        {"unregistered trajectory sketch", Sweep("prof", json::array({"nowhere"})), "没有登记"},
    };
    for (const auto& c : cases) {
        featureWarnings.clear();
        BuildAll(Doc({ArcTrajectory(), twoLines, CircleProfile("prof", 20, 0, 0, 2), c.sweep}));
        EXPECT_FALSE(featureMap.count("sw")) << c.what;
        bool found = false;
        for (const FeatureWarning& w : featureWarnings) found = found || w.reason.find(c.reason) != std::string::npos;
        EXPECT_TRUE(found) << c.what << (featureWarnings.empty() ? "" : featureWarnings.back().reason);
        EXPECT_EQ(Volume(), 0.0) << c.what;
    }
}

TEST_F(SweepTest, OnlyTheFirstResolvingPathEntryIsSweptAndTheRestAreCounted) {
    json path = json::array({"nowhere", "traj", "traj"});
    const double v = BuildAll(Doc({ArcTrajectory(), CircleProfile("prof", 20, 0, 0, 2), Sweep("prof", path)}));
    EXPECT_NEAR(v, kTube, 1e-6 * kTube);
    EXPECT_NE(FindWarning("SW", "path 有 3 段，本版只沿【第 1 段】扫 —— 其余 2 段"), nullptr);
}

TEST_F(SweepTest, ASweepThatDoesNotRegenerateIsWarnedAndDeleted) {
    // An open profile (one line) makes no solid: the host keeps the sweep unregenerated.
    json open = {{"id", "prof"},
                 {"type", "sketch"},
                 {"name", "prof"},
                 {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 20, 0, 0, 1}},
                 {"geometries", {{{"id", "l"}, {"type", "line"}, {"x1", -1}, {"y1", 0}, {"x2", 1}, {"y2", 0}}}}};
    BuildAll(Doc({ArcTrajectory(), open, Sweep("prof")}));
    EXPECT_FALSE(featureMap.count("sw"));
    const FeatureWarning* w = FindWarning("SW", "再生不出几何（ProFeatStatus=6");
    ASSERT_NE(w, nullptr);
    EXPECT_GT(w->featId, 0);
    // The part lacks the segment: a geometry loss, pushed as a note.
    EXPECT_TRUE(IsGeometryLoss(*w));
    EXPECT_EQ(w->level, 0);
    // Deleted, not left in the model: only the datum curves of the sketches remain.
    EXPECT_EQ(FeaturesOfType(PRO_FEAT_PROTRUSION), 0);
}

TEST(SweepProfileMap, AffineMapsOfTheProfilePlane) {
    const double frame[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const double same[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_TRUE(zelto::InPlaneSectionAffine(same, frame).identity);
    // The profile's x axis along the frame's y axis: a quarter turn.
    const double turned[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    zelto::SectionAffine q = zelto::InPlaneSectionAffine(turned, frame);
    EXPECT_NEAR(q.a, 0, 1e-12);
    EXPECT_NEAR(q.d, 1, 1e-12);
    EXPECT_NEAR(q.rotationDeg, 90, 1e-9);
    EXPECT_FALSE(q.mirrored);

    // A mirrored map turns arcs over and ellipse angles to rotation − angle; 350 under a turn of 30 gives 20.
    const double flipped[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    zelto::SectionAffine m = zelto::InPlaneSectionAffine(flipped, frame);
    EXPECT_TRUE(m.mirrored);
    json geoms = {{{"type", "arc"},
                   {"center", {{"x", 0}, {"y", 1}}},
                   {"start", {{"x", 1}, {"y", 1}}},
                   {"end", {{"x", 0}, {"y", 2}}},
                   {"sweep", false}},
                  {{"type", "ellipse"}, {"center", {{"x", 0}, {"y", 0}}}, {"angle", 10}},
                  {{"type", "ellipseArc"}},
                  {{"type", "line"}, {"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}, {"construction", true}}};
    int unmapped = 0;
    zelto::ReprojectSketchGeometries(m, geoms, &unmapped);
    EXPECT_EQ(geoms[0]["sweep"], true);
    EXPECT_DOUBLE_EQ(geoms[0]["center"]["y"].get<double>(), -1);
    EXPECT_DOUBLE_EQ(geoms[1]["angle"].get<double>(), 350);
    EXPECT_EQ(unmapped, 1);
    EXPECT_EQ(geoms[3]["y1"], 2);  // construction geometry is not part of the profile

    zelto::SectionAffine r;
    r.rotationDeg = 30;
    json e = {{{"type", "ellipse"}, {"center", {{"x", 0}, {"y", 0}}}, {"angle", 350}}};
    zelto::ReprojectSketchGeometries(r, e, nullptr);
    EXPECT_NEAR(e[0]["angle"].get<double>(), 20, 1e-9);
}

}  // namespace
