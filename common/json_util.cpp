#include "common/json_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zelto {

const nlohmann::json* JsonFindField(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

nlohmann::json* JsonFindField(nlohmann::json& object, const std::string& key) {
    return const_cast<nlohmann::json*>(JsonFindField(static_cast<const nlohmann::json&>(object), key));
}

bool JsonTryGetString(const nlohmann::json& object, const std::string& key, std::string& out) {
    const nlohmann::json* v = JsonFindField(object, key);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

std::string JsonGetStringOr(const nlohmann::json& object, const std::string& key, const std::string& fallback) {
    std::string s;
    return JsonTryGetString(object, key, s) ? s : fallback;
}

bool JsonGetBoolOr(const nlohmann::json& object, const std::string& key, bool fallback) {
    const nlohmann::json* v = JsonFindField(object, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

bool JsonIsArrayMember(const nlohmann::json& object, const std::string& key) {
    const nlohmann::json* v = JsonFindField(object, key);
    return v && v->is_array();
}

std::size_t JsonTextNestingDepth(const std::string& text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

ProError CountVisitAction(void* /*item*/, ProError /*status*/, void* counter) {
    if (counter) ++*static_cast<int32_t*>(counter);
    return PRO_TK_NO_ERROR;
}

bool NormalizeVec3(double v[3]) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(len > 1e-12)) return false;
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
    return true;
}

void NormalizeVec3Or(double v[3], double fx, double fy, double fz) {
    if (NormalizeVec3(v)) return;
    v[0] = fx;
    v[1] = fy;
    v[2] = fz;
}

namespace {
double Det3(const double a[3], const double b[3], const double c[3]) {
    // a · (b × c)
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}
}  // namespace

bool IntersectThreePlanes(const double a[3], const double b[3], const double c[3], const double offsets[3],
                          double out[3]) {
    const double det = Det3(a, b, c);
    if (!(std::fabs(det) >= 1e-9)) return false;
    // Cramer: replace one column of the row matrix [a; b; c] by the offsets.
    const double cx[3][3] = {{offsets[0], a[1], a[2]}, {offsets[1], b[1], b[2]}, {offsets[2], c[1], c[2]}};
    const double cy[3][3] = {{a[0], offsets[0], a[2]}, {b[0], offsets[1], b[2]}, {c[0], offsets[2], c[2]}};
    const double cz[3][3] = {{a[0], a[1], offsets[0]}, {b[0], b[1], offsets[1]}, {c[0], c[1], offsets[2]}};
    out[0] = Det3(cx[0], cx[1], cx[2]) / det;
    out[1] = Det3(cy[0], cy[1], cy[2]) / det;
    out[2] = Det3(cz[0], cz[1], cz[2]) / det;
    return true;
}

double NumberOr0(const nlohmann::json& object, const char* key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace zelto
