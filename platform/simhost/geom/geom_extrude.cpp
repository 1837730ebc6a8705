// The extrude operation: a section swept along its normal, each side by its depth, protrusion or cut.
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

namespace {
// Running total of prisms made by Extrude, one for each profile face swept. Nothing here resets
// it, so a caller compares the values before and after.
long extrusionSolidsBuilt = 0;
// Grows by the number of profile faces when Extrude measures the section for a side that runs to a
// datum plane. Other extrusions leave it alone.
long sectionFacesGoneOver = 0;

// Gives a larger face on the same surface, so that a bounding face smaller than the section can
// still cut right across it. A surface that is neither a plane nor a cylinder comes back as the
// face it was.
TopoDS_Face Extended(const TopoDS_Face& f, const gp_Pnt& near, double size) {
    BRepAdaptor_Surface ad(f);
    double u0, u1, v0, v1;
    BRepTools::UVBounds(f, u0, u1, v0, v1);
    switch (ad.GetType()) {
        case GeomAbs_Plane: {
            gp_Pln pl = ad.Plane();
            double u, v;
            // The patch is centred on the projection of `near`, not on the old face, which may lie
            // well to one side of the section. Its sides are 2 * size long.
            ElSLib::Parameters(pl, near, u, v);
            return BRepBuilderAPI_MakeFace(pl, u - size, u + size, v - size, v + size).Face();
        }
        // A cylinder is opened to the full turn and lengthened by `size` at both ends of the
        // face's own range along the axis.
        case GeomAbs_Cylinder: return BRepBuilderAPI_MakeFace(ad.Cylinder(), 0, 2 * kPi, v0 - size, v1 + size).Face();
        default: return f;
    }
}

// One side of the extrusion once its depth type is resolved. With `trim` set, `extent` is a
// deliberate overshoot and `target` makes the real end; without it, `extent` is the exact length.
struct SideSpec {
    double extent = 0;  // distance covered from the section plane
    bool trim = false;
    TopoDS_Face target;
};

// Finds the nearest face of the solid along a ray from `from`. `face` is set on success alone.
Status FirstHit(const TopoDS_Shape& solid, const gp_Pnt& from, const gp_Dir& dir, TopoDS_Face& face) {
    if (!HasSolids(solid)) return Status::Fail("there is no next face without a solid");
    IntCurvesFace_ShapeIntersector ix;
    ix.Load(solid, Precision::Confusion());
    // The ray starts ten times the kernel's confusion distance ahead, so a face the section itself
    // lies on is not taken as the next one.
    ix.Perform(gp_Lin(from, dir), Precision::Confusion() * 10, Precision::Infinite());
    if (!ix.IsDone() || ix.NbPnt() == 0) return Status::Fail("no next face along the extrusion");
    int best = 0;
    // Hits are numbered from 1, so 0 stands for none chosen yet. The scan takes the smallest ray
    // parameter without relying on the order of the hits.
    for (int i = 1; i <= ix.NbPnt(); ++i)
        if (best == 0 || ix.WParameter(i) < ix.WParameter(best)) best = i;
    face = ix.Face(best);
    return Status::Ok();
}

// Resolves one side's depth into a SideSpec. `dir` points the way this side grows, so Extrude
// passes the reversed direction for side 2 and both extents come out as positive distances.
Status Side(const Shape& prev, const DepthSide& d, const gp_Pnt& origin, const gp_Pnt& interior, const gp_Dir& dir,
            double sectionSize, const char* which, SideSpec& out) {
    TopoDS_Shape solid = SolidOf(prev);
    const double diagonal = Diagonal(prev);
    // Overshoot past the part: one unit plus a tenth of the diagonal, so a diagonal of 50 gives 6.
    // The constant part keeps it above zero when the diagonal is 0.
    double margin = 1.0 + 0.1 * diagonal;
    std::string label = std::string("side ") + which + ": ";
    switch (d.type) {
        case DepthType::None: out.extent = 0; return Status::Ok();
        case DepthType::Blind:
            // Written as a negated comparison so that a NaN depth is refused along with zero and
            // negative ones.
            if (!(d.depth > 0)) return Status::Fail(label + "the depth must be positive");
            out.extent = d.depth;
            return Status::Ok();
        // Extrude resolves a symmetric side 1 itself and does not call this for it, so arriving
        // here means the second side asked for it.
        case DepthType::Symmetric: return Status::Fail(label + "symmetric belongs to side 1 alone");
        case DepthType::ThroughAll: {
            double r = Reach(prev, origin, dir);
            if (r <= 0) return Status::Fail(label + "through all meets no solid");
            out.extent = r + margin;
            return Status::Ok();
        }
        case DepthType::ToNext: {
            // The ray leaves from a point inside the section, since the frame's origin may lie
            // outside the profile. The face found is not extended; if the section overhangs it,
            // Extrude refuses the result after the split.
            Status st = FirstHit(solid, interior, dir, out.target);
            if (!st) return Status::Fail(label + st.message);
            out.trim = true;
            out.extent = Reach(prev, origin, dir) + margin;
            return Status::Ok();
        }
        case DepthType::UntilFace:
        case DepthType::ToSelected: {
            if (d.toPlane) {
                // A datum plane has no edges: the extrusion runs to where the plane is met along the direction and is
                // trimmed by the plane, extended far enough to cover the section wherever the plane is tilted.
                gp_Vec n = GV(d.planeNormal);
                // Tested before normalising, because the kernel throws on a vector of zero length.
                if (n.Magnitude() < 1e-12) return Status::Fail(label + "the datum plane has no normal");
                n.Normalize();
                // Cosine of the angle between the extrusion and the plane's normal. The normal may
                // point either way, as the sign cancels in the division for `t`.
                const double along = gp_Vec(dir).Dot(n);
                if (std::abs(along) < 1e-9) return Status::Fail(label + "the datum plane is parallel to the extrusion");
                // Distance along `dir` from the interior point to the plane. With the plane 5
                // ahead and its normal tilted by 60 degrees, the dot product is 2.5 and `along` is
                // 0.5, so t is 5.
                const double t = gp_Vec(interior, P(d.planeOrigin)).Dot(n) / along;
                if (!(t > Precision::Confusion()))
                    return Status::Fail(label + "the datum plane lies behind the section");
                // Dividing by the cosine makes the patch grow as the plane tilts, since the
                // section's footprint on it stretches the same way. With t 20, margin 6, diagonal
                // 50, section size 10 and a cosine of 0.5, the size is 1720.
                const double size = 10 * (t + margin + diagonal + sectionSize) / std::abs(along);
                gp_Pln plane(P(d.planeOrigin), gp_Dir(n));
                double u = 0, v = 0;
                // Centres the patch where the line through the interior point meets the plane; the
                // datum's own origin can be far from there.
                ElSLib::Parameters(plane, interior.Translated(gp_Vec(dir) * t), u, v);
                out.target = BRepBuilderAPI_MakeFace(plane, u - size, u + size, v - size, v + size).Face();
                out.trim = true;
                // The same size serves as the length: it exceeds t plus the rise of the tilted
                // plane across the section, so the prism passes the plane everywhere.
                out.extent = size;
                return Status::Ok();
            }
            const TopoDS_Face* f = prev.impl_ ? prev.impl_->Face(d.faceId) : nullptr;
            if (!f) return Status::Fail(label + "face " + std::to_string(d.faceId) + " is not in the part");
            out.trim = true;
            out.extent = Reach(prev, origin, dir) + margin;
            // This is the one difference between the two types: ToSelected widens the face, while
            // UntilFace uses it as it stands and so needs it to cover the section.
            out.target = d.type == DepthType::ToSelected ? Extended(*f, interior, 10 * margin + 10 * diagonal) : *f;
            return Status::Ok();
        }
    }
    return Status::Fail(label + "unknown depth type");
}

// The section's region for an open chain: the chain closed far away on the side whose material goes.
Status OpenRegion(const ExtrudeOp& op, const std::vector<Piece>& pieces, const Chain& chain, double far,
                  std::vector<Piece>& all, std::vector<Chain>& chains) {
    if (op.materialSide == MaterialSide::Both) return Status::Fail("an open section cannot remove both sides");
    std::vector<gp_Pnt2d> poly = ChainPolygon(pieces, chain);
    {
        // The chain's end point comes from the last piece's samples: the first sample if that
        // piece is walked in reverse, otherwise the last.
        auto [li, lrev] = chain.pieces.back();
        const auto& s = pieces[li].samples;
        poly.push_back(lrev ? s.front() : s.back());
    }
    gp_Pnt2d s0 = poly.front(), s1 = poly[1];
    gp_Pnt2d e1 = poly.back(), e0 = poly[poly.size() - 2];
    gp_Vec2d ts(s0, s1), te(e0, e1);
    if (ts.Magnitude() < 1e-12 || te.Magnitude() < 1e-12) return Status::Fail("degenerate open section");
    ts.Normalize();
    te.Normalize();
    // For a tangent (x, y) the left normal is (-y, x); the right side negates it.
    double sign = op.materialSide == MaterialSide::Left ? 1 : -1;
    gp_Vec2d ns(-ts.Y() * sign, ts.X() * sign), ne(-te.Y() * sign, te.X() * sign);
    gp_Pnt2d eFar = e1.Translated(te * far), sFar = s0.Translated(ts * -far);
    // Leaves the end along its tangent, crosses over on the chosen side and returns to the start.
    // A chain from (0,0) to (10,0) with far 100 and Left closes through (110,0), (110,200),
    // (-100,200) and (-100,0).
    std::vector<gp_Pnt2d> closing = {e1,   eFar, eFar.Translated(ne * (2 * far)), sFar.Translated(ns * (2 * far)),
                                     sFar, s0};
    // The original pieces stay in front, so the indices the chain already holds remain valid while
    // the closing lines are appended behind them.
    all = pieces;
    Chain c = chain;
    Section s;
    s.frame = op.section.frame;
    for (size_t k = 0; k + 1 < closing.size(); ++k) {
        Piece p;
        Status st = MakeLinePiece(s, closing[k], closing[k + 1], "close:" + std::to_string(k), p);
        if (!st) return st;
        all.push_back(p);
        c.pieces.push_back({static_cast<int>(all.size()) - 1, false});
    }
    c.closed = true;
    chains = {c};
    return Status::Ok();
}

}  // namespace

