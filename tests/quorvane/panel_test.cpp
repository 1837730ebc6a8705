/*
 * Drives the real panel window against simulated Win32 and WebView2 layers, from opening and
 * docking to failures, message exchange and closing. The fixture builds a host window and a
 * plug-in folder under a temporary root, and each test that opens a panel then moves a virtual
 * clock with RunFor, which lets timers and callbacks run without real waiting. What happened is
 * read back from window rectangles, painted text, debug output and the simulator's record of
 * posts, folders and pages. Settings, the profile seat and the logger outlive a panel, so they are
 * reset around every test.
 */
#include "quorvane/panel_window.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/webview/webview_sim.h"
#include "platform/win32/win32_sim.h"
#include "platform/win32/win_process.h"
#include "platform/win32/windows.h"
#include "quorvane/panel_post.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "quorvane/settings.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace ondrel;

namespace {

const char kUrl[] = "https://front.example/app/";

LRESULT CALLBACK HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// A host main window and the plug-in module with the web view loader beside it.
class Panel : public ::testing::Test {
protected:
    // The environment and the module path are set before the cached settings and seat are
    // forgotten, so whatever a test reads next comes from the temporary root. The host window
    // comes last, once the simulated monitors and DPI it lives on are in place.
    void SetUp() override {
        for (const char* v :
             {"ONDREL_DEV", "ONDREL_TEST_SIMULATE_HANG", "ONDREL_TEST_SIMULATE_139F", "ONDREL_CONNECT_TIMEOUT"})
            env_.emplace_back(new ScopedEnv(v, nullptr));
        env_.emplace_back(new ScopedEnv("LOCALAPPDATA", (root_.Path() + "appdata").c_str()));
        env_.emplace_back(new ScopedEnv("ONDREL_LOG_DIR", (root_.Path() + "logs").c_str()));
        win32sim::Reset();
        win32sim::SetVirtualClock(1760000000000ll, 0);
        win32sim::SetMonitors({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}});
        win32sim::SetSystemDpi(96);
        webviewsim::Reset();
        fs::create_directories(root_.Path() + "q/bin");
        // The override on the next line makes the plug-in believe it lives in q/bin, so the web
        // view loader has to be found beside it there.
        fs::create_symlink(QUORVANE_WEBVIEW_LIBRARY, root_.Path() + "q/bin/WebView2Loader.dll");
        win32sim::SetModuleFileNameOverride(root_.Path() + "q/bin/Quorvane.so");
        ForgetSettings();
        ForgetSeatProfileFolder();
        LoggerUnload();
        win32sim::TakeDebugOutput();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = u"HostMain";
        RegisterClassExW(&wc);
        host_ = CreateWindowExW(0, u"HostMain", u"Host", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 1000, 800, nullptr,
                                nullptr, nullptr, nullptr);
        // Taken before any panel exists; TearDown expects the same count again, so a web view
        // reference the panel fails to release makes the test fail.
        baseline_ = webviewsim::LiveObjects();
    }
    void TearDown() override {
        // The panel has to go before the count is compared, and before the simulator is reset
        // underneath it.
        panel_.reset();
        EXPECT_EQ(webviewsim::LiveObjects(), baseline_) << "every web view object was released";
        EXPECT_EQ(webviewsim::MisuseCount(), 0);
        webviewsim::Reset();
        win32sim::SetModuleFileNameOverride("");
        ForgetSeatProfileFolder();
        ForgetSettings();
        ShutdownMainThreadScheduler();
        LoggerUnload();
        win32sim::UseRealClock();
        win32sim::Reset();
    }

