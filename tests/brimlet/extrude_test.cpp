// Extrude nodes built on the simulated host through the sketch builder: depth plans, cuts, flips, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/export_common.h"
#include "brimlet/extrude.h"
#include "brimlet/extrude_lookup.h"
#include "brimlet/sketch.h"
#include "brimlet/unit_binding.h"
#include "brimlet/v2_ingest.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "tests/platform/simhost_test_support.h"

using nlohmann::json;

namespace {

json Identity() { return json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }

json RectSketch(const std::string& id, double x0, double y0, double x1, double y1) {
    json g = json::array();
    const double xs[5] = {x0, x1, x1, x0, x0}, ys[5] = {y0, y0, y1, y1, y0};
    for (int i = 0; i < 4; ++i)
        g.push_back({{"id", id + "_l" + std::to_string(i)}, {"type", "line"}, {"x1", xs[i]}, {"y1", ys[i]},
                     {"x2", xs[i + 1]}, {"y2", ys[i + 1]}});
    return {{"id", id}, {"type", "sketch"}, {"name", id}, {"matrix", Identity()}, {"geometries", g}};
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class BuilderTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetRegistries();
        zelto::SetDefaultLengthUnitOption(kLengthMm);
        ConfigureEngineLog(dir_ + "/log", kEngineLogInfo, "extrude");
    }
    void TearDown() override {
        ConfigureEngineLog(dir_ + "/log-closed", kEngineLogOff, "extrude");
        zelto::SetDefaultLengthUnitOption(kLengthCm);
        ResetRegistries();
        simtest::HostTest::TearDown();
    }
    static void ResetRegistries() {
        featureMap.clear();
        sketchFeatureMap.clear();
        featureDataMap.clear();
        featureNameMap.clear();
        SketchFeatureNameRegistry.clear();
        CustomAxisRegistry.clear();
        featureWarnings.clear();
    }

    // Ingests the document, binds it to a new part from the template and builds every node in order, as the
    // part driver does. The part's volume.
    double Build(const json& document, const std::string& templateFile = "mmns_part_solid.prt", double* cog = nullptr) {
        doc_ = document;
        std::string err;
        EXPECT_TRUE(zelto::V2Ingest(doc_, &err)) << err;
        part_ = NewPart("p" + std::to_string(parts_++), templateFile);
        zelto::V2BindModelLengthUnit(part_, doc_);
        for (json& node : doc_["bodies"]) {
            const std::string id = zelto::NodeId(node), type = zelto::NodeType(node);
            featureDataMap[id] = node;
            if (type == "sketch") zelto::BuildSketch(node, &part_);
            else if (type == "extrude") zelto::BuildExtrude(node, &part_);
            else BuildOther(node);
        }
        ProMassProperty mp;
        if (ProSolidMassPropertyGet(part_, nullptr, &mp) != PRO_TK_NO_ERROR) return 0.0;  // no solid at all
        if (cog)
            for (int i = 0; i < 3; ++i) cog[i] = mp.center_of_gravity[i];
        return mp.volume;
    }
    virtual void BuildOther(json&) {}

    std::string EngineLog() {
        std::string all;
        if (std::filesystem::exists(dir_ + "/log"))
            for (const auto& e : std::filesystem::directory_iterator(dir_ + "/log")) all += ReadText(e.path().string());
        return all;
    }

    const FeatureWarning* FindWarning(const std::string& featName, const std::string& reasonPart) {
        for (const FeatureWarning& w : featureWarnings)
            if (w.featName == featName && w.reason.find(reasonPart) != std::string::npos) return &w;
        return nullptr;
    }

    json doc_;
    ProMdl part_ = nullptr;
    int parts_ = 0;
};

json Doc(json bodies, const std::string& unit = "mm") {
    return {{"version", 2}, {"units", {{"length", unit}}}, {"bodies", bodies}};
}

json ExtrudeNode(const std::string& id, const std::string& sketch, json extra) {
    json n = {{"id", id}, {"type", "extrude"}, {"name", id}, {"sketchIds", json::array({sketch})}};
    for (auto& [k, v] : extra.items()) n[k] = v;
    return n;
}

