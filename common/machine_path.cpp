#include "common/machine_path.h"

namespace ondrel {

namespace {

bool EndsPath(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

// A blank, a quote, "=", ":", "(", "[" or the last byte of a character outside ASCII ("：" among them).
bool OpensPath(char c) {
    return EndsPath(c) || c == '=' || c == ':' || c == '(' || c == '[' || (static_cast<unsigned char>(c) & 0x80) != 0;
}

}  // namespace

std::string MachinePathsIn(const std::string& text) {
    std::string out = text;
    bool inPath = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (inPath) {
            if (EndsPath(c)) inPath = false;
            else if (c == '\\') out[i] = '/';
        } else if (c == '/' && (i == 0 || OpensPath(out[i - 1]))) {
            inPath = true;
        }
    }
    return out;
}

std::string MachinePathsInJson(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    bool inString = false, inPath = false;
    char previous = ' ';  // the last character of the string read, escapes decoded
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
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
