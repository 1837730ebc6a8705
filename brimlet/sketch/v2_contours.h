// The contour passes that document ingest runs over the sketches of a received v2 part document before the
// reader: a feature's "contours" selects its profile, and stray solid lines become construction geometry.
// They work on the raw JSON in the document's length unit. [UI thread only]
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sketch_contours.h"

namespace zelto {

// Filters every sketch that "contours" of extrude/rotate/sweep/loft nodes select from, when all referring
// nodes agree. Appends its messages to `warnings`; throws the JSON type error on wrongly typed members.
void ApplyFeatureContours(nlohmann::json& document, std::vector<std::string>& warnings);

// Turns solid lines with two free ends into construction in sketches of rotate/extrude nodes without
// "contours", with a trial trim kept only when the profile then closes.
void FixStraySolidLines(nlohmann::json& document, std::vector<std::string>& warnings);

// How many pairs of segment ends the stray-line pass has measured by its grid so far in this process.
long StrayEndPairsTried();

// One micrometre in the document's length unit (its "units"."length", else the request's fallback unit).
double ContourTolerance(const nlohmann::json& document);

}  // namespace zelto
