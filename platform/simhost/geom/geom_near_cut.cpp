// A cut worked out on the faces near the tool. The kernel's boolean rebuilds the whole solid for every cut, so
// a part with many holes pays for all of them at each new one; here only the faces whose boxes meet the tool's
// are split against it, a face with many loops goes into the split without the loops that lie away from the
// tool (they are put back on the fragment that holds them), and the shell is assembled from the faces left alone,
// the fragments of the base outside the tool and the fragments of the tool inside the base. Whatever this cannot
// settle surely (a part of more than one solid or shell, tool solids that meet, a fragment whose side cannot be
// read, a shell that does not close or falls apart) it leaves to the whole-solid boolean.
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

namespace simhost::geom {

using nearcut::ClosesAndHolds;
using nearcut::CutAsPrism;
using nearcut::Fragment;
using nearcut::NearCutWork;
using nearcut::Stand;

namespace {

bool nearCuts = true;
bool prismCuts = true;
CutCounts counts;

// Faces with fewer loops than this go into the split whole.
constexpr size_t kLoopsWorthSettingAside = 4;

// The outward normal of face `f` (as oriented in its solid) where edge `e` runs at parameter `t`.
bool NormalAlong(const TopoDS_Face& f, const TopoDS_Edge& e, double t, gp_Vec& n) {
    double a = 0, b = 0;
    const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(e, f, a, b);
    if (pc.IsNull()) return false;
    const gp_Pnt2d uv = pc->Value(t);
    BRepAdaptor_Surface s(f, false);
    gp_Pnt p;
    gp_Vec du, dv;
    s.D1(uv.X(), uv.Y(), p, du, dv);
    n = du.Crossed(dv);
    if (n.Magnitude() < 1e-12) return false;
    n.Normalize();
    if (f.Orientation() == TopAbs_REVERSED) n.Reverse();
    return true;
}

// The unit direction from edge `e` (at parameter `t`, point `at`) into face `f`, from a point of the face just
// off the edge.
bool Into(const TopoDS_Face& f, const TopoDS_Edge& e, double t, const gp_Pnt& at, gp_Vec& d) {
    gp_Pnt2d uv;
    gp_Pnt q;
    if (BOPTools_AlgoTools3D::PointNearEdge(e, f, t, BOPTools_AlgoTools3D::MinStepIn2d(), uv, q) != 0) return false;
    d = gp_Vec(at, q);
    if (d.Magnitude() < 1e-12) return false;
    d.Normalize();
    return true;
}

// A face of the other solid along an edge: one of its fragments there and the face it came from.
struct Across {
    TopoDS_Face fragment, origin;
};

// Which side of the other solid the fragment `p` leaves edge `e` on, from the faces of the other solid along the
// edge: 1 outside, -1 inside, 0 where it cannot tell (the fragment runs too close to tangent; with `alongEdge`
// set, the edge runs along an edge of the other solid, bounded by two of its faces).
constexpr double kClear = 1e-3;

int SideOf(const TopoDS_Face& p, const TopoDS_Edge& e, const std::vector<Across>& other, bool& alongEdge) {
    alongEdge = other.size() > 1;
    if (other.empty() || other.size() > 2) return 0;
    double a = 0, b = 0;
    const Handle(Geom_Curve) c = BRep_Tool::Curve(e, a, b);
    if (c.IsNull()) return 0;
    const double t = 0.5 * (a + b);
    const gp_Pnt at = c->Value(t);
    gp_Vec d, n1;
    if (!Into(p, e, t, at, d) || !NormalAlong(other[0].origin, e, t, n1)) return 0;
    const double s1 = d.Dot(n1);
    if (other.size() == 1) return std::abs(s1) < kClear ? 0 : s1 > 0 ? 1 : -1;
    // Two faces: the solid there is the wedge between them, inside both of their sides where the edge is
    // convex and inside either where it is concave; faces meeting smoothly bound it as one.
    gp_Vec n2, into2;
    TopoDS_Edge onSecond;
    BOPTools_AlgoTools3D::OrientEdgeOnFace(e, other[1].fragment, onSecond);
    if (!NormalAlong(other[1].origin, e, t, n2) || !Into(other[1].fragment, onSecond, t, at, into2)) return 0;
    const double bend = into2.Dot(n1);
    if (std::abs(bend) < kClear) return std::abs(s1) < kClear ? 0 : s1 > 0 ? 1 : -1;
    const double s2 = d.Dot(n2);
    if (bend < 0) {  // convex
        if (s1 > kClear || s2 > kClear) return 1;
        return s1 < -kClear && s2 < -kClear ? -1 : 0;
    }
    if (s1 < -kClear || s2 < -kClear) return -1;
    return s1 > kClear && s2 > kClear ? 1 : 0;
}

// Whether a split fragment faces the other way from the face it came from.
bool Reversed(const TopoDS_Face& fragment, const TopoDS_Face& origin, const Handle(IntTools_Context) & ctx) {
    TopLoc_Location l1, l2;
    if (BRep_Tool::Surface(fragment, l1) == BRep_Tool::Surface(origin, l2) && l1 == l2)
        return fragment.Orientation() != origin.Orientation();
    return BOPTools_AlgoTools::IsSplitToReverse(fragment, origin, ctx);
}

// Whether box `b` lies within box `outer`.
bool Within(const Bnd_Box& outer, const Bnd_Box& b) {
    double x0, y0, z0, x1, y1, z1;
    b.Get(x0, y0, z0, x1, y1, z1);
    return !outer.IsOut(gp_Pnt(x0, y0, z0)) && !outer.IsOut(gp_Pnt(x1, y1, z1));
}

}  // namespace

void LoopBoxes::Add(Loop loop) {
    const size_t i = loops.size();
    for (const TopoDS_Shape& e : *loop.edges) edges.push_back(e);
    box.Add(loop.box);
    voidBox = voidBox || loop.box.IsVoid();
    const Bnd_Box b = loop.box;
    if (i % kLoopRun == 0) runBoxes.emplace_back();
    runBoxes.back().Add(b);
    loops.push_back(std::move(loop));
    if (voidBox) return;
    if (i == 0 || b.SquareExtent() > outerBox.SquareExtent()) {
        outer = i;
        outerBox = b;
        withinOuter = true;
        for (const Loop& l : loops) withinOuter = withinOuter && Within(b, l.box);
    } else {
        withinOuter = withinOuter && Within(outerBox, b);
    }
}

// A face as stored (its loops as the face itself holds them) with the same surface and no loops yet.
TopoDS_Face EmptyLike(const TopoDS_Face& f) { return TopoDS::Face(f.EmptyCopied().Oriented(TopAbs_FORWARD)); }

TopoDS_Compound CompoundOfShell(const TopoDS_Shell& shell) {
    BRep_Builder bb;
    TopoDS_Solid solid;
    bb.MakeSolid(solid);
    bb.Add(solid, shell);
    TopoDS_Compound result;
    bb.MakeCompound(result);
    bb.Add(result, solid);
    return result;
}

// The boxes of the face's loops, kept with the state for the next cut: a face with many loops keeps most of
// them from one state to the next, and the face made from it by a cut shares them. Null where the face holds
// something other than wires.
std::shared_ptr<const LoopBoxes> BoxesOfLoops(const Shape::Impl& base, int index, const TopoDS_Face& f) {
    std::shared_ptr<const LoopBoxes> kept = base.LoopBoxesOf(index);
    // Records made for this very face (they hold it, so it is not another in its place) fit it.
    if (kept && kept->face.TShape() == f.TShape() && kept->loops.size() == static_cast<size_t>(f.NbChildren()))
        return kept;
    auto boxes = std::make_shared<LoopBoxes>();
    boxes->face = f;
    for (TopoDS_Iterator it(f, false, false); it.More(); it.Next()) {
        if (it.Value().ShapeType() != TopAbs_WIRE) return nullptr;
        Loop loop{it.Value(), Bnd_Box(), EdgesOf(it.Value())};
        BRepBndLib::Add(it.Value(), loop.box);
        boxes->Add(std::move(loop));
    }
    base.SetLoopBoxes(index, boxes);
    return boxes;
}

namespace {

Stand StandFor(const Shape::Impl& base, int index, const TopoDS_Face& f, const Bnd_Box& toolBox) {
    Stand s{f, nullptr, {}, 0};
    if (f.NbChildren() < static_cast<int>(kLoopsWorthSettingAside) || !f.Location().IsIdentity() ||
        BRepAdaptor_Surface(f, false).GetType() != GeomAbs_Plane)
        return s;
    s.loops = BoxesOfLoops(base, index, f);
    if (!s.loops || !s.loops->Nested()) return s;
    BRep_Builder bb;
    TopoDS_Face light = EmptyLike(f);
    // A run of loops whose boxes together keep clear of the tool's, the outer loop not among them, is set aside
    // by one test.
    auto meets = [&](const Bnd_Box& box) { return !box.IsOut(toolBox); };
    auto each = [&](const Loop& loop, size_t i) {
        if (i != s.loops->outer) {
            ++counts.loopBoxesTested;
            if (!meets(loop.box)) {
                ++s.aside;
                return;
            }
        }
        bb.Add(light, loop.wire);
        s.inSplit.push_back(i);
    };
    const size_t runsAside = s.loops->LoopsWhoseRunsMeet(meets, each, counts.loopBoxesTested);
    s.aside += runsAside;
    if (!s.aside) {
        s.inSplit.clear();
        return s;
    }
    light.Orientation(f.Orientation());
    s.split = light;
    return s;
}

// Planar faces carry their edges' curves in the plane, so that no split works them out again.
void KeepPlaneCurves(const TopoDS_Face& f) {
    if (BRepAdaptor_Surface(f, false).GetType() != GeomAbs_Plane) return;
    for (TopExp_Explorer ex(f, TopAbs_EDGE); ex.More(); ex.Next())
        BRepLib::BuildPCurveForEdgeOnPlane(TopoDS::Edge(ex.Current()), f);
}

// Counts the solids and shells of `s` from its structure down to the shells, whose faces it does not walk: the
// kernel's builder puts nothing but faces into a shell. False where a face, or an edge outside a face, lies
// outside a shell.
bool CountSolidsAndShells(const TopoDS_Shape& s, int& solids, int& shells, TopoDS_Shape& shell) {
    switch (s.ShapeType()) {
        case TopAbs_SHELL:
            ++shells;
            shell = s;
            return true;
        case TopAbs_SOLID: ++solids; [[fallthrough]];
        case TopAbs_COMPOUND:
        case TopAbs_COMPSOLID:
            for (TopoDS_Iterator it(s); it.More(); it.Next())
                if (!CountSolidsAndShells(it.Value(), solids, shells, shell)) return false;
            return true;
        case TopAbs_VERTEX: return true;
        case TopAbs_WIRE: return !TopExp_Explorer(s, TopAbs_EDGE).More();
        default: return false;
    }
}

// The base must be one solid of one shell, with no face or edge outside it.
bool NearCutBaseIsOneShell(NearCutWork& w) {
    int shells = 0, solids = 0;
    if (!CountSolidsAndShells(w.S, solids, shells, w.baseShell) || shells != 1 || solids != 1)
        return w.out.Refuse("the base is not one solid of one shell");
    return true;
}

// The tool's solids with their boxes, and the tool's box a little enlarged.
bool TakeNearCutTool(NearCutWork& w) {
    // The tool's solids (one per outer loop of a section) must lie apart, each in a box of its own.
    for (TopExp_Explorer ex(w.tool, TopAbs_SOLID); ex.More(); ex.Next()) {
        w.toolSolids.push_back(TopoDS::Solid(ex.Current()));
        w.toolBoxes.emplace_back();
        BRepBndLib::Add(ex.Current(), w.toolBoxes.back());
        for (size_t i = 0; i + 1 < w.toolBoxes.size(); ++i)
            if (!w.toolBoxes[i].IsOut(w.toolBoxes.back())) return w.out.Refuse("the tool's solids meet");
    }
    if (w.toolSolids.empty() || TopExp_Explorer(w.tool, TopAbs_FACE, TopAbs_SOLID).More())
        return w.out.Refuse("the tool is not solids alone");
    BRepBndLib::Add(w.tool, w.toolBox);
    if (w.toolBox.IsVoid()) return w.out.Refuse("the tool has no box");
    w.toolBox.Enlarge(1e-4 * (1 + std::sqrt(w.toolBox.SquareExtent())));
    return true;
}

// The base's faces near the tool by their boxes (the others are left alone), the tool's faces, and how each near
// face goes in.
bool SortNearCutFaces(NearCutWork& w) {
    // The face table holds the solid's faces as an explorer of the solid meets them, each once: the shell's
    // faces in its order, when it holds none twice.
    const int count = w.base.faces.Extent();
    if (w.baseShell.NbChildren() != count) return w.out.Refuse("the face table is not the shell's");
    counts.boxesTested +=
        w.base.FacesWhoseBoxes([&](const Bnd_Box& box) { return !box.IsOut(w.toolBox); }, w.nearIndex);
    for (int i : w.nearIndex) w.nearFaces.push_back(TopoDS::Face(w.base.faces(i)));
    if (w.nearFaces.empty()) return w.out.Refuse("the tool misses every face");
    for (TopExp_Explorer ex(w.tool, TopAbs_FACE); ex.More(); ex.Next()) {
        w.toolFaces.push_back(TopoDS::Face(ex.Current()));
        KeepPlaneCurves(w.toolFaces.back());
    }
    for (size_t i = 0; i < w.nearFaces.size(); ++i)
        w.stands.push_back(StandFor(w.base, w.nearIndex[i], w.nearFaces[i], w.toolBox));
    return true;
}

// The near faces and the tool's faces split against each other.
bool SplitNearCutFaces(NearCutWork& w) {
    TopoDS_Compound baseSide, toolSide;
    w.bb.MakeCompound(baseSide);
    w.bb.MakeCompound(toolSide);
    for (const Stand& s : w.stands) w.bb.Add(baseSide, s.split);
    for (const TopoDS_Face& f : w.toolFaces) w.bb.Add(toolSide, f);
    BOPAlgo_Builder& split = w.split.emplace();
    split.AddArgument(baseSide);
    split.AddArgument(toolSide);
    split.SetNonDestructive(true);
    split.Perform();
    if (split.HasErrors()) return w.out.Refuse("the faces do not split");
    w.ctx = split.Context();
    return true;
}

// What the split made of face `f`: nothing where it went, else its fragments, or the face itself when unchanged.
TopTools_ListOfShape ImagesAfterNearSplit(BOPAlgo_Builder& split, const TopoDS_Shape& f) {
    TopTools_ListOfShape l;
    if (split.IsDeleted(f)) return l;
    l = split.Modified(f);
    if (l.IsEmpty()) l.Append(f);
    return l;
}

// The fragments of both sides, the base's first; a fragment on both sides is kept once, with its side settled.
bool CollectNearCutFragments(NearCutWork& w) {
    TopTools_DataMapOfShapeInteger baseFragment;
    for (size_t i = 0; i < w.stands.size(); ++i)
        for (const TopoDS_Shape& p : ImagesAfterNearSplit(*w.split, w.stands[i].split)) {
            baseFragment.Bind(p, static_cast<int>(w.fragments.size()));
            w.fragments.push_back({TopoDS::Face(p), static_cast<int>(i), false});
        }
    w.baseCount = w.fragments.size();
    for (size_t i = 0; i < w.toolFaces.size(); ++i)
        for (const TopoDS_Shape& p : ImagesAfterNearSplit(*w.split, w.toolFaces[i])) {
            if (const int* k = baseFragment.Seek(p)) {
                // A fragment on both sides goes with the tool where both face the same way, else it stays.
                Fragment& s = w.fragments[*k];
                if (s.shared) return w.out.Refuse("a fragment lies on two faces of the tool");
                s.shared = true;
                TopoDS_Face asBase = s.face;
                if (Reversed(asBase, w.stands[s.origin].split, w.ctx)) asBase.Reverse();
                Standard_Integer error = 0;
                const bool facing = BOPTools_AlgoTools::IsSplitToReverse(asBase, w.toolFaces[i], w.ctx, &error);
                if (error) return w.out.Refuse("the way a shared fragment faces is unclear");
                s.state = facing ? 1 : -1;
                continue;
            }
            w.fragments.push_back({TopoDS::Face(p), static_cast<int>(i), true});
        }
    return true;
}

// The edges each side's fragments hold, and each fragment's index.
void IndexNearCutEdges(NearCutWork& w) {
    for (size_t i = 0; i < w.fragments.size(); ++i) {
        w.indexOf.Bind(w.fragments[i].face, static_cast<int>(i));
        TopTools_IndexedDataMapOfShapeListOfShape& m = w.fragments[i].tool ? w.toolEdges : w.baseEdges;
        for (TopExp_Explorer ex(w.fragments[i].face, TopAbs_EDGE); ex.More(); ex.Next()) {
            if (BRep_Tool::Degenerated(TopoDS::Edge(ex.Current()))) continue;
            TopTools_ListOfShape* l = m.ChangeSeek(ex.Current());
            if (!l) l = &m.ChangeFromIndex(m.Add(ex.Current(), TopTools_ListOfShape()));
            l->Append(w.fragments[i].face);
        }
    }
}

// A fragment that shares an edge with the other side lies on the side of it that it leaves the edge on.
bool SideAlongSharedEdges(NearCutWork& w) {
    for (Fragment& p : w.fragments) {
        if (p.shared) continue;
        const TopTools_IndexedDataMapOfShapeListOfShape& other = p.tool ? w.baseEdges : w.toolEdges;
        for (TopExp_Explorer ex(p.face, TopAbs_EDGE); ex.More(); ex.Next()) {
            const TopTools_ListOfShape* l = other.Seek(ex.Current());
            if (!l) continue;
            std::vector<Across> across;
            std::vector<int> origins;
            for (const TopoDS_Shape& q : *l) {
                const Fragment& o = w.fragments[w.indexOf.Find(q)];
                if (std::find(origins.begin(), origins.end(), o.origin) != origins.end()) continue;
                origins.push_back(o.origin);
                across.push_back({o.face, w.OriginOf(o)});
            }
            bool alongEdge = false;
            const int s = SideOf(p.face, TopoDS::Edge(ex.Current()), across, alongEdge);
            if (s == 0 && alongEdge) continue;
            if (s == 0 || (p.state && s != p.state)) return w.out.Refuse("a fragment's side is unclear");
            p.state = s;
        }
    }
    return true;
}

// Base fragments the tool meets along no edge: outside with a vertex clearly outside the tool, else by a point
// inside them.
bool SideOfLoneBaseFragments(NearCutWork& w) {
    auto inTool = [&](const gp_Pnt& pt) {
        TopAbs_State state = TopAbs_OUT;
        for (const TopoDS_Solid& solid : w.toolSolids) {
            BRepClass3d_SolidClassifier& c = w.ctx->SolidClassifier(solid);
            c.Perform(pt, Precision::Confusion());
            if (c.State() != TopAbs_OUT) state = c.State();
        }
        return state;
    };
    for (size_t i = 0; i < w.baseCount; ++i) {
        Fragment& p = w.fragments[i];
        if (p.state) continue;
        for (TopExp_Explorer ex(p.face, TopAbs_VERTEX); ex.More() && !p.state; ex.Next())
            if (inTool(BRep_Tool::Pnt(TopoDS::Vertex(ex.Current()))) == TopAbs_OUT) p.state = 1;
        if (p.state) continue;
        gp_Pnt pt;
        gp_Pnt2d uv;
        if (BOPTools_AlgoTools3D::PointInFace(p.face, pt, uv, w.ctx) != 0)
            return w.out.Refuse("no point in a fragment");
        const TopAbs_State state = inTool(pt);
        if (state == TopAbs_OUT) p.state = 1;
        else if (state == TopAbs_IN) p.state = -1;
        else return w.out.Refuse("a fragment lies on the tool");
    }
    return true;
}

// Tool fragments the base meets along no edge take the side of the tool fragments next to them.
void SideOfLoneToolFragments(NearCutWork& w) {
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = w.baseCount; i < w.fragments.size(); ++i) {
            Fragment& p = w.fragments[i];
            if (p.state) continue;
            for (TopExp_Explorer ex(p.face, TopAbs_EDGE); ex.More() && !p.state; ex.Next()) {
                if (w.baseEdges.Contains(ex.Current())) continue;
                const TopTools_ListOfShape* l = w.toolEdges.Seek(ex.Current());
                if (!l) continue;
                for (const TopoDS_Shape& q : *l)
                    if (const int s = w.fragments[w.indexOf.Find(q)].state) p.state = s, changed = true;
            }
        }
    }
}

