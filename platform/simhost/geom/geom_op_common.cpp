// What the feature operations share: faces followed through kernel operations, the profile of a section,
// the boolean with the previous result, and the solid's extent.
#include <algorithm>
#include <cmath>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRep_Tool.hxx>
#include <BRepAlgoAPI_BooleanOperation.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepAlgoAPI_Splitter.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <ElSLib.hxx>
#include <IntCurvesFace_ShapeIntersector.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Solid.hxx>
#include <gp_Lin.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>
#include <gp_Ax3.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

std::vector<Tracked> FacesOf(const Shape& s) {
    std::vector<Tracked> out;
    if (!s.impl_) return out;
    for (int i = 1; i <= s.impl_->faces.Extent(); ++i)
        out.push_back({s.impl_->faces.FindKey(i), s.impl_->faceIds[i - 1], {}});
    return out;
}

TopoDS_Shape SolidOf(const Shape& s) { return s.impl_ ? s.impl_->solid : TopoDS_Shape(); }

bool HasSolids(const TopoDS_Shape& s) { return !s.IsNull() && TopExp_Explorer(s, TopAbs_SOLID).More(); }

Status Profile(const Section& section, std::vector<Piece>& pieces, std::vector<Chain>& chains) {
    Status st = MakePieces(section, pieces);
    if (!st) return st;
    if (pieces.empty()) return Status::Fail("the section is empty");
    return MakeChains(pieces, chains);
}

namespace {

using CutToolSolidPrint = std::vector<double>;

void PrintCutToolPoint(const gp_Pnt& p, CutToolSolidPrint& out) { out.insert(out.end(), {p.X(), p.Y(), p.Z()}); }

void PrintCutToolAxis(const gp_Ax3& a, CutToolSolidPrint& out) {
    PrintCutToolPoint(a.Location(), out);
    for (const gp_Dir& d : {a.Direction(), a.XDirection(), a.YDirection()})
        out.insert(out.end(), {d.X(), d.Y(), d.Z()});
}

// A solid read exactly, face by face as an explorer meets them: each face's orientation and surface, each of its
// loops and their edges with their curves, ranges and end points. Two solids read alike are the same solid.
// False where a surface or curve is of a kind not read here (then the solid is not compared).
bool PrintCutToolSolid(const TopoDS_Shape& solid, CutToolSolidPrint& out) {
    for (TopExp_Explorer fx(solid, TopAbs_FACE); fx.More(); fx.Next()) {
        const TopoDS_Face& f = TopoDS::Face(fx.Current());
        BRepAdaptor_Surface s(f, false);
        out.push_back(-1.0 - static_cast<double>(f.Orientation()));
        switch (s.GetType()) {
            case GeomAbs_Plane:
                out.push_back(1);
                PrintCutToolAxis(s.Plane().Position(), out);
                break;
            case GeomAbs_Cylinder:
                out.push_back(2);
                PrintCutToolAxis(s.Cylinder().Position(), out);
                out.push_back(s.Cylinder().Radius());
                break;
            default: return false;
        }
        for (TopoDS_Iterator wx(f, false, false); wx.More(); wx.Next()) {
            if (wx.Value().ShapeType() != TopAbs_WIRE) return false;
            out.push_back(-10.0 - static_cast<double>(wx.Value().Orientation()));
            for (TopExp_Explorer ex(wx.Value(), TopAbs_EDGE); ex.More(); ex.Next()) {
                const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
                out.push_back(-20.0 - static_cast<double>(e.Orientation()));
                if (BRep_Tool::Degenerated(e)) {
                    out.push_back(0);
                } else {
                    BRepAdaptor_Curve c(e);
                    switch (c.GetType()) {
                        case GeomAbs_Line:
                            out.push_back(1);
                            PrintCutToolPoint(c.Line().Location(), out);
                            out.insert(out.end(),
                                       {c.Line().Direction().X(), c.Line().Direction().Y(), c.Line().Direction().Z()});
                            break;
                        case GeomAbs_Circle:
                            out.push_back(2);
                            PrintCutToolAxis(gp_Ax3(c.Circle().Position()), out);
                            out.push_back(c.Circle().Radius());
                            break;
                        default: return false;
                    }
                    out.insert(out.end(), {c.FirstParameter(), c.LastParameter()});
                }
                TopoDS_Vertex v1, v2;
                TopExp::Vertices(e, v1, v2);
                if (v1.IsNull() || v2.IsNull()) return false;
                PrintCutToolPoint(BRep_Tool::Pnt(v1), out);
                PrintCutToolPoint(BRep_Tool::Pnt(v2), out);
            }
        }
    }
    return !out.empty();
}

// The tool's solids read exactly, sorted; null when the tool holds anything beside solids or a solid that is not
// read.
std::shared_ptr<std::vector<CutToolSolidPrint>> PrintCutTool(const TopoDS_Shape& tool) {
    if (tool.IsNull() || TopExp_Explorer(tool, TopAbs_FACE, TopAbs_SOLID).More()) return nullptr;
    auto prints = std::make_shared<std::vector<CutToolSolidPrint>>();
    for (TopExp_Explorer ex(tool, TopAbs_SOLID); ex.More(); ex.Next())
        if (!PrintCutToolSolid(ex.Current(), prints->emplace_back())) return nullptr;
    if (prints->empty()) return nullptr;
    std::sort(prints->begin(), prints->end());
    return prints;
}

// Whether every solid of the tool is one of those the cut that made `base` took away from the very solid `base`
// holds: what a tool took from a solid, it takes no more from what is left.
bool TakenAlready(const Shape::Impl& base, const std::vector<CutToolSolidPrint>& tool) {
    if (!base.cutToolSolids || base.cutLeft.IsNull() || !base.cutLeft.IsSame(base.solid)) return false;
    for (const CutToolSolidPrint& p : tool)
        if (!std::binary_search(base.cutToolSolids->begin(), base.cutToolSolids->end(), p)) return false;
    return true;
}

}  // namespace

