// The assembly export: a two-phase job (every part first, then the assemblies once control has been back
// with the host), the session hygiene between the phases, component placement and patterns, and the
// assembly report. [UI thread] Everything here runs on the host's user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/detail/fillet_heal.h"
#include "common/units.h"
#include "platform/toolkit/pro_toolkit.h"

// ---- Job records ----------------------------------------------------------------------------------------

struct AsmPartRecord {
    std::string partId;
    std::string name;
    std::string modelName;
    std::string outputPath;
    bool isAssembly = false;
    bool ok = false;
    std::int32_t code = -1;
    std::string source;  // "inline", the external uri, or "" for an invalid ref
    std::uint64_t filesIndex = 0;
    nlohmann::json doc;
    std::unordered_map<std::string, int> featureIds;  // featureMap right after the part build
    ProMdl phase1Model = nullptr;
    bool unbuildable = false;
};

struct PendingSubAssembly {
    std::string partId;
    std::string docPath;
    std::string modelName;
};

struct AsmFilletReopenEntry {
    std::string partPath;
    std::uint64_t filesIndex = 0;
    std::vector<PendingFilletHeal> heals;
};

struct AsmJobState {
    std::string partTemplatePath;
    std::string asmTemplatePath;
    std::string targetDir;
    std::set<std::string> usedModelNames;  // lower-case keys
    std::map<std::string, AsmPartRecord> partRecords;
    std::vector<std::string> docStack;
    std::vector<ProMdl> heldModels;
    nlohmann::json files = nlohmann::json::array();
    std::int32_t partsExported = 0;
    std::int32_t partsFailed = 0;
    std::int32_t subAssemblies = 0;
    double matrixResidualMax = 0.0;
    std::int32_t depth = 0;
    std::int32_t matesApplied = 0, matesReverted = 0, matesSkipped = 0, patternsCreo = 0, patternsExpanded = 0;
    std::set<ProMdl> preparedModels;
    std::vector<PendingSubAssembly> pendingSubAssemblies;
    std::vector<std::string> flushDummyFiles;
    // The user's models: in the session before the request began. They are never erased by the job and do
    // not make the session count as unclean; their names are not handed out to the job's models.
    std::set<ProMdl> userModels;
    // Folders that external documents and the assembly template may be read from.
    std::vector<std::string> allowedFolders;
    // The top document's path as the request names it (the job file) and the folder of the document the
    // user gave, against which the top document's relative part paths resolve ("" when there is none).
    std::string topDocumentPath;
    std::string documentDir;
};

struct AsmJob : std::enable_shared_from_this<AsmJob> {
    AsmJobState state;
    nlohmann::json doc;
    std::string inputPath;
    std::string assemblyName;
    std::string outputDir;
    std::vector<AsmFilletReopenEntry> filletReopenQueue;
    std::int32_t phase1Done = 0;
    std::int32_t sessionYields = 0;
    std::uint32_t startTick = 0;

    // However the job ends, its flush dummies go with it.
    ~AsmJob();
    void Continue(zelto::Response& reply);
    int RunPhase1();
    int RunPhase2(ProMdl* out);
};

// The continuation that carries the job from one step to the next.
struct AsmJobContinuation {
    std::shared_ptr<AsmJob> job;
    void operator()(zelto::Response& reply) const;
};

// Sweeps the host's by-products from the folder once control has returned to the host.
struct AsmByproductSweep {
    std::string folder;
    void operator()(zelto::Response& reply) const;
};

extern std::vector<AsmFilletReopenEntry> g_asmFilletReopenQueue;
extern std::uint32_t g_asmFlushCounter;

// ---- Export job -------------------------------------------------------------------------------------------

// 0 when phase 1 ran or was deferred (the job goes on in continuations); -1 no output folder; -4 no usable
// assembly template; otherwise the status of phase 1.
int ExportAssembly(const std::string& partTemplatePath, const std::string& targetDir, const nlohmann::json& doc,
                   const std::string& inputPath);
void PostAsmContinuation(const std::shared_ptr<AsmJob>& job);
void FinishAsmJob(AsmJob& job, int status, zelto::Response& reply, std::size_t warnFrom);
void EraseAsmSession(AsmJob& job, ProMdl top, const std::string& label);

// ---- Assembly document and part export ------------------------------------------------------------------

int ExportAssemblyParts(AsmJobState& state, const nlohmann::json& doc, const std::string& docPath,
                        const std::string& asmName, bool* aborted);
int ExportAssemblyPart(AsmJobState& state, const nlohmann::json& definition, const nlohmann::json& doc,
                       const std::string& docPath);
bool LoadExternalPartDocument(const AsmJobState& state, const std::string& baseDir, const std::string& uri,
                              std::string* path, nlohmann::json* doc, std::string* error);
