// Conversion between UTF-8 engine text and the host's UTF-16 strings, and the engine's number texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/toolkit/pro_types.h"

// Strict UTF-8 into a fixed-size host field of `capacity` code units (terminator included). Refuses invalid
// UTF-8 and text that does not fit, with a message naming `label` in *err (when given) and a WARN log line;
// never truncates.
bool Utf8ToProWide(const std::string& utf8, ProCharType* out, std::size_t capacity, const char* label,
                   std::string* err);

bool Utf8ToProMdlName(const std::string& utf8, ProCharType* out, std::string* err = nullptr);  // 362, "模型名"
bool Utf8ToProName(const std::string& utf8, ProCharType* out, std::string* err = nullptr);     // 32, "名称"
bool Utf8ToProPath(const std::string& utf8, ProCharType* out, std::string* err = nullptr);     // 260, "路径"

// The overflow message for a value that needs `needed` code units in a field of `capacity`.
std::string FormatProStringOverflow(const char* label, const std::string& value, std::size_t needed,
                                    std::size_t capacity);

// Strict conversion of every byte (embedded zeros included); false and *out untouched on invalid UTF-8.
bool TryUtf8ToWstring(const std::string& utf8, std::u16string* out);

// Lenient: up to the first zero byte, invalid sequences become U+FFFD.
std::u16string Utf8ToWstring(const std::string& utf8);

// The code point (at most U+10FFFF) appended to out as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t cp);

// The text with every invalid UTF-8 sequence (stray, truncated, overlong, surrogate or beyond U+10FFFF) replaced
// by U+FFFD; valid text comes back unchanged. For text that reaches JSON or a log line from outside.
std::string ValidUtf8(const std::string& text);

// UTF-16 up to the terminator to UTF-8, unpaired surrogates as U+FFFD; "" for null or empty.
std::string WideCStrToUtf8(const ProCharType* wide);

// Shortest decimal text that reads back as exactly `value` ("NaN", "Infinity", "-Infinity", "0").
std::string FormatNumberShortest(double value);

// The "%f" text (six decimals).
std::string FormatDoubleF(double value);

// Copies 16 doubles in order.
void CopyMatrix4x4(const double* src, double* dst);
inline void CopyMatrix4x4(const double (&src)[4][4], double (&dst)[4][4]) { CopyMatrix4x4(&src[0][0], &dst[0][0]); }
