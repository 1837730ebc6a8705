// Sections: entities to edges, edges to loops, loops to faces with holes; sketched datum curves.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include <BRepAdaptor_Curve.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Tool.hxx>
#include <BndLib_Add2dCurve.hxx>
#include <Bnd_Box.hxx>
#include <Bnd_Box2d.hxx>
#include <ElCLib.hxx>
#include <Geom2dAPI_InterCurveCurve.hxx>
#include <Geom2dAdaptor_Curve.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <Geom_Plane.hxx>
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
#include <TopLoc_Location.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Vec2d.hxx>
#include <gp_Circ.hxx>
#include <gp_Elips.hxx>
#include <gp_Pln.hxx>

#include "platform/simhost/geom/geom_box_index.h"
#include "platform/simhost/geom/geom_internal.h"
#include "platform/math_constants.h"

namespace simhost::geom {

namespace {
long loopPairsTried = 0;
long loopCurvePairsTried = 0;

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
                    // Closed when drawn so (the periodic spline through every point) or when the last point
                    // comes back onto the first.
                    const bool repeats = n > 2 && std::hypot(en.points.front().x - en.points.back().x,
                                                             en.points.front().y - en.points.back().y) < 1e-9;
                    const bool closed = repeats || (en.closed && n > 2);
                    int m = repeats ? n - 1 : n;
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

namespace {

// The pieces' end points in cells twice the tolerance wide: two ends nearer than the tolerance lie in
// neighbouring cells, so a point's near ends are found among the few ends of its nine cells. An end that is
// not a finite point is near nothing, as its distance to anything is never below the tolerance.
class EndIndex {
public:
    EndIndex(const std::vector<Piece>& pieces, double tol) : pieces_(pieces), tol_(tol) {
        for (size_t i = 0; i < pieces.size(); ++i)
            for (int back = 0; back < 2; ++back) {
                Key k;
                if (KeyOf(End(static_cast<int>(i), back != 0), k)) cells_[k].push_back(static_cast<int>(2 * i) + back);
            }
    }
    const gp_Pnt2d& End(int piece, bool back) const {
        return back ? pieces_[piece].samples.back() : pieces_[piece].samples.front();
    }
    // Calls visit(piece, back) for every end nearer to p than the tolerance until visit returns false.
    template <class Visit>
    void Near(const gp_Pnt2d& p, Visit visit) const {
        Key k;
        if (!KeyOf(p, k)) return;
        for (long long dx = -1; dx <= 1; ++dx)
            for (long long dy = -1; dy <= 1; ++dy) {
                auto it = cells_.find(Key{k.x + dx, k.y + dy});
                if (it == cells_.end()) continue;
                for (int e : it->second) {
                    const int piece = e / 2;
                    const bool back = e % 2 != 0;
                    if (Dist(End(piece, back), p) < tol_ && !visit(piece, back)) return;
                }
            }
    }

private:
    struct Key {
        long long x, y;
        bool operator==(const Key& o) const { return x == o.x && y == o.y; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<long long>()(k.x) ^ (std::hash<long long>()(k.y) * 0x9e3779b97f4a7c15ULL);
        }
    };
    bool KeyOf(const gp_Pnt2d& p, Key& k) const {
        const double cell = 2 * tol_;
        const double x = std::isfinite(cell) ? p.X() / cell : 0.0, y = std::isfinite(cell) ? p.Y() / cell : 0.0;
        if (!std::isfinite(p.X()) || !std::isfinite(p.Y()) || !(std::fabs(x) < 1e15) || !(std::fabs(y) < 1e15))
            return false;
        k = Key{static_cast<long long>(std::floor(x)), static_cast<long long>(std::floor(y))};
        return true;
    }
    const std::vector<Piece>& pieces_;
    double tol_;
    std::unordered_map<Key, std::vector<int>, KeyHash> cells_;
};

}  // namespace

Status MakeChains(const std::vector<Piece>& pieces, std::vector<Chain>& chains) {
    const double tol = Tolerance(pieces);
    const EndIndex ends(pieces, tol);
    std::vector<bool> used(pieces.size(), false);
    auto start = [&](int i, bool rev) { return ends.End(i, rev); };
    auto end = [&](int i, bool rev) { return ends.End(i, !rev); };
    // More than two ends near one end point: the section branches there.
    for (size_t i = 0; i < pieces.size(); ++i)
        for (bool back : {false, true}) {
            int degree = 0;
            ends.Near(ends.End(static_cast<int>(i), back), [&](int, bool) { return ++degree <= 2; });
            if (degree > 2) return Status::Fail("the section branches: more than two entities meet at a point");
        }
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
                // The unused piece of the lowest index that goes on from the tip, forwards where it can.
                // Growing at the end a piece goes on forwards from its front, at the start from its back.
                int next = -1;
                bool forwards = false;
                ends.Near(tip, [&](int j, bool back) {
                    if (used[j]) return true;
                    const bool fw = back != atEnd;
                    if (next < 0 || j < next) next = j, forwards = fw;
                    else if (j == next) forwards = forwards || fw;
                    return true;
                });
                if (next < 0) return false;
                const std::pair<int, bool> step{next, !forwards};
                if (atEnd) c.pieces.push_back(step);
                else c.pieces.insert(c.pieces.begin(), step);
                used[next] = true;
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

// Loops of up to this many edges are joined by the kernel's wire maker as it stands. Past it, the maker's walk over
// every vertex of the wire so far for each edge's is most of the work: JoinWire finds them through a grid.
constexpr size_t kEdgesWorthJoiningByGrid = 256;

TopoDS_Wire MakeWire(const std::vector<Piece>& pieces, const Chain& c, bool reverse, Status& st) {
    std::vector<std::pair<int, bool>> order = c.pieces;
    if (reverse) {
        std::reverse(order.begin(), order.end());
        for (auto& o : order) o.second = !o.second;
    }
    std::vector<TopoDS_Edge> edges;
    for (auto [i, rev] : order) edges.push_back(rev ? TopoDS::Edge(pieces[i].edge.Reversed()) : pieces[i].edge);
    st = Status::Fail("the section's loop does not connect");
    if (edges.size() > kEdgesWorthJoiningByGrid) {
        TopoDS_Wire wire;
        if (!JoinWire(edges, wire)) return {};
        st = Status::Ok();
        return wire;
    }
    BRepBuilderAPI_MakeWire mw;
    for (const TopoDS_Edge& e : edges) {
        mw.Add(e);
        if (!mw.IsDone()) return {};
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

gp_Pnt Midpoint(const TopoDS_Edge& e) {
    BRepAdaptor_Curve c(e);
    return c.Value((c.FirstParameter() + c.LastParameter()) / 2);
}

// The pieces' midpoints, and the piece nearest a point (the first of those as near). An edge the wire kept
// or copied on the piece's own curve has the piece's midpoint exactly, and is found by it at once; any other
// point is compared with every midpoint.
class PieceMidpoints {
public:
    explicit PieceMidpoints(const std::vector<Piece>& pieces) : pieces_(pieces) {
        mids_.reserve(pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            mids_.push_back(Midpoint(pieces[i].edge));
            exact_.emplace(Key(mids_.back()), static_cast<int>(i));  // the first piece of a midpoint stays
        }
    }
    const Piece* Nearest(const gp_Pnt& p) const {
        auto it = exact_.find(Key(p));
        // A distance of zero is the least there is; only the first piece at it would have been taken.
        if (it != exact_.end() && mids_[static_cast<size_t>(it->second)].Distance(p) == 0)
            return &pieces_[static_cast<size_t>(it->second)];
        double best = std::numeric_limits<double>::max();
        const Piece* match = nullptr;
        for (size_t i = 0; i < mids_.size(); ++i) {
            const double d = mids_[i].Distance(p);
            if (d < best) best = d, match = &pieces_[i];
        }
        return match;
    }

private:
    static std::string Key(const gp_Pnt& p) {
        const double c[3] = {p.X() == 0 ? 0.0 : p.X(), p.Y() == 0 ? 0.0 : p.Y(), p.Z() == 0 ? 0.0 : p.Z()};
        return std::string(reinterpret_cast<const char*>(c), sizeof c);
    }
    const std::vector<Piece>& pieces_;
    std::vector<gp_Pnt> mids_;
    std::unordered_map<std::string, int> exact_;
};

// A loop's box, a little wider than the loop: a point the crossing test counts inside the loop, whatever the
// rounding, lies in it.
BoxIndex::Box LoopBox(const std::vector<gp_Pnt2d>& poly) {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    bool finite = !poly.empty();
    for (const gp_Pnt2d& p : poly) {
        finite = finite && std::isfinite(p.X()) && std::isfinite(p.Y());
        x0 = std::min(x0, p.X()), x1 = std::max(x1, p.X());
        y0 = std::min(y0, p.Y()), y1 = std::max(y1, p.Y());
    }
    if (!finite) return {std::nan(""), 0, 0, 0};
    return BoxIndex::Box{x0, y0, x1, y1}.Widened();
}

// From this many holes on, a face is checked by groups of holes, put together into faces of about as many.
constexpr size_t kHolesWorthGrouping = 8;

// Faces of up to this many edges are checked by the kernel's analyser as it stands. Past it, the analyser's finding
// of each vertex and edge among all the face's before checking it is most of the check: FaceValid checks each in a
// face of one of its edges.
constexpr int kEdgesWorthCheckingApart = 256;

// Whether the kernel's checker finds the face valid.
bool SoundFace(const TopoDS_Face& face) {
    int edges = 0;
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More() && edges <= kEdgesWorthCheckingApart; ex.Next()) ++edges;
    return edges > kEdgesWorthCheckingApart ? FaceValid(face) : BRepCheck_Analyzer(face).IsValid();
}

// Whether the kernel's checker finds the face valid. A face of many holes is checked as the faces of its outer
// loop with each group of holes whose boxes meet: holes whose boxes are apart can neither cross nor hold one
// another, so what the checker finds of the whole face it finds in the groups, for work that follows the
// groups rather than every pair of holes. A group found wanting has the whole face checked as it stands.
bool Valid(const Frame& frame, const gp_Pln& plane, const TopoDS_Face& face, const TopoDS_Wire& outer,
           const std::vector<TopoDS_Wire>& holes) {
    if (holes.size() < kHolesWorthGrouping) return SoundFace(face);
    // Each hole's box in the section's frame: the frame's hull of the corners of its box in space.
    std::vector<BoxIndex::Box> boxes;
    for (const TopoDS_Wire& w : holes) {
        Bnd_Box b;
        BRepBndLib::Add(w, b);
        if (b.IsVoid()) return SoundFace(face);
        double x[2], y[2], z[2];
        b.Get(x[0], y[0], z[0], x[1], y[1], z[1]);
        BoxIndex::Box box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        for (int c = 0; c < 8; ++c) {
            const Vec3 l = ToLocal(frame, Vec3{x[c & 1], y[(c >> 1) & 1], z[(c >> 2) & 1]});
            box = {std::min(box.x0, l.x), std::min(box.y0, l.y), std::max(box.x1, l.x), std::max(box.y1, l.y)};
        }
        boxes.push_back(box);
    }
    const BoxIndex index(boxes);
    std::vector<size_t> group(holes.size());
    for (size_t k = 0; k < group.size(); ++k) group[k] = k;
    auto root = [&](size_t k) {
        while (group[k] != k) k = group[k] = group[group[k]];
        return k;
    };
    std::vector<int> meeting;
    for (size_t k = 0; k < holes.size(); ++k) {
        index.Meeting(boxes[k], meeting);
        for (int m : meeting) {
            const size_t a = root(k), b = root(static_cast<size_t>(m));
            if (a != b) group[std::max(a, b)] = std::min(a, b);
        }
    }
    std::vector<std::vector<size_t>> groups(holes.size());
    for (size_t k = 0; k < holes.size(); ++k) groups[root(k)].push_back(k);
    // Groups go together into faces of a few holes, so that the outer loop is not checked once for every hole.
    std::vector<size_t> batch;
    auto check = [&] {
        BRepBuilderAPI_MakeFace part(plane, outer, true);
        for (size_t k : batch) part.Add(holes[k]);
        batch.clear();
        return part.IsDone() && SoundFace(part.Face());
    };
    for (const std::vector<size_t>& g : groups) {
        batch.insert(batch.end(), g.begin(), g.end());
        if (batch.size() >= kHolesWorthGrouping && !check()) return SoundFace(face);
    }
    return batch.empty() || check() || SoundFace(face);
}

// Whether two of the loops meet: a curve of one crosses or touches a curve of another. Only curves whose boxes
// on the section's plane meet are tried against each other, so the work follows the pairs of curves near each
// other rather than every pair of loops.
bool LoopsMeet(const Section& s, const std::vector<Piece>& pieces, const std::vector<Chain>& chains,
               const std::vector<int>& loops) {
    if (loops.size() < 2) return false;
    const double tol = Tolerance(pieces);
    const Handle(Geom_Plane) plane = new Geom_Plane(Ax3(s.frame));
    struct Curve {
        int loop;
        Handle(Geom2d_Curve) curve;
    };
    std::vector<Curve> curves;
    std::vector<BoxIndex::Box> boxes;
    const double inf = std::numeric_limits<double>::infinity();
    for (size_t l = 0; l < loops.size(); ++l)
        for (const auto& [i, rev] : chains[static_cast<size_t>(loops[l])].pieces) {
            (void)rev;
            double first = 0, last = 0;
            TopLoc_Location at;
            const Handle(Geom2d_Curve) c =
                BRep_Tool::CurveOnSurface(pieces[static_cast<size_t>(i)].edge, plane, at, first, last);
            BoxIndex::Box box{-inf, -inf, inf, inf};
            Handle(Geom2d_Curve) trimmed;
            if (!c.IsNull() && last > first) {
                trimmed = new Geom2d_TrimmedCurve(c, first, last);
                Bnd_Box2d b;
                BndLib_Add2dCurve::Add(trimmed, tol, b);
                if (!b.IsVoid()) b.Get(box.x0, box.y0, box.x1, box.y1);
            }
            curves.push_back({static_cast<int>(l), trimmed});
            boxes.push_back(box.Widened());
        }
    const BoxIndex index(boxes);
    std::vector<int> near;
    for (size_t i = 0; i < curves.size(); ++i) {
        index.Meeting(boxes[i], near);
        for (int jj : near) {
            const size_t j = static_cast<size_t>(jj);
            if (j <= i || curves[j].loop == curves[i].loop) continue;
            ++loopCurvePairsTried;
            // A curve the plane cannot carry is taken to meet what lies near it.
            if (curves[i].curve.IsNull() || curves[j].curve.IsNull()) return true;
            const Geom2dAPI_InterCurveCurve meet(curves[i].curve, curves[j].curve, tol);
            if (meet.NbPoints() > 0 || meet.NbSegments() > 0) return true;
        }
    }
    return false;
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
    // Loops that cross or touch bound no face of their own: what they would make is not the section's.
    if (LoopsMeet(s, pieces, chains, loops)) return Status::Fail("loops of the section cross or touch one another");
    const size_t n = loops.size();
    std::vector<double> area(n);
    for (size_t i = 0; i < n; ++i) area[i] = std::abs(SignedArea(polys[i]));
    // depth = how many loops enclose this one; parent = the smallest of them.
    std::vector<int> depth(n, 0), parent(n, -1);
    // Only the loops whose boxes hold both points of a loop can enclose it.
    std::vector<BoxIndex::Box> loopBoxes;
    for (const auto& poly : polys) loopBoxes.push_back(LoopBox(poly));
    const BoxIndex boxes(loopBoxes);
    std::vector<int> around;
    for (size_t i = 0; i < n; ++i) {
        const gp_Pnt2d& first = polys[i][0];
        const gp_Pnt2d& middle = polys[i][polys[i].size() / 2];
        boxes.Meeting({std::min(first.X(), middle.X()), std::min(first.Y(), middle.Y()),
                       std::max(first.X(), middle.X()), std::max(first.Y(), middle.Y())},
                      around);
        for (int jj : around) {
            const size_t j = static_cast<size_t>(jj);
            if (i == j || (boxes[j].Finite() && !(boxes[j].Holds(first) && boxes[j].Holds(middle)))) continue;
            ++loopPairsTried;
            if (Inside(polys[j], first) && Inside(polys[j], middle)) {
                ++depth[i];
                if (parent[i] < 0 || area[j] < area[static_cast<size_t>(parent[i])]) parent[i] = static_cast<int>(j);
            }
        }
    }
    std::vector<std::vector<size_t>> children(n);
    for (size_t j = 0; j < n; ++j)
        if (parent[j] >= 0) children[static_cast<size_t>(parent[j])].push_back(j);
    const PieceMidpoints mids(pieces);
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
        std::vector<TopoDS_Wire> holeWires;
        for (size_t j : children[i]) {
            if (depth[j] != depth[i] + 1) continue;
            bool hccw = SignedArea(polys[j]) > 0;
            TopoDS_Wire hole = MakeWire(pieces, chains[loops[j]], hccw, st);
            if (!st) return st;
            mf.Add(hole);
            holes.push_back(polys[j]);
            holeWires.push_back(hole);
        }
        TopoDS_Face face = mf.Face();
        if (!Valid(s.frame, plane, face, outer, holeWires)) {
            ShapeFix_Face fix(face);
            fix.Perform();
            face = fix.Face();
            if (!SoundFace(face)) return Status::Fail("the section's loops make an invalid face");
        }
        ProfileFace pf;
        pf.face = face;
        gp_Pnt2d in = InteriorPoint(polys[i], holes);
        pf.interior = At(s.frame, in.X(), in.Y());
        // Name each face edge after the piece it came from (matched by midpoint, as the wire may copy edges).
        for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
            const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
            const Piece* match = mids.Nearest(Midpoint(e));
            if (match) pf.edgeNames.push_back({e, match->name});
        }
        faces.push_back(std::move(pf));
    }
    return Status::Ok();
}

long LoopPairsTried() { return loopPairsTried; }
long LoopCurvePairsTried() { return loopCurvePairsTried; }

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
            e.closed != f.closed || e.degree != f.degree || e.knots != f.knots || e.weights != f.weights)
            return false;
        for (size_t k = 0; k < e.points.size(); ++k)
            if (!same2(e.points[k], f.points[k])) return false;
    }
    return true;
}

namespace {
// The last section of closed loops alone analysed, with what its analysis found: features made one after the
// other from one sketch drawn whole hand in the very same section, and it is analysed once for them all.
struct LastAnalysedSection {
    std::shared_ptr<const SectionProfile> profile;
    ProfileInfo info;
};
LastAnalysedSection lastAnalysedSection;
}  // namespace

Status AnalyseSection(const Section& section, ProfileInfo& info, std::shared_ptr<const SectionProfile>* built) {
    if (built) built->reset();
    if (const auto& last = lastAnalysedSection.profile; last && SameSection(last->section, section)) {
        info = lastAnalysedSection.info;
        if (built) *built = last;
        return Status::Ok();
    }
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
            if (!info.openChains) {
                auto p = std::make_shared<SectionProfile>();
                p->section = section;
                p->pieces = std::move(pieces);
                p->chains = std::move(chains);
                p->faces = std::move(faces);
                lastAnalysedSection = {p, info};
                if (built) *built = std::move(p);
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
