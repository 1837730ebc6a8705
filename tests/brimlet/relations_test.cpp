// Parameters and relations of a built part on the simulated host: host parameters from the document, relations
// bound to feature dimensions, their verification and their taking back.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fstream>

#include "brimlet/core/export_common.h"
#include "brimlet/core/relations.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/sketch/sketch.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/v2_doc.h"
#include "platform/toolkit/toolkit_table.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"

using nlohmann::json;

namespace {

// ---- Host names ----------------------------------------------------------------------------------------

TEST(MakeRelationParamNameTest, UpperCasesPrefixesCutsAndNumbersRepeats) {
    // The input has 40 letters and upper31 is its first 31 in upper case, so the expected names
    // spell out a limit of 31 bytes.
    const std::string forty = "abcdefghijabcdefghijabcdefghijabcdefghij";
    const std::string upper31 = "ABCDEFGHIJABCDEFGHIJABCDEFGHIJA";
    struct Case {
        std::string id;
        std::string expected;
    };
    // One call sequence: names are unique within it.
    const Case cases[] = {
        {"len", "LEN"},
        {"Len", "LEN_2"},
        {"LEN", "LEN_3"},
        {forty, upper31},
        {forty + "x", upper31.substr(0, 29) + "_2"},
        {"2nd", "P_2ND"},
        {"\xE5\xAE\xBD", "P_\xE5\xAE\xBD"},
        {"", "P"},
        {"_x", "_X"},
        {"a-b", "A_B"},
        {"a\nb = 1", "A_B___1"},
    };
    // The set is shared by the whole loop, so the order of the cases matters: "Len" gives LEN_2
    // only because "len" took LEN first. The numbered form must fit the 31 bytes too: forty + "x"
    // is first cut to the same 31 letters as forty, collides, and is cut again to 29 so that "_2"
    // still fits. A leading digit, a leading non-ASCII character and an empty id get the P prefix,
    // while a leading underscore stands. In "a\nb = 1" the line break, both spaces and the equals
    // sign each become one underscore, so an id cannot break a relation line in two.
    std::set<std::string> used;
    for (const Case& c : cases) EXPECT_EQ(MakeRelationParamName(c.id, used), c.expected) << c.id;
    // A set drops duplicates, so equal sizes prove that each call recorded its result and that no
    // two results were the same.
    EXPECT_EQ(used.size(), std::size(cases));
}

TEST(MakeRelationParamNameTest, NeverCutsInsideACharacterAndGivesUpAfter998Repeats) {
    std::set<std::string> used;
    // 10 three-byte characters after "P_": 32 bytes, cut back to the last whole character.
    std::string wide;
    // Of the 31 bytes, 29 are left after "P_", which is nine whole characters (27 bytes) and two
    // bytes of the tenth. Those two are dropped as well, so the name ends up 29 bytes long.
    for (int i = 0; i < 10; ++i) wide += "\xE5\xAE\xBD";
    const std::string name = MakeRelationParamName(wide, used);
    EXPECT_EQ(name, "P_" + wide.substr(0, 27));
    std::u16string out;
    // A name cut in the middle of a character would no longer be valid UTF-8 and could not be
    // converted to the wide string the host takes.
    EXPECT_TRUE(TryUtf8ToWstring(name, &out));

    // The set holds X and X_2 to X_999, 999 entries in all, so every suffix the function tries is
    // taken.
    used = {"X"};
    for (int k = 2; k <= 999; ++k) used.insert("X_" + std::to_string(k));
    const std::size_t before = used.size();
    // On giving up, the function returns the bare name although it is taken and leaves the set as
    // it was. A caller therefore gets a name that is already in use, without an error.
    EXPECT_EQ(MakeRelationParamName("x", used), "X");
    EXPECT_EQ(used.size(), before);
}

// ---- Field expressions -----------------------------------------------------------------------------------

TEST(GetFieldExpressionTest, AcceptsExpressionStringsAndObjectsOnly) {
    struct Case {
        json field;
        bool found;
        const char* expression;
    };
    // A plain string counts as an expression only with a leading "=", and just one "=" is removed,
    // so "==h" yields "=h". Inside an object the "expr" key already marks the expression, so the
    // "=" is optional there. An expression that is empty after the removal counts as none.
    const Case cases[] = {
        {"=h*2", true, "h*2"},
        {"==h", true, "=h"},
        {"=", false, ""},
        {"h*2", false, ""},
        {10, false, ""},
        {true, false, ""},
        {json{{"expr", "=h"}, {"value", 3}}, true, "h"},
        {json{{"expr", "h+1"}}, true, "h+1"},
        {json{{"expr", "="}}, false, ""},
        {json{{"expr", 3}}, false, ""},
        {json{{"value", 3}}, false, ""},
        {nullptr, false, ""},
    };
    for (const Case& c : cases) {
        const json node = {{"id", "n"}, {"depth", c.field}};
        std::string expr = "";
        EXPECT_EQ(GetFieldExpression(node, "depth", &expr), c.found) << c.field.dump();
        // The output string is compared only on success; what it holds after a false return is
        // left open here.
        if (c.found) {
            EXPECT_EQ(expr, c.expression) << c.field.dump();
        }
    }
    // With the key absent the function returns before it would write, so a null output pointer is
    // accepted in this case.
    EXPECT_FALSE(GetFieldExpression(json{{"id", "n"}}, "depth", nullptr));
}

TEST(SketchDimRelationRegistryTest, RegistersInOrderAndClearsBothRegistries) {
    ClearSketchDimRelations();
    RegisterSketchDimRelation("d4", "w/2", false, "sk1.c1");
    RegisterSketchDimRelation("ANG", "a", true, "sk1.c2");
    // The parameter name map is filled by hand because registering a dimension does not touch it.
    // One entry in it is enough to show that the single clear call empties both containers.
    relationParamNames["w"] = "W";
    ASSERT_EQ(sketchDimRelations.size(), 2u);
    EXPECT_EQ(sketchDimRelations[0].symbol, "d4");
    EXPECT_EQ(sketchDimRelations[0].expression, "w/2");
    EXPECT_FALSE(sketchDimRelations[0].isAngle);
    EXPECT_EQ(sketchDimRelations[1].source, "sk1.c2");
    EXPECT_TRUE(sketchDimRelations[1].isAngle);
    ClearSketchDimRelations();
    EXPECT_TRUE(sketchDimRelations.empty());
    EXPECT_TRUE(relationParamNames.empty());
}

// ---- On the simulated host ---------------------------------------------------------------------------------

class RelationsTest : public simtest::HostTest {
protected:
    // The engine keeps its results in globals that outlive a test. They are emptied after the base
    // class has set up the host, so that a test reads only the warnings, feature ids and relations
    // it caused itself.
    void SetUp() override {
        simtest::HostTest::SetUp();
        featureWarnings.clear();
        featureMap.clear();
        DatumPlaneNameCache.clear();  // emptied per export: a plane made for an earlier part is not in this one
        ClearSketchDimRelations();
    }
    // Runs in the reverse order of SetUp: the engine's document, warning index and registries are
    // put back first, and the base class ends its part last.
    void TearDown() override {
        zelto::g_v2doc = zelto::V2Document();
        zelto::g_v2WarningFlushIndex = 0;
        ResetEngineState();
        ClearSketchDimRelations();
        simtest::HostTest::TearDown();
    }

