// The revolve operation: a section turned about an axis, protrusion or cut.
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
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Solid.hxx>
#include <gp_Lin.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "platform/math_constants.h"

namespace simhost::geom {

namespace {}  // namespace

// Turns a section into solids of revolution that are joined to the previous solid or cut from it.
// The section's frame is first rotated to the start angle; Profile and MakeFaces then turn its
// curves into planar faces, and each face is revolved into a solid of its own. The solids gather
// in one compound, with their named faces listed beside it, and Combine gets both at the end. A
// failure before that returns with out unwritten.
Status Revolve(const Shape& prev, const RevolveOp& op, IdTable& ids, Shape& out) {
    try {
        gp_Vec axisVec(P(op.axisStart), P(op.axisEnd));
        if (axisVec.Magnitude() < 1e-12) return Status::Fail("the revolve axis needs two distinct points");
        gp_Ax1 axis(P(op.axisStart), gp_Dir(axisVec));
        double total = op.toDeg - op.fromDeg;
        // Written as a negation so that a NaN angle fails too. The angles are not wrapped: 350 to
        // 10 gives -340 and is refused, while 350 to 370 gives 20. Rounding just above 360 is let
        // through and clamped below.
        if (!(total > 0) || total > 360 + 1e-9) return Status::Fail("the revolve angle must lie in (0, 360]");
        total = std::min(total, 360.0);

        // Start from the section turned to the first angle.
        Section s = op.section;
        gp_Trsf rot;
        rot.SetRotation(axis, op.fromDeg * kPi / 180);
        gp_Pnt o = P(s.frame.origin).Transformed(rot);
        // Vectors take only the turn of rot, while the origin also takes the shift that an axis
        // away from the world origin brings.
        gp_Vec x = GV(s.frame.x).Transformed(rot), y = GV(s.frame.y).Transformed(rot),
               z = GV(s.frame.z).Transformed(rot);
        s.frame = {V(o), V(x), V(y), V(z)};

        std::vector<Piece> pieces;
        std::vector<Chain> chains;
        Status st = Profile(s, pieces, chains);
        if (!st) return st;
        for (const Chain& c : chains)
            if (!c.closed) return Status::Fail("a revolve needs closed loops");
        std::vector<ProfileFace> faces;
        st = MakeFaces(s, pieces, chains, faces);
        if (!st) return st;

        BRep_Builder b;
        TopoDS_Compound tool;
        b.MakeCompound(tool);
        std::vector<Tracked> toolFaces;
        bool full = total >= 360 - 1e-9;
        for (size_t i = 0; i < faces.size(); ++i) {
            const ProfileFace& pf = faces[i];
            BRepPrimAPI_MakeRevol rev(pf.face, axis, full ? 2 * kPi : total * kPi / 180, true);
            if (!rev.IsDone()) return Status::Fail("the revolve failed");
            for (const auto& [edge, name] : pf.edgeNames) {
                int k = 0;
                // k also counts generated shapes that are not faces. The first keeps the edge's
                // plain name and later ones get a suffix, as in name, name/1, name/2.
                for (TopTools_ListIteratorOfListOfShape it(rev.Generated(edge)); it.More(); it.Next(), ++k)
                    if (it.Value().ShapeType() == TopAbs_FACE)
                        toolFaces.push_back({it.Value(), 0, name + (k ? "/" + std::to_string(k) : std::string())});
            }
            // A full turn closes on itself and has no end faces. Otherwise cap1 is the end at
            // toDeg and cap2 the start at fromDeg, numbered by profile face.
            if (!full) {
                toolFaces.push_back({rev.LastShape(), 0, "cap1:" + std::to_string(i)});
                toolFaces.push_back({rev.FirstShape(), 0, "cap2:" + std::to_string(i)});
            }
            TopoDS_Shape solid = rev.Shape();
            if (!HasSolids(solid) || !BRepCheck_Analyzer(solid).IsValid() || Volume(solid) <= 0)
                return Status::Fail("the revolved section makes no valid solid (does it cross the axis?)");
            b.Add(tool, solid);
        }
        return Combine(prev, op.cut, tool, toolFaces, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
