// Local snapshot files: looked at before they are opened, opened without waiting, looked at again through the
// opened descriptor, and read within the cap.
#include "common/obs_snapshot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/engine_log.h"

namespace {

// Paths carry the host's separator; the file system of this machine takes '/'.
std::string MachinePath(const std::string& path) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string SystemReason(int error) { return std::strerror(error); }

// Empty when the status is that of a regular file within the cap.
std::string RefusalOf(const struct stat& st, int64_t cap) {
    if (S_ISREG(st.st_mode)) {
        return static_cast<int64_t>(st.st_size) > cap ? SnapshotOverCapText(cap) : std::string();
    }
    if (S_ISDIR(st.st_mode)) return "是文件夹，不是普通文件";
    if (S_ISFIFO(st.st_mode)) return "是管道（FIFO），不是普通文件";
    if (S_ISCHR(st.st_mode)) return "是字符设备，不是普通文件";
    if (S_ISBLK(st.st_mode)) return "是块设备，不是普通文件";
    if (S_ISSOCK(st.st_mode)) return "是套接字，不是普通文件";
    return "不是普通文件";
}

// Owns a descriptor for the length of one read.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The one way a snapshot file is opened. The path is looked at first, so that nothing but a regular file is
// ever opened (opening a device can act on it); it is opened without waiting, so a pipe put in its place
// meanwhile does not block; and the opened descriptor must be the very file looked at. *unsafe tells a refusal
// of what is there (not a regular file, too large, replaced) from a path that does not exist or does not open.
bool OpenLocalSnapshot(const std::string& path, int64_t cap, Descriptor* file, std::string* why, bool* unsafe) {
    *unsafe = false;
    const std::string machine = MachinePath(path);
    struct stat named {};
    if (machine.empty() || ::stat(machine.c_str(), &named) != 0) {
        const int error = machine.empty() ? ENOENT : errno;
        *why = error == ENOENT ? std::string("文件不存在") : "读不到（" + SystemReason(error) + "）";
        return false;
    }
    *why = RefusalOf(named, cap);
    *unsafe = !why->empty();
    if (*unsafe) return false;
    file->fd = ::open(machine.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file->fd < 0) {
        *why = "打不开（" + SystemReason(errno) + "）";
        return false;
    }
    struct stat opened {};
    if (::fstat(file->fd, &opened) != 0) {
        *why = "读不到（" + SystemReason(errno) + "）";
        return false;
    }
    *unsafe = true;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        *why = "打开时已被换成别的文件";
        return false;
    }
    *why = RefusalOf(opened, cap);
    *unsafe = !why->empty();
    return !*unsafe;
}

}  // namespace

int64_t SnapshotByteCap(const zelto::SnapshotStoreConfig& settings) {
    return settings.maxBodyBytes < 0 ? 0 : settings.maxBodyBytes;
}

int64_t ConfiguredSnapshotByteCap() {
    LoadSnapshotStoreConfig();
    return SnapshotByteCap(snapshotStoreConfig);
}

std::string SnapshotOverCapText(int64_t cap) {
    return StringPrintf("快照超过 %lld 字节的上限，不收", static_cast<long long>(cap));
}

bool CheckLocalSnapshot(const std::string& path, int64_t cap, std::string* why) {
    Descriptor file;
    bool unsafe = false;
    if (OpenLocalSnapshot(path, cap, &file, why, &unsafe)) return true;
    if (!unsafe) why->clear();
    return !unsafe;
}

bool ReadLocalSnapshot(const std::string& path, int64_t cap, std::string* content, std::string* why) {
    content->clear();
    Descriptor file;
    bool unsafe = false;
    if (!OpenLocalSnapshot(path, cap, &file, why, &unsafe)) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            *why = "读失败（" + SystemReason(errno) + "）";
            content->clear();
            return false;
        }
        // The file may grow after it was looked at; what is read stays within the cap all the same.
        if (static_cast<int64_t>(content->size()) + got > cap) {
            *why = SnapshotOverCapText(cap);
            content->clear();
            return false;
        }
        content->append(buffer, static_cast<std::size_t>(got));
    }
}
