// Sections on the simulated host: B-spline entities keep their knot vector and weights (a rational quadratic
// circle is the exact circle, and reads back as given); constraints and section dimensions go to the solver.
#include <cmath>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"
#include "platform/math_constants.h"

namespace {

using simtest::HostTest;
struct SplineData {
    int degree;
    std::vector<double> knots;
    std::vector<double> points;  // x, y pairs
    std::vector<double> weights;
};

// The circle of radius r about the origin as nine control points of degree 2 (corner weights √2/2).
SplineData RationalCircle(double r) {
    const double h = std::sqrt(0.5);
    SplineData d;
    d.degree = 2;
    d.knots = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4};  // range 0..4, not 0..1
    d.points = {r, 0, r, r, 0, r, -r, r, -r, 0, -r, -r, 0, -r, r, -r, r, 0};
    d.weights = {1, h, 1, h, 1, h, 1, h, 1};
    return d;
}

class SplineTest : public HostTest {
protected:
    static int AddSpline(ProSection s, SplineData& d, bool rational) {
        Pro2dBSplinedef b{};
        b.type = PRO_2D_B_SPLINE;
        b.degree = d.degree;
        b.n_knots = static_cast<int>(d.knots.size());
        b.knots = d.knots.data();
        b.n_c_points = static_cast<int>(d.points.size() / 2);
        b.c_pnts = reinterpret_cast<Pro2dPnt*>(d.points.data());
        b.weights = rational ? d.weights.data() : nullptr;
        int id = -1;
        EXPECT_EQ(ProSectionEntityAdd(s, reinterpret_cast<Pro2dEntdef*>(&b), &id), PRO_TK_NO_ERROR);
        return id;
    }

    double ExtrudedVolume(SplineData d, bool rational, ProMdl* out = nullptr, int* sketch = nullptr) {
        ProMdl mdl = NewPart(rational ? "nurbs" : "poly");
        int sk = Sketch(mdl, "FRONT", "SPL", [&](ProSection s) { AddSpline(s, d, rational); });
        ProFeature f{};
        ProErrorlist errs;
        EXPECT_EQ(Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 2, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                          &f, &errs),
                  PRO_TK_NO_ERROR);
        int status = -1;
        ProFeatureStatusGet(&f, &status);
        EXPECT_EQ(status, PRO_FEAT_ACTIVE) << simhost::FeatureFailure(mdl, f.id);
        if (out) *out = mdl;
        if (sketch) *sketch = sk;
        return Volume(mdl);
    }
};

