// The "rib" builder: a profile rib from named geometries of an earlier sketch, grown in the sketch's plane until
// it meets the solid and merged with it.
// [UI thread] Never fails the build: refusals and failures become warnings; a built rib is registered in
// featureMap under the node's id.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

void BuildRib(const nlohmann::json& node, ProMdl* part);

// The member as a double when it is a JSON number, else dflt; no unit conversion.
double JsonNumberOr(const nlohmann::json& object, const char* key, double dflt);

}  // namespace zelto
