// The constant-radius round operation: edge sets filleted, the new faces named after the edges they replace.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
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
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepCheck_Edge.hxx>
#include <BRepCheck_ListOfStatus.hxx>
#include <BRepCheck_Vertex.hxx>
#include <BRepCheck_Wire.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepGProp.hxx>
#include <BRepGProp_Domain.hxx>
#include <BRepGProp_Face.hxx>
#include <BRepGProp_Vinert.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <ElSLib.hxx>
#include <GProp_GProps.hxx>
#include <Geom_Plane.hxx>
#include <IntCurvesFace_ShapeIntersector.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Lin.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>
#include <math.hxx>
#include <math_Vector.hxx>

#include "platform/simhost/geom/geom_internal.h"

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
        const TopoDS_Face& f = TopoDS::Face(faces(i));
        BRepGProp_Face surface(f);
        BRepGProp_Domain domain(f);
        volume += BRepGProp_Vinert(surface, domain, apex, apex).Mass();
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

// Faces with more edges than this go into a local round as a stand-in near the rounded edges.
constexpr int kWholeFaceEdges = 12;

// A round worked out on the faces at the rounded edges' vertices instead of the whole solid: the kernel's
// fillet checks the faces at every vertex it meets and rebuilds each face it changes, so a face carrying many
// edges (the top of a comb) costs it at every round. Here the faces at the vertices go into a shell of their
// own, a face with many edges as a stand-in on its surface bounded by its edges at those vertices and one
// closing segment; the faces the fillet made and changed go back into the solid's shell, a stand-in's image
// spliced into its face in place of the edges it had. Whatever this cannot settle surely (more than one solid
// or shell, a curved face with many edges, edges at the vertices that are not one open chain on a face, a
// chain that grows beyond the rounded edges, a closing segment the fillet touched, a new face meeting a face
// left out) it leaves to the whole-solid fillet.
class LocalRound {
public:
    LocalRound(const Shape::Impl& base, const TopoDS_Shape& solid) : base_(base), solid_(solid) {}

    // Builds the round of the edges; false when it is left to the whole solid.
    bool Build(const std::vector<std::pair<double, TopoDS_Edge>>& edges) {
        if (!OneShell()) return false;
        TopTools_IndexedMapOfShape vertices;
        Bnd_Box region;
        for (const auto& [radius, e] : edges) {
            TopExp::MapShapes(e, TopAbs_VERTEX, vertices);
            BRepBndLib::Add(e, region);
            requested_.Add(e);
        }
        region.Enlarge(Precision::Confusion());
        // The faces at the vertices, with their orientation in the shell.
        std::vector<TopoDS_Face> near;
        for (TopoDS_Iterator it(shell_); it.More(); it.Next()) {
            const TopoDS_Face& f = TopoDS::Face(it.Value());
            const int k = base_.faces.FindIndex(f);
            if (k == 0) return false;
            if (base_.FaceBox(k).IsOut(region)) continue;
            for (TopExp_Explorer v(f, TopAbs_VERTEX); v.More(); v.Next())
                if (vertices.Contains(v.Current())) {
                    near.push_back(f);
                    break;
                }
        }
        BRep_Builder b;
        TopoDS_Shell local;
        b.MakeShell(local);
        for (const TopoDS_Face& f : near) {
            inLocal_.Add(f);
            int count = 0;
            for (TopExp_Explorer ex(f, TopAbs_EDGE); ex.More() && count <= kWholeFaceEdges; ex.Next()) ++count;
            if (count <= kWholeFaceEdges) {
                b.Add(local, f);
                continue;
            }
            TopoDS_Face standIn;
            TopoDS_Edge closing;
            if (!StandIn(f, vertices, standIn, closing)) return false;
            standIns_.push_back({f, standIn, closing, TopoDS_Face()});
            b.Add(local, standIn);
        }
        fillet_ = std::make_unique<BRepFilletAPI_MakeFillet>(local);
        for (const auto& [radius, e] : edges) fillet_->Add(radius, e);
        fillet_->Build();
        if (!fillet_->IsDone()) return false;
        // The chain of each contour is the rounded edges, no more.
        int spine = 0;
        for (int c = 1; c <= fillet_->NbContours(); ++c)
            for (int k = 1; k <= fillet_->NbEdges(c); ++k, ++spine)
                if (!requested_.Contains(fillet_->Edge(c, k))) return false;
        if (spine != requested_.Extent()) return false;
        return Assemble();
    }

