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

// How the section turns along the trajectory, from the tree's frame setup; a pivot frame also names the datum
// plane whose normal the section keeps its angle to.
bool FrameMode(Model& m, const ProElementHandle* tree, geom::SweepFrameMode& mode, geom::Vec3& pivotNormal,
               std::string& why) {
    int setup = PRO_FRAME_NORM_ORIGIN;
    IntAt(tree, {PRO_E_SWP_TRAJECTORIES, PRO_E_SWP_FRAME, PRO_E_SWP_FRAME_SETUP}, setup);
    if (setup == PRO_FRAME_PIVOT_DIR) {
        const ProElementHandle* dir = FindPath(tree, {PRO_E_SWP_TRAJECTORIES, PRO_E_SWP_FRAME, PRO_E_SWP_FRAME_DIR,
                                                      PRO_E_SWP_FRAME_DIR_REF_COMP, PRO_E_SWP_FRAME_DIR_REF});
        const Datum* plane =
            dir && dir->kind == ValueKind::Reference ? FindDatum(m, PRO_SURFACE, dir->ref.id) : nullptr;
        if (!plane) {
            why = "the pivot direction of the sweep frame is not a datum plane";
            return false;
        }
        mode = geom::SweepFrameMode::Pivot;
        pivotNormal = plane->frame.z;
    } else if (setup == PRO_FRAME_KEEP_ORIENTATION) {
        mode = geom::SweepFrameMode::Frenet;
    } else if (setup != PRO_FRAME_NORM_ORIGIN) {
        why = "sweep frame setup " + std::to_string(setup) + " is not supported";
        return false;
    }
    return true;
}

// The section's place at the trajectory's start. A pivot frame keeps the section normal to the trajectory's
// projection onto the plane across the pivot direction, so the section plane holds that direction: a coil
// round an axis gets its section in the plane through the axis.
bool StartFrame(Model& m, const ProElementHandle* tree, const geom::Shape& shape, geom::Frame& frame,
                std::vector<int>& curves, geom::SweepFrameMode& mode, geom::Vec3& pivotNormal, std::string& why) {
    if (!TrajectoryCurves(m, tree, shape, curves, why)) return false;
    if (!FrameMode(m, tree, mode, pivotNormal, why)) return false;
    geom::Status st = geom::TrajectoryStart(shape, curves, frame);
    if (!st) {
        why = st.message;
        return false;
    }
    if (mode != geom::SweepFrameMode::Pivot) return true;
    const geom::Vec3 pivot = geom::Normalized(pivotNormal);
    const geom::Vec3 across = frame.z - pivot * geom::Dot(frame.z, pivot);
    if (geom::Length(across) <= 1e-9) {
        why = "the trajectory starts along the pivot direction of the sweep frame";
        return false;
    }
    frame = geom::PlaneFrame(frame.origin, geom::Normalized(across), frame.x);
    return true;
}

}  // namespace

void CompleteSweepTree(Model& m, Feature& f) {
    if (f.form != PRO_SWEEP) return;
    ProElementHandle* sec = FindPath(f.tree.get(), {PRO_E_SWP_PROFILE, PRO_E_SWEEP_SECTION});
    if (!sec || FindChild(sec, PRO_E_SKETCHER)) return;
    geom::Frame frame;
    std::vector<int> curves;
    geom::SweepFrameMode mode = geom::SweepFrameMode::NormalToTrajectory;
    geom::Vec3 pivotNormal;
    std::string why;
    // Without a usable trajectory the host has no place for the section: it stays without a sketcher.
    if (!StartFrame(m, f.tree.get(), m.Final(), frame, curves, mode, pivotNormal, why)) return;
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
    if (!StartFrame(m, root, prev, frame, op.curveIds, op.mode, op.pivotNormal, error)) return false;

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
