// Sections: entities to edges, edges to loops, loops to faces with holes; sketched datum curves.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include <BRepAdaptor_Curve.hxx>
#include <BVH_BoxSet.hxx>
#include <BVH_Tree.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepCheck_Edge.hxx>
#include <BRepCheck_Face.hxx>
#include <BRepCheck_ListIteratorOfListOfStatus.hxx>
#include <BRepCheck_Vertex.hxx>
#include <BRepCheck_Wire.hxx>
#include <BRep_Builder.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <Bnd_Box.hxx>
#include <Precision.hxx>
#include <BRep_Tool.hxx>
#include <TopTools_IndexedMapOfOrientedShape.hxx>
#include <Geom2dAdaptor_Curve.hxx>
#include <Bnd_Box2d.hxx>
#include <BndLib_Add2dCurve.hxx>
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
#include <TopTools_DataMapOfShapeShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS_Iterator.hxx>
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
long loopPairsTried = 0;
long faceCheckContextEdges = 0;
long wirePairsHeld = 0;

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

// Boxes in a bounding-volume tree, to find the boxes that meet a box without trying every one. A box that is
// not finite is taken to meet every box.
class BoxIndex {
public:
    struct Box {
        double x0, y0, x1, y1;
        bool Meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
        bool Holds(const gp_Pnt2d& p) const { return p.X() >= x0 && p.X() <= x1 && p.Y() >= y0 && p.Y() <= y1; }
        bool Finite() const { return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1); }
    };
    explicit BoxIndex(const std::vector<Box>& boxes) : boxes_(boxes) {
        set_.SetSize(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            if (b.Finite())
                set_.Add(static_cast<int>(i), BVH_Box<double, 2>(BVH_Vec2d(b.x0, b.y0), BVH_Vec2d(b.x1, b.y1)));
            else everywhere_.push_back(static_cast<int>(i));
        }
        set_.Build();
    }
    const Box& operator[](size_t i) const { return boxes_[i]; }
    // The boxes, by index in order, that meet `box`.
    void Meeting(const Box& box, std::vector<int>& out) const {
        out = everywhere_;
        const opencascade::handle<BVH_Tree<double, 2>>& tree = set_.BVH();
        if (set_.Size() > 0 && !tree.IsNull() && tree->Length() > 0) {
            std::vector<int> stack = {0};
            while (!stack.empty()) {
                const int node = stack.back();
                stack.pop_back();
                const BVH_Vec2d& lo = tree->MinPoint(node);
                const BVH_Vec2d& hi = tree->MaxPoint(node);
                if (!box.Meets(Box{lo.x(), lo.y(), hi.x(), hi.y()})) continue;
                if (!tree->IsOuter(node)) {
                    stack.push_back(tree->template Child<0>(node));
                    stack.push_back(tree->template Child<1>(node));
                    continue;
                }
                for (int k = tree->BegPrimitive(node); k <= tree->EndPrimitive(node); ++k) {
                    const int index = set_.Element(k);
                    if (box.Meets(boxes_[static_cast<size_t>(index)])) out.push_back(index);
                }
            }
        }
        std::sort(out.begin(), out.end());
    }

private:
    std::vector<Box> boxes_;
    mutable BVH_BoxSet<double, 2, int> set_;
    std::vector<int> everywhere_;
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
    const double margin = 1e-9 * (std::fabs(x0) + std::fabs(x1) + std::fabs(y0) + std::fabs(y1)) + 1e-300;
    return {x0 - margin, y0 - margin, x1 + margin, y1 + margin};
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

}  // namespace

