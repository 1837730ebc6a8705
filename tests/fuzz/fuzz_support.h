// What every fuzz target shares: a scratch installation root for the process (so that the engines' logs,
// control files and caches land there and nowhere else), the engine log silenced, and the check that stops the
// run with a report when an invariant does not hold.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/engine_log.h"
#include "platform/win32/win32_sim.h"

namespace fuzzsupport {

// The scratch root, made on the first call and removed when the process ends; the plug-in module is taken
// to live in its "bin" folder. Held for the whole process, so that the removal at exit still has its name.
inline const std::string& ScratchRoot() {
    static const std::string* const root = [] {
        char tmpl[] = "/tmp/quorvane-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::fprintf(stderr, "fuzz: no scratch folder\n");
            std::abort();
        }
        const std::string* path = new std::string(tmpl);
        std::filesystem::create_directories(*path + "/bin");
        win32sim::SetModuleFileNameOverride(*path + "/bin/quorvane.so");
        ConfigureEngineLog(*path + "/logs", kEngineLogOff, "zelto");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchRoot(), ec);
        });
        return path;
    }();
    return *root;
}

// What a run leaves in process-wide buffers that would otherwise grow with every input.
inline void EndOfInput() { win32sim::TakeDebugOutput(); }

// Stops the run (libFuzzer saves the input) when cond is false.
inline void Require(bool cond, const char* what, const std::string& detail = std::string()) {
    if (cond) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace fuzzsupport
