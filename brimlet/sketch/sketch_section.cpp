/*
 * Fills a host sketch section from a JSON sketch node. FillSection drives the work: it derives a
 * 2D map from the document's sketch frame to the frame the host reports, rewrites the node's
 * coordinates in place, decides whether exact duplicates may be skipped, then adds the entities
 * and divides them at their vertices. The revolve centre line and the constraint construction
 * entities follow, because closing the profile reads the entities back from the section and the
 * constraint step receives the id map filled while adding. Whether a map was applied also decides
 * the frame in which the revolve axis is projected, so that axis and profile share one set of 2D
 * coordinates.
 */
#include "brimlet/sketch/sketch_section.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/sketch/sketch_constraints.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/sketch_loops.h"
#include "platform/math_constants.h"
#include "platform/toolkit/pro_toolkit.h"

using nlohmann::json;

namespace zelto {
namespace {
bool RevTreeToken(const char* token) { return ControlTokensContain(ReadRevTreeSkipFile(), token); }

double Dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Len3(const double a[3]) { return std::sqrt(Dot3(a, a)); }
// The result is built in locals first, so `out` may be the same array as `a` or `b`.
void Cross3(const double a[3], const double b[3], double out[3]) {
    const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
void Sub3(const double a[3], const double b[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

// The document frame of a node whose "matrix" is exactly 16 numbers; the origin in model units.
struct DocFrame {
    bool usable = false;
    double x[3] = {0, 0, 0}, y[3] = {0, 0, 0}, z[3] = {0, 0, 0}, o[3] = {0, 0, 0};
};

// Any defect in the matrix leaves `usable` false and the vectors at zero, so callers must test
// `usable` before relying on the frame.
DocFrame ReadDocFrame(const json& node) {
    DocFrame f;
    if (!node.is_object()) return f;
    auto it = node.find("matrix");
    if (it == node.end() || !it->is_array() || it->size() != 16) return f;
    // One non-numeric element refuses the whole matrix, so the typed reads below cannot throw
    // halfway through.
    for (const json& v : *it)
        if (!v.is_number()) return f;
    const json& m = *it;
    const double k = V2LengthToMm();
    // Elements 0-2 are the x axis, 4-6 the y axis and 12-14 the origin. Only the origin is a
    // length, so only it is scaled; the axes are taken as written and not normalised.
    for (int i = 0; i < 3; ++i) {
        f.x[i] = m[i].get<double>();
        f.y[i] = m[4 + i].get<double>();
        f.o[i] = m[12 + i].get<double>() * k;
    }
    // The normal is computed from x and y and not read from elements 8-10, so the frame is
    // right-handed whatever the matrix holds there.
    Cross3(f.x, f.y, f.z);
    f.usable = true;
    return f;
}

// A JSON point's "x"/"y" as the section gets them; a missing member is a JSON error for the caller.
double Num(const json& object, const char* key) { return object.at(key).get<double>(); }

// Unlike Num, a missing or non-numeric member reads as 0 here and does not throw, so an axis given
// without "dz" simply has no component in z.
double AxisNumber(const json& axis, const char* key) {
    auto it = axis.find(key);
    return it != axis.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Copies the values into a toolkit array that the caller owns and must release with
// FreeToolkitArray. Null means the allocation failed.
template <class T>
T* ToolkitArrayOf(const std::vector<T>& values) {
    T* array = nullptr;
    if (ProArrayAlloc(static_cast<int>(values.size()), sizeof(T), 1, reinterpret_cast<ProArray*>(&array)) !=
            PRO_TK_NO_ERROR ||
        !array)
        return nullptr;
    std::copy(values.begin(), values.end(), array);
    return array;
}

// Takes the pointer by reference and nulls it, so a null pointer or a second call does nothing.
template <class T>
void FreeToolkitArray(T*& array) {
    if (array) ProArrayFree(reinterpret_cast<ProArray*>(&array));
    array = nullptr;
}

// Divides the entity at (x, y); the new ids in *out (freed here when out is null). The division's status.
ProError DivideAt(ProSection section, int entityId, double x, double y, std::vector<int>* out) {
    Pro2dPnt pick = {x, y};
    ProSelection sel = nullptr;
    // The division works on a selection and not on an id, so the entity is first selected at the
    // pick point. If that fails, its status is returned and `out` stays as it was.
    ProError st = ProSectionEntityGetSelected(section, entityId, PRO_ENT_WHOLE, pick, -1, &sel);
    if (st != PRO_TK_NO_ERROR) return st;
    int* ids = nullptr;
    st = ProSectionEntityDivide(section, sel, &ids);
    if (st == PRO_TK_NO_ERROR && ids && out) {
        int n = 0;
        ProArraySizeGet(ids, &n);
        out->assign(ids, ids + n);
    }
    // Reached after a failed division too: the id array and the selection belong to this function
    // on both outcomes, and `out` holds its own copy of the ids.
    FreeToolkitArray(ids);
    ProSelectionFree(&sel);
    return st;
}

// `ok` tells a failed read from a section without entities. A caller that passes null gets an
// empty list in both cases.
std::vector<int> SectionEntityIds(ProSection section, bool* ok) {
    int* ids = nullptr;
    int n = 0;
    std::vector<int> out;
    const ProError st = ProSectionEntityIdsGet(section, &ids, &n);
    if (ok) *ok = st == PRO_TK_NO_ERROR && ids;
    if (st == PRO_TK_NO_ERROR && ids) out.assign(ids, ids + n);
    FreeToolkitArray(ids);
    return out;
}

// The elliptical arc: the full ellipse divided at both ends, then the piece that misses the arc's middle
// deleted.
ProError AddEllipseArc(ProSection section, const json& e, bool exact, int* entId) {
    const json& c = e.at("center");
    const double cx = RoundSectionCoord(exact, Num(c, "x")), cy = RoundSectionCoord(exact, Num(c, "y"));
    const double rx = RoundSectionCoord(exact, Num(e, "rx")), ry = RoundSectionCoord(exact, Num(e, "ry"));
    const json& s = e.at("start");
    const json& en = e.at("end");
    const double sx = RoundSectionCoord(exact, Num(s, "x")), sy = RoundSectionCoord(exact, Num(s, "y"));
    const double ex = RoundSectionCoord(exact, Num(en, "x")), ey = RoundSectionCoord(exact, Num(en, "y"));
    const bool sweep = e.at("sweep").get<bool>();
    Pro2dEllipsedef def{PRO_2D_ELLIPSE, {cx, cy}, rx, ry, 0};
    const ProError st = ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&def), entId);
    if (st != PRO_TK_NO_ERROR) return st;
    // Each end point is tried on every piece so far. A piece that divides is replaced by its first
    // two parts; one that does not, for instance because the point lies on another piece, is
    // carried over unchanged.
    std::vector<int> pieces{*entId};
    const double points[2][2] = {{sx, sy}, {ex, ey}};
    for (const auto& p : points) {
        std::vector<int> next;
        for (int piece : pieces) {
            std::vector<int> two;
            if (DivideAt(section, piece, p[0], p[1], &two) == PRO_TK_NO_ERROR && two.size() >= 2) {
                next.push_back(two[0]);
                next.push_back(two[1]);
            } else {
                next.push_back(piece);
            }
        }
        pieces = next;
    }
    // These are ellipse parameters, not geometric angles: the offsets are divided by the radii so
    // that the cos/sin formula below leads back to the same point. With rx=2, ry=1 and the point
    // (1.414, 0.707) from the centre, the parameter is 45 degrees although the direction is about
    // 26.6.
    double tS = std::atan2((sy - cy) / ry, (sx - cx) / rx);
    double tE = std::atan2((ey - cy) / ry, (ex - cx) / rx);
    // Puts the two parameters in the order the arc is travelled, so their mean falls on the arc.
    // Start 90 and end 0 degrees without sweep become 90 and 360, middle 225; with sweep they stay
    // as they are, middle 45.
    if (!sweep && tS >= tE) tE += 2 * kPi;
    if (sweep && tE >= tS) tS += 2 * kPi;
    const double mid = (tS + tE) / 2;
    const double mx = cx + rx * std::cos(mid), my = cy + ry * std::sin(mid);
    // Read after the divisions, since an id noted earlier may no longer be in the section; the
    // loop below skips such ids.
    const std::vector<int> live = SectionEntityIds(section, nullptr);
    for (int piece : pieces) {
        // The piece that holds the arc's middle is the one to keep. At most one other piece is
        // deleted, as the loop stops after the first deletion.
        if (IsPointOnSectionEntity(section, piece, mx, my)) continue;
        if (std::find(live.begin(), live.end(), piece) == live.end()) continue;
        ProSectionEntityDelete(section, piece);
        break;
    }
    return st;
}

// The B-spline entity; false (nothing added) when its knot vector cannot be expanded.
bool AddBSpline(ProSection section, const json& e, bool exact, const std::string& sketchId, ProError* status,
                int* entId) {
    // The value of "splineType" is itself the name of the member that holds the points. Members
    // read with at() throw a JSON error when missing, which is left to the caller.
    const std::string listKey = e.contains("splineType") ? e["splineType"].get<std::string>() : "controlPoints";
    const json& list = e.at(listKey);
    const int degree = e.at("degree").get<int>();
    (void)e.at("closed").get<bool>();
    std::vector<double> weights, knotValues, knots;
    std::vector<int> mults;
    for (const json& w : e.at("weights")) weights.push_back(w.get<double>());
    for (const json& m : e.at("mults")) mults.push_back(m.get<int>());
    for (const json& k : e.at("knots")) knotValues.push_back(k.get<double>());
    // Each knot needs its multiplicity. Surplus multiplicities are tolerated, because the
    // expansion below runs over the knots and does not read them.
    if (mults.size() < knotValues.size()) {
        ZLOG_WARN("[section] id=%s 样条 %s 的 mults 只有 %zu 个、knots 有 %zu 个 —— 节点矢量展不开，这条样条不画",
                  sketchId.c_str(), JsonGetStringOr(e, "id", "").c_str(), mults.size(), knotValues.size());
        return false;
    }
    // Writes each knot as often as its multiplicity says: knots {0, 1} with mults {4, 4} become
    // 0,0,0,0,1,1,1,1.
    for (std::size_t i = 0; i < knotValues.size(); ++i)
        for (int k = 0; k < mults[i]; ++k) knots.push_back(knotValues[i]);
    std::vector<double> flat;
    // Only the points go through the coordinate rounding; knots and weights are passed on as read.
    for (const json& p : list) {
        flat.push_back(RoundSectionCoord(exact, Num(p, "x")));
        flat.push_back(RoundSectionCoord(exact, Num(p, "y")));
    }
    const int n = static_cast<int>(list.size());
    std::vector<std::array<double, 2>> pts;
    for (int i = 0; i < n; ++i) pts.push_back({flat[2 * i], flat[2 * i + 1]});
    double* knotArray = ToolkitArrayOf(knots);
    std::array<double, 2>* pointArray = ToolkitArrayOf(pts);
    // Weights are handed over only when there is exactly one per point; otherwise the pointer
    // stays null, so the host is not given an array of a length that disagrees with n_c_points.
    double* weightArray = static_cast<int>(weights.size()) == n ? ToolkitArrayOf(weights) : nullptr;
    Pro2dBSplinedef def{};
    def.type = PRO_2D_B_SPLINE;
    def.degree = degree;
    def.n_knots = static_cast<int>(knots.size());
    def.knots = knotArray;
    def.n_c_points = n;
    def.c_pnts = reinterpret_cast<Pro2dPnt*>(pointArray);
    def.weights = weightArray;
    *status = ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&def), entId);
    // The definition only points at these arrays, so they have to outlive the add and are released
    // here whatever its status was.
    FreeToolkitArray(knotArray);
    FreeToolkitArray(pointArray);
    FreeToolkitArray(weightArray);
    // True means only that the add was tried. Its outcome is in `status`, which the caller checks
    // before using the id.
    return true;
}

}  // namespace

// Without `exact`, values go to the nearest 0.1 with halves away from zero: 12.34 gives 12.3 and
// -0.25 gives -0.3. Entities that share an end must be rounded with the same flag, or their ends
// would come apart.
double RoundSectionCoord(bool exact, double v) {
    if (exact) return v;
    return static_cast<double>(std::llround(v * 10.0)) / 10.0;
}

// When true, MapSectionFrame leaves the tilt term out of its off-plane tolerance.
bool NoOffplaneTilt() { return ControlFile(controlfiles::kNoOffplaneTilt, ControlPathForm::DriveRootWhenEmpty); }
// When true, MapSectionFrame keeps the in-plane map as computed and does not project it onto an
// orthogonal one.
bool NoSecmapOrtho() { return ControlFile(controlfiles::kNoSecmapOrtho, ControlPathForm::DriveRootWhenEmpty); }

// Row 3 of the location is the origin; the axes are its rows, or its columns with the
// "secframecol" token. `zj` is a reference normal used only with "secframeauto".
void SectionFrameFromLocation(const ProMatrix L, const double zj[3], double x[3], double y[3], double z[3],
                              double o[3]) {
    for (int i = 0; i < 3; ++i) o[i] = L[3][i];
    const bool columns = RevTreeToken("secframecol");
    for (int i = 0; i < 3; ++i) {
        x[i] = columns ? L[i][0] : L[0][i];
        y[i] = columns ? L[i][1] : L[1][i];
        z[i] = columns ? L[i][2] : L[2][i];
    }
    if (RevTreeToken("secframeauto")) {
        const double rowZ[3] = {L[2][0], L[2][1], L[2][2]};
        // Goes back to the rows when their normal lies closer to `zj`, in either direction. As
        // rows are the default, this matters only together with "secframecol"; a zero `zj`
        // compares 0 with 0 and changes nothing.
        if (std::fabs(Dot3(zj, rowZ)) > std::fabs(Dot3(zj, z))) {
            for (int i = 0; i < 3; ++i) {
                x[i] = L[0][i];
                y[i] = L[1][i];
                z[i] = L[2][i];
            }
        }
    }
}

// Answers a default map, which makes the caller write the coordinates unchanged, when the section
// is null, the node has no usable matrix, the location cannot be read or the planes are not
// parallel.
SectionPlaneMap MapSectionFrame(ProSection section, const json& node, const std::string& id) {
    SectionPlaneMap map;
    if (!section) return map;
    const DocFrame doc = ReadDocFrame(node);
    if (!doc.usable) return map;
    ProMatrix L;
    const ProError st = ProSectionLocationGet(section, L);
    if (st != PRO_TK_NO_ERROR) {
        ZLOG_WARN(
            "[section] ProSectionLocationGet=%d id=%s —— 无法把二维坐标映射到 Creo 截面系，只能原样写入；若该草图的面内朝向与 Creo 选的不一致，几何会错位",
            st, id.c_str());
        return map;
    }
    double xc[3], yc[3], zc[3], oc[3];
    SectionFrameFromLocation(L, doc.z, xc, yc, zc, oc);
    double d[3];
    // `d` runs from the host's origin to the document's. Its part along the host normal is the
    // distance between the planes, its in-plane part the translation of the map.
    Sub3(doc.o, oc, d);
    const double c = Dot3(doc.z, zc);
    const double off = Dot3(zc, d);
    const double dist = Len3(d);
    double tol = std::max(1e-6 * dist, 1e-6);
    // Normals that differ by a small angle push an origin `dist` away out of plane by up to dist
    // times the sine of that angle. With dist=1000 and c=0.9999995 the sine is about 0.001, so the
    // tolerance grows by about 1 mm.
    if (!NoOffplaneTilt()) tol += dist * std::sqrt(std::max(0.0, 1.0 - c * c));
    // For unit axes this gate is about 0.08 degrees. The absolute value lets opposed normals
    // through; they lead to a mirrored map further down.
    if (std::fabs(c) < 0.999999) {
        ZLOG_WARN(
            "[section守卫] id=%s 面内自洽度 dot(Xj,Xc)=%.9g dot(Yj,Yc)=%.9g 面内平移=(%.9g,%.9g) —— 两者都≈(1,1)且平移≈0 时，这次拦截是【无害】的（映射本来就是恒等）",
            id.c_str(), Dot3(xc, doc.x), Dot3(yc, doc.y), Dot3(xc, d), Dot3(yc, d));
        ZLOG_WARN(
            "[section] id=%s 的 JSON 草图平面与 Creo 截面平面不重合（法向点积 %.9g、离面距离 %.9g，容差 %.9g=max(%.g, %.g×两原点间距 %.6g)）—— 不做二维坐标映射，原样写入；若两者的面内朝向不同，几何会错位。 Zj=(%.6g,%.6g,%.6g) Xc=(%.6g,%.6g,%.6g) Yc=(%.6g,%.6g,%.6g) Zc=(%.6g,%.6g,%.6g) Oc=(%.6g,%.6g,%.6g) Oj=(%.6g,%.6g,%.6g)",
            id.c_str(), std::fabs(c), std::fabs(off), tol, 1e-6, 1e-6, dist, doc.z[0], doc.z[1], doc.z[2], xc[0], xc[1],
            xc[2], yc[0], yc[1], yc[2], zc[0], zc[1], zc[2], oc[0], oc[1], oc[2], doc.o[0], doc.o[1], doc.o[2]);
        return map;
    }
    // Only a warning: the dot products below are taken with the in-plane axes, so an offset along
    // the normal does not enter the map.
    if (std::fabs(off) > tol) {
        ZLOG_WARN(
            "[section] id=%s 两平面平行但沿法向错开 %.9g mm（容差 %.9g）——面内映射照做（它不受法向偏差影响），截面会整体落在偏开的那张平面上；若该偏差来自基准面尺寸的小数位截断，请查 datum 建面那侧。 Zj=(%.6g,%.6g,%.6g) Zc=(%.6g,%.6g,%.6g) Oc=(%.6g,%.6g,%.6g) Oj=(%.6g,%.6g,%.6g)",
            id.c_str(), std::fabs(off), tol, doc.z[0], doc.z[1], doc.z[2], zc[0], zc[1], zc[2], oc[0], oc[1], oc[2],
            doc.o[0], doc.o[1], doc.o[2]);
    }
    // A document point lies at doc.o + x*doc.x + y*doc.y; subtracting the host origin and
    // projecting on xc and yc gives these six factors. If doc.x is yc and doc.y is -xc, with equal
    // origins, m0..m4 hold 0, -1, 0, 1, 0 and the point (2, 1) becomes (-1, 2).
    map.m0 = Dot3(xc, doc.x);
    map.m1 = Dot3(xc, doc.y);
    map.m2 = Dot3(xc, d);
    map.m3 = Dot3(yc, doc.x);
    map.m4 = Dot3(yc, doc.y);
    map.m5 = Dot3(yc, d);
    // Keeps the rotation or mirroring and drops only the shift between the origins.
    if (RevTreeToken("secframenoxlat")) map.m2 = map.m5 = 0;
    if (!NoSecmapOrtho()) {
        // Arcs are written as centre, radius and angles: a map that is not orthogonal would move their ends.
        const double det = map.m0 * map.m4 - map.m3 * map.m1;
        double u, v;
        // Finds the nearest orthogonal matrix: a reflection (u, v; v, -u) for a negative
        // determinant, otherwise a rotation (u, -v; v, u). Averaging the matching elements gives u
        // and v up to a scale, which the division by n removes. The two forms must stay apart, or
        // a mirrored frame would be turned into a rotation.
        if (det < 0) {
            u = map.m0 - map.m4;
            v = map.m3 + map.m1;
        } else {
            u = map.m0 + map.m4;
            v = map.m3 - map.m1;
        }
        const double n = std::sqrt(u * u + v * v);
        // A map close to zero has no meaningful direction, and dividing by its n would blow up the
        // values, so it is left alone.
        if (n > 1e-12) {
            u /= n;
            v /= n;
            double c0, c1, c3, c4;
            if (det < 0) {
                c0 = u;
                c1 = v;
                c3 = v;
                c4 = -u;
            } else {
                c0 = u;
                c1 = -v;
                c3 = v;
                c4 = u;
            }
            const double change =
                std::fabs(c0 - map.m0) + std::fabs(c1 - map.m1) + std::fabs(c3 - map.m3) + std::fabs(c4 - map.m4);
            // A total change up to 1e-6 counts as numerical noise and is corrected. Anything
            // larger is real scale or shear in the matrix; it is reported and kept.
            if (change > 1e-6) {
                ZLOG_WARN(
                    "[section] id=%s 面内映射【不是】正交阵（det=%.9g，离最近正交阵 %.3g > %.3g）—— 原样保留，不替上游做主；若截面里有弧，端点会与半径对不上",
                    id.c_str(), det, change, 1e-6);
            } else if (change > 0) {
                ZLOG_INFO(
                    "[section] id=%s 面内映射投影回正交阵（原 det=%.12g，改动量 %.3g）—— 不这么做，弧的端点会与半径对不上 r*%.3g",
                    id.c_str(), det, change, std::fabs(1.0 - std::sqrt(std::fabs(det))));
                map.m0 = c0;
                map.m1 = c1;
                map.m3 = c3;
                map.m4 = c4;
            }
        }
    }
    // An identity map, within 1e-9 for each factor, is left invalid as well. There is then nothing
    // to rewrite, and the document frame and the section frame give the same 2D coordinates.
    map.valid = std::fabs(map.m0 - 1) > 1e-9 || std::fabs(map.m1) > 1e-9 || std::fabs(map.m3) > 1e-9 ||
                std::fabs(map.m4 - 1) > 1e-9 || std::fabs(map.m2) > 1e-9 || std::fabs(map.m5) > 1e-9;
    // The angle at which the document's x axis appears in the section: m0=0 and m3=1 give 90
    // degrees.
    map.rotationDeg = std::atan2(map.m3, map.m0) * 180.0 / kPi;
    map.mirrored = map.m0 * map.m4 - map.m3 * map.m1 < 0;
    return map;
}

// Both values are read before either is written, because the new y still needs the old x.
void ApplyPlaneMapToXY(const SectionPlaneMap& map, json& x, json& y) {
    const double xv = x.get<double>(), yv = y.get<double>();
    x = map.m0 * xv + map.m1 * yv + map.m2;
    y = map.m3 * xv + map.m4 * yv + map.m5;
}

// A point without both members is left as it is; nothing is reported.
void ApplyPlaneMapToPoint(const SectionPlaneMap& map, json& point) {
    if (!point.is_object() || !point.contains("x") || !point.contains("y")) return;
    ApplyPlaneMapToXY(map, point["x"], point["y"]);
}

// Projects the 3D axis into the sketch plane and adds it as a centre line. Answers 0 on success,
// -2 for a null section, -1 when the axis is not in the plane, otherwise the failing toolkit
// status. The profile must already be in the section when `closeProfile` is set.
int AddRevolveCenterLine(ProSection section, const json& axis, const json& node, const std::string& id,
                         bool frameApplied, bool closeProfile) {
    if (!section) return -2;
    const double P[3] = {AxisNumber(axis, "x"), AxisNumber(axis, "y"), AxisNumber(axis, "z")};
    const double d[3] = {AxisNumber(axis, "dx"), AxisNumber(axis, "dy"), AxisNumber(axis, "dz")};
    const DocFrame doc = ReadDocFrame(node);
    double X[3], Y[3], O[3];
    const char* frameLabel;
    // The axis has to be expressed in the same frame as the entities. If they were not mapped,
    // their coordinates are still the document's, so its matrix is used; if they were, or there is
    // no matrix, the frame reported by the host is.
    if (!frameApplied && doc.usable) {
        std::copy(doc.x, doc.x + 3, X);
        std::copy(doc.y, doc.y + 3, Y);
        std::copy(doc.o, doc.o + 3, O);
        frameLabel = "JSON matrix（与图元一致）";
    } else {
        ProMatrix L;
        const ProError st = ProSectionLocationGet(section, L);
        if (st != PRO_TK_NO_ERROR) {
            ZLOG_ERROR(
                "[centerline] 草图节点无 matrix 且 ProSectionLocationGet=%d id=%s —— 无法投影旋转轴，中心线未加入", st,
                id.c_str());
            return st;
        }
        // Stands in for a missing document normal; it leaves the row or column choice in
        // SectionFrameFromLocation as it is.
        const double zero[3] = {0, 0, 0};
        double Z[3];
        SectionFrameFromLocation(L, doc.usable ? doc.z : zero, X, Y, Z, O);
        frameLabel = "SectionLocation（matrix 缺失兜底）";
    }
    double N[3];
    Cross3(X, Y, N);
    double Np[3] = {N[0], N[1], N[2]}, Op[3] = {O[0], O[1], O[2]};
    const double lenZj = Len3(doc.z), lenN = Len3(N);
    // When the chosen plane is parallel to the document's, the coplanarity test is made against
    // the document's plane. A shift of the host plane along the normal does not alter the
    // projected line, so it must not cause a refusal.
    if (doc.usable && lenZj > 1e-12 && lenN > 1e-12 && 1.0 - std::fabs(Dot3(N, doc.z)) / (lenN * lenZj) <= 1e-6) {
        for (int i = 0; i < 3; ++i) {
            // Scaled to the length of N, so the distance and direction tests below keep the same
            // scale whichever normal is used.
            Np[i] = doc.z[i] * lenN / lenZj;
            Op[i] = doc.o[i];
        }
        double po[3], pop[3];
        Sub3(P, O, po);
        Sub3(P, Op, pop);
        const double diff = std::fabs(Dot3(N, po) - Dot3(Np, pop));
        if (diff > 1e-6)
            ZLOG_INFO(
                "[centerline] id=%s 共面判据按【JSON 声明的截面平面】量（Oj=(%.9g,%.9g,%.9g)），不按 Creo 实建平面（Oc=(%.9g,%.9g,%.9g)）—— 两者沿法向错开 %.9g mm，是建面那一侧的量化，图元的面内映射已经把它吸收掉了",
                id.c_str(), Op[0], Op[1], Op[2], O[0], O[1], O[2], diff);
    }
    double pop[3], po[3];
    Sub3(P, Op, pop);
    Sub3(P, O, po);
    const double off = Dot3(Np, pop);
    const double dn = Dot3(Np, d);
    const double scale = Len3(po);
    // The allowed distance grows with the distance of the axis point from the section origin: 0.5
    // at 5000, and never below 1e-4, which applies up to a distance of 1.
    const double tol = std::max(1e-4 * scale, 1e-4);
    // The direction is not normalised here; for a unit vector the 0.001 limit is about 0.057
    // degrees.
    if (std::fabs(off) > tol || std::fabs(dn) > 0.001) {
        ZLOG_ERROR(
            "[centerline] 旋转轴不在草图平面内 id=%s：点到平面距离=%.6g（容差 %.0e），方向与法向点积=%.6g（容差 %.0e）—— 不加中心线。轴 P=(%.4f,%.4f,%.4f) d=(%.4f,%.4f,%.4f)；截面原点 O=(%.4f,%.4f,%.4f) 法向 Z=(%.4f,%.4f,%.4f)",
            id.c_str(), off, tol, dn, 0.001, P[0], P[1], P[2], d[0], d[1], d[2], O[0], O[1], O[2], N[0], N[1], N[2]);
        return -1;
    }
    // Between the tight limits here and the wider ones above, the axis is accepted with a warning.
    // The dot products with X and Y further down discard the part along the normal.
    if (std::fabs(off) > 1e-4 || std::fabs(dn) > 1e-6) {
        ZLOG_WARN(
            "[centerline] 旋转轴略微不在草图平面内 id=%s：点到平面距离=%.6g（尺度 %.4g，相对 %.3g，容差 %.6g）、方向与法向点积=%.6g（≈%.4g 度）—— 判为数值噪声，已把轴投影进平面继续",
            id.c_str(), off, scale, scale > 0 ? std::fabs(off) / scale : 0.0, tol, dn,
            std::asin(std::min(std::fabs(dn), 1.0)) * 180.0 / kPi);
    }
    // By default the second point lies 100 direction lengths from the first. A complete numeric
    // "e" replaces it, unless it is within 1e-6 of P, which would give a line without length.
    double Q[3] = {P[0] + 100 * d[0], P[1] + 100 * d[1], P[2] + 100 * d[2]};
    auto e = axis.find("e");
    if (e != axis.end() && e->is_array() && e->size() == 3 && (*e)[0].is_number() && (*e)[1].is_number() &&
        (*e)[2].is_number()) {
        const double E[3] = {(*e)[0].get<double>(), (*e)[1].get<double>(), (*e)[2].get<double>()};
        double ep[3];
        Sub3(E, P, ep);
        if (Dot3(ep, ep) > 1e-12) std::copy(E, E + 3, Q);
    }
    double qo[3];
    Sub3(Q, O, qo);
    Pro2dLinedef line{PRO_2D_CENTER_LINE, {Dot3(X, po), Dot3(Y, po)}, {Dot3(X, qo), Dot3(Y, qo)}};
    int entId = -1;
    const ProError st = ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&line), &entId);
    if (st != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[centerline] 中心线加入截面失败 ProSectionEntityAdd=%d id=%s", st, id.c_str());
        return st;
    }
    ZLOG_INFO(
        "[centerline] 已合成旋转中心线 id=%s entId=%d：2D (%.4f,%.4f)->(%.4f,%.4f)；世界 P=(%.4f,%.4f,%.4f) d=(%.4f,%.4f,%.4f)；坐标系=%s",
        id.c_str(), entId, line.end1[0], line.end1[1], line.end2[0], line.end2[1], P[0], P[1], P[2], d[0], d[1], d[2],
        frameLabel);
    // The ends are passed in section coordinates, the same ones the profile is read back in.
    // Whether a closing line was added is not returned; the 0 below stands for the centre line
    // alone.
    if (closeProfile) CloseProfileAlongAxis(section, line.end1, line.end2, entId, id);
    return 0;
}

