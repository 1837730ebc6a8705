/*
 * Checks how free unit text becomes a unit code, and how a code gives a short name and a
 * millimetre factor. Text counts only by its letters, lower-cased, and its quote marks, so digits,
 * spaces and punctuation are ignored.
 */
#include "common/units.h"

#include <gtest/gtest.h>

// Short forms must match whole: "2mm" reduces to "mm" and gives 1, but "in2x" reduces to "inx" and
// gives 0, as do "mmm" and "mile".
TEST(UnitsTest, ParsesFreeTextByPrefixThenExactShortForm) {
    const struct {
        const char* text;
        LengthUnit unit;
    } cases[] = {
        {"", 0},       {"   ", 0},         {"123", 0},
        {"\"", 4},     {"''", 0},          {"mm", 1},
        {"MM", 1},     {" mm ", 1},        {"mm.", 1},
        {"2mm", 1},    {"Millimetres", 1}, {"millimeters", 1},
        {"cm", 2},     {"Centimetre", 2},  {"m", 3},
        {"Meter", 3},  {"meters", 3},      {"metres", 3},
        {"mmm", 0},    {"in", 4},          {"inches", 4},
        {"Inch", 4},   {"in2x", 0},        {"ft", 5},
        {"feet", 5},   {"foot", 5},        {"f", 0},
        {"thou", 6},   {"thousandth", 6},  {"mil", 6},
        {"MILS", 6},   {"mi", 0},          {"kilometer", 0},
        {"micron", 0}, {"yard", 0},        {"mile", 0},
        {"pt", 0},     {"milli-meter", 1}, {"m\xC3\xA8tre", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.unit, ParseLengthUnit(c.text)) << '"' << c.text << '"';
}

TEST(UnitsTest, NormalizationKeepsLettersLowerCasedAndQuotes) {
    EXPECT_EQ("mm", NormalizeUnitText(" M-m_2./"));
    EXPECT_EQ("\"in\"", NormalizeUnitText("\"In\""));
    // Both UTF-8 bytes of the accented letter are dropped.
    EXPECT_EQ("mtre", NormalizeUnitText("m\xC3\xA8tre"));
}

TEST(UnitsTest, NamesAndFactorsToMillimetres) {
    const struct {
        LengthUnit unit;
        const char* name;
        double toMm;
    } cases[] = {{0, "unknown", 1.0}, {1, "mm", 1.0},      {2, "cm", 10.0},     {3, "m", 1000.0},    {4, "in", 25.4},
                 {5, "ft", 304.8},    {6, "thou", 0.0254}, {7, "unknown", 1.0}, {-1, "unknown", 1.0}};
    for (const auto& c : cases) {
        EXPECT_STREQ(c.name, LengthUnitName(c.unit));
        // Factors must equal these literals exactly; the ratio below allows for rounding in the
        // division.
        EXPECT_EQ(c.toMm, LengthUnitToMm(c.unit));
    }
    // Between units through millimetres: 1 ft is 12 in.
    EXPECT_DOUBLE_EQ(12.0, LengthUnitToMm(kLengthFt) / LengthUnitToMm(kLengthIn));
}
