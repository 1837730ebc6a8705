#include "legacy_v1/v1_loops.h"

#include <algorithm>
#include <cmath>
#include <string>
#include "platform/math_constants.h"

namespace {
double Num(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? 0.0 : it->get<double>();
}

std::string TypeOf(const nlohmann::json& g) {
    const auto it = g.find("type");
    return it == g.end() ? std::string() : it->get<std::string>();
}

bool Flag(const nlohmann::json& g, const char* key) {
    const auto it = g.find(key);
    return it != g.end() && it->get<bool>();
}

bool ClosedSpline(const nlohmann::json& g) { return TypeOf(g) == "spline" && Flag(g, "closed"); }

}  // namespace

bool V1GeometryEndpoints(const nlohmann::json& g, double& x1, double& y1, double& x2, double& y2) {
    const std::string type = TypeOf(g);
    if (type == "line") {
        x1 = Num(g, "x1"), y1 = Num(g, "y1"), x2 = Num(g, "x2"), y2 = Num(g, "y2");
        return true;
    }
    if (type == "arc") {
        // An arc that cannot be sampled (no centre) takes no part in a loop.
        if (!g.contains("start") || !g.contains("end") || !g.contains("center")) return false;
        x1 = Num(g["start"], "x"), y1 = Num(g["start"], "y");
        x2 = Num(g["end"], "x"), y2 = Num(g["end"], "y");
        return true;
    }
    if (type == "spline") {
        const auto points = g.find("points");
        if (Flag(g, "closed") || points == g.end() || !points->is_array() || points->size() < 2) return false;
        x1 = Num(points->front(), "x"), y1 = Num(points->front(), "y");
        x2 = Num(points->back(), "x"), y2 = Num(points->back(), "y");
        return true;
    }
    return false;
}

void V1SampleGeometry(const nlohmann::json& g, std::vector<std::pair<double, double>>& out, bool reverse) {
    std::vector<std::pair<double, double>> points;
    const std::string type = TypeOf(g);
    if (type == "line") {
        points = {{Num(g, "x1"), Num(g, "y1")}, {Num(g, "x2"), Num(g, "y2")}};
    } else if (type == "arc") {
        const double cx = Num(g["center"], "x"), cy = Num(g["center"], "y");
        const double sx = Num(g["start"], "x"), sy = Num(g["start"], "y");
        const double ex = Num(g["end"], "x"), ey = Num(g["end"], "y");
        const double rho = std::hypot(sx - cx, sy - cy);
        const double a0 = std::atan2(sy - cy, sx - cx), a1 = std::atan2(ey - cy, ex - cx);
        const bool sweep = Flag(g, "sweep");
        double span = sweep ? a0 - a1 : a1 - a0;
        while (span <= 1e-12) span += kTwoPi;
        for (int k = 0; k <= 48; ++k) {
            const double angle = a0 + k * (sweep ? -span : span) / 48;
            points.emplace_back(cx + rho * std::cos(angle), cy + rho * std::sin(angle));
        }
    } else if (type == "spline") {
        const auto list = g.find("points");
        if (list != g.end() && list->is_array())
            for (const nlohmann::json& p : *list)
                if (p.is_object()) points.emplace_back(Num(p, "x"), Num(p, "y"));
    } else if (type == "circle" || type == "ellipse") {
        const auto center = g.find("center");
        const double cx = center != g.end() ? Num(*center, "x") : Num(g, "cx");
        const double cy = center != g.end() ? Num(*center, "y") : Num(g, "cy");
        const double rx = type == "circle" ? Num(g, "radius") : Num(g, "rx");
        const double ry = type == "circle" ? Num(g, "radius") : Num(g, "ry");
        const double phi = type == "ellipse" ? Num(g, "angle") * kTwoPi / 360 : 0.0;
        for (int k = 0; k <= 96; ++k) {
            const double t = kTwoPi * k / 96;
            points.emplace_back(cx + rx * std::cos(t) * std::cos(phi) - ry * std::sin(t) * std::sin(phi),
                                cy + rx * std::cos(t) * std::sin(phi) + ry * std::sin(t) * std::cos(phi));
        }
    }
    if (reverse) std::reverse(points.begin(), points.end());
    out.insert(out.end(), points.begin(), points.end());
}

