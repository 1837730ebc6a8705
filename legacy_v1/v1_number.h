// Reading a node's numbers and texts: a number a builder needs that is missing or not a number, or a text that is
// there but no text, ends that node with an error naming the field, which the part driver reports as that node's
// failure.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// The field that could not be read and what is wrong with it ("缺失", "不是数字（是 string）").
class V1FieldError : public std::runtime_error {
public:
    V1FieldError(const std::string& field, const std::string& problem)
        : std::runtime_error("字段 \"" + field + "\" " + problem), field_(field), problem_(problem) {}
    const std::string& field() const { return field_; }
    const std::string& problem() const { return problem_; }

private:
    std::string field_;
    std::string problem_;
};

// object[key] as a number; throws V1FieldError when object is not an object, or key is absent or no number.
double V1Number(const nlohmann::json& object, const char* key);

// object[key] as a text, the empty text when absent; throws V1FieldError when object is not an object, or key is
// there but no text (null included).
std::string V1Text(const nlohmann::json& object, const char* key);
