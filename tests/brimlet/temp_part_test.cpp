// Temporary parts: the sub-document a nested run builds, the registries kept across that run, the merge of
// one temporary part into another and the request-end clean-up.
#include <filesystem>
#include <fstream>

#include "brimlet/gen_merge.h"
#include "brimlet/temp_part.h"
#include "platform/win32/win32_sim.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

using buildertest::Doc;
using buildertest::RectSketch;
using nlohmann::json;

json Extrude(const std::string& id, const std::string& sketch, json extra = json::object()) {
    json node = {{"id", id}, {"type", "extrude"}, {"name", id}, {"sketchIds", {sketch}}, {"n1Height", 10}};
    for (auto& [k, v] : extra.items()) node[k] = v;
    return node;
}

// Two 10×10×10 cubes, the second offset by 5 along x.
json TwoCubes() {
    return Doc({RectSketch("s1", 0, 0, 10, 10), Extrude("e1", "s1", {{"boolType", "new"}}),
                RectSketch("s2", 5, 0, 15, 10), Extrude("e2", "s2", {{"boolType", "new"}})});
}

class TempPartTest : public buildertest::DeployedBuilderTest {
protected:
    void SetUp() override {
        DeployedBuilderTest::SetUp();
        target_ = dir_ + "/out/part1.prt";
        std::filesystem::create_directories(dir_ + "/out");
        TempPartFiles().clear();
    }
    void TearDown() override {
        TempPartFiles().clear();
        DeployedBuilderTest::TearDown();
    }
    std::string Template() { return templates_ + "mmns_part_solid.prt"; }
    static std::vector<std::string> Ids(const json& nodes) {
        std::vector<std::string> ids;
        for (const json& n : nodes) ids.push_back(n.at("id").get<std::string>());
        return ids;
    }
    std::string target_;
};

TEST_F(TempPartTest, PathsCountUpBesideTheTarget) {
    const std::string first = TempPartPath("D:\\out\\part1.prt");
    const std::string second = TempPartPath("D:\\out\\part1.prt");
    const int n = std::stoi(first.substr(first.find("zeltotmp") + 8));
    EXPECT_EQ(first, "D:\\out\\zeltotmp" + std::to_string(n) + ".prt");
    EXPECT_EQ(second, "D:\\out\\zeltotmp" + std::to_string(n + 1) + ".prt");
    EXPECT_EQ(TempPartPath("part1.prt"), ".\\zeltotmp" + std::to_string(n + 2) + ".prt");
    EXPECT_EQ(DirectoryOfPath("a/b\\c.prt"), "a/b");
}

TEST_F(TempPartTest, DependencyClosureKeepsDiscoveryOrderAndEachNodeOnce) {
    const json bodies = {
        RectSketch("sa", 0, 0, 1, 1),
        RectSketch("sp", 0, 0, 1, 1),
        RectSketch("sh", 0, 0, 1, 1),
        {{"id", "hx"}, {"type", "helix"}, {"edgeId", {{"sketch", "sh"}, {"geom", "g1"}}}},
        {{"id", "sw"}, {"type", "sweep"}, {"sketchIds", {"sa", "missing"}}, {"profile", "sp"}, {"path", {"hx"}}},
        {{"id", "sk"},
         {"type", "sketch"},
         {"geometries", {{{"id", "v1"}, {"type", "vertex"}}, {{"id", "v2"}, {"type", "vertex"}}}}},
        {{"id", "h1"}, {"type", "hole"}, {"locations", {"v1", "v2"}}},
    };
    std::set<std::string> seen;
    json out = json::array();
    CollectNodeDependencies(bodies, bodies[4], &seen, &out);
    EXPECT_EQ(Ids(out), (std::vector<std::string>{"sa", "sp", "sh", "hx"}));
    EXPECT_TRUE(seen.count("missing"));  // marked seen, adds nothing

    json holes = json::array();
    CollectNodeDependencies(bodies, bodies[6], &seen, &holes);
    EXPECT_EQ(Ids(holes), (std::vector<std::string>{"sk"}));
    EXPECT_EQ(EngineLog().find("[bool] 临时零件：孔 h1 的定位图元 v2"), std::string::npos);
    EXPECT_NE(EngineLog().find("[bool] 临时零件：孔 h1 的定位图元 v1 在草图 sk 里 —— 补进子文档"), std::string::npos);
}

