// The access-violation guard around host calls known to crash on some inputs.
#pragma once

#include <cstdint>

#include "platform/seh/seh.h"

typedef void (*SehGuardCallback)(void* context);

// [UI thread] Runs callback(context); 0 after a normal return, 0xC0000005 after a contained access
// violation (logged at ERROR with `label`, which may be null). Every other exception passes through.
std::uint32_t SehGuardRun(SehGuardCallback callback, void* context, const char* label);

// The frame itself: no logging, no objects with destructors.
std::uint32_t SehGuardInvoke(SehGuardCallback callback, void* context, const char* label);

// Accepts EXCEPTION_ACCESS_VIOLATION only.
int SehGuardFilter(EXCEPTION_POINTERS* pointers);
