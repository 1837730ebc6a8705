// Chamfers and shells on the previous solid, with the faces of the solid followed through the operation so
// that untouched faces keep their ids.
#include <cmath>
#include <vector>
#include <string>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepFilletAPI_MakeChamfer.hxx>
#include <BRepOffsetAPI_MakeOffsetShape.hxx>
#include <BRepOffsetAPI_MakeThickSolid.hxx>
#include <BRep_Builder.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Solid.hxx>

#include "platform/simhost/geom/geom_detail.h"
#include "platform/simhost/geom/geom_internal.h"
#include "platform/simhost/geom/geom_local_detail.h"
#include "platform/math_constants.h"

namespace simhost::geom {

namespace {
// Chamfers or hollows the previous solid and carries its face ids over to the result. Both
// operations check the request, run the kernel, follow the old faces through the kernel's history
// and hand the result to FinishInto with the tracked faces. A chamfer may first be tried locally,
// and is otherwise built on the whole solid. A shell either opens the body at the removed faces
// or, with none given, is cut from the body and its offset.
constexpr double kOffsetTolerance = 1e-6;

// The order matters: the null test guards the analyzer, and the search for a solid turns down an
// empty compound, which could otherwise count as valid.
bool ValidSolid(const TopoDS_Shape& s) {
    return !s.IsNull() && TopExp_Explorer(s, TopAbs_SOLID).More() && BRepCheck_Analyzer(s).IsValid();
}

bool Changed(const TopoDS_Shape& before, const TopoDS_Shape& after) {
    const double a = Volume(before), b = Volume(after);
    // The tolerance is relative for volumes above 1 and absolute below: a volume of 5000 must
    // change by more than 5e-9, one of 0.01 by more than 1e-12.
    return std::fabs(a - b) > 1e-12 * std::max(1.0, std::fabs(a));
}

}  // namespace

Status Chamfer(const Shape& prev, const ChamferOp& op, IdTable& ids, Shape& out) {
    try {
        const TopoDS_Shape base = prev.impl_ ? prev.impl_->solid : TopoDS_Shape();
        // A missing `impl_` gives a null base and ends here, so the code below may use
        // `prev.impl_` without testing it again.
        if (base.IsNull() || !TopExp_Explorer(base, TopAbs_SOLID).More())
            return Status::Fail("there is no solid to chamfer");
        if (op.sets.empty()) return Status::Fail("the chamfer has no edge set");
        TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
        // This map serves two checks: whether an edge belongs to the solid, and which faces border
        // it.
        TopExp::MapShapesAndAncestors(base, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
        // Each edge with its set and, for the unequal schemes, the face its first leg lies on.
        struct Chosen {
            const ChamferSet* set;
            TopoDS_Edge edge;
            const TopoDS_Face* reference;
        };
        // The entries only point at their sets and reference faces, so `op` and `prev` must
        // outlive the list. A null reference marks equal distances.
        std::vector<Chosen> chosen;
        for (const ChamferSet& set : op.sets) {
            if (set.edgeIds.empty()) return Status::Fail("a chamfer set has no edge");
            // Written as a negation so that NaN is refused too, which `d1 <= 0` would let through.
            // The other leg and the angle are tested the same way.
            if (!(set.d1 > 0)) return Status::Fail("the chamfer's first leg must be positive");
            if (set.scheme == ChamferScheme::TwoDistances && !(set.d2 > 0))
                return Status::Fail("the chamfer's second leg must be positive");
            if (set.scheme == ChamferScheme::DistanceAndAngle && !(set.angleDeg > 0 && set.angleDeg < 90))
                return Status::Fail("the chamfer angle must lie between 0 and 90 degrees");
            const TopoDS_Face* reference = nullptr;
            if (set.scheme != ChamferScheme::EqualDistances) {
                // The face is looked up once per set, so a single reference face has to border
                // each edge of that set.
                reference = prev.impl_->Face(set.referenceFace);
                if (!reference) return Status::Fail("the chamfer's reference surface is not a face of the solid");
            }
            for (int id : set.edgeIds) {
                const TopoDS_Edge* e = prev.impl_->Edge(id);
                if (!e || !edgeFaces.Contains(*e))
                    return Status::Fail("edge " + std::to_string(id) + " is not in the solid");
                if (reference) {
                    bool adjacent = false;
                    // IsSame ignores orientation. The same face may be listed here with another
                    // orientation than the stored one, and IsEqual would then miss it.
                    for (TopTools_ListIteratorOfListOfShape it(edgeFaces.FindFromKey(*e)); it.More(); it.Next())
                        if (it.Value().IsSame(*reference)) adjacent = true;
                    if (!adjacent)
                        return Status::Fail("the chamfer's reference surface does not border edge " +
                                            std::to_string(id));
                }
                chosen.push_back({&set, *e, reference});
            }
        }
        // The edges given to a chamfer whose faces are the solid's or stand for them (`faceOf`).
        auto add = [&chosen](BRepFilletAPI_MakeChamfer& chamfer, auto faceOf) {
            // With a reference face, `d1` is measured on that face and `d2` on the other one, so
            // swapping the legs changes the result. The angle is converted for the kernel, which
            // takes radians: 45 degrees becomes about 0.785.
            for (const Chosen& c : chosen) {
                if (!c.reference) chamfer.Add(c.set->d1, c.edge);
                else if (c.set->scheme == ChamferScheme::TwoDistances)
                    chamfer.Add(c.set->d1, c.set->d2, c.edge, faceOf(*c.reference));
                else chamfer.AddDA(c.set->d1, c.set->angleDeg * kPi / 180.0, c.edge, faceOf(*c.reference));
            }
        };
        // A local attempt that succeeds has already dealt with `out` and the ids, so nothing may
        // follow it. If it reports false, the same edges and the same `add` are used on the whole
        // solid below.
        if (LocalDetailsOn()) {
            std::vector<TopoDS_Edge> edges;
            for (const Chosen& c : chosen) edges.push_back(c.edge);
            if (DetailLocally<BRepFilletAPI_MakeChamfer>(prev, base, edges, add, "chamfer", ids, op.featureId, out))
                return Status::Ok();
        }
        CountDetail(false);
        BRepFilletAPI_MakeChamfer chamfer(base);
        add(chamfer, [](const TopoDS_Face& f) { return f; });
        chamfer.Build();
        if (!chamfer.IsDone()) return Status::Fail("the kernel cannot make the chamfer (legs too long for the faces?)");
        // IsDone alone does not settle it: the finished shape is also compared with the previous
        // one, and an empty string means it is accepted.
        const std::string refusal = DetailRefusal("chamfer", prev, chamfer.Shape());
        if (!refusal.empty()) return Status::Fail(refusal);
        const TopoDS_Shape result = InHistoryOrder(base, chamfer.Shape(), chamfer, chamfer);
        // Follow builds the list from the old faces, and NameGeneratedFaces then works on that
        // same list, so this order must stay. Both read the history held by `chamfer`.
        std::vector<Tracked> tracked = Follow(chamfer, FacesOf(prev));
        NameGeneratedFaces(chamfer, prev, "chamfer:", tracked);
        return FinishInto(prev, result, tracked, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shell(const Shape& prev, const ShellOp& op, IdTable& ids, Shape& out) {
    try {
        const TopoDS_Shape base = prev.impl_ ? prev.impl_->solid : TopoDS_Shape();
        TopoDS_Shape solid;
        int solids = 0;
        // Takes the solid out of whatever compound holds it and counts on to the end. `solid`
        // keeps the last one found, which is unambiguous only because any count but one is
        // refused.
        for (TopExp_Explorer ex(base.IsNull() ? TopoDS_Shape() : base, TopAbs_SOLID); ex.More(); ex.Next(), ++solids)
            solid = ex.Current();
        if (solids == 0) return Status::Fail("there is no solid to shell");
        if (solids > 1) return Status::Fail("the shell works on one body, the part has " + std::to_string(solids));
        if (!(op.thickness > 0)) return Status::Fail("the shell thickness must be positive");
        // The sign picks the side: a thickness of 2 gives -2 for a wall inside the body and +2 for
        // one around it.
        const double offset = op.outward ? op.thickness : -op.thickness;

        TopoDS_Shape result;
        std::vector<Tracked> tracked;
        if (!op.removedFaces.empty()) {
            // These faces are left out of the wall and become the openings of the shell.
            TopTools_ListOfShape closing;
            for (int id : op.removedFaces) {
                const TopoDS_Face* f = prev.impl_->Face(id);
                if (!f) return Status::Fail("removed face " + std::to_string(id) + " is not a face of the solid");
                closing.Append(*f);
            }
            BRepOffsetAPI_MakeThickSolid thick;
            thick.MakeThickSolidByJoin(solid, closing, offset, kOffsetTolerance, BRepOffset_Skin, false, false,
                                       GeomAbs_Intersection);
            if (!thick.IsDone()) return Status::Fail("the kernel cannot make the shell (wall too thick for the part?)");
            result = thick.Shape();
            tracked = Follow(thick, FacesOf(prev));
        } else {
            // A closed shell: the body less its own offset inward (or its outward offset less the body).
            BRepOffsetAPI_MakeOffsetShape offsetShape;
            offsetShape.PerformByJoin(solid, offset, kOffsetTolerance, BRepOffset_Skin, false, false,
                                      GeomAbs_Intersection);
            if (!offsetShape.IsDone()) return Status::Fail("the kernel cannot offset the body for a closed shell");
            TopoDS_Shape other = offsetShape.Shape();
            // The offset can come back as a bare shell. The cut needs a volume, so the shell is
            // wrapped in a solid first.
            if (other.ShapeType() == TopAbs_SHELL) {
                BRep_Builder b;
                TopoDS_Solid s;
                b.MakeSolid(s);
                b.Add(s, other);
                other = s;
            }
            // The larger body is always the one cut. A cube of side 10 with a wall of 1 inward
            // loses a cube of side 8, leaving 1000 - 512 = 488. Outward, the cube of side 12 loses
            // the original: 1728 - 1000 = 728.
            BRepAlgoAPI_Cut cut = op.outward ? BRepAlgoAPI_Cut(other, solid) : BRepAlgoAPI_Cut(solid, other);
            if (!cut.IsDone()) return Status::Fail("the kernel cannot hollow the body for a closed shell");
            result = cut.Shape();
            // The body takes part in the cut either way, so its faces can be followed: as the
            // outer skin for an inward wall, as the cavity for an outward one.
            tracked = Follow(cut, FacesOf(prev));
        }
        // A cut can be done and still leave nothing, for instance when the tool covers the whole
        // body, so the result itself is tested for both ways of shelling.
        if (!ValidSolid(result)) return Status::Fail("the shell leaves no valid solid");
        if (!Changed(solid, result)) return Status::Fail("the shell changes nothing");
        return FinishInto(prev, result, tracked, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        // Only kernel exceptions become a status here; others, such as running out of memory in a
        // standard container, pass on to the caller.
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
