// Sections: entities to edges, edges to loops, loops to faces with holes; sketched datum curves.
#include <algorithm>
#include <cmath>
#include <limits>

#include <BRepAdaptor_Curve.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <ElCLib.hxx>
#include <GeomAPI_Interpolate.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Ellipse.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <ShapeFix_Face.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_HArray1OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Vec2d.hxx>
#include <gp_Circ.hxx>
#include <gp_Elips.hxx>
#include <gp_Pln.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "platform/math_constants.h"

namespace simhost::geom {

namespace {
gp_Pnt At(const Frame& f, double x, double y) { return P(ToWorld(f, Vec2{x, y})); }

std::vector<gp_Pnt2d> Sample(const Frame& f, const TopoDS_Edge& e, int n) {
    BRepAdaptor_Curve c(e);
    std::vector<gp_Pnt2d> out;
    for (int i = 0; i <= n; ++i) {
        double t = c.FirstParameter() + (c.LastParameter() - c.FirstParameter()) * i / n;
        Vec3 l = ToLocal(f, V(c.Value(t)));
        out.emplace_back(l.x, l.y);
    }
    return out;
}

void AddPiece(const Section& s, const SectionEntity& en, int index, const TopoDS_Edge& e, int n,
              std::vector<Piece>& pieces) {
    Piece p;
    p.entity = en.id;
    p.index = index;
    p.name = "side:" + std::to_string(en.id) + ":" + std::to_string(index);
    p.edge = e;
    p.samples = Sample(s.frame, e, n);
    pieces.push_back(std::move(p));
}

double Dist(const gp_Pnt2d& a, const gp_Pnt2d& b) { return a.Distance(b); }

double SignedArea(const std::vector<gp_Pnt2d>& poly) {
    double a = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const gp_Pnt2d& p = poly[i];
        const gp_Pnt2d& q = poly[(i + 1) % poly.size()];
        a += p.X() * q.Y() - q.X() * p.Y();
    }
    return a / 2;
}

bool Inside(const std::vector<gp_Pnt2d>& poly, const gp_Pnt2d& pt) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const gp_Pnt2d& a = poly[i];
        const gp_Pnt2d& b = poly[j];
        if ((a.Y() > pt.Y()) != (b.Y() > pt.Y()) &&
            pt.X() < (b.X() - a.X()) * (pt.Y() - a.Y()) / (b.Y() - a.Y()) + a.X())
            in = !in;
    }
    return in;
}

double Tolerance(const std::vector<Piece>& pieces) {
    double size = 0;
    for (const Piece& p : pieces)
        for (const gp_Pnt2d& q : p.samples) size = std::max({size, std::abs(q.X()), std::abs(q.Y())});
    return std::max(1e-7, size * 1e-7);
}

