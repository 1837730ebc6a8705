// The sketcher's solver: section entities, constraints and dimensions translated into a SolveSpace system
// on one workplane (section x, y) and solved there.
#include "platform/simhost/sketch_solver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <slvs.h>

#include "platform/toolkit/pro_types.h"
#include "platform/math_constants.h"

namespace simhost {

namespace {
enum EntType {
    kPoint = 1,
    kLine = 2,
    kCenterLine = 3,
    kArc = 4,
    kCircle = 5,
    kCoordSys = 6,
    kConstrCircle = 10,
    kEllipse = 12
};
enum Sense { kWhole = 1, kStart = 2, kEnd = 3, kCenter = 4 };

bool IsPointLike(const SketchEntity& e) { return e.type == kPoint || e.type == kCoordSys; }
bool IsLine(const SketchEntity& e) { return e.type == kLine || e.type == kCenterLine; }
bool IsCircleLike(const SketchEntity& e) { return e.type == kArc || e.type == kCircle || e.type == kConstrCircle; }
bool IsSolved(const SketchEntity& e) { return IsPointLike(e) || IsLine(e) || IsCircleLike(e) || e.type == kEllipse; }

struct Pt {
    double x = 0, y = 0;
};
Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
Pt operator*(double s, Pt a) { return {s * a.x, s * a.y}; }
double Dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }
double Cross(Pt a, Pt b) { return a.x * b.y - a.y * b.x; }
double Len(Pt a) { return std::hypot(a.x, a.y); }

Pt ArcStart(const SketchEntity& e) {
    return {e.cx + e.radius * std::cos(e.startAngle), e.cy + e.radius * std::sin(e.startAngle)};
}
Pt ArcEnd(const SketchEntity& e) {
    return {e.cx + e.radius * std::cos(e.endAngle), e.cy + e.radius * std::sin(e.endAngle)};
}

// The point an entity gives for a sense, as the sketcher reads references.
bool PointOf(const SketchEntity& e, int sense, Pt* p) {
    if (IsPointLike(e)) {
        *p = {e.x1, e.y1};
        return true;
    }
    if (IsLine(e)) {
        if (sense == kStart) *p = {e.x1, e.y1};
        else if (sense == kEnd) *p = {e.x2, e.y2};
        else return false;
        return true;
    }
    if (e.type == kArc) {
        if (sense == kStart) *p = ArcStart(e);
        else if (sense == kEnd) *p = ArcEnd(e);
        else if (sense == kCenter) *p = {e.cx, e.cy};
        else return false;
        return true;
    }
    if (e.type == kCircle || e.type == kConstrCircle || e.type == kEllipse) {
        if (sense != kCenter) return false;
        *p = {e.cx, e.cy};
        return true;
    }
    return false;
}

// Signed distance of p from the line a→b, with the solver's own sign (negative on the left).
double SignedLineDistance(Pt p, Pt a, Pt b) {
    Pt d = a - b;
    double m = Len(d);
    if (m <= 0) return 0;
    return (d.y * (a.x - p.x) - d.x * (a.y - p.y)) / m;
}

double AngleBetweenDeg(Pt d1, Pt d2) { return std::atan2(std::fabs(Cross(d1, d2)), Dot(d1, d2)) * 180.0 / kPi; }

using EntityMap = std::map<int, SketchEntity>;

const SketchEntity* Find(const EntityMap& m, int id) {
    auto it = m.find(id);
    return it == m.end() ? nullptr : &it->second;
}

bool RefPoint(const EntityMap& m, const SketchRef& r, Pt* p) {
    const SketchEntity* e = Find(m, r.entity);
    return e && PointOf(*e, r.sense, p);
}

// A reference that names a point (rather than a whole curve).
bool IsPointRef(const EntityMap& m, const SketchRef& r) {
    const SketchEntity* e = Find(m, r.entity);
    if (!e) return false;
    if (IsPointLike(*e)) return true;
    Pt p;
    return r.sense != kWhole && PointOf(*e, r.sense, &p);
}

bool IsCurveRef(const EntityMap& m, const SketchRef& r, bool (*kind)(const SketchEntity&)) {
    const SketchEntity* e = Find(m, r.entity);
    return e && r.sense == kWhole && kind(*e);
}

bool LineOf(const EntityMap& m, const SketchRef& r, Pt* a, Pt* b) {
    const SketchEntity* e = Find(m, r.entity);
    if (!e || !IsLine(*e)) return false;
    *a = {e->x1, e->y1};
    *b = {e->x2, e->y2};
    return Len(*b - *a) > 0;
}

// Residual of a constraint on the given geometry (lengths in section units).
int ResidualOn(const EntityMap& m, int type, const std::vector<SketchRef>& refs, double* out) {
    Pt p1, p2, a1, b1, a2, b2;
    switch (type) {
        case 0:
            if (refs.size() != 2 || !RefPoint(m, refs[0], &p1) || !RefPoint(m, refs[1], &p2)) break;
            *out = Len(p1 - p2);
            return PRO_TK_NO_ERROR;
        case 1:
        case 2:
            if (refs.size() != 1 || !LineOf(m, refs[0], &a1, &b1)) break;
            *out = type == 1 ? std::fabs(b1.y - a1.y) : std::fabs(b1.x - a1.x);
            return PRO_TK_NO_ERROR;
        case 3: {
            if (refs.size() != 2) break;
            bool firstPoint = IsPointRef(m, refs[0]);
            const SketchRef& pr = firstPoint ? refs[0] : refs[1];
            const SketchRef& cr = firstPoint ? refs[1] : refs[0];
            if (!RefPoint(m, pr, &p1)) break;
            const SketchEntity* c = Find(m, cr.entity);
            if (!c) break;
            if (IsPointLike(*c)) *out = Len(p1 - Pt{c->x1, c->y1});
            else if (LineOf(m, cr, &a1, &b1)) *out = std::fabs(SignedLineDistance(p1, a1, b1));
            else if (IsCircleLike(*c)) *out = std::fabs(Len(p1 - Pt{c->cx, c->cy}) - c->radius);
            else break;
            return PRO_TK_NO_ERROR;
        }
        case 4: {
            if (refs.size() != 2) break;
            const SketchEntity* e1 = Find(m, refs[0].entity);
            const SketchEntity* e2 = Find(m, refs[1].entity);
            if (!e1 || !e2) break;
            if (IsLine(*e1) && IsCircleLike(*e2)) std::swap(e1, e2);
            if (IsCircleLike(*e1) && IsLine(*e2)) {
                Pt a{e2->x1, e2->y1}, b{e2->x2, e2->y2};
                if (Len(b - a) <= 0) break;
                *out = std::fabs(std::fabs(SignedLineDistance({e1->cx, e1->cy}, a, b)) - e1->radius);
                return PRO_TK_NO_ERROR;
            }
            if (IsCircleLike(*e1) && IsCircleLike(*e2)) {
                double d = Len(Pt{e1->cx, e1->cy} - Pt{e2->cx, e2->cy});
                *out = std::min(std::fabs(d - (e1->radius + e2->radius)),
                                std::fabs(d - std::fabs(e1->radius - e2->radius)));
                return PRO_TK_NO_ERROR;
            }
            break;
        }
        case 5:
        case 7:
        case 8: {
            if (refs.size() != 2 || !LineOf(m, refs[0], &a1, &b1) || !LineOf(m, refs[1], &a2, &b2)) break;
            Pt d1 = b1 - a1, d2 = b2 - a2;
            double l1 = Len(d1), l2 = Len(d2);
            if (type == 8) *out = std::fabs(l1 - l2);
            else if (type == 5) *out = std::min(l1, l2) * std::fabs(Dot(d1, d2)) / (l1 * l2);
            else *out = std::min(l1, l2) * std::fabs(Cross(d1, d2)) / (l1 * l2);
            return PRO_TK_NO_ERROR;
        }
        case 6: {
            if (refs.size() != 2) break;
            const SketchEntity* e1 = Find(m, refs[0].entity);
            const SketchEntity* e2 = Find(m, refs[1].entity);
            if (!e1 || !e2 || !IsCircleLike(*e1) || !IsCircleLike(*e2)) break;
            *out = std::fabs(e1->radius - e2->radius);
            return PRO_TK_NO_ERROR;
        }
        case 14: {
            if (refs.size() != 3 || !RefPoint(m, refs[0], &p1) || !RefPoint(m, refs[1], &p2) ||
                !LineOf(m, refs[2], &a1, &b1))
                break;
            Pt u = (1.0 / Len(b1 - a1)) * (b1 - a1);
            Pt foot = a1 + Dot(p1 - a1, u) * u;
            *out = Len((2.0 * foot - p1) - p2);
            return PRO_TK_NO_ERROR;
        }
        case 30:
        case 31:
            if (refs.size() != 2 || !RefPoint(m, refs[0], &p1) || !RefPoint(m, refs[1], &p2)) break;
            *out = type == 30 ? std::fabs(p1.y - p2.y) : std::fabs(p1.x - p2.x);
            return PRO_TK_NO_ERROR;
        case 35:
            if (refs.size() != 2 || !RefPoint(m, refs[0], &p1) || !LineOf(m, refs[1], &a1, &b1)) break;
            *out = Len(p1 - 0.5 * (a1 + b1));
            return PRO_TK_NO_ERROR;
        default: break;
    }
    return PRO_TK_BAD_INPUTS;
}

// What a dimension measures on the given geometry; sign gets the solver's orientation of signed types.
int MeasureOn(const EntityMap& m, int type, const std::vector<SketchRef>& refs, double* value, double* sign) {
    Pt p1, p2, a1, b1, a2, b2;
    double s = 1;
    switch (type) {
        case 2: {
            if (refs.size() != 2 || !RefPoint(m, refs[0], &p1) || !LineOf(m, refs[1], &a1, &b1)) break;
            double d = SignedLineDistance(p1, a1, b1);
            *value = std::fabs(d);
            s = d < 0 ? -1 : 1;
            if (sign) *sign = s;
            return PRO_TK_NO_ERROR;
        }
        case 3:
        case 19:
        case 20: {
            const SketchEntity* e = refs.size() == 1 ? Find(m, refs[0].entity) : nullptr;
            if (!e) break;
            if (type == 3 && IsCircleLike(*e)) *value = e->radius;
            else if (type == 19 && e->type == kEllipse) *value = e->rx;
            else if (type == 20 && e->type == kEllipse) *value = e->ry;
            else break;
            if (sign) *sign = 1;
            return PRO_TK_NO_ERROR;
        }
        case 5: {
            if (refs.size() != 2 || !LineOf(m, refs[0], &a1, &b1) || !LineOf(m, refs[1], &a2, &b2)) break;
            double d = SignedLineDistance(a1, a2, b2);
            *value = std::fabs(d);
            if (sign) *sign = d < 0 ? -1 : 1;
            return PRO_TK_NO_ERROR;
        }
        case 6:
        case 7:
        case 8: {
            if (refs.size() != 2 || !RefPoint(m, refs[0], &p1) || !RefPoint(m, refs[1], &p2)) break;
            double d = type == 6 ? Len(p2 - p1) : type == 7 ? p2.x - p1.x : p2.y - p1.y;
            *value = std::fabs(d);
            if (sign) *sign = d < 0 ? -1 : 1;
            return PRO_TK_NO_ERROR;
        }
        case 12:
            if (refs.size() != 2 || !LineOf(m, refs[0], &a1, &b1) || !LineOf(m, refs[1], &a2, &b2)) break;
            *value = AngleBetweenDeg(b1 - a1, b2 - a2);
            if (sign) *sign = 1;
            return PRO_TK_NO_ERROR;
        case 26: {
            if (refs.size() != 2 || refs[0].entity != refs[1].entity || !RefPoint(m, refs[0], &p1) ||
                !RefPoint(m, refs[1], &p2) || Len(p2 - p1) <= 0)
                break;
            double a = std::atan2(p2.y - p1.y, p2.x - p1.x) * 180.0 / kPi;
            if (a < 0) a += 360.0;
            if (a >= 360.0) a -= 360.0;
            *value = a;
            if (sign) *sign = 1;
            return PRO_TK_NO_ERROR;
        }
        default: break;
    }
    return PRO_TK_BAD_INPUTS;
}

double AngleNear(double a, double ref) {
    while (a - ref > kPi) a -= 2 * kPi;
    while (ref - a > kPi) a += 2 * kPi;
    return a;
}

std::string SignatureKey(const SketchConstraint& c) {
    std::vector<std::pair<int, int>> pairs;
    for (const SketchRef& r : c.refs) pairs.push_back({r.entity, c.type == 4 ? 0 : r.sense});
    std::sort(pairs.begin(), pairs.end());
    std::string key = std::to_string(c.type);
    for (auto& p : pairs) key += "|" + std::to_string(p.first) + ":" + std::to_string(p.second);
    return key;
}

// Automatic constraints yield to the user's, except coincidences, which hold the profile together.
bool Weak(const SketchConstraint& c) { return c.automatic && c.type != 0; }

bool SharesEntity(const SketchConstraint& a, const std::vector<SketchRef>& refs) {
    for (const SketchRef& r : a.refs)
        for (const SketchRef& q : refs)
            if (r.entity == q.entity) return true;
    return false;
}

}  // namespace

