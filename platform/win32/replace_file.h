// Files written so that they replace their target in one step: the bytes go to a file beside the target, which
// is synced and renamed over it once it is complete. A process killed on the way (or a power loss) leaves the
// old file or the new one under the target's name, never a part of one; the file beside it is swept later
// (SweepAbandonedWrites).
//
// Names chosen as the first free one of several are claimed before anything is written under them
// (ClaimName), so that runs beside each other in one folder never choose the same.
//
// Paths are UTF-8 with '\' or '/' separators. Failures set the thread's last error and give a text with the
// system's reason and the path.
//
// Environment switches exist for tests that kill, stop or starve a real process: QUORVANE_WRITE_KILL=<text>
// kills the process with SIGKILL when a file whose path contains <text> is complete beside its target but not
// yet renamed (or a folder made beside its name, see MakeFolder), and QUORVANE_WRITE_STOP=<text> stops it there
// (SIGSTOP) until it is continued, and once more where a folder is put in place in two steps (MakeFolder), between
// them; QUORVANE_WRITE_KILL_AT=<n> kills it at the n-th file it puts in place;
// QUORVANE_WRITE_FULL=<text> makes the writing of such a file fail as on a full disk.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace filewrite {

// Writes the file at the (native) temporary path it is given; false with *error set on failure.
using Writer = std::function<bool(const std::string& tempPath, std::string* error)>;

// Runs write on a fresh name beside path, then renames that file to path. False (target untouched, nothing
// left beside it) when the writer fails, leaves an empty file (unless allowEmpty), or the rename fails;
// *error then says why.
bool WriteReplacing(const std::string& path, const Writer& write, std::string* error, bool allowEmpty = false);

// Called with a target's path (native) as a write of it begins (done false) and as it ends, put in place or not
// (done true): one who keeps what a folder holds learns of the changes this process makes to it. Null: none.
using WriteObserver = void (*)(const std::string& target, bool done);
void ObserveWrites(WriteObserver observer);

// WriteReplacing with the given bytes.
bool WriteBytesReplacing(const std::string& path, const std::string& bytes, std::string* error);

// WriteBytesReplacing that never replaces: false with errno EEXIST, the existing file untouched and nothing left
// beside it, when path is taken.
bool WriteBytesNew(const std::string& path, const std::string& bytes, std::string* error);

// The name of a file (or folder) being written beside its target carries this mark, then "<pid>.<n>".
extern const char kPendingMark[];

// A name claimed in a folder is a file of that name with this mark, locked while its process runs. It holds the
// process's id and, as they are put in place, the files the process writes under the name ("<name>.<…>" beside
// it, or in the folder "<name>", which is recorded with them).
extern const char kClaimMark[];

// Claims path (a folder and a name in it) for this process until ReleaseClaim, ReleaseClaims or the end of the
// process. False with errno EEXIST when another claim of that name is there (this process's own included), and
// with the system's errno when the folder cannot take one.
bool ClaimName(const std::string& path);

// Makes the folder dir (native). When this process holds a claim of its name in the folder above, the folder is
// made beside its name, recorded in the claim and then renamed to it: a run that ends before it puts a file in
// the folder still gives it up with the name, and one that ends on the way leaves only a folder it was writing.
// Where the file system has no rename that refuses to replace (NFS, many FUSE mounts), the claim says that the
// run makes the folder of the name itself, which it does, and the recorded folder is renamed over that one: a
// run ended between the two leaves that empty folder with the recorded one beside it, and both go with the claim.
// A folder of the name someone else made is never taken or recorded either way. 0, or the system's errno (EEXIST
// when the name is taken).
int MakeFolder(const std::string& dir);

// Gives up this process's claim of path, or every claim it holds.
void ReleaseClaim(const std::string& path);
void ReleaseClaims();

// Deletes in folder (not below it) what processes that no longer run left: the files they were writing beside
// their targets and the names they claimed. Returns how many it deleted. A folder that is itself a link is not
// swept; below it, every folder is reached from the open one, never through a link.
int SweepAbandonedWrites(const std::string& folder);

// SweepAbandonedWrites in folder and every folder below it (links not followed); a folder a process that ended
// was writing beside its target goes whole.
int SweepAbandonedWritesBelow(const std::string& folder);

// Writes every byte to the open file: a write the system cuts short is continued until the whole is written or
// the system refuses the rest. 0, or the system's errno of that refusal.
int WriteAll(int fd, const char* data, std::size_t size);

// SweepAbandonedWrites in a folder of generated models, where a claimed name also goes with what its run had
// made under it and never saved, as its claim records it: the model copied under the name, the folder of that
// name and the copies in it, and what the run was writing there (its claim's lock says it ended). A file the
// claim does not record as it is now stays (someone else's, from before or after), and so does the folder
// holding it; a folder of the name it does not record goes only when the claim's run was writing in it. Once a
// saved version ("<name>.prt.<n>", in the folder "<model>.prt.<n>") is there, all of it stays; links are taken
// for what they are.
int SweepAbandonedModels(const std::string& folder);

// SweepAbandonedModels in folder and every folder below it (links not followed); a folder a process that ended
// was writing beside its target goes whole.
int SweepAbandonedModelsBelow(const std::string& folder);

// "<what>失败（<system text>）：<path>" for the errno value.
std::string SystemErrorText(const char* what, int err, const std::string& path);

}  // namespace filewrite
