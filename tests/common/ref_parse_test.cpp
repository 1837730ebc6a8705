// The reference forms: every case of tests/fixtures/datum/ref_forms.json is parsed against the sketch document
// ref_doc.json, its record written as canonical JSON and compared with the expected record (or the refusal),
// together with the document warnings it added.
#include "common/ref_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "common/v2_doc.h"
#include "tests/support/files.h"

using nlohmann::json;
using namespace zelto;

namespace {

json ReadFixture(const std::string& name) { return testsupport::ReadJsonFixture("datum/" + name); }

json V(const Vec3& v) { return json::array({v[0], v[1], v[2]}); }

// Optional fields are written only when their flag is set. Since Same() compares the number of
// keys, a flag that is wrongly set or wrongly missing shows up as a difference, not just a wrong
// value.
json EdgeJson(const TopoEdgeSelector& s) {
    EXPECT_TRUE(s.valid);
    json j = {{"type", s.type}};
    if (!s.parent.empty()) j["parent"] = s.parent;
    if (s.hasMidPt) j["midPt"] = V(s.midPt);
    if (s.hasDirection) j["direction"] = V(s.direction);
    if (s.hasStartPt) j["startPt"] = V(s.startPt);
    if (s.hasEndPt) j["endPt"] = V(s.endPt);
    if (s.hasCenter) j["center"] = V(s.center);
    if (s.hasRadius) j["radius"] = s.radius;
    if (s.hasLength) j["length"] = s.length;
    if (s.hasSupportPlaneNormal) j["supportPlaneNormal"] = V(s.supportPlaneNormal);
    if (s.hasAxisDir) j["axisDir"] = V(s.axisDir);
    return j;
}

// Type, point and normal are written without a condition, as the required part of a face selector;
// the rest follows the flags as in EdgeJson().
json FaceJson(const TopoFaceSelector& s) {
    EXPECT_TRUE(s.valid);
    json j = {{"type", s.type}, {"pointOnFace", V(s.pointOnFace)}, {"normal", V(s.normal)}};
    if (!s.parent.empty()) j["parent"] = s.parent;
    if (s.hasArea) j["area"] = s.area;
    if (s.hasRadius) j["radius"] = s.radius;
    if (s.hasSemiAngle) j["semiAngle"] = s.semiAngle;
    if (s.hasMajorRadius) j["majorRadius"] = s.majorRadius;
    if (s.hasMinorRadius) j["minorRadius"] = s.minorRadius;
    if (s.hasAxisDir) j["axisDir"] = V(s.axisDir);
    return j;
}

// Empty text is left out, so an expected record in the fixture names just the ids that the parser
// filled in.
void PutText(json& j, const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
}

// The parsed record as canonical JSON, or null for a refusal.
json Parse(V2Document& doc, const std::string& parser, const json& value, bool* okOut) {
    const std::string label = "n.ref";
    bool ok = false;
    json j;
    // In the parser branches the result is assigned inside the condition and the record built only
    // on success. After a refusal j therefore stays null, whatever the parser may have left in its
    // output.
    if (parser == "edge") {
        TopoEdgeSelector s;
        if ((ok = ParseTopoEdgeSelector(doc, value, &s, label))) j = EdgeJson(s);
    } else if (parser == "face") {
        TopoFaceSelector s;
        if ((ok = ParseTopoFaceSelector(doc, value, &s, label))) j = FaceJson(s);
    } else if (parser == "axis") {
        AxisRef r;
        if ((ok = ParseAxisRef(doc, value, &r, label))) {
            j = {{"kind", r.kind}, {"origin", V(r.origin)}, {"direction", V(r.direction)}};
            // The edge is read for this kind alone; for another kind EdgeJson() would fail on its
            // check that the selector is valid.
            if (r.kind == kAxisRefTopoEdge) j["edge"] = EdgeJson(r.edge);
            PutText(j, "sketchId", r.sketchId);
            PutText(j, "geomId", r.geomId);
            if (r.hasEndPoint) j["endPoint"] = V(r.endPoint);
        }
    } else if (parser == "plane") {
        PlaneRef r;
        if ((ok = ParsePlaneRef(doc, value, &r, label))) {
            j = {{"kind", r.kind}};
            // A plane of another kind must leave its face selector unset, otherwise a caller could
            // take it for a picked face.
            if (r.kind == kPlaneRefTopoFace) j["face"] = FaceJson(r.face);
            else EXPECT_FALSE(r.face.valid);
        }
    } else if (parser == "point") {
        PointRef r;
        if ((ok = ParsePointRef(doc, value, &r, label))) {
            j = {{"kind", r.kind}, {"position", V(r.position)}};
            PutText(j, "sketch", r.sketch);
            PutText(j, "geom", r.geom);
            PutText(j, "parent", r.parent);
        }
    } else if (parser == "curve") {
        CurveRef r;
        if ((ok = ParseCurveRef(doc, value, &r, label))) {
            j = {{"kind", r.kind}};
            PutText(j, "sketch", r.sketch);
            PutText(j, "geom", r.geom);
            PutText(j, "helix", r.helix);
            if (r.kind == kCurveRefTopoEdge) j["edge"] = EdgeJson(r.edge);
        }
    } else if (parser == "resolveAxis") {
        ResolvedAxis a;
        a.kind = 99;  // must be reset whatever the outcome
        std::string reason;
        const int result = ResolveAxisRef(doc, value, &a, label, &reason);
        // Resolving has no refusal of its own here: the result code and the reason are part of the
        // record, so such a case needs a full expected object even when nothing could be resolved.
        ok = true;
        j = {{"result", result}, {"kind", a.kind}, {"direction", V(a.direction)}};
        if (a.hasPoint) j["point"] = V(a.point);
        if (a.hasEndPoint) j["endPoint"] = V(a.endPoint);
        if (a.directionFromAxisDir) j["directionFromAxisDir"] = true;
        if (a.fromAxisLineObject) j["fromAxisLineObject"] = true;
        PutText(j, "edgeType", a.edgeType);
        PutText(j, "reason", reason);
    } else {
        // A misspelt parser name in the fixture fails the test here, since a plain refusal would
        // match a case that expects null.
        ADD_FAILURE() << "unknown parser " << parser;
    }
    *okOut = ok;
    return j;
}

// Equality with a tolerance on numbers; `where` names the first difference.
bool Same(const json& a, const json& b, std::string& where, const std::string& path = "") {
    // Integers and floating-point numbers meet in this branch, so 1 in the fixture equals a parsed
    // 1.0. Numbers further apart than 1e-9 fall through to the message at the end.
    if (a.is_number() && b.is_number()) {
        if (std::fabs(a.get<double>() - b.get<double>()) <= 1e-9) return true;
    } else if (a.is_object() && b.is_object()) {
        if (a.size() == b.size()) {
            // Looking up the keys of one side is enough: with equal sizes, and each key of a found
            // in b, b can have no extra key.
            for (auto it = a.begin(); it != a.end(); ++it)
                if (!b.contains(it.key()) || !Same(it.value(), b.at(it.key()), where, path + "." + it.key()))
                    return false;
            return true;
        }
    } else if (a.is_array() && b.is_array()) {
        if (a.size() == b.size()) {
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!Same(a[i], b[i], where, path + "[" + std::to_string(i) + "]")) return false;
            return true;
        }
    } else if (a == b) {
        return true;
    }
    where = path + ": " + a.dump() + " vs " + b.dump();
    return false;
}

