// The builder of "moveFace" nodes, a host move-face feature that translates the picked faces along a
// direction, turns them about an axis, or both; and the axis and direction readers that other builders share
// ("pointRef" + "directionRef"). [UI thread] Never fails the build: refusals leave warnings on featureWarnings.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Builds the node into *part; a created feature is entered in featureMap under the node's id.
void BuildMoveFace(const nlohmann::json& node, ProMdl* part);

// An axis through the node's "pointRef" along its "directionRef", from the document alone (the part is not
// consulted); false with the reason, outputs untouched.
bool AxisFromPointRefDirectionRef(ProMdl part, const nlohmann::json& node, const std::string& id, double point[3],
                                  double direction[3], std::string* error);

// The unit direction of the node's "directionRef": two PointRefs, or one face, axis or bare direction.
bool DirectionFromDirectionRef(const nlohmann::json& node, const std::string& id, double direction[3],
                               std::string* error);

// The rigid motion x' = R·(x − pivot) + pivot + distance·axis, R the turn by angleDeg about the unit axis, as
// the host's 4×4 row-vector matrix (rows 0–2 the columns of R, row 3 the translation).
void MoveFaceTransformMatrix(const double axis[3], const double pivot[3], double distance, double angleDeg,
                             double matrix[4][4]);

// Element 2213 with a new empty surface collection under parent.
void AddEmptySurfaceCollectionElement(ProElement parent);

}  // namespace zelto
