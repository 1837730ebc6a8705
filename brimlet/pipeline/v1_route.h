// The legacy route: v1 documents (kinds 1 "v1-part" and 2 "v1-assembly") built by the legacy engine under the
// access-violation guard, its report read back and turned into the reply record. [UI thread] only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/format_detect.h"

// How the legacy engine behaves in this module, set once at start-up by the shell.
struct LegacyEngineOptions {
    bool keepModelsInSession = false;                     // the models it built or retrieved stay in the session
    void (*pumpCallback)(int done, int total) = nullptr;  // after each node it builds; none when null
    bool acceptUnmeasuredVolume = false;                  // legacy host: a saved part whose volume is not measured
};
void ConfigureLegacyEngine(const LegacyEngineOptions& options);

zelto::Response RunV1Route(const EngineRequest& request, const nlohmann::json& document, zelto::DocumentFormat kind,
                           const std::string& templatePath);

// The assembly template beside a part template: the first "mmns_part_solid.prt" becomes "mmns_asm_design.asm".
std::string AsmTemplateFromPartTemplate(const std::string& partTemplate);

// The report the legacy engine left at targetPath + ".report.json", parsed, then deleted; null (with a WARN
// line) when it cannot be read or does not parse (a report that does not parse stays on disk).
nlohmann::json ReadV1AuditReport(const std::string& targetPath);

// Deletes the reports the engine wrote for the parts of an assembly ("asmParts"[i]."path" + ".report.json").
void DeleteAsmPartReports(const nlohmann::json& report);

// Ids of the "sketch" nodes of "sequences" that hold no geometry.
std::vector<std::string> CollectEmptySketchIds(const nlohmann::json& document);

// File helpers on UTF-8 paths.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DeleteFileUtf8(const std::string& path);
bool EnsureDirectoryTree(const std::string& path);
