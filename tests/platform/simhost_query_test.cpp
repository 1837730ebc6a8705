// Datums, depth types that need the solid, and the geometry queries of the simulated host.
#include <algorithm>
#include <functional>
#include <cmath>

#include "tests/platform/simhost_test_support.h"
#include "platform/math_constants.h"

namespace {

using simtest::HostTest;
using simtest::W;
// Fixture whose tests each start from a fresh part holding one solid cube of volume 1000, the base
// figure of the volume checks. Its helpers build datum features from element trees and pick faces
// by their geometry. They work on mdl_, so a test that reads the part back from disk must point
// mdl_ at the new model before it calls them again.
class QueryTest : public HostTest {
protected:
    // The base SetUp has to run first, since NewPart and the sketch need the host ready. A failed
    // assertion in here makes gtest skip the test body, so no test runs without its cube.
    void SetUp() override {
        HostTest::SetUp();
        mdl_ = NewPart("query");
        // A 10×10×10 cube on FRONT: z from 0 to 10.
        int sk = Sketch(mdl_, "FRONT", "CUBE_SK", [](ProSection s) { Rect(s, -5, -5, 5, 5); });
        ProFeature f{};
        ProErrorlist errs;
        // Direction -1 from FRONT grows the solid towards +z. The same value is used for the cuts
        // sketched on FRONT, which is why they go into the cube.
        ASSERT_EQ(Extrude(mdl_, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 10, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                          &f, &errs),
                  PRO_TK_NO_ERROR);
    }

    // Wraps the id in a model item, then a selection, then a reference, because element trees take
    // references. The selection is freed here; the returned reference belongs to the caller, who
    // frees it once it is set on an element.
    static ProReference RefOf(ProMdl mdl, int type, int id) {
        ProModelitem item{type, id, mdl};
        ProSelection sel = nullptr;
        ProReference ref = nullptr;
        EXPECT_EQ(ProSelectionAlloc(nullptr, &item, &sel), PRO_TK_NO_ERROR);
        ProSelectionToReference(sel, &ref);
        ProSelectionFree(&sel);
        return ref;
    }

    // A datum plane offset from FRONT.
    ProFeature OffsetPlane(const std::string& name, double offset) {
        // FRONT is looked up by name to get its surface id, which the single offset constraint
        // below refers to. The offset becomes the plane's one dimension, and the name given in the
        // tree answers for both the feature and its surface.
        ProModelitem front{};
        ProModelitemByNameInit(mdl_, PRO_SURFACE, u"FRONT", &front);
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM);
        ProElement n = Add(root, PRO_E_STD_FEATURE_NAME);
        ProElementWstringSet(n, W(name).c_str());
        ProElement cs = Add(root, PRO_E_DTMPLN_CONSTRAINTS);
        // One offset constraint fixes the plane completely: its type, the surface it is measured
        // from and the signed distance belong together under this element.
        ProElement c = Add(cs, PRO_E_DTMPLN_CONSTRAINT);
        AddInt(c, PRO_E_DTMPLN_CONSTR_TYPE, PRO_DTMPLN_OFFS);
        ProReference ref = RefOf(mdl_, PRO_SURFACE, front.id);
        ProElementReferenceSet(Add(c, PRO_E_DTMPLN_CONSTR_REF), ref);
        ProReferenceFree(ref);
        AddDouble(c, PRO_E_DTMPLN_CONSTR_REF_OFFSET, offset);
        return CreatePlain(mdl_, root);
    }

    // Places one point by its three offsets from the part's default coordinate system, so x, y and
    // z are model coordinates. The tree carries no name: the feature is named after creation, and
    // the point itself is then found under that name as a PRO_POINT.
    ProFeature DatumPoint(const std::string& name, double x, double y, double z) {
        ProModelitem csys{};
        ProModelitemByNameInit(mdl_, PRO_CSYS, u"PRT_CSYS_DEF", &csys);
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_POINT);
        AddInt(root, PRO_E_DPOINT_TYPE, 6);
        AddInt(root, PRO_E_DPOINT_OFST_CSYS_TYPE, 0);
        ProReference ref = RefOf(mdl_, PRO_CSYS, csys.id);
        ProElementReferenceSet(Add(root, PRO_E_DPOINT_OFST_CSYS_REF), ref);
        ProReferenceFree(ref);
        AddInt(root, PRO_E_DPOINT_OFST_CSYS_WITH_DIMS, 0);
        // The points sit in an array element, one child per point; this helper adds exactly one,
        // so the feature and its point can share a name.
        ProElement arr = Add(root, PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY);
        ProElement p = Add(arr, PRO_E_DPOINT_OFST_CSYS_PNT);
        AddDouble(p, PRO_E_DPOINT_OFST_CSYS_DIR1_VAL, x);
        AddDouble(p, PRO_E_DPOINT_OFST_CSYS_DIR2_VAL, y);
        AddDouble(p, PRO_E_DPOINT_OFST_CSYS_DIR3_VAL, z);
        ProFeature f = CreatePlain(mdl_, root);
        // Naming needs the id that creation hands out, so this step cannot move ahead of
        // CreatePlain.
        ProModelitem self{PRO_FEATURE, f.id, mdl_};
        ProModelitemNameSet(&self, W(name).c_str());
        return f;
    }

    // Returns the ids of the faces whose geometry satisfies the predicate, in visit order. Tests
    // use it because face ids are given out by the host and cannot be written down beforehand.
    std::vector<int> FacesWhere(const std::function<bool(const ProSurfacedata&)>& pred) {
        // The visit takes a plain function pointer, so its lambda can capture nothing; the
        // predicate and the result list travel through this struct instead. Holding the predicate
        // by pointer is fine because the visit ends before the function returns.
        struct Ctx {
            std::vector<int> ids;
            const std::function<bool(const ProSurfacedata&)>* pred;
        } ctx{{}, &pred};
        ProSolidSurfaceVisit(
            mdl_,
            [](ProSurface s, ProError, ProAppData d) -> ProError {
                Ctx* c = static_cast<Ctx*>(d);
                ProGeomitemdata* g = nullptr;
                // A face whose data cannot be read is left out of the result and does not end the
                // visit.
                if (ProSurfaceDataGet(s, &g) == PRO_TK_NO_ERROR) {
                    int id = 0;
                    ProSurfaceIdGet(s, &id);
                    if ((*c->pred)(*g->p_surface_data)) c->ids.push_back(id);
                    // The data is released straight after the predicate has seen it, so a
                    // predicate must not keep a pointer or reference into it.
                    ProGeomitemdataFree(&g);
                }
                return PRO_TK_NO_ERROR;
            },
            nullptr, &ctx);
        return ctx.ids;
    }

    // The current part. Tests that read it back replace this handle, and one that erases the part
    // sets it to null.
    ProMdl mdl_ = nullptr;
};

