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

#include <BOPAlgo_Builder.hxx>
#include <BOPTools_AlgoTools.hxx>
#include <BOPTools_AlgoTools3D.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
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
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Wire.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

namespace {

bool nearCuts = true;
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

// A face as stored (its loops as the face itself holds them) with the same surface and no loops yet.
TopoDS_Face EmptyLike(const TopoDS_Face& f) { return TopoDS::Face(f.EmptyCopied().Oriented(TopAbs_FORWARD)); }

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
    TopoDS_Face split;  // what goes into the split: the face itself or the lighter copy
    LoopBoxes aside;    // the loops left out, as the face holds them, with their boxes
};

// The boxes of the face's loops, kept with the state for the next cut: a face with many loops keeps most of
// them from one state to the next.
std::shared_ptr<const LoopBoxes> BoxesOfLoops(const Shape::Impl& base, int index,
                                              const std::vector<TopoDS_Wire>& wires) {
    std::shared_ptr<const LoopBoxes> kept = base.LoopBoxesOf(index);
    bool fits = kept && kept->size() == wires.size();
    for (size_t i = 0; fits && i < wires.size(); ++i) fits = (*kept)[i].wire.IsSame(wires[i]);
    if (fits) return kept;
    auto boxes = std::make_shared<LoopBoxes>();
    for (const TopoDS_Wire& w : wires) {
        boxes->push_back({w, Bnd_Box(), EdgesOf(w)});
        BRepBndLib::Add(w, boxes->back().box);
    }
    base.SetLoopBoxes(index, boxes);
    return boxes;
}

Stand StandFor(const Shape::Impl& base, int index, const TopoDS_Face& f, const Bnd_Box& toolBox) {
    Stand s{f, {}};
    std::vector<TopoDS_Wire> wires;
    for (TopoDS_Iterator it(f, false, false); it.More(); it.Next()) {
        if (it.Value().ShapeType() != TopAbs_WIRE) return s;
        wires.push_back(TopoDS::Wire(it.Value()));
    }
    if (wires.size() < kLoopsWorthSettingAside || !f.Location().IsIdentity() ||
        BRepAdaptor_Surface(f, false).GetType() != GeomAbs_Plane)
        return s;
    // The outer loop of a plane's face is the one whose box holds every other loop's.
    const std::shared_ptr<const LoopBoxes> loops = BoxesOfLoops(base, index, wires);
    const LoopBoxes& boxes = *loops;
    size_t outer = 0;
    for (size_t i = 0; i < wires.size(); ++i) {
        if (boxes[i].box.IsVoid()) return s;
        if (boxes[i].box.SquareExtent() > boxes[outer].box.SquareExtent()) outer = i;
    }
    for (const Loop& loop : boxes) {
        double x0, y0, z0, x1, y1, z1;
        loop.box.Get(x0, y0, z0, x1, y1, z1);
        if (boxes[outer].box.IsOut(gp_Pnt(x0, y0, z0)) || boxes[outer].box.IsOut(gp_Pnt(x1, y1, z1))) return s;
    }
    BRep_Builder bb;
    TopoDS_Face light = EmptyLike(f);
    for (size_t i = 0; i < wires.size(); ++i) {
        if (i != outer && boxes[i].box.IsOut(toolBox)) s.aside.push_back(boxes[i]);
        else bb.Add(light, wires[i]);
    }
    if (s.aside.empty()) return s;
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

}  // namespace

void SetNearCuts(bool on) { nearCuts = on; }

CutCounts CutsMade() { return counts; }

void CountCut(bool nearTool) { ++(nearTool ? counts.nearTool : counts.wholeSolid); }

bool NearCut::IsDeleted(const TopoDS_Shape& s) const { return deleted.Contains(s); }

const TopTools_ListOfShape& NearCut::Modified(const TopoDS_Shape& s) const {
    const TopTools_ListOfShape* l = modified.Seek(s);
    return l ? *l : none;
}

