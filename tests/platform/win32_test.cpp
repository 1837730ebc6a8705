/*
 * Exercises Win32 calls served on a POSIX system: text conversion, module paths, share modes,
 * folders, copies, links, environment variables and the clock. A test typically checks a call's
 * result first and then, for a refusal, the last-error code, which must be read before another
 * call can replace it. The file tests set up or inspect a scratch folder through the standard
 * library as well as through the Win32 calls, so each view checks the other. The clock test
 * switches the whole process to virtual time and has to switch it back before it ends.
 */
#include "platform/win32/win32.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/find_files.h"
#include "platform/win32/win32_sim.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder; `dir / name` is the path of an entry in it.
class TempDir : public TempFolder {
public:
    TempDir() : TempFolder("win32_test") {}
    // Joins without adding a separator, so it relies on Path() ending in one.
    std::string operator/(const std::string& name) const { return Path() + name; }
    fs::path path() const { return Dir(); }
};

// Converts in two passes: the first only measures, the second fills a string of exactly that size.
// The measured count goes to the caller through result, where 0 means the input was refused.
std::u16string Strict(const std::string& s, int* result) {
    *result = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    // Returning here makes no further call, so the last error is still the one the measuring pass
    // set.
    if (*result <= 0) return u"";
    std::u16string out(static_cast<size_t>(*result), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), &out[0], *result);
    return out;
}

// The same two passes without the error flag, so ill-formed bytes turn into replacement characters
// instead of failing the call.
std::u16string Lenient(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

std::u16string Wide(const std::string& s) { return Lenient(s); }

}  // namespace

TEST(Win32TextTest, StrictUtf8RejectsIllFormedInputWithTheError) {
    const char* const bad[] = {"\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",         "\xF4\x90\x80\x80",
                               "\xE4\xB8", "\x80",     "\xFF",         "a\xF8\x88\x80\x80\x80"};
    for (const char* b : bad) {
        // Starting at -1 shows that the 0 checked below came from the call.
        int n = -1;
        // Cleared for each case, or the code left by the previous string could satisfy the check.
        SetLastError(0);
        Strict(b, &n);
        EXPECT_EQ(0, n) << b;
        EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
    }
    int n = 0;
    // The count is in UTF-16 units: one for a, one for 中, two for the surrogate pair and one for
    // the last character make 5.
    EXPECT_EQ(u"a中\xD83D\xDE00\x7F", Strict("a中\xF0\x9F\x98\x80\x7F", &n));
    EXPECT_EQ(5, n);
    // Each maximal ill-formed part becomes one replacement character.
    EXPECT_EQ(u"\xFFFD(", Lenient("\xC3\x28"));
    // The literals are split before b because b is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(
        u"a\xFFFD"
        u"b",
        Lenient("a\xE4\xB8"
                "b"));
    EXPECT_EQ(u"\xFFFD\xFFFD", Lenient("\xC0\xAF"));
}

TEST(Win32TextTest, MeasureConvertAndBufferRules) {
    WCHAR small[2];
    SetLastError(0);
    // Three units do not fit in two, so the call answers 0 and not the number it could have
    // written.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // A length of -1 means the input ends at its null, which is then converted and counted too: 3
    // + 1 = 4.
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0));  // with the terminator
    // An explicit length of 0 is a bad parameter, not an empty text, so callers must handle empty
    // strings themselves.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    // Four UTF-16 units give eight bytes: 1 for x, 4 for the surrogate pair and 3 for 中.
    const std::u16string text = u"x\xD83D\xDE00中";
    char out[16] = {};
    EXPECT_EQ(
        8, WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(8,
              WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out, 16, nullptr, nullptr));
    EXPECT_EQ("x\xF0\x9F\x98\x80中", std::string(out, 8));
    // A low surrogate with no high one before it becomes the three-byte replacement character, so
    // the result is 1 + 3 + 1 bytes and the terminator, 6 in all.
    const WCHAR lone[] = {u'a', 0xDC00, u'b', 0};
    EXPECT_EQ(6, WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, 16, nullptr, nullptr));
    EXPECT_STREQ(
        "a\xEF\xBF\xBD"
        "b",
        out);
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, out, 16, nullptr, nullptr));
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
    BOOL used = FALSE;
    // With CP_UTF8 the last argument has to be null; asking whether a default character was used
    // fails the call.
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, 16, nullptr, &used));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(Win32ModuleTest, ModuleOfAnAddressAndItsPath) {
    HMODULE module = nullptr;
    // The address of a function in this test program stands for the program's own module.
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&Strict), &module));
    ASSERT_NE(nullptr, module);
    char path[4096];
    const DWORD n = GetModuleFileNameA(module, path, sizeof(path));
    // The returned length leaves out the terminator, so it can size the string directly.
    EXPECT_EQ(fs::read_symlink("/proc/self/exe").string(), std::string(path, n));

    // An address inside a shared library gives that library.
    HMODULE runtime = nullptr;
    // This needs the C++ library linked dynamically; linked statically, std::terminate would lie
    // in the test program itself.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&std::terminate),
                                   &runtime));
    const DWORD m = GetModuleFileNameA(runtime, path, sizeof(path));
    EXPECT_NE(std::string::npos, std::string(path, m).find("libstdc++"));

    char tiny[5];
    SetLastError(0);
    // A path that is too long is cut to four characters and a terminator, and the return value
    // equals the buffer size, which is how a caller notices the cut.
    EXPECT_EQ(5u, GetModuleFileNameA(module, tiny, 5));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(4u, std::strlen(tiny));

    win32sim::SetModuleFileNameOverride("D:\\apps\\plugin\\bin\\q.dll");
    WCHAR wide[64];
    EXPECT_EQ(24u, GetModuleFileNameW(module, wide, 64));
    EXPECT_EQ(u"D:\\apps\\plugin\\bin\\q.dll", std::u16string(wide));
    win32sim::SetModuleFileNameOverride("");
    EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, nullptr, &module));
}