bool V1BuildSketchLoops(const nlohmann::json& geometries, std::vector<V1SketchLoop>& loops) {
    const std::size_t n = geometries.size();
    std::vector<bool> placed(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const nlohmann::json& g = geometries[i];
        const std::string type = TypeOf(g);
        if (type == "vertex" || Flag(g, "construction") || Flag(g, "isConstruction")) {
            placed[i] = true;
        } else if (type == "circle" || type == "ellipse" || ClosedSpline(g)) {
            V1SketchLoop loop;
            loop.indices = {i};
            V1SampleGeometry(g, loop.points, false);
            loops.push_back(loop);
            placed[i] = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (placed[i]) continue;
        double sx, sy, ex, ey;
        if (!V1GeometryEndpoints(geometries[i], sx, sy, ex, ey)) return false;
        V1SketchLoop loop;
        loop.indices = {i};
        V1SampleGeometry(geometries[i], loop.points, false);
        placed[i] = true;
        for (std::size_t steps = 0; std::hypot(ex - sx, ey - sy) > 1e-6 && steps < n; ++steps) {
            bool found = false;
            for (std::size_t j = 0; j < n && !found; ++j) {
                double x1, y1, x2, y2;
                if (placed[j] || !V1GeometryEndpoints(geometries[j], x1, y1, x2, y2)) continue;
                const bool forwards = std::hypot(x1 - ex, y1 - ey) <= 1e-6;
                const bool backwards = !forwards && std::hypot(x2 - ex, y2 - ey) <= 1e-6;
                if (!forwards && !backwards) continue;
                loop.indices.push_back(j);
                V1SampleGeometry(geometries[j], loop.points, backwards);
                placed[j] = true;
                ex = forwards ? x2 : x1;
                ey = forwards ? y2 : y1;
                found = true;
            }
            if (!found) return false;
        }
        if (std::hypot(ex - sx, ey - sy) > 1e-6) return false;
        loops.push_back(loop);
    }
    return true;
}

bool V1PointInLoop(const V1SketchLoop& loop, double x, double y) {
    bool inside = false;
    const auto& p = loop.points;
    if (p.empty()) return false;
    for (std::size_t k = 0, j = p.size() - 1; k < p.size(); j = k++) {
        if ((p[k].second > y) != (p[j].second > y)) {
            const double xc = (p[j].first - p[k].first) * (y - p[k].second) / (p[j].second - p[k].second) + p[k].first;
            if (xc > x) inside = !inside;
        }
    }
    return inside;
}

bool V1SegmentsIntersect(double a0x, double a0y, double a1x, double a1y, double b0x, double b0y, double b1x,
                         double b1y) {
    const double eps = 1e-9;
    const auto cross = [](double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; };
    const double d1 = cross(b1x - b0x, b1y - b0y, a0x - b0x, a0y - b0y);
    const double d2 = cross(b1x - b0x, b1y - b0y, a1x - b0x, a1y - b0y);
    const double d3 = cross(a1x - a0x, a1y - a0y, b0x - a0x, b0y - a0y);
    const double d4 = cross(a1x - a0x, a1y - a0y, b1x - a0x, b1y - a0y);
    const auto opposite = [&](double u, double v) { return (u > eps && v < -eps) || (u < -eps && v > eps); };
    if (opposite(d1, d2) && opposite(d3, d4)) return true;
    const auto inBox = [&](double px, double py, double qx, double qy, double rx, double ry) {
        return px >= std::min(qx, rx) - eps && px <= std::max(qx, rx) + eps && py >= std::min(qy, ry) - eps &&
               py <= std::max(qy, ry) + eps;
    };
    return (std::fabs(d1) <= eps && inBox(a0x, a0y, b0x, b0y, b1x, b1y)) ||
           (std::fabs(d2) <= eps && inBox(a1x, a1y, b0x, b0y, b1x, b1y)) ||
           (std::fabs(d3) <= eps && inBox(b0x, b0y, a0x, a0y, a1x, a1y)) ||
           (std::fabs(d4) <= eps && inBox(b1x, b1y, a0x, a0y, a1x, a1y));
}

bool V1LoopsIntersect(const V1SketchLoop& a, const V1SketchLoop& b) {
    if (a.points.size() < 2) return false;
    for (std::size_t i = 0; i + 1 < a.points.size(); ++i)
        for (std::size_t j = 0; j + 1 < b.points.size(); ++j)
            if (V1SegmentsIntersect(a.points[i].first, a.points[i].second, a.points[i + 1].first,
                                    a.points[i + 1].second, b.points[j].first, b.points[j].second,
                                    b.points[j + 1].first, b.points[j + 1].second))
                return true;
    return false;
}
