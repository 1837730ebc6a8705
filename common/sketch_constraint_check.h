// The sketch constraint vocabulary (names, references, parts, classes), the validator of a sketch node's
// "constraints" and the count of the degrees of freedom left after them. No host call, no log line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelto {

struct V2Document;

// Which part of an entity a reference names ("part").
enum class SketchRefPart : int32_t {
    None = 0,
    Curve = 1,
    Point = 2,
    Start = 3,
    End = 4,
    Mid = 5,
    Center = 6,
    Focus1 = 7,
    Focus2 = 8,
    MajorAxis = 9,
    MinorAxis = 10,
    Ctrl = 11,
    Knot = 12,
    Unknown = 13,
};

enum class SketchRefClass : int32_t { Point = 0, Line = 1, Curve = 2, Unknown = 3 };

struct SketchConstraintRef {
    std::string geom;  // entity id, or "$origin" / "$x_axis" / "$y_axis"
    SketchRefPart part = SketchRefPart::None;
    bool hasIndex = false;
    int32_t index = 0;
    bool isDatum = false;
    std::string geomType;  // the entity's "type"; empty for a datum
    SketchRefClass refClass = SketchRefClass::Unknown;
};

// One constraint after validation. `value` is in the model's length unit, or degrees for angles.
struct SketchConstraintRecord {
    std::string id;
    std::string constraintName;
    std::vector<SketchConstraintRef> refs;
    bool isDimensional = false;
    bool driving = true;
    bool hasValue = false;
    double value = 0.0;
    std::string expression;  // without the leading "="
    bool valid = true;
    std::string error;  // the reason when not valid
};
using SketchConstraintCheck = SketchConstraintRecord;

bool IsDimensionalConstraint(const std::string& name);
// 2 angle ("llAngle", "lAngle"), 1 other dimensional names, 0 everything else.
int ConstraintValueKind(const std::string& name);
// (minimum, maximum) number of references; unknown names give (2, 2).
std::pair<int, int> ConstraintArity(const std::string& name);
// True for the 21 names of the vocabulary.
bool IsKnownConstraintName(const std::string& name);

SketchRefPart ParseRefPart(const std::string& text);
// The "part" text; "" for none, "?" outside none..knot.
std::string RefPartName(SketchRefPart part);
bool IsPartAllowedOnType(const std::string& entityType, SketchRefPart part);
SketchRefClass RefGeometryClass(const std::string& entityType, SketchRefPart part, bool isDatum,
                                const std::string& geom);
// "点", "直线", "曲线", "未知".
std::string RefClassWord(SketchRefClass cls);

// Degrees of freedom of one entity type; clears `ok` and gives 0 for a type that has none.
int EntityDegreesOfFreedom(const std::string& entityType, int controlPointCount, bool& ok);

// Remaining degrees of freedom of the sketch after the records; `ok` false (and 0) when it cannot be counted.
int IndexSketchGeometries(const nlohmann::json& sketch, const std::vector<SketchConstraintRecord>& records,
                          bool* ok = nullptr);

// The member when `object` is an object holding `key` (a null member too); nullptr otherwise.
const nlohmann::json* JsonFindMember(const nlohmann::json& object, const std::string& key);
// The member's text when it is a JSON string, else "".
std::string JsonStringMember(const nlohmann::json& object, const std::string& key);

// Clears valid and stores the reason.
void MarkConstraintInvalid(SketchConstraintRecord& record, const std::string& reason);

// Checks the sketch node's "constraints": `out` is emptied and receives one record per element, valid or not.
// Returns the number of valid records; 0 without `out`. Numeric readers may add document warnings.
int ValidateSketchConstraints(V2Document& doc, const nlohmann::json& sketch, std::vector<SketchConstraintRecord>* out);

}  // namespace zelto
