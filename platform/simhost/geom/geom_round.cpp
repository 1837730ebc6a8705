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
        if (!HasSolids(result) || !BRepCheck_Analyzer(result).IsValid())
            return Status::Fail("the round leaves no valid solid");
        if (std::fabs(Volume(result) - Volume(base)) <= 1e-12 * std::max(1.0, std::fabs(Volume(base))))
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
