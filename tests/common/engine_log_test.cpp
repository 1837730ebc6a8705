/*
 * Checks the engine log: the line format, the choice of file by local date, the numbered files
 * used when the day's file is held, the threshold, and the silence before configuration.
 * ConfigureEngineLog sets folder, threshold and prefix for the whole process, and EngineLogWrite
 * finds and opens a file when a line needs one. Because that state outlives a test, the fixture
 * points the log elsewhere at the end. A virtual clock makes time stamps and file names exact.
 */
#include "common/engine_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/win32/win32.h"
#include "platform/win32/win32_sim.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadText;

class EngineLogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Dir().empty());
        // 2026-03-14 23:59:58 local, in a fixed zone of UTC+8.
        win32sim::SetVirtualClock(0, 8 * 60);
        // The zone is set by the call above before the local time is converted, hence two calls.
        // The factor 1000 turns seconds into the milliseconds the clock takes.
        win32sim::SetVirtualClock(win32sim::VirtualLocalToUnixSeconds(2026, 3, 14, 23, 59, 58) * 1000, 8 * 60);
    }
    void TearDown() override {
        for (FILE* f : held_) std::fclose(f);
        // Move the log into a scratch file inside the folder, so no file of the test stays open.
        ConfigureEngineLog((dir_ / "closed").string(), kEngineLogError, "x");
        // Configuring alone opens no new file; this line makes the log go over to the scratch
        // file.
        EngineLogWrite(kEngineLogError, nullptr, 0, "");
        win32sim::UseRealClock();
    }
    // Plays another process that has the log open: others may still read the file but not open it
    // for writing. Append mode creates a missing file, so a held file that got no lines reads as
    // empty. A failed open leaves only this helper, before a null pointer can get into held_.
    void Hold(const std::string& path) {
        FILE* f = _fsopen(path.c_str(), "a", _SH_DENYWR);
        ASSERT_NE(nullptr, f) << path;
        held_.push_back(f);
    }
    TempFolder folder_{"engine_log_test"};
    fs::path dir_ = folder_.Dir();
    // TearDown closes what is listed here, so a test that closes a handle itself must also erase
    // it, or it would be closed twice.
    std::vector<FILE*> held_;
};

int g_formatted = 0;
// Passes its argument through and counts the call, which shows whether a log macro evaluated its
// arguments at all.
const char* Counted(const char* s) {
    ++g_formatted;
    return s;
}

}  // namespace

// A line written, or failing to be written, between a failure and the reading of its reason leaves the thread's
// last error and errno as the failure left them.
TEST_F(EngineLogTest, ALineLeavesTheThreadsErrorAsItWas) {
    // A plain file named taken stands where a folder would be needed, so the second round of the
    // loop cannot create its log and runs the failing path.
    std::ofstream(dir_ / "taken") << "";
    for (const fs::path& folder : {dir_ / "engine", dir_ / "taken" / "engine"}) {
        SCOPED_TRACE(folder.string());
        ConfigureEngineLog(folder.string(), ParseEngineLogLevel("info"), "quorvaneEngine");
        // Both codes are set after the configuration, so the check covers the write alone.
        SetLastError(ERROR_DISK_FULL);
        errno = ENOSPC;
        EngineLogWrite(kEngineLogError, "save.cpp", 1, "保存失败 " + folder.string());
        EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
        EXPECT_EQ(ENOSPC, errno);
    }
}

TEST_F(EngineLogTest, WritesTheExactLineFormat) {
    // This folder does not exist yet; the log has to create it.
    const fs::path folder = dir_ / "engine";
    ConfigureEngineLog(folder.string(), ParseEngineLogLevel("info"), "quorvaneEngine");
    EngineLogWrite(kEngineLogWarn, "C:\\src\\brimlet\\extrude.cpp", 42, "[extrude] 节点 e1 跳过");
    EngineLogWrite(kEngineLogError, "/src/common/units.cpp", 7, "two\nlines");
    // A null source leaves the file name empty but keeps the colon and the line number.
    EngineLogWrite(kEngineLogInfo, nullptr, 3, "no source");
    // A level beyond the scale still passes the info threshold and gets the OFF tag, whereas
    // debug, being 1 against a threshold of 2, is dropped.
    EngineLogWrite(7, "a.cpp", 1, "odd level");
    EngineLogWrite(kEngineLogDebug, "a.cpp", 1, "below threshold");
    // The macro records its own line, so the ZLOG_INFO call must stay directly below this one.
    const int line = __LINE__ + 1;
    ZLOG_INFO("[rel] %s=%d", "n", 5);
    EXPECT_EQ(
        "2026-03-14 23:59:58 [WARN ] extrude.cpp:42  [extrude] 节点 e1 跳过\n"
        "2026-03-14 23:59:58 [ERROR] units.cpp:7  two\nlines\n"
        "2026-03-14 23:59:58 [INFO ] :3  no source\n"
        "2026-03-14 23:59:58 [OFF  ] a.cpp:1  odd level\n"
        "2026-03-14 23:59:58 [INFO ] engine_log_test.cpp:" +
            std::to_string(line) + "  [rel] n=5\n",
        ReadText(folder / "quorvaneEngine-20260314.log"));
}

