// Profile ribs: an open profile in the rib's plane, extended at both ends, closes off a pocket against the walls
// of the solid on one side; that pocket, as thick as the rib and centred on the plane, is merged with the solid.
#include <cmath>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <Bnd_Box.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

namespace {

// Finds the empty space between an open profile and a solid's walls and fills it with material.
// Rib reduces the section to one chain of points in the section's frame and hands it to Pocket for
// the given side, or for each side in turn. Pocket builds an oversized slab there, subtracts the
// solid and keeps the piece touching the profile's middle, provided it stays near the solid. Rib
// then names that piece's faces, and Combine merges it.
struct P2 {
    double x = 0, y = 0;
};

// The pocket on one side (1 left of the profile's direction, 2 right), or a null shape when that side is open.
TopoDS_Shape Pocket(const Section& s, const std::vector<P2>& chain, int side, double thickness,
                    const TopoDS_Shape& solid, const Bnd_Box& box) {
    // Well over the solid's own size, so that the slab reaches past it; a box diagonal of 50 gives
    // 201.
    const double far = 4 * std::sqrt(box.SquareExtent()) + 1;
    auto dir = [](const P2& a, const P2& b) {
        double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
        return l > 0 ? P2{dx / l, dy / l} : P2{1, 0};
    };
    const P2 d0 = dir(chain[0], chain[1]), d1 = dir(chain[chain.size() - 2], chain.back());
    const P2 A{chain.front().x - far * d0.x, chain.front().y - far * d0.y};
    const P2 B{chain.back().x + far * d1.x, chain.back().y + far * d1.y};
    P2 n = dir(A, B);
    // The side is judged from the chord A to B, not from each segment: a chord along (1, 0) has
    // its left at (0, 1).
    n = side == 1 ? P2{-n.y, n.x} : P2{n.y, -n.x};
    std::vector<P2> poly{A};
    poly.insert(poly.end(), chain.begin(), chain.end());
    poly.push_back(B);
    poly.push_back({B.x + far * n.x, B.y + far * n.y});
    poly.push_back({A.x + far * n.x, A.y + far * n.y});
    const Frame& f = s.frame;
    // Starting half a thickness below the plane centres the prism on it: thickness 4 spans -2 to 2
    // along f.z.
    const Vec3 shift = f.z * (-thickness / 2);
    BRepBuilderAPI_MakePolygon mp;
    for (const P2& p : poly) mp.Add(P(ToWorld(f, Vec2{p.x, p.y}) + shift));
    mp.Close();
    if (!mp.IsDone()) return TopoDS_Shape();
    BRepBuilderAPI_MakeFace face(mp.Wire(), Standard_True);
    if (!face.IsDone()) return TopoDS_Shape();
    BRepPrimAPI_MakePrism prism(face.Face(), GV(f.z * thickness));
    BRepAlgoAPI_Cut cut(prism.Shape(), solid);
    if (!cut.IsDone() || cut.HasErrors()) return TopoDS_Shape();

    // The piece just beside the middle of the profile, on this side; it must be closed off by the solid's walls.
    const size_t i = (chain.size() - 2) / 2;
    // The middle segment: 2 points give index 0, 4 points give 1. The chain must have at least two
    // points, or size() - 2 would wrap around.
    const P2 a = chain[i], b = chain[i + 1];
    const P2 m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    P2 t = dir(a, b);
    P2 nk = side == 1 ? P2{-t.y, t.x} : P2{t.y, -t.x};
    const double eps = 1e-3 * std::min(thickness, 1.0);
    // The probe sits in the mid-plane, a hair off the segment: 0.0005 at thickness 0.5, at most
    // 0.001. If the solid covers that point, no piece contains it and the side yields nothing.
    const gp_Pnt probe = P(ToWorld(f, Vec2{m.x + eps * nk.x, m.y + eps * nk.y}));
    Bnd_Box limit = box;
    // The margin of one thickness lets the rib stand a little proud of the solid; an open piece
    // runs on towards the slab's far edges and breaks the limit.
    limit.Enlarge(1e-6 * std::sqrt(box.SquareExtent()) + thickness);
    for (TopExp_Explorer ex(cut.Shape(), TopAbs_SOLID); ex.More(); ex.Next()) {
        BRepClass3d_SolidClassifier cls(ex.Current(), probe, 1e-7);
        if (cls.State() != TopAbs_IN) continue;
        Bnd_Box pb;
        BRepBndLib::Add(ex.Current(), pb);
        double x0, y0, z0, x1, y1, z1;
        pb.Get(x0, y0, z0, x1, y1, z1);
        if (limit.IsOut(gp_Pnt(x0, y0, z0)) || limit.IsOut(gp_Pnt(x1, y1, z1))) return TopoDS_Shape();
        return ex.Current();
    }
    return TopoDS_Shape();
}

}  // namespace

Status Rib(const Shape& prev, const RibOp& op, IdTable& ids, Shape& out, int& side) {
    try {
        if (!prev.impl_ || prev.impl_->solid.IsNull() || !TopExp_Explorer(prev.impl_->solid, TopAbs_SOLID).More())
            return Status::Fail("a rib needs a solid to grow against");
        if (!(op.thickness > 0)) return Status::Fail("the rib's thickness must be positive");
        std::vector<Piece> pieces;
        std::vector<Chain> chains;
        Status st = MakePieces(op.section, pieces);
        if (!st) return st;
        if (pieces.empty()) return Status::Fail("the rib's section is empty");
        st = MakeChains(pieces, chains);
        if (!st) return st;
        if (chains.size() != 1 || chains[0].closed) return Status::Fail("a rib needs one open chain as its profile");
        std::vector<P2> chain;
        for (const gp_Pnt2d& p : ChainPolygon(pieces, chains[0])) chain.push_back({p.X(), p.Y()});
        // An open chain also ends somewhere: the end of its last piece.
        const auto [last, reversed] = chains[0].pieces.back();
        // Samples run in the piece's own direction, so a reversed piece ends at its first sample.
        const gp_Pnt2d end = reversed ? pieces[last].samples.front() : pieces[last].samples.back();
        chain.push_back({end.X(), end.Y()});
        if (chain.size() < 2) return Status::Fail("the rib's profile has no length");
        const TopoDS_Shape& solid = prev.impl_->solid;
        Bnd_Box box;
        BRepBndLib::Add(solid, box);
        TopoDS_Shape pocket;
        if (op.side == 1 || op.side == 2) {
            pocket = Pocket(op.section, chain, op.side, op.thickness, solid, box);
            side = op.side;
        } else {
            // Without a given side the left is tried first, so it wins when both sides close; side
            // tells the caller which was taken.
            for (int k : {1, 2}) {
                pocket = Pocket(op.section, chain, k, op.thickness, solid, box);
                if (!pocket.IsNull()) {
                    side = k;
                    break;
                }
            }
        }
        if (pocket.IsNull())
            return Status::Fail("the rib's profile closes off no pocket against the solid on that side");
        std::vector<Tracked> faces;
        int k = 0;
        // The numbers follow the order in which the explorer meets the pocket's faces.
        for (TopExp_Explorer ex(pocket, TopAbs_FACE); ex.More(); ex.Next())
            faces.push_back({ex.Current(), 0, "rib:" + std::to_string(k++)});
        return Combine(prev, false, pocket, faces, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
