/*
 * Loads and unloads the plug-in in a simulated host through user_initialize and user_terminate,
 * and checks what it registers, logs and leaves behind. The fixture lays out the plug-in's folders
 * under a temporary root, clears its environment and puts time on a virtual clock; a test then
 * changes the environment or the files before it calls Start, because the settings are read afresh
 * there. Debugger output is gathered into one string that Logged searches, so a test that loads
 * the plug-in several times has to clear it in between. The window search test needs no loaded
 * plug-in and calls the enumeration callback directly.
 */
#include "quorvane/plugin_main.h"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/simhost/simhost.h"
#include "platform/win32/win32_sim.h"
#include "platform/win32/win_process.h"
#include "platform/win32/windows.h"
#include "quorvane/panel_window.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "quorvane/settings.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace ondrel;

namespace {

// Cleared before each test, so that values set on the machine running the tests cannot change the
// mode, the page or the guards. The log folder and LOCALAPPDATA are pointed into the temporary
// root instead.
const char* const kVariables[] = {"ONDREL_DISABLE", "ONDREL_ONLY_MODULE_DIR", "ONDREL_DEV", "ONDREL_AUTO_OPEN",
                                  "ONDREL_URL",     "ONDREL_TEST_URL"};

// The plug-in installed at root/q/bin with its text folder, in a host with its main window; the log is read
// from the debugger output.
class PluginStart : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kVariables) env_.emplace_back(new ScopedEnv(v, nullptr));
        env_.emplace_back(new ScopedEnv("ONDREL_LOG_DIR", (root_.Path() + "logs").c_str()));
        env_.emplace_back(new ScopedEnv("LOCALAPPDATA", (root_.Path() + "appdata").c_str()));
        win32sim::Reset();
        // From here time moves only when a test runs the simulated loop, which is what lets the
        // auto-open test tell 7999 ms from 8000.
        win32sim::SetVirtualClock(1760000000000ll, 0);
        simhost::Start();
        moduleDir_ = root_.Path() + "q/bin/";
        win32sim::SetModuleFileNameOverride(moduleDir_ + "Quorvane.so");
        fs::create_directories(root_.Path() + "q/text");
        fs::copy(std::string(QUORVANE_SOURCE_DIR) + "/quorvane/text", root_.Path() + "q/text",
                 fs::copy_options::recursive);
        simhost::SetTextFolder(root_.Path() + "q/text");
        // Remembered because the working directory belongs to the whole process; TearDown goes
        // back to it before the temporary root is destroyed with the fixture.
        startDir_ = fs::current_path();
        fs::create_directories(root_.Path() + "start");
        // The start folder is where the plug-in looks for service.dat, so PassiveGuards can place
        // one here without touching the real working directory.
        fs::current_path(root_.Path() + "start");
        ForgetSettings();
        LoggerUnload();
        // Drops what was written before the test began, so that Logged sees output of this test
        // alone.
        win32sim::TakeDebugOutput();
    }
    void TearDown() override {
        // Reached with started_ still set when a test never called Stop or a fatal assertion ended
        // it early. The plug-in is then unloaded here, before the simulated platform under it is
        // reset.
        if (started_) user_terminate();
        fs::current_path(startDir_);
        win32sim::SetModuleFileNameOverride("");
        win32sim::ForgetSimulatedModules();
        ShutdownMainThreadScheduler();
        ForgetSettings();
        LoggerUnload();
        win32sim::UseRealClock();
        win32sim::Reset();
    }

    void Start() {
        // Settings are kept once read; without this a second Start in the same test would miss
        // variables changed since the first.
        ForgetSettings();
        started_ = true;
        EXPECT_EQ(user_initialize(0, nullptr, nullptr, nullptr, nullptr), 0);
        log_ += win32sim::TakeDebugOutput();
    }
    void Stop() {
        // Cleared first, so that TearDown does not terminate the plug-in a second time.
        started_ = false;
        user_terminate();
        log_ += win32sim::TakeDebugOutput();
    }
    // Takes over new debugger output, then looks for a message that begins with the text. The end
    // stays open unless the text carries a line break: "plugin_unload\n" does not match
    // "plugin_unload (service session)", while "plugin_unload" would match both.
    bool Logged(const std::string& text) {
        log_ += win32sim::TakeDebugOutput();
        return log_.find(" message=" + text) != std::string::npos;
    }
    std::vector<std::string> CommandNames() {
        std::vector<std::string> names;
        for (const simhost::CommandInfo& c : simhost::Commands()) names.push_back(c.name);
        return names;
    }

    TempFolder root_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::string moduleDir_;
    fs::path startDir_;
    bool started_ = false;
    std::string log_;
};