TEST(Win32FileTest, SharingModesAreCheckedAtOpenLikeWindows) {
    TempDir dir;
    const std::string file = dir / "f.log";
    std::ofstream(file) << "x";
    // An open succeeds only if each side's share mode permits the other side's access. An appender
    // that denies nothing still blocks a reader that denies writing, because the file is already
    // open for writing; a reader followed by an appender that denies writing is fine, because the
    // first side only reads.
    const struct {
        const char* firstMode;
        int firstShare;
        const char* secondMode;
        int secondShare;
        bool opens;
    } cases[] = {
        {"a", _SH_DENYWR, "a", _SH_DENYWR, false},  {"a", _SH_DENYWR, "r", _SH_DENYNO, true},
        {"a", _SH_DENYWR, "w", _SH_DENYNO, false},  {"r", _SH_DENYNO, "a", _SH_DENYWR, true},
        {"a", _SH_DENYNO, "r", _SH_DENYWR, false},  {"r", _SH_DENYWR, "r", _SH_DENYWR, true},
        {"r", _SH_DENYRD, "r", _SH_DENYNO, false},  {"r", _SH_DENYNO, "r", _SH_DENYRD, false},
        {"r+", _SH_DENYRW, "r", _SH_DENYNO, false}, {"a", _SH_DENYNO, "a", _SH_DENYNO, true},
    };
    for (const auto& c : cases) {
        FILE* first = _fsopen(file.c_str(), c.firstMode, c.firstShare);
        ASSERT_NE(nullptr, first);
        SetLastError(0);
        FILE* second = _fsopen(file.c_str(), c.secondMode, c.secondShare);
        EXPECT_EQ(c.opens, second != nullptr)
            << c.firstMode << c.firstShare << " then " << c.secondMode << c.secondShare;
        if (second) std::fclose(second);
        else EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
        // The first stream has to be closed before the next case, or its share mode would still
        // count there.
        std::fclose(first);
    }
    // A refused "w" open must not have truncated the file.
    FILE* holder = _fsopen(file.c_str(), "r", _SH_DENYWR);
    EXPECT_EQ(nullptr, _fsopen(file.c_str(), "w", _SH_DENYNO));
    std::fclose(holder);
    // The one byte is the x written at the start; the appending opens above wrote nothing.
    EXPECT_EQ(1u, fs::file_size(file));
    EXPECT_EQ(nullptr, _fsopen(dir.path().c_str(), "r", _SH_DENYNO));  // a folder
}

