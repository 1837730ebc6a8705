// The command-line runners' options ("--option VALUE" or "--option=VALUE"), and the text they print of them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

// A text the runners print within one line (a path, a name): its control characters but the tab written as
// escapes ("\n", "\r", "\x1b"), so that the line stays one line and shows what the text holds.
inline std::string OneLineText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte != 0x7f) || c == '\t') {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
}

// The output folder named absolutely. False (said on standard error after `runner`) for one whose path holds a
// backslash: the host takes it for a folder separator, and the plug-in's files would land in another folder.
inline bool AbsoluteOutputFolder(const char* runner, const std::string& outDir, std::string* absolute) {
    const std::string out = std::filesystem::absolute(outDir).lexically_normal().string();
    if (out.find('\\') != std::string::npos) {
        std::fprintf(stderr, "%s: cannot use the output folder %s: a backslash is a folder separator to the host\n",
                     runner, OneLineText(out).c_str());
        return false;
    }
    *absolute = out;
    return true;
}

// Reads the option at argv[*i] into *flag and *value, moving *i past a value given as the next argument. False
// with *error set for an option that is not in `known` (or an argument that is no option) or one without its value.
template <std::size_t N>
bool ReadOption(int argc, char** argv, int* i, const char* const (&known)[N], std::string* flag, std::string* value,
                std::string* error) {
    *flag = argv[*i];
    value->clear();
    const std::size_t equals = flag->rfind("--", 0) == 0 ? flag->find('=') : std::string::npos;
    const bool joined = equals != std::string::npos;
    if (joined) {
        *value = flag->substr(equals + 1);
        flag->erase(equals);
    }
    if (std::find(std::begin(known), std::end(known), *flag) == std::end(known)) {
        const bool option = flag->size() > 1 && (*flag)[0] == '-';  // "-" alone names standard input
        *error = option ? "unknown option " + *flag : "unexpected argument " + *flag;
        return false;
    }
    if (!joined) {
        if (*i + 1 >= argc) {
            *error = *flag + " needs a value";
            return false;
        }
        *value = argv[++*i];
    }
    return true;
}
