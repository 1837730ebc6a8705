// What happens to a part after its last node: regeneration, save, the three feature status audits, the
// topology audit and geometry verdict, and the part's release from the session. [UI thread]
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/run/part_run.h"
#include "platform/toolkit/pro_types.h"

struct FeatureStatusAudit {
    int total = 0;      // features visited
    int bad = 0;        // features whose status is not ACTIVE
    std::string stage;  // "保存前", "再生后" or "保存后"
    std::string list;   // the first 8 non-ACTIVE features, "id(type,status=n)" joined by ","
};

// Audits every feature of the part; logs each non-ACTIVE one and a summary. A null part gives zeros and no
// log line.
FeatureStatusAudit AuditFeatureStatus(ProSolid part, const std::string& stage);

// The part driver's run state that the finishing reads.
struct PartFinishInput {
    ProMdl part = nullptr;
    std::u16string mirrorMacro;                                // UI-macro text queued by mirror nodes
    int mirrorMacroCount = 0;                                  // mirror nodes that queued text
    const std::vector<nlohmann::json>* nodeRecords = nullptr;  // the driver's per-node records
    int startFaces = -1;
    bool nested = false;     // a temporary-part build of the boolean engine
    PartRunOptions run;      // what the run's caller decided about the saved part
    std::string targetPath;  // the part's file, whose folder the save writes into
};

// Runs the finishing steps and stores the verdict in lastGeometryVerdict. 0, or the status of a failed
// ProMdlSave: a part that was not saved is not a success, though its warnings and verdict are all kept.
int FinishPart(const PartFinishInput& input);
