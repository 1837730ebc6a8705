// The builder of "rotate" nodes: one revolved protrusion or cut whose section is a copy of an earlier sketch
// with a centre line on the revolve axis, and its angle scheme. [UI thread] Never fails the build: a node
// that cannot be built leaves a warning on featureWarnings or a line in the engine log.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Builds the node into the part *part; registers the feature in featureMap / featureNameMap.
void BuildRotate(const nlohmann::json& node, ProMdl* part);

// What a caller asks of the builder beyond the node.
struct RevolveOptions {
    // The material side a cut keeps (PRO_E_STD_MATRLSIDE 1 or 2); 0 leaves it to the host. The native
    // intersection of an isolated body tries both.
    int cutMaterialSide = 0;
};
void BuildRotate(const nlohmann::json& node, ProMdl* part, const RevolveOptions& options);

// The FROM and TO sides of PRO_E_REV_ANGLE as the builder writes them (degrees).
struct RevolveAngleScheme {
    std::int32_t fromType = 0x40000;
    bool fromHasValue = false;
    double fromValue = 0.0;
    std::int32_t toType = 0x400000;
    double toValue = 0.0;
    std::string schemeText;
};

// "rotateType" with "angle1" / "angle2" into a scheme; false (its warning pushed) when the node is refused.
bool WorkOutRevolveAngles(const nlohmann::json& node, const std::string& id, const std::string& name,
                          RevolveAngleScheme* scheme);

// Logs whether the angles written landed on the feature.
void VerifyRevolveAngleReadBack(ProFeature* feature, std::int32_t fromType, std::int32_t toType, bool fromHasValue,
                                double fromValue, double toValue, const std::string& scheme, const std::string& id,
                                const std::string& name);

}  // namespace zelto
