// The constant-radius round operation: edge sets filleted, the new faces named after the edges they replace.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_BooleanOperation.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepAlgoAPI_Splitter.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepCheck_Edge.hxx>
#include <BRepCheck_ListOfStatus.hxx>
#include <BRepCheck_Vertex.hxx>
#include <BRepCheck_Wire.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <ElSLib.hxx>
#include <Geom_Plane.hxx>
#include <IntCurvesFace_ShapeIntersector.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Lin.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>
#include <math.hxx>
#include <math_Vector.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "platform/simhost/geom/geom_local_detail.h"

namespace simhost::geom {

namespace {

// The plane a face lies on, with its placement; null when the face is not flat.
Handle(Geom_Plane) PlaneOf(const TopoDS_Face& f, TopLoc_Location& where) {
    return Handle(Geom_Plane)::DownCast(BRep_Tool::Surface(f, where));
}

// The edges one face has and the other has not, each as oriented in its face; false when either face uses an
// edge twice (the difference is then left to the whole faces).
bool EdgeDifference(const TopoDS_Face& face, const TopoDS_Face& other, std::vector<TopoDS_Edge>& only) {
    TopTools_IndexedMapOfShape theirs;
    int uses = 0;
    for (TopExp_Explorer ex(other, TopAbs_EDGE); ex.More(); ex.Next(), ++uses) theirs.Add(ex.Current());
    if (theirs.Extent() != uses) return false;
    TopTools_MapOfShape seen;
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
        if (!seen.Add(ex.Current())) return false;
        const int k = theirs.FindIndex(ex.Current());
        if (k == 0 || theirs(k).Orientation() != ex.Current().Orientation()) only.push_back(TopoDS::Edge(ex.Current()));
    }
    return true;
}

// Pairs each plane face of the result with the face of the base it replaced: the only face that went from the
// same plane (the same surface, placed alike, facing the same way), the plane carrying no other changed face
// and neither face using an edge twice.
void PairPlaneSwaps(LocalChange& change) {
    std::map<const Geom_Surface*, std::pair<std::vector<int>, std::vector<int>>> byPlane;
    auto sort = [&byPlane](const TopTools_IndexedMapOfShape& faces, bool made) {
        for (int i = 1; i <= faces.Extent(); ++i) {
            TopLoc_Location where;
            Handle(Geom_Plane) plane = PlaneOf(TopoDS::Face(faces(i)), where);
            if (plane.IsNull()) continue;
            auto& side = byPlane[plane.get()];
            (made ? side.first : side.second).push_back(i);
        }
    };
    sort(change.made, true);
    sort(change.gone, false);
    for (const auto& [plane, faces] : byPlane) {
        if (faces.first.size() != 1 || faces.second.size() != 1) continue;
        const TopoDS_Face& made = TopoDS::Face(change.made(faces.first[0]));
        const TopoDS_Face& gone = TopoDS::Face(change.gone(faces.second[0]));
        TopLoc_Location a, b;
        PlaneOf(made, a);
        PlaneOf(gone, b);
        if (!a.IsEqual(b) || made.Orientation() != gone.Orientation()) continue;
        PlaneSwap swap;
        swap.made = faces.first[0];
        swap.gone = faces.second[0];
        if (EdgeDifference(made, gone, swap.added) && EdgeDifference(gone, made, swap.lost))
            change.planeSwaps.push_back(std::move(swap));
    }
}

// Twice the area an oriented boundary edge of a plane face adds to it: the integral of n . (p x dp) along the
// edge, n the face's outward normal.
double EdgeAreaTwice(const TopoDS_Edge& e, const gp_Dir& n) {
    if (BRep_Tool::Degenerated(e)) return 0;
    BRepAdaptor_Curve c(e);
    const double t0 = c.FirstParameter(), t1 = c.LastParameter();
    const int order = c.GetType() == GeomAbs_Line ? 2 : 30;
    math_Vector points(1, order), weights(1, order);
    math::GaussPoints(order, points);
    math::GaussWeights(order, weights);
    const double half = 0.5 * (t1 - t0), mid = 0.5 * (t1 + t0);
    double sum = 0;
    for (int i = 1; i <= order; ++i) {
        gp_Pnt p;
        gp_Vec d;
        c.D1(mid + half * points(i), p, d);
        sum += weights(i) * gp_Vec(n).Dot(gp_Vec(p.XYZ()).Crossed(d));
    }
    sum *= half;
    return e.Orientation() == TopAbs_REVERSED ? -sum : sum;
}

// The volume a plane face that replaced another on its plane adds over it, as cones from the apex: a third of
// the plane's distance from the apex (along the outward normal) times the change in area, from the edges that
// differ.
double SwapVolumeChange(const TopoDS_Face& made, const PlaneSwap& swap, const gp_Pnt& apex) {
    TopLoc_Location where;
    const gp_Pln plane = PlaneOf(made, where)->Pln().Transformed(where.Transformation());
    gp_Dir n = plane.Axis().Direction();
    if (made.Orientation() == TopAbs_REVERSED) n.Reverse();
    double area = 0;
    for (const TopoDS_Edge& e : swap.added) area += EdgeAreaTwice(e, n);
    for (const TopoDS_Edge& e : swap.lost) area -= EdgeAreaTwice(e, n);
    return gp_Vec(n).Dot(gp_Vec(apex, plane.Location())) * area / 6.0;
}

bool NoError(const BRepCheck_ListOfStatus& statuses) {
    for (BRepCheck_ListIteratorOfListOfStatus it(statuses); it.More(); it.Next())
        if (it.Value() != BRepCheck_NoError) return false;
    return true;
}

// A plane face that replaced another on its plane passes the kernel's checks where it changed: each edge it
// added lies on it and, with its vertices, fits it; its loops still close and run one way, as at each vertex
// that an added or lost edge touches its edges arrive as often as they leave (elsewhere the loops are as the
// valid base had them), as many as the face it replaced had; and the added edges cross no edge of the face
// near them.
bool SwapValid(const TopoDS_Face& made, const TopoDS_Face& gone, const PlaneSwap& swap) {
    const std::vector<TopoDS_Edge>& added = swap.added;
    const std::vector<TopoDS_Edge>& lost = swap.lost;
    int madeWires = 0, goneWires = 0;
    for (TopExp_Explorer ex(made, TopAbs_WIRE); ex.More(); ex.Next()) ++madeWires;
    for (TopExp_Explorer ex(gone, TopAbs_WIRE); ex.More(); ex.Next()) ++goneWires;
    if (madeWires != goneWires) return false;
    if (added.empty() && lost.empty()) return true;
    Bnd_Box near;
    TopTools_IndexedMapOfShape touched;
    for (const TopoDS_Edge& e : added) {
        BRepBndLib::Add(e, near);
        TopExp::MapShapes(e, TopAbs_VERTEX, touched);
        Handle(BRepCheck_Edge) check = new BRepCheck_Edge(e);
        check->InContext(made);
        if (!NoError(check->Status()) || !NoError(check->StatusOnShape(made))) return false;
        for (TopExp_Explorer v(e, TopAbs_VERTEX); v.More(); v.Next()) {
            Handle(BRepCheck_Vertex) vertex = new BRepCheck_Vertex(TopoDS::Vertex(v.Current()));
            vertex->InContext(e);
            vertex->InContext(made);
            if (!NoError(vertex->Status()) || !NoError(vertex->StatusOnShape(e)) ||
                !NoError(vertex->StatusOnShape(made)))
                return false;
        }
    }
    for (const TopoDS_Edge& e : lost) TopExp::MapShapes(e, TopAbs_VERTEX, touched);
    std::vector<int> balance(static_cast<std::size_t>(touched.Extent()), 0);
    for (TopExp_Explorer ex(made, TopAbs_EDGE); ex.More(); ex.Next()) {
        const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
        if (const int k = touched.FindIndex(TopExp::FirstVertex(e, true))) --balance[static_cast<std::size_t>(k - 1)];
        if (const int k = touched.FindIndex(TopExp::LastVertex(e, true))) ++balance[static_cast<std::size_t>(k - 1)];
    }
    for (int b : balance)
        if (b != 0) return false;
    if (added.empty()) return true;
    near.Enlarge(Precision::Confusion());
    BRep_Builder b;
    TopoDS_Wire nearby;
    b.MakeWire(nearby);
    for (TopExp_Explorer ex(made, TopAbs_EDGE); ex.More(); ex.Next()) {
        Bnd_Box box;
        BRepBndLib::Add(ex.Current(), box);
        if (!box.IsOut(near)) b.Add(nearby, ex.Current());
    }
    Handle(BRepCheck_Wire) crossing = new BRepCheck_Wire(nearby);
    TopoDS_Edge e1, e2;
    return crossing->SelfIntersect(made, e1, e2) == BRepCheck_NoError;
}

}  // namespace

