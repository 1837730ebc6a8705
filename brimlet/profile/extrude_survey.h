// Section sampling and the ray survey of the extrude rescue ladder: sketch entities as 2-D polylines, closed
// loops as polygons, an even-odd inside test, the faces a bundle of rays meets, and a face's oriented normal.
// No state, no log lines.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

struct SectionPolygon {
    std::vector<double> xs;
    std::vector<double> ys;
};

struct RayHitCandidate {
    std::int32_t surfaceId = 0;
    std::int32_t hits = 0;
    double nearestDepth = 1e30;
    double nearestPoint[3] = {0, 0, 0};
};

// [x, y, ...] of numbers, else {"x", "y"} numbers.
bool ReadPoint2(const nlohmann::json& value, double* x, double* y);
// Lines, arcs (65 points), circles (97 points) and splines as points in sketch coordinates.
bool SampleSketchEntity2D(const nlohmann::json& entity, std::vector<double>* xs, std::vector<double>* ys);
// The entities of one closed loop, in walk order, chained into one polygon (pieces reversed where needed).
bool ChainLoopToPolygon(const nlohmann::json& loopEntities, std::vector<double>* xs, std::vector<double>* ys);
// Even-odd over all polygons together: inside a hole of an outer loop is outside.
bool PointInPolygons(const std::vector<SectionPolygon>& polygons, double u, double v);
// Every surface every ray meets beyond depth 0.05, ranked by hits, then by nearest depth.
void CastSectionRays(ProSolid solid, const std::vector<std::array<double, 3>>& origins, const double direction[3],
                     std::vector<RayHitCandidate>* candidates);
// The unit normal at the projection of point, turned by the surface's orientation; the surface type
// (-3 when the surface data cannot be read) when type is given.
bool SurfaceNormalAtPoint(ProSolid solid, int surfaceId, const double point[3], double normal[3], int* type);

}  // namespace zelto
