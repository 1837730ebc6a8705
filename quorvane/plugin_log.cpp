/*
 * Turns log calls into single text lines, echoes them to the debugger and appends them to a file
 * named after the local date. Log formats a line first, then takes the lock of the one shared
 * LoggerState and either appends the line or holds it until LoggerInit supplies a folder.
 * AppendLogLine takes no lock of its own; Log and LoggerInit call it with the lock held. The file
 * is opened and closed for each line, so no handle stays open between calls and the date is worked
 * out anew each time.
 */
#include "quorvane/plugin_log.h"

#include <cstdio>
#include <vector>

#include "common/kept_error.h"
#include "common/machine_path.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_process.h"
#include "quorvane/shell_text.h"

namespace ondrel {

namespace {

const std::size_t kMaxPendingLines = 256;

struct LoggerState {
    CRITICAL_SECTION lock;
    bool ready = false;
    std::string logDir;
    std::vector<std::string> pending;

    LoggerState() { InitializeCriticalSection(&lock); }
    ~LoggerState() { DeleteCriticalSection(&lock); }
};

LoggerState& State() {
    static LoggerState state;
    return state;
}

class Locked {
public:
    explicit Locked(LoggerState& st) : st_(st) { EnterCriticalSection(&st_.lock); }
    ~Locked() { LeaveCriticalSection(&st_.lock); }
    // A copy would leave the critical section a second time when it is destroyed.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    LoggerState& st_;
};

const char* LevelWord(int level) {
    switch (level) {
        case kLogWarn: return "WARN";
        case kLogError: return "ERROR";
        default: return "INFO";
    }
}

std::u16string ToWide(const std::string& utf8) {
    if (utf8.empty()) return std::u16string();
    // The explicit size keeps a terminator out of the count, so n fits the string exactly; a
    // failed conversion gives an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return std::u16string();
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

}  // namespace

std::string FormatLogLine(int level, const char* component, const std::string& message) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char header[256];
    // snprintf cuts at the buffer's size and still terminates, so an overlong component can push
    // out pid, tid and the "message=" label but cannot overrun the header.
    std::snprintf(header, sizeof(header),
                  "%04u-%02u-%02u %02u:%02u:%02u.%03u level=%s component=%s pid=%lu tid=%lu message=",
                  static_cast<unsigned>(t.wYear), static_cast<unsigned>(t.wMonth), static_cast<unsigned>(t.wDay),
                  static_cast<unsigned>(t.wHour), static_cast<unsigned>(t.wMinute), static_cast<unsigned>(t.wSecond),
                  static_cast<unsigned>(t.wMilliseconds), LevelWord(level), component ? component : "",
                  static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(GetCurrentThreadId()));
    std::string line = header;
    line.reserve(line.size() + message.size());
    for (char c : message) line += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    return line;
}

std::string DailyLogPath(const std::string& logDir) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char name[32];
    std::snprintf(name, sizeof(name), "%04u-%02u-%02u.log", static_cast<unsigned>(t.wYear),
                  static_cast<unsigned>(t.wMonth), static_cast<unsigned>(t.wDay));
    std::string dir = logDir;
    while (dir.size() >= 4 && IsSeparator(dir.back())) dir.pop_back();
    return dir + "\\" + name;
}

bool EnsureFolderChain(const std::string& folder) {
    if (folder.empty()) return false;
    std::string path = folder;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    // Starting at index 3 skips the separator of a drive root. For "C:\a\b" the loop meets the
    // backslash at index 4 and creates "C:\a"; the full path is created after the loop.
    for (std::size_t i = 3; i < path.size(); ++i) {
        if (path[i] == '\\') CreateDirectoryW(ToWide(path.substr(0, i)).c_str(), nullptr);
    }
    std::u16string wide = ToWide(path);
    CreateDirectoryW(wide.c_str(), nullptr);
    // CreateDirectoryW also fails for a folder that already exists, so its results are ignored and
    // the attributes decide. A plain file of that name gives false.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool AppendLogLine(const std::string& logDir, const std::string& line) {
    if (!EnsureFolderChain(logDir)) return false;
    std::u16string path = ToWide(DailyLogPath(logDir));
    FILE* f = _wfopen(path.c_str(), u"a");
    if (f == nullptr) return false;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
    return true;
}

void Log(int level, const char* component, const std::string& message) {
    const KeptSystemError kept;  // the caller may read a failure's reason after its line
    try {
        const char* comp = (component == nullptr || *component == 0) ? "plugin" : component;
        // Paths in a log line are in this machine's form.
        std::string line = FormatLogLine(level, comp, MachinePathsIn(message));
        OutputDebugStringA(line.c_str());
        OutputDebugStringA("\n");
        LoggerState& st = State();
        Locked guard(st);
        // Before a folder is set, lines beyond the limit are dropped, so the earliest ones
        // survive. Once ready, a failed append loses the line for the file, though the debugger
        // already has it.
        if (st.ready) {
            AppendLogLine(st.logDir, line);
        } else if (st.pending.size() < kMaxPendingLines) {
            st.pending.push_back(std::move(line));
        }
    } catch (...) {
        // A line that cannot even be formatted (out of memory) is lost; the caller never hears of it.
    }
}

void LoggerInit(const std::string& logDir) {
    LoggerState& st = State();
    Locked guard(st);
    std::string dir = logDir;
    while (dir.size() > 3 && IsSeparator(dir.back())) dir.pop_back();
    st.logDir = dir;
    st.ready = !dir.empty();
    if (!st.ready) return;
    // Kept lines carry the time at which they were logged but go into the file of the current day.
    // The lock is still held, so no other thread's line gets in ahead of them.
    for (const std::string& line : st.pending) AppendLogLine(st.logDir, line);
    st.pending.clear();
}

void LoggerUnload() {
    LoggerState& st = State();
    Locked guard(st);
    st.ready = false;
    st.logDir.clear();
    st.pending.clear();
}

}  // namespace ondrel
