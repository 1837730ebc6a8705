// The snapshot shell of a v2 part: every node checked against the STEP snapshot its document carries, nodes
// that did not build or do not match patched from the snapshots (F2-local, then F2-resync), patches that do
// not reconcile rolled back, and the report of it all. [UI thread] One context for the part being built.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

struct DegradeContext {
    bool active = false;
    std::map<std::string, std::string> forceLevel;
    std::string measureProbe = "both";
    bool dirty = false;
    nlohmann::json features = nlohmann::json::array();
    std::map<std::string, std::int32_t> byLevel;
    std::int32_t f0Nodes = 0;
    std::int32_t liveFeatures = -1;
    std::int32_t featTotal = -1;
    std::int32_t snapshotUnavailable = 0;
    std::int32_t rollbackDirty = 0;
    std::int32_t importNoSolid = 0;
    std::string prevSnapshot;
    double prevSnapshotVolume = -1.0;
    bool prevSnapshotVolumeKnown = false;
    std::int32_t localTried = 0, localOk = 0, localNoop = 0, localOwnSuppressed = 0, localCreatedSuppressed = 0,
                 localCascadeRefused = 0, localAccFallback = 0, resyncAccFallback = 0, localMergeNoop = 0;
    std::int32_t maxFeatureIdBefore = -1;
    std::int32_t resyncTried = 0, resyncOk = 0;
    std::map<std::string, std::int32_t> resyncFailWhy;
    std::set<std::string> failedResyncKeys;
    double snapshotAccuracyMm = -1.0;
    std::string accuracyNote;
    std::int32_t localFromEmpty = 0;
    std::int64_t importMs = 0, boolMs = 0, patchMs = 0, checkMs = 0;
    std::map<std::string, std::int32_t> localFailWhy;
    std::string templatePath;
    std::string targetPath;
    double volRel = 0.001;
    double cogMm = 0.5;  // millimetres; compared with the live centre converted to millimetres
    double facePct = 0.2;
    double areaRel = 0.001;
    double mmPerModelUnit = 1.0;  // of the live part, read by DegradeInit's caller through the alignment
    // Snapshot paths DegradeInit refused (not a regular file, or larger than the store's cap): the nodes that
    // name them count as nodes without a snapshot.
    std::set<std::string> refusedSnapshots;
};

// The shell of the part being built; a nested temporary-part build switches it off for its length.
extern DegradeContext degradeContext;

// One measurement of the live part against a node's snapshot.
struct SnapshotMeasure {
    bool built = false;
    bool pass = true;
    std::string note;
    double volRel = 0, cogDistMm = 0, faceRel = 0, areaRel = 0;
    double liveVolume = 0, snapVolume = 0, liveArea = 0, snapArea = 0;
    int liveFaces = -1, snapFaces = -1;
};

// Resets the context for one part from the document and the request's "options"; active when a node has a
// usable "snapshot". A snapshot that is not a regular file within the store's cap is refused with a warning on
// its node. model (may be null) gives the unit the snapshot values are compared in.
void DegradeInit(DegradeContext& context, const nlohmann::json& document, const nlohmann::json& request,
                 const std::string& templatePath, const std::string& targetPath, ProMdl model = nullptr);

// The node's "snapshot" file; empty when it has none or DegradeInit refused it.
std::string UsableSnapshotOf(const DegradeContext& context, const nlohmann::json& node);

double RelativeDifference(double a, double b);
SnapshotMeasure MeasureAgainstSnapshot(DegradeContext& context, ProSolid model, const nlohmann::json& node, bool built);
void RegenerateIfDirty(DegradeContext& context, ProSolid model);
int MaxFeatureId(ProSolid model);
void RecordLiveFeatureCounts(DegradeContext& context, ProSolid model);

// The node's level after its check and any patch: "F0", "F2-local" or "F2-resync".
std::string DegradeCheck(DegradeContext& context, ProSolid model, const nlohmann::json& node, const std::string& nodeId,
                         const std::string& nodeType, bool built);

// The reply's "report": {"summary", "features"}.
nlohmann::json DegradeReportJson(const DegradeContext& context);

// ---- STEP snapshots ---------------------------------------------------------------------------------

// The closure of the file's uncertainty entity in millimetres, or -1.0 with the reason in *note.
double ReadStepHeaderAccuracy(const std::string& path, std::string* note);

// Gives the model the snapshots' absolute accuracy in its own unit; true when the host took it. A host
// option the retry has to switch on is put back as it was.
bool AlignAccuracyToSnapshot(DegradeContext& context, ProSolid model, const std::string& tag);

// A temporary part beside the target holding the STEP file as an import feature; false with *error.
bool ImportStepToTempPart(DegradeContext& context, const std::string& stepPath, const std::string& tag, int sequence,
                          ProSolid* model, std::string* path, std::string* error, bool alignAccuracy);

// Owns one temporary part: erased from the session and its file registered for deletion on release.
class TempModelGuard {
public:
    TempModelGuard() = default;
    TempModelGuard(const TempModelGuard&) = delete;
    TempModelGuard& operator=(const TempModelGuard&) = delete;
    ~TempModelGuard() { Release(); }
    void Set(ProSolid model, const std::string& path) {
        Release();
        model_ = model;
        path_ = path;
    }
    ProSolid model() const { return model_; }
    void Release() noexcept;
    void Disown() {
        model_ = nullptr;
        path_.clear();
    }

private:
    ProSolid model_ = nullptr;
    std::string path_;
};

// ---- Patches --------------------------------------------------------------------------------------

bool PatchF2Local(DegradeContext& context, ProSolid model, const nlohmann::json& node, const std::string& nodeId,
                  std::string* reason);
bool PatchF2Resync(DegradeContext& context, ProSolid model, const nlohmann::json& node, const std::string& nodeId,
                   std::string* reason);
