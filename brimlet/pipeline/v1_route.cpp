/*
 * Runs a v1 document through the legacy engine and turns the outcome into one reply record.
 * RunV1Route checks the template and folders, calls the engine under the structured-exception
 * guard, then reads the JSON report found beside the target; counts, warnings and failure details
 * come from that report, as the engine call itself yields a status number. The report has to be
 * read after the guarded call and before the reply is filled. A guard code is tested first, then a
 * nonzero status, and what remains is success. Path helpers take UTF-8 and convert it for the wide
 * Windows calls.
 */
#include "brimlet/pipeline/v1_route.h"

#include <algorithm>

#include "brimlet/core/export_util.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/seh_guard.h"
#include "legacy_v1/v1_engine.h"
#include "platform/win32/win32.h"

namespace {

// Carries the arguments in and the status out through the single void* that the guard hands to its
// callback. The strings are copies, but document is borrowed and must outlive the guarded call.
// status starts at -1, so a run broken off before the engine returns does not read as success.
struct V1RunRecord {
    std::string templatePath, targetPath, inputPath;
    const nlohmann::json* document = nullptr;  // the request's document, read from inputPath once
    int status = -1;
};

// The assignment happens when the engine returns normally; after a structured exception the record
// keeps its initial status. document is dereferenced here, so it must be set before the guard is
// entered.
void V1RunThunk(void* context) {
    V1RunRecord* record = static_cast<V1RunRecord*>(context);
    record->status = V1RunDocument(record->templatePath, record->targetPath, record->inputPath, *record->document);
}

// An empty result stands for a path that could not be converted. The existence and delete helpers
// test for it, so that Windows is not asked about an empty name.
std::u16string WidePath(const std::string& path) {
    std::u16string wide;
    return TryUtf8ToWstring(path, &wide) ? wide : std::u16string();
}

// Accepts a value that is null or not an object, which matters because the audit report may be
// null. A missing member and one of another type both read as an empty string.
std::string GetStringMember(const nlohmann::json& document, const char* key) {
    if (!document.is_object()) return std::string();
    const auto it = document.find(key);
    return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-numeric member reads as 0, so callers cannot tell an absent count from a real
// zero. A fractional number loses its fraction: 2.9 gives 2.
std::int64_t IntMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

// A receipt line of the legacy engine as a warning of its kind, level 0. A failure names a node, a part or a
// placement the output lacks, so it is a geometry loss.
void PushReceiptWarning(std::vector<FeatureWarning>& warnings, const std::string& featName, const std::string& creoType,
                        std::int32_t kind, const std::string& reason) {
    const std::int32_t loss = kind == kWarningFailed ? kLossGeometry : kLossNotClassified;
    PushFeatureWarning(warnings, featName, creoType, reason, WarningClass{kLevelNote, kind, loss});
}

// Unlike IntMember, this keeps a missing measurement apart from a measured 0: the log line shows a
// text instead of a number.
std::string NumberOrUnmeasured(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? FormatNumberShortest(it->get<double>()) : std::string("量不到");
}

}  // namespace

// Windows reports attributes for folders too, so the directory bit must be clear for a yes. A path
// that cannot be converted, or whose attributes cannot be read, counts as not existing.
bool FileExists(const std::string& path) {
    const std::u16string wide = WidePath(path);
    if (wide.empty()) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    const std::u16string wide = WidePath(path);
    if (wide.empty()) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit among them. Without the
    // first test a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// False also covers a file that was not there. The callers in this file ignore the result, because
// removing a report is a clean-up step that must not change the outcome of a run.
bool DeleteFileUtf8(const std::string& path) {
    const std::u16string wide = WidePath(path);
    return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

// CreateDirectoryW makes one level at a time, so the ancestors are created from left to right. For
// C:\a\b the loop skips "C:" and creates C:\a, then the call after the loop creates C:\a\b. The
// single results are ignored because a level that already exists fails as well; the last
// DirectoryExists decides.
bool EnsureDirectoryTree(const std::string& path) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '\\' && path[i] != '/') continue;
        const std::string prefix = path.substr(0, i);
        // A leading separator gives an empty prefix and a drive gives two characters ending in a
        // colon. Neither is a folder that can be created.
        if (prefix.empty() || (prefix.size() == 2 && prefix[1] == ':')) continue;
        CreateDirectoryW(WidePath(prefix).c_str(), nullptr);
    }
    // The loop acts at separators, so a last component with no separator after it is still missing
    // here. With a trailing separator the folder was already made and this call fails without
    // harm.
    CreateDirectoryW(WidePath(path).c_str(), nullptr);
    return DirectoryExists(path);
}

