/*
 * Reads members out of parsed JSON, turns request text into a JSON value, and does small vector
 * arithmetic. ParseJsonDocumentText drives the rest of the parsing code: it rejects blank or too
 * deeply nested text, then lets the library's SAX reader feed a CheckedDocumentBuilder, which
 * grows the tree and stops at the first repeated key. The member accessors turn a missing or
 * mistyped member into false, null or a fallback. The one piece of shared state is an atomic count
 * of documents submitted for parsing.
 */
#include "common/json_util.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace zelto {

const nlohmann::json* JsonFindField(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    // The pointer leads into the caller's tree, so it is good only while that member stays in
    // place.
    return &*it;
}

nlohmann::json* JsonFindField(nlohmann::json& object, const std::string& key) {
    // Casting const away is valid because the object passed to this overload is itself non-const.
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

// Scans bytes without checking syntax, so it can run on malformed text before any parse. For
// [{"a":"]"}] the result is 2, since the bracket in the string is skipped.
std::size_t JsonTextNestingDepth(const std::string& text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // A character after a backslash is consumed here, so an escaped quote does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Increments before comparing, so a lone [] already counts as depth 1.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Surplus closers are ignored through the depth > 0 test; the unsigned counter would
            // otherwise wrap to a huge value.
            --depth;
        }
    }
    return deepest;
}

