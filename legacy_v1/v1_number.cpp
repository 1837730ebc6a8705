/*
 * Reads single members of a JSON object for callers that want a plain number or text, with one
 * shape check ahead of both lookups.
 */
#include "legacy_v1/v1_number.h"

namespace {

void RequireObject(const nlohmann::json& object, const char* key) {
    // nlohmann's find answers end() for a value that is no object, so without this check a wrong
    // shape would pass for an absent key.
    if (!object.is_object())
        throw V1FieldError(key, std::string("读不了：所在处不是对象（是 ") + object.type_name() + "）");
}

}  // namespace

double V1Number(const nlohmann::json& object, const char* key) {
    RequireObject(object, key);
    const auto it = object.find(key);
    if (it == object.end()) throw V1FieldError(key, "缺失");
    if (!it->is_number()) throw V1FieldError(key, std::string("不是数字（是 ") + it->type_name() + "）");
    return it->get<double>();
}

std::string V1Text(const nlohmann::json& object, const char* key) {
    RequireObject(object, key);
    const auto it = object.find(key);
    if (it == object.end()) return std::string();
    if (!it->is_string()) throw V1FieldError(key, std::string("不是文字（是 ") + it->type_name() + "）");
    return it->get<std::string>();
}