    // Copies the document into the fixture, so that it lives as long as the test and not just as
    // long as the caller's temporary. The global is replaced by an empty document before parsing,
    // so a second Load in the same test inherits nothing from the first. The assertion leaves only
    // this helper: after a failed load the calling test runs on.
    void Load(const json& document) {
        doc_ = document;
        std::string err;
        zelto::g_v2doc = zelto::V2Document();
        ASSERT_TRUE(zelto::LoadV2Document(doc_, &zelto::g_v2doc, &err, kLengthMm)) << err;
        zelto::BuildV2IdIndex(zelto::g_v2doc);
    }

    // Returns a copy of every warning, not a selection. One that did not come from the relations
    // step is returned as well, but fails the expectations on the way. Each must be a plain note
    // at level 0 without a feature id, because a lost relation costs the ability to change the
    // part, not its geometry.
    static std::vector<FeatureWarning> RelationWarnings() {
        std::vector<FeatureWarning> out;
        for (const FeatureWarning& w : featureWarnings) {
            EXPECT_EQ(w.creoType, "relations");
            EXPECT_EQ(w.featId, -1);
            EXPECT_EQ(w.level, 0);
            EXPECT_EQ(w.kind, kWarningNote);
            EXPECT_FALSE(IsGeometryLoss(w));
            out.push_back(w);
        }
        return out;
    }

    // Joins all warnings into one text for the failure messages, so that a wrong count also shows
    // what was reported.
    static std::string Reasons() {
        std::string all;
        for (const FeatureWarning& w : featureWarnings) all += w.featName + ": " + w.reason + "\n";
        return all;
    }

    // A 20 x 10 rectangle extruded blind by depth (and depth2 on the other side when given).
    int Block(ProMdl part, double depth, double depth2 = 0) {
        // The section covers 200 square units, so the volume is 200 times the depth: 2000 for a
        // depth of 10. The volume checks in the tests rest on this proportion.
        const int sk = Sketch(part, "FRONT", "SK1", [](ProSection s) { Rect(s, 0, 0, 20, 10); });
        ProFeature f{};
        ProErrorlist errs;
        // The second side is passed even when it is not wanted, as a blind depth of 0.
        EXPECT_EQ(Extrude(part, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, depth, true},
                          {PRO_EXT_DEPTH_TO_BLIND, depth2, true}, -1, &f, &errs),
                  PRO_TK_NO_ERROR);
        return f.id;
    }

    struct Dim {
        std::string symbol;
        double value;
    };
    // Reads symbol and value of each dimension through a visit. The callback is a plain function
    // pointer and can capture nothing, so the vector travels through the application data pointer.
    // Returning PRO_TK_NO_ERROR keeps the visit going to the next dimension.
    static std::vector<Dim> FeatureDims(ProMdl part, int featId) {
        std::vector<Dim> dims;
        ProFeature feat{PRO_FEATURE, featId, part};
        ProFeatureDimensionVisit(
            &feat,
            [](ProDimension* d, ProError, ProAppData data) -> ProError {
                ProName sym{};
                double v = 0;
                ProDimensionSymbolGet(d, sym);
                ProDimensionValueGet(d, &v);
                static_cast<std::vector<Dim>*>(data)->push_back({WideCStrToUtf8(sym), v});
                return PRO_TK_NO_ERROR;
            },
            nullptr, &dims);
        return dims;
    }
    // The symbols of the feature's dimensions equal to value.
    static std::vector<std::string> DimsEqualTo(ProMdl part, int featId, double value) {
        // Compares magnitudes, so a dimension stored as -10 is found when 10 is asked for. The
        // value passed in must not be negative, since a magnitude could not match it.
        std::vector<std::string> out;
        for (const Dim& d : FeatureDims(part, featId))
            if (std::fabs(std::fabs(d.value) - value) < 1e-9) out.push_back(d.symbol);
        return out;
    }

    // Tests that need real parameters and relations assert this first. On a host without one of
    // these functions they fail with a clear message instead of at some later expectation.
    static bool HostHasParametersAndRelations() {
        for (const char* f : {"ProParameterWithUnitsCreate", "ProParameterInit", "ProParameterValueWithUnitsGet",
                              "ProRelsetCreate", "ProRelsetRelationsSet", "ProRelsetRelationsGet",
                              "ProRelsetRegenerate", "ProSolidDimensionVisit", "ProDimensionValueSet"})
            if (!protk::HasFunction(f)) return false;
        return true;
    }

    // Reads back the text of the first relation set of the solid. An empty result can mean that
    // there is no set or that the set has no lines; tests that must tell the two apart count the
    // calls to ProRelsetCreate.
    static std::vector<std::string> RelationLines(ProMdl part) {
        std::vector<ProRelset> sets;
        ProSolidRelsetVisit(
            part,
            [](ProRelset* r, ProAppData d) -> ProError {
                static_cast<std::vector<ProRelset>*>(d)->push_back(*r);
                return PRO_TK_NO_ERROR;
            },
            &sets);
        std::vector<std::string> out;
        if (sets.empty()) return out;
        ProCharType** lines = nullptr;
        // The host hands the lines over in a toolkit array, which is allocated here with no
        // elements. Its length is asked for after the call.
        ProArrayAlloc(0, sizeof(ProCharType*), 1, reinterpret_cast<ProArray*>(&lines));
        EXPECT_EQ(ProRelsetRelationsGet(&sets[0], &lines), PRO_TK_NO_ERROR);
        int n = 0;
        ProArraySizeGet(lines, &n);
        for (int i = 0; i < n; ++i) out.push_back(WideCStrToUtf8(lines[i]));
        // Frees the strings together with their array, so the lines have to be copied to UTF-8
        // before this point.
        ProWstringproarrayFree(lines);
        return out;
    }

    // Returns false both when the parameter does not exist and when it cannot be read. Passing
    // null for the units asks for the bare value.
    static bool ParameterValue(ProMdl part, const std::string& name, ProParamvalue* value) {
        ProModelitem owner{};
        ProMdlToModelitem(part, &owner);
        ProParameter p{};
        if (ProParameterInit(&owner, simtest::W(name).c_str(), &p) != PRO_TK_NO_ERROR) return false;
        return ProParameterValueWithUnitsGet(&p, value, nullptr) == PRO_TK_NO_ERROR;
    }

    // Changes the parameter only. The geometry follows after a regeneration, so callers go on with
    // RegenerateRelations or with a regeneration of the solid.
    static void SetDoubleParameter(ProMdl part, const std::string& name, double v) {
        ProModelitem owner{};
        ProMdlToModelitem(part, &owner);
        ProParameter p{};
        ASSERT_EQ(ProParameterInit(&owner, simtest::W(name).c_str(), &p), PRO_TK_NO_ERROR) << name;
        ProParamvalue value;
        ProToolkitParamvalueSet(&value, PRO_PARAM_DOUBLE, &v);
        ASSERT_EQ(ProParameterValueWithUnitsSet(&p, &value, nullptr), PRO_TK_NO_ERROR);
    }

