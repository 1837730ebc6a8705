// The v1 rotate builder: revolves about the node's axis, made as a datum axis, added or cut.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

json Rotate(const std::string& id, const std::string& sketch, double angle, const json& axis, const char* boolType) {
    json node = {{"id", id}, {"type", "rotate"}, {"name", id}, {"sketches", {sketch}}, {"angle1", angle}};
    if (!axis.is_null()) node["axis"] = axis;
    if (boolType) node["boolType"] = boolType;
    return node;
}

json YAxis(double x = 0) { return {{"x", x}, {"y", 0}, {"z", 0}, {"dx", 0}, {"dy", 1}, {"dz", 0}}; }

json RLine(double x1, double y1, double x2, double y2, const char* id = nullptr) {
    json line = {{"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    if (id) line["id"] = id;
    return line;
}

TEST_F(LegacyTest, RotatesRevolveAboutTheirAxisAndCutWhenAsked) {
    struct Case {
        const char* name;
        json document;
        double volume;
    } cases[] = {
        // A 10 × 5 rectangle beside the y axis, a full turn: a cylinder of radius 10 and height 5.
        {"full",
         {{"sequences",
           {V1Sketch("s", Frame(0, 0, 0), Rectangle(0, 0, 10, 5)), Rotate("r", "s", 360, YAxis(), nullptr)}}},
         500 * M_PI},
        {"quarter",
         {{"sequences", {V1Sketch("s", Frame(0, 0, 0), Rectangle(0, 0, 10, 5)), Rotate("r", "s", 90, YAxis(), "add")}}},
         125 * M_PI},
        // The open profile closed along the axis by the rewrite, its axis taken from the marker line.
        {"open with a marker",
         {{"sequences",
           {V1Sketch("s", Frame(0, 0, 0),
                     json::array({RLine(0, 0, 10, 0), RLine(10, 0, 10, 5), RLine(10, 5, 0, 5),
                                  RLine(0, -1, 0, 9, "rotate_extrude_axis")})),
            Rotate("r", "s", 360, nullptr, nullptr)}}},
         500 * M_PI},
        // A ring groove turned into the block: a 2 × 2 square at 38..40 in x revolved half a turn about x = 30.
        {"cut",
         [] {
             json d = BlockDocument("cut");
             d["sequences"].push_back(V1Sketch("g", Frame(0, 0, 0), Rectangle(38, 0, 40, 2)));
             d["sequences"].push_back(Rotate("r", "g", 360, YAxis(30), "cut"));
             return d;
         }(),
         8000 - M_PI * (100 - 64) * 2 / 2},
        // The same groove a quarter turn deep, named by the language's own word for a cut.
        {"remove",
         [] {
             json d = BlockDocument("remove");
             d["sequences"].push_back(V1Sketch("g", Frame(0, 0, 0), Rectangle(38, 0, 40, 2)));
             d["sequences"].push_back(Rotate("r", "g", 90, YAxis(30), "remove"));
             return d;
         }(),
         8000 - M_PI * (100 - 64) * 2 / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json document = c.document;
        document["name"] = c.name;
        json report;
        ASSERT_EQ(Run(document, Out(std::string("r_") + c.name + ".prt"), &report), 0) << report.dump(1);
        EXPECT_NEAR(Measure(Out(std::string("r_") + c.name + ".prt")).volume, c.volume, 1e-6 * c.volume);
        EXPECT_TRUE(report["nodes"].back()["built"].get<bool>());
    }
}

TEST_F(LegacyTest, RotateWithAnUnknownBoolTypeIsRefused) {
    json document = {
        {"name", "odd"},
        {"sequences",
         {V1Sketch("s", Frame(0, 0, 0), Rectangle(0, 0, 10, 5)), Rotate("r", "s", 360, YAxis(), "intersect")}}};
    json report;
    EXPECT_EQ(Run(document, Out("odd.prt"), &report), -1);
    EXPECT_FALSE(report["nodes"][1]["built"].get<bool>());
    EXPECT_NE(EngineLog().find("[rotate] ★ 未识别的 boolType=intersect"), std::string::npos);
}

}  // namespace
