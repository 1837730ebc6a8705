// The placement reference of a hole: the geometry at the location, a plane of the same orientation found on
// a ring of probes around it, or a datum plane made through it normal to the drill axis.
#include <cmath>

#include "brimlet/detail/hole.h"
#include "brimlet/refs/datum.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/math_constants.h"

using nlohmann::json;

namespace zelto {
namespace {
// Radii are tried from the nearest outwards. For a diameter of 10 the first ring is at 7.5,
// outside the wall of an earlier hole of the same diameter at 5, and the last at 60.
const double kRingRadii[] = {0.75, 1.0, 1.5, 2.5, 4.0, 6.0};  // times the diameter

// Whether the selection is a plane normal to d through p; the dot product and distance for the log.
bool IsPlaneThrough(ProSelection sel, const double p[3], const double d[3], double* dot, double* dist) {
    // The distance is measured from the location p, not from the probe that hit the surface, so a
    // parallel face on another level is refused. dot and dist are written only when the surface is
    // a plane.
    ProModelitem item{};
    ProSurface surface = nullptr;
    ProGeomitemdata* data = nullptr;
    if (ProSelectionModelitemGet(sel, &item) != PRO_TK_NO_ERROR ||
        ProGeomitemToSurface(&item, &surface) != PRO_TK_NO_ERROR ||
        ProSurfaceDataGet(surface, &data) != PRO_TK_NO_ERROR || !data)
        return false;
    bool ok = false;
    if (data->p_surface_data && data->p_surface_data->type == PRO_SRF_PLANE) {
        const ProSurfacedata& sd = *data->p_surface_data;
        *dot = std::fabs(d[0] * sd.e3[0] + d[1] * sd.e3[1] + d[2] * sd.e3[2]);
        *dist = std::fabs((p[0] - sd.origin[0]) * sd.e3[0] + (p[1] - sd.origin[1]) * sd.e3[1] +
                          (p[2] - sd.origin[2]) * sd.e3[2]);
        // The absolute dot product accepts a normal pointing either way. For unit vectors the
        // limit allows a tilt of about 0.08 degrees, and the plane may miss p by less than 0.0001
        // model units.
        ok = *dot > 0.999999 && *dist < 0.0001;
    }
    ProGeomitemdataFree(&data);
    return ok;
}

// Looks for the face that once contained p by probing beside it, which helps when an earlier hole
// on the same axis has removed the material at p. At most 48 points are tried, 8 on each of 6
// rings. The caller owns the selection returned; null means no probe met a matching plane.
ProSelection RingProbe(ProMdl part, const double p[3], const double d[3], double D, const std::string& id) {
    // u and w span the ring. For a drill axis near z the x axis serves as u, because the
    // horizontal perpendicular used otherwise would shrink towards zero length. With d = (0,0,1)
    // this gives u = (1,0,0) and w = (0,1,0); with d = (1,0,0), u = (0,1,0) and w = (0,0,1).
    double u[3] = {1, 0, 0};
    if (std::fabs(d[2]) < 0.9) {
        u[0] = -d[1];
        u[1] = d[0];
        u[2] = 0;
        const double len = std::sqrt(u[0] * u[0] + u[1] * u[1]);
        if (len > 1e-9) u[0] /= len, u[1] /= len;
    }
    const double w[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
    for (double factor : kRingRadii) {
        const double r = D * factor;
        for (int k = 0; k < 8; ++k) {
            const double t = k * kPi / 4;
            Pro3dPnt q;
            for (int c = 0; c < 3; ++c) q[c] = p[c] + r * (std::cos(t) * u[c] + std::sin(t) * w[c]);
            ProSelection* found = nullptr;
            int count = 0;
            // A probe that meets nothing is normal, for instance beyond the edge of the part, so
            // the search just moves on to the next angle.
            if (ProGeometryAtPointFind(part, q, &found, &count) != PRO_TK_NO_ERROR || count < 1 || !found) continue;
            ProSelection accepted = nullptr;
            double dot = 0, dist = 0;
            for (int i = 0; i < count && !accepted; ++i)
                if (IsPlaneThrough(found[i], p, d, &dot, &dist)) accepted = found[i];
            // The accepted selection stays with the caller; the others go with the array.
            for (int i = 0; i < count; ++i)
                if (found[i] != accepted) ProSelectionFree(&found[i]);
            ProArrayFree(reinterpret_cast<ProArray*>(&found));
            if (accepted) {
                ZLOG_WARN(
                    "[hole] id=%s 放置点 (%.3f,%.3f,%.3f) 上没有几何（多半被同轴的前序孔挖穿了），改在同一张平面上偏 %.3f mm 处找到放置面（法向点积 %.6f、离面 %.3g）——孔的位置仍由基准点决定，只是面引用换了个探点",
                    id.c_str(), p[0], p[1], p[2], r, dot, dist);
                return accepted;
            }
        }
    }
    return nullptr;
}

// Last resort when no geometry is found: makes a plane in the part through p, normal to d. Unlike
// the other two ways it adds a feature to the model, so it has to stay behind them.
ProSelection DatumPlaneThrough(ProMdl part, const double p[3], const double d[3], const std::string& id,
                               const std::string& planeName) {
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len <= 1e-9) {
        ZLOG_WARN("[hole] id=%s 定位点上没有几何且 direction 是零向量 —— 基准面兜底无从谈起", id.c_str());
        return nullptr;
    }
    // The plane normal points against the drill direction, out of the material to be cut. Dividing
    // by the length here means d need not be a unit vector.
    const double n[3] = {-d[0] / len, -d[1] / len, -d[2] / len};
    // The helper axis is x unless the normal lies close to x, then y, so the cross product keeps a
    // usable length. For d = (0,0,1), n is (0,0,-1), e1 becomes (0,1,0) and e2 (1,0,0), a
    // right-handed frame with n as its third axis.
    const double a[3] = {std::fabs(n[0]) > 0.9 ? 0.0 : 1.0, std::fabs(n[0]) > 0.9 ? 1.0 : 0.0, 0};
    double e1[3] = {a[1] * n[2] - a[2] * n[1], a[2] * n[0] - a[0] * n[2], a[0] * n[1] - a[1] * n[0]};
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    if (l1 <= 1e-12) return nullptr;
    for (double& c : e1) c /= l1;
    const double e2[3] = {n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2], n[0] * e1[1] - n[1] * e1[0]};
    // Sixteen numbers, four per axis: e1, e2, the normal, then the origin p in the last four.
    const json matrix = {e1[0], e1[1], e1[2], 0, e2[0], e2[1], e2[2], 0, n[0], n[1], n[2], 0, p[0], p[1], p[2], 1};
    ProName plane{};
    ProMdl model = part;
    if (!GetPlaneNameFromMatrix(&model, matrix, planeName, plane)) {
        ZLOG_ERROR("[hole] id=%s 基准面兜底：GetPlaneNameFromMatrix 失败 —— 维持找不到", id.c_str());
        return nullptr;
    }
    ProModelitem item{};
    // The plane comes back only as a name, so its surface is looked up by that name to get
    // something that can be selected.
    if (ProModelitemByNameInit(part, PRO_SURFACE, plane, &item) != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[hole] id=%s 基准面兜底：面建成但按名找不回（name=%s）", id.c_str(), WideCStrToUtf8(plane).c_str());
        return nullptr;
    }
    ProSelection sel = nullptr;
    if (ProSelectionAlloc(nullptr, &item, &sel) != PRO_TK_NO_ERROR || !sel) return nullptr;
    ZLOG_WARN(
        "[hole] id=%s 定位点 (%.3f,%.3f,%.3f) 上没有几何（定位点在轴线/空腔，材料在后续特征才长出来）—— 改用【过定位点、法向∥孔轴】的基准面 %s 放置（源件同语义：基准面 + 深度从面起算），孔位与孔轴不变",
        id.c_str(), p[0], p[1], p[2], WideCStrToUtf8(plane).c_str());
    return sel;
}

}  // namespace