// Builds the same 4×4 post twice, first up to the next face it meets and then up to a named face,
// and expects the same volume from both.
TEST_F(QueryTest, ToNextAndUntilFaceStopAtTheCube) {
    // The plane lies at z = 20, ten above the cube's top, so a post that starts here has a gap of
    // 10 to cross before it meets material.
    ProFeature plane = OffsetPlane("DTM_Z20", 20);
    int status = -1;
    ProFeatureStatusGet(&plane, &status);
    ASSERT_EQ(status, PRO_FEAT_ACTIVE) << simhost::FeatureFailure(mdl_, plane.id);
    // The normal may point either way along z, so its absolute value is compared. The side faces
    // fail on the normal and the bottom face fails on z = 10, which leaves exactly the top.
    std::vector<int> top = FacesWhere([](const ProSurfacedata& s) {
        return s.type == PRO_SRF_PLANE && std::fabs(std::fabs(s.e3[2]) - 1) < 1e-9 &&
               std::fabs(s.origin[2] - 10) < 1e-9;
    });
    ASSERT_EQ(top.size(), 1u);

    int sk = Sketch(mdl_, "DTM_Z20", "POST_SK", [](ProSection s) { Rect(s, -2, -2, 2, 2); });
    ProFeature post{};
    ProErrorlist errs;
    // Direction 1 goes down from z = 20 towards the cube, the opposite way to the -1 used for the
    // cube. The depth value is 0 because the next face decides where the post ends.
    ASSERT_EQ(Extrude(mdl_, sk, false, {PRO_EXT_DEPTH_FROM_NEXT, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, 1, &post,
                      &errs),
              PRO_TK_NO_ERROR);
    ProFeatureStatusGet(&post, &status);
    ASSERT_EQ(status, PRO_FEAT_ACTIVE) << simhost::FeatureFailure(mdl_, post.id);
    // The post covers 4 × 4 = 16 and runs from z = 20 to z = 10, so it adds 160. Stopping anywhere
    // else, or passing into the cube, would change the sum.
    EXPECT_NEAR(Volume(mdl_), 1000 + 160, 1e-6);

    // The same post until the cube's top face, built as the element tree names it.
    int* ids = nullptr;
    // The delete call takes no count, so the ids must be in a ProArray, which knows its own
    // length; a plain C array would not do.
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&ids));
    ids[0] = post.id;
    int* opts = Options(0);
    ASSERT_EQ(ProFeatureWithoptionsDelete(mdl_, ids, opts, 128), PRO_TK_NO_ERROR);
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
    // Back at 1000, the second post starts from the same solid as the first. The sketch is still
    // there and is used again below.
    EXPECT_NEAR(Volume(mdl_), 1000, 1e-6);

    ProElement root = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_PROTRUSION);
    AddInt(root, PRO_E_FEATURE_FORM, PRO_EXTRUDE);
    AddInt(root, PRO_E_STD_DIRECTION, 1);
    // The section element stays empty: the profile comes from the existing sketch feature, handed
    // over as a selection when the feature is created.
    Add(root, PRO_E_STD_SECTION);
    ProElement depth = Add(root, PRO_E_STD_EXT_DEPTH);
    ProElement from = Add(depth, PRO_E_EXT_DEPTH_FROM);
    // Unlike the depth to the next face, this type names its end face, so it needs the reference
    // element that follows.
    AddInt(from, PRO_E_EXT_DEPTH_FROM_TYPE, PRO_EXT_DEPTH_FROM_INTERSECT);
    ProReference ref = RefOf(mdl_, PRO_SURFACE, top[0]);
    ProElementReferenceSet(Add(from, PRO_E_EXT_DEPTH_FROM_REF), ref);
    ProReferenceFree(ref);
    ProElement to = Add(depth, PRO_E_EXT_DEPTH_TO);
    AddInt(to, PRO_E_EXT_DEPTH_TO_TYPE, PRO_EXT_DEPTH_TO_BLIND);
    ProFeature skf{PRO_FEATURE, sk, mdl_};
    ProSelection ssel = nullptr;
    ProSelectionAlloc(nullptr, &skf, &ssel);
    ProSelection* secs = nullptr;
    ProArrayAlloc(0, sizeof(ProSelection), 1, reinterpret_cast<ProArray*>(&secs));
    // The array starts with no entries and PRO_VALUE_UNUSED as the index appends, so it ends up
    // holding the one sketch selection.
    ProArrayObjectAdd(reinterpret_cast<ProArray*>(&secs), PRO_VALUE_UNUSED, 1, &ssel);
    ProSelection msel = ModelSelection(mdl_);
    opts = Options(0);
    ProFeature until{};
    ASSERT_EQ(ProFeatureSketchedWithOptionsCreate(msel, root, opts, secs, 0, &until, &errs), PRO_TK_NO_ERROR);
    ProFeatureStatusGet(&until, &status);
    EXPECT_EQ(status, PRO_FEAT_ACTIVE) << simhost::FeatureFailure(mdl_, until.id);
    // The top face is also the next face below the plane, so both depth types must give 16 × 10 =
    // 160.
    EXPECT_NEAR(Volume(mdl_), 1000 + 160, 1e-6);
    ProElementFree(&root);
    ProSelectionFree(&ssel);
    ProSelectionFree(&msel);
    ProArrayFree(reinterpret_cast<ProArray*>(&secs));
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
}

