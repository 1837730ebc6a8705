// Lookups and element helpers shared by the extrude and revolve builders, the extrude control files, and
// the axis references these builders can resolve on their own. [UI thread] No state between calls.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Value at an element path of up to 4 element ids under the tree root; true only when the path, the
// element and its value could all be read (out untouched otherwise).
bool ElementIntAtPath(ProElement tree, const int* ids, int count, int* out);
bool ElementDoubleAtPath(ProElement tree, const int* ids, int count, double* out);

// The type and value of both sides of a depth or angle compound as a feature's element tree holds them.
struct SideElementsReadBack {
    bool hasFromType = false, hasToType = false, hasFromValue = false, hasToValue = false;
    int fromType = 0, toType = 0;
    double fromValue = 0, toValue = 0;
};

// Element ids of one compound: compound/{from,to}/{type,value}.
struct SideElementIds {
    int compound, from, to, fromType, fromValue, toType, toValue;
};

// Extracts the feature's tree and reads the four elements; answers the extract status (nothing read on failure).
ProError ReadSideElements(ProFeature* feature, const SideElementIds& ids, SideElementsReadBack* out);

// Whether a value read back is the one written, to 1e-9 relative.
bool ReadBackAgrees(double written, double read);

// The extrude direction from an axis reference ("direction" that is not a bare array). False with the
// reason in *error (when given); direction untouched then.
bool ResolveExtrudeDirectionRef(const nlohmann::json& value, const std::string& label, double direction[3],
                                std::string* error);

// A sketch's unit normal / origin (model units), from the document or, for the sketches the engine made
// itself (":flip", ":noDangle"), from featureDataMap.
bool SketchNormalWithFallback(const std::string& sketchId, double normal[3]);
bool SketchOriginWithFallback(const std::string& sketchId, double origin[3]);

// Element index of the array member key when it is a string.
bool JsonArrayStringAt(const nlohmann::json& object, const std::string& key, size_t index, std::string* out);

// Member key when it is a JSON boolean, else the default.
bool JsonBoolOr(const nlohmann::json& object, const std::string& key, bool fallback);

struct TopoFaceSelector;

// One surface visit of PickFaceBySupportGeometry: the nearest face whose support geometry passes through the
// selector's point (a plane or a cylinder of the selector's kind).
struct SupportFacePick {
    const TopoFaceSelector& selector;
    ProSolid solid;
    ProSurface bestSurface = nullptr;
    double bestDistance = 1e9;
};

// Visit action for ProSolidSurfaceVisit with a SupportFacePick as its data; always lets the visit go on.
ProError PickFaceBySupportGeometry(ProSurface surface, ProError status, ProAppData state);

// ---- Control files in the deployment root (looked up anew at every call) ----

bool IsDanglingRetryEnabled();        // off while "zelto_no_dangling_retry.txt" exists
bool IsThroughAllDepthTypeEnabled();  // off while "zelto_no_depthtype_throughall.txt" exists
bool IsOpenSectionFlipEnabled();      // off while "zelto_no_open_section_flip.txt" exists
// 1, 2 or 3 from "zelto_matrlside.txt", else 0.
int ReadMaterialSideOverride();

}  // namespace zelto
