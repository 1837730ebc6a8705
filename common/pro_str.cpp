/*
 * Moves text between the engine's UTF-8 and the host's UTF-16, and turns numbers into text. The
 * strict conversions first ask the Windows API for the length with invalid bytes refused, and
 * write output only after that succeeds, while the lenient ones replace bad input and carry on.
 * The fixed-field wrappers differ only in capacity and label and share one routine for checks,
 * messages and logging. The UTF-8 repair and number routines stand apart and use no host calls. No
 * state is kept between calls.
 */
#include "common/pro_str.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/engine_log.h"
#include "platform/win32/win32.h"

std::string FormatProStringOverflow(const char* label, const std::string& value, std::size_t needed,
                                    std::size_t capacity) {
    char head[256];
    // A long label is cut to the buffer by snprintf and still terminated; the value itself is
    // appended to the std::string below, so its length is not bound by this buffer.
    std::snprintf(head, sizeof(head), "%s 过长：需要 %zu 个字符（含结尾），但 Pro/TOOLKIT 的该字段固定容量只有 %zu。",
                  label ? label : "字符串", needed, capacity);
    std::string out = head;
    if (value.size() <= 64) {
        out += " 实际值：\"";
        out += value;
        out += "\"";
    } else {
        // Cut at 64 bytes even inside a multi-byte character: the message only has to show the start.
        out += " 实际值前 64 字符：\"";
        out.append(value, 0, 64);
        out += "…\"";
    }
    return out;
}

// Each failing return comes before anything is written to out, so the field keeps its old contents
// and must not be read as the new value.
bool Utf8ToProWide(const std::string& utf8, ProCharType* out, std::size_t capacity, const char* label,
                   std::string* err) {
    if (out == nullptr || capacity == 0) {
        if (err) *err = "内部错误：目标缓冲区无效";
        return false;
    }
    // Handled apart because MultiByteToWideChar fails on a source length of zero, which would be
    // reported below as invalid UTF-8.
    if (utf8.empty()) {
        out[0] = 0;
        return true;
    }
    if (utf8.size() >= static_cast<std::size_t>(INT_MAX)) {  // beyond what the conversion call can take
        // The UTF-16 length cannot be measured here, so the message gives the byte count plus one,
        // an upper bound, since no character takes more UTF-16 units than UTF-8 bytes.
        const std::string message = FormatProStringOverflow(label, utf8, utf8.size() + 1, capacity);
        if (err) *err = message;
        ZLOG_WARN("%s", message.c_str());
        return false;
    }
    // With no output buffer the call only returns the number of UTF-16 units. Passing the explicit
    // length leaves the terminator out of that count and lets embedded zeros through.
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) {
        const std::string message =
            std::string(label ? label : "字符串") + " 不是合法的 UTF-8，无法转换为 Pro/TOOLKIT 宽串";
        if (err) *err = message;
        ZLOG_WARN("%s", message.c_str());
        return false;
    }
    // For example, 31 ASCII characters give n = 31 and need 32 units, which just fits a field of
    // 32; one more is refused. A character beyond U+FFFF counts as two units.
    const std::size_t needed = static_cast<std::size_t>(n) + 1;
    if (needed > capacity) {
        const std::string message = FormatProStringOverflow(label, utf8, needed, capacity);
        if (err) *err = message;
        ZLOG_WARN("%s", message.c_str());
        return false;
    }
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out, n);
    // The API adds no terminator when given an explicit source length.
    out[n] = 0;
    return true;
}

bool Utf8ToProMdlName(const std::string& utf8, ProCharType* out, std::string* err) {
    return Utf8ToProWide(utf8, out, PRO_MDLNAME_SIZE, "模型名", err);
}

bool Utf8ToProName(const std::string& utf8, ProCharType* out, std::string* err) {
    return Utf8ToProWide(utf8, out, PRO_NAME_SIZE, "名称", err);
}

