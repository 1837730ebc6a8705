// Sweeps: a closed section carried along a chain of curves or edges, protrusion or cut.
#include <algorithm>
#include <cmath>

#include <BRepAdaptor_CompCurve.hxx>
#include <BRepAdaptor_Curve.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepOffsetAPI_MakePipeShell.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Curve.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>

#include "platform/math_constants.h"
#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

namespace {

gp_Pnt StartOf(const TopoDS_Edge& e) { return BRep_Tool::Pnt(TopExp::FirstVertex(e, true)); }
gp_Pnt EndOf(const TopoDS_Edge& e) { return BRep_Tool::Pnt(TopExp::LastVertex(e, true)); }

// The edges of the curves, each once, joined end to end into one chain that starts where the first curve
// starts (or at the chain end nearest to it).
Status TrajectoryWire(const Shape& shape, const std::vector<int>& curveIds, TopoDS_Wire& wire) {
    if (!shape.impl_) return Status::Fail("the model has no curves");
    if (curveIds.empty()) return Status::Fail("the trajectory has no curves");
    std::set<int> wanted(curveIds.begin(), curveIds.end());
    std::vector<TopoDS_Edge> edges;
    auto add = [&](const TopoDS_Edge& e) {
        for (const TopoDS_Edge& have : edges)
            if (have.IsSame(e)) return;
        edges.push_back(e);
    };
    for (int id : curveIds) {
        const CurveItem* c = shape.impl_->Curve(id);
        if (!c) {
            // An edge of the solid serves as well.
            const TopoDS_Edge* e = shape.impl_->Edge(id);
            if (!e) return Status::Fail("curve " + std::to_string(id) + " is not in the model");
            add(*e);
            continue;
        }
        if (!c->edge.IsNull()) {
            add(c->edge);
            continue;
        }
        // A composite whose entity curves are all listed as well adds nothing of its own.
        bool covered = !c->parts.empty();
        for (int part : c->parts) covered = covered && wanted.count(part);
        if (covered) continue;
        for (const auto& [e, reversed] : c->chain) add(reversed ? TopoDS::Edge(e.Reversed()) : e);
    }
    if (edges.empty()) return Status::Fail("the trajectory has no curves");

    double scale = 1;
    for (const TopoDS_Edge& e : edges) scale = std::max(scale, StartOf(e).Distance(EndOf(e)));
    const double tol = 1e-7 * scale + 1e-9;
    std::vector<TopoDS_Edge> chain{edges.front()};
    std::vector<bool> used(edges.size(), false);
    used[0] = true;
    for (bool grown = true; grown;) {
        grown = false;
        for (size_t i = 0; i < edges.size(); ++i) {
            if (used[i]) continue;
            const TopoDS_Edge& e = edges[i];
            const gp_Pnt tail = EndOf(chain.back()), head = StartOf(chain.front());
            if (StartOf(e).Distance(tail) <= tol) chain.push_back(e);
            else if (EndOf(e).Distance(tail) <= tol) chain.push_back(TopoDS::Edge(e.Reversed()));
            else if (EndOf(e).Distance(head) <= tol) chain.insert(chain.begin(), e);
            else if (StartOf(e).Distance(head) <= tol) chain.insert(chain.begin(), TopoDS::Edge(e.Reversed()));
            else continue;
            used[i] = grown = true;
        }
    }
    for (bool u : used)
        if (!u) return Status::Fail("the trajectory's curves do not join into one chain");
    // An open chain runs from the end nearer to where the first listed curve starts.
    const gp_Pnt first = StartOf(edges.front());
    const bool closed = StartOf(chain.front()).Distance(EndOf(chain.back())) <= tol;
    if (!closed && EndOf(chain.back()).Distance(first) < StartOf(chain.front()).Distance(first)) {
        std::vector<TopoDS_Edge> back;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) back.push_back(TopoDS::Edge(it->Reversed()));
        chain = back;
    }
    BRepBuilderAPI_MakeWire mw;
    for (const TopoDS_Edge& e : chain) {
        mw.Add(e);
        if (!mw.IsDone()) return Status::Fail("the trajectory's curves do not join into one chain");
    }
    wire = mw.Wire();
    return Status::Ok();
}

// How far an edge's tangent turns along its curve (radians, summed over its length), sampled four times a span of
// the curve: the samples' parameters with the turning up to each.
struct SweepTurning {
    double total = 0;
    std::vector<double> params, turned;  // the samples, with the turning up to each
};

