#include "common/machine_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "common/pro_str.h"

namespace ondrel {

namespace {

bool EndsPath(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

// A blank, a quote, "=", ":", "(", "[" or the last byte of a character outside ASCII ("：" among them).
bool OpensPath(char c) {
    return EndsPath(c) || c == '=' || c == ':' || c == '(' || c == '[' || (static_cast<unsigned char>(c) & 0x80) != 0;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A folder named relative to another ("udf_seeds\", "logs\2026\"): names each ended by a backslash, the last one
// followed by a blank or the end of the text. The length of the folder's text from `at`, 0 when none begins there.
std::size_t RelativeFolderAt(const std::string& text, std::size_t at) {
    std::size_t end = at;
    bool name = false, folder = false;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (NameChar(c)) {
            name = true;
            folder = false;
        } else if (c == '\\' && name) {
            name = false;
            folder = true;
        } else {
            break;
        }
    }
    if (!folder) return 0;
    return end == text.size() || Blank(text[end]) ? end - at : 0;
}

// Whether this machine has a folder of that name. The caller's errno stays as it was: a log line written between
// a failure and the reading of its reason does not change the reason.
bool IsFolder(const std::string& path) {
    const int saved = errno;
    struct stat st {};
    const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    errno = saved;
    return folder;
}

// The path that begins at `start` goes on past the blank or quote at `at` when that character is part of a folder's
// name: when the text up to the next separator after it names a folder here.
bool NameGoesOn(const std::string& text, std::size_t start, std::size_t at, const std::vector<bool>& separators) {
    std::size_t next = at + 1;
    while (next < text.size() && !IsSeparator(text[next])) ++next;
    if (next == text.size()) return false;
    std::string folder = text.substr(start, next - start);
    for (std::size_t i = 0; i < folder.size(); ++i)
        if (separators[start + i]) folder[i] = '/';
    return IsFolder(folder);
}

// For each byte of text, whether it is a backslash that separates the folders of an absolute path: a path begins
// with a "/" at the start, or after a blank, a quote, "=", ":", "(", "[" or a character outside ASCII, and ends at
// the next blank or quote that no folder's name on this machine holds; and every backslash of a folder named
// relative to another that begins where a path may.
std::vector<bool> HostSeparatorsIn(const std::string& text) {
    std::vector<bool> separators(text.size(), false);
    bool inPath = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inPath) {
            if (EndsPath(c)) inPath = NameGoesOn(text, start, i, separators);
            else if (c == '\\') separators[i] = true;
        } else if (c == '/' && (i == 0 || OpensPath(text[i - 1]))) {
            inPath = true;
            start = i;
        } else if (NameChar(c) && (i == 0 || OpensPath(text[i - 1]))) {
            const std::size_t length = RelativeFolderAt(text, i);
            for (std::size_t k = i; k < i + length; ++k)
                if (text[k] == '\\') separators[k] = true;
            if (length > 0) i += length - 1;
        }
    }
    return separators;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the four hex digits at json[at]; -1 when they are none.
long CodeUnitAt(const std::string& json, std::size_t at) {
    if (at + 4 > json.size()) return -1;
    long unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int d = HexDigit(json[at + k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// The body of the JSON string that begins after the quote at json[begin], up to its closing quote, to the output:
// the backslashes of host paths in it (escaped, or written as \u005c) become "/", unless the string is one of
// `asWritten`; every other byte stays. Answers the index of the closing quote (json.size() when there is none).
std::size_t CopyStringBody(const std::string& json, std::size_t begin, std::string& out,
                           const WrittenTexts& asWritten) {
    std::string decoded;
    std::vector<std::size_t> rawBegin, rawEnd;  // for each decoded byte, the raw text it came from
    std::size_t i = begin;
    while (i < json.size() && json[i] != '"') {
        const std::size_t from = i;
        std::string bytes;
        if (json[i] == '\\' && i + 1 < json.size()) {
            const char e = json[i + 1];
            i += 2;
            switch (e) {
                case 'n': bytes = "\n"; break;
                case 't': bytes = "\t"; break;
                case 'r': bytes = "\r"; break;
                case 'b': bytes = "\b"; break;
                case 'f': bytes = "\f"; break;
                case 'u': {
                    long unit = CodeUnitAt(json, i);
                    if (unit < 0) {
                        bytes = "\x80";  // not a code point: read as a character outside ASCII
                        break;
                    }
                    i += 4;
                    unsigned long cp = static_cast<unsigned long>(unit);
                    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < json.size() && json[i] == '\\' &&
                        json[i + 1] == 'u') {
                        const long low = CodeUnitAt(json, i + 2);
                        if (low >= 0xDC00 && low < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
                            i += 6;
                        }
                    }
                    AppendUtf8(bytes, static_cast<std::uint32_t>(cp));
                    break;
                }
                default: bytes = std::string(1, e); break;  // \\ \" \/
            }
        } else {
            bytes = std::string(1, json[i]);
            ++i;
        }
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            decoded += bytes[k];
            rawBegin.push_back(k == 0 ? from : i);
            rawEnd.push_back(i);
        }
    }
    if (asWritten.Holds(decoded)) {
        out.append(json, begin, i - begin);
        return i;
    }
    const std::vector<bool> separators = HostSeparatorsIn(decoded);
    for (std::size_t k = 0; k < decoded.size(); ++k) {
        if (separators[k]) out += '/';
        else out.append(json, rawBegin[k], rawEnd[k] - rawBegin[k]);
    }
    return i;
}

}  // namespace

std::string MachinePathsIn(const std::string& text) {
    std::string out = text;
    const std::vector<bool> separators = HostSeparatorsIn(text);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (separators[i]) out[i] = '/';
    return out;
}

void WrittenTexts::Add(const std::string& text) {
    if (text.find('\\') != std::string::npos) texts_.insert(text);
}

void WrittenTexts::AddTextsOf(const nlohmann::json& document) {
    // A stack rather than recursion: a document may nest as deep as its parser let it.
    std::vector<const nlohmann::json*> pending = {&document};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            Add(value->get_ref<const std::string&>());
        } else if (value->is_object()) {
            for (auto it = value->begin(); it != value->end(); ++it) {
                Add(it.key());
                pending.push_back(&it.value());
            }
        } else if (value->is_array()) {
            for (const nlohmann::json& member : *value) pending.push_back(&member);
        }
    }
}

std::string MachinePathsInJson(const std::string& json, const WrittenTexts& asWritten) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        out += json[i];
        if (json[i] != '"') continue;
        i = CopyStringBody(json, i + 1, out, asWritten);
        if (i < json.size()) out += '"';
    }
    return out;
}

}  // namespace ondrel
