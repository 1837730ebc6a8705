// Profile ribs of the simulated host: the rib's own section under [3109, 447, 458] on its sketch plane, the
// faces projected into it as sketch references, and the rib grown against the solid on its material side.
#include "platform/simhost/host_api.h"

namespace simhost {

bool EvalRib(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out, EvalError& err) {
    err.elemId = PRO_E_FEATURE_TREE;
    std::string& error = err.text;
    ProElementHandle* root = f.tree.get();
    const ProElementHandle* sk = FindPath(root, {PRO_E_RIB_PROFILE, PRO_E_STD_SECTION, PRO_E_SKETCHER});
    if (!sk || sk->kind != ValueKind::Special || !sk->section) {
        error = "the rib has no section";
        return false;
    }
    geom::RibOp op;
    op.featureId = at.featureId;
    op.section = ToGeomSection(*sk->section);
    DoubleAt(root, {PRO_E_RIB_THICKNESS}, op.thickness);
    ProElementHandle* side = FindPath(root, {PRO_E_RIB_PROFILE, PRO_E_STD_MATRLSIDE});
    if (side && side->kind == ValueKind::Int) op.side = side->i;
    int used = 0;
    geom::Status st = geom::Rib(prev, op, m.ids, out, used);
    if (!st) {
        error = st.message;
        return false;
    }
    // The host's default side depends on the sketch: the one that closes against the walls; it shows in the tree.
    if (!side) {
        ProElementHandle* profile = FindChild(root, PRO_E_RIB_PROFILE);
        ProElementHandle* e = new ProElementHandle;
        e->elemId = PRO_E_STD_MATRLSIDE;
        e->kind = ValueKind::Int;
        e->i = used;
        e->parent = profile;
        profile->children.push_back(e);
    }
    return true;
}

namespace tk {

// A face or edge projected into a section is a sketch reference: the section remembers it; it is no profile
// entity.
ProError ProSectionEntityFromProjection(ProSection section, ProSelection reference, int* entId) {
    if (!section || !reference || !entId) return PRO_TK_BAD_INPUTS;
    const ItemRef& r = reference->item;
    if (!r.owner || !IsLiveModel(r.owner) || (r.type != PRO_SURFACE && r.type != PRO_EDGE) ||
        !ItemExists(*r.owner, r.type, r.id))
        return PRO_TK_BAD_INPUTS;
    section->projections.push_back(r);
    // Reference ids live apart from the entity ids, so that the profile's numbering stays as it was.
    *entId = 1000000 + static_cast<int>(section->projections.size());
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