    void Open(const std::string& url = kUrl) {
        // reset(new ...) constructs the new panel before it destroys the old one. Tests that open
        // a second panel therefore call panel_.reset() first, so that two never overlap.
        panel_.reset(new Win32WebView2PanelWindow(host_));
        shown_ = panel_->Show(url);
    }
    bool Logged(const std::string& text) {
        // TakeDebugOutput hands over the output and empties it, so it is gathered in log_ and a
        // later call can still find earlier text. log_ is not cleared within a test, so a match
        // may stem from a panel opened before.
        log_ += win32sim::TakeDebugOutput();
        return log_.find(text) != std::string::npos;
    }
    RECT PanelRect() {
        RECT r{};
        GetWindowRect(panel_->Container(), &r);
        return r;
    }
    std::string Painted() {
        InvalidateRect(panel_->Container(), nullptr, TRUE);
        // UpdateWindow sends the paint message at once instead of leaving it to the message loop,
        // so the text read next is current and no virtual time passes.
        UpdateWindow(panel_->Container());
        return WideToUtf8(win32sim::PaintedText(panel_->Container()));
    }

    // Members are destroyed in reverse order, so the folder declared first is removed last, after
    // the panel and the environment overrides are gone.
    TempFolder root_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    HWND host_ = nullptr;
    std::unique_ptr<Win32WebView2PanelWindow> panel_;
    bool shown_ = false;
    int baseline_ = 0;
    std::string log_;
};

TEST_F(Panel, OpensDockedAndCarriesMessagesBothWays) {
    Open();
    ASSERT_TRUE(shown_) << panel_->LastError();
    EXPECT_FALSE(panel_->IsShown()) << "navigation starts from the message loop";
    EXPECT_EQ(Painted(), "正在加载Ondrel…");
    win32sim::RunFor(1000);
    EXPECT_TRUE(panel_->IsShown());
    EXPECT_EQ(webviewsim::CurrentUri(), kUrl);
    EXPECT_TRUE(IsWindowVisible(panel_->Container()));
    const RECT r = PanelRect();
    // The host spans 0 to 1000 by 0 to 800: the panel is 416 wide with a gap of 8 on the right
    // (1000 - 8 - 416 = 576), and takes 80% of the height, 640, centred at 80.
    EXPECT_EQ(r.left, 576);
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(r.right - r.left, 416);
    EXPECT_EQ(r.bottom - r.top, 640);
    EXPECT_TRUE(Logged("reveal: 已停靠后显示"));
    EXPECT_EQ(webviewsim::UserDataFolders().size(), 1u);
    EXPECT_NE(webviewsim::UserDataFolders()[0].find("Tollmere\\Ondrel\\WebView2"), std::string::npos);

    ASSERT_TRUE(webviewsim::PostFromPage(R"({"cmd":"transferSingle","mode":"text","data":"hi"})"));
    ASSERT_TRUE(webviewsim::PostFromPage(R"({"cmd":"bogus","data":""})"));
    win32sim::RunFor(100);
    std::vector<std::string> posted = webviewsim::PostedToPage();
    // "hi" is no document: its result (nothing built) comes in its turn, as a build's would, after the
    // acknowledgement.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0],
              R"({"type":"transfer:received","ok":true,"data":{"type":"single","mode":"text","data":"hi"}})");
    EXPECT_EQ(posted[1], R"({"type":"transfer:error","ok":false,"message":"unknown transfer command"})");
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // result is left open.
    EXPECT_EQ(posted[2].rfind(R"({"type":"creo:result","ok":false,"source":"json","name":"single")", 0), 0u)
        << posted[2];
    // What the rest of the plug-in posts reaches the page.
    PostToCurrentPanel(R"({"type":"creo:progress"})");
    // Reading PostedToPage does not empty it: the three earlier messages plus this one make four.
    EXPECT_EQ(webviewsim::PostedToPage().size(), 4u);
}

