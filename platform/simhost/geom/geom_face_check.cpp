// The check of a section's large face: the kernel's checks and verdict, each vertex and edge checked in a face of
// one of its edges, each wire's test for crossing itself made by runs of its edges.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <BRepCheck_Edge.hxx>
#include <BRepCheck_Face.hxx>
#include <BRepCheck_ListIteratorOfListOfStatus.hxx>
#include <BRepCheck_Vertex.hxx>
#include <BRepCheck_Wire.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BndLib_Add2dCurve.hxx>
#include <Bnd_Box2d.hxx>
#include <Geom2dAdaptor_Curve.hxx>
#include <Geom2d_Curve.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_DataMapOfShapeShape.hxx>
#include <TopTools_IndexedMapOfOrientedShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Wire.hxx>

#include "platform/simhost/geom/geom_box_index.h"
#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

namespace {
long faceCheckContextEdges = 0;
long wirePairsHeld = 0;
}  // namespace

namespace {

// Wires of up to this many edges are tested for crossing themselves as they stand.
constexpr int kEdgesTestedTogether = 64;

// Whether the wire's test for crossing itself on the face finds a fault (or cannot be made), as the kernel's wire
// check makes it. The test tries each edge's curve on the face against itself and every pair of edges whose boxes
// on the face meet, each pair alone: so the pairs are tried in wires of their own, the wire's edges in runs of a
// few and each pair of edges of two runs whose boxes meet on its own, where the whole wire's test would try every
// pair of boxes. Each edge but the first is tried second in one of those wires, where its curve's range is
// checked.
bool SelfIntersecting(const TopoDS_Wire& wire, const TopoDS_Face& face, long& pairs) {
    TopTools_IndexedMapOfOrientedShape edges;
    for (TopoDS_Iterator it(wire); it.More(); it.Next())
        if (it.Value().ShapeType() == TopAbs_EDGE) edges.Add(it.Value());
    const int n = edges.Extent();
    auto test = [&](const std::vector<int>& which) {
        TopoDS_Wire w;
        BRep_Builder b;
        b.MakeWire(w);
        for (int i : which) b.Add(w, edges.FindKey(i));
        pairs += static_cast<long>(which.size()) * static_cast<long>(which.size() - 1) / 2;
        TopoDS_Edge e1, e2;
        return Handle(BRepCheck_Wire)(new BRepCheck_Wire(w))->SelfIntersect(face, e1, e2) != BRepCheck_NoError;
    };
    if (n <= kEdgesTestedTogether) {
        std::vector<int> all;
        for (int i = 1; i <= n; ++i) all.push_back(i);
        return n == 0 || test(all);
    }
    // Each edge's box on the face, as the test bounds its curve there.
    std::vector<Bnd_Box2d> boxes(static_cast<size_t>(n) + 1);
    std::vector<BoxIndex::Box> near(static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) {
        double first = 0, last = 0;
        const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(TopoDS::Edge(edges.FindKey(i)), face, first, last);
        if (pc.IsNull() || (i > 1 && !(last > first))) return true;
        Geom2dAdaptor_Curve c(pc);
        if (!c.IsPeriodic()) {
            first = std::max(first, c.FirstParameter());
            last = std::min(last, c.LastParameter());
        }
        Bnd_Box2d& box = boxes[static_cast<size_t>(i)];
        BndLib_Add2dCurve::Add(c, first, last, Precision::PConfusion(), box);
        const double inf = std::numeric_limits<double>::infinity();
        BoxIndex::Box& k = near[static_cast<size_t>(i - 1)];
        k = {inf, inf, -inf, -inf};
        if (box.IsVoid()) continue;
        box.Get(k.x0, k.y0, k.x1, k.y1);
        k = k.Widened();
    }
    const BoxIndex index(near);
    auto run = [](int i) { return (i - 1) / kEdgesTestedTogether; };
    std::vector<bool> second(static_cast<size_t>(n) + 1, false);
    std::vector<std::pair<int, int>> across;
    std::vector<int> meeting;
    for (int i = 1; i <= n; ++i) {
        if (boxes[static_cast<size_t>(i)].IsVoid()) continue;
        index.Meeting(near[static_cast<size_t>(i - 1)], meeting);
        for (int m : meeting) {
            const int j = m + 1;
            if (j <= i || run(j) == run(i)) continue;
            if (boxes[static_cast<size_t>(i)].IsOut(boxes[static_cast<size_t>(j)])) continue;
            across.emplace_back(i, j);
            second[static_cast<size_t>(j)] = true;
        }
    }
    for (int start = 1; start <= n; start += kEdgesTestedTogether) {
        std::vector<int> runEdges;
        for (int i = start; i <= std::min(n, start + kEdgesTestedTogether - 1); ++i) runEdges.push_back(i);
        if (test(runEdges)) return true;
        if (start > 1 && !second[static_cast<size_t>(start)]) across.emplace_back(1, start);
    }
    for (const auto& [i, j] : across)
        if (test({i, j})) return true;
    return false;
}

// The kernel's checks of one face and of every shape in it, run as its analyser runs them, but with each vertex
// and edge checked in a face of one of its edges and each wire's test for crossing itself made by runs of its edges
// (see FaceValid).
class FaceCheck {
public:
    explicit FaceCheck(const TopoDS_Face& face) : face_(face) {
        Collect(face);
        PutInFacesOfOneEdge();
    }

