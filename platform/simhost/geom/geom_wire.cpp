// A section's long loop joined into a wire as the kernel's wire maker joins it, with the wire's vertices found
// through a grid of their points.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

namespace {

long wireVerticesTried = 0;

// The wire's vertices in the order they joined it, with their points in a grid of cells a few tolerances wide.
// A search gives what the wire maker's walk over every vertex from the first gives: the earliest vertex near the
// point by the point's tolerance or its own. A search wider than a cell (a tolerance grown past the grid's)
// walks every vertex.
class WireVertices {
public:
    explicit WireVertices(double cell) : cell_(cell) {}

    bool Contains(const TopoDS_Shape& v) const { return map_.Contains(v); }

    void Add(const TopoDS_Vertex& v) {
        if (map_.Contains(v)) return;
        const int i = map_.Add(v);
        keys_.push_back(KeyOf(BRep_Tool::Pnt(v)));
        cells_[keys_.back()].push_back(i);
        maxTol_ = std::max(maxTol_, BRep_Tool::Tolerance(v));
    }

    // The vertex's point or tolerance has changed.
    void Moved(const TopoDS_Vertex& v) {
        const int i = map_.FindIndex(v);
        const Key now = KeyOf(BRep_Tool::Pnt(v));
        Key& was = keys_[static_cast<size_t>(i - 1)];
        if (!(now == was)) {
            std::vector<int>& old = cells_[was];
            old.erase(std::find(old.begin(), old.end(), i));
            cells_[now].push_back(i);
            was = now;
        }
        maxTol_ = std::max(maxTol_, BRep_Tool::Tolerance(v));
    }

    // The earliest vertex whose point lies nearer to `ve`'s than either tolerance, or a null vertex.
    TopoDS_Vertex Near(const TopoDS_Vertex& ve) const {
        const gp_Pnt pe = BRep_Tool::Pnt(ve);
        const double tolE = BRep_Tool::Tolerance(ve);
        int best = 0;
        auto consider = [&](int i) {
            if (best && i > best) return;
            ++wireVerticesTried;
            const TopoDS_Vertex& vw = TopoDS::Vertex(map_.FindKey(i));
            const double l = pe.Distance(BRep_Tool::Pnt(vw));
            if (l < tolE || l < BRep_Tool::Tolerance(vw)) best = i;
        };
        const double reach = std::max(tolE, maxTol_);
        const Key k = KeyOf(pe);
        if (reach < cell_ && InGrid(pe)) {
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        auto it = cells_.find(Key{k.x + dx, k.y + dy, k.z + dz, true});
                        if (it == cells_.end()) continue;
                        for (int i : it->second) consider(i);
                    }
        } else {
            for (int i = 1; i <= map_.Extent(); ++i) consider(i);
        }
        return best ? TopoDS::Vertex(map_.FindKey(best)) : TopoDS_Vertex();
    }

private:
    struct Key {
        std::int64_t x = 0, y = 0, z = 0;
        bool finite = false;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z && finite == o.finite; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ULL;
            h ^= static_cast<std::uint64_t>(k.y) * 0xC2B2AE3D27D4EB4FULL + (h << 6) + (h >> 2);
            h ^= static_cast<std::uint64_t>(k.z) * 0x165667B19E3779F9ULL + (h << 6) + (h >> 2);
            return static_cast<size_t>(h ^ static_cast<std::uint64_t>(k.finite));
        }
    };

    // Points past the grid's range (or not finite) share one cell, and a search from a point a cell or less
    // inside the range walks every vertex.
    static constexpr double kRange = 1e15;
    bool Within(const gp_Pnt& p, double range) const {
        return std::fabs(p.X() / cell_) < range && std::fabs(p.Y() / cell_) < range && std::fabs(p.Z() / cell_) < range;
    }
    bool InGrid(const gp_Pnt& p) const { return Within(p, kRange - 2); }
    Key KeyOf(const gp_Pnt& p) const {
        if (!Within(p, kRange)) return Key{};
        const double x = p.X() / cell_, y = p.Y() / cell_, z = p.Z() / cell_;
        return Key{static_cast<std::int64_t>(std::floor(x)), static_cast<std::int64_t>(std::floor(y)),
                   static_cast<std::int64_t>(std::floor(z)), true};
    }

    double cell_;
    double maxTol_ = 0;
    TopTools_IndexedMapOfShape map_;
    std::vector<Key> keys_;
    std::unordered_map<Key, std::vector<int>, KeyHash> cells_;
};

// The wire being joined: its shape, its vertices, its first and last vertices, the edge last added and the vertex
// it joined by, each as the kernel's wire maker keeps them, and whether an edge met the wire where it could not go.
class WireJoin {
public:
    explicit WireJoin(double cell) : vertices_(cell) {}

    bool Add(const TopoDS_Edge& e) {
        BRep_Builder b;
        bool init = false;
        if (edge_.IsNull()) {
            init = true;
            b.MakeWire(wire_);
            edge_ = e;
            for (TopoDS_Iterator it(edge_); it.More(); it.Next()) vertices_.Add(TopoDS::Vertex(it.Value()));
        } else if (!Join(e, init)) {
            return false;
        }
        b.Add(wire_, edge_);
        wire_.Closed(false);
        if (init) {
            // The wire's ends found again on the whole wire: a wire closed before this edge, or its first edge.
            TopExp::Vertices(wire_, vf_, vl_);
        } else {
            if (!nonManifold_) {
                TopoDS_Vertex v1, v2, ref;
                TopExp::Vertices(edge_, v1, v2);
                if (v1.IsSame(vertex_)) ref = v2;
                else if (v2.IsSame(vertex_)) ref = v1;
                else nonManifold_ = true;
                if (!nonManifold_ && !vf_.IsSame(vl_)) {
                    if (vf_.IsSame(vertex_)) vf_ = ref;
                    else if (vl_.IsSame(vertex_)) vl_ = ref;
                    else nonManifold_ = true;
                }
            }
            if (nonManifold_) vf_ = vl_ = TopoDS_Vertex();
        }
        if (!vf_.IsNull() && !vl_.IsNull() && vf_.IsSame(vl_)) wire_.Closed(true);
        nonManifold_ = false;
        return true;
    }

