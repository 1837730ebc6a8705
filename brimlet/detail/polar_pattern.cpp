// "polarArray" nodes: every source feature repeated about an axis, through one axis pattern tree around a
// datum axis made for the node.
#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/detail/pattern.h"
#include "brimlet/refs/datum.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {
namespace {

struct PolarScratch {
    ProElement tree = nullptr;
    ProSelection axis = nullptr;
    ProReference axisRef = nullptr;
    ~PolarScratch() {
        if (tree) ProElementFree(&tree);
        if (axisRef) ProReferenceFree(axisRef);
        if (axis) ProSelectionFree(&axis);
    }
};

}  // namespace

void BuildPolarArray(const json& node, ProMdl* part) {
    if (!part) return;
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    const std::string label = name.empty() ? id : name;
    if (!id.empty()) g_patternLeaders.erase(id);
    if (!CheckArrayType(node, "polarArray", id, name)) return;
    double origin[3], direction[3];
    if (!ResolveArrayAxis(node, "axis", "polarArray", id, name, true, origin, direction, *part)) return;
    int32_t count = 0;
    if (!ReadParamInt(g_v2doc, node, "count", &count, id)) {
        WarnMissingUpstreamKey("polarArray", id, name, "count", "（环形阵列的实例数取不到）");
        return;
    }
    if (count < 2) {
        PatternWarn(
            "pattern(阵列)", label,
            StringPrintf(
                "count=%d（<2）—— 阵列至少要 2 个实例才有副本可言，且 count=0 会让角度增量 angle/count 变成 inf/nan 写进元素树。放弃本节点（id=%s）",
                count, id.c_str()));
        ZLOG_ERROR("[polarArray] count=%d 不可用 —— 放弃 id=%s", count, id.c_str());
        return;
    }
    double angle = 0;
    if (!ReadAngleDeg(g_v2doc, node, "angle", &angle, id)) {
        WarnMissingUpstreamKey("polarArray", id, name, "angle", "");
        return;
    }
    int flip = 1;
    if (angle < 0) {
        PatternWarn(
            "pattern(阵列)", label,
            StringPrintf(
                "angle=%.6f 是负值，而 DSL v2 没有定义负角度的语义（也没有 clockwise 之类的旋向字段）—— 这里取 |angle| 并把阵列方向翻过来。「angle 取负 == 反向阵列」这个等价关系 **DSL 未定义**，若源件不是这个意思，副本会转到另一边（id=%s）",
                angle, id.c_str()));
        angle = -angle;
        flip = 0;
    }
    const bool fullCircle = std::fabs(angle - 360) <= 1e-6;
    if (!fullCircle)
        PatternWarn(
            "pattern(阵列)", label,
            StringPrintf(
                "angle=%.6f 不是整圈（360°），而 DSL v2 的 polarArray **没有旋向字段**—— 这里按右手定则建（绕 axis 正方向逆时针）。实测 PRO_E_AXIS_PAT_DIR1_FLIP 写 0/1 会得到完全相反的两圈副本，整圈阵列看不出差别、非整圈会直接错到另一边；本仓语料 27/27 都是 360°，没有任何非整圈样本能裁决这条口径。若这一条产出的副本在错的一侧，先查这里（id=%s）",
                angle, id.c_str()));
    // Every step turns by the angle over the count, a full circle and an arc alike: three copies over 90° stand
    // at 0°, 30° and 60°.
    const double increment = angle / count;
    const std::vector<std::string> ids = ReadArrayFeatureIds(node);
    const std::vector<std::string> names = SourceNames(ids);
    if (ids.empty()) {
        ZLOG_WARN("[polarArray] 没有可阵列的对象 name=%s", name.c_str());
        PatternWarn(
            "pattern(阵列)", label,
            StringPrintf("arrayFeature 是空的/缺失 —— 没有对象可阵列，本节点不产生任何副本（id=%s）", id.c_str()));
        return;
    }

    ProFeature axisFeature{};
    CreateDatumAxisThroughPoints(origin[0], origin[1], origin[2], origin[0] + 10 * direction[0],
                                 origin[1] + 10 * direction[1], origin[2] + 10 * direction[2], part, &axisFeature);
    const int axisId = FirstActiveAxisIdOfFeature(&axisFeature);
    LogDatumAxisIdentity(*part, &axisFeature, axisId, "polarArray", name);
    // Every way the node stops from here on leaves the model without its copies: each says so in the reply.
    auto lost = [&](const std::string& text) {
        ZLOG_ERROR("[polarArray] %s", text.c_str());
        PatternWarn("pattern(阵列)", label, text + "—— 本阵列整体没有生成，模型里少了这一圈副本（id=" + id + "）");
    };
    if (axisId == 0) {
        lost(StringPrintf("刚建的基准轴上取不到 PRO_AXIS 几何项 name=%s axis_feature.id=%d —— 放弃", name.c_str(),
                          axisFeature.id));
        return;
    }
    ProModelitem axisItem{};
    const ProError init = ProModelitemInit(*part, axisId, PRO_AXIS, &axisItem);
    if (init != PRO_TK_NO_ERROR) {
        lost(StringPrintf("基准轴 ProModelitemInit=%d geomId=%d name=%s —— 放弃", static_cast<int>(init), axisId,
                          name.c_str()));
        return;
    }
    PolarScratch scratch;
    if (ProSelectionAlloc(nullptr, &axisItem, &scratch.axis) != PRO_TK_NO_ERROR || !scratch.axis ||
        ProSelectionToReference(scratch.axis, &scratch.axisRef) != PRO_TK_NO_ERROR) {
        lost("基准轴的 selection/reference 做不出来 ");
        return;
    }
    bool built = ProElementAlloc(PRO_E_PATTERN_ROOT, &scratch.tree) == PRO_TK_NO_ERROR && scratch.tree;
    ProElement root = scratch.tree;
    built = built && AddCheckedInt(root, PRO_E_PAT_TYPE, PRO_PAT_AXIS);
    ProElement axisPattern = built ? AddCheckedCompound(root, PRO_E_PAT_AXIS) : nullptr;
    built = built && AddCheckedReference(axisPattern, PRO_E_PAT_AXIS_REF, scratch.axisRef) &&
            AddCheckedDouble(axisPattern, PRO_E_PAT_AXIS_INCREMENT, increment) &&
            AddCheckedInt(axisPattern, PRO_E_AXIS_PAT_DIR1_FLIP, flip) &&
            AddCheckedInt(axisPattern, PRO_E_PAT_DIR1_COUNT, count) && AddCheckedInt(root, PRO_E_PAT_REGEN_METHOD, 4);
    if (!built) {
        lost("环形阵列的元素树建不起来 ");
        return;
    }
    LeaderLoopTexts texts;
    texts.tag = "polarArray";
    texts.notFoundLog = "[polarArray] 找不到要阵列的特征 name=%s 第 %d 个 featureId=%s —— 跳过（该阵列不会生成）";
    texts.notFoundWarn =
        "找不到要阵列的源特征 featureId=%s（多半是它自己先建失败了，日志里会有它的失败行；共 %d 个实例）—— 本阵列整体没有生成，模型里少了这一圈副本";
    texts.lostCopies = "模型里少了这一圈副本";
    texts.failureLog = [&](int i, int featId, int st) {
        return StringPrintf(
            "[polarArray] 阵列创建失败 name=%s 第 %d 个 featureId=%s 被阵列特征 featId=%d ProPatternCreate=%d（-25=PRO_TK_ABORT，ProPattern.h:138 指出其已知原因之一是「阵列名与已存在的重名」；-3=BAD_INPUTS；-16=UNSUPPORTED） count=%d angle=%.4f inc=%.4f flip=%d",
            name.c_str(), i, ids[i].c_str(), featId, st, count, angle, increment, flip);
    };
    PatternEverySource(*part, root, id, name, ids, names, count, texts);
}

}  // namespace zelto
