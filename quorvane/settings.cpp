/*
 * Builds the plug-in's settings record and hands out one shared copy. GetSettings creates it under
 * a lock, and LoadSettings fills it in layers, a later one overriding an earlier: defaults and
 * paths derived from the module's own folder, then one ini file, then environment variables. The
 * file is found through those derived folders, so they have to be worked out first. Numbers pass
 * through a lenient reader, and results that are too small are raised to a floor or ignored.
 */
#include "quorvane/settings.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/win32/win32.h"
#include "quorvane/shell_text.h"

namespace ondrel {

const char kDefaultFrontendUrl[] = "https://ondrel.tollmere.com/assistant/";

namespace {

std::mutex g_settingsLock;
std::unique_ptr<PluginSettings> g_settings;

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The way atoi reads: blanks, a sign, digits up to the first other character; 0 without digits.
std::int32_t ReadDecimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Holding at 2147483648, one past the positive maximum, keeps further digits from
        // overflowing and still lets "-2147483648" come out exactly; a positive value is brought
        // down to 2147483647 below.
        if (value > 0x7FFFFFFFll) value = 0x80000000ll;  // out of range: held at the bound
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFll) value = 0x7FFFFFFFll;
    return static_cast<std::int32_t>(value);
}

// A key present with an empty value counts as unset, so "logDir=" leaves the earlier value
// standing.
void ApplyIfSet(const std::map<std::string, std::string>& map, const char* key, std::string& field) {
    auto it = map.find(key);
    if (it != map.end() && !it->second.empty()) field = it->second;
}

}  // namespace

std::string WideToUtf8(const std::u16string& wide) {
    std::size_t n = wide.find(u'\0');
    if (n == std::u16string::npos) n = wide.size();
    if (n == 0) return std::string();
    // The first call measures and the second writes. With an explicit length no terminator is
    // counted or written, so the string is exactly as long as the text: U+00E9 gives 2 bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(n), &out[0], size, nullptr, nullptr);
    return out;
}

std::u16string Utf8ToWide(const std::string& utf8) {
    std::size_t n = utf8.find('\0');
    if (n == std::string::npos) n = utf8.size();
    if (n == 0) return std::u16string();
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(n), nullptr, 0);
    if (size <= 0) return std::u16string();
    std::u16string out(static_cast<std::size_t>(size), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(n), &out[0], size);
    return out;
}

