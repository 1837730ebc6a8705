// Colour nodes on the simulated host: a feature's faces coloured (kept in the saved model and carried by the
// STEP export), the whole-model colour when every colour node agrees and covers every feature, the members of
// a pattern, and the reasons given when a colour cannot be applied.
#include "brimlet/detail/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "brimlet/detail/pattern.h"
#include "tests/brimlet/detail_test_support.h"
#include "tests/support/files.h"

namespace {

using namespace detailtest;
using buildertest::Doc;
using buildertest::Identity;

// The colour is taken as plain JSON, unchecked, so the failure cases can pass an array such as
// {255, 0, 0} or a string component through the same helper as the well-formed colours.
json Colour(const std::string& id, const std::string& target, json rgb) {
    return {{"id", id}, {"type", "color"}, {"featureId", target}, {"color", rgb}};
}

json Red() { return {{"r", 255}, {"g", 0}, {"b", 0}}; }

// The sketch matrix keeps its translation in elements 12 to 14, so m[14] = 10 lifts the circle to
// z = 10 and the boss spans z 10 to 15. The pocket test below relies on these heights.
json BlockAndBoss() {
    json bodies = BlockNodes();
    json m = Identity();
    m[14] = 10;
    bodies.push_back({{"id", "bs"},
                      {"type", "sketch"},
                      {"matrix", m},
                      {"geometries", {{{"id", "c"}, {"type", "circle"}, {"center", {10, 10}}, {"radius", 2}}}}});
    bodies.push_back({{"id", "boss"}, {"type", "extrude"}, {"name", "boss"}, {"sketchIds", {"bs"}}, {"n1Height", 5}});
    return bodies;
}

class ColorTest : public DetailTest {
protected:
    // The colours of the faces of the feature, as integer triples.
    std::set<std::string> FaceColours(int featureId) {
        // The visit takes a C-style callback, so the lambda captures nothing and reaches its
        // result through the ProAppData pointer.
        struct Ctx {
            std::set<std::string> colours;
        } ctx;
        ProFeature f{PRO_FEATURE, featureId, part_};
        ProFeatureGeomitemVisit(
            &f, PRO_SURFACE,
            [](ProGeomitem* s, ProError, ProAppData d) -> ProError {
                // A face whose appearance cannot be read adds nothing, so a feature without
                // coloured faces gives an empty set rather than a failure. Components come back as
                // 0..1 and are rounded to integers: 128/255 * 255 + 0.5 truncates to 128.
                ProSurfaceAppearanceProps p{};
                if (ProSurfaceSideAppearancepropsGet(s, 0, &p) == PRO_TK_NO_ERROR)
                    static_cast<Ctx*>(d)->colours.insert(std::to_string(int(p.color_rgb[0] * 255 + 0.5)) + "," +
                                                         std::to_string(int(p.color_rgb[1] * 255 + 0.5)) + "," +
                                                         std::to_string(int(p.color_rgb[2] * 255 + 0.5)));
                // Any other return value would end the visit early and leave later faces unread.
                return PRO_TK_NO_ERROR;
            },
            nullptr, &ctx);
        // Duplicates collapse, so a single entry says that the coloured faces agree, not how many
        // there are. Face counts are checked through the log and the STEP text.
        return ctx.colours;
    }
};

TEST_F(ColorTest, FeatureFacesKeepTheirColourInTheSavedModelAndTheStepExport) {
    json bodies = BlockAndBoss();
    bodies.push_back(Colour("c1", "boss", {{"r", 255}, {"g", 128}, {"b", 0}}));
    BuildAll(Doc(bodies));
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
    EXPECT_EQ(FaceColours(featureMap["boss"]), std::set<std::string>{"255,128,0"});
    EXPECT_EQ(FaceColours(featureMap["block"]).count("255,128,0"), 0u);
    EXPECT_NE(
        EngineLog().find("[color] id=c1 给特征 boss 的 3 张面上色 rgb=(1.0000,0.5020,0.0000)（DSL 里是 255,128,0）"),
        std::string::npos);

    // Saved and retrieved, the faces are still red; the STEP export carries the colour.
    ASSERT_EQ(ProMdlSave(part_), PRO_TK_NO_ERROR);
    // The id is taken now because it must find the same feature again in the model read back from
    // disk.
    const int boss = featureMap["boss"];
    const std::string step = dir_ + "/coloured.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(part_, PRO_INTF_EXPORT_STEP, simtest::W(step).c_str()),
              PRO_TK_NO_ERROR);
    // One styled item per boss face, in the one colour.
    const std::string text = testsupport::ReadText(step);
    // The search restarts one character past the last hit; restarting at the hit itself would find
    // it again without end.
    int styled = 0;
    for (std::size_t at = text.find("STYLED_ITEM"); at != std::string::npos; at = text.find("STYLED_ITEM", at + 1))
        ++styled;
    EXPECT_EQ(styled, 3);
    // 128/255 is 0.50196..., which the log rounds to 0.5020 and the STEP text carries with more
    // digits, so just the leading digits are compared.
    EXPECT_NE(text.find("COLOUR_RGB('',1.,0.5019"), std::string::npos);
    // The erase and the return to the host come before the retrieve; with the model still in
    // session, the retrieve could hand back the copy in memory and prove nothing about the file.
    ProMdlErase(part_);
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(dir_ + "/p0.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    // FaceColours reads through part_, and the old handle belongs to the erased model.
    part_ = again;
    EXPECT_EQ(FaceColours(boss), std::set<std::string>{"255,128,0"});
}

TEST_F(ColorTest, OneColourOverEveryFeatureColoursTheWholeModel) {
    json bodies = BlockAndBoss();
    // Both nodes carry the same rgb and together cover block and boss, the two conditions for
    // colouring the model in one go.
    bodies.push_back(Colour("c1", "block", {{"r", 0}, {"g", 128}, {"b", 255}}));
    bodies.push_back(Colour("c2", "boss", {{"r", 0}, {"g", 128}, {"b", 255}}));
    BuildAll(Doc(bodies));
    EXPECT_TRUE(featureWarnings.empty());
    // The appearance is read from the model item, not from a face, which tells the whole-model
    // colour apart from two features that were coloured separately.
    ProModelitem item{};
    ProMdlToModelitem(part_, &item);
    ProSurfaceAppearanceProps p{};
    ASSERT_EQ(ProMdlVisibleSideAppearancepropsGet(&item, 0, &p), PRO_TK_NO_ERROR);
    EXPECT_NEAR(p.color_rgb[1], 128.0 / 255, 1e-12);
    EXPECT_EQ(FaceColours(featureMap["block"]), std::set<std::string>{"0,128,255"});
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[color] 整模同色捷径生效：2 条 color 同为 rgb(0,128,255)、2 个几何特征全部被覆盖"),
              std::string::npos);
    // The first colour node does the work for the whole model, and the second finds it done and
    // logs that instead of colouring again.
    EXPECT_NE(log.find("[color] id=c2：整模已由 c1 按同色一次性上完"), std::string::npos);

