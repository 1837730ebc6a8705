// The host's implementations of the toolkit functions, under the toolkit's names in simhost::tk.
// table.cpp hands every one of them to the toolkit; a function added to the list is defined by the host too.
#pragma once

#include "platform/simhost/host_state.h"

namespace simhost {
namespace tk {
#define X(name, params, args) ProError name params;
#include "platform/toolkit/pro_functions.def"
#undef X
}  // namespace tk

// Toolkit arrays made by the host.
void* NewArray(int n, int objSize, const void* data);
int ArraySize(void* array);
void FreeArray(void* array);
template <class T>
T* MakeArray(const std::vector<T>& v) {
    return static_cast<T*>(NewArray(static_cast<int>(v.size()), sizeof(T), v.empty() ? nullptr : v.data()));
}

}  // namespace simhost
