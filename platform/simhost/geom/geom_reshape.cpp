// Drafts and moved faces on the previous solid, with the faces of the solid followed through the operation so
// that untouched faces keep their ids.
#include <cmath>
#include <memory>

#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepAlgoAPI_Splitter.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepOffsetAPI_DraftAngle.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepTools.hxx>
#include <BRepTools_History.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax3.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "platform/simhost/geom/geom_reshape.h"
#include "platform/math_constants.h"

namespace simhost::geom {

namespace {
struct HistoryOp {
    Handle(BRepTools_History) history;
    bool IsDeleted(const TopoDS_Shape& s) const { return history->IsRemoved(s); }
    const TopTools_ListOfShape& Modified(const TopoDS_Shape& s) const { return history->Modified(s); }
};

// Shapes after one operation: deleted ones drop out, modified ones become their images.
template <class Op>
std::vector<TopoDS_Shape> FollowShapes(Op& op, const std::vector<TopoDS_Shape>& in) {
    std::vector<TopoDS_Shape> out;
    for (const TopoDS_Shape& s : in) {
        if (op.IsDeleted(s)) continue;
        const TopTools_ListOfShape& mod = op.Modified(s);
        if (mod.IsEmpty()) out.push_back(s);
        for (TopTools_ListIteratorOfListOfShape it(mod); it.More(); it.Next()) out.push_back(it.Value());
    }
    return out;
}

bool HasSolid(const TopoDS_Shape& s) { return !s.IsNull() && TopExp_Explorer(s, TopAbs_SOLID).More(); }

gp_Pnt Centroid(const TopoDS_Face& face) {
    const FaceMeasure m = MeasureFace(face, gp_Pnt(0, 0, 0), true);
    return gp_Pnt(m.area > 0 ? m.areaMoment / m.area : m.areaMoment);
}

// Outward unit normal of a planar face; false for other faces.
bool PlaneNormal(const TopoDS_Face& face, gp_Pln& plane, gp_Dir& outward) {
    BRepAdaptor_Surface ad(face);
    if (ad.GetType() != GeomAbs_Plane) return false;
    plane = ad.Plane();
    outward = plane.Axis().Direction();
    if (face.Orientation() == TopAbs_REVERSED) outward.Reverse();
    return true;
}

// The side of the neutral plane a face lies on, counted along `along`: 1 wholly on that side, -1 wholly on the
// other one, 0 across the plane or in it. Touching the plane within `tolerance` keeps a face on its side.
int SideOfPlane(const TopoDS_Face& face, const gp_Pnt& origin, const gp_Dir& along, double tolerance) {
    gp_Trsf toPlane;
    toPlane.SetTransformation(gp_Ax3(origin, along));
    Bnd_Box box;
    BRepBndLib::AddOptimal(face.Moved(TopLoc_Location(toPlane)), box, false, false);
    if (box.IsVoid()) return 0;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    if (z0 >= -tolerance && z1 > tolerance) return 1;
    if (z1 <= tolerance && z0 < -tolerance) return -1;
    return 0;
}

}  // namespace

namespace {

// The kernel's draft of the faces of `solid` about the neutral plane, each narrowing the part away from it on the
// side it lies on; `ids` name the faces in the messages.
Status KernelDraft(const TopoDS_Shape& solid, const std::vector<TopoDS_Face>& faces, const std::vector<int>& ids,
                   const gp_Pln& neutral, const gp_Dir& pull, double angleDeg, double tolerance,
                   std::unique_ptr<BRepOffsetAPI_DraftAngle>& draft) {
    try {
        draft = std::make_unique<BRepOffsetAPI_DraftAngle>(solid);
        for (size_t k = 0; k < faces.size(); ++k) {
            const bool against = SideOfPlane(faces[k], neutral.Location(), pull, tolerance) < 0;
            draft->Add(faces[k], against ? pull.Reversed() : pull, angleDeg * kPi / 180, neutral);
            if (!draft->AddDone())
                return Status::Fail("face " + std::to_string(ids[k]) + " cannot be drafted about the neutral plane");
        }
        draft->Build();
        if (!draft->IsDone()) return Status::Fail("the kernel cannot make the draft");
        if (!HasSolid(draft->Shape()) || !BRepCheck_Analyzer(draft->Shape()).IsValid())
            return Status::Fail("the draft leaves no valid solid");
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace

Status Draft(const Shape& prev, const DraftOp& op, IdTable& ids, Shape& out) {
    try {
        if (!prev.impl_ || !HasSolid(prev.impl_->solid)) return Status::Fail("there is no solid to draft");
        if (op.faces.empty()) return Status::Fail("the draft has no face");
        if (!(std::fabs(op.angleDeg) < 90)) return Status::Fail("the draft angle must lie within (-90, 90)");
        if (Length(op.neutralNormal) < 1e-12 || Length(op.pull) < 1e-12)
            return Status::Fail("the draft needs a neutral plane and a pull direction");
        gp_Pln neutral(P(op.neutralOrigin), gp_Dir(GV(op.neutralNormal)));
        const gp_Dir pull(GV(op.pull));
        const double tolerance = 1e-7 * (1 + Diagonal(prev));
        std::vector<TopoDS_Face> faces;
        for (int id : op.faces) {
            const TopoDS_Face* f = prev.impl_->Face(id);
            if (!f) return Status::Fail("face " + std::to_string(id) + " is not in the part");
            faces.push_back(*f);
        }
        std::unique_ptr<BRepOffsetAPI_DraftAngle> draft;
        const Status st = KernelDraft(prev.impl_->solid, faces, op.faces, neutral, pull, op.angleDeg, tolerance, draft);
        if (st) return FinishInto(prev, draft->Shape(), Follow(*draft, FacesOf(prev)), ids, op.featureId, out);
        // A wall the part holds in pieces on one surface (a hole's two halves) may defeat the kernel's draft where
        // the whole wall does not: the draft is made again on the solid with such pieces merged into one face.
        ShapeUpgrade_UnifySameDomain unify(prev.impl_->solid, true, true, false);
        unify.Build();
        const HistoryOp merged{unify.History()};
        std::vector<TopoDS_Face> whole;
        std::vector<int> wholeIds;
        TopTools_IndexedMapOfShape seen;
        for (size_t k = 0; k < faces.size(); ++k) {
            if (merged.IsDeleted(faces[k])) return st;
            const TopTools_ListOfShape& images = merged.Modified(faces[k]);
            if (images.IsEmpty() && seen.Add(faces[k])) {
                whole.push_back(faces[k]);
                wholeIds.push_back(op.faces[k]);
            }
            for (TopTools_ListIteratorOfListOfShape it(images); it.More(); it.Next())
                if (it.Value().ShapeType() == TopAbs_FACE && seen.Add(it.Value())) {
                    whole.push_back(TopoDS::Face(it.Value()));
                    wholeIds.push_back(op.faces[k]);
                }
        }
        if (!KernelDraft(unify.Shape(), whole, wholeIds, neutral, pull, op.angleDeg, tolerance, draft)) return st;
        // The pieces of a merged face: the first keeps its id for the whole face.
        std::vector<Tracked> tracked;
        TopTools_IndexedMapOfShape kept;
        for (const Tracked& t : Follow(merged, FacesOf(prev)))
            if (kept.Add(t.face)) tracked.push_back(t);
        return FinishInto(prev, draft->Shape(), Follow(*draft, tracked), ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status MoveFaces(const Shape& prev, const MoveFacesOp& op, IdTable& ids, Shape& out) {
    try {
        if (!prev.impl_ || !HasSolid(prev.impl_->solid))
            return Status::Fail("there is no solid whose faces could move");
        if (op.faces.empty()) return Status::Fail("no face to move");
        if (Length(op.axis) < 1e-12) return Status::Fail("the move has no direction");
        const gp_Dir u(GV(op.axis));
        gp_Trsf turn, slide;
        turn.SetRotation(gp_Ax1(P(op.pivot), u), op.angleDeg * kPi / 180);
        slide.SetTranslation(gp_Vec(u) * op.distance);
        const gp_Trsf motion = slide * turn;
        const TopoDS_Shape& base = prev.impl_->solid;
        const double far = 10 * (1 + Diagonal(base) + std::fabs(op.distance));

        // Each face's plane takes its moved place: within the prism the face spans along its normal, the solid
        // loses what lies outside the moved plane and gains what lies inside it and outside the old one.
        struct Moved {
            int id;
            gp_Pnt origin;
            gp_Dir normal;
        };
        std::vector<Moved> moved;
        std::vector<TopoDS_Shape> removals, additions;
        TopTools_IndexedMapOfShape movedFaces;
        auto slab = [&](const gp_Pnt& o, const gp_Dir& n, double towards) {
            TopoDS_Face big = BRepBuilderAPI_MakeFace(gp_Pln(o, n), -far, far, -far, far).Face();
            return BRepPrimAPI_MakePrism(big, gp_Vec(n) * (towards * far), true).Shape();
        };
        for (int id : op.faces) {
            const TopoDS_Face* f = prev.impl_->Face(id);
            if (!f) return Status::Fail("face " + std::to_string(id) + " is not in the part");
            gp_Pln plane;
            gp_Dir n;
            if (!PlaneNormal(*f, plane, n)) return Status::Fail("face " + std::to_string(id) + " is not planar");
            movedFaces.Add(*f);
            gp_Trsf back;
            back.SetTranslation(gp_Vec(n) * -far);
            TopoDS_Shape start = BRepBuilderAPI_Transform(*f, back, true).Shape();
            TopoDS_Shape span = BRepPrimAPI_MakePrism(start, gp_Vec(n) * (2 * far), true).Shape();
            const gp_Pnt o = Centroid(*f);
            const gp_Pnt o2 = o.Transformed(motion);
            const gp_Dir n2 = n.Transformed(motion);
            BRepAlgoAPI_Common remove(span, slab(o2, n2, 1));
            BRepAlgoAPI_Common inside(span, slab(o2, n2, -1));
            if (!remove.IsDone() || !inside.IsDone())
                return Status::Fail("face " + std::to_string(id) + " cannot be moved");
            BRepAlgoAPI_Common add(inside.Shape(), slab(o, n, 1));
            if (!add.IsDone()) return Status::Fail("face " + std::to_string(id) + " cannot be moved");
            removals.push_back(remove.Shape());
            additions.push_back(add.Shape());
            moved.push_back({id, o2, n2});
        }

        std::vector<Tracked> tracked;
        for (const Tracked& t : FacesOf(prev))
            if (!movedFaces.Contains(t.face)) tracked.push_back(t);
        // The old outlines of the moved faces: where a face beside one was extended, its two parts meet there.
        std::vector<TopoDS_Shape> outlines;
        for (int i = 1; i <= movedFaces.Extent(); ++i)
            for (TopExp_Explorer ex(movedFaces(i), TopAbs_EDGE); ex.More(); ex.Next()) outlines.push_back(ex.Current());
        TopoDS_Shape result = base;
        for (bool adding : {false, true})
            for (const TopoDS_Shape& tool : adding ? additions : removals) {
                if (!HasSolid(tool) || Volume(tool) <= 1e-12) continue;
                std::unique_ptr<BRepAlgoAPI_BooleanOperation> bop;
                if (adding) bop = std::make_unique<BRepAlgoAPI_Fuse>(result, tool);
                else bop = std::make_unique<BRepAlgoAPI_Cut>(result, tool);
                if (!bop->IsDone() || bop->HasErrors())
                    return Status::Fail("the moved faces cannot be merged into the solid");
                tracked = Follow(*bop, tracked);
                outlines = FollowShapes(*bop, outlines);
                result = bop->Shape();
            }
        // Merge the parts of each extended face again, and nothing else.
        ShapeUpgrade_UnifySameDomain unify(result, true, true, false);
        TopTools_IndexedMapOfShape mergeAt;
        for (const TopoDS_Shape& e : outlines) mergeAt.Add(e);
        for (TopExp_Explorer ex(result, TopAbs_EDGE); ex.More(); ex.Next())
            if (!mergeAt.Contains(ex.Current())) unify.KeepShape(ex.Current());
        unify.Build();
        HistoryOp merged{unify.History()};
        tracked = Follow(merged, tracked);
        result = unify.Shape();
        if (!HasSolid(result) || !BRepCheck_Analyzer(result).IsValid())
            return Status::Fail("the moved faces leave no valid solid");
        // A moved face keeps its id on the face of the result that lies in its moved plane.
        TopTools_IndexedMapOfShape live;
        for (const Tracked& t : tracked) live.Add(t.face);
        for (const Moved& mv : moved)
            for (TopExp_Explorer ex(result, TopAbs_FACE); ex.More(); ex.Next()) {
                const TopoDS_Face& face = TopoDS::Face(ex.Current());
                gp_Pln pl;
                gp_Dir n;
                if (live.Contains(face) || !PlaneNormal(face, pl, n) || !n.IsEqual(mv.normal, 1e-7) ||
                    pl.Distance(mv.origin) > 1e-7 * std::max(1.0, far))
                    continue;
                tracked.push_back({face, mv.id, {}, true});
                live.Add(face);
                break;
            }
        return FinishInto(prev, result, tracked, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