// Stands in for the lookup of custom axes. Two ids are known and share one line through (1, 2, 3)
// along Y; for other ids it returns false and leaves both arrays untouched.
bool TestAxis(const std::string& id, double origin[3], double direction[3]) {
    if (id != "ax1" && id != "g_line") return false;
    const double o[3] = {1, 2, 3}, d[3] = {0, 1, 0};
    std::memcpy(origin, o, sizeof o);
    std::memcpy(direction, d, sizeof d);
    return true;
}

// The counterpart for points, which knows a single id at (4, 5, 6).
bool TestPoint(const std::string& id, double position[3]) {
    if (id != "pt1") return false;
    const double p[3] = {4, 5, 6};
    std::memcpy(position, p, sizeof p);
    return true;
}

class RefParseTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = ReadFixture("ref_doc.json");
        // A fatal failure in SetUp() makes the framework skip the test body, so no test runs on a
        // half-loaded document.
        ASSERT_TRUE(LoadV2Document(root_, &doc_, nullptr, kLengthMm));
        // Warnings from loading are dropped, so that the tests count just those added by the
        // parsers.
        doc_.warnings.clear();
    }
    // The hooks are set through a free function and outlive the fixture object, so they are taken
    // out again to keep the next test independent.
    void TearDown() override { SetCustomDatumLookupHooks(nullptr); }
    json root_;
    V2Document doc_;
};

