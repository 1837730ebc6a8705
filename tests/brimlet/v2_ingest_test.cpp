/*
 * Checks how a received v2 document becomes the engine's current one. V2Ingest edits the JSON tree
 * in place and fills the global g_v2doc with a pointer to its bodies, a feature index and
 * warnings, which FlushV2Warnings then copies into featureWarnings. The sketch tests call the
 * normalising functions directly; these turn raw coordinates and expressions into plain millimetre
 * numbers. Document, flush index and default unit are global, so a test that changes them either
 * derives from IngestTest or restores them by hand. Ingest has to run before a flush, because it
 * sets the flush index back to zero.
 */
#include "brimlet/core/v2_ingest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brimlet/core/export_common.h"
#include "common/v2_numeric.h"
#include "tests/support/files.h"
#include "tests/support/small_stack.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Ingest reads the request's fallback unit; every test here names mm and restores the previous one.
class IngestTest : public ::testing::Test {
protected:
    // The default unit has to be read before it is overridden, otherwise TearDown would put mm
    // back instead of the value that earlier code had set.
    void SetUp() override {
        saved_ = GetDefaultLengthUnitOption();
        SetDefaultLengthUnitOption(kLengthMm);
        ResetEngineState();
    }
    void TearDown() override {
        SetDefaultLengthUnitOption(saved_);
        ResetEngineState();
    }

private:
    LengthUnit saved_ = kLengthCm;
};

// Collects the file stems, so "a.json" becomes "a". The stem serves twice: the test body appends
// ".json" again to open the file, and the suite uses it as the test name. A directory that does
// not exist makes directory_iterator throw.
std::vector<std::string> FixtureNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(QUORVANE_FIXTURES) / "v2_ingest")) {
        if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
    }
    // Directory iteration has no specified order; sorting gives the same test sequence on each
    // machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Combines the reset and unit handling of IngestTest with a string parameter, the stem of one
// fixture file.
class IngestFixture : public IngestTest, public ::testing::WithParamInterface<std::string> {};

// Each fixture: a received document, and the bodies and document warnings that ingest leaves.
TEST_P(IngestFixture, LeavesExpectedBodiesAndWarnings) {
    const json fixture = testsupport::ReadJsonFixture("v2_ingest/" + GetParam() + ".json");
    // This is a copy because ingest rewrites the document in place, while `want` stays a reference
    // into the unchanged fixture.
    json document = fixture.at("document");
    const json& want = fixture.at("expect");
    // Both flags are raised first so that the checks below can tell "cleared by the load" from
    // "never set". After a rejected document they must still be true.
    g_unitBound = true;
    g_unitGuardWarned = true;

    std::string error;
    const bool accepted = V2Ingest(document, &error);
    EXPECT_EQ(accepted, want.at("accepted").get<bool>());
    // The error text is optional in a fixture. Without the key, only the verdict, the bodies and
    // the warnings are compared.
    if (want.contains("error")) {
        EXPECT_EQ(error, want["error"].get<std::string>());
    }
    // The bodies are compared for rejected documents too. at() throws when the key is absent, so a
    // fixture needs "bodies" in both its document and its expectation.
    EXPECT_EQ(document.at("bodies"), want.at("bodies"));
    EXPECT_EQ(g_v2doc.warnings, want.at("warnings").get<std::vector<std::string>>());
    // The binding flags are cleared only by a successful load.
    EXPECT_EQ(g_unitBound, !accepted);
    EXPECT_EQ(g_unitGuardWarned, !accepted);
    if (accepted) {
        // The comparison is between addresses: g_v2doc.bodies points into the caller's tree and is
        // no copy. The document must therefore outlive every use of g_v2doc.bodies, and replacing
        // the document would leave the pointer stale.
        EXPECT_EQ(g_v2doc.bodies, &document["bodies"]);
    }
}

