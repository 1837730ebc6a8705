// The backup of the model shown in the current window, with every model it is made of, into a folder of its
// own under the output root, with a notes file saying what was saved and from where.
#pragma once

#include <string>
#include <vector>

#include "platform/toolkit/pro_types.h"

namespace ondrel {

// [UI thread] True when at least one model was copied or saved; folder receives the backup folder (ends
// with a separator). The models in the session are left as they are, their files and folders included.
bool BackupCurrentModel(ProMdl model, std::string& folder, std::string& error);

// The model, then (for an assembly) the models of its components in feature order, each followed by its own
// sub-models; every model once.
void CollectModelTree(ProMdl model, std::vector<ProMdl>& models);
ProError CollectComponentVisit(ProFeature* feature, ProError status, ProAppData data);

}  // namespace ondrel
