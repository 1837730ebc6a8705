// The part build driver: one v2 part document into one saved host part, node by node through the builders.
// [UI thread] One build at a time; the builders meet in the process-wide registries of export_common.h,
// which every run resets.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/detail/boolean.h"
#include "brimlet/run/part_run.h"
#include "platform/toolkit/pro_types.h"

// What a node builder is handed: the node (inside the run's own copy of the document) and the run.
struct PartNodeContext {
    ProMdl part = nullptr;
    std::u16string* mirrorMacro = nullptr;  // UI-macro text queued by mirror nodes
    unsigned char mirrorQueued = 0;         // set by the driver, cleared by a mirror built on the spot
    nlohmann::json* bodiesCopy = nullptr;   // null unless a temporary-part build may need the nodes
    nlohmann::json* bodies = nullptr;       // the document's "bodies"
    BooleanPlan* booleanPlan = nullptr;
    std::string templatePath;
    std::string targetPath;
    const NodeBuildRequests* requests = nullptr;  // never null during a run
};

typedef void (*PartNodeBuilder)(PartNodeContext& run, nlohmann::json& node);

// What the driver checks of a node of the kind after its builder ran (bits of PartNodeBuilderEntry::facts).
enum PartNodeFact : unsigned {
    kNodeChecked = 0,              // the feature count must grow, nothing more
    kNodeChecksExempt = 1u << 0,   // no feature or face check at all (datums, colours)
    kNodeMainFeature = 1u << 1,    // the node's own feature must be in the feature map, not only its datums
    kNodeChangesFaces = 1u << 2,   // features built without a face added or taken away are a gap
    kNodeShapeMeasured = 1u << 3,  // the solid's shape is measured before and after: the faces can stay
    kNodeCutLike = 1u << 4,        // adds or cuts material: may keep the face count (logged, not a gap)
};

struct PartNodeBuilderEntry {
    const char* type;       // the node's "type", compared exactly
    PartNodeBuilder build;  // null: the type's builder is not part of this engine yet
    unsigned facts = kNodeChecked;
};

// Every node type of the modelling language with its builder. A type found here without a builder, and a
// type not found, are logged as having no builder and built as nothing.
const std::vector<PartNodeBuilderEntry>& PartNodeBuilderTable();

// The type's row of the table, null when it has none.
const PartNodeBuilderEntry* FindPartNodeBuilderEntry(const std::string& type);

// [UI thread] A request's v2 part document, read and routed by the export request: refuses the legacy
// assembly form (-2) and builds the part; otherwise as ExportPartDocument.
int ExportRequestPart(const std::string& templatePath, const std::string& targetPath, nlohmann::json document);

// Drops the document's null members (the upstream's "no value"), with a log line when there were any.
void DropNullMembers(nlohmann::json& document);

// [UI thread] A part document file built as the export request builds its part: reads and parses it (a text
// that is no JSON document throws a nlohmann::json::exception), drops null members and runs
// ExportRequestPart; an assembly document is no part (-2). 0 when the part was built and saved.
int export_part(const std::string& templatePath, const std::string& targetPath, const std::string& inputPath);

// Number of features of the part (the visit's own status is ignored); -1 for a null part.
int CountFeatures(ProSolid part);

// The custom datum lookups handed to the reference parsers: false, outputs untouched, for an unknown id.
bool LookupCustomAxis(const std::string& id, double origin[3], double direction[3]);
bool LookupCustomPoint(const std::string& id, double position[3]);
