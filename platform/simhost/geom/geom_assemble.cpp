// Assemblies: the placed copy of a component's solid added beside the solids already placed.
#include <BRepBuilderAPI_Transform.hxx>
#include <BRep_Builder.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <gp_Trsf.hxx>

#include <cmath>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

namespace {
long componentsPlaced = 0;
}  // namespace

long ComponentsPlaced() { return componentsPlaced; }

Status AddPlaced(const Shape& prev, const Shape& component, const double placement[4][4], double scale, int featureId,
                 IdTable& ids, Shape& out) {
    ++componentsPlaced;
    if (!component.impl_ || component.impl_->solid.IsNull()) return Status::Fail("the component has no geometry");
    if (!Orthonormal(placement)) return Status::Fail("the placement is not a rotation and a translation");
    if (!OriginWithinReach(placement)) return Status::Fail("the placement's origin is beyond the geometry's reach");
    if (!(scale > 0)) return Status::Fail("the component's unit has no scale");
    try {
        gp_Trsf toAssembly;
        toAssembly.SetScale(gp_Pnt(0, 0, 0), scale);
        gp_Trsf place;
        // Row r of the host matrix is an axis (r < 3) or the origin (r == 3), in the assembly's frame.
        place.SetValues(placement[0][0], placement[1][0], placement[2][0], placement[3][0],  //
                        placement[0][1], placement[1][1], placement[2][1], placement[3][1],  //
                        placement[0][2], placement[1][2], placement[2][2], placement[3][2]);
        const gp_Trsf whole = place * toAssembly;
        BRepBuilderAPI_Transform moved(component.impl_->solid, whole, true);
        const TopoDS_Shape placed = moved.Shape();

        BRep_Builder builder;
        const Shape::Impl* before = prev.impl_ && !prev.impl_->solid.IsNull() ? prev.impl_.get() : nullptr;
        // A compound placed nowhere else and turned no way passes its children on unchanged, without composing
        // each one's place with its own.
        const bool asTheyStand =
            before && before->solid.Location().IsIdentity() && before->solid.Orientation() == TopAbs_FORWARD;
        // The component's faces are named after the component's own face ids, so they keep their ids.
        const Shape::Impl& source = *component.impl_;
        std::vector<Tracked> added;
        added.reserve(source.faces.Extent());
        for (int i = 1; i <= source.faces.Extent(); ++i) {
            const TopoDS_Shape& face = source.faces(i);
            added.push_back(
                Tracked{moved.ModifiedShape(face), 0, "comp:" + std::to_string(source.faceIds[i - 1]), false});
        }
        // What was placed before keeps its faces and their ids: the state is finished from the one before and
        // the component's faces, where that can surely be done. Its compound holds the solids placed in groups,
        // the later ones smaller: the component's solids are a group of their own, and the last two groups become
        // one while the one before is at most twice as large, so that each solid goes into a new group a few
        // times in all rather than into a new compound at every component placed after it.
        if (before && asTheyStand) {
            std::vector<TopoDS_Shape> groups;
            std::vector<int> sizes;
            if (before->placedSolids) {
                for (TopoDS_Iterator it(before->solid, false, false); it.More(); it.Next())
                    groups.push_back(it.Value());
                sizes = before->groups;
            } else {
                groups.push_back(before->solid);
                sizes.push_back(static_cast<int>(before->bodies.size()));
            }
            if (groups.size() == sizes.size()) {
                TopoDS_Compound own;
                builder.MakeCompound(own);
                for (TopoDS_Iterator it(placed); it.More(); it.Next()) builder.Add(own, it.Value());
                groups.push_back(own);
                int solids = 0;
                for (TopExp_Explorer ex(placed, TopAbs_SOLID); ex.More(); ex.Next()) ++solids;
                sizes.push_back(solids);
                while (sizes.size() >= 2 && sizes[sizes.size() - 2] <= 2 * sizes.back()) {
                    TopoDS_Compound merged;
                    builder.MakeCompound(merged);
                    for (size_t g = groups.size() - 2; g < groups.size(); ++g)
                        for (TopoDS_Iterator it(groups[g], false, false); it.More(); it.Next())
                            builder.Add(merged, it.Value());
                    groups.pop_back();
                    groups.back() = merged;
                    const int count = sizes.back();
                    sizes.pop_back();
                    sizes.back() += count;
                }
                TopoDS_Compound grouped;
                builder.MakeCompound(grouped);
                for (const TopoDS_Shape& g : groups) builder.Add(grouped, g);
                // A state no other holds goes once this one is made (`out`, which may hold it until now, is to
                // hold this one): its tables are taken over, not copied.
                const long holders = prev.impl_.use_count() - (&out != &prev && out.impl_ == prev.impl_ ? 1 : 0);
                Shape::Impl* spent = holders == 1 ? const_cast<Shape::Impl*>(before) : nullptr;
                if (auto impl = FinishPlaced(*before, grouped, placed, added, ids, featureId, spent)) {
                    impl->groups = std::move(sizes);
                    out.impl_ = impl;
                    return Status::Ok();
                }
            }
        }
        TopoDS_Compound all;
        builder.MakeCompound(all);
        if (before)
            for (TopoDS_Iterator it(before->solid, !asTheyStand, !asTheyStand); it.More(); it.Next())
                builder.Add(all, it.Value());
        for (TopoDS_Iterator it(placed); it.More(); it.Next()) builder.Add(all, it.Value());
        const bool placedBefore = before != nullptr;
        std::vector<Tracked> tracked;
        if (placedBefore) {
            tracked.reserve(prev.impl_->faces.Extent() + added.size());
            for (int i = 1; i <= prev.impl_->faces.Extent(); ++i)
                tracked.push_back(Tracked{prev.impl_->faces(i), prev.impl_->faceIds[i - 1], std::string(), false});
        }
        tracked.insert(tracked.end(), added.begin(), added.end());
        out.impl_ = Finish(prev, all, tracked, ids, featureId);
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return Status::Fail(std::string("kernel: ") + (e.GetMessageString() ? e.GetMessageString() : "failure"));
    }
}

}  // namespace simhost::geom
