// The main-thread scheduler: runs a callable later on the host's user-interface thread, after control has
// been back in the host's message loop, from a one-shot timer of a private message-only window.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win32/windows.h"

namespace ondrel {

// [UI thread only] Runs task once after delayMs (0 means 10 ms). The window is created on first use; when it
// cannot be created the task is dropped and an ERROR line is logged. Exceptions of the task are logged.
void ScheduleOnMainThread(std::uint32_t delayMs, std::function<void()> task);

// [UI thread] Called (after the ERROR line) each time a task is dropped because the window or its timer
// cannot be had, so that whoever waits on the task's result can give up on it. Null: nobody is told.
void SetDroppedTaskHandler(std::function<void()> handler);

// The window procedure of the class "VrelMainThreadScheduler".
LRESULT CALLBACK SchedulerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// [UI thread, module unload] Destroys the window with its timers, drops the tasks still pending and
// unregisters the class, so no timer can reach code that is gone. The next schedule starts afresh.
void ShutdownMainThreadScheduler();

}  // namespace ondrel
