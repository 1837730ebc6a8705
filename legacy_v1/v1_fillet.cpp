// The v1 fillet builder: one constant-radius round on the edges the node's topo records point at.
#include <nlohmann/json.hpp>

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_pick.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "legacy_v1/v1_number.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {}  // namespace

// Builds the tree's fixed part first, then gathers edges into a curve collection, attaches it to
// the set's references, adds the radius and creates the feature. A node without "id" or "name"
// throws from at() before anything is allocated.
void V1BuildFillet(nlohmann::json& node, ProMdl* part) {
    const std::string id = node.at("id").get<std::string>();
    const std::string rawName = node.at("name").get<std::string>();
    const std::string name = V1SanitiseName(rawName);
    const double radius = V1Number(node, "radius");

    ProCharType wideName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, wideName);
    ProElement root = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    const HeldElement heldRoot(root);  // also when a topo record throws
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_ROUND);
    AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, wideName);
    // All picked edges go into this single set, so they share one radius.
    ProElement set = AddCheckedCompound(AddCheckedCompound(root, PRO_E_RNDCH_SETS), PRO_E_RNDCH_SET);
    AddCheckedInt(set, PRO_E_RNDCH_SET_TYPE, 0);
    AddCheckedInt(AddCheckedCompound(set, PRO_E_RNDCH_CROSS_SECTION), PRO_E_RNDCH_CONIC_TYPE, 2);
    ProElement references = AddCheckedCompound(set, PRO_E_RNDCH_REFERENCES);
    AddCheckedInt(references, PRO_E_RNDCH_REFERENCE_TYPE, 1);
    ProCollection collection = nullptr;
    ProCrvcollectionAlloc(&collection);
    // Covers the early return below and an exception from the edge collection; the success path
    // releases it sooner with reset().
    HeldCollection heldCollection(collection);

    const auto topos = node.find("filletTopos");
    // The log shows -1 when filletTopos is absent or not an array, which tells that case from an
    // empty array's 0.
    const bool haveTopos = topos != node.end() && topos->is_array();
    V1Log("[fillet] id=%s name=%s topos=%d", id.c_str(), rawName.c_str(),
          haveTopos ? static_cast<int>(topos->size()) : -1);
    // V1CollectTopoEdges works on the collection passed in and returns how many edges it picked.
    // Zero ends the build before any feature is asked for, and the holders free the tree and the
    // collection.
    const int picked = haveTopos ? V1CollectTopoEdges(*part, *topos, collection, "fillet") : 0;
    if (picked == 0) {
        V1Log("[fillet] ★ 放弃：一条边都没拾到 id=%s", id.c_str());
        return;
    }
    V1Log("[fillet] 拾到 %d 条边", picked);
    // The tangent instruction lets the round follow edges tangent to the picked ones. It is added
    // after the picks, and when it cannot be allocated the collection goes on with the picked
    // edges alone.
    ProCrvcollinstr chain = nullptr;
    if (ProCrvcollinstrAlloc(PRO_CURVCOLL_TAN_INSTR, &chain) == PRO_TK_NO_ERROR) {
        ProCrvcollectionInstructionAdd(collection, chain);
        ProCrvcollinstrFree(chain);
    }
    ProElement applied = nullptr;
    ProElementAlloc(PRO_E_STD_CURVE_COLLECTION_APPL, &applied);
    // The collection must be complete by now, since later additions to it would not reach the
    // element.
    ProElementCollectionSet(applied, collection);
    heldCollection.reset();  // the element holds its own copy
    ProElemtreeElementAdd(references, nullptr, applied);
    // The radius lies three compounds below the set: shape, section, first leg. A node radius of
    // 2.5 is written there as 2.5, with no conversion to a diameter.
    ProElement radii = AddCheckedCompound(
        AddCheckedCompound(AddCheckedCompound(set, PRO_E_RNDCH_SHAPE), PRO_E_RNDCH_SECTION), PRO_E_RNDCH_LEG1);
    AddCheckedInt(radii, PRO_E_RNDCH_LEG_TYPE, 1);
    AddCheckedDouble(radii, PRO_E_RNDCH_LEG_VALUE, radius);
    AddCheckedInt(root, PRO_E_RNDCH_ATTACH_TYPE, 0);
    AddCheckedCompound(root, PRO_E_RNDCH_TRANSITIONS);

    ProFeature feature{};
    // Zeroed so that the loop over error_number runs no times when the host reports a failure
    // without filling the list.
    ProErrorlist errors{};
    const ProError created = V1CreateFeature(*part, root, &feature, &errors);
    if (created != PRO_TK_NO_ERROR) {
        V1Log("[fillet] ★ 创建失败 ProFeatureWithoptionsCreate=%d id=%s name=%s（收到 %d 条边）", created, id.c_str(),
              name.c_str(), picked);
        // The list is an array of fixed size, so the reported count is also capped by
        // PRO_MAX_FEATURE_ERRORS.
        for (int i = 0; i < errors.error_number && i < PRO_MAX_FEATURE_ERRORS; ++i)
            V1Log("[fillet]   errorList[%d] err_item_id=%d error=%d", i, errors.error_list[i].err_item_id,
                  errors.error_list[i].error);
    } else {
        V1Log("[fillet] 创建成功 featId=%d id=%s（收到 %d 条边）", feature.id, id.c_str(), picked);
        if (!id.empty()) g_v1FeatureMap[id] = feature.id;
        // emplace keeps an existing entry while the assignment above replaces one: for a repeated
        // id the first name stays but the latest feature id wins.
        g_v1FeatureNameMap.emplace(id, name);
    }
}
