// Shells (928): the wall thickness, its direction (-1 outward) and the removed faces; a closed shell without
// them.
#include <algorithm>

#include "platform/simhost/host_api.h"
#include "platform/simhost/geom/geom_detail.h"

namespace simhost {

namespace {

enum : int {
    kShellDirection = 2194,  // 1 inward, -1 outward
};

}  // namespace

bool EvalShell(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
               EvalError& err) {
    geom::ShellOp op;
    op.featureId = at.featureId;
    // The thickness has no default: without it the shell fails before any geometry is touched.
    if (!DoubleAt(f.tree.get(), {PRO_E_SHELL_THICK}, op.thickness)) {
        err.text = "shell without a thickness";
        err.elemId = PRO_E_SHELL_THICK;
        return false;
    }
    // A missing direction means inward, and so does any value other than -1.
    int direction = 1;
    IntAt(f.tree.get(), {kShellDirection}, direction);
    op.outward = direction == -1;
    if (const ProElementHandle* removed = FindChild(f.tree.get(), PRO_E_SHELL_SRF)) {
        for (const ItemRef& r : removed->refs) {
            // A reference without an owner counts as a face of this part. One bad reference fails
            // the shell instead of being dropped, which would leave that face closed.
            if ((r.owner && r.owner != &m) || r.type != PRO_SURFACE) {
                err.text = "a removed face of the shell is not a face of this part";
                err.elemId = PRO_E_SHELL_SRF;
                return false;
            }
            // Repeated faces are kept once: 4, 9, 4 becomes 4, 9.
            if (std::find(op.removedFaces.begin(), op.removedFaces.end(), r.id) == op.removedFaces.end())
                op.removedFaces.push_back(r.id);
        }
    }
    // Geometry failures are blamed on the thickness element, even when faces were removed.
    geom::Status st = geom::Shell(prev, op, m.ids, out);
    if (!st) {
        err.text = st.message;
        err.elemId = PRO_E_SHELL_THICK;
    }
    return st.ok;
}

}  // namespace simhost
