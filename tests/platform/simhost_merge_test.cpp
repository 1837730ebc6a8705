// General merge features made by toolkit calls: another part's solid added, removed or intersected; the
// whole part mirrored about a datum plane or one of its faces; the merged geometry kept by the saved part.
#include <filesystem>

#include "tests/platform/simhost_test_support.h"

namespace {

using simtest::W;

// Gives parts a merge feature described by an element tree and judges the outcome by the feature's
// status and the part's volume. Blocks of volume 8000 are the material; a merge or mirror helper
// fills the tree, turning model items into references, and passes it to one shared creation step
// that also frees it. A feature that cannot be evaluated is still created without an error, so the
// tests read its status as well as the returned code.
class MergeTest : public simtest::HostTest {
protected:
    // A 40×20×10 block on TOP whose rectangle starts at x0 (x in [x0, x0+40]).
    ProMdl Block(const std::string& name, double x0) {
        ProMdl mdl = NewPart(name);
        int sk = Sketch(mdl, "TOP", "SK", [x0](ProSection s) { Rect(s, x0, 0, x0 + 40, 20); });
        ProFeature f{};
        ProErrorlist errs;
        EXPECT_EQ(Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 10, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                          &f, &errs),
                  PRO_TK_NO_ERROR);
        return mdl;
    }

    // The selection is only a step on the way and is freed here; the reference returned is the
    // caller's to free.
    static ProReference Ref(ProModelitem item) {
        ProSelection sel = nullptr;
        EXPECT_EQ(ProSelectionAlloc(nullptr, &item, &sel), PRO_TK_NO_ERROR);
        ProReference ref = nullptr;
        ProSelectionToReference(sel, &ref);
        ProSelectionFree(&sel);
        return ref;
    }

    // Takes over the tree: root is freed whether or not the creation succeeds, so a caller must
    // not use it afterwards.
    static ProError Create(ProMdl target, ProElement root, ProFeature* feature) {
        ProSelection sel = ModelSelection(target);
        int* opts = Options(0);
        ProErrorlist errs;
        ProError st = ProFeatureWithoptionsCreate(sel, root, opts, 128, feature, &errs);
        ProArrayFree(reinterpret_cast<ProArray*>(&opts));
        ProSelectionFree(&sel);
        ProElementFree(&root);
        return st;
    }

    // The mode goes into the tree unchecked, which lets a test pass one that the host does not
    // know.
    static ProError Merge(ProMdl target, ProMdl source, int mode, ProFeature* feature) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_GEN_MERGE);
        AddInt(root, 3386, 0);
        ProElement set = Add(root, 3388);
        AddInt(set, 3389, 1);
        ProModelitem item{};
        ProMdlToModelitem(source, &item);
        ProReference ref = Ref(item);
        ProElementReferenceSet(Add(set, 3390), ref);
        // The reference is released once it is set, before the tree is used to create the feature.
        ProReferenceFree(ref);
        AddInt(Add(Add(Add(set, 3391), 605), 606), 607, 10);
        AddInt(root, 3387, mode);
        AddInt(root, 3417, 0);
        AddInt(root, 3392, 2);
        return Create(target, root, feature);
    }

    // The part is both the target and the item mirrored, so the tree takes two references: the
    // whole part and the plane.
    static ProError Mirror(ProMdl part, ProModelitem plane, ProFeature* feature) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_GEN_MERGE);
        AddInt(root, 3182, 4);
        ProModelitem whole{};
        ProMdlToModelitem(part, &whole);
        ProReference items = Ref(whole), planeRef = Ref(plane);
        ProElementReferenceSet(Add(root, 3161), items);
        ProElementReferenceSet(Add(root, 3162), planeRef);
        ProReferenceFree(items);
        ProReferenceFree(planeRef);
        AddInt(root, 3163, 0);
        return Create(part, root, feature);
    }

    static int Status(ProFeature* f) {
        // Starts at -1 so that a failed query cannot pass for an active feature.
        int st = -1;
        ProFeatureStatusGet(f, &st);
        return st;
    }
};

TEST_F(MergeTest, AnotherPartsSolidIsAddedRemovedOrIntersected) {
    // The second block overlaps the first over half its length: x in [20, 40].
    const struct {
        int mode;
        // Each block is 8000 and the overlap 20 × 20 × 10 = 4000. Added: 8000 + 8000 - 4000 =
        // 12000. Removed: x in [0, 20] is left, 4000. Intersected: x in [20, 40] is left, 4000.
        double volume;
    } cases[] = {{1, 12000}, {0, 4000}, {2, 4000}};
    for (const auto& c : cases) {
        // The mode in the names keeps the parts of the three rounds apart within one session.
        ProMdl a = Block("a" + std::to_string(c.mode), 0), b = Block("b" + std::to_string(c.mode), 20);
        ProFeature f{};
        ASSERT_EQ(Merge(a, b, c.mode, &f), PRO_TK_NO_ERROR);
        EXPECT_EQ(Status(&f), PRO_FEAT_ACTIVE) << simhost::FeatureFailure(a, f.id);
        EXPECT_NEAR(Volume(a), c.volume, 1e-6) << c.mode;
        int type = 0;
        ProFeatureTypeGet(&f, &type);
        EXPECT_EQ(type, PRO_FEAT_GEN_MERGE);
    }
}

