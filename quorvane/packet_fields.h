// Reading members out of a transfer packet without a JSON parser, writing JSON string contents, and the
// chunk checksum. Texts are UTF-8 byte strings; positions count bytes.
#pragma once

#include <cstdint>
#include <string>

namespace ondrel {

// The first occurrence of "key" followed by a colon and a string literal, wherever it stands; its value
// unescaped.
bool FindStringField(const std::string& text, const std::string& key, std::string& value);

// Only the first occurrence of "key": a colon, then a base-10 integer as strtol reads it (at least one digit,
// no 32-bit overflow). `end`, when given, gets the position after the digits read.
bool FindIntField(const std::string& text, const std::string& key, std::int32_t& value, std::size_t* end = nullptr);

// A JSON string literal starting at pos: its unescaped value and the position after its closing quote.
// \uXXXX escapes become UTF-8; a surrogate pair becomes its one code point, a lone surrogate U+FFFD.
bool ScanJsonString(const std::string& text, std::size_t pos, std::string& value, std::size_t& end);

// The text made safe inside a JSON string literal (without the quotes): the short escapes for quote,
// backslash, \b \f \n \r \t, \u00XX for every other control character, U+FFFD for bytes that are not UTF-8.
std::string JsonEscape(const std::string& text);

// Whether the first non-blank character can begin a JSON value ({ [ " - 0-9 f n t).
bool LooksLikeJsonValue(const std::string& text);

// Whether the whole text is one JSON value. A zero byte makes it not JSON: the JSON reader would stop there as
// at the end of its input and take what comes before it.
bool IsJsonText(const std::string& text);

// FNV-1a 32-bit over the bytes, as 8 lower-case hexadecimal digits.
std::string Fnv1a32Hex(const std::string& text);

}  // namespace ondrel