// A control-point spline as given: the full knot vector (multiplicities by repetition, clamped or not, any
// range) and the weights of a rational spline. Inconsistent data fails rather than being replaced.
Status GivenBSpline(const Frame& f, const SectionEntity& en, const std::string& what, Handle(Geom_Curve) & curve) {
    const int n = static_cast<int>(en.points.size());
    const int deg = en.degree;
    if (deg < 1 || deg > Geom_BSplineCurve::MaxDegree() || n < deg + 1)
        return Status::Fail(what + ": degree " + std::to_string(deg) + " does not fit " + std::to_string(n) +
                            " control points");
    std::vector<double> flat = en.knots;
    if (flat.empty()) {  // uniform and clamped
        for (int i = 0; i <= deg; ++i) flat.push_back(0);
        for (int i = 1; i < n - deg; ++i) flat.push_back(static_cast<double>(i) / (n - deg));
        for (int i = 0; i <= deg; ++i) flat.push_back(1);
    }
    if (static_cast<int>(flat.size()) != n + deg + 1)
        return Status::Fail(what + ": " + std::to_string(flat.size()) + " knots for " + std::to_string(n) +
                            " control points of degree " + std::to_string(deg) + " (needs " +
                            std::to_string(n + deg + 1) + ")");
    std::vector<double> distinct;
    std::vector<int> mult;
    for (size_t i = 0; i < flat.size(); ++i) {
        if (i > 0 && flat[i] < flat[i - 1]) return Status::Fail(what + ": the knots decrease");
        if (!distinct.empty() && flat[i] - distinct.back() <= 1e-12 * std::max(1.0, std::abs(flat[i]))) {
            ++mult.back();
        } else {
            distinct.push_back(flat[i]);
            mult.push_back(1);
        }
    }
    if (distinct.size() < 2) return Status::Fail(what + ": the knot vector spans nothing");
    for (size_t i = 0; i < mult.size(); ++i) {
        bool end = i == 0 || i + 1 == mult.size();
        if (mult[i] > (end ? deg + 1 : deg)) return Status::Fail(what + ": a knot repeats more than the degree allows");
    }
    if (!en.weights.empty() && static_cast<int>(en.weights.size()) != n)
        return Status::Fail(what + ": " + std::to_string(en.weights.size()) + " weights for " + std::to_string(n) +
                            " control points");
    for (double w : en.weights)
        if (!(w > 0)) return Status::Fail(what + ": weights must be positive");
    TColgp_Array1OfPnt poles(1, n);
    for (int i = 0; i < n; ++i) poles.SetValue(i + 1, At(f, en.points[i].x, en.points[i].y));
    const int nk = static_cast<int>(distinct.size());
    TColStd_Array1OfReal knots(1, nk);
    TColStd_Array1OfInteger mults(1, nk);
    for (int i = 0; i < nk; ++i) {
        knots.SetValue(i + 1, distinct[i]);
        mults.SetValue(i + 1, mult[i]);
    }
    try {
        if (en.weights.empty()) {
            curve = new Geom_BSplineCurve(poles, knots, mults, deg);
        } else {
            TColStd_Array1OfReal weights(1, n);
            for (int i = 0; i < n; ++i) weights.SetValue(i + 1, en.weights[i]);
            curve = new Geom_BSplineCurve(poles, weights, knots, mults, deg);
        }
    } catch (const Standard_Failure& e) {
        return Status::Fail(what + ": " + (e.GetMessageString() ? e.GetMessageString() : "bad spline data"));
    }
    return Status::Ok();
}

}  // namespace

Status MakeLinePiece(const Section& s, const gp_Pnt2d& a, const gp_Pnt2d& b, const std::string& name, Piece& out) {
    if (a.Distance(b) < 1e-12) return Status::Fail("zero-length line in the section");
    BRepBuilderAPI_MakeEdge me(At(s.frame, a.X(), a.Y()), At(s.frame, b.X(), b.Y()));
    if (!me.IsDone()) return Status::Fail("cannot make a line edge");
    out.entity = -1;
    out.index = 0;
    out.name = name;
    out.edge = me.Edge();
    out.samples = {a, b};
    return Status::Ok();
}