SweepTurning TangentTurning(const TopoDS_Edge& e) {
    SweepTurning t;
    BRepAdaptor_Curve c(e);
    const double a = c.FirstParameter(), b = c.LastParameter();
    const int spans = c.NbIntervals(GeomAbs_C3);
    TColStd_Array1OfReal knots(1, spans + 1);
    c.Intervals(knots, GeomAbs_C3);
    const int perSpan = spans > 1 ? 4 : 64;
    gp_Vec previous;
    bool have = false;
    for (int i = 1; i <= spans; ++i)
        for (int k = i == 1 ? 0 : 1; k <= perSpan; ++k) {
            const double u = knots(i) + (knots(i + 1) - knots(i)) * k / perSpan;
            gp_Pnt p;
            gp_Vec d;
            c.D1(std::min(std::max(u, a), b), p, d);
            if (d.Magnitude() <= gp::Resolution()) continue;
            if (have) t.total += previous.Angle(d);
            previous = d;
            have = true;
            t.params.push_back(u);
            t.turned.push_back(t.total);
        }
    return t;
}

// How many times round an edge's tangent may turn and the edge still be swept whole, by a sweep and by a cut.
// Along a longer one (a helix of many turns) the kernel loses its way: the frame law of a sweep normal to the
// trajectory cannot be made past some eight turns, and the surface it makes of many turns is one whose measure
// is far out; and the boolean of a solid with a tool face that winds round it more than twice misjudges which
// side of the split faces is inside, so that a cut takes nothing.
constexpr double kSweepTurnsWhole = 4;
constexpr double kCutTurnsWhole = 2;

// The spine with every edge whose tangent turns more than `turnsWhole` times round cut into pieces that turn once
// round at most; the shape the pieces make is the edge's.
TopoDS_Wire SpineOfSweepablePieces(const TopoDS_Wire& spine, double turnsWhole) {
    constexpr double kOnce = kTwoPi;
    const double whole = turnsWhole * kOnce;
    std::vector<TopoDS_Edge> edges;
    bool any = false;
    for (BRepTools_WireExplorer ex(spine); ex.More(); ex.Next()) {
        const TopoDS_Edge& e = ex.Current();
        const SweepTurning t = TangentTurning(e);
        if (t.total <= whole || t.params.size() < 2) {
            edges.push_back(e);
            continue;
        }
        double first = 0, last = 0;
        const Handle(Geom_Curve) curve = BRep_Tool::Curve(e, first, last);
        if (curve.IsNull()) {
            edges.push_back(e);
            continue;
        }
        // The pieces run with the curve's parameter; a reversed edge is cut the same way and put back reversed.
        // The first piece turns a quarter of a turn, the others equal shares of the rest: no joint between pieces
        // lies in the plane of the section, where the model's edges that the section was drawn on often run
        // too (a rod's seam under a groove drawn at its start), which the boolean cannot sort out.
        const double lead = kOnce / 4;
        const int pieces = static_cast<int>(std::ceil((t.total - lead) / kOnce));
        std::vector<double> cuts{first};
        size_t j = 1;
        // The shares run from the end the wire starts at.
        const bool reversed = e.Orientation() == TopAbs_REVERSED;
        std::vector<double> shares;
        for (int k = 0; k < pieces; ++k) {
            const double share = lead + (t.total - lead) * k / pieces;
            shares.push_back(reversed ? t.total - share : share);
        }
        std::sort(shares.begin(), shares.end());
        for (double share : shares) {
            while (j + 1 < t.turned.size() && t.turned[j] < share) ++j;
            const double span = t.turned[j] - t.turned[j - 1];
            const double f = span > 0 ? (share - t.turned[j - 1]) / span : 0;
            cuts.push_back(t.params[j - 1] + f * (t.params[j] - t.params[j - 1]));
        }
        cuts.push_back(last);
        TopoDS_Vertex from = TopExp::FirstVertex(e), to = TopExp::LastVertex(e);
        std::vector<TopoDS_Edge> run;
        TopoDS_Vertex start = from;
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            const bool end = k + 2 == cuts.size();
            const TopoDS_Vertex stop = end ? to : BRepBuilderAPI_MakeVertex(curve->Value(cuts[k + 1])).Vertex();
            BRepBuilderAPI_MakeEdge piece(curve, start, stop, cuts[k], cuts[k + 1]);
            if (!piece.IsDone()) return spine;
            run.push_back(piece.Edge());
            start = stop;
        }
        if (reversed) {
            std::reverse(run.begin(), run.end());
            for (TopoDS_Edge& r : run) r.Reverse();
        }
        edges.insert(edges.end(), run.begin(), run.end());
        any = true;
    }
    if (!any) return spine;
    BRepBuilderAPI_MakeWire mw;
    for (const TopoDS_Edge& e : edges) {
        mw.Add(e);
        if (!mw.IsDone()) return spine;
    }
    return mw.Wire();
}

Frame StartFrame(const TopoDS_Wire& wire) {
    BRepAdaptor_CompCurve c(wire);
    gp_Pnt p;
    gp_Vec d1, d2;
    c.D2(c.FirstParameter(), p, d1, d2);
    const Vec3 t = Normalized(V(d1));
    Vec3 n = V(d2) - t * Dot(V(d2), t);
    if (Length(n) <= 1e-9 * std::max(1.0, Length(V(d2)))) return PlaneFrame(V(p), t, Vec3{1, 0, 0});
    Frame f;
    f.origin = V(p);
    f.z = t;
    f.x = Normalized(n);
    f.y = Cross(f.z, f.x);
    return f;
}

