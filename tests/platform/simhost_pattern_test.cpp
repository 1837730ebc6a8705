// Feature patterns on the simulated host, through toolkit calls: a cut hole repeated along datum axes, turned
// about one and carried along a curve, its members as features, save and retrieve, deletion with the leader,
// and the refusals of ProPatternCreate.
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "tests/platform/simhost_test_support.h"
#include "platform/math_constants.h"

namespace {

using simtest::CylinderCentres;
using simtest::HostTest;
using simtest::W;
// Holds plain values copied out of the feature handle, so a list read from one model can be
// compared with one read from another, as the save and retrieve test does.
struct FeatureRow {
    int id = 0, type = 0, status = -1;
};

// Rows come in the order the host visits the features. The tests rely on that order: they take the
// size of this list before a pattern is made and use it as the index of the first new member.
std::vector<FeatureRow> Features(ProMdl mdl) {
    std::vector<FeatureRow> out;
    // The visit callbacks capture nothing, since the toolkit takes a plain function pointer; the
    // vector travels through the application data pointer instead.
    ProSolidFeatVisit(
        mdl,
        [](ProFeature* f, ProError, ProAppData d) -> ProError {
            FeatureRow r;
            r.id = f->id;
            ProFeatureTypeGet(f, &r.type);
            ProFeatureStatusGet(f, &r.status);
            static_cast<std::vector<FeatureRow>*>(d)->push_back(r);
            // PRO_TK_NO_ERROR keeps the visit going to the next feature. ItemOf returns another
            // code to end its visit early.
            return PRO_TK_NO_ERROR;
        },
        nullptr, &out);
    return out;
}

// Every dimension of every feature of the part.
int DimensionCount(ProMdl mdl) {
    // The counter is shared by the visits of all features and not reset between them, so the
    // result is a sum over the part.
    int n = 0;
    for (const FeatureRow& r : Features(mdl)) {
        ProFeature f{PRO_FEATURE, r.id, mdl};
        ProFeatureDimensionVisit(
            &f,
            [](ProDimension*, ProError, ProAppData d) -> ProError {
                ++*static_cast<int*>(d);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &n);
    }
    return n;
}

// The tests share two pieces of state, the current part and its cut hole. BuildPlate must run
// first because the other helpers work on mdl_, and a later BuildPlate replaces both, so item ids
// taken before it belong to the earlier part. Element trees are used up by Create or Pattern and
// need no freeing in the tests.
class PatternTest : public HostTest {
protected:
    // A 60×40×10 plate on FRONT (z 0..10) with one Ø4 hole through all at (hx, hy).
    void BuildPlate(const std::string& name, double hx, double hy) {
        // The results go into mdl_ and cut_ rather than being returned, because the ASSERT macros
        // can only be used in a function returning void.
        mdl_ = NewPart(name);
        int base = Sketch(mdl_, "FRONT", "PLATE_SK", [](ProSection s) { Rect(s, 0, 0, 60, 40); });
        ProFeature f{};
        ProErrorlist errs;
        ASSERT_EQ(Extrude(mdl_, base, false, {PRO_EXT_DEPTH_FROM_BLIND, 10, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true},
                          -1, &f, &errs),
                  PRO_TK_NO_ERROR);
        // The centre is captured by value. The radius is 2, so each full hole through the 10 thick
        // plate removes 4π·10, about 125.66, which is the amount PlateWithHoles takes off per
        // hole.
        int hole = Sketch(mdl_, "FRONT", "HOLE_SK", [=](ProSection s) { Circle(s, hx, hy, 2); });
        // The third argument makes this extrusion a cut, where the plate passes false. Its handle
        // is kept in cut_, which later leads the patterns.
        ASSERT_EQ(Extrude(mdl_, hole, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                          &cut_, &errs),
                  PRO_TK_NO_ERROR);
    }

    // Takes over the element tree: root is freed here whether or not the creation succeeds, so a
    // caller must not touch its handle afterwards. The status is held in st until the tree, the
    // options and the selection are released.
    ProError Create(ProElement root, ProFeature* out) {
        ProSelection msel = ModelSelection(mdl_);
        int* opts = Options(0);
        ProErrorlist errs;
        ProError st = ProFeatureWithoptionsCreate(msel, root, opts, 128, out, &errs);
        ProElementFree(&root);
        ProArrayFree(reinterpret_cast<ProArray*>(&opts));
        ProSelectionFree(&msel);
        return st;
    }

    // The first geometry item of that type of the feature.
    static int ItemOf(ProFeature* f, int type) {
        // Stays 0 when the feature has no item of that type. Callers use 0 as "none", both in
        // checks and in the tree builders, which leave a reference out for id 0.
        int id = 0;
        ProFeatureGeomitemVisit(
            f, type,
            [](ProGeomitem* g, ProError, ProAppData d) -> ProError {
                *static_cast<int*>(d) = g->id;
                // Any code other than PRO_TK_NO_ERROR ends the visit, so the id stored is that of
                // the first item and later ones can't overwrite it.
                return PRO_TK_E_FOUND;
            },
            nullptr, &id);
        return id;
    }

    // Wraps a model item as a selection, turns that into a reference and sets it on a new child
    // element of parent. Both handles are released here, so callers deal only in item type and id.
    void AddRef(ProElement parent, int elemId, int type, int id) {
        ProModelitem item{type, id, mdl_};
        ProSelection sel = nullptr;
        ProReference ref = nullptr;
        // The null component path means the item is addressed in the part itself, not through an
        // assembly.
        ProSelectionAlloc(nullptr, &item, &sel);
        ProSelectionToReference(sel, &ref);
        ProElementReferenceSet(Add(parent, elemId), ref);
        ProReferenceFree(ref);
        ProSelectionFree(&sel);
    }

    // Adds one datum point feature, placed by three offsets from the part's default coordinate
    // system, and returns the id of its point item. That system must exist under the name looked
    // up below.
    int Point(double x, double y, double z) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_POINT);
        AddInt(root, PRO_E_DPOINT_TYPE, 6);
        AddInt(root, PRO_E_DPOINT_OFST_CSYS_TYPE, 0);
        ProModelitem csys{};
        // EXPECT is used here and in Axis because these helpers return an int, which the ASSERT
        // macros don't allow; a failure is recorded and the helper carries on.
        EXPECT_EQ(ProModelitemByNameInit(mdl_, PRO_CSYS, u"PRT_CSYS_DEF", &csys), PRO_TK_NO_ERROR);
        AddRef(root, PRO_E_DPOINT_OFST_CSYS_REF, PRO_CSYS, csys.id);
        ProElement p = Add(Add(root, PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY), PRO_E_DPOINT_OFST_CSYS_PNT);
        AddDouble(p, PRO_E_DPOINT_OFST_CSYS_DIR1_VAL, x);
        AddDouble(p, PRO_E_DPOINT_OFST_CSYS_DIR2_VAL, y);
        AddDouble(p, PRO_E_DPOINT_OFST_CSYS_DIR3_VAL, z);
        ProFeature f{};
        EXPECT_EQ(Create(root, &f), PRO_TK_NO_ERROR);
        return ItemOf(&f, PRO_POINT);
    }