LocalChange ChangedFaces(const Shape::Impl& base, const TopoDS_Shape& result) {
    LocalChange change;
    TopTools_MapOfShape kept;
    for (TopExp_Explorer ex(result, TopAbs_FACE); ex.More(); ex.Next()) {
        if (base.faces.Contains(ex.Current())) kept.Add(ex.Current());
        else change.made.Add(ex.Current());
    }
    for (TopExp_Explorer ex(base.solid, TopAbs_FACE); ex.More(); ex.Next())
        if (!kept.Contains(ex.Current())) change.gone.Add(ex.Current());
    PairPlaneSwaps(change);
    return change;
}

namespace {

// The volume of the cones from the apex over the faces: the faces of the result less those of the base that
// a change replaced enclose the volume it adds.
double FacesVolume(const TopTools_IndexedMapOfShape& faces, const std::vector<char>& skip, const gp_Pnt& apex) {
    double volume = 0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        if (skip[static_cast<std::size_t>(i - 1)]) continue;
        volume += MeasureFace(TopoDS::Face(faces(i)), apex, false).volume;
    }
    return volume;
}

// How the faces of the result use one edge: forward and reversed uses.
struct EdgeUses {
    int forward = 0, reversed = 0;
    bool onChangedFace = false;
};

// Adds each use of an edge by the faces (sign -1 takes it away); degenerate edges are left out. An edge seen
// for the first time starts with the uses the base had of it: one each way when the base had it, else none.
void TallyEdgeUses(const Shape::Impl& base, const TopTools_IndexedMapOfShape& faces, int sign,
                   TopTools_IndexedMapOfShape& edges, std::vector<EdgeUses>& uses) {
    for (int i = 1; i <= faces.Extent(); ++i)
        for (TopExp_Explorer ex(faces(i), TopAbs_EDGE); ex.More(); ex.Next()) {
            const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
            if (BRep_Tool::Degenerated(e)) continue;
            int k = edges.FindIndex(e);
            if (k == 0) {
                k = edges.Add(e);
                const int had = base.edges.Contains(e) ? 1 : 0;
                uses.push_back({had, had, false});
            }
            EdgeUses& u = uses[static_cast<std::size_t>(k - 1)];
            if (sign > 0) u.onChangedFace = true;
            if (e.Orientation() == TopAbs_FORWARD) u.forward += sign;
            else if (e.Orientation() == TopAbs_REVERSED) u.reversed += sign;
        }
}

}  // namespace

