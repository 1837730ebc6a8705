/*
 * Checks how a document field becomes a number when it may be written as a number, a boolean, an
 * "=expr" string or an object with expr and value. A table drives EvalNumericValue through these
 * forms and compares status, value and warnings. The other tests cover the readers built around a
 * key, which add the key to the label and may apply a unit scale, then the suppressed flag,
 * points, directions and the splitting of "=" strings. Warnings pile up in the document across
 * calls, so a test either starts with a fresh one or expects the whole list.
 */
#include "common/v2_numeric.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelto {
namespace {

using nlohmann::json;

// Builds a document without any JSON, holding the given scales and two parameters, w = 5 and a =
// 2. Names such as q and zz are undefined here, so expressions that use them end in a nameError.
V2Document DocWith(double lengthToMm, double angleToDeg = 1.0) {
    V2Document doc;
    doc.lengthToMm = lengthToMm;
    doc.angleToDeg = angleToDeg;
    ParamEnvSetNumber(doc.paramValues, "w", 5);
    ParamEnvSetNumber(doc.paramValues, "a", 2);
    return doc;
}

// One row of the table. num and isBool are compared only when status is kNumericValue; warnings
// are compared in each case, and an empty list means that none may be added.
struct FieldCase {
    const char* field;  // JSON text
    NumericFieldStatus status;
    double num;
    bool isBool;
    std::vector<std::string> warnings;
};

// Values come out unscaled although the document's length scale is 10: "=w*2" gives 10, not 100.
// In the object form a working expr wins over value, so value 8 is ignored there; value is used
// when expr is empty, null or fails. A fallback still has to pass the range limit, which is why
// -2e15 is refused with two warnings, one for the expression and one for the number.
TEST(NumericField, FormsOfAField) {
    const FieldCase cases[] = {
        {"5", kNumericValue, 5, false, {}},
        {"-2.5e1", kNumericValue, -25, false, {}},
        {"1e15", kNumericValue, 1e15, false, {}},
        // Beyond what a model can hold, or not finite: refused, whatever form carried the number.
        {"18446744073709551615",
         kNumericMissing,
         0,
         false,
         {"L：数值 1.8446744073709552e+19 不是有限数或超出可建模的范围（绝对值上限 1e+15）—— 本字段按缺失处理"}},
        {"\"=1e200*1e200\"",
         kNumericMissing,
         0,
         false,
         {"L：数值 Infinity 不是有限数或超出可建模的范围（绝对值上限 1e+15）—— 本字段按缺失处理"}},
        {R"({"expr":"=q","value":-2e15})",
         kNumericMissing,
         0,
         false,
         {"L：表达式 \"q\" 求值失败（nameError）引用了不存在的参数 \"q\"（位置 1，表达式=\"q\"） —— 已退回文档自带的 value 缓存 -2000000000000000.000000，几何按缓存值建，参数化会丢这一条",
          "L：数值 -2e+15 不是有限数或超出可建模的范围（绝对值上限 1e+15）—— 本字段按缺失处理"}},
        {"true", kNumericValue, 1, true, {}},
        {"false", kNumericValue, 0, true, {}},
        {"null", kNumericAbsent, 0, false, {}},
        {"\"=2*3\"", kNumericValue, 6, false, {}},
        {"\"=w > 3\"", kNumericValue, 1, true, {}},
        {"\"6\"",
         kNumericMissing,
         0,
         false,
         {"L：数值字段写了普通字符串 \"6\"（表达式必须以 '=' 开头）—— 本字段按缺失处理"}},
        {"\"\"",
         kNumericMissing,
         0,
         false,
         {"L：数值字段写了普通字符串 \"\"（表达式必须以 '=' 开头）—— 本字段按缺失处理"}},
        {"\"=w/0\"",
         kNumericMissing,
         0,
         false,
         {"L：表达式求值失败（domainError）除以零（位置 3，表达式=\"w/0\"） —— 这种简写形式【没有 value 缓存可退】，本字段按缺失处理"}},
        {"\"=q*2\"",
         kNumericMissing,
         0,
         false,
         {"L：表达式求值失败（nameError）引用了不存在的参数 \"q\"（位置 1，表达式=\"q*2\"） —— 这种简写形式【没有 value 缓存可退】，本字段按缺失处理"}},
        {R"({"expr":"=w*2","value":8})", kNumericValue, 10, false, {}},
        {R"({"expr":"w*2","value":8})", kNumericValue, 10, false, {}},
        {R"({"expr":"=q*2","value":8})",
         kNumericValue,
         8,
         false,
         {"L：表达式 \"q*2\" 求值失败（nameError）引用了不存在的参数 \"q\"（位置 1，表达式=\"q*2\"） —— 已退回文档自带的 value 缓存 8.000000，几何按缓存值建，参数化会丢这一条"}},
        {R"({"expr":"=bad(","value":true})", kNumericValue, 1, true, {}},
        {R"({"expr":"=bad("})",
         kNumericMissing,
         0,
         false,
         {"L：表达式 \"bad(\" 求值失败（nameError）未知函数 \"bad\"（位置 3，表达式=\"bad(\"） —— 且没有 value 缓存可退，本字段按缺失处理"}},
        {R"({"expr":"=bad(","value":"8"})",
         kNumericMissing,
         0,
         false,
         {"L：表达式 \"bad(\" 求值失败（nameError）未知函数 \"bad\"（位置 3，表达式=\"bad(\"） —— 且没有 value 缓存可退，本字段按缺失处理"}},
        {R"({"value":3})", kNumericValue, 3, false, {}},
        {R"({"expr":"","value":3})", kNumericValue, 3, false, {}},
        {R"({"expr":null,"value":false})", kNumericValue, 0, true, {}},
        {"{}", kNumericMissing, 0, false, {"L：表达式对象里既没有可用的 expr 也没有 value —— 本字段按缺失处理"}},
        {R"({"expr":4})",
         kNumericMissing,
         0,
         false,
         {"L：表达式对象里既没有可用的 expr 也没有 value —— 本字段按缺失处理"}},
        {"[1, 2]",
         kNumericMissing,
         0,
         false,
         {"L：数值字段的 JSON 类型不认识（既不是数、不是字符串、也不是表达式对象）—— 本字段按缺失处理"}},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.field);
        V2Document doc = DocWith(10);
        // The marker -99 shows whether the call wrote to its output; absent and missing fields
        // must leave it alone.
        ExprValue out{-99, false};
        EXPECT_EQ(EvalNumericValue(doc, json::parse(c.field), &out, "L"), c.status);
        if (c.status == kNumericValue) {
            EXPECT_DOUBLE_EQ(out.num, c.num);
            EXPECT_EQ(out.isBool, c.isBool);
        } else {
            EXPECT_EQ(out.num, -99);  // untouched
        }
        EXPECT_EQ(doc.warnings, c.warnings);
        // The same without an output reports the same outcome.
        V2Document quiet = DocWith(10);
        EXPECT_EQ(EvalNumericValue(quiet, json::parse(c.field), nullptr, "L"), c.status);
    }
}

TEST(NumericField, KeyReadersExtendTheLabelAndScale) {
    const json node = json::parse(R"({"len":12,"ang":1,"n":"=w","bad":"yes","nul":null,"half":0.5,
        "i1":2.4,"i2":2.9999999999,"i3":true,"i4":-2.5,"i5":1e300,"i6":"=1e308*10-1e308*10"})");
    // The angle scale is the number of degrees in a radian, so "ang" = 1 reads as about 57.3
    // degrees. With the length scale of 10, "len" = 12 reads as 120.
    V2Document doc = DocWith(10, 57.29577951308232);

    double v = 0;
    EXPECT_TRUE(ReadLength(doc, node, "len", &v, "ext1"));
    EXPECT_DOUBLE_EQ(v, 120);
    EXPECT_FALSE(ReadLength(doc, node, "nope", &v, "ext1"));
    EXPECT_DOUBLE_EQ(ReadLengthOr(doc, node, "nope", 5, "ext1"), 5);  // defaults are not scaled
    EXPECT_DOUBLE_EQ(ReadLengthOr(doc, node, "nul", 5, "ext1"), 5);
    // The result of an expression is scaled like a plain number: w = 5 gives 50, while the default
    // 5 in the calls above stays 5.
    EXPECT_DOUBLE_EQ(ReadLengthOr(doc, node, "n", 5, "ext1"), 50);
    EXPECT_TRUE(ReadAngleDeg(doc, node, "ang", &v, "ext1"));
    EXPECT_DOUBLE_EQ(v, 57.29577951308232);
    EXPECT_DOUBLE_EQ(ReadAngleDegOr(doc, node, "nope", 30, "ext1"), 30);
    // ReadNumber applies no unit scale, so the same field that gave 120 as a length gives 12.
    EXPECT_TRUE(ReadNumber(doc, node, "len", &v, "ext1"));
    EXPECT_DOUBLE_EQ(v, 12);
    // Whatever is not zero counts as true, without rounding first.
    EXPECT_TRUE(ReadBoolOr(doc, node, "half", false, "ext1"));
    // Missing keys and null members fall back silently; only a field that is present but
    // unreadable warns.
    EXPECT_TRUE(doc.warnings.empty());

    EXPECT_TRUE(ReadBoolOr(doc, node, "bad", true, "ext1"));
    EXPECT_FALSE(ReadBoolOr(doc, node, "bad", false, "ext1"));
    const std::string plain = "ext1.bad：数值字段写了普通字符串 \"yes\"（表达式必须以 '=' 开头）—— 本字段按缺失处理";
    EXPECT_EQ(doc.warnings, (std::vector<std::string>{plain, plain}));   // each read warns anew
    EXPECT_FALSE(ReadLength(doc, json::array({1}), "len", &v, "ext1"));  // not an object: absent

    struct IntCase {
        const char* key;
        bool read;
        int32_t n;
        std::string warning;  // "" for none
    };
    const std::string refused = " 不是有限数或超出可建模的范围（绝对值上限 1e+15）—— 本字段按缺失处理";
    // Rounding is reported only when it changes the value noticeably: 2.4 warns, while
    // 2.9999999999 is within 1e-10 of 3 and passes quietly. The half -2.5 goes to -2, where
    // std::round would give -3. In "i6" the product 1e308*10 overflows to Infinity, and Infinity
    // minus Infinity is NaN, which is refused like a number out of range.
    const IntCase ints[] = {
        {"i1", true, 2, "ext1.i1：ParamInt 字段求值出非整数 2.400000 —— 按四舍五入取 2"},
        {"i2", true, 3, ""},
        {"i3", true, 1, ""},
        {"i4", true, -2, "ext1.i4：ParamInt 字段求值出非整数 -2.500000 —— 按四舍五入取 -2"},
        {"i5", false, -7, "ext1.i5：数值 1e+300" + refused},
        {"i6", false, -7, "ext1.i6：数值 NaN" + refused},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.key);
        // A fresh document for each case keeps the warning count from including earlier cases.
        V2Document d = DocWith(10);
        // Refused fields must leave this -7 in place, so a caller can preset its own default.
        int32_t n = -7;
        EXPECT_EQ(ReadParamInt(d, node, c.key, &n, "ext1"), c.read);
        EXPECT_EQ(n, c.n);
        if (c.warning.empty()) {
            EXPECT_TRUE(d.warnings.empty());
        } else {
            ASSERT_EQ(d.warnings.size(), 1u);
            EXPECT_EQ(d.warnings[0], c.warning);
        }
    }
    int32_t n = -7;
    V2Document d = DocWith(10);
    EXPECT_FALSE(ReadParamInt(d, node, "nope", &n, "ext1"));
    EXPECT_EQ(n, -7);
}

TEST(NumericField, SuppressedFlag) {
    V2Document doc = DocWith(10);
    // The flag takes the same forms as a numeric field. In the last one the expression gives 1 and
    // wins over the cached 0.
    const char* yes[] = {"true", "1", "\"=1 > 0\"", R"({"expr":"=1","value":0})"};
    for (const char* s : yes) {
        json node = {{"id", "n1"}, {"suppressed", json::parse(s)}};
        EXPECT_TRUE(IsNodeSuppressed(doc, node)) << s;
    }
    // An array cannot be read as a flag, and an unreadable flag leaves the node active.
    const char* no[] = {"false", "0", "null", "[true]"};
    for (const char* s : no) {
        json node = {{"id", "n1"}, {"suppressed", json::parse(s)}};
        EXPECT_FALSE(IsNodeSuppressed(doc, node)) << s;
    }
    EXPECT_FALSE(IsNodeSuppressed(doc, json::parse(R"({"id":"n1"})")));
    // The calls above share this document, so its list is emptied to count only the two warnings
    // that follow.
    doc.warnings.clear();
    EXPECT_FALSE(IsNodeSuppressed(doc, json::parse(R"({"id":"n2","suppressed":"yes"})")));
    // The label starts with the node's id. A numeric id counts as empty, so this warning begins
    // with the dot.
    EXPECT_FALSE(IsNodeSuppressed(doc, json::parse(R"({"id":3,"suppressed":"yes"})")));
    EXPECT_EQ(doc.warnings,
              (std::vector<std::string>{
                  "n2.suppressed：数值字段写了普通字符串 \"yes\"（表达式必须以 '=' 开头）—— 本字段按缺失处理",
                  ".suppressed：数值字段写了普通字符串 \"yes\"（表达式必须以 '=' 开头）—— 本字段按缺失处理"}));
}

TEST(NumericField, Points) {
    V2Document doc = DocWith(10);
    double p[2] = {-1, -1};
    // With the scale of 10, 1 becomes 10 and "=a" becomes 2 * 10 = 20. Elements after the second
    // are ignored.
    EXPECT_TRUE(ReadPoint2D(doc, json::parse(R"([1, "=a", 99])"), p, "sk.c"));
    EXPECT_DOUBLE_EQ(p[0], 10);
    EXPECT_DOUBLE_EQ(p[1], 20);
    EXPECT_TRUE(doc.warnings.empty());

    EXPECT_FALSE(ReadPoint2D(doc, json::parse(R"([1, "=zz"])"), p, "sk.c"));
    EXPECT_FALSE(ReadPoint2D(doc, json::parse("[1]"), p, "sk.c"));
    EXPECT_FALSE(ReadPoint2D(doc, json::parse("1"), p, "sk.c"));
    EXPECT_FALSE(ReadPoint2D(doc, json(), p, "sk.c"));
    EXPECT_FALSE(ReadPoint2D(doc, json::parse(R"({"x":1,"y":2})"), p, "sk.c"));
    // Element 1 is not read once element 0 failed: a single warning.
    EXPECT_FALSE(ReadPoint2D(doc, json::parse(R"(["x", "y"])"), p, "sk.c"));
    EXPECT_DOUBLE_EQ(p[0], 10);
    // Six calls were refused but only three warn: the unknown parameter, the {x,y} object and the
    // plain string. A short array, a bare number and null are refused silently.
    EXPECT_EQ(
        doc.warnings,
        (std::vector<std::string>{
            "sk.c：表达式求值失败（nameError）引用了不存在的参数 \"zz\"（位置 2，表达式=\"zz\"） —— 这种简写形式【没有 value 缓存可退】，本字段按缺失处理",
            "sk.c：二维坐标写成了 {x,y} 对象（v1 的形态），v2 要的是 [x,y] 数组 —— 本坐标读不出来",
            "sk.c：数值字段写了普通字符串 \"x\"（表达式必须以 '=' 开头）—— 本字段按缺失处理"}));

    double q[3] = {-1, -1, -1};
    EXPECT_FALSE(ReadPoint3(doc, json::parse("[1, 2]"), q));
    EXPECT_FALSE(ReadPoint3(doc, json::parse(R"([1, "2", 3])"), q));
    EXPECT_DOUBLE_EQ(q[0], 10);  // written before the failure
    // Elements are written one by one, so after a failure the output can be half new: q[0] is
    // already 10 while q[1] is still -1. Callers must not use it when the result is false.
    EXPECT_DOUBLE_EQ(q[1], -1);
    EXPECT_TRUE(ReadPoint3(doc, json::parse("[1, 2, 3, 4]"), q));
    EXPECT_DOUBLE_EQ(q[2], 30);
    EXPECT_FALSE(ReadPoint3(doc, json::parse("[true, 2, 3]"), nullptr));

    double d[3] = {-1, -1, -1};
    // The vector is scaled to length 1, so [0, 0, 2] gives [0, 0, 1]. No document is passed, so
    // neither units nor parameters apply.
    EXPECT_TRUE(ReadUnitDirection3(json::parse("[0, 0, 2]"), d));
    EXPECT_DOUBLE_EQ(d[2], 1);
    EXPECT_EQ(d[0], 0);
    // A vector this short has no usable direction and is refused instead of being divided by its
    // tiny length.
    EXPECT_FALSE(ReadUnitDirection3(json::parse("[0, 0, 1e-13]"), d));
    EXPECT_FALSE(ReadUnitDirection3(json::parse("[true, 0, 0]"), d));
    EXPECT_DOUBLE_EQ(d[2], 1);  // untouched
    // Squaring 1e200 overflows a double, so the length cannot come from a plain sum of squares.
    // The 1e15 limit on numeric fields does not apply to directions either.
    EXPECT_TRUE(ReadUnitDirection3(json::parse("[1e200, 0, 1e200]"), d));
    EXPECT_NEAR(d[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(d[2], std::sqrt(0.5), 1e-15);
    EXPECT_EQ(doc.warnings.size(), 3u);  // the 3-D readers add none
}

TEST(NumericField, SplitExprString) {
    std::string e = "keep";
    EXPECT_FALSE(SplitExprString("", &e));
    EXPECT_FALSE(SplitExprString("w", &e));
    EXPECT_EQ(e, "keep");
    EXPECT_TRUE(SplitExprString("=w*2", &e));
    EXPECT_EQ(e, "w*2");
    // A lone "=" still counts as an expression, with empty text; without the "=" the output stays
    // as it was.
    EXPECT_TRUE(SplitExprString("=", &e));
    EXPECT_EQ(e, "");
}

}  // namespace
}  // namespace zelto