    bool Valid() {
        for (int i = 1; i <= shapes_.Extent(); ++i) {
            const TopoDS_Shape& sub = shapes_.FindKey(i);
            if (sub.ShapeType() == TopAbs_EDGE) CheckEdge(sub);
            else if (sub.ShapeType() == TopAbs_FACE) CheckFace(sub);
        }
        return Verdict(face_);
    }

private:
    // Every shape of the face, each with the check of its kind, geometric controls on.
    void Collect(const TopoDS_Shape& sub) {
        if (shapes_.Contains(sub)) return;
        Handle(BRepCheck_Result) r;
        switch (sub.ShapeType()) {
            case TopAbs_VERTEX: r = new BRepCheck_Vertex(TopoDS::Vertex(sub)); break;
            case TopAbs_EDGE: {
                Handle(BRepCheck_Edge) e = new BRepCheck_Edge(TopoDS::Edge(sub));
                e->GeometricControls(true);
                r = e;
                break;
            }
            case TopAbs_WIRE: {
                // The wire's test for crossing itself is made apart (SelfIntersecting); the rest as the analyser
                // makes it.
                Handle(BRepCheck_Wire) w = new BRepCheck_Wire(TopoDS::Wire(sub));
                w->GeometricControls(false);
                r = w;
                break;
            }
            case TopAbs_FACE: {
                Handle(BRepCheck_Face) f = new BRepCheck_Face(TopoDS::Face(sub));
                f->GeometricControls(true);
                r = f;
                break;
            }
            default: break;
        }
        if (!r.IsNull()) r->SetParallel(false);
        shapes_.Add(sub);
        results_.push_back(r);
        for (TopoDS_Iterator it(sub); it.More(); it.Next()) Collect(it.Value());
    }

    // Each edge's face of its own, an empty copy of the face holding it alone; each vertex is checked in its
    // first edge's.
    void PutInFacesOfOneEdge() {
        BRep_Builder builder;
        for (TopExp_Explorer ex(face_, TopAbs_EDGE); ex.More(); ex.Next()) {
            if (context_.IsBound(ex.Current())) continue;
            TopoDS_Face alone = TopoDS::Face(face_.EmptyCopied());
            TopoDS_Wire wire;
            builder.MakeWire(wire);
            builder.Add(wire, ex.Current());
            builder.Add(alone, wire);
            context_.Bind(ex.Current(), alone);
            for (TopoDS_Iterator v(ex.Current()); v.More(); v.Next())
                if (!context_.IsBound(v.Value())) context_.Bind(v.Value(), alone);
        }
    }