TEST_F(RefParseTest, EveryFormOfTheTable) {
    // Static, because the installed pointer is still in place when TearDown() runs, after the
    // locals of this body are gone.
    static const CustomDatumLookupHooks hooks{TestAxis, TestPoint};
    const json cases = ReadFixture("ref_forms.json");
    for (const json& c : cases) {
        const std::string name = c.at("case");
        // Hooks, scale and warnings are set anew for each case, so an entry does not depend on the
        // one before it. Custom lookups are on unless the entry says otherwise, and the scale
        // defaults to 1.
        SetCustomDatumLookupHooks(c.value("hooks", true) ? &hooks : nullptr);
        doc_.lengthToMm = c.value("scale", 1.0);
        doc_.warnings.clear();
        bool ok = false;
        const json got = Parse(doc_, c.at("parser"), c.at("value"), &ok);
        const json& expect = c.at("expect");
        // A null expectation stands for a refusal. The records are compared only when both sides
        // agree on success.
        EXPECT_EQ(ok, !expect.is_null()) << name;
        std::string where;
        if (ok && !expect.is_null()) {
            EXPECT_TRUE(Same(got, expect, where)) << name << " " << where;
        }
        const json warnings = c.value("warnings", json::array());
        // Compared exactly and in order. An entry without a "warnings" key demands that nothing
        // was reported.
        EXPECT_EQ(json(doc_.warnings), warnings) << name;
    }
}

TEST_F(RefParseTest, RefusalLeavesTheOutputAlone) {
    AxisRef r;
    // Recognisable values are put in first, so that a parser writing fields before it has accepted
    // the input would be caught.
    r.kind = kAxisRefY;
    r.geomId = "keep";
    EXPECT_FALSE(ParseAxisRef(doc_, json("nope"), &r, "n"));
    EXPECT_EQ(r.kind, kAxisRefY);
    EXPECT_EQ(r.geomId, "keep");

    // A null output is refused before anything is read or reported.
    EXPECT_FALSE(ParseAxisRef(doc_, json("nope"), nullptr, "n"));
    EXPECT_FALSE(ParsePointRef(doc_, json(7), nullptr, "n"));
    EXPECT_FALSE(ParseCurveRef(doc_, json(7), nullptr, "n"));
    EXPECT_FALSE(ParseTopoFaceSelector(doc_, json::object(), nullptr, "n"));
    // The single warning comes from the first call, the one with a real output; the four calls
    // with a null output added none.
    EXPECT_EQ(doc_.warnings.size(), 1u);
}

TEST_F(RefParseTest, HelixNodesByType) {
    // An empty id and an id that is not in the document simply answer false, so callers may ask
    // without checking first.
    EXPECT_TRUE(IsHelixNode(doc_, "hx"));
    EXPECT_FALSE(IsHelixNode(doc_, "sk1"));
    EXPECT_FALSE(IsHelixNode(doc_, ""));
    EXPECT_FALSE(IsHelixNode(doc_, "missing"));
}

}  // namespace
