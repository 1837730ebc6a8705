/*
 * Checks the plug-in log from the format of one line to the files it ends up in, under a virtual
 * clock so that time stamps and file names are exact. Log sends a line to the debugger output and
 * to a daily file in the folder given to LoggerInit, and keeps early lines until that folder is
 * known. The logger's state is shared by the whole process, so the fixture unloads it before and
 * after every test.
 */
#include "quorvane/plugin_log.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/win32.h"
#include "platform/win32/win32_sim.h"
#include "platform/win32/win_process.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace ondrel;

namespace {

std::int64_t LocalMs(int y, int mo, int d, int h, int mi, int s, int ms) {
    return win32sim::VirtualLocalToUnixSeconds(y, mo, d, h, mi, s) * 1000 + ms;
}

std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary mode, so a carriage return before the line feed arrives
        // here and is taken off. Empty lines are kept and would show up in the line counts.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The message part of each line.
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        std::size_t at = l.find(" message=");
        // " message=" is 9 characters. The first match is used, so a message containing the same
        // text would stay whole.
        out.push_back(at == std::string::npos ? "<no message>" : l.substr(at + 9));
    }
    return out;
}

class PluginLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Dir().empty());
        LoggerUnload();
        win32sim::SetVirtualClock(LocalMs(2026, 1, 14, 10, 20, 30, 45), 0);
        // Drops output left by earlier tests, since one test compares the debug output in full.
        win32sim::TakeDebugOutput();
    }
    void TearDown() override {
        LoggerUnload();
        win32sim::UseRealClock();
    }
    TempFolder folder_{"quorvane-plugin-log"};
    // Initialised after folder_ because it is declared after it; swapping the two would read a
    // folder not yet constructed.
    fs::path dir_ = folder_.Dir();
};

TEST_F(PluginLog, LineFormat) {
    const std::string ids =
        "pid=" + std::to_string(GetCurrentProcessId()) + " tid=" + std::to_string(GetCurrentThreadId());
    EXPECT_EQ(FormatLogLine(1, "webview", "a\r\nb\tc"),
              "2026-01-14 10:20:30.045 level=WARN component=webview " + ids + " message=a  b c");
    struct {
        int level;
        const char* word;
    } levels[] = {{0, "INFO"}, {1, "WARN"}, {2, "ERROR"}, {3, "INFO"}, {-1, "INFO"}};
    for (const auto& l : levels) {
        EXPECT_NE(FormatLogLine(l.level, "x", "m").find(std::string(" level=") + l.word + " component=x "),
                  std::string::npos)
            << l.level;
    }
    // Only the header is bounded: a huge component cuts it at 255 characters, the message stays whole.
    const std::string message(1000, 'm');
    std::string line = FormatLogLine(0, std::string(400, 'c').c_str(), message);
    // 255 + 1000 = 1255 characters. The cut falls inside the component, so even the " message="
    // marker is lost, but no part of the message is.
    EXPECT_EQ(line.size(), 255u + message.size());
    EXPECT_EQ(line.substr(255), message);
}

