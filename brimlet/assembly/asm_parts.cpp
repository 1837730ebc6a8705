// Phase 1 of the assembly export: every part definition of the document, and of every sub-assembly
// document it refers to, built into its own saved part file and erased from the session.
#include <filesystem>

#include "brimlet/assembly/asm_export.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/format_detect.h"
#include "brimlet/run/part_run.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"

using nlohmann::json;

namespace {

std::string ParentFolderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Forward slashes, "." and ".." resolved, symbolic links followed where the path exists.
std::filesystem::path Canonical(const std::string& path) {
    std::string slashes = path;
    for (char& c : slashes)
        if (c == '\\') c = '/';
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(slashes), ec).lexically_normal();
    std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
    return ec ? p : resolved;
}

json InlinePartDocument(const json& definition, const json& assemblyDoc) {
    json part = json::object();
    std::int64_t version = 2;
    if (assemblyDoc.is_object() && assemblyDoc.contains("version") && assemblyDoc["version"].is_number())
        version = assemblyDoc["version"].get<std::int64_t>();
    part["version"] = version;
    if (assemblyDoc.is_object() && assemblyDoc.contains("units")) part["units"] = assemblyDoc["units"];
    part["parameters"] = zelto::JsonIsArrayMember(definition, "parameters") ? definition["parameters"] : json::array();
    part["bodies"] = definition["bodies"];
    part["name"] = zelto::JsonGetStringOr(definition, "name", "");
    return part;
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
}

std::string ToLowerCopy(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsAbsoluteDocumentPath(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return true;
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

bool PathInsideAllowedFolders(const AsmJobState& state, const std::string& path) {
    if (path.empty()) return false;
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && slash(path[0]) && slash(path[1])) return false;  // network paths
    // Any ".." step is refused outright, whatever it would resolve to.
    std::string segment;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || slash(path[i])) {
            if (segment == "..") return false;
            segment.clear();
        } else {
            segment += path[i];
        }
    }
    const std::filesystem::path target = Canonical(path);
    for (const std::string& folder : state.allowedFolders) {
        if (folder.empty()) continue;
        const std::filesystem::path root = Canonical(folder);
        auto r = root.begin(), t = target.begin();
        for (; r != root.end() && t != target.end() && *r == *t; ++r, ++t) {
        }
        // A trailing separator leaves an empty last element on the root.
        if (r == root.end() || (std::next(r) == root.end() && r->empty())) return true;
    }
    return false;
}

bool LoadExternalPartDocument(const AsmJobState& state, const std::string& baseDir, const std::string& uri,
                              std::string* path, json* doc, std::string* error) {
    *path = IsAbsoluteDocumentPath(uri) ? uri : JoinPath(baseDir, uri);
    if (!PathInsideAllowedFolders(state, *path)) {
        *error = "零件文档路径不在允许的目录里（只认装配文档所在目录和输出目录；不认 ..、网络路径、别处的绝对路径）: " +
                 *path;
        return false;
    }
    std::string content;
    ReadWholeFile(*path, &content);
    if (content.empty()) {
        *error = "读不到零件文档（不存在 / 为空）: " + *path;
        return false;
    }
    zelto::ParsedJsonText parsed = zelto::ParseJsonDocumentText(content);
    if (!parsed.ok) {
        *error = StringPrintf("零件文档不是合法 JSON: %s (%s)", path->c_str(), parsed.error.c_str());
        return false;
    }
    *doc = std::move(parsed.value);
    g_requestDocumentTexts.AddTextsOf(*doc);
    const std::size_t removed = StripNullMembers(*doc);
    if (removed) ZLOG_INFO("[asm] 零件文档 %s 里 %zu 个 null 键已按\"没有值\"删除", path->c_str(), removed);
    return true;
}

