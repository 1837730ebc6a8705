/*
 * Checks the simulated Win32 window layer by running window classes, messages and timers through
 * it and comparing the exact order of what came out. The window procedures append short strings to
 * shared globals, and a test compares that list with the sequence it expects. Time is virtual: it
 * moves when a test runs or advances the clock, or when a wait for a message jumps to the next
 * timer, so fire times are exact numbers. The fixture resets the simulation and empties the
 * globals before each test, because both outlive a single test.
 */
#include "platform/win32/windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/win32_sim.h"

namespace {

// What the test window procedures saw, in order.
std::vector<std::string> g_events;
// Filled beside the "timer" entries of g_events and in the same order, so a test can check which
// timer fired and at what virtual millisecond.
std::vector<std::uint64_t> g_fireTimes;

// Formats the handle's value without looking behind it, so it also works for a window that is
// already destroyed.
std::string Name(HWND w) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%p", static_cast<void*>(w));
    return buf;
}

// WM_NCCREATE has to answer TRUE and WM_CREATE 0, or the creation is refused. The destroy entries
// carry the handle because one DestroyWindow call can take down several windows. A message such as
// WM_APP + 1 with wParam 3 is recorded as "app 1 3".
LRESULT CALLBACK RecordingProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            g_events.push_back("nccreate param=" +
                               std::to_string(reinterpret_cast<std::uintptr_t>(cs->lpCreateParams)));
            return TRUE;
        }
        case WM_CREATE: g_events.push_back("create"); return 0;
        case WM_DESTROY: g_events.push_back("destroy " + Name(w)); return 0;
        case WM_NCDESTROY: g_events.push_back("ncdestroy " + Name(w)); return 0;
        case WM_TIMER:
            g_events.push_back("timer " + std::to_string(wp));
            g_fireTimes.push_back(win32sim::NowMs());
            return 0;
        default:
            if (msg >= WM_APP) {
                g_events.push_back("app " + std::to_string(msg - WM_APP) + " " + std::to_string(wp));
                return 0;
            }
            return DefWindowProcW(w, msg, wp, lp);
    }
}

// FALSE from WM_NCCREATE abandons the window before WM_CREATE. WM_NCDESTROY is still expected, and
// recording it shows that the half-made window was cleaned up.
LRESULT CALLBACK RefuseNcCreateProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) return FALSE;
    if (msg == WM_NCDESTROY) g_events.push_back("ncdestroy");
    return DefWindowProcW(w, msg, wp, lp);
}

// -1 from WM_CREATE comes one stage later, when the window already exists, so it is expected to go
// through WM_DESTROY.
LRESULT CALLBACK RefuseCreateProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CREATE) return -1;
    if (msg == WM_DESTROY) g_events.push_back("destroy");
    return DefWindowProcW(w, msg, wp, lp);
}

// On WM_APP+1 it posts WM_APP+2 and pumps inside its own handling (a modal loop or a progress callback).
LRESULT CALLBACK ReentrantProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP + 1) {
        g_events.push_back("outer begin");
        PostMessageW(w, WM_APP + 2, 0, 0);
        // This pump has to dispatch the message posted just above before it returns; that is what
        // puts "inner" between the two outer entries.
        win32sim::PumpUntilIdle();
        g_events.push_back("outer end");
        return 0;
    }
    if (msg == WM_APP + 2) {
        g_events.push_back("inner");
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

std::vector<std::pair<UINT_PTR, DWORD>> g_threadTimerCalls;

// The window is null because these timers are set without one; the id is the value SetTimer
// returned, which is how a test tells two timers sharing this procedure apart.
void CALLBACK ThreadTimerProc(HWND w, UINT msg, UINT_PTR id, DWORD tick) {
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(msg, WM_TIMER);
    g_threadTimerCalls.emplace_back(id, tick);
}

// Returns 0 when the class is refused, with the reason in GetLastError. The instance stays null,
// matching the null passed to UnregisterClassW.
ATOM Register(const char16_t* name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc);
}

// Makes a message-only window unless a parent is given. The param reaches the window procedure
// through lpCreateParams of WM_NCCREATE.
HWND Create(const char16_t* cls, HWND parent = HWND_MESSAGE, LPVOID param = nullptr) {
    return CreateWindowExW(0, cls, u"", 0, 0, 0, 0, 0, parent, nullptr, nullptr, param);
}

