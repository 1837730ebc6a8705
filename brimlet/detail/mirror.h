// The builder of "mirrorFeature" nodes: a solid mirror of the part's only body, a feature mirror through a
// temporary part that holds only the listed nodes, a whole-part mirror, or the host's user-interface macro
// that the driver plays after the node loop. The mirror plane and the single-body test live here too.
// [UI thread] Warnings go to featureWarnings as notes with creoType "mirrorFeature".
#pragma once

#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

// True when "zelto_no_mirror_api.txt" is in the deployment root (tested at every call).
bool IsMirrorApiDisabled();

// A note on featureWarnings under featName with creoType "mirrorFeature".
void PushMirrorWarning(const std::string& featName, const std::string& reason);

// True when "mirrorFeature" lists every node registered in featureMap so far (and featureMap is not empty).
bool IsWholePartMirror(const nlohmann::json& node);

// Where the mirror plane is: a named datum plane (pickable by name) or a planar face of the part.
struct MirrorPlaneResult {
    bool named = false;
    ProName planeName{};
    ProModelitem item{PRO_TYPE_UNUSED, -1, nullptr};
};

// The template plane name and the 16-number frame of a datum plane literal (kinds 1 to 3); false otherwise.
bool DatumLiteralPlane(int kind, const char** templatePlaneName, nlohmann::json* frame);

// Resolves "plane" against the given part (the part being built or a temporary part): a built customPlane by
// its name or rebuilt from its record, a TopoFace that must be planar, a datum literal by its template plane
// or rebuilt through three points. False after a warning.
bool ResolveMirrorPlane(const nlohmann::json& node, ProMdl* part, const std::string& nodeId, const std::string& label,
                        MirrorPlaneResult* out);

// The whole part mirrored about the node's plane as one feature (element 3163 = option3163). 0 with the feature
// in *out (may be null); -2 when the plane is not resolved; -1 when the feature is not active; else the status.
int MirrorWholePartByApi(const nlohmann::json& node, ProMdl* part, const std::string& label, int option3163,
                         ProFeature* out);

// The bodies of the document as "boolType"/"boolSolids" chains, for the solid mirror.
struct MirrorBodyMaps {
    std::map<std::string, std::string> boolTypeById;
    std::map<std::string, std::string> firstSolidById;
};
struct MirrorBodyPartition {
    std::set<std::string> bodies;
    std::map<std::string, std::string> bodyOfNode;
    int unresolved = 0;
    int boolTyped = 0;
};
std::string FollowMirrorBodyChain(const MirrorBodyMaps& maps, const std::string& nodeId);
void PartitionMirrorBodies(const nlohmann::json& bodies, MirrorBodyPartition* out);

// True only when the part has one body and every "mirrorSolids" entry is in it; *reason explains either way.
bool ValidateSolidMirror(const nlohmann::json& node, const nlohmann::json& bodies, const std::string& nodeId,
                         std::string* reason);

// The listed nodes built alone into a temporary part, mirrored whole there and merged into the part
// (removing material when every listed node removes it). 0 when the merge feature was made and registered.
int MirrorByTempPartIsolation(const nlohmann::json& node, ProMdl* part, const std::string& label,
                              const nlohmann::json& bodies, const std::string& templatePath,
                              const std::string& targetPath);

// The driver's call for a "mirrorFeature" node. *macroFlag stays true when the node's commands went to the
// macro text (or the node was given up on that road). bodies may be null.
int BuildMirrorFeature(const nlohmann::json& node, ProMdl* part, std::u16string* macro, bool* macroFlag,
                       const nlohmann::json* bodies, const std::string& templatePath, const std::string& targetPath);
