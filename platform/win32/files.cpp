// Files and folders. Windows sharing modes are emulated with open-file-description locks on four marker
// bytes far beyond any file's end: every open through _fsopen marks the access it has and the sharing it
// denies (shared locks), then checks that no other open conflicts with it. Marking before checking means
// two racing opens can both fail but never both succeed. OFD locks belong to the open, so they also hold
// between two opens in one process, and vanish when the stream is closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win32/replace_file.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_internal.h"

using win32sim::detail::NativePath;
using win32sim::detail::NativePathW;
using win32sim::detail::SetErrorFromErrno;
using win32sim::detail::WideToUtf8;

namespace {

const off_t kMarkBase = static_cast<off_t>(0x7FFF000000000000LL);
enum Mark { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool SetMark(int fd, Mark mark) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkBase + mark;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open holds the mark.
bool MarkHeldElsewhere(int fd, Mark mark) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkBase + mark;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

struct Access {
    bool read = false, write = false, append = false, truncate = false, create = false;
};

bool ParseMode(const std::string& mode, Access* a) {
    if (mode.empty()) return false;
    switch (mode[0]) {
        case 'r': a->read = true; break;
        case 'w': a->write = a->truncate = a->create = true; break;
        case 'a': a->write = a->append = a->create = true; break;
        default: return false;
    }
    for (size_t i = 1; i < mode.size(); ++i) {
        const char c = mode[i];
        if (c == '+') a->read = a->write = true;
        else if (c != 'b' && c != 't' && c != 'N' && c != 'S' && c != 'R' && c != 'T' && c != 'D' && c != 'c' &&
                 c != 'n')
            return false;
    }
    return true;
}

// Opens with the sharing rules; returns a descriptor or -1 with errno and the last error set.
int OpenShared(const std::string& path, const Access& a, int shflag) {
    const bool denyRead = shflag == _SH_DENYRW || shflag == _SH_DENYRD;
    const bool denyWrite = shflag == _SH_DENYRW || shflag == _SH_DENYWR;
    int flags = a.write ? O_RDWR : O_RDONLY;  // read access also on write opens: the marks are read locks
    if (a.create) flags |= O_CREAT;
    if (a.append) flags |= O_APPEND;
    flags |= O_CLOEXEC;
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0 && a.write && !a.read && errno == EACCES) fd = open(path.c_str(), (flags & ~O_RDWR) | O_WRONLY, 0666);
    if (fd < 0) {
        const int err = errno;
        SetErrorFromErrno(err == EISDIR ? EACCES : err);
        errno = err == EISDIR ? EACCES : err;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        errno = EACCES;
        return -1;
    }
    bool ok = true;
    if (a.read) ok = ok && SetMark(fd, kHasRead);
    if (a.write) ok = ok && SetMark(fd, kHasWrite);
    if (denyRead) ok = ok && SetMark(fd, kDeniesRead);
    if (denyWrite) ok = ok && SetMark(fd, kDeniesWrite);
    if (ok && a.read && MarkHeldElsewhere(fd, kDeniesRead)) ok = false;
    if (ok && a.write && MarkHeldElsewhere(fd, kDeniesWrite)) ok = false;
    if (ok && denyRead && MarkHeldElsewhere(fd, kHasRead)) ok = false;
    if (ok && denyWrite && MarkHeldElsewhere(fd, kHasWrite)) ok = false;
    if (!ok) {
        close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        errno = EACCES;
        return -1;
    }
    if (a.truncate && ftruncate(fd, 0) != 0) {
        const int err = errno;
        close(fd);
        SetErrorFromErrno(err);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

FILE* _fsopen(const char* filename, const char* mode, int shflag) {
    Access a;
    if (filename == nullptr || mode == nullptr || !ParseMode(mode, &a)) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int fd = OpenShared(NativePath(filename), a, shflag);
    if (fd < 0) return nullptr;
    std::string fdmode;
    fdmode += mode[0];
    if (a.read && a.write) fdmode += '+';
    FILE* f = fdopen(fd, fdmode.c_str());
    if (f == nullptr) close(fd);
    return f;
}

FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag) {
    if (filename == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return _fsopen(WideToUtf8(filename).c_str(), WideToUtf8(mode).c_str(), shflag);
}

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) { return _wfsopen(filename, mode, _SH_DENYNO); }

int _mkdir(const char* dirname) {
    if (dirname == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return mkdir(NativePath(dirname).c_str(), 0777) == 0 ? 0 : -1;
}

static BOOL CreateDirectoryNative(const std::string& path) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const int err = filewrite::MakeFolder(path);
    if (err == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetErrorFromErrno(err == ENOENT ? ENOTDIR : err);  // a missing parent is a path error
    return FALSE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, void*) { return CreateDirectoryNative(NativePathW(lpPathName)); }
BOOL CreateDirectoryA(LPCSTR lpPathName, void*) { return CreateDirectoryNative(NativePath(lpPathName)); }

// Whether the last component of path is a link.
static bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

static DWORD AttributesNative(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        SetErrorFromErrno(path.empty() ? ENOENT : errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    const DWORD link = IsLink(path) ? FILE_ATTRIBUTE_REPARSE_POINT : 0;
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | link;
    DWORD attrs = FILE_ATTRIBUTE_ARCHIVE | link;
    if (access(path.c_str(), W_OK) != 0) attrs |= FILE_ATTRIBUTE_READONLY;
    return attrs;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) { return AttributesNative(NativePathW(lpFileName)); }
DWORD GetFileAttributesA(LPCSTR lpFileName) { return AttributesNative(NativePath(lpFileName)); }

// The copy is written beside the target and renamed over it, so that a process killed while copying leaves
// the old target or the whole copy.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    const std::string from = NativePathW(lpExistingFileName), to = NativePathW(lpNewFileName);
    Access readAccess;
    readAccess.read = true;
    const int in = OpenShared(from, readAccess, _SH_DENYWR);
    if (in < 0) return FALSE;
    struct stat st {};
    if (bFailIfExists && stat(to.c_str(), &st) == 0) {
        close(in);
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    if (stat(to.c_str(), &st) == 0) {
        // A target another handle holds against writing cannot be replaced.
        Access writeAccess;
        writeAccess.write = true;
        const int held = OpenShared(to, writeAccess, _SH_DENYRW);
        if (held < 0) {
            close(in);
            return FALSE;
        }
        close(held);
    }
    int err = 0;
    std::string error;
    const bool ok = filewrite::WriteReplacing(
        to,
        [&](const std::string& temp, std::string*) {
            const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (out < 0) {
                err = errno;
                return false;
            }
            char buf[65536];
            for (;;) {
                const ssize_t n = read(in, buf, sizeof(buf));
                if (n == 0) break;
                if (n < 0) {
                    if (errno == EINTR) continue;
                    err = errno;
                    break;
                }
                // A write the disk cuts short goes on until the disk refuses the rest: that refusal is the error.
                err = filewrite::WriteAll(out, buf, static_cast<size_t>(n));
                if (err != 0) break;
            }
            if (close(out) != 0 && err == 0) err = errno;
            errno = err;
            return err == 0;
        },
        &error, true);
    close(in);
    if (ok) SetLastError(ERROR_SUCCESS);
    return ok ? TRUE : FALSE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    const std::string path = NativePathW(lpFileName);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        SetErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    const std::string path = NativePathW(lpPathName);
    struct stat st {};
    // A link to a folder goes as a folder does: the link itself, whatever the folder holds.
    if (IsLink(path) && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (unlink(path.c_str()) != 0) {
            SetErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    }
    if (rmdir(path.c_str()) != 0) {
        SetErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    char buf[4096];
    if (getcwd(buf, sizeof(buf)) == nullptr) {
        SetErrorFromErrno(errno);
        return 0;
    }
    const std::u16string wide = win32sim::detail::Utf8ToWide(buf);
    if (lpBuffer == nullptr || wide.size() + 1 > nBufferLength) return static_cast<DWORD>(wide.size() + 1);
    std::memcpy(lpBuffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(wide.size());
}
