// Datum planes: offset from a plane, through a plane, or through three points.
#include <algorithm>

#include "platform/simhost/host_api.h"

namespace simhost {

// Reads the constraints into a list of points and a base plane with an offset, then builds the
// frame from one or the other. Exactly three points, or a plane with no points, define a result;
// mixtures and other counts are refused. The frame is stored in the feature's first datum, whose
// id is allocated only once, so later evaluations move the same plane. The dimension roles are
// read separately from the same constraint tree.
bool EvalDatumPlane(Model& m, Feature& f, const FeaturePlace&, const geom::Shape&, geom::Shape&, EvalError& err) {
    ProElementHandle* cs = FindChild(f.tree.get(), PRO_E_DTMPLN_CONSTRAINTS);
    if (!cs) {
        err = {"datum plane without constraints", PRO_E_DTMPLN_CONSTRAINTS};
        return false;
    }
    std::vector<geom::Vec3> points;
    bool haveOffset = false;
    geom::Frame base;
    double offset = 0;
    for (ProElementHandle* c : cs->children) {
        int type = -1;
        IntAt(c, {PRO_E_DTMPLN_CONSTR_TYPE}, type);
        ProElementHandle* ref = FindChild(c, PRO_E_DTMPLN_CONSTR_REF);
        if (!ref || ref->kind != ValueKind::Reference) {
            err = {"datum plane constraint without a reference", PRO_E_DTMPLN_CONSTR_REF};
            return false;
        }
        if (type == PRO_DTMPLN_OFFS) {
            if (!PlaneOfRef(m, ref->ref, base)) {
                err = {"offset reference is not a plane", PRO_E_DTMPLN_CONSTR_REF};
                return false;
            }
            DoubleAt(c, {PRO_E_DTMPLN_CONSTR_REF_OFFSET}, offset);
            haveOffset = true;
        } else if (type == PRO_DTMPLN_THRU) {
            geom::Vec3 p;
            geom::Frame pl;
            // The point test comes first, so a reference is tried as a plane only if it gives no
            // point.
            if (PointOfRef(m, ref->ref, p)) points.push_back(p);
            else if (PlaneOfRef(m, ref->ref, pl)) {
                base = pl;
                haveOffset = true;
            } else {
                err = {"through reference is neither a point nor a plane", PRO_E_DTMPLN_CONSTR_REF};
                return false;
            }
        } else {
            err = {"datum plane constraint type " + std::to_string(type) + " is not supported",
                   PRO_E_DTMPLN_CONSTR_TYPE};
            return false;
        }
    }
    geom::Frame fr;
    if (points.size() == 3) {
        geom::Vec3 a = points[1] - points[0], b = points[2] - points[0];
        geom::Vec3 n = geom::Cross(a, b);
        // The cross product's length is |a||b| times the sine of the angle between the legs. With
        // both legs 100 long the limit is 1e-5, a sine of 1e-9; for short legs the max keeps the
        // limit at 1e-9.
        if (geom::Length(n) < 1e-9 * std::max(1.0, geom::Length(a) * geom::Length(b))) {
            err = {"the three points are collinear", PRO_E_DTMPLN_CONSTRAINTS};
            return false;
        }
        fr.origin = points[0];
        fr.x = geom::Normalized(a);
        fr.z = geom::Normalized(n);
        // z and x are perpendicular unit vectors, so y needs no normalizing. Points (0,0,0),
        // (2,0,0) and (0,3,0) give x = (1,0,0), z = (0,0,1) and y = (0,1,0).
        fr.y = geom::Cross(fr.z, fr.x);
    } else if (haveOffset && points.empty()) {
        fr = base;
        // Moves the origin along the base normal: origin (0,0,5), normal +z and offset 2 give
        // (0,0,7). A through plane without any offset constraint keeps offset 0 and coincides with
        // its base.
        fr.origin = base.origin + base.z * offset;
    } else {
        err = {"datum plane constraints do not define a plane", PRO_E_DTMPLN_CONSTRAINTS};
        return false;
    }
    if (f.Datums().empty()) f.AddDatum(Datum{PRO_SURFACE, m.NewId(), {}, 100});
    f.DatumAt(0).frame = fr;
    return true;
}

// Each offset constraint's offset is a dimension.
void DatumPlaneDimensionRoles(const Model&, const Feature& f, std::vector<DimensionRole>& out) {
    const ProElementHandle* cs = FindChild(f.tree.get(), PRO_E_DTMPLN_CONSTRAINTS);
    int n = cs ? static_cast<int>(cs->children.size()) : 0;
    for (int k = 0; k < n; ++k) {
        int type = -1;
        IntAt(NthChild(cs, PRO_E_DTMPLN_CONSTRAINT, k), {PRO_E_DTMPLN_CONSTR_TYPE}, type);
        // The index k counts all constraints, not just offsets: with a through constraint first
        // and an offset second, the role names constraint 1.
        DimensionRole r{
            {PRO_E_DTMPLN_CONSTRAINTS, 0}, {PRO_E_DTMPLN_CONSTRAINT, k}, {PRO_E_DTMPLN_CONSTR_REF_OFFSET, 0}};
        if (type == PRO_DTMPLN_OFFS && IsDoubleAt(f.tree.get(), r)) out.push_back(r);
    }
}
}  // namespace simhost
