// Lofts on the simulated host: blends placed from the shipped seeds through clean section sketches, the
// placement ladder under scripted failures, and the refusals.
#include <cmath>

#include "brimlet/pipeline/part.h"
#include "brimlet/profile/loft.h"
#include "platform/math_constants.h"
#include "platform/simhost/geom/geom.h"
#include "platform/simhost/simhost.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

using buildertest::Doc;
using nlohmann::json;

// The fixture claims the loft nodes of a document and keeps the status each returns. Only a loft
// node writes status_, so a value read after BuildAll belongs to the document's one loft.
class LoftTest : public buildertest::BuilderTest {
protected:
    // Lofts are built by their builder itself, so that its status is kept; the volume is -1 without a solid.
    double BuildAll(const json& document) {
        // The base call is qualified because the unqualified name would call this method again
        // without end.
        BuilderTest::BuildAll(document);
        return zelto::SolidVolumeOrMinus1(part_);
    }
    // True means the node was handled, even if the loft failed: a refusal shows up in status_, not
    // in the return value.
    bool BuildOwnNode(json& node) override {
        if (zelto::NodeType(node) != "loft") return false;
        status_ = zelto::BuildLoft(node, &part_);
        return true;
    }
    int status_ = 0;
};

// A square of side a centred on the z axis at height z.
json Square(const std::string& id, double a, double z) {
    json s = buildertest::RectSketch(id, -a / 2, -a / 2, a / 2, a / 2);
    // The last four numbers hold the translation, so z stands at index 14; the three groups before
    // it leave the axes unturned.
    s["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z, 1};
    return s;
}

// A closed right triangle with legs of 10. Its three lines against a square's four give the
// section pair with unequal entity counts.
json Triangle(const std::string& id, double z) {
    json g = {{{"id", id + "1"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 10}, {"y2", 0}},
              {{"id", id + "2"}, {"type", "line"}, {"x1", 10}, {"y1", 0}, {"x2", 0}, {"y2", 10}},
              {{"id", id + "3"}, {"type", "line"}, {"x1", 0}, {"y1", 10}, {"x2", 0}, {"y2", 0}}};
    return {{"id", id},
            {"type", "sketch"},
            {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z, 1}},
            {"geometries", g}};
}

// The order of the ids in profile is the order of the sections. A test that needs further members
// adds them to the returned node.
json Loft(json profile, const std::string& boolType = "new") {
    return {{"id", "lf"}, {"type", "loft"}, {"name", "LF"}, {"profile", profile}, {"boolType", boolType}};
}

// Frustum volume h/3 · (A1 + A2 + √(A1·A2)): height 10, areas 400 and 100, root 200, so about
// 2333.33.
const double kFrustum = 10.0 / 3.0 * (400 + 100 + 200);

TEST_F(LoftTest, SquareToSmallerSquareIsTheFrustum) {
    const double v = BuildAll(Doc({Square("a", 20, 0), Square("b", 10, 10), Loft({"a", "b"})}));
    EXPECT_EQ(status_, 0);
    EXPECT_NEAR(v, kFrustum, 1e-6 * kFrustum);
    ASSERT_TRUE(featureMap.count("lf"));
    EXPECT_FALSE(featureNameMap["lf"].empty());
    // The clean section sketches are the loft's own.
    EXPECT_TRUE(sketchFeatureMap.count("lf@sec0"));
    EXPECT_TRUE(sketchFeatureMap.count("lf@sec1"));
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
}

