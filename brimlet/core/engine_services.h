// What the engine needs from the plug-in around it: running work later on the host's user-interface thread,
// the plug-in log, and the output and application-data folders with the model names made for them. The engine
// declares them here; the shell hands them in at start-up (EngineInit), so the engine never calls into the
// shell itself. The engine does not talk to the panel's page: its build progress reaches the shell through
// the pump callback, and the shell writes every web message.
#pragma once

#include <functional>
#include <string>

namespace ondrel {

struct EngineServices {
    // [UI thread] Runs the task once, later, after control has been back in the host's message loop.
    std::function<void(std::function<void()>)> postToMainThread;
    // [any thread] One line of the plug-in log; level 0 info, 1 warning, 2 error.
    std::function<void(int level, const char* component, const std::string& message)> log;
    // The application-data folder of that leaf, created, ending with a separator.
    std::function<std::string(const std::string& leaf)> appDataSubdir;
    // Today's output folder, created, ending with a separator.
    std::function<std::string()> todayOutputDir;
    // A host-safe model name from a file name, path or free text.
    std::function<std::string(const std::string& text)> makeModelName;
    // The base, or the first free numbered variant of it, for the folder and the session; claimed against
    // other runs until releaseModelNames.
    std::function<std::string(const std::string& folder, const std::string& base)> uniqueModelName;
    // Gives up the names uniqueModelName claimed, once the build's files hold them.
    std::function<void()> releaseModelNames;
    // Deletes what runs that ended left in the folders the plug-in writes into; answers how many went.
    std::function<int()> sweepAbandonedRuns;
};

// [UI thread, start-up] Replaces every service; a service left empty makes the engine's call to it log an
// engine ERROR line and do nothing (a posted task is dropped, a folder or name comes back empty).
void SetEngineServices(EngineServices services);

// The services the engine calls; each one checks that it was handed in.
void PostToMainThread(std::function<void()> task);
void PluginLog(int level, const char* component, const std::string& message);
std::string AppDataFolder(const std::string& leaf);
std::string TodayOutputFolder();
std::string MadeModelName(const std::string& text);
std::string UniqueMadeModelName(const std::string& folder, const std::string& base);
void ReleaseMadeModelNames();
int SweepAbandonedRunFiles();

}  // namespace ondrel
