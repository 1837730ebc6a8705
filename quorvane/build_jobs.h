// What the plug-in does with a completed text payload: a test report goes to the log, a modelling document
// is queued and built one at a time, anything else is answered as not built. Every payload but a test report
// gets one "creo:result" message, in the order the payloads came.
#pragma once

#include <deque>
#include <string>

#include "brimlet/core/export_common.h"
#include "quorvane/model_insert.h"
#include "quorvane/web_messages.h"

namespace ondrel {

// A payload waiting for its answer: a document to build, or, when `refusal` is set, one that is not built and is
// answered with that text in its turn.
struct JsonJob {
    std::string data;
    std::string name;
    std::string refusal;
};

// [UI thread] Entries from the transfer protocol.
void OnPayload(const std::string& mode, const std::string& data, const std::string& name);
void DeliverLargePayload(const std::string& mode, const std::string& data, const std::string& name);
void DeliverSinglePayload(const std::string& mode, const std::string& data);

// [UI thread] Starts the next queued build when no build runs, answering the refusals queued before it.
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
