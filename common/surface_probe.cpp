/*
 * Measures edges and surfaces of a Creo solid near a given point and derives face normals and the
 * angle between two faces from them. The point probes project the point onto the geometry,
 * evaluate there and copy what they need out of the geometry data before freeing it. The edge
 * functions first find the two neighbouring surfaces, then either turn them into model items or
 * probe them. Failed toolkit calls are reported through return values or an unset valid flag, with
 * no logging.
 */
#include "common/surface_probe.h"

#include <algorithm>
#include <cmath>

#include "common/vec3.h"

namespace zelto {

bool EdgeNeighbours(const ProGeomitem& edgeItem, ProSurface* s1, ProSurface* s2) {
    // The toolkit call takes a non-const pointer, so it works on a copy.
    ProGeomitem item = edgeItem;
    ProEdge edge = nullptr;
    if (ProGeomitemToEdge(&item, &edge) != PRO_TK_NO_ERROR || !edge) return false;
    ProEdge e1 = nullptr, e2 = nullptr;
    *s1 = *s2 = nullptr;
    if (ProEdgeNeighborsGet(edge, &e1, &e2, s1, s2) != PRO_TK_NO_ERROR) return false;
    // An edge with a surface on one side only counts as a failure, even though one of the outputs
    // is then set.
    return *s1 && *s2;
}

EdgePointProbe ProbeEdgeAtPoint(ProEdge edge, const Vec3& point) {
    // The valid flag is set only at the very end, so each early return hands back a probe the
    // caller must not use.
    EdgePointProbe probe;
    Pro3dPnt p{point[0], point[1], point[2]};
    double t = 0;
    if (ProEdgeParamEval(edge, p, &t) != PRO_TK_NO_ERROR) return probe;
    // Edge parameters run from 0 to 1. A point past an end is measured against that end, and the
    // distance then includes the overshoot.
    t = std::clamp(t, 0.0, 1.0);
    Pro3dPnt pos{0, 0, 0};
    ProVector d1{0, 0, 0}, d2{0, 0, 0}, dir{0, 0, 0};
    if (ProEdgeXyzdataEval(edge, t, pos, d1, d2, dir) != PRO_TK_NO_ERROR) return probe;
    probe.point = FromArray(pos);
    probe.distance = Norm(Sub(probe.point, point));
    Vec3 d = FromArray(dir);
    // Falls back to the first derivative when the evaluated direction vanishes. If both do, the
    // probe's direction keeps its default and the probe is still valid.
    if (Norm(d) < 1e-12) d = FromArray(d1);
    double n = Norm(d);
    if (n >= 1e-12) probe.direction = Scale(d, 1.0 / n);
    double length = 0;
    // Length, type and arc data are optional extras: a failure here leaves their defaults and does
    // not invalidate the probe.
    if (ProEdgeLengthEval(edge, &length) == PRO_TK_NO_ERROR) probe.length = length;
    int type = -1;
    if (ProEdgeTypeGet(edge, &type) == PRO_TK_NO_ERROR) probe.type = type;
    ProGeomitemdata* data = nullptr;
    if (ProEdgeDataGet(edge, &data) == PRO_TK_NO_ERROR && data) {
        const ProCurvedata* c = data->p_curve_data;
        if (c && (probe.type == PRO_ENT_ARC || probe.type == PRO_ENT_CIRCLE)) {
            probe.hasCenter = probe.hasRadius = true;
            probe.center = FromArray(c->origin);
            probe.radius = c->radius;
        }
        ProGeomitemdataFree(&data);
    }
    probe.valid = true;
    return probe;
}

SurfacePointProbe ProbeSurfaceAtPoint(ProSolid solid, ProSurface surface, const Vec3& point) {
    SurfacePointProbe probe;
    Pro3dPnt p{point[0], point[1], point[2]};
    ProUvParam uv{0, 0};
    if (ProSurfaceParamEval(solid, surface, p, uv) != PRO_TK_NO_ERROR) return probe;
    Pro3dPnt pos{0, 0, 0};
    ProVector d1[2] = {{0, 0, 0}, {0, 0, 0}};
    ProVector d2[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    ProVector normal{0, 0, 0};
    if (ProSurfaceXyzdataEval(surface, uv, pos, d1, d2, normal) != PRO_TK_NO_ERROR) return probe;
    probe.point = FromArray(pos);
    probe.distance = Norm(Sub(probe.point, point));
    Vec3 n = FromArray(normal);
    double len = Norm(n);
    // Without a normal the probe stays invalid, although its point and distance are already filled
    // in.
    if (len < 1e-12) return probe;
    n = Scale(n, 1.0 / len);
    double sign = 1.0;
    ProGeomitemdata* data = nullptr;
    if (ProSurfaceDataGet(surface, &data) == PRO_TK_NO_ERROR && data) {
        if (const ProSurfacedata* s = data->p_surface_data) {
            probe.surfaceType = s->type;
            double du = s->uv_max[0] - s->uv_min[0], dv = s->uv_max[1] - s->uv_min[1];
            // The slack is a millionth of each parameter range: a range of 0 to 50 accepts values
            // down to -0.00005. The test covers the parameter box only, so a point inside a hole
            // of the face still counts as inside.
            double tu = (du > 0 ? du : 1.0) * 1e-6, tv = (dv > 0 ? dv : 1.0) * 1e-6;
            probe.insideUv = s->uv_min[0] - tu <= uv[0] && uv[0] <= s->uv_max[0] + tu && s->uv_min[1] - tv <= uv[1] &&
                             uv[1] <= s->uv_max[1] + tv;
            // Reversed surfaces get their normal flipped when it is stored below.
            if (s->orient == -1) sign = -1.0;
        }
        ProGeomitemdataFree(&data);
    }
    // -3 stands for a type not read yet, so the direct query runs only when the surface data gave
    // none.
    if (probe.surfaceType == -3) {
        int type = -3;
        if (ProSurfaceTypeGet(surface, &type) == PRO_TK_NO_ERROR) probe.surfaceType = type;
    }
    probe.normal = Scale(n, sign);
    probe.valid = true;
    return probe;
}

// Returns the normal as evaluated; the orientation flag that ProbeSurfaceAtPoint applies is not
// used here.
bool SurfaceNormalAtUvCentre(ProSurface surface, Vec3* out) {
    if (!out) return false;
    ProGeomitemdata* data = nullptr;
    if (ProSurfaceDataGet(surface, &data) != PRO_TK_NO_ERROR || !data) return false;
    const ProSurfacedata* s = data->p_surface_data;
    if (!s) {
        ProGeomitemdataFree(&data);
        return false;
    }
    // Computed before the data is freed, because s points into it. The centre of the parameter box
    // may lie outside a trimmed face.
    ProUvParam uv{(s->uv_min[0] + s->uv_max[0]) / 2, (s->uv_min[1] + s->uv_max[1]) / 2};
    ProGeomitemdataFree(&data);
    Pro3dPnt pos{0, 0, 0};
    ProVector d1[2] = {{0, 0, 0}, {0, 0, 0}};
    ProVector d2[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    ProVector normal{0, 0, 0};
    if (ProSurfaceXyzdataEval(surface, uv, pos, d1, d2, normal) != PRO_TK_NO_ERROR) return false;
    Vec3 n = FromArray(normal);
    double len = Norm(n);
    // Written as a negation so that a NaN length is rejected too.
    if (!(len > 1e-9)) return false;
    *out = Scale(n, 1.0 / len);
    return true;
}

bool EdgeAdjacentSurfaces(ProSolid solid, const ProGeomitem& edge, ProGeomitem* surface1, ProGeomitem* surface2) {
    if (!solid || !surface1 || !surface2) return false;
    ProSurface s[2] = {nullptr, nullptr};
    if (!EdgeNeighbours(edge, &s[0], &s[1])) return false;
    ProGeomitem* outs[2] = {surface1, surface2};
    for (int i = 0; i < 2; ++i) {
        int id = 0;
        if (ProSurfaceIdGet(s[i], &id) != PRO_TK_NO_ERROR) return false;
        // If the second surface fails, surface1 is already filled, so the outputs count only on
        // true.
        if (ProModelitemInit(solid, id, PRO_SURFACE, outs[i]) != PRO_TK_NO_ERROR) return false;
    }
    return true;
}

bool EdgeAdjacentSurfaceNormals(ProSolid solid, const ProGeomitem& edge, ProGeomitem* surface1, ProGeomitem* surface2,
                                Vec3* normal1, Vec3* normal2) {
    if (!normal1 || !normal2 || !EdgeAdjacentSurfaces(solid, edge, surface1, surface2)) return false;
    ProSurface s1 = nullptr, s2 = nullptr;
    // Resolves the items just filled in, so EdgeAdjacentSurfaces has to succeed first.
    if (ProGeomitemToSurface(surface1, &s1) != PRO_TK_NO_ERROR || !s1) return false;
    if (ProGeomitemToSurface(surface2, &s2) != PRO_TK_NO_ERROR || !s2) return false;
    return SurfaceNormalAtUvCentre(s1, normal1) && SurfaceNormalAtUvCentre(s2, normal2);
}

bool EdgeDihedralAngle(ProSolid solid, const ProGeomitem& edge, const Vec3& point, double* degrees) {
    if (!degrees) return false;
    *degrees = 0;
    if (!solid) return false;
    ProSurface s1 = nullptr, s2 = nullptr;
    if (!EdgeNeighbours(edge, &s1, &s2)) return false;
    SurfacePointProbe p1 = ProbeSurfaceAtPoint(solid, s1, point);
    SurfacePointProbe p2 = ProbeSurfaceAtPoint(solid, s2, point);
    // The type serves as the success test: a probe that failed early never got one, so its normal
    // is not used.
    if (p1.surfaceType == -3 || p2.surfaceType == -3) return false;
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    // Equal normals give 180 degrees, a flat joint, and perpendicular ones give 90; convex and
    // concave edges are not told apart.
    double c = std::clamp(Dot(p1.normal, p2.normal), -1.0, 1.0);
    *degrees = 180.0 - std::acos(c) * 180.0 / kPi;
    return true;
}

}  // namespace zelto
