// The checks of constraint landing: section entities read into plain records, the points a constraint names,
// residuals and signatures of constraints, the host's stored constraint compared with the one asked for, the
// turn of horizontal and vertical by the section frame, and the entities' displacement.
#include "brimlet/sketch/sketch_constraints.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

using nlohmann::json;

namespace {

// Centre lines pass as lines, so they can serve as an axis, a tangent line or the curve a point
// lies on. The length isn't looked at here.
bool IsLine(const SectionEntityGeom& g) { return g.valid && (g.type == PRO_2D_LINE || g.type == PRO_2D_CENTER_LINE); }
double LineLength(const SectionEntityGeom& g) { return std::hypot(g.end[0] - g.start[0], g.end[1] - g.start[1]); }
// The length test keeps zero-length lines away from the checks that divide by a line's length, as
// the angle and symmetry residuals do.
bool IsUsableLine(const SectionEntityGeom& g) { return IsLine(g) && LineLength(g) > 0; }
// Ellipses stay out because the checks built on this compare a single radius, and an ellipse is
// read into rx and ry instead.
bool IsCircleLike(const SectionEntityGeom& g) {
    return g.valid && (g.type == PRO_2D_ARC || g.type == PRO_2D_CIRCLE || g.type == PRO_2D_CONSTR_CIRCLE);
}
double Dist(const double a[2], const double b[2]) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

}  // namespace

// Copies the host's arrays into entity/point-type pairs. On failure pairs is left empty and type
// and status keep what the caller put there, which is why callers preset them; getStatus, when
// given, receives the host's code either way.
bool ReadSectionConstraint(ProSection section, int id, int* type, int* status, std::vector<SectionRefPair>* pairs,
                           int* getStatus) {
    int t = -1, st = 1, n = 0;
    int* ents = nullptr;
    int* senses = nullptr;
    const ProError r = ProSectionConstraintsGet(section, id, &t, &st, &n, &ents, &senses);
    if (getStatus) *getStatus = r;
    pairs->clear();
    // An array the host left null gives -1 for its half of the pair, so the number of pairs still
    // equals the host's count.
    if (r == PRO_TK_NO_ERROR)
        for (int i = 0; i < n; ++i) pairs->push_back({ents ? ents[i] : -1, senses ? senses[i] : -1});
    // The arrays are freed before the failure return so that both paths release them.
    FreeIntArray(ents);
    FreeIntArray(senses);
    if (r != PRO_TK_NO_ERROR) return false;
    *type = t;
    *status = st;
    return true;
}

namespace {

// The two spellings are treated differently: an object with a missing or non-numeric coordinate
// takes 0 for it, so {"x": 3} reads as (3, 0), while an array needs two numbers, so [3] is refused
// and out stays untouched.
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

// The first geometry of each id in the list that the index does not hold yet.
void IndexGeometriesOf(const json& list, SketchGeometryIndex* index) {
    if (!list.is_array()) return;
    for (const json& g : list) {
        if (!g.is_object()) continue;
        const auto id = g.find("id");
        // The index keeps a pointer to the element, not a copy. The JSON it was built from has to
        // outlive the index and must not be resized or replaced while the index is in use.
        if (id != g.end() && id->is_string()) index->emplace(id->get<std::string>(), &g);
    }
}

}  // namespace

// A construction copy first: it holds the section coordinates the entity was added with.
SketchGeometryIndex IndexSketchGeometries(const json& sketch, const json& constructionGeoms) {
    // Insertion order decides the winner: emplace leaves an id that is already present alone, so
    // swapping the two indexing calls would make pick points come from the sketch's entry instead
    // of the construction copy.
    SketchGeometryIndex index;
    IndexGeometriesOf(constructionGeoms, &index);
    if (sketch.is_object())
        if (const auto geometries = sketch.find("geometries"); geometries != sketch.end())
            IndexGeometriesOf(*geometries, &index);
    return index;
}

// Keeps the order of the references, unlike ConstraintSignature, so a log shows them as they were
// asked for or stored: (12, 1) and (15, 3) become "12/1,15/3".
std::string SectionRefPairsText(const std::vector<SectionRefPair>& pairs) {
    std::string s;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) s += ",";
        s += StringPrintf("%d/%d", pairs[i].entity, pairs[i].pointType);
    }
    return s;
}