    // Evaluates the relations first, so that the driven dimensions hold their new values when the
    // solid is rebuilt from them. The part must already have a relation set and the rebuild must
    // succeed; a test that expects a failing rebuild calls ProSolidRegenerate itself.
    static void RegenerateRelations(ProMdl part) {
        std::vector<ProRelset> sets;
        ProSolidRelsetVisit(
            part,
            [](ProRelset* r, ProAppData d) -> ProError {
                static_cast<std::vector<ProRelset>*>(d)->push_back(*r);
                return PRO_TK_NO_ERROR;
            },
            &sets);
        ASSERT_FALSE(sets.empty());
        ProRelsetRegenerate(&sets[0]);
        ASSERT_EQ(ProSolidRegenerate(part, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    }

    json doc_;
};

TEST_F(RelationsTest, NothingToMakeParametricCreatesNothing) {
    ProMdl part = NewPart("plain");
    // In these initializer lists a list of pairs that start with a string becomes a JSON object,
    // and the extra pair of braces around it makes the array. Dropping one level changes the type
    // of the node.
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"bodies", {{{"id", "e1"}, {"type", "extrude"}, {"n1Height", 10}}}}});
    // Reset after the part and the document are ready, so the call counts below speak only of
    // ApplyParametersAndRelations.
    protk::ResetControls();
    // The document has no parameters and its only height is a plain number, so the function must
    // leave before it asks the host for anything. The second call shows that a null part is
    // accepted too.
    ApplyParametersAndRelations(part, 100.0);
    ApplyParametersAndRelations(nullptr, 100.0);
    EXPECT_TRUE(featureWarnings.empty()) << Reasons();
    EXPECT_EQ(protk::CallCount("ProMdlToModelitem"), 0);
    EXPECT_EQ(protk::CallCount("ProParameterWithUnitsCreate"), 0);
    EXPECT_EQ(protk::CallCount("ProRelsetCreate"), 0);

    // No "bodies" at all: not even the counting.
    zelto::g_v2doc.bodies = nullptr;
    ApplyParametersAndRelations(part, 100.0);
    EXPECT_EQ(protk::CallCount("ProMdlToModelitem"), 0);
}

TEST_F(RelationsTest, NoModelItemMeansOneNoteAndNothingElse) {
    ProMdl part = NewPart("noitem");
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"parameters", {{{"id", "h"}, {"value", 5}}}},
          {"bodies", json::array()}});
    protk::ResetControls();
    // Makes the first conversion of the part to a model item fail. That item is the owner under
    // which parameters and relations are created, so nothing can follow without it. The document
    // needs its one parameter here, or the function would leave before the call.
    simhost::ScriptStatus("ProMdlToModelitem", 1, PRO_TK_GENERAL_ERROR);
    ApplyParametersAndRelations(part, 100.0);
    const auto warnings = RelationWarnings();
    ASSERT_EQ(warnings.size(), 1u) << Reasons();
    EXPECT_EQ(warnings[0].featName, "(parameters)");
    EXPECT_EQ(warnings[0].reason,
              "ProMdlToModelitem 失败 —— 参数与关系式整块没落地，产出的模型改不了参数（几何不受影响）");
    EXPECT_EQ(protk::CallCount("ProParameterWithUnitsCreate"), 0);
}

TEST_F(RelationsTest, ParametersTheHostRefusesAreCountedAndStillNamed) {
    ProMdl part = NewPart("refused");
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"parameters", {{{"id", "len"}, {"value", 5}}, {{"id", "Len"}, {"value", 6}}}},
          {"bodies", json::array()}});
    // Both functions are taken away, so a parameter can neither be created nor be found as an
    // existing one. Each of the two entries then counts as failed, and one note covers both.
    simhost::DropFunction("ProParameterWithUnitsCreate");
    simhost::DropFunction("ProParameterInit");
    ApplyParametersAndRelations(part, 100.0);
    const auto warnings = RelationWarnings();
    ASSERT_EQ(warnings.size(), 1u) << Reasons();
    EXPECT_EQ(warnings[0].featName, "(parameters)");
    EXPECT_EQ(
        warnings[0].reason,
        "parameters[] 共 2 条，建成 0 条、失败 2 条 —— 失败的那几条在产出里不存在，引用它们的关系式也建不起来（几何不受影响，改不动的是参数）");
    // Names are given in document order whatever the host does, so "len" gets LEN and "Len" gets
    // LEN_2. The map sorts by byte value, which puts the capital L first in the comparison.
    EXPECT_EQ(relationParamNames, (std::map<std::string, std::string>{{"Len", "LEN_2"}, {"len", "LEN"}}));
}

TEST_F(RelationsTest, FieldsThatCannotBeBoundStayFixedWithTheirNote) {
    ProMdl part = NewPart("unbound");
    // The template's first feature, a datum plane, carries no dimension of 10.
    int datumId = -1;
    // Returning PRO_TK_E_FOUND ends the visit at the first feature, so datumId is that feature's
    // id. It stays -1 if there is none, which the next assertion catches.
    ProSolidFeatVisit(
        part,
        [](ProFeature* f, ProError, ProAppData d) -> ProError {
            *static_cast<int*>(d) = f->id;
            return PRO_TK_E_FOUND;
        },
        nullptr, &datumId);
    ASSERT_GT(datumId, 0);
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"bodies",
           {{{"id", "e1"}, {"type", "extrude"}, {"n1Height", "=2*5"}},
            {{"id", "e2"}, {"type", "extrude"}, {"n1Height", {{"expr", "=2*5"}, {"value", 10}}}},
            {{"id", "s1"}, {"type", "sweep"}, {"n1Height", "=3"}}}}});
    // Only e2 gets a feature id, so the two extrudes fail at different steps: e1 has no feature to
    // look at, while e2 has one without a dimension of 2*5 = 10. The sweep also carries an
    // expression in n1Height, but gets no note: two warnings are expected for three nodes.
    featureMap["e2"] = datumId;
    protk::ResetControls();
    ApplyParametersAndRelations(part, 100.0);
    const auto warnings = RelationWarnings();
    ASSERT_EQ(warnings.size(), 2u) << Reasons();
    EXPECT_EQ(warnings[0].featName, "e1");
    EXPECT_EQ(
        warnings[0].reason,
        "e1.n1Height 带表达式 \"2*5\"，但这条特征在主零件里没有登记 featId（走布尔隔离建的、或者这类 writer 不登记）"
        "—— 关系式没处绑，产出里它是固定尺寸");
    EXPECT_EQ(warnings[1].featName, "e2");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The list of existing dimensions that follows in the message is left unchecked.
    EXPECT_EQ(
        warnings[1].reason.rfind(
            "e2.n1Height 带表达式 \"2*5\"（算出来 10.000000），但这条特征的尺寸里【没有一条】等于这个值（现有尺寸：",
            0),
        0u)
        << warnings[1].reason;
    // Nothing bound: no relation set is made.
    EXPECT_EQ(protk::CallCount("ProRelsetCreate"), 0);
}

TEST_F(RelationsTest, RelationLinesThatAreNotUtf8AreNeverWritten) {
    ProRelset relset{};
    protk::ResetControls();
    // The first line is fine and the second holds a byte that cannot occur in UTF-8. The call is
    // refused as a whole before the host is asked, so a relation set is not left with half of its
    // lines.
    EXPECT_EQ(SetRelsetRelations(&relset, {"d1 = 2", "d\xFF = 1"}), PRO_TK_BAD_ARGUMENT);
    EXPECT_EQ(protk::CallCount("ProRelsetRelationsSet"), 0);
}

