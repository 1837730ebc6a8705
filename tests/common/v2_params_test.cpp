#include "common/v2_params.h"

#include <string>

#include <gtest/gtest.h>

namespace zelto {
namespace {

using nlohmann::json;

TEST(V2Params, NoArrayMeansNothingReadAndNothingSolved) {
    for (const char* text : {R"({})", R"({"parameters":null})", R"({"parameters":{"a":{"value":1}}})",
                             R"({"parameters":"a=1"})"}) {
        V2Document doc;
        ParseV2Parameters(json::parse(text), doc);
        EXPECT_TRUE(doc.parameters.empty()) << text;
        EXPECT_TRUE(doc.paramValues.empty()) << text;
        EXPECT_TRUE(doc.warnings.empty()) << text;
    }
}

TEST(V2Params, LongChainInReverseOrderSolvesCompletely) {
    // p0 = p1 + 1, p1 = p2 + 1, ..., p199 = 0: every scan solves only the last pending link.
    json root = {{"parameters", json::array()}};
    const int n = 200;
    for (int i = 0; i < n - 1; ++i) {
        root["parameters"].push_back({{"id", "p" + std::to_string(i)}, {"expr", "=p" + std::to_string(i + 1) + " + 1"}});
    }
    root["parameters"].push_back({{"id", "p" + std::to_string(n - 1)}, {"value", 0}});
    V2Document doc;
    ParseV2Parameters(root, doc);
    EXPECT_TRUE(doc.warnings.empty());
    ASSERT_EQ(doc.paramValues.size(), static_cast<size_t>(n));
    EXPECT_EQ(doc.paramValues.at("p0").num, n - 1);
    EXPECT_EQ(doc.paramValues.at("p100").num, n - 101);
    for (const V2ParamDef& p : doc.parameters) EXPECT_TRUE(p.exprResolved) << p.id;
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
    EXPECT_EQ(doc.warnings[0],
              "参数 b 的表达式求值失败（domainError）除以零（位置 3，表达式=\"1/0\"） —— 退回文档自带的 value=1.000000");
    EXPECT_TRUE(doc.paramValues.at("b").isBool);
    EXPECT_EQ(doc.paramValues.at("b").num, 1.0);
    EXPECT_FALSE(doc.parameters[0].exprResolved);
}

TEST(V2Params, DeepExpressionInAParameterIsAnErrorNotACrash) {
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
