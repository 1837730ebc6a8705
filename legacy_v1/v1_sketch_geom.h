// What the v1 sketch builder does to a sketch node's geometry before it reaches the host: the mapping into
// the host section's frame, the snapping of arc ends onto their circles, and the coordinate filter.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_types.h"

// Rewrites the geometry from the document's sketch frame into the section's; records per sketch id whether
// the section's normal runs against the document's. False when the coordinates were left as they are.
bool V1MapSectionFrame(nlohmann::json& node, ProSection section, const std::string& name);

// Moves every arc's ends onto its circle and the line and arc ends that met them along.
void V1SnapArcEndpoints(nlohmann::json& node);

// Sketch coordinates unchanged, or rounded to 0.1 with "oldround.txt" present at first use.
double V1QuantiseCoord(double value);

// The angle reduced into [0, 2π).
double V1NormaliseAngle(double radians);
