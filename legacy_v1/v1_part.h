// The v1 part build driver and its node dispatch. [UI thread] only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_types.h"

// Copies the template over the target part path, opens it, rewrites the document, builds every node of
// "sequences", regenerates, audits and saves the part and writes the report. 0 when the part was saved with a
// positive volume; -1 or -2 or the host's status otherwise. Exceptions of a node are contained at the node;
// those of the passes, the audit or the report leave the driver (the decimal-places option is restored).
int V1BuildPart(const std::string& templatePath, const std::string& targetPath, nlohmann::json document);

// The builder of a node type; null when the type has none (the node is then logged and skipped).
typedef void (*V1NodeBuilder)(nlohmann::json& node, ProMdl* part);
V1NodeBuilder V1FindBuilder(const std::string& type);

// Whether the dispatch marks the type as solid: its feature adds to or cuts the solid. False for a type the
// dispatch does not know.
bool V1IsSolidFeatureType(const std::string& type);

// The model name the target path gives the part (last component without its extension), as wide text.
std::u16string V1ModelNameOfPath(const std::string& targetPath);
