// Build entry, export request and continuations: from the panel's document text to the reply it receives.
#include "brimlet/pipeline/entry.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "brimlet/assembly/asm_export.h"
#include "brimlet/core/engine_services.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/format_detect.h"
#include "brimlet/core/temp_sweep.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/detail/fillet_heal.h"
#include "brimlet/pipeline/part.h"
#include "brimlet/pipeline/v1_route.h"
#include "brimlet/run/temp_part.h"
#include "brimlet/snapshot/degrade.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/units.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/replace_file.h"
#include "platform/win32/win32.h"

namespace {

const char kComponent[] = "engine";

// ---- Files -------------------------------------------------------------------------------------------

bool PathExistsW(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A directory that happens to carry the wanted name does not count as a file.
bool IsFileW(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Takes the path in the process's ANSI code page, unlike IsFileW.
bool IsFileA(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The job file "<stem>.json" in folder, or "<stem>_2.json", "<stem>_3.json", … when a build of the same name
// in the same millisecond has written that one: a record never replaces another. *path is the last name tried.
bool WriteJobFile(const std::string& folder, const std::string& stem, const std::string& text, std::string* path) {
    // The first try has no suffix, the second ends in "_2", and the loop gives up after "_999".
    for (int n = 1; n < 1000; ++n) {
        *path = folder + stem + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".json";
        std::string error;
        if (filewrite::WriteBytesNew(*path, text, &error)) return true;
        // Only "already exists" is worth another name; any other error would meet the next name
        // too. This relies on WriteBytesNew leaving errno as the failed creation set it.
        if (errno != EEXIST) return false;
    }
    return false;
}

// Everything before the last '\' or '/'; empty when there is none.
std::string CutAtLastSeparator(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The wide form of the same cut. Each call shortens the path and a path without separators gives
// an empty one, which is what ends the upward walks below.
std::u16string CutAtLastSeparatorW(const std::u16string& path) {
    const std::size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// When the buffer is too small the system returns the size it needs, so a length of PRO_PATH_SIZE
// or more means nothing usable was copied. Such a value is treated like an unset variable instead
// of being cut.
std::u16string EnvironmentW(const char16_t* name) {
    char16_t buffer[PRO_PATH_SIZE] = {};
    const DWORD length = GetEnvironmentVariableW(name, buffer, PRO_PATH_SIZE);
    if (length == 0 || length >= PRO_PATH_SIZE) return std::u16string();
    return std::u16string(buffer, length);
}

// A null module means the program that hosts this code. A path too long for the buffer is reported
// with the buffer's full size, so the length test rejects a truncated one.
std::u16string ExecutablePathW() {
    char16_t buffer[PRO_PATH_SIZE] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, PRO_PATH_SIZE);
    if (length == 0 || length >= PRO_PATH_SIZE) return std::u16string();
    return std::u16string(buffer, length);
}

// Reads through the wide call and returns UTF-8; a name that is not valid for conversion gives an
// empty string.
std::string EnvironmentA(const char* name) {
    std::u16string wide;
    if (!TryUtf8ToWstring(name, &wide)) return std::string();
    return WideCStrToUtf8(EnvironmentW(wide.c_str()).c_str());
}

std::string ExecutablePathA() {
    char buffer[PRO_PATH_SIZE] = {};
    const DWORD length = GetModuleFileNameA(nullptr, buffer, PRO_PATH_SIZE);
    if (length == 0 || length >= PRO_PATH_SIZE) return std::string();
    return std::string(buffer, length);
}

// 0 stands for "could not be read", and PrepareCreoTemplates then names its backup folder "v0".
int HostReleaseNumber() {
    int release = 0;
    if (ProHostReleaseNumberGet(&release) != PRO_TK_NO_ERROR) return 0;
    return release;
}

// Local time in fixed-width fields, 7 ms being written as 007, so job files list in order of time
// by name.
std::string JobTimeStamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d_%03d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

// ---- Template cache ------------------------------------------------------------------------------------

struct TemplateCache {
    // An empty path means nothing has been cached yet; only successful preparations are stored.
    std::string path;
    std::string note;
};

// One cache for the process, created on first use and emptied by ResetCreoTemplateCache.
TemplateCache& CachedTemplate() {
    static TemplateCache cache;
    return cache;
}

// Order is preference. The standard name comes first, and PrepareCreoTemplates compares what was
// found with it to decide whether a renamed copy is needed.
const char* const kPartTemplateNames[] = {"mmns_part_solid.prt", "mmns_part_solid_rel.prt", "mmns_part_solid_abs.prt"};
const char* const kAsmTemplateNames[] = {"mmns_asm_design.asm", "mmns_asm_design_rel.asm", "mmns_asm_design_abs.asm"};

// Names are appended directly, so dir must end in a separator, as the result of
// FindCreoTemplatesDir does. The first match in array order wins.
template <std::size_t N>
std::u16string FirstExistingFile(const std::u16string& dir, const char* const (&names)[N]) {
    for (const char* name : names) {
        const std::u16string candidate = dir + Utf8ToWstring(name);
        if (IsFileW(candidate)) return candidate;
    }
    return std::u16string();
}

// ---- Scheduling ----------------------------------------------------------------------------------------

void Post(std::function<void()> task) { ondrel::PostToMainThread(std::move(task)); }

// Holds the latest reply, whether the build ran to its end or was refused early; both paths write
// here so that LastFinishedReply covers them.
zelto::Response& FinishedReplyCopy() {
    static zelto::Response reply;
    return reply;
}

// Every text of a reply is valid UTF-8 before it leaves the engine: a reply that quotes raw input bytes (a parse
// error, a name sniffed from a broken document) could otherwise not be written as JSON at all.
void MakeReplyTextValid(zelto::Response& reply) {
    reply.message = ValidUtf8(reply.message);
    reply.outputPath = ValidUtf8(reply.outputPath);
    for (FeatureWarning& warning : reply.warnings) {
        warning.featName = ValidUtf8(warning.featName);
        warning.creoType = ValidUtf8(warning.creoType);
        warning.reason = ValidUtf8(warning.reason);
    }
}

// A request refused before the engine ran still leaves its reply record: the refusal's code and message.
void PostEarlyFailure(std::function<void(const ondrel::EngineBuildResult&)> done, ondrel::EngineBuildResult result) {
    result.message = ValidUtf8(result.message);
    result.outputPath = ValidUtf8(result.outputPath);
    zelto::Response reply;
    reply.code = result.code;
    reply.message = result.message;
    reply.unusableInput = result.unusableInput;
    // Recorded before the callback is posted, so a callback that asks for LastFinishedReply sees
    // this refusal and not the previous build.
    FinishedReplyCopy() = reply;
    // The callback and the result move into the task because this function's locals are gone when
    // it runs.
    Post([done = std::move(done), result = std::move(result)]() {
        if (done) done(result);
    });
}

// A step the system refused before the build began: "<what>：<path>：<the system's reason>（GetLastError=N）".
void PostSystemRefusal(std::function<void(const ondrel::EngineBuildResult&)> done, const std::string& kind,
                       const char* what, const std::string& path, unsigned long code) {
    ondrel::EngineBuildResult refused;
    refused.message = StringPrintf("%s：%s：%s", what, path.c_str(), SystemReasonText(code).c_str());
    refused.kind = kind;
    PostEarlyFailure(std::move(done), std::move(refused));
}

// The task holds its own reference to the job, which keeps it alive until the step has run.
void PostJobStep(const std::shared_ptr<ondrel::Job>& job) {
    Post([job]() { RunJobStep(job); });
}

// The continuation the step left pending runs as the job's next step; without one the build is finished.
void PostNextStepOrFinish(const std::shared_ptr<ondrel::Job>& job) {
    // Taking the step empties the shared slot. The step can then register its own successor, and a
    // job ends when a step leaves the slot empty.
    PendingContinuation next = TakePendingContinuation();
    if (!next) {
        FinishEngineBuild(job);
        return;
    }
    job->continuation = std::move(next);
    PostJobStep(job);
}

}  // namespace

// ---- Build entry ---------------------------------------------------------------------------------------

std::string SniffDocumentKind(const zelto::RequestDocument& document) {
    // A format that was already decided wins; the keys are consulted only for an undecided
    // document. An empty result on parsed text makes StartEngineBuildWith refuse it as unusable.
    if (document.format != zelto::kDocumentUnknown) return zelto::DocumentKindName(document.format);
    if (!document.parsed || !document.value.is_object()) return std::string();
    // A modelling key in a shape no format takes still makes a modelling document, one the route refuses.
    const nlohmann::json& root = document.value;
    // The order settles mixed documents: one with both "partList" and "sequences" counts as an
    // assembly.
    if (root.contains("partList")) return "v1-assembly";
    if (root.contains("sequences")) return "v1-part";
    if (root.contains("bodies")) return "v2";
    return std::string();
}

std::string SniffDocumentName(const nlohmann::json& root) {
    if (!root.is_object()) return std::string();
    const auto name = root.find("name");
    if (name == root.end() || !name->is_string()) return std::string();
    const std::string& text = name->get_ref<const std::string&>();
    // Length is in bytes: 199 is accepted, 200 is not. An overlong name is dropped, not cut, so no
    // multi-byte character is split and the caller goes on to its next choice of name.
    return text.size() < 200 ? text : std::string();
}

// The result ends in a backslash so that file names can be appended. PRO_DIRECTORY is asked first,
// then the folders above the host program.
std::u16string FindCreoTemplatesDir() {
    const std::u16string proDirectory = EnvironmentW(u"PRO_DIRECTORY");
    if (!proDirectory.empty()) {
        const std::u16string candidate = proDirectory + u"\\templates\\";
        if (PathExistsW(candidate)) return candidate;
    }
    std::u16string level = ExecutablePathW();
    for (int i = 0; i < 6 && !level.empty(); ++i) {
        level = CutAtLastSeparatorW(level);
        if (level.empty()) break;
        const std::u16string candidate = level + u"\\templates\\";
        if (PathExistsW(candidate)) return candidate;
    }
    return std::u16string();
}

// Returns a part template under its standard name, copying a variant to such a name where needed.
// Only success is cached, so a failed attempt is made again on the next build. The note is set on
// every path and tells where the template came from or why there is none.
std::string PrepareCreoTemplates(std::string& note) {
    TemplateCache& cache = CachedTemplate();
    if (!cache.path.empty()) {
        note = cache.note;
        return cache.path;
    }
    const std::u16string dir = FindCreoTemplatesDir();
    if (dir.empty()) {
        note = "找不到 Creo 的 templates 目录";
        return std::string();
    }
    const std::u16string part = FirstExistingFile(dir, kPartTemplateNames);
    const std::u16string assembly = FirstExistingFile(dir, kAsmTemplateNames);
    // The part template is required; a missing assembly template is tolerated all the way through.
    if (part.empty()) {
        note = "templates 目录里没有 mmns_part_solid*.prt：" + WideCStrToUtf8(dir.c_str());
        return std::string();
    }
    const int release = HostReleaseNumber();
    // With standard names in place the installation's own files are used directly. If either file
    // is a variant such as mmns_part_solid_rel.prt, both go to the backup folder.
    if (part == dir + u"mmns_part_solid.prt" && (assembly.empty() || assembly == dir + u"mmns_asm_design.asm")) {
        cache.path = WideCStrToUtf8(part.c_str());
        cache.note = "Creo 自带标准名模板";
        note = cache.note;
        return cache.path;
    }
    // One folder per host release, so release 9 uses "v9" and its copies do not replace those of
    // another release.
    const std::string backup = ondrel::AppDataFolder("templates") + "v" + std::to_string(release);
    std::u16string backupW = Utf8ToWstring(backup);
    // The result is ignored because the folder usually exists already; a real failure shows when
    // the copy is looked for.
    CreateDirectoryW(backupW.c_str(), nullptr);
    const std::u16string partCopy = backupW + u"\\mmns_part_solid.prt";
    // FALSE lets the copy replace an earlier one. Success is judged below by the file being there,
    // so an earlier copy still serves if this one cannot be made.
    CopyFileW(part.c_str(), partCopy.c_str(), FALSE);
    if (!assembly.empty()) {
        const std::u16string asmCopy = backupW + u"\\mmns_asm_design.asm";
        CopyFileW(assembly.c_str(), asmCopy.c_str(), FALSE);
    }
    if (IsFileW(partCopy)) {
        cache.path = WideCStrToUtf8(partCopy.c_str());
        cache.note = "按标准名备份自 " + WideCStrToUtf8(part.c_str());
        if (!assembly.empty()) cache.note += " / " + WideCStrToUtf8(assembly.c_str());
        note = cache.note;
        return cache.path;
    }
    note = "备模板失败：" + WideCStrToUtf8(partCopy.c_str());
    return std::string();
}

// Without this call a template once found is used for the rest of the process, even if the
// installation's folder has changed.
void ResetCreoTemplateCache() { CachedTemplate() = TemplateCache(); }

// Tries the caller's path, then PRO_DIRECTORY, then the folders above the host program, and
// returns the first file that exists. A given path that does not exist is not an error, only the
// first entry of the tried list. Unlike PrepareCreoTemplates it accepts the standard file name
// alone and copies nothing when searching.
std::string ResolvePartTemplatePath(const std::string& requested, std::string& note) {
    std::vector<std::string> tried;
    if (requested.empty()) {
        tried.push_back("（调用方没给 templatePath）");
    } else if (IsFileA(requested)) {
        note = "用调用方给的模板：" + requested;
        return requested;
    } else {
        tried.push_back(requested + "（调用方给的，盘上没有）");
    }
    const std::string proDirectory = EnvironmentA("PRO_DIRECTORY");
    if (!proDirectory.empty()) {
        const std::string candidate = proDirectory + "\\templates\\mmns_part_solid.prt";
        if (IsFileA(candidate)) {
            note = "自动定位（PRO_DIRECTORY）：" + candidate;
            return candidate;
        }
        tried.push_back(candidate + "（PRO_DIRECTORY 推的）");
    }
    const std::string executable = ExecutablePathA();
    std::string level = executable;
    // The same walk as in FindCreoTemplatesDir, but it tests for the file itself, so a templates
    // folder without the part does not end the search.
    for (int i = 0; i < 6 && !level.empty(); ++i) {
        level = CutAtLastSeparator(level);
        if (level.empty()) break;
        const std::string candidate = level + "\\templates\\mmns_part_solid.prt";
        if (IsFileA(candidate)) {
            note = "自动定位（从宿主 " + executable + " 上溯）：" + candidate;
            return candidate;
        }
        tried.push_back(candidate);
    }
    // Reached only when every candidate failed; the note then lists all of them, and
    // CheckExportRequest puts it into the -32 message.
    note = "试过：";
    for (std::size_t i = 0; i < tried.size(); ++i) {
        if (i > 0) note += "；";
        note += tried[i];
    }
    return std::string();
}

void StartEngineBuild(const std::string& text, const std::string& batchName,
                      std::function<void(const ondrel::EngineBuildResult&)> done) {
    StartEngineBuildWith(text, batchName, BuildRequestExtras(), std::move(done));
}

// Runs a build up to its first pause: parse, name, record the job, choose the target, then run the
// export and hand any remaining work to posted steps. Every return here leaves done with a posted
// task, for refusals as well as finished builds, so the caller hears of the result through done
// alone.
void StartEngineBuildWith(const std::string& text, const std::string& batchName, const BuildRequestExtras& extras,
                          std::function<void(const ondrel::EngineBuildResult&)> done) {
    zelto::RequestDocument document = zelto::ReadRequestDocument(text);
    const std::string kind = SniffDocumentKind(document);
    // Text that fails to parse but is not blank passes both checks here. It still gets a job file
    // and is refused later by RouteDocument with -36.
    if (document.parsed && kind.empty()) {
        ondrel::EngineBuildResult refused;
        refused.message = "不是可建模的 JSON（顶层没有 sequences / partList / bodies）";
        refused.unusableInput = true;
        PostEarlyFailure(std::move(done), std::move(refused));
        return;
    }
    // An empty text leaves nothing to record: no job file, the parse's refusal straight away.
    if (!document.parsed && text.find_first_not_of(" \t\r\n") == std::string::npos) {
        ondrel::EngineBuildResult refused;
        // The same code and wording as RouteDocument gives for text that cannot be parsed, so
        // callers see one kind of refusal.
        refused.code = -36;
        refused.message = "输入不是合法 JSON: " + document.parseError;
        refused.unusableInput = true;
        PostEarlyFailure(std::move(done), std::move(refused));
        return;
    }
    std::string name = SniffDocumentName(document.value);
    // The document's own name comes first, then the batch name, then a fixed one, so MadeModelName
    // never starts from an empty string.
    if (name.empty()) name = batchName;
    if (name.empty()) name = "vrel_model";
    name = ondrel::MadeModelName(name);

    // Runs that were killed leave files half-way and names claimed; this build must neither keep nor avoid them.
    const int swept = ondrel::SweepAbandonedRunFiles();
    if (swept > 0) ZLOG_INFO("[开工] 清掉已结束的运行留下的临时文件和名字占位 %d 个", swept);

    // A day's folder that could not be made is no refusal of its own: the first step that writes into it fails
    // and names the path and the system's reason.
    const std::string outDir = ondrel::TodayOutputFolder();
    // This claims the name. The claim is given back by ReleaseMadeModelNames, below when the job
    // file cannot be written and otherwise in FinishEngineBuild, so a new early return after this
    // line must release it too.
    const std::string unique = ondrel::UniqueMadeModelName(outDir, name);

    // The job file is the record of what was asked; the document itself travels on as a value.
    std::string jobFile;
    if (!WriteJobFile(ondrel::AppDataFolder("jobs"), JobTimeStamp() + "_" + unique, text, &jobFile)) {
        // Read before the names are released, as that call could replace the thread's last error.
        const unsigned long code = GetLastError();
        ondrel::ReleaseMadeModelNames();
        PostSystemRefusal(std::move(done), kind, "写入任务文件失败", jobFile, code);
        return;
    }

    // Shared, because posted steps go on using the job after this function has returned.
    auto job = std::make_shared<ondrel::Job>();
    job->done = std::move(done);
    job->result.kind = kind;
    // Counts the export below as the first round and RunJobStep adds one per step, so a build
    // followed by a single sweep logs rounds=2.
    job->rounds = 1;
    // A legacy assembly's target is a folder made here, a v2 assembly's folder is only named here,
    // and the rest get a .prt path. An undecided format also takes the .prt path and is refused
    // during routing.
    if (document.format == zelto::kDocumentV1Assembly) {
        job->targetPath = outDir + unique;
        CreateDirectoryW(Utf8ToWstring(job->targetPath).c_str(), nullptr);
    } else if (document.format == zelto::kDocumentV2Assembly) {
        // An assembly export writes its assembly and its parts into a folder named after the assembly.
        job->targetPath = outDir + unique;
    } else {
        job->targetPath = outDir + unique + ".prt";
    }

    EngineRequest request;
    request.action = "export";
    request.input = jobFile;
    request.targetPath = job->targetPath;
    // Mirrors the fields above as JSON, because later code reads the request in that form. The
    // options, document folder and assembly template added below travel only here.
    request.request = {{"action", "export"}, {"input", jobFile}, {"targetPath", job->targetPath}};

    std::string note;
    std::string templatePath;
    // A template given by the caller skips the cache and the copying. If none is found the build
    // still goes on, since CheckExportRequest searches again on its own.
    if (extras.templatePath.empty()) {
        templatePath = PrepareCreoTemplates(note);
    } else {
        templatePath = extras.templatePath;
        note = "调用方指定";
    }
    if (!extras.options.is_null()) request.request["options"] = extras.options;
    if (!extras.documentDir.empty()) request.request["documentDir"] = extras.documentDir;
    if (!extras.asmTemplatePath.empty()) request.request["asmTemplatePath"] = extras.asmTemplatePath;
    if (!templatePath.empty()) {
        request.templatePath = templatePath;
        request.request["templatePath"] = templatePath;
    }
    ondrel::PluginLog(
        0, kComponent,
        "template " + (templatePath.empty() ? std::string("<交给引擎自己找>") : templatePath) + "（" + note + "）");
    ondrel::PluginLog(
        0, kComponent,
        "build_start kind=" + kind + " name=" + unique + " input=" + jobFile + " target=" + job->targetPath);

    // An exception becomes a -5 reply so that the job still reaches its callback and releases its
    // names.
    try {
        job->response = HandleExportRequest(request, std::move(document));
    } catch (const std::exception& e) {
        SetResponseError(job->response, -5, std::string("引擎异常：") + e.what());
    } catch (...) {
        SetResponseError(job->response, -5, "引擎异常");
    }

    PostNextStepOrFinish(job);
}

// ---- Export request ------------------------------------------------------------------------------------

bool GetBoolOption(const nlohmann::json& object, const std::string& key, bool defaultValue) {
    // A value of another type, such as 1 or "true", gives the default just as an absent key does.
    if (!object.is_object()) return defaultValue;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : defaultValue;
}

// Absent, not a string and empty all give the same empty result, so callers cannot tell them
// apart.
std::string GetStringOption(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) return std::string();
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// units.length goes before unitTarget: with "mm" in the first and "cm" in the second, the result
// is "mm". With neither, unitText keeps the default of ReadOptions.
ReadOptions ParseReadOptions(const nlohmann::json& request) {
    ReadOptions options;
    if (!request.is_object()) return options;
    const auto it = request.find("options");
    if (it == request.end() || !it->is_object()) return options;
    const nlohmann::json& opts = *it;
    std::string lengthText;
    const auto units = opts.find("units");
    // GetStringOption copes with a "units" that is no object: the plain string "mm" there yields
    // nothing and unitTarget is tried.
    if (units != opts.end()) lengthText = GetStringOption(*units, "length");
    if (lengthText.empty()) lengthText = GetStringOption(opts, "unitTarget");
    if (!lengthText.empty()) options.unitText = lengthText;
    return options;
}

namespace {

// The request's own checks, before its document is looked at: -30 no input, -31 no target, -32 no part template.
bool CheckExportRequest(const EngineRequest& request, zelto::Response& reply, std::string* templatePath) {
    // Both overloads of HandleExportRequest start here. On success *templatePath holds the
    // resolved template, which may differ from request.templatePath; the export must use the
    // resolved one.
    if (request.input.empty()) {
        SetResponseError(reply, -30, "export 需要 input（JSON 路径）");
        return false;
    }
    if (request.targetPath.empty()) {
        SetResponseError(reply, -31, "export 需要 targetPath");
        return false;
    }
    std::string note;
    *templatePath = ResolvePartTemplatePath(request.templatePath, note);
    if (templatePath->empty()) {
        SetResponseError(reply, -32, "拿不到 Creo 零件模板（mmns_part_solid.prt）—— " + note);
        return false;
    }
    ZLOG_INFO("[模板] %s", note.c_str());
    // Stored only after every check has passed, so a request refused above leaves the earlier
    // value in place.
    g_exportRequest = request.request;
    ZLOG_INFO("收到 export 请求: input=%s target=%s template=%s", request.input.c_str(), request.targetPath.c_str(),
              request.templatePath.c_str());
    return true;
}

void UnusableInput(zelto::Response& reply, std::int32_t code, const std::string& message) {
    // SetResponseError replaces the reply, so the flag has to be set after it.
    SetResponseError(reply, code, message);
    reply.unusableInput = true;
}

// The fallback length unit of the request's options, for documents that name none.
void SetRequestLengthUnit(const EngineRequest& request) {
    const std::string unitText = ParseReadOptions(request.request).unitText;
    LengthUnit unit = ParseLengthUnit(unitText);
    if (unit == kLengthUnknown) {
        ZLOG_WARN(
            "options 里的单位 \"%s\" 认不出来 —— 文档没写 units.length 时按 DSL 规范缺省 cm 解释。★ "
            "若它其实是别的单位，整模会被整体缩放",
            unitText.c_str());
        // An unknown unit does not stop the export; the warning and this fallback let it go on in
        // centimetres.
        unit = kLengthCm;
    }
    zelto::SetDefaultLengthUnitOption(unit);
    ZLOG_INFO("export 兜底长度单位 = %s（文档写了 units.length 时以文档为准）",
              LengthUnitName(zelto::GetDefaultLengthUnitOption()));
}

// Empties what one v2 request owns and refills the assembly options from the request.
void BeginV2Request(const EngineRequest& request) {
    // The feature maps and name registries are not emptied here; that is the work of
    // ResetRunState.
    featureWarnings.clear();
    // The shell's report belongs to this request's part; a request that never reaches the part driver has none.
    degradeContext = DegradeContext();
    g_pendingFilletHeals.clear();
    g_asmReport = nullptr;
    exportDocOptions = ExportDocOptions();

    // The request's own field goes first and the JSON member of the same name only fills a gap.
    exportDocOptions.docName = request.docName;
    if (request.request.is_object()) {
        if (exportDocOptions.docName.empty()) exportDocOptions.docName = GetStringOption(request.request, "docName");
        const auto asmTemplate = request.request.find("asmTemplatePath");
        if (asmTemplate != request.request.end() && asmTemplate->is_string())
            exportDocOptions.asmTemplatePath = asmTemplate->get<std::string>();
        exportDocOptions.documentDir = GetStringOption(request.request, "documentDir");
        // The current value is handed in as the default, so an absent or mistyped option leaves
        // the setting of ExportDocOptions as it was.
        const auto options = request.request.find("options");
        if (options != request.request.end() && options->is_object())
            exportDocOptions.tolerateMissingPart =
                GetBoolOption(*options, "tolerateMissingPart", exportDocOptions.tolerateMissingPart);
    }
    g_exportInputPath = request.input;
    lastGeometryVerdict = nlohmann::json::object();

    // V2Reply appends this text to a failure message, so a leftover would blame this export for an
    // earlier one's write.
    g_lastWriteFailure.clear();
    // A nested build runs inside another request whose files may still be in use, so only an outer
    // request sweeps the output folder.
    if (!IsNestedTempPartBuild()) {
        const std::string outputFolder = CutAtLastSeparator(request.targetPath);
        const int32_t swept = SweepLeftoversBeforeBuild(outputFolder);
        if (swept > 0) ZLOG_INFO("[开工] 清掉上次被打断的运行留下的临时文件 %d 个: %s", swept, outputFolder.c_str());
    }
}

// The reply of a v2 part or assembly export from its status and what the export left in the engine's state.
zelto::Response V2Reply(const EngineRequest& request, int status) {
    zelto::Response reply;
    // Stays null when the degrade context is inactive, and the reply then carries no "report" at
    // all.
    const nlohmann::json snapshotReport = degradeContext.active ? DegradeReportJson(degradeContext) : nlohmann::json();

    if (status == 0) {
        SetResponseOk(reply);
        reply.outputPath = request.targetPath;
        reply.warnings = featureWarnings;
        // A current-version part leaves "features" at 0: the saved part's count is the verdict's featStatusTotal.
        if (!lastGeometryVerdict.is_null()) reply.extra["geometryVerdict"] = lastGeometryVerdict;
        if (!snapshotReport.is_null()) reply.extra["report"] = snapshotReport;
        // For an assembly the report overrides the path and verdict set just above, and features
        // becomes the number of files written: three files give 3.
        if (g_asmReport.is_object()) {
            // Throws when the report has no asmPath, which StartEngineBuildWith turns into a -5
            // reply. The other members are read with defaults.
            reply.outputPath = g_asmReport.at("asmPath").get<std::string>();
            const nlohmann::json files = g_asmReport.value("files", nlohmann::json::array());
            reply.extra["files"] = files;
            reply.extra["geometryVerdict"] = g_asmReport.value("verdict", nlohmann::json());
            reply.features = static_cast<std::int64_t>(files.size());
        }
        // The slot takes one continuation, so it is either the sweep or the fillet step. The
        // fillet step schedules the sweep itself when it is done.
        if (g_pendingFilletHeals.empty()) {
            ScheduleTempSweep(request.targetPath);
        } else {
            FilletReopenContinuation reopen;
            reopen.heals = std::move(g_pendingFilletHeals);
            // The heals now belong to the continuation; anything left here would be picked up by a
            // later request.
            g_pendingFilletHeals.clear();
            reopen.targetPath = request.targetPath;
            SetPendingContinuation(std::move(reopen));
        }
        reply.skipped = static_cast<std::int64_t>(reply.warnings.size());
        if (reply.warnings.empty()) {
            ZLOG_INFO("export 完成: %s", request.targetPath.c_str());
        } else {
            std::size_t losses = 0;
            for (const FeatureWarning& warning : reply.warnings)
                if (IsGeometryLoss(warning)) ++losses;
            ZLOG_WARN(
                "export 完成，回执带 %zu 条告警（stat.skipped 按协议=告警条数，含约束判决等提示，不等于未转成的节点数；"
                "其中判定真缺料 geometryLoss %zu 条，详见响应 warnings）: %s",
                reply.warnings.size(), losses, request.targetPath.c_str());
        }
        return reply;
    }

    ZLOG_ERROR("export_part 失败 ProError=%d", status);
    // This clears the reply, so warnings, verdict and report are attached after it. The output
    // path stays empty, and FinishEngineBuild then reports the job's target instead.
    SetResponseError(reply, -34,
                     StringPrintf("建模失败 (ProError=%d)", status) +
                         (g_lastWriteFailure.empty() ? std::string() : "：" + g_lastWriteFailure));
    reply.warnings = featureWarnings;
    reply.skipped = static_cast<std::int64_t>(reply.warnings.size());
    // A part that was built but not saved keeps the verdict drawn before the save.
    if (lastGeometryVerdict.is_object() && !lastGeometryVerdict.empty())
        reply.extra["geometryVerdict"] = lastGeometryVerdict;
    if (!snapshotReport.is_null()) reply.extra["report"] = snapshotReport;
    if (g_asmReport.is_object()) {
        // Read with defaults only, since an export that failed may have left an incomplete report.
        reply.extra["files"] = g_asmReport.value("files", nlohmann::json());
        reply.extra["geometryVerdict"] = g_asmReport.value("verdict", nlohmann::json());
    }
    return reply;
}

// The one routing step: the document, read once and its format decided once, goes to exactly one of the legacy
// route, the assembly export or the part driver.
zelto::Response RouteDocument(const EngineRequest& request, const std::string& templatePath,
                              zelto::RequestDocument document) {
    zelto::Response reply;
    // Only the outer request replaces the collected texts; a nested build would otherwise wipe
    // those of the document it works for.
    if (!IsNestedTempPartBuild()) {
        g_requestDocumentTexts.Clear();
        if (document.parsed) g_requestDocumentTexts.AddTextsOf(document.value);
    }
    if (!document.parsed) {
        // Syntax errors, repeated keys, nesting too deep, and numbers no double can hold (1e400).
        UnusableInput(reply, -36, "输入不是合法 JSON: " + document.parseError);
        return reply;
    }
    const zelto::DocumentFormat kind = document.format;
    if (!document.formatNote.empty()) ZLOG_WARN("[格式判别] %s", document.formatNote.c_str());
    // The parse was fine but no format fits, hence a code of its own. Like a syntax error it is
    // marked as unusable input and not as a failed build.
    if (kind == zelto::kDocumentUnknown) {
        UnusableInput(reply, -37, "无法判定文档格式 —— " + document.formatNote);
        return reply;
    }
    ZLOG_INFO("[格式判别] 按 %s 处理", zelto::DocumentFormatName(kind));

    // Leaves before the unit and request setup below, so the legacy route runs without the
    // fallback unit set here and without the v2 reset.
    if (kind == zelto::kDocumentV1Part || kind == zelto::kDocumentV1Assembly)
        return RunV1Route(request, document.value, kind, templatePath);

    SetRequestLengthUnit(request);
    BeginV2Request(request);
    nlohmann::json value = std::move(document.value);
    DropNullMembers(value);
    const int status = kind == zelto::kDocumentV2Assembly
                           ? ExportAssembly(templatePath, request.targetPath, value, request.input)
                           : ExportRequestPart(templatePath, request.targetPath, std::move(value));
    // Temporary parts of the request go whatever the export's status; an exception skips this, as the
    // request then ends as an engine error.
    CleanupTempParts();
    // Must come last: it reads the warnings, verdict and reports that the export left in the
    // engine's state.
    return V2Reply(request, status);
}

}  // namespace

// For callers that have only a path. Whatever ReadWholeFile met, an empty text is the sign of
// failure, so a missing file and an empty one both give -33.
zelto::Response HandleExportRequest(const EngineRequest& request) {
    zelto::Response reply;
    std::string templatePath;
    if (!CheckExportRequest(request, reply, &templatePath)) return reply;
    std::string text;
    ReadWholeFile(request.input, &text);
    if (text.empty()) {
        UnusableInput(reply, -33, StringPrintf("读不到输入 JSON（不存在 / 为空 / 无权限）: %s", request.input.c_str()));
        return reply;
    }
    return RouteDocument(request, templatePath, zelto::ReadRequestDocument(text));
}

// For a document already parsed, which saves reading it twice. request.input must still be filled:
// the checks demand it, and it goes on to the assembly export as the input path.
zelto::Response HandleExportRequest(const EngineRequest& request, zelto::RequestDocument document) {
    zelto::Response reply;
    std::string templatePath;
    if (!CheckExportRequest(request, reply, &templatePath)) return reply;
    return RouteDocument(request, templatePath, std::move(document));
}

// ---- Continuations -------------------------------------------------------------------------------------

void RunJobStep(const std::shared_ptr<ondrel::Job>& job) {
    job->rounds += 1;
    PendingContinuation step = std::move(job->continuation);
    // Nulled so that the job does not keep a finished step, and what it captured, alive.
    job->continuation = nullptr;
    bool failed = false;
    try {
        if (step) step(job->response);
    } catch (const std::exception& e) {
        // Only code and message are changed. SetResponseError would also drop the warnings, output
        // path and verdict that earlier steps put into the reply.
        job->response.code = -5;
        job->response.message = std::string("引擎续段异常：") + e.what();
        failed = true;
    } catch (...) {
        job->response.code = -5;
        job->response.message = "引擎续段异常";
        failed = true;
    }
    if (failed) {
        // The step may have registered a successor before it threw. It is dropped here so that it
        // cannot run as part of the next build.
        TakePendingContinuation();
        FinishEngineBuild(job);
        return;
    }
    PostNextStepOrFinish(job);
}

// Refers to the single stored reply, which the next finished or refused build overwrites; copy it
// to keep it.
const zelto::Response& LastFinishedReply() { return FinishedReplyCopy(); }

void FinishEngineBuild(const std::shared_ptr<ondrel::Job>& job) {
    // The build's files now hold its names, or it wrote none and the names are free again.
    ondrel::ReleaseMadeModelNames();
    ondrel::EngineBuildResult& result = job->result;
    // Done before the reply is stored and copied into the result, so the record, the log line and
    // the callback all see valid text.
    MakeReplyTextValid(job->response);
    const zelto::Response& reply = job->response;
    FinishedReplyCopy() = reply;
    result.code = reply.code;
    result.ok = reply.code == 0;
    // A reply without a path, as after a refusal or a failed export, is given the target that was
    // asked for, so a path here is no proof that the file exists.
    result.outputPath = reply.outputPath.empty() ? job->targetPath : reply.outputPath;
    result.features = reply.features;
    result.skipped = reply.skipped;
    result.warnings = static_cast<std::int32_t>(reply.warnings.size());
    result.unusableInput = reply.unusableInput;
    // A success always reads "ok" in the result, while the log line and the stored reply keep the
    // engine's own message.
    result.message = result.ok ? std::string("ok") : reply.message;
    ondrel::PluginLog(
        result.ok ? 0 : 2, kComponent,
        "build_done code=" + std::to_string(result.code) + " rounds=" + std::to_string(job->rounds) +
            " features=" + std::to_string(result.features) + " skipped=" + std::to_string(result.skipped) +
            " warnings=" + std::to_string(result.warnings) + " output=" + result.outputPath + " msg=" + reply.message);
    // Posted after the result is complete and the reply stored, so the callback finds both ready.
    // The captured job keeps the result alive until then.
    Post([job]() {
        if (job->done) job->done(job->result);
    });
}

void ScheduleTempSweep(const std::string& targetPath) {
    if (targetPath.empty()) return;
    const std::string folder = CutAtLastSeparator(targetPath);
    // A bare file name has no folder part, and nothing is swept then.
    if (folder.empty()) return;
    // The slot can only be looked at by taking from it, so a step found there is put back
    // unchanged below.
    PendingContinuation pending = TakePendingContinuation();
    if (!pending) {
        // The folder is captured by value because the step runs long after this call has returned.
        SetPendingContinuation([folder](zelto::Response& reply) { TempSweepStep(folder, reply); });
        return;
    }
    SetPendingContinuation(std::move(pending));
    ZLOG_INFO("[收尾] 已有续段挂着（装配阶段 2 / 圆角重开）—— 本次不挂清扫续段，由那条路自己收尾");
}

// Lets the struct serve as a continuation: it owns its list of heals and its path, so the step
// does not depend on the engine's state of the request that made it.
void FilletReopenContinuation::operator()(zelto::Response& reply) { FilletReopenStep(heals, targetPath, reply); }

void FilletReopenStep(const std::vector<PendingFilletHeal>& heals, const std::string& targetPath,
                      zelto::Response& reply) {
    // Points into reply.extra, so it is good only as long as "geometryVerdict" stays in that
    // object. It remains null when the reply has no verdict.
    nlohmann::json* verdict = nullptr;
    if (reply.extra.is_object()) {
        const auto it = reply.extra.find("geometryVerdict");
        if (it != reply.extra.end()) verdict = &*it;
    }
    ReopenAndHealFillets(targetPath, heals, reply, verdict, true);
    // Comes after the healing, since a sweep registered here runs as a round of its own: export,
    // reopen, then sweep makes three rounds. The slot was emptied before this step began, so it is
    // normally free.
    ScheduleTempSweep(targetPath);
}

void TempSweepStep(const std::string& folder, zelto::Response& reply) {
    (void)reply;
    // The count is logged and nothing more; the reply stays as the earlier steps left it, so a
    // sweep that finds nothing does not change the build's result.
    const int n = SweepTempFiles(folder);
    if (n >= 1) ZLOG_INFO("[收尾] 交回控制权后再清 Creo 副产物 %d 个: %s", n, folder.c_str());
}
