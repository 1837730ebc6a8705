// The host's function table: every toolkit function of the one list (pro_functions.def), by name.
#include "platform/simhost/host_api.h"
#include "platform/toolkit/toolkit_table.h"

namespace simhost {

namespace {

// A host function called once every model holds what its regeneration gives (CatchUpAllResults).
template <auto F>
struct CaughtUp;
template <typename... A, ProError (*F)(A...)>
struct CaughtUp<F> {
    static ProError Call(A... args) {
        if (!ModelsWaiting().empty()) CatchUpAllResults();
        return F(args...);
    }
};

// The table's entry for the host function F of that name: F itself, or F called once the results left waiting
// are there where it may read them.
template <auto F>
protk::AnyFunction HostEntry(const char* name) {
    return PendingResultsWait(name) ? reinterpret_cast<protk::AnyFunction>(F)
                                    : reinterpret_cast<protk::AnyFunction>(&CaughtUp<F>::Call);
}

}  // namespace

// The static_cast checks that the host's function has the toolkit's signature.
#define HOST_FUNCTION(name) \
    protk::TableEntry { #name, HostEntry < static_cast < decltype(&::name)>(&tk::name)>(#name) }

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