// The generator returns the stem as the test name. GoogleTest accepts only letters, digits and
// underscores there and requires unique names, so a fixture file called "a-b.json" would be
// refused.
INSTANTIATE_TEST_SUITE_P(Documents, IngestFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// With false as the third argument, the _v2Norm marks on both the sketch and its line survive
// ingest. The whole tree is compared, so an added, dropped or changed member fails the test.
TEST_F(IngestTest, EngineSubDocumentKeepsItsStashKeys) {
    json document = json::parse(R"({"version":2,"units":{"length":"mm"},
        "bodies":[{"id":"sk","type":"sketch","_v2Norm":true,
                   "geometries":[{"id":"g","type":"line","x1":0,"y1":0,"x2":1,"y2":0,"_v2Norm":true}]}]})");
    const json before = document;
    ASSERT_TRUE(V2Ingest(document, nullptr, false));
    EXPECT_EQ(document, before);
    EXPECT_TRUE(g_v2doc.warnings.empty());
}

// Plants leftovers from an earlier document and checks that ingest replaces them. A flush index
// still at 5 would lie beyond the single warning of the new document, and the stale index entry
// would name a feature that the new document does not have.
TEST_F(IngestTest, ResetsTheCurrentDocumentAndFlushIndex) {
    g_v2doc.warnings.push_back("old");
    g_v2doc.featureIndex["stale"] = nullptr;
    g_v2WarningFlushIndex = 5;
    json document = json::parse(R"({"version":2,"bodies":[{"id":"x","type":"extrude"}]})");
    ASSERT_TRUE(V2Ingest(document, nullptr));
    EXPECT_EQ(g_v2WarningFlushIndex, 0u);
    EXPECT_EQ(g_v2doc.featureIndex.count("stale"), 0u);
    EXPECT_EQ(g_v2doc.featureIndex.count("x"), 1u);
    // mm is the fallback this test set; the document names none.
    EXPECT_EQ(g_v2doc.lengthUnit, kLengthMm);
    // The version is given, so the only warning is the one about the absent unit, and it has to
    // name the fallback that was applied.
    ASSERT_EQ(g_v2doc.warnings.size(), 1u);
    EXPECT_NE(g_v2doc.warnings[0].find("按缺省单位【mm】"), std::string::npos);
}

// Members of the wrong shape inside a well-formed version 2 document are not a reason to reject
// it: each text here must be accepted without an exception. The set covers non-object bodies,
// scalars where lists belong, unfinished expressions such as "=p((" and the product 1e308*10,
// which overflows a double.
TEST_F(IngestTest, MalformedDocumentsNeverThrow) {
    const char* documents[] = {
        R"({"version":2,"bodies":[null,1,"s",[],{}]})",
        R"({"version":2,"bodies":[{"id":"a","type":"extrude","boolType":"add","boolSolids":{"x":1},"contours":7,
             "sketch":5},{"id":"s","type":"sketch","geometries":"x","constraints":3}]})",
        R"({"version":2,"bodies":[{"id":"s","type":"sketch","geometries":[{"type":"line","x1":"a"},7,null]},
             {"id":"e","type":"extrude","sketch":"s","contours":[["a",1],{"x":[]}],"boolType":"new"},
             {"id":"r","type":"rotate","sketch":["s"],"rotateAxis":9}]})",
        R"({"version":2,"bodies":[{"id":"s","type":"sketch","geometries":[{"id":"l","type":"line","x1":0,"y1":0,
             "x2":1e308,"y2":"=1e308*10"}]},{"id":"e","type":"extrude","sketch":"s"}]})",
        R"({"version":2,"parameters":[{"id":"p","expr":7},{"id":"q","expr":"=p(("}],"bodies":[]})",
        R"({"version":2,"bodies":[{"id":"a","type":"extrude","snapshot":5},{"id":"b","snapshot":{"x":[]}},
             {"id":"c","snapshot":"C:\\local\\c.stp"},{"id":"s","type":"sketch","geometries":[],"_v2Norm":7}]})",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        json document = json::parse(text);
        std::string error;
        // Starting from false means that a throw also fails the acceptance check, since the
        // assignment inside EXPECT_NO_THROW is then never reached.
        bool accepted = false;
        EXPECT_NO_THROW(accepted = V2Ingest(document, &error));
        EXPECT_TRUE(accepted) << error;
    }
}

