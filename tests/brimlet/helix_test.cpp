// Helices on the simulated host: the equation curve about a sketched circle, on a cylinder face and about a
// model edge, its read-back, the refusals, the segments and a coil swept along it.
#include <algorithm>
#include <cmath>

#include "brimlet/pipeline/part.h"
#include "brimlet/profile/helix.h"
#include "platform/math_constants.h"
#include "tests/brimlet/profile_builder_test_support.h"
#include "tests/brimlet/request_test_support.h"

namespace {

using buildertest::Doc;
using nlohmann::json;
class HelixTest : public buildertest::BuilderTest {
protected:
    // The curve of the helix feature at t in 0..1.
    bool CurvePoint(const std::string& id, double t, double p[3], double* length = nullptr) {
        ProFeature f{PRO_FEATURE, featureMap.at(id), part_};
        zelto::HelixFirstItem first;
        ProFeatureGeomitemVisit(&f, PRO_CURVE, zelto::CaptureFirstGeomItem, nullptr, &first);
        ProCurve c = nullptr;
        if (!first.found || ProCurveInit(part_, first.id, &c) != PRO_TK_NO_ERROR) return false;
        if (length) ProCurveLengthEval(c, length);
        return ProCurveXyzdataEval(c, t, p, nullptr, nullptr) == PRO_TK_NO_ERROR;
    }
};

json CircleSketch(double r, double z = 0) {
    return {{"id", "base"},
            {"type", "sketch"},
            {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z, 1}},
            {"geometries", {{{"id", "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", r}}}}};
}

json Helix(json more = json::object()) {
    json h = {{"id", "hx"},       {"type", "helix"}, {"name", "spring"}, {"helixType", "heightAndPitch"},
              {"edgeId", "base"}, {"pitch", 5},      {"height", 20},     {"direction", "counterclockwise"}};
    for (auto& [k, v] : more.items()) h[k] = v;
    return h;
}

TEST_F(HelixTest, HelixAboutASketchedCircleLiesOnItsCylinderWithTheAnalyticLength) {
    BuildAll(Doc({CircleSketch(10), Helix()}));
    ASSERT_TRUE(featureMap.count("hx"));
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
    // Four turns of radius 10 rising 20: every point on the cylinder, the end straight above the start.
    for (double t : {0.0, 0.013, 0.25, 0.377, 0.5, 0.9, 1.0}) {
        double p[3];
        ASSERT_TRUE(CurvePoint("hx", t, p));
        EXPECT_NEAR(std::hypot(p[0], p[1]), 10, 1e-6) << t;
        EXPECT_NEAR(p[2], 20 * t, 1e-6) << t;
        EXPECT_NEAR(std::atan2(p[1], p[0]), std::remainder(1440 * t * kPi / 180, 2 * kPi), 1e-6) << t;
    }
    double p[3], length = 0;
    ASSERT_TRUE(CurvePoint("hx", 0, p, &length));
    const double analytic = 4 * std::sqrt(std::pow(2 * kPi * 10, 2) + 25);
    EXPECT_NEAR(length, analytic, 1e-6 * analytic);
    EXPECT_NE(EngineLog().find("x = 0 + 10 * cos(0 + 1440 * t) + 0 * sin(0 + 1440 * t) + 0 * t"), std::string::npos);
    EXPECT_NE(EngineLog().find("解析=252.121931"), std::string::npos);
    // The sweep builder finds its axis.
    double foot[3], dir[3];
    ASSERT_TRUE(zelto::LookupHelixAxis("hx", foot, dir));
    EXPECT_NEAR(dir[2], 1, 1e-12);
}

// Sixty turns of radius 100: the curve keeps to the helix at every parameter, not only where the host
// sampled its equation.
TEST_F(HelixTest, LongHelixKeepsToItsEquationBetweenTheSamples) {
    const double r = 100, turns = 60, pitch = 5;
    BuildAll(Doc({CircleSketch(r), Helix({{"helixType", "turnsAndPitch"}, {"rotate", turns}, {"pitch", pitch}})}));
    ASSERT_TRUE(featureMap.count("hx"));
    double worst = 0;
    for (int i = 0; i < 997; ++i) {
        const double t = (i + 0.37) / 997;
        double p[3];
        ASSERT_TRUE(CurvePoint("hx", t, p));
        const double th = 2 * kPi * turns * t;
        worst = std::max(worst, std::sqrt(std::pow(p[0] - r * std::cos(th), 2) + std::pow(p[1] - r * std::sin(th), 2) +
                                          std::pow(p[2] - pitch * turns * t, 2)));
    }
    EXPECT_LT(worst, 1e-6);
    double p[3], length = 0;
    ASSERT_TRUE(CurvePoint("hx", 0, p, &length));
    const double analytic = turns * std::sqrt(std::pow(2 * kPi * r, 2) + pitch * pitch);
    EXPECT_NEAR(length, analytic, 1e-6 * analytic);
}

