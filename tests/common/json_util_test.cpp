/*
 * Checks small helpers and a strict document reader. The helpers look up JSON members, count the
 * items of a visit, normalise vectors and intersect planes; when they fail, the caller's output
 * stays as it was. ParseJsonDocumentText agrees with the library on a good text, but refuses
 * repeated keys and deep nesting, and answers with either a value or an error that says where
 * reading stopped.
 */
#include "common/json_util.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace zelto;

TEST(JsonUtil, NullMemberCountsAsAbsent) {
    const json o = {{"a", nullptr}, {"n", 5}, {"s", "text"}};
    EXPECT_EQ(JsonFindField(o, "a"), nullptr);
    EXPECT_EQ(JsonFindField(o, "missing"), nullptr);
    // Asking an array for a named member gives a null pointer as well, so callers need not test
    // the type first.
    EXPECT_EQ(JsonFindField(json::array({1, 2}), "a"), nullptr);
    ASSERT_NE(JsonFindField(o, "n"), nullptr);
    EXPECT_EQ(*JsonFindField(o, "n"), 5);

    EXPECT_EQ(JsonGetStringOr(o, "n", "fb"), "fb");  // present but not a string
    EXPECT_EQ(JsonGetStringOr(o, "a", "fb"), "fb");
    EXPECT_EQ(JsonGetStringOr(o, "s", "fb"), "text");

    std::string out = "untouched";
    EXPECT_FALSE(JsonTryGetString(o, "n", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(JsonTryGetString(o, "s", out));
    EXPECT_EQ(out, "text");
}

TEST(JsonUtil, CountVisitActionCountsAndContinues) {
    int32_t counter = 0;
    // The status passed in is ignored, and returning 0 lets the visit go on, so an error on one
    // item does not end the count.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CountVisitAction(nullptr, PRO_TK_GENERAL_ERROR, &counter), 0);
    EXPECT_EQ(counter, 3);
    // Typed for the visit it is handed to, without a cast.
    const ProSurfaceVisitAction surfaces = &CountVisitActionOf<ProSurface>;
    const ProGeomitemAction items = &CountVisitActionOf<ProGeomitem*>;
    EXPECT_EQ(surfaces(nullptr, PRO_TK_NO_ERROR, &counter), 0);
    EXPECT_EQ(items(nullptr, PRO_TK_NO_ERROR, &counter), 0);
    EXPECT_EQ(counter, 5);
}

TEST(JsonUtil, NormalizeBelowThresholdKeepsOrFallsBack) {
    // The length 1e-13 is under the threshold, so dividing by it is refused and the vector keeps
    // its value.
    double v[3] = {1e-13, 0, 0};
    EXPECT_FALSE(NormalizeVec3(v));
    EXPECT_DOUBLE_EQ(v[0], 1e-13);
    NormalizeVec3Or(v, 0, 0, 1);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[2], 1.0);

    // The length is 5, which gives 0.6 and 0.8.
    double w[3] = {3, 0, 4};
    EXPECT_TRUE(NormalizeVec3(w));
    EXPECT_DOUBLE_EQ(w[0], 0.6);
    EXPECT_DOUBLE_EQ(w[2], 0.8);
    double fb[3] = {0, 0, 0};
    NormalizeVec3Or(fb, 0, 2, 0);  // the fallback is taken as given, not normalised
    EXPECT_EQ(fb[1], 2.0);
}

TEST(JsonUtil, IntersectThreePlanes) {
    // With these offsets the planes are x = 2, y = 3 and x + y + z = 10, so z must be 5.
    const double a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3] = {1, 1, 1};
    const double off[3] = {2, 3, 10};
    double p[3] = {0, 0, 0};
    ASSERT_TRUE(IntersectThreePlanes(a, b, c, off, p));
    EXPECT_NEAR(p[0], 2, 1e-12);
    EXPECT_NEAR(p[1], 3, 1e-12);
    EXPECT_NEAR(p[2], 5, 1e-12);

    const double a2[3] = {0, 0, 2};  // parallel to c2
    const double c2[3] = {0, 0, -1};
    double q[3] = {7, 7, 7};
    EXPECT_FALSE(IntersectThreePlanes(a2, b, c2, off, q));
    EXPECT_EQ(q[0], 7.0);
}

