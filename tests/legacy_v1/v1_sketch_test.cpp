// The v1 sketch builder: entities land in the host's section where the document draws them.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/legacy_v1/legacy_test_support.h"
#include "platform/math_constants.h"

namespace {

using namespace legacytest;
using nlohmann::json;

// A turned ellipse comes out turned, whole or as an arc, on FRONT and on RIGHT (whose section frame the
// sketch's coordinates are mapped into).
TEST_F(LegacyTest, TurnedEllipsesComeOutTurned) {
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    const double w45 = std::sqrt((100.0 + 4.0) / 2);  // half width of a 10×2 ellipse turned by 45°
    const auto turned = [](double angle) {
        return json::array({{{"type", "ellipse"}, {"center", P(0, 0)}, {"rx", 10}, {"ry", 2}, {"angle", angle}}});
    };
    // The half of a 10×4 ellipse turned by 90° that lies at x >= 0, closed by its major axis.
    const json half = json::array({{{"type", "ellipseArc"},
                                    {"center", P(0, 0)},
                                    {"rx", 10},
                                    {"ry", 4},
                                    {"angle", 90},
                                    {"start", P(0, -10)},
                                    {"end", P(0, 10)},
                                    {"sweep", false}},
                                   {{"type", "line"}, {"x1", 0}, {"y1", 10}, {"x2", 0}, {"y2", -10}}});
    struct Case {
        const char* name;
        json frame, geometries;
        double volume, lo[3], hi[3];
    } cases[] = {
        {"e90", Frame(0, 0, 0, x, y, z), turned(90), 60 * kPi, {-2, -10, 0}, {2, 10, 3}},
        {"e45", Frame(0, 0, 0, x, y, z), turned(45), 60 * kPi, {-w45, -w45, 0}, {w45, w45, 3}},
        {"eright", Frame(0, 0, 0, y, z, x), turned(90), 60 * kPi, {0, -2, -10}, {3, 2, 10}},
        {"arc90", Frame(0, 0, 0, x, y, z), half, 60 * kPi, {0, -10, 0}, {4, 10, 3}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json document = {{"name", c.name},
                               {"sequences", {V1Sketch("s", c.frame, c.geometries), V1Extrude("e", "s", 3)}}};
        const std::string target = Out(std::string(c.name) + ".prt");
        json report;
        ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.volume, c.volume, 1e-4 * c.volume);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(mass.lo[k], c.lo[k], 1e-3) << "axis " << k;
            EXPECT_NEAR(mass.hi[k], c.hi[k], 1e-3) << "axis " << k;
        }
    }
}

// A tilted sketch sits on a plane through three datum points; they land where the frame puts them also when
// the part's coordinate system is moved and turned, and named otherwise than the template's own.
TEST_F(LegacyTest, DatumPointsLandAtModelCoordinatesWhateverTheCoordinateSystem) {
    json turned = json::parse(legacytest::ReadText(Template()));
    bool moved = false;
    for (json& feature : turned["features"]) {
        if (feature["name"] != "PRT_CSYS_DEF") continue;
        feature["name"] = "CS_TURNED";
        feature["fixedDatums"][0]["frame"] = {{"o", {5, 7, -3}}, {"x", {0, 1, 0}}, {"y", {-1, 0, 0}}, {"z", {0, 0, 1}}};
        moved = true;
    }
    ASSERT_TRUE(moved);
    const std::string turnedTemplate = dir_ + "/turned_csys.prt";
    std::ofstream(turnedTemplate, std::ios::binary) << turned.dump();

    const double c = std::sqrt(0.5);
    const double x[3] = {1, 0, 0}, y[3] = {0, c, c}, n[3] = {0, -c, c};
    const json document = {
        {"name", "tilted"},
        {"sequences",
         {V1Sketch("s", Frame(0, 0, 0, x, y, n), legacytest::Rectangle(0, 0, 4, 2)), V1Extrude("e", "s", 3)}}};
    const double lo[3] = {0, -3 * c, 0}, hi[3] = {4, 2 * c, 5 * c};
    for (const std::string& templatePath : {Template(), turnedTemplate}) {
        SCOPED_TRACE(templatePath);
        const std::string target = Out(templatePath == turnedTemplate ? "tilted_turned.prt" : "tilted.prt");
        ASSERT_EQ(V1RunRequest(templatePath, target, WriteDocument(document)), 0);
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.volume, 24, 1e-6);
        legacytest::ExpectBox(mass, lo, hi);
    }
    EXPECT_NE(EngineLog().find("改用模型里的第一个坐标系：CS_TURNED"), std::string::npos);
}