Status MakePieces(const Section& s, std::vector<Piece>& pieces) {
    const Frame& f = s.frame;
    gp_Dir z(GV(f.z));
    for (const SectionEntity& en : s.entities) {
        if (en.construction || en.kind == EntityKind::Point || en.kind == EntityKind::Centerline) continue;
        std::string what = "entity " + std::to_string(en.id);
        switch (en.kind) {
            case EntityKind::Line: {
                Piece p;
                Status st = MakeLinePiece(s, gp_Pnt2d(en.p1.x, en.p1.y), gp_Pnt2d(en.p2.x, en.p2.y), "", p);
                if (!st) return Status::Fail(what + ": " + st.message);
                AddPiece(s, en, 0, p.edge, 1, pieces);
                break;
            }
            case EntityKind::Arc:
            case EntityKind::Circle: {
                if (en.radius <= 0) return Status::Fail(what + ": radius must be positive");
                gp_Circ c(gp_Ax2(At(f, en.centre.x, en.centre.y), z, gp_Dir(GV(f.x))), en.radius);
                if (en.kind == EntityKind::Circle) {
                    AddPiece(s, en, 0, BRepBuilderAPI_MakeEdge(c, 0, kPi).Edge(), 24, pieces);
                    AddPiece(s, en, 1, BRepBuilderAPI_MakeEdge(c, kPi, 2 * kPi).Edge(), 24, pieces);
                } else {
                    double a0 = en.startAngle, a1 = en.endAngle;
                    while (a1 <= a0) a1 += 2 * kPi;
                    while (a1 - a0 > 2 * kPi) a1 -= 2 * kPi;
                    if (a1 - a0 < 1e-12) return Status::Fail(what + ": empty arc");
                    AddPiece(s, en, 0, BRepBuilderAPI_MakeEdge(c, a0, a1).Edge(), 24, pieces);
                }
                break;
            }
            case EntityKind::Ellipse: {
                if (en.rx <= 0 || en.ry <= 0) return Status::Fail(what + ": radii must be positive");
                bool alongX = en.rx >= en.ry;
                const double c = std::cos(en.rotation), sn = std::sin(en.rotation);
                const gp_Vec turnedX = GV(f.x) * c + GV(f.y) * sn, turnedY = GV(f.y) * c - GV(f.x) * sn;
                gp_Dir major(alongX ? turnedX : turnedY);
                gp_Elips el(gp_Ax2(At(f, en.centre.x, en.centre.y), z, major), std::max(en.rx, en.ry),
                            std::min(en.rx, en.ry));
                double shift = alongX ? 0 : -kPi / 2;  // angles are measured from the section x axis
                if (en.isArc) {
                    double a0 = en.startAngle, a1 = en.endAngle;
                    while (a1 <= a0) a1 += 2 * kPi;
                    AddPiece(s, en, 0, BRepBuilderAPI_MakeEdge(el, a0 + shift, a1 + shift).Edge(), 24, pieces);
                } else {
                    AddPiece(s, en, 0, BRepBuilderAPI_MakeEdge(el, shift, kPi + shift).Edge(), 24, pieces);
                    AddPiece(s, en, 1, BRepBuilderAPI_MakeEdge(el, kPi + shift, 2 * kPi + shift).Edge(), 24, pieces);
                }
                break;
            }
            case EntityKind::Spline: {
                int n = static_cast<int>(en.points.size());
                if (n < 2) return Status::Fail(what + ": a spline needs two points");
                Handle(Geom_Curve) curve;
                if (en.interpolated) {
                    bool closed = n > 2 && std::hypot(en.points.front().x - en.points.back().x,
                                                      en.points.front().y - en.points.back().y) < 1e-9;
                    int m = closed ? n - 1 : n;
                    Handle(TColgp_HArray1OfPnt) pts = new TColgp_HArray1OfPnt(1, m);
                    for (int i = 0; i < m; ++i) pts->SetValue(i + 1, At(f, en.points[i].x, en.points[i].y));
                    GeomAPI_Interpolate ip(pts, closed, 1e-9);
                    ip.Perform();
                    if (!ip.IsDone()) return Status::Fail(what + ": spline interpolation failed");
                    curve = ip.Curve();
                } else if (!en.knots.empty() || !en.weights.empty()) {
                    Status st = GivenBSpline(f, en, what, curve);
                    if (!st) return st;
                } else {
                    int deg = std::max(1, std::min(en.degree, n - 1));
                    TColgp_Array1OfPnt poles(1, n);
                    for (int i = 0; i < n; ++i) poles.SetValue(i + 1, At(f, en.points[i].x, en.points[i].y));
                    int nk = n - deg + 1;
                    TColStd_Array1OfReal knots(1, nk);
                    TColStd_Array1OfInteger mults(1, nk);
                    for (int i = 1; i <= nk; ++i) {
                        knots.SetValue(i, static_cast<double>(i - 1) / (nk - 1));
                        mults.SetValue(i, (i == 1 || i == nk) ? deg + 1 : 1);
                    }
                    curve = new Geom_BSplineCurve(poles, knots, mults, deg);
                }
                BRepBuilderAPI_MakeEdge me(curve);
                if (!me.IsDone()) return Status::Fail(what + ": cannot make the spline edge");
                AddPiece(s, en, 0, me.Edge(), 32, pieces);
                break;
            }
            default: break;
        }
    }
    return Status::Ok();
}