bool BuiltAndTakenAlready(const Shape& prev, const ExtrusionBuild& build) {
    if (!prev.impl_) return false;
    const Shape::Impl& base = *prev.impl_;
    if (!base.cutBuild || !base.cutToolSolids || base.cutLeft.IsNull() || !base.cutLeft.IsSame(base.solid) ||
        !(*base.cutBuild == build))
        return false;
    CountRepeatedCut();
    return true;
}

// Fuses or cuts the tool into the previous solid, following the names of both.
Status Combine(const Shape& prev, bool cut, const TopoDS_Shape& tool, std::vector<Tracked> toolFaces, IdTable& ids,
               int fid, Shape& out, const ExtrusionBuild* build) {
    TopoDS_Shape base = SolidOf(prev);
    for (Tracked& t : toolFaces) t.tool = true;
    TopoDS_Shape result;
    NearCut nearCut;
    bool nearTool = false;
    std::shared_ptr<std::vector<CutToolSolidPrint>> toolPrints;  // of a cut, its tool's solids read exactly
    // The state a cut made remembers what its tool took away.
    auto noteTool = [&](Shape::Impl& made) {
        if (!toolPrints) return;
        made.cutLeft = made.solid;
        made.cutToolSolids = std::move(toolPrints);
        made.cutBuild = build ? std::make_shared<const ExtrusionBuild>(*build) : nullptr;
    };
    std::vector<Tracked> tracked;
    if (!HasSolids(base)) {
        if (cut) return Status::Fail("there is no solid to cut");
        // Keep the previous loose faces (if any) beside the new solid.
        if (base.IsNull()) {
            result = tool;
        } else {
            BRep_Builder b;
            TopoDS_Compound c;
            b.MakeCompound(c);
            b.Add(c, base);
            b.Add(c, tool);
            result = c;
        }
        tracked = FacesOf(prev);
        tracked.insert(tracked.end(), toolFaces.begin(), toolFaces.end());
    } else {
        if (cut) {
            toolPrints = PrintCutTool(tool);
            if (toolPrints && TakenAlready(*prev.impl_, *toolPrints)) {
                CountRepeatedCut();
                return Status::Fail("the cut removes no material");
            }
        }
        nearTool = cut && CutNear(*prev.impl_, tool, nearCut);
        if (cut) CountCut(nearTool);
        if (nearTool && nearCut.inPlace) {
            // The base's faces stayed where they were: only the tool's need following, and the state is
            // finished from the base's tables where that can be settled. The cut keeps a face of the tool.
            const std::vector<Tracked> toolNow = Follow(nearCut, toolFaces);
            if (toolNow.empty()) return Status::Fail("the cut removes no material");
            if (!HasSolids(nearCut.shape)) return Status::Fail("the operation leaves no solid");
            if (auto im = FinishInPlace(*prev.impl_, nearCut, toolNow, ids, fid)) {
                CountInPlaceFinish();
                noteTool(*im);
                out = Shape();
                out.impl_ = std::move(im);
                return Status::Ok();
            }
            // Finished whole, the cut's faces and shell are copies of the base's, not the base's grown.
            if (nearCut.grow) {
                nearCut = NearCut();
                nearTool = CutNear(*prev.impl_, tool, nearCut, false);
            }
        }
        tracked = FacesOf(prev);
        tracked.insert(tracked.end(), toolFaces.begin(), toolFaces.end());
        if (nearTool) {
            result = nearCut.shape;
            tracked = Follow(nearCut, tracked);
        } else {
            std::unique_ptr<BRepAlgoAPI_BooleanOperation> op;
            if (cut) op = std::make_unique<BRepAlgoAPI_Cut>(base, tool);
            else op = std::make_unique<BRepAlgoAPI_Fuse>(base, tool);
            if (!op->IsDone() || op->HasErrors()) return Status::Fail(cut ? "the cut failed" : "the merge failed");
            result = op->Shape();
            tracked = Follow(*op, tracked);
        }
        if (cut) {
            // Material went only if some face of the tool, not lying on a face the solid had, now bounds it. The
            // cut near the tool puts every face of the tool it keeps into its result.
            TopTools_IndexedMapOfShape resultFaces;
            if (!nearTool) TopExp::MapShapes(result, TopAbs_FACE, resultFaces);
            TopTools_MapOfShape bounding;
            for (const Tracked& t : tracked)
                if (t.tool && (nearTool || resultFaces.Contains(t.face))) bounding.Add(t.face);
            for (const Tracked& t : tracked)
                if (!t.tool && !bounding.IsEmpty()) bounding.Remove(t.face);
            if (bounding.IsEmpty()) return Status::Fail("the cut removes no material");
        }
    }
    if (!HasSolids(result)) return Status::Fail("the operation leaves no solid");
    Shape next;
    auto made = Finish(prev, result, tracked, ids, fid, nearTool ? &nearCut : nullptr);
    if (made) noteTool(*made);
    next.impl_ = std::move(made);
    out = next;
    return Status::Ok();
}

