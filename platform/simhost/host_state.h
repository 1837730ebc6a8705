// Internal state of the simulated host: the model (host_model.h), the handle records (host_handles.h), the
// element-tree helpers (element_tree.h), the feature kinds (feature_kinds.h) and what the host's sources share
// beyond them. Only the host's own sources include this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/simhost/element_tree.h"
#include "platform/simhost/feature_kinds.h"
#include "platform/simhost/host_model.h"

namespace simhost {

// Files.
std::string NormalizePath(const std::string& p);

// Model files from outside (model_vetting.cpp). A model file whose contents the host did not write in this
// session is opened first by `open` in a bounded child (geom::RunInChild), with every model its open brings in;
// a child that crashes, runs out of its time or memory or is ended by the host's stop refuses the file, with its
// reason (which the host's retrieve says on standard error). Otherwise the child hands back each model it opened
// as it held it after the open: while the object lives, the caller takes that model (TakeModel) in place of
// opening the file, and the models the child brought in come to the host's open the same way, without a child
// of their own. A model the child does not hand back (one that keeps no built part, one whose open brought
// other models in or had a reader refuse something, one its open left as its file's text brings it, which the
// caller opens as the child did without evaluating anything), and the host's own files, the caller opens itself.
// In the child, every open goes on there, and says the model it made (Opened).
class VettedOpen {
public:
    // `text`: the file's contents as the caller read them, which it opens when it takes no model.
    VettedOpen(const std::string& file, const std::string& text, const std::function<ProError()>& open);
    ~VettedOpen();
    VettedOpen(const VettedOpen&) = delete;
    VettedOpen& operator=(const VettedOpen&) = delete;
    bool Refused() const { return refused_; }
    const std::string& Reason() const { return reason_; }
    // Whether the file came from outside: its contents are none the host wrote in this session.
    bool FromOutside() const { return outside_; }
    // The model the child handed back for this file, named `name`, its built part restored and nothing of it
    // evaluated; null when the caller opens the file's text itself. Taken once.
    std::unique_ptr<Model> TakeModel(const std::u16string& name) const;
    // The model the open of this file made, as it stands once the open is done, and whether the open changed it
    // from what the file's text brings (evaluated features, values its relations set). In the child; elsewhere
    // nothing.
    void Opened(const Model& m, bool changed) const;
    // For a file from outside, the budget of all the evaluations of the model it opens as (OutsideBudget): a
    // file the host saved of a model from outside has that model's, which its open here was charged to; any
    // other has one of its own, its open's child charged to it. Null for the host's own files.
    std::shared_ptr<OutsideBudget> Budget() const;

