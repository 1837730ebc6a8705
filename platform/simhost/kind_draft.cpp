// Draft features of the simulated host: the faces of the surface collection tilted by the angle about their
// line on the neutral plane (a planar face or a datum plane), the part narrowing away from the neutral plane on
// the side each face lies on; a face across it narrows the part away from the neutral face's material.
#include "platform/simhost/host_api.h"
#include "platform/simhost/geom/geom_reshape.h"

namespace simhost {

bool EvalDraft(Model& m, Feature& f, const FeaturePlace&, const geom::Shape& prev, geom::Shape& out, EvalError& err) {
    std::string& why = err.text;
    int& elemId = err.elemId;
    const ProElementHandle* root = f.tree.get();
    const ProElementHandle* faces = FindChild(root, PRO_E_STD_SURF_COLLECTION_APPL);
    elemId = PRO_E_STD_SURF_COLLECTION_APPL;
    if (!faces || faces->kind != ValueKind::Collection || !faces->collection) {
        why = "the draft has no surface collection";
        return false;
    }
    geom::DraftOp op;
    op.featureId = f.id;
    for (const CollectionData::Instruction& in : faces->collection->instructions) {
        if (!in.include) continue;
        for (const ItemRef& r : in.refs) {
            if ((r.owner && r.owner != &m) || r.type != PRO_SURFACE) {
                why = "a drafted item is not a surface of this part";
                return false;
            }
            op.faces.push_back(r.id);
        }
    }
    const ProElementHandle* neutral = FindPath(root, {PRO_E_DRAFT_SIDES, PRO_E_DRAFT_NEUTRAL_REF});
    if (!neutral) neutral = FindPath(root, {PRO_E_DIR_COMPOUND, PRO_E_DIR_REFERENCE});
    elemId = PRO_E_DRAFT_NEUTRAL_REF;
    if (!neutral || neutral->kind != ValueKind::Reference || (neutral->ref.owner && neutral->ref.owner != &m) ||
        neutral->ref.type != PRO_SURFACE) {
        why = "the draft has no neutral surface";
        return false;
    }
    // The pull leaves the neutral face's material: against the face's outward normal, or along a datum
    // plane's normal.
    if (const Datum* plane = FindDatum(m, PRO_SURFACE, neutral->ref.id)) {
        op.neutralOrigin = plane->frame.origin;
        op.neutralNormal = plane->frame.z;
        op.pull = plane->frame.z;
    } else {
        geom::SurfaceData sd;
        if (!prev.FaceData(neutral->ref.id, sd) || sd.type != geom::SurfaceType::Plane) {
            why = "the neutral surface is not a plane of the part";
            return false;
        }
        op.neutralOrigin = sd.frame.origin;
        op.neutralNormal = sd.reversed ? sd.frame.z * -1.0 : sd.frame.z;
        op.pull = op.neutralNormal * -1.0;
    }
    elemId = PRO_E_DRAFT_ANGLE;
    if (!DoubleAt(root, {PRO_E_DRAFT_SIDES, PRO_E_DRAFT_ANGLE}, op.angleDeg)) {
        why = "the draft has no angle";
        return false;
    }
    geom::Status st = geom::Draft(prev, op, m.ids, out);
    if (!st) {
        why = st.message;
        elemId = PRO_E_STD_SURF_COLLECTION_APPL;
    }
    return st.ok;
}

}  // namespace simhost
