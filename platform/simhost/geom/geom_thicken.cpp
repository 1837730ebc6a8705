// Surface copies (faces of the solid copied into a new quilt) and thickening of a quilt into material that is
// added to the solid or cut out of it.
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepOffsetAPI_MakeOffsetShape.hxx>
#include <BRepOffsetAPI_MakeThickSolid.hxx>
#include <BRep_Builder.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

namespace {

// The kernel's face map counts from 1 and faceIds from 0, so face i pairs with id i - 1. A shape
// without impl_ gives an empty list.
std::vector<Tracked> SolidFacesOf(const Shape& s) {
    std::vector<Tracked> out;
    if (!s.impl_) return out;
    for (int i = 1; i <= s.impl_->faces.Extent(); ++i)
        out.push_back({s.impl_->faces.FindKey(i), s.impl_->faceIds[i - 1], {}});
    return out;
}

}  // namespace

// Copies the listed faces, sews the copies together and puts them beside the existing solid in one
// compound. An early failure returns before `out` is written.
Status CopySurfaces(const Shape& prev, int featureId, const std::vector<int>& faceIds, IdTable& ids, Shape& out) {
    try {
        if (!prev.impl_ || faceIds.empty()) return Status::Fail("there are no faces to copy");
        BRepBuilderAPI_Sewing sew(1e-6);
        for (int id : faceIds) {
            const TopoDS_Face* f = prev.impl_->Face(id);
            if (!f) return Status::Fail("face " + std::to_string(id) + " is not in the model");
            // The copy has topology of its own, so it stays a different face from the solid's.
            // Neighbouring faces are copied one by one and so lose their shared edges, which the
            // sewing joins again within its tolerance.
            sew.Add(BRepBuilderAPI_Copy(*f).Shape());
        }
        sew.Perform();
        TopoDS_Shape copy = sew.SewedShape();
        BRep_Builder b;
        TopoDS_Compound all;
        b.MakeCompound(all);
        if (!prev.impl_->solid.IsNull()) b.Add(all, prev.impl_->solid);
        b.Add(all, copy);
        // Existing faces go in with their ids and no name; the copied ones follow with id 0 and a
        // name numbered in explorer order, "copy:0", "copy:1" and so on.
        std::vector<Tracked> tracked = SolidFacesOf(prev);
        int k = 0;
        for (TopExp_Explorer ex(copy, TopAbs_FACE); ex.More(); ex.Next())
            tracked.push_back({ex.Current(), 0, "copy:" + std::to_string(k++)});
        return FinishInto(prev, all, tracked, ids, featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Thicken(const Shape& prev, const ThickenOp& op, IdTable& ids, Shape& out) {
    try {
        if (!prev.impl_) return Status::Fail("the model has no quilt");
        const Body* quilt = nullptr;
        for (const Body& q : prev.impl_->quilts)
            if (q.id == op.quiltId) quilt = &q;
        if (!quilt) return Status::Fail("quilt " + std::to_string(op.quiltId) + " is not in the model");
        // Written as a negated comparison so that a NaN thickness is refused along with zero and
        // negative ones.
        if (!(op.thickness > 0)) return Status::Fail("the thickness must be positive");
        BRep_Builder b;
        TopoDS_Shape surface;
        // A lone face is offset as it is; several are first gathered into one shell so that they
        // are thickened together.
        if (quilt->faces.size() == 1) {
            surface = *prev.impl_->Face(quilt->faces[0]);
        } else {
            TopoDS_Shell shell;
            b.MakeShell(shell);
            for (int id : quilt->faces) b.Add(shell, *prev.impl_->Face(id));
            surface = shell;
        }
        // Side -1 grows along the faces' normals, 1 against them, 0 symmetrically about the quilt.
        double offset = op.side == 1 ? -op.thickness : op.thickness;
        // The surface is moved back by half the thickness, then thickened forward by all of it.
        // With thickness 2 it shifts to -1 and grows by +2, filling -1 to +1 about the quilt.
        if (op.side == 0) {
            BRepOffsetAPI_MakeOffsetShape shift;
            shift.PerformBySimple(surface, -op.thickness / 2);
            if (!shift.IsDone()) return Status::Fail("the quilt cannot be offset");
            surface = shift.Shape();
        }
        BRepOffsetAPI_MakeThickSolid thick;
        thick.MakeThickSolidBySimple(surface, offset);
        if (!thick.IsDone()) return Status::Fail("the kernel cannot thicken the quilt");
        TopoDS_Shape solid = thick.Shape();
        if (!BRepCheck_Analyzer(solid).IsValid()) return Status::Fail("the thickened quilt is no valid solid");
        // A negative volume means the faces point inward; turning the solid over puts its material
        // inside before it is combined.
        if (Volume(solid) < 0) solid.Reverse();

        // The quilt is consumed: the thicken works on the solids alone.
        TopoDS_Compound solids;
        b.MakeCompound(solids);
        bool any = false;
        for (TopExp_Explorer ex(prev.impl_->solid, TopAbs_SOLID); ex.More(); ex.Next()) {
            b.Add(solids, ex.Current());
            any = true;
        }
        Shape base;
        std::vector<Tracked> kept;
        if (any) {
            // Only faces found in the solids keep their tracking, since the base built below no
            // longer contains the quilt's faces.
            for (const Tracked& t : SolidFacesOf(prev)) {
                bool inSolid = false;
                for (TopExp_Explorer ex(solids, TopAbs_FACE); ex.More() && !inSolid; ex.Next())
                    inSolid = ex.Current().IsSame(t.face);
                if (inSolid) kept.push_back(t);
            }
            base.impl_ = Finish(prev, solids, kept, ids, op.featureId);
        }
        std::vector<Tracked> toolFaces;
        int k = 0;
        for (TopExp_Explorer ex(solid, TopAbs_FACE); ex.More(); ex.Next())
            toolFaces.push_back({ex.Current(), 0, "thick:" + std::to_string(k++)});
        // When the model has no solid, the thickened quilt is combined with an empty Shape.
        return Combine(any ? base : Shape(), op.cut, solid, toolFaces, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
