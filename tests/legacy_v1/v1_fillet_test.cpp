// The v1 fillet builder: rounds on the edges the document points at, by edge points and by face points.
#include <gtest/gtest.h>

#include <cmath>

#include "legacy_v1/v1_pick.h"
#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

using legacytest::P;

// A null topos leaves the filletTopos key out altogether, which is a different input from an empty
// array.
json Fillet(const std::string& id, double radius, const json& topos) {
    json node = {{"id", id}, {"type", "fillet"}, {"name", id}, {"radius", radius}};
    if (!topos.is_null()) node["filletTopos"] = topos;
    return node;
}

TEST_F(LegacyTest, FilletsRoundTheEdgesAtTheDocumentsPoints) {
    // The area one round takes off a square corner: the 2 by 2 square less its quarter circle,
    // about 0.858.
    const double spandrel = 4 - M_PI;  // r² (1 − π/4) for r = 2
    // Distance of that area's centroid from the sharp corner, measured along either leg: about
    // 0.447 for r = 2.
    const double centroid = 2 * (10 - 3 * M_PI) / (3 * (4 - M_PI));
    const json circleEdge = {{"topoType", "edge"},    {"edgeCenter", P(10, 0, 10)}, {"type", "circle"},
                             {"center", P(0, 0, 10)}, {"vDir", P(0, 0, 1)},         {"radius", 10}};
    json cylinder = {{"name", "cyl"},
                     {"sequences",
                      {V1Sketch("s", Frame(0, 0, 0),
                                json::array({{{"type", "circle"}, {"center", {{"x", 0}, {"y", 0}}}, {"radius", 10}}})),
                       V1Extrude("e", "s", 10), Fillet("f", 2, json::array({circleEdge}))}}};
    // The two long top edges lie 20 apart, so their 2 mm rounds never meet and the removed volumes
    // simply add up: 2 * 40 * 0.858, about 68.7.
    json block = BlockDocument("edge");
    block["sequences"].push_back(Fillet("f", 2,
                                        json::array({{{"topoType", "edge"}, {"edgeCenter", P(20, 0, 10)}},
                                                     {{"topoType", "edge"}, {"edgeCenter", P(20, 20, 10)}}})));
    json face = BlockDocument("face");
    // The end face x = 40 carries four edges; a 1 mm round on each meets at the corners.
    face["sequences"].push_back(Fillet("f", 1, json::array({{{"topoType", "face"}, {"loc", P(40, 10, 5)}}})));
    struct Case {
        // The circle's volume follows from Pappus: the corner area travels round the axis at its
        // centroid's radius, 10 - 0.447, and so removes about 51.5.
        const char* name;
        json document;
        double volume;  // < 0: only less than the block
    } cases[] = {
        {"edges", block, 8000 - 2 * 40 * spandrel},
        {"circle", cylinder, 1000 * M_PI - 2 * M_PI * (10 - centroid) * spandrel},
        {"face", face, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json report;
        ASSERT_EQ(Run(c.document, Out(std::string("f_") + c.name + ".prt"), &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"].back()["built"].get<bool>());
        const double volume = Measure(Out(std::string("f_") + c.name + ".prt")).volume;
        // The corners where the face's rounds meet have no simple closed form, so that case only
        // gets an upper bound. The two 20 long edges alone remove about 8.58, and the bound asks
        // for 99% of that.
        if (c.volume > 0) EXPECT_NEAR(volume, c.volume, 1e-6 * c.volume);
        else EXPECT_LT(volume, 8000 - 2 * 20 * (1 - M_PI / 4) * 0.99);
    }
    EXPECT_NE(EngineLog().find("[fillet] 创建成功"), std::string::npos);
    // Only the face case can log four edges, so this shows that a single face point was expanded
    // into the face's whole boundary.
    EXPECT_NE(EngineLog().find("（收到 4 条边）"), std::string::npos);
}

TEST_F(LegacyTest, FilletsWithNothingToRoundMakeNoFeature) {
    json document = BlockDocument("nothing");
    // The nullptr turns into a JSON null, so this node has no filletTopos, which the log reports
    // as topos=-1.
    document["sequences"].push_back(Fillet("none", 2, nullptr));
    // A point on the top face but on no edge is never taken as the face.
    document["sequences"].push_back(
        Fillet("mid", 2, json::array({{{"topoType", "edge"}, {"edgeCenter", P(20, 10, 10)}}})));
    document["sequences"].push_back(Fillet("bare", 2, json::array({{{"topoType", "edge"}}})));
    json report;
    ASSERT_EQ(Run(document, Out("nothing.prt"), &report), 0);
    EXPECT_NEAR(Measure(Out("nothing.prt")).volume, 8000, 1e-6);
    // Nodes 0 and 1 are the block's own sketch and extrude; the three fillets follow them.
    for (std::size_t i : {2u, 3u, 4u}) EXPECT_FALSE(report["nodes"][i]["built"].get<bool>());
    // Just one of the three failures counts as an exception, and the run still returns 0.
    EXPECT_EQ(report["nodeExceptions"], 1);
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[fillet] id=none name=none topos=-1"), std::string::npos);
    EXPECT_NE(log.find("该点上没有【棱】"), std::string::npos);
    EXPECT_NE(log.find("edge topo 缺 edgeCenter 对象"), std::string::npos);
}

TEST(V1EdgeTopoPickPoint, ClosedEdgesArePicked37DegreesOn) {
    // The axis has length 2 on purpose: the expected points hold only if its length does not scale
    // the rotation.
    const json base = {
        {"topoType", "edge"}, {"type", "circle"}, {"center", P(0, 0, 0)}, {"vDir", P(0, 0, 2)}, {"radius", 10}};
    double p[3];
    json on = base;
    // 0.009 off the radius still counts as on the circle, and the result lands on radius 10
    // exactly; 0.011 off, below, leaves the point as given.
    on["edgeCenter"] = P(10.009, 0, 0);
    V1EdgeTopoPickPoint(on, p);
    EXPECT_NEAR(p[0], 10 * std::cos(0.6457718232379019), 1e-12);
    EXPECT_NEAR(p[1], 10 * std::sin(0.6457718232379019), 1e-12);
    json off = base;
    off["edgeCenter"] = P(10.011, 0, 0);
    V1EdgeTopoPickPoint(off, p);
    EXPECT_EQ(p[0], 10.011);
    json ellipse = {{"topoType", "edge"}, {"type", "ellipse"}, {"center", P(0, 0, 0)},    {"vDir", P(0, 0, 1)},
                    {"rx", 10},           {"ry", 4},           {"edgeCenter", P(0, 4, 0)}};
    V1EdgeTopoPickPoint(ellipse, p);
    // Along the point's direction the semi-axis is ry = 4, across it rx = 10: the point stays on the ellipse.
    const double x = p[0], y = p[1];
    // For example, 37 degrees on from the point gives y = 4 cos 37° = 3.19 and x = 10 sin 37° =
    // 6.02 in size, and 0.362 + 0.638 = 1. The squares make the check independent of the turning
    // sense.
    EXPECT_NEAR(x * x / 100 + y * y / 16, 1.0, 1e-12);
}

}  // namespace