ScopedWorkDir::ScopedWorkDir(const std::string& folder) {
    armed_ = ProDirectoryCurrentGet(saved_) == PRO_TK_NO_ERROR;
    ProCharType target[PRO_PATH_SIZE] = {};
    std::string err;
    if (!Utf8ToProPath(folder, target, &err)) {
        ZLOG_WARN("[asm] 工作目录未切换：%s", err.c_str());
        return;
    }
    const ProError st = ProDirectoryChange(target);
    if (st != PRO_TK_NO_ERROR) ZLOG_WARN("[asm] 切换工作目录失败 err=%d: %s", st, folder.c_str());
}

ScopedWorkDir::~ScopedWorkDir() {
    if (armed_) ProDirectoryChange(saved_);
}

int ExportAssemblyParts(AsmJobState& state, const json& doc, const std::string& docPath, const std::string& asmName,
                        bool* aborted) {
    *aborted = false;
    state.docStack.push_back(docPath);
    struct Pop {
        std::vector<std::string>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{state.docStack};

    if (!zelto::JsonIsArrayMember(doc, "parts") || !zelto::JsonIsArrayMember(doc, "components")) {
        AddAsmWarning(asmName, "装配文档缺 parts 或 components 数组（§7.2 必填）—— 拒收: " + docPath, true);
        return -2;
    }
    ZLOG_INFO("[asm][阶段1] 装配 %s：parts=%zu components=%zu（深度 %d，文档 %s）—— 只导出零件，装配留到阶段 2",
              asmName.c_str(), doc["parts"].size(), doc["components"].size(), state.depth, docPath.c_str());
    for (const json& element : doc["parts"]) {
        const int status = ExportAssemblyPart(state, element, doc, docPath);
        if (status != 0) {
            *aborted = true;
            return status;
        }
        const std::string id = zelto::JsonGetStringOr(element, "id", "");
        const auto record = state.partRecords.find(id);
        if (record != state.partRecords.end() && !record->second.ok &&
            (!record->second.isAssembly || record->second.unbuildable) && !exportDocOptions.tolerateMissingPart) {
            ZLOG_ERROR("[asm] 零件 %s 未导出成功且 options.tolerateMissingPart=false —— 整次装配导出按失败处理",
                       id.c_str());
            *aborted = true;
            return record->second.code != 0 ? record->second.code : -1;
        }
    }
    return 0;
}

namespace {

// What one part definition of phase 1 works with, from its identity to its record.
struct AsmPartExport {
    AsmPartExport(AsmJobState& s, const json& def, const json& d, const std::string& path)
        : state(s),
          definition(def),
          doc(d),
          docPath(path),
          id(zelto::JsonGetStringOr(def, "id", "")),
          name(zelto::JsonGetStringOr(def, "name", "")),
          definitionPath(path) {}

    AsmJobState& state;
    const json& definition;
    const json& doc;
    const std::string& docPath;
    std::string id, name;
    AsmPartRecord record;
    std::string definitionPath;  // the document the definition's own content comes from
    json partDoc;
    std::string error;  // why the document could not be obtained
    json entry;         // the definition's row of the reply's files
};

// A definition without an id, or one already exported, needs nothing more. True when it does.
bool NeedsExport(AsmPartExport& run) {
    if (run.id.empty()) {
        AddAsmWarning("parts[]", "一条零件定义没有 id —— 跳过，引用它的实例都装不进去", true);
        return false;
    }
    const auto seen = run.state.partRecords.find(run.id);
    if (seen != run.state.partRecords.end()) {
        ZLOG_INFO("[asm] partId=%s 已导出过（%s）—— 复用，不再导出", run.id.c_str(), seen->second.outputPath.c_str());
        return false;
    }
    run.record.partId = run.id;
    run.record.name = run.name;
    return true;
}

// The definition's document, read from its external file or made from its inline bodies. False (with the error)
// when it cannot be had.
bool ObtainPartDocument(AsmPartExport& run) {
    const json& definition = run.definition;
    const std::string ref = zelto::JsonGetStringOr(definition, "ref", "");
    if (ref == "external") {
        const json* source = definition.is_object() && definition.contains("source") ? &definition["source"] : nullptr;
        const std::string uri =
            source && source->is_object() ? zelto::JsonGetStringOr(*source, "uri", "") : std::string();
        if (uri.empty()) {
            run.error = "ref=external 但 source.uri 为空 —— 缺件";
            return false;
        }
        run.record.source = uri;
        std::string path;
        const std::string baseDir = run.docPath == run.state.topDocumentPath && !run.state.documentDir.empty()
                                        ? run.state.documentDir
                                        : ParentFolderOf(run.docPath);
        const bool obtained = LoadExternalPartDocument(run.state, baseDir, uri, &path, &run.partDoc, &run.error);
        run.definitionPath = path;
        return obtained;
    }
    if (ref == "inline") {
        if (!zelto::JsonIsArrayMember(definition, "bodies") || definition["bodies"].empty()) {
            run.error = "ref=inline 但 bodies 为空";
            return false;
        }
        run.record.source = "inline";
        run.partDoc = InlinePartDocument(definition, run.doc);
        return true;
    }
    run.error = "ref 既不是 inline 也不是 external：\"" + ref + "\"";
    return false;
}

// The definition's row joins the reply's files and its record the job's records.
void FileRecord(AsmPartExport& run) {
    run.record.filesIndex = run.state.files.size();
    run.state.files.push_back(run.entry);
    run.state.partRecords[run.id] = run.record;
}

// A definition whose document could not be had: a missing part, with its reason in its row.
void RecordMissingDocument(AsmPartExport& run) {
    run.record.ok = false;
    run.record.code = -4;
    run.entry["kind"] = "part";
    run.entry["code"] = -4;
    run.entry["output"] = "";
    run.entry["warnings"] = json::array({json{{"featId", -1},
                                              {"featName", run.id},
                                              {"creoType", "assembly"},
                                              {"reason", run.error},
                                              {"severity", "geometryLoss"},
                                              {"kind", "Failed"}}});
    AddAsmWarning(run.id,
                  StringPrintf("零件定义 %s（%s）无法取得：%s", run.id.c_str(), run.name.c_str(), run.error.c_str()),
                  true);
    FileRecord(run);
    ++run.state.partsFailed;
}

// A sub-assembly left unbuilt: its row says so (code -2, no output) and its warning why, as lost geometry where
// `lostGeometry` says so.
void RefuseSubAssembly(AsmPartExport& run, const std::string& reason, bool lostGeometry) {
    run.record.isAssembly = true;
    run.record.ok = false;
    run.record.code = -2;
    run.record.unbuildable = true;
    run.entry["kind"] = "assembly";
    run.entry["code"] = -2;
    run.entry["output"] = "";
    run.entry["warnings"] = json::array();
    FeatureWarning& warning = AddAsmWarning(run.id, reason, true);
    if (lostGeometry) warning.lossClass = kLossGeometry;
    FileRecord(run);
    ++run.state.partsFailed;
}

// A sub-assembly whose document is already being built higher up: the loop is not followed. True when refused.
bool RefuseAssemblyCycle(AsmPartExport& run) {
    const std::string lowered = ToLowerCopy(run.definitionPath);
    for (const std::string& open : run.state.docStack) {
        if (ToLowerCopy(open) != lowered) continue;
        RefuseSubAssembly(run, "装配引用成环（" + run.definitionPath + " 正在建、又被自己的后代引用）—— 该子装配未建",
                          false);
        return true;
    }
    return false;
}

// The host opens a saved assembly's sub-assemblies from their files inside the open of the level above, and
// places no deeper than this many levels: a level below would be lost at every open of the saved assembly.
constexpr std::size_t kDeepestAssemblyLevels = 64;

// A sub-assembly below the levels the host opens: it and the levels below it are not built, and said as lost.
// True when refused.
bool RefuseAssemblyTooDeep(AsmPartExport& run) {
    const std::size_t level = run.state.docStack.size();  // the top document is level 0
    if (level < kDeepestAssemblyLevels) return false;
    RefuseSubAssembly(
        run,
        StringPrintf("子装配 %s（%s）在第 %zu 层，宿主打开装配时只放得下 %zu 层 —— 它和它以下各层未建，"
                     "其几何缺失（%s）",
                     run.id.c_str(), run.name.c_str(), level, kDeepestAssemblyLevels, run.definitionPath.c_str()),
        true);
    return true;
}

// A sub-assembly: its own parts exported now, itself left for phase 2. Non-zero when the whole job stops.
int ExportSubAssemblyParts(AsmPartExport& run) {
    AsmJobState& state = run.state;
    AsmPartRecord& record = run.record;
    record.isAssembly = true;
    record.modelName = MakeUniqueModelName(run.name, run.id, "subasm", state.usedModelNames);
    record.outputPath = JoinPath(state.targetDir, record.modelName + ".asm");
    record.ok = false;
    record.code = -1;
    ++state.subAssemblies;
    ZLOG_INFO("[asm] partId=%s 指向装配文档 %s —— 阶段 1 先导出它的零件，子装配 %s 留到阶段 2 建", run.id.c_str(),
              run.definitionPath.c_str(), record.outputPath.c_str());
    ++state.depth;
    bool nestedAborted = false;
    const int status = ExportAssemblyParts(state, record.doc, run.definitionPath, record.modelName, &nestedAborted);
    --state.depth;
    if (status == 0) {
        state.partRecords[run.id] = record;
        state.pendingSubAssemblies.push_back(PendingSubAssembly{run.id, run.definitionPath, record.modelName});
        return 0;
    }
    record.unbuildable = true;
    record.code = status;
    run.entry["kind"] = "assembly";
    run.entry["code"] = status;
    run.entry["output"] = record.outputPath;
    run.entry["modelName"] = record.modelName;
    run.entry["warnings"] = json::array();
    FileRecord(run);
    ++state.partsFailed;
    if (!nestedAborted) {
        AddAsmWarning(run.id,
                      StringPrintf("子装配 %s（%s）阶段 1 失败 status=%d —— 该子装配不建，引用它的实例按装入失败计",
                                   run.id.c_str(), run.name.c_str(), status),
                      true);
        return 0;
    }
    return status;
}

// The part built from its document into its file and kept in the session, its row filled from the build and the
// fillet heals it left queued for reopening. Answers the build's status.
int BuildPhase1Part(AsmPartExport& run) {
    AsmJobState& state = run.state;
    AsmPartRecord& record = run.record;
    json& entry = run.entry;
    record.modelName = MakeUniqueModelName(run.name, run.id, "part", state.usedModelNames);
    record.outputPath = JoinPath(state.targetDir, record.modelName + ".prt");
    entry["kind"] = "part";
    entry["output"] = record.outputPath;
    entry["modelName"] = record.modelName;
    const std::size_t warnStart = featureWarnings.size();
    lastGeometryVerdict = nullptr;
    g_exportInputPath = run.definitionPath;
    g_pendingFilletHeals.clear();
    ZLOG_INFO("[asm] 导出零件 partId=%s name=\"%s\" -> %s（来源 %s）", run.id.c_str(), run.name.c_str(),
              record.outputPath.c_str(), record.source.c_str());
    PartRunOptions options;
    options.asmPhase1 = true;  // phase 2 places it; the job erases it then
    const int status =
        ExportPartDocument(state.partTemplatePath, record.outputPath, run.partDoc, NodeBuildRequests(), options);
    record.featureIds = featureMap;
    record.ok = status == 0;
    record.code = status;
    entry["code"] = status;
    entry["warnings"] = WarningsToJson(featureWarnings, warnStart, featureWarnings.size());
    entry["stat"] = {{"warnCount", featureWarnings.size() - warnStart}};
    if (!lastGeometryVerdict.is_null()) entry["geometryVerdict"] = lastGeometryVerdict;
    record.filesIndex = state.files.size();
    state.files.push_back(entry);
    if (!g_pendingFilletHeals.empty()) {
        AsmFilletReopenEntry reopen;
        reopen.partPath = record.outputPath;
        reopen.filesIndex = record.filesIndex;
        reopen.heals = std::move(g_pendingFilletHeals);
        g_pendingFilletHeals.clear();
        g_asmFilletReopenQueue.push_back(std::move(reopen));
    }
    return status;
}

// The exported part regenerated in full, saved again and erased from the session, so phase 2 loads it fresh; one
// that will not go is held for the job's end.
void SettlePhase1Model(AsmJobState& state, AsmPartRecord& record) {
    ProCharType mdlName[PRO_MDLNAME_SIZE] = {};
    ProMdl part = nullptr;
    if (!Utf8ToProMdlName(record.outputPath, mdlName) ||
        ProMdlnameRetrieve(mdlName, PRO_MDLFILE_PART, &part) != PRO_TK_NO_ERROR || part == nullptr) {
        ZLOG_WARN("[asm] 零件 %s 导出后取不到会话句柄 —— 失败路径可能清不掉它", record.outputPath.c_str());
        return;
    }
    const ProError regen = ProSolidRegenerate(static_cast<ProSolid>(part), 16);
    const ProError saved = ProMdlSave(part);
    ZLOG_INFO("[asm] 零件 %s 强制全量再生 %d、重存 %d（面 id 按全量再生口径定稿）", record.outputPath.c_str(), regen,
              saved);
    const ProError erased = ProMdlErase(part);
    if (erased != PRO_TK_NO_ERROR) {
        state.heldModels.push_back(part);
        ZLOG_WARN(
            "[asm] 零件 %s 导出后 ProMdlErase=%d —— 装入时用的仍是会话内模型，约束引用的面 id 可能与磁盘文件不一致",
            record.outputPath.c_str(), erased);
        return;
    }
    ZLOG_INFO("[asm] 零件 %s 已导出并擦出会话，装入时全新载入", record.outputPath.c_str());
    record.phase1Model = part;
    const SessionInventory inv = TakeSessionInventory(&state.userModels);
    const bool still = InventoryHoldsModel(inv, part);
    ZLOG_INFO("[asm][取证] 零件 %s ProMdlErase=0 之后：句柄 %p %s会话里（会话零件 %zu 个 [%s]）",
              record.modelName.c_str(), static_cast<void*>(part), still ? "仍在" : "已不在", SessionPartCount(inv),
              JoinSessionPartNames(inv).c_str());
    if (still) FlushEraseQueue(state, StringPrintf("零件 %s 擦除排队未执行", record.modelName.c_str()));
}

// The part exported and, when it built, settled out of the session; its record joins the job's records.
void ExportPhase1Part(AsmPartExport& run) {
    AsmJobState& state = run.state;
    const int status = BuildPhase1Part(run);
    if (status != 0) {
        ++state.partsFailed;
        AddAsmWarning(run.id,
                      StringPrintf("零件 %s（%s）导出失败 status=%d -> %s", run.id.c_str(), run.name.c_str(), status,
                                   run.record.outputPath.c_str()),
                      true);
    } else {
        ++state.partsExported;
        SettlePhase1Model(state, run.record);
    }
    state.partRecords[run.id] = run.record;
}

}  // namespace

int ExportAssemblyPart(AsmJobState& state, const json& definition, const json& doc, const std::string& docPath) {
    AsmPartExport run(state, definition, doc, docPath);
    if (!NeedsExport(run)) return 0;
    const bool obtained = ObtainPartDocument(run);
    run.entry = {{"id", run.id}, {"name", run.name}, {"source", run.record.source}};
    if (!obtained) {
        RecordMissingDocument(run);
        return 0;
    }
    run.record.doc = run.partDoc;
    if (zelto::IsAssemblyDocument(run.partDoc)) {
        if (RefuseAssemblyCycle(run) || RefuseAssemblyTooDeep(run)) return 0;
        return ExportSubAssemblyParts(run);
    }
    ExportPhase1Part(run);
    return 0;
}
