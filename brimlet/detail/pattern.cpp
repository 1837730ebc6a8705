#include "brimlet/detail/pattern.h"

#include <algorithm>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/detail/move_face.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/v2_doc.h"

using nlohmann::json;

std::map<std::string, std::vector<std::int32_t>> g_patternLeaders;

namespace zelto {

void PatternWarn(const std::string& creoType, const std::string& featName, const std::string& reason) {
    PushFeatureWarning(featName, creoType, reason);
}

bool CheckArrayType(const json& node, const std::string& creoType, const std::string& id, const std::string& name) {
    const std::string type = JsonGetStringOr(node, "arrayType", "feature");
    const std::string label = name.empty() ? id : name;
    if (type == "solid") {
        PatternWarn(
            creoType, label,
            StringPrintf(
                "arrayType=\"%s\"（实体阵列，对象在 arraySolids 里）—— 本导出侧钉死在 Creo 6，而 **Creo 6 的 Pro/TOOLKIT 没有任何公开 API 能指名一个 body**（ProSolidBody.h / ProBodyOpts.h / ProBodyCopy.h 三个头在 Creo 6 SDK 里都不存在），所以 BodyRef 在这里没有落脚点；而且 Creo 6 也没有\"整零件阵列\"这种东西 —— ProPatternCreate 阵列的是**一条特征**，所以镜像那边\"单体件上等价于整零件操作\"的旁路在阵列这边不成立。这是**表达不了**，不是这条数据的问题，也不是没实现。放弃本节点：不按特征阵列硬铺（那会产出一个不报错、但副本位置与归属都错的模型）。id=%s",
                type.c_str(), id.c_str()));
        ZLOG_ERROR("[%s] arrayType=solid：Creo 6 无公开 body API、也无整零件阵列 —— 放弃 id=%s", creoType.c_str(),
                   id.c_str());
        return false;
    }
    if (type != "feature")
        PatternWarn(
            creoType, label,
            StringPrintf(
                "arrayType=\"%s\"，不是 DSL v2 定义的 \"%s\"/\"%s\" —— 仍按【特征阵列】建。若上游这里表达的是别的粒度，结果会不对（id=%s）",
                type.c_str(), "feature", "solid", id.c_str()));
    return true;
}

std::vector<std::string> ReadArrayFeatureIds(const json& node) {
    std::vector<std::string> ids;
    const json* list = JsonFindField(node, "arrayFeature");
    if (list && list->is_array())
        for (const json& e : *list)
            if (e.is_string()) ids.push_back(e.get<std::string>());
    return ids;
}

std::vector<std::string> SourceNames(const std::vector<std::string>& ids) {
    std::vector<std::string> names;
    for (const std::string& id : ids) {
        auto it = FeatureNameRegistry.find(id);
        names.push_back(it == FeatureNameRegistry.end() ? std::string() : it->second);
    }
    return names;
}

bool ResolveArrayAxis(const json& node, const char* key, const std::string& creoType, const std::string& id,
                      const std::string& name, bool forAxisPattern, double origin[3], double direction[3],
                      ProMdl part) {
    const std::string label = name.empty() ? id : name;
    const json* value = JsonFindField(node, key);
    if (!value) {
        if (part) {
            std::string error;
            if (AxisFromPointRefDirectionRef(part, node, id, origin, direction, &error)) return true;
            ZLOG_WARN("[%s] %s 缺失，pointRef + directionRef 也合不出轴（%s） id=%s", creoType.c_str(), key,
                      error.c_str(), id.c_str());
        }
        WarnMissingUpstreamKey(creoType.c_str(), id, name, key,
                               forAxisPattern ? "（环形阵列的中心轴取不到）" : "（阵列方向取不到）");
        return false;
    }
    for (int k = 0; k < 3; ++k) origin[k] = 0;
    const std::string refLabel = id + "." + key;
    if (value->is_array()) {
        AxisRef ref;
        if (!ParseAxisRef(g_v2doc, *value, &ref, refLabel)) {
            PatternWarn(creoType, label,
                        StringPrintf("\"%s\" 是数组但不是可用的三维方向 —— 放弃本节点，模型里少了这一批副本（id=%s）",
                                     key, id.c_str()));
            ZLOG_ERROR("[%s] %s 解析不出 AxisRef —— 放弃 id=%s", creoType.c_str(), key, id.c_str());
            return false;
        }
        for (int k = 0; k < 3; ++k) direction[k] = ref.direction[k];
        ZLOG_INFO("[%s] %s 是裸数组（已废弃形态：V2.1 §1.2.2 已删除、平台新包不认）—— 按旧口径当纯方向用 id=%s",
                  creoType.c_str(), key, id.c_str());
        if (forAxisPattern)
            PatternWarn(
                creoType, label,
                StringPrintf(
                    "\"%s\" 是裸方向数组（已废弃形态），只有方向、没有定位点，而环形阵列的中心轴必须有定位点 —— 这里按【过原点】建轴。若源件的旋转轴不过原点，整圈副本会整体偏到别处（id=%s）",
                    key, id.c_str()));
        return true;
    }
    ResolvedAxis axis;
    std::string error;
    if (ResolveAxisRef(g_v2doc, *value, &axis, refLabel, &error) != kAxisResolved) {
        PatternWarn(
            creoType, label,
            StringPrintf(
                "\"%s\" 不是可解析的 AxisRef（§1.2.2 V2.1 四种形式：基准轴字面量 / TopoEdge / 草图 geometry 图元 id / customAxis 特征 id）—— 放弃本节点，模型里少了这一批副本（id=%s）",
                key, id.c_str()));
        ZLOG_ERROR("[%s] %s 解析不出 AxisRef（%s）—— 放弃 id=%s", creoType.c_str(), key, error.c_str(), id.c_str());
        return false;
    }
    for (int k = 0; k < 3; ++k) direction[k] = axis.direction[k];
    if (axis.hasPoint) {
        for (int k = 0; k < 3; ++k) origin[k] = axis.point[k];
    } else if (forAxisPattern) {
        PatternWarn(
            creoType, label,
            StringPrintf(
                "\"%s\" 用 axisDir 定轴向，但选择器里没有 center —— 轴心只能按过原点算。若源件的轴不过原点，整圈副本会整体偏到别处（id=%s）",
                key, id.c_str()));
    }
    if (axis.kind == kAxisRefTopoEdge && !axis.directionFromAxisDir && !axis.edgeType.empty() &&
        axis.edgeType != "line")
        ZLOG_WARN(
            "[%s] %s 引用的边是 type=\"%s\"（不是 line）—— 仍按它的 direction 建轴，若源件的意思是\"该圆弧所在圆的轴线\"，轴向会不对 id=%s",
            creoType.c_str(), key, axis.edgeType.c_str(), id.c_str());
    if (direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2] <= 1e-12) {
        PatternWarn(creoType, label,
                    StringPrintf("\"%s\" 解析出来的方向是零向量 —— 放弃本节点（id=%s）", key, id.c_str()));
        return false;
    }
    return true;
}