namespace {

// Wires of up to this many edges are tested for crossing themselves as they stand.
constexpr int kEdgesTestedTogether = 64;

// Whether the wire's test for crossing itself on the face finds a fault (or cannot be made), as the kernel's wire
// check makes it. The test tries each edge's curve on the face against itself and every pair of edges whose boxes
// on the face meet, each pair alone: so the pairs are tried in wires of their own, the wire's edges in runs of a
// few and each pair of edges of two runs whose boxes meet on its own, where the whole wire's test would try every
// pair of boxes. Each edge but the first is tried second in one of those wires, where its curve's range is
// checked.
bool SelfIntersecting(const TopoDS_Wire& wire, const TopoDS_Face& face, long& pairs) {
    TopTools_IndexedMapOfOrientedShape edges;
    for (TopoDS_Iterator it(wire); it.More(); it.Next())
        if (it.Value().ShapeType() == TopAbs_EDGE) edges.Add(it.Value());
    const int n = edges.Extent();
    auto test = [&](const std::vector<int>& which) {
        TopoDS_Wire w;
        BRep_Builder b;
        b.MakeWire(w);
        for (int i : which) b.Add(w, edges.FindKey(i));
        pairs += static_cast<long>(which.size()) * static_cast<long>(which.size() - 1) / 2;
        TopoDS_Edge e1, e2;
        return Handle(BRepCheck_Wire)(new BRepCheck_Wire(w))->SelfIntersect(face, e1, e2) != BRepCheck_NoError;
    };
    if (n <= kEdgesTestedTogether) {
        std::vector<int> all;
        for (int i = 1; i <= n; ++i) all.push_back(i);
        return n == 0 || test(all);
    }
    // Each edge's box on the face, as the test bounds its curve there.
    std::vector<Bnd_Box2d> boxes(static_cast<size_t>(n) + 1);
    std::vector<BoxIndex::Box> near(static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) {
        double first = 0, last = 0;
        const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(TopoDS::Edge(edges.FindKey(i)), face, first, last);
        if (pc.IsNull() || (i > 1 && !(last > first))) return true;
        Geom2dAdaptor_Curve c(pc);
        if (!c.IsPeriodic()) {
            first = std::max(first, c.FirstParameter());
            last = std::min(last, c.LastParameter());
        }
        Bnd_Box2d& box = boxes[static_cast<size_t>(i)];
        BndLib_Add2dCurve::Add(c, first, last, Precision::PConfusion(), box);
        const double inf = std::numeric_limits<double>::infinity();
        BoxIndex::Box& k = near[static_cast<size_t>(i - 1)];
        k = {inf, inf, -inf, -inf};
        if (box.IsVoid()) continue;
        box.Get(k.x0, k.y0, k.x1, k.y1);
        const double margin = 1e-9 * (std::fabs(k.x0) + std::fabs(k.x1) + std::fabs(k.y0) + std::fabs(k.y1)) + 1e-300;
        k = {k.x0 - margin, k.y0 - margin, k.x1 + margin, k.y1 + margin};
    }
    const BoxIndex index(near);
    auto run = [](int i) { return (i - 1) / kEdgesTestedTogether; };
    std::vector<bool> second(static_cast<size_t>(n) + 1, false);
    std::vector<std::pair<int, int>> across;
    std::vector<int> meeting;
    for (int i = 1; i <= n; ++i) {
        if (boxes[static_cast<size_t>(i)].IsVoid()) continue;
        index.Meeting(near[static_cast<size_t>(i - 1)], meeting);
        for (int m : meeting) {
            const int j = m + 1;
            if (j <= i || run(j) == run(i)) continue;
            if (boxes[static_cast<size_t>(i)].IsOut(boxes[static_cast<size_t>(j)])) continue;
            across.emplace_back(i, j);
            second[static_cast<size_t>(j)] = true;
        }
    }
    for (int start = 1; start <= n; start += kEdgesTestedTogether) {
        std::vector<int> runEdges;
        for (int i = start; i <= std::min(n, start + kEdgesTestedTogether - 1); ++i) runEdges.push_back(i);
        if (test(runEdges)) return true;
        if (start > 1 && !second[static_cast<size_t>(start)]) across.emplace_back(1, start);
    }
    for (const auto& [i, j] : across)
        if (test({i, j})) return true;
    return false;
}

// The kernel's checks of one face and of every shape in it, run as its analyser runs them, but with each vertex
// and edge checked in a face of one of its edges and each wire's test for crossing itself made by runs of its edges
// (see FaceValid).
class FaceCheck {
public:
    explicit FaceCheck(const TopoDS_Face& face) : face_(face) {
        Collect(face);
        PutInFacesOfOneEdge();
    }

    bool Valid() {
        for (int i = 1; i <= shapes_.Extent(); ++i) {
            const TopoDS_Shape& sub = shapes_.FindKey(i);
            if (sub.ShapeType() == TopAbs_EDGE) CheckEdge(sub);
            else if (sub.ShapeType() == TopAbs_FACE) CheckFace(sub);
        }
        return Verdict(face_);
    }

private:
    // Every shape of the face, each with the check of its kind, geometric controls on.
    void Collect(const TopoDS_Shape& sub) {
        if (shapes_.Contains(sub)) return;
        Handle(BRepCheck_Result) r;
        switch (sub.ShapeType()) {
            case TopAbs_VERTEX: r = new BRepCheck_Vertex(TopoDS::Vertex(sub)); break;
            case TopAbs_EDGE: {
                Handle(BRepCheck_Edge) e = new BRepCheck_Edge(TopoDS::Edge(sub));
                e->GeometricControls(true);
                r = e;
                break;
            }
            case TopAbs_WIRE: {
                // The wire's test for crossing itself is made apart (SelfIntersecting); the rest as the analyser
                // makes it.
                Handle(BRepCheck_Wire) w = new BRepCheck_Wire(TopoDS::Wire(sub));
                w->GeometricControls(false);
                r = w;
                break;
            }
            case TopAbs_FACE: {
                Handle(BRepCheck_Face) f = new BRepCheck_Face(TopoDS::Face(sub));
                f->GeometricControls(true);
                r = f;
                break;
            }
            default: break;
        }
        if (!r.IsNull()) r->SetParallel(false);
        shapes_.Add(sub);
        results_.push_back(r);
        for (TopoDS_Iterator it(sub); it.More(); it.Next()) Collect(it.Value());
    }

