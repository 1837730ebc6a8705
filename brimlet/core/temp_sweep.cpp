#include "brimlet/core/temp_sweep.h"

#include "common/pro_str.h"
#include "platform/win32/find_files.h"
#include "platform/win32/replace_file.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_process.h"

namespace {

// The pid of a flush dummy's file name "zelto_flush_<pid>_<k>.prt"; 0 when the name is not of that form.
DWORD FlushDummyPid(const std::u16string& name) {
    const std::u16string prefix = u"zelto_flush_", suffix = u".prt";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::u16string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t cut = middle.find(u'_');
    if (cut == 0 || cut == std::u16string::npos || cut > 10 || cut + 1 == middle.size()) return 0;
    unsigned long long pid = 0;
    for (std::size_t i = 0; i < middle.size(); ++i) {
        if (i == cut) continue;
        if (middle[i] < u'0' || middle[i] > u'9') return 0;
        if (i < cut) pid = pid * 10 + static_cast<unsigned>(middle[i] - u'0');
    }
    return pid <= 0xffffffffull ? static_cast<DWORD>(pid) : 0;
}

// Whether a folder and the folder that holds it are folders, neither of them a link. The folders swept here for
// what ended runs left are a build's output folder (the day's folder of the models, or an assembly's in it) and
// the flush dummies' folder in the temporary folder: a link at either level leads to another program's files.
bool SweepableFolder(const std::u16string& folder) {
    std::u16string path = folder;
    while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    for (int level = 0; level < 2 && !path.empty(); ++level) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        const std::size_t cut = path.find_last_of(u"\\/");
        if (cut == std::u16string::npos || cut == 0) break;
        path.erase(cut);
    }
    return true;
}

}  // namespace

bool ProcessHasEnded(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
        CloseHandle(process);
        return false;
    }
    return GetLastError() == ERROR_INVALID_PARAMETER;
}

int32_t SweepLeftoversBeforeBuild(const std::string& folder) {
    if (folder.empty()) return 0;
    std::u16string wideFolder;
    const bool here = TryUtf8ToWstring(folder, &wideFolder) && SweepableFolder(wideFolder);
    // The folder holds the names of models: a name an ended run claimed goes with what its claim records or not
    // at all, as in the plug-in's sweep of its models, whichever of the two finds it first.
    return SweepTempFiles(folder) + (here ? filewrite::SweepAbandonedModels(folder) : 0) +
           SweepDeadRunsFlushDummies(FlushFolder());
}

int32_t SweepTempFiles(const std::string& folder) {
    std::u16string wideFolder;
    // Only the engine's own names, in the folder alone: it is swept wherever the build writes, a link or not.
    if (folder.empty() || !TryUtf8ToWstring(folder, &wideFolder) || wideFolder.empty()) return 0;
    int32_t deleted = 0;
    for (const char16_t* pattern : {u"\\*__out.log*", u"\\zelto_flush_*.prt", u"\\zeltotmp*"}) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((wideFolder + pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const std::u16string path = wideFolder + u"\\" + found.cFileName;
            if (DeleteFileW(path.c_str())) ++deleted;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return deleted;
}

std::string FlushFolder() {
    WCHAR buffer[261] = {};
    const DWORD n = GetTempPathW(260, buffer);
    if (n == 0 || n > 259) return std::string();
    std::u16string path(buffer, n);
    if (path.back() != u'\\' && path.back() != u'/') path += u'\\';
    path += u"zelto_flush";
    return WideCStrToUtf8(path.c_str());
}

int32_t SweepDeadRunsFlushDummies(const std::string& folder) {
    std::u16string wideFolder;
    if (folder.empty() || !TryUtf8ToWstring(folder, &wideFolder)) return 0;
    // The folder is the engine's own: one that a link has replaced leads to another program's files.
    if (!SweepableFolder(wideFolder)) return 0;
    // A dummy an ended run was saving when it was killed is half-written beside its name.
    int32_t deleted = filewrite::SweepAbandonedWrites(folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wideFolder + u"\\zelto_flush_*.prt").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return deleted;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const DWORD pid = FlushDummyPid(found.cFileName);
        if (pid == 0 || pid == GetCurrentProcessId() || !ProcessHasEnded(pid)) continue;
        if (DeleteFileW((wideFolder + u"\\" + found.cFileName).c_str())) ++deleted;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return deleted;
}

namespace {

char16_t EngineNameLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EngineNameAt(const std::u16string& name, std::size_t at, const std::u16string& lower) {
    if (name.size() < at + lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i)
        if (EngineNameLower(name[at + i]) != lower[i]) return false;
    return true;
}

// Where the sweep's "*__out.log*" finds its text in the name, in any letter case; npos when it does not.
std::size_t OutLogMarkAt(const std::u16string& name, std::size_t from = 0) {
    for (std::size_t at = from; at < name.size(); ++at)
        if (EngineNameAt(name, at, u"__out.log")) return at;
    return std::u16string::npos;
}

}  // namespace

bool NamedLikeEngineFile(const std::u16string& name) {
    return EngineNameAt(name, 0, u"zelto_flush") || EngineNameAt(name, 0, u"zeltotmp") ||
           OutLogMarkAt(name) != std::u16string::npos;
}

std::u16string WithoutEngineFileMarks(const std::u16string& name) {
    if (!NamedLikeEngineFile(name)) return name;
    std::u16string out = name;
    if (EngineNameAt(out, 0, u"zelto_flush") || EngineNameAt(out, 0, u"zeltotmp")) {
        std::size_t start = 5;  // "zelto"
        while (start < out.size() && (out[start] == u'_' || out[start] == u'-')) ++start;
        out.erase(0, start);
    }
    for (std::size_t at = OutLogMarkAt(out); at != std::u16string::npos; at = OutLogMarkAt(out, at + 1))
        out[at + 5] = u'_';  // "__out_log"
    return out;
}
