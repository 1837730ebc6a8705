// Sketch nodes built into datum curves on the simulated host: geometry read back in model space, the
// in-plane map into the frame the host chose, section filling details, signatures and give-up warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/pipeline/part.h"
#include "brimlet/sketch/sketch.h"
#include "brimlet/sketch/sketch_dump.h"
#include "brimlet/sketch/sketch_section.h"
#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "platform/math_constants.h"
#include "platform/win32/win32_sim.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"

using nlohmann::json;
using namespace zelto;

namespace {
// A point or direction in model space; the fields default to zero, so a braced list of three
// numbers is enough to make one.
struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// A point in sketch coordinates, either the document's or those a model point gets when it is
// projected onto the sketch axes.
struct P2 {
    double x = 0, y = 0;
};
double Dist(P2 a, P2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Points come in two JSON forms, [x, y] and {"x": .., "y": ..}. Both numbers must be present,
// because a const json cannot insert a missing key or element.
P2 PointOf(const json& p) {
    if (p.is_array()) return {p[0].get<double>(), p[1].get<double>()};
    return {p["x"].get<double>(), p["y"].get<double>()};
}

// Brings an angle into one turn from 0 upwards. fmod keeps the sign of its argument, so a negative
// remainder is lifted by 2π: -π/2 becomes 3π/2. A tiny negative angle lands next to 2π and not
// next to 0, which callers comparing against 0 must allow for.
double Wrap(double a) {
    a = std::fmod(a, 2 * kPi);
    return a < 0 ? a + 2 * kPi : a;
}

// The cubic Bézier of four control points (clamped knots [0,0,0,0,1,1,1,1]).
P2 Bezier(const json& cps, double t) {
    P2 p[4];
    for (int i = 0; i < 4; ++i) p[i] = PointOf(cps[i]);
    const double u = 1 - t;
    // Bernstein weights, which add up to 1 for any t. At t = 0.5 they are 1/8, 3/8, 3/8 and 1/8;
    // at t = 0 and t = 1 the curve is exactly at the first and last control point.
    const double b[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
    P2 out;
    for (int i = 0; i < 4; ++i) {
        out.x += b[i] * p[i].x;
        out.y += b[i] * p[i].y;
    }
    return out;
}

// Finds the distance in two stages: a scan of 2001 parameters picks the right stretch of the
// curve, then a ternary search narrows it down. The scan alone is too coarse for the 1e-9
// tolerances used here, and the search alone could settle in the wrong local minimum of a curve
// that bends back.
double DistanceToBezier(const json& cps, P2 q) {
    double bestT = 0, best = 1e300;
    for (int i = 0; i <= 2000; ++i) {
        const double t = i / 2000.0, d = Dist(Bezier(cps, t), q);
        if (d < best) {
            best = d;
            bestT = t;
        }
    }
    // The scan step is 0.0005, so the bracket reaches two steps to either side of the best sample.
    // The clamp keeps it on the curve when the best sample is an end point.
    double lo = std::max(0.0, bestT - 1e-3), hi = std::min(1.0, bestT + 1e-3);
    // A round drops a third of the bracket. After 200 rounds the width is about (2/3)^200 of the
    // start, far below what a double can resolve, so no separate stop test is needed.
    for (int k = 0; k < 200; ++k) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (Dist(Bezier(cps, m1), q) < Dist(Bezier(cps, m2), q)) hi = m2;
        else lo = m1;
    }
    return Dist(Bezier(cps, (lo + hi) / 2), q);
}

// Whether q (document sketch coordinates) lies on the document entity e within tol.
bool OnEntity(const json& e, P2 q, double tol) {
    // Works per entity type and expects q in the same units as the entity. An unknown type falls
    // through to false, which makes the caller report a curve that matches no entity.
    const std::string type = e["type"];
    if (type == "line") {
        const P2 a{e["x1"], e["y1"]}, b{e["x2"], e["y2"]};
        const double len = Dist(a, b);
        // t is the position of q's foot point along the line, 0 at the start and 1 at the end,
        // while cross is the perpendicular distance. For (0,0) to (10,0) and q = (5,0), t is 50 /
        // 100 = 0.5 and cross is 0. The line must have a length, since both values divide by it.
        const double t = ((q.x - a.x) * (b.x - a.x) + (q.y - a.y) * (b.y - a.y)) / (len * len);
        const double cross = std::fabs((q.x - a.x) * (b.y - a.y) - (q.y - a.y) * (b.x - a.x)) / len;
        // tol is a length but t is a fraction of the line, hence the division by len: 1e-9 on a
        // line of length 10 allows t to overshoot by 1e-10.
        return cross < tol && t > -tol / len && t < 1 + tol / len;
    }
    if (type == "circle") return std::fabs(Dist(q, PointOf(e["center"])) - e["radius"].get<double>()) < tol;
    if (type == "arc") {
        const P2 c = PointOf(e["center"]), s = PointOf(e["start"]), en = PointOf(e["end"]);
        const double r = e["radius"];
        // The radius test comes first and settles points off the full circle; the angles below
        // decide only whether q lies on the drawn part of it.
        if (std::fabs(Dist(q, c) - r) >= tol) return false;
        const double a = std::atan2(q.y - c.y, q.x - c.x), aS = std::atan2(s.y - c.y, s.x - c.x),
                     aE = std::atan2(en.y - c.y, en.x - c.x);
        // The length tolerance expressed as an angle at radius r, plus a small constant for the
        // rounding of atan2, which does not shrink with a large radius.
        const double slack = tol / r + 1e-12;
        const bool clockwise = e.value("sweep", false);
        // Angle covered from start to end in the drawing direction; a missing "sweep" counts as
        // counter-clockwise here. From (10,0) to (0,10) about the origin the span is π/2
        // counter-clockwise and 3π/2 clockwise.
        const double span = clockwise ? Wrap(aS - aE) : Wrap(aE - aS);
        const double along = clockwise ? Wrap(aS - a) : Wrap(a - aS);
        // along is measured from the start in the same direction as span. A sample a hair before
        // the start wraps round to almost 2π, so the second test accepts it; without it the arc's
        // own first point could fail through rounding.
        return along <= span + slack || along >= 2 * kPi - slack;
    }
    if (type == "ellipse") {
        const P2 c = PointOf(e["center"]);
        const double rx = e["rx"], ry = e["ry"];
        // v is 1 on the ellipse, above 1 outside and below 1 inside. Scaling the deviation by the
        // smaller radius turns it into a length. The axes are taken parallel to the sketch axes,
        // as no rotation is read from the entity.
        const double v = std::hypot((q.x - c.x) / rx, (q.y - c.y) / ry);
        return std::fabs(v - 1) * std::min(rx, ry) < tol;
    }
    if (type == "spline") return DistanceToBezier(e["controlPoints"], q) < tol;
    return false;
}

// The two points a host curve of this entity must end at (for lines, arcs and splines).
bool EntityEnds(const json& e, P2& a, P2& b) {
    // Returns false for closed or unknown types and leaves a and b as they were, so callers must
    // test the result before using them. For a spline the first and last control points serve,
    // because the clamped knots make the curve pass through them.
    const std::string type = e["type"];
    if (type == "line") {
        a = {e["x1"], e["y1"]};
        b = {e["x2"], e["y2"]};
        return true;
    }
    if (type == "arc") {
        a = PointOf(e["start"]);
        b = PointOf(e["end"]);
        return true;
    }
    if (type == "spline") {
        a = PointOf(e["controlPoints"].front());
        b = PointOf(e["controlPoints"].back());
        return true;
    }
    return false;
}

int ExpectedPieces(const json& e) {
    const std::string type = e["type"];
    return type == "circle" || type == "ellipse" ? 2 : 1;  // the host splits closed curves in two halves
}

// Visit action that appends the item's id to the vector passed as data. Returning PRO_TK_NO_ERROR
// lets the visit go on to the next item.
ProError CollectId(ProGeomitem* item, ProError, ProAppData data) {
    static_cast<std::vector<int>*>(data)->push_back(item->id);
    return PRO_TK_NO_ERROR;
}

// Common ground for the tests that need a host: fresh engine state, millimetres as the default
// length unit and a captured log. The helpers ingest a document, look up its nodes and compare the
// curves in the part with the entities they were built from.
class SketchTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetEngineState();
        SetDefaultLengthUnitOption(kLengthMm);
        log_.Start(dir_ + "/log", "sketch");
    }
    // Undoes SetUp in reverse order. The default length unit is set through a free function and
    // would outlive the test, so it goes to centimetres here before the next test runs.
    void TearDown() override {
        log_.Stop();
        SetDefaultLengthUnitOption(kLengthCm);
        simtest::HostTest::TearDown();
    }

