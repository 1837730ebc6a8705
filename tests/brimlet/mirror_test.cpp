// Mirror nodes end to end through the part driver: a boss mirrored alone through a temporary part, the whole
// part mirrored about one of its faces, the solid mirror of a single body, the plane forms and the macro road.
#include <filesystem>
#include <fstream>

#include "brimlet/detail/mirror.h"
#include "brimlet/pipeline/part.h"
#include "brimlet/run/temp_part.h"
#include "platform/win32/win32_sim.h"
#include "tests/brimlet/request_test_support.h"

namespace {

using buildertest::Doc;
using nlohmann::json;
namespace fs = std::filesystem;

json RectNode(const std::string& id, double x0, double y0, double x1, double y1, double z = 0) {
    json s = buildertest::RectSketch(id, x0, y0, x1, y1);
    s["matrix"] = json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z, 1});
    return s;
}

json BoxNode(const std::string& id, const std::string& sketch, double height, json extra) {
    json node = {{"id", id}, {"type", "extrude"}, {"name", id}, {"sketchIds", {sketch}}, {"n1Height", height}};
    for (auto& [k, v] : extra.items()) node[k] = v;
    return node;
}

// A 40×20×10 block centred on x = 0 with a 5×5×5 boss on top at x in [10, 15].
json BlockWithBoss() {
    return json::array({RectNode("s1", -20, 0, 20, 20), BoxNode("e1", "s1", 10, {{"boolType", "new"}}),
                        RectNode("s2", 10, 5, 15, 10, 10),
                        BoxNode("boss", "s2", 5, {{"boolType", "add"}, {"boolSolids", {"e1"}}})});
}

json Mirror(json plane, json extra) {
    json node = {{"id", "m1"}, {"type", "mirrorFeature"}, {"name", "M1"}, {"plane", plane}};
    for (auto& [k, v] : extra.items()) node[k] = v;
    return node;
}

class MirrorTest : public buildertest::RequestTest {
protected:
    void TearDown() override {
        CleanupTempParts();
        RequestTest::TearDown();
    }

    // Builds the document with the part driver; the saved part's volume (0 without a solid).
    double Export(const json& bodies) {
        featureWarnings.clear();
        target_ = dir_ + "/out/m" + std::to_string(jobs_++) + ".prt";
        EXPECT_EQ(ExportPartDocument(templates_ + "mmns_part_solid.prt", target_, Doc(bodies)), 0);
        CleanupTempParts();
        return SavedVolume();
    }
};

TEST_F(MirrorTest, ABossMirroredAloneDoublesItself) {
    const double block = 8000, boss = 125;
    json bodies = BlockWithBoss();
    bodies.push_back(Mirror("yoz_plane", {{"mirrorFeature", {"boss"}}}));
    EXPECT_NEAR(Export(bodies), block + 2 * boss, 1e-6);
    EXPECT_EQ(featureMap.count("m1"), 1u);  // the merge feature of the isolated mirror
    EXPECT_NE(EngineLog().find("[mirror] M1：临时零件隔离完成 —— 1 个特征"), std::string::npos);
    EXPECT_NE(EngineLog().find("按加料并回主零件 status=0"), std::string::npos);
    EXPECT_FALSE(Warned("UI 宏"));
    // A through-all cut mirrored alone is bounded and removes material on the other side.
    bodies = BlockWithBoss();
    bodies.push_back(RectNode("s3", 12, 12, 14, 14));
    bodies.push_back(
        BoxNode("hole", "s3", 0, {{"boolType", "remove"}, {"boolSolids", {"e1"}}, {"extrudeType", "throughAll"}}));
    bodies.push_back(Mirror("yoz_plane", {{"mirrorFeature", {"hole"}}}));
    const double withHoles = Export(bodies);
    EXPECT_NEAR(withHoles, block + boss - 2 * 4 * 10, 1e-6);
    EXPECT_NE(EngineLog().find("按减料并回主零件 status=0"), std::string::npos);
    EXPECT_NE(EngineLog().find("穿透改盲深"), std::string::npos);
}

