// Chamfers on a 10 mm cube: the three dimension schemes with their reference surfaces, the rewrites to equal
// distances, the refusals, the dead chamfer and the strict retry, checked on the geometry and the warnings.
#include <gtest/gtest.h>

#include <cmath>

#include "brimlet/detail/chamfer.h"
#include "brimlet/pipeline/part.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

using buildertest::Doc;
using buildertest::RectSketch;
using nlohmann::json;

// The cube x, y, z in 0..10 and its top edge along x at y = 0.
json CubeDoc() {
    // The sketch comes first and the extrude refers to it by the id "s". The resulting 1000 mm³
    // and six faces are the base for each expected volume and face count below.
    return Doc({RectSketch("s", 0, 0, 10, 10),
                {{"id", "cube"},
                 {"type", "extrude"},
                 {"name", "CUBE"},
                 {"sketchIds", {"s"}},
                 {"boolType", "new"},
                 {"n1Height", 10}}});
}
// Keys in extra are added to the selector or replace its own, so one test can give the edge an
// axisDir and another can shift its midPt.
json TopFrontEdge(json extra = json::object()) {
    json e = {{"topoType", "edge"}, {"type", "line"}, {"midPt", {5, 0, 10}}, {"direction", {1, 0, 0}}};
    e.update(extra);
    return e;
}
json TopBackEdge() {
    return {{"topoType", "edge"}, {"type", "line"}, {"midPt", {5, 10, 10}}, {"direction", {1, 0, 0}}};
}
// The reference face is the neighbour of the edge that lies square to this axis: for the top front
// edge that is the top face z = 10, not the front face y = 0.
const json kAxisZ = {{"axisDir", {0, 0, 1}}};

json Chamfer(json fields) {
    json n = {{"id", "c1"}, {"type", "chamfer"}, {"name", "CH1"}};
    n.update(fields);
    return n;
}

// Each build starts from a fresh cube, and id c1 and name CH1 from Chamfer() are the keys the
// tests look up afterwards.
class ChamferTest : public buildertest::BuilderTest {
protected:
    // The cube, then the chamfer as the part driver calls it; the part's volume.
    double BuildChamfer(const json& node, double* cog = nullptr) {
        // Several cases run inside one test body, so a c1 entry or a warning left by the previous
        // case would otherwise satisfy the checks of the next. The engine log is not cleared here.
        featureMap.clear();
        featureWarnings.clear();
        Build(CubeDoc());
        // The builder is handed the element stored in doc_, not the caller's node, so the chamfer
        // sits in the document behind the cube while it is built.
        doc_["bodies"].push_back(node);
        zelto::BuildChamfer(doc_["bodies"].back(), &part_);
        return Volume(part_, cog);
    }
    int FaceCount() { return static_cast<int>(Topo(part_).faces.size()); }
};