// One SolveSpace system built from the section, with the map back from solver handles to section ids.
struct SketchSolver::Attempt {
    struct Handles {
        Slvs_hEntity start = 0, end = 0, center = 0, curve = 0, rxCircle = 0, ryCircle = 0;
        Slvs_hParam p[6] = {0, 0, 0, 0, 0, 0};
    };
    std::vector<Slvs_Param> params;
    std::vector<Slvs_Entity> ents;
    std::vector<Slvs_Constraint> cons;
    std::vector<std::pair<int, int>> owner;  // per solver constraint: (0 constraint / 1 dimension / 2 own, id)
    std::map<int, Handles> handles;
    Slvs_hEntity wp = 0, normal = 0, xAxis = 0, yAxis = 0;

    Slvs_hParam Param(Slvs_hGroup g, double v) {
        params.push_back(Slvs_MakeParam(static_cast<Slvs_hParam>(params.size() + 1), g, v));
        return static_cast<Slvs_hParam>(params.size());
    }
    Slvs_hEntity Add(Slvs_Entity e) {
        e.h = static_cast<Slvs_hEntity>(ents.size() + 1);
        ents.push_back(e);
        return e.h;
    }
    Slvs_hEntity Point(Slvs_hGroup g, double x, double y) {
        Slvs_hParam u = Param(g, x);
        Slvs_hParam v = Param(g, y);
        return Add(Slvs_MakePoint2d(0, g, wp, u, v));
    }
    Slvs_hEntity Segment(Slvs_hGroup g, Slvs_hEntity a, Slvs_hEntity b) {
        return Add(Slvs_MakeLineSegment(0, g, wp, a, b));
    }
    Slvs_hEntity FixedLine(double x1, double y1, double x2, double y2) {
        Slvs_hEntity a = Point(1, x1, y1);
        Slvs_hEntity b = Point(1, x2, y2);
        return Segment(1, a, b);
    }
    void Emit(int kind, int id, int type, double val, Slvs_hEntity ptA, Slvs_hEntity ptB, Slvs_hEntity entA,
              Slvs_hEntity entB, int other = 0, int other2 = 0) {
        Slvs_Constraint c =
            Slvs_MakeConstraint(static_cast<Slvs_hConstraint>(cons.size() + 1), 2, type, wp, val, ptA, ptB, entA, entB);
        c.other = other;
        c.other2 = other2;
        cons.push_back(c);
        owner.push_back({kind, id});
    }

    // The entities of `unknown` are solved for (group 2); those of `known` are read where they are (group 1).
    Attempt(const EntityMap& entities, const std::set<int>& unknown, const std::set<int>& known) {
        Slvs_hParam ox = Param(1, 0), oy = Param(1, 0), oz = Param(1, 0);
        Slvs_hEntity origin = Add(Slvs_MakePoint3d(0, 1, ox, oy, oz));
        Slvs_hParam qw = Param(1, 1), qx = Param(1, 0), qy = Param(1, 0), qz = Param(1, 0);
        normal = Add(Slvs_MakeNormal3d(0, 1, qw, qx, qy, qz));
        wp = Add(Slvs_MakeWorkplane(0, 1, origin, normal));
        xAxis = FixedLine(0, 0, 1, 0);
        yAxis = FixedLine(0, 0, 0, 1);
        std::set<int> all = unknown;
        all.insert(known.begin(), known.end());
        for (int id : all) {
            const SketchEntity* found = Find(entities, id);
            if (!found || !IsSolved(*found)) continue;
            const SketchEntity& e = *found;
            const Slvs_hGroup g = unknown.count(id) ? 2 : 1;
            Handles h;
            if (IsPointLike(e)) {
                h.start = h.end = h.center = Point(g, e.x1, e.y1);
            } else if (IsLine(e)) {
                h.start = Point(g, e.x1, e.y1);
                h.end = Point(g, e.x2, e.y2);
                h.curve = Segment(g, h.start, h.end);
            } else if (e.type == kArc) {
                Pt s = ArcStart(e), t = ArcEnd(e);
                h.center = Point(g, e.cx, e.cy);
                h.start = Point(g, s.x, s.y);
                h.end = Point(g, t.x, t.y);
                h.curve = Add(Slvs_MakeArcOfCircle(0, g, wp, normal, h.center, h.start, h.end));
            } else if (e.type == kEllipse) {
                // The radii ride on two concentric helper circles so that they can be dimensioned.
                h.center = Point(g, e.cx, e.cy);
                Slvs_hEntity rx = Add(Slvs_MakeDistance(0, g, wp, Param(g, e.rx)));
                h.rxCircle = Add(Slvs_MakeCircle(0, g, wp, h.center, normal, rx));
                Slvs_hEntity ry = Add(Slvs_MakeDistance(0, g, wp, Param(g, e.ry)));
                h.ryCircle = Add(Slvs_MakeCircle(0, g, wp, h.center, normal, ry));
            } else {
                h.center = Point(g, e.cx, e.cy);
                Slvs_hEntity r = Add(Slvs_MakeDistance(0, g, wp, Param(g, e.radius)));
                h.curve = Add(Slvs_MakeCircle(0, g, wp, h.center, normal, r));
            }
            handles[id] = h;
        }
    }

    Slvs_hEntity PointHandle(const EntityMap& m, const SketchRef& r) const {
        const SketchEntity* e = Find(m, r.entity);
        auto it = handles.find(r.entity);
        if (!e || it == handles.end()) return 0;
        if (IsPointLike(*e)) return it->second.start;
        if (r.sense == kStart) return IsLine(*e) || e->type == kArc ? it->second.start : 0;
        if (r.sense == kEnd) return IsLine(*e) || e->type == kArc ? it->second.end : 0;
        if (r.sense == kCenter) return it->second.center;
        return 0;
    }
    Slvs_hEntity CurveHandle(const SketchRef& r) const {
        auto it = handles.find(r.entity);
        return it == handles.end() ? 0 : it->second.curve;
    }

