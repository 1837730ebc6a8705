// Extrudes: a section swept along its normal, each side by its depth type; protrusions and cuts.
#include <utility>

#include "platform/simhost/host_api.h"

namespace simhost {

namespace {

// Turns a feature's section and depth elements into one geom::ExtrudeOp and hands it to the
// kernel. Each side's depth type, value and reference become a DepthSide, which may then be bound
// to a datum plane instead of a face. Symmetric depth bypasses that and uses a single side. The
// tree check runs on the section alone, while the dimension roles apply the same depth rules to
// the tree, so the two readings of the depths must be changed together.
geom::DepthSide FromSide(int type, bool hasValue, double value, int faceId) {
    geom::DepthSide s;
    switch (type) {
        case PRO_EXT_DEPTH_FROM_BLIND:
        case PRO_EXT_DEPTH_TO_BLIND:
            s.type = hasValue && value != 0 ? geom::DepthType::Blind : geom::DepthType::None;
            s.depth = value;
            break;
        case PRO_EXT_DEPTH_FROM_NEXT:
        case PRO_EXT_DEPTH_TO_NEXT: s.type = geom::DepthType::ToNext; break;
        case PRO_EXT_DEPTH_FROM_ALL:
        case PRO_EXT_DEPTH_TO_ALL: s.type = geom::DepthType::ThroughAll; break;
        case PRO_EXT_DEPTH_FROM_INTERSECT:
        case PRO_EXT_DEPTH_TO_INTERSECT:
            s.type = geom::DepthType::UntilFace;
            s.faceId = faceId;
            break;
        case PRO_EXT_DEPTH_FROM_REF:
        case PRO_EXT_DEPTH_TO_REF:
            s.type = geom::DepthType::ToSelected;
            s.faceId = faceId;
            break;
        default: s.type = geom::DepthType::None; break;
    }
    return s;
}

}  // namespace

// A cut's section may be open: it removes material on its material side.
ProError CheckExtrudeTree(Model&, Feature& f, ProErrorlist* errors) {
    return CheckSketchedSolidSection(f, false, f.type == PRO_FEAT_CUT, errors, true);
}

// `f` gives the tree; the geometry is named after `at.featureId` and placed by `at` (a pattern member repeats
// its leader's tree elsewhere).
bool EvalExtrude(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                 EvalError& err) {
    ProSectionHandle* sec = SectionOfTree(f.tree.get());
    if (!sec) {
        err = {"extrude without a section", PRO_E_STD_SECTION};
        return false;
    }
    ProElementHandle* depth = FindChild(f.tree.get(), PRO_E_STD_EXT_DEPTH);
    if (!depth) {
        err = {"extrude without depth", PRO_E_STD_EXT_DEPTH};
        return false;
    }
    int fromType = 0, toType = 0;
    double fromVal = 0, toVal = 0;
    IntAt(depth, {PRO_E_EXT_DEPTH_FROM, PRO_E_EXT_DEPTH_FROM_TYPE}, fromType);
    IntAt(depth, {PRO_E_EXT_DEPTH_TO, PRO_E_EXT_DEPTH_TO_TYPE}, toType);
    bool hasFrom = DoubleAt(depth, {PRO_E_EXT_DEPTH_FROM, PRO_E_EXT_DEPTH_FROM_VALUE}, fromVal);
    bool hasTo = DoubleAt(depth, {PRO_E_EXT_DEPTH_TO, PRO_E_EXT_DEPTH_TO_VALUE}, toVal);
    // Returns 0 for a missing or non-surface reference, and 0 is what the later checks treat as
    // "no face".
    auto faceOf = [&](int compound, int refId) {
        ProElementHandle* r = FindPath(depth, {compound, refId});
        return r && r->kind == ValueKind::Reference && r->ref.type == PRO_SURFACE ? r->ref.id : 0;
    };
    // A surface reference may name a datum plane (a template's or one built earlier): the side is bounded by it.
    auto toDatumPlane = [&](geom::DepthSide& s) {
        if ((s.type != geom::DepthType::UntilFace && s.type != geom::DepthType::ToSelected) || !s.faceId) return;
        // Only datum planes of features before this one may bound it. A negative index, for a
        // feature not in the list, lifts that limit. Stopping at the first later owner relies on
        // the owners coming in feature order.
        const int before = m.features.IndexOf(f);
        for (const Feature* feature : m.features.DatumOwners(PRO_SURFACE, s.faceId)) {
            if (before >= 0 && m.features.IndexOf(*feature) >= before) break;
            for (const Datum& d : feature->Datums()) {
                if (d.itemType != PRO_SURFACE || d.itemId != s.faceId) continue;
                // faceId stays set, so the missing-face checks below still pass for a side bounded
                // by a plane.
                s.toPlane = true;
                s.planeOrigin = d.frame.origin;
                s.planeNormal = d.frame.z;
                return;
            }
        }
    };
    geom::ExtrudeOp op;
    op.featureId = at.featureId;
    op.section = ToGeomSection(*sec);
    // Takes the stored profile and leaves null behind, so a later evaluation cannot pick up the
    // same one unless it has been set again.
    op.profile = std::exchange(sec->checked.profile, nullptr);
    // The section's own frame is mapped through the placement, which is how a pattern member
    // reuses its leader's sketch elsewhere.
    op.section.frame = at.FrameOf(op.section.frame);
    op.cut = IsCut(f);
    int dir = -1;
    IntAt(f.tree.get(), {PRO_E_STD_DIRECTION}, dir);
    // Only the value 1 flips; a missing direction stays at -1 and does not.
    op.flip = dir == 1;
    if (fromType == PRO_EXT_DEPTH_SYMMETRIC || toType == PRO_EXT_DEPTH_TO_SYMMETRIC) {
        op.side1.type = geom::DepthType::Symmetric;
        // The TO value wins: TO 10 and FROM 6 give a depth of 10. ExtrudeDimensionRoles makes the
        // same choice, so the dimension shown drives the depth used.
        op.side1.depth = hasTo ? toVal : fromVal;
        op.side2 = geom::DepthSide{};
    } else {
        op.side1 = FromSide(fromType, hasFrom, fromVal, faceOf(PRO_E_EXT_DEPTH_FROM, PRO_E_EXT_DEPTH_FROM_REF));
        op.side2 = FromSide(toType, hasTo, toVal, faceOf(PRO_E_EXT_DEPTH_TO, PRO_E_EXT_DEPTH_TO_REF));
        toDatumPlane(op.side1);
        toDatumPlane(op.side2);
        // One side may be None, as in a one-sided extrude; only both together are an error. A
        // blind side with value 0 counts as None.
        if (op.side1.type == geom::DepthType::None) {
            if (op.side2.type == geom::DepthType::None) {
                err = {"extrude depth type " + std::to_string(fromType) + " gives no depth", PRO_E_EXT_DEPTH_FROM_TYPE};
                return false;
            }
        }
        // ToNext and ThroughAll need no reference, so only the two types that name a face are
        // checked.
        if ((op.side1.type == geom::DepthType::UntilFace || op.side1.type == geom::DepthType::ToSelected) &&
            !op.side1.faceId) {
            err = {"until-face depth without a face", PRO_E_EXT_DEPTH_FROM_REF};
            return false;
        }
        if ((op.side2.type == geom::DepthType::UntilFace || op.side2.type == geom::DepthType::ToSelected) &&
            !op.side2.faceId) {
            err = {"until-face depth without a face", PRO_E_EXT_DEPTH_TO_REF};
            return false;
        }
    }
    int side = 0;
    // Without the element the op keeps its own default side; when present, any value other than
    // two or both means Left.
    if (IntAt(f.tree.get(), {PRO_E_STD_MATRLSIDE}, side))
        op.materialSide = side == PRO_MATRLSIDE_TWO    ? geom::MaterialSide::Right
                          : side == PRO_MATRLSIDE_BOTH ? geom::MaterialSide::Both
                                                       : geom::MaterialSide::Left;
    geom::Status st = geom::Extrude(prev, op, m.ids, out);
    if (!st) err = {st.message, PRO_E_STD_SECTION};
    return st.ok;
}

// A blind side of depth 0 is no side (the engine writes it for a one-sided extrude) and gets no dimension,
// unless it had one. A symmetric depth has one dimension: the TO value when there is one, as evaluated.
void ExtrudeDimensionRoles(const Model& m, const Feature& f, std::vector<DimensionRole>& out) {
    const ProElementHandle* root = f.tree.get();
    int fromType = 0, toType = 0;
    IntAt(root, {PRO_E_STD_EXT_DEPTH, PRO_E_EXT_DEPTH_FROM, PRO_E_EXT_DEPTH_FROM_TYPE}, fromType);
    IntAt(root, {PRO_E_STD_EXT_DEPTH, PRO_E_EXT_DEPTH_TO, PRO_E_EXT_DEPTH_TO_TYPE}, toType);
    DimensionRole from{{PRO_E_STD_EXT_DEPTH, 0}, {PRO_E_EXT_DEPTH_FROM, 0}, {PRO_E_EXT_DEPTH_FROM_VALUE, 0}};
    DimensionRole to{{PRO_E_STD_EXT_DEPTH, 0}, {PRO_E_EXT_DEPTH_TO, 0}, {PRO_E_EXT_DEPTH_TO_VALUE, 0}};
    bool symmetric = fromType == PRO_EXT_DEPTH_SYMMETRIC || toType == PRO_EXT_DEPTH_TO_SYMMETRIC;
    if (symmetric) {
        // At most one role is added, and the return keeps the blind-side rules below from adding a
        // second.
        if (IsDoubleAt(root, to)) out.push_back(to);
        else if (IsDoubleAt(root, from)) out.push_back(from);
        return;
    }
    auto side = [&](const DimensionRole& r) {
        // The double test must come first because the role is then resolved and dereferenced. A
        // depth of 25 gets a dimension; a depth of 0 gets one only if the model already holds it,
        // so editing a depth to 0 does not drop its dimension.
        return IsDoubleAt(root, r) && (ResolveRole(root, r)->d != 0 || HasDimensionRole(m, f.id, r));
    };
    // Depths to a face, to next or through all have no number to drive, so a value left in the
    // tree adds no dimension.
    if (fromType == PRO_EXT_DEPTH_FROM_BLIND && side(from)) out.push_back(from);
    if (toType == PRO_EXT_DEPTH_TO_BLIND && side(to)) out.push_back(to);
}
}  // namespace simhost