TEST_F(Panel, DockingFollowsHostSizeDpiAndWorkArea) {
    // Width and gap scale with the DPI: at 144 they are 624 and 12, so left is 1700 - 12 - 624 =
    // 1064. A host 600 wide narrows the panel to 300. Height is 80% of the part of the host inside
    // the work area: in the third case 50 to 1040 is 990, giving 792 at 50 + 99 = 149; in the
    // fourth 0 to 1000 gives 800 at 100.
    struct Case {
        RECT host;
        UINT dpi;
        RECT work;
        RECT expected;  // left, top, width, height
    } cases[] = {
        {{0, 0, 1000, 800}, 96, {0, 0, 1920, 1040}, {576, 80, 416, 640}},
        {{0, 0, 600, 800}, 96, {0, 0, 1920, 1040}, {292, 80, 300, 640}},
        {{100, 50, 1700, 1050}, 144, {0, 0, 1920, 1040}, {1064, 149, 624, 792}},
        {{0, -100, 1000, 1200}, 96, {0, 0, 1920, 1000}, {576, 100, 416, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.left);
        win32sim::SetSystemDpi(c.dpi);
        win32sim::SetMonitors({{RECT{0, 0, 1920, 1080}, c.work}});
        // The host is placed after DPI and monitors are set and before the panel opens, so the
        // first docking already sees the whole case.
        SetWindowPos(host_, nullptr, c.host.left, c.host.top, c.host.right - c.host.left, c.host.bottom - c.host.top,
                     SWP_NOZORDER);
        Open();
        win32sim::RunFor(1000);
        const RECT r = PanelRect();
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right - r.left, c.expected.right);
        EXPECT_EQ(r.bottom - r.top, c.expected.bottom);
        panel_.reset();
        ForgetSeatProfileFolder();
    }
}

TEST_F(Panel, FollowsTheHostSurvivesHideAndStopsFollowingAfterADrag) {
    Open();
    win32sim::RunFor(1000);
    SetWindowPos(host_, nullptr, 200, 0, 1000, 800, SWP_NOZORDER);
    // Following the host happens in the message loop, not inside SetWindowPos, so time has to pass
    // before the position is checked. The host moved by 200, and so did the panel, from 576 to
    // 776.
    win32sim::RunFor(300);
    EXPECT_EQ(PanelRect().left, 776);
    // The host hides the panel while it changes models: it comes back.
    ShowWindow(panel_->Container(), SW_HIDE);
    win32sim::RunFor(300);
    EXPECT_TRUE(IsWindowVisible(panel_->Container()));
    EXPECT_TRUE(Logged("重新显示"));
    // The user closes it: it stays hidden until shown again, without a new web view.
    SendMessageW(panel_->Container(), WM_CLOSE, 0, 0);
    // Much longer than the 300 ms that brought a panel hidden by the host back, which shows that
    // closing is told apart from hiding.
    win32sim::RunFor(1000);
    EXPECT_FALSE(IsWindowVisible(panel_->Container()));
    EXPECT_TRUE(panel_->Show(kUrl));
    EXPECT_TRUE(IsWindowVisible(panel_->Container()));
    // Still one user data folder: the second Show reused the existing web view.
    EXPECT_EQ(webviewsim::UserDataFolders().size(), 1u);
    // A drag stops following; Show docks it again.
    SendMessageW(panel_->Container(), WM_ENTERSIZEMOVE, 0, 0);
    SetWindowPos(panel_->Container(), nullptr, 10, 10, 300, 300, SWP_NOZORDER);
    SendMessageW(panel_->Container(), WM_EXITSIZEMOVE, 0, 0);
    SetWindowPos(host_, nullptr, 0, 0, 1000, 800, SWP_NOZORDER);
    win32sim::RunFor(600);
    EXPECT_EQ(PanelRect().left, 10);
    EXPECT_TRUE(panel_->Show(kUrl));
    // No time runs between Show and this check, so Show itself docks the panel.
    EXPECT_EQ(PanelRect().left, 576);
    // Minimised and restored host: the panel waits, then follows.
    ShowWindow(host_, SW_MINIMIZE);
    win32sim::RunFor(600);
    ShowWindow(host_, SW_RESTORE);
    SetWindowPos(host_, nullptr, 100, 0, 1000, 800, SWP_NOZORDER);
    win32sim::RunFor(600);
    EXPECT_EQ(PanelRect().left, 676);
}

