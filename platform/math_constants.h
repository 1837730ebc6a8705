// The circle's constants, one definition for every layer (a local copy in each source would meet another one
// when sources are compiled together).
#pragma once

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2 * kPi;
