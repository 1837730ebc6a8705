// Datum points and axes the v1 builders need and the document does not name. [UI thread] only.
#pragma once

#include <string>

#include "platform/toolkit/pro_types.h"

// A datum point at model coordinates (offsets along the template's coordinate system), named when a name is
// given. The host's status: -4 without any coordinate system, -1 when the first one cannot be used.
ProError V1CreateOffsetPoint(ProFeature* feature, ProMdl* part, double x, double y, double z, const ProCharType* name);

// Two datum planes whose intersection is the line through the point along the direction (template planes
// that contain the direction, offset through the point); false when there are not two such planes.
bool V1AxisPlanesThroughPoint(ProMdl part, const double point[3], const double direction[3], const std::string& name,
                              ProSelection* first, ProSelection* second);

// A datum axis from p1 to p2: through two planes when preferred (or when `reversed` is asked for), else
// through two new datum points. `reversed` (may be null) tells whether a plane-made axis runs against p2 - p1.
// The planes made for it are named from `name`, which each caller keeps distinct: a plane found by the name
// of another one would put the axis in the wrong place.
void V1CreateAxis(const double p1[3], const double p2[3], ProMdl* part, ProFeature* feature, bool preferPlanes,
                  bool* reversed, const std::string& name);

// The selection of the point geometry of a datum point feature (found by the feature's name), or null.
ProSelection V1PointSelectionOf(ProMdl part, ProFeature* pointFeature);
