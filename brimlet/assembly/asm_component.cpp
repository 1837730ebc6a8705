// Placing one component of an assembly document: its part (or sub-assembly) from phase 1, assembled at the
// document matrix scaled to the assembly's unit, named, read back against the matrix, suppressed on demand.
#include <cmath>

#include "brimlet/assembly/asm_export.h"
#include "brimlet/core/export_util.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"

using nlohmann::json;

namespace {}  // namespace

// Places one component instance in an open assembly and leaves exactly one record and one
// placement for it, whether it succeeds or fails. PlaceComponent drives the stages over a shared
// ComponentRun: identity, part lookup, matrix check, model retrieval, assembling, naming,
// read-back, suppression. A stage that cannot go on calls FailComponent, which stores the outcome
// itself, so the driver then just returns. The run's matrix stays in document units throughout;
// translations are scaled only on a copy handed to the host and scaled back when read. Naming,
// read-back and suppression problems leave the component in place.
bool ReadComponentMatrix(const json& element, double matrix[16], std::string* err) {
    const json* m = element.is_object() && element.contains("matrix") ? &element["matrix"] : nullptr;
    if (!m || !m->is_array() || m->size() != 16) {
        *err = "matrix 缺失或不是 16 元数组";
        return false;
    }
    // Elements are checked and copied one at a time, so a bad entry leaves the earlier ones
    // already written; callers must not use the matrix when this returns false.
    for (std::size_t i = 0; i < 16; ++i) {
        if (!(*m)[i].is_number()) {
            *err = StringPrintf("matrix[%zu] 不是数", i);
            return false;
        }
        matrix[i] = (*m)[i].get<double>();
    }
    // In column-major order these three slots are the bottom row, which is zero for a rigid
    // placement. A row-major matrix with translation (10, 0, 0) carries the 10 at index 3 and is
    // refused here instead of being placed wrongly.
    for (int i : {3, 7, 11})
        if (std::fabs(matrix[i]) > 1e-9) {
            *err = "matrix 的 3/7/11 位非零 —— 不是列主序（§7.4 要求列主序，平移在 12/13/14）";
            return false;
        }
    return true;
}

namespace {

// What placing one component works with, from its reading to its record.
struct ComponentRun {
    // Takes the job's state by reference and the element as it is, so a run must not outlive the
    // job or the document element it was built from.
    ComponentRun(AsmJob& j, const json& e, ProMdl a, double factor, double mm, json* records, PlacementCounters* c,
                 std::vector<ComponentPlacement>* p)
        : s(j.state),
          element(e),
          assembly(a),
          translationFactor(factor),
          modelMm(mm),
          componentRecords(records),
          counters(c),
          placements(p) {}