TEST_F(SplineTest, WeightsAndKnotsMakeTheExactCircle) {
    ProMdl mdl = nullptr;
    int sk = 0;
    // The kernel's mass properties integrate the extruded rational face only to about 1% (knots of multiplicity 2); the
    // curve itself is checked exactly below.
    const double exact = kPi * 25 * 2;
    EXPECT_NEAR(ExtrudedVolume(RationalCircle(5), true, &mdl, &sk), exact, exact * 1e-2);
    // Without its weights the same control polygon is a wider curve (area 250/3 against 25π).
    EXPECT_NEAR(ExtrudedVolume(RationalCircle(5), false), 2 * 250.0 / 3, 2 * 250.0 / 3 * 1e-2);

    // The sketch's curve is the circle: its length, and its point at an eighth of the way.
    ProFeature skf{PRO_FEATURE, sk, mdl};
    std::vector<int> curves;
    ProFeatureGeomitemVisit(
        &skf, PRO_CURVE,
        [](ProGeomitem* g, ProError, ProAppData d) -> ProError {
            static_cast<std::vector<int>*>(d)->push_back(g->id);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &curves);
    ASSERT_FALSE(curves.empty());
    ProCurve c = nullptr;
    ASSERT_EQ(ProCurveInit(mdl, curves[0], &c), PRO_TK_NO_ERROR);
    double length = 0;
    ASSERT_EQ(ProCurveLengthEval(c, &length), PRO_TK_NO_ERROR);
    EXPECT_NEAR(length, 2 * kPi * 5, 1e-6);
    Pro3dPnt p;
    ASSERT_EQ(ProCurveXyzdataEval(c, 0.125, p, nullptr, nullptr), PRO_TK_NO_ERROR);
    EXPECT_NEAR(std::hypot(p[0], p[1]), 5, 1e-9);
    EXPECT_NEAR(p[0], p[1], 1e-9);

    // The section gives back degree, knots, control points and weights as they went in.
    ProFeature f{PRO_FEATURE, sk, mdl};
    ProSection sec = nullptr;
    ASSERT_EQ(ProFeatureSectionCopy(&f, 0, &sec), PRO_TK_NO_ERROR);
    int* ids = nullptr;
    int n = 0;
    ASSERT_EQ(ProSectionEntityIdsGet(sec, &ids, &n), PRO_TK_NO_ERROR);
    ASSERT_EQ(n, 1);
    Pro2dEntdef* ent = nullptr;
    ASSERT_EQ(ProSectionEntityGet(sec, ids[0], &ent), PRO_TK_NO_ERROR);
    ASSERT_EQ(ent->type, PRO_2D_B_SPLINE);
    const Pro2dBSplinedef* b = reinterpret_cast<const Pro2dBSplinedef*>(ent);
    SplineData want = RationalCircle(5);
    EXPECT_EQ(b->degree, 2);
    ASSERT_EQ(b->n_knots, static_cast<int>(want.knots.size()));
    for (int i = 0; i < b->n_knots; ++i) EXPECT_EQ(b->knots[i], want.knots[i]);
    ASSERT_EQ(b->n_c_points, 9);
    ASSERT_NE(b->weights, nullptr);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(b->c_pnts[i][0], want.points[2 * i]);
        EXPECT_EQ(b->c_pnts[i][1], want.points[2 * i + 1]);
        EXPECT_EQ(b->weights[i], want.weights[i]);
    }
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ProSectionFree(&sec);
}

TEST_F(SplineTest, InconsistentSplinesAreRefused) {
    ProMdl mdl = NewPart("bad");
    Sketch(mdl, "FRONT", "BAD", [](ProSection s) {
        Line(s, 0, 0, 1, 0);
        SplineData d = RationalCircle(5);
        Pro2dBSplinedef b{};
        b.type = PRO_2D_B_SPLINE;
        b.degree = 2;
        b.c_pnts = reinterpret_cast<Pro2dPnt*>(d.points.data());
        b.n_c_points = 9;
        int id = -1;
        std::vector<double> shortKnots(d.knots.begin(), d.knots.end() - 1);
        b.knots = shortKnots.data();
        b.n_knots = static_cast<int>(shortKnots.size());
        EXPECT_EQ(ProSectionEntityAdd(s, reinterpret_cast<Pro2dEntdef*>(&b), &id), PRO_TK_BAD_INPUTS);
        std::vector<double> down = d.knots;
        std::swap(down[3], down[6]);
        b.knots = down.data();
        b.n_knots = static_cast<int>(down.size());
        EXPECT_EQ(ProSectionEntityAdd(s, reinterpret_cast<Pro2dEntdef*>(&b), &id), PRO_TK_BAD_INPUTS);
        b.knots = d.knots.data();
        b.n_knots = static_cast<int>(d.knots.size());
        d.weights[4] = 0;
        b.weights = d.weights.data();
        EXPECT_EQ(ProSectionEntityAdd(s, reinterpret_cast<Pro2dEntdef*>(&b), &id), PRO_TK_BAD_INPUTS);
    });
}

}  // namespace