TEST_F(RelationsTest, UntranslatableAndUnwritableLinesAreReported) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    ProMdl part = NewPart("unwritable");
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"parameters", {{{"id", "s"}, {"value", 1}, {"expr", "=sign(1)"}}}},
          {"bodies", json::array()}});
    // The two symbols fail at different stages. The line break is caught while the relation is
    // translated, so that line is dropped with its own note. The byte 0xFF passes the translation
    // and fails only when the lines are written, which costs the whole set.
    RegisterSketchDimRelation("d1\nd2", "1", false, "sk1.c1");
    RegisterSketchDimRelation("d\xFF", "1", false, "sk1.c2");
    ApplyParametersAndRelations(part, -1.0);
    const auto warnings = RelationWarnings();
    ASSERT_EQ(warnings.size(), 3u) << Reasons();
    EXPECT_EQ(warnings[0].featName, "s");
    EXPECT_EQ(warnings[0].reason.rfind("参数 s 的驱动表达式 \"sign(1)\" 翻不成 Creo 关系式（Creo 关系式没有 sign()", 0),
              0u)
        << warnings[0].reason;
    EXPECT_EQ(warnings[1].featName, "sk1.c1");
    EXPECT_EQ(warnings[1].reason,
              "草图尺寸约束的表达式 \"1\" 翻不成 Creo 关系式（尺寸符号 \"d1\nd2\" 不是关系式里能用的名字）—— "
              "产出里这条尺寸是固定值，不被参数驱动");
    EXPECT_EQ(warnings[2].featName, "(relations)");
    // The count of one line written shows that the two untranslatable relations had been taken out
    // before. Only the line for the symbol with the bad byte was left, and reading back finds
    // none.
    EXPECT_EQ(
        warnings[2].reason,
        "关系式没落地：ProRelsetRelationsSet=-2，写了 1 行、读回来 0 行 —— 产出里全是固定尺寸（几何是对的，改不动的是参数）");
    EXPECT_TRUE(RelationLines(part).empty());
}

TEST_F(RelationsTest, ExpressionsTheEngineRefusesAreNeverHandedToTheHost) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    ProMdl part = NewPart("refused");
    // An expression of 300 nested parentheses around w. Its value would be plain 2, so it is
    // refused for its depth and not for its result.
    const std::string deep = std::string(300, '(') + "w" + std::string(300, ')');
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"parameters",
           {{{"id", "w"}, {"value", 2}},
            {{"id", "k"}, {"value", 3}, {"expr", "=w+1"}},
            {{"id", "d"}, {"value", 2}, {"expr", "=" + deep}},
            {{"id", "q"}, {"value", 1}, {"expr", "=sqrt(w - 5)"}}}},
          {"bodies", json::array()}});
    // The same nested expression on a sketch dimension shows that the engine's own evaluation also
    // guards this path and not just the parameters. With w = 2, q fails for another reason: it
    // asks for the square root of -3.
    RegisterSketchDimRelation("d1", deep, false, "sk1.c1");
    ApplyParametersAndRelations(part, -1.0);
    EXPECT_EQ(RelationLines(part), std::vector<std::string>{"K = W+1"}) << Reasons();
    const auto warnings = RelationWarnings();
    std::string refusals;
    for (const FeatureWarning& w : warnings)
        if (w.reason.find("引擎自己求值就不通过") != std::string::npos) refusals += w.featName + " ";
    // The order of the names is part of the check: parameters are reported first, in document
    // order, then the sketch dimensions.
    EXPECT_EQ(refusals, "d q sk1.c1 ") << Reasons();
}

// "%" and a "?:" that is not a whole expression's outer conditional have no host form: one such line would make
// the host refuse the whole set, so each costs its own relation only.
TEST_F(RelationsTest, OperatorsTheHostLacksCostOnlyTheirOwnRelation) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    ProMdl part = NewPart("operators");
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"parameters",
           {{{"id", "w"}, {"value", 2}},
            {{"id", "k"}, {"value", 3}, {"expr", "=w+1"}},
            {{"id", "m"}, {"value", 2}, {"expr", "=w % 3"}},
            {{"id", "n"}, {"value", 2}, {"expr", "=(w > 1 ? 1 : 2) + 1"}},
            {{"id", "c"}, {"value", 1}, {"expr", "=w > 1 ? 1 : w > 0 ? 2 : 3"}}}},
          {"bodies", json::array()}});
    // This conditional does span the whole expression, yet on a sketch dimension it is refused. On
    // a feature field the same form is written as IF, ELSE and ENDIF lines, as the "Conditional"
    // depth case shows.
    RegisterSketchDimRelation("d1", "w > 1 ? 4 : 5", false, "sk1.c1");
    ApplyParametersAndRelations(part, -1.0);
    EXPECT_EQ(RelationLines(part), std::vector<std::string>{"K = W+1"}) << Reasons();
    std::string refused;
    for (const FeatureWarning& w : RelationWarnings()) {
        if (w.reason.find("Creo 关系式没有取模运算符 %") != std::string::npos) refused += w.featName + "% ";
        if (w.reason.find("Creo 关系式没有 ?:") != std::string::npos) refused += w.featName + "?: ";
    }
    // Each refused relation appears once and with the operator that caused it. K = W+1 is still
    // written, because the refused lines are left out before the host sees the set.
    EXPECT_EQ(refused, "m% n?: c?: sk1.c1?: ") << Reasons();
}

// ---- With the host's parameters, relations and feature dimensions ----------------------------------------

struct DepthCase {
    const char* name;
    // Goes into the n1Height field of the extrude. With h inserted, and the result multiplied by
    // lengthToMm, it has to give exactly depth, or no dimension of the feature would match.
    const char* expression;
    double h;
    // The factor from document lengths to model units. With 10, h = 0.5 and "=h*2" give 0.5 * 2 *
    // 10 = 10, and the relation needs the "*10" at its end. With 1 nothing is appended.
    double lengthToMm;
    double depth;                    // built, in model units
    std::vector<std::string> lines;  // "S" stands for the dimension's symbol; none: one line for S, text not checked
    // The value written to H afterwards, and the depth that must follow from it.
    double hAfter;
    double depthAfter;
};

class RelationDepthTest : public RelationsTest, public ::testing::WithParamInterface<DepthCase> {};

// Builds the block directly, binds the document's expression to its depth dimension, and then
// checks two things: that adding the relation leaves the part unchanged, and that a new value of H
// moves the depth. The second check proves that the host really evaluates the translated text.
TEST_P(RelationDepthTest, DepthFollowsTheHostParameter) {
    const DepthCase& c = GetParam();
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    ProMdl part = NewPart("depth");
    const int ext = Block(part, c.depth);
    const std::vector<std::string> equal = DimsEqualTo(part, ext, c.depth);
    // The expression is bound by looking for a dimension with the same value, so there must be
    // exactly one. Two would be ambiguous and would leave the field unbound.
    ASSERT_EQ(equal.size(), 1u) << "host without one depth dimension on an extrude";
    const std::string symbol = equal[0];
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"parameters", {{{"id", "h"}, {"value", c.h}, {"comment", "高度"}}}},
          {"bodies",
           {{{"id", "sk1"}, {"type", "sketch"}}, {{"id", "ext1"}, {"type", "extrude"}, {"n1Height", c.expression}}}}});
    // Set after Load, which builds the global document anew and would overwrite the factor.
    zelto::g_v2doc.lengthToMm = c.lengthToMm;
    featureMap["ext1"] = ext;
    const double before = Volume(part);

    ApplyParametersAndRelations(part, before);
    EXPECT_TRUE(featureWarnings.empty()) << Reasons();
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
        // Only a line that starts with "S " gets the real symbol, and the rest of the line is kept
        // from the blank on. IF, ELSE and ENDIF lines pass unchanged.
        if (line.rfind("S ", 0) == 0) line = symbol + line.substr(1);
        expected.push_back(line);
    }
    if (c.lines.empty()) {
        const std::vector<std::string> lines = RelationLines(part);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(symbol + " = ", 0), 0u) << lines[0];
    } else {
        EXPECT_EQ(RelationLines(part), expected);
    }
    ProParamvalue value{};
    ASSERT_TRUE(ParameterValue(part, "H", &value));
    EXPECT_EQ(value.type, PRO_PARAM_DOUBLE);
    EXPECT_DOUBLE_EQ(value.value.d_val, c.h);
    // The relation computes the depth the block already has, so the volume may differ by no more
    // than rounding.
    EXPECT_NEAR(Volume(part), before, before * 1e-12);

    SetDoubleParameter(part, "H", c.hAfter);
    RegenerateRelations(part);
    // The section is constant, so the volume grows in proportion to the depth. For "Conditional",
    // H = 0.5 takes the ELSE branch with a depth of 3, which gives 2000 * 3 / 10 = 600.
    EXPECT_NEAR(Volume(part), before * c.depthAfter / c.depth, before * 1e-9);
}