TEST_F(EngineLogTest, RollsToTheNextDayFileAtLocalMidnight) {
    ConfigureEngineLog(dir_.string(), kEngineLogInfo, "p");
    win32sim::AdvanceVirtualClock(1000);  // 23:59:59
    EngineLogWrite(kEngineLogInfo, "a.cpp", 1, "last");
    // The date has to be the local one: midnight at UTC+8 is 16:00 UTC, so by UTC both lines would
    // belong to the 14th and share a file. No new configuration comes between them.
    win32sim::AdvanceVirtualClock(1000);  // 00:00:00 of the 15th
    EngineLogWrite(kEngineLogInfo, "a.cpp", 2, "first");
    EXPECT_EQ("2026-03-14 23:59:59 [INFO ] a.cpp:1  last\n", ReadText(dir_ / "p-20260314.log"));
    EXPECT_EQ("2026-03-15 00:00:00 [INFO ] a.cpp:2  first\n", ReadText(dir_ / "p-20260315.log"));
}

TEST_F(EngineLogTest, FallsBackToNumberedFilesWhileTheDayFileIsHeld) {
    const std::string folder = dir_.string() + "/";  // trailing separator: no second one added
    const std::string main = folder + "quorvaneEngine-20260314.log";
    Hold(main);
    ConfigureEngineLog(folder, kEngineLogInfo, "quorvaneEngine");
    EngineLogWrite(kEngineLogInfo, "a.cpp", 1, "one");
    // The notice names the day's file even when the lines end up in ".2", so one text serves all
    // the comparisons below.
    const std::string notice =
        "---- 上一份日志 " + main + " 打不开（多半被【退出中卡死】的前一个实例攥着），本实例改写这一份 ----\n";
    EXPECT_EQ(notice + "2026-03-14 23:59:58 [INFO ] a.cpp:1  one\n", ReadText(dir_ / "quorvaneEngine-20260314.1.log"));
    EXPECT_EQ("", ReadText(main));

    // Every opening of a fall-back file adds the notice, also to one that already holds lines.
    ConfigureEngineLog(folder, kEngineLogInfo, "quorvaneEngine");
    EngineLogWrite(kEngineLogInfo, "a.cpp", 2, "reopen");
    EXPECT_EQ(notice + "2026-03-14 23:59:58 [INFO ] a.cpp:1  one\n" + notice +
                  "2026-03-14 23:59:58 [INFO ] a.cpp:2  reopen\n",
              ReadText(dir_ / "quorvaneEngine-20260314.1.log"));

    // With ".1" held as well, lines go to ".2".
    ConfigureEngineLog((dir_ / "elsewhere").string(), kEngineLogInfo, "quorvaneEngine");
    // The log still has ".1" open for writing, and Hold could not deny writing to others until it
    // lets go.
    EngineLogWrite(kEngineLogInfo, "a.cpp", 0, "moves away from .1");
    Hold(folder + "quorvaneEngine-20260314.1.log");
    ConfigureEngineLog(folder, kEngineLogInfo, "quorvaneEngine");
    EngineLogWrite(kEngineLogInfo, "a.cpp", 3, "two");
    EXPECT_EQ(notice + "2026-03-14 23:59:58 [INFO ] a.cpp:3  two\n", ReadText(dir_ / "quorvaneEngine-20260314.2.log"));
}

TEST_F(EngineLogTest, LosesLinesWhileAllTenFilesAreHeldAndRetriesEachLine) {
    const std::string stem = dir_.string() + "/quorvaneEngine-20260314";
    Hold(stem + ".log");
    // The day's file and the numbers 1 to 9 make the ten candidates. They are held in this order,
    // so held_[5] is the handle of ".5".
    for (int n = 1; n <= 9; ++n) Hold(stem + "." + std::to_string(n) + ".log");
    ConfigureEngineLog(dir_.string(), kEngineLogInfo, "quorvaneEngine");
    EngineLogWrite(kEngineLogError, "a.cpp", 1, "lost");
    std::fclose(held_[5]);  // frees ".5"
    held_.erase(held_.begin() + 5);
    // No new configuration is needed: the search for a free file starts again with this line. The
    // earlier line was dropped, not kept for later, so it must not turn up here.
    EngineLogWrite(kEngineLogError, "a.cpp", 2, "kept");
    const std::string five = ReadText(stem + ".5.log");
    EXPECT_EQ(std::string::npos, five.find("lost"));
    EXPECT_NE(std::string::npos, five.find("[ERROR] a.cpp:2  kept\n"));
    for (int n : {1, 2, 3, 4, 6, 7, 8, 9}) EXPECT_EQ("", ReadText(stem + "." + std::to_string(n) + ".log"));
}

