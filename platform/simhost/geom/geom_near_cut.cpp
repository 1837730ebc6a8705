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

namespace simhost::geom {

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

// A fragment of a face of either side after the split.
struct Fragment {
    TopoDS_Face face;
    int origin = 0;  // index of the face it came from, on its own side
    bool tool = false;
    bool shared = false;  // lies on a face of the other side too
    int state = 0;        // 1 outside the other solid, -1 inside
};

// A plane's face with many loops, split without the inner loops whose boxes miss the tool's.
struct Stand {
    TopoDS_Face split;                       // what goes into the split: the face itself or the lighter copy
    std::shared_ptr<const LoopBoxes> loops;  // the face's, where it holds wires alone, many of them, on a plane
    std::vector<size_t> inSplit;             // with loops left out, the loops that went into the split
    size_t aside = 0;                        // how many loops were left out
};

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
    size_t i = 0;
    for (const Loop& loop : s.loops->loops) {
        if (i != s.loops->outer && loop.box.IsOut(toolBox)) {
            ++s.aside;
        } else {
            bb.Add(light, loop.wire);
            s.inSplit.push_back(i);
        }
        ++i;
    }
    if (!s.aside) {
        s.inSplit.clear();
        return s;
    }
    light.Orientation(f.Orientation());
    s.split = light;
    return s;
}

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

// Planar faces carry their edges' curves in the plane, so that no split works them out again.
void KeepPlaneCurves(const TopoDS_Face& f) {
    if (BRepAdaptor_Surface(f, false).GetType() != GeomAbs_Plane) return;
    for (TopExp_Explorer ex(f, TopAbs_EDGE); ex.More(); ex.Next())
        BRepLib::BuildPCurveForEdgeOnPlane(TopoDS::Edge(ex.Current()), f);
}

// What the near cut carries from one step to the next.
struct NearCutWork {
    NearCutWork(const Shape::Impl& b, const TopoDS_Shape& t, NearCut& o) : base(b), tool(t), out(o), S(b.solid) {}
    const Shape::Impl& base;
    const TopoDS_Shape& tool;
    NearCut& out;
    const TopoDS_Shape& S;
    bool grow = true;  // a cut taken as prisms may grow the base's faces and shell in place
    BRep_Builder bb;
    std::vector<TopoDS_Solid> toolSolids;
    std::vector<Bnd_Box> toolBoxes;
    Bnd_Box toolBox;
    TopoDS_Shape baseShell;
    std::vector<int> far, nearIndex;  // the faces left alone and the near ones, by index in the base's face table
    std::vector<TopoDS_Face> nearFaces, toolFaces;
    std::vector<Stand> stands;
    std::optional<BOPAlgo_Builder> split;  // made when the faces are split
    Handle(IntTools_Context) ctx;
    std::vector<Fragment> fragments;
    size_t baseCount = 0;
    TopTools_IndexedDataMapOfShapeListOfShape baseEdges, toolEdges;  // the edges each side's fragments hold
    TopTools_DataMapOfShapeInteger indexOf;
    TopoDS_Shell shell;
    std::vector<std::vector<int>> keptOf;    // per near face, its base fragments outside the tool
    std::vector<TopoDS_Face> before, after;  // without the loops set aside

    const TopoDS_Face& OriginOf(const Fragment& p) const {
        return p.tool ? toolFaces[p.origin] : stands[p.origin].split;
    }
};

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