// Wraps one edge object in 20,000 arrays and ingests it with 256 KiB of stack, which is about 13
// bytes per level. Any walk that calls itself once per level would overflow, so code that visits
// members has to keep its own work list or loop.
TEST_F(IngestTest, DeeplyNestedMembersAreWalkedWithoutRecursion) {
    // 20,000 levels on a 256 KiB stack: a frame per level would need several times that.
    const int depth = 20000;
    std::string text = R"({"version":2,"bodies":[{"id":"n","type":"fillet","edges":)";
    for (int i = 0; i < depth; ++i) text += "[";
    text += R"({"topoType":"edge","milts":[4]})";
    for (int i = 0; i < depth; ++i) text += "]";
    text += "}]}";
    json document = json::parse(text);
    bool accepted = false;
    // Only the ingest call runs on the small stack; building and parsing the text stay outside, so
    // the limit measures V2Ingest alone.
    RunOnSmallStack(256 * 1024, [&] { accepted = V2Ingest(document, nullptr); });
    ASSERT_TRUE(accepted);
    // Descends by moving a pointer, which neither recurses nor copies the nested arrays.
    const json* v = &document["bodies"][0]["edges"];
    for (int i = 0; i < depth; ++i) v = &(*v)[0];
    // The innermost object arrived with "milts" only. Finding "mults" with the same list proves
    // that the walk reached the bottom level and did not merely stop early without failing.
    EXPECT_EQ((*v)["mults"], json::array({4}));
}

// The flush index remembers how far warnings were copied. Three warnings give three records, a
// repeated flush adds none, and a fourth warning adds exactly one.
TEST_F(IngestTest, FlushCopiesEachWarningOnce) {
    json document = json::parse(R"({"units":{"length":"mm"},"bodies":[]})");
    ASSERT_TRUE(V2Ingest(document, nullptr));
    AddV2Warning(g_v2doc, "w2");
    AddV2Warning(g_v2doc, "w3");
    ASSERT_EQ(g_v2doc.warnings.size(), 3u);  // the missing version, then the two above

    FlushV2Warnings("document");
    // This has to be a fatal check, because the loop below indexes three records.
    ASSERT_EQ(featureWarnings.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const FeatureWarning& w = featureWarnings[i];
        // Document warnings belong to no feature, hence the id -1 and the empty name. With level,
        // kind and lossClass all zero, a record must not count as geometry loss.
        EXPECT_EQ(w.featId, -1);
        EXPECT_EQ(w.featName, "");
        EXPECT_EQ(w.creoType, "document");
        EXPECT_EQ(w.reason, g_v2doc.warnings[i]);
        EXPECT_EQ(w.level, 0);
        EXPECT_EQ(w.kind, 0);
        EXPECT_EQ(w.lossClass, 0);
        EXPECT_FALSE(IsGeometryLoss(w));
    }
    FlushV2Warnings("document");
    EXPECT_EQ(featureWarnings.size(), 3u);
    AddV2Warning(g_v2doc, "w4");
    // The label belongs to the flush call and not to the warning: without an argument the new
    // record gets "v2", while the earlier three were written with "document".
    FlushV2Warnings();
    ASSERT_EQ(featureWarnings.size(), 4u);
    EXPECT_EQ(featureWarnings[3].reason, "w4");
    EXPECT_EQ(featureWarnings[3].creoType, "v2");
}

// Setting kLengthUnknown makes the getter answer centimetres, so callers never read the unknown
// value back after this call. The test does not use IngestTest and therefore saves and restores
// the option itself; its checks are non-fatal, so the restore is reached even when one fails.
TEST(IngestUnitOption, ZeroMeansCentimetres) {
    const LengthUnit saved = GetDefaultLengthUnitOption();
    SetDefaultLengthUnitOption(kLengthUnknown);
    EXPECT_EQ(GetDefaultLengthUnitOption(), kLengthCm);
    SetDefaultLengthUnitOption(kLengthMm);
    EXPECT_EQ(GetDefaultLengthUnitOption(), kLengthMm);
    SetDefaultLengthUnitOption(saved);
}