// The shell begun with the faces left alone, and each near face's base fragments outside the tool; every
// fragment's side must be known by now.
bool StartNearCutShell(NearCutWork& w) {
    w.bb.MakeShell(w.shell);
    for (int i = 1, near = 0; i <= w.base.faces.Extent(); ++i) {
        if (near < static_cast<int>(w.nearIndex.size()) && w.nearIndex[near] == i) ++near;
        else w.bb.Add(w.shell, w.base.faces(i));
    }
    w.keptOf.resize(w.nearFaces.size());
    for (size_t i = 0; i < w.fragments.size(); ++i) {
        if (!w.fragments[i].state) return w.out.Refuse("a fragment's side is unknown");
        if (i < w.baseCount && w.fragments[i].state > 0) w.keptOf[w.fragments[i].origin].push_back(static_cast<int>(i));
    }
    return true;
}

// Fragment `f` with the loops set aside from its face put back, and its box kept when it holds wires alone: a
// plane face's box is that of its loops, and those of the loops set aside are known.
TopoDS_Face FaceWithLoopsPutBack(NearCutWork& w, const TopoDS_Face& f, const Stand& st) {
    TopoDS_Face whole = EmptyLike(f);
    auto loops = std::make_shared<LoopBoxes>();
    loops->face = whole;
    bool wiresAlone = true;
    for (TopoDS_Iterator it(f, false, false); it.More(); it.Next()) {
        w.bb.Add(whole, it.Value());
        wiresAlone = wiresAlone && it.Value().ShapeType() == TopAbs_WIRE;
        Loop loop{it.Value(), Bnd_Box(), EdgesOf(it.Value())};
        BRepBndLib::Add(it.Value(), loop.box);
        loops->Add(std::move(loop));
    }
    size_t i = 0, next = 0;  // next: the first of the loops in the split not yet passed
    for (const Loop& loop : st.loops->loops) {
        if (next < st.inSplit.size() && st.inSplit[next] == i) {
            ++next;
        } else {
            w.bb.Add(whole, loop.wire);
            loops->Add(loop);
        }
        ++i;
    }
    whole.Orientation(f.Orientation());
    if (wiresAlone) {
        Bnd_Box box = loops->box;
        box.Enlarge(BRep_Tool::Tolerance(whole));
        // Its edges, loop by loop as an explorer of the face meets them.
        std::shared_ptr<const EdgeList> edges(loops, &loops->edges);
        w.out.known.push_back({whole, box, std::move(loops), std::move(edges)});
    }
    return whole;
}

