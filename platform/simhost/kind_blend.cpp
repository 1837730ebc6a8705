// Blends: the kernel's loft through the section loops the blend's sections name (a chain curve each, and the
// vertex the loop starts at when given), ruled or smooth, added to the solid or cut out of it. Blends are
// placed from group files (udf.cpp).
#include "platform/simhost/host_api.h"

namespace simhost {

bool EvalBlend(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
               EvalError& err) {
    const ProElementHandle* secs = FindChild(f.tree.get(), PRO_E_BLEND_SECTIONS);
    if (!secs) {
        err = {"the blend has no sections", PRO_E_BLEND_SECTIONS};
        return false;
    }
    geom::LoftOp op;
    op.featureId = at.featureId;
    int smooth = 0;
    IntAt(f.tree.get(), {PRO_E_BLEND_SMOOTH}, smooth);
    op.ruled = smooth == 0;
    op.cut = f.type == PRO_FEAT_CUT;
    for (const ProElementHandle* s : secs->children) {
        const ProElementHandle* chain = FindChild(s, PRO_E_BLEND_SEC_CHAIN);
        if (!chain || chain->kind != ValueKind::Reference || (chain->ref.owner && chain->ref.owner != &m)) {
            err = {"a blend section has no chain", PRO_E_BLEND_SECTIONS};
            return false;
        }
        geom::LoftSection ls;
        ls.curveId = chain->ref.id;
        const ProElementHandle* start = FindChild(s, PRO_E_BLEND_SEC_START);
        if (start && start->kind == ValueKind::Reference) {
            geom::CurveEval ev;
            if (prev.CurveEvalAt(start->ref.id, start->ref.type == PRO_EDGE_END ? 1.0 : 0.0, ev)) {
                ls.hasStart = true;
                ls.start = ev.point;
            }
        }
        op.sections.push_back(ls);
    }
    geom::Status st = geom::Loft(prev, op, m.ids, out);
    if (!st) err = {st.message, PRO_E_BLEND_SECTIONS};
    return st.ok;
}

}  // namespace simhost