// Forwards all three options on every call. A caller that wants to change one of them must fill in
// the others too, or their defaults are passed along, such as a null pumpCallback.
void ConfigureLegacyEngine(const LegacyEngineOptions& options) {
    V1SetKeepModelsInSession(options.keepModelsInSession);
    V1SetPumpCallback(options.pumpCallback);
    V1SetAcceptUnmeasuredVolume(options.acceptUnmeasuredVolume);
}

// The search is case-sensitive. D:\t\mmns_part_solid.prt gives D:\t\mmns_asm_design.asm, and a
// path without that name comes back unchanged.
std::string AsmTemplateFromPartTemplate(const std::string& partTemplate) {
    static const std::string kPart = "mmns_part_solid.prt";
    std::string result = partTemplate;
    const std::size_t at = result.find(kPart);
    if (at != std::string::npos) result.replace(at, kPart.size(), "mmns_asm_design.asm");
    return result;
}

nlohmann::json ReadV1AuditReport(const std::string& targetPath) {
    const std::string path = targetPath + ".report.json";
    const std::u16string wide = WidePath(path);
    // Binary mode keeps the bytes as they were written, with no newline translation. _SH_DENYNO
    // denies other handles neither reading nor writing while the report is open here.
    FILE* file = wide.empty() ? nullptr : _wfsopen(wide.c_str(), u"rb", _SH_DENYNO);
    if (!file) {
        ZLOG_WARN("[v1] 读不到审计报告 %s —— 回执里不会有逐节点信息", path.c_str());
        return nullptr;
    }
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
    // Closed before the delete further down, since Windows does not delete a file while a handle
    // without delete sharing is open on it.
    std::fclose(file);
    nlohmann::json report;
    // An empty or truncated report makes parse throw. Catching it here lets the route go on with a
    // null report and judge the run by its status alone.
    try {
        report = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        ZLOG_WARN("[v1] 审计报告不是合法 JSON：%s", e.what());
        return nullptr;
    }
    // Removed once its content is in memory. Otherwise a later run to the same target that ends
    // before writing a report would be judged by this one.
    DeleteFileUtf8(path);
    return report;
}

// A part at D:\out\a.prt has its report at D:\out\a.prt.report.json; that file goes, the part
// stays. A null report or an entry without a string path is passed over.
void DeleteAsmPartReports(const nlohmann::json& report) {
    if (!report.is_object()) return;
    const auto parts = report.find("asmParts");
    if (parts == report.end() || !parts->is_array()) return;
    for (const nlohmann::json& part : *parts) {
        if (!part.is_object()) continue;
        const auto path = part.find("path");
        if (path != part.end() && path->is_string()) DeleteFileUtf8(path->get<std::string>() + ".report.json");
    }
}

// A missing or non-array "geometries" counts as empty too. ReadV1NodeRecords uses the ids to tell
// a sketch that had nothing to build from one that failed.
std::vector<std::string> CollectEmptySketchIds(const nlohmann::json& document) {
    std::vector<std::string> ids;
    if (!document.is_object()) return ids;
    const auto sequences = document.find("sequences");
    if (sequences == document.end() || !sequences->is_array()) return ids;
    for (const nlohmann::json& node : *sequences) {
        if (!node.is_object() || GetStringMember(node, "type") != "sketch") continue;
        const auto geometries = node.find("geometries");
        if (geometries == node.end() || !geometries->is_array() || geometries->empty())
            ids.push_back(GetStringMember(node, "id"));
    }
    return ids;
}

