/*
 * Checks the document reader, mostly against JSON fixtures: the files in the v2_doc folder each
 * become one parameterised test, which runs LoadV2Document and compares the filled V2Document with
 * what the fixture expects. The reader's indexes hold pointers into the caller's JSON, so helpers
 * turn those pointers into array positions that a fixture can state. The JSON tree therefore has
 * to stay alive and in place while the document is used. Separate tests cover null outputs, edits
 * made through the indexes and the small member accessors.
 */
#include "common/v2_doc.h"
#include "tests/support/files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each fixture holds a document, the default unit to read it with and the expected V2Document.
std::vector<std::string> FixtureNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(QUORVANE_FIXTURES) / "v2_doc")) {
        // The stem serves twice: LoadFixture adds ".json" to it again, and it becomes the test's
        // name.
        if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
    }
    // Directory iteration has no specified order; sorting keeps the order of the tests the same on
    // each machine.
    std::sort(names.begin(), names.end());
    return names;
}

json LoadFixture(const std::string& name) { return testsupport::ReadJsonFixture("v2_doc/" + name + ".json"); }

// Index of the node within bodies, or -1.
int BodyPosition(const V2Document& doc, const json* node) {
    if (!doc.bodies) return -1;
    for (size_t i = 0; i < doc.bodies->size(); ++i) {
        // Addresses are compared, not contents, so two equal bodies stay distinct and a pointer to
        // a copy gives -1.
        if (&(*doc.bodies)[i] == node) return static_cast<int>(i);
    }
    return -1;
}

int GeometryPosition(const json* sketch, const json* entity) {
    // Throws if the sketch has no "geometries", which fails the test; an indexed entity must come
    // with the sketch that holds it.
    const json& geoms = sketch->at("geometries");
    for (size_t i = 0; i < geoms.size(); ++i) {
        if (&geoms[i] == entity) return static_cast<int>(i);
    }
    return -1;
}

// Compares just the fields the fixture names, so a fixture can leave out those it does not care
// about. A key that matches no branch is a failure, which keeps a misspelt field name from passing
// unnoticed. A field added to V2ParamDef needs a branch here before fixtures can use it.
void ExpectParamFields(const V2ParamDef& p, const json& want) {
    for (const auto& [key, v] : want.items()) {
        SCOPED_TRACE(p.id + "." + key);
        if (key == "id") EXPECT_EQ(p.id, v.get<std::string>());
        else if (key == "name") EXPECT_EQ(p.name, v.get<std::string>());
        else if (key == "valueType") EXPECT_EQ(p.valueType, v.get<std::string>());
        else if (key == "expr") EXPECT_EQ(p.expr, v.get<std::string>());
        else if (key == "unit") EXPECT_EQ(p.unit, v.get<std::string>());
        else if (key == "group") EXPECT_EQ(p.group, v.get<std::string>());
        else if (key == "comment") EXPECT_EQ(p.comment, v.get<std::string>());
        else if (key == "value") EXPECT_DOUBLE_EQ(p.value, v.get<double>());
        else if (key == "isBool") EXPECT_EQ(p.isBool, v.get<bool>());
        else if (key == "boolValue") EXPECT_EQ(p.boolValue, v.get<bool>());
        else if (key == "isString") EXPECT_EQ(p.isString, v.get<bool>());
        else if (key == "stringValue") EXPECT_EQ(p.stringValue, v.get<std::string>());
        else if (key == "hasExpr") EXPECT_EQ(p.hasExpr, v.get<bool>());
        else if (key == "readOnly") EXPECT_EQ(p.readOnly, v.get<bool>());
        else if (key == "exposed") EXPECT_EQ(p.exposed, v.get<bool>());
        else if (key == "hasRange") EXPECT_EQ(p.hasRange, v.get<bool>());
        else if (key == "rangeMin") EXPECT_DOUBLE_EQ(p.rangeMin, v.get<double>());
        else if (key == "rangeMax") EXPECT_DOUBLE_EQ(p.rangeMax, v.get<double>());
        else if (key == "rangeStep") EXPECT_DOUBLE_EQ(p.rangeStep, v.get<double>());
        else if (key == "hasRangeMin") EXPECT_EQ(p.hasRangeMin, v.get<bool>());
        else if (key == "hasRangeMax") EXPECT_EQ(p.hasRangeMax, v.get<bool>());
        else if (key == "hasRangeStep") EXPECT_EQ(p.hasRangeStep, v.get<bool>());
        else if (key == "exprResolved") EXPECT_EQ(p.exprResolved, v.get<bool>());
        else if (key == "evalError") EXPECT_EQ(p.evalError, v.get<std::string>());
        else ADD_FAILURE() << "fixture names an unknown parameter field " << key;
    }
}

