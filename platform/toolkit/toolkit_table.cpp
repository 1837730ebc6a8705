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
    // The calls by the name's text as the caller handed it (a forwarder hands its own, the same each call),
    // and the table's function for each such text once asked, forgotten whenever the table changes: a call
    // neither copies nor hashes its name.
    std::unordered_map<const char*, int> calls;
    std::unordered_map<const char*, AnyFunction> found;
    std::map<std::pair<std::string, int>, ProError> scripts;  // (name, absolute call number) -> status
    std::unordered_map<std::string, int> armedViolations;
    bool logOn = false;
    std::vector<std::string> log;
};

State& S() {
    static State state;
    return state;
}

}  // namespace

void InstallTable(const std::vector<TableEntry>& entries) {
    S().table.clear();
    S().found.clear();
    for (const TableEntry& e : entries)
        if (e.name && e.function) S().table[e.name] = e.function;
}

void ClearTable() {
    S().table.clear();
    S().found.clear();
}

bool DropFunction(const std::string& name) {
    S().found.clear();
    return S().table.erase(name) > 0;
}

bool HasFunction(const std::string& name) { return S().table.count(name) > 0; }

ProError MissingFunctionStatus(const char* name) {
    if (std::strncmp(name, "ProMdlname", 10) == 0 || std::strstr(name, "Withoptions") ||
        std::strstr(name, "WithOptions"))
        return PRO_TK_MISSING_FUNCTION;
    return PRO_TK_GENERAL_ERROR;
}

void ScriptStatus(const std::string& name, int nth, ProError status) {
    S().scripts[{name, CallCount(name) + nth}] = status;
}

void ArmAccessViolation(const std::string& name) { ++S().armedViolations[name]; }

void ResetControls() {
    S().calls.clear();
    S().scripts.clear();
    S().armedViolations.clear();
    S().log.clear();
}

void SetCallLog(bool on) { S().logOn = on; }
const std::vector<std::string>& CallLog() { return S().log; }
void ClearCallLog() { S().log.clear(); }

int CallCount(const std::string& name) {
    int count = 0;
    for (const auto& [text, calls] : S().calls)
        if (name == text) count += calls;
    return count;
}

AnyFunction Resolve(const char* name, bool* scripted, ProError* status) {
    State& s = S();
    ++s.calls[name];
    *scripted = false;
    if (!s.scripts.empty()) {
        auto sc = s.scripts.find({name, CallCount(name)});
        if (sc != s.scripts.end()) {
            *scripted = true;
            *status = sc->second;
            s.scripts.erase(sc);
            return nullptr;
        }
    }
    auto known = s.found.find(name);
    if (known == s.found.end()) {
        auto it = s.table.find(name);
        known = s.found.emplace(name, it == s.table.end() ? nullptr : it->second).first;
    }
    if (!known->second) {
        *status = MissingFunctionStatus(name);
        return nullptr;
    }
    auto av = s.armedViolations.empty() ? s.armedViolations.end() : s.armedViolations.find(name);
    if (av != s.armedViolations.end() && av->second > 0) {
        if (--av->second == 0) s.armedViolations.erase(av);
        Record(name, PRO_TK_GENERAL_ERROR);
        seh::RaiseSimulatedAccessViolation();
    }
    return known->second;
}

void Record(const char* name, ProError status) {
    if (S().logOn) S().log.push_back(std::string(name) + "=" + std::to_string(status));
}

}  // namespace protk

// The forwarders: each toolkit function asks the table for the host's function of its name.
#define X(name, params, args)                                            \
    ProError name params {                                               \
        typedef ProError(*Fn_) params;                                   \
        bool scripted_ = false;                                          \
        ProError st_ = PRO_TK_NO_ERROR;                                  \
        protk::AnyFunction f_ = protk::Resolve(#name, &scripted_, &st_); \
        if (f_) st_ = reinterpret_cast<Fn_>(f_) args;                    \
        protk::Record(#name, st_);                                       \
        return st_;                                                      \
    }
#include "platform/toolkit/pro_functions.def"
#undef X
