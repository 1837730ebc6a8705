// Surface copies of the simulated host: the faces of the tree's surface collection copied into one new quilt.
#include "platform/simhost/host_api.h"

namespace simhost {

bool EvalSurfaceCopy(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                     EvalError& err) {
    // The element is set before any check, so each failure below only has to write the text; error
    // is an alias for err.text.
    err.elemId = PRO_E_FEATURE_TREE;
    std::string& error = err.text;
    const ProElementHandle* c =
        FindPath(f.tree.get(), {PRO_E_GCOPY_REFS, PRO_E_GCOPY_SURFS, PRO_E_STD_SURF_COLLECTION_APPL});
    if (!c || c->kind != ValueKind::Collection || !c->collection) {
        error = "the surface copy has no surface collection";
        return false;
    }
    std::vector<int> faces;
    for (const CollectionData::Instruction& in : c->collection->instructions) {
        // Instructions not marked as include are passed over before their references are checked,
        // so they neither add faces nor cause an error.
        if (!in.include) continue;
        for (const ItemRef& r : in.refs) {
            if ((r.owner && r.owner != &m) || r.type != PRO_SURFACE) {
                error = "the surface copy's collection names something that is no face of this model";
                return false;
            }
            // Ids are handed on in collection order, with repeats kept, unlike in EvalRound and
            // EvalShell. An empty list is also left to CopySurfaces.
            faces.push_back(r.id);
        }
    }
    geom::Status st = geom::CopySurfaces(prev, at.featureId, faces, m.ids, out);
    if (!st) error = st.message;
    return st.ok;
}

}  // namespace simhost
