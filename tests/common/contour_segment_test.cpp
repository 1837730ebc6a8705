/*
 * Checks the path from sketch JSON to a trimmed contour. ReadContourSegment turns one entity into
 * a ContourSegment that keeps a pointer to its JSON, the geometric helpers locate points and find
 * crossings on such segments, and TrimContour cuts overshooting ends and writes the new
 * coordinates back through those pointers. The JSON array must therefore stay alive and unmoved
 * while its segments are in use. TrimContour answers 0 when nothing needs cutting, a positive
 * count after cuts, and -1 with a reason when it declines.
 */
#include "common/contour_segment.h"

#include <cmath>

#include <gtest/gtest.h>
#include "platform/math_constants.h"

using nlohmann::json;
using namespace zelto;

namespace {
// Each inner pair starts with a string, which is what makes nlohmann build an object here and not
// a nested array.
json Line(const std::string& id, double x1, double y1, double x2, double y2) {
    return {{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

// Reads every entity of `geoms` as a segment; the entities stay owned by `geoms`.
std::vector<ContourSegment> Segments(json& geoms) {
    std::vector<ContourSegment> segs;
    // The loop variable has to be a reference: the segment stores the entity's address, and a copy
    // would leave a dangling pointer after each round.
    for (json& e : geoms) {
        ContourSegment s;
        EXPECT_TRUE(ReadContourSegment(e, e["id"].get<std::string>(), s)) << e.dump();
        segs.push_back(s);
    }
    return segs;
}

}  // namespace

// Pins the reading of each entity kind. Kind, ends, sweep and length are compared only for rows
// that are expected to succeed.
TEST(ContourSegment, ReadsEntities) {
    struct Case {
        const char* name;
        json entity;
        bool ok;
        ContourSegmentKind kind;
        bool hasEnds;
        double sweep;
        double length;
    };
    // Without a sweep flag an arc runs counter-clockwise, so (1,0) to (0,1) gives +pi/2; with
    // sweep true it takes the other way round, -3*pi/2. Length is the absolute sweep times the
    // radius: with radius 0 and a start at distance 2 it is 2*pi/2 = pi. A closed arc reports no
    // ends, but a closed spline does. Coordinates must already be numbers, so "=w" is refused.
    const Case cases[] = {
        {"zero-length line", Line("l", 0, 0, 0, 0), false, ContourSegmentKind::Line, true, 0, 0},
        {"expression coordinate",
         {{"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", "=w"}, {"y2", 0}},
         false,
         ContourSegmentKind::OpenCurve,
         false,
         0,
         0},
        {"line", Line("l", 0, 0, 3, 4), true, ContourSegmentKind::Line, true, 0, 5},
        {"ccw arc",
         {{"type", "arc"}, {"center", {0, 0}}, {"start", {1, 0}}, {"end", {0, 1}}},
         true,
         ContourSegmentKind::Arc,
         true,
         kPi / 2,
         kPi / 2},
        {"cw arc",
         {{"type", "arc"}, {"center", {0, 0}}, {"start", {1, 0}}, {"end", {0, 1}}, {"sweep", true}},
         true,
         ContourSegmentKind::Arc,
         true,
         -3 * kPi / 2,
         3 * kPi / 2},
        {"arc radius 0 falls back to start distance",
         {{"type", "arc"}, {"center", {0, 0}}, {"start", {2, 0}}, {"end", {0, 2}}, {"radius", 0}},
         true,
         ContourSegmentKind::Arc,
         true,
         kPi / 2,
         kPi},
        {"arc start at centre",
         {{"type", "arc"}, {"center", {0, 0}}, {"start", {0, 0}}, {"end", {0, 1}}},
         false,
         ContourSegmentKind::Arc,
         false,
         0,
         0},
        {"closed arc",
         {{"type", "arc"}, {"center", {0, 0}}, {"start", {1, 0}}, {"end", {1, 0}}},
         true,
         ContourSegmentKind::Closed,
         false,
         0,
         0},
        {"object points",
         {{"type", "arc"},
          {"center", {{"x", 0}, {"y", 0}}},
          {"start", {{"x", 1}, {"y", 0}}},
          {"end", {{"x", -1}, {"y", 0}}}},
         true,
         ContourSegmentKind::Arc,
         true,
         kPi,
         kPi},
        {"circle", {{"type", "circle"}}, true, ContourSegmentKind::Closed, false, 0, 0},
        {"spline",
         {{"type", "spline"}, {"controlPoints", {{0, 0}, {2, 3}, {5, 0}}}},
         true,
         ContourSegmentKind::OpenCurve,
         true,
         0,
         0},
        {"closed spline",
         {{"type", "spline"}, {"controlPoints", {{1, 1}, {2, 3}, {1, 1}}}},
         true,
         ContourSegmentKind::Closed,
         true,
         0,
         0},
        {"spline without points", {{"type", "spline"}}, true, ContourSegmentKind::OpenCurve, false, 0, 0},
    };
    for (const Case& c : cases) {
        json e = c.entity;
        ContourSegment s;
        EXPECT_EQ(ReadContourSegment(e, "id1", s), c.ok) << c.name;
        // The id and the entity pointer are checked before the early exit, as they must be set
        // even when reading fails.
        EXPECT_EQ(s.id, "id1");
        EXPECT_EQ(s.entity, &e);
        if (!c.ok) continue;
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_EQ(s.hasEnds, c.hasEnds) << c.name;
        EXPECT_NEAR(s.sweepAngle, c.sweep, 1e-12) << c.name;
        // A zero in the length column means that no length is checked for that row, as with
        // circles and splines.
        if (c.length > 0) {
            EXPECT_NEAR(s.length, c.length, 1e-12) << c.name;
        }
    }
}

// A sweep that is not a boolean raises json::type_error and does not return false, so a caller
// with unchecked input has to expect the exception.
TEST(ContourSegment, ArcSweepOfWrongTypeThrows) {
    json e = {{"type", "arc"}, {"center", {0, 0}}, {"start", {1, 0}}, {"end", {0, 1}}, {"sweep", "yes"}};
    ContourSegment s;
    EXPECT_THROW(ReadContourSegment(e, "a", s), json::type_error);
}

// Only the boolean true switches either flag on. The string "true", the number 1 and the
// expression "=1" all count as not set.
TEST(ContourSegment, ProfileAndSuppressionFlags) {
    EXPECT_FALSE(IsSolidProfileEntity(json{{"type", "vertex"}}));
    EXPECT_FALSE(IsSolidProfileEntity(json{{"type", "line"}, {"construction", true}}));
    EXPECT_TRUE(IsSolidProfileEntity(json{{"type", "line"}, {"construction", "true"}}));
    EXPECT_TRUE(IsSolidProfileEntity(json{{"type", "line"}, {"construction", false}}));
    EXPECT_FALSE(IsSolidProfileEntity(json("line")));
    EXPECT_TRUE(HasSuppressedFlag(json{{"suppressed", true}}));
    EXPECT_FALSE(HasSuppressedFlag(json{{"suppressed", 1}}));
    EXPECT_FALSE(HasSuppressedFlag(json{{"suppressed", "=1"}}));
}

// The last argument of WriteContourPoint selects [x,y] or {x,y}, and ReadContourPoint reports
// which form it found. Together they let a point be rewritten in the form it had.
TEST(ContourSegment, WritePointKeepsForm) {
    json e = json::object();
    WriteContourPoint(e, "a", {1, 2}, true);
    WriteContourPoint(e, "b", {3, 4}, false);
    EXPECT_EQ(e["a"], json::array({1.0, 2.0}));
    EXPECT_EQ(e["b"], (json{{"x", 3.0}, {"y", 4.0}}));
    Point2 p;
    bool isArray = false;
    EXPECT_TRUE(ReadContourPoint(e, "a", p, &isArray));
    EXPECT_TRUE(isArray);
    EXPECT_TRUE(ReadContourPoint(e, "b", p, &isArray));
    EXPECT_FALSE(isArray);
    EXPECT_EQ(p.x, 3.0);
}

TEST(ContourSegment, LocateOnArcWrapsBeforeStart) {
    json e = {{"type", "arc"}, {"center", {0, 0}}, {"start", {1, 0}}, {"end", {0, 1}}};
    ContourSegment s;
    ASSERT_TRUE(ReadContourSegment(e, "a", s));
    double along = 0, dist = 0;
    // The point lies at -pi/2 and the arc starts at 0, so the position wraps to 3*pi/2, beyond the
    // arc's own length of pi/2. A caller therefore has to compare `along` with the length to know
    // whether the point is on the arc. The distance is 2 - 1 = 1.
    LocateOnSegment(s, {0, -2}, along, dist);  // a quarter turn before the start
    EXPECT_NEAR(along, 3 * kPi / 2, 1e-12);
    EXPECT_NEAR(dist, 1, 1e-12);
}

TEST(ContourSegment, IntersectionsStayInsideBoth) {
    json g = json::array({Line("a", 0, 0, 10, 0),
                          Line("b", 5, -5, 5, 5),
                          Line("c", 10, 0, 10, 5),
                          Line("p", 0, 1, 10, 1),
                          {{"id", "arc"}, {"type", "arc"}, {"center", {0, 0}}, {"start", {5, 0}}, {"end", {-5, 0}}},
                          Line("t", -10, 5, 10, 5),
                          Line("v", 2.5, -5, 2.5, 5)});
    std::vector<ContourSegment> s = Segments(g);
    auto crossing = IntersectContourSegments(s[0], s[1], 0.001);
    ASSERT_EQ(crossing.size(), 1u);
    EXPECT_NEAR(crossing[0].x, 5, 1e-12);
    EXPECT_TRUE(IntersectContourSegments(s[0], s[2], 0.001).empty());  // meets at an end: no crossing
    EXPECT_TRUE(IntersectContourSegments(s[0], s[3], 0.001).empty());  // parallel
    // A tangent line touches the half circle twice at the same point: not exactly one crossing.
    EXPECT_EQ(IntersectContourSegments(s[5], s[4], 0.001).size(), 2u);
    // The circle's second point lies before the arc's start, so only the upper one counts.
    auto arcHit = IntersectContourSegments(s[6], s[4], 0.001);
    ASSERT_EQ(arcHit.size(), 1u);
    // At x = 2.5 on a circle of radius 5 the upper crossing has y = sqrt(18.75), about 4.33.
    EXPECT_NEAR(arcHit[0].y, std::sqrt(25.0 - 6.25), 1e-9);

    ContourSegment seg;
    json l = Line("l", 0, 0, 4, 0);
    ASSERT_TRUE(ReadContourSegment(l, "l", seg));
    // An offset of 0.0005 is within the tolerance of 0.001 and 0.01 is not. The line is treated as
    // unbounded, since the x ranges -1 to 1 and 0 to 4 only partly overlap. Two equal points
    // define no direction, so the answer is false.
    EXPECT_TRUE(BothEndsOnLine(seg, {-1, 0.0005}, {1, 0.0005}, 0.001));
    EXPECT_FALSE(BothEndsOnLine(seg, {-1, 0.01}, {1, 0.01}, 0.001));
    EXPECT_FALSE(BothEndsOnLine(seg, {1, 0}, {1, 0}, 0.001));
}

TEST(TrimContour, ClosedTriangleNeedsNothing) {
    json g = json::array({Line("a", 0, 0, 10, 0), Line("b", 10, 0, 5, 8), Line("c", 5, 8, 0, 0)});
    const json before = g;
    auto segs = Segments(g);
    TrimmedEndMap map;
    // A preset text shows that the reason is left alone when the contour already closes.
    std::string why = "keep";
    EXPECT_EQ(TrimContour(segs, 0.001, why, map), 0);
    EXPECT_EQ(why, "keep");
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(g, before);
}

// The start of b lies on a at (10,0), and a's own start meets the end of c. The part of a between
// these two contacts is kept and the tail from 10 to 12 is dropped, so x2 becomes 10. The map
// records under the entity's id which of its ends moved.
TEST(TrimContour, TJunctionCutsTheOvershoot) {
    json g = json::array({Line("a", 0, 0, 12, 0), Line("b", 10, 0, 10, 10), Line("c", 10, 10, 0, 0)});
    auto segs = Segments(g);
    TrimmedEndMap map;
    std::string why;
    ASSERT_EQ(TrimContour(segs, 0.001, why, map), 1) << why;
    EXPECT_EQ(g[0]["x2"], 10.0);
    EXPECT_EQ(g[0]["y2"], 0.0);
    EXPECT_EQ(g[0]["x1"], 0.0);
    ASSERT_EQ(map.count("a"), 1u);
    EXPECT_FALSE(map["a"].start);
    EXPECT_TRUE(map["a"].end);
    EXPECT_EQ(g[1], Line("b", 10, 0, 10, 10));
}

// Neither line ends on the other: a runs 1 past b, and b starts 1 before a. Their crossing at
// (10,0) becomes the end of a and the start of b.
TEST(TrimContour, CrossingNearACornerCutsBothToOnePoint) {
    json g = json::array({Line("a", 0, 0, 11, 0), Line("b", 10, -1, 10, 10), Line("c", 10, 10, 0, 0)});
    auto segs = Segments(g);
    TrimmedEndMap map;
    std::string why;
    ASSERT_EQ(TrimContour(segs, 0.001, why, map), 2) << why;
    // The comparison is exact and not within a tolerance, because both lines must receive the same
    // computed point for the corner to close without a gap.
    EXPECT_EQ(g[0]["x2"], g[1]["x1"]);
    EXPECT_EQ(g[0]["y2"], g[1]["y1"]);
    EXPECT_NEAR(g[0]["x2"].get<double>(), 10, 1e-12);
    EXPECT_TRUE(map["a"].end && !map["a"].start);
    EXPECT_TRUE(map["b"].start && !map["b"].end);
}

TEST(TrimContour, DeclinesAndWritesNothing) {
    struct Case {
        const char* name;
        json geoms;
        const char* reason;
    };
    // A line needs exactly two contacts to fix the part that is kept. In the branch case, d starts
    // at (5,0) on a, which gives contacts at 0, 5 and 10. In the case with two entities, the free
    // end (5,5) lies on both diagonals at once. A spline is never cut, so it must have readable
    // ends that meet a neighbour; otherwise the whole contour is declined, even if the lines alone
    // would close.
    const Case cases[] = {
        {"overshoot past both corners: the second crossing is never looked for",
         json::array(
             {Line("a", -1, 0, 11, 0), Line("b", 10, -1, 10, 10), Line("c", 10, 10, 0, 10), Line("d", 0, 10, 0, -1)}),
         "图元 a 只有 1 个接点（终点端既不与别的端点相接、也不落在别的图元上）—— 轮廓真的开口"},
        {"free end on two entities",
         json::array({Line("a", 5, 5, 5, 20), Line("b", 0, 0, 10, 10), Line("c", 0, 10, 10, 0)}),
         "图元 a 的自由端同时压在多条图元上，T 形接头不唯一"},
        {"branch on a line",
         json::array({Line("a", 0, 0, 10, 0), Line("b", 10, 0, 5, 8), Line("c", 5, 8, 0, 0), Line("d", 5, 0, 5, 8)}),
         "图元 a 上有 3 个接点（分叉，要恰好 2 个才能确定保留段）"},
        {"spline without points",
         json::array({Line("a", 0, 0, 12, 0),
                      Line("b", 10, 0, 10, 10),
                      Line("c", 10, 10, 0, 0),
                      {{"id", "s"}, {"type", "spline"}}}),
         "轮廓里的样条端点没有与相邻图元相接（或读不出首末点），出头裁断只支持直线与圆弧"},
        {"spline with a loose end, even with nothing to trim",
         json::array({Line("a", 0, 0, 10, 0),
                      Line("b", 10, 0, 0, 0),
                      {{"id", "s"}, {"type", "spline"}, {"controlPoints", {{0, 0}, {3, 3}}}}}),
         "轮廓里的样条端点没有与相邻图元相接（或读不出首末点），出头裁断只支持直线与圆弧"},
    };
    for (const Case& c : cases) {
        json g = c.geoms;
        const json before = g;
        auto segs = Segments(g);
        TrimmedEndMap map;
        std::string why;
        EXPECT_EQ(TrimContour(segs, 0.001, why, map), -1) << c.name;
        EXPECT_EQ(why, c.reason) << c.name;
        // A refusal leaves both the map and the JSON as they were, so the caller can carry on with
        // the untrimmed contour.
        EXPECT_TRUE(map.empty()) << c.name;
        EXPECT_EQ(g, before) << c.name;
    }
}

// The arc of radius 5 runs to 100 degrees and the line l2 comes down from (0,6), so they cross at
// (0,5). The arc loses its last 10 degrees and l2 its first unit. The arc's points came as objects
// and have to remain objects after the write.
TEST(TrimContour, ArcCrossedByALineKeepsObjectPoints) {
    const double a = 100.0 * kPi / 180.0;
    json g = json::array({Line("l1", 0, 0, 5, 0),
                          {{"id", "arc"},
                           {"type", "arc"},
                           {"center", {{"x", 0}, {"y", 0}}},
                           {"start", {{"x", 5}, {"y", 0}}},
                           {"end", {{"x", 5 * std::cos(a)}, {"y", 5 * std::sin(a)}}}},
                          Line("l2", 0, 6, 0, 0)});
    auto segs = Segments(g);
    TrimmedEndMap map;
    std::string why;
    ASSERT_EQ(TrimContour(segs, 0.001, why, map), 2) << why;
    ASSERT_TRUE(g[1]["end"].is_object());
    ASSERT_TRUE(g[1]["start"].is_object());
    EXPECT_NEAR(g[1]["end"]["x"].get<double>(), 0, 1e-9);
    EXPECT_NEAR(g[1]["end"]["y"].get<double>(), 5, 1e-9);
    EXPECT_NEAR(g[2]["y1"].get<double>(), 5, 1e-9);
    EXPECT_TRUE(map["arc"].end && !map["arc"].start);
    EXPECT_TRUE(map["l2"].start && !map["l2"].end);
}

// Both spline ends meet a neighbour, at (10,10) and (0,0), so the spline closes the contour and
// counts as a contact for a's start. Only a is cut, from 12 back to 10, and only a appears in the
// map.
TEST(TrimContour, SplineWithJoinedEndsTakesPartInTheCheck) {
    json g = json::array({Line("a", 0, 0, 12, 0),
                          Line("b", 10, 0, 10, 10),
                          {{"id", "s"}, {"type", "spline"}, {"controlPoints", {{10, 10}, {4, 8}, {0, 0}}}}});
    auto segs = Segments(g);
    TrimmedEndMap map;
    std::string why;
    EXPECT_EQ(TrimContour(segs, 0.001, why, map), 1) << why;
    EXPECT_EQ(g[0]["x2"], 10.0);
    EXPECT_EQ(map.size(), 1u);
}