// ---- Protrusions: every depth plan on a 20×10 rectangle on FRONT (z is the sketch normal) ----

struct ProtrusionCase {
    const char* name;
    json extra;
    double volume;
    double cogZ;
};

class ProtrusionTest : public BuilderTest, public ::testing::WithParamInterface<ProtrusionCase> {};

TEST_P(ProtrusionTest, VolumeAndSideFollowTheDepthPlan) {
    const ProtrusionCase& c = GetParam();
    double cog[3] = {0, 0, 0};
    const double v = Build(Doc({RectSketch("s1", 0, 0, 20, 10), ExtrudeNode("e1", "s1", c.extra)}), "mmns_part_solid.prt", cog);
    EXPECT_NEAR(v, c.volume, 1e-6 * c.volume) << c.name;
    EXPECT_NEAR(cog[2], c.cogZ, 1e-6) << c.name;
    EXPECT_EQ(featureMap.count("e1"), 1u) << c.name;
    EXPECT_EQ(featureNameMap["e1"], "e1") << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, ProtrusionTest,
    ::testing::Values(
        ProtrusionCase{"blind", {{"n1Height", 5}}, 1000, 2.5},
        ProtrusionCase{"blindFlipped", {{"n1Height", 5}, {"contrary", true}}, 1000, -2.5},
        ProtrusionCase{"blindTwoSides", {{"n1Height", 5}, {"n2Height", 3}}, 1600, 1.0},
        ProtrusionCase{"blindTwoSidesFlipped", {{"n1Height", 5}, {"n2Height", 3}, {"contrary", true}}, 1600, -1.0},
        ProtrusionCase{"symmetryFromN1", {{"n1Height", 8}, {"extrudeType", "symmetry"}}, 1600, 0.0},
        ProtrusionCase{"symmetryFromN2", {{"n1Height", 1}, {"n2Height", 6}, {"extrudeType2", "symmetry"}}, 1200, 0.0},
        ProtrusionCase{"expressionHeight", {{"n1Height", "=2*3"}}, 1200, 3.0},
        ProtrusionCase{"directionAgainstNormal", {{"n1Height", 5}, {"direction", json::array({0, 0, -1})}}, 1000, -2.5},
        ProtrusionCase{"directionAxisLiteralXorContrary", {{"n1Height", 5}, {"direction", "z_axis"}, {"contrary", true}}, 1000, -2.5},
        ProtrusionCase{"secondSideGate", {{"n1Height", 5}, {"extrudeType2", "throughAll"}}, 1000, 2.5}),
    [](const ::testing::TestParamInfo<ProtrusionCase>& i) { return std::string(i.param.name); });

// ---- Cuts into a 40×40 block spanning z in [-5, 10], by a 10×10 square on FRONT ----

struct CutCase {
    const char* name;
    json extra;
    double removed;
};

