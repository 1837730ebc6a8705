// Thickens of the simulated host: the quilt of the tree grown by the thickness on the side the tree names, added
// to the solid or cut out of it.
#include "platform/simhost/host_api.h"

namespace simhost {

bool EvalThicken(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                 EvalError& err) {
    err.elemId = PRO_E_STD_USEQLT_QLT;
    std::string& error = err.text;
    const ProElementHandle* q = FindChild(f.tree.get(), PRO_E_STD_USEQLT_QLT);
    if (!q || q->kind != ValueKind::Reference || q->ref.type != PRO_QUILT || (q->ref.owner && q->ref.owner != &m)) {
        error = "the thicken has no quilt";
        return false;
    }
    geom::ThickenOp op;
    op.featureId = at.featureId;
    op.quiltId = q->ref.id;
    IntAt(f.tree.get(), {PRO_E_STD_USEQLT_SIDE}, op.side);
    DoubleAt(f.tree.get(), {PRO_E_THICKNESS}, op.thickness);
    if (op.side != -1 && op.side != 0 && op.side != 1) {
        error = "thicken side " + std::to_string(op.side) + " is not -1, 0 or 1";
        return false;
    }
    op.cut = f.type == PRO_FEAT_CUT;
    geom::Status st = geom::Thicken(prev, op, m.ids, out);
    if (!st) error = st.message;
    return st.ok;
}

}  // namespace simhost
