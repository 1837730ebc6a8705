// Datum points: offsets in a coordinate system, one datum point per row of the point array.
#include "platform/simhost/host_api.h"

namespace simhost {

// Places one datum per row, matching row k to datum k. Existing datums keep their ids and new ones
// are added only when the rows outnumber them. Every point takes the axes of the reference system,
// and its origin is the row's offsets carried into world space.
bool EvalDatumPoint(Model& m, Feature& f, const FeaturePlace&, const geom::Shape&, geom::Shape&, EvalError& err) {
    ProElementHandle* csysRef = FindChild(f.tree.get(), PRO_E_DPOINT_OFST_CSYS_REF);
    geom::Frame cs;
    if (csysRef && csysRef->kind == ValueKind::Reference) {
        const Datum* d = FindDatum(m, PRO_CSYS, csysRef->ref.id);
        if (!d) {
            err = {"reference coordinate system not found", PRO_E_DPOINT_OFST_CSYS_REF};
            return false;
        }
        cs = d->frame;
    }
    ProElementHandle* arr = FindChild(f.tree.get(), PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY);
    if (!arr || arr->children.empty()) {
        err = {"datum point without points", PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY};
        return false;
    }
    size_t k = 0;
    for (ProElementHandle* p : arr->children) {
        // A direction without a value counts as zero.
        double x = 0, y = 0, z = 0;
        DoubleAt(p, {PRO_E_DPOINT_OFST_CSYS_DIR1_VAL}, x);
        DoubleAt(p, {PRO_E_DPOINT_OFST_CSYS_DIR2_VAL}, y);
        DoubleAt(p, {PRO_E_DPOINT_OFST_CSYS_DIR3_VAL}, z);
        if (f.Datums().size() <= k) f.AddDatum(Datum{PRO_POINT, m.NewId(), {}, 100});
        f.DatumAt(k).frame = cs;
        // The whole frame is copied first, then its origin replaced. For a world-aligned system at
        // (10,0,0), offsets (1,2,3) give (11,2,3).
        f.DatumAt(k).frame.origin = geom::ToWorld(cs, geom::Vec3{x, y, z});
        ++k;
    }
    return true;
}

}  // namespace simhost
