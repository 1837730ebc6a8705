// The shell's known-folder query (SHGetFolderPathW), as far as the plug-in asks: the desktop folder.
#pragma once

#include <string>

#include "platform/win32/win_types.h"

typedef std::int32_t HRESULT;
typedef struct HWND__* HWND;

#ifndef S_OK
#define S_OK (static_cast<HRESULT>(0))
#endif
#ifndef E_FAIL
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#endif

#define CSIDL_DESKTOPDIRECTORY 0x0010
#define SHGFP_TYPE_CURRENT 0

// [any thread] Fills path (260 wide characters) with the folder, without a trailing separator. E_FAIL when the
// folder is not known, E_INVALIDARG for another folder id or a null buffer.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

namespace win32sim {

// The desktop folder that SHGetFolderPathW answers (UTF-8). By default the "Desktop" folder of $HOME (unknown
// without HOME); an empty text makes the query fail, as on a machine without a desktop folder.
void SetDesktopFolder(const std::string& folder);
void UseDefaultDesktopFolder();

}  // namespace win32sim
