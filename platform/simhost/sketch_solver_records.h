// Conversion between the toolkit's 2-D entity records and the solver's entities, for the section code.
#pragma once

#include "platform/simhost/sketch_solver.h"
#include "platform/toolkit/pro_types.h"

namespace simhost {

// The solver's copy of a section entity record (any type; splines are carried without their points).
SketchEntity SketchEntityFromRecord(int id, const Pro2dEntdef* rec, bool construction);

// Writes solved geometry back into a record of the same type; false when the record is missing or of
// another type. Spline records are left as they are.
bool SketchEntityToRecord(const SketchEntity& e, Pro2dEntdef* rec);

}  // namespace simhost
