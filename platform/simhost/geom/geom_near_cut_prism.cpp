// The prism road. A tool that is a right prism (two plane caps facing along a direction n, the other faces ruled
// along n) which passes cleanly through plane faces of the base lying across n (its outline at each such plane
// well inside the face's material, no other face of the base near it) cuts a hole whose shape is known without a
// split: each face it passes through gains the outline at its plane as a loop, and the tool's side faces cut
// short at those planes are the hole's walls. A tool whose cap lies inside the part (a pocket) keeps that cap
// as the pocket's floor. Anything else goes to the split.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include <BOPAlgo_Builder.hxx>
#include <BOPTools_AlgoTools.hxx>
#include <BOPTools_AlgoTools3D.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepAdaptor_Curve.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepLib.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_Curve.hxx>
#include <IntTools_Context.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_DataMapOfShapeInteger.hxx>
#include <TopTools_DataMapOfShapeShape.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "platform/simhost/geom/geom_near_cut_work.h"

namespace simhost::geom::nearcut {

namespace {

constexpr double kParallel = 1e-9;   // sine of the angle under which two directions count as parallel
constexpr double kSameLevel = 1e-9;  // a cap this close to a plane lies on it

// The normal of plane face `f` facing out of its solid, and a point of its plane.
bool PlaneFacing(const TopoDS_Face& f, gp_Dir& out, gp_Pnt& at) {
    BRepAdaptor_Surface s(f, false);
    if (s.GetType() != GeomAbs_Plane) return false;
    const gp_Pln pl = s.Plane();
    gp_Vec n = gp_Vec(pl.Position().XDirection()).Crossed(gp_Vec(pl.Position().YDirection()));
    if (f.Orientation() == TopAbs_REVERSED) n.Reverse();
    out = gp_Dir(n);
    at = pl.Location();
    return true;
}

double LevelOf(const gp_Pnt& p, const gp_Dir& n) { return gp_Vec(p.XYZ()).Dot(gp_Vec(n)); }

bool Parallel(const gp_Dir& a, const gp_Dir& b) { return gp_Vec(a).Crossed(gp_Vec(b)).Magnitude() < kParallel; }

// Whether the side face's surface is ruled along `n`: a plane holding the direction, a cylinder about it, or a
// surface drawn along it.
bool RuledAlong(const TopoDS_Face& f, const gp_Dir& n) {
    BRepAdaptor_Surface s(f, false);
    switch (s.GetType()) {
        case GeomAbs_Plane: return std::abs(gp_Dir(s.Plane().Axis().Direction()).Dot(n)) < kParallel;
        case GeomAbs_Cylinder: return Parallel(s.Cylinder().Axis().Direction(), n);
        case GeomAbs_SurfaceOfExtrusion: return Parallel(s.Direction(), n);
        default: return false;
    }
}

// Where a point of a side face ruled along `n` moves in the surface's parameters when moved by `delta` along `n`.
gp_Vec2d ShiftAlong(const TopoDS_Face& f, const gp_Dir& n, double delta) {
    BRepAdaptor_Surface s(f, false);
    const gp_Vec d = gp_Vec(n) * delta;
    switch (s.GetType()) {
        case GeomAbs_Plane:
            return gp_Vec2d(d.Dot(gp_Vec(s.Plane().Position().XDirection())),
                            d.Dot(gp_Vec(s.Plane().Position().YDirection())));
        case GeomAbs_Cylinder: return gp_Vec2d(0, d.Dot(gp_Vec(s.Cylinder().Axis().Direction())));
        default: return gp_Vec2d(0, d.Dot(gp_Vec(s.Direction())));
    }
}

// A solid of the tool read as a prism along n.
struct PrismSolid {
    TopoDS_Solid solid;
    Bnd_Box box;
    TopoDS_Face cap[2];  // as the tool holds them: [0] facing -n at the low level, [1] facing +n at the high one
    double level[2] = {0, 0};
    TopTools_IndexedMapOfShape capEdges[2];
    std::vector<int> sides;              // indices of the side faces among the tool's faces
    TopTools_IndexedMapOfShape upright;  // the side faces' edges along n
    // The levels the cut runs between, whether each is the cap's own level, whether the cap bounds the result.
    double cut[2] = {0, 0};
    bool own[2] = {false, false}, keep[2] = {false, false};
    std::vector<std::pair<int, int>> crossed;  // (near face, end 0 low or 1 high) the solid passes through
};

// What the prism road works with.
struct PrismWork {
    gp_Dir n;
    double margin = 0;
    std::vector<PrismSolid> solids;
    TopTools_DataMapOfShapeInteger toolIndex;
};

// Solid `s` of the tool as a prism along n: two caps with one loop each, every other face ruled along n with one
// loop of one edge on each cap and two along n.
bool ReadPrismSolid(const NearCutWork& w, PrismWork& pw, PrismSolid& ps) {
    std::vector<int> faces;
    for (TopExp_Explorer ex(ps.solid, TopAbs_FACE); ex.More(); ex.Next()) {
        const int* i = pw.toolIndex.Seek(ex.Current());
        if (!i) return false;
        const TopoDS_Face& f = w.toolFaces[*i];
        if (!f.Location().IsIdentity()) return false;
        TopLoc_Location l;
        BRep_Tool::Surface(f, l);
        if (!l.IsIdentity()) return false;
        gp_Dir out;
        gp_Pnt at;
        if (PlaneFacing(f, out, at) && Parallel(out, pw.n)) {
            const int k = out.Dot(pw.n) < 0 ? 0 : 1;
            if (!ps.cap[k].IsNull()) return false;
            ps.cap[k] = f;
            ps.level[k] = LevelOf(at, pw.n);
            continue;
        }
        if (!RuledAlong(f, pw.n)) return false;
        ps.sides.push_back(*i);
    }
    if (ps.cap[0].IsNull() || ps.cap[1].IsNull() || ps.level[1] - ps.level[0] <= pw.margin) return false;
    for (int k = 0; k < 2; ++k) {
        int wires = 0;
        for (TopoDS_Iterator it(ps.cap[k], false, false); it.More(); it.Next(), ++wires)
            if (it.Value().ShapeType() != TopAbs_WIRE) return false;
        if (wires != 1) return false;
        TopExp::MapShapes(ps.cap[k], TopAbs_EDGE, ps.capEdges[k]);
        if (ps.capEdges[k].Extent() != static_cast<int>(ps.sides.size())) return false;
    }
    TopTools_MapOfShape onCaps[2];
    for (int i : ps.sides) {
        const TopoDS_Face& f = w.toolFaces[i];
        int wires = 0, ends[2] = {0, 0}, along = 0;
        for (TopoDS_Iterator it(f, false, false); it.More(); it.Next(), ++wires) {
            if (it.Value().ShapeType() != TopAbs_WIRE) return false;
            for (TopoDS_Iterator e(it.Value(), false, false); e.More(); e.Next()) {
                if (e.Value().ShapeType() != TopAbs_EDGE) return false;
                const TopoDS_Edge& edge = TopoDS::Edge(e.Value());
                double p0 = 0, p1 = 0;
                if (BRep_Tool::CurveOnSurface(edge, TopoDS::Face(f.Oriented(TopAbs_FORWARD)), p0, p1).IsNull())
                    return false;
                bool onCap = false;
                for (int k = 0; k < 2; ++k)
                    if (ps.capEdges[k].Contains(edge)) {
                        if (!onCaps[k].Add(edge)) return false;
                        ++ends[k], onCap = true;
                    }
                if (onCap) continue;
                TopLoc_Location l;
                double a = 0, b = 0;
                if (BRep_Tool::Degenerated(edge) || BRep_Tool::Curve(edge, l, a, b).IsNull() || !l.IsIdentity())
                    return false;
                BRepAdaptor_Curve c(edge);
                if (c.GetType() != GeomAbs_Line || !Parallel(c.Line().Direction(), pw.n)) return false;
                ps.upright.Add(edge);
                ++along;
            }
        }
        if (wires != 1 || ends[0] != 1 || ends[1] != 1 || along != 2) return false;
    }
    for (int k = 0; k < 2; ++k)
        for (int e = 1; e <= ps.capEdges[k].Extent(); ++e) {
            TopLoc_Location l;
            double a = 0, b = 0;
            if (BRep_Tool::Curve(TopoDS::Edge(ps.capEdges[k](e)), l, a, b).IsNull() || !l.IsIdentity()) return false;
        }
    return true;
}

// Which faces the solid passes through and between which levels it takes material: through two faces, the
// lower facing -n and the upper +n with the caps beyond them or on them; or into one face with the other cap
// inside the part.
bool PlaceThroughFaces(const NearCutWork& w, const PrismWork& pw, PrismSolid& ps, const std::vector<double>& levels,
                       const std::vector<int>& facing) {
    Bnd_Box box = ps.box;
    box.Enlarge(1e-4 * (1 + std::sqrt(w.toolBox.SquareExtent())));
    std::vector<int> met;
    for (size_t i = 0; i < w.nearFaces.size(); ++i)
        if (!w.base.FaceBox(w.nearIndex[i]).IsOut(box)) met.push_back(static_cast<int>(i));
    if (met.empty() || met.size() > 2) return false;
    std::sort(met.begin(), met.end(), [&](int a, int b) { return levels[a] < levels[b]; });
    auto onOrBeyond = [&](int k, double level) {
        return k == 0 ? ps.level[0] <= level + kSameLevel : ps.level[1] >= level - kSameLevel;
    };
    if (met.size() == 2) {
        if (facing[met[0]] != 0 || facing[met[1]] != 1) return false;
        if (levels[met[1]] - levels[met[0]] <= pw.margin) return false;
        for (int k = 0; k < 2; ++k) {
            if (!onOrBeyond(k, levels[met[k]])) return false;
            ps.cut[k] = levels[met[k]];
            ps.crossed.push_back({met[k], k});
        }
    } else {
        const int k = facing[met[0]];  // the end the face is at; the other cap lies inside
        const int other = 1 - k;
        const double level = levels[met[0]];
        if (!onOrBeyond(k, level) || std::abs(ps.level[other] - level) <= pw.margin) return false;
        if ((k == 1) != (ps.level[other] < level)) return false;
        ps.cut[k] = level;
        ps.cut[other] = ps.level[other];
        ps.keep[other] = true;
        ps.crossed.push_back({met[0], k});
    }
    for (int k = 0; k < 2; ++k) {
        ps.own[k] = ps.keep[k] || std::abs(ps.cut[k] - ps.level[k]) <= kSameLevel;
        if (ps.own[k]) ps.cut[k] = ps.level[k];
    }
    return true;
}

// Whether the outline of cap `k` moved to the level of near face `i` lies inside the face's material, clear of
// every loop the face keeps by the margin.
bool OutlineClear(const NearCutWork& w, const PrismWork& pw, const PrismSolid& ps, int i, int k) {
    const TopoDS_Face& split = w.stands[i].split;
    const double delta = ps.cut[k] - ps.level[k];
    TopoDS_Shape outline;
    for (TopoDS_Iterator it(ps.cap[k]); it.More(); it.Next()) outline = it.Value();
    Bnd_Box box;
    BRepBndLib::Add(outline, box);
    gp_Trsf up, down;
    up.SetTranslation(gp_Vec(pw.n) * delta);
    down.SetTranslation(gp_Vec(pw.n) * -delta);
    box = box.Transformed(up);
    box.Enlarge(pw.margin);
    const TopLoc_Location back(down);
    for (TopExp_Explorer ex(split, TopAbs_EDGE); ex.More(); ex.Next()) {
        Bnd_Box eb;
        BRepBndLib::Add(ex.Current(), eb);
        if (eb.IsOut(box)) continue;
        BRepExtrema_DistShapeShape d(outline, ex.Current().Moved(back));
        if (!d.IsDone() || d.NbSolution() == 0 || d.Value() <= pw.margin) return false;
    }
    // One point of the outline inside the face: the outline crosses none of its loops, so all of it is.
    const TopoDS_Edge& e = TopoDS::Edge(ps.capEdges[k](1));
    BRepAdaptor_Curve c(e);
    const gp_Pnt p = c.Value(0.5 * (c.FirstParameter() + c.LastParameter())).Translated(gp_Vec(pw.n) * delta);
    BRepClass_FaceClassifier in(split, p, Precision::Confusion());
    return in.State() == TopAbs_IN;
}

// The new shapes of one solid: edges and vertices moved to the levels of the cut, and the side faces' edges
// along n cut short between them.
struct PrismBuild {
    TopTools_DataMapOfShapeShape edges, vertices[2];
};

TopoDS_Shape Mapped(const PrismBuild& b, const TopoDS_Shape& s) {
    const TopoDS_Shape* m = b.edges.Seek(s);
    return (m ? *m : s).Oriented(s.Orientation());
}

// A copy of wire `w` with its edges mapped, as the face that holds it holds it.
TopoDS_Wire MappedWire(const PrismBuild& b, const TopoDS_Shape& w) {
    BRep_Builder bb;
    TopoDS_Wire out;
    bb.MakeWire(out);
    for (TopoDS_Iterator it(w, false, false); it.More(); it.Next()) bb.Add(out, Mapped(b, it.Value()));
    out.Closed(w.Closed());
    out.Orientation(w.Orientation());
    return out;
}

// The face on the side face `f`'s surface between the levels of the cut; `f` itself where it spans just them.
TopoDS_Face SideBetween(const PrismBuild& b, const TopoDS_Face& f) {
    if (b.edges.IsEmpty()) return f;
    BRep_Builder bb;
    TopoDS_Face out = EmptyLike(f);
    for (TopoDS_Iterator it(f, false, false); it.More(); it.Next()) bb.Add(out, MappedWire(b, it.Value()));
    out.Orientation(f.Orientation());
    return out;
}

void BuildPrismEdges(const PrismWork& pw, const PrismSolid& ps, PrismBuild& b) {
    BRep_Builder bb;
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    TopExp::MapShapesAndAncestors(ps.solid, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
    auto sideOf = [&](const TopoDS_Shape& e) {
        for (const TopoDS_Shape& f : edgeFaces.FindFromKey(e))
            if (!f.IsSame(ps.cap[0]) && !f.IsSame(ps.cap[1])) return TopoDS::Face(f);
        return TopoDS_Face();
    };
    // The caps' vertices and edges moved to the levels of the cut.
    for (int k = 0; k < 2; ++k) {
        if (ps.own[k]) continue;
        const double delta = ps.cut[k] - ps.level[k];
        const gp_Vec move = gp_Vec(pw.n) * delta;
        TopTools_IndexedMapOfShape vs;
        TopExp::MapShapes(ps.cap[k], TopAbs_VERTEX, vs);
        for (int v = 1; v <= vs.Extent(); ++v) {
            const TopoDS_Vertex& old = TopoDS::Vertex(vs(v));
            TopoDS_Vertex nv;
            bb.MakeVertex(nv, BRep_Tool::Pnt(old).Translated(move), BRep_Tool::Tolerance(old));
            b.vertices[k].Bind(old, nv);
        }
        for (int i = 1; i <= ps.capEdges[k].Extent(); ++i) {
            const TopoDS_Edge e = TopoDS::Edge(ps.capEdges[k](i).Oriented(TopAbs_FORWARD));
            double first = 0, last = 0, pf = 0, pl = 0;
            TopLoc_Location l;
            const Handle(Geom_Curve) c = BRep_Tool::Curve(e, l, first, last);
            const TopoDS_Face side = TopoDS::Face(sideOf(e).Oriented(TopAbs_FORWARD));
            const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(e, side, pf, pl);
            const double tol = BRep_Tool::Tolerance(e);
            TopoDS_Edge ne;
            bb.MakeEdge(ne, Handle(Geom_Curve)::DownCast(c->Translated(move)), tol);
            TopLoc_Location sl;
            const Handle(Geom_Surface) surface = BRep_Tool::Surface(side, sl);
            bb.UpdateEdge(ne, Handle(Geom2d_Curve)::DownCast(pc->Translated(ShiftAlong(side, pw.n, delta))), surface,
                          sl, tol);
            TopoDS_Vertex v0, v1;
            TopExp::Vertices(e, v0, v1);
            const TopoDS_Vertex& n0 = TopoDS::Vertex(b.vertices[k].Find(v0));
            const TopoDS_Vertex& n1 = TopoDS::Vertex(b.vertices[k].Find(v1));
            bb.Add(ne, n0.Oriented(TopAbs_FORWARD));
            bb.Add(ne, n1.Oriented(TopAbs_REVERSED));
            bb.Range(ne, first, last);
            bb.UpdateVertex(n0, first, ne, BRep_Tool::Tolerance(n0));
            bb.UpdateVertex(n1, last, ne, BRep_Tool::Tolerance(n1));
            b.edges.Bind(e, ne);
        }
    }
    if (ps.own[0] && ps.own[1]) return;
    // The edges along n, cut short between the levels.
    for (int i = 1; i <= ps.upright.Extent(); ++i) {
        const TopoDS_Edge e = TopoDS::Edge(ps.upright(i).Oriented(TopAbs_FORWARD));
        double first = 0, last = 0;
        TopLoc_Location l;
        const Handle(Geom_Curve) c = BRep_Tool::Curve(e, l, first, last);
        TopoDS_Vertex v0, v1;
        TopExp::Vertices(e, v0, v1);
        const double z0 = LevelOf(c->Value(first), pw.n), z1 = LevelOf(c->Value(last), pw.n);
        const bool rising = z1 > z0;
        // The parameter at a level, and the vertex there.
        auto end = [&](int k, double& t, TopoDS_Vertex& v) {
            const bool atFirst = (k == 0) == rising;
            if (ps.own[k]) {
                t = atFirst ? first : last;
                v = atFirst ? v0 : v1;
                return;
            }
            t = first + (ps.cut[k] - z0) * (last - first) / (z1 - z0);
            v = TopoDS::Vertex(b.vertices[k].Find(atFirst ? v0 : v1));
        };
        double t[2];
        TopoDS_Vertex nv[2];
        end(0, t[0], nv[0]);
        end(1, t[1], nv[1]);
        const int lo = rising ? 0 : 1;  // which end comes first along the edge
        const double tol = BRep_Tool::Tolerance(e);
        TopoDS_Edge ne;
        bb.MakeEdge(ne, c, tol);
        TopTools_MapOfShape done;
        for (const TopoDS_Shape& fs : edgeFaces.FindFromKey(e)) {
            if (!done.Add(fs)) continue;
            const TopoDS_Face f = TopoDS::Face(fs.Oriented(TopAbs_FORWARD));
            TopLoc_Location sl;
            const Handle(Geom_Surface) surface = BRep_Tool::Surface(f, sl);
            double a = 0, z = 0;
            if (BRep_Tool::IsClosed(e, f))
                bb.UpdateEdge(ne, BRep_Tool::CurveOnSurface(e, f, a, z),
                              BRep_Tool::CurveOnSurface(TopoDS::Edge(e.Reversed()), f, a, z), surface, sl, tol);
            else bb.UpdateEdge(ne, BRep_Tool::CurveOnSurface(e, f, a, z), surface, sl, tol);
        }
        bb.Add(ne, nv[lo].Oriented(TopAbs_FORWARD));
        bb.Add(ne, nv[1 - lo].Oriented(TopAbs_REVERSED));
        bb.Range(ne, t[lo], t[1 - lo]);
        bb.UpdateVertex(nv[lo], t[lo], ne, BRep_Tool::Tolerance(nv[lo]));
        bb.UpdateVertex(nv[1 - lo], t[1 - lo], ne, BRep_Tool::Tolerance(nv[1 - lo]));
        b.edges.Bind(e, ne);
    }
}

// Whether the cut may grow the faces it passes through (those with `holes`) and the base's shell in place: the
// base is the last state of its line (its shell holds its faces and no more), its compound holds the one solid
// of that shell placed where it stands, and each face to grow is one the line made itself.
bool CanGrow(const NearCutWork& w, const std::vector<std::vector<TopoDS_Wire>>& holes) {
    const Shape::Impl& b = w.base;
    if (!b.growth || b.growth->shared || b.growthFaces != b.faces.Extent() ||
        w.baseShell.NbChildren() != b.growthFaces || !b.growth->shell.IsEqual(w.baseShell) ||
        w.S.ShapeType() != TopAbs_COMPOUND || w.S.NbChildren() != 1 || !w.S.Location().IsIdentity() ||
        w.S.Orientation() != TopAbs_FORWARD)
        return false;
    const std::vector<char>& owned = b.growth->owned;
    for (size_t i = 0; i < holes.size(); ++i) {
        if (holes[i].empty()) continue;
        const size_t index = static_cast<size_t>(w.nearIndex[i]);
        if (index < 1 || index > owned.size() || !owned[index - 1]) return false;
    }
    return true;
}

// The near faces and the tool's solids read as a prism cut: the near faces planes across one direction, each
// solid of the tool a prism along it passing cleanly through some of them.
bool ReadPrismCut(const NearCutWork& w, PrismWork& pw) {
    // The near faces: planes across one direction, placed where they stand, holding loops alone.
    std::vector<double> levels;
    std::vector<int> facing;
    for (size_t i = 0; i < w.nearFaces.size(); ++i) {
        const TopoDS_Face& f = w.nearFaces[i];
        gp_Dir out;
        gp_Pnt at;
        if (!f.Location().IsIdentity() || !PlaneFacing(f, out, at)) return false;
        // A face whose loops are known holds wires alone.
        if (!w.stands[i].loops)
            for (TopoDS_Iterator it(f, false, false); it.More(); it.Next())
                if (it.Value().ShapeType() != TopAbs_WIRE) return false;
        if (i == 0) pw.n = out;
        if (!Parallel(out, pw.n)) return false;
        levels.push_back(LevelOf(at, pw.n));
        facing.push_back(out.Dot(pw.n) < 0 ? 0 : 1);
    }
    for (size_t i = 0; i < w.toolFaces.size(); ++i) pw.toolIndex.Bind(w.toolFaces[i], static_cast<int>(i));
    for (size_t s = 0; s < w.toolSolids.size(); ++s) {
        PrismSolid& ps = pw.solids.emplace_back();
        ps.solid = w.toolSolids[s];
        ps.box = w.toolBoxes[s];
        pw.margin = 1e-4 * (1 + std::sqrt(ps.box.SquareExtent()));
        if (!ReadPrismSolid(w, pw, ps)) return false;
        Bnd_Box capBox;
        BRepBndLib::Add(ps.cap[0], capBox);
        pw.margin = 1e-4 * (1 + std::sqrt(capBox.SquareExtent()));
        if (!PlaceThroughFaces(w, pw, ps, levels, facing)) return false;
        for (const auto& [i, k] : ps.crossed)
            if (!OutlineClear(w, pw, ps, i, k)) return false;
    }
    return true;
}

// Each solid's own shapes: the tool's faces as they stand in the cut (`toolNow`, null where they go) and the loops
// the solids leave on the near faces they pass through (`holes`, by near face).
void MakePrismWallsAndLoops(const NearCutWork& w, const PrismWork& pw, std::vector<TopoDS_Face>& toolNow,
                            std::vector<std::vector<TopoDS_Wire>>& holes) {
    toolNow.assign(w.toolFaces.size(), TopoDS_Face());
    holes.assign(w.nearFaces.size(), {});
    for (const PrismSolid& ps : pw.solids) {
        PrismBuild b;
        BuildPrismEdges(pw, ps, b);
        for (int i : ps.sides) toolNow[i] = TopoDS::Face(SideBetween(b, w.toolFaces[i]).Reversed());
        for (int k = 0; k < 2; ++k)
            if (ps.keep[k]) toolNow[pw.toolIndex.Find(ps.cap[k])] = TopoDS::Face(ps.cap[k].Reversed());
        for (const auto& [i, k] : ps.crossed) {
            TopoDS_Shape outline;
            for (TopoDS_Iterator it(ps.cap[k], false, false); it.More(); it.Next()) outline = it.Value();
            TopoDS_Wire hole = MappedWire(b, outline);
            // The loop runs against the cap's; as stored in the face that is the other way once more for each
            // of the cap and the face that is turned.
            const bool turn =
                (ps.cap[k].Orientation() == TopAbs_REVERSED) == (w.nearFaces[i].Orientation() == TopAbs_REVERSED);
            if (turn) hole.Reverse();
            holes[i].push_back(hole);
        }
    }
}

// The faces a prism cut passes through, with their new loops: the faces before and after it for the check that
// the shell closes, what the cut deleted and made of the base's and tool's faces, the boxes it knows and the faces
// it grew, by their places in the base's face table.
struct PrismFaces {
    std::vector<TopoDS_Face> before, after;
    TopTools_MapOfShape deleted;
    TopTools_DataMapOfShapeListOfShape modified;
    std::vector<NearCut::KnownBox> known;
    std::vector<NearCut::Grown> grown;
};

// The faces passed through, each with its new loops (`holes`); `grow`: the base's own faces, grown once the state
// is finished. False where a face's loop records do not fit it.
bool PassPrismThroughFaces(const NearCutWork& w, const std::vector<std::vector<TopoDS_Wire>>& holes, bool grow,
                           PrismFaces& pf) {
    BRep_Builder bb;
    for (size_t i = 0; i < w.nearFaces.size(); ++i) {
        const TopoDS_Face& f = w.nearFaces[i];
        if (holes[i].empty()) continue;
        const Stand& st = w.stands[i];
        TopoDS_Face whole = f;
        if (!grow) {
            whole = EmptyLike(f);
            // The face's loops from their records where it has them: each record holds the wire as the face
            // does.
            if (st.loops)
                for (const Loop& loop : st.loops->loops) bb.Add(whole, loop.wire);
            else
                for (TopoDS_Iterator it(f, false, false); it.More(); it.Next()) bb.Add(whole, it.Value());
            CountCopied(f.NbChildren());
            for (const TopoDS_Wire& h : holes[i]) bb.Add(whole, h);
            whole.Orientation(f.Orientation());
        }
        for (const TopoDS_Wire& h : holes[i])
            for (TopExp_Explorer ex(h, TopAbs_EDGE); ex.More(); ex.Next())
                BRepLib::BuildPCurveForEdgeOnPlane(TopoDS::Edge(ex.Current()), whole);
        if (!grow) {
            pf.before.push_back(st.split);
            if (!st.aside) pf.after.push_back(whole);
        } else if (st.aside) {
            pf.before.push_back(st.split);
        }
        if (st.aside || grow) {
            TopoDS_Face light = EmptyLike(st.split);
            if (st.aside)
                for (TopoDS_Iterator it(st.split, false, false); it.More(); it.Next()) bb.Add(light, it.Value());
            for (const TopoDS_Wire& h : holes[i]) bb.Add(light, h);
            light.Orientation(f.Orientation());
            pf.after.push_back(light);
        }
        if (st.aside) {
            // Its loops and box: it shares the records of the loops the face had and adds the new ones'.
            if (!st.loops || st.loops->loops.size() != static_cast<size_t>(f.NbChildren())) return false;
            auto loops = std::make_shared<LoopBoxes>(*st.loops);
            loops->face = whole;
            for (const TopoDS_Wire& h : holes[i]) {
                Loop loop{h, Bnd_Box(), EdgesOf(h)};
                BRepBndLib::Add(h, loop.box);
                loops->Add(std::move(loop));
            }
            Bnd_Box box = loops->box;
            box.Enlarge(BRep_Tool::Tolerance(whole));
            std::shared_ptr<const EdgeList> edges(loops, &loops->edges);
            pf.known.push_back({whole, box, std::move(loops), std::move(edges)});
        }
        TopTools_ListOfShape now;
        now.Append(whole);
        pf.modified.Bind(f, now);
        pf.grown.push_back({w.base.faces.FindIndex(f), whole, holes[i]});
    }
    return true;
}

}  // namespace

bool CutAsPrism(NearCutWork& w) {
    PrismWork pw;
    if (!ReadPrismCut(w, pw)) return false;
    std::vector<TopoDS_Face> toolNow;
    std::vector<std::vector<TopoDS_Wire>> holes;
    MakePrismWallsAndLoops(w, pw, toolNow, holes);
    // The faces passed through, with the new loops; the shell holds the base's faces in the order of its face
    // table, those passed through in their places, and the walls after them. Where the base's line may grow
    // them (CanGrow), the faces passed through and the shell are the base's, grown once the state is finished;
    // the check that the shell closes then goes over the faces passed through without their loops before.
    const bool grow = w.grow && CanGrow(w, holes);
    PrismFaces pf;
    if (!PassPrismThroughFaces(w, holes, grow, pf)) return false;
    BRep_Builder bb;
    std::sort(pf.grown.begin(), pf.grown.end(),
              [](const NearCut::Grown& a, const NearCut::Grown& b) { return a.index < b.index; });
    for (size_t k = 0; k < pf.grown.size(); ++k)
        if (pf.grown[k].index <= 0 || (k > 0 && pf.grown[k].index == pf.grown[k - 1].index)) return false;
    TopoDS_Shell shell;
    if (grow) {
        shell = TopoDS::Shell(w.baseShell);
    } else {
        bb.MakeShell(shell);
        for (int i = 1, k = 0; i <= w.base.faces.Extent(); ++i) {
            if (k < static_cast<int>(pf.grown.size()) && pf.grown[k].index == i) bb.Add(shell, pf.grown[k++].face);
            else bb.Add(shell, w.base.faces.FindKey(i));
        }
        CountCopied(w.base.faces.Extent() - static_cast<long>(pf.grown.size()));
    }
    std::vector<TopoDS_Face> added;
    for (size_t i = 0; i < w.toolFaces.size(); ++i) {
        if (toolNow[i].IsNull()) {
            pf.deleted.Add(w.toolFaces[i]);
            continue;
        }
        if (!grow) bb.Add(shell, toolNow[i]);
        pf.after.push_back(toolNow[i]);
        added.push_back(toolNow[i]);
        TopTools_ListOfShape now;
        now.Append(toolNow[i]);
        pf.modified.Bind(w.toolFaces[i], now);
    }
    if (!ClosesAndHolds(pf.before, pf.after)) return false;
    if (!grow) shell.Closed(true);
    w.out.shape = CompoundOfShell(shell);
    w.out.deleted = pf.deleted;
    w.out.modified = pf.modified;
    w.out.known = std::move(pf.known);
    w.out.grown = std::move(pf.grown);
    w.out.added = std::move(added);
    w.out.inPlace = true;
    w.out.shell = shell;
    w.out.grow = grow;
    return true;
}

}  // namespace simhost::geom::nearcut
