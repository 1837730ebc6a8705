// Finding edges again in a reopened solid (by an arc description or by distance to a locating point) and the
// constant-radius round over them that the after-reply fillet continuation builds.
// [UI thread, inside a scheduled continuation] Nothing here throws for geometry problems or adds a warning;
// the caller reads the result. Host access violations are the caller's guard's to contain.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "common/json_util.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// One arc or circle a round was wanted on.
struct FilletArcSpec {
    bool valid = false;
    bool fullCircle = false;  // no angular range check
    Vec3 center{0, 0, 0};
    Vec3 axis{0, 0, 1};  // unit normal of the circle's plane
    Vec3 startPt{0, 0, 0};
    Vec3 endPt{0, 0, 0};
    Vec3 midPt{0, 0, 0};
    double radius = 0;
};

struct ConstantFilletResult {
    std::int32_t createStatus = -999;  // -999: no creation attempted
    std::int32_t featureStatus = -1;   // -1: not read
    std::int32_t errorCount = 0;
    std::int32_t pointCount = 0;
    std::int32_t matchedPoints = 0;
    double maxPickDistance = -1;  // largest distance of an edge taken by distance; -1 when none
};

// Edges of a solid, each once by id.
struct EdgeIdBag {
    std::vector<ProEdge> edges;
    std::set<int> ids;
};

// Every edge of the solid through its surfaces and contours, each once (an edge without a readable id is
// added unchecked).
void CollectEdgeIdBag(ProSolid solid, EdgeIdBag& bag);

// Whether all nine samples of the edge lie on the described circle (within 0.02) and, unless it is a full
// circle, within its angular range widened by an arc length of 0.5 at each end.
bool EdgeMatchesArcSpec(ProEdge edge, const FilletArcSpec& spec);

// The smallest distance from the point to the edge at t = 0, 1/8, … 1; 1e30 when no sample evaluates.
double MinEdgeSampleDistance(ProEdge edge, const Vec3& point);

// Finds the wanted edges and creates one constant-radius round over them; a round the host keeps in a
// failed state is deleted again. arcSpecs may be null.
ConstantFilletResult BuildConstantEdgeFillet(ProSolid solid, const std::vector<Vec3>& points, double radius,
                                             double maxPickDistance, bool tangentExtension,
                                             const std::vector<FilletArcSpec>* arcSpecs);

}  // namespace zelto
