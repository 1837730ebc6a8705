// Sketch plane selection and the template planes it starts from. [UI thread] only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_types.h"

// The name of the datum plane to sketch on for a frame of 16 numbers laid out like a sketch's "matrix";
// empty when none could be had. A frame of fewer than 15 numbers is refused with an exception.
void V1SketchPlane(ProMdl* part, const nlohmann::json& frame, const std::string& name, ProCharType* result);

// A template plane parallel to the normal through the point, or one offset from the first parallel template
// plane (made once per offset); false when there is none.
// A datum plane through three point selections, named when a name is given; the host's status.
ProError V1CreateThreePointPlane(ProMdl part, ProSelection points[3], const ProCharType* name);

bool V1PlaneFromTemplate(ProMdl part, const double normal[3], const double point[3], const std::string& name,
                         ProCharType* result);
