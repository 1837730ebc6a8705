// Sketch constraints landed in a solved section of the simulated host: the coordinate checks, the mapping of
// the vocabulary, section dimensions and the verdicts and warnings of a whole sketch.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/sketch/sketch.h"
#include "brimlet/sketch/sketch_constraints.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "platform/math_constants.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/toolkit_table.h"
#include "platform/win32/win32_sim.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"

using nlohmann::json;
using namespace zelto;

namespace {
// Adds one entity and returns the id the host gave it, or -1 when the host set none. A refusal is
// recorded as a test failure but does not stop the caller. The specific definitions are passed
// through a cast to the common struct, which works because the type tag comes first in them.
int AddEntity(ProSection s, Pro2dEntdef* def) {
    int id = -1;
    EXPECT_EQ(ProSectionEntityAdd(s, def, &id), PRO_TK_NO_ERROR);
    return id;
}
int AddLine(ProSection s, double x1, double y1, double x2, double y2) {
    Pro2dLinedef l{PRO_2D_LINE, {x1, y1}, {x2, y2}};
    return AddEntity(s, reinterpret_cast<Pro2dEntdef*>(&l));
}
int AddCircle(ProSection s, double cx, double cy, double r) {
    Pro2dCircledef c{PRO_2D_CIRCLE, {cx, cy}, r};
    return AddEntity(s, reinterpret_cast<Pro2dEntdef*>(&c));
}
// The parameters take the radius before the angles, while the host's struct stores it after them.
// The angles are in radians.
int AddArc(ProSection s, double cx, double cy, double r, double a1, double a2) {
    Pro2dArcdef a{PRO_2D_ARC, {cx, cy}, a1, a2, r};
    return AddEntity(s, reinterpret_cast<Pro2dEntdef*>(&a));
}
int AddPoint(ProSection s, double x, double y) {
    Pro2dPointdef p{PRO_2D_POINT, {x, y}};
    return AddEntity(s, reinterpret_cast<Pro2dEntdef*>(&p));
}
int AddEllipse(ProSection s, double cx, double cy, double rx, double ry) {
    Pro2dEllipsedef e{PRO_2D_ELLIPSE, {cx, cy}, rx, ry, 0};
    return AddEntity(s, reinterpret_cast<Pro2dEntdef*>(&e));
}

// Fills the section from the node's lines and circles, as the section filling does, keeping the id map.
SectionIdMap FillFromNode(ProSection s, const json& node) {
    // Other geometry types are passed over without a message, so their ids are absent from the
    // map. Centres and positions are read by index and must be arrays here, not objects with x and
    // y.
    SectionIdMap map;
    for (const json& g : node["geometries"]) {
        const std::string type = g["type"];
        if (type == "line") map[g["id"]] = AddLine(s, g["x1"], g["y1"], g["x2"], g["y2"]);
        else if (type == "circle") map[g["id"]] = AddCircle(s, g["center"][0], g["center"][1], g["radius"]);
        else if (type == "vertex") map[g["id"]] = AddPoint(s, g["position"][0], g["position"][1]);
    }
    return map;
}

class SketchConstraintsTest : public simtest::HostTest {
protected:
    // The base comes first because it provides dir_, where the log goes. The unit factor is set
    // after the reset, so the reset cannot undo it; with 1.0 the lengths in a node are taken as
    // millimetres.
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetEngineState();
        g_v2doc.lengthToMm = 1.0;
        log_.Start(dir_ + "/log", "skconstr");
    }
    void TearDown() override {
        // The log is stopped before the base takes down what it set up, the reverse of the order
        // in SetUp.
        log_.Stop();
        ResetEngineState();
        simtest::HostTest::TearDown();
    }

    std::string EngineLog() { return log_.Text(); }
    testsupport::EngineLogCapture log_;

    // Runs `body` on a live section of a new sketch feature on TOP, with the intent manager solving it.
    void WithSection(const std::function<void(ProSection)>& fill, const std::function<void(ProSection)>& body) {
        // What `fill` adds is in the section before the intent manager is switched on, and what
        // `body` adds comes after. Most tests leave `fill` empty and work in `body`. The assertion
        // below leaves this helper, not the test, so a caller goes on after a failed part.
        ProMdl part = NewPart("skc");
        ASSERT_NE(part, nullptr);
        Sketch(part, "TOP", "SKC", [&](ProSection s) {
            fill(s);
            ProSectionIntentManagerModeSet(s, PRO_B_TRUE);
            body(s);
        });
    }
};

