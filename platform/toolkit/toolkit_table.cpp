/*
 * Routes each toolkit call to the function the host supplied under the same name. A forwarder
 * first tries QuietFunction, which uses its cached pointer; otherwise Resolve counts the call,
 * applies scripts, refreshes the cache and may raise an armed violation, and Record logs the
 * status. All of them share one State. Any change to the table must move the version on, and any
 * change to the table or the controls must be followed by Settle, or forwarders would keep using a
 * stale pointer or skip a control.
 */
#include "platform/toolkit/toolkit_table.h"

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/seh/seh.h"
#include "platform/toolkit/pro_toolkit.h"

namespace protk {
namespace {

struct State {
    std::unordered_map<std::string, AnyFunction> table;
    unsigned long long version = 1;  // moves on whenever the table changes
    // The forwarders called so far, each counting its calls and keeping the function it was last given: a
    // call neither copies nor hashes its name.
    std::vector<CallSite*> sites;
    std::map<std::pair<std::string, int>, ProError> scripts;  // (name, absolute call number) -> status
    std::unordered_map<std::string, int> armedViolations;
    bool logOn = false;
    std::vector<std::string> log;
};

// Built on first use, so a forwarder called during static initialisation still finds it ready.
State& S() {
    static State state;
    return state;
}

// Called after every change of the table or of the controls.
void Settle() {
    const State& s = S();
    // Versions start at 1, so 0 cannot match a site that has looked its function up. A new site
    // also has asked = 0, but its null function keeps it off the direct path.
    quietVersion = s.scripts.empty() && s.armedViolations.empty() && !s.logOn ? s.version : 0;
}

}  // namespace

// Starts at 0, so forwarders go through Resolve until the first Settle.
unsigned long long quietVersion = 0;

void InstallTable(const std::vector<TableEntry>& entries) {
    S().table.clear();
    // Pointers cached by the sites become stale here, even if the new table holds the same
    // functions.
    ++S().version;
    for (const TableEntry& e : entries)
        if (e.name && e.function) S().table[e.name] = e.function;
    Settle();
}

void ClearTable() {
    S().table.clear();
    ++S().version;
    Settle();
}

bool DropFunction(const std::string& name) {
    ++S().version;
    Settle();
    return S().table.erase(name) > 0;
}

bool HasFunction(const std::string& name) { return S().table.count(name) > 0; }

ProError MissingFunctionStatus(const char* name) {
    // Ten characters cover exactly the prefix ProMdlname; the with-options names are matched
    // anywhere in the name, in both spellings.
    if (std::strncmp(name, "ProMdlname", 10) == 0 || std::strstr(name, "Withoptions") ||
        std::strstr(name, "WithOptions"))
        return PRO_TK_MISSING_FUNCTION;
    return PRO_TK_GENERAL_ERROR;
}

void ScriptStatus(const std::string& name, int nth, ProError status) {
    // The key is an absolute call number: after 3 calls, nth = 2 is stored as 5. Scripting the
    // same call again replaces its status.
    S().scripts[{name, CallCount(name) + nth}] = status;
    Settle();
}

void ArmAccessViolation(const std::string& name) {
    // Arms add up: arming twice makes the next two calls that reach this check raise.
    ++S().armedViolations[name];
    Settle();
}

void ResetControls() {
    // Counters and scripts are cleared together because script keys are built from the counters.
    // The sites stay joined, and the log switch keeps its setting.
    for (CallSite* site : S().sites) site->calls = 0;
    S().scripts.clear();
    S().armedViolations.clear();
    S().log.clear();
    Settle();
}

void SetCallLog(bool on) {
    S().logOn = on;
    Settle();
}
const std::vector<std::string>& CallLog() { return S().log; }
void ClearCallLog() { S().log.clear(); }

int CallCount(const std::string& name) {
    int count = 0;
    // Several sites may carry the same name, so their counts are added. A site that has not been
    // through Resolve has no calls to add.
    for (const CallSite* site : S().sites)
        if (name == site->name) count += site->calls;
    return count;
}

AnyFunction Resolve(CallSite& site, bool* scripted, ProError* status) {
    State& s = S();
    // Joining happens once per site. The pointer stays valid because forwarders hold their sites
    // in static storage.
    if (!site.joined) {
        site.joined = true;
        s.sites.push_back(&site);
    }
    // Counted before the script lookup, so the first call after ScriptStatus with nth = 1 matches.
    ++site.calls;
    const char* name = site.name;
    *scripted = false;
    // A script wins over a missing function and over an armed violation, and is used up by its
    // call. Removing the last one can reopen the direct path, hence the Settle.
    if (!s.scripts.empty()) {
        auto sc = s.scripts.find({name, CallCount(name)});
        if (sc != s.scripts.end()) {
            *scripted = true;
            *status = sc->second;
            s.scripts.erase(sc);
            Settle();
            return nullptr;
        }
    }
    // A failed lookup is cached too: a missing name is not searched for again until the version
    // moves.
    if (site.asked != s.version) {
        auto it = s.table.find(name);
        site.function = it == s.table.end() ? nullptr : it->second;
        site.asked = s.version;
    }
    if (!site.function) {
        *status = MissingFunctionStatus(name);
        return nullptr;
    }
    // Reached only when the function exists, so a call to a missing function leaves the violation
    // armed.
    auto av = s.armedViolations.empty() ? s.armedViolations.end() : s.armedViolations.find(name);
    if (av != s.armedViolations.end() && av->second > 0) {
        // Disarming, settling and logging all come before the raise, so they are done even if
        // control does not come back here.
        if (--av->second == 0) s.armedViolations.erase(av);
        Settle();
        Record(name, PRO_TK_GENERAL_ERROR);
        seh::RaiseSimulatedAccessViolation();
    }
    return site.function;
}

void Record(const char* name, ProError status) {
    if (S().logOn) S().log.push_back(std::string(name) + "=" + std::to_string(status));
}

}  // namespace protk

// The forwarders: each toolkit function asks the table for the host's function of its name, or goes straight to
// the one it was given while nothing has changed since and no control is set.
#define X(name, params, args)                                                                                   \
    ProError name params {                                                                                      \
        typedef ProError(*Fn_) params;                                                                          \
        static protk::CallSite site_{#name};                                                                    \
        if (protk::AnyFunction quiet_ = protk::QuietFunction(site_)) return reinterpret_cast<Fn_>(quiet_) args; \
        bool scripted_ = false;                                                                                 \
        ProError st_ = PRO_TK_NO_ERROR;                                                                         \
        protk::AnyFunction f_ = protk::Resolve(site_, &scripted_, &st_);                                        \
        if (f_) st_ = reinterpret_cast<Fn_>(f_) args;                                                           \
        protk::Record(#name, st_);                                                                              \
        return st_;                                                                                             \
    }
#include "platform/toolkit/pro_functions.def"
#undef X
