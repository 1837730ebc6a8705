// The "sweep" builder: a profile sketch swept along a trajectory (a sketch, or a helix node's curve, whole or
// in segments) into one host sweep, protrusion or cut. The host places a sweep's section in a frame of its
// own at the trajectory's start, so the builder first makes an incomplete sweep to read that frame, rebuilds
// the profile sketch in it and then makes the complete sweep on the rebuilt sketch.
// [UI thread] Never fails the build: what it cannot build becomes warnings; a built sweep is registered in
// featureMap under the node's id.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ref_parse.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

void BuildSweep(const nlohmann::json& node, ProMdl* part);

// Kind 4 (helix), or a TopoEdge whose parent is a helix node.
bool CurveRefIsHelix(const CurveRef& ref);

// Warning (featId -1, creoType "sweep") with the node id appended, and the same text in the ERROR log.
void PushSweepWarning(const std::string& id, const std::string& name, const std::string& reason);

// ---- element tree, creation and section frame --------------------------------------------------------

// What BuildSweep gathered for the node it builds; reset at its start.
struct SweepBuildState {
    int solidType = PRO_FEAT_PROTRUSION;
    int removeMaterial = PRO_REV_MATERIAL_ADD;  // PRO_REV_MATERIAL_REMOVE for "boolType" "remove"
    int thin = 0;
    int frameSetup = PRO_FRAME_NORM_ORIGIN;  // PRO_FRAME_KEEP_ORIENTATION or PRO_FRAME_PIVOT_DIR
    bool helixTrajectory = false;
    bool helixAxisKnown = false;
    double axisFoot[3] = {0, 0, 0};
    double axisDirection[3] = {0, 0, 1};
    std::string lastFailure;  // the last failure only logged so far, for the node's give-up warning
};
extern SweepBuildState g_sweepBuildState;

struct SweepCreateContext {
    ProError* status = nullptr;
    const std::vector<ProSelection>* paths = nullptr;
    ProSelection pivot = nullptr;
    std::string nodeId;
    std::string nodeName;
    ProMdl part = nullptr;
    ProFeature* feature = nullptr;  // zeroed by the caller before the first pass
};

struct SweepFrameContext {
    bool* gotFrame = nullptr;
    ProFeature* feature = nullptr;  // deleted and cleared on return
    double (*frame)[4] = nullptr;   // 4×4: x axis, y axis, normal, origin
    std::string nodeId;
    ProMdl part = nullptr;
};

// On while "zelto_no_sweep_usesketch.txt" exists: the incomplete sweep is kept and completed by
// redefinition instead of being measured and made again.
bool SweepUseSketchDisabled();

// Builds the sweep's tree and creates the feature: incomplete without a sketch, complete on it.
void CreateSweepFeature(SweepCreateContext& ctx, ProSelection sketch);
// Reads the placement of the feature's internal section, then deletes the feature whatever it read.
void MeasureSweepFrame(SweepFrameContext& ctx);
// Rebuilds the profile in the frame of the existing (incomplete) feature and redefines it on that sketch.
ProError RedefineSweepWithSketch(ProFeature* feature, ProSelection path, ProMdl part, const std::string& profileId,
                                 const std::string& nodeId);

ProError AddSweepSectionElement(ProElement profile, ProSelection sketch);
ProError AddSweepTrajectoryElement(ProElement trajectories, const std::vector<ProSelection>& paths);
ProError AddSingleTrajectoryElement(ProElement trajectories, ProSelection path);
// Visit action over curves; the application data is the curve collection. Always continues.
ProError AddCurveToCollection(ProGeomitem* item, ProError status, ProAppData collection);

// ---- profile sketch rebuild in the sweep frame -------------------------------------------------------

// s = a·u + b·v + c, t = d·u + e·v + f: profile plane coordinates to frame coordinates.
struct SectionAffine {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    bool mirrored = false;
    double rotationDeg = 0;
    bool identity = false;
};

// A point of a trajectory curve end and its unit tangent.
struct TrajectoryEndpoint {
    double point[3] = {0, 0, 0};
    double tangent[3] = {0, 0, 0};
};

// Builds the profile again as a sketch in the frame; 0 with *rebuilt a selection of it, -1 not registered,
// -2 no usable matrix, -4 no JSON, no geometries or planes that cannot be matched, else a host status.
ProError RebuildProfileSketchInFrame(ProMdl part, const double frame[4][4], const std::string& profileId,
                                     const std::string& nodeId, ProSelection trajectory, ProSelection* rebuilt);

void CollectTrajectoryEndpoints(ProSelection selection, std::vector<TrajectoryEndpoint>* out);
SectionAffine InPlaneSectionAffine(const double profile[16], const double frame[4][4]);
SectionAffine FarEndSectionAffine(const double profile[16], const double frame[4][4], const double end[3],
                                  const double tangent[3], const double frameNormal[3]);
void FinishSectionAffine(SectionAffine& map);
// Maps the profile entities in place; adds one to *unmapped (when given) for every entity it cannot map.
void ReprojectSketchGeometries(const SectionAffine& map, nlohmann::json& geometries, int* unmapped);
// Maps one {"x", "y"} object in place; an object without both members stays.
void ReprojectPointObject(const SectionAffine& map, nlohmann::json& point);

double NormalizeVec3Length(double v[3]);
void CrossVec3(const double a[3], const double b[3], double out[3]);
double DotVec3(const double a[3], const double b[3]);
std::size_t JsonArraySizeOr0(const nlohmann::json& object, const std::string& key);

}  // namespace zelto