    AsmJobState& s;
    const json& element;
    ProMdl assembly;
    double translationFactor, modelMm;
    json* componentRecords;
    PlacementCounters* counters;
    std::vector<ComponentPlacement>* placements;
    // Filled stage by stage and copied out by KeepComponent; its assembled flag is set only after
    // the host has accepted the component.
    ComponentPlacement placement;
    json record;
    // Document matrix in column-major order and document units, never scaled in place, because the
    // read-back compares against it.
    double matrix[16] = {};
    ProMdl model = nullptr;
    // Filled by ProAsmcompAssemble; the naming, read-back and suppression stages take the feature
    // id from here, so they may run only after that call succeeded.
    ProAsmcomp feature{};
};

// The component's identity and flags, its record begun as failed; what the first stage does not carry over is
// logged.
void ReadComponentIdentity(ComponentRun& run) {
    const json& element = run.element;
    ComponentPlacement& placement = run.placement;
    placement.id = zelto::JsonGetStringOr(element, "id", "");
    placement.name = zelto::JsonGetStringOr(element, "name", "");
    placement.partId = zelto::JsonGetStringOr(element, "partId", "");
    placement.suppressed = zelto::JsonGetBoolOr(element, "suppressed", false);
    placement.fixed = zelto::JsonGetBoolOr(element, "fixed", false);
    placement.fromPattern = zelto::JsonGetStringOr(element, "_fromPattern", "");
    // The index is read as a double and truncated, so 3 and 3.0 both give 3; a value that is not a
    // number leaves the placement's default.
    if (element.is_object() && element.contains("_patternIndex") && element["_patternIndex"].is_number())
        placement.patternIndex = static_cast<std::int64_t>(element["_patternIndex"].get<double>());
    const std::string& id = placement.id;
    // Starting at failed means a stage that gives up need not touch the status; it changes only in
    // AssembleAtMatrix and, for a suppressed component, in SuppressIfAsked.
    run.record = {{"id", id},
                  {"name", placement.name},
                  {"partId", placement.partId},
                  {"suppressed", placement.suppressed},
                  {"fixed", placement.fixed},
                  {"status", "failed"}};
    // Counts what the document declares, so an instance that later fails to be placed is still
    // included.
    if (placement.fixed) ++run.counters->fixedDeclared;
    if (element.is_object() && element.contains("paramOverrides") && element["paramOverrides"].is_object() &&
        !element["paramOverrides"].empty())
        ZLOG_WARN("[asm] 实例 %s 带 paramOverrides（%zu 项）—— 第一期不落地，该实例用零件的缺省参数", id.c_str(),
                  element["paramOverrides"].size());
    if (element.is_object() && element.contains("color") && element["color"].is_object())
        ZLOG_WARN("[asm] 实例 %s 带实例级 color —— 第一期不落地，沿用零件颜色", id.c_str());
}

// The component's record and placement kept as they stand.
void KeepComponent(ComponentRun& run) {
    // Both lists grow together, one entry per component, failed ones included. PlaceComponent
    // reaches this once, either through FailComponent or at its own end, so a new stage must not
    // call it as well.
    run.componentRecords->push_back(run.record);
    run.placements->push_back(run.placement);
}

// A component that could not be placed: its reason in its record, the warning in the reply, a geometry loss since
// the assembly lacks the component.
void FailComponent(ComponentRun& run, const std::string& reason, const std::string& warning) {
    // The short reason goes into the record and the fuller sentence into the warnings. As this
    // also stores the component, the caller has to return straight away, or the component would be
    // recorded twice.
    run.record["reason"] = reason;
    AddAsmWarning(run.placement.id, warning, true).lossClass = kLossGeometry;
    ++run.counters->failed;
    KeepComponent(run);
}

// The phase 1 record of the component's part, exported. Null (the component failed) when there is none.
const AsmPartRecord* FindComponentPart(ComponentRun& run) {
    const ComponentPlacement& placement = run.placement;
    // Two cases fail with different reasons: an id with no definition at all, and a definition
    // whose export did not succeed. The pointer returned on success refers to the entry inside
    // partRecords, so that entry must stay put while the component is being placed.
    const auto found = run.s.partRecords.find(placement.partId);
    if (found != run.s.partRecords.end() && found->second.ok) return &found->second;
    const std::string reason = found == run.s.partRecords.end() ? "partId 没命中 parts[] 里任何一条定义"
                                                                : "所引用的零件定义没导出成功（见 files[] 同 id 那条）";
    FailComponent(run, reason,
                  StringPrintf("实例 %s（%s）装入失败：%s（partId=%s）", placement.id.c_str(), placement.name.c_str(),
                               reason.c_str(), placement.partId.c_str()));
    return nullptr;
}

// The component's model opened in the session and held; a part is regenerated in full and saved the first time it
// is used. False (the component failed) when it cannot be opened.
bool OpenComponentModel(ComponentRun& run, const AsmPartRecord& part) {
    AsmJobState& s = run.s;
    std::string err;
    ProCharType mdlName[PRO_MDLNAME_SIZE] = {};
    if (!Utf8ToProMdlName(part.outputPath, mdlName, &err)) {
        const std::string reason = "组件模型名无法转换: " + err;
        FailComponent(run, reason, reason);
        return false;
    }
    // Has to be found out before the retrieve below, which itself brings a model of that name into
    // the session. It serves the log line only and does not change how the part is opened.
    bool sameNamed = false;
    if (!part.isAssembly) {
        const SessionInventory inv = TakeSessionInventory(&s.userModels);
        for (const SessionModel& m : inv.parts)
            if (ToLowerCopy(m.name) == ToLowerCopy(part.modelName)) sameNamed = true;
    }
    ProMdl& model = run.model;
    const ProError retrieved =
        ProMdlnameRetrieve(mdlName, part.isAssembly ? PRO_MDLFILE_ASSEMBLY : PRO_MDLFILE_PART, &model);
    // A success code with a null handle counts as a failure too, since every later stage works on
    // this handle.
    if (retrieved != PRO_TK_NO_ERROR || model == nullptr) {
        const std::string reason =
            StringPrintf("打开组件模型失败 ProMdlnameRetrieve=%d path=%s", retrieved, part.outputPath.c_str());
        FailComponent(run, reason, reason);
        return false;
    }
    // The set is keyed by model handle, so ten instances of one part cost one regeneration and one
    // save. Sub-assemblies are left out of this step.
    if (!part.isAssembly && !s.preparedModels.count(model)) {
        s.preparedModels.insert(model);
        ZLOG_INFO("[asm][取证] 组件 %s 取用前会话里%s同名模型 —— %s（取回句柄 %p，阶段 1 擦掉的句柄 %p）",
                  part.modelName.c_str(), sameNamed ? "已有" : "没有", sameNamed ? "拿到的是会话内模型" : "全新载入",
                  static_cast<void*>(model), static_cast<void*>(part.phase1Model));
        // The results of the regeneration, the permission query and the save are only logged; none
        // of them stops the component from being assembled.
        const ProError regen = ProSolidRegenerate(static_cast<ProSolid>(model), 16);
        ProBoolean allowed = PRO_B_TRUE;
        const ProError query = ProMdlIsSaveAllowed(model, PRO_B_FALSE, &allowed);
        const ProError saved = ProMdlSave(model);
        ZLOG_INFO("[asm] 组件模型 %s 取用前强制全量再生 %d、重存 %d（ProMdlIsSaveAllowed=%d allowed=%d）",
                  part.outputPath.c_str(), regen, saved, query, allowed);
    }
    // Added on each use, so a part placed by three instances appears three times; the list is not
    // a set of distinct models.
    s.heldModels.push_back(model);
    return true;
}

// The model assembled at the document matrix, its translation scaled to the assembly's unit. False (the component
// failed) when the host refuses.
bool AssembleAtMatrix(ComponentRun& run, const AsmPartRecord& part) {
    ProMatrix placed;
    // The flat column-major array falls into ProMatrix row by row, so the axes become rows 0 to 2
    // and the translation row 3: index 13 lands in placed[3][1].
    for (int i = 0; i < 16; ++i) placed[i / 4][i % 4] = run.matrix[i];
    // Only the translation has a length unit; scaling the axis rows as well would distort the
    // rotation. With a factor of 25.4, a document translation of 2 becomes 50.8 in the assembly.
    for (int c = 0; c < 3; ++c) placed[3][c] *= run.translationFactor;
    const ProError assembled = ProAsmcompAssemble(run.assembly, static_cast<ProSolid>(run.model), placed, &run.feature);
    if (assembled != PRO_TK_NO_ERROR) {
        const std::string reason = StringPrintf("ProAsmcompAssemble=%d path=%s", assembled, part.outputPath.c_str());
        FailComponent(run, reason,
                      StringPrintf("实例 %s（%s）装入失败：%s", run.placement.id.c_str(), run.placement.name.c_str(),
                                   reason.c_str()));
        return false;
    }
    ++run.counters->assembled;
    run.record["featId"] = run.feature.id;
    run.record["status"] = "assembled";
    run.record["model"] = part.outputPath;
    ComponentPlacement& placement = run.placement;
    // From here on the placement describes a real feature. The mate steps skip placements that are
    // not assembled, so the flag, the feature id and the matrix have to be set together.
    placement.featId = run.feature.id;
    placement.model = run.model;
    placement.isAssembly = part.isAssembly;
    placement.assembled = true;
    // The unscaled document matrix is stored, because ComponentPlacementResidual compares in
    // document units and PositionAtDocumentMatrix applies the factor itself.
    std::copy(run.matrix, run.matrix + 16, placement.matrix);
    return true;
}

// The component feature named after the instance, blanks as underscores.
void NameComponentFeature(const ComponentRun& run) {
    const std::string& id = run.placement.id;
    // An instance without a name falls back to its id. A name such as "Left bracket" is set as
    // "Left_bracket"; tabs are replaced in the same way.
    std::string featureName = run.placement.name.empty() ? id : run.placement.name;
    for (char& c : featureName)
        if (c == ' ' || c == '\t') c = '_';
    ProCharType proName[PRO_NAME_SIZE] = {};
    // A name that cannot be converted is simply not set; the component stays placed and its status
    // is unaffected.
    if (!ToProNameOrEmpty(featureName, proName, "asm")) return;
    ProModelitem item{PRO_FEATURE, run.feature.id, run.assembly};
    const ProError named = ProModelitemNameSet(&item, proName);
    if (named != PRO_TK_NO_ERROR)
        ZLOG_WARN("[asm] 实例 %s 的组件特征名设不上（%d）—— 保留 Creo 缺省名", id.c_str(), named);
}

// The placed matrix read back into the record, with its largest difference from the document's (translations in
// millimetres); one off by more than a micron is a warning.
void ReadBackComponentMatrix(ComponentRun& run) {
    const std::string& id = run.placement.id;
    const double translationFactor = run.translationFactor;
    ProAsmcomppath path{};
    // A path of one member addresses a direct child of this assembly, and the transform asked for
    // leads from the component up to the assembly.
    ProIdTable members = {run.feature.id};
    ProMatrix transform;
    if (ProAsmcomppathInit(static_cast<ProSolid>(run.assembly), members, 1, &path) != PRO_TK_NO_ERROR ||
        ProAsmcomppathTrfGet(&path, PRO_B_TRUE, transform) != PRO_TK_NO_ERROR) {
        ZLOG_WARN("[asm] 实例 %s 回读矩阵失败 —— 回执里没有 matrixReadback", id.c_str());
        // The component still counts as assembled; its record lacks both the read-back matrix and
        // the residual.
        return;
    }
    double readback[16];
    CopyMatrix4x4(&transform[0][0], readback);
    // Undoes the scaling done when assembling, so that the recorded matrix can be compared with
    // the document's number by number.
    for (int i = 12; i < 15; ++i) readback[i] /= translationFactor;
    double residual = 0.0;
    for (int i = 0; i < 16; ++i) {
        double d = std::fabs(readback[i] - run.matrix[i]);
        // The translation difference goes from document units to assembly units and then to
        // millimetres. With a factor of 25.4 and 1 mm per assembly unit, a difference of 0.001
        // becomes 0.0254 mm and exceeds the limit below. Rotation entries have no unit and are
        // compared as they are.
        if (i >= 12 && i <= 14) d *= translationFactor * run.modelMm;
        residual = std::max(residual, d);
    }
    run.record["matrixReadback"] = std::vector<double>(readback, readback + 16);
    run.record["matrixResidual"] = residual;
    // Kept across all components of the job; FinishAsmJob logs it as the largest read-back
    // residual.
    run.s.matrixResidualMax = std::max(run.s.matrixResidualMax, residual);
    if (residual > 0.001)
        AddAsmWarning(
            id, StringPrintf("实例 %s 装入后回读的矩阵与输入最大差 %.6g —— 位姿没按输入落下", id.c_str(), residual),
            true);
}

// A component the document marks suppressed is suppressed once placed; others are logged as placed.
void SuppressIfAsked(ComponentRun& run, const AsmPartRecord& part) {
    const std::string& id = run.placement.id;
    const int featId = run.feature.id;
    // Suppression comes last, after the component has been named and its matrix read back, so a
    // suppressed component has been checked like the others.
    if (!run.placement.suppressed) {
        ZLOG_INFO("[asm] 实例 %s（%s）已装入 featId=%d <- %s", id.c_str(), run.placement.name.c_str(), featId,
                  part.outputPath.c_str());
        return;
    }
    int* ids = IntArrayOf(featId);
    int* options = IntArrayOf(0);
    // Preset to an error, so that a failed allocation of either array takes the same failure path
    // as a refusal by the host.
    ProError st = PRO_TK_GENERAL_ERROR;
    if (ids && options) st = ProFeatureWithoptionsSuppress(static_cast<ProSolid>(run.assembly), ids, options, 128);
    FreeIntArray(ids);
    FreeIntArray(options);
    if (st != PRO_TK_NO_ERROR) {
        AddAsmWarning(id,
                      StringPrintf("实例 %s 装入后抑制失败（%d）—— 它在产出里是活动的，几何会多这一件", id.c_str(), st),
                      true);
        // The status stays at assembled here, since the component is still active in the assembly;
        // the error code beside it tells the two cases apart.
        run.record["suppressError"] = st;
        return;
    }
    ++run.counters->suppressed;
    run.record["status"] = "suppressed";
    ZLOG_INFO("[asm] 实例 %s 已装入并抑制（featId=%d）", id.c_str(), featId);
}

}  // namespace