// The base's fragments outside the tool added to the shell (with their loops set aside put back), and what
// each near face became.
bool AddKeptBaseFragments(NearCutWork& w) {
    for (size_t k = 0; k < w.nearFaces.size(); ++k) {
        const Stand& st = w.stands[k];
        if (st.aside && w.keptOf[k].size() != 1)
            return w.out.Refuse("the loops set aside have no single fragment to go on");
        w.before.push_back(st.split);
        TopTools_ListOfShape now;
        bool same = false;
        for (int i : w.keptOf[k]) {
            TopoDS_Face f = w.fragments[i].face;
            if (Reversed(f, st.split, w.ctx)) f.Reverse();
            w.after.push_back(f);
            if (st.aside && f.IsSame(st.split)) {
                f = w.nearFaces[k];
            } else if (st.aside) {
                if (!f.Location().IsIdentity()) return w.out.Refuse("a fragment is placed");
                f = FaceWithLoopsPutBack(w, f, st);
            }
            same = same || f.IsSame(w.nearFaces[k]);
            w.bb.Add(w.shell, f);
            now.Append(f);
        }
        if (w.keptOf[k].empty()) w.out.deleted.Add(w.nearFaces[k]);
        else if (!(same && w.keptOf[k].size() == 1)) w.out.modified.Bind(w.nearFaces[k], now);
    }
    return true;
}

