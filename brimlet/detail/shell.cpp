/*
 * Turns one shell node into a shell feature of the part. BuildShell drives it: it reads the wall
 * thickness, has PickOpenFaces resolve the selectors to distinct faces and a failure count, has
 * AddOpenFaces write those faces into the element tree as references, and creates the feature from
 * the tree. Picking comes before the creation because the selectors are matched against the solid
 * as it stands without the shell. BuildShell returns nothing, so the outcome shows in featureMap,
 * the warnings and the log.
 */
#include "brimlet/detail/shell.h"

#include <memory>
#include <vector>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/tk_held.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

const char kTag[] = "shell";

// An empty name falls back to the id, so the warning still points at a node.
FeatureWarning& PushShellWarning(const std::string& id, const std::string& name, const std::string& reason) {
    return PushFeatureWarning(name.empty() ? id : name, kTag, reason);
}

// A shell that leaves nothing: the warning carries the ERROR line's text.
void PushShellFailure(const std::string& id, const std::string& name, const std::string& line) {
    PushFeatureWarning(name.empty() ? id : name, kTag, line, kFailedWarning);
}

using TreeHolder = HeldElement;

// The picked open faces, each once, in the order picked.
std::vector<ProGeomitem> PickOpenFaces(const json& faces, const std::string& id, const std::string& name,
                                       ProSolid solid, int* failures) {
    std::vector<ProGeomitem> picked;
    const SolidItemsKept kept;  // the faces are picked on the solid as it stands
    for (std::size_t index = 0; index < faces.size(); ++index) {
        const int i = static_cast<int>(index);
        const json& item = faces[index];
        // An entry without topoType counts as a face; another value is counted as a failure and
        // skipped.
        const std::string topoType = JsonGetStringOr(item, "topoType", "face");
        if (topoType != "face") {
            // A bad entry only raises the count and is left out, so the entries after it are still
            // tried. BuildShell words its warning from this count.
            ++*failures;
            ZLOG_ERROR(
                "[shell] 第 %d 个 shellFace 的 topoType=\"%s\" 不是 face id=%s —— 跳过这一张（抽壳的开口只能是面）", i,
                topoType.c_str(), id.c_str());
            continue;
        }
        TopoFaceSelector selector;
        // The last argument names the entry: for node "s1" and index 2 it is "s1.shellFaces[2]".
        if (!ParseTopoFaceSelector(g_v2doc, item, &selector, id + ".shellFaces[" + std::to_string(i) + "]")) {
            ++*failures;
            continue;
        }
        TopoPickResult pick;
        ResolveTopoFace(pick, solid, selector);
        if (!pick.found) {
            ++*failures;
            ZLOG_ERROR("[shell] 第 %d 个 shellFace 拾不到 id=%s name=%s —— %s", i, id.c_str(), name.c_str(),
                       pick.reason.c_str());
            continue;
        }
        // A reason on a found pick is only a remark, so the face is still taken.
        if (!pick.reason.empty())
            ZLOG_WARN("[shell] 第 %d 个 shellFace id=%s —— %s", i, id.c_str(), pick.reason.c_str());
        const std::string runnerUp =
            pick.hasRunnerUp ? StringPrintf("%.4f", pick.secondScore) : std::string("无 —— 只有这一张候选通过");
        ZLOG_INFO("[shell] 第 %d 个 shellFace -> 面 id=%d 距离 %.5fmm 罚分 %.4f（次优 %s）候选 %d 张 %s id=%s", i,
                  pick.item.id, pick.bestDistance, pick.bestScore, runnerUp.c_str(), pick.candidateCount,
                  pick.parentBagUsed ? "按 parent 收窄" : "全实体", id.c_str());
        // Two selectors may land on the same face; type and id together identify it. A repeat is
        // not a failure: three entries of which two hit one face give two picked faces, zero
        // failures and no warning in BuildShell.
        bool repeated = false;
        for (const ProGeomitem& f : picked)
            if (f.type == pick.item.type && f.id == pick.item.id) repeated = true;
        if (repeated) {
            ZLOG_WARN("[shell] 第 %d 个 shellFace 拾到的面 id=%d 与前面某一条重复 —— 只收一次 id=%s", i, pick.item.id,
                      id.c_str());
            continue;
        }
        picked.push_back(pick.item);
    }
    return picked;
}