TEST(JsonUtil, TextNestingDepthIgnoresBracketsInStrings) {
    // An escaped quote does not end a string, so the brackets after it still do not count. Closing
    // brackets without a partner must not push the depth below zero: "]]][[" gives 2, not -1.
    const struct {
        const char* text;
        std::size_t depth;
    } cases[] = {
        {"1", 0},     {"[]", 1}, {R"({"a": [1, {"b": []}]})", 4}, {R"({"s": "[[[{{{"})", 1}, {R"(["\"[[", []])", 2},
        {"]]][[", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonTextNestingDepth(c.text), c.depth) << c.text;
}

TEST(JsonDocumentText, ReadsWhatTheLibraryReadsAndCountsEachText) {
    // The last number is 2^64 - 1, the largest unsigned 64-bit value; read as a double it would
    // lose digits.
    const std::string text =
        R"({"a": [1, -2, 3.5, "x", true, null, {"b": {}}], "c": {"d": []}, "e": 18446744073709551615})";
    // The counter runs on for the whole process, so only the difference means anything.
    const std::uint64_t before = JsonDocumentParseCount();
    const ParsedJsonText parsed = ParseJsonDocumentText(text);
    EXPECT_EQ(JsonDocumentParseCount(), before + 1);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.value, json::parse(text));
    EXPECT_TRUE(parsed.value.at("e").is_number_unsigned());
}

TEST(JsonDocumentText, ARepeatedKeyIsRefusedWithItsPath) {
    const struct {
        const char* text;
        const char* key;
        // Array positions count from zero, and in a key "~" is written ~0 and "/" is written ~1,
        // so x/y appears as x~1y.
        const char* path;
    } cases[] = {
        {R"({"bodies": [{"id": "a"}], "name": "n", "bodies": []})", "bodies", "/bodies"},
        {R"({"bodies": [{"id": "a"}, {"id": "b", "type": "t", "id": "c"}]})", "id", "/bodies/1/id"},
        {R"({"a": {"x/y": {"~": 1, "~": 2}}})", "~", "/a/x~1y/~0"},
        {R"([[], [{"k": 1}, {"k": 1, "k": 2}]])", "k", "/1/1/k"},
    };
    for (const auto& c : cases) {
        const ParsedJsonText parsed = ParseJsonDocumentText(c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        EXPECT_TRUE(parsed.value.is_null()) << c.text;
        EXPECT_NE(parsed.error.find(std::string("键 \"") + c.key + "\" 在同一个对象里出现了两次"), std::string::npos)
            << parsed.error;
        EXPECT_NE(parsed.error.find(std::string("（路径 ") + c.path + "）"), std::string::npos) << parsed.error;
    }
    // The same key in different objects is no repetition.
    EXPECT_TRUE(ParseJsonDocumentText(R"({"id": 1, "o": {"id": 2}, "l": [{"id": 3}, {"id": 4}]})").ok);
}

TEST(JsonDocumentText, TextThatIsNoDocumentSaysWhereAndWhy) {
    const struct {
        std::string text;
        // Lines and columns count from 1, and the column is that of the character where reading
        // failed, not of the token's start: in "{not json" the n could begin null, so the o in
        // column 3 is reported.
        std::string message;  // the beginning of the error
    } cases[] = {
        {"", "文档是空的"},
        {" \r\n\t", "文档是空的"},
        {"{not json", "第 1 行第 3 列：[json.exception.parse_error.101]"},
        {"{\n  \"a\": 1,\n  \"b\": ]\n}", "第 3 行第 8 列："},
        {R"({"x": 1e400})", "第 1 行第 11 列：[json.exception.out_of_range.406] number overflow"},
        {"{\"a\": 1} tail", "第 1 行第 11 列："},
        {std::string(600, '[') + std::string(600, ']'), "嵌套超过 512 层，拒收"},
    };
    for (const auto& c : cases) {
        const ParsedJsonText parsed = ParseJsonDocumentText(c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        // Searching backwards from index 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(parsed.error.rfind(c.message, 0), 0u) << c.text << " -> " << parsed.error;
    }
}