// Whether the path lies inside one of the folders the request allows (after "." and ".." are resolved).
bool PathInsideAllowedFolders(const AsmJobState& state, const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
std::string ToLowerCopy(const std::string& text);
bool IsAbsoluteDocumentPath(const std::string& path);

// Makes the folder the host's working folder for the scope's life.
class ScopedWorkDir {
public:
    explicit ScopedWorkDir(const std::string& folder);
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

private:
    bool armed_ = false;
    ProCharType saved_[PRO_PATH_SIZE] = {};
};

// ---- Session hygiene ---------------------------------------------------------------------------------------

struct SessionModel {
    std::string name;
    ProMdl model = nullptr;
};

struct SessionInventory {
    std::vector<SessionModel> parts;
    std::vector<SessionModel> assemblies;
};

void ListSessionModels(ProMdlType type, std::vector<SessionModel>* models);
// The session's models; the user's models (given) are left out.
SessionInventory TakeSessionInventory(const std::set<ProMdl>* userModels = nullptr);
void LogSessionInventory(SessionInventory* inventory, const std::string& label,
                         const std::set<ProMdl>* userModels = nullptr);
bool IsFlushDummyName(const std::string& name);
bool IsSessionInventoryClean(const SessionInventory& inventory);
void CleanAsmSession(const SessionInventory& inventory, const std::string& label,
                     const std::set<ProMdl>* userModels = nullptr);
bool FlushEraseQueue(AsmJob& job, const std::string& label);
bool FlushEraseQueue(AsmJobState& state, const std::string& label);
// The folder of the flush dummies, created: "zelto_flush" in the user's temporary folder; "" when that folder
// is not known (the dummies then go into the job's output folder).
std::string FlushDummyFolder();
// Deletes the flush dummies the job made and forgets them.
void DeleteFlushDummies(AsmJobState& state);
bool InventoryHoldsModel(const SessionInventory& inventory, ProMdl model);
std::string JoinSessionPartNames(const SessionInventory& inventory);
std::size_t SessionPartCount(const SessionInventory& inventory);

// ---- Report -------------------------------------------------------------------------------------------------

struct PlacementCounters {
    std::int32_t instances = 0, assembled = 0, failed = 0, suppressed = 0, fixedDeclared = 0;
};

nlohmann::json WarningToJson(const FeatureWarning& warning);
nlohmann::json WarningsToJson(const std::vector<FeatureWarning>& list, std::size_t from, std::size_t to);
nlohmann::json BuildAsmReport(const AsmJob& job, int status, bool pending);
int ComponentSummaryToJson(AsmJobState& state, std::size_t filesIndex, std::size_t warnStart, int status,
                           const PlacementCounters& counters, const nlohmann::json& components);
// Pushes a warning of creoType "assembly" and logs its reason at ERROR or WARN; answers the warning pushed.
FeatureWarning& AddAsmWarning(const std::string& featName, const std::string& reason, bool isError);

// ---- Assembly build, placement, patterns, mates --------------------------------------------------------------

struct ComponentPlacement {
    std::string id, name, partId;
    int featId = -1;
    ProMdl model = nullptr;
    bool isAssembly = false;
    bool assembled = false;
    bool suppressed = false;
    bool fixed = false;
    double matrix[16] = {};
    std::string fromPattern;
    std::int64_t patternIndex = 0;
};

struct AsmMateContext {
    ProMdl assembly = nullptr;
    const std::map<std::string, std::unordered_map<std::string, int>>* partFeatureMaps = nullptr;
    double translationFactor = 1.0;
    double modelMm = 1.0;
    double docMm = 1.0;
    std::map<std::string, const nlohmann::json*> partDocuments;
    std::vector<ComponentPlacement>* placements = nullptr;
    // The places of the placements by id (the first of an id), taken up as placements are added.
    mutable std::unordered_map<std::string, std::size_t> placementIndex;
    mutable std::size_t placementsIndexed = 0;
};

int BuildAssembly(AsmJob& job, const nlohmann::json& doc, const std::string& source, const std::string& asmName,
                  ProMdl* out);
std::string MakeUniqueModelName(const std::string& preferred, const std::string& fallbackId, const char* kind,
                                std::set<std::string>& used);
LengthUnit ResolveAsmDocLengthUnit(const nlohmann::json& doc);
double AssemblyModelMmFactor(ProMdl assembly, const char* asmName);

bool ReadComponentMatrix(const nlohmann::json& element, double matrix[16], std::string* err);
void PlaceComponent(AsmJob& job, const nlohmann::json& element, ProMdl assembly, double translationFactor,
                    double modelMm, nlohmann::json* componentRecords, PlacementCounters* counters,
                    std::vector<ComponentPlacement>* placements);

int ExpandComponentPatterns(const nlohmann::json& doc, nlohmann::json& components, std::vector<std::string>& notes);

// The components of a list by id (the first of an id), taken up as components are appended to the list.
class ComponentIdIndex {
public:
    explicit ComponentIdIndex(const nlohmann::json& components) : components_(components) {}
    const nlohmann::json* FindComponentById(const std::string& id);

private:
    const nlohmann::json& components_;
    std::unordered_map<std::string, std::size_t> places_;
    std::size_t indexed_ = 0;
};

// How many components the patterns' lookups have indexed so far.
long ComponentsIndexedForPatterns();

bool ResolvePatternAxis(const nlohmann::json& axisRef, ComponentIdIndex& components, double point[3],
                        double direction[3], std::string* err);
void RotateMatrixAboutAxis(const double seed[16], const double origin[3], const double unitDirection[3],
                           double angleDeg, double out[16]);
bool ReadMatrix16(const nlohmann::json& component, double out[16]);
bool ReadVec3(const nlohmann::json* field, double out[3]);
bool ReadNumberOrValue(const nlohmann::json* field, double* out);
void RotateDirectionByMatrix(const double m[16], const double in[3], double out[3]);

void ApplyAssemblyMates(AsmMateContext& ctx, const nlohmann::json& asmDoc, nlohmann::json& receipt);
void ApplyFixedComponents(AsmMateContext& ctx, const std::set<std::string>& appliedInstances, nlohmann::json& receipt);
int VerifyPlacementsAfterRegen(AsmMateContext& ctx, nlohmann::json& receipt);