TEST_F(Panel, RecoversFromScriptedFailures) {
    // A controller that never arrives, three times: the watchdog gives up with its count.
    for (int i = 0; i < 3; ++i) webviewsim::ScriptController({webviewsim::ControllerScript::kNever});
    Open();
    ASSERT_TRUE(shown_);
    win32sim::RunFor(15000);
    EXPECT_TRUE(Logged("WebView2 控件 15 秒没建出来（上一个 Creo 的 WebView2 进程可能还在退出），稍后第 2 次尝试"));
    // The first 15 s have passed already. What remains is a 3 s pause and a 15 s wait for the
    // second attempt, and the same again for the third.
    win32sim::RunFor(3000 + 15000 + 3000 + 15000);
    EXPECT_TRUE(Logged("panel_load_failed WebView2 控件创建超时（已尝试 3 次）"));
    EXPECT_FALSE(panel_->IsShown());
    EXPECT_NE(Painted().find("Ondrel 面板没能加载：\n\nWebView2 控件创建超时（已尝试 3 次）\n\n请关闭面板后重新打开"),
              std::string::npos);
    // The next Show starts over and succeeds.
    EXPECT_TRUE(panel_->Show(kUrl));
    win32sim::RunFor(1000);
    EXPECT_TRUE(panel_->IsShown());

    // A profile held with other options: the seat's "-alt" folder.
    panel_.reset();
    // With the simulator cleared, the folder list starts empty, so the count of 2 below is the
    // refused folder followed by the alternative one.
    webviewsim::Reset();
    webviewsim::ScriptController({webviewsim::ControllerScript::kFail, static_cast<HRESULT>(0x8007139Fu)});
    Open();
    win32sim::RunFor(1000);
    EXPECT_TRUE(panel_->IsShown());
    ASSERT_EQ(webviewsim::UserDataFolders().size(), 2u);
    // "WebView2-alt" is 12 characters long, so this compares the end of the path.
    EXPECT_EQ(webviewsim::UserDataFolders()[1].substr(webviewsim::UserDataFolders()[1].size() - 12), "WebView2-alt");

    // Refused at the call: Show fails with the call's text.
    panel_.reset();
    webviewsim::Reset();
    // The call itself fails here, so Show can report it at once. In the next case the call
    // succeeds and the failure arrives with the completion, so it is read from LastError after the
    // loop has run.
    webviewsim::FailEnvironmentCall(static_cast<HRESULT>(0x80004005u));
    Open();
    EXPECT_FALSE(shown_);
    EXPECT_EQ(panel_->LastError(), "CreateCoreWebView2EnvironmentWithOptions failed: HRESULT=0x80004005");

    // A null environment and a controller failure end in the painted error.
    panel_.reset();
    webviewsim::Reset();
    // Success is reported but without an environment, which is why the message below carries
    // HRESULT=0x0. A success code alone is not enough to go on.
    webviewsim::ScriptEnvironmentCompletion(S_OK, true);
    Open();
    win32sim::RunFor(1000);
    EXPECT_EQ(panel_->LastError(), "WebView2 environment creation failed: HRESULT=0x0");
}

TEST_F(Panel, TestSwitchesWorkOnlyInDeveloperMode) {
    ScopedEnv hang("ONDREL_TEST_SIMULATE_HANG", "1");
    Open();
    win32sim::RunFor(1000);
    EXPECT_TRUE(panel_->IsShown()) << "ignored outside developer mode";
    panel_.reset();
    ScopedEnv dev("ONDREL_DEV", "1");
    // Settings are cached, so without this the second panel would not notice that developer mode
    // was switched on.
    ForgetSettings();
    Open();
    win32sim::RunFor(1000);
    EXPECT_FALSE(panel_->IsShown());
    EXPECT_TRUE(Logged("test: 模拟控件创建卡死（丢掉第一次的回调）"));
    // The 15 s watchdog, the 3 s pause and a second for the new attempt. Only the first callback
    // is dropped, so this attempt gets its controller.
    win32sim::RunFor(15000 + 3000 + 1000);
    EXPECT_TRUE(panel_->IsShown());
}

