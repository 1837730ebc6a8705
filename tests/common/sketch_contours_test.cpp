/*
 * Checks how contour JSON is reduced to a set of ids and to ordered chains, and which constraints
 * are removed once segment ends have been trimmed. The first and last tests feed the same JSON to
 * CollectStringLeaves and ParseContourChains, because the two answer different questions about it.
 * The middle test edits a sketch in place and reads the surviving constraints back from it.
 */
#include "common/sketch_contours.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace zelto;

TEST(StringLeavesAndChains, ReadContoursShapes) {
    struct Case {
        json contours;
        std::set<std::string> ids;
        std::vector<std::vector<std::string>> chains;
    };
    // A chain keeps an array's strings in order with repeats, while ids merge them: c, a, b, a
    // gives three ids but a chain of four. Strings beside a nested array, under an object key or
    // standing alone count as ids only.
    const Case cases[] = {
        {json::array({"c", "a", "b", "a"}), {"a", "b", "c"}, {{"c", "a", "b", "a"}}},
        {json::array({json::array({"a", "b"}), json::array({"c", "d", "e"})}),
         {"a", "b", "c", "d", "e"},
         {{"a", "b"}, {"c", "d", "e"}}},
        {json{{"outer", {"a", "b"}}}, {"a", "b"}, {}},
        {json("a"), {"a"}, {}},
        {json::array({"a", json::array({"b", "c"})}), {"a", "b", "c"}, {{"b", "c"}}},
        {json::array({json::array(), 5, json{{"k", "v"}}}), {"v"}, {}},
        {json::array(), {}, {}},
    };
    for (const Case& c : cases) {
        std::set<std::string> ids;
        CollectStringLeaves(c.contours, ids);
        EXPECT_EQ(ids, c.ids) << c.contours.dump();
        std::vector<std::vector<std::string>> chains;
        ParseContourChains(c.contours, chains);
        EXPECT_EQ(chains, c.chains) << c.contours.dump();
    }
}

TEST(DropConstraintsAtTrimmedEnds, DropRules) {
    json sketch = {
        {"constraints",
         {{{"id", "1"},
           {"constraintName", "coincidence"},
           {"geometries", json::array({{{"geom", "a"}, {"part", "start"}}})}},
          {{"id", "2"},
           {"constraintName", "coincidence"},
           {"geometries", json::array({{{"geom", "a"}, {"part", "end"}}})}},
          {{"id", "3"}, {"constraintName", "midPoint"}, {"geometries", {"v", "a"}}},
          {{"id", "4"}, {"constraintName", "equal"}, {"geometries", {"a", "arc"}}},
          {{"id", "5"}, {"constraintName", "equal"}, {"geometries", {"arc", "z"}}},
          {{"id", "6"}, {"constraintName", "pphDist"}, {"geometries", json::array({{{"geom", "a"}, {"part", "mid"}}})}},
          {{"id", "7"}, {"constraintName", "radius"}, {"geometries", {"arc"}}},
          {{"id", "8"}, {"constraintName", "ppvDist"}, {"geometries", {"a", 5}}}}}};
    // Each pair is start, then end: a keeps its start, so constraint 1 stays, and loses its end,
    // so 2 goes.
    TrimmedEndMap trimmed = {{"a", {false, true}}, {"arc", {true, true}}};
    SegmentKindById kinds = {{"a", ContourSegmentKind::Line}, {"arc", ContourSegmentKind::Arc}};
    // Constraints 2, 3, 4 and 8 go. Naming the trimmed line a as a whole is enough to lose
    // midPoint, equal and ppvDist, while arc keeps its equal and radius although both of its ends
    // are trimmed.
    EXPECT_EQ(DropConstraintsAtTrimmedEnds(sketch, trimmed, kinds), 4);
    std::vector<std::string> left;
    for (const json& c : sketch["constraints"]) left.push_back(c["id"]);
    EXPECT_EQ(left, (std::vector<std::string>{"1", "5", "6", "7"}));
    json none = json::object();
    EXPECT_EQ(DropConstraintsAtTrimmedEnds(none, trimmed, kinds), 0);
}

TEST(StringLeavesAndChains, DeepNestingDoesNotExhaustTheStack) {
    json deep = "leaf";
    // The move matters: copying a JSON value recurses through its nesting, so a copy per level
    // could exhaust the stack before the tested calls run.
    for (int i = 0; i < 200000; ++i) deep = json::array({std::move(deep)});
    std::set<std::string> ids;
    CollectStringLeaves(deep, ids);
    EXPECT_EQ(ids, std::set<std::string>{"leaf"});
    std::vector<std::vector<std::string>> chains;
    ParseContourChains(deep, chains);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0], std::vector<std::string>{"leaf"});
}
