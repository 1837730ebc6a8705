// Drafts, moved faces and appearances on the simulated host, through toolkit calls: faces tilted about a
// neutral face or datum plane, faces moved by a transform matrix, both kept through save and retrieve and
// evaluated again from their trees; the trees the host cannot evaluate; appearance records per face and per
// model, which wins, what is refused, and what the saved model and the STEP export keep.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"
#include "platform/math_constants.h"

namespace {

using simtest::HostTest;
using simtest::W;
class ReshapeTest : public HostTest {
protected:
    // A 40×20×10 block on FRONT: x 0..40, y 0..20, z 0..10.
    void BuildBlock40(const std::string& name) {
        mdl_ = NewPart(name);
        const int sketch = Sketch(mdl_, "FRONT", "BLOCK_SK", [](ProSection s) { Rect(s, 0, 0, 40, 20); });
        ProFeature f{};
        ProErrorlist errs;
        ASSERT_EQ(Extrude(mdl_, sketch, false, {PRO_EXT_DEPTH_FROM_BLIND, 10, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true},
                          -1, &f, &errs),
                  PRO_TK_NO_ERROR);
    }

    // The id of the item of that type (a solid face or edge) through the point, 0 when there is none.
    int ItemAt(int type, double x, double y, double z) {
        Pro3dPnt p = {x, y, z};
        ProSelection* found = nullptr;
        int n = 0;
        int id = 0;
        if (ProGeometryAtPointFind(mdl_, p, &found, &n) != PRO_TK_NO_ERROR) return 0;
        for (int k = 0; k < n; ++k) {
            ProModelitem item{};
            if (!id && ProSelectionModelitemGet(found[k], &item) == PRO_TK_NO_ERROR && item.type == type) id = item.id;
            ProSelectionFree(&found[k]);
        }
        ProArrayFree(reinterpret_cast<ProArray*>(&found));
        return id;
    }
    int FaceAt(double x, double y, double z) { return ItemAt(PRO_SURFACE, x, y, z); }

    ProReference Reference(int type, int id) {
        ProModelitem item{type, id, mdl_};
        ProSelection sel = nullptr;
        ProReference ref = nullptr;
        ProSelectionAlloc(nullptr, &item, &sel);
        ProSelectionToReference(sel, &ref);
        ProSelectionFree(&sel);
        return ref;
    }

    // A surface collection element of the items (type, id), one instruction each.
    void AddFaces(ProElement parent, const std::vector<std::pair<int, int>>& items) {
        ProCollection collection = nullptr;
        ASSERT_EQ(ProSrfcollectionAlloc(&collection), PRO_TK_NO_ERROR);
        for (const auto& [type, id] : items) {
            ProSrfcollinstr instruction = nullptr;
            ProSrfcollref collref = nullptr;
            ProReference ref = Reference(type, id);
            ProSrfcollinstrAlloc(1, PRO_B_TRUE, &instruction);
            ProSrfcollrefAlloc(1, ref, &collref);
            ProSrfcollinstrReferenceAdd(instruction, collref);
            ProSrfcollectionInstructionAdd(collection, instruction);
            ProReferenceFree(ref);
        }
        ProElementCollectionSet(Add(parent, PRO_E_STD_SURF_COLLECTION_APPL), collection);
        ProCollectionFree(&collection);
    }

    // Creates the feature of the tree (freed here); its status after creation.
    int Create(ProElement root, ProFeature* out) {
        ProSelection msel = ModelSelection(mdl_);
        int* opts = Options(0);
        ProErrorlist errs;
        EXPECT_EQ(ProFeatureWithoptionsCreate(msel, root, opts, 128, out, &errs), PRO_TK_NO_ERROR);
        ProElementFree(&root);
        ProArrayFree(reinterpret_cast<ProArray*>(&opts));
        ProSelectionFree(&msel);
        int status = -1;
        ProFeatureStatusGet(out, &status);
        return status;
    }

