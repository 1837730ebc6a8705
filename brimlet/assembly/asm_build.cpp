// Phase 2 of the assembly export: every pending sub-assembly, then the top assembly, each made from the
// assembly template with its components placed, patterns expanded, mates applied, saved and summarised.
// Also the model names of everything an assembly export writes and the assembly's length units.
#include <algorithm>

#include "brimlet/assembly/asm_export.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/temp_sweep.h"
#include "brimlet/core/v2_ingest.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/tk_util.h"
#include "common/units.h"
#include "platform/win32/win32.h"

using nlohmann::json;

namespace {

std::size_t ArraySizeOr0(const json& doc, const char* key) {
    if (!doc.is_object()) return 0;
    const auto it = doc.find(key);
    return it != doc.end() && it->is_array() ? it->size() : 0;
}

// Trailing then leading blanks go; control characters and the characters no file name may hold become '_'.
std::u16string CleanName(const std::string& text) {
    std::u16string s = Utf8ToWstring(text);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && (s[start] == u' ' || s[start] == u'\t')) ++start;
    s.erase(0, start);
    for (char16_t& c : s)
        if (c < 0x20 || std::u16string(u"\"*/:<>?\\|").find(c) != std::u16string::npos) c = u'_';
    if (!s.empty() && s[0] == u'.') s[0] = u'_';
    return s;
}

std::string WideToUtf8(const std::u16string& s) { return WideCStrToUtf8(s.c_str()); }

}  // namespace

std::string MakeUniqueModelName(const std::string& preferred, const std::string& fallbackId, const char* kind,
                                std::set<std::string>& used) {
    std::u16string base = CleanName(preferred);
    if (base.empty()) {
        const std::size_t colon = fallbackId.find(':');
        base = CleanName(colon == std::string::npos ? fallbackId : fallbackId.substr(colon + 1));
    }
    if (base.empty()) base = Utf8ToWstring(kind);
    // The sweeps of the assembly's folder take a file named like the engine's own for one of them.
    base = WithoutEngineFileMarks(base);
    if (base.size() > kModelNameMax) base.resize(kModelNameMax);
    // A cut must not leave half of a surrogate pair behind.
    auto cut = [](std::u16string s, std::size_t n) {
        if (s.size() > n) {
            s.resize(n);
            if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF) s.pop_back();
        }
        return s;
    };
    base = cut(base, kModelNameMax);
    std::u16string candidate = base;
    for (int n = 2;; ++n) {
        const std::string utf8 = WideToUtf8(candidate);
        const std::string key = ToLowerCopy(utf8);
        if (!used.count(key)) {
            used.insert(key);
            return utf8;
        }
        const std::u16string suffix = Utf8ToWstring("_" + std::to_string(n));
        candidate = cut(base, std::min(base.size(), kModelNameMax - suffix.size())) + suffix;
    }
}

LengthUnit ResolveAsmDocLengthUnit(const json& doc) {
    const LengthUnit fallback = zelto::GetDefaultLengthUnitOption();
    if (!doc.is_object()) return fallback;
    const auto units = doc.find("units");
    if (units == doc.end() || !units->is_object()) return fallback;
    std::string text;
    if (!zelto::JsonTryGetString(*units, "length", text)) return fallback;
    const LengthUnit unit = ParseLengthUnit(text);
    if (unit != kLengthUnknown) return unit;
    ZLOG_WARN("[asm] units.length=\"%s\" 认不出来，按请求兜底单位 %s 解释", text.c_str(), LengthUnitName(fallback));
    return fallback;
}

double AssemblyModelMmFactor(ProMdl assembly, const char* asmName) {
    double mm = 1.0;
    if (ModelMillimetresPerUnit(assembly, &mm)) return mm;
    AddAsmWarning(asmName, "读不到装配模型的长度单位 —— 平移分量按 1:1 写入，若模板不是毫米整体位置会缩放", false);
    return 1.0;
}

int AsmJob::RunPhase2(ProMdl* out) {
    *out = nullptr;
    for (const PendingSubAssembly& pending : state.pendingSubAssemblies) {
        AsmPartRecord& record = state.partRecords[pending.partId];
        ProMdl model = nullptr;
        state.depth = 1;
        const int result = BuildAssembly(*this, record.doc, pending.docPath, pending.modelName, &model);
        state.depth = 0;
        record.ok = result == 0 && model != nullptr;
        record.code = result;
        record.filesIndex = state.files.empty() ? 0 : state.files.size() - 1;
        if (model) state.heldModels.push_back(model);
        if (!record.ok) {
            ++state.partsFailed;
            if (!exportDocOptions.tolerateMissingPart) {
                ZLOG_ERROR("[asm] 子装配 %s 未建成（%d）且 options.tolerateMissingPart=false —— 整次装配导出按失败处理",
                           pending.modelName.c_str(), result);
                return result != 0 ? result : -1;
            }
        }
    }
    return BuildAssembly(*this, doc, inputPath, assemblyName, out);
}