Status MakeChains(const std::vector<Piece>& pieces, std::vector<Chain>& chains) {
    double tol = Tolerance(pieces);
    std::vector<bool> used(pieces.size(), false);
    auto start = [&](int i, bool rev) { return rev ? pieces[i].samples.back() : pieces[i].samples.front(); };
    auto end = [&](int i, bool rev) { return rev ? pieces[i].samples.front() : pieces[i].samples.back(); };
    auto degree = [&](const gp_Pnt2d& p) {
        int n = 0;
        for (size_t j = 0; j < pieces.size(); ++j) {
            if (Dist(pieces[j].samples.front(), p) < tol) ++n;
            if (Dist(pieces[j].samples.back(), p) < tol) ++n;
        }
        return n;
    };
    for (const Piece& p : pieces)
        for (const gp_Pnt2d& q : {p.samples.front(), p.samples.back()})
            if (degree(q) > 2) return Status::Fail("the section branches: more than two entities meet at a point");
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (used[i]) continue;
        used[i] = true;
        Chain c;
        c.pieces.push_back({static_cast<int>(i), false});
        auto grow = [&](bool atEnd) {
            for (;;) {
                gp_Pnt2d tip = atEnd ? end(c.pieces.back().first, c.pieces.back().second)
                                     : start(c.pieces.front().first, c.pieces.front().second);
                if (Dist(tip, atEnd ? start(c.pieces.front().first, c.pieces.front().second)
                                    : end(c.pieces.back().first, c.pieces.back().second)) < tol)
                    return true;
                bool found = false;
                for (size_t j = 0; j < pieces.size() && !found; ++j) {
                    if (used[j]) continue;
                    for (bool rev : {false, true}) {
                        int jj = static_cast<int>(j);
                        if (atEnd && Dist(start(jj, rev), tip) < tol) {
                            c.pieces.push_back({jj, rev});
                        } else if (!atEnd && Dist(end(jj, rev), tip) < tol) {
                            c.pieces.insert(c.pieces.begin(), {jj, rev});
                        } else {
                            continue;
                        }
                        used[j] = found = true;
                        break;
                    }
                }
                if (!found) return false;
            }
        };
        c.closed = grow(true);
        if (!c.closed) grow(false);
        chains.push_back(std::move(c));
    }
    return Status::Ok();
}

std::vector<gp_Pnt2d> ChainPolygon(const std::vector<Piece>& pieces, const Chain& c) {
    std::vector<gp_Pnt2d> poly;
    for (auto [i, rev] : c.pieces) {
        std::vector<gp_Pnt2d> s = pieces[i].samples;
        if (rev) std::reverse(s.begin(), s.end());
        poly.insert(poly.end(), s.begin(), s.end() - 1);
    }
    return poly;
}

namespace {

TopoDS_Wire MakeWire(const std::vector<Piece>& pieces, const Chain& c, bool reverse, Status& st) {
    BRepBuilderAPI_MakeWire mw;
    std::vector<std::pair<int, bool>> order = c.pieces;
    if (reverse) {
        std::reverse(order.begin(), order.end());
        for (auto& o : order) o.second = !o.second;
    }
    for (auto [i, rev] : order) {
        TopoDS_Edge e = pieces[i].edge;
        if (rev) e = TopoDS::Edge(e.Reversed());
        mw.Add(e);
        if (!mw.IsDone()) {
            st = Status::Fail("the section's loop does not connect");
            return {};
        }
    }
    st = Status::Ok();
    return mw.Wire();
}

// A point far from the boundary inside `outer` and outside the holes.
gp_Pnt2d InteriorPoint(const std::vector<gp_Pnt2d>& outer, const std::vector<std::vector<gp_Pnt2d>>& holes) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const auto& p : outer) {
        x0 = std::min(x0, p.X()), x1 = std::max(x1, p.X());
        y0 = std::min(y0, p.Y()), y1 = std::max(y1, p.Y());
    }
    gp_Pnt2d best((x0 + x1) / 2, (y0 + y1) / 2);
    double bestD = -1;
    const int n = 24;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            gp_Pnt2d q(x0 + (x1 - x0) * (i + 0.5) / n, y0 + (y1 - y0) * (j + 0.5) / n);
            if (!Inside(outer, q)) continue;
            bool inHole = false;
            for (const auto& h : holes) inHole = inHole || Inside(h, q);
            if (inHole) continue;
            // Only a point farther from every edge than the best so far can replace it: the walk stops at the
            // first edge nearer than that.
            double d = 1e300;
            auto edgeDist = [&](const std::vector<gp_Pnt2d>& poly) {
                for (size_t k = 0; k < poly.size() && d > bestD; ++k) {
                    gp_Vec2d ab(poly[k], poly[(k + 1) % poly.size()]);
                    gp_Vec2d aq(poly[k], q);
                    double l2 = ab.SquareMagnitude();
                    double t = l2 > 0 ? std::clamp(aq.Dot(ab) / l2, 0.0, 1.0) : 0.0;
                    gp_Pnt2d foot(poly[k].X() + ab.X() * t, poly[k].Y() + ab.Y() * t);
                    d = std::min(d, foot.Distance(q));
                }
            };
            edgeDist(outer);
            for (const auto& h : holes) edgeDist(h);
            if (d > bestD) bestD = d, best = q;
        }
    }
    return best;
}

}  // namespace