    // Tangency: at a shared end point the solver's own end-point forms; elsewhere a helper contact point
    // on both curves, on the normal through the centre.
    bool EmitTangent(const EntityMap& m, int id, const SketchConstraint& c, double tol) {
        const SketchEntity* e1 = Find(m, c.refs[0].entity);
        const SketchEntity* e2 = Find(m, c.refs[1].entity);
        SketchRef r1 = c.refs[0], r2 = c.refs[1];
        if (IsLine(*e1) && IsCircleLike(*e2)) {
            std::swap(e1, e2);
            std::swap(r1, r2);
        }
        if (IsCircleLike(*e1) && IsLine(*e2)) {
            Pt a{e2->x1, e2->y1}, b{e2->x2, e2->y2};
            if (e1->type == kArc) {
                Pt ends[2] = {ArcStart(*e1), ArcEnd(*e1)};
                for (int i = 0; i < 2; ++i)
                    if (Len(ends[i] - a) <= tol || Len(ends[i] - b) <= tol) {
                        Emit(0, id, SLVS_C_ARC_LINE_TANGENT, 0, 0, 0, CurveHandle(r1), CurveHandle(r2), i);
                        return true;
                    }
            }
            Pt ctr{e1->cx, e1->cy};
            Pt u = (1.0 / Len(b - a)) * (b - a);
            Pt foot = a + Dot(ctr - a, u) * u;
            Slvs_hEntity p = Point(2, foot.x, foot.y);
            Emit(0, id, SLVS_C_PT_ON_LINE, 0, p, 0, CurveHandle(r2), 0);
            Emit(0, id, SLVS_C_PT_ON_CIRCLE, 0, p, 0, CurveHandle(r1), 0);
            Emit(0, id, SLVS_C_PERPENDICULAR, 0, 0, 0, Segment(2, handles[r1.entity].center, p), CurveHandle(r2));
            return true;
        }
        if (IsCircleLike(*e1) && IsCircleLike(*e2)) {
            if (e1->type == kArc && e2->type == kArc) {
                Pt a[2] = {ArcStart(*e1), ArcEnd(*e1)}, b[2] = {ArcStart(*e2), ArcEnd(*e2)};
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j)
                        if (Len(a[i] - b[j]) <= tol) {
                            Emit(0, id, SLVS_C_CURVE_CURVE_TANGENT, 0, 0, 0, CurveHandle(r1), CurveHandle(r2), i, j);
                            return true;
                        }
            }
            Pt c1{e1->cx, e1->cy}, c2{e2->cx, e2->cy};
            double d = Len(c2 - c1);
            if (d <= tol) return false;
            Pt u = (1.0 / d) * (c2 - c1);
            Pt q1 = c1 + e1->radius * u, q2 = c1 - e1->radius * u;
            Pt q = std::fabs(Len(q1 - c2) - e2->radius) <= std::fabs(Len(q2 - c2) - e2->radius) ? q1 : q2;
            Slvs_hEntity p = Point(2, q.x, q.y);
            Emit(0, id, SLVS_C_PT_ON_CIRCLE, 0, p, 0, CurveHandle(r1), 0);
            Emit(0, id, SLVS_C_PT_ON_CIRCLE, 0, p, 0, CurveHandle(r2), 0);
            Emit(0, id, SLVS_C_PT_ON_LINE, 0, p, 0, Segment(2, handles[r1.entity].center, handles[r2.entity].center),
                 0);
            return true;
        }
        return false;
    }

    void EmitConstraint(const EntityMap& m, const SketchConstraint& c, double tol) {
        const std::vector<SketchRef>& r = c.refs;
        switch (c.type) {
            case 0: Emit(0, c.id, SLVS_C_POINTS_COINCIDENT, 0, PointHandle(m, r[0]), PointHandle(m, r[1]), 0, 0); break;
            case 1: Emit(0, c.id, SLVS_C_HORIZONTAL, 0, 0, 0, CurveHandle(r[0]), 0); break;
            case 2: Emit(0, c.id, SLVS_C_VERTICAL, 0, 0, 0, CurveHandle(r[0]), 0); break;
            case 3: {
                bool firstPoint = IsPointRef(m, r[0]);
                const SketchRef& pr = firstPoint ? r[0] : r[1];
                const SketchRef& cr = firstPoint ? r[1] : r[0];
                const SketchEntity* ce = Find(m, cr.entity);
                if (IsPointLike(*ce))
                    Emit(0, c.id, SLVS_C_POINTS_COINCIDENT, 0, PointHandle(m, pr), PointHandle(m, cr), 0, 0);
                else
                    Emit(0, c.id, IsLine(*ce) ? SLVS_C_PT_ON_LINE : SLVS_C_PT_ON_CIRCLE, 0, PointHandle(m, pr), 0,
                         CurveHandle(cr), 0);
                break;
            }
            case 4: EmitTangent(m, c.id, c, tol); break;
            case 5: Emit(0, c.id, SLVS_C_PERPENDICULAR, 0, 0, 0, CurveHandle(r[0]), CurveHandle(r[1])); break;
            case 6: Emit(0, c.id, SLVS_C_EQUAL_RADIUS, 0, 0, 0, CurveHandle(r[0]), CurveHandle(r[1])); break;
            case 7: Emit(0, c.id, SLVS_C_PARALLEL, 0, 0, 0, CurveHandle(r[0]), CurveHandle(r[1])); break;
            case 8: Emit(0, c.id, SLVS_C_EQUAL_LENGTH_LINES, 0, 0, 0, CurveHandle(r[0]), CurveHandle(r[1])); break;
            case 14:
                Emit(0, c.id, SLVS_C_SYMMETRIC_LINE, 0, PointHandle(m, r[0]), PointHandle(m, r[1]), CurveHandle(r[2]),
                     0);
                break;
            case 30: Emit(0, c.id, SLVS_C_HORIZONTAL, 0, PointHandle(m, r[0]), PointHandle(m, r[1]), 0, 0); break;
            case 31: Emit(0, c.id, SLVS_C_VERTICAL, 0, PointHandle(m, r[0]), PointHandle(m, r[1]), 0, 0); break;
            case 35: Emit(0, c.id, SLVS_C_AT_MIDPOINT, 0, PointHandle(m, r[0]), 0, CurveHandle(r[1]), 0); break;
            default: break;
        }
    }

    void EmitDimension(const EntityMap& m, const SketchDimension& d, double sign) {
        const std::vector<SketchRef>& r = d.refs;
        switch (d.type) {
            case 2:
                Emit(1, d.id, SLVS_C_PT_LINE_DISTANCE, sign * d.value, PointHandle(m, r[0]), 0, CurveHandle(r[1]), 0);
                break;
            case 3: Emit(1, d.id, SLVS_C_DIAMETER, 2 * d.value, 0, 0, CurveHandle(r[0]), 0); break;
            case 5:
                Emit(1, d.id, SLVS_C_PT_LINE_DISTANCE, sign * d.value, handles[r[0].entity].start, 0, CurveHandle(r[1]),
                     0);
                break;
            case 6:
                Emit(1, d.id, SLVS_C_PT_PT_DISTANCE, d.value, PointHandle(m, r[0]), PointHandle(m, r[1]), 0, 0);
                break;
            case 7:
            case 8:
                // The solver projects first minus second point; the measure is second minus first.
                Emit(1, d.id, SLVS_C_PROJ_PT_DISTANCE, sign * d.value, PointHandle(m, r[1]), PointHandle(m, r[0]),
                     d.type == 7 ? xAxis : yAxis, 0);
                break;
            case 12: Emit(1, d.id, SLVS_C_ANGLE, d.value, 0, 0, CurveHandle(r[0]), CurveHandle(r[1])); break;
            case 26: {
                // Parallel to a fixed direction keeps the equation regular at 0 and 180 degrees, where an angle
                // constraint's cosine is flat.
                double a = d.value * kPi / 180.0;
                Slvs_hEntity dir = FixedLine(0, 0, std::cos(a), std::sin(a));
                Emit(1, d.id, SLVS_C_PARALLEL, 0, 0, 0, CurveHandle(r[0]), dir);
                break;
            }
            case 19: Emit(1, d.id, SLVS_C_DIAMETER, 2 * d.value, 0, 0, handles[r[0].entity].rxCircle, 0); break;
            case 20: Emit(1, d.id, SLVS_C_DIAMETER, 2 * d.value, 0, 0, handles[r[0].entity].ryCircle, 0); break;
            default: break;
        }
    }

    double Val(Slvs_hEntity pointOrDistance, int k) const { return params[ents[pointOrDistance - 1].param[k] - 1].val; }

    // The solved geometry of the entities solved for.
    EntityMap ReadBack(const EntityMap& in, const std::set<int>& unknown) const {
        EntityMap out;
        for (int id : unknown) {
            auto it = handles.find(id);
            const SketchEntity* found = Find(in, id);
            if (it == handles.end() || !found) continue;
            SketchEntity& e = out[id] = *found;
            const Handles& h = it->second;
            if (IsPointLike(e)) {
                e.x1 = Val(h.start, 0);
                e.y1 = Val(h.start, 1);
            } else if (IsLine(e)) {
                e.x1 = Val(h.start, 0);
                e.y1 = Val(h.start, 1);
                e.x2 = Val(h.end, 0);
                e.y2 = Val(h.end, 1);
            } else if (e.type == kArc) {
                Pt c{Val(h.center, 0), Val(h.center, 1)};
                Pt s{Val(h.start, 0), Val(h.start, 1)};
                Pt t{Val(h.end, 0), Val(h.end, 1)};
                double oldSweep = std::fmod(e.endAngle - e.startAngle, 2 * kPi);
                if (oldSweep <= 0) oldSweep += 2 * kPi;
                double a1 = AngleNear(std::atan2(s.y - c.y, s.x - c.x), e.startAngle);
                double sweep = std::atan2(t.y - c.y, t.x - c.x) - a1;
                while (sweep <= 0) sweep += 2 * kPi;
                while (sweep > 2 * kPi) sweep -= 2 * kPi;
                if (sweep < 1e-12 && oldSweep > kPi) sweep = 2 * kPi;
                e.cx = c.x;
                e.cy = c.y;
                e.radius = Len(s - c);
                e.startAngle = a1;
                e.endAngle = a1 + sweep;
            } else if (e.type == kEllipse) {
                e.cx = Val(h.center, 0);
                e.cy = Val(h.center, 1);
                e.rx = Val(ents[h.rxCircle - 1].distance, 0);
                e.ry = Val(ents[h.ryCircle - 1].distance, 0);
            } else {
                e.cx = Val(h.center, 0);
                e.cy = Val(h.center, 1);
                e.radius = Val(ents[h.curve - 1].distance, 0);
            }
        }
        return out;
    }

    // The scalar equations the system holds (a type whose count is not known here adds none), and the unknowns
    // they are written in. More equations than unknowns cannot have the full rank the solver asks of a system:
    // it would refuse it, however its equations stand.
    size_t Equations() const {
        size_t m = 0;
        for (const Slvs_Constraint& c : cons) {
            switch (c.type) {
                case SLVS_C_POINTS_COINCIDENT:
                case SLVS_C_SYMMETRIC_LINE:
                case SLVS_C_AT_MIDPOINT:
                case SLVS_C_WHERE_DRAGGED: m += 2; break;
                case SLVS_C_HORIZONTAL:
                case SLVS_C_VERTICAL:
                case SLVS_C_PT_ON_LINE:
                case SLVS_C_PT_ON_CIRCLE:
                case SLVS_C_ARC_LINE_TANGENT:
                case SLVS_C_CURVE_CURVE_TANGENT:
                case SLVS_C_PERPENDICULAR:
                case SLVS_C_PARALLEL:
                case SLVS_C_EQUAL_RADIUS:
                case SLVS_C_EQUAL_LENGTH_LINES:
                case SLVS_C_PT_LINE_DISTANCE:
                case SLVS_C_PT_PT_DISTANCE:
                case SLVS_C_PROJ_PT_DISTANCE:
                case SLVS_C_DIAMETER:
                case SLVS_C_ANGLE: m += 1; break;
                default: break;
            }
        }
        // An arc solved for keeps its ends at one radius, unless they are held together.
        for (const Slvs_Entity& e : ents) {
            if (e.type != SLVS_E_ARC_OF_CIRCLE || e.group != 2) continue;
            const bool closed = std::any_of(cons.begin(), cons.end(), [&](const Slvs_Constraint& c) {
                return c.type == SLVS_C_POINTS_COINCIDENT &&
                       ((c.ptA == e.point[1] && c.ptB == e.point[2]) || (c.ptA == e.point[2] && c.ptB == e.point[1]));
            });
            if (!closed) ++m;
        }
        return m;
    }
    size_t Unknowns() const {
        return static_cast<size_t>(
            std::count_if(params.begin(), params.end(), [](const Slvs_Param& p) { return p.group == 2; }));
    }

    int Solve(std::vector<Slvs_hConstraint>* failed, int* dof, bool blame) {
        Slvs_System sys;
        std::memset(&sys, 0, sizeof(sys));
        sys.param = params.data();
        sys.params = static_cast<int>(params.size());
        sys.entity = ents.data();
        sys.entities = static_cast<int>(ents.size());
        sys.constraint = cons.data();
        sys.constraints = static_cast<int>(cons.size());
        failed->assign(cons.size() + 1, 0);
        sys.failed = failed->data();
        sys.faileds = static_cast<int>(failed->size());
        sys.calculateFaileds = blame ? 1 : 0;
        Slvs_Solve(&sys, 2);
        failed->resize(static_cast<size_t>(std::max(0, sys.faileds)));
        *dof = sys.dof;
        return sys.result;
    }
};