    // A datum axis through two new datum points; the axis item id.
    int Axis(double x1, double y1, double z1, double x2, double y2, double z2, ProFeature* feature = nullptr) {
        // Each call adds three features, two points and then the axis. Tests therefore take their
        // feature counts after building their axes, or these would be counted as pattern members.
        const int a = Point(x1, y1, z1), b = Point(x2, y2, z2);
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_AXIS);
        ProElement cs = Add(root, PRO_E_DTMAXIS_CONSTRAINTS);
        // The order of the points matters: the axis is expected to run from the first to the
        // second. The axis pattern test swaps the two heights to get an axis pointing down and
        // expects the opposite turn.
        for (int p : {a, b}) {
            ProElement c = Add(cs, PRO_E_DTMAXIS_CONSTRAINT);
            AddInt(c, PRO_E_DTMAXIS_CONSTR_TYPE, PRO_DTMAXIS_CONSTR_TYPE_THRU);
            AddRef(c, PRO_E_DTMAXIS_CONSTR_REF, PRO_POINT, p);
        }
        ProFeature f{};
        EXPECT_EQ(Create(root, &f), PRO_TK_NO_ERROR);
        // Only needed by a caller that wants the axis feature itself, such as the refusal test,
        // which offers it as a leader that can't be patterned.
        if (feature) *feature = f;
        return ItemOf(&f, PRO_AXIS);
    }

    // Filled by position in the tests, so the field order must stay. {PRO_AXIS, x, 15, 3, 0} means
    // 15 between places along axis x, three places with the leader counted as the first, and no
    // flip.
    struct Direction {
        int refType = PRO_AXIS;
        int refId = 0;  // 0: no reference element
        double spacing = 0;
        int count = 1;
        int flip = 0;
    };

    // The direction-pattern tree; a second direction only when given.
    ProElement PatternTree(const Direction& d1, const Direction* d2 = nullptr, int type = PRO_PAT_DIRECTION) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_PATTERN_ROOT, &root);
        // The type can be set apart from the content, so a refusal case can label a direction tree
        // as an axis pattern or give it an unknown kind.
        AddInt(root, PRO_E_PAT_TYPE, type);
        AddInt(root, PRO_E_PAT_REGEN_METHOD, 4);
        ProElement dirs = Add(root, PRO_E_PAT_DIRECTIONS);
        // Both directions have the same shape and differ only in their element ids, which are
        // passed in. The reference sits in a compound below the refs element, while spacing,
        // option and count are direct children of the directions element; the flip is written in
        // both places.
        auto direction = [&](const Direction& d, int refs, int spacing, int flip, int opt, int count) {
            ProElement dc = Add(Add(dirs, refs), PRO_E_DIR_COMPOUND);
            // Leaving the element out, rather than adding an empty one, is what the "no axis"
            // refusal case depends on.
            if (d.refId) AddRef(dc, PRO_E_DIR_REFERENCE, d.refType, d.refId);
            AddInt(dc, PRO_E_DIR_FLIP, d.flip);
            AddDouble(dirs, spacing, d.spacing);
            AddInt(dirs, flip, d.flip);
            AddInt(dirs, opt, -1);
            AddInt(dirs, count, d.count);
        };
        direction(d1, PRO_E_PAT_DIR1_REFS, PRO_E_PAT_DIR1_SPACING, PRO_E_PAT_DIR1_FLIP, PRO_E_PAT_DIR1_OPT,
                  PRO_E_PAT_DIR1_COUNT);
        if (d2)
            direction(*d2, PRO_E_PAT_DIR2_REFS, PRO_E_PAT_DIR2_SPACING, PRO_E_PAT_DIR2_FLIP, PRO_E_PAT_DIR2_OPT,
                      PRO_E_PAT_DIR2_COUNT);
        return root;
    }

    // The axis-pattern tree: count places turned by increment degrees about the axis item (none when 0); the
    // flag element is left out when flip is -1.
    ProElement AxisTree(int axis, double increment, int count, int flip) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_PATTERN_ROOT, &root);
        AddInt(root, PRO_E_PAT_TYPE, PRO_PAT_AXIS);
        ProElement compound = Add(root, PRO_E_PAT_AXIS);
        // With axis 0 the compound is built without a reference, which gives the tree for the
        // "without its axis" refusal.
        if (axis) AddRef(compound, PRO_E_PAT_AXIS_REF, PRO_AXIS, axis);
        AddDouble(compound, PRO_E_PAT_AXIS_INCREMENT, increment);
        // A missing flag is a case of its own, not the same as flag 0: the axis pattern test
        // expects it to turn like flag 1.
        if (flip >= 0) AddInt(compound, PRO_E_AXIS_PAT_DIR1_FLIP, flip);
        AddInt(compound, PRO_E_PAT_DIR1_COUNT, count);
        AddInt(root, PRO_E_PAT_REGEN_METHOD, 4);
        return root;
    }

    // The curve-pattern tree: count places along the item (type, id) of the part.
    ProElement CurveTree(int type, int id, int count) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_PATTERN_ROOT, &root);
        AddInt(root, PRO_E_PAT_TYPE, PRO_PAT_CURVE);
        ProElement curve = Add(root, PRO_E_PAT_CURVE);
        // The section is a sibling of the curve element, not its child. The path is referenced in
        // the section, while the spacing type and the count belong to the curve element.
        ProElement section = Add(root, PRO_E_STD_SECTION);
        AddInt(section, PRO_E_STD_SEC_METHOD, 0);
        // The item type is passed through unchecked, so a test can offer a surface as the path and
        // expect a refusal.
        AddRef(section, PRO_E_SEC_USE_SKETCH, type, id);
        AddInt(curve, PRO_E_PAT_CURVE_SPACING_TYPE, 1);
        AddInt(curve, PRO_E_PAT_CURVE_COUNT, count);
        AddInt(root, PRO_E_PAT_REGEN_METHOD, 4);
        return root;
    }

    // The curve of a sketch on FRONT filled by fill.
    int SketchCurve(const std::string& name, const std::function<void(ProSection)>& fill) {
        // Sketch gives a feature id, which is wrapped as a feature handle to look for its curves.
        // Only the first curve is returned, so a sketched circle yields one half of it.
        ProFeature sketch{PRO_FEATURE, Sketch(mdl_, "FRONT", name, fill), mdl_};
        return ItemOf(&sketch, PRO_CURVE);
    }

    // Frees the tree on success and refusal alike, so each tree serves one call and every attempt
    // needs a new one.
    ProError Pattern(ProFeature* leader, ProElement tree, ProPatternClass cls = PRO_FEAT_PATTERN) {
        ProError st = ProPatternCreate(leader, cls, tree);
        ProElementFree(&tree);
        return st;
    }

    // Holds only for full holes that don't overlap. With three holes it gives 24000 − 3·40π, about
    // 23623.01; a hole cut by the plate's edge needs its own correction.
    static double PlateWithHoles(int n) { return 60.0 * 40 * 10 - n * (4 * kPi * 10); }

    ProMdl mdl_ = nullptr;
    // The hole made by the latest BuildPlate, used as the leader of the patterns.
    ProFeature cut_{};
};

