#include "legacy_v1/v1_loops.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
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

namespace {

// End points in cells twice the joining distance wide, so that two ends that join lie in neighbouring cells.
// Ends from a million kilometres out are kept apart as well, and compared with every end near or beyond that
// far. An end that is not a finite point joins nothing.
class V1EndCells {
public:
    static constexpr double kJoin = 1e-6;
    void Add(double x, double y, std::size_t item) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (std::fabs(x) < kFar && std::fabs(y) < kFar) cells_[Key(Cell(x), Cell(y))].push_back(item);
        else far_.push_back(item);
    }
    // The items added at ends within the joining distance of (x, y) are among these (and others besides).
    template <class Visit>
    void Around(double x, double y, Visit visit) const {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (std::fabs(x) >= kFar - 1 || std::fabs(y) >= kFar - 1)
            for (std::size_t item : far_) visit(item);
        // Past eight times as far, every end that joins is kept apart.
        if (std::fabs(x) >= 8 * kFar || std::fabs(y) >= 8 * kFar) return;
        const long long cx = Cell(x), cy = Cell(y);
        for (long long dx = -1; dx <= 1; ++dx)
            for (long long dy = -1; dy <= 1; ++dy) {
                const auto it = cells_.find(Key(cx + dx, cy + dy));
                if (it != cells_.end())
                    for (std::size_t item : it->second) visit(item);
            }
    }

private:
    static constexpr double kFar = 1e12;
    static long long Cell(double v) { return static_cast<long long>(std::floor(v / (2 * kJoin))); }
    static std::pair<long long, long long> Key(long long x, long long y) { return {x, y}; }
    std::map<std::pair<long long, long long>, std::vector<std::size_t>> cells_;
    std::vector<std::size_t> far_;
};

}  // namespace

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
    // The ends of the geometries that can join a loop, looked up by where they are. A geometry whose ends
    // cannot be read fails the walk the moment the walk would read them: when it is the first one not yet
    // placed, or comes before the one a loop goes on with.
    struct Ends {
        bool known = false;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    };
    std::vector<Ends> ends(n);
    V1EndCells cells;
    std::size_t unreadable = n;
    std::exception_ptr why;
    for (std::size_t j = 0; j < n; ++j) {
        Ends& e = ends[j];
        if (placed[j]) continue;
        try {
            e.known = V1GeometryEndpoints(geometries[j], e.x1, e.y1, e.x2, e.y2);
        } catch (...) {
            if (unreadable == n) unreadable = j, why = std::current_exception();
            continue;
        }
        if (!e.known) continue;
        cells.Add(e.x1, e.y1, j);
        cells.Add(e.x2, e.y2, j);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (placed[i]) continue;
        if (i == unreadable) std::rethrow_exception(why);
        if (!ends[i].known) return false;
        const double sx = ends[i].x1, sy = ends[i].y1;
        double ex = ends[i].x2, ey = ends[i].y2;
        V1SketchLoop loop;
        loop.indices = {i};
        V1SampleGeometry(geometries[i], loop.points, false);
        placed[i] = true;
        for (std::size_t steps = 0; std::hypot(ex - sx, ey - sy) > 1e-6 && steps < n; ++steps) {
            // The first geometry not yet placed that goes on from the end, forwards where it can.
            std::size_t next = n;
            bool forwards = false;
            cells.Around(ex, ey, [&](std::size_t j) {
                if (placed[j] || j > next) return;
                const Ends& e = ends[j];
                const bool fw = std::hypot(e.x1 - ex, e.y1 - ey) <= 1e-6;
                const bool bw = !fw && std::hypot(e.x2 - ex, e.y2 - ey) <= 1e-6;
                if (!fw && !bw) return;
                if (j < next) next = j, forwards = fw;
                else forwards = forwards || fw;
            });
            if (unreadable < next) std::rethrow_exception(why);
            if (next == n) return false;
            loop.indices.push_back(next);
            V1SampleGeometry(geometries[next], loop.points, !forwards);
            placed[next] = true;
            ex = forwards ? ends[next].x2 : ends[next].x1;
            ey = forwards ? ends[next].y2 : ends[next].y1;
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

V1LoopBoxes::V1LoopBoxes(const std::vector<V1SketchLoop>& loops) : boxes_(loops.size()) {
    bool any = false;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        Box& b = boxes_[i];
        const auto& p = loops[i].points;
        b.finite = !p.empty();
        b.x0 = b.x1 = p.empty() ? 0.0 : p[0].first;
        b.y0 = b.y1 = p.empty() ? 0.0 : p[0].second;
        for (const auto& q : p) {
            b.finite = b.finite && std::isfinite(q.first) && std::isfinite(q.second);
            b.x0 = std::min(b.x0, q.first), b.x1 = std::max(b.x1, q.first);
            b.y0 = std::min(b.y0, q.second), b.y1 = std::max(b.y1, q.second);
        }
        // Wider than the segment test's own reach and the rounding of the crossing test.
        const double margin = 1e-6 + 1e-9 * (std::fabs(b.x0) + std::fabs(b.x1) + std::fabs(b.y0) + std::fabs(b.y1));
        b.x0 -= margin, b.y0 -= margin, b.x1 += margin, b.y1 += margin;
        b.finite = b.finite && std::isfinite(b.x0) && std::isfinite(b.x1) && std::isfinite(b.y0) && std::isfinite(b.y1);
        if (!b.finite) {
            everywhere_.push_back(i);
            continue;
        }
        if (!any) all_ = b;
        any = true;
        all_.x0 = std::min(all_.x0, b.x0), all_.x1 = std::max(all_.x1, b.x1);
        all_.y0 = std::min(all_.y0, b.y0), all_.y1 = std::max(all_.y1, b.y1);
    }
    all_.finite = any && std::isfinite(all_.x1 - all_.x0) && std::isfinite(all_.y1 - all_.y0);
    if (!all_.finite) {
        // Boxes whose spread is not a finite number are all offered everywhere.
        for (std::size_t i = 0; i < boxes_.size(); ++i)
            if (boxes_[i].finite) everywhere_.push_back(i), boxes_[i].finite = false;
        std::sort(everywhere_.begin(), everywhere_.end());
        return;
    }
    const std::size_t count = loops.size() - everywhere_.size();
    side_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count)))));
    cells_.assign(side_ * side_, {});
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        const Box& b = boxes_[i];
        if (!b.finite) continue;
        for (std::size_t r = Row(b.y0); r <= Row(b.y1); ++r)
            for (std::size_t c = Column(b.x0); c <= Column(b.x1); ++c) cells_[r * side_ + c].push_back(i);
    }
}