TEST_F(SketchConstraintsTest, ResidualsMeasureTheRebuiltCoordinates) {
    struct Case {
        const char* label;
        std::function<std::vector<SectionRefPair>(ProSection)> refs;
        int type;
        bool computed;
        double residual;
        const char* text;
    };
    // A hundredth of a degree in radians, about 1.745e-4: enough to give a measurable residual on
    // a line of length 10.
    const double off = 0.01 * kPi / 180;
    const std::vector<Case> cases = {
        {"nearly horizontal",
         [](ProSection s) {
             // The y values differ by 0.0004. This and the next case, five times as far off, both
             // count as computed: the function measures the deviation and leaves the judgement to
             // its caller.
             return std::vector<SectionRefPair>{{AddLine(s, 0, 0, 10, 0.0004), 1}};
         },
         1, true, 0.0004, "两端 y 差"},
        {"tilted",
         [](ProSection s) {
             return std::vector<SectionRefPair>{{AddLine(s, 0, 0, 10, 0.002), 1}};
         },
         1, true, 0.002, "两端 y 差"},
        {"perpendicular on the shorter line",
         [off](ProSection s) {
             // The cosine of the angle is scaled by the shorter line: 10 · sin(0.01°) ≈ 0.00175.
             // Scaling by the line of length 100 would give ten times as much.
             return std::vector<SectionRefPair>{
                 {AddLine(s, 0, 0, 100, 0), 1},
                 {AddLine(s, 0, 0, 10 * std::cos(kPi / 2 + off), 10 * std::sin(kPi / 2 + off)), 1}};
         },
         5, true, 10 * std::sin(off), "垂直度（余弦×短边长）"},
        {"internally tangent circles",
         [](ProSection s) {
             // The centres are 2 apart and the radii are 3 and 5. Against the sum the gap is |2 −
             // 8| = 6, against the difference |2 − 2| = 0, and the smaller one counts.
             return std::vector<SectionRefPair>{{AddCircle(s, 0, 0, 3), 1}, {AddCircle(s, 2, 0, 5), 1}};
         },
         4, true, 0.0, "两圆心距与半径和/差之差（取内外切较小者）"},
        {"point on an ellipse",
         [](ProSection s) {
             // The point (4, 0) lies exactly on the ellipse, yet no residual is computed: the
             // refusal depends on the curve's type, not on how well the point fits.
             return std::vector<SectionRefPair>{{AddPoint(s, 4, 0), 1}, {AddEllipse(s, 0, 0, 4, 2), 1}};
         },
         3, false, 0, "曲线那一侧的类型判不了"},
        {"middle of an arc",
         [](ProSection s) {
             // (0, 5) is the true middle of this half circle from 0 to π, but the midpoint check
             // handles straight lines and declines an arc.
             return std::vector<SectionRefPair>{{AddPoint(s, 0, 5), 1}, {AddArc(s, 0, 0, 5, 0, kPi), 1}};
         },
         35, false, 0, "中点约束这一侧不是直线，判不了"},
        {"point on a circle",
         [](ProSection s) {
             // The point is 5.5 from the centre of a circle of radius 5, so the radial deviation
             // is 0.5.
             return std::vector<SectionRefPair>{{AddPoint(s, 5.5, 0), 1}, {AddCircle(s, 0, 0, 5), 1}};
         },
         3, true, 0.5, "点到圆/弧的径向偏差"},
        {"symmetric points",
         [](ProSection s) {
             // The axis comes first. Mirroring (-3, 1) over x = 0 gives (3, 1), which is 0.25 from
             // the point drawn at (3, 1.25).
             return std::vector<SectionRefPair>{
                 {AddLine(s, 0, -5, 0, 5), 1}, {AddPoint(s, -3, 1), 1}, {AddPoint(s, 3, 1.25), 1}};
         },
         14, true, 0.25, "镜像点与对侧点的距离"},
        {"parallel lines of equal length",
         [](ProSection s) {
             return std::vector<SectionRefPair>{{AddLine(s, 0, 0, 10, 0), 1}, {AddLine(s, 0, 3, 10, 3), 1}};
         },
         7, true, 0.0, "平行度（正弦×短边长）"},
        {"no judgement for the type",
         [](ProSection s) {
             return std::vector<SectionRefPair>{{AddLine(s, 0, 0, 10, 0), 1}};
         },
         99, false, 0, "这个约束类型没有实现残差判据"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WithSection([](ProSection) {},
                    [&](ProSection s) {
                        const std::vector<SectionRefPair> pairs = c.refs(s);
                        // A value no measurement gives, so a function that reports success without
                        // writing the residual fails the comparison.
                        double residual = -1;
                        std::string text;
                        EXPECT_EQ(ConstraintResidual(s, c.type, pairs, &residual, &text), c.computed);
                        EXPECT_EQ(text, c.text);
                        if (c.computed) {
                            EXPECT_NEAR(residual, c.residual, 1e-9);
                        }
                    });
    }
}

TEST_F(SketchConstraintsTest, VocabularyMapsToHostTypesAndPoints) {
    json node = testsupport::ReadJsonFixture("sketch_constraints/landing.json");
    std::vector<SketchConstraintCheck> records;
    ValidateSketchConstraints(g_v2doc, node, &records);
    ASSERT_EQ(records.size(), 12u);
    // `type` is compared for mapped records and `reason` for the others, so the -1 of k_dist is a
    // placeholder. A dimensional constraint has no host constraint type and is turned away with a
    // marker text, since it goes through the section dimensions instead.
    struct Expect {
        const char* id;
        bool mapped;
        int type;
        const char* reason;
    } expects[] = {{"k_coin", true, 0, ""}, {"k_hor", true, 1, ""}, {"k_par", true, 7, ""},
                   {"k_tan", true, 4, ""},  {"k_eq", true, 6, ""},  {"k_dist", false, -1, "__DIMENSIONAL__"},
                   {"k_mid", true, 0, ""}};
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.id);
        const SketchConstraintCheck* rec = nullptr;
        for (const auto& r : records)
            if (r.id == e.id) rec = &r;
        ASSERT_NE(rec, nullptr);
        int type = -1;
        std::string reason;
        EXPECT_EQ(MapConstraintType(*rec, &type, &reason), e.mapped);
        if (e.mapped) {
            EXPECT_EQ(type, e.type);
        } else {
            EXPECT_EQ(reason, e.reason);
        }
    }
    int pt = 0;
    std::string reason;
    // Pairs of a part code in the document and the host's point type. In the pick tests 3 is the
    // start, 4 the end and 6 the centre, and they become 2, 3 and 4. The codes 0, 1 and 2 share
    // type 1, the entity as a whole.
    const int parts[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {6, 4}};
    for (const auto& p : parts) {
        EXPECT_TRUE(MapPartToPointType(p[0], &pt, &reason));
        EXPECT_EQ(pt, p[1]);
    }
    // These codes have no point type, so a constraint using one of them cannot be passed on. One
    // that did map would tie the constraint to the wrong spot.
    for (int code : {5, 7, 8, 9, 10, 11, 12}) EXPECT_FALSE(MapPartToPointType(code, &pt, &reason)) << code;

    // The two calls give the references in opposite order and must yield one text, so that the
    // same constraint is recognised whichever way round it was listed. The references are not in
    // ascending numeric order: 12 stands before 7.
    EXPECT_EQ(ConstraintSignature(4, {{12, 2}, {7, 1}}), "t4|12:2|7:1");
    EXPECT_EQ(ConstraintSignature(4, {{7, 1}, {12, 2}}), "t4|12:2|7:1");

    // Three of the four must be left out: "b" has no sweep flag, "c" is a line despite its flag,
    // and the last arc has no id to be listed under.
    json swept = {{"geometries",
                   {{{"id", "a"}, {"type", "arc"}, {"sweep", true}},
                    {{"id", "b"}, {"type", "arc"}},
                    {{"id", "c"}, {"type", "line"}, {"sweep", true}},
                    {{"type", "arc"}, {"sweep", true}}}}};
    EXPECT_EQ(CollectSweptArcIds(swept), std::set<std::string>{"a"});
}

TEST_F(SketchConstraintsTest, HorizontalAndVerticalFollowATurnedSectionFrame) {
    // The map's valid flag, then its in-plane coefficients m0, m1, m3, m4.
    struct Case {
        std::vector<double> map;
        const char* name;
        bool twoPoint;
        bool swaps;
        int type;
    } cases[] = {
        {{1, 0, -1, 1, 0}, "horizon", false, true, 2}, {{1, 0, -1, 1, 0}, "vertical", true, true, 30},
        {{1, 0, -1, 1, 0}, "horizon", true, true, 31}, {{0, 0, -1, 1, 0}, "horizon", false, false, 0},
        {{1, 1, 0, 0, 1}, "horizon", false, false, 0}, {{1, 0, 0, 0, 1}, "horizon", false, false, 0},
    };
    for (const Case& c : cases) {
        // The coefficients give x' = m0·x + m1·y and y' = m3·x + m4·y. With (0, -1, 1, 0) the
        // direction (1, 0) becomes (0, 1), so a horizontal constraint must be landed as a vertical
        // one. Two-point forms use types of their own, 30 and 31. The last case maps (1, 0) to (0,
        // 0), which gives no direction to decide by, and nothing is swapped.
        SectionPlaneMap map;
        map.valid = c.map[0] != 0;
        map.m0 = c.map[1], map.m1 = c.map[2], map.m3 = c.map[3], map.m4 = c.map[4];
        int type = -1;
        std::string message;
        EXPECT_EQ(SwapHvForSectionFrame(map, c.name, c.twoPoint, &type, &message), c.swaps) << c.name;
        // Without a swap the caller keeps the type it already has, so the output is not compared.
        if (c.swaps) {
            EXPECT_EQ(type, c.type);
            EXPECT_NE(message.find(std::string("DSL 的 ") + c.name + " 在截面系里"), std::string::npos);
        }
    }
}

TEST_F(SketchConstraintsTest, PickPointsComeFromTheSectionCoordinatesOfTheNode) {
    // Coordinates come in two forms here, objects with x and y for the circle and the spline, and
    // plain arrays for the arc. The picks below must read both.
    const json node = {
        {"geometries",
         {{{"id", "l"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 10}, {"y2", 4}},
          {{"id", "c"}, {"type", "circle"}, {"center", {{"x", 1}, {"y", 2}}}, {"radius", 3}},
          {{"id", "a"}, {"type", "arc"}, {"start", {5, 0}}, {"end", {0, 5}}, {"center", {0, 0}}},
          {{"id", "s"}, {"type", "spline"}, {"controlPoints", {{{"x", 1}, {"y", 1}}, {{"x", 9}, {"y", 8}}}}}}}};
    const json copies = {{{"id", "$origin"}, {"type", "vertex"}, {"position", {{"x", 0}, {"y", 0}}}}};
    // Part 0 of the line is its middle, ((0 + 10)/2, (0 + 4)/2) = (5, 2). Part 1 of the circle is
    // the point on its rim at angle 0, (1 + 3, 2) = (4, 2), and part 6 its centre. Part 0 of the
    // arc is its start point, and the end of the spline is its last control point.
    struct Case {
        const char* geom;
        int part;
        bool found;
        double x, y;
    } cases[] = {{"l", 0, true, 5, 2},       {"l", 3, true, 0, 0},       {"l", 4, true, 10, 4}, {"c", 1, true, 4, 2},
                 {"c", 6, true, 1, 2},       {"a", 4, true, 0, 5},       {"a", 0, true, 5, 0},  {"s", 4, true, 9, 8},
                 {"$origin", 2, true, 0, 0}, {"missing", 0, false, 0, 0}};
    for (const Case& c : cases) {
        double p[2] = {-1, -1};
        EXPECT_EQ(ConstraintPickPoint(IndexSketchGeometries(node, copies), c.geom, c.part, p), c.found) << c.geom;
        if (c.found) {
            EXPECT_DOUBLE_EQ(p[0], c.x) << c.geom << " " << c.part;
            EXPECT_DOUBLE_EQ(p[1], c.y) << c.geom << " " << c.part;
        }
    }
    // Without the copies the datum is nowhere; a copy comes before the sketch's own geometry of its id.
    double p[2] = {-1, -1};
    EXPECT_FALSE(ConstraintPickPoint(IndexSketchGeometries(node, json::array()), "$origin", 2, p));
    const json moved = {{{"id", "c"}, {"type", "circle"}, {"center", {{"x", 7}, {"y", 8}}}, {"radius", 1}}};
    // The copy "c" has its centre at (7, 8) while the sketch's own circle is centred at (1, 2), so
    // the result shows which of the two was used.
    ASSERT_TRUE(ConstraintPickPoint(IndexSketchGeometries(node, moved), "c", 6, p));
    EXPECT_DOUBLE_EQ(p[0], 7);
    EXPECT_DOUBLE_EQ(p[1], 8);
    // Of two geometries of one id, the first is the one picked.
    const json twice = {{"geometries",
                         {{{"id", "d"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 2}, {"y2", 0}},
                          {{"id", "d"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 8}, {"y2", 0}}}}};
    ASSERT_TRUE(ConstraintPickPoint(IndexSketchGeometries(twice, json::array()), "d", 4, p));
    // The second line with id "d" ends at x = 8, so a later duplicate replacing the first in the
    // index would show up here.
    EXPECT_DOUBLE_EQ(p[0], 2);
}