namespace {

// The form's own checks before the legacy engine runs: the templates, the output folder and the name an assembly
// needs. False (with the reply's error) when one fails.
bool CheckV1Inputs(const EngineRequest& request, const nlohmann::json& document, zelto::DocumentFormat kind,
                   const std::string& templatePath, const std::string& name, zelto::Response& reply) {
    if (kind != zelto::kDocumentV1Assembly) {
        if (!FileExists(templatePath)) {
            SetResponseError(reply, -38, StringPrintf("零件模板不存在：%s", templatePath.c_str()));
            return false;
        }
        // Precondition: a part document arrives with "sequences" present, as the iterator is
        // dereferenced for the log line. The same holds for "partList" of an assembly below.
        const auto sequences = document.find("sequences");
        ZLOG_INFO("[v1] 共 %d 个节点待建", static_cast<int>(sequences->size()));
        return true;
    }
    const std::string asmTemplate = AsmTemplateFromPartTemplate(templatePath);
    if (!FileExists(asmTemplate)) {
        SetResponseError(reply, -38,
                         StringPrintf("装配需要装配模板，但它不存在：%s（由零件模板 %s 按 mmns_part_solid.prt -> "
                                      "mmns_asm_design.asm 推出）",
                                      asmTemplate.c_str(), templatePath.c_str()));
        return false;
    }
    // Made after the template test, so a missing template leaves no new folder behind. The name is
    // tested later, so a document without one may already have had its folder created.
    if (!EnsureDirectoryTree(request.targetPath)) {
        SetResponseError(reply, -39,
                         StringPrintf("装配的 targetPath 必须是【目录】（产出是 <目录>\\<name>.asm 加若干 .prt），"
                                      "而这个目录建不出来：%s",
                                      request.targetPath.c_str()));
        return false;
    }
    if (name.empty()) {
        SetResponseError(reply, -40, "装配文档缺 name —— 产出文件名 <name>.asm 没法确定");
        return false;
    }
    const auto list = document.find("partList");
    ZLOG_INFO("[v1] 装配共 %d 个实例待放置", static_cast<int>(list->size()));
    return true;
}

// What the legacy engine's audit report comes to in the reply.
struct V1Receipt {
    // For a part, built and notBuilt count nodes; for a report with "asmParts" they are replaced
    // by part and placement counts. empty is kept apart from notBuilt so that empty sketches do
    // not make a run look incomplete.
    std::int64_t built = 0, notBuilt = 0, empty = 0;
    std::vector<FeatureWarning> warnings;
};

// Why a node that is not an empty sketch was not built, from its record.
std::string V1NodeFailureReason(const nlohmann::json& node, const std::string& id, const std::string& type) {
    // The first cause that fits gives the text, so a Boolean node gets this explanation even when
    // its record also carries a "fieldError".
    if (type == "Boolean")
        return "Boolean 节点只支持「带孔截面拆成 外环/内环 再相减」那一种链（已就地改写成一条拉伸）；这一条不是"
               "这种形态，单实体零件里表达不了，没有建";
    if (node.contains("fieldError") && node["fieldError"].is_string())
        return "节点 id=" + id + " 的" + node["fieldError"].get<std::string>() + " —— 这个节点没有建";
    if (node.value("builtButInactive", false))
        return StringPrintf("该节点的特征建进了模型树，但整模再生后状态异常（status=%d），没有几何",
                            node.value("finalStatus", -1));
    return StringPrintf("该节点的主特征没有建成（特征数增量 %d，但增量来自它造的基准点/面，不算数）",
                        node.value("featureDelta", 0));
}

// Each node record counted as built, an empty sketch of the document (a note), or not built (a failure).
void ReadV1NodeRecords(const nlohmann::json& report, const std::vector<std::string>& emptySketches,
                       V1Receipt& receipt) {
    const auto nodes = report.find("nodes");
    if (nodes == report.end() || !nodes->is_array()) return;
    for (const nlohmann::json& node : *nodes) {
        if (node.value("built", false)) {
            ++receipt.built;
            continue;
        }
        const std::string id = node.value("id", std::string());
        const std::string featName = node.value("name", std::string());
        const std::string type = node.value("type", std::string());
        // Tested after "built" and before the failure count: a record marked as built counts as
        // built even if its sketch is empty, while an unbuilt empty sketch becomes a note and
        // leaves notBuilt alone.
        if (std::find(emptySketches.begin(), emptySketches.end(), id) != emptySketches.end()) {
            ++receipt.empty;
            PushReceiptWarning(
                receipt.warnings, featName, type, kWarningNote,
                "该草图在输入文档里【就没有任何图元】（geometries 为空）——不是建模失败，是上游导出的数据缺口；"
                "引用它的特征会一并建不出");
            continue;
        }
        ++receipt.notBuilt;
        PushReceiptWarning(receipt.warnings, featName, type, kWarningFailed, V1NodeFailureReason(node, id, type));
    }
}

// The whole-run findings of the report: caught exceptions, a mirror macro that made nothing, the assembly's parts
// that were not exported (which set the counts) and instances that were not placed.
void ReadV1RunFindings(const nlohmann::json& report, V1Receipt& receipt) {
    std::vector<FeatureWarning>& warnings = receipt.warnings;
    const std::int64_t exceptions = IntMember(report, "nodeExceptions");
    if (exceptions > 0)
        PushReceiptWarning(
            warnings, "", "node", kWarningFailed,
            StringPrintf(
                "%lld 个节点在建模中抛出 C++ 异常并被就地拦下（不拦会打死整个 Creo 进程）——这些节点的几何没有产出",
                static_cast<long long>(exceptions)));
    const auto mirror = report.find("mirrorMacroFeatureDelta");
    // An absent delta says nothing and gives no warning. A delta of 0 warns, a delta of 1 passes.
    if (mirror != report.end() && mirror->is_number() && mirror->get<double>() < 1)
        PushReceiptWarning(warnings, "", "mirrorFeature", kWarningFailed,
                           "镜像宏一个特征都没产生 —— 产出里会缺掉被镜像的那一半");
    const auto parts = report.find("asmParts");
    if (parts != report.end() && parts->is_array()) {
        for (const nlohmann::json& part : *parts) {
            // A record without "ok" is treated as failed.
            if (part.value("ok", false)) continue;
            const auto error = part.find("error");
            const std::string detail =
                error != part.end() && error->is_string() ? "，" + error->get<std::string>() : std::string();
            PushReceiptWarning(warnings, part.value("name", std::string()), "part", kWarningFailed,
                               StringPrintf("装配里这个零件没有导出成（result=%d%s）—— 产出装配缺这一件",
                                            part.value("result", 0), detail.c_str()));
        }
        // Replaces the node counts rather than adding to them, so this must run after
        // ReadV1NodeRecords. With asmPartsOk 5, asmAssembleFailed 1 and asmPartsFailed 2, built
        // becomes 5 and notBuilt 3.
        receipt.built = IntMember(report, "asmPartsOk");
        receipt.notBuilt = IntMember(report, "asmAssembleFailed") + IntMember(report, "asmPartsFailed");
    }
    if (IntMember(report, "asmAssembleFailed") > 0)
        PushReceiptWarning(
            warnings, "", "asmcomp", kWarningFailed,
            StringPrintf("%lld 个实例没能装进装配（共 %lld 个实例，装入成功 %lld）—— 产出装配里少这些放置",
                         static_cast<long long>(IntMember(report, "asmAssembleFailed")),
                         static_cast<long long>(IntMember(report, "asmInstances")),
                         static_cast<long long>(IntMember(report, "asmAssembled"))));
}

// An assembly whose file was written with every instance placed and at least one part built answers success with
// its warnings, though some parts are missing.
bool AcceptPartialAssembly(const nlohmann::json& report, zelto::DocumentFormat kind) {
    if (kind != zelto::kDocumentV1Assembly || !report.is_object()) return false;
    const std::string asmPath = GetStringMember(report, "asmPath");
    // A nonzero status is forgiven just where failed parts account for it. Four parts built, one
    // failed and no failed placement is accepted; with no failed part the status has another cause
    // and stays an error. The file is looked up on disk because a path in the report does not
    // prove that it was saved.
    if (asmPath.empty() || !FileExists(asmPath) || IntMember(report, "asmAssembleFailed") != 0 ||
        IntMember(report, "asmPartsOk") < 1 || IntMember(report, "asmPartsFailed") < 1)
        return false;
    ZLOG_WARN(
        "[v1] 装配 %s：%lld 个零件没建出来、%lld 个建成，装配本身已落盘 —— 按【成功 + 告警】回，不再整体判失败"
        "（缺哪几件见 warnings[]）",
        asmPath.c_str(), static_cast<long long>(IntMember(report, "asmPartsFailed")),
        static_cast<long long>(IntMember(report, "asmPartsOk")));
    return true;
}

// What the report says of a failed run, for the reply's message.
std::string V1FailureDetail(const nlohmann::json& report, zelto::DocumentFormat kind) {
    // The engine's own error text comes first, then the state after saving, then a general hint
    // for assemblies. The text starts with its own colon because the caller appends it directly to
    // the code.
    const std::string error = GetStringMember(report, "error");
    if (!error.empty()) return "：" + error;
    if (report.is_object() && report.contains("afterSave") && report["afterSave"].is_object()) {
        const nlohmann::json& after = report["afterSave"];
        const auto volume = after.find("volume");
        // Written as a negation so that a missing, non-numeric or NaN volume is handled like zero
        // or a negative one.
        if (!(volume != after.end() && volume->is_number() && volume->get<double>() > 0))
            return "：存盘后体积不为正，产出是空零件";
        return std::string();
    }
    if (kind == zelto::kDocumentV1Assembly)
        return "：装配组装阶段失败（模板与产出目录已在入口校验过）——详见日志 Tarnwick-*.log 的 [req] 段";
    return std::string();
}

// A successful run's reply: its output, counts and warnings; a part with nodes missing says how many.
void AnswerV1Success(zelto::Response& reply, const std::string& outputPath, const V1Receipt& receipt,
                     const nlohmann::json& report, const nlohmann::json& extra) {
    const std::int64_t built = receipt.built, notBuilt = receipt.notBuilt, empty = receipt.empty;
    SetResponseOk(reply);
    reply.outputPath = outputPath;
    reply.features = built;
    reply.skipped = notBuilt;
    reply.warnings = receipt.warnings;
    reply.extra = extra;
    // A part whose nodes did not all build is not a clean success: the code stays 0 (the model exists and is
    // opened), the message and "v1NodesFailed" say how many nodes are missing.
    if (notBuilt > 0) {
        reply.message =
            StringPrintf("v1 建模完成，但有 %lld 个节点没建成（逐条见 warnings[]）", static_cast<long long>(notBuilt));
        reply.extra["v1NodesFailed"] = notBuilt;
    }
    if (report.is_object() && report.contains("afterSave") && report["afterSave"].is_object()) {
        const nlohmann::json& after = report["afterSave"];
        ZLOG_INFO("[v1] 产出 %s：特征 %d（ACTIVE %d）体积=%s 表面积=%s；节点建成 %lld / 没建成 %lld / 空草图 %lld",
                  outputPath.c_str(), static_cast<int>(IntMember(after, "featureTotal")),
                  static_cast<int>(IntMember(after, "featureActive")), NumberOrUnmeasured(after, "volume").c_str(),
                  NumberOrUnmeasured(after, "surfaceArea").c_str(), static_cast<long long>(built),
                  static_cast<long long>(notBuilt), static_cast<long long>(empty));
    }
    if (notBuilt > 0)
        ZLOG_WARN("[v1] ★ %lld 个节点的主特征没有建成 —— 产出缺几何，逐条见回执 warnings[]",
                  static_cast<long long>(notBuilt));
    if (empty > 0)
        ZLOG_WARN("[v1] %lld 张草图在输入里就是空的（上游数据缺口，不是建模失败）", static_cast<long long>(empty));
}

}  // namespace