// A square to a circle drawn as four quarter arcs, one over each side: the kernel's own loft of the same two
// loops, started at matching corners.
TEST_F(LoftTest, SquareToCircleIsTheKernelsOwnLoftOfTheTwoLoops) {
    // d is about 3.536, the coordinate of the circle's points at 45°, so each arc ends on the
    // diagonal through a square corner.
    const double r = 5, d = r / std::sqrt(2.0);
    // The fifth point repeats the first, so that ends[i + 1] closes the loop at i = 3.
    const double ends[5][2] = {{-d, -d}, {d, -d}, {d, d}, {-d, d}, {-d, -d}};
    json arcs = json::array();
    for (int i = 0; i < 4; ++i)
        arcs.push_back({{"id", "q" + std::to_string(i)},
                        {"type", "arc"},
                        {"center", {0, 0}},
                        {"radius", r},
                        {"start", {ends[i][0], ends[i][1]}},
                        {"end", {ends[i + 1][0], ends[i + 1][1]}}});
    json circle = {{"id", "b"},
                   {"type", "sketch"},
                   {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1}},
                   {"geometries", arcs}};
    const double v = BuildAll(Doc({Square("a", 20, 0), circle, Loft({"a", "b"})}));
    EXPECT_EQ(status_, 0);

    namespace geom = simhost::geom;
    // The expected volume comes from the same two loops built directly in the geometry kernel,
    // without BuildLoft.
    geom::Section square, round;
    round.frame.origin = {0, 0, 10};
    const double corners[5][2] = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}, {-10, -10}};
    for (int i = 0; i < 4; ++i) {
        geom::SectionEntity line;
        line.id = i + 1;
        line.kind = geom::EntityKind::Line;
        line.p1 = {corners[i][0], corners[i][1]};
        line.p2 = {corners[i + 1][0], corners[i + 1][1]};
        square.entities.push_back(line);
        geom::SectionEntity arc;
        arc.id = i + 1;
        arc.kind = geom::EntityKind::Arc;
        arc.radius = r;
        // The angles must retrace the arcs of the document: i = 0 runs from -135° to -45°, which
        // is ends[0] to ends[1], and each further arc starts 90° later.
        arc.startAngle = kPi * (-0.75 + 0.5 * i);
        arc.endAngle = arc.startAngle + kPi / 2;
        round.entities.push_back(arc);
    }
    geom::IdTable ids;
    geom::Shape none, one, two, lofted;
    // Each call takes the shape before it and writes a new one, so two holds the curves of both
    // features, 1 for the square and 2 for the circle.
    ASSERT_TRUE(geom::AddCurves(none, 1, square, ids, one));
    ASSERT_TRUE(geom::AddCurves(one, 2, round, ids, two));
    geom::LoftOp op;
    op.featureId = 3;
    for (int feature : {1, 2}) {
        geom::LoftSection section;
        // A curveId of 0 means none chosen yet, so the first curve of the feature is kept and
        // stands for its loop.
        for (int c : two.Curves())
            if (two.FeatureOf(c) == feature && section.curveId == 0) section.curveId = c;
        section.hasStart = true;
        // Both starts lie on the same diagonal. Starting one loop at another corner would pair the
        // vertices a quarter turn apart and twist the solid.
        section.start = feature == 1 ? geom::Vec3{-10, -10, 0} : geom::Vec3{-d, -d, 10};
        op.sections.push_back(section);
    }
    ASSERT_TRUE(geom::Loft(two, op, ids, lofted));
    geom::MassProps mp;
    ASSERT_TRUE(lofted.MassProperties(mp));
    // A solid between the two sections: more than the circle's prism, less than the square's.
    EXPECT_GT(mp.volume, kPi * 25 * 10);
    // With the check above, the reference must lie between about 785.4 and 4000, so a wrong kernel
    // result is not simply compared with itself.
    EXPECT_LT(mp.volume, 400 * 10);
    EXPECT_NEAR(v, mp.volume, 1e-6 * mp.volume);
}

TEST_F(LoftTest, ThreeEqualSectionsMakeAPrismAndARemoveLoftCutsIt) {
    // The block reaches from z = -5 to 25, so the 20×20×20 prism between z = 0 and 20 lies wholly
    // inside it and its full 8000 is removed.
    json block = Square("blk", 40, -5);
    json ext = {{"id", "e"}, {"type", "extrude"}, {"sketchIds", {"blk"}}, {"boolType", "new"}, {"n1Height", 30}};
    const double v = BuildAll(Doc(
        {block, ext, Square("a", 20, 0), Square("b", 20, 10), Square("c", 20, 20), Loft({"a", "b", "c"}, "remove")}));
    EXPECT_EQ(status_, 0);
    EXPECT_NEAR(v, 40 * 40 * 30 - 8000.0, 1e-6 * 8000);
    // A feature handle is put together from its type, the id registered for the node and the
    // owning part; the type query then tells a real cut from added material.
    ProFeature f{PRO_FEATURE, featureMap.at("lf"), part_};
    int type = 0;
    ProFeatureTypeGet(&f, &type);
    EXPECT_EQ(type, PRO_FEAT_CUT);
}

