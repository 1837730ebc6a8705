// The builder of "hole" nodes: one host hole feature per location (the host's hole holds one place), each at
// a datum point made at a sketch vertex, on the surface or datum plane found there. [UI thread] Never fails
// the build: skipped locations and refused nodes leave warnings on featureWarnings and engine log lines.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Builds every location of the node into *part; the first location built registers the node in featureMap
// and FeatureNameRegistry.
void BuildHoles(const nlohmann::json& node, ProMdl* part);

// One hole at the model point (x, y, z); true when its feature was created. firstResolvedLocation switches
// the node-level reports on, so each is given once per node.
bool BuildOneHole(const nlohmann::json& node, ProMdl* part, double x, double y, double z, int locationIndex,
                  int locationCount, bool firstResolvedLocation);

// The placement reference of one hole at point p drilled along d (diameter D): the geometry at the point,
// else a plane normal to d found on a ring of probes around it, else a datum plane made through the point
// normal to d, named after planeName. Null when none was found (the reason is logged); the caller frees the
// selection.
ProSelection FindHolePlacement(ProMdl part, const double p[3], const double d[3], double D, const std::string& id,
                               const std::string& planeName);

}  // namespace zelto
