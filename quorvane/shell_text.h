// Small text helpers the shell's sources share.
#pragma once

#include <string>

namespace ondrel {

inline std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace ondrel