TEST_F(Panel, TheErrorPageShowsWhenTheFrontEndCannotBeReached) {
    // A navigation that neither loads content nor completes reports no failure, so only the
    // panel's own 15 s limit can bring up the error page.
    webviewsim::NavigationOutcome silent;
    silent.contentLoads = false;
    silent.completes = false;
    webviewsim::SetNavigationOutcome(kUrl, silent);
    Open(std::string(kUrl) + "?a=<b>&c=\"d\"");
    win32sim::RunFor(1000);
    EXPECT_TRUE(webviewsim::LastHtml().empty());
    win32sim::RunFor(15000);
    const std::string html = webviewsim::LastHtml();
    EXPECT_NE(html.find("<p>15 秒内没有连上服务器</p>"), std::string::npos);
    // The address sits in a quoted attribute, where a raw quote would end it and a raw < or &
    // would be read as markup. The & of the query becomes &amp; while the entities made for < and
    // > are not escaped a second time.
    EXPECT_NE(html.find("title=\"https://front.example/app/?a=&lt;b&gt;&amp;c=&quot;d&quot;\""), std::string::npos);
    EXPECT_NE(html.find("重新连接"), std::string::npos);

    struct Case {
        int status;
        const char* reason;  // null: no error page
    } cases[] = {{8, "页面打开失败（错误码 8）"}, {13, "域名解析失败（检查网络或 DNS）"}, {14, nullptr}};
    // Status 13 has a text of its own, 8 falls back to the general one with its number, and 14 is
    // a failed navigation that must leave the page without an error.
    for (const Case& c : cases) {
        panel_.reset();
        webviewsim::Reset();
        webviewsim::NavigationOutcome failed;
        failed.contentLoads = false;
        failed.success = false;
        failed.status = c.status;
        webviewsim::SetNavigationOutcome(kUrl, failed);
        Open();
        win32sim::RunFor(1000);
        if (c.reason) EXPECT_NE(webviewsim::LastHtml().find(std::string("<p>") + c.reason + "</p>"), std::string::npos);
        else EXPECT_TRUE(webviewsim::LastHtml().empty());
    }
}

TEST_F(Panel, OtherOriginsGetNoAnswerAndCannotBeOpened) {
    Open();
    win32sim::RunFor(1000);
    // The second argument is the source the message claims to come from. A foreign one is logged
    // and dropped without a reply, whereas bad input from the front end itself gets an error it
    // can show.
    ASSERT_TRUE(
        webviewsim::PostFromPage(R"({"cmd":"transferSingle","mode":"text","data":"x"})", "https://evil.example/"));
    win32sim::RunFor(100);
    EXPECT_TRUE(webviewsim::PostedToPage().empty());
    EXPECT_TRUE(Logged("拒收前端以外来源的消息 source=https://evil.example/"));
    // A message that is not JSON is answered.
    ASSERT_TRUE(webviewsim::PostFromPage("not json"));
    win32sim::RunFor(100);
    ASSERT_EQ(webviewsim::PostedToPage().size(), 1u);
    EXPECT_EQ(webviewsim::PostedToPage()[0],
              R"({"type":"transfer:error","ok":false,"message":"web message is not json"})");
}

