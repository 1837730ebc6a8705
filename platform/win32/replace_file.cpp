#include "platform/win32/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/win32.h"
#include "platform/win32/win32_internal.h"

namespace filewrite {

const char kPendingMark[] = ".~writing.";
const char kClaimMark[] = ".~claim";

namespace {

std::atomic<unsigned long long> g_counter{0};
std::atomic<long long> g_commits{0};

// The names this process claimed, each with the open file that holds its lock; given up at exit at the latest.
struct Claims {
    std::mutex mutex;
    std::map<std::string, int> held;
    ~Claims() {
        for (const auto& claim : held) {
            ::unlink(claim.first.c_str());
            ::close(claim.second);
        }
    }
};

Claims& HeldClaims() {
    static Claims claims;
    return claims;
}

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

bool SwitchedAt(const char* name, long long n) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::atoll(value) == n;
}

// The test switches that end or stop the process before it puts a file in place; files are counted from 1.
void BeforeCommit(const std::string& target) {
    const long long n = ++g_commits;
    if (Switched("QUORVANE_WRITE_KILL", target) || SwitchedAt("QUORVANE_WRITE_KILL_AT", n)) ::raise(SIGKILL);
    if (Switched("QUORVANE_WRITE_STOP", target)) ::raise(SIGSTOP);
}

// The bytes reach the disk before the name does: a power loss after the rename cannot leave a file of the final
// name whose blocks were never written.
int SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// Puts the complete file at pending under target's name: over an existing file, or only where there is none
// (EEXIST then). The pending name is gone afterwards either way.
int Commit(const std::string& pending, const std::string& target, bool replace) {
    if (replace) return ::rename(pending.c_str(), target.c_str()) == 0 ? 0 : errno;
    const int err = ::link(pending.c_str(), target.c_str()) == 0 ? 0 : errno;
    ::unlink(pending.c_str());
    return err;
}

// A process id taken from a name; false when the text is none.
bool ParsePid(const std::string& text, long long* pid) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *pid = std::atoll(text.c_str());
    return *pid > 0;
}

bool RunEnded(long long pid) {
    if (pid == getpid()) return false;
    if (pid > 0x7fffffffLL) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether a name is one a process was writing (a file or a folder, "<leaf>.~writing.<pid>.<n>") and that
// process no longer runs.
bool PendingOfEndedRun(const std::string& name) {
    const std::size_t mark = name.rfind(kPendingMark);
    if (mark == std::string::npos) return false;
    const std::string rest = name.substr(mark + std::strlen(kPendingMark));
    const std::size_t dot = rest.find('.');
    long long pid = 0;
    if (dot == std::string::npos || !ParsePid(rest.substr(0, dot), &pid)) return false;
    // Nothing follows the counter: "<name>.~writing.<pid>.<n>.prt" is a name a process was not writing.
    const std::string counter = rest.substr(dot + 1);
    if (counter.empty() || counter.find_first_not_of("0123456789") != std::string::npos) return false;
    return RunEnded(pid);
}

bool EndsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "prt" or "asm": a model file as a template is copied under its name, before the model is first saved.
bool IsModelCopyKind(const std::string& kind) { return kind == "prt" || kind == "asm"; }

// "prt.<n>" or "asm.<n>": a saved version of a model.
bool IsSavedVersionKind(const std::string& kind) {
    return kind.size() > 4 && IsModelCopyKind(kind.substr(0, 3)) && kind[3] == '.' &&
           kind.find_first_not_of("0123456789", 4) == std::string::npos;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether folder (no link) holds nothing but models copied under their names ("<model>.prt", "<model>.asm") and
// files runs that ended were writing; those go into *files.
bool FolderOfCopies(const std::string& folder, std::vector<std::string>* files) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return false;
    bool copies = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string leaf = e->d_name, kind = LowerAscii(leaf), path = folder + "/" + leaf;
        if (leaf == "." || leaf == "..") continue;
        const std::size_t dot = kind.rfind('.');
        const bool copy = dot != 0 && dot != std::string::npos && IsModelCopyKind(kind.substr(dot + 1));
        if (!IsRegularFile(path) || !(copy || PendingOfEndedRun(leaf))) {
            copies = false;
            break;
        }
        files->push_back(path);
    }
    ::closedir(d);
    return copies;
}

