#include "platform/win32/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/win32.h"
#include "platform/win32/win32_internal.h"

namespace filewrite {

const char kPendingMark[] = ".~writing.";

namespace {

std::atomic<unsigned long long> g_counter{0};

bool Switched(const char* name, const std::string& path) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && path.find(value) != std::string::npos;
}

bool Fail(std::string* error, const std::string& text, int err) {
    if (error) *error = text;
    win32sim::detail::SetErrorFromErrno(err);
    errno = err;
    return false;
}

// "<leaf>.~writing.<pid>.<n>" beside path.
std::string PendingName(const std::string& path) {
    return path + kPendingMark + std::to_string(static_cast<long>(getpid())) + "." + std::to_string(++g_counter);
}

}  // namespace

std::string SystemErrorText(const char* what, int err, const std::string& path) {
    return std::string(what) + "失败（" + std::strerror(err) + "）：" + path;
}

bool WriteReplacing(const std::string& path, const Writer& write, std::string* error, bool allowEmpty) {
    const std::string target = win32sim::detail::NativePath(path.c_str());
    if (target.empty() || target.back() == '/') return Fail(error, SystemErrorText("写文件", EINVAL, path), EINVAL);
    const std::string pending = PendingName(target);
    std::string writeError;
    if (!write(pending, &writeError)) {
        const int err = errno != 0 ? errno : EIO;
        ::unlink(pending.c_str());
        return Fail(error, writeError.empty() ? SystemErrorText("写文件", err, path) : writeError, err);
    }
    struct stat st {};
    if (::stat(pending.c_str(), &st) != 0) {
        const int err = errno;
        return Fail(error, SystemErrorText("写文件", err, path), err);
    }
    // A full disk takes part of the file and then refuses the rest.
    if (Switched("QUORVANE_WRITE_FULL", target)) {
        ::unlink(pending.c_str());
        return Fail(error, SystemErrorText("写文件", ENOSPC, path), ENOSPC);
    }
    if (st.st_size == 0 && !allowEmpty) {
        ::unlink(pending.c_str());
        return Fail(error, SystemErrorText("写文件（写出 0 字节）", EIO, path), EIO);
    }
    if (Switched("QUORVANE_WRITE_KILL", target)) ::raise(SIGKILL);
    if (::rename(pending.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(pending.c_str());
        return Fail(error, SystemErrorText("换上新文件", err, path), err);
    }
    return true;
}

bool WriteBytesReplacing(const std::string& path, const std::string& bytes, std::string* error) {
    return WriteReplacing(
        path,
        [&](const std::string& temp, std::string* err) {
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) {
                const int e = errno;
                *err = SystemErrorText("写文件", e, path);
                errno = e;
                return false;
            }
            const std::size_t room = bytes.size();
            std::size_t done = 0;
            int e = 0;
            while (done < room) {
                const ssize_t n = ::write(fd, bytes.data() + done, room - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    e = errno;
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            if (::close(fd) != 0 && e == 0) e = errno;
            if (e != 0) {
                *err = SystemErrorText("写文件", e, path);
                errno = e;
                return false;
            }
            return true;
        },
        error);
}

int SweepAbandonedWrites(const std::string& folder) {
    const std::string dir = win32sim::detail::NativePath(folder.c_str());
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    int swept = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const std::size_t mark = name.rfind(kPendingMark);
        if (mark == std::string::npos) continue;
        const std::string rest = name.substr(mark + std::strlen(kPendingMark));
        const std::size_t dot = rest.find('.');
        if (dot == std::string::npos || dot == 0) continue;
        const std::string pidText = rest.substr(0, dot);
        if (pidText.size() > 10 || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        const long long pid = std::atoll(pidText.c_str());
        if (pid <= 0 || pid == getpid()) continue;
        if (pid <= 0x7fffffffLL && ::kill(static_cast<pid_t>(pid), 0) == 0) continue;
        if (pid <= 0x7fffffffLL && errno != ESRCH) continue;
        const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(full.c_str()) == 0) ++swept;
    }
    ::closedir(d);
    return swept;
}

}  // namespace filewrite
