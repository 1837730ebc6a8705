// The v1 loft builder: a blend through two or three section sketches, placed from the blend seed of its
// section count and material side shipped in "udf_seeds" of the deployment root. A loft the seeds cannot
// take is reported as not built; no user-interface macro is played (its modal dialogs would block the host).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/blend_seed.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"

void V1BuildLoft(nlohmann::json& node, ProMdl* part) {
    const std::string name = V1SanitiseName(node["name"].get<std::string>());
    ProCharType wideName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, wideName);
    std::vector<std::string> listed;
    const auto sketches = node.find("sketches");
    if (sketches != node.end() && sketches->is_array())
        for (const nlohmann::json& element : *sketches)
            if (!element.is_null()) listed.push_back(element.get<std::string>());
    int known = 0;
    for (const std::string& sketch : listed) known += g_v1SketchMap.count(sketch) ? 1 : 0;
    const std::string id = node.value("id", std::string());
    const auto boolType = node.find("boolType");
    const bool cut = boolType != node.end() && boolType->is_string() && boolType->get<std::string>() == "remove";
    std::vector<int> sections;
    for (const std::string& sketch : listed) {
        const auto feature = g_v1FeatureMap.find(sketch);
        if (feature != g_v1FeatureMap.end()) sections.push_back(feature->second);
    }
    const int found = static_cast<int>(sections.size());
    if (known != found) V1Log("[loft] 截面草图只找到 %d/%d 张 id=%s", found, known, id.c_str());

    std::string seed;
    if (known == found && (known == 2 || known == 3)) {
        seed = zelto::UdfSeedPath(static_cast<std::size_t>(known), cut).path;
        if (!zelto::UdfSeedFileExists(seed)) {
            V1Log("[loft] 种子不存在 %s，退回宏", seed.c_str());
            seed.clear();
        }
    }
    if (!seed.empty()) {
        ProFeature feature{};
        const int status = zelto::PlaceBlendUdfSeed(*part, seed, sections, {}, nullptr, nullptr, &feature);
        V1Log("[loft] UDF 种子放置 %s 截面 %d 张 status=%d featId=%d id=%s", seed.c_str(), found, status,
              status == 0 ? feature.id : 0, id.c_str());
        if (status == 0) {
            ProModelitemNameSet(&feature, wideName);
            if (!id.empty()) g_v1FeatureMap[id] = feature.id;
            g_v1FeatureNameMap.emplace(id, name);
            return;
        }
    }
    V1Log("[loft] ★ UDF 放不下去，不退回界面宏（会弹模态框卡住 Creo）—— 报没建成 id=%s", id.c_str());
}
