// The plug-in log: one line per event, to the day's file in the log folder and to the debugger output.
// Lines logged before the folder is known are kept (at most 256) and written when LoggerInit gives it.
#pragma once

#include <string>

namespace ondrel {

enum : int { kLogInfo = 0, kLogWarn = 1, kLogError = 2 };

// [any thread] Never fails, never throws. A null or empty component is "plugin"; a level other than 1 and 2
// is INFO.
void Log(int level, const char* component, const std::string& message);

// [UI thread, once at start-up] Sets the log folder (trailing separators removed down to a drive root) and
// writes out the lines kept so far. An empty folder keeps collecting.
void LoggerInit(const std::string& logDir);

// The line: local time, level, component, process and thread id, then the message with CR, LF and tab
// turned into blanks. The header is cut at 255 characters; the message never is.
std::string FormatLogLine(int level, const char* component, const std::string& message);

// Appends the line and a newline to the day's file, creating the folder chain; false when that fails.
bool AppendLogLine(const std::string& logDir, const std::string& line);

// logDir + "\" + the local date as "YYYY-MM-DD.log".
std::string DailyLogPath(const std::string& logDir);

// Creates every level of the folder (a drive root is never created); true when it then is a folder.
bool EnsureFolderChain(const std::string& folder);

// [UI thread] What unloading the module does to the logger: not ready, no folder, nothing kept.
void LoggerUnload();

}  // namespace ondrel