TEST_F(TempPartTest, NestedBuildLeavesTheOuterRegistriesAsTheyWere) {
    Build(TwoCubes());
    FeatureNameRegistry["e1"] = "E1";
    const auto features = featureMap;
    const auto sketches = sketchFeatureMap;
    const auto names = FeatureNameRegistry;
    const auto data = featureDataMap;
    const zelto::V2Document doc = zelto::g_v2doc;
    const std::size_t flushed = zelto::g_v2WarningFlushIndex;
    const std::size_t warnings = featureWarnings.size();

    std::string temp;
    ASSERT_EQ(MakeTempPartFromNodes(doc_["bodies"], {"e1", "e2"}, Template(), target_, &temp), 0);
    EXPECT_EQ(DirectoryOfPath(temp), dir_ + "/out");
    double volume = 0;
    ASSERT_TRUE(TempPartVolume(temp, &volume));
    EXPECT_NEAR(volume, 1500, 1e-6);  // e2 became an "add" to e1's body

    EXPECT_EQ(featureMap, features);
    EXPECT_EQ(sketchFeatureMap, sketches);
    EXPECT_EQ(FeatureNameRegistry, names);
    EXPECT_EQ(featureDataMap, data);
    EXPECT_EQ(zelto::g_v2doc.root, doc.root);
    EXPECT_EQ(zelto::g_v2doc.bodies, doc.bodies);
    EXPECT_EQ(zelto::g_v2doc.featureIndex, doc.featureIndex);
    EXPECT_EQ(zelto::g_v2doc.warnings, doc.warnings);
    EXPECT_EQ(zelto::g_v2doc.lengthToMm, doc.lengthToMm);
    EXPECT_EQ(zelto::g_v2WarningFlushIndex, flushed);
    EXPECT_FALSE(IsNestedTempPartBuild());
    EXPECT_GE(featureWarnings.size(), warnings);
    EXPECT_TRUE(TempPartFiles().empty());  // a successful build is registered by its user
}

TEST_F(TempPartTest, UnbuildableGroupsAreRefused) {
    Build(TwoCubes());
    std::string temp;
    EXPECT_EQ(MakeTempPartFromNodes(doc_["bodies"], {}, Template(), target_, &temp), -2);
    json bodies = doc_["bodies"];
    bodies[1]["sketchIds"] = {"nowhere"};
    EXPECT_EQ(MakeTempPartFromNodes(bodies, {"e1"}, Template(), target_, &temp), -4);
    EXPECT_NE(EngineLog().find("[bool] 建临时零件：这组节点一张草图都取不到"), std::string::npos);
    EXPECT_EQ(MakeTempPartFromNodes(doc_["bodies"], {"e1", "ghost"}, Template(), target_, &temp), -4);
    EXPECT_NE(EngineLog().find("[bool] 建临时零件：节点 ghost 不在序列里"), std::string::npos);
    EXPECT_EQ(MakeSingleNodeTempPart(bodies, bodies[1], Template(), target_, &temp), -4);
}

TEST_F(TempPartTest, MergedTempPartsAndTheirMeasurements) {
    Build(TwoCubes());
    const struct {
        int mode;
        double volume;
    } cases[] = {{kGenMergeAdd, 1500}, {kGenMergeRemove, 500}, {kGenMergeIntersect, 500}};
    for (const auto& c : cases) {
        std::string a, b;
        ASSERT_EQ(MakeSingleNodeTempPart(doc_["bodies"], doc_["bodies"][1], Template(), target_, &a), 0);
        ASSERT_EQ(MakeSingleNodeTempPart(doc_["bodies"], doc_["bodies"][3], Template(), target_, &b), 0);
        double v = -1;
        EXPECT_EQ(MergeTempParts(a, b, c.mode, &v), 0);
        EXPECT_NEAR(v, c.volume, 1e-6) << c.mode;
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        ASSERT_TRUE(MeasureTempPart(a, &v, lo, hi));
        EXPECT_NEAR(v, c.volume, 1e-6);
    }
    double untouched = 42;
    double lo[3], hi[3];
    EXPECT_FALSE(MeasureTempPart(dir_ + "/out/none.prt", &untouched, lo, hi));
    EXPECT_EQ(untouched, 42);
    EXPECT_EQ(CreateGenMergeFeature(part_, nullptr, 1, 2), -2);
}

TEST_F(TempPartTest, RequestEndDeletesTheFilesAndErasesTheParts) {
    Build(TwoCubes());
    ProMdl users = NewPart("users_own");
    for (bool keep : {false, true}) {
        const std::string keepFile = dir_ + "/plugin/zelto_keep_bool_tmp.txt";
        if (keep) std::ofstream(keepFile) << "";
        std::string temp;
        ASSERT_EQ(MakeSingleNodeTempPart(doc_["bodies"], doc_["bodies"][1], Template(), target_, &temp), 0);
        RegisterTempPartFile(temp);
        const std::string file = dir_ + "/out/" + temp.substr(temp.find("zeltotmp"));
        ASSERT_TRUE(std::filesystem::exists(file));
        ASSERT_TRUE(std::filesystem::exists(file + ".1"));  // the nested run's save
        EXPECT_EQ(CountTempPartsInSession(), 1);

        CleanupTempParts();
        EXPECT_TRUE(TempPartFiles().empty());
        EXPECT_EQ(std::filesystem::exists(file), keep);
        EXPECT_EQ(std::filesystem::exists(file + ".1"), keep);
        simhost::ReturnToHost();
        EXPECT_EQ(CountTempPartsInSession(), 0);
        EXPECT_NE(EngineLog().find(keep ? "[bool] 请求收尾：会话内 zeltotmp* 1 个，删文件 0 个"
                                        : "[bool] 请求收尾：会话内 zeltotmp* 1 个，删文件 1 个"),
                  std::string::npos);
        // A model of the user's that no window shows stays; the next round builds afresh.
        Build(TwoCubes());
    }
    EXPECT_NE(EngineLog().find("[bool] zelto_keep_bool_tmp.txt 存在 —— 保留 1 个临时零件不删"), std::string::npos);
    ProMdl again = nullptr;
    EXPECT_EQ(ProMdlnameInit(u"users_own", PRO_MDL_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_EQ(again, users);
}

}  // namespace
