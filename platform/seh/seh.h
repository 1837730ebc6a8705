// Structured-exception substitute: a guarded call that turns an access violation (a real SIGSEGV/SIGBUS,
// or one raised by simulated host code) into its exception code, as __try/__except does on Windows.
#pragma once

#include "platform/win32/win_types.h"

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0

typedef struct _EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    void* ExceptionAddress;  // faulting instruction, when known
    void* FaultAddress;      // data address of an access violation, when known
} EXCEPTION_RECORD;

typedef struct _EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    void* ContextRecord;  // always null here
} EXCEPTION_POINTERS;

namespace seh {

typedef void (*GuardedCallback)(void* context);
// The filter runs in signal context: it must only inspect the record and answer.
typedef int (*ExceptionFilter)(EXCEPTION_POINTERS* pointers);

// [any thread] __try { callback(context); } __except (filter(...)) { return code; }
// Returns 0 after a normal return, or the structured-exception code that the filter accepted. A code the
// filter refuses goes on to the enclosing guard of the thread; with none left, the process dies as from an
// unhandled fault. C++ exceptions thrown by the callback pass through untouched. Frames between the fault
// and the guard are abandoned without running destructors, as with a structured exception.
DWORD TryExcept(GuardedCallback callback, void* context, ExceptionFilter filter);

// [any thread] Raise an access violation from (simulated) host code. Inside TryExcept it is delivered like a
// real fault; outside any guard it ends the process with SIGSEGV. Never returns.
[[noreturn]] void RaiseSimulatedAccessViolation();

// [any thread] Raise any structured-exception code the same way (for tests of the filters).
[[noreturn]] void RaiseStructuredException(DWORD code);

// [any thread] True while the calling thread runs inside a TryExcept.
bool InGuardedCall();

}  // namespace seh
