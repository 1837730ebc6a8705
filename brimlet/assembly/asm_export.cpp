// The assembly export job: phase 1 (every part) inside the request, phase 2 (the assemblies) in a
// continuation once control has been back with the host, with the session made clean in between.
#include "brimlet/assembly/asm_export.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/temp_sweep.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/win32/win32.h"

using nlohmann::json;

namespace {

// Runs an assembly export across several turns of control with the host, since erased models may
// leave the session only after control has gone back. ExportAssembly prepares the job, runs phase
// 1 if the session is clean, and posts a continuation; AsmJob::Continue resumes from phase1Done,
// heals fillets, builds the assemblies and finishes the reply. The job is held by a shared pointer
// that each continuation carries along. The user's own models, noted at the start, are passed to
// every inventory and clean-up so they stay. A result of 0 from ExportAssembly means the work
// continues, not that it is finished.
std::string Names(const std::vector<SessionModel>& models) {
    std::string out;
    for (const SessionModel& m : models) out += (out.empty() ? "" : ", ") + m.name;
    return out;
}

// A folder does not count as a file, and a path that cannot be converted or is empty is reported
// as not existing.
bool IsExistingFile(const std::string& path) {
    std::u16string wide;
    if (!TryUtf8ToWstring(path, &wide) || wide.empty()) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string FolderOf(const std::string& path) {
    // Accepts both kinds of slash: "jobs\a.json" gives "jobs". A bare file name has no folder and
    // gives an empty string.
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

// Covers a job that is dropped before EraseAsmSession has run. After a normal end that function
// has already done the same, so the deletion must tolerate a second call.
AsmJob::~AsmJob() { DeleteFlushDummies(state); }

void AsmJobContinuation::operator()(zelto::Response& reply) const {
    // The local copy keeps the job alive for the whole call, even if the continuation that holds
    // it is replaced meanwhile.
    std::shared_ptr<AsmJob> hold = job;
    if (hold) hold->Continue(reply);
}

// Stores a shared pointer to the job in the pending slot; that is what keeps the job alive after
// ExportAssembly has returned.
void PostAsmContinuation(const std::shared_ptr<AsmJob>& job) { SetPendingContinuation(AsmJobContinuation{job}); }

void AsmByproductSweep::operator()(zelto::Response&) const {
    const int swept = SweepTempFiles(folder);
    if (swept > 0) ZLOG_INFO("[asm] 交回控制权后再清 %d 个", swept);
}

// Returns -1 when the output folder cannot be created, -4 without a usable assembly template, the
// status of phase 1 when that fails, and 0 once a continuation is posted. In the last case
// g_asmReport holds an interim report.
int ExportAssembly(const std::string& partTemplatePath, const std::string& targetDir, const json& doc,
                   const std::string& inputPath) {
    // Both are globals that may still hold results of an earlier request.
    g_asmReport = nullptr;
    g_asmFilletReopenQueue.clear();
    if (!EnsureDirectory(targetDir)) {
        // Read at once, before another system call can overwrite the error code.
        const std::string reason = SystemReasonText(GetLastError());
        g_lastWriteFailure = StringPrintf("创建装配文件夹 %s 失败：%s", targetDir.c_str(), reason.c_str());
        ZLOG_ERROR("[asm] 无法创建装配输出目录: %s —— %s", targetDir.c_str(), reason.c_str());
        return -1;
    }
    auto job = std::make_shared<AsmJob>();
    job->startTick = GetTickCount();
    AsmJobState& s = job->state;
    s.partTemplatePath = partTemplatePath;
    s.targetDir = targetDir;
    job->outputDir = targetDir;
    job->inputPath = inputPath;
    // Documents are read from the folder of the document the user gave (the job file's own folder when
    // there is none) and from the output folder; the template also from the host's template folder.
    const std::string documentDir =
        exportDocOptions.documentDir.empty() ? FolderOf(inputPath) : exportDocOptions.documentDir;
    s.allowedFolders = {documentDir, targetDir};
    s.topDocumentPath = inputPath;
    s.documentDir = exportDocOptions.documentDir;

    // Whatever the session holds now is the user's: it stays, and its names are not handed out.
    {
        SessionInventory before = TakeSessionInventory();
        // Parts and assemblies go into the same name set in lower case, so a new model cannot
        // differ from a user's model by letter case alone.
        for (const auto* list : {&before.parts, &before.assemblies})
            for (const SessionModel& m : *list) {
                s.userModels.insert(m.model);
                s.usedModelNames.insert(ToLowerCopy(m.name));
            }
        if (!s.userModels.empty())
            ZLOG_INFO("[asm] 请求开始时会话里已有用户的模型：零件 %zu [%s]，装配 %zu [%s] —— 原样保留，不擦，不重名",
                      before.parts.size(), Names(before.parts).c_str(), before.assemblies.size(),
                      Names(before.assemblies).c_str());
    }

    s.asmTemplatePath = exportDocOptions.asmTemplatePath;
    bool requested = !s.asmTemplatePath.empty();
    // Without a requested template the name is derived from the part template: "mm_part_solid.prt"
    // becomes "mm_asm_design.asm". The 15 is the length of the text replaced. If the pattern is
    // not found, the path stays the part template and the extension check below rejects it.
    if (!requested) {
        s.asmTemplatePath = partTemplatePath;
        const std::size_t at = s.asmTemplatePath.find("_part_solid.prt");
        if (at != std::string::npos) s.asmTemplatePath.replace(at, 15, "_asm_design.asm");
    }
    std::u16string wide;
    bool usable = TryUtf8ToWstring(s.asmTemplatePath, &wide) && IsExistingFile(s.asmTemplatePath);
    // The part template itself is never an assembly template.
    if (usable && ToLowerCopy(s.asmTemplatePath).size() >= 4 &&
        ToLowerCopy(s.asmTemplatePath).compare(ToLowerCopy(s.asmTemplatePath).size() - 4, 4, ".asm") != 0)
        usable = false;
    if (usable && requested) {
        // The part template's folder is allowed for this one check only, so it is added to a copy;
        // the job's own list of folders stays as set above. A derived template needs no check, as
        // it lies beside the part template.
        AsmJobState probe = s;
        probe.allowedFolders.push_back(FolderOf(partTemplatePath));
        if (!PathInsideAllowedFolders(probe, s.asmTemplatePath)) {
            ZLOG_ERROR("[asm] asmTemplatePath 不在允许的目录里（文档目录、输出目录、零件模板目录）：%s",
                       s.asmTemplatePath.c_str());
            usable = false;
        }
    }
    if (!usable) {
        ZLOG_ERROR("[asm] 找不到装配模板：%s（可在请求里用 asmTemplatePath 指定）", s.asmTemplatePath.c_str());
        return -4;
    }

    // The name comes from the options first, then from the document, and last from the input
    // file's name; it is then made unique against the names already in use.
    std::string preferred = exportDocOptions.docName;
    if (preferred.empty() && doc.is_object() && doc.contains("name") && doc["name"].is_string())
        preferred = doc["name"].get<std::string>();
    if (preferred.empty()) preferred = ModelNameFromPath(inputPath);
    const std::string docId =
        doc.is_object() && doc.contains("id") && doc["id"].is_string() ? doc["id"].get<std::string>() : "";
    job->assemblyName = MakeUniqueModelName(preferred, docId, "assembly", s.usedModelNames);
    job->doc = doc;

    SessionInventory inventory;
    LogSessionInventory(&inventory, "装配导出请求开始", &s.userModels);
    if (!IsSessionInventoryClean(inventory)) {
        ZLOG_ERROR(
            "[asm] 请求开始时会话不干净：零件 %zu [%s]，装配 %zu [%s] —— 先擦，阶段 1 推迟到控制权交回 Creo 之后",
            inventory.parts.size(), Names(inventory.parts).c_str(), inventory.assemblies.size(),
            Names(inventory.assemblies).c_str());
        CleanAsmSession(inventory, "请求开始", &s.userModels);
        // If the leftovers can be flushed at once, phase 1 runs within this request. Otherwise it
        // must wait until the host has had control, and phase1Done = 0 tells Continue to begin
        // there.
        if (FlushEraseQueue(*job, "请求开始")) {
            ZLOG_INFO("[asm] 请求开始时的残留已冲干净 —— 阶段 1 就地开始");
        } else {
            job->phase1Done = 0;
            PostAsmContinuation(job);
            g_asmReport = BuildAsmReport(*job, 0, true);
            return 0;
        }
    }
    // Even after a successful phase 1 the assemblies are not built here: the erased parts have to
    // be gone first, or a retrieve by name could return the old session model.
    const int status = job->RunPhase1();
    if (status == 0) {
        job->phase1Done = 1;
        PostAsmContinuation(job);
        g_asmReport = BuildAsmReport(*job, 0, true);
        return 0;
    }
    // No continuation is posted on this path, so the session is cleaned up and the final report
    // built here.
    EraseAsmSession(*job, nullptr, "阶段 1 失败收尾");
    g_asmReport = BuildAsmReport(*job, status, false);
    ZLOG_INFO("[asm] 收尾：status=%d 零件导出 %d/失败 %d，子装配 %d（阶段 1 失败，未建装配）", status, s.partsExported,
              s.partsFailed, s.subAssemblies);
    return status;
}

// Exports all parts and takes over the list of fillets still to be healed. Called either directly
// from ExportAssembly or from Continue; in both cases the caller sets phase1Done and posts the
// next turn.
int AsmJob::RunPhase1() {
    ScopedWorkDir workDir(outputDir);
    bool aborted = false;
    const int status = ExportAssemblyParts(state, doc, inputPath, assemblyName, &aborted);
    // The queue is moved from the global into the job because it is needed only in a later turn,
    // and a new request clears the global.
    filletReopenQueue.swap(g_asmFilletReopenQueue);
    g_asmFilletReopenQueue.clear();
    ZLOG_INFO("[asm][阶段1] 收尾：status=%d 零件导出 %d/失败 %d，子装配 %d（待建 %zu），重开续段待补 %zu 个零件",
              status, state.partsExported, state.partsFailed, state.subAssemblies, state.pendingSubAssemblies.size(),
              filletReopenQueue.size());
    // The result is not looked at here, because Continue takes a fresh inventory before phase 2
    // and deals with whatever is left.
    FlushEraseQueue(*this, "阶段 1 收尾");
    SessionInventory inventory;
    LogSessionInventory(&inventory, "阶段 1 收尾（应为空：零件全部导出并擦出会话）", &state.userModels);
    return status;
}

// One turn of the job. With phase1Done at 0 it runs phase 1 and posts itself again; otherwise it
// runs phase 2 and finishes the reply. Either phase may first hand control back once more if the
// session cannot be cleaned. A turn that returns after posting leaves the reply unfinished.
void AsmJob::Continue(zelto::Response& reply) {
    std::shared_ptr<AsmJob> self = shared_from_this();
    SessionInventory inventory;
    if (phase1Done == 0) {
        LogSessionInventory(&inventory, "阶段 1 开始（请求开始时会话不干净，已擦并交回过控制权）", &state.userModels);
        if (!IsSessionInventoryClean(inventory)) {
            CleanAsmSession(inventory, "阶段 1 前", &state.userModels);
            if (!FlushEraseQueue(*this, "阶段 1 前")) {
                // The counter is shared by both phases, so the job hands control back at most
                // twice for this reason. The third time it goes on with a session that is not
                // clean, which keeps it from waiting forever.
                ++sessionYields;
                if (sessionYields <= 2) {
                    ZLOG_ERROR("[asm] 会话仍不干净且冲不掉 —— 再交回一次控制权");
                    PostAsmContinuation(self);
                    return;
                }
                ZLOG_ERROR("[asm] 会话擦不干净 —— 继续导出，同名零件可能拿到会话内旧模型（本趟结果不可信）");
            }
        }
        const int status = RunPhase1();
        if (status == 0) {
            phase1Done = 1;
            PostAsmContinuation(self);
            return;
        }
        EraseAsmSession(*this, nullptr, "阶段 1 失败收尾");
        // Passing the current size means no warning already in the reply is kept; the reply then
        // carries the collected feature warnings only.
        FinishAsmJob(*this, status, reply, reply.warnings.size());
        return;
    }

    LogSessionInventory(&inventory, "阶段 2 开始（应为空：阶段 1 擦掉的零件已离开会话）", &state.userModels);
    if (!IsSessionInventoryClean(inventory)) {
        CleanAsmSession(inventory, "阶段 2 前", &state.userModels);
        if (!FlushEraseQueue(*this, "阶段 2 前")) {
            ++sessionYields;
            if (sessionYields <= 2) {
                ZLOG_ERROR("[asm] 阶段 1 擦掉的模型还在会话里且冲不掉 —— 再交回一次控制权后再试");
                PostAsmContinuation(self);
                return;
            }
            ZLOG_ERROR("[asm] 会话擦不干净 —— 继续建装配，同名零件会拿到会话内模型（本趟结果不可信）");
        }
    }
    ScopedWorkDir workDir(outputDir);
    // Marks where this turn's own warnings begin; FinishAsmJob keeps those from here on when it
    // rebuilds the list.
    const std::size_t warnFrom = reply.warnings.size();
    for (const AsmFilletReopenEntry& entry : filletReopenQueue) {
        // Points into the part's entry in state.files, so healing can update the verdict that is
        // reported later. It stays null if the index is out of range or the entry has no verdict.
        json* verdict = nullptr;
        if (entry.filesIndex < state.files.size() && state.files[entry.filesIndex].is_object() &&
            state.files[entry.filesIndex].contains("geometryVerdict"))
            verdict = &state.files[entry.filesIndex]["geometryVerdict"];
        ZLOG_INFO("[fillet][重开续段] 装配零件 %s：%zu 条待补（补建后留在会话里，随后装入装配）",
                  entry.partPath.c_str(), entry.heals.size());
        // Has to happen before RunPhase2, because the healed part stays in the session and is the
        // one the assemblies then pick up.
        ReopenAndHealFillets(entry.partPath, entry.heals, reply, verdict, false);
    }
    ProMdl top = nullptr;
    const int status = RunPhase2(&top);
    // Only a successful phase 2 has a top assembly worth erasing as a whole; after a failure the
    // models are erased from the inventory instead.
    EraseAsmSession(*this, status == 0 ? top : nullptr, "装配导出请求收尾（应为空）");
    FinishAsmJob(*this, status, reply, warnFrom);
}

// Builds the final report and turns it into the reply, for success and failure alike, then
// arranges the sweep of the output folder. It is the last step of a job that ended in a
// continuation.
void FinishAsmJob(AsmJob& job, int status, zelto::Response& reply, std::size_t warnFrom) {
    g_asmReport = BuildAsmReport(job, status, false);
    std::vector<FeatureWarning> kept;
    // The reply's list is replaced by the collected feature warnings, so those added from warnFrom
    // on are saved first and appended again. With 5 warnings and warnFrom 3, the last two survive.
    if (warnFrom < reply.warnings.size())
        kept.assign(reply.warnings.begin() + static_cast<std::ptrdiff_t>(warnFrom), reply.warnings.end());
    reply.warnings = featureWarnings;
    reply.warnings.insert(reply.warnings.end(), kept.begin(), kept.end());
    // Set to the number of warnings after merging, so it must come after both lists are joined.
    reply.skipped = static_cast<std::int64_t>(reply.warnings.size());
    if (!reply.extra.is_object()) reply.extra = json::object();
    reply.extra["files"] = g_asmReport["files"];
    reply.extra["geometryVerdict"] = g_asmReport["verdict"];
    if (status == 0) {
        reply.code = 0;
        reply.message = "ok";
        // On success the report must hold asmPath as a string; the conversion throws for any other
        // type.
        reply.outputPath = g_asmReport["asmPath"].get<std::string>();
        reply.features = static_cast<std::int64_t>(g_asmReport["files"].size());
    } else {
        reply.code = -34;
        reply.message = StringPrintf("建模失败 (ProError=%d)", status);
        reply.outputPath.clear();
        reply.features = 0;
        ZLOG_ERROR("[asm] 装配导出失败 ProError=%d（见上方告警）", status);
    }
    // Unsigned arithmetic gives the right span even if the tick counter wrapped once: from
    // 4294967290 to 10 is 16 ms. A start tick of 0 is taken as not set.
    const std::uint32_t elapsed = job.startTick != 0 ? GetTickCount() - job.startTick : 0;
    const json& verdict = g_asmReport["verdict"];
    ZLOG_INFO(
        "[asm] 收尾：status=%d 零件导出 %d/失败 %d，子装配 %d，实例 %d/装入 %d/失败 %d/抑制 %d，矩阵回读最大残差 %.3g，用时 %lld ms",
        status, job.state.partsExported, job.state.partsFailed, job.state.subAssemblies,
        verdict.value("componentCount", 0), verdict.value("assembled", 0), verdict.value("failed", 0),
        verdict.value("suppressed", 0), job.state.matrixResidualMax, static_cast<long long>(elapsed));
    if (!job.state.targetDir.empty()) {
        const int swept = SweepTempFiles(job.state.targetDir);
        if (swept > 0) ZLOG_INFO("[asm] 清掉 Creo 副产物 %d 个", swept);
        // The slot can only be examined by taking its content out, so a continuation found there
        // is put back. It has priority, and the later sweep is then left out.
        PendingContinuation pending = TakePendingContinuation();
        if (!pending) {
            // Sweeps the folder a second time after control has returned to the host, for
            // by-products that appear or are released only then.
            SetPendingContinuation(AsmByproductSweep{job.state.targetDir});
        } else {
            SetPendingContinuation(std::move(pending));
            ZLOG_INFO("[asm] 已有续段挂着 —— 本次不挂清扫续段");
        }
    }
}

// Empties the session of the job's models. The top assembly is erased with everything it uses,
// then whatever the inventory still shows is erased one by one; a null top skips the first step.
void EraseAsmSession(AsmJob& job, ProMdl top, const std::string& label) {
    if (top) {
        const ProError st = ProMdlEraseAll(top);
        if (st == PRO_TK_NO_ERROR) ZLOG_INFO("[asm] ProMdlEraseAll(顶层装配)=0");
        else ZLOG_WARN("[asm] ProMdlEraseAll(顶层装配)=%d —— 随后按清点名单逐个擦", st);
    }
    // Taken after the top assembly was erased, so only what remained is handled, including the
    // case where that erase failed.
    SessionInventory inventory = TakeSessionInventory(&job.state.userModels);
    if (!IsSessionInventoryClean(inventory)) {
        ZLOG_WARN("[asm][会话清点] %s：EraseAll 之后会话里还有 零件 %zu [%s]，装配 %zu [%s] —— 逐个擦除", label.c_str(),
                  inventory.parts.size(), Names(inventory.parts).c_str(), inventory.assemblies.size(),
                  Names(inventory.assemblies).c_str());
        CleanAsmSession(inventory, label, &job.state.userModels);
        FlushEraseQueue(job, label);
    }
    LogSessionInventory(&inventory, label, &job.state.userModels);
    // Comes last, after the final flush, so that no dummy files remain once the session has been
    // dealt with.
    DeleteFlushDummies(job.state);
}