// Checks the grid of two directions: the hole at (10, 8) is repeated at x = 10, 25, 40 and y = 8,
// 20.
TEST_F(PatternTest, HolePatternedThreeByTwoAlongTwoAxes) {
    BuildPlate("plate32", 10, 8);
    // The axes lie above the plate and away from the hole, because they give only a direction.
    // Their points are 1 apart while the spacing is 15, so the axis length doesn't scale the
    // steps.
    const int x = Axis(0, 0, 20, 1, 0, 20), y = Axis(0, 0, 20, 0, 1, 20);
    // Both counts are taken after the axes are built, since the points and axes are features too.
    const int dimsBefore = DimensionCount(mdl_);
    const size_t featuresBefore = Features(mdl_).size();

    Direction d1{PRO_AXIS, x, 15, 3, 0}, d2{PRO_AXIS, y, 12, 2, 0};
    ASSERT_EQ(Pattern(&cut_, PatternTree(d1, &d2)), PRO_TK_NO_ERROR);

    EXPECT_NEAR(Volume(mdl_), PlateWithHoles(6), PlateWithHoles(6) * 1e-9);
    // Vectors of pairs compare element by element, so the expected centres are listed by rising x
    // and then y.
    const std::vector<std::pair<double, double>> expected = {{10, 8}, {10, 20}, {25, 8}, {25, 20}, {40, 8}, {40, 20}};
    EXPECT_EQ(CylinderCentres(mdl_, 2), expected);

    // Five members after the existing features, regenerated cuts; the counts and spacings are no dimensions.
    const std::vector<FeatureRow> rows = Features(mdl_);
    // Three by two gives six places, and the leader fills one of them.
    ASSERT_EQ(rows.size(), featuresBefore + 5);
    for (size_t k = featuresBefore; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].type, PRO_FEAT_CUT);
        EXPECT_EQ(rows[k].status, PRO_FEAT_ACTIVE);
        ProFeature member{PRO_FEATURE, rows[k].id, mdl_};
        EXPECT_NE(ItemOf(&member, PRO_SURFACE), 0) << "a member has faces of its own";
    }
    EXPECT_EQ(DimensionCount(mdl_), dimsBefore);
    // A forced regeneration evaluates the features again, so the volume checked next doesn't
    // merely repeat the result of the creation.
    EXPECT_EQ(ProSolidRegenerate(mdl_, PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl_), PlateWithHoles(6), PlateWithHoles(6) * 1e-9);

    // A leader leads one pattern only.
    EXPECT_EQ(Pattern(&cut_, PatternTree(d1)), PRO_TK_BAD_INPUTS);
}