SketchSolver::SketchSolver() = default;

void SketchSolver::SetEpsilon(double eps) {
    if (eps > 0) eps_ = eps;
}

void SketchSolver::SetEntity(const SketchEntity& e) {
    entities_[e.id] = e;
    GeometryChanged();
}

void SketchSolver::RemoveEntity(int id) {
    entities_.erase(id);
    GeometryChanged();
    std::vector<std::pair<int, int>> ties;
    if (auto it = ties_.find(id); it != ties_.end()) ties = it->second;
    for (const auto& [kind, tie] : ties) {
        if (kind == 0) EraseConstraint(tie);
        else EraseDimension(tie);
    }
    DimensionsChanged();
}

void SketchSolver::GeometryChanged() {
    scale_ = -1;
    anchorKnown_ = false;
}

void SketchSolver::Tie(int kind, int id, const std::vector<SketchRef>& refs) {
    for (size_t i = 0; i < refs.size(); ++i) {
        bool seen = false;
        for (size_t j = 0; j < i; ++j) seen = seen || refs[j].entity == refs[i].entity;
        if (!seen) ties_[refs[i].entity].push_back({kind, id});
    }
}

void SketchSolver::Untie(int kind, int id, const std::vector<SketchRef>& refs) {
    for (const SketchRef& r : refs) {
        auto it = ties_.find(r.entity);
        if (it == ties_.end()) continue;
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), std::make_pair(kind, id)), v.end());
        if (v.empty()) ties_.erase(it);
    }
}

void SketchSolver::PutConstraint(const SketchConstraint& c) {
    EraseConstraint(c.id);
    constraints_[c.id] = c;
    ++signatures_[SignatureKey(c)];
    Tie(0, c.id, c.refs);
}

void SketchSolver::EraseConstraint(int id) {
    auto it = constraints_.find(id);
    if (it == constraints_.end()) return;
    auto sig = signatures_.find(SignatureKey(it->second));
    if (sig != signatures_.end() && --sig->second <= 0) signatures_.erase(sig);
    Untie(0, id, it->second.refs);
    constraints_.erase(it);
}

void SketchSolver::PutDimension(const SketchDimension& d) {
    EraseDimension(d.id);
    dimensions_[d.id] = d;
    Tie(1, d.id, d.refs);
}

void SketchSolver::EraseDimension(int id) {
    auto it = dimensions_.find(id);
    if (it == dimensions_.end()) return;
    Untie(1, id, it->second.refs);
    dimensions_.erase(it);
}

const SketchEntity* SketchSolver::Entity(int id) const { return Find(entities_, id); }

const SketchConstraint* SketchSolver::Constraint(int id) const {
    auto it = constraints_.find(id);
    return it == constraints_.end() ? nullptr : &it->second;
}

const SketchDimension* SketchSolver::Dimension(int id) const {
    auto it = dimensions_.find(id);
    return it == dimensions_.end() ? nullptr : &it->second;
}

std::vector<int> SketchSolver::ConstraintIds() const {
    std::vector<int> ids;
    for (const auto& kv : constraints_) ids.push_back(kv.first);
    return ids;
}

std::vector<int> SketchSolver::DimensionIds() const {
    std::vector<int> ids;
    for (const auto& kv : dimensions_) ids.push_back(kv.first);
    return ids;
}

int SketchSolver::DeleteConstraint(int id) {
    if (!constraints_.count(id)) return PRO_TK_E_NOT_FOUND;
    EraseConstraint(id);
    return PRO_TK_NO_ERROR;
}

int SketchSolver::DeleteDimension(int id) {
    if (!dimensions_.count(id)) return PRO_TK_E_NOT_FOUND;
    EraseDimension(id);
    DimensionsChanged();
    return PRO_TK_NO_ERROR;
}

namespace {

// The changes to the solvers' sets of dimensions: the latest ones (after `othersUntil`) were all to `last`.
struct DimensionChanges {
    uint64_t revision = 1;
    uint64_t othersUntil = 0;
    const SketchSolver* last = nullptr;
};

DimensionChanges& TheDimensionChanges() {
    static DimensionChanges changes;
    return changes;
}

}  // namespace

void SketchSolver::DimensionsChanged() const {
    DimensionChanges& c = TheDimensionChanges();
    if (c.last != this) {
        c.othersUntil = c.revision;
        c.last = this;
    }
    ++c.revision;
}

uint64_t SketchSolver::DimensionRevision() { return TheDimensionChanges().revision; }

bool SketchSolver::DimensionsUnchangedSince(const SketchSolver* solver, uint64_t revision) {
    const DimensionChanges& c = TheDimensionChanges();
    return revision >= c.revision || (revision >= c.othersUntil && solver != c.last);
}

bool SketchSolver::AtMostOneChangedSince(uint64_t revision, const SketchSolver** only) {
    const DimensionChanges& c = TheDimensionChanges();
    if (revision >= c.revision) *only = nullptr;
    else if (revision >= c.othersUntil) *only = c.last;
    else return false;
    return true;
}

int SketchSolver::DimensionValue(int id, double* value) const {
    const SketchDimension* d = Dimension(id);
    if (!d || !value) return d ? PRO_TK_BAD_INPUTS : PRO_TK_E_NOT_FOUND;
    *value = d->value;
    return PRO_TK_NO_ERROR;
}

int SketchSolver::SetDimensionValue(int id, double value) {
    auto it = dimensions_.find(id);
    if (it == dimensions_.end()) return PRO_TK_E_NOT_FOUND;
    int type = it->second.type;
    bool ok = std::isfinite(value);
    if (type == 3 || type == 6 || type == 19 || type == 20) ok = ok && value > 0;
    else if (type == 12) ok = ok && value > 0 && value < 180;
    else if (type == 26) ok = ok && value >= 0 && value < 360;
    else ok = ok && value >= 0;
    if (!ok) return PRO_TK_BAD_INPUTS;
    it->second.value = value;
    return PRO_TK_NO_ERROR;
}

