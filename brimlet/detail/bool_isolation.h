// Bodies that hold an intersection ("boolType" "common"): planned before the node loop, then built whole
// through temporary parts and merged back into the target part. [UI thread] One plan per driver run.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

// The body chains of a document: node id -> its "boolType", and -> the first element of its "boolSolids".
struct BodyChains {
    std::map<std::string, std::string> boolTypeById;
    std::map<std::string, std::string> firstSolidById;
};

void BuildBodyChains(BodyChains* chains, const nlohmann::json& bodies);

// The id of the body's start node ("boolType" "new") reached from nodeId along the first "boolSolids"; ""
// when the chain leaves the document or loops.
std::string ResolveBodyStart(const BodyChains& chains, const std::string& nodeId);

// Bodies that the driver hands to BuildIsolatedBody instead of building their nodes one by one.
struct IsolationPlan {
    bool active = false;
    std::unordered_map<std::string, std::string> nodeBody;        // node id -> body id (every placed node)
    std::unordered_map<std::string, std::vector<int>> bodyNodes;  // body id -> positions in "bodies"
    std::set<std::string> isolatedBodies;                         // accepted; shrinks when a build fails
};

// True when "zelto_no_bool_common.txt" is in the deployment root.
bool IsBoolCommonIsolationDisabled();

// Fills the plan from the document's "bodies"; rejected bodies leave a note on featureWarnings.
void PlanBoolCommonIsolation(const nlohmann::json& bodies, IsolationPlan* plan);

// Builds one planned body in temporary parts and merges what is left into the part. 0 when at least one
// piece was merged; otherwise a non-zero status and the driver builds the body node by node.
int BuildIsolatedBody(ProMdl part, const nlohmann::json& bodies, const std::vector<int>& nodeIndices,
                      const std::string& bodyId, const std::string& templatePath, const std::string& targetPath);