    // One feature left uncoloured: every colour node colours its own feature.
    featureWarnings.clear();
    // The second build runs in the same process, so the warnings and colour state of the first
    // must be gone before the coverage is worked out anew.
    zelto::ResetColorState();
    // The last node is c2, the one that colours the boss. Without it the boss is uncovered and c1
    // must stay on the block.
    bodies.erase(bodies.size() - 1);
    BuildAll(Doc(bodies));
    EXPECT_NE(EngineLog().find("还有 1 个几何特征没有被任何 color 覆盖（首个 boss(extrude)）"), std::string::npos);
    EXPECT_EQ(FaceColours(featureMap["block"]), std::set<std::string>{"0,128,255"});
    EXPECT_EQ(FaceColours(featureMap["boss"]).count("0,128,255"), 0u);
}

TEST_F(ColorTest, PatternColourReachesEveryMember) {
    json bodies = BlockAndBoss();
    // count1 includes the source, so 3 gives the source and 2 members; with 3 faces apiece the log
    // reports 9.
    bodies.push_back({{"id", "L1"},
                      {"type", "linearArray"},
                      {"name", "L"},
                      {"arrayFeature", {"boss"}},
                      {"direction1", "x_axis"},
                      {"distance1", 10},
                      {"count1", 3}});
    bodies.push_back(Colour("c1", "L1", Red()));
    // A second, different colour keeps the whole-model shortcut off, so the pattern route itself
    // is what gets tested.
    bodies.push_back(Colour("c2", "block", {{"r", 0}, {"g", 0}, {"b", 255}}));
    BuildAll(Doc(bodies));
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings.front().reason;
    EXPECT_NE(EngineLog().find("[color] id=c1 给阵列 L1 上色：源特征 1 条 + 阵列成员 2 条、共 9 张面 rgb=(255,0,0)"),
              std::string::npos);
}