    std::string EngineLog() { return log_.Text(); }
    testsupport::EngineLogCapture log_;

    static json Fixture(const std::string& name) { return testsupport::ReadJsonFixture("sketch/" + name); }

    // Ingests doc_ and binds it to the part, as the part driver does before dispatching nodes.
    void IngestAndBind(ProMdl part) {
        // ASSERT_TRUE returns from this helper only, so after a failed ingest the calling test
        // still runs on. doc_ is handed over as a mutable object; a test that needs the numbers as
        // written copies it before the call.
        std::string error;
        ASSERT_TRUE(V2Ingest(doc_, &error)) << error;
        V2BindModelLengthUnit(part, doc_);
    }

    // The reference points into doc_, so what BuildSketch or FillSection rewrites in the node
    // shows up there. Assigning a new document to doc_ makes it dangle. An unknown id throws,
    // which ends the test instead of adding an empty node.
    json& Node(const std::string& id) {
        for (json& n : doc_["bodies"])
            if (n["id"] == id) return n;
        throw std::runtime_error("no node " + id);
    }

    // The same lookup in a saved copy, used to compare a node with its state before the build. The
    // result refers into doc, which must therefore outlive it.
    static const json& NodeIn(const json& doc, const std::string& id) {
        for (const json& n : doc["bodies"])
            if (n["id"] == id) return n;
        throw std::runtime_error("no node " + id);
    }

    struct HostCurve {
        std::vector<V3> samples;  // t = k/8
    };

    // The non-composite curves of the sketch's feature, sampled in model space.
    static std::vector<HostCurve> Curves(ProMdl part, int featureId) {
        // Visits the feature's curves without a filter, collects their ids and evaluates the
        // curves one by one. Handles and evaluations are checked with EXPECT, so a failure is
        // reported while the remaining curves are still read.
        ProFeature feat{PRO_FEATURE, featureId, part};
        std::vector<int> ids;
        ProFeatureGeomitemVisit(&feat, PRO_CURVE, CollectId, nullptr, &ids);
        std::vector<HostCurve> out;
        for (int id : ids) {
            ProGeomitem item{PRO_CURVE, id, part};
            ProCurve curve = nullptr;
            EXPECT_EQ(ProGeomitemToCurve(&item, &curve), PRO_TK_NO_ERROR);
            int type = 0;
            EXPECT_EQ(ProCurveTypeGet(curve, &type), PRO_TK_NO_ERROR);
            // A composite curve strings together other curves of the feature; sampling it too
            // would count the same geometry twice and match no single entity.
            if (type == PRO_ENT_CMP_CRV) continue;
            HostCurve c;
            // The curve parameter runs from 0 to 1, so the first and last of the nine samples are
            // the end points that the end check relies on.
            for (int k = 0; k <= 8; ++k) {
                Pro3dPnt p;
                EXPECT_EQ(ProCurveXyzdataEval(curve, k / 8.0, p, nullptr, nullptr), PRO_TK_NO_ERROR);
                c.samples.push_back({p[0], p[1], p[2]});
            }
            out.push_back(c);
        }
        return out;
    }

    // Every host curve of the sketch lies on one document entity, in the document's plane, and every
    // entity is drawn by as many curves as the host makes of it, ending where the document says.
    void ExpectCurvesMatchDocument(ProMdl part, const json& original, double modelPerMm) {
        // Takes the host's samples back into the document's sketch frame: scale to millimetres,
        // subtract the origin, then project onto the X and Y axes. The curves are then assigned to
        // entities and the pieces per entity counted. original has to be a node still in document
        // coordinates, not one rewritten into a section's frame.
        const std::string id = original["id"];
        ASSERT_TRUE(sketchFeatureMap.count(id)) << id;
        const json& m = original["matrix"];
        // The axes sit in elements 0-2 and 4-6 and the origin in 12-14 of the 16 numbers. The
        // projections below are true coordinates only if X and Y are unit vectors at right angles.
        const V3 X{m[0], m[1], m[2]}, Y{m[4], m[5], m[6]}, O{m[12], m[13], m[14]};
        const V3 N = Cross(X, Y);
        // Dividing by the scale keeps the check equally strict in model units: at 0.5 model units
        // per millimetre the tolerance becomes 2e-9 mm.
        const double tol = 1e-9 / modelPerMm;  // 1e-9 in model units, measured in document millimetres
        const std::vector<HostCurve> curves = Curves(part, sketchFeatureMap[id]);
        const json& geoms = original["geometries"];
        std::vector<int> pieces(geoms.size(), 0);
        std::vector<bool> endsSeen(geoms.size(), false);
        int expected = 0;
        for (const json& e : geoms) expected += ExpectedPieces(e);
        EXPECT_EQ(static_cast<int>(curves.size()), expected) << id;
        for (const HostCurve& c : curves) {
            std::vector<P2> local;
            for (const V3& p : c.samples) {
                // Undoes the unit scale before subtracting O, because O is in document millimetres
                // while the sample is in model units.
                const V3 d = p * (1.0 / modelPerMm) - O;
                EXPECT_NEAR(Dot(d, N), 0.0, tol) << id << " curve off the sketch plane";
                local.push_back({Dot(d, X), Dot(d, Y)});
            }
            // All nine samples must lie on the same entity, since a curve that merely crosses or
            // touches another one shares single points with it. The first entity that fits is
            // taken.
            int matched = -1;
            for (std::size_t i = 0; i < geoms.size() && matched < 0; ++i) {
                bool all = true;
                for (const P2& q : local) all = all && OnEntity(geoms[i], q, tol);
                if (all) matched = static_cast<int>(i);
            }
            // Has to stop here on failure: matched is used as an index just below, and -1 would
            // reach outside the vectors.
            ASSERT_GE(matched, 0) << id << " host curve from (" << local.front().x << "," << local.front().y << ") to ("
                                  << local.back().x << "," << local.back().y << ") matches no entity";
            ++pieces[matched];
            P2 a, b;
            if (EntityEnds(geoms[matched], a, b)) {
                // The host may run a curve against the document's direction, so either pairing of
                // the ends counts.
                const bool same = Dist(local.front(), a) < tol && Dist(local.back(), b) < tol;
                const bool reversed = Dist(local.front(), b) < tol && Dist(local.back(), a) < tol;
                if (same || reversed) endsSeen[matched] = true;
            }
        }
        // A second pass over the entities finds those that no curve was assigned to, or too many,
        // which the loop over the curves cannot notice.
        for (std::size_t i = 0; i < geoms.size(); ++i) {
            const std::string gid = geoms[i]["id"];
            EXPECT_EQ(pieces[i], ExpectedPieces(geoms[i])) << id << "." << gid;
            P2 a, b;
            if (EntityEnds(geoms[i], a, b)) {
                EXPECT_TRUE(endsSeen[i]) << id << "." << gid << " ends";
            }
        }
    }