TEST_F(PluginStart, ReleaseModeRegistersTheOpenCommandOnTheRibbon) {
    Start();
    EXPECT_TRUE(Logged("plugin_load creo_numeric_version=38 module=" + moduleDir_ + " install=" + root_.Path() + "\n"));
    EXPECT_TRUE(Logged("engine_init creo_major=13"));
    EXPECT_TRUE(Logged("mode=release"));
    EXPECT_TRUE(Logged("ProRibbonDefinitionfileLoad = 0"));
    EXPECT_TRUE(Logged("plugin_ready"));
    EXPECT_EQ(CommandNames(), std::vector<std::string>{"VrelOpenPanel"});
    EXPECT_EQ(simhost::LoadedRibbons(), std::vector<std::string>{"vrel_ribbon.rbn"});
    // The menu is the fallback for a ribbon that fails to load, so a loaded ribbon must leave it
    // unused.
    EXPECT_TRUE(simhost::Menus().empty());
    ASSERT_EQ(simhost::Commands().size(), 1u);
    EXPECT_EQ(simhost::Commands()[0].label, "vrel_open_label");
    EXPECT_EQ(simhost::Commands()[0].icon, "vrel_icon.png");
    Stop();
    EXPECT_TRUE(Logged("plugin_unload\n"));
}

TEST_F(PluginStart, DeveloperModeFallsBackToTheMenuWhenTheRibbonDoesNotLoad) {
    ScopedEnv dev("ONDREL_DEV", "1");
    // Removed from the temporary copy, before Start: the load then answers -4 and the plug-in goes
    // on to build the menu.
    fs::remove(root_.Path() + "q/text/vrel_ribbon_dev.rbn");
    Start();
    EXPECT_EQ(CommandNames(), (std::vector<std::string>{"VrelOpenPanel", "VrelOpenTestPanel"}));
    EXPECT_TRUE(Logged("mode=dev（带测试页）"));
    EXPECT_TRUE(Logged("ProRibbonDefinitionfileLoad = -4"));
    EXPECT_TRUE(Logged("ProMenubarMenuAdd = 0"));
    EXPECT_TRUE(Logged("ProMenubarmenuPushbuttonAdd open = 0"));
    EXPECT_TRUE(Logged("ProMenubarmenuPushbuttonAdd test = 0"));
    const std::vector<simhost::MenuInfo> menus = simhost::Menus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].name, "VrelMenu");
    EXPECT_EQ(menus[0].neighbor, "Utilities");
    EXPECT_TRUE(menus[0].after);
    ASSERT_EQ(menus[0].buttons.size(), 2u);
    EXPECT_EQ(menus[0].buttons[0].name, "VrelOpen");
    // Buttons are tied to commands by id, and both lists are expected in the same order, open
    // before test.
    EXPECT_EQ(menus[0].buttons[0].command, simhost::Commands()[0].id);
    EXPECT_EQ(menus[0].buttons[1].name, "VrelTest");
    EXPECT_EQ(menus[0].buttons[1].command, simhost::Commands()[1].id);
}

TEST_F(PluginStart, AnIconTheHostCannotFindIsRetriedWithItsFullPath) {
    fs::remove(root_.Path() + "q/text/resource/vrel_icon.png");
    Start();
    EXPECT_TRUE(Logged("ProCmdIconSet VrelOpenPanel = -4"));
    // The retry fails as well, because the file is really gone, yet loading still reaches
    // plugin_ready: a missing icon costs the picture, not the command.
    EXPECT_TRUE(Logged("ProCmdIconSet(full path) VrelOpenPanel = -4"));
    EXPECT_TRUE(Logged("plugin_ready"));
}

