/*
 * Turns free text naming a length unit into a unit code, and a code into its short name and its
 * factor to millimetres. Parsing strips the text to lower-case letters and inch marks, then tries
 * long names as prefixes, then abbreviations as whole words. The functions share no changing state
 * and need no order of calls.
 */
#include "common/units.h"

#include <cctype>
#include <cstring>

const char* LengthUnitName(LengthUnit unit) {
    switch (unit) {
        case kLengthMm: return "mm";
        case kLengthCm: return "cm";
        case kLengthM: return "m";
        case kLengthIn: return "in";
        case kLengthFt: return "ft";
        case kLengthThou: return "thou";
        default: return "unknown";
    }
}

double LengthUnitToMm(LengthUnit unit) {
    switch (unit) {
        case kLengthCm: return 10.0;
        case kLengthM: return 1000.0;
        case kLengthIn: return 25.4;
        case kLengthFt: return 304.8;
        case kLengthThou: return 0.0254;
        default: return 1.0;
    }
}

std::string NormalizeUnitText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // std::isalpha is undefined for negative char values. Bytes from 0x80 up are dropped, so
        // no piece of a multi-byte character is kept.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalpha(u)) out += static_cast<char>(std::tolower(u));
        else if (c == '"') out += c;
    }
    return out;
}

LengthUnit ParseLengthUnit(const std::string& text) {
    const std::string t = NormalizeUnitText(text);
    if (t.empty()) return kLengthUnknown;
    static const struct {
        const char* prefix;
        LengthUnit unit;
    } kPrefixes[] = {
        {"millimeter", kLengthMm}, {"millimetre", kLengthMm}, {"centimeter", kLengthCm}, {"centimetre", kLengthCm},
        {"meter", kLengthM},       {"metre", kLengthM},       {"inch", kLengthIn},       {"foot", kLengthFt},
        {"feet", kLengthFt},       {"thou", kLengthThou},
    };
    // Matching by prefix accepts plurals: "12 Inches" is normalised to "inches", which begins with
    // "inch".
    for (const auto& p : kPrefixes)
        if (t.compare(0, std::strlen(p.prefix), p.prefix) == 0) return p.unit;
    static const struct {
        const char* exact;
        LengthUnit unit;
    } kExact[] = {
        {"mm", kLengthMm}, {"cm", kLengthCm}, {"m", kLengthM},      {"in", kLengthIn},
        {"\"", kLengthIn}, {"ft", kLengthFt}, {"mil", kLengthThou}, {"mils", kLengthThou},
    };
    // Abbreviations must match whole, because "m" as a prefix would also claim "miles".
    for (const auto& e : kExact)
        if (t == e.exact) return e.unit;
    return kLengthUnknown;
}