// With flip 1 the places run against the axis, from the leader at x = 50 to 30 and 10. Without the
// flip they would run to 70 and 90, off the plate.
TEST_F(PatternTest, FlippedPatternKeepsThroughSaveAndRetrieve) {
    BuildPlate("flipped", 50, 20);
    const int x = Axis(0, 0, 20, 10, 0, 20);
    ASSERT_EQ(Pattern(&cut_, PatternTree({PRO_AXIS, x, 20, 3, 1})), PRO_TK_NO_ERROR);
    const std::vector<std::pair<double, double>> expected = {{10, 20}, {30, 20}, {50, 20}};
    EXPECT_EQ(CylinderCentres(mdl_, 2), expected);
    const double v = Volume(mdl_);
    EXPECT_NEAR(v, PlateWithHoles(3), PlateWithHoles(3) * 1e-9);
    const Topology topo = Topo(mdl_);
    const std::vector<FeatureRow> rows = Features(mdl_);

    // Volume, centres, topology and the feature rows are all recorded before this call, then
    // compared with the retrieved part.
    ProMdl again = SaveAndRetrieve(mdl_, "flipped");
    ASSERT_NE(again, nullptr);
    EXPECT_NEAR(Volume(again), v, v * 1e-12);
    EXPECT_EQ(CylinderCentres(again, 2), expected);
    const Topology topo2 = Topo(again);
    EXPECT_EQ(topo2.faces, topo.faces);
    EXPECT_EQ(topo2.edges, topo.edges);
    const std::vector<FeatureRow> rows2 = Features(again);
    ASSERT_EQ(rows2.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        // Ids are compared as well as types, so members must keep their identity and order through
        // the file.
        EXPECT_EQ(rows2[k].id, rows[k].id);
        EXPECT_EQ(rows2[k].type, rows[k].type);
        EXPECT_EQ(rows2[k].status, rows[k].status);
    }
}

