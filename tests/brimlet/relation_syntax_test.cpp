// Translation of document expressions into host relation text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimlet/core/relation_syntax.h"
#include "common/expr.h"

namespace {

// Document parameter ids and the host names they turn into, shared by the translation tests, which
// compare exact relation text, while the later tests call the helpers directly on small strings.
// Two ids are chosen to collide with other syntax: max is also a function name, so only a use
// without a call becomes MAX, and e5 is also the tail of 1e5, so the number has to stay whole.
const RelationNameMap kNames = {{"a", "A"},     {"b", "B"}, {"c", "C"}, {"len", "LEN"},
                                {"max", "MAX"}, {"x", "X"}, {"h", "H"}, {"e5", "E5"}};

// One row of the table. A null expected selects the refusal branch, which hands reason to a string
// search, so such a row must have a non-null reason; a row with an expected text never has its
// reason read.
struct TranslateCase {
    const char* expression;
    const char* expected;  // null: refused
    const char* reason;    // for refusals: the start of the reason
};

class TranslateTest : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateTest, ProducesRelationTextOrRefuses) {
    const TranslateCase& c = GetParam();
    // The starting text matters for the empty expression: its expected result is also empty, so a
    // translator that succeeded without writing to out would fail on "unchanged".
    std::string out = "unchanged", err;
    const bool ok = TranslateDslExpressionToRelation(c.expression, kNames, &out, &err);
    if (c.expected) {
        ASSERT_TRUE(ok) << c.expression << ": " << err;
        EXPECT_EQ(out, c.expected) << c.expression;
    } else {
        EXPECT_FALSE(ok) << c.expression << " -> " << out;
        // A reverse search limited to position 0 can match only at the start, so this is a prefix
        // test, and the message may go on after the given reason.
        EXPECT_EQ(err.rfind(c.reason, 0), 0u) << c.expression << ": " << err;
    }
}