// The references of the open faces in element 73; false (and an ERROR line) when any step fails.
bool AddOpenFaces(ProElement root, const std::vector<ProGeomitem>& faces, const std::string& id) {
    ProElement removed = nullptr;
    if (ProElementAlloc(PRO_E_SHELL_SRF, &removed) != PRO_TK_NO_ERROR || !removed) return false;
    // Owns the element through the early returns below, until the tree has taken it over.
    TreeHolder holder(removed);
    ProSelection* selections = nullptr;
    ProError status = ProArrayAlloc(0, sizeof(ProSelection), 1, reinterpret_cast<ProArray*>(&selections));
    // The first failing step ends the loop, and its status is judged once after it.
    for (const ProGeomitem& face : faces) {
        if (status != PRO_TK_NO_ERROR || !selections) break;
        // ProSelectionAlloc wants a non-const item, hence the copy.
        ProGeomitem item = face;
        ProSelection selection = nullptr;
        status = ProSelectionAlloc(nullptr, &item, &selection);
        if (status == PRO_TK_NO_ERROR && selection)
            status = ProArrayObjectAdd(reinterpret_cast<ProArray*>(&selections), PRO_VALUE_UNUSED, 1, &selection);
    }
    // Frees the selections one by one before the array, because freeing the array alone would
    // leave them allocated. The null test lets it run after a failed array allocation as well.
    const auto freeSelections = [&]() {
        if (!selections) return;
        int n = 0;
        ProArraySizeGet(reinterpret_cast<ProArray>(selections), &n);
        for (int k = 0; k < n; ++k) ProSelectionFree(&selections[k]);
        ProArrayFree(reinterpret_cast<ProArray*>(&selections));
    };
    if (status != PRO_TK_NO_ERROR || !selections) {
        ZLOG_ERROR("[shell] 开口面选择数组分配失败 id=%s status=%d —— 放弃本节点", id.c_str(), status);
        freeSelections();
        return false;
    }
    ProReference* references = nullptr;
    status = ProSelectionarrayToReferences(selections, &references);
    if (status != PRO_TK_NO_ERROR || !references) {
        ZLOG_ERROR("[shell] 开口面选择转引用失败 id=%s status=%d —— 放弃本节点", id.c_str(), status);
        freeSelections();
        return false;
    }
    status = ProElementReferencesSet(removed, references);
    // The references are freed whether or not the set succeeded; status keeps its result for the
    // test that follows.
    int n = 0;
    ProArraySizeGet(reinterpret_cast<ProArray>(references), &n);
    for (int k = 0; k < n; ++k) ProReferenceFree(references[k]);
    ProArrayFree(reinterpret_cast<ProArray*>(&references));
    if (status != PRO_TK_NO_ERROR || ProElemtreeElementAdd(root, nullptr, removed) != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[shell] 开口面引用设入元素失败 id=%s status=%d —— 放弃本节点", id.c_str(), status);
        freeSelections();
        return false;
    }
    // The root's tree owns the element now. Without the release it would be freed twice, here and
    // again with the tree.
    holder.release();
    freeSelections();
    return true;
}

}  // namespace

