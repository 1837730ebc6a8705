// UTF-8 <-> UTF-16 with the semantics of MultiByteToWideChar / WideCharToMultiByte.
#include <string>

#include "platform/win32/win32.h"

namespace {

// Stands in for input that has no valid translation, in both directions; as UTF-8 it takes the
// three bytes EF BF BD.
const char16_t kReplacement = 0xFFFD;

// Decodes one scalar at s[i..n). Returns the number of bytes consumed (>= 1); *cp is the scalar, or -1
// for an ill-formed sequence (the maximal ill-formed subpart is consumed, as Unicode recommends).
size_t DecodeUtf8(const unsigned char* s, size_t i, size_t n, long* cp) {
    // The caller must guarantee i < n, because this byte is read before any bound is tested.
    const unsigned char b = s[i];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t need;
    long value;
    // lo and hi bound the second byte alone. Narrowing them refuses overlong forms, surrogates and
    // too large values during the scan, so the finished value needs no further test.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They fall
    // through to the ill-formed branch, as do stray continuation bytes 80 to BF.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        value = b & 0x0F;
        // E0 9F BF would give 0x7FF, which already fits in two bytes; from A0 on the value is at
        // least 0x800.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        value = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        *cp = -1;
        return 1;
    }
    // k counts the bytes accepted so far, so a failure does not swallow the byte that broke the
    // sequence. E2 82 41 stops at k = 2 and returns 2, and the next call reads 41 as "A".
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= n) break;
        const unsigned char c = s[i + k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) break;
        value = (value << 6) | (c & 0x3F);
    }
    if (k <= need) {
        *cp = -1;
        return k;
    }
    *cp = value;
    return need + 1;
}

}  // namespace

// Decodes one scalar at a time and counts UTF-16 units, storing them only when a buffer size is
// given. A failure part way leaves the units already written in dst.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbMultiByte, LPWSTR dst, int cchWideChar) {
    if ((codePage != CP_UTF8 && codePage != CP_ACP) || src == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
        (cchWideChar > 0 && dst == nullptr) || (flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    // A negative length counts the terminator in, so "A" gives n = 2 and the output ends in a
    // zero. With an explicit length no terminator is added.
    const size_t n = cbMultiByte < 0 ? std::char_traits<char>::length(src) + 1 : static_cast<size_t>(cbMultiByte);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    size_t produced = 0;
    auto put = [&](char16_t u) -> bool {
        if (cchWideChar > 0) {
            if (produced >= static_cast<size_t>(cchWideChar)) return false;
            dst[produced] = u;
        }
        ++produced;
        return true;
    };
    for (size_t i = 0; i < n;) {
        long cp;
        const size_t used = DecodeUtf8(s, i, n, &cp);
        i += used;
        bool ok;
        if (cp < 0) {
            if (strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            ok = put(kReplacement);
        } else if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits
            // 0x200 give DE00.
            cp -= 0x10000;
            ok = put(static_cast<char16_t>(0xD800 + (cp >> 10))) && put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            ok = put(static_cast<char16_t>(cp));
        }
        if (!ok) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    return static_cast<int>(produced);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchWideChar, LPSTR dst, int cbMultiByte,
                        LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
    if ((codePage != CP_UTF8 && codePage != CP_ACP) || src == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && dst == nullptr) || lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr ||
        (flags & ~WC_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t n = cchWideChar < 0 ? std::char_traits<char16_t>::length(src) + 1 : static_cast<size_t>(cchWideChar);
    const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
    size_t produced = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned long cp = src[i];
        // i + 1 < n comes before the look ahead, so a high surrogate at the very end counts as
        // unpaired instead of reading past the input.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = kReplacement;
        }
        unsigned char bytes[4];
        size_t len;
        if (cp < 0x80) {
            bytes[0] = static_cast<unsigned char>(cp);
            len = 1;
        } else if (cp < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            len = 2;
        } else if (cp < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            len = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            len = 4;
        }
        if (cbMultiByte > 0) {
            // The whole sequence must fit before its first byte is stored, so the output is not
            // cut inside a character.
            if (produced + len > static_cast<size_t>(cbMultiByte)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            for (size_t k = 0; k < len; ++k) dst[produced + k] = static_cast<char>(bytes[k]);
        }
        produced += len;
    }
    return static_cast<int>(produced);
}