// Closes an open revolve profile with a line along the axis, but only when it has exactly two free
// ends and both lie on that axis. The profile is read back from the section, so entities that
// failed to be added are not counted.
void CloseProfileAlongAxis(ProSection section, const double A[2], const double B[2], int centerId,
                           const std::string& id) {
    bool ok = false;
    const std::vector<int> ids = SectionEntityIds(section, &ok);
    if (!ok) return;
    std::vector<std::array<double, 2>> ends;
    int unreadable = 0, profile = 0;
    for (int ent : ids) {
        if (ent == centerId) continue;
        ProBoolean construction = PRO_B_FALSE;
        // Construction entities do not bound the profile. If the query itself fails, the entity is
        // treated as part of the profile.
        if (ProSectionEntityIsConstruction(section, ent, &construction) == PRO_TK_NO_ERROR && construction) continue;
        Pro2dEntdef* def = nullptr;
        if (ProSectionEntityGet(section, ent, &def) != PRO_TK_NO_ERROR || !def) {
            ++unreadable;
            continue;
        }
        switch (def->type) {
            case PRO_2D_POINT:
            case PRO_2D_CENTER_LINE:
            case PRO_2D_COORD_SYS:
            case PRO_2D_CONSTR_CIRCLE: break;
            case PRO_2D_LINE: {
                const Pro2dLinedef* l = reinterpret_cast<const Pro2dLinedef*>(def);
                ends.push_back({l->end1[0], l->end1[1]});
                ends.push_back({l->end2[0], l->end2[1]});
                ++profile;
                break;
            }
            case PRO_2D_ARC: {
                const Pro2dArcdef* a = reinterpret_cast<const Pro2dArcdef*>(def);
                // An arc record holds no end points, so they are computed from centre, radius and
                // angles; small numerical differences to the neighbouring ends are taken up by the
                // matching tolerance below.
                ends.push_back({a->center[0] + a->radius * std::cos(a->start_angle),
                                a->center[1] + a->radius * std::sin(a->start_angle)});
                ends.push_back({a->center[0] + a->radius * std::cos(a->end_angle),
                                a->center[1] + a->radius * std::sin(a->end_angle)});
                ++profile;
                break;
            }
            // Full curves have no ends to match, but they count as profile entities in the final
            // message.
            case PRO_2D_CIRCLE:
            case PRO_2D_ELLIPSE: ++profile; break;
            case PRO_2D_SPLINE: {
                const Pro2dSplinedef* s = reinterpret_cast<const Pro2dSplinedef*>(def);
                if (s->n_points < 2 || !s->point_arr) {
                    ++unreadable;
                    break;
                }
                ends.push_back({s->point_arr[0][0], s->point_arr[0][1]});
                ends.push_back({s->point_arr[s->n_points - 1][0], s->point_arr[s->n_points - 1][1]});
                ++profile;
                break;
            }
            case PRO_2D_CONIC:
                // A conic record is not declared by the toolkit here: its ends cannot be read, so the test is
                // not conclusive.
                ++unreadable;
                break;
            // Any type without a case of its own, PRO_2D_B_SPLINE included, makes the profile
            // unreadable, and no closing line is added.
            default: ++unreadable; break;
        }
    }
    // One unreadable entity is enough to stop: its unknown ends might already close the gap or
    // leave further ones open.
    if (unreadable > 0) {
        ZLOG_INFO("[closeprofile] id=%s：有 %d 条轮廓图元解析不出端点，开口判据不可信 —— 不补闭合线", id.c_str(),
                  unreadable);
        return;
    }
    std::vector<std::array<double, 2>> free;
    // An end is free when no other end lies within 0.001 of it in both x and y. Lines (0,0)-(5,0),
    // (5,0)-(5,10) and (5,10)-(0,10) leave (0,0) and (0,10) free; with the axis on x=0 these get
    // joined.
    for (std::size_t i = 0; i < ends.size(); ++i) {
        bool matched = false;
        for (std::size_t j = 0; j < ends.size() && !matched; ++j)
            matched =
                j != i && std::fabs(ends[i][0] - ends[j][0]) < 0.001 && std::fabs(ends[i][1] - ends[j][1]) < 0.001;
        if (!matched) free.push_back(ends[i]);
    }
    if (free.empty()) return;
    if (free.size() != 2) {
        ZLOG_INFO("[closeprofile] id=%s：轮廓有 %zu 个自由端（不是 2 个），不是【开口落在轴上】这个形态 —— 不补",
                  id.c_str(), free.size());
        return;
    }
    const double bx = B[0] - A[0], by = B[1] - A[1];
    const double L = std::hypot(bx, by);
    // The distance below divides by this length, so a centre line that projects to a point ends
    // the attempt.
    if (L < 1e-9) return;
    // Cross product over length, which is the distance to the infinite line, so an end beyond A or
    // B still counts. With A=(0,0), B=(0,100) and the end (0.02, 7) it is 2/100 = 0.02, above the
    // 0.01 limit.
    auto offAxis = [&](const std::array<double, 2>& f) {
        return std::fabs((f[0] - A[0]) * by - (f[1] - A[1]) * bx) / L;
    };
    const double d1 = offAxis(free[0]), d2 = offAxis(free[1]);
    if (d1 > 0.01 || d2 > 0.01) {
        ZLOG_INFO(
            "[closeprofile] id=%s：轮廓开口，但自由端不都在中心线上（(%.4f,%.4f) 离轴 %.4g、(%.4f,%.4f) 离轴 %.4g，门 %.2g）—— 不补；减料靠零件边界收口由 Creo 自己处理，加料会在下面明确失败",
            id.c_str(), free[0][0], free[0][1], d1, free[1][0], free[1][1], d2, 0.01);
        return;
    }
    // Uses the free ends themselves and not their projections on the axis, so the new line meets
    // its neighbours exactly.
    Pro2dLinedef line{PRO_2D_LINE, {free[0][0], free[0][1]}, {free[1][0], free[1][1]}};
    int newId = -1;
    const ProError st = ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&line), &newId);
    if (st != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[closeprofile] id=%s：沿轴补闭合线失败 ProSectionEntityAdd=%d", id.c_str(), st);
        return;
    }
    ZLOG_WARN(
        "[closeprofile] id=%s：轮廓 %d 条图元开口，两个自由端都落在中心线上（离轴 %.3g / %.3g），已沿轴补一条闭合线 entId=%d：(%.4f,%.4f)->(%.4f,%.4f) 长 %.4f —— 轴上这段旋转不扫出任何面，几何与源件一致；Creo 6 的实体旋转不收开口截面",
        id.c_str(), profile, d1, d2, newId, free[0][0], free[0][1], free[1][0], free[1][1],
        std::hypot(free[1][0] - free[0][0], free[1][1] - free[0][1]));
}

