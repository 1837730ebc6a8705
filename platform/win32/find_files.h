// Folder searches with Win32 wildcard patterns (FindFirstFileW / FindNextFileW / FindClose).
// The pattern's last component may hold '*' (any run) and '?' (one character); names compare without regard
// to ASCII case, as on Windows. The folder is listed once, when the search starts.
#pragma once

#include "platform/win32/win_types.h"

#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#endif

#define ERROR_NO_MORE_FILES 18u

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[260];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

// [any thread] INVALID_HANDLE_VALUE when nothing matches (ERROR_FILE_NOT_FOUND) or the folder does not exist
// (ERROR_PATH_NOT_FOUND). Names that do not fit cFileName are not reported.
HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData);
// [any thread] FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

#define MOVEFILE_REPLACE_EXISTING 0x1u

// [any thread] Renames a file; with MOVEFILE_REPLACE_EXISTING an existing target file is replaced in one
// step (a reader sees the old file or the new one, never a mix).
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