// Pins which sketch entities count as buildable. Only the boolean true makes an entity
// construction geometry, so the number 1 does not. The mere presence of _v2Bad excludes an entity,
// even with the value false. An object without a type is accepted, while strings and arrays are
// not.
TEST(IngestEntities, BuildableEntities) {
    struct Case {
        const char* entity;
        bool buildable;
    };
    const Case cases[] = {
        {R"({"type":"line"})", true},
        {R"({"type":"vertex"})", false},
        {R"({"type":"line","construction":true})", false},
        {R"({"type":"line","construction":1})", true},
        {R"({"type":"line","construction":false})", true},
        {R"({"type":"arc","_v2Bad":false})", false},
        {R"({})", true},
        {R"("line")", false},
        {R"([{"type":"line"}])", false},
    };
    // The same entities are gathered into one sketch, so the counter must agree with the
    // single-entity test: four of the nine are buildable.
    json sketch = {{"geometries", json::array()}};
    size_t expected = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(IsBuildableEntity(json::parse(c.entity)), c.buildable) << c.entity;
        sketch["geometries"].push_back(json::parse(c.entity));
        expected += c.buildable;
    }
    EXPECT_EQ(SketchHasBuildableEntities(sketch), expected);
    EXPECT_EQ(SketchHasBuildableEntities(json::parse(R"({"id":"s"})")), 0u);
    // An object in place of the geometries array counts as zero entities; its members are not
    // treated as a list.
    EXPECT_EQ(SketchHasBuildableEntities(json::parse(R"({"geometries":{"a":1}})")), 0u);
    EXPECT_EQ(SketchHasBuildableEntities(
                  json::parse(R"({"geometries":[{"type":"vertex"},{"type":"line","construction":true}]})")),
              0u);
}

// Gives a document where one unit is 10 mm and w is 5, so scaling shows in every expected length:
// a raw 10 becomes 100 and "=w" becomes 50. Parameter values are thus in document units and are
// scaled after evaluation.
V2Document NormDoc() {
    V2Document doc;
    doc.lengthToMm = 10;
    ParamEnvSetNumber(doc.paramValues, "w", 5);
    return doc;
}

// The expected text must match the emitted warning byte for byte, with three placeholders for rx,
// ry and angle in that order.
const char kEllipticalArc[] =
    "L：这是一条**椭圆弧**（DSL §2.6：type=\"arc\" 但用 rx/ry/angle 而不是 radius），rx=%s ry=%s angle=%s。"
    "**Creo 的截面图元表里没有椭圆弧**（Pro2dEllipsedef 只有 origin/x_radius/y_radius，既无起止角也无旋转角）"
    "—— 这条图元**表达不了**，不画。★ 后果是**轮廓少一段、可能开口**，不是“少了一条无关线”。"
    "没有拿 rx 当 radius 近似成圆弧 —— 那会产出一条语义不对、不报错的几何";

// Each round replaces the first "%s" still present, so the arguments fill the template from left
// to right. An argument that itself contained "%s" would be picked up by the next round.
std::string EllipticalArc(const std::string& rx, const std::string& ry, const std::string& angle) {
    std::string s = kEllipticalArc;
    for (const std::string* v : {&rx, &ry, &angle}) s.replace(s.find("%s"), 2, *v);
    return s;
}

// One input entity with the verdict, the resulting JSON and the exact warnings in order. The
// resulting JSON matters for refused entities too, because some fields may already have been
// converted when the refusal comes.
struct EntityCase {
    const char* entity;
    bool ok;
    const char* after;  // the entity as normalisation leaves it
    std::vector<std::string> warnings;
};

