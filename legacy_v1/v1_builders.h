// The v1 node builders the part driver dispatches to, and the rewrite passes it runs first.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_types.h"

// Every rewrite pass in its fixed order, on the part document in place.
void V1RunRewritePasses(nlohmann::json& document);

// Datum planes of the template copy (Part driver, right after the copy is open).
void V1CollectTemplatePlanes(ProMdl part);

void V1BuildSketch(nlohmann::json& node, ProMdl* part);
void V1BuildExtrude(nlohmann::json& node, ProMdl* part);
void V1BuildRotate(nlohmann::json& node, ProMdl* part);
void V1BuildLinearArray(nlohmann::json& node, ProMdl* part);
void V1BuildPolarArray(nlohmann::json& node, ProMdl* part);
void V1BuildFillet(nlohmann::json& node, ProMdl* part);
void V1BuildChamfer(nlohmann::json& node, ProMdl* part);
void V1BuildShell(nlohmann::json& node, ProMdl* part);
void V1BuildHole(nlohmann::json& node, ProMdl* part);
void V1BuildSweep(nlohmann::json& node, ProMdl* part);
void V1BuildDraft(nlohmann::json& node, ProMdl* part);
void V1BuildMirror(nlohmann::json& node, ProMdl* part);
void V1BuildLoft(nlohmann::json& node, ProMdl* part);
