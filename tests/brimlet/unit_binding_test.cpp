// Unit binding against the simulated host's millimetre and inch templates.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "tests/platform/simhost_test_support.h"

using nlohmann::json;
using namespace zelto;

namespace {

// Coordinates are divided by scale, the millimetres per unit, so "cm" with 10 stores the end point
// as (1, 2). The caller must pass a scale that matches the unit, since nothing here compares the
// two.
json Document(const std::string& unit, double scale) {
    // One sketch with a line from (0, 0) to (10, 20) mm, written in the given unit.
    json doc = {
        {"version", 2},
        {"units", {{"length", unit}}},
        {"bodies",
         {{{"id", "sk"},
           {"type", "sketch"},
           {"geometries",
            {{{"id", "l1"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 10 / scale}, {"y2", 20 / scale}}}}}}}};
    return doc;
}

// Searches the warnings held in the global g_v2doc by substring, so the answer reflects the ingest
// and binding calls made so far. It tells presence only; a test that cares about repeats has to
// count for itself.
bool HasWarningContaining(const std::string& part) {
    for (const std::string& w : g_v2doc.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

// The engine state and the default length unit are global and outlive a test, so both are put back
// on the way in and on the way out. The host fixture is set up first and torn down last, which
// keeps it in place around both resets.
class UnitBindingTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetEngineState();
        SetDefaultLengthUnitOption(kLengthMm);
    }
    void TearDown() override {
        SetDefaultLengthUnitOption(kLengthCm);
        ResetEngineState();
        simtest::HostTest::TearDown();
    }
    // A failed ASSERT_TRUE returns from this helper only; the calling test goes on to its next
    // line.
    void Ingest(json& doc) {
        std::string error;
        ASSERT_TRUE(V2Ingest(doc, &error)) << error;
    }
};

struct BindCase {
    const char* docUnit;
    double docScale;  // millimetres per document unit
    const char* templateFile;
    // Model units per document unit: docScale times model units per millimetre. A centimetre
    // document in an inch part gives 10 / 25.4, about 0.3937.
    double expectedFactor;
    bool notMillimetreWarning;
};

TEST_F(UnitBindingTest, FactorAndSketchCoordinatesFollowTheTemplateUnit) {
    // The inch factors are spelled as a product with (1.0 / 25.4) because they are compared
    // exactly below. Simplifying the last one to 1.0 would change its rounded value and fail the
    // test.
    const BindCase cases[] = {
        {"mm", 1.0, "mmns_part_solid.prt", 1.0, false},
        {"cm", 10.0, "mmns_part_solid.prt", 10.0, false},
        {"mm", 1.0, "inlbs_part_solid.prt", 1.0 / 25.4, true},
        {"cm", 10.0, "inlbs_part_solid.prt", 10.0 * (1.0 / 25.4), true},
        {"in", 25.4, "inlbs_part_solid.prt", 25.4 * (1.0 / 25.4), true},
    };
    int n = 0;
    for (const BindCase& c : cases) {
        SCOPED_TRACE(std::string(c.docUnit) + " into " + c.templateFile);
        ProMdl part = NewPart("bind" + std::to_string(n++), c.templateFile);
        ASSERT_NE(part, nullptr);
        json doc = Document(c.docUnit, c.docScale);
        Ingest(doc);
        // Binding rewrites the sketch coordinates inside doc, so the checks below read the line
        // from this same object, after the call.
        V2BindModelLengthUnit(part, doc);
        EXPECT_TRUE(g_unitBound);
        // Despite its name, the field holds the factor from document to model units once a model
        // is bound; it equals millimetres per unit only for a millimetre part.
        EXPECT_EQ(g_v2doc.lengthToMm, c.expectedFactor);
        EXPECT_EQ(HasWarningContaining("【单位】目标模板的长度单位是"), c.notMillimetreWarning);
        // The same physical line lands on the same model coordinates whatever unit the document used.
        const double modelPerMm = std::string(c.templateFile) == "inlbs_part_solid.prt" ? 1.0 / 25.4 : 1.0;
        const json& line = doc["bodies"][0]["geometries"][0];
        // For centimetres into inches, the stored 1 becomes 1 * 10 / 25.4 = 0.3937 in, which is
        // the original 10 mm.
        EXPECT_NEAR(line.at("x2").get<double>(), 10.0 * modelPerMm, 1e-12);
        EXPECT_NEAR(line.at("y2").get<double>(), 20.0 * modelPerMm, 1e-12);
        // Readers after the binding read document lengths in model units.
        json node = {{"d", 12}};
        EXPECT_NEAR(ReadLengthOr(g_v2doc, node, "d", 0, "n"), 12 * c.docScale * modelPerMm, 1e-12);
    }
}

// In doubles, 25.4 * (1.0 / 25.4) lands beside 1 rather than on it, so a test for a factor of
// exactly 1.0 does not match here and the translation at index 12 is still multiplied.
TEST_F(UnitBindingTest, InchDocumentIntoInchTemplateIsNotExactlyOneSoMatricesStillScale) {
    ProMdl part = NewPart("inch", "inlbs_part_solid.prt");
    json doc = Document("in", 25.4);
    Ingest(doc);
    V2BindModelLengthUnit(part, doc);
    EXPECT_NE(g_v2doc.lengthToMm, 1.0);
    json m = json::array();
    for (int i = 0; i < 16; ++i) m.push_back(i == 12 ? 3.0 : 0.0);
    EXPECT_EQ(SketchMatrixToMm(m)[12].get<double>(), 3.0 * g_v2doc.lengthToMm);
}

TEST_F(UnitBindingTest, UnreadableModelUnitBindsOneToOneWithItsReason) {
    struct Case {
        bool nullModel;
        const char* scriptedFunction;
        const char* reason;
    } cases[] = {
        {true, nullptr, "模型句柄为空"},
        {false, "ProMdlPrincipalunitsystemGet", "ProMdlPrincipalunitsystemGet=-1"},
        {false, "ProUnitsystemUnitGet", "ProUnitsystemUnitGet(LENGTH)=-1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The null case creates no part. The failing status is scripted only after NewPart has
        // returned, so it is still pending when the binding asks for the unit.
        ProMdl part = c.nullModel ? nullptr : NewPart("unread" + std::to_string(n++));
        if (c.scriptedFunction) simhost::ScriptStatus(c.scriptedFunction, 1, PRO_TK_GENERAL_ERROR);
        json doc = Document("cm", 10.0);
        Ingest(doc);
        V2BindModelLengthUnit(part, doc);
        // The closing "。" is part of the match, so the reason must end the sentence. The -1 in two
        // of the reasons is the value of PRO_TK_GENERAL_ERROR.
        EXPECT_TRUE(HasWarningContaining(std::string("【单位】读不出目标模型（模板）的长度单位：") + c.reason + "。"));
        EXPECT_FALSE(HasWarningContaining("【单位】目标模板的长度单位是"));
        // Document to millimetres, and the sketch is still normalised.
        EXPECT_EQ(g_v2doc.lengthToMm, 10.0);
        EXPECT_NEAR(doc["bodies"][0]["geometries"][0].at("x2").get<double>(), 10.0, 1e-12);
    }
}

TEST_F(UnitBindingTest, EarlyConversionWarnsOncePerDocument) {
    json doc = Document("cm", 10.0);
    Ingest(doc);
    // Before any binding the factor is the document's own, 10 for centimetres. This call also uses
    // up the one warning, so the matrix call that follows adds no second one.
    EXPECT_EQ(V2LengthToMm(), 10.0);
    json m = json::array();
    for (int i = 0; i < 16; ++i) m.push_back(1.0);
    SketchMatrixToMm(m);
    int guards = 0;
    for (const std::string& w : g_v2doc.warnings)
        if (w.find("之前就被调用了") != std::string::npos) {
            ++guards;
            EXPECT_NE(w.find("【单位】V2LengthToMm 在 V2BindModelLengthUnit"), std::string::npos);
        }
    EXPECT_EQ(guards, 1);

    // The next ingest arms the guard again.
    json again = Document("cm", 10.0);
    Ingest(again);
    SketchMatrixToMm(m);
    // This time the matrix function converts first, so the warning carries its name; a leftover
    // from the first document would name V2LengthToMm instead.
    EXPECT_TRUE(HasWarningContaining("【单位】SketchMatrixToMm 在"));
}

TEST_F(UnitBindingTest, SketchMatrixScalesOnlyNumericTranslation) {
    ProMdl part = NewPart("matrix");
    json doc = Document("cm", 10.0);
    Ingest(doc);
    V2BindModelLengthUnit(part, doc);
    json m = json::array();
    // Distinct values in all slots make a scaled or misplaced entry show up. Only slots 12 to 14
    // hold the translation: 5 becomes 50, 7 becomes 70, and the expression string "=a" passes
    // through.
    for (int i = 0; i < 16; ++i) m.push_back(i + 1);
    m[12] = 5;
    m[13] = "=a";
    m[14] = 7;
    const json out = SketchMatrixToMm(m);
    EXPECT_EQ(out[12].get<double>(), 50.0);
    EXPECT_EQ(out[13], "=a");
    EXPECT_EQ(out[14].get<double>(), 70.0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], m[i]);
    EXPECT_EQ(out[15], m[15]);

    // An array of 12 numbers has no translation slots of the 16-element layout and comes back
    // unchanged, as does null.
    json twelve = json::array();
    for (int i = 0; i < 12; ++i) twelve.push_back(2);
    EXPECT_EQ(SketchMatrixToMm(twelve), twelve);
    EXPECT_TRUE(SketchMatrixToMm(json()).is_null());
}

TEST_F(UnitBindingTest, ConstraintsAreValidatedAndCounted) {
    ProMdl part = NewPart("constraints");
    json doc = Document("mm", 1.0);
    // The second constraint has an empty id and an unknown name. It is reported as "(无 id)" and
    // still counts towards the total of 2.
    doc["bodies"][0]["constraints"] = json::parse(R"([
        {"id":"c1","constraintName":"horizontal","geometries":["l1"]},
        {"id":"","constraintName":"no_such_name","geometries":["l1"]}])");
    Ingest(doc);
    V2BindModelLengthUnit(part, doc);
    EXPECT_TRUE(HasWarningContaining("草图 sk 的约束 (无 id) 不合法："));
    EXPECT_TRUE(HasWarningContaining("本文档 1 张草图共带 2 条约束"));
}

TEST_F(UnitBindingTest, DocumentWithoutSketchesGivesNoConstraintWarning) {
    ProMdl part = NewPart("plain");
    json doc = {{"version", 2}, {"units", {{"length", "mm"}}}, {"bodies", json::array()}};
    Ingest(doc);
    V2BindModelLengthUnit(part, doc);
    EXPECT_FALSE(HasWarningContaining("条约束"));
    // Reporting each warning as its own failure demands an empty list and prints the offending
    // text, which a size check would not.
    for (const std::string& w : g_v2doc.warnings) ADD_FAILURE() << w;
}

}  // namespace
