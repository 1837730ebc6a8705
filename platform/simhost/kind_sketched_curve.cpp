// Sketched curves: a section's entities as datum curves of the part. Datum curves from an equation share the
// feature type and are told apart by their curve type (kind_equation_curve.cpp).
#include "platform/simhost/host_api.h"

namespace simhost {

ProError CheckSketchedCurveTree(Model&, Feature& f, ProErrorlist* errors) {
    int curveType = PRO_CURVE_TYPE_SKETCHED;
    IntAt(f.tree.get(), {PRO_E_CURVE_TYPE}, curveType);
    if (curveType != PRO_CURVE_TYPE_SKETCHED || SectionOfTree(f.tree.get())) return PRO_TK_NO_ERROR;
    AddError(errors, PRO_E_STD_SECTION, PRO_TK_BAD_INPUTS);
    return PRO_TK_GENERAL_ERROR;
}

bool EvalSketchedCurve(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                       EvalError& err) {
    int curveType = 0;
    IntAt(f.tree.get(), {PRO_E_CURVE_TYPE}, curveType);
    if (curveType == PRO_CURVE_TYPE_FROM_EQUATION) return EvalEquationCurve(m, f, at, prev, out, err);
    if (curveType != PRO_CURVE_TYPE_SKETCHED) {
        err = {"curve type " + std::to_string(curveType) + " is not evaluated by this host", PRO_E_CURVE_TYPE};
        return false;
    }
    ProSectionHandle* sec = SectionOfTree(f.tree.get());
    if (!sec) {
        err = {"sketched curve without a section", PRO_E_STD_SECTION};
        return false;
    }
    const geom::Section section = ToGeomSection(*sec);
    // A sketch of points alone is a sketch all the same: it adds no curve to the part.
    bool pointsOnly = !section.entities.empty();
    for (const geom::SectionEntity& e : section.entities) pointsOnly = pointsOnly && e.kind == geom::EntityKind::Point;
    if (pointsOnly) {
        out = prev;
        return true;
    }
    geom::Status st = geom::AddCurves(prev, at.featureId, section, m.ids, out);
    if (!st) err = {st.message, PRO_E_SKETCHER};
    return st.ok;
}

}  // namespace simhost
