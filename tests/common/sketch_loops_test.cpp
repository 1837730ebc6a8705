/*
 * Checks how section entities are joined into closed loops by rounded endpoint keys.
 * CheckOddDegreeEndpoints counts how many ends meet at each key, ExtractClosedLoops prunes loose
 * lines and walks what remains, and PruneDanglingSectionEntities returns the entities without the
 * loose ones if loops can still be extracted from them. Keys are compared as text, and this
 * decides both the order of reported points and the direction of a walk. Reasons are compared as
 * exact text, so message changes show up here.
 */
#include "common/sketch_loops.h"

#include <gtest/gtest.h>
#include "platform/math_constants.h"

using nlohmann::json;
using namespace zelto;

namespace {
json Line(const std::string& id, double x1, double y1, double x2, double y2) {
    return {{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

json Circle(const std::string& id, double cx, double cy, double r) {
    return {{"id", id}, {"type", "circle"}, {"center", {{"x", cx}, {"y", cy}}}, {"radius", r}};
}

// Four lines bottom, right, top, left of the rectangle (x, y) .. (x + w, y + h).
json Rect(const std::string& p, double x, double y, double w, double h) {
    // Each line starts where the one before it ends, so the ring closes exactly. The prefix keeps
    // ids apart when two rectangles share one section.
    return json::array({Line(p + "b", x, y, x + w, y), Line(p + "r", x + w, y, x + w, y + h),
                        Line(p + "t", x + w, y + h, x, y + h), Line(p + "l", x, y + h, x, y)});
}

json Concat(json a, const json& b) {
    for (const json& e : b) a.push_back(e);
    return a;
}

std::vector<std::string> Ids(const json& entities) {
    std::vector<std::string> ids;
    for (const json& e : entities) ids.push_back(e["id"].get<std::string>());
    return ids;
}

}  // namespace

TEST(SketchLoops, PointKeysRoundToThousandthsAndSortAsText) {
    // Coordinates are multiplied by 1000 and rounded: -0.0049 gives -4.9 and then -5, and 1.23456
    // gives 1234.56 and then 1235.
    EXPECT_EQ(SectionPointKey({0, 5}), "0,5000");
    EXPECT_EQ(SectionPointKey({-0.0049, 1.23456}), "-5,1235");
    EXPECT_LT(SectionPointKey({100, 0}), SectionPointKey({20, 0}));  // text order, not numeric
    // A missing coordinate reads as 0, and so does a value that is neither an object nor an array,
    // so a malformed point is not reported here.
    EXPECT_EQ(ReadPointXY(json{{"x", 2}}).x, 2.0);
    EXPECT_EQ(ReadPointXY(json{{"x", 2}}).y, 0.0);
    EXPECT_EQ(ReadPointXY(json::array({3, 4})).y, 4.0);
    EXPECT_EQ(ReadPointXY(json("p")).x, 0.0);
}

TEST(SketchLoops, OddDegreeCheck) {
    struct Case {
        const char* name;
        json geoms;
        int result;
        const char* why;
    };
    // Result 0 means all degrees are even, 1 that odd ends exist, 2 that the count cannot be
    // relied on. The circle adds no endpoints, so the rectangle stays even. A vertex gives 2 here,
    // although loop extraction merely ignores it.
    const Case cases[] = {
        {"open chain", json::array({Line("a", 0, 0, 10, 0), Line("b", 10, 0, 10, 5), Line("c", 10, 5, 0, 5)}), 1,
         "奇数度端点 2 个：0,0(度1)、0,5000(度1)"},
        {"closed rectangle with a circle", Concat(Rect("r", 0, 0, 10, 5), json::array({Circle("c", 5, 2, 1)})), 0,
         "全偶"},
        {"empty", json::array(), 0, "全偶"},
        {"not an array", json::object(), 2, "geometries 不是数组"},
        {"vertex", json::array({Line("a", 0, 0, 1, 0), {{"type", "vertex"}}}), 2,
         "有图元解析不出端点（type=\"vertex\"），度数统计不可信"},
        {"missing type", json::array({{{"id", "x"}}}), 2, "有图元解析不出端点（type=\"?\"），度数统计不可信"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(CheckOddDegreeEndpoints(c.geoms, &why), c.result) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    EXPECT_EQ(CheckOddDegreeEndpoints(json::array({Line("a", 0, 0, 1, 0)})), 1);  // reason optional
}

TEST(SketchLoops, OddListStopsGrowingPast200Bytes) {
    json g = json::array();
    // Forty separate lines give 80 free ends. The message must still state the full count of 80
    // even though the list of points is cut short.
    for (int i = 0; i < 40; ++i) g.push_back(Line("l" + std::to_string(i), i * 10, 0, i * 10, 5));
    std::string why;
    EXPECT_EQ(CheckOddDegreeEndpoints(g, &why), 1);
    EXPECT_EQ(why.rfind("奇数度端点 80 个：", 0), 0u);
    // The bound is looser than 200 because the opening text and the entry that crosses the limit
    // come on top.
    EXPECT_LT(why.size(), 400u);
}

TEST(SketchLoops, RectangleWalkOrderAndPerimeter) {
    // The extra line hangs off the corner (10, 5) and has to be pruned before the walk, or that
    // corner would have degree 3.
    json g = Concat(Rect("", 0, 0, 10, 5), json::array({Line("hang", 10, 5, 15, 8)}));
    ClosedLoopList loops;
    std::string why = "untouched";
    ASSERT_TRUE(ExtractClosedLoops(g, loops, &why));
    // The reason is written only on failure, so a caller may keep an earlier text in it.
    EXPECT_EQ(why, "untouched");
    ASSERT_EQ(loops.size(), 1u);
    // From the smallest key 0,0 the walk leaves towards 0,5000, the smaller of the two neighbour keys.
    EXPECT_EQ(Ids(loops[0].entities), (std::vector<std::string>{"l", "t", "r", "b"}));
    EXPECT_DOUBLE_EQ(loops[0].perimeter, 30.0);
    // The left line runs from (0, 5) to (0, 0), against the walk. Code that needs a continuous
    // outline must work out each entity's direction itself.
    EXPECT_EQ(loops[0].entities[0], g[3]);  // copies, never reversed
}

TEST(SketchLoops, ExtractionCases) {
    // Start and end differ by 1e-10 and share one key, so the arc counts as a full circle with
    // perimeter 2π × 2.
    const json arcClosed = {{"id", "ac"},
                            {"type", "arc"},
                            {"start", {{"x", 1}, {"y", 0}}},
                            {"end", {{"x", 1}, {"y", 1e-10}}},
                            {"radius", 2}};
    // The perimeter of a closed spline is measured along its control points: 5 out and 5 back
    // gives 10.
    const json splineClosed = {{"id", "sp"},
                               {"type", "spline"},
                               {"closed", true},
                               {"controlPoints", {{{"x", 0}, {"y", 0}}, {{"x", 3}, {"y", 4}}, {{"x", 0}, {"y", 0}}}}};
    struct Case {
        const char* name;
        json geoms;
        bool ok;
        std::vector<std::vector<std::string>> loops;
        std::vector<double> perimeters;
        const char* why;
    };
    json gap = Rect("", 0, 0, 10, 5);
    // The bottom line now ends at key 10002 while the right line starts at 10000. The ring is open
    // there, and pruning from the two loose ends removes all four lines.
    gap[0]["x2"] = 10.002;
    // Two equal lines in the same direction count as an overlap and leave no loop, while one line
    // each way forms a loop of 5 + 5 = 10. Rectangles touching at a corner give that point degree
    // 4, so the walk has no single way on and the component is given up. Of two concentric circles
    // only the first is kept, whatever the radii. A line from 1 to 1.0002 has both ends on key
    // 1000 and so closes on itself.
    const Case cases[] = {
        {"corner gap", gap, false, {}, {}, "剪掉悬空/重叠杂线后没有闭环剩下"},
        {"line twice, same direction",
         json::array({Line("a", 0, 0, 5, 0), Line("b", 0, 0, 5, 0)}),
         false,
         {},
         {},
         "剪掉悬空/重叠杂线后没有闭环剩下"},
        {"line once each way",
         json::array({Line("a", 0, 0, 5, 0), Line("b", 5, 0, 0, 0)}),
         true,
         {{"a", "b"}},
         {10},
         ""},
        {"two rectangles sharing a corner",
         Concat(Rect("p", 0, 0, 10, 5), Rect("q", 10, 5, 4, 4)),
         false,
         {},
         {},
         "存在剪叶后仍度!=2 的顶点（两环共点/分叉），该分量放弃"},
        {"circle then rectangle",
         Concat(json::array({Circle("c", 50, 50, 2)}), Rect("", 0, 0, 10, 5)),
         true,
         {{"c"}, {"l", "t", "r", "b"}},
         {2 * kTwoPi, 30},
         ""},
        {"concentric circles overlap",
         json::array({Circle("c1", 0, 0, 2), Circle("c2", 0, 0, 3)}),
         true,
         {{"c1"}},
         {2 * kTwoPi},
         ""},
        {"closed arc and closed spline",
         json::array({arcClosed, splineClosed}),
         true,
         {{"ac"}, {"sp"}},
         {2 * kTwoPi, 10},
         ""},
        {"line with both ends on one key", json::array({Line("z", 1, 1, 1.0002, 1)}), true, {{"z"}}, {0.0002}, ""},
        {"empty", json::array(), false, {}, {}, "没有可用图元"},
        {"only a vertex", json::array({{{"id", "v"}, {"type", "vertex"}}}), false, {}, {}, "没有可用图元"},
    };
    for (const Case& c : cases) {
        ClosedLoopList loops;
        std::string why;
        EXPECT_EQ(ExtractClosedLoops(c.geoms, loops, &why), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(why, c.why) << c.name;
            // The loop list is not checked after a failure, so these cases promise nothing about
            // its contents.
            continue;
        }
        ASSERT_EQ(loops.size(), c.loops.size()) << c.name;
        for (size_t i = 0; i < loops.size(); ++i) {
            EXPECT_EQ(Ids(loops[i].entities), c.loops[i]) << c.name;
            EXPECT_NEAR(loops[i].perimeter, c.perimeters[i], 1e-9) << c.name;
        }
    }
}

TEST(SketchLoops, PruneDangling) {
    const json vertex = {{"id", "v"}, {"type", "vertex"}, {"position", {1, 1}}};
    // A tail of forty lines from a corner, forked half way along: it dies leaf by leaf back to the corner.
    json tail = Rect("", 0, 0, 10, 5);
    // Line t19 ends and t20 starts at x = 30, where f1 and f2 branch off. A single pass would
    // remove only the three tips, so pruning must repeat until no free end is left: 40 + 2 = 42
    // lines.
    for (int k = 0; k < 40; ++k) tail.push_back(Line("t" + std::to_string(k), 10 + k, 5, 11 + k, 5));
    tail.push_back(Line("f1", 30, 5, 30, 9));
    tail.push_back(Line("f2", 30, 5, 30, 1));
    struct Case {
        const char* name;
        json geoms;
        int result;
        std::vector<std::string> kept;  // empty: kept equals the input
        const char* why;
    };
    // The result is the number of entities removed, or -1 when no loop can be extracted
    // afterwards, in which case the section is handed back whole. A dangling line given twice has
    // degree 2 at its far end, so it is not seen as loose. The concentric circles both stay in the
    // kept list, yet only one counts as a loop, hence six entities and two loops.
    const Case cases[] = {
        {"hanging and stray lines",
         Concat(Rect("", 0, 0, 10, 5), json::array({Line("hang", 10, 5, 14, 9), Line("s", 30, 30, 40, 30), vertex})),
         2,
         {"b", "r", "t", "l", "v"},
         "剪掉 2 条悬空图元，剩 5 条、1 个闭环"},
        {"closed rectangle", Rect("", 0, 0, 10, 5), 0, {}, "untouched"},
        {"forked tail", tail, 42, {"b", "r", "t", "l"}, "剪掉 42 条悬空图元，剩 4 条、1 个闭环"},
        {"dangling line given twice",
         Concat(Rect("", 0, 0, 10, 5), json::array({Line("d1", 10, 5, 14, 9), Line("d2", 10, 5, 14, 9)})),
         0,
         {},
         "untouched"},
        {"open chain",
         json::array({Line("a", 0, 0, 10, 0), Line("b", 10, 0, 10, 5), Line("c", 10, 5, 0, 5)}),
         -1,
         {},
         "剪掉 3 条悬空图元之后抠不出闭环（）—— 弃权，不动这张截面"},
        {"stray and two concentric circles",
         Concat(Rect("", 0, 0, 10, 5),
                json::array({Line("s", 30, 30, 40, 30), Circle("c1", 5, 2, 1), Circle("c2", 5, 2, 2)})),
         1,
         {"b", "r", "t", "l", "c1", "c2"},
         "剪掉 1 条悬空图元，剩 6 条、2 个闭环"},
        {"branching loops left after pruning",
         Concat(Concat(Rect("p", 0, 0, 10, 5), Rect("q", 10, 5, 4, 4)), json::array({Line("s", 30, 30, 40, 30)})),
         -1,
         {},
         "剪掉 1 条悬空图元之后抠不出闭环（存在剪叶后仍度!=2 的顶点（两环共点/分叉），该分量放弃）—— 弃权，不动这张截面"},
        {"not an array", json::object(), 0, {}, "untouched"},
    };
    for (const Case& c : cases) {
        // The sentinel proves that kept is written on each path, including results 0 and -1, where
        // it must equal the input.
        json kept = "sentinel";
        std::string why = "untouched";
        EXPECT_EQ(PruneDanglingSectionEntities(c.geoms, &kept, &why), c.result) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        // An empty list stands for "unchanged", so this table cannot express a case that is
        // expected to keep nothing.
        if (c.kept.empty()) EXPECT_EQ(kept, c.geoms) << c.name;
        else EXPECT_EQ(Ids(kept), c.kept) << c.name;
    }
    EXPECT_EQ(PruneDanglingSectionEntities(Rect("", 0, 0, 1, 1)), 0);  // outputs optional
}
