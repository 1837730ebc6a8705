#include "common/seh_guard.h"

#include "common/engine_log.h"

int SehGuardFilter(EXCEPTION_POINTERS* pointers) {
    return pointers && pointers->ExceptionRecord &&
                   pointers->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION
               ? EXCEPTION_EXECUTE_HANDLER
               : EXCEPTION_CONTINUE_SEARCH;
}

std::uint32_t SehGuardInvoke(SehGuardCallback callback, void* context, const char* /*label*/) {
    return seh::TryExcept(callback, context, SehGuardFilter);
}

std::uint32_t SehGuardRun(SehGuardCallback callback, void* context, const char* label) {
    const std::uint32_t code = SehGuardInvoke(callback, context, label);
    if (code == 0) return 0;
    // The session may be damaged from here on; the line says so for whoever reads the log after a restart.
    ZLOG_ERROR(
        "[SEH] %s 触发 EXCEPTION_ACCESS_VIOLATION(0x%08lX)，已围堵成失败。会话状态从此不可信 —— "
        "本条响应回帧后进程会主动退出交给 watchdog 重启",
        label ? label : "(unknown)", static_cast<unsigned long>(code));
    return code;
}
