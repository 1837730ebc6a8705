// The one measure of shapes: the volume, area and centre of every face, summed over a shape.
#include <algorithm>
#include <cmath>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepGProp_Domain.hxx>
#include <BRepGProp_Face.hxx>
#include <BRepGProp_Sinert.hxx>
#include <BRepGProp_Vinert.hxx>
#include <BRep_Tool.hxx>
#include <Precision.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Pln.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "platform/math_constants.h"

namespace simhost::geom {

namespace {
// The relative tolerance of the adaptive integration of a spline surface's face.
constexpr double kMeasureTolerance = 1e-9;

// Gauss–Legendre nodes and weights on [-1, 1], eight points: exact for polynomials up to degree 15.
constexpr double kGaussX[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                               0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
constexpr double kGaussW[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                               0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

// The signed area of a plane's face in the plane's frame and its centroid, from line integrals round its loops in
// the plane's own coordinates (Green's theorem): exact for edges that are lines, and to rounding for circles and
// their arcs, integrated in pieces of at most π/8. False when the face has an edge of another kind.
bool PlaneFaceMoments(const TopoDS_Face& face, const gp_Pln& plane, double& area, gp_Pnt& centroid) {
    const gp_XYZ o = plane.Location().XYZ();
    const gp_XYZ e1 = plane.XAxis().Direction().XYZ(), e2 = plane.YAxis().Direction().XYZ();
    double a = 0, mu = 0, mv = 0;
    for (TopExp_Explorer ex(face.Oriented(TopAbs_FORWARD), TopAbs_EDGE); ex.More(); ex.Next()) {
        const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
        // An edge inside the face or outside it bounds nothing.
        if (BRep_Tool::Degenerated(e) || e.Orientation() == TopAbs_INTERNAL || e.Orientation() == TopAbs_EXTERNAL)
            continue;
        BRepAdaptor_Curve c(e);
        const GeomAbs_CurveType type = c.GetType();
        if (type != GeomAbs_Line && type != GeomAbs_Circle) return false;
        double t0 = c.FirstParameter(), t1 = c.LastParameter();
        if (Precision::IsInfinite(t0) || Precision::IsInfinite(t1)) return false;
        // An arc goes once round its circle at most: one whose range goes round further bounds no face, and is
        // left to the kernel's integration.
        const double steps = std::fabs(t1 - t0) / (kPi / 8);
        if (type == GeomAbs_Circle && !(steps <= 16 + 1e-9)) return false;
        if (e.Orientation() == TopAbs_REVERSED) std::swap(t0, t1);
        const int pieces = type == GeomAbs_Line ? 1 : std::max(1, static_cast<int>(std::ceil(steps)));
        const double h = (t1 - t0) / pieces;
        for (int k = 0; k < pieces; ++k)
            for (int g = 0; g < 8; ++g) {
                const double t = t0 + h * (k + 0.5 + 0.5 * kGaussX[g]), w = 0.5 * h * kGaussW[g];
                gp_Pnt pt;
                gp_Vec d;
                c.D1(t, pt, d);
                const gp_XYZ q = pt.XYZ() - o;
                const double u = q.Dot(e1), v = q.Dot(e2), du = d.XYZ().Dot(e1), dv = d.XYZ().Dot(e2);
                a += 0.5 * (u * dv - v * du) * w;
                mu += 0.5 * u * u * dv * w;
                mv -= 0.5 * v * v * du * w;
            }
    }
    if (!(std::fabs(a) > 0)) return false;
    area = a;
    centroid = gp_Pnt(o + e1 * (mu / a) + e2 * (mv / a));
    return true;
}

// A spline surface's face, whose spans the kernel's fixed Gauss points sample all together however many there
// are: a long swept face is integrated adaptively, its spans the first intervals. On the other surfaces the fixed
// points follow the surface's own form (a cylinder's or a cone's face bounded by lines of its parameters is
// integrated to rounding), and the kernel's adaptive integration of an extrusion of a spline with double knots
// settles on a wrong value.
bool SplineSurface(GeomAbs_SurfaceType type) { return type == GeomAbs_BSplineSurface || type == GeomAbs_BezierSurface; }
}  // namespace

FaceMeasure MeasureFace(const TopoDS_Face& f, const gp_Pnt& apex, bool withArea) {
    FaceMeasure out;
    BRepAdaptor_Surface surface(f, false);
    double a = 0;
    gp_Pnt c;
    if (surface.GetType() == GeomAbs_Plane && PlaneFaceMoments(f, surface.Plane(), a, c)) {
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
    // Spans of a spline surface are the adaptive integration's first intervals.
    const bool adaptive = SplineSurface(surface.GetType());
    BRepGProp_Face bf(f, adaptive);
    const bool natural = !TopoDS_Iterator(f).More();
    BRepGProp_Domain bd;
    BRepGProp_Vinert vi;
    vi.SetLocation(apex);
    if (natural && adaptive) {
        vi.Perform(bf, kMeasureTolerance);
    } else if (natural) {
        vi.Perform(bf);
    } else {
        bd.Init(f);
        adaptive ? static_cast<void>(vi.Perform(bf, bd, kMeasureTolerance)) : vi.Perform(bf, bd);
    }
    out.volume = vi.Mass();
    out.volumeMoment = vi.CentreOfMass().XYZ() * vi.Mass();
    if (!withArea) return out;
    BRepGProp_Sinert si;
    si.SetLocation(apex);
    if (natural && adaptive) {
        si.Perform(bf, kMeasureTolerance);
    } else if (natural) {
        si.Perform(bf);
    } else {
        bd.Init(f);
        adaptive ? static_cast<void>(si.Perform(bf, bd, kMeasureTolerance)) : si.Perform(bf, bd);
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

double Volume(const TopoDS_Shape& s) {
    const gp_Pnt apex = VertexCentre(s);
    double volume = 0;
    for (TopExp_Explorer ex(s, TopAbs_FACE); ex.More(); ex.Next())
        volume += MeasureFace(TopoDS::Face(ex.Current()), apex, false).volume;
    return volume;
}

}  // namespace simhost::geom