zelto::Response RunV1Route(const EngineRequest& request, const nlohmann::json& document, zelto::DocumentFormat kind,
                           const std::string& templatePath) {
    zelto::Response reply;
    const std::string name = GetStringMember(document, "name");
    ZLOG_INFO("[v1] 按 %s 建模：input=%s target=%s template=%s name=%s", zelto::DocumentFormatName(kind),
              request.input.c_str(), request.targetPath.c_str(), templatePath.c_str(), name.c_str());
    if (!CheckV1Inputs(request, document, kind, templatePath, name, reply)) return reply;

    V1RunRecord record;
    // The engine gets the template path as the caller passed it, also for an assembly; the derived
    // assembly template serves the check above.
    record.templatePath = templatePath;
    record.targetPath = request.targetPath;
    record.inputPath = request.input;
    record.document = &document;
    const std::uint32_t guard = SehGuardRun(&V1RunThunk, &record, "v1:export_part");

    // Read whatever the guard returned, because a run that was broken off may still have left node
    // records that explain the loss.
    const nlohmann::json report = ReadV1AuditReport(request.targetPath);
    DeleteAsmPartReports(report);
    V1Receipt receipt;
    if (report.is_object()) {
        ReadV1NodeRecords(report, CollectEmptySketchIds(document), receipt);
        ReadV1RunFindings(report, receipt);
    }

    // A part's output is the target file itself. An assembly's target is a folder, so the reported
    // path is used, or else one put together from the name: D:\out and box give D:\out\box.asm.
    std::string outputPath = request.targetPath;
    if (kind == zelto::kDocumentV1Assembly) {
        const std::string asmPath = GetStringMember(report, "asmPath");
        if (!asmPath.empty()) outputPath = asmPath;
        else if (!name.empty()) outputPath = request.targetPath + "\\" + name + ".asm";
    }
    // Stays null when no report could be read. Otherwise the whole report travels in the reply,
    // since its file has been deleted by now.
    nlohmann::json extra;
    if (!report.is_null()) {
        extra["v1Report"] = report;
        if (receipt.empty > 0) extra["v1EmptySketches"] = receipt.empty;
    }

    // Must come before the status test: a broken-off run leaves status at -1 and would otherwise
    // be answered as an ordinary engine failure. The warnings gathered so far are still sent.
    if (guard != 0) {
        SetResponseError(
            reply, -35,
            StringPrintf("v1 建模时 Creo 内核触发访问违例（已围堵，进程会在响应回帧后重启），异常码 0x%08lX",
                         static_cast<unsigned long>(guard)));
        reply.warnings = receipt.warnings;
        reply.extra = extra;
        return reply;
    }
    // For a part the second test is false at once, so its nonzero status is a failure in every
    // case.
    if (record.status != 0 && !AcceptPartialAssembly(report, kind)) {
        SetResponseError(
            reply, -34,
            StringPrintf("v1 建模失败 (ProError=%d)%s", record.status, V1FailureDetail(report, kind).c_str()));
        reply.features = receipt.built;
        reply.skipped = receipt.notBuilt;
        reply.warnings = receipt.warnings;
        reply.extra = extra;
        return reply;
    }
    AnswerV1Success(reply, outputPath, receipt, report, extra);
    return reply;
}