// Several cuts mirrored together: every one of them is mirrored, through-all and blind alike, and none is lost.
TEST_F(MirrorTest, EveryCutOfAMirrorOfSeveralIsMirrored) {
    const double block = 8000;
    json bodies = json::array({RectNode("s1", -20, 0, 20, 20), BoxNode("e1", "s1", 10, {{"boolType", "new"}})});
    const double xs[] = {4, 9, 14};
    json listed = json::array();
    for (int i = 0; i < 3; ++i) {
        const std::string k = std::to_string(i);
        bodies.push_back(RectNode("sc" + k, xs[i], 8, xs[i] + 2, 10));
        json extra = {{"boolType", "remove"}, {"boolSolids", {"e1"}}};
        if (i == 1) extra["n1Height"] = 4;  // a blind pocket between two through cuts
        else extra["extrudeType"] = "throughAll";
        bodies.push_back(BoxNode("cut" + k, "sc" + k, 0, extra));
        listed.push_back("cut" + k);
    }
    bodies.push_back(Mirror("yoz_plane", {{"mirrorFeature", listed}}));
    EXPECT_NEAR(Export(bodies), block - 2 * (4 * 10 + 4 * 4 + 4 * 10), 1e-6);
    EXPECT_NE(EngineLog().find("[mirror] M1：临时零件隔离完成 —— 3 个特征"), std::string::npos);
    EXPECT_NE(EngineLog().find("按减料并回主零件 status=0"), std::string::npos);
    for (const FeatureWarning& w : featureWarnings) EXPECT_NE(w.lossClass, 2) << w.featName << ": " << w.reason;
}

TEST_F(MirrorTest, TheWholePartMirroredAboutItsOwnFace) {
    json bodies = json::array({RectNode("s1", 0, 0, 40, 20), BoxNode("e1", "s1", 10, {{"boolType", "new"}})});
    bodies.push_back(
        Mirror({{"type", "plane"}, {"pointOnFace", {40, 10, 5}}, {"normal", {1, 0, 0}}}, {{"mirrorFeature", {"e1"}}}));
    EXPECT_NEAR(Export(bodies), 16000, 1e-6);
    EXPECT_NE(EngineLog().find("[mirror] API 建整零件镜像 ProFeatureWithoptionsCreate=0 name=M1"), std::string::npos);
    EXPECT_FALSE(Warned("UI 宏"));
}

TEST_F(MirrorTest, SolidMirrorOfTheOnlyBody) {
    json bodies = json::array({RectNode("s1", 0, 0, 40, 20), BoxNode("e1", "s1", 10, {{"boolType", "new"}})});
    bodies.push_back(Mirror("yoz_plane", {{"mirrorType", "solid"}, {"mirrorSolids", {"e1"}}}));
    EXPECT_NEAR(Export(bodies), 16000, 1e-6);
    EXPECT_EQ(featureMap.count("m1"), 1u);

    // Mirrored about its own plane of symmetry it keeps its volume, with a note.
    bodies = json::array({RectNode("s1", -20, 0, 20, 20), BoxNode("e1", "s1", 10, {{"boolType", "new"}})});
    bodies.push_back(Mirror("yoz_plane", {{"mirrorType", "solid"}, {"mirrorSolids", {"e1"}}}));
    EXPECT_NEAR(Export(bodies), 8000, 1e-6);
    EXPECT_TRUE(Warned("但零件体积没变大"));
}

TEST_F(MirrorTest, SolidMirrorsThatCannotBeExpressedAreRefused) {
    const struct {
        json bodies;
        json mirrorSolids;
        const char* reason;
    } cases[] = {
        {BlockWithBoss(), json::array(), "却没有可用的 mirrorSolids"},
        {json::array({RectNode("s1", 0, 0, 10, 10), BoxNode("e1", "s1", 10, {{"boolType", "new"}}),
                      RectNode("s2", 20, 0, 30, 10), BoxNode("e2", "s2", 10, {{"boolType", "new"}})}),
         {"e1"},
         "本零件有 **2 个体**"},
        {BlockWithBoss(), {"ghost"}, "mirrorSolids[0]=\"ghost\" 在本零件的体划分里**找不到对应的体**"},
        {json::array({RectNode("s1", 0, 0, 10, 10), BoxNode("e1", "s1", 10, json::object())}),
         {"e1"},
         "一个节点都没写 boolType"},
    };
    for (const auto& c : cases) {
        json bodies = c.bodies;
        bodies.push_back(Mirror("yoz_plane", {{"mirrorType", "solid"}, {"mirrorSolids", c.mirrorSolids}}));
        Export(bodies);
        const FeatureWarning* w = Warned(c.reason);
        ASSERT_TRUE(w) << c.reason;
        EXPECT_EQ(w->creoType, "mirrorFeature");
        EXPECT_EQ(w->featName, "M1");
        EXPECT_EQ(featureMap.count("m1"), 0u);
    }
    // A later node of the body names it as well as its start.
    std::string reason;
    EXPECT_TRUE(ValidateSolidMirror({{"mirrorSolids", {"boss"}}}, BlockWithBoss(), "m1", &reason)) << reason;
}