// Chains three kinds of feature, each referring to the one before: two points fix an axis, and a
// section is revolved around it.
TEST_F(QueryTest, DatumPointsAxisAndARevolveAboutTheAxis) {
    // Both points have x = 20 and z = 0 and differ only in y, so the line through them is parallel
    // to y and lies clear of the cube, which ends at x = 5.
    DatumPoint("P1", 20, 0, 0);
    DatumPoint("P2", 20, 10, 0);
    ProModelitem p1{}, p2{};
    ASSERT_EQ(ProModelitemByNameInit(mdl_, PRO_POINT, u"P1", &p1), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProModelitemByNameInit(mdl_, PRO_POINT, u"P2", &p2), PRO_TK_NO_ERROR);
    ProElement root = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_AXIS);
    ProElement n = Add(root, PRO_E_STD_FEATURE_NAME);
    ProElementWstringSet(n, u"AX");
    ProElement cs = Add(root, PRO_E_DTMAXIS_CONSTRAINTS);
    // Two pass-through constraints, one per point, determine the line. Their order matters to the
    // checks below, which expect the first end at P1 and the second at P2.
    for (const ProModelitem* p : {&p1, &p2}) {
        ProElement c = Add(cs, PRO_E_DTMAXIS_CONSTRAINT);
        AddInt(c, PRO_E_DTMAXIS_CONSTR_TYPE, PRO_DTMAXIS_CONSTR_TYPE_THRU);
        ProReference ref = RefOf(mdl_, PRO_POINT, p->id);
        ProElementReferenceSet(Add(c, PRO_E_DTMAXIS_CONSTR_REF), ref);
        ProReferenceFree(ref);
    }
    CreatePlain(mdl_, root);
    ProModelitem axis{};
    ASSERT_EQ(ProModelitemByNameInit(mdl_, PRO_AXIS, u"AX", &axis), PRO_TK_NO_ERROR);
    ProAxis ax = nullptr;
    ASSERT_EQ(ProGeomitemToAxis(&axis, &ax), PRO_TK_NO_ERROR);
    ProGeomitemdata* g = nullptr;
    ASSERT_EQ(ProAxisDataGet(ax, &g), PRO_TK_NO_ERROR);
    EXPECT_NEAR(g->p_axis_data->end1[0], 20, 1e-12);
    // The ends are the points themselves: y runs from 0 to 10, so the difference is both the sign
    // of the direction and the length.
    EXPECT_NEAR(g->p_axis_data->end2[1] - g->p_axis_data->end1[1], 10, 1e-12);
    ProGeomitemdataFree(&g);

    // A ring at radius 2..4 around the axis x = 20: 48π more material.
    ProElement rev = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &rev);
    AddInt(rev, PRO_E_FEATURE_FORM, PRO_REVOLVE);
    AddInt(rev, PRO_E_REMOVE_MATERIAL, PRO_REV_MATERIAL_ADD);
    AddSketchPlane(mdl_, rev, "FRONT");
    // The axis is given by reference, so the section needs no centreline of its own and holds just
    // the rectangle.
    AddInt(rev, PRO_E_REVOLVE_AXIS_OPT, PRO_REVOLVE_AXIS_FROM_REF);
    ProReference aref = RefOf(mdl_, PRO_AXIS, axis.id);
    ProElementReferenceSet(Add(rev, PRO_E_REVOLVE_AXIS), aref);
    ProReferenceFree(aref);
    // A start value that is no expected result, so a status that was never filled in fails the
    // check.
    ProError st = -99;
    // The rectangle spans x = 22 to 24 and y = 0 to 4. Around x = 20 that is π(4² − 2²) × 4 = 48π
    // for a full turn, and the ring does not touch the cube, so the volumes simply add.
    int id = CreateWithSection(
        mdl_, rev, [](ProSection s) { Rect(s, 22, 0, 24, 4); }, &st);
    EXPECT_EQ(st, PRO_TK_NO_ERROR) << simhost::FeatureFailure(mdl_, id);
    EXPECT_NEAR(Volume(mdl_), 1000 + 48 * kPi, 1e-6);
}

