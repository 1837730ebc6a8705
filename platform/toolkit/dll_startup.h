// DLL-mode start-up of the toolkit inside a plug-in module. The host loads the module, hands it what it
// needs (its handle, its version string, the table of its functions by name) through the start entry and
// later calls the stop entry; the toolkit runs the plug-in's own user_initialize and user_terminate from
// them, once each, on the host's user-interface thread.
#pragma once

#include "platform/toolkit/pro_types.h"
#include "platform/toolkit/toolkit_table.h"

// What the host hands over at load.
struct ProToolkitHostHandoff {
    void* hostHandle;                    // names the host process in later calls
    const char* hostVersion;             // the host's version string
    const protk::TableEntry* functions;  // the host's functions by name
    int functionCount;
};

// The plug-in's own entries, which the toolkit calls (the plug-in defines them).
extern "C" int user_initialize(int argc, char** argv, char* version, char* build, ProCharType errbuf[80]);
extern "C" void user_terminate(void);

// The entries the host looks up in the module (exported under these plain names).
extern "C" int ProToolkitDllStart(const ProToolkitHostHandoff* handoff);  // user_initialize's answer; -1 bad
extern "C" void ProToolkitDllStop(void);                                  // nothing when not started

namespace protk {
// The handle and version string of the host that started the module (null / "" before the start).
void* HostHandle();
const char* HostVersion();
}  // namespace protk
