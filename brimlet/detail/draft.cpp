/*
 * Turns one node into a single host draft feature in three stages: read the required fields,
 * resolve the selectors to faces of the current solid, then build an element tree and pass it to
 * CreatePartFeature. A neutral face that cannot be found ends the node at once, while a draft face
 * that cannot be found is counted and the others go on. The toolkit handles sit in one scratch
 * object, so the many early returns need no cleanup of their own. The feature map is written last,
 * after the host has reported success.
 */
#include "brimlet/detail/draft.h"

#include <string>
#include <vector>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/refs/face_collection.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {
namespace {

// With log false the reason goes on the warning list without an error line in the engine log; the
// partly drafted case uses this.
void PushDraftWarning(const std::string& featName, const std::string& reason, bool log) {
    PushFeatureWarning(featName, "draft", reason);
    if (log) ZLOG_ERROR("[draft] %s", reason.c_str());
}

// Without a runner-up there is no second score to print, so the text says that a single candidate
// passed instead of showing a misleading number.
std::string PickLine(const TopoPickResult& pick, const std::string& id) {
    const std::string second = pick.hasRunnerUp ? StringPrintf("%.4f", pick.secondScore) : "无 —— 只有这一张候选通过";
    return StringPrintf("-> 面 id=%d 距离 %.5fmm 罚分 %.4f（次优 %s）候选 %d 张 %s id=%s", pick.item.id,
                        pick.bestDistance, pick.bestScore, second.c_str(), pick.candidateCount,
                        pick.parentBagUsed ? "按 parent 收窄" : "全实体", id.c_str());
}

// Owns the toolkit handles of one build and frees them on whichever return is taken. Handles not
// yet made are still null and are skipped. The element tree goes first, before the collection and
// reference that were put into it, and the selection goes last, after the reference made from it.
struct DraftScratch {
    ProElement tree = nullptr;
    ProSelection neutral = nullptr;
    ProReference neutralRef = nullptr;
    ProCollection faces = nullptr;
    ~DraftScratch() {
        if (tree) ProElementFree(&tree);
        if (faces) ProCollectionFree(&faces);
        if (neutralRef) ProReferenceFree(neutralRef);
        if (neutral) ProSelectionFree(&neutral);
    }
};

}  // namespace

