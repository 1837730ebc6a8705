// The build pipeline's entry: a document handed over by the panel becomes an export request, and the
// continuations that must run after control has returned to the host carry the build to its delivery.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/format_detect.h"
#include "brimlet/detail/fillet_heal.h"

// ---- Build entry ---------------------------------------------------------------------------------------

// [UI thread] Builds one document (raw UTF-8 text): reads it into a value once, decides its format by its
// structure once, writes the text to its job file as the record of the request and hands the value on to the
// export request. `done` is called once, from a scheduler task, never before this returns.
void StartEngineBuild(const std::string& text, const std::string& batchName,
                      std::function<void(const ondrel::EngineBuildResult&)> done);

// What a caller other than the panel (the command-line runner) may add to the request: its own part template
// (used in place of the host's) and "options".
struct BuildRequestExtras {
    std::string templatePath;
    nlohmann::json options;   // null: none
    std::string documentDir;  // folder of the document the user gave; external part documents resolve there
    // The assembly template of an assembly document; empty: the one beside the part template.
    std::string asmTemplatePath;
};

// [UI thread] StartEngineBuild with extras.
void StartEngineBuildWith(const std::string& text, const std::string& batchName, const BuildRequestExtras& extras,
                          std::function<void(const ondrel::EngineBuildResult&)> done);

// The reply record of the last build that finished (for the runner, which prints it whole).
const zelto::Response& LastFinishedReply();

// The kind a build result names, from the parsed document: that of its format when the format is decided
// (DocumentKindName), else by the first of "partList", "sequences", "bodies" its root holds in any shape
// ("v1-assembly", "v1-part", "v2"); "" for a document that holds no model, and for text that is no JSON.
std::string SniffDocumentKind(const zelto::RequestDocument& document);

// The parsed root's own "name" when it is a string of less than 200 bytes; "" otherwise.
std::string SniffDocumentName(const nlohmann::json& root);

// The host's templates folder ending with '\', or empty.
std::u16string FindCreoTemplatesDir();

// The part template under its standard name (copied there when the host has it under another), or empty
// with the reason in note. A found path is cached for the whole process.
std::string PrepareCreoTemplates(std::string& note);

// The part template the request should use: the caller's, else the host's; empty with what was tried.
std::string ResolvePartTemplatePath(const std::string& requested, std::string& note);

// Forgets the cached template (tests and a host restart).
void ResetCreoTemplateCache();

// ---- Export request ------------------------------------------------------------------------------------

struct ReadOptions {
    std::string unitText = "mm";  // fallback length unit for documents without "units"."length"
};

ReadOptions ParseReadOptions(const nlohmann::json& request);
bool GetBoolOption(const nlohmann::json& object, const std::string& key, bool defaultValue);
std::string GetStringOption(const nlohmann::json& object, const std::string& key);

// [UI thread] Answers one request: reads and parses the job file (ReadRequestDocument), then as below.
zelto::Response HandleExportRequest(const EngineRequest& request);

// [UI thread] Answers one request whose document its caller has read: routes it by its format to exactly one of
// the legacy route, the assembly export or the part driver, and fills the reply. A document that is no JSON
// (-36) or whose format cannot be decided (-37) is refused with the reply marked as unusable input. Exceptions
// of the routes and the builders propagate.
zelto::Response HandleExportRequest(const EngineRequest& request, zelto::RequestDocument document);

// ---- Continuations -------------------------------------------------------------------------------------

void RunJobStep(const std::shared_ptr<ondrel::Job>& job);
void FinishEngineBuild(const std::shared_ptr<ondrel::Job>& job);

// Leaves a sweep of the target's folder pending, unless another continuation already is.
void ScheduleTempSweep(const std::string& targetPath);

void TempSweepStep(const std::string& folder, zelto::Response& reply);

// The repair of the rounds a part export left pending, on the saved part, once control is back with the host.
struct FilletReopenContinuation {
    std::vector<PendingFilletHeal> heals;
    std::string targetPath;
    void operator()(zelto::Response& reply);
};

// Repairs the rounds (the reply's verdict refreshed when it has one), then leaves the sweep pending.
void FilletReopenStep(const std::vector<PendingFilletHeal>& heals, const std::string& targetPath,
                      zelto::Response& reply);
