// Temporary parts: the sub-document a nested run builds, the registries kept across that run, the merge of
// one temporary part into another and the request-end clean-up.
#include <filesystem>
#include <fstream>

#include "brimlet/core/relations.h"
#include "brimlet/detail/color.h"
#include "brimlet/detail/gen_merge.h"
#include "brimlet/detail/pattern.h"
#include "brimlet/detail/round.h"
#include "brimlet/profile/helix.h"
#include "brimlet/run/temp_part.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "brimlet/snapshot/degrade.h"
#include "platform/win32/win32_sim.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

using buildertest::Doc;
using buildertest::RectSketch;
using nlohmann::json;

// Builds an extrude node of height 10 on a single sketch. The fields of `extra` are written last,
// so they add to the defaults or replace them.
json Extrude(const std::string& id, const std::string& sketch, json extra = json::object()) {
    json node = {{"id", id}, {"type", "extrude"}, {"name", id}, {"sketchIds", {sketch}}, {"n1Height", 10}};
    for (auto& [k, v] : extra.items()) node[k] = v;
    return node;
}

// Two 10×10×10 cubes, the second offset by 5 along x.
json TwoCubes() {
    // The bodies lie in the order s1, e1, s2, e2, so the tests below reach the extrudes as
    // bodies[1] and bodies[3]. The cubes share x 5 to 10, a slab of 5×10×10 = 500; their union is
    // 1000 + 1000 − 500 = 1500.
    return Doc({RectSketch("s1", 0, 0, 10, 10), Extrude("e1", "s1", {{"boolType", "new"}}),
                RectSketch("s2", 5, 0, 15, 10), Extrude("e2", "s2", {{"boolType", "new"}})});
}

// Gives each test a target path inside an existing output folder. The target part itself is not
// created here: its path decides where the temporary parts are put.
class TempPartTest : public buildertest::DeployedBuilderTest {
protected:
    void SetUp() override {
        DeployedBuilderTest::SetUp();
        target_ = dir_ + "/out/part1.prt";
        // The nested run saves its part into this folder, so it has to exist before a temporary
        // part is made.
        std::filesystem::create_directories(dir_ + "/out");
    }
    std::string Template() { return templates_ + "mmns_part_solid.prt"; }
    // Reads the ids in array order, so a comparison checks the order as well as the content. A
    // node without an id throws from at() and fails the test.
    static std::vector<std::string> Ids(const json& nodes) {
        std::vector<std::string> ids;
        for (const json& n : nodes) ids.push_back(n.at("id").get<std::string>());
        return ids;
    }
    std::string target_;
};

// The number in the file name comes from a counter that goes on between calls and may have been
// moved by earlier tests. The test therefore reads the first number and expects the later ones
// relative to it.
TEST_F(TempPartTest, PathsCountUpBesideTheTarget) {
    const std::string first = TempPartPath("D:\\out\\part1.prt");
    const std::string second = TempPartPath("D:\\out\\part1.prt");
    // Skips the eight letters of "zeltotmp"; stoi then reads the digits and stops at the dot of
    // ".prt".
    const int n = std::stoi(first.substr(first.find("zeltotmp") + 8));
    EXPECT_EQ(first, "D:\\out\\zeltotmp" + std::to_string(n) + ".prt");
    EXPECT_EQ(second, "D:\\out\\zeltotmp" + std::to_string(n + 1) + ".prt");
    // A target without a folder gets the current folder, written as ".\".
    EXPECT_EQ(TempPartPath("part1.prt"), ".\\zeltotmp" + std::to_string(n + 2) + ".prt");
    // Both separators count and the last one of either kind ends the folder: in a/b\c.prt that is
    // the backslash, which leaves a/b.
    EXPECT_EQ(DirectoryOfPath("a/b\\c.prt"), "a/b");
}