// Worked values: 0xe is 14, and 0x1.8p1 is 1.5 times 2, so 3. The clamp text takes the larger of
// two values as (x+y+|x-y|)/2 and the smaller with a minus: for A = 12 and limits 0 and 10, the
// inner part gives 12 and the outer (12+10-2)/2 = 10. The trunc text floors the positive and
// negative parts apart: -2.5 gives 0 - 2 = -2, where a plain floor would give -3. Byte positions
// in the refusals count from 1, and blanks inside arguments are kept, hence ( B).
INSTANTIATE_TEST_SUITE_P(
    Table, TranslateTest,
    ::testing::Values(
        // Operators: logical ones respelled, comparisons kept.
        TranslateCase{"a && b || !c", "A & B | ~C", nullptr}, TranslateCase{"a != b", "A != B", nullptr},
        TranslateCase{"a == b", "A == B", nullptr}, TranslateCase{"a & b | c", "A & B | C", nullptr},
        TranslateCase{"h*2", "H*2", nullptr}, TranslateCase{"(a+b)/2 - c ^ 2", "(A+B)/2 - C ^ 2", nullptr},
        // Operators the host's relations lack: the host would refuse the whole relation set for one such line.
        TranslateCase{"(a+b)/2 - c%3 ^ 2", nullptr, "Creo 关系式没有取模运算符 %"},
        TranslateCase{"a >= 1 ? b : c", nullptr, "Creo 关系式没有 ?:"},
        TranslateCase{"(a > 1 ? b : c) + 1", nullptr, "Creo 关系式没有 ?:"},
        // Names: parameter ids by host names, exact case; function names never.
        TranslateCase{"max(len, 2)", "max(LEN, 2)", nullptr},
        TranslateCase{"max + max (1,2)", "MAX + max (1,2)", nullptr},
        TranslateCase{"Len + lenx", "Len + lenx", nullptr}, TranslateCase{"sin(30) + pi", "sin(30) + pi", nullptr},
        TranslateCase{"1e5 + e5", "1e5 + E5", nullptr}, TranslateCase{"2.5e-3*a", "2.5e-3*A", nullptr},
        // Hexadecimal numbers, which the evaluator reads and the host's relations do not, in decimal.
        TranslateCase{"+h*0xe*8", "+H*14*8", nullptr}, TranslateCase{"0x1.8p1 + 0X10", "3 + 16", nullptr},
        TranslateCase{"0x + 0", "0x + 0", nullptr}, TranslateCase{"", "", nullptr},
        // Expansions.
        TranslateCase{"clamp(a,0,10)", "(((((A)+(0)+abs((A)-(0)))/2)+(10)-abs((((A)+(0)+abs((A)-(0)))/2)-(10)))/2)",
                      nullptr},
        TranslateCase{"hypot(a,b)", "(sqrt((A)^2+(B)^2))", nullptr},
        TranslateCase{"trunc(a)", "(floor(((A)+abs((A)))/2)-floor((abs((A))-(A))/2))", nullptr},
        TranslateCase{"2*hypot (a, b)", "2*(sqrt((A)^2+( B)^2))", nullptr},
        TranslateCase{"clamp + 1", "clamp + 1", nullptr}, TranslateCase{"myclamp(a)", "myclamp(A)", nullptr},
        TranslateCase{"clamp(x, 0)", nullptr, "clamp(...) 展不开"},
        TranslateCase{"hypot(a, b, c)", nullptr, "hypot(...) 展不开"},
        TranslateCase{"trunc(a", nullptr, "trunc(...) 展不开"},
        // sign has no equivalent; only a call counts.
        TranslateCase{"sign(x)", nullptr, "Creo 关系式没有 sign()"},
        TranslateCase{"2*sign(x)", nullptr, "Creo 关系式没有 sign()"},
        TranslateCase{"design + sign (x)", nullptr, "Creo 关系式没有 sign()"},
        TranslateCase{"design", "design", nullptr}, TranslateCase{"mysign(x)", "mysign(X)", nullptr},
        // Text that would mean something else in a relation line never reaches one.
        TranslateCase{"h\nd0 = 99", nullptr, "表达式第 2 个字节是 0x0A"},
        TranslateCase{"h\r", nullptr, "表达式第 2 个字节是 0x0D"},
        TranslateCase{"h + \"x\"", nullptr, "表达式第 5 个字节是 '\"'"},
        TranslateCase{"h /* d0 = 1 */", nullptr, "表达式第 3 个字节起是 /*"},
        TranslateCase{"h; d0 = 1", nullptr, "表达式第 2 个字节是 ';'"}, TranslateCase{"h\t*2", "H\t*2", nullptr}));