// A web message larger than any packet can be (the payload limit, here lowered to 1 MiB, and 1 MiB for the
// packet) is refused on the text the web view hands over, before the panel copies it; one at the bound is
// read, and the messages around both are answered in their order.
TEST_F(Panel, AWebMessageOverTheBoundIsRefusedBeforeItIsCopied) {
    // The file lies one level above the module's bin folder. The temporary stream closes at the
    // end of this statement, so the content is on disk before Open.
    std::ofstream(root_.Path() + "q/settings.ini") << "maxPayloadMiB=1\n";
    Open();
    win32sim::RunFor(1000);
    // 1 MiB of payload plus 1 MiB for the packet, 2097152 characters. The bound is inclusive and
    // covers the whole message, so jsonString counts its two quotes in the length.
    const std::size_t bound = 2u << 20;
    const auto jsonString = [](std::size_t length) { return "\"" + std::string(length - 2, 'a') + "\""; };
    ASSERT_TRUE(webviewsim::PostFromPage(jsonString(bound + 1)));
    ASSERT_TRUE(webviewsim::PostFromPage(jsonString(bound)));
    ASSERT_TRUE(webviewsim::PostFromPage(R"({"cmd":"bogus","data":""})"));
    win32sim::RunFor(100);
    const std::vector<std::string> posted = webviewsim::PostedToPage();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], R"({"type":"transfer:error","ok":false,"message":"web message exceeds size limit"})");
    // This error comes from looking for a cmd in a plain JSON string, which proves that the
    // message at the bound was parsed.
    EXPECT_EQ(posted[1], R"({"type":"transfer:error","ok":false,"message":"transfer packet missing cmd"})");
    EXPECT_EQ(posted[2], R"({"type":"transfer:error","ok":false,"message":"unknown transfer command"})");
    EXPECT_TRUE(Logged("web message exceeds size limit chars=" + std::to_string(bound + 1) +
                       " bound=" + std::to_string(bound)));
}

TEST_F(Panel, AfterCloseShowFailsAndLateCallbacksTouchNothing) {
    webviewsim::ScriptController({webviewsim::ControllerScript::kLate, S_OK, 5000});
    Open();
    win32sim::RunFor(100);
    // Closed at 100 ms while the controller is due at 5000 ms, so the creation is still pending
    // when the panel shuts down.
    panel_->Close();
    EXPECT_FALSE(panel_->Show(kUrl));
    EXPECT_EQ(panel_->LastError(), "WebView2 panel is closing");
    win32sim::RunFor(10000);  // the late controller arrives and is closed
    EXPECT_TRUE(webviewsim::NavigationLog().empty());
    panel_.reset();
    PostToCurrentPanel("{}");  // no panel: nothing happens
    EXPECT_TRUE(webviewsim::PostedToPage().empty());
}

TEST_F(Panel, SeatsAndTheirProfileFolders) {
    EXPECT_EQ(SeatProfileFolderName(), u"WebView2");
    // The process keeps its seat until told to forget it, so each step lets go first. Only then
    // can the simulated other process take the mutex and push the next lookup further.
    ForgetSeatProfileFolder();
    win32sim::HoldMutexInOtherProcess("Local\\Tollmere.Ondrel.Profile.1");
    EXPECT_EQ(SeatProfileFolderName(), u"WebView2-2");
    ForgetSeatProfileFolder();
    // Together with seat 1, held since above, this occupies all eight, and the name falls back to
    // the process id.
    for (int n = 2; n <= 8; ++n)
        win32sim::HoldMutexInOtherProcess("Local\\Tollmere.Ondrel.Profile." + std::to_string(n));
    EXPECT_EQ(SeatProfileFolderName(), u"WebView2-p" + Utf8ToWide(std::to_string(GetCurrentProcessId())));
    win32sim::ReleaseOtherProcessMutexes();
    EXPECT_EQ(FormatHresultError("X", static_cast<long>(0x8007139Fu)), "X failed: HRESULT=0x8007139f");
    EXPECT_EQ(UrlOrigin("HTTPS://Front.Example:8443/a?b"), "https://front.example:8443");
    EXPECT_EQ(UrlOrigin("file:///C:/web/index.html"), "file://");
}

}  // namespace