// A node is added after the nodes it depends on, and the node asked about is not part of its own
// result. For the sweep, sketchIds gives sa, profile gives sp, and path gives hx, whose edgeId
// needs sh first: sa, sp, sh, hx.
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
    // The set is handed to both calls below. An id found in it is not collected again, which is
    // what keeps shared dependencies from being added twice.
    std::set<std::string> seen;
    json out = json::array();
    CollectNodeDependencies(bodies, bodies[4], &seen, &out);
    EXPECT_EQ(Ids(out), (std::vector<std::string>{"sa", "sp", "sh", "hx"}));
    EXPECT_TRUE(seen.count("missing"));  // marked seen, adds nothing

    json holes = json::array();
    // The hole names sketch points, not nodes, so the sketch that holds them has to be found
    // through its geometries. v1 brings in sk; v2 lies in the same sketch and adds nothing.
    CollectNodeDependencies(bodies, bodies[6], &seen, &holes);
    EXPECT_EQ(Ids(holes), (std::vector<std::string>{"sk"}));
    // The message is logged for the point that brought the sketch in. With v1 first, sk is already
    // there when v2 is looked up, so v2 must leave no such line.
    EXPECT_EQ(EngineLog().find("[bool] 临时零件：孔 h1 的定位图元 v2"), std::string::npos);
    EXPECT_NE(EngineLog().find("[bool] 临时零件：孔 h1 的定位图元 v1 在草图 sk 里 —— 补进子文档"), std::string::npos);
}

// The registries a nested run clears or fills and the outer build reads afterwards, as one JSON value each.
json OuterRegistries() {
    // Turning the registries into JSON gives one comparison for types that differ widely, and a
    // mismatch can be reported under the registry's name. A registry added to the nested run's
    // save and restore needs a key here to be covered.
    json r;
    r["datumPlaneNames"] = DatumPlaneNameCache;
    r["sketchRotationAxes"] = SketchRotationAxisRegistry;
    r["isolatedNodes"] = g_isolatedNodes;
    r["isolatedNodeBody"] = g_isolatedNodeBody;
    r["mergeFeaturesByBody"] = g_mergeFeaturesByBody;
    r["patternLeaders"] = g_patternLeaders;
    r["colour"] = {g_wholeModelColorState, g_wholeModelColorNodeId, g_coloredIsolatedBodies};
    r["deferredFillets"] = zelto::g_deferredFillets;
    r["degrade"] = {degradeContext.active,  degradeContext.forceLevel,   degradeContext.features,
                    degradeContext.byLevel, degradeContext.prevSnapshot, degradeContext.prevSnapshotVolume};
    // The structs are spelled out field by field, as arrays. A field that is not listed here is
    // not compared.
    for (const auto& [id, a] : g_helixAxes) r["helixAxes"][id] = {a.axisFoot, a.axisDir};
    for (const auto& [id, h] : g_helixRecords)
        r["helixRecords"][id] = {h.csysId,  h.equation, h.label,         h.axisFoot, h.zeroDir,    h.quarterDir,
                                 h.axisDir, h.radius,   h.startAngleDeg, h.sweepDeg, h.axialLength};
    // push_back turns a missing value into an array, so an empty registry leaves no key at all.
    // The comparison in the test below has to cope with that.
    for (const SketchDimRelation& d : sketchDimRelations)
        r["sketchDimRelations"].push_back({d.symbol, d.expression, d.isAngle, d.source});
    r["relationParamNames"] = relationParamNames;
    for (const auto& [sketch, entries] : zelto::SketchDimRegistry)
        for (const zelto::SketchDimEntry& e : entries)
            r["sketchDims"][sketch].push_back({e.sdId, e.name, e.expr, e.isAngle, e.declared, e.measured});
    return r;
}

