// The deployment root (the plug-in module's folder, or its parent when that is "bin") and its control files.
#pragma once

#include <string>

// Folder of the module holding this code, without trailing separator; "" on failure.
std::string GetPluginModuleDir();

// Deployment root, computed anew on every call; "" when the module folder is unknown.
std::string GetDeploymentRoot();

// The root for a given module folder (the rule GetDeploymentRoot applies).
std::string DeploymentRootOfModuleDir(const std::string& moduleDir);

// How a control file's path is formed when the root is empty.
enum class ControlPathForm {
    DriveRootWhenEmpty,   // root + '\' + name always ('\' + name with an empty root)
    CurrentDirWhenEmpty,  // the bare name (current folder) with an empty root
};

// Path of a control file named `fileName` (e.g. "zelto_no_skconstr.txt") in the deployment root.
std::string ControlFilePath(const std::string& fileName, ControlPathForm form);

// Presence switch: on when the file opens for reading (content ignored). Tested anew on every call.
bool ControlFile(const std::string& fileName, ControlPathForm form);

// Token file content (form CurrentDirWhenEmpty): every byte but blank, tab, CR and LF, ASCII lower-cased;
// "" when the file cannot be opened.
std::string ReadControlTokens(const std::string& fileName);

// True when `token` (compared lower-cased) is one of the comma-separated tokens of `tokens`.
bool ControlTokensContain(const std::string& tokens, const std::string& token);
