// The Win32 and C-runtime subset the plug-in calls: errors, module paths, UTF-8/UTF-16 conversion, files and
// folders with Windows sharing modes, environment, local time. Paths take '\' or '/' alike.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "platform/win32/win_types.h"

// ---- Errors ------------------------------------------------------------------------------------------
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

// [any thread] The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define ERROR_MR_MID_NOT_FOUND 317u
// [any thread] With FORMAT_MESSAGE_FROM_SYSTEM: the system's text of an error code (ending in "\r\n") into
// lpBuffer; its length without the terminator, or 0 (ERROR_MR_MID_NOT_FOUND / ERROR_INSUFFICIENT_BUFFER) when
// the code has no text or it does not fit. Other forms answer 0 with ERROR_INVALID_PARAMETER.
DWORD FormatMessageA(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD dwLanguageId, char* lpBuffer,
                     DWORD nSize, void* Arguments);

// ---- Modules -----------------------------------------------------------------------------------------
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x1u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4u

// With FROM_ADDRESS, lpModuleName is an address inside the module; a null name is the executable.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR lpModuleName, HMODULE* phModule);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR lpModuleName, HMODULE* phModule);
// Path of the module (null: the executable). When it does not fit, nSize-1 characters and a zero are
// written, nSize is returned and the last error is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// A named module is found among the modules loaded in the process by its file name, without regard to ASCII
// case (".dll" is assumed for a name without an extension).

#define ERROR_PROC_NOT_FOUND 127u
typedef void (*FARPROC)();
// Loads a shared library (a bare name is looked for beside the executable); null with ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// An exported function of a module LoadLibraryW loaded; null with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hModule);
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
// As LoadLibraryW; the search flags change nothing here. The system's own libraries ("ole32.dll",
// "user32.dll", "kernel32.dll") are this layer itself.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);

// ---- COM start-up and task memory (ole32) ------------------------------------------------------------
#define COINIT_APARTMENTTHREADED 0x2u
// 0 (S_OK), 1 (S_FALSE: already started on this thread); RPC_E_CHANGED_MODE for another threading model.
// Exported under their plain names, so that GetProcAddress finds them in the loaded "ole32.dll".
extern "C" long CoInitializeEx(void* reserved, DWORD coInit);
extern "C" void CoUninitialize();
extern "C" void* CoTaskMemAlloc(std::size_t size);
extern "C" void CoTaskMemFree(void* memory);

// ---- Named mutexes and processes ---------------------------------------------------------------------
// A named mutex is one object for every simulated process of the machine: a name another process holds
// answers ERROR_ALREADY_EXISTS (with a handle of its own).
HANDLE CreateMutexW(void* attributes, BOOL initialOwner, LPCWSTR name);
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
// A handle of the running process of that id; null with ERROR_INVALID_PARAMETER when no process has the id,
// with ERROR_ACCESS_DENIED when one runs that may not be opened.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
BOOL CloseHandle(HANDLE handle);

// ---- Text --------------------------------------------------------------------------------------------
#define CP_ACP 0u  // the system code page, UTF-8 on this platform
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x8u
#define WC_ERR_INVALID_CHARS 0x80u

// cbMultiByte -1: up to and including the terminator. cchWideChar 0: only measure. Returns the number of
// code units (0 on failure: ERROR_NO_UNICODE_TRANSLATION with MB_ERR_INVALID_CHARS, ERROR_INSUFFICIENT_BUFFER,
// ERROR_INVALID_PARAMETER). Without the flag, invalid sequences become U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
// The reverse; unpaired surrogates become U+FFFD, or fail with WC_ERR_INVALID_CHARS. For CP_UTF8 the default
// character arguments must be null.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);

// ---- Files and folders -------------------------------------------------------------------------------
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
// A link (to a file or a folder); a link to a folder is listed with FILE_ATTRIBUTE_DIRECTORY as well.
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u

BOOL CreateDirectoryW(LPCWSTR lpPathName, void* lpSecurityAttributes);
BOOL CreateDirectoryA(LPCSTR lpPathName, void* lpSecurityAttributes);
DWORD GetFileAttributesW(LPCWSTR lpFileName);
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Copies content; with bFailIfExists an existing target fails with ERROR_FILE_EXISTS. A target held open
// without write sharing fails with ERROR_SHARING_VIOLATION.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
BOOL DeleteFileW(LPCWSTR lpFileName);
// An empty folder only, or a link to a folder (the link, never what it leads to).
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);

// Sharing modes of _fsopen. Sharing is honoured between every open made through _fsopen and _wfsopen, in
// this process and in others (open-file-description locks), the way Windows checks it at open time.
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

// Modes "r", "w", "a" with optional "+", "b", "t". A folder does not open (EACCES). A sharing conflict fails
// with errno EACCES and last error ERROR_SHARING_VIOLATION.
FILE* _fsopen(const char* filename, const char* mode, int shflag);
FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag);
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);  // _SH_DENYNO
int _mkdir(const char* dirname);                          // one level; 0, or -1 with errno

// ---- Environment -------------------------------------------------------------------------------------
// Length without terminator when it fits; else the size needed with terminator; 0 and ERROR_ENVVAR_NOT_FOUND
// when unset.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
// The user's temporary folder with a trailing separator: TMP, else TEMP, else USERPROFILE, else "/tmp/".
// The length written (without the terminator); the length needed when it does not fit; 0 on failure.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);  // null value removes

// ---- Time (see win32_sim.h for the settable clock) ---------------------------------------------------
typedef long long __time64_t;
typedef int errno_t;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;

__time64_t _time64(__time64_t* destTime);
errno_t _localtime64_s(struct tm* tmDest, const __time64_t* sourceTime);  // 0, or EINVAL
void GetLocalTime(SYSTEMTIME* lpSystemTime);
DWORD GetTickCount();

// ---- Debugger ----------------------------------------------------------------------------------------
void OutputDebugStringA(LPCSTR lpOutputString);
