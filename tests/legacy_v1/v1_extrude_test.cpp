// The v1 extrude builder: each depth form it can choose, and the direction the document asks for.
#include <gtest/gtest.h>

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
    // A fillet later in the document names an edge of the extrude at z = ±5: the extrude must have been symmetric.
    const json referencing = {{"id", "f"},
                              {"type", "fillet"},
                              {"name", "f"},
                              {"radius", 0.5},
                              {"filletTopos",
                               {{{"topoType", "edge"}, {"featureId", "e"}, {"edgeCenter", Point(2, 0, -5)}},
                                {{"topoType", "edge"}, {"featureId", "e"}, {"edgeCenter", Point(2, 0, 5)}}}}};
    struct Case {
        const char* name;
        json document;
        double zlo, zhi;
        bool inferred;
    } cases[] = {
        {"blind", with(json::object()), 0, 10, false},
        {"contrary", with({{"contrary", true}}), -10, 0, false},
        {"direction against the normal", with({{"direction", Point(0, 0, -1)}}), -10, 0, false},
        {"two sides", with({{"n2Height", 3}}), -3, 10, false},
        {"symmetric", with({{"extrudeType", "symmetry"}}), -5, 5, false},
        {"inferred symmetric", with(json::object(), referencing), -5, 5, true},
        {"second side gate", with({{"extrudeType2", "throughAll"}}), 0, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = Out(std::string("x_") + std::to_string(&c - cases) + ".prt");
        json report;
        ASSERT_EQ(Run(c.document, target, &report), 0) << report.dump(1);
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.lo[2], c.zlo, 1e-6);
        EXPECT_NEAR(mass.hi[2], c.zhi, 1e-6);
        EXPECT_EQ(report.contains("extrudeSymmetricInferred"), c.inferred);
    }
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