    const TopoDS_Wire& Wire() const { return wire_; }

private:
    // Which way the edge goes on, by the wire end `vw` its vertex `ve` meets.
    void Orient(const TopoDS_Vertex& ve, const TopoDS_Vertex& vw, bool& forward, bool& reverse) {
        if (nonManifold_) return;
        if (vf_.IsSame(vl_)) {
            if (!vf_.IsSame(vw)) nonManifold_ = true;
        } else if (vf_.IsSame(vw)) {
            (ve.Orientation() == TopAbs_FORWARD ? reverse : forward) = true;
        } else if (vl_.IsSame(vw)) {
            (ve.Orientation() == TopAbs_REVERSED ? reverse : forward) = true;
        } else {
            nonManifold_ = true;
        }
    }

    // The edge after the first: its vertices met against the wire's, the edge copied onto the wire's vertices
    // where they met it by distance, and turned the way the wire goes.
    bool Join(const TopoDS_Edge& e, bool& init) {
        init = wire_.Closed();
        const TopoDS_Edge ee = TopoDS::Edge(e.Oriented(TopAbs_FORWARD));
        bool forward = false, reverse = false, connected = false, copy = false;
        if (vf_.IsNull() || vl_.IsNull()) nonManifold_ = true;
        for (TopoDS_Iterator it(ee); it.More(); it.Next()) {
            const TopoDS_Vertex& ve = TopoDS::Vertex(it.Value());
            if (vertices_.Contains(ve)) {
                connected = true;
                vertex_ = ve;
                Orient(ve, ve, forward, reverse);
            } else {
                const TopoDS_Vertex vw = vertices_.Near(ve);
                if (!vw.IsNull()) {
                    copy = true;
                    Orient(ve, vw, forward, reverse);
                }
                connected = connected || copy;
            }
        }
        if (!connected) return false;
        if (!copy) {
            edge_ = ee;
            for (TopoDS_Iterator it(ee); it.More(); it.Next()) vertices_.Add(TopoDS::Vertex(it.Value()));
        } else {
            CopyOnto(ee);
        }
        if ((forward == reverse && e.Orientation() == TopAbs_REVERSED) || (reverse && !forward)) edge_.Reverse();
        return true;
    }

    // The edge copied with each vertex that meets one of the wire's replaced by it, the wire's vertex moved
    // between the two points and its tolerance grown to hold both.
    void CopyOnto(const TopoDS_Edge& ee) {
        BRep_Builder b;
        edge_ = TopoDS::Edge(ee.EmptyCopied());
        for (TopoDS_Iterator it(ee); it.More(); it.Next()) {
            const TopoDS_Vertex& ve = TopoDS::Vertex(it.Value());
            const TopoDS_Vertex vw = vertices_.Near(ve);
            if (vw.IsNull()) {
                vertices_.Add(ve);
                b.Add(edge_, ve);
                b.Transfert(ee, edge_, ve, ve);
                continue;
            }
            const gp_Pnt pe = BRep_Tool::Pnt(ve), pw = BRep_Tool::Pnt(vw);
            const double l = pe.Distance(pw), tolW = BRep_Tool::Tolerance(vw), tolE = BRep_Tool::Tolerance(ve);
            double maxTol = .5 * (tolW + tolE + l), cW, cE;
            if (maxTol > tolW && maxTol > tolE) {
                cW = (maxTol - tolE) / l;
                cE = 1. - cW;
            } else if (maxTol > tolW) {
                maxTol = tolE, cW = 0., cE = 1.;
            } else {
                maxTol = tolW, cW = 1., cE = 0.;
            }
            const gp_Pnt pc(cW * pw.X() + cE * pe.X(), cW * pw.Y() + cE * pe.Y(), cW * pw.Z() + cE * pe.Z());
            b.UpdateVertex(vw, pc, maxTol);
            vertices_.Moved(vw);
            vertex_ = vw;
            vertex_.Orientation(ve.Orientation());
            b.Add(edge_, vertex_);
            b.Transfert(ee, edge_, ve, vertex_);
        }
    }

    WireVertices vertices_;
    TopoDS_Wire wire_;
    TopoDS_Edge edge_;
    TopoDS_Vertex vertex_, vf_, vl_;
    bool nonManifold_ = false;
};

}  // namespace

bool JoinWire(const std::vector<TopoDS_Edge>& edges, TopoDS_Wire& wire) {
    if (edges.empty()) return false;
    double tol = 0;
    for (const TopoDS_Edge& e : edges)
        for (TopoDS_Iterator it(e); it.More(); it.Next())
            tol = std::max(tol, BRep_Tool::Tolerance(TopoDS::Vertex(it.Value())));
    WireJoin join(std::max(4 * tol, 1e-9));
    for (const TopoDS_Edge& e : edges)
        if (!join.Add(e)) return false;
    wire = join.Wire();
    return true;
}

long WireVerticesTried() { return wireVerticesTried; }

}  // namespace simhost::geom
