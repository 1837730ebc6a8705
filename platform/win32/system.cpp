// Errors, module paths, environment, clock and debugger output.
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "platform/win32/win32_internal.h"
#include "platform/win32/win32_sim.h"

namespace {

// Each thread has its own value, so a failure in one thread never overwrites the error another is
// about to read.
thread_local DWORD t_lastError = 0;

std::mutex g_mutex;  // guards the module override, the debug capture and the environment
std::string g_moduleOverride;
std::string g_debugOutput;

// The clock state is held in atomics rather than under g_mutex, so the time functions can read it
// without taking a lock.
std::atomic<bool> g_virtual{false};
std::atomic<long long> g_virtualMs{0};
std::atomic<int> g_offsetMinutes{0};

std::string ExecutablePath() {
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failed or empty read gives an empty string, which callers have to expect.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last in
    // the shifted year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4
    // * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Subtracting 399 from a negative year makes the division round down, so yoe stays within 0 to
    // 399 for years before zero too.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

namespace win32sim {
namespace detail {

std::string WideToUtf8(const WCHAR* wide) {
    if (wide == nullptr || *wide == 0) return std::string();
    // A length of -1 converts up to and including the terminating zero, so n counts that zero as
    // well. The string is made n bytes long to take it and then cut back by one.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::u16string Utf8ToWide(const std::string& s) {
    if (s.empty()) return std::u16string();
    // With an explicit length no terminator is converted or counted, so the result has exactly n
    // units and nothing is trimmed afterwards. The empty string returns early because a length of
    // 0 is an invalid argument to the conversion.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

std::string NativePath(const char* path) {
    // A null path becomes the empty string, so callers need to test only for emptiness.
    std::string out = path ? path : "";
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string NativePathW(const WCHAR* path) { return NativePath(WideToUtf8(path).c_str()); }

// Translates an errno value into the thread's last error. Zero clears the error, and a value
// without a case of its own is reported as access denied.
void SetErrorFromErrno(int err) {
    switch (err) {
        case 0: SetLastError(ERROR_SUCCESS); break;
        case ENOENT: SetLastError(ERROR_FILE_NOT_FOUND); break;
        case ENOTDIR: SetLastError(ERROR_PATH_NOT_FOUND); break;
        case EEXIST: SetLastError(ERROR_ALREADY_EXISTS); break;
        case ENOMEM: SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
        case EINVAL: SetLastError(ERROR_INVALID_PARAMETER); break;
        case ENOSPC: SetLastError(ERROR_DISK_FULL); break;
        case EFBIG: SetLastError(ERROR_FILE_TOO_LARGE); break;
        default: SetLastError(ERROR_ACCESS_DENIED); break;
    }
}

}  // namespace detail

void SetVirtualClock(std::int64_t unixMilliseconds, int utcOffsetMinutes) {
    // The time and the offset are stored before the switch is turned on, so a thread that sees the
    // clock go from real to virtual also sees the values that belong to it.
    g_virtualMs.store(unixMilliseconds);
    g_offsetMinutes.store(utcOffsetMinutes);
    g_virtual.store(true);
}

// This moves the stored time whether or not the virtual clock is active; a later SetVirtualClock
// overwrites it.
void AdvanceVirtualClock(std::int64_t milliseconds) { g_virtualMs.fetch_add(milliseconds); }

void UseRealClock() {
    g_virtual.store(false);
    // With the offset back at zero, VirtualLocalToUnixSeconds treats its arguments as UTC.
    g_offsetMinutes.store(0);
}

bool VirtualClockActive() { return g_virtual.load(); }

std::int64_t NowUnixMilliseconds() {
    if (g_virtual.load()) return g_virtualMs.load();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t VirtualLocalToUnixSeconds(int year, int month, int day, int hour, int minute, int second) {
    // The offset is subtracted here and added in _localtime64_s, so the two are inverses under the
    // virtual clock. With an offset of 480 minutes, 1970-01-01 08:00:00 gives 28800 - 28800 = 0.
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second - static_cast<std::int64_t>(g_offsetMinutes.load()) * 60;
}

void SetModuleFileNameOverride(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_moduleOverride = path;
}

std::string TakeDebugOutput() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string out;
    // Swapping with an empty string hands over the captured text and clears the capture in one
    // step under the lock, so text added by another thread is neither lost nor returned twice.
    out.swap(g_debugOutput);
    return out;
}

}  // namespace win32sim

using win32sim::detail::Utf8ToWide;
using win32sim::detail::WideToUtf8;

namespace {

struct LoadedLibrary {
    void* handle;  // dlopen's
    HMODULE base;  // the module handle: its load address, as dladdr answers it
};
// Holds one entry for each successful LoadLibraryW, so a library loaded twice is listed twice.
// FreeLibrary removes one entry per call, which keeps the list in step with dlopen's own reference
// count.
std::vector<LoadedLibrary> g_loaded;  // guarded by g_mutex

// Modules other programs' code would have loaded into the process (a service module of another product).
struct SimulatedModule {
    std::string folded;
    std::string name;
    HMODULE handle;
};
std::vector<SimulatedModule> g_simulatedModules;  // guarded by g_mutex
// Only the addresses matter: each simulated module gets one byte as its unique handle, which
// limits their number to 64. They lie in this program's own data, so they cannot equal the address
// of a separately loaded library.
char g_simulatedModuleBytes[64];                  // their handles point in here

// Only A to Z are changed. Bytes of multi-byte UTF-8 characters pass through untouched, so names
// differing in the case of other letters stay different.
std::string FoldAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The system appends ".dll" to a module name without an extension.
std::string ModuleFileKey(const std::string& name) {
    // Both separators end the folder part, so "C:\Tools\Foo" gives "foo.dll", while
    // "/lib/libm.so.6" already has a dot and gives "libm.so.6".
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    if (base.find('.') == std::string::npos) base += ".dll";
    return FoldAscii(base);
}

// Shared libraries are linked at address 0, so their load bias is the address dladdr names them by.
HMODULE ModuleBaseOf(void* handle) {
    struct link_map* map = nullptr;
    // The link map's l_addr is the same load bias that dl_iterate_phdr reports as dlpi_addr, so a
    // module has one handle whether it was loaded here or found by name. If dlinfo fails, dlopen's
    // handle stands in.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) return reinterpret_cast<HMODULE>(map->l_addr);
    return static_cast<HMODULE>(handle);
}

struct NameSearch {
    std::string key;
    HMODULE found;
};

// Callback for dl_iterate_phdr: returning 0 goes on to the next object and 1 ends the walk with
// the match stored in search. Objects without a name, as glibc reports the main program, are
// passed over.
int VisitLoadedObject(struct dl_phdr_info* info, size_t, void* data) {
    NameSearch* search = static_cast<NameSearch*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0) return 0;
    if (ModuleFileKey(info->dlpi_name) != search->key) return 0;
    search->found = reinterpret_cast<HMODULE>(info->dlpi_addr);
    return 1;
}

HMODULE LoadedModuleNamed(const std::string& name) {
    if (name.empty()) return nullptr;
    NameSearch search{ModuleFileKey(name), nullptr};
    {
        // Simulated modules are looked at first and so hide a real library of the same name. The
        // lock ends with this block and is not held while the loader walks its own list.
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const SimulatedModule& m : g_simulatedModules)
            if (m.folded == search.key) return m.handle;
    }
    dl_iterate_phdr(&VisitLoadedObject, &search);
    return search.found;
}

}  // namespace

namespace win32sim {

void SimulateLoadedModule(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Comparing folded keys makes a repeated name a no-op, even when its case or folder differs.
    // Names beyond the capacity of the handle array are ignored.
    const std::string key = ModuleFileKey(name);
    for (const SimulatedModule& m : g_simulatedModules)
        if (m.folded == key) return;
    if (g_simulatedModules.size() >= sizeof g_simulatedModuleBytes) return;
    // The handle is computed from the list's size before the new entry is added, so the first
    // module gets byte 0, the second byte 1, and so on.
    g_simulatedModules.push_back(
        SimulatedModule{key, name, reinterpret_cast<HMODULE>(g_simulatedModuleBytes + g_simulatedModules.size())});
}

void ForgetSimulatedModules() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_simulatedModules.clear();
}

}  // namespace win32sim

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

DWORD FormatMessageA(DWORD dwFlags, const void*, DWORD dwMessageId, DWORD, char* lpBuffer, DWORD nSize, void*) {
    // Only system messages written to a buffer of the caller's are supported; the source, language
    // and argument parameters are ignored.
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    static const struct {
        DWORD code;
        const char* text;
    } kTexts[] = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
        {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
        {ERROR_FILE_EXISTS, "The file exists."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
    };
    for (const auto& t : kTexts) {
        if (t.code != dwMessageId) continue;
        const std::string text = std::string(t.text) + "\r\n";
        // The buffer must hold the text, the line break and the terminating zero, but the returned
        // length leaves out the zero. "The file exists." is 16 characters, so it needs a buffer of
        // 19 and returns 18.
        if (text.size() + 1 > nSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
        return static_cast<DWORD>(text.size());
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

// ---- Modules ---------------------------------------------------------------------------------------------

static BOOL ModuleFromAddress(const void* address, HMODULE* phModule) {
    // dladdr accepts any address within a loaded object and answers that object's base, so a
    // pointer to a function or a static variable is enough to name its module.
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *phModule = static_cast<HMODULE>(info.dli_fbase);
    return TRUE;
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR lpModuleName, HMODULE* phModule) {
    if (phModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    // With this flag the name parameter is really an address and must not be read as text. The
    // output was set to null beforehand, so every later failure leaves a null handle.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) return ModuleFromAddress(lpModuleName, phModule);
    // A null name answers the module this code is linked into, found through the address of one of
    // its own functions.
    if (lpModuleName == nullptr) return ModuleFromAddress(reinterpret_cast<const void*>(&ExecutablePath), phModule);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR lpModuleName, HMODULE* phModule) {
    // The address case is handed on before anything treats the pointer as a wide string. The
    // narrow version also does the null check on phModule for the two cases passed to it.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
        return GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(lpModuleName), phModule);
    if (lpModuleName == nullptr) return GetModuleHandleExA(flags, nullptr, phModule);
    if (phModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = LoadedModuleNamed(WideToUtf8(lpModuleName));
    if (*phModule == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    std::string path = win32sim::detail::NativePathW(lpLibFileName);
    const std::string key = ModuleFileKey(path);
    // These system libraries are provided by the module containing this code, so its own path is
    // opened instead. GetProcAddress can then find the functions exported here under plain C
    // names, such as CoInitializeEx.
    if (key == "ole32.dll" || key == "user32.dll" || key == "kernel32.dll") {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &self) && self.dli_fname) path = self.dli_fname;
    }
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A bare name is looked for beside the executable, as the system's search starts there.
    std::string file = path;
    // Given a separator, dlopen uses the path as it is. For a bare name and an executable
    // "/opt/app/run", the prefix up to the last slash gives "/opt/app/" followed by the name.
    if (file.find('/') == std::string::npos) {
        const std::string exe = ExecutablePath();
        file = exe.substr(0, exe.rfind('/') + 1) + file;
    }
    // dlopen runs before g_mutex is taken because it runs the library's initializers. One of those
    // calling a function here that locks the mutex would otherwise deadlock, since the mutex is
    // not recursive.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loaded.push_back(LoadedLibrary{handle, ModuleBaseOf(handle)});
    return g_loaded.back().base;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // dlsym needs dlopen's handle, not the load address callers hold, so the address is
        // translated through the list. A module that did not come from LoadLibraryW has no entry
        // and is refused as an invalid handle.
        for (const LoadedLibrary& l : g_loaded)
            if (l.base == hModule) handle = l.handle;
    }
    if (handle == nullptr || lpProcName == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = dlsym(handle, lpProcName);
    if (symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD) { return LoadLibraryW(lpLibFileName); }

namespace {
// COM starts are counted per thread, so each thread must balance its own CoInitializeEx and
// CoUninitialize calls.
thread_local int t_comStarts = 0;
struct NamedMutex {
    std::string name;
    int handles = 0;
};
std::vector<NamedMutex> g_mutexes;          // guarded by g_mutex
std::vector<std::string> g_foreignMutexes;  // held by other simulated processes
// A mutex's handle carries its name; a process's handle, and an unnamed mutex's, an empty one.
struct MutexHandle {
    std::string name;
};
}  // namespace

extern "C" long CoInitializeEx(void*, DWORD coInit) {
    // Any other threading mode is refused without changing the count, so a failed start must not
    // be matched by CoUninitialize.
    if (coInit != COINIT_APARTMENTTHREADED) return static_cast<long>(0x80010106u);
    // The first start on a thread returns 0 and later ones return 1. Both succeed and both need a
    // matching CoUninitialize.
    return t_comStarts++ == 0 ? 0 : 1;
}

extern "C" void CoUninitialize() {
    if (t_comStarts > 0) --t_comStarts;
}

// malloc may answer null for a size of zero, which a caller would take for lack of memory, so at
// least one byte is requested.
extern "C" void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
extern "C" void CoTaskMemFree(void* memory) { std::free(memory); }

HANDLE CreateMutexW(void*, BOOL, LPCWSTR name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string n = name ? WideToUtf8(name) : std::string();
    // A name held by a simulated other process counts as existing even when this process has not
    // opened it yet.
    bool exists = std::find(g_foreignMutexes.begin(), g_foreignMutexes.end(), n) != g_foreignMutexes.end();
    if (!n.empty()) {
        auto it = std::find_if(g_mutexes.begin(), g_mutexes.end(), [&](const NamedMutex& m) { return m.name == n; });
        if (it != g_mutexes.end()) {
            exists = true;
            // Each open of a name adds a handle, and the name lives until the last one is closed.
            // Opening "A" twice gives a count of 1 with ERROR_SUCCESS, then 2 with
            // ERROR_ALREADY_EXISTS.
            ++it->handles;
        } else {
            g_mutexes.push_back(NamedMutex{n, 1});
        }
    }
    // The last error is set on success too, because a handle is returned either way and this is
    // how the caller learns whether the name was already taken. The caller owns the handle and
    // ends it with CloseHandle.
    SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return new MutexHandle{n};
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    // For kill, an id of 0 means the caller's process group, and values above 0x7fffffff would
    // turn negative and also address groups. Both are refused before the call.
    if (processId == 0 || processId > 0x7fffffffu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but
    // may not be signalled, hence access denied rather than an invalid id.
    if (::kill(static_cast<pid_t>(processId), 0) != 0) {
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new MutexHandle{std::string()};
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == nullptr) return FALSE;
    // The handle must be one that CreateMutexW or OpenProcess returned and is deleted here, so it
    // may be closed only once.
    MutexHandle* h = static_cast<MutexHandle*>(handle);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Process handles and unnamed mutexes carry an empty name, which is never entered in
    // g_mutexes. They match nothing here and are simply deleted.
    auto it = std::find_if(g_mutexes.begin(), g_mutexes.end(), [&](const NamedMutex& m) { return m.name == h->name; });
    if (it != g_mutexes.end() && --it->handles == 0) g_mutexes.erase(it);
    delete h;
    return TRUE;
}

namespace win32sim {
// Makes CreateMutexW report the name as already existing until ReleaseOtherProcessMutexes clears
// all such names together.
void HoldMutexInOtherProcess(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_foreignMutexes.push_back(name);
}
void ReleaseOtherProcessMutexes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_foreignMutexes.clear();
}
int ComInitializations() { return t_comStarts; }
}  // namespace win32sim

BOOL FreeLibrary(HMODULE hModule) {
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_loaded.begin(); it != g_loaded.end(); ++it) {
            if (it->base != hModule) continue;
            handle = it->handle;
            // The entry is removed under the lock and the library closed after it, since dlclose
            // may run the library's cleanup code, which could call back into functions that take
            // g_mutex.
            g_loaded.erase(it);
            break;
        }
    }
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return dlclose(handle) == 0 ? TRUE : FALSE;
}

// Finds the path behind a module handle in a fixed order: a simulated module's name, then the
// override, then the real path. A set override therefore answers for every handle that is not
// simulated, null included.
static bool ModulePath(HMODULE hModule, std::string* path) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const SimulatedModule& m : g_simulatedModules)
            if (m.handle == hModule) {
                *path = m.name;
                return true;
            }
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_moduleOverride.empty()) {
            *path = g_moduleOverride;
            return true;
        }
    }
    Dl_info info{};
    std::string exe = ExecutablePath();
    if (hModule == nullptr) {
        *path = exe;
        return !exe.empty();
    }
    if (dladdr(hModule, &info) == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    // The main program is reported under the name it was started with; answer its full path.
    if (info.dli_fname == nullptr || info.dli_fname[0] != '/') *path = exe;
    else *path = info.dli_fname;
    return !path->empty();
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (!ModulePath(hModule, &path)) return 0;
    if (nSize == 0 || lpFilename == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path that does not fit is cut to nSize - 1 bytes and terminated, and nSize is returned. A
    // complete path always returns less than nSize, so callers detect a cut by comparing the two:
    // 10 bytes need an nSize of 11.
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    std::string path;
    if (!ModulePath(hModule, &path)) return 0;
    const std::u16string wide = Utf8ToWide(path);
    if (nSize == 0 || lpFilename == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Sizes are counted in UTF-16 units, not bytes, so the path is converted before it is compared
    // with nSize.
    if (wide.size() >= nSize) {
        std::copy(wide.begin(), wide.begin() + (nSize - 1), lpFilename);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::copy(wide.begin(), wide.end(), lpFilename);
    lpFilename[wide.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

// ---- Environment -----------------------------------------------------------------------------------------

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    const std::string name = WideToUtf8(lpName);
    std::u16string value;
    {
        // The lock covers both the lookup and the conversion, because getenv returns a pointer
        // into the environment that a concurrent SetEnvironmentVariableW could invalidate.
        std::lock_guard<std::mutex> lock(g_mutex);
        const char* raw = name.empty() ? nullptr : std::getenv(name.c_str());
        if (raw == nullptr) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        value = Utf8ToWide(raw);
    }
    // An empty value returns 0 just as a missing variable does; the last error, ERROR_SUCCESS here
    // and ERROR_ENVVAR_NOT_FOUND there, tells them apart.
    if (value.empty()) {
        if (lpBuffer && nSize > 0) lpBuffer[0] = 0;
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
    // When the buffer is too small the result includes the terminating zero, but after a copy it
    // does not. For "abc" that is 4 as the size needed and 3 as the length written.
    if (lpBuffer == nullptr || value.size() + 1 > nSize) return static_cast<DWORD>(value.size() + 1);
    std::copy(value.begin(), value.end(), lpBuffer);
    lpBuffer[value.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value.size());
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::u16string path;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The first of these variables that is set and not empty wins; the folder is not checked
        // for existence.
        for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
            const char* raw = std::getenv(name);
            if (raw && *raw) {
                path = Utf8ToWide(raw);
                break;
            }
        }
    }
    if (path.empty()) path = u"/tmp";
    // The result ends in a separator, so callers can append a file name directly. The fallback
    // becomes "/tmp/", which returns 5 when copied and 6 when the buffer is too small.
    if (path.back() != u'\\' && path.back() != u'/') path += u'/';
    if (lpBuffer == nullptr || path.size() + 1 > nBufferLength) return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), lpBuffer);
    lpBuffer[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
    const std::string name = WideToUtf8(lpName);
    if (name.empty() || name.find('=') != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null value removes the variable, while an empty string keeps it set with an empty value.
    // The final 1 lets setenv replace an existing value.
    const int rc = lpValue == nullptr ? unsetenv(name.c_str()) : setenv(name.c_str(), WideToUtf8(lpValue).c_str(), 1);
    if (rc != 0) {
        win32sim::detail::SetErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

// ---- Time ------------------------------------------------------------------------------------------------

__time64_t _time64(__time64_t* destTime) {
    const __time64_t now = static_cast<__time64_t>(win32sim::NowUnixMilliseconds() / 1000);
    if (destTime) *destTime = now;
    return now;
}

errno_t _localtime64_s(struct tm* tmDest, const __time64_t* sourceTime) {
    if (tmDest == nullptr || sourceTime == nullptr || *sourceTime < 0) {
        // Filling the structure with 0xFF bytes sets its int fields to -1, so a caller that
        // ignores the error does not find a plausible date.
        if (tmDest) std::memset(tmDest, 0xFF, sizeof(*tmDest));
        return EINVAL;
    }
    if (g_virtual.load()) {
        // Under the virtual clock the offset is added and the result split as UTC, so the host's
        // time zone has no influence. With an offset of 330 minutes, time 0 becomes 05:30.
        const time_t shifted = static_cast<time_t>(*sourceTime + static_cast<long long>(g_offsetMinutes.load()) * 60);
        if (gmtime_r(&shifted, tmDest) == nullptr) return EINVAL;
        tmDest->tm_isdst = 0;
        return 0;
    }
    const time_t t = static_cast<time_t>(*sourceTime);
    return localtime_r(&t, tmDest) ? 0 : EINVAL;
}

void GetLocalTime(SYSTEMTIME* st) {
    if (st == nullptr) return;
    // The clock is read once and both the seconds and the milliseconds come from that reading; a
    // second reading could fall into the next second and pair values that do not belong together.
    const std::int64_t ms = win32sim::NowUnixMilliseconds();
    const __time64_t secs = ms / 1000;
    struct tm local {};
    _localtime64_s(&local, &secs);
    // struct tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
    // months from 1.
    st->wYear = static_cast<WORD>(local.tm_year + 1900);
    st->wMonth = static_cast<WORD>(local.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    st->wDay = static_cast<WORD>(local.tm_mday);
    st->wHour = static_cast<WORD>(local.tm_hour);
    st->wMinute = static_cast<WORD>(local.tm_min);
    st->wSecond = static_cast<WORD>(local.tm_sec);
    st->wMilliseconds = static_cast<WORD>(ms % 1000);
}

DWORD GetTickCount() {
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days. Intervals come out
    // right across one wrap if the values are subtracted as unsigned numbers.
    if (g_virtual.load()) return static_cast<DWORD>(g_virtualMs.load());
    using namespace std::chrono;
    // The steady clock is used so that a change of the system's date does not make the tick count
    // jump.
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- Debugger --------------------------------------------------------------------------------------------

void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Text is appended with no separator and collects until TakeDebugOutput fetches it.
    g_debugOutput += text;
}
