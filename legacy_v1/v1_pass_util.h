// Helpers the rewrite passes share: members read with defaults (a member present with another type throws the
// JSON library's type error), the document's "sequences", sketch frames and small vector sums.
#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include "platform/math_constants.h"

namespace v1pass {
inline double NumberOr(const nlohmann::json& object, const char* key, double fallback) {
    const auto it = object.find(key);
    return it == object.end() ? fallback : it->get<double>();
}

inline std::string StringOr(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? std::string() : it->get<std::string>();
}

inline bool BoolOr(const nlohmann::json& object, const char* key, bool fallback) {
    const auto it = object.find(key);
    return it == object.end() ? fallback : it->get<bool>();
}

inline bool IsNumberMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number();
}

inline nlohmann::json* SequencesOf(nlohmann::json& document) {
    if (!document.is_object()) return nullptr;
    const auto it = document.find("sequences");
    return it != document.end() && it->is_array() ? &*it : nullptr;
}

struct Point2 {
    double x, y;
};

struct Frame3 {
    double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1}, o[3] = {0, 0, 0};
};

// The sketch frame from "matrix" when it is an array of at least 15 numbers, else the identity.
inline Frame3 SketchFrame(const nlohmann::json& sketch) {
    Frame3 f;
    const auto m = sketch.find("matrix");
    if (m == sketch.end() || !m->is_array() || m->size() < 15) return f;
    for (int k = 0; k < 3; ++k) {
        f.x[k] = (*m)[static_cast<std::size_t>(k)].get<double>();
        f.y[k] = (*m)[static_cast<std::size_t>(4 + k)].get<double>();
        f.z[k] = (*m)[static_cast<std::size_t>(8 + k)].get<double>();
        f.o[k] = (*m)[static_cast<std::size_t>(12 + k)].get<double>();
    }
    return f;
}

inline double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace v1pass