TEST_F(MirrorTest, PlanesThatDoNotResolveGiveTheNodeUp) {
    json bodies = BlockWithBoss();
    bodies.push_back(
        Mirror(json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), {{"mirrorFeature", {"boss"}}}));
    EXPECT_NEAR(Export(bodies), 8125, 1e-6);
    EXPECT_TRUE(Warned("plane 不是可解析的 PlaneRef"));
    bodies = BlockWithBoss();
    bodies.push_back({{"id", "m1"}, {"type", "mirrorFeature"}, {"mirrorFeature", {"boss"}}});
    Export(bodies);
    EXPECT_TRUE(Warned("上游 JSON 的 \"plane\" 缺失或为 null"));
}

TEST_F(MirrorTest, WithoutTheApiTheMacroRoadBuildsTheMirror) {
    std::ofstream(dir_ + "/plugin/zelto_no_mirror_api.txt") << "";
    json bodies = BlockWithBoss();
    bodies.push_back(Mirror("yoz_plane", {{"mirrorFeature", {"boss"}}}));
    // The host plays the macro after the node loop: the boss is mirrored onto the block, in the saved part.
    EXPECT_NEAR(Export(bodies), 8000 + 2 * 125, 1e-6);
    const std::vector<std::u16string>& macros = simhost::ExecutedMacros();
    ASSERT_FALSE(macros.empty());
    const std::u16string& text = macros.back();
    EXPECT_NE(text.find(u"~ Command `ProCmdFtMirror` ;"), std::u16string::npos);
    EXPECT_NE(text.find(u"`RIGHT`;~ Activate `selspecdlg0` `EvaluateBtn`;"), std::u16string::npos);
    EXPECT_NE(text.find(u"~ Update `main_dlg_cur` `PHTLeft.node_edit` `M1`;"), std::u16string::npos);
    EXPECT_NE(EngineLog().find("[part] 镜像宏 ProMacroLoad=0 ProMacroExecute=0（1 个镜像节点"), std::string::npos);
    EXPECT_FALSE(Warned("这次宏没跑成"));
    EXPECT_EQ(featureMap.count("m1"), 0u);  // the macro road registers nothing

    // A solid mirror is never made by the macro.
    bodies = json::array({RectNode("s1", 0, 0, 40, 20), BoxNode("e1", "s1", 10, {{"boolType", "new"}})});
    bodies.push_back(Mirror("yoz_plane", {{"mirrorType", "solid"}, {"mirrorSolids", {"e1"}}}));
    EXPECT_NEAR(Export(bodies), 8000, 1e-6);
    EXPECT_TRUE(Warned("但控制文件 zelto_no_mirror_api.txt 存在"));
}