// The clamp line is built from (a+b+|a-b|)/2 for the larger and (a+b-|a-b|)/2 for the smaller of
// two values. With H = 9, a is 18: the lower bound 1 gives (19+17)/2 = 18 and the upper bound 12
// gives (30-6)/2 = 12. "NestedClamp" with H = 7 goes from 14 to 12 to 11. "NestedTrunc" with H =
// 7.1 goes from 14.7 to 14, then from 14.25 to 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelationDepthTest,
    ::testing::Values(
        DepthCase{"Product", "=h*2", 5, 1.0, 10, {"S = (H*2)"}, 7, 14},
        DepthCase{"Centimetres", "=h*2", 0.5, 10.0, 10, {"S = (H*2)*10"}, 0.7, 14},
        DepthCase{"Conditional",
                  "=h > 1 ? h*2 : 3",
                  5,
                  1.0,
                  10,
                  {"IF H > 1 ", "S = ( H*2 )", "ELSE", "S = ( 3)", "ENDIF"},
                  0.5,
                  3},
        DepthCase{"Clamp",
                  "=clamp(h*2, 1, 12)",
                  5,
                  1.0,
                  10,
                  {"S = ((((((H*2)+( 1)+abs((H*2)-( 1)))/2)+( 12)-abs((((H*2)+( 1)+abs((H*2)-( 1)))/2)-( 12)))/2))"},
                  9,
                  12},
        // Nested calls are expanded at every level, or the host would refuse the whole set.
        DepthCase{"NestedClamp", "=clamp(clamp(h*2, 1, 12), 2, 11)", 5, 1.0, 10, {}, 7, 11},
        DepthCase{"NestedHypot", "=hypot(hypot(h*2, 0), 0)", 5, 1.0, 10, {}, 3.5, 7},
        DepthCase{"NestedTrunc", "=trunc(trunc(h*2 + 0.5) + 0.25)", 5, 1.0, 10, {}, 7.1, 14}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST_F(RelationsTest, ParametersGetTheHostTypesLocksAndTemplateValues) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    ProMdl part = NewPart("types");
    ProModelitem owner{};
    ProMdlToModelitem(part, &owner);
    // An unlocked template parameter of a document name is written over.
    ProParamvalue old;
    const double v9 = 9;
    ProToolkitParamvalueSet(&old, PRO_PARAM_DOUBLE, &v9);
    ProParameter existing{};
    ASSERT_EQ(ProParameterWithUnitsCreate(&owner, u"L", &old, nullptr, &existing), PRO_TK_NO_ERROR);

    // Longer than the 80 characters that the string parameter T is expected to keep; the rest is
    // cut off without a warning.
    const std::string longText(100, 'x');
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"parameters",
           {{{"id", "n"}, {"valueType", "count"}, {"value", 2.5}},
            {{"id", "m"}, {"valueType", "count"}, {"value", -2.5}},
            {{"id", "i"}, {"valueType", "count"}, {"value", 3.0}},
            {{"id", "b"}, {"value", true}},
            {{"id", "s"}, {"value", "文本"}},
            {{"id", "t"}, {"value", longText}},
            {{"id", "l"}, {"valueType", "length"}, {"value", 4}, {"readOnly", true}},
            {{"id", "ro"}, {"expr", "=l*2"}, {"readOnly", true}}}},
          {"bodies", json::array()}});
    // A negative volume means that there is no reference to compare with, which suits a part where
    // only parameters are of interest.
    ApplyParametersAndRelations(part, -1.0);
    EXPECT_TRUE(featureWarnings.empty()) << Reasons();

    struct Expect {
        const char* name;
        int type;
        double number;  // integer, boolean or double
        std::u16string text;
        int lock;
    };
    // Counts become integers with halves rounded away from zero: 2.5 gives 3 and -2.5 gives -3. L
    // holds the document's 4 and no longer the 9 it had before, and is locked because it is
    // read-only. RO is read-only too but stays unlocked, because its relation has to write to it.
    // It has no value in the document, so its 8 comes from evaluating l*2.
    const Expect expected[] = {
        {"N", PRO_PARAM_INTEGER, 3, u"", 0},    {"M", PRO_PARAM_INTEGER, -3, u"", 0},
        {"I", PRO_PARAM_INTEGER, 3, u"", 0},    {"B", PRO_PARAM_BOOLEAN, 1, u"", 0},
        {"S", PRO_PARAM_STRING, 0, u"文本", 0}, {"T", PRO_PARAM_STRING, 0, std::u16string(80, u'x'), 0},
        {"L", PRO_PARAM_DOUBLE, 4, u"", 2},     {"RO", PRO_PARAM_DOUBLE, 8, u"", 0},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        ProParameter p{};
        ASSERT_EQ(ProParameterInit(&owner, simtest::W(e.name).c_str(), &p), PRO_TK_NO_ERROR);
        ProParamvalue v{};
        ASSERT_EQ(ProParameterValueWithUnitsGet(&p, &v, nullptr), PRO_TK_NO_ERROR);
        EXPECT_EQ(v.type, e.type);
        // The value is a union, so the type decides which member may be read.
        switch (e.type) {
            case PRO_PARAM_INTEGER: EXPECT_EQ(v.value.i_val, static_cast<int>(e.number)); break;
            case PRO_PARAM_BOOLEAN: EXPECT_EQ(v.value.l_val != 0, e.number != 0); break;
            case PRO_PARAM_DOUBLE: EXPECT_DOUBLE_EQ(v.value.d_val, e.number); break;
            default: EXPECT_EQ(std::u16string(v.value.s_val), e.text); break;
        }
        int lock = -1;
        ASSERT_EQ(ProParameterLockstatusGet(&p, &lock), PRO_TK_NO_ERROR);
        EXPECT_EQ(lock, e.lock);
    }
    EXPECT_EQ(RelationLines(part), std::vector<std::string>{"RO = L*2"});
}