bool LocalChangeValid(const Shape::Impl& base, const LocalChange& change) {
    // A plane face that replaced another on its plane is checked where it changed; the other changed faces
    // are checked whole.
    std::vector<char> swapped(static_cast<std::size_t>(change.made.Extent()), 0);
    for (const PlaneSwap& swap : change.planeSwaps) {
        if (!SwapValid(TopoDS::Face(change.made(swap.made)), TopoDS::Face(change.gone(swap.gone)), swap)) return false;
        swapped[static_cast<std::size_t>(swap.made - 1)] = 1;
    }
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    bool any = false;
    for (int i = 1; i <= change.made.Extent(); ++i)
        if (!swapped[static_cast<std::size_t>(i - 1)]) {
            b.Add(c, change.made(i));
            any = true;
        }
    if (any && !BRepCheck_Analyzer(c).IsValid()) return false;
    // The shell stays closed and consistently oriented where it changed: each edge of a changed face is used
    // once each way, and an edge of the faces that went is used no more. The base, a closed solid, used each of
    // its edges once each way; the faces that went take their uses with them, the changed faces bring theirs.
    TopTools_IndexedMapOfShape edges;
    std::vector<EdgeUses> uses;
    TallyEdgeUses(base, change.made, 1, edges, uses);
    TallyEdgeUses(base, change.gone, -1, edges, uses);
    for (const EdgeUses& u : uses) {
        const int want = u.onChangedFace ? 1 : 0;
        if (u.forward != want || u.reversed != want) return false;
    }
    return true;
}

