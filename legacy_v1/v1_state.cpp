/*
 * Defines the engine's process-wide variables and the function that puts the per-run ones back to
 * their starting values. The setters and getters at the end touch only the switches and the pump
 * callback, which V1ResetState leaves as they are. Code elsewhere in the engine also reads and
 * writes these variables directly, so a reset in the middle of a build takes the registries away
 * from under it.
 */
#include "legacy_v1/v1_state.h"

#include "legacy_v1/v1_extrude.h"

std::unordered_map<std::string, int> g_v1FeatureMap;
std::unordered_map<std::string, std::string> g_v1FeatureNameMap;
std::unordered_map<std::string, std::string> g_v1SketchMap;
std::unordered_map<std::string, nlohmann::json> g_v1NodesById;
std::unordered_map<std::string, bool> g_v1SketchNormalFlipped;
std::vector<std::string> g_v1ExpandedMirrors;
// Borrowed: the reset sets it to null without deleting, so the JSON it points to belongs to
// whoever set it.
nlohmann::json* g_v1CurrentSequences = nullptr;

std::unordered_map<std::string, std::string> g_v1ThreePointPlaneCache;
std::map<std::u16string, std::u16string> g_v1OffsetPlaneCache;
std::vector<V1TemplatePlane> g_v1TemplatePlanes;
std::set<int> g_v1TemplateFeatureIds;

// Starts as an empty object and is reset to one, so a report without entries is written as {} and
// not as null.
nlohmann::json g_v1Report = nlohmann::json::object();
std::string g_v1ReportPath;
std::vector<ProMdl> g_v1CreatedModels;
bool g_v1TrackCreatedModels = false;

bool g_v1KeepModelsInSession = false;
V1PumpCallback g_v1PumpCallback = nullptr;
bool g_v1AcceptUnmeasuredVolume = false;

void V1ResetState() {
    g_v1FeatureMap.clear();
    g_v1FeatureNameMap.clear();
    g_v1SketchMap.clear();
    g_v1NodesById.clear();
    g_v1SketchNormalFlipped.clear();
    g_v1ExpandedMirrors.clear();
    g_v1CurrentSequences = nullptr;
    V1ForgetTopoReferences();
    g_v1ThreePointPlaneCache.clear();
    g_v1OffsetPlaneCache.clear();
    g_v1TemplatePlanes.clear();
    g_v1TemplateFeatureIds.clear();
    g_v1Report = nlohmann::json::object();
    g_v1ReportPath.clear();
}

void V1SetKeepModelsInSession(bool keep) { g_v1KeepModelsInSession = keep; }
bool V1KeepModelsInSession() { return g_v1KeepModelsInSession; }
void V1SetPumpCallback(V1PumpCallback callback) { g_v1PumpCallback = callback; }
V1PumpCallback V1GetPumpCallback() { return g_v1PumpCallback; }
void V1SetAcceptUnmeasuredVolume(bool accept) { g_v1AcceptUnmeasuredVolume = accept; }
bool V1AcceptUnmeasuredVolume() { return g_v1AcceptUnmeasuredVolume; }