TEST_F(MergeTest, NothingInCommonIsAnEmptyPartNotAFailure) {
    // The first block ends at x = 40 and the second starts at 100, so they do not even touch.
    ProMdl a = Block("a", 0), b = Block("b", 100);
    ProFeature f{};
    ASSERT_EQ(Merge(a, b, 2, &f), PRO_TK_NO_ERROR);
    EXPECT_EQ(Status(&f), PRO_FEAT_ACTIVE);
    ProMassProperty mp;
    // With no solid left there is no mass to report, so the query itself returns an error though
    // the merge is active.
    EXPECT_NE(ProSolidMassPropertyGet(a, nullptr, &mp), PRO_TK_NO_ERROR);
}

TEST_F(MergeTest, TheSavedMergeKeepsItsGeometryWhenTheSourceIsGone) {
    ProMdl a = Block("keep", 0), b = Block("gone", 20);
    ProFeature f{};
    ASSERT_EQ(Merge(a, b, 1, &f), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlSave(a), PRO_TK_NO_ERROR);
    // The source leaves the session and its files are deleted; the merge is retrieved in a fresh session.
    simhost::ResetSession();
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        if (e.path().filename().string().rfind("gone", 0) == 0) std::filesystem::remove(e.path());
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/keep.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    // The block alone would measure 8000; 12000 shows that the merged shape came from the part's
    // own file.
    EXPECT_NEAR(Volume(again), 12000, 1e-6);
}

TEST_F(MergeTest, MergeFailsWithoutAnotherPartOrAMode) {
    ProMdl a = Block("a", 0), b = Block("b", 20);
    ProFeature self{}, badMode{};
    // Creation succeeds even though a part cannot be its own source; the failure shows only in the
    // status and its reason.
    ASSERT_EQ(Merge(a, a, 1, &self), PRO_TK_NO_ERROR);
    EXPECT_EQ(Status(&self), PRO_FEAT_UNREGENERATED);
    EXPECT_NE(simhost::FeatureFailure(a, self.id).find("not another part"), std::string::npos);
    // 7 is none of the modes 0, 1 and 2 used above.
    ASSERT_EQ(Merge(b, a, 7, &badMode), PRO_TK_NO_ERROR);
    EXPECT_EQ(Status(&badMode), PRO_FEAT_UNREGENERATED);
}

TEST_F(MergeTest, WholePartMirrorAboutADatumPlaneOrAFace) {
    // About RIGHT (x = 0), the block's own end face: twice the block.
    ProMdl a = Block("m1", 0);
    ProModelitem right{};
    ASSERT_EQ(ProModelitemByNameInit(a, PRO_SURFACE, u"RIGHT", &right), PRO_TK_NO_ERROR);
    ProFeature f{};
    ASSERT_EQ(Mirror(a, right, &f), PRO_TK_NO_ERROR);
    EXPECT_EQ(Status(&f), PRO_FEAT_ACTIVE) << simhost::FeatureFailure(a, f.id);
    EXPECT_NEAR(Volume(a), 16000, 1e-6);

    // About one of its faces (the end face x = 40, picked by point): twice the block too.
    ProMdl b = Block("m2", 0);
    ProSelection* hits = nullptr;
    int count = 0;
    // The block fills y in [0, 10] and z in [-20, 0], as TOP's section y runs along world -z, so
    // this is the middle of the end face.
    Pro3dPnt at = {40, 5, -10};
    ASSERT_EQ(ProGeometryAtPointFind(b, at, &hits, &count), PRO_TK_NO_ERROR);
    ASSERT_GE(count, 1);
    ProModelitem face{};
    ProSelectionModelitemGet(hits[0], &face);
    // The face has been read out of the first hit by now; each selection is freed before the array
    // that holds them.
    for (int i = 0; i < count; ++i) ProSelectionFree(&hits[i]);
    ProArrayFree(reinterpret_cast<ProArray*>(&hits));
    ASSERT_EQ(face.type, PRO_SURFACE);
    ProFeature g{};
    ASSERT_EQ(Mirror(b, face, &g), PRO_TK_NO_ERROR);
    EXPECT_EQ(Status(&g), PRO_FEAT_ACTIVE);
    EXPECT_NEAR(Volume(b), 16000, 1e-6);

    // About its plane of symmetry (x in [-20, 20] about RIGHT): the volume stays, and the mirror still owns
    // the faces of its image.
    ProMdl c = Block("m3", -20);
    // Looked up again because a model item belongs to its part, and the earlier one is the first
    // block's plane.
    ASSERT_EQ(ProModelitemByNameInit(c, PRO_SURFACE, u"RIGHT", &right), PRO_TK_NO_ERROR);
    ProFeature h{};
    ASSERT_EQ(Mirror(c, right, &h), PRO_TK_NO_ERROR);
    EXPECT_EQ(Status(&h), PRO_FEAT_ACTIVE);
    // The image covers the block exactly, so joining the two adds nothing to 40 × 20 × 10.
    EXPECT_NEAR(Volume(c), 8000, 1e-6);
    int surfaces = 0;
    ProFeatureGeomitemVisit(
        &h, PRO_SURFACE,
        [](ProGeomitem*, ProError, ProAppData d) -> ProError {
            // Returning no error lets the visit go on to the next surface; the counter comes in
            // through the data pointer.
            ++*static_cast<int*>(d);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &surfaces);
    EXPECT_GT(surfaces, 0);
}

}  // namespace
