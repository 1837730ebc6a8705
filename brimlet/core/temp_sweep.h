// Deletion of the by-products a build leaves in its output folder.
#pragma once

#include <cstdint>
#include <string>

// [UI thread, after control has returned to the host] Deletes the files (never folders, never below the
// folder) matching "*__out.log*", "zelto_flush_*.prt" and "zeltotmp*" in folder (UTF-8, no trailing
// separator). Answers how many were deleted; files that cannot be deleted are skipped silently.
int32_t SweepTempFiles(const std::string& folder);

// [UI thread, before a build writes into folder] Deletes what an earlier run in folder that was killed left:
// its by-products (as SweepTempFiles) and the files it was writing beside their targets. Answers how many.
int32_t SweepLeftoversBeforeBuild(const std::string& folder);
