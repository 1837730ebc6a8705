// Helpers shared by the sources of the Win32 substitute.
#pragma once

#include <string>

#include "platform/win32/win_types.h"

namespace win32sim {
namespace detail {

std::string WideToUtf8(const WCHAR* wide);        // lenient; "" for null
std::u16string Utf8ToWide(const std::string& s);  // lenient
std::string NativePath(const char* path);         // '\' to '/'
std::string NativePathW(const WCHAR* path);
void SetErrorFromErrno(int err);

}  // namespace detail
}  // namespace win32sim
