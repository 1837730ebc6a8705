// The builder of "fillet" nodes: one constant-radius round over the edges the selectors pick, the retry
// ladder when the host refuses it (loose picks dropped, no tangent extension with twin edges, a round between
// the faces of each edge), the deferred retry after the whole-model regeneration and the hand-over of rounds
// still missing to the repair after the reply.
// [UI thread] Never fails the build: a round that cannot be built leaves warnings on featureWarnings and lines
// in the engine log; a round that is built is registered in featureMap and featureNameMap.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/refs/edge_probe.h"
#include "common/ref_parse.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Copies of "fillet" nodes that failed every rung of their main pass; cleared at the start of every run of the
// part driver and drained by RetryDeferredFillets, which builds each again as a deferred run.
extern std::vector<nlohmann::json> g_deferredFillets;

// The member of a queued copy where the part driver notes the node's own warnings of the main pass, as the pair of
// indexes [first, end) in the run's warnings.
inline constexpr char kWarningSpanKey[] = "__warningSpan";

// How a run of the builder on a node is asked for.
struct FilletRun {
    int rung = 0;             // 0 a main pass (and its retry ladder), 1 or 2 an edge rung of that ladder
    bool deferred = false;    // the deferred retry or the last attempt: no second deferral, no repeated warning
    bool quiet = false;       // the deferred retry's first round: a round over no edge says nothing yet
    int mainArcSiblings = 0;  // an edge rung: the extra segments of whole circles its main pass collected
};

// One run of the builder on the node; an edge rung that built its round tells in *dropped (may be null) how
// many loose picks it left out.
void BuildFillet(nlohmann::json& node, ProSolid* part, const FilletRun& run = FilletRun(), int* dropped = nullptr);

// The part driver's call for a "fillet" node: the main pass under the access-violation guard. A main pass
// that the host breaks off with an access violation is queued for the deferred retry like one that failed
// every rung.
void BuildFilletGuarded(nlohmann::json& node, ProSolid* part);

// The capture record of SehBodyBuildFillet and the callback the guard runs.
struct FilletBuildCall {
    FilletBuildCall(nlohmann::json* n, ProSolid* p) : node(n), part(p) {}
    nlohmann::json* node = nullptr;
    ProSolid* part = nullptr;
    FilletRun run;
    int dropped = 0;  // out: what an edge rung left out
};
void SehBodyBuildFillet(void* context);

// Retry rung 3: one round set per pair of faces that meet at the picked edges. True when a round was created,
// found active with a changed face count, and registered.
bool FilletSurfSurf(nlohmann::json& node, ProSolid* part, const std::string& id, const std::string& name,
                    double radius);

struct FilletSurfSurfCall {
    nlohmann::json* node = nullptr;
    ProSolid* part = nullptr;
    const std::string* id = nullptr;
    const std::string* name = nullptr;
    double radius = 0;
    bool result = false;
};
void SehBodyFilletSurfSurf(void* context);

// After the whole-model regeneration: builds every deferred round again (guarded); in a top-level run, those
// still missing become pending repairs, the others get their last attempt at once.
void RetryDeferredFillets(ProSolid* part);

// The circle or arc an edge selector describes; the empty record (axis (0, 0, 1)) for anything else.
FilletArcSpec ArcSpecOfSelector(const TopoEdgeSelector& selector);

}  // namespace zelto
