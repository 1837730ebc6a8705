// Binding a loaded v2 document's length factor to the unit of the model it is built into, and the length
// conversions that depend on that binding. [UI thread only]
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_types.h"

namespace zelto {

// Re-aims g_v2doc.lengthToMm from "document -> mm" to "document -> model unit", then normalises the
// sketches of document into model units and validates their constraints. Never fails: an unreadable model
// unit is taken as millimetres with a warning. model may be null. Called once per part build, right after
// the template part is open.
void V2BindModelLengthUnit(ProMdl model, nlohmann::json& document);

// The document's length factor (to model units once bound, to mm before), with the early-call guard.
double V2LengthToMm();

// The 4×4 column-major sketch placement with its translation (elements 12 to 14) scaled by the length
// factor; anything that is not an array of at least 16 elements comes back unchanged.
nlohmann::json SketchMatrixToMm(const nlohmann::json& matrix);

// Warns once per document when a length conversion happens before the binding; the conversion goes on.
void RequireUnitBinding(const std::string& who);

}  // namespace zelto
