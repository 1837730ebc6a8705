// Basic types of the host toolkit: statuses, the 16-bit host character and the fixed string sizes.
#pragma once

#include <cstdint>

typedef int ProError;

// One constant per number; callers test the number their step expects.
enum : int {
    PRO_TK_NO_ERROR = 0,
    PRO_TK_GENERAL_ERROR = -1,
    PRO_TK_BAD_ARGUMENT = -2,      // the engine's own "unusable input" result
    PRO_TK_BAD_INPUTS = -3,
    PRO_TK_E_NOT_FOUND = -4,
    PRO_TK_E_FOUND = -5,
    PRO_TK_NO_CHANGE_OR_TOO_LONG = -6,  // "no change" for a dimension symbol, "line too long" for a name
    PRO_TK_BAD_CONTEXT = -8,
    PRO_TK_OUT_OF_MEMORY = -10,
    PRO_TK_MISSING_FUNCTION = -11,  // fixed answer of a missing name-style or with-options function
    PRO_TK_NO_CHANGE = -12,
    PRO_TK_UNSUPPORTED_16 = -16,
    PRO_TK_INVALID_TYPE = -18,
    PRO_TK_INVALID_NAME = -22,
    PRO_TK_ABORT = -25,
    PRO_TK_UNATTACHED_FEATS = -55,
    PRO_TK_REGEN_AGAIN = -56,
    PRO_TK_UNSUPPORTED = -58,
};

// The host's character: one UTF-16 code unit. Never wchar_t, which is 32 bits here.
typedef char16_t ProCharType;

enum : int {
    PRO_NAME_SIZE = 32,       // names, terminator included
    PRO_MDLNAME_SIZE = 362,   // model names, terminator included
    PRO_PATH_SIZE = 260,      // paths, terminator included
    PRO_LINE_SIZE = 81,       // a host line (80 characters and the terminator)
    PRO_COMMENT_SIZE = 256,
};

typedef ProCharType ProName[PRO_NAME_SIZE];
typedef ProCharType ProMdlName[PRO_MDLNAME_SIZE];
typedef ProCharType ProPath[PRO_PATH_SIZE];
typedef ProCharType ProLine[PRO_LINE_SIZE];
typedef ProCharType ProComment[PRO_COMMENT_SIZE];
