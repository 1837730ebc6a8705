/*
 * Turns the constraints declared in a v2 sketch into constraints and dimensions of a Creo section
 * without letting them move the geometry. LandSketchConstraints takes an inventory of the section,
 * then sends the declared records one by one through mapping to host type and references, a check
 * of the coordinates, creation and a read-back of what the host stored. The steps share one
 * LandingRun, which carries the tolerance, counters and verdict text. The inventory must precede
 * the first creation, because the duplicate check and the final displacement report compare
 * against it. The upper half holds the geometry readers and residual checks those steps rely on.
 */
#include "brimlet/sketch_constraints.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "brimlet/export_common.h"
#include "brimlet/sketch_secdim.h"
#include "brimlet/unit_binding.h"
#include "brimlet/v2_ingest.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

using nlohmann::json;

namespace {

bool IsLine(const SectionEntityGeom& g) { return g.valid && (g.type == PRO_2D_LINE || g.type == PRO_2D_CENTER_LINE); }
double LineLength(const SectionEntityGeom& g) { return std::hypot(g.end[0] - g.start[0], g.end[1] - g.start[1]); }
// A line of zero length has no direction. The parallel, perpendicular and symmetry residuals
// divide by the length, so they ask for this test and not just IsLine.
bool IsUsableLine(const SectionEntityGeom& g) { return IsLine(g) && LineLength(g) > 0; }
// Ellipses are left out because the callers compare a single radius, and an ellipse has rx and ry
// instead.
bool IsCircleLike(const SectionEntityGeom& g) {
    return g.valid && (g.type == PRO_2D_ARC || g.type == PRO_2D_CIRCLE || g.type == PRO_2D_CONSTR_CIRCLE);
}
double Dist(const double a[2], const double b[2]) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// Reads the constraint's (entity, point type) pairs; false when the host refuses.
bool ReadSectionConstraint(ProSection section, int id, int* type, int* status, std::vector<SectionRefPair>* pairs,
                           int* getStatus = nullptr) {
    // The host writes into locals first, so type and status of the caller keep their old values
    // when the read fails. Only pairs is cleared in either case.
    int t = -1, st = 1, n = 0;
    int* ents = nullptr;
    int* senses = nullptr;
    const ProError r = ProSectionConstraintsGet(section, id, &t, &st, &n, &ents, &senses);
    // Stored before the early return, so DescribeSectionConstraint can print the host's code for a
    // constraint that could not be read.
    if (getStatus) *getStatus = r;
    pairs->clear();
    if (r == PRO_TK_NO_ERROR)
        for (int i = 0; i < n; ++i) pairs->push_back({ents ? ents[i] : -1, senses ? senses[i] : -1});
    // Freed ahead of the failure return, so both paths release the arrays the host allocated. The
    // pairs have been copied out by now.
    FreeIntArray(ents);
    FreeIntArray(senses);
    if (r != PRO_TK_NO_ERROR) return false;
    *type = t;
    *status = st;
    return true;
}

// Accepts {"x":1,"y":2} as well as [1,2]. The two forms differ in strictness: an object with a
// missing or non-numeric coordinate reads it as 0 and still succeeds, while an array needs two
// numbers in front or is refused and leaves out untouched.
bool JsonPoint(const json& v, double out[2]) {
    if (v.is_object()) {
        out[0] = v.contains("x") && v["x"].is_number() ? v["x"].get<double>() : 0.0;
        out[1] = v.contains("y") && v["y"].is_number() ? v["y"].get<double>() : 0.0;
        return true;
    }
    if (v.is_array() && v.size() >= 2 && v[0].is_number() && v[1].is_number()) {
        out[0] = v[0].get<double>();
        out[1] = v[1].get<double>();
        return true;
    }
    return false;
}

// Returns a pointer into the caller's JSON, so it lasts only as long as that list is alive and
// unmodified. With duplicate ids the first entry wins; entries without a string id are skipped.
const json* FindGeometryIn(const json& list, const std::string& geomId) {
    if (!list.is_array()) return nullptr;
    for (const json& g : list)
        if (g.is_object() && g.contains("id") && g["id"].is_string() && g["id"].get<std::string>() == geomId) return &g;
    return nullptr;
}

// A construction copy first: it holds the section coordinates the entity was added with.
const json* FindGeometry(const json& sketch, const json& constructionGeoms, const std::string& geomId) {
    if (const json* copy = FindGeometryIn(constructionGeoms, geomId)) return copy;
    if (!sketch.is_object() || !sketch.contains("geometries")) return nullptr;
    return FindGeometryIn(sketch["geometries"], geomId);
}

// Log text of the references in their given order, such as "12/1,15/2" for entity 12 with point
// type 1 and entity 15 with point type 2.
std::string PairsText(const std::vector<SectionRefPair>& pairs) {
    std::string s;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) s += ",";
        s += StringPrintf("%d/%d", pairs[i].entity, pairs[i].pointType);
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------- checks

bool ReadSectionEntityGeom(ProSection section, int entityId, SectionEntityGeom* out) {
    *out = SectionEntityGeom{};
    // The id is filled in even when the read fails; valid is what tells a caller whether the
    // coordinates mean anything, and it is set only after a handled type was copied.
    out->id = entityId;
    Pro2dEntdef* ent = nullptr;
    if (!section || ProSectionEntityGet(section, entityId, &ent) != PRO_TK_NO_ERROR || !ent) return false;
    out->type = ent->type;
    switch (ent->type) {
        case PRO_2D_POINT:
        case PRO_2D_COORD_SYS: {
            const auto* p = reinterpret_cast<const Pro2dPointdef*>(ent);
            // A point has one position, stored in all three slots, so SectionEntityPointFor finds
            // it whether it is asked for the whole entity, the start or the end.
            for (int k = 0; k < 2; ++k) out->start[k] = out->end[k] = out->center[k] = p->pnt[k];
            break;
        }
        case PRO_2D_LINE:
        case PRO_2D_CENTER_LINE: {
            const auto* l = reinterpret_cast<const Pro2dLinedef*>(ent);
            for (int k = 0; k < 2; ++k) {
                out->start[k] = l->end1[k];
                out->end[k] = l->end2[k];
            }
            break;
        }
        case PRO_2D_ARC: {
            const auto* a = reinterpret_cast<const Pro2dArcdef*>(ent);
            out->center[0] = a->center[0];
            out->center[1] = a->center[1];
            out->radius = a->radius;
            out->angle1 = a->start_angle;
            out->angle2 = a->end_angle;
            // The host keeps an arc as centre, radius and two angles in radians, so the ends are
            // computed. Centre (0,0), radius 5 and a start angle of pi/2 give the start point
            // (0,5).
            out->start[0] = a->center[0] + a->radius * std::cos(a->start_angle);
            out->start[1] = a->center[1] + a->radius * std::sin(a->start_angle);
            out->end[0] = a->center[0] + a->radius * std::cos(a->end_angle);
            out->end[1] = a->center[1] + a->radius * std::sin(a->end_angle);
            break;
        }
        case PRO_2D_CIRCLE:
        case PRO_2D_CONSTR_CIRCLE: {
            const auto* c = reinterpret_cast<const Pro2dCircledef*>(ent);
            out->center[0] = c->center[0];
            out->center[1] = c->center[1];
            out->radius = c->radius;
            break;
        }
        case PRO_2D_ELLIPSE: {
            const auto* e = reinterpret_cast<const Pro2dEllipsedef*>(ent);
            out->center[0] = e->origin[0];
            out->center[1] = e->origin[1];
            out->rx = e->x_radius;
            out->ry = e->y_radius;
            break;
        }
        // Other types, splines among them, stay unreadable here. A constraint on such an entity
        // therefore ends as unverifiable, and the entity is missing from the displacement
        // snapshot.
        default: return false;
    }
    out->valid = true;
    return true;
}

// Resolves a point type to coordinates, or returns false when the reference does not denote a
// point. That false is used as information: in the point-on-curve check it is how the curve side
// is told from the point side.
bool SectionEntityPointFor(const SectionEntityGeom& g, int pointType, double out[2]) {
    if (!g.valid) return false;
    const double* p = nullptr;
    switch (pointType) {
        case PRO_ENT_WHOLE:
            // Only a point-like entity is a point as a whole. A whole line or circle falls through
            // with p null and counts as a curve.
            if (g.type == PRO_2D_POINT || g.type == PRO_2D_COORD_SYS) p = g.start;
            break;
        case PRO_ENT_START: p = g.start; break;
        case PRO_ENT_END: p = g.end; break;
        case PRO_ENT_CENTER:
            if (g.type == PRO_2D_ARC || g.type == PRO_2D_CIRCLE || g.type == PRO_2D_CONSTR_CIRCLE ||
                g.type == PRO_2D_ELLIPSE)
                p = g.center;
            break;
        default: break;
    }
    if (!p) return false;
    out[0] = p[0];
    out[1] = p[1];
    return true;
}

// Distance to the infinite line through the ends, not to the segment, so a point beyond an end but
// in line with it gives 0. The value -1 means it cannot be measured: not a line, or one of zero
// length. Callers must test for a negative result before using it.
double PointToLineDistance(const double p[2], const SectionEntityGeom& line) {
    if (!IsLine(line)) return -1;
    const double dx = line.end[0] - line.start[0], dy = line.end[1] - line.start[1];
    const double len = std::hypot(dx, dy);
    if (len <= 0) return -1;
    // The cross product of the offset and the direction is divided by the length. For the line
    // (0,0)-(10,0) and the point (3,4) this is |3*0 - 4*10| / 10 = 4.
    return std::fabs((p[0] - line.start[0]) * dy - (p[1] - line.start[1]) * dx) / len;
}

// A key for comparing constraints regardless of reference order: type 0 on (7,1) and (3,2) gives
// "t0|3:2|7:1", the same as with the pairs exchanged. The parts are sorted as text, so "10:1"
// comes before "9:1"; that is harmless because both sides of a comparison are built here.
std::string ConstraintSignature(int type, const std::vector<SectionRefPair>& pairs) {
    std::vector<std::string> parts;
    for (const SectionRefPair& p : pairs) parts.push_back(StringPrintf("%d:%d", p.entity, p.pointType));
    std::sort(parts.begin(), parts.end());
    std::string s = "t" + std::to_string(type);
    for (const std::string& p : parts) s += "|" + p;
    return s;
}

// Measures how far the current section coordinates are from satisfying the constraint, as a
// length, so one tolerance fits the different types. On success text names the quantity measured;
// on failure it gives the reason where there is one. The order of pairs matters for some types:
// symmetry expects the axis first, and the midpoint check expects the point first.
bool ConstraintResidual(ProSection section, int type, const std::vector<SectionRefPair>& pairs, double* residual,
                        std::string* text) {
    text->clear();
    std::vector<SectionEntityGeom> e(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (!ReadSectionEntityGeom(section, pairs[i].entity, &e[i])) {
            *text = StringPrintf("截面图元 %d 读不出来（多半是样条一类，这一层判不了）", pairs[i].entity);
            return false;
        }
    // The number of references each host type is judged with. A type without an entry here cannot
    // be judged, so it would not be created.
    int needed = -1;
    switch (type) {
        case 1:
        case 2: needed = 1; break;
        case 0:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 30:
        case 31:
        case 35: needed = 2; break;
        case 14: needed = 3; break;
        default: *text = "这个约束类型没有实现残差判据"; return false;
    }
    // Checked before e[0] to e[2] are indexed below. The three references of a declared midpoint
    // must already have been reduced to two by AdjustToHostForm, or they are refused here.
    if (static_cast<int>(pairs.size()) != needed) return false;
    // p1 and p2 are filled only when has1 and has2 are true, so each case has to test the flag
    // before reading the point.
    double p1[2], p2[2];
    const bool has1 = SectionEntityPointFor(e[0], pairs[0].pointType, p1);
    const bool has2 = needed >= 2 && SectionEntityPointFor(e[1], pairs[1].pointType, p2);

    auto bothLines = [&](const char* failure) {
        if (IsUsableLine(e[0]) && IsUsableLine(e[1])) return true;
        *text = failure;
        return false;
    };
    // Gives sine or cosine of the angle between the lines times the shorter length, which turns an
    // angular error into a distance comparable with the tolerance. Directions (10,0) and (4,0.003)
    // give a cross product of 0.03, and 4 * 0.03 / 40 = 0.003, about the sideways drift over the
    // shorter line.
    auto cross = [&](bool sine) {
        const double d1x = e[0].end[0] - e[0].start[0], d1y = e[0].end[1] - e[0].start[1];
        const double d2x = e[1].end[0] - e[1].start[0], d2y = e[1].end[1] - e[1].start[1];
        const double l1 = LineLength(e[0]), l2 = LineLength(e[1]);
        const double v = sine ? d1x * d2y - d1y * d2x : d1x * d2x + d1y * d2y;
        return std::min(l1, l2) * std::fabs(v) / (l1 * l2);
    };

    switch (type) {
        case 0:
        case 30:
        case 31:
            if (!has1 || !has2) {
                *text = "两个引用里有取不出点的";
                return false;
            }
            if (type == 0) {
                *residual = Dist(p1, p2);
                *text = "两点距离";
            } else if (type == 30) {
                *residual = std::fabs(p1[1] - p2[1]);
                *text = "两点 y 差";
            } else {
                *residual = std::fabs(p1[0] - p2[0]);
                *text = "两点 x 差";
            }
            return true;
        case 1:
        case 2:
            if (!IsUsableLine(e[0])) {
                *text = "不是直线";
                return false;
            }
            *residual = type == 1 ? std::fabs(e[0].end[1] - e[0].start[1]) : std::fabs(e[0].end[0] - e[0].start[0]);
            *text = type == 1 ? "两端 y 差" : "两端 x 差";
            return true;
        case 3: {
            if (!has1 && !has2) {
                *text = "两个引用都不是点";
                return false;
            }
            // Either reference may be the point. When both resolve to points the first is taken as
            // the point and the second entity as the curve, so a line end declared on another line
            // works in either order.
            const double* p = has1 ? p1 : p2;
            const SectionEntityGeom& curve = has1 ? e[1] : e[0];
            if (IsLine(curve)) {
                const double d = PointToLineDistance(p, curve);
                // A zero-length line passes IsLine but has no distance, so the constraint counts
                // as one that cannot be judged.
                if (d < 0) return false;
                *residual = d;
                *text = "点到直线的距离";
                return true;
            }
            if (IsCircleLike(curve)) {
                *residual = std::fabs(Dist(p, curve.center) - curve.radius);
                *text = "点到圆/弧的径向偏差";
                return true;
            }
            *text = "曲线那一侧的类型判不了";
            return false;
        }
        case 4: {
            if (IsCircleLike(e[0]) && IsCircleLike(e[1])) {
                // Circles touch from outside when the centre distance equals the sum of the radii,
                // and from inside when it equals their difference. Radii 5 and 3 with a centre
                // distance of 8.01 give min(0.01, 6.01) = 0.01.
                const double d = Dist(e[0].center, e[1].center);
                *residual = std::min(std::fabs(d - (e[0].radius + e[1].radius)),
                                     std::fabs(d - std::fabs(e[0].radius - e[1].radius)));
                *text = "两圆心距与半径和/差之差（取内外切较小者）";
                return true;
            }
            const SectionEntityGeom* circle = nullptr;
            const SectionEntityGeom* line = nullptr;
            if (IsCircleLike(e[0]) && IsLine(e[1])) circle = &e[0], line = &e[1];
            else if (IsLine(e[0]) && IsCircleLike(e[1])) line = &e[0], circle = &e[1];
            if (!circle) {
                *text = "相切的这两种图元组合判不了（多半有样条）";
                return false;
            }
            // The carrier line and the full circle are compared. Whether the touching point lies
            // within the segment or the arc's sweep is not examined.
            const double d = PointToLineDistance(circle->center, *line);
            if (d < 0) return false;
            *residual = std::fabs(d - circle->radius);
            *text = "圆心到直线的距离与半径之差";
            return true;
        }
        case 5:
        case 7:
            if (!bothLines("参与的图元里有不是直线的")) return false;
            *residual = cross(type == 7);
            *text = type == 7 ? "平行度（正弦×短边长）" : "垂直度（余弦×短边长）";
            return true;
        case 6:
            if (!IsCircleLike(e[0]) || !IsCircleLike(e[1])) {
                *text = "参与的图元里有不是圆/弧的";
                return false;
            }
            *residual = std::fabs(e[0].radius - e[1].radius);
            *text = "半径差";
            return true;
        case 8:
            if (!bothLines("参与的图元里有不是直线的")) return false;
            *residual = std::fabs(LineLength(e[0]) - LineLength(e[1]));
            *text = "两段长度差";
            return true;
        case 14: {
            if (!IsUsableLine(e[0])) {
                *text = "对称线不是直线";
                return false;
            }
            double p3[2];
            if (!has2 || !SectionEntityPointFor(e[2], pairs[2].pointType, p3)) {
                *text = "被对称的两个引用里有取不出点的";
                return false;
            }
            const double len = LineLength(e[0]);
            const double ux = (e[0].end[0] - e[0].start[0]) / len, uy = (e[0].end[1] - e[0].start[1]) / len;
            // t is how far along the axis the foot of p2 lies; the mirror image is twice the foot
            // minus p2. With the axis (0,0)-(10,0) and p2 = (3,2), t is 3, the foot is (3,0) and
            // the mirror is (3,-2), which is then compared with p3.
            const double t = (p2[0] - e[0].start[0]) * ux + (p2[1] - e[0].start[1]) * uy;
            const double mirror[2] = {2 * (e[0].start[0] + t * ux) - p2[0], 2 * (e[0].start[1] + t * uy) - p2[1]};
            *residual = Dist(mirror, p3);
            *text = "镜像点与对侧点的距离";
            return true;
        }
        case 35: {
            if (!has1) {
                *text = "第一个引用不是点";
                return false;
            }
            if (!IsLine(e[1])) {
                *text = "中点约束这一侧不是直线，判不了";
                return false;
            }
            const double mid[2] = {(e[1].start[0] + e[1].end[0]) / 2, (e[1].start[1] + e[1].end[1]) / 2};
            *residual = Dist(p1, mid);
            *text = "点到线段中点的距离";
            return true;
        }
        default: return false;
    }
}

// The exchange of horizontal and vertical is on unless the control file is present.
bool HvFrameSwapEnabled() {
    return !ControlFile("zelto_no_skconstr_hv_frame.txt", ControlPathForm::DriveRootWhenEmpty);
}

// Decides whether the map from sketch to section turns a horizontal direction into a vertical one,
// or the reverse, and names the host type to use instead. newType and message are written only
// when the answer is true. It decides from the map alone, so the caller still has to measure the
// new type against the coordinates.
bool SwapHvForSectionFrame(const SectionPlaneMap& map, const std::string& constraintName, bool twoPoint, int* newType,
                           std::string* message) {
    if (!HvFrameSwapEnabled() || !map.valid) return false;
    const bool horizon = constraintName == "horizon";
    // (vx, vy) is the image of the sketch's x axis for horizon and of its y axis for vertical. c
    // is the component that stays on the original axis, and it vanishes when the direction has
    // turned by a quarter.
    const double vx = horizon ? map.m0 : map.m1;
    const double vy = horizon ? map.m3 : map.m4;
    const double c = horizon ? vx : vy;
    const double len = std::hypot(vx, vy);
    // Only a full quarter turn qualifies. An x axis mapped to (0,1) has c = 0 and is exchanged,
    // turning type 1 into 2 or type 30 into 31; one mapped to (0.7,0.7) has a ratio near 0.71 and
    // is left alone. The length test keeps a degenerate map from dividing by almost zero.
    if (len < 1e-12 || std::fabs(c) / len >= 1e-9) return false;
    *newType = (twoPoint ? 30 : 1) + (horizon ? 1 : 0);
    *message = StringPrintf(
        "DSL 的 %s 在截面系里是%s的（面内映射把这条方向转到了另一根轴）—— 改按 Creo 的 %s 建。设计意图与几何都保住；不换的话这条会被坐标满足性预检判成 unsatisfied 而整条丢掉",
        constraintName.c_str(), horizon ? "竖直" : "水平", horizon ? "VERTICAL" : "HORIZONTAL");
    return true;
}

// Picks a point lying on the referenced part, taken from the JSON geometry and not from the
// section. The part code is the one the sketch names, so a swept arc must be looked up with its
// original part, not the exchanged one.
bool ConstraintPickPoint(const json& sketch, const json& constructionGeoms, const std::string& geomId, int partCode,
                         double out[2]) {
    const json* found = FindGeometry(sketch, constructionGeoms, geomId);
    if (!found) return false;
    const json& g = *found;
    const std::string type = g.contains("type") && g["type"].is_string() ? g["type"].get<std::string>() : "";
    const int kStart = static_cast<int>(SketchRefPart::Start), kEnd = static_cast<int>(SketchRefPart::End),
              kCenter = static_cast<int>(SketchRefPart::Center);
    if (type == "line") {
        const double s[2] = {NumberOr0(g, "x1"), NumberOr0(g, "y1")}, e[2] = {NumberOr0(g, "x2"), NumberOr0(g, "y2")};
        // Without a start or end part the middle of the line is used: (0,0)-(10,4) gives (5,2).
        const double* p = partCode == kStart ? s : partCode == kEnd ? e : nullptr;
        out[0] = p ? p[0] : (s[0] + e[0]) / 2;
        out[1] = p ? p[1] : (s[1] + e[1]) / 2;
        return true;
    }
    if (type == "arc") {
        // An arc referenced as a whole is picked at its start, which lies on the curve, whereas
        // its centre does not.
        const char* key = partCode == kEnd ? "end" : partCode == kCenter ? "center" : "start";
        return g.contains(key) && JsonPoint(g[key], out);
    }
    if (type == "circle" || type == "ellipse") {
        if (!g.contains("center") || !JsonPoint(g["center"], out)) return false;
        // Unless the centre itself is meant, the pick moves onto the curve in the +x direction:
        // centre (2,3) and radius 5 give (7,3). An ellipse uses rx in the same way.
        if (partCode != kCenter) out[0] += NumberOr0(g, type == "circle" ? "radius" : "rx");
        return true;
    }
    if (type == "spline") {
        if (!g.contains("controlPoints") || !g["controlPoints"].is_array() || g["controlPoints"].empty()) return false;
        const json& cp = g["controlPoints"];
        // Only the end part uses the last control point; other parts take the first.
        const json& p = partCode == kEnd ? cp.back() : cp.front();
        if (!p.is_object()) return false;
        out[0] = NumberOr0(p, "x");
        out[1] = NumberOr0(p, "y");
        return true;
    }
    if (type == "vertex") return g.contains("position") && JsonPoint(g["position"], out);
    return false;
}

// Tells whether a constraint the host stored is the one asked for. Equal signatures settle it;
// otherwise the type must still agree and the same entities must take part, and only two
// differences in point type are accepted: on a tangency, and on entities that are points
// themselves.
bool ConstraintMatchesRequest(ProSection section, int constraintId, int type,
                              const std::vector<SectionRefPair>& pairs) {
    int storedType = -1, status = 1;
    std::vector<SectionRefPair> stored;
    if (!ReadSectionConstraint(section, constraintId, &storedType, &status, &stored) || storedType != type)
        return false;
    if (ConstraintSignature(storedType, stored) == ConstraintSignature(type, pairs)) return true;
    // Sorted lists and not sets, so an entity referenced twice has to appear twice on both sides.
    auto sortedEntities = [](const std::vector<SectionRefPair>& v) {
        std::vector<int> out;
        for (const SectionRefPair& p : v) out.push_back(p.entity);
        std::sort(out.begin(), out.end());
        return out;
    };
    const bool sameEntities = stored.size() == pairs.size() && sortedEntities(stored) == sortedEntities(pairs);
    if (type == 4 && sameEntities) {
        ZLOG_INFO(
            "[skconstr] 相切约束 id=%d 与请求【只差端点部位】—— Creo 的 TANGENT_ENTS 自己按几何定切点，不听传入的 sense，按落定计",
            constraintId);
        return true;
    }
    if (!sameEntities) return false;
    // Point types are compared per entity, because one entity may be referenced by several parts
    // and the host may return them in another order.
    std::map<int, std::vector<int>> storedGroups, requestedGroups;
    for (const SectionRefPair& p : stored) storedGroups[p.entity].push_back(p.pointType);
    for (const SectionRefPair& p : pairs) requestedGroups[p.entity].push_back(p.pointType);
    for (auto& [entity, types] : requestedGroups) {
        auto s = storedGroups.find(entity);
        if (s == storedGroups.end()) return false;
        std::sort(types.begin(), types.end());
        std::sort(s->second.begin(), s->second.end());
        if (types == s->second) continue;
        Pro2dEntdef* ent = nullptr;
        // A differing part on a line or arc means a different location, such as the other end, so
        // it is a mismatch. A point or coordinate system has just one location, so there the part
        // does not matter.
        if (ProSectionEntityGet(section, entity, &ent) != PRO_TK_NO_ERROR || !ent ||
            (ent->type != PRO_2D_POINT && ent->type != PRO_2D_COORD_SYS))
            return false;
    }
    ZLOG_INFO(
        "[skconstr] 约束 id=%d 与请求【只差点图元的部位】—— Creo 把 PRO_2D_POINT 的引用部位规范化成 CENTER 了，位置是同一个，按落定计",
        constraintId);
    return true;
}

// Log text for one stored constraint. When the read fails, get carries the host's code, type shows
// -1 and the braces are empty.
std::string DescribeSectionConstraint(ProSection section, int constraintId) {
    int type = -1, status = 1, get = 0;
    std::vector<SectionRefPair> pairs;
    if (!ReadSectionConstraint(section, constraintId, &type, &status, &pairs, &get)) {
        type = -1;
        status = 1;
    }
    return StringPrintf("id=%d(get=%d type=%d st=%d {%s})", constraintId, get, type, status, PairsText(pairs).c_str());
}

// Entities that ReadSectionEntityGeom cannot read are left out, so a movement of theirs is not
// seen by MaxEntityDisplacement.
SectionEntitySnapshot SnapshotSectionEntities(ProSection section) {
    SectionEntitySnapshot out;
    int* ids = nullptr;
    int n = 0;
    if (section && ProSectionEntityIdsGet(section, &ids, &n) == PRO_TK_NO_ERROR && ids)
        for (int i = 0; i < n; ++i) {
            SectionEntityGeom g;
            if (ReadSectionEntityGeom(section, ids[i], &g)) out[ids[i]] = g;
        }
    FreeIntArray(ids);
    return out;
}

// Returns the largest change of a single entity since the snapshot and writes its id, or 0 and -1
// when nothing moved. Entities that can no longer be read are passed over, and ones added since
// are not looked at.
double MaxEntityDisplacement(ProSection section, const SectionEntitySnapshot& snapshot, int* entityId) {
    double best = 0;
    *entityId = -1;
    for (const auto& [id, was] : snapshot) {
        SectionEntityGeom now;
        if (!ReadSectionEntityGeom(section, id, &now)) continue;
        // This is a sum over the entity's features, not a plain distance: a line shifted by 0.1
        // scores 0.2 because both ends moved, and a point scores 0.3 because its position is held
        // three times. Arc angles need no term of their own, as they show in the computed ends.
        const double d = Dist(now.start, was.start) + Dist(now.end, was.end) + Dist(now.center, was.center) +
                         std::fabs(now.radius - was.radius) + std::fabs(now.rx - was.rx) + std::fabs(now.ry - was.ry);
        if (d > best) {
            best = d;
            *entityId = id;
        }
    }
    return best;
}

// ---------------------------------------------------------------- landing

bool SketchConstraintLandingEnabled() {
    return !ControlFile("zelto_no_skconstr.txt", ControlPathForm::CurrentDirWhenEmpty);
}

// Chooses the host type from the constraint's name and from the number and kind of its references.
// False comes with a reason for the report, except for dimensional constraints, which return a
// marker instead. Some types chosen here are provisional, since MapReferences and
// CoordinatesSatisfy may replace them.
bool MapConstraintType(const SketchConstraintCheck& r, int* hostType, std::string* reason) {
    const std::string& n = r.constraintName;
    const std::size_t refs = r.refs.size();
    // Two points become type 0, measured as the distance between them; as soon as one side is a
    // curve it is type 3, measured as the distance from point to curve.
    if (n == "coincidence") {
        *hostType =
            refs == 2 && r.refs[0].refClass == SketchRefClass::Point && r.refs[1].refClass == SketchRefClass::Point ? 0
                                                                                                                    : 3;
        return true;
    }
    // The comma expression assigns the type and then returns true. Concentric reuses the type for
    // coincident points, which works because AdjustToHostForm later sets both references to their
    // centres.
    if (n == "concentric") return *hostType = 0, true;
    if (n == "tangency") return *hostType = 4, true;
    // The first reference decides between equal radii (6) and equal lengths (8). A mixed pair,
    // such as a circle and a line, is not caught here but is refused by the residual check.
    if (n == "equal") {
        *hostType = refs == 2 && (r.refs[0].geomType == "circle" || r.refs[0].geomType == "arc") ? 6 : 8;
        return true;
    }
    if (n == "symmetry") return *hostType = 14, true;
    if (n == "midPoint") return *hostType = 35, true;
    if (n == "parallel") return *hostType = 7, true;
    if (n == "perpendicular") return *hostType = 5, true;
    if (n == "horizon" || n == "vertical") {
        // Must come before the general mapping below, which would otherwise treat a single ellipse
        // like a single line.
        if (refs == 1 && r.refs[0].geomType == "ellipse") {
            *reason = "Creo 的椭圆长轴恒平行 X 轴（Pro2dEllipsedef 没有旋转角字段），所以 " + n + " 的椭圆写法" +
                      (n == "horizon" ? "恒为真、是个空操作" : "恒为假、无法满足");
            return false;
        }
        *hostType = n == "horizon" ? (refs == 1 ? 1 : 30) : (refs == 1 ? 2 : 31);
        return true;
    }
    if (n == "fix") {
        *reason =
            "Creo 的 ProConstraintType 全表 16 个枚举里【没有】固定 / 锁定语义（ProSecConstr:9-29）—— ProSecdimLockSet 锁的是尺寸不是图元、ProSectionSolveRigid 作用于整张截面且要求智能模式关闭，都不对口";
        return false;
    }
    if (IsDimensionalConstraint(n)) {
        *reason = "__DIMENSIONAL__";
        return false;
    }
    *reason = "没有映射（这不该发生 —— 解析层已经挡掉未知 constraintName）";
    return false;
}

// Parts with no point of their own map to the whole entity. A part the host cannot name fails with
// a reason, and the constraint is then counted as no-part.
bool MapPartToPointType(int partCode, int* pointType, std::string* reason) {
    switch (partCode) {
        case 0:
        case 1:
        case 2: *pointType = PRO_ENT_WHOLE; return true;
        case 3: *pointType = PRO_ENT_START; return true;
        case 4: *pointType = PRO_ENT_END; return true;
        case 6: *pointType = PRO_ENT_CENTER; return true;
        default:
            *reason =
                "Creo 的 ProSectionPointType 只有 WHOLE/START/END/CENTER 四个可用部位（ProSecdimType:9-16），DSL 的 mid / focus1 / focus2 / majorAxis / minorAxis / knot 没有对应物";
            return false;
    }
}

// Only a boolean true counts as swept; a missing or differently typed "sweep" leaves the arc's
// ends as they are. MapReferences uses the result to exchange start and end.
std::set<std::string> CollectSweptArcIds(const json& sketch) {
    std::set<std::string> out;
    if (!sketch.is_object() || !sketch.contains("geometries") || !sketch["geometries"].is_array()) return out;
    for (const json& g : sketch["geometries"]) {
        if (!g.is_object() || !g.contains("id") || !g["id"].is_string()) continue;
        if (!g.contains("type") || g["type"] != "arc") continue;
        if (g.contains("sweep") && g["sweep"].is_boolean() && g["sweep"].get<bool>())
            out.insert(g["id"].get<std::string>());
    }
    return out;
}

// An empty set can mean either no constraints or a failed query; callers cannot tell the two
// apart.
std::set<int> SectionConstraintIdSet(ProSection section) {
    std::set<int> out;
    int* ids = nullptr;
    int n = 0;
    if (section && ProSectionConstraintsIdsGet(section, &ids, &n) == PRO_TK_NO_ERROR && ids)
        for (int i = 0; i < n; ++i) out.insert(ids[i]);
    FreeIntArray(ids);
    return out;
}

namespace {

// Tallies for the report. "already" counts matches with the constraints found at the start, while
// "alreadyFound" counts those the host itself refused as existing. "arcEndSwapped" counts
// references, not constraints, so one constraint can add two. "afterCount" stays -1 when the final
// count could not be read.
struct LandingCounters {
    int landed = 0, landedDim = 0, dimFailed = 0, valueMismatch = 0, supplement = 0, absorbed = 0, already = 0,
        alreadyFound = 0, unsat = 0, unverifiable = 0, failed = 0, unsupported = 0, noEntity = 0, noPart = 0,
        invalid = 0, droppedBySolver = 0, hvSwapped = 0, arcEndSwapped = 0;
    int autoCount = 0, afterCount = -1;
};

// The geometry id and part code as the sketch states them, kept apart from the section's entity
// and point type because the pick point is computed from the sketch's JSON.
struct PickKey {
    std::string geom;
    int part = 0;
};

// One landing of a sketch's constraints: the section as it stood before, the tolerance, the tallies and the
// verdict of every constraint.
struct LandingRun {
    LandingRun(ProSection s, const json& sk, const SectionIdMap& ids, const std::string& skId,
               const SectionConstraintStash& st)
        : section(s), sketch(sk), idMap(ids), sketchId(skId), stash(st) {}

    ProSection section = nullptr;
    // These members are references, so the caller's sketch, id map, sketch id and stash have to
    // outlive the run.
    const json& sketch;
    const SectionIdMap& idMap;
    const std::string& sketchId;
    const SectionConstraintStash& stash;
    double tol = 0;
    LandingCounters c;
    SectionEntitySnapshot snapshot;
    std::set<std::string> swept;       // arcs built with their ends exchanged
    // Filled once by the inventory and not extended with what this run creates. A constraint
    // declared twice therefore goes to the host a second time and is classed by what the host does
    // with it.
    std::set<std::string> signatures;  // of the constraints the host had made itself
    std::string verdicts;
    std::map<std::string, int> reasons;   // of the constraints that cannot be expressed, counted
    // Spares reading the ids before each creation. It is valid only while nothing else alters the
    // section, so code that may add or remove constraints has to reset it.
    std::optional<std::set<int>> cached;  // the section's constraint ids after the last creation

    void Verdict(const SketchConstraintCheck& rec, const char* word) {
        if (!verdicts.empty()) verdicts += ";";
        verdicts += rec.id + "=" + word;
    }
};

// One constraint as the host is asked for it: its type, references in host order and the DSL keys their pick
// points come from.
struct ConstraintRequest {
    int type = -1;
    bool dimensional = false;
    std::vector<SectionRefPair> pairs;
    // Runs parallel to pairs: keys[i] is the pick source of pairs[i]. A step that shortens or
    // rewrites one list before the selections are made must do the same to the other.
    std::vector<PickKey> keys;
};

// The sketch's constraint records. Unit binding validated these constraints already and reported what the
// readers found; this pass only needs the records, so its reader warnings would be the same texts again.
std::vector<SketchConstraintCheck> ReadConstraintRecords(const json& sketch) {
    std::vector<SketchConstraintCheck> records;
    const std::size_t reported = g_v2doc.warnings.size();
    ValidateSketchConstraints(g_v2doc, sketch, &records);
    // Cuts the shared document's warning list back to its earlier length, which drops just the
    // entries this second validation appended at the end.
    if (g_v2doc.warnings.size() > reported) g_v2doc.warnings.resize(reported);
    return records;
}

// The tolerance, the entities before any constraint, the swept arcs and the constraints the host made itself.
void TakeSectionInventory(LandingRun& run) {
    double eps = 0;
    // The negated comparison also catches NaN. With the fallback of 1e-4 the tolerance becomes
    // 0.001.
    if (!run.section || ProSectionEpsilonGet(run.section, &eps) != PRO_TK_NO_ERROR || !(eps > 0)) eps = 1e-4;
    run.tol = 10 * eps;
    // Taken before a constraint is added, since it is the reference for the displacement reported
    // at the end.
    run.snapshot = SnapshotSectionEntities(run.section);
    run.swept = CollectSweptArcIds(run.sketch);
    const std::set<int> existing = SectionConstraintIdSet(run.section);
    run.c.autoCount = static_cast<int>(existing.size());
    for (int id : existing) {
        int type = -1, status = 1;
        std::vector<SectionRefPair> pairs;
        // A constraint that cannot be read gets no signature but is still part of autoCount.
        if (ReadSectionConstraint(run.section, id, &type, &status, &pairs))
            run.signatures.insert(ConstraintSignature(type, pairs));
    }
}

// The host type of the record, or a dimensional constraint; false (counted) when it has none.
bool MapRequestType(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req) {
    std::string mapReason;
    if (MapConstraintType(rec, &req->type, &mapReason)) return true;
    // A dimensional constraint has no host type, so req->type stays -1 and later steps must look
    // at the dimensional flag first.
    if (mapReason == "__DIMENSIONAL__") {
        req->dimensional = true;
        return true;
    }
    ++run.c.unsupported;
    ++run.reasons[mapReason];
    run.Verdict(rec, "unsupported");
    return false;
}

// A point on an arc as "coincidence" is the host's point-on-entity (type 35), the point first.
const SketchConstraintRef* PointOnArcOrder(const SketchConstraintCheck& rec, ConstraintRequest* req,
                                           std::vector<const SketchConstraintRef*>* order) {
    const int kMid = static_cast<int>(SketchRefPart::Mid);
    if (req->dimensional || rec.constraintName != "coincidence" || rec.refs.size() != 2) return nullptr;
    for (int k = 0; k < 2; ++k) {
        const SketchConstraintRef& cr = rec.refs[k];
        // Both orders are tried, so the point may be declared before or after the arc. The arc
        // reference is returned so that MapReferences can recognise it by address.
        const SketchConstraintRef& pr = rec.refs[1 - k];
        if (static_cast<int>(cr.part) == kMid && cr.geomType == "arc" && pr.refClass == SketchRefClass::Point &&
            static_cast<int>(pr.part) != kMid) {
            req->type = 35;
            *order = {&pr, &cr};
            return &cr;
        }
    }
    return nullptr;
}

// Each reference as a section entity and point type (a swept arc's ends exchanged); false (counted) when a
// reference is not in the section or names a part the host has no point type for.
bool MapReferences(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req) {
    std::vector<const SketchConstraintRef*> order;
    const SketchConstraintRef* curveRef = PointOnArcOrder(rec, req, &order);
    if (order.empty())
        for (const SketchConstraintRef& r : rec.refs) order.push_back(&r);
    for (const SketchConstraintRef* r : order) {
        auto mapped = run.idMap.find(r->geom);
        if (mapped == run.idMap.end()) {
            // A missing sketch datum and a missing ordinary entity are counted separately, as
            // unsupported and no-entity, because they are reported with different causes.
            if (r->isDatum) {
                ++run.c.unsupported;
                ++run.reasons["引用了草图基准保留 id（$origin / $x_axis / $y_axis），而它没能落成截面构造图元"];
                run.Verdict(rec, "unsupported");
            } else {
                ++run.c.noEntity;
                ++run.reasons
                      ["引用的图元不在 Creo 截面里（构造几何已改为作为构造图元加入，还找不到多半是它自己 EntityAdd 失败了）"];
                run.Verdict(rec, "no-entity");
            }
            return false;
        }
        // The arc goes in as a whole entity and skips MapPartToPointType, since its mid part has
        // no point type there.
        if (r == curveRef) {
            req->pairs.push_back({mapped->second, PRO_ENT_WHOLE});
            req->keys.push_back({r->geom, 0});
            continue;
        }
        int part = static_cast<int>(r->part);
        // A swept arc stands in the section with its ends exchanged, so the sketch's start is the
        // section's end. Without the exchange the residual would be measured from the wrong end
        // and could be as large as the chord.
        if (run.swept.count(r->geom) && (r->part == SketchRefPart::Start || r->part == SketchRefPart::End)) {
            part = static_cast<int>(r->part == SketchRefPart::Start ? SketchRefPart::End : SketchRefPart::Start);
            ++run.c.arcEndSwapped;
        }
        int pointType = 0;
        std::string partReason;
        if (!MapPartToPointType(part, &pointType, &partReason)) {
            ++run.c.noPart;
            ++run.reasons[partReason];
            run.Verdict(rec, "no-part");
            return false;
        }
        req->pairs.push_back({mapped->second, pointType});
        // The key keeps the part as declared while the pair carries the exchanged one. Both
        // describe the same location: the sketch's start read from the JSON is the section's end.
        req->keys.push_back({r->geom, static_cast<int>(r->part)});
    }
    return true;
}

// The forms the host states differently: concentric on the centres, a midpoint as the point and the line
// whose two ends the DSL names. False (counted) for a midpoint between two points of different entities.
bool AdjustToHostForm(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req) {
    if (req->dimensional) return true;
    const std::string& name = rec.constraintName;
    if (name == "concentric")
        for (SectionRefPair& p : req->pairs) p.pointType = PRO_ENT_CENTER;
    if (name != "midPoint") return true;
    const auto& refs = rec.refs;
    // The two ends may come in either order, but they must belong to one line; only then is the
    // midpoint of the two points the same as the midpoint of the entity.
    const bool lineEnds = refs.size() == 3 && refs[1].geom == refs[2].geom && refs[1].geomType == "line" &&
                          ((refs[1].part == SketchRefPart::Start && refs[2].part == SketchRefPart::End) ||
                           (refs[1].part == SketchRefPart::End && refs[2].part == SketchRefPart::Start));
    if (!lineEnds) {
        ++run.c.unsupported;
        ++run.reasons
              ["midPoint 的后两个点不是【同一条图元的两端】——Creo 的 PRO_CONSTRAINT_MIDDLE_POINT 是「点落在某条图元的中点」（2 个引用），没有「点落在另两个点的中点」（3 个点）这种约束，两者只有在后两点是同一条线两端时才等价"];
        run.Verdict(rec, "unsupported");
        return false;
    }
    // Three references shrink to two, the point and the whole line, which is the count
    // ConstraintResidual requires for type 35. The key with part 0 makes the pick fall on the
    // middle of the line.
    req->pairs = {req->pairs[0], {req->pairs[1].entity, PRO_ENT_WHOLE}};
    req->keys = {req->keys[0], {refs[1].geom, 0}};
    return true;
}

// A dimensional constraint lands as a section dimension; its verdict is counted and told.
void LandDimensionalConstraint(LandingRun& run, const SketchConstraintCheck& rec, const ConstraintRequest& req) {
    const std::string& name = rec.constraintName;
    if (!SectionDimensionLandingEnabled()) {
        ++run.c.unsupported;
        ++run.reasons["尺寸约束被子开关关掉了（部署根有 zelto_no_skconstr_secdim.txt）"];
        run.Verdict(rec, "unsupported");
        return;
    }
    std::string detail;
    const std::string word = LandSectionDimension(run.section, rec, req.pairs, run.sketchId, &detail);
    // Adding a dimension may change the section's constraints, so the cached ids are dropped
    // whatever the outcome.
    run.cached.reset();
    run.Verdict(rec, word.c_str());
    if (word == "landed") {
        ++run.c.landedDim;
        ZLOG_INFO("[skconstr]   %s（%s）**尺寸落定** %s", rec.id.c_str(), name.c_str(), detail.c_str());
    } else if (word == "unsupported") {
        ++run.c.unsupported;
        ++run.reasons[detail];
    } else if (word == "supplement") {
        ++run.c.supplement;
        ZLOG_WARN("[secdim] %s", detail.c_str());
    } else {
        // Reached for a value mismatch and for any word not handled above. Both go into the
        // sketch's notes, unlike a supplement, which is only logged.
        const std::string reason = StringPrintf("草图 %s 的尺寸约束 %s（%s）%s —— %s", run.sketchId.c_str(),
                                                rec.id.c_str(), name.c_str(), word.c_str(), detail.c_str());
        PushSketchNote(run.sketchId, reason);
        if (word == "value-mismatch") {
            ++run.c.valueMismatch;
            ZLOG_WARN("[secdim] %s", reason.c_str());
        } else {
            ++run.c.dimFailed;
            ZLOG_ERROR("[secdim] %s", reason.c_str());
        }
    }
}

// Only what the rebuilt coordinates already satisfy is created: true when they do within the tolerance, a
// horizontal or vertical constraint with its type exchanged when the section frame turned it. False
// (counted, and told) when the coordinates cannot be judged or do not satisfy it.
bool CoordinatesSatisfy(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req) {
    const std::string& name = rec.constraintName;
    double residual = 0;
    std::string measure;
    // What cannot be measured is not created, because the solver could satisfy it by moving
    // entities. The text returned with the failure goes into the log.
    if (!ConstraintResidual(run.section, req->type, req->pairs, &residual, &measure)) {
        ++run.c.unverifiable;
        run.Verdict(rec, "unverifiable");
        ZLOG_WARN(
            "[skconstr] 草图 %s 的约束 %s（%s）**判不了当前坐标满不满足**（%s）——不建。硬加会让求解器移动图元，而几何一致是第一判据",
            run.sketchId.c_str(), rec.id.c_str(), name.c_str(), measure.c_str());
        return false;
    }
    if (residual <= run.tol) return true;
    int newType = -1;
    std::string swapText;
    // The exchange is tried only after the constraint failed as declared, so one that already
    // holds keeps its type. A number of references other than one selects the two-point form.
    if ((name == "horizon" || name == "vertical") &&
        SwapHvForSectionFrame(run.stash.map, name, rec.refs.size() != 1, &newType, &swapText)) {
        double residual2 = 0;
        std::string measure2;
        // The map's answer alone is not enough: the exchanged type must also hold within the
        // tolerance, otherwise the constraint is reported as unsatisfied with its first residual.
        if (ConstraintResidual(run.section, newType, req->pairs, &residual2, &measure2) && residual2 <= run.tol) {
            req->type = newType;
            ++run.c.hvSwapped;
            ZLOG_INFO("[skconstr] %s：%s（换之前 %s=%.6g mm 超容差 %.6g，换之后 %s=%.6g mm 在容差内）", rec.id.c_str(),
                      swapText.c_str(), measure.c_str(), residual, run.tol, measure2.c_str(), residual2);
            return true;
        }
    }
    ++run.c.unsat;
    run.Verdict(rec, "unsatisfied");
    const std::string reason = StringPrintf(
        "草图 %s 的约束 %s（%s）在【重建出来的坐标】下不成立：%s = %.6g mm，超过容差 %.6g mm —— 不建。硬加它会让求解器把图元拉过去、几何当场变。★ 这条不成立本身就是信号：说明这张草图重建出来的坐标与源件的设计意图对不上，要去查重建，不是靠约束把几何掰回来",
        run.sketchId.c_str(), rec.id.c_str(), name.c_str(), measure.c_str(), residual, run.tol);
    PushSketchNote(run.sketchId, reason);
    ZLOG_WARN("[skconstr] %s", reason.c_str());
    return false;
}

// The selections the host takes the references as, made through their pick points; false (logged) when one
// cannot be made. The caller frees what was made either way.
bool SelectReferences(const LandingRun& run, const SketchConstraintCheck& rec, const ConstraintRequest& req,
                      std::vector<ProSelection>* selections) {
    for (std::size_t i = 0; i < req.pairs.size(); ++i) {
        Pro2dPnt pick = {0, 0};
        // Uses keys[i] together with pairs[i], so the selection pairs the section's entity with
        // the location read from the sketch.
        if (!ConstraintPickPoint(run.sketch, run.stash.constructionGeoms, req.keys[i].geom, req.keys[i].part, pick)) {
            ZLOG_ERROR("[skconstr] 算不出图元 %s 的拾取点 —— 约束 %s 放弃", req.keys[i].geom.c_str(), rec.id.c_str());
            return false;
        }
        ProSelection sel = nullptr;
        const ProError st =
            ProSectionEntityGetSelected(run.section, req.pairs[i].entity, req.pairs[i].pointType, pick, -1, &sel);
        if (st != PRO_TK_NO_ERROR || !sel) {
            ZLOG_ERROR("[skconstr] ProSectionEntityGetSelected=%d ent=%d 部位=%d 拾取点(%.4f,%.4f) —— 约束 %s 放弃", st,
                       req.pairs[i].entity, req.pairs[i].pointType, pick[0], pick[1], rec.id.c_str());
            return false;
        }
        selections->push_back(sel);
    }
    return true;
}

// Creates the constraint. The host takes a symmetry with the axis last: a refusal of (axis, point, point)
// is tried again as (point, point, axis), the request reordered alike.
int CreateConstraint(const LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req,
                     std::vector<ProSelection>* selections) {
    // Takes the list by value because the host wants a modifiable array. The id it returns is
    // dropped; CreateAndVerify finds the new constraint by comparing the section's ids before and
    // after.
    auto create = [&](std::vector<ProSelection> request) {
        int newId = -1;
        return ProSectionConstraintCreate(run.section, request.data(), static_cast<int>(request.size()), req->type,
                                          &newId);
    };
    int status = create(*selections);
    // Only this one refusal, for a symmetry with three references, leads to a second attempt.
    // Other errors go straight back to the caller.
    if (status == PRO_TK_INVALID_TYPE && req->type == 14 && selections->size() == 3) {
        const std::vector<ProSelection> reordered = {(*selections)[1], (*selections)[2], (*selections)[0]};
        status = create(reordered);
        if (status == PRO_TK_NO_ERROR) {
            // The pairs must follow the order that succeeded, as they are used afterwards for
            // verification and logging. The selections are the same handles rearranged, so the
            // caller still frees each one once.
            req->pairs = {req->pairs[1], req->pairs[2], req->pairs[0]};
            *selections = reordered;
            ZLOG_WARN(
                "[skconstr] 草图 %s 的 symmetry %s：按 DSL 顺序(轴,点,点)建回 -18 INVALID_TYPE，换成 (点,点,轴) 成功 —— **Creo 的对称约束把轴放在最后**，这是实测结论",
                run.sketchId.c_str(), rec.id.c_str());
        }
    }
    return status;
}

// Creates the constraint and tells what the host did with it: landed only when a new constraint of the
// type and references asked for is there, absorbed when the host stored nothing new, failed otherwise.
void CreateAndVerify(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req,
                     std::vector<ProSelection>* selections) {
    const std::string& name = rec.constraintName;
    // Copied before the creation, since the cache is overwritten further down. With ids {1,2,3}
    // before and {1,3,4} after, 4 is fresh and 2 counts as dropped by the solver.
    const std::set<int> before = run.cached ? *run.cached : SectionConstraintIdSet(run.section);
    const int status = CreateConstraint(run, rec, req, selections);
    const std::set<int> after = SectionConstraintIdSet(run.section);
    // Only a successful call leaves a list worth reusing; after an error the next constraint reads
    // the ids again.
    if (status == PRO_TK_NO_ERROR) run.cached = after;
    else run.cached.reset();
    std::vector<int> fresh;
    for (int id : after)
        if (!before.count(id)) fresh.push_back(id);
    int dropped = 0;
    for (int id : before)
        if (!after.count(id)) ++dropped;
    run.c.droppedBySolver += dropped;
    int landedId = -1;
    for (int id : fresh)
        if (ConstraintMatchesRequest(run.section, id, req->type, req->pairs)) {
            landedId = id;
            break;
        }

    // The status is judged before the fresh ids, so a constraint counts as landed only if the call
    // succeeded and a matching id appeared. The host's answer that it exists already is not a
    // failure and has its own count.
    if (status == PRO_TK_E_FOUND) {
        ++run.c.alreadyFound;
        run.Verdict(rec, "already");
    } else if (status != PRO_TK_NO_ERROR) {
        ++run.c.failed;
        run.Verdict(rec, "failed");
        ZLOG_ERROR(
            "[skconstr] 草图 %s 的约束 %s（%s）建失败 ProSectionConstraintCreate=%d（-3=BAD_INPUTS -8=BAD_CONTEXT -18=INVALID_TYPE）",
            run.sketchId.c_str(), rec.id.c_str(), name.c_str(), status);
    } else if (landedId >= 0) {
        ++run.c.landed;
        run.Verdict(rec, "landed");
        ZLOG_INFO("[skconstr]   %s（%s）type=%d **落定** 新 id=%d（求解器顺带删掉 %d 条变冗余的）", rec.id.c_str(),
                  name.c_str(), req->type, landedId, dropped);
    } else if (fresh.empty()) {
        ++run.c.absorbed;
        run.Verdict(rec, "absorbed");
        ZLOG_INFO(
            "[skconstr]   %s（%s）type=%d **被已有约束蕴含**，Creo 未单独存储（返回 0、id 表没变）—— 语义上成立，但它不是我们建的",
            rec.id.c_str(), name.c_str(), req->type);
    } else {
        // The host reported success and stored something new, but nothing that matches the
        // request. It counts as failed, and the new constraints are listed beside the request for
        // comparison.
        ++run.c.failed;
        run.Verdict(rec, "mismatch");
        std::string list;
        for (int id : fresh) list += DescribeSectionConstraint(run.section, id) + " ";
        list += StringPrintf("| 请求的是 type=%d {", req->type) + PairsText(req->pairs) + "}";
        ZLOG_ERROR(
            "[skconstr] 草图 %s 的约束 %s（%s）：建完新增了 id [%s]，但没有一条的类型/引用与请求相符 —— 当成失败处理，不许记成落地",
            run.sketchId.c_str(), rec.id.c_str(), name.c_str(), list.c_str());
    }
}

// One record through the steps: mapped, its references found, in the host's form, landed as a dimension or,
// when the coordinates satisfy it and was not made by the host already, created and verified.
void LandOneConstraint(LandingRun& run, const SketchConstraintCheck& rec) {
    if (!rec.valid) {
        ++run.c.invalid;
        run.Verdict(rec, "invalid");
        return;
    }
    ConstraintRequest req;
    // The order is fixed: the references need the mapped type, and the host form rewrites the
    // mapped pairs. Each step records its own verdict when it returns false, so nothing is added
    // here.
    if (!MapRequestType(run, rec, &req) || !MapReferences(run, rec, &req) || !AdjustToHostForm(run, rec, &req)) return;
    // Dimensions leave here, ahead of the signature and coordinate checks, because their type is
    // still -1 and those checks could not judge them.
    if (req.dimensional) {
        LandDimensionalConstraint(run, rec, req);
        return;
    }
    // Compared only now because the signature needs the final type and point types. It also comes
    // before the residual check, so a constraint the host made itself is counted as existing
    // without being measured.
    if (run.signatures.count(ConstraintSignature(req.type, req.pairs))) {
        ++run.c.already;
        run.Verdict(rec, "already");
        return;
    }
    if (!CoordinatesSatisfy(run, rec, &req)) return;
    std::vector<ProSelection> selections;
    if (SelectReferences(run, rec, req, &selections)) CreateAndVerify(run, rec, &req, &selections);
    else {
        ++run.c.failed;
        run.Verdict(rec, "select-failed");
    }
    // Also frees the selections made before a later one failed, since SelectReferences leaves them
    // in the list.
    for (ProSelection& sel : selections) ProSelectionFree(&sel);
}

// How far the landing moved the entities, and the summary of the verdicts: the log lines, the verdict note,
// the constraints that cannot be expressed and the ones that failed.
void ReportLanding(LandingRun& run, std::size_t declared) {
    LandingCounters& c = run.c;
    const std::string& sketchId = run.sketchId;
    int movedEntity = -1;
    const double moved = MaxEntityDisplacement(run.section, run.snapshot, &movedEntity);
    // The residual gate is meant to keep the solver from moving anything, so a displacement above
    // the tolerance is reported as an error. Nothing is rolled back here.
    if (moved > run.tol) {
        const std::string reason = StringPrintf(
            "草图 %s：加约束之后【几何被拉动了】——截面图元 %d 的位移和 %.6g mm （容差 %.6g）。这是一条硬缺陷：本工程的第一判据是几何一致，约束只该是设计意图的补充。落地逻辑里的「先判当前坐标满不满足、不满足就不建」这道闸没拦住，要查",
            sketchId.c_str(), movedEntity, moved, run.tol);
        PushSketchNote(sketchId, reason);
        ZLOG_ERROR("[skconstr] %s", reason.c_str());
    }
    if (run.section) {
        int* ids = nullptr;
        int n = 0;
        if (ProSectionConstraintsIdsGet(run.section, &ids, &n) == PRO_TK_NO_ERROR) c.afterCount = n;
        FreeIntArray(ids);
    }
    ZLOG_INFO(
        "[skconstr] 草图 %s：DSL 声明 %zu 条；智能模式已自动生成 %d 条。几何约束落定 %d、尺寸约束落定 %d（尺寸失败 %d、值与声明对不上 %d、角度取了补角 %d）、被蕴含吸收 %d、已存在 %d(+E_FOUND %d)、当前坐标不满足跳过 %d、判不了跳过 %d、建失败 %d、表达不了 %d（图元不在截面 %d / 部位无对应 %d）、解析不合法 %d。求解器顺带删掉 %d 条变冗余的；建后截面里共 %d 条；几何最大位移 %.6g mm",
        sketchId.c_str(), declared, c.autoCount, c.landed, c.landedDim, c.dimFailed, c.valueMismatch, c.supplement,
        c.absorbed, c.already, c.alreadyFound, c.unsat, c.unverifiable, c.failed, c.unsupported + c.noEntity + c.noPart,
        c.noEntity, c.noPart, c.invalid, c.droppedBySolver, c.afterCount, moved);
    if (c.arcEndSwapped > 0)
        ZLOG_INFO(
            "[skconstr] 草图 %s 有 %d 处引用落在 sweep=true 的弧上，其 start/end 已按建弧时交换过的起止角换向 —— 不换向时残差等于该弧两端点的弦长（实测 shaft/piston 共 18 条因此被判成\"当前坐标不满足\"丢掉，换向后残差归零）",
            sketchId.c_str(), c.arcEndSwapped);

    // Pushed whatever the outcome, as one line of key=value tallies followed by the verdict of
    // each constraint. It merges some counters: already includes alreadyFound, failed includes
    // dimFailed, and unsupported includes noEntity and noPart.
    PushSketchNote(
        sketchId,
        StringPrintf(
            "[skconstr-verdict] sketch=%s auto=%d landed=%d landedDim=%d absorbed=%d already=%d unsat=%d unverifiable=%d failed=%d unsupported=%d invalid=%d valueMismatch=%d supplement=%d hvSwapped=%d arcEndSwapped=%d droppedBySolver=%d afterCount=%d moved=%.6g | %s",
            sketchId.c_str(), c.autoCount, c.landed, c.landedDim, c.absorbed, c.already + c.alreadyFound, c.unsat,
            c.unverifiable, c.failed + c.dimFailed, c.unsupported + c.noEntity + c.noPart, c.invalid, c.valueMismatch,
            c.supplement, c.hvSwapped, c.arcEndSwapped, c.droppedBySolver, c.afterCount, moved, run.verdicts.c_str()));
    if (!run.reasons.empty()) {
        std::string list;
        // Constraints with the same reason are merged into one entry with a count, so the note
        // does not grow with each repetition.
        for (const auto& [reason, count] : run.reasons) {
            if (!list.empty()) list += "；";
            list += StringPrintf("%d 条：%s", count, reason.c_str());
        }
        const std::string reason = StringPrintf(
            "草图 %s 有 %d 条约束落不进 Creo 截面 —— %s。★ 这不影响本次重建出来的【形状】（图元坐标已是最终值），影响的是【设计意图】：客户在 Creo 里拖动时这些约束不会起作用。★ 体积/重心/回转半径/包围盒四件套对此完全不敏感，所以只能靠这条告警说出来",
            sketchId.c_str(), c.unsupported + c.noEntity + c.noPart, list.c_str());
        PushSketchNote(sketchId, reason);
        ZLOG_WARN("[skconstr] %s", reason.c_str());
    }
    // Tests only the geometric failures; failed dimensions have already pushed their own note.
    if (c.failed > 0) {
        const std::string reason = StringPrintf(
            "草图 %s 的约束落地：落定 %d 条、建失败 %d 条（另有 %d 条被已有约束蕴含、%d 条 Creo 本来就有 —— 那些【不是我们的功劳】，不计入落定）",
            sketchId.c_str(), c.landed, c.failed, c.absorbed, c.already + c.alreadyFound);
        PushSketchNote(sketchId, reason);
        ZLOG_ERROR("[skconstr] %s", reason.c_str());
    }
}

}  // namespace

void PushSketchNote(const std::string& sketchId, const std::string& reason) {
    PushFeatureWarning(sketchId, "sketch", reason);
}

void LandSketchConstraints(ProSection section, const json& sketch, const SectionIdMap& idMap,
                           const std::string& sketchId, const SectionConstraintStash& stash) {
    // Read before the switch is consulted, so the log can state how many constraints are left out
    // when landing is turned off. A sketch without constraints ends here without a note.
    const std::vector<SketchConstraintCheck> records = ReadConstraintRecords(sketch);
    if (records.empty()) return;
    if (!SketchConstraintLandingEnabled()) {
        ZLOG_INFO(
            "[skconstr] 草图 %s 有 %zu 条约束，但落地被逃生口关掉了（部署根有 zelto_no_skconstr.txt）—— 产出的形状不受影响，丢的是设计意图",
            sketchId.c_str(), records.size());
        return;
    }
    LandingRun run(section, sketch, idMap, sketchId, stash);
    TakeSectionInventory(run);
    // Constraints land in the declared order, and each is measured against the section as the
    // earlier ones left it.
    for (const SketchConstraintCheck& rec : records) LandOneConstraint(run, rec);
    ReportLanding(run, records.size());
}

}  // namespace zelto