// The tool's fragments inside the base added to the shell turned to face out of what is left, and what each
// tool face became.
bool AddInnerToolFragments(NearCutWork& w) {
    std::vector<TopTools_ListOfShape> toolNow(w.toolFaces.size());
    int toolKept = 0;
    for (size_t i = w.baseCount; i < w.fragments.size(); ++i) {
        const Fragment& p = w.fragments[i];
        if (p.state > 0) continue;
        TopoDS_Face f = p.face;
        if (!Reversed(f, w.toolFaces[p.origin], w.ctx)) f.Reverse();
        w.bb.Add(w.shell, f);
        w.after.push_back(f);
        toolNow[p.origin].Append(f);
        ++toolKept;
    }
    if (!toolKept) return w.out.Refuse("no face of the tool bounds the result");
    for (size_t i = 0; i < w.toolFaces.size(); ++i) {
        if (toolNow[i].IsEmpty()) w.out.deleted.Add(w.toolFaces[i]);
        else w.out.modified.Bind(w.toolFaces[i], toolNow[i]);
    }
    return true;
}

// The shell checked to close and hold together, and the result: one solid of it in a compound.
bool CloseNearCutSolid(NearCutWork& w) {
    if (!ClosesAndHolds(w.before, w.after)) return w.out.Refuse("the shell does not close, or falls apart");
    w.shell.Closed(true);
    w.out.shape = CompoundOfShell(w.shell);
    return true;
}

}  // namespace