TEST_F(HelixTest, HandStartAngleAndSideShapeTheCurve) {
    BuildAll(Doc({CircleSketch(10), Helix({{"direction", "clockwise"}, {"startAngle", 90}, {"contrary", true}})}));
    double p[3];
    ASSERT_TRUE(CurvePoint("hx", 0, p));
    EXPECT_NEAR(p[0], 0, 1e-6);
    EXPECT_NEAR(p[1], 10, 1e-6);
    // A quarter turn later, clockwise, a quarter of the way down.
    ASSERT_TRUE(CurvePoint("hx", 1.0 / 16, p));
    EXPECT_NEAR(p[0], 10, 1e-6);
    EXPECT_NEAR(p[1], 0, 1e-6);
    EXPECT_NEAR(p[2], -20.0 / 16, 1e-6);
}

TEST_F(HelixTest, HelixOnACylinderFaceSpansItsAxialExtent) {
    json ext = {{"id", "rod"}, {"type", "extrude"}, {"sketchIds", {"base"}}, {"boolType", "new"}, {"n1Height", 20}};
    json face = {{"topoType", "face"},   {"parent", "rod"}, {"type", "cylinder"},
                 {"axisDir", {0, 0, 1}}, {"radius", 10},    {"pointOnFace", {10, 0, 10}},
                 {"normal", {1, 0, 0}}};
    json h = {{"id", "hx"},     {"type", "helix"}, {"helixType", "pitch"},
              {"faceId", face}, {"pitch", 5},      {"direction", "counterclockwise"}};
    BuildAll(Doc({CircleSketch(10), ext, h}));
    ASSERT_TRUE(featureMap.count("hx")) << (featureWarnings.empty() ? "" : featureWarnings.back().reason);
    double a[3], b[3];
    ASSERT_TRUE(CurvePoint("hx", 0, a));
    ASSERT_TRUE(CurvePoint("hx", 1, b));
    EXPECT_NEAR(std::hypot(a[0], a[1]), 10, 1e-6);
    EXPECT_NEAR(std::fabs(b[2] - a[2]), 20, 1e-6);
}

TEST_F(HelixTest, HelicesThatCannotBeMadeAreRefused) {
    json twoCircles = CircleSketch(10);
    twoCircles["geometries"].push_back({{"id", "c2"}, {"type", "circle"}, {"center", {30, 0}}, {"radius", 2}});
    const struct {
        const char* what;
        json sketch;
        json helix;
        const char* reason;
    } cases[] = {
        {"helix angle", CircleSketch(10), Helix({{"helixType", "heightAndHelixAngle"}}),
         "helixType=\"heightAndHelixAngle\" 【拒收】"},
        {"no height", CircleSketch(10), Helix({{"helixType", "heightAndTurns"}, {"height", 0}, {"rotate", 3}}),
         "读到 height=无/非正 rotate=有"},
        {"two circles", twoCircles, Helix(), "整条草图；圆/弧候选 2 条"},
        {"no direction", CircleSketch(10), Helix({{"direction", ""}}),
         "direction=\"\" 不是 clockwise/counterclockwise"},
        {"helix of a helix", CircleSketch(10), Helix({{"edgeId", "hx"}}), "edgeId 指向的是螺旋线节点 hx"},
    };
    for (const auto& c : cases) {
        BuildAll(Doc({c.sketch, c.helix}));
        EXPECT_FALSE(featureMap.count("hx")) << c.what;
        EXPECT_TRUE(Warned(c.reason)) << c.what;
    }
    // Keys without an equivalent are named, the helix is built.
    BuildAll(Doc({CircleSketch(10), Helix({{"extend", 1}, {"diameter", 2}})}));
    EXPECT_TRUE(featureMap.count("hx"));
    EXPECT_TRUE(Warned("字段 extend、diameter 在这条通路上【没有对应表达】"));
}

TEST_F(HelixTest, SegmentsTraceTheWholeHelixOrNoneIsLeft) {
    BuildAll(Doc({CircleSketch(10), Helix()}));
    std::vector<int> ids;
    std::string why;
    ASSERT_TRUE(zelto::BuildHelixSegments(part_, "hx", 4, ids, why)) << why;
    ASSERT_EQ(ids.size(), 4u);
    ProName name;
    ProFeature seg{PRO_FEATURE, ids[1], part_};
    ASSERT_EQ(ProModelitemNameGet(&seg, name), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"spring_SEG2");
    const struct {
        const char* helix;
        int count;
        const char* reason;
    } refused[] = {{"hx", 1, "段数 1 小于 2"}, {"nowhere", 3, "helix 节点没有登记方程（整条螺旋线没建成）"}};
    for (const auto& r : refused) {
        EXPECT_FALSE(zelto::BuildHelixSegments(part_, r.helix, r.count, ids, why));
        EXPECT_EQ(why, r.reason);
        EXPECT_TRUE(ids.empty());
    }
}