class CutTest : public BuilderTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutTest, RemovedVolumeFollowsTheDepthPlan) {
    const CutCase& c = GetParam();
    json cut = ExtrudeNode("c1", "s2", c.extra);
    cut["boolType"] = "remove";
    const double v = Build(Doc({RectSketch("s1", -20, -20, 20, 20),
                                ExtrudeNode("base", "s1", {{"n1Height", 10}, {"n2Height", 5}, {"boolType", "new"}}),
                                RectSketch("s2", -5, -5, 5, 5), cut}));
    EXPECT_NEAR(24000 - v, c.removed, 1e-6 * 24000) << c.name;
    EXPECT_EQ(featureMap.count("c1"), 1u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, CutTest,
    ::testing::Values(CutCase{"blind", {{"n1Height", 8}}, 800}, CutCase{"blindFlipped", {{"n1Height", 8}, {"contrary", true}}, 500},
                      CutCase{"throughAll", {{"n1Height", 0}, {"extrudeType", "throughAll"}}, 1000},
                      CutCase{"throughAllFlipped", {{"n1Height", 0}, {"extrudeType", "throughAll"}, {"contrary", true}}, 500},
                      CutCase{"throughAllBothSides",
                              {{"n1Height", 0}, {"n2Height", 1}, {"extrudeType", "throughAll"}, {"extrudeType2", "throughAll"}}, 1500},
                      CutCase{"untilNext", {{"n1Height", 0}, {"extrudeType", "untilNext"}}, 1000},
                      CutCase{"untilNextFlipped", {{"n1Height", 0}, {"extrudeType", "untilNext"}, {"contrary", true}}, 500},
                      CutCase{"symmetry", {{"n1Height", 6}, {"extrudeType", "symmetry"}}, 600},
                      CutCase{"blindBothSides", {{"n1Height", 2}, {"n2Height", 3}}, 500}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// ---- Refusals ----

TEST_F(BuilderTest, CutOnAnEmptyModelIsRefusedBeforeTheSketchIsLookedUp) {
    // The base failed (its sketch is missing), so the cut finds no material.
    json cut = ExtrudeNode("c1", "missing", {{"n1Height", 5}, {"boolType", "remove"}});
    cut["name"] = "named";
    EXPECT_DOUBLE_EQ(Build(Doc({ExtrudeNode("base", "nowhere", {{"n1Height", 5}, {"boolType", "new"}}), cut})), 0.0);
    EXPECT_EQ(featureMap.count("c1"), 0u);
    const FeatureWarning* w = FindWarning("c1", "减料/求交时模型没有任何实体材料（基体未能建成）");
    ASSERT_NE(w, nullptr);  // labelled by the id, not the name
    EXPECT_EQ(w->creoType, "extrude");
    EXPECT_EQ(FindWarning("named", ""), nullptr);  // refused before the sketch lookup
    EXPECT_NE(EngineLog().find("[extrude] id=c1 是 remove，但模型此刻没有任何实体面"), std::string::npos);
}

TEST_F(BuilderTest, MissingSketchLeavesAFailedWarning) {
    EXPECT_DOUBLE_EQ(Build(Doc({ExtrudeNode("e1", "nowhere", {{"n1Height", 5}})})), 0.0);
    const FeatureWarning* w = FindWarning("e1", "引用的草图没有登记 id=e1 sketchId=nowhere");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, kWarningFailed);
    EXPECT_EQ(w->level, 3);
    EXPECT_TRUE(IsGeometryLoss(*w));
}

struct RefusalCase {
    const char* name;
    json extra;
    const char* reason;
};

class RefusalTest : public BuilderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, NothingIsBuiltAndTheWarningSaysWhy) {
    const RefusalCase& c = GetParam();
    json e = ExtrudeNode("e1", "s1", c.extra);
    EXPECT_DOUBLE_EQ(Build(Doc({RectSketch("s1", 0, 0, 20, 10), e})), 0.0) << c.name;
    EXPECT_EQ(featureMap.count("e1"), 0u);
    EXPECT_NE(FindWarning("e1", c.reason), nullptr) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, RefusalTest,
    ::testing::Values(
        RefusalCase{"symmetryWithoutHeight", {{"n1Height", 0}, {"n2Height", 5}, {"extrudeType", "symmetry"}},
                    "extrudeType=\"symmetry\" 但总高度取不出正值（n1=0 n2=5）"},
        RefusalCase{"untilPart", {{"n1Height", 5}, {"extrudeType", "untilPart"}}, "untilPart 在 Creo 6 表达不了"},
        RefusalCase{"unknownType", {{"n1Height", 5}, {"extrudeType2", "sideways"}}, "本版实现了 blindHole / throughAll / symmetry / untilNext 四种"},
        RefusalCase{"untilFaceUnresolved", {{"n1Height", 5}, {"extrudeType", "untilFace"}, {"untilRef1", "nowhere"}},
                    "这一条的 untilRef 解析/拾取/造点失败"},
        RefusalCase{"boolCommon", {{"n1Height", 5}, {"boolType", "common"}, {"boolSolids", {"x"}}}, "common"},
        RefusalCase{"noHeight", json::object(), "\"n1Height\" 缺失或为 null"},
        RefusalCase{"noSketchIds", {{"n1Height", 5}, {"sketchIds", json::array({7})}}, "（拉伸没有截面可用）"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// ---- Units: the same block in mm and in cm, into the mm and the inch template ----

TEST_F(BuilderTest, SameDocumentInMmAndCmGivesOnePhysicalVolume) {
    const json mm = Doc({RectSketch("s1", 0, 0, 20, 10), ExtrudeNode("e1", "s1", {{"n1Height", 5}, {"n2Height", 2}})}, "mm");
    const json cm = Doc({RectSketch("s1", 0, 0, 2, 1), ExtrudeNode("e1", "s1", {{"n1Height", 0.5}, {"n2Height", 0.2}})}, "cm");
    const double inch3 = 25.4 * 25.4 * 25.4;
    for (const json* d : {&mm, &cm}) {
        ResetRegistries();
        double cog[3];
        EXPECT_NEAR(Build(*d, "mmns_part_solid.prt", cog), 1400.0, 1400.0 * 1e-6);
        EXPECT_NEAR(cog[2], 1.5, 1e-6);
        ResetRegistries();
        EXPECT_NEAR(Build(*d, "inlbs_part_solid.prt", cog) * inch3, 1400.0, 1400.0 * 1e-6);
        EXPECT_NEAR(cog[2] * 25.4, 1.5, 1e-6);
    }
}

// ---- Read-back, lookups, control files ----

TEST_F(BuilderTest, DepthReadBackLogsAMatchForEveryBuiltPlan) {
    Build(Doc({RectSketch("s1", 0, 0, 20, 10), ExtrudeNode("e1", "s1", {{"n1Height", 5}, {"n2Height", 3}})}));
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[extrude][回读] 四元组对上：FROM_TYPE=128 TO_TYPE=262144 FROM_VAL=5 TO_VAL=3"), std::string::npos);
    EXPECT_EQ(log.find("四元组对不上"), std::string::npos);
}

TEST_F(BuilderTest, JsonArrayStringAtAndBoolOr) {
    std::string s;
    EXPECT_FALSE(zelto::JsonArrayStringAt(json{{"sketchIds", json::array()}}, "sketchIds", 0, &s));
    EXPECT_FALSE(zelto::JsonArrayStringAt(json{{"sketchIds", {5}}}, "sketchIds", 0, &s));
    EXPECT_TRUE(zelto::JsonArrayStringAt(json{{"sketchIds", {"s1", "s2"}}}, "sketchIds", 1, &s));
    EXPECT_EQ(s, "s2");
    EXPECT_TRUE(zelto::JsonBoolOr(json{{"k", true}}, "k", false));
    EXPECT_FALSE(zelto::JsonBoolOr(json{{"k", 1}}, "k", false));
}

TEST_F(BuilderTest, EngineMadeSketchesAreFoundInTheFeatureDataMap) {
    featureDataMap["s1:flip"] = {{"id", "s1:flip"}, {"matrix", {1, 0, 0, 0, 0, 0, 1, 0, 0, -2, 0, 0, 1, 2, 3, 1}}};
    double n[3], o[3];
    ASSERT_TRUE(zelto::SketchNormalWithFallback("s1:flip", n));
    EXPECT_NEAR(n[1], -1.0, 1e-12);
    EXPECT_FALSE(zelto::SketchNormalWithFallback("s1:noDangle", n));
    EXPECT_TRUE(zelto::SketchOriginWithFallback("s1:flip", o));
}

TEST_F(BuilderTest, ControlFilesAreReadAtEveryCall) {
    // The deployment root of the test binary is its own folder (or its parent for "bin").
    const std::string root = GetDeploymentRoot();
    ASSERT_FALSE(root.empty());
    const std::string side = root + "/zelto_matrlside.txt";
    if (std::filesystem::exists(side)) GTEST_SKIP() << "a material-side file is deployed beside the tests";
    EXPECT_EQ(zelto::ReadMaterialSideOverride(), 0);
    struct {
        const char* text;
        int value;
    } cases[] = {{" 2\n", 2}, {"0", 0}, {"4", 0}, {"-1", 0}, {"two", 0}, {"3", 3}};
    for (const auto& c : cases) {
        std::ofstream(side) << c.text;
        EXPECT_EQ(zelto::ReadMaterialSideOverride(), c.value) << c.text;
    }
    std::filesystem::remove(side);
    EXPECT_EQ(zelto::ReadMaterialSideOverride(), 0);
}

}  // namespace
