// The builder of "chamfer" nodes: one chamfer over the edges the selectors pick, in one of three dimension
// schemes (equal distances, two distances, distance and angle). The unequal schemes take a reference surface
// per set from each edge's two faces; a 45° chamfer on right-angled edges and two equal distances are built
// as equal distances. A dead chamfer is deleted again; a chamfer the host refuses is tried once more with
// strict picking. [UI thread] Never fails the build: what it cannot build leaves a warning and a log line.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Builds the node into *part; registers the feature in featureMap under the node id.
void BuildChamfer(const nlohmann::json& node, ProMdl* part);

// One host chamfer set: its reference surface (none for equal distances) and the positions in "chamferTopos"
// of the edges it chamfers.
struct ChamferRefSet {
    ProSelection referenceSurface = nullptr;
    int surfaceId = -1;
    std::vector<int> positions;
};

// The reference surfaces of an unequal-leg chamfer: one set per surface in order of first appearance. A
// reason (the planning warning's last part) when no set could be made; dropped edges are counted.
struct ChamferPlan {
    std::vector<ChamferRefSet> sets;
    int dropped = 0;
    std::string reason;
};
ChamferPlan PlanChamferReferenceSurfaces(const nlohmann::json& node, double leg1, double leg2, ProMdl* part,
                                         std::string reason);
void FreeChamferPlan(ChamferPlan& plan);

// Whether every edge item of the node lies within 0.1° of a right angle (at least one measured); *worst is the
// measured angle farthest from 90°, or the first one that is not a right angle.
struct ChamferDihedralContext {
    const nlohmann::json* node = nullptr;
    std::string id;
    ProMdl* part = nullptr;
};
bool MeasureChamferEdgeDihedrals(const ChamferDihedralContext& context, double* worst);

}  // namespace zelto
