// Datum axes: through two points, along an axis-like reference, or where two planes meet.
#include "platform/simhost/host_api.h"

namespace simhost {

// Sorts the referenced items into points, a line and planes, then picks the axis from what it
// collected. Two distinct points win, then a line reference, then the intersection of the first
// two planes. References that are none of these are ignored, and only a collection that yields no
// line is an error. The result goes into the feature's first datum, which is created once and
// updated on later evaluations, so its id stays the same.
bool EvalDatumAxis(Model& m, Feature& f, const FeaturePlace&, const geom::Shape&, geom::Shape&, EvalError& err) {
    ProElementHandle* cs = FindChild(f.tree.get(), PRO_E_DTMAXIS_CONSTRAINTS);
    std::vector<geom::Vec3> points;
    std::vector<geom::Frame> planes;
    geom::Vec3 ap, ad;
    bool fromLine = false;
    if (cs)
        for (ProElementHandle* c : cs->children) {
            ProElementHandle* ref = FindChild(c, PRO_E_DTMAXIS_CONSTR_REF);
            if (!ref || ref->kind != ValueKind::Reference) continue;
            geom::Vec3 p;
            geom::Frame plane;
            if (PointOfRef(m, ref->ref, p)) points.push_back(p);
            else if (AxisOfReference(m, ref->ref, ap, ad)) fromLine = true;
            else if (PlaneOfRef(m, ref->ref, plane)) planes.push_back(plane);
        }
    // Through two planes: their line of intersection, along n1 × n2.
    if (!fromLine && points.size() < 2 && planes.size() >= 2) {
        const geom::Vec3 n1 = planes[0].z, n2 = planes[1].z;
        const geom::Vec3 dir = geom::Cross(n1, n2);
        const double len2 = geom::Dot(dir, dir);
        if (len2 > 1e-18) {
            const double d1 = geom::Dot(n1, planes[0].origin), d2 = geom::Dot(n2, planes[1].origin);
            // The point common to both planes that lies nearest the world origin. For z = 2 and x
            // = 5, dir is (0,1,0) and the point is (5,0,2). The 1e-18 test keeps parallel planes
            // from dividing by almost zero.
            ap = (geom::Cross(n2, dir) * d1 + geom::Cross(dir, n1) * d2) * (1.0 / len2);
            ad = dir;
            fromLine = true;
        }
    }
    geom::Frame fr;
    // Coincident points give no direction, so they fall through to a line reference if there is
    // one.
    if (points.size() >= 2 && geom::Length(points[1] - points[0]) > 1e-12) {
        fr = FrameFromNormal(points[0], points[1] - points[0]);
        if (f.Datums().empty()) f.AddDatum(Datum{PRO_AXIS, m.NewId(), {}, 100});
        f.DatumAt(0).length = geom::Length(points[1] - points[0]);
    } else if (fromLine) {
        fr = FrameFromNormal(ap, ad);
        if (f.Datums().empty()) f.AddDatum(Datum{PRO_AXIS, m.NewId(), {}, 100});
    } else {
        err = {"datum axis references do not define a line", PRO_E_DTMAXIS_CONSTRAINTS};
        return false;
    }
    f.DatumAt(0).frame = fr;
    return true;
}

}  // namespace simhost