// Walks the reasons for which the plug-in loads but registers nothing. A leading 1 in
// ONDREL_DISABLE is enough ("10" and "1yes" count, "0" and "true" do not), the module name matches
// without its extension and in lower case, and the service.dat line matches inside a full path in
// capitals.
TEST_F(PluginStart, PassiveGuards) {
    struct Case {
        const char* disable;
        const char* module;   // simulated loaded module
        const char* datLine;  // a line of start/service.dat
        const char* only;     // ONDREL_ONLY_MODULE_DIR; "<self>" variants are built below
        const char* logged;   // the passive line, or "" when the plug-in registers
    } cases[] = {
        {"1", nullptr, nullptr, nullptr, "service_session_detected -> 不注册任何命令（环境变量 ONDREL_DISABLE=1）"},
        {"10", nullptr, nullptr, nullptr, "service_session_detected -> 不注册任何命令（环境变量 ONDREL_DISABLE=1）"},
        {"1yes", nullptr, nullptr, nullptr, "service_session_detected -> 不注册任何命令（环境变量 ONDREL_DISABLE=1）"},
        {"0", nullptr, nullptr, nullptr, ""},
        {"true", nullptr, nullptr, nullptr, ""},
        {nullptr, "Brimlet.dll", nullptr, nullptr,
         "service_session_detected -> 不注册任何命令（进程里已加载 Brimlet.dll / Dovrick.dll）"},
        {nullptr, "dovrick", nullptr, nullptr,
         "service_session_detected -> 不注册任何命令（进程里已加载 Brimlet.dll / Dovrick.dll）"},
        {nullptr, nullptr, "C:\\Svc\\BRIMLET.DLL", nullptr,
         "service_session_detected -> 不注册任何命令（启动目录的 service.dat 指向 Brimlet/Dovrick 服务 DLL）"},
        {nullptr, nullptr, "C:\\Svc\\other.dll", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        ScopedEnv disable("ONDREL_DISABLE", c.disable);
        if (c.module) win32sim::SimulateLoadedModule(c.module);
        // The telling line comes second and ends in CRLF, so reading just the first line, or
        // comparing with the carriage return still attached, would miss it.
        if (c.datLine) root_.Write("start/service.dat", std::string("first line\r\n") + c.datLine + "\r\n");
        simhost::ResetUserInterface();
        // The log string grows over the whole test; a plugin_ready left from an earlier case would
        // spoil the checks of a passive one.
        log_.clear();
        Start();
        if (*c.logged) {
            EXPECT_TRUE(Logged(c.logged));
            EXPECT_FALSE(Logged("plugin_ready"));
            EXPECT_TRUE(simhost::Commands().empty());
        } else {
            EXPECT_TRUE(Logged("plugin_ready"));
        }
        Stop();
        // A passive load has an unload line of its own, and an active load must not write it,
        // hence the comparison of two truth values.
        EXPECT_EQ(Logged("plugin_unload (service session)"), *c.logged != 0);
        // Module and file are taken away again, or the next case would be passive for the reason
        // of this one.
        win32sim::ForgetSimulatedModules();
        fs::remove(root_.Path() + "start/service.dat");
    }
}

TEST_F(PluginStart, BuildSelectionComparesFoldersWithoutCaseOrTrailingSeparators) {
    std::string upper = moduleDir_;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // plain char can hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string other = root_.Path() + "other/bin";
    // moduleDir_ already ends in a separator, so the first value ends in three and the second in
    // none. Both must still name this build, as must the path in capitals; the other folder does
    // not have to exist to be compared.
    const struct {
        std::string value;
        bool active;
    } cases[] = {
        {moduleDir_ + "//", true}, {moduleDir_.substr(0, moduleDir_.size() - 1), true}, {upper, true}, {other, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv only("ONDREL_ONLY_MODULE_DIR", c.value.c_str());
        simhost::ResetUserInterface();
        log_.clear();
        Start();
        EXPECT_EQ(Logged("plugin_ready"), c.active);
        if (!c.active) {
            // The line quotes the variable as it was given, not in the form used for comparing.
            EXPECT_TRUE(Logged("another_build_selected -> 不注册任何命令（本份 " + moduleDir_ +
                               "，ONDREL_ONLY_MODULE_DIR 指定的是 " + c.value + "）"));
        }
        Stop();
    }
}

// A press answers 0 even though the panel cannot be shown; the failure reaches the user as a
// message instead. Each of the two presses makes a new attempt, so there are two open_panel lines
// and two messages. The test command was not registered in release mode, so the host does not find
// it.
TEST_F(PluginStart, PressingTheCommandReportsAPanelThatCannotBeShown) {
    Start();
    EXPECT_EQ(simhost::PressCommand("VrelOpenPanel"), 0);
    EXPECT_EQ(simhost::PressCommand("VrelOpenPanel"), 0);
    EXPECT_EQ(simhost::PressCommand("VrelOpenTestPanel"), PRO_TK_E_NOT_FOUND);
    log_ += win32sim::TakeDebugOutput();
    std::size_t opens = 0;
    for (std::size_t at = log_.find("open_panel url=https://"); at != std::string::npos;
         at = log_.find("open_panel url=https://", at + 1))
        ++opens;
    EXPECT_EQ(opens, 2u);
    // The panel object outlives the failed attempt, and it is the unload that lets it go.
    EXPECT_NE(CurrentPanel(), nullptr);
    const std::vector<simhost::ShownMessage> shown = simhost::ShownMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].key, "vrel_error");
    EXPECT_EQ(shown[0].file, "vrel_msg.txt");
    EXPECT_EQ(shown[0].text, "Ondrel 面板无法打开：" + shown[0].argument);
    Stop();
    EXPECT_EQ(CurrentPanel(), nullptr);
}

