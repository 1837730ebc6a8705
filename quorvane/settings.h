// The plug-in's one settings record: defaults, then "settings.ini", then the environment; built once on
// first use and read-only afterwards. Also the small helpers the loading needs and the UTF-8/UTF-16
// converters the plug-in uses at the boundary to Win32 and to the host.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ondrel {

// Strings are UTF-8; folder strings end with a separator when they are not empty.
struct PluginSettings {
    std::string moduleDir;
    std::string pluginDir;
    std::string installDir;
    std::string frontendUrl;
    std::string testUrl;
    std::string logDir;
    std::string workDir;
    std::int32_t maxModelWindows = 3;     // at least 1
    std::int32_t connectTimeoutSec = 15;  // at least 3
    bool autoOpen = false;
    bool autoOpenTest = false;
    bool devMode = false;
    // Bounds of the transfer protocol's chunked transfers.
    std::int64_t maxPayloadBytes = 64ll << 20;
    std::int32_t maxOpenBatches = 16;
    std::int32_t batchExpirySec = 600;
};

// The front end the panel opens when nothing else is configured.
extern const char kDefaultFrontendUrl[];

// [any thread] The record, loaded on the first call.
const PluginSettings& GetSettings();

// Fills the record from the defaults, the settings file and the environment.
void LoadSettings(PluginSettings& settings);

// key=value lines; '#', ';' and '[' lines skipped; a later key replaces an earlier one. Empty when unreadable.
std::map<std::string, std::string> ReadIniFile(const std::string& path);

// The variable's value, trimmed; empty when unset, empty, or 2048 characters or longer.
std::string GetEnvUtf8(const std::u16string& name);

// The folder of the module that holds this code, with its separator; empty when it cannot be read.
std::string ModuleFolder();
std::string ParentFolder(const std::string& folder);
// The last folder's name, lower-cased (ASCII).
std::string LastFolderName(const std::string& folder);
// '\' made '/' and "file:///" put in front; nothing percent-encoded.
std::string PathToFileUrl(const std::string& path);
std::string TrimSpaces(const std::string& text);

// Conversion up to the first NUL; invalid input replaced, not refused; empty for empty input.
std::string WideToUtf8(const std::u16string& wide);
std::u16string Utf8ToWide(const std::string& utf8);

// Whether GetSettings has loaded the record.
bool SettingsLoaded();

// What unloading the module does to the record: the next GetSettings loads it afresh (tests, reload).
void ForgetSettings();

}  // namespace ondrel
