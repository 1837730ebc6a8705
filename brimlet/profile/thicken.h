// The "thicken" builder: the picked solid faces copied into a quilt by a surface copy, and the quilt thickened
// on one side or symmetrically, adding or removing material.
// [UI thread] Never fails the build: refusals and failures become warnings; a built thicken is registered in
// featureMap under the node's id.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

void BuildThicken(const nlohmann::json& node, ProMdl* part);

}  // namespace zelto