Status MakeFaces(const Section& s, const std::vector<Piece>& pieces, const std::vector<Chain>& chains,
                 std::vector<ProfileFace>& faces) {
    std::vector<int> loops;
    std::vector<std::vector<gp_Pnt2d>> polys;
    for (size_t i = 0; i < chains.size(); ++i) {
        if (!chains[i].closed) continue;
        loops.push_back(static_cast<int>(i));
        polys.push_back(ChainPolygon(pieces, chains[i]));
    }
    if (loops.empty()) return Status::Fail("the section has no closed loop");
    size_t n = loops.size();
    // depth = how many loops enclose this one; parent = the smallest of them.
    std::vector<int> depth(n, 0), parent(n, -1);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            if (Inside(polys[j], polys[i][0]) && Inside(polys[j], polys[i][polys[i].size() / 2])) {
                ++depth[i];
                if (parent[i] < 0 || std::abs(SignedArea(polys[j])) < std::abs(SignedArea(polys[parent[i]])))
                    parent[i] = static_cast<int>(j);
            }
        }
    }
    gp_Pln plane(Ax3(s.frame));
    for (size_t i = 0; i < n; ++i) {
        if (depth[i] % 2) continue;
        Status st;
        bool ccw = SignedArea(polys[i]) > 0;
        TopoDS_Wire outer = MakeWire(pieces, chains[loops[i]], !ccw, st);
        if (!st) return st;
        BRepBuilderAPI_MakeFace mf(plane, outer, true);
        if (!mf.IsDone()) return Status::Fail("cannot make a face from the section's loop");
        std::vector<std::vector<gp_Pnt2d>> holes;
        for (size_t j = 0; j < n; ++j) {
            if (parent[j] != static_cast<int>(i) || depth[j] != depth[i] + 1) continue;
            bool hccw = SignedArea(polys[j]) > 0;
            TopoDS_Wire hole = MakeWire(pieces, chains[loops[j]], hccw, st);
            if (!st) return st;
            mf.Add(hole);
            holes.push_back(polys[j]);
        }
        TopoDS_Face face = mf.Face();
        if (!BRepCheck_Analyzer(face).IsValid()) {
            ShapeFix_Face fix(face);
            fix.Perform();
            face = fix.Face();
            if (!BRepCheck_Analyzer(face).IsValid()) return Status::Fail("the section's loops make an invalid face");
        }
        ProfileFace pf;
        pf.face = face;
        gp_Pnt2d in = InteriorPoint(polys[i], holes);
        pf.interior = At(s.frame, in.X(), in.Y());
        // Name each face edge after the piece it came from (matched by midpoint, as the wire may copy edges).
        for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
            const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
            BRepAdaptor_Curve c(e);
            gp_Pnt mid = c.Value((c.FirstParameter() + c.LastParameter()) / 2);
            double best = std::numeric_limits<double>::max();
            const Piece* match = nullptr;
            for (const Piece& p : pieces) {
                BRepAdaptor_Curve pc(p.edge);
                double d = pc.Value((pc.FirstParameter() + pc.LastParameter()) / 2).Distance(mid);
                if (d < best) best = d, match = &p;
            }
            if (match) pf.edgeNames.push_back({e, match->name});
        }
        faces.push_back(std::move(pf));
    }
    return Status::Ok();
}

