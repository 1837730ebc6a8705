// Rounds on the simulated host: the round feature's element tree drives a constant-radius round on the kernel.
#include <cmath>

#include "tests/platform/simhost_test_support.h"
#include "platform/math_constants.h"

namespace {

using simtest::HostTest;
using simtest::W;
// Builds rounds from feature element trees on the simulated host and judges them by the resulting
// solid: its volume, its face and edge ids, and the feature's status. A test finds edge ids by
// position with EdgesThrough, hands them to CreateRound, then reads the result back through Status
// and FeatureFaces. The edges must be looked up before the round is created, because a rounded
// edge is gone afterwards. A successful CreateRound does not mean the round has geometry; that is
// what Status tells.
class RoundTest : public HostTest {
protected:
    // Ids of the edges whose middle lies at the point.
    static std::vector<int> EdgesThrough(ProMdl mdl, const std::vector<double>& p) {
        std::vector<int> ids;
        Topology t = Topo(mdl);
        for (int id : t.edges) {
            ProModelitem item{};
            ProModelitemInit(mdl, id, PRO_EDGE, &item);
            ProEdge e = nullptr;
            if (ProGeomitemToEdge(&item, &e) != PRO_TK_NO_ERROR) continue;
            Pro3dPnt q;
            ProVector d1, d2, dir;
            if (ProEdgeXyzdataEval(e, 0.5, q, d1, d2, dir) != PRO_TK_NO_ERROR) continue;
            // Parameter 0.5 is halfway along a line or an arc, so an edge that passes through the
            // point elsewhere does not match. Edges the host cannot convert or evaluate are
            // skipped above, and the result is empty when nothing matches.
            if (std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]) < 1e-6) ids.push_back(id);
        }
        return ids;
    }

    // The tests fill this by position, as in {edge, 2, false, optional}, so a field inserted or
    // moved shifts the meaning of those lists.
    struct RoundSpec {
        std::vector<int> edges;
        double radius = 2;
        bool tangentChain = false;
        bool optionalMembers = false;  // cross-section compound and feature name, as some builders write them
    };

    // The round tree: sets → set → references (edge collection) and radius; attach type and transitions.
    static ProError CreateRound(ProMdl mdl, const RoundSpec& spec, ProFeature* out) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_ROUND);
        if (spec.optionalMembers) {
            ProElement n = Add(root, PRO_E_STD_FEATURE_NAME);
            ProElementWstringSet(n, u"EDGE_ROUND");
        }
        ProElement sets = Add(root, PRO_E_RNDCH_SETS);
        ProElement set = Add(sets, PRO_E_RNDCH_SET);
        AddInt(set, 2178, 0);
        if (spec.optionalMembers) AddInt(Add(set, 2177), 2119, 2);
        ProElement refs = Add(set, PRO_E_RNDCH_REFERENCES);
        AddInt(refs, 2179, 1);
        ProCollection coll = nullptr;
        ProCrvcollectionAlloc(&coll);
        // Each edge gets an instruction of its own, built as item, selection, reference,
        // instruction. Return codes are not checked, so an id that names no edge, such as 99999 in
        // the failure test, does not stop the tree from being built.
        for (int id : spec.edges) {
            ProModelitem item{};
            ProModelitemInit(mdl, id, PRO_EDGE, &item);
            ProSelection sel = nullptr;
            ProSelectionAlloc(nullptr, &item, &sel);
            ProReference ref = nullptr;
            ProSelectionToReference(sel, &ref);
            ProCrvcollinstr in = nullptr;
            ProCrvcollinstrAlloc(101, &in);
            ProCrvcollinstrReferenceAdd(in, ref);
            ProCrvcollectionInstructionAdd(coll, in);
            ProCrvcollinstrFree(in);
            ProReferenceFree(ref);
            ProSelectionFree(&sel);
        }
        // The chain instruction carries no reference of its own; it follows the edge instructions
        // in the same collection.
        if (spec.tangentChain) {
            ProCrvcollinstr in = nullptr;
            ProCrvcollinstrAlloc(114, &in);
            ProCrvcollectionInstructionAdd(coll, in);
            ProCrvcollinstrFree(in);
        }
        ProElementCollectionSet(Add(refs, PRO_E_STD_CURVE_COLLECTION_APPL), coll);
        ProCollectionFree(&coll);
        ProElement radii = Add(Add(Add(set, 2123), 2122), 2106);
        AddInt(radii, 2108, 1);
        AddDouble(radii, 2109, spec.radius);
        AddInt(root, 3042, 0);
        Add(root, 2113);
        ProSelection msel = ModelSelection(mdl);
        int* opts = Options(PRO_FEAT_CR_NO_OPTS);
        ProErrorlist errs{};
        // The code returned says only whether the host took the feature. A radius the kernel
        // cannot make still gives PRO_TK_NO_ERROR here and shows up in the feature's status.
        ProError st = ProFeatureWithoptionsCreate(msel, root, opts, PRO_REGEN_NO_RESOLVE_MODE, out, &errs);
        ProArrayFree(reinterpret_cast<ProArray*>(&opts));
        ProSelectionFree(&msel);
        ProElementFree(&root);
        return st;
    }

    static int Status(ProMdl mdl, int featId) {
        ProFeature f{PRO_FEATURE, featId, mdl};
        // A failed query leaves -1 and records a test failure, but the calling test goes on.
        int status = -1;
        EXPECT_EQ(ProFeatureStatusGet(&f, &status), PRO_TK_NO_ERROR);
        return status;
    }

    static std::vector<int> FeatureFaces(ProFeature* f) {
        std::vector<int> ids;
        // The visitor is a plain function pointer, so the lambda captures nothing and reaches the
        // vector through the application data pointer.
        ProFeatureGeomitemVisit(
            f, PRO_SURFACE,
            [](ProGeomitem* item, ProError, ProAppData d) -> ProError {
                static_cast<std::vector<int>*>(d)->push_back(item->id);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &ids);
        return ids;
    }
};