long ExtrusionSolidsBuilt() { return extrusionSolidsBuilt; }

long SectionFacesGoneOver() { return sectionFacesGoneOver; }

// Settles the direction, obtains the profile faces, resolves both sides into extents, sweeps one
// prism per face, trims the prisms by bounding faces if needed, and hands the tool with its named
// faces to Combine.
Status Extrude(const Shape& prev, const ExtrudeOp& given, IdTable& ids, Shape& out) {
    try {
        // One-sided forms: a lone second side is a first side the other way; a negative depth turns round.
        ExtrudeOp op = given;
        if (op.side1.type == DepthType::None && op.side2.type != DepthType::None) {
            std::swap(op.side1, op.side2);
            op.flip = !op.flip;
        }
        // Runs after the swap, so a lone second side of depth -5 is flipped twice and ends as a
        // first side of 5 in the original direction. With two sides, a negative depth is refused
        // by Side.
        if (op.side2.type == DepthType::None && op.side1.type == DepthType::Blind && op.side1.depth < 0) {
            op.side1.depth = -op.side1.depth;
            op.flip = !op.flip;
        }
        // Both halves are equal, so the sign of a symmetric depth carries no direction and no flip
        // is needed.
        if (op.side1.type == DepthType::Symmetric) op.side1.depth = std::abs(op.side1.depth);
        const Frame& fr = op.section.frame;
        gp_Dir dir(GV(fr.z));
        if (op.flip) dir.Reverse();
        gp_Pnt origin = P(fr.origin);

        // The section's check may have built its loops and faces already (closed loops only).
        // Those are used where they are, not copied: a cut of a section of many loops would copy them all.
        const bool checked = op.profile && SameSection(op.profile->section, op.section);
        std::vector<Piece> pieces;
        std::vector<Chain> chains;
        Status st = checked ? Status::Ok() : Profile(op.section, pieces, chains);
        if (!st) return st;
        int open = 0, closed = 0;
        for (const Chain& c : checked ? op.profile->chains : chains) (c.closed ? closed : open)++;
        if (open) {
            if (!op.cut || closed || open > 1)
                return Status::Fail("the section must be closed loops, or one open chain for a cut");
            if (checked) pieces = op.profile->pieces, chains = op.profile->chains;
            // Scales with the part so that the closing lines run well outside it: a diagonal of 50
            // gives 510.
            double far = 10 * (Diagonal(prev) + 1);
            std::vector<Piece> all;
            std::vector<Chain> region;
            st = OpenRegion(op, pieces, chains[0], far, all, region);
            if (!st) return st;
            pieces = std::move(all);
            chains = std::move(region);
        }
        std::vector<ProfileFace> made;
        if (!checked) st = MakeFaces(op.section, pieces, chains, made);
        if (!st) return st;
        const std::vector<ProfileFace>& faces = checked ? op.profile->faces : made;

        // Extents along dir: side 1 from 0 to e1, side 2 from 0 back to e2.
        SideSpec s1, s2;
        if (op.side1.type == DepthType::Symmetric) {
            if (op.side2.type != DepthType::None) return Status::Fail("a symmetric depth has no second side");
            if (!(op.side1.depth > 0)) return Status::Fail("the depth must be positive");
            s1.extent = s2.extent = op.side1.depth / 2;
        } else {
            if (op.side1.type == DepthType::None) return Status::Fail("side 1 needs a depth");
            // The section's size bounds a side that runs to a datum plane; no other side needs it.
            double sectionSize = 0;
            if (op.side1.toPlane || op.side2.toPlane) {
                TopoDS_Compound profile;
                BRep_Builder pb;
                pb.MakeCompound(profile);
                for (const ProfileFace& pf : faces) pb.Add(profile, pf.face);
                sectionSize = Diagonal(profile);
                sectionFacesGoneOver += static_cast<long>(faces.size());
            }
            st = Side(prev, op.side1, origin, faces[0].interior, dir, sectionSize, "1", s1);
            if (!st) return st;
            st = Side(prev, op.side2, origin, faces[0].interior, dir.Reversed(), sectionSize, "2", s2);
            if (!st) return st;
        }

        // A cut whose tool would be built as the one the cut that made the state took away, from that very
        // solid, removes nothing: known before the prisms are built.
        ExtrusionBuild build;
        // The record holds the profile, direction and lengths but no bounding face, so a trimmed
        // extrusion cannot be described by it.
        const bool keyed = op.cut && checked && !s1.trim && !s2.trim;
        if (keyed) {
            build.profile = op.profile;
            build.dir = {dir.X(), dir.Y(), dir.Z()};
            // With side 1 at 8 and side 2 at 3, `back` is 3 and `length` is 11.
            build.back = s2.extent;
            build.length = s1.extent + s2.extent;
            if (BuiltAndTakenAlready(prev, build)) return Status::Fail("the cut removes no material");
        }

        BRep_Builder b;
        TopoDS_Compound tool;
        b.MakeCompound(tool);
        std::vector<Tracked> toolFaces;
        for (size_t i = 0; i < faces.size(); ++i) {
            const ProfileFace& pf = faces[i];
            gp_Trsf back;
            // The face is moved back by side 2's extent and swept once over the full length, so
            // both sides form one solid with no seam at the section plane.
            back.SetTranslation(gp_Vec(dir) * -s2.extent);
            // The transform copies the geometry, which leaves a shared profile untouched but gives
            // the edges new identities; hence the lookup through ModifiedShape below.
            BRepBuilderAPI_Transform xf(pf.face, back, true);
            TopoDS_Face start = TopoDS::Face(xf.Shape());
            BRepPrimAPI_MakePrism prism(start, gp_Vec(dir) * (s1.extent + s2.extent), true, true);
            if (!prism.IsDone()) return Status::Fail("the extrusion failed");
            ++extrusionSolidsBuilt;
            // Each side face takes the name of the edge that swept it. If an edge generates more
            // shapes, later faces get their position as a suffix, such as "/1".
            for (const auto& [edge, name] : pf.edgeNames) {
                const TopoDS_Shape& moved = xf.ModifiedShape(edge);
                int k = 0;
                for (TopTools_ListIteratorOfListOfShape it(prism.Generated(moved)); it.More(); it.Next(), ++k)
                    if (it.Value().ShapeType() == TopAbs_FACE)
                        toolFaces.push_back({it.Value(), 0, name + (k ? "/" + std::to_string(k) : std::string())});
            }
            std::string n = std::to_string(i);
            // cap1 is the end along `dir` and cap2 the end at the back. The trim check below
            // relies on these prefixes.
            toolFaces.push_back({prism.LastShape(), 0, "cap1:" + n});
            toolFaces.push_back({prism.FirstShape(), 0, "cap2:" + n});
            b.Add(tool, prism.Shape());
        }

        TopoDS_Shape toolShape = tool;
        if (s1.trim || s2.trim) {
            // Split the long prism by the bounding faces and keep the pieces that hold the section.
            BRepAlgoAPI_Splitter sp;
            TopTools_ListOfShape args, tools;
            args.Append(tool);
            std::vector<Tracked> bounds;
            if (s1.trim) tools.Append(s1.target), bounds.push_back({s1.target, 0, "trim1"});
            if (s2.trim) tools.Append(s2.target), bounds.push_back({s2.target, 0, "trim2"});
            sp.SetArguments(args);
            sp.SetTools(tools);
            sp.Build();
            if (!sp.IsDone() || sp.HasErrors()) return Status::Fail("cannot bound the extrusion by the face");
            // The bounding faces are followed through the split along with the prism's own, so the
            // new ends carry the names trim1 and trim2.
            std::vector<Tracked> all = toolFaces;
            all.insert(all.end(), bounds.begin(), bounds.end());
            all = Follow(sp, all);
            // Small step off the section plane for the inside test below: an extent of 50 gives
            // 0.005, and the floor keeps it at 1e-7 or more.
            double eps = 1e-4 * std::max(1e-3, std::min(s1.extent, s2.extent > 0 ? s2.extent : s1.extent));
            TopoDS_Compound kept;
            b.MakeCompound(kept);
            TopTools_IndexedMapOfShape keptFaces;
            int nKept = 0;
            for (TopExp_Explorer ex(sp.Shape(), TopAbs_SOLID); ex.More(); ex.Next()) {
                bool holds = false;
                for (const ProfileFace& pf : faces) {
                    // With a second side the section plane lies inside the prism. Without one it
                    // is the prism's start cap, where the point would classify as on the boundary,
                    // so it is moved forward by eps.
                    gp_Pnt ref = pf.interior.Translated(gp_Vec(dir) * (s2.extent > 0 ? 0.0 : eps));
                    BRepClass3d_SolidClassifier cls(ex.Current(), ref, 1e-9);
                    holds = holds || cls.State() == TopAbs_IN;
                }
                if (!holds) continue;
                b.Add(kept, ex.Current());
                TopExp::MapShapes(ex.Current(), TopAbs_FACE, keptFaces);
                ++nKept;
            }
            if (nKept == 0) return Status::Fail("the bounded extrusion is empty");
            std::vector<Tracked> keptTracked;
            for (const Tracked& t : all) {
                if (!keptFaces.Contains(t.face)) continue;
                // A surviving cap on a trimmed side means the piece still reaches the overshot
                // end, so the target did not cut right across the section. Without this refusal
                // the arbitrary overshoot would become the depth.
                bool farCap = (s1.trim && t.name.rfind("cap1:", 0) == 0) || (s2.trim && t.name.rfind("cap2:", 0) == 0);
                if (farCap) return Status::Fail("the face does not bound the extrusion");
                keptTracked.push_back(t);
            }
            toolShape = kept;
            toolFaces = keptTracked;
        }
        // The build record goes along just for a keyed cut; otherwise Combine receives null.
        return Combine(prev, op.cut, toolShape, toolFaces, ids, op.featureId, out, keyed ? &build : nullptr);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
