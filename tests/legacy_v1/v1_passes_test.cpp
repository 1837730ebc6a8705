// The rewrite passes of v1 part documents: small documents before and after, the cases where a pass must
// leave the document alone, and a node whose values have the wrong type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_loops.h"
#include "legacy_v1/v1_passes.h"
#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

// Wraps a list of nodes the way the passes take it. They rewrite the document in place, so a test
// that expects no change copies it first and compares the two.
json Doc(const json& sequences) { return {{"sequences", sequences}}; }

json Point(double x, double y) { return {{"x", x}, {"y", y}}; }

// The radius is left out on purpose: it has to come from the centre and an end, so (10, 0) about
// (0, 0) gives 10. With sweep false the arc runs counterclockwise, so (10, 0) to (0, 10) is the
// first quarter and not the other three.
json V1Arc(double sx, double sy, double ex, double ey, double cx, double cy, bool sweep = false) {
    return {
        {"type", "arc"}, {"start", Point(sx, sy)}, {"end", Point(ex, ey)}, {"center", Point(cx, cy)}, {"sweep", sweep}};
}

json V1Line(double x1, double y1, double x2, double y2) {
    return {{"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

// Walks both values together, so that computed coordinates may differ by rounding while keys,
// texts and list lengths must agree exactly. An ASSERT in here ends only the current call; the
// calls above it go on and may report more differences.
void ExpectNear(const json& a, const json& b) {
    // Numbers are compared before the types, because the library gives 3 and 3.0 different types
    // and a pass may turn an integer into a double.
    if (a.is_number() && b.is_number()) {
        EXPECT_NEAR(a.get<double>(), b.get<double>(), 1e-9);
        return;
    }
    ASSERT_EQ(a.type(), b.type()) << a.dump() << " vs " << b.dump();
    if (a.is_object() || a.is_array()) {
        // Equal sizes together with every key of a being found in b mean that b has no extra key
        // either, so one direction is enough.
        ASSERT_EQ(a.size(), b.size()) << a.dump() << " vs " << b.dump();
        // The key is asked for only when a is an object: key() throws on an array iterator. Arrays
        // pass through this loop without effect and are compared by index below.
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (a.is_object()) {
                // Reading a missing key of a const object with [] is undefined, so its presence
                // has to be asserted first.
                ASSERT_TRUE(b.contains(it.key())) << it.key() << " missing in " << b.dump();
                ExpectNear(it.value(), b[it.key()]);
            }
        }
        if (a.is_array())
            for (std::size_t i = 0; i < a.size(); ++i) ExpectNear(a[i], b[i]);
        return;
    }
    EXPECT_EQ(a, b);
}

// The vertex whose x is a text takes 3 from its position, and y becomes 0 because the position has
// none. A vertex that already has the number 5 in x keeps it, and gets no y. An arc needs both cx
// and cy before a centre is written, and the old keys stay beside the new one. The line shows that
// the type counts, not just the keys.
TEST_F(LegacyTest, CentreAndPositionKeysAreCompletedNeverRemoved) {
    struct Case {
        json before, after;
    } cases[] = {
        {{{"type", "vertex"}, {"position", {{"x", 3}}}, {"x", "s"}},
         {{"type", "vertex"}, {"position", {{"x", 3}}}, {"x", 3.0}, {"y", 0.0}}},
        {{{"type", "vertex"}, {"position", Point(1, 2)}, {"x", 5}},
         {{"type", "vertex"}, {"position", Point(1, 2)}, {"x", 5}}},
        {{{"type", "arc"}, {"cx", 1}, {"cy", 2}}, {{"type", "arc"}, {"cx", 1}, {"cy", 2}, {"center", Point(1, 2)}}},
        {{{"type", "arc"}, {"cx", 1}}, {{"type", "arc"}, {"cx", 1}}},
        {{{"type", "line"}, {"cx", 1}, {"cy", 2}}, {{"type", "line"}, {"cx", 1}, {"cy", 2}}},
    };
    for (const Case& c : cases) {
        json document = Doc({{{"id", "s"}, {"type", "sketch"}, {"geometries", {c.before}}}});
        V1PassNormaliseCenterKeys(document);
        ExpectNear(document["sequences"][0]["geometries"][0], c.after);
    }
    // Sequences that are an object instead of a list must pass through without a throw and without
    // a change.
    json untouched = {{"sequences", json::object()}};
    V1PassNormaliseCenterKeys(untouched);
    EXPECT_EQ(untouched, (json{{"sequences", json::object()}}));
}

// Two arcs join when they share centre, radius and an end that nothing else uses. The halves meet
// at both ends and become a circle, which takes the id of the first arc; the quarters meet only at
// (0, 10) and become one arc. A line that ends at the junction keeps the arcs apart, since the
// point would be lost to it.
TEST_F(LegacyTest, ArcsOfOneCircleJoinedEndToEndBecomeOneEntity) {
    json halves = V1Arc(10, 0, -10, 0, 0, 0);
    halves["id"] = "h1";
    // The upper half circle of radius 10 about the origin, from (10, 0) to (-10, 0).
    const json upperHalf = {{"type", "arc"},  {"start", Point(10, 0)}, {"end", Point(-10, 0)}, {"center", Point(0, 0)},
                            {"sweep", false}, {"largeArc", false},     {"radius", 10.0}};
    // Lists of one object are built with json::array, because a single object in braces can be
    // taken as a copy of that object instead of a list around it.
    struct Case {
        const char* what;
        json geometries, after;
    } cases[] = {
        {"two halves",
         {halves, V1Arc(-10, 0, 10, 0, 0, 0)},
         {{{"type", "circle"}, {"center", Point(0, 0)}, {"radius", 10.0}, {"id", "h1"}}}},
        {"two quarters", {V1Arc(10, 0, 0, 10, 0, 0), V1Arc(0, 10, -10, 0, 0, 0)}, json::array({upperHalf})},
        {"second arc reversed",
         {V1Arc(10, 0, 0, 10, 0, 0), V1Arc(-10, 0, 0, 10, 0, 0, true)},
         json::array({upperHalf})},
        {"a line at the junction",
         {V1Arc(10, 0, 0, 10, 0, 0), V1Arc(0, 10, -10, 0, 0, 0), V1Line(0, 10, 0, 20)},
         {V1Arc(10, 0, 0, 10, 0, 0), V1Arc(0, 10, -10, 0, 0, 0), V1Line(0, 10, 0, 20)}},
        {"other radius",
         {V1Arc(10, 0, 0, 10, 0, 0), V1Arc(0, 10.1, -10.1, 0, 0, 0)},
         {V1Arc(10, 0, 0, 10, 0, 0), V1Arc(0, 10.1, -10.1, 0, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json document = Doc({{{"id", "s"}, {"type", "sketch"}, {"geometries", c.geometries}}});
        // The second quarter of the reversed case runs clockwise from (-10, 0) to (0, 10). It has
        // to be turned round before joining, so the result still starts at (10, 0) and has sweep
        // false.
        V1PassMergeCoCircularArcs(document);
        ExpectNear(document["sequences"][0]["geometries"], c.after);
    }
    // The log gathers the lines of all the cases. This one says that one segment was merged away
    // and that one place became a full circle, which fits the two halves only.
    EXPECT_NE(EngineLog().find("[part] 同圆首尾相接的弧并段：并掉 1 段，其中 1 处并成整圆"), std::string::npos);
}

// The marker is drawn in the sketch but is no part of the section, so it must go once its line has
// been read. The line from (0, 0) to (0, 10) in a sketch at z 7 gives an axis through (0, 0, 7)
// with the unit direction (0, 1, 0).
TEST_F(LegacyTest, AxisMarkerBecomesTheRotateAxisAndLeavesTheSection) {
    json marker = V1Line(0, 0, 0, 10);
    marker["id"] = "rotate_extrude_axis_1";
    // A marker of length zero has no direction: it is still taken out of its sketch, but the
    // rotate node gets no axis from it.
    json stuck = V1Line(5, 5, 5, 5);
    stuck["id"] = "rotate_extrude_axis_2";
    json document = Doc(
        {{{"id", "s"}, {"type", "sketch"}, {"matrix", Frame(0, 0, 7)}, {"geometries", {V1Line(1, 0, 1, 10), marker}}},
         {{"id", "r"}, {"type", "rotate"}, {"sketches", {"s"}}},
         {{"id", "t"}, {"type", "sketch"}, {"geometries", {stuck}}},
         {{"id", "r2"}, {"type", "rotate"}, {"sketches", {"t"}}}});
    V1PassRotateAxisFromMarker(document);
    const json& seq = document["sequences"];
    ExpectNear(seq[1]["axis"], json{{"x", 0.0}, {"y", 0.0}, {"z", 7.0}, {"dx", 0.0}, {"dy", 1.0}, {"dz", 0.0}});
    EXPECT_EQ(seq[0]["geometries"].size(), 1u);
    EXPECT_TRUE(seq[2]["geometries"].empty());
    EXPECT_FALSE(seq[3].contains("axis"));
}

// The profile runs from (0, 0) over (10, 0) and (10, 5) to (0, 5), so both free ends lie on the y
// axis and one line between them closes it. The line is appended last, which keeps the indices of
// the three lines before it.
TEST_F(LegacyTest, OpenRotateSectionIsClosedAlongTheAxis) {
    const json profile = {V1Line(0, 0, 10, 0), V1Line(10, 0, 10, 5), V1Line(10, 5, 0, 5)};
    const json axis = {{"x", 0}, {"y", 0}, {"z", 0}, {"dx", 0}, {"dy", 1}, {"dz", 0}};
    // The second sketch has the same open profile and also a rotate node, but an extrude uses it
    // too. A line added for the rotation would change the extrude's section, so that sketch must
    // keep its three lines.
    json document = Doc({{{"id", "s"}, {"type", "sketch"}, {"geometries", profile}},
                         {{"id", "r"}, {"type", "rotate"}, {"axis", axis}, {"sketches", {"s"}}},
                         {{"id", "shared"}, {"type", "sketch"}, {"geometries", profile}},
                         {{"id", "r2"}, {"type", "rotate"}, {"axis", axis}, {"sketches", {"shared"}}},
                         {{"id", "e"}, {"type", "extrude"}, {"sketches", {"shared"}}}});
    V1PassCloseRotateSections(document);
    const json& closed = document["sequences"][0]["geometries"];
    ASSERT_EQ(closed.size(), 4u);
    json expected = V1Line(0, 0, 0, 5);
    expected["id"] = "s_axis_close";
    ExpectNear(closed[3], expected);
    EXPECT_EQ(document["sequences"][2]["geometries"].size(), 3u);
}

// A Boolean whose tools are plain extrudes can be written as one extrude with the tool's section.
// The new node keeps the id of the Boolean, so later nodes that name it still find it. Cut becomes
// remove, fuse becomes add, and the targets become boolSolids.
TEST_F(LegacyTest, BooleanChainsBecomeOneExtrudeAndOthersStay) {
    json plainCut =
        Doc({V1Sketch("s1", Frame(0, 0, 0), Rectangle(0, 0, 4, 2)),
             {{"id", "e1"}, {"type", "extrude"}, {"sketches", {"s1"}}, {"boolType", "new"}, {"n1Height", 3}},
             {{"id", "b"}, {"type", "Boolean"}, {"booleanType", "cut"}, {"targetIds", {"base"}}, {"toolIds", {"e1"}}}});
    V1PassBooleanChainToExtrude(plainCut);
    const json& seq = plainCut["sequences"];
    // The tool e1 goes and the Boolean is replaced by a sketch and an extrude: 3 - 2 + 2 nodes.
    // The sketch s1 stays in place, though the new extrude uses the merged one.
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(seq[1]["id"], "b__merged_sketch");
    // The Boolean has no name, so the name of the sketch is made from its id. With a name, as in
    // the ring below, the extrude keeps that name.
    EXPECT_EQ(seq[1]["name"], "b_草图");
    EXPECT_EQ(seq[1]["geometries"].size(), 4u);
    EXPECT_EQ(seq[2]["id"], "b");
    EXPECT_EQ(seq[2]["type"], "extrude");
    EXPECT_EQ(seq[2]["boolType"], "remove");
    EXPECT_EQ(seq[2]["boolSolids"], json::array({"base"}));
    EXPECT_EQ(seq[2]["n1Height"], 3);

    // Builds a tool that is itself a Boolean: a square of 10 with a square of 6 cut out of it.
    // Both sections lie in one plane, so for equal heights the ring is one sketch with an outer
    // and an inner loop.
    const auto holed = [](double innerHeight) {
        return Doc(
            {V1Sketch("so", Frame(0, 0, 0), Rectangle(0, 0, 10, 10)),
             {{"id", "x"}, {"type", "extrude"}, {"sketches", {"so"}}, {"boolType", "new"}, {"n1Height", 10.0}},
             V1Sketch("si", Frame(0, 0, 0), Rectangle(2, 2, 8, 8)),
             {{"id", "y"}, {"type", "extrude"}, {"sketches", {"si"}}, {"boolType", "new"}, {"n1Height", innerHeight}},
             {{"id", "inner"}, {"type", "Boolean"}, {"booleanType", "cut"}, {"targetIds", {"x"}}, {"toolIds", {"y"}}},
             {{"id", "b"},
              {"type", "Boolean"},
              {"booleanType", "fuse"},
              {"name", "ring"},
              {"targetIds", {"t"}},
              {"toolIds", {"inner"}}}});
    };
    json ring = holed(10);
    V1PassBooleanChainToExtrude(ring);
    // Of the six nodes x, y, inner and b go, and two new ones come in. The merged sketch has the
    // four sides of each square, 8 in all.
    ASSERT_EQ(ring["sequences"].size(), 4u);
    EXPECT_EQ(ring["sequences"][2]["geometries"].size(), 8u);
    EXPECT_EQ(ring["sequences"][3]["boolType"], "add");
    EXPECT_EQ(ring["sequences"][3]["name"], "ring");

    // With heights of 10 and 12 the two prisms have no common extent, which this pass does not
    // turn into one extrude. The whole document must stay equal, not only the outer Boolean.
    json unequal = holed(12);
    const json before = unequal;
    V1PassBooleanChainToExtrude(unequal);
    EXPECT_EQ(unequal, before);

    // The fillet names the edges of e1. If the tool were folded into the Boolean, that reference
    // would point at a node that is gone, so the chain has to stay.
    json referenced = plainCut;
    referenced =
        Doc({V1Sketch("s1", Frame(0, 0, 0), Rectangle(0, 0, 4, 2)),
             {{"id", "e1"}, {"type", "extrude"}, {"sketches", {"s1"}}, {"boolType", "new"}, {"n1Height", 3}},
             {{"id", "f"}, {"type", "fillet"}, {"edges", {{{"featureId", "e1"}}}}},
             {{"id", "b"}, {"type", "Boolean"}, {"booleanType", "cut"}, {"targetIds", {"base"}}, {"toolIds", {"e1"}}}});
    const json kept = referenced;
    V1PassBooleanChainToExtrude(referenced);
    EXPECT_EQ(referenced, kept);
}

// A cut names its body: it goes right after that body, so a body built later that the tool also reaches
// keeps its material.
TEST_F(LegacyTest, BooleanCutRemovesMaterialFromTheBodyItNamesOnly) {
    // The tool spans x 5 to 25 and so reaches both bodies, a at x 0 to 10 and c at x 20 to 30.
    // Only a is a target.
    const json document =
        Doc({V1Sketch("sa", Frame(0, 0, 0), Rectangle(0, 0, 10, 10)),
             V1Extrude("a", "sa", 10, 0, "new"),
             V1Sketch("sc", Frame(0, 0, 0), Rectangle(20, 0, 30, 10)),
             V1Extrude("c", "sc", 10, 0, "new"),
             V1Sketch("st", Frame(0, 0, 0), Rectangle(5, 4, 25, 6)),
             V1Extrude("t", "st", 10, 0, "new"),
             {{"id", "b"}, {"type", "Boolean"}, {"booleanType", "cut"}, {"targetIds", {"a"}}, {"toolIds", {"t"}}}});
    json rewritten = document;
    V1PassBooleanChainToExtrude(rewritten);
    std::vector<std::string> ids;
    for (const json& node : rewritten["sequences"]) ids.push_back(node["id"].get<std::string>());
    // The new sketch and cut stand directly after a and before sc, so c does not exist yet when
    // the cut is made. The sketch st keeps its place at the end although its extrude is gone.
    EXPECT_EQ(ids, (std::vector<std::string>{"sa", "a", "b__merged_sketch", "b", "sc", "c", "st"}));
    json report;
    // The engine gets the document as first written, not the rewritten copy, so this checks the
    // order of the nodes through to the solid.
    json built = document;
    built["name"] = "named_cut";
    ASSERT_EQ(Run(built, Out("named_cut.prt"), &report), 0) << report.dump(1);
    // The cut takes x 5 to 10, y 4 to 6 and a height of 10 out of a, which is 100. The body c
    // keeps its 1000, so 1900 remain.
    EXPECT_NEAR(Measure(Out("named_cut.prt")).volume, 1000 - 5 * 2 * 10 + 1000, 1e-6);
}

// A mirror that lists only some of the extrudes is replaced by a reflected sketch and extrude for
// each listed one. Here e1 is mirrored and e2 is not.
TEST_F(LegacyTest, PartialMirrorIsExpandedIntoReflectedCopies) {
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    json document = Doc({V1Sketch("s1", Frame(0, 0, 5, x, y, z), Rectangle(0, 0, 4, 2)),
                         V1Extrude("e1", "s1", 3),
                         V1Sketch("s2", Frame(0, 0, 0), Rectangle(0, 0, 1, 1)),
                         V1Extrude("e2", "s2", 1),
                         {{"id", "m"}, {"type", "mirrorFeature"}, {"plane", Frame(0, 0, 0)}, {"features", {"e1"}}}});
    V1PassExpandPartialMirror(document);
    const json& seq = document["sequences"];
    ASSERT_EQ(seq.size(), 6u);
    EXPECT_EQ(seq[4]["id"], "s1__mir_m");
    EXPECT_EQ(seq[4]["name"], "s1__mir_m_镜像");
    // The offset is in elements 12 to 14, and 5 becomes -5 through the plane z = 0. The axes stay
    // as they were: turning z alone would make the frame left-handed. The reflected sense goes
    // into the direction of the extrude instead, so the copy grows downwards from z -5.
    ExpectNear(seq[4]["matrix"], json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1}));
    EXPECT_EQ(seq[5]["id"], "e1__mir_m");
    EXPECT_EQ(seq[5]["sketches"], json::array({"s1__mir_m"}));
    ExpectNear(seq[5]["direction"], json{{"x", 0.0}, {"y", 0.0}, {"z", -1.0}});
    // The mirror's node is gone from the sequences, so its id is kept in this list.
    EXPECT_EQ(g_v1ExpandedMirrors, std::vector<std::string>{"m"});

    // With e1 as the only extrude the mirror covers the whole part, and then the node must stay a
    // mirror.
    json whole = Doc({V1Sketch("s1", Frame(0, 0, 0), Rectangle(0, 0, 4, 2)),
                      V1Extrude("e1", "s1", 3),
                      {{"id", "m"}, {"type", "mirrorFeature"}, {"plane", Frame(0, 0, 0)}, {"features", {"e1"}}}});
    const json before = whole;
    V1PassExpandPartialMirror(whole);
    EXPECT_EQ(whole, before);
}

// The apex stands 30 above the centre of a circle of radius 10, so half of the cone's section is
// the triangle (0, 0), (10, 0), (0, 30). Turning it about z gives the cone. The apex sketch is
// listed first here and last in the skewed case, so the pass has to tell the two by what they hold
// and not by order.
TEST_F(LegacyTest, LoftFromACircleToAPointBecomesACone) {
    json document = Doc({V1Sketch("c", Frame(0, 0, 0), {{{"type", "circle"}, {"center", Point(0, 0)}, {"radius", 10}}}),
                         V1Sketch("p", Frame(0, 0, 30), {{{"type", "vertex"}, {"x", 0}, {"y", 0}}}),
                         {{"id", "l"}, {"type", "loft"}, {"sketches", {"p", "c"}}}});
    V1PassLoftToCone(document);
    const json& seq = document["sequences"];
    ASSERT_EQ(seq.size(), 4u);
    EXPECT_EQ(seq[2]["id"], "l__cone_sketch");
    // In the new sketch the local x is the radius and the local y the height along the axis. The
    // last line lies on the axis and closes the section.
    ExpectNear(seq[2]["geometries"], json::array({V1Line(0, 0, 10, 0), V1Line(10, 0, 0, 30), V1Line(0, 30, 0, 0)}));
    EXPECT_EQ(seq[3]["type"], "rotate");
    EXPECT_EQ(seq[3]["boolType"], "add");
    ExpectNear(seq[3]["axis"], json{{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"dx", 0.0}, {"dy", 0.0}, {"dz", 1.0}});

    // The apex is 0.5 off the axis of the circle. A rotation can't make that shape, so the loft
    // stays and the log gives the distance.
    json skewed = Doc({V1Sketch("c", Frame(0, 0, 0), {{{"type", "circle"}, {"center", Point(0, 0)}, {"radius", 10}}}),
                       V1Sketch("p", Frame(0.5, 0, 30), {{{"type", "vertex"}, {"x", 0}, {"y", 0}}}),
                       {{"id", "l"}, {"type", "loft"}, {"sketches", {"c", "p"}}}});
    V1PassLoftToCone(skewed);
    EXPECT_EQ(skewed["sequences"].size(), 3u);
    EXPECT_NE(EngineLog().find("（离轴 0.500000）"), std::string::npos);
}

// The squares share the side at x = 10, so neither lies inside the other and they are two outer
// loops that touch. The first keeps the ids of the sketch and the extrude, which leaves references
// to them valid; the second gets new nodes.
TEST_F(LegacyTest, TouchingOuterLoopsAreSplitIntoExtrudes) {
    json squares = Rectangle(0, 0, 10, 10);
    for (const json& g : Rectangle(10, 0, 20, 10)) squares.push_back(g);
    // Geometry outside the loops stays with the first sketch.
    const json vertex = {{"type", "vertex"}, {"x", 5}, {"y", 5}};
    // This diagonal runs through both squares. If it counted as an edge it would branch the loops
    // at their corners, so construction lines have to be left out of the chains.
    json construction = V1Line(0, 0, 20, 10);
    construction["isConstruction"] = true;
    squares.push_back(vertex);
    squares.push_back(construction);
    json document = Doc(
        {V1Sketch("s", Frame(0, 0, 0), squares),
         {{"id", "e"}, {"type", "extrude"}, {"name", "E"}, {"sketches", {"s"}}, {"boolType", "new"}, {"n1Height", 5}}});
    V1PassSplitTouchingLoops(document);
    const json& seq = document["sequences"];
    ASSERT_EQ(seq.size(), 4u);
    // The four sides of the first square come first, then the vertex and the construction line in
    // their old order.
    ASSERT_EQ(seq[0]["geometries"].size(), 6u);
    EXPECT_EQ(seq[0]["geometries"][4], vertex);
    EXPECT_EQ(seq[0]["geometries"][5], construction);
    // Compared exactly and not with a tolerance: the sides are moved to the new sketch, and their
    // numbers must not be computed again.
    EXPECT_EQ(seq[2]["geometries"], Rectangle(10, 0, 20, 10));
    EXPECT_EQ(seq[2]["id"], "s__loop2");
    EXPECT_EQ(seq[3]["id"], "e__loop2");
    EXPECT_EQ(seq[3]["name"], "E_2");
    // The first extrude starts the body, so the second must add to it and name it. As another new
    // one it would make a second body.
    EXPECT_EQ(seq[3]["boolType"], "add");
    EXPECT_EQ(seq[3]["boolSolids"], json::array({"e"}));

    // A gap of 10 between the squares means that nothing touches, and one extrude can keep both
    // loops.
    json apart = Rectangle(0, 0, 10, 10);
    for (const json& g : Rectangle(20, 0, 30, 10)) apart.push_back(g);
    json separate = Doc({V1Sketch("s", Frame(0, 0, 0), apart), V1Extrude("e", "s", 5)});
    const json before = separate;
    V1PassSplitTouchingLoops(separate);
    EXPECT_EQ(separate, before);

    // A mirror listing the extrude takes the new piece after it; a later node whose type is no text stops the
    // split, which leaves the sequences as they were, with a note.
    const json mirror = {{"id", "m"}, {"type", "mirrorFeature"}, {"features", {"x", "e", "y"}}};
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "a later node of the wrong type" : "a mirror after it");
        // A note left by an earlier run would make the check for no notes fail, so each round
        // starts with an empty report.
        g_v1Report = json::object();
        json mirrored = Doc({V1Sketch("s", Frame(0, 0, 0), squares),
                             {{"id", "e"},
                              {"type", "extrude"},
                              {"name", "E"},
                              {"sketches", {"s"}},
                              {"boolType", "new"},
                              {"n1Height", 5}},
                             mirror});
        if (broken) mirrored["sequences"].push_back({{"id", "z"}, {"type", 7}});
        const json unchanged = mirrored;
        V1PassSplitTouchingLoops(mirrored);
        if (broken) {
            EXPECT_EQ(mirrored, unchanged);
            ASSERT_TRUE(g_v1Report.contains("passNotes"));
            EXPECT_EQ(g_v1Report["passNotes"][0]["pass"], "相接外轮廓拆分");
        } else {
            ASSERT_EQ(mirrored["sequences"].size(), 5u);
            // The new piece follows e at once, so x and y keep their order around the pair.
            // Without it the mirror would reflect only the first square.
            EXPECT_EQ(mirrored["sequences"][4]["features"], json::array({"x", "e", "e__loop2", "y"}));
            EXPECT_FALSE(g_v1Report.contains("passNotes"));
        }
    }
}

// The pass finds each extrude's sketch and counts the sketch's users from one reading of the sequences (read
// again only after a split), not a walk of them for each extrude: a part of many cuts costs it a few reads of
// each node, and the touching squares at its end are still split.
TEST_F(LegacyTest, TheSplitOfTouchingLoopsReadsTheSequencesOnceForAllExtrudes) {
    json squares = Rectangle(0, 0, 10, 10);
    for (const json& g : Rectangle(10, 0, 20, 10)) squares.push_back(g);
    // With 8 and 32 cuts there are 18 and 66 nodes, so the limits are 40 and 136 reads. One walk
    // for each extrude would take 9 * 18 = 162 and 33 * 66 = 2178.
    for (const int cuts : {8, 32}) {
        SCOPED_TRACE(cuts);
        json sequences = json::array();
        for (int i = 0; i < cuts; ++i) {
            const std::string k = std::to_string(i);
            sequences.push_back(
                V1Sketch("s" + k, Frame(0, 0, 0), {{{"type", "circle"}, {"center", Point(i, 0)}, {"radius", 0.2}}}));
            sequences.push_back(V1Extrude("e" + k, "s" + k, 5));
        }
        sequences.push_back(V1Sketch("sq", Frame(0, 0, 0), squares));
        sequences.push_back(V1Extrude("eq", "sq", 5));
        json document = Doc(sequences);
        // The counter runs on over all calls, so only the difference belongs to this one.
        const std::size_t before = V1SplitPassNodesRead();
        V1PassSplitTouchingLoops(document);
        const std::size_t nodes = sequences.size();
        // One reading of the n nodes and a second one of the n + 2 nodes after the split make 2n +
        // 2, which is inside the limit.
        EXPECT_LE(V1SplitPassNodesRead() - before, 2 * nodes + 4);
        ASSERT_EQ(document["sequences"].size(), nodes + 2);
        EXPECT_EQ(document["sequences"][nodes + 1]["id"], "eq__loop2");
    }
}

// Names are compared without regard to case, and a dot counts as an underscore. So pad clashes
// with Pad, and since Pad_2 is already taken it becomes pad_3; a_b clashes with a.b. The first
// holder keeps its name, and a name that is no text stays.
TEST_F(LegacyTest, RepeatedNamesGetNumberedSuffixes) {
    json document = Doc({{{"id", "a"}, {"name", "Pad_2"}},
                         {{"id", "b"}, {"name", "Pad"}},
                         {{"id", "c"}, {"name", "pad"}},
                         {{"id", "d"}, {"name", "a.b"}},
                         {{"id", "e"}, {"name", "a_b"}},
                         {{"id", "f"}, {"name", 7}},
                         {{"id", "g"}, {"name", std::string(31, 'q')}},
                         {{"id", "h"}, {"name", std::string(31, 'q')}}});
    V1PassDedupNodeNames(document);
    std::vector<json> names;
    for (const json& node : document["sequences"]) names.push_back(node["name"]);
    // A name may have 31 characters. The second row of 31 is cut to 29 before _2 is added, so that
    // the suffix is not lost.
    EXPECT_EQ(names, (std::vector<json>{"Pad_2", "Pad", "pad_3", "a.b", "a_b_2", 7, std::string(31, 'q'),
                                        std::string(29, 'q') + "_2"}));
}

// A value of the wrong type leaves its node as it was, with a note; the other nodes are rewritten.
TEST_F(LegacyTest, APassLeavesANodeWithWrongTypesAsItWasAndGoesOn) {
    // The arc in the first node could be completed; the vertex after it has a text for x and
    // fails. The node must then come back whole, without a centre on its arc, so that it is never
    // left half rewritten.
    json document = Doc(
        {{{"id", "bad"},
          {"type", "sketch"},
          {"geometries", {{{"type", "arc"}, {"cx", 1}, {"cy", 2}}, {{"type", "vertex"}, {"position", {{"x", "1"}}}}}}},
         {{"id", "good"}, {"type", "sketch"}, {"geometries", {{{"type", "arc"}, {"cx", 3}, {"cy", 4}}}}}});
    const json bad = document["sequences"][0];
    V1RunRewritePasses(document);
    EXPECT_EQ(document["sequences"][0], bad);
    ExpectNear(document["sequences"][1]["geometries"][0]["center"], Point(3, 4));
    ASSERT_TRUE(g_v1Report.contains("passNotes"));
    EXPECT_EQ(g_v1Report["passNotes"][0]["id"], "bad");
    EXPECT_NE(EngineLog().find("节点 bad 的键类型不对"), std::string::npos);
}

// The sides are listed out of order and two of them run backwards. From side 0 the walk reaches
// (1, 0), takes side 2 to (1, 1), side 1 backwards to (0, 1) and side 3 backwards to the start,
// hence 0, 2, 1, 3. Each line gives its two ends, so there are 8 points.
TEST(V1SketchLoops, ChainsClosedLoopsAndTellsWhatTouches) {
    std::vector<V1SketchLoop> loops;
    const json square = {V1Line(0, 0, 1, 0), V1Line(0, 1, 1, 1), V1Line(1, 0, 1, 1), V1Line(0, 0, 0, 1)};
    ASSERT_TRUE(V1BuildSketchLoops(square, loops));
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].indices, (std::vector<std::size_t>{0, 2, 1, 3}));
    EXPECT_EQ(loops[0].points.size(), 8u);
    EXPECT_TRUE(V1PointInLoop(loops[0], 0.5, 0.5));
    EXPECT_FALSE(V1PointInLoop(loops[0], 1.5, 0.5));

    json withCircle = square;
    withCircle.push_back({{"type", "circle"}, {"center", Point(5, 5)}, {"radius", 1}});
    withCircle.push_back({{"type", "vertex"}, {"x", 9}, {"y", 9}});
    loops.clear();
    ASSERT_TRUE(V1BuildSketchLoops(withCircle, loops));
    ASSERT_EQ(loops.size(), 2u);
    // The circle is a loop of its own and comes before the chained square, though it is listed
    // after it. The vertex has index 5, belongs to no loop and does not make the build fail.
    EXPECT_EQ(loops[0].indices, std::vector<std::size_t>{4});
    EXPECT_EQ(loops[0].points.size(), 97u);

    loops.clear();
    // Three sides leave (0, 0) and (0, 1) free, so there is no closed loop and the build answers
    // false.
    EXPECT_FALSE(V1BuildSketchLoops(json::array({V1Line(0, 0, 1, 0), V1Line(1, 0, 1, 1), V1Line(1, 1, 0, 1)}), loops));
    loops.clear();
    // The ends at (1, 0) and (1, 2e-6) are too far apart to be joined, which bounds the joining
    // tolerance from above.
    EXPECT_FALSE(V1BuildSketchLoops(json::array({V1Line(0, 0, 1, 0), V1Line(1, 2e-6, 0, 0)}), loops));

    EXPECT_TRUE(V1SegmentsIntersect(0, 0, 2, 0, 1, 0, 3, 0));  // collinear overlap
    EXPECT_TRUE(V1SegmentsIntersect(0, 0, 1, 0, 1, 0, 1, 5));  // touching end
    // Parallel segments 5e-10 apart count as touching and those 1e-8 apart do not, so the
    // tolerance lies between the two.
    EXPECT_TRUE(V1SegmentsIntersect(0, 0, 1, 0, 0, 5e-10, 1, 5e-10));
    EXPECT_FALSE(V1SegmentsIntersect(0, 0, 1, 0, 0, 1e-8, 1, 1e-8));
}

