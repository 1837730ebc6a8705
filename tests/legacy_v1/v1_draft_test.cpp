// The v1 draft builder: the block's side faces tilted about its bottom face (checked against the frustum's
// volume), and a point with no face under it ends the node and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using legacytest::BlockDocument;
using legacytest::LegacyTest;
using nlohmann::json;

json Loc(double x, double y, double z) { return {{"loc", {{"x", x}, {"y", y}, {"z", z}}}}; }

// The 40×20×10 block whose sides lean in by tan(angle) per unit of height: a prismatoid of height 10.
double Frustum(double angleDeg) {
    const double s = 10 * std::tan(angleDeg * M_PI / 180);
    const double top = (40 - 2 * s) * (20 - 2 * s), mid = (40 - s) * (20 - s);
    return 10.0 / 6 * (800 + 4 * mid + top);
}

TEST_F(LegacyTest, SideFacesLeanAboutTheBottomFace) {
    for (double angle : {3.0, -3.0}) {
        SCOPED_TRACE(angle);
        json document = BlockDocument("draft");
        document["sequences"].push_back(
            {{"id", "d"},
             {"type", "draft"},
             {"name", "D"},
             {"angle", angle},
             {"neutralPlane", Loc(20, 10, 0)},
             {"draftFaces", {Loc(20, 0, 5), Loc(40, 10, 5), Loc(20, 20, 5), Loc(0, 10, 5)}}});
        const std::string target = Out(angle > 0 ? "in.prt" : "out.prt");
        json report;
        ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"][2]["built"].get<bool>());
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.volume, Frustum(angle), 1e-6 * 8000);
        // Leaning out, the top overhangs the bottom on every side.
        const double out = std::min(0.0, 10 * std::tan(angle * M_PI / 180));
        const double lo[3] = {out, out, 0}, hi[3] = {40 - out, 20 - out, 10};
        legacytest::ExpectBox(mass, lo, hi);
        EXPECT_EQ(report["featureTypeCounts"][std::to_string(PRO_FEAT_DRAFT)], 1);
        EXPECT_EQ(g_v1FeatureMap.count("d"), 1u);
    }
    EXPECT_NE(EngineLog().find("[draft] 创建成功 featId="), std::string::npos);
}

// A 4×4×3 boss on the block's top, its sides drafted about the top it stands on: a positive angle narrows it
// upwards, away from the neutral face, a negative one widens it.
TEST_F(LegacyTest, ABossDraftedAboutTheFaceItStandsOnNarrowsAwayFromIt) {
    for (double angle : {3.0, -3.0}) {
        SCOPED_TRACE(angle);
        json document = BlockDocument("boss");
        document["sequences"].push_back(
            legacytest::V1Sketch("s2", legacytest::Frame(0, 0, 10), legacytest::Rectangle(18, 8, 22, 12)));
        document["sequences"].push_back(legacytest::V1Extrude("e2", "s2", 3));
        document["sequences"].push_back(
            {{"id", "d"},
             {"type", "draft"},
             {"name", "D"},
             {"angle", angle},
             {"neutralPlane", Loc(1, 1, 10)},
             {"draftFaces", {Loc(20, 8, 11.5), Loc(22, 10, 11.5), Loc(20, 12, 11.5), Loc(18, 10, 11.5)}}});
        const std::string target = Out(angle > 0 ? "narrow.prt" : "wide.prt");
        json report;
        ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"][4]["built"].get<bool>());
        const double s = 3 * std::tan(angle * M_PI / 180);
        const double boss = 3.0 / 6 * (16 + 4 * (4 - s) * (4 - s) + (4 - 2 * s) * (4 - 2 * s));
        EXPECT_NEAR(Measure(target).volume, 8000 + boss, 1e-6 * 8000);
    }
}

// A sketched curve lies on the front face where the document points at it: the host lists the curve at that
// point before the face, and the draft still tilts the face.
TEST_F(LegacyTest, DraftTakesTheFaceAtItsPointPastACurveLyingThere) {
    json document = BlockDocument("draft");
    const double x[3] = {1, 0, 0}, mz[3] = {0, 0, -1}, y[3] = {0, 1, 0};
    // On TOP (y = 0): sketch x along world x, sketch y along world -z; the line runs at z = 5 from x = 5 to 35.
    document["sequences"].push_back(
        legacytest::V1Sketch("mark", legacytest::Frame(0, 0, 0, x, mz, y),
                             json::array({{{"type", "line"}, {"x1", 5}, {"y1", -5}, {"x2", 35}, {"y2", -5}}})));

    // Before the draft: at the front face's point the host lists something other than a face first.
    json report;
    ASSERT_EQ(Run(document, Out("marked.prt"), &report), 0) << report.dump(1);
    ASSERT_TRUE(report["nodes"][2]["built"].get<bool>());
    ProMdl part = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(Out("marked.prt")).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
    Pro3dPnt mark = {20, 0, 5};
    ProSelection* found = nullptr;
    int count = 0;
    ASSERT_EQ(ProGeometryAtPointFind(part, mark, &found, &count), PRO_TK_NO_ERROR);
    ASSERT_GE(count, 2);
    ProModelitem first{};
    EXPECT_EQ(ProSelectionModelitemGet(found[0], &first), PRO_TK_NO_ERROR);
    EXPECT_NE(first.type, PRO_SURFACE);
    for (int i = 0; i < count; ++i) ProSelectionFree(&found[i]);
    ProArrayFree(reinterpret_cast<ProArray*>(&found));

    document["sequences"].push_back({{"id", "d"},
                                     {"type", "draft"},
                                     {"name", "D"},
                                     {"angle", 3},
                                     {"neutralPlane", Loc(20, 10, 0)},
                                     {"draftFaces", {Loc(20, 0, 5), Loc(40, 10, 5), Loc(20, 20, 5), Loc(0, 10, 5)}}});
    ASSERT_EQ(Run(document, Out("drafted.prt"), &report), 0) << report.dump(1);
    EXPECT_TRUE(report["nodes"][3]["built"].get<bool>());
    EXPECT_NEAR(Measure(Out("drafted.prt")).volume, Frustum(3), 1e-6 * 8000);
}

TEST_F(LegacyTest, DraftWithoutAFaceAtItsPointSaysSo) {
    json document = BlockDocument("draft");
    document["sequences"].push_back({{"id", "d"},
                                     {"type", "draft"},
                                     {"name", "D"},
                                     {"angle", 3},
                                     {"neutralPlane", Loc(20, 10, 0)},
                                     {"draftFaces", {Loc(90, 90, 90)}}});
    document["sequences"].push_back(
        {{"id", "n"}, {"type", "draft"}, {"name", "N"}, {"angle", 3}, {"neutralPlane", Loc(90, 90, 90)}});
    json report;
    ASSERT_EQ(Run(document, Out("draft.prt"), &report), 0);
    EXPECT_FALSE(report["nodes"][2]["built"].get<bool>());
    EXPECT_FALSE(report["nodes"][3]["built"].get<bool>());
    EXPECT_NEAR(Measure(Out("draft.prt")).volume, 8000, 1e-6);
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[draft] ★ 拔模面 那一点上没有【面】"), std::string::npos);
    EXPECT_NE(log.find("[draft] ★ 中性面 那一点上没有【面】"), std::string::npos);
}

}  // namespace
