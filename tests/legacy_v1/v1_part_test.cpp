// The v1 part build driver: real v1 documents built on the simulated host, checked by their geometry, their
// report and the engine's own log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "legacy_v1/v1_part.h"
#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

TEST_F(LegacyTest, BlockBuildsToItsVolumeAndReportsEveryNode) {
    const std::string target = Out("block.prt");
    json report;
    ASSERT_EQ(Run(BlockDocument(), target, &report), 0) << report.dump(1);
    const legacytest::Mass mass = Measure(target);
    EXPECT_NEAR(mass.volume, 8000, 1e-6);
    const double lo[3] = {0, 0, 0}, hi[3] = {40, 20, 10};
    legacytest::ExpectBox(mass, lo, hi);

    EXPECT_TRUE(report["ok"].get<bool>());
    EXPECT_EQ(report["target"], target);
    ASSERT_EQ(report["nodes"].size(), 2u);
    for (const json& node : report["nodes"]) {
        EXPECT_TRUE(node["built"].get<bool>()) << node.dump();
        EXPECT_EQ(node["finalStatus"], 0);
        EXPECT_EQ(node["featureDelta"], 1);
    }
    EXPECT_EQ(report["nodes"][1]["type"], "extrude");
    EXPECT_NEAR(report["afterSave"]["volume"].get<double>(), 8000, 1e-6);
    EXPECT_EQ(report["afterSave"]["featureTotal"], report["templateFeatureCount"].get<int>() + 2);
    for (const char* key : {"beforeSave", "afterRegen", "afterSave"}) {
        EXPECT_TRUE(report[key].contains("centerOfGravity")) << key;
        EXPECT_FALSE(report[key].contains("massPropError")) << key;
    }
    EXPECT_EQ(report["inactiveFeatures"], 0);
    EXPECT_EQ(report["featureTypeCounts"]["917"], 1);
    // Keys come out sorted, one blank of indentation per level.
    const std::string text = legacytest::ReadText(target + ".report.json");
    EXPECT_LT(text.find("\"afterRegen\""), text.find("\"afterSave\""));
    EXPECT_EQ(text.compare(0, 3, "{\n "), 0);
    EXPECT_NE(EngineLog().find("[node 2] 建成 featId="), std::string::npos);
}

