/*
 * Payloads go into one queue, and a task on the main thread takes them from the front. A document
 * is handed to the engine, whose callback leads to OnEngineBuildResult; that inserts the model,
 * posts the answer and lets FinishRunningBuild move the queue on. A refusal travels the same
 * queue, so answers keep arrival order. The queue, running flag, name and build number are plain
 * globals without a lock, so every entry has to stay on the UI thread.
 */
#include "quorvane/build_jobs.h"

#include "brimlet/pipeline/entry.h"
#include "quorvane/output_folders.h"
#include "quorvane/panel_post.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"

namespace ondrel {

namespace {

// The running build is no longer in here: its job is popped before the engine starts.
std::deque<JsonJob> g_jsonJobQueue;
bool g_jsonBuildRunning = false;
// Kept for OnDroppedTask, which gets no argument telling it which build was lost.
std::string g_runningName;
// Each build gets a number; an answer for any other number than the running build's is stale.
std::uint64_t g_buildGeneration = 0;

// The "engine" member of a build's result.
WebMessage EngineMember(const EngineBuildResult& r) {
    return {{"engine",
             {{"code", r.code},
              {"kind", r.kind},
              {"features", r.features},
              {"skipped", r.skipped},
              {"warnings", r.warnings}}}};
}

// The flag must be cleared before the call, since RunNextJsonJob starts nothing while it is set.
void FinishRunningBuild() {
    g_jsonBuildRunning = false;
    g_runningName.clear();
    RunNextJsonJob();
}

// The scheduler dropped a task: the running build may be waiting on it and would never answer.
void OnDroppedTask() {
    if (!g_jsonBuildRunning) return;
    // Makes the lost build's number stale before the queue moves on: if build 7 is lost, this
    // gives 8 and the next build takes 9, so a late answer carrying 7 is ignored.
    ++g_buildGeneration;
    InsertResult lost;
    lost.message = "建模失败：主线程调度任务丢失，本次建模没有完成";
    Log(kLogError, "transfer", lost.message);
    EngineBuildResult r;
    r.code = -5;
    SendCreoResult("json", g_runningName, lost, EngineMember(r));
    FinishRunningBuild();
}

}  // namespace

std::string CreoResultText(const std::string& source, const std::string& name, const InsertResult& result,
                           const WebMessage& extra) {
    WebMessage message = {
        {"type", kTypeCreoResult},       {"ok", result.ok},       {"source", source},    {"name", name},
        {"placement", result.placement}, {"model", result.model}, {"path", result.path}, {"message", result.message},
        {"backup", result.backup}};
    // A member of extra with the same key as one above replaces its value; a WebMessage that is
    // not an object adds nothing.
    if (extra.is_object())
        for (const auto& member : extra.items()) message[member.key()] = member.value();
    return WebMessageText(message);
}

void SendCreoResult(const std::string& source, const std::string& name, const InsertResult& result,
                    const WebMessage& extra) {
    // The page knows its payload by the name it gave it.
    WrittenTexts asWritten;
    asWritten.Add(name);
    PostToCurrentPanel(CreoResultText(source, name, result, extra), asWritten);
}

void OnPayload(const std::string& mode, const std::string& data, const std::string& name) {
    if (data.size() >= 16 && data.compare(0, 16, "VREL_TEST_REPORT") == 0) {
        Log(kLogInfo, "test.report", data);
        return;
    }
    // Only the first non-blank character is tested, so broken JSON that starts with a brace is
    // still queued for the engine. Empty or all-blank data gives npos and is refused.
    const std::size_t first = data.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && data[first] == '{') {
        g_jsonJobQueue.push_back(JsonJob{data, name, std::string()});
    } else {
        Log(kLogInfo, "transfer", "ignore non-object payload mode=" + mode + " bytes=" + std::to_string(data.size()));
        // The page hears that nothing will be built of what it sent, after the answers to what it sent before.
        g_jsonJobQueue.push_back(
            JsonJob{std::string(), name,
                    "未建模：收到的内容不是 JSON 对象（mode=" + mode + "，" + std::to_string(data.size()) + " 字节）"});
    }
    // If a build is running by then, the task does nothing and FinishRunningBuild picks the
    // payload up later.
    ScheduleOnMainThread(0, [] { RunNextJsonJob(); });
}

void DeliverLargePayload(const std::string& mode, const std::string& data, const std::string& name) {
    OnPayload(mode, data, name);
}

void DeliverSinglePayload(const std::string& mode, const std::string& data) { OnPayload(mode, data, "single"); }

void RunNextJsonJob() {
    // With refusal A, document B and refusal C queued, A is answered, B starts, and C waits until
    // B has finished.
    while (!g_jsonBuildRunning && !g_jsonJobQueue.empty() && !g_jsonJobQueue.front().refusal.empty()) {
        const JsonJob refused = std::move(g_jsonJobQueue.front());
        g_jsonJobQueue.pop_front();
        InsertResult ignored;
        ignored.message = refused.refusal;
        SendCreoResult("json", refused.name, ignored, WebMessage());
    }
    if (g_jsonBuildRunning || g_jsonJobQueue.empty()) return;
    // Set before StartEngineBuild, so that an answer given during that call would still pass the
    // callback's check.
    g_jsonBuildRunning = true;
    JsonJob job = std::move(g_jsonJobQueue.front());
    g_jsonJobQueue.pop_front();
    g_runningName = job.name;
    const std::uint64_t generation = ++g_buildGeneration;
    Log(kLogInfo, "transfer", "json_build_start batch=" + job.name + " bytes=" + std::to_string(job.data.size()));
    const std::string name = job.name;
    StartEngineBuild(job.data, job.name, [name, generation](const EngineBuildResult& r) {
        // The number catches builds that were dropped or forgotten; the flag catches a second
        // answer from a build that has finished with no other started since.
        if (generation != g_buildGeneration || !g_jsonBuildRunning) {
            Log(kLogWarn, "transfer", "json_build_late_result batch=" + name);
            return;
        }
        OnEngineBuildResult(name, r);
    });
}

void OnEngineBuildResult(const std::string& name, const EngineBuildResult& r) {
    const WebMessage engine = EngineMember(r);
    if (!r.ok) {
        InsertResult failed;
        failed.message = "建模失败：" + r.message;
        failed.path = r.outputPath;
        Log(kLogError, "transfer", failed.message);
        SendCreoResult("json", name, failed, engine);
    } else {
        InsertResult inserted = InsertModel(r.outputPath, std::string(), true);
        // The backup's names are held by its files now.
        ReleaseModelNames();
        // Skipped features do not turn the result into a failure; the count is only added to the
        // message.
        if (inserted.ok && r.skipped > 0)
            inserted.message += "（有 " + std::to_string(r.skipped) + " 个特征未能建出，详见日志）";
        Log(kLogInfo, "transfer", std::string("json_done ok=") + (inserted.ok ? "1" : "0") + " " + inserted.message);
        SendCreoResult("json", name, inserted, engine);
    }
    // Comes after the answer is posted, because it may at once answer refusals queued behind this
    // build.
    FinishRunningBuild();
}

void InstallBuildJobRecovery() { SetDroppedTaskHandler(&OnDroppedTask); }

std::size_t QueuedJsonJobs() { return g_jsonJobQueue.size(); }
bool JsonBuildRunning() { return g_jsonBuildRunning; }

void ForgetJsonJobs() {
    g_jsonJobQueue.clear();
    g_jsonBuildRunning = false;
    g_runningName.clear();
    // Clearing the flag alone would let an old answer through once a new build had set it again.
    ++g_buildGeneration;
}

}  // namespace ondrel
