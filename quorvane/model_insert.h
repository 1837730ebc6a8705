// Bringing a model file into the user's windows: a built part or assembly, or a received CAD file. The model
// shown in the current window is backed up first and never modified: a change goes into a working copy.
#pragma once

#include <string>

#include "platform/toolkit/pro_types.h"

namespace ondrel {

struct InsertResult {
    bool ok = false;
    std::string message;
    std::string placement;  // "insertIntoCopy" or "replaceWindow" on success
    std::string model;
    std::string path;
    std::string backup;  // the backup folder, when a backup was made
};

// [UI thread] path: the file (UTF-8); modelName: the name for an imported STEP/IGES model (may be empty);
// builtModel: the file is the output of a document build.
InsertResult InsertModel(const std::string& path, const std::string& modelName, bool builtModel);

// "prt", "asm", "step", "iges" or empty, from the last extension (a version number dropped).
std::string FileKindOf(const std::string& path);
bool StepLooksLikeAssembly(const std::string& path);
bool OpenOrImportModel(const std::string& path, const std::string& kind, const std::string& name, ProMdl& model,
                       std::string& error);
bool ImportFileAsFeature(ProMdl part, const std::string& path, const std::string& kind, std::string& error);
bool AssembleComponent(ProMdl assembly, ProMdl component, std::string& error);

}  // namespace ondrel