// Runs each entity form through NormalizeSketchEntity. A refused line keeps all its raw
// coordinates, but an arc's points are converted in the order start, end, center until one fails:
// with end [0], start is already {10,0} while center is still [0,0]. Lengths are scaled and angles
// are not. A raw point must be an array; since the output uses {x,y} objects, a second run over
// the same circle would be refused.
TEST(SketchNormalise, EntityForms) {
    // The point number in this text counts from zero: [2,"=zz"] is the third point and is reported
    // as 2. One unreadable point leaves the whole controlPoints list raw, as the converted list is
    // stored only when complete.
    const std::string noCp2 =
        "L：spline 的第 2 个控制点读不出来 —— 整条样条不画（少一个控制点的样条不是差一点，是另一条曲线）";
    // Spline rows also fix the defaults: degree 3, empty weights, and closed when first and last
    // points coincide, unless the entity says closed:false. A multiplicity may be at most points
    // plus degree plus one, so with 4 points and degree 3 the limit is 8 and 1e9 is refused. A
    // rotated ellipse is still accepted, with a warning, whereas an arc with rx or ry is refused.
    // Its warning shows scaled radii, 2 becoming 20, and 0 for absent values.
    const EntityCase cases[] = {
        {R"({"type":"line","x1":0,"y1":0,"x2":10,"y2":"=w"})",
         true,
         R"({"type":"line","x1":0,"y1":0,"x2":100,"y2":50})",
         {}},
        {R"({"type":"line","x1":0,"y1":0,"x2":10})",
         false,
         R"({"type":"line","x1":0,"y1":0,"x2":10})",
         {"L：line 缺 y2 —— 这条图元不画，轮廓可能因此不闭合"}},
        {R"({"type":"line","y1":0,"x2":10})",
         false,
         R"({"type":"line","y1":0,"x2":10})",
         {"L：line 缺 x1 —— 这条图元不画，轮廓可能因此不闭合"}},
        {R"({"type":"line","x1":0,"y1":0,"x2":1e308,"y2":0})",
         false,
         R"({"type":"line","x1":0,"y1":0,"x2":1e308,"y2":0})",
         {"L.x2：数值 1e+308 不是有限数或超出可建模的范围（绝对值上限 1e+15）—— 本字段按缺失处理",
          "L：line 缺 x2 —— 这条图元不画，轮廓可能因此不闭合"}},
        {R"({"type":"arc","start":[1,0],"end":[0,1],"center":[0,0],"radius":1})",
         true,
         R"({"type":"arc","start":{"x":10,"y":0},"end":{"x":0,"y":10},"center":{"x":0,"y":0},"radius":10,"sweep":false})",
         {}},
        {R"({"type":"arc","start":[1,0],"end":[0,1],"center":[0,0],"radius":{"expr":"=w","value":1},"sweep":1})",
         true,
         R"({"type":"arc","start":{"x":10,"y":0},"end":{"x":0,"y":10},"center":{"x":0,"y":0},"radius":50,"sweep":true})",
         {}},
        {R"({"type":"arc","start":[1,0],"end":[0,1],"center":[0,0],"rx":2,"ry":1,"angle":30})",
         false,
         R"({"type":"arc","start":{"x":10,"y":0},"end":{"x":0,"y":10},"center":{"x":0,"y":0},"rx":2,"ry":1,"angle":30})",
         {EllipticalArc("20", "10", "30")}},
        {R"({"type":"arc","start":[1,0],"end":[0,1],"center":[0,0],"rx":2})",
         false,
         R"({"type":"arc","start":{"x":10,"y":0},"end":{"x":0,"y":10},"center":{"x":0,"y":0},"rx":2})",
         {EllipticalArc("20", "0", "0")}},
        {R"({"type":"arc","start":[1,0],"end":[0,1],"center":[0,0]})",
         false,
         R"({"type":"arc","start":{"x":10,"y":0},"end":{"x":0,"y":10},"center":{"x":0,"y":0}})",
         {"L：arc 既没有 radius（§2.3 圆弧）也没有 rx/ry（§2.6 椭圆弧）—— 这条不画"}},
        {R"({"type":"arc","start":[1,0],"end":[0],"center":[0,0],"radius":1})",
         false,
         R"({"type":"arc","start":{"x":10,"y":0},"end":[0],"center":[0,0],"radius":1})",
         {"L：arc 的 start/end/center 有读不出来的 —— 这条不画"}},
        {R"({"type":"circle","center":[1,2],"radius":"=w"})",
         true,
         R"({"type":"circle","center":{"x":10,"y":20},"radius":50})",
         {}},
        {R"({"type":"circle","center":[1,2]})",
         false,
         R"({"type":"circle","center":{"x":10,"y":20}})",
         {"L：circle 缺 radius —— 这条不画"}},
        {R"({"type":"circle","center":{"x":1,"y":2},"radius":1})",
         false,
         R"({"type":"circle","center":{"x":1,"y":2},"radius":1})",
         {"L.center：二维坐标写成了 {x,y} 对象（v1 的形态），v2 要的是 [x,y] 数组 —— 本坐标读不出来",
          "L：circle 的 center 读不出来 —— 这条不画"}},
        {R"({"type":"ellipse","center":[0,0],"rx":2,"ry":1,"angle":30})",
         true,
         R"({"type":"ellipse","center":{"x":0,"y":0},"rx":20,"ry":10,"angle":30})",
         {"L：ellipse 的 angle=30°（DSL §2.5 的椭圆旋转角）—— **Creo 表达不了**：Pro2dEllipsedef 只有 origin/x_radius/y_radius，"
          "长轴恒平行 X 轴。这条椭圆**会按不旋转建出来**，几何与源件不一致。★ 以前这一条是**静默**的"}},
        {R"({"type":"ellipse","center":[0,0],"rx":2,"ry":1})",
         true,
         R"({"type":"ellipse","center":{"x":0,"y":0},"rx":20,"ry":10,"angle":0})",
         {}},
        {R"({"type":"ellipse","center":[0,0],"rx":2})",
         false,
         R"({"type":"ellipse","center":{"x":0,"y":0},"rx":2})",
         {"L：ellipse 缺 rx / ry —— 这条不画"}},
        {R"({"type":"ellipse","rx":2,"ry":1})",
         false,
         R"({"type":"ellipse","rx":2,"ry":1})",
         {"L：ellipse 的 center 读不出来 —— 这条不画"}},
        {R"({"type":"spline","controlPoints":[[0,0],[1,1],[2,1],[3,0]],"milts":[4,4],"knots":[0,1]})",
         true,
         R"({"type":"spline","controlPoints":[{"x":0,"y":0},{"x":10,"y":10},{"x":20,"y":10},{"x":30,"y":0}],
             "milts":[4,4],"mults":[4,4],"knots":[0,1],"weights":[],"degree":3,"closed":false,"splineType":"controlPoints"})",
         {}},
        {R"({"type":"spline","controlPoints":[[0,0],[1,1],[2,1],[0,0]],"mults":[4,4],"knots":[0,1],
             "weights":[1,1,1,1],"degree":2.0,"splineType":"bspline"})",
         true,
         R"({"type":"spline","controlPoints":[{"x":0,"y":0},{"x":10,"y":10},{"x":20,"y":10},{"x":0,"y":0}],
             "mults":[4,4],"knots":[0,1],"weights":[1,1,1,1],"degree":2.0,"closed":true,"splineType":"controlPoints"})",
         {}},
        {R"({"type":"spline","controlPoints":[[0,0],[1,1],[2,1],[0,0]],"mults":[4,4],"knots":[0,1],"closed":false,"degree":"3"})",
         true,
         R"({"type":"spline","controlPoints":[{"x":0,"y":0},{"x":10,"y":10},{"x":20,"y":10},{"x":0,"y":0}],
             "mults":[4,4],"knots":[0,1],"weights":[],"degree":3,"closed":false,"splineType":"controlPoints"})",
         {}},
        {R"({"type":"spline","controlPoints":[[0,0],[1,1],[2,"=zz"],[3,0]],"mults":[4,4],"knots":[0,1]})",
         false,
         R"({"type":"spline","controlPoints":[[0,0],[1,1],[2,"=zz"],[3,0]],"mults":[4,4],"knots":[0,1]})",
         {"L.controlPoints：表达式求值失败（nameError）引用了不存在的参数 \"zz\"（位置 2，表达式=\"zz\"） —— 这种简写形式【没有 value 缓存可退】，本字段按缺失处理",
          noCp2}},
        {R"({"type":"spline","controlPoints":[[0,0],[1,1]],"mults":null,"knots":[0,1]})",
         false,
         R"({"type":"spline","controlPoints":[{"x":0,"y":0},{"x":10,"y":10}],"mults":null,"knots":[0,1],"splineType":"controlPoints"})",
         {"L：spline 既没有 milts 也没有 mults —— 整条不画（没有重数就展不开节点矢量）"}},
        {R"({"type":"spline","controlPoints":[[0,0],[1,1]],"mults":[2,2],"knots":5})",
         false,
         R"({"type":"spline","controlPoints":[{"x":0,"y":0},{"x":10,"y":10}],"mults":[2,2],"knots":5,"splineType":"controlPoints"})",
         {"L：spline 没有 knots —— 整条不画"}},
        {R"({"type":"spline","controlPoints":[[0,0],[1,1],[2,1],[3,0]],"mults":[4,"=2*2"],"knots":[[0],1]})",
         false,
         R"({"type":"spline","controlPoints":[{"x":0,"y":0},{"x":10,"y":10},{"x":20,"y":10},{"x":30,"y":0}],
             "mults":[4,"=2*2"],"knots":[[0],1],"weights":[],"degree":3,"splineType":"controlPoints"})",
         {"L.knots[0]：数值字段的 JSON 类型不认识（既不是数、不是字符串、也不是表达式对象）—— 本字段按缺失处理",
          "L.knots[0]：spline 的这个数读不出来 —— 整条样条不画"}},
        {R"({"type":"spline","controlPoints":[[0,0],[1,1],[2,1],[3,0]],"mults":[4,"=2*2"],"knots":[0,1]})",
         true,
         R"({"type":"spline","controlPoints":[{"x":0,"y":0},{"x":10,"y":10},{"x":20,"y":10},{"x":30,"y":0}],
             "mults":[4,4],"knots":[0,1],"weights":[],"degree":3,"closed":false,"splineType":"controlPoints"})",
         {}},
        {R"({"type":"spline","controlPoints":[[0,0],[1,1],[2,1],[3,0]],"mults":[1e9,4],"knots":[0,1]})",
         false,
         R"({"type":"spline","controlPoints":[{"x":0,"y":0},{"x":10,"y":10},{"x":20,"y":10},{"x":30,"y":0}],
             "mults":[1e9,4],"knots":[0,1],"weights":[],"degree":3,"splineType":"controlPoints"})",
         {"L.mults[0]：重数须是 0 到控制点数加次数加 1 之间的整数 —— 整条样条不画"}},
        {R"({"type":"spline","controlPoints":[]})",
         false,
         R"({"type":"spline","controlPoints":[]})",
         {"L：spline 没有 controlPoints —— 这条不画"}},
        {R"({"type":"vertex","point":[1,2]})", true, R"({"type":"vertex","point":[1,2]})", {}},
        {R"({"type":"hyperbola"})", false, R"({"type":"hyperbola"})", {"L：图元类型 \"hyperbola\" 不认识 —— 这条不画"}},
        {R"({"type":7})", false, R"({"type":7})", {"L：图元类型 \"\" 不认识 —— 这条不画"}},
    };
    for (const EntityCase& c : cases) {
        SCOPED_TRACE(c.entity);
        // A fresh document per row keeps the warnings of one case out of the next comparison.
        V2Document doc = NormDoc();
        json e = json::parse(c.entity);
        EXPECT_EQ(NormalizeSketchEntity(doc, e, "L"), c.ok);
        // JSON numbers compare by value across integer and floating types, so a row may write 100
        // where normalisation stores 100.0.
        EXPECT_EQ(e, json::parse(c.after)) << e.dump();
        EXPECT_EQ(doc.warnings, c.warnings);
    }
}

