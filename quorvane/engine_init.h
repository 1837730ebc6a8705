// Engine start-up at plug-in load: the shell hands the engine its services, points the engine log and sets up
// the legacy engine with its progress callback.
#pragma once

#include <string>

// Host major version this deliverable was built for, logged at start-up.
#ifndef QUORVANE_LEGACY_HOST
#define QUORVANE_LEGACY_HOST 0
#endif

// [UI thread, once at plug-in start] Hands the engine the shell's services, points the engine log at
// logDir + "\engine" and sets up the legacy engine.
void EngineInit(const std::string& logDir);

// [UI thread] Hands the engine the shell's services only: the scheduler, the plug-in log, the output folders
// and the current panel (part of EngineInit).
void ProvideShellServices();

// [UI thread, inside a legacy build] Lets the host repaint and tells the page how far the build is.
void ReportBuildProgress(int done, int total);

// The tick of the last report that went through (0 at start); tests reset it.
void ResetBuildProgressThrottle();
