// Sketcher sections of the simulated host: entities in the section's own 2-D frame, in model units.
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"
#include "platform/simhost/sketch_solver_records.h"
#include "platform/math_constants.h"

namespace simhost {
namespace {
// Counts the ids handed out by ProSecdimIdsGet, not those of ProSectionDimensionIdsGet.
// Process-wide, like the counter below, and not protected for use by several threads.
long dimensionIdsListed = 0;  // see SectionDimensionIdsListed
long partDimensionsRead = 0;  // see SectionPartDimensionsRead
// Brings an angle into [0, 2π) by whole turns: -π/2 becomes 3π/2. It takes one step per turn, so
// it is meant for angles near that range, not for very large ones.
double Wrap(double a) {
    while (a < 0) a += 2 * kPi;
    while (a >= 2 * kPi) a -= 2 * kPi;
    return a;
}

// Arc sweep from a to b counter-clockwise, in (0, 2π].
double Sweep(double a, double b) {
    // Crossing zero needs no special case: from 350° to 10° the difference is -340°, wrapped to
    // 20°. Equal angles mean a full turn, never an empty arc.
    double s = Wrap(b - a);
    return s <= 1e-15 ? 2 * kPi : s;
}

// Also accepts a null section and then finds nothing, so callers that want to tell a null section
// from a missing entity must test the section themselves.
SectionEntityRec* Find(ProSection s, int id) {
    if (!s) return nullptr;
    auto it = s->entities.find(id);
    return it == s->entities.end() ? nullptr : &it->second;
}

// The solver keeps its own copy of every entity; each change of a record is passed on.
void SyncEntity(ProSection s, SectionEntityRec& e) {
    // The section's epsilon is passed on before each use of the solver, so the two cannot differ
    // after the section's value has changed.
    s->solver.SetEpsilon(s->epsilon);
    s->solver.SetEntity(SketchEntityFromRecord(e.id, e.Record(), e.construction));
}

// The solver's geometry of these entities goes back into their records, so that both copies agree.
void TakeMoved(ProSection s, const std::vector<int>& ids) {
    // Ids missing on either side are skipped. Writing goes through Record, so the struct that fits
    // the entity's current type is filled.
    for (int id : ids) {
        auto it = s->entities.find(id);
        const SketchEntity* se = s->solver.Entity(id);
        if (it != s->entities.end() && se) SketchEntityToRecord(*se, it->second.Record());
    }
}

// Solved geometry goes back into the records of the entities that moved.
void TakeSolved(ProSection s, const SolveReport& r) {
    if (r.status == 0) TakeMoved(s, r.moved);
}

// Null senses mean that each reference is to the whole entity; otherwise senses needs count
// entries as well.
std::vector<SketchRef> RefsOf(const int* ents, const int* senses, int count) {
    std::vector<SketchRef> refs;
    for (int i = 0; i < count; ++i) refs.push_back(SketchRef{ents[i], senses ? senses[i] : PRO_ENT_WHOLE});
    return refs;
}

// The point of an ellipse at the parametric angle a, measured in the ellipse's own turned axes.
void EllipseAt(const Pro2dEllipsedef& el, double a, double& x, double& y) {
    // The point is built on the unturned axes first, then rotated and moved. With radii 2 and 1, a
    // rotation of 90° and a = 0 the point lies at (0, 2) from the centre.
    const double u = el.x_radius * std::cos(a), v = el.y_radius * std::sin(a);
    const double c = std::cos(el.rotation), s = std::sin(el.rotation);
    x = el.origin[0] + u * c - v * s;
    y = el.origin[1] + u * s + v * c;
}

// The parametric angle of a point seen from the ellipse's centre, in its own turned axes.
double EllipseAngleOf(const Pro2dEllipsedef& el, double x, double y) {
    const double dx = x - el.origin[0], dy = y - el.origin[1];
    const double c = std::cos(el.rotation), s = std::sin(el.rotation);
    // The inverse of EllipseAt. Dividing by the radii makes this the parametric angle and not the
    // direction seen from the centre; the two differ unless the radii are equal or the point is on
    // an axis. The radii must not be 0.
    return std::atan2((-dx * s + dy * c) / el.y_radius, (dx * c + dy * s) / el.x_radius);
}

// Gives the range with a1 above a0, so a1 may exceed 2π: a start of 3π/2 and an end of π/2 yield
// a1 = 5π/2. Code that interpolates between the two depends on this.
void EllipseRange(const SectionEntityRec& e, double& a0, double& a1) {
    a0 = e.ellipseArc ? e.ellStart : 0;
    a1 = e.ellipseArc ? e.ellStart + Sweep(e.ellStart, e.ellEnd) : 2 * kPi;
}

// Point of the entity at t in [0, 1].
bool Eval(const SectionEntityRec& e, double t, double& x, double& y) {
    switch (e.type) {
        case PRO_2D_POINT:
        case PRO_2D_COORD_SYS:
            x = e.point.pnt[0];
            y = e.point.pnt[1];
            return true;
        case PRO_2D_LINE:
        case PRO_2D_CENTER_LINE:
            // t runs linearly from end1 at 0 to end2 at 1.
            x = e.line.end1[0] + t * (e.line.end2[0] - e.line.end1[0]);
            y = e.line.end1[1] + t * (e.line.end2[1] - e.line.end1[1]);
            return true;
        case PRO_2D_ARC: {
            // Goes counter-clockwise from the start by a share of the sweep, so an arc across
            // angle zero is followed the right way round.
            double a = e.arc.start_angle + t * Sweep(e.arc.start_angle, e.arc.end_angle);
            x = e.arc.center[0] + e.arc.radius * std::cos(a);
            y = e.arc.center[1] + e.arc.radius * std::sin(a);
            return true;
        }
        case PRO_2D_CIRCLE:
        case PRO_2D_CONSTR_CIRCLE: {
            double a = 2 * kPi * t;
            x = e.circle.center[0] + e.circle.radius * std::cos(a);
            y = e.circle.center[1] + e.circle.radius * std::sin(a);
            return true;
        }
        case PRO_2D_ELLIPSE: {
            double a0, a1;
            EllipseRange(e, a0, a1);
            EllipseAt(e.ellipse, a0 + t * (a1 - a0), x, y);
            return true;
        }
        case PRO_2D_SPLINE:
        case PRO_2D_B_SPLINE: {
            // pts holds x and y alternately, so n is the number of points. Both spline kinds are
            // walked here as straight segments between their stored points.
            size_t n = e.pts.size() / 2;
            if (n == 0) return false;
            if (n == 1) {
                x = e.pts[0];
                y = e.pts[1];
                return true;
            }
            // Each segment gets an equal share of t whatever its length. With 5 points, t = 0.6
            // gives u = 2.4: segment 2, 0.4 of the way along.
            double u = std::min(std::max(t, 0.0), 1.0) * (n - 1);
            // At t = 1 u equals n - 1, which would start a segment past the last point. The limit
            // n - 2 selects the last segment with f = 1 instead.
            size_t k = std::min(static_cast<size_t>(u), n - 2);
            double f = u - k;
            x = e.pts[2 * k] + f * (e.pts[2 * k + 2] - e.pts[2 * k]);
            y = e.pts[2 * k + 1] + f * (e.pts[2 * k + 3] - e.pts[2 * k + 1]);
            return true;
        }
        default: return false;
    }
}

// Parameter of the point nearest to (x, y).
bool Param(const SectionEntityRec& e, double x, double y, double& t) {
    switch (e.type) {
        case PRO_2D_LINE:
        case PRO_2D_CENTER_LINE: {
            double dx = e.line.end2[0] - e.line.end1[0], dy = e.line.end2[1] - e.line.end1[1];
            double l2 = dx * dx + dy * dy;
            if (l2 <= 0) return false;
            // Projection on the line, not clamped: a point beyond end2 gives t above 1, one before
            // end1 a negative t.
            t = ((x - e.line.end1[0]) * dx + (y - e.line.end1[1]) * dy) / l2;
            return true;
        }
        case PRO_2D_ARC: {
            double a = std::atan2(y - e.arc.center[1], x - e.arc.center[0]);
            double sweep = Sweep(e.arc.start_angle, e.arc.end_angle);
            // The angle travelled from the start, counter-clockwise. For a sweep of 90° and a
            // point at 350°, the way past the end is 260° and the way back to the start 10°, so d
            // becomes -10° and t is -1/9.
            double d = Wrap(a - e.arc.start_angle);
            // Beyond the end: report the nearer overshoot, negative before the start.
            if (d > sweep) d = (d - sweep < 2 * kPi - d) ? d : d - 2 * kPi;
            t = d / sweep;
            return true;
        }
        case PRO_2D_CIRCLE:
        case PRO_2D_CONSTR_CIRCLE:
            // Measured from the positive x direction, as in Eval, so t lies in [0, 1).
            t = Wrap(std::atan2(y - e.circle.center[1], x - e.circle.center[0])) / (2 * kPi);
            return true;
        case PRO_2D_ELLIPSE: {
            if (e.ellipse.x_radius <= 0 || e.ellipse.y_radius <= 0) return false;
            double a = EllipseAngleOf(e.ellipse, x, y);
            double a0, a1;
            EllipseRange(e, a0, a1);
            double d = Wrap(a - a0);
            // The same choice of the nearer end as for arcs. A full ellipse has no ends and skips
            // it.
            if (e.ellipseArc && d > a1 - a0 && d - (a1 - a0) > 2 * kPi - d) d -= 2 * kPi;
            t = d / (a1 - a0);
            return true;
        }
        case PRO_2D_SPLINE:
        case PRO_2D_B_SPLINE: {
            size_t n = e.pts.size() / 2;
            if (n < 2) return false;
            // Larger than any squared distance expected here, so the first segment always sets t.
            double best = 1e300;
            for (size_t k = 0; k + 1 < n; ++k) {
                double ax = e.pts[2 * k], ay = e.pts[2 * k + 1];
                double dx = e.pts[2 * k + 2] - ax, dy = e.pts[2 * k + 3] - ay;
                double l2 = dx * dx + dy * dy;
                // The foot on each segment is clamped to the segment, so t stays within [0, 1].
                // Two equal neighbouring points give a length of 0 and use the point itself,
                // avoiding a division by zero.
                double f = l2 > 0 ? std::min(std::max(((x - ax) * dx + (y - ay) * dy) / l2, 0.0), 1.0) : 0;
                double ex = ax + f * dx - x, ey = ay + f * dy - y;
                double d2 = ex * ex + ey * ey;
                // Strictly less, so at equal distance the earlier segment wins.
                if (d2 < best) {
                    best = d2;
                    // The inverse of the equal shares in Eval: segment 2 at 0.4 with 5 points
                    // gives 2.4 / 4 = 0.6.
                    t = (k + f) / (n - 1);
                }
            }
            return true;
        }
        default: return false;
    }
}

}  // namespace

// Points the spline structs at this record's own vectors. The pointers go stale when a vector
// grows or when the record is copied, as a copy still points into its source. The cast relies on
// Pro2dPnt being two doubles in a row.
void SectionEntityRec::FixPointers() {
    spline.type = bspline.type = type;
    if (type == PRO_2D_SPLINE) {
        spline.n_points = static_cast<int>(pts.size() / 2);
        spline.point_arr = reinterpret_cast<Pro2dPnt*>(pts.data());
    }
    if (type == PRO_2D_B_SPLINE) {
        bspline.n_c_points = static_cast<int>(pts.size() / 2);
        bspline.c_pnts = reinterpret_cast<Pro2dPnt*>(pts.data());
        bspline.n_knots = static_cast<int>(knots.size());
        // Empty vectors give null pointers, which stands for a spline without its own knots or
        // weights.
        bspline.knots = knots.empty() ? nullptr : knots.data();
        bspline.weights = weights.empty() ? nullptr : weights.data();
    }
}

// Gives the struct that matches type, seen as the general entity. It refreshes pointers and type
// tags first, because both may be out of date after a copy or a division. The result points into
// this record and lives no longer than it does.
Pro2dEntdef* SectionEntityRec::Record() {
    FixPointers();
    switch (type) {
        case PRO_2D_POINT:
        case PRO_2D_COORD_SYS: point.type = type; return reinterpret_cast<Pro2dEntdef*>(&point);
        case PRO_2D_LINE:
        case PRO_2D_CENTER_LINE: line.type = type; return reinterpret_cast<Pro2dEntdef*>(&line);
        case PRO_2D_ARC: arc.type = type; return reinterpret_cast<Pro2dEntdef*>(&arc);
        case PRO_2D_CIRCLE:
        case PRO_2D_CONSTR_CIRCLE: circle.type = type; return reinterpret_cast<Pro2dEntdef*>(&circle);
        case PRO_2D_ELLIPSE: ellipse.type = type; return reinterpret_cast<Pro2dEntdef*>(&ellipse);
        case PRO_2D_SPLINE: return reinterpret_cast<Pro2dEntdef*>(&spline);
        case PRO_2D_B_SPLINE: return reinterpret_cast<Pro2dEntdef*>(&bspline);
        default: return nullptr;
    }
}

// Does nothing unless needsSolve is set. If the solver fails, the records keep their geometry and
// the flag stays set, so the next call tries again and reports the error again.
bool SolveChangedSection(ProSectionHandle& s, std::string& error) {
    if (!s.needsSolve) return true;
    s.solver.SetEpsilon(s.epsilon);
    SolveReport r = s.solver.Solve();
    if (r.status != 0) {
        error = "the section cannot be solved with its dimensions";
        return false;
    }
    TakeSolved(&s, r);
    s.needsSolve = false;
    return true;
}

std::shared_ptr<ProSectionHandle> NewSection(const geom::Frame& frame) {
    auto s = std::make_shared<ProSectionHandle>();
    s->frame = frame;
    return s;
}

// Copies the records into the form of the geometry code, one switch case per kind. The result
// shares no storage with the section.
geom::Section ToGeomSection(const ProSectionHandle& s) {
    geom::Section g;
    g.frame = s.frame;
    for (const auto& kv : s.entities) {
        const SectionEntityRec& e = kv.second;
        geom::SectionEntity ge;
        ge.id = e.id;
        ge.construction = e.construction;
        switch (e.type) {
            case PRO_2D_POINT:
            case PRO_2D_COORD_SYS:
                ge.kind = geom::EntityKind::Point;
                ge.p1 = {e.point.pnt[0], e.point.pnt[1]};
                break;
            case PRO_2D_LINE:
                ge.kind = geom::EntityKind::Line;
                ge.p1 = {e.line.end1[0], e.line.end1[1]};
                ge.p2 = {e.line.end2[0], e.line.end2[1]};
                break;
            case PRO_2D_CENTER_LINE:
                ge.kind = geom::EntityKind::Centerline;
                // A centre line is construction geometry whatever its flag says.
                ge.construction = true;
                ge.p1 = {e.line.end1[0], e.line.end1[1]};
                ge.p2 = {e.line.end2[0], e.line.end2[1]};
                break;
            case PRO_2D_ARC:
                ge.kind = geom::EntityKind::Arc;
                ge.centre = {e.arc.center[0], e.arc.center[1]};
                ge.radius = e.arc.radius;
                ge.startAngle = e.arc.start_angle;
                // The end is stored as start plus sweep, so it is always greater than the start:
                // 350° to 10° becomes 350° to 370°.
                ge.endAngle = e.arc.start_angle + Sweep(e.arc.start_angle, e.arc.end_angle);
                break;
            case PRO_2D_CIRCLE:
            case PRO_2D_CONSTR_CIRCLE:
                ge.kind = geom::EntityKind::Circle;
                ge.construction = e.construction || e.type == PRO_2D_CONSTR_CIRCLE;
                ge.centre = {e.circle.center[0], e.circle.center[1]};
                ge.radius = e.circle.radius;
                break;
            case PRO_2D_ELLIPSE:
                ge.kind = geom::EntityKind::Ellipse;
                ge.centre = {e.ellipse.origin[0], e.ellipse.origin[1]};
                ge.rx = e.ellipse.x_radius;
                ge.ry = e.ellipse.y_radius;
                ge.rotation = e.ellipse.rotation;
                ge.isArc = e.ellipseArc;
                // Also supplies 0 to 2π for a full ellipse, so both angles are set whether or not
                // isArc is.
                EllipseRange(e, ge.startAngle, ge.endAngle);
                break;
            case PRO_2D_SPLINE:
            case PRO_2D_B_SPLINE:
                ge.kind = geom::EntityKind::Spline;
                // Takes complete pairs only; an odd value at the end would be ignored.
                for (size_t i = 0; i + 1 < e.pts.size(); i += 2) ge.points.push_back({e.pts[i], e.pts[i + 1]});
                ge.interpolated = e.type == PRO_2D_SPLINE;
                ge.closed = e.type == PRO_2D_SPLINE && e.spline.tangency_type == 4;
                // A B-spline brings its own degree; an interpolated spline is handed over as
                // cubic.
                ge.degree = e.type == PRO_2D_B_SPLINE ? e.bspline.degree : 3;
                if (e.type == PRO_2D_B_SPLINE) {
                    ge.knots = e.knots;
                    ge.weights = e.weights;
                }
                break;
            // Leaves the switch and goes on to the next entity, so an unknown type is left out and
            // not passed on half filled.
            default: continue;
        }
        g.entities.push_back(ge);
    }
    return g;
}

namespace tk {

// Validates and copies the caller's struct into a new record, then hands it to the solver. Every
// refusal happens before the section is touched, so a failed call leaves no entity and uses up no
// id.
ProError ProSectionEntityAdd(ProSection section, Pro2dEntdef* entity, int* entId) {
    if (!section || !entity || !entId) return PRO_TK_BAD_INPUTS;
    SectionEntityRec e;
    e.type = entity->type;
    switch (entity->type) {
        case PRO_2D_POINT:
        case PRO_2D_COORD_SYS: e.point = *reinterpret_cast<Pro2dPointdef*>(entity); break;
        case PRO_2D_LINE:
        case PRO_2D_CENTER_LINE: {
            e.line = *reinterpret_cast<Pro2dLinedef*>(entity);
            // Only exactly equal ends are refused; a very short line is accepted. Param relies on
            // a length other than 0.
            if (e.line.end1[0] == e.line.end2[0] && e.line.end1[1] == e.line.end2[1]) return PRO_TK_BAD_INPUTS;
            e.construction = entity->type == PRO_2D_CENTER_LINE;
            break;
        }
        case PRO_2D_ARC:
            e.arc = *reinterpret_cast<Pro2dArcdef*>(entity);
            // Written as a negation so that NaN is refused too; "radius <= 0" would let it
            // through. The circle, ellipse and weight tests do the same.
            if (!(e.arc.radius > 0)) return PRO_TK_BAD_INPUTS;
            break;
        case PRO_2D_CIRCLE:
        case PRO_2D_CONSTR_CIRCLE:
            e.circle = *reinterpret_cast<Pro2dCircledef*>(entity);
            if (!(e.circle.radius > 0)) return PRO_TK_BAD_INPUTS;
            e.construction = entity->type == PRO_2D_CONSTR_CIRCLE;
            break;
        case PRO_2D_ELLIPSE:
            e.ellipse = *reinterpret_cast<Pro2dEllipsedef*>(entity);
            if (!(e.ellipse.x_radius > 0) || !(e.ellipse.y_radius > 0) || !std::isfinite(e.ellipse.rotation))
                return PRO_TK_BAD_INPUTS;
            break;
        case PRO_2D_SPLINE: {
            const Pro2dSplinedef* sp = reinterpret_cast<Pro2dSplinedef*>(entity);
            if (sp->n_points < 2 || !sp->point_arr) return PRO_TK_BAD_INPUTS;
            // This copies the caller's point pointer as well. The points themselves are copied
            // below, and FixPointers replaces the pointer when the record is first asked for.
            e.spline = *sp;
            for (int i = 0; i < sp->n_points; ++i) {
                e.pts.push_back(sp->point_arr[i][0]);
                e.pts.push_back(sp->point_arr[i][1]);
            }
            break;
        }
        case PRO_2D_B_SPLINE: {
            const Pro2dBSplinedef* bs = reinterpret_cast<Pro2dBSplinedef*>(entity);
            if (bs->n_c_points < 2 || !bs->c_pnts || bs->degree < 1) return PRO_TK_BAD_INPUTS;
            // A knot vector, when given, is the full one (multiplicities by repetition) and never decreases.
            if (bs->knots && bs->n_knots > 0) {
                // The usual relation of knots, control points and degree: 4 points of degree 3
                // need 8 knots.
                if (bs->n_knots != bs->n_c_points + bs->degree + 1) return PRO_TK_BAD_INPUTS;
                for (int i = 1; i < bs->n_knots; ++i)
                    if (bs->knots[i] < bs->knots[i - 1]) return PRO_TK_BAD_INPUTS;
            }
            if (bs->weights)
                for (int i = 0; i < bs->n_c_points; ++i)
                    if (!(bs->weights[i] > 0)) return PRO_TK_BAD_INPUTS;
            e.bspline = *bs;
            for (int i = 0; i < bs->n_c_points; ++i) {
                e.pts.push_back(bs->c_pnts[i][0]);
                e.pts.push_back(bs->c_pnts[i][1]);
            }
            if (bs->knots) e.knots.assign(bs->knots, bs->knots + bs->n_knots);
            if (bs->weights) e.weights.assign(bs->weights, bs->weights + bs->n_c_points);
            break;
        }
        default: return PRO_TK_INVALID_TYPE;
    }
    // The id is taken only now, after all checks.
    e.id = section->nextEntityId++;
    section->entities[e.id] = e;
    // Works on the stored record and not on e, so the spline pointers that FixPointers sets refer
    // to the vectors kept in the section.
    SyncEntity(section, section->entities[e.id]);
    *entId = e.id;
    return PRO_TK_NO_ERROR;
}

ProError ProSectionEntityIdsGet(ProSection section, int** ids, int* count) {
    if (!section || !ids) return PRO_TK_BAD_INPUTS;
    std::vector<int> v;
    for (const auto& kv : section->entities) v.push_back(kv.first);
    *ids = MakeArray(v);
    if (count) *count = static_cast<int>(v.size());
    return PRO_TK_NO_ERROR;
}

// Hands out a pointer into the section's own record, not a copy. It ends with the entity, and a
// change made through it does not reach the solver, since nothing calls SyncEntity.
ProError ProSectionEntityGet(ProSection section, int entId, Pro2dEntdef** entity) {
    SectionEntityRec* e = Find(section, entId);
    if (!entity) return PRO_TK_BAD_INPUTS;
    if (!e) return PRO_TK_E_NOT_FOUND;
    *entity = e->Record();
    return *entity ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

// Makes a selection that names an entity, a part of it and a picked point. The pick is stored
// unchecked; ProSectionEntityDivide tests whether it lies on the entity.
ProError ProSectionEntityGetSelected(ProSection section, int entId, int pointType, Pro2dPnt pick, int,
                                     ProSelection* selection) {
    if (!selection || !pick) return PRO_TK_BAD_INPUTS;
    if (!Find(section, entId)) return PRO_TK_E_NOT_FOUND;
    // A range test, which depends on the point types being numbered consecutively from
    // PRO_ENT_WHOLE to PRO_ENT_CENTER.
    if (pointType < PRO_ENT_WHOLE || pointType > PRO_ENT_CENTER) return PRO_TK_BAD_INPUTS;
    // Allocated with new and left to the caller.
    ProSelectionHandle* s = new ProSelectionHandle;
    s->section = section;
    s->entityId = entId;
    s->pointType = pointType;
    s->pick[0] = pick[0];
    s->pick[1] = pick[1];
    *selection = s;
    return PRO_TK_NO_ERROR;
}

// Splits an entity at the picked point. The existing record keeps its id and becomes the first
// piece; the second gets a new id. Param finds the nearest place, Eval turns it into a point, and
// from there on that point is used, not the pick.
ProError ProSectionEntityDivide(ProSection section, ProSelection selection, int** newIds) {
    if (!section || !selection || !newIds || selection->section != section) return PRO_TK_BAD_INPUTS;
    SectionEntityRec* e = Find(section, selection->entityId);
    if (!e) return PRO_TK_E_NOT_FOUND;
    double px = selection->pick[0], py = selection->pick[1];
    double t = 0;
    if (!Param(*e, px, py, t)) return PRO_TK_BAD_INPUTS;
    double x, y;
    Eval(*e, t, x, y);
    // A thousand times epsilon, with epsilon taken as at least 1e-6, so picks up to 1e-3 away are
    // accepted even in a very fine section.
    double tol = std::max(section->epsilon, 1e-6) * 1e3;
    if (std::hypot(x - px, y - py) > tol) return PRO_TK_BAD_INPUTS;  // the point is not on the entity
    // Copied before anything changes, so the second piece inherits the far end, the construction
    // flag and all other data.
    SectionEntityRec second = *e;
    // Only looked up here. The counter moves on further down, once a second piece really exists.
    second.id = section->nextEntityId;
    // These have no ends, so a pick at t = 0 is as good as any other.
    bool closed = e->type == PRO_2D_CIRCLE || (e->type == PRO_2D_ELLIPSE && !e->ellipseArc);
    // Param does not clamp lines and arcs, so this also refuses picks on their extension beyond
    // either end.
    if (!closed && (t <= 1e-9 || t >= 1 - 1e-9)) return PRO_TK_BAD_INPUTS;  // at an end: nothing to divide
    switch (e->type) {
        case PRO_2D_LINE:
            // Both pieces receive the very same coordinates, so they meet without a gap.
            e->line.end2[0] = second.line.end1[0] = x;
            e->line.end2[1] = second.line.end1[1] = y;
            break;
        case PRO_2D_ARC: {
            // The first piece keeps its start and the second its end. The angle from atan2 may be
            // negative, which does no harm because Sweep wraps the difference.
            double a = std::atan2(y - e->arc.center[1], x - e->arc.center[0]);
            e->arc.end_angle = a;
            second.arc.start_angle = a;
            break;
        }
        case PRO_2D_CIRCLE: {
            // A closed circle divided at one point opens there: one arc all the way round.
            double a = std::atan2(y - e->circle.center[1], x - e->circle.center[0]);
            // The end is a full turn after the start, which Sweep reads as 2π. The arc thus covers
            // the whole circle and begins and ends at the pick.
            e->arc =
                Pro2dArcdef{PRO_2D_ARC, {e->circle.center[0], e->circle.center[1]}, a, a + 2 * kPi, e->circle.radius};
            // Record chooses the struct by type, so this must change together with arc. The id
            // stays the same.
            e->type = PRO_2D_ARC;
            break;
        }
        case PRO_2D_ELLIPSE: {
            if (!e->ellipseArc) {
                e->ellipseArc = true;
                // The type remains an ellipse; the flag alone opens it. The parametric angle is
                // needed here because EllipseAt works with it.
                e->ellStart = EllipseAngleOf(e->ellipse, x, y);
                e->ellEnd = e->ellStart + 2 * kPi;
            } else {
                double a0, a1;
                EllipseRange(*e, a0, a1);
                // t is a share of the range, so it converts directly: for an arc from 0 to π, t =
                // 0.25 splits at π/4. a1 may exceed 2π, which EllipseRange wraps again when it
                // reads the ends.
                double am = a0 + t * (a1 - a0);
                e->ellEnd = am;
                second.ellStart = am;
                second.ellEnd = a1;
            }
            break;
        }
        case PRO_2D_SPLINE:
        case PRO_2D_B_SPLINE: {
            size_t n = e->pts.size() / 2;
            double u = t * (n - 1);
            // The same segment choice as in Eval, including the limit at the last segment.
            size_t k = std::min(static_cast<size_t>(u), n - 2);
            // The first piece gets points 0 to k and the new point, the second the new point and
            // the rest. With 4 points and t = 0.5, u is 1.5 and k is 1: P0, P1, X and X, P2, P3.
            std::vector<double> a(e->pts.begin(), e->pts.begin() + 2 * (k + 1));
            a.push_back(x);
            a.push_back(y);
            std::vector<double> b{x, y};
            b.insert(b.end(), e->pts.begin() + 2 * (k + 1), e->pts.end());
            e->pts = a;
            second.pts = b;
            if (e->type == PRO_2D_B_SPLINE) {
                // The old knots and weights are counted for the undivided point list and fit
                // neither piece.
                e->knots.clear();
                second.knots.clear();
                e->weights.clear();
                second.weights.clear();
            }
            break;
        }
        default: return PRO_TK_INVALID_TYPE;
    }
    // The shortened or opened entity goes to the solver first; the second piece follows once it is
    // stored.
    SyncEntity(section, *e);
    if (closed) {
        // Opened, not cut in two: the one piece is both answers.
        std::vector<int> ids{e->id, e->id};
        *newIds = MakeArray(ids);
        return PRO_TK_NO_ERROR;
    }
    // Claims the id that second was given above; nothing in between may take another one from the
    // counter.
    section->nextEntityId++;
    section->entities[second.id] = second;
    SyncEntity(section, section->entities[second.id]);
    std::vector<int> ids{e->id, second.id};
    *newIds = MakeArray(ids);
    return PRO_TK_NO_ERROR;
}

// Both copies must go: a record removed here but kept by the solver would leave the two out of
// step.
ProError ProSectionEntityDelete(ProSection section, int entId) {
    if (!section) return PRO_TK_BAD_INPUTS;
    if (!section->entities.erase(entId)) return PRO_TK_E_NOT_FOUND;
    section->solver.RemoveEntity(entId);
    return PRO_TK_NO_ERROR;
}

ProError ProSectionEntityConstructionSet(ProSection section, int entId, ProBoolean construction) {
    SectionEntityRec* e = Find(section, entId);
    if (!e) return section ? PRO_TK_E_NOT_FOUND : PRO_TK_BAD_INPUTS;
    // A centre line cannot be made real geometry; a request to do so succeeds but leaves the flag
    // set.
    e->construction = construction != 0 || e->type == PRO_2D_CENTER_LINE;
    SyncEntity(section, *e);
    return PRO_TK_NO_ERROR;
}

ProError ProSectionEntityIsConstruction(ProSection section, int entId, ProBoolean* construction) {
    SectionEntityRec* e = Find(section, entId);
    if (!construction) return PRO_TK_BAD_INPUTS;
    if (!e) return section ? PRO_TK_E_NOT_FOUND : PRO_TK_BAD_INPUTS;
    *construction = e->construction || e->type == PRO_2D_CENTER_LINE || e->type == PRO_2D_CONSTR_CIRCLE;
    return PRO_TK_NO_ERROR;
}

// Gives the parameter of the nearest place and does not say how far the point is from the entity.
// For lines and arcs the value may lie outside [0, 1].
ProError ProSectionEntityParamEval(ProSection section, int entId, Pro2dPnt point, double* t) {
    SectionEntityRec* e = Find(section, entId);
    if (!point || !t) return PRO_TK_BAD_INPUTS;
    if (!e) return PRO_TK_E_NOT_FOUND;
    return Param(*e, point[0], point[1], *t) ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

ProError ProSectionEntityEval(ProSection section, int entId, double t, Pro2dPnt point, Pro2dPnt deriv1,
                              Pro2dPnt deriv2) {
    SectionEntityRec* e = Find(section, entId);
    if (!point) return PRO_TK_BAD_INPUTS;
    if (!e) return PRO_TK_E_NOT_FOUND;
    double x, y;
    if (!Eval(*e, t, x, y)) return PRO_TK_GENERAL_ERROR;
    point[0] = x;
    point[1] = y;
    const double h = 1e-6;
    double x0, y0, x1, y1;
    // The results need no test: the type and data were accepted for t itself, and Eval does not
    // refuse on account of t.
    Eval(*e, t - h, x0, y0);
    Eval(*e, t + h, x1, y1);
    if (deriv1) {
        deriv1[0] = (x1 - x0) / (2 * h);
        deriv1[1] = (y1 - y0) / (2 * h);
    }
    if (deriv2) {
        deriv2[0] = (x1 - 2 * x + x0) / (h * h);
        deriv2[1] = (y1 - 2 * y + y0) / (h * h);
    }
    return PRO_TK_NO_ERROR;
}

ProError ProSectionEpsilonGet(ProSection section, double* epsilon) {
    if (!section || !epsilon) return PRO_TK_BAD_INPUTS;
    *epsilon = section->epsilon;
    return PRO_TK_NO_ERROR;
}

ProError ProSectionLocationGet(ProSection section, ProMatrix location) {
    if (!section || !location) return PRO_TK_BAD_INPUTS;
    const geom::Frame& f = section->frame;
    // The axes are the first three rows and the origin the fourth, for points written as row
    // vectors: (u, v) lies at u * x + v * y + origin. The last column is 0, 0, 0, 1 to match.
    const geom::Vec3 rows[4] = {f.x, f.y, f.z, f.origin};
    for (int r = 0; r < 4; ++r) {
        location[r][0] = rows[r].x;
        location[r][1] = rows[r].y;
        location[r][2] = rows[r].z;
        location[r][3] = r == 3 ? 1.0 : 0.0;
    }
    return PRO_TK_NO_ERROR;
}

ProError ProSectionIntentManagerModeSet(ProSection section, ProBoolean on) {
    if (!section) return PRO_TK_BAD_INPUTS;
    bool was = section->intentManager;
    section->intentManager = on != 0;
    // Switched on, the intent manager adds what the geometry already shows and solves the section.
    if (!was && section->intentManager) {
        section->solver.SetEpsilon(section->epsilon);
        // Its snapping happens while it adds; every record takes what the solver holds.
        section->solver.AutoConstraints();
        section->solver.Solve();
        std::vector<int> all;
        for (const auto& kv : section->entities) all.push_back(kv.first);
        TakeMoved(section, all);
    }
    return PRO_TK_NO_ERROR;
}

ProError ProSectionIntentManagerModeGet(ProSection section, ProBoolean* on) {
    if (!section || !on) return PRO_TK_BAD_INPUTS;
    *on = section->intentManager;
    return PRO_TK_NO_ERROR;
}

// With the intent manager on the section is solved by the host itself; an explicit solve is refused.
ProError ProSectionRegenerate(ProSection section, ProWSecerror*) {
    if (!section) return PRO_TK_BAD_INPUTS;
    return section->intentManager ? PRO_TK_BAD_CONTEXT : PRO_TK_NO_ERROR;
}

ProError ProSecerrorAlloc(ProWSecerror* errors) {
    if (!errors) return PRO_TK_BAD_INPUTS;
    *errors = reinterpret_cast<ProWSecerror>(NewArray(0, sizeof(int), nullptr));
    return PRO_TK_NO_ERROR;
}

ProError ProSecerrorFree(ProWSecerror* errors) {
    if (!errors || !*errors) return PRO_TK_BAD_INPUTS;
    FreeArray(*errors);
    *errors = nullptr;
    // Clearing the caller's pointer makes a second call return PRO_TK_BAD_INPUTS instead of
    // freeing the array twice.
    return PRO_TK_NO_ERROR;
}

ProError ProSectionFree(ProSection* section) {
    if (!section || !*section) return PRO_TK_BAD_INPUTS;
    delete *section;
    *section = nullptr;
    return PRO_TK_NO_ERROR;
}

// Constraints and section dimensions live in the section's solver.
// The references come as section entity selections (ProSectionEntityGetSelected) of this section.
ProError ProSectionConstraintCreate(ProSection section, ProSelection* selections, int count, int type,
                                    int* constraintId) {
    if (!section || !selections || count <= 0 || !constraintId) return PRO_TK_BAD_INPUTS;
    std::vector<SketchRef> refs;
    for (int i = 0; i < count; ++i) {
        const ProSelection sel = selections[i];
        // A selection remains after its entity is deleted, so the entity is looked up again here.
        // All references are checked before the solver is called.
        if (!sel || sel->section != section || !section->entities.count(sel->entityId)) return PRO_TK_BAD_INPUTS;
        refs.push_back(SketchRef{sel->entityId, sel->pointType});
    }
    section->solver.SetEpsilon(section->epsilon);
    SketchAnswer a = section->solver.AddConstraint(type, refs);
    // Done whatever the status, so the records follow any geometry the solver reports as moved.
    // The id and status are then passed on as the solver gave them.
    TakeMoved(section, a.moved);
    *constraintId = a.id;
    return a.status;
}

ProError ProSectionConstraintsIdsGet(ProSection section, int** ids, int* count) {
    if (!section || !ids) return PRO_TK_BAD_INPUTS;
    std::vector<int> v = section->solver.ConstraintIds();
    *ids = MakeArray(v);
    if (count) *count = static_cast<int>(v.size());
    return PRO_TK_NO_ERROR;
}

// Each output is optional. entIds and senses are parallel: entry i of both describes reference i,
// and nRefs is the length of either.
ProError ProSectionConstraintsGet(ProSection section, int constraintId, int* type, int* status, int* nRefs,
                                  int** entIds, int** senses) {
    if (!section) return PRO_TK_BAD_INPUTS;
    const SketchConstraint* c = section->solver.Constraint(constraintId);
    if (!c) return PRO_TK_E_NOT_FOUND;
    std::vector<int> ents, sens;
    for (const SketchRef& r : c->refs) {
        ents.push_back(r.entity);
        sens.push_back(r.sense);
    }
    if (type) *type = c->type;
    if (status) *status = c->status;
    if (nRefs) *nRefs = static_cast<int>(ents.size());
    if (entIds) *entIds = MakeArray(ents);
    if (senses) *senses = MakeArray(sens);
    return PRO_TK_NO_ERROR;
}

ProError ProSectionConstraintDelete(ProSection section, int constraintId) {
    if (!section) return PRO_TK_BAD_INPUTS;
    return section->solver.DeleteConstraint(constraintId);
}

// Unlike a constraint, a dimension takes entity ids and point types directly. pointTypes may be
// null, meaning whole entities, and without a place the dimension is put at (0, 0).
ProError ProSecdimCreate(ProSection section, int* entIds, int* pointTypes, int count, int type, Pro2dPnt place,
                         int* dimId) {
    if (!section || !entIds || count <= 0 || !dimId) return PRO_TK_BAD_INPUTS;
    for (int i = 0; i < count; ++i)
        if (!section->entities.count(entIds[i])) return PRO_TK_BAD_INPUTS;
    section->solver.SetEpsilon(section->epsilon);
    SketchAnswer a = section->solver.AddDimension(type, RefsOf(entIds, pointTypes, count), place ? place[0] : 0,
                                                  place ? place[1] : 0);
    TakeMoved(section, a.moved);
    *dimId = a.id;
    return a.status;
}

ProError ProSecdimIdsGet(ProSection section, int** ids, int* count) {
    if (!section || !ids) return PRO_TK_BAD_INPUTS;
    std::vector<int> v = section->solver.DimensionIds();
    // Counts ids, not calls: listing a section with 12 dimensions adds 12.
    dimensionIdsListed += static_cast<long>(v.size());
    *ids = MakeArray(v);
    if (count) *count = static_cast<int>(v.size());
    return PRO_TK_NO_ERROR;
}

ProError ProSecdimValueGet(ProSection section, int dimId, double* value) {
    if (!section || !value) return PRO_TK_BAD_INPUTS;
    return section->solver.DimensionValue(dimId, value);
}

// Each section dimension with the part dimension it became; -1 while the section belongs to no placed
// feature (an incomplete one, or a section of its own).
ProError ProSectionDimensionIdsGet(ProSection section, int** secIds, int** solidIds, int* count) {
    if (!section || !secIds || !solidIds) return PRO_TK_BAD_INPUTS;
    std::vector<int> sd = section->solver.DimensionIds();
    // Starts with -1 everywhere, so dimensions without a match need no further handling.
    std::vector<int> solid(sd.size(), -1);
    Model* m = nullptr;
    Feature* f = SectionOwner(section, &m);
    if (f && !f->incomplete) {
        // Must run before m->dims is read below.
        SyncDimensions(*m);
        // The feature's part dimensions by the section dimension each is (the last of one wins), read once.
        std::map<int, int> partOf;
        // One pass over the model's dimensions and then one lookup per section dimension.
        // Searching the model for each would multiply the two counts: 20 section dimensions in a
        // model of 500 would mean up to 10000 reads in place of 500.
        for (const Dimension& d : m->dims) {
            ++partDimensionsRead;
            if (d.feature == f->id)
                if (const int s = SectionDimensionId(d); s >= 0) partOf[s] = d.id;
        }
        for (size_t k = 0; k < sd.size(); ++k)
            if (const auto it = partOf.find(sd[k]); it != partOf.end()) solid[k] = it->second;
    }
    *secIds = MakeArray(sd);
    *solidIds = MakeArray(solid);
    if (count) *count = static_cast<int>(sd.size());
    return PRO_TK_NO_ERROR;
}

}  // namespace tk

// Returns null when the tree has no sketcher element or the element holds another kind of value.
// The section still belongs to the element, so the pointer must not be kept longer than the tree.
ProSectionHandle* SectionOfTree(const ProElementHandle* tree) {
    ProElementHandle* e = FindPath(tree, {PRO_E_STD_SECTION, PRO_E_SKETCHER});
    return e && e->kind == ValueKind::Special ? e->section.get() : nullptr;
}

// The total since the program started. Nothing here resets it, so to measure one operation, read
// it before and after and take the difference.
long SectionDimensionIdsListed() { return dimensionIdsListed; }
long SectionPartDimensionsRead() { return partDimensionsRead; }

}  // namespace simhost
