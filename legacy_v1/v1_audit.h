// The stock-taking of a built v1 model (features by status, mass properties, outline) into g_v1Report[tag],
// and the ASCII STL of a saved part. [UI thread] only; host failures are absorbed into the report.
#pragma once

#include <string>

#include "platform/toolkit/pro_types.h"

// "beforeSave", "afterRegen", "afterSave": replaces the object stored under the tag.
void V1AuditSolid(ProSolid model, const std::string& tag);

// Tessellates every surface (chord height, angle control) into an ASCII STL at path; records "stlFacets",
// "stlPath" and, with at least one facet, "solidBboxMin", "solidBboxMax" and "solidSize".
void V1DumpStl(ProSolid model, const std::string& path, double chordHeight, double angleControl);
