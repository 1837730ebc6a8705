// Hole features of the simulated host: a straight drilled hole, optionally counterbored or countersunk, with
// a flat or pointed bottom, placed at a datum point on a surface or datum plane and drilled into the material
// for its depth. The hole is the revolved half-profile of its shape, cut from the part.
#include <cmath>
#include <vector>

#include "platform/simhost/host_api.h"
#include "platform/math_constants.h"

namespace simhost {
namespace {
struct HoleShape {
    double diameter = 0, depth = 0;
    double drillAngle = 180;  // 180: flat bottom
    bool cbore = false, csink = false;
    double cboreDiameter = 0, cboreDepth = 0;
    double csinkDiameter = 0, csinkAngle = 90;
};

bool ReadShape(const ProElementHandle* tree, HoleShape& h, std::string& why) {
    const ProElementHandle* shape = FindChild(tree, PRO_E_HOLE_SHAPE);
    if (!shape) {
        why = "the hole has no shape";
        return false;
    }
    if (!DoubleAt(shape, {PRO_E_HOLE_DRILL_DIAMETER}, h.diameter) &&
        !DoubleAt(shape, {PRO_E_HOLE_DIAMETER}, h.diameter)) {
        why = "the hole has no diameter";
        return false;
    }
    if (!DoubleAt(shape, {PRO_E_HOLE_DRILL_DEPTH}, h.depth) && !DoubleAt(shape, {PRO_E_HOLE_DEPTH_VALUE}, h.depth)) {
        why = "the hole has no depth";
        return false;
    }
    DoubleAt(shape, {PRO_E_HOLE_DRILL_ANGLE}, h.drillAngle);
    int flag = -1;
    h.cbore = IntAt(shape, {PRO_E_HOLE_CBORE}, flag) && flag == PRO_HOLE_CBORE_ON;
    if (h.cbore && (!DoubleAt(shape, {PRO_E_HOLE_CBORE_DIAMETER}, h.cboreDiameter) ||
                    !DoubleAt(shape, {PRO_E_HOLE_CBORE_DEPTH}, h.cboreDepth))) {
        why = "the counterbore has no diameter or depth";
        return false;
    }
    flag = -1;
    h.csink = IntAt(shape, {PRO_E_HOLE_CSINK}, flag) && flag == PRO_HOLE_CSINK_ON;
    if (h.csink && !DoubleAt(shape, {PRO_E_HOLE_CSINK_DIAMETER}, h.csinkDiameter)) {
        why = "the countersink has no diameter";
        return false;
    }
    if (h.csink) DoubleAt(shape, {PRO_E_HOLE_CSINK_ANGLE}, h.csinkAngle);
    if (!(h.diameter > 0) || !(h.depth > 0) || !std::isfinite(h.diameter) || !std::isfinite(h.depth)) {
        why = "the hole's diameter and depth must be positive";
        return false;
    }
    if (!(h.drillAngle > 0 && h.drillAngle <= 180)) {
        why = "the drill angle must lie in (0, 180]";
        return false;
    }
    if (h.cbore && !(h.cboreDiameter > h.diameter && h.cboreDepth > 0 && h.cboreDepth < h.depth)) {
        why = "the counterbore must be wider than the hole and shallower than its depth";
        return false;
    }
    if (h.csink && !(h.csinkDiameter > h.diameter && h.csinkAngle > 0 && h.csinkAngle < 180)) {
        why = "the countersink must be wider than the hole, its angle in (0, 180)";
        return false;
    }
    if (h.csink && (h.csinkDiameter - h.diameter) / 2 / std::tan(h.csinkAngle * kPi / 360) >= h.depth) {
        why = "the countersink is deeper than the hole";
        return false;
    }
    return true;
}

// The half profile (radius, depth below the placement) from the axis at the top round to the axis at the bottom.
std::vector<geom::Vec2> Profile(const HoleShape& h) {
    const double r = h.diameter / 2;
    std::vector<geom::Vec2> pts = {{0, 0}};
    if (h.cbore) {
        pts.push_back({h.cboreDiameter / 2, 0});
        pts.push_back({h.cboreDiameter / 2, h.cboreDepth});
        pts.push_back({r, h.cboreDepth});
    } else if (h.csink) {
        pts.push_back({h.csinkDiameter / 2, 0});
        pts.push_back({r, (h.csinkDiameter / 2 - r) / std::tan(h.csinkAngle * kPi / 360)});
    } else {
        pts.push_back({r, 0});
    }
    pts.push_back({r, h.depth});
    if (h.drillAngle < 180 - 1e-9) pts.push_back({0, h.depth + r / std::tan(h.drillAngle * kPi / 360)});
    else pts.push_back({0, h.depth});
    return pts;
}

// Where the hole starts and which way it goes: from the datum point (on the placement plane) into the
// material, against the outward normal of the placement face, or against a datum plane's normal.
bool PlacementOf(Model& m, const geom::Shape& shape, const ProElementHandle* tree, geom::Vec3& start, geom::Vec3& drill,
                 std::string& why) {
    const ProElementHandle* point = FindPath(tree, {PRO_E_HOLE_PLACEMENT, PRO_E_HOLE_PLACEMENT_POINT});
    const ProElementHandle* ref = FindPath(tree, {PRO_E_HOLE_PLACEMENT, PRO_E_HOLE_PLACEMENT_REF});
    if (!point || point->kind != ValueKind::Reference || !ref || ref->kind != ValueKind::Reference) {
        why = "the hole has no placement point or placement reference";
        return false;
    }
    const Datum* p = point->ref.type == PRO_POINT && (!point->ref.owner || point->ref.owner == &m)
                         ? FindDatum(m, PRO_POINT, point->ref.id)
                         : nullptr;
    if (!p) {
        why = "the placement point is not a datum point of the part";
        return false;
    }
    start = p->frame.origin;
    const ItemRef& r = ref->ref;
    if ((r.owner && r.owner != &m) || r.type != PRO_SURFACE) {
        why = "the placement reference is not a surface or datum plane of the part";
        return false;
    }
    if (const Datum* plane = FindDatum(m, PRO_SURFACE, r.id)) {
        drill = plane->frame.z * -1.0;
        start = start - plane->frame.z * geom::Dot(start - plane->frame.origin, plane->frame.z);
        return true;
    }
    geom::SurfaceData sd;
    if (!shape.FaceSurface(r.id, sd)) {
        why = "the placement surface is not in the part";
        return false;
    }
    if (sd.type == geom::SurfaceType::Plane) {
        geom::Vec3 n = sd.reversed ? sd.frame.z * -1.0 : sd.frame.z;
        drill = n * -1.0;
        start = start - n * geom::Dot(start - sd.frame.origin, n);
        return true;
    }
    geom::Nearest near;
    geom::SurfaceEval ev;
    if (!shape.NearestOnFace(r.id, start, near) || !shape.FaceEval(r.id, near.u, near.v, ev)) {
        why = "the placement surface has no normal at the point";
        return false;
    }
    drill = ev.normal * -1.0;
    return true;
}

// The hole of the feature's tree drilled into prev, its geometry named and placed by `at`; false with the
// reason when the tree or the placement does not make a hole.
bool DrillHole(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
               std::string& why) {
    HoleShape h;
    if (!ReadShape(f.tree.get(), h, why)) return false;
    geom::Vec3 start, drill;
    if (!PlacementOf(m, prev, f.tree.get(), start, drill, why)) return false;
    drill = geom::Normalized(at.Direction(drill));
    start = at.Point(start);

    geom::RevolveOp op;
    op.featureId = at.featureId;
    op.cut = true;
    geom::Frame& fr = op.section.frame;
    fr.origin = start;
    fr.y = drill;
    fr.x = geom::Normalized(geom::Cross(drill, std::fabs(drill.x) < 0.9 ? geom::Vec3{1, 0, 0} : geom::Vec3{0, 1, 0}));
    fr.z = geom::Cross(fr.x, fr.y);
    const std::vector<geom::Vec2> pts = Profile(h);
    for (size_t i = 0; i < pts.size(); ++i) {
        geom::SectionEntity e;
        e.id = static_cast<int>(i) + 1;
        e.kind = geom::EntityKind::Line;
        e.p1 = pts[i];
        e.p2 = pts[(i + 1) % pts.size()];
        op.section.entities.push_back(e);
    }
    op.axisStart = start;
    op.axisEnd = start + drill;
    geom::Status st = geom::Revolve(prev, op, m.ids, out);
    if (!st) why = "the hole cannot be drilled: " + st.message;
    return st.ok;
}

}  // namespace

bool EvalHole(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out, EvalError& err) {
    std::string why;
    bool ok = DrillHole(m, f, at, prev, out, why);
    if (!ok) err = {why, PRO_E_HOLE_SHAPE};
    return ok;
}

}  // namespace simhost
