// Basic Win32 types of the platform layer: fixed-width, with 16-bit wide characters.
#pragma once

#include <cstdint>

typedef std::uint32_t DWORD;  // 32 bits as on Windows (unsigned long is 64 bits here)
typedef std::uint16_t WORD;
typedef std::uint8_t BYTE;
typedef int BOOL;
typedef std::uint32_t UINT;
typedef std::int32_t LONG;
typedef char16_t WCHAR;  // UTF-16 code unit; never wchar_t
typedef char CHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef struct HINSTANCE__* HMODULE;
typedef HMODULE HINSTANCE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
