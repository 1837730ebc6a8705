// A run of the part driver as its callers see it: what they ask of single nodes and of the saved part, and the
// run itself. Declared below the builders and the assembly build, which start nested runs; the driver in
// pipeline/ defines it. [UI thread]
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/profile/revolve.h"

// What the caller of a run asks of single nodes beyond their JSON, by node id (a nested run building a node
// in a way its document cannot say).
struct NodeBuildRequests {
    std::map<std::string, zelto::RevolveOptions> revolve;
};

// What the caller of a run decides about the saved part as a whole.
struct PartRunOptions {
    bool asmPhase1 = false;  // the run builds a part of an assembly export's phase 1, which phase 2 places
};

// Whether the run builds a part of an assembly export's phase 1: its saved part then stays in the host session
// for phase 2 to place, and the assembly's finishing erases it.
bool IsAsmPhase1Running(const PartRunOptions& options);

// 0 when the part was built and saved whatever single nodes did; -1 the template could not be copied; -2 not
// a usable v2 document, or a model name that is too long or does not convert; otherwise the status of the
// failed retrieval or save. Exceptions of builders and of a node without a string "type" or "id" propagate.
// requests go to the builders of the nodes they name.
int ExportPartDocument(const std::string& templatePath, const std::string& targetPath, nlohmann::json document,
                       const NodeBuildRequests& requests = NodeBuildRequests());
int ExportPartDocument(const std::string& templatePath, const std::string& targetPath, nlohmann::json document,
                       const NodeBuildRequests& requests, const PartRunOptions& options);
