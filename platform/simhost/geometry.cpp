// Geometry queries of the simulated host, answered from the geometry layer (datums analytically).
#include <algorithm>
#include <cmath>

#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

// A null `out` is skipped, so the evaluation functions can hand over their optional result
// pointers untested, as ProEdgeXyzdataEval does with its four.
void Put(const geom::Vec3& v, double* out) {
    if (!out) return;
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// Reads three doubles with no null test; functions that take a point from their caller must test
// it before they come here.
geom::Vec3 Get(const double* p) { return {p[0], p[1], p[2]}; }

// Turns a handle into its model, or null when the handle is null, of another item type, or its
// model is no longer live. It does not ask whether the item still exists in the geometry; that
// shows only in the look-up the caller makes next.
Model* OwnerOf(ProGeomHandle* h, int type) {
    if (!h || h->type != type || !IsLiveModel(h->owner)) return nullptr;
    return h->owner;
}

// Several kinds share one answer: a sphere reads as a surface of revolution and a Bezier surface
// as a B-spline, so a caller cannot tell them apart by type. A kind not listed falls to
// PRO_SRF_SPL.
int SrfType(geom::SurfaceType t) {
    switch (t) {
        case geom::SurfaceType::Plane: return PRO_SRF_PLANE;
        case geom::SurfaceType::Cylinder: return PRO_SRF_CYL;
        case geom::SurfaceType::Cone: return PRO_SRF_CONE;
        case geom::SurfaceType::Torus: return PRO_SRF_TORUS;
        case geom::SurfaceType::Sphere:
        case geom::SurfaceType::Revolved: return PRO_SRF_REV;
        case geom::SurfaceType::Extruded: return PRO_SRF_TABCYL;
        case geom::SurfaceType::BSpline:
        case geom::SurfaceType::Bezier: return PRO_SRF_B_SPL;
        default: return PRO_SRF_SPL;
    }
}

// Serves edges and datum curves alike. A kind without a case of its own is reported as a spline.
int EntType(geom::EdgeType t) {
    switch (t) {
        case geom::EdgeType::Line: return PRO_ENT_LINE;
        case geom::EdgeType::Arc: return PRO_ENT_ARC;
        case geom::EdgeType::Circle: return PRO_ENT_CIRCLE;
        case geom::EdgeType::Ellipse: return PRO_ENT_ELLIPSE;
        case geom::EdgeType::Composite: return PRO_ENT_CMP_CRV;
        default: return PRO_ENT_SPLINE;
    }
}

bool Has(const std::vector<int>& v, int id) { return std::find(v.begin(), v.end(), id) != v.end(); }

// Surface data of a face or of a datum plane (an unbounded plane shown over its nominal size).
// The surface of a face or a datum plane; a face's parameter bounds only when `bounds` asks for them (they take
// a walk of the face's edges).
bool SurfaceOf(Model& m, int id, geom::SurfaceData& sd, bool bounds = true) {
    // Datums are looked up before faces, so an id that belongs to a datum plane never reaches the
    // part's geometry. The bounds reach `length` to both sides of the origin: a length of 50 gives
    // u and v from -50 to 50.
    if (const Datum* d = FindDatum(m, PRO_SURFACE, id)) {
        sd = geom::SurfaceData();
        sd.type = geom::SurfaceType::Plane;
        sd.frame = d->frame;
        sd.origin = d->frame.origin;
        sd.uMin = sd.vMin = -d->length;
        sd.uMax = sd.vMax = d->length;
        return true;
    }
    return (bounds ? m.Final().FaceData(id, sd) : m.Final().FaceSurface(id, sd)).ok;
}

// Copies every field whatever the type, so which of them mean something depends on `type`. The
// record is the caller's to own; it hangs on a ProGeomitemdata and goes with it in
// ProGeomitemdataFree.
ProCurvedata* CurveData(const geom::EdgeData& ed) {
    ProCurvedata* c = new ProCurvedata();
    c->type = EntType(ed.type);
    Put(ed.start, c->end1);
    Put(ed.end, c->end2);
    Put(ed.centre, c->origin);
    Put(ed.vector1, c->vector1);
    Put(ed.vector2, c->vector2);
    Put(ed.normal, c->normal);
    c->radius = ed.radius;
    return c;
}

// The handles of the faces `ids` in their order, into `out`: those of the faces the model's last visit met (taken
// from it, `out` then the model's) kept as far as the faces begin as they did then, as those of a part that
// grows. Handles stay with their model for its life.
void SurfacesInOrder(Model& m, const geom::IdsInPlace& ids, std::vector<ProGeomHandle*>& out) {
    // `known` holds the ids and `out` the handles of the same faces, index for index; every step
    // below has to keep the two in line.
    std::vector<int>& known = m.surfacesVisitedIds;
    // `out` arrives empty, so the swap leaves the model's list empty while a visit runs. A visit
    // made inside it then finds, say, 0 handles against 6 known ids, and the test below makes it
    // start afresh.
    out.swap(m.surfacesVisited);
    if (out.size() != known.size()) known.clear();  // the handles of a visit that has not ended are its own
    // Length of the common beginning of the two id lists. With 1, 2, 3, 7 known and 1, 2, 3, 8, 9
    // asked for it is 3: the handle of 7 is dropped, and those of 8 and 9 are fetched. The min
    // keeps std::mismatch from reading past the end of `ids`, as this form of it bounds only the
    // first range.
    const size_t kept = static_cast<size_t>(
        std::mismatch(known.begin(), known.begin() + std::min(known.size(), ids.size()), ids.begin()).first -
        known.begin());
    known.resize(kept);
    out.resize(kept);
    for (const int* id = ids.begin() + kept; id != ids.end(); ++id) {
        known.push_back(*id);
        out.push_back(m.Handle(PRO_SURFACE, *id));
    }
}

// Calls `call` for each id in order and ends at the first answer other than PRO_TK_NO_ERROR, which
// becomes the result of the visit. Callers with a filter therefore answer PRO_TK_NO_ERROR for an
// item they skip, so that the visit goes on. An empty list is a success.
template <class Ids, class Action>
ProError VisitIds(const Ids& ids, Action call) {
    for (int id : ids) {
        ProError st = call(id);
        if (st != PRO_TK_NO_ERROR) return st;
    }
    return PRO_TK_NO_ERROR;
}

}  // namespace