TEST(ExpandFunctionCallsTest, ExpandsEveryCallNestedOnesFirst) {
    std::string text = "clamp(a,0,1)+clamp(b,2,3)";
    int calls = 0;
    // The third argument is the number of arguments a call must have; the callback gets them as
    // text, and what it returns replaces the whole call, name and parentheses included.
    ASSERT_TRUE(ExpandFunctionCalls(&text, "clamp", 3, [&](const std::vector<std::string>& args) {
        ++calls;
        return "[" + args[0] + "]";
    }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(text, "[a]+[b]");

    // Same-name calls inside the arguments are expanded first, at every depth.
    std::string nested = "trunc(trunc(a) + trunc(trunc(b)))";
    ASSERT_TRUE(ExpandFunctionCalls(&nested, "trunc", 1,
                                    [](const std::vector<std::string>& args) { return "T<" + args[0] + ">"; }));
    EXPECT_EQ(nested, "T<T<a> + T<T<b>>>");

    // Past the nesting bound, or when the copies of the arguments would grow the text past its bound, nothing
    // is expanded.
    std::string deep;
    // The 300 opening calls are matched by 300 closing parentheses, so the text is well formed and
    // only its depth can cause the refusal.
    for (int i = 0; i < 300; ++i) deep += "trunc(";
    deep += "a" + std::string(300, ')');
    EXPECT_FALSE(ExpandFunctionCalls(&deep, "trunc", 1,
                                     [](const std::vector<std::string>& args) { return "T<" + args[0] + ">"; }));
    // The clamp expansion in the table above repeats its first argument four times, so eight
    // nested levels would hold 4^8 = 65536 copies of a.
    std::string wide = "clamp(clamp(clamp(clamp(clamp(clamp(clamp(clamp(a,0,1),0,1),0,1),0,1),0,1),0,1),0,1),0,1)";
    EXPECT_FALSE(ExpandFunctionCalls(&wide, "clamp", 3, ExpandClamp));

    std::string refused = "hypot(a,b)";
    // The argument count is right here; the empty string returned by the callback is what makes
    // the expansion fail.
    EXPECT_FALSE(
        ExpandFunctionCalls(&refused, "hypot", 2, [](const std::vector<std::string>&) { return std::string(); }));
}

TEST(ExpandFunctionCallsTest, ExpansionsNestAcrossFunctions) {
    std::string out, err;
    ASSERT_TRUE(TranslateDslExpressionToRelation("hypot(trunc(a), 1)", kNames, &out, &err)) << err;
    // The expanded trunc brings its own parentheses and hypot adds another pair around each
    // argument, so ^2 applies to the whole argument. The blank before 1 comes from the source
    // text.
    EXPECT_EQ(out, "(sqrt(((floor(((A)+abs((A)))/2)-floor((abs((A))-(A))/2)))^2+( 1)^2))");
    ASSERT_TRUE(TranslateDslExpressionToRelation("clamp(hypot(a,b),0,1)", kNames, &out, &err)) << err;
    EXPECT_EQ(out.find("hypot"), std::string::npos) << out;
    EXPECT_NE(out.find("sqrt((A)^2+(B)^2)"), std::string::npos) << out;
}

TEST(ExpandFunctionCallsTest, NestedCallsKeepTheirValue) {
    // The translation read back by the engine's own evaluator (the host's abs, floor, sqrt and ^ are its own)
    // gives what the document's expression gives.
    const char* expressions[] = {
        "clamp(clamp(a, 0, 10), 2, 8)",    "clamp(a, clamp(b, 0, 1), clamp(c, 5, 9))",
        "hypot(hypot(a, b), hypot(c, 1))", "trunc(trunc(a / 3) * 2.5)",
        "trunc(-trunc(b * 1.5) / 2)",      "clamp(trunc(hypot(a, trunc(b))), 1, 4)",
        "hypot(clamp(a, 0, 3), trunc(c))",
    };
    // The values mix signs and fractions, and a lies inside and beyond the clamp limits:
    // clamp(clamp(a, 0, 10), 2, 8) gives 7.5 for 7.5, 2 for -4 and 8 for 12.75.
    const double values[][3] = {{7.5, -2.25, 11}, {-4, 0.5, 3.3}, {12.75, 6, -7.5}};
    for (const char* expression : expressions) {
        std::string out, err;
        ASSERT_TRUE(TranslateDslExpressionToRelation(expression, kNames, &out, &err)) << expression << ": " << err;
        // The evaluator knows these functions itself, as the document side shows, so a call left
        // in the output would still evaluate to the right number and hide a missed expansion.
        for (const char* name : {"clamp", "hypot", "trunc"}) EXPECT_EQ(out.find(name), std::string::npos) << out;
        for (const auto& v : values) {
            // The two environments hold the same numbers under different names, ids for the
            // document and host names for the translation, so a name left untranslated has no
            // value on the host side.
            zelto::ParamEnv document, host;
            zelto::ParamEnvSetNumber(document, "a", v[0]);
            zelto::ParamEnvSetNumber(document, "b", v[1]);
            zelto::ParamEnvSetNumber(document, "c", v[2]);
            zelto::ParamEnvSetNumber(host, "A", v[0]);
            zelto::ParamEnvSetNumber(host, "B", v[1]);
            zelto::ParamEnvSetNumber(host, "C", v[2]);
            const zelto::ExprResult want = zelto::EvaluateExpression(expression, &document);
            const zelto::ExprResult got = zelto::EvaluateExpression(out, &host);
            ASSERT_EQ(want.kind, zelto::ExprErrorKind::ok) << expression << want.message;
            ASSERT_EQ(got.kind, zelto::ExprErrorKind::ok) << out << got.message;
            EXPECT_NEAR(got.value.num, want.value.num, 1e-9) << expression << " at a=" << v[0];
        }
    }
}

TEST(ParseCallArgumentsTest, SplitsAtTopLevelCommasOnly) {
    std::size_t close = 0;
    std::vector<std::string> args;
    const std::string text = "f( a, g(b, c) ,(d) ) + 1";
    // The second argument is the index of the opening parenthesis, and close receives the index of
    // the one matching it, 19 in this text. Blanks around arguments are kept.
    ASSERT_TRUE(ParseCallArguments(text, 1, &close, &args));
    EXPECT_EQ(close, text.find(") + 1"));
    EXPECT_EQ(args, (std::vector<std::string>{" a", " g(b, c) ", "(d) "}));

    ASSERT_TRUE(ParseCallArguments("f()", 1, &close, &args));
    // An empty list counts as one empty argument, not as none. The three arguments of the earlier
    // call are gone, so the vector is refilled and not appended to.
    EXPECT_EQ(args, std::vector<std::string>{""});
    EXPECT_EQ(close, 2u);

    // The only closing parenthesis belongs to the inner (b, so the call itself never ends.
    EXPECT_FALSE(ParseCallArguments("f(a, (b)", 1, &close, &args));
}

struct SplitCase {
    const char* expression;
    bool splits;
    const char* condition;
    const char* thenPart;
    const char* elsePart;
};

// A nested ? claims the next colon, so in "a ? b ? c : d : e" the split falls at the second colon,
// while a conditional after the colon stays whole in the else part. One inside parentheses is not
// split, even when they enclose the entire text.
TEST(SplitTernaryTest, SplitsAtTheOuterConditional) {
    const SplitCase cases[] = {
        {"a ? b : c", true, "a ", " b ", " c"},
        {"a ? (b ? c : d) : e", true, "a ", " (b ? c : d) ", " e"},
        {"a ? b ? c : d : e", true, "a ", " b ? c : d ", " e"},
        {"a ? b : c ? d : e", true, "a ", " b ", " c ? d : e"},
        {"(a ? b : c)", false, "", "", ""},
        {"2*(a ? b : c)", false, "", "", ""},
        {"a ?", false, "", "", ""},
        {"a ? b", false, "", "", ""},
        {"a + b", false, "", "", ""},
    };
    for (const SplitCase& c : cases) {
        std::string cond = "", then = "", other = "";
        EXPECT_EQ(SplitTernary(c.expression, &cond, &then, &other), c.splits) << c.expression;
        // The three parts are compared only after a split; what they hold after a refusal is not
        // checked.
        if (!c.splits) continue;
        EXPECT_EQ(cond, c.condition) << c.expression;
        EXPECT_EQ(then, c.thenPart) << c.expression;
        EXPECT_EQ(other, c.elsePart) << c.expression;
    }
}

TEST(FormatScaledExpressionTest, ScalesOnlyWhenTheFactorIsNotOne) {
    EXPECT_EQ(FormatScaledExpression(1.0, "H*2"), "(H*2)");
    // A factor within rounding error of one counts as one, so a unit ratio that is off by 1e-13
    // adds no multiplication.
    EXPECT_EQ(FormatScaledExpression(1.0 + 1e-13, "H*2"), "(H*2)");
    // The factor is written with 17 significant digits, enough to read back the same double, which
    // is why 25.4 appears this way while 10 stays short. The parentheses make the factor apply to
    // the whole expression: a sum such as H+1 must be scaled as (H+1)*10.
    EXPECT_EQ(FormatScaledExpression(25.4, "H"), "(H)*25.399999999999999");
    EXPECT_EQ(FormatScaledExpression(10.0, "A"), "(A)*10");
}

}  // namespace
