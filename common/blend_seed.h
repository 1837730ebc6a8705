// Blend seeds: the user-defined features shipped in "udf_seeds" of the deployment root that place a blend
// through two or three section sketches, and their placement on a part. Both engines' lofts use them.
// [UI thread]
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

struct UdfSeed {
    std::string name;
    std::string path;
};
UdfSeed UdfSeedPath(std::size_t sections, bool cut);
bool UdfSeedFileExists(const std::string& path);
bool UdfSpinRetryDisabled();

// Places the seed on the section sketches; 0 with *out the group's protrusion or cut. -2 fewer than two
// sections or an unusable path, -4 a section without curves or a group without a solid feature, -18 a prompt
// the engine cannot feed or chain prompts that do not match the sections, else the failing call's status.
int PlaceBlendUdfSeed(ProMdl part, const std::string& seedPath, const std::vector<int>& sectionSketchIds,
                      const std::vector<int>& chainStartOffsets, const nlohmann::json* options,
                      nlohmann::json* diagnostics, ProFeature* out);
int TrailingNumber(const std::string& text);
ProError CollectFeatureItemIds(ProMdl part, int featureId, int itemType, std::vector<int>& ids);

}  // namespace zelto
