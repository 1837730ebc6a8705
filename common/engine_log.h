// The engine log: one process-wide daily text log with six levels, and the call-site macros.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

typedef int EngineLogLevel;

enum : int {
    kEngineLogTrace = 0,
    kEngineLogDebug = 1,
    kEngineLogInfo = 2,
    kEngineLogWarn = 3,
    kEngineLogError = 4,
    kEngineLogOff = 5,
};

struct EngineLogState {
    std::mutex mutex;         // guards everything below except threshold reads
    FILE* file = nullptr;     // open day file, or null
    std::string dir;          // log folder ("logs" when configured empty)
    std::string name;         // file prefix ("zelto" used when empty)
    std::string currentDate;  // yyyymmdd of `file`; emptied to force a reopen
    std::atomic<int> threshold{kEngineLogInfo};
    bool configured = false;  // nothing is written before the first ConfigureEngineLog
};

// The process-wide state, created on first use and kept until process exit.
EngineLogState& GetEngineLogState();

// [any thread] Current threshold, read without the lock.
int EngineLogThreshold();

// printf-style formatting into a new string; "" for a null format or a formatting error.
std::string StringPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// [any thread] Point the log at folder/prefix with the given threshold; the next line reopens the file.
void ConfigureEngineLog(const std::string& folder, int threshold, const std::string& prefix);

// [any thread] Write one line "date time [LEVEL] file:line  text"; silently dropped on any failure.
void EngineLogWrite(int level, const char* sourceFile, int line, const std::string& text);

// "trace".."off" or "TRACE".."OFF" to 0..5; anything else 2.
int ParseEngineLogLevel(const std::string& text);

// Call sites: the threshold is tested before the text is formatted.
#define ZLOG(level, ...)                                                               \
    do {                                                                               \
        const int zlogLevel_ = (level);                                                \
        if (EngineLogThreshold() <= zlogLevel_)                                        \
            EngineLogWrite(zlogLevel_, __FILE__, __LINE__, StringPrintf(__VA_ARGS__)); \
    } while (0)

#define ZLOG_TRACE(...) ZLOG(kEngineLogTrace, __VA_ARGS__)
#define ZLOG_DEBUG(...) ZLOG(kEngineLogDebug, __VA_ARGS__)
#define ZLOG_INFO(...) ZLOG(kEngineLogInfo, __VA_ARGS__)
#define ZLOG_WARN(...) ZLOG(kEngineLogWarn, __VA_ARGS__)
#define ZLOG_ERROR(...) ZLOG(kEngineLogError, __VA_ARGS__)