bool SameSection(const Section& a, const Section& b) {
    auto same2 = [](const Vec2& p, const Vec2& q) { return p.x == q.x && p.y == q.y; };
    auto same3 = [](const Vec3& p, const Vec3& q) { return p.x == q.x && p.y == q.y && p.z == q.z; };
    if (!same3(a.frame.origin, b.frame.origin) || !same3(a.frame.x, b.frame.x) || !same3(a.frame.y, b.frame.y) ||
        !same3(a.frame.z, b.frame.z) || a.entities.size() != b.entities.size())
        return false;
    for (size_t i = 0; i < a.entities.size(); ++i) {
        const SectionEntity& e = a.entities[i];
        const SectionEntity& f = b.entities[i];
        if (e.id != f.id || e.kind != f.kind || e.construction != f.construction || !same2(e.p1, f.p1) ||
            !same2(e.p2, f.p2) || !same2(e.centre, f.centre) || e.radius != f.radius || e.rx != f.rx || e.ry != f.ry ||
            e.rotation != f.rotation || e.startAngle != f.startAngle || e.endAngle != f.endAngle ||
            e.isArc != f.isArc || e.points.size() != f.points.size() || e.interpolated != f.interpolated ||
            e.degree != f.degree || e.knots != f.knots || e.weights != f.weights)
            return false;
        for (size_t k = 0; k < e.points.size(); ++k)
            if (!same2(e.points[k], f.points[k])) return false;
    }
    return true;
}

Status AnalyseSection(const Section& section, ProfileInfo& info, std::shared_ptr<const SectionProfile>* built) {
    if (built) built->reset();
    try {
        info = {};
        std::vector<Piece> pieces;
        Status st = MakePieces(section, pieces);
        if (!st) return st;
        std::vector<Chain> chains;
        st = MakeChains(pieces, chains);
        if (!st) return st;
        for (const Chain& c : chains) (c.closed ? info.closedLoops : info.openChains)++;
        if (info.closedLoops) {
            std::vector<ProfileFace> faces;
            st = MakeFaces(section, pieces, chains, faces);
            if (!st) return st;
            info.faces = static_cast<int>(faces.size());
            if (built && !info.openChains) {
                auto p = std::make_shared<SectionProfile>();
                p->section = section;
                p->pieces = std::move(pieces);
                p->chains = std::move(chains);
                p->faces = std::move(faces);
                *built = std::move(p);
            }
        }
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status AddCurves(const Shape& prev, int featureId, const Section& section, IdTable& ids, Shape& out) {
    try {
        std::vector<Piece> pieces;
        Status st = MakePieces(section, pieces);
        if (!st) return st;
        if (pieces.empty()) return Status::Fail("the section has no curve entity");
        std::vector<CurveItem> added;
        for (const Piece& p : pieces) {
            CurveItem c;
            c.id = ids.Assign(
                std::to_string(featureId) + ":curve:" + std::to_string(p.entity) + ":" + std::to_string(p.index),
                featureId);
            c.edge = p.edge;
            added.push_back(c);
        }
        // A branching sketch is a fine set of curves; it just has no loops to join.
        std::vector<Chain> chains;
        if (!MakeChains(pieces, chains)) chains.clear();
        int loop = 0;
        for (const Chain& ch : chains) {
            if (!ch.closed) continue;
            CurveItem c;
            c.id = ids.Assign(std::to_string(featureId) + ":chain:" + std::to_string(loop++), featureId);
            for (auto [i, rev] : ch.pieces) {
                c.chain.push_back({pieces[i].edge, rev});
                c.parts.push_back(added[i].id);
            }
            added.push_back(c);
        }
        Shape next = prev;
        // The solid is the previous state's: naming it again would give the ids it has, so they are taken over.
        auto im =
            prev.impl_ ? std::make_shared<Shape::Impl>(*prev.impl_) : Finish(prev, TopoDS_Shape(), {}, ids, featureId);
        for (const CurveItem& c : added) {
            im->curves.push_back(c);
            im->NoteActive(c.id, featureId, ItemKind::Curve);
        }
        next.impl_ = im;
        out = next;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