namespace {

// One entity's 2D coordinates carried from the document's sketch frame into the section's. True for an ellipse or
// an elliptical arc, whose orientation the host cannot turn.
bool MapEntityToSection(const SectionPlaneMap& map, json& e) {
    const std::string type = JsonGetStringOr(e, "type", "");
    auto mapPoint = [&](const char* key) {
        if (e.contains(key)) ApplyPlaneMapToPoint(map, e[key]);
    };
    auto mapArray = [&](const char* key) {
        if (e.contains(key) && e[key].is_array())
            for (json& p : e[key]) ApplyPlaneMapToPoint(map, p);
    };
    bool ellipse = false;
    if (type == "line") {
        if (e.contains("x1") && e.contains("y1")) ApplyPlaneMapToXY(map, e["x1"], e["y1"]);
        if (e.contains("x2") && e.contains("y2")) ApplyPlaneMapToXY(map, e["x2"], e["y2"]);
    } else if (type == "circle" || type == "ellipse") {
        // Radii stay as they are, since an orthogonal map keeps lengths.
        mapPoint("center");
        ellipse = type == "ellipse";
    } else if (type == "arc" || type == "ellipseArc") {
        mapPoint("center");
        mapPoint("start");
        mapPoint("end");
        // Mirroring reverses the sense of rotation. Without this flip the same two ends would be
        // joined by the complementary arc.
        if (map.mirrored && e.contains("sweep") && e["sweep"].is_boolean()) e["sweep"] = !e["sweep"].get<bool>();
        ellipse = type == "ellipseArc";
    } else if (type == "spline") {
        // Both lists are carried over when present, so whichever one "splineType" selects is in
        // the section frame.
        mapArray("controlPoints");
        mapArray("fitPoints");
    }
    // Division points move with their entity whatever its type; otherwise they would no longer lie
    // on it when DivideAt selects there.
    mapArray("vertices");
    return ellipse;
}

// Every buildable entity carried into the section's frame, with a warning for ellipses the frame turns.
void MapGeometriesToSection(const SectionPlaneMap& map, json& geoms, const std::string& sketchId) {
    int count = 0, ellipses = 0;
    for (json& e : geoms) {
        // The same filter as in AddSectionEntities, so an entity that gets added there has been
        // mapped here.
        if (!IsBuildableEntity(e)) continue;
        ++count;
        if (MapEntityToSection(map, e)) ++ellipses;
    }
    ZLOG_INFO(
        "[section] id=%s 二维坐标已从 JSON 草图系映射到 Creo 截面系（面内旋转 %.4f 度、平移 (%.4f,%.4f)、%s，改写 %d 个图元）",
        sketchId.c_str(), map.rotationDeg, map.m2, map.m5, map.mirrored ? "镜像（弧向已同步取反）" : "非镜像", count);
    if (ellipses > 0 && std::fabs(map.rotationDeg) > 1e-6)
        ZLOG_WARN(
            "[section] id=%s 有 %d 个椭圆/椭圆弧，而两套截面系差 %.4f 度的面内旋转 —— Creo 的截面椭圆只能轴对齐（Pro2dEllipsedef 没有旋转角），这些图元的朝向无法表达，几何会有偏差",
            sketchId.c_str(), ellipses, map.rotationDeg);
}

// Exact duplicates make the host solver fail, unless they are the shared edge of two adjacent loops: false (with a
// warning) when dropping them would leave a loop open.
bool DuplicatesMayBeDropped(const json& geoms, bool exact, const std::string& sketchId) {
    json full = json::array(), unique = json::array();
    std::set<std::string> seen;
    for (const json& e : geoms) {
        if (!IsBuildableEntity(e)) continue;
        full.push_back(e);
        const std::string sig = SectionEntitySignature(exact, e, JsonGetStringOr(e, "type", ""));
        // An entity without a signature cannot be compared, so it is kept as unique.
        if (sig.empty() || seen.insert(sig).second) unique.push_back(e);
    }
    if (unique.size() >= full.size()) return true;
    std::string why;
    // Dropping is refused in one case only: the full list passes the end point check and the
    // reduced one does not. Two squares that each store their shared edge have degree 4 at its two
    // ends; dropping one copy leaves 3, and one square stays open. A profile that fails with its
    // duplicates still in place gives no reason to keep them.
    const int a = CheckOddDegreeEndpoints(full);
    const int b = CheckOddDegreeEndpoints(unique, &why);
    if (a != 0 || b != 1) return true;
    const FeatureWarning& w = PushFeatureWarning(
        sketchId, "sketch",
        StringPrintf(
            "这张截面里有 %d 条图元与别的图元逐位重合，但【不能去重】：去重前每个端点的度数都是偶数（可分解成闭环的必要条件），去重后出现奇数度端点（%s）—— 那几条重合曲线是**两个相邻闭环共用的边界**，每个环各存一份，删掉一份另一个环就闭不上。本张截面按原样（含重复图元）建。★ 这条守卫只保证我们不去制造一张闭不上的截面，【不保证这条特征能建成】—— 若同一 id 还有「主特征没有建成」的告警，那是另一个原因，去查日志里的 ProFeatureSketchedWithOptionsCreate 返回值",
            static_cast<int>(full.size() - unique.size()), why.c_str()));
    ZLOG_WARN("[section] %s", w.reason.c_str());
    return false;
}

// What adding one entity to the section came to.
struct SectionEntityAdd {
    bool attempted = true;  // false for a type the section does not take, or a spline that was not tried
    ProError st = PRO_TK_GENERAL_ERROR;
    int entId = -1;
    bool counts = true;          // the add's status becomes the result
    bool divisionsCount = true;  // so do the divisions at its vertices
};

// A circular arc: the host arc runs counter-clockwise from start to end angle; "sweep" true is clockwise.
ProError AddCircularArc(ProSection section, const json& e, bool exact, int* entId) {
    auto R = [exact](double v) { return RoundSectionCoord(exact, v); };
    const json& c = e.at("center");
    const json& s = e.at("start");
    const json& en = e.at("end");
    // The angles come from the rounded centre and ends, while the radius is taken from the
    // document, so the ends fix only the directions of the arc.
    const double cx = R(Num(c, "x")), cy = R(Num(c, "y")), r = R(Num(e, "radius"));
    const double aS = NormalizeAngle2Pi(std::atan2(R(Num(s, "y")) - cy, R(Num(s, "x")) - cx));
    const double aE = NormalizeAngle2Pi(std::atan2(R(Num(en, "y")) - cy, R(Num(en, "x")) - cx));
    Pro2dArcdef def{PRO_2D_ARC, {cx, cy}, 0, 0, r};
    // A clockwise arc is written as the counter-clockwise one from its end to its start. Start 350
    // and end 10 degrees give 350 to 370 without sweep and 10 to 350 with it. Equal angles are
    // raised by a whole turn and give a full circle.
    if (!e.at("sweep").get<bool>()) {
        def.start_angle = aS;
        def.end_angle = aE <= aS + 1e-10 ? aE + 2 * kPi : aE;
    } else {
        def.start_angle = aE;
        def.end_angle = aS <= aE + 1e-10 ? aS + 2 * kPi : aS;
    }
    return ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&def), entId);
}

