// The command-line runners' options: "--option VALUE" or "--option=VALUE".
#pragma once

#include <algorithm>
#include <iterator>
#include <string>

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
