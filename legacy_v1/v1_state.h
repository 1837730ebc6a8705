// The legacy v1 engine's process-wide state: the registries of the part being built, the datum plane caches,
// the report under construction, the models to release and the switches set by the engine start-up.
// [UI thread] only; nothing is locked.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "legacy_v1/v1_engine.h"
#include "platform/toolkit/pro_types.h"

// One datum plane of the template copy: {p : normal · p = d}.
struct V1TemplatePlane {
    std::u16string name;
    double normal[3] = {0, 0, 1};
    double d = 0;
    ProModelitem item{};
};

// Registries of the current part, keyed by node id.
extern std::unordered_map<std::string, int> g_v1FeatureMap;              // node id -> main feature id
extern std::unordered_map<std::string, std::string> g_v1FeatureNameMap;  // node id -> feature name (first kept)
extern std::unordered_map<std::string, std::string> g_v1SketchMap;       // sketch id -> feature name (first kept)
extern std::unordered_map<std::string, nlohmann::json> g_v1NodesById;    // node id -> node copy (last kept)
extern std::unordered_map<std::string, bool> g_v1SketchNormalFlipped;    // never emptied
extern std::vector<std::string> g_v1ExpandedMirrors;
extern nlohmann::json* g_v1CurrentSequences;  // the part's "sequences" during the node loop, else null

// Datum plane caches of the current part.
extern std::unordered_map<std::string, std::string> g_v1ThreePointPlaneCache;
extern std::map<std::u16string, std::u16string> g_v1OffsetPlaneCache;
extern std::vector<V1TemplatePlane> g_v1TemplatePlanes;
extern std::set<int> g_v1TemplateFeatureIds;

// Report and models.
extern nlohmann::json g_v1Report;
extern std::string g_v1ReportPath;
extern std::vector<ProMdl> g_v1CreatedModels;
extern bool g_v1TrackCreatedModels;

// What a v1 run and its report leave behind: the registries of the part (the sketch normals included), the
// datum plane caches, the template's planes and features, the expanded mirrors, the report and its path. The
// models made stay in their list (V1EraseCreatedModels), the switches as they were set. Test fixtures call it
// between cases; the part driver empties its registries itself as it goes.
void V1ResetState();

// Switches and callback set from outside the engine.
extern bool g_v1KeepModelsInSession;
extern V1PumpCallback g_v1PumpCallback;
extern bool g_v1AcceptUnmeasuredVolume;