    const Handle(BRepCheck_Result) & Result(const TopoDS_Shape& sub) const {
        return results_[static_cast<size_t>(shapes_.FindIndex(sub) - 1)];
    }
    const TopoDS_Shape& InContext(const TopoDS_Shape& sub) const {
        const TopoDS_Shape* c = context_.Seek(sub);
        return c ? *c : static_cast<const TopoDS_Shape&>(face_);
    }

    // The sub-shape checked in `in`; a check that throws fails it there and its owner.
    void CheckIn(const TopoDS_Shape& sub, const TopoDS_Shape& in, const Handle(BRepCheck_Result) & owner,
                 const TopoDS_Shape& ownerShape) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        for (TopExp_Explorer e(in, TopAbs_EDGE); e.More(); e.Next()) ++faceCheckContextEdges;
        try {
            r->InContext(in);
        } catch (const Standard_Failure&) {
            if (!owner.IsNull()) owner->SetFailStatus(ownerShape);
            if (!r.IsNull()) {
                r->SetFailStatus(sub);
                r->SetFailStatus(in);
            }
        }
    }

    // An edge's polygon on its triangulation, and its vertices in the edge.
    void CheckEdge(const TopoDS_Shape& sub) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        try {
            const BRepCheck_Status st =
                Handle(BRepCheck_Edge)::DownCast(r)->CheckPolygonOnTriangulation(TopoDS::Edge(sub));
            if (st != BRepCheck_NoError) Handle(BRepCheck_Edge)::DownCast(r)->SetStatus(st);
        } catch (const Standard_Failure&) {
            if (!r.IsNull()) r->SetFailStatus(sub);
        }
        TopTools_MapOfShape seen;
        for (TopExp_Explorer v(sub, TopAbs_VERTEX); v.More(); v.Next())
            if (seen.Add(v.Current())) CheckIn(v.Current(), sub, r, sub);
    }

    // The face's vertices and edges, each in its face of one edge: whether every edge has a sound curve on the
    // surface, which the orientation of the wires needs.
    bool CheckVerticesAndEdges(const TopoDS_Shape& sub) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        TopTools_MapOfShape seen;
        for (TopExp_Explorer v(sub, TopAbs_VERTEX); v.More(); v.Next())
            if (seen.Add(v.Current())) CheckIn(v.Current(), InContext(v.Current()), r, sub);
        bool wires = true;
        seen.Clear();
        for (TopExp_Explorer e(sub, TopAbs_EDGE); e.More(); e.Next()) {
            if (!seen.Add(e.Current())) continue;
            const TopoDS_Shape& in = InContext(e.Current());
            CheckIn(e.Current(), in, r, sub);
            const Handle(BRepCheck_Result)& er = Result(e.Current());
            if (wires && er->IsStatusOnShape(in)) {
                for (BRepCheck_ListIteratorOfListOfStatus st(er->StatusOnShape(in)); st.More(); st.Next()) {
                    const BRepCheck_Status v = st.Value();
                    if (v == BRepCheck_NoCurveOnSurface || v == BRepCheck_InvalidCurveOnSurface ||
                        v == BRepCheck_InvalidRange || v == BRepCheck_InvalidCurveOnClosedSurface) {
                        wires = false;
                        break;
                    }
                }
            }
        }
        return wires;
    }

    // The face's wires in the face as it stands: whether each came through without a fault.
    bool CheckWires(const TopoDS_Shape& sub, bool oriented) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        for (TopExp_Explorer w(sub, TopAbs_WIRE); w.More(); w.Next()) {
            const Handle(BRepCheck_Result)& wr = Result(w.Current());
            try {
                // A wire that crosses itself is found wanting there, and checked no further.
                if (SelfIntersecting(TopoDS::Wire(w.Current()), TopoDS::Face(sub), wirePairsHeld)) {
                    wr->SetFailStatus(sub);
                    oriented = false;
                    continue;
                }
                wr->InContext(sub);
                if (oriented && wr->IsStatusOnShape(sub)) {
                    for (BRepCheck_ListIteratorOfListOfStatus st(wr->StatusOnShape(sub)); st.More(); st.Next())
                        if (st.Value() != BRepCheck_NoError) {
                            oriented = false;
                            break;
                        }
                }
            } catch (const Standard_Failure&) {
                if (!r.IsNull()) r->SetFailStatus(sub);
                if (!wr.IsNull()) {
                    wr->SetFailStatus(w.Current());
                    wr->SetFailStatus(sub);
                }
            }
        }
        return oriented;
    }

    // The orientation of the face's wires, where its edges and wires allow it to be worked out.
    void CheckOrientation(const TopoDS_Shape& sub, bool orientable) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        try {
            const Handle(BRepCheck_Face) fr = Handle(BRepCheck_Face)::DownCast(r);
            if (orientable) fr->OrientationOfWires(true);
            else fr->SetUnorientable();
        } catch (const Standard_Failure&) {
            if (!r.IsNull()) r->SetFailStatus(sub);
            for (TopExp_Explorer w(sub, TopAbs_WIRE); w.More(); w.Next()) {
                const Handle(BRepCheck_Result)& wr = Result(w.Current());
                if (!wr.IsNull()) {
                    wr->SetFailStatus(w.Current());
                    wr->SetFailStatus(sub);
                    r->SetFailStatus(w.Current());
                }
            }
        }
    }

    void CheckFace(const TopoDS_Shape& sub) {
        const bool wires = CheckVerticesAndEdges(sub);
        const bool oriented = CheckWires(sub, wires);
        CheckOrientation(sub, wires && oriented);
    }

    // Whether the sub-shapes of `type` came through where they were checked for s: in s, or (alone) in their
    // faces of one edge.
    bool SubsValid(const TopoDS_Shape& s, TopAbs_ShapeEnum type, bool alone) const {
        for (TopExp_Explorer ex(s, type); ex.More(); ex.Next()) {
            const Handle(BRepCheck_Result)& r = Result(ex.Current());
            const TopoDS_Shape& in = alone ? InContext(ex.Current()) : s;
            if (!r->IsStatusOnShape(in)) break;
            for (BRepCheck_ListIteratorOfListOfStatus st(r->StatusOnShape(in)); st.More(); st.Next())
                if (st.Value() != BRepCheck_NoError) return false;
        }
        return true;
    }

    // The verdict as the analyser draws it: each shape's own first status, its sub-shapes', and the statuses of the
    // edge's vertices in the edge and of the face's wires, edges and vertices where they were checked for it.
    bool Verdict(const TopoDS_Shape& s) const {
        const Handle(BRepCheck_Result)& r = Result(s);
        if (!r.IsNull() && r->Status().First() != BRepCheck_NoError) return false;
        for (TopoDS_Iterator it(s); it.More(); it.Next())
            if (!Verdict(it.Value())) return false;
        if (s.ShapeType() == TopAbs_EDGE) return SubsValid(s, TopAbs_VERTEX, false);
        if (s.ShapeType() == TopAbs_FACE)
            return SubsValid(s, TopAbs_WIRE, false) && SubsValid(s, TopAbs_EDGE, true) &&
                   SubsValid(s, TopAbs_VERTEX, true);
        return true;
    }

    const TopoDS_Face& face_;
    TopTools_IndexedMapOfShape shapes_;
    std::vector<Handle(BRepCheck_Result)> results_;
    TopTools_DataMapOfShapeShape context_;
};

}  // namespace

// Whether the kernel's checker finds the face valid, by the checks its analyser makes and the verdict it draws
// from them, with each vertex and edge checked on the face's surface in a face of one of its edges alone rather
// than in the whole face. Those checks read the sub-shape, the surface, its placement and the face's tolerance;
// only the analyser's finding of the sub-shape among all the face's before checking it walks every edge, for each
// vertex and edge. The wires are checked in the face as they stand but for their test for crossing themselves,
// made by runs of their edges (SelfIntersecting); the face itself as it stands.
bool FaceValid(const TopoDS_Face& face) { return FaceCheck(face).Valid(); }

long FaceCheckContextEdges() { return faceCheckContextEdges; }
long WirePairsHeld() { return wirePairsHeld; }

}  // namespace simhost::geom
