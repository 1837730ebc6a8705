// Datum curves through points: a cubic interpolation whose parameter runs with the points' order.
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <GeomAPI_Interpolate.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_HArray1OfReal.hxx>
#include <TColgp_HArray1OfPnt.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

// Fits one curve through the points in their given order and adds it to a copy of the previous
// shape's data, together with its id. The solid and its faces go through Finish first, so the
// curve is appended to a finished copy and the previous shape stays as it was. `out` is assigned
// last, so a failed call leaves it untouched.
Status AddCurveThrough(const Shape& prev, int featureId, const std::vector<Vec3>& points, IdTable& ids, Shape& out) {
    try {
        if (points.size() < 2) return Status::Fail("a curve needs at least two points");
        const int n = static_cast<int>(points.size());
        Handle(TColgp_HArray1OfPnt) pts = new TColgp_HArray1OfPnt(1, n);
        Handle(TColStd_HArray1OfReal) params = new TColStd_HArray1OfReal(1, n);
        for (int i = 0; i < n; ++i) {
            pts->SetValue(i + 1, P(points[i]));
            // Parameters are spaced evenly by index, whatever the distances: five points get 0,
            // 0.25, 0.5, 0.75 and 1. The check for two points keeps the divisor above zero, and
            // the cast prevents integer division.
            params->SetValue(i + 1, static_cast<double>(i) / (n - 1));
        }
        // The curve is not periodic. Neighbouring points closer than the tolerance make the
        // constructor throw, which the catch below turns into a status.
        GeomAPI_Interpolate interp(pts, params, Standard_False, 1e-9);
        interp.Perform();
        if (!interp.IsDone()) return Status::Fail("no curve passes through the points");
        BRepBuilderAPI_MakeEdge edge(interp.Curve());
        if (!edge.IsDone()) return Status::Fail("no curve passes through the points");
        std::vector<Tracked> tracked;
        // Each old face is tracked to itself under its present id, since this step leaves the
        // solid alone. The face map counts from 1, `faceIds` from 0.
        if (prev.impl_)
            for (int i = 1; i <= prev.impl_->faces.Extent(); ++i)
                tracked.push_back({prev.impl_->faces.FindKey(i), prev.impl_->faceIds[i - 1], {}});
        auto im = std::make_shared<Shape::Impl>(
            *Finish(prev, prev.impl_ ? prev.impl_->solid : TopoDS_Shape(), tracked, ids, featureId));
        CurveItem c;
        c.id = ids.Assign(std::to_string(featureId) + ":curve:through", featureId);
        c.edge = edge.Edge();
        im->curves.push_back(c);
        im->NoteActive(c.id, featureId, ItemKind::Curve);
        Shape next;
        next.impl_ = im;
        out = next;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
