/*
 * Converts text between the host's wide strings and UTF-8, and fills typed parameter values. Both
 * converters measure first, convert into a full-size temporary, then copy what fits, so a cut can
 * be moved to a character boundary before the caller's buffer is filled. Bad arguments and
 * malformed text give PRO_TK_BAD_INPUTS.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/windows.h"

#include "platform/toolkit/pro_toolkit.h"

// Conversions go through the platform's strict UTF-8/UTF-16 conversion; a result too long for the
// buffer is cut at a whole character.
ProError ProToolkitNarrowToWide(const char* narrow, ProCharType* wide, int size) {
    if (!narrow || !wide || size <= 0) return PRO_TK_BAD_INPUTS;
    wide[0] = 0;
    // The count includes the terminator, so valid empty text gives 1; 0 means the strict flag
    // rejected the input, and the caller is left with the empty string set above.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, narrow, -1, nullptr, 0);
    if (n <= 0) return PRO_TK_BAD_INPUTS;
    std::vector<ProCharType> all(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, narrow, -1, reinterpret_cast<LPWSTR>(all.data()), n);
    int keep = std::min(n - 1, size - 1);
    // A cut may not end on a leading surrogate. One letter plus an emoji gives n = 4; with size 3,
    // keep is 2 and all[1] is a leading surrogate, so keep drops to 1.
    if (keep > 0 && keep < n - 1 && all[keep - 1] >= 0xD800 && all[keep - 1] <= 0xDBFF) --keep;
    std::copy(all.begin(), all.begin() + keep, wide);
    wide[keep] = 0;
    return PRO_TK_NO_ERROR;
}

ProError ProToolkitWideToNarrow(const ProCharType* wide, char* narrow, int size) {
    if (!wide || !narrow || size <= 0) return PRO_TK_BAD_INPUTS;
    narrow[0] = 0;
    LPCWSTR w = reinterpret_cast<LPCWSTR>(wide);
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return PRO_TK_BAD_INPUTS;
    std::vector<char> all(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, -1, all.data(), n, nullptr, nullptr);
    int keep = std::min(n - 1, size - 1);
    // all[keep] is the first byte left out. If it is a continuation byte, the cut splits a
    // character, so it moves back to that character's lead byte: a two-byte letter with size 2
    // starts at keep = 1 and ends at 0.
    if (keep < n - 1)
        while (keep > 0 && (static_cast<unsigned char>(all[keep]) & 0xC0) == 0x80) --keep;
    std::copy(all.begin(), all.begin() + keep, narrow);
    narrow[keep] = 0;
    return PRO_TK_NO_ERROR;
}

// The type is written last: an unsupported type leaves the value zeroed with no type set.
ProError ProToolkitParamvalueSet(ProParamvalue* value, int type, const void* data) {
    if (!value || !data) return PRO_TK_BAD_INPUTS;
    std::memset(value, 0, sizeof *value);
    switch (type) {
        case PRO_PARAM_DOUBLE: value->value.d_val = *static_cast<const double*>(data); break;
        case PRO_PARAM_INTEGER:
        case PRO_PARAM_NOTE_ID: value->value.i_val = *static_cast<const int*>(data); break;
        // The caller passes an int here, not a short; any nonzero value is stored as 1.
        case PRO_PARAM_BOOLEAN: value->value.l_val = static_cast<short>(*static_cast<const int*>(data) != 0); break;
        case PRO_PARAM_STRING: {
            const ProCharType* s = static_cast<const ProCharType*>(data);
            int i = 0;
            // Longer text is cut at PRO_LINE_SIZE - 1 units, which leaves room for the terminator.
            for (; s[i] && i < PRO_LINE_SIZE - 1; ++i) value->value.s_val[i] = s[i];
            value->value.s_val[i] = 0;
            break;
        }
        default: return PRO_TK_BAD_INPUTS;
    }
    value->type = type;
    return PRO_TK_NO_ERROR;
}
