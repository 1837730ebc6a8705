// Shells of the 40×20×10 block: open at the faces picked, closed without them, inward or outward, and the
// nodes that give up or warn, checked on the geometry and the warnings.
#include <gtest/gtest.h>

#include "brimlet/detail/shell.h"
#include "brimlet/pipeline/part.h"
#include "brimlet/refs/topo_ref.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

using buildertest::Doc;
using buildertest::RectSketch;
using nlohmann::json;

// Extrudes a 40×20 rectangle by 10 into one new body, so the plain block has a volume of 8000. The
// expected volumes and the pick points below rest on these sizes: the top face lies at z = 10,
// spanning x from 0 to 40 and y from 0 to 20.
json BlockDoc() {
    return Doc({RectSketch("s", 0, 0, 40, 20),
                {{"id", "block"},
                 {"type", "extrude"},
                 {"name", "BLOCK"},
                 {"sketchIds", {"s"}},
                 {"boolType", "new"},
                 {"n1Height", 10}}});
}
const json kTop = {{"topoType", "face"}, {"type", "plane"}, {"pointOnFace", {20, 10, 10}}, {"normal", {0, 0, 1}}};
// Names the same top face as kTop through another point, (30, 5, 10), and leaves out both type
// members. Giving the two together tests that a face picked twice is opened once, and that a pick
// needs no declared type.
const json kTopNoType = {{"pointOnFace", {30, 5, 10}}, {"normal", {0, 0, 1}}};
// The point is the middle of a real edge of the block, where y = 0 meets z = 10, so it is the
// declared kind of the item that keeps it from opening a face, not a point off the body.
const json kEdgeItem = {{"topoType", "edge"}, {"midPt", {20, 0, 10}}};

// Merges a case's members into a bare shell node. The id "sh" and the name "SHELL1" are what the
// tests look up in featureMap and in the warning texts, so a case that overrode them would break
// those checks.
json Shell(json fields) {
    json n = {{"id", "sh"}, {"type", "shell"}, {"name", "SHELL1"}};
    n.update(fields);
    return n;
}

class ShellTest : public buildertest::BuilderTest {
protected:
    // Builds a fresh block, then runs the shell step alone on the live part and returns the volume
    // left. The maps are cleared first because a test calls this once per case: an "sh" entry or a
    // warning from the case before would otherwise be counted again. The clearing comes before the
    // block is built, so a warning raised by the block would also fail a case.
    double BuildShell(const json& node) {
        featureMap.clear();
        featureWarnings.clear();
        Build(BlockDoc());
        // Counted between the block and the shell, so that a later count shows whether a failed
        // shell left a feature behind.
        features_ = CountFeatures(part_);
        doc_["bodies"].push_back(node);
        zelto::BuildShell(doc_["bodies"].back(), &part_);
        return Volume(part_);
    }
    int FaceCount() { return static_cast<int>(Topo(part_).faces.size()); }
    int features_ = 0;
};

