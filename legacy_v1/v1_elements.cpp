#include "legacy_v1/v1_elements.h"

#include "common/tk_held.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "platform/toolkit/pro_toolkit.h"

ProReference V1ReferenceOf(const ProModelitem& item, ProSelection* selection) {
    ProModelitem copy = item;
    *selection = nullptr;
    if (ProSelectionAlloc(nullptr, &copy, selection) != PRO_TK_NO_ERROR || !*selection) return nullptr;
    ProReference reference = nullptr;
    if (ProSelectionToReference(*selection, &reference) != PRO_TK_NO_ERROR) return nullptr;
    return reference;
}

ProSelection V1PartSelection(ProMdl part) {
    ProModelitem item{};
    ProSelection selection = nullptr;
    if (ProMdlToModelitem(part, &item) != PRO_TK_NO_ERROR) return nullptr;
    if (ProSelectionAlloc(nullptr, &item, &selection) != PRO_TK_NO_ERROR) return nullptr;
    return selection;
}

int* V1Options(int value) {
    ProArray array = nullptr;
    if (ProArrayAlloc(1, sizeof(int), 1, &array) != PRO_TK_NO_ERROR || !array) return nullptr;
    static_cast<int*>(array)[0] = value;
    return static_cast<int*>(array);
}

ProError V1CreateFeature(ProMdl part, ProElement root, ProFeature* feature, ProErrorlist* errors) {
    HeldSelection partSelection(V1PartSelection(part));
    HeldArray<int> options(V1Options(PRO_FEAT_CR_NO_OPTS));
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
    if (!id.empty()) g_v1FeatureMap[id] = feature.id;
    V1Log("[%s] 创建成功 featId=%d id=%s", tag, feature.id, id.c_str());
    return true;
}