// The base's faces sorted into far and near by their boxes, the tool's faces, and how each near face goes in.
bool SortNearCutFaces(NearCutWork& w) {
    // The face table holds the solid's faces as an explorer of the solid meets them, each once: the shell's
    // faces in its order, when it holds none twice.
    const int count = w.base.faces.Extent();
    if (w.baseShell.NbChildren() != count) return w.out.Refuse("the face table is not the shell's");
    for (int i = 1; i <= count; ++i) {
        if (w.base.FaceBox(i).IsOut(w.toolBox)) {
            w.far.push_back(i);
        } else {
            w.nearIndex.push_back(i);
            w.nearFaces.push_back(TopoDS::Face(w.base.faces(i)));
        }
    }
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
    for (int i : w.far) w.bb.Add(w.shell, w.base.faces(i));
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

// The prism road. A tool that is a right prism (two plane caps facing along a direction n, the other faces ruled
// along n) which passes cleanly through plane faces of the base lying across n (its outline at each such plane
// well inside the face's material, no other face of the base near it) cuts a hole whose shape is known without a
// split: each face it passes through gains the outline at its plane as a loop, and the tool's side faces cut
// short at those planes are the hole's walls. A tool whose cap lies inside the part (a pocket) keeps that cap
// as the pocket's floor. Anything else goes to the split.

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

// The cut worked out as prisms through plane faces; false, with nothing recorded, where it is not one.
bool CutAsPrism(NearCutWork& w) {
    PrismWork pw;
    // The faces left alone and the near ones are the base's faces, each once.
    if (w.far.size() + w.nearFaces.size() != static_cast<size_t>(w.base.faces.Extent())) return false;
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
    std::vector<int> crossings(w.nearFaces.size(), 0);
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
        for (const auto& [i, k] : ps.crossed) {
            if (!OutlineClear(w, pw, ps, i, k)) return false;
            ++crossings[i];
        }
    }
    // Each solid's own shapes, its walls, and the loops it leaves on the faces it passes through.
    std::vector<TopoDS_Face> toolNow(w.toolFaces.size());
    std::vector<std::vector<TopoDS_Wire>> holes(w.nearFaces.size());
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
    // The faces passed through, with the new loops; the shell holds the base's faces in the order of its face
    // table, those passed through in their places, and the walls after them. Where the base's line may grow
    // them (CanGrow), the faces passed through and the shell are the base's, grown once the state is finished;
    // the check that the shell closes then goes over the faces passed through without their loops before.
    const bool grow = w.grow && CanGrow(w, holes);
    BRep_Builder bb;
    std::vector<TopoDS_Face> before, after;
    TopTools_MapOfShape deleted;
    TopTools_DataMapOfShapeListOfShape modified;
    std::vector<NearCut::KnownBox> known;
    std::vector<NearCut::Grown> grown;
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
            counts.copied += f.NbChildren();
            for (const TopoDS_Wire& h : holes[i]) bb.Add(whole, h);
            whole.Orientation(f.Orientation());
        }
        for (const TopoDS_Wire& h : holes[i])
            for (TopExp_Explorer ex(h, TopAbs_EDGE); ex.More(); ex.Next())
                BRepLib::BuildPCurveForEdgeOnPlane(TopoDS::Edge(ex.Current()), whole);
        if (!grow) {
            before.push_back(st.split);
            if (!st.aside) after.push_back(whole);
        } else if (st.aside) {
            before.push_back(st.split);
        }
        if (st.aside || grow) {
            TopoDS_Face light = EmptyLike(st.split);
            if (st.aside)
                for (TopoDS_Iterator it(st.split, false, false); it.More(); it.Next()) bb.Add(light, it.Value());
            for (const TopoDS_Wire& h : holes[i]) bb.Add(light, h);
            light.Orientation(f.Orientation());
            after.push_back(light);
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
            known.push_back({whole, box, std::move(loops), std::move(edges)});
        }
        TopTools_ListOfShape now;
        now.Append(whole);
        modified.Bind(f, now);
        grown.push_back({w.base.faces.FindIndex(f), whole, holes[i]});
    }
    std::sort(grown.begin(), grown.end(),
              [](const NearCut::Grown& a, const NearCut::Grown& b) { return a.index < b.index; });
    for (size_t k = 0; k < grown.size(); ++k)
        if (grown[k].index <= 0 || (k > 0 && grown[k].index == grown[k - 1].index)) return false;
    TopoDS_Shell shell;
    if (grow) {
        shell = TopoDS::Shell(w.baseShell);
    } else {
        bb.MakeShell(shell);
        for (int i = 1, k = 0; i <= w.base.faces.Extent(); ++i) {
            if (k < static_cast<int>(grown.size()) && grown[k].index == i) bb.Add(shell, grown[k++].face);
            else bb.Add(shell, w.base.faces.FindKey(i));
        }
        counts.copied += w.base.faces.Extent() - static_cast<long>(grown.size());
    }
    std::vector<TopoDS_Face> added;
    for (size_t i = 0; i < w.toolFaces.size(); ++i) {
        if (toolNow[i].IsNull()) {
            deleted.Add(w.toolFaces[i]);
            continue;
        }
        if (!grow) bb.Add(shell, toolNow[i]);
        after.push_back(toolNow[i]);
        added.push_back(toolNow[i]);
        TopTools_ListOfShape now;
        now.Append(toolNow[i]);
        modified.Bind(w.toolFaces[i], now);
    }
    if (!ClosesAndHolds(before, after)) return false;
    if (!grow) shell.Closed(true);
    w.out.shape = CompoundOfShell(shell);
    w.out.deleted = deleted;
    w.out.modified = modified;
    w.out.known = std::move(known);
    w.out.grown = std::move(grown);
    w.out.added = std::move(added);
    w.out.inPlace = true;
    w.out.shell = shell;
    w.out.grow = grow;
    return true;
}

}  // namespace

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