// Checks the marks that keep a sketch from being normalised twice. Entity a is scaled and marked,
// and so is the construction line b. The vertex gets no mark, d gets only _v2Bad because y1 is
// absent, and the bare 5 stays as it is with a warning. Only a counts as buildable afterwards.
TEST(SketchNormalise, SketchNodeMarksEntitiesOnce) {
    V2Document doc = NormDoc();
    json node = json::parse(R"({"id":"sk1","type":"sketch","geometries":[
        {"id":"a","type":"line","x1":0,"y1":0,"x2":1,"y2":0},
        {"id":"b","type":"line","x1":0,"y1":0,"x2":0,"y2":1,"construction":true},
        {"id":"c","type":"vertex","point":[0,0]},
        {"id":"d","type":"line","x1":0,"construction":"=1"},
        5]})");
    NormalizeSketchNode(doc, node);
    const json& g = node["geometries"];
    EXPECT_EQ(node["_v2Norm"], true);
    EXPECT_EQ(g[0]["_v2Norm"], true);
    EXPECT_EQ(g[0]["x2"], 10);
    EXPECT_EQ(g[1]["_v2Norm"], true);
    EXPECT_FALSE(g[2].contains("_v2Norm"));
    EXPECT_EQ(g[3]["_v2Bad"], true);
    EXPECT_FALSE(g[3].contains("_v2Norm"));
    EXPECT_EQ(g[4], 5);
    EXPECT_EQ(doc.warnings,
              (std::vector<std::string>{
                  "sk1.geometries[3]：line 缺 y1 —— 这条图元不画，轮廓可能因此不闭合",
                  "sk1.geometries[4]：图元不是对象（是 number） —— 认不出是什么图元，这一条不画，其余照建"}));
    EXPECT_EQ(SketchHasBuildableEntities(node), 1u);

    // A second pass (a copy in a sub-document) must not scale again, nor warn again.
    const json before = node;
    NormalizeSketchNode(doc, node);
    // Equality here means that x2 of the first line stayed 10; another scaling would have made it
    // 100.
    EXPECT_EQ(node, before);
    EXPECT_EQ(doc.warnings.size(), 2u);

    // An empty geometries array still counts as normalised and marks the node, while an object in
    // its place leaves the node unmarked.
    json empty = json::parse(R"({"id":"sk2","type":"sketch","geometries":[]})");
    NormalizeSketchNode(doc, empty);
    EXPECT_EQ(empty["_v2Norm"], true);
    json none = json::parse(R"({"id":"sk3","type":"sketch","geometries":{}})");
    NormalizeSketchNode(doc, none);
    EXPECT_FALSE(none.contains("_v2Norm"));
}