    // Each edge's face of its own, an empty copy of the face holding it alone; each vertex is checked in its
    // first edge's.
    void PutInFacesOfOneEdge() {
        BRep_Builder builder;
        for (TopExp_Explorer ex(face_, TopAbs_EDGE); ex.More(); ex.Next()) {
            if (context_.IsBound(ex.Current())) continue;
            TopoDS_Face alone = TopoDS::Face(face_.EmptyCopied());
            TopoDS_Wire wire;
            builder.MakeWire(wire);
            builder.Add(wire, ex.Current());
            builder.Add(alone, wire);
            context_.Bind(ex.Current(), alone);
            for (TopoDS_Iterator v(ex.Current()); v.More(); v.Next())
                if (!context_.IsBound(v.Value())) context_.Bind(v.Value(), alone);
        }
    }

    const Handle(BRepCheck_Result) & Result(const TopoDS_Shape& sub) const {
        return results_[static_cast<size_t>(shapes_.FindIndex(sub) - 1)];
    }
    const TopoDS_Shape& InContext(const TopoDS_Shape& sub) const {
        const TopoDS_Shape* c = context_.Seek(sub);
        return c ? *c : static_cast<const TopoDS_Shape&>(face_);
    }

    // The sub-shape checked in `in`; a check that throws fails it there and its owner.
    void CheckIn(const TopoDS_Shape& sub, const TopoDS_Shape& in, const Handle(BRepCheck_Result) & owner,
                 const TopoDS_Shape& ownerShape) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        for (TopExp_Explorer e(in, TopAbs_EDGE); e.More(); e.Next()) ++faceCheckContextEdges;
        try {
            r->InContext(in);
        } catch (const Standard_Failure&) {
            if (!owner.IsNull()) owner->SetFailStatus(ownerShape);
            if (!r.IsNull()) {
                r->SetFailStatus(sub);
                r->SetFailStatus(in);
            }
        }
    }

