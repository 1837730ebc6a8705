// Merge-back of temporary parts: the general merge feature that adds, removes or intersects the solid of
// another part, the merge of one temporary part into another, and the measurement of a part by its path.
// [UI thread] Parts are addressed by file path; a temporary part is normally still in the session.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

// Material mode of a merge feature (element 3387).
enum GenMergeMode : int {
    kGenMergeRemove = 0,
    kGenMergeAdd = 1,
    kGenMergeIntersect = 2,
};

// Creates the merge feature in target referencing source as a whole part. -2 for a null model; the failed
// model-item or selection status; otherwise the creation's status (the feature goes to *feature only on 0).
// diagnostics (may be null) receives the status of every step reached.
int CreateGenMergeFeature(ProMdl target, ProMdl source, int mode, int option, ProFeature* feature = nullptr,
                          nlohmann::json* diagnostics = nullptr);
// The same with several sources in one feature (a source set for each, in order): the host adds or removes them
// all by one boolean. -2 also for an empty list.
int CreateGenMergeFeatureOfAll(ProMdl target, const std::vector<ProMdl>& sources, int mode, int option,
                               ProFeature* feature = nullptr, nlohmann::json* diagnostics = nullptr);

// Merges the part at srcPath into the part at dstPath, regenerates, checks and saves it. 0; -2 a path that
// is no model name; the retrieval's status (-1 when it gives no model); the creation's status; -1 when the
// regeneration or the new feature's status is bad (the destination then stays unsaved). *volumeOut (may be
// null) receives the destination's volume after the merge, 0 when it cannot be read, in every case past
// the creation.
int MergeTempParts(const std::string& dstPath, const std::string& srcPath, int mode, double* volumeOut = nullptr);
// The same with the parts at every path of srcPaths merged by one merge feature (CreateGenMergeFeatureOfAll).
int MergeTempPartsAll(const std::string& dstPath, const std::vector<std::string>& srcPaths, int mode,
                      double* volumeOut = nullptr);

// The part saved at the path, retrieved into the session: PRO_TK_BAD_ARGUMENT for a path that is no model name,
// the retrieval's status, or PRO_TK_GENERAL_ERROR when it gives no model.
ProError RetrieveSavedPart(const std::string& path, ProMdl* model);

// Volume (default coordinate system, model units) and outline of the part at the path; false, outputs
// untouched, when it cannot be retrieved or measured. Zero and negative volumes are answered as they are.
bool MeasureTempPart(const std::string& modelPath, double* volume, double outlineMin[3], double outlineMax[3]);
bool TempPartVolume(const std::string& modelPath, double* volume);

// The record AuditMergeFeatureVisitor sorts into: features wanted, found in the part, and not active.
struct MergeFeatureAudit {
    std::set<int> wanted;
    std::set<int> found;
    std::set<int> abnormal;
};

// ProSolidFeatVisit action over a MergeFeatureAudit; always continues.
ProError AuditMergeFeatureVisitor(ProFeature* feature, ProError status, ProAppData data);
