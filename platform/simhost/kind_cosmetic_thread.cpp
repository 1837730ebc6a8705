// Cosmetic threads of the simulated host: a feature record on a cylinder or cone of the solid, with its
// diameter, start face and depth or end edge; it adds no geometry.
#include "platform/simhost/host_api.h"

namespace simhost {

bool EvalCosmeticThread(Model& m, Feature& f, const FeaturePlace&, const geom::Shape& prev, geom::Shape& out,
                        EvalError& err) {
    err.elemId = PRO_E_FEATURE_TREE;
    std::string& error = err.text;
    out = prev;
    const ProElementHandle* root = f.tree.get();
    const ProElementHandle* surf = FindChild(root, PRO_E_THRD_SURF);
    geom::SurfaceData sd;
    if (!surf || surf->kind != ValueKind::Reference || (surf->ref.owner && surf->ref.owner != &m) ||
        !prev.FaceSurface(surf->ref.id, sd) ||
        (sd.type != geom::SurfaceType::Cylinder && sd.type != geom::SurfaceType::Cone)) {
        error = "the thread's surface is not a cylinder or cone of the solid";
        return false;
    }
    double diameter = 0;
    if (!DoubleAt(root, {PRO_E_THRD_DIAMETER}, diameter) || !(diameter > 0)) {
        error = "the thread has no diameter";
        return false;
    }
    const ProElementHandle* start = FindChild(root, PRO_E_THRD_START_REF);
    if (!start || start->kind != ValueKind::Reference || !prev.FaceSurface(start->ref.id, sd)) {
        error = "the thread's start face is not a face of the solid";
        return false;
    }
    int through = 0;
    IntAt(root, {PRO_E_THRD_DEPTH, PRO_E_THRD_DEPTH_TYPE}, through);
    double depth = 0;
    if (through ? !FindPath(root, {PRO_E_THRD_DEPTH, PRO_E_THRD_END_REF})
                : !DoubleAt(root, {PRO_E_THRD_DEPTH, PRO_E_THRD_DEPTH_VALUE}, depth) || !(depth > 0)) {
        error = through ? "the through thread has no end reference" : "the thread has no depth";
        return false;
    }
    return true;
}

}  // namespace simhost
