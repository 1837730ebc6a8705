// The legacy v1 engine's entry points used by the current engine's start-up and its route for v1 documents.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// When true, the legacy engine leaves the models it built or retrieved in the host session.
void V1SetKeepModelsInSession(bool keep);
bool V1KeepModelsInSession();

// Called after each node the legacy engine builds (position, node count); none when null.
typedef void (*V1PumpCallback)(int done, int total);
void V1SetPumpCallback(V1PumpCallback callback);
V1PumpCallback V1GetPumpCallback();

// Legacy-host build only: accept a saved part whose volume cannot be measured.
void V1SetAcceptUnmeasuredVolume(bool accept);
bool V1AcceptUnmeasuredVolume();

// [UI thread] Builds a v1 part or "partList" assembly into the target's folder; 0 on success. On every exit
// the report is written to targetPath + ".report.json".
int V1RunRequest(const std::string& templatePath, const std::string& targetPath, const std::string& inputPath);

// [UI thread] V1RunRequest for a document its caller has already read from inputPath (named in the log and the
// report only).
int V1RunDocument(const std::string& templatePath, const std::string& targetPath, const std::string& inputPath,
                  const nlohmann::json& document);