    // A draft of the faces about the neutral item (type, id) by angle degrees.
    ProElement DraftTree(const std::vector<std::pair<int, int>>& faces, int neutralType, int neutralId, double angle) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DRAFT);
        AddFaces(root, faces);
        ProElement sides = Add(root, PRO_E_DRAFT_SIDES);
        AddInt(sides, PRO_E_DRAFT_SIDE_TYPE, 1);
        ProReference ref = Reference(neutralType, neutralId);
        ProElementReferenceSet(Add(sides, PRO_E_DRAFT_NEUTRAL_REF), ref);
        ProReferenceFree(ref);
        AddDouble(sides, PRO_E_DRAFT_ANGLE, angle);
        return root;
    }

    // A move of the faces by the 4×4 matrix (the toolkit's row-vector form).
    ProElement MoveTree(const std::vector<std::pair<int, int>>& faces, ProMatrix matrix) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_MOVE_FACE);
        AddFaces(Add(root, PRO_E_MOVE_FACE_SURFACES), faces);
        ProElement transform =
            Add(Add(Add(Add(root, PRO_E_MOVE_FACE_MOVE), PRO_E_MOVE_FACE_MOVE_ITEM), PRO_E_MOVE_FACE_TRANSFORMS),
                PRO_E_MOVE_FACE_TRANSFORM);
        AddInt(transform, PRO_E_MOVE_FACE_TRANSFORM_TYPE, PRO_MOVE_FACE_TRANSFORM_MATRIX);
        ProElement m = Add(transform, PRO_E_MOVE_FACE_MATRIX);
        EXPECT_EQ(ProFeatureD3elemMatrixSet(m, matrix), PRO_TK_NO_ERROR);
        return root;
    }

    // Saves the part, erases it and retrieves it again.
    void SaveRetrieve(const std::string& name) {
        mdl_ = SaveAndRetrieve(mdl_, name);
        ASSERT_NE(mdl_, nullptr);
    }

    ProMdl mdl_ = nullptr;
};

// The block's sides leaning in by tan(angle) per unit of height: a prismatoid of height 10.
double Frustum(double angleDeg) {
    const double s = 10 * std::tan(angleDeg * kPi / 180);
    const double top = (40 - 2 * s) * (20 - 2 * s), mid = (40 - s) * (20 - s);
    return 10.0 / 6 * (800 + 4 * mid + top);
}

void Translation(ProMatrix& m, double x, double y, double z) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1 : 0;
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
}

