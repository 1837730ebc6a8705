// Contour tools shared by the document contour passes (brimlet/sketch/v2_contours.h): the ids and chains of a
// feature's "contours", and the constraints that lose their meaning when entity ends are trimmed.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/contour_segment.h"
#include "common/sketch_loops.h"

namespace zelto {

// Inserts every text value inside v at any depth (object keys are not values).
void CollectStringLeaves(const nlohmann::json& v, std::set<std::string>& out);

// Reads "contours" as chains: an all-text array is one chain; other arrays are searched for such arrays.
void ParseContourChains(const nlohmann::json& v, std::vector<std::vector<std::string>>& chains);

// Removes the sketch constraints that refer to a moved end or to the length of a trimmed line.
int DropConstraintsAtTrimmedEnds(nlohmann::json& sketch, const TrimmedEndMap& trimmed, const SegmentKindById& kinds);

// The document passes, defined with ingest in brimlet/sketch/v2_contours.cpp (include brimlet/sketch/v2_contours.h).
void ApplyFeatureContours(nlohmann::json& document, std::vector<std::string>& warnings);
void FixStraySolidLines(nlohmann::json& document, std::vector<std::string>& warnings);

}  // namespace zelto
