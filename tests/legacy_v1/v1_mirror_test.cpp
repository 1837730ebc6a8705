// The v1 mirror builder: a mirror of every solid built so far is one host mirror of the whole part; any
// other mirror that reaches the builder is reported as not built and adds nothing.
#include <gtest/gtest.h>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

// The plane x = x0, written as a sketch frame.
json PlaneAtX(double x0) {
    static const double x[3] = {0, 1, 0}, y[3] = {0, 0, 1}, n[3] = {1, 0, 0};
    return Frame(x0, 0, 0, x, y, n);
}

json Mirror(const std::string& id, const json& plane, const json& features) {
    return {{"id", id}, {"type", "mirrorFeature"}, {"name", id}, {"plane", plane}, {"features", features}};
}

TEST_F(LegacyTest, WholePartMirrorsAboutATemplateOrAnOffsetPlane) {
    struct Case {
        double planeX, lo, hi;
    } cases[] = {{0, -40, 40}, {50, 0, 100}};
    for (const Case& c : cases) {
        json document = BlockDocument("m" + std::to_string(static_cast<int>(c.planeX)));
        // The list may name more than the solids: the sketch is there too.
        document["sequences"].push_back(Mirror("m", PlaneAtX(c.planeX), {"s1", "e1"}));
        const std::string target = Out(document["name"].get<std::string>() + ".prt");
        json report;
        ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
        const json& record = report["nodes"][2];
        EXPECT_TRUE(record["built"].get<bool>()) << c.planeX;
        EXPECT_GT(record["featId"].get<int>(), 0) << "the mirror's own feature id is recorded";
        EXPECT_EQ(record["finalStatus"], PRO_FEAT_ACTIVE);
        const legacytest::Mass mass = Measure(target);
        EXPECT_NEAR(mass.volume, 16000, 1e-6) << c.planeX;
        const double lo[3] = {c.lo, 0, 0}, hi[3] = {c.hi, 20, 10};
        legacytest::ExpectBox(mass, lo, hi);
    }
    EXPECT_NE(EngineLog().find("[mirror] API 通路成功，不再拼 UI 宏"), std::string::npos);
}

TEST_F(LegacyTest, MirrorsThatAreNotOfTheWholePartAreNotBuilt) {
    json document = BlockDocument("partial");
    json& sequences = document["sequences"];
    // Before any solid: nothing to mirror yet, whatever the list says.
    sequences.insert(sequences.begin(), Mirror("early", PlaneAtX(0), {"e1"}));
    sequences.push_back(V1Sketch("s2", Frame(0, 0, 10), Rectangle(0, 0, 10, 10)));
    sequences.push_back(V1Extrude("e2", "s2", 5));
    // Misses e2, so it is partial; the sketch in its list keeps the rewrite from expanding it.
    sequences.push_back(Mirror("late", PlaneAtX(0), {"e1", "s1"}));
    json report;
    ASSERT_EQ(Run(document, Out("partial.prt"), &report), 0) << report.dump(1);
    EXPECT_FALSE(report["nodes"][0]["built"].get<bool>());
    EXPECT_FALSE(report["nodes"][5]["built"].get<bool>());
    EXPECT_EQ(report["nodes"][5]["featureDelta"], 0);
    EXPECT_NEAR(Measure(Out("partial.prt")).volume, 8000 + 500, 1e-6);
    const std::string log = EngineLog();
    EXPECT_NE(log.find("镜像列表 1 条，本文档已建实体节点 0 条 —— 判为部分特征镜像"), std::string::npos);
    EXPECT_NE(log.find("镜像列表 2 条，本文档已建实体节点 2 条 —— 判为部分特征镜像"), std::string::npos);
    EXPECT_NE(log.find("[mirror] ★ late：既不是整件镜像、也展开不了"), std::string::npos);
}

}  // namespace
