// Small JSON member accessors, the host visit counter and three-vector arithmetic shared by the builders.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_types.h"

namespace zelto {

// Three f64 of a model-space point or direction.
using Vec3 = std::array<double, 3>;

// The member `key` of an object when present and not null; nullptr otherwise (null counts as absent).
const nlohmann::json* JsonFindField(const nlohmann::json& object, const std::string& key);
nlohmann::json* JsonFindField(nlohmann::json& object, const std::string& key);

// Copies a string member into `out`; false (out untouched) when absent, null or not a string.
// The number under key, or 0 when there is none or it is not a number.
double NumberOr0(const nlohmann::json& object, const char* key);

bool JsonTryGetString(const nlohmann::json& object, const std::string& key, std::string& out);

// The string member, or `fallback` when absent, null or not a string.
std::string JsonGetStringOr(const nlohmann::json& object, const std::string& key, const std::string& fallback);

// The boolean member, or `fallback` when absent, null or not a boolean.
bool JsonGetBoolOr(const nlohmann::json& object, const std::string& key, bool fallback);

// Whether the member is present and an array.
bool JsonIsArrayMember(const nlohmann::json& object, const std::string& key);

// Documents nested deeper than this are refused at the boundary: the engine's passes walk them recursively.
constexpr std::size_t kMaxJsonNesting = 512;
// The deepest nesting of arrays and objects in JSON text (brackets inside strings do not count); no parse.
std::size_t JsonTextNestingDepth(const std::string& text);

// A whole document's text read into a value: strict JSON (no comments), nested at most kMaxJsonNesting deep and
// with every key at most once per object, since a repeated key would silently replace the first. `error` says
// what is wrong and where (line and column of a syntax error, the key and its JSON path of a repeated key).
struct ParsedJsonText {
    bool ok = false;
    nlohmann::json value;  // null unless ok
    std::string error;     // empty when ok
};

// The one reader of request documents; never throws for any text.
ParsedJsonText ParseJsonDocumentText(const std::string& text);

// How many texts ParseJsonDocumentText has read in this process.
std::uint64_t JsonDocumentParseCount();

// Host visit action: adds 1 to the int32 behind `counter` and lets the visit go on (0).
ProError CountVisitAction(void* item, ProError status, void* counter);

// CountVisitAction with the visit's own item type, to hand to a toolkit visit as it is (a function called
// through a pointer of another type is undefined): CountVisitActionOf<ProGeomitem*>, <ProSurface>, ...
template <typename Item>
ProError CountVisitActionOf(Item, ProError status, ProAppData counter) {
    return CountVisitAction(nullptr, status, counter);
}

// Normalises v in place when its length exceeds 1e-12; false and v untouched otherwise.
bool NormalizeVec3(double v[3]);

// Normalises v, or sets it to (fx, fy, fz) as given when its length is 1e-12 or less.
void NormalizeVec3Or(double v[3], double fx, double fy, double fz);

// The point x with a·x = offsets[0], b·x = offsets[1], c·x = offsets[2] (Cramer's rule);
// false and `out` untouched when |a·(b×c)| < 1e-9.
bool IntersectThreePlanes(const double a[3], const double b[3], const double c[3], const double offsets[3],
                          double out[3]);

}  // namespace zelto