// Datum planes, features and parameters are found by their name, id or item through the model's indexes: each
// lookup looks at the few entries that answer it however many the model holds, after a deletion, renames and a
// read-back from the file as before them. Items renamed alike answer in the order of their ids; parameter
// names compare without case.
TEST_F(QueryTest, LookupsLookOnlyAtWhatAnswersThem) {
    const int n = 60;
    std::vector<int> planes, surfaces;
    ProModelitem owner{};
    ASSERT_EQ(ProMdlToModelitem(mdl_, &owner), PRO_TK_NO_ERROR);
    // Plane i lies at offset 1 + i and comes with a parameter of value i, so a lookup that lands
    // on the wrong entry shows up as a wrong id, offset or value.
    for (int i = 0; i < n; ++i) {
        planes.push_back(OffsetPlane("PL_" + std::to_string(i), 1 + i).id);
        ProModelitem s{};
        ASSERT_EQ(ProModelitemByNameInit(mdl_, PRO_SURFACE, W("PL_" + std::to_string(i)).c_str(), &s), PRO_TK_NO_ERROR);
        surfaces.push_back(s.id);
        ProParamvalue v{};
        double value = i;
        ProToolkitParamvalueSet(&v, PRO_PARAM_DOUBLE, &value);
        ProParameter p{};
        ASSERT_EQ(ProParameterWithUnitsCreate(&owner, W("Par_" + std::to_string(i)).c_str(), &v, nullptr, &p),
                  PRO_TK_NO_ERROR);
    }
    // Deleting the first plane takes its surface along, so later lookups of that surface must fail
    // both by name and by id.
    ASSERT_EQ(ProFeatureDelete(mdl_, &planes[0], 1, nullptr, 0), PRO_TK_NO_ERROR);
    // The later surface gets the shared name first. An index that kept entries in the order of
    // renaming would answer with surfaces[3], whereas the checks below expect surfaces[2].
    ProModelitem twin3{PRO_SURFACE, surfaces[3], mdl_}, twin2{PRO_SURFACE, surfaces[2], mdl_};
    ASSERT_EQ(ProModelitemNameSet(&twin3, u"TWIN"), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProModelitemNameSet(&twin2, u"TWIN"), PRO_TK_NO_ERROR);
    // The feature is renamed here, not its surface, yet the surface is later expected under MOVED.
    // It does not work the other way: the twins' features keep their PL_ names.
    ProModelitem moved{PRO_FEATURE, planes[1], mdl_};
    ASSERT_EQ(ProModelitemNameSet(&moved, u"MOVED"), PRO_TK_NO_ERROR);

    // The second round saves what the first one left behind and reads it back, so the first must
    // leave the names in the state the checks start from.
    for (bool readBack : {false, true}) {
        SCOPED_TRACE(readBack ? "read back" : "as built");
        ProMdl mdl = readBack ? SaveAndRetrieve(mdl_, "query") : mdl_;
        ASSERT_NE(mdl, nullptr);
        ASSERT_EQ(ProMdlToModelitem(mdl, &owner), PRO_TK_NO_ERROR);
        // The counter is read before and after, and only the difference is judged, since building
        // the part has already used it.
        const long before = simhost::LookupEntriesExamined();
        int calls = 0;
        // Starts at 2 because plane 0 is deleted and plane 1 no longer answers to its old name.
        for (int i = 2; i < n; ++i) {
            const std::u16string name = W("PL_" + std::to_string(i));
            ProModelitem item{};
            EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_FEATURE, name.c_str(), &item), PRO_TK_NO_ERROR);
            EXPECT_EQ(item.id, planes[i]);
            if (i > 3) {  // the twins answer to their new name only
                EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_SURFACE, name.c_str(), &item), PRO_TK_NO_ERROR);
                EXPECT_EQ(item.id, surfaces[i]);
                ++calls;
            }
            EXPECT_EQ(ProModelitemInit(mdl, surfaces[i], PRO_SURFACE, &item), PRO_TK_NO_ERROR);
            ProFeature f{PRO_FEATURE, planes[i], mdl};
            int status = 0;
            EXPECT_EQ(ProFeatureStatusGet(&f, &status), PRO_TK_NO_ERROR);
            EXPECT_EQ(status, PRO_FEAT_ACTIVE);
            ProParameter p{};
            ProParamvalue v{};
            // Created as Par_ and asked for as PAR_, which checks that case is ignored.
            EXPECT_EQ(ProParameterInit(&owner, W("PAR_" + std::to_string(i)).c_str(), &p), PRO_TK_NO_ERROR);
            EXPECT_EQ(ProParameterValueWithUnitsGet(&p, &v, nullptr), PRO_TK_NO_ERROR);
            EXPECT_EQ(v.value.d_val, i);
            std::vector<ProDimension> dims;
            EXPECT_EQ(ProFeatureDimensionVisit(
                          &f,
                          [](ProDimension* d, ProError, ProAppData data) -> ProError {
                              static_cast<std::vector<ProDimension>*>(data)->push_back(*d);
                              return PRO_TK_NO_ERROR;
                          },
                          nullptr, &dims),
                      PRO_TK_NO_ERROR);
            ASSERT_EQ(dims.size(), 1u);  // the offset
            double offset = 0;
            EXPECT_EQ(ProDimensionValueGet(&dims[0], &offset), PRO_TK_NO_ERROR);
            EXPECT_EQ(offset, 1 + i);
            // The second round uses another prefix, so setting the symbol is a real change again
            // and does not just repeat a name that came back from the file.
            const std::string symbol = (readBack ? "again_" : "OFFSET_") + std::to_string(i);
            EXPECT_EQ(ProDimensionSymbolSet(&dims[0], W(symbol).c_str()), PRO_TK_NO_ERROR);
            // At i = 2 no earlier symbol has been set in this round, so the clash can first be
            // tried at 3, where offset_2 meets the OFFSET_2 set one step before.
            if (i > 2) {  // a symbol another dimension has, without case, is refused
                const std::string earlier = (readBack ? "AGAIN_" : "offset_") + std::to_string(i - 1);
                EXPECT_EQ(ProDimensionSymbolSet(&dims[0], W(earlier).c_str()), PRO_TK_NO_CHANGE_OR_TOO_LONG);
                ++calls;
            }
            // The symbol must still be the one set above, which shows that the refused rename
            // changed nothing.
            ProName got{};
            EXPECT_EQ(ProDimensionSymbolGet(&dims[0], got), PRO_TK_NO_ERROR);
            EXPECT_EQ(std::u16string(got), W(symbol));
            calls += 10;
        }
        // The loop runs 58 times and counts 580 + 56 + 57 = 693 calls, which allows 2079 entries.
        // Looking through 60 entries for just one lookup per step would already cost 58 × 60 =
        // 3480.
        EXPECT_LE(simhost::LookupEntriesExamined() - before, 3 * calls);

        ProModelitem item{};
        EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_SURFACE, u"PL_0", &item), PRO_TK_E_NOT_FOUND);
        EXPECT_EQ(ProModelitemInit(mdl, surfaces[0], PRO_SURFACE, &item), PRO_TK_E_NOT_FOUND);
        // A rename must also take the old name out of the index, not just add the new one.
        EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_SURFACE, u"PL_1", &item), PRO_TK_E_NOT_FOUND);
        EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_SURFACE, u"MOVED", &item), PRO_TK_NO_ERROR);
        EXPECT_EQ(item.id, surfaces[1]);
        EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_SURFACE, u"TWIN", &item), PRO_TK_NO_ERROR);
        EXPECT_EQ(item.id, surfaces[2]);
        // Renaming the first twin away must let the other one answer to TWIN. Giving the name back
        // then puts both under it again, which the second round relies on.
        ProModelitem solo{PRO_SURFACE, surfaces[2], mdl};
        ASSERT_EQ(ProModelitemNameSet(&solo, u"SOLO"), PRO_TK_NO_ERROR);
        EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_SURFACE, u"TWIN", &item), PRO_TK_NO_ERROR);
        EXPECT_EQ(item.id, surfaces[3]);
        ASSERT_EQ(ProModelitemNameSet(&solo, u"TWIN"), PRO_TK_NO_ERROR);
        // Hands the model just checked to the next round, and leaves the fixture on the one read
        // back.
        mdl_ = mdl;
    }
}