bool Utf8ToProPath(const std::string& utf8, ProCharType* out, std::string* err) {
    return Utf8ToProWide(utf8, out, PRO_PATH_SIZE, "路径", err);
}

bool TryUtf8ToWstring(const std::string& utf8, std::u16string* out) {
    if (out == nullptr) return false;
    if (utf8.empty()) {
        out->clear();
        return true;
    }
    if (utf8.size() >= static_cast<std::size_t>(INT_MAX)) return false;
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return false;
    std::u16string converted(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &converted[0], n);
    out->swap(converted);
    return true;
}

std::u16string Utf8ToWstring(const std::string& utf8) {
    if (utf8.empty()) return std::u16string();
    // A length of -1 makes the API read up to the terminator and count it, so n == 1 means no text
    // and 0 means failure.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (n <= 1) return std::u16string();
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
    // Drops the terminator that the API wrote as the last unit.
    out.resize(static_cast<std::size_t>(n) - 1);
    return out;
}

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes there do not form one.
std::size_t ValidUtf8SequenceAt(const std::string& text, std::size_t i) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and fail the
    // range tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte (excludes overlongs and surrogates)
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, or a sequence cut off at the end of the text would be read
    // past its end.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

}  // namespace

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example, U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string ValidUtf8(const std::string& text) {
    // This pass only finds the valid prefix, so valid text is returned without being rebuilt piece
    // by piece.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = ValidUtf8SequenceAt(text, i);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return text;
    std::string out(text, 0, i);
    while (i < text.size()) {
        const std::size_t n = ValidUtf8SequenceAt(text, i);
        if (n > 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // One U+FFFD covers a bad lead byte and its continuation bytes: E2 82 41 becomes U+FFFD
        // followed by "A".
        out += "\xEF\xBF\xBD";
        // Skip the lead byte and the continuation bytes that belonged to it.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

std::string WideCStrToUtf8(const ProCharType* wide) {
    if (wide == nullptr || wide[0] == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    // A second call that disagrees with the measured length yields an empty string rather than
    // partial text.
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr) != n) return std::string();
    out.resize(static_cast<std::size_t>(n) - 1);
    return out;
}

std::string FormatNumberShortest(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // Also catches negative zero, which would otherwise print as "-0".
    if (value == 0.0) return "0";
    char buf[64];
    // Tries rising precision until the text reads back exactly; 17 significant digits are enough
    // for any finite double, so the last pass succeeds at the latest. 0.1 stops at p = 1.
    for (int p = 1; p <= 17; ++p) {
        std::snprintf(buf, sizeof(buf), "%.*g", p, value);
        if (std::strtod(buf, nullptr) == value) break;
    }
    std::string shortest = buf;
    if (shortest.find('e') == std::string::npos) return shortest;
    const double magnitude = std::fabs(value);
    // "%g" switches to an exponent when the precision is below the digits before the point: 100
    // gives "1e+02" at p = 1. In this range plain decimals are preferred, so it becomes "100", and
    // 1e-05 becomes "0.00001". A value that needs more than 15 decimals keeps its exponent form.
    if (magnitude >= 1e-6 && magnitude < 1e15) {
        for (int d = 0; d <= 15; ++d) {
            char fixed[64];
            std::snprintf(fixed, sizeof(fixed), "%.*f", d, value);
            if (std::strtod(fixed, nullptr) != value) continue;
            std::string text = fixed;
            if (text.find('.') != std::string::npos) {
                while (!text.empty() && text.back() == '0') text.pop_back();
                if (!text.empty() && text.back() == '.') text.pop_back();
            }
            return text;
        }
    }
    return shortest;
}

std::string FormatDoubleF(double value) {
    char buf[512];  // "%f" of 1e308 has 309 digits before the point
    std::snprintf(buf, sizeof(buf), "%f", value);
    return buf;
}

void CopyMatrix4x4(const double* src, double* dst) {
    for (int i = 0; i < 16; ++i) dst[i] = src[i];
}