double LocalVolumeChange(const LocalChange& change) {
    // A plane face that replaced another on its plane adds the volume of the edges it changed; the other
    // changed faces are measured whole.
    std::vector<char> madeSwapped(static_cast<std::size_t>(change.made.Extent()), 0);
    std::vector<char> goneSwapped(static_cast<std::size_t>(change.gone.Extent()), 0);
    // Every face is measured from one apex near the change, so that what the faces leave open cancels out.
    gp_Pnt apex;
    const TopTools_IndexedMapOfShape& some = change.made.IsEmpty() ? change.gone : change.made;
    if (some.IsEmpty()) return 0;
    for (TopExp_Explorer v(some(1), TopAbs_VERTEX); v.More(); v.Next()) {
        apex = BRep_Tool::Pnt(TopoDS::Vertex(v.Current()));
        break;
    }
    double swaps = 0;
    for (const PlaneSwap& swap : change.planeSwaps) {
        swaps += SwapVolumeChange(TopoDS::Face(change.made(swap.made)), swap, apex);
        madeSwapped[static_cast<std::size_t>(swap.made - 1)] = 1;
        goneSwapped[static_cast<std::size_t>(swap.gone - 1)] = 1;
    }
    return swaps + FacesVolume(change.made, madeSwapped, apex) - FacesVolume(change.gone, goneSwapped, apex);
}

double VolumeScale(const Shape::Impl& s) {
    if (s.massKnown) return std::max(1.0, std::fabs(s.mass.volume));
    const Bnd_Box& box = s.Box();
    if (box.IsVoid()) return 1.0;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    return std::max(1.0, (x1 - x0) * (y1 - y0) * (z1 - z0));
}

namespace {

bool localDetails = true;
RoundCounts detailCounts;

}  // namespace

void SetLocalRounds(bool on) { localDetails = on; }

RoundCounts RoundsMade() { return detailCounts; }

bool LocalDetailsOn() { return localDetails; }

void CountDetail(bool local) { ++(local ? detailCounts.local : detailCounts.wholeSolid); }

Status Round(const Shape& prev, const RoundOp& op, IdTable& ids, Shape& out) {
    try {
        TopoDS_Shape base = SolidOf(prev);
        if (!HasSolids(base)) return Status::Fail("there is no solid to round");
        if (op.sets.empty()) return Status::Fail("the round has no edge set");
        TopTools_IndexedMapOfShape solidEdges;
        TopExp::MapShapes(base, TopAbs_EDGE, solidEdges);
        std::vector<std::pair<double, TopoDS_Edge>> edges;
        for (const RoundSet& set : op.sets) {
            if (!(set.radius > 0)) return Status::Fail("the round radius must be positive");
            if (set.edgeIds.empty()) return Status::Fail("a round set has no edge");
            for (int id : set.edgeIds) {
                const TopoDS_Edge* e = prev.impl_->Edge(id);
                if (!e || !solidEdges.Contains(*e))
                    return Status::Fail("edge " + std::to_string(id) + " is not in the solid");
                edges.emplace_back(set.radius, *e);
            }
        }
        if (LocalDetailsOn()) {
            std::vector<TopoDS_Edge> chosen;
            for (const auto& [radius, e] : edges) chosen.push_back(e);
            auto add = [&edges](BRepFilletAPI_MakeFillet& fillet, auto) {
                for (const auto& [radius, e] : edges) fillet.Add(radius, e);
            };
            if (DetailLocally<BRepFilletAPI_MakeFillet>(prev, base, chosen, add, "round", ids, op.featureId, out))
                return Status::Ok();
        }
        CountDetail(false);
        BRepFilletAPI_MakeFillet fillet(base);
        for (const auto& [radius, e] : edges) fillet.Add(radius, e);
        fillet.Build();
        if (!fillet.IsDone()) return Status::Fail("the kernel cannot make the round (radius too large for the edges?)");
        const std::string refusal = DetailRefusal("round", prev, fillet.Shape());
        if (!refusal.empty()) return Status::Fail(refusal);
        const TopoDS_Shape result = InHistoryOrder(base, fillet.Shape(), fillet, fillet);
        std::vector<Tracked> tracked = Follow(fillet, FacesOf(prev));
        NameGeneratedFaces(fillet, prev, "round:", tracked);
        return FinishInto(prev, result, tracked, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