// One closed wire swept along the spine into a solid; the faces its edges sweep are named after them.
Status PipeSolid(const TopoDS_Wire& spine, const TopoDS_Wire& profile, const SweepOp& op,
                 const std::vector<std::pair<TopoDS_Edge, std::string>>& names, std::vector<Tracked>* tracked,
                 TopoDS_Shape& solid) {
    BRepOffsetAPI_MakePipeShell pipe(spine);
    switch (op.mode) {
        case SweepFrameMode::NormalToTrajectory: pipe.SetMode(Standard_False); break;
        case SweepFrameMode::Frenet: pipe.SetMode(Standard_True); break;
        case SweepFrameMode::Pivot: pipe.SetMode(gp_Dir(GV(op.pivotNormal))); break;
    }
    pipe.Add(profile, Standard_False, Standard_False);
    pipe.Build();
    if (!pipe.IsDone()) return Status::Fail("the kernel cannot sweep the section along the trajectory");
    if (!pipe.MakeSolid()) return Status::Fail("the swept section does not close into a solid");
    solid = pipe.Shape();
    if (!BRepCheck_Analyzer(solid).IsValid()) return Status::Fail("the sweep makes no valid solid");
    if (Volume(solid) < 0) solid.Reverse();
    if (tracked) {
        for (const auto& [edge, name] : names) {
            int k = 0;
            for (TopTools_ListIteratorOfListOfShape it(pipe.Generated(edge)); it.More(); it.Next())
                if (it.Value().ShapeType() == TopAbs_FACE)
                    tracked->push_back({it.Value(), 0, name + (k++ ? "/" + std::to_string(k) : std::string())});
        }
        int cap = 0;
        for (const TopoDS_Shape& end : {pipe.FirstShape(), pipe.LastShape()}) {
            ++cap;
            for (TopExp_Explorer ex(solid, TopAbs_FACE); ex.More(); ex.Next()) {
                bool onEnd = true;
                for (TopExp_Explorer ee(ex.Current(), TopAbs_EDGE); ee.More() && onEnd; ee.Next()) {
                    bool found = false;
                    for (TopExp_Explorer ew(end, TopAbs_EDGE); ew.More() && !found; ew.Next())
                        found = ew.Current().IsSame(ee.Current());
                    onEnd = found;
                }
                if (onEnd) tracked->push_back({ex.Current(), 0, "cap" + std::to_string(cap)});
            }
        }
    }
    return Status::Ok();
}

}  // namespace

Status TrajectoryStart(const Shape& shape, const std::vector<int>& curveIds, Frame& frame) {
    try {
        TopoDS_Wire wire;
        Status st = TrajectoryWire(shape, curveIds, wire);
        if (!st) return st;
        frame = StartFrame(wire);
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Sweep(const Shape& prev, const SweepOp& op, IdTable& ids, Shape& out) {
    try {
        TopoDS_Wire spine;
        Status st = TrajectoryWire(prev, op.curveIds, spine);
        if (!st) return st;
        spine = SpineOfSweepablePieces(spine, op.cut ? kCutTurnsWhole : kSweepTurnsWhole);
        std::vector<Piece> pieces;
        std::vector<Chain> chains;
        st = MakePieces(op.section, pieces);
        if (!st) return st;
        if (pieces.empty()) return Status::Fail("the section is empty");
        st = MakeChains(pieces, chains);
        if (!st) return st;
        for (const Chain& c : chains)
            if (!c.closed) return Status::Fail("a sweep needs closed loops");
        std::vector<ProfileFace> faces;
        st = MakeFaces(op.section, pieces, chains, faces);
        if (!st) return st;

        BRep_Builder b;
        TopoDS_Compound tool;
        b.MakeCompound(tool);
        std::vector<Tracked> toolFaces;
        for (const ProfileFace& pf : faces) {
            const TopoDS_Wire outer = BRepTools::OuterWire(pf.face);
            std::vector<TopoDS_Wire> holes;
            for (TopExp_Explorer ex(pf.face, TopAbs_WIRE); ex.More(); ex.Next())
                if (!ex.Current().IsSame(outer)) holes.push_back(TopoDS::Wire(ex.Current()));
            TopoDS_Shape solid;
            st = PipeSolid(spine, outer, op, pf.edgeNames, holes.empty() ? &toolFaces : nullptr, solid);
            if (!st) return st;
            for (const TopoDS_Wire& hole : holes) {
                TopoDS_Shape inner;
                st = PipeSolid(spine, hole, op, pf.edgeNames, nullptr, inner);
                if (!st) return st;
                BRepAlgoAPI_Cut cut(solid, inner);
                if (!cut.IsDone() || cut.HasErrors()) return Status::Fail("the section's hole cannot be swept");
                solid = cut.Shape();
            }
            b.Add(tool, solid);
        }
        return Combine(prev, op.cut, tool, toolFaces, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
