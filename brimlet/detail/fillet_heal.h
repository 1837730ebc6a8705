// Rounds that could not be built in the export session, and their repair on the saved part once control has
// gone back to the host (which heals the zero-width residual walls of coincident booleans on loading).
// [UI thread] Nothing here is locked.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/refs/edge_probe.h"
#include "platform/toolkit/pro_toolkit.h"

// One round still missing after the export session's retries.
struct PendingFilletHeal {
    std::string nodeId;
    std::string nodeName;
    double radius = 0;
    std::vector<zelto::Vec3> points;          // one locating point per wanted edge
    std::vector<zelto::FilletArcSpec> edges;  // the round builder's description of each wanted edge
    double deviation = 0;                     // reference edge off its own neighbouring faces, mm
    // The node's own warnings of the main pass: [warningsFrom, warningsTo) of the reply's warnings.
    std::size_t warningsFrom = 0, warningsTo = 0;
};

// Filled by the round builder during a top-level export; emptied at the start of every v2 request and moved
// whole into the fillet-reopen continuation by a successful part export.
extern std::vector<PendingFilletHeal> g_pendingFilletHeals;

// What one guarded round attempt works on and gives back.
struct FilletHealAttempt {
    ProSolid model = nullptr;
    const PendingFilletHeal* heal = nullptr;
    double pickTolerance = 0.05;  // mm
    bool tangentChain = true;
    struct Result {
        std::int32_t create = -999;
        std::int32_t featStatus = -1;
        std::int32_t featId = 0;  // the round's record does not report it; stays 0
        std::int32_t edgesTotal = 0;
        std::int32_t edgesRounded = 0;
        double farthestPick = -1.0;
    } result;
};

// The plain-function adaptor handed to the access-violation guard; `context` is a FilletHealAttempt.
void BuildConstantEdgeFilletThunk(void* context);

// Reloads the saved part at `path`, builds each pending round again, saves, and brings the reply up to date
// (warnings, and the verdict when one is given). Every exit leaves reply.skipped equal to its warnings.
// Removes from warnings the part driver's "built nothing" warnings of a node that was built after all: the driver
// names them by the node's id (another node's id may be this node's name). Answers the places they had, last first.
std::vector<std::size_t> DropBuiltNothingWarnings(std::vector<FeatureWarning>& warnings, const std::string& id);

void ReopenAndHealFillets(const std::string& path, const std::vector<PendingFilletHeal>& heals, zelto::Response& reply,
                          nlohmann::json* verdict, bool eraseAfter);
