// The legacy engine's own daily log, "Tarnwick-YYYYMMDD.log" in the "logs" folder of the plug-in's folder.
// [UI thread] only. Opened on the first line after loading and kept open; every line is flushed.
#pragma once

#include <string>

// Opens the log file once; does nothing when it is open. A failed open is retried by the next line.
void V1OpenLog();

// One line: "HH:MM:SS.mmm " and the formatted text. Dropped silently when the file cannot be opened.
void V1Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The folder the log file lies in ("<root>\logs").
std::string V1LogFolder();

// Closes the file; the next line opens it again under the date of that line (plug-in unload, tests).
void V1CloseLog();
