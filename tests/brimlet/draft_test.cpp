// Draft nodes on the simulated host: the block's side faces tilted about its bottom face (checked against the
// frustum's volume), partial picks, and the refusals with their warnings.
#include "brimlet/detail/draft.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/math_constants.h"
#include "tests/brimlet/detail_test_support.h"
#include "tests/brimlet/request_test_support.h"

namespace {

using namespace detailtest;
using buildertest::Doc;
json Sides() {
    return {Face(20, 0, 5, 0, -1, 0), Face(40, 10, 5, 1, 0, 0), Face(20, 20, 5, 0, 1, 0), Face(0, 10, 5, -1, 0, 0)};
}

json DraftDoc(json keys) {
    json bodies = BlockNodes();
    json node = {{"id", "d1"},
                 {"type", "draft"},
                 {"name", "D"},
                 {"angle", 5},
                 {"neutralPlane", Face(20, 10, 0, 0, 0, -1)},
                 {"draftFaces", Sides()}};
    for (auto& [k, v] : keys.items()) node[k] = v;
    bodies.push_back(node);
    return Doc(bodies);
}

// The block whose sides lean in by tan(angle) per unit of height: a prismatoid of height 10.
double Frustum(double angleDeg) {
    const double s = 10 * std::tan(angleDeg * kPi / 180);
    const double top = (40 - 2 * s) * (20 - 2 * s), mid = (40 - s) * (20 - s);
    return 10.0 / 6 * (800 + 4 * mid + top);
}

class DraftTest : public DetailTest {};

TEST_F(DraftTest, SideFacesLeanAboutTheBottomFace) {
    for (double angle : {5.0, -5.0}) {
        featureWarnings.clear();
        featureMap.clear();
        EXPECT_NEAR(BuildAll(DraftDoc({{"angle", angle}})), Frustum(angle), 1e-6 * 8000) << angle;
        EXPECT_TRUE(featureWarnings.empty());
        ASSERT_EQ(featureMap.count("d1"), 1u);
        EXPECT_EQ(FeatureType(featureMap["d1"]), PRO_FEAT_DRAFT);
        EXPECT_EQ(FeatureStatus(featureMap["d1"]), PRO_FEAT_ACTIVE);
        EXPECT_EQ(Faces(), 6);
    }
    EXPECT_NE(
        EngineLog().find("[draft] 拔模面收集完成 id=d1 name=D angle=-5.0000度：JSON 面 4 张，拾到 4 张，拾取失败 0 张"),
        std::string::npos);
}

// A 4×4×3 boss at x, y in [18, 22] × [8, 12], standing on the block's top (up) or hanging under its bottom.
json BossNodes(bool up) {
    json sketch = buildertest::RectSketch("boss_s", 18, 8, 22, 12);
    sketch["matrix"][14] = up ? 10 : 0;
    return {sketch,
            {{"id", "boss"},
             {"type", "extrude"},
             {"name", "boss"},
             {"sketchIds", {"boss_s"}},
             {"boolType", "add"},
             {"boolSolids", {"block"}},
             {"n1Height", up ? 3 : -3}}};
}

// The boss narrowing by tan(angle) per unit of its height on every side: a prismatoid of height 3.
double BossFrustum(double angleDeg) {
    const double s = 3 * std::tan(angleDeg * kPi / 180);
    return 3.0 / 6 * (16 + 4 * (4 - s) * (4 - s) + (4 - 2 * s) * (4 - 2 * s));
}

// Drafted about the face it stands on, a boss narrows away from it for a positive angle, whichever side of the
// block it stands on; a negative angle widens it.
TEST_F(DraftTest, ABossDraftedAboutTheFaceItStandsOnNarrowsAwayFromIt) {
    const struct {
        bool up;
        double angle;
    } cases[] = {{true, 5}, {true, -5}, {false, 5}, {false, -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.up ? "on the top, " : "under the bottom, ") + std::to_string(c.angle));
        featureWarnings.clear();
        featureMap.clear();
        json bodies = BlockNodes();
        for (const json& n : BossNodes(c.up)) bodies.push_back(n);
        const double z = c.up ? 11.5 : -1.5;
        bodies.push_back({{"id", "d1"},
                          {"type", "draft"},
                          {"name", "D"},
                          {"angle", c.angle},
                          {"neutralPlane", c.up ? Face(1, 1, 10, 0, 0, 1) : Face(1, 1, 0, 0, 0, -1)},
                          {"draftFaces",
                           {Face(20, 8, z, 0, -1, 0), Face(22, 10, z, 1, 0, 0), Face(20, 12, z, 0, 1, 0),
                            Face(18, 10, z, -1, 0, 0)}}});
        EXPECT_NEAR(BuildAll(Doc(bodies)), 8000 + BossFrustum(c.angle), 1e-6 * 8000);
        EXPECT_TRUE(featureWarnings.empty());
        ASSERT_EQ(featureMap.count("d1"), 1u);
        EXPECT_EQ(FeatureStatus(featureMap["d1"]), PRO_FEAT_ACTIVE);
    }
}

