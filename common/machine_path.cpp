#include "common/machine_path.h"

namespace ondrel {

namespace {

bool EndsPath(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

// A blank, a quote, "=", ":", "(", "[" or the last byte of a character outside ASCII ("：" among them).
bool OpensPath(char c) {
    return EndsPath(c) || c == '=' || c == ':' || c == '(' || c == '[' || (static_cast<unsigned char>(c) & 0x80) != 0;
}

bool NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A folder named relative to another ("udf_seeds\", "logs\2026\"): names each ended by a backslash, the last one
// followed by a blank or the end of the text. `next(at, &decoded, &width)` reads the character at `at` (false at
// the end). The length of the folder's text from `at`, 0 when none begins there.
template <typename Next>
std::size_t RelativeFolderAt(std::size_t at, Next next) {
    char c = 0;
    std::size_t width = 0, end = at;
    bool name = false, folder = false;
    while (next(end, &c, &width)) {
        if (NameChar(c)) {
            name = true;
            folder = false;
        } else if (c == '\\' && name) {
            name = false;
            folder = true;
        } else {
            break;
        }
        end += width;
    }
    if (!folder) return 0;
    return !next(end, &c, &width) || Blank(c) ? end - at : 0;
}

}  // namespace

std::string MachinePathsIn(const std::string& text) {
    std::string out = text;
    bool inPath = false;
    const auto next = [&out](std::size_t at, char* c, std::size_t* width) {
        if (at >= out.size()) return false;
        *c = out[at];
        *width = 1;
        return true;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (inPath) {
            if (EndsPath(c)) inPath = false;
            else if (c == '\\') out[i] = '/';
        } else if (c == '/' && (i == 0 || OpensPath(out[i - 1]))) {
            inPath = true;
        } else if (NameChar(c) && (i == 0 || OpensPath(out[i - 1]))) {
            const std::size_t length = RelativeFolderAt(i, next);
            for (std::size_t k = i; k < i + length; ++k)
                if (out[k] == '\\') out[k] = '/';
            if (length > 0) i += length - 1;
        }
    }
    return out;
}

std::string MachinePathsInJson(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    bool inString = false, inPath = false;
    char previous = ' ';  // the last character of the string read, escapes decoded
    // A character of a string: an escaped backslash or blank decoded, any other escape and the string's end as a
    // quote (which is neither a name, a separator nor a blank).
    const auto next = [&json](std::size_t at, char* c, std::size_t* width) {
        if (at >= json.size() || json[at] == '"') return false;
        *width = 1;
        *c = json[at];
        if (*c == '\\' && at + 1 < json.size()) {
            const char e = json[at + 1];
            *width = 2;
            *c = e == '\\' ? '\\' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : '"';
        }
        return true;
    };
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString && !inPath && NameChar(c) && OpensPath(previous)) {
            const std::size_t length = RelativeFolderAt(i, next);
            if (length > 0) {
                for (std::size_t k = i; k < i + length; ++k) {
                    out += json[k] == '\\' ? '/' : json[k];
                    if (json[k] == '\\') ++k;  // the escaped backslash, one separator
                }
                previous = '/';
                i += length - 1;
                continue;
            }
        }
        if (!inString) {
            out += c;
            if (c == '"') {
                inString = true;
                inPath = false;
                previous = ' ';
            }
            continue;
        }
        if (c == '"') {
            inString = false;
            out += c;
            continue;
        }
        if (c == '\\' && i + 1 < json.size()) {
            const char e = json[++i];
            // What the escape stands for; an escaped code point counts as a character outside ASCII.
            const char decoded = e == '\\'  ? '\\'
                                 : e == '/' ? '/'
                                 : e == 'n' ? '\n'
                                 : e == 't' ? '\t'
                                 : e == 'r' ? '\r'
                                 : e == '"' ? '"'
                                 : e == 'u' ? '\x80'
                                            : '\b';
            if (inPath && EndsPath(decoded)) inPath = false;
            if (inPath && decoded == '\\') {
                out += '/';
            } else {
                if (!inPath && decoded == '/' && OpensPath(previous)) inPath = true;
                out += '\\';
                out += e;
            }
            previous = decoded;
            continue;
        }
        if (inPath && EndsPath(c)) inPath = false;
        else if (!inPath && c == '/' && OpensPath(previous)) inPath = true;
        out += c;
        previous = c;
    }
    return out;
}

}  // namespace ondrel
