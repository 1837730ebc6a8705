// Linear patterns along datum axes on the simulated host: cut holes built by the engine and patterned by
// CreateAxisLinearPattern, found by their recorded ids or by name, renamed, and the failures it reports.
#include "brimlet/detail/axis_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brimlet/core/export_util.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/math_constants.h"
#include "platform/win32/win32_sim.h"
#include "tests/brimlet/profile_builder_test_support.h"

using nlohmann::json;

namespace {

using namespace buildertest;
// A radius of 2 gives an area of 4π, and times the 10 mm thickness that is about 125.66 mm³. The
// tests expect 24000 minus a multiple of this, which holds only while every hole lies wholly on
// the plate and no two overlap.
const double kHole = 4 * kPi * 10;  // one Ø4 hole through the 10 mm plate

json HoleSketch(const std::string& id, double x, double y) {
    return {{"id", id},
            {"type", "sketch"},
            {"matrix", Identity()},
            {"geometries", {{{"id", id + "_c"}, {"type", "circle"}, {"center", {x, y}}, {"radius", 2}}}}};
}
// Keys in `extra` are assigned after the defaults, so an extra key with the same name as a default
// replaces it.
json Node(const std::string& id, const std::string& sketch, json extra) {
    json n = {{"id", id}, {"type", "extrude"}, {"name", id}, {"sketchIds", json::array({sketch})}};
    for (auto& [k, v] : extra.items()) n[k] = v;
    return n;
}
// The height of 0 carries no depth: "throughAll" makes the cut go through the plate.
json Cut(const std::string& id, const std::string& sketch) {
    return Node(id, sketch, {{"n1Height", 0}, {"extrudeType", "throughAll"}, {"boolType", "remove"}});
}

// Id of the last feature of that type, 0 when there is none.
int LastFeatureOf(ProMdl part, int type) {
    struct Ctx {
        int type, id;
    } ctx{type, 0};
    // The lambda captures nothing so that it can be passed as a C callback, and its state travels
    // through `ctx`. Each match overwrites the id, and returning no error keeps the visit going,
    // so the last feature visited wins.
    ProSolidFeatVisit(
        part,
        [](ProFeature* f, ProError, ProAppData d) -> ProError {
            Ctx* c = static_cast<Ctx*>(d);
            int t = 0;
            if (ProFeatureTypeGet(f, &t) == PRO_TK_NO_ERROR && t == c->type) c->id = f->id;
            return PRO_TK_NO_ERROR;
        },
        nullptr, &ctx);
    return ctx.id;
}

// Returns 0 both when the name does not fit a ProName and when the part has no feature of that
// name, so a test can compare with 0 to show that a rename did not happen.
int FeatureIdByName(ProMdl part, const std::string& name) {
    ProName wide{};
    if (!ToProNameOrEmpty(name, wide)) return 0;
    ProModelitem item{};
    return ProModelitemByNameInit(part, PRO_FEATURE, wide, &item) == PRO_TK_NO_ERROR ? item.id : 0;
}

// Fixture that builds a drilled plate, patterns its cuts and switches the source lookup between
// recorded ids and names. A test calls Plate before Pattern, because Pattern works on the part and
// the feature ids that Plate leaves behind.
class AxisPatternTest : public DeployedBuilderTest {
protected:
    void SetUp() override {
        DeployedBuilderTest::SetUp();
        controlFile_ = dir_ + "/plugin/zelto_no_pattern_by_featid.txt";
    }
    // Only the presence of the file matters, so it is written empty. The temporary stream closes
    // at the end of its statement, which puts the file on disk before the check. A failing ASSERT
    // here leaves this helper only, not the test that called it.
    void SetControlFile(bool present) {
        if (present) std::ofstream(controlFile_) << "";
        else std::filesystem::remove(controlFile_);
        ASSERT_EQ(zelto::IsPatternByFeatIdDisabled(), present);
    }

    // A 60×40×10 plate (z 0..10) and one Ø4 hole through it per centre, the cuts named c1, c2, ...
    double Plate(const std::vector<std::pair<double, double>>& holes) {
        json bodies = {RectSketch("s1", 0, 0, 60, 40), Node("e1", "s1", {{"n1Height", 10}, {"boolType", "new"}})};
        for (size_t k = 0; k < holes.size(); ++k) {
            const std::string n = std::to_string(k + 1);
            bodies.push_back(HoleSketch("h" + n, holes[k].first, holes[k].second));
            bodies.push_back(Cut("c" + n, "h" + n));
        }
        const double v = Build(Doc(bodies));
        // Warnings of the build are dropped so that the tests can count those of the pattern call
        // alone.
        featureWarnings.clear();
        return v;
    }

    // Along x at 15 mm (count n1), and when n2 > 0 along y at 12 mm; both axes above the plate.
    void Pattern(int n1, int n2, const std::string& label, const std::vector<std::string>& names,
                 const std::vector<std::string>& ids, int flip1 = 0) {
        // Each axis is given by two points, followed by its spacing and count. The first runs from
        // (0,0,20) towards (1,0,20), the second from the same point towards (0,1,20). With n2 at 0
        // the flag after it turns the second direction off.
        zelto::CreateAxisLinearPattern(&part_, 0, 0, 20, 1, 0, 20, 15, n1, 0, 0, 20, 0, 1, 20, 12, n2, n2 > 0, label,
                                       flip1, 0, names, ids);
    }

