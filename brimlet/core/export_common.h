// The engine's records (reply, warning, export request, job, build result) and its process-wide state.
// Everything here is used on the host's user-interface thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

// One warning about one node. A warning is a geometry loss when lossClass is 2, or when lossClass is 0
// (not classified) and level is 3.
struct FeatureWarning {
    std::int64_t featId = -1;    // host feature id, -1 for none
    std::string featName;        // node name or id, or a label such as "part"
    std::string creoType;        // reporting builder or step ("fillet", "rotate", "document", ...)
    std::string reason;          // the Chinese explanation
    std::int32_t level = 0;      // severity
    std::int32_t kind = 0;       // 0 note, 1 schemaGap, 2 unread, 3 failed
    std::int32_t lossClass = 0;  // 0 not classified, 2 geometry loss, other values no loss
};

enum : std::int32_t {
    kWarningNote = 0,
    kWarningSchemaGap = 1,
    kWarningUnread = 2,
    kWarningFailed = 3,
};

enum : std::int32_t {
    kLossNotClassified = 0,
    kLossGeometry = 2,
};

enum : std::int32_t {
    kLevelNote = 0,
    kLevelFailure = 3,  // with the loss class not classified, a geometry loss
};

// How a warning counts: its level, kind and loss class together.
struct WarningClass {
    std::int32_t level = kLevelNote;
    std::int32_t kind = kWarningNote;
    std::int32_t lossClass = kLossNotClassified;
};
// A note of information (every number 0): what a builder's warning is unless it says otherwise.
constexpr WarningClass kNoteWarning{kLevelNote, kWarningNote, kLossNotClassified};
// A node that left nothing behind: level 3, kind failed, so the loss rule counts it as a geometry loss.
constexpr WarningClass kFailedWarning{kLevelFailure, kWarningFailed, kLossNotClassified};
// A node's members or copies left out of the model: failed, and said as lost geometry.
constexpr WarningClass kLostWarning{kLevelFailure, kWarningFailed, kLossGeometry};

// The one way to record a warning about a node: appended to featureWarnings (or to `list`) and answered, so
// that a caller can quote its reason in a log line.
FeatureWarning& PushFeatureWarning(const std::string& featName, const std::string& creoType, const std::string& reason,
                                   WarningClass cls = kNoteWarning, std::int64_t featId = -1);
FeatureWarning& PushFeatureWarning(std::vector<FeatureWarning>& list, const std::string& featName,
                                   const std::string& creoType, const std::string& reason,
                                   WarningClass cls = kNoteWarning, std::int64_t featId = -1);

// The loss rule above.
bool IsGeometryLoss(const FeatureWarning& warning);

// "schemaGap", "unread", "failed"; every other kind "note".
const char* WarningKindName(std::int32_t kind);

namespace zelto {

// The engine's reply record, one per request; moved, never shared.
struct Response {
    std::int32_t code = 0;  // 0 success, negative request error
    std::string message = "ok";
    std::string outputPath;
    std::int64_t features = 0;
    std::int64_t skipped = 0;  // equals warnings.size() by protocol
    std::vector<FeatureWarning> warnings;
    nlohmann::json extra;        // null until a member is added: "geometryVerdict", "report", "files"
    bool unusableInput = false;  // refused for its document: no JSON document, or none that can be modelled
};

}  // namespace zelto

// Reset every field to its default (code 0, "ok").
void SetResponseOk(zelto::Response& response);
// Reset every field, then set code and message.
void SetResponseError(zelto::Response& response, std::int32_t code, const std::string& message);

// The export request that the build entry hands to the export request handler.
struct EngineRequest {
    std::string action = "export";
    std::string templatePath;  // part template; empty when none was found
    std::string targetPath;    // ".prt" path, or a folder for a v1 assembly
    std::string input;         // job file holding the document text
    std::string docName;       // assembly export's document name; empty from the build entry
    nlohmann::json request;    // the same as JSON ("action", "input", "targetPath"[, "templatePath"])
};

