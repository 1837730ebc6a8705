/*
 * Keeps one start record for the module: starting fills it, installs the host's function table,
 * then runs the plug-in's initializer; stopping undoes these in reverse, so a later start is
 * accepted.
 */
#include "platform/toolkit/dll_startup.h"

#include <string>
#include <vector>

namespace {

struct StartState {
    bool started = false;
    void* handle = nullptr;
    std::string version;
};

StartState& St() {
    static StartState state;
    return state;
}

}  // namespace

extern "C" int ProToolkitDllStart(const ProToolkitHostHandoff* handoff) {
    if (handoff == nullptr || handoff->functions == nullptr || handoff->functionCount < 0 || St().started) return -1;
    // Stays set even when user_initialize answers an error, so another start gets -1 until the
    // stop entry has run.
    St().started = true;
    St().handle = handoff->hostHandle;
    St().version = handoff->hostVersion ? handoff->hostVersion : "";
    protk::InstallTable(
        std::vector<protk::TableEntry>(handoff->functions, handoff->functions + handoff->functionCount));
    // user_initialize takes a writable char*, so it gets a terminated copy and cannot alter what
    // HostVersion() returns.
    std::vector<char> version(St().version.begin(), St().version.end());
    version.push_back('\0');
    char build[] = "0";
    char program[] = "host";
    char* argv[] = {program, nullptr};
    ProCharType errbuf[80] = {};
    return user_initialize(1, argv, version.data(), build, errbuf);
}

extern "C" void ProToolkitDllStop(void) {
    if (!St().started) return;
    // Runs while the table is still installed, so the plug-in's clean-up can call host functions.
    user_terminate();
    protk::ClearTable();
    St() = StartState();
}

namespace protk {
void* HostHandle() { return St().handle; }
// The pointer goes stale at the stop, which replaces the string behind it.
const char* HostVersion() { return St().version.c_str(); }
}  // namespace protk
