// Datum axes: through two points, or along an axis-like reference.
#include "platform/simhost/host_api.h"

namespace simhost {

bool EvalDatumAxis(Model& m, Feature& f, const FeaturePlace&, const geom::Shape&, geom::Shape&, EvalError& err) {
    ProElementHandle* cs = FindChild(f.tree.get(), PRO_E_DTMAXIS_CONSTRAINTS);
    std::vector<geom::Vec3> points;
    geom::Vec3 ap, ad;
    bool fromLine = false;
    if (cs)
        for (ProElementHandle* c : cs->children) {
            ProElementHandle* ref = FindChild(c, PRO_E_DTMAXIS_CONSTR_REF);
            if (!ref || ref->kind != ValueKind::Reference) continue;
            geom::Vec3 p;
            if (PointOfRef(m, ref->ref, p)) points.push_back(p);
            else if (AxisOfReference(m, ref->ref, ap, ad)) fromLine = true;
        }
    geom::Frame fr;
    if (points.size() >= 2 && geom::Length(points[1] - points[0]) > 1e-12) {
        fr = FrameFromNormal(points[0], points[1] - points[0]);
        if (f.datums.empty()) f.datums.push_back(Datum{PRO_AXIS, m.NewId(), {}, 100});
        f.datums[0].length = geom::Length(points[1] - points[0]);
    } else if (fromLine) {
        fr = FrameFromNormal(ap, ad);
        if (f.datums.empty()) f.datums.push_back(Datum{PRO_AXIS, m.NewId(), {}, 100});
    } else {
        err = {"datum axis references do not define a line", PRO_E_DTMAXIS_CONSTRAINTS};
        return false;
    }
    f.datums[0].frame = fr;
    return true;
}

}  // namespace simhost
