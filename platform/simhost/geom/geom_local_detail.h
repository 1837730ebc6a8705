// Rounds and chamfers worked out on the faces at their edges' vertices instead of the whole solid
// (geom_round.cpp, geom_detail.cpp), and the one order their results lay their faces out in.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Geom_Plane.hxx>
#include <Precision.hxx>
#include <TopAbs.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

// Whether rounds and chamfers are worked out locally where they can be, and how many were each way.
bool LocalDetailsOn();
void CountDetail(bool local);

// Faces with more edges than this go into a local round as a stand-in near the rounded edges.
inline constexpr int kWholeFaceEdges = 12;

// A round worked out on the faces at the rounded edges' vertices instead of the whole solid: the kernel's
// fillet checks the faces at every vertex it meets and rebuilds each face it changes, so a face carrying many
// edges (the top of a comb) costs it at every round. Here the faces at the vertices go into a shell of their
// own, a face with many edges as a stand-in on its surface bounded by its edges at those vertices and one
// closing segment; the faces the fillet made and changed go back into the solid's shell, a stand-in's image
// spliced into its face in place of the edges it had. Whatever this cannot settle surely (more than one solid
// or shell, a curved face with many edges, edges at the vertices that are not one open chain on a face, a
// chain that grows beyond the rounded edges, a closing segment the fillet touched, a new face meeting a face
// left out) it leaves to the whole-solid fillet.
template <class Maker>
class LocalDetail {
public:
    LocalDetail(const Shape::Impl& base, const TopoDS_Shape& solid) : base_(base), solid_(solid) {}

    // Builds the round of the edges; false when it is left to the whole solid.
    template <class Add>
    bool Build(const std::vector<TopoDS_Edge>& edges, Add add) {
        if (!OneShell()) return false;
        TopTools_IndexedMapOfShape vertices;
        Bnd_Box region;
        for (const TopoDS_Edge& e : edges) {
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
        fillet_ = std::make_unique<Maker>(local);
        add(*fillet_, [this](const TopoDS_Face& f) { return LocalFace(f); });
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
    // The face of the local shell standing for a face of the solid.
    TopoDS_Face LocalFace(const TopoDS_Face& f) const {
        const StandInFace* s = Find(f);
        return s ? s->standIn : f;
    }
    Maker& Fillet() { return *fillet_; }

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
        if (Handle(Geom_Plane)::DownCast(BRep_Tool::Surface(forward, where)).IsNull()) return false;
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
    std::unique_ptr<Maker> fillet_;
    TopTools_ListOfShape modified_;
    TopoDS_Shape result_;
};

// The result's faces laid out in the order of the faces they come from: each face of the solid where it was (or
// what it became, there), then the round's own faces edge by edge, then any other. The fillet lays its result
// out in an order of its own, and a later round takes the first of an edge's faces in that order as its
// reference, so every round leaves its faces in this one order whichever way it was worked out.
template <class Op, class Maker>
TopoDS_Shape InHistoryOrder(const TopoDS_Shape& before, const TopoDS_Shape& result, Op& op, Maker& fillet) {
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

// The faces the kernel made for the edges of a round or a chamfer, named by the edge they replace, so they keep
// their ids when an earlier feature changes.
template <class Op>
inline void NameGeneratedFaces(Op& op, const Shape& prev, const char* prefix, std::vector<Tracked>& tracked) {
    for (int c = 1; c <= op.NbContours(); ++c)
        for (int k = 1; k <= op.NbEdges(c); ++k) {
            const TopoDS_Edge& e = op.Edge(c, k);
            const int id = prev.impl_->EdgeId(e);
            const std::string name =
                std::string(prefix) + (id ? std::to_string(id) : std::to_string(c) + "." + std::to_string(k));
            int n = 0;
            for (TopTools_ListIteratorOfListOfShape it(op.Generated(e)); it.More(); it.Next())
                if (it.Value().ShapeType() == TopAbs_FACE)
                    tracked.push_back(
                        {it.Value(), 0, name + (n++ ? "/" + std::to_string(n - 1) : std::string()), true});
        }
}

// The checks every round's or chamfer's result passes, empty when it does: a valid solid where it changed and
// some change in volume, both read from the faces near the edges instead of the whole solid.
inline std::string DetailRefusal(const char* what, const Shape& prev, const TopoDS_Shape& result) {
    const std::string leaves = std::string("the ") + what + " leaves no valid solid";
    if (!HasSolids(result)) return leaves;
    const LocalChange change = ChangedFaces(*prev.impl_, result);
    if (!LocalChangeValid(*prev.impl_, change)) return leaves;
    if (std::fabs(LocalVolumeChange(change)) <= 1e-12 * VolumeScale(*prev.impl_))
        return std::string("the ") + what + " changes nothing";
    return std::string();
}

// The round or chamfer (`what`) of `edges` worked out on the faces at their vertices, `add` giving the kernel's
// operation its edges: true with `out` finished where that road settles it and its result passes the checks,
// false (nothing recorded) where it is left to the whole solid.
template <class Maker, class Add>
bool DetailLocally(const Shape& prev, const TopoDS_Shape& base, const std::vector<TopoDS_Edge>& edges, Add add,
                   const char* what, IdTable& ids, int featureId, Shape& out) {
    LocalDetail<Maker> local(*prev.impl_, base);
    bool built = false;
    try {
        built = local.Build(edges, add);
    } catch (const Standard_Failure&) {
        built = false;
    }
    if (!built || !DetailRefusal(what, prev, local.Result()).empty()) return false;
    const TopoDS_Shape result = InHistoryOrder(base, local.Result(), local, local.Fillet());
    std::vector<Tracked> tracked = Follow(local, FacesOf(prev));
    NameGeneratedFaces(local.Fillet(), prev, (std::string(what) + ":").c_str(), tracked);
    CountDetail(true);
    FinishInto(prev, result, tracked, ids, featureId, out);
    return true;
}

}  // namespace simhost::geom