// Drills a round hole through the cube, whose faces, edges and volume are then easy to work out by
// hand, and runs the geometry queries against it.
TEST_F(QueryTest, SurfacesEdgesRaysAndPoints) {
    int sk = Sketch(mdl_, "FRONT", "HOLE_SK", [](ProSection s) { Circle(s, 0, 0, 3); });
    ProFeature cut{};
    ProErrorlist errs;
    ASSERT_EQ(
        Extrude(mdl_, sk, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &cut, &errs),
        PRO_TK_NO_ERROR);
    // The axis may point either way along z, and the radius must be that of the sketched circle.
    std::vector<int> cyl = FacesWhere([](const ProSurfacedata& s) {
        return s.type == PRO_SRF_CYL && std::fabs(s.radius1 - 3) < 1e-9 && std::fabs(std::fabs(s.e3[2]) - 1) < 1e-9;
    });
    EXPECT_EQ(cyl.size(), 2u);  // the circle is two half cylinders

    // The cut's own faces, and the circle edges on them.
    int cutFaces = 0;
    ProFeatureGeomitemVisit(
        &cut, PRO_SURFACE,
        [](ProGeomitem*, ProError, ProAppData d) -> ProError {
            ++*static_cast<int*>(d);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &cutFaces);
    EXPECT_EQ(cutFaces, 2);

    // Every edge: its two faces are found and the edge is one of the contour edges of each.
    Topology t = Topo(mdl_);
    // The cube has 12 edges. The hole adds two circles of two arcs each and the two straight lines
    // where the half cylinders meet, so 4 + 2 = 6.
    EXPECT_EQ(t.edges.size(), 12u + 6u);
    int arcs = 0;
    for (int id : t.edges) {
        ProEdge e = nullptr;
        ASSERT_EQ(ProEdgeInit(mdl_, id, &e), PRO_TK_NO_ERROR);
        ProSurface s1 = nullptr, s2 = nullptr;
        ProEdge n1 = nullptr, n2 = nullptr;
        ASSERT_EQ(ProEdgeNeighborsGet(e, &n1, &n2, &s1, &s2), PRO_TK_NO_ERROR);
        // This holds for the straight lines inside the hole too, because they separate two
        // different half cylinders.
        EXPECT_NE(s1, s2);
        int type = 0;
        ProEdgeTypeGet(e, &type);
        if (type == PRO_ENT_ARC) {
            ++arcs;
            ProGeomitemdata* g = nullptr;
            ASSERT_EQ(ProEdgeDataGet(e, &g), PRO_TK_NO_ERROR);
            EXPECT_NEAR(g->p_curve_data->radius, 3, 1e-9);
            ProGeomitemdataFree(&g);
            double len = 0;
            ProEdgeLengthEval(e, &len);
            // Each arc is half a circle of radius 3, so its length is half of 2π × 3.
            EXPECT_NEAR(len, 3 * kPi, 1e-9);
        }
    }
    // Two arcs on the top circle and two on the bottom one.
    EXPECT_EQ(arcs, 4);

    // A ray down the x = 4 line crosses the top and bottom faces; one down the hole's axis nothing.
    ProRay ray{{4, 0, 50}, {0, 0, -1}};
    // At x = 4 the ray passes between the hole's wall at 3 and the cube's side at 5, so it goes
    // through solid material.
    ProSelection* hits = nullptr;
    int count = 0;
    ASSERT_EQ(ProSolidRayIntersectionCompute(mdl_, -1.0, &ray, &hits, &count), PRO_TK_NO_ERROR);
    ASSERT_EQ(count, 2);
    Pro3dPnt p;
    ProSelectionPoint3dGet(hits[0], p);
    // The first hit is the face met first: coming from z = 50 downwards that is the top at z = 10.
    EXPECT_NEAR(p[2], 10, 1e-9);
    // The array holds selections that are owned separately, so they are freed one by one before
    // the array itself.
    for (int i = 0; i < count; ++i) ProSelectionFree(&hits[i]);
    ProArrayFree(reinterpret_cast<ProArray*>(&hits));
    ProRay down{{0, 0, 50}, {0, 0, -1}};
    // A ray that meets nothing is answered with an error code, not with success and a count of
    // zero. Running along the axis, this one stays 3 away from the wall.
    EXPECT_EQ(ProSolidRayIntersectionCompute(mdl_, -1.0, &down, &hits, &count), PRO_TK_E_NOT_FOUND);

    // A point on a cube edge finds the edge and its two faces.
    Pro3dPnt corner{5, 0, 10};
    // The point is the middle of the edge between the top face and the side at x = 5, away from
    // the hole and the cube's corners.
    ProSelection* at = nullptr;
    ASSERT_EQ(ProGeometryAtPointFind(mdl_, corner, &at, &count), PRO_TK_NO_ERROR);
    ASSERT_GE(count, 3);
    ProModelitem first{};
    ProSelectionModelitemGet(at[0], &first);
    // The edge is expected ahead of the faces, so a caller that takes only the first answer gets
    // the most specific one.
    EXPECT_EQ(first.type, PRO_EDGE);
    for (int i = 0; i < count; ++i) ProSelectionFree(&at[i]);
    ProArrayFree(reinterpret_cast<ProArray*>(&at));
}

// A surface or an edge has one handle however it is reached, the same before and after later features.
TEST_F(QueryTest, SurfaceAndEdgeHandlesAreOnePerItem) {
    // Collects the handles in visit order. That order matters, as whole lists are compared with
    // each other further down.
    auto surfaces = [&] {
        std::vector<ProSurface> out;
        ProSolidSurfaceVisit(
            mdl_,
            [](ProSurface s, ProError, ProAppData d) -> ProError {
                static_cast<std::vector<ProSurface>*>(d)->push_back(s);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &out);
        return out;
    };
    const std::vector<ProSurface> before = surfaces();
    ASSERT_EQ(before.size(), 6u);
    int firstEdge = *Topo(mdl_).edges.begin();
    ProEdge edge = nullptr;
    ASSERT_EQ(ProEdgeInit(mdl_, firstEdge, &edge), PRO_TK_NO_ERROR);
    // The circle of radius 1 around (1, 1) lies well inside the cube's outline, so the cut adds
    // two half cylinders and removes no face: 6 + 2 = 8.
    int sk = Sketch(mdl_, "FRONT", "HANDLE_SK", [](ProSection s) { Circle(s, 1, 1, 1); });
    ProFeature cut{};
    ProErrorlist errs;
    ASSERT_EQ(
        Extrude(mdl_, sk, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &cut, &errs),
        PRO_TK_NO_ERROR);
    const std::vector<ProSurface> after = surfaces();
    ASSERT_EQ(after.size(), 8u);
    // Compares three ways to a handle: the visit, the id and the model item. Equal pointers are
    // required here, not just equal ids.
    for (ProSurface s : after) {
        int id = 0;
        ASSERT_EQ(ProSurfaceIdGet(s, &id), PRO_TK_NO_ERROR);
        ProSurface again = nullptr;
        ASSERT_EQ(ProSurfaceInit(mdl_, id, &again), PRO_TK_NO_ERROR);
        EXPECT_EQ(again, s) << id;
        ProGeomitem item{PRO_SURFACE, id, mdl_};
        ProSurface fromItem = nullptr;
        ASSERT_EQ(ProGeomitemToSurface(&item, &fromItem), PRO_TK_NO_ERROR);
        EXPECT_EQ(fromItem, s) << id;
    }
    // The top and bottom faces now have a hole in them, yet their handles from before the cut must
    // still be among the current ones.
    for (ProSurface s : before) EXPECT_NE(std::find(after.begin(), after.end(), s), after.end());
    ProEdge edgeAgain = nullptr;
    ASSERT_EQ(ProEdgeInit(mdl_, firstEdge, &edgeAgain), PRO_TK_NO_ERROR);
    EXPECT_EQ(edgeAgain, edge);

    // A visit the action makes meets what the visit around it meets, and an action that stops the visit is
    // answered; once the cut goes, the visits meet the block's faces as before it.
    struct Nested {
        // Starts the inner visit. It is carried as a std::function because the visit's action
        // cannot capture the lambda above.
        std::function<std::vector<ProSurface>()> visit;
        std::vector<ProSurface> met, inner;
    } nested{surfaces, {}, {}};
    EXPECT_EQ(ProSolidSurfaceVisit(
                  mdl_,
                  [](ProSurface s, ProError, ProAppData d) -> ProError {
                      Nested* n = static_cast<Nested*>(d);
                      // The list is still empty only on the first call, so the inner visit runs
                      // once, in the middle of the outer one.
                      if (n->met.empty()) n->inner = n->visit();
                      n->met.push_back(s);
                      // Any value but PRO_TK_NO_ERROR ends the visit and becomes its result.
                      // Stopping at the third face leaves exactly three handles to compare.
                      return n->met.size() == 3 ? PRO_TK_E_FOUND : PRO_TK_NO_ERROR;
                  },
                  nullptr, &nested),
              PRO_TK_E_FOUND);
    EXPECT_EQ(nested.inner, after);
    EXPECT_EQ(nested.met, std::vector<ProSurface>(after.begin(), after.begin() + 3));
    // A visit that was stopped early must not shorten the next one.
    EXPECT_EQ(surfaces(), after);
    int cutId = cut.id;
    ASSERT_EQ(ProFeatureDelete(mdl_, &cutId, 1, nullptr, 0), PRO_TK_NO_ERROR);
    EXPECT_EQ(surfaces(), before);
}

// A feature the host cannot evaluate is still created and keeps its id. The failure shows in the
// error list and the status, not in the result of the call.
TEST_F(QueryTest, UnknownFeatureKindIsCreatedUnregeneratedNotDropped) {
    ProElement root = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    // The type is the whole tree, so nothing but the kind itself can be the reason for the
    // failure.
    AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_SURF);
    ProSelection msel = ModelSelection(mdl_);
    int* opts = Options(0);
    ProFeature f{};
    ProErrorlist errs;
    ASSERT_EQ(ProFeatureWithoptionsCreate(msel, root, opts, 128, &f, &errs), PRO_TK_NO_ERROR);
    EXPECT_GE(errs.error_number, 1);
    int status = -1;
    ProFeatureStatusGet(&f, &status);
    EXPECT_EQ(status, PRO_FEAT_UNREGENERATED);
    EXPECT_NEAR(Volume(mdl_), 1000, 1e-6);  // the solid before it stands
    ProElementFree(&root);
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
    ProSelectionFree(&msel);
}

// Each feature's status stays its own when features before it leave the part, and when the part is read back;
// none is given once the part is erased.
TEST_F(QueryTest, StatusesFollowTheirFeaturesThroughDeletionsAndAReadBack) {
    // The feature that fails sits between two good planes. Removing the first shifts the others'
    // positions, so a status stored by position would end up with the wrong feature.
    int first = OffsetPlane("FIRST", 1).id;
    ProElement root = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_SURF);  // a kind this host cannot evaluate
    const ProFeature failed = CreatePlain(mdl_, root);
    const int last = OffsetPlane("LAST", 2).id;
    // Reads the statuses from inside a visit, giving a list in feature order that can be compared
    // as a whole before and after the round trip through the file.
    auto statuses = [](ProMdl mdl) {
        std::vector<std::pair<int, int>> out;  // (id, status) of every feature, as a visit reads them
        EXPECT_EQ(ProSolidFeatVisit(
                      static_cast<ProSolid>(mdl),
                      [](ProFeature* f, ProError, ProAppData data) -> ProError {
                          int status = -1;
                          EXPECT_EQ(ProFeatureStatusGet(f, &status), PRO_TK_NO_ERROR);
                          static_cast<std::vector<std::pair<int, int>>*>(data)->emplace_back(f->id, status);
                          return PRO_TK_NO_ERROR;
                      },
                      nullptr, &out),
                  PRO_TK_NO_ERROR);
        return out;
    };
    // Gives -1 for an id the visit does not meet, which the checks below use to tell that a
    // feature is gone.
    auto statusOf = [&](ProMdl mdl, int id) {
        for (const auto& [fid, status] : statuses(mdl))
            if (fid == id) return status;
        return -1;
    };
    ASSERT_EQ(statusOf(mdl_, failed.id), PRO_FEAT_UNREGENERATED);
    ASSERT_EQ(ProFeatureDelete(mdl_, &first, 1, nullptr, 0), PRO_TK_NO_ERROR);
    EXPECT_EQ(statusOf(mdl_, failed.id), PRO_FEAT_UNREGENERATED);
    EXPECT_EQ(statusOf(mdl_, last), PRO_FEAT_ACTIVE);
    // Taken after the deletion, so comparing it with the part read back shows that ids, order and
    // statuses all survive the file, the failed feature included.
    const std::vector<std::pair<int, int>> built = statuses(mdl_);
    ProMdl again = SaveAndRetrieve(mdl_, "query");
    ASSERT_NE(again, nullptr);
    // OffsetPlane builds in mdl_, so it must be the part read back before the visit below adds a
    // plane to it.
    mdl_ = again;
    EXPECT_EQ(statuses(again), built);
    EXPECT_EQ(statusOf(again, failed.id), PRO_FEAT_UNREGENERATED);
    EXPECT_EQ(statusOf(again, last), PRO_FEAT_ACTIVE);
    int gone = failed.id;
    ASSERT_EQ(ProFeatureDelete(again, &gone, 1, nullptr, 0), PRO_TK_NO_ERROR);
    EXPECT_EQ(statusOf(again, failed.id), -1);
    EXPECT_EQ(statusOf(again, last), PRO_FEAT_ACTIVE);
    ProFeature lastFeature{PRO_FEATURE, last, again};
    // Reset first, so that an earlier active status cannot pass for the answer.
    int status = -1;
    EXPECT_EQ(ProFeatureStatusGet(&lastFeature, &status), PRO_TK_NO_ERROR);
    EXPECT_EQ(status, PRO_FEAT_ACTIVE);
    ProFeature none{PRO_FEATURE, gone, again};
    // An item that carries the id of a deleted feature is refused as bad input.
    EXPECT_EQ(ProFeatureStatusGet(&none, &status), PRO_TK_BAD_INPUTS);
    // A visit meets the features as they were when it began, whatever its action deletes and adds.
    std::vector<int> began;
    for (const auto& [fid, st] : statuses(again)) began.push_back(fid);
    // With fewer than two features nothing would be left to visit after the change made on the
    // first call.
    ASSERT_GE(began.size(), 2u);
    struct Visit {
        std::function<void()> change;
        std::vector<int> met;
    } visit{[&] {
                // Deletes the last feature before the visit reaches it and adds a new one behind
                // it. The visit must still meet the deleted id and must not meet the new plane.
                EXPECT_EQ(ProFeatureDelete(again, &lastFeature.id, 1, nullptr, 0), PRO_TK_NO_ERROR);
                OffsetPlane("NEW", 3);
            },
            {}};
    EXPECT_EQ(ProSolidFeatVisit(
                  static_cast<ProSolid>(again),
                  [](ProFeature* f, ProError, ProAppData d) -> ProError {
                      Visit* v = static_cast<Visit*>(d);
                      if (v->met.empty()) v->change();
                      v->met.push_back(f->id);
                      return PRO_TK_NO_ERROR;
                  },
                  nullptr, &visit),
              PRO_TK_NO_ERROR);
    EXPECT_EQ(visit.met, began);
    EXPECT_EQ(statusOf(again, last), -1);
    // One feature went and one came, so the count is unchanged although the ids differ.
    EXPECT_EQ(statuses(again).size(), began.size());
    // An erased part's features are no one's, however often the part was just asked about.
    ASSERT_EQ(ProMdlErase(again), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    // Cleared so that nothing uses the handle of the erased part afterwards.
    mdl_ = nullptr;
    EXPECT_EQ(ProFeatureStatusGet(&lastFeature, &status), PRO_TK_BAD_INPUTS);
}

// Covers copying a part and listing the session, then checks that a section which encloses no area
// cannot become a solid.
TEST_F(QueryTest, CopyListAndOpenSectionProtrusionIsRefused) {
    // The copy is given a bare name and so lands in the working directory, which has to be the
    // test's own for the file check to find it.
    ProDirectoryChange(W(dir_).c_str());
    ProMdl copy = nullptr;
    ASSERT_EQ(ProMdlnameCopy(mdl_, u"query_copy", &copy), PRO_TK_NO_ERROR);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/query_copy.prt.1"));
    EXPECT_NEAR(Volume(copy), 1000, 1e-6);
    ProMdl* list = nullptr;
    ASSERT_EQ(ProSessionMdlList(PRO_MDL_PART, &list), PRO_TK_NO_ERROR);
    int n = 0;
    ProArraySizeGet(list, &n);
    // The original and its copy are both in the session; a part left over from elsewhere would
    // break this count.
    EXPECT_EQ(n, 2);
    ProArrayFree(reinterpret_cast<ProArray*>(&list));

    // A single line from (0, 0) to (10, 0) is a valid sketch but bounds no region.
    int sk = Sketch(mdl_, "FRONT", "OPEN_SK", [](ProSection s) { Line(s, 0, 0, 10, 0); });
    ProFeature f{};
    ProErrorlist errs;
    EXPECT_NE(
        Extrude(mdl_, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 5, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs),
        PRO_TK_NO_ERROR);
    ASSERT_GE(errs.error_number, 1);
    // The first error must point at the section element, so a caller can tell the profile is at
    // fault and not the depth.
    EXPECT_EQ(errs.error_list[0].err_item_id, PRO_E_STD_SECTION);
}

// Checks the ways the cube can leave the model, as triangles, an STL file and a STEP file, using
// its known area and volume.
TEST_F(QueryTest, TessellationStlBodiesAndImportFeature) {
    ProSurfaceTessellationInput in = nullptr;
    ASSERT_EQ(ProSurfacetessellationinputAlloc(&in), PRO_TK_NO_ERROR);
    ProSurfacetessellationinputChordheightSet(in, 0.1);
    ProSurfacetessellationinputAnglecontrolSet(in, 0.5);
    // Carries the shared settings into the visit and sums triangles and area over the faces.
    struct Ctx {
        ProSurfaceTessellationInput in;
        int facets;
        double area;
    } ctx{in, 0, 0};
    ProSolidSurfaceVisit(
        mdl_,
        [](ProSurface s, ProError, ProAppData d) -> ProError {
            Ctx* c = static_cast<Ctx*>(d);
            ProTessellation t = nullptr;
            EXPECT_EQ(ProSurfaceTessellationGet(s, c->in, &t), PRO_TK_NO_ERROR);
            Pro3dPnt* v = nullptr;
            ProTriangle* f = nullptr;
            ProTessellationVerticesGet(t, &v);
            ProTessellationFacetsGet(t, &f);
            int nf = 0;
            ProArraySizeGet(f, &nf);
            c->facets += nf;
            for (int i = 0; i < nf; ++i) {
                // Each triangle holds three indexes into the vertex array of its own face, so the
                // vertices and triangles of different faces must not be mixed.
                const double* a = v[f[i][0]];
                const double* b = v[f[i][1]];
                const double* q = v[f[i][2]];
                double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
                // The cross product of two sides of the triangle; half its length is the area. For
                // sides (10, 0, 0) and (0, 10, 0) it is (0, 0, 100), which gives 50.
                double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
                c->area += 0.5 * std::sqrt(x * x + y * y + z * z);
            }
            // The two arrays are freed on their own, besides the tessellation they were read from.
            ProArrayFree(reinterpret_cast<ProArray*>(&v));
            ProArrayFree(reinterpret_cast<ProArray*>(&f));
            ProTessellationFree(&t);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &ctx);
    // The settings are used for each face, so they can be released only when the visit is over.
    ProSurfacetessellationinputFree(in);
    // A square face needs at least two triangles, so six faces give 12 or more.
    EXPECT_GE(ctx.facets, 12);
    // Six faces of 10 × 10 make 600. The faces are flat, so the triangles cover them exactly and
    // the chord height does not affect the sum.
    EXPECT_NEAR(ctx.area, 600, 1e-9);

    std::string stl = dir_ + "/cube.stl";
    ASSERT_EQ(ProIntfSliceFileWrite(mdl_, 1, W(stl).c_str()), PRO_TK_NO_ERROR);
    EXPECT_GT(std::filesystem::file_size(stl), 0u);

    ProSolidBody* bodies = nullptr;
    ASSERT_EQ(ProSolidBodiesCollect(mdl_, &bodies), PRO_TK_NO_ERROR);
    int n = 0;
    ProArraySizeGet(bodies, &n);
    ASSERT_EQ(n, 1);
    int state = 0;
    ProSolidBodyStateGet(&bodies[0], &state);
    EXPECT_EQ(state, PRO_BODY_STATE_ACTIVE);
    ProArrayFree(reinterpret_cast<ProArray*>(&bodies));
    // A solid cube has no quilts, and a visit with nothing to meet answers not found instead of
    // success.
    EXPECT_EQ(ProSolidQuiltVisit(
                  mdl_, [](ProQuilt, ProError, ProAppData) -> ProError { return PRO_TK_NO_ERROR; }, nullptr, nullptr),
              PRO_TK_E_NOT_FOUND);

    // A STEP file imported as a feature of another part, through a data source.
    std::string step = dir_ + "/cube.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(mdl_, PRO_INTF_EXPORT_STEP, W(step).c_str()), PRO_TK_NO_ERROR);
    ProMdl other = NewPart("other");
    ProIntfDataSourcePtr src = nullptr;
    ASSERT_EQ(ProIntfDataSourceInit(PRO_INTF_STEP, W(step).c_str(), &src), PRO_TK_NO_ERROR);
    int attrs[4] = {3, 0, 0, 0};
    ProFeature imp{};
    ASSERT_EQ(ProImportfeatCreate(other, src, nullptr, attrs, &imp), PRO_TK_NO_ERROR);
    // The other part starts without a solid, so its volume comes entirely from the import, and
    // 1000 shows that the cube kept its size through the STEP file.
    EXPECT_NEAR(Volume(other), 1000, 1e-6);
}

}  // namespace