TEST_F(MirrorTest, TheMacroMirrorsThePartBuiltAndNeverTheUsersModel) {
    std::ofstream(dir_ + "/plugin/zelto_no_mirror_api.txt") << "";
    // The user's own 40×20×10 block on TOP (x in [0, 40]) carries a feature named like the boss the document
    // mirrors: mirrored about its RIGHT it would double.
    ProMdl mine = NewPart("mine");
    const int sk = Sketch(mine, "TOP", "MINE_SK", [](ProSection s) { Rect(s, 0, 0, 40, 20); });
    ProFeature block{};
    ProErrorlist errs;
    ASSERT_EQ(Extrude(mine, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 10, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                      &block, &errs),
              PRO_TK_NO_ERROR);
    ASSERT_EQ(ProModelitemNameSet(&block, u"boss"), PRO_TK_NO_ERROR);
    ProMdlName name = {};
    ASSERT_EQ(ProMdlMdlnameGet(mine, name), PRO_TK_NO_ERROR);
    auto features = [](ProMdl m) {
        std::vector<int> ids;
        ProSolidFeatVisit(
            m,
            [](ProFeature* f, ProError, ProAppData d) -> ProError {
                static_cast<std::vector<int>*>(d)->push_back(f->id);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &ids);
        return ids;
    };
    const std::vector<int> mineBefore = features(mine);
    ASSERT_NEAR(Volume(mine), 8000, 1e-6);

    const struct {
        const char* what;
        bool userWindow;      // the user's block is in the current window
        const char* refused;  // a host call that fails while the part is put in a window (nullptr: none)
        double volume;        // the saved part
    } cases[] = {
        {"no window open", false, nullptr, 8250},
        {"the user's model in the current window", true, nullptr, 8250},
        {"no window for the part", true, "ProObjectwindowMdlnameCreate", 8125},
        {"the part not shown in its window", true, "ProMdlDisplay", 8125},
    };
    int userWindow = -1;
    for (const auto& c : cases) {
        if (c.userWindow && userWindow < 0) {
            ASSERT_EQ(ProObjectwindowMdlnameCreate(name, PRO_MDL_PART, &userWindow), PRO_TK_NO_ERROR);
            ASSERT_EQ(ProWindowActivate(userWindow), PRO_TK_NO_ERROR);
        }
        if (c.refused) simhost::ScriptStatus(c.refused, 1, PRO_TK_GENERAL_ERROR);
        json bodies = BlockWithBoss();
        bodies.push_back(Mirror("yoz_plane", {{"mirrorFeature", {"boss"}}}));
        const size_t played = simhost::ExecutedMacros().size();
        EXPECT_NEAR(Export(bodies), c.volume, 1e-6) << c.what;
        // The user's block is as it was: nothing mirrored in it, nothing added or taken away.
        EXPECT_NEAR(Volume(mine), 8000, 1e-6) << c.what;
        EXPECT_EQ(features(mine), mineBefore) << c.what;
        if (c.refused) {
            EXPECT_EQ(simhost::ExecutedMacros().size(), played) << c.what;  // the macro never played
            const FeatureWarning* w = Warned("镜像宏只能在本模型是当前窗口的模型时跑");
            ASSERT_TRUE(w) << c.what;
            EXPECT_EQ(w->featName, "(镜像宏)");
            EXPECT_NE(w->reason.find(std::string(c.refused) + "=-1"), std::string::npos) << w->reason;
            EXPECT_NE(w->reason.find("本模型的 1 个镜像特征【一个都没建出来】"), std::string::npos) << w->reason;
        } else {
            // It played the document's mirror of "boss", a name the user's block answers to as well.
            ASSERT_EQ(simhost::ExecutedMacros().size(), played + 1) << c.what;
            EXPECT_NE(simhost::ExecutedMacros().back().find(u"`boss`;"), std::u16string::npos) << c.what;
            EXPECT_FALSE(Warned("这次宏没跑成")) << c.what;
            EXPECT_FALSE(Warned("镜像宏只能在")) << c.what;
        }
        // The window that was current is current again, showing the user's block, and the window opened for
        // the part is closed: no other window is left.
        const simhost::WindowInfo current = simhost::WindowState(-1);
        EXPECT_EQ(current.exists, c.userWindow) << c.what;
        if (c.userWindow) {
            EXPECT_EQ(current.id, userWindow) << c.what;
            EXPECT_EQ(current.model, mine) << c.what;
        }
        for (int id = 0; id < 16; ++id) {
            if (id != userWindow) {
                EXPECT_FALSE(simhost::WindowState(id).exists) << c.what << ": window " << id;
            }
        }
    }
}

TEST_F(MirrorTest, NoDocumentTextReachesTheMacroAsCommands) {
    // The node's name, a mirrored feature's name and the plane's name each carry a command; none of them is
    // pasted into the macro, and each refusal is a warning on the node.
    std::ofstream(dir_ + "/plugin/zelto_no_mirror_api.txt") << "";
    const std::string evil = "x`;~ Command `ProCmdExit` ;";
    const struct {
        const char* where;
        const char* warning;
        double volume;  // the saved part
    } cases[] = {
        {"node", "节点名里有宏语言的分隔符", 8250},                    // mirrored, under the host's own name
        {"feature", "本模型的 1 个镜像特征【一个都没建出来】", 8125},  // nothing to select: the macro stops
        {"plane", "镜像面名", 8125},                                   // the node is given up
    };
    for (const auto& c : cases) {
        json bodies = BlockWithBoss();
        json mirror = Mirror("yoz_plane", {{"mirrorFeature", {"boss"}}});
        if (std::string(c.where) == "node") mirror["name"] = evil;
        if (std::string(c.where) == "feature") bodies[3]["name"] = evil;
        if (std::string(c.where) == "plane") {
            bodies.push_back({{"id", "cp"},
                              {"type", "customPlane"},
                              {"name", evil},
                              {"form", "offsetPlane"},
                              {"primitiveIds", {"yoz_plane"}},
                              {"offset", 30}});
            mirror["plane"] = "cp";
        }
        bodies.push_back(mirror);
        const size_t played = simhost::ExecutedMacros().size();
        EXPECT_NEAR(Export(bodies), c.volume, 1e-6) << c.where;
        EXPECT_TRUE(Warned(c.warning)) << c.where;
        if (std::string(c.where) == "feature") {
            EXPECT_TRUE(Warned("被镜像的特征名"));
        }
        for (size_t i = played; i < simhost::ExecutedMacros().size(); ++i)
            EXPECT_EQ(simhost::ExecutedMacros()[i].find(u"ProCmdExit"), std::u16string::npos) << c.where;
    }
}

}  // namespace