TEST_F(PatternTest, MembersOffThePartStayUnregeneratedAndGoWithTheirLeader) {
    BuildPlate("offpart", 10, 20);
    const int x = Axis(0, 0, 20, 1, 0, 20);
    // This count includes the leader, which is why it falls to one less once the leader is
    // deleted.
    const size_t before = Features(mdl_).size();
    // Places at x = 10, 35, 60 (on the edge: a half hole), 85 (off the plate).
    ASSERT_EQ(Pattern(&cut_, PatternTree({PRO_AXIS, x, 25, 4, 0})), PRO_TK_NO_ERROR);
    std::vector<FeatureRow> rows = Features(mdl_);
    ASSERT_EQ(rows.size(), before + 3);
    EXPECT_EQ(rows[before].status, PRO_FEAT_ACTIVE);
    EXPECT_EQ(rows[before + 1].status, PRO_FEAT_ACTIVE);
    // Creating the pattern succeeds even though the last place misses the plate. That member stays
    // in the list as a feature with a failure text instead of being dropped.
    EXPECT_EQ(rows[before + 2].status, PRO_FEAT_UNREGENERATED);
    EXPECT_NE(simhost::FeatureFailure(mdl_, rows[before + 2].id), "");
    // Two full holes, plus the half hole at x = 60: a half disc of area 2π, 10 deep, takes another
    // 62.83, leaving about 23685.84.
    EXPECT_NEAR(Volume(mdl_), PlateWithHoles(2) - 2 * kPi * 10, 1e-6);
    // The failed member is still in the part, so a regeneration reports an error until the pattern
    // is gone.
    EXPECT_EQ(ProSolidRegenerate(mdl_, 0), PRO_TK_GENERAL_ERROR);

    // Deleting the leader takes the pattern with it.
    int ids[1] = {cut_.id};
    ASSERT_EQ(ProFeatureDelete(mdl_, ids, 1, nullptr, 0), PRO_TK_NO_ERROR);
    // The leader and its three members go together, although only the leader's id was passed. The
    // axis and its points remain.
    EXPECT_EQ(Features(mdl_).size(), before - 1);
    EXPECT_NEAR(Volume(mdl_), 24000, 1e-6);
    EXPECT_EQ(ProSolidRegenerate(mdl_, 0), PRO_TK_NO_ERROR);
}