// The box of the end points of the curves of the feature featId in the part saved at path (both boxes
// inverted when there is no curve).
void CurveEndBox(const std::string& path, int featId, double lo[3], double hi[3]) {
    for (int k = 0; k < 3; ++k) {
        lo[k] = 1e300;
        hi[k] = -1e300;
    }
    ProMdl part = nullptr;
    if (ProMdlnameRetrieve(simtest::W(path).c_str(), PRO_MDLFILE_PART, &part) != PRO_TK_NO_ERROR) return;
    ProFeature feature{PRO_FEATURE, featId, part};
    std::vector<int> curves;
    ProFeatureGeomitemVisit(
        &feature, PRO_CURVE,
        [](ProGeomitem* g, ProError, ProAppData d) -> ProError {
            static_cast<std::vector<int>*>(d)->push_back(g->id);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &curves);
    for (int id : curves) {
        ProCurve curve = nullptr;
        if (ProCurveInit(part, id, &curve) != PRO_TK_NO_ERROR) continue;
        for (double t : {0.0, 1.0}) {
            Pro3dPnt p;
            if (ProCurveXyzdataEval(curve, t, p, nullptr, nullptr) != PRO_TK_NO_ERROR) continue;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    }
}

// A sketch on each template plane and on a plane offset from one: its curves read back in model space where
// the frame puts the rectangle, and the solid lands where the frame puts it.
TEST_F(LegacyTest, SketchesLandOnTheirFramesOnEveryTemplatePlaneAndOnOffsets) {
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    const double mz[3] = {0, 0, -1}, my[3] = {0, -1, 0};
    struct Case {
        const char* name;
        json frame;
        double lo[3], hi[3];
    } cases[] = {
        // FRONT (z = 0): rectangle 0..4 × 0..2 in x, y; extruded 3 along +z.
        {"front", Frame(0, 0, 0, x, y, z), {0, 0, 0}, {4, 2, 3}},
        // TOP (y = 0) seen from +y: sketch x along world x, sketch y along world -z.
        {"top", Frame(0, 0, 0, x, mz, y), {0, 0, -2}, {4, 3, 0}},
        // RIGHT (x = 0): sketch x along world y, y along z, normal +x.
        {"right", Frame(0, 0, 0, y, z, x), {0, 0, 0}, {3, 4, 2}},
        // 25 above FRONT, moved in the plane by (5, 6).
        {"offset", Frame(5, 6, 25, x, y, z), {5, 6, 25}, {9, 8, 28}},
        // FRONT's plane seen from behind (normal -z): the solid grows towards -z.
        {"flipped", Frame(0, 0, 0, x, my, mz), {0, -2, -3}, {4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json document = {{"name", c.name},
                               {"sequences", {V1Sketch("s", c.frame, Rectangle(0, 0, 4, 2)), V1Extrude("e", "s", 3)}}};
        const std::string target = Out(std::string(c.name) + ".prt");
        json report;
        ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.volume, 24, 1e-9);
        legacytest::ExpectBox(mass, c.lo, c.hi);

        // The rectangle's corners mapped by the frame: origin + u·X + v·Y.
        const json& f = c.frame;
        double want[2][3] = {{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
        for (const auto& [u, v] : {std::pair<double, double>{0, 0}, {4, 0}, {4, 2}, {0, 2}})
            for (int k = 0; k < 3; ++k) {
                const double at = f[12 + k].get<double>() + u * f[k].get<double>() + v * f[4 + k].get<double>();
                want[0][k] = std::min(want[0][k], at);
                want[1][k] = std::max(want[1][k], at);
            }
        ASSERT_EQ(g_v1FeatureMap.count("s"), 1u);
        double lo[3], hi[3];
        CurveEndBox(target, g_v1FeatureMap["s"], lo, hi);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(lo[k], want[0][k], 1e-9) << "axis " << k;
            EXPECT_NEAR(hi[k], want[1][k], 1e-9) << "axis " << k;
        }
    }
}

TEST_F(LegacyTest, TwoSketchesAtTheSameOffsetShareOneDatumPlane) {
    json document = {{"name", "shared"},
                     {"sequences",
                      {V1Sketch("a", Frame(0, 0, 25), Rectangle(0, 0, 4, 2)), V1Extrude("ea", "a", 3),
                       V1Sketch("b", Frame(10, 0, 25), Rectangle(0, 0, 4, 2)), V1Extrude("eb", "b", 3)}}};
    json report;
    ASSERT_EQ(Run(document, Out("shared.prt"), &report), 0) << report.dump(1);
    EXPECT_EQ(report["featureTypeCounts"]["923"], 3 + 1) << "the template's planes and one offset plane";
    EXPECT_EQ(report["hiddenDatums"], 1);
    EXPECT_NEAR(Measure(Out("shared.prt")).volume, 48, 1e-9);
}

// One bad node never stops the others; each is answered in the report with the driver's own texts.
TEST_F(LegacyTest, BadNodesAreLoggedAndSkippedWhileTheOthersBuild) {
    json document = BlockDocument("mixed");
    json& nodes = document["sequences"];
    nodes.push_back({{"id", "u"}, {"type", "Extrude"}, {"name", "wrong case"}});
    nodes.push_back({{"id", "t"}, {"type", "extrude"}, {"name", "no keys"}});
    nodes.push_back({{"id", "t2"},
                     {"type", "extrude"},
                     {"name", "bad height"},
                     {"sketches", {"s1"}},
                     {"n1Height", "ten"},
                     {"n2Height", 0},
                     {"boolType", "add"}});
    nodes.push_back({{"id", "empty"}, {"type", "sketch"}, {"name", "void"}, {"geometries", json::array()}});
    nodes.push_back(V1Sketch("s2", Frame(0, 0, 10), Rectangle(0, 0, 10, 10)));
    nodes.push_back(V1Extrude("e2", "s2", 5));
    json report;
    ASSERT_EQ(Run(document, Out("mixed.prt"), &report), 0) << report.dump(1);
    EXPECT_NEAR(Measure(Out("mixed.prt")).volume, 8000 + 500, 1e-6);
    // A missing or unreadable number ends its node with the field named, not with an exception line; the node
    // still counts among those whose build threw, one each.
    EXPECT_EQ(report.value("nodeExceptions", 0), 2);
    const json& records = report["nodes"];
    ASSERT_EQ(records.size(), 8u);
    for (std::size_t i : {2u, 3u, 4u, 5u}) {
        EXPECT_FALSE(records[i]["built"].get<bool>()) << i;
        EXPECT_EQ(records[i]["featId"], -1);
        EXPECT_EQ(records[i]["featureDelta"], 0);
    }
    EXPECT_TRUE(records[7]["built"].get<bool>());
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[node 3] ★ 未识别的节点类型 type=Extrude —— 整条被静默丢弃"), std::string::npos);
    EXPECT_NE(log.find("[node 4] ★ 节点 id=t type=extrude 的字段 \""), std::string::npos);
    EXPECT_NE(log.find("[node 5] ★ 节点 id=t2 type=extrude 的字段 \"n1Height\" 不是数字（是 string）"),
              std::string::npos);
    EXPECT_EQ(records[4]["fieldError"], "字段 \"n1Height\" 不是数字（是 string）");
    EXPECT_NE(log.find("[sketch] 草图没有任何图元，不建（不留基准面/点）name=void"), std::string::npos);
}

// Frames of fewer than the 15 numbers a plane needs (a sketch's "matrix", a mirror's "plane") end their node
// with its exception line; nothing is guessed, no datum is made for them, and the nodes after them build.
TEST_F(LegacyTest, ShortFramesEndTheirNodeAndTheBuildGoesOn) {
    const json twelve = json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    json document = BlockDocument("short");
    json& nodes = document["sequences"];
    nodes.push_back(V1Sketch("s2", twelve, Rectangle(0, 0, 10, 10)));
    nodes.push_back(V1Extrude("e2", "s2", 5));
    nodes.push_back({{"id", "m"}, {"type", "mirrorFeature"}, {"name", "M"}, {"plane", twelve}, {"features", {"e1"}}});
    nodes.push_back(V1Sketch("s3", Frame(0, 0, 10), Rectangle(0, 0, 10, 10)));
    nodes.push_back(V1Extrude("e3", "s3", 5));
    json report;
    ASSERT_EQ(Run(document, Out("short.prt"), &report), 0) << report.dump(1);
    EXPECT_NEAR(Measure(Out("short.prt")).volume, 8000 + 500, 1e-6);
    EXPECT_EQ(report["nodeExceptions"], 2);
    const json& records = report["nodes"];
    ASSERT_EQ(records.size(), 7u);
    for (std::size_t i : {2u, 3u, 4u}) {
        EXPECT_FALSE(records[i]["built"].get<bool>()) << i;
        EXPECT_EQ(records[i]["featureDelta"], 0) << i;
    }
    EXPECT_TRUE(records[6]["built"].get<bool>());
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[node 3] ★★ 该节点抛出 C++ 异常"), std::string::npos);
    EXPECT_NE(log.find("[node 5] ★★ 该节点抛出 C++ 异常"), std::string::npos);
}

TEST_F(LegacyTest, PartDriverEarlyExitsWriteTheirReport) {
    struct Case {
        const char* what;
        std::string target;
        std::string templatePath;
        int result;
        const char* error;
    };
    const std::string longName(32, 'n');
    const Case cases[] = {
        {"31 characters pass", Out(std::string(31, 'n') + ".prt"), Template(), 0, nullptr},
        {"32 characters fail", Out(longName + ".prt"), Template(), -2,
         "model name longer than 31 characters (Creo limit)"},
        {"missing template", Out("t.prt"), dir_ + "/none.prt", -1, "copy template failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_v1Report = json::object();
        g_v1ReportPath = c.target + ".report.json";
        EXPECT_EQ(V1BuildPart(c.templatePath, c.target, BlockDocument()), c.result);
        const json report = json::parse(legacytest::ReadText(c.target + ".report.json"));
        if (c.error) {
            EXPECT_EQ(report["error"], c.error);
            EXPECT_FALSE(report.contains("ok"));
            EXPECT_FALSE(report.contains("nodes"));
        } else {
            EXPECT_TRUE(report["ok"].get<bool>());
        }
    }
}

TEST_F(LegacyTest, EmptyPartIsNotAcceptedAndTheDecimalsOptionIsRestored) {
    ProConfigoptSet(u"default_dec_places", u"");
    json report;
    EXPECT_EQ(Run(json{{"name", "empty"}}, Out("empty.prt"), &report), -1);
    EXPECT_FALSE(report["ok"].get<bool>());
    EXPECT_TRUE(report["nodes"].empty());
    EXPECT_TRUE(report["afterSave"]["volume"].is_null());
    ProCharType value[PRO_PATH_SIZE] = {};
    ASSERT_EQ(ProConfigoptionGet(u"default_dec_places", value), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(value), u"2");

    ProConfigoptSet(u"default_dec_places", u"4");
    EXPECT_EQ(Run(BlockDocument(), Out("kept.prt")), 0);
    ASSERT_EQ(ProConfigoptionGet(u"default_dec_places", value), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(value), u"4");
}

// Signed volume of a closed triangle mesh in an ASCII STL.
double StlVolume(const std::string& text, int* facets) {
    std::istringstream in(text);
    std::string word;
    double v[3][3];
    int k = 0;
    double volume = 0;
    *facets = 0;
    while (in >> word) {
        if (word == "vertex") {
            in >> v[k][0] >> v[k][1] >> v[k][2];
            if (++k == 3) {
                volume += (v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) -
                           v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
                           v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0])) /
                          6.0;
                ++*facets;
                k = 0;
            }
        }
    }
    return volume;
}

// Without mass properties a part is accepted only while the older hosts' switch is on, and only when it has
// solid surfaces and an outline.
TEST_F(LegacyTest, UnmeasuredVolumeIsAcceptedOnlyBySwitchAndOnlyForASolid) {
    struct Case {
        const char* name;
        bool accept, solid;
        int result;
    } cases[] = {{"strict", false, true, -1}, {"lenient", true, true, 0}, {"hollow", true, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V1SetAcceptUnmeasuredVolume(c.accept);
        for (int n = 1; n <= 40; ++n)
            for (const char* call : {"ProSolidMassPropertyGet", "ProSolidMassPropertyWithDensityGet"})
                simhost::ScriptStatus(call, n, PRO_TK_GENERAL_ERROR);
        const json document = c.solid ? BlockDocument(c.name) : json{{"name", c.name}, {"sequences", json::array()}};
        json report;
        EXPECT_EQ(Run(document, Out(std::string(c.name) + ".prt"), &report), c.result);
        EXPECT_TRUE(report["afterSave"]["volume"].is_null());
        EXPECT_EQ(report["ok"], c.result == 0);
        EXPECT_EQ(report.contains("volumeUnmeasuredAccepted"), c.result == 0);
    }
    EXPECT_NE(EngineLog().find("[part] 量不到体积，按实体面 6 个"), std::string::npos);
}

// Every length of a v1 document times k: coordinates, radii, depths and the origins of frames.
void ScaleLengths(json& value, double k) {
    static const std::set<std::string> lengths = {"x",      "y",        "z",     "x1",       "y1",       "x2", "y2",
                                                  "radius", "diameter", "depth", "n1Height", "n2Height", "rx", "ry"};
    if (value.is_array()) {
        for (json& element : value) ScaleLengths(element, k);
        return;
    }
    if (!value.is_object()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it->is_number() && lengths.count(it.key())) {
            *it = it->get<double>() * k;
        } else if ((it.key() == "matrix" || it.key() == "plane") && it->is_array() && it->size() >= 15) {
            for (std::size_t i = 12; i < 15; ++i) (*it)[i] = (*it)[i].get<double>() * k;
        } else {
            ScaleLengths(*it, k);
        }
    }
}

// The bracket example drawn in millimetres on the millimetre template and in centimetres on a centimetre
// template is one physical part: the engine's tolerances and steps hold in either unit.
TEST_F(LegacyTest, MillimetreAndCentimetreDocumentsBuildTheSamePart) {
    json cmTemplate = json::parse(legacytest::ReadText(Template()));
    cmTemplate["units"] = "cm";
    const std::string cmTemplatePath = dir_ + "/cm_part_solid.prt";
    std::ofstream(cmTemplatePath, std::ios::binary) << cmTemplate.dump();
    const json mm = json::parse(legacytest::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/v1_bracket.json"));
    json cm = mm;
    ScaleLengths(cm, 0.1);

    ASSERT_EQ(V1RunRequest(Template(), Out("mm.prt"), WriteDocument(mm, "mm.json")), 0);
    ASSERT_EQ(V1RunRequest(cmTemplatePath, Out("cm.prt"), WriteDocument(cm, "cm.json")), 0);
    const legacytest::Mass inMm = Measure(Out("mm.prt")), inCm = Measure(Out("cm.prt"));
    EXPECT_NEAR(inCm.volume * 1000, inMm.volume, 1e-6 * inMm.volume);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(inCm.lo[k] * 10, inMm.lo[k], 1e-6) << k;
        EXPECT_NEAR(inCm.hi[k] * 10, inMm.hi[k], 1e-6) << k;
    }
    ProMdl part = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(Out("cm.prt")).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
    ProUnitsystem system{};
    ProUnititem length{};
    ASSERT_EQ(ProMdlPrincipalunitsystemGet(part, &system), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProUnitsystemUnitGet(&system, PRO_UNITTYPE_LENGTH, &length), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(length.name), u"cm");
}

TEST_F(LegacyTest, StlControlFileWritesTheSolidBesideThePart) {
    TouchControlFile("v1_dump_stl.txt");
    json document = BlockDocument("stl");
    document["sequences"].push_back(V1Sketch(
        "s2", Frame(0, 0, 10), json::array({{{"type", "circle"}, {"center", {{"x", 20}, {"y", 10}}}, {"radius", 3}}})));
    json cut = V1Extrude("c", "s2", 10, 0, "remove");
    cut["contrary"] = true;
    document["sequences"].push_back(cut);
    const std::string target = Out("stl.prt");
    json report;
    ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
    const double volume = 8000 - 90 * M_PI;
    EXPECT_NEAR(report["afterSave"]["volume"].get<double>(), volume, 1e-6);
    const std::string stl = legacytest::ReadText(target + ".stl");
    ASSERT_EQ(stl.compare(0, 12, "solid zelto\n"), 0);
    EXPECT_EQ(stl.compare(stl.size() - 15, 15, "endsolid zelto\n"), 0);
    int facets = 0;
    const double meshed = StlVolume(stl, &facets);
    EXPECT_EQ(report["stlFacets"], facets);
    EXPECT_EQ(report["stlPath"], target + ".stl");
    // The chord height is the box diagonal over 600; the hole's polygon lies inside its circle, at most one
    // chord height from it, so the mesh holds a little more material, never more than perimeter × chord × depth.
    const double chord = std::sqrt(40.0 * 40 + 20 * 20 + 10 * 10) / 600;
    EXPECT_GT(meshed, volume);
    EXPECT_LT(meshed - volume, 2 * M_PI * 3 * chord * 10);
    EXPECT_EQ(report["solidSize"], json::array({40.0, 20.0, 10.0}));
}

TEST_F(LegacyTest, WithoutTheControlFileNoStlIsWritten) {
    json report;
    ASSERT_EQ(Run(BlockDocument(), Out("plain.prt"), &report), 0);
    EXPECT_FALSE(legacytest::fs::exists(Out("plain.prt.stl")));
    EXPECT_FALSE(report.contains("stlFacets"));
}

}  // namespace