namespace tk {

// Takes the handles from the model's last visit as far as they still fit, runs filter and action
// over them, then gives the list back for the next visit. A solid without faces answers
// PRO_TK_NO_ERROR.
ProError ProSolidSurfaceVisit(ProSolid solid, ProSurfaceVisitAction action, ProSurfaceFilterAction filter,
                              ProAppData data) {
    Model* m = ToModel(solid);
    if (!m || !action) return PRO_TK_BAD_INPUTS;
    const geom::Shape part = m->Final();  // the faces stay as they are while the action runs
    // The handles are the visit's own while it runs (a visit the action makes works out its own), and the
    // model's again after it.
    std::vector<ProGeomHandle*> surfaces;
    SurfacesInOrder(*m, part.FaceList(), surfaces);
    ProError st = PRO_TK_NO_ERROR;
    for (ProSurface s : surfaces) {
        // A filter's refusal only skips the face; its status is not passed on.
        if (filter && filter(s, data) != PRO_TK_NO_ERROR) continue;
        st = action(s, PRO_TK_NO_ERROR, data);
        if (st != PRO_TK_NO_ERROR) break;
    }
    // The action may have erased the model, so it is tested for life before it is touched. If a
    // visit inside this one has already handed back its handles, they match the model's id list
    // and stay; this visit's are dropped.
    if (IsLiveModel(m) && m->surfacesVisited.empty()) m->surfacesVisited.swap(surfaces);
    return st;
}

// The ids are gathered first, so the visit walks its own list even if an action changes the model.
// Unlike the surface and coordinate system visits, having nothing to visit answers
// PRO_TK_E_NOT_FOUND.
ProError ProSolidQuiltVisit(ProSolid solid, ProQuiltVisitAction action, ProQuiltFilterAction filter, ProAppData data) {
    Model* m = ToModel(solid);
    if (!m || !action) return PRO_TK_BAD_INPUTS;
    std::vector<int> ids;
    for (const geom::Body& q : m->Final().Quilts()) ids.push_back(q.id);
    if (ids.empty()) return PRO_TK_E_NOT_FOUND;
    return VisitIds(ids, [&](int id) -> ProError {
        ProQuilt q = m->Handle(PRO_QUILT, id);
        if (filter && filter(q, data) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
        return action(q, PRO_TK_NO_ERROR, data);
    });
}

// A body is handed out as a pair of solid and id, with no tie to the geometry it came from; the
// body functions below search for the id again at each call.
ProError ProSolidBodiesCollect(ProSolid solid, ProSolidBody** bodies) {
    Model* m = ToModel(solid);
    if (!m || !bodies) return PRO_TK_BAD_INPUTS;
    std::vector<ProSolidBody> v;
    for (const geom::Body& b : m->Final().Bodies()) v.push_back(ProSolidBody{solid, b.id});
    *bodies = MakeArray(v);
    return PRO_TK_NO_ERROR;
}

// Searches the bodies of the final geometry, so a body collected earlier whose id is no longer
// there answers PRO_TK_E_NOT_FOUND.
ProError ProSolidBodyStateGet(ProSolidBody* body, int* state) {
    if (!body || !state) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(body->owner);
    if (!m) return PRO_TK_BAD_INPUTS;
    for (const geom::Body& b : m->Final().Bodies())
        if (b.id == body->id) {
            *state = b.state;
            return PRO_TK_NO_ERROR;
        }
    return PRO_TK_E_NOT_FOUND;
}

// There is no filter here: each face of the body goes to the action until one answers something
// other than PRO_TK_NO_ERROR.
ProError ProSolidBodySurfaceVisit(ProSolidBody* body, ProSurfaceVisitAction action, ProAppData data) {
    if (!body || !action) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(body->owner);
    if (!m) return PRO_TK_BAD_INPUTS;
    for (const geom::Body& b : m->Final().Bodies())
        if (b.id == body->id)
            return VisitIds(
                b.faces, [&](int id) -> ProError { return action(m->Handle(PRO_SURFACE, id), PRO_TK_NO_ERROR, data); });
    return PRO_TK_E_NOT_FOUND;
}

// Only active features count, so the coordinate systems of any other feature are left out. The ids
// are collected before the first action runs, since an action that adds or removes features would
// disturb a walk over `features`. They come in feature order.
ProError ProSolidCsysVisit(ProSolid solid, ProCsysVisitAction action, ProCsysFilterAction filter, ProAppData data) {
    Model* m = ToModel(solid);
    if (!m || !action) return PRO_TK_BAD_INPUTS;
    std::vector<int> ids;
    for (const auto& f : m->features)
        if (f->Status() == PRO_FEAT_ACTIVE)
            for (const Datum& d : f->Datums())
                if (d.itemType == PRO_CSYS) ids.push_back(d.itemId);
    return VisitIds(ids, [&](int id) -> ProError {
        ProCsys c = m->Handle(PRO_CSYS, id);
        if (filter && filter(c, data) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
        return action(c, PRO_TK_NO_ERROR, data);
    });
}

// The id is checked before a handle is asked for, so an unknown id leaves `surface` unwritten.
ProError ProSurfaceInit(ProMdl mdl, int id, ProSurface* surface) {
    Model* m = ToModel(mdl);
    if (!m || !surface) return PRO_TK_BAD_INPUTS;
    if (!ItemExists(*m, PRO_SURFACE, id)) return PRO_TK_E_NOT_FOUND;
    *surface = m->Handle(PRO_SURFACE, id);
    return PRO_TK_NO_ERROR;
}

// Read from the handle alone, so it still answers for a face that has since gone from the
// geometry, as long as the model lives.
ProError ProSurfaceIdGet(ProSurface surface, int* id) {
    if (!OwnerOf(surface, PRO_SURFACE) || !id) return PRO_TK_BAD_INPUTS;
    *id = surface->id;
    return PRO_TK_NO_ERROR;
}

ProError ProSurfaceTypeGet(ProSurface surface, int* type) {
    Model* m = OwnerOf(surface, PRO_SURFACE);
    geom::SurfaceData sd;
    if (!m || !type) return PRO_TK_BAD_INPUTS;
    // The type needs no parameter bounds, so the walk of the face's edges is spared.
    if (!SurfaceOf(*m, surface->id, sd, false)) return PRO_TK_E_NOT_FOUND;
    *type = SrfType(sd.type);
    return PRO_TK_NO_ERROR;
}

// Answers with a record and a surface record inside it, both new; the caller releases them
// together with ProGeomitemdataFree.
ProError ProSurfaceDataGet(ProSurface surface, ProGeomitemdata** data) {
    Model* m = OwnerOf(surface, PRO_SURFACE);
    geom::SurfaceData sd;
    if (!m || !data) return PRO_TK_BAD_INPUTS;
    if (!SurfaceOf(*m, surface->id, sd)) return PRO_TK_E_NOT_FOUND;
    // Allocated only once the look-up has succeeded, so the early returns above have nothing to
    // release.
    ProGeomitemdata* g = new ProGeomitemdata();
    g->obj_type = PRO_SURFACE;
    ProSurfacedata* s = g->p_surface_data = new ProSurfacedata();
    s->type = SrfType(sd.type);
    s->uv_min[0] = sd.uMin;
    s->uv_min[1] = sd.vMin;
    s->uv_max[0] = sd.uMax;
    s->uv_max[1] = sd.vMax;
    s->orient = sd.reversed ? -1 : 1;
    Put(sd.frame.x, s->e1);
    Put(sd.frame.y, s->e2);
    Put(sd.frame.z, s->e3);
    // A plane reports the origin of its frame, other surfaces the separate `origin`. For a datum
    // plane the two are equal, as SurfaceOf fills both from the datum's frame.
    Put(sd.type == geom::SurfaceType::Plane ? sd.frame.origin : sd.origin, s->origin);
    s->radius1 = sd.radius1;
    s->radius2 = sd.radius2;
    // The geometry layer carries a cone's alpha in `radius2`, so for a cone the same value goes
    // out under both names.
    if (sd.type == geom::SurfaceType::Cone) s->alpha = sd.radius2;
    *data = g;
    return PRO_TK_NO_ERROR;
}

// The solid is ignored; the model is the one the surface's handle belongs to.
ProError ProSurfaceParamEval(ProSolid, ProSurface surface, Pro3dPnt point, ProUvParam uv) {
    Model* m = OwnerOf(surface, PRO_SURFACE);
    if (!m || !point || !uv) return PRO_TK_BAD_INPUTS;
    // On a datum plane the parameters are the first two local coordinates, and the height above
    // the plane is dropped. With the origin at (10, 20, 5) and axes along the model's, the point
    // (13, 24, 12) gives (3, 4), the same as its foot on the plane.
    if (const Datum* d = FindDatum(*m, PRO_SURFACE, surface->id)) {
        geom::Vec3 l = geom::ToLocal(d->frame, Get(point));
        uv[0] = l.x;
        uv[1] = l.y;
        return PRO_TK_NO_ERROR;
    }
    // The results go to locals first, so `uv` keeps its old values when the projection fails.
    double u = 0, v = 0;
    if (!m->Final().FaceParam(surface->id, Get(point), u, v)) return PRO_TK_GENERAL_ERROR;
    uv[0] = u;
    uv[1] = v;
    return PRO_TK_NO_ERROR;
}

ProError ProSurfaceXyzdataEval(ProSurface surface, ProUvParam uv, Pro3dPnt point, ProVector deriv1[2],
                               ProVector deriv2[3], ProVector normal) {
    Model* m = OwnerOf(surface, PRO_SURFACE);
    if (!m || !uv) return PRO_TK_BAD_INPUTS;
    geom::SurfaceEval ev;
    // A datum plane is evaluated from its frame: the axes are the constant first derivatives, and
    // the second derivatives stay as `ev` began. The parameters are not held to the plane's
    // nominal size.
    if (const Datum* d = FindDatum(*m, PRO_SURFACE, surface->id)) {
        ev.point = geom::ToWorld(d->frame, geom::Vec2{uv[0], uv[1]});
        ev.du = d->frame.x;
        ev.dv = d->frame.y;
        ev.normal = d->frame.z;
    } else if (!m->Final().FaceEval(surface->id, uv[0], uv[1], ev)) {
        return PRO_TK_GENERAL_ERROR;
    }
    Put(ev.point, point);
    // The arrays need a test of their own: with a null `deriv1`, the address of deriv1[1] would no
    // longer be null, and the test in Put would let the write through.
    if (deriv1) {
        Put(ev.du, deriv1[0]);
        Put(ev.dv, deriv1[1]);
    }
    if (deriv2) {
        Put(ev.duu, deriv2[0]);
        Put(ev.duv, deriv2[1]);
        Put(ev.dvv, deriv2[2]);
    }
    // The surface's own normal (du × dv); a face whose outward side is opposite says so with orient -1 in
    // ProSurfaceDataGet, so callers multiply the two.
    geom::Vec3 own = geom::Normalized(geom::Cross(ev.du, ev.dv));
    // Where du and dv are parallel or one of them vanishes, as at the pole of a sphere, their
    // product has no direction; the normal given by the geometry layer stands in.
    Put(geom::Length(own) > 0 ? own : ev.normal, normal);
    return PRO_TK_NO_ERROR;
}

// A datum plane has no edge, so each point of it is inside, even beyond the bounds
// ProSurfaceDataGet reports: with a length of 50, (80, 0) is still inside.
ProError ProSurfaceUvpntVerify(ProSolid, ProSurface surface, ProUvParam uv, int* result) {
    Model* m = OwnerOf(surface, PRO_SURFACE);
    if (!m || !uv || !result) return PRO_TK_BAD_INPUTS;
    if (FindDatum(*m, PRO_SURFACE, surface->id)) {
        *result = PRO_UV_INSIDE;
        return PRO_TK_NO_ERROR;
    }
    // There are only two answers for a face; a point on its boundary gets whichever FaceContainsUv
    // decides.
    bool inside = false;
    if (!m->Final().FaceContainsUv(surface->id, uv[0], uv[1], inside)) return PRO_TK_GENERAL_ERROR;
    *result = inside ? PRO_UV_INSIDE : PRO_UV_OUTSIDE;
    return PRO_TK_NO_ERROR;
}

// `area` is handed to the geometry layer directly, so a caller should not count on its old value
// after an error.
ProError ProSurfaceAreaEval(ProSurface surface, double* area) {
    Model* m = OwnerOf(surface, PRO_SURFACE);
    if (!m || !area) return PRO_TK_BAD_INPUTS;
    return m->Final().FaceArea(surface->id, *area) ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

// Contours are handles of (face, index); their edges are read again from the current geometry.
ProError ProSurfaceContourVisit(ProSurface surface, ProContourVisitAction action, ProContourFilterAction filter,
                                ProAppData data) {
    Model* m = OwnerOf(surface, PRO_SURFACE);
    if (!m || !action) return PRO_TK_BAD_INPUTS;
    std::vector<geom::Contour> cs;
    if (!m->Final().FaceContours(surface->id, cs)) return PRO_TK_E_NOT_FOUND;
    // The contours were read before the loop, so their number and order hold for the whole visit
    // whatever the action does to the model.
    for (size_t i = 0; i < cs.size(); ++i) {
        // The negated face id takes the place of the item type, so equal indexes on different
        // faces get different handles: the second contour of face 12 is kept under (-12, 1). The
        // index is the handle's id, and `faceId` is what ProContourEdgeVisit checks.
        ProContour c = m->Handle(-surface->id, static_cast<int>(i));
        c->faceId = surface->id;
        if (filter && filter(c, data) != PRO_TK_NO_ERROR) continue;
        ProError st = action(c, PRO_TK_NO_ERROR, data);
        if (st != PRO_TK_NO_ERROR) return st;
    }
    return PRO_TK_NO_ERROR;
}

ProError ProContourEdgeVisit(ProSurface surface, ProContour contour, ProEdgeVisitAction action,
                             ProEdgeFilterAction filter, ProAppData data) {
    Model* m = OwnerOf(surface, PRO_SURFACE);
    // The contour must come from this very surface; its id is only an index and would pick out
    // some loop of another face just as well.
    if (!m || !contour || !action || contour->faceId != surface->id) return PRO_TK_BAD_INPUTS;
    geom::Contour c;
    // The sign is tested before the cast, as -1 would turn into a huge index. The index is looked
    // up in the geometry of now, so a handle whose loop has gone answers PRO_TK_E_NOT_FOUND.
    if (contour->id < 0 || !m->Final().FaceContour(surface->id, static_cast<size_t>(contour->id), c))
        return PRO_TK_E_NOT_FOUND;
    return VisitIds(c.edges, [&](int id) -> ProError {
        ProEdge e = m->Handle(PRO_EDGE, id);
        if (filter && filter(e, data) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
        return action(e, PRO_TK_NO_ERROR, data);
    });
}

ProError ProSurfaceQuiltGet(ProSolid solid, ProSurface surface, ProQuilt* quilt) {
    Model* m = ToModel(solid);
    if (!m || !OwnerOf(surface, PRO_SURFACE) || !quilt) return PRO_TK_BAD_INPUTS;
    // Searches the face lists of the quilts and takes the first that has the id; a face in no
    // quilt answers PRO_TK_E_NOT_FOUND.
    for (const geom::Body& q : m->Final().Quilts())
        if (Has(q.faces, surface->id)) {
            *quilt = m->Handle(PRO_QUILT, q.id);
            return PRO_TK_NO_ERROR;
        }
    return PRO_TK_E_NOT_FOUND;
}

ProError ProSurfaceToGeomitem(ProSolid solid, ProSurface surface, ProGeomitem* item) {
    // `solid` may be null: the item then names the handle's own model. Otherwise the solid given
    // becomes the owner as it stands, without a comparison with that model.
    if (!OwnerOf(surface, PRO_SURFACE) || !item) return PRO_TK_BAD_INPUTS;
    *item = ProGeomitem{PRO_SURFACE, surface->id, solid ? solid : ToMdl(surface->owner)};
    return PRO_TK_NO_ERROR;
}

ProError ProEdgeInit(ProMdl mdl, int id, ProEdge* edge) {
    Model* m = ToModel(mdl);
    if (!m || !edge) return PRO_TK_BAD_INPUTS;
    // A linear search through the edges of the final geometry, so the cost of each call grows with
    // the part.
    if (!Has(m->Final().Edges(), id)) return PRO_TK_E_NOT_FOUND;
    *edge = m->Handle(PRO_EDGE, id);
    return PRO_TK_NO_ERROR;
}

ProError ProEdgeIdGet(ProEdge edge, int* id) {
    if (!OwnerOf(edge, PRO_EDGE) || !id) return PRO_TK_BAD_INPUTS;
    *id = edge->id;
    return PRO_TK_NO_ERROR;
}

ProError ProEdgeTypeGet(ProEdge edge, int* type) {
    Model* m = OwnerOf(edge, PRO_EDGE);
    geom::EdgeData ed;
    if (!m || !type) return PRO_TK_BAD_INPUTS;
    // A handle can outlast its edge; a regeneration that removed the edge shows here as
    // PRO_TK_E_NOT_FOUND.
    if (!m->Final().EdgeInfo(edge->id, ed)) return PRO_TK_E_NOT_FOUND;
    *type = EntType(ed.type);
    return PRO_TK_NO_ERROR;
}

ProError ProEdgeDataGet(ProEdge edge, ProGeomitemdata** data) {
    Model* m = OwnerOf(edge, PRO_EDGE);
    geom::EdgeData ed;
    if (!m || !data) return PRO_TK_BAD_INPUTS;
    if (!m->Final().EdgeInfo(edge->id, ed)) return PRO_TK_E_NOT_FOUND;
    ProGeomitemdata* g = new ProGeomitemdata();
    g->obj_type = PRO_EDGE;
    g->p_curve_data = CurveData(ed);
    *data = g;
    return PRO_TK_NO_ERROR;
}

ProError ProEdgeParamEval(ProEdge edge, Pro3dPnt point, double* t) {
    Model* m = OwnerOf(edge, PRO_EDGE);
    if (!m || !point || !t) return PRO_TK_BAD_INPUTS;
    return m->Final().EdgeParam(edge->id, Get(point), *t) ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

// Each of the four results may be null and is then left out. Nothing is written unless the
// evaluation succeeds.
ProError ProEdgeXyzdataEval(ProEdge edge, double t, Pro3dPnt point, ProVector deriv1, ProVector deriv2,
                            ProVector direction) {
    Model* m = OwnerOf(edge, PRO_EDGE);
    geom::CurveEval ev;
    if (!m) return PRO_TK_BAD_INPUTS;
    if (!m->Final().EdgeEval(edge->id, t, ev)) return PRO_TK_GENERAL_ERROR;
    Put(ev.point, point);
    Put(ev.d1, deriv1);
    Put(ev.d2, deriv2);
    Put(ev.direction, direction);
    return PRO_TK_NO_ERROR;
}

ProError ProEdgeLengthEval(ProEdge edge, double* length) {
    Model* m = OwnerOf(edge, PRO_EDGE);
    geom::EdgeData ed;
    if (!m || !length) return PRO_TK_BAD_INPUTS;
    if (!m->Final().EdgeInfo(edge->id, ed)) return PRO_TK_E_NOT_FOUND;
    *length = ed.length;
    return PRO_TK_NO_ERROR;
}

// The two faces of the edge, and in each face's loop the edge that follows it.
ProError ProEdgeNeighborsGet(ProEdge edge, ProEdge* edge1, ProEdge* edge2, ProSurface* surface1, ProSurface* surface2) {
    Model* m = OwnerOf(edge, PRO_EDGE);
    if (!m) return PRO_TK_BAD_INPUTS;
    int f1 = 0, f2 = 0;
    // Zero stands for no face, so an edge with a face on one side only, such as the rim of an open
    // quilt, has no neighbours to report.
    if (!m->Final().EdgeFaces(edge->id, f1, f2) || !f1 || !f2) return PRO_TK_E_NOT_FOUND;
    // For the edge between the top and the front of a block, `edge1` is the next edge around one
    // of these faces and `edge2` the next around the other. Where no edge follows, the result is
    // null though the call succeeds, so callers must test it.
    auto next = [&](int face) -> ProEdge {
        int after = 0;
        return m->Final().EdgeAfter(face, edge->id, after) && after ? m->Handle(PRO_EDGE, after) : nullptr;
    };
    if (surface1) *surface1 = m->Handle(PRO_SURFACE, f1);
    if (surface2) *surface2 = m->Handle(PRO_SURFACE, f2);
    if (edge1) *edge1 = next(f1);
    if (edge2) *edge2 = next(f2);
    return PRO_TK_NO_ERROR;
}

ProError ProEdgeToGeomitem(ProSolid solid, ProEdge edge, ProGeomitem* item) {
    if (!OwnerOf(edge, PRO_EDGE) || !item) return PRO_TK_BAD_INPUTS;
    *item = ProGeomitem{PRO_EDGE, edge->id, solid ? solid : ToMdl(edge->owner)};
    return PRO_TK_NO_ERROR;
}

ProError ProCurveInit(ProMdl mdl, int id, ProCurve* curve) {
    Model* m = ToModel(mdl);
    if (!m || !curve) return PRO_TK_BAD_INPUTS;
    // Curves have an id list of their own, apart from the edges; an edge's id is not looked for
    // here.
    if (!Has(m->Final().Curves(), id)) return PRO_TK_E_NOT_FOUND;
    *curve = m->Handle(PRO_CURVE, id);
    return PRO_TK_NO_ERROR;
}

ProError ProCurveTypeGet(ProCurve curve, int* type) {
    Model* m = OwnerOf(curve, PRO_CURVE);
    geom::EdgeData ed;
    if (!m || !type) return PRO_TK_BAD_INPUTS;
    if (!m->Final().CurveInfo(curve->id, ed)) return PRO_TK_E_NOT_FOUND;
    *type = EntType(ed.type);
    return PRO_TK_NO_ERROR;
}

ProError ProCurveXyzdataEval(ProCurve curve, double t, Pro3dPnt point, ProVector deriv1, ProVector deriv2) {
    Model* m = OwnerOf(curve, PRO_CURVE);
    geom::CurveEval ev;
    if (!m) return PRO_TK_BAD_INPUTS;
    // The curve's evaluation has the same form as an edge's, but gives out no separate direction.
    if (!m->Final().CurveEvalAt(curve->id, t, ev)) return PRO_TK_GENERAL_ERROR;
    Put(ev.point, point);
    Put(ev.d1, deriv1);
    Put(ev.d2, deriv2);
    return PRO_TK_NO_ERROR;
}

ProError ProCurveLengthEval(ProCurve curve, double* length) {
    Model* m = OwnerOf(curve, PRO_CURVE);
    geom::EdgeData ed;
    if (!m || !length) return PRO_TK_BAD_INPUTS;
    if (!m->Final().CurveInfo(curve->id, ed)) return PRO_TK_E_NOT_FOUND;
    *length = ed.length;
    return PRO_TK_NO_ERROR;
}

ProError ProAxisDataGet(ProAxis axis, ProGeomitemdata** data) {
    Model* m = OwnerOf(axis, PRO_AXIS);
    if (!m || !data) return PRO_TK_BAD_INPUTS;
    const Datum* d = FindDatum(*m, PRO_AXIS, axis->id);
    if (!d) return PRO_TK_E_NOT_FOUND;
    ProGeomitemdata* g = new ProGeomitemdata();
    g->obj_type = PRO_AXIS;
    g->p_axis_data = new ProAxisdata();
    Put(d->frame.origin, g->p_axis_data->end1);
    // An axis runs from its origin one way only, unlike a datum plane, which reaches to both
    // sides. Origin (0, 0, 5), direction (0, 0, 1) and length 20 give ends at z = 5 and z = 25.
    Put(d->frame.origin + d->frame.z * d->length, g->p_axis_data->end2);
    *data = g;
    return PRO_TK_NO_ERROR;
}

ProError ProCsysInit(ProMdl mdl, int id, ProCsys* csys) {
    Model* m = ToModel(mdl);
    if (!m || !csys) return PRO_TK_BAD_INPUTS;
    // Coordinate systems exist only as datums, so the datum look-up alone decides, and the part's
    // geometry is not asked.
    if (!FindDatum(*m, PRO_CSYS, id)) return PRO_TK_E_NOT_FOUND;
    *csys = m->Handle(PRO_CSYS, id);
    return PRO_TK_NO_ERROR;
}

ProError ProCsysIdGet(ProCsys csys, int* id) {
    if (!OwnerOf(csys, PRO_CSYS) || !id) return PRO_TK_BAD_INPUTS;
    *id = csys->id;
    return PRO_TK_NO_ERROR;
}

ProError ProCsysDataGet(ProCsys csys, ProGeomitemdata** data) {
    Model* m = OwnerOf(csys, PRO_CSYS);
    if (!m || !data) return PRO_TK_BAD_INPUTS;
    const Datum* d = FindDatum(*m, PRO_CSYS, csys->id);
    if (!d) return PRO_TK_E_NOT_FOUND;
    ProGeomitemdata* g = new ProGeomitemdata();
    g->obj_type = PRO_CSYS;
    // Filled from the datum's frame, axes and origin as they are, so the vectors are in the
    // model's coordinates.
    g->p_csys_data = new ProCsysdata();
    Put(d->frame.x, g->p_csys_data->x_vector);
    Put(d->frame.y, g->p_csys_data->y_vector);
    Put(d->frame.z, g->p_csys_data->z_vector);
    Put(d->frame.origin, g->p_csys_data->origin);
    *data = g;
    return PRO_TK_NO_ERROR;
}

ProError ProCsysToGeomitem(ProSolid solid, ProCsys csys, ProGeomitem* item) {
    if (!OwnerOf(csys, PRO_CSYS) || !item) return PRO_TK_BAD_INPUTS;
    *item = ProGeomitem{PRO_CSYS, csys->id, solid ? solid : ToMdl(csys->owner)};
    return PRO_TK_NO_ERROR;
}

ProError ProQuiltIdGet(ProQuilt quilt, int* id) {
    if (!OwnerOf(quilt, PRO_QUILT) || !id) return PRO_TK_BAD_INPUTS;
    *id = quilt->id;
    return PRO_TK_NO_ERROR;
}

ProError ProQuiltSurfaceVisit(ProQuilt quilt, ProSurfaceVisitAction action, ProSurfaceFilterAction filter,
                              ProAppData data) {
    Model* m = OwnerOf(quilt, PRO_QUILT);
    if (!m || !action) return PRO_TK_BAD_INPUTS;
    // The quilt is found again by its id at each visit; one that no longer exists answers
    // PRO_TK_E_NOT_FOUND.
    for (const geom::Body& q : m->Final().Quilts())
        if (q.id == quilt->id)
            return VisitIds(q.faces, [&](int id) -> ProError {
                ProSurface s = m->Handle(PRO_SURFACE, id);
                if (filter && filter(s, data) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
                return action(s, PRO_TK_NO_ERROR, data);
            });
    return PRO_TK_E_NOT_FOUND;
}

// An item made by a feature and consumed by a later one is inactive.
ProError ProGeomitemIsInactive(ProGeomitem* item, ProBoolean* inactive) {
    if (!item || !inactive) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(item->owner);
    if (!m) return PRO_TK_BAD_INPUTS;
    // A datum that is found counts as active at once; the test for consumed items below is for the
    // part's geometry.
    if (FindDatum(*m, item->type, item->id)) {
        *inactive = PRO_B_FALSE;
        return PRO_TK_NO_ERROR;
    }
    // Tells an id that no feature made, which is an error, from one that was made and is gone. An
    // edge rounded away by a later feature still has its feature but is no longer in the geometry,
    // so it is inactive.
    if (!FeatureOfItem(*m, item->type, item->id)) return PRO_TK_E_NOT_FOUND;
    *inactive = ItemExists(*m, item->type, item->id) ? PRO_B_FALSE : PRO_B_TRUE;
    return PRO_TK_NO_ERROR;
}

// Common to the four conversions below. The item's type must be exactly the one asked for, and
// `out` is written only when the item exists now.
static ProError ToHandle(ProGeomitem* item, int type, ProGeomHandle** out) {
    if (!item || !out || item->type != type) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(item->owner);
    if (!m) return PRO_TK_BAD_INPUTS;
    if (!ItemExists(*m, type, item->id)) return PRO_TK_E_NOT_FOUND;
    *out = m->Handle(type, item->id);
    return PRO_TK_NO_ERROR;
}

ProError ProGeomitemToSurface(ProGeomitem* item, ProSurface* surface) { return ToHandle(item, PRO_SURFACE, surface); }
ProError ProGeomitemToEdge(ProGeomitem* item, ProEdge* edge) { return ToHandle(item, PRO_EDGE, edge); }
ProError ProGeomitemToCurve(ProGeomitem* item, ProCurve* curve) { return ToHandle(item, PRO_CURVE, curve); }
ProError ProGeomitemToAxis(ProGeomitem* item, ProAxis* axis) { return ToHandle(item, PRO_AXIS, axis); }

// Takes the address of the caller's pointer so it can be set to null; a second call with the same
// pointer then answers PRO_TK_BAD_INPUTS and does not delete twice.
ProError ProGeomitemdataFree(ProGeomitemdata** data) {
    if (!data || !*data) return PRO_TK_BAD_INPUTS;
    // A record has one part set, according to its item type, and the others null; deleting a null
    // pointer does nothing, so the type need not be looked at.
    delete (*data)->p_surface_data;
    delete (*data)->p_curve_data;
    delete (*data)->p_axis_data;
    delete (*data)->p_csys_data;
    delete *data;
    *data = nullptr;
    return PRO_TK_NO_ERROR;
}

ProError ProGeometryAtPointFind(ProMdl mdl, Pro3dPnt point, ProSelection** selections, int* count) {
    Model* m = ToModel(mdl);
    if (!m || !point || !selections) return PRO_TK_BAD_INPUTS;
    // The tolerance is 1e-4 mm expressed in the model's unit: for an inch model, 1e-4 / 25.4 is
    // about 3.9e-6 inch.
    double tol = 1e-4 / m->MmPerUnit();
    std::vector<ProSelection> v;
    for (const geom::ItemRef& r : m->Final().ItemsAtPoint(Get(point), tol)) {
        ProSelectionHandle* s = new ProSelectionHandle;
        int type = r.kind == geom::ItemKind::Face ? PRO_SURFACE : r.kind == geom::ItemKind::Edge ? PRO_EDGE : PRO_CURVE;
        // A body has no selection type here, and the choice above would have called it a curve, so
        // it is dropped before `type` is used.
        if (r.kind == geom::ItemKind::Body) {
            delete s;
            continue;
        }
        s->item = ItemRef{m, type, r.id};
        s->hasPoint = true;
        // The selection keeps the point that was asked about, not the nearest point on the item.
        std::copy(point, point + 3, s->point);
        v.push_back(s);
    }
    // The count is written even when nothing was found, as 0; `selections` is then left as it was.
    if (count) *count = static_cast<int>(v.size());
    if (v.empty()) return PRO_TK_E_NOT_FOUND;
    *selections = MakeArray(v);
    return PRO_TK_NO_ERROR;
}

// Hits ahead of the ray's start, nearest first, each a face selection with its point.
ProError ProSolidRayIntersectionCompute(ProSolid solid, double, ProRay* ray, ProSelection** selections, int* count) {
    Model* m = ToModel(solid);
    if (!m || !ray || !selections) return PRO_TK_BAD_INPUTS;
    // The caller's direction may have any length but zero; it is scaled to unit length before the
    // geometry is asked.
    geom::Vec3 dir = geom::Normalized(Get(ray->dir_vector));
    if (geom::Length(dir) == 0) return PRO_TK_BAD_INPUTS;
    std::vector<geom::RayHit> hits;
    if (!m->Final().RayHits(Get(ray->start_point), dir, hits)) return PRO_TK_GENERAL_ERROR;
    std::vector<ProSelection> v;
    for (const geom::RayHit& h : hits) {
        // Hits behind the start are dropped, while one exactly at the start (t of 0) stays. The
        // order is the one RayHits gives; nothing here sorts.
        if (h.t < 0) continue;
        ProSelectionHandle* s = new ProSelectionHandle;
        s->item = ItemRef{m, PRO_SURFACE, h.faceId};
        s->hasPoint = true;
        Put(h.point, s->point);
        v.push_back(s);
    }
    if (count) *count = static_cast<int>(v.size());
    if (v.empty()) return PRO_TK_E_NOT_FOUND;
    *selections = MakeArray(v);
    return PRO_TK_NO_ERROR;
}

// The coordinate system's name is ignored: the centre of gravity comes out as the geometry layer
// gives it.
ProError ProSolidMassPropertyGet(ProSolid solid, const ProCharType*, ProMassProperty* props) {
    Model* m = ToModel(solid);
    if (!m || !props) return PRO_TK_BAD_INPUTS;
    *props = ProMassProperty();
    // The record was cleared just before, so a model without a solid leaves no values of an
    // earlier call behind along with its error.
    if (!m->Final().HasSolid()) return PRO_TK_GENERAL_ERROR;
    geom::MassProps mp;
    if (!m->Final().MassProperties(mp)) return PRO_TK_GENERAL_ERROR;
    props->volume = mp.volume;
    props->surface_area = mp.area;
    // With a density of 1 the mass equals the volume; ProSolidMassPropertyWithDensityGet relies on
    // `volume` and works out the mass anew.
    props->density = 1.0;
    props->mass = mp.volume;
    Put(mp.centre, props->center_of_gravity);
    return PRO_TK_NO_ERROR;
}

ProError ProSolidMassPropertyWithDensityGet(ProSolid solid, const ProCharType* csys, int, double density,
                                            ProMassProperty* props) {
    ProError st = tk::ProSolidMassPropertyGet(solid, csys, props);
    // Only density and mass depend on the density given: a volume of 1000 at 0.00785 gives a mass
    // of 7.85. On an error the record stays as the inner call left it.
    if (st == PRO_TK_NO_ERROR) {
        props->density = density;
        props->mass = props->volume * density;
    }
    return st;
}

ProError ProSolidOutlineGet(ProSolid solid, Pro3dPnt outline[2]) {
    Model* m = ToModel(solid);
    if (!m || !outline) return PRO_TK_BAD_INPUTS;
    geom::Vec3 lo, hi;
    // The box is given by its two extreme corners, the low one first; both are written only when
    // there is an outline.
    if (!m->Final().Outline(lo, hi)) return PRO_TK_GENERAL_ERROR;
    Put(lo, outline[0]);
    Put(hi, outline[1]);
    return PRO_TK_NO_ERROR;
}

// The outline without what `excludes` names; the box is in the model's own coordinates, so the matrix must be
// null or the identity.
ProError ProSolidOutlineCompute(ProSolid solid, ProMatrix matrix, ProSolidOutlExclTypes* excludes, int numExcludes,
                                Pro3dPnt outline[2]) {
    Model* m = ToModel(solid);
    // A null `excludes` is accepted as long as the count is zero.
    if (!m || !outline || numExcludes < 0 || (numExcludes > 0 && !excludes)) return PRO_TK_BAD_INPUTS;
    // The comparison with the identity is exact, so a matrix that is off by rounding alone is
    // refused as unsupported.
    if (matrix)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (matrix[r][c] != (r == c ? 1.0 : 0.0)) return PRO_TK_UNSUPPORTED;
    // Leaving out all curves is the one exclusion that has an effect; other values in the list are
    // accepted and change nothing.
    bool withCurves = true;
    for (int i = 0; i < numExcludes; ++i)
        if (excludes[i] == PRO_OUTL_EXC_ALL_CRVS) withCurves = false;
    geom::Vec3 lo, hi;
    if (!m->Final().Outline(lo, hi, withCurves)) return PRO_TK_GENERAL_ERROR;
    Put(lo, outline[0]);
    Put(hi, outline[1]);
    return PRO_TK_NO_ERROR;
}

ProError ProSolidAccuracyGet(ProSolid solid, int* type, double* value) {
    Model* m = ToModel(solid);
    if (!m || !type || !value) return PRO_TK_BAD_INPUTS;
    *type = m->accuracyType;
    *value = m->accuracy;
    return PRO_TK_NO_ERROR;
}

// Absolute accuracy takes effect only with the option "enable_absolute_accuracy" set to "yes".
ProError ProSolidAccuracySet(ProSolid solid, int type, double value) {
    Model* m = ToModel(solid);
    // Written as a negation so that a NaN is refused as well, which `value <= 0` would let pass.
    if (!m || !(value > 0)) return PRO_TK_BAD_INPUTS;
    if (type == PRO_ACCURACY_ABSOLUTE) {
        // Looked up with find, so asking does not add the option to the session. The value must
        // match exactly: "YES" does not count.
        auto it = TheSession().configOptions.find(u"enable_absolute_accuracy");
        if (it == TheSession().configOptions.end() || it->second != u"yes") return PRO_TK_BAD_CONTEXT;
    } else if (type != PRO_ACCURACY_RELATIVE) {
        return PRO_TK_BAD_INPUTS;
    }
    // Reached only after all the tests, so a refused call leaves the old type and value together
    // as they were.
    m->accuracyType = type;
    m->accuracy = value;
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
