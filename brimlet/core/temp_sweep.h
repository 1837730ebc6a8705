// Deletion of the by-products a build leaves in its output folder.
#pragma once

#include <cstdint>
#include <string>

// [UI thread, after control has returned to the host] Deletes the files (never folders, never below the
// folder) matching "*__out.log*", "zelto_flush_*.prt" and "zeltotmp*" in folder (UTF-8, no trailing
// separator). Answers how many were deleted; files that cannot be deleted are skipped silently.
int32_t SweepTempFiles(const std::string& folder);

// The work folder of a build's output folder (UTF-8, no trailing separator): the flush dummy parts of every
// run that builds there live in it, beside no model. "" for an empty output folder.
std::string FlushWorkFolder(const std::string& outputFolder);

// Whether no process runs under the id any more; one that runs but may not be opened has not ended.
bool ProcessHasEnded(unsigned long pid);

// Deletes in folder the flush dummies "zelto_flush_<pid>_<k>.prt" of runs whose process has ended; a running
// process's and every other file stay. Answers how many.
int32_t SweepDeadRunsFlushDummies(const std::string& folder);

// [UI thread, before a build writes into folder] Deletes what an earlier run in folder that was killed left:
// its by-products (as SweepTempFiles), the files it was writing beside their targets and its flush dummies in
// the folder's work folder. Answers how many.
int32_t SweepLeftoversBeforeBuild(const std::string& folder);