// The middle of the top edge at x = 40, y = 10 (length 20).
const std::vector<double> kTopEdgeMid = {40, 10, -10};

TEST_F(RoundTest, OneEdgeRoundedWithAndWithoutTheOptionalMembers) {
    for (bool optional : {false, true}) {
        SCOPED_TRACE(optional ? "with cross-section compound and name" : "bare tree");
        ProMdl mdl = BuildBlock(optional ? "round_b" : "round_a");
        Topology before = Topo(mdl);
        std::vector<int> edge = EdgesThrough(mdl, kTopEdgeMid);
        ASSERT_EQ(edge.size(), 1u);
        ProFeature round{};
        ASSERT_EQ(CreateRound(mdl, {edge, 2, false, optional}, &round), PRO_TK_NO_ERROR);
        EXPECT_EQ(Status(mdl, round.id), PRO_FEAT_ACTIVE);
        // A round of radius r on a right-angled edge removes r²(1 − π/4) per unit of length. With
        // r = 2 that is 4 − π, over length 20 about 17.17, leaving about 7982.83.
        const double expected = 8000 - (4 - kPi) * 20;
        EXPECT_NEAR(Volume(mdl), expected, expected * 1e-6);
        Topology after = Topo(mdl);
        // The block's six faces and the round's own.
        EXPECT_EQ(after.faces.size(), 7u);
        // 12 − 1 + 4 = 15.
        EXPECT_EQ(after.edges.size(), 15u);  // the rounded edge gives way to two tangent lines and two arcs
        for (int id : before.faces) EXPECT_TRUE(after.faces.count(id)) << "block face " << id << " kept its id";
        EXPECT_FALSE(after.edges.count(edge[0]));

        // The new face is the round's: a cylinder of radius 2.
        std::vector<int> own = FeatureFaces(&round);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_FALSE(before.faces.count(own[0]));
        ProModelitem item{};
        ProModelitemInit(mdl, own[0], PRO_SURFACE, &item);
        ProSurface s = nullptr;
        ASSERT_EQ(ProGeomitemToSurface(&item, &s), PRO_TK_NO_ERROR);
        int type = 0;
        ASSERT_EQ(ProSurfaceTypeGet(s, &type), PRO_TK_NO_ERROR);
        // Only the surface type is read here; the radius is borne out by the volume above.
        EXPECT_EQ(type, PRO_SRF_CYL);

        if (optional) {
            ProModelitem byName{};
            EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_FEATURE, u"EDGE_ROUND", &byName), PRO_TK_NO_ERROR);
            EXPECT_EQ(byName.id, round.id);
        }
    }
}

TEST_F(RoundTest, RoundSurvivesSaveAndRetrieveWithItsIds) {
    ProMdl mdl = BuildBlock("kept");
    ProFeature round{};
    // The neighbours of this edge meet it at right angles, so the chain has nothing tangent to
    // add; the flag puts a chain instruction into the tree that is saved.
    ASSERT_EQ(CreateRound(mdl, {EdgesThrough(mdl, kTopEdgeMid), 2, true, false}, &round), PRO_TK_NO_ERROR);
    const double v = Volume(mdl);
    Topology t = Topo(mdl);
    std::vector<int> own = FeatureFaces(&round);
    ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlErase(mdl), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    // With no model left in session, the retrieve below has to read the saved file and cannot hand
    // back the old model.
    ASSERT_EQ(simhost::SessionModelCount(), 0);

    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/kept.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_EQ(Status(again, round.id), PRO_FEAT_ACTIVE);
    EXPECT_NEAR(Volume(again), v, v * 1e-12);
    Topology t2 = Topo(again);
    EXPECT_EQ(t2.faces, t.faces);
    EXPECT_EQ(t2.edges, t.edges);
    // The first handle refers to the erased model, so a new one is made from the same id and the
    // retrieved model.
    ProFeature round2{PRO_FEATURE, round.id, again};
    EXPECT_EQ(FeatureFaces(&round2), own);

    // Deleting the round gives the plain block back.
    int* ids = Options(round.id);
    int* opts = Options(1);
    ASSERT_EQ(ProFeatureWithoptionsDelete(again, ids, opts, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), 8000, 8000 * 1e-9);
    EXPECT_EQ(Topo(again).faces.size(), 6u);
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
}