namespace {

// What one assembly of phase 2 works with, from its document to its saved model.
struct AsmBuild {
    AsmBuild(AsmJob& j, const json& docIn, const std::string& src, const std::string& name)
        : job(j),
          s(j.state),
          doc(docIn),
          source(src),
          asmName(name),
          outputPath(JoinPath(j.state.targetDir, name + ".asm")) {}

    AsmJob& job;
    AsmJobState& s;
    json doc;  // pattern members are appended to this copy's components
    const std::string& source;
    const std::string& asmName;
    std::string outputPath;
    std::size_t entryIndex = 0;  // the assembly's row of the reply's files
    std::size_t warnStart = 0;
    PlacementCounters counters;
    json components = json::array();
    ProMdl assembly = nullptr;
    double docMm = 1.0, modelMm = 1.0, k = 1.0;  // k: document lengths to model lengths
    std::vector<ComponentPlacement> placements;
    std::vector<const json*> deferred;  // pattern members, placed after the mates
    std::map<std::string, std::unordered_map<std::string, int>> featureMaps;
    AsmMateContext ctx;
    json receipt;
    std::set<std::string> applied;  // instances a mate was applied to
    json patternRecords = json::array();
};

// The assembly's row summarised with its components and the answer it ends with.
int FinishAssemblyEntry(AsmBuild& b, int code) {
    return ComponentSummaryToJson(b.s, b.entryIndex, b.warnStart, code, b.counters, b.components);
}

// The document's component patterns expanded into members of its copy, with what was noted of them.
void ExpandAssemblyPatterns(AsmBuild& b) {
    json& doc = b.doc;
    std::vector<std::string> notes;
    const int members = ExpandComponentPatterns(doc, doc["components"], notes);
    if (members > 0 || !notes.empty())
        ZLOG_INFO("[asm] %s：patterns %zu 条，展开出 %d 个成员实例", b.source.c_str(), ArraySizeOr0(doc, "patterns"),
                  members);
    for (const std::string& note : notes) AddAsmWarning(b.asmName, "patterns：" + note, false);
    if (ArraySizeOr0(doc, "parameters") > 0)
        ZLOG_INFO("[asm] %s 带 %zu 条装配级 parameters —— 第一期不写进 Creo 装配", b.source.c_str(),
                  ArraySizeOr0(doc, "parameters"));
    ZLOG_INFO("[asm][阶段2] 建装配 %s：parts=%zu components=%zu（深度 %d，文档 %s）—— 零件已在阶段 1 导出",
              b.asmName.c_str(), doc["parts"].size(), doc["components"].size(), b.s.depth, b.source.c_str());
}

// The assembly's row opened in the reply's files.
void OpenAssemblyEntry(AsmBuild& b) {
    const json entry = {{"kind", "assembly"},     {"id", zelto::JsonGetStringOr(b.doc, "id", "")},
                        {"name", b.asmName},      {"modelName", b.asmName},
                        {"output", b.outputPath}, {"source", b.source}};
    b.entryIndex = b.s.files.size();
    b.s.files.push_back(entry);
    b.warnStart = featureWarnings.size();
}

// The assembly template copied to the assembly's file and opened in the session. Answers 0, or the failure code.
int OpenAssemblyModel(AsmBuild& b) {
    const std::string& asmName = b.asmName;
    const std::string& outputPath = b.outputPath;
    std::string err;
    if (!CheckModelNameLength(outputPath, "装配", &err)) {
        AddAsmWarning(asmName, "拒绝导出装配：" + err, true);
        return -2;
    }
    if (!CopyTemplateFile(b.s.asmTemplatePath, outputPath, false)) {
        const unsigned long code = GetLastError();
        AddAsmWarning(asmName,
                      StringPrintf("复制装配模板失败（Win32 %lu）：%s -> %s：%s", code, b.s.asmTemplatePath.c_str(),
                                   outputPath.c_str(), SystemErrorTextOf(code).c_str()),
                      true);
        return -1;
    }
    ProCharType mdlName[PRO_MDLNAME_SIZE] = {};
    if (!Utf8ToProMdlName(outputPath, mdlName, &err)) {
        AddAsmWarning(asmName, "装配模型名无法转换：" + err, true);
        return -2;
    }
    const ProError retrieved = ProMdlnameRetrieve(mdlName, PRO_MDLFILE_ASSEMBLY, &b.assembly);
    if (retrieved != PRO_TK_NO_ERROR || b.assembly == nullptr) {
        AddAsmWarning(asmName,
                      StringPrintf("打开装配失败 ProMdlnameRetrieve=%d path=%s", retrieved, outputPath.c_str()), true);
        return retrieved != 0 ? retrieved : -1;
    }
    b.s.heldModels.push_back(b.assembly);
    return 0;
}

// The document's length unit against the model's, as the factor translations are written with.
void ReadAssemblyUnits(AsmBuild& b) {
    const LengthUnit unit = ResolveAsmDocLengthUnit(b.doc);
    b.docMm = LengthUnitToMm(unit);
    b.modelMm = AssemblyModelMmFactor(b.assembly, b.asmName.c_str());
    b.k = b.docMm / b.modelMm;
    ZLOG_INFO("[asm] 单位：文档 %s（->mm %g），装配模型 ->mm %g，平移系数 %g", LengthUnitName(unit), b.docMm, b.modelMm,
              b.k);
}

// One component placed in the assembly, its record and placement kept.
void PlaceOne(AsmBuild& b, const json& element) {
    PlaceComponent(b.job, element, b.assembly, b.k, b.modelMm, &b.components, &b.counters, &b.placements);
}

// Every component the document lists itself placed; pattern members wait for the mates.
void PlaceListedComponents(AsmBuild& b) {
    for (const json& element : b.doc["components"]) {
        if (!zelto::JsonGetStringOr(element, "_fromPattern", "").empty()) {
            b.deferred.push_back(&element);
            continue;
        }
        PlaceOne(b, element);
    }
}

// The mates applied against the built parts' feature maps and documents; the instances one was applied to noted.
void ApplyMates(AsmBuild& b) {
    AsmMateContext& ctx = b.ctx;
    ctx.assembly = b.assembly;
    ctx.translationFactor = b.k;
    ctx.modelMm = b.modelMm;
    ctx.docMm = b.docMm;
    ctx.placements = &b.placements;
    for (const auto& [id, record] : b.s.partRecords)
        if (record.ok && !record.isAssembly) {
            b.featureMaps[id] = record.featureIds;
            ctx.partDocuments[id] = &record.doc;
        }
    ctx.partFeatureMaps = &b.featureMaps;
    ApplyAssemblyMates(ctx, b.doc, b.receipt);
    const json& receipt = b.receipt;
    if (receipt.contains("items") && receipt["items"].is_array())
        for (const json& item : receipt["items"])
            if (item.is_object() && item.value("status", "") == "applied" && item.contains("instance") &&
                item["instance"].is_string())
                b.applied.insert(item["instance"].get<std::string>());
}

// Each pattern's members placed as explicit instances (the host's component pattern is not built), with its
// record saying why; members of no pattern follow.
void PlacePatternMembers(AsmBuild& b) {
    // The members by the pattern they came from, in their order; the first pattern of an id takes them.
    std::map<std::string, std::vector<std::size_t>> byPattern;
    for (std::size_t i = 0; i < b.deferred.size(); ++i)
        byPattern[zelto::JsonGetStringOr(*b.deferred[i], "_fromPattern", "")].push_back(i);
    std::vector<bool> placed(b.deferred.size(), false);
    if (zelto::JsonIsArrayMember(b.doc, "patterns")) {
        for (const json& pattern : b.doc["patterns"]) {
            const std::string id = zelto::JsonGetStringOr(pattern, "id", "?");
            json record = {{"id", id}};
            std::vector<std::size_t> ofPattern;
            const auto members = byPattern.find(id);
            if (members != byPattern.end()) ofPattern.swap(members->second);
            const bool singleSeed = pattern.is_object() && pattern.contains("seedComponents") &&
                                    pattern["seedComponents"].is_array() && pattern["seedComponents"].size() == 1 &&
                                    pattern["seedComponents"][0].is_string();
            const std::string why =
                singleSeed
                    ? "Creo 组件阵列未建：装配里建阵列参考基准轴触发 AV（createAxis 只在零件上验证过），按展开实例落地"
                    : "seedComponents 不是单个实例（多种子阵列本期只展开）";
            record["why"] = why;
            for (std::size_t member : ofPattern) {
                PlaceOne(b, *b.deferred[member]);
                placed[member] = true;
            }
            record["explicitMembers"] = static_cast<int>(ofPattern.size());
            AddAsmWarning(
                b.asmName,
                StringPrintf("pattern %s 未建成 Creo 组件阵列（%s），成员已按展开矩阵装为 %d 个显式实例（几何等价）",
                             id.c_str(), why.c_str(), static_cast<int>(ofPattern.size())),
                false);
            b.patternRecords.push_back(record);
        }
    }
    for (std::size_t i = 0; i < b.deferred.size(); ++i)
        if (!placed[i]) PlaceOne(b, *b.deferred[i]);
}

// After mates or fixed components the whole assembly is regenerated; instances the regeneration moved off their
// matrix go back to it.
void RegenerateAfterMates(AsmBuild& b) {
    const json& receipt = b.receipt;
    const int appliedCount = receipt.value("applied", 0);
    const bool fixedApplied = receipt.contains("fixedApplied") && receipt["fixedApplied"].is_number() &&
                              receipt["fixedApplied"].get<int>() >= 1;
    if (appliedCount <= 0 && !fixedApplied) return;
    const ProError st = ProSolidRegenerate(static_cast<ProSolid>(b.assembly), 128);
    ZLOG_INFO("[asm] 建完约束后整装配再生 ProSolidRegenerate=%d", st);
    if (st != PRO_TK_NO_ERROR)
        AddAsmWarning(b.asmName,
                      StringPrintf("建完约束后整装配再生失败 ProSolidRegenerate=%d —— 组件位置以回读矩阵为准", st),
                      false);
    const int moved = VerifyPlacementsAfterRegen(b.ctx, b.receipt);
    if (moved >= 1)
        AddAsmWarning(b.asmName,
                      StringPrintf("建完约束后整装配再生把 %d 个实例挪出了文档 matrix（约束没锁死的自由度被重解）—— "
                                   "已撤掉这些实例的约束退回矩阵放置，几何一致优先于约束还原",
                                   moved),
                      false);
}

// The mates' receipt and the pattern records in the assembly's row, and their counts in the job's.
void RecordMatesAndPatterns(AsmBuild& b) {
    AsmJobState& s = b.s;
    s.files[b.entryIndex]["mates"] = b.receipt;
    s.files[b.entryIndex]["patterns"] = b.patternRecords;
    s.matesApplied += b.receipt.value("applied", 0);
    s.matesReverted += b.receipt.value("reverted", 0);
    s.matesSkipped += b.receipt.value("skipped", 0);
    s.patternsExpanded += static_cast<int>(b.patternRecords.size());
}

// The assembly saved; one that holds no instance is a failure. Answers the code its row ends with.
int SaveAssembly(AsmBuild& b, ProMdl* out) {
    SetLastError(ERROR_SUCCESS);  // what an earlier call left there is not the save's reason
    const ProError saved = ProMdlSave(b.assembly);
    const unsigned long code = GetLastError();
    if (saved != PRO_TK_NO_ERROR) {
        // The system's reason follows the path, as a part's failed save names it.
        AddAsmWarning(b.asmName,
                      StringPrintf("保存装配失败 ProMdlSave=%d -> %s：%s", saved, b.outputPath.c_str(),
                                   SystemReasonText(code).c_str()),
                      true);
        return saved;
    }
    const PlacementCounters& counters = b.counters;
    ZLOG_INFO("[asm] 装配 %s 完成：实例 %d，装入 %d（其中抑制 %d），失败 %d -> %s", b.asmName.c_str(),
              counters.instances, counters.assembled, counters.suppressed, counters.failed, b.outputPath.c_str());
    if (counters.assembled > 0) {
        *out = b.assembly;
        return 0;
    }
    AddAsmWarning(b.asmName, "装配里一个实例都没装进去（空装配）-> " + b.outputPath, true);
    return -1;
}

}  // namespace

int BuildAssembly(AsmJob& job, const json& docIn, const std::string& source, const std::string& asmName, ProMdl* out) {
    AsmJobState& s = job.state;
    *out = nullptr;
    s.docStack.push_back(source);
    struct Pop {
        std::vector<std::string>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{s.docStack};

    if (!zelto::JsonIsArrayMember(docIn, "parts") || !zelto::JsonIsArrayMember(docIn, "components")) {
        AddAsmWarning(asmName, "装配文档缺 parts 或 components 数组（§7.2 必填）—— 拒收: " + source, true);
        return -2;
    }
    AsmBuild b(job, docIn, source, asmName);
    ExpandAssemblyPatterns(b);
    OpenAssemblyEntry(b);
    const int opened = OpenAssemblyModel(b);
    if (opened != 0) return FinishAssemblyEntry(b, opened);
    ReadAssemblyUnits(b);
    PlaceListedComponents(b);
    ApplyMates(b);
    PlacePatternMembers(b);
    ApplyFixedComponents(b.ctx, b.applied, b.receipt);
    RegenerateAfterMates(b);
    RecordMatesAndPatterns(b);
    return FinishAssemblyEntry(b, SaveAssembly(b, out));
}