int SketchSolver::Measure(int type, const std::vector<SketchRef>& refs, double* value) const {
    std::vector<SketchRef> r = refs;
    if (!value || Check(type, r, true) != PRO_TK_NO_ERROR) return PRO_TK_BAD_INPUTS;
    return MeasureOn(entities_, type, r, value, nullptr);
}

int SketchSolver::Residual(int type, const std::vector<SketchRef>& refs, double* residual) const {
    if (!residual) return PRO_TK_BAD_INPUTS;
    return ResidualOn(entities_, type, refs, residual);
}

// Validates references for a type and brings them into the stored form. -3 when the type cannot take
// them, -18 for a symmetry that names its axis first.
int SketchSolver::Check(int type, std::vector<SketchRef>& refs, bool dimension) const {
    for (const SketchRef& r : refs) {
        const SketchEntity* e = Entity(r.entity);
        if (!e || !IsSolved(*e) || r.sense < kWhole || r.sense > kCenter) return PRO_TK_BAD_INPUTS;
    }
    const EntityMap& m = entities_;
    auto point = [&](size_t i) { return IsPointRef(m, refs[i]); };
    auto line = [&](size_t i) { return IsCurveRef(m, refs[i], IsLine); };
    size_t n = refs.size();
    bool ok = false;
    if (dimension) {
        switch (type) {
            case 2:
                if (n == 2 && line(0) && point(1)) std::swap(refs[0], refs[1]);
                ok = n == 2 && point(0) && line(1);
                break;
            case 3: ok = n == 1 && IsCircleLike(*Entity(refs[0].entity)); break;
            case 5:
            case 12: ok = n == 2 && line(0) && line(1) && refs[0].entity != refs[1].entity; break;
            case 6:
            case 7:
            case 8: ok = n == 2 && point(0) && point(1); break;
            case 26:
                ok = n == 2 && refs[0].entity == refs[1].entity && IsLine(*Entity(refs[0].entity)) && point(0) &&
                     point(1) && refs[0].sense != refs[1].sense;
                break;
            case 19:
            case 20: ok = n == 1 && Entity(refs[0].entity)->type == kEllipse; break;
            default: break;
        }
        double v = 0;
        if (ok && MeasureOn(m, type, refs, &v, nullptr) != PRO_TK_NO_ERROR) ok = false;
        // Parallel lines have no angle the solver can hold.
        if (ok && type == 12 && (v < 1e-9 || v > 180 - 1e-9)) ok = false;
        return ok ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
    }
    switch (type) {
        case 0:
        case 30:
        case 31: ok = n == 2 && point(0) && point(1); break;
        case 1:
        case 2: ok = n == 1 && IsLine(*Entity(refs[0].entity)); break;
        case 3: {
            if (n != 2) break;
            int pi = point(0) ? 0 : point(1) ? 1 : -1;
            if (pi < 0) break;
            const SketchRef& c = refs[1 - pi];
            const SketchEntity* ce = Entity(c.entity);
            ok = c.entity != refs[pi].entity &&
                 (IsPointLike(*ce) || (c.sense == kWhole && (IsLine(*ce) || IsCircleLike(*ce))));
            break;
        }
        case 4: {
            if (n != 2 || refs[0].entity == refs[1].entity) break;
            const SketchEntity* a = Entity(refs[0].entity);
            const SketchEntity* b = Entity(refs[1].entity);
            ok = (IsCircleLike(*a) && (IsLine(*b) || IsCircleLike(*b))) || (IsLine(*a) && IsCircleLike(*b));
            // Concentric curves have no contact point to hold.
            if (ok && IsCircleLike(*a) && IsCircleLike(*b) && Len(Pt{a->cx, a->cy} - Pt{b->cx, b->cy}) <= 10 * eps_)
                ok = false;
            break;
        }
        case 5:
        case 7:
        case 8: {
            if (n != 2 || refs[0].entity == refs[1].entity) break;
            ok = IsLine(*Entity(refs[0].entity)) && IsLine(*Entity(refs[1].entity));
            break;
        }
        case 6:
            ok = n == 2 && refs[0].entity != refs[1].entity && IsCircleLike(*Entity(refs[0].entity)) &&
                 IsCircleLike(*Entity(refs[1].entity));
            break;
        case 14:
            if (n == 3 && line(0) && point(1) && point(2)) return PRO_TK_INVALID_TYPE;
            ok = n == 3 && point(0) && point(1) && line(2);
            break;
        case 35: ok = n == 2 && point(0) && line(1) && refs[0].entity != refs[1].entity; break;
        default: break;
    }
    if (!ok) return PRO_TK_BAD_INPUTS;
    // The sketcher names a point entity's only point its centre.
    for (SketchRef& r : refs)
        if (IsPointLike(*Entity(r.entity))) r.sense = kCenter;
    return PRO_TK_NO_ERROR;
}

namespace {

SolveWork& TheWork() {
    static SolveWork work;
    return work;
}

// The neighbourhoods a test tries, by how many ties they reach from the entities it is about, before it takes
// the whole connected part of the section.
constexpr int kDepths[] = {0, 1, 2, 4, 8};
// An entity with more ties than this is read where it is and not followed: the first circle of a radius,
// which every equal radius names, would otherwise bring the whole section into each test.
constexpr size_t kHubTies = 8;
// A neighbourhood stops growing at this many entities.
constexpr size_t kLocalEntities = 256;

enum Verdict { kNo, kYes, kUndecided };

std::vector<int> SeedsOf(const SketchConstraint* c, const SketchDimension* d) {
    std::vector<int> seeds;
    for (const SketchRef& r : c ? c->refs : d->refs)
        if (std::find(seeds.begin(), seeds.end(), r.entity) == seeds.end()) seeds.push_back(r.entity);
    return seeds;
}

double Tolerance(double eps) { return std::max(10 * eps, 1e-9); }

bool ConstraintHolds(const EntityMap& m, const SketchConstraint& c, double tol) {
    double r = 0;
    return ResidualOn(m, c.type, c.refs, &r) == PRO_TK_NO_ERROR && r <= tol;
}

// Angles are weighed by the section's size, so that a tolerance in length units means the same for them.
bool DimensionHolds(const EntityMap& m, const SketchDimension& d, double tol, double scale) {
    double v = 0;
    if (MeasureOn(m, d.type, d.refs, &v, nullptr) != PRO_TK_NO_ERROR) return false;
    const double weight = d.type == 12 || d.type == 26 ? kPi / 180.0 * scale : 1.0;
    return std::fabs(v - d.value) * weight <= tol;
}

}  // namespace

// The entities a system solves for, those it reads where they are, and the stored constraints and
// dimensions it holds (by id).
struct SketchSolver::Region {
    std::set<int> unknown;
    std::set<int> known;
    std::set<int> cons;
    std::set<int> dims;
    // The size a test moves the unknowns by and measures against: the section's own, or for a part of it
    // the extent of that part, which the section's size could push past the solver's reach.
    double size = 0;
};

// A neighbourhood: its entities, those among them with too many ties to follow, and whether it is a whole
// connected part of the section.
struct SketchSolver::Reach {
    std::set<int> nodes;
    std::set<int> hubs;
    bool closed = true;
};

SolveWork SketchSolver::Work() { return TheWork(); }

bool SketchSolver::Omitted(const SketchConstraint& c, const Omit& o) const {
    return (o.weak && Weak(c)) || std::count(o.constraints.begin(), o.constraints.end(), c.id) != 0;
}

template <class F>
void SketchSolver::ForEachTie(int entity, const Omit& o, F f) const {
    auto it = ties_.find(entity);
    if (it == ties_.end()) return;
    for (const auto& [kind, id] : it->second) {
        if (kind == 0) {
            const SketchConstraint& c = constraints_.at(id);
            if (!Omitted(c, o)) f(kind, id, c.refs);
        } else {
            f(kind, id, dimensions_.at(id).refs);
        }
    }
}

SketchSolver::Reach SketchSolver::Around(const std::vector<int>& seeds, int depth, const Omit& o) const {
    Reach r;
    std::vector<int> frontier;
    for (int s : seeds)
        if (r.nodes.insert(s).second) frontier.push_back(s);
    for (int level = 0; !frontier.empty(); ++level) {
        std::vector<int> next;
        for (int e : frontier) {
            auto it = ties_.find(e);
            if (it != ties_.end() && it->second.size() > kHubTies) {
                r.hubs.insert(e);
                r.closed = false;
                continue;
            }
            const bool stop = level >= depth || r.nodes.size() >= kLocalEntities;
            ForEachTie(e, o, [&](int, int, const std::vector<SketchRef>& refs) {
                for (const SketchRef& q : refs) {
                    if (r.nodes.count(q.entity)) continue;
                    if (stop) {
                        r.closed = false;
                    } else {
                        r.nodes.insert(q.entity);
                        next.push_back(q.entity);
                    }
                }
            });
        }
        frontier = std::move(next);
    }
    return r;
}

std::set<int> SketchSolver::Component(const std::vector<int>& seeds, const Omit& o) const {
    std::set<int> nodes(seeds.begin(), seeds.end());
    std::vector<int> stack(nodes.begin(), nodes.end());
    while (!stack.empty()) {
        const int e = stack.back();
        stack.pop_back();
        ForEachTie(e, o, [&](int, int, const std::vector<SketchRef>& refs) {
            for (const SketchRef& q : refs)
                if (nodes.insert(q.entity).second) stack.push_back(q.entity);
        });
    }
    return nodes;
}