void BuildDraft(const json& node, ProMdl* part) {
    if (!part) return;
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    // Warnings are filed under the name, or under the id when the node has no name.
    const std::string label = name.empty() ? id : name;
    double angle = 0;
    if (!ReadAngleDeg(g_v2doc, node, "angle", &angle, id)) {
        WarnMissingUpstreamKey("draft", id, name, "angle", "（没有拔模角度）");
        return;
    }
    const json* neutralValue = JsonFindField(node, "neutralPlane");
    if (!neutralValue) {
        WarnMissingUpstreamKey("draft", id, name, "neutralPlane", "（中性面取不到，拔模没有枢轴面）");
        return;
    }
    // A string here names a datum plane, which this builder does not handle. The node is given up
    // rather than moved to a nearby face, because a wrong pivot would tilt all its faces the wrong
    // way.
    if (neutralValue->is_string()) {
        PushDraftWarning(
            label,
            StringPrintf(
                "neutralPlane 是基准面字面量 \"%s\"（PlaneRef 形式一）—— 本版只实现了「中性面是模型面(TopoFace)」这一种，放弃本节点。不拿附近的模型面顶替：枢轴面选错，整条拔模的斜面朝向就是错的（id=%s）",
                neutralValue->get<std::string>().c_str(), id.c_str()),
            true);
        return;
    }
    TopoFaceSelector neutralSel;
    if (!ParseTopoFaceSelector(g_v2doc, *neutralValue, &neutralSel, id + ".neutralPlane")) {
        WarnMissingUpstreamKey("draft", id, name, "neutralPlane", "（中性面的选择器解析不了，拔模没有枢轴面）");
        return;
    }
    TopoPickResult pick;
    ResolveTopoFace(pick, *part, neutralSel);
    if (!pick.found) {
        PushDraftWarning(label,
                         StringPrintf("中性面在重建的模型里拾不到 —— 放弃本节点，这些面在产出里没有拔模角。%s（id=%s）",
                                      pick.reason.c_str(), id.c_str()),
                         true);
        return;
    }
    // An ambiguous pick is still used; the log keeps the resolver's reason so that a wrong pivot
    // can be traced.
    if (pick.ambiguous) ZLOG_WARN("[draft] 中性面 id=%s —— %s", id.c_str(), pick.reason.c_str());
    ZLOG_INFO("[draft] 中性面 %s", PickLine(pick, id).c_str());
    DraftScratch scratch;
    if (ProSelectionAlloc(nullptr, &pick.item, &scratch.neutral) != PRO_TK_NO_ERROR || !scratch.neutral) {
        ZLOG_ERROR("[draft] 中性面 ProSelectionAlloc 失败 id=%s —— 放弃本节点", id.c_str());
        return;
    }
    const json* draftFaces = JsonFindField(node, "draftFaces");
    if (!draftFaces) {
        WarnMissingUpstreamKey("draft", id, name, "draftFaces", "（没有要拔模的面）");
        return;
    }

    // Each entry ends up either in picked or in failures, so n = found + failures. With five
    // entries, one of them an edge and one not found, n is 5, failures 2 and found 3.
    int n = 0, failures = 0;
    std::vector<ProGeomitem> picked;
    const SolidItemsKept kept;  // the faces are picked on the solid as it stands
    // A value that is not an array skips the loop, leaves n at 0 and ends in the "no face picked"
    // warning below.
    if (draftFaces->is_array())
        for (const json& entry : *draftFaces) {
            // The index is taken before any skip, so the numbers in the log match positions in the
            // JSON array even after failed entries.
            const int k = n++;
            const std::string topoType = JsonGetStringOr(entry, "topoType", "face");
            if (topoType != "face") {
                ++failures;
                ZLOG_ERROR(
                    "[draft] 第 %d 张拔模面的 topoType=\"%s\" 不是 face id=%s —— 跳过这一张（拔模只能作用在面上）", k,
                    topoType.c_str(), id.c_str());
                continue;
            }
            TopoFaceSelector sel;
            if (!ParseTopoFaceSelector(g_v2doc, entry, &sel, id + ".draftFaces[" + std::to_string(k) + "]")) {
                ++failures;
                continue;
            }
            TopoPickResult facePick;
            ResolveTopoFace(facePick, *part, sel);
            if (!facePick.found) {
                ++failures;
                ZLOG_ERROR("[draft] 第 %d 张拔模面拾不到 id=%s name=%s —— %s", k, id.c_str(), name.c_str(),
                           facePick.reason.c_str());
                continue;
            }
            if (facePick.ambiguous)
                ZLOG_WARN("[draft] 第 %d 张拔模面 id=%s —— %s", k, id.c_str(), facePick.reason.c_str());
            ZLOG_INFO("[draft] 第 %d 张拔模面 %s", k, PickLine(facePick, id).c_str());
            picked.push_back(facePick.item);
        }
    const int found = static_cast<int>(picked.size());
    ZLOG_INFO("[draft] 拔模面收集完成 id=%s name=%s angle=%.4f度：JSON 面 %d 张，拾到 %d 张，拾取失败 %d 张",
              id.c_str(), name.c_str(), angle, n, found, failures);
    // A draft with no faces has nothing to tilt, so the node stops before any tree is allocated.
    if (found == 0) {
        PushDraftWarning(
            label,
            StringPrintf(
                "这条拔模一张面都没拾到（JSON 里有 %d 张）—— 放弃本节点，产出里这些面全是直的、没有拔模角（详见日志中同 id 的 [draft] 行）",
                n),
            true);
        return;
    }
    // The draft is still built from the faces that were found. The warning tells how many stay
    // straight, for example 3 of 5 drafted and 2 missing.
    if (failures > 0)
        PushDraftWarning(
            label,
            StringPrintf(
                "这条拔模只拔上了 %d/%d 张面：另外 %d 张在重建的模型里拾不到（详见日志中同 id 的 [draft] 行，会写明候选数与最近距离）。这些面在产出里仍是直的，该有的斜度没有",
                found, n, failures),
            false);

    // The element tree, children in the host's order.
    if (ProSelectionToReference(scratch.neutral, &scratch.neutralRef) != PRO_TK_NO_ERROR ||
        MakeFaceCollection(picked, true, &scratch.faces) != PRO_TK_NO_ERROR)
        return;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &scratch.tree) != PRO_TK_NO_ERROR || !scratch.tree) return;
    // A plain alias: scratch keeps ownership of the tree, so root must not be freed here.
    ProElement root = scratch.tree;
    // An angle of 3 gives 1 and an angle of -3 gives -1; zero falls on the -1 side. The angle
    // itself is added further down with its sign unchanged.
    const int flip = angle > 0 ? 1 : -1;
    // The || chains add elements from left to right and stop at the first one refused, so the
    // order of the operands is the order of the children in the tree. Moving an operand moves the
    // element.
    if (!AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DRAFT) || !AddCheckedFeatureName(root, name, "draft") ||
        !AddCheckedInt(root, PRO_E_DRAFT_HINGES, 0) || !AddCheckedInt(root, PRO_E_DRAFT_EXTEND, 0) ||
        !AddSurfaceCollectionElement(root, scratch.faces))
        return;
    ProElement dir = AddCheckedCompound(root, PRO_E_DIR_COMPOUND);
    // The neutral face serves twice: here as the direction reference and below as the neutral
    // reference of the sides. Both use the one reference held by scratch.
    if (!AddCheckedReference(dir, PRO_E_DIR_REFERENCE, scratch.neutralRef) ||
        !AddCheckedInt(dir, PRO_E_DIR_FLIP, flip) || !AddCheckedInt(root, PRO_E_DRAFT_SPLIT, 1) ||
        !AddCheckedInt(root, PRO_E_DRAFT_ATTACH, 1))
        return;
    ProElement sides = AddCheckedCompound(root, PRO_E_DRAFT_SIDES);
    if (!AddCheckedInt(sides, PRO_E_DRAFT_SIDE_TYPE, 1) ||
        !AddCheckedReference(sides, PRO_E_DRAFT_NEUTRAL_REF, scratch.neutralRef) ||
        !AddCheckedInt(sides, PRO_E_DRAFT_SIDE_FLIP, 0) || !AddCheckedDouble(sides, PRO_E_DRAFT_ANGLE, angle))
        return;

    ProFeature feature{};
    // Starts as an error, so a return from CreatePartFeature that leaves the status unwritten
    // counts as a failure.
    ProError st = PRO_TK_GENERAL_ERROR;
    CreatePartFeature(*part, root, "draft", id, true, &feature, &st);
    if (st != PRO_TK_NO_ERROR) {
        // A node that leaves no feature leaves a warning too: the line's own text.
        const std::string reason = StringPrintf("拔模特征创建失败 id=%s status=%d —— 产出里这些面不会有拔模角",
                                                id.c_str(), static_cast<int>(st));
        ZLOG_ERROR("[draft] %s", reason.c_str());
        // Calls PushFeatureWarning directly because this case passes kFailedWarning, which
        // PushDraftWarning has no parameter for.
        PushFeatureWarning(label, "draft", reason, kFailedWarning);
        return;
    }
    // Reached on success alone, so a lookup by id cannot meet a draft that failed here. A second
    // node with the same id would replace the entry.
    featureMap[id] = feature.id;
}

}  // namespace zelto