    // An edge's polygon on its triangulation, and its vertices in the edge.
    void CheckEdge(const TopoDS_Shape& sub) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        try {
            const BRepCheck_Status st =
                Handle(BRepCheck_Edge)::DownCast(r)->CheckPolygonOnTriangulation(TopoDS::Edge(sub));
            if (st != BRepCheck_NoError) Handle(BRepCheck_Edge)::DownCast(r)->SetStatus(st);
        } catch (const Standard_Failure&) {
            if (!r.IsNull()) r->SetFailStatus(sub);
        }
        TopTools_MapOfShape seen;
        for (TopExp_Explorer v(sub, TopAbs_VERTEX); v.More(); v.Next())
            if (seen.Add(v.Current())) CheckIn(v.Current(), sub, r, sub);
    }

    // The face's vertices and edges, each in its face of one edge: whether every edge has a sound curve on the
    // surface, which the orientation of the wires needs.
    bool CheckVerticesAndEdges(const TopoDS_Shape& sub) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        TopTools_MapOfShape seen;
        for (TopExp_Explorer v(sub, TopAbs_VERTEX); v.More(); v.Next())
            if (seen.Add(v.Current())) CheckIn(v.Current(), InContext(v.Current()), r, sub);
        bool wires = true;
        seen.Clear();
        for (TopExp_Explorer e(sub, TopAbs_EDGE); e.More(); e.Next()) {
            if (!seen.Add(e.Current())) continue;
            const TopoDS_Shape& in = InContext(e.Current());
            CheckIn(e.Current(), in, r, sub);
            const Handle(BRepCheck_Result)& er = Result(e.Current());
            if (wires && er->IsStatusOnShape(in)) {
                for (BRepCheck_ListIteratorOfListOfStatus st(er->StatusOnShape(in)); st.More(); st.Next()) {
                    const BRepCheck_Status v = st.Value();
                    if (v == BRepCheck_NoCurveOnSurface || v == BRepCheck_InvalidCurveOnSurface ||
                        v == BRepCheck_InvalidRange || v == BRepCheck_InvalidCurveOnClosedSurface) {
                        wires = false;
                        break;
                    }
                }
            }
        }
        return wires;
    }

    // The face's wires in the face as it stands: whether each came through without a fault.
    bool CheckWires(const TopoDS_Shape& sub, bool oriented) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        for (TopExp_Explorer w(sub, TopAbs_WIRE); w.More(); w.Next()) {
            const Handle(BRepCheck_Result)& wr = Result(w.Current());
            try {
                // A wire that crosses itself is found wanting there, and checked no further.
                if (SelfIntersecting(TopoDS::Wire(w.Current()), TopoDS::Face(sub), wirePairsHeld)) {
                    wr->SetFailStatus(sub);
                    oriented = false;
                    continue;
                }
                wr->InContext(sub);
                if (oriented && wr->IsStatusOnShape(sub)) {
                    for (BRepCheck_ListIteratorOfListOfStatus st(wr->StatusOnShape(sub)); st.More(); st.Next())
                        if (st.Value() != BRepCheck_NoError) {
                            oriented = false;
                            break;
                        }
                }
            } catch (const Standard_Failure&) {
                if (!r.IsNull()) r->SetFailStatus(sub);
                if (!wr.IsNull()) {
                    wr->SetFailStatus(w.Current());
                    wr->SetFailStatus(sub);
                }
            }
        }
        return oriented;
    }

    // The orientation of the face's wires, where its edges and wires allow it to be worked out.
    void CheckOrientation(const TopoDS_Shape& sub, bool orientable) {
        const Handle(BRepCheck_Result)& r = Result(sub);
        try {
            const Handle(BRepCheck_Face) fr = Handle(BRepCheck_Face)::DownCast(r);
            if (orientable) fr->OrientationOfWires(true);
            else fr->SetUnorientable();
        } catch (const Standard_Failure&) {
            if (!r.IsNull()) r->SetFailStatus(sub);
            for (TopExp_Explorer w(sub, TopAbs_WIRE); w.More(); w.Next()) {
                const Handle(BRepCheck_Result)& wr = Result(w.Current());
                if (!wr.IsNull()) {
                    wr->SetFailStatus(w.Current());
                    wr->SetFailStatus(sub);
                    r->SetFailStatus(w.Current());
                }
            }
        }
    }

    void CheckFace(const TopoDS_Shape& sub) {
        const bool wires = CheckVerticesAndEdges(sub);
        const bool oriented = CheckWires(sub, wires);
        CheckOrientation(sub, wires && oriented);
    }

    // Whether the sub-shapes of `type` came through where they were checked for s: in s, or (alone) in their
    // faces of one edge.
    bool SubsValid(const TopoDS_Shape& s, TopAbs_ShapeEnum type, bool alone) const {
        for (TopExp_Explorer ex(s, type); ex.More(); ex.Next()) {
            const Handle(BRepCheck_Result)& r = Result(ex.Current());
            const TopoDS_Shape& in = alone ? InContext(ex.Current()) : s;
            if (!r->IsStatusOnShape(in)) break;
            for (BRepCheck_ListIteratorOfListOfStatus st(r->StatusOnShape(in)); st.More(); st.Next())
                if (st.Value() != BRepCheck_NoError) return false;
        }
        return true;
    }

    // The verdict as the analyser draws it: each shape's own first status, its sub-shapes', and the statuses of the
    // edge's vertices in the edge and of the face's wires, edges and vertices where they were checked for it.
    bool Verdict(const TopoDS_Shape& s) const {
        const Handle(BRepCheck_Result)& r = Result(s);
        if (!r.IsNull() && r->Status().First() != BRepCheck_NoError) return false;
        for (TopoDS_Iterator it(s); it.More(); it.Next())
            if (!Verdict(it.Value())) return false;
        if (s.ShapeType() == TopAbs_EDGE) return SubsValid(s, TopAbs_VERTEX, false);
        if (s.ShapeType() == TopAbs_FACE)
            return SubsValid(s, TopAbs_WIRE, false) && SubsValid(s, TopAbs_EDGE, true) &&
                   SubsValid(s, TopAbs_VERTEX, true);
        return true;
    }

    const TopoDS_Face& face_;
    TopTools_IndexedMapOfShape shapes_;
    std::vector<Handle(BRepCheck_Result)> results_;
    TopTools_DataMapOfShapeShape context_;
};

}  // namespace

// Whether the kernel's checker finds the face valid, by the checks its analyser makes and the verdict it draws
// from them, with each vertex and edge checked on the face's surface in a face of one of its edges alone rather
// than in the whole face. Those checks read the sub-shape, the surface, its placement and the face's tolerance;
// only the analyser's finding of the sub-shape among all the face's before checking it walks every edge, for each
// vertex and edge. The wires and the face itself are checked as they stand.
bool FaceValid(const TopoDS_Face& face) { return FaceCheck(face).Valid(); }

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

long FaceCheckContextEdges() { return faceCheckContextEdges; }
long WirePairsHeld() { return wirePairsHeld; }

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