// What a run that ended had put in dir under the name it claimed (lower case) before it saved anything there:
// the model copied under the name ("<name>.prt", "<name>.asm"), or the folder of that name holding only such
// copies. False when anything else makes the name taken: a saved version, a link, a file of another kind in the
// folder, a file a running process writes under the name.
bool UnsavedCopiesUnder(const std::string& dir, const std::string& name, std::vector<std::string>* files,
                        std::string* folder) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool unsaved = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string leaf = e->d_name, lower = LowerAscii(leaf), full = dir + "/" + leaf;
        if (lower == name) {
            unsaved = FolderOfCopies(full, files);
            *folder = full;
        } else if (lower.size() > name.size() + 1 && lower.compare(0, name.size(), name) == 0 &&
                   lower[name.size()] == '.') {
            const std::string kind = lower.substr(name.size() + 1);
            if (IsModelCopyKind(kind)) {
                unsaved = IsRegularFile(full);
                files->push_back(full);
            } else if (IsSavedVersionKind(kind) ||
                       (kind.find(kPendingMark + 1) != std::string::npos && !PendingOfEndedRun(leaf))) {
                unsaved = false;
            }
        }
        if (!unsaved) break;
    }
    ::closedir(d);
    return unsaved;
}

// A claim whose lock no open file holds any more was left by a process that ended. The lock is taken before
// the name is deleted, and the name must still be that file, so that a claim made anew meanwhile stays. With
// copies, while it is held, what the run had put under the name and never saved goes first: the name is free
// afterwards. Answers how many entries went, the claim included.
int DeleteClaimOfEndedRun(const std::string& path, bool copies) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    int deleted = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            const std::size_t slash = path.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
            const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
            const std::string name = LowerAscii(leaf.substr(0, leaf.size() - std::strlen(kClaimMark)));
            std::vector<std::string> files;
            std::string folder;
            if (copies && !name.empty() && UnsavedCopiesUnder(dir, name, &files, &folder)) {
                for (const std::string& file : files) deleted += ::unlink(file.c_str()) == 0 ? 1 : 0;
                if (!folder.empty()) deleted += ::rmdir(folder.c_str()) == 0 ? 1 : 0;
            }
            deleted += ::unlink(path.c_str()) == 0 ? 1 : 0;
        }
    }
    ::close(fd);
    return deleted;
}

// What ended runs left directly in dir; with below, in the folders under it too; with copies, what they had
// copied under the names they claimed and never saved.
int SweepFolder(const std::string& dir, bool below, bool copies) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    int swept = 0;
    std::vector<std::string> folders;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = dir + "/" + name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            if (PendingOfEndedRun(name)) swept += ::unlink(full.c_str()) == 0 ? 1 : 0;
            else if (EndsWith(name, kClaimMark)) swept += DeleteClaimOfEndedRun(full, copies);
        } else if (S_ISDIR(st.st_mode) && below) {
            folders.push_back(name);
        }
    }
    ::closedir(d);
    for (const std::string& name : folders) {
        const std::string full = dir + "/" + name;
        if (PendingOfEndedRun(name)) {
            std::error_code ec;
            swept += std::filesystem::remove_all(full, ec) > 0 ? 1 : 0;
        } else {
            swept += SweepFolder(full, true, copies);
        }
    }
    return swept;
}

std::string NativeFolder(const std::string& folder) {
    std::string dir = win32sim::detail::NativePath(folder.c_str());
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir.empty() ? std::string(".") : dir;
}