TEST_F(PatternTest, MembersAreSuppressedAndResumedWithTheirLeader) {
    BuildPlate("suppress", 10, 20);
    const int x = Axis(0, 0, 20, 1, 0, 20);
    const size_t before = Features(mdl_).size();
    ASSERT_EQ(Pattern(&cut_, PatternTree({PRO_AXIS, x, 20, 3, 0})), PRO_TK_NO_ERROR);
    int* ids = nullptr;
    // Suppress and resume take a toolkit array, which carries its own length. ProFeatureDelete, in
    // the test above, takes a plain array and a count.
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&ids));
    ids[0] = cut_.id;
    // The order of the steps matters, as the resume works on the part left by the suppression.
    // While suppressed, the leader's hole is closed too, so the volume is that of the whole plate.
    const struct {
        bool suppress;
        int status;
        double volume;
    } steps[] = {{true, PRO_FEAT_SUPPRESSED, 24000}, {false, PRO_FEAT_ACTIVE, PlateWithHoles(3)}};
    for (const auto& step : steps) {
        ASSERT_EQ(step.suppress ? ProFeatureWithoptionsSuppress(mdl_, ids, nullptr, 0)
                                : ProFeatureWithoptionsResume(mdl_, ids, nullptr, 0),
                  PRO_TK_NO_ERROR);
        const std::vector<FeatureRow> rows = Features(mdl_);
        // Suppressed members stay in the feature list, so the count is the same in both steps and
        // only their status changes.
        ASSERT_EQ(rows.size(), before + 2);
        EXPECT_EQ(rows[before].status, step.status);
        EXPECT_EQ(rows[before + 1].status, step.status);
        EXPECT_NEAR(Volume(mdl_), step.volume, 1e-6);
    }
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
}

