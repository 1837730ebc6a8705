// Queries on a regenerated shape: topology, surface and edge data, evaluation, points, rays.
#include <algorithm>
#include <cmath>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <Geom_Surface.hxx>
#include <IntCurvesFace_ShapeIntersector.hxx>
#include <Precision.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Lin.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "platform/math_constants.h"

namespace simhost::geom {

namespace {

// Callers fold a shape with no state into the null pointer or the index 0 that an unknown id
// gives, so both cases end in these messages.
Status NoFace(int id) { return Status::Fail("no face " + std::to_string(id)); }
Status NoEdge(int id) { return Status::Fail("no edge " + std::to_string(id)); }

// The third axis is worked out from the first two, not read from the kernel. A gp_Ax3 may be
// left-handed: with X (1,0,0), Y (0,1,0) and main direction (0,0,-1), z comes out as (0,0,1), so
// the frame handed on is right-handed.
Frame FrameOf(const gp_Ax3& a) {
    Frame f;
    f.origin = V(a.Location());
    f.x = V(a.XDirection());
    f.y = V(a.YDirection());
    f.z = Cross(f.x, f.y);
    return f;
}

// Start and end follow the curve's parameter, not the edge's orientation in a wire, so a reversed
// edge tells the same two points in the same order. Everything in `out` is wiped first, so the
// feature has to be filled in after this call, as EdgeInfo and CurveInfo do.
void FillEdge(const TopoDS_Edge& e, EdgeData& out) {
    BRepAdaptor_Curve c(e);
    out = {};
    out.tFirst = c.FirstParameter();
    out.tLast = c.LastParameter();
    out.start = V(c.Value(out.tFirst));
    out.end = V(c.Value(out.tLast));
    out.length = GCPnts_AbscissaPoint::Length(c);
    switch (c.GetType()) {
        case GeomAbs_Line: out.type = EdgeType::Line; break;
        case GeomAbs_Circle: {
            gp_Circ ci = c.Circle();
            // A circle counts as whole when its range is 2π long to within 1e-9, wherever it
            // starts: 0 to 2π is a Circle, 0 to π an Arc.
            bool full = std::abs(out.tLast - out.tFirst - 2 * kPi) < 1e-9;
            out.type = full ? EdgeType::Circle : EdgeType::Arc;
            out.centre = V(ci.Location());
            out.normal = V(ci.Axis().Direction());
            out.radius = ci.Radius();
            // For an arc the first vector points from the centre to its start, and the second lies
            // a quarter turn on about the normal. An arc about +Z starting at (0,1,0) from its
            // centre gives (0,1,0) and (-1,0,0). A whole circle takes the circle's own X axis
            // instead.
            out.vector1 = Normalized(out.start - out.centre);
            if (full) out.vector1 = V(ci.XAxis().Direction());
            out.vector2 = Cross(out.normal, out.vector1);
            break;
        }
        case GeomAbs_Ellipse: {
            gp_Elips el = c.Ellipse();
            out.type = EdgeType::Ellipse;
            out.centre = V(el.Location());
            out.normal = V(el.Axis().Direction());
            out.radius = el.MajorRadius();
            out.radius2 = el.MinorRadius();
            out.vector1 = V(el.XAxis().Direction());
            out.vector2 = V(el.YAxis().Direction());
            break;
        }
        // Bezier curves are told as BSpline too; for both, as for the types below, only the range,
        // end points and length are filled in.
        case GeomAbs_BSplineCurve:
        case GeomAbs_BezierCurve: out.type = EdgeType::BSpline; break;
        default: out.type = EdgeType::Other; break;
    }
}

// Here t runs from 0 to 1 over the edge's range, and the derivatives are taken to that t by the
// chain rule. With a range of 2 to 6, t = 0.25 reads the curve at 3, the first derivative is
// multiplied by 4 and the second by 16. A t outside 0 to 1 is not clamped and reads the curve
// beyond the edge's range.
void EvalEdge(const TopoDS_Edge& e, double t, CurveEval& out) {
    BRepAdaptor_Curve c(e);
    double span = c.LastParameter() - c.FirstParameter();
    gp_Pnt p;
    gp_Vec d1, d2;
    c.D2(c.FirstParameter() + span * t, p, d1, d2);
    out.point = V(p);
    out.d1 = V(d1 * span);
    out.d2 = V(d2 * (span * span));
    out.direction = Normalized(out.d1);
}

// The point is loaded as the first shape and `s` as the second, which is why callers read their
// answers from the "Shape2" side. They take solution 1 unasked, so a search that ends with no
// solution has to fail here.
Status Closest(const TopoDS_Shape& s, const Vec3& point, BRepExtrema_DistShapeShape& d) {
    d.LoadS1(BRepBuilderAPI_MakeVertex(P(point)).Vertex());
    d.LoadS2(s);
    d.Perform();
    if (!d.IsDone() || d.NbSolution() == 0) return Status::Fail("no nearest point");
    return Status::Ok();
}

// The inverse of the mapping in EvalEdge: on a range of 2 to 6, parameter 3 gives 0.25. A range of
// no length answers 0 rather than dividing by it.
double EdgeT(const TopoDS_Edge& e, double param) {
    BRepAdaptor_Curve c(e);
    double span = c.LastParameter() - c.FirstParameter();
    return span != 0 ? (param - c.FirstParameter()) / span : 0;
}
}  // namespace

Shape::Shape() = default;
Shape::~Shape() = default;
Shape::Shape(const Shape&) = default;
Shape& Shape::operator=(const Shape&) = default;

// A non-null `solid` is not enough: the field can hold loose faces with no solid among them, so
// the shape is searched for a real one.
bool Shape::HasSolid() const {
    return impl_ && !impl_->solid.IsNull() && TopExp_Explorer(impl_->solid, TopAbs_SOLID).More();
}

std::vector<int> Shape::Faces() const { return impl_ ? impl_->faceIds.Items() : std::vector<int>{}; }
// Made from the two ends of the state's own id table, where Faces gives a vector. With no state
// both ends are null, which reads as an empty range.
IdsInPlace Shape::FaceList() const {
    return impl_ ? IdsInPlace(impl_->faceIds.begin(), impl_->faceIds.end()) : IdsInPlace(nullptr, nullptr);
}
std::vector<int> Shape::Edges() const { return impl_ ? impl_->edgeIds.Items() : std::vector<int>{}; }

std::vector<int> Shape::Curves() const {
    std::vector<int> out;
    if (impl_)
        for (const auto& c : impl_->curves) out.push_back(c.id);
    return out;
}

std::vector<Body> Shape::Bodies() const { return impl_ ? impl_->bodies.Items() : std::vector<Body>{}; }
std::vector<Body> Shape::Quilts() const { return impl_ ? impl_->quilts : std::vector<Body>{}; }

// The list of lists has one entry for each kind asked, even for a shape with no state, so there is
// a front to take.
std::vector<int> Shape::OwnItems(int featureId, ItemKind kind, int lowestId) const {
    return std::move(OwnItems(featureId, std::vector<ItemKind>{kind}, lowestId).front());
}

// Works in two passes: the item records give the feature's active ids, one list per kind in the
// order of `kinds`, then each list is put into the order of the table that holds that kind.
// Records with ids under `lowestId` are not looked at, so a caller must pass a bound no higher
// than the feature's first id to get them all.
std::vector<std::vector<int>> Shape::OwnItems(int featureId, const std::vector<ItemKind>& kinds, int lowestId) const {
    std::vector<std::vector<int>> all(kinds.size());
    if (!impl_) return all;
    // Read from the tables alone: a state's own items are read as its result goes.
    const Impl& im = *impl_.Tables();
    const SharedPrefix<ItemRecord>& items = im.items;
    // The halving search relies on the records being in rising id order. With ids 3, 7, 12, 20 and
    // a lowest id of 8, reading starts at 12.
    auto from =
        std::lower_bound(items.begin(), items.end(), lowestId, [](const ItemRecord& r, int v) { return r.id < v; });
    for (auto it = from; it != items.end(); ++it) {
        const ItemRecord& r = *it;
        if (r.feature != featureId || r.inactive) continue;
        // There is no stop at the first match, so a kind named twice in `kinds` gets its ids in
        // both lists.
        for (size_t k = 0; k < kinds.size(); ++k)
            if (r.kind == kinds[k]) all[k].push_back(r.id);
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
        std::vector<int>& ids = all[k];
        const ItemKind kind = kinds[k];
        // A list of one id or none has no order to settle, which spares the walks below for the
        // commonest small answers.
        if (ids.size() < 2) continue;
        // The ids are in id order; put them in the state's order.
        std::vector<std::pair<int, int>> placed;
        // For kinds with an index the place is looked up per id, without a walk through the table.
        // An id the index does not know gets place 0 and so comes first; it is not dropped.
        auto placeBy = [&](const IdIndex& index) {
            for (int id : ids) placed.emplace_back(index.Find(id), id);
        };
        // For kinds without an index the table is walked once from the front, counting places. The
        // binary search holds because `ids` is still in id order here. Unlike with placeBy, an id
        // the walk does not meet is left out of the answer.
        auto placeIn = [&](auto&& each) {
            int at = 0;
            each([&](int id) {
                if (std::binary_search(ids.begin(), ids.end(), id)) placed.emplace_back(at, id);
                ++at;
            });
        };
        if (kind == ItemKind::Face) placeBy(im.faceIndex);
        else if (kind == ItemKind::Edge) placeBy(im.edgeIndex);
        else if (kind == ItemKind::Curve) {
            // A feature's curves are mostly the last ones: read from the back until all are placed.
            size_t left = ids.size();
            // Marks the ids already met, so that one held by two curves lowers `left` only once.
            // Otherwise the walk could stop while another id was still to be placed.
            std::vector<bool> found(ids.size(), false);
            im.curves.VisitFromBack([&](const CurveItem& c, size_t at) {
                auto it = std::lower_bound(ids.begin(), ids.end(), c.id);
                if (it != ids.end() && *it == c.id) {
                    placed.emplace_back(static_cast<int>(at), c.id);
                    if (!found[it - ids.begin()]) --left;
                    found[it - ids.begin()] = true;
                }
                // Returning false ends the walk. If an id is in no curve, `left` stays above 0 and
                // the walk goes on to the front of the table.
                return left > 0;
            });
        } else if (kind == ItemKind::Quilt)
            placeIn([&](auto&& f) {
                for (const Body& q : im.quilts) f(q.id);
            });
        else
            placeIn([&](auto&& f) {
                for (const Body& b : im.bodies) f(b.id);
            });
        // Puts the ids by place, whichever way the places were gathered, so the backward walk over
        // curves needs no turning round. Ids 5, 8, 9 at places 4, 1, 2 come out as 8, 9, 5.
        std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        ids.clear();
        for (const auto& p : placed) ids.push_back(p.second);
    }
    return all;
}

// Unknown covers both a shape with no state and an id with no record; an inactive item still has
// its record, and FeatureOf still names its feature.
ItemState Shape::StateOf(int id) const {
    const ItemRecord* r = impl_ ? impl_->Item(id) : nullptr;
    if (!r) return ItemState::Unknown;
    return r->inactive ? ItemState::Inactive : ItemState::Active;
}

int Shape::FeatureOf(int id) const {
    const ItemRecord* r = impl_ ? impl_->Item(id) : nullptr;
    return r ? r->feature : 0;
}

// One walk over the records sorts the feature's items into two lists, each in record order. The
// inactive ones are put after all the active ones, so asking for them does not move the active
// part.
std::vector<ItemRef> Shape::ItemsOfFeature(int featureId, bool withInactive) const {
    std::vector<ItemRef> active, gone;
    if (!impl_) return active;
    for (const ItemRecord& r : impl_->items)
        if (r.feature == featureId) (r.inactive ? gone : active).push_back({r.kind, r.id});
    if (withInactive) active.insert(active.end(), gone.begin(), gone.end());
    return active;
}

namespace {

// The contours of face `f` (id `faceId`) of state `im`, worked out on first asking and kept with the state.
const std::vector<Contour>& KeptContours(const Shape::Impl& im, int faceId, const TopoDS_Face& f) {
    auto kept = im.contours.find(faceId);
    if (kept != im.contours.end()) return kept->second;
    std::vector<Contour> out;
    // The kernel tells which wire is the outer one; the wires are then compared with IsSame, which
    // ignores orientation, so a wire met reversed is still recognised.
    TopoDS_Wire outer = BRepTools::OuterWire(f);
    for (TopExp_Explorer ex(f, TopAbs_WIRE); ex.More(); ex.Next()) {
        Contour c;
        c.outer = ex.Current().IsSame(outer);
        // The wire explorer goes from edge to connected edge, where a plain explorer would give
        // them as stored. EdgeAfter depends on that order. A seam edge can come twice in one
        // contour.
        for (BRepTools_WireExplorer we(TopoDS::Wire(ex.Current()), f); we.More(); we.Next()) {
            // Id 0 means the state has no id for this edge; it is passed over, so a contour may
            // list fewer edges than its wire has.
            int id = im.EdgeId(we.Current());
            if (id) c.edges.push_back(id);
        }
        out.push_back(c);
    }
    // Brings the outer contour to index 0 and leaves the others in the order they were met, which
    // is the numbering FaceContour's `index` uses.
    std::stable_partition(out.begin(), out.end(), [](const Contour& c) { return c.outer; });
    // Stored only once the whole face has been read: a kernel failure on the way leaves no entry,
    // and the next call reads the face again. The reference returned points into the state's
    // table, so it must not outlive the state.
    return im.contours[faceId] = std::move(out);
}

}  // namespace

Status Shape::FaceContours(int faceId, std::vector<Contour>& out) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    try {
        out = KeptContours(*impl_, faceId, *f);
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

// Copies one contour out of the kept list instead of all of them. Index 0 is the outer contour
// where the face has one, and an index past the end is a failure, not an empty contour.
Status Shape::FaceContour(int faceId, size_t index, Contour& out) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    try {
        const std::vector<Contour>& all = KeptContours(*impl_, faceId, *f);
        if (index >= all.size()) return Status::Fail("face " + std::to_string(faceId) + " has no such contour");
        out = all[index];
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

namespace {
// Counts the edges read while building the tables of EdgeAfter. A second question about the same
// face of the same state adds nothing to it.
long contourEdgesSearched = 0;
}  // namespace

long ContourEdgesSearched() { return contourEdgesSearched; }

// An edge that is in none of the face's contours is no failure: the status is Ok and `next` stays
// 0, so callers have to test both.
Status Shape::EdgeAfter(int faceId, int edgeId, int& next) const {
    next = 0;
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    try {
        auto kept = impl_->edgesAfter.find(faceId);
        if (kept == impl_->edgesAfter.end()) {
            // Every edge of the face's contours at once, each at its first place: a face of many holes is not read
            // again up to the loop of each edge asked for.
            std::unordered_map<int, int> after;
            for (const Contour& c : KeptContours(*impl_, faceId, *f))
                for (size_t i = 0; i < c.edges.size(); ++i) {
                    ++contourEdgesSearched;
                    // The last edge is followed by the first: a contour of 4, 7, 9 gives 4 to 7, 7
                    // to 9 and 9 to 4, and a contour of one edge follows itself. Since emplace
                    // keeps an entry that is already there, an edge met twice keeps the follower
                    // of its first place.
                    after.emplace(c.edges[i], c.edges[(i + 1) % c.edges.size()]);
                }
            kept = impl_->edgesAfter.emplace(faceId, std::move(after)).first;
        }
        const auto found = kept->second.find(edgeId);
        if (found != kept->second.end()) next = found->second;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

namespace {
// Counts the faces walked while FacesAtEdge builds its table; calls answered from a table already
// built leave it alone.
long edgeFaceReads = 0;
}  // namespace

long EdgeFaceReads() { return edgeFaceReads; }

// Gives the ids of the faces at an edge, by the edge's index counted from 1, which must lie within
// the edge map. One walk over the solid fills the lists of all edges, and they are kept until the
// solid or the number of faces or edges differs from what they were built for.
const std::vector<int>& Shape::Impl::FacesAtEdge(int edgeIndex) const {
    if (!edgeFacesOf.IsEqual(solid) || edgeFacesExtents[0] != faces.Extent() || edgeFacesExtents[1] != edges.Extent()) {
        edgeFaces.assign(static_cast<size_t>(edges.Extent()), {});
        for (TopExp_Explorer fx(solid, TopAbs_FACE); fx.More(); fx.Next()) {
            ++edgeFaceReads;
            const int id = FaceId(fx.Current());
            // Faces without an id and, further down, edges outside the map are passed over, so the
            // lists hold only faces a caller can ask about.
            if (!id) continue;
            for (TopExp_Explorer ex(fx.Current(), TopAbs_EDGE); ex.More(); ex.Next()) {
                const int i = edges.FindIndex(ex.Current());
                if (!i) continue;
                std::vector<int>& at = edgeFaces[static_cast<size_t>(i - 1)];
                // A seam edge is met twice in the same face; the test keeps that face's id single,
                // and EdgeFaces relies on this to tell a seam from an edge between two faces.
                if (std::find(at.begin(), at.end(), id) == at.end()) at.push_back(id);
            }
        }
        // The marks are written after the walk is done. Should the kernel throw halfway, they
        // still do not match, and the next call builds the lists anew.
        edgeFacesOf = solid;
        edgeFacesExtents[0] = faces.Extent();
        edgeFacesExtents[1] = edges.Extent();
    }
    return edgeFaces[static_cast<size_t>(edgeIndex - 1)];
}

// Answers the first two faces in the order the solid's explorer meets them; where more than two
// share the edge, the rest are not told.
Status Shape::EdgeFaces(int edgeId, int& face1, int& face2) const {
    const int index = impl_ ? impl_->edgeIndex.Find(edgeId) : 0;
    if (!index) return NoEdge(edgeId);
    const TopoDS_Edge* e = &TopoDS::Edge(impl_->edges.FindKey(index));
    const std::vector<int>& fs = impl_->FacesAtEdge(index);
    if (fs.empty()) return Status::Fail("edge " + std::to_string(edgeId) + " bounds no face");
    face1 = fs[0];
    face2 = fs.size() > 1 ? fs[1] : fs[0];
    // With one face the edge must be closed on it, as the seam down a cylinder's side is; that
    // face is then answered twice. An edge with a single face and no seam is a free border and
    // fails, though both outputs have been written by then.
    if (fs.size() == 1 && !BRep_Tool::IsClosed(*e, TopoDS::Face(impl_->faces.FindKey(impl_->faceIndex.Find(face1)))))
        return Status::Fail("edge " + std::to_string(edgeId) + " has one face only");
    return Status::Ok();
}

namespace {
// The face's surface as SurfaceData tells it (its feature aside), with its parameter bounds or without them;
// a surface of no analytic form takes its frame at the middle of its bounds, so it has them either way.
Status ReadSurface(const TopoDS_Face& f, bool bounds, SurfaceData& out) {
    try {
        // The adaptor restricted to the face works out the bounds: only a face that needs them has it so.
        BRepAdaptor_Surface ad(f, bounds);
        // The orientation is told apart from the geometry: the frames below are the surface's own
        // and are not turned for a reversed face.
        out.reversed = f.Orientation() == TopAbs_REVERSED;
        switch (ad.GetType()) {
            case GeomAbs_Plane:
                out.type = SurfaceType::Plane;
                out.frame = FrameOf(ad.Plane().Position());
                break;
            case GeomAbs_Cylinder:
                out.type = SurfaceType::Cylinder;
                out.frame = FrameOf(ad.Cylinder().Position());
                out.radius1 = ad.Cylinder().Radius();
                break;
            case GeomAbs_Cone:
                out.type = SurfaceType::Cone;
                out.frame = FrameOf(ad.Cone().Position());
                // The first radius is the one in the plane through the frame's origin, and the
                // second field holds the half angle in radians, not a length.
                out.radius1 = ad.Cone().RefRadius();
                out.radius2 = ad.Cone().SemiAngle();
                break;
            case GeomAbs_Torus:
                out.type = SurfaceType::Torus;
                out.frame = FrameOf(ad.Torus().Position());
                out.radius1 = ad.Torus().MajorRadius();
                out.radius2 = ad.Torus().MinorRadius();
                break;
            case GeomAbs_Sphere:
                out.type = SurfaceType::Sphere;
                out.frame = FrameOf(ad.Sphere().Position());
                out.radius1 = ad.Sphere().Radius();
                break;
            case GeomAbs_SurfaceOfRevolution: {
                out.type = SurfaceType::Revolved;
                gp_Ax1 a = ad.AxeOfRevolution();
                // Only the axis of revolution is known here, so the kernel picks some X direction
                // square to it. The frame's x and y therefore carry no meaning of their own for
                // this type.
                out.frame = FrameOf(gp_Ax3(a.Location(), a.Direction()));
                break;
            }
            case GeomAbs_SurfaceOfExtrusion: out.type = SurfaceType::Extruded; break;
            case GeomAbs_BSplineSurface: out.type = SurfaceType::BSpline; break;
            case GeomAbs_BezierSurface: out.type = SurfaceType::Bezier; break;
            case GeomAbs_OffsetSurface: out.type = SurfaceType::Offset; break;
            default: out.type = SurfaceType::Other; break;
        }
        // These types have no position of their own to read a frame from. A revolved surface is
        // not among them, since its axis has already given it one.
        const bool framedByBounds = out.type == SurfaceType::Extruded || out.type == SurfaceType::BSpline ||
                                    out.type == SurfaceType::Bezier || out.type == SurfaceType::Offset ||
                                    out.type == SurfaceType::Other;
        // When neither condition holds, the bounds keep the values the caller's reset gave them.
        if (bounds || framedByBounds) BRepTools::UVBounds(f, out.uMin, out.uMax, out.vMin, out.vMax);
        if (framedByBounds) {
            // The adaptor was made without the face's limits; it is set up again with them before
            // the surface is evaluated at the middle. With u from 0 to 4 and v from 1 to 3 that is
            // the point at (2, 2).
            if (!bounds) ad.Initialize(f, true);
            gp_Pnt p;
            gp_Vec du, dv;
            ad.D1((out.uMin + out.uMax) / 2, (out.vMin + out.vMax) / 2, p, du, dv);
            out.frame.origin = V(p);
            // gp_Dir throws on a vector of no length, so directions are built only where both
            // derivatives and their cross product have some. At a point where they vanish or run
            // parallel, the frame gets its origin alone and its axes stay as they were.
            if (du.Magnitude() > 1e-12 && dv.Magnitude() > 1e-12 && du.Crossed(dv).Magnitude() > 1e-12) {
                // z is the surface normal before any reversal, x runs along growing u, and y
                // completes the frame, even if the v direction is not square to u.
                gp_Ax3 a(p, gp_Dir(du.Crossed(dv)), gp_Dir(du));
                out.frame = FrameOf(a);
            }
        }
        out.origin = out.frame.origin;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace

// Like FaceSurface, but with the parameter bounds, which cost a look at the face's edges. In both,
// the reset comes before the feature is set, because ReadSurface only adds to what it is given.
Status Shape::FaceData(int faceId, SurfaceData& out) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    out = {};
    out.feature = FeatureOf(faceId);
    return ReadSurface(*f, true, out);
}

Status Shape::FaceSurface(int faceId, SurfaceData& out) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    out = {};
    out.feature = FeatureOf(faceId);
    return ReadSurface(*f, false, out);
}

Status Shape::FaceArea(int faceId, double& area) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    try {
        area = MeasureFace(*f, gp_Pnt(0, 0, 0), true).area;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

// Evaluates the whole underlying surface: u and v are not tested against the face's loops or
// bounds, which is what FaceContainsUv is for.
Status Shape::FaceEval(int faceId, double u, double v, SurfaceEval& out) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    try {
        Handle(Geom_Surface) s = BRep_Tool::Surface(*f);
        gp_Pnt p;
        gp_Vec du, dv, duu, dvv, duv;
        s->D2(u, v, p, du, dv, duu, dvv, duv);
        out.point = V(p);
        out.du = V(du);
        out.dv = V(dv);
        out.duu = V(duu);
        out.duv = V(duv);
        out.dvv = V(dvv);
        // The normal is u crossed with v, turned round for a reversed face, while du and dv stay
        // the surface's own. With du (2,0,0) and dv (0,3,0) it is (0,0,1), or (0,0,-1) when
        // reversed. At a sphere's pole one derivative vanishes and the call fails, with the point
        // and derivatives already written.
        Vec3 n = Normalized(Cross(out.du, out.dv));
        if (Length(n) == 0) return Status::Fail("the surface normal is undefined at that point");
        out.normal = f->Orientation() == TopAbs_REVERSED ? n * -1.0 : n;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shape::FaceParam(int faceId, const Vec3& point, double& u, double& v) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    try {
        Handle(Geom_Surface) surface = BRep_Tool::Surface(*f);
        Handle(ShapeAnalysis_Surface) sas = new ShapeAnalysis_Surface(surface);
        gp_Pnt2d uv = sas->ValueOfUV(P(point), Precision::Confusion());
        u = uv.X();
        v = uv.Y();
        // A periodic parameter is answered in the face's own range (an arc face may run from 3π/2 to 5π/2),
        // so that callers can test it against the face's bounds.
        double u0, u1, v0, v1;
        BRepTools::UVBounds(*f, u0, u1, v0, v1);
        // Moves x by whole periods to the value nearest the middle of the range. For 3π/2 to 5π/2
        // the middle is 2π, so 0.1 rounds to one period and becomes 2π + 0.1, inside the range. A
        // value off the face is moved the same way but can still lie outside.
        auto intoRange = [](double x, double lo, double hi, double period) {
            return x + period * std::round(((lo + hi) / 2 - x) / period);
        };
        if (surface->IsUPeriodic()) u = intoRange(u, u0, u1, surface->UPeriod());
        if (surface->IsVPeriodic()) v = intoRange(v, v0, v1, surface->VPeriod());
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shape::FaceContainsUv(int faceId, double u, double v, bool& inside) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    try {
        BRepClass_FaceClassifier cls(*f, gp_Pnt2d(u, v), Precision::Confusion());
        // A point on the border counts as inside, to within the kernel's confusion tolerance.
        inside = cls.State() == TopAbs_IN || cls.State() == TopAbs_ON;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shape::EdgeInfo(int edgeId, EdgeData& out) const {
    const TopoDS_Edge* e = impl_ ? impl_->Edge(edgeId) : nullptr;
    if (!e) return NoEdge(edgeId);
    try {
        FillEdge(*e, out);
        // Has to follow FillEdge, which wipes the record.
        out.feature = FeatureOf(edgeId);
        return Status::Ok();
    } catch (const Standard_Failure& ex) {
        return KernelFailure(ex);
    }
}

Status Shape::EdgeEval(int edgeId, double t, CurveEval& out) const {
    const TopoDS_Edge* e = impl_ ? impl_->Edge(edgeId) : nullptr;
    if (!e) return NoEdge(edgeId);
    try {
        EvalEdge(*e, t, out);
        return Status::Ok();
    } catch (const Standard_Failure& ex) {
        return KernelFailure(ex);
    }
}

// The point need not lie on the edge: the answer is the t of the nearest point, from 0 to 1, in
// the form EdgeEval takes. On failure `t` is left as it was.
Status Shape::EdgeParam(int edgeId, const Vec3& point, double& t) const {
    Nearest n;
    Status st = NearestOnEdge(edgeId, point, n);
    if (st) t = n.u;
    return st;
}

namespace {

double EdgeLength(const TopoDS_Edge& e) {
    BRepAdaptor_Curve c(e);
    return GCPnts_AbscissaPoint::Length(c);
}

// A composite evaluated at t of its whole length.
Status EvalChain(const CurveItem& c, double t, CurveEval& out) {
    std::vector<double> len;
    double total = 0;
    for (const auto& part : c.chain) total += len.emplace_back(EdgeLength(part.first));
    // Written as a negation so that a total that is not a number fails here as well as one of 0.
    // An empty chain also ends here, before `len` is read.
    if (!(total > 0)) return Status::Fail("the composite curve has no length");
    double s = std::clamp(t, 0.0, 1.0) * total;
    size_t i = 0;
    while (i + 1 < len.size() && s > len[i]) s -= len[i++];
    // By now `s` is the length left within part i. With parts of 2, 3 and 5 and t = 0.4, s starts
    // at 4, loses 2 and stops in the second part at 2/3. A point exactly on a joint belongs to the
    // end of the earlier part, because the walk goes on only when `s` is greater.
    double local = len[i] > 0 ? std::clamp(s / len[i], 0.0, 1.0) : 0.0;
    bool rev = c.chain[i].second;
    EvalEdge(c.chain[i].first, rev ? 1 - local : local, out);
    // Takes the derivatives from the part's own t to that of the whole chain: a part of 3 in a
    // total of 10 gives 10/3. A part run backwards turns the first derivative round; in the second
    // the sign is squared away.
    double k = (rev ? -1 : 1) * total / len[i];
    out.d1 = out.d1 * k;
    out.d2 = out.d2 * (k * k);
    out.direction = Normalized(out.d1);
    return Status::Ok();
}

}  // namespace

Status Shape::CurveInfo(int curveId, EdgeData& out) const {
    const CurveItem* c = impl_ ? impl_->Curve(curveId) : nullptr;
    if (!c) return Status::Fail("no curve " + std::to_string(curveId));
    try {
        if (c->chain.empty()) {
            FillEdge(c->edge, out);
        } else {
            out = {};
            out.type = EdgeType::Composite;
            CurveEval a, b;
            Status st = EvalChain(*c, 0, a);
            if (!st) return st;
            // This status needs no test: EvalChain fails by status only on the total length, which
            // does not depend on t, and the call at 0 has already passed that.
            EvalChain(*c, 1, b);
            out.start = a.point;
            out.end = b.point;
            out.tFirst = 0;
            out.tLast = 1;
            for (const auto& part : c->chain) out.length += EdgeLength(part.first);
        }
        out.feature = FeatureOf(curveId);
        return Status::Ok();
    } catch (const Standard_Failure& ex) {
        return KernelFailure(ex);
    }
}

Status Shape::CurveEvalAt(int curveId, double t, CurveEval& out) const {
    const CurveItem* c = impl_ ? impl_->Curve(curveId) : nullptr;
    if (!c) return Status::Fail("no curve " + std::to_string(curveId));
    try {
        if (!c->chain.empty()) return EvalChain(*c, t, out);
        EvalEdge(c->edge, t, out);
        return Status::Ok();
    } catch (const Standard_Failure& ex) {
        return KernelFailure(ex);
    }
}

std::vector<int> Shape::CurveComponents(int curveId) const {
    const CurveItem* c = impl_ ? impl_->Curve(curveId) : nullptr;
    return c ? c->parts : std::vector<int>{};
}

// The parameters are those of the nearest point found, not of the point asked about. Where several
// points are equally near, as from a point on a cylinder's axis, the first solution is taken.
Status Shape::NearestOnFace(int faceId, const Vec3& point, Nearest& out) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return NoFace(faceId);
    try {
        BRepExtrema_DistShapeShape d;
        Status st = Closest(*f, point, d);
        if (!st) return st;
        out.point = V(d.PointOnShape2(1));
        out.distance = d.Value();
        return FaceParam(faceId, out.point, out.u, out.v);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shape::NearestOnEdge(int edgeId, const Vec3& point, Nearest& out) const {
    const TopoDS_Edge* e = impl_ ? impl_->Edge(edgeId) : nullptr;
    if (!e) return NoEdge(edgeId);
    try {
        BRepExtrema_DistShapeShape d;
        Status st = Closest(*e, point, d);
        if (!st) return st;
        out.point = V(d.PointOnShape2(1));
        out.distance = d.Value();
        out.v = 0;
        // The kernel has a parameter to give only when the nearest point falls within the edge;
        // for one that falls on a vertex, asking for it would throw.
        if (d.SupportTypeShape2(1) == BRepExtrema_IsOnEdge) {
            double t;
            d.ParOnEdgeS2(1, t);
            out.u = EdgeT(*e, t);
        } else {
            // Nearest at an end vertex.
            BRepAdaptor_Curve c(*e);
            double d0 = Length(out.point - V(c.Value(c.FirstParameter())));
            double d1 = Length(out.point - V(c.Value(c.LastParameter())));
            // The nearer end of the curve decides. On a closed edge both ends are the same point,
            // and the tie goes to 0.
            out.u = d0 <= d1 ? 0.0 : 1.0;
        }
        return Status::Ok();
    } catch (const Standard_Failure& ex) {
        return KernelFailure(ex);
    }
}

namespace {
// A plane face with this many loops is met by a point through the loops whose boxes hold it.
constexpr int kLoopsWorthLookingUp = 4;
PointSearchCounts pointSearches;
}  // namespace

PointSearchCounts PointSearches() { return pointSearches; }

// The faces whose boxes hold the point are the only ones it can be near, and their edges the only edges; of a
// plane face with many loops only the loops whose boxes hold the point count, for its edges and for its
// distance to the point (the face without the other loops is as near where it is near at all).
std::vector<ItemRef> Shape::ItemsAtPoint(const Vec3& point, double tol) const {
    std::vector<ItemRef> out;
    if (!impl_) return out;
    try {
        TopoDS_Vertex v = BRepBuilderAPI_MakeVertex(P(point)).Vertex();
        gp_Pnt p = P(point);
        // Takes the box by value, since widening it would otherwise change the one kept with the
        // loop.
        auto holds = [&](Bnd_Box box) {
            box.Enlarge(tol);
            return !box.IsOut(p);
        };
        // The exact test, by the kernel's distance search; a search that finds nothing counts as
        // not near.
        auto within = [&](const TopoDS_Shape& s) {
            if (s.ShapeType() == TopAbs_FACE) pointSearches.loops += s.NbChildren();
            BRepExtrema_DistShapeShape d(v, s);
            return d.IsDone() && d.NbSolution() > 0 && d.Value() <= tol;
        };
        // The box is tried before the exact distance, which costs far more. The count goes up for
        // each edge or curve asked about, whether or not its box holds the point.
        auto near = [&](const TopoDS_Shape& s) {
            ++pointSearches.edges;
            Bnd_Box box;
            BRepBndLib::Add(s, box);
            return holds(box) && within(s);
        };
        const Impl& im = *impl_;
        std::vector<int> faces, edges;
        // If the solid also holds edges outside its faces, the edges cannot be gathered from the
        // faces near the point, and every edge of the state is tried instead.
        const bool facesAlone = im.solid.IsNull() || FacesAlone(im.solid);
        // Whether a face's box, with its gap and widened by the tolerance, may hold the point: read in place,
        // without the copy a widened box takes.
        auto mayHold = [&](const Bnd_Box& box) {
            // Reading the corners of a void box throws, and the handler below would then empty the
            // whole answer.
            if (box.IsVoid()) return false;
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            return p.X() >= x0 - tol && p.X() <= x1 + tol && p.Y() >= y0 - tol && p.Y() <= y1 + tol &&
                   p.Z() >= z0 - tol && p.Z() <= z1 + tol;
        };
        std::vector<int> mayHoldIt;
        pointSearches.faceBoxes += im.FacesWhoseBoxes(mayHold, mayHoldIt);
        for (int i : mayHoldIt) {
            const TopoDS_Face& f = TopoDS::Face(im.faces.FindKey(i));
            std::shared_ptr<const LoopBoxes> loops;
            if (f.NbChildren() >= kLoopsWorthLookingUp && f.Location().IsIdentity() &&
                BRepAdaptor_Surface(f, false).GetType() == GeomAbs_Plane)
                loops = BoxesOfLoops(im, i, f);
            // Without usable loop boxes the face is measured whole, and all its edges become
            // candidates.
            if (!loops || !loops->Nested()) {
                if (within(f)) faces.push_back(i);
                if (facesAlone)
                    for (TopExp_Explorer ex(f, TopAbs_EDGE); ex.More(); ex.Next())
                        edges.push_back(im.edges.FindIndex(ex.Current()));
                continue;
            }
            BRep_Builder bb;
            TopoDS_Face light = EmptyLike(f);
            auto each = [&](const Loop& loop, size_t k) {
                ++pointSearches.loopBoxes;
                const bool met = holds(loop.box);
                // The outer loop goes in even when its own box misses the point, since without it
                // the copy would have no outer border. On a plate with 100 holes and a point in
                // the box of just one, the copy has two loops instead of 101.
                if (k == loops->outer || met) bb.Add(light, loop.wire);
                if (met && facesAlone)
                    for (TopExp_Explorer ex(loop.wire, TopAbs_EDGE); ex.More(); ex.Next())
                        edges.push_back(im.edges.FindIndex(ex.Current()));
            };
            loops->LoopsWhoseRunsMeet(holds, each, pointSearches.loopBoxes);
            // Set after the loops are in: the kernel's builder turns a child round when its parent
            // is reversed, so wires added to a reversed face would be stored the wrong way.
            light.Orientation(f.Orientation());
            if (within(light)) faces.push_back(i);
        }
        if (facesAlone) {
            std::sort(edges.begin(), edges.end());
            // An edge between two near faces is gathered from both; without this it would be
            // measured and answered twice.
            edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        } else {
            edges.clear();
            for (int i = 1; i <= im.edges.Extent(); ++i) edges.push_back(i);
        }
        for (int i : edges)
            if (i > 0 && near(im.edges.FindKey(i))) out.push_back({ItemKind::Edge, im.edgeIds[i - 1]});
        for (const auto& c : im.curves)
            if (!c.edge.IsNull() && near(c.edge)) out.push_back({ItemKind::Curve, c.id});
        // The answer runs edges, then curves, then faces, so the more particular items come before
        // the faces they lie on.
        for (int i : faces) out.push_back({ItemKind::Face, im.faceIds[i - 1]});
    } catch (const Standard_Failure&) {
        // A kernel failure anywhere gives an empty answer, not the items found up to then.
        out.clear();
    }
    return out;
}

Status Shape::RayHits(const Vec3& origin, const Vec3& dir, std::vector<RayHit>& out) const {
    out.clear();
    if (!HasSolid()) return Status::Fail("there is no solid");
    if (Length(dir) < 1e-12) return Status::Fail("the ray has no direction");
    try {
        IntCurvesFace_ShapeIntersector ix;
        ix.Load(impl_->solid, Precision::Confusion());
        // The whole line is searched, so hits behind the origin come back with a negative t.
        // gp_Dir scales the direction to length 1, which makes t a distance: from z = 0 along
        // (0,0,5), a face at z = 10 is hit at t = 10.
        ix.Perform(gp_Lin(P(origin), gp_Dir(GV(dir))), -Precision::Infinite(), Precision::Infinite());
        if (!ix.IsDone()) return Status::Fail("the ray intersection failed");
        for (int i = 1; i <= ix.NbPnt(); ++i)
            out.push_back({ix.WParameter(i), V(ix.Pnt(i)), impl_->FaceId(ix.Face(i))});
        std::sort(out.begin(), out.end(), [](const RayHit& a, const RayHit& b) { return a.t < b.t; });
        // A crossing on an edge is found once per face; keep one.
        std::vector<RayHit> unique;
        // Sorted hits are compared with the last one kept, with a tolerance that grows with
        // distance: about 6e-7 at t = 5 and 1e-5 at t = 99. Of two faces met at the same place,
        // only the one sorted first keeps its id in the answer.
        for (const RayHit& h : out)
            if (unique.empty() || std::abs(h.t - unique.back().t) > 1e-7 * (1 + std::abs(h.t))) unique.push_back(h);
        out.swap(unique);
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shape::MassProperties(MassProps& out) const {
    if (!HasSolid()) return Status::Fail("there is no solid");
    try {
        // Measured once per state and kept there. The flag is set after the measuring, so a kernel
        // failure leaves the state unmeasured and a later call tries again.
        if (!impl_->massKnown) {
            impl_->mass = MeasureState(*impl_);
            impl_->massKnown = true;
        }
        out = impl_->mass;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

// Answers only what is already known and starts no measuring; on false, `out` is left alone.
bool Shape::MeasuredMassProperties(MassProps& out) const {
    if (!HasSolid() || !impl_->massKnown) return false;
    out = impl_->mass;
    return true;
}

// Once given, the values are what MassProperties answers from then on, without measuring. Nothing
// compares them with the solid, so they must come from this very one.
void Shape::TakeMassProperties(const MassProps& measured) const {
    if (!HasSolid()) return;
    impl_->mass = measured;
    impl_->massKnown = true;
}

Status Shape::Outline(Vec3& min, Vec3& max, bool withCurves) const {
    try {
        Bnd_Box box;
        // The optimal box is worked out from the exact geometry, with triangulation and tolerances
        // left out, so it is tighter than the one Box keeps for reach and diagonal, and slower to
        // get.
        if (impl_ && !impl_->solid.IsNull()) BRepBndLib::AddOptimal(impl_->solid, box, false, false);
        if (impl_ && withCurves)
            for (const auto& c : impl_->curves)
                if (!c.edge.IsNull()) BRepBndLib::AddOptimal(c.edge, box, false, false);
        // Tested before the corners are read, since a void box throws on Get. A part with curves
        // and no solid passes only when `withCurves` is set.
        if (box.IsVoid()) return Status::Fail("the part has no geometry");
        double x0, y0, z0, x1, y1, z1;
        box.Get(x0, y0, z0, x1, y1, z1);
        min = {x0, y0, z0};
        max = {x1, y1, z1};
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
