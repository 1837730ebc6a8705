// The registries of the engine that a nested run of the part driver resets or fills, and their restoration
// once that run is over. [UI thread]
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/relations.h"
#include "brimlet/profile/helix.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "brimlet/snapshot/degrade.h"
#include "common/v2_doc.h"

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
    std::vector<std::size_t> droppedNodePlaces;
    bool unitBound = false;
    bool unitGuardWarned = false;
};

// Puts every member back. Never throws.
void RestoreExportState(ExportStateSnapshot& snapshot) noexcept;

// How many registry entries the snapshots of this process have copied so far.
std::size_t ExportStateEntriesCopied();