// A face across the neutral face turns about the line it crosses it on, the part narrowing along the way out of
// the neutral face's material: an L of a block with a tower on its left end, its left side drafted about the
// block's top, leans in below the top and out above it by the same volume, which raises the part's centre.
TEST_F(DraftTest, AFaceAcrossTheNeutralFaceNarrowsThePartIntoTheNeutralFacesMaterial) {
    // The L of the block and the tower in one profile on the plane y = 20, extruded 20 towards y = 0: its left
    // side is one face from z = 0 to z = 20.
    const double u[6] = {0, 40, 40, 10, 10, 0}, v[6] = {0, 0, 10, 10, 20, 20};
    json lines = json::array();
    for (int i = 0; i < 6; ++i)
        lines.push_back({{"id", "l" + std::to_string(i)},
                         {"type", "line"},
                         {"x1", u[i]},
                         {"y1", v[i]},
                         {"x2", u[(i + 1) % 6]},
                         {"y2", v[(i + 1) % 6]}});
    json bodies = {{{"id", "ls"},
                    {"type", "sketch"},
                    {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 20, 0, 1}},
                    {"geometries", lines}},
                   {{"id", "l"}, {"type", "extrude"}, {"name", "L"}, {"sketchIds", {"ls"}}, {"n1Height", 20}}};
    bodies.push_back({{"id", "d1"},
                      {"type", "draft"},
                      {"name", "D"},
                      {"angle", 5},
                      {"neutralPlane", Face(25, 10, 10, 0, 0, 1)},
                      {"draftFaces", {Face(0, 10, 10, -1, 0, 0)}}});
    EXPECT_NEAR(BuildAll(Doc(bodies)), 10000, 1e-6 * 10000);
    EXPECT_TRUE(featureWarnings.empty());
    ASSERT_EQ(featureMap.count("d1"), 1u);
    EXPECT_EQ(FeatureStatus(featureMap["d1"]), PRO_FEAT_ACTIVE);
    // Straight, the centre is at z = 7; each triangle of 10 × 10·tan 5° by 20 moves by 20/3 · 2 in z.
    ProMassProperty mp;
    ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
    const double moved = 10 * 10 * std::tan(5 * kPi / 180) / 2 * 20;
    EXPECT_NEAR(mp.center_of_gravity[2], 7 + moved * 40.0 / 3 / 10000, 1e-6);
}

TEST_F(DraftTest, FacesNotFoundAreReportedAndTheOthersDrafted) {
    json faces = Sides();
    faces[1]["topoType"] = "edge";
    faces[3] = Face(-7, 10, 5, -1, 0, 0);  // no face there
    const double s = 10 * std::tan(5 * kPi / 180);
    // Two opposite long faces lean in: a prism of trapezoids 20 → 20 - 2s deep, 40 long.
    EXPECT_NEAR(BuildAll(DraftDoc({{"draftFaces", faces}})), 40 * 10 * (20 - s), 1e-3);
    ASSERT_EQ(featureWarnings.size(), 1u);
    EXPECT_NE(featureWarnings[0].reason.find("这条拔模只拔上了 2/4 张面：另外 2 张在重建的模型里拾不到"),
              std::string::npos);
    EXPECT_NE(EngineLog().find("[draft] 第 1 张拔模面的 topoType=\"edge\" 不是 face id=d1"), std::string::npos);
}

