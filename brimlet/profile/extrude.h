// The builder of "extrude" nodes: one protrusion or cut from an earlier sketch feature, with its depth plan,
// growth side, open-section handling, read-back and retries. [UI thread] Never fails the build: a node that
// cannot be built leaves a warning on featureWarnings and a line in the engine log.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Builds the node into the part *part; registers the feature in featureMap / featureNameMap.
void BuildExtrude(const nlohmann::json& node, ProMdl* part);

// How the builder's own retries build a node again; a retry starts from the one it retries.
struct ExtrudeRetry {
    // "untilFace" sides as REF depths that let the kernel extend the face (the rebuild of a dead UNTIL depth,
    // and every rung of the rescue ladder); a feature that is dead again is not rescued once more.
    bool untilExtend = false;
    // The profile is the copy without its dangling entities: no open-section flip, no second pruning.
    bool danglingPruned = false;
};
void BuildExtrude(const nlohmann::json& node, ProMdl* part, const ExtrudeRetry& retry);

// "blindHole", "throughAll", "symmetry", "untilNext"; "untilFace" / "untilPoint" only when resolved.
bool IsSupportedDepthType(const std::string& type, bool resolved);

// Copies of the profile entities of a sketch node's "geometries" (an empty array otherwise).
nlohmann::json CollectProfileGeometries(const nlohmann::json& sketchNode);
// How many profile entities CollectProfileGeometries has copied out of sketch nodes so far in this process.
long ProfileEntitiesCollected();

// Whether the profile entities of a sketch node hold no closed loop (an open section).
bool IsOpenProfile(const nlohmann::json& sketchNode);

// Frees each until-face selection that is set.
void FreeUntilSelections(ProSelection* side1, ProSelection* side2);

// The depth types and values of the two sides as written into the element tree.
struct DepthPlan {
    std::int32_t fromType = 0;
    std::int32_t toType = 0;
    bool fromHasValue = false;
    double fromValue = 0.0;
    bool toHasValue = false;
    double toValue = 0.0;
    std::string label;
};

// A 2-D bounding box; the caller sets the initial bounds.
struct Box2 {
    std::uint32_t count = 0;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
};
void ExtendBox2(Box2& box, double x, double y);
// [x, y, ...] or {"x", "y"} with numbers; any other form is ignored.
void ExtendBox2FromPoint(Box2& box, const nlohmann::json& point);

// ---- Growth side ----

// The flipped flag from "direction" and "contrary" against the sketch normal.
bool DecideExtrudeGrowthSide(const nlohmann::json& node, const std::string& id, const std::string& sketchId);
// Whether the document's cuts, holes and placed sketches contradict the base's literal growth side.
bool AuditBaseGrowthSide(const std::string& baseId, const std::string& sketchId, double depth1, double depth2,
                         bool flipped, std::string* evidence);
void CastGrowthSideVote(double litLo, double litHi, double flipLo, double flipHi, std::set<std::string>& flipSet,
                        std::set<std::string>& literalSet, const std::string& label, double lo, double hi);
void ExtendProjectedRange(const nlohmann::json& matrix, double lengthFactor, const double normal[3], double& lo,
                          double& hi, double u, double v);

// ---- Read-back and retries ----

// Logs whether the depth quadruple written into the tree landed on the feature.
void VerifyExtrudeDepthReadBack(ProFeature* feature, int fromType, int toType, bool fromHasValue, double fromValue,
                                bool toHasValue, double toValue, const std::string& scheme, const std::string& id,
                                const std::string& name);
// Replaces *sketchId by a reversed copy of an open profile (id + ":flip"); true when replaced.
bool FlipOpenSectionSketch(ProMdl* part, const std::string& nodeId, std::string* sketchId);
// After a failed creation: prunes dangling entities into a copy (id + ":noDangle") and builds the node again
// on it; nothing when the profile is such a copy already.
void RetryExtrudeWithoutDanglingEntities(const nlohmann::json& node, ProMdl* part, const std::string& sketchId,
                                         const std::string& id, const std::string& name, const ExtrudeRetry& retry);

// ---- Rescue ladder ----

// A dead untilNext extrude rebuilt on the faces that rays cast from its section meet, best first (at most 5),
// each rung as an "untilFace" node on extendable faces.
void RescueUntilNextExtrude(const nlohmann::json& node, ProMdl* part, const std::string& id, const std::string& name,
                            const std::string& sketchId, bool firstUntilNext, bool secondUntilNext,
                            const ExtrudeRetry& retry);

}  // namespace zelto
