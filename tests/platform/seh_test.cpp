/*
 * Exercises seh::TryExcept, which runs a callback with a context pointer under a filter and
 * returns 0 after a normal return or the exception code once the filter accepts a fault. The
 * callbacks record their progress through the context, so a test can tell where control stopped.
 * The filters accept, refuse or select by code, which decides whether a fault ends at this guard,
 * moves on to an outer one or kills the process. The last test runs its unhandled faults in child
 * processes, since they end the process.
 */
#include "platform/seh/seh.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <stdexcept>
#include <thread>

#include "tests/support/under_sanitizer.h"

namespace {

int AcceptAll(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
int AcceptAccessViolation(EXCEPTION_POINTERS* p) {
    return p->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? EXCEPTION_EXECUTE_HANDLER
                                                                           : EXCEPTION_CONTINUE_SEARCH;
}
int RefuseAll(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// Volatile so that the compiler keeps the stores in program order around the faulting access.
struct Probe {
    volatile int before = 0;
    volatile int after = 0;
};

void WriteThroughNull(void* ctx) {
    auto* probe = static_cast<Probe*>(ctx);
    probe->before = 1;
    // The pointer itself is volatile, so the compiler must load it at run time and cannot treat
    // the store as a known null write and drop or replace it.
    volatile int* volatile target = nullptr;
    *target = 42;
    probe->after = 1;
}

void RaiseSimulated(void* ctx) {
    auto* probe = static_cast<Probe*>(ctx);
    probe->before = 1;
    seh::RaiseSimulatedAccessViolation();
}

void DivideByZero(void* ctx) {
    volatile int zero = 0;
    volatile int result = 7 / zero;  // not 1/x, which compilers turn into a compare
    static_cast<Probe*>(ctx)->after = result;
}

void ReturnNormally(void* ctx) { static_cast<Probe*>(ctx)->after = 7; }

void Throw(void*) { throw std::runtime_error("boom"); }

// The volatile pad makes each frame at least 512 bytes, and reading it after the call keeps this
// from becoming a tail call that reuses one frame. The depth limit would need over 500 GB of
// stack, so the overflow comes first.
int Recurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    return depth > 1000000000 ? pad[0] : Recurse(depth + 1) + pad[0];
}
void OverflowStack(void* ctx) { static_cast<Probe*>(ctx)->after = Recurse(0); }

// Dies from the signal, as an unhandled fault does; under a sanitizer, whose handler reports and exits, any
// abnormal end counts.
#if QUORVANE_UNDER_SANITIZER
#define DIES_OF(sig) [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }
#else
#define DIES_OF(sig) testing::KilledBySignal(sig)
#endif

}  // namespace

TEST(SehTest, RealAndSimulatedAccessViolationsStopTheCallbackAtTheFault) {
    for (seh::GuardedCallback fn : {WriteThroughNull, RaiseSimulated}) {
        Probe probe;
        EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, seh::TryExcept(fn, &probe, AcceptAccessViolation));
        EXPECT_EQ(1, probe.before);
        EXPECT_EQ(0, probe.after);
        EXPECT_FALSE(seh::InGuardedCall());
    }
}

TEST(SehTest, NormalReturnGivesZeroAndGuardsCanFollowAFault) {
    Probe first, second;
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, seh::TryExcept(WriteThroughNull, &first, AcceptAll));
    EXPECT_EQ(0u, seh::TryExcept(ReturnNormally, &second, AcceptAll));
    EXPECT_EQ(7, second.after);
}

TEST(SehTest, CppExceptionsPassThroughAndUnwindTheGuard) {
    EXPECT_THROW(seh::TryExcept(Throw, nullptr, AcceptAll), std::runtime_error);
    EXPECT_FALSE(seh::InGuardedCall());
    Probe probe;
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, seh::TryExcept(RaiseSimulated, &probe, AcceptAll));
}

struct Nested {
    // Neither 0 nor an access violation code, so finding it unchanged proves that the assignment
    // from the inner TryExcept never ran.
    DWORD inner = 0xFFFFFFFFu;
    seh::ExceptionFilter innerFilter;
};

void InnerGuard(void* ctx) {
    auto* n = static_cast<Nested*>(ctx);
    Probe probe;
    n->inner = seh::TryExcept(WriteThroughNull, &probe, n->innerFilter);
}

TEST(SehTest, InnerGuardHandlesFirstAndRefusedCodesReachTheOuterGuard) {
    // The inner guard takes the fault and returns its code, so InnerGuard ends normally and the
    // outer guard reports 0.
    Nested handled{0xFFFFFFFFu, AcceptAll};
    EXPECT_EQ(0u, seh::TryExcept(InnerGuard, &handled, AcceptAll));
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, handled.inner);

    Nested refused{0xFFFFFFFFu, RefuseAll};
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, seh::TryExcept(InnerGuard, &refused, AcceptAll));
    EXPECT_EQ(0xFFFFFFFFu, refused.inner);  // the inner guard never returned
}

TEST(SehTest, OtherFaultsCarryTheirOwnCodes) {
    Probe probe;
    EXPECT_EQ(EXCEPTION_INT_DIVIDE_BY_ZERO, seh::TryExcept(DivideByZero, &probe, AcceptAll));
    // The overflow exhausts the worker's own stack, and the second fault on the same thread checks
    // that guards still work there afterwards.
    std::thread worker([] {
        Probe p;
        EXPECT_EQ(EXCEPTION_STACK_OVERFLOW, seh::TryExcept(OverflowStack, &p, AcceptAll));
        EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, seh::TryExcept(WriteThroughNull, &p, AcceptAll));
    });
    worker.join();
}

TEST(SehDeathTest, UnhandledFaultsEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(seh::RaiseSimulatedAccessViolation(), DIES_OF(SIGSEGV), "");
    // The filter accepts access violations alone, so the division's code finds no taker and the
    // process dies of SIGFPE.
    EXPECT_EXIT(
        {
            Probe probe;
            seh::TryExcept(DivideByZero, &probe, AcceptAccessViolation);
        },
        DIES_OF(SIGFPE), "");
    EXPECT_EXIT(
        {
            Probe probe;
            seh::TryExcept(RaiseSimulated, &probe, RefuseAll);
        },
        DIES_OF(SIGSEGV), "");
    EXPECT_EXIT(
        {
            Probe probe;
            seh::TryExcept(WriteThroughNull, &probe, RefuseAll);
        },
        DIES_OF(SIGSEGV), "");
}
