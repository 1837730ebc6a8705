// The engine's reply helpers and its process-wide state (one definition of each registry).
#include "brimlet/core/export_common.h"

#include "brimlet/assembly/asm_export.h"
#include "brimlet/core/relations.h"
#include "brimlet/detail/color.h"
#include "brimlet/detail/fillet_heal.h"
#include "brimlet/detail/pattern.h"
#include "brimlet/detail/round.h"
#include "brimlet/profile/helix.h"
#include "brimlet/profile/thread.h"
#include "brimlet/run/temp_part.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "brimlet/snapshot/degrade.h"
#include "common/v2_doc.h"

#include <utility>

// A warning nobody classified counts as lost geometry only at failure level; one with any other
// loss class does not count, whatever its level.
bool IsGeometryLoss(const FeatureWarning& warning) {
    return warning.lossClass == kLossGeometry ||
           (warning.lossClass == kLossNotClassified && warning.level == kLevelFailure);
}

// The returned reference points into the vector, so the next push may invalidate it. Finish any
// change to the entry before adding another.
FeatureWarning& PushFeatureWarning(std::vector<FeatureWarning>& list, const std::string& featName,
                                   const std::string& creoType, const std::string& reason, WarningClass cls,
                                   std::int64_t featId) {
    FeatureWarning w;
    w.featId = featId;
    w.featName = featName;
    w.creoType = creoType;
    w.reason = reason;
    w.level = cls.level;
    w.kind = cls.kind;
    w.lossClass = cls.lossClass;
    list.push_back(std::move(w));
    return list.back();
}

// Appends to the process-wide featureWarnings, which V2Reply copies into the reply.
FeatureWarning& PushFeatureWarning(const std::string& featName, const std::string& creoType, const std::string& reason,
                                   WarningClass cls, std::int64_t featId) {
    return PushFeatureWarning(featureWarnings, featName, creoType, reason, cls, featId);
}

const char* WarningKindName(std::int32_t kind) {
    switch (kind) {
        case kWarningSchemaGap: return "schemaGap";
        case kWarningUnread: return "unread";
        case kWarningFailed: return "failed";
        default: return "note";
    }
}

// Replaces the whole response, so output path, warnings and extras must be set after this call,
// never before.
void SetResponseOk(zelto::Response& response) { response = zelto::Response(); }

// Also starts from an empty response; callers add warnings or the unusableInput flag afterwards.
void SetResponseError(zelto::Response& response, std::int32_t code, const std::string& message) {
    response = zelto::Response();
    response.code = code;
    response.message = message;
}

std::unordered_map<std::string, int> featureMap;
std::unordered_map<std::string, int> sketchFeatureMap;
std::unordered_map<std::string, nlohmann::json> featureDataMap;
std::unordered_map<std::string, std::string> FeatureNameRegistry;
std::unordered_map<std::string, std::string> SketchFeatureNameRegistry;
std::unordered_map<std::string, nlohmann::json> SketchRotationAxisRegistry;
std::unordered_map<std::string, std::string> DatumPlaneNameCache;
std::unordered_map<std::string, std::string> CustomPlaneNameMap;
std::unordered_map<std::string, CustomPlaneRecord> CustomPlaneRegistry;
std::unordered_map<std::string, CustomAxisRecord> CustomAxisRegistry;
std::unordered_map<std::string, CustomPointRecord> CustomPointRegistry;
std::set<std::string> g_isolatedNodes;
std::map<std::string, std::string> g_isolatedNodeBody;
nlohmann::json lastGeometryVerdict = nlohmann::json::object();
std::string g_exportInputPath;
nlohmann::json g_exportRequest;
std::vector<FeatureWarning> featureWarnings;
PendingContinuation pendingContinuation;
nlohmann::json g_asmReport;
ExportDocOptions exportDocOptions;

// There is one slot, so a second call replaces a step that has not run yet. ScheduleTempSweep
// looks at the slot first for this reason.
void SetPendingContinuation(PendingContinuation continuation) { pendingContinuation = std::move(continuation); }

PendingContinuation TakePendingContinuation() {
    PendingContinuation taken = std::move(pendingContinuation);
    // A moved-from callable need not be empty, so the slot is nulled explicitly; otherwise the
    // same step could be taken twice.
    pendingContinuation = nullptr;
    return taken;
}

// A nested run keeps the four custom plane, axis and point maps, so entries made by the outer run
// still resolve. Everything else here is emptied even when nested, so an outer run cannot count on
// featureMap or the name registries afterwards. Warnings are not touched and go on collecting
// across runs.
void ResetRunState(bool nested) {
    DatumPlaneNameCache.clear();
    if (!nested) {
        CustomPlaneNameMap.clear();
        CustomPlaneRegistry.clear();
        CustomAxisRegistry.clear();
        CustomPointRegistry.clear();
    }
    SketchFeatureNameRegistry.clear();
    FeatureNameRegistry.clear();
    featureDataMap.clear();
    sketchFeatureMap.clear();
    featureMap.clear();
    zelto::g_deferredFillets.clear();
    g_isolatedNodes.clear();
    g_isolatedNodeBody.clear();
    g_mergeFeaturesByBody.clear();
    g_patternLeaders.clear();
    zelto::ResetColorState();
    ClearSketchDimRelations();
    zelto::ClearSketchDimRegistry();
    zelto::ClearHelixRegistries();
    zelto::ForgetThreadPicks();
}

// Full reset: the run state as for an outer run, plus what belongs to a request, such as warnings,
// pending heals, reports, options and the waiting continuation. BeginV2Request repeats only part
// of this.
void ResetEngineState() {
    ResetRunState(false);
    SketchRotationAxisRegistry.clear();
    featureWarnings.clear();
    degradeContext = DegradeContext();
    g_pendingFilletHeals.clear();
    g_asmFilletReopenQueue.clear();
    // Null rather than an empty object, because V2Reply takes any object here for an assembly
    // export.
    g_asmReport = nullptr;
    exportDocOptions = ExportDocOptions();
    lastGeometryVerdict = nlohmann::json::object();
    g_exportInputPath.clear();
    g_exportRequest = nullptr;
    pendingContinuation = nullptr;
    // Replaces the document itself, so pointers taken from its indexes must not be kept across a
    // reset.
    zelto::g_v2doc = zelto::V2Document();
    TempPartFiles().clear();
}