// The engine's own builders make the part; the relation then drives the built extrude.
TEST_F(RelationsTest, BuiltDocumentDepthFollowsItsParameter) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    doc_ = testsupport::ReadJsonFixture("relations/param_depth.json");
    std::string err;
    ASSERT_TRUE(zelto::V2Ingest(doc_, &err)) << err;
    ProMdl part = NewPart("built");
    zelto::V2BindModelLengthUnit(part, doc_);
    // Follows the order of the bodies in the document, so the fixture must list a sketch before
    // the extrude that uses it. Each node that is not a sketch is built as an extrude.
    for (json& node : doc_.at("bodies")) {
        if (node.at("type") == "sketch") zelto::BuildSketch(node, &part);
        else zelto::BuildExtrude(node, &part);
    }
    ASSERT_EQ(featureMap.count("ext1"), 1u) << "extrude not built: " << Reasons();
    const int ext = featureMap.at("ext1");
    ASSERT_EQ(DimsEqualTo(part, ext, 10).size(), 1u) << "built extrude without one depth dimension";
    ASSERT_EQ(ProSolidRegenerate(part, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    const double before = Volume(part);
    ASSERT_NEAR(before, 2000, 1e-6);
    // Drops the notes left by building, so that the check below speaks only of the relations step.
    featureWarnings.clear();

    ApplyParametersAndRelations(part, before);
    EXPECT_TRUE(featureWarnings.empty()) << Reasons();
    const std::vector<std::string> lines = RelationLines(part);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], DimsEqualTo(part, ext, 10).at(0) + " = (H*2)");
    EXPECT_NEAR(Volume(part), before, before * 1e-12);

    SetDoubleParameter(part, "H", 8);
    RegenerateRelations(part);
    // H = 8 makes the depth 8 * 2 = 16. The part had 2000 at a depth of 10, so it must now have
    // 2000 * 16 / 10 = 3200.
    EXPECT_NEAR(Volume(part), 3200, 1e-6);
}

TEST_F(RelationsTest, RelationsTheModelAlreadyHadAreKept) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    // The first pass adds a correct relation, the second a wrong one that has to be taken back. In
    // both the line "Q = 2", which was in the model before, must survive.
    for (const bool changesVolume : {false, true}) {
        SCOPED_TRACE(changesVolume ? "taken back" : "kept");
        // SetUp does not run between the passes, so the notes and registered relations of the
        // first one are cleared by hand.
        featureWarnings.clear();
        ClearSketchDimRelations();
        ProMdl part = NewPart(changesVolume ? "own2" : "own1");
        const int ext = Block(part, 10);
        const std::vector<std::string> equal = DimsEqualTo(part, ext, 10);
        ASSERT_EQ(equal.size(), 1u) << "host without one depth dimension on an extrude";
        ProModelitem owner{};
        ProMdlToModelitem(part, &owner);
        ProParamvalue one;
        const double v1 = 1;
        ProToolkitParamvalueSet(&one, PRO_PARAM_DOUBLE, &v1);
        ProParameter q{};
        ASSERT_EQ(ProParameterWithUnitsCreate(&owner, u"Q", &one, nullptr, &q), PRO_TK_NO_ERROR);
        ProRelset own{};
        ASSERT_EQ(ProRelsetCreate(&owner, &own), PRO_TK_NO_ERROR);
        // The toolkit takes an array of non-const strings, hence the cast and the address of a
        // single pointer for one line.
        ProCharType* line = const_cast<ProCharType*>(u"Q = 2");
        ASSERT_EQ(ProRelsetRelationsSet(&own, &line, 1), PRO_TK_NO_ERROR);

        Load({{"version", 2},
              {"units", {{"length", "mm"}}},
              {"parameters", {{{"id", "h"}, {"value", 5}}}},
              {"bodies",
               {{{"id", "ext1"}, {"type", "extrude"}, {"n1Height", changesVolume ? json(10) : json("=h*2")}}}}});
        featureMap["ext1"] = ext;
        // Drives the depth to 5 * 3 = 15 instead of 10, so the volume no longer matches and the
        // added lines are withdrawn. The height in the document is a plain number in this pass, so
        // this is the only relation that could do it.
        if (changesVolume) RegisterSketchDimRelation(equal[0], "h*3", false, "sk1.c1");
        const double before = Volume(part);
        ApplyParametersAndRelations(part, before);
        if (changesVolume) {
            ASSERT_EQ(featureWarnings.size(), 1u) << Reasons();
            EXPECT_EQ(RelationLines(part), std::vector<std::string>{"Q = 2"});
        } else {
            EXPECT_TRUE(featureWarnings.empty()) << Reasons();
            // New lines go behind the ones already in the set; they do not replace them and do not
            // start a second set.
            EXPECT_EQ(RelationLines(part), (std::vector<std::string>{"Q = 2", equal[0] + " = (H*2)"}));
        }
        EXPECT_NEAR(Volume(part), before, before * 1e-12);
    }
}

TEST_F(RelationsTest, TwoEqualDimensionsAreNotGuessed) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    ProMdl part = NewPart("twosided");
    // Both sides are 10 deep, so the value of h*2 fits two dimensions and does not tell which one
    // belongs to n1Height.
    const int ext = Block(part, 10, 10);
    const std::vector<std::string> equal = DimsEqualTo(part, ext, 10);
    ASSERT_EQ(equal.size(), 2u) << "host without two depth dimensions on a two-sided extrude";
    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"parameters", {{{"id", "h"}, {"value", 5}}}},
          {"bodies", {{{"id", "ext1"}, {"type", "extrude"}, {"n1Height", "=h*2"}, {"n2Height", 10}}}}});
    featureMap["ext1"] = ext;
    ApplyParametersAndRelations(part, Volume(part));
    // Nothing else to write: no relation set, so no summary either.
    const auto warnings = RelationWarnings();
    ASSERT_EQ(warnings.size(), 1u) << Reasons();
    EXPECT_EQ(warnings[0].featName, "ext1");
    // The note names both candidates in the order in which the feature lists them.
    EXPECT_EQ(warnings[0].reason,
              "ext1.n1Height 带表达式 \"h*2\"（算出来 10.000000），这条特征上有 2 条尺寸都等于这个值（" + equal[0] +
                  "/" + equal[1] + "）—— 分不清该绑哪一条，【不猜】，产出里它是固定尺寸");
    EXPECT_TRUE(RelationLines(part).empty());
}

