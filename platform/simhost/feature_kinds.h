// The feature kinds of the simulated host, one descriptor each in one table (feature_kinds.cpp): the type and
// form a kind answers to, its default name, what the host adds to its tree, the checks the tree must pass,
// its evaluation into geometry and the tree elements that are its dimensions. The life cycle (features.cpp)
// does the rest the same way for every kind. A new kind is one file of its own (kind_<name>.cpp) with these
// functions, and one row in the table.
#pragma once

#include <string>
#include <vector>

#include "platform/simhost/host_model.h"

namespace simhost {

// Why an evaluation failed, and the element it failed on.
struct EvalError {
    std::string text;
    int elemId = 0;
};

// Where a feature's geometry goes: the feature it is named after and the move applied to it. A pattern member
// repeats its leader's tree under its own id, moved to its place.
struct FeaturePlace {
    int featureId = 0;
    geom::Vec3 shift;
    // A turn before the shift (axis patterns): angleDeg about the line through axisPoint along axisDir.
    double angleDeg = 0;
    geom::Vec3 axisPoint;
    geom::Vec3 axisDir{0, 0, 1};

    geom::Vec3 Point(const geom::Vec3& p) const;      // turned, then shifted
    geom::Vec3 Direction(const geom::Vec3& v) const;  // turned
    geom::Frame FrameOf(const geom::Frame& f) const;  // origin moved, axes turned
};
// A feature's own place: named after it, not moved.
inline FeaturePlace PlaceOf(int featureId) {
    FeaturePlace at;
    at.featureId = featureId;
    return at;
}

// What the host adds to a tree before checking it (the kind's defaults).
typedef void (*CompleteTreeFn)(Model& m, Feature& f);
// Structural checks before the host accepts a complete tree: PRO_TK_NO_ERROR, or an error with the elements.
typedef ProError (*CheckTreeFn)(Model& m, Feature& f, ProErrorlist* errors);
// The feature's geometry on top of prev (out starts as prev); false with the reason.
typedef bool (*EvaluateFn)(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                           EvalError& err);
// The tree elements that are the feature's dimensions, in the order the host numbers them (after the section's).
typedef void (*DimensionRolesFn)(const Model& m, const Feature& f, std::vector<DimensionRole>& out);

struct FeatureKind {
    int type = 0;                 // PRO_FEAT_*
    int form = 0;                 // PRO_EXTRUDE, PRO_REVOLVE, …; 0 for every form of the type
    const char* namePrefix = "";  // default names are the prefix and a number
    CompleteTreeFn complete = nullptr;
    CheckTreeFn check = nullptr;
    EvaluateFn evaluate = nullptr;  // null: the host does not evaluate the kind
    DimensionRolesFn dimensionRoles = nullptr;
    bool repeatable = false;  // a feature pattern can repeat it
    // The default name prefix when it depends on the tree (null: namePrefix).
    const char* (*namePrefixOf)(const Feature& f) = nullptr;
};

// The kind of a type and form: the row of that type and form, else the row of the type for every form; null
// when the table has neither.
const FeatureKind* FindFeatureKind(int type, int form);
inline const FeatureKind* KindOf(const Feature& f) { return FindFeatureKind(f.type, f.form); }

// The kinds' own functions (kind_<name>.cpp).
bool EvalDatumPlane(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                    EvalError& err);
void DatumPlaneDimensionRoles(const Model& m, const Feature& f, std::vector<DimensionRole>& out);
bool EvalDatumAxis(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                   EvalError& err);
bool EvalDatumPoint(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                    EvalError& err);
ProError CheckSketchedCurveTree(Model& m, Feature& f, ProErrorlist* errors);
bool EvalSketchedCurve(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                       EvalError& err);
ProError CheckExtrudeTree(Model& m, Feature& f, ProErrorlist* errors);
bool EvalExtrude(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                 EvalError& err);
void ExtrudeDimensionRoles(const Model& m, const Feature& f, std::vector<DimensionRole>& out);
void CompleteRevolveTree(Model& m, Feature& f);
ProError CheckRevolveTree(Model& m, Feature& f, ProErrorlist* errors);
bool EvalRevolve(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                 EvalError& err);
void RevolveDimensionRoles(const Model& m, const Feature& f, std::vector<DimensionRole>& out);
bool EvalRound(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out, EvalError& err);
bool EvalImport(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                EvalError& err);
// Reads the shape a model file keeps for the import feature, stored as `text`: into `imported` (the kept import
// every import holding that text shares), or else the text into `importText`, to be saved as it was, and why
// into `importFailure`. A text whose read failed for the moment (its reader's time or room ran out) is not read
// again in the session: every later read of it answers that failure at once, for the moment as it was. Answers
// the read's failure, or Ok.
geom::Status ReadKeptImport(Feature& f, std::string text);
// In a work child: the kept shapes whose read failed there for the moment in a way the host's own read would fail
// again (its reader's time ran out, or what it handed back did not read back), with why, as bytes for the host.
std::string KeptShapesLostInWorkChild();
// Takes those bytes from `handedBack` at `at` (moved past them): each shape is not read again in the session, as
// if its read had failed here. False when they are not such bytes.
bool TakeKeptShapesLost(const std::string& handedBack, std::size_t& at);
bool EvalEquationCurve(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                       EvalError& err);
bool EvalBlend(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out, EvalError& err);
bool EvalSurfaceCopy(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                     EvalError& err);
bool EvalThicken(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                 EvalError& err);
bool EvalCosmeticThread(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                        EvalError& err);
// A profile rib; it writes the material side it took into its tree when the tree names none.
bool EvalRib(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out, EvalError& err);
// Drafts (kind_draft.cpp): the faces of the tree's surface collection tilted about the neutral surface.
bool EvalDraft(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out, EvalError& err);
// Moved faces (kind_move_face.cpp): the faces of the tree's surface collection moved by its transform.
bool EvalMoveFace(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                  EvalError& err);
// Chamfers (kind_chamfer.cpp): the sets of edges with scheme, legs and, for the unequal legs, the reference
// surface; a surface fed to a set's curve collection is refused before the host takes the tree.
ProError CheckChamferTree(Model& m, Feature& f, ProErrorlist* errors);
bool EvalChamfer(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                 EvalError& err);
// Shells (kind_shell.cpp): wall thickness, direction (-1 outward) and the removed faces.
bool EvalShell(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out, EvalError& err);
// Sweeps (kind_sweep.cpp): the section at the trajectory's start swept along it; the host adds the internal
// section to the tree.
void CompleteSweepTree(Model& m, Feature& f);
bool EvalSweep(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out, EvalError& err);
// Holes (kind_hole.cpp): the revolved half-profile of the hole's shape, cut at its placement.
bool EvalHole(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out, EvalError& err);
// General merges (kind_merge.cpp): another part's solid merged, or the part mirrored whole or feature by feature;
// the default name says which.
bool EvalGenMerge(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                  EvalError& err);
const char* GenMergePrefix(const Feature& f);
// Components (assemblies.cpp): the placed model's solid at the component's placement.
bool EvalComponent(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                   EvalError& err);
// A pattern member: its leader's kind evaluated at the member's place (kind_pattern.cpp).
bool EvalPatternMember(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, EvalError& err);

// What the kinds share.

// Adds an item error to a feature's error list (while it has room).
void AddError(ProErrorlist* errors, int elemId, ProError status);
// The face of this part an element refers to; false for another item or another part's face.
bool FaceOfElement(Model& m, const ProElementHandle* e, int& faceId);
// Whether a tree removes material (a cut, or a solid feature marked to remove material).
bool IsCut(const Feature& f);
// The plane of a datum plane or planar face of the model (oriented as the face); false for other references.
bool PlaneOfRef(Model& m, const ItemRef& r, geom::Frame& out);
// The origin of a datum point or coordinate system of the model.
bool PointOfRef(Model& m, const ItemRef& r, geom::Vec3& out);
// A line of the model from an axis-like reference (datum axis, straight edge, cylinder or cone surface).
bool AxisOfReference(Model& m, const ItemRef& r, geom::Vec3& point, geom::Vec3& direction);
// A frame whose z is the normal n, with x and y chosen from the world axes.
geom::Frame FrameFromNormal(const geom::Vec3& origin, const geom::Vec3& n);
// The section check of a sketched solid: a section (or, when useSketchAllowed, a sketch to use) whose profile
// gives faces; open chains only when openAllowed.
// `keepProfile`: the section keeps the loops and faces the check built for the regeneration that follows.
ProError CheckSketchedSolidSection(Feature& f, bool useSketchAllowed, bool openAllowed, ProErrorlist* errors,
                                   bool keepProfile = false);
// Whether a dimension of the feature already has this role (a kept dimension keeps its element).
bool HasDimensionRole(const Model& m, int feature, const DimensionRole& role);

}  // namespace simhost