// Solves for `unknown` under every constraint and dimension on it, with the entities beyond read where they
// are: what cannot move there cannot move in the whole section, and a system that keeps its rank there keeps
// it in the section too.
SketchSolver::Region SketchSolver::Held(const std::set<int>& unknown, const std::vector<int>& seeds,
                                        const Omit& o) const {
    Region r;
    r.unknown = unknown;
    for (int e : unknown)
        ForEachTie(e, o, [&](int kind, int id, const std::vector<SketchRef>& refs) {
            (kind == 0 ? r.cons : r.dims).insert(id);
            for (const SketchRef& q : refs)
                if (!unknown.count(q.entity)) r.known.insert(q.entity);
        });
    for (int s : seeds)
        if (!unknown.count(s)) r.known.insert(s);
    return r;
}

// Everything in `entities` solved for under the constraints and dimensions among them alone: what these
// imply, the whole section implies. The ties of `skip` are not followed (those they alone hold are left out).
SketchSolver::Region SketchSolver::Within(const std::set<int>& entities, const Omit& o,
                                          const std::set<int>* skip) const {
    Region r;
    r.unknown = entities;
    for (int e : entities) {
        if (skip && skip->count(e)) continue;
        ForEachTie(e, o, [&](int kind, int id, const std::vector<SketchRef>& refs) {
            for (const SketchRef& q : refs)
                if (!entities.count(q.entity)) return;
            (kind == 0 ? r.cons : r.dims).insert(id);
        });
    }
    return r;
}

bool SketchSolver::HoldsOn(const EntityMap& g, const Region& r) const {
    const double tol = Tolerance(eps_);
    for (int id : r.cons)
        if (!ConstraintHolds(g, constraints_.at(id), tol)) return false;
    for (int id : r.dims)
        if (!DimensionHolds(g, dimensions_.at(id), tol, Scale())) return false;
    return true;
}

SolveReport SketchSolver::Run(const Region& r, const SketchConstraint* c, const SketchDimension* d, bool apply,
                              int perturb, EntityMap* solvedOut, Ask ask) {
    Attempt a(entities_, r.unknown, r.known);
    double tol = Tolerance(eps_);
    for (int id : r.cons) a.EmitConstraint(entities_, constraints_.at(id), tol);
    if (c) a.EmitConstraint(entities_, *c, tol);
    for (int id : r.dims) {
        const SketchDimension& x = dimensions_.at(id);
        a.EmitDimension(entities_, x, x.orientation);
    }
    if (d) a.EmitDimension(entities_, *d, d->orientation);
    if (perturb == 0) {
        // The section's only tie to its frame is the point nearest the origin: it holds its place, as the
        // host's weak dimensions to the sketch references would keep it, and it cannot be redundant because
        // nothing else fixes a position.
        const auto [entity, which] = Anchor();
        if (entity >= 0 && r.unknown.count(entity)) {
            const Attempt::Handles& h = a.handles.at(entity);
            a.Emit(2, -1, SLVS_C_WHERE_DRAGGED, 0, which == 0 ? h.start : which == 1 ? h.end : h.center, 0, 0, 0);
        }
    } else {
        double delta = 1e-2 * (r.size > 0 ? r.size : Scale());
        for (Slvs_Param& p : a.params) {
            if (p.group != 2) continue;
            unsigned k = (p.h * 2654435761u) ^ (static_cast<unsigned>(perturb) * 40503u);
            p.val += delta * (static_cast<double>(k % 1000u) / 1000.0 - 0.5);
        }
    }
    SolveReport rep;
    if (ask == kWhetherSolved && a.Equations() > a.Unknowns()) {
        ++TheWork().toldByCount;
        rep.status = PRO_TK_GENERAL_ERROR;
        rep.slvsResult = SLVS_RESULT_INCONSISTENT;
        return rep;
    }
    const bool blame = ask == kBlame;
    std::vector<Slvs_hConstraint> failed;
    int dof = 0;
    rep.slvsResult = a.Solve(&failed, &dof, blame);
    SolveWork& work = TheWork();
    ++work.systems;
    for (const Slvs_Param& p : a.params) work.unknowns += p.group == 2 ? 1 : 0;
    std::set<int> fc, fd;
    for (Slvs_hConstraint h : failed) {
        if (h == 0 || h > a.owner.size()) continue;
        const auto& o = a.owner[h - 1];
        if (o.first == 0) fc.insert(o.second);
        else if (o.first == 1) fd.insert(o.second);
    }
    rep.failedConstraints.assign(fc.begin(), fc.end());
    rep.failedDimensions.assign(fd.begin(), fd.end());
    EntityMap solved = a.ReadBack(entities_, r.unknown);
    if (rep.slvsResult != SLVS_RESULT_OKAY) {
        rep.status = PRO_TK_GENERAL_ERROR;
        if (solvedOut) *solvedOut = std::move(solved);
        return rep;
    }
    for (const auto& [id, e] : solved) {
        const SketchEntity& o = entities_.at(id);
        double d = std::fabs(e.x1 - o.x1) + std::fabs(e.y1 - o.y1) + std::fabs(e.x2 - o.x2) + std::fabs(e.y2 - o.y2) +
                   std::fabs(e.cx - o.cx) + std::fabs(e.cy - o.cy) + std::fabs(e.radius - o.radius) +
                   std::fabs(e.rx - o.rx) + std::fabs(e.ry - o.ry) + std::fabs(e.startAngle - o.startAngle) +
                   std::fabs(e.endAngle - o.endAngle);
        if (d > 1e-12) rep.moved.push_back(id);
    }
    if (apply)
        for (const auto& kv : solved) entities_[kv.first] = kv.second;
    if (solvedOut) *solvedOut = std::move(solved);
    return rep;
}

double SketchSolver::Scale() const {
    if (scale_ >= 0) return scale_;
    double s = 1;
    for (const auto& kv : entities_) {
        const SketchEntity& e = kv.second;
        for (double v : {e.x1, e.y1, e.x2, e.y2, e.cx, e.cy, e.radius, e.rx, e.ry}) s = std::max(s, std::fabs(v));
    }
    scale_ = s;
    return s;
}

// The larger side of the box around the entities the region solves for (those of `skip` aside), at least 1.
double SketchSolver::Extent(const Region& r, const std::set<int>* skip) const {
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    bool any = false;
    auto take = [&](double x, double y, double reach) {
        if (!any) {
            lo[0] = hi[0] = x;
            lo[1] = hi[1] = y;
            any = true;
        }
        lo[0] = std::min(lo[0], x - reach);
        hi[0] = std::max(hi[0], x + reach);
        lo[1] = std::min(lo[1], y - reach);
        hi[1] = std::max(hi[1], y + reach);
    };
    for (int id : r.unknown) {
        const SketchEntity* e = skip && skip->count(id) ? nullptr : Entity(id);
        if (!e) continue;
        if (IsPointLike(*e)) {
            take(e->x1, e->y1, 0);
        } else if (IsLine(*e)) {
            take(e->x1, e->y1, 0);
            take(e->x2, e->y2, 0);
        } else {
            take(e->cx, e->cy, std::max({e->radius, e->rx, e->ry}));
        }
    }
    const double size = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    return std::isfinite(size) ? std::max(1.0, size) : Scale();
}

// The point nearest the section origin (entity id, and 0 start, 1 end, 2 centre); -1 when there is none.
std::pair<int, int> SketchSolver::Anchor() const {
    if (anchorKnown_) return anchor_;
    anchor_ = {-1, 0};
    double best = 0;
    for (const auto& [id, e] : entities_) {
        if (!IsSolved(e)) continue;
        Pt pts[3];
        bool has[3] = {false, false, false};
        if (IsPointLike(e)) {
            pts[0] = {e.x1, e.y1};
            has[0] = true;
        } else if (IsLine(e)) {
            pts[0] = {e.x1, e.y1};
            pts[1] = {e.x2, e.y2};
            has[0] = has[1] = true;
        } else {
            if (e.type == kArc) {
                pts[0] = ArcStart(e);
                pts[1] = ArcEnd(e);
                has[0] = has[1] = true;
            }
            pts[2] = {e.cx, e.cy};
            has[2] = true;
        }
        for (int k = 0; k < 3; ++k) {
            if (!has[k]) continue;
            double d = std::hypot(pts[k].x, pts[k].y);
            if (anchor_.first < 0 || d < best - 1e-12) {
                anchor_ = {id, k};
                best = d;
            }
        }
    }
    anchorKnown_ = true;
    return anchor_;
}

// Whether the constraints and dimensions of r imply c (or d): moved off its place and pulled back by them,
// the geometry restores it as well (the solver's own rank test misses equations it eliminates by
// substitution: coincidences, horizontal and vertical). kNo where c cannot be measured.
int SketchSolver::ImpliedWithin(const Region& r, const SketchConstraint* c, const SketchDimension* d) {
    // An entity of c solved for and named by nothing the region holds goes where the shift puts it: nothing
    // there can pull c back.
    for (int e : SeedsOf(c, d)) {
        if (!r.unknown.count(e)) continue;
        const auto names = [&](const std::vector<SketchRef>& refs) {
            return std::any_of(refs.begin(), refs.end(), [&](const SketchRef& q) { return q.entity == e; });
        };
        const bool named =
            std::any_of(r.cons.begin(), r.cons.end(), [&](int id) { return names(constraints_.at(id).refs); }) ||
            std::any_of(r.dims.begin(), r.dims.end(), [&](int id) { return names(dimensions_.at(id).refs); });
        if (!named) return kUndecided;
    }
    const double thr = 1e-6 * (r.size > 0 ? r.size : Scale());
    for (int k = 1; k <= 2; ++k) {
        EntityMap g;
        SolveReport rep = Run(r, nullptr, nullptr, false, k, &g, kWhetherSolved);
        if (rep.status != PRO_TK_NO_ERROR) return kUndecided;
        double dev = 0;
        if (c) {
            if (ResidualOn(g, c->type, c->refs, &dev) != PRO_TK_NO_ERROR) return kNo;
        } else {
            double v = 0;
            if (MeasureOn(g, d->type, d->refs, &v, nullptr) != PRO_TK_NO_ERROR) return kNo;
            dev = std::fabs(v - d->value);
        }
        if (dev > thr) return kUndecided;
    }
    return kYes;
}

