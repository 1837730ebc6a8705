/*
 * Checks the scheduler that runs tasks later on the main thread, each from a one-shot timer of a
 * hidden message-only window. Tests schedule tasks that append to g_ran, move the virtual time
 * forward with RunFor and compare what ran, which timers remain and what was logged. The scheduler
 * lives outside the fixture, so it is shut down before and after each test; without that, window,
 * timers and the next timer id would carry over.
 */
#include "quorvane/scheduler.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/win32_sim.h"
#include "quorvane/plugin_log.h"

using namespace ondrel;

namespace {

// Names in the order the tasks ran. It is global so that the tasks can append to it without
// capturing anything.
std::vector<std::string> g_ran;

// Null when the window has not been made yet, could not be made, or was destroyed by the shutdown.
HWND SchedulerWindow() {
    for (HWND w : win32sim::Windows()) {
        if (win32sim::WindowClassName(w) == u"VrelMainThreadScheduler") return w;
    }
    return nullptr;
}

std::vector<UINT_PTR> TimerIds(HWND w) {
    std::vector<UINT_PTR> ids;
    for (const auto& t : win32sim::Timers()) {
        if (t.window == w) ids.push_back(t.id);
    }
    return ids;
}

// Counts occurrences; the search goes on one character after each hit, so overlapping ones would
// count too.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the reset, while the simulated window and timers it has to release still
        // exist.
        ShutdownMainThreadScheduler();
        win32sim::Reset();
        LoggerUnload();
        win32sim::TakeDebugOutput();
        g_ran.clear();
    }
    void TearDown() override {
        ShutdownMainThreadScheduler();
        win32sim::Reset();
        LoggerUnload();
    }
};

TEST_F(Scheduler, TasksRunFromOneShotTimersOfAMessageOnlyWindow) {
    ScheduleOnMainThread(0, [] { g_ran.push_back("zero"); });
    ScheduleOnMainThread(8000, [] { g_ran.push_back("late"); });
    HWND w = SchedulerWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(win32sim::IsMessageOnlyWindow(w));
    auto timers = win32sim::Timers();
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[0].id, 1u);
    EXPECT_EQ(timers[0].elapseMs, 10u) << "a delay of 0 means 10 ms";
    EXPECT_EQ(timers[1].id, 2u);
    EXPECT_EQ(timers[1].elapseMs, 8000u);

    win32sim::PumpUntilIdle();
    EXPECT_TRUE(g_ran.empty()) << "nothing runs before control has been back in the loop for the delay";
    win32sim::RunFor(9);
    EXPECT_TRUE(g_ran.empty());
    win32sim::RunFor(1);
    EXPECT_EQ(g_ran, std::vector<std::string>{"zero"});
    // 9 + 1 + 7989 = 7999 ms since scheduling, one short of the second task's 8000.
    win32sim::RunFor(7989);
    EXPECT_EQ(g_ran, std::vector<std::string>{"zero"});
    win32sim::RunFor(1);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"zero", "late"}));

    // One-shot: nothing fires again, and the window stays for later tasks.
    EXPECT_TRUE(TimerIds(w).empty());
    win32sim::RunFor(100000);
    EXPECT_EQ(g_ran.size(), 2u);
    ScheduleOnMainThread(5, [] { g_ran.push_back("again"); });
    EXPECT_EQ(SchedulerWindow(), w);
    EXPECT_EQ(TimerIds(w), std::vector<UINT_PTR>{3u}) << "ids are never reused";
    // The delay asked for was 5 ms; ten are enough for it to have run, whether or not it was
    // raised.
    win32sim::RunFor(10);
    EXPECT_EQ(g_ran.back(), "again");
}

