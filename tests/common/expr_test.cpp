/*
 * Pins down the expression language of EvaluateExpression through tables of texts, each evaluated
 * and compared by error kind, message, number and boolean flag. Parameters come from a ParamEnv,
 * which may be missing. One table holds values and one holds failures; some rows belong together,
 * as they show which faults still count in an operand that is skipped. Further tests cover the
 * nesting bound and the rules for names.
 */
#include "common/expr.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace zelto {
namespace {

// Rebuilds the tail that ends an error message: the position, counted from zero, and the whole
// expression as it was given.
std::string Suffix(size_t pos, const std::string& text) {
    return "（位置 " + std::to_string(pos) + "，表达式=\"" + text + "\"）";
}

// The flag is compared apart from the number because a true comparison and a plain 1 have the same
// num.
struct ValueCase {
    const char* text;
    double num;
    bool isBool;
};

// Powers group from the right, so 2^3^2 is 2^9 = 512, and bind tighter than a leading minus, so
// -2^2 is -4. Comparisons group from the left and yield 0 or 1: 3 > 2 > 1 becomes 1 > 1, which is
// false. An operand that && or || skips, or the branch ?: leaves out, raises no domain error, so 0
// && 1/0 is simply false.
TEST(ExprEvaluate, ValuesOfOperatorsAndFunctions) {
    ParamEnv env;
    // A boolean parameter shows which forms keep the flag: (x) and !x stay boolean, while +x, -x
    // and max over a comparison give plain numbers.
    ParamEnvSetBool(env, "x", true);
    ParamEnvSetNumber(env, "w", 5);
    ParamEnvSetNumber(env, "pi", 99);  // the constant wins
    // Equality has a tolerance that grows with the operands: 1000000 equals 1000000.0005, a gap of
    // 5e-4, yet 1 differs from 1.00001, a gap of only 1e-5. Angles are in degrees. Halves round
    // upwards, so 2.5 gives 3 but -2.5 gives -2, and a remainder takes the sign of the dividend:
    // -7 % 3 is -1.
    const ValueCase cases[] = {
        {"2^3^2", 512, false},
        {"-2^2", -4, false},
        {"2^-1", 0.5, false},
        {"(-8)^3", -512, false},
        {"(-2)^2", 4, false},
        {"1 < 2 < 3", 1, true},
        {"3 > 2 > 1", 0, true},
        {"0.1 + 0.2 == 0.3", 1, true},
        {"1e-10 == 0", 1, true},
        {"1000000 == 1000000.0005", 1, true},
        {"1 == 1.00001", 0, true},
        {"1 != 1.00001", 1, true},
        {"0 && 1/0", 0, true},
        {"1 || sqrt(-1)", 1, true},
        {"1 ? 2 : sqrt(-1)", 2, false},
        {"0 ? 1/0 : 7", 7, false},
        {"1 ? 2 : 0 ? 3 : 4", 2, false},
        {"0 ? 2 : 0 ? 3 : 4", 4, false},
        {"sin(90)", 1, false},
        {"cos(0)", 1, false},
        {"atan2(1, 0)", 90, false},
        {"asin(1)", 90, false},
        {"acos(1)", 0, false},
        {"atan(1)", 45, false},
        {"round(2.5)", 3, false},
        {"round(-2.5)", -2, false},
        {"-7 % 3", -1, false},
        {"mod(-7, 3)", -1, false},
        {"max(1, 2 > 1)", 1, false},
        {"min(4, 2, 8)", 2, false},
        {"max(4, 2, 8)", 8, false},
        {"clamp(5, 0, 3)", 3, false},
        {"clamp(-1, 0, 3)", 0, false},
        {"sign(-3)", -1, false},
        {"sign(0)", 0, false},
        {"abs(-3)", 3, false},
        {"floor(-1.5)", -2, false},
        {"ceil(1.2)", 2, false},
        {"trunc(-1.7)", -1, false},
        {"sqrt(16)", 4, false},
        {"pow(2, 10)", 1024, false},
        {"pow(-2, 3)", -8, false},
        {"exp(0)", 1, false},
        {"ln(e)", 1, false},
        {"log10(1000)", 3, false},
        {"hypot(3, 4)", 5, false},
        {"2e3", 2000, false},
        {".5", 0.5, false},
        {"0x10", 16, false},
        {"x", 1, true},
        {"+x", 1, false},
        {"-x", -1, false},
        {"!x", 0, true},
        {"!!x", 1, true},
        {"--3", 3, false},
        {"x ? 2 : 3", 2, false},
        {"(x)", 1, true},
        {"pi", 3.141592653589793, false},
        {"pi*2", 6.283185307179586, false},
        {"e", 2.718281828459045, false},
        {"w/2 + 1", 3.5, false},
        {"sqrt(w^2 + 12^2 - 25 + 25)", 13, false},
        {" \t\n 1 + 1 \r", 2, false},
        {"8 - 2 - 1", 5, false},
        {"8 / 4 / 2", 1, false},
        {"1 + 2 * 3", 7, false},
        {"w > 3 && w < 10 || 0", 1, true},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        ExprResult r = EvaluateExpression(c.text, &env);
        ASSERT_EQ(r.kind, ExprErrorKind::ok) << r.message;
        EXPECT_TRUE(r.message.empty());
        // The allowance is absolute up to 1 and relative above it, so 1024 may be off by about
        // 1e-9.
        EXPECT_NEAR(r.value.num, c.num, 1e-12 * std::fmax(1.0, std::fabs(c.num)));
        EXPECT_EQ(r.value.isBool, c.isBool);
    }
}

struct ErrorCase {
    const char* text;
    ExprErrorKind kind;
    std::string head;  // message before the suffix
    // Where reading had got to when the fault was noticed, which is often behind its cause: 1/0
    // reports 3, the end of the text, and an unknown q reports 1, just after the name.
    size_t pos;
};

TEST(ExprEvaluate, ErrorsCarryKindTextAndPosition) {
    ParamEnv env;
    ParamEnvSetNumber(env, "w", 5);
    // Skipping an operand spares it domain errors only. Names and argument counts are still
    // checked there, so 0 && q and 0 && sin(1, 2) fail although 0 && 1/0 does not. In 2e the
    // number ends after the 2, as no exponent digits follow, and the e is left over at position 1.
    const ErrorCase cases[] = {
        {"", ExprErrorKind::parseError, "缺少操作数", 0},
        {"   ", ExprErrorKind::parseError, "缺少操作数", 3},
        {"1 +", ExprErrorKind::parseError, "缺少操作数", 3},
        {"2e", ExprErrorKind::parseError, "表达式末尾有多余内容", 1},
        {"1 = 1", ExprErrorKind::parseError, "表达式末尾有多余内容", 2},
        {"1 2", ExprErrorKind::parseError, "表达式末尾有多余内容", 2},
        {"1 & 2", ExprErrorKind::parseError, "表达式末尾有多余内容", 2},
        {"1 + $", ExprErrorKind::parseError, "无法识别的字符 \"$\"", 4},
        {"$", ExprErrorKind::parseError, "无法识别的字符 \"$\"", 0},
        {".", ExprErrorKind::parseError, "无法识别的字符 \".\"", 0},
        {"1 ? 2", ExprErrorKind::parseError, "三元运算缺少 ':'", 5},
        {"(1 + 2", ExprErrorKind::parseError, "缺少右括号", 6},
        {"max(1, 2", ExprErrorKind::parseError, "函数 \"max\" 缺少右括号", 8},
        {"q", ExprErrorKind::nameError, "引用了不存在的参数 \"q\"", 1},
        {"0 && q", ExprErrorKind::nameError, "引用了不存在的参数 \"q\"", 6},
        {"true", ExprErrorKind::nameError, "引用了不存在的参数 \"true\"", 4},
        {"foo(1)", ExprErrorKind::nameError, "未知函数 \"foo\"", 3},
        {"min(4)", ExprErrorKind::arityError, "函数 \"min\" 至少需要 2 个参数", 6},
        {"sin(1, 2)", ExprErrorKind::arityError, "函数 \"sin\" 需要 1 个参数，给了 2 个", 9},
        {"0 && sin(1, 2)", ExprErrorKind::arityError, "函数 \"sin\" 需要 1 个参数，给了 2 个", 14},
        {"1/0", ExprErrorKind::domainError, "除以零", 3},
        {"w % 0 + 1", ExprErrorKind::domainError, "对零取模", 6},
        {"(-8)^(1/3)", ExprErrorKind::domainError, "负底数的非整数次幂在实数域无定义", 10},
        {"0^-1", ExprErrorKind::domainError, "零的负次幂", 4},
        {"asin(2)", ExprErrorKind::domainError, "asin 的入参超出 [-1,1]", 7},
        {"acos(-2)", ExprErrorKind::domainError, "acos 的入参超出 [-1,1]", 8},
        {"atan2(0, 0)", ExprErrorKind::domainError, "atan2(0,0) 无定义", 11},
        {"clamp(5, 3, 0)", ExprErrorKind::domainError, "clamp 的下界大于上界", 14},
        {"mod(1, 0)", ExprErrorKind::domainError, "mod 的除数为零", 9},
        {"sqrt(-1)", ExprErrorKind::domainError, "sqrt 的入参为负", 8},
        {"pow(-8, 0.5)", ExprErrorKind::domainError, "pow 的负底数配非整数指数在实数域无定义", 12},
        {"pow(0, -1)", ExprErrorKind::domainError, "pow(0, 负数)", 10},
        {"ln(0)", ExprErrorKind::domainError, "ln 的入参必须为正", 5},
        {"log10(-1)", ExprErrorKind::domainError, "log10 的入参必须为正", 9},
        {"宽", ExprErrorKind::parseError, "无法识别的字符 \"\xE5\"", 0},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        ExprResult r = EvaluateExpression(c.text, &env);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.message, c.head + Suffix(c.pos, c.text));
        // A failure must not leak a partial result: the value goes back to a plain zero.
        EXPECT_EQ(r.value.num, 0.0);
        EXPECT_FALSE(r.value.isBool);
    }
}

