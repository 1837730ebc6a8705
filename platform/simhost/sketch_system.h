// One SolveSpace system built from part of a section, for the sketch solver: the parameters, entities and
// constraints it is given, with the map back from the solver's handles to the section's ids.
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <slvs.h>

#include "platform/math_constants.h"
#include "platform/simhost/sketch_geometry.h"
#include "platform/toolkit/pro_types.h"

namespace simhost::sketch_geometry {

// Sets the library's clock going for a solve of a system of so many constraints (see sketch_solver.cpp).
void StartLibraryClock(size_t constraints);

// One SolveSpace system built from the section, with the map back from solver handles to section ids.
struct SolveSpaceSystem {
    // Solver handles for one section entity; zero means it has no such part. A point uses one
    // handle for start, end and center, an ellipse has the two helper circles but no curve, and a
    // full circle has no start or end.
    struct Handles {
        Slvs_hEntity start = 0, end = 0, center = 0, curve = 0, rxCircle = 0, ryCircle = 0;
        Slvs_hParam p[6] = {0, 0, 0, 0, 0, 0};
    };
    // A handle is the element's index plus one, here and in ents and cons, which leaves zero free
    // to mean none. Elements are only appended: removing or reordering them would change what
    // stored handles point to.
    std::vector<Slvs_Param> params;
    std::vector<Slvs_Entity> ents;
    std::vector<Slvs_Constraint> cons;
    // Grows in step with cons, so a constraint handle h from the solver's failed list belongs to
    // owner[h - 1].
    std::vector<std::pair<int, int>> owner;  // per solver constraint: (0 constraint / 1 dimension / 2 own, id)
    // An entity the constructor skips has no entry here. Look it up with find where that can
    // happen, because operator[] would insert an all-zero Handles.
    std::map<int, Handles> handles;
    Slvs_hEntity wp = 0, normal = 0, xAxis = 0, yAxis = 0;

    // The size after the push equals the handle just assigned: the first parameter gets handle 1
    // and the size is then 1.
    Slvs_hParam Param(Slvs_hGroup g, double v) {
        params.push_back(Slvs_MakeParam(static_cast<Slvs_hParam>(params.size() + 1), g, v));
        return static_cast<Slvs_hParam>(params.size());
    }
    // Callers pass 0 as the handle; the real one is filled in here, so numbering stays in one
    // place.
    Slvs_hEntity Add(Slvs_Entity e) {
        e.h = static_cast<Slvs_hEntity>(ents.size() + 1);
        ents.push_back(e);
        return e.h;
    }
    Slvs_hEntity Point(Slvs_hGroup g, double x, double y) {
        // Separate statements fix the order, x before y. Nested in one call's arguments, the two
        // could be numbered either way round. Val relies on x being param[0] and y being param[1].
        Slvs_hParam u = Param(g, x);
        Slvs_hParam v = Param(g, y);
        return Add(Slvs_MakePoint2d(0, g, wp, u, v));
    }
    Slvs_hEntity Segment(Slvs_hGroup g, Slvs_hEntity a, Slvs_hEntity b) {
        return Add(Slvs_MakeLineSegment(0, g, wp, a, b));
    }
    // Built wholly in group 1, so the solver reads it as a fixed reference and it adds no
    // unknowns. Each call appends four parameters and three entities.
    Slvs_hEntity FixedLine(double x1, double y1, double x2, double y2) {
        Slvs_hEntity a = Point(1, x1, y1);
        Slvs_hEntity b = Point(1, x2, y2);
        return Segment(1, a, b);
    }
    // Constraints go in group 2, the group being solved. Unused points and entities are passed as
    // 0. For the end-point tangencies, other and other2 say which end of each curve touches: 0 for
    // the start, 1 for the end.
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
    SolveSpaceSystem(const EntityMap& entities, const std::set<int>& unknown, const std::set<int>& known) {
        // The origin and normal must exist before the workplane, and the workplane before any 2-D
        // point, because Point and Segment read wp. The quaternion (1, 0, 0, 0) is no rotation, so
        // workplane coordinates equal section x and y. These seven parameters take handles 1 to 7,
        // and the three entities handles 1 to 3.
        Slvs_hParam ox = Param(1, 0), oy = Param(1, 0), oz = Param(1, 0);
        Slvs_hEntity origin = Add(Slvs_MakePoint3d(0, 1, ox, oy, oz));
        Slvs_hParam qw = Param(1, 1), qx = Param(1, 0), qy = Param(1, 0), qz = Param(1, 0);
        normal = Add(Slvs_MakeNormal3d(0, 1, qw, qx, qy, qz));
        wp = Add(Slvs_MakeWorkplane(0, 1, origin, normal));
        xAxis = FixedLine(0, 0, 1, 0);
        yAxis = FixedLine(0, 0, 0, 1);
        // Merging into a set builds an id listed in both sets only once; the group test below then
        // makes it an unknown.
        std::set<int> all = unknown;
        all.insert(known.begin(), known.end());
        for (int id : all) {
            const SketchEntity* found = Find(entities, id);
            // Skipped entities get no handles, so PointHandle and CurveHandle return 0 for them.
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
                // The solver defines an arc by centre and two end points, so the angles are turned
                // into points here. The radius gets no parameter of its own; ReadBack measures it
                // again afterwards.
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
                // The radius parameter sits inside a distance entity that the circle refers to.
                // ReadBack and Equations follow the same path: circle, distance, parameter.
                Slvs_hEntity r = Add(Slvs_MakeDistance(0, g, wp, Param(g, e.radius)));
                h.curve = Add(Slvs_MakeCircle(0, g, wp, h.center, normal, r));
            }
            handles[id] = h;
        }
    }

