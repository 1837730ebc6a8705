/*
 * Keeps one process-wide set of callbacks and forwards the engine's calls to them.
 * SetEngineServices has to run before the other functions are useful; until then a call is logged
 * as an error and dropped, or answers an empty string or 0. Logging is the exception: without its
 * callback the line goes to the engine's own log.
 */
#include "brimlet/core/engine_services.h"

#include <utility>

#include "common/engine_log.h"

namespace ondrel {

namespace {

// Being a local static, the set is built on first use, so a call made during static initialization
// still finds it constructed.
EngineServices& Services() {
    static EngineServices services;
    return services;
}

// A service the shell did not hand in: said once per call in the engine log, never thrown.
bool Have(bool present, const char* name) {
    if (!present) ZLOG_ERROR("[engine] 未接入外壳服务 %s，调用被忽略", name);
    return present;
}

}  // namespace

void SetEngineServices(EngineServices services) { Services() = std::move(services); }

void PostToMainThread(std::function<void()> task) {
    if (Have(static_cast<bool>(Services().postToMainThread), "postToMainThread"))
        Services().postToMainThread(std::move(task));
}

// Skips the Have check because it has a fallback of its own. There, level 2 and above become
// errors, while a level 1 warning is written as info. A null component is replaced by "engine"
// only in the fallback; the callback receives it as it is.
void PluginLog(int level, const char* component, const std::string& message) {
    if (Services().log) {
        Services().log(level, component, message);
        return;
    }
    // Without the plug-in log the line still reaches the engine's own log.
    if (level >= 2) ZLOG_ERROR("[%s] %s", component ? component : "engine", message.c_str());
    else ZLOG_INFO("[%s] %s", component ? component : "engine", message.c_str());
}

std::string AppDataFolder(const std::string& leaf) {
    return Have(static_cast<bool>(Services().appDataSubdir), "appDataSubdir") ? Services().appDataSubdir(leaf)
                                                                              : std::string();
}

std::string TodayOutputFolder() {
    return Have(static_cast<bool>(Services().todayOutputDir), "todayOutputDir") ? Services().todayOutputDir()
                                                                                : std::string();
}

std::string MadeModelName(const std::string& text) {
    return Have(static_cast<bool>(Services().makeModelName), "makeModelName") ? Services().makeModelName(text)
                                                                              : std::string();
}

std::string UniqueMadeModelName(const std::string& folder, const std::string& base) {
    return Have(static_cast<bool>(Services().uniqueModelName), "uniqueModelName")
               ? Services().uniqueModelName(folder, base)
               : std::string();
}

void ReleaseMadeModelNames() {
    if (Have(static_cast<bool>(Services().releaseModelNames), "releaseModelNames")) Services().releaseModelNames();
}

// An answer of 0 can mean that nothing was swept or that the service is absent; only the log tells
// them apart.
int SweepAbandonedRunFiles() {
    return Have(static_cast<bool>(Services().sweepAbandonedRuns), "sweepAbandonedRuns")
               ? Services().sweepAbandonedRuns()
               : 0;
}

}  // namespace ondrel
