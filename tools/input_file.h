// The runners' input files read whole: a document, a CAD file, a packet file, or standard input.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// The most a runner reads of one input. A pipe's end is not known before it comes: one that goes on past this
// (a generator that never stops) is refused rather than read into memory without end.
constexpr std::size_t kInputByteCap = std::size_t{256} << 20;

inline std::string InputCapText(std::size_t cap) {
    return cap % (std::size_t{1} << 20) == 0 ? std::to_string(cap >> 20) + " MiB" : std::to_string(cap) + " bytes";
}

// The rest of an open file descriptor appended to *text, up to `cap` bytes; false with the reason when reading
// fails or the input is longer.
inline bool ReadWholeDescriptor(int fd, std::string* text, std::string* reason, std::size_t cap = kInputByteCap) {
    char buffer[1 << 16];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        total += static_cast<std::size_t>(n);
        if (total > cap) {
            *reason = "longer than " + InputCapText(cap) + ", the most a runner reads";
            return false;
        }
        text->append(buffer, static_cast<std::size_t>(n));
    }
}

// Standard input read to its end (see ReadWholeDescriptor).
inline bool ReadStandardInput(std::string* text, std::string* reason, std::size_t cap = kInputByteCap) {
    return ReadWholeDescriptor(STDIN_FILENO, text, reason, cap);
}

// Whether the path names a pipe (a named pipe, /dev/stdin on a pipe, a shell's process substitution): its name is
// no file's name. Asked without opening it, so without waiting for its writer.
inline bool IsPipe(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The bytes of a regular file, or of a pipe named by its path (a named pipe, /dev/stdin, a shell's process
// substitution), up to `cap` bytes; false with the reason ("No such file or directory", "Is a directory", …)
// when it cannot be read. A device or a socket is never read. A named pipe is read once a writer has opened it,
// as any program reading it waits for its writer.
inline bool ReadWholeFile(const std::string& path, std::string* text, std::string* reason,
                          std::size_t cap = kInputByteCap) {
    // Opened without waiting: the open of a named pipe would wait for its writer, and that of some devices for
    // the device, before the kind of file is known.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool read = false;
    if (fstat(fd, &st) != 0) {
        *reason = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *reason = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        *reason = "neither a regular file nor a pipe";
    } else if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > cap) {
        *reason = "longer than " + InputCapText(cap) + ", the most a runner reads";
    } else {
        // A pipe is ready once its writer has written or gone; then it is read as any file is, waiting for data.
        pollfd ready{fd, POLLIN, 0};
        while (S_ISFIFO(st.st_mode) && ::poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) *reason = std::strerror(errno);
        else read = ReadWholeDescriptor(fd, text, reason, cap);
    }
    ::close(fd);
    return read;
}
