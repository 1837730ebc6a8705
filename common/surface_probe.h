// Point probes of a solid's edges and faces: what an edge or a face looks like near a point, the faces on
// either side of an edge and the angle between them. Shared by both engines' pickers. [UI thread] Nothing here
// throws; a probe that cannot be evaluated comes back invalid.
#pragma once

#include <cstdint>

#include "common/json_util.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// What one edge looks like near a point.
struct EdgePointProbe {
    bool valid = false;
    Vec3 point{0, 0, 0};
    Vec3 direction{1, 0, 0};
    double distance = 0;
    double length = 0;
    std::int32_t type = -1;  // host edge type: 2 line, 3 arc, 10 circle, 19 B-spline, 30 ellipse
    bool hasCenter = false;
    Vec3 center{0, 0, 0};
    bool hasRadius = false;
    double radius = 0;
};

// What one face looks like at a point.
struct SurfacePointProbe {
    bool valid = false;
    Vec3 point{0, 0, 0};
    Vec3 normal{0, 0, 1};  // outward: reversed when the surface reports orientation -1
    double distance = 0;
    bool insideUv = false;
    std::int32_t surfaceType = -3;  // 34 plane, 36 cylinder, 37 cone, 38 torus
};

EdgePointProbe ProbeEdgeAtPoint(ProEdge edge, const Vec3& point);

SurfacePointProbe ProbeSurfaceAtPoint(ProSolid solid, ProSurface surface, const Vec3& point);

// Unit normal at the centre of the surface's parameter range, without orientation correction.
bool SurfaceNormalAtUvCentre(ProSurface surface, Vec3* out);

// The two faces of an edge as surface model items of the solid.
bool EdgeAdjacentSurfaces(ProSolid solid, const ProGeomitem& edge, ProGeomitem* surface1, ProGeomitem* surface2);
bool EdgeAdjacentSurfaceNormals(ProSolid solid, const ProGeomitem& edge, ProGeomitem* surface1, ProGeomitem* surface2,
                                Vec3* normal1, Vec3* normal2);
// 180 minus the angle between the two faces' outward normals at the point: 90 for a square edge, 180 for a
// seam between coplanar faces, near 0 for a knife edge.
bool EdgeDihedralAngle(ProSolid solid, const ProGeomitem& edge, const Vec3& point, double* degrees);

// The two surfaces either side of the edge item; false when the host cannot give both.
bool EdgeNeighbours(const ProGeomitem& edgeItem, ProSurface* s1, ProSurface* s2);

}  // namespace zelto