namespace nearcut {

// Whether the faces that replace the near ones close the shell and hold together. `before` are the near faces
// and `after` what takes their place, both without the loops set aside (those stay as they were). The part was
// one closed shell, so an edge the near faces used once is used once more by a face left alone: every edge must
// come out used twice or not at all. The faces left alone each reach a near face through faces left alone, and
// so reach the faces that replace it; the shell holds together when those do among themselves.
bool ClosesAndHolds(const std::vector<TopoDS_Face>& before, const std::vector<TopoDS_Face>& after) {
    TopTools_DataMapOfShapeInteger usedBefore, usedAfter, firstUser;
    auto count = [](const TopoDS_Face& f, TopTools_DataMapOfShapeInteger& uses) {
        for (TopExp_Explorer ex(f, TopAbs_EDGE); ex.More(); ex.Next()) {
            if (BRep_Tool::Degenerated(TopoDS::Edge(ex.Current()))) continue;
            if (int* n = uses.ChangeSeek(ex.Current())) ++*n;
            else uses.Bind(ex.Current(), 1);
        }
    };
    for (const TopoDS_Face& f : before) count(f, usedBefore);
    for (const TopoDS_Face& f : after) count(f, usedAfter);
    auto total = [&](const TopoDS_Shape& e) {
        const int* b = usedBefore.Seek(e);
        const int* a = usedAfter.Seek(e);
        return (a ? *a : 0) + (b ? 2 - *b : 0);
    };
    for (TopTools_DataMapOfShapeInteger::Iterator it(usedBefore); it.More(); it.Next())
        if (total(it.Key()) != 0 && total(it.Key()) != 2) return false;
    for (TopTools_DataMapOfShapeInteger::Iterator it(usedAfter); it.More(); it.Next())
        if (total(it.Key()) != 2) return false;
    if (after.empty()) return false;
    // The replacing faces, joined across the edges two of them share.
    std::vector<int> root(after.size());
    for (size_t i = 0; i < root.size(); ++i) root[i] = static_cast<int>(i);
    std::function<int(int)> find = [&](int i) { return root[i] == i ? i : root[i] = find(root[i]); };
    for (size_t i = 0; i < after.size(); ++i)
        for (TopExp_Explorer ex(after[i], TopAbs_EDGE); ex.More(); ex.Next()) {
            if (const int* j = firstUser.Seek(ex.Current())) root[find(static_cast<int>(i))] = find(*j);
            else firstUser.Bind(ex.Current(), static_cast<int>(i));
        }
    for (size_t i = 1; i < after.size(); ++i)
        if (find(static_cast<int>(i)) != find(0)) return false;
    return true;
}

}  // namespace nearcut