// About the bottom face or about the datum plane it lies on, the four sides lean the same way: away from the
// neutral face's material, along the datum plane's normal. Saved, retrieved and evaluated again, it stays.
TEST_F(ReshapeTest, DraftAboutABottomFaceOrItsDatumPlane) {
    for (bool onDatum : {false, true}) {
        SCOPED_TRACE(onDatum ? "datum plane" : "bottom face");
        const std::string name = onDatum ? "draftDatum" : "draftFace";
        BuildBlock40(name);
        const std::vector<std::pair<int, int>> sides = {{PRO_SURFACE, FaceAt(20, 0, 5)},
                                                        {PRO_SURFACE, FaceAt(40, 10, 5)},
                                                        {PRO_SURFACE, FaceAt(20, 20, 5)},
                                                        {PRO_SURFACE, FaceAt(0, 10, 5)}};
        int neutral = FaceAt(20, 10, 0);
        if (onDatum) {
            ProModelitem front{};
            ASSERT_EQ(ProModelitemByNameInit(mdl_, PRO_SURFACE, u"FRONT", &front), PRO_TK_NO_ERROR);
            neutral = front.id;
        }
        ProFeature draft{};
        ASSERT_EQ(Create(DraftTree(sides, PRO_SURFACE, neutral, 5), &draft), PRO_FEAT_ACTIVE);
        EXPECT_NEAR(Volume(mdl_), Frustum(5), 1e-6 * 8000);
        SaveRetrieve(name);
        ASSERT_EQ(ProSolidRegenerate(mdl_, PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
        EXPECT_NEAR(Volume(mdl_), Frustum(5), 1e-6 * 8000);
    }
}

// Trees the host takes but cannot evaluate: the feature stays, unregenerated, with its reason, and the block
// is as it was.
TEST_F(ReshapeTest, DraftsAndMovesTheHostCannotEvaluateStayUnregenerated) {
    BuildBlock40("cannot");
    const int right = FaceAt(40, 10, 5), bottom = FaceAt(20, 10, 0), edge = ItemAt(PRO_EDGE, 20, 0, 0);
    ASSERT_NE(edge, 0);
    ProMatrix identity{}, stretched{}, half{}, past{};
    Translation(identity, 0, 0, 0);
    Translation(stretched, 0, 0, 0);
    stretched[0][0] = 2;
    Translation(half, 80, 0, 0);  // a half turn about the vertical through (40, 0)
    half[0][0] = half[1][1] = -1;
    Translation(past, -50, 0, 0);
    const struct {
        const char* what;
        ProElement tree;
        const char* reason;
    } cases[] = {
        {"a right angle", DraftTree({{PRO_SURFACE, right}}, PRO_SURFACE, bottom, 90), "within (-90, 90)"},
        {"an edge drafted", DraftTree({{PRO_EDGE, edge}}, PRO_SURFACE, bottom, 5), "not a surface of this part"},
        {"an edge as neutral", DraftTree({{PRO_SURFACE, right}}, PRO_EDGE, edge, 5), "no neutral surface"},
        {"a stretch", MoveTree({{PRO_SURFACE, right}}, stretched), "not a rigid motion"},
        {"no motion", MoveTree({{PRO_SURFACE, right}}, identity), "changes nothing"},
        {"a half turn", MoveTree({{PRO_SURFACE, right}}, half), "a half turn of faces"},
        {"past the opposite face", MoveTree({{PRO_SURFACE, right}}, past), "no valid solid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProFeature f{};
        EXPECT_EQ(Create(c.tree, &f), PRO_FEAT_UNREGENERATED);
        EXPECT_NE(simhost::FeatureFailure(mdl_, f.id).find(c.reason), std::string::npos)
            << simhost::FeatureFailure(mdl_, f.id);
        EXPECT_NEAR(Volume(mdl_), 8000, 1e-6);
        int ids[1] = {f.id};
        ASSERT_EQ(ProFeatureDelete(mdl_, ids, 1, nullptr, 0), PRO_TK_NO_ERROR);
    }
    ProElement element = nullptr;
    ProElementAlloc(PRO_E_MOVE_FACE_TRANSFORM, &element);
    EXPECT_EQ(ProFeatureD3elemMatrixSet(element, identity), PRO_TK_BAD_INPUTS);  // not a matrix element
    ProElementFree(&element);
}

// The right face moved 5 out and the top turned 10° about its back edge; the matrices are kept in the trees:
// saved, retrieved and evaluated again, the block is the same.
TEST_F(ReshapeTest, MovedFacesKeepTheirTransformThroughSaveAndRetrieve) {
    BuildBlock40("moved");
    ProMatrix out{};
    Translation(out, 5, 0, 0);
    ProFeature move{};
    ASSERT_EQ(Create(MoveTree({{PRO_SURFACE, FaceAt(40, 10, 5)}}, out), &move), PRO_FEAT_ACTIVE);
    EXPECT_NEAR(Volume(mdl_), 45 * 20 * 10, 1e-6);
    // The turn about the x direction through (0, 20, 10), as rows: x' = x·R + T with T = p − p·R.
    const double a = 10 * kPi / 180, c = std::cos(a), s = std::sin(a);
    ProMatrix turn = {
        {1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 20 - (20 * c - 10 * s), 10 - (20 * s + 10 * c), 1}};
    ProFeature tilt{};
    ASSERT_EQ(Create(MoveTree({{PRO_SURFACE, FaceAt(20, 10, 10)}}, turn), &tilt), PRO_FEAT_ACTIVE);
    // The front drops by 20·tan10°: a wedge off the 45 long block.
    const double wedge = 0.5 * 20 * 20 * std::tan(10 * kPi / 180) * 45;
    EXPECT_NEAR(Volume(mdl_), 45 * 20 * 10 - wedge, 1e-6);
    SaveRetrieve("moved");
    ASSERT_EQ(ProSolidRegenerate(mdl_, PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl_), 45 * 20 * 10 - wedge, 1e-6);
}

ProSurfaceAppearanceProps Colour(double r, double g, double b) {
    ProSurfaceAppearanceProps p{};
    p.ambient = 0.3;
    p.diffuse = 0.7;
    p.color_rgb[0] = r;
    p.color_rgb[1] = g;
    p.color_rgb[2] = b;
    return p;
}

// A face's own record wins over the model's, the model's over the host's default; records are kept by face
// id across a later feature, in the saved model, and in the STEP export.
TEST_F(ReshapeTest, FaceAndModelAppearancesAndWhereTheyAreKept) {
    BuildBlock40("colours");
    ProModelitem model{};
    ASSERT_EQ(ProMdlToModelitem(mdl_, &model), PRO_TK_NO_ERROR);
    const int right = FaceAt(40, 10, 5), top = FaceAt(20, 10, 10);
    auto colourOf = [&](int face) {
        ProModelitem item{PRO_SURFACE, face, mdl_};
        ProSurfaceAppearanceProps p{};
        EXPECT_EQ(ProSurfaceSideAppearancepropsGet(&item, 0, &p), PRO_TK_NO_ERROR);
        return std::vector<double>{p.color_rgb[0], p.color_rgb[1], p.color_rgb[2]};
    };
    const std::vector<double> grey = colourOf(top);
    ProSurfaceAppearanceProps red = Colour(1, 0, 0), blue = Colour(0, 0, 1);
    ProModelitem rightItem{PRO_SURFACE, right, mdl_};
    ASSERT_EQ(ProSurfaceSideAppearancepropsSet(&rightItem, 0, &red), PRO_TK_NO_ERROR);
    EXPECT_EQ(colourOf(right), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(colourOf(top), grey);
    ASSERT_EQ(ProMdlVisibleSideAppearancepropsSet(&model, 0, &blue), PRO_TK_NO_ERROR);
    EXPECT_EQ(colourOf(top), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(colourOf(right), (std::vector<double>{1, 0, 0}));

    // Refused: a colour or transparency outside 0..1, the other side, a datum plane, no such face.
    ProSurfaceAppearanceProps bright = Colour(1.5, 0, 0), clear = Colour(0, 1, 0);
    clear.transparency = 2;
    ProModelitem front{};
    ASSERT_EQ(ProModelitemByNameInit(mdl_, PRO_SURFACE, u"FRONT", &front), PRO_TK_NO_ERROR);
    ProModelitem missing{PRO_SURFACE, 9999, mdl_};
    EXPECT_EQ(ProSurfaceSideAppearancepropsSet(&rightItem, 0, &bright), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(ProSurfaceSideAppearancepropsSet(&rightItem, 0, &clear), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(ProSurfaceSideAppearancepropsSet(&rightItem, 1, &blue), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(ProSurfaceSideAppearancepropsSet(&front, 0, &blue), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(ProSurfaceSideAppearancepropsSet(&missing, 0, &blue), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(ProMdlVisibleSideAppearancepropsSet(&model, 0, &bright), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(colourOf(right), (std::vector<double>{1, 0, 0}));

    // A hole cut later: the right face keeps its id and its colour.
    const int hole = Sketch(mdl_, "FRONT", "HOLE_SK", [](ProSection s) { Circle(s, 20, 10, 3); });
    ProFeature cut{};
    ProErrorlist errs;
    ASSERT_EQ(Extrude(mdl_, hole, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &cut,
                      &errs),
              PRO_TK_NO_ERROR);
    EXPECT_EQ(FaceAt(40, 10, 5), right);
    EXPECT_EQ(colourOf(right), (std::vector<double>{1, 0, 0}));

    // The STEP export carries both colours; the saved model keeps both records.
    const std::string step = dir_ + "/colours.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(mdl_, PRO_INTF_EXPORT_STEP, W(step).c_str()), PRO_TK_NO_ERROR);
    const std::string text = testsupport::ReadText(step);
    // The writer names pure colours; the face's colour overrides the model's.
    EXPECT_NE(text.find("DRAUGHTING_PRE_DEFINED_COLOUR('red')"), std::string::npos);
    EXPECT_NE(text.find("DRAUGHTING_PRE_DEFINED_COLOUR('blue')"), std::string::npos);
    EXPECT_NE(text.find("OVER_RIDING_STYLED_ITEM"), std::string::npos);
    SaveRetrieve("colours");
    ASSERT_EQ(ProMdlToModelitem(mdl_, &model), PRO_TK_NO_ERROR);
    ProSurfaceAppearanceProps whole{};
    ASSERT_EQ(ProMdlVisibleSideAppearancepropsGet(&model, 0, &whole), PRO_TK_NO_ERROR);
    EXPECT_EQ(whole.color_rgb[2], 1);
    EXPECT_EQ(colourOf(right), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(colourOf(top), (std::vector<double>{0, 0, 1}));
}

}  // namespace