TEST_F(SketchConstraintsTest, SectionDimensionsAreMeasuredNotForced) {
    WithSection([](ProSection) {},
                [&](ProSection s) {
                    // The drawn length is 0.00003 off the declared 50. That still counts as
                    // agreeing, while the radius below, off by 0.001, does not, so the tolerance
                    // lies between the two.
                    const int line = AddLine(s, 0, 0, 50.00003, 0);
                    const int circle = AddCircle(s, 30, 30, 5);
                    SketchConstraintCheck rec;
                    rec.id = "d_len";
                    rec.constraintName = "ppDist";
                    rec.isDimensional = true;
                    rec.hasValue = true;
                    rec.value = 50;
                    std::string detail;
                    // Point types 2 and 3 of one line are its start and end, so the distance
                    // between them is the length of the line.
                    EXPECT_EQ(LandSectionDimension(s, rec, {{line, 2}, {line, 3}}, "sk", &detail), "landed") << detail;

                    SketchConstraintCheck rad = rec;
                    rad.id = "d_rad";
                    rad.constraintName = "radius";
                    rad.value = 5.001;
                    rad.expression = "r0";
                    // A mismatch does not prevent the dimension: it is created, keeps the measured
                    // 5 and is reported. Forcing 5.001 on it would move geometry that was rebuilt
                    // from the document.
                    EXPECT_EQ(LandSectionDimension(s, rad, {{circle, 1}}, "sk", &detail), "value-mismatch");
                    EXPECT_NE(detail.find("Creo 量得 5"), std::string::npos) << detail;

                    SketchConstraintCheck ref = rec;
                    ref.id = "d_ref";
                    ref.driving = false;
                    // A reference dimension is refused before anything is created, which is why
                    // the section holds two dimensions at the end and not three.
                    EXPECT_EQ(LandSectionDimension(s, ref, {{line, 2}, {line, 3}}, "sk", &detail), "unsupported");
                    EXPECT_EQ(detail.rfind("driving:false 是参考尺寸", 0), 0u);

                    // The circle keeps the radius the geometry gave it.
                    SectionEntityGeom g;
                    ASSERT_TRUE(ReadSectionEntityGeom(s, circle, &g));
                    EXPECT_NEAR(g.radius, 5, 1e-9);
                    EXPECT_EQ(SectionDimensionIdSet(s).size(), 2u);
                });
    // Both dimensions are recorded in the order they landed, the mismatching one too, with its
    // expression and valueAgrees set to false. Later binding works from this list.
    ASSERT_EQ(SketchDimRegistry["sk"].size(), 2u);
    const SketchDimEntry& first = SketchDimRegistry["sk"][0];
    EXPECT_EQ(first.name, "d_len");
    EXPECT_TRUE(first.valueAgrees);
    EXPECT_NEAR(first.measured, 50.00003, 1e-9);
    const SketchDimEntry& second = SketchDimRegistry["sk"][1];
    EXPECT_EQ(second.name, "d_rad");
    EXPECT_EQ(second.expr, "r0");
    EXPECT_FALSE(second.valueAgrees);
}

TEST_F(SketchConstraintsTest, DimensionSpecificationsFollowTheNameAndTheSign) {
    SketchConstraintCheck rec;
    rec.constraintName = "pphDist";
    rec.hasValue = true;
    // The sign carries the direction. With -20 the two references change places, so {1,2},{2,3}
    // comes out as entities {2, 1} with points {3, 2}, and entity and point must be swapped
    // together.
    rec.value = -20;
    int type = 0;
    std::vector<int> ents, pts;
    std::string failure;
    ASSERT_TRUE(SectionDimensionSpec(rec, {{1, 2}, {2, 3}}, &type, &ents, &pts, &failure));
    EXPECT_EQ(type, 7);
    EXPECT_EQ(ents, (std::vector<int>{2, 1}));
    EXPECT_EQ(pts, (std::vector<int>{3, 2}));
    // A single line is enough for this angle: the entity is named twice, with its start and its
    // end as the two points. The record still carries the value -20, yet these points are not
    // exchanged.
    rec.constraintName = "lAngle";
    ASSERT_TRUE(SectionDimensionSpec(rec, {{4, 1}}, &type, &ents, &pts, &failure));
    EXPECT_EQ(type, 26);
    EXPECT_EQ(ents, (std::vector<int>{4, 4}));
    EXPECT_EQ(pts, (std::vector<int>{2, 3}));
    rec.constraintName = "radius";
    // A radius takes one reference. With two the function fails and states the count instead of
    // silently using the first.
    EXPECT_FALSE(SectionDimensionSpec(rec, {{1, 1}, {2, 1}}, &type, &ents, &pts, &failure));
    EXPECT_EQ(failure, "尺寸约束 radius 的引用个数与 DSL §5.3 的元数对不上（有 2 个）");
}

