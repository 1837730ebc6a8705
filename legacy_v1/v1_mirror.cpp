// The v1 mirror builder: a mirror that lists every solid node built so far becomes one host mirror of the
// whole part about the node's plane. Partial mirrors were expanded into reflected copies before the build;
// one that still arrives here is reported as not built. No user-interface macro is played: its modal
// dialogs would block the host.
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_part.h"
#include "legacy_v1/v1_sketch_plane.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

enum : int { kMirrorKindWholePart = 4 };

// The ids of the solid nodes the driver has reached so far in this part.
std::vector<std::string> BuiltSolidNodes() {
    std::vector<std::string> ids;
    for (const auto& entry : g_v1NodesById) {
        const nlohmann::json& node = entry.second;
        if (!node.is_object()) continue;
        const auto type = node.find("type");
        if (type == node.end()) continue;
        if (V1IsSolidFeatureType(type->get<std::string>())) ids.push_back(entry.first);
    }
    return ids;
}

}  // namespace

// 0 with the feature in `out` when the mirror was made and is active; -1 when it was made but is not active
// (it stays in the part); else the failing host status.
int V1MirrorWholePart(ProMdl part, const std::string& name, const ProCharType* planeName, ProFeature* out) {
    ProModelitem planeItem{};
    ProError st = ProModelitemByNameInit(part, PRO_SURFACE, planeName, &planeItem);
    if (st != PRO_TK_NO_ERROR) {
        V1Log("[mirror] ★ 按名字取不到镜像基准面 ProModelitemByNameInit=%d —— 无法走 API", st);
        return st;
    }
    const HeldItemReference planeReference = HoldItemReference(planeItem);
    if (planeReference.status != PRO_TK_NO_ERROR) return planeReference.status;
    ProModelitem whole{};
    if ((st = ProMdlToModelitem(part, &whole)) != PRO_TK_NO_ERROR) return st;
    const HeldItemReference partReference = HoldItemReference(whole);
    if (partReference.status != PRO_TK_NO_ERROR) return partReference.status;

    HeldElement heldRoot = NewFeatureTree();
    ProElement root = heldRoot.get();
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_GEN_MERGE);
    AddCheckedInt(root, PRO_E_MIRROR_KIND, kMirrorKindWholePart);
    ProCharType wideName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, wideName);
    AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, wideName);
    AddReferenceSlot(root, PRO_E_MIRROR_ITEMS, partReference.reference.get());
    AddReferenceSlot(root, PRO_E_MIRROR_PLANE, planeReference.reference.get());
    AddCheckedInt(root, PRO_E_MIRROR_OPT, 0);

    HeldSelection modelSelection(ModelSelectionOf(part));
    HeldArray<int> options(IntArrayOf(PRO_FEAT_CR_NO_OPTS));
    ProFeature feature{};
    ProErrorlist errors{};
    st = ProFeatureWithoptionsCreate(modelSelection.get(), root, options.get(), PRO_REGEN_NO_RESOLVE_MODE, &feature,
                                     &errors);
    V1Log("[mirror] API 建整零件镜像 ProFeatureWithoptionsCreate=%d name=%s", st, name.c_str());
    for (int i = 0; i < errors.error_number && i < PRO_MAX_FEATURE_ERRORS; ++i)
        V1Log("[mirror]   errorList[%d] err_item_id=%d error=%d", i, errors.error_list[i].err_item_id,
              errors.error_list[i].error);
    int result = st;
    if (st == PRO_TK_NO_ERROR) {
        int status = PRO_FEAT_ACTIVE;
        if (ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR && status != PRO_FEAT_ACTIVE) {
            V1Log("[mirror] ★ 镜像特征建出来了但状态异常 featId=%d status=%d（6=未再生）", feature.id, status);
            result = -1;
        }
        *out = feature;
    }
    return result;
}

void V1BuildMirror(nlohmann::json& node, ProMdl* part) {
    const std::string name = V1SanitiseName(node["name"].get<std::string>());
    const std::string id = node.value("id", std::string());
    // The plane is made first: a datum plane made for it stays even when no mirror is built.
    ProCharType planeName[PRO_NAME_SIZE] = {};
    const auto plane = node.find("plane");
    if (plane != node.end() && plane->is_array()) V1SketchPlane(part, *plane, name, planeName);

    std::vector<std::string> listed;
    const auto features = node.find("features");
    if (features != node.end() && features->is_array())
        for (const nlohmann::json& element : *features)
            if (!element.is_null()) listed.push_back(element.get<std::string>());
    const std::vector<std::string> solids = BuiltSolidNodes();
    const bool whole =
        !listed.empty() && !solids.empty() && std::all_of(solids.begin(), solids.end(), [&](const std::string& solid) {
            return std::find(listed.begin(), listed.end(), solid) != listed.end();
        });
    V1Log("[mirror] id=%s name=%s：镜像列表 %d 条，本文档已建实体节点 %d 条 —— 判为%s", id.c_str(), name.c_str(),
          static_cast<int>(listed.size()), static_cast<int>(solids.size()),
          whole ? "整零件镜像（走 API）" : "部分特征镜像（只能走 UI 宏）");
    if (whole) {
        ProFeature feature{};
        const int result = planeName[0] ? V1MirrorWholePart(*part, name, planeName, &feature) : PRO_TK_BAD_INPUTS;
        if (result == 0) {
            V1Log("[mirror] API 通路成功，不再拼 UI 宏");
            // The feature's own id: the driver reads its status back after the whole-model regeneration.
            if (!id.empty()) g_v1FeatureMap[id] = feature.id;
            g_v1FeatureNameMap.emplace(id, name);
            return;
        }
        V1Log("[mirror] ★ API 通路失败 status=%d —— 退回 UI 宏（宏依赖界面状态，可能一个特征都不产生）", result);
    }
    V1Log("[mirror] ★ %s：既不是整件镜像、也展开不了，不走 UI 宏（会弹模态框卡住 Creo）—— 报没建成", id.c_str());
}
