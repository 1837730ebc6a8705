// Sections for the kernel façade's tests: the plane y = const they are drawn on, lines, circles and
// rectangles of section entities.
#pragma once

#include <vector>

#include "platform/simhost/geom/geom.h"

namespace geomtest {

namespace g = simhost::geom;

// The plane y = `y` with its normal along +y (section x = world x, section y = world -z).
inline g::Frame PlaneY(double y = 0) {
    g::Frame f;
    f.origin = {0, y, 0};
    f.x = {1, 0, 0};
    f.y = {0, 0, -1};
    f.z = {0, 1, 0};
    return f;
}

inline g::SectionEntity Line(int id, double x0, double y0, double x1, double y1) {
    g::SectionEntity e;
    e.id = id;
    e.kind = g::EntityKind::Line;
    e.p1 = {x0, y0};
    e.p2 = {x1, y1};
    return e;
}

inline g::SectionEntity CircleEntity(int id, double cx, double cy, double r) {
    g::SectionEntity e;
    e.id = id;
    e.kind = g::EntityKind::Circle;
    e.centre = {cx, cy};
    e.radius = r;
    return e;
}

// The four sides of the rectangle from (x0, y0) to (x1, y1), ids from firstId on.
inline std::vector<g::SectionEntity> RectLoop(double x0, double y0, double x1, double y1, int firstId = 1) {
    return {Line(firstId, x0, y0, x1, y0), Line(firstId + 1, x1, y0, x1, y1), Line(firstId + 2, x1, y1, x0, y1),
            Line(firstId + 3, x0, y1, x0, y0)};
}

}  // namespace geomtest