// Fills a plain record that the residuals and the displacement check work on without going back to
// the host. The record is reset first, and valid turns true only at the end, so a failed read
// can't pass for usable geometry.
bool ReadSectionEntityGeom(ProSection section, int entityId, SectionEntityGeom* out) {
    *out = SectionEntityGeom{};
    out->id = entityId;
    Pro2dEntdef* ent = nullptr;
    if (!section || ProSectionEntityGet(section, entityId, &ent) != PRO_TK_NO_ERROR || !ent) return false;
    out->type = ent->type;
    switch (ent->type) {
        case PRO_2D_POINT:
        case PRO_2D_COORD_SYS: {
            const auto* p = reinterpret_cast<const Pro2dPointdef*>(ent);
            // The one position goes into all three slots, so a point reads the same as whole,
            // start or end. It also means a moved point is counted three times in
            // MaxEntityDisplacement.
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
            // The host gives an arc by centre, radius and angles, so its ends are worked out here,
            // in radians. Centre (10, 0), radius 5 and angles 0 and pi/2 give start (15, 0) and
            // end (10, 5).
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
            // The two radii have their own fields and radius keeps its default, so code that needs
            // one radius has to test the type first.
            out->rx = e->x_radius;
            out->ry = e->y_radius;
            break;
        }
        // Other types, splines among them, return with type and id filled but valid still false.
        // ConstraintResidual then reports the constraint as one it can't judge.
        default: return false;
    }
    out->valid = true;
    return true;
}