// Seeds the registries with values the nested run would disturb if it did not put them back, takes
// copies, runs the nested build and compares. The values need not fit the two cubes; they only
// have to be recognisable and not empty.
TEST_F(TempPartTest, NestedBuildLeavesTheOuterRegistriesAsTheyWere) {
    Build(TwoCubes());
    // Seeded before the copies are taken, so that the name registry is not compared while empty.
    FeatureNameRegistry["e1"] = "E1";
    // What an outer build would hold by now: a helix a later sweep follows, the relations of dimensions
    // driven by parameters, an isolated body with its merge, pattern leaders, colours and the snapshot shell.
    DatumPlaneNameCache["front_off"] = "DTM7";
    SketchRotationAxisRegistry["s1"] = {{"axis", "y"}};
    g_isolatedNodes = {"e1", "e2"};
    g_isolatedNodeBody = {{"e1", "e1"}, {"e2", "e1"}};
    g_mergeFeaturesByBody["e1"] = {41, 42};
    g_patternLeaders["P1"] = {17};
    g_wholeModelColorState = 2;
    g_wholeModelColorNodeId = "c1";
    g_coloredIsolatedBodies["e1"] = "c1";
    zelto::g_deferredFillets = {json{{"id", "f1"}, {"type", "fillet"}}};
    degradeContext.active = true;
    degradeContext.forceLevel["e2"] = "F2";
    degradeContext.features = json::array({{{"id", "e1"}, {"level", "F0"}}});
    degradeContext.byLevel["F0"] = 1;
    degradeContext.prevSnapshot = "snap/e1.stp";
    degradeContext.prevSnapshotVolume = 1000;
    HelixAxis axis;
    axis.axisFoot[0] = 3;
    g_helixAxes["hx"] = axis;
    HelixRecord helix;
    helix.equation = "r=5";
    helix.label = "HX";
    helix.radius = 5;
    helix.sweepDeg = 720;
    helix.axialLength = 12;
    g_helixRecords["hx"] = helix;
    sketchDimRelations.push_back({"d12", "width*2", false, "s1.c1"});
    relationParamNames["width"] = "WIDTH";
    zelto::SketchDimRegistry["s1"] = {{12, "c1", "=width*2", false, 10, 10, true}};
    // Taken after the last seed and before the nested run. A seed set later than this would show
    // up as a change the nested run did not make.
    const json registries = OuterRegistries();
    // These are copies by value, as are the ones that follow; a reference would follow the live
    // map and compare it with itself.
    const auto features = featureMap;
    const auto sketches = sketchFeatureMap;
    const auto names = FeatureNameRegistry;
    const auto data = featureDataMap;
    const zelto::V2Document doc = zelto::g_v2doc;
    const std::size_t flushed = zelto::g_v2WarningFlushIndex;
    const std::size_t warnings = featureWarnings.size();

    std::string temp;
    // The group names just the two extrudes. Their sketches s1 and s2 have to be found as
    // dependencies and put into the sub-document.
    ASSERT_EQ(MakeTempPartFromNodes(doc_["bodies"], {"e1", "e2"}, Template(), target_, &temp), 0);
    EXPECT_EQ(DirectoryOfPath(temp), dir_ + "/out");
    double volume = 0;
    // The volume is read back from the temporary part, which proves that the nested run built a
    // solid and did not merely return 0.
    ASSERT_TRUE(TempPartVolume(temp, &volume));
    EXPECT_NEAR(volume, 1500, 1e-6);  // e2 became an "add" to e1's body

    EXPECT_EQ(featureMap, features);
    EXPECT_EQ(sketchFeatureMap, sketches);
    EXPECT_EQ(FeatureNameRegistry, names);
    EXPECT_EQ(featureDataMap, data);
    // The parsed document is a global too. Were the sub-document left in its place, the outer
    // build would go on with the wrong bodies and feature index.
    EXPECT_EQ(zelto::g_v2doc.root, doc.root);
    EXPECT_EQ(zelto::g_v2doc.bodies, doc.bodies);
    EXPECT_EQ(zelto::g_v2doc.featureIndex, doc.featureIndex);
    EXPECT_EQ(zelto::g_v2doc.warnings, doc.warnings);
    EXPECT_EQ(zelto::g_v2doc.lengthToMm, doc.lengthToMm);
    // The index marks how far the document's warnings have been passed on, so it has to return
    // together with the warnings it counts; otherwise some would be passed on twice or not at all.
    EXPECT_EQ(zelto::g_v2WarningFlushIndex, flushed);
    const json after = OuterRegistries();
    // Looks a missing key up as null, so a registry emptied by the nested run fails under its own
    // name instead of throwing. The loop goes over the keys from before the run, which the seeds
    // above have filled.
    for (auto& [name, value] : registries.items()) EXPECT_EQ(after.value(name, json()), value) << name;
    EXPECT_FALSE(IsNestedTempPartBuild());
    // Warnings are the exception to the restoring: the nested run may add its own, but those
    // already present must not be lost.
    EXPECT_GE(featureWarnings.size(), warnings);
    EXPECT_TRUE(TempPartFiles().empty());  // a successful build is registered by its user

    // Nothing seeded here reaches the tests after this one.
    degradeContext = DegradeContext();
    g_helixAxes.clear();
    g_helixRecords.clear();
    sketchDimRelations.clear();
    relationParamNames.clear();
    zelto::SketchDimRegistry.clear();
    g_isolatedNodes.clear();
    g_isolatedNodeBody.clear();
    g_mergeFeaturesByBody.clear();
    g_patternLeaders.clear();
    g_wholeModelColorState = 0;
    g_wholeModelColorNodeId.clear();
    g_coloredIsolatedBodies.clear();
    zelto::g_deferredFillets.clear();
}

