// Temporary parts: nodes of the running build built alone into a separate part by a nested run of the part
// driver, with the process-wide registries saved around that run, and the request-wide list of temporary
// files deleted at the end of the request. [UI thread] Nested runs are plain recursive calls.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/snapshot/degrade.h"
#include "brimlet/profile/helix.h"
#include "brimlet/core/relations.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "common/v2_doc.h"

struct NodeBuildRequests;

// Per run: body or boolean node id -> the GEN_MERGE features that brought its geometry into the part.
extern std::map<std::string, std::vector<int>> g_mergeFeaturesByBody;

// The folder of a path (before its last '\' or '/', separator excluded); "." when it has none.
std::string DirectoryOfPath(const std::string& path);

// The next temporary part beside the target: <folder>\zeltotmp<N>.prt, N counting from 1 for the whole
// process (never reused, not even by a later request).
std::string TempPartPath(const std::string& targetPath);

// The first node of "bodies" whose "id" equals id, copied into *out; false when there is none.
bool FindNodeJson(const nlohmann::json& bodies, const std::string& id, nlohmann::json* out);

// Appends to *out the nodes that `node` needs in a sub-document (its sketches, a sweep's or loft's profile
// and path with the sketch under a helix, a hole's location sketches), each id once across calls (*seen).
void CollectNodeDependencies(const nlohmann::json& bodies, const nlohmann::json& node, std::set<std::string>* seen,
                             nlohmann::json* out);
// The hole part of that closure; seen may be null (then nothing is de-duplicated).
void AddHoleLocationSketches(const nlohmann::json& bodies, const nlohmann::json& node, std::set<std::string>* seen,
                             nlohmann::json* out);

// Builds the listed nodes, in order and as one body, into a new temporary part: 0 with its path in *tempPath;
// -2 an empty list; -4 no dependency node found or a listed node missing; else the nested run's status (its
// file is then registered for deletion). overrides (may be null) maps node ids to the nodes to use instead;
// requests (may be null) go to the builders of the nodes they name.
int MakeTempPartFromNodes(const nlohmann::json& bodies, const std::vector<std::string>& nodeIds,
                          const std::string& templatePath, const std::string& targetPath, std::string* tempPath,
                          const nlohmann::json* overrides = nullptr, const NodeBuildRequests* requests = nullptr);
// The same for one node given as JSON, without overrides and without log lines.
int MakeSingleNodeTempPart(const nlohmann::json& bodies, const nlohmann::json& node, const std::string& templatePath,
                           const std::string& targetPath, std::string* tempPath);

// The registries a run of the part driver resets or fills, captured on construction. The custom datum
// registries, the warning list, the geometry verdict and the temporary file list are shared with nested runs
// and not part of it.
struct ExportStateSnapshot {
    ExportStateSnapshot();

    std::unordered_map<std::string, std::string> datumPlaneNames;
    std::unordered_map<std::string, std::string> sketchFeatureNames;
    std::unordered_map<std::string, std::string> featureNames;
    std::unordered_map<std::string, nlohmann::json> featureData;
    std::unordered_map<std::string, nlohmann::json> sketchRotationAxes;
    std::unordered_map<std::string, int> sketchFeatures;
    std::unordered_map<std::string, int> features;
    bool nested = false;
    std::set<std::string> isolatedNodes;
    std::map<std::string, std::string> isolatedNodeBody;
    std::map<std::string, std::vector<int>> mergeFeaturesByBody;
    std::map<std::string, std::vector<std::int32_t>> patternLeaders;
    int wholeModelColorState = 0;
    std::string wholeModelColorNodeId;
    std::map<std::string, std::string> coloredIsolatedBodies;
    std::vector<nlohmann::json> deferredFillets;
    DegradeContext degrade;
    std::map<std::string, HelixAxis> helixAxes;
    std::map<std::string, HelixRecord> helixRecords;
    zelto::V2Document document;
    // The outer build reads these after a nested run too (a sweep along an earlier helix, the relations step
    // at its end), so they are kept like the rest: the helix registries (above), the sketch-dimension
    // relations, the parameter names and the sketch-dimension registry.
    std::vector<SketchDimRelation> sketchDimRelations;
    std::map<std::string, std::string> relationParamNames;
    std::map<std::string, std::vector<zelto::SketchDimEntry>> sketchDimRegistry;
    // The document's reading state that a nested ingest starts afresh.
    std::size_t warningFlushIndex = 0;
    bool unitBound = false;
    bool unitGuardWarned = false;
};

// Puts every member back. Never throws.
void RestoreExportState(ExportStateSnapshot& snapshot) noexcept;

// True for the length of a nested temporary-part run.
bool IsNestedTempPartBuild();

// The request's temporary files, in registration order (duplicates allowed).
std::vector<std::string>& TempPartFiles();
void RegisterTempPartFile(const std::string& path);

// At the end of every request: deletes the registered files with their numbered versions (unless
// "zelto_keep_bool_tmp.txt" is in the deployment root), empties the list and erases the temporary models
// from the session (they go when control returns to the host).
void CleanupTempParts();
void EraseTempPartsInSession();

// Part models of the session whose name starts with "zeltotmp" (or "ZELTOTMP"); 0 when the list fails.
int CountTempPartsInSession();