TEST_F(DraftTest, RefusedNodesLeaveTheBlockAndOneWarning) {
    const struct {
        json keys;
        const char* text;
    } cases[] = {
        {{{"neutralPlane", "xoy_plane"}}, "neutralPlane 是基准面字面量 \"xoy_plane\""},
        {{{"draftFaces", json::array()}}, "这条拔模一张面都没拾到（JSON 里有 0 张）"},
        {{{"neutralPlane", Face(100, 100, 100, 0.6, 0.8, 0)}}, "中性面在重建的模型里拾不到"},
        {{{"angle", nullptr}}, "\"angle\" 缺失或为 null"},
    };
    for (const auto& c : cases) {
        featureWarnings.clear();
        featureMap.clear();
        json doc = DraftDoc(c.keys);
        if (c.keys.contains("angle") && c.keys["angle"].is_null()) doc["bodies"].back().erase("angle");
        EXPECT_NEAR(BuildAll(doc), 8000, 1e-6);
        ASSERT_FALSE(featureWarnings.empty()) << c.text;
        EXPECT_NE(featureWarnings.back().reason.find(c.text), std::string::npos) << featureWarnings.back().reason;
        EXPECT_EQ(featureMap.count("d1"), 0u);
    }
    // A face cannot lean by 90°: the host keeps the feature unregenerated and the block as it was.
    featureMap.clear();
    EXPECT_NEAR(BuildAll(DraftDoc({{"angle", 90}})), 8000, 1e-6);
    ASSERT_EQ(featureMap.count("d1"), 1u);
    EXPECT_EQ(FeatureStatus(featureMap["d1"]), PRO_FEAT_UNREGENERATED);
}

TEST_F(DraftTest, ADraftTheHostRefusesIsAFailedWarning) {
    // The block is built; then the host refuses the draft's creation: the block stays straight, and the node
    // says so as a failure instead of disappearing.
    const json doc = DraftDoc(json::object());
    json block = doc;
    block["bodies"].erase(block["bodies"].size() - 1);
    EXPECT_NEAR(BuildAll(block), 8000, 1e-6);
    featureWarnings.clear();
    simhost::ScriptStatus("ProFeatureWithoptionsCreate", 1, PRO_TK_GENERAL_ERROR);
    zelto::BuildDraft(doc["bodies"].back(), &part_);
    EXPECT_NEAR(Volume(), 8000, 1e-6);
    EXPECT_EQ(featureMap.count("d1"), 0u);
    ASSERT_EQ(featureWarnings.size(), 1u);
    EXPECT_EQ(featureWarnings[0].featName, "D");
    EXPECT_EQ(featureWarnings[0].kind, kWarningFailed);
    EXPECT_NE(featureWarnings[0].reason.find("拔模特征创建失败 id=d1 status=-1"), std::string::npos)
        << featureWarnings[0].reason;
}

// Through the export request: a draft tilts faces without adding any, which is a change of geometry and no
// silent failure; a hole that lands nowhere near the block is still the driver's "geometry untouched".
using DraftRequestTest = buildertest::RequestTest;

bool AnyReasonHas(const zelto::Response& reply, const std::string& text) {
    for (const FeatureWarning& w : reply.warnings)
        if (w.reason.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(DraftRequestTest, ADraftThatTiltsFacesIsNoSilentFailureAndOneOfNoAngleIs) {
    const struct {
        double angle;
        double volume;
        bool untouched;
    } cases[] = {{5, Frustum(5), false}, {0, 8000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        const zelto::Response reply = Export(DraftDoc({{"angle", c.angle}})["bodies"]);
        EXPECT_EQ(reply.code, 0) << reply.message;
        EXPECT_NEAR(SavedVolume(), c.volume, 1e-6 * 8000);
        EXPECT_EQ(AnyReasonHas(reply, "这个节点【特征建出来了、几何没动】"), c.untouched);
        EXPECT_EQ(AnyReasonHas(reply, "建出了特征、却一个面都没改"), c.untouched);
        EXPECT_EQ(reply.extra.at("geometryVerdict").at("nodesNoFaceChange"), c.untouched ? 1 : 0);
    }
    EXPECT_NE(EngineLog().find("id=d1 type=draft 建出了 1 个特征、面数没变（仍是 6），但实体的体积/表面积/重心变了"),
              std::string::npos);
}

}  // namespace