// Checks the two refusal codes: −2 for a group without nodes, −4 for a group that names a node or
// sketch that cannot be found.
TEST_F(TempPartTest, UnbuildableGroupsAreRefused) {
    Build(TwoCubes());
    std::string temp;
    EXPECT_EQ(MakeTempPartFromNodes(doc_["bodies"], {}, Template(), target_, &temp), -2);
    // A copy is changed, so doc_ keeps its valid e1 for the "ghost" case below.
    json bodies = doc_["bodies"];
    bodies[1]["sketchIds"] = {"nowhere"};
    EXPECT_EQ(MakeTempPartFromNodes(bodies, {"e1"}, Template(), target_, &temp), -4);
    EXPECT_NE(EngineLog().find("[bool] 建临时零件：这组节点一张草图都取不到"), std::string::npos);
    // e1 can be built by itself here. One unknown id is enough to refuse the whole group, so no
    // part with a silent gap results.
    EXPECT_EQ(MakeTempPartFromNodes(doc_["bodies"], {"e1", "ghost"}, Template(), target_, &temp), -4);
    EXPECT_NE(EngineLog().find("[bool] 建临时零件：节点 ghost 不在序列里"), std::string::npos);
    // The single-node entry point gives the same −4 for an extrude whose sketch is missing.
    EXPECT_EQ(MakeSingleNodeTempPart(bodies, bodies[1], Template(), target_, &temp), -4);
}

// Merges the second cube into the first in each mode. Add gives 1500; remove keeps x 0 to 5 of the
// first cube and intersect keeps x 5 to 10, 500 each.
TEST_F(TempPartTest, MergedTempPartsAndTheirMeasurements) {
    Build(TwoCubes());
    const struct {
        int mode;
        double volume;
    } cases[] = {{kGenMergeAdd, 1500}, {kGenMergeRemove, 500}, {kGenMergeIntersect, 500}};
    // Both parts are made anew in each round, because the merge changes its first part in place.
    for (const auto& c : cases) {
        std::string a, b;
        ASSERT_EQ(MakeSingleNodeTempPart(doc_["bodies"], doc_["bodies"][1], Template(), target_, &a), 0);
        ASSERT_EQ(MakeSingleNodeTempPart(doc_["bodies"], doc_["bodies"][3], Template(), target_, &b), 0);
        double v = -1;
        EXPECT_EQ(MergeTempParts(a, b, c.mode, &v), 0);
        EXPECT_NEAR(v, c.volume, 1e-6) << c.mode;
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        // Measures the first part again on its own, which shows that the merged solid is held in
        // `a` and not merely reported through the volume argument.
        ASSERT_TRUE(MeasureTempPart(a, &v, lo, hi));
        EXPECT_NEAR(v, c.volume, 1e-6);
    }
    // A value no measurement here gives, so that a write to the output on failure would be
    // noticed.
    double untouched = 42;
    double lo[3], hi[3];
    EXPECT_FALSE(MeasureTempPart(dir_ + "/out/none.prt", &untouched, lo, hi));
    EXPECT_EQ(untouched, 42);
    // A null second argument is refused with a code of its own, before a feature is made in the
    // open part.
    EXPECT_EQ(CreateGenMergeFeature(part_, nullptr, 1, 2), -2);
}

