// The builder of "draft" nodes: the faces found for "draftFaces" tilted by "angle" about the face found for
// "neutralPlane", as one host draft feature. [UI thread] Never fails the build: faces that are not found and
// refused nodes leave warnings on featureWarnings and engine log lines.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Builds the node into *part; a created draft is entered in featureMap under the node's id.
void BuildDraft(const nlohmann::json& node, ProMdl* part);

}  // namespace zelto
