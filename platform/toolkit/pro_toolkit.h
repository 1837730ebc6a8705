// The host toolkit as the engine sees it: every function is looked up by name in the table the host
// handed over at start-up (toolkit_table.h). A function the host does not offer answers -1, or -11 for
// the ProMdlname* functions and the with-options variants. All calls on the host's (the caller's) thread.
#pragma once

#include "platform/toolkit/pro_types.h"

#define X(name, params, args) ProError name params;
#include "platform/toolkit/pro_functions.def"
#undef X

// Services of the toolkit library itself (no host call behind them).

// Narrow (UTF-8) to wide: at most size-1 units, always terminated. -3 on bad input or invalid UTF-8.
ProError ProToolkitNarrowToWide(const char* narrow, ProCharType* wide, int size);
// Wide to narrow (UTF-8): at most size-1 bytes, always terminated. -3 on bad input or an unpaired surrogate.
ProError ProToolkitWideToNarrow(const ProCharType* wide, char* narrow, int size);
// Fills a parameter value of the given type (50 double, 51 string, 52 integer, 53 boolean) from the
// matching pointer (double*, const ProCharType*, int*, int*). -3 for another type or a null pointer.
ProError ProToolkitParamvalueSet(ProParamvalue* value, int type, const void* data);