class Win32Windows : public ::testing::Test {
protected:
    void SetUp() override {
        win32sim::Reset();
        g_events.clear();
        g_fireTimes.clear();
        g_threadTimerCalls.clear();
    }
    void TearDown() override {
        // Clears what the test left behind before the real clock returns, so a later test inherits
        // neither windows nor virtual time.
        win32sim::Reset();
        win32sim::UseRealClock();
    }
};

TEST_F(Win32Windows, ClassesAndWindowLifecycle) {
    ATOM atom = Register(u"TestRecorder", RecordingProc);
    ASSERT_NE(atom, 0);
    EXPECT_EQ(Register(u"testrecorder", RecordingProc), 0) << "class names compare without case";
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    EXPECT_EQ(Create(u"NoSuchClass"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    HWND parent = Create(u"TESTRECORDER", HWND_MESSAGE, reinterpret_cast<LPVOID>(42));
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(win32sim::IsMessageOnlyWindow(parent));
    // HWND_MESSAGE was passed as the parent, yet it is not reported as one.
    EXPECT_EQ(GetParent(parent), nullptr);
    EXPECT_EQ(win32sim::WindowClassName(parent), u"TestRecorder");
    // Names the class by its atom instead of its string. A child of a message-only window is an
    // ordinary child, not message-only itself.
    HWND child = CreateWindowExW(0, MAKEINTATOM(atom), u"", 0, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(win32sim::IsMessageOnlyWindow(child));
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(g_events, (std::vector<std::string>{"nccreate param=42", "create", "nccreate param=0", "create"}));

    EXPECT_FALSE(UnregisterClassW(u"TestRecorder", nullptr)) << "windows of the class still exist";
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);

    EXPECT_EQ(SetWindowLongPtrW(parent, GWLP_USERDATA, 7), 0);
    EXPECT_EQ(GetWindowLongPtrW(parent, GWLP_USERDATA), 7);

    // Leaves a pending timer on the child and a queued message on the parent, so that destroying
    // the parent has something of both kinds to discard.
    SetTimer(child, 5, 100, nullptr);
    PostMessageW(parent, WM_APP, 1, 0);
    g_events.clear();
    EXPECT_TRUE(DestroyWindow(parent));
    // WM_DESTROY goes from parent to child, while WM_NCDESTROY comes back from child to parent.
    EXPECT_EQ(g_events, (std::vector<std::string>{"destroy " + Name(parent), "destroy " + Name(child),
                                                  "ncdestroy " + Name(child), "ncdestroy " + Name(parent)}));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_TRUE(win32sim::Timers().empty()) << "timers die with their window";
    EXPECT_EQ(win32sim::PostedMessageCount(), 0u) << "messages for a destroyed window are dropped";
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_FALSE(PostMessageW(parent, WM_APP, 0, 0));
    EXPECT_EQ(SetTimer(parent, 1, 10, nullptr), 0u);

    HWND again = Create(u"TestRecorder");
    EXPECT_NE(again, parent) << "handles are never reused";
    EXPECT_NE(again, child);
    DestroyWindow(again);
    // Succeeds where the earlier attempt failed, because the last window of the class is gone.
    EXPECT_TRUE(UnregisterClassW(u"TestRecorder", nullptr));
    EXPECT_EQ(Create(u"TestRecorder"), nullptr);
}

TEST_F(Win32Windows, RefusedCreationGivesNoWindow) {
    Register(u"RefuseNc", RefuseNcCreateProc);
    Register(u"RefuseCreate", RefuseCreateProc);
    EXPECT_EQ(Create(u"RefuseNc"), nullptr);
    EXPECT_EQ(Create(u"RefuseCreate"), nullptr);
    EXPECT_EQ(g_events, (std::vector<std::string>{"ncdestroy", "destroy"}));
    EXPECT_TRUE(win32sim::Windows().empty());
}

TEST_F(Win32Windows, ScriptedCreationFailures) {
    Register(u"TestRecorder", RecordingProc);
    Register(u"Other", RecordingProc);
    // Two failures are scripted, with the name matched regardless of case. Creating a window of
    // the other class in between does not use one up.
    win32sim::FailWindowCreation(u"testrecorder", 2);
    EXPECT_EQ(Create(u"TestRecorder"), nullptr);
    EXPECT_NE(Create(u"Other"), nullptr) << "only the named class fails";
    EXPECT_EQ(Create(u"TestRecorder"), nullptr);
    EXPECT_NE(Create(u"TestRecorder"), nullptr) << "the script is used up";
    win32sim::FailWindowCreation(u"", -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Create(u"Other"), nullptr);
}

TEST_F(Win32Windows, PostedMessagesRunInOrderBeforeTimers) {
    Register(u"TestRecorder", RecordingProc);
    HWND w = Create(u"TestRecorder");
    g_events.clear();
    SetTimer(w, 9, 10, nullptr);
    // Makes the timer due before anything is posted, so the order below comes from messages taking
    // precedence and not from which was ready first.
    win32sim::AdvanceClock(10);
    for (WPARAM i = 1; i <= 3; ++i) EXPECT_TRUE(PostMessageW(w, WM_APP + 1, i, 0));
    // The count is three posted messages plus one timer.
    EXPECT_EQ(win32sim::PumpUntilIdle(), 4u);
    EXPECT_EQ(g_events, (std::vector<std::string>{"app 1 1", "app 1 2", "app 1 3", "timer 9"}));
    EXPECT_EQ(win32sim::PumpUntilIdle(), 0u) << "the timer fired; its next expiry is 10 ms away";
}

TEST_F(Win32Windows, TimersFireAtTheirOwnTimesOnTheVirtualClock) {
    Register(u"TestRecorder", RecordingProc);
    HWND w = Create(u"TestRecorder");
    g_events.clear();
    EXPECT_EQ(SetTimer(w, 1, 30, nullptr), 1u);
    EXPECT_EQ(SetTimer(w, 2, 20, nullptr), 2u);
    EXPECT_EQ(SetTimer(w, 3, 0, nullptr), 3u);
    // Index 2 is the third timer set. It is killed next so that it adds nothing to the events
    // below.
    EXPECT_EQ(win32sim::Timers()[2].elapseMs, 10u) << "a period of 0 is raised to the minimum";
    KillTimer(w, 3);

    win32sim::RunFor(19);
    EXPECT_TRUE(g_events.empty()) << "nothing is due before 20 ms";
    win32sim::RunFor(41);
    // At 60 ms both are due; the one set first goes first.
    EXPECT_EQ(g_events, (std::vector<std::string>{"timer 2", "timer 1", "timer 2", "timer 1", "timer 2"}));
    // Timer 2 has a period of 20 and fires at 20, 40 and 60; timer 1 has a period of 30 and fires
    // at 30 and 60.
    EXPECT_EQ(g_fireTimes, (std::vector<std::uint64_t>{20, 30, 40, 60, 60}));
    EXPECT_EQ(win32sim::NowMs(), 60u);

    // Setting an existing id again restarts it with the new period.
    g_events.clear();
    g_fireTimes.clear();
    // Set at 60 with a period of 100, timer 1 fires at 160 and 260. The run ends at 310, before
    // the next expiry at 360.
    SetTimer(w, 1, 100, nullptr);
    EXPECT_TRUE(KillTimer(w, 2));
    EXPECT_FALSE(KillTimer(w, 2));
    win32sim::RunFor(250);
    EXPECT_EQ(g_fireTimes, (std::vector<std::uint64_t>{160, 260}));
}

TEST_F(Win32Windows, ThreadTimersCallTheirProcedure) {
    UINT_PTR a = SetTimer(nullptr, 0, 8000, ThreadTimerProc);
    UINT_PTR b = SetTimer(nullptr, 0, 50, ThreadTimerProc);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b) << "thread timers get fresh ids";
    EXPECT_EQ(SetTimer(nullptr, b, 60, ThreadTimerProc), b) << "an existing thread timer is replaced";
    // Stops 1 ms before the first timer is due, so the 60 ms timer can be killed and the final
    // millisecond belongs to the 8000 ms timer alone.
    win32sim::RunFor(7999);
    EXPECT_TRUE(KillTimer(nullptr, b));
    win32sim::RunFor(1);
    ASSERT_FALSE(g_threadTimerCalls.empty());
    EXPECT_EQ(g_threadTimerCalls.back().first, a);
    // 7999 / 60 is 133 whole periods, the last at 7980, and the single call of the long timer
    // makes 134.
    EXPECT_EQ(g_threadTimerCalls.size(), 7999u / 60u + 1u);
    EXPECT_EQ(g_threadTimerCalls.front().first, b);
}

TEST_F(Win32Windows, PumpIsReentrant) {
    Register(u"Reentrant", ReentrantProc);
    HWND w = Create(u"Reentrant");
    PostMessageW(w, WM_APP + 1, 0, 0);
    win32sim::PumpUntilIdle();
    EXPECT_EQ(g_events, (std::vector<std::string>{"outer begin", "inner", "outer end"}));
}

TEST_F(Win32Windows, ReturnToHostHookRunsOnlyInTheOutermostLoop) {
    Register(u"Reentrant", ReentrantProc);
    HWND w = Create(u"Reentrant");
    win32sim::SetReturnToHostHook([] { g_events.push_back("host"); });
    PostMessageW(w, WM_APP + 1, 0, 0);
    PostMessageW(w, WM_APP + 2, 0, 0);
    win32sim::PumpUntilIdle();
    // Before the message the host loop takes, and again before it finds the queue empty; never inside the
    // nested pump, which takes both waiting messages.
    EXPECT_EQ(g_events, (std::vector<std::string>{"host", "outer begin", "inner", "inner", "outer end", "host"}));
}

TEST_F(Win32Windows, PeekFiltersAndLeavesMessagesWhenAsked) {
    Register(u"TestRecorder", RecordingProc);
    HWND a = Create(u"TestRecorder");
    HWND b = Create(u"TestRecorder");
    PostMessageW(a, WM_APP + 5, 0, 0);
    PostMessageW(b, WM_PAINT, 0, 0);
    PostMessageW(nullptr, WM_APP + 6, 0, 0);
    MSG m{};
    // The message filter skips the older message of the other window, and PM_NOREMOVE leaves the
    // queue at three.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    EXPECT_EQ(m.hwnd, b);
    EXPECT_EQ(win32sim::PostedMessageCount(), 3u);
    // A window handle of -1 selects messages posted to the thread with no window, passing over the
    // two older ones that have a window.
    ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.message, WM_APP + 6u);
    ASSERT_TRUE(PeekMessageW(&m, a, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_APP + 5u);
    EXPECT_FALSE(PeekMessageW(&m, a, 0, 0, PM_REMOVE));
    EXPECT_EQ(win32sim::PostedMessageCount(), 1u);
}

TEST_F(Win32Windows, GetMessageWaitsVirtuallyAndEndsOnQuit) {
    Register(u"TestRecorder", RecordingProc);
    HWND w = Create(u"TestRecorder");
    MSG m{};
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), -1) << "nothing can ever arrive";

    SetTimer(w, 4, 250, nullptr);
    // The queue is empty, so the call waits; with a timer set there is something to wait for,
    // unlike the -1 case above.
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_EQ(win32sim::NowMs(), 250u) << "waiting moved the clock to the timer";

    PostQuitMessage(3);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 3u);
    int code = 0;
    EXPECT_TRUE(win32sim::QuitRequested(&code));
    EXPECT_EQ(code, 3);
}

