// The builder of "shell" nodes: the solid hollowed to one wall thickness and opened at the faces the
// selectors pick, or closed when none is picked. [UI thread] Never fails the build: what it cannot build leaves
// a warning and a log line; a shell that is built is registered in featureMap.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Builds the node into *part. A shell the host leaves dead is deleted again.
void BuildShell(const nlohmann::json& node, ProMdl* part);

}  // namespace zelto