namespace {

using simtest::HostTest;

// A model file may hold a colour the host would not set: its coloured STEP export is refused by the kernel, and
// leaves nothing of the part behind (the spline's faces hold curves of the kernel's own allocation, which a
// document of the export left open would keep for the life of the process). The part's own file still exports.
TEST_F(SplineTest, AColourOutOfRangeInAModelFileFailsItsStepExportAndKeepsNothing) {
    ProMdl mdl = nullptr;
    ExtrudedVolume(RationalCircle(5), true, &mdl);
    ProModelitem whole{PRO_PART, 0, mdl};
    ProSurfaceAppearanceProps props{};
    ASSERT_EQ(ProMdlVisibleSideAppearancepropsGet(&whole, 0, &props), PRO_TK_NO_ERROR);
    props.color_rgb[0] = 1;
    props.color_rgb[1] = 0;
    props.color_rgb[2] = 0.25;
    ASSERT_EQ(ProMdlVisibleSideAppearancepropsSet(&whole, 0, &props), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    ProMdlErase(mdl);
    simhost::ReturnToHost();
    nlohmann::json file = nlohmann::json::parse(testsupport::ReadText(dir_ + "/nurbs.prt.1"));
    file.at("extra").at("appearance").at("model")["color"] = {-1, 0, 0.25};
    std::ofstream(dir_ + "/tinted.prt") << file.dump();

    ProMdl tinted = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(dir_ + "/tinted.prt").c_str(), PRO_MDLFILE_PART, &tinted), PRO_TK_NO_ERROR);
    EXPECT_EQ(
        ProIntf3DFileWriteWithDefaultProfile(tinted, PRO_INTF_EXPORT_STEP, simtest::W(dir_ + "/tinted.stp").c_str()),
        PRO_TK_GENERAL_ERROR);
    ProMdlErase(tinted);
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(dir_ + "/nurbs.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    const std::string step = dir_ + "/nurbs.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(again, PRO_INTF_EXPORT_STEP, simtest::W(step).c_str()),
              PRO_TK_NO_ERROR);
    EXPECT_NE(testsupport::ReadText(step).find("COLOUR_RGB"), std::string::npos);
}

// The section's solver behind the toolkit: the intent manager constrains what the geometry shows, and
// constraints and section dimensions are created, read and deleted through the section calls.
TEST_F(HostTest, SectionConstraintsAndDimensionsGoThroughTheSolver) {
    ProMdl mdl = NewPart("solver");
    Sketch(mdl, "FRONT", "RECT", [](ProSection s) {
        Rect(s, 0, 0, 40, 20);  // entities 0..3, the bottom line first
        int* ids = nullptr;
        int n = -1;
        ASSERT_EQ(ProSectionConstraintsIdsGet(s, &ids, &n), PRO_TK_NO_ERROR);
        EXPECT_EQ(n, 0) << "the intent manager is off while the section is filled";
        ProArrayFree(reinterpret_cast<ProArray*>(&ids));

        // Constraint references are selections of the section's entities.
        ProSelection bottom[1] = {nullptr};
        Pro2dPnt onBottom{20, 0};
        ASSERT_EQ(ProSectionEntityGetSelected(s, 0, PRO_ENT_WHOLE, onBottom, -1, &bottom[0]), PRO_TK_NO_ERROR);
        int cid = -1;
        ASSERT_EQ(ProSectionConstraintCreate(s, bottom, 1, 1 /* horizontal */, &cid), PRO_TK_NO_ERROR);
        ASSERT_GE(cid, 0);
        EXPECT_EQ(ProSectionConstraintCreate(s, bottom, 1, 1, &cid), PRO_TK_E_FOUND);
        int type = -1, status = 0, nrefs = 0;
        int* ents = nullptr;
        int* senses = nullptr;
        ASSERT_EQ(ProSectionConstraintsGet(s, 0, &type, &status, &nrefs, &ents, &senses), PRO_TK_NO_ERROR);
        EXPECT_EQ(type, 1);
        EXPECT_EQ(nrefs, 1);
        EXPECT_EQ(ents[0], 0);
        ProArrayFree(reinterpret_cast<ProArray*>(&ents));
        ProArrayFree(reinterpret_cast<ProArray*>(&senses));

        int ends[2] = {0, 0}, se[2] = {PRO_ENT_START, PRO_ENT_END};
        Pro2dPnt place{20, -5};
        int did = -1;
        ASSERT_EQ(ProSecdimCreate(s, ends, se, 2, 6 /* point to point */, place, &did), PRO_TK_NO_ERROR);
        double v = 0;
        ASSERT_EQ(ProSecdimValueGet(s, did, &v), PRO_TK_NO_ERROR);
        EXPECT_NEAR(v, 40, 1e-9);
        EXPECT_EQ(ProSectionConstraintDelete(s, 0), PRO_TK_NO_ERROR);
        EXPECT_EQ(ProSectionConstraintDelete(s, 0), PRO_TK_E_NOT_FOUND);
        ProSelection none[1] = {nullptr};
        EXPECT_EQ(ProSectionConstraintCreate(s, none, 1, 1, &cid), PRO_TK_BAD_INPUTS);
        ProSelectionFree(&bottom[0]);

        ASSERT_EQ(ProSectionIntentManagerModeSet(s, PRO_B_TRUE), PRO_TK_NO_ERROR);
        ASSERT_EQ(ProSectionConstraintsIdsGet(s, &ids, &n), PRO_TK_NO_ERROR);
        EXPECT_GE(n, 4) << "corners and horizontal/vertical sides";
        ProArrayFree(reinterpret_cast<ProArray*>(&ids));
        Pro2dEntdef* ent = nullptr;
        ASSERT_EQ(ProSectionEntityGet(s, 1, &ent), PRO_TK_NO_ERROR);
        const Pro2dLinedef* l = reinterpret_cast<const Pro2dLinedef*>(ent);
        EXPECT_NEAR(l->end1[0], 40, 1e-9) << "solving a section that holds already moves nothing";
        EXPECT_NEAR(l->end2[1], 20, 1e-9);
        ProSectionIntentManagerModeSet(s, PRO_B_FALSE);
    });
}

