// The mirror of chosen features, a general merge (type 1238) that the user interface's mirror tool makes
// (ui_macros.cpp): 3182 = 1, one feature reference per mirrored feature in 3161, the datum plane in 3162.
//
// What it copies is the material each mirrored feature changed when it was built: what the part gained from
// the feature is mirrored and added, what it lost is mirrored and removed. The copies follow the features at
// every regeneration; a mirrored feature that was deleted makes the mirror fail.
#include "platform/simhost/geom/geom_merge.h"
#include "platform/simhost/host_api.h"

namespace simhost {

// features.cpp: the part after a feature, evaluated again when its result was not kept.
geom::Shape ResultAfter(Model& m, int index);

bool IsFeatureMirrorTree(const ProElementHandle* tree) {
    int kind = 0;
    return IntAt(tree, {kElemMirrorKind}, kind) && kind == kMirrorKindFeatures;
}

bool EvaluateFeatureMirror(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error) {
    ProElementHandle* items = FindChild(f.tree.get(), kElemMirrorItems);
    if (!items || items->kind != ValueKind::References || items->refs.empty()) {
        error = "the mirror names no features";
        return false;
    }
    const int self = m.IndexOf(f.id);
    std::vector<geom::MaterialChange> changes;
    for (const ItemRef& r : items->refs) {
        const int k = r.type == PRO_FEATURE && (!r.owner || r.owner == &m) ? m.IndexOf(r.id) : -1;
        if (k < 0 || (self >= 0 && k >= self)) {
            error = "the mirrored feature " + std::to_string(r.id) + " is not an earlier feature of this part";
            return false;
        }
        geom::MaterialChange change;
        change.before = ResultAfter(m, k - 1);
        change.after = ResultAfter(m, k);
        changes.push_back(change);
    }
    ProElementHandle* plane = FindChild(f.tree.get(), kElemMirrorPlane);
    geom::Frame frame;
    if (!plane || plane->kind != ValueKind::Reference || !MirrorPlaneOf(m, plane->ref, prev, frame)) {
        error = "the mirror plane is not a datum plane or planar face of this part";
        return false;
    }
    geom::Status st = geom::MirrorChanges(prev, changes, frame, f.id, m.ids, out);
    if (!st) error = st.message;
    return st.ok;
}

}  // namespace simhost
