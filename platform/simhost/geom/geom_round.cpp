// The constant-radius round operation: edge sets filleted, the new faces named after the edges they replace.
#include <algorithm>
#include <cmath>

#include <BRepAdaptor_Surface.hxx>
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
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <ElSLib.hxx>
#include <GProp_GProps.hxx>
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
#include <gp_Lin.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

LocalChange ChangedFaces(const Shape::Impl& base, const TopoDS_Shape& result) {
    LocalChange change;
    TopTools_MapOfShape kept;
    for (TopExp_Explorer ex(result, TopAbs_FACE); ex.More(); ex.Next()) {
        if (base.faces.Contains(ex.Current())) kept.Add(ex.Current());
        else change.made.Add(ex.Current());
    }
    for (TopExp_Explorer ex(base.solid, TopAbs_FACE); ex.More(); ex.Next())
        if (!kept.Contains(ex.Current())) change.gone.Add(ex.Current());
    return change;
}

namespace {

double FacesVolume(const TopTools_IndexedMapOfShape& faces) {
    if (faces.IsEmpty()) return 0;
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    for (int i = 1; i <= faces.Extent(); ++i) b.Add(c, faces(i));
    return Volume(c);
}

}  // namespace

namespace {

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
    if (!change.made.IsEmpty()) {
        BRep_Builder b;
        TopoDS_Compound c;
        b.MakeCompound(c);
        for (int i = 1; i <= change.made.Extent(); ++i) b.Add(c, change.made(i));
        if (!BRepCheck_Analyzer(c).IsValid()) return false;
    }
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

double LocalVolumeChange(const LocalChange& change) { return FacesVolume(change.made) - FacesVolume(change.gone); }

double VolumeScale(const Shape::Impl& s) {
    if (s.massKnown) return std::max(1.0, std::fabs(s.mass.volume));
    const Bnd_Box& box = s.Box();
    if (box.IsVoid()) return 1.0;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    return std::max(1.0, (x1 - x0) * (y1 - y0) * (z1 - z0));
}

Status Round(const Shape& prev, const RoundOp& op, IdTable& ids, Shape& out) {
    try {
        TopoDS_Shape base = SolidOf(prev);
        if (!HasSolids(base)) return Status::Fail("there is no solid to round");
        if (op.sets.empty()) return Status::Fail("the round has no edge set");
        BRepFilletAPI_MakeFillet fillet(base);
        TopTools_IndexedMapOfShape solidEdges;
        TopExp::MapShapes(base, TopAbs_EDGE, solidEdges);
        for (const RoundSet& set : op.sets) {
            if (!(set.radius > 0)) return Status::Fail("the round radius must be positive");
            if (set.edgeIds.empty()) return Status::Fail("a round set has no edge");
            for (int id : set.edgeIds) {
                const TopoDS_Edge* e = prev.impl_->Edge(id);
                if (!e || !solidEdges.Contains(*e))
                    return Status::Fail("edge " + std::to_string(id) + " is not in the solid");
                fillet.Add(set.radius, *e);
            }
        }
        fillet.Build();
        if (!fillet.IsDone()) return Status::Fail("the kernel cannot make the round (radius too large for the edges?)");
        TopoDS_Shape result = fillet.Shape();
        if (!HasSolids(result)) return Status::Fail("the round leaves no valid solid");
        const LocalChange change = ChangedFaces(*prev.impl_, result);
        if (!LocalChangeValid(*prev.impl_, change)) return Status::Fail("the round leaves no valid solid");
        if (std::fabs(LocalVolumeChange(change)) <= 1e-12 * VolumeScale(*prev.impl_))
            return Status::Fail("the round changes nothing");

        std::vector<Tracked> tracked = Follow(fillet, FacesOf(prev));
        // The round's own faces are named by the edge they replace, so they keep their ids when an earlier
        // feature changes.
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
        return FinishInto(prev, result, tracked, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
