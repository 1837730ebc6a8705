// The runners' input files read whole: a document, a CAD file, a packet file, or standard input.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

// The rest of an open stream appended to *text; false with the system's reason when reading fails.
inline bool ReadWholeStream(std::FILE* file, std::string* text, std::string* reason) {
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
    if (std::ferror(file) == 0) return true;
    *reason = std::strerror(errno);
    return false;
}

// The file's bytes; false with the system's reason ("No such file or directory", "Is a directory", …) when it
// cannot be read.
inline bool ReadWholeFile(const std::string& path, std::string* text, std::string* reason) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        std::fclose(file);
        return false;
    }
    const bool read = ReadWholeStream(file, text, reason);
    std::fclose(file);
    return read;
}