// A chamfer removes a triangular prism 10 long. Legs 1 and 1 take 0.5 * 1 * 1 * 10 = 5 and leave
// 995; legs 1 and 2 take 10 and leave 990. With e1 = 2 and 30 degrees the other leg is 2 * tan30 =
// 1.155, so about 11.55 goes. In the last case two separate 1 by 2 prisms leave 980, and the back
// edge, having no axis, stays sharp.
TEST_F(ChamferTest, SchemesTakeTheirMaterialOff) {
    const double tan30 = std::tan(30 * 3.14159265358979323846 / 180);
    // A vertical edge away from the top front edge, its axis along x: its reference face is the left one.
    const json farVertical = {{"topoType", "edge"},
                              {"type", "line"},
                              {"midPt", {0, 10, 5}},
                              {"direction", {0, 0, 1}},
                              {"axisDir", {1, 0, 0}}};
    // Keep the case with two reference faces last: the warning check after the loop sees just the
    // final build.
    struct Case {
        const char* name;
        json fields;
        double volume;
        int faces;
    } cases[] = {
        {"equal distances", {{"chamferType", "equidistant"}, {"e1", 1}, {"chamferTopos", {TopFrontEdge()}}}, 995, 7},
        {"two distances",
         {{"chamferType", "twoDistance"}, {"e1", 1}, {"e2", 2}, {"chamferTopos", {TopFrontEdge(kAxisZ)}}},
         990,
         7},
        {"distance and angle",
         {{"chamferType", "distanceAndAngle"}, {"e1", 2}, {"angle", 30}, {"chamferTopos", {TopFrontEdge(kAxisZ)}}},
         1000 - 0.5 * 2 * 2 * tan30 * 10,
         7},
        {"two equal distances",
         {{"chamferType", "twoDistance"}, {"e1", 1}, {"e2", 1}, {"chamferTopos", {TopFrontEdge()}}},
         995,
         7},
        {"45 degrees on a square edge",
         {{"chamferType", "distanceAndAngle"}, {"e1", 1}, {"angle", 45}, {"chamferTopos", {TopFrontEdge()}}},
         995,
         7},
        {"two reference faces and an edge without an axis",
         {{"chamferType", "twoDistance"},
          {"e1", 1},
          {"e2", 2},
          {"chamferTopos", {TopFrontEdge(kAxisZ), farVertical, TopBackEdge()}}},
         980,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(BuildChamfer(Chamfer(c.fields)), c.volume, 1e-6 * 1000);
        // Six cube faces plus one for each edge really cut, so 8 in the last case confirms that
        // two of its three edges were chamfered.
        EXPECT_EQ(FaceCount(), c.faces);
        EXPECT_EQ(featureMap.count("c1"), 1u);
    }
    // Read once after the loop, since the expectations below look for lines written by different
    // cases.
    const std::string log = EngineLog();
    // That case gives its edge no axis, which unequal legs would need to choose a reference face;
    // equal legs make the choice irrelevant.
    EXPECT_NE(log.find("chamferType=\"twoDistance\" 但两个距离相等（1 mm）—— 改按等距倒角(D×D)建"), std::string::npos);
    // At 45 degrees the second leg is 1 * tan45 = 1, equal to the first, but this holds only where
    // the two faces meet at 90 degrees, hence the measured angle in the message.
    EXPECT_NE(
        log.find(
            "实测这条倒角涉及的每一条棱两侧邻面都垂直（最偏的一条内二面角 90.0000°）—— 改按等距倒角(D×D，距离 1 mm)建"),
        std::string::npos);
    // The top face and the left face each get their own set, because leg 1 is laid on a different
    // reference face in each; the back edge is the one dropped.
    EXPECT_NE(log.find("[chamfer] id=c1 尺寸方案=D1×D2 LEG1=1 LEG2=2，按参考面分成 2 个 set（规划阶段丢边 1 条）"),
              std::string::npos);
    EXPECT_NE(log.find("边选择器没有 axisDir / supportPlaneNormal，母特征也不是可给轴的拉伸"), std::string::npos);
    EXPECT_TRUE(FindWarning("CH1", "这条倒角有 1/3 条 topo 在重建的模型里【拾不到或挑不出参考面】（已加入参考边 2 条"));
}

// Both settings remove the same 10 mm³, so the volume cannot tell them apart and the centre of
// gravity has to.
TEST_F(ChamferTest, ContraryPutsTheFirstLegOnTheSideFace) {
    // Legs 1 and 2 on the top front edge: the removed prism's centroid shows which face took which leg.
    for (bool contrary : {false, true}) {
        SCOPED_TRACE(contrary);
        double cog[3];
        BuildChamfer(Chamfer({{"chamferType", "twoDistance"},
                              {"e1", 1},
                              {"e2", 2},
                              {"contrary", contrary},
                              {"chamferTopos", {TopFrontEdge(kAxisZ)}}}),
                     cog);
        // Leg 1 on the top face (contrary false): the prism reaches 1 into y and 2 down z.
        const double removedY = contrary ? 2.0 / 3 : 1.0 / 3;
        // A right triangle's centroid lies a third of each leg from the corner. With contrary
        // false the 2 mm leg runs down z, giving 10 - 2/3 = 9.333; with contrary true it is the 1
        // mm leg, giving 9.667.
        const double removedZ = contrary ? 10 - 1.0 / 3 : 10 - 2.0 / 3;
        // Moments balance: the cube's 1000 * 5 less the prism's 10 * centroid, over the remaining
        // 990. With contrary false y becomes 4996.667 / 990 = 5.0471 and z becomes 4.9562.
        EXPECT_NEAR(cog[1], (5000 - 10 * removedY) / 990, 1e-6);
        EXPECT_NEAR(cog[2], (5000 - 10 * removedZ) / 990, 1e-6);
        EXPECT_NE(EngineLog().find(contrary ? "contrary=1" : "contrary=0"), std::string::npos);
    }
}

// A refusal must leave the part as it was and give exactly one warning. In the last case creation
// itself returns success for 15 mm legs on a 10 mm cube, and only the feature's status shows that
// nothing was cut.
TEST_F(ChamferTest, NodesThatCannotBeBuiltSayWhy) {
    struct Case {
        const char* name;
        json fields;
        // A fragment that must occur within the warning's reason, not the whole text.
        const char* reason;
    } cases[] = {
        {"no type",
         {{"e1", 1}, {"chamferTopos", {TopFrontEdge()}}},
         "上游 JSON 的 \"chamferType\" 缺失或为 null —— 放弃本节点（id=c1 name=CH1）（不知道按哪种方式标注倒角）"},
        {"no edges", {{"chamferType", "equidistant"}, {"e1", 1}}, "上游 JSON 的 \"chamferTopos\" 缺失或为 null"},
        {"unknown type",
         {{"chamferType", "equal"}, {"e1", 1}, {"chamferTopos", {TopFrontEdge()}}},
         "chamferType=\"equal\" 不是 DSL §3.4 的三个取值之一（equidistant / twoDistance / distanceAndAngle）—— 放弃本节点"},
        {"no e1",
         {{"chamferType", "equidistant"}, {"chamferTopos", {TopFrontEdge()}}},
         "（chamferType=\"equidistant\" 却没给腿长 e1）"},
        {"e1 zero",
         {{"chamferType", "equidistant"}, {"e1", 0}, {"chamferTopos", {TopFrontEdge()}}},
         "倒角腿长 e1=0 mm 不是正数"},
        {"angle 90",
         {{"chamferType", "distanceAndAngle"}, {"e1", 1}, {"angle", 90}, {"chamferTopos", {TopFrontEdge(kAxisZ)}}},
         "建不出来：distanceAndAngle 的 angle=90 不在 §3.4 要求的 (0,90)"},
        {"face item with unequal legs",
         {{"chamferType", "twoDistance"},
          {"e1", 1},
          {"e2", 2},
          {"chamferTopos", {{{"topoType", "face"}, {"pointOnFace", {5, 5, 10}}, {"normal", {0, 0, 1}}}}}},
         "chamferTopos 里混有非边 topo"},
        {"nothing picked",
         {{"chamferType", "equidistant"}, {"e1", 1}, {"chamferTopos", {{{"topoType", "edge"}, {"midPt", {5, 5, 5}}}}}},
         "一条参考边都没收集到 id=c1 name=CH1 —— 倒角特征不会生成（1 个 topo 全部拾取失败）"},
        {"legs too long for the cube",
         {{"chamferType", "equidistant"}, {"e1", 15}, {"chamferTopos", {TopFrontEdge()}}},
         "这条倒角 Creo 说建成了（返回 0），但它的状态是 6（6=UNREGENERATED 再生不出来）—— 一处料都没去掉。已把这条死特征从模型里删掉（ProFeatureWithoptionsDelete=0）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(CubeDoc());
        // Counted between the cube and the chamfer, which the fixture's BuildChamfer leaves no
        // room for, so this test does the steps itself.
        const int features = CountFeatures(part_);
        featureMap.clear();
        featureWarnings.clear();
        doc_["bodies"].push_back(Chamfer(c.fields));
        zelto::BuildChamfer(doc_["bodies"].back(), &part_);
        EXPECT_NEAR(Volume(part_), 1000, 1e-6);
        // An unchanged volume would not reveal a dead chamfer still in the model; the feature
        // count does.
        EXPECT_EQ(CountFeatures(part_), features);
        EXPECT_EQ(featureMap.count("c1"), 0u);
        // Fatal on purpose, as the lines below index the first warning.
        ASSERT_EQ(featureWarnings.size(), 1u);
        EXPECT_NE(featureWarnings[0].reason.find(c.reason), std::string::npos) << featureWarnings[0].reason;
        EXPECT_EQ(featureWarnings[0].featName, "CH1");
        EXPECT_EQ(featureWarnings[0].creoType, "chamfer");
    }
}

TEST_F(ChamferTest, RefusedChamferIsRetriedWithoutTheLoosePick) {
    Build(CubeDoc());
    // Scripted after the cube is built, so that the refusal meets the chamfer's main pass and not
    // the setup.
    simhost::ScriptStatus("ProFeatureWithoptionsCreate", 1, PRO_TK_GENERAL_ERROR);
    // The front edge's point lies 0.002 mm off the edge, beyond the 0.001 mm limit of the strict
    // pass, while the back edge's point is exact.
    doc_["bodies"].push_back(Chamfer({{"chamferType", "equidistant"},
                                      {"e1", 1},
                                      {"chamferTopos", {TopFrontEdge({{"midPt", {5, 0.002, 10}}}), TopBackEdge()}}}));
    zelto::BuildChamfer(doc_["bodies"].back(), &part_);
    // One prism of 5 mm³ is gone; 990 would mean that the loose front edge had been cut as well.
    EXPECT_NEAR(Volume(part_), 995, 1e-6 * 1000);
    EXPECT_EQ(featureMap.count("c1"), 1u);
    EXPECT_TRUE(FindWarning(
        "CH1",
        "这条倒角主趟被 Creo 整条拒收，重试时剔掉了 1 条【拾得不准】的边（定位点到拾到那条边的距离 > 0.00100mm），其余的建出来了"));
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[chamfer] id=c1 name=CH1 主趟失败 —— 剔掉拾得不准的边重试一次"), std::string::npos);
    // The strict pass adds no tangent-chain instruction.
    const std::size_t retry = log.find("主趟失败 —— 剔掉拾得不准的边重试一次");
    // The search starts at the retry message, so what the main pass logged before it does not
    // count. The expectation above that this message exists matters here: starting from npos, find
    // would match nothing and this check would pass by itself.
    EXPECT_EQ(log.find("已加 ADD_TANGENT 自动延伸指令", retry), std::string::npos);
}

TEST_F(ChamferTest, DihedralPreMeasureNeedsEveryEdgeSquare) {
    Build(CubeDoc());
    // The face item is passed over and does not spoil the result, and the measurement needs
    // neither a chamferType nor leg lengths.
    const json node = Chamfer({{"chamferTopos", {TopFrontEdge(), TopBackEdge(), {{"topoType", "face"}}}}});
    double worst = 0;
    EXPECT_TRUE(zelto::MeasureChamferEdgeDihedrals({&node, "c1", &part_}, &worst));
    EXPECT_NEAR(worst, 90, 1e-9);
    const json faces = Chamfer({{"chamferTopos", {{{"topoType", "face"}}}}});
    // With no edge among the items there is nothing to measure, so the answer is false and worst
    // still reads 90 from the first call.
    EXPECT_FALSE(zelto::MeasureChamferEdgeDihedrals({&faces, "c1", &part_}, &worst));
    EXPECT_EQ(worst, 90);
}

}  // namespace
