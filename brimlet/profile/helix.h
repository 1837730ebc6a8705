// The "helix" builder and its registries: a helix node becomes a datum curve from an equation in the part's
// coordinate system; its axis and equation are kept for the sweep builder, which orients its profile by the
// axis and can rebuild the helix as consecutive segments.
// [UI thread] The registries are emptied by the part driver at the start of every run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

struct HelixAxis {
    double axisFoot[3] = {0, 0, 0};
    double axisDir[3] = {0, 0, 1};
};

// What the helix builder leaves for segmenting: the equation, its frame and the analytic curve
// axisFoot + radius·(cos θ·zeroDir + sin θ·quarterDir) + t·axialLength·axisDir, θ = startAngleDeg + t·sweepDeg.
struct HelixRecord {
    int csysId = 0;
    std::string equation;
    std::string label;
    double axisFoot[3] = {0, 0, 0};
    double zeroDir[3] = {1, 0, 0};
    double quarterDir[3] = {0, 1, 0};
    double axisDir[3] = {0, 0, 1};
    double radius = 0;
    double startAngleDeg = 0;
    double sweepDeg = 0;
    double axialLength = 0;
};

extern std::map<std::string, HelixAxis> g_helixAxes;
extern std::map<std::string, HelixRecord> g_helixRecords;

namespace zelto {

void BuildHelix(const nlohmann::json& node, ProMdl* part);

// False, outputs untouched, for an id the helix builder did not register.
bool LookupHelixAxis(const std::string& helixId, double foot[3], double direction[3]);
void ClearHelixRegistries();

// The registered helix again as `count` consecutive datum curves "<label>_SEG<k>", each checked against the
// analytic helix to 1e-6. True with their ids in order; false with the reason and nothing left in the model.
bool BuildHelixSegments(ProMdl part, const std::string& helixId, int count, std::vector<int>& featureIds,
                        std::string& error);

// The analytic point of a record at the whole helix's parameter t in [0, 1].
void HelixRecordPoint(const HelixRecord& record, double t, double out[3]);

// Visit action: keeps the first item's id (data: HelixFirstItem) and goes on.
struct HelixFirstItem {
    int id = -1;
    bool found = false;
};
ProError CaptureFirstGeomItem(ProGeomitem* item, ProError status, ProAppData data);

}  // namespace zelto
