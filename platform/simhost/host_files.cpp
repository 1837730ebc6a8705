// Files the host reads because a model file names them (a component's model, an import's STEP or IGES file), and
// the model files themselves: opened once, looked at through the descriptor, read from it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"

namespace simhost {
namespace {

struct Folders {
    // The folders SetImportFolders named, links followed, each ending with '/'.
    std::vector<std::string> below;
    // The folders the plug-in writes models into, as named: where their links lead is looked at each time.
    std::vector<std::string> models;
};

Folders& ImportFolders() {
    static Folders folders;
    return folders;
}

std::string MiB(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Where the file open on `fd` lies, from the descriptor itself; empty when the system cannot tell.
std::string RealPathOf(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), &target[0], target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// Where the path leads, links followed, without opening anything; empty when it leads nowhere.
std::string Resolved(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string real = resolved ? resolved : "";
    std::free(resolved);
    return real;
}

bool Below(const std::string& real, const std::string& folder) {
    return !folder.empty() && real.compare(0, folder.size() + 1, folder + "/") == 0;
}

// A folder the plug-in writes models into, and each folder directly in it (the day's folder of its models, a
// backup's folder), are the host's own wherever a link puts them: looked at now, since a user may link them
// while the host runs.
bool BelowModelFolder(const std::string& real, const std::string& folder) {
    if (Below(real, Resolved(folder))) return true;
    DIR* listed = ::opendir(folder.c_str());
    if (!listed) return false;
    bool below = false;
    while (const dirent* entry = ::readdir(listed)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string inner = Resolved(folder + "/" + name);
        struct stat st {};
        if (Below(real, inner) && ::stat(inner.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            below = true;
            break;
        }
    }
    ::closedir(listed);
    return below;
}

bool BelowFolders(const std::string& real) {
    for (const std::string& folder : ImportFolders().below)
        if (real.compare(0, folder.size(), folder) == 0) return true;
    for (const std::string& folder : ImportFolders().models)
        if (BelowModelFolder(real, folder)) return true;
    return false;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool MayLookIn(const std::string& folder) {
    if (ImportFolders().below.empty()) return true;
    const std::string real = Resolved(folder.empty() ? "." : folder);
    return !real.empty() && BelowFolders(real + "/");
}

bool ReadHostFile(const std::string& path, std::uint64_t maxBytes, bool underFolders, std::string& bytes,
                  std::string& why) {
    bytes.clear();
    const bool confined = underFolders && !ImportFolders().below.empty();
    const std::string outside = path + " lies outside the folders a model file may read";
    // What is not a regular file, and a path that leads outside, are not opened at all.
    struct stat looked {};
    if (::stat(path.c_str(), &looked) != 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(looked.st_mode)) {
        why = path + " is not a regular file";
        return false;
    }
    if (confined && !BelowFolders(Resolved(path))) {
        why = outside;
        return false;
    }
    // The name is looked up once, for a descriptor that reads nothing and acts on nothing (a device is not
    // opened by it); everything after looks at that very file.
    const Descriptor named(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (named.get() < 0 || ::fstat(named.get(), &st) != 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + " is not a regular file";
        return false;
    }
    if (confined) {
        const std::string real = RealPathOf(named.get());
        if (real.empty() || !BelowFolders(real)) {
            why = outside;
            return false;
        }
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        why = path + " is larger than " + MiB(maxBytes);
        return false;
    }
    const Descriptor file(
        ::open(("/proc/self/fd/" + std::to_string(named.get())).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        why = "cannot open " + path + ": it was replaced while it was opened";
        return false;
    }
    // No more than the bound, even of a file that grows while it is read.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read " + path + ": " + std::strerror(errno);
            bytes.clear();
            return false;
        }
        if (n == 0) return true;
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            why = path + " is larger than " + MiB(maxBytes);
            std::string().swap(bytes);
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void SetImportFolders(const std::vector<std::string>& folders, const std::vector<std::string>& modelFolders) {
    Folders& kept = ImportFolders();
    kept.below.clear();
    kept.models.clear();
    for (std::string folder : folders) {
        if (char* resolved = realpath(folder.c_str(), nullptr)) {
            folder = resolved;
            std::free(resolved);
        }
        if (folder.empty()) continue;
        if (folder.back() != '/') folder += '/';
        kept.below.push_back(folder);
    }
    for (std::string folder : modelFolders) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!folder.empty()) kept.models.push_back(folder);
    }
}

}  // namespace simhost