TEST(ExprEvaluate, NoEnvironmentKnowsOnlyTheConstants) {
    EXPECT_EQ(EvaluateExpression("pi + e", nullptr).kind, ExprErrorKind::ok);
    // Without an environment a parameter is an ordinary name error, not a crash.
    ExprResult r = EvaluateExpression("a", nullptr);
    EXPECT_EQ(r.kind, ExprErrorKind::nameError);
}

TEST(ExprEvaluate, NestingIsBoundedAndNeverCrashes) {
    // Repeats open, then puts inner, then repeats close. Prefix operators and chains such as 2^
    // pass an empty close.
    auto nested = [](int depth, const std::string& open, const std::string& inner, const std::string& close) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += inner;
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    // At the bound every form still evaluates.
    EXPECT_EQ(EvaluateExpression(nested(kExprMaxNesting, "(", "1", ")"), nullptr).value.num, 1.0);
    EXPECT_EQ(EvaluateExpression(nested(kExprMaxNesting, "abs(", "2", ")"), nullptr).value.num, 2.0);
    // The bound is 256, an even number, so the minus signs cancel out and 3 stays positive.
    EXPECT_EQ(EvaluateExpression(nested(kExprMaxNesting, "-", "3", ""), nullptr).value.num, 3.0);

    // One level too many is the smallest failing case. The long rows take each way of nesting,
    // including chains without brackets such as 2^2^ and 1?1:, since unbounded recursion on any of
    // them could exhaust the stack. In the last row the depth error has to come before the missing
    // operand.
    const std::string tooDeep[] = {
        nested(kExprMaxNesting + 1, "(", "1", ")"),
        nested(100000, "(", "1", ")"),
        nested(100000, "-", "1", ""),
        nested(100000, "!", "1", ""),
        nested(100000, "2^", "1", ""),
        nested(100000, "1?", "1", ":1"),
        nested(100000, "1?1:", "1", ""),
        nested(100000, "max(1,", "1", ")"),
        nested(100000, "(", "", ""),
    };
    for (const std::string& text : tooDeep) {
        ExprResult r = EvaluateExpression(text, nullptr);
        EXPECT_EQ(r.kind, ExprErrorKind::parseError);
        const std::string head = "表达式嵌套超过 256 层";
        EXPECT_EQ(r.message.compare(0, head.size(), head), 0) << r.message.substr(0, 80);
        // The position is left open here, but even a very long text must be quoted in full.
        EXPECT_NE(r.message.find("，表达式=\"" + text + "\"）"), std::string::npos);
    }
}

