// The builder of "sketch" nodes: one host datum-curve feature per sketch, its section filled from the
// node's geometry in the frame the host chose, registered for the profile builders.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_types.h"

namespace zelto {

// [UI thread] Builds the sketch node into the part *model (node modified in place: coordinates rewritten
// into section coordinates). Writes sketchFeatureMap / SketchFeatureNameRegistry; a sketch that cannot be
// built is reported (featureWarnings, engine log) and skipped. Malformed entity members that normalisation
// would have refused raise JSON exceptions.
void BuildSketch(nlohmann::json& node, ProMdl* model);

}  // namespace zelto