TEST_F(EngineLogTest, ThresholdIsTestedBeforeFormatting) {
    ConfigureEngineLog(dir_.string(), kEngineLogWarn, "t");
    g_formatted = 0;
    // Info lies below the warn threshold, so the macro must skip Counted as well; only the next
    // call raises the count, to 1.
    ZLOG_INFO("%s", Counted("info"));
    const int line = __LINE__ + 1;
    ZLOG_WARN("%s", Counted("warn"));
    EXPECT_EQ(1, g_formatted);
    ConfigureEngineLog(dir_.string(), ParseEngineLogLevel("OFF"), "t");
    // The direct calls go round the macros, so EngineLogWrite has to test the threshold itself.
    // OFF is 5, above each level from 0 to 4.
    for (int level = 0; level <= 4; ++level) EngineLogWrite(level, "a.cpp", level, "off");
    EXPECT_EQ("2026-03-14 23:59:58 [WARN ] engine_log_test.cpp:" + std::to_string(line) + "  warn\n",
              ReadText(dir_ / "t-20260314.log"));
}

TEST_F(EngineLogTest, EmptyFolderAndPrefixWriteLogsZeltoInTheCurrentFolder) {
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof(old)));
    ASSERT_EQ(0, chdir(dir_.c_str()));
    ConfigureEngineLog("", kEngineLogInfo, "");
    EngineLogWrite(kEngineLogInfo, "a.cpp", 1, "x");
    ConfigureEngineLog((dir_ / "closed").string(), kEngineLogInfo, "x");
    ASSERT_EQ(0, chdir(old));
    EXPECT_EQ("2026-03-14 23:59:58 [INFO ] a.cpp:1  x\n", ReadText(dir_ / "logs" / "zelto-20260314.log"));
}

TEST(EngineLogLevelTest, ParsesOnlyExactLowerAndUpperSpellings) {
    // Anything but the two exact spellings falls back to 2, the info level: mixed case, a leading
    // blank, a longer word or no text.
    const struct {
        const char* text;
        int level;
    } cases[] = {{"trace", 0}, {"TRACE", 0}, {"debug", 1}, {"DEBUG", 1},   {"info", 2}, {"INFO", 2},
                 {"warn", 3},  {"WARN", 3},  {"error", 4}, {"ERROR", 4},   {"off", 5},  {"OFF", 5},
                 {"Warn", 2},  {" warn", 2}, {"", 2},      {"warning", 2}, {"Off", 2}};
    for (const auto& c : cases) EXPECT_EQ(c.level, ParseEngineLogLevel(c.text)) << '"' << c.text << '"';
}

TEST(StringPrintfTest, FormatsAndGivesEmptyTextForNothing) {
    EXPECT_EQ("a=1 b=x", StringPrintf("a=%d b=%s", 1, "x"));
    // A result this long must come back whole, so a small fixed buffer would not do.
    EXPECT_EQ(std::string(5000, 'z'), StringPrintf("%s", std::string(5000, 'z').c_str()));
    EXPECT_EQ("", StringPrintf(nullptr));
    EXPECT_EQ("", StringPrintf("%s", ""));
}

TEST(EngineLogDeathTest, WritesNothingBeforeItIsConfigured) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child is a fresh process, never configured
    // The child re-runs this body; it finds the parent's folder in the environment it inherits.
    const char* inherited = std::getenv("QUORVANE_UNCONFIGURED_LOG_DIR");
    // In the parent the variable is unset, so it makes the folder and exports its name. The child
    // then finds the name and makes no second folder, which the parent would not know to check.
    std::string dir = inherited ? inherited : "";
    if (dir.empty()) {
        dir = (fs::temp_directory_path() / "engine_log_unconfigured_XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(&dir[0]));
        setenv("QUORVANE_UNCONFIGURED_LOG_DIR", dir.c_str(), 1);
    }
    // The child works inside the empty folder, so a log file made under a relative default path
    // would show up there. Exit code 2 marks a failed chdir and fails the test, as only 0 is
    // accepted.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) _exit(2);
            EngineLogWrite(kEngineLogError, "a.cpp", 1, "too early");
            ZLOG_ERROR("too early %d", 2);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Left set, the variable would send a repeated run in this process to a folder that is removed
    // below.
    unsetenv("QUORVANE_UNCONFIGURED_LOG_DIR");
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}