    const TopoDS_Shape& Result() const { return result_; }
    BRepFilletAPI_MakeFillet& Fillet() { return *fillet_; }

    // The history of the round on the solid's faces, for following them.
    bool IsDeleted(const TopoDS_Shape& f) const {
        if (Find(f)) return false;
        return inLocal_.Contains(f) && fillet_->IsDeleted(f);
    }
    const TopTools_ListOfShape& Modified(const TopoDS_Shape& f) {
        static const TopTools_ListOfShape none;
        if (const StandInFace* s = Find(f)) {
            modified_.Clear();
            if (!s->image.IsNull()) modified_.Append(s->image);
            return modified_;
        }
        if (!inLocal_.Contains(f)) return none;
        return fillet_->Modified(f);
    }

private:
    struct StandInFace {
        TopoDS_Face face, standIn;
        TopoDS_Edge closing;
        TopoDS_Face image;  // the face spliced from the stand-in's image; null when the fillet left it alone
    };

    const StandInFace* Find(const TopoDS_Shape& f) const {
        for (const StandInFace& s : standIns_)
            if (s.face.IsSame(f)) return &s;
        return nullptr;
    }

    bool OneShell() {
        int solids = 0, shells = 0;
        for (TopExp_Explorer ex(solid_, TopAbs_SOLID); ex.More(); ex.Next()) ++solids;
        if (solids != 1) return false;
        for (TopExp_Explorer ex(solid_, TopAbs_SHELL); ex.More(); ex.Next(), ++shells)
            shell_ = TopoDS::Shell(ex.Current());
        if (shells != 1) return false;
        for (TopExp_Explorer ex(solid_, TopAbs_FACE, TopAbs_SHELL); ex.More(); ex.Next()) return false;
        return true;
    }

    // A plane face's stand-in: its surface bounded by its edges at the vertices, one open chain, closed by a
    // segment from the chain's end back to its start.
    static bool StandIn(const TopoDS_Face& f, const TopTools_IndexedMapOfShape& vertices, TopoDS_Face& standIn,
                        TopoDS_Edge& closing) {
        const TopoDS_Face forward = TopoDS::Face(f.Oriented(TopAbs_FORWARD));
        TopLoc_Location where;
        if (PlaneOf(forward, where).IsNull()) return false;
        std::vector<TopoDS_Edge> chain;
        for (TopExp_Explorer ex(forward, TopAbs_EDGE); ex.More(); ex.Next()) {
            const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
            if (BRep_Tool::Degenerated(e)) return false;
            if (vertices.Contains(TopExp::FirstVertex(e)) || vertices.Contains(TopExp::LastVertex(e)))
                chain.push_back(e);
        }
        // Walk the chain from the edge no other chain edge ends at.
        auto endsAt = [&chain](const TopoDS_Vertex& v, const TopoDS_Edge* skip) {
            int n = 0;
            for (const TopoDS_Edge& e : chain)
                if (&e != skip && TopExp::LastVertex(e, true).IsSame(v)) ++n;
            return n;
        };
        const TopoDS_Edge* first = nullptr;
        for (const TopoDS_Edge& e : chain)
            if (endsAt(TopExp::FirstVertex(e, true), &e) == 0) {
                if (first) return false;
                first = &e;
            }
        if (!first) return false;
        std::vector<TopoDS_Edge> walk{*first};
        while (walk.size() < chain.size()) {
            const TopoDS_Vertex v = TopExp::LastVertex(walk.back(), true);
            const TopoDS_Edge* next = nullptr;
            for (const TopoDS_Edge& e : chain)
                if (TopExp::FirstVertex(e, true).IsSame(v)) {
                    if (next) return false;
                    next = &e;
                }
            if (!next) return false;
            walk.push_back(*next);
        }
        const TopoDS_Vertex start = TopExp::FirstVertex(walk.front(), true);
        const TopoDS_Vertex end = TopExp::LastVertex(walk.back(), true);
        if (start.IsSame(end)) return false;
        BRepBuilderAPI_MakeEdge segment(end, start);
        if (!segment.IsDone()) return false;
        closing = segment.Edge();
        BRep_Builder b;
        TopoDS_Wire wire;
        b.MakeWire(wire);
        for (const TopoDS_Edge& e : walk) b.Add(wire, e);
        b.Add(wire, closing);
        wire.Closed(true);
        b.MakeFace(standIn, BRep_Tool::Surface(forward), forward.Location(), BRep_Tool::Tolerance(forward));
        b.Add(standIn, wire);
        standIn.Orientation(f.Orientation());
        return true;
    }

