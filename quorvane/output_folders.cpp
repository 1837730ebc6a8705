#include "quorvane/output_folders.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "brimlet/core/temp_sweep.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/find_files.h"
#include "platform/win32/replace_file.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_shell_folders.h"
#include "quorvane/plugin_log.h"
#include "quorvane/settings.h"

namespace ondrel {

namespace {

// Invalid UTF-8 converts to nothing, so a broken name ends as the fall-back name, never as a mangled path.
std::u16string ToWide(const std::string& utf8) {
    if (utf8.empty()) return std::u16string();
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return std::u16string();
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string ToUtf8(const std::u16string& wide) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::u16string WideUntilNul(const ProCharType* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return std::u16string(text, n);
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool KeptInModelName(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsDigit(c) || c == u'-' || c == u'_' ||
           (c >= 0x4E00 && c <= 0x9FFF);
}

bool IsStrippedExtension(const std::u16string& ext) {
    if (ext.empty()) return false;
    bool digits = true;
    for (char16_t c : ext) digits = digits && IsDigit(c);
    if (digits) return true;
    static const char16_t* const kKnown[] = {u"prt", u"asm", u"step", u"stp", u"igs", u"iges", u"json"};
    for (const char16_t* k : kKnown) {
        if (ext == k) return true;
    }
    return false;
}

void LocalTimeFields(int fields[6]) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    fields[0] = t.wYear;
    fields[1] = t.wMonth;
    fields[2] = t.wDay;
    fields[3] = t.wHour;
    fields[4] = t.wMinute;
    fields[5] = t.wSecond;
}

// The settings' work folder. Until the plug-in has loaded its settings record (a runner or a test driving
// the engine without the plug-in's start-up), the record's environment override is its only source.
std::string WorkFolderSetting() {
    if (SettingsLoaded()) return GetSettings().workDir;
    return GetEnvUtf8(u"ONDREL_WORK_DIR");
}

bool CopyToBuffer(const std::u16string& text, ProCharType* buffer, std::size_t capacity) {
    std::memset(buffer, 0, capacity * sizeof(ProCharType));
    if (text.size() + 1 > capacity) return false;
    std::memcpy(buffer, text.data(), text.size() * sizeof(ProCharType));
    return true;
}

// LOCALAPPDATA (else "C:\Temp") + "\Tollmere\Ondrel", the two levels below the base created.
std::u16string PluginAppDataFolder() {
    ProCharType buffer[kShellPathSize] = {};
    DWORD n = GetEnvironmentVariableW(u"LOCALAPPDATA", buffer, kShellPathSize);
    std::u16string path = (n >= 1 && n <= 259) ? std::u16string(buffer, n) : std::u16string(u"C:\\Temp");
    path += u"\\Tollmere";
    CreateDirectoryW(path.c_str(), nullptr);
    path += u"\\Ondrel";
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

}  // namespace

std::string AppDataSubdir(const std::string& leaf) {
    std::u16string path = PluginAppDataFolder() + u"\\" + ToWide(leaf);
    CreateDirectoryW(path.c_str(), nullptr);
    return ToUtf8(path) + "\\";
}

std::string OutputRoot() {
    std::string root = WorkFolderSetting();
    if (!root.empty()) {
        root = EnsureTrailingSlash(root);
    } else {
        ProCharType desktop[kShellPathSize] = {};
        if (SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop) == S_OK && desktop[0] != 0) {
            root = EnsureTrailingSlash(ToUtf8(WideUntilNul(desktop, kShellPathSize))) + "Ondrel\\";
        } else {
            root = AppDataSubdir("output");
        }
    }
    CreateDirectoryChain(root);
    return root;
}

std::string TodayOutputDir() {
    std::string folder = OutputRoot() + "生成\\" + FormatLocalTime("%04d%02d%02d") + "\\";
    CreateDirectoryChain(folder);
    return folder;
}

void CreateDirectoryChain(const std::string& path) {
    std::u16string wide = ToWide(path);
    for (std::size_t i = 3; i <= wide.size(); ++i) {
        if (i == wide.size() || IsSeparator(wide[i])) CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
    }
}

std::string EnsureTrailingSlash(const std::string& path) {
    if (path.empty() || path.back() == '\\' || path.back() == '/') return path;
    return path + "\\";
}

std::string FormatLocalTime(const char* format) {
    int f[6];
    LocalTimeFields(f);
    char buffer[256];
    int n = std::snprintf(buffer, sizeof(buffer), format, f[0], f[1], f[2], f[3], f[4], f[5]);
    if (n < 0) return std::string();
    return std::string(buffer,
                       static_cast<std::size_t>(n) < sizeof(buffer) ? static_cast<std::size_t>(n) : sizeof(buffer) - 1);
}

std::string IntToString(int value) { return std::to_string(value); }

std::string ModelNameOf(ProMdl model) {
    // The host writes up to its own model-name size, so its answer lands in a buffer of that size.
    ProMdlName name = {};
    if (ProMdlMdlnameGet(model, name) != PRO_TK_NO_ERROR) return std::string();
    return ToUtf8(WideUntilNul(name, PRO_MDLNAME_SIZE));
}

std::string MakeModelName(const std::string& text) {
    std::u16string name = ToWide(text);
    std::size_t slash = name.find_last_of(u"\\/");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);