TEST(Win32FileTest, DenyWriteIsHeldAcrossProcesses) {
    TempDir dir;
    const std::string file = dir / "held.log";
    // The child reports on ready once it has tried the open, and then waits on release, so neither
    // side depends on timing.
    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE* f = _fsopen(file.c_str(), "a", _SH_DENYWR);
        char c = f ? 'y' : 'n';
        // The exit codes 2 and 3 tell which pipe step failed. _exit is used so that the child does
        // not flush stdio buffers or run exit handlers copied from the parent.
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) != 1) _exit(3);
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has the file open, so the opens below really meet its share mode.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    EXPECT_EQ(nullptr, _fsopen(file.c_str(), "a", _SH_DENYWR));
    FILE* reader = _fsopen(file.c_str(), "r", _SH_DENYNO);
    EXPECT_NE(nullptr, reader);
    if (reader) std::fclose(reader);
    ASSERT_EQ(1, write(release[1], "x", 1));
    int status = 0;
    // The child never closes its stream; its exit does. Waiting for that exit has to come before
    // the last open, which expects the file to be free.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    FILE* after = _fsopen(file.c_str(), "a", _SH_DENYWR);
    EXPECT_NE(nullptr, after);
    if (after) std::fclose(after);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(Win32FileTest, FoldersAttributesAndCopies) {
    TempDir dir;
    const std::u16string sub = Wide(dir / "sub");
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(sub.c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    // The missing part here is the parent folder a, which gives a different error from a missing
    // last name.
    EXPECT_FALSE(CreateDirectoryW(Wide(dir / "a\\b").c_str(), nullptr));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(0, _mkdir((dir / "sub\\deeper").c_str()));  // backslashes are separators
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub" / "deeper"));

    std::ofstream(dir / "src.prt") << "template";
    const std::u16string src = Wide(dir / "src.prt"), dst = Wide(dir / "sub\\dst.prt");
    // With TRUE as the last argument an existing target is refused, so the first copy succeeds and
    // the same call fails the second time.
    EXPECT_TRUE(CopyFileW(src.c_str(), dst.c_str(), TRUE));
    EXPECT_FALSE(CopyFileW(src.c_str(), dst.c_str(), TRUE));
    EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
    // A reader that denies writing is enough to stop an overwrite; it must be closed before the
    // next copy can succeed.
    FILE* held = _fsopen((dir / "sub/dst.prt").c_str(), "r", _SH_DENYWR);
    EXPECT_FALSE(CopyFileW(src.c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
    std::fclose(held);
    EXPECT_TRUE(CopyFileW(src.c_str(), dst.c_str(), FALSE));
    EXPECT_EQ("template", testsupport::ReadText(dir / "sub/dst.prt"));
    EXPECT_FALSE(CopyFileW(Wide(dir / "missing").c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_NE(0u, GetFileAttributesW(dst.c_str()) & FILE_ATTRIBUTE_ARCHIVE);
}

// Files this process writes are held to a size, as a full disk holds them: a write that would pass it takes what
// is left and the next one is refused with EFBIG (SIGXFSZ ignored). The limit goes with the object.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, since SIGXFSZ ends the process by default.
    // Only the soft limit changes: an unprivileged process could not raise a lowered hard limit
    // again.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse order, so the low limit is never in force while the old signal
    // handling is back.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

// A copy the disk takes only part of goes on until the disk refuses the rest, and that refusal is its error: a
// 37,324-byte model of which the first write takes 12,288 bytes. Nothing is left under the target's name or beside it.
TEST(Win32FileTest, ACopyCutShortNamesTheSystemsRefusal) {
    TempDir dir;
    fs::create_directories(dir.path() / "backup");
    // Written before the limit exists, as this file is itself larger than the 12,288 bytes allowed
    // later.
    std::ofstream(dir / "block.prt.1", std::ios::binary) << std::string(37324, 'm');
    const std::u16string src = Wide(dir / "block.prt.1"), dst = Wide(dir / "backup\\block.prt");
    BOOL copied = TRUE;
    DWORD error = ERROR_SUCCESS;
    {
        // The limit covers every file the process writes, test output included, so its scope holds
        // just the copy and the reading of its error; the checks come after it has ended.
        const FileSizeLimit limit(12288);
        copied = CopyFileW(src.c_str(), dst.c_str(), FALSE);
        error = GetLastError();
    }
    EXPECT_FALSE(copied);
    EXPECT_EQ(ERROR_FILE_TOO_LARGE, error);
    char text[256] = {};
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0, text, sizeof text, nullptr), 0u);
    // An empty folder shows that neither a partial target nor a temporary file stayed behind.
    EXPECT_TRUE(fs::is_empty(dir.path() / "backup"));

    // Without the limit the same copy is whole.
    EXPECT_TRUE(CopyFileW(src.c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(37324u, fs::file_size(dir.path() / "backup" / "block.prt"));
}

TEST(Win32FileTest, LinksAreListedAsLinksAndRemovedAsLinks) {
    TempDir dir, elsewhere;
    std::ofstream(elsewhere / "kept.prt") << "another program's";
    fs::create_directory_symlink(elsewhere.path(), dir / "folder_link");
    fs::create_symlink(elsewhere / "kept.prt", dir / "file_link.prt");
    const std::u16string folderLink = Wide(dir / "folder_link"), fileLink = Wide(dir / "file_link.prt");
    // Compared whole, so the folder link may carry no other attribute; the file link below is only
    // tested for the link bit.
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, GetFileAttributesW(folderLink.c_str()));
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, GetFileAttributesW(fileLink.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(Wide(elsewhere.Dir()).c_str()));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(dir / "*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    int links = 0;
    // The search already returned its first entry when it was opened, so the body runs before the
    // next one is fetched.
    do {
        const std::u16string name = found.cFileName;
        if (name == u"." || name == u"..") continue;
        EXPECT_NE(0u, found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        // Works both ways: the folder link must have the directory bit and the file link must not.
        EXPECT_EQ(name == u"folder_link", (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        ++links;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_EQ(links, 2);
    // A link to a folder goes as a folder does, a link to a file as a file does; what they lead to stays.
    EXPECT_FALSE(DeleteFileW(folderLink.c_str()));
    EXPECT_TRUE(RemoveDirectoryW(folderLink.c_str()));
    EXPECT_TRUE(DeleteFileW(fileLink.c_str()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ("another program's", testsupport::ReadText(elsewhere / "kept.prt"));
}

TEST(Win32EnvTest, EnvironmentVariableSizesFollowWindows) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"QUORVANE_WIN32_TEST", u"C:\\Creo\\模板"));
    WCHAR buf[64];
    // Without the terminator: eight characters up to the second backslash and two after it.
    EXPECT_EQ(10u, GetEnvironmentVariableW(u"QUORVANE_WIN32_TEST", buf, 64));
    EXPECT_EQ(u"C:\\Creo\\模板", std::u16string(buf));
    // Ten units hold the text but not its null, so the answer changes from the length to the size
    // needed, 10 + 1. A caller tells them apart by comparing with its buffer size.
    EXPECT_EQ(11u, GetEnvironmentVariableW(u"QUORVANE_WIN32_TEST", buf, 10));  // size needed with terminator
    EXPECT_EQ(11u, GetEnvironmentVariableW(u"QUORVANE_WIN32_TEST", nullptr, 0));
    // A null value removes the variable, which also keeps it from later tests.
    ASSERT_TRUE(SetEnvironmentVariableW(u"QUORVANE_WIN32_TEST", nullptr));
    EXPECT_EQ(0u, GetEnvironmentVariableW(u"QUORVANE_WIN32_TEST", buf, 64));
    EXPECT_EQ(ERROR_ENVVAR_NOT_FOUND, GetLastError());
}

TEST(Win32TimeTest, VirtualClockGivesLocalTimeInItsOwnZone) {
    // Sets the zone first, because the next line converts a local time and needs the 480-minute
    // offset in place.
    win32sim::SetVirtualClock(0, 8 * 60);
    const std::int64_t t = win32sim::VirtualLocalToUnixSeconds(2026, 12, 31, 23, 59, 59);
    // The clock counts milliseconds, so this is 250 ms past the last second of 2026; _time64 drops
    // the fraction and still gives t.
    win32sim::SetVirtualClock(t * 1000 + 250, 8 * 60);
    EXPECT_EQ(t, _time64(nullptr));
    struct tm local {};
    __time64_t now = _time64(nullptr);
    ASSERT_EQ(0, _localtime64_s(&local, &now));
    // struct tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
    // SYSTEMTIME below uses the full year and months from 1.
    EXPECT_EQ(126, local.tm_year);
    EXPECT_EQ(11, local.tm_mon);
    EXPECT_EQ(31, local.tm_mday);
    EXPECT_EQ(23, local.tm_hour);
    const DWORD tick = GetTickCount();
    // 250 + 750 ms complete the second exactly, so every local field rolls over to midnight on 1
    // January 2027 with no milliseconds left.
    win32sim::AdvanceVirtualClock(750);
    EXPECT_EQ(tick + 750, GetTickCount());
    SYSTEMTIME st{};
    GetLocalTime(&st);
    EXPECT_EQ(2027, st.wYear);
    EXPECT_EQ(1, st.wMonth);
    EXPECT_EQ(1, st.wDay);
    EXPECT_EQ(0, st.wHour);
    EXPECT_EQ(0, st.wMilliseconds);
    EXPECT_EQ(EINVAL, _localtime64_s(&local, nullptr));
    win32sim::UseRealClock();
    EXPECT_FALSE(win32sim::VirtualClockActive());
    // With the 480-minute offset still in force the result would be 28,800 seconds away from 0.
    EXPECT_EQ(0, win32sim::VirtualLocalToUnixSeconds(1970, 1, 1, 0, 0, 0)) << "the zone went with the virtual clock";
}
