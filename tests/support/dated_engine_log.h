// The engine log of a test in a temporary folder of its own, with the simulated clock stopped at a local date and
// time, so that the day file it writes has a known name and its lines a known stamp.
#pragma once

#include <cstdio>
#include <string>

#include "common/engine_log.h"
#include "platform/win32/win32_sim.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace testsupport {

class DatedEngineLog {
public:
    // Lines from info up go to "<prefix>-<yyyymmdd>.log" in the folder.
    DatedEngineLog(const std::string& stem, int year, int month, int day, int hour, int minute, int second,
                   const std::string& prefix = "e")
        : folder_(stem), prefix_(prefix) {
        std::snprintf(date_, sizeof date_, "%04d%02d%02d", year, month, day);
        win32sim::SetVirtualClock(0);
        win32sim::SetVirtualClock(win32sim::VirtualLocalToUnixSeconds(year, month, day, hour, minute, second) * 1000);
        ConfigureEngineLog(folder_.Dir(), kEngineLogInfo, prefix_);
    }
    // Moves the log to a scratch file in the folder, so that the day file is closed before the folder goes.
    ~DatedEngineLog() {
        ConfigureEngineLog(folder_.Path() + "closed", kEngineLogError, "x");
        EngineLogWrite(kEngineLogError, nullptr, 0, "");
        win32sim::UseRealClock();
    }
    DatedEngineLog(const DatedEngineLog&) = delete;
    DatedEngineLog& operator=(const DatedEngineLog&) = delete;

    const std::string& Dir() const { return folder_.Dir(); }
    // The day file as it is now.
    std::string DayFile() const { return ReadText(folder_.Path() + prefix_ + "-" + date_ + ".log"); }

private:
    TempFolder folder_;
    std::string prefix_;
    char date_[16] = {};
};

}  // namespace testsupport