ProSelection FindHolePlacement(ProMdl part, const double p[3], const double d[3], double D, const std::string& id,
                               const std::string& planeName) {
    Pro3dPnt at = {p[0], p[1], p[2]};
    ProSelection* found = nullptr;
    int count = 0;
    const ProError s = ProGeometryAtPointFind(part, at, &found, &count);
    if (s == PRO_TK_NO_ERROR && count >= 1 && found) {
        // The first hit is taken whatever its shape or orientation; d and D matter only to the
        // fall-backs. The other selections are freed one by one before the array that held them.
        ProSelection first = found[0];
        for (int i = 1; i < count; ++i) ProSelectionFree(&found[i]);
        ProArrayFree(reinterpret_cast<ProArray*>(&found));
        return first;
    }
    if (found) ProArrayFree(reinterpret_cast<ProArray*>(&found));
    if (ProSelection ring = RingProbe(part, p, d, D, id)) return ring;
    if (ProSelection plane = DatumPlaneThrough(part, p, d, id, planeName)) return plane;
    // The status of the first search is kept to the end so that the log can tell a failed search
    // from one that found nothing.
    if (s != PRO_TK_NO_ERROR)
        ZLOG_ERROR(
            "[hole] 在放置点上找不到几何 id=%s point=(%.3f,%.3f,%.3f) ProGeometryAtPointFind=%d —— 多半是前序实体特征没建出来，孔无处安放",
            id.c_str(), p[0], p[1], p[2], static_cast<int>(s));
    else
        ZLOG_ERROR(
            "[hole] 放置点上没有可用曲面 id=%s point=(%.3f,%.3f,%.3f) n_sel=0 —— 多半是前序实体特征没建出来，孔无处安放",
            id.c_str(), p[0], p[1], p[2]);
    return nullptr;
}

}  // namespace zelto
