// Entity signatures for de-duplicating section entities, the solver drift dump of a filled section, and
// the engine-wide warning by which a builder gives up a node that lacks a key it cannot do without.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/sketch/sketch_section.h"
#include "platform/toolkit/pro_types.h"

namespace zelto {

// A point member: an object's "x"/"y" (0 when missing) or an array's first two numbers. False when absent
// or of another form.
bool ReadEntityPoint2D(const nlohmann::json& entity, const std::string& key, double& x, double& y);

// Text key of the entity's section geometry ("L|…", "C|…", "A|…", "E|…"); "" for other types and for
// unreadable points. Values rounded as the section filling writes them (exact or to 0.1). A member of the
// wrong JSON kind raises a JSON type error.
std::string SectionEntitySignature(bool exact, const nlohmann::json& entity, const std::string& type);

// Logs how far the host solver moved the mapped entities from the node's geometry ("[secdrift]"), measured
// against the construction copies of the fill where it made them (stash may be null); never changes anything.
void ReportSectionDrift(ProSection section, const nlohmann::json& node, const SectionIdMap& idMap,
                        const std::string& stage, const std::string& sketchId,
                        const SectionConstraintStash* stash = nullptr);

// Appends one FeatureWarning (featId -1, levels 0) naming the missing key and logs it at ERROR. The caller
// gives the node up afterwards.
void WarnMissingUpstreamKey(const char* creoType, const std::string& nodeId, const std::string& nodeName,
                            const char* key, const char* extra);

}  // namespace zelto