TEST_F(LoftTest, FailedPlacementsClimbTheLadder) {
    // One document serves all three builds, so only the scripted failures make their outcomes
    // differ.
    const json doc = Doc({Square("a", 20, 0), Square("b", 10, 10), Loft({"a", "b"})});
    // The default placement fails: the entity-curve vertex host builds it.
    simhost::ScriptStatus("ProUdfCreate", 1, PRO_TK_GENERAL_ERROR);
    EXPECT_NEAR(BuildAll(doc), kFrustum, 1e-6 * kFrustum);
    EXPECT_TRUE(Warned("已退回图元曲线顶点宿主并成功"));

    // Both fail: the first in-plane turn (45°) builds it on turned sketches.
    simhost::ScriptStatus("ProUdfCreate", 1, PRO_TK_GENERAL_ERROR);
    // Calls 1 and 2 are the default and the entity-curve placements, so the third call, the first
    // on turned sketches, is the one that succeeds.
    simhost::ScriptStatus("ProUdfCreate", 2, PRO_TK_GENERAL_ERROR);
    EXPECT_NEAR(BuildAll(doc), kFrustum, 1e-6 * kFrustum);
    EXPECT_NE(EngineLog().find("换面内朝向 +45 度后放置成功"), std::string::npos);
    EXPECT_EQ(status_, 0);

    // Every placement fails: the last status and the diagnosis, no feature.
    for (int n = 1; n <= 11; ++n) simhost::ScriptStatus("ProUdfCreate", n, PRO_TK_GENERAL_ERROR);
    BuildAll(doc);
    EXPECT_EQ(status_, PRO_TK_GENERAL_ERROR);
    // The two builds before registered "lf", so this also shows that no entry of theirs outlives a
    // new build.
    EXPECT_FALSE(featureMap.count("lf"));
    EXPECT_TRUE(Warned("各截面平行、沿法向间距最大 10.000000 mm"));
}

TEST_F(LoftTest, LoftsTheSeedsCannotExpressAreRefused) {
    // Each variant starts from the square pair that builds in the tests above and changes one
    // thing, so the refusal can be traced to that member.
    json vertices = Loft({"a", "b"});
    vertices["matchVertices"] = true;
    json guides = Loft({"a", "b"});
    guides["guideIds"] = {"g"};
    json path = Loft({"a", "b"});
    path["path"] = true;
    json common = Loft({"a", "b"}, "common");
    common["boolSolids"] = {"a"};
    const struct {
        const char* what;
        json loft;
        int status;
        const char* reason;
    } cases[] = {
        {"vertex matching", vertices, PRO_TK_UNSUPPORTED, "顶点匹配"},
        {"guide curves", guides, PRO_TK_UNSUPPORTED, "导向线"},
        {"path without a trajectory", path, PRO_TK_UNSUPPORTED, "沿路径放样"},
        {"common", common, PRO_TK_UNSUPPORTED, "在 Creo 6 上不可实现"},
        {"four sections", Loft({"a", "b", "c", "d"}), PRO_TK_UNSUPPORTED, "截面 4 张"},
        {"one section", Loft({"a", "missing"}), PRO_TK_E_NOT_FOUND, "有效截面只有 1 张"},
        {"a square and a triangle", Loft({"a", "t"}), PRO_TK_UNSUPPORTED, "截面0:[4] / 截面1:[3]"},
    };
    // Every document carries all five sketches, and the loft's profile alone decides which are
    // used. "missing" matches none of them, which leaves one valid section and gives the not-found
    // status instead of unsupported.
    for (const auto& c : cases) {
        BuildAll(Doc({Square("a", 20, 0), Square("b", 10, 10), Square("c", 10, 20), Square("d", 10, 30),
                      Triangle("t", 10), c.loft}));
        EXPECT_EQ(status_, c.status) << c.what;
        EXPECT_TRUE(Warned(c.reason)) << c.what;
        EXPECT_FALSE(featureMap.count("lf")) << c.what;
    }
}

TEST(LoftSeeds, PromptNumbersAndSeedNames) {
    EXPECT_EQ(zelto::TrailingNumber("截面12"), 12);
    EXPECT_EQ(zelto::TrailingNumber("7"), 7);
    // Text without digits at its end and empty text both give -1, so a caller can tell them from a
    // real number.
    EXPECT_EQ(zelto::TrailingNumber("起点"), -1);
    EXPECT_EQ(zelto::TrailingNumber(""), -1);
    EXPECT_EQ(zelto::UdfSeedPath(2, true).name, "blend2_cut.gph");
    // The flag picks cut or add. A count of 5 still names the three-section seed, although a loft
    // of four sections is refused above.
    EXPECT_EQ(zelto::UdfSeedPath(5, false).name, "blend3_add.gph");
    // The seeds ship beside the plug-in.
    EXPECT_TRUE(zelto::UdfSeedFileExists(zelto::UdfSeedPath(2, false).path));
    EXPECT_TRUE(zelto::UdfSeedFileExists(zelto::UdfSeedPath(3, true).path));
}

}  // namespace
