// The engine log pointed into a folder of the test's own while the test runs, and read back whole.
#pragma once

#include <string>

#include "common/engine_log.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace testsupport {

class EngineLogCapture {
public:
    EngineLogCapture() = default;
    ~EngineLogCapture() { Stop(); }
    EngineLogCapture(const EngineLogCapture&) = delete;
    EngineLogCapture& operator=(const EngineLogCapture&) = delete;

    // Lines at threshold and above go to day files "<prefix>-<date>.log" in folder.
    void Start(const std::string& folder, const std::string& prefix, int threshold = kEngineLogInfo) {
        folder_ = folder;
        prefix_ = prefix;
        ConfigureEngineLog(folder_, threshold, prefix_);
    }

    // Turns the log off, pointed at a folder beside the captured one that nothing is written into.
    void Stop() {
        if (folder_.empty()) return;
        ConfigureEngineLog(folder_ + "-closed", kEngineLogOff, prefix_);
        folder_.clear();
    }

    const std::string& Folder() const { return folder_; }

    // Everything the log has written into the folder so far.
    std::string Text() const { return ReadFolder(folder_); }

private:
    std::string folder_;
    std::string prefix_;
};

// A capture in a temporary folder of its own, removed with the capture, for tests that have no folder.
class OwnFolderEngineLog {
public:
    explicit OwnFolderEngineLog(const std::string& prefix) : folder_("engine-log") {
        log_.Start(folder_.Path() + "log", prefix);
    }
    std::string Text() const { return log_.Text(); }

private:
    TempFolder folder_;
    EngineLogCapture log_;
};

}  // namespace testsupport
