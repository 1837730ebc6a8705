// Structured-exception substitute on POSIX signals. A guarded call registers a frame (sigsetjmp) on a
// thread-local chain; SIGSEGV/SIGBUS/SIGFPE/SIGILL handlers, running on a per-thread alternate stack, turn the
// fault into a structured-exception code, ask the frames' filters from the innermost out and jump to the
// first that accepts. A fault nobody accepts, or one outside any guard, goes to the disposition that was
// installed before us (by default: the process dies from the signal).
#include "platform/seh/seh.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace seh {
namespace {

struct Frame {
    sigjmp_buf env;
    Frame* outer;
    ExceptionFilter filter;
    volatile DWORD code;
};

thread_local Frame* t_top = nullptr;

// Bounds of this thread's stack guard area, for telling a stack overflow from an access violation.
thread_local std::uintptr_t t_stackLow = 0;
thread_local std::uintptr_t t_guardLow = 0;

struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (!memory) return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        std::free(memory);
    }
};
thread_local AltStack t_altStack;

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];
std::once_flag g_installOnce;

DWORD CodeOf(int sig, const siginfo_t* info) {
    switch (sig) {
        case SIGSEGV: {
            const auto addr = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
            if (t_stackLow != 0 && addr >= t_guardLow && addr < t_stackLow + 4096) return EXCEPTION_STACK_OVERFLOW;
            return EXCEPTION_ACCESS_VIOLATION;
        }
        case SIGBUS: return EXCEPTION_ACCESS_VIOLATION;
        case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        default: return EXCEPTION_ILLEGAL_INSTRUCTION;
    }
}

// Offers the exception to the guards of this thread; returns only when none accepts.
void Dispatch(DWORD code, void* faultAddress) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    record.ExceptionAddress = nullptr;
    record.FaultAddress = faultAddress;
    EXCEPTION_POINTERS pointers{&record, nullptr};
    for (Frame* f = t_top; f != nullptr; f = f->outer) {
        if (f->filter && f->filter(&pointers) == EXCEPTION_EXECUTE_HANDLER) {
            t_top = f->outer;
            f->code = code;
            siglongjmp(f->env, 1);
        }
    }
}

int SlotOf(int sig) {
    for (int i = 0; i < static_cast<int>(sizeof(kSignals) / sizeof(kSignals[0])); ++i)
        if (kSignals[i] == sig) return i;
    return -1;
}

// Hand the signal to whoever had it before us. A fault re-executes and meets the restored disposition.
void PassOn(int sig, siginfo_t* info, void* uctx) {
    const int slot = SlotOf(sig);
    const struct sigaction& prev = g_previous[slot];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, uctx);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    signal(sig, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) raise(sig);  // sent, not a fault: it would not recur
}

void Handler(int sig, siginfo_t* info, void* uctx) {
    if (t_top != nullptr) Dispatch(CodeOf(sig, info), info ? info->si_addr : nullptr);
    PassOn(sig, info, uctx);
}

void Install() {
    for (int i = 0; i < static_cast<int>(sizeof(kSignals) / sizeof(kSignals[0])); ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = Handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(kSignals[i], &sa, &g_previous[i]);
    }
}

void PrepareThread() {
    if (t_stackLow == 0) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0, guard = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                pthread_attr_getguardsize(&attr, &guard);
                t_stackLow = reinterpret_cast<std::uintptr_t>(addr);
                // A frame larger than the guard page can step over it: count a fault a little below the
                // stack as an overflow too; nothing else lives right there.
                const size_t margin = guard > 65536 ? guard : 65536;
                t_guardLow = t_stackLow > margin ? t_stackLow - margin : 0;
            }
            pthread_attr_destroy(&attr);
        }
    }
    if (t_altStack.memory == nullptr) {
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // someone's own
        const size_t size = 64 * 1024;
        void* memory = std::malloc(size);
        if (!memory) return;
        stack_t ss{};
        ss.ss_sp = memory;
        ss.ss_size = size;
        if (sigaltstack(&ss, nullptr) == 0) t_altStack.memory = memory;
        else std::free(memory);
    }
}

[[noreturn]] void DieUnhandled(DWORD code) {
    // Same end as an unhandled fault: the process dies from the signal.
    signal(code == EXCEPTION_INT_DIVIDE_BY_ZERO ? SIGFPE : SIGSEGV, SIG_DFL);
    raise(code == EXCEPTION_INT_DIVIDE_BY_ZERO ? SIGFPE : SIGSEGV);
    std::abort();
}

}  // namespace

DWORD TryExcept(GuardedCallback callback, void* context, ExceptionFilter filter) {
    std::call_once(g_installOnce, Install);
    PrepareThread();
    Frame frame;
    frame.outer = t_top;
    frame.filter = filter;
    frame.code = 0;
    if (sigsetjmp(frame.env, 1) == 0) {
        t_top = &frame;
        try {
            callback(context);
        } catch (...) {
            t_top = frame.outer;
            throw;
        }
        t_top = frame.outer;
        return 0;
    }
    return frame.code;  // the dispatcher has already popped this frame
}

void RaiseStructuredException(DWORD code) {
    Dispatch(code, nullptr);
    DieUnhandled(code);
}

void RaiseSimulatedAccessViolation() { RaiseStructuredException(EXCEPTION_ACCESS_VIOLATION); }

bool InGuardedCall() { return t_top != nullptr; }

}  // namespace seh
