// Shapes users draw beyond the examples, built by the runner and through the panel: each to the volume of what it
// asks for, or, where the host cannot make a node's geometry, without that node and with a geometry loss that names
// it, the rest of the part kept.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/runner_support.h"

namespace {

using nlohmann::json;
using runnertest::RunResult;

json FixtureDoc(const std::string& name) {
    return json::parse(testsupport::ReadText(std::string(QUORVANE_FIXTURES) + "/runner/" + name));
}

json Line(const std::string& id, double x1, double y1, double x2, double y2) {
    return {{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}
json Circle(const std::string& id, double x, double y, double r) {
    return {{"id", id}, {"type", "circle"}, {"center", {x, y}}, {"radius", r}};
}
json Arc(const std::string& id, double cx, double cy, double r, double sx, double sy, double ex, double ey) {
    return {{"id", id},          {"type", "arc"},   {"center", {cx, cy}}, {"radius", r},
            {"start", {sx, sy}}, {"end", {ex, ey}}, {"sweep", false}};
}
std::vector<json> Rect(const std::string& id, double x0, double y0, double x1, double y1) {
    return {Line(id + "b", x0, y0, x1, y0), Line(id + "r", x1, y0, x1, y1), Line(id + "t", x1, y1, x0, y1),
            Line(id + "l", x0, y1, x0, y0)};
}
json Loops(std::initializer_list<std::vector<json>> loops) {
    json all = json::array();
    for (const std::vector<json>& loop : loops)
        for (const json& e : loop) all.push_back(e);
    return all;
}

// A document built, what it must come to, and the nodes whose geometry is lost, by featName in order.
struct Drawn {
    std::string name;
    json doc;
    double volume;
    std::vector<std::string> lost;
};

class DrawnShapesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Dir().empty()); }

    std::string Write(const Drawn& d) { return folder_.Write(d.name + ".json", d.doc.dump()); }

    // Each document by the runner: its summary's volume, the reply's geometry losses and the summary's naming of
    // them; then all of them through the panel, each window's volume as the runner's.
    void BuildEach(const std::vector<Drawn>& cases) {
        std::vector<std::string> hostArgs = {"--out", "o_host"};
        for (const Drawn& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string path = Write(c);
            const RunResult run = runnertest::RunRunner(folder_.Dir(), {"build", path, "--out", "o_" + c.name});
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            const std::size_t at = run.summary.find("volume=");
            ASSERT_NE(at, std::string::npos) << run.summary;
            EXPECT_NEAR(std::strtod(run.summary.c_str() + at + 7, nullptr), c.volume, 1e-6 * c.volume) << run.summary;
            ASSERT_TRUE(run.reply.is_object()) << run.out;
            std::vector<std::string> lost;
            for (const json& w : run.reply.at("warnings"))
                if (w.at("geometryLoss").get<bool>()) lost.push_back(w.at("featName").get<std::string>());
            EXPECT_EQ(lost, c.lost) << run.reply.at("warnings").dump(1);
            std::string named;
            for (const std::string& l : c.lost) named += (named.empty() ? "; geometry lost: " : ", ") + l;
            EXPECT_NE(run.summary.find(named), std::string::npos) << run.summary;
            if (c.lost.empty()) {
                EXPECT_EQ(run.summary.find("geometry lost"), std::string::npos) << run.summary;
            }
            hostArgs.insert(hostArgs.end(), {"--document", path});
        }
        const RunResult host = runnertest::RunRunner(folder_.Dir(), hostArgs, 240, QUORVANE_HOST_RUNNER);
        EXPECT_EQ(host.status, 0) << host.out << host.err;
        std::vector<std::string> windows;
        std::istringstream lines(host.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("window 1 ", 0) == 0) windows.push_back(line);
        ASSERT_EQ(windows.size(), cases.size()) << host.out;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            char volume[64];
            std::snprintf(volume, sizeof volume, " volume=%.4f", cases[i].volume);
            EXPECT_NE(windows[i].find(volume), std::string::npos) << cases[i].name << ": " << windows[i];
        }
    }

    TempFolder folder_{"quorvane-drawn-shapes"};
};