TEST_F(ShellTest, ShellsHollowTheBlock) {
    struct Case {
        const char* name;
        json fields;
        // With a wall of 1 and the top open the cavity is 38×18×9 = 6156, which leaves 1844.
        // Closed, it is 38×18×8 = 5472, which leaves 2528. Outward, the block itself becomes the
        // cavity and the skin is 42×22×11 − 8000 = 2164; the height grows by 1 and not 2 because
        // the open side gets no wall.
        double volume;
        // An open shell has 11 faces: the bottom, four outer sides, the rim, four inner sides and
        // the inner floor. A closed one has 12, six outside and six around the sealed cavity.
        int faces;
        const char* warning;  // "" for none
    } cases[] = {
        {"top open", {{"thickness", 1}, {"shellFaces", {kTop}}}, 8000 - 38 * 18 * 9, 11, ""},
        {"the same face twice opens it once",
         {{"thickness", 1}, {"shellFaces", {kTop, kTopNoType}}},
         8000 - 38 * 18 * 9,
         11,
         ""},
        {"outward", {{"thickness", 1}, {"outward", true}, {"shellFaces", {kTop}}}, 42 * 22 * 11 - 8000, 11, ""},
        {"outward as a number is not a boolean",
         {{"thickness", 1}, {"outward", 1}, {"shellFaces", {kTop}}},
         8000 - 38 * 18 * 9,
         11,
         ""},
        {"closed by an empty list", {{"thickness", 1}, {"shellFaces", json::array()}}, 8000 - 38 * 18 * 8, 12, ""},
        {"closed without the list",
         {{"thickness", 1}},
         8000 - 38 * 18 * 8,
         12,
         "shellFaces 缺失或为 null —— 本次按【不开口的闭壳】建"},
        {"closed with an object",
         {{"thickness", 1}, {"shellFaces", json::object()}},
         8000 - 38 * 18 * 8,
         12,
         "shellFaces 缺失或为 null"},
        {"an edge item is skipped",
         {{"thickness", 1}, {"shellFaces", {kEdgeItem, kTop}}},
         8000 - 38 * 18 * 9,
         11,
         "这条抽壳只开上了 1/2 个口：另外 1 张面在重建的模型里拾不到（详见日志中同 id 的 [shell] 行）。这些位置在产出里仍是封闭的壁"},
        {"nothing picked gives a closed shell",
         {{"thickness", 1}, {"shellFaces", {kEdgeItem}}},
         8000 - 38 * 18 * 8,
         12,
         "这条抽壳只开上了 0/1 个口：另外 1 张面在重建的模型里拾不到（详见日志中同 id 的 [shell] 行）。一张都没拾到，本次退化成【闭壳】"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(BuildShell(Shell(c.fields)), c.volume, 1e-6 * 8000);
        EXPECT_EQ(FaceCount(), c.faces);
        EXPECT_EQ(featureMap.count("sh"), 1u);
        if (*c.warning) {
            // Stops the test when the count is wrong, since the next lines index the first
            // warning.
            ASSERT_EQ(featureWarnings.size(), 1u);
            EXPECT_NE(featureWarnings[0].reason.find(c.warning), std::string::npos) << featureWarnings[0].reason;
            EXPECT_EQ(featureWarnings[0].featName, "SHELL1");
            EXPECT_EQ(featureWarnings[0].creoType, "shell");
        } else {
            // The message is evaluated only when the expectation fails, and then the list has an
            // element, so the index is not applied to an empty vector.
            EXPECT_TRUE(featureWarnings.empty()) << featureWarnings[0].reason;
        }
    }
    // Read once after the loop, so the log covers all the cases. It is the place to check what
    // raises no warning: the outward flag, the empty list and the successful picks. The item
    // numbers count from 0, so item 1 is kTopNoType in the duplicate case.
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[shell] id=sh 的节点带 outward=true"), std::string::npos);
    EXPECT_NE(log.find("[shell] id=sh name=SHELL1 的 shellFaces 是空数组 —— 按【不开口的闭壳】建"), std::string::npos);
    EXPECT_NE(log.find("[shell] 第 1 个 shellFace 拾到的面 id="), std::string::npos);
    EXPECT_NE(log.find("[shell] 第 0 个 shellFace 的 topoType=\"edge\" 不是 face id=sh"), std::string::npos);
}

TEST_F(ShellTest, ShellsThatLeaveNothingSaySo) {
    struct Case {
        const char* name;
        json fields;
        const char* reason;
        // Compared exactly: the two thickness refusals carry 0, and the shell that was created and
        // then deleted carries 3.
        int level;
    } cases[] = {
        {"no thickness",
         {{"shellFaces", {kTop}}},
         "上游 JSON 的 \"thickness\" 缺失或为 null —— 放弃本节点（id=sh name=SHELL1）（没有壁厚就无从抽壳）",
         0},
        {"thickness zero",
         {{"thickness", 0}, {"shellFaces", {kTop}}},
         "抽壳壁厚是 0 mm（非正）—— 放弃本节点。这个数表达不出任何几何，随便挑一个厚度顶上就是编数据（id=sh）",
         0},
        {"wall too thick for the block",
         {{"thickness", 12}, {"shellFaces", {kTop}}},
         "这条抽壳 Creo 说建成了（返回 0），但它的状态是 6（6=UNREGENERATED 再生不出来）—— 一处料都没挖。已把这条死特征从模型里删掉（ProFeatureWithoptionsDelete=0）",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An unchanged volume alone would not reveal a dead feature left in the model, so the
        // feature count is compared too. It matters for thickness 12, where the shell is created
        // first and deleted afterwards; that wall exceeds the height of 10, and two of them exceed
        // the depth of 20.
        EXPECT_NEAR(BuildShell(Shell(c.fields)), 8000, 1e-6 * 8000);
        EXPECT_EQ(CountFeatures(part_), features_);
        EXPECT_EQ(featureMap.count("sh"), 0u);
        ASSERT_EQ(featureWarnings.size(), 1u);
        EXPECT_NE(featureWarnings[0].reason.find(c.reason), std::string::npos) << featureWarnings[0].reason;
        EXPECT_EQ(featureWarnings[0].level, c.level);
    }
}

// A row of round bosses on a plate, their top edges bevelled (cones) and their feet rounded (tori), their tops
// opened by one shell: each pick probes the faces near its point, as many for a long row as for a short one.
TEST_F(ShellTest, PicksAmongBevelledAndRoundedBossesProbeOnlyTheFacesNearThem) {
    // The short row sets the cost per pick that the long row may not exceed. A search through the
    // whole body would cost more per pick with 8 bosses than with 2, because the number of faces
    // grows with the row.
    const int rows[] = {2, 8};
    double probes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const int n = rows[k];
        SCOPED_TRACE(n);
        featureMap.clear();
        featureWarnings.clear();
        json bodies = {RectSketch("plate", 0, 0, 10.0 * n, 10),
                       {{"id", "e_plate"},
                        {"type", "extrude"},
                        {"name", "PLATE"},
                        {"sketchIds", {"plate"}},
                        {"boolType", "new"},
                        {"n1Height", 5}}};
        json bevels = json::array(), rounds = json::array(), tops = json::array();
        for (int i = 0; i < n; ++i) {
            const std::string id = std::to_string(i);
            const double x = 10.0 * i + 5;
            // The last row of the matrix lifts the sketch to z = 5, the top of the plate, so a
            // boss of height 3 ends at z = 8. The bosses stand 10 apart with radius 2 and do not
            // touch.
            bodies.push_back(
                {{"id", "s" + id},
                 {"type", "sketch"},
                 {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1}},
                 {"geometries", {{{"id", "c" + id}, {"type", "circle"}, {"center", {x, 5}}, {"radius", 2}}}}});
            bodies.push_back({{"id", "e" + id},
                              {"type", "extrude"},
                              {"name", "BOSS" + id},
                              {"sketchIds", {"s" + id}},
                              {"boolType", "add"},
                              {"boolSolids", {"e_plate"}},
                              {"n1Height", 3}});
            // One circular edge at the top and one at the foot of the boss. The midpoint (x + 2,
            // 5, z) lies on the circle, as the radius is 2.
            for (double z : {8.0, 5.0})
                (z > 5 ? bevels : rounds)
                    .push_back({{"topoType", "edge"},
                                {"type", "circle"},
                                {"center", {x, 5, z}},
                                {"radius", 2},
                                {"axisDir", {0, 0, 1}},
                                {"midPt", {x + 2, 5, z}}});
            // The bevel of 0.5 shrinks the top disc to radius 1.5, and the centre of the boss
            // still lies on it.
            tops.push_back(
                {{"topoType", "face"}, {"type", "plane"}, {"pointOnFace", {x, 5, 8}}, {"normal", {0, 0, 1}}});
        }
        bodies.push_back({{"id", "bevels"},
                          {"type", "chamfer"},
                          {"name", "BEVELS"},
                          {"chamferType", "equidistant"},
                          {"e1", 0.5},
                          {"chamferTopos", bevels}});
        bodies.push_back(
            {{"id", "rounds"}, {"type", "fillet"}, {"name", "ROUNDS"}, {"r", 0.5}, {"filletTopos", rounds}});
        const double solid = BuildAll(Doc(bodies));
        ASSERT_EQ(featureMap.count("bevels"), 1u);
        ASSERT_EQ(featureMap.count("rounds"), 1u);
        // The counter runs on across calls. Reading it after the solid is built keeps the picks of
        // the chamfer and the fillet out of the figure.
        const long before = zelto::FacesProbedForPicks();
        doc_["bodies"].push_back(Shell({{"thickness", 0.3}, {"shellFaces", tops}}));
        zelto::BuildShell(doc_["bodies"].back(), &part_);
        for (const auto& w : featureWarnings) ADD_FAILURE() << w.reason;
        ASSERT_EQ(featureMap.count("sh"), 1u);
        EXPECT_LT(Volume(part_), solid);
        // One pick per boss, so dividing by n gives the faces probed per pick and makes the two
        // rows comparable.
        probes[k] = static_cast<double>(zelto::FacesProbedForPicks() - before) / n;
    }
    // Without this check a counter that stayed at zero would satisfy the comparison below.
    EXPECT_GT(probes[0], 0);
    EXPECT_LE(probes[1], probes[0]);
}

TEST_F(ShellTest, ShellTheHostRefusesIsReported) {
    Build(BlockDoc());
    featureWarnings.clear();
    // Scripted after the block is built, so that the error meets the shell's create call and not
    // the extrusion's. That is also why this test does not use the fixture's helper, which builds
    // both in one go.
    simhost::ScriptStatus("ProFeatureWithoptionsCreate", 1, PRO_TK_GENERAL_ERROR);
    doc_["bodies"].push_back(Shell({{"thickness", 1}, {"shellFaces", {kTop}}}));
    zelto::BuildShell(doc_["bodies"].back(), &part_);
    EXPECT_EQ(featureMap.count("sh"), 0u);
    ASSERT_EQ(featureWarnings.size(), 1u);
    EXPECT_EQ(featureWarnings[0].reason, "抽壳特征创建失败 id=sh status=-1 —— 该挖空的地方仍是实心");
    EXPECT_EQ(featureWarnings[0].kind, kWarningFailed);
}

}  // namespace