    for (int i = 0; i < 4; ++i) {
        std::size_t dot = name.rfind(u'.');
        if (name.empty() || dot == std::u16string::npos) break;
        std::u16string ext = name.substr(dot + 1);
        for (char16_t& c : ext) c = LowerAscii(c);
        if (!IsStrippedExtension(ext)) break;
        name.erase(dot);
    }

    for (char16_t& c : name) {
        if (!KeptInModelName(c)) c = u'_';
    }
    std::size_t start = 0;
    while (start < name.size() && (name[start] == u'_' || name[start] == u'-')) ++start;
    name.erase(0, start);
    // The sweeps of an output folder take a file named like the engine's own for one of them.
    name = WithoutEngineFileMarks(name);
    if (name.size() > static_cast<std::size_t>(kMaxMadeModelName)) name.resize(kMaxMadeModelName);
    if (name.empty()) return "vrel_model";
    return ToUtf8(name);
}

std::string CopyNameForModel(ProMdl model) {
    int f[6];
    LocalTimeFields(f);
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "_%02d%02d%02d", f[3], f[4], f[5]);
    const std::u16string wideSuffix = ToWide(suffix);

    std::u16string name = ToWide(ModelNameOf(model));
    const std::size_t n = name.size();
    if (n > 7 && name[n - 7] == u'_') {
        bool digits = true;
        for (std::size_t i = n - 6; i < n; ++i) digits = digits && IsDigit(name[i]);
        if (digits) name.erase(n - 7);
    }
    if (name.size() + wideSuffix.size() > static_cast<std::size_t>(kMaxMadeModelName)) {
        name.resize(kMaxMadeModelName - wideSuffix.size());
    }
    return ToUtf8(name + wideSuffix);
}

bool ModelInSession(const std::string& name, int modelType) {
    std::u16string wide = ToWide(name);
    if (wide.size() >= static_cast<std::size_t>(kShellModelNameSize)) return true;
    ShellModelName buffer;
    CopyToModelNameBuffer(wide, buffer);
    ProMdl model = nullptr;
    return ProMdlnameInit(buffer, modelType, &model) == PRO_TK_NO_ERROR;
}