class V2DocFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(V2DocFixture, ReadsIntoExpectedDocument) {
    json fixture = LoadFixture(GetParam());
    // Kept as a reference, because the reader stores addresses within this tree and the checks at
    // the end compare against them. A copy would make those comparisons fail.
    json& document = fixture["document"];
    const json& want = fixture.at("expect");
    V2Document doc;
    // A marker: an accepted document must leave the error text alone, which is checked below.
    std::string err = "untouched";
    const bool accepted = LoadV2Document(document, &doc, &err, fixture.at("defaultUnit").get<int>());

    EXPECT_EQ(accepted, want.at("accepted").get<bool>());
    if (want.contains("error")) {
        EXPECT_EQ(err, want["error"].get<std::string>());
    }
    if (accepted) {
        EXPECT_EQ(err, "untouched");
    }
    // Expectations from here to entityById are optional; a fixture without the key leaves that
    // part of the result unchecked.
    if (want.contains("version")) {
        EXPECT_EQ(doc.version, want["version"].get<int>());
    }
    if (want.contains("lengthUnit")) {
        EXPECT_EQ(doc.lengthUnit, want["lengthUnit"].get<int>());
    }
    if (want.contains("lengthUnitGiven")) {
        EXPECT_EQ(doc.lengthUnitGiven, want["lengthUnitGiven"].get<bool>());
    }
    if (want.contains("lengthToMm")) {
        EXPECT_DOUBLE_EQ(doc.lengthToMm, want["lengthToMm"].get<double>());
    }
    if (want.contains("angleToDeg")) {
        EXPECT_DOUBLE_EQ(doc.angleToDeg, want["angleToDeg"].get<double>());
    }
    if (want.contains("angleUnitGiven")) {
        EXPECT_EQ(doc.angleUnitGiven, want["angleUnitGiven"].get<bool>());
    }

    if (want.contains("paramValues")) {
        json got = json::object();
        // Flags are stored as a number plus isBool. They are turned back into JSON booleans so
        // that the kind is compared as well: num 1 with isBool gives true, without it 1.0.
        for (const auto& [id, v] : doc.paramValues) got[id] = v.isBool ? json(v.num != 0.0) : json(v.num);
        // Equal sizes here, together with the lookup of each expected id below, mean that no extra
        // parameter can slip through.
        ASSERT_EQ(got.size(), want["paramValues"].size()) << got.dump();
        for (const auto& [id, v] : want["paramValues"].items()) {
            // Has to stop the test on failure, since got[id] would otherwise insert a null for the
            // missing id.
            ASSERT_TRUE(got.contains(id)) << id;
            if (v.is_boolean()) {
                ASSERT_TRUE(got[id].is_boolean()) << id;
                EXPECT_EQ(got[id], v) << id;
            } else {
                ASSERT_TRUE(got[id].is_number()) << id;
                EXPECT_DOUBLE_EQ(got[id].get<double>(), v.get<double>()) << id;
            }
        }
    }
    if (want.contains("parameters")) {
        // The sizes must agree before the loop uses one index for both lists; the order of the
        // parameters is thereby checked too.
        ASSERT_EQ(doc.parameters.size(), want["parameters"].size());
        for (size_t i = 0; i < doc.parameters.size(); ++i) ExpectParamFields(doc.parameters[i], want["parameters"][i]);
    }
    if (want.contains("featureIndex")) {
        json got = json::object();
        for (const auto& [id, node] : doc.featureIndex) got[id] = BodyPosition(doc, node);
        EXPECT_EQ(got, want["featureIndex"]);
    }
    if (want.contains("entityById")) {
        json got = json::object();
        for (const auto& [id, ref] : doc.entityById) {
            // Written as a pair, sketch position then geometry position: the third geometry of the
            // first body is [0, 2].
            got[id] = json::array({BodyPosition(doc, ref.sketch), GeometryPosition(ref.sketch, ref.entity)});
        }
        EXPECT_EQ(got, want["entityById"]);
    }
    if (accepted) {
        EXPECT_EQ(doc.root, &document);
        EXPECT_EQ(doc.bodies, &document["bodies"]);
    } else {
        // A refused document must not leave a body list or index entries behind that a caller
        // could follow.
        EXPECT_EQ(doc.bodies, nullptr);
        EXPECT_TRUE(doc.featureIndex.empty());
    }
    // Unlike the optional keys, "warnings" is required, as at() throws without it. The list is
    // compared whole and in order, so an unexpected warning fails the test.
    const std::vector<std::string> warnings = want.at("warnings").get<std::vector<std::string>>();
    EXPECT_EQ(doc.warnings, warnings);
}