TEST_F(RelationsTest, LockedTemplateParameterIsLeftAndItsWrongRelationTakenBack) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    ProMdl part = NewPart("locked");
    const int ext = Block(part, 10);
    const std::vector<std::string> equal = DimsEqualTo(part, ext, 10);
    ASSERT_EQ(equal.size(), 1u) << "host without one depth dimension on an extrude";
    // The template holds a locked H of 3.
    ProModelitem owner{};
    ProMdlToModelitem(part, &owner);
    ProParamvalue three;
    const double v3 = 3;
    ProToolkitParamvalueSet(&three, PRO_PARAM_DOUBLE, &v3);
    ProParameter locked{};
    ASSERT_EQ(ProParameterWithUnitsCreate(&owner, u"H", &three, nullptr, &locked), PRO_TK_NO_ERROR);
    // The lock keeps the document from writing its 5 over the 3. An unlocked parameter of the same
    // name would have been overwritten.
    ASSERT_EQ(ProParameterLockstatusSet(&locked, 2), PRO_TK_NO_ERROR);

    Load({{"version", 2},
          {"units", {{"length", "mm"}}},
          {"parameters",
           {{{"id", "h"}, {"value", 5}},
            {{"id", "w"}, {"value", 1}, {"readOnly", true}},
            {{"id", "k"}, {"expr", "=w+1"}}}},
          {"bodies",
           {{{"id", "ext1"}, {"type", "extrude"}, {"n1Height", "=h*2"}},
            {{"id", "f1"}, {"type", "fillet"}, {"r", "=w"}}}}});
    featureMap["ext1"] = ext;
    const double before = Volume(part);
    // The engine works out h*2 as 10 with the document's value and finds the depth dimension, so
    // the relation is bound. The host then computes 3 * 2 = 6 from the locked H. Reading the
    // dimension back reveals the difference, and this one relation is removed.
    ApplyParametersAndRelations(part, before);

    const auto warnings = RelationWarnings();
    // The notes come in the order of the steps: the refused parameter, the fillet that has no
    // registered feature, the dimension that read back wrong, and the summary at the end.
    ASSERT_EQ(warnings.size(), 4u) << Reasons();
    EXPECT_EQ(warnings[0].featName, "(parameters)");
    EXPECT_NE(warnings[0].reason.find("共 3 条，建成 2 条、失败 1 条"), std::string::npos) << warnings[0].reason;
    EXPECT_EQ(warnings[1].featName, "f1");
    EXPECT_EQ(warnings[3].featName, "(relations)");
    // Of the two fields with expressions none is bound in the end. The fillet counts as missing
    // its feature id, while the extrude was bound and withdrawn again, so it falls into none of
    // the four listed reasons.
    EXPECT_EQ(
        warnings[3].reason.rfind(
            "本文档有 2 个带表达式的特征字段，绑上 0 条；没绑上的：没登记 featId 1、没有等值尺寸 0、多条同值 0、翻译失败 0—— ",
            0),
        0u)
        << warnings[3].reason;
    EXPECT_EQ(warnings[2].featName, "ext1");
    EXPECT_EQ(
        warnings[2].reason,
        "关系式 `" + equal[0] +
            " = ...`（ext1.n1Height）加进去之后，这条尺寸读回来是 6.000000，而上游那条表达式算出来是 10.000000 —— "
            "翻译没翻对，本条关系式撤掉，尺寸回到固定值（几何因此不变）");
    ProParamvalue value{};
    ASSERT_TRUE(ParameterValue(part, "H", &value));
    EXPECT_DOUBLE_EQ(value.value.d_val, 3);
    // The second pass keeps the relation that did nothing wrong.
    EXPECT_EQ(RelationLines(part), std::vector<std::string>{"K = W+1"});
    EXPECT_NEAR(Volume(part), before, before * 1e-12);
    // The depth is back at 10 under the same symbol, so removing the relation also restored the
    // value that it had overwritten.
    EXPECT_EQ(DimsEqualTo(part, ext, 10), equal);

    // The read-only parameter without an expression is locked.
    ProParameter w{};
    ASSERT_EQ(ProParameterInit(&owner, u"W", &w), PRO_TK_NO_ERROR);
    int lock = 0;
    ASSERT_EQ(ProParameterLockstatusGet(&w, &lock), PRO_TK_NO_ERROR);
    EXPECT_EQ(lock, 2);
}

TEST_F(RelationsTest, RelationsThatChangeTheVolumeAreAllTakenBack) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    // The same wrong relation is applied with and without a reference volume. Only the comparison
    // can catch it, so the second pass documents what happens when a caller passes no volume.
    for (const bool measured : {true, false}) {
        SCOPED_TRACE(measured ? "volume measured" : "no volume reference");
        featureWarnings.clear();
        ClearSketchDimRelations();
        ProMdl part = NewPart(measured ? "vol1" : "vol2");
        const int ext = Block(part, 10);
        const std::vector<std::string> equal = DimsEqualTo(part, ext, 10);
        ASSERT_EQ(equal.size(), 1u) << "host without one depth dimension on an extrude";
        Load({{"version", 2},
              {"units", {{"length", "mm"}}},
              {"parameters", {{{"id", "h"}, {"value", 5}}, {{"id", "k"}, {"expr", "=h+1"}}}},
              {"bodies", json::array()}});
        // A registered relation that drives the depth to 15: not read back one by one, caught by the volume.
        RegisterSketchDimRelation(equal[0], "h*3", false, "sk1.c1");
        // Taken before the relations are applied, since this is the state that they must
        // reproduce.
        const double before = Volume(part);
        ApplyParametersAndRelations(part, measured ? before : -1.0);
        if (measured) {
            const auto warnings = RelationWarnings();
            ASSERT_EQ(warnings.size(), 1u) << Reasons();
            EXPECT_EQ(warnings[0].featName, "(relations)");
            // The depth goes from 10 to 15, hence the factor 1.5. The regeneration itself succeeds
            // with status 0, so the status alone would not have revealed the change.
            EXPECT_EQ(
                warnings[0].reason,
                StringPrintf(
                    "关系式落进模型后 ProSolidRegenerate=0、体积 %.6f -> %.6f（判据要求逐位不变）—— 整批关系式撤销、"
                    "重新再生。产出的几何仍然是对的，只是【没有参数化】",
                    before, before * 1.5));
            // The whole batch goes, including K = H+1, which did no harm: a changed volume does
            // not tell which line is to blame.
            EXPECT_TRUE(RelationLines(part).empty());
            EXPECT_NEAR(Volume(part), before, before * 1e-12);
            // Taking the relations back does not remove the parameters. K keeps the 5 + 1 = 6
            // worked out for it, now as a plain number.
            ProParamvalue value{};
            ASSERT_TRUE(ParameterValue(part, "K", &value));
            EXPECT_DOUBLE_EQ(value.value.d_val, 6);
        } else {
            EXPECT_TRUE(featureWarnings.empty()) << Reasons();
            EXPECT_EQ(RelationLines(part), (std::vector<std::string>{"K = H+1", equal[0] + " = (H*3)"}));
            // Without a reference the changed part is accepted without a note, with 1.5 times its
            // volume.
            EXPECT_NEAR(Volume(part), before * 1.5, before * 1e-9);
        }
    }
}

}  // namespace

// ---- Sketch dimensions ----------------------------------------------------------------------------------