void CheckPatternInstances(ProFeature* leader, const std::string& nodeName, const std::string& sourceId) {
    ProPattern pattern{};
    ProFeature* members = nullptr;
    if (ProFeaturePatternGet(leader, PRO_FEAT_PATTERN, &pattern) != PRO_TK_NO_ERROR ||
        ProPatternMembersGet(&pattern, &members) != PRO_TK_NO_ERROR || !members)
        return;
    int count = 0;
    ProArraySizeGet(members, &count);
    int inactive = 0;
    std::string list;
    for (int i = 0; i < count; ++i) {
        int status = -1;
        if (ProFeatureStatusGet(&members[i], &status) == PRO_TK_NO_ERROR && status != PRO_FEAT_ACTIVE) {
            if (inactive < 8) list += StringPrintf("%s%d(status=%d)", inactive ? "," : "", members[i].id, status);
            ++inactive;
        }
    }
    ZLOG_INFO("[polarArray] 实例状态自查 name=%s 共 %d 个实例、非活动 %d 个", nodeName.c_str(), count, inactive);
    if (inactive > 0) {
        ZLOG_ERROR(
            "[polarArray] name=%s 有 %d/%d 个实例不是 ACTIVE（0=ACTIVE 5=SUPPRESSED 6=UNREGENERATED）：%s —— 这些实例不贡献材料",
            nodeName.c_str(), inactive, count, list.c_str());
        PatternWarn(
            "pattern(阵列)", nodeName,
            StringPrintf(
                "阵列建成了，但 %d/%d 个实例不是 ACTIVE（6=UNREGENERATED 表示再生不出来）：%s —— 这些实例在模型里不贡献材料，源特征 featureId=%s",
                inactive, count, list.c_str(), sourceId.c_str()));
    }
    ProArrayFree(reinterpret_cast<ProArray*>(&members));
}

ProError AppendGeomitemIdToVector(ProGeomitem* item, ProError, ProAppData data) {
    static_cast<std::vector<int>*>(data)->push_back(item->id);
    return PRO_TK_NO_ERROR;
}

void RecordPatternLeader(const std::string& nodeId, int featureId) {
    if (nodeId.empty() || featureId < 1) return;
    std::vector<std::int32_t>& leaders = g_patternLeaders[nodeId];
    if (std::find(leaders.begin(), leaders.end(), featureId) == leaders.end()) leaders.push_back(featureId);
}

void PatternEverySource(ProMdl part, ProElement tree, const std::string& nodeId, const std::string& name,
                        const std::vector<std::string>& ids, const std::vector<std::string>& names, int count,
                        const LeaderLoopTexts& texts) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const int index = static_cast<int>(i);
        ProFeature feature{};
        if (ResolvePriorFeature(part, ids[i], featureMap, names[i], &feature, texts.tag) != PRO_TK_NO_ERROR) {
            ZLOG_ERROR("%s", StringPrintf(texts.notFoundLog, name.c_str(), index, ids[i].c_str()).c_str());
            PushFeatureWarning(name, "pattern(阵列)", StringPrintf(texts.notFoundWarn, ids[i].c_str(), count),
                               kLostWarning);
            continue;
        }
        const ProError st = ProPatternCreate(&feature, PRO_FEAT_PATTERN, tree);
        if (st != PRO_TK_NO_ERROR) {
            ZLOG_ERROR("%s", texts.failureLog(index, feature.id, static_cast<int>(st)).c_str());
            PushFeatureWarning(
                name, "pattern(阵列)",
                StringPrintf("ProPatternCreate=%d，阵列没有生成（源特征 featureId=%s、共 %d 个实例）—— %s",
                             static_cast<int>(st), ids[i].c_str(), count, texts.lostCopies),
                kLostWarning);
            continue;
        }
        ZLOG_INFO("[%s] 阵列建成 name=%s 第 %d 个 featureId=%s", texts.tag, name.c_str(), index, ids[i].c_str());
        CheckPatternInstances(&feature, name, ids[i]);
        RecordPatternLeader(nodeId, feature.id);
        ProName leaderName{};
        if (ToProNameOrEmpty(name + "-" + std::to_string(i), leaderName, texts.tag))
            ProModelitemNameSet(&feature, leaderName);
    }
}

}  // namespace zelto
