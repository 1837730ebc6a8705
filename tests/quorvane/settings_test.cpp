/*
 * Checks how the plug-in's settings come together: folders derived from where the module lies,
 * defaults, a settings.ini, and environment variables on top, with bounds applied to numbers. Most
 * tests write files into a temporary root and call Load, which fills a new PluginSettings on each
 * call and so stays clear of the copy GetSettings keeps. The helpers for paths, blanks and text
 * encodings are checked with plain values. The output folder test goes through GetSettings, and
 * therefore forgets the kept copy before and after.
 */
#include "quorvane/settings.h"

#include <gtest/gtest.h>

#include "platform/win32/win32_sim.h"
#include "quorvane/output_folders.h"
#include "tests/support/temp_folder.h"

using namespace ondrel;

namespace {

// Unset for each test, so that what Load returns comes from the files and variables the test sets
// itself. LOCALAPPDATA is among them because it decides the default log folder.
const char* const kSettingsVariables[] = {"ONDREL_URL",       "ONDREL_TEST_URL",    "ONDREL_LOG_DIR",
                                          "ONDREL_WORK_DIR",  "ONDREL_MAX_WINDOWS", "ONDREL_CONNECT_TIMEOUT",
                                          "ONDREL_AUTO_OPEN", "ONDREL_DEV",         "LOCALAPPDATA"};

// A module installed at root/<bin>/Quorvane.so, with the settings environment cleared.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kSettingsVariables) saved_.emplace_back(new ScopedEnv(v, nullptr));
    }
    void TearDown() override { win32sim::SetModuleFileNameOverride(""); }

    // moduleFolder has to end in a separator, since the file name is appended directly. Neither
    // the module nor its folder has to exist.
    PluginSettings Load(const std::string& moduleFolder) {
        win32sim::SetModuleFileNameOverride(moduleFolder + "Quorvane.so");
        PluginSettings s;
        LoadSettings(s);
        return s;
    }

    TempFolder root_;
    std::vector<std::unique_ptr<ScopedEnv>> saved_;
};

// For root/plug/bin/ the plug-in folder is root/plug/ and the install folder root/, whatever the
// case of "bin". A module outside a bin folder has its own folder as the plug-in folder, so
// root/plug/ leads to the same two results.
TEST_F(Settings, ModuleInABinFolderPutsThePluginAndInstallFoldersAbove) {
    for (const char* bin : {"bin", "BIN"}) {
        const std::string module = root_.Path() + "plug/" + bin + "/";
        const PluginSettings s = Load(module);
        EXPECT_EQ(s.moduleDir, module);
        EXPECT_EQ(s.pluginDir, root_.Path() + "plug/");
        EXPECT_EQ(s.installDir, root_.Path());
    }
    const PluginSettings flat = Load(root_.Path() + "plug/");
    EXPECT_EQ(flat.pluginDir, root_.Path() + "plug/");
    EXPECT_EQ(flat.installDir, root_.Path());
}

TEST_F(Settings, DefaultsWithoutFileOrEnvironment) {
    const PluginSettings s = Load(root_.Path() + "q/bin/");
    EXPECT_EQ(s.frontendUrl, kDefaultFrontendUrl);
    // The test page lies under the install folder, here the root, and not under the plug-in folder
    // q.
    EXPECT_EQ(s.testUrl, "file:///" + root_.Path() + "web/test/index.html");
    EXPECT_EQ(s.logDir, root_.Path() + "logs");  // LOCALAPPDATA unset
    EXPECT_EQ(s.workDir, "");
    EXPECT_EQ(s.maxModelWindows, 3);
    EXPECT_EQ(s.connectTimeoutSec, 15);
    EXPECT_FALSE(s.autoOpen || s.autoOpenTest || s.devMode);
    ScopedEnv local("LOCALAPPDATA", "/home/u/AppData/Local");
    // The variable's value is kept as it stands and the rest is appended with Windows separators;
    // without the variable the logs go under the install folder.
    EXPECT_EQ(Load(root_.Path() + "q/bin/").logDir, "/home/u/AppData/Local\\Tollmere\\Ondrel\\logs");
}

// Lines are split at the first equals sign, so "key = a=b" gives the value "a=b", and blanks and
// the carriage return around both halves go. A # inside a value belongs to it, the last of two
// equal keys wins, the case of keys is kept, and section lines and lines without an equals sign
// yield nothing. A missing file gives an empty map, not an error.
TEST_F(Settings, IniFileReading) {
    const std::string path = root_.Write("a.ini",
                                         "\xEF\xBB\xBF"
                                         "# comment\r\n"
                                         "; another\r\n"
                                         "[section]\r\n"
                                         "  frontendUrl = https://x.example/a#b \r\n"
                                         "key = a=b\r\n"
                                         "twice=1\r\n"
                                         "twice=2\r\n"
                                         "no equals sign\r\n"
                                         "Case=upper\r\n"
                                         "last=without newline");
    const std::map<std::string, std::string> map = ReadIniFile(path);
    const std::map<std::string, std::string> expected = {{"frontendUrl", "https://x.example/a#b"},
                                                         {"key", "a=b"},
                                                         {"twice", "2"},
                                                         {"Case", "upper"},
                                                         {"last", "without newline"}};
    EXPECT_EQ(map, expected);
    EXPECT_TRUE(ReadIniFile(root_.Path() + "missing.ini").empty());
}

// The install folder is asked first. A file there that yields no entries counts as absent, and the
// search goes on to the plug-in folder.
TEST_F(Settings, TheInstallFolderFileWinsAndOneOfOnlyCommentsLetsThePluginFolderCount) {
    root_.Write("settings.ini", "workDir=/install\n");
    root_.Write("q/settings.ini", "workDir=/plugin\n");
    EXPECT_EQ(Load(root_.Path() + "q/bin/").workDir, "/install");
    root_.Write("settings.ini", "# nothing here\n");
    EXPECT_EQ(Load(root_.Path() + "q/bin/").workDir, "/plugin");
}