// One entity added to the section by its type.
SectionEntityAdd AddSectionEntity(ProSection section, const json& e, const std::string& type, bool exact,
                                  const std::string& sketchId) {
    SectionEntityAdd add;
    auto R = [exact](double v) { return RoundSectionCoord(exact, v); };
    if (type == "line") {
        Pro2dLinedef def{PRO_2D_LINE, {R(Num(e, "x1")), R(Num(e, "y1"))}, {R(Num(e, "x2")), R(Num(e, "y2"))}};
        add.st = ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&def), &add.entId);
    } else if (type == "circle") {
        const json& c = e.at("center");
        Pro2dCircledef def{PRO_2D_CIRCLE, {R(Num(c, "x")), R(Num(c, "y"))}, R(Num(e, "radius"))};
        add.st = ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&def), &add.entId);
    } else if (type == "arc") {
        add.st = AddCircularArc(section, e, exact, &add.entId);
    } else if (type == "ellipse") {
        const json& c = e.at("center");
        Pro2dEllipsedef def{PRO_2D_ELLIPSE, {R(Num(c, "x")), R(Num(c, "y"))}, R(Num(e, "rx")), R(Num(e, "ry")), 0};
        add.st = ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&def), &add.entId);
    } else if (type == "ellipseArc") {
        add.st = AddEllipseArc(section, e, exact, &add.entId);
        // The status of the ellipse itself still counts; only the divisions at its vertices are
        // kept out of the result.
        add.divisionsCount = false;
    } else if (type == "spline") {
        // Neither a failed spline nor its divisions change the result of the fill, so such a
        // failure does not show in the status.
        add.counts = false;
        add.divisionsCount = false;
        add.attempted = AddBSpline(section, e, exact, sketchId, &add.st, &add.entId);
    } else {
        add.attempted = false;
    }
    return add;
}