    json doc_;
};

// ---- Sketches on the standard planes and an offset plane, read back in model space -----------------------

class SketchPlanesTest : public SketchTest, public ::testing::WithParamInterface<const char*> {};

// Builds four sketches in one part and checks feature type, status, name and geometry of each,
// once per template given as the test parameter.
TEST_P(SketchPlanesTest, CurvesReadBackInModelSpaceMatchTheDocument) {
    ProMdl part = NewPart("planes", GetParam());
    doc_ = Fixture("profiles.json");
    // A deep copy taken before ingest and build, as both get access to doc_ and the build may
    // rewrite a node's coordinates.
    const json original = doc_;
    IngestAndBind(part);
    // Used as model units per document millimetre. It is read once ingest and binding are done, so
    // that it belongs to this part.
    const double modelPerMm = g_v2doc.lengthToMm;  // the fixture is written in millimetres

    for (const char* id : {"sk_front", "sk_top", "sk_right", "sk_offset"}) BuildSketch(Node(id), &part);

    for (const char* id : {"sk_front", "sk_top", "sk_right", "sk_offset"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(sketchFeatureMap.count(id));
        ProFeature feat{PRO_FEATURE, sketchFeatureMap[id], part};
        // Both start away from the expected values, so a getter that fails without writing cannot
        // pass for a match.
        int type = 0, status = -1;
        ProFeatureTypeGet(&feat, &type);
        ProFeatureStatusGet(&feat, &status);
        EXPECT_EQ(type, PRO_FEAT_CURVE);
        EXPECT_EQ(status, PRO_FEAT_ACTIVE);
        EXPECT_EQ(SketchFeatureNameRegistry[id], NodeIn(original, id)["name"].get<std::string>());
        ExpectCurvesMatchDocument(part, NodeIn(original, id), modelPerMm);
    }
    EXPECT_TRUE(featureWarnings.empty());
}

// Creo's millimetre and inch templates: the same document has to come out at the same physical
// size in either part.
INSTANTIATE_TEST_SUITE_P(Templates, SketchPlanesTest, ::testing::Values("mmns_part_solid.prt", "inlbs_part_solid.prt"));

// ---- The frame the host chose --------------------------------------------------------------------------

TEST_F(SketchTest, EachSketchGetsADatumPlaneInItsOwnFrame) {
    ProMdl part = NewPart("frames");
    doc_ = Fixture("profiles.json");
    IngestAndBind(part);
    // Copied after ingest, unlike in the test above: the comparison further down is meant to show
    // what BuildSketch changes in the nodes, and nothing else.
    const json before = doc_;
    const int features = CountFeatures(part);
    const char* ids[] = {"sk_front", "sk_top", "sk_right", "sk_offset"};
    for (const char* id : ids) BuildSketch(Node(id), &part);
    // Three datum points, the plane through them and the datum curve per sketch.
    EXPECT_EQ(CountFeatures(part), features + 4 * 5);

    for (const char* id : ids) {
        SCOPED_TRACE(id);
        // The datum plane is found under the sketch's name plus a fixed suffix, and the builder's
        // log line must report status 0, found, for that same name.
        const std::string plane = NodeIn(before, id)["name"].get<std::string>() + "-平面";
        ProModelitem item{};
        EXPECT_EQ(ProModelitemByNameInit(part, PRO_SURFACE, simtest::W(plane).c_str(), &item), PRO_TK_NO_ERROR);
        EXPECT_NE(EngineLog().find("[sketch] 按名查找草图平面 status=0 name=" + plane), std::string::npos);
        // The plane is made along the document's own axes, so the section needs no in-plane map.
        ProFeature feat{PRO_FEATURE, sketchFeatureMap.at(id), part};
        // The copy belongs to the caller and is freed once the frame has been worked out from it.
        ProSection copy = nullptr;
        ASSERT_EQ(ProFeatureSectionCopy(&feat, 0, &copy), PRO_TK_NO_ERROR);
        const SectionPlaneMap map = MapSectionFrame(copy, NodeIn(before, id), id);
        ProSectionFree(&copy);
        EXPECT_FALSE(map.valid);
        EXPECT_FALSE(map.mirrored);
        // With no map to apply, the node's coordinates must come through the build exactly as they
        // were.
        EXPECT_EQ(Node(id)["geometries"], NodeIn(before, id)["geometries"]);
    }
    EXPECT_EQ(EngineLog().find("二维坐标已从 JSON 草图系映射到 Creo 截面系"), std::string::npos);

    // A sketch on the same three points shares the plane: only its datum curve is added.
    json again = NodeIn(before, "sk_top");
    // The new id and name make this a different sketch, while the unchanged matrix leads to the
    // same three points. The log accordingly names the plane of SK_TOP and not one called after
    // SK_TOP2.
    again["id"] = "sk_top2";
    again["name"] = "SK_TOP2";
    const int built = CountFeatures(part);
    BuildSketch(again, &part);
    EXPECT_EQ(CountFeatures(part), built + 1);
    EXPECT_NE(EngineLog().find("[sketch] 按名查找草图平面 status=0 name=SK_TOP-平面"), std::string::npos);
    ExpectCurvesMatchDocument(part, again, 1.0);
    EXPECT_TRUE(featureWarnings.empty());
}

// Forces the fallback to a standard plane whose section axes differ from the document's, then
// follows the map from its six numbers through the rewritten node to the curves in model space.
TEST_F(SketchTest, SketchOnTheHostsRightPlaneIsMappedIntoItsFrame) {
    ProMdl part = NewPart("right");
    doc_ = Fixture("profiles.json");
    const json original = doc_;
    IngestAndBind(part);
    const json before = doc_;
    // The plane through the three datum points is refused: the right-hand standard plane falls back to RIGHT,
    // whose section x is the document's -y.
    simhost::ScriptStatus("ProFeatureWithoptionsCreate", 4, PRO_TK_GENERAL_ERROR);
    // Creation calls one to three make the datum points, so the scripted fourth call is the plane.
    // The sketch itself comes later and goes through.
    BuildSketch(Node("sk_right"), &part);
    EXPECT_NE(EngineLog().find("[sketch] 按名查找草图平面 status=0 name=RIGHT"), std::string::npos);

    ProFeature feat{PRO_FEATURE, sketchFeatureMap.at("sk_right"), part};
    ProSection copy = nullptr;
    ASSERT_EQ(ProFeatureSectionCopy(&feat, 0, &copy), PRO_TK_NO_ERROR);
    const SectionPlaneMap map = MapSectionFrame(copy, NodeIn(before, "sk_right"), "sk_right");
    ProSectionFree(&copy);
    EXPECT_TRUE(map.valid);
    EXPECT_FALSE(map.mirrored);
    // Two rows of three: x' = m0·x + m1·y + m2 and y' = m3·x + m4·y + m5. With 0, -1, 0 and 1, 0,
    // 0 the point (20, 0) becomes (0, 20), the line end checked below.
    const double got[6] = {map.m0, map.m1, map.m2, map.m3, map.m4, map.m5};
    const double want[6] = {0, -1, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "m" << i;
    EXPECT_NEAR(map.rotationDeg, 90.0, 1e-9);

    // The node now holds section coordinates, and the curves are where the document drew them.
    const json& line = Node("sk_right")["geometries"][0];
    EXPECT_NEAR(line["x2"].get<double>(), 0.0, 1e-12);
    EXPECT_NEAR(line["y2"].get<double>(), 20.0, 1e-12);
    EXPECT_NE(
        EngineLog().find(
            "[section] id=sk_right 二维坐标已从 JSON 草图系映射到 Creo 截面系（面内旋转 90.0000 度、平移 (0.0000,0.0000)、非镜像，改写 5 个图元）"),
        std::string::npos);
    // The comparison uses the untouched copy: the node's numbers have changed, yet the curves must
    // still lie where the document drew them.
    ExpectCurvesMatchDocument(part, NodeIn(original, "sk_right"), 1.0);
    EXPECT_NE(EngineLog().find("[sketch] 草图建成 name=SK_RIGHT"), std::string::npos);
}

// ---- Giving a sketch up ----------------------------------------------------------------------------------

TEST_F(SketchTest, SketchWithoutUsablePlaneIsGivenUpWithOneWarning) {
    // Three matrices that give no plane: none at all, one with too few numbers and one with a text
    // among its numbers. They must leave exactly one warning and no feature behind.
    ProMdl part = NewPart("giveup");
    doc_ = json{{"version", 2}, {"units", {{"length", "mm"}}}, {"bodies", json::array()}};
    IngestAndBind(part);
    const json line = {{"id", "l1"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 10}, {"y2", 0}};
    json noMatrix = {{"id", "s1"}, {"type", "sketch"}, {"geometries", {line}}};
    json shortMatrix = noMatrix;
    // Fifteen numbers, one short of a 4×4 matrix, and treated like a missing one.
    shortMatrix["matrix"] = json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    json textInMatrix = noMatrix;
    textInMatrix["name"] = "SK13";
    // The count of 16 is right, so this one gets past the first check and is refused later, when
    // the datum plane is made; hence the different ending of its reason. Element 5 is the y
    // component of the Y axis.
    textInMatrix["matrix"] = json::array({1, 0, 0, 0, 0, "1", 0, 0, 0, 0, 1, 0, 0, 0, 13, 1});  // no plane from a text
    struct Case {
        json* node;
        // The two nodes without a name are reported under their id, the third under its name.
        const char* featName;
        const char* reason;
    };
    const Case cases[] = {
        {&noMatrix, "s1", "上游 JSON 的 \"matrix\" 缺失或为 null —— 放弃本节点（id=s1 name=）（草图平面矩阵不可用）"},
        {&shortMatrix, "s1",
         "上游 JSON 的 \"matrix\" 缺失或为 null —— 放弃本节点（id=s1 name=）（草图平面矩阵不可用）"},
        {&textInMatrix, "SK13",
         "上游 JSON 的 \"matrix\" 缺失或为 null —— 放弃本节点（id=s1 name=SK13）（建不出草绘平面）"},
    };
    const int features = CountFeatures(part);
    for (const Case& c : cases) {
        // Emptied per case, so that the size and index 0 below refer to this sketch alone.
        featureWarnings.clear();
        BuildSketch(*c.node, &part);
        ASSERT_EQ(featureWarnings.size(), 1u);
        const FeatureWarning& w = featureWarnings[0];
        // No feature was created that the warning could point to, so its id is -1.
        EXPECT_EQ(w.featId, -1);
        EXPECT_EQ(w.featName, c.featName);
        EXPECT_EQ(w.creoType, "sketch");
        EXPECT_EQ(w.reason, c.reason);
        EXPECT_EQ(w.level, 0);
        EXPECT_EQ(w.kind, 0);
        EXPECT_EQ(w.lossClass, 0);
        EXPECT_NE(EngineLog().find(std::string("[sketch] ") + c.reason), std::string::npos);
    }
    EXPECT_NE(EngineLog().find("[datum] 平面矩阵第 5 个分量不是数值 name=SK13 —— 建不出基准面"), std::string::npos);
    // The count is unchanged after all three cases, so not even datum points for a plane were left
    // in the part.
    EXPECT_EQ(CountFeatures(part), features);
    EXPECT_TRUE(sketchFeatureMap.empty());
}

// A vertex and a construction line are no profile geometry. The builder must return without plane,
// feature or warning.
TEST_F(SketchTest, SketchWithoutProfileEntitiesCreatesNothingAndWarnsNothing) {
    ProMdl part = NewPart("empty");
    doc_ = json{
        {"version", 2},
        {"units", {{"length", "mm"}}},
        {"bodies",
         {{{"id", "holes"},
           {"type", "sketch"},
           {"name", "HOLES"},
           {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
           {"geometries",
            {{{"id", "v1"}, {"type", "vertex"}, {"x", 3}, {"y", 4}},
             {{"id", "c1"}, {"type", "line"}, {"construction", true}, {"x1", 0}, {"y1", 0}, {"x2", 5}, {"y2", 0}}}}}}}};
    IngestAndBind(part);
    featureWarnings.clear();
    const int features = CountFeatures(part);
    BuildSketch(Node("holes"), &part);
    EXPECT_EQ(CountFeatures(part), features);
    EXPECT_TRUE(featureWarnings.empty());
    // The name is registered even though nothing is built, while sketchFeatureMap gets no entry.
    // Code that finds a name must therefore not assume that a feature exists.
    EXPECT_EQ(SketchFeatureNameRegistry["holes"], "HOLES");
    EXPECT_FALSE(sketchFeatureMap.count("holes"));
}

// Refuses one host call per case. If the sketch or its plane cannot be created, the node ends
// unregistered with a failure warning; if only the redefinition fails, the feature exists and
// stays registered, and the trouble is found in the log.
TEST_F(SketchTest, HostRefusalsAreLoggedAndAnUnregisteredSketchLeavesAFailure) {
    struct Case {
        const char* what;
        const char* function;
        int nth;  // the sketch's plane takes three datum points and the plane through them first
        bool registered;
        const char* logPart;
    };
    // The fifth creation call is the sketch after its three points and plane, the fourth is the
    // plane. Without the plane the lookup by name returns -4, not found, and the sketch has no
    // plane to stand on.
    const Case cases[] = {
        {"sketch creation refused", "ProFeatureWithoptionsCreate", 5, false, "[sketch] 取 SKETCHER 元素 status="},
        {"plane creation refused", "ProFeatureWithoptionsCreate", 4, false,
         "[sketch] 按名查找草图平面 status=-4 name=SK_FRONT-平面"},
        {"redefinition refused", "ProFeatureWithoptionsRedefine", 1, true,
         "[sketch] 草图重定义失败 id=sk_front name=SK_FRONT status=-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives the cases separate parts, refused50, refused40 and refused11, so that none finds
        // the features of another.
        ProMdl part = NewPart(std::string("refused") + std::to_string(c.nth) + (c.registered ? "1" : "0"));
        doc_ = Fixture("profiles.json");
        IngestAndBind(part);
        // The map and warning checks below count from zero, so entries left by the previous case
        // must be gone.
        ResetEngineState();
        // The captured log keeps growing over the cases. Remembering its length lets the searches
        // look at this case's text alone.
        const std::size_t logBefore = EngineLog().size();
        simhost::ScriptStatus(c.function, c.nth, PRO_TK_GENERAL_ERROR);
        BuildSketch(Node("sk_front"), &part);
        const std::string log = EngineLog().substr(logBefore);
        EXPECT_EQ(sketchFeatureMap.count("sk_front"), c.registered ? 1u : 0u);
        EXPECT_NE(log.find(c.logPart), std::string::npos);
        if (c.registered) {
            EXPECT_TRUE(featureWarnings.empty());
            EXPECT_NE(log.find("[sketch] 草图 id=sk_front name=SK_FRONT 里【没有任何曲线几何】"), std::string::npos);
        } else {
            ASSERT_EQ(featureWarnings.size(), 1u);
            EXPECT_EQ(featureWarnings[0].featName, "SK_FRONT");
            EXPECT_EQ(featureWarnings[0].kind, kWarningFailed);
            EXPECT_EQ(featureWarnings[0].level, 3);
            // rfind with position 0 tests for a prefix: the reason must begin with this text. Both
            // unregistered cases end at the same step, whichever call was refused.
            EXPECT_EQ(featureWarnings[0].reason.rfind("[sketch] 取 SKETCHER 元素 status=", 0), 0u);
        }
    }
}

// ---- Section filling on a live section -------------------------------------------------------------------

class FillSectionTest : public SketchTest {
protected:
    // An empty section on FRONT, taken from an incomplete curve feature as the sketch builder does.
    ProSection FrontSection() {
        // Must run before SketchOf, which binds its document to part_. The section returned is
        // part of tree_, so it is valid only until that tree is freed.
        part_ = NewPart("fill");
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_CURVE);
        AddInt(root, PRO_E_CURVE_TYPE, 0);
        AddSketchPlane(part_, root, "FRONT");
        ProSelection msel = ModelSelection(part_);
        // The feature has no section geometry yet, and the incomplete option allows it to be
        // created all the same.
        int* opts = Options(PRO_FEAT_CR_INCOMPLETE_FEAT);
        ProErrorlist errs;
        EXPECT_EQ(ProFeatureWithoptionsCreate(msel, root, opts, 128, &feature_, &errs), PRO_TK_NO_ERROR);
        ProArrayFree(reinterpret_cast<ProArray*>(&opts));
        ProSelectionFree(&msel);
        ProElementFree(&root);
        EXPECT_EQ(ProFeatureElemtreeExtract(&feature_, nullptr, 0, &tree_), PRO_TK_NO_ERROR);
        return SectionOf(tree_);
    }
    void TearDown() override {
        // Tests that loop free the tree themselves and set the pointer to null, which keeps this
        // from freeing it a second time.
        if (tree_) ProFeatureElemtreeFree(&feature_, tree_);
        SketchTest::TearDown();
    }

    // One FRONT sketch holding the entities, ingested and bound.
    json& SketchOf(const json& geometries) {
        // Replaces doc_ as a whole, so a node reference from an earlier call is no longer valid.
        // The matrix is the identity, which matches FRONT; tests wanting another frame overwrite
        // it in the returned node.
        doc_ = json{{"version", 2},
                    {"units", {{"length", "mm"}}},
                    {"bodies",
                     {{{"id", "t"},
                       {"type", "sketch"},
                       {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                       {"geometries", geometries}}}}};
        IngestAndBind(part_);
        // Drops whatever ingest and binding may have reported, leaving just the warnings of the
        // call under test.
        featureWarnings.clear();
        return Node("t");
    }

    static json Line(const char* id, double x1, double y1, double x2, double y2) {
        return {{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    }

    // The id array is allocated by the host call and has to be freed here. Centre lines count as
    // entities too, which matters for expected numbers.
    int EntityCount(ProSection s) {
        int* ids = nullptr;
        int n = 0;
        EXPECT_EQ(ProSectionEntityIdsGet(s, &ids, &n), PRO_TK_NO_ERROR);
        ProArrayFree(reinterpret_cast<ProArray*>(&ids));
        return n;
    }

    ProMdl part_ = nullptr;
    ProFeature feature_{};
    // Non-null while a tree is held and still to be freed.
    ProElement tree_ = nullptr;
};

// A repeated line is dropped only if it has the same direction and is not needed to close a loop.
TEST_F(FillSectionTest, ExactDuplicatesAreSkippedUnlessTheyCloseTwoLoops) {
    struct Case {
        const char* name;
        json geometries;
        int skipped;
        int entities;
        bool guardWarning;
    };
    // In the first case d repeats a, leaving 3 of 4 lines. In the second d runs the other way and
    // does not count as equal. In the third a2 and b4 are both (10,0) to (10,5); dropping one
    // would open a rectangle, so all 8 stay and a warning says why.
    const Case cases[] = {
        {"triangle with a doubled side",
         {Line("a", 0, 0, 10, 0), Line("b", 10, 0, 5, 8), Line("c", 5, 8, 0, 0), Line("d", 0, 0, 10, 0)},
         1,
         3,
         false},
        {"doubled side drawn the other way",
         {Line("a", 0, 0, 10, 0), Line("b", 10, 0, 5, 8), Line("c", 5, 8, 0, 0), Line("d", 10, 0, 0, 0)},
         0,
         4,
         false},
        {"two rectangles, each with its own copy of the shared side",
         {Line("a1", 0, 0, 10, 0), Line("a2", 10, 0, 10, 5), Line("a3", 10, 5, 0, 5), Line("a4", 0, 5, 0, 0),
          Line("b1", 10, 0, 20, 0), Line("b2", 20, 0, 20, 5), Line("b3", 20, 5, 10, 5), Line("b4", 10, 0, 10, 5)},
         0,
         8,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProSection section = FrontSection();
        json& node = SketchOf(c.geometries);
        // skipped and applied start at values that are not expected, which shows that FillSection
        // really writes them.
        int skipped = -1;
        bool applied = true;
        SectionIdMap idMap;
        EXPECT_EQ(FillSection(section, node, "t", &skipped, &applied, &idMap, nullptr, false), 0);
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_FALSE(applied);  // FRONT's frame is the document's
        EXPECT_EQ(EntityCount(section), c.entities);
        bool guard = false;
        for (const FeatureWarning& w : featureWarnings)
            guard = guard || (w.featName == "t" && w.reason.find("【不能去重】") != std::string::npos);
        EXPECT_EQ(guard, c.guardWarning);
        // The section dies with its tree, so this comes after the last use. The next round takes a
        // new one from a new part.
        ProFeatureElemtreeFree(&feature_, tree_);
        tree_ = nullptr;
    }
}

TEST_F(FillSectionTest, ArcSenseAndVertexDivision) {
    ProSection section = FrontSection();
    json geoms = {
        {{"id", "ccw"},
         {"type", "arc"},
         {"center", {0, 0}},
         {"start", {10, 0}},
         {"end", {0, 10}},
         {"radius", 10},
         {"sweep", false}},
        {{"id", "cw"},
         {"type", "arc"},
         {"center", {30, 0}},
         {"start", {40, 0}},
         {"end", {30, 10}},
         {"radius", 10},
         {"sweep", true}},
        {{"id", "split"},
         {"type", "line"},
         {"x1", 0},
         {"y1", -5},
         {"x2", 10},
         {"y2", -5},
         {"vertices", {{{"x", 5}, {"y", -5}}}}},
    };
    json& node = SketchOf(geoms);
    SectionIdMap idMap;
    FillSection(section, node, "t", nullptr, nullptr, &idMap, nullptr, false);
    // Three entities go in and four come out, because the vertex at (5, -5) cuts the line in two.
    ASSERT_EQ(idMap.size(), 3u);  // the divided line keeps one map entry
    EXPECT_EQ(EntityCount(section), 4);

    struct Want {
        const char* id;
        double start, end;
    };
    // Section arcs run counter-clockwise from start to end angle. The clockwise arc goes from
    // angle 0 backwards to π/2 about (30, 0), so it is stored with its ends exchanged, from π/2 to
    // 2π, which covers the same 270 degrees.
    for (const Want& w : {Want{"ccw", 0, kPi / 2}, Want{"cw", kPi / 2, 2 * kPi}}) {
        Pro2dEntdef* ent = nullptr;
        ASSERT_EQ(ProSectionEntityGet(section, idMap.at(w.id), &ent), PRO_TK_NO_ERROR);
        ASSERT_EQ(ent->type, PRO_2D_ARC);
        // The definition types share their leading type field. Checking it before the cast makes
        // sure that the arc fields are really there.
        const Pro2dArcdef* arc = reinterpret_cast<const Pro2dArcdef*>(ent);
        EXPECT_NEAR(arc->start_angle, w.start, 1e-12) << w.id;
        EXPECT_NEAR(arc->end_angle, w.end, 1e-12) << w.id;
    }
    Pro2dEntdef* ent = nullptr;
    ASSERT_EQ(ProSectionEntityGet(section, idMap.at("split"), &ent), PRO_TK_NO_ERROR);
    // The map entry of a divided line refers to its first piece, which ends at the vertex and not
    // at x = 10.
    EXPECT_NEAR(reinterpret_cast<const Pro2dLinedef*>(ent)->end2[0], 5.0, 1e-12);
}

TEST_F(FillSectionTest, DriftDumpNamesTheEntityTheSolverMoved) {
    ProSection section = FrontSection();
    json& node =
        SketchOf({{{"id", "c1"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 6}}, Line("l1", 0, 10, 10, 10)});
    SectionIdMap idMap;
    FillSection(section, node, "t", nullptr, nullptr, &idMap, nullptr, false);
    // Section and node still agree, so the report must stay silent.
    ReportSectionDrift(section, node, idMap, "IM求解后", "t");
    EXPECT_EQ(EngineLog().find("[secdrift]"), std::string::npos);

    // Changes the node rather than the section, which gives the same difference as a solver moving
    // the circle. 0.0002 is above the 1e-4 limit named in the message; the line has not moved but
    // is still among the 2 entities compared.
    node["geometries"][0]["radius"] = 6.0002;
    ReportSectionDrift(section, node, idMap, "补约束后", "t");
    const std::string log = EngineLog();
    EXPECT_NE(
        log.find(
            "[secdrift] 草图 t @补约束后：求解器把图元挪出了几何意义的量 —— 最大漂移 0.0002（图元 c1），比对 2 个（回读不到 0 个），超 1e-4 明细: c1=0.0002"),
        std::string::npos);
}

// Compares the document's frame with FRONT's for small deviations: equal, nearly square, clearly
// skewed, tilted and shifted. The outcome is read from the map's numbers and from the log.
TEST_F(FillSectionTest, FrameMapIsOrthogonalisedOnlyWhenNearlyOrthogonal) {
    const double tilt = 0.1 * kPi / 180;
    struct Case {
        const char* name;
        json matrix;
        bool valid;
        double m1, m4, m2;
        const char* logPart;  // "" when no [section] line is expected
    };
    // A y axis leaning by 1e-7 is taken for rounding: the nearest rotation shares the error
    // between the axes, so m1 is 5e-8. A lean of 1e-5 is kept as it is and logged. A tilt of 0.1
    // degree gives no map, leaving identity values. For the shifted frame the in-plane 100 goes
    // into m2, while the 0.5 along the normal is merely logged.
    const Case cases[] = {
        {"same frame", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, 0, 1, 0, ""},
        {"almost a rotation",
         {1, 0, 0, 0, 1e-7, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         true,
         5e-8,
         1,
         0,
         "面内映射投影回正交阵"},
        {"skewed by 1e-5",
         {1, 0, 0, 0, 1e-5, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         true,
         1e-5,
         1,
         0,
         "面内映射【不是】正交阵"},
        {"normals 0.1 degree apart",
         {1, 0, 0, 0, 0, std::cos(tilt), std::sin(tilt), 0, 0, 0, 1, 0, 0, 0, 0, 1},
         false,
         0,
         1,
         0,
         "的 JSON 草图平面与 Creo 截面平面不重合"},
        {"parallel, 0.5 off the plane",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0.5, 1},
         true,
         0,
         1,
         100,
         "两平面平行但沿法向错开 0.5 mm"},
    };
    ProSection section = FrontSection();
    // Called for its ingest and binding, so that the part's units are known; the node it returns
    // is not needed, as the cases bring their own matrices.
    SketchOf(json::array());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logBefore = EngineLog().size();
        const json node = {{"id", "t"}, {"matrix", c.matrix}};
        const SectionPlaneMap map = MapSectionFrame(section, node, "t");
        EXPECT_EQ(map.valid, c.valid);
        EXPECT_NEAR(map.m1, c.m1, 1e-12);
        EXPECT_NEAR(map.m4, c.m4, 1e-12);
        EXPECT_NEAR(map.m2, c.m2, 1e-12);
        const std::string log = EngineLog().substr(logBefore);
        // An empty text in the table means that no section message may appear at all, so that case
        // is checked the other way round.
        if (*c.logPart) {
            EXPECT_NE(log.find(c.logPart), std::string::npos);
        } else {
            EXPECT_EQ(log.find("[section"), std::string::npos);
        }
    }
}

// Runs the same rotated sketch twice. The map is applied and the node rewritten, unless the node
// carries "__noSecFrame", in which case its coordinates go into the section unchanged.
TEST_F(FillSectionTest, RotatedFrameRewritesTheNodeUnlessTheNodeAsksForNoFrame) {
    // FRONT's section x is the document's -y: a 90 degree in-plane rotation.
    for (bool noFrame : {false, true}) {
        SCOPED_TRACE(noFrame);
        ProSection section = FrontSection();
        json& node = SketchOf(
            {Line("l1", 0, 0, 20, 0), {{"id", "e1"}, {"type", "ellipse"}, {"center", {5, 5}}, {"rx", 4}, {"ry", 2}}});
        // X is (0, 1, 0) and Y is (-1, 0, 0), so the document point (20, 0) lies at (0, 20) on
        // FRONT. It is set after SketchOf, which writes the identity.
        node["matrix"] = json::array({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        if (noFrame) node["__noSecFrame"] = true;
        const std::size_t logBefore = EngineLog().size();
        // Starts as the opposite of the expected result, so the check fails if FillSection leaves
        // it alone.
        bool applied = !noFrame;
        FillSection(section, node, "t", nullptr, &applied, nullptr, nullptr, false);
        EXPECT_EQ(applied, !noFrame);
        const json& line = node["geometries"][0];
        EXPECT_NEAR(line["x2"].get<double>(), noFrame ? 20.0 : 0.0, 1e-12);
        EXPECT_NEAR(line["y2"].get<double>(), noFrame ? 0.0 : 20.0, 1e-12);
        const std::string log = EngineLog().substr(logBefore);
        // The ellipse has radii along x and y but no angle, so moving its centre does not turn it.
        // The message about this must appear when the map is applied and stay away when it is not.
        EXPECT_EQ(
            log.find("[section] id=t 有 1 个椭圆/椭圆弧，而两套截面系差 90.0000 度的面内旋转") != std::string::npos,
            !noFrame);
        ProFeatureElemtreeFree(&feature_, tree_);
        tree_ = nullptr;
    }
}

TEST_F(FillSectionTest, MirroredFrameReversesTheArcsSense) {
    // A document frame facing away from FRONT: section y is the document's -y.
    ProSection section = FrontSection();
    json& node = SketchOf({{{"id", "a1"},
                            {"type", "arc"},
                            {"center", {0, 0}},
                            {"start", {10, 0}},
                            {"end", {0, 10}},
                            {"radius", 10},
                            {"sweep", false}}});
    // The Y axis points to -y and the normal away from FRONT's. Seen in the section, the point (0,
    // 10) becomes (0, -10) and a counter-clockwise arc turns clockwise.
    node["matrix"] = json::array({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1});
    SectionIdMap idMap;
    bool applied = false;
    FillSection(section, node, "t", nullptr, &applied, &idMap, nullptr, false);
    EXPECT_TRUE(applied);
    const json& arc = node["geometries"][0];
    // Had "sweep" stayed false, the mapped end points would describe the other three quarters of
    // the circle. The end is read by key, since the rewritten point is an object although it was
    // given as an array.
    EXPECT_EQ(arc["sweep"], true);
    EXPECT_NEAR(arc["end"]["y"].get<double>(), -10.0, 1e-12);
    // The quarter from (10, 0) to (0, 10) of the document is the section's quarter from 3π/2 to 2π.
    Pro2dEntdef* ent = nullptr;
    ASSERT_EQ(ProSectionEntityGet(section, idMap.at("a1"), &ent), PRO_TK_NO_ERROR);
    ASSERT_EQ(ent->type, PRO_2D_ARC);
    EXPECT_NEAR(reinterpret_cast<const Pro2dArcdef*>(ent)->start_angle, 1.5 * kPi, 1e-12);
    EXPECT_NEAR(reinterpret_cast<const Pro2dArcdef*>(ent)->end_angle, 2 * kPi, 1e-12);
    EXPECT_NE(
        EngineLog().find(
            "[section] id=t 二维坐标已从 JSON 草图系映射到 Creo 截面系（面内旋转 0.0000 度、平移 (0.0000,0.0000)、镜像（弧向已同步取反），改写 1 个图元）"),
        std::string::npos);
}

// Four distances off the plane cover the three outcomes: accepted silently, accepted with a
// warning, and refused with -1 and no centre line.
TEST_F(FillSectionTest, RevolveAxisBecomesACentreLineOnlyWhenItLiesInThePlane) {
    // Axis through (10, 0, z) along y: 10 from the frame origin, so the off-plane tolerance is 0.001.
    struct Case {
        double z;
        int result;
        const char* logPart;  // "" when no [centerline] warning or error is expected
    };
    // Against the tolerance of 0.001, an offset of 0.0005 is within it but large enough to be
    // reported, while 0.005 is beyond it.
    const Case cases[] = {
        {0.0, 0, ""},
        {0.00005, 0, ""},
        {0.0005, 0, "[centerline] 旋转轴略微不在草图平面内 id=t"},
        {0.005, -1, "[centerline] 旋转轴不在草图平面内 id=t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        ProSection section = FrontSection();
        json& node = SketchOf({Line("a", 20, 0, 30, 0)});
        const std::size_t logBefore = EngineLog().size();
        const json axis = {{"x", 10}, {"y", 0}, {"z", c.z}, {"dx", 0}, {"dy", 1}, {"dz", 0}};
        EXPECT_EQ(AddRevolveCenterLine(section, axis, node, "t", false, false), c.result);
        const std::string log = EngineLog().substr(logBefore);
        if (*c.logPart) {
            EXPECT_NE(log.find(c.logPart), std::string::npos);
        } else {
            EXPECT_EQ(log.find("[centerline] 旋转轴"), std::string::npos);
        }
        int centreLines = 0;
        int* ids = nullptr;
        int n = 0;
        ProSectionEntityIdsGet(section, &ids, &n);
        for (int i = 0; i < n; ++i) {
            Pro2dEntdef* ent = nullptr;
            ProSectionEntityGet(section, ids[i], &ent);
            if (ent->type != PRO_2D_CENTER_LINE) continue;
            ++centreLines;
            const Pro2dLinedef* l = reinterpret_cast<const Pro2dLinedef*>(ent);
            // The centre line starts at the axis point and runs 100 along the axis direction, here
            // from (10, 0) to (10, 100).
            EXPECT_NEAR(l->end1[0], 10, 1e-12);
            EXPECT_NEAR(l->end1[1], 0, 1e-12);
            EXPECT_NEAR(l->end2[0], 10, 1e-12);
            EXPECT_NEAR(l->end2[1], 100, 1e-12);
        }
        ProArrayFree(reinterpret_cast<ProArray*>(&ids));
        EXPECT_EQ(centreLines, c.result == 0 ? 1 : 0);
        ProFeatureElemtreeFree(&feature_, tree_);
        tree_ = nullptr;
    }
}

// A closing line is added only if the profile has exactly two free ends and both lie on the axis.
// Leaving other profiles alone avoids inventing an edge.
TEST_F(FillSectionTest, HalfProfileOpenOnTheAxisIsClosedAlongIt) {
    struct Case {
        const char* name;
        json geometries;
        int entities;  // profile entities, the centre line and a closing line when added
    };
    // The first profile is open at (0, 0) and (0, 20), both on x = 0: 3 lines, the centre line and
    // the closing line make 5. In the second an end stops at x = 1. In the third c begins at (10,
    // 5), so (10, 20) and (10, 5) are free as well, and neither gets a closing line.
    const Case cases[] = {
        {"both open ends on the axis", {Line("a", 0, 0, 10, 0), Line("b", 10, 0, 10, 20), Line("c", 10, 20, 0, 20)}, 5},
        {"an end off the axis", {Line("a", 0, 0, 10, 0), Line("b", 10, 0, 10, 20), Line("c", 10, 20, 1, 20)}, 4},
        {"three free ends", {Line("a", 0, 0, 10, 0), Line("b", 10, 0, 10, 20), Line("c", 10, 5, 0, 20)}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProSection section = FrontSection();
        json& node = SketchOf(c.geometries);
        const json axis = {{"x", 0}, {"y", 0}, {"z", 0}, {"dx", 0}, {"dy", 1}, {"dz", 0}};
        FillSection(section, node, "t", nullptr, nullptr, nullptr, &axis, true);
        EXPECT_EQ(EntityCount(section), c.entities);
        ProFeatureElemtreeFree(&feature_, tree_);
        tree_ = nullptr;
    }
    EXPECT_NE(EngineLog().find("两个自由端都落在中心线上"), std::string::npos);
}

// Goes through BuildSketch as a whole: the axis comes from the registry, the frame from the matrix
// or else from the section, and a token file can switch the centre line off.
TEST_F(SketchTest, SketchOfARevolveGetsItsCentreLine) {
    // The deployment root holds the token file.
    std::filesystem::create_directories(dir_ + "/plugin");
    win32sim::SetModuleFileNameOverride(dir_ + "/plugin/quorvane.so");
    // Resets the override from a destructor, because a failing ASSERT leaves the function early
    // and later tests would otherwise see this module path.
    struct Restore {
        ~Restore() { win32sim::SetModuleFileNameOverride(""); }
    } restore;
    struct Case {
        const char* what;
        bool extraMatrixNumber;  // 17 numbers: accepted for the plane, unusable for the frame
        const char* tokens;      // content of "zelto_rev_tree_skip.txt", none when null
        int centreLines;
        const char* logPart;
    };
    const Case cases[] = {
        {"document frame", false, nullptr, 1, "坐标系=JSON matrix（与图元一致）"},
        {"17 numbers: the section's frame", true, nullptr, 1, "坐标系=SectionLocation（matrix 缺失兜底）"},
        {"token nocenterline", false, "round1, NoCenterLine", 0,
         "[sketch] 控制文件里有 nocenterline，本次【不】加中心线 id=sk_front"},
    };
    const std::string tokenFile = dir_ + "/plugin/zelto_rev_tree_skip.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts without the file, whatever the one before it wrote; removing a file
        // that does not exist is no error.
        std::filesystem::remove(tokenFile);
        // The stream is a temporary that is closed at the end of the statement, so the text is on
        // disk before BuildSketch runs. The token is written in mixed case after another word and
        // must still be recognised.
        if (c.tokens) std::ofstream(tokenFile) << c.tokens;
        ProMdl part = NewPart(std::string("revolve") + std::to_string(&c - cases));
        doc_ = Fixture("profiles.json");
        const json original = doc_;
        IngestAndBind(part);
        // Plane names and feature ids belong to the previous case's part and mean nothing in the
        // new one.
        DatumPlaneNameCache.clear();
        sketchFeatureMap.clear();
        // Appended after ingest, so it is BuildSketch that meets the 17 numbers.
        if (c.extraMatrixNumber) Node("sk_front")["matrix"].push_back(0);
        // The axis of a revolve, registered by the part driver: the world y axis, in FRONT's plane.
        SketchRotationAxisRegistry["sk_front"] = {{"x", 0}, {"y", 0}, {"z", 0}, {"dx", 0}, {"dy", 1}, {"dz", 0}};
        const std::size_t logBefore = EngineLog().size();
        BuildSketch(Node("sk_front"), &part);
        const std::string log = EngineLog().substr(logBefore);
        ASSERT_TRUE(sketchFeatureMap.count("sk_front"));
        ProFeature feat{PRO_FEATURE, sketchFeatureMap["sk_front"], part};
        ProSection copy = nullptr;
        ASSERT_EQ(ProFeatureSectionCopy(&feat, 0, &copy), PRO_TK_NO_ERROR);
        int* ids = nullptr;
        int n = 0, centreLines = 0;
        ProSectionEntityIdsGet(copy, &ids, &n);
        for (int i = 0; i < n; ++i) {
            Pro2dEntdef* ent = nullptr;
            if (ProSectionEntityGet(copy, ids[i], &ent) != PRO_TK_NO_ERROR || ent->type != PRO_2D_CENTER_LINE) continue;
            ++centreLines;
            const Pro2dLinedef* l = reinterpret_cast<const Pro2dLinedef*>(ent);
            EXPECT_NEAR(l->end1[0], 0, 1e-12);
            EXPECT_NEAR(l->end2[0], 0, 1e-12);
            // Checks the length and not the end points' y, so the test does not depend on where
            // along the axis the line begins.
            EXPECT_NEAR(l->end2[1] - l->end1[1], 100, 1e-12);
        }
        ProArrayFree(reinterpret_cast<ProArray*>(&ids));
        ProSectionFree(&copy);
        EXPECT_EQ(centreLines, c.centreLines);
        EXPECT_NE(log.find(c.logPart), std::string::npos);
        EXPECT_EQ(log.find("[centerline] 已合成旋转中心线 id=sk_front") != std::string::npos, c.centreLines == 1);
        // The centre line belongs to the section and is no curve of the feature, so the curve
        // count must be the same with and without it.
        ExpectCurvesMatchDocument(part, NodeIn(original, "sk_front"), 1.0);
    }
    std::filesystem::remove(tokenFile);
}

// ---- Signatures ------------------------------------------------------------------------------------------

TEST(SectionEntitySignature, KeysFollowTheWrittenGeometry) {
    // The first argument chooses how fine the key is: with false, 1.04 and 1.0 give the same key,
    // with true they stay apart.
    const json a = {{"type", "line"}, {"x1", 1.04}, {"y1", 0}, {"x2", 5}, {"y2", 0}};
    const json b = {{"type", "line"}, {"x1", 1.0}, {"y1", 0}, {"x2", 5}, {"y2", 0}};
    EXPECT_EQ(SectionEntitySignature(false, a, "line"), SectionEntitySignature(false, b, "line"));
    EXPECT_NE(SectionEntitySignature(true, a, "line"), SectionEntitySignature(true, b, "line"));
    EXPECT_EQ(SectionEntitySignature(true, a, "line"), "L|1.04|0|5|0");

    // The end points are not sorted, so direction is part of the key. That is why a side drawn the
    // other way is not skipped as a duplicate.
    const json reversed = {{"type", "line"}, {"x1", 5}, {"y1", 0}, {"x2", 1.0}, {"y2", 0}};
    EXPECT_NE(SectionEntitySignature(true, reversed, "line"), SectionEntitySignature(true, b, "line"));

    // Fields in order: centre, radius, start, end, sweep. The type comes from the third argument,
    // as this object has no "type" of its own.
    const json arc = {{"center", {0, 0}}, {"start", {1, 0}}, {"end", {0, 1}}, {"radius", 1}};
    EXPECT_EQ(SectionEntitySignature(true, arc, "arc"), "A|0|0|1|1|0|0|1|1");  // no "sweep": 1
    json cw = arc;
    cw["sweep"] = false;
    EXPECT_EQ(SectionEntitySignature(true, cw, "arc"), "A|0|0|1|1|0|0|1|0");
    json noStart = arc;
    // A missing part gives an empty key instead of a partial one, which could make different
    // entities look alike.
    noStart.erase("start");
    EXPECT_EQ(SectionEntitySignature(true, noStart, "arc"), "");

    // Both ways of writing a point must lead to one key, otherwise equal circles would not be
    // recognised as such.
    const json c1 = {{"center", {3, 4}}, {"radius", 2.5}};
    const json c2 = {{"center", {{"x", 3}, {"y", 4}}}, {"radius", 2.5}};
    EXPECT_EQ(SectionEntitySignature(true, c1, "circle"), "C|3|4|2.5");
    EXPECT_EQ(SectionEntitySignature(true, c2, "circle"), "C|3|4|2.5");
    EXPECT_EQ(SectionEntitySignature(true, {{"center", {1, 2}}, {"rx", 3}, {"ry", 1}}, "ellipse"), "E|1|2|3|1");
    EXPECT_EQ(SectionEntitySignature(true, {{"controlPoints", json::array()}}, "spline"), "");

    // A value of the wrong type is not treated like a missing one: it throws, and callers have to
    // expect that.
    EXPECT_THROW(SectionEntitySignature(true, {{"center", {3, 4}}, {"radius", "2"}}, "circle"), json::type_error);
}

// Shows which forms are read: an object may lack a coordinate, which then becomes 0 and overwrites
// the -1 set before, and an array needs at least two numbers, with further ones ignored. A short
// array, a text or a missing key returns false.
TEST(ReadEntityPoint2D, ObjectsArraysAndOtherForms) {
    double x = -1, y = -1;
    EXPECT_TRUE(ReadEntityPoint2D({{"p", {{"x", 2}}}}, "p", x, y));
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 0);
    EXPECT_TRUE(ReadEntityPoint2D({{"p", {5, 6, 7}}}, "p", x, y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_FALSE(ReadEntityPoint2D({{"p", {5}}}, "p", x, y));
    EXPECT_FALSE(ReadEntityPoint2D({{"p", "5,6"}}, "p", x, y));
    EXPECT_FALSE(ReadEntityPoint2D({{"q", {5, 6}}}, "p", x, y));
}

}  // namespace