    // The face with the stand-in's edges in place of its edges at the vertices: the image's edges but the
    // closing segment, walked from the chain's start, where the first of the chain's edges was.
    static bool Splice(StandInFace& s, const TopoDS_Face& image) {
        const TopoDS_Face forward = TopoDS::Face(s.face.Oriented(TopAbs_FORWARD));
        // The image seen the way round in which the closing segment runs as in the stand-in.
        TopoDS_Face imageForward = TopoDS::Face(image.Oriented(TopAbs_FORWARD));
        bool flipped = false;
        for (TopExp_Explorer ex(imageForward, TopAbs_EDGE); ex.More(); ex.Next())
            if (ex.Current().IsSame(s.closing)) {
                flipped = ex.Current().Orientation() != s.closing.Orientation();
                if (flipped) imageForward = TopoDS::Face(image.Oriented(TopAbs_REVERSED));
                break;
            }
        // The spliced face is laid on its surface as the kernel laid the image, and faces the same way.
        const TopAbs_Orientation side = flipped ? TopAbs::Reverse(s.face.Orientation()) : s.face.Orientation();
        TopTools_IndexedMapOfShape chain;
        for (TopExp_Explorer ex(s.standIn.Oriented(TopAbs_FORWARD), TopAbs_EDGE); ex.More(); ex.Next())
            if (!ex.Current().IsSame(s.closing)) chain.Add(ex.Current());
        std::vector<TopoDS_Edge> made;
        bool closingKept = false;
        int wires = 0;
        for (TopExp_Explorer ex(imageForward, TopAbs_WIRE); ex.More(); ex.Next()) ++wires;
        if (wires != 1) return false;
        for (TopExp_Explorer ex(imageForward, TopAbs_EDGE); ex.More(); ex.Next()) {
            if (ex.Current().IsSame(s.closing)) {
                if (ex.Current().Orientation() != s.closing.Orientation()) return false;
                closingKept = true;
                continue;
            }
            made.push_back(TopoDS::Edge(ex.Current()));
        }
        if (!closingKept || made.empty()) return false;
        // The made edges in order from the closing segment's end.
        std::vector<TopoDS_Edge> walk;
        TopoDS_Vertex at = TopExp::LastVertex(s.closing, true);
        std::vector<char> used(made.size(), 0);
        while (walk.size() < made.size()) {
            std::size_t pick = made.size();
            for (std::size_t i = 0; i < made.size(); ++i)
                if (!used[i] && TopExp::FirstVertex(made[i], true).IsSame(at)) {
                    if (pick != made.size()) return false;
                    pick = i;
                }
            if (pick == made.size()) return false;
            used[pick] = 1;
            walk.push_back(made[pick]);
            at = TopExp::LastVertex(made[pick], true);
        }
        if (!at.IsSame(TopExp::FirstVertex(s.closing, true))) return false;
        BRep_Builder b;
        TopoDS_Face face;
        b.MakeFace(face, BRep_Tool::Surface(forward), forward.Location(), BRep_Tool::Tolerance(forward));
        bool spliced = false;
        for (TopoDS_Iterator w(forward); w.More(); w.Next()) {
            const TopoDS_Wire& wire = TopoDS::Wire(w.Value());
            bool touches = false;
            for (TopoDS_Iterator e(wire); e.More() && !touches; e.Next()) touches = chain.Contains(e.Value());
            if (!touches) {
                b.Add(face, wire);
                continue;
            }
            if (spliced) return false;
            TopoDS_Wire rebuilt;
            b.MakeWire(rebuilt);
            int seen = 0;
            for (TopoDS_Iterator e(wire); e.More(); e.Next()) {
                if (!chain.Contains(e.Value())) {
                    b.Add(rebuilt, e.Value());
                    continue;
                }
                if (seen++ == 0)
                    for (const TopoDS_Edge& m : walk) b.Add(rebuilt, m);
            }
            if (seen != chain.Extent()) return false;
            rebuilt.Closed(true);
            b.Add(face, rebuilt);
            spliced = true;
        }
        if (!spliced) return false;
        if (flipped) {
            TopoDS_Face turned;
            b.MakeFace(turned, BRep_Tool::Surface(forward), forward.Location(), BRep_Tool::Tolerance(forward));
            for (TopoDS_Iterator w(face); w.More(); w.Next()) b.Add(turned, w.Value().Reversed());
            face = turned;
        }
        s.image = TopoDS::Face(face.Oriented(side));
        return true;
    }

