// A shipped example with one node, or one member of a node, of the wrong JSON type, sent through the export
// request: the request answers with its warnings instead of ending on the JSON library's exception, a warning
// names the node and the field, and everything that does not depend on that node is built.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/engine_request.h"

// Named: its constants share a unity source with other tests' own.
namespace malformednode {

using nlohmann::json;

const double kPi = 3.14159265358979323846;
// The legacy block: 40×20×10 with a Ø6 hole through it.
const double kLegacyBlock = 8000.0, kLegacyHole = 90.0 * kPi;
// The coil example: frustum, tube swept along an arc, coil swept along a helix.
const double kFrustum = 10.0 / 3.0 * 700.0, kTube = 40.0 * kPi * kPi, kCoil = 240.0 * kPi * kPi;
// The bracket example (see the build entry's test of it).
const double kBracket = 19869.0 + 494.0 * kPi;
// The block example, and its block without the hole.
const double kBlock = 8000.0 - 90.0 * kPi, kBlockWithoutHole = 8000.0;

// A sketch of one cubic spline whose first knot is written as an array.
const char* kNestedKnotSketch = R"({"id": "s_curve", "type": "sketch", "name": "CURVE",
    "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1],
    "geometries": [{"id": "sp1", "type": "spline", "controlPoints": [[0,-20],[10,-30],[20,-10],[30,-20]],
                    "degree": 3, "knots": [[0], 1], "mults": [4, 4]}]})";

struct MalformedNode {
    const char* name;
    const char* example;
    const char* pointer;  // the member replaced (a place past the end of "bodies" adds a node)
    const char* value;    // by this JSON text
    int code;             // -34: what is left builds no solid
    const char* warning;  // held by one of the reply's warnings, or null
    double volume;        // of the saved part; 0 when it has no solid
    const char* log;      // a text of the engine log, or null
};

const MalformedNode kCases[] = {
    {"LegacyTypeObject", "v1_block.json", "/sequences/1/type", "{}", -34, "\"sequences[1].type\" 不是文字（是 object）",
     0, nullptr},
    {"LegacyTypeNumber", "v1_block.json", "/sequences/1/type", "0", -34, "\"sequences[1].type\" 不是文字（是 number）",
     0, nullptr},
    {"LegacyIdNull", "v1_block.json", "/sequences/2/id", "null", 0, "\"sequences[2].id\" 不是文字（是 null）",
     kLegacyBlock, nullptr},
    {"LegacyNameArray", "v1_block.json", "/sequences/1/name", "[]", -34, "\"sequences[1].name\" 不是文字（是 array）",
     0, nullptr},
    {"LegacyNodeNull", "v1_block.json", "/sequences/0", "null", -34, "\"sequences[0]\" 不是对象（是 null）", 0,
     nullptr},
    {"ProfileOfUnknownType", "coil_and_loft.json", "/bodies/8/type", "\"bogus\"", 0,
     "profile 指向的节点 s_wire 不是草图（type=bogus）", kFrustum + kTube, nullptr},
    {"HelixCircleTypeObject", "coil_and_loft.json", "/bodies/6/geometries/0/type", "{}", 0,
     "s_coil_base.geometries[0]：图元类型 \"\" 不认识", kFrustum + kTube, nullptr},
    {"SweepNameArray", "coil_and_loft.json", "/bodies/9/name", "[\"COIL\"]", 0,
     "w_coil.name：文字字段的 JSON 类型是 array", kFrustum + kTube + kCoil, nullptr},
    {"SplineKnotArray", "block.json", "/bodies/4", kNestedKnotSketch, 0, "s_curve.geometries[0].knots[0]", kBlock,
     nullptr},
    // The revolve reads the name of its sketch, whose own builder takes a name of another type as none.
    {"RevolvedSketchNameObject", "bracket.json", "/bodies/7/name", "{}", 0, nullptr, kBracket, nullptr},
    // The nodes after a dropped one keep their places in the log.
    {"DroppedNodeKeepsPlaces", "block.json", "/bodies/2", "null", 0, "bodies[2]：节点不是对象（是 null）",
     kBlockWithoutHole, "第 3 个节点 id=e_hole"},
    // A sketch entity of another shape than an object is named and left out; the rest of its sketch builds.
    {"SketchEntityNumber", "block.json", "/bodies/0/geometries/4", "5", 0,
     "s_base.geometries[4]：图元不是对象（是 number）", kBlock, nullptr},
    {"SketchEntityNestedArray", "block.json", "/bodies/0/geometries/4", "[[0, 0], [40, 0]]", 0,
     "s_base.geometries[4]：图元不是对象（是 array）", kBlock, nullptr},
    {"SketchEntityText", "block.json", "/bodies/0/geometries/4", "\"b5\"", 0,
     "s_base.geometries[4]：图元不是对象（是 string）", kBlock, nullptr},
    {"SketchEntityNull", "block.json", "/bodies/0/geometries/4", "null", 0,
     "s_base.geometries[4]：图元不是对象（是 null）", kBlock, nullptr},
    // A sketch whose only entity is of the wrong shape has nothing to draw: its feature is not built, and says why.
    {"OnlySketchEntityNumber", "block.json", "/bodies/2/geometries/0", "5", 0,
     "s_hole.geometries[0]：图元不是对象（是 number）", kBlockWithoutHole, nullptr},
};

void PrintTo(const MalformedNode& c, std::ostream* os) { *os << c.name; }

class MalformedNodeTest : public testsupport::PipelineTest, public ::testing::WithParamInterface<MalformedNode> {};

TEST_P(MalformedNodeTest, NodeIsSkippedOrFieldMissingAndTheRestBuilds) {
    const MalformedNode& c = GetParam();
    json document = json::parse(testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/" + c.example));
    document[json::json_pointer(c.pointer)] = json::parse(c.value);
    const zelto::Response reply = Export(document, c.name);
    EXPECT_EQ(reply.code, c.code) << reply.message;
    std::string reasons;
    for (const FeatureWarning& w : reply.warnings) reasons += w.reason + "\n";
    if (c.warning) {
        EXPECT_NE(reasons.find(c.warning), std::string::npos) << reasons;
    }
    EXPECT_NEAR(SavedVolume(), c.volume, 1e-6 * (c.volume + 1));
    if (c.log) {
        EXPECT_NE(EngineLog().find(c.log), std::string::npos);
    }
    // A legacy node whose field could not be read ended in its builder's stead: it counts among the nodes that
    // threw, and the reply says so.
    if (std::string(c.example).rfind("v1_", 0) == 0) {
        ASSERT_TRUE(reply.extra.contains("v1Report"));
        EXPECT_GE(reply.extra["v1Report"].value("nodeExceptions", 0), 1);
        EXPECT_NE(reasons.find("个节点在建模中抛出 C++ 异常并被就地拦下"), std::string::npos) << reasons;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, MalformedNodeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MalformedNode>& info) { return info.param.name; });

}  // namespace malformednode
