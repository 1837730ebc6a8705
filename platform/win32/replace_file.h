// Files written so that they replace their target in one step: the bytes go to a file beside the target, which
// is renamed over it once it is complete. A process killed on the way leaves the old file or the new one under
// the target's name, never a part of one; the file beside it is swept later (SweepAbandonedWrites).
//
// Paths are UTF-8 with '\' or '/' separators. Failures set the thread's last error and give a text with the
// system's reason and the path.
//
// Two environment switches exist for tests that kill or starve a real process: QUORVANE_WRITE_KILL=<text>
// kills the process with SIGKILL when a file whose path contains <text> is complete beside its target but not
// yet renamed; QUORVANE_WRITE_FULL=<text> makes the writing of such a file fail as on a full disk.
#pragma once

#include <functional>
#include <string>

namespace filewrite {

// Writes the file at the (native) temporary path it is given; false with *error set on failure.
using Writer = std::function<bool(const std::string& tempPath, std::string* error)>;

// Runs write on a fresh name beside path, then renames that file to path. False (target untouched, nothing
// left beside it) when the writer fails, leaves an empty file (unless allowEmpty), or the rename fails;
// *error then says why.
bool WriteReplacing(const std::string& path, const Writer& write, std::string* error, bool allowEmpty = false);

// WriteReplacing with the given bytes.
bool WriteBytesReplacing(const std::string& path, const std::string& bytes, std::string* error);

// The name of a file being written beside its target carries this mark.
extern const char kPendingMark[];

// Deletes in folder (not below it) the files left beside their targets by processes that no longer run.
// Returns how many it deleted.
int SweepAbandonedWrites(const std::string& folder);

// "<what>失败（<system text>）：<path>" for the errno value.
std::string SystemErrorText(const char* what, int err, const std::string& path);

}  // namespace filewrite
