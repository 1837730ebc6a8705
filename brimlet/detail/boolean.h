// Standalone "boolean" nodes: planned before the node loop (their operand bodies deferred to them), then
// built by combining the operand bodies in temporary parts and merging the result into the target part.
// [UI thread] One plan per top-level driver run; a nested run plans nothing.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/detail/bool_isolation.h"
#include "platform/toolkit/pro_toolkit.h"

struct BooleanPlanEntry {
    std::string id;
    std::string name;
    std::string booleanType;
    std::vector<std::string> targetBodies;
    std::vector<std::string> toolBodies;
    bool planned = false;
    std::string reason;  // the first rule that failed; empty when planned
};

struct BooleanPlan {
    bool active = false;
    std::map<std::string, BooleanPlanEntry> entries;              // boolean node id -> entry
    std::map<std::string, std::vector<std::string>> bodyNodeIds;  // body id -> its node ids, document order
    std::set<std::string> satisfiedBooleans;                      // fuses that already hold in the part
    std::map<std::string, std::string> nodeToBoolean;             // deferred node id -> boolean node id
};

// Clears *out; true with an empty list when the member is absent or null, true with its strings when it is an
// array of strings; false with the reason in *err otherwise (the strings before the bad element stay).
bool ReadBodyRefList(const nlohmann::json& node, const char* key, std::vector<std::string>* out, std::string* err);

// The control file in the deployment root (the bare name when the root is unknown) opens for reading.
bool BooleanControlFileExists(const char* fileName);

// A note on featureWarnings (creoType "boolean") and the same text at ERROR.
void PushBooleanWarning(const std::string& featName, const std::string& reason);

// Fills the plan from the document's "bodies". The JSON library's type error propagates for nodes of another
// shape than the language's.
void PlanStandaloneBooleans(const nlohmann::json& bodies, const IsolationPlan& isolation, BooleanPlan* plan);

// One temporary part of a boolean node.
struct OperandPart {
    std::string bodyId;
    std::string path;
    double volume = 0;
};

struct BooleanTempParts {
    std::vector<OperandPart> targets;
    std::vector<OperandPart> tools;
    std::vector<OperandPart> pieces;
    std::vector<std::string> discarded;
};

// Appends every path of targets, tools, pieces, then discarded to the request's temporary files.
void RegisterTempPartFiles(const BooleanTempParts& parts);

// Builds a "boolean" node: 0 when satisfied already, when the result is empty (reported) or when at least one
// piece was merged; -1 when the operands or the reduction failed or nothing was merged; -4 no plan entry;
// -58 the node abstained. Everything that matters is reported on featureWarnings.
int BuildBooleanNode(ProMdl part, const nlohmann::json& bodies, BooleanPlan* plan, const std::string& nodeId,
                     const std::string& templatePath, const std::string& targetPath);