TEST_F(RoundTest, RoundFollowsAChangeEarlierInTheHistory) {
    ProMdl mdl = BuildBlock("history", true);
    ProFeature round{};
    ASSERT_EQ(CreateRound(mdl, {EdgesThrough(mdl, kTopEdgeMid), 2, false, false}, &round), PRO_TK_NO_ERROR);
    const std::vector<int> own = FeatureFaces(&round);
    ASSERT_EQ(own.size(), 1u);
    // The hole of radius 3 through the height of 10 takes π·9·10 = 90π. It reaches x = 23 and the
    // round begins at x = 38, so the two losses do not overlap and simply add up.
    const double withHole = 8000 - 90 * kPi - (4 - kPi) * 20;
    EXPECT_NEAR(Volume(mdl), withHole, withHole * 1e-6);

    // Deleting the hole before it: the round is evaluated again on the plain block, on the same edge.
    int cut = 0;
    ProSolidFeatVisit(
        mdl,
        [](ProFeature* f, ProError, ProAppData d) -> ProError {
            int type = 0;
            ProFeatureTypeGet(f, &type);
            // Zero stays if no cut is found, which the assertion below catches; with several cuts
            // the last one visited would win.
            if (type == PRO_FEAT_CUT) *static_cast<int*>(d) = f->id;
            return PRO_TK_NO_ERROR;
        },
        nullptr, &cut);
    ASSERT_NE(cut, 0);
    int* ids = Options(cut);
    int* opts = Options(1);
    ASSERT_EQ(ProFeatureWithoptionsDelete(mdl, ids, opts, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
    EXPECT_EQ(Status(mdl, round.id), PRO_FEAT_ACTIVE);
    const double plain = 8000 - (4 - kPi) * 20;
    EXPECT_NEAR(Volume(mdl), plain, plain * 1e-6);
    // The round's face must keep its id even though the round was evaluated again on a different
    // solid.
    EXPECT_EQ(FeatureFaces(&round), own);
    EXPECT_EQ(Topo(mdl).faces.size(), 7u);
}

TEST_F(RoundTest, TangentChainTakesTheWholeSplitCircle) {
    ProMdl mdl = BuildBlock("holed", true);
    // The hole's rim on the top face (y = 10) is two half circles; name one of them only.
    std::vector<int> half = EdgesThrough(mdl, {20, 10, -7});
    if (half.empty()) half = EdgesThrough(mdl, {20, 10, -13});
    ASSERT_EQ(half.size(), 1u);
    const double v0 = Volume(mdl);
    ProFeature round{};
    ASSERT_EQ(CreateRound(mdl, {half, 1, true, false}, &round), PRO_TK_NO_ERROR);
    ASSERT_EQ(Status(mdl, round.id), PRO_FEAT_ACTIVE);
    // Pappus: the spandrel r²(1 − π/4) turned about the hole axis at its centroid, 3 + r(10 − 3π)/(12 − 3π).
    const double area = 1 - kPi / 4;
    const double rc = 3 + (10 - 3 * kPi) / (12 - 3 * kPi);
    // With r = 1 the area is about 0.2146 and the centroid radius about 3.2234, so the full turn
    // removes about 4.346. Rounding only the named half would remove half of that, far outside the
    // tolerance of about 0.008.
    const double expected = v0 - 2 * kPi * rc * area;
    EXPECT_NEAR(Volume(mdl), expected, expected * 1e-6);
}

TEST_F(RoundTest, RoundTheKernelCannotMakeFailsToRegenerate) {
    struct Case {
        const char* name;
        double radius;
        bool badEdge;
    } cases[] = {
        {"radius larger than the block", 15, false},
        {"edge not in the part", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProMdl mdl = BuildBlock(std::string("fail_") + (c.badEdge ? "edge" : "radius"));
        std::vector<int> edge = c.badEdge ? std::vector<int>{99999} : EdgesThrough(mdl, kTopEdgeMid);
        ProFeature round{};
        // Creation succeeds in both cases: the feature stays in the model unregenerated, with a
        // reason recorded, and the block keeps its volume and six faces.
        ASSERT_EQ(CreateRound(mdl, {edge, c.radius, false, false}, &round), PRO_TK_NO_ERROR);
        EXPECT_EQ(Status(mdl, round.id), PRO_FEAT_UNREGENERATED);
        EXPECT_NE(simhost::FeatureFailure(mdl, round.id), "");
        EXPECT_NEAR(Volume(mdl), 8000, 8000 * 1e-9);
        EXPECT_EQ(Topo(mdl).faces.size(), 6u);
        // The failed round is still in the model, so regenerating the whole part reports an error
        // too.
        EXPECT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_GENERAL_ERROR);
    }
}

}  // namespace