    // Whether the file is one the host saved of a model from outside (FromOutside too): it opens without a child,
    // and its open's evaluations come within that model's budget.
    bool SavedFromOutside() const { return budget_ != nullptr; }
    // Why the host's own open of `file` after its child stopped past its bound (OutsideWorkPastBound).
    std::string PastBound(const std::string& file) const;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t keep_;
    std::uint64_t bytes_;
    std::size_t at_ = kNone;  // the file among the child's opens
    bool refused_ = false;
    bool outside_ = false;
    std::string reason_;
    std::shared_ptr<OutsideBudget> budget_;  // of the model the host saved this file of
    std::int64_t spentMs_ = 0;               // what this open's child took
    // While the host opens the file itself after its child came through: the bound of its own work (what the child
    // left of the budget), and the bound there was before.
    bool bounding_ = false;
    std::int64_t hostLeftMs_ = 0;
    bool boundWasOn_ = false;
    std::chrono::steady_clock::time_point boundWasUntil_;
};

// The host saved `m` as a model file with these contents: the host's own file, or, for a model from outside,
// one that stays outside input with the model's budget (VettedOpen).
void NoteSavedModelFile(const std::string& text, const Model& m);

// The host's own work on a model from outside after a child came through it (RunBoundedForModel) stops at its next
// step once it is past what the model's budget has left: the step asks whether it is, and if so throws
// OutsideWorkPastBound after leaving its model with the features from there still to regenerate.
struct OutsideWorkPastBound {};
bool HostStepPastBound();

// The evaluation `work` of a model from outside (Model::outsideBytes), run first in a child bounded as the open of
// its file was (geom::RunInChild, with the same memory and at most half the time left of the model's budget);
// only once the child came through is it done in the host, with the shapes the child's readers read, within the
// rest of the budget. False, with the child's reason and nothing done in the host, when the child did not (its
// time, its memory, a crash): the evaluation is refused. Once one was refused or the budget is spent, every later
// evaluation of the model, its copies and its saved files is refused at once with the same reason. False as well
// when the host's own work ran past the budget and stopped at a step (HostStepPastBound). The host's own models,
// every evaluation inside a child and every one the host makes within work a child came through, run `work` at
// once.
bool RunBoundedForModel(const Model& m, const std::function<void()>& work, std::string& reason);

// Features and regeneration. False when the regeneration of a model from outside was refused
// (RunBoundedForModel): the model stays as it was, the changes not regenerated yet kept as such, and the reason
// is said on the host's standard error.
bool Regenerate(Model& m, size_t from);
// How many regenerations that evaluated features the session made, of any model, counted from one (a model not
// evaluated yet holds zero).
std::uint64_t EvaluationCount();
// The regeneration from the assembly's component at `index` after an edit that left every component where it
// was: when no model was evaluated since the assembly's last evaluation and the constraints of every component
// the regeneration would solve again hold where it stands, what the assembly holds is what the regeneration
// would give, and it is kept as it is; otherwise the regeneration is made (Regenerate).
bool RegenerateUnmoved(Model& m, size_t index);
// Whether the regeneration from the assembly's feature at `index` would give what the assembly holds, as
// RegenerateUnmoved finds it. `given`, when not null, is the component there, which its evaluation puts at
// `givenAt` from where it stands now: the components evaluated before it see it where it stands, those after it
// at `givenAt`, where it is left.
bool StandsAsEvaluated(Model& m, size_t index, Feature* given, const double (*givenAt)[4]);
// To be called once the constraints of the component at `index` are set again (StandsAsEvaluated).
void ConstraintsSetAgain(Model& m, size_t index);
// Drops the results a later regeneration can do without (see features.cpp).
void KeepResults(Model& m);
// The components an assembly's last regenerations left to be placed again (Model::pendingFrom) placed, so that
// the model holds what a regeneration of it to the end would have given; nothing when none are left. Every
// toolkit call but those that read no result of the model (PendingResultsWait) brings every model up first.
// The results are what the model's regeneration gives, whenever they are read: catching them up changes nothing
// the model says, so a model read as it stands may be brought up.
void CatchUpResults(const Model& m);
// The assemblies whose components wait to be placed again (Model::pendingFrom): each may have gone since.
inline std::vector<Model*>& ModelsWaiting() {
    static std::vector<Model*> waiting;
    return waiting;
}
void CatchUpAllResults();
// Whether the toolkit function of this name may be called while results wait: it reads no part a regeneration
// gives, and whatever it regenerates begins no later than the components left waiting.
bool PendingResultsWait(const char* function);
// The items of `type` (surface, edge, curve, quilt) the feature made that the part after it holds.
std::vector<int> OwnItems(const Feature& f, int type);
std::u16string DefaultFeatureName(const Model& m, const Feature& f);
ProError CheckItemName(const std::u16string& name);
const Datum* FindDatum(const Model& m, int itemType, int itemId, const Feature** owner = nullptr);
Feature* FeatureOfItem(Model& m, int itemType, int itemId);
bool ItemExists(Model& m, int type, int id);

// Feature patterns (kind_pattern.cpp). Reads a pattern tree as the host takes it, on the part as it stands in
// `shape`: 0 and the places of the pattern, or the refusal status with the reason.
struct PatternPlaces {
    int type = PRO_PAT_DIRECTION;
    int count[2] = {1, 1};
    geom::Vec3 step[2];             // direction patterns: spacing × unit direction (reversed when flipped)
    geom::Vec3 axisPoint, axisDir;  // axis patterns: the axis, and the signed turn from one place to the next
    double increment = 0;
    std::vector<geom::Vec3> stations;  // curve patterns: each place's shift from the first
};
ProError ReadPatternTree(Model& m, const geom::Shape& shape, const ProElementHandle* root, PatternPlaces& out,
                         std::string& why);
// Where a member of a pattern goes, from its leader's pattern tree as it stands now.
bool MemberPlacement(Model& m, const Feature& member, const geom::Shape& prev, FeaturePlace& at, std::string& why);

// Sweeps (kind_sweep.cpp): the swept solid of the tree on prev (its table row is EvalSweep).
bool EvaluateSweep(Model& m, const Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error);

// Sections.
ProSectionHandle* SectionOfTree(const ProElementHandle* tree);  // the live section under [447, 458], or null
geom::Section ToGeomSection(const ProSectionHandle& s);
std::shared_ptr<ProSectionHandle> NewSection(const geom::Frame& frame);

// Parameters, relations and dimensions.
bool SameNameNoCase(const std::u16string& a, const std::u16string& b);
ProError CheckSymbolName(const std::u16string& name);  // parameter names and dimension symbols
Parameter* FindParameter(Model& m, const std::u16string& name);
Dimension* FindDimension(Model& m, int id);
Dimension* FindDimensionBySymbol(Model& m, const std::u16string& symbol);
ProElementHandle* DimensionElement(Model& m, const Dimension& d);
// The id in its feature's section of a section dimension (the last step of its role); -1 for the others.
int SectionDimensionId(const Dimension& d);
// The value of a dimension, from its tree element or from its feature's section; false when it has none.
bool DimensionValueOf(Model& m, const Dimension& d, double& value);
// Gives a dimension a new value (refused values answer the section's status); the geometry follows at the
// next regeneration.
ProError AssignDimensionValue(Model& m, const Dimension& d, double value);
// Whether the dimension can take the value (a section dimension checks its kind's range).
bool DimensionAccepts(Model& m, const Dimension& d, double value);
// Solves a section whose driving dimensions changed; false when it cannot be solved.
bool SolveChangedSection(ProSectionHandle& s, std::string& error);
// The feature and model whose tree holds this live section, or null.
Feature* SectionOwner(const ProSectionHandle* s, Model** model);
// Notes that the feature's tree holds its section, for SectionOwner.
void NoteSectionOwner(Model& m, Feature& f);
void SyncDimensions(Model& m);  // dimensions follow the features' trees; ids and symbols are kept
// The feature at `index` and those after it may give other dimension roles than at the last sync (their
// trees were replaced or evaluated again, or they went).
void DimensionRolesMayChangeFrom(Model& m, size_t index);
void MarkDimensionChanged(Model& m, const Dimension& d);
// Syntax check of relation lines; false with the reason.
bool CheckRelations(const std::vector<std::u16string>& lines, std::string& error);
// Evaluates the model's relations and applies them to parameters and dimensions, all or nothing.
bool RunRelations(Model& m, std::string& error);
// Names assigned by the model's relations (upper case).
std::set<std::string> RelationTargets(const Model& m);
void AddTemplateParameters(Model& m);

// Assemblies (assemblies.cpp). The geometry of a component feature: the placed copy of its model's solid.
bool EvaluateComponent(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error);
// The session model a component feature places, retrieved from its file when the session lacks it; null, with the
// reason in *why when there is one, when it cannot be placed.
// A component named by its name alone is looked up on the host's search path: its working folder, then the
// folder of the assembly's own file.
Model* ComponentModel(const Model& assembly, const Feature& f, std::string* why = nullptr);
// Whether the model is one of the assemblies whose components are being placed (during their evaluation).
bool BeingPlaced(const std::u16string& name, int type);
// Whether any assembly's components are being placed.
bool PlacingAny();
// Marks a model and, for an assembly, the models its components place, for erasure.
void MarkErasure(Model& m);
// Brings a model in from its file (or finds it in the session) while a model is being evaluated: unlike a
// retrieve asked for by the toolkit, it leaves the erasures queued so far for later (session.cpp). With `confined`
// (a path a model file names) it reads only a model file below the folders a model file may read. It refuses an
// assembly being placed; why, when given, receives the reason of a failure other than a model without a file.
ProError RetrieveDuringEvaluation(const std::u16string& nameOrPath, int fileType, bool confined, ProMdl* mdl,
                                  std::string* why = nullptr);
// Solves the component's constraints from its current placement; true with the placement updated when they
// can all hold, false with the placement unchanged. References read from a file get their models here.
bool SolveComponentConstraints(Model& assembly, Feature& component, std::vector<ComponentConstraint>& set,
                               std::string& why);
// Whether an evaluation of the component would leave it where it stands: it has no constraints, its model adds
// no geometry, or its constraints solved from its placement give that placement again (the placement is kept).
bool ComponentStaysPut(Model& assembly, Feature& component);
// Where an evaluation of the component would leave it, from where it stands (its placement is kept).
void PlacementOnEvaluation(Model& assembly, Feature& component, double out[4][4]);

// General merge features (kind_merge.cpp): another part's solid merged in, the whole part mirrored, or the
// material of chosen features mirrored (kind_feature_mirror.cpp; the user interface's mirror tool makes them).
// A mirror tree: 3182 its kind, 3161 what is mirrored (the part, or the features), 3162 the plane.
enum : int {
    kElemMirrorKind = 3182,
    kElemMirrorItems = 3161,
    kElemMirrorPlane = 3162,
    kMirrorKindFeatures = 1,
    kMirrorKindWholePart = 4,
};
bool EvaluateGenMerge(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error);
bool IsWholePartMirrorTree(const ProElementHandle* tree);
bool IsFeatureMirrorTree(const ProElementHandle* tree);
// The status a solid merge of this tree is refused with at its creation (a test's script), or 0.
ProError ScriptedMergeRefusal(const ProElementHandle* tree);
bool EvaluateFeatureMirror(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error);
// A datum plane of the part, or a planar face of the solid before the mirror.
bool MirrorPlaneOf(Model& m, const ItemRef& r, const geom::Shape& prev, geom::Frame& out);

// Windows.
bool IsDisplayed(const Model* m);
void ForgetWindowsOf(const Model* m);

// Files the host reads (host_files.cpp). The largest model file the host reads, and the largest STEP or IGES file
// a model file's import reads.
constexpr std::uint64_t kMaxModelFileBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxImportFileBytes = std::uint64_t{256} << 20;
// Reads the regular file the path names, at most maxBytes of it, from the one descriptor its name gave; with
// `underFolders`, only a file that lies below the folders SetImportFolders named (when it named any). False with
// the reason otherwise: a missing file, a device, a pipe or a folder, a file outside the folders or too large.
bool ReadHostFile(const std::string& path, std::uint64_t maxBytes, bool underFolders, std::string& bytes,
                  std::string& why);
// Whether a folder may be looked into for a file ReadHostFile reads with `underFolders`.
bool MayLookIn(const std::string& folder);

// Models in files.
// Whether a model's file keeps its built part beside its features: every feature's state, datums and own items,
// and the final geometry. A part with changes not yet regenerated, or whose features name items of other models
// (which may have changed by the time it is read back), keeps none and is regenerated when it is read.
bool KeepsBuilt(const Model& m);
std::string ModelToJson(const Model& m);
// The same text; *readsBack says whether ModelFromJson would take that text back (JSON has no NaN or infinity:
// such a number is written as null, and a model does not read null where it keeps a number).
std::string ModelToJson(const Model& m, bool* readsBack);
// With `built`, the part the file keeps is restored as well (each feature's state and the final geometry),
// and *built says whether it was; without it, or when the file keeps none, the model needs regenerating.
bool ModelFromJson(const std::string& text, Model& m, std::string& error, bool* built = nullptr);
// A copy of a model of the session into `to`, as the model's file would bring it back, except that what the
// session holds is taken from the model, not read again: kept import shapes, the extra data and, for a part its
// file would keep built, every feature's state, datums, own items and kept results (*built says whether), so
// that it answers as the model does without being evaluated again. False with the reason when the model's tree
// does not read back.
bool CopyModel(const Model& from, Model& to, std::string& error, bool* built);
void MakeTemplateModel(Model& m, const std::string& kind);

}  // namespace simhost
