// Operations between whole solids: the general merge of another part's solid (add, remove, intersect), the
// whole-part mirror about a plane, and the text form in which a merge keeps its own copy of the solid.
// Same rules as geom.h: no kernel types here, a Status for every call, the output untouched on failure.
#pragma once

#include <string>
#include <vector>

#include "platform/simhost/geom/geom.h"

namespace simhost::geom {

enum class MergeMode { Remove = 0, Add = 1, Intersect = 2 };

// Combines the solids of `source` with those of `prev`. Adding to a part without a solid gives the source's
// solids; removing or intersecting needs a solid. A result without any solid (everything removed, nothing
// in common) is a valid, empty result. The source's faces are named after `featureId`.
Status Merge(const Shape& prev, const Shape& source, MergeMode mode, int featureId, IdTable& ids, Shape& out);
// The same with the solids of several parts at once: added or removed by one boolean of all of them (as merging
// them one after another would), intersected with each in turn.
Status Merge(const Shape& prev, const std::vector<Shape>& sources, MergeMode mode, int featureId, IdTable& ids,
             Shape& out);

// Results a kernel can hand back from a boolean that went wrong, for tests of the callers' checks: nothing
// cut (the part unchanged), a sandwich (both solids side by side, uncombined) and a negative volume (the
// source turned inside out and put beside the part).
enum class MergeDefect { None = 0, NoCut = 1, Sandwich = 2, Negative = 3 };
Status DefectiveMerge(const Shape& prev, const Shape& source, MergeDefect defect, int featureId, IdTable& ids,
                      Shape& out);

// `prev` fused with its mirror image about the plane through plane.origin with normal plane.z. The image's
// faces are the feature's own, also where they coincide with faces of `prev` (a plane of symmetry).
Status MirrorWhole(const Shape& prev, const Frame& plane, int featureId, IdTable& ids, Shape& out);

// The material some features changed, copied about the plane through plane.origin with normal plane.z onto
// `prev`: for each change in order, what `after` has beyond `before` is mirrored and fused in, what `before`
// had beyond `after` is mirrored and cut out. Fails when no change adds or removes material. The copies' faces
// are the feature's own.
struct MaterialChange {
    Shape before, after;
};
Status MirrorChanges(const Shape& prev, const std::vector<MaterialChange>& changes, const Frame& plane, int featureId,
                     IdTable& ids, Shape& out);

// The solids of a shape as text and back (only the solids come back, without ids: a source for Merge).
Status SolidToText(const Shape& shape, std::string& text);
Status SolidFromText(const std::string& text, Shape& out);

}  // namespace simhost::geom
