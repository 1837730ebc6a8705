// The "thread" builder: a cosmetic thread (a feature record, no geometry) on the cylinder or cone next to a
// circular edge, of the designation's nominal diameter, for a depth or up to a second edge.
// [UI thread] Never fails the build; the part driver runs it under the access-violation guard.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

void BuildThread(const nlohmann::json& node, ProMdl* part);
// BuildThread under the guard "thread:create": a contained access violation leaves its log line and a warning.
void BuildThreadGuarded(const nlohmann::json& node, ProMdl* part);

// Forgets the edges the threads' picks kept from one thread to the next (with the run's state).
void ForgetThreadPicks();

// The first number of the designation ("M10x1.5" 10, "1/4-20 UNC" 1); false when there is none above 0.
bool ParseThreadNominalDiameter(const std::string& text, double* out);

struct ThreadEdgeProbe {
    bool ok = false;
    ProModelitem edge{PRO_TYPE_UNUSED, -1, nullptr};
    ProModelitem surface{PRO_TYPE_UNUSED, -1, nullptr};  // the threaded cylinder or cone
    ProModelitem endFace{PRO_TYPE_UNUSED, -1, nullptr};
    bool endFaceFound = false;
    int surfaceType = 0;
};
ThreadEdgeProbe ProbeThreadEdge(ProMdl* part, const nlohmann::json& selector, const std::string& label,
                                std::string& error);

}  // namespace zelto