namespace ondrel {

// The result handed to the panel's completion callback.
struct EngineBuildResult {
    bool ok = false;  // code == 0
    std::int32_t code = 0;
    std::string outputPath;
    std::string message;
    std::string kind;  // "v1-assembly", "v1-part", "v2" or empty
    std::int64_t features = 0;
    std::int64_t skipped = 0;
    std::int32_t warnings = 0;   // number of warnings of the reply
    bool unusableInput = false;  // the document could not be used at all (the reply's, or the entry's refusal)
};

// One build kept alive across scheduled steps; held by shared ownership, one reference per posted task.
struct Job {
    std::function<void(const EngineBuildResult&)> done;  // called once per build
    zelto::Response response;
    std::function<void(zelto::Response&)> continuation;  // next step; empty when none
    EngineBuildResult result;
    std::string targetPath;
    std::int32_t rounds = 1;
};

}  // namespace ondrel

// ---- Process-wide engine state ------------------------------------------------------------------------
// Per run: cleared at the start of every part driver run. Top-level: cleared only when that run is not a
// nested temporary-part build.

struct CustomPlaneRecord {
    double origin[3] = {0, 0, 0};
    double normal[3] = {0, 0, 1};  // unit, "reverse" already applied
};

struct CustomAxisRecord {
    double origin[3] = {0, 0, 0};
    double direction[3] = {0, 0, 1};        // unit
    double sourceDirection[3] = {0, 0, 0};  // the source primitive's own direction, when it differs
    bool hasSourceDirection = false;
};

struct CustomPointRecord {
    double position[3] = {0, 0, 0};
};

// Assembly export options refilled from each request.
struct ExportDocOptions {
    bool tolerateMissingPart = false;
    std::string docName;
    std::string asmTemplatePath;
    std::string documentDir;  // folder of the document the user gave; empty for the panel's documents
};

typedef std::function<void(zelto::Response&)> PendingContinuation;

extern std::unordered_map<std::string, int> featureMap;                             // per run: node id -> feature id
extern std::unordered_map<std::string, int> sketchFeatureMap;                       // per run: sketch id -> feature id
extern std::unordered_map<std::string, nlohmann::json> featureDataMap;              // per run: node id -> node copy
extern std::unordered_map<std::string, std::string> FeatureNameRegistry;            // per run: node id -> host name
extern std::unordered_map<std::string, std::string> SketchFeatureNameRegistry;      // per run
extern std::unordered_map<std::string, nlohmann::json> SketchRotationAxisRegistry;  // per run
extern std::unordered_map<std::string, std::string> DatumPlaneNameCache;            // per run
extern std::unordered_map<std::string, std::string> CustomPlaneNameMap;             // top-level
extern std::unordered_map<std::string, CustomPlaneRecord> CustomPlaneRegistry;      // top-level
extern std::unordered_map<std::string, CustomAxisRecord> CustomAxisRegistry;        // top-level
extern std::unordered_map<std::string, CustomPointRecord> CustomPointRegistry;      // top-level
extern std::set<std::string> g_isolatedNodes;                                       // per run
extern std::map<std::string, std::string> g_isolatedNodeBody;                       // per run: node id -> body id
extern nlohmann::json lastGeometryVerdict;                                          // {} at every part export
extern std::string g_exportInputPath;                                               // set at every part export
extern nlohmann::json g_exportRequest;                                              // copy of the current request
extern std::vector<FeatureWarning> featureWarnings;                                 // per v2 request
extern PendingContinuation pendingContinuation;                                     // emptied by every take
extern nlohmann::json g_asmReport;                                                  // per v2 request
extern ExportDocOptions exportDocOptions;                                           // per v2 request

// [UI thread] The engine's one pending-continuation slot: what a request or a step leaves to run as the job's
// next step once control has been back with the host. Setting replaces what was pending; taking empties it.
void SetPendingContinuation(PendingContinuation continuation);
PendingContinuation TakePendingContinuation();

// [UI thread] What one part build owns: the node and sketch registries, the deferred rounds, the isolated
// nodes, the sketch dimensions and helices; the custom datum registries only in a top-level run, since a
// nested temporary-part build sees and extends those of the run that started it.
void ResetRunState(bool nested);

// [UI thread] Everything a request leaves in the engine's process-wide state: what ResetRunState clears, the
// sketch rotation axes, the request's warnings, options, reports, queues and continuation, the last verdict, the
// document view and the list of temporary part files (their files are left alone). Test fixtures call it between
// cases.
void ResetEngineState();

// Other names under which parts of the engine know two of the registries.
inline std::unordered_map<std::string, std::string>& CustomPlaneNameRegistry = CustomPlaneNameMap;
inline std::unordered_map<std::string, std::string>& featureNameMap = FeatureNameRegistry;