namespace {

using nlohmann::json;

// Atomic, so parses on several threads are counted without a lock.
std::atomic<std::uint64_t> g_documentParses{0};

// Escapes a key for use in a JSON Pointer, where "/" separates segments and "~" starts an escape:
// a/b~c becomes a~1b~0c.
std::string PointerSegment(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Builds the value as the library's own reader does, and stops at the first key an object already holds.
class CheckedDocumentBuilder : public nlohmann::json_sax<json> {
public:
    // Keeps references to both arguments, so the text and the root must outlive the builder.
    CheckedDocumentBuilder(const std::string& text, json& root) : text_(text), root_(root) {}

    bool null() override { return Place(json(nullptr)) != nullptr; }
    bool boolean(bool value) override { return Place(json(value)) != nullptr; }
    bool number_integer(number_integer_t value) override { return Place(json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return Place(json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override { return Place(json(value)) != nullptr; }
    bool string(string_t& value) override { return Place(json(std::move(value))) != nullptr; }
    bool binary(binary_t& value) override { return Place(json::binary(std::move(value))) != nullptr; }

    bool start_object(std::size_t) override { return Open(json::object()); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    bool key(string_t& key) override {
        Frame& top = open_.back();
        // A member enters the object only when its value is placed, so a hit here means an earlier
        // occurrence of the key. Returning false makes the SAX reader stop.
        if (top.node->contains(key)) {
            error_ = "键 \"" + key + "\" 在同一个对象里出现了两次（路径 " + OpenPath() + "/" + PointerSegment(key) +
                     "）—— 后一个会悄悄盖掉前一个，拒收";
            return false;
        }
        // Remembered until the value arrives, when Place uses it as the member's name.
        top.key = key;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) override {
        // Line and column as the library counts them: bytes read, the line starting after the last newline.
        const std::size_t read = std::min(position, text_.size());
        std::size_t line = 1, column = read;
        for (std::size_t i = 0; i < read; ++i)
            if (text_[i] == '\n') {
                ++line;
                column = read - i - 1;
            }
        char where[64];
        std::snprintf(where, sizeof where, "第 %zu 行第 %zu 列：", line, column);
        error_ = where + std::string(e.what());
        return false;
    }

    const std::string& error() const { return error_; }

private:
    struct Frame {
        json* node = nullptr;
        std::string key;  // the member being read, for an object
    };

    // The new value's place: the root, the next element of the open array or the open object's member.
    json* Place(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& top = open_.back();
        if (top.node->is_array()) {
            top.node->push_back(std::move(value));
            return &top.node->back();
        }
        // Creates the member, as key() has already refused a name the object holds.
        json& member = (*top.node)[top.key];
        member = std::move(value);
        return &member;
    }

    // Places the container first, then stacks a pointer to its final location. That pointer stays
    // valid while the container is open, because new values go only into the innermost one and its
    // parent cannot grow and move it.
    bool Open(json container) {
        json* node = Place(std::move(container));
        open_.push_back(Frame{node, std::string()});
        return true;
    }

    bool Close() {
        open_.pop_back();
        return true;
    }

    // The JSON pointer of the innermost open container.
    std::string OpenPath() const {
        std::string path;
        // Each frame except the innermost contributes the step to its child. An array's child is
        // already appended, so its index is size - 1. For {"a":[{"b":1,"b":2}]} this yields /a/0,
        // and key() adds /b.
        for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
            const Frame& frame = open_[i];
            path += "/";
            path += frame.node->is_array() ? std::to_string(frame.node->size() - 1) : PointerSegment(frame.key);
        }
        return path;
    }

    const std::string& text_;
    json& root_;
    // Containers still being read, outermost first; empty before the root is placed and after it
    // closes.
    std::vector<Frame> open_;
    std::string error_;
};

}  // namespace

ParsedJsonText ParseJsonDocumentText(const std::string& text) {
    // Counted before any check, so blank and too deeply nested texts are included.
    ++g_documentParses;
    ParsedJsonText parsed;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        parsed.error = "文档是空的";
        return parsed;
    }
    // Must come before the parse, so that an overly deep tree is never built.
    if (JsonTextNestingDepth(text) > kMaxJsonNesting) {
        parsed.error = "嵌套超过 " + std::to_string(kMaxJsonNesting) + " 层，拒收";
        return parsed;
    }
    json value;
    CheckedDocumentBuilder builder(text, value);
    // The last two arguments demand that nothing but whitespace follows the value, and make
    // comments a syntax error.
    const bool read = json::sax_parse(text, &builder, json::input_format_t::json, true, false);
    if (!read) {
        parsed.error = builder.error().empty() ? std::string("读不成 JSON") : builder.error();
        return parsed;
    }
    parsed.ok = true;
    // Moved out only on success; after a failure the partly built tree is dropped and the result's
    // value stays null.
    parsed.value = std::move(value);
    return parsed;
}

std::uint64_t JsonDocumentParseCount() { return g_documentParses.load(); }

ProError CountVisitAction(void* /*item*/, ProError /*status*/, void* counter) {
    // A null counter skips the count but does not stop the visit.
    if (counter) ++*static_cast<int32_t*>(counter);
    return PRO_TK_NO_ERROR;
}

bool NormalizeVec3(double v[3]) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negated comparison so that a NaN length is rejected too. For (0, 3, 4) the
    // length is 5 and the result is (0, 0.6, 0.8).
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
    // The negated form also rejects a NaN determinant. The determinant scales with the lengths of
    // a, b and c, so the cutoff depends on them as well as on how close the planes are to
    // parallel.
    if (!(std::fabs(det) >= 1e-9)) return false;
    // Cramer: replace one column of the row matrix [a; b; c] by the offsets.
    const double cx[3][3] = {{offsets[0], a[1], a[2]}, {offsets[1], b[1], b[2]}, {offsets[2], c[1], c[2]}};
    // With normals (1,0,0), (0,1,0), (0,0,2) and offsets 3, 4, 10, det is 2 and the three
    // numerators are 6, 8 and 10, giving the point (3, 4, 5). All inputs are copied before the
    // first write, so out may share storage with one of them.
    const double cy[3][3] = {{a[0], offsets[0], a[2]}, {b[0], offsets[1], b[2]}, {c[0], offsets[2], c[2]}};
    const double cz[3][3] = {{a[0], a[1], offsets[0]}, {b[0], b[1], offsets[1]}, {c[0], c[1], offsets[2]}};
    out[0] = Det3(cx[0], cx[1], cx[2]) / det;
    out[1] = Det3(cy[0], cy[1], cy[2]) / det;
    out[2] = Det3(cz[0], cz[1], cz[2]) / det;
    return true;
}

// Integers and floating-point values both convert to double; booleans and numeric strings are not
// numbers here and give 0.
double NumberOr0(const nlohmann::json& object, const char* key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace zelto