// At an open end the walk takes the lowest unused index that has an end there, whichever way it is
// drawn, and a new loop starts at the lowest index left. The order of the indices is therefore
// fixed by the order of the drawing, and a faster search must give the same one.
TEST(V1SketchLoops, ALoopGoesOnWithTheFirstGeometryAtItsEnd) {
    struct Case {
        const char* name;
        json geometries;
        bool closed;
        std::vector<std::vector<std::size_t>> indices;
    } cases[] = {
        // Two squares drawn turn about, some sides backwards.
        {"interleaved",
         {V1Line(0, 0, 1, 0), V1Line(5, 5, 6, 5), V1Line(1, 1, 1, 0), V1Line(6, 6, 6, 5), V1Line(1, 1, 0, 1),
          V1Line(6, 6, 5, 6), V1Line(0, 1, 0, 0), V1Line(5, 6, 5, 5)},
         true,
         {{0, 2, 4, 6}, {1, 3, 5, 7}}},
        // Three go on from (1, 0): the first of them closes the loop at once, the other two make one more.
        {"branchTakesTheFirst",
         {V1Line(0, 0, 1, 0), V1Line(1, 0, 0, 0), V1Line(1, 0, 1, 1), V1Line(1, 1, 1, 0)},
         true,
         {{0, 1}, {2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<V1SketchLoop> loops;
        EXPECT_EQ(V1BuildSketchLoops(c.geometries, loops), c.closed);
        if (!c.closed) continue;
        ASSERT_EQ(loops.size(), c.indices.size());
        for (std::size_t k = 0; k < loops.size(); ++k) EXPECT_EQ(loops[k].indices, c.indices[k]);
    }
}

TEST(V1SketchLoops, EndsThatCannotBeReadFailTheWalkOnlyWhereTheyAreRead) {
    // Only x1 is unreadable. The conversion to a number throws type_error at the moment of
    // reading, so whether it is thrown shows whether the walk got that far.
    json bad = V1Line(0, 0, 1, 0);
    bad["x1"] = "left";
    const json point = {{"type", "point"}, {"x", 3}, {"y", 3}};
    std::vector<V1SketchLoop> loops;
    // The loop closes before the walk comes to it, and the point without ends stops the walk first.
    EXPECT_FALSE(V1BuildSketchLoops(json::array({V1Line(0, 0, 1, 0), V1Line(1, 0, 0, 0), point, bad}), loops));
    // The walk reads it before the line that closes the loop.
    loops.clear();
    EXPECT_THROW(V1BuildSketchLoops(json::array({V1Line(0, 0, 1, 0), bad, V1Line(1, 0, 0, 0)}), loops),
                 nlohmann::json::type_error);
    // It is the first one not yet placed.
    loops.clear();
    EXPECT_THROW(V1BuildSketchLoops(json::array({V1Line(0, 0, 1, 0), V1Line(1, 0, 0, 0), bad, point}), loops),
                 nlohmann::json::type_error);
}

// The boxes are a quick first choice before the exact tests: they may offer too many loops but
// must not leave one out. The plate, two squares, a grid of 64 circles and one circle across the
// plate's right edge make 68 loops.
TEST(V1SketchLoops, LoopBoxesOfferOnlyTheLoopsAPointOrALoopCanMeet) {
    json geometries = {V1Line(0, 0, 100, 0), V1Line(100, 0, 100, 100), V1Line(100, 100, 0, 100), V1Line(0, 100, 0, 0),
                       // two squares side by side, and a circle over the edge of another
                       V1Line(200, 0, 210, 0), V1Line(210, 0, 210, 10), V1Line(210, 10, 200, 10),
                       V1Line(200, 10, 200, 0), V1Line(210, 0, 220, 0), V1Line(220, 0, 220, 10),
                       V1Line(220, 10, 210, 10), V1Line(210, 10, 210, 0)};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            geometries.push_back({{"type", "circle"}, {"center", Point(10 + 12 * i, 10 + 12 * j)}, {"radius", 2}});
    geometries.push_back({{"type", "circle"}, {"center", Point(100, 50)}, {"radius", 3}});
    std::vector<V1SketchLoop> loops;
    ASSERT_TRUE(V1BuildSketchLoops(geometries, loops));
    const std::size_t n = loops.size();
    ASSERT_EQ(n, 68u);
    const V1LoopBoxes boxes(loops);
    std::size_t offered = 0, held = 0;
    // std::includes needs both lists in ascending order. The expected ones are, because b counts
    // upwards.
    auto subset = [](const std::vector<std::size_t>& part, const std::vector<std::size_t>& whole) {
        return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
    };
    for (std::size_t a = 0; a < n; ++a) {
        std::vector<std::size_t> meets, inside;
        const auto& p = loops[a].points[0];
        for (std::size_t b = 0; b < n; ++b) {
            // The exact test of every pair gives the answer that the boxes are held against.
            if (b != a && V1LoopsIntersect(loops[a], loops[b])) meets.push_back(b);
            if (V1PointInLoop(loops[b], p.first, p.second)) inside.push_back(b);
        }
        const std::vector<std::size_t> meeting = boxes.Meeting(a), holding = boxes.Holding(p.first, p.second);
        EXPECT_TRUE(std::is_sorted(meeting.begin(), meeting.end()));
        EXPECT_TRUE(subset(meets, meeting)) << a;
        EXPECT_TRUE(subset(inside, holding)) << a;
        EXPECT_EQ(std::count(meeting.begin(), meeting.end(), a), 0);
        offered += meeting.size();
        held += holding.size();
    }
    // The circles meet the plate alone, the squares each other: nothing like every pair of the 68.
    EXPECT_LE(offered, 3 * n);
    EXPECT_LE(held, 3 * n);
    // The point lies between the plate, with the circle on its edge reaching x 103, and the
    // squares, which begin at x 200.
    EXPECT_EQ(boxes.Holding(150, 50), std::vector<std::size_t>{});
}

// Whole documents through the engine: what the passes rewrite builds what the author meant.
TEST_F(LegacyTest, RewrittenDocumentsBuildTheSameSolid) {
    // The block of 8000 loses a hole of radius 3 and depth 10, which is 9 * 10 * pi.
    const double volume = 8000 - 90 * M_PI;
    // The hole is sketched on the plane z = 10, and contrary turns the cut round so that it goes
    // down into the block.
    const auto block = [](const json& holeGeometry) {
        json document = BlockDocument("holed");
        document["sequences"].push_back(V1Sketch("h", Frame(0, 0, 10), holeGeometry));
        json cut = V1Extrude("c", "h", 10, 0, "remove");
        cut["contrary"] = true;
        document["sequences"].push_back(cut);
        return document;
    };
    // The same hole is drawn as a circle, as two half arcs and with cx and cy in place of a
    // centre. The last two depend on the merging and the completing pass, and all three must give
    // the same volume.
    struct Case {
        const char* name;
        json document;
    } cases[] = {
        {"whole", block({{{"type", "circle"}, {"center", Point(20, 10)}, {"radius", 3}}})},
        {"halves", block({V1Arc(23, 10, 17, 10, 20, 10), V1Arc(17, 10, 23, 10, 20, 10)})},
        {"cx", block({{{"type", "circle"}, {"cx", 20}, {"cy", 10}, {"radius", 3}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json report;
        ASSERT_EQ(Run(c.document, Out(std::string(c.name) + ".prt"), &report), 0) << report.dump(1);
        EXPECT_NEAR(Measure(Out(std::string(c.name) + ".prt")).volume, volume, 1e-6);
    }

    // The tool of 10 by 10 by 10 lies wholly inside the base, so the Boolean takes exactly 1000
    // away.
    json chain = Doc(
        {V1Sketch("s", Frame(0, 0, 0), Rectangle(0, 0, 40, 20)),
         V1Extrude("base", "s", 10),
         V1Sketch("t", Frame(0, 0, 0), Rectangle(10, 5, 20, 15)),
         {{"id", "tool"},
          {"type", "extrude"},
          {"name", "tool"},
          {"sketches", {"t"}},
          {"boolType", "new"},
          {"n1Height", 10},
          {"n2Height", 0}},
         {{"id", "b"}, {"type", "Boolean"}, {"booleanType", "cut"}, {"targetIds", {"base"}}, {"toolIds", {"tool"}}}});
    chain["name"] = "chain";
    json report;
    ASSERT_EQ(Run(chain, Out("chain.prt"), &report), 0) << report.dump(1);
    EXPECT_NEAR(Measure(Out("chain.prt")).volume, 8000 - 1000, 1e-6);
}

}  // namespace