TEST_F(HelixTest, CircleSweptAlongTheHelixIsACoilOfTubeVolume) {
    // The profile circle of radius 1 drawn in the plane through the axis at the helix start: the pivot frame.
    json profile = {{"id", "prof"},
                    {"type", "sketch"},
                    {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 10, 0, 0, 1}},
                    {"geometries", {{{"id", "pc"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 1}}}}};
    json sweep = {{"id", "coil"},      {"type", "sweep"}, {"name", "COIL"},
                  {"profile", "prof"}, {"path", {"hx"}},  {"boolType", "add"}};
    const double v = BuildAll(Doc({CircleSketch(10), Helix(), profile, sweep}));
    ASSERT_TRUE(featureMap.count("coil"));
    // The section stays in the plane through the axis as it turns: its area times the way its centre goes
    // round the axis, four turns of radius 10.
    const double volume = kPi * 2 * kPi * 10 * 4;
    EXPECT_NEAR(v, volume, 1e-4 * volume);
    EXPECT_NE(EngineLog().find("标架改用 PRO_FRAME_PIVOT_DIR"), std::string::npos);
}

// A long coil is one face per edge of its section, each a spline surface of many spans along the coil, and its
// volume is measured to within the measure's tolerance all the same: the square section 2 × 2 drawn in the plane
// through the axis, 38 turns of radius 30 and pitch 5.
TEST_F(HelixTest, ALongCoilIsMeasuredAsTheSolidItIs) {
    json lines = json::array();
    const double u[4] = {-1, 1, 1, -1}, w[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i)
        lines.push_back({{"id", "q" + std::to_string(i)},
                         {"type", "line"},
                         {"x1", u[i]},
                         {"y1", w[i]},
                         {"x2", u[(i + 1) % 4]},
                         {"y2", w[(i + 1) % 4]}});
    const json profile = {{"id", "prof"},
                          {"type", "sketch"},
                          {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 30, 0, 0, 1}},
                          {"geometries", lines}};
    const json sweep = {{"id", "coil"},      {"type", "sweep"}, {"name", "COIL"},
                        {"profile", "prof"}, {"path", {"hx"}},  {"boolType", "new"}};
    const double v = BuildAll(Doc({CircleSketch(30), Helix({{"height", 5 * 38}}), profile, sweep}));
    ASSERT_TRUE(featureMap.count("coil"));
    const double volume = 4 * 2 * kPi * 30 * 38;
    EXPECT_NEAR(v, volume, 1e-4 * volume);
    ProMassProperty mp;
    ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
    EXPECT_NEAR(mp.center_of_gravity[0], 0, 1e-3);
    EXPECT_NEAR(mp.center_of_gravity[1], 0, 1e-3);
    EXPECT_NEAR(mp.center_of_gravity[2], 5 * 38 / 2.0, 1e-3);
}

