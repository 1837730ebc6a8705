/*
 * Emulates Win32 folder searches and file moves with POSIX calls. A search reads its whole folder
 * up front, keeps the matching entries and hands out a number as its handle; later calls only step
 * through that snapshot, so files added or removed meanwhile do not show. One mutex guards the
 * handle table and the position inside each search. A search stays in memory until its handle is
 * closed, even after its last entry was returned.
 */
#include "platform/win32/find_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "platform/win32/win32_internal.h"
#include "platform/win32/win32_sim.h"

namespace {

struct FoundEntry {
    std::u16string name;
    DWORD attributes;
    std::uint64_t size;
};

struct Search {
    std::vector<FoundEntry> entries;
    size_t next = 0;
};

std::mutex g_searchMutex;
std::map<std::uintptr_t, std::unique_ptr<Search>> g_searches;
std::uintptr_t g_nextSearch = 0x5000;
// Counts what readdir returns, matching or not, over all searches.
std::atomic<long> g_folderEntriesRead{0};

// Folds only A to Z; accented letters must match exactly.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Wildcard match of a whole name: '*' any run (also empty), '?' exactly one code unit.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& name) {
    // starP and starN remember the latest '*' and where its run ends. For "*ab" against "aab", the
    // star first takes nothing, 'b' fails against the second 'a', so the star takes one unit and
    // "ab" then matches.
    size_t p = 0, n = 0, starP = std::u16string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

void Fill(const FoundEntry& e, WIN32_FIND_DATAW* data) {
    // The zeroed buffer also supplies the name's terminator, as the copy below brings none.
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = e.attributes;
    // A size of 5368709120 (5 GiB) gives high 1 and low 1073741824.
    data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFFu);
    std::memcpy(data->cFileName, e.name.data(), e.name.size() * sizeof(char16_t));
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string full(lpFileName);
    // Only the last component can hold wildcards: "logs\*.txt" searches folder "logs" for "*.txt",
    // and "/a*" searches "/". A path ending in a separator leaves no pattern and fails.
    size_t cut = full.find_last_of(u"\\/");
    std::u16string pattern = cut == std::u16string::npos ? full : full.substr(cut + 1);
    const std::u16string folder = cut == std::u16string::npos ? std::u16string(u".")
                                  : cut == 0                  ? std::u16string(u"/")
                                                              : full.substr(0, cut);
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    const std::string nativeFolder = win32sim::detail::NativePathW(folder.c_str());
    DIR* dir = opendir(nativeFolder.c_str());
    if (!dir) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_unique<Search>();
    while (dirent* d = readdir(dir)) {
        ++g_folderEntriesRead;
        std::u16string name = win32sim::detail::Utf8ToWide(d->d_name);
        // Fill copies without a length check, so names too long for cFileName with its terminator
        // must be dropped here.
        if (name.size() >= 260 || !WildcardMatch(pattern, name)) continue;
        struct stat st {};
        const std::string path = nativeFolder + "/" + d->d_name;
        if (lstat(path.c_str(), &st) != 0) continue;
        const bool link = S_ISLNK(st.st_mode);
        // For a link, stat overwrites st, so size and folder attribute are the target's; a link
        // whose target is missing is left out.
        if (link && stat(path.c_str(), &st) != 0) continue;
        DWORD attrs = FILE_ATTRIBUTE_DIRECTORY;
        if (!S_ISDIR(st.st_mode)) {
            attrs = FILE_ATTRIBUTE_ARCHIVE;
            if (access(path.c_str(), W_OK) != 0) attrs |= FILE_ATTRIBUTE_READONLY;
        }
        if (link) attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
        search->entries.push_back({name, attrs, static_cast<std::uint64_t>(st.st_size)});
    }
    closedir(dir);
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Fill(search->entries[0], lpFindFileData);
    search->next = 1;
    // The slow folder read is done before locking; the search is invisible to other threads until
    // stored.
    std::lock_guard<std::mutex> lock(g_searchMutex);
    std::uintptr_t id = g_nextSearch;
    g_nextSearch += 4;
    g_searches[id] = std::move(search);
    return reinterpret_cast<HANDLE>(id);
}

BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData) {
    std::lock_guard<std::mutex> lock(g_searchMutex);
    auto it = g_searches.find(reinterpret_cast<std::uintptr_t>(hFindFile));
    if (it == g_searches.end() || !lpFindFileData) {
        SetLastError(it == g_searches.end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The reference is valid only under the lock, since FindClose may destroy the search.
    Search& s = *it->second;
    if (s.next >= s.entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(s.entries[s.next++], lpFindFileData);
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    std::lock_guard<std::mutex> lock(g_searchMutex);
    if (g_searches.erase(reinterpret_cast<std::uintptr_t>(hFindFile)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    if (!lpExistingFileName || !lpNewFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string from = win32sim::detail::NativePathW(lpExistingFileName);
    const std::string to = win32sim::detail::NativePathW(lpNewFileName);
    struct stat st {};
    // An existing folder is refused as target even with the replace flag.
    if (stat(to.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
    }
    // rename does not copy between file systems, so such a move fails.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        win32sim::detail::SetErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

namespace win32sim {

long FolderEntriesRead() { return g_folderEntriesRead; }

}  // namespace win32sim
