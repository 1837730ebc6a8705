// Files that replace their target in one step.
#include "platform/win32/replace_file.h"

#include <gtest/gtest.h>

#include "platform/win32/win32.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Set to an errno value, every rename of this process (and of the children it forks) that must not replace its
// target is refused with it, as a file system without such a rename refuses it (NFS and many FUSE mounts answer
// EINVAL).
std::atomic<int> g_noReplaceRefusal{0};

struct NoReplaceRefused {
    explicit NoReplaceRefused(int refusal) { g_noReplaceRefusal = refusal; }
    ~NoReplaceRefused() { g_noReplaceRefusal = 0; }
};

}  // namespace

extern "C" int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath,
                         unsigned int flags) noexcept {
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    const int refusal = g_noReplaceRefusal.load();
    if ((flags & RENAME_NOREPLACE) != 0 && refusal != 0) {
        errno = refusal;
        return -1;
    }
    return next(olddir, oldpath, newdir, newpath, flags);
}

namespace {

std::size_t Entries(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A child process that claims path and writes the files made (relative to the claim's folder) as a run writes
// them, then ends without giving anything up, as a killed run ends: a name ending in "/" is a folder it only made,
// one ending in "~" a file it was writing in a folder it had just made and not yet recorded. Its id, 0 when it
// could not claim or write. With reap, it is waited for; without, it is left unreaped once it has ended (a zombie).
pid_t ClaimAndMakeInEndedProcess(const std::string& path, const std::vector<std::string>& made, bool reap = true) {
    const pid_t child = fork();
    if (child == 0) {
        bool ok = filewrite::ClaimName(path);
        const fs::path dir = fs::path(path).parent_path();
        for (const std::string& file : made) {
            const fs::path folder = (dir / file).parent_path();
            // A file it was writing when it was killed, in a folder it had made but not yet recorded.
            if (file.back() == '~') fs::create_directories(folder);
            if (!fs::is_directory(folder)) ok = ok && CreateDirectoryA(folder.string().c_str(), nullptr);
            if (file.back() == '/') continue;
            std::string error;
            if (file.back() == '~') {
                const std::string pending =
                    file.substr(0, file.size() - 1) + filewrite::kPendingMark + std::to_string(getpid()) + ".1";
                std::ofstream((dir / pending).string()) << "half a model";
                continue;
            }
            ok = ok && filewrite::WriteBytesReplacing((dir / file).string(), "a model", &error);
        }
        _exit(ok ? 0 : 1);
    }
    if (child <= 0) return 0;
    siginfo_t info{};
    const int options = WEXITED | (reap ? 0 : WNOWAIT);
    if (waitid(P_PID, static_cast<id_t>(child), &info, options) != 0) return 0;
    return info.si_code == CLD_EXITED && info.si_status == 0 ? child : 0;
}

bool ClaimInEndedProcess(const std::string& path) { return ClaimAndMakeInEndedProcess(path, {}) != 0; }

TEST(ReplaceFile, NewBytesReplaceTheOldAndNothingStaysBeside) {
    TempFolder folder("quorvane-replace");
    const std::string target = folder.Write("model.prt.1", "old");
    std::string error;
    ASSERT_TRUE(filewrite::WriteBytesReplacing(target, "new bytes", &error)) << error;
    EXPECT_EQ(testsupport::ReadText(target), "new bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Dir()), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, AFailedWriteKeepsTheOldFileAndSaysWhyAndWhere) {
    TempFolder folder("quorvane-replace");
    const std::string target = folder.Write("keep.stp", "old");
    std::string error;
    // The writer fails half-way, after leaving some bytes.
    EXPECT_FALSE(filewrite::WriteReplacing(
        target,
        [](const std::string& temp, std::string*) {
            std::ofstream(temp) << "half";
            errno = ENOSPC;
            return false;
        },
        &error));
    EXPECT_EQ(testsupport::ReadText(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Dir()), fs::directory_iterator()), 1);
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_NE(error.find(target), std::string::npos) << error;

    // A folder that is a regular file cannot take a file, even for a privileged user.
    const std::string notAFolder = folder.Write("plain", "x");
    EXPECT_FALSE(filewrite::WriteBytesReplacing(notAFolder + "/model.prt.1", "bytes", &error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    EXPECT_NE(error.find(notAFolder + "/model.prt.1"), std::string::npos) << error;

    // An empty result never takes a file's place.
    EXPECT_FALSE(filewrite::WriteBytesReplacing(target, "", &error));
    EXPECT_EQ(testsupport::ReadText(target), "old");
}

TEST(ReplaceFile, OnlyFilesOfEndedProcessesAreSwept) {
    TempFolder folder("quorvane-replace");
    const std::string mark = filewrite::kPendingMark;
    folder.Write("a.prt.1" + mark + "2147483000.1", "left by a killed run");
    folder.Write("b.prt.1" + mark + std::to_string(getpid()) + ".1", "being written now");
    folder.Write("c.prt.1", "a model");
    folder.Write("d" + mark + "2147483000.1.prt", "a model named like a file being written");
    EXPECT_EQ(filewrite::SweepAbandonedWrites(folder.Dir()), 1);
    EXPECT_TRUE(fs::exists(folder.Dir() + "/d" + mark + "2147483000.1.prt"));
    EXPECT_FALSE(fs::exists(folder.Dir() + "/a.prt.1" + mark + "2147483000.1"));
    EXPECT_TRUE(fs::exists(folder.Dir() + "/b.prt.1" + mark + std::to_string(getpid()) + ".1"));
    EXPECT_TRUE(fs::exists(folder.Dir() + "/c.prt.1"));
}

TEST(ReplaceFile, ANewFileNeverTakesTheNameOfOne) {
    TempFolder folder("quorvane-replace");
    const std::string first = folder.Write("job.json", "first record");
    std::string error;
    errno = 0;
    EXPECT_FALSE(filewrite::WriteBytesNew(first, "second record", &error));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testsupport::ReadText(first), "first record");
    EXPECT_EQ(Entries(folder.Dir()), 1u) << "nothing stays beside it";
    ASSERT_TRUE(filewrite::WriteBytesNew(folder.Path() + "job_2.json", "second record", &error)) << error;
    EXPECT_EQ(testsupport::ReadText(folder.Path() + "job_2.json"), "second record");
}

TEST(ReplaceFile, AClaimHoldsItsNameUntilItsProcessEnds) {
    TempFolder folder("quorvane-claim");
    const std::string mark = filewrite::kClaimMark;
    const std::string mine = folder.Path() + "block", left = folder.Path() + "pin";
    ASSERT_TRUE(filewrite::ClaimName(mine));
    errno = 0;
    EXPECT_FALSE(filewrite::ClaimName(mine));
    EXPECT_EQ(errno, EEXIST);

    // Another process's claim holds while it runs, and is swept once it has ended.
    int ready[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t running = fork();
    if (running == 0) {
        const char ok = filewrite::ClaimName(folder.Path() + "live") ? '1' : '0';
        char go = 0;
        _exit(write(ready[1], &ok, 1) == 1 && read(finish[0], &go, 1) == 1 ? 0 : 1);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    EXPECT_EQ(filewrite::SweepAbandonedWrites(folder.Dir()), 0) << "claims of running processes stay";
    EXPECT_FALSE(filewrite::ClaimName(folder.Path() + "live"));
    ASSERT_EQ(write(finish[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(running, &status, 0), running);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);

    ASSERT_TRUE(ClaimInEndedProcess(left));
    EXPECT_FALSE(filewrite::ClaimName(left)) << "left behind, it holds until swept";
    EXPECT_EQ(filewrite::SweepAbandonedWrites(folder.Dir()), 2);
    EXPECT_FALSE(fs::exists(left + mark));
    EXPECT_FALSE(fs::exists(folder.Path() + "live" + mark));
    EXPECT_TRUE(fs::exists(mine + mark));
    EXPECT_TRUE(filewrite::ClaimName(left));

    filewrite::ReleaseClaims();
    EXPECT_EQ(Entries(folder.Dir()), 0u);
}

TEST(ReplaceFile, TheSweepBelowReachesEveryFolderAndTakesAnEndedRunsFolderWhole) {
    TempFolder folder("quorvane-replace");
    const std::string ended = std::string(filewrite::kPendingMark) + "2147483000.";
    const std::string running = std::string(filewrite::kPendingMark) + std::to_string(getpid()) + ".";
    folder.Write("生成/20260101/a.stp" + ended + "1", "left in an earlier day's folder");
    folder.Write("生成/20260114/pair/pin.prt.2" + ended + "2", "left in an assembly's folder");
    folder.Write("生成/20260114/pair/pin.prt.1", "a model");
    folder.Write("备份/20260114_block" + ended + "3/block.prt.1", "a backup being made");
    folder.Write("jobs/x.json" + running + "4", "being written now");
    folder.Write("jobs/y.json", "a record");
    // A link to a folder elsewhere is not gone through.
    TempFolder elsewhere("quorvane-elsewhere");
    elsewhere.Write("a.stp" + ended + "5", "another program's");
    fs::create_directory_symlink(elsewhere.Dir(), folder.Path() + "生成/20260102");
    EXPECT_EQ(filewrite::SweepAbandonedWrites(folder.Dir()), 0) << "the flat sweep stays in its folder";
    EXPECT_EQ(filewrite::SweepAbandonedWritesBelow(folder.Dir()), 3);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(folder.Dir()))
        if (e.is_regular_file()) left.push_back(fs::relative(e.path(), folder.Dir()).string());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = {"jobs/x.json" + running + "4", "jobs/y.json",
                                               "生成/20260114/pair/pin.prt.1"};
    EXPECT_EQ(left, expected);
    EXPECT_FALSE(fs::exists(folder.Path() + "备份/20260114_block" + ended + "3"));
    EXPECT_TRUE(fs::exists(elsewhere.Path() + "a.stp" + ended + "5"));
}

}  // namespace

// Every file, link and folder below dir, relative, sorted; links are not followed.
std::vector<std::string> EntriesBelow(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, AnEndedRunsClaimOfAModelTakesWhatItCopiedUnderTheNameAndNeverSaved) {
    TempFolder folder("quorvane-claim");
    const std::string ended = std::string(filewrite::kPendingMark) + "2147483000.1";
    struct Case {
        const char* label;
        const char* name;                 // claimed by a process that has ended
        std::vector<std::string> made;    // written by that process in the claim's folder
        std::vector<std::string> others;  // put there by someone else, afterwards (or before, as the same)
        std::vector<std::string> left;    // afterwards, every entry (a name ending in "/" is a folder)
    } cases[] = {
        {"a part's template copy", "block", {"block.prt"}, {}, {}},
        {"in another letter case", "block", {"Block.prt"}, {}, {}},
        {"beside a saved version", "block", {"block.prt", "block.prt.1"}, {}, {"block.prt", "block.prt.1"}},
        {"an assembly's folder of copies", "pair", {"pair/block.prt", "pair/pair.asm"}, {"pair/pin.prt" + ended}, {}},
        {"an assembly's folder made and ended before its first copy", "pair", {"pair/"}, {}, {}},
        {"an assembly's folder ended while writing its first copy", "pair", {"pair/block.prt~"}, {}, {}},
        {"an assembly's folder with a saved part",
         "pair",
         {"pair/block.prt", "pair/block.prt.1"},
         {},
         {"pair/", "pair/block.prt", "pair/block.prt.1"}},
        {"a folder of the name holding another file", "pair", {}, {"pair/notes.txt"}, {"pair/", "pair/notes.txt"}},
        {"other names and kinds stay",
         "block",
         {"block.prt"},
         {"block_2.prt", "block.txt"},
         {"block.txt", "block_2.prt"}},
        // Only what the run made: a claim says nothing of a file it did not make (a claim of an earlier version
        // says nothing of any).
        {"a user's model of the name", "mine2", {}, {"Mine2.PRT"}, {"Mine2.PRT"}},
        {"a user's folder of the name", "userparts", {}, {"userparts/a.prt"}, {"userparts/", "userparts/a.prt"}},
        {"a user's empty folder of the name", "userempty", {}, {"userempty/"}, {"userempty/"}},
        // What another run that ended was writing goes as everywhere; the folder is not the claim's run's.
        {"a user's folder holding another ended run's file", "pair", {}, {"pair/pin.prt" + ended}, {"pair/"}},
        {"a file put in place of the run's copy", "block", {"block.prt"}, {"block.prt"}, {"block.prt"}},
        {"a user's file in the run's folder",
         "pair",
         {"pair/block.prt"},
         {"pair/notes.prt"},
         {"pair/", "pair/notes.prt"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const std::string dir = folder.Path() + std::to_string(i);
        fs::create_directories(dir);
        ASSERT_NE(ClaimAndMakeInEndedProcess(dir + "/" + c.name, c.made), 0);
        for (const std::string& file : c.others) {
            fs::remove(dir + "/" + file);
            if (file.back() == '/') fs::create_directories(dir + "/" + file);
            else folder.Write(std::to_string(i) + "/" + file, "a model of the user's");
        }
        filewrite::SweepAbandonedModelsBelow(dir);
        EXPECT_EQ(EntriesBelow(dir), c.left);
    }

    // A claim held by a running process keeps its copy.
    const std::string mine = folder.Path() + "mine";
    fs::create_directories(mine);
    ASSERT_TRUE(filewrite::ClaimName(mine + "/block"));
    folder.Write("mine/block.prt", "a model");
    filewrite::SweepAbandonedModelsBelow(mine);
    EXPECT_EQ(EntriesBelow(mine),
              (std::vector<std::string>{"block.prt", std::string("block") + filewrite::kClaimMark}));
    filewrite::ReleaseClaims();

    // Links under the name are taken for what they are and never followed.
    const std::string linked = folder.Path() + "linked", elsewhere = folder.Path() + "elsewhere";
    folder.Write("elsewhere/pair/block.prt", "a model of the user's");
    folder.Write("elsewhere/block.prt", "a model of the user's");
    fs::create_directories(linked);
    ASSERT_TRUE(ClaimInEndedProcess(linked + "/pair"));
    ASSERT_TRUE(ClaimInEndedProcess(linked + "/block"));
    fs::create_directory_symlink(elsewhere + "/pair", linked + "/pair");
    fs::create_symlink(elsewhere + "/block.prt", linked + "/block.prt");
    filewrite::SweepAbandonedModelsBelow(linked);
    EXPECT_EQ(EntriesBelow(linked), (std::vector<std::string>{"block.prt", "pair"}));
    EXPECT_EQ(EntriesBelow(elsewhere), (std::vector<std::string>{"block.prt", "pair/", "pair/block.prt"}));

    // Elsewhere (a backup's folder) the claim goes alone.
    const std::string backup = folder.Path() + "backup";
    fs::create_directories(backup);
    ASSERT_TRUE(ClaimInEndedProcess(backup + "/block"));
    folder.Write("backup/block.prt", "a backup of the user's model");
    EXPECT_EQ(filewrite::SweepAbandonedWritesBelow(backup), 1);
    EXPECT_EQ(EntriesBelow(backup), std::vector<std::string>{"block.prt"});
}

TEST(ReplaceFile, AFolderOfAClaimedNameTakesItsNameOnlyOnceTheClaimRecordsIt) {
    // A run held, then ended, while it makes the folder of the name it claimed: the name holds no folder its
    // claim does not record, and the sweep leaves nothing of it.
    TempFolder folder("quorvane-claim");
    const pid_t child = fork();
    if (child == 0) {
        setenv("QUORVANE_WRITE_STOP", "/pair", 1);
        const bool ok =
            filewrite::ClaimName(folder.Path() + "pair") && CreateDirectoryA((folder.Path() + "pair").c_str(), nullptr);
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the folder took its name at once";
    EXPECT_FALSE(fs::exists(folder.Path() + "pair"));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    filewrite::SweepAbandonedModelsBelow(folder.Dir());
    EXPECT_EQ(EntriesBelow(folder.Dir()), std::vector<std::string>());

    // Not held, the folder is in place and the name is its run's until the run gives it up.
    ASSERT_TRUE(filewrite::ClaimName(folder.Path() + "pair"));
    ASSERT_TRUE(CreateDirectoryA((folder.Path() + "pair").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA((folder.Path() + "pair").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    filewrite::ReleaseClaims();
    EXPECT_EQ(EntriesBelow(folder.Dir()), std::vector<std::string>{"pair/"});
}

TEST(ReplaceFile, AnEndedRunNotYetReapedGivesUpItsNameWhole) {
    // Ended while saving, its parent not having waited for it yet: the process table still holds its id.
    TempFolder folder("quorvane-claim");
    const pid_t child = fork();
    if (child == 0) {
        const std::string name = folder.Path() + "block";
        std::string error;
        const bool ok = filewrite::ClaimName(name) && filewrite::WriteBytesReplacing(name + ".prt", "a copy", &error);
        folder.Write("block.prt.1" + std::string(filewrite::kPendingMark) + std::to_string(getpid()) + ".1", "half");
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(info.si_status, 0);
    ASSERT_EQ(kill(child, 0), 0) << "not reaped yet";
    filewrite::SweepAbandonedModelsBelow(folder.Dir());
    EXPECT_EQ(EntriesBelow(folder.Dir()), std::vector<std::string>());
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

TEST(ReplaceFile, ASweepsRootThatIsALinkIsNotSwept) {
    TempFolder folder("quorvane-replace"), elsewhere("quorvane-elsewhere");
    const std::string ended = std::string(filewrite::kPendingMark) + "2147483000.1";
    elsewhere.Write("a.stp" + ended, "another program's");
    elsewhere.Write("pair" + ended + "/pin.prt", "another program's");
    elsewhere.Write("dead.prt", "another program's");
    ASSERT_TRUE(ClaimInEndedProcess(elsewhere.Path() + "dead"));
    const std::vector<std::string> before = EntriesBelow(elsewhere.Dir());
    const std::string link = folder.Path() + "linked";
    fs::create_directory_symlink(elsewhere.Dir(), link);
    for (const std::string& root : {link, link + "/"}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(filewrite::SweepAbandonedWrites(root), 0);
        EXPECT_EQ(filewrite::SweepAbandonedWritesBelow(root), 0);
        EXPECT_EQ(filewrite::SweepAbandonedModelsBelow(root), 0);
    }
    EXPECT_EQ(EntriesBelow(elsewhere.Dir()), before);
    EXPECT_EQ(filewrite::SweepAbandonedWritesBelow(elsewhere.Dir()), 3) << "swept where it is";
}

TEST(ReplaceFile, WhereNoRenameRefusesToReplaceAClaimedNamesFolderTakesItsNameOnlyAsTheClaimRecordsIt) {
    for (const int refusal : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(std::strerror(refusal));
        const NoReplaceRefused refused(refusal);
        TempFolder folder("quorvane-claim");
        const std::string pair = folder.Path() + "pair";

        // Made, then the run ends: the folder is in place and goes with the claim.
        ASSERT_NE(ClaimAndMakeInEndedProcess(pair, {"pair/"}), 0);
        EXPECT_TRUE(fs::is_directory(pair));
        filewrite::SweepAbandonedModelsBelow(folder.Dir());
        EXPECT_EQ(EntriesBelow(folder.Dir()), std::vector<std::string>());

        // A run stopped at each step of putting the folder in place: killed once the folder of the name is made
        // (before the recorded one is renamed over it), or someone else's folder taking the name meanwhile.
        for (const bool someoneElses : {false, true}) {
            SCOPED_TRACE(someoneElses ? "someone else's folder first" : "killed between the steps");
            const pid_t child = fork();
            if (child == 0) {
                setenv("QUORVANE_WRITE_STOP", "/pair", 1);
                const bool made = filewrite::ClaimName(pair) && CreateDirectoryA(pair.c_str(), nullptr);
                _exit(made ? 0 : GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS) ? 3 : 1);
            }
            ASSERT_GT(child, 0);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
            ASSERT_TRUE(WIFSTOPPED(status));
            EXPECT_FALSE(fs::exists(pair));
            if (someoneElses) fs::create_directory(pair);
            kill(child, SIGCONT);
            ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
            if (someoneElses) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "someone else's folder is refused";
            } else {
                ASSERT_TRUE(WIFSTOPPED(status)) << "stopped again once the folder of the name is made";
                EXPECT_TRUE(fs::is_directory(pair));
                kill(child, SIGKILL);
                ASSERT_EQ(waitpid(child, &status, 0), child);
            }
            filewrite::SweepAbandonedModelsBelow(folder.Dir());
            EXPECT_EQ(EntriesBelow(folder.Dir()),
                      someoneElses ? std::vector<std::string>{"pair/"} : std::vector<std::string>());
            fs::remove(pair);
        }
    }
}

namespace {

// Runs a program found on the path with its arguments; whether it exited 0.
bool RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A scratch folder seen through a bindfs mount. FUSE gives every name of a file a file of its own in the system
// (its own locks, its own cached size), where a local disk has one file under both names; claims are made
// whole under one name and take the other. The tests are skipped where no FUSE mount can be made.
class FuseMount : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE mount here: /dev/fuse cannot be opened";
        if (!RunProgram({"bindfs", under_.Dir(), mount_.Dir()}))
            GTEST_SKIP() << "no FUSE mount here: bindfs is not installed or may not mount";
        mounted_ = true;
        constexpr long kFuseMagic = 0x65735546;
        struct statfs st {};
        ASSERT_EQ(statfs(mount_.Dir().c_str(), &st), 0);
        ASSERT_EQ(static_cast<long>(st.f_type), kFuseMagic) << "bindfs did not mount its folder";
    }
    void TearDown() override {
        filewrite::ReleaseClaims();
        if (mounted_ && umount2(mount_.Dir().c_str(), MNT_DETACH) != 0)
            RunProgram({"fusermount", "-u", "-z", mount_.Dir()});
    }
    // The mounted folder, with a trailing '/'.
    std::string Path() const { return mount_.Path(); }
    const std::string& Dir() const { return mount_.Dir(); }

private:
    TempFolder under_{"quorvane-fuse-under"}, mount_{"quorvane-fuse"};
    bool mounted_ = false;
};

TEST_F(FuseMount, ARunningClaimHoldsItsNameAndWhatItMadeAgainstOtherProcesses) {
    // One run holds its claims with a copy under one name and a folder of the other; another has linked its claim
    // to its name and does not hold it there yet.
    const std::string claim = std::string(filewrite::kClaimMark);
    int ready[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const auto hold = [&](const std::function<bool()>& made) {
        const pid_t child = fork();
        if (child == 0) {
            const char ok = made() ? '1' : '0';
            char go = 0;
            _exit(write(ready[1], &ok, 1) == 1 && read(finish[0], &go, 1) == 1 ? 0 : 1);
        }
        char ok = 0;
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, '1');
        return child;
    };
    const pid_t run = hold([&] {
        std::string error;
        return filewrite::ClaimName(Path() + "block") &&
               filewrite::WriteBytesReplacing(Path() + "block.prt", "a copy", &error) &&
               filewrite::ClaimName(Path() + "pair") && filewrite::MakeFolder(Path() + "pair") == 0 &&
               filewrite::WriteBytesReplacing(Path() + "pair/pin.prt", "a copy", &error);
    });
    const pid_t claiming = hold([&] {
        const std::string pending = Path() + "gear" + claim + filewrite::kPendingMark + std::to_string(getpid()) + ".1";
        const int fd = open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const std::string pid = std::to_string(getpid()) + "\n";
        return fd >= 0 && flock(fd, LOCK_SH) == 0 &&
               write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size()) &&
               link(pending.c_str(), (Path() + "gear" + claim).c_str()) == 0;
    });
    const std::vector<std::string> all = EntriesBelow(Dir());
    EXPECT_EQ(filewrite::SweepAbandonedModelsBelow(Dir()), 0);
    EXPECT_EQ(EntriesBelow(Dir()), all);
    for (const char* name : {"block", "pair", "gear"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_FALSE(filewrite::ClaimName(Path() + name));
        EXPECT_EQ(errno, EEXIST);
    }
    ASSERT_EQ(write(finish[1], "xx", 2), 2);
    int status = 0;
    EXPECT_EQ(waitpid(run, &status, 0), run);
    EXPECT_EQ(waitpid(claiming, &status, 0), claiming);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);
}

TEST_F(FuseMount, AnEndedRunsClaimTakesWhatItRecordedAtOnce) {
    ASSERT_NE(ClaimAndMakeInEndedProcess(Path() + "block", {"block.prt"}), 0);
    ASSERT_NE(ClaimAndMakeInEndedProcess(Path() + "pair", {"pair/block.prt", "pair/pair.asm"}), 0);
    filewrite::SweepAbandonedModelsBelow(Dir());
    EXPECT_EQ(EntriesBelow(Dir()), std::vector<std::string>());
}

}  // namespace
