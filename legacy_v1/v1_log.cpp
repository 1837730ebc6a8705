#include "legacy_v1/v1_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/kept_error.h"
#include "common/machine_path.h"
#include "common/pro_str.h"
#include "legacy_v1/v1_util.h"
#include "platform/win32/win32.h"

namespace {

FILE* g_v1LogFile = nullptr;

}  // namespace

std::string V1LogFolder() {
    std::string base = V1RootFolder();
    if (base.empty()) {
        char16_t cwd[PRO_PATH_SIZE] = {};
        const DWORD n = GetCurrentDirectoryW(PRO_PATH_SIZE, cwd);
        base = n > 0 && n < PRO_PATH_SIZE ? WideCStrToUtf8(cwd) : std::string(".");
    }
    return base + "\\logs";
}

void V1OpenLog() {
    if (g_v1LogFile) return;
    const std::string folder = V1LogFolder();
    CreateDirectoryW(V1Utf8ToWide(folder).c_str(), nullptr);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char name[64];
    std::snprintf(name, sizeof(name), "\\Tarnwick-%04d%02d%02d.log", now.wYear, now.wMonth, now.wDay);
    // Binary append with an explicit CR LF: the line ends a text-mode file has on the host's platform.
    g_v1LogFile = _wfsopen(V1Utf8ToWide(folder + name).c_str(), u"ab", _SH_DENYWR);
}

void V1Log(const char* format, ...) {
    const ondrel::KeptSystemError kept;  // the caller may read a failure's reason after its line
    V1OpenLog();
    if (!g_v1LogFile || !format) return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::fprintf(g_v1LogFile, "%02d:%02d:%02d.%03d ", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    // Paths in a log line are in this machine's form.
    std::fputs(ondrel::MachinePathsIn(text).c_str(), g_v1LogFile);
    std::fputs("\r\n", g_v1LogFile);
    std::fflush(g_v1LogFile);
}

void V1CloseLog() {
    if (g_v1LogFile) std::fclose(g_v1LogFile);
    g_v1LogFile = nullptr;
}