    bool Assemble() {
        const TopoDS_Shape& made = fillet_->Shape();
        TopTools_IndexedMapOfShape inputs;
        for (int i = 1; i <= inLocal_.Extent(); ++i) inputs.Add(inLocal_(i));
        for (const StandInFace& s : standIns_) inputs.Add(s.standIn);
        TopTools_IndexedMapOfShape present;
        std::vector<TopoDS_Face> fresh;
        for (TopExp_Explorer ex(made, TopAbs_FACE); ex.More(); ex.Next()) {
            const TopoDS_Face& f = TopoDS::Face(ex.Current());
            if (inputs.Contains(f)) {
                present.Add(f);
                continue;
            }
            fresh.push_back(f);
        }
        // Each stand-in the fillet changed has one image, spliced into its face.
        TopTools_IndexedMapOfShape images;
        for (StandInFace& s : standIns_) {
            if (present.Contains(s.standIn)) continue;
            if (fillet_->IsDeleted(s.standIn)) return false;
            const TopTools_ListOfShape& mod = fillet_->Modified(s.standIn);
            if (mod.Extent() != 1 || mod.First().ShapeType() != TopAbs_FACE) return false;
            if (!Splice(s, TopoDS::Face(mod.First()))) return false;
            images.Add(mod.First());
        }
        // No face left out of the local shell meets the faces the fillet made along the edges.
        Bnd_Box madeBox;
        for (int i = 1; i <= requested_.Extent(); ++i)
            for (TopTools_ListIteratorOfListOfShape it(fillet_->Generated(requested_(i))); it.More(); it.Next())
                BRepBndLib::Add(it.Value(), madeBox);
        if (madeBox.IsVoid()) return false;
        madeBox.Enlarge(Precision::Confusion());
        for (int i = 1; i <= base_.faces.Extent(); ++i)
            if (!inLocal_.Contains(base_.faces(i)) && !base_.FaceBox(i).IsOut(madeBox)) return false;
        BRep_Builder b;
        TopoDS_Shell shell;
        b.MakeShell(shell);
        for (TopoDS_Iterator it(shell_); it.More(); it.Next()) {
            const TopoDS_Shape& f = it.Value();
            if (!inLocal_.Contains(f)) {
                b.Add(shell, f);
                continue;
            }
            if (const StandInFace* s = Find(f)) {
                b.Add(shell, s->image.IsNull() ? f : s->image);
                continue;
            }
            if (present.Contains(f)) b.Add(shell, f);
        }
        for (const TopoDS_Face& f : fresh)
            if (!images.Contains(f)) b.Add(shell, f);
        shell.Closed(true);
        TopoDS_Solid solid;
        b.MakeSolid(solid);
        b.Add(solid, shell);
        result_ = solid;
        return true;
    }

    const Shape::Impl& base_;
    TopoDS_Shape solid_;
    TopoDS_Shell shell_;
    TopTools_IndexedMapOfShape requested_, inLocal_;
    std::vector<StandInFace> standIns_;
    std::unique_ptr<BRepFilletAPI_MakeFillet> fillet_;
    TopTools_ListOfShape modified_;
    TopoDS_Shape result_;
};

