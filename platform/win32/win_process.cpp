/*
 * Maps Win32 identity queries to the kernel's process and thread ids, and keeps each critical
 * section as a heap-allocated std::recursive_mutex in impl, so InitializeCriticalSection must come
 * first and DeleteCriticalSection last.
 */
#include "platform/win32/win_process.h"

#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/win32/win32.h"

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, moduleName, &module)) return nullptr;
    return module;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    if (section) section->impl = new std::recursive_mutex();
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    if (section && section->impl) static_cast<std::recursive_mutex*>(section->impl)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    if (section && section->impl) static_cast<std::recursive_mutex*>(section->impl)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    if (section == nullptr) return;
    delete static_cast<std::recursive_mutex*>(section->impl);
    // With impl cleared, a later Enter or Leave does nothing and a second delete acts on null.
    section->impl = nullptr;
}
