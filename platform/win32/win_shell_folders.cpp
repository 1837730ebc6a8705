/*
 * Answers the desktop folder query from $HOME or from a folder set by a test. The setters and the
 * query share one locked state; the folder is built as UTF-8, stripped of trailing separators and
 * converted to UTF-16 at the end.
 */
#include "platform/win32/win_shell_folders.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/win32.h"

namespace {

struct DesktopState {
    std::mutex lock;
    bool overridden = false;
    std::string folder;
};

DesktopState& Desktop() {
    static DesktopState state;
    return state;
}

std::string DesktopFolderUtf8() {
    DesktopState& d = Desktop();
    std::lock_guard<std::mutex> g(d.lock);
    if (d.overridden) return d.folder;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == 0) return std::string();
    // Trailing separators go first, so "/home/u//" becomes "/home/u/Desktop".
    std::string folder = home;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder + "/Desktop";
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
    if (path == nullptr || folder != CSIDL_DESKTOPDIRECTORY) return E_INVALIDARG;
    path[0] = 0;
    std::string utf8 = DesktopFolderUtf8();
    while (utf8.size() > 3 && (utf8.back() == '/' || utf8.back() == '\\')) utf8.pop_back();
    if (utf8.empty()) return E_FAIL;
    // The length -1 brings the terminator along. A folder over 259 units does not fit and ends in
    // E_FAIL.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, path, 260);
    if (n <= 0) {
        // A failed conversion may have stored some units already, so the text is emptied again.
        path[0] = 0;
        return E_FAIL;
    }
    return S_OK;
}

namespace win32sim {

void SetDesktopFolder(const std::string& folder) {
    DesktopState& d = Desktop();
    std::lock_guard<std::mutex> g(d.lock);
    d.overridden = true;
    d.folder = folder;
}

void UseDefaultDesktopFolder() {
    DesktopState& d = Desktop();
    std::lock_guard<std::mutex> g(d.lock);
    d.overridden = false;
    d.folder.clear();
}

}  // namespace win32sim
