// Length units named in free text, their short names and factors to millimetres.
#pragma once

#include <string>

typedef int LengthUnit;

enum : int {
    kLengthUnknown = 0,
    kLengthMm = 1,
    kLengthCm = 2,
    kLengthM = 3,
    kLengthIn = 4,
    kLengthFt = 5,
    kLengthThou = 6,
};

// "unknown", "mm", "cm", "m", "in", "ft", "thou"; any other value "unknown".
const char* LengthUnitName(LengthUnit unit);

// Factor to millimetres; 1.0 for unknown and any other value.
double LengthUnitToMm(LengthUnit unit);

// Lower-case letters and '"' of the text, in order; everything else dropped.
std::string NormalizeUnitText(const std::string& text);

// Free text to a unit; kLengthUnknown when it names none.
LengthUnit ParseLengthUnit(const std::string& text);
