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

bool ReadComponentMatrix(const json& element, double matrix[16], std::string* err) {
    const json* m = element.is_object() && element.contains("matrix") ? &element["matrix"] : nullptr;
    if (!m || !m->is_array() || m->size() != 16) {
        *err = "matrix 缺失或不是 16 元数组";
        return false;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        if (!(*m)[i].is_number()) {
            *err = StringPrintf("matrix[%zu] 不是数", i);
            return false;
        }
        matrix[i] = (*m)[i].get<double>();
    }
    for (int i : {3, 7, 11})
        if (std::fabs(matrix[i]) > 1e-9) {
            *err = "matrix 的 3/7/11 位非零 —— 不是列主序（§7.4 要求列主序，平移在 12/13/14）";
            return false;
        }
    return true;
}

void PlaceComponent(AsmJob& job, const json& element, ProMdl assembly, double translationFactor, double modelMm,
                    json* componentRecords, PlacementCounters* counters, std::vector<ComponentPlacement>* placements) {
    AsmJobState& s = job.state;
    ++counters->instances;
    ComponentPlacement placement;
    placement.id = zelto::JsonGetStringOr(element, "id", "");
    placement.name = zelto::JsonGetStringOr(element, "name", "");
    placement.partId = zelto::JsonGetStringOr(element, "partId", "");
    placement.suppressed = zelto::JsonGetBoolOr(element, "suppressed", false);
    placement.fixed = zelto::JsonGetBoolOr(element, "fixed", false);
    placement.fromPattern = zelto::JsonGetStringOr(element, "_fromPattern", "");
    if (element.is_object() && element.contains("_patternIndex") && element["_patternIndex"].is_number())
        placement.patternIndex = static_cast<std::int64_t>(element["_patternIndex"].get<double>());
    const std::string& id = placement.id;
    const std::string& name = placement.name;

    json record = {{"id", id},
                   {"name", name},
                   {"partId", placement.partId},
                   {"suppressed", placement.suppressed},
                   {"fixed", placement.fixed},
                   {"status", "failed"}};
    if (placement.fixed) ++counters->fixedDeclared;
    if (element.is_object() && element.contains("paramOverrides") && element["paramOverrides"].is_object() &&
        !element["paramOverrides"].empty())
        ZLOG_WARN("[asm] 实例 %s 带 paramOverrides（%zu 项）—— 第一期不落地，该实例用零件的缺省参数", id.c_str(),
                  element["paramOverrides"].size());
    if (element.is_object() && element.contains("color") && element["color"].is_object())
        ZLOG_WARN("[asm] 实例 %s 带实例级 color —— 第一期不落地，沿用零件颜色", id.c_str());

    auto fail = [&](const std::string& reason, const std::string& warning) {
        record["reason"] = reason;
        AddAsmWarning(id, warning, true);
        ++counters->failed;
        componentRecords->push_back(record);
        placements->push_back(placement);
    };

    const auto found = s.partRecords.find(placement.partId);
    if (found == s.partRecords.end() || !found->second.ok) {
        const std::string reason = found == s.partRecords.end() ? "partId 没命中 parts[] 里任何一条定义"
                                                                : "所引用的零件定义没导出成功（见 files[] 同 id 那条）";
        fail(reason, StringPrintf("实例 %s（%s）装入失败：%s（partId=%s）", id.c_str(), name.c_str(), reason.c_str(),
                                  placement.partId.c_str()));
        return;
    }
    const AsmPartRecord& part = found->second;
    double matrix[16];
    std::string err;
    if (!ReadComponentMatrix(element, matrix, &err)) {
        fail(err, StringPrintf("实例 %s（%s）装入失败：%s", id.c_str(), name.c_str(), err.c_str()));
        return;
    }
    ProCharType mdlName[PRO_MDLNAME_SIZE] = {};
    if (!Utf8ToProMdlName(part.outputPath, mdlName, &err)) {
        const std::string reason = "组件模型名无法转换: " + err;
        fail(reason, reason);
        return;
    }
    bool sameNamed = false;
    if (!part.isAssembly) {
        const SessionInventory inv = TakeSessionInventory(&s.userModels);
        for (const SessionModel& m : inv.parts)
            if (ToLowerCopy(m.name) == ToLowerCopy(part.modelName)) sameNamed = true;
    }
    ProMdl model = nullptr;
    const ProError retrieved =
        ProMdlnameRetrieve(mdlName, part.isAssembly ? PRO_MDLFILE_ASSEMBLY : PRO_MDLFILE_PART, &model);
    if (retrieved != PRO_TK_NO_ERROR || model == nullptr) {
        const std::string reason =
            StringPrintf("打开组件模型失败 ProMdlnameRetrieve=%d path=%s", retrieved, part.outputPath.c_str());
        fail(reason, reason);
        return;
    }
    if (!part.isAssembly && !s.preparedModels.count(model)) {
        s.preparedModels.insert(model);
        ZLOG_INFO("[asm][取证] 组件 %s 取用前会话里%s同名模型 —— %s（取回句柄 %p，阶段 1 擦掉的句柄 %p）",
                  part.modelName.c_str(), sameNamed ? "已有" : "没有", sameNamed ? "拿到的是会话内模型" : "全新载入",
                  static_cast<void*>(model), static_cast<void*>(part.phase1Model));
        const ProError regen = ProSolidRegenerate(static_cast<ProSolid>(model), 16);
        ProBoolean allowed = PRO_B_TRUE;
        const ProError query = ProMdlIsSaveAllowed(model, PRO_B_FALSE, &allowed);
        const ProError saved = ProMdlSave(model);
        ZLOG_INFO("[asm] 组件模型 %s 取用前强制全量再生 %d、重存 %d（ProMdlIsSaveAllowed=%d allowed=%d）",
                  part.outputPath.c_str(), regen, saved, query, allowed);
    }
    s.heldModels.push_back(model);

    ProMatrix placed;
    for (int i = 0; i < 16; ++i) placed[i / 4][i % 4] = matrix[i];
    for (int c = 0; c < 3; ++c) placed[3][c] *= translationFactor;
    ProAsmcomp feature{};
    const ProError assembled = ProAsmcompAssemble(assembly, static_cast<ProSolid>(model), placed, &feature);
    if (assembled != PRO_TK_NO_ERROR) {
        const std::string reason = StringPrintf("ProAsmcompAssemble=%d path=%s", assembled, part.outputPath.c_str());
        fail(reason, StringPrintf("实例 %s（%s）装入失败：%s", id.c_str(), name.c_str(), reason.c_str()));
        return;
    }
    ++counters->assembled;
    record["featId"] = feature.id;
    record["status"] = "assembled";
    record["model"] = part.outputPath;
    placement.featId = feature.id;
    placement.model = model;
    placement.isAssembly = part.isAssembly;
    placement.assembled = true;
    std::copy(matrix, matrix + 16, placement.matrix);

    std::string featureName = name.empty() ? id : name;
    for (char& c : featureName)
        if (c == ' ' || c == '\t') c = '_';
    ProCharType proName[PRO_NAME_SIZE] = {};
    if (ToProNameOrEmpty(featureName, proName, "asm")) {
        ProModelitem item{PRO_FEATURE, feature.id, assembly};
        const ProError named = ProModelitemNameSet(&item, proName);
        if (named != PRO_TK_NO_ERROR)
            ZLOG_WARN("[asm] 实例 %s 的组件特征名设不上（%d）—— 保留 Creo 缺省名", id.c_str(), named);
    }

    ProAsmcomppath path{};
    ProIdTable members = {feature.id};
    ProMatrix transform;
    if (ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &path) != PRO_TK_NO_ERROR ||
        ProAsmcomppathTrfGet(&path, PRO_B_TRUE, transform) != PRO_TK_NO_ERROR) {
        ZLOG_WARN("[asm] 实例 %s 回读矩阵失败 —— 回执里没有 matrixReadback", id.c_str());
    } else {
        double readback[16];
        CopyMatrix4x4(&transform[0][0], readback);
        for (int i = 12; i < 15; ++i) readback[i] /= translationFactor;
        double residual = 0.0;
        for (int i = 0; i < 16; ++i) {
            double d = std::fabs(readback[i] - matrix[i]);
            if (i >= 12 && i <= 14) d *= translationFactor * modelMm;
            residual = std::max(residual, d);
        }
        record["matrixReadback"] = std::vector<double>(readback, readback + 16);
        record["matrixResidual"] = residual;
        s.matrixResidualMax = std::max(s.matrixResidualMax, residual);
        if (residual > 0.001)
            AddAsmWarning(
                id, StringPrintf("实例 %s 装入后回读的矩阵与输入最大差 %.6g —— 位姿没按输入落下", id.c_str(), residual),
                true);
    }

    if (placement.suppressed) {
        int* ids = IntArrayOf(feature.id);
        int* options = IntArrayOf(0);
        ProError st = PRO_TK_GENERAL_ERROR;
        if (ids && options) st = ProFeatureWithoptionsSuppress(static_cast<ProSolid>(assembly), ids, options, 128);
        FreeIntArray(ids);
        FreeIntArray(options);
        if (st != PRO_TK_NO_ERROR) {
            AddAsmWarning(
                id, StringPrintf("实例 %s 装入后抑制失败（%d）—— 它在产出里是活动的，几何会多这一件", id.c_str(), st),
                true);
            record["suppressError"] = st;
        } else {
            ++counters->suppressed;
            record["status"] = "suppressed";
            ZLOG_INFO("[asm] 实例 %s 已装入并抑制（featId=%d）", id.c_str(), feature.id);
        }
    } else {
        ZLOG_INFO("[asm] 实例 %s（%s）已装入 featId=%d <- %s", id.c_str(), name.c_str(), feature.id,
                  part.outputPath.c_str());
    }
    componentRecords->push_back(record);
    placements->push_back(placement);
}