// Runs the clean-up twice, first without and then with the keep file in the plugin folder. The
// file is left empty: its presence alone is the switch. In both rounds the temporary parts leave
// the session; the switch decides just about the files on disk.
TEST_F(TempPartTest, RequestEndDeletesTheFilesAndErasesTheParts) {
    Build(TwoCubes());
    // A part whose name does not start with "zeltotmp". It has to outlive both rounds, since the
    // clean-up chooses the parts to erase by that prefix.
    ProMdl users = NewPart("users_own");
    for (bool keep : {false, true}) {
        const std::string keepFile = dir_ + "/plugin/zelto_keep_bool_tmp.txt";
        if (keep) std::ofstream(keepFile) << "";
        std::string temp;
        ASSERT_EQ(MakeSingleNodeTempPart(doc_["bodies"], doc_["bodies"][1], Template(), target_, &temp), 0);
        // A successful build does not register its file, so the caller has to do it; the list is
        // what the clean-up works from.
        RegisterTempPartFile(temp);
        // Joins the bare file name to the folder with a forward slash, so the checks on disk do
        // not depend on the separator used in `temp`.
        const std::string file = dir_ + "/out/" + temp.substr(temp.find("zeltotmp"));
        ASSERT_TRUE(std::filesystem::exists(file));
        ASSERT_TRUE(std::filesystem::exists(file + ".1"));  // the nested run's save
        // One in the second round as well: the first round's part must be gone by then.
        EXPECT_EQ(CountTempPartsInSession(), 1);

        CleanupTempParts();
        EXPECT_TRUE(TempPartFiles().empty());
        // One check serves both rounds: the files exist afterwards exactly when the keep file
        // does.
        EXPECT_EQ(std::filesystem::exists(file), keep);
        EXPECT_EQ(std::filesystem::exists(file + ".1"), keep);
        // The count is taken after control has gone back to the host; the test does not expect the
        // parts to be gone before that.
        simhost::ReturnToHost();
        EXPECT_EQ(CountTempPartsInSession(), 0);
        // The part and its ".1" version are both deleted without the keep file, yet the message
        // counts them as 1, that is, per registered part.
        EXPECT_NE(EngineLog().find(keep ? "[bool] 请求收尾：会话内 zeltotmp* 1 个，删文件 0 个"
                                        : "[bool] 请求收尾：会话内 zeltotmp* 1 个，删文件 1 个"),
                  std::string::npos);
        // A model of the user's that no window shows stays; the next round builds afresh.
        Build(TwoCubes());
    }
    EXPECT_NE(EngineLog().find("[bool] zelto_keep_bool_tmp.txt 存在 —— 保留 1 个临时零件不删"), std::string::npos);
    ProMdl again = nullptr;
    EXPECT_EQ(ProMdlnameInit(u"users_own", PRO_MDL_PART, &again), PRO_TK_NO_ERROR);
    // The same handle as at the start shows that the part stayed in the session and was not erased
    // and loaded again.
    EXPECT_EQ(again, users);
}

}  // namespace
