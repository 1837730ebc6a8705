// The v1 extrude builder: each depth form it can choose, and the direction the document asks for.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

json Point(double x, double y, double z) { return {{"x", x}, {"y", y}, {"z", z}}; }

TEST_F(LegacyTest, ExtrudeDepthFormsGiveTheirSolids) {
    const json sketch = V1Sketch("s", Frame(0, 0, 0), Rectangle(0, 0, 4, 2));
    const auto with = [&](const json& extra, const json& later = json()) {
        json e = V1Extrude("e", "s", 10);
        for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
        json sequences = {sketch, e};
        if (!later.is_null()) sequences.push_back(later);
        return json{{"name", "depth"}, {"sequences", sequences}};
    };
    // A fillet later in the document naming the 4 long front edges of the extrude at the heights given: the
    // depth inference reads where they are.
    const auto referencing = [](double z1, double z2) {
        return json{{"id", "f"},
                    {"type", "fillet"},
                    {"name", "f"},
                    {"radius", 0.5},
                    {"filletTopos",
                     {{{"topoType", "edge"}, {"featureId", "e"}, {"edgeCenter", Point(2, 0, z1)}},
                      {{"topoType", "edge"}, {"featureId", "e"}, {"edgeCenter", Point(2, 0, z2)}}}}};
    };
    // A later node of no type the engine builds, naming edges of the extrude at the heights given, the second
    // one written inside a reference of another feature's edge.
    const auto nested = [](double z1, double z2) {
        return json{{"id", "n"},
                    {"type", "note"},
                    {"name", "n"},
                    {"refs",
                     {{{"topoType", "edge"}, {"featureId", "e"}, {"edgeCenter", Point(2, 0, z1)}},
                      {{"topoType", "edge"},
                       {"featureId", "other"},
                       {"edgeCenter", Point(0, 0, 0)},
                       {"of", {{"topoType", "edge"}, {"featureId", "e"}, {"edgeCenter", Point(2, 0, z2)}}}}}}};
    };
    // A reference of the extrude holding one more of its own edges: that one is the outer one's, not read.
    const auto inner = [](double z1, double z2, double z3) {
        return json{{"id", "n"},
                    {"type", "note"},
                    {"name", "n"},
                    {"refs",
                     {{{"topoType", "edge"}, {"featureId", "e"}, {"edgeCenter", Point(2, 0, z1)}},
                      {{"topoType", "edge"},
                       {"featureId", "e"},
                       {"edgeCenter", Point(2, 0, z2)},
                       {"of", {{"topoType", "edge"}, {"featureId", "e"}, {"edgeCenter", Point(2, 0, z3)}}}}}}};
    };
    const double rounded = 2 * 0.25 * (1 - M_PI / 4) * 4;  // two r = 0.5 rounds along the 4 long edges
    struct Case {
        const char* name;
        json document;
        double zlo, zhi;
        bool inferred;
        double removed;  // by the later fillet
    } cases[] = {
        {"blind", with(json::object()), 0, 10, false, 0},
        {"contrary", with({{"contrary", true}}), -10, 0, false, 0},
        {"direction against the normal", with({{"direction", Point(0, 0, -1)}}), -10, 0, false, 0},
        {"oblique direction grows along the normal", with({{"direction", Point(1, 0, 1)}}), 0, 10, false, 0},
        {"two sides", with({{"n2Height", 3}}), -3, 10, false, 0},
        {"symmetric", with({{"extrudeType", "symmetry"}}), -5, 5, false, 0},
        // Edges named at z = ±5 lie outside the one-sided span and inside the symmetric one.
        {"inferred symmetric", with(json::object(), referencing(-5, 5)), -5, 5, true, rounded},
        // Edges named at both ends of the one-sided span: the literal reading holds.
        {"references on the literal span", with(json::object(), referencing(0, 10)), 0, 10, false, rounded},
        // One edge point beyond the symmetric span too: neither reading holds them all, so the literal one stays.
        {"references beyond both spans", with(json::object(), referencing(-5, 7)), 0, 10, false, 0},
        // A second side is never inferred away, whatever the later nodes name.
        {"two sides with symmetric references", with({{"n2Height", 3}}, referencing(-5, 5)), -3, 10, false, 0},
        {"second side gate", with({{"extrudeType2", "throughAll"}}), 0, 10, false, 0},
        {"references inside another feature's", with(json::object(), nested(-5, 5)), -5, 5, true, 0},
        {"a reference beyond inside another feature's", with(json::object(), nested(-5, 7)), 0, 10, false, 0},
        {"a reference inside one of its own", with(json::object(), inner(-5, 5, 7)), -5, 5, true, 0},
        // The extrude's own node names nothing of it: its "direction" is no reference, and the nodes' own
        // references of it are not read.
        {"references in its own node", with({{"refs", nested(-5, 5)["refs"]}}), 0, 10, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = Out(std::string("x_") + std::to_string(&c - cases) + ".prt");
        json report;
        ASSERT_EQ(Run(c.document, target, &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"][1]["built"].get<bool>());
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.lo[2], c.zlo, 1e-6);
        EXPECT_NEAR(mass.hi[2], c.zhi, 1e-6);
        EXPECT_NEAR(mass.volume, 8 * (c.zhi - c.zlo) - c.removed, 1e-6);
        EXPECT_EQ(report.contains("extrudeSymmetricInferred"), c.inferred);
    }
    const std::string log = EngineLog();
    EXPECT_NE(log.find("[extrude] ★ direction 与草图法向不平行"), std::string::npos);
    EXPECT_NE(log.find("[extrude] 槽2 闸门：extrudeType2=throughAll 但 n2Height=0"), std::string::npos);
}

TEST_F(LegacyTest, ThroughAllCutGoesThroughTheWholeBlock) {
    json document = BlockDocument("through");
    json cut = V1Extrude("c", "h", 1, 0, "remove");
    cut["extrudeType"] = "throughAll";
    document["sequences"].push_back(V1Sketch("h", Frame(0, 0, 10), Rectangle(10, 5, 20, 15)));
    cut["contrary"] = true;
    document["sequences"].push_back(cut);
    json report;
    ASSERT_EQ(Run(document, Out("through.prt"), &report), 0) << report.dump(1);
    EXPECT_NEAR(Measure(Out("through.prt")).volume, 8000 - 1000, 1e-6);
}

}  // namespace
