// Feature patterns: what the "linearArray", "polarArray" and "curveArray" builders share (the array type, the
// source list, the axis ladder, the loop over the source features, the members' self-check and the registry of
// the features each pattern node leads) and the three builders. [UI thread] Never fails the build: every
// refusal is a FeatureWarning and an engine log line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

// Per run: pattern node id -> host ids of the features its patterns lead, in the order patterned, each once.
extern std::map<std::string, std::vector<std::int32_t>> g_patternLeaders;

namespace zelto {

void BuildLinearArray(const nlohmann::json& node, ProMdl* part);
void BuildPolarArray(const nlohmann::json& node, ProMdl* part);
void BuildCurveArray(const nlohmann::json& node, ProMdl* part);

// One FeatureWarning of the pattern code (featId -1, levels 0).
void PatternWarn(const std::string& creoType, const std::string& featName, const std::string& reason);

// "solid" refuses the node (false); "feature" or no "arrayType" builds; any other value warns and builds.
bool CheckArrayType(const nlohmann::json& node, const std::string& creoType, const std::string& id,
                    const std::string& name);

// The string elements of "arrayFeature", in order; empty when it is missing or not an array.
std::vector<std::string> ReadArrayFeatureIds(const nlohmann::json& node);

// The registered host names of the sources ("" where none is registered).
std::vector<std::string> SourceNames(const std::vector<std::string>& ids);

// The direction ("direction1") or axis ("axis", with the part) of a pattern: origin and unit direction; false
// when the node is given up (reported here).
bool ResolveArrayAxis(const nlohmann::json& node, const char* key, const std::string& creoType, const std::string& id,
                      const std::string& name, bool forAxisPattern, double origin[3], double direction[3], ProMdl part);

// After a pattern was created: counts its members that are not active and reports them.
void CheckPatternInstances(ProFeature* leader, const std::string& nodeName, const std::string& sourceId);

// Appends the id of the visited item to the std::vector<int> handed as data; goes on.
ProError AppendGeomitemIdToVector(ProGeomitem* item, ProError status, ProAppData data);

// Appends the feature id to the node's leaders unless it is there already (ids below 1 and empty node ids are
// not recorded).
void RecordPatternLeader(const std::string& nodeId, int featureId);

// The loop over the sources of an axis or curve pattern: each source found, patterned with the tree, checked,
// recorded and renamed name + "-" + its index; sources that cannot be found or patterned are reported with the
// kind's texts and cost only their own pattern.
struct LeaderLoopTexts {
    const char* tag;           // "polarArray" / "curveArray"
    const char* notFoundLog;   // format of (name, i, id)
    const char* notFoundWarn;  // format of (id, count)
    const char* lostCopies;    // the end of the failed-creation warning
    // The ERROR line of a failed creation: (source index, the source's feature id, status).
    std::function<std::string(int, int, int)> failureLog;
};
void PatternEverySource(ProMdl part, ProElement tree, const std::string& nodeId, const std::string& name,
                        const std::vector<std::string>& ids, const std::vector<std::string>& names, int count,
                        const LeaderLoopTexts& texts);

}  // namespace zelto
