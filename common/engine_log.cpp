/*
 * Formats log lines and appends them to one text file per day, shared by the whole process.
 * ConfigureEngineLog must run first; it only records the settings, and the next EngineLogWrite
 * that passes the threshold opens the file. A single state object holds the settings and the open
 * file under its mutex, while the threshold is atomic so that callers can test it without locking.
 */
#include "common/engine_log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/kept_error.h"
#include "common/machine_path.h"
#include "platform/win32/win32.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call in a
// combined condition.
#define QUORVANE_LEAK_CHECKED 1
#endif
#endif
#ifdef QUORVANE_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

EngineLogState& GetEngineLogState() {
    // The static initialiser runs once even when several threads arrive together.
    static EngineLogState* const state = [] {
        EngineLogState* s = new EngineLogState();  // never freed: lines may be written during exit
#ifdef QUORVANE_LEAK_CHECKED
        // Kept on purpose, also once the module holding the pointer has been unloaded before the exit.
        __lsan_ignore_object(s);
#endif
        return s;
    }();
    return *state;
}

int EngineLogThreshold() { return GetEngineLogState().threshold.load(std::memory_order_relaxed); }

std::string StringPrintf(const char* fmt, ...) {
    if (fmt == nullptr) return std::string();
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up an argument list, so it gets a copy and the original is left for
    // the writing pass.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    std::string out;
    if (length > 0) {
        // The extra byte takes the terminating zero, which is not copied into the result.
        std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
        out.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return out;
}

void ConfigureEngineLog(const std::string& folder, int threshold, const std::string& prefix) {
    EngineLogState& state = GetEngineLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.dir = folder.empty() ? std::string("logs") : folder;
    state.threshold.store(threshold, std::memory_order_relaxed);
    state.name = prefix;
    state.configured = true;
    // The old file stays open here; the next written line sees a date mismatch, closes it and
    // opens the new one.
    state.currentDate.clear();
}

int ParseEngineLogLevel(const std::string& text) {
    static const char* const kLower[] = {"trace", "debug", "info", "warn", "error", "off"};
    static const char* const kUpper[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF"};
    // The index is the level, so the tables must keep the order of the kEngineLog constants. Mixed
    // case such as "Debug" matches neither table and gives info.
    for (int i = 0; i < 6; ++i)
        if (text == kLower[i] || text == kUpper[i]) return i;
    return kEngineLogInfo;
}

namespace {

const char* LevelName(int level) {
    switch (level) {
        case kEngineLogTrace: return "TRACE";
        case kEngineLogDebug: return "DEBUG";
        case kEngineLogInfo: return "INFO";
        case kEngineLogWarn: return "WARN";
        case kEngineLogError: return "ERROR";
        default: return "OFF";
    }
}

// Called with the mutex held. Keeps the day's file open; on a new day or configuration reopens, falling
// back to numbered files when the main one is held by another process (typically a previous instance
// that hangs while exiting).
void OpenDailyEngineLogFile(EngineLogState& state, const std::tm& local) {
    char date[32];
    std::snprintf(date, sizeof(date), "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (state.file != nullptr) {
        // If no file could be opened, the handle is still null, so each later line tries again.
        if (state.currentDate == date) return;
        std::fclose(state.file);
        state.file = nullptr;
    }
    // The result is ignored because an existing folder also makes the call fail; a folder that is
    // really absent shows up as a failed open below.
    if (!state.dir.empty()) _mkdir(state.dir.c_str());

    std::string path = state.dir;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += state.name.empty() ? std::string("zelto") : state.name;
    path += "-";
    path += date;
    path += ".log";

    // Others may read the file while it is open, but a second writer is refused, which is what
    // leads to the numbered names.
    state.file = _fsopen(path.c_str(), "a", _SH_DENYWR);
    if (state.file == nullptr) {
        // Cuts off ".log" so the number goes before it: stem.1.log up to stem.9.log.
        const std::string stem = path.substr(0, path.size() - 4);
        for (int n = 1; n <= 9 && state.file == nullptr; ++n) {
            const std::string fallback = stem + "." + std::to_string(n) + ".log";
            state.file = _fsopen(fallback.c_str(), "a", _SH_DENYWR);
        }
        if (state.file != nullptr) {
            std::fprintf(state.file,
                         "---- 上一份日志 %s 打不开（多半被【退出中卡死】的前一个实例攥着），本实例改写这一份 ----\n",
                         path.c_str());
            std::fflush(state.file);
        }
    }
    state.currentDate = date;
}

}  // namespace

void EngineLogWrite(int level, const char* sourceFile, int line, const std::string& text) {
    EngineLogState& state = GetEngineLogState();
    // Repeats the macro's test for callers that come here directly, before any lock or clock call.
    if (level < state.threshold.load(std::memory_order_relaxed)) return;
    const ondrel::KeptSystemError kept;  // the caller may read a failure's reason after its line

    const __time64_t now = _time64(nullptr);
    std::tm local{};
    if (_localtime64_s(&local, &now) != 0) return;

    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.configured) return;
    OpenDailyEngineLogFile(state, local);
    if (state.file == nullptr) return;

    const char* base = "";
    if (sourceFile != nullptr) {
        base = sourceFile;
        for (const char* p = sourceFile; *p; ++p)
            if (*p == '\\' || *p == '/') base = p + 1;
    }
    char hh[16], mm[16], ss[16];
    std::snprintf(hh, sizeof(hh), "%02d", local.tm_hour);
    std::snprintf(mm, sizeof(mm), "%02d", local.tm_min);
    std::snprintf(ss, sizeof(ss), "%02d", local.tm_sec);
    std::fprintf(state.file, "%04d-%02d-%02d %s:%s:%s [%-5s] %s:%d  %s\n", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, hh, mm, ss, LevelName(level), base, line, ondrel::MachinePathsIn(text).c_str());
    // Flushing each line hands it to the system at once, so it survives if the process then
    // crashes.
    std::fflush(state.file);
}