    // Gives 0 when the entity is not in the system or the reference names no point on it, such as
    // the start of a circle or the center of a line. For point-like entities the sense is ignored.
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
    // Also gives 0 for points and ellipses, whose curve is never set.
    Slvs_hEntity CurveHandle(const SketchRef& r) const {
        auto it = handles.find(r.entity);
        return it == handles.end() ? 0 : it->second.curve;
    }

    // Tangency: at a shared end point the solver's own end-point forms; elsewhere a helper contact point
    // on both curves, on the normal through the centre.
    bool EmitTangent(const EntityMap& m, int id, const SketchConstraint& c, double tol) {
        // Both references must name entities present in m, since they are dereferenced without a
        // lookup check.
        const SketchEntity* e1 = Find(m, c.refs[0].entity);
        const SketchEntity* e2 = Find(m, c.refs[1].entity);
        SketchRef r1 = c.refs[0], r2 = c.refs[1];
        // Putting the circle or arc first lets one branch serve both orders. References are
        // swapped along with the entities so the handles still match.
        if (IsLine(*e1) && IsCircleLike(*e2)) {
            std::swap(e1, e2);
            std::swap(r1, r2);
        }
        if (IsCircleLike(*e1) && IsLine(*e2)) {
            Pt a{e2->x1, e2->y1}, b{e2->x2, e2->y2};
            if (e1->type == kArc) {
                // Touching is judged on the geometry before the solve. An arc about (0, 0) of
                // radius 5 from 0 to 90 degrees ends at (5, 0) and (0, 5); a line starting at (5,
                // 0) matches i = 0, the arc's start.
                Pt ends[2] = {ArcStart(*e1), ArcEnd(*e1)};
                for (int i = 0; i < 2; ++i)
                    if (Len(ends[i] - a) <= tol || Len(ends[i] - b) <= tol) {
                        Emit(0, id, SLVS_C_ARC_LINE_TANGENT, 0, 0, 0, CurveHandle(r1), CurveHandle(r2), i);
                        return true;
                    }
            }
            Pt ctr{e1->cx, e1->cy};
            // Drops the centre onto the line to get a starting contact point close to the answer.
            // With a = (0, 0), b = (10, 0) and the centre at (3, 4), u is (1, 0), the dot product
            // is 3 and the foot is (3, 0).
            Pt u = (1.0 / Len(b - a)) * (b - a);
            Pt foot = a + Dot(ctr - a, u) * u;
            // The contact point adds two unknowns and the three constraints below add three
            // equations, so tangency removes one degree of freedom overall. All three carry the
            // same id, so blame for any of them leads back to this constraint.
            Slvs_hEntity p = Point(2, foot.x, foot.y);
            Emit(0, id, SLVS_C_PT_ON_LINE, 0, p, 0, CurveHandle(r2), 0);
            Emit(0, id, SLVS_C_PT_ON_CIRCLE, 0, p, 0, CurveHandle(r1), 0);
            Emit(0, id, SLVS_C_PERPENDICULAR, 0, 0, 0, Segment(2, handles[r1.entity].center, p), CurveHandle(r2));
            return true;
        }
        if (IsCircleLike(*e1) && IsCircleLike(*e2)) {
            if (e1->type == kArc && e2->type == kArc) {
                // The four end pairs are tried start first, and the first pair within tol wins; i
                // and j pass the matching ends on to the solver.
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
            // Concentric circles have no line of centres to place a contact point on, so nothing
            // is emitted.
            if (d <= tol) return false;
            Pt u = (1.0 / d) * (c2 - c1);
            // q1 lies on the first circle towards the second centre and q2 on the far side; the
            // one nearer the second circle is kept. Radii 5 and 3 with centres 8 apart touch
            // externally at q1. Radius 2 inside radius 5 with centres 3 apart gives errors of 4
            // for q1 and 0 for q2, so q2 is taken.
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

    // Translates a section constraint by its type number; a number without a case emits nothing.
    // The refs must hold as many entries as the case reads, three for type 14.
    void EmitConstraint(const EntityMap& m, const SketchConstraint& c, double tol) {
        const std::vector<SketchRef>& r = c.refs;
        switch (c.type) {
            case 0: Emit(0, c.id, SLVS_C_POINTS_COINCIDENT, 0, PointHandle(m, r[0]), PointHandle(m, r[1]), 0, 0); break;
            case 1: Emit(0, c.id, SLVS_C_HORIZONTAL, 0, 0, 0, CurveHandle(r[0]), 0); break;
            case 2: Emit(0, c.id, SLVS_C_VERTICAL, 0, 0, 0, CurveHandle(r[0]), 0); break;
            // Accepts the point and its target in either order. A point-like target has no curve
            // handle, so it becomes a coincidence instead.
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
            // Types 30 and 31 align two points, where 1 and 2 align a line. The solver type is the
            // same; the form is told apart by whether the points or entityA are filled, which
            // Equations also relies on.
            case 30: Emit(0, c.id, SLVS_C_HORIZONTAL, 0, PointHandle(m, r[0]), PointHandle(m, r[1]), 0, 0); break;
            case 31: Emit(0, c.id, SLVS_C_VERTICAL, 0, PointHandle(m, r[0]), PointHandle(m, r[1]), 0, 0); break;
            case 35: Emit(0, c.id, SLVS_C_AT_MIDPOINT, 0, PointHandle(m, r[0]), 0, CurveHandle(r[1]), 0); break;
            default: break;
        }
    }

    // The sign picks the side or direction for the signed measures, types 2, 5, 7 and 8; the other
    // types ignore it.
    void EmitDimension(const EntityMap& m, const SketchDimension& d, double sign) {
        const std::vector<SketchRef>& r = d.refs;
        switch (d.type) {
            case 2:
                Emit(1, d.id, SLVS_C_PT_LINE_DISTANCE, sign * d.value, PointHandle(m, r[0]), 0, CurveHandle(r[1]), 0);
                break;
            // The section value is a radius while the solver takes a diameter, so 5 is passed as
            // 10. The ellipse radii in types 19 and 20 are doubled likewise.
            case 3: Emit(1, d.id, SLVS_C_DIAMETER, 2 * d.value, 0, 0, CurveHandle(r[0]), 0); break;
            case 5:
                // Measures from the first entity's start point only, which is a single equation
                // and does not by itself make two lines parallel.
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
            // The solver takes this angle in degrees, so the value goes in unconverted, unlike
            // type 26, which needs radians for cos and sin.
            case 12: Emit(1, d.id, SLVS_C_ANGLE, d.value, 0, 0, CurveHandle(r[0]), CurveHandle(r[1])); break;
            case 26: {
                // Parallel to a fixed direction keeps the equation regular at 0 and 180 degrees, where an angle
                // constraint's cosine is flat.
                double a = d.value * kPi / 180.0;
                // At 90 degrees this runs from (0, 0) to (0, 1), give or take rounding.
                // Parallelism does not tell 0 from 180 degrees, so which way the line points
                // depends on where the solve starts.
                Slvs_hEntity dir = FixedLine(0, 0, std::cos(a), std::sin(a));
                Emit(1, d.id, SLVS_C_PARALLEL, 0, 0, 0, CurveHandle(r[0]), dir);
                break;
            }
            case 19: Emit(1, d.id, SLVS_C_DIAMETER, 2 * d.value, 0, 0, handles[r[0].entity].rxCircle, 0); break;
            case 20: Emit(1, d.id, SLVS_C_DIAMETER, 2 * d.value, 0, 0, handles[r[0].entity].ryCircle, 0); break;
            default: break;
        }
    }

    // Follows an entity handle to its k-th parameter's current value: k is 0 for x and 1 for y on
    // a point, and 0 for a distance. The handle must be nonzero, as nothing is checked here.
    double Val(Slvs_hEntity pointOrDistance, int k) const { return params[ents[pointOrDistance - 1].param[k] - 1].val; }

    // The solved geometry of the entities solved for.
    EntityMap ReadBack(const EntityMap& in, const std::set<int>& unknown) const {
        EntityMap out;
        for (int id : unknown) {
            auto it = handles.find(id);
            const SketchEntity* found = Find(in, id);
            // Entities that were not built are left out, so the result can hold fewer ids than
            // unknown.
            if (it == handles.end() || !found) continue;
            // Starting from a copy keeps the id, type and other fields that the solve does not
            // touch.
            SketchEntity& e = out[id] = *found;
            const Handles& h = it->second;
            if (IsPointLike(e)) {
                // Only x1 and y1 are refreshed; a point's other coordinate fields keep their input
                // values.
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
                // Brings the old sweep into the range above 0 up to a full turn. From 270 to 90
                // degrees the difference is -180, which becomes 180; equal angles count as a whole
                // turn.
                double oldSweep = std::fmod(e.endAngle - e.startAngle, 2 * kPi);
                if (oldSweep <= 0) oldSweep += 2 * kPi;
                // atan2 only returns angles from -pi to pi, so the old start angle is handed over
                // as the reference.
                double a1 = AngleNear(std::atan2(s.y - c.y, s.x - c.x), e.startAngle);
                // The loops below keep the arc running counter-clockwise. With a1 at 270 degrees
                // and the end at 0, the sweep of -270 becomes 90.
                double sweep = std::atan2(t.y - c.y, t.x - c.x) - a1;
                while (sweep <= 0) sweep += 2 * kPi;
                while (sweep > 2 * kPi) sweep -= 2 * kPi;
                // For a closed arc, rounding can leave a tiny positive sweep instead of zero. If
                // the arc used to cover more than half a turn, it is taken as a full circle;
                // otherwise it would collapse to nothing.
                if (sweep < 1e-12 && oldSweep > kPi) sweep = 2 * kPi;
                e.cx = c.x;
                e.cy = c.y;
                // Measuring to the start point is enough, because the solver holds both ends at
                // one radius.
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
    // it would refuse it, however its equations stand. The solver first substitutes away each equation that sets
    // one unknown equal to another (a coincidence's, a horizontal's or vertical's, two circles' equal radii), one
    // equation and one unknown at a time; one whose two unknowns are one by then (the same coincidence twice, a
    // ring of them) it drops, and it counts none of those here.
    size_t Equations() const {
        std::map<Slvs_hParam, Slvs_hParam> same;  // each unknown substituted so far to the one it became
        // Follows the chain of substitutions to its end and stores the shortcut. With 16 to 18 and
        // 18 to 20, root(16) returns 20 and records 16 to 20. The loop ends because equal links
        // only differing roots, so no cycle can form.
        auto root = [&](Slvs_hParam p) {
            Slvs_hParam r = p;
            for (auto it = same.find(r); it != same.end(); it = same.find(r)) r = it->second;
            if (r != p) same[p] = r;
            return r;
        };
        // Handle 0 means no parameter and is rejected before the index p - 1 is used.
        auto unknown = [&](Slvs_hParam p) { return p > 0 && p <= params.size() && params[p - 1].group == 2; };
        // One equation between the unknowns a and b: 0 where the solver drops it, else 1.
        auto equal = [&](Slvs_hParam a, Slvs_hParam b) -> size_t {
            // A fixed or absent parameter cannot be merged, so the equation counts in full.
            if (!unknown(a) || !unknown(b)) return 1;
            a = root(a);
            b = root(b);
            if (a == b) return 0;
            // With a = b, b = c and c = a, the first two calls link and return 1; the third finds
            // one root on both sides and returns 0.
            same[a] = b;
            return 1;
        };
        auto point = [&](Slvs_hEntity h, int k) -> Slvs_hParam {
            return h > 0 && h <= ents.size() && ents[h - 1].type == SLVS_E_POINT_IN_2D ? ents[h - 1].param[k] : 0;
        };
        // An arc gives 0, having no radius parameter, so an equal radius involving one counts as a
        // plain equation below.
        auto radius = [&](Slvs_hEntity h) -> Slvs_hParam {
            if (h == 0 || h > ents.size() || ents[h - 1].type != SLVS_E_CIRCLE) return 0;
            const Slvs_hEntity d = ents[h - 1].distance;
            return d > 0 && d <= ents.size() ? ents[d - 1].param[0] : 0;
        };
        // The two points of a horizontal or vertical: its own, or its line's ends.
        auto ends = [&](const Slvs_Constraint& c, Slvs_hEntity* a, Slvs_hEntity* b) {
            *a = c.ptA;
            *b = c.ptB;
            if (c.entityA > 0 && c.entityA <= ents.size()) {
                *a = ents[c.entityA - 1].point[0];
                *b = ents[c.entityA - 1].point[1];
            }
        };
        size_t m = 0;
        for (const Slvs_Constraint& c : cons) {
            Slvs_hEntity a = 0, b = 0;
            switch (c.type) {
                case SLVS_C_POINTS_COINCIDENT:
                    // The two calls may run in either order: x parameters are only ever linked to
                    // x and y to y, so neither affects the other's result.
                    m += equal(point(c.ptA, 0), point(c.ptB, 0)) + equal(point(c.ptA, 1), point(c.ptB, 1));
                    break;
                case SLVS_C_HORIZONTAL:
                case SLVS_C_VERTICAL:
                    ends(c, &a, &b);
                    m +=
                        c.type == SLVS_C_HORIZONTAL ? equal(point(a, 1), point(b, 1)) : equal(point(a, 0), point(b, 0));
                    break;
                case SLVS_C_EQUAL_RADIUS: {
                    const Slvs_hParam ra = radius(c.entityA), rb = radius(c.entityB);
                    m += ra && rb ? equal(ra, rb) : 1;
                    break;
                }
                // Each of these fixes both coordinates of a point, hence two equations.
                case SLVS_C_SYMMETRIC_LINE:
                case SLVS_C_AT_MIDPOINT:
                case SLVS_C_WHERE_DRAGGED: m += 2; break;
                case SLVS_C_PT_ON_LINE:
                case SLVS_C_PT_ON_CIRCLE:
                case SLVS_C_ARC_LINE_TANGENT:
                case SLVS_C_CURVE_CURVE_TANGENT:
                case SLVS_C_PERPENDICULAR:
                case SLVS_C_PARALLEL:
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
            // Centre, start and end make six unknowns; the shared radius takes one, leaving five:
            // the centre, the radius and two angles.
            if (e.type != SLVS_E_ARC_OF_CIRCLE || e.group != 2) continue;
            // Ends joined by a direct coincidence are already equally far from the centre, so the
            // radius equation would be redundant. Both orders of the pair are checked.
            const bool closed = std::any_of(cons.begin(), cons.end(), [&](const Slvs_Constraint& c) {
                return c.type == SLVS_C_POINTS_COINCIDENT &&
                       ((c.ptA == e.point[1] && c.ptB == e.point[2]) || (c.ptA == e.point[2] && c.ptB == e.point[1]));
            });
            if (!closed) ++m;
        }
        return m;
    }
    // Counts unknowns before any substitution. Each substitution removes one equation and one
    // unknown, so comparing this with Equations gives the same verdict either way.
    size_t Unknowns() const {
        return static_cast<size_t>(
            std::count_if(params.begin(), params.end(), [](const Slvs_Param& p) { return p.group == 2; }));
    }

    // Returns the solver's result code. Solved values land in params in place, so ReadBack must
    // come after this call, and a second solve starts from wherever the first left them.
    int Solve(std::vector<Slvs_hConstraint>* failed, int* dof, bool blame) {
        Slvs_System sys;
        // Fields not set below must be zero, not stack garbage, because the library reads the
        // whole struct.
        std::memset(&sys, 0, sizeof(sys));
        // The library works directly on these vectors' storage, so nothing may be appended until
        // the solve returns.
        sys.param = params.data();
        sys.params = static_cast<int>(params.size());
        sys.entity = ents.data();
        sys.entities = static_cast<int>(ents.size());
        sys.constraint = cons.data();
        sys.constraints = static_cast<int>(cons.size());
        // faileds is the buffer's capacity going in and the number of failures coming out. One
        // spare slot keeps the buffer non-empty even without constraints.
        failed->assign(cons.size() + 1, 0);
        sys.failed = failed->data();
        sys.faileds = static_cast<int>(failed->size());
        sys.calculateFaileds = blame ? 1 : 0;
        StartLibraryClock(cons.size());
        // Only group 2 is solved; group 1 parameters stay at the values they were given.
        Slvs_Solve(&sys, 2);
        // Trims the buffer to the reported count, leaving constraint handles that index owner
        // after subtracting one.
        failed->resize(static_cast<size_t>(std::max(0, sys.faileds)));
        *dof = sys.dof;
        return sys.result;
    }
};

}  // namespace simhost::sketch_geometry