std::size_t V1LoopBoxes::Column(double x) const {
    const double w = all_.x1 - all_.x0;
    const double t = w > 0 ? (x - all_.x0) / w * static_cast<double>(side_) : 0.0;
    return t <= 0 ? 0 : std::min(side_ - 1, static_cast<std::size_t>(std::min(t, static_cast<double>(side_))));
}

std::size_t V1LoopBoxes::Row(double y) const {
    const double h = all_.y1 - all_.y0;
    const double t = h > 0 ? (y - all_.y0) / h * static_cast<double>(side_) : 0.0;
    return t <= 0 ? 0 : std::min(side_ - 1, static_cast<std::size_t>(std::min(t, static_cast<double>(side_))));
}

std::vector<std::size_t> V1LoopBoxes::Finish(std::vector<std::size_t> found, std::size_t except) const {
    found.insert(found.end(), everywhere_.begin(), everywhere_.end());
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    found.erase(std::remove(found.begin(), found.end(), except), found.end());
    return found;
}

std::vector<std::size_t> V1LoopBoxes::Holding(double x, double y) const {
    std::vector<std::size_t> found;
    if (all_.finite && x >= all_.x0 && x <= all_.x1 && y >= all_.y0 && y <= all_.y1)
        for (std::size_t i : cells_[Row(y) * side_ + Column(x)]) {
            const Box& b = boxes_[i];
            if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) found.push_back(i);
        }
    return Finish(std::move(found), boxes_.size());
}

std::vector<std::size_t> V1LoopBoxes::Meeting(std::size_t a) const {
    std::vector<std::size_t> found;
    const Box& m = boxes_[a];
    if (!m.finite) {
        for (std::size_t i = 0; i < boxes_.size(); ++i) found.push_back(i);
        return Finish(std::move(found), a);
    }
    for (std::size_t r = Row(m.y0); r <= Row(m.y1); ++r)
        for (std::size_t c = Column(m.x0); c <= Column(m.x1); ++c)
            for (std::size_t i : cells_[r * side_ + c]) {
                const Box& b = boxes_[i];
                if (b.x0 <= m.x1 && m.x0 <= b.x1 && b.y0 <= m.y1 && m.y0 <= b.y1) found.push_back(i);
            }
    return Finish(std::move(found), a);
}