// Turns a reference into a position, or returns false with out untouched when it names no point. A
// false result is not always an error: the residuals use it to tell the point of a constraint from
// its curve.
bool SectionEntityPointFor(const SectionEntityGeom& g, int pointType, double out[2]) {
    if (!g.valid) return false;
    const double* p = nullptr;
    switch (pointType) {
        case PRO_ENT_WHOLE:
            // A whole reference is a position only for a point or coordinate system. For a line or
            // circle it means the curve itself, and PointOnEntityResidual depends on that
            // difference.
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

// Measures to the infinite line, not to the segment: for the line (0, 0)-(10, 0) the point (12, 3)
// is 3 away although it lies past the end. The result is -1 when the entity is no line or has no
// length, so callers test for a negative value before using it.
double PointToLineDistance(const double p[2], const SectionEntityGeom& line) {
    if (!IsLine(line)) return -1;
    const double dx = line.end[0] - line.start[0], dy = line.end[1] - line.start[1];
    const double len = std::hypot(dx, dy);
    if (len <= 0) return -1;
    // The cross product is the distance times the line's length, hence the division; fabs drops
    // the side the point lies on.
    return std::fabs((p[0] - line.start[0]) * dy - (p[1] - line.start[1]) * dx) / len;
}

// Builds a key that doesn't depend on the order of the references, so a constraint the host stored
// as (b, a) equals one asked for as (a, b). Type 5 on 7:1 and 12:0 gives "t5|12:0|7:1" in either
// order.
std::string ConstraintSignature(int type, const std::vector<SectionRefPair>& pairs) {
    std::vector<std::string> parts;
    for (const SectionRefPair& p : pairs) parts.push_back(StringPrintf("%d:%d", p.entity, p.pointType));
    // This is a text sort, so "12:0" comes before "7:1". That does no harm while both sides of a
    // comparison are built by this function.
    std::sort(parts.begin(), parts.end());
    std::string s = "t" + std::to_string(type);
    for (const std::string& p : parts) s += "|" + p;
    return s;
}

namespace {

// How many references a constraint type's residual reads; -1 (with the text) for a type without one.
int ResidualReferenceCount(int type, std::string* text) {
    // The residual functions index the entities without checking the size, so this count is their
    // bounds guard. A new constraint type needs an entry here as well as in the switch of
    // ConstraintResidual.
    switch (type) {
        case kConstraintHorizontalLine:
        case kConstraintVerticalLine: return 1;
        case kConstraintSamePoint:
        case kConstraintPointOnEntity:
        case kConstraintTangent:
        case kConstraintPerpendicular:
        case kConstraintEqualRadii:
        case kConstraintParallel:
        case kConstraintEqualLength:
        case kConstraintHorizontalPoints:
        case kConstraintVerticalPoints:
        case kConstraintMiddlePoint: return 2;
        case kConstraintSymmetry: return 3;
        default: *text = "这个约束类型没有实现残差判据"; return -1;
    }
}

// The geometry and points of a constraint's references, and where its residual goes.
struct ResidualCase {
    ResidualCase(int t, const std::vector<SectionRefPair>& p, const std::vector<SectionEntityGeom>& g, double* r,
                 std::string* x)
        : type(t), pairs(p), e(g), residual(r), text(x) {}

    int type;
    // pairs and e are references, so a case must not outlive the call of ConstraintResidual that
    // built it.
    const std::vector<SectionRefPair>& pairs;
    const std::vector<SectionEntityGeom>& e;
    // p1 and p2 mean something only where has1 or has2 is true; otherwise they stay at the origin,
    // which would look like a real point.
    double p1[2] = {0, 0}, p2[2] = {0, 0};
    bool has1 = false, has2 = false;  // the first and second reference give a point
    double* residual;
    std::string* text;

    // Returns false so that a check can leave with the reason in one statement. The residual isn't
    // written, so callers must not read it after a failure.
    bool Fail(const char* why) const {
        *text = why;
        return false;
    }
    bool Answer(double value, const char* what) const {
        *residual = value;
        *text = what;
        return true;
    }
};

// Two points on one spot, level or plumb.
bool PointPairResidual(const ResidualCase& c) {
    if (!c.has1 || !c.has2) return c.Fail("两个引用里有取不出点的");
    if (c.type == kConstraintSamePoint) return c.Answer(Dist(c.p1, c.p2), "两点距离");
    // Residuals are lengths in section units, so one tolerance fits them all: points (0, 5) and
    // (40, 5.002) are off level by 0.002.
    if (c.type == kConstraintHorizontalPoints) return c.Answer(std::fabs(c.p1[1] - c.p2[1]), "两点 y 差");
    return c.Answer(std::fabs(c.p1[0] - c.p2[0]), "两点 x 差");
}

// A horizontal or vertical line.
bool LineDirectionResidual(const ResidualCase& c) {
    const SectionEntityGeom& g = c.e[0];
    if (!IsUsableLine(g)) return c.Fail("不是直线");
    // The offset between the two ends is taken rather than the angle, so the same tilt weighs more
    // on a long line than on a short one.
    if (c.type == kConstraintHorizontalLine) return c.Answer(std::fabs(g.end[1] - g.start[1]), "两端 y 差");
    return c.Answer(std::fabs(g.end[0] - g.start[0]), "两端 x 差");
}

// A point on a line or a circle.
bool PointOnEntityResidual(const ResidualCase& c) {
    if (!c.has1 && !c.has2) return c.Fail("两个引用都不是点");
    // The first reference is preferred as the point, and the other one is then the curve whatever
    // its point type says. With a whole line first and an end point second the roles turn round.
    const double* p = c.has1 ? c.p1 : c.p2;
    const SectionEntityGeom& curve = c.has1 ? c.e[1] : c.e[0];
    if (IsLine(curve)) {
        const double d = PointToLineDistance(p, curve);
        // Reached for a zero-length line. The text stays empty here, so the caller's log carries
        // no reason.
        if (d < 0) return false;
        return c.Answer(d, "点到直线的距离");
    }
    // An arc is measured as its full circle, without regard to its angles: (0, 7) against radius 5
    // about the origin gives 2, whether or not the arc passes there.
    if (IsCircleLike(curve)) return c.Answer(std::fabs(Dist(p, curve.center) - curve.radius), "点到圆/弧的径向偏差");
    return c.Fail("曲线那一侧的类型判不了");
}

// Two tangent circles (inside or outside, whichever is nearer), or a circle tangent to a line.
bool TangentResidual(const ResidualCase& c) {
    const std::vector<SectionEntityGeom>& e = c.e;
    if (IsCircleLike(e[0]) && IsCircleLike(e[1])) {
        const double d = Dist(e[0].center, e[1].center);
        // Outside contact needs the centres the sum of the radii apart, inside contact their
        // difference. With radii 10 and 4 those are 14 and 6; a distance of 13 gives min(1, 7) =
        // 1.
        return c.Answer(
            std::min(std::fabs(d - (e[0].radius + e[1].radius)), std::fabs(d - std::fabs(e[0].radius - e[1].radius))),
            "两圆心距与半径和/差之差（取内外切较小者）");
    }
    const SectionEntityGeom* circle = nullptr;
    const SectionEntityGeom* line = nullptr;
    // circle and line are set together or not at all, so testing circle alone below is enough.
    if (IsCircleLike(e[0]) && IsLine(e[1])) circle = &e[0], line = &e[1];
    else if (IsLine(e[0]) && IsCircleLike(e[1])) line = &e[0], circle = &e[1];
    if (!circle) return c.Fail("相切的这两种图元组合判不了（多半有样条）");
    const double d = PointToLineDistance(circle->center, *line);
    if (d < 0) return false;
    return c.Answer(std::fabs(d - circle->radius), "圆心到直线的距离与半径之差");
}

// Two parallel or perpendicular lines: the sine or cosine of their angle times the shorter length.
bool LineAngleResidual(const ResidualCase& c) {
    const std::vector<SectionEntityGeom>& e = c.e;
    if (!IsUsableLine(e[0]) || !IsUsableLine(e[1])) return c.Fail("参与的图元里有不是直线的");
    const bool sine = c.type == kConstraintParallel;
    const double d1x = e[0].end[0] - e[0].start[0], d1y = e[0].end[1] - e[0].start[1];
    const double d2x = e[1].end[0] - e[1].start[0], d2y = e[1].end[1] - e[1].start[1];
    const double l1 = LineLength(e[0]), l2 = LineLength(e[1]);
    // The cross product is l1 * l2 * sine and the dot product l1 * l2 * cosine. The absolute value
    // taken below lets lines of opposite direction count as parallel.
    const double v = sine ? d1x * d2y - d1y * d2x : d1x * d2x + d1y * d2y;
    // Dividing by both lengths leaves the bare sine or cosine, and the shorter length turns it
    // into a distance the tolerance can judge. Directions (100, 0) and (10, 0.01) give 10 * 1 /
    // 1000 = 0.01, the drift at the end of the shorter line.
    return c.Answer(std::min(l1, l2) * std::fabs(v) / (l1 * l2),
                    sine ? "平行度（正弦×短边长）" : "垂直度（余弦×短边长）");
}

// Two circles of one radius, or two lines of one length.
bool EqualSizeResidual(const ResidualCase& c) {
    const std::vector<SectionEntityGeom>& e = c.e;
    if (c.type == kConstraintEqualRadii) {
        if (!IsCircleLike(e[0]) || !IsCircleLike(e[1])) return c.Fail("参与的图元里有不是圆/弧的");
        return c.Answer(std::fabs(e[0].radius - e[1].radius), "半径差");
    }
    if (!IsUsableLine(e[0]) || !IsUsableLine(e[1])) return c.Fail("参与的图元里有不是直线的");
    return c.Answer(std::fabs(LineLength(e[0]) - LineLength(e[1])), "两段长度差");
}

// Two points mirrored in a line: the mirror of the first against the second.
bool SymmetryResidual(const ResidualCase& c) {
    // The axis is expected first, as the request carries it at this stage. CreateConstraint may
    // move it to the end, but only after the coordinates have been judged.
    const SectionEntityGeom& axis = c.e[0];
    if (!IsUsableLine(axis)) return c.Fail("对称线不是直线");
    // The case carries points for the first two references only, so the third is fetched here.
    double p3[2];
    if (!c.has2 || !SectionEntityPointFor(c.e[2], c.pairs[2].pointType, p3))
        return c.Fail("被对称的两个引用里有取不出点的");
    const double* p2 = c.p2;
    const double len = LineLength(axis);
    const double ux = (axis.end[0] - axis.start[0]) / len, uy = (axis.end[1] - axis.start[1]) / len;
    // t is how far along the axis the foot of the point lies; the mirror is twice the foot minus
    // the point. For the axis (0, 0)-(0, 10) and the point (3, 4), t is 4 and the mirror is (-3,
    // 4).
    const double t = (p2[0] - axis.start[0]) * ux + (p2[1] - axis.start[1]) * uy;
    const double mirror[2] = {2 * (axis.start[0] + t * ux) - p2[0], 2 * (axis.start[1] + t * uy) - p2[1]};
    return c.Answer(Dist(mirror, p3), "镜像点与对侧点的距离");
}

// A point at the middle of a line.
bool MiddlePointResidual(const ResidualCase& c) {
    if (!c.has1) return c.Fail("第一个引用不是点");
    const SectionEntityGeom& line = c.e[1];
    // An arc can arrive here, because PointOnArcOrder turns a point at an arc's middle into this
    // type. It is refused, and CoordinatesSatisfy then counts the constraint as unverifiable
    // instead of creating it.
    if (!IsLine(line)) return c.Fail("中点约束这一侧不是直线，判不了");
    const double mid[2] = {(line.start[0] + line.end[0]) / 2, (line.start[1] + line.end[1]) / 2};
    return c.Answer(Dist(c.p1, mid), "点到线段中点的距离");
}

}  // namespace

// Judges the section as it stands, without changing it. True means a residual was found, not that
// the constraint holds: the caller compares the value with its tolerance.
bool ConstraintResidual(ProSection section, int type, const std::vector<SectionRefPair>& pairs, double* residual,
                        std::string* text) {
    text->clear();
    // All entities are read before the type is looked at, so one unreadable entity ends the check
    // even if the type has no residual at all.
    std::vector<SectionEntityGeom> e(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (!ReadSectionEntityGeom(section, pairs[i].entity, &e[i])) {
            *text = StringPrintf("截面图元 %d 读不出来（多半是样条一类，这一层判不了）", pairs[i].entity);
            return false;
        }
    const int needed = ResidualReferenceCount(type, text);
    // A wrong number of references returns false with an empty text. Passing this test guarantees
    // that the indexed entities and pairs below exist.
    if (needed < 0 || static_cast<int>(pairs.size()) != needed) return false;
    ResidualCase c(type, pairs, e, residual, text);
    // A false has1 or has2 isn't a failure yet, since a whole curve gives no point; the check for
    // the type decides whether it needs one.
    c.has1 = SectionEntityPointFor(e[0], pairs[0].pointType, c.p1);
    c.has2 = needed >= 2 && SectionEntityPointFor(e[1], pairs[1].pointType, c.p2);
    switch (type) {
        case kConstraintSamePoint:
        case kConstraintHorizontalPoints:
        case kConstraintVerticalPoints: return PointPairResidual(c);
        case kConstraintHorizontalLine:
        case kConstraintVerticalLine: return LineDirectionResidual(c);
        case kConstraintPointOnEntity: return PointOnEntityResidual(c);
        case kConstraintTangent: return TangentResidual(c);
        case kConstraintPerpendicular:
        case kConstraintParallel: return LineAngleResidual(c);
        case kConstraintEqualRadii:
        case kConstraintEqualLength: return EqualSizeResidual(c);
        case kConstraintSymmetry: return SymmetryResidual(c);
        case kConstraintMiddlePoint: return MiddlePointResidual(c);
        default: return false;
    }
}

bool HvFrameSwapEnabled() {
    return !ControlFile(controlfiles::kNoSkconstrHvFrame, ControlPathForm::DriveRootWhenEmpty);
}

bool SwapHvForSectionFrame(const SectionPlaneMap& map, const std::string& constraintName, bool twoPoint, int* newType,
                           std::string* message) {
    // Offers the other direction when the section frame has turned the sketch's axes.
    // CoordinatesSatisfy asks for it after the original type has failed and takes it only if the
    // new type's residual is within tolerance.
    if (!HvFrameSwapEnabled() || !map.valid) return false;
    const bool horizon = constraintName == "horizon";
    // (m0, m3) is where the map sends the sketch's x direction and (m1, m4) where it sends y. c is
    // the part left on the original axis, so c near 0 means a quarter turn.
    const double vx = horizon ? map.m0 : map.m1;
    const double vy = horizon ? map.m3 : map.m4;
    const double c = horizon ? vx : vy;
    const double len = std::hypot(vx, vy);
    // A map that shrinks the direction to nothing is refused, and so is any turn that isn't a
    // quarter: with m0 = 0 and m3 = 1 horizon becomes vertical, while at 45 degrees the ratio is
    // about 0.7 and nothing is exchanged. The new type is the horizontal one plus 1 for horizon,
    // so each vertical type's value must directly follow its horizontal one.
    if (len < 1e-12 || std::fabs(c) / len >= 1e-9) return false;
    *newType = (twoPoint ? kConstraintHorizontalPoints : kConstraintHorizontalLine) + (horizon ? 1 : 0);
    *message = StringPrintf(
        "DSL 的 %s 在截面系里是%s的（面内映射把这条方向转到了另一根轴）—— 改按 Creo 的 %s 建。设计意图与几何都保住；不换的话这条会被坐标满足性预检判成 unsatisfied 而整条丢掉",
        constraintName.c_str(), horizon ? "竖直" : "水平", horizon ? "VERTICAL" : "HORIZONTAL");
    return true;
}

// Gives the position at which the host is asked to select the entity. It is read from the sketch's
// JSON, not from the section, and partCode is the DSL's part, not the host's point type.
bool ConstraintPickPoint(const SketchGeometryIndex& geometries, const std::string& geomId, int partCode,
                         double out[2]) {
    const auto found = geometries.find(geomId);
    if (found == geometries.end()) return false;
    const json& g = *found->second;
    const std::string type = g.contains("type") && g["type"].is_string() ? g["type"].get<std::string>() : "";
    const int kStart = static_cast<int>(SketchRefPart::Start), kEnd = static_cast<int>(SketchRefPart::End),
              kCenter = static_cast<int>(SketchRefPart::Center);
    if (type == "line") {
        const double s[2] = {NumberOr0(g, "x1"), NumberOr0(g, "y1")}, e[2] = {NumberOr0(g, "x2"), NumberOr0(g, "y2")};
        const double* p = partCode == kStart ? s : partCode == kEnd ? e : nullptr;
        // A part that is neither end gets the middle of the line, so that a whole reference isn't
        // picked at an end: (0, 0)-(10, 4) gives (5, 2).
        out[0] = p ? p[0] : (s[0] + e[0]) / 2;
        out[1] = p ? p[1] : (s[1] + e[1]) / 2;
        return true;
    }
    if (type == "arc") {
        // A whole arc is picked at its start, which lies on the curve. For swept arcs
        // MapReferences exchanges the point type but keeps the DSL part in the key, so the
        // position read here is still that of the end the DSL names.
        const char* key = partCode == kEnd ? "end" : partCode == kCenter ? "center" : "start";
        return g.contains(key) && JsonPoint(g[key], out);
    }
    if (type == "circle" || type == "ellipse") {
        if (!g.contains("center") || !JsonPoint(g["center"], out)) return false;
        // The centre isn't on the curve, so a reference to the curve is moved out along x: centre
        // (10, 5) with radius 3 is picked at (13, 5).
        if (partCode != kCenter) out[0] += NumberOr0(g, type == "circle" ? "radius" : "rx");
        return true;
    }
    if (type == "spline") {
        // The test for an empty list has to come before front() and back(), which are undefined on
        // an empty array.
        if (!g.contains("controlPoints") || !g["controlPoints"].is_array() || g["controlPoints"].empty()) return false;
        const json& cp = g["controlPoints"];
        const json& p = partCode == kEnd ? cp.back() : cp.front();
        if (!p.is_object()) return false;
        out[0] = NumberOr0(p, "x");
        out[1] = NumberOr0(p, "y");
        return true;
    }
    if (type == "vertex") return g.contains("position") && JsonPoint(g["position"], out);
    return false;
}

// Decides whether a constraint the host has just stored is the one asked for. The type must agree;
// the references may differ only in the two ways allowed below, so an unrelated new constraint
// isn't reported as landed.
bool ConstraintMatchesRequest(ProSection section, int constraintId, int type,
                              const std::vector<SectionRefPair>& pairs) {
    int storedType = -1, status = 1;
    std::vector<SectionRefPair> stored;
    if (!ReadSectionConstraint(section, constraintId, &storedType, &status, &stored) || storedType != type)
        return false;
    if (ConstraintSignature(storedType, stored) == ConstraintSignature(type, pairs)) return true;
    // Sorted but not made unique: an entity named twice has to be named twice on the other side
    // too.
    auto sortedEntities = [](const std::vector<SectionRefPair>& v) {
        std::vector<int> out;
        for (const SectionRefPair& p : v) out.push_back(p.entity);
        std::sort(out.begin(), out.end());
        return out;
    };
    const bool sameEntities = stored.size() == pairs.size() && sortedEntities(stored) == sortedEntities(pairs);
    if (type == kConstraintTangent && sameEntities) {
        ZLOG_INFO(
            "[skconstr] 相切约束 id=%d 与请求【只差端点部位】—— Creo 的 TANGENT_ENTS 自己按几何定切点，不听传入的 sense，按落定计",
            constraintId);
        return true;
    }
    if (!sameEntities) return false;
    // Parts are grouped by entity so that one named twice, such as a line by both ends, is
    // compared by its set of parts and not by their order.
    std::map<int, std::vector<int>> storedGroups, requestedGroups;
    for (const SectionRefPair& p : stored) storedGroups[p.entity].push_back(p.pointType);
    for (const SectionRefPair& p : pairs) requestedGroups[p.entity].push_back(p.pointType);
    for (auto& [entity, types] : requestedGroups) {
        auto s = storedGroups.find(entity);
        if (s == storedGroups.end()) return false;
        std::sort(types.begin(), types.end());
        std::sort(s->second.begin(), s->second.end());
        if (types == s->second) continue;
        // Parts that differ are accepted for a point or coordinate system alone, where they all
        // mean one position. On a line, start asked for and end stored are two different places,
        // so that is a mismatch.
        Pro2dEntdef* ent = nullptr;
        if (ProSectionEntityGet(section, entity, &ent) != PRO_TK_NO_ERROR || !ent ||
            (ent->type != PRO_2D_POINT && ent->type != PRO_2D_COORD_SYS))
            return false;
    }
    ZLOG_INFO(
        "[skconstr] 约束 id=%d 与请求【只差点图元的部位】—— Creo 把 PRO_2D_POINT 的引用部位规范化成 CENTER 了，位置是同一个，按落定计",
        constraintId);
    return true;
}

// Meant for log text, so a failed read still yields a description: type -1, status 1 and empty
// braces, with get carrying the host's error code.
std::string DescribeSectionConstraint(ProSection section, int constraintId) {
    int type = -1, status = 1, get = 0;
    std::vector<SectionRefPair> pairs;
    if (!ReadSectionConstraint(section, constraintId, &type, &status, &pairs, &get)) {
        type = -1;
        status = 1;
    }
    return StringPrintf("id=%d(get=%d type=%d st=%d {%s})", constraintId, get, type, status,
                        SectionRefPairsText(pairs).c_str());
}

// Taken before any constraint is created, as the baseline for MaxEntityDisplacement. Entities
// ReadSectionEntityGeom can't read, such as splines, are left out, so their movement goes
// unmeasured.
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

// Returns 0 and entity -1 when nothing moved or the snapshot is empty. Call it after landing, with
// the snapshot taken from the same section, because entities are matched by id.
double MaxEntityDisplacement(ProSection section, const SectionEntitySnapshot& snapshot, int* entityId) {
    double best = 0;
    *entityId = -1;
    for (const auto& [id, was] : snapshot) {
        SectionEntityGeom now;
        // An entity that can no longer be read is passed over, so a deleted one doesn't show up as
        // movement.
        if (!ReadSectionEntityGeom(section, id, &now)) continue;
        // This is a sum over the record's fields, not a plain distance: a line shifted by 0.5
        // scores 1, from its two ends, and a point shifted by 1 scores 3. Compared with the
        // tolerance, it is therefore stricter than the shift itself.
        const double d = Dist(now.start, was.start) + Dist(now.end, was.end) + Dist(now.center, was.center) +
                         std::fabs(now.radius - was.radius) + std::fabs(now.rx - was.rx) + std::fabs(now.ry - was.ry);
        if (d > best) {
            best = d;
            *entityId = id;
        }
    }
    return best;
}

}  // namespace zelto