const Bnd_Box& Shape::Impl::FaceBox(int index) const {
    FaceFacts& f = *facts;
    if (f.boxes.size() != static_cast<size_t>(faces.Extent())) {
        f.boxes.assign(faces.Extent(), Bnd_Box());
        f.boxed.assign(faces.Extent(), 0);
    }
    if (!f.boxed[index - 1]) {
        BRepBndLib::Add(faces.FindKey(index), f.boxes.Mutable(index - 1));
        f.boxed.Mutable(index - 1) = 1;
    }
    return f.boxes[index - 1];
}

long Shape::Impl::FacesWhoseBoxes(const std::function<bool(const Bnd_Box&)>& meets, std::vector<int>& near) const {
    const int count = faces.Extent();
    if (count == 0) return 0;
    FaceBox(1);  // the tables as long as the face map
    const FaceFacts& f = *facts;
    constexpr int kRun = static_cast<int>(decltype(f.boxes)::kChunkSize);
    static_assert(decltype(f.boxed)::kChunkSize == decltype(f.boxes)::kChunkSize, "a run is a chunk of both");
    long tested = 0;
    for (int first = 1; first <= count; first += kRun) {
        const int last = std::min(count, first + kRun - 1);
        const size_t chunk = static_cast<size_t>(first - 1) / kRun;
        const bool allBoxed = f.boxed.MemoOf(chunk, [](const std::vector<char>& boxed) {
            return static_cast<char>(std::find(boxed.begin(), boxed.end(), 0) == boxed.end());
        });
        if (!allBoxed)
            for (int i = first; i <= last; ++i) FaceBox(i);
        ++tested;
        const Bnd_Box& run = f.boxes.MemoOf(chunk, BoxOfAll);
        if (!meets(run)) continue;
        for (int i = first; i <= last; ++i) {
            ++tested;
            if (meets(f.boxes[i - 1])) near.push_back(i);
        }
    }
    return tested;
}

void Shape::Impl::SetFaceBox(int index, const Bnd_Box& box) const {
    FaceFacts& f = *facts;
    if (f.boxes.size() != static_cast<size_t>(faces.Extent())) {
        f.boxes.assign(faces.Extent(), Bnd_Box());
        f.boxed.assign(faces.Extent(), 0);
    }
    f.boxes.Mutable(index - 1) = box;
    f.boxed.Mutable(index - 1) = 1;
}

const std::shared_ptr<const LoopBoxes>& Shape::Impl::LoopBoxesOf(int index) const {
    static const std::shared_ptr<const LoopBoxes> none;
    return static_cast<size_t>(index) <= facts->loops.size() ? facts->loops[index - 1] : none;
}

void Shape::Impl::SetLoopBoxes(int index, std::shared_ptr<const LoopBoxes> boxes) const {
    FaceFacts& f = *facts;
    if (f.loops.size() != static_cast<size_t>(faces.Extent())) f.loops.assign(faces.Extent(), nullptr);
    f.loops.Mutable(index - 1) = std::move(boxes);
}