TEST_F(ColorTest, ColoursThatCannotBeAppliedSayWhy) {
    // In order: an array instead of an object, a string component, an empty target, an id that
    // names no node, a node whose build fails, and a suppressed node. The last three need
    // different reasons although the feature is absent in each.
    const struct {
        json node;
        const char* text;
    } cases[] = {
        {Colour("c1", "boss", {255, 0, 0}), "color 字段缺失或不是 {r,g,b} 对象"},
        {Colour("c1", "boss", {{"r", 255}, {"g", "0"}, {"b", 0}}), "color.g 缺失或不是数值"},
        {Colour("c1", "", Red()), "color 特征没有 featureId"},
        {Colour("c1", "ghost", Red()), "在文档的 bodies 里【根本不存在】"},
        {Colour("c1", "broken", Red()), "featureId=broken 在模型里找不到"},
        {Colour("c1", "L1", Red()), "但它被 suppressed 抑制、这次【根本没建】"},
    };
    for (const auto& c : cases) {
        featureWarnings.clear();
        zelto::ResetColorState();
        json bodies = BlockAndBoss();
        // The sketch it names does not exist, so the node is in the document but no feature comes
        // of it.
        bodies.push_back({{"id", "broken"}, {"type", "extrude"}, {"sketchIds", {"nosketch"}}, {"n1Height", 5}});
        bodies.push_back({{"id", "L1"},
                          {"type", "linearArray"},
                          {"suppressed", true},
                          {"arrayFeature", {"boss"}},
                          {"direction1", "x_axis"},
                          {"distance1", 10},
                          {"count1", 3}});
        bodies.push_back(c.node);
        bodies.push_back(Colour("c9", "block", {{"r", 1}, {"g", 2}, {"b", 3}}));  // keeps the whole-model colour off
        BuildAll(Doc(bodies));
        // The broken extrude may give warnings of its own, so the search looks for a colour
        // warning with the expected text instead of counting warnings.
        bool found = false;
        for (const FeatureWarning& w : featureWarnings)
            found = found || (w.creoType == "color" && w.reason.find(c.text) != std::string::npos);
        EXPECT_TRUE(found) << c.text;
    }
    double rgb[3];
    // Components are clamped to 0..255 and then divided by 255: 300 gives 1, -5 gives 0, and 127.5
    // gives exactly 0.5, so fractions are not rounded first.
    ASSERT_TRUE(zelto::ReadColorRgb({{"color", {{"r", 300}, {"g", -5}, {"b", 127.5}}}}, rgb, nullptr));
    EXPECT_EQ(rgb[0], 1);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0.5);
}

// Targets that own no face the node could colour: a curve pattern (its node has no feature of its own, so it
// takes the feature route and is not found) and a boss a later pocket has cut away whole (its faces are dead).
TEST_F(ColorTest, TargetsWithoutLiveFacesOfTheirOwnSayWhy) {
    json path = {{"id", "path"},
                 {"type", "sketch"},
                 {"matrix", Identity()},
                 {"geometries", {{{"id", "l"}, {"type", "line"}, {"x1", 10}, {"y1", 10}, {"x2", 30}, {"y2", 10}}}}};
    path["matrix"][14] = 10;
    json pocket = buildertest::RectSketch("pk", 5, 5, 15, 15);
    // Starting at z = 8 and 10 high, the cut reaches z = 18 and so encloses the boss, which lies
    // between z 10 and 15.
    pocket["matrix"][14] = 8;
    const struct {
        const char* name;
        json nodes;
        const char* target;
        const char* text;
    } cases[] = {
        {"curvePattern",
         {path,
          {{"id", "C1"},
           {"type", "curveArray"},
           {"name", "C"},
           {"arrayFeature", {"boss"}},
           {"path", "path"},
           {"count", 3}}},
         "C1",
         "color 要着色的特征 featureId=C1 在模型里找不到"},
        {"consumedBoss",
         {pocket,
          {{"id", "cut"}, {"type", "extrude"}, {"sketchIds", {"pk"}}, {"n1Height", 10}, {"boolType", "remove"}}},
         "boss",
         "color 一张面都没上到（目标特征 boss，遍历 status=0，Set 失败 0 次，跳过死面 3 张）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        featureWarnings.clear();
        zelto::ResetColorState();
        // Pattern leaders are global too, and both cases build in one test, so those of the first
        // must not be there for the second.
        g_patternLeaders.clear();
        json bodies = BlockAndBoss();
        for (const json& n : c.nodes) bodies.push_back(n);
        bodies.push_back(Colour("c1", c.target, Red()));
        bodies.push_back(Colour("c9", "block", {{"r", 1}, {"g", 2}, {"b", 3}}));
        BuildAll(Doc(bodies));
        // One warning in total also proves that c9 and the other nodes built without complaint.
        // The assertion stops the test before an empty list is indexed.
        ASSERT_EQ(featureWarnings.size(), 1u);
        EXPECT_EQ(featureWarnings[0].creoType, "color");
        EXPECT_EQ(featureWarnings[0].featName, "c1");
        EXPECT_NE(featureWarnings[0].reason.find(c.text), std::string::npos) << featureWarnings[0].reason;
        EXPECT_EQ(FaceColours(featureMap["boss"]).count("255,0,0"), 0u);
    }
}

}  // namespace
