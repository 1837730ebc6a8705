/*
 * Locates the folder of the module this code runs in, derives the deployment root from it, and
 * tests or reads small text files there. Nothing is cached, so a file added or removed while the
 * process runs counts from the next call.
 */
#include "common/deployment_root.h"

#include <cstdio>

#include "platform/win32/win32.h"

namespace {

std::string::size_type LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

}  // namespace

std::string GetPluginModuleDir() {
    HMODULE module = nullptr;
    // The function's own address selects the module, so inside a DLL this finds the DLL and not
    // the host program. The reference count stays unchanged, so no FreeLibrary is owed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&GetPluginModuleDir), &module))
        return std::string();
    char path[260];
    const DWORD n = GetModuleFileNameA(module, path, sizeof(path));
    // A path that does not fit returns the buffer size, so a cut-off path is refused rather than
    // used.
    if (n == 0 || n >= sizeof(path)) return std::string();
    const std::string full(path, n);
    const auto sep = LastSeparator(full);
    if (sep == std::string::npos) return std::string();
    return full.substr(0, sep);
}

std::string DeploymentRootOfModuleDir(const std::string& moduleDir) {
    if (moduleDir.empty()) return std::string();
    const auto sep = LastSeparator(moduleDir);
    if (sep == std::string::npos) return moduleDir;
    std::string last = moduleDir.substr(sep + 1);
    for (char& c : last)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // "C:\app\BIN" gives "C:\app"; "C:\app\x64" stays as it is.
    return last == "bin" ? moduleDir.substr(0, sep) : moduleDir;
}

std::string GetDeploymentRoot() { return DeploymentRootOfModuleDir(GetPluginModuleDir()); }

std::string ControlFilePath(const std::string& fileName, ControlPathForm form) {
    const std::string root = GetDeploymentRoot();
    if (root.empty() && form == ControlPathForm::CurrentDirWhenEmpty) return fileName;
    return root + "\\" + fileName;
}

bool ControlFile(const std::string& fileName, ControlPathForm form) {
    // Shared with other readers and writers; a folder of that name, or a file someone holds without read
    // sharing, does not open and so leaves the switch off.
    FILE* f = _fsopen(ControlFilePath(fileName, form).c_str(), "r", _SH_DENYNO);
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

std::string ReadControlTokens(const std::string& fileName) {
    std::string content;
    FILE* f = _fsopen(ControlFilePath(fileName, ControlPathForm::CurrentDirWhenEmpty).c_str(), "rb", _SH_DENYNO);
    if (f == nullptr) return content;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            char c = buf[i];
            // Line breaks are dropped too, so only commas separate tokens: "Foo, Bar" becomes
            // "foo,bar".
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            content += c;
        }
    }
    std::fclose(f);
    return content;
}

bool ControlTokensContain(const std::string& tokens, const std::string& token) {
    if (tokens.empty()) return false;
    std::string needle = token;
    for (char& c : needle)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The added commas force whole-token matches: "ba" is not found in "foo,bar".
    return ("," + tokens + ",").find("," + needle + ",") != std::string::npos;
}