void SetNearCuts(bool on) { nearCuts = on; }

void SetPrismCuts(bool on) { prismCuts = on; }

bool KernelValid(const Shape& s) {
    return s.impl_ && !s.impl_->solid.IsNull() && BRepCheck_Analyzer(s.impl_->solid).IsValid();
}

CutCounts CutsMade() { return counts; }

void CountCut(bool nearTool) { ++(nearTool ? counts.nearTool : counts.wholeSolid); }

void CountInPlaceFinish() { ++counts.inPlace; }

void CountRepeatedCut() { ++counts.repeated; }

void CountCopied(long n) { counts.copied += n; }

bool NearCut::IsDeleted(const TopoDS_Shape& s) const { return deleted.Contains(s); }

const TopTools_ListOfShape& NearCut::Modified(const TopoDS_Shape& s) const {
    const TopTools_ListOfShape* l = modified.Seek(s);
    return l ? *l : none;
}

bool CutNear(const Shape::Impl& base, const TopoDS_Shape& tool, NearCut& out, bool grow) {
    if (!nearCuts) return out.Refuse("near cuts are off");
    if (base.solid.IsNull()) return out.Refuse("no solid");
    try {
        NearCutWork w(base, tool, out);
        w.grow = grow;
        if (!NearCutBaseIsOneShell(w) || !TakeNearCutTool(w) || !SortNearCutFaces(w)) return false;
        if (prismCuts && CutAsPrism(w)) {
            if (grow) ++counts.prism;  // the same cut again without growing is not counted twice
            return true;
        }
        if (!SplitNearCutFaces(w) || !CollectNearCutFragments(w)) return false;
        IndexNearCutEdges(w);
        if (!SideAlongSharedEdges(w) || !SideOfLoneBaseFragments(w)) return false;
        SideOfLoneToolFragments(w);
        // The shell: the faces left alone, the base's fragments outside the tool (with their loops set aside put
        // back), the tool's fragments inside the base turned to face out of what is left.
        return StartNearCutShell(w) && AddKeptBaseFragments(w) && AddInnerToolFragments(w) && CloseNearCutSolid(w);
    } catch (const Standard_Failure& e) {
        return out.Refuse(std::string("kernel failure: ") + e.GetMessageString());
    }
}

}  // namespace simhost::geom
