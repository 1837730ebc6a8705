// The engine's model of a v2 part document and its reader: version, units, parameters and id indexes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/expr.h"
#include "common/units.h"

namespace zelto {

// One entry of the document's "parameters".
struct V2ParamDef {
    std::string id;
    std::string name;
    std::string valueType;
    std::string expr;  // without its leading "="
    std::string unit;
    std::string group;
    std::string comment;
    double value = 0.0;  // the document's value, replaced by the solved one
    bool isBool = false;
    bool boolValue = false;
    bool isString = false;
    std::string stringValue;
    bool hasExpr = false;
    bool readOnly = false;
    bool exposed = false;
    bool hasRange = false;
    double rangeMin = 0.0;
    double rangeMax = 0.0;
    double rangeStep = 0.0;
    bool hasRangeMin = false;
    bool hasRangeMax = false;
    bool hasRangeStep = false;
    bool exprResolved = true;
    std::string evalError;
};

// A sketch entity found by its id: the sketch node holding it and the entity inside its "geometries".
struct V2EntityRef {
    nlohmann::json* sketch = nullptr;
    nlohmann::json* entity = nullptr;
};

// Owns its strings, parameters, maps and warnings, but not the JSON: `root`, `bodies` and the indexes point
// into the value given to LoadV2Document, which the caller keeps alive and whose arrays it does not resize.
struct V2Document {
    int version = 0;
    LengthUnit lengthUnit = kLengthCm;
    bool lengthUnitGiven = false;
    double lengthToMm = 10.0;  // document -> mm after loading; document -> model unit once units are bound
    double angleToDeg = 1.0;
    bool angleUnitGiven = false;
    std::vector<V2ParamDef> parameters;
    ParamEnv paramValues;
    nlohmann::json* root = nullptr;
    nlohmann::json* bodies = nullptr;
    std::map<std::string, nlohmann::json*> featureIndex;
    std::map<std::string, V2EntityRef> entityById;
    std::vector<std::string> warnings;
};

// The document of the part export under way. [UI thread only]
extern V2Document g_v2doc;

// Reads root into a freshly constructed doc. False, with the reason in *err (when given), for a root that is
// not an object, a v1 document or one without a "bodies" array; every other doubt is a warning of doc.
// defaultUnit 0 means centimetres.
bool LoadV2Document(nlohmann::json& root, V2Document* doc, std::string* err, LengthUnit defaultUnit);

// Fills featureIndex and entityById from bodies (the last of a repeated id wins, with a warning).
void BuildV2IdIndex(V2Document& doc);

// The member of that name when obj is an object and the member is not null; nullptr otherwise.
const nlohmann::json* V2FindMember(const nlohmann::json& obj, const std::string& key);
nlohmann::json* V2FindMember(nlohmann::json& obj, const std::string& key);

// The node's "id" / "type" when it is a string, else "".
std::string NodeId(const nlohmann::json& node);
std::string NodeType(const nlohmann::json& node);

// Appends one document warning; it reaches the reply when the warnings are flushed.
void AddV2Warning(V2Document& doc, const std::string& text);

}  // namespace zelto