// The result's faces laid out in the order of the faces they come from: each face of the solid where it was (or
// what it became, there), then the round's own faces edge by edge, then any other. The fillet lays its result
// out in an order of its own, and a later round takes the first of an edge's faces in that order as its
// reference, so every round leaves its faces in this one order whichever way it was worked out.
template <class Op>
TopoDS_Shape InHistoryOrder(const TopoDS_Shape& before, const TopoDS_Shape& result, Op& op,
                            BRepFilletAPI_MakeFillet& fillet) {
    int solids = 0, shells = 0;
    for (TopExp_Explorer ex(result, TopAbs_SOLID); ex.More(); ex.Next()) ++solids;
    for (TopExp_Explorer ex(result, TopAbs_SHELL); ex.More(); ex.Next()) ++shells;
    if (solids != 1 || shells != 1) return result;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(result, TopAbs_FACE, faces);
    std::vector<char> used(faces.Extent() + 1, 0);
    BRep_Builder b;
    TopoDS_Shell shell;
    b.MakeShell(shell);
    auto put = [&](const TopoDS_Shape& f) {
        const int k = faces.FindIndex(f);
        if (k == 0 || used[k]) return;
        used[k] = 1;
        b.Add(shell, faces(k));
    };
    for (TopExp_Explorer ex(before, TopAbs_FACE); ex.More(); ex.Next()) {
        if (op.IsDeleted(ex.Current())) continue;
        const TopTools_ListOfShape& mod = op.Modified(ex.Current());
        if (mod.IsEmpty()) put(ex.Current());
        for (TopTools_ListIteratorOfListOfShape it(mod); it.More(); it.Next()) put(it.Value());
    }
    for (int c = 1; c <= fillet.NbContours(); ++c)
        for (int k = 1; k <= fillet.NbEdges(c); ++k)
            for (TopTools_ListIteratorOfListOfShape it(fillet.Generated(fillet.Edge(c, k))); it.More(); it.Next())
                put(it.Value());
    for (int k = 1; k <= faces.Extent(); ++k)
        if (!used[k]) b.Add(shell, faces(k));
    shell.Closed(true);
    TopoDS_Solid solid;
    b.MakeSolid(solid);
    b.Add(solid, shell);
    return solid;
}

// The round's own faces, named by the edge they replace, so they keep their ids when an earlier feature
// changes.
void NameRoundFaces(BRepFilletAPI_MakeFillet& fillet, const Shape& prev, std::vector<Tracked>& tracked) {
    for (int c = 1; c <= fillet.NbContours(); ++c)
        for (int k = 1; k <= fillet.NbEdges(c); ++k) {
            const TopoDS_Edge& e = fillet.Edge(c, k);
            int id = prev.impl_->EdgeId(e);
            std::string name = "round:" + (id ? std::to_string(id) : std::to_string(c) + "." + std::to_string(k));
            int n = 0;
            for (TopTools_ListIteratorOfListOfShape it(fillet.Generated(e)); it.More(); it.Next())
                if (it.Value().ShapeType() == TopAbs_FACE)
                    tracked.push_back(
                        {it.Value(), 0, name + (n++ ? "/" + std::to_string(n - 1) : std::string()), true});
        }
}

// The checks every round's result passes: a valid solid where it changed, and some change in volume. Empty
// when it passes.
std::string RoundRefusal(const Shape& prev, const TopoDS_Shape& result) {
    if (!HasSolids(result)) return "the round leaves no valid solid";
    const LocalChange change = ChangedFaces(*prev.impl_, result);
    if (!LocalChangeValid(*prev.impl_, change)) return "the round leaves no valid solid";
    if (std::fabs(LocalVolumeChange(change)) <= 1e-12 * VolumeScale(*prev.impl_)) return "the round changes nothing";
    return std::string();
}

bool localRounds = true;
RoundCounts roundCounts;

}  // namespace

void SetLocalRounds(bool on) { localRounds = on; }

RoundCounts RoundsMade() { return roundCounts; }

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
        if (localRounds) {
            LocalRound local(*prev.impl_, base);
            bool built = false;
            try {
                built = local.Build(edges);
            } catch (const Standard_Failure&) {
                built = false;
            }
            if (built && RoundRefusal(prev, local.Result()).empty()) {
                const TopoDS_Shape result = InHistoryOrder(base, local.Result(), local, local.Fillet());
                std::vector<Tracked> tracked = Follow(local, FacesOf(prev));
                NameRoundFaces(local.Fillet(), prev, tracked);
                ++roundCounts.local;
                return FinishInto(prev, result, tracked, ids, op.featureId, out);
            }
        }
        ++roundCounts.wholeSolid;
        BRepFilletAPI_MakeFillet fillet(base);
        for (const auto& [radius, e] : edges) fillet.Add(radius, e);
        fillet.Build();
        if (!fillet.IsDone()) return Status::Fail("the kernel cannot make the round (radius too large for the edges?)");
        const std::string refusal = RoundRefusal(prev, fillet.Shape());
        if (!refusal.empty()) return Status::Fail(refusal);
        const TopoDS_Shape result = InHistoryOrder(base, fillet.Shape(), fillet, fillet);
        std::vector<Tracked> tracked = Follow(fillet, FacesOf(prev));
        NameRoundFaces(fillet, prev, tracked);
        return FinishInto(prev, result, tracked, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
