// What the edge round (round.cpp) and its recovery (round_recovery.cpp) share: the round element tree's
// steps, the creation with its success test, the registration and the round's warnings. [UI thread]
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// The round builders' shared measures and the kind their warnings name.
constexpr double kStrictPick = 0.001;  // mm: a pick farther from its locating point is loose
constexpr double kTwinProbe = 0.01;    // mm: the probe distance of an edge's twin
constexpr char kRoundKindTag[] = "fillet";

// A warning of a "fillet" node (featName the name, else the id; creoType "fillet"; level, kind 0).
FeatureWarning& PushRoundWarning(const std::string& id, const std::string& name, const std::string& reason);

int RoundIntMemberOr(const nlohmann::json& node, const char* key, int def);
bool RoundBoolMemberTrue(const nlohmann::json& node, const char* key);

// Tree steps; an element that cannot be made is left out.
ProElement AddRoundSetHead(ProElement sets);  // 2102 with 2178 = 0 and 2177 → 2119 = 2
void AddRoundRadius(ProElement set, double radius);
void AddRoundTreeTail(ProElement root);  // 3042 = 0, 2113

// A creation that returned 0 but left an inactive feature or an unchanged face count, deleted again.
struct RoundFalseSuccess {
    bool happened = false;
    bool faceCountSame = false;
    int faceBefore = -1, faceAfter = -1;
    int status = 0;
    ProError deleted = PRO_TK_GENERAL_ERROR;
    int featId = -1;
};

struct RoundCreateOutcome {
    bool attempted = false;  // false: the part's selection could not be made
    ProError create = PRO_TK_GENERAL_ERROR;
    bool success = false;
    int featId = -1;
    RoundFalseSuccess falseSuccess;
};

// Creates the round from the tree (options {0}, flags 128), logs the creation through logCreate, dumps the
// error list and applies the success test.
RoundCreateOutcome CreateAndCheckRound(ProSolid solid, ProElement tree, const std::string& id,
                                       const std::function<void(ProError)>& logCreate);

// featureMap and featureNameMap after a successful creation; the name that was registered.
std::string RegisterRound(const std::string& id, const std::string& name, ProSolid solid, int featId);

}  // namespace zelto
