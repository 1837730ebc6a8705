// Parameters and relations of a built part: the document's parameters become host parameters, and its
// expressions (parameter expressions, registered sketch dimensions, feature fields bound to one dimension by
// value) become host relations, kept only where the host reproduces the document's values and volume.
// [UI thread] Nothing here fails a build; every shortfall is a note warning ("relations") and a log line.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/v2_doc.h"
#include "platform/toolkit/pro_types.h"

// One expression-driven sketch dimension, registered while its sketch is built.
struct SketchDimRelation {
    std::string symbol;      // host symbol of the part dimension
    std::string expression;  // document expression without its leading "="
    bool isAngle = false;
    std::string source;  // sketch id "." constraint id
};

// Per run, emptied by ClearSketchDimRelations.
extern std::vector<SketchDimRelation> sketchDimRelations;
// Per run: document parameter id -> host parameter name, filled by the parameter phase.
extern std::map<std::string, std::string> relationParamNames;

// Called by the sketch dimension binding for every dimension whose value comes from an expression.
void RegisterSketchDimRelation(const std::string& symbol, const std::string& expression, bool isAngle,
                               const std::string& source);

// Empties both registries; the part driver calls it at the start of every run.
void ClearSketchDimRelations();

// A note warning (featId -1, creoType "relations", level 0, kind 0, lossClass 0) and an ERROR log line.
void PushRelationWarning(const std::string& featName, const std::string& text);

// The host name for a parameter id: upper case, host-safe, at most 31 characters, unique within usedNames
// (which receives it).
std::string MakeRelationParamName(const std::string& id, std::set<std::string>& usedNames);

// After the final regeneration: model is the part (null: nothing happens), volumeBefore its volume then, or
// -1.0 when it could not be measured (disables the volume test). Reads g_v2doc and featureMap.
void ApplyParametersAndRelations(ProSolid model, double volumeBefore);

// ---- Pieces of the two phases, for the phases themselves and their tests ---------------------------------

struct RelationFieldRow {
    const char* nodeType;
    const char* field;
    bool isAngle;  // false: a length
};

// The feature fields bound to dimensions, in binding order.
const std::vector<RelationFieldRow>& RelationFieldTable();

// The expression of a field written "=expr" or {"expr": "..."} (one leading "=" removed, never empty).
bool GetFieldExpression(const nlohmann::json& node, const std::string& field, std::string* expression);

// Creates the parameter, or writes into an unlocked one of that name already in the model.
bool CreateOrUpdateParameter(ProModelitem* owner, const ProCharType* name, ProParamvalue* value,
                             const zelto::V2ParamDef& def, ProParameter* parameter, bool* existed);

// Comment and read-only lock (never on an expression-driven parameter).
void ApplyParameterAttributes(ProParameter* parameter, const zelto::V2ParamDef& def, int* commentsWritten,
                              int* locksWritten);

// The relation phase, after the parameter phase.
void ApplyRelationPhase(ProSolid model, double volumeBefore, int fieldsWithExpr, int created);

// A new relation set of the model, else its first existing one.
bool GetModelRelset(ProSolid model, ProRelset* relset);

// Replaces the set's lines: 0, -2 for a line that is not valid UTF-8 (nothing written), -10 when the array
// cannot be allocated, else the host's status.
ProError SetRelsetRelations(ProRelset* relset, const std::vector<std::string>& lines);

// The value of the feature's dimension of that symbol.
bool GetFeatureDimensionValue(ProSolid model, int featId, const std::string& symbol, double* value);

// Volume of the solid, -1.0 when it cannot be measured.
double ModelVolume(ProSolid model);