// The hole at (40, 20) turned a quarter about the vertical through the plate's centre (30, 20): flag 1 turns
// the right-handed way about the axis, 0 the other way, and an axis pointing down turns everything round. The
// places are kept in the tree: saved, retrieved and regenerated again they stay.
TEST_F(PatternTest, AxisPatternTurnsTheRightHandedWayForFlagOne) {
    // The hole is 10 to the right of the centre (30, 20). A quarter turn counter-clockwise, seen
    // from above, takes it to (30, 30), and a clockwise one to (30, 10). With the axis up, flag 1
    // gives the first; with the axis down, flag 0 does.
    const struct {
        const char* name;
        double fromZ, toZ;
        int flip;  // -1: no flag element
        double y;  // of the copy, at x = 30
    } cases[] = {
        {"flagOneAxisUp", 0, 10, 1, 30},   {"flagZeroAxisUp", 0, 10, 0, 10},   {"noFlagAxisUp", 0, 10, -1, 30},
        {"flagOneAxisDown", 10, 0, 1, 10}, {"flagZeroAxisDown", 10, 0, 0, 30},
    };
    // Each case builds a new part under its own name, and mdl_ is left on the last one. The save
    // below relies on this: its name and expected centres must match the last row of the table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildPlate(c.name, 40, 20);
        const int axis = Axis(30, 20, c.fromZ, 30, 20, c.toZ);
        ASSERT_EQ(Pattern(&cut_, AxisTree(axis, 90, 2, c.flip)), PRO_TK_NO_ERROR);
        // The copy comes first because its x of 30 is below the leader's 40.
        const std::vector<std::pair<double, double>> expected = {{30, c.y}, {40, 20}};
        EXPECT_EQ(CylinderCentres(mdl_, 2), expected);
        EXPECT_NEAR(Volume(mdl_), PlateWithHoles(2), 1e-6);
    }
    // The last part, saved and retrieved, then evaluated again from its trees.
    ProMdl again = SaveAndRetrieve(mdl_, "flagZeroAxisDown");
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(ProSolidRegenerate(again, PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    const std::vector<std::pair<double, double>> expected = {{30, 30}, {40, 20}};
    EXPECT_EQ(CylinderCentres(again, 2), expected);
}

// The places run along the path from its start to its end at equal steps, the first the leader's own: along
// a line, and along the first half of a sketched circle (the host draws a circle as two halves, the first
// counter-clockwise from 0° to 180°). The path is kept in the tree: saved, retrieved and evaluated again they
// stay.
TEST_F(PatternTest, CurvePatternPlacesCopiesAlongThePath) {
    // The hole is not on the path, which starts at (10, 20). Only the displacement from the path's
    // start is applied, so the copies keep y = 8. Three places over a length of 40 include both
    // ends and lie 20 apart.
    BuildPlate("linePath", 10, 8);
    const int line = SketchCurve("PATH", [](ProSection s) { Line(s, 10, 20, 50, 20); });
    ASSERT_NE(line, 0);
    ASSERT_EQ(Pattern(&cut_, CurveTree(PRO_CURVE, line, 3)), PRO_TK_NO_ERROR);
    const std::vector<std::pair<double, double>> alongLine = {{10, 8}, {30, 8}, {50, 8}};
    EXPECT_EQ(CylinderCentres(mdl_, 2), alongLine);

    BuildPlate("arcPath", 30, 20);
    // The ring is centred on the hole, so the half circle starts at (40, 20), 10 to the right of
    // the leader. That is the 10 subtracted from x in the loop below.
    const int half = SketchCurve("RING", [](ProSection s) { Circle(s, 30, 20, 10); });
    ASSERT_NE(half, 0);
    ASSERT_EQ(Pattern(&cut_, CurveTree(PRO_CURVE, half, 4)), PRO_TK_NO_ERROR);
    // Stations at 0°, 60°, 120° and 180° of the ring, the leader moved from the first to each.
    std::vector<std::pair<double, double>> alongArc;
    for (int k = 0; k < 4; ++k) {
        // Four places divide the 180° into three steps of 60°. For k = 1 the station is (35,
        // 28.66), which puts the copy at (25, 28.66).
        const double a = k * kPi / 3;
        // The centres are compared exactly, so the computed ones are rounded to six decimals to
        // drop the noise of the trigonometric functions. Adding 0.0 turns a negative zero into a
        // plain one.
        alongArc.push_back({std::round((30 + 10 * std::cos(a) - 10) * 1e6) / 1e6 + 0.0,
                            std::round((20 + 10 * std::sin(a)) * 1e6) / 1e6 + 0.0});
    }
    // Along the arc x falls from 30 to 10, so the list has to be sorted into the rising order used
    // for comparison.
    std::sort(alongArc.begin(), alongArc.end());
    EXPECT_EQ(CylinderCentres(mdl_, 2), alongArc);
    EXPECT_NEAR(Volume(mdl_), PlateWithHoles(4), 1e-6);

    ProMdl again = SaveAndRetrieve(mdl_, "arcPath");
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(ProSolidRegenerate(again, PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    EXPECT_EQ(CylinderCentres(again, 2), alongArc);
}

TEST_F(PatternTest, AxisAndCurveTreesTheHostCannotReadAreRefused) {
    BuildPlate("badTrees", 10, 8);
    const int axis = Axis(30, 20, 0, 30, 20, 10);
    const int line = SketchCurve("PATH", [](ProSection s) { Line(s, 10, 20, 50, 20); });
    ProModelitem plane{};
    ASSERT_EQ(ProModelitemByNameInit(mdl_, PRO_SURFACE, u"FRONT", &plane), PRO_TK_NO_ERROR);
    // Taken after the axis and the sketch are added, so any change in the loop can only come from
    // a refused pattern.
    const size_t before = Features(mdl_).size();
    // All the trees are built when the table is initialised, before the first attempt. Each is
    // then passed to Pattern once, which frees it.
    const struct {
        const char* what;
        ProElement tree;
    } cases[] = {
        {"axis pattern without its axis", AxisTree(0, 90, 2, 1)},
        {"axis pattern of count 0", AxisTree(axis, 90, 0, 1)},
        {"axis pattern with flag 2", AxisTree(axis, 90, 2, 2)},
        {"axis pattern without a finite increment", AxisTree(axis, std::nan(""), 2, 1)},
        {"axis pattern of too many places", AxisTree(axis, 0.01, 20000, 1)},
        {"curve pattern of count 0", CurveTree(PRO_CURVE, line, 0)},
        {"curve pattern along a plane", CurveTree(PRO_SURFACE, plane.id, 3)},
        {"curve pattern along a curve not in the part", CurveTree(PRO_CURVE, 9999, 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pattern(&cut_, c.tree), PRO_TK_BAD_INPUTS) << c.what;
        // The count is checked after every case, so a refusal that left members behind is reported
        // under its own name.
        EXPECT_EQ(Features(mdl_).size(), before) << c.what;
    }
    EXPECT_NEAR(Volume(mdl_), PlateWithHoles(1), 1e-6);
}

TEST_F(PatternTest, RefusalsLeaveThePartAsItWas) {
    BuildPlate("refusals", 10, 8);
    ProFeature axisFeature{};
    const int x = Axis(0, 0, 20, 1, 0, 20, &axisFeature);
    ProModelitem plane{};
    ASSERT_EQ(ProModelitemByNameInit(mdl_, PRO_SURFACE, u"FRONT", &plane), PRO_TK_NO_ERROR);
    const size_t before = Features(mdl_).size();
    const double volume = Volume(mdl_);
    // A handle built by hand with an id that no feature of the part has.
    ProFeature missing{PRO_FEATURE, 9999, mdl_};

    // Each case departs in one respect from the call that succeeds at the end of the test, so the
    // refusal can be put down to that single change.
    const struct {
        const char* what;
        ProFeature* leader;
        Direction d1;
        int type;
        ProPatternClass cls;
        ProError expected;
    } cases[] = {
        {"a datum feature leads",
         &axisFeature,
         {PRO_AXIS, x, 15, 3, 0},
         PRO_PAT_DIRECTION,
         PRO_FEAT_PATTERN,
         PRO_TK_BAD_INPUTS},
        {"no such feature", &missing, {PRO_AXIS, x, 15, 3, 0}, PRO_PAT_DIRECTION, PRO_FEAT_PATTERN, PRO_TK_BAD_INPUTS},
        {"count 0", &cut_, {PRO_AXIS, x, 15, 0, 0}, PRO_PAT_DIRECTION, PRO_FEAT_PATTERN, PRO_TK_BAD_INPUTS},
        {"no axis", &cut_, {PRO_AXIS, 0, 15, 3, 0}, PRO_PAT_DIRECTION, PRO_FEAT_PATTERN, PRO_TK_BAD_INPUTS},
        {"a plane is no axis",
         &cut_,
         {PRO_SURFACE, plane.id, 15, 3, 0},
         PRO_PAT_DIRECTION,
         PRO_FEAT_PATTERN,
         PRO_TK_BAD_INPUTS},
        {"flag 2", &cut_, {PRO_AXIS, x, 15, 3, 2}, PRO_PAT_DIRECTION, PRO_FEAT_PATTERN, PRO_TK_BAD_INPUTS},
        {"too many places", &cut_, {PRO_AXIS, x, 15, 20000, 0}, PRO_PAT_DIRECTION, PRO_FEAT_PATTERN, PRO_TK_BAD_INPUTS},
        {"group class", &cut_, {PRO_AXIS, x, 15, 3, 0}, PRO_PAT_DIRECTION, PRO_GROUP_PATTERN, PRO_TK_BAD_INPUTS},
        {"an axis pattern without its axis",
         &cut_,
         {PRO_AXIS, x, 15, 3, 0},
         PRO_PAT_AXIS,
         PRO_FEAT_PATTERN,
         PRO_TK_BAD_INPUTS},
        {"unknown kind", &cut_, {PRO_AXIS, x, 15, 3, 0}, 7, PRO_FEAT_PATTERN, PRO_TK_BAD_INPUTS},
    };
    for (const auto& c : cases) {
        // The tree is built afresh in each pass, from the direction and type of the case, because
        // Pattern frees it.
        EXPECT_EQ(Pattern(c.leader, PatternTree(c.d1, nullptr, c.type), c.cls), c.expected) << c.what;
        EXPECT_EQ(Features(mdl_).size(), before) << c.what;
    }
    // These two calls go to the toolkit directly, since there is no tree for Pattern to free.
    EXPECT_EQ(ProPatternCreate(&cut_, PRO_FEAT_PATTERN, nullptr), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(ProPatternCreate(nullptr, PRO_FEAT_PATTERN, nullptr), PRO_TK_BAD_INPUTS);
    EXPECT_NEAR(Volume(mdl_), volume, volume * 1e-12);

    // After the refusals the same leader still patterns.
    ASSERT_EQ(Pattern(&cut_, PatternTree({PRO_AXIS, x, 15, 3, 0})), PRO_TK_NO_ERROR);
    // The leader at x = 10 with copies at 25 and 40 gives three full holes, which shows that the
    // refused attempts did not mark it as already leading a pattern.
    EXPECT_NEAR(Volume(mdl_), PlateWithHoles(3), PlateWithHoles(3) * 1e-9);
}

}  // namespace
