// Process and thread identity, the module handle query and critical sections of the Win32 substitute.
#pragma once

#include "platform/win32/win_types.h"

// [any thread] Null name: the executable. A named module answers null (ERROR_MOD_NOT_FOUND) unless it is loaded.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// [any thread]
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// A recursive lock, as on Windows: the owning thread may enter again and leaves as often as it entered.
struct CRITICAL_SECTION {
    void* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
