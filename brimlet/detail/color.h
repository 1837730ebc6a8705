// The builder of "color" nodes: the appearance colour of the faces of one feature (of the sources and members
// of a pattern node, of a body built in isolation as a whole), or, when every colour node of the document
// agrees and together they cover every feature node, of the whole model at once. [UI thread] Creates no
// feature; every failure leaves the faces in the template's appearance and a warning in the reply.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

// Per run: 0 not decided, 1 the whole-model colour does not apply (or failed), 2 the whole model is coloured.
extern int g_wholeModelColorState;
extern std::string g_wholeModelColorNodeId;                         // the node that coloured the whole model
extern std::map<std::string, std::string> g_coloredIsolatedBodies;  // body id -> colour node that coloured it

namespace zelto {

void BuildColor(const nlohmann::json& node, ProMdl* part);

// "color" {"r", "g", "b"} (plain numbers 0..255) into rgb 0..1, clamped; false with the reason.
bool ReadColorRgb(const nlohmann::json& node, double rgb[3], std::string* err);

// Clears the three colour registries; the driver calls it at the start of every run.
void ResetColorState();

}  // namespace zelto