TEST_F(PluginStart, AutoOpenFiresOnceAfterEightSecondsAndNeverAfterUnload) {
    ScopedEnv autoOpen("ONDREL_AUTO_OPEN", "test");
    Start();
    EXPECT_TRUE(Logged("auto_open scheduled"));
    win32sim::RunFor(7999);
    EXPECT_FALSE(Logged("open_panel url="));
    // 7999 + 1 makes exactly 8000 ms, the delay of the automatic opening.
    win32sim::RunFor(1);
    EXPECT_TRUE(Logged("open_panel url=file:///" + root_.Path() + "web/test/index.html"));
    win32sim::RunFor(20000);
    // One message means one failed attempt: the 20 seconds that followed brought no second
    // opening.
    EXPECT_EQ(simhost::ShownMessages().size(), 1u);
    Stop();

    // Without this the open_panel line of the first load would still be found below. The second
    // load is stopped before its delay is over, and its pending timer has to go with it.
    log_.clear();
    Start();
    Stop();
    win32sim::RunFor(20000);
    EXPECT_FALSE(Logged("open_panel url="));
    EXPECT_TRUE(win32sim::Timers().empty());
}

// The seat of the web view profile (a named mutex, held while the module is loaded) is given back at unload,
// so that the module loaded again in the same host takes the same profile folder, not the next one.
TEST_F(PluginStart, UnloadGivesTheProfileSeatBack) {
    Start();
    EXPECT_EQ(SeatProfileFolderName(), u"WebView2");
    // Opening a mutex that exists still yields a handle, and just the last error tells that it was
    // there already. That error is read at once, before another call can replace it, and the
    // handle is closed so that the test does not keep the mutex alive itself.
    HANDLE held = CreateMutexW(nullptr, FALSE, u"Local\\Tollmere.Ondrel.Profile.1");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(held);
    Stop();
    HANDLE again = CreateMutexW(nullptr, FALSE, u"Local\\Tollmere.Ondrel.Profile.1");
    EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
    // Has to be closed before the next Start, which would otherwise find the first seat taken.
    CloseHandle(again);
    Start();
    EXPECT_EQ(SeatProfileFolderName(), u"WebView2");
}

LRESULT CALLBACK PlainWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

TEST_F(PluginStart, ThePanelOwnerIsTheLargestVisibleUnownedWindowOfTheProcess) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainWindowProc;
    wc.lpszClassName = u"TestTop";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    // Places the window at 0,0 with the given width and height, so its area is simply their
    // product.
    auto make = [](int w, int h, DWORD style, HWND owner) {
        return CreateWindowExW(0, u"TestTop", u"", style, 0, 0, w, h, owner, nullptr, nullptr, nullptr);
    };
    HWND small = make(100, 100, WS_VISIBLE, nullptr);
    HWND first = make(800, 600, WS_VISIBLE, nullptr);
    HWND same = make(600, 800, WS_VISIBLE, nullptr);  // equal area: the first one found wins
    make(5000, 5000, 0, nullptr);                     // invisible
    make(4000, 4000, WS_VISIBLE, small);              // owned
    // Larger than the rest but of another process, so the search must pass over it by its process
    // id.
    win32sim::CreateForeignWindow(GetCurrentProcessId() + 1, u"other", RECT{0, 0, 9000, 9000}, true);
    OwnerWindowSearch search;
    search.processId = GetCurrentProcessId();
    EnumWindows(&FindCreoMainWindowProc, reinterpret_cast<LPARAM>(&search));
    // 800 x 600 and 600 x 800 both give 480000; the 25000000 of the invisible window and the
    // 16000000 of the owned one must not count.
    EXPECT_EQ(search.area, 480000);
    EXPECT_TRUE(search.window == same || search.window == first);
    // Enumeration runs from the top of the Z order, so the later window is met first.
    EXPECT_EQ(search.window, same);
}

}  // namespace