// Every buildable entity added to the section and divided at its vertices, duplicates skipped when they may be;
// the ids land in the map. Answers the last counted status.
int AddSectionEntities(ProSection section, json& geoms, bool exact, bool dedupe, const std::string& sketchId,
                       SectionIdMap& idMap, int* skippedOut) {
    int result = 0;
    int skipped = 0;
    std::set<std::string> seen;
    for (json& e : geoms) {
        if (!IsBuildableEntity(e)) continue;
        const std::string type = e.contains("type") ? e["type"].get<std::string>() : std::string();
        if (dedupe) {
            // Computed with the same rounding flag as in DuplicatesMayBeDropped, so both find the
            // same duplicates. The first copy is added; a later one is skipped before it reaches
            // the id map.
            const std::string sig = SectionEntitySignature(exact, e, type);
            if (!sig.empty() && !seen.insert(sig).second) {
                ++skipped;
                continue;
            }
        }
        const json* vertices = V2FindMember(e, "vertices");
        const SectionEntityAdd add = AddSectionEntity(section, e, type, exact, sketchId);
        if (!add.attempted) continue;
        // Each counted status replaces the one before, so a zero result does not prove that every
        // entity went in.
        if (add.counts) result = add.st;
        // A failed entity gets no id map entry, and there is nothing to divide.
        if (add.st != PRO_TK_NO_ERROR) continue;
        idMap[JsonGetStringOr(e, "id", "")] = add.entId;
        if (vertices && vertices->is_array()) {
            for (const json& v : *vertices) {
                const ProError ds = DivideAt(section, add.entId, RoundSectionCoord(exact, Num(v, "x")),
                                             RoundSectionCoord(exact, Num(v, "y")), nullptr);
                if (add.divisionsCount) result = ds;
            }
        }
    }
    *skippedOut = skipped;
    return result;
}

}  // namespace