void PlaceComponent(AsmJob& job, const json& element, ProMdl assembly, double translationFactor, double modelMm,
                    json* componentRecords, PlacementCounters* counters, std::vector<ComponentPlacement>* placements) {
    ComponentRun run(job, element, assembly, translationFactor, modelMm, componentRecords, counters, placements);
    // Counted before anything can fail, so instances covers the assembled and the failed
    // components alike.
    ++counters->instances;
    ReadComponentIdentity(run);
    // The part is looked up before the matrix is read, so an instance with both faults is reported
    // for its missing part.
    const AsmPartRecord* part = FindComponentPart(run);
    if (!part) return;
    std::string err;
    if (!ReadComponentMatrix(element, run.matrix, &err)) {
        FailComponent(run, err,
                      StringPrintf("实例 %s（%s）装入失败：%s", run.placement.id.c_str(), run.placement.name.c_str(),
                                   err.c_str()));
        return;
    }
    // The matrix has already been validated here, so a component with a bad one never opens its
    // model. The short circuit matters: assembling needs the handle that opening fills in.
    if (!OpenComponentModel(run, *part) || !AssembleAtMatrix(run, *part)) return;
    NameComponentFeature(run);
    ReadBackComponentMatrix(run);
    SuppressIfAsked(run, *part);
    KeepComponent(run);
}
