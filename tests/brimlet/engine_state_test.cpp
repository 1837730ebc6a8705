/*
 * Pins the starting values and reset behaviour of the reply and warning records, the rule that
 * decides which warnings count as lost geometry, and the names of the warning kinds. It also
 * checks registries that are shared across the process and reachable under two names, so entries a
 * test leaves there would be seen by later ones.
 */
#include <gtest/gtest.h>

#include "brimlet/core/export_common.h"

TEST(EngineStateTest, DefaultReplyAndWarning) {
    const zelto::Response r;
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("ok", r.message);
    EXPECT_TRUE(r.outputPath.empty());
    EXPECT_EQ(0, r.features);
    EXPECT_EQ(0, r.skipped);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.extra.is_null());

    zelto::Response withExtra;
    // Indexing a null JSON value by key turns it into an object, so extra needs no setup before
    // its first entry.
    withExtra.extra["geometryVerdict"] = {{"ok", true}};
    EXPECT_TRUE(withExtra.extra.is_object());

    const FeatureWarning w;
    EXPECT_EQ(-1, w.featId);
    EXPECT_TRUE(w.featName.empty() && w.creoType.empty() && w.reason.empty());
    EXPECT_EQ(0, w.level);
    EXPECT_EQ(0, w.kind);
    EXPECT_EQ(0, w.lossClass);
    EXPECT_FALSE(IsGeometryLoss(w));
}

TEST(EngineStateTest, ConstructorsResetEveryField) {
    // Each field first gets a value other than its default, so a reset that missed one would show
    // below.
    zelto::Response r;
    r.code = -34;
    r.message = "保存失败";
    r.outputPath = "/out/a.prt";
    r.features = 3;
    r.skipped = 1;
    r.warnings.push_back(FeatureWarning());
    r.extra["report"] = nlohmann::json::object();
    SetResponseError(r, -36, "输入不是合法 JSON: x");
    EXPECT_EQ(-36, r.code);
    EXPECT_EQ("输入不是合法 JSON: x", r.message);
    EXPECT_TRUE(r.outputPath.empty());
    EXPECT_EQ(0, r.features);
    EXPECT_EQ(0, r.skipped);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.extra.is_null());
    // Filled again because the error reply has just emptied the list; otherwise the success reply
    // would have nothing to clear.
    r.warnings.push_back(FeatureWarning());
    SetResponseOk(r);
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("ok", r.message);
    EXPECT_TRUE(r.warnings.empty());
}

TEST(EngineStateTest, GeometryLossRuleAndKindNames) {
    // In these cases lossClass 2 is a loss at level 0 as well as 3, lossClass 0 is one at level 3
    // alone, and 1, 3 and -1 are none even at level 3.
    const struct {
        int level, lossClass;
        bool loss;
    } cases[] = {{3, 0, true},  {2, 0, false}, {4, 0, false}, {0, 2, true},  {3, 2, true},
                 {3, 1, false}, {3, 3, false}, {0, 0, false}, {3, -1, false}};
    for (const auto& c : cases) {
        FeatureWarning w;
        w.level = c.level;
        w.lossClass = c.lossClass;
        EXPECT_EQ(c.loss, IsGeometryLoss(w)) << "level " << c.level << " lossClass " << c.lossClass;
    }
    const struct {
        int kind;
        const char* name;
    } kinds[] = {{0, "note"}, {1, "schemaGap"}, {2, "unread"}, {3, "failed"}, {4, "note"}, {-1, "note"}};
    // Kinds outside 0 to 3, here 4 and -1, fall back to "note".
    for (const auto& k : kinds) EXPECT_STREQ(k.name, WarningKindName(k.kind));
}

TEST(EngineStateTest, RegistriesStartEmptyAndShareTheirAliases) {
    EXPECT_TRUE(featureWarnings.empty());
    EXPECT_TRUE(lastGeometryVerdict.is_object() && lastGeometryVerdict.empty());
    EXPECT_FALSE(static_cast<bool>(pendingContinuation));
    // Written through one name and read through the other: two separate maps would make at()
    // throw.
    CustomPlaneNameRegistry["cp1"] = "ZELTO_CP1";
    EXPECT_EQ("ZELTO_CP1", CustomPlaneNameMap.at("cp1"));
    featureNameMap["e1"] = "EXTRUDE_1";
    EXPECT_EQ("EXTRUDE_1", FeatureNameRegistry.at("e1"));
    // Each map is emptied through the name it was not filled by, which leaves the shared state
    // clear for later tests.
    CustomPlaneNameMap.clear();
    FeatureNameRegistry.clear();
    const CustomAxisRecord axis;
    EXPECT_EQ(1.0, axis.direction[2]);
    EXPECT_FALSE(axis.hasSourceDirection);
}
