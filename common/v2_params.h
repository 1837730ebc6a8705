// The "parameters" of a v2 document: read into V2ParamDef records and solved in dependency order.
#pragma once

#include <nlohmann/json.hpp>

#include "common/v2_doc.h"

namespace zelto {

// Appends one record per usable entry of root["parameters"] (when it is an array), then solves them.
void ParseV2Parameters(const nlohmann::json& root, V2Document& doc);

// Fills doc.paramValues; a parameter whose expression cannot be solved keeps its document value, with
// exprResolved false, evalError set and a warning.
void SolveV2Parameters(V2Document& doc);

}  // namespace zelto
