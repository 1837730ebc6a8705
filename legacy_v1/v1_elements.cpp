/*
 * Turns model items into toolkit references and finished element trees into features of a part.
 * V1CreateRecordedFeature goes through V1CreateFeature and is the one step here that writes shared
 * state, the id-to-feature map g_v1FeatureMap.
 */
#include "legacy_v1/v1_elements.h"

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "platform/toolkit/pro_toolkit.h"

ProReference V1ReferenceOf(const ProModelitem& item, ProSelection* selection) {
    // ProSelectionAlloc takes a non-const item, so it gets a local copy.
    ProModelitem copy = item;
    *selection = nullptr;
    if (ProSelectionAlloc(nullptr, &copy, selection) != PRO_TK_NO_ERROR || !*selection) return nullptr;
    ProReference reference = nullptr;
    // A failure here leaves the allocated selection in *selection, so the caller has it to free
    // even when the result is null.
    if (ProSelectionToReference(*selection, &reference) != PRO_TK_NO_ERROR) return nullptr;
    return reference;
}

ProError V1CreateFeature(ProMdl part, ProElement root, ProFeature* feature, ProErrorlist* errors) {
    HeldSelection partSelection(ModelSelectionOf(part));
    HeldArray<int> options(IntArrayOf(PRO_FEAT_CR_NO_OPTS));
    return ProFeatureWithoptionsCreate(partSelection.get(), root, options.get(), 0, feature, errors);
}

bool V1CreateRecordedFeature(ProMdl part, ProElement root, const std::string& id, const char* tag) {
    ProFeature feature{};
    ProErrorlist errors{};
    const ProError created = V1CreateFeature(part, root, &feature, &errors);
    if (created != PRO_TK_NO_ERROR) {
        V1Log("[%s] ★ 创建失败 ProFeatureWithoptionsCreate=%d id=%s", tag, created, id.c_str());
        return false;
    }
    // Assignment replaces an earlier entry, so a repeated id ends up naming the latest feature.
    if (!id.empty()) g_v1FeatureMap[id] = feature.id;
    V1Log("[%s] 创建成功 featId=%d id=%s", tag, feature.id, id.c_str());
    return true;
}