// A wire of radius 0.5 drawn across the helix where it starts (radius 10, pitch 2.5), swept with its section
// normal to the helix: past some eight turns the kernel cannot carry the section along one edge of that many
// turns, so the host sweeps the helix turn by turn. Of either hand, the tube's volume is its section's area
// times the helix's length.
TEST_F(HelixTest, AWireNormalToAHelixOfManyTurnsIsATubeOfItsLength) {
    const double r = 10, pitch = 2.5, wire = 0.5, c = pitch / (2 * kPi);
    const struct {
        double turns;
        const char* direction;
    } coils[] = {{9, "counterclockwise"}, {10, "clockwise"}};
    for (const auto& coil : coils) {
        const double hand = std::string(coil.direction) == "clockwise" ? -1 : 1;
        // The section's plane: normal to the helix's tangent at its start, x along the radius.
        const double n[3] = {0, hand * r / std::hypot(r, c), c / std::hypot(r, c)};
        const json profile = {
            {"id", "prof"},
            {"type", "sketch"},
            {"matrix", {1, 0, 0, 0, 0, -n[2], n[1], 0, 0, n[1], n[2], 0, r, 0, 0, 1}},
            {"geometries", {{{"id", "w"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", wire}}}}};
        const json sweep = {{"id", "coil"},      {"type", "sweep"}, {"name", "COIL"},
                            {"profile", "prof"}, {"path", {"hx"}},  {"boolType", "new"}};
        const double v = BuildAll(Doc({CircleSketch(r),
                                       Helix({{"helixType", "heightAndTurns"},
                                              {"rotate", coil.turns},
                                              {"height", pitch * coil.turns},
                                              {"direction", coil.direction}}),
                                       profile, sweep}));
        ASSERT_TRUE(featureMap.count("coil")) << coil.turns;
        EXPECT_NE(EngineLog().find("维持垂直于路径标架"), std::string::npos);
        const double volume = kPi * wire * wire * coil.turns * std::hypot(2 * kPi * r, pitch);
        EXPECT_NEAR(v, volume, 1e-5 * volume) << coil.turns << " " << coil.direction;
    }
}

// A groove round a rod of radius 6: a circle of radius 0.8 centred on the rod's surface, drawn in the plane
// through the axis, swept along the rod's helix of pitch 3 and cut. Past two turns the kernel's boolean takes
// nothing with a tool that winds round the rod in one face; the host cuts it turn by turn. What goes is the
// half-disc inside the rod carried round the axis: its area times the way its centroid goes round.
TEST_F(HelixTest, AGrooveOfManyTurnsCutsTheHalfDiscInsideTheRod) {
    const json rodSketch = {{"id", "rod_sk"},
                            {"type", "sketch"},
                            {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                            {"geometries", {{{"id", "rc"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 6}}}}};
    const json rod = {{"id", "rod"},       {"type", "extrude"}, {"name", "rod"}, {"sketchIds", {"rod_sk"}},
                      {"boolType", "new"}, {"n1Height", 40}};
    const json groove = {{"id", "sk_g"},
                         {"type", "sketch"},
                         {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 6, 0, 5, 1}},
                         {"geometries", {{{"id", "gc"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 0.8}}}}};
    const json cut = {{"id", "groove"}, {"type", "sweep"},      {"name", "GROOVE"},     {"profile", "sk_g"},
                      {"path", {"hx"}}, {"boolType", "remove"}, {"boolSolids", {"rod"}}};
    const double halfDisc = kPi * 0.8 * 0.8 / 2, centroid = 6 - 4 * 0.8 / (3 * kPi);
    for (double turns : {3.0, 6.0}) {
        const double v =
            BuildAll(Doc({rodSketch, rod, CircleSketch(6, 5),
                          Helix({{"pitch", 3}, {"height", 3 * turns}, {"direction", "clockwise"}}), groove, cut}));
        ASSERT_TRUE(featureMap.count("groove")) << turns;
        const double volume = kPi * 36 * 40 - halfDisc * centroid * 2 * kPi * turns;
        EXPECT_NEAR(v, volume, 1e-6 * volume) << turns;
    }
}

// Through the export request: a thread-like coil, its section in the plane through the helix axis, swept
// directly or by a loft routed onto the helix. The section stays in that plane (the pivot frame): no turn
// into the path's normal plane and no warning of one, and the volume is the section's area times the way
// its centre goes round the axis.
using CoilRequestTest = buildertest::RequestTest;

TEST_F(CoilRequestTest, ASectionThroughTheAxisStaysThereAlongTheHelix) {
    // r = 2 at radius 10, pitch 5, four turns.
    const auto section = [](const std::string& id, double z) {
        return json{{"id", id},
                    {"type", "sketch"},
                    {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 10, 0, z, 1}},
                    {"geometries", {{{"id", id + "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 2}}}}};
    };
    const json sweep = {{"id", "coil"}, {"type", "sweep"}, {"name", "COIL"}, {"profile", "prof"}, {"path", {"hx"}}};
    const json loft = {{"id", "coil"},      {"type", "loft"},   {"name", "COIL"}, {"profile", {"prof", "prof2"}},
                       {"pathIds", {"hx"}}, {"boolType", "add"}};
    const double volume = kPi * 4 * 2 * kPi * 10 * 4;  // 3158.27
    for (const json& coil : {sweep, loft}) {
        const zelto::Response reply =
            Export({CircleSketch(10), Helix(), section("prof", 0), section("prof2", 20), coil});
        EXPECT_EQ(reply.code, 0) << reply.message;
        EXPECT_NEAR(SavedVolume(), volume, 1e-4 * volume) << coil["type"];
        for (const FeatureWarning& w : reply.warnings)
            EXPECT_EQ(w.reason.find("沿螺旋线扫掠"), std::string::npos) << w.reason;
        EXPECT_EQ(EngineLog().find("已绕轮廓原点转到法平面"), std::string::npos) << coil["type"];
    }
    EXPECT_NE(EngineLog().find("轮廓平面含轴向，用枢轴标架"), std::string::npos);
}

TEST_F(HelixTest, LengthsOfACentimetreDocumentAreConverted) {
    json doc = Doc({CircleSketch(1), Helix({{"pitch", 0.5}, {"height", 2}})}, "cm");
    BuildAll(doc);
    double p[3], length = 0;
    ASSERT_TRUE(CurvePoint("hx", 0.5, p, &length));
    EXPECT_NEAR(std::hypot(p[0], p[1]), 10, 1e-6);
    EXPECT_NEAR(p[2], 10, 1e-6);
}

}  // namespace