bool FileGlobExists(const std::string& pattern) {
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(ToWide(pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

bool CheckModelNameForPath(const std::string& name, std::string* error) {
    auto refuse = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (name.empty()) return refuse("模型名为空");
    std::u16string wide = ToWide(name);
    if (wide.empty()) return refuse("模型名不是合法的 UTF-8");
    if (wide.find_first_of(u"\\/") != std::u16string::npos) return refuse("模型名含路径分隔符：" + name);
    if (wide.find(u"..") != std::u16string::npos) return refuse("模型名含“..”：" + name);
    if (wide.find(u':') != std::u16string::npos) return refuse("模型名含盘符：" + name);
    if (NamedLikeEngineFile(wide)) return refuse("模型名像引擎自己的临时文件：" + name);
    for (char16_t c : wide) {
        if (c < 0x20 || std::u16string(u"<>\"|?*").find(c) != std::u16string::npos) {
            return refuse("模型名含文件名不允许的字符：" + name);
        }
    }
    if (error) error->clear();
    return true;
}

namespace {

bool NameTaken(const std::string& folder, const std::string& candidate) {
    return ModelInSession(candidate, PRO_MDL_PART) || ModelInSession(candidate, PRO_MDL_ASSEMBLY) ||
           FileGlobExists(folder + candidate + ".prt*") || FileGlobExists(folder + candidate + ".asm*") ||
           FileGlobExists(folder + candidate);
}

// A free name is claimed in the folder, so that a run beside this one cannot take it before this one's files
// are there. It is tested again once claimed: a run that has just put its files there has given up its claim.
// The claim is made in one letter case, as names are told apart without it. A folder that cannot take a claim
// leaves the name as the tests found it.
bool ClaimFreeName(const std::string& folder, const std::string& candidate) {
    if (NameTaken(folder, candidate)) return false;
    std::string claim = folder + candidate;
    for (std::size_t i = folder.size(); i < claim.size(); ++i)
        if (claim[i] >= 'A' && claim[i] <= 'Z') claim[i] = static_cast<char>(claim[i] - 'A' + 'a');
    if (!filewrite::ClaimName(claim)) return errno != EEXIST;
    if (!NameTaken(folder, candidate)) return true;
    filewrite::ReleaseClaim(claim);
    return false;
}

}  // namespace

std::string UniqueModelName(const std::string& folder, const std::string& givenBase) {
    std::string base = givenBase;
    std::string why;
    if (!CheckModelNameForPath(base, &why)) {
        base = MakeModelName(givenBase);
        Log(kLogWarn, "creo.model", "model_name_replaced reason=" + why + " name=" + base);
    }
    const std::u16string wideBase = ToWide(base);
    std::string candidate = base;
    for (int n = 2;; ++n) {
        if (ClaimFreeName(folder, candidate)) return candidate;
        const std::u16string suffix = u"_" + ToWide(IntToString(n));
        std::u16string stem = wideBase;
        if (stem.size() + suffix.size() > static_cast<std::size_t>(kMaxMadeModelName)) {
            stem.resize(kMaxMadeModelName - suffix.size());
        }
        candidate = ToUtf8(stem + suffix);
        if (n + 1 == 1000) return candidate;
    }
}

void ReleaseModelNames() { filewrite::ReleaseClaims(); }

int SweepAbandonedRuns() {
    const std::string root = OutputRoot();
    // The application-data folder of the plug-in is all its own; of the output root, which may be any folder
    // of the user's, only the top and the two folders the plug-in fills.
    return filewrite::SweepAbandonedWrites(root) + filewrite::SweepAbandonedModelsBelow(root + "生成") +
           filewrite::SweepAbandonedWritesBelow(root + "备份") +
           filewrite::SweepAbandonedWritesBelow(ToUtf8(PluginAppDataFolder()));
}

bool SaveModelInto(ProMdl model, const std::string& folder, std::string* error) {
    ProPath current = {};
    const bool haveCurrent = ProDirectoryCurrentGet(current) == PRO_TK_NO_ERROR;
    ShellPath target;
    if (!CopyToPathBuffer(ToWide(folder), target)) {
        if (error) *error = "目录路径过长";
        return false;
    }
    ProError st = ProDirectoryChange(target);
    if (st != PRO_TK_NO_ERROR) {
        if (error) *error = "ProDirectoryChange=" + IntToString(st);
        return false;
    }
    SetLastError(ERROR_SUCCESS);  // what an earlier call left there is not the save's reason
    st = ProMdlSave(model);
    const DWORD saveError = GetLastError();
    // An unknown former folder cannot be restored; changing to an empty path would only fail.
    if (haveCurrent) ProDirectoryChange(current);
    // The caller reads the save's reason, not what the change back left.
    SetLastError(saveError);
    if (st != PRO_TK_NO_ERROR) {
        if (error) *error = "ProMdlSave=" + IntToString(st);
        return false;
    }
    return true;
}

bool CopyToPathBuffer(const std::u16string& text, ShellPath buffer) {
    return CopyToBuffer(text, buffer, kShellPathSize);
}

bool CopyToModelNameBuffer(const std::u16string& text, ShellModelName buffer) {
    return CopyToBuffer(text, buffer, kShellModelNameSize);
}

}  // namespace ondrel