void BuildShell(const json& node, ProMdl* part) {
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    ProSolid solid = part ? *part : nullptr;

    double thickness = 0;
    if (!ReadLength(g_v2doc, node, "thickness", &thickness, id)) {
        WarnMissingUpstreamKey(kTag, id, name, "thickness", "（没有壁厚就无从抽壳）");
        return;
    }
    // Written as a negation so that NaN is refused too: NaN > 0 is false, while a test for
    // thickness <= 0 would let it pass.
    if (!(thickness > 0)) {
        const std::string reason = StringPrintf(
            "抽壳壁厚是 %.6g mm（非正）—— 放弃本节点。这个数表达不出任何几何，随便挑一个厚度顶上就是编数据（id=%s）",
            thickness, id.c_str());
        PushShellWarning(id, name, reason);
        ZLOG_ERROR("[shell] %s", reason.c_str());
        return;
    }
    const json* outwardField = JsonFindField(node, "outward");
    // Only a JSON true counts; a number or a string leaves it false.
    const bool outward = outwardField && outwardField->is_boolean() && outwardField->get<bool>();
    if (outward)
        ZLOG_WARN(
            "[shell] id=%s 的节点带 outward=true —— DSL v2 §3.3 没有这个字段。本次仍按它建（往外长壁），因为忽略它会让壁长到相反的一侧；若上游确认已废弃该字段，这一支要删掉",
            id.c_str());
    const json* faces = JsonFindField(node, "shellFaces");
    // Three cases: an empty array is a deliberate closed shell and gets only an info line; a
    // missing, null or non-array value also gives a closed shell but with a warning; a filled
    // array goes on to the picking.
    if (faces && faces->is_array() && faces->empty()) {
        ZLOG_INFO(
            "[shell] id=%s name=%s 的 shellFaces 是空数组 —— 按【不开口的闭壳】建（设计文档写明只支持单厚度、非挖穿，闭壳是合法表达，不是缺陷）",
            id.c_str(), name.c_str());
    } else if (!faces || !faces->is_array()) {
        const std::string reason = StringPrintf(
            "shellFaces 缺失或为 null —— 本次按【不开口的闭壳】建（与改动前行为逐字相同）。语料里这样的一条特征名就叫「内部管腔封闭腔」，闭壳是它本来的意思；若这件的抽壳结果对不上源件，再回头查是不是上游没定出开口面（id=%s）",
            id.c_str());
        PushShellWarning(id, name, reason);
        ZLOG_ERROR("[shell] %s", reason.c_str());
    }

    ProElement rootElement = nullptr;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &rootElement) != PRO_TK_NO_ERROR || !rootElement) return;
    // Holds the whole tree, so each return below gives it up without its own cleanup.
    TreeHolder root(rootElement);
    AddCheckedInt(rootElement, PRO_E_FEATURE_TYPE, PRO_FEAT_SHELL);
    AddCheckedFeatureName(rootElement, name, kTag);
    AddCheckedDouble(rootElement, PRO_E_SHELL_THICK, thickness);
    AddCheckedInt(rootElement, PRO_E_SHELL_DIRECTION, outward ? -1 : 1);

    int failures = 0;
    const int itemCount = faces && faces->is_array() ? static_cast<int>(faces->size()) : 0;
    const std::vector<ProGeomitem> picked =
        faces && faces->is_array() ? PickOpenFaces(*faces, id, name, solid, &failures) : std::vector<ProGeomitem>();
    ZLOG_INFO("[shell] 开口面收集完成 id=%s name=%s thickness=%.4fmm：JSON 面 %d 张，拾到 %d 张，拾取失败 %d 张",
              id.c_str(), name.c_str(), thickness, itemCount, static_cast<int>(picked.size()), failures);
    // Failed picks do not stop the build. With four entries, one repeated and one not found, the
    // text says 2/4 opened and 1 missing, since repeats are not in picked.
    if (failures > 0) {
        const std::string reason = StringPrintf(
            "这条抽壳只开上了 %d/%d 个口：另外 %d 张面在重建的模型里拾不到（详见日志中同 id 的 [shell] 行）。%s",
            static_cast<int>(picked.size()), itemCount, failures,
            picked.empty()
                ? "一张都没拾到，本次退化成【闭壳】—— 该开口的地方在产出里是封死的，比源件多一块封盖料（仍然建，是因为不建就整块实心，更差）"
                : "这些位置在产出里仍是封闭的壁");
        PushShellWarning(id, name, reason);
        ZLOG_ERROR("[shell] %s", reason.c_str());
    }
    // With nothing picked, the open-face element is left out and the shell is closed. A failure to
    // write faces that were picked does end the node, unlike a failed pick.
    if (!picked.empty() && !AddOpenFaces(rootElement, picked, id)) {
        PushShellFailure(
            id, name, StringPrintf("抽壳的开口面没能写进特征（id=%s）—— 放弃本节点，该挖空的地方仍是实心", id.c_str()));
        return;
    }

    ProFeature feature{};
    ProError create = PRO_TK_GENERAL_ERROR;
    if (!CreatePartFeature(solid, rootElement, kTag, id, true, &feature, &create)) return;
    if (create != PRO_TK_NO_ERROR) {
        const std::string line =
            StringPrintf("抽壳特征创建失败 id=%s status=%d —— 该挖空的地方仍是实心", id.c_str(), create);
        ZLOG_ERROR("[shell] %s", line.c_str());
        PushShellFailure(id, name, line);
        return;
    }
    // A shell the host keeps but cannot regenerate hollows nothing: it goes, as dead rounds and chamfers do.
    int status = PRO_FEAT_ACTIVE;
    // Only a status that could be read and is not active counts as dead; if the read fails, the
    // shell is kept and registered.
    if (ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR && status != PRO_FEAT_ACTIVE) {
        const ProError deleted = DeleteFeatureById(solid, feature.id);
        const std::string line = StringPrintf(
            "这条抽壳 Creo 说建成了（返回 0），但它的状态是 %d（6=UNREGENERATED 再生不出来）—— 一处料都没挖。已把这条死特征从模型里删掉（ProFeatureWithoptionsDelete=%d），该挖空的地方仍是实心",
            status, deleted);
        ZLOG_ERROR("[shell] %s id=%s featId=%d", line.c_str(), id.c_str(), feature.id);
        PushShellFailure(id, name, line);
        return;
    }
    // Registered last, so a failed or deleted shell leaves no feature id for later look-ups.
    featureMap[id] = feature.id;
}

}  // namespace zelto
