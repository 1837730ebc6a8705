// The host's function table: every toolkit function of the one list (pro_functions.def), by name.
#include "platform/simhost/host_api.h"
#include "platform/toolkit/toolkit_table.h"

namespace simhost {

// The static_cast checks that the host's function has the toolkit's signature.
#define HOST_FUNCTION(name) \
    protk::TableEntry { #name, reinterpret_cast < protk::AnyFunction>(static_cast <decltype(&::name)>(&tk::name)) }

// Every function of the toolkit's list; the host defines each of them.
std::vector<protk::TableEntry> FunctionTable() {
    return {
#define X(name, params, args) HOST_FUNCTION(name),
#include "platform/toolkit/pro_functions.def"
#undef X
    };
}

void RegisterFunctions() { protk::InstallTable(FunctionTable()); }

#undef HOST_FUNCTION

}  // namespace simhost
