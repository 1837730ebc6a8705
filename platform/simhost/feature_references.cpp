// What features take from their references: the plane of a datum plane or face, the point of a datum point
// or coordinate system, the line of an axis, edge or cylinder.
#include <cmath>

#include "platform/simhost/host_api.h"

namespace simhost {

// Datum planes are tried before faces of the final shape, and out is written only when the result
// is true. A reference without an owner counts as one of m.
bool PlaneOfRef(Model& m, const ItemRef& r, geom::Frame& out) {
    if (r.owner && r.owner != &m) return false;
    if (r.type != PRO_SURFACE) return false;
    if (const Datum* d = FindDatum(m, PRO_SURFACE, r.id)) {
        out = d->frame;
        return true;
    }
    geom::SurfaceData sd;
    if (!m.Final().FaceData(r.id, sd) || sd.type != geom::SurfaceType::Plane) return false;
    out = sd.frame;
    // Turning y along with z is a half turn about x, which keeps the frame right-handed; negating
    // z alone would mirror it.
    if (sd.reversed) {
        out.z = out.z * -1.0;
        out.y = out.y * -1.0;
    }
    return true;
}

bool PointOfRef(Model& m, const ItemRef& r, geom::Vec3& out) {
    if (r.owner && r.owner != &m) return false;
    if (r.type == PRO_POINT || r.type == PRO_CSYS) {
        if (const Datum* d = FindDatum(m, r.type, r.id)) {
            out = d->frame.origin;
            return true;
        }
    }
    return false;
}

bool AxisOfReference(Model& m, const ItemRef& r, geom::Vec3& p, geom::Vec3& d) {
    if (r.owner && r.owner != &m) return false;
    if (r.type == PRO_AXIS) {
        if (const Datum* a = FindDatum(m, PRO_AXIS, r.id)) {
            p = a->frame.origin;
            d = a->frame.z;
            return true;
        }
        return false;
    }
    if (r.type == PRO_SURFACE) {
        geom::SurfaceData sd;
        // A cone gives its axis as well as a cylinder.
        if (m.Final().FaceData(r.id, sd) &&
            (sd.type == geom::SurfaceType::Cylinder || sd.type == geom::SurfaceType::Cone)) {
            p = sd.frame.origin;
            d = sd.frame.z;
            return true;
        }
    }
    if (r.type == PRO_EDGE) {
        geom::EdgeData ed;
        if (m.Final().EdgeInfo(r.id, ed) && ed.type == geom::EdgeType::Line) {
            p = ed.start;
            // The direction runs from start to end, so its sign follows the edge's own direction.
            d = geom::Normalized(ed.end - ed.start);
            return true;
        }
    }
    return false;
}

geom::Frame FrameFromNormal(const geom::Vec3& o, const geom::Vec3& n) {
    geom::Frame f;
    f.origin = o;
    f.z = geom::Normalized(n);
    // The helper axis must not be nearly parallel to z, or the cross product would vanish. Normal
    // (0,0,1) takes (1,0,0), giving y (0,1,0) and x (1,0,0); normal (1,0,0) takes (0,1,0) instead.
    geom::Vec3 ref = std::fabs(f.z.x) < 0.9 ? geom::Vec3{1, 0, 0} : geom::Vec3{0, 1, 0};
    f.y = geom::Normalized(geom::Cross(f.z, ref));
    // Already of unit length, since y and z are perpendicular unit vectors.
    f.x = geom::Cross(f.y, f.z);
    return f;
}

}  // namespace simhost
