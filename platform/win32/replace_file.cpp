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

// A name this process claimed: the open file that holds its lock, the folder and the name (lower case) it
// claims there, and whether the folder of that name was recorded in it.
struct HeldClaim {
    int fd = -1;
    std::string dir;
    std::string name;
    bool folderRecorded = false;
};

// The names this process claimed; given up at exit at the latest.
struct Claims {
    std::mutex mutex;
    std::map<std::string, HeldClaim> held;
    ~Claims() {
        for (const auto& claim : held) {
            ::unlink(claim.first.c_str());
            ::close(claim.second.fd);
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

// The test switch that stops the process where it is about to put target in place.
void StopSwitch(const std::string& target) {
    if (Switched("QUORVANE_WRITE_STOP", target)) ::raise(SIGSTOP);
}

// The test switches that end or stop the process before it puts a file in place; files are counted from 1.
void BeforeCommit(const std::string& target) {
    const long long n = ++g_commits;
    if (Switched("QUORVANE_WRITE_KILL", target) || SwitchedAt("QUORVANE_WRITE_KILL_AT", n)) ::raise(SIGKILL);
    StopSwitch(target);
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

// The process that was writing a name "<leaf>.~writing.<pid>.<n>" (a file or a folder); 0 when the name is not
// one of those.
long long PendingWriter(const std::string& name) {
    const std::size_t mark = name.rfind(kPendingMark);
    if (mark == std::string::npos) return 0;
    const std::string rest = name.substr(mark + std::strlen(kPendingMark));
    const std::size_t dot = rest.find('.');
    long long pid = 0;
    if (dot == std::string::npos || !ParsePid(rest.substr(0, dot), &pid)) return 0;
    // Nothing follows the counter: "<name>.~writing.<pid>.<n>.prt" is a name a process was not writing.
    const std::string counter = rest.substr(dot + 1);
    if (counter.empty() || counter.find_first_not_of("0123456789") != std::string::npos) return 0;
    return pid;
}

// Whether a name is one a process was writing and that process no longer runs.
bool PendingOfEndedRun(const std::string& name) {
    const long long pid = PendingWriter(name);
    return pid != 0 && RunEnded(pid);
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

// Whether a leaf (lower case) is under the claimed name: "<name>.<anything>".
bool UnderName(const std::string& lower, const std::string& name) {
    return lower.size() > name.size() + 1 && lower.compare(0, name.size(), name) == 0 && lower[name.size()] == '.';
}

// Sweeps never go through a link: a folder is opened only when its own entry is a folder, and everything below
// it is reached relative to the open folder. -1 when name (in at) is a link or no folder.
int OpenFolderAt(int at, const std::string& name) {
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open folder, "." and ".." left out.
std::vector<std::string> NamesIn(int dir) {
    std::vector<std::string> names;
    const int fd = ::dup(dir);
    if (fd < 0) return names;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return names;
    }
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

bool EntryAt(int dir, const std::string& name, struct stat* st) {
    return ::fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Folders below a sweep's root are held open one per level; deeper ones are left as they are.
constexpr int kMaxSweepDepth = 64;

// Deletes the folder name in dir with everything in it; links in it go as links. Whether the folder went.
bool RemoveTreeAt(int dir, const std::string& name, int depth) {
    const int fd = OpenFolderAt(dir, name);
    if (fd < 0) return false;
    for (const std::string& entry : NamesIn(fd)) {
        struct stat st {};
        if (!EntryAt(fd, entry, &st)) continue;
        if (!S_ISDIR(st.st_mode)) ::unlinkat(fd, entry.c_str(), 0);
        else if (depth < kMaxSweepDepth) RemoveTreeAt(fd, entry, depth + 1);
    }
    ::close(fd);
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

// What a claim says: the process that made it and what that process put under the name, each entry as it was
// when it was put there. A claim holds "<pid>\n", then one line per entry: "f <dev> <ino> <size> <mtime ns>
// <leaf>" for a file ("<folder>/<leaf>" for one in the folder of the name) and "d <dev> <ino> 0 0 <folder>" for
// that folder. "m <dev> <ino> 0 0 <folder>" says that the run makes the folder of the name itself, to rename that
// recorded folder (still beside it, as it is now) over it.
constexpr char kFileLine = 'f', kFolderLine = 'd', kMadeItselfLine = 'm';

struct MadeEntry {
    char kind = kFileLine;
    unsigned long long dev = 0, ino = 0, size = 0, mtime = 0;
    std::string path;
};

struct ClaimText {
    long long pid = 0;
    std::vector<MadeEntry> made;
};

unsigned long long MtimeNs(const struct stat& st) {
    return static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
           static_cast<unsigned long long>(st.st_mtim.tv_nsec);
}

std::string MadeLine(char kind, const struct stat& st, const std::string& path) {
    const auto field = [](unsigned long long v) { return std::to_string(v) + " "; };
    const bool file = kind == kFileLine;
    return std::string(1, kind) + " " + field(st.st_dev) + field(st.st_ino) +
           field(file ? static_cast<unsigned long long>(st.st_size) : 0) + field(file ? MtimeNs(st) : 0) + path + "\n";
}

bool Matches(const MadeEntry& entry, const struct stat& st) {
    return entry.dev == static_cast<unsigned long long>(st.st_dev) &&
           entry.ino == static_cast<unsigned long long>(st.st_ino) &&
           (entry.kind != kFileLine
                ? S_ISDIR(st.st_mode)
                : S_ISREG(st.st_mode) && entry.size == static_cast<unsigned long long>(st.st_size) &&
                      entry.mtime == MtimeNs(st));
}

bool ParseNumber(const std::string& text, unsigned long long* value) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// One entry line; false for anything else (a line cut short by a killed run proves nothing).
bool ParseMadeLine(const std::string& line, MadeEntry* entry) {
    if (line.size() < 2 || (line[0] != kFileLine && line[0] != kFolderLine && line[0] != kMadeItselfLine) ||
        line[1] != ' ')
        return false;
    entry->kind = line[0];
    std::size_t at = 2;
    unsigned long long* fields[] = {&entry->dev, &entry->ino, &entry->size, &entry->mtime};
    for (unsigned long long* field : fields) {
        const std::size_t space = line.find(' ', at);
        if (space == std::string::npos || !ParseNumber(line.substr(at, space - at), field)) return false;
        at = space + 1;
    }
    entry->path = line.substr(at);
    return !entry->path.empty();
}

// A claim's text is small: a longer one, like one without its process's id, proves nothing was made.
constexpr std::size_t kMaxClaimText = 1 << 20;

ClaimText ReadClaim(int fd) {
    ClaimText claim;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof(buffer), static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxClaimText) return claim;
    }
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        MadeEntry entry;
        if (start == 0) {
            if (!ParsePid(line, &claim.pid)) return ClaimText();
        } else if (ParseMadeLine(line, &entry)) {
            claim.made.push_back(entry);
        }
        start = end + 1;
    }
    return claim;
}

// "<…>.prt.<n>" or "<…>.asm.<n>" (lower case): a saved version of a model.
bool IsSavedVersion(const std::string& lower) {
    const std::size_t dot = lower.rfind('.');
    return dot != std::string::npos && dot >= 4 && dot + 1 < lower.size() &&
           lower.find_first_not_of("0123456789", dot + 1) == std::string::npos &&
           (lower.compare(dot - 3, 3, "prt") == 0 || lower.compare(dot - 3, 3, "asm") == 0);
}

// Whether a name is one the claim's own run was writing.
bool WrittenByClaimsRun(const std::string& leaf, const ClaimText& claim) {
    return claim.pid != 0 && PendingWriter(leaf) == claim.pid;
}

// Whether a name is one the claim's run, or another run that ended, was writing.
bool WrittenByEndedRun(const std::string& leaf, const ClaimText& claim) {
    const long long writer = PendingWriter(leaf);
    return writer != 0 && (writer == claim.pid || RunEnded(writer));
}

// Whether an entry under a claimed name keeps all of it: a saved version of a model, or a file a running
// process other than the claim's own is writing.
bool KeepsTheName(const std::string& leaf, const ClaimText& claim) {
    return IsSavedVersion(LowerAscii(leaf)) || (PendingWriter(leaf) != 0 && !WrittenByEndedRun(leaf, claim));
}

// The made entry of that kind and path (exact), or nullptr.
const MadeEntry* MadeAt(const ClaimText& claim, const std::string& path, char kind) {
    for (const MadeEntry& entry : claim.made)
        if (entry.kind == kind && entry.path == path) return &entry;
    return nullptr;
}

// Whether the claim's run ended between making the folder leaf (in dir) itself and renaming its recorded folder
// over it: the claim says the run made it, and that folder is still beside it under the name the run gave it.
bool EndedBeforeItsFolderTookTheName(int dir, const std::string& leaf, const ClaimText& claim,
                                     const std::vector<std::string>& names) {
    const MadeEntry* made = MadeAt(claim, leaf, kMadeItselfLine);
    if (made == nullptr) return false;
    const std::string aside = leaf + kPendingMark;
    for (const std::string& name : names) {
        struct stat st {};
        if (name.compare(0, aside.size(), aside) == 0 && WrittenByClaimsRun(name, claim) && EntryAt(dir, name, &st) &&
            Matches(*made, st))
            return true;
    }
    return false;
}

// What a run that ended had made in dir under the name it claimed (lower case) and never saved, taken as its
// claim says it made it: the model copied under the name, the folder of that name and the copies in it, the
// files the run was writing there. A file someone else put there, or one changed since, stays; so does all of
// it once a saved version or a running process's file is there. Answers how many entries went.
int DeleteUnsavedMade(int dir, const std::string& name, const ClaimText& claim) {
    std::vector<std::string> files;
    std::string folder;
    int folderFd = -1;
    std::vector<std::string> inFolder;
    std::vector<std::string> unrecorded;  // folders of the name the claim does not record as they are
    bool keep = false;
    const std::vector<std::string> names = NamesIn(dir);
    for (const std::string& leaf : names) {
        const std::string lower = LowerAscii(leaf);
        struct stat st {};
        if (lower == name && EntryAt(dir, leaf, &st) && S_ISDIR(st.st_mode)) {
            const MadeEntry* made = MadeAt(claim, leaf, kFolderLine);
            if (made == nullptr || !Matches(*made, st) || folderFd >= 0) {
                unrecorded.push_back(leaf);
                continue;
            }
            folderFd = OpenFolderAt(dir, leaf);
            struct stat opened {};
            if (folderFd < 0 || ::fstat(folderFd, &opened) != 0 || !Matches(*made, opened)) {
                if (folderFd >= 0) ::close(folderFd);
                folderFd = -1;
                continue;
            }
            folder = leaf;
            for (const std::string& entry : NamesIn(folderFd)) {
                keep = keep || KeepsTheName(entry, claim);
                inFolder.push_back(entry);
            }
        } else if (UnderName(lower, name)) {
            keep = keep || KeepsTheName(leaf, claim);
            files.push_back(leaf);
        }
    }
    int deleted = 0;
    // A file is the run's when its claim names it as it is now, or when the claim's run was writing it; what
    // other runs that ended were writing goes as everywhere.
    const auto deleteMade = [&](int at, const std::string& leaf, const MadeEntry* made) {
        struct stat st {};
        if (!EntryAt(at, leaf, &st) || !S_ISREG(st.st_mode)) return;
        if ((made != nullptr && Matches(*made, st)) || WrittenByEndedRun(leaf, claim))
            deleted += ::unlinkat(at, leaf.c_str(), 0) == 0;
    };
    if (!keep) {
        for (const std::string& leaf : files) deleteMade(dir, leaf, MadeAt(claim, leaf, kFileLine));
        if (folderFd >= 0) {
            for (const std::string& leaf : inFolder)
                deleteMade(folderFd, leaf, MadeAt(claim, folder + "/" + leaf, kFileLine));
            deleted += ::unlinkat(dir, folder.c_str(), AT_REMOVEDIR) == 0;
        }
        // A run ended between making the folder of its name and recording it: a folder it was writing in is its
        // own, and goes with what it was writing there when nothing else is in it; so does the empty folder it
        // made itself, its recorded folder still beside it. Any other folder of the name is someone else's, empty
        // or not.
        for (const std::string& leaf : unrecorded) {
            const int sub = OpenFolderAt(dir, leaf);
            if (sub < 0) continue;
            const std::vector<std::string> entries = NamesIn(sub);
            bool runsOwn = entries.empty() && EndedBeforeItsFolderTookTheName(dir, leaf, claim, names);
            for (const std::string& entry : entries) runsOwn = runsOwn || WrittenByClaimsRun(entry, claim);
            if (runsOwn) {
                for (const std::string& entry : entries) deleteMade(sub, entry, nullptr);
                deleted += ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0;
            }
            ::close(sub);
        }
    }
    if (folderFd >= 0) ::close(folderFd);
    return deleted;
}

// Where every name of a file is a file of its own to the system (FUSE), a run that has just linked its claim holds
// only the file it made it in, under that file's name, until it holds the claim under its own: whether such a
// file of the claim leaf (in dir) is held.
bool ClaimBeingMade(int dir, const std::string& leaf) {
    const std::string making = leaf + kPendingMark;
    for (const std::string& name : NamesIn(dir)) {
        if (name.compare(0, making.size(), making) != 0) continue;
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (held) return true;
    }
    return false;
}

// A claim whose lock no open file holds any more was left by a process that ended: that answer holds for the
// claim and for every file its run left under the name. The lock is taken before the name is deleted, and the
// name must still be that file, so that a claim made anew meanwhile stays. With copies, while it is held, what
// the run had made under the name and never saved goes first: the name is free afterwards. Answers how many
// entries went, the claim included.
int DeleteClaimOfEndedRun(int dir, const std::string& leaf, bool copies) {
    const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    int deleted = 0;
    // A free lock is let go while the file the claim was made in is looked at: on a local disk that file is the
    // claim, and this process's own lock on it would stand in the way.
    const auto lockFree = [fd] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; };
    if (lockFree() && ::flock(fd, LOCK_UN) == 0 && !ClaimBeingMade(dir, leaf) && lockFree()) {
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && EntryAt(dir, leaf, &named) && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            const std::string name = LowerAscii(leaf.substr(0, leaf.size() - std::strlen(kClaimMark)));
            if (copies && !name.empty()) deleted += DeleteUnsavedMade(dir, name, ReadClaim(fd));
            deleted += ::unlinkat(dir, leaf.c_str(), 0) == 0 ? 1 : 0;
        }
    }
    ::close(fd);
    return deleted;
}

// What ended runs left directly in the open folder dir; with below, in the folders under it too; with copies,
// what they had made under the names they claimed and never saved.
int SweepFolder(int dir, bool below, bool copies, int depth) {
    int swept = 0;
    std::vector<std::string> folders;
    for (const std::string& name : NamesIn(dir)) {
        struct stat st {};
        if (!EntryAt(dir, name, &st)) continue;
        if (S_ISREG(st.st_mode)) {
            if (PendingOfEndedRun(name)) swept += ::unlinkat(dir, name.c_str(), 0) == 0 ? 1 : 0;
            else if (EndsWith(name, kClaimMark)) swept += DeleteClaimOfEndedRun(dir, name, copies);
        } else if (S_ISDIR(st.st_mode) && below) {
            folders.push_back(name);
        }
    }
    for (const std::string& name : folders) {
        if (PendingOfEndedRun(name)) {
            swept += RemoveTreeAt(dir, name, depth + 1) ? 1 : 0;
        } else if (depth < kMaxSweepDepth) {
            const int sub = OpenFolderAt(dir, name);
            if (sub < 0) continue;
            swept += SweepFolder(sub, true, copies, depth + 1);
            ::close(sub);
        }
    }
    return swept;
}

// A sweep from its root, which is not swept when it is itself a link.
int SweepRoot(const std::string& folder, bool below, bool copies) {
    std::string dir = win32sim::detail::NativePath(folder.c_str());
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const int fd = OpenFolderAt(AT_FDCWD, dir.empty() ? std::string(".") : dir);
    if (fd < 0) return 0;
    const int swept = SweepFolder(fd, below, copies, 0);
    ::close(fd);
    return swept;
}

// Records in the claim, as a line of that kind, the folder of its name (dir, named folder in the claim's folder)
// as it is now; false when dir is no folder or the record cannot be written.
bool RecordFolder(HeldClaim& claim, char kind, const std::string& dir, const std::string& folder) {
    struct stat made {};
    if (::lstat(dir.c_str(), &made) != 0 || !S_ISDIR(made.st_mode)) return false;
    const std::string line = MadeLine(kind, made, folder);
    if (WriteAll(claim.fd, line.data(), line.size()) != 0) return false;
    if (kind == kFolderLine) claim.folderRecorded = true;
    return true;
}

// Records in this process's claim of a name what it puts under the name (target, as pending is now), so that a
// sweep after its end takes that and nothing else: a file "<name>.<…>" beside the claim, or a file in the folder
// of the name (recorded with the folder).
void RecordUnderClaims(const std::string& target, const std::string& pending) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string dir = target.substr(0, slash), leaf = target.substr(slash + 1);
    const std::size_t up = dir.rfind('/');
    const std::string parent = up == std::string::npos ? std::string() : dir.substr(0, up);
    const std::string folder = up == std::string::npos ? std::string() : dir.substr(up + 1);
    if (leaf.find('\n') != std::string::npos || folder.find('\n') != std::string::npos) return;
    struct stat file {};
    if (::stat(pending.c_str(), &file) != 0) return;
    Claims& claims = HeldClaims();
    std::lock_guard<std::mutex> lock(claims.mutex);
    for (auto& entry : claims.held) {
        HeldClaim& claim = entry.second;
        std::string lines;
        if (dir == claim.dir && UnderName(LowerAscii(leaf), claim.name)) {
            lines = MadeLine(kFileLine, file, leaf);
        } else if (!parent.empty() && parent == claim.dir && LowerAscii(folder) == claim.name) {
            // Only the folder the run made (MakeFolder recorded it): a folder of the name someone else made is not
            // the run's to record.
            if (!claim.folderRecorded) continue;
            lines = MadeLine(kFileLine, file, folder + "/" + leaf);
        }
        if (!lines.empty()) WriteAll(claim.fd, lines.data(), lines.size());
    }
}

// Whether a rename's answer says that the file system has no rename that refuses to replace: NFS and many FUSE
// mounts answer EINVAL, a system without the call ENOSYS, some file systems EOPNOTSUPP (the same number as ENOTSUP).
bool NoReplaceRefused(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Puts the recorded folder at pending under the name dir where the file system has no rename that refuses to
// replace: the run makes the folder of the name itself (mkdir refuses a name taken, so a folder someone else made
// stays theirs and is never recorded), then renames the recorded one over it (a rename replaces only an empty
// folder). The claim says so first: a run that ends between the two steps leaves its empty folder to the sweep,
// with the recorded one beside it.
int PlaceOverItsOwnFolder(HeldClaim& claim, const std::string& pending, const std::string& dir,
                          const std::string& folder) {
    if (!RecordFolder(claim, kMadeItselfLine, pending, folder)) return EIO;
    if (::mkdir(dir.c_str(), 0777) != 0) return errno;
    StopSwitch(dir);
    if (::rename(pending.c_str(), dir.c_str()) == 0) return 0;
    const int err = errno;
    ::rmdir(dir.c_str());  // its own, unless someone put something in it meanwhile
    return err;
}

}  // namespace

int MakeFolder(const std::string& dir) {
    const std::size_t up = dir.rfind('/');
    const std::string parent = up == std::string::npos ? std::string() : dir.substr(0, up);
    const std::string folder = up == std::string::npos ? std::string() : dir.substr(up + 1);
    Claims& claims = HeldClaims();
    std::lock_guard<std::mutex> lock(claims.mutex);
    HeldClaim* claim = nullptr;
    if (!parent.empty() && !folder.empty() && folder.find('\n') == std::string::npos)
        for (auto& entry : claims.held)
            if (!entry.second.folderRecorded && parent == entry.second.dir && LowerAscii(folder) == entry.second.name)
                claim = &entry.second;
    if (claim == nullptr) return ::mkdir(dir.c_str(), 0777) == 0 ? 0 : errno;
    // The folder of a claimed name is made beside it and recorded before it takes the name: a run that ends
    // on the way leaves a folder of its name only as its claim records it.
    const std::string pending = PendingName(dir);
    if (::mkdir(pending.c_str(), 0777) != 0) return errno;
    int err = RecordFolder(*claim, kFolderLine, pending, folder) ? 0 : EIO;
    if (err == 0) {
        BeforeCommit(dir);
        if (::renameat2(AT_FDCWD, pending.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) != 0) err = errno;
        if (NoReplaceRefused(err)) err = PlaceOverItsOwnFolder(*claim, pending, dir, folder);
    }
    // A folder that took the name first is not the run's: what the claim recorded is no folder of the name.
    if (err != 0) ::rmdir(pending.c_str());
    return err;
}

namespace {

WriteObserver fileWriteObserver = nullptr;

bool WriteInPlace(const std::string& path, const Writer& write, std::string* error, bool allowEmpty, bool replace) {
    const std::string target = win32sim::detail::NativePath(path.c_str());
    if (target.empty() || target.back() == '/') return Fail(error, SystemErrorText("写文件", EINVAL, path), EINVAL);
    struct Observed {
        const std::string& target;
        WriteObserver observer;
        ~Observed() {
            if (observer) observer(target, true);
        }
    } observed{target, fileWriteObserver};
    if (observed.observer) observed.observer(target, false);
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
    RecordUnderClaims(target, pending);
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

void ObserveWrites(WriteObserver observer) { fileWriteObserver = observer; }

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

namespace {

// Opens the claim this process has just linked under its name, and holds it there: where every name of a file is
// a file of its own to the system (FUSE), a lock taken and lines written under another name are not seen under
// this one. The name must still be this process's claim once held (a sweep may have taken it before, and another
// run claimed it anew): EEXIST when it is not.
int HoldUnderItsName(const std::string& claim, int* held) {
    const int fd = ::open(claim.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? EEXIST : errno;
    int err = 0;
    while (err == 0 && ::flock(fd, LOCK_SH) != 0)
        if (errno != EINTR) err = errno;
    struct stat opened {};
    struct stat named {};
    if (err == 0 && (::fstat(fd, &opened) != 0 || ::lstat(claim.c_str(), &named) != 0 ||
                     opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || ReadClaim(fd).pid != getpid()))
        err = EEXIST;
    if (err != 0) {
        ::close(fd);
        return err;
    }
    *held = fd;
    return 0;
}

}  // namespace

bool ClaimName(const std::string& path) {
    const std::string claim = win32sim::detail::NativePath(path.c_str()) + kClaimMark;
    // The claim is made whole and held beside its name, then linked to it: of two runs linking at once one is
    // refused, and whoever sees the name sees a held lock, under the name it was made under until the run holds
    // it under its own. Both locks are shared, so that on a local disk, where they are one file's, they do not
    // stand in each other's way; a sweep asks for the lock alone.
    const std::string pending = PendingName(claim);
    const int made = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made < 0) return false;
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    int err = ::flock(made, LOCK_SH) == 0 ? WriteAll(made, pid.data(), pid.size()) : errno;
    if (err == 0 && ::link(pending.c_str(), claim.c_str()) != 0) err = errno;
    int fd = -1;
    if (err == 0) err = HoldUnderItsName(claim, &fd);
    ::unlink(pending.c_str());
    ::close(made);
    if (err != 0) {
        errno = err;
        return false;
    }
    Claims& claims = HeldClaims();
    std::lock_guard<std::mutex> lock(claims.mutex);
    HeldClaim& held = claims.held[claim];
    held.fd = fd;
    const std::size_t slash = claim.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    held.dir = slash == std::string::npos ? std::string(".") : claim.substr(0, slash);
    held.name = LowerAscii(claim.substr(start, claim.size() - start - std::strlen(kClaimMark)));
    return true;
}

void ReleaseClaim(const std::string& path) {
    const std::string claim = win32sim::detail::NativePath(path.c_str()) + kClaimMark;
    Claims& claims = HeldClaims();
    std::lock_guard<std::mutex> lock(claims.mutex);
    const auto it = claims.held.find(claim);
    if (it == claims.held.end()) return;
    ::unlink(claim.c_str());
    ::close(it->second.fd);
    claims.held.erase(it);
}

void ReleaseClaims() {
    Claims& claims = HeldClaims();
    std::lock_guard<std::mutex> lock(claims.mutex);
    for (const auto& held : claims.held) {
        ::unlink(held.first.c_str());
        ::close(held.second.fd);
    }
    claims.held.clear();
}

int SweepAbandonedWrites(const std::string& folder) { return SweepRoot(folder, false, false); }

int SweepAbandonedWritesBelow(const std::string& folder) { return SweepRoot(folder, true, false); }

int SweepAbandonedModels(const std::string& folder) { return SweepRoot(folder, false, true); }

int SweepAbandonedModelsBelow(const std::string& folder) { return SweepRoot(folder, true, true); }

}  // namespace filewrite
