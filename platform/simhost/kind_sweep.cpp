// Sweeps of the simulated host: the trajectory read from the tree's curve collection, the internal section
// the host places at the trajectory's start, and the evaluation into a swept protrusion or cut.
#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

// The curves (or solid edges) the trajectory's collection names, in its order; a feature reference stands for
// every curve of that feature.
bool TrajectoryCurves(Model& m, const ProElementHandle* tree, const geom::Shape& shape, std::vector<int>& curves,
                      std::string& why) {
    const ProElementHandle* e = FindPath(tree, {PRO_E_SWP_TRAJECTORIES, PRO_E_SWP_TRAJ, PRO_E_SWP_TRAJ_REF,
                                                PRO_E_STD_SEC_SELECT, PRO_E_STD_CURVE_COLLECTION_APPL});
    if (!e || e->kind != ValueKind::Collection || !e->collection) {
        why = "the sweep has no trajectory";
        return false;
    }
    for (const CollectionData::Instruction& in : e->collection->instructions)
        for (const ItemRef& r : in.refs) {
            if (r.owner && r.owner != &m) continue;
            if (r.type == PRO_CURVE || r.type == PRO_COMP_CRV || r.type == PRO_EDGE) {
                curves.push_back(r.id);
            } else if (r.type == PRO_FEATURE) {
                for (int id : shape.Curves())
                    if (shape.FeatureOf(id) == r.id) curves.push_back(id);
            }
        }
    if (curves.empty()) {
        why = "the sweep's trajectory names no curve";
        return false;
    }
    return true;
}

bool StartFrame(Model& m, const ProElementHandle* tree, const geom::Shape& shape, geom::Frame& frame,
                std::vector<int>& curves, std::string& why) {
    if (!TrajectoryCurves(m, tree, shape, curves, why)) return false;
    geom::Status st = geom::TrajectoryStart(shape, curves, frame);
    if (!st) why = st.message;
    return st.ok;
}

}  // namespace

void CompleteSweepTree(Model& m, Feature& f) {
    if (f.form != PRO_SWEEP) return;
    ProElementHandle* sec = FindPath(f.tree.get(), {PRO_E_SWP_PROFILE, PRO_E_SWEEP_SECTION});
    if (!sec || FindChild(sec, PRO_E_SKETCHER)) return;
    geom::Frame frame;
    std::vector<int> curves;
    std::string why;
    // Without a usable trajectory the host has no place for the section: it stays without a sketcher.
    if (!StartFrame(m, f.tree.get(), m.Final(), frame, curves, why)) return;
    ProElementHandle* sk = AddChild(sec, PRO_E_SKETCHER);
    sk->kind = ValueKind::Special;
    sk->section = NewSection(frame);
    sk->section->epsilon = 1e-6 / m.MmPerUnit();
}

bool EvaluateSweep(Model& m, const Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error) {
    const ProElementHandle* root = f.tree.get();
    geom::SweepOp op;
    op.featureId = f.id;
    geom::Frame frame;
    if (!StartFrame(m, root, prev, frame, op.curveIds, error)) return false;

    // The section: the referenced sketch's entities, else what was sketched in the internal section; either
    // drawn in the frame at the trajectory's start.
    const ProSectionHandle* sec = nullptr;
    const ProElementHandle* use = FindPath(root, {PRO_E_SWP_PROFILE, PRO_E_SWEEP_SECTION, PRO_E_SEC_USE_SKETCH});
    if (use && use->kind == ValueKind::Reference) {
        const Feature* sk = use->ref.owner == &m || !use->ref.owner ? m.FindFeature(use->ref.id) : nullptr;
        if (!sk || sk->type != PRO_FEAT_CURVE || !(sec = SectionOfTree(sk->tree.get()))) {
            error = "the sweep's section sketch is not a sketched curve of this model";
            return false;
        }
    } else {
        const ProElementHandle* sk = FindPath(root, {PRO_E_SWP_PROFILE, PRO_E_SWEEP_SECTION, PRO_E_SKETCHER});
        if (sk && sk->kind == ValueKind::Special && sk->section && !sk->section->entities.empty())
            sec = sk->section.get();
    }
    if (!sec) {
        error = "the sweep has no section";
        return false;
    }
    op.section = ToGeomSection(*sec);
    op.section.frame = frame;

    int setup = PRO_FRAME_NORM_ORIGIN;
    IntAt(root, {PRO_E_SWP_TRAJECTORIES, PRO_E_SWP_FRAME, PRO_E_SWP_FRAME_SETUP}, setup);
    if (setup == PRO_FRAME_PIVOT_DIR) {
        const ProElementHandle* dir = FindPath(root, {PRO_E_SWP_TRAJECTORIES, PRO_E_SWP_FRAME, PRO_E_SWP_FRAME_DIR,
                                                      PRO_E_SWP_FRAME_DIR_REF_COMP, PRO_E_SWP_FRAME_DIR_REF});
        const Datum* plane =
            dir && dir->kind == ValueKind::Reference ? FindDatum(m, PRO_SURFACE, dir->ref.id) : nullptr;
        if (!plane) {
            error = "the pivot direction of the sweep frame is not a datum plane";
            return false;
        }
        op.mode = geom::SweepFrameMode::Pivot;
        op.pivotNormal = plane->frame.z;
    } else if (setup == PRO_FRAME_KEEP_ORIENTATION) {
        op.mode = geom::SweepFrameMode::Frenet;
    } else if (setup != PRO_FRAME_NORM_ORIGIN) {
        error = "sweep frame setup " + std::to_string(setup) + " is not supported";
        return false;
    }
    op.cut = f.type == PRO_FEAT_CUT;
    geom::Status st = geom::Sweep(prev, op, m.ids, out);
    if (!st) error = st.message;
    return st.ok;
}

bool EvalSweep(Model& m, Feature& f, const FeaturePlace&, const geom::Shape& prev, geom::Shape& out, EvalError& err) {
    std::string text;
    bool ok = EvaluateSweep(m, f, prev, out, text);
    if (!ok) err = {text, PRO_E_SWP_PROFILE};
    return ok;
}

}  // namespace simhost
