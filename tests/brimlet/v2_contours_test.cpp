/*
 * Exercises two passes that edit a document's sketches in place, one driven by a feature's chosen
 * contours and one that finds isolated solid lines by itself, plus the tolerance used for contour
 * ends. Small builders assemble a document, a pass changes it and appends to a warnings vector,
 * and the tests then compare coordinates, construction flags and mostly exact warning text.
 * Dropped entities stay in the geometry array and are only flagged as construction, so indexes and
 * ids remain usable after a pass. The default length unit and the counter of measured end pairs
 * are global, so tests restore the first and take differences of the second.
 */
#include "brimlet/sketch/v2_contours.h"

#include <cmath>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "brimlet/core/v2_ingest.h"
#include "common/engine_log.h"
#include "platform/math_constants.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/files.h"

using nlohmann::json;
using namespace zelto;

namespace {

json LoadContoursFixture(const std::string& name) { return testsupport::ReadJsonFixture("contours/" + name); }

// No "construction" key is written, so the line counts as solid until a pass adds one.
json Line(const std::string& id, double x1, double y1, double x2, double y2) {
    return {{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

json Sketch(const std::string& id, const json& geoms) {
    return {{"id", id}, {"type", "sketch"}, {"geometries", geoms}};
}

json ContoursDoc(const json& bodies) { return {{"version", 2}, {"units", {{"length", "mm"}}}, {"bodies", bodies}}; }

// A closed triangle a-b-c plus an extra line x, all solid.
json Triangle() {
    return json::array(
        {Line("a", 0, 0, 10, 0), Line("b", 10, 0, 5, 8), Line("c", 5, 8, 0, 0), Line("x", 20, 20, 30, 20)});
}

json ClosedTriangle() {
    json t = Triangle();
    // Index 3 is the loose line x; several tests below rely on that position too.
    t.erase(3);
    return t;
}

json Extrude(const std::string& id, const json& contours) {
    json n = {{"id", id}, {"type", "extrude"}, {"sketchIds", {"s1"}}};
    // A null argument leaves the key out, while an empty array or object is written as given,
    // which lets a test tell "no contours" from "empty contours".
    if (!contours.is_null()) n["contours"] = contours;
    return n;
}

// An absent key means solid, and only a JSON true counts as construction.
bool IsConstruction(const json& e) { return e.contains("construction") && e["construction"] == true; }

// Shared end of the warnings for a sketch left whole. It starts with the bracket that closes the
// reason, so each expected text supplies the opening one.
const char* const kUnchangedTail = "）—— 改它会影响别的消费方，沿用整张草图";

}  // namespace

// One pass does three things here: it flags the unselected solid line g[3], cuts the end of line a
// back to the junction at (10, 0), and removes the two constraints that referred to the cut end or
// the length. Constraints k1 and h1 survive in their order.
TEST(ApplyFeatureContours, TJunctionTrimmedAndConstraintsPruned) {
    json doc = LoadContoursFixture("t_junction.json");
    std::vector<std::string> warnings;
    ApplyFeatureContours(doc, warnings);
    const json& g = doc["bodies"][0]["geometries"];
    EXPECT_TRUE(IsConstruction(g[3]));
    EXPECT_FALSE(IsConstruction(g[4]));  // a vertex is never excluded
    EXPECT_EQ(g[0]["x2"], 10.0);
    EXPECT_EQ(g[0]["y2"], 0.0);
    std::vector<std::string> left;
    for (const json& c : doc["bodies"][0]["constraints"]) left.push_back(c["id"]);
    EXPECT_EQ(left, (std::vector<std::string>{"k1", "h1"}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "contours：草图 s1 按特征 e1 的 contours 取轮廓 —— 1 条不在轮廓里的实线改为构造几何（不进截面，id "
              "与引用保留）；1 条出头线在交点处裁断：a(终点)，删掉引用被裁端点/长度的约束 2 条");
}

TEST(ApplyFeatureContours, NoSelectionMeansNoChange) {
    // The null entry yields an extrude with no contours key, so a missing key, an empty array and
    // an empty object all have to behave alike: document untouched, no warning.
    for (const json& contours : {json(), json::array(), json::object()}) {
        json doc = ContoursDoc(json::array({Sketch("s1", Triangle()), Extrude("e1", contours)}));
        const json before = doc;
        std::vector<std::string> warnings;
        ApplyFeatureContours(doc, warnings);
        EXPECT_EQ(doc, before) << contours.dump();
        EXPECT_TRUE(warnings.empty()) << contours.dump();
    }
    // Here bodies is an object instead of an array; the pass ignores it without a warning or an
    // exception.
    json noBodies = {{"bodies", json::object()}};
    std::vector<std::string> warnings;
    ApplyFeatureContours(noBodies, warnings);
    EXPECT_TRUE(warnings.empty());
}

// Filtering a sketch is all or nothing. When its users disagree, the document must compare equal
// to the copy taken beforehand, and a warning gives the reason.
TEST(ApplyFeatureContours, ConflictsLeaveTheSketchWhole) {
    struct Case {
        const char* name;
        json bodies;
        std::vector<std::string> warnings;
    };
    // In the first case the warning names only "yy", though "zz" is also unknown and listed
    // earlier. Having lost its selection, e1 then counts as a user of the whole sketch and blocks
    // the valid choice of e2. The other two cases clash through unequal selections, and through a
    // fillet that needs the line x which filtering would flag.
    const Case cases[] = {
        {"unknown ids, and the feature still names the sketch",
         json::array({Sketch("s1", Triangle()), Extrude("e1", json::array({"a", "zz", "yy"})),
                      Extrude("e2", json::array({"a", "b", "c"}))}),
         {"contours：特征 e1 的 contours 引用了草图里找不到的图元 \"yy\" —— 本特征不按 contours 筛选，沿用整张草图",
          std::string("contours：草图 s1 未按 contours 筛选（节点 e1 也引用这张草图但没有针对它的 contours") +
              kUnchangedTail}},
        {"different selections",
         json::array({Sketch("s1", Triangle()), Extrude("e1", json::array({"a", "b", "c"})),
                      Extrude("e2", json::array({"a", "b"}))}),
         {std::string("contours：草图 s1 未按 contours 筛选（特征 e2 与 e1 选的轮廓图元不同") + kUnchangedTail}},
        {"a fillet uses an excluded entity",
         json::array({Sketch("s1", Triangle()),
                      Extrude("e1", json::array({"a", "b", "c"})),
                      {{"id", "f1"}, {"type", "fillet"}, {"edges", {{{"sketchGeom", "x"}}}}}}),
         {std::string("contours：草图 s1 未按 contours 筛选（图元 x 不在轮廓里、又被节点 f1 引用") + kUnchangedTail}},
    };
    for (const Case& c : cases) {
        json doc = ContoursDoc(c.bodies);
        const json before = doc;
        std::vector<std::string> warnings;
        ApplyFeatureContours(doc, warnings);
        EXPECT_EQ(doc, before) << c.name;
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

TEST(ApplyFeatureContours, SharedSelectionAndSuppressedNodes) {
    // Both extrudes pick the same entities in opposite order, so selections are compared without
    // regard to order. The suppressed fillet pointing at x and the suppressed extrude without
    // contours do not hold the filter back.
    json doc =
        ContoursDoc(json::array({Sketch("s1", Triangle()),
                                 Extrude("e1", json::array({"a", "b", "c"})),
                                 Extrude("e2", json::array({"c", "b", "a"})),
                                 {{"id", "f1"}, {"type", "fillet"}, {"suppressed", true}, {"ref", "x"}},
                                 {{"id", "e3"}, {"type", "extrude"}, {"suppressed", true}, {"sketchIds", {"s1"}}}}));
    std::vector<std::string> warnings;
    ApplyFeatureContours(doc, warnings);
    EXPECT_TRUE(IsConstruction(doc["bodies"][0]["geometries"][3]));
    ASSERT_EQ(warnings.size(), 1u);
    // The text names the first feature and adds the number of features that agree, here e1 and 2
    // in total. Trimming reports 0 because the triangle already closes.
    EXPECT_EQ(warnings[0],
              "contours：草图 s1 按特征 e1 等 2 个 的 contours 取轮廓 —— 1 条不在轮廓里的实线改为构造几何（不进截面，"
              "id 与引用保留）；0 条出头线在交点处裁断");
}

TEST(ApplyFeatureContours, ChainReasonsAndUntrimmedForms) {
    struct Case {
        const char* name;
        json geoms;
        json contours;
        std::vector<std::string> warnings;
    };
    json expr = Triangle();
    // A string coordinate has no number to measure, so the overshoot check is given up for the
    // contour and b is named as the cause.
    expr[1]["x2"] = "=w";
    const std::string head = "contours：草图 s1 按特征 e1 的 contours 取轮廓 —— ";
    // In the first case the lines cross at (0, 0) and (10, 0) inside their spans, and no end of a
    // lies on another line, so nothing is cut and the reason is reported. The last case passes an
    // object instead of an array: its ids still select, flagging x, but a keeps its end at 12
    // although b starts at 10.
    const Case cases[] = {
        {"overshoot past both corners",
         json::array(
             {Line("a", -1, 0, 11, 0), Line("b", 10, -1, 10, 10), Line("c", 10, 10, 0, 10), Line("d", 0, 10, 0, -1)}),
         json::array({"a", "b", "c", "d"}),
         {head + "0 条不在轮廓里的实线改为构造几何（不进截面，id 与引用保留）；0 条出头线在交点处裁断；一个轮廓未裁断："
                 "图元 a 只有 1 个接点（终点端既不与别的端点相接、也不落在别的图元上）—— 轮廓真的开口"}},
        {"expression coordinate",
         expr,
         json::array({"a", "b", "c", "x"}),
         {head + "0 条不在轮廓里的实线改为构造几何（不进截面，id 与引用保留）；0 条出头线在交点处裁断；轮廓含读不出数值"
                 "坐标的图元 b（表达式坐标等），未做出头判定"}},
        {"everything selected, already closed", ClosedTriangle(), json::array({"a", "b", "c"}), {}},
        {"object selects without trimming",
         json::array(
             {Line("a", 0, 0, 12, 0), Line("b", 10, 0, 10, 10), Line("c", 10, 10, 0, 0), Line("x", 20, 20, 30, 20)}),
         json{{"outer", {"a", "b", "c"}}},
         {head + "1 条不在轮廓里的实线改为构造几何（不进截面，id 与引用保留）；0 条出头线在交点处裁断"}},
    };
    for (const Case& c : cases) {
        json doc = ContoursDoc(json::array({Sketch("s1", c.geoms), Extrude("e1", c.contours)}));
        std::vector<std::string> warnings;
        ApplyFeatureContours(doc, warnings);
        // An already closed contour with nothing to flag gives an empty list, so a selection that
        // changes nothing stays silent.
        EXPECT_EQ(warnings, c.warnings) << c.name;
        json expected = c.geoms;  // coordinates as drawn
        for (size_t i = 0; i < expected.size(); ++i) {
            json got = doc["bodies"][0]["geometries"][i];
            // The flag may have been added by the filter, so it is removed before comparing;
            // everything else must match the input.
            got.erase("construction");
            EXPECT_EQ(got, expected[i]) << c.name;
        }
    }
}

// A single contours list covers two sketches, and each sketch is filtered by the ids it owns,
// which flags x in one and y in the other. Line p ends at 12 while q starts at 10, yet it keeps
// its length because a chain spread over several sketches is not trimmed.
TEST(ApplyFeatureContours, ChainAcrossTwoSketchesFiltersBothTrimsNeither) {
    json s2geoms = json::array(
        {Line("p", 0, 0, 12, 0), Line("q", 10, 0, 10, 10), Line("r", 10, 10, 0, 0), Line("y", 50, 50, 60, 50)});
    json doc = ContoursDoc(json::array({Sketch("s1", Triangle()),
                                        Sketch("s2", s2geoms),
                                        {{"id", "e1"},
                                         {"type", "extrude"},
                                         {"sketchIds", {"s1", "s2"}},
                                         {"contours", {"a", "b", "c", "p", "q", "r"}}}}));
    std::vector<std::string> warnings;
    ApplyFeatureContours(doc, warnings);
    EXPECT_TRUE(IsConstruction(doc["bodies"][0]["geometries"][3]));
    EXPECT_TRUE(IsConstruction(doc["bodies"][1]["geometries"][3]));
    EXPECT_EQ(doc["bodies"][1]["geometries"][0]["x2"], 12);  // not trimmed
    // One warning per sketch, in the order of the bodies, so index 1 belongs to s2.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1],
              "contours：草图 s2 按特征 e1 的 contours 取轮廓 —— 1 条不在轮廓里的实线改为构造几何（不进截面，id "
              "与引用保留）；0 条出头线在交点处裁断");
}

TEST(ApplyFeatureContours, WrongJsonTypesRaise) {
    // The id is a number where a string is expected. The library's type_error reaches the caller
    // instead of being turned into a warning, so callers must be ready for it.
    json doc = ContoursDoc(json::array({{{"id", 7}, {"type", "sketch"}}}));
    std::vector<std::string> warnings;
    EXPECT_THROW(ApplyFeatureContours(doc, warnings), json::type_error);
}

TEST(ApplyFeatureContours, LogsEveryFilteredSketch) {
    // Created before the pass runs so that its output lands in the captured log. The selection
    // changes nothing here, so the log is the only trace of the filtering.
    testsupport::OwnFolderEngineLog log("t");
    json doc = ContoursDoc(json::array({Sketch("s1", ClosedTriangle()), Extrude("e1", json::array({"a", "b", "c"}))}));
    std::vector<std::string> warnings;
    ApplyFeatureContours(doc, warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_NE(log.Text().find("[contours] contours：草图 s1 按特征 e1 的 contours 取轮廓 —— 0 条"), std::string::npos);
}

TEST(FixStraySolidLines, TrimThenStrayWarningsAndOnlyOnce) {
    json doc = LoadContoursFixture("stray_trim.json");
    std::vector<std::string> warnings;
    // The free line at g[4] becomes construction, and line bottom is cut from its overshoot back
    // to 10, which leaves the single constraint h1. The trim is reported before the stray line, so
    // the order of the two warnings is fixed.
    FixStraySolidLines(doc, warnings);
    const json& g = doc["bodies"][0]["geometries"];
    EXPECT_TRUE(IsConstruction(g[4]));
    EXPECT_EQ(g[0]["x2"], 10.0);
    ASSERT_EQ(doc["bodies"][0]["constraints"].size(), 1u);
    EXPECT_EQ(doc["bodies"][0]["constraints"][0]["id"], "h1");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "游离实线：草图 s1 里还有 1 条出头线，已在交点处裁断（bottom(终点)）—— 裁完轮廓真的闭合了才采纳；"
              "若裁不成闭环会整体回退，不动真·开口减料那种截面");
    EXPECT_EQ(warnings[1],
              "游离实线：特征 e1（extrude）没给 contours，草图 s1 里有 1 条【两端都是自由端的孤立实线段】（free） —— "
              "它与轮廓在拓扑上不连通，不可能属于同一个轮廓，已改成构造几何（id 与引用保留）。不改的话截面既不是闭环"
              "也不是一条开口链，Creo 整条特征拒收（旋转 ProFeatStatus=6、开口减料抠不出闭环），靠它的阵列也会跟着丢");
}

TEST(FixStraySolidLines, RevolveAxisLineGetsTheAxisNote) {
    json doc = LoadContoursFixture("stray_axis.json");
    std::vector<std::string> warnings;
    FixStraySolidLines(doc, warnings);
    EXPECT_TRUE(IsConstruction(doc["bodies"][0]["geometries"][0]));
    ASSERT_EQ(warnings.size(), 1u);
    // The bracketed note about the revolve axis sits between the id list and the dash. Only this
    // part is matched, leaving the rest of the sentence to the exact comparison in the test above.
    EXPECT_NE(warnings[0].find("草图 s1 里有 1 条【两端都是自由端的孤立实线段】（axis）（其中有的还正躺在旋转轴上 —— "
                               "那种线绕轴旋转扫不出任何面、对几何零贡献） —— "),
              std::string::npos);
}

TEST(FixStraySolidLines, Cases) {
    const json rect =
        json::array({Line("b", 0, 0, 10, 0), Line("r", 10, 0, 10, 5), Line("t", 10, 5, 0, 5), Line("l", 0, 5, 0, 0)});
    // The base is taken by value, so rect can be reused for the next case without collecting
    // earlier extras.
    auto with = [&](json base, const json& extra) {
        for (const json& e : extra) base.push_back(e);
        return base;
    };
    json overshoot = rect;
    overshoot[0]["x2"] = 14;
    // A corner whose two ends are apart by less than the tolerance, on either side of a multiple of it.
    json nearCorner = rect;
    // The two ends are 0.0002 apart, well under the 0.001 tolerance for millimetres, but lie on
    // both sides of 0.002. Rounding down to steps of 0.001 would put them in steps 1 and 2, so a
    // search by cell has to look at neighbouring cells as well.
    nearCorner[0]["x1"] = 0.0019;
    nearCorner[3]["x2"] = 0.0021;
    const json circle = {{"id", "c"}, {"type", "circle"}, {"center", {5, 5}}, {"radius", 2}};
    const json freeArc = {{"id", "fa"}, {"type", "arc"}, {"center", {50, 50}}, {"start", {52, 50}}, {"end", {50, 52}}};
    // Line k in the cases below joins the two ends of this arc, (72, 70) and (70, 72), so neither
    // of its ends is free.
    const json chordArc = {{"id", "ca"}, {"type", "arc"}, {"center", {70, 70}}, {"start", {72, 70}}, {"end", {70, 72}}};
    struct Case {
        const char* name;
        json geoms;
        json extraNode;  // null: none
        std::vector<std::string> strays;
    };
    // A line is flagged only if both its ends are free and a contour remains without it: f goes
    // beside a rectangle or a circle, but two loose lines both stay. Free arcs and zero-length
    // lines are kept too. An overshoot with no stray line is left alone, and a sweep using the
    // sketch or a feature with its own contours prevents any change.
    const Case cases[] = {
        {"rectangle and a free line", with(rect, json::array({Line("f", 30, 30, 40, 30)})), json(), {"f"}},
        {"rectangle alone", rect, json(), {}},
        {"rectangle whose corner ends are apart by less than the tolerance, and a free line",
         with(nearCorner, json::array({Line("f", 30, 30, 40, 30)})),
         json(),
         {"f"}},
        {"overshooting rectangle without a stray line", overshoot, json(), {}},
        {"circle and a free line", json::array({circle, Line("f", 30, 30, 40, 30)}), json(), {"f"}},
        {"two loose lines", json::array({Line("f", 30, 30, 40, 30), Line("g", 0, 0, 1, 1)}), json(), {}},
        {"a free arc stays, a line between an arc's ends is not free",
         with(rect, json::array({freeArc, chordArc, Line("k", 72, 70, 70, 72)})),
         json(),
         {}},
        {"zero-length line stays solid", with(rect, json::array({Line("z", 30, 30, 30, 30)})), json(), {}},
        {"protected by a sweep",
         with(rect, json::array({Line("f", 30, 30, 40, 30)})),
         json{{"id", "sw"}, {"type", "sweep"}, {"profile", {{"sketch", "s1"}}}},
         {}},
        {"feature with contours is skipped",
         with(rect, json::array({Line("f", 30, 30, 40, 30)})),
         json{{"id", "e0"}, {"type", "extrude"}, {"sketchIds", {"s1"}}, {"contours", {"b", "r", "t", "l", "f"}}},
         {}},
    };
    for (const Case& c : cases) {
        json bodies = json::array({Sketch("s1", c.geoms)});
        if (!c.extraNode.is_null()) bodies.push_back(c.extraNode);
        // An extrude without contours is what triggers the pass, so it is added beside the sweep
        // to show that the sweep protects the sketch. It is left out when the extra node is an
        // extrude with contours, which must then be the only user.
        if (c.extraNode.is_null() || c.extraNode["type"] == "sweep") bodies.push_back(Extrude("e1", json()));
        json doc = ContoursDoc(bodies);
        std::vector<std::string> warnings;
        FixStraySolidLines(doc, warnings);
        std::vector<std::string> strays;
        for (const json& e : doc["bodies"][0]["geometries"])
            if (IsConstruction(e)) strays.push_back(e["id"]);
        EXPECT_EQ(strays, c.strays) << c.name;
        EXPECT_EQ(warnings.size(), c.strays.empty() ? 0u : 1u) << c.name;
        json plain = doc["bodies"][0]["geometries"];
        // With the flags removed the geometry must equal the input, so the overshoot still ends at
        // 14 and the near corner is not snapped together.
        for (json& e : plain) e.erase("construction");
        EXPECT_EQ(plain, c.geoms) << c.name;  // nothing else moved
    }
}

TEST(FixStraySolidLines, EndsAreMeasuredOnlyAgainstTheEndsNearThem) {
    // A polygon of n edges and one free line: four times the edges, about four times the ends measured.
    long tried[2];
    for (int k = 0; k < 2; ++k) {
        // With n edges plus the free line there are 2 * (n + 1) ends. Measuring all pairs would
        // take 561 checks for 16 edges and 8385 for 64, against limits of 68 and 260 below.
        const int n = k == 0 ? 16 : 64;
        json geoms = json::array();
        for (int i = 0; i < n; ++i) {
            // Neighbouring edges compute their shared corner from the same angle. Only the last
            // corner compares 2 * kPi with 0, and the rounding difference there is far below the
            // tolerance.
            const double a = 2 * kPi * i / n, b = 2 * kPi * (i + 1) / n;
            geoms.push_back(
                Line("e" + std::to_string(i), 50 * std::cos(a), 50 * std::sin(a), 50 * std::cos(b), 50 * std::sin(b)));
        }
        geoms.push_back(Line("f", 100, 100, 110, 100));
        json doc = ContoursDoc(json::array({Sketch("s1", geoms), Extrude("e1", json())}));
        std::vector<std::string> warnings;
        // The counter keeps running across calls, so the cost of one pass is the difference around
        // it.
        const long before = StrayEndPairsTried();
        FixStraySolidLines(doc, warnings);
        tried[k] = StrayEndPairsTried() - before;
        const json& g = doc["bodies"][0]["geometries"];
        for (int i = 0; i < n; ++i) EXPECT_FALSE(IsConstruction(g[i])) << n << " " << i;
        EXPECT_TRUE(IsConstruction(g[n])) << n;
        EXPECT_EQ(warnings.size(), 1u) << n;
        // Each end meets the one end of the next edge beside it.
        EXPECT_LE(tried[k], 4L * (n + 1)) << n;
    }
    // Four times the edges may cost at most five times the checks; comparing all pairs would cost
    // about fifteen times as many.
    EXPECT_LE(tried[1], 5 * tried[0]);
}

TEST(FixStraySolidLines, TrialLogShowsNothingToTrim) {
    testsupport::OwnFolderEngineLog log("t");
    json doc = ContoursDoc(
        json::array({Sketch("s1", json::array({Line("b", 0, 0, 10, 0), Line("r", 10, 0, 10, 5), Line("t", 10, 5, 0, 5),
                                               Line("l", 0, 5, 0, 0), Line("f", 30, 30, 40, 30)})),
                     Extrude("e1", json())}));
    std::vector<std::string> warnings;
    FixStraySolidLines(doc, warnings);
    // Of the five lines, live=4 leaves out the free one. The match stops at "why=", so the wording
    // of the reason can change without breaking this test.
    EXPECT_NE(log.Text().find("[stray] 试裁 sid=s1 live=4 TrimContour=0 闭合=0 why="), std::string::npos);
}

TEST(ContourTolerance, OneMicrometreInTheDocumentUnit) {
    // Each value is 0.001 mm divided by the millimetres in one unit: 0.001 / 25.4 for inches,
    // 0.001 / 304.8 for feet, 0.001 / 0.0254 for thou.
    const std::pair<const char*, double> cases[] = {
        {"mm", 0.001},
        {"cm", 0.0001},
        {"m", 1e-06},
        {"in", 3.9370078740157485e-05},
        {"ft", 3.2808398950131235e-06},
        {"thou", 0.03937007874015748},
    };
    for (const auto& c : cases) {
        const json doc = {{"units", {{"length", c.first}}}, {"bodies", json::array()}};
        EXPECT_DOUBLE_EQ(ContourTolerance(doc), c.second) << c.first;
    }
    // A missing unit and an unknown one such as "furlong" both fall back to the default option, so
    // both give the inch value.
    SetDefaultLengthUnitOption(kLengthIn);
    EXPECT_DOUBLE_EQ(ContourTolerance(json{{"bodies", json::array()}}), 3.9370078740157485e-05);
    EXPECT_DOUBLE_EQ(ContourTolerance(json{{"units", {{"length", "furlong"}}}}), 3.9370078740157485e-05);
    // Besides being checked on the next line, this removes the inch default, which would otherwise
    // carry over into later tests in the same process.
    SetDefaultLengthUnitOption(kLengthUnknown);  // back to centimetres
    EXPECT_DOUBLE_EQ(ContourTolerance(json::object()), 0.0001);
}