std::string TrimSpaces(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && IsBlank(static_cast<unsigned char>(text[first]))) ++first;
    std::size_t last = text.size();
    while (last > first && IsBlank(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

std::string GetEnvUtf8(const std::u16string& name) {
    WCHAR buffer[2048];
    const DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, 2048);
    // On success the count leaves out the terminator, so it is at most 2047; when the buffer is
    // too small the call returns the size it needs, so 2048 or more means no usable value was
    // read.
    if (n == 0 || n >= 2048) return std::string();
    return TrimSpaces(WideToUtf8(std::u16string(buffer, n)));
}

std::string ModuleFolder() {
    HMODULE module = nullptr;
    // The function's own address picks out the module that contains it, which need not be the
    // process's executable. The unchanged-refcount flag means no reference is taken, so none has
    // to be released.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFolder), &module))
        return std::string();
    WCHAR name[260];
    const DWORD n = GetModuleFileNameW(module, name, 260);
    if (n == 0 || n >= 260) return std::string();
    const std::u16string path(name, n);
    const std::size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return std::string();
    return WideToUtf8(path.substr(0, slash + 1));
}

std::string ParentFolder(const std::string& folder) {
    if (folder.size() < 2) return folder;
    // The search starts one before the last character, so a trailing separator is not taken for
    // the parent's: "C:\A\bin\" gives "C:\A\", while "C:\" has no earlier separator and comes back
    // unchanged.
    for (std::size_t i = folder.size() - 1; i-- > 0;)
        if (IsSeparator(folder[i])) return folder.substr(0, i + 1);
    return folder;
}

std::string LastFolderName(const std::string& folder) {
    if (folder.size() < 2) return std::string();
    std::size_t start = 0;
    for (std::size_t i = folder.size() - 1; i-- > 0;)
        if (IsSeparator(folder[i])) {
            start = i + 1;
            break;
        }
    // The final character is dropped as the separator, so the folder must end with one:
    // "C:\A\Bin\" gives "bin".
    return LowerAscii(folder.substr(start, folder.size() - 1 - start));
}

std::string PathToFileUrl(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return "file:///" + out;
}

std::map<std::string, std::string> ReadIniFile(const std::string& path) {
    std::map<std::string, std::string> map;
    FILE* file = _wfsopen(Utf8ToWide(path).c_str(), u"rb", _SH_DENYNO);
    if (file == nullptr) return map;
    std::string content;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    std::fclose(file);
    std::size_t begin = 0;
    bool first = true;
    while (begin <= content.size()) {
        std::size_t end = content.find('\n', begin);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(begin, end - begin);
        // Stepping past the newline, or past the end when there is none, also ends the loop for a
        // last line that leaves through continue.
        begin = end + 1;
        if (first && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        line = TrimSpaces(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        map[TrimSpaces(line.substr(0, eq))] = TrimSpaces(line.substr(eq + 1));
        if (end == content.size()) break;
    }
    return map;
}

void LoadSettings(PluginSettings& s) {
    s = PluginSettings();
    s.moduleDir = ModuleFolder();
    // With the module in "C:\S\P\bin\", pluginDir is "C:\S\P\" and installDir "C:\S\"; without the
    // bin level, the module's folder is itself pluginDir.
    s.pluginDir = LastFolderName(s.moduleDir) == "bin" ? ParentFolder(s.moduleDir) : s.moduleDir;
    s.installDir = ParentFolder(s.pluginDir);

    std::map<std::string, std::string> map = ReadIniFile(s.installDir + "settings.ini");
    // The second file is a fallback, not a merge: it is read only when the first is missing or
    // yields no pairs.
    if (map.empty()) map = ReadIniFile(s.pluginDir + "settings.ini");

    s.frontendUrl = kDefaultFrontendUrl;
    s.testUrl = PathToFileUrl(s.installDir + "web\\test\\index.html");
    const std::string localAppData = GetEnvUtf8(u"LOCALAPPDATA");
    s.logDir = !localAppData.empty() ? localAppData + "\\Tollmere\\Ondrel\\logs" : s.installDir + "logs";

    ApplyIfSet(map, "frontendUrl", s.frontendUrl);
    ApplyIfSet(map, "testUrl", s.testUrl);
    ApplyIfSet(map, "logDir", s.logDir);
    ApplyIfSet(map, "workDir", s.workDir);
    auto it = map.find("maxModelWindows");
    if (it != map.end() && !it->second.empty()) s.maxModelWindows = ReadDecimal(it->second);
    it = map.find("devMode");
    if (it != map.end() && it->second == "1") s.devMode = true;
    it = map.find("connectTimeoutSec");
    if (it != map.end() && !it->second.empty()) s.connectTimeoutSec = ReadDecimal(it->second);
    // The transfer bounds: a user may widen or narrow them; values that make no sense keep the defaults.
    it = map.find("maxPayloadMiB");
    // Widened to 64 bits before the shift: 2048 MiB is 2147483648 bytes, one more than a 32-bit
    // int holds. Text without leading digits reads as 0 and keeps the default.
    if (it != map.end() && ReadDecimal(it->second) > 0)
        s.maxPayloadBytes = static_cast<std::int64_t>(ReadDecimal(it->second)) << 20;
    it = map.find("maxOpenBatches");
    if (it != map.end() && ReadDecimal(it->second) > 0) s.maxOpenBatches = ReadDecimal(it->second);
    it = map.find("batchExpirySec");
    if (it != map.end() && ReadDecimal(it->second) > 0) s.batchExpirySec = ReadDecimal(it->second);

    std::string value = GetEnvUtf8(u"ONDREL_URL");
    if (!value.empty()) s.frontendUrl = value;
    value = GetEnvUtf8(u"ONDREL_TEST_URL");
    if (!value.empty()) s.testUrl = value;
    value = GetEnvUtf8(u"ONDREL_LOG_DIR");
    if (!value.empty()) s.logDir = value;
    value = GetEnvUtf8(u"ONDREL_WORK_DIR");
    if (!value.empty()) s.workDir = value;
    value = GetEnvUtf8(u"ONDREL_MAX_WINDOWS");
    if (!value.empty()) s.maxModelWindows = ReadDecimal(value);
    // The floor comes after both sources, so it catches a file or variable value such as "abc",
    // which reads as 0 and becomes 1.
    if (s.maxModelWindows < 1) s.maxModelWindows = 1;
    value = GetEnvUtf8(u"ONDREL_CONNECT_TIMEOUT");
    if (!value.empty()) s.connectTimeoutSec = ReadDecimal(value);
    if (s.connectTimeoutSec < 3) s.connectTimeoutSec = 3;
    value = GetEnvUtf8(u"ONDREL_AUTO_OPEN");
    if (value == "1" || value == "online") s.autoOpen = true;
    if (value == "test") s.autoOpen = s.autoOpenTest = true;
    if (GetEnvUtf8(u"ONDREL_DEV") == "1") s.devMode = true;
}

// The lock is held through loading, so concurrent first calls load once; LoadSettings must not
// call back into here, as the mutex is not recursive. The reference outlives the lock but not
// ForgetSettings, so callers must not keep it across that.
const PluginSettings& GetSettings() {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    if (!g_settings) {
        g_settings.reset(new PluginSettings());
        LoadSettings(*g_settings);
    }
    return *g_settings;
}

bool SettingsLoaded() {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_settings != nullptr;
}

void ForgetSettings() {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings.reset();
}

}  // namespace ondrel
