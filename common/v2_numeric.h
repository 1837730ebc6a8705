// Typed readers of the numeric fields of a v2 document: plain numbers, booleans, "=expr" strings and
// {"expr", "value"} objects, with lengths scaled by the document's length factor and angles to degrees.
// No reader throws on document content: an unreadable field adds a warning beginning with its label
// (label + "." + key for the readers on a key) and counts as missing.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/expr.h"
#include "common/v2_doc.h"

namespace zelto {

// The largest magnitude a document number may have: far beyond any model, and small enough that the
// engine's arithmetic on it (scaling, products of coordinates) stays finite.
constexpr double kMaxDocumentNumber = 1e15;

// Finite and within kMaxDocumentNumber.
bool IsUsableDocumentNumber(double value);

typedef int NumericFieldStatus;
enum : int {
    kNumericAbsent = 0,   // null or no member: nothing read, nothing reported
    kNumericValue = 1,    // a value was produced
    kNumericMissing = 2,  // present but unusable; a warning has been added
};

// One numeric field against doc.paramValues; *out (may be null) is written only on kNumericValue.
NumericFieldStatus EvalNumericValue(V2Document& doc, const nlohmann::json& value, ExprValue* out,
                                    const std::string& label);

// The member key of node; kNumericAbsent when node is not an object or the member is absent or null.
NumericFieldStatus ReadNumericField(V2Document& doc, const nlohmann::json& node, const std::string& key, ExprValue* out,
                                    const std::string& label);

// EvalNumericValue with the label unchanged; true exactly when a value was produced.
bool EvalNumericJson(V2Document& doc, const nlohmann::json& value, double* out, const std::string& label);

// The text after a leading "="; false when s is empty or does not begin with "=".
bool SplitExprString(const std::string& s, std::string* expr);

// Length × lengthToMm; the "Or" form returns its default unscaled.
bool ReadLength(V2Document& doc, const nlohmann::json& node, const std::string& key, double* out,
                const std::string& label);
double ReadLengthOr(V2Document& doc, const nlohmann::json& node, const std::string& key, double def,
                    const std::string& label);

// Angle × angleToDeg; the "Or" form returns its default unscaled.
bool ReadAngleDeg(V2Document& doc, const nlohmann::json& node, const std::string& key, double* out,
                  const std::string& label);
double ReadAngleDegOr(V2Document& doc, const nlohmann::json& node, const std::string& key, double def,
                      const std::string& label);

bool ReadNumber(V2Document& doc, const nlohmann::json& node, const std::string& key, double* out,
                const std::string& label);

// floor(v + 0.5); a value off an integer by 1e-9 or more is still taken, with a warning.
bool ReadParamInt(V2Document& doc, const nlohmann::json& node, const std::string& key, int32_t* out,
                  const std::string& label);

// number != 0, or the default when absent or unreadable.
bool ReadBoolOr(V2Document& doc, const nlohmann::json& node, const std::string& key, bool def,
                const std::string& label);

// The text under key, or the default when absent or null; a member of another type adds a warning and counts as
// absent.
std::string ReadTextOr(V2Document& doc, const nlohmann::json& node, const std::string& key, const std::string& def,
                       const std::string& label);

// The node's "suppressed" flag, labelled by the node's id; absent or unreadable means not suppressed.
bool IsNodeSuppressed(V2Document& doc, const nlohmann::json& node);

// [x, y] of numeric fields, both × lengthToMm; an {x, y} object (the v1 form) is refused with a warning.
bool ReadPoint2D(V2Document& doc, const nlohmann::json& coord, double out[2], const std::string& label);

// The first three elements as plain JSON numbers, each × lengthToMm, written as soon as read.
bool ReadPoint3(V2Document& doc, const nlohmann::json& arr, double out[3]);

// The first three plain numbers normalised to length 1; false (out untouched) below length 1e-12.
bool ReadUnitDirection3(const nlohmann::json& arr, double out[3]);

}  // namespace zelto