// Construction geometry drawn over the profile (a diagonal, a circle crossing the outline, a centre line
// flagged either way) guides the sketch and never becomes part of the extruded outline.
TEST_F(LegacyTest, ConstructionGeometryStaysOutOfTheProfile) {
    json geometries = legacytest::Rectangle(0, 0, 4, 2);
    json diagonal = {{"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 4}, {"y2", 2}, {"construction", true}};
    json circle = {{"type", "circle"}, {"center", P(2, 1)}, {"radius", 1.5}, {"isConstruction", true}};
    json centre = {{"type", "line"}, {"x1", 2}, {"y1", -3}, {"x2", 2}, {"y2", 5}, {"isConstruction", true}};
    geometries.push_back(diagonal);
    geometries.push_back(circle);
    geometries.push_back(centre);
    const json document = {{"name", "guided"},
                           {"sequences", {V1Sketch("s", Frame(0, 0, 0), geometries), V1Extrude("e", "s", 3)}}};
    json report;
    ASSERT_EQ(Run(document, Out("guided.prt"), &report), 0) << report.dump(1);
    EXPECT_TRUE(report["nodes"][1]["built"].get<bool>());
    const legacytest::Mass mass = Measure(Out("guided.prt"));
    EXPECT_NEAR(mass.volume, 24, 1e-9);
    const double lo[3] = {0, 0, 0}, hi[3] = {4, 2, 3};
    legacytest::ExpectBox(mass, lo, hi);
}

// A spline through points drawn closed is one periodic loop through them all, with or without its first point
// repeated at the end, alone or as a hole in a plate: sixteen points on a circle of radius 10 enclose the circle
// to a few parts in ten thousand.
TEST_F(LegacyTest, AClosedSplineThroughPointsIsALoopOfItsOwn) {
    const auto ring = [](const char* key, bool repeatFirst) {
        json points = json::array();
        for (int i = 0; i < 16 + (repeatFirst ? 1 : 0); ++i)
            points.push_back(P(20 + 10 * std::cos(i * kPi / 8), 15 + 10 * std::sin(i * kPi / 8)));
        return json{{"type", "spline"}, {key, points}, {"closed", true}};
    };
    const double disc = kPi * 100 * 3;
    struct Case {
        const char* name;
        json geometries;
        double volume, lo[3], hi[3];
    } cases[] = {
        {"points", json::array({ring("points", false)}), disc, {10, 5, 0}, {30, 25, 3}},
        {"repeated", json::array({ring("fitPoints", true)}), disc, {10, 5, 0}, {30, 25, 3}},
        {"hole", legacytest::Rectangle(0, 0, 40, 30), 40 * 30 * 3 - disc, {0, 0, 0}, {40, 30, 3}},
    };
    cases[2].geometries.push_back(ring("points", false));
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json document = {{"name", c.name},
                               {"sequences", {V1Sketch("s", Frame(0, 0, 0), c.geometries), V1Extrude("e", "s", 3)}}};
        const std::string target = Out(std::string(c.name) + ".prt");
        json report;
        ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.volume, c.volume, 1e-3 * disc);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(mass.lo[k], c.lo[k], 0.02) << "axis " << k;
            EXPECT_NEAR(mass.hi[k], c.hi[k], 0.02) << "axis " << k;
        }
    }
}

}  // namespace
