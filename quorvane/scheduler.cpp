#include "quorvane/scheduler.h"

#include <map>
#include <utility>

#include "platform/win32/win_process.h"
#include "quorvane/plugin_log.h"

namespace ondrel {

namespace {

const char16_t kSchedulerClass[] = u"VrelMainThreadScheduler";
const UINT kDefaultDelayMs = 10;

HWND g_schedulerWindow = nullptr;
std::uint64_t g_schedulerNextId = 1;

std::map<std::uint64_t, std::function<void()>>& SchedulerTasks() {
    static std::map<std::uint64_t, std::function<void()>> tasks;
    return tasks;
}

bool EnsureSchedulerWindow() {
    // A window destroyed behind our back (the host tearing down its thread's windows) is made again rather
    // than letting every later task wait on a timer that cannot be set.
    if (g_schedulerWindow != nullptr && IsWindow(g_schedulerWindow)) return true;
    g_schedulerWindow = nullptr;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = SchedulerWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kSchedulerClass;
    RegisterClassExW(&wc);  // an earlier registration is fine
    g_schedulerWindow =
        CreateWindowExW(0, kSchedulerClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (g_schedulerWindow == nullptr) {
        Log(kLogError, "scheduler", "CreateWindowExW(HWND_MESSAGE) failed");
        return false;
    }
    return true;
}

}  // namespace

std::function<void()>& DroppedTaskHandler() {
    static std::function<void()> handler;
    return handler;
}

// Whoever waits on a dropped task learns that it will never run.
void ReportDroppedTask() {
    if (DroppedTaskHandler()) {
        std::function<void()> handler = DroppedTaskHandler();
        handler();
    }
}

void ScheduleOnMainThread(std::uint32_t delayMs, std::function<void()> task) {
    if (!EnsureSchedulerWindow()) return ReportDroppedTask();
    const std::uint64_t id = g_schedulerNextId++;
    SchedulerTasks()[id] = std::move(task);
    if (SetTimer(g_schedulerWindow, static_cast<UINT_PTR>(id), delayMs == 0 ? kDefaultDelayMs : delayMs, nullptr) ==
        0) {
        SchedulerTasks().erase(id);
        Log(kLogError, "scheduler", "SetTimer failed, task dropped");
        ReportDroppedTask();
    }
}

void SetDroppedTaskHandler(std::function<void()> handler) { DroppedTaskHandler() = std::move(handler); }

LRESULT CALLBACK SchedulerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_TIMER) return DefWindowProcW(window, message, wParam, lParam);
    const UINT_PTR id = static_cast<UINT_PTR>(wParam);
    KillTimer(window, id);  // every timer fires once
    auto& tasks = SchedulerTasks();
    auto it = tasks.find(static_cast<std::uint64_t>(id));
    if (it == tasks.end()) return 0;
    // Out of the map before it runs, so the task may schedule further tasks, itself included.
    std::function<void()> task = std::move(it->second);
    tasks.erase(it);
    try {
        task();
    } catch (...) {
        Log(kLogError, "scheduler", "task threw");
    }
    return 0;
}

void ShutdownMainThreadScheduler() {
    if (g_schedulerWindow != nullptr && IsWindow(g_schedulerWindow)) DestroyWindow(g_schedulerWindow);
    g_schedulerWindow = nullptr;
    UnregisterClassW(kSchedulerClass, GetModuleHandleW(nullptr));
    SchedulerTasks().clear();
    g_schedulerNextId = 1;
}

}  // namespace ondrel