// Digits are read up to the first other character, so "5x" gives 5. Text without digits does not
// bring the default back: "abc" ends at the lower bound of 3 seconds, whereas an empty value
// leaves the default of 3 windows. 0 and -2 windows become 1. Developer mode is on for "1" and
// stays off for "true".
TEST_F(Settings, NumbersFlagsAndBounds) {
    struct Case {
        const char* file;
        std::int32_t windows, timeout;
        bool dev;
    } cases[] = {
        {"maxModelWindows=0\nconnectTimeoutSec=1\n", 1, 3, false},
        {"maxModelWindows=5x\nconnectTimeoutSec=abc\n", 5, 3, false},
        {"maxModelWindows= -2\nconnectTimeoutSec=+40\ndevMode=true\n", 1, 40, false},
        {"devMode=1\nmaxModelWindows=\n", 3, 15, true},
    };
    for (const Case& c : cases) {
        root_.Write("settings.ini", c.file);
        const PluginSettings s = Load(root_.Path() + "q/bin/");
        EXPECT_EQ(s.maxModelWindows, c.windows) << c.file;
        EXPECT_EQ(s.connectTimeoutSec, c.timeout) << c.file;
        EXPECT_EQ(s.devMode, c.dev) << c.file;
    }
}

TEST_F(Settings, EnvironmentOverridesTheFile) {
    root_.Write("settings.ini", "frontendUrl=https://file.example/\nmaxModelWindows=7\ndevMode=1\n");
    ScopedEnv url("ONDREL_URL", "  https://env.example/  ");
    // A number from the environment passes through the same lower bound as one from the file: the
    // 0 replaces the 7 and is then raised to 1.
    ScopedEnv windows("ONDREL_MAX_WINDOWS", "0");
    ScopedEnv dev("ONDREL_DEV", "0");  // cannot switch the file's developer mode off
    ScopedEnv blank("ONDREL_WORK_DIR", "   ");
    const PluginSettings s = Load(root_.Path() + "q/bin/");
    EXPECT_EQ(s.frontendUrl, "https://env.example/");
    EXPECT_EQ(s.maxModelWindows, 1);
    EXPECT_TRUE(s.devMode);
    // The three blanks do not become a folder name.
    EXPECT_EQ(s.workDir, "");
}

// The values are compared exactly and with case, so "Online" opens nothing. "test" sets both
// flags: autoOpen says whether to open, autoOpenTest which page.
TEST_F(Settings, AutoOpenValues) {
    struct Case {
        const char* value;
        bool open, test;
    } cases[] = {{"1", true, false},
                 {"online", true, false},
                 {"test", true, true},
                 {"yes", false, false},
                 {"Online", false, false}};
    for (const Case& c : cases) {
        ScopedEnv v("ONDREL_AUTO_OPEN", c.value);
        const PluginSettings s = Load(root_.Path() + "q/bin/");
        EXPECT_EQ(s.autoOpen, c.open) << c.value;
        EXPECT_EQ(s.autoOpenTest, c.test) << c.value;
    }
}

TEST(SettingsHelpers, FoldersUrlsAndTrimming) {
    EXPECT_EQ(ParentFolder("C:\\a\\b\\"), "C:\\a\\");
    EXPECT_EQ(ParentFolder("/a/"), "/");
    EXPECT_EQ(ParentFolder("x"), "x");
    EXPECT_EQ(ParentFolder("ab"), "ab");
    // The result is in lower case, so it can be compared with "bin" directly.
    EXPECT_EQ(LastFolderName("D:\\Q\\Bin\\"), "bin");
    EXPECT_EQ(LastFolderName("bin/"), "bin");
    EXPECT_EQ(LastFolderName("/"), "");
    // Backslashes become slashes, but blanks are not percent-encoded.
    EXPECT_EQ(PathToFileUrl("D:\\Program Files\\Q\\web\\test\\index.html"),
              "file:///D:/Program Files/Q/web/test/index.html");
    EXPECT_EQ(TrimSpaces(" \t\r\nx y\v\f "), "x y");
    EXPECT_EQ(TrimSpaces("\xC2\xA0x"), "\xC2\xA0x");  // bytes of 128 and above are never blanks
    // The length is given because the literal contains a null character, where the constructor
    // would otherwise stop. The conversion does stop there: of the four units, the two before the
    // null are converted.
    EXPECT_EQ(WideToUtf8(std::u16string(u"a\u4e2d\0b", 4)), "a\xE4\xB8\xAD");
    EXPECT_EQ(Utf8ToWide("\xE4\xB8\xAD"), u"\u4e2d");
    EXPECT_EQ(Utf8ToWide("a\xFF"), u"a\uFFFD");  // replaced, not refused
}

}  // namespace

namespace {

TEST_F(Settings, OnceLoadedTheWorkFolderOfTheSettingsFileIsTheOutputRoot) {
    root_.Write("settings.ini", "workDir=" + root_.Path() + "fromfile/\n");
    win32sim::SetModuleFileNameOverride(root_.Path() + "q/bin/Quorvane.so");
    // GetSettings keeps what it read first, so an earlier copy has to go before the new module
    // path and file can count.
    ForgetSettings();
    ASSERT_EQ(GetSettings().workDir, root_.Path() + "fromfile/");
    EXPECT_EQ(OutputRoot(), root_.Path() + "fromfile/");
    // Otherwise later tests would get a work folder whose temporary root no longer exists.
    ForgetSettings();
}

}  // namespace