TEST(ExprNames, KindNamesAndReservedAndValidIds) {
    EXPECT_STREQ(ExprErrorKindName(ExprErrorKind::ok), "ok");
    EXPECT_STREQ(ExprErrorKindName(ExprErrorKind::domainError), "domainError");
    EXPECT_STREQ(ExprErrorKindName(ExprErrorKind::cycleError), "cycleError");
    // A value outside the enumeration must still give a printable name.
    EXPECT_STREQ(ExprErrorKindName(static_cast<ExprErrorKind>(7)), "unknown");

    for (const char* name : {"pi", "e", "hypot", "sin", "x_axis", "xoy_plane", "z_axis"}) {
        EXPECT_TRUE(IsReservedExprName(name)) << name;
    }
    // Reserved names match exactly and with case: PI is free although pi is taken, and hyp is free
    // although it begins hypot.
    for (const char* name : {"PI", "E", "Sin", "hyp", "x"}) EXPECT_FALSE(IsReservedExprName(name)) << name;

    for (const char* name : {"a_1", "_x", "A", "abc9"}) EXPECT_TRUE(IsValidParamId(name)) << name;
    // An id starts with an ASCII letter or underscore and goes on with letters, digits or
    // underscores, so the empty text and 宽 fail.
    for (const char* name : {"", "1a", "a-b", "a.b", "a b", "宽"}) EXPECT_FALSE(IsValidParamId(name)) << name;

    ASSERT_NE(FindBuiltinFunction("min"), nullptr);
    // An arity of -1 marks a function with a variable number of arguments; the lower limit of two
    // for min shows in the error table.
    EXPECT_EQ(FindBuiltinFunction("min")->arity, -1);
    EXPECT_EQ(FindBuiltinFunction("clamp")->arity, 3);
    EXPECT_EQ(FindBuiltinFunction("mi"), nullptr);
    EXPECT_EQ(FindBuiltinFunction("minx"), nullptr);
}

}  // namespace
}  // namespace zelto
