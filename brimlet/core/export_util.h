// Small helpers shared by the build pipeline and the node builders: files and folders, model names, the
// token control file and boolType checks; the toolkit helpers both engines share are in common/tk_util.h. [UI thread]
// None throws; each reports its own failure in the engine log and answers false, an unchanged result or the host
// status.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/machine_path.h"
#include "common/tk_util.h"
#include "platform/toolkit/pro_toolkit.h"

// A host model name holds at most this many UTF-16 code units (PRO_NAME_SIZE-1).
constexpr std::size_t kModelNameMax = PRO_NAME_SIZE - 1;

// ---- Documents and files --------------------------------------------------------------------------

// Removes every object member whose value is null, at any depth; null array elements stay. Returns the count.
std::size_t StripNullMembers(nlohmann::json& value);

// The whole file as bytes into *out; *out is left as it was when the path is not UTF-8, the file does not
// open, or it is empty.
void ReadWholeFile(std::string path, std::string* out);

// The tokens of "zelto_rev_tree_skip.txt" in the deployment root, read anew; "" when it does not open.
std::string ReadRevTreeSkipFile();

// Whether token is one of the comma-separated entries of list (compared as given); false for an empty list.
bool CommaListContains(const std::string& list, const std::string& token);

// File name of the path without folders, cut before its first '.' unless the name starts with it.
std::string ModelNameFromPath(const std::string& path);

// True when the model name of path fits the host; otherwise the message goes to *error (when given) and
// the ERROR log.
bool CheckModelNameLength(const std::string& path, const std::string& label = "模型", std::string* error = nullptr);

// Why the request's last model file could not be written (the system's text of the error and the folder);
// empty when nothing failed. The reply of a failed build names it.
extern std::string g_lastWriteFailure;

// The texts of the documents the current request read, its own and every part or assembly document it names: the
// reply shows them as written.
extern ondrel::WrittenTexts g_requestDocumentTexts;

// The system's text of a Win32 error code, without its line end; "宿主没有给出原因" for none.
std::string SystemErrorTextOf(unsigned long code);

// Why the system refused a step, as the notes of a failed save name it: "<system text>（GetLastError=<code>）".
std::string SystemReasonText(unsigned long code);

bool CopyTemplateFile(const std::string& source, const std::string& target, bool failIfExists);

// Creates the folder with its parents; true when it is a folder afterwards. False leaves the last error the
// system gave for the folder itself, whatever it said of the levels above (ERROR_SUCCESS when it said none).
bool EnsureDirectory(const std::string& folder);
// EnsureDirectory of the file's folder; true without any call when the path has no folder part (or a
// bare drive), so that the following file call reports the real error.
bool EnsureParentDirectory(const std::string& filePath);

// ---- Nodes and host helpers ---------------------------------------------------------------------------

// "new", "add" and "remove" build; "common" and anything else give the node up with a warning.
bool CheckBoolType(const std::string& boolType, const std::string& creoType = "bool",
                   const std::string& nodeId = std::string());