TEST_F(Win32Windows, RunUntilStopsWhenDoneOrWhenNothingCanHappen) {
    Register(u"TestRecorder", RecordingProc);
    HWND w = Create(u"TestRecorder");
    g_events.clear();
    SetTimer(w, 1, 100, nullptr);
    EXPECT_TRUE(win32sim::RunUntil([] { return g_events.size() >= 3; }, 10000));
    EXPECT_EQ(win32sim::NowMs(), 300u);
    // The clock stands at 300, so a limit of 250 ends the run no later than 550 even though the
    // timer keeps firing.
    EXPECT_FALSE(win32sim::RunUntil([] { return false; }, 250));
    EXPECT_LE(win32sim::NowMs(), 550u);
    KillTimer(w, 1);
    EXPECT_FALSE(win32sim::RunUntil([] { return false; }, 1000000)) << "no timer left: returns at once";
}

TEST_F(Win32Windows, TimerClockMovesTheLocalClock) {
    // 23:59:59.990 local time, so 20 ms later it is 00:00:00.010 on the 15th.
    const std::int64_t start = win32sim::VirtualLocalToUnixSeconds(2026, 1, 14, 23, 59, 59) * 1000 + 990;
    win32sim::SetVirtualClock(start);
    DWORD tick = GetTickCount();
    win32sim::RunFor(20);
    EXPECT_EQ(win32sim::NowUnixMilliseconds(), start + 20);
    EXPECT_EQ(GetTickCount() - tick, 20u);
    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_EQ(t.wDay, 15) << "midnight passed on the virtual clock";
    EXPECT_EQ(t.wMilliseconds, 10);
}

}  // namespace
