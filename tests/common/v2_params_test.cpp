/*
 * Checks how the "parameters" array is read and solved. The tests hand JSON to ParseV2Parameters
 * with an empty V2Document, then look at the definitions, the solved values and the warnings. An
 * expression may use parameters that come later in the array. One that cannot be solved falls back
 * to the value written in the document, adds a warning and leaves exprResolved false, so that flag
 * tells a solved number from a fallback.
 */
#include "common/v2_params.h"

#include <string>

#include <gtest/gtest.h>

namespace zelto {
namespace {

using nlohmann::json;

TEST(V2Params, NoArrayMeansNothingReadAndNothingSolved) {
    // Anything but an array, whether absent, null, an object or a string, is passed over without a
    // warning.
    for (const char* text :
         {R"({})", R"({"parameters":null})", R"({"parameters":{"a":{"value":1}}})", R"({"parameters":"a=1"})"}) {
        V2Document doc;
        ParseV2Parameters(json::parse(text), doc);
        EXPECT_TRUE(doc.parameters.empty()) << text;
        EXPECT_TRUE(doc.paramValues.empty()) << text;
        EXPECT_TRUE(doc.warnings.empty()) << text;
    }
}

TEST(V2Params, LongChainInReverseOrderSolvesCompletely) {
    // p0 = p1 + 1, p1 = p2 + 1, ..., p19999 = 0: solved in dependency order, one evaluation each (in document
    // order, each scan would solve only the last pending link).
    json root = {{"parameters", json::array()}};
    const int n = 20000;
    for (int i = 0; i < n - 1; ++i) {
        root["parameters"].push_back(
            {{"id", "p" + std::to_string(i)}, {"expr", "=p" + std::to_string(i + 1) + " + 1"}});
    }
    root["parameters"].push_back({{"id", "p" + std::to_string(n - 1)}, {"value", 0}});
    V2Document doc;
    ParseV2Parameters(root, doc);
    EXPECT_TRUE(doc.warnings.empty());
    ASSERT_EQ(doc.paramValues.size(), static_cast<size_t>(n));
    // Each link adds 1 to the one after it and the last is 0, so p0 is 19999 and p100 is 19899,
    // which is n - 101.
    EXPECT_EQ(doc.paramValues.at("p0").num, n - 1);
    EXPECT_EQ(doc.paramValues.at("p100").num, n - 101);
    for (const V2ParamDef& p : doc.parameters) EXPECT_TRUE(p.exprResolved) << p.id;
}

TEST(V2Params, CyclesAndUnknownNamesKeepTheirDocumentValues) {
    json root = json::parse(R"J({"parameters":[
        {"id":"a","expr":"=b + 1","value":7},
        {"id":"b","expr":"=a * 2","value":8},
        {"id":"u","expr":"=nowhere + 1","value":3},
        {"id":"v","expr":"=u + 1","value":4},
        {"id":"t","expr":"=w > 0 ? 5 : 6"},
        {"id":"w","expr":"=s - 1"},
        {"id":"s","value":2}]})J");
    V2Document doc;
    ParseV2Parameters(root, doc);
    // For v the number alone proves nothing: its document value is 4, and u's fallback 3 plus 1 is
    // 4 too. The flag shows that v was not solved, because it depends on the unsolved u. The chain
    // at the end does solve, against document order: s = 2, w = 2 - 1 = 1, and t = 5 since 1 > 0.
    const struct {
        const char* id;
        double value;
        bool resolved;
    } expected[] = {{"a", 7, false}, {"b", 8, false}, {"u", 3, false}, {"v", 4, false},
                    {"s", 2, true},  {"t", 5, true},  {"w", 1, true}};
    for (const auto& e : expected) {
        EXPECT_EQ(doc.paramValues.at(e.id).num, e.value) << e.id;
        for (const V2ParamDef& p : doc.parameters) {
            if (p.id == e.id) {
                EXPECT_EQ(p.exprResolved, e.resolved) << e.id;
            }
        }
    }
    ASSERT_EQ(doc.warnings.size(), 4u);
    // In a cycle the first entry finds the other unsolved, the other then reads the first's document value.
    EXPECT_EQ(doc.warnings[0].rfind("参数 a 解不出来（表达式 \"b + 1\"）：引用了不存在的参数 \"b\"", 0), 0u)
        << doc.warnings[0];
    // rfind with position 0 matches only at the start, so this pins the opening of the message and
    // leaves its tail free.
    EXPECT_EQ(doc.warnings[1].rfind("参数 b 解不出来（表达式 \"a * 2\"）：循环引用", 0), 0u) << doc.warnings[1];
    EXPECT_NE(doc.warnings[2].find("参数 u 解不出来"), std::string::npos) << doc.warnings[2];
    EXPECT_NE(doc.warnings[2].find("引用了不存在的参数 \"nowhere\""), std::string::npos) << doc.warnings[2];
}

TEST(V2Params, SolvedValuesFeedLaterEvaluation) {
    json root = json::parse(R"J({"parameters":[
        {"id":"n","value":4},
        {"id":"big","expr":"=n > 3"},
        {"id":"t","expr":"=big ? 10 : 5"},
        {"id":"r","expr":"=sqrt(t^2 + 0)","valueType":"length"}]})J");
    V2Document doc;
    ParseV2Parameters(root, doc);
    EXPECT_TRUE(doc.warnings.empty());
    // 4 > 3 is stored as a boolean, which then picks 10 for t; t itself is a plain number, and r
    // is the root of 100.
    EXPECT_TRUE(doc.paramValues.at("big").isBool);
    EXPECT_EQ(doc.paramValues.at("t").num, 10);
    EXPECT_FALSE(doc.paramValues.at("t").isBool);
    EXPECT_EQ(doc.paramValues.at("r").num, 10);
    EXPECT_EQ(doc.parameters[3].valueType, "length");
}

TEST(V2Params, FailedBooleanFallsBackToItsBooleanValue) {
    json root = json::parse(R"({"parameters":[{"id":"b","expr":"=1/0","value":true}]})");
    V2Document doc;
    ParseV2Parameters(root, doc);
    ASSERT_EQ(doc.warnings.size(), 1u);
    EXPECT_EQ(
        doc.warnings[0],
        "参数 b 的表达式求值失败（domainError）除以零（位置 3，表达式=\"1/0\"） —— 退回文档自带的 value=1.000000");
    // The fallback keeps its boolean kind, although the warning prints it as 1.000000.
    EXPECT_TRUE(doc.paramValues.at("b").isBool);
    EXPECT_EQ(doc.paramValues.at("b").num, 1.0);
    EXPECT_FALSE(doc.parameters[0].exprResolved);
}

TEST(V2Params, DeepExpressionInAParameterIsAnErrorNotACrash) {
    // 5000 open brackets go far past the limit of 256 levels. The text is also unfinished, so
    // getting the nesting message shows that the depth check stops the parser before it reaches
    // the end.
    std::string deep(5000, '(');
    json root = {{"parameters", json::array({{{"id", "d"}, {"expr", "=" + deep + "1"}, {"value", 2}}})}};
    V2Document doc;
    ParseV2Parameters(root, doc);
    ASSERT_EQ(doc.warnings.size(), 1u);
    EXPECT_NE(doc.warnings[0].find("参数 d 的表达式求值失败（parseError）表达式嵌套超过 256 层"), std::string::npos);
    EXPECT_EQ(doc.paramValues.at("d").num, 2);
}

}  // namespace
}  // namespace zelto