// A placed sketch's section dimensions are its feature's own, and a dimension added to the live section of an
// earlier sketch shows among them whatever other sections changed after it.
TEST_F(HostTest, DimensionsAddedToAnEarlierSketchSectionAreItsFeaturesOwn) {
    ProMdl mdl = NewPart("later_dims");
    const int first = Sketch(mdl, "TOP", "FIRST", [](ProSection s) { Rect(s, 0, 0, 40, 20); });
    const int second = Sketch(mdl, "TOP", "SECOND", [](ProSection s) { Rect(s, 50, 0, 60, 10); });
    auto count = [&](int feature) {
        ProFeature f{PRO_FEATURE, feature, mdl};
        int n = 0;
        ProFeatureDimensionVisit(
            &f,
            [](ProDimension*, ProError, ProAppData data) -> ProError {
                ++*static_cast<int*>(data);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &n);
        return n;
    };
    // A point-to-point dimension on one line of the sketch's live section (0 the bottom, 1 the right side).
    auto dimension = [&](int feature, int line, double x) {
        ProFeature f{PRO_FEATURE, feature, mdl};
        ProElement tree = nullptr;
        ASSERT_EQ(ProFeatureElemtreeExtract(&f, nullptr, 0, &tree), PRO_TK_NO_ERROR);
        ProSection s = SectionOf(tree);
        ASSERT_NE(s, nullptr);
        int ends[2] = {line, line}, se[2] = {PRO_ENT_START, PRO_ENT_END};
        Pro2dPnt place{x, -5};
        int did = -1;
        EXPECT_EQ(ProSecdimCreate(s, ends, se, 2, 6 /* point to point */, place, &did), PRO_TK_NO_ERROR);
        ProFeatureElemtreeFree(&f, tree);
    };
    const int a = count(first), b = count(second);
    // The first sketch's section changes, then the second's, then the first's alone.
    dimension(first, 0, 20);
    dimension(second, 0, 55);
    EXPECT_EQ(count(first), a + 1);
    EXPECT_EQ(count(second), b + 1);
    dimension(first, 1, 45);
    EXPECT_EQ(count(second), b + 1);
    EXPECT_EQ(count(first), a + 2);
}

}  // namespace
