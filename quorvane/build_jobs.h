// What the plug-in does with a completed text payload: a test report goes to the log, a modelling document
// is queued and built one at a time, anything else is ignored. Every build ends with a "creo:result"
// message to the page.
#pragma once

#include <deque>
#include <string>

#include "brimlet/core/export_common.h"
#include "quorvane/model_insert.h"
#include "quorvane/web_messages.h"

namespace ondrel {

struct JsonJob {
    std::string data;
    std::string name;
};

// [UI thread] Entries from the transfer protocol.
void OnPayload(const std::string& mode, const std::string& data, const std::string& name);
void DeliverLargePayload(const std::string& mode, const std::string& data, const std::string& name);
void DeliverSinglePayload(const std::string& mode, const std::string& data);

// [UI thread] Starts the next queued job when no build runs.
void RunNextJsonJob();
// [UI thread] Handles one finished build: the model into the host, "creo:result" to the page, the next job.
void OnEngineBuildResult(const std::string& name, const EngineBuildResult& result);
// [UI thread] Builds and posts "creo:result"; the members of extra, when it is an object, come after "backup".
void SendCreoResult(const std::string& source, const std::string& name, const InsertResult& result,
                    const WebMessage& extra);
// The message text SendCreoResult posts.
std::string CreoResultText(const std::string& source, const std::string& name, const InsertResult& result,
                           const WebMessage& extra);

// [UI thread, start-up] Lets a dropped scheduler task end the build that waits on it, so the queue goes on.
void InstallBuildJobRecovery();

// Inspection and unload.
std::size_t QueuedJsonJobs();
bool JsonBuildRunning();
// What unloading the module does: queued jobs are dropped unbuilt, a running build's late answer is ignored.
void ForgetJsonJobs();

}  // namespace ondrel