TEST_F(PluginLog, LogWritesTheDebuggerOutputAndTheDailyFile) {
    LoggerInit(dir_.string());
    Log(2, nullptr, "first");
    Log(0, "", "second 中文 ok");
    Log(1, "scheduler", "third");
    // The clock stands still and the thread is the same, so lines formatted now equal those logged
    // above, stamp included. A null or empty component is written as "plugin".
    std::string expectedDebug = FormatLogLine(2, "plugin", "first") + "\n" +
                                FormatLogLine(0, "plugin", "second 中文 ok") + "\n" +
                                FormatLogLine(1, "scheduler", "third") + "\n";
    EXPECT_EQ(win32sim::TakeDebugOutput(), expectedDebug);
    auto lines = ReadLines(dir_ / "2026-01-14.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], FormatLogLine(2, "plugin", "first"));
    EXPECT_NE(lines[1].find("component=plugin "), std::string::npos);
    EXPECT_EQ(Messages(lines), (std::vector<std::string>{"first", "second 中文 ok", "third"}));
}

TEST_F(PluginLog, LinesBeforeInitAreKeptUpTo256) {
    for (int i = 1; i <= 300; ++i) Log(0, "plugin", "early " + std::to_string(i));
    // An empty folder must not count as initialised, or the kept lines would be flushed to
    // nowhere.
    LoggerInit("");  // no folder: keeps collecting
    Log(0, "plugin", "still early");
    EXPECT_FALSE(fs::exists(dir_ / "2026-01-14.log"));

    // Lines kept since yesterday go to the file of the day the folder becomes known.
    win32sim::AdvanceVirtualClock(24LL * 3600 * 1000);
    // The mixed separators at the end are trimmed, so the file is still found under "logs".
    LoggerInit((dir_ / "logs").string() + "\\/\\");
    Log(0, "plugin", "after");
    auto messages = Messages(ReadLines(dir_ / "logs" / "2026-01-15.log"));
    // 256 kept lines plus "after". When the store is full the newest lines are dropped, not the
    // oldest, so the start of the session survives.
    ASSERT_EQ(messages.size(), 257u);
    EXPECT_EQ(messages.front(), "early 1");
    EXPECT_EQ(messages[255], "early 256");
    EXPECT_EQ(messages.back(), "after") << "'still early' was the 301st line kept and is lost";
}

TEST_F(PluginLog, MidnightStartsTheNextDaysFile) {
    win32sim::SetVirtualClock(LocalMs(2026, 1, 14, 23, 59, 59, 990), 0);
    LoggerInit(dir_.string());
    Log(0, "plugin", "before midnight");
    // 23:59:59.990 plus 20 ms is 00:00:00.010 of the next day. The file is chosen for each line,
    // without a new LoggerInit.
    win32sim::AdvanceVirtualClock(20);
    Log(0, "plugin", "after midnight");
    EXPECT_EQ(Messages(ReadLines(dir_ / "2026-01-14.log")), std::vector<std::string>{"before midnight"});
    auto next = ReadLines(dir_ / "2026-01-15.log");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].substr(0, 23), "2026-01-15 00:00:00.010");
}

TEST_F(PluginLog, MissingFolderChainIsCreatedAgain) {
    const fs::path logs = dir_ / "a" / "b" / "logs";
    LoggerInit(logs.string());
    Log(0, "plugin", "one");
    ASSERT_TRUE(fs::exists(logs / "2026-01-14.log"));
    // The whole chain vanishes while the logger is in use. A logger that held its file open or
    // remembered the folder as present would lose "two".
    fs::remove_all(dir_ / "a");
    Log(0, "plugin", "two");
    EXPECT_EQ(Messages(ReadLines(logs / "2026-01-14.log")), std::vector<std::string>{"two"});
}

// A line written, or failing to be written, between a failure and the reading of its reason leaves the thread's
// last error and errno as the failure left them.
TEST_F(PluginLog, ALineLeavesTheThreadsErrorAsItWas) {
    std::ofstream(dir_ / "taken") << "";
    // The first folder can be created, so the line is written; the second lies below a plain file,
    // so creating it fails. Both paths make system calls that could overwrite the error.
    for (const fs::path& logs : {dir_ / "logs", dir_ / "taken" / "logs"}) {
        SCOPED_TRACE(logs.string());
        LoggerInit(logs.string());
        // Set after LoggerInit, so that only the Log call stands between these values and the
        // checks.
        SetLastError(ERROR_DISK_FULL);
        errno = ENOSPC;
        Log(2, "creo.model", "save_failed path=" + logs.string());
        EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
        EXPECT_EQ(ENOSPC, errno);
        LoggerUnload();
    }
}

TEST_F(PluginLog, FoldersAndPaths) {
    EXPECT_EQ(DailyLogPath((dir_ / "x").string() + "\\//"), (dir_ / "x").string() + "\\2026-01-14.log");
    // Trimming would turn the root into "D:", which on Windows means the current folder of that
    // drive.
    EXPECT_EQ(DailyLogPath("D:\\"), "D:\\\\2026-01-14.log") << "a drive root keeps its separator";

    EXPECT_FALSE(EnsureFolderChain(""));
    EXPECT_TRUE(EnsureFolderChain((dir_ / "p").string() + "\\q/r"));
    EXPECT_TRUE(fs::is_directory(dir_ / "p" / "q" / "r"));
    std::ofstream(dir_ / "file") << "x";
    EXPECT_FALSE(EnsureFolderChain((dir_ / "file").string())) << "a file is not a folder";
    EXPECT_FALSE(AppendLogLine((dir_ / "file" / "sub").string(), "lost"));
}

}  // namespace
