// The sweep's profile sketch built again in the sweep frame: a planar affine map from the profile plane to
// the frame (in-plane, or from the trajectory's far end), applied to a copy of the profile's entities.
#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/profile/sweep.h"
#include "brimlet/sketch/sketch.h"
#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "platform/math_constants.h"

using nlohmann::json;

namespace zelto {

namespace {
// Skipped entities (vertices, construction geometry, entries with "_v2Bad") keep their coordinates
// when the rest is mapped. A "construction" value that is not a boolean counts as not set.
bool IsProfileEntity(const json& e) {
    if (!e.is_object() || e.contains("_v2Bad")) return false;
    auto type = e.find("type");
    if (type != e.end() && type->is_string() && type->get<std::string>() == "vertex") return false;
    auto c = e.find("construction");
    return !(c != e.end() && c->is_boolean() && c->get<bool>());
}

void Sub(const double a[3], const double b[3], double out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

// Rodrigues rotation of r about the axis k by the angle whose cosine and sine are c and s. k must
// have unit length. The cross and dot products are taken before the loop, because r is overwritten
// one component at a time.
void Rotate(double r[3], const double k[3], double c, double s) {
    double kxr[3];
    CrossVec3(k, r, kxr);
    const double kr = DotVec3(k, r);
    for (int i = 0; i < 3; ++i) r[i] = r[i] * c + kxr[i] * s + k[i] * kr * (1 - c);
}

// Visit action that appends both ends of each curve, at parameters 0 and 1. It returns no error
// even when a curve cannot be read, so the visit goes on to the next one.
ProError CollectCurveEndpoints(ProGeomitem* item, ProError, ProAppData data) {
    auto* out = static_cast<std::vector<TrajectoryEndpoint>*>(data);
    ProCurve curve = nullptr;
    if (ProGeomitemToCurve(item, &curve) != PRO_TK_NO_ERROR || !curve) return PRO_TK_NO_ERROR;
    for (double t : {0.0, 1.0}) {
        TrajectoryEndpoint ep;
        if (ProCurveXyzdataEval(curve, t, ep.point, ep.tangent, nullptr) != PRO_TK_NO_ERROR) continue;
        NormalizeVec3Length(ep.tangent);
        out->push_back(ep);
    }
    return PRO_TK_NO_ERROR;
}

}  // namespace

// Returns the length before scaling. A vector of 1e-12 or shorter is left as it is, which avoids a
// division by zero.
double NormalizeVec3Length(double v[3]) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 1e-12)
        for (int k = 0; k < 3; ++k) v[k] /= len;
    return len;
}

