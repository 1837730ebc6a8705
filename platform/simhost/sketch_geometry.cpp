// The section's plane geometry as the sketch solver reads it.
#include "platform/simhost/sketch_geometry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/math_constants.h"
#include "platform/toolkit/pro_types.h"

namespace simhost::sketch_geometry {

// Turns references to section entities into points and lines, and measures constraints and
// dimensions on them. A reference pairs an entity id with a sense: Find looks up the id, PointOf
// and LineOf read the coordinates, and ResidualOn and MeasureOn compute from those. No state is
// kept and the entity map is never changed, so a result depends only on the geometry passed in.
// When references don't fit the type, the two measuring functions answer PRO_TK_BAD_INPUTS and
// leave their outputs unwritten.
Pt ArcStart(const SketchEntity& e) {
    return {e.cx + e.radius * std::cos(e.startAngle), e.cy + e.radius * std::sin(e.startAngle)};
}

Pt ArcEnd(const SketchEntity& e) {
    return {e.cx + e.radius * std::cos(e.endAngle), e.cy + e.radius * std::sin(e.endAngle)};
}

// The point an entity gives for a sense, as the sketcher reads references.
bool PointOf(const SketchEntity& e, int sense, Pt* p) {
    // The sense is ignored here: a point-like entity has one position, so even kWhole gives a
    // point.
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
    // The direction runs from b back to a, which gives the sign. With a (0,0), b (10,0) and p
    // (3,4), d is (-10,0) and the result -40/10 = -4: p lies on the left.
    Pt d = a - b;
    double m = Len(d);
    if (m <= 0) return 0;
    return (d.y * (a.x - p.x) - d.x * (a.y - p.y)) / m;
}

// The pointer leads into the map's own entry, so it must not outlive the map or that entry. An
// unknown id gives nullptr.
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
    // The trial read rejects senses the entity lacks, such as kStart on a circle; the point itself
    // is thrown away.
    return r.sense != kWhole && PointOf(*e, r.sense, &p);
}

// Accepts only a reference to the whole entity: an end or centre of a matching curve is a point
// reference and fails.
bool IsCurveRef(const EntityMap& m, const SketchRef& r, bool (*kind)(const SketchEntity&)) {
    const SketchEntity* e = Find(m, r.entity);
    return e && r.sense == kWhole && kind(*e);
}

// Ignores the reference's sense, so an end of a line still stands for the line. A zero-length line
// answers false, though a and b are already written; callers rely on this when they divide by the
// length.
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
            // The point and the curve may come in either order. When both references are points,
            // the first is measured against the second.
            bool firstPoint = IsPointRef(m, refs[0]);
            const SketchRef& pr = firstPoint ? refs[0] : refs[1];
            const SketchRef& cr = firstPoint ? refs[1] : refs[0];
            if (!RefPoint(m, pr, &p1)) break;
            const SketchEntity* c = Find(m, cr.entity);
            if (!c) break;
            // Only centre and radius count for a circle-like curve: a point at (3,4) against
            // radius 3 about the origin gives |5 - 3| = 2, wherever an arc ends.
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
            // Puts the circle-like entity first so that one branch serves both orders.
            if (IsLine(*e1) && IsCircleLike(*e2)) std::swap(e1, e2);
            if (IsCircleLike(*e1) && IsLine(*e2)) {
                Pt a{e2->x1, e2->y1}, b{e2->x2, e2->y2};
                // The ends are read straight from the entity, without LineOf, so zero length has
                // to be ruled out here.
                if (Len(b - a) <= 0) break;
                *out = std::fabs(std::fabs(SignedLineDistance({e1->cx, e1->cy}, a, b)) - e1->radius);
                return PRO_TK_NO_ERROR;
            }
            if (IsCircleLike(*e1) && IsCircleLike(*e2)) {
                // Touching from outside means d = r1 + r2, from inside d = |r1 - r2|; the nearer
                // case counts. Radii 5 and 2 at d = 6.5 give min(0.5, 3.5) = 0.5.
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
            // Scaling the cosine or sine by the shorter length makes the residual a length,
            // comparable with the others. Directions (10,0) and (3,4) give 5 * 30/50 = 3 for type
            // 5, 5 * 40/50 = 4 for type 7 and |10 - 5| = 5 for type 8.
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
            // Mirrors the first point in the line and measures how far the second is from the
            // image. About the x axis, (3,4) maps to (3,-4), so a second point at (3,-5) leaves 1.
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
            // The value is given unsigned, and the side goes out separately through sign, which
            // may be null. A distance of exactly 0 counts as positive.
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
            // Measured from the first line's start point only, with no test for parallel lines. If
            // they are not parallel, the value depends on which line comes first and on its
            // direction.
            double d = SignedLineDistance(a1, a2, b2);
            *value = std::fabs(d);
            if (sign) *sign = d < 0 ? -1 : 1;
            return PRO_TK_NO_ERROR;
        }
        case 6:
        case 7:
        case 8: {
            if (refs.size() != 2 || !RefPoint(m, refs[0], &p1) || !RefPoint(m, refs[1], &p2)) break;
            // The sign records the order of the references: from (5,1) to (2,3), type 7 gives 3
            // with sign -1 and type 8 gives 2 with sign 1. Type 6 is a length, so its sign is
            // always 1.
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
            // Both points must belong to the same entity and lie apart, since coincident points
            // have no direction.
            if (refs.size() != 2 || refs[0].entity != refs[1].entity || !RefPoint(m, refs[0], &p1) ||
                !RefPoint(m, refs[1], &p2) || Len(p2 - p1) <= 0)
                break;
            double a = std::atan2(p2.y - p1.y, p2.x - p1.x) * 180.0 / kPi;
            // Brings atan2's range into 0 up to but excluding 360: straight down is -90 and
            // becomes 270.
            if (a < 0) a += 360.0;
            // A tiny negative angle can round to exactly 360 in the addition above; this turns it
            // into 0.
            if (a >= 360.0) a -= 360.0;
            *value = a;
            if (sign) *sign = 1;
            return PRO_TK_NO_ERROR;
        }
        default: break;
    }
    return PRO_TK_BAD_INPUTS;
}

// Shifts a by whole turns until it lies within half a turn of ref, so that nearly equal directions
// compare as close: 6.2 near 0.1 becomes about -0.083.
double AngleNear(double a, double ref) {
    while (a - ref > kPi) a -= 2 * kPi;
    while (ref - a > kPi) a += 2 * kPi;
    return a;
}

// Sorting makes the key independent of reference order: type 0 on 7:2 and 3:1 gives "0|3:1|7:2"
// either way. Type 4 writes every sense as 0, because its residual looks only at the entities.
std::string SignatureKey(const SketchConstraint& c) {
    std::vector<std::pair<int, int>> pairs;
    for (const SketchRef& r : c.refs) pairs.push_back({r.entity, c.type == 4 ? 0 : r.sense});
    std::sort(pairs.begin(), pairs.end());
    std::string key = std::to_string(c.type);
    for (auto& p : pairs) key += "|" + std::to_string(p.first) + ":" + std::to_string(p.second);
    return key;
}

// Compares entity ids only, so different ends of one line count as shared. An empty list on either
// side gives false.
bool SharesEntity(const SketchConstraint& a, const std::vector<SketchRef>& refs) {
    for (const SketchRef& r : a.refs)
        for (const SketchRef& q : refs)
            if (r.entity == q.entity) return true;
    return false;
}

}  // namespace simhost::sketch_geometry
