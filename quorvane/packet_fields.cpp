/*
 * Pulls single string and integer members out of JSON text by searching for the quoted key, and
 * turns plain text back into JSON string contents. Both finders step over blanks with the same
 * helper; the string finder then hands the literal to ScanJsonString, which decodes its escapes.
 * JsonEscape goes the other way and copies a byte sequence only after checking that it is
 * well-formed UTF-8. Nothing is kept between calls, and the results returned through reference
 * parameters are written only when a function succeeds.
 */
#include "quorvane/packet_fields.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/pro_str.h"

namespace ondrel {

namespace {

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// May answer text.size(), so callers test the position before they index with it.
std::size_t SkipWhitespace(const std::string& text, std::size_t pos) {
    while (pos < text.size() && IsWhitespace(text[pos])) ++pos;
    return pos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Builds the value one digit at a time: "20AC" goes 2, 32, 522, 8364, which is U+20AC. On false,
// unit may hold a partial value.
bool ReadHex4(const std::string& text, std::size_t pos, std::uint32_t& unit) {
    if (pos + 4 > text.size()) return false;
    unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int v = HexValue(text[pos + i]);
        if (v < 0) return false;
        unit = unit * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
}

// Length of the well-formed UTF-8 sequence at pos (overlongs, surrogates and values above U+10FFFF are not
// well formed), or 0.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t pos) {
    const unsigned char b0 = static_cast<unsigned char>(text[pos]);
    std::size_t n = 0;
    std::uint32_t cp = 0, min = 0;
    if (b0 < 0x80) return 1;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
        // The smallest code point that needs this many bytes. C0 80 decodes to 0, which is below
        // 0x80, so the final test refuses it as overlong.
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else return 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (pos + n > text.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364 (U+20AC).
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

bool ScanJsonString(const std::string& text, std::size_t pos, std::string& value, std::size_t& end) {
    if (pos >= text.size() || text[pos] != '"') return false;
    // Decoded into a local string, so a literal that breaks off or holds a bad escape leaves value
    // and end as they were.
    std::string out;
    std::size_t i = pos + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            value = out;
            end = i + 1;
            return true;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return false;
        const char e = text[i + 1];
        // Steps over the backslash and the letter together, so in the 'u' case i already stands on
        // the first hexadecimal digit.
        i += 2;
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!ReadHex4(text, i, unit)) return false;
                i += 4;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u' && ReadHex4(text, i + 2, low) &&
                        low >= 0xDC00 && low <= 0xDFFF) {
                        i += 6;
                        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                        // U+1F600.
                        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    } else {
                        // Whatever follows the lone high surrogate is not consumed here; the loop
                        // reads it in its own turn.
                        AppendUtf8(out, 0xFFFD);
                    }
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    AppendUtf8(out, 0xFFFD);
                } else {
                    AppendUtf8(out, unit);
                }
                break;
            }
            default: return false;
        }
    }
    return false;
}

// Walks on past occurrences that are not a member with a string value. With key "a", the text
// {"a":1,"b":{"a":"x"}} gives "x".
bool FindStringField(const std::string& text, const std::string& key, std::string& value) {
    const std::string needle = "\"" + key + "\"";
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find(needle, pos);
        if (at == std::string::npos) return false;
        pos = SkipWhitespace(text, at + needle.size());
        if (pos < text.size() && text[pos] == ':') {
            const std::size_t start = SkipWhitespace(text, pos + 1);
            std::size_t end = 0;
            if (ScanJsonString(text, start, value, end)) return true;
        }
    }
}

bool FindIntField(const std::string& text, const std::string& key, std::int32_t& value, std::size_t* end) {
    const std::string needle = "\"" + key + "\"";
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return false;
    std::size_t pos = SkipWhitespace(text, at + needle.size());
    if (pos >= text.size() || text[pos] != ':') return false;
    pos = SkipWhitespace(text, pos + 1);
    // strtol would skip further white space of its own (vertical tab, form feed); only a sign or digit may
    // follow the blanks above.
    if (pos >= text.size()) return false;
    // strtoll needs a terminated string, and the copy also bounds how far it can read.
    const std::string rest = text.substr(pos, 32);
    const char* begin = rest.c_str();
    if (*begin != '+' && *begin != '-' && (*begin < '0' || *begin > '9')) return false;
    char* endPtr = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &endPtr, 10);
    // The range is tested in 64 bits before narrowing, so 2147483648 is refused instead of turning
    // negative.
    if (endPtr == begin || errno == ERANGE || v < -2147483648ll || v > 2147483647ll) return false;
    // A number longer than the window read above would be cut; treat it as the overflow it is.
    if (static_cast<std::size_t>(endPtr - begin) == rest.size() && rest.size() == 32) return false;
    value = static_cast<std::int32_t>(v);
    // Reading stops at the first character that is no digit: "12.5" gives 12 with end on the
    // point.
    if (end) *end = pos + static_cast<std::size_t>(endPtr - begin);
    return true;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            default: break;
        }
        // DEL is escaped along with the characters below 0x20. The output is six characters plus
        // terminator, within the buffer of eight.
        if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            // Writes U+FFFD and skips one byte only, so a valid character right after a broken one
            // survives. E2 82 at the end of the text becomes two replacement characters.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

bool IsJsonText(const std::string& text) {
    // accept only validates, and reports a syntax error as false instead of throwing.
    return text.find('\0') == std::string::npos && nlohmann::json::accept(text);
}

// Looks at one character and no further, so "nope" passes; IsJsonText is the full check.
bool LooksLikeJsonValue(const std::string& text) {
    const std::size_t pos = SkipWhitespace(text, 0);
    if (pos >= text.size()) return false;
    const char c = text[pos];
    return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 'f' || c == 'n' || c == 't';
}

std::string Fnv1a32Hex(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    // Reading bytes as unsigned keeps values above 0x7F from being sign-extended into the hash.
    // The multiplication wraps modulo 2^32, as the algorithm requires; empty text gives 811c9dc5.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08x", hash);
    return buffer;
}

}  // namespace ondrel
