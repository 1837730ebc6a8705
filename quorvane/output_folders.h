// Where the plug-in puts the files it produces, and how it names the models it creates in the host.
// Paths are UTF-8 on the plug-in side and wide at the Win32 and host boundary; every folder returned ends
// with a separator. All functions run on the host's user-interface thread and keep no state.
#pragma once

#include <string>

#include "platform/toolkit/pro_types.h"

namespace ondrel {

// The shell's own fixed-size host strings (terminator included).
enum : int { kShellPathSize = 260, kShellModelNameSize = 180 };
typedef ProCharType ShellPath[kShellPathSize];
typedef ProCharType ShellModelName[kShellModelNameSize];

// Names the plug-in makes for models have at most this many UTF-16 code units.
enum : int { kMaxMadeModelName = 31 };

// LOCALAPPDATA (else "C:\Temp") + "\Tollmere\Ondrel\" + leaf + "\"; the three levels below the base are created.
std::string AppDataSubdir(const std::string& leaf);

// The work folder of the settings, else the desktop folder + "Ondrel\", else AppDataSubdir("output");
// computed and created on every call.
std::string OutputRoot();

// OutputRoot() + "生成\" + local date "YYYYMMDD" + "\", created.
std::string TodayOutputDir();

// Creates every missing level (a drive prefix such as "C:\" is skipped); failures are ignored.
void CreateDirectoryChain(const std::string& path);

// Appends "\" to a non-empty path that ends in neither "\" nor "/".
std::string EnsureTrailingSlash(const std::string& path);

// The printf format applied to the local year, month, day, hour, minute and second (six ints, in this order).
// The format is the caller's own constant, never outside text.
std::string FormatLocalTime(const char* format);

std::string IntToString(int value);

// The host's name of the model; empty when the host cannot name it.
std::string ModelNameOf(ProMdl model);

// A host-safe model name from a file name, path or free text: folder and known extensions dropped, every unit
// outside a-z A-Z 0-9 - _ and U+4E00..U+9FFF made "_", leading "_"/"-" removed, at most 31 units;
// "vrel_model" when nothing is left (also for invalid UTF-8).
std::string MakeModelName(const std::string& text);

// The model's name with "_HHMMSS" of the local time (an earlier such suffix replaced), at most 31 units.
std::string CopyNameForModel(ProMdl model);

// Whether the host session holds a model of that name and type (1 assembly, 2 part); a name of 180 or more
// units counts as present without asking.
bool ModelInSession(const std::string& name, int modelType);

// Whether anything matches the pattern (its last component may hold "*" and "?").
bool FileGlobExists(const std::string& pattern);

// Whether a name may become a file name inside a folder: not empty, valid UTF-8, no path separator, no "..",
// no drive or root, no character Windows refuses in file names. False with a message saying why.
bool CheckModelNameForPath(const std::string& name, std::string* error);

// The base, or base + "_2", "_3", … (cut to 31 units) for the first that no part or assembly in the session,
// no file in the folder (folder ends with a separator) and no other run's claim already uses; base_999 when all
// up to base_998 are taken. A base that CheckModelNameForPath refuses is first made a name with MakeModelName.
// The name stays claimed in the folder until ReleaseModelNames (or the end of the process).
std::string UniqueModelName(const std::string& folder, const std::string& base);

// Gives up every name UniqueModelName claimed; called once the files that hold the names are written.
void ReleaseModelNames();

// Deletes from the folders the plug-in writes into (the top of the output root, its "生成" and "备份" trees and
// the plug-in's application-data folder) what runs that no longer run left: files and folders they were writing
// and names they claimed, in "生成" with what they had copied under a claimed name and never saved. A running
// process's files stay. Answers how many went.
int SweepAbandonedRuns();

// Saves the model with the host's current folder switched to folder, which is restored afterwards.
// False with "目录路径过长", "ProDirectoryChange=<st>" or "ProMdlSave=<st>" in error; after a failed save the thread's
// last error is the save's own.
bool SaveModelInto(ProMdl model, const std::string& folder, std::string* error);

// Zero-fill the buffer and copy; false (buffer left empty) when the text does not fit with its terminator.
bool CopyToPathBuffer(const std::u16string& text, ShellPath buffer);
bool CopyToModelNameBuffer(const std::u16string& text, ShellModelName buffer);

}  // namespace ondrel
