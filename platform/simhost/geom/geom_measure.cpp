// The one measure of shapes: the volume, area and centre of every face, summed over a shape.
#include <algorithm>
#include <cmath>
#include <vector>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepTools.hxx>
#include <BRepGProp_Domain.hxx>
#include <BRepGProp_Face.hxx>
#include <BRepGProp_Sinert.hxx>
#include <BRepGProp_Vinert.hxx>
#include <BRep_Tool.hxx>
#include <Geom2dAdaptor_Curve.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <NCollection_DataMap.hxx>
#include <Precision.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Pln.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Vec2d.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "platform/math_constants.h"

namespace simhost::geom {

namespace {
MeasureCounts measureCounts;
bool derivedMeasure = true;

// Gauss–Legendre nodes and weights on [-1, 1], eight points: exact for polynomials up to degree 15.
constexpr double kGaussX[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                               0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
constexpr double kGaussW[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                               0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

// Appends to `cuts` the ends of the pieces of [lo, hi] between `breaks` (the ends of the smooth pieces of a curve
// or a surface in one parameter, in any order, those outside the range left out, repeated every `period` when it
// is above 0), each piece cut in `split` equal parts; `cuts` holds lo already. False when a period would repeat
// more than 64 times across the range.
bool AddMeasurePieces(std::vector<double> breaks, double period, double lo, double hi, int split,
                      std::vector<double>& cuts) {
    if (period > 0 && !breaks.empty()) {
        if (!((hi - lo) / period <= 64)) return false;
        const std::vector<double> once = breaks;
        breaks.clear();
        for (double k : once)
            for (double m = std::floor((lo - k) / period); k + m * period < hi; m += 1)
                breaks.push_back(k + m * period);
    }
    std::sort(breaks.begin(), breaks.end());
    double from = lo;
    const auto piece = [&](double to) {
        for (int k = 1; k < split; ++k) cuts.push_back(from + (to - from) * k / split);
        cuts.push_back(to);
        from = to;
    };
    for (double k : breaks)
        if (k > from && k < hi) piece(k);
    piece(hi);
    return true;
}

// The knots of a spline curve, or the ends of the intervals on which another curve is twice differentiable.
template <class Curve>
std::vector<double> MeasureCurveBreaks(const Curve& c, double& period) {
    std::vector<double> out;
    period = 0;
    if (c.GetType() == GeomAbs_BSplineCurve) {
        const auto spline = c.BSpline();
        for (int i = 1; i <= spline->NbKnots(); ++i) out.push_back(spline->Knot(i));
        if (spline->IsPeriodic()) period = spline->Period();
        return out;
    }
    if (c.GetType() == GeomAbs_BezierCurve) return out;
    const int n = c.NbIntervals(GeomAbs_C2);
    TColStd_Array1OfReal ends(1, n + 1);
    c.Intervals(ends, GeomAbs_C2);
    for (int i = 1; i <= n + 1; ++i) out.push_back(ends(i));
    return out;
}

// The cuts of a curve's range [t0, t1] (in either order) into pieces on each of which the curve is one polynomial,
// or close to one, so that eight Gauss points a piece integrate along it to rounding: a line or a parabola whole; a
// circle or an ellipse in arcs of at most π/8; a spline at each of its knots, a rational one's spans cut in four;
// any other curve's intervals of smoothness cut in sixteen. The cuts run from the lower end to the upper. False for
// a range that cannot be cut so (infinite, or an arc that goes round more than four times).
template <class Curve>
bool MeasureCurveCuts(const Curve& c, double t0, double t1, std::vector<double>& cuts) {
    cuts.clear();
    if (!std::isfinite(t0) || !std::isfinite(t1) || Precision::IsInfinite(t0) || Precision::IsInfinite(t1))
        return false;
    if (t1 < t0) std::swap(t0, t1);
    cuts.push_back(t0);
    const GeomAbs_CurveType type = c.GetType();
    if (type == GeomAbs_Circle || type == GeomAbs_Ellipse) {
        const double steps = (t1 - t0) / (kPi / 8);
        if (!(steps <= 64 + 1e-9)) return false;
        const int n = std::max(1, static_cast<int>(std::ceil(steps - 1e-9)));
        for (int k = 1; k < n; ++k) cuts.push_back(t0 + (t1 - t0) * k / n);
    } else if (type != GeomAbs_Line && type != GeomAbs_Parabola) {
        int split = 16;
        if (type == GeomAbs_BSplineCurve || type == GeomAbs_BezierCurve) split = c.IsRational() ? 4 : 1;
        double period = 0;
        std::vector<double> breaks = MeasureCurveBreaks(c, period);
        if (!AddMeasurePieces(std::move(breaks), period, t0, t1, split, cuts)) return false;
        return true;
    }
    cuts.push_back(t1);
    return true;
}

// Adds to the line integrals (`a`, `mu`, `mv`) of a plane's face in the plane's frame (origin `o`, axes `e1`, `e2`)
// those along one of its edges, as the face holds it; an edge inside the face or outside it, or a degenerated
// one, adds nothing. False when the edge's range cannot be cut (PlaneFaceMoments).
bool AddPlaneEdgeMoments(const TopoDS_Edge& e, const gp_XYZ& o, const gp_XYZ& e1, const gp_XYZ& e2, double& a,
                         double& mu, double& mv, std::vector<double>& cuts) {
    ++measureCounts.planeEdges;
    if (BRep_Tool::Degenerated(e) || e.Orientation() == TopAbs_INTERNAL || e.Orientation() == TopAbs_EXTERNAL)
        return true;
    BRepAdaptor_Curve c(e);
    const GeomAbs_CurveType type = c.GetType();
    double t0 = c.FirstParameter(), t1 = c.LastParameter();
    if (Precision::IsInfinite(t0) || Precision::IsInfinite(t1)) return false;
    const auto at = [&](double t, double w) {
        gp_Pnt pt;
        gp_Vec d;
        c.D1(t, pt, d);
        const gp_XYZ q = pt.XYZ() - o;
        const double u = q.Dot(e1), v = q.Dot(e2), du = d.XYZ().Dot(e1), dv = d.XYZ().Dot(e2);
        a += 0.5 * (u * dv - v * du) * w;
        mu += 0.5 * u * u * dv * w;
        mv -= 0.5 * v * v * du * w;
    };
    if (type != GeomAbs_Line && type != GeomAbs_Circle) {
        if (!MeasureCurveCuts(c, t0, t1, cuts)) return false;
        const bool reversed = e.Orientation() == TopAbs_REVERSED;
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            const double from = reversed ? cuts[cuts.size() - 1 - k] : cuts[k];
            const double h = (reversed ? cuts[cuts.size() - 2 - k] : cuts[k + 1]) - from;
            for (int g = 0; g < 8; ++g) at(from + h * (0.5 + 0.5 * kGaussX[g]), 0.5 * h * kGaussW[g]);
        }
        return true;
    }
    // An arc goes once round its circle at most: one whose range goes round further bounds no face, and is
    // left to the kernel's integration.
    const double steps = std::fabs(t1 - t0) / (kPi / 8);
    if (type == GeomAbs_Circle && !(steps <= 16 + 1e-9)) return false;
    if (e.Orientation() == TopAbs_REVERSED) std::swap(t0, t1);
    const int pieces = type == GeomAbs_Line ? 1 : std::max(1, static_cast<int>(std::ceil(steps)));
    const double h = (t1 - t0) / pieces;
    for (int k = 0; k < pieces; ++k)
        for (int g = 0; g < 8; ++g) at(t0 + h * (k + 0.5 + 0.5 * kGaussX[g]), 0.5 * h * kGaussW[g]);
    return true;
}

// The area and centroid of a plane's face from its line integrals in the plane's frame; false for a face that
// bounds no area.
bool PlaneFaceCentroid(const gp_XYZ& o, const gp_XYZ& e1, const gp_XYZ& e2, double a, double mu, double mv,
                       double& area, gp_Pnt& centroid) {
    if (!(std::fabs(a) > 0)) return false;
    area = a;
    centroid = gp_Pnt(o + e1 * (mu / a) + e2 * (mv / a));
    return true;
}

// The signed area of a plane's face in the plane's frame and its centroid, from line integrals round its loops in
// the plane's own coordinates (Green's theorem): exact for edges that are lines or polynomial splines (integrated
// span by span), and to rounding for circles and their arcs, integrated in pieces of at most π/8, and for the
// other curves, cut as MeasureCurveCuts cuts them. False when an edge's range cannot be cut.
bool PlaneFaceMoments(const TopoDS_Face& face, const gp_Pln& plane, double& area, gp_Pnt& centroid) {
    const gp_XYZ o = plane.Location().XYZ();
    const gp_XYZ e1 = plane.XAxis().Direction().XYZ(), e2 = plane.YAxis().Direction().XYZ();
    double a = 0, mu = 0, mv = 0;
    std::vector<double> cuts;
    for (TopExp_Explorer ex(face.Oriented(TopAbs_FORWARD), TopAbs_EDGE); ex.More(); ex.Next())
        if (!AddPlaneEdgeMoments(TopoDS::Edge(ex.Current()), o, e1, e2, a, mu, mv, cuts)) return false;
    return PlaneFaceCentroid(o, e1, e2, a, mu, mv, area, centroid);
}

// The cuts of a face's range [lo, hi] in one parameter of its surface (u when `inU`), as MeasureCurveCuts cuts a
// curve: an angle in arcs of at most π/8, the surface's curve of extrusion or revolution as that curve, a line
// whole, a spline surface at its knots (a rational one's spans in four), any other surface's intervals in sixteen.
bool MeasureSurfaceCuts(const BRepAdaptor_Surface& s, bool inU, double lo, double hi, std::vector<double>& cuts) {
    cuts.clear();
    if (!std::isfinite(lo) || !std::isfinite(hi) || Precision::IsInfinite(lo) || Precision::IsInfinite(hi) || hi < lo)
        return false;
    const auto angle = [&]() {
        const double steps = (hi - lo) / (kPi / 8);
        if (!(steps <= 64 + 1e-9)) return false;
        const int n = std::max(1, static_cast<int>(std::ceil(steps - 1e-9)));
        for (int k = 0; k < n; ++k) cuts.push_back(lo + (hi - lo) * k / n);
        cuts.push_back(hi);
        return true;
    };
    const auto whole = [&]() {
        cuts = {lo, hi};
        return true;
    };
    switch (s.GetType()) {
        case GeomAbs_Plane: return whole();
        case GeomAbs_Cylinder:
        case GeomAbs_Cone: return inU ? angle() : whole();
        case GeomAbs_Sphere:
        case GeomAbs_Torus: return angle();
        case GeomAbs_SurfaceOfRevolution: return inU ? angle() : MeasureCurveCuts(*s.BasisCurve(), lo, hi, cuts);
        case GeomAbs_SurfaceOfExtrusion: return inU ? MeasureCurveCuts(*s.BasisCurve(), lo, hi, cuts) : whole();
        default: break;
    }
    std::vector<double> breaks;
    double period = 0;
    int split = 16;
    if (s.GetType() == GeomAbs_BSplineSurface) {
        const Handle(Geom_BSplineSurface) spline = s.BSpline();
        const int n = inU ? spline->NbUKnots() : spline->NbVKnots();
        for (int i = 1; i <= n; ++i) breaks.push_back(inU ? spline->UKnot(i) : spline->VKnot(i));
        if (inU ? spline->IsUPeriodic() : spline->IsVPeriodic()) period = inU ? spline->UPeriod() : spline->VPeriod();
    } else if (s.GetType() != GeomAbs_BezierSurface) {
        const int n = inU ? s.NbUIntervals(GeomAbs_C2) : s.NbVIntervals(GeomAbs_C2);
        TColStd_Array1OfReal ends(1, n + 1);
        inU ? s.UIntervals(ends, GeomAbs_C2) : s.VIntervals(ends, GeomAbs_C2);
        for (int i = 1; i <= n + 1; ++i) breaks.push_back(ends(i));
    }
    if (s.GetType() == GeomAbs_BSplineSurface || s.GetType() == GeomAbs_BezierSurface)
        split = (inU ? s.IsURational() : s.IsVRational()) ? 4 : 1;
    cuts.push_back(lo);
    return AddMeasurePieces(std::move(breaks), period, lo, hi, split, cuts);
}

// Adds to `at` the parameters in (t0, t1) where curve `c` of the parameter plane crosses one of the inner `cuts`
// in its coordinate `axis` (1 for u, 2 for v): found exactly on a line, else by halving between eight samples.
void AddMeasureCrossings(const Geom2dAdaptor_Curve& c, double t0, double t1, int axis, const std::vector<double>& cuts,
                         std::vector<double>& at) {
    if (cuts.size() < 3) return;
    const bool line = c.GetType() == GeomAbs_Line;
    const int samples = line ? 1 : 8;
    const auto coord = [&](double t) { return c.Value(t).Coord(axis); };
    double ta = t0, ca = coord(t0);
    for (int k = 1; k <= samples; ++k) {
        const double tb = k == samples ? t1 : t0 + (t1 - t0) * k / samples, cb = coord(tb);
        const auto first = cuts.begin() + 1, last = cuts.end() - 1;
        for (auto it = std::upper_bound(first, last, std::min(ca, cb)); it != last && *it < std::max(ca, cb); ++it) {
            if (line) {
                at.push_back(ta + (tb - ta) * (*it - ca) / (cb - ca));
                continue;
            }
            double lo = ta, hi = tb;
            const bool rising = cb > ca;
            for (int i = 0; i < 60 && hi - lo > 1e-15 * (std::fabs(lo) + std::fabs(hi)); ++i) {
                const double mid = 0.5 * (lo + hi);
                ((coord(mid) < *it) == rising ? lo : hi) = mid;
            }
            at.push_back(0.5 * (lo + hi));
        }
        ta = tb;
        ca = cb;
    }
}

// A face measured span by span in its surface's parameters. By Green's theorem in the parameter plane, the integral
// over the face of each quantity is the integral round the face's loops (as their curves on the surface run there,
// the face on their left) of its integral across the face in one parameter, the inner one, from the face's lowest
// value of it: the parameter the surface has the fewer cuts in (MeasureSurfaceCuts). The inner integral is taken
// cut by cut, and the integral round the loops between the cuts of each curve (MeasureCurveCuts) and where it
// crosses a cut of the surface, so that each piece of either integral meets one polynomial piece of the surface
// and of the curve: the eight Gauss points of every piece integrate a spline's span to rounding, however many
// spans the face holds. False when the face cannot be measured so (a curve missing on the surface, a range that
// cannot be cut, no loop); the kernel's integration is the fall-back.
bool MeasureFaceBySpans(const TopoDS_Face& face, const BRepAdaptor_Surface& s, const gp_Pnt& apex, FaceMeasure& out) {
    double u0, u1, v0, v1;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    std::vector<double> cu, cv;
    if (!MeasureSurfaceCuts(s, true, u0, u1, cu) || !MeasureSurfaceCuts(s, false, v0, v1, cv)) return false;
    const bool innerU = cu.size() <= cv.size();
    const std::vector<double>& inner = innerU ? cu : cv;
    const gp_XYZ a = apex.XYZ();
    double volume = 0, area = 0;
    gp_XYZ volumeMoment(0, 0, 0), areaMoment(0, 0, 0);
    const auto density = [&](double u, double v, double w) {
        gp_Pnt p;
        gp_Vec du, dv;
        s.D1(u, v, p, du, dv);
        const gp_XYZ n = du.XYZ().Crossed(dv.XYZ()), q = p.XYZ() - a;
        const double cone = q.Dot(n) / 3 * w, patch = n.Modulus() * w;
        volume += cone;
        volumeMoment += (a + q * 0.75) * cone;
        area += patch;
        areaMoment += p.XYZ() * patch;
    };
    // The inner integral from the face's lowest value to `x`, at `other` in the outer parameter, weighted by `w`.
    const auto across = [&](double x, double other, double w) {
        double from = inner.front();
        const auto piece = [&](double to) {
            const double h = to - from;
            for (int g = 0; g < 8; ++g) {
                const double t = from + h * (0.5 + 0.5 * kGaussX[g]), wg = w * 0.5 * h * kGaussW[g];
                innerU ? density(t, other, wg) : density(other, t, wg);
            }
            from = to;
        };
        for (size_t k = 1; k < inner.size() && inner[k] < x; ++k) piece(inner[k]);
        if (x != from) piece(x);
    };
    const TopoDS_Face forward = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
    std::vector<double> cuts, at;
    bool bounded = false;
    for (TopExp_Explorer ex(forward, TopAbs_EDGE); ex.More(); ex.Next()) {
        const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
        if (e.Orientation() == TopAbs_INTERNAL || e.Orientation() == TopAbs_EXTERNAL) continue;
        double t0 = 0, t1 = 0;
        const Handle(Geom2d_Curve) pcurve = BRep_Tool::CurveOnSurface(e, forward, t0, t1);
        if (pcurve.IsNull()) return false;
        const Geom2dAdaptor_Curve c(pcurve, t0, t1);
        if (!MeasureCurveCuts(c, t0, t1, cuts)) return false;
        at.clear();
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            at.push_back(cuts[k]);
            AddMeasureCrossings(c, cuts[k], cuts[k + 1], 1, cu, at);
            AddMeasureCrossings(c, cuts[k], cuts[k + 1], 2, cv, at);
        }
        at.push_back(cuts.back());
        std::sort(at.begin(), at.end());
        const double sense = e.Orientation() == TopAbs_REVERSED ? -1 : 1;
        for (size_t k = 0; k + 1 < at.size(); ++k) {
            const double h = at[k + 1] - at[k];
            for (int g = 0; g < 8; ++g) {
                gp_Pnt2d p;
                gp_Vec2d d;
                c.D1(at[k] + h * (0.5 + 0.5 * kGaussX[g]), p, d);
                const double w = sense * 0.5 * h * kGaussW[g];
                if (innerU && d.Y() != 0) across(p.X(), p.Y(), w * d.Y());
                if (!innerU && d.X() != 0) across(p.Y(), p.X(), -w * d.X());
            }
        }
        bounded = true;
    }
    if (!bounded || !std::isfinite(volume) || !std::isfinite(area) || !(area > 0)) return false;
    const double side = face.Orientation() == TopAbs_REVERSED ? -1 : 1;
    out.volume = side * volume;
    out.volumeMoment = volumeMoment * side;
    out.area = area;
    out.areaMoment = areaMoment;
    return true;
}

// Whether the kernel's fixed Gauss points integrate the face to rounding: a cylinder's, cone's, sphere's or
// torus's face bounded by lines of its parameters, where the points follow the surface's own form.
bool KernelMeasuresFace(const TopoDS_Face& face, GeomAbs_SurfaceType type) {
    if (type != GeomAbs_Cylinder && type != GeomAbs_Cone && type != GeomAbs_Sphere && type != GeomAbs_Torus)
        return false;
    const TopoDS_Face forward = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
    for (TopExp_Explorer ex(forward, TopAbs_EDGE); ex.More(); ex.Next()) {
        double t0 = 0, t1 = 0;
        const Handle(Geom2d_Curve) pcurve = BRep_Tool::CurveOnSurface(TopoDS::Edge(ex.Current()), forward, t0, t1);
        if (pcurve.IsNull()) return true;
        const Geom2dAdaptor_Curve c(pcurve, t0, t1);
        if (c.GetType() != GeomAbs_Line) return false;
        const gp_Dir2d d = c.Line().Direction();
        if (std::fabs(d.X()) > 1e-12 && std::fabs(d.Y()) > 1e-12) return false;
    }
    return true;
}
}  // namespace

namespace {

// The part of a plane's face (`surface`) of a measure from `apex`, from its signed area `a` in the plane's frame and
// its centroid `c`.
FaceMeasure PlaneFaceMeasure(const TopoDS_Face& f, const BRepAdaptor_Surface& surface, double a, const gp_Pnt& c,
                             const gp_Pnt& apex) {
    FaceMeasure out;
    // The loops run anticlockwise about the normal of the face's own surface, which need not be the plane's
    // frame (a plane swept by a revolution runs the other way round): the sign of the area says.
    gp_Dir normal = surface.Plane().Position().XDirection().Crossed(surface.Plane().Position().YDirection());
    if (a < 0) {
        a = -a;
        normal.Reverse();
    }
    if (f.Orientation() == TopAbs_REVERSED) normal.Reverse();
    out.volume = (c.XYZ() - apex.XYZ()).Dot(normal.XYZ()) * a / 3;
    out.volumeMoment = (apex.XYZ() + (c.XYZ() - apex.XYZ()) * 0.75) * out.volume;
    out.area = a;
    out.areaMoment = c.XYZ() * a;
    return out;
}
}  // namespace

FaceMeasure MeasureFace(const TopoDS_Face& f, const gp_Pnt& apex, bool withArea) {
    FaceMeasure out;
    ++measureCounts.faces;
    BRepAdaptor_Surface surface(f, false);
    double a = 0;
    gp_Pnt c;
    const GeomAbs_SurfaceType type = surface.GetType();
    if (type == GeomAbs_Plane && PlaneFaceMoments(f, surface.Plane(), a, c))
        return PlaneFaceMeasure(f, surface, a, c, apex);
    const bool natural = !TopoDS_Iterator(f).More();
    if (!natural && !KernelMeasuresFace(f, type) && MeasureFaceBySpans(f, surface, apex, out)) return out;
    BRepGProp_Face bf(f);
    BRepGProp_Domain bd;
    BRepGProp_Vinert vi;
    vi.SetLocation(apex);
    if (natural) {
        vi.Perform(bf);
    } else {
        bd.Init(f);
        vi.Perform(bf, bd);
    }
    out.volume = vi.Mass();
    out.volumeMoment = vi.CentreOfMass().XYZ() * vi.Mass();
    if (!withArea) return out;
    BRepGProp_Sinert si;
    si.SetLocation(apex);
    if (natural) {
        si.Perform(bf);
    } else {
        bd.Init(f);
        si.Perform(bf, bd);
    }
    out.area = si.Mass();
    out.areaMoment = si.CentreOfMass().XYZ() * si.Mass();
    return out;
}

namespace {
gp_Pnt VertexCentre(const TopoDS_Shape& s) {
    gp_XYZ sum(0, 0, 0);
    int n = 0;
    for (TopExp_Explorer ex(s, TopAbs_VERTEX); ex.More(); ex.Next(), ++n)
        sum += BRep_Tool::Pnt(TopoDS::Vertex(ex.Current())).XYZ();
    return gp_Pnt(n ? sum / n : sum);
}
}  // namespace

// Each face's part of the volume is the cone from one point, the centre of the vertices, to it.
MassProps Measure(const TopoDS_Shape& s) {
    const gp_Pnt apex = VertexCentre(s);
    double volume = 0, area = 0;
    gp_XYZ moment(0, 0, 0);
    for (TopExp_Explorer ex(s, TopAbs_FACE); ex.More(); ex.Next()) {
        const FaceMeasure m = MeasureFace(TopoDS::Face(ex.Current()), apex, true);
        volume += m.volume;
        moment += m.volumeMoment;
        area += m.area;
    }
    MassProps out;
    out.volume = volume;
    out.area = area;
    out.centre = std::fabs(volume) > 0 ? V(gp_Pnt(moment / volume)) : V(apex);
    return out;
}

// What each edge of a plane's face adds to the face's line integrals (AddPlaneEdgeMoments), by the edge, the way
// the face holds it and the plane's frame.
struct PlaneEdgeMoments {
    struct Part {
        gp_XYZ o, e1, e2;
        TopAbs_Orientation orientation = TopAbs_FORWARD;
        bool ok = false;
        double a = 0, mu = 0, mv = 0;
    };
    NCollection_DataMap<TopoDS_Shape, std::vector<Part>, TopTools_ShapeMapHasher> byEdge;
};

namespace {
bool SameFrame(const gp_XYZ& a, const gp_XYZ& b) { return a.X() == b.X() && a.Y() == b.Y() && a.Z() == b.Z(); }

// PlaneFaceMoments from the face's sums kept in `sums` where they are known on the same frame (a face a cut grew,
// GrowPlaneFaceSums), else from the parts of its edges, each worked out once and kept in `kept`, the sums then kept
// in `sums`: a face a node made from one it had (a plate's face with one more hole) integrates only its new edges.
bool KeptPlaneFaceMoments(const TopoDS_Face& face, const gp_Pln& plane, PlaneEdgeMoments& kept, PlaneFaceSums& sums,
                          double& area, gp_Pnt& centroid) {
    const gp_XYZ o = plane.Location().XYZ();
    const gp_XYZ e1 = plane.XAxis().Direction().XYZ(), e2 = plane.YAxis().Direction().XYZ();
    if (sums.known && SameFrame(sums.o, o) && SameFrame(sums.e1, e1) && SameFrame(sums.e2, e2))
        return PlaneFaceCentroid(o, e1, e2, sums.a, sums.mu, sums.mv, area, centroid);
    sums.known = false;
    double a = 0, mu = 0, mv = 0;
    std::vector<double> cuts;
    for (TopExp_Explorer ex(face.Oriented(TopAbs_FORWARD), TopAbs_EDGE); ex.More(); ex.Next()) {
        const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
        std::vector<PlaneEdgeMoments::Part>* parts = kept.byEdge.ChangeSeek(e);
        if (!parts) parts = kept.byEdge.Bound(e, std::vector<PlaneEdgeMoments::Part>());
        const PlaneEdgeMoments::Part* part = nullptr;
        for (const PlaneEdgeMoments::Part& p : *parts)
            if (p.orientation == e.Orientation() && SameFrame(p.o, o) && SameFrame(p.e1, e1) && SameFrame(p.e2, e2))
                part = &p;
        if (part) ++measureCounts.planeEdges;
        if (!part) {
            PlaneEdgeMoments::Part p;
            p.o = o;
            p.e1 = e1;
            p.e2 = e2;
            p.orientation = e.Orientation();
            p.ok = AddPlaneEdgeMoments(e, o, e1, e2, p.a, p.mu, p.mv, cuts);
            parts->push_back(p);
            part = &parts->back();
        }
        if (!part->ok) return false;
        a += part->a;
        mu += part->mu;
        mv += part->mv;
    }
    sums = {true, o, e1, e2, a, mu, mv};
    return PlaneFaceCentroid(o, e1, e2, a, mu, mv, area, centroid);
}

// MeasureFace with a plane's face measured from its kept sums or the kept parts of its edges.
FaceMeasure MeasureKeptFace(const TopoDS_Face& f, const gp_Pnt& apex, PlaneEdgeMoments& kept, PlaneFaceSums& sums) {
    {
        BRepAdaptor_Surface surface(f, false);
        double a = 0;
        gp_Pnt c;
        if (surface.GetType() == GeomAbs_Plane && KeptPlaneFaceMoments(f, surface.Plane(), kept, sums, a, c)) {
            ++measureCounts.faces;
            return PlaneFaceMeasure(f, surface, a, c, apex);
        }
    }
    return MeasureFace(f, apex, true);
}

MassProps MeasureSum(double volume, double area, const gp_XYZ& moment, const gp_Pnt& apex) {
    MassProps out;
    out.volume = volume;
    out.area = area;
    out.centre = std::fabs(volume) > 0 ? V(gp_Pnt(moment / volume)) : V(apex);
    return out;
}

signed char Turned(signed char orientation) {
    return orientation == TopAbs_FORWARD ? TopAbs_REVERSED : orientation == TopAbs_REVERSED ? TopAbs_FORWARD : -1;
}

// A node that made a quarter of its state's faces or more is measured whole.
constexpr int kMadeFacesPerKept = 4;

// The measure of a state that took over from the one before it the measures of all but a few of its faces: those
// summed with its own faces' measured from the same origin (a face held the other way round counts its cone the
// other way). False, nothing changed, where it did not.
bool DerivedMeasure(const Shape::Impl& im, MassProps& out) {
    FaceFacts& facts = *im.facts;
    const size_t count = static_cast<size_t>(im.faces.Extent());
    if (!derivedMeasure || !facts.edgeMoments || facts.measuredAs.size() != count || facts.measures.size() != count)
        return false;
    struct Met {
        int index;
        TopoDS_Face face;  // null where its measure is kept
        bool turned;
    };
    std::vector<Met> met;
    size_t kept = 0, made = 0;
    int last = 0;
    for (TopExp_Explorer ex(im.solid, TopAbs_FACE); ex.More(); ex.Next()) {
        const int i = im.faces.FindIndex(ex.Current(), last + 1);
        if (i <= 0) return false;
        last = i;
        const signed char as = facts.measuredAs[i - 1], orientation = ex.Current().Orientation();
        if (as >= 0 && (as == orientation || as == Turned(orientation))) {
            met.push_back({i, TopoDS_Face(), as != orientation});
            ++kept;
        } else {
            met.push_back({i, TopoDS::Face(ex.Current()), false});
            ++made;
        }
    }
    if (kept == 0 || made * kMadeFacesPerKept > kept) return false;
    if (facts.planes.size() != count) facts.planes.assign(count, PlaneFaceSums());
    const gp_Pnt origin = facts.measureOrigin;
    double volume = 0, area = 0;
    gp_XYZ moment(0, 0, 0);
    for (const Met& m : met) {
        FaceMeasure f;
        if (m.face.IsNull()) {
            f = facts.measures[m.index - 1];
            if (m.turned) {
                f.volume = -f.volume;
                f.volumeMoment.Reverse();
            }
        } else {
            f = MeasureKeptFace(m.face, origin, *facts.edgeMoments, facts.planes.Mutable(m.index - 1));
            facts.measures.Mutable(m.index - 1) = f;
            facts.measuredAs.Mutable(m.index - 1) = static_cast<signed char>(m.face.Orientation());
        }
        volume += f.volume;
        moment += f.volumeMoment;
        area += f.area;
    }
    out = MeasureSum(volume, area, moment, origin);
    return true;
}
}  // namespace

void GrowPlaneFaceSums(FaceFacts& facts, int index, const TopoDS_Face& grown, const std::vector<TopoDS_Wire>& loops) {
    PlaneFaceSums& sums = facts.planes.Mutable(index - 1);
    if (!sums.known) return;
    sums.known = false;
    BRepAdaptor_Surface surface(grown, false);
    if (surface.GetType() != GeomAbs_Plane) return;
    const gp_Pln plane = surface.Plane();
    const gp_XYZ o = plane.Location().XYZ();
    const gp_XYZ e1 = plane.XAxis().Direction().XYZ(), e2 = plane.YAxis().Direction().XYZ();
    if (!SameFrame(sums.o, o) || !SameFrame(sums.e1, e1) || !SameFrame(sums.e2, e2)) return;
    // The new loops as the face holds them, after the loops it had in their order (a face grows so): their edges
    // run as the face's own walk meets them.
    std::vector<double> cuts;
    for (const TopoDS_Wire& w : loops)
        for (TopExp_Explorer ex(w, TopAbs_EDGE); ex.More(); ex.Next())
            if (!AddPlaneEdgeMoments(TopoDS::Edge(ex.Current()), o, e1, e2, sums.a, sums.mu, sums.mv, cuts)) return;
    sums.known = true;
}

MeasureCounts MeasuresMade() { return measureCounts; }

void SetDerivedMeasure(bool on) { derivedMeasure = on; }

MassProps MeasureState(const Shape::Impl& im) {
    MassProps out;
    if (DerivedMeasure(im, out)) return out;
    // As Measure, each face's part kept by its map index.
    FaceFacts& facts = *im.facts;
    const int count = im.faces.Extent();
    facts.measures.assign(count, FaceMeasure());
    facts.measuredAs.assign(count, -1);
    const gp_Pnt apex = VertexCentre(im.solid);
    double volume = 0, area = 0;
    gp_XYZ moment(0, 0, 0);
    int last = 0;
    for (TopExp_Explorer ex(im.solid, TopAbs_FACE); ex.More(); ex.Next()) {
        const FaceMeasure m = MeasureFace(TopoDS::Face(ex.Current()), apex, true);
        volume += m.volume;
        moment += m.volumeMoment;
        area += m.area;
        const int i = im.faces.FindIndex(ex.Current(), last + 1);
        if (i <= 0) continue;
        last = i;
        facts.measures.Mutable(i - 1) = m;
        facts.measuredAs.Mutable(i - 1) = static_cast<signed char>(ex.Current().Orientation());
    }
    facts.measureOrigin = apex;
    if (!facts.edgeMoments) facts.edgeMoments = std::make_shared<PlaneEdgeMoments>();
    if (facts.planes.size() != static_cast<size_t>(count)) facts.planes.assign(count, PlaneFaceSums());
    return MeasureSum(volume, area, moment, apex);
}

double Volume(const TopoDS_Shape& s) {
    const gp_Pnt apex = VertexCentre(s);
    double volume = 0;
    for (TopExp_Explorer ex(s, TopAbs_FACE); ex.More(); ex.Next())
        volume += MeasureFace(TopoDS::Face(ex.Current()), apex, false).volume;
    return volume;
}

}  // namespace simhost::geom