// Needs a node it may change: the coordinates in "geometries" are overwritten with section
// coordinates. Filling a second section from the same node would apply a map to values that are
// already mapped.
int FillSection(ProSection section, json& node, const std::string& sketchId, int* skippedOut, bool* frameAppliedOut,
                SectionIdMap* idMapIn, const json* axis, bool closeProfile, SectionConstraintStash* stashOut) {
    if (!section) {
        ZLOG_ERROR("[section] section 为空，无法填充图元 id=%s", sketchId.c_str());
        return -2;
    }
    SectionIdMap localMap;
    // A map passed in is extended directly, so entries from before the call remain in it.
    SectionIdMap& idMap = idMapIn ? *idMapIn : localMap;

    const std::string tokens = ReadRevTreeSkipFile();
    // A missing or null flag counts as false; a value that is not a boolean throws.
    auto nodeFlag = [&node](const char* key) {
        auto it = node.find(key);
        return it != node.end() && !it->is_null() && it->get<bool>();
    };
    // Exact coordinates are the default. The "round1" token switches to steps of 0.1, and a node
    // can opt out of that with its own flag.
    const bool exact = !ControlTokensContain(tokens, "round1") || nodeFlag("__exactSection");
    const bool noSecFrame = ControlTokensContain(tokens, "nosecframe") || nodeFlag("__noSecFrame");

    const SectionPlaneMap map = noSecFrame ? SectionPlaneMap() : MapSectionFrame(section, node, sketchId);
    // False for an identity map too, so it says whether coordinates were rewritten and not whether
    // the frame could be read.
    if (frameAppliedOut) *frameAppliedOut = map.valid;

    json emptyList = json::array();
    json* geomsPtr = V2FindMember(node, "geometries");
    // Without a geometry list an empty one stands in, so the centre line and the constraint
    // entities are still handled.
    json& geoms = geomsPtr && geomsPtr->is_array() ? *geomsPtr : emptyList;
    if (map.valid) MapGeometriesToSection(map, geoms, sketchId);

    // Runs after the mapping, so the signatures are taken from the coordinates that will actually
    // be written.
    const bool dedupe = DuplicatesMayBeDropped(geoms, exact, sketchId);
    int skipped = 0;
    const int result = AddSectionEntities(section, geoms, exact, dedupe, sketchId, idMap, &skipped);

    // The status of the centre line is dropped here; the return value covers the entities alone.
    if (axis) AddRevolveCenterLine(section, *axis, node, sketchId, map.valid, closeProfile);
    SectionConstraintStash localStash;
    // Comes after the entities because it receives their ids, along with the map for coordinates
    // not yet in the section frame. The local stash takes the output when the caller wants none.
    AddConstraintConstructionEntities(section, node, map, &idMap, sketchId, stashOut ? stashOut : &localStash);
    if (skippedOut) *skippedOut = skipped;
    if (skipped > 0)
        ZLOG_WARN(
            "[section] id=%s 跳过 %d 条与已有图元完全重合的曲线 —— 重复图元会让 Creo 解不出轮廓（实测可导致 PRO_TK_ABORT、整个特征建不出来）",
            sketchId.c_str(), skipped);
    return result;
}

}  // namespace zelto