bool CutNear(const Shape::Impl& base, const TopoDS_Shape& tool, NearCut& out) {
    if (!nearCuts) return out.Refuse("near cuts are off");
    const TopoDS_Shape& S = base.solid;
    if (S.IsNull()) return out.Refuse("no solid");
    try {
        int shells = 0, solids = 0;
        for (TopExp_Explorer ex(S, TopAbs_SHELL); ex.More(); ex.Next()) ++shells;
        for (TopExp_Explorer ex(S, TopAbs_SOLID); ex.More(); ex.Next()) ++solids;
        if (shells != 1 || solids != 1 || TopExp_Explorer(S, TopAbs_FACE, TopAbs_SHELL).More() ||
            TopExp_Explorer(S, TopAbs_EDGE, TopAbs_FACE).More())
            return out.Refuse("the base is not one solid of one shell");
        // The tool's solids (one per outer loop of a section) must lie apart, each in a box of its own.
        std::vector<TopoDS_Solid> toolSolids;
        std::vector<Bnd_Box> toolBoxes;
        for (TopExp_Explorer ex(tool, TopAbs_SOLID); ex.More(); ex.Next()) {
            toolSolids.push_back(TopoDS::Solid(ex.Current()));
            toolBoxes.emplace_back();
            BRepBndLib::Add(ex.Current(), toolBoxes.back());
            for (size_t i = 0; i + 1 < toolBoxes.size(); ++i)
                if (!toolBoxes[i].IsOut(toolBoxes.back())) return out.Refuse("the tool's solids meet");
        }
        if (toolSolids.empty() || TopExp_Explorer(tool, TopAbs_FACE, TopAbs_SOLID).More())
            return out.Refuse("the tool is not solids alone");
        Bnd_Box toolBox;
        BRepBndLib::Add(tool, toolBox);
        if (toolBox.IsVoid()) return out.Refuse("the tool has no box");
        toolBox.Enlarge(1e-4 * (1 + std::sqrt(toolBox.SquareExtent())));

        std::vector<TopoDS_Face> far, nearFaces, toolFaces;
        for (TopExp_Explorer ex(S, TopAbs_FACE); ex.More(); ex.Next()) {
            const TopoDS_Face& f = TopoDS::Face(ex.Current());
            const int i = base.faces.FindIndex(f);
            if (i <= 0) return out.Refuse("a face without an index");
            (base.FaceBox(i).IsOut(toolBox) ? far : nearFaces).push_back(f);
        }
        if (nearFaces.empty()) return out.Refuse("the tool misses every face");
        for (TopExp_Explorer ex(tool, TopAbs_FACE); ex.More(); ex.Next()) {
            toolFaces.push_back(TopoDS::Face(ex.Current()));
            KeepPlaneCurves(toolFaces.back());
        }
        std::vector<Stand> stands;
        for (const TopoDS_Face& f : nearFaces) stands.push_back(StandFor(base, base.faces.FindIndex(f), f, toolBox));

        BRep_Builder bb;
        TopoDS_Compound baseSide, toolSide;
        bb.MakeCompound(baseSide);
        bb.MakeCompound(toolSide);
        for (const Stand& s : stands) bb.Add(baseSide, s.split);
        for (const TopoDS_Face& f : toolFaces) bb.Add(toolSide, f);
        BOPAlgo_Builder split;
        split.AddArgument(baseSide);
        split.AddArgument(toolSide);
        split.SetNonDestructive(true);
        split.Perform();
        if (split.HasErrors()) return out.Refuse("the faces do not split");
        const Handle(IntTools_Context) ctx = split.Context();
        auto images = [&](const TopoDS_Shape& f) {
            TopTools_ListOfShape l;
            if (split.IsDeleted(f)) return l;
            l = split.Modified(f);
            if (l.IsEmpty()) l.Append(f);
            return l;
        };

        std::vector<Fragment> fragments;
        TopTools_DataMapOfShapeInteger baseFragment;
        for (size_t i = 0; i < stands.size(); ++i)
            for (const TopoDS_Shape& p : images(stands[i].split)) {
                baseFragment.Bind(p, static_cast<int>(fragments.size()));
                fragments.push_back({TopoDS::Face(p), static_cast<int>(i), false});
            }
        const size_t baseCount = fragments.size();
        for (size_t i = 0; i < toolFaces.size(); ++i)
            for (const TopoDS_Shape& p : images(toolFaces[i])) {
                if (const int* k = baseFragment.Seek(p)) {
                    // A fragment on both sides goes with the tool where both face the same way, else it stays.
                    Fragment& s = fragments[*k];
                    if (s.shared) return out.Refuse("a fragment lies on two faces of the tool");
                    s.shared = true;
                    TopoDS_Face asBase = s.face;
                    if (Reversed(asBase, stands[s.origin].split, ctx)) asBase.Reverse();
                    Standard_Integer error = 0;
                    const bool facing = BOPTools_AlgoTools::IsSplitToReverse(asBase, toolFaces[i], ctx, &error);
                    if (error) return out.Refuse("the way a shared fragment faces is unclear");
                    s.state = facing ? 1 : -1;
                    continue;
                }
                fragments.push_back({TopoDS::Face(p), static_cast<int>(i), true});
            }
        auto originOf = [&](const Fragment& p) -> const TopoDS_Face& {
            return p.tool ? toolFaces[p.origin] : stands[p.origin].split;
        };

        // The edges each side's fragments hold.
        TopTools_IndexedDataMapOfShapeListOfShape baseEdges, toolEdges;
        TopTools_DataMapOfShapeInteger indexOf;
        for (size_t i = 0; i < fragments.size(); ++i) {
            indexOf.Bind(fragments[i].face, static_cast<int>(i));
            TopTools_IndexedDataMapOfShapeListOfShape& m = fragments[i].tool ? toolEdges : baseEdges;
            for (TopExp_Explorer ex(fragments[i].face, TopAbs_EDGE); ex.More(); ex.Next()) {
                if (BRep_Tool::Degenerated(TopoDS::Edge(ex.Current()))) continue;
                TopTools_ListOfShape* l = m.ChangeSeek(ex.Current());
                if (!l) l = &m.ChangeFromIndex(m.Add(ex.Current(), TopTools_ListOfShape()));
                l->Append(fragments[i].face);
            }
        }
        // A fragment that shares an edge with the other side lies on the side of it that it leaves the edge on.
        for (Fragment& p : fragments) {
            if (p.shared) continue;
            const TopTools_IndexedDataMapOfShapeListOfShape& other = p.tool ? baseEdges : toolEdges;
            for (TopExp_Explorer ex(p.face, TopAbs_EDGE); ex.More(); ex.Next()) {
                const TopTools_ListOfShape* l = other.Seek(ex.Current());
                if (!l) continue;
                std::vector<Across> across;
                std::vector<int> origins;
                for (const TopoDS_Shape& q : *l) {
                    const Fragment& o = fragments[indexOf.Find(q)];
                    if (std::find(origins.begin(), origins.end(), o.origin) != origins.end()) continue;
                    origins.push_back(o.origin);
                    across.push_back({o.face, originOf(o)});
                }
                bool alongEdge = false;
                const int s = SideOf(p.face, TopoDS::Edge(ex.Current()), across, alongEdge);
                if (s == 0 && alongEdge) continue;
                if (s == 0 || (p.state && s != p.state)) return out.Refuse("a fragment's side is unclear");
                p.state = s;
            }
        }
        // Base fragments the tool meets along no edge: outside with a vertex clearly outside the tool, else by a
        // point inside them.
        auto inTool = [&](const gp_Pnt& pt) {
            TopAbs_State state = TopAbs_OUT;
            for (const TopoDS_Solid& solid : toolSolids) {
                BRepClass3d_SolidClassifier& c = ctx->SolidClassifier(solid);
                c.Perform(pt, Precision::Confusion());
                if (c.State() != TopAbs_OUT) state = c.State();
            }
            return state;
        };
        for (size_t i = 0; i < baseCount; ++i) {
            Fragment& p = fragments[i];
            if (p.state) continue;
            for (TopExp_Explorer ex(p.face, TopAbs_VERTEX); ex.More() && !p.state; ex.Next())
                if (inTool(BRep_Tool::Pnt(TopoDS::Vertex(ex.Current()))) == TopAbs_OUT) p.state = 1;
            if (p.state) continue;
            gp_Pnt pt;
            gp_Pnt2d uv;
            if (BOPTools_AlgoTools3D::PointInFace(p.face, pt, uv, ctx) != 0)
                return out.Refuse("no point in a fragment");
            const TopAbs_State state = inTool(pt);
            if (state == TopAbs_OUT) p.state = 1;
            else if (state == TopAbs_IN) p.state = -1;
            else return out.Refuse("a fragment lies on the tool");
        }
        // Tool fragments the base meets along no edge take the side of the tool fragments next to them.
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = baseCount; i < fragments.size(); ++i) {
                Fragment& p = fragments[i];
                if (p.state) continue;
                for (TopExp_Explorer ex(p.face, TopAbs_EDGE); ex.More() && !p.state; ex.Next()) {
                    if (baseEdges.Contains(ex.Current())) continue;
                    const TopTools_ListOfShape* l = toolEdges.Seek(ex.Current());
                    if (!l) continue;
                    for (const TopoDS_Shape& q : *l)
                        if (const int s = fragments[indexOf.Find(q)].state) p.state = s, changed = true;
                }
            }
        }

        // The shell: the faces left alone, the base's fragments outside the tool (with their loops set aside put
        // back), the tool's fragments inside the base turned to face out of what is left.
        TopoDS_Shell shell;
        bb.MakeShell(shell);
        for (const TopoDS_Face& f : far) bb.Add(shell, f);
        std::vector<std::vector<int>> keptOf(nearFaces.size());
        for (size_t i = 0; i < fragments.size(); ++i) {
            if (!fragments[i].state) return out.Refuse("a fragment's side is unknown");
            if (i < baseCount && fragments[i].state > 0) keptOf[fragments[i].origin].push_back(static_cast<int>(i));
        }
        std::vector<TopoDS_Face> before, after;  // without the loops set aside
        for (size_t k = 0; k < nearFaces.size(); ++k) {
            const Stand& st = stands[k];
            if (!st.aside.empty() && keptOf[k].size() != 1)
                return out.Refuse("the loops set aside have no single fragment to go on");
            before.push_back(st.split);
            TopTools_ListOfShape now;
            bool same = false;
            for (int i : keptOf[k]) {
                TopoDS_Face f = fragments[i].face;
                if (Reversed(f, st.split, ctx)) f.Reverse();
                after.push_back(f);
                if (!st.aside.empty() && f.IsSame(st.split)) {
                    f = nearFaces[k];
                } else if (!st.aside.empty()) {
                    if (!f.Location().IsIdentity()) return out.Refuse("a fragment is placed");
                    // The face with its loops put back, and its box: a plane face's box is that of its loops,
                    // and those of the loops set aside are known.
                    TopoDS_Face whole = EmptyLike(f);
                    auto loops = std::make_shared<LoopBoxes>();
                    Bnd_Box box;
                    bool wiresAlone = true;
                    auto edges = std::make_shared<EdgeList>();
                    for (TopoDS_Iterator it(f, false, false); it.More(); it.Next()) {
                        bb.Add(whole, it.Value());
                        wiresAlone = wiresAlone && it.Value().ShapeType() == TopAbs_WIRE;
                        loops->push_back({it.Value(), Bnd_Box(), EdgesOf(it.Value())});
                        BRepBndLib::Add(it.Value(), loops->back().box);
                        box.Add(loops->back().box);
                    }
                    for (const Loop& loop : st.aside) {
                        bb.Add(whole, loop.wire);
                        loops->push_back(loop);
                        box.Add(loop.box);
                    }
                    // Its edges, loop by loop as an explorer of the face meets them.
                    for (const Loop& loop : *loops) edges->insert(edges->end(), loop.edges->begin(), loop.edges->end());
                    whole.Orientation(f.Orientation());
                    f = whole;
                    if (wiresAlone) {
                        box.Enlarge(BRep_Tool::Tolerance(whole));
                        out.known.push_back({whole, box, std::move(loops), std::move(edges)});
                    }
                }
                same = same || f.IsSame(nearFaces[k]);
                bb.Add(shell, f);
                now.Append(f);
            }
            if (keptOf[k].empty()) out.deleted.Add(nearFaces[k]);
            else if (!(same && keptOf[k].size() == 1)) out.modified.Bind(nearFaces[k], now);
        }
        std::vector<TopTools_ListOfShape> toolNow(toolFaces.size());
        int toolKept = 0;
        for (size_t i = baseCount; i < fragments.size(); ++i) {
            const Fragment& p = fragments[i];
            if (p.state > 0) continue;
            TopoDS_Face f = p.face;
            if (!Reversed(f, toolFaces[p.origin], ctx)) f.Reverse();
            bb.Add(shell, f);
            after.push_back(f);
            toolNow[p.origin].Append(f);
            ++toolKept;
        }
        if (!toolKept) return out.Refuse("no face of the tool bounds the result");
        for (size_t i = 0; i < toolFaces.size(); ++i) {
            if (toolNow[i].IsEmpty()) out.deleted.Add(toolFaces[i]);
            else out.modified.Bind(toolFaces[i], toolNow[i]);
        }
        if (!ClosesAndHolds(before, after)) return out.Refuse("the shell does not close, or falls apart");
        shell.Closed(true);
        TopoDS_Solid solid;
        bb.MakeSolid(solid);
        bb.Add(solid, shell);
        TopoDS_Compound result;
        bb.MakeCompound(result);
        bb.Add(result, solid);
        out.shape = result;
        return true;
    } catch (const Standard_Failure& e) {
        return out.Refuse(std::string("kernel failure: ") + e.GetMessageString());
    }
}

}  // namespace simhost::geom
