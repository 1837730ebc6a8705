/*
 * Runs callbacks that fault, return or throw through SehGuardRun and checks what comes back, what
 * is logged and what escapes. An access violation must end as its code in the return value plus
 * one error line, a normal return gives 0, and a C++ exception travels on to the caller. Other
 * hardware faults are not contained, so that case runs in a child process. A Call record passed as
 * the context shows how far a callback got before it was cut off.
 */
#include "common/seh_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "common/engine_log.h"
#include "platform/win32/win32_sim.h"
#include "tests/support/dated_engine_log.h"
#include "tests/support/under_sanitizer.h"

namespace {

// Volatile so that the compiler keeps the stores in program order around the faulting access.
struct Call {
    volatile int status = -1;  // what the guarded host call would have answered
    volatile bool reached = false;
};

void NullRead(void* ctx) {
    auto* call = static_cast<Call*>(ctx);
    // The pointer itself is volatile too, so the compiler cannot know that it is null and has to
    // perform the read. The fault comes before the store, which leaves status at -1.
    volatile int* volatile p = nullptr;
    call->status = *p;
    call->reached = true;
}

void SimulatedHostCrash(void* ctx) {
    auto* call = static_cast<Call*>(ctx);
    seh::RaiseSimulatedAccessViolation();
    call->reached = true;
}

void Succeed(void* ctx) {
    auto* call = static_cast<Call*>(ctx);
    call->status = 0;
    call->reached = true;
}

void Throw(void*) { throw std::runtime_error("builder failed"); }

void DivideByZero(void* ctx) {
    // Volatile keeps the division from being folded at compile time, so that it really happens at
    // run time.
    volatile int zero = 0;
    static_cast<Call*>(ctx)->status = 7 / zero;
}

const char* const kTail = "，已围堵成失败。会话状态从此不可信 —— 本条响应回帧后进程会主动退出交给 watchdog 重启";

class SehGuardTest : public testing::Test {
protected:
    std::string Log() { return log_.DayFile(); }
    testsupport::DatedEngineLog log_{"seh_guard_test", 2026, 5, 1, 12, 0, 0};
};

}  // namespace

TEST_F(SehGuardTest, ContainsRealAndSimulatedAccessViolationsWithOneErrorLine) {
    const struct {
        SehGuardCallback fn;
        const char* label;
        const char* named;
    } cases[] = {{NullRead, "thread:create", "thread:create"},
                 {SimulatedHostCrash, "fillet:rung3(FilletSurfSurf)", "fillet:rung3(FilletSurfSurf)"},
                 {SimulatedHostCrash, nullptr, "(unknown)"}};
    for (const auto& c : cases) {
        Call call;
        EXPECT_EQ(0xC0000005u, SehGuardRun(c.fn, &call, c.label));
        EXPECT_FALSE(call.reached);
        EXPECT_EQ(-1, call.status);
        const std::string log = Log();
        // Cuts the log at the start of its last error line, because earlier loop passes have
        // already written theirs.
        const std::string tail = log.substr(log.rfind("2026-05-01 12:00:00 [ERROR] seh_guard.cpp:"));
        const std::string text =
            std::string("  [SEH] ") + c.named + " 触发 EXCEPTION_ACCESS_VIOLATION(0xC0000005)" + kTail + "\n";
        EXPECT_NE(std::string::npos, tail.find(text)) << log;
        // Text and newline must reach the very end of the log, so nothing may follow the message.
        EXPECT_EQ(tail.size(), tail.find(text) + text.size());
    }
    // Exactly one line per contained fault.
    const std::string log = Log();
    EXPECT_EQ(3, std::count(log.begin(), log.end(), '\n'));
}

TEST_F(SehGuardTest, NormalReturnAndConsecutiveStepsGiveTheirOwnResults) {
    Call first, second;
    EXPECT_EQ(0xC0000005u, SehGuardRun(NullRead, &first, "v1:export_part"));
    // A guard that stayed marked as faulted after the first run would spoil this one. It must
    // return 0, let the callback finish and add no second line.
    EXPECT_EQ(0u, SehGuardRun(Succeed, &second, "fillet:rung1"));
    EXPECT_TRUE(second.reached);
    EXPECT_EQ(0, second.status);
    const std::string log = Log();
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
}

TEST_F(SehGuardTest, ContainsWithoutALineWhenTheLogIsOff) {
    // Switching the log off must silence the line only; the fault is still contained and its code
    // returned.
    ConfigureEngineLog(log_.Dir(), kEngineLogOff, "e");
    Call call;
    EXPECT_EQ(0xC0000005u, SehGuardRun(SimulatedHostCrash, &call, "thread:create"));
    EXPECT_EQ("", Log());
}

TEST_F(SehGuardTest, ExceptionsPassThroughToTheCaller) {
    EXPECT_THROW(SehGuardRun(Throw, nullptr, "thread:create"), std::runtime_error);
    EXPECT_EQ("", Log());
    Call call;
    // Leaving by exception skips the normal way out of the guard, so a further fault checks that
    // it still works afterwards.
    EXPECT_EQ(0xC0000005u, SehGuardRun(NullRead, &call, "after-throw"));
}

TEST(SehGuardDeathTest, OtherStructuredExceptionsAreNotCaught) {
    // This style starts the test program afresh for the child instead of continuing from a bare
    // fork, which matters if other threads exist. A sanitizer may handle the signal itself, so in
    // such a build anything but a clean exit with 0 is accepted.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Call call;
            SehGuardRun(DivideByZero, &call, "thread:create");
        },
#if QUORVANE_UNDER_SANITIZER
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); },  // the sanitizer reports it
#else
        testing::KilledBySignal(SIGFPE),
#endif
        "");
}
