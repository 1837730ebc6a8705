// Booleans between bodies, end to end through the export request: standalone "boolean" nodes and bodies
// that meet through "boolType"/"boolSolids", built in temporary parts and merged back into the saved part.
#include <filesystem>
#include <fstream>

#include "brimlet/pipeline/entry.h"
#include "brimlet/pipeline/export_state.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/run/temp_part.h"
#include "common/pro_str.h"
#include "platform/math_constants.h"
#include "platform/simhost/geom/geom.h"
#include "platform/simhost/simhost.h"
#include "platform/win32/win32_sim.h"
#include "tests/brimlet/request_test_support.h"

namespace {

using buildertest::Doc;
using buildertest::RectSketch;
using nlohmann::json;
namespace fs = std::filesystem;

json Cube(const std::string& id, const std::string& sketch, json extra = json::object()) {
    json node = {{"id", id}, {"type", "extrude"}, {"name", id}, {"sketchIds", {sketch}}, {"n1Height", 10}};
    for (auto& [k, v] : extra.items()) node[k] = v;
    return node;
}

// Two 10×10×10 cubes, the second offset by 5 along x and far along x when `apart`; e2 gets `second`.
json TwoCubes(json second, bool apart = false) {
    json e2 = Cube("e2", "s2", {{"boolType", "new"}});
    for (auto& [k, v] : second.items()) e2[k] = v;
    const double x = apart ? 100 : 5;
    return json::array({RectSketch("s1", 0, 0, 10, 10), Cube("e1", "s1", {{"boolType", "new"}}),
                        RectSketch("s2", x, 0, x + 10, 10), e2});
}

class BooleanTest : public buildertest::RequestTest {
protected:
    static int Warnings(const zelto::Response& reply, const std::string& creoType) {
        int n = 0;
        for (const FeatureWarning& w : reply.warnings) n += w.creoType == creoType;
        return n;
    }
    static const FeatureWarning* Find(const zelto::Response& reply, const std::string& reasonPart) {
        for (const FeatureWarning& w : reply.warnings)
            if (w.reason.find(reasonPart) != std::string::npos) return &w;
        return nullptr;
    }
    bool NoTempPartLeft() {
        for (const auto& e : fs::directory_iterator(dir_ + "/out"))
            if (e.path().filename().string().rfind("zeltotmp", 0) == 0) return false;
        return CountTempPartsInSession() == 0;
    }
};

TEST_F(BooleanTest, BooleanNodesFuseCutAndIntersectTwoCubes) {
    const struct {
        json node;
        double volume;
    } cases[] = {
        {{{"booleanType", "fuse"}, {"toolSolidIds", {"e1", "e2"}}}, 1500},
        {{{"booleanType", "cut"}, {"targetSolidIds", {"e1"}}, {"toolSolidIds", {"e2"}}}, 500},
        {{{"booleanType", "common"}, {"toolSolidIds", {"e1", "e2"}}}, 500},
    };
    for (const auto& c : cases) {
        json bodies = TwoCubes(json::object());
        json boolean = {{"id", "b1"}, {"type", "boolean"}, {"name", "B1"}};
        for (auto& [k, v] : c.node.items()) boolean[k] = v;
        bodies.push_back(boolean);
        const zelto::Response reply = Export(bodies);
        ASSERT_EQ(reply.code, 0) << reply.message;
        EXPECT_EQ(Warnings(reply, "boolean"), 0) << c.node.dump();
        for (const FeatureWarning& w : reply.warnings) EXPECT_NE(w.kind, kWarningFailed) << w.reason;
        const double verdict = reply.extra.at("geometryVerdict").at("rebuiltVolumeMm3").get<double>();
        EXPECT_NEAR(verdict, c.volume, 1e-6) << c.node.dump();
        EXPECT_TRUE(NoTempPartLeft());
        EXPECT_NEAR(SavedVolume(), c.volume, 1e-6) << c.node.dump();
    }
}

// Many tools are taken in by one merge of them all, overlapping ones too: one merge per target for a cut, one
// for a fuse, with the volume of merging them one after another.
TEST_F(BooleanTest, ManyToolsAreMergedByOneMergeOfThemAll) {
    const auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const struct {
        const char* type;
        double volume;
        const char* merge;  // the log line of the one merge
    } cases[] = {
        // A 40×10×10 block less four 5×10×10 tools at x = 2, 5 (meeting the first), 20 and 37 (half outside):
        // 8 + 5 + 3 long.
        {"cut", 4000 - 16 * 100, "cut：目标实体 e0 一次减去 4 个工具实体"},
        // The block and the four tools fused: the last one sticks out by 2.
        {"fuse", 4200, "fuse：一次并入 4 个实体"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        json bodies = json::array({RectSketch("s0", 0, 0, 40, 10), Cube("e0", "s0", {{"boolType", "new"}})});
        json tools = json::array();
        const double xs[] = {2, 5, 20, 37};
        for (int i = 0; i < 4; ++i) {
            const std::string k = std::to_string(i + 1);
            bodies.push_back(RectSketch("s" + k, xs[i], 0, xs[i] + 5, 10));
            bodies.push_back(Cube("e" + k, "s" + k, {{"boolType", "new"}}));
            tools.push_back("e" + k);
        }
        json boolean = {{"id", "b1"}, {"type", "boolean"}, {"name", "B1"}, {"booleanType", c.type}};
        if (std::string(c.type) == "cut") {
            boolean["targetSolidIds"] = {"e0"};
            boolean["toolSolidIds"] = tools;
        } else {
            tools.insert(tools.begin(), "e0");
            boolean["toolSolidIds"] = tools;
        }
        bodies.push_back(boolean);
        const size_t logged = EngineLog().size();
        const zelto::Response reply = Export(bodies);
        ASSERT_EQ(reply.code, 0) << reply.message;
        EXPECT_EQ(Warnings(reply, "boolean"), 0);
        EXPECT_NEAR(SavedVolume(), c.volume, 1e-6);
        // The plan, the five operands built, the one merge and the check of the result: no step of its own for a
        // tool.
        const std::string log = EngineLog().substr(logged);
        EXPECT_EQ(count(log, "[boolean] id=b1 "), 8) << log;
        EXPECT_EQ(count(log, c.merge), 1) << log;
        EXPECT_TRUE(NoTempPartLeft());
    }
}

// Each tool's temporary part costs the same however many tools the node has: the host finds a section's feature
// without a look at the other temporary parts, a nested run takes the registries of the run around it without
// copying them, and the temporary files are deleted with one listing of their folder.
TEST_F(BooleanTest, EachToolCostsTheSameWhateverTheCountOfTools) {
    const auto Lookups = [] { return static_cast<double>(simhost::LookupEntriesExamined()); };
    const auto Copied = [] { return static_cast<double>(ExportStateEntriesCopied()); };
    const auto Listed = [] { return static_cast<double>(win32sim::FolderEntriesRead()); };
    const auto Nodes = [] { return static_cast<double>(NodesLookedAtById()); };
    const struct {
        const char* what;
        double (*count)();
    } counts[] = {{"host lookups", +Lookups},
                  {"registry entries copied", +Copied},
                  {"folder entries read", +Listed},
                  {"nodes looked at to find a node by its id", +Nodes}};
    for (const char* type : {"cut", "fuse"}) {
        SCOPED_TRACE(type);
        double cost[4][3] = {};  // [count][size]: the counts of an export of 3, 6 and 9 tools
        for (int size = 0; size < 3; ++size) {
            const int n = 3 * (size + 1);
            // A block 10 × 10 × 10 per tool, less (or with) a 2 × 2 × 10 tool at each cell.
            json bodies = json::array({RectSketch("s0", 0, 0, 10 * n, 10), Cube("e0", "s0", {{"boolType", "new"}})});
            json tools = json::array();
            for (int i = 0; i < n; ++i) {
                const std::string k = std::to_string(i + 1);
                bodies.push_back(RectSketch("s" + k, 10 * i + 4, 4, 10 * i + 6, 6));
                bodies.push_back(Cube("e" + k, "s" + k, {{"boolType", "new"}}));
                tools.push_back("e" + k);
            }
            json boolean = {{"id", "b1"}, {"type", "boolean"}, {"name", "B1"}, {"booleanType", type}};
            if (std::string(type) == "cut") {
                boolean["targetSolidIds"] = {"e0"};
            } else {
                tools.insert(tools.begin(), "e0");
            }
            boolean["toolSolidIds"] = tools;
            bodies.push_back(boolean);
            double before[4];
            for (int c = 0; c < 4; ++c) before[c] = counts[c].count();
            const zelto::Response reply = Export(bodies);
            for (int c = 0; c < 4; ++c) cost[c][size] = counts[c].count() - before[c];
            ASSERT_EQ(reply.code, 0) << reply.message;
            EXPECT_EQ(Warnings(reply, "boolean"), 0);
            EXPECT_NEAR(SavedVolume(), 1000.0 * n + (std::string(type) == "cut" ? -40.0 : 0.0) * n, 1e-6);
            EXPECT_TRUE(NoTempPartLeft());
        }
        // Three more tools cost as much as the three before them did, to a few entries.
        for (int c = 0; c < 4; ++c) {
            const double first = cost[c][1] - cost[c][0], second = cost[c][2] - cost[c][1];
            EXPECT_LE(second, first * 1.05 + 8)
                << counts[c].what << ": " << cost[c][0] << ", " << cost[c][1] << ", " << cost[c][2];
        }
    }
}

TEST_F(BooleanTest, BodiesMeetThroughBoolTypeAndBoolSolids) {
    const struct {
        const char* boolType;
        double volume;
    } cases[] = {{"add", 1500}, {"remove", 500}, {"common", 500}};
    for (const auto& c : cases) {
        const zelto::Response reply = Export(TwoCubes({{"boolType", c.boolType}, {"boolSolids", {"e1"}}}));
        ASSERT_EQ(reply.code, 0) << reply.message;
        for (const FeatureWarning& w : reply.warnings) EXPECT_NE(w.kind, kWarningFailed) << w.reason;
        EXPECT_EQ(Warnings(reply, "boolCommon") + Warnings(reply, "boolBody") + Warnings(reply, "bool"), 0)
            << c.boolType;
        EXPECT_NEAR(reply.extra.at("geometryVerdict").at("rebuiltVolumeMm3").get<double>(), c.volume, 1e-6)
            << c.boolType;
        EXPECT_TRUE(NoTempPartLeft());
        EXPECT_NEAR(SavedVolume(), c.volume, 1e-6) << c.boolType;
    }
    EXPECT_NE(EngineLog().find("[bool] 体 e1 含布尔求交：整条建成临时零件、求完交再合并回来（2 个节点）"),
              std::string::npos);
}

// One sketch of n circles and n through cuts, each naming its own circle: the selections differ, so every cut
// takes the whole sketch. The first cut makes every hole; each later one removes nothing and is said lost, and
// is known to remove nothing without a boolean of its own, however many holes the plate already has.
TEST_F(BooleanTest, CutsOfOneWholeSketchAfterTheFirstNeedNoBoolean) {
    const int n = 4;
    json circles = json::array();
    for (int i = 0; i < n; ++i)
        circles.push_back(
            {{"id", "c" + std::to_string(i)}, {"type", "circle"}, {"center", {5.0 + 10 * i, 5.0}}, {"radius", 2}});
    json bodies = json::array(
        {RectSketch("s_plate", 0, 0, 10 * n, 10),
         Cube("e_plate", "s_plate", {{"boolType", "new"}}),
         {{"id", "s_holes"}, {"type", "sketch"}, {"matrix", buildertest::Identity()}, {"geometries", circles}}});
    for (int i = 0; i < n; ++i)
        bodies.push_back({{"id", "cut" + std::to_string(i)},
                          {"type", "extrude"},
                          {"name", "CUT" + std::to_string(i)},
                          {"sketchIds", {"s_holes"}},
                          {"contours", {"c" + std::to_string(i)}},
                          {"boolType", "remove"},
                          {"boolSolids", {"e_plate"}},
                          {"extrudeType", "throughAll"},
                          {"n1Height", 0}});
    const simhost::geom::CutCounts before = simhost::geom::CutsMade();
    const long solidsBefore = simhost::geom::ExtrusionSolidsBuilt();
    const long sectionFacesBefore = simhost::geom::SectionFacesGoneOver();
    const long profileBefore = zelto::ProfileEntitiesCollected();
    const zelto::Response reply = Export(bodies);
    const simhost::geom::CutCounts after = simhost::geom::CutsMade();
    ASSERT_EQ(reply.code, 0) << reply.message;
    // The plate's one solid and the first cut's n: a later cut is known to remove nothing before its tool is built.
    EXPECT_EQ(simhost::geom::ExtrusionSolidsBuilt() - solidsBefore, 1 + n);
    // Nor do the cuts copy the section's faces from its analysis or measure them all for its size.
    EXPECT_EQ(simhost::geom::SectionFacesGoneOver() - sectionFacesBefore, 0);
    // The sketch's profile is read once for the check whether it is an open section and once for the plate's
    // growth side, whose votes are the cuts of it, however many cuts there are.
    EXPECT_EQ(zelto::ProfileEntitiesCollected() - profileBefore, 2 * n);
    const double volume = (10.0 * n * 10 - n * kPi * 4) * 10;
    EXPECT_NEAR(SavedVolume(), volume, 1e-6 * volume);
    EXPECT_NE(Find(reply, "特征 cut1 与 cut0 选的轮廓图元不同"), nullptr);
    for (int i = 0; i < n; ++i) {
        int lost = 0;
        for (const FeatureWarning& w : reply.warnings)
            lost += w.featName == "CUT" + std::to_string(i) && w.lossClass == 2;
        EXPECT_EQ(lost, i == 0 ? 0 : 1) << i;
    }
    EXPECT_EQ((after.nearTool + after.wholeSolid) - (before.nearTool + before.wholeSolid), 1);
    EXPECT_EQ(after.repeated - before.repeated, n - 1);
}

// A cut of the very section the cut before took away still cuts where its tool is built otherwise (another
// depth, the other way) or the solid is no longer the one that cut left (a boss filled the holes again).
TEST_F(BooleanTest, ACutOfTheSectionTheCutBeforeTookStillCutsWhereItsToolOrTheSolidDiffers) {
    json circles = json::array();
    for (int i = 0; i < 4; ++i)
        circles.push_back(
            {{"id", "c" + std::to_string(i)}, {"type", "circle"}, {"center", {5.0 + 10 * i, 5.0}}, {"radius", 2}});
    json holes = {{"id", "s_holes"}, {"type", "sketch"}, {"matrix", buildertest::Identity()}, {"geometries", circles}};
    holes["matrix"][14] = 5;  // the plate's middle
    const auto onHoles = [](const std::string& id, const std::string& boolType, json extra) {
        json node = {{"id", id},
                     {"type", "extrude"},
                     {"name", id},
                     {"sketchIds", {"s_holes"}},
                     {"boolType", boolType},
                     {"boolSolids", {"e_plate"}},
                     {"n1Height", 2}};
        for (auto& [k, v] : extra.items()) node[k] = v;
        return node;
    };
    const double hole = 4 * kPi * 4;  // the four circles' area
    const struct {
        const char* name;
        json then;       // after the first cut, of depth 2
        double removed;  // the depth taken away in the end
        int lost;        // the nodes said lost
    } cases[] = {
        {"deeper", json::array({onHoles("cut1", "remove", {{"n1Height", 4}})}), 4, 0},
        {"the other way", json::array({onHoles("cut1", "remove", {{"contrary", true}})}), 4, 0},
        {"after a boss",
         json::array({onHoles("boss", "add", json::object()), onHoles("cut1", "remove", json::object())}), 2, 0},
        {"the same again", json::array({onHoles("cut1", "remove", json::object())}), 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json bodies = json::array({RectSketch("s_plate", 0, 0, 40, 10), Cube("e_plate", "s_plate"), holes,
                                   onHoles("cut0", "remove", json::object())});
        for (const json& node : c.then) bodies.push_back(node);
        const zelto::Response reply = Export(bodies);
        ASSERT_EQ(reply.code, 0) << reply.message;
        EXPECT_NEAR(SavedVolume(), 4000 - hole * c.removed, 1e-6);
        int lost = 0;
        for (const FeatureWarning& w : reply.warnings) lost += w.lossClass == 2;
        EXPECT_EQ(lost, c.lost);
    }
}

TEST_F(BooleanTest, TheSavedPartKeepsItsMergedVolumeInAFreshSession) {
    // A boss standing on a block, mirrored alone about the block's middle: built in a temporary part and
    // merged back.
    json mirrored = json::array({RectSketch("s1", -20, 0, 20, 20), Cube("e1", "s1", {{"boolType", "new"}}),
                                 RectSketch("s2", 10, 5, 15, 10),
                                 Cube("boss", "s2", {{"boolType", "add"}, {"boolSolids", {"e1"}}})});
    mirrored[2]["matrix"] = json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1});
    mirrored[3]["n1Height"] = 5;
    mirrored.push_back(
        {{"id", "m1"}, {"type", "mirrorFeature"}, {"name", "M1"}, {"plane", "yoz_plane"}, {"mirrorFeature", {"boss"}}});
    json fused = TwoCubes(json::object());
    fused.push_back({{"id", "b1"}, {"type", "boolean"}, {"booleanType", "fuse"}, {"toolSolidIds", {"e1", "e2"}}});
    const struct {
        const char* what;
        json bodies;
        bool keep;  // the switch file that keeps the temporary files
        double volume;
    } cases[] = {
        {"boolean node", fused, false, 1500},
        {"bodies meeting in an intersection", TwoCubes({{"boolType", "common"}, {"boolSolids", {"e1"}}}), true, 500},
        {"boss mirrored alone", mirrored, false, 8000 + 2 * 125},
    };
    const std::string keepFile = dir_ + "/plugin/zelto_keep_bool_tmp.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.keep) std::ofstream(keepFile) << "";
        const zelto::Response reply = Export(c.bodies);
        fs::remove(keepFile);
        ASSERT_EQ(reply.code, 0) << reply.message;
        for (const FeatureWarning& w : reply.warnings) EXPECT_NE(w.kind, kWarningFailed) << w.reason;
        const double verdict = reply.extra.at("geometryVerdict").at("rebuiltVolumeMm3").get<double>();
        EXPECT_NEAR(verdict, c.volume, 1e-6);

        // No temporary part is left in the session; their files are gone unless the switch file kept them.
        EXPECT_EQ(CountTempPartsInSession(), 0);
        int files = 0;
        for (const auto& e : fs::directory_iterator(dir_ + "/out"))
            files += e.path().filename().string().rfind("zeltotmp", 0) == 0;
        if (c.keep) {
            EXPECT_GT(files, 0);
        } else {
            EXPECT_EQ(files, 0);
        }

        // The saved part, retrieved in a session of its own and regenerated, holds the merged geometry.
        simhost::ResetSession();
        ProMdl part = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(simtest::W(target_).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
        EXPECT_EQ(ProSolidRegenerate(static_cast<ProSolid>(part), PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
        ProMassProperty mp{};
        ASSERT_EQ(ProSolidMassPropertyGet(part, nullptr, &mp), PRO_TK_NO_ERROR);
        EXPECT_NEAR(mp.volume, verdict, 1e-6);
        ProMdlErase(part);
        simhost::ReturnToHost();
        for (const auto& e : fs::directory_iterator(dir_ + "/out"))
            if (e.path().filename().string().rfind("zeltotmp", 0) == 0) fs::remove(e.path());
    }
}

TEST_F(BooleanTest, WhatTheBuildRegisteredBeforeAnIntersectionIsThereAfterIt) {
    // A cylinder whose radius is the parameter r, then the two cubes meeting in an intersection: the nested
    // runs that build the intersection do not take the cylinder's dimension relation with them, so the part
    // saved at the end carries it.
    json circle = {
        {"id", "sc"},
        {"type", "sketch"},
        {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"geometries", {{{"id", "c1"}, {"type", "circle"}, {"center", {50, 50}}, {"radius", 5}}}},
        {"constraints", {{{"id", "rad_c"}, {"constraintName", "radius"}, {"geometries", {"c1"}}, {"value", "=r"}}}}};
    json bodies = json::array({circle, Cube("ec", "sc", {{"boolType", "new"}})});
    for (const json& node : TwoCubes({{"boolType", "common"}, {"boolSolids", {"e1"}}})) bodies.push_back(node);
    json document = Doc(bodies);
    document["parameters"] = {{{"id", "r"}, {"value", 5}}};
    target_ = dir_ + "/out/rel.prt";
    const zelto::Response reply =
        testsupport::SendExportRequest(document, dir_ + "/rel.json", target_, templates_ + "mmns_part_solid.prt");
    TakePendingContinuation();
    simhost::ReturnToHost();
    ASSERT_EQ(reply.code, 0) << reply.message;
    for (const FeatureWarning& w : reply.warnings) EXPECT_NE(w.kind, kWarningFailed) << w.reason;
    EXPECT_NE(EngineLog().find("[bool] 体 e1 含布尔求交"), std::string::npos);

    ProMdl part = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(target_).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
    std::vector<ProRelset> sets;
    ProSolidRelsetVisit(
        static_cast<ProSolid>(part),
        [](ProRelset* r, ProAppData d) -> ProError {
            static_cast<std::vector<ProRelset>*>(d)->push_back(*r);
            return PRO_TK_NO_ERROR;
        },
        &sets);
    std::vector<std::string> lines;
    if (!sets.empty()) {
        ProCharType** text = nullptr;
        ProArrayAlloc(0, sizeof(ProCharType*), 1, reinterpret_cast<ProArray*>(&text));
        EXPECT_EQ(ProRelsetRelationsGet(&sets[0], &text), PRO_TK_NO_ERROR);
        int n = 0;
        ProArraySizeGet(text, &n);
        for (int i = 0; i < n; ++i) lines.push_back(WideCStrToUtf8(text[i]));
        ProWstringproarrayFree(text);
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rad_c = (R)"), lines.end()) << ::testing::PrintToString(lines);
    ProMdlErase(part);
    simhost::ReturnToHost();
    EXPECT_NEAR(SavedVolume(), 250 * 3.14159265358979 + 500, 1e-3);
}

TEST_F(BooleanTest, FailedBooleansSayTheirOperandsAreNotInThePart) {
    // Both cubes are deferred to the boolean node and built nowhere else: when the boolean fails, neither of
    // them is in the saved part, and the warning says so instead of claiming they stayed as built.
    const struct {
        const char* what;
        bool lostSketch;   // e2's sketch resolves to nothing: its temporary part cannot be built
        int refusedMerge;  // the host refuses this merge (1: the fuse of the two operands, 2: the merge back)
        const char* reason;
    } cases[] = {
        {"operand not built", true, 0, "参与的实体已经延后到本节点、不会再单独建，产出里没有它们"},
        {"operands not fused", false, 1, "产出里既没有布尔结果、也没有参与布尔的那几个实体"},
        {"result not merged back", false, 2, "但合并回主零件时只成了 0 块"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json bodies = TwoCubes(json::object());
        if (c.lostSketch) bodies[3]["sketchIds"] = {"nowhere"};
        bodies.push_back({{"id", "b1"}, {"type", "boolean"}, {"booleanType", "fuse"}, {"toolSolidIds", {"e1", "e2"}}});
        if (c.refusedMerge) simhost::ScriptMergeRefusal(c.refusedMerge);
        const zelto::Response reply = Export(bodies);
        simhost::ScriptMergeRefusal(0);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const FeatureWarning* w = Find(reply, c.reason);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->featName, "b1");
        EXPECT_EQ(w->reason.find("按原样"), std::string::npos) << w->reason;
        EXPECT_TRUE(NoTempPartLeft());
        EXPECT_EQ(SavedVolume(), 0.0);
    }
}

TEST_F(BooleanTest, AnIntersectionTheHostRefusesSaysWhyInTheReply) {
    // The host refuses the intersection on the temporary part (1) or the merge of the result back (2): the
    // body is built node by node without its intersection, its intersecting node says so and points at the
    // body's own warning, which gives the reason.
    for (const int nth : {1, 2}) {
        SCOPED_TRACE(nth);
        simhost::ScriptMergeRefusal(nth);
        const zelto::Response reply = Export(TwoCubes({{"boolType", "common"}, {"boolSolids", {"e1"}}}));
        simhost::ScriptMergeRefusal(0);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const FeatureWarning* node = Find(reply, "boolType=\"common\"（布尔求交）这一条没有做");
        ASSERT_TRUE(node);
        EXPECT_EQ(node->featName, "e2");
        EXPECT_NE(node->reason.find("它要交的那个实体会原样留在模型里"), std::string::npos);
        const FeatureWarning* body = Find(reply, "这个实体没能走通「整条建成临时零件再求交」");
        ASSERT_TRUE(body);
        EXPECT_EQ(body->featName, "e1");
        EXPECT_EQ(body->creoType, "boolCommon");
        EXPECT_TRUE(NoTempPartLeft());
        EXPECT_NEAR(SavedVolume(), 1000, 1e-6);
    }
}

TEST_F(BooleanTest, ARevolvedIntersectionIsMadeNatively) {
    // A 20×10×10 block (z 0..10) intersected with a cylinder of radius 5 revolved about the y axis: the block
    // keeps the half of the cylinder with z >= 0.
    json profile = RectSketch("s2", 0, 0, 5, 10);
    profile["geometries"].push_back(
        {{"id", "ax"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 0}, {"y2", 10}, {"construction", true}});
    json rotate = {{"id", "r1"},           {"type", "rotate"},       {"name", "r1"},
                   {"sketchIds", {"s2"}},  {"rotateAxis", "y_axis"}, {"rotateType", "completely"},
                   {"boolType", "common"}, {"boolSolids", {"e1"}}};
    json bodies =
        json::array({RectSketch("s1", -10, 0, 10, 10), Cube("e1", "s1", {{"boolType", "new"}}), profile, rotate});
    const zelto::Response reply = Export(bodies);
    ASSERT_EQ(reply.code, 0) << reply.message;
    for (const FeatureWarning& w : reply.warnings) EXPECT_NE(w.kind, kWarningFailed) << w.reason;
    EXPECT_NEAR(SavedVolume(), 3.14159265358979 * 25 * 10 / 2, 1e-3);
    EXPECT_NE(EngineLog().find("[bool] 体 e1：原生求交（rotate 减料，材料侧"), std::string::npos);
    // Each try hands its material side to the revolve of the temporary part.
    for (const char* side : {"PRO_E_STD_MATRLSIDE=1（", "PRO_E_STD_MATRLSIDE=2（"})
        EXPECT_NE(EngineLog().find(std::string("[rotate] 减料的材料侧 ") + side), std::string::npos) << side;
}

TEST_F(BooleanTest, EmptyResultsLeaveNothingOfTheOperands) {
    json bodies = TwoCubes(json::object(), true);
    bodies.push_back({{"id", "b1"}, {"type", "boolean"}, {"booleanType", "common"}, {"toolSolidIds", {"e1", "e2"}}});
    zelto::Response reply = Export(bodies);
    ASSERT_EQ(reply.code, 0) << reply.message;
    ASSERT_TRUE(
        Find(reply, "这条 booleanType=common 的结果是【空的】：求交到第 1 个操作数（实体 e2）时交集已经是空的"));
    EXPECT_EQ(SavedVolume(), 0.0);

    // An intersection of a body with a tool it does not meet leaves no body, not the body un-intersected.
    reply = Export(TwoCubes({{"boolType", "common"}, {"boolSolids", {"e1"}}}, true));
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_TRUE(Find(reply, "这条布尔求交把目标实体整个求没了"));
    EXPECT_EQ(SavedVolume(), 0.0);
}

TEST_F(BooleanTest, ACutThatSwallowsATargetKeepsTheOthers) {
    // A 3×6×5 block e3 lies inside e2; e1 and e2 are the two cubes.
    const struct {
        json targets;
        double volume;
        const char* empty;  // the reply's empty-result warning ("" for none)
    } cases[] = {
        {{"e1", "e3"}, 500, ""}, {{"e3"}, 1000, "每一个目标实体都被工具集整块减没了"},  // e1 is no operand and stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targets.dump());
        json bodies = TwoCubes(json::object());
        bodies.push_back(RectSketch("s3", 6, 2, 9, 8));
        bodies.push_back(Cube("e3", "s3", {{"boolType", "new"}, {"n1Height", 5}}));
        bodies.push_back({{"id", "b1"},
                          {"type", "boolean"},
                          {"booleanType", "cut"},
                          {"targetSolidIds", c.targets},
                          {"toolSolidIds", {"e2"}}});
        const zelto::Response reply = Export(bodies);
        ASSERT_EQ(reply.code, 0) << reply.message;
        if (*c.empty) {
            EXPECT_TRUE(Find(reply, c.empty));
        } else {
            EXPECT_EQ(Warnings(reply, "boolean"), 0);
        }
        for (const FeatureWarning& w : reply.warnings) EXPECT_NE(w.kind, kWarningFailed) << w.reason;
        EXPECT_NE(EngineLog().find("[boolean] id=b1 cut：目标实体 e3 被工具集整块减没了"), std::string::npos);
        EXPECT_TRUE(NoTempPartLeft());
        EXPECT_NEAR(SavedVolume(), c.volume, 1e-6);
    }
}

TEST_F(BooleanTest, NodesThatCannotBePlannedKeepTheirOperandsAndSayWhy) {
    const struct {
        json node;
        const char* reason;
    } cases[] = {
        {{{"toolSolidIds", {"e1"}}}, "booleanType=\"\" 不是 fuse/cut/common 三选一"},
        {{{"booleanType", "fuse"}, {"toolSolidIds", "e1"}}, "toolSolidIds 不是数组"},
        {{{"booleanType", "fuse"}, {"toolSolidIds", {"e1", 3}}},
         "toolSolidIds 里有非字符串的项（BodyRef 必须是特征 id 字符串）"},
        {{{"booleanType", "cut"}, {"targetSolidIds", {"e1"}}, {"toolSolidIds", {"e1"}}},
         "同时出现在 targetSolidIds 与 toolSolidIds 里（X − X）"},
        {{{"booleanType", "common"}, {"targetSolidIds", {"e1"}}, {"toolSolidIds", {"e2"}}},
         "booleanType=common 却带了 1 项 targetSolidIds"},
        {{{"booleanType", "fuse"}, {"toolSolidIds", {"ghost"}}}, "toolSolidIds[0]=\"ghost\" 解析不到实体"},
    };
    for (const auto& c : cases) {
        json bodies = TwoCubes(json::object());
        json boolean = {{"id", "b1"}, {"type", "boolean"}};
        for (auto& [k, v] : c.node.items()) boolean[k] = v;
        bodies.push_back(boolean);
        const zelto::Response reply = Export(bodies);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const FeatureWarning* w = Find(reply, c.reason);
        ASSERT_TRUE(w) << c.reason;
        EXPECT_EQ(w->featName, "b1");
        EXPECT_EQ(w->creoType, "boolean");
        EXPECT_NE(w->reason.find("这条布尔【表达不了】"), std::string::npos);
        // Both cubes stay in the part as built (the host merges each new extrusion into the solid).
        EXPECT_NEAR(SavedVolume(), 1500, 1e-6) << c.reason;
    }

    // Of two booleans over the same body the second abstains; a suppressed one plans nothing at all.
    json bodies = TwoCubes(json::object());
    bodies.push_back({{"id", "b1"}, {"type", "boolean"}, {"booleanType", "fuse"}, {"toolSolidIds", {"e1", "e2"}}});
    bodies.push_back({{"id", "b2"}, {"type", "boolean"}, {"booleanType", "fuse"}, {"toolSolidIds", {"e1"}}});
    zelto::Response reply = Export(bodies);
    EXPECT_TRUE(Find(reply, "实体 e1 已经被前一条 boolean 特征消费掉了"));
    EXPECT_NEAR(SavedVolume(), 1500, 1e-6);
    bodies = TwoCubes(json::object());
    bodies.push_back({{"id", "b1"},
                      {"type", "boolean"},
                      {"booleanType", "cut"},
                      {"suppressed", true},
                      {"targetSolidIds", {"e1"}},
                      {"toolSolidIds", {"e2"}}});
    reply = Export(bodies);
    EXPECT_EQ(Warnings(reply, "boolean"), 0);
    EXPECT_NEAR(SavedVolume(), 1500, 1e-6);
}

TEST_F(BooleanTest, ControlFilesSwitchBothRoadsOff) {
    std::ofstream(dir_ + "/plugin/zelto_no_boolean_feat.txt") << "";
    json bodies = TwoCubes(json::object());
    bodies.push_back({{"id", "b1"}, {"type", "boolean"}, {"booleanType", "fuse"}, {"toolSolidIds", {"e1", "e2"}}});
    zelto::Response reply = Export(bodies);
    EXPECT_TRUE(Find(reply, "这个 boolean 节点没有进入规划"));
    EXPECT_NEAR(SavedVolume(), 1500, 1e-6);

    std::ofstream(dir_ + "/plugin/zelto_no_bool_common.txt") << "";
    reply = Export(TwoCubes({{"boolType", "common"}, {"boolSolids", {"e1"}}}));
    // The intersection is refused node by node; the first cube stays as it is.
    EXPECT_NEAR(SavedVolume(), 1000, 1e-6);
    EXPECT_NE(EngineLog().find("[bool] 控制文件 zelto_no_bool_common.txt 存在"), std::string::npos);
}

TEST_F(BooleanTest, ColoursOfAnIsolatedBodyColourItWholeOnlyWhenTheyAgree) {
    // e1 and e2 make one body (their intersection, a 5×10×10 box merged back as one feature); a third cube far
    // off, uncoloured, keeps the whole-model colour away.
    const json red = {{"r", 255}, {"g", 0}, {"b", 0}}, blue = {{"r", 0}, {"g", 0}, {"b", 255}};
    for (const bool agree : {true, false}) {
        SCOPED_TRACE(agree ? "agree" : "differ");
        json bodies = TwoCubes({{"boolType", "common"}, {"boolSolids", {"e1"}}});
        bodies.push_back(RectSketch("s3", 100, 0, 110, 10));
        bodies.push_back(Cube("e3", "s3", {{"boolType", "new"}}));
        bodies.push_back({{"id", "c1"}, {"type", "color"}, {"featureId", "e1"}, {"color", red}});
        bodies.push_back({{"id", "c2"}, {"type", "color"}, {"featureId", "e2"}, {"color", agree ? red : blue}});
        const zelto::Response reply = Export(bodies);
        ASSERT_EQ(reply.code, 0) << reply.message;
        int colourWarnings = 0;
        for (const FeatureWarning& w : reply.warnings) {
            if (w.creoType != "color") continue;
            ++colourWarnings;
            EXPECT_NE(w.reason.find("颜色不止一种（rgb(0,0,255)、rgb(255,0,0)）"), std::string::npos) << w.reason;
        }
        EXPECT_EQ(colourWarnings, agree ? 0 : 2);

        // The saved part: the intersection's faces red when the colours agree, none red otherwise.
        ProMdl part = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(simtest::W(target_).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
        int redFaces = 0;
        ProSolidSurfaceVisit(
            static_cast<ProSolid>(part),
            [](ProSurface s, ProError, ProAppData d) -> ProError {
                ProModelitem item{};
                ProSurfaceToGeomitem(nullptr, s, &item);
                ProSurfaceAppearanceProps p{};
                if (ProSurfaceSideAppearancepropsGet(&item, 0, &p) == PRO_TK_NO_ERROR && p.color_rgb[0] == 1 &&
                    p.color_rgb[2] == 0)
                    ++*static_cast<int*>(d);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &redFaces);
        ProMdlErase(part);
        simhost::ReturnToHost();
        EXPECT_EQ(redFaces, agree ? 6 : 0);
    }
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[color] 隔离体 e1 整体上色：1 条合并特征、6 张面 rgb=(255,0,0)"), std::string::npos);
    EXPECT_NE(log.find("[color] id=c2 的目标 e2 属于隔离体 e1，该体已由 color 节点 c1 整体上色（同色），本条无需重复"),
              std::string::npos);
}

}  // namespace