// NormalizeEntityForConstraints takes no document argument and uses g_v2doc for scale, parameters
// and warnings, so the global has to be set first. The input is const, and the result goes to
// `out`.
TEST(SketchNormalise, EntityForConstraintsWorksOnACopy) {
    g_v2doc = NormDoc();
    const json marked = json::parse(R"({"id":"a","type":"line","x1":10,"y1":0,"x2":20,"y2":0,"_v2Norm":true})");
    json out;
    EXPECT_TRUE(NormalizeEntityForConstraints(marked, &out));
    EXPECT_EQ(out, marked);
    // With both marks present, _v2Bad decides and the entity is refused.
    const json bad = json::parse(R"({"id":"b","type":"line","_v2Norm":true,"_v2Bad":true})");
    EXPECT_FALSE(NormalizeEntityForConstraints(bad, &out));
    const json vertex = json::parse(R"({"id":"v","type":"vertex","point":[1,2]})");
    EXPECT_TRUE(NormalizeEntityForConstraints(vertex, &out));
    EXPECT_EQ(out, vertex);
    const json raw = json::parse(R"({"id":"r","type":"circle","center":[1,1],"radius":2})");
    EXPECT_TRUE(NormalizeEntityForConstraints(raw, &out));
    // The copy holds the scaled radius, 2 times 10, while the source keeps 2.
    EXPECT_EQ(out["radius"], 20);
    EXPECT_EQ(raw["radius"], 2);
    EXPECT_FALSE(NormalizeEntityForConstraints(json("text"), &out));
    EXPECT_FALSE(NormalizeEntityForConstraints(raw, nullptr));
    const json missing = json::parse(R"({"id":"m","type":"circle","center":[1,1]})");
    EXPECT_FALSE(NormalizeEntityForConstraints(missing, &out));
    // Exactly one warning may exist at this point: the entity already marked bad, the plain text
    // and the null output are refused silently.
    EXPECT_EQ(g_v2doc.warnings, (std::vector<std::string>{"skconstr:m：circle 缺 radius —— 这条不画"}));
    // Leaves an empty global document behind, because no fixture resets it for this test.
    g_v2doc = V2Document();
}

}  // namespace
}  // namespace zelto
