/*
 * Rewrites a sketch node's JSON geometry in place so that the builder can pass its numbers to the
 * host section. The mapping carries points from the document's sketch frame through world space
 * into the section's frame, and declines when the two frames coincide or do not share a plane.
 * Snapping, which the builder runs after the mapping, puts arc ends on their circles and takes
 * touching ends along. Two results outlive a call: the flipped normal per sketch id, recorded even
 * when the plane check then declines the mapping, and the rounding mode, read from its control
 * file once.
 */
#include "legacy_v1/v1_sketch_geom.h"

#include <cmath>
#include <vector>

#include "common/control_files.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "legacy_v1/v1_number.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/math_constants.h"

namespace {
// -1 until the first coordinate is filtered, then 0 for unchanged values or 1 for rounding to 0.1.
int g_v1CoordQuantMode = -1;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator-(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(const V3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Two frames in world coordinates: the members ending in j come from the document's matrix, those
// ending in c from the section. The axes are taken as unit vectors, since coordinates are found by
// plain dot products.
struct FramePair {
    V3 xj, yj, zj, oj;
    V3 xc, yc, zc, oc;
};

V3 Vec(const std::vector<double>& m, std::size_t at) { return {m.at(at), m.at(at + 1), m.at(at + 2)}; }

// Builds the world point, then measures it along the section's axes from its origin. With oj =
// (10,0,0), xj = (0,1,0), yj = (-1,0,0) and an unturned section frame at 0, the point (2, 3)
// becomes (7, 2). A part along the section's normal is lost, hence the plane check before mapping.
void MapXY(const FramePair& f, double x, double y, double& outX, double& outY) {
    const V3 p = f.oj + f.xj * x + f.yj * y;
    outX = Dot(p - f.oc, f.xc);
    outY = Dot(p - f.oc, f.yc);
}

void V1MapFramePoint(const FramePair& f, nlohmann::json& value) {
    if (!value.is_object() || !value.contains("x") || !value.contains("y")) return;
    double x = 0, y = 0;
    MapXY(f, V1Number(value, "x"), V1Number(value, "y"), x, y);
    value["x"] = x;
    value["y"] = y;
}

void MapKeys(const FramePair& f, nlohmann::json& g, const char* kx, const char* ky) {
    double x = 0, y = 0;
    // Both old values are read before either is written, since each new coordinate depends on
    // both.
    MapXY(f, g.at(kx).get<double>(), g.at(ky).get<double>(), x, y);
    g[kx] = x;
    g[ky] = y;
}

// Old place (ox, oy) and new place (nx, ny) of one arc end.
struct Move {
    double ox, oy, nx, ny;
};

// The new place of a point that lay within 0.001 of a moved arc end (the first such move), else unchanged.
void Follow(const std::vector<Move>& moves, double& x, double& y) {
    for (const Move& m : moves)
        if (std::fabs(m.ox - x) <= 0.001 && std::fabs(m.oy - y) <= 0.001) {
            x = m.nx;
            y = m.ny;
            return;
        }
}

void FollowPoint(const std::vector<Move>& moves, nlohmann::json& point) {
    double x = V1Number(point, "x"), y = V1Number(point, "y");
    Follow(moves, x, y);
    point["x"] = x;
    point["y"] = y;
}

std::string TypeOf(const nlohmann::json& g) {
    const auto it = g.find("type");
    return it != g.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool V1MapSectionFrame(nlohmann::json& node, ProSection section, const std::string& name) {
    const auto geometries = node.find("geometries");
    if (geometries == node.end() || !geometries->is_array() || geometries->empty()) return false;
    if (V1ControlFileExists(controlfiles::kV1NoSecFrame)) {
        V1Log("[secframe] 控制文件 nosecframe.txt 存在 —— 整段关闭，二维坐标按原样写入 name=%s", name.c_str());
        return false;
    }
    ProMatrix m;
    const ProError st = ProSectionLocationGet(section, m);
    if (st != PRO_TK_NO_ERROR) {
        V1Log("[secframe] ProSectionLocationGet=%d name=%s —— 放弃映射，二维坐标按原样写入", st, name.c_str());
        return false;
    }
    const std::vector<double> frame = node.at("matrix").get<std::vector<double>>();
    FramePair f;
    f.xj = Vec(frame, 0);
    f.yj = Vec(frame, 4);
    f.zj = Vec(frame, 8);
    f.oj = Vec(frame, 12);
    const V3 rowZ{m[2][0], m[2][1], m[2][2]};
    const V3 colZ{m[0][2], m[1][2], m[2][2]};
    // The section's matrix may hold its axes as rows or as columns, and the reading whose Z lies
    // closer to the document's normal is chosen. Sizes are compared because the normals may be
    // opposed. With rows (0,1,0), (0,0,1), (1,0,0) and a document normal of (1,0,0), rows give 1
    // and columns 0. A tie goes to rows.
    const bool rows = std::fabs(Dot(f.zj, rowZ)) >= std::fabs(Dot(f.zj, colZ));
    if (rows) {
        f.xc = {m[0][0], m[0][1], m[0][2]};
        f.yc = {m[1][0], m[1][1], m[1][2]};
        f.zc = rowZ;
    } else {
        f.xc = {m[0][0], m[1][0], m[2][0]};
        f.yc = {m[0][1], m[1][1], m[2][1]};
        f.zc = colZ;
    }
    f.oc = {m[3][0], m[3][1], m[3][2]};
    const char* how = rows ? "按行" : "按列";

    const double dot = Dot(f.zc, f.zj);
    const std::string id = node.value("id", std::string());
    // Stored before the returns below, so the side is known even when the coordinates stay as they
    // are.
    if (!id.empty()) g_v1SketchNormalFlipped[id] = dot < 0;
    V1Log("[secframe] name=%s  Zc·Zj=%+.9f -> 生长侧%s", name.c_str(), dot, dot < 0 ? "【需要翻转】" : "不用翻");

    const V3 shift = f.oj - f.oc;
    const double off = std::fabs(Dot(f.zc, shift));
    // A dot product of 0.999999 allows a tilt of about 0.08 degrees; the origins may lie up to
    // 1e-6 apart along the normal.
    if (std::fabs(dot) < 0.999999 || off > 1e-6) {
        V1Log(
            "[secframe] ★ 共面守卫拦下：|dot(Zc,Zj)|=%.9f 离面距离=%.9f name=%s —— 两套坐标系不是同一张平面，映射会把"
            "法向分量静默丢掉、几何被压扁，所以放弃映射",
            std::fabs(dot), off, name.c_str());
        return false;
    }
    const double xx = Dot(f.xc, f.xj), xy = Dot(f.xc, f.yj), yx = Dot(f.yc, f.xj), yy = Dot(f.yc, f.yj);
    // A negative determinant of the in-plane matrix means a mirror image. With equal X axes and
    // opposed Y axes, xx = 1 and yy = -1 give -1.
    const bool mirrored = yy * xx - yx * xy < 0;
    if (std::fabs(xx - 1) < 1e-9 && std::fabs(xy) < 1e-9 && std::fabs(yx) < 1e-9 && std::fabs(yy - 1) < 1e-9 &&
        off < 1e-9 && std::fabs(Dot(f.xc, shift)) < 1e-9 && std::fabs(Dot(f.yc, shift)) < 1e-9) {
        V1Log("[secframe] 两套面内坐标系恒等（%s取轴），不做映射 name=%s", how, name.c_str());
        return false;
    }
    V1Log("[secframe] 映射 name=%s（%s取轴 |dot(Zc,Zj)|=%.9f）Xc·Xj=%.4f Xc·Yj=%.4f Yc·Xj=%.4f Yc·Yj=%.4f 镜像=%d",
          name.c_str(), how, std::fabs(dot), xx, xy, yx, yy, mirrored ? 1 : 0);

    for (nlohmann::json& g : *geometries) {
        const std::string type = TypeOf(g);
        if (type == "line") {
            MapKeys(f, g, "x1", "y1");
            MapKeys(f, g, "x2", "y2");
        } else if (type == "vertex") {
            MapKeys(f, g, "x", "y");
        } else if (type == "arc" || type == "ellipseArc") {
            for (const char* key : {"start", "end", "center"})
                if (g.contains(key)) V1MapFramePoint(f, g[key]);
            // A mirror image reverses the sense of turning, so the arc would otherwise take the
            // other way round between its ends.
            if (mirrored && g.contains("sweep") && g["sweep"].is_boolean()) g["sweep"] = !g["sweep"].get<bool>();
        } else if (type == "circle" || type == "ellipse") {
            if (g.contains("center")) V1MapFramePoint(f, g["center"]);
        } else if (type == "spline") {
            for (const char* key : {"controlPoints", "fitPoints", "points"})
                if (g.contains(key) && g[key].is_array())
                    for (nlohmann::json& p : g[key]) V1MapFramePoint(f, p);
        }
        if (g.is_object() && g.contains("vertices") && g["vertices"].is_array())
            for (nlohmann::json& p : g["vertices"]) V1MapFramePoint(f, p);
    }
    for (nlohmann::json& g : *geometries) {
        const std::string type = TypeOf(g);
        if ((type == "ellipse" || type == "ellipseArc") && g.contains("angle") && g["angle"].is_number()) {
            // Sends the direction (cos, sin) through the in-plane matrix and reads the angle back.
            // With the section turned by 90 degrees, xx = 0, xy = 1, yx = -1, yy = 0, and 30
            // degrees becomes -60.
            const double theta = V1Number(g, "angle") * kPi / 180;
            g["angle"] =
                std::atan2(std::sin(theta) * yy + std::cos(theta) * yx, std::sin(theta) * xy + std::cos(theta) * xx) *
                180 / kPi;
        }
    }
    return true;
}

// Works in two passes: the first moves arc ends and notes each shift, the second lets the
// neighbours follow. One pass would miss lines that stand before their arc in the list.
void V1SnapArcEndpoints(nlohmann::json& node) {
    const auto geometries = node.find("geometries");
    if (geometries == node.end() || !geometries->is_array()) return;
    std::vector<Move> moves;
    double largest = 0;
    for (nlohmann::json& g : *geometries) {
        if (TypeOf(g) != "arc" || !g.contains("start") || !g.contains("end") || !g.contains("center")) continue;
        const double qx = g["center"].at("x").get<double>(), qy = g["center"].at("y").get<double>();
        const double sx = g["start"].at("x").get<double>(), sy = g["start"].at("y").get<double>();
        const double ex = g["end"].at("x").get<double>(), ey = g["end"].at("y").get<double>();
        const double rs = std::hypot(sx - qx, sy - qy), re = std::hypot(ex - qx, ey - qy);
        // An end on the centre has no direction to push it along, so such an arc is left alone.
        if (rs < 1e-12 || re < 1e-12) continue;
        const auto radius = g.find("radius");
        // The stated radius counts if it is positive, otherwise the mean of the two distances.
        // Ends at 10.002 and 9.998 from the centre both move to 10.
        const double r = radius != g.end() && radius->is_number() && radius->get<double>() > 1e-12
                             ? radius->get<double>()
                             : (rs + re) * 0.5;
        const double as = std::atan2(sy - qy, sx - qx), ae = std::atan2(ey - qy, ex - qx);
        const double nsx = qx + r * std::cos(as), nsy = qy + r * std::sin(as);
        const double nex = qx + r * std::cos(ae), ney = qy + r * std::sin(ae);
        const double ds = std::hypot(nsx - sx, nsy - sy), de = std::hypot(nex - ex, ney - ey);
        largest = std::max(largest, std::max(ds, de));
        // An end already exactly in place records no move, so a sketch without shifts skips the
        // second pass.
        if (ds > 0) moves.push_back({sx, sy, nsx, nsy});
        if (de > 0) moves.push_back({ex, ey, nex, ney});
        g["start"]["x"] = nsx;
        g["start"]["y"] = nsy;
        g["end"]["x"] = nex;
        g["end"]["y"] = ney;
    }
    if (moves.empty()) return;
    for (nlohmann::json& g : *geometries) {
        const std::string type = TypeOf(g);
        if (type == "line") {
            double x1 = V1Number(g, "x1"), y1 = V1Number(g, "y1");
            double x2 = V1Number(g, "x2"), y2 = V1Number(g, "y2");
            Follow(moves, x1, y1);
            Follow(moves, x2, y2);
            g["x1"] = x1;
            g["y1"] = y1;
            g["x2"] = x2;
            g["y2"] = y2;
        } else if (type == "arc" || type == "ellipseArc") {
            // Arcs follow too: where two arcs shared an end and both shifted it slightly, both
            // take the first recorded place and meet again.
            FollowPoint(moves, g.at("start"));
            FollowPoint(moves, g.at("end"));
        }
    }
    V1Log(
        "[snap] 弧端点吸附：%d 处，最大位移 %.3e mm（端点没落在自己的圆上时，Creo 算出的弧端点会和相邻直线对不上，"
        "整条特征被 -25 拒收）",
        static_cast<int>(moves.size()), largest);
}

double V1QuantiseCoord(double value) {
    if (g_v1CoordQuantMode < 0) {
        g_v1CoordQuantMode = V1ControlFileExists(controlfiles::kV1OldRound) ? 1 : 0;
        V1Log("[round] 草图坐标量化 = %s",
              g_v1CoordQuantMode == 1 ? "0.1mm（旧行为，控制文件 oldround.txt）" : "1e-6mm");
    }
    // 12.34 becomes 123.4, rounds to 123 and returns as 12.3. The mode is settled at first use, so
    // adding or removing the control file later in the run changes nothing.
    if (g_v1CoordQuantMode == 1) return static_cast<double>(std::llround(value * 10)) / 10;
    return value;
}

double V1NormaliseAngle(double radians) {
    // fmod keeps the sign of its input, so a negative remainder needs one full turn added: -90
    // degrees becomes 270.
    const double r = std::fmod(radians, kTwoPi);
    return r < 0 ? r + kTwoPi : r;
}
