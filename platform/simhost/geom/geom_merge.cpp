// Whole-solid operations: general merge (fuse, cut, common with another part's solid) and whole-part mirror.
#include <memory>
#include <sstream>

#include <BRepAlgoAPI_BooleanOperation.hxx>
#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "platform/simhost/geom/geom_merge.h"

namespace simhost::geom {

namespace {

// The solids of a shape, as one compound (null when there is none).
TopoDS_Shape SolidsOf(const Shape& s) {
    if (!s.impl_ || s.impl_->solid.IsNull()) return TopoDS_Shape();
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    int n = 0;
    // The explorer finds solids at any depth, so nested compounds come out as one flat level.
    for (TopExp_Explorer ex(s.impl_->solid, TopAbs_SOLID); ex.More(); ex.Next(), ++n) b.Add(c, ex.Current());
    // A compound without children is still not null, so the count decides. Callers rely on this
    // when they test IsNull for "no solid".
    return n ? TopoDS_Shape(c) : TopoDS_Shape();
}

// The map holds each face once and counts from 1, so the third face under the prefix "merge:" is
// named "merge:3". The names depend on the order in which the shape holds its faces. A null shape
// gives an empty list.
std::vector<Tracked> NamedFaces(const TopoDS_Shape& s, const std::string& prefix) {
    std::vector<Tracked> out;
    TopTools_IndexedMapOfShape faces;
    if (!s.IsNull()) TopExp::MapShapes(s, TopAbs_FACE, faces);
    for (int i = 1; i <= faces.Extent(); ++i) out.push_back({faces.FindKey(i), 0, prefix + std::to_string(i), true});
    return out;
}

// The part's loose faces and curves stay; only its solids take part.
TopoDS_Shape WithLoose(const Shape& prev, const TopoDS_Shape& solids) {
    if (!prev.impl_ || prev.impl_->solid.IsNull()) return solids;
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    if (!solids.IsNull()) b.Add(c, solids);
    // The last argument skips shells that belong to a solid; those faces come back through
    // `solids` in their changed form.
    for (TopExp_Explorer ex(prev.impl_->solid, TopAbs_SHELL, TopAbs_SOLID); ex.More(); ex.Next())
        b.Add(c, ex.Current());
    // Faces within a shell are skipped here, since the loop above has added the loose shells
    // whole.
    for (TopExp_Explorer ex(prev.impl_->solid, TopAbs_FACE, TopAbs_SHELL); ex.More(); ex.Next()) b.Add(c, ex.Current());
    return c;
}

}  // namespace

Status Merge(const Shape& prev, const Shape& source, MergeMode mode, int featureId, IdTable& ids, Shape& out) {
    return Merge(prev, std::vector<Shape>{source}, mode, featureId, ids, out);
}

// The solids of `prev` and the tools go through one of three paths: taken over as they are,
// intersected one by one, or handed to a single fuse or cut. Along the way `tracked` pairs faces
// with names, and it must describe `result` by the time FinishInto gets both.
Status Merge(const Shape& prev, const std::vector<Shape>& sources, MergeMode mode, int featureId, IdTable& ids,
             Shape& out) {
    try {
        // The tools: each source's solids; the kernel's boolean takes them as a list, so that tools meeting one
        // another are combined as well.
        TopTools_ListOfShape tools;
        BRep_Builder b;
        TopoDS_Compound all;
        b.MakeCompound(all);
        for (const Shape& source : sources) {
            const TopoDS_Shape solids = SolidsOf(source);
            if (solids.IsNull()) return Status::Fail("the referenced part has no solid");
            tools.Append(solids);
            // The same solids go into `tools` and `all`, so the faces named from `all` are the
            // very faces the boolean works on and its history can be asked about them.
            b.Add(all, solids);
        }
        if (tools.IsEmpty()) return Status::Fail("the referenced part has no solid");
        // With several sources the numbering runs on through all of them: if the first has 6 faces
        // and shares none with the second, the second starts at "merge:7".
        const TopoDS_Shape tool = sources.size() == 1 ? tools.First() : TopoDS_Shape(all);
        TopoDS_Shape base = SolidsOf(prev);
        std::vector<Tracked> tracked = FacesOf(prev);
        std::vector<Tracked> toolFaces = NamedFaces(tool, "merge:");
        tracked.insert(tracked.end(), toolFaces.begin(), toolFaces.end());
        TopoDS_Shape result;
        if (base.IsNull() && mode != MergeMode::Add)
            return Status::Fail("there is no solid to remove from or intersect with");
        // No boolean runs here, so the tool's faces are already those of the result and `tracked`
        // needs no Follow. Only Add gets this far without a base.
        if (base.IsNull() && sources.size() == 1) {
            result = tool;
        } else if (mode == MergeMode::Intersect) {
            // What the part has in common with every source: one after another.
            result = base;
            // Each pass narrows the result of the last, giving base ∩ A ∩ B. One Common with all
            // the tools at once would keep what the base shares with any of them.
            for (TopTools_ListIteratorOfListOfShape it(tools); it.More(); it.Next()) {
                BRepAlgoAPI_Common op(result, it.Value());
                if (!op.IsDone() || op.HasErrors()) return Status::Fail("the kernel cannot merge the referenced solid");
                result = op.Shape();
                // An operation's history covers its own arguments only, so the faces are carried
                // forward before the next pass takes `result` as its argument.
                tracked = Follow(op, tracked);
            }
        } else {
            // The constructors without shapes build nothing, so arguments and tools can be set as
            // lists first and Build called after.
            std::unique_ptr<BRepAlgoAPI_BooleanOperation> op;
            if (mode == MergeMode::Add) op = std::make_unique<BRepAlgoAPI_Fuse>();
            else op = std::make_unique<BRepAlgoAPI_Cut>();
            TopTools_ListOfShape arguments;
            if (base.IsNull()) {  // several sources added to nothing: their union
                // A boolean needs something on both sides, so the first source changes sides: A, B
                // and C become argument A with tools B and C. At least two sources are present
                // here, as a single one was handled above, and `tool` still holds them all for the
                // names.
                arguments.Append(tools.First());
                tools.RemoveFirst();
            } else {
                arguments.Append(base);
            }
            op->SetArguments(arguments);
            op->SetTools(tools);
            op->Build();
            if (!op->IsDone() || op->HasErrors()) return Status::Fail("the kernel cannot merge the referenced solid");
            result = op->Shape();
            tracked = Follow(*op, tracked);
        }
        return FinishInto(prev, WithLoose(prev, result), tracked, ids, featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status DefectiveMerge(const Shape& prev, const Shape& source, MergeDefect defect, int featureId, IdTable& ids,
                      Shape& out) {
    try {
        if (defect == MergeDefect::NoCut || defect == MergeDefect::None) {
            // This comes before the source is looked at, so a source without a solid is no failure
            // here, and `ids` is left alone.
            out = prev;
            return Status::Ok();
        }
        TopoDS_Shape tool = SolidsOf(source);
        if (tool.IsNull()) return Status::Fail("the referenced part has no solid");
        // Only this local handle is turned, not the solid it shares with `source`. It must happen
        // before the tool is added and its faces are listed, so that both carry the reversed
        // orientation.
        if (defect == MergeDefect::Negative) tool.Reverse();
        BRep_Builder b;
        TopoDS_Compound c;
        b.MakeCompound(c);
        TopoDS_Shape base = SolidsOf(prev);
        if (!base.IsNull()) b.Add(c, base);
        // The solids are only placed side by side, even where they overlap. Their faces stay as
        // they were, so `tracked` is passed on without Follow.
        b.Add(c, tool);
        std::vector<Tracked> tracked = FacesOf(prev);
        std::vector<Tracked> toolFaces = NamedFaces(tool, "merge:");
        tracked.insert(tracked.end(), toolFaces.begin(), toolFaces.end());
        return FinishInto(prev, WithLoose(prev, c), tracked, ids, featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status MirrorWhole(const Shape& prev, const Frame& plane, int featureId, IdTable& ids, Shape& out) {
    try {
        TopoDS_Shape base = SolidsOf(prev);
        if (base.IsNull()) return Status::Fail("there is no solid to mirror");
        // gp_Dir throws on a vector of no length; this check answers with a clear message first.
        if (Length(plane.z) < 1e-12) return Status::Fail("the mirror plane has no normal");
        gp_Trsf mirror;
        // Given a gp_Ax2, SetMirror reflects in the plane normal to its main direction; a gp_Ax1
        // would give a half turn about a line instead. With the origin at z = 5 and the normal
        // along z, a point at z = 3 goes to z = 7.
        mirror.SetMirror(gp_Ax2(P(plane.origin), gp_Dir(GV(plane.z))));
        BRepBuilderAPI_Transform xf(base, mirror, true);
        TopoDS_Shape image = xf.Shape();
        // The image's faces are named after the faces they copy, so they keep their ids when the part changes.
        std::vector<Tracked> imageFaces;
        for (const Tracked& t : FacesOf(prev)) {
            const TopoDS_Shape& moved = xf.ModifiedShape(t.face);
            if (moved.IsNull() || moved.ShapeType() != TopAbs_FACE) continue;
            // The copy of the face with id 12 is named "mirror:12", whatever its place in the face
            // order.
            imageFaces.push_back({moved, 0, "mirror:" + std::to_string(t.id), true});
        }
        // Unlike the empty constructors used in Merge, this one builds at once.
        BRepAlgoAPI_Fuse op(base, image);
        if (!op.IsDone() || op.HasErrors()) return Status::Fail("the kernel cannot fuse the mirror image");
        // The image's faces go ahead of the part's own, the reverse of the order in Merge. Where
        // the two coincide, one resulting face can descend from both, and the header promises it
        // to the feature.
        std::vector<Tracked> tracked = imageFaces;
        std::vector<Tracked> own = FacesOf(prev);
        tracked.insert(tracked.end(), own.begin(), own.end());
        tracked = Follow(op, tracked);
        return FinishInto(prev, WithLoose(prev, op.Shape()), tracked, ids, featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

// `base` and `tracked` are the running state: each mirrored piece is combined with what the
// earlier ones left, so the order of `changes` matters.
Status MirrorChanges(const Shape& prev, const std::vector<MaterialChange>& changes, const Frame& plane, int featureId,
                     IdTable& ids, Shape& out) {
    try {
        if (Length(plane.z) < 1e-12) return Status::Fail("the mirror plane has no normal");
        gp_Trsf mirror;
        mirror.SetMirror(gp_Ax2(P(plane.origin), gp_Dir(GV(plane.z))));
        TopoDS_Shape base = SolidsOf(prev);
        std::vector<Tracked> tracked = FacesOf(prev);
        int copies = 0;
        for (const MaterialChange& change : changes) {
            const TopoDS_Shape after = SolidsOf(change.after), before = SolidsOf(change.before);
            // These defaults fit a change that starts from nothing: all of `after` is added and
            // nothing is removed.
            TopoDS_Shape added = after, removed;
            if (!after.IsNull() && !before.IsNull()) {
                // For a feature that drills a hole, `gained` comes out empty and `lost` is the
                // plug of material that filled the hole.
                BRepAlgoAPI_Cut gained(after, before), lost(before, after);
                if (!gained.IsDone() || gained.HasErrors() || !lost.IsDone() || lost.HasErrors())
                    return Status::Fail("the kernel cannot tell what a mirrored feature changed");
                added = gained.Shape();
                removed = lost.Shape();
            } else if (after.IsNull()) {
                // With no solid afterwards, all of `before` was removed. If that is null too, both
                // passes skip the change.
                removed = before;
            }
            // Added material goes first, so when the part has no solid yet, the addition becomes
            // the base that the same change's removal is then cut from.
            for (int pass = 0; pass < 2; ++pass) {
                const TopoDS_Shape& piece = pass == 0 ? added : removed;
                // A boolean with nothing left gives an empty shape that is not null, hence
                // HasSolids. The volume limit drops slivers: a cube of side 0.0005 has 1.25e-10
                // and is skipped.
                if (piece.IsNull() || !HasSolids(piece) || Volume(piece) < 1e-9) continue;
                BRepBuilderAPI_Transform xf(piece, mirror, true);
                const TopoDS_Shape image = xf.Shape();
                // The number counts mirrored pieces, not changes, so a change that both adds and
                // removes uses two. The first piece's faces are "mirror:1:1", "mirror:1:2" and so
                // on.
                std::vector<Tracked> imageFaces = NamedFaces(image, "mirror:" + std::to_string(++copies) + ":");
                if (base.IsNull()) {
                    if (pass == 1) continue;  // nothing to cut the copy of a cut from
                    base = image;
                    tracked.insert(tracked.end(), imageFaces.begin(), imageFaces.end());
                    continue;
                }
                std::unique_ptr<BRepAlgoAPI_BooleanOperation> op;
                if (pass == 0) op = std::make_unique<BRepAlgoAPI_Fuse>(base, image);
                else op = std::make_unique<BRepAlgoAPI_Cut>(base, image);
                if (!op->IsDone() || op->HasErrors()) return Status::Fail("the kernel cannot combine a mirrored copy");
                // The image's faces must be in the list before Follow, because the operation
                // changes them as well as those of the base.
                tracked.insert(tracked.end(), imageFaces.begin(), imageFaces.end());
                tracked = Follow(*op, tracked);
                base = op->Shape();
            }
        }
        if (copies == 0) return Status::Fail("the mirrored features add or remove no material");
        return FinishInto(prev, WithLoose(prev, base), tracked, ids, featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status SolidToText(const Shape& shape, std::string& text) {
    try {
        // Loose faces and shells are left out of the text, since SolidsOf passes on solids alone.
        TopoDS_Shape solids = SolidsOf(shape);
        if (solids.IsNull()) return Status::Fail("the part has no solid");
        std::ostringstream s;
        BRepTools::Write(solids, s);
        text = s.str();
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status SolidFromText(const std::string& text, Shape& out) {
    try {
        std::istringstream s(text);
        TopoDS_Shape read;
        BRep_Builder b;
        BRepTools::Read(read, s, b);
        // Read returns no status, so the shape itself is checked: it must be there and hold at
        // least one solid.
        if (read.IsNull() || !TopExp_Explorer(read, TopAbs_SOLID).More())
            return Status::Fail("the stored solid cannot be read");
        auto im = std::make_shared<Shape::Impl>();
        // Only `solid` is filled in, which is all that SolidsOf reads when the shape serves as a
        // source for Merge.
        im->solid = read;
        Shape next;
        next.impl_ = im;
        out = next;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