// Loops of one section that cross or touch one another are refused as the host refuses loops that meet at a
// corner: the node is left out with its failure, the part keeps its plate (80 × 50 × 4). Loops nested one in
// another, or apart, build; the legacy engine splits the crossing pair into two extrudes before the host sees them.
TEST_F(DrawnShapesTest, LoopsThatCrossOrTouchAreRefusedAndNestedOrSeparateLoopsBuild) {
    const double plate = 80 * 50 * 4, pi = std::acos(-1.0);
    const json base = FixtureDoc("overlapping_loops.json");  // the plate, then a square and a circle across its side
    auto boss = [&](const std::string& name, const json& geometries, double volume, bool lost,
                    const json& change = json::object()) {
        Drawn d{name, base, volume, {}};
        d.doc["name"] = name;
        d.doc["bodies"][2]["geometries"] = geometries;
        d.doc["bodies"][3].update(change);
        if (lost) d.lost = {"boss"};
        return d;
    };
    const json slot = {Line("sb", 20, 20, 40, 20), Arc("sr", 40, 25, 5, 40, 20, 40, 30), Line("st", 40, 30, 20, 30),
                       Arc("sl", 20, 25, 5, 20, 30, 20, 20)};
    const json cut = {{"boolType", "remove"}, {"extrudeType", "throughAll"}, {"n1Height", 0}};
    std::vector<Drawn> cases = {
        {"square_and_circle", base, plate, {"boss"}},
        boss("two_circles", {Circle("a", 30, 25, 8), Circle("b", 40, 25, 8)}, plate, true),
        boss("rectangle_across_a_rectangle", Loops({Rect("p", 20, 20, 60, 30), Rect("q", 35, 10, 45, 40)}), plate,
             true),
        boss("slot_across_a_circle", Loops({slot, {Circle("c", 45, 25, 6)}}), plate, true),
        boss("circles_touching", {Circle("a", 30, 20, 5), Circle("b", 30, 30, 5)}, plate, true),
        boss("circle_touching_a_side_inside", Loops({Rect("p", 20, 15, 40, 35), {Circle("c", 30, 20, 5)}}), plate,
             true),
        boss("cut_by_two_circles", {Circle("a", 30, 25, 8), Circle("b", 40, 25, 8)}, plate, true, cut),
        // Nested: a ring; a ring with an island in its hole. Apart: a square and a circle.
        boss("ring", Loops({Rect("p", 20, 15, 40, 35), {Circle("c", 30, 25, 5)}}), plate + 6 * (400 - 25 * pi), false),
        boss("island_in_a_hole",
             Loops({Rect("p", 10, 10, 50, 40), Rect("q", 15, 15, 45, 35), {Circle("c", 30, 25, 5)}}),
             plate + 6 * (40 * 30 - 30 * 20 + 25 * pi), false),
        boss("apart", Loops({Rect("p", 5, 5, 25, 25), {Circle("c", 50, 25, 7)}}), plate + 6 * (400 + 49 * pi), false),
    };

    // A revolve of two crossing squares about the y axis, added to the plate.
    Drawn revolve =
        boss("revolve_of_crossing_squares", Loops({Rect("p", 10, 10, 20, 20), Rect("q", 15, 15, 25, 25)}), plate, true);
    revolve.doc["bodies"][2]["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    revolve.doc["bodies"][3] = {{"id", "boss"},           {"type", "rotate"},          {"name", "boss"},
                                {"sketchIds", {"sk_o"}},  {"boolType", "add"},         {"boolSolids", {"plate"}},
                                {"rotateAxis", "y_axis"}, {"rotateType", "completely"}};
    cases.push_back(revolve);

    // The legacy engine's document of the same square and circle: two extrudes, their union on the plate.
    json v1 = {{"name", "v1_square_and_circle"}, {"sequences", json::array()}};
    auto v1Line = [](double x1, double y1, double x2, double y2) {
        return json{{"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    };
    v1["sequences"] = {
        {{"id", "s_plate"},
         {"type", "sketch"},
         {"name", "PLATE_SKETCH"},
         {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
         {"geometries", {v1Line(0, 0, 80, 0), v1Line(80, 0, 80, 50), v1Line(80, 50, 0, 50), v1Line(0, 50, 0, 0)}}},
        {{"id", "e_plate"},
         {"type", "extrude"},
         {"name", "PLATE"},
         {"sketches", {"s_plate"}},
         {"boolType", "add"},
         {"n1Height", 4},
         {"n2Height", 0}},
        {{"id", "s_boss"},
         {"type", "sketch"},
         {"name", "BOSS_SKETCH"},
         {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 4, 1}},
         {"geometries",
          {v1Line(20, 15, 40, 15),
           v1Line(40, 15, 40, 35),
           v1Line(40, 35, 20, 35),
           v1Line(20, 35, 20, 15),
           {{"type", "circle"}, {"center", {{"x", 42}, {"y", 25}}}, {"radius", 7}}}}},
        {{"id", "e_boss"},
         {"type", "extrude"},
         {"name", "BOSS"},
         {"sketches", {"s_boss"}},
         {"boolType", "add"},
         {"n1Height", 6},
         {"n2Height", 0}}};
    // The part of the circle on the square's side of x = 40, 2 from its centre.
    const double inSquare = 49 * std::acos(2.0 / 7) - 2 * std::sqrt(45.0);
    cases.push_back({"v1_square_and_circle", v1, plate + 6 * (400 + 49 * pi - inSquare), {}});
    BuildEach(cases);
}

// A sweep the host creates and cannot regenerate leaves the part without its segment: its warning is a geometry loss
// that the summary names, and the part keeps its plate. Its profile, one line, bounds nothing to sweep.
TEST_F(DrawnShapesTest, ASweepThatLeavesNoGeometryIsAGeometryLoss) {
    json doc = FixtureDoc("overlapping_loops.json");
    doc["name"] = "open_sweep";
    json& bodies = doc["bodies"];
    bodies.erase(bodies.begin() + 2, bodies.end());  // the plate, 80 × 50 × 4
    bodies.push_back({{"id", "traj"},
                      {"type", "sketch"},
                      {"name", "TRAJ"},
                      {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 4, 1}},
                      {"geometries", {Arc("a", 40, 25, 20, 60, 25, 40, 45)}}});
    bodies.push_back({{"id", "prof"},
                      {"type", "sketch"},
                      {"name", "PROF"},
                      {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 60, 25, 4, 1}},
                      {"geometries", {Line("l", -1, 0, 1, 0)}}});
    bodies.push_back({{"id", "sw"},
                      {"type", "sweep"},
                      {"name", "SW"},
                      {"profile", "prof"},
                      {"path", {"traj"}},
                      {"boolType", "add"},
                      {"boolSolids", {"plate"}}});
    BuildEach({{"open_sweep", doc, 80 * 50 * 4, {"SW"}}});
}

// A through hole's wall drafted about the plate's top face narrows the part away from it: the hole widens going
// down, to a cone of 7 at the top; a negative angle narrows it; drafted about the bottom face, it widens going up.
// A boss drafted about the plate's top face narrows going up as before.
TEST_F(DrawnShapesTest, AHolesWallDraftsAsABossDoesTheSideOfTheNeutralFaceGivingTheWay) {
    const double pi = std::acos(-1.0), t = std::tan(3 * pi / 180);
    // The frustum of the hole: radius 7 at the neutral face, 7 + 10 t at the other.
    const double widened = 50 * 30 * 10 - pi * 10 / 3 * (49 + 7 * (7 + 10 * t) + (7 + 10 * t) * (7 + 10 * t));
    const double narrowed = 50 * 30 * 10 - pi * 10 / 3 * (49 + 7 * (7 - 10 * t) + (7 - 10 * t) * (7 - 10 * t));
    const json hole = FixtureDoc("drafted_hole.json");
    Drawn negative{"drafted_hole_negative", hole, narrowed, {}};
    negative.doc["name"] = negative.name;
    negative.doc["bodies"][4]["angle"] = -3;
    Drawn bottom{"drafted_hole_about_the_bottom", hole, widened, {}};
    bottom.doc["name"] = bottom.name;
    bottom.doc["bodies"][4]["neutralPlane"]["pointOnFace"] = {5, 5, 0};
    bottom.doc["bodies"][4]["neutralPlane"]["normal"] = {0, 0, -1};
    // The 4 × 4 × 3 boss on the 100 × 10 × 5 plate, its sides leaning in by 5°.
    const double s = 3 * std::tan(5 * pi / 180);
    const double boss = 3.0 / 3 * (16 + 4 * (4 - 2 * s) + (4 - 2 * s) * (4 - 2 * s));
    BuildEach({{"drafted_hole", hole, widened, {}},
               negative,
               bottom,
               {"draft_boss_on_plate", FixtureDoc("draft_boss_on_plate.json"), 100 * 10 * 5 + boss, {}}});
}

}  // namespace