// Whether c (or d) comes off its place with only r's unknowns free: then nothing implies it. One shift
// shows it; one that restores it leaves the question to a larger neighbourhood.
bool SketchSolver::FreeWithin(const Region& r, const SketchConstraint* c, const SketchDimension* d) {
    EntityMap g;
    if (Run(r, nullptr, nullptr, false, 1, &g, kWhetherSolved).status != PRO_TK_NO_ERROR) return false;
    for (int e : r.known)
        if (const SketchEntity* x = Entity(e)) g.emplace(e, *x);
    double dev = 0;
    if (c) {
        if (ResidualOn(g, c->type, c->refs, &dev) != PRO_TK_NO_ERROR) return false;
    } else {
        double v = 0;
        if (MeasureOn(g, d->type, d->refs, &v, nullptr) != PRO_TK_NO_ERROR) return false;
        dev = std::fabs(v - d->value);
    }
    return dev > 1e-6 * r.size;
}

// A constraint or dimension is implied by the others when they restore it. Parts of the section that share
// nothing are independent: the test looks at growing neighbourhoods of the entities concerned, stops at the
// first that decides, and takes the whole connected part only when none does.
bool SketchSolver::Implied(const Omit& o, const SketchConstraint* c, const SketchDimension* d) {
    const std::vector<int> seeds = SeedsOf(c, d);
    std::set<int> tried;
    for (int depth : kDepths) {
        const Reach r = Around(seeds, depth, o);
        if (r.closed) return ImpliedWithin(Within(r.nodes, o, nullptr), c, d) == kYes;
        // A neighbourhood that stopped growing decides nothing new.
        if (r.nodes == tried) continue;
        tried = r.nodes;
        std::set<int> free;
        for (int e : r.nodes)
            if (!r.hubs.count(e)) free.insert(e);
        const bool touches = std::any_of(seeds.begin(), seeds.end(), [&](int e) { return free.count(e) != 0; });
        if (touches) {
            Region held = Held(free, seeds, o);
            held.size = Extent(held, nullptr);
            if (FreeWithin(held, c, d)) return false;
        }
        Region within = Within(r.nodes, o, &r.hubs);
        within.size = Extent(within, &r.hubs);
        const int v = ImpliedWithin(within, c, d);
        if (v != kUndecided) return v == kYes;
    }
    return ImpliedWithin(Within(Component(seeds, o), o, nullptr), c, d) == kYes;
}

// Solves the section with c (or d) added. With local, growing neighbourhoods of its entities are solved
// first, the rest read where it is, and the first that solves with full rank is taken; otherwise (and with
// the failures the solver blames) the whole connected part it joins.
SolveReport SketchSolver::Settle(const Omit& o, const SketchConstraint* c, const SketchDimension* d, bool apply,
                                 bool local) {
    const std::vector<int> seeds = SeedsOf(c, d);
    std::set<int> tried;
    for (int depth : kDepths) {
        if (!local) break;
        const Reach r = Around(seeds, depth, o);
        if (r.closed) return Run(Within(r.nodes, o, nullptr), c, d, apply, 0, nullptr, kBlame);
        if (r.nodes == tried) continue;
        tried = r.nodes;
        std::set<int> free;
        for (int e : r.nodes)
            if (!r.hubs.count(e)) free.insert(e);
        if (std::none_of(seeds.begin(), seeds.end(), [&](int e) { return free.count(e) != 0; })) continue;
        SolveReport rep = Run(Held(free, seeds, o), c, d, apply, 0, nullptr, kWhetherSolved);
        if (rep.status == PRO_TK_NO_ERROR) return rep;
        // Redundant among the neighbourhood's own constraints (the solver refuses it without moving
        // anything), it is redundant in the section.
        const Region within = Within(r.nodes, o, &r.hubs);
        rep = Run(within, c, d, false, 0, nullptr, kResult);
        if (rep.slvsResult == SLVS_RESULT_INCONSISTENT && rep.moved.empty())
            return Run(within, c, d, false, 0, nullptr, kBlame);
    }
    return Run(Within(Component(seeds, o), o, nullptr), c, d, apply, 0, nullptr, kBlame);
}

bool SketchSolver::Exists(const SketchConstraint& c) const { return signatures_.count(SignatureKey(c)) != 0; }

// Adds a constraint or a dimension the way the intent manager does: an implied one is not stored; a weak
// (automatic) constraint that the new one makes redundant or contradicts is dropped; what cannot be
// reconciled with the strong constraints and dimensions is refused.
SketchAnswer SketchSolver::Land(const SketchConstraint* c, const SketchDimension* d, bool mayDrop, bool snap) {
    Omit o;
    SketchAnswer ans;
    double tol = Tolerance(eps_);
    double r0 = 0;
    if (c && ResidualOn(entities_, c->type, c->refs, &r0) != PRO_TK_NO_ERROR) r0 = 1e300;
    bool holdsNow = r0 <= tol;
    // A dimension is made with the value the geometry gives, so it holds as well. What holds is only checked
    // against the others: a sketcher leaves satisfied geometry where it was drawn.
    const bool apply = snap || (c && !holdsNow);
    const std::vector<SketchRef>& refs = c ? c->refs : d->refs;
    // The weak constraints that may give way, in the order they do: those sharing an entity with the new one
    // first, then the newest. Those of other parts of the section cannot matter.
    auto weakCandidates = [&](const std::vector<int>& blamed) {
        std::vector<const SketchConstraint*> w;
        std::set<int> ids(blamed.begin(), blamed.end());
        if (blamed.empty())
            for (int e : Component(SeedsOf(c, d), o))
                ForEachTie(e, o, [&](int kind, int id, const std::vector<SketchRef>&) {
                    if (kind == 0) ids.insert(id);
                });
        for (int id : ids) {
            const SketchConstraint* x = Constraint(id);
            if (x && Weak(*x) && !Omitted(*x, o)) w.push_back(x);
        }
        std::stable_sort(w.begin(), w.end(), [&](const SketchConstraint* a, const SketchConstraint* b) {
            bool sa = SharesEntity(*a, refs), sb = SharesEntity(*b, refs);
            if (sa != sb) return sa;
            return a->id > b->id;
        });
        return w;
    };
    if (holdsNow && Implied(o, c, d)) {
        Omit strong = o;
        strong.weak = true;
        if (!mayDrop || Implied(strong, c, d)) {
            ans.status = d ? PRO_TK_BAD_CONTEXT : PRO_TK_NO_ERROR;
            return ans;
        }
        std::vector<const SketchConstraint*> weak = weakCandidates({});
        bool freed = false;
        for (const SketchConstraint* w : weak) {
            Omit trial = o;
            trial.constraints.push_back(w->id);
            if (!Implied(trial, c, d)) {
                o = trial;
                ans.dropped.push_back(w->id);
                freed = true;
                break;
            }
        }
        for (size_t i = 0; !freed && i < weak.size(); ++i) {
            o.constraints.push_back(weak[i]->id);
            ans.dropped.push_back(weak[i]->id);
            freed = !Implied(o, c, d);
        }
    }
    // Geometry that holds moves by its snap at most, which a neighbourhood can take; a pull is the whole part's.
    SolveReport rep = Settle(o, c, d, apply, holdsNow);
    if (rep.status != PRO_TK_NO_ERROR && mayDrop) {
        for (const SketchConstraint* w : weakCandidates(rep.failedConstraints)) {
            Omit trial = o;
            trial.constraints.push_back(w->id);
            SolveReport retry = Settle(trial, c, d, apply, false);
            if (retry.status == PRO_TK_NO_ERROR) {
                ans.dropped.push_back(w->id);
                rep = retry;
                break;
            }
        }
    }
    if (rep.status != PRO_TK_NO_ERROR) {
        ans.dropped.clear();
        ans.status = holdsNow && c ? PRO_TK_NO_ERROR : PRO_TK_BAD_CONTEXT;
        return ans;
    }
    std::sort(ans.dropped.begin(), ans.dropped.end());
    for (int id : ans.dropped) EraseConstraint(id);
    if (apply) ans.moved = rep.moved;
    if (apply && !holdsNow) GeometryChanged();
    if (c) {
        SketchConstraint stored = *c;
        stored.id = nextConstraint_++;
        PutConstraint(stored);
        ans.id = stored.id;
    } else {
        SketchDimension stored = *d;
        stored.id = nextDimension_++;
        PutDimension(stored);
        DimensionsChanged();
        ans.id = stored.id;
        ans.value = stored.value;
    }
    return ans;
}

SketchAnswer SketchSolver::AddConstraint(int type, const std::vector<SketchRef>& refs) {
    SketchAnswer ans;
    SketchConstraint c;
    c.type = type;
    c.refs = refs;
    ans.status = Check(type, c.refs, false);
    if (ans.status != PRO_TK_NO_ERROR) return ans;
    if (Exists(c)) {
        ans.status = PRO_TK_E_FOUND;
        return ans;
    }
    return Land(&c, nullptr, true, false);
}