TEST_F(Scheduler, TimerIsKilledBeforeItsTaskRunsAndTasksMayScheduleTasks) {
    HWND w = nullptr;
    int runs = 0;
    std::function<void()> self;
    // Captures by reference, so w, still null when the first task is scheduled, has its value by
    // the time the task runs. The runs come at 10, 20 and 30 ms, and the third schedules nothing
    // more. If the timer were still there during the task, a task that pumps messages could be
    // entered again.
    self = [&] {
        ++runs;
        EXPECT_TRUE(TimerIds(w).empty()) << "the own timer is gone while the task runs";
        if (runs < 3) ScheduleOnMainThread(0, self);
    };
    ScheduleOnMainThread(0, self);
    w = SchedulerWindow();
    win32sim::RunFor(10);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(TimerIds(w), std::vector<UINT_PTR>{2u});
    win32sim::RunFor(100);
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(TimerIds(w).empty());
}

TEST_F(Scheduler, ThrowingAndEmptyTasksAreLoggedAndTheLoopGoesOn) {
    ScheduleOnMainThread(0, [] { throw std::runtime_error("secret detail"); });
    ScheduleOnMainThread(0, [] { throw 42; });
    // Calling an empty std::function throws std::bad_function_call, so this is the third logged
    // error beside the runtime_error and the int.
    ScheduleOnMainThread(0, std::function<void()>());
    ScheduleOnMainThread(0, [] { g_ran.push_back("after"); });
    win32sim::RunFor(10);
    EXPECT_EQ(g_ran, std::vector<std::string>{"after"});
    std::string out = win32sim::TakeDebugOutput();
    EXPECT_EQ(Count(out, "level=ERROR component=scheduler "), 3);
    EXPECT_EQ(Count(out, " message=task threw\n"), 3);
    EXPECT_EQ(out.find("secret detail"), std::string::npos) << "the exception's own text is not logged";
}

TEST_F(Scheduler, LateTimerMessageForAFinishedTaskDoesNothing) {
    ScheduleOnMainThread(0, [] { g_ran.push_back("once"); });
    HWND w = SchedulerWindow();
    win32sim::RunFor(10);
    // Stands for a timer message that was already in the queue when its timer was killed. Id 1 has
    // finished and 77 was never given out; both must pass without a task and without a log line.
    PostMessageW(w, WM_TIMER, 1, 0);
    PostMessageW(w, WM_TIMER, 77, 0);
    win32sim::PumpUntilIdle();
    EXPECT_EQ(g_ran, std::vector<std::string>{"once"});
    EXPECT_EQ(win32sim::TakeDebugOutput(), "");
}

TEST_F(Scheduler, WithoutItsWindowEveryTaskIsDroppedAndLogged) {
    // Two failures, one for each of the next two calls: a failed creation is not remembered but
    // tried anew.
    win32sim::FailWindowCreation(u"VrelMainThreadScheduler", 2);
    ScheduleOnMainThread(0, [] { g_ran.push_back("a"); });
    ScheduleOnMainThread(0, [] { g_ran.push_back("b"); });
    win32sim::RunFor(1000);
    EXPECT_TRUE(g_ran.empty());
    EXPECT_TRUE(win32sim::Timers().empty());
    std::string out = win32sim::TakeDebugOutput();
    EXPECT_EQ(Count(out, "level=ERROR component=scheduler "), 2);
    EXPECT_EQ(Count(out, " message=CreateWindowExW(HWND_MESSAGE) failed\n"), 2);

    // The next call tries again; the dropped tasks took no id and stay dropped.
    ScheduleOnMainThread(0, [] { g_ran.push_back("c"); });
    ASSERT_NE(SchedulerWindow(), nullptr);
    // Id 1 shows that an id is taken after the window is there, not before.
    EXPECT_EQ(TimerIds(SchedulerWindow()), std::vector<UINT_PTR>{1u});
    win32sim::RunFor(10);
    EXPECT_EQ(g_ran, std::vector<std::string>{"c"});
}

TEST_F(Scheduler, ShutdownLeavesNoTimerBehind) {
    ScheduleOnMainThread(50, [] { g_ran.push_back("never"); });
    ShutdownMainThreadScheduler();
    EXPECT_TRUE(win32sim::Windows().empty());
    EXPECT_TRUE(win32sim::Timers().empty());
    // Far past the 50 ms of the task, so a timer that survived the shutdown would have fired.
    win32sim::RunFor(1000);
    EXPECT_TRUE(g_ran.empty());
}

}  // namespace