INSTANTIATE_TEST_SUITE_P(Documents, V2DocFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(V2DocReader, AbsentDocumentAndAbsentErrorAreTolerated) {
    json root = json::array();
    EXPECT_FALSE(LoadV2Document(root, nullptr, nullptr, kLengthMm));
    V2Document doc;
    EXPECT_FALSE(LoadV2Document(root, &doc, nullptr, kLengthMm));
    // Even after a refusal the document holds the default unit that was passed in.
    EXPECT_EQ(doc.lengthUnit, kLengthMm);
}

TEST(V2DocReader, NodesMayBeChangedInPlaceThroughTheIndex) {
    json root = json::parse(R"({"version":2,"units":{"length":"mm"},
        "bodies":[{"id":"sk","type":"sketch","geometries":[{"id":"g","type":"line","x1":1}]}]})");
    V2Document doc;
    ASSERT_TRUE(LoadV2Document(root, &doc, nullptr, kLengthMm));
    (*doc.entityById.at("g").entity)["x1"] = 5;
    (*doc.featureIndex.at("sk"))["mark"] = true;
    // The writes above went through the index pointers and are read back from root, so x1 turning
    // from 1 into 5 shows that the reader kept no copy.
    EXPECT_EQ(root["bodies"][0]["geometries"][0]["x1"], 5);
    EXPECT_EQ(root["bodies"][0]["mark"], true);
    EXPECT_EQ(doc.entityById.at("g").sketch, doc.featureIndex.at("sk"));
}

TEST(V2DocAccessors, NullMembersCountAsAbsent) {
    const json obj = json::parse(R"({"a":null,"b":0,"id":"n1","type":"extrude"})");
    EXPECT_EQ(V2FindMember(obj, "a"), nullptr);
    EXPECT_EQ(V2FindMember(obj, "zz"), nullptr);
    ASSERT_NE(V2FindMember(obj, "b"), nullptr);
    EXPECT_EQ(*V2FindMember(obj, "b"), 0);
    // Arrays and strings have no members, so the lookup gives null for them and does not throw.
    EXPECT_EQ(V2FindMember(json::array({1, 2}), "a"), nullptr);
    EXPECT_EQ(V2FindMember(json("a"), "a"), nullptr);

    EXPECT_EQ(NodeId(obj), "n1");
    EXPECT_EQ(NodeType(obj), "extrude");
    // An id that is not a string is not converted: 5 gives "" and not "5".
    EXPECT_EQ(NodeId(json::parse(R"({"id":5})")), "");
    EXPECT_EQ(NodeType(json::parse(R"({"type":null})")), "");
    EXPECT_EQ(NodeId(json(3)), "");
}

}  // namespace
}  // namespace zelto