class SketchDimensionBindingTest : public RelationsTest {
protected:
    // A 20×10 rectangle and a circle of radius 5 at (10, 15) on FRONT, its radius the parameter r.
    static json Document(const std::string& radiusId, const json& radiusValue) {
        // The id of the radius constraint is left to the caller because it is proposed to the host
        // as the symbol of the dimension. The second constraint, "w", is the length of l1 with a
        // plain number, so that the tests can tell a dimension that only gets a name from one that
        // also gets a relation.
        json sketch = {
            {"id", "sk1"},
            {"type", "sketch"},
            {"name", "SK1"},
            {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
            {"geometries",
             {{{"id", "l1"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 20}, {"y2", 0}},
              {{"id", "l2"}, {"type", "line"}, {"x1", 20}, {"y1", 0}, {"x2", 20}, {"y2", 10}},
              {{"id", "l3"}, {"type", "line"}, {"x1", 20}, {"y1", 10}, {"x2", 0}, {"y2", 10}},
              {{"id", "l4"}, {"type", "line"}, {"x1", 0}, {"y1", 10}, {"x2", 0}, {"y2", 0}},
              {{"id", "c1"}, {"type", "circle"}, {"center", {10, 15}}, {"radius", 5}}}},
            {"constraints",
             {{{"id", radiusId}, {"constraintName", "radius"}, {"geometries", {"c1"}}, {"value", radiusValue}},
              {{"id", "w"},
               {"constraintName", "ppDist"},
               {"geometries", {{{"geom", "l1"}, {"part", "start"}}, {{"geom", "l1"}, {"part", "end"}}}},
               {"value", 20}}}}};
        return {{"version", 2},
                {"units", {{"length", "mm"}}},
                {"parameters", {{{"id", "r"}, {"value", 5}}}},
                {"bodies", {sketch}}};
    }

    ProMdl BuildSketchPart(const json& document) {
        doc_ = document;
        std::string err;
        // The function returns a value, so a fatal assertion cannot be used here. Callers check
        // that "sk1" was registered before they rely on the part.
        EXPECT_TRUE(zelto::V2Ingest(doc_, &err)) << err;
        ProMdl part = NewPart("skdim");
        zelto::V2BindModelLengthUnit(part, doc_);
        zelto::BuildSketch(doc_["bodies"][0], &part);
        return part;
    }

    // The largest distance of the sketch's curve points from (10, 15, 0): the circle's radius.
    static double CircleRadius(ProMdl part) {
        // The lookup throws when the sketch was not built, so callers assert its entry first. The
        // feature id is also used for a part that was saved and retrieved, and so relies on the id
        // staying the same.
        ProFeature feat{PRO_FEATURE, sketchFeatureMap.at("sk1"), part};
        std::vector<int> ids;
        ProFeatureGeomitemVisit(
            &feat, PRO_CURVE,
            [](ProGeomitem* g, ProError, ProAppData d) -> ProError {
                static_cast<std::vector<int>*>(d)->push_back(g->id);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &ids);
        // Stays 0 when the sketch has no arc or circle, which then fails every comparison with a
        // positive radius.
        double radius = 0;
        for (int id : ids) {
            ProGeomitem item{PRO_CURVE, id, part};
            ProCurve curve = nullptr;
            if (ProGeomitemToCurve(&item, &curve) != PRO_TK_NO_ERROR) continue;
            int type = 0;
            ProCurveTypeGet(curve, &type);
            // The rectangle's lines have to be skipped. Its corner (0, 0) lies about 18 from the
            // circle's centre and would hide the radius of 5.
            if (type != PRO_ENT_ARC && type != PRO_ENT_CIRCLE) continue;
            // Nine points from 0 to 1 along the curve. Each lies on the circle, so the largest
            // distance is the radius, whether the host keeps one circle or several arcs.
            for (int k = 0; k <= 8; ++k) {
                Pro3dPnt p;
                ProCurveXyzdataEval(curve, k / 8.0, p, nullptr, nullptr);
                radius = std::max(radius, std::hypot(p[0] - 10, p[1] - 15));
            }
        }
        return radius;
    }

    static std::vector<std::string> Symbols(ProMdl part, int featId) {
        std::vector<std::string> out;
        for (const Dim& d : FeatureDims(part, featId)) out.push_back(d.symbol);
        return out;
    }
};

TEST_F(SketchDimensionBindingTest, ExpressionDrivenRadiusFollowsItsParameterInTheHost) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    ProMdl part = BuildSketchPart(Document("rad_c", "=r"));
    ASSERT_TRUE(sketchFeatureMap.count("sk1")) << Reasons();
    const int sk = sketchFeatureMap.at("sk1");
    // Both landed dimensions took their constraint ids as symbols; only the expression got a relation.
    const std::vector<std::string> symbols = Symbols(part, sk);
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), "rad_c"), symbols.end());
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), "w"), symbols.end());
    ASSERT_EQ(sketchDimRelations.size(), 1u);
    EXPECT_EQ(sketchDimRelations[0].symbol, "rad_c");
    EXPECT_EQ(sketchDimRelations[0].source, "sk1.rad_c");
    EXPECT_NEAR(CircleRadius(part), 5, 1e-9);
    // Building may leave its own notes; from here on only those of the relations step count.
    featureWarnings.clear();

    ApplyParametersAndRelations(part, -1);
    EXPECT_TRUE(featureWarnings.empty()) << Reasons();
    const std::vector<std::string> lines = RelationLines(part);
    ASSERT_EQ(lines.size(), 1u);
    // The symbol keeps the spelling of the constraint id, while the parameter appears under its
    // upper-case host name.
    EXPECT_EQ(lines[0], "rad_c = (R)");

    // The host re-solves the section and the circle follows.
    SetDoubleParameter(part, "R", 7);
    RegenerateRelations(part);
    EXPECT_NEAR(CircleRadius(part), 7, 1e-6);

    // The bound dimension survives a save and a retrieval: the relation still drives it.
    ASSERT_EQ(ProMdlSave(part), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlErase(part), PRO_TK_NO_ERROR);
    // An erased model leaves the session only when control goes back to the host. Without this
    // step the retrieval could return the model still in memory and prove nothing about the saved
    // one.
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(dir_ + "/skdim.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(CircleRadius(again), 7, 1e-6);
    SetDoubleParameter(again, "R", 4);
    RegenerateRelations(again);
    EXPECT_NEAR(CircleRadius(again), 4, 1e-6);

    // A radius the section cannot take fails the regeneration and leaves the curves as they were.
    SetDoubleParameter(again, "R", -1);
    // Called directly, because RegenerateRelations asserts a successful rebuild and this one has
    // to fail.
    EXPECT_NE(ProSolidRegenerate(again, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    EXPECT_NEAR(CircleRadius(again), 4, 1e-6);
}

TEST_F(SketchDimensionBindingTest, SymbolTheHostWillNotTakeKeepsTheDefaultAndStillGetsTheRelation) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    ProMdl part = BuildSketchPart(Document("rad:c", "=r"));
    ASSERT_TRUE(sketchFeatureMap.count("sk1")) << Reasons();
    ASSERT_EQ(sketchDimRelations.size(), 1u);
    // The host refuses a colon in a symbol. The relation must then be registered under the symbol
    // that the dimension really has, since a line for "rad:c" would not address any dimension.
    const std::string symbol = sketchDimRelations[0].symbol;
    EXPECT_EQ(symbol[0], 'd');
    const std::vector<std::string> symbols = Symbols(part, sketchFeatureMap.at("sk1"));
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), symbol), symbols.end());
    // A plain-number dimension only takes its name; nothing is unbound, so no note.
    for (const FeatureWarning& w : featureWarnings)
        EXPECT_EQ(w.reason.find("没能接进零件级参数系统"), std::string::npos);
}

TEST_F(SketchDimensionBindingTest, ExpressionWhoseBuiltValueDiffersGetsNoRelationAndOneNote) {
    ASSERT_TRUE(HostHasParametersAndRelations()) << "host without parameters and relations";
    json doc = Document("rad_c", "=r");
    // Changed before the build, so the expression gives 6 while the drawn circle measures 5. A
    // relation would alter the geometry as soon as it was evaluated, so the dimension is left
    // unbound.
    doc["parameters"][0]["value"] = 6;  // the circle is drawn with radius 5
    BuildSketchPart(doc);
    ASSERT_TRUE(sketchFeatureMap.count("sk1")) << Reasons();
    EXPECT_TRUE(sketchDimRelations.empty());
    // Counts the warnings with this text among all those of the build; the note has to appear once
    // and to name both the measured and the declared value.
    int notes = 0;
    for (const FeatureWarning& w : featureWarnings)
        if (w.reason.find("没能接进零件级参数系统") != std::string::npos) {
            ++notes;
            EXPECT_NE(w.reason.find("rad_c(值对不上 量得5/声明6，不绑关系式)"), std::string::npos) << w.reason;
        }
    EXPECT_EQ(notes, 1) << Reasons();
}