SketchAnswer SketchSolver::AddDimension(int type, const std::vector<SketchRef>& refs, double placeX, double placeY) {
    SketchAnswer ans;
    SketchDimension d;
    d.type = type;
    d.refs = refs;
    d.placeX = placeX;
    d.placeY = placeY;
    ans.status = Check(type, d.refs, true);
    if (ans.status != PRO_TK_NO_ERROR) return ans;
    MeasureOn(entities_, type, d.refs, &d.value, &d.orientation);
    return Land(nullptr, &d, true, false);
}

int SketchSolver::AutoConstraints() {
    // Snapping within the section epsilon only: the geometry as built is the first criterion.
    double tol = std::max(eps_, 1e-9);
    int added = 0;
    auto tryAuto = [&](int type, std::vector<SketchRef> refs) {
        SketchConstraint c;
        c.type = type;
        c.refs = std::move(refs);
        c.automatic = true;
        if (Check(type, c.refs, false) != PRO_TK_NO_ERROR || Exists(c)) return;
        if (Land(&c, nullptr, false, true).id >= 0) ++added;
    };
    // Points within tol of each other lie in the same or in neighbouring cells of this size.
    const double cell = 2 * tol;
    using Cell = std::pair<double, double>;
    auto cellOf = [cell](Pt p) { return Cell{std::floor(p.x / cell), std::floor(p.y / cell)}; };
    auto finite = [](Pt p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    auto near = [&](const std::map<Cell, std::vector<size_t>>& grid, Pt p, auto f) {
        if (!finite(p)) return;
        const Cell c = cellOf(p);
        for (double dx : {-1.0, 0.0, 1.0})
            for (double dy : {-1.0, 0.0, 1.0}) {
                auto it = grid.find({c.first + dx, c.second + dy});
                if (it != grid.end())
                    for (size_t k : it->second) f(k);
            }
    };
    // Coincident end points: each cluster of end points chained member to member.
    struct End {
        SketchRef ref;
        Pt p;
    };
    // The intent manager works from the geometry as drawn, not as each addition leaves it.
    const EntityMap drawn = entities_;
    std::vector<std::vector<End>> clusters;
    std::map<Cell, std::vector<size_t>> fronts;  // clusters by the cell of their first point
    for (const auto& [id, e] : drawn) {
        std::vector<End> ends;
        if (IsPointLike(e)) ends.push_back({{id, kCenter}, {e.x1, e.y1}});
        else if (IsLine(e)) {
            ends.push_back({{id, kStart}, {e.x1, e.y1}});
            ends.push_back({{id, kEnd}, {e.x2, e.y2}});
        } else if (e.type == kArc) {
            ends.push_back({{id, kStart}, ArcStart(e)});
            ends.push_back({{id, kEnd}, ArcEnd(e)});
        }
        for (const End& x : ends) {
            size_t first = clusters.size();
            near(fronts, x.p, [&](size_t k) {
                if (k < first && Len(clusters[k].front().p - x.p) <= tol) first = k;
            });
            if (first < clusters.size()) {
                clusters[first].push_back(x);
                continue;
            }
            if (finite(x.p)) fronts[cellOf(x.p)].push_back(clusters.size());
            clusters.push_back({x});
        }
    }
    for (const auto& cl : clusters)
        for (size_t k = 1; k < cl.size(); ++k)
            if (cl[k].ref.entity != cl[k - 1].ref.entity) tryAuto(0, {cl[k - 1].ref, cl[k].ref});
    // Horizontal and vertical lines.
    for (const auto& [id, e] : drawn) {
        if (!IsLine(e) || std::hypot(e.x2 - e.x1, e.y2 - e.y1) <= tol) continue;
        if (std::fabs(e.y2 - e.y1) <= tol) tryAuto(1, {{id, kWhole}});
        else if (std::fabs(e.x2 - e.x1) <= tol) tryAuto(2, {{id, kWhole}});
    }
    // Tangency where an arc meets a line or another arc smoothly: the pairs of curves with end points near
    // each other, in the order of their ids.
    auto endsOf = [](const SketchEntity& e, Pt out[2]) {
        if (IsLine(e)) {
            out[0] = {e.x1, e.y1};
            out[1] = {e.x2, e.y2};
        } else {
            out[0] = ArcStart(e);
            out[1] = ArcEnd(e);
        }
    };
    std::vector<const std::pair<const int, SketchEntity>*> curves;
    std::map<Cell, std::vector<size_t>> curveEnds;
    for (const auto& kv : drawn) {
        if (!IsLine(kv.second) && kv.second.type != kArc) continue;
        Pt ends[2];
        endsOf(kv.second, ends);
        for (const Pt& p : ends)
            if (finite(p)) curveEnds[cellOf(p)].push_back(curves.size());
        curves.push_back(&kv);
    }
    std::set<std::pair<size_t, size_t>> meeting;
    for (size_t i = 0; i < curves.size(); ++i) {
        Pt ends[2];
        endsOf(curves[i]->second, ends);
        for (const Pt& p : ends)
            near(curveEnds, p, [&](size_t j) {
                if (j > i) meeting.insert({i, j});
            });
    }
    for (const auto& [i, j] : meeting) {
        const SketchEntity& a = curves[i]->second;
        const SketchEntity& b = curves[j]->second;
        bool pair = (a.type == kArc && (IsLine(b) || b.type == kArc)) || (IsLine(a) && b.type == kArc);
        if (!pair) continue;
        Pt ea[2], eb[2];
        endsOf(a, ea);
        endsOf(b, eb);
        bool smooth = false;
        for (int p = 0; p < 2 && !smooth; ++p)
            for (int q = 0; q < 2 && !smooth; ++q) {
                if (Len(ea[p] - eb[q]) > tol) continue;
                Pt da = IsLine(a) ? Pt{a.x2 - a.x1, a.y2 - a.y1} : ea[p] - Pt{a.cx, a.cy};
                Pt db = IsLine(b) ? Pt{b.x2 - b.x1, b.y2 - b.y1} : eb[q] - Pt{b.cx, b.cy};
                double la = Len(da), lb = Len(db);
                if (la <= 0 || lb <= 0) continue;
                // A line is tangent where it is square to the radius; two arcs where their radii align.
                double err = (IsLine(a) || IsLine(b)) ? std::fabs(Dot(da, db)) : std::fabs(Cross(da, db));
                smooth = err / (la * lb) <= tol;
            }
        if (smooth) tryAuto(4, {{curves[i]->first, kWhole}, {curves[j]->first, kWhole}});
    }
    // Equal radii: every arc or circle made equal to the first of its radius.
    std::vector<int> heads;
    std::multimap<double, size_t> headsByRadius;
    for (const auto& [id, e] : drawn) {
        if (!IsCircleLike(e)) continue;
        const double radius = e.radius;
        size_t first = heads.size();
        if (std::isfinite(radius))
            for (auto h = headsByRadius.lower_bound(radius - 2 * tol);
                 h != headsByRadius.end() && h->first <= radius + 2 * tol; ++h)
                if (h->second < first && std::fabs(drawn.at(heads[h->second]).radius - radius) <= tol)
                    first = h->second;
        if (first < heads.size()) {
            tryAuto(6, {{heads[first], kWhole}, {id, kWhole}});
            continue;
        }
        if (std::isfinite(radius)) headsByRadius.insert({radius, heads.size()});
        heads.push_back(id);
    }
    return added;
}

SolveReport SketchSolver::Solve() {
    // Only the parts of the section where something does not hold are solved, each a system of its own:
    // elsewhere the solver would only nudge the geometry.
    const double tol = Tolerance(eps_);
    std::set<int> loose;
    for (const auto& kv : constraints_)
        if (!ConstraintHolds(entities_, kv.second, tol))
            for (const SketchRef& r : kv.second.refs) loose.insert(r.entity);
    for (const auto& kv : dimensions_)
        if (!DimensionHolds(entities_, kv.second, tol, Scale()))
            for (const SketchRef& r : kv.second.refs) loose.insert(r.entity);
    SolveReport rep;
    if (loose.empty()) return rep;
    const Omit none;
    std::set<int> seen, moved, fc, fd;
    EntityMap solved;
    for (int e : loose) {
        if (seen.count(e)) continue;
        const std::set<int> part = Component({e}, none);
        seen.insert(part.begin(), part.end());
        EntityMap g;
        SolveReport r = Run(Within(part, none, nullptr), nullptr, nullptr, false, 0, &g, kBlame);
        if (r.status != PRO_TK_NO_ERROR) {
            rep.status = r.status;
            rep.slvsResult = r.slvsResult;
            fc.insert(r.failedConstraints.begin(), r.failedConstraints.end());
            fd.insert(r.failedDimensions.begin(), r.failedDimensions.end());
            continue;
        }
        moved.insert(r.moved.begin(), r.moved.end());
        solved.insert(g.begin(), g.end());
    }
    if (rep.status != PRO_TK_NO_ERROR) {
        rep.failedConstraints.assign(fc.begin(), fc.end());
        rep.failedDimensions.assign(fd.begin(), fd.end());
        return rep;
    }
    for (auto& kv : solved) entities_[kv.first] = kv.second;
    GeometryChanged();
    rep.moved.assign(moved.begin(), moved.end());
    return rep;
}

void SketchSolver::Restore(const SketchConstraint& c) {
    PutConstraint(c);
    nextConstraint_ = std::max(nextConstraint_, c.id + 1);
}

void SketchSolver::Restore(const SketchDimension& d) {
    PutDimension(d);
    DimensionsChanged();
    nextDimension_ = std::max(nextDimension_, d.id + 1);
}

void SketchSolver::RestoreNextIds(int nextConstraint, int nextDimension) {
    nextConstraint_ = std::max(nextConstraint_, nextConstraint);
    nextDimension_ = std::max(nextDimension_, nextDimension);
}

}  // namespace simhost