    std::string controlFile_;
};

TEST_F(AxisPatternTest, SourceFoundByItsRecordedIdUnlessTheControlFileAsksForNames) {
    const struct {
        const char* what;
        bool controlFile;
        std::string name;
        bool patterned;
    } cases[] = {
        {"recorded id, whatever the name", false, "no_such_name", true},
        {"control file: by name only", true, "no_such_name", false},
        {"control file: the host name", true, "c1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetControlFile(c.controlFile);
        const double plate = Plate({{10, 8}});
        ASSERT_NEAR(plate, 24000 - kHole, 1e-6);
        // The id is taken before the pattern call, since a successful call renames the cut and the
        // id is what shows it is still the same feature.
        const int cut = featureMap.at("c1");
        const int before = FeatureCount(part_);
        Pattern(3, 2, "阵列", {c.name}, {"c1"});
        if (c.patterned) {
            // The streamed text is evaluated only when the check fails, so the index never touches
            // an empty list.
            EXPECT_TRUE(featureWarnings.empty()) << featureWarnings[0].reason;
            ProMassProperty mp;
            ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
            // Three columns at x = 10, 25, 40 and two rows at y = 8, 20 make six separate holes,
            // the source included.
            EXPECT_NEAR(mp.volume, 24000 - 6 * kHole, 1e-6);
            EXPECT_EQ(FeatureIdByName(part_, "阵列-0"), cut);
            EXPECT_EQ(FeatureCount(part_), before + 6 + 5);  // two points and an axis per direction, five members
        } else {
            // This has to be an ASSERT, as the next line indexes the first warning.
            ASSERT_EQ(featureWarnings.size(), 1u);
            const FeatureWarning& w = featureWarnings[0];
            EXPECT_EQ(w.featName, "阵列");
            EXPECT_EQ(w.creoType, "pattern(线性阵列)");
            EXPECT_EQ(
                w.reason,
                "找不到要阵列的源特征 featureId=c1（名字 no_such_name、共 6 个实例）—— 本阵列整体没有生成，模型里少了这一排副本");
            // No pattern feature came into being, so the warning has no id to point at.
            EXPECT_EQ(w.featId, -1);
            EXPECT_EQ(w.level, 3);
            EXPECT_TRUE(IsGeometryLoss(w));
            EXPECT_NE(EngineLog().find(
                          "[linearArray] 找不到要阵列的特征 name=阵列 第 0 个 featureId=c1 featName=no_such_name "
                          "status=-4 —— 跳过（该阵列不会生成）"),
                      std::string::npos);
            EXPECT_EQ(FeatureIdByName(part_, "c1"), cut);
            EXPECT_EQ(FeatureCount(part_), before + 6);  // the axes stay
        }
    }
}

// Ids are matched to sources by position. "first" and "second" name no feature, so those two can
// only be found through their ids, while the third source has no id and falls back to its name.
// The holes land at x = 10, 25, 40 in each of three rows, nine in all.
TEST_F(AxisPatternTest, SourcesBeyondTheIdListAreFoundByName) {
    Plate({{10, 8}, {10, 20}, {10, 32}});
    const int c1 = featureMap.at("c1"), c2 = featureMap.at("c2"), c3 = featureMap.at("c3");
    Pattern(3, 0, "L", {"first", "second", "c3"}, {"c1", "c2"});
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings[0].reason;
    ProMassProperty mp;
    ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
    EXPECT_NEAR(mp.volume, 24000 - 9 * kHole, 1e-6);
    EXPECT_EQ(FeatureIdByName(part_, "L-0"), c1);
    EXPECT_EQ(FeatureIdByName(part_, "L-1"), c2);
    EXPECT_EQ(FeatureIdByName(part_, "L-2"), c3);
}

TEST_F(AxisPatternTest, FlippedDirectionRunsAgainstTheAxis) {
    Plate({{50, 20}});
    Pattern(3, 0, "F", {"c1"}, {"c1"}, 1);
    ProMassProperty mp;
    ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
    EXPECT_NEAR(mp.volume, 24000 - 3 * kHole, 1e-6);  // at x = 50, 35, 20: all on the plate
    // The holes' mean x is 35 and the plate's is 30, so removing them pulls the centre back to
    // about 29.92. Without the flip the copies would fall at x = 65 and 80, off the 60 mm plate.
    EXPECT_NEAR(mp.center_of_gravity[0], (30 * 24000 - 35 * 3 * kHole) / mp.volume, 1e-6);
}

TEST_F(AxisPatternTest, SecondAxisWithoutAxisItemEndsTheCall) {
    const struct {
        const char* what;
        bool degenerateAxis;  // else its item lookup fails
        std::string log;
    } cases[] = {
        {"degenerate second axis", true, "[linearArray] 刚建的基准轴上取不到 PRO_AXIS 几何项 name=L axis_feature.id="},
        {"item lookup refused", false, "[linearArray] 基准轴 ProModelitemInit=-4 geomId="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double plate = Plate({{10, 8}});
        const int before = FeatureCount(part_);
        // The refusal is scripted after Plate has run, so that building the plate cannot use it
        // up.
        if (!c.degenerateAxis) simhost::ScriptStatus("ProModelitemInit", 1, PRO_TK_E_NOT_FOUND);
        const double end = c.degenerateAxis ? 0 : 1;  // the second axis from (0,0,20) to (0,end,20)
        // Called directly because Pattern fixes the second axis at (0,1,20), and here its end
        // point has to vary. An end of 0 makes both points the same.
        zelto::CreateAxisLinearPattern(&part_, 0, 0, 20, 1, 0, 20, 15, 3, 0, 0, 20, 0, end, 20, 12, 2, true, "L", 0, 0,
                                       {"c1"}, {"c1"});
        const std::string log = EngineLog();
        std::string expected = c.log;
        // The message ends with the id of the axis feature just made, which is known only after
        // the call.
        if (c.degenerateAxis) expected += std::to_string(LastFeatureOf(part_, PRO_FEAT_DATUM_AXIS)) + " —— 放弃";
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
        // This failure is reported in the log alone, unlike a missing source, which also gives a
        // warning.
        EXPECT_TRUE(featureWarnings.empty());
        EXPECT_EQ(FeatureCount(part_), before + 6);  // the points and axes, no pattern
        ProMassProperty mp;
        ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
        EXPECT_NEAR(mp.volume, plate, 1e-6);
        EXPECT_EQ(FeatureIdByName(part_, "L-0"), 0);
    }
}

TEST_F(AxisPatternTest, FailedPatternOfOneSourceLeavesTheNextOnePatterned) {
    Plate({{10, 8}, {10, 30}});
    const int c1 = featureMap.at("c1"), c2 = featureMap.at("c2");
    // One refusal is scripted, so it hits the first source, and the second source's pattern goes
    // through.
    simhost::ScriptStatus("ProPatternCreate", 1, PRO_TK_GENERAL_ERROR);
    Pattern(3, 0, "P", {"c1", "c2"}, {"c1", "c2"});
    ASSERT_EQ(featureWarnings.size(), 1u);
    EXPECT_EQ(featureWarnings[0].featName, "P");
    EXPECT_EQ(featureWarnings[0].creoType, "pattern(线性阵列)");
    EXPECT_EQ(featureWarnings[0].reason,
              "ProPatternCreate=-1，阵列没有生成（源特征 featureId=c1、共 3 个实例）—— 模型里少了这一排副本");
    EXPECT_NE(EngineLog().find("[linearArray] 阵列创建失败 name=P 第 0 个 featName=c1 ProPatternCreate=-1"),
              std::string::npos);
    ProMassProperty mp;
    ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
    // c1 keeps its single hole and c2 becomes three, four in all.
    EXPECT_NEAR(mp.volume, 24000 - 4 * kHole, 1e-6);
    EXPECT_EQ(FeatureIdByName(part_, "c1"), c1);  // not renamed
    // The suffix is the source's position in the list, not a count of successes: the second source
    // is "P-1" though no "P-0" exists.
    EXPECT_EQ(FeatureIdByName(part_, "P-1"), c2);
}

TEST_F(AxisPatternTest, EmptySourceListMakesOnlyTheAxes) {
    const double plate = Plate({{10, 8}});
    for (const int n2 : {0, 2}) {
        // Counted afresh each round, because the plate is not rebuilt and the axes of the first
        // round stay in the part.
        const int before = FeatureCount(part_);
        Pattern(3, n2, "E", {}, {});
        EXPECT_EQ(FeatureCount(part_), before + (n2 ? 6 : 3));
        EXPECT_EQ(LastFeatureOf(part_, PRO_FEAT_CUT), featureMap.at("c1"));
    }
    EXPECT_TRUE(featureWarnings.empty());
    ProMassProperty mp;
    ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
    EXPECT_NEAR(mp.volume, plate, 1e-6);
    // The part must still regenerate with the unused points and axes in it.
    EXPECT_EQ(ProSolidRegenerate(part_, 0), PRO_TK_NO_ERROR);
}

TEST_F(AxisPatternTest, PatternWarningCarriesOnlyWhatItIsGiven) {
    zelto::PushPatternWarning("名", "原因");
    ASSERT_EQ(featureWarnings.size(), 1u);
    const FeatureWarning& w = featureWarnings[0];
    EXPECT_EQ(w.featId, -1);
    EXPECT_EQ(w.featName, "名");
    EXPECT_EQ(w.creoType, "pattern(线性阵列)");
    EXPECT_EQ(w.reason, "原因");
    // Given only a name and a reason, the level stays 0, whereas the missing-source warning in the
    // first test carries 3.
    EXPECT_EQ(w.level, 0);
    EXPECT_EQ(w.kind, 0);
    EXPECT_EQ(w.lossClass, 0);
}

}  // namespace