// The results go through locals, so out may be the same array as a or b.
void CrossVec3(const double a[3], const double b[3], double out[3]) {
    const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

double DotVec3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

std::size_t JsonArraySizeOr0(const json& object, const std::string& key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? it->size() : 0;
}

void CollectTrajectoryEndpoints(ProSelection selection, std::vector<TrajectoryEndpoint>* out) {
    if (!selection || !out) return;
    ProModelitem item{};
    if (ProSelectionModelitemGet(selection, &item) != PRO_TK_NO_ERROR) return;
    // An edge is evaluated directly. Other selections are handled as a feature whose curves are
    // visited, so a trajectory of several curves yields the ends of each segment, inner joints
    // included.
    if (item.type == PRO_EDGE) {
        ProEdge edge = nullptr;
        if (ProEdgeInit(item.owner, item.id, &edge) != PRO_TK_NO_ERROR) return;
        for (double t : {0.0, 1.0}) {
            TrajectoryEndpoint ep;
            if (ProEdgeXyzdataEval(edge, t, ep.point, ep.tangent, nullptr, nullptr) != PRO_TK_NO_ERROR) continue;
            NormalizeVec3Length(ep.tangent);
            out->push_back(ep);
        }
        return;
    }
    ProFeatureGeomitemVisit(&item, PRO_CURVE, CollectCurveEndpoints, nullptr, out);
}

void FinishSectionAffine(SectionAffine& m) {
    // A negative determinant means the map reverses orientation, as when the two plane normals
    // point in opposite ways.
    m.mirrored = m.a * m.e - m.d * m.b < 0;
    // Angle of the mapped u axis in the frame: a = 0, d = 1 gives 90 degrees.
    m.rotationDeg = std::atan2(m.d, m.a) * 180.0 / kPi;
    // The offsets c and f get a looser tolerance than the direction terms, since they are lengths
    // and not cosines.
    m.identity = std::fabs(m.a - 1) < 1e-9 && std::fabs(m.b) < 1e-9 && std::fabs(m.d) < 1e-9 &&
                 std::fabs(m.e - 1) < 1e-9 && std::fabs(m.c) < 1e-6 && std::fabs(m.f) < 1e-6;
}

// Projects the profile's axes and its origin offset onto the frame's x and y axes; the part along
// the frame normal is dropped, so the planes must be parallel. With equal axes and the profile
// origin 5 along frame x, the point (2, 3) becomes (7, 3).
SectionAffine InPlaneSectionAffine(const double p[16], const double f[4][4]) {
    const double* x = p;
    const double* y = p + 4;
    double d[3];
    Sub(p + 12, f[3], d);
    SectionAffine m;
    m.a = DotVec3(x, f[0]);
    m.b = DotVec3(y, f[0]);
    m.c = DotVec3(d, f[0]);
    m.d = DotVec3(x, f[1]);
    m.e = DotVec3(y, f[1]);
    m.f = DotVec3(d, f[1]);
    FinishSectionAffine(m);
    return m;
}

SectionAffine FarEndSectionAffine(const double p[16], const double f[4][4], const double end[3], const double t[3],
                                  const double n[3]) {
    // Two bases that share k1, the direction perpendicular to both the end tangent and the frame
    // normal. k2 completes it in the section plane at the far end, k3 in the frame plane. With t =
    // (0,1,0) and n = (1,0,0), k1 is (0,0,-1), k2 is (1,0,0) and k3 is (0,-1,0), so an offset
    // along +x at the end becomes one along -y at the start.
    double k1[3], k2[3], k3[3];
    CrossVec3(t, n, k1);
    NormalizeVec3Length(k1);
    CrossVec3(k1, t, k2);
    NormalizeVec3Length(k2);
    CrossVec3(k1, n, k3);
    NormalizeVec3Length(k3);
    const double* x = p;
    const double* y = p + 4;
    double oe[3];
    // Offsets are measured from the trajectory end, so that end lands on the frame's origin.
    Sub(p + 12, end, oe);
    const double xk1 = DotVec3(f[0], k1), xk3 = DotVec3(f[0], k3), yk1 = DotVec3(f[1], k1), yk3 = DotVec3(f[1], k3);
    SectionAffine m;
    // Each term reads a component in the far basis (k1, k2) and lays it out along k1 and k3,
    // expressed in the frame's axes.
    m.a = DotVec3(k1, x) * xk1 + DotVec3(k2, x) * xk3;
    m.b = DotVec3(k1, y) * xk1 + DotVec3(k2, y) * xk3;
    m.c = DotVec3(k1, oe) * xk1 + DotVec3(k2, oe) * xk3;
    m.d = DotVec3(k1, x) * yk1 + DotVec3(k2, x) * yk3;
    m.e = DotVec3(k1, y) * yk1 + DotVec3(k2, y) * yk3;
    m.f = DotVec3(k1, oe) * yk1 + DotVec3(k2, oe) * yk3;
    FinishSectionAffine(m);
    return m;
}

void ReprojectPointObject(const SectionAffine& m, json& point) {
    if (!point.is_object()) return;
    auto x = point.find("x"), y = point.find("y");
    if (x == point.end() || y == point.end() || !x->is_number() || !y->is_number()) return;
    // Both values are read before either is written, because each result depends on both.
    const double u = x->get<double>(), v = y->get<double>();
    point["x"] = m.a * u + m.b * v + m.c;
    point["y"] = m.d * u + m.e * v + m.f;
}

void ReprojectSketchGeometries(const SectionAffine& m, json& geometries, int* unmapped) {
    if (!geometries.is_array()) return;
    auto miss = [&] {
        if (unmapped) ++*unmapped;
    };
    for (json& e : geometries) {
        if (!IsProfileEntity(e)) continue;
        const std::string type = NodeType(e);
        if (type == "line") {
            for (const char* k : {"1", "2"}) {
                const std::string kx = std::string("x") + k, ky = std::string("y") + k;
                if (!e.contains(kx) || !e.contains(ky) || !e[kx].is_number() || !e[ky].is_number()) continue;
                const double u = e[kx].get<double>(), v = e[ky].get<double>();
                e[kx] = m.a * u + m.b * v + m.c;
                e[ky] = m.d * u + m.e * v + m.f;
            }
        } else if (type == "circle") {
            // The centre is all that moves; the radius stays, as the map is taken to preserve
            // lengths.
            if (e.contains("center")) ReprojectPointObject(m, e["center"]);
        } else if (type == "arc") {
            for (const char* k : {"center", "start", "end"})
                if (e.contains(k)) ReprojectPointObject(m, e[k]);
            // A mirroring map turns the direction of travel round, so the flag flips to keep the
            // same piece of the circle between start and end.
            if (m.mirrored && e.contains("sweep") && e["sweep"].is_boolean()) e["sweep"] = !e["sweep"].get<bool>();
        } else if (type == "ellipse") {
            if (e.contains("center")) ReprojectPointObject(m, e["center"]);
            // Without an angle the ellipse is counted as unmapped, although its centre has already
            // been moved.
            if (!e.contains("angle") || !e["angle"].is_number()) {
                miss();
                continue;
            }
            // Mirroring reverses the sense of the angle before the rotation is added. With a
            // rotation of 90 and an angle of 300, the plain case gives 390, wrapped to 30; the
            // mirrored case gives -210, wrapped to 150.
            double a = m.mirrored ? m.rotationDeg - e["angle"].get<double>() : m.rotationDeg + e["angle"].get<double>();
            while (a < 0) a += 360;
            while (a >= 360) a -= 360;
            e["angle"] = a;
        } else if (type == "spline") {
            if (e.contains("controlPoints") && e["controlPoints"].is_array())
                for (json& cp : e["controlPoints"]) ReprojectPointObject(m, cp);
        } else {
            miss();
        }
    }
}

ProError RebuildProfileSketchInFrame(ProMdl part, const double F[4][4], const std::string& profileId,
                                     const std::string& nodeId, ProSelection trajectory, ProSelection* rebuilt) {
    *rebuilt = nullptr;
    auto stored = featureDataMap.find(profileId);
    if (stored == featureDataMap.end() || !stored->second.is_object() || !stored->second.contains("matrix")) {
        ZLOG_ERROR("[sweep] 找不到轮廓草图的 JSON id=%s", profileId.c_str());
        return PRO_TK_E_NOT_FOUND;
    }
    const json matrix = SketchMatrixToMm(stored->second["matrix"]);
    if (!matrix.is_array() || matrix.size() < 16) return PRO_TK_BAD_INPUTS;
    // Rows of four: x axis at 0, y axis at 4, origin at 12. The normal is computed from the two
    // axes below and not read from the third row.
    double P[16];
    for (int i = 0; i < 16; ++i) {
        if (!matrix[i].is_number()) return PRO_TK_BAD_INPUTS;
        P[i] = matrix[i].get<double>();
    }
    double n[3], N[3], cr[3];
    CrossVec3(P, P + 4, n);
    NormalizeVec3Length(n);
    CrossVec3(F[0], F[1], N);
    NormalizeVec3Length(N);
    CrossVec3(n, N, cr);
    // Sine of the angle between the planes. Opposite normals also give 0, so a flipped profile
    // counts as parallel and shows up later as a mirrored map.
    double sinA = std::sqrt(DotVec3(cr, cr));
    const bool helix = g_sweepBuildState.helixTrajectory;
    // For a helix, planes up to about 1.15 degrees apart still count as parallel.
    const double threshold = helix ? 0.02 : 1e-6;

    if (helix && sinA >= 0.02) {
        // The frame normal is turned to the profile normal's side, so the profile takes the
        // shorter way round, at most 90 degrees.
        double Np[3] = {N[0], N[1], N[2]};
        if (DotVec3(n, N) < 0)
            for (double& v : Np) v = -v;
        double k[3];
        CrossVec3(n, Np, k);
        const double kl = NormalizeVec3Length(k);
        const double theta = std::atan2(kl, DotVec3(n, Np));
        // Turns the axis rows and leaves the origin row, so the profile pivots about its own
        // origin. The normal and sinA are computed again afterwards, and the planes then being
        // parallel leads to the in-plane map below.
        for (int row = 0; row < 3; ++row) Rotate(P + 4 * row, k, std::cos(theta), std::sin(theta));
        CrossVec3(P, P + 4, n);
        NormalizeVec3Length(n);
        CrossVec3(n, N, cr);
        sinA = std::sqrt(DotVec3(cr, cr));
        // Foreshortening from the tilt: 10 degrees gives about 1.52 percent.
        const double deg = theta * 180.0 / kPi, loss = 100.0 * (1 - std::cos(theta));
        ZLOG_WARN(
            "[sweep] 轨迹是螺旋线，轮廓平面与起点切向夹角 %.4f 度：已绕轮廓原点转到法平面（转后 sin=%.3e）—— 近似，宽度一阶误差 ≈ %.4f%%",
            deg, sinA, loss);
        PushFeatureWarning(
            nodeId, "sweep",
            StringPrintf(
                "沿螺旋线扫掠：轮廓平面与轨迹起点切向夹角 %.4f 度（源件是\"枢轴方向\"/轴向截面的扫描混合），DSL 的 "
                "sweep 没有截面平面控制字段，只能把轮廓转到法平面按\"垂直于路径\"建 —— 近似，齿形宽度一阶误差 ≈ "
                "1−cos(%.4f°) = %.4f%%（节点 id=%s）",
                deg, deg, loss, nodeId.c_str()));
    }

    SectionAffine map;
    if (sinA < threshold) {
        if (sinA >= 1e-6)
            ZLOG_INFO(
                "[sweep] 轨迹是螺旋线：轮廓平面与扫掠标架法向夹角 sin=%.3e（Creo 样条起点切向的噪声量级），按平行处理、只做面内仿射",
                sinA);
        map = InPlaneSectionAffine(P, F);
    } else {
        std::vector<TrajectoryEndpoint> ends;
        CollectTrajectoryEndpoints(trajectory, &ends);
        const TrajectoryEndpoint* best = nullptr;
        double bestD2 = 0;
        for (const TrajectoryEndpoint& ep : ends) {
            double d[3];
            Sub(ep.point, P + 12, d);
            // An end qualifies if it lies within 0.0001 of the profile plane.
            if (std::fabs(DotVec3(d, n)) > 0.0001) continue;
            double o[3];
            Sub(ep.point, F[3], o);
            const double d2 = DotVec3(o, o);
            // The farthest candidate from the frame origin wins, because the trajectory's start
            // may lie in the profile plane as well.
            if (!best || d2 > bestD2) {
                best = &ep;
                bestD2 = d2;
            }
        }
        // A best end within 1e-4 of the frame origin (1e-8 squared) is the start itself, so it
        // cannot serve as the far end.
        if (!best || bestD2 <= 1e-8) {
            ZLOG_ERROR(
                "[sweep] 两张截面平面不平行（sin=%.6f）却在轨迹上找不到落在轮廓平面里的端点（收到 %zu 个端点）—— 无法重建轮廓草图",
                sinA, ends.size());
            return PRO_TK_E_NOT_FOUND;
        }
        ZLOG_INFO("[sweep] 轮廓画在轨迹另一端：源端=(%.4f,%.4f,%.4f) 行进切向=(%.4f,%.4f,%.4f)", best->point[0],
                  best->point[1], best->point[2], best->tangent[0], best->tangent[1], best->tangent[2]);
        map = FarEndSectionAffine(P, F, best->point, best->tangent, N);
    }
    ZLOG_INFO("[sweep] 截面坐标换算 s=%.6f*u%+.6f*v%+.6f  t=%.6f*u%+.6f*v%+.6f（镜像=%d 旋转=%.3f 度）", map.a, map.b,
              map.c, map.d, map.e, map.f, map.mirrored ? 1 : 0, map.rotationDeg);

    // A copy, so the stored profile JSON keeps its own coordinates and matrix.
    json node = stored->second;
    const std::string profileName =
        node.contains("name") && node["name"].is_string() ? node["name"].get<std::string>() : "sec";
    // The suffix gives the rebuilt sketch its own key, which is looked up after the build.
    node["id"] = nodeId + ":swpsec";
    node["name"] = "扫掠截面_" + profileName;
    node["__exactSection"] = true;
    node["__noSecFrame"] = true;
    if (!node.contains("geometries") || !node["geometries"].is_array()) {
        ZLOG_ERROR("[sweep] 轮廓草图 id=%s 没有 geometries —— 截面是空的，扫掠不会有几何", profileId.c_str());
        return PRO_TK_E_NOT_FOUND;
    }
    // An identity map is skipped, leaving the coordinates exactly as stored.
    if (!map.identity) {
        int unmapped = 0;
        ReprojectSketchGeometries(map, node["geometries"], &unmapped);
        // Unmapped entities are logged and the build goes on with them.
        if (unmapped > 0)
            ZLOG_ERROR("[sweep] 轮廓里有 %d 个二维图元换算不了（椭圆缺 angle / 未知类型）—— 截面形状会走样", unmapped);
    }
    double factor = V2LengthToMm();
    if (factor == 0) factor = 1;
    json fm = json::array();
    // The frame's origin is divided back to document units, while the axes are directions and stay
    // unscaled: with a factor of 10, an origin coordinate of 50 becomes 5. A factor of 0 was
    // replaced by 1 above.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) fm.push_back(r == 3 && c < 3 ? F[r][c] / factor : F[r][c]);
    node["matrix"] = fm;
    BuildSketch(node, &part);
    // Success is judged by whether the sketch registered a feature id under the new key.
    auto built = sketchFeatureMap.find(node["id"].get<std::string>());
    if (built == sketchFeatureMap.end()) {
        ZLOG_ERROR("[sweep] 重建的轮廓草图没有登记 featId —— 它多半没建出来");
        return PRO_TK_GENERAL_ERROR;
    }
    ProModelitem item{};
    ProError st = ProModelitemInit(part, built->second, PRO_FEATURE, &item);
    // The selection is allocated only once the model item is valid; otherwise the host status goes
    // back to the caller.
    if (st == PRO_TK_NO_ERROR) st = ProSelectionAlloc(nullptr, &item, rebuilt);
    if (st == PRO_TK_NO_ERROR) ZLOG_INFO("[sweep] 轮廓草图已按扫掠标架重建 featId=%d", built->second);
    return st;
}

}  // namespace zelto
