// The v1 builders' references and feature creation; their element-tree steps, part selections and option
// arrays are the toolkit helpers' (AddChecked…, ModelSelectionOf, IntArrayOf in common/tk_util.h).
#pragma once

#include <string>

#include "platform/toolkit/pro_types.h"

// A reference to a model item through a selection (both freed by the caller with ProSelectionFree and
// ProReferenceFree); null on failure.
ProReference V1ReferenceOf(const ProModelitem& item, ProSelection* selection);

// The tree's feature created in the part with no options and no regeneration flags, through a selection of the
// part made and freed here; the creation's status, with the host's error list in *errors.
ProError V1CreateFeature(ProMdl part, ProElement root, ProFeature* feature, ProErrorlist* errors);

// V1CreateFeature, then the outcome logged under the builder's tag ("[shell] 创建成功 featId=… id=…" or
// "[shell] ★ 创建失败 ProFeatureWithoptionsCreate=… id=…") and, once created, the feature recorded under the
// node id (a node without an id is not recorded). True when the feature was created.
bool V1CreateRecordedFeature(ProMdl part, ProElement root, const std::string& id, const char* tag);
