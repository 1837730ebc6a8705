// Deletion of the by-products a build leaves in its output folder.
#pragma once

#include <cstdint>
#include <string>

// [UI thread, after control has returned to the host] Deletes the files (never folders, never below the
// folder) matching "*__out.log*", "zelto_flush_*.prt" and "zeltotmp*" in folder (UTF-8, no trailing
// separator), also when a link leads to the folder. Answers how many were deleted; files that cannot be deleted
// are skipped silently.
int32_t SweepTempFiles(const std::string& folder);

// Whether a name is, in any letter case, as the engine's own files in an output folder are (it starts "zelto_flush…"
// or "zeltotmp…", or holds "__out.log"): a model of that name would be taken for one of them and deleted.
bool NamedLikeEngineFile(const std::u16string& name);
// The name without what makes it one of the engine's own files: the prefix "zelto" and the "_" and "-" right after
// it ("zelto_flush_1" gives "flush_1", "ZELTOTMP3" gives "TMP3"), and the "." of every "__out.log"
// ("bolt__out.log" gives "bolt__out_log"); any other name as it is.
std::u16string WithoutEngineFileMarks(const std::u16string& name);

// The folder of the flush dummy parts (UTF-8, no trailing separator): "zelto_flush" in the user's temporary
// folder, beside no model; not made here. "" when the temporary folder is not known.
std::string FlushFolder();

// Whether no process runs under the id any more; one that runs but may not be opened has not ended.
bool ProcessHasEnded(unsigned long pid);

// Deletes in folder the flush dummies "zelto_flush_<pid>_<k>.prt" of runs whose process has ended, and the files
// those runs were writing there; a running process's and every other file stay, and so does everything when the
// folder, or the temporary folder holding it, is a link. Answers how many.
int32_t SweepDeadRunsFlushDummies(const std::string& folder);

// [UI thread, before a build writes into folder] Deletes what an earlier run in folder that was killed left:
// its by-products (as SweepTempFiles), the files it was writing beside their targets and the names it claimed
// with what it made under them and never saved (as filewrite::SweepAbandonedModels), and the flush dummies of
// ended runs in the flush folder. Only the by-products go when folder, or the folder holding it, is a link.
// Answers how many.
int32_t SweepLeftoversBeforeBuild(const std::string& folder);
