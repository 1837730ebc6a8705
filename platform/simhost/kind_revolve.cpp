// Revolves: a section turned about its centre line or a referenced axis; protrusions and cuts.
#include "platform/simhost/host_api.h"

namespace simhost {

// The host's default angles: from none, to 360°.
void CompleteRevolveTree(Model&, Feature& f) {
    ProElementHandle* root = f.tree.get();
    // An angle compound that is already there is left as it stands, even if incomplete, so calling
    // this again adds nothing. EvalRevolve fills whatever is missing with the same defaults.
    if (FindChild(root, PRO_E_REV_ANGLE)) return;
    ProElementHandle* ang = AddChild(root, PRO_E_REV_ANGLE);
    ProElementHandle* from = AddChild(ang, PRO_E_REV_ANGLE_FROM);
    ProElementHandle* ft = AddChild(from, PRO_E_REV_ANGLE_FROM_TYPE);
    ft->kind = ValueKind::Int;
    ft->i = PRO_REV_ANG_FROM_NONE;
    ProElementHandle* to = AddChild(ang, PRO_E_REV_ANGLE_TO);
    ProElementHandle* tt = AddChild(to, PRO_E_REV_ANGLE_TO_TYPE);
    tt->kind = ValueKind::Int;
    tt->i = PRO_REV_ANG_TO_VALUE;
    ProElementHandle* tv = AddChild(to, PRO_E_REV_ANGLE_TO_VAL);
    tv->kind = ValueKind::Double;
    tv->d = 360;
}

// A revolve may use a sketch feature's section instead of its own; its profile must be closed.
ProError CheckRevolveTree(Model&, Feature& f, ProErrorlist* errors) {
    return CheckSketchedSolidSection(f, true, false, errors);
}

bool EvalRevolve(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                 EvalError& err) {
    ProSectionHandle* sec = SectionOfTree(f.tree.get());
    if (!sec) {
        // The feature's own section wins; the referenced sketch is looked up only when there is
        // none.
        ProElementHandle* use = FindPath(f.tree.get(), {PRO_E_STD_SECTION, PRO_E_SEC_USE_SKETCH});
        if (use && use->kind == ValueKind::Reference) {
            Feature* sk = m.FindFeature(use->ref.id);
            // Only a curve feature can lend its section. A reference to anything else, or to a
            // feature that no longer exists, leaves sec null and ends in the error below.
            if (sk && sk->type == PRO_FEAT_CURVE) sec = SectionOfTree(sk->tree.get());
        }
    }
    if (!sec) {
        err = {"revolve without a section", PRO_E_STD_SECTION};
        return false;
    }
    geom::RevolveOp op;
    op.featureId = at.featureId;
    op.section = ToGeomSection(*sec);
    op.cut = IsCut(f);
    int axisOpt = PRO_REVOLVE_AXIS_FROM_SECTION;
    IntAt(f.tree.get(), {PRO_E_REVOLVE_AXIS_OPT}, axisOpt);
    ProElementHandle* axisRef = FindChild(f.tree.get(), PRO_E_REVOLVE_AXIS);
    bool haveAxis = false;
    // A tree that asks for a referenced axis but holds no reference falls through to the centre
    // line search. A reference that is present but yields no axis is an error instead.
    if (axisOpt != PRO_REVOLVE_AXIS_FROM_SECTION && axisRef && axisRef->kind == ValueKind::Reference) {
        geom::Vec3 p, d;
        if (!AxisOfReference(m, axisRef->ref, p, d)) {
            err = {"revolve axis reference is not an axis", PRO_E_REVOLVE_AXIS};
            return false;
        }
        op.axisStart = p;
        op.axisEnd = p + d;
        haveAxis = true;
    } else {
        // The first centre line met in the order of the entity container becomes the axis; later
        // ones are ignored. Its 2D ends are lifted with the section's own frame, before any
        // placement.
        for (const auto& kv : sec->entities)
            if (kv.second.type == PRO_2D_CENTER_LINE) {
                const Pro2dLinedef& l = kv.second.line;
                op.axisStart = geom::ToWorld(sec->frame, geom::Vec2{l.end1[0], l.end1[1]});
                op.axisEnd = geom::ToWorld(sec->frame, geom::Vec2{l.end2[0], l.end2[1]});
                haveAxis = true;
                break;
            }
    }
    if (!haveAxis) {
        err = {"revolve section has no centre line for its axis", PRO_E_REVOLVE_AXIS_OPT};
        return false;
    }
    // Section and axis go through the same placement, and only now, because the axis was worked
    // out in unplaced coordinates. Placing one without the other would change the radius or tilt
    // of the revolve.
    op.section.frame = at.FrameOf(op.section.frame);
    op.axisStart = at.Point(op.axisStart);
    op.axisEnd = at.Point(op.axisEnd);
    int fromType = PRO_REV_ANG_FROM_NONE, toType = PRO_REV_ANG_TO_VALUE;
    double fromVal = 0, toVal = 360;
    IntAt(f.tree.get(), {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_FROM, PRO_E_REV_ANGLE_FROM_TYPE}, fromType);
    IntAt(f.tree.get(), {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_TO, PRO_E_REV_ANGLE_TO_TYPE}, toType);
    bool hasFrom = DoubleAt(f.tree.get(), {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_FROM, PRO_E_REV_ANGLE_FROM_VAL}, fromVal);
    DoubleAt(f.tree.get(), {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_TO, PRO_E_REV_ANGLE_TO_VAL}, toVal);
    // A symmetric angle is split about the sketch plane, and the from side is ignored: 90 gives
    // -45 to 45.
    if (toType == PRO_REV_ANG_SYMMETRIC) {
        op.fromDeg = -toVal / 2;
        op.toDeg = toVal / 2;
    } else {
        // The from angle opens backwards from the sketch plane, hence the minus sign: from 30 and
        // to 90 gives -30 to 90, a span of 120.
        op.fromDeg = (fromType == PRO_REV_ANG_FROM_VALUE && hasFrom) ? -fromVal : 0;
        op.toDeg = toVal;
    }
    // The negated test also rejects NaN, which a plain <= 0 would let through. The small allowance
    // keeps a full turn valid despite rounding, while from 30 with to 360 spans 390 and fails.
    if (!(op.toDeg - op.fromDeg > 0) || op.toDeg - op.fromDeg > 360 + 1e-9) {
        err = {"revolve angle out of range", PRO_E_REV_ANGLE};
        return false;
    }
    geom::Status st = geom::Revolve(prev, op, m.ids, out);
    if (!st) err = {st.message, PRO_E_STD_SECTION};
    return st.ok;
}

// Lists the element paths of the angles that act as dimensions, from before to. An angle counts
// only if its type uses it and the tree really holds a double there, so defaults that EvalRevolve
// merely assumes get no role.
void RevolveDimensionRoles(const Model&, const Feature& f, std::vector<DimensionRole>& out) {
    const ProElementHandle* root = f.tree.get();
    int fromType = PRO_REV_ANG_FROM_NONE, toType = PRO_REV_ANG_TO_VALUE;
    IntAt(root, {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_FROM, PRO_E_REV_ANGLE_FROM_TYPE}, fromType);
    IntAt(root, {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_TO, PRO_E_REV_ANGLE_TO_TYPE}, toType);
    DimensionRole from{{PRO_E_REV_ANGLE, 0}, {PRO_E_REV_ANGLE_FROM, 0}, {PRO_E_REV_ANGLE_FROM_VAL, 0}};
    DimensionRole to{{PRO_E_REV_ANGLE, 0}, {PRO_E_REV_ANGLE_TO, 0}, {PRO_E_REV_ANGLE_TO_VAL, 0}};
    // Same rule as in EvalRevolve: a symmetric revolve does not use its from angle.
    if (toType != PRO_REV_ANG_SYMMETRIC && fromType == PRO_REV_ANG_FROM_VALUE && IsDoubleAt(root, from))
        out.push_back(from);
    if ((toType == PRO_REV_ANG_TO_VALUE || toType == PRO_REV_ANG_SYMMETRIC) && IsDoubleAt(root, to)) out.push_back(to);
}
}  // namespace simhost