TEST_F(SketchConstraintsTest, ASketchLandsEachConstraintWithOneVerdictAndOneSummary) {
    json node = testsupport::ReadJsonFixture("sketch_constraints/landing.json");
    int autoCount = -1, afterCount = -1;
    WithSection([](ProSection) {},
                [&](ProSection s) {
                    const SectionIdMap map = FillFromNode(s, node);
                    // The intent manager solves the freshly filled section.
                    ProSectionIntentManagerModeSet(s, PRO_B_FALSE);
                    ProSectionIntentManagerModeSet(s, PRO_B_TRUE);
                    autoCount = static_cast<int>(SectionConstraintIdSet(s).size());
                    // Taken after the solve, so that a shift measured later comes from the landing
                    // alone.
                    const SectionEntitySnapshot before = SnapshotSectionEntities(s);
                    LandSketchConstraints(s, node, map, "sk_land", SectionConstraintStash());
                    afterCount = static_cast<int>(SectionConstraintIdSet(s).size());
                    // Starts at -2, so the expected -1, meaning that no entity moved, must have
                    // been written by the call. The displacement is compared with exactly zero
                    // because landing may not touch rebuilt coordinates at all.
                    int moved = -2;
                    EXPECT_EQ(MaxEntityDisplacement(s, before, &moved), 0.0);
                    EXPECT_EQ(moved, -1);
                    // The two are k_dist and k_rad. The one with the wrong value is created as
                    // well, while the reference dimension k_ref is not.
                    EXPECT_EQ(SectionDimensionIdSet(s).size(), 2u);
                    // Nothing the landing created pulled the rebuilt coordinates away.
                    SectionEntityGeom l1;
                    ASSERT_TRUE(ReadSectionEntityGeom(s, map.at("L1"), &l1));
                    EXPECT_DOUBLE_EQ(l1.end[0], 20);
                    EXPECT_DOUBLE_EQ(l1.end[1], 0);
                    // The parallel and the tangency are the section's own now; the tangency the coordinates
                    // do not satisfy is not.
                    bool parallel = false, tangent = false, refused = false;
                    // The verdict text alone could claim a constraint that the section does not
                    // hold, so the stored constraints are read back from the host.
                    for (int id : SectionConstraintIdSet(s)) {
                        int type = -1, status = 0, n = 0;
                        int* ents = nullptr;
                        int* senses = nullptr;
                        ASSERT_EQ(ProSectionConstraintsGet(s, id, &type, &status, &n, &ents, &senses), PRO_TK_NO_ERROR);
                        // Copied into a set before the host's arrays are freed. The set also makes
                        // the comparison independent of the order in which the host lists the
                        // entities.
                        const std::set<int> on(ents, ents + n);
                        ProArrayFree(reinterpret_cast<ProArray*>(&ents));
                        ProArrayFree(reinterpret_cast<ProArray*>(&senses));
                        if (type == 7 && on == std::set<int>{map.at("L1"), map.at("L3")}) parallel = true;
                        if (type == 4 && on == std::set<int>{map.at("C1"), map.at("L3")}) tangent = true;
                        // A tangency that touches C2 with whatever partner counts, since forcing
                        // it would pull the circle away from its drawn place.
                        if (type == 4 && on.count(map.at("C2"))) refused = true;
                    }
                    EXPECT_TRUE(parallel);
                    EXPECT_TRUE(tangent);
                    EXPECT_FALSE(refused);
                });

    const FeatureWarning* verdict = nullptr;
    int unsatisfied = 0, dimension = 0, reasons = 0;
    for (const FeatureWarning& w : featureWarnings) {
        // The verdict travels in the same list as ordinary warnings. The entries carry the sketch
        // id as their name and -1 as feature id.
        EXPECT_EQ(w.featName, "sk_land");
        EXPECT_EQ(w.creoType, "sketch");
        EXPECT_EQ(w.featId, -1);
        if (w.reason.rfind("[skconstr-verdict]", 0) == 0) {
            // A second verdict would find the pointer already set and fail here.
            EXPECT_EQ(verdict, nullptr) << "one verdict per sketch";
            verdict = &w;
        }
        if (w.reason.find("在【重建出来的坐标】下不成立") != std::string::npos) ++unsatisfied;
        if (w.reason.find("的尺寸约束 k_rad（radius）value-mismatch") != std::string::npos) ++dimension;
        if (w.reason.find("有 3 条约束落不进 Creo 截面") != std::string::npos) ++reasons;
    }
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(unsatisfied, 1);
    EXPECT_EQ(dimension, 1);
    EXPECT_EQ(reasons, 1);
    const std::string& v = verdict->reason;
    // Skips the three characters of the separator to leave just the list. Were the separator
    // missing, npos + 3 would wrap round to 2, and the comparison below would fail instead of the
    // call throwing.
    const std::string list = v.substr(v.find(" | ") + 3);
    // One verdict word per constraint, in document order: what the intent manager made already is the host's,
    // the parallel and the tangency are landed, the length is dimensioned as drawn.
    EXPECT_EQ(list,
              "k_coin=already;k_hor=already;k_par=landed;k_tan=landed;k_eq=already;k_dist=landed;"
              "k_rad=value-mismatch;k_ref=unsupported;k_bad=unsatisfied;k_fix=unsupported;k_mid=no-part;"
              "k_unknown=invalid");
    // The counters are separate: landed counts k_par and k_tan, while k_dist is counted under
    // landedDim and the constraints found already present under neither. The closing space keeps
    // "landed=2" from matching a number such as 20.
    EXPECT_NE(v.find(" landed=2 "), std::string::npos) << v;
    EXPECT_NE(v.find("sketch=sk_land auto=" + std::to_string(autoCount) + " "), std::string::npos) << v;
    EXPECT_NE(v.find("afterCount=" + std::to_string(afterCount) + " "), std::string::npos) << v;
    EXPECT_NE(v.find("landedDim=1 "), std::string::npos) << v;
    EXPECT_NE(v.find("unsat=1 "), std::string::npos) << v;
    EXPECT_NE(v.find("invalid=1 "), std::string::npos) << v;
    EXPECT_NE(v.find("moved=0 "), std::string::npos) << v;

    const std::string log = EngineLog();
    EXPECT_NE(log.find("[skconstr] 草图 sk_land：DSL 声明 12 条"), std::string::npos);
    EXPECT_NE(log.find("[skconstr]   k_dist（ppDist）**尺寸落定** 截面尺寸 sd="), std::string::npos);
    // k_rad is recorded along with k_dist although its value disagrees, so a mismatch does not
    // drop a dimension from later binding.
    ASSERT_EQ(SketchDimRegistry["sk_land"].size(), 2u);
    EXPECT_EQ(SketchDimRegistry["sk_land"][0].name, "k_dist");
    // Measured after the parallel and the tangency were landed, the 20 mm side still reads 20.
    EXPECT_EQ(SketchDimRegistry["sk_land"][0].measured, 20.0);
    EXPECT_TRUE(SketchDimRegistry["sk_land"][0].valueAgrees);
}

// The host refuses a symmetry given axis first; the same selections with the axis last are the constraint.
TEST_F(SketchConstraintsTest, ASymmetryIsLandedWithItsAxisLast) {
    // P1 and P2 are exact mirror images over the line x = 0, so the coordinates satisfy the
    // symmetry and the order of the references is the sole obstacle. The constraint names the axis
    // first.
    const json node = {
        {"id", "sk_sym"},
        {"type", "sketch"},
        {"geometries",
         {{{"id", "A"}, {"type", "line"}, {"x1", 0}, {"y1", -10}, {"x2", 0}, {"y2", 10}},
          {{"id", "P1"}, {"type", "vertex"}, {"position", {-5, 3}}},
          {{"id", "P2"}, {"type", "vertex"}, {"position", {5, 3}}}}},
        {"constraints", {{{"id", "k_sym"}, {"constraintName", "symmetry"}, {"geometries", {"A", "P1", "P2"}}}}}};
    WithSection([](ProSection) {},
                [&](ProSection s) {
                    const SectionIdMap map = FillFromNode(s, node);
                    LandSketchConstraints(s, node, map, "sk_sym", SectionConstraintStash());
                    bool stored = false;
                    for (int id : SectionConstraintIdSet(s)) {
                        int type = -1, status = 0, n = 0;
                        int* ents = nullptr;
                        int* senses = nullptr;
                        ASSERT_EQ(ProSectionConstraintsGet(s, id, &type, &status, &n, &ents, &senses), PRO_TK_NO_ERROR);
                        // Requires the exact stored order P1, P2, A. A set comparison would also
                        // accept the order that the host refuses.
                        if (type == 14 && n == 3)
                            stored = ents[0] == map.at("P1") && ents[1] == map.at("P2") && ents[2] == map.at("A");
                        ProArrayFree(reinterpret_cast<ProArray*>(&ents));
                        ProArrayFree(reinterpret_cast<ProArray*>(&senses));
                    }
                    EXPECT_TRUE(stored);
                });
    std::string verdict;
    for (const FeatureWarning& w : featureWarnings)
        if (w.reason.rfind("[skconstr-verdict] sketch=sk_sym ", 0) == 0) verdict = w.reason;
    EXPECT_NE(verdict.find(" landed=1 "), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("| k_sym=landed"), std::string::npos) << verdict;
    // The retry is logged with the host's first answer, which shows that the document's order was
    // tried before the reordered one.
    EXPECT_NE(
        EngineLog().find(
            "[skconstr] 草图 sk_sym 的 symmetry k_sym：按 DSL 顺序(轴,点,点)建回 -18 INVALID_TYPE，换成 (点,点,轴) 成功"),
        std::string::npos);
}

TEST_F(SketchConstraintsTest, ASketchWithoutConstraintsSaysNothing) {
    json node = testsupport::ReadJsonFixture("sketch_constraints/landing.json");
    node.erase("constraints");
    WithSection([](ProSection) {},
                [&](ProSection s) {
                    const SectionIdMap map = FillFromNode(s, node);
                    LandSketchConstraints(s, node, map, "sk_land", SectionConstraintStash());
                });
    // Neither the verdict warning nor a log line may appear: a sketch that declares nothing must
    // not look like one whose constraints were examined.
    EXPECT_TRUE(featureWarnings.empty());
    EXPECT_EQ(EngineLog().find("[skconstr]"), std::string::npos);
}

