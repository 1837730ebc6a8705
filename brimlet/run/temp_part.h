// Temporary parts: nodes of the running build built alone into a separate part by a nested run of the part
// driver, with the process-wide registries saved around that run, and the request-wide list of temporary
// files deleted at the end of the request. [UI thread] Nested runs are plain recursive calls. Declared below the
// builders that start them; defined with the part driver in pipeline/.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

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
// How many nodes the lookups of FindNodeJson have looked at so far in this process.
std::size_t NodesLookedAtById();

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
