// DLL-mode start-up of the toolkit: the host hands over its functions by name. This is also the one checked
// place for the behaviours every caller shares: missing functions, scripted statuses, a simulated access
// violation in a named call, and the call log. Single-threaded, like the host.
#pragma once

#include <string>
#include <vector>

#include "platform/toolkit/pro_types.h"

namespace protk {

typedef void (*AnyFunction)();

struct TableEntry {
    const char* name;
    AnyFunction function;
};

// Replaces the whole table with the host's. Entries with a null function are left out.
void InstallTable(const std::vector<TableEntry>& entries);
// Forgets the table: every call then answers its missing-function status.
void ClearTable();
// Removes one function from the table (an older host release lacks it). False when it was not there.
bool DropFunction(const std::string& name);
bool HasFunction(const std::string& name);

// The fixed answer of a function the host does not offer: -11 for ProMdlname* and with-options names, else -1.
ProError MissingFunctionStatus(const char* name);

// The nth call (1-based, counted from now) of name answers status without reaching the host.
void ScriptStatus(const std::string& name, int nth, ProError status);
// The next call of name raises a simulated access violation before it reaches the host (once each arm).
void ArmAccessViolation(const std::string& name);
// Clears scripts, armed violations, counters and the log; the table stays.
void ResetControls();

// Calls made so far, as "name=status", while the log is on.
void SetCallLog(bool on);
const std::vector<std::string>& CallLog();
void ClearCallLog();
// Number of calls of name since the last ResetControls (missing and scripted calls included).
int CallCount(const std::string& name);

// A forwarder's own record, kept by the forwarder for the life of the program: its name, its calls since the
// controls were last reset and the table's function for it, known while the table stays as it was.
struct CallSite {
    const char* name;
    bool joined = false;  // among the sites the controls reset
    int calls = 0;
    unsigned long long asked = 0;  // the table's version when the function was looked up (0: never)
    AnyFunction function = nullptr;
};

// Used by the generated forwarders: the function for the site's name or null; counts the call and reports a
// scripted status through scripted (true when the call must not reach the host).
AnyFunction Resolve(CallSite& site, bool* scripted, ProError* status);
void Record(const char* name, ProError status);

// The table's version while no control is set (no script, no armed violation, the log off), else 0: a site that
// looked its function up at this version goes straight to it, counting the call (QuietFunction).
extern unsigned long long quietVersion;
inline AnyFunction QuietFunction(CallSite& site) {
    if (site.asked != quietVersion || !site.function) return nullptr;
    ++site.calls;
    return site.function;
}

}  // namespace protk