void Shape::Impl::TakeFaceFacts(const Impl& prev) {
    const FaceFacts& p = *prev.facts;
    if (p.boxed.empty() && p.loops.empty() && p.edges.empty() && p.measuredAs.empty()) return;
    const bool measured = !p.measuredAs.empty();
    if (measured) {
        facts->measures.assign(faces.Extent(), FaceMeasure());
        facts->measuredAs.assign(faces.Extent(), -1);
        facts->measureOrigin = p.measureOrigin;
        facts->edgeMoments = p.edgeMoments;
        facts->planes.assign(p.planes.empty() ? 0 : faces.Extent(), PlaneFaceSums());
    }
    // The faces the two states share mostly come in the same order, so each is looked for first one past the
    // last one found.
    for (int i = 1, last = 0; i <= faces.Extent(); ++i) {
        const int j = prev.faces.FindIndex(faces.FindKey(i), last + 1);
        if (j <= 0) continue;
        last = j;
        if (static_cast<size_t>(j) <= p.edges.size() && p.edges[j - 1]) {
            if (facts->edges.size() != static_cast<size_t>(faces.Extent())) facts->edges.resize(faces.Extent());
            facts->edges.Mutable(i - 1) = p.edges[j - 1];
        }
        if (static_cast<size_t>(j) <= p.boxed.size() && p.boxed[j - 1]) SetFaceBox(i, p.boxes[j - 1]);
        if (const auto& loops = prev.LoopBoxesOf(j)) SetLoopBoxes(i, loops);
        if (measured && static_cast<size_t>(j) <= p.measuredAs.size()) {
            facts->measures.Mutable(i - 1) = p.measures[j - 1];
            facts->measuredAs.Mutable(i - 1) = p.measuredAs[j - 1];
            if (static_cast<size_t>(j) <= p.planes.size() && !facts->planes.empty())
                facts->planes.Mutable(i - 1) = p.planes[j - 1];
        }
    }
}

// Read from the shape's structure (compounds, solids and shells down to their faces), not exploring the faces.
bool FacesAlone(const TopoDS_Shape& s) {
    switch (s.ShapeType()) {
        // The kernel's builder puts nothing but faces into a shell, so a shell of thousands of faces is not walked.
        case TopAbs_FACE:
        case TopAbs_SHELL: return true;
        case TopAbs_COMPOUND:
        case TopAbs_COMPSOLID:
        case TopAbs_SOLID:
            for (TopoDS_Iterator it(s); it.More(); it.Next())
                if (!FacesAlone(it.Value())) return false;
            return true;
        default: return false;
    }
}

// The solid's box is the union of its faces' boxes (edges or vertices outside faces added as they are), so a
// state that kept most faces of the one before works out only the boxes of its new faces.
const Bnd_Box& Shape::Impl::Box() const {
    if (!boxed) {
        if (!solid.IsNull()) {
            if (!FacesAlone(solid)) {
                BRepBndLib::Add(solid, box);
            } else {
                for (int i = 1; i <= faces.Extent(); ++i) box.Add(FaceBox(i));
            }
        }
        boxed = true;
    }
    return box;
}

namespace {

double ReachOf(const Bnd_Box& box, const gp_Pnt& origin, const gp_Dir& dir) {
    if (box.IsVoid()) return 0;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    double best = 0;
    for (double x : {x0, x1})
        for (double y : {y0, y1})
            for (double z : {z0, z1}) best = std::max(best, gp_Vec(origin, gp_Pnt(x, y, z)).Dot(gp_Vec(dir)));
    return best;
}

}  // namespace

// Farthest reach of the solid along `dir` from the plane through `origin` (0 if it lies behind).
double Reach(const TopoDS_Shape& solid, const gp_Pnt& origin, const gp_Dir& dir) {
    if (solid.IsNull()) return 0;
    Bnd_Box box;
    BRepBndLib::Add(solid, box);
    return ReachOf(box, origin, dir);
}

double Reach(const Shape& s, const gp_Pnt& origin, const gp_Dir& dir) {
    return s.impl_ && !s.impl_->solid.IsNull() ? ReachOf(s.impl_->Box(), origin, dir) : 0;
}

double Diagonal(const Shape& s) {
    if (!s.impl_ || s.impl_->solid.IsNull()) return 0;
    const Bnd_Box& box = s.impl_->Box();
    return box.IsVoid() ? 0 : std::sqrt(box.SquareExtent());
}

double Diagonal(const TopoDS_Shape& s) {
    if (s.IsNull()) return 0;
    Bnd_Box box;
    BRepBndLib::Add(s, box);
    return box.IsVoid() ? 0 : std::sqrt(box.SquareExtent());
}

}  // namespace simhost::geom