// The sketch builder lands the constraints of the sketch it builds, after the intent manager solved it.
TEST_F(SketchConstraintsTest, TheSketchBuilderLandsTheConstraintsOfItsSketch) {
    json node = testsupport::ReadJsonFixture("sketch_constraints/landing.json");
    node["name"] = "SK_LAND";
    // A thirteenth constraint, whose value refers to a parameter that does not exist. It passes
    // through the readers twice, at binding and again at landing, which is what the warning count
    // below watches.
    node["constraints"].push_back(
        {{"id", "k_expr"}, {"constraintName", "radius"}, {"geometries", {"C1"}}, {"value", "=noSuchParameter*2"}});
    node["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    json doc = {{"version", 2}, {"units", {{"length", "mm"}}}, {"bodies", {node}}};
    ProMdl part = NewPart("built");
    std::string error;
    ASSERT_TRUE(V2Ingest(doc, &error)) << error;
    V2BindModelLengthUnit(part, doc);
    // Drops whatever ingesting and binding reported, so that the warnings counted below come from
    // building the sketch.
    featureWarnings.clear();
    // A constraint value the readers cannot evaluate: binding has reported it once.
    const std::size_t documentWarnings = g_v2doc.warnings.size();
    BuildSketch(doc["bodies"][0], &part);
    EXPECT_TRUE(sketchFeatureMap.count("sk_land"));
    // Binding reported what the readers found in these constraints; landing them does not report it again.
    EXPECT_EQ(g_v2doc.warnings.size(), documentWarnings);

    std::vector<std::string> verdicts;
    for (const FeatureWarning& w : featureWarnings)
        if (w.reason.rfind("[skconstr-verdict] sketch=sk_land ", 0) == 0) verdicts.push_back(w.reason);
    ASSERT_EQ(verdicts.size(), 1u);
    for (const char* entry : {"k_dist=landed", "k_rad=value-mismatch", "k_bad=unsatisfied", "k_unknown=invalid"})
        EXPECT_NE(verdicts[0].find(entry), std::string::npos) << entry << " in " << verdicts[0];
    EXPECT_NE(verdicts[0].find("moved=0 "), std::string::npos) << verdicts[0];
    // Both created dimensions were recorded, then bound once the feature was placed.
    EXPECT_EQ(SketchDimRegistry.count("sk_land"), 0u);
    const std::string log = EngineLog();
    // Thirteen are declared: the twelve of the fixture and the one added above.
    EXPECT_NE(log.find("[skconstr] 草图 sk_land：DSL 声明 13 条"), std::string::npos);
    EXPECT_NE(log.find("[secdim] 草图 sk_land：2 条尺寸约束落定后 sd#->d# 对应表 2 对；改成 DSL 变量名 2 条"),
              std::string::npos);
}

// Each dimension of a sketch lands as the host gave it, without the section's table of dimensions read again for
// it: a rectangle with 4 and with 16 construction lines in it, each with its length as drawn, lists a few ids per
// dimension.
TEST_F(SketchConstraintsTest, ASketchsDimensionsLandWithoutTheirTableReadForEach) {
    for (const int n : {4, 16}) {
        SCOPED_TRACE(n);
        json geometries = json::array(), constraints = json::array();
        // The fifth corner repeats the first, so side k can run from corner k to corner k + 1 and
        // the fourth side closes the rectangle. The width grows with n to make room for the inner
        // lines.
        const double w = 10.0 * n, corners[5][2] = {{0, -5}, {w, -5}, {w, 5}, {0, 5}, {0, -5}};
        for (int k = 0; k < 4; ++k)
            geometries.push_back({{"id", "p" + std::to_string(k)},
                                  {"type", "line"},
                                  {"x1", corners[k][0]},
                                  {"y1", corners[k][1]},
                                  {"x2", corners[k + 1][0]},
                                  {"y2", corners[k + 1][1]}});
        for (int i = 0; i < n; ++i) {
            const std::string line = "cl" + std::to_string(i);
            // Line i runs from 10i + 2.5 to 10i + 7.5 at y = 0, so it is 5 long and lies apart
            // from its neighbours and from the border at y = ±5. For n = 4 the last one ends at
            // 37.5, inside the width of 40.
            geometries.push_back({{"id", line},
                                  {"type", "line"},
                                  {"x1", 10.0 * i + 2.5},
                                  {"y1", 0},
                                  {"x2", 10.0 * i + 7.5},
                                  {"y2", 0},
                                  {"construction", true}});
            // Start and end of the same line with the value 5, which equals the drawn length, so
            // the dimensions land without a mismatch.
            constraints.push_back(
                {{"id", "k" + std::to_string(i)},
                 {"constraintName", "ppDist"},
                 {"value", 5},
                 {"geometries", {{{"geom", line}, {"part", "start"}}, {{"geom", line}, {"part", "end"}}}}});
        }
        const json node = {{"id", "sk_dims"},          {"type", "sketch"},
                           {"name", "SK_DIMS"},        {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                           {"geometries", geometries}, {"constraints", constraints}};
        json doc = {{"version", 2}, {"units", {{"length", "mm"}}}, {"bodies", {node}}};
        ProMdl part = NewPart("dims" + std::to_string(n));
        std::string error;
        ASSERT_TRUE(V2Ingest(doc, &error)) << error;
        V2BindModelLengthUnit(part, doc);
        featureWarnings.clear();
        // The counters run on, so the work of this build is the difference from these two values.
        const long listed = simhost::SectionDimensionIdsListed();
        const long read = simhost::SectionPartDimensionsRead();
        BuildSketch(doc["bodies"][0], &part);
        EXPECT_TRUE(sketchFeatureMap.count("sk_dims"));
        // Linear in n, at most 32 ids for n = 16. Listing the growing table after each new
        // dimension would come to 1 + 2 + … + 16 = 136 ids.
        EXPECT_LE(simhost::SectionDimensionIdsListed() - listed, 2 * n);
        // The pairs of section and part dimensions, listed after the sketch is placed, read each part dimension
        // once a listing.
        EXPECT_LE(simhost::SectionPartDimensionsRead() - read, 4 * n);
        std::string verdict;
        for (const FeatureWarning& w : featureWarnings)
            if (w.reason.rfind("[skconstr-verdict] sketch=sk_dims ", 0) == 0) verdict = w.reason;
        EXPECT_NE(verdict.find(" landedDim=" + std::to_string(n) + " "), std::string::npos) << verdict;
        // Both rounds use the id "sk_dims"; without the reset the second would start with the
        // registered state of the first.
        ResetEngineState();
    }
}

// The operator's probe runs the experiments its tokens name, in its own order, and logs the host's answers.
TEST_F(SketchConstraintsTest, TheProbeRunsTheExperimentsItsTokensName) {
    struct Case {
        // The tokens may be separated by commas or spaces and are matched case-sensitively, so
        // "SECDIM" is echoed in the log but starts nothing. The token "segments" is expected to
        // run the ents experiment, whose name it contains.
        const char* tokens;
        // These texts must appear in this order. For "redun,secdim" the secdim entry comes first,
        // so the sequence belongs to the probe and not to the token string.
        std::vector<const char*> inOrder;
        std::vector<const char*> absent;
        bool leftSideUp = false;
    } cases[] = {
        {"", {"token=[]"}, {"[probe:"}},
        {"redun,secdim", {"[probe:secdim]", "[probe:redun] skc type=7(ent 0 sense 1, ent 2 sense 1)"}, {"[probe:del]"}},
        {"SECDIM", {"token=[SECDIM]"}, {"[probe:"}},
        // The left side drawn up from the origin: the first and third lines already share their start.
        {"arr",
         {"[probe:arr] skc type=0(ent 0 sense 2, ent 2 sense 2) GetSelected=0/0 Create=-5"},
         {"ProArrayAlloc 失败"},
         true},
        {"segments del mkconstr",
         {"[probe:ents] skc EntityIdsGet=0 共 4 个 { 0:LINE, 1:LINE, 2:LINE, 3:LINE }", "[probe:del] skc 删 id=",
          "**删得掉**", "[probe:mkconstr] skc EntityAdd=0 id=4 ConstructionSet=0 IsConstruction(get=0)=1"},
         {"[probe:secdim]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens);
        // The log keeps growing over the cases. Searching from this offset keeps the entries of an
        // earlier case from meeting this case's expectations or breaking its absent list.
        const std::size_t start = EngineLog().size();
        WithSection(
            [&](ProSection s) {
                AddLine(s, 0, 0, 10, 0);
                AddLine(s, 10, 0, 10, 5);
                // The order of the lines fixes their ids, and the expected texts name entities 0
                // and 2. Here entity 2 starts at the same corner as entity 0. In the other branch
                // entity 2 is the top side, parallel to entity 0, which the redun text relies on.
                if (c.leftSideUp) {
                    AddLine(s, 0, 0, 0, 5);
                    AddLine(s, 10, 5, 0, 5);
                } else {
                    AddLine(s, 10, 5, 0, 5);
                    AddLine(s, 0, 5, 0, 0);
                }
            },
            [&](ProSection s) {
                const int before = CountSectionConstraints(s);
                RunSectionConstraintProbe(s, "skc", c.tokens);
                // The call without tokens must leave the section as it was. The experiments may
                // change it, so for them the count is not compared.
                if (std::string(c.tokens).empty()) {
                    EXPECT_EQ(CountSectionConstraints(s), before);
                }
            });
        const std::string log = EngineLog().substr(start);
        std::size_t at = 0;
        for (const char* text : c.inOrder) {
            const std::size_t found = log.find(text, at);
            EXPECT_NE(found, std::string::npos) << text << "\n" << log;
            // The position moves on only after a match, so one missing text does not make the
            // following ones fail as well.
            if (found != std::string::npos) at = found;
        }
        for (const char* text : c.absent) EXPECT_EQ(log.find(text), std::string::npos) << text;
    }
    // A null section yields -1 and not 0, which keeps "could not be read" apart from "has no
    // constraints".
    EXPECT_EQ(CountSectionConstraints(nullptr), -1);
}

}  // namespace

// ---- Upkeep of a rebuilt copy's constraints ----------------------------------------------------------------

namespace upkeep {

json Ref(const std::string& geom, const std::string& part) { return {{"geom", geom}, {"part", part}}; }

TEST(ConstraintUpkeepTest, DropsWhatNamesTrimmedGeometryAndListsTheFirstSix) {
    // Only "a" and "keep" exist. k1 names a datum and a missing line, and its note lists just the
    // missing one. k2 misses both of its references and is still counted once. The constraint on
    // $origin and the one without a geometries member name nothing that was trimmed, so they stay.
    json node = {
        {"geometries", {{{"id", "a"}}, {{"id", "keep"}}}},
        {"constraints",
         {{{"id", "k1"}, {"constraintName", "parallel"}, {"geometries", {"$x_axis", "gone"}}},
          {{"id", "k2"}, {"constraintName", "coincidence"}, {"geometries", {Ref("x", "end"), Ref("y", "start")}}},
          {{"id", "k3"}, {"constraintName", "horizon"}, {"geometries", {"keep"}}},
          {{"constraintName", "fix"}, {"geometries", {"$origin"}}},
          {{"id", "k5"}, {"constraintName", "equal"}}}}};
    std::string notes;
    EXPECT_EQ(DropConstraintsOnTrimmedEntities(node, &notes), 2);
    EXPECT_EQ(notes, "k1(parallel 指向已被剪掉的 gone)；k2(coincidence 指向已被剪掉的 x,y)");
    // The survivors keep their order, including the one without an id.
    ASSERT_EQ(node["constraints"].size(), 3u);
    EXPECT_EQ(node["constraints"][0]["id"], "k3");
    EXPECT_EQ(node["constraints"][1]["constraintName"], "fix");
    EXPECT_EQ(node["constraints"][2]["id"], "k5");

    // Eight broken ones: all counted, six named; without geometries every geometry reference is broken.
    json many = {{"constraints", json::array()}};
    for (int i = 0; i < 8; ++i)
        many["constraints"].push_back(
            {{"id", "c" + std::to_string(i)}, {"constraintName", "vertical"}, {"geometries", {"L"}}});
    many["constraints"].push_back({{"id", "datum"}, {"geometries", {"$y_axis"}}});
    notes.clear();
    EXPECT_EQ(DropConstraintsOnTrimmedEntities(many, &notes), 8);
    int entries = 1;
    // Counts the separators, so five of them make six entries. The character takes several bytes
    // in UTF-8, but searching on from p + 1 cannot match inside it.
    for (std::size_t p = notes.find("；"); p != std::string::npos; p = notes.find("；", p + 1)) ++entries;
    EXPECT_EQ(entries, 6) << notes;
    ASSERT_EQ(many["constraints"].size(), 1u);
    EXPECT_EQ(many["constraints"][0]["id"], "datum");
    // A second pass finds nothing more to drop, and a null pointer for the notes is accepted.
    EXPECT_EQ(DropConstraintsOnTrimmedEntities(many, nullptr), 0);
}

TEST(ConstraintUpkeepTest, NothingBrokenLeavesTheArrayInPlace) {
    json node = {{"geometries", {{{"id", "a"}}}}, {"constraints", {{{"id", "k"}, {"geometries", {"a"}}}}}};
    const json* before = &node["constraints"][0];
    EXPECT_EQ(DropConstraintsOnTrimmedEntities(node, nullptr), 0);
    // The element has the same address as before, so the array was not rebuilt when there was
    // nothing to remove.
    EXPECT_EQ(&node["constraints"][0], before);
    json empty = {{"constraints", json::array()}};
    EXPECT_EQ(DropConstraintsOnTrimmedEntities(empty, nullptr), 0);
}

TEST(ConstraintUpkeepTest, SwapsStartAndEndOfReversedGeometryOnly) {
    json node = {{"constraints",
                  {{{"geometries", {Ref("L", "start"), Ref("L", "end"), Ref("L", "mid"), "L", Ref("M", "start")}}},
                   {{"id", "no-refs"}}}}};
    // The count is of references, not of constraints: the start and the end of L. "mid" has no
    // counterpart, the plain string "L" names no part, and M is not in the reversed set. Each
    // reference is changed once, as a second change would restore it.
    EXPECT_EQ(SwapReversedEndpointParts(node, {"L"}), 2);
    const json& refs = node["constraints"][0]["geometries"];
    EXPECT_EQ(refs[0]["part"], "end");
    EXPECT_EQ(refs[1]["part"], "start");
    EXPECT_EQ(refs[2]["part"], "mid");
    EXPECT_EQ(refs[3], "L");
    EXPECT_EQ(refs[4]["part"], "start");
    json none = json::object();
    // A sketch without a constraints member is accepted and gives 0.
    EXPECT_EQ(SwapReversedEndpointParts(none, {"L"}), 0);
}

}  // namespace upkeep

// ---- Construction entities for constraints ------------------------------------------------------------------

namespace construction {

// A snapshot of one entity, copied out while the section is open, so that a test can check it
// after Run has returned.
struct Added {
    int type = 0;
    bool construction = false;
    double a[4] = {0, 0, 0, 0};  // line ends, a point, or an arc's start and end angle
};

class ConstructionEntitiesTest : public SketchConstraintsTest {
protected:
    void TearDown() override {
        // The override outlives a single test object, so it is dropped here; otherwise a later
        // test would look for its switch files in this test's directory.
        win32sim::SetModuleFileNameOverride("");
        SketchConstraintsTest::TearDown();
    }

    // Ingests the document (its first body is the sketch), binds it to a millimetre part and adds the sketch's
    // solid lines to a live section as section filling does; then runs the step with `map`.
    void Run(json doc, const SectionPlaneMap& map) {
        // Kept as a member because Node() and the checks read the ingested document after Run has
        // returned.
        doc_ = std::move(doc);
        std::string error;
        ASSERT_TRUE(V2Ingest(doc_, &error)) << error;
        // The counter gives each run a part name of its own, since several tests call Run more
        // than once.
        ProMdl part = NewPart("cons" + std::to_string(runs_++));
        V2BindModelLengthUnit(part, doc_);
        json& node = doc_["bodies"][0];
        Sketch(part, "TOP", "CONS", [&](ProSection s) {
            ids_.clear();
            // Leaves out construction lines, because adding those is the job of the step under
            // test, and the lines in omit_, which stand for profile lines the section lacks.
            for (const json& g : node["geometries"])
                if (g["type"] == "line" && IsBuildableEntity(g) && !g.value("construction", false) &&
                    !omit_.count(g["id"]))
                    ids_[g["id"]] = AddLine(s, g["x1"], g["y1"], g["x2"], g["y2"]);
            // The step adds to ids_ in place. The copy lets the loop below tell the new entries
            // from the profile lines put in above.
            const SectionIdMap before = ids_;
            stash_ = SectionConstraintStash();
            AddConstraintConstructionEntities(s, node, map, &ids_, node["id"], &stash_);
            // The second call gets the same id map and stash, as the first one left them.
            if (twice_) AddConstraintConstructionEntities(s, node, map, &ids_, node["id"], &stash_);
            added_.clear();
            for (const auto& kv : ids_) {
                if (before.count(kv.first)) continue;
                Pro2dEntdef* e = nullptr;
                ASSERT_EQ(ProSectionEntityGet(s, kv.second, &e), PRO_TK_NO_ERROR);
                Added a;
                a.type = e->type;
                ProBoolean c = PRO_B_FALSE;
                ProSectionEntityIsConstruction(s, kv.second, &c);
                a.construction = c == PRO_B_TRUE;
                // A centre line shares the layout of a line, so both are read through the line
                // definition.
                if (e->type == PRO_2D_LINE || e->type == PRO_2D_CENTER_LINE) {
                    auto* l = reinterpret_cast<Pro2dLinedef*>(e);
                    a.a[0] = l->end1[0], a.a[1] = l->end1[1], a.a[2] = l->end2[0], a.a[3] = l->end2[1];
                } else if (e->type == PRO_2D_POINT) {
                    auto* p = reinterpret_cast<Pro2dPointdef*>(e);
                    a.a[0] = p->pnt[0], a.a[1] = p->pnt[1];
                } else if (e->type == PRO_2D_ARC) {
                    auto* r = reinterpret_cast<Pro2dArcdef*>(e);
                    a.a[0] = r->start_angle, a.a[1] = r->end_angle;
                }
                added_[kv.first] = a;
            }
        });
    }

    const json& Node() { return doc_["bodies"][0]; }

    // A closed 10×10 profile l1 to l4, running counterclockwise from the origin. `extra` is
    // appended after these lines and `more` after the sketch, so the sketch stays the first body,
    // where Run and Node() look for it.
    static json Square(json extra, json constraints, json more = json::array()) {
        json geoms = {{{"id", "l1"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 10}, {"y2", 0}},
                      {{"id", "l2"}, {"type", "line"}, {"x1", 10}, {"y1", 0}, {"x2", 10}, {"y2", 10}},
                      {{"id", "l3"}, {"type", "line"}, {"x1", 10}, {"y1", 10}, {"x2", 0}, {"y2", 10}},
                      {{"id", "l4"}, {"type", "line"}, {"x1", 0}, {"y1", 10}, {"x2", 0}, {"y2", 0}}};
        for (const json& g : extra) geoms.push_back(g);
        json bodies = {{{"id", "sk"},
                        {"type", "sketch"},
                        {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                        {"geometries", geoms},
                        {"constraints", constraints}}};
        for (const json& n : more) bodies.push_back(n);
        return {{"version", 2}, {"units", {{"length", "mm"}}}, {"bodies", bodies}};
    }

    json doc_;
    SectionIdMap ids_;
    SectionConstraintStash stash_;
    std::map<std::string, Added> added_;
    std::set<std::string> omit_;  // solid lines left out of the section
    bool twice_ = false;
    int runs_ = 0;
};

// Vertical at x = 5 from y = -5 to 15, so it runs parallel to l2 and crosses the middle of the
// square.
const json kConstructionLine = {{"id", "cl"}, {"type", "line"},      {"x1", 5}, {"y1", -5}, {"x2", 5},
                                {"y2", 15},   {"construction", true}};

TEST_F(ConstructionEntitiesTest, ProfileOnlyReferencesLeaveJustTheMapStash) {
    SectionPlaneMap turned;
    turned.valid = true;
    // A quarter turn, (x, y) to (-y, x). It differs from the identity in all four coefficients, so
    // a stash left at its defaults would be noticed.
    turned.m0 = 0, turned.m1 = -1, turned.m3 = 1, turned.m4 = 0;
    const json before = Square({}, {{{"id", "h"}, {"constraintName", "horizon"}, {"geometries", {"l1"}}}});
    // The constraint refers to l1, which is already in the section, so nothing has to be added.
    // The map is still handed on, because the landing needs it to decide between horizontal and
    // vertical.
    Run(before, turned);
    EXPECT_TRUE(stash_.map.valid);
    EXPECT_EQ(std::vector<double>({stash_.map.m0, stash_.map.m1, stash_.map.m3, stash_.map.m4}),
              std::vector<double>({0, -1, 1, 0}));
    EXPECT_TRUE(stash_.constructionGeoms.empty());
    // What the landing needs travels in the stash, not in the document.
    for (const auto& member : Node().items()) EXPECT_NE(member.key().rfind("__", 0), 0u) << member.key();
    EXPECT_TRUE(added_.empty());
    EXPECT_EQ(EngineLog().find("[skconstr] 草图 sk：约束引用到"), std::string::npos);
}

TEST_F(ConstructionEntitiesTest, SwitchesOffAddingButNotTheMapStash) {
    // A deployment root of the test's own, so that no other test sees the switches.
    std::filesystem::create_directories(dir_ + "/plugin");
    win32sim::SetModuleFileNameOverride(dir_ + "/plugin/quorvane.so");
    SectionPlaneMap turned;
    turned.valid = true;
    turned.m0 = 0, turned.m1 = -1, turned.m3 = 1, turned.m4 = 0;
    for (const char* file : {"zelto_no_skconstr.txt", "zelto_no_skconstr_construction.txt"}) {
        // The file's presence is the switch; it is left empty. The temporary stream closes at the
        // end of the statement, so the file exists before Run starts.
        std::ofstream(dir_ + "/plugin/" + file) << "";
        // json::array keeps this a list of one. Plain braces around a single json value can be
        // taken as a copy of it, and Square would then walk over the members of the line itself.
        Run(Square(json::array({kConstructionLine}),
                   {{{"id", "p"}, {"constraintName", "parallel"}, {"geometries", {"l2", "cl"}}}}),
            turned);
        // Removed before the next round, so that each of the two switches is tested alone.
        std::filesystem::remove(dir_ + "/plugin/" + file);
        EXPECT_TRUE(stash_.map.valid && stash_.map.m1 == -1) << file;
        EXPECT_TRUE(stash_.constructionGeoms.empty()) << file;
        EXPECT_TRUE(added_.empty()) << file;
    }
}

TEST_F(ConstructionEntitiesTest, SymmetryAxisBecomesACentreLineAndOtherLinesConstructionLines) {
    // The first reference of a symmetry is its axis, which makes "cl" a centre line here. In the
    // second run the same line is a plain partner of a parallel and becomes an ordinary line with
    // the construction flag.
    Run(Square(json::array({kConstructionLine}),
               {{{"id", "s"},
                 {"constraintName", "symmetry"},
                 {"geometries", {"cl", {{"geom", "l1"}, {"part", "start"}}, {{"geom", "l1"}, {"part", "end"}}}}}}),
        SectionPlaneMap{});
    ASSERT_EQ(added_.count("cl"), 1u);
    EXPECT_EQ(added_["cl"].type, PRO_2D_CENTER_LINE);

    Run(Square(json::array({kConstructionLine}),
               {{{"id", "p"}, {"constraintName", "parallel"}, {"geometries", {"l2", "cl"}}},
                {{"id", "bad"}, {"constraintName", "parallel"}, {"geometries", {"$y_axis"}}}}),
        SectionPlaneMap{});
    ASSERT_EQ(added_.count("cl"), 1u);
    EXPECT_EQ(added_["cl"].type, PRO_2D_LINE);
    EXPECT_TRUE(added_["cl"].construction);
    EXPECT_EQ(added_.count("$y_axis"), 0u);  // the illegal constraint names nothing
    // Run starts with an empty stash, so this counts the second run alone: "cl", and nothing for
    // the invalid constraint.
    ASSERT_EQ(stash_.constructionGeoms.size(), 1u);
    EXPECT_EQ(stash_.constructionGeoms[0]["id"], "cl");
}

TEST_F(ConstructionEntitiesTest, LinesOtherFeaturesUseAsAxesAreAddedUnlessProfileOrOwnRevolveAxis) {
    // Outside the square at x = -5. The rotate below takes it as its axis and revolves this very
    // sketch, and for that reason it must stay out.
    const json ownAxis = {{"id", "ra"}, {"type", "line"},      {"x1", -5}, {"y1", 0}, {"x2", -5},
                          {"y2", 10},   {"construction", true}};
    // The array takes its direction from "cl" and names the profile line l2 as its axis, so one
    // node tests both an added and a skipped reference. The sketch has no constraints of its own,
    // so these uses are the sole reason to add something.
    const json others = {{{"id", "pat"}, {"type", "linearArray"}, {"direction", "cl"}, {"axis", "l2"}},
                         {{"id", "rev"}, {"type", "rotate"}, {"sketchIds", {"sk"}}, {"rotateAxis", "ra"}}};
    omit_ = {"l2"};  // a profile line the section lacks is still not construction geometry
    Run(Square({kConstructionLine, ownAxis}, json::array(), others), SectionPlaneMap{});
    ASSERT_EQ(added_.count("cl"), 1u);
    EXPECT_EQ(added_["cl"].type, PRO_2D_CENTER_LINE);
    EXPECT_EQ(ids_.count("l2"), 0u);
    EXPECT_EQ(added_.count("ra"), 0u);
}

TEST_F(ConstructionEntitiesTest, VertexPositionsAreScaledToTheModelAndMapped) {
    json doc = Square(
        {{{"id", "v"}, {"type", "vertex"}, {"position", {3, 4}}}},
        {{{"id", "c"}, {"constraintName", "coincidence"}, {"geometries", {"v", {{"geom", "l1"}, {"part", "start"}}}}}});
    // The document is in centimetres and the part in millimetres, so (3, 4) must reach the section
    // as (30, 40).
    doc["units"]["length"] = "cm";
    Run(doc, SectionPlaneMap{});
    ASSERT_EQ(added_.count("v"), 1u);
    EXPECT_EQ(added_["v"].type, PRO_2D_POINT);
    EXPECT_NEAR(added_["v"].a[0], 30, 1e-12);
    EXPECT_NEAR(added_["v"].a[1], 40, 1e-12);
    // The stash holds the converted position, in the x and y form, whatever form the document
    // used. The landing compares it with section coordinates, so the raw values would be off by a
    // factor of ten.
    EXPECT_EQ(stash_.constructionGeoms[0]["position"], json({{"x", 30.0}, {"y", 40.0}}));
}

TEST_F(ConstructionEntitiesTest, ArcAnglesFollowTheSweepAndAMirroredMap) {
    const json arc = {{"id", "a"},     {"type", "arc"}, {"center", {0, 0}}, {"start", {5, 0}},
                      {"end", {0, 5}}, {"radius", 5},   {"sweep", true},    {"construction", true}};
    const json cons = {{{"id", "r"}, {"constraintName", "radius"}, {"geometries", {"a"}}, {"value", 5}}};
    // The start lies at angle 0 and the end at π/2. The host draws counterclockwise from the first
    // angle to the second, so the sweep, which goes the other way round, is stored from π/2 to 2π;
    // the 0 becomes 2π to keep the second angle the larger.
    Run(Square(json::array({arc}), cons), SectionPlaneMap{});
    ASSERT_EQ(added_.count("a"), 1u);
    EXPECT_NEAR(added_["a"].a[0], kPi / 2, 1e-12);
    EXPECT_NEAR(added_["a"].a[1], 2 * kPi, 1e-12);

    json plain = arc;
    plain["sweep"] = false;
    SectionPlaneMap mirror;
    mirror.valid = true;
    // Negates x and keeps y. Such a mirror reverses the sense of rotation, so an arc that was
    // counterclockwise in the sketch is clockwise in the section.
    mirror.m0 = -1;
    mirror.m4 = 1;
    Run(Square(json::array({plain}), cons), mirror);
    ASSERT_EQ(added_.count("a"), 1u);
    // Start (5,0) maps to (-5,0) at π, end (0,5) stays at π/2: drawn from the end's angle to the start's.
    EXPECT_NEAR(added_["a"].a[0], kPi / 2, 1e-12);
    EXPECT_NEAR(added_["a"].a[1], kPi, 1e-12);
    // The flag turns from false to true together with the mirrored points. Start, end and sweep
    // must agree, or a reader of the stash would take the other part of the circle.
    EXPECT_EQ(stash_.constructionGeoms[0]["sweep"], true);
}

TEST_F(ConstructionEntitiesTest, DatumsBecomeAPointAndCentreLinesThroughTheMappedOrigin) {
    // $origin and $x_axis are not among the sketch's geometries, so the step has to create them
    // from their names alone.
    const json cons = {{{"id", "o"},
                        {"constraintName", "coincidence"},
                        {"geometries", {"$origin", {{"geom", "l1"}, {"part", "start"}}}}},
                       {{"id", "x"}, {"constraintName", "parallel"}, {"geometries", {"$x_axis", "l1"}}}};
    Run(Square({}, cons), SectionPlaneMap{});
    ASSERT_EQ(added_.count("$x_axis"), 1u);
    EXPECT_EQ(added_["$x_axis"].type, PRO_2D_CENTER_LINE);
    // Without a valid map the axis keeps its direction and its second end lies at (10, 0). The
    // exchanged map below sends that end to (0, 10).
    EXPECT_NEAR(added_["$x_axis"].a[2], 10, 1e-12);
    EXPECT_NEAR(added_["$x_axis"].a[3], 0, 1e-12);
    EXPECT_EQ(added_["$origin"].type, PRO_2D_POINT);

    SectionPlaneMap swap;
    swap.valid = true;
    swap.m0 = 0, swap.m1 = 1, swap.m3 = 1, swap.m4 = 0;
    Run(Square({}, cons), swap);
    EXPECT_NEAR(added_["$x_axis"].a[2], 0, 1e-12);
    EXPECT_NEAR(added_["$x_axis"].a[3], 10, 1e-12);
    // The message counts both datums: the point for $origin and the centre line for $x_axis.
    EXPECT_NE(EngineLog().find("草图基准落成截面构造图元 2 个"), std::string::npos);
}

TEST_F(ConstructionEntitiesTest, SplinesAreSkippedWithANoteAndASecondCallAppends) {
    const json spline = {
        {"id", "sp"},          {"type", "spline"}, {"controlPoints", {{0, 0}, {3, 3}, {7, 3}, {10, 0}}},
        {"degree", 3},         {"knots", {0, 1}},  {"mults", {4, 4}},
        {"construction", true}};
    // One constraint needs the spline, which cannot be added, and the other needs "cl", which can.
    // A skipped entity therefore must not stop the rest.
    const json cons = {{{"id", "t"}, {"constraintName", "tangency"}, {"geometries", {"sp", "l1"}}},
                       {{"id", "p"}, {"constraintName", "parallel"}, {"geometries", {"l2", "cl"}}}};
    twice_ = true;
    Run(Square({spline, kConstructionLine}, cons), SectionPlaneMap{});
    int notes = 0;
    for (const FeatureWarning& w : featureWarnings)
        if (w.reason.find("没能作为构造图元加进截面") != std::string::npos) {
            ++notes;
            EXPECT_NE(w.reason.find("sp（类型 spline 暂不作为构造图元加入）"), std::string::npos) << w.reason;
            EXPECT_EQ(w.featName, "sk");
        }
    // The spline never enters the id map, so the second call tries it again and reports it again.
    EXPECT_EQ(notes, 2);  // once per call
    // The second call finds "cl" in the id map already and adds nothing new for it.
    ASSERT_EQ(stash_.constructionGeoms.size(), 1u);
}

TEST_F(ConstructionEntitiesTest, AnEntityThatWillNotStayConstructionIsDeletedAgain) {
    // The entity is created, but the host then refuses to mark it as construction. Left in the
    // section it would count as part of the profile, so it must be deleted again.
    protk::ScriptStatus("ProSectionEntityConstructionSet", 1, PRO_TK_GENERAL_ERROR);
    Run(Square(json::array({kConstructionLine}),
               {{{"id", "p"}, {"constraintName", "parallel"}, {"geometries", {"l2", "cl"}}}}),
        SectionPlaneMap{});
    // Its id must be missing from the map too, or the landing would refer to an entity that no
    // longer exists.
    EXPECT_EQ(ids_.count("cl"), 0u);
    EXPECT_NE(EngineLog().find("标记构造型失败（ConstructionSet=-1"), std::string::npos);
    bool noted = false;
    for (const FeatureWarning& w : featureWarnings)
        noted = noted || w.reason.find("cl（标记构造型失败）") != std::string::npos;
    EXPECT_TRUE(noted);
}

}  // namespace construction