bool WriteInPlace(const std::string& path, const Writer& write, std::string* error, bool allowEmpty, bool replace) {
    const std::string target = win32sim::detail::NativePath(path.c_str());
    if (target.empty() || target.back() == '/') return Fail(error, SystemErrorText("写文件", EINVAL, path), EINVAL);
    const std::string pending = PendingName(target);
    std::string writeError;
    errno = 0;  // a writer that fails without the system's word leaves no earlier call's error behind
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
    if (const int err = SyncFile(pending)) {
        ::unlink(pending.c_str());
        return Fail(error, SystemErrorText("写文件", err, path), err);
    }
    BeforeCommit(target);
    if (const int err = Commit(pending, target, replace)) {
        ::unlink(pending.c_str());
        return Fail(error, SystemErrorText(replace ? "换上新文件" : "写新文件", err, path), err);
    }
    return true;
}

// The bytes as the file at temp.
bool WriteBytesTo(const std::string& temp, const std::string& bytes, const std::string& path, std::string* err) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        *err = SystemErrorText("写文件", e, path);
        errno = e;
        return false;
    }
    int e = WriteAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
        *err = SystemErrorText("写文件", e, path);
        errno = e;
        return false;
    }
    return true;
}

}  // namespace

int WriteAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // neither written nor refused: no way forward
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string SystemErrorText(const char* what, int err, const std::string& path) {
    return std::string(what) + "失败（" + std::strerror(err) + "）：" + path;
}

bool WriteReplacing(const std::string& path, const Writer& write, std::string* error, bool allowEmpty) {
    return WriteInPlace(path, write, error, allowEmpty, true);
}

bool WriteBytesReplacing(const std::string& path, const std::string& bytes, std::string* error) {
    return WriteInPlace(
        path, [&](const std::string& temp, std::string* err) { return WriteBytesTo(temp, bytes, path, err); }, error,
        false, true);
}

bool WriteBytesNew(const std::string& path, const std::string& bytes, std::string* error) {
    return WriteInPlace(
        path, [&](const std::string& temp, std::string* err) { return WriteBytesTo(temp, bytes, path, err); }, error,
        false, false);
}

bool ClaimName(const std::string& path) {
    const std::string claim = win32sim::detail::NativePath(path.c_str()) + kClaimMark;
    // The claim is made whole and locked beside its name, then linked to it: whoever sees the name sees a
    // held lock, and of two runs linking at once one is refused.
    const std::string pending = PendingName(claim);
    const int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    int err = ::flock(fd, LOCK_EX) == 0 ? WriteAll(fd, pid.data(), pid.size()) : errno;
    if (err == 0) err = Commit(pending, claim, false);
    else ::unlink(pending.c_str());
    if (err != 0) {
        ::close(fd);
        errno = err;
        return false;
    }
    Claims& claims = HeldClaims();
    std::lock_guard<std::mutex> lock(claims.mutex);
    claims.held[claim] = fd;
    return true;
}

void ReleaseClaim(const std::string& path) {
    const std::string claim = win32sim::detail::NativePath(path.c_str()) + kClaimMark;
    Claims& claims = HeldClaims();
    std::lock_guard<std::mutex> lock(claims.mutex);
    const auto it = claims.held.find(claim);
    if (it == claims.held.end()) return;
    ::unlink(claim.c_str());
    ::close(it->second);
    claims.held.erase(it);
}

void ReleaseClaims() {
    Claims& claims = HeldClaims();
    std::lock_guard<std::mutex> lock(claims.mutex);
    for (const auto& held : claims.held) {
        ::unlink(held.first.c_str());
        ::close(held.second);
    }
    claims.held.clear();
}

int SweepAbandonedWrites(const std::string& folder) { return SweepFolder(NativeFolder(folder), false, false); }

int SweepAbandonedWritesBelow(const std::string& folder) { return SweepFolder(NativeFolder(folder), true, false); }

int SweepAbandonedModelsBelow(const std::string& folder) { return SweepFolder(NativeFolder(folder), true, true); }

}  // namespace filewrite
