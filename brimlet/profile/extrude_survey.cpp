/*
 * Turns sketch loops into polygons and rays into ranked faces. ReadPoint2 feeds
 * SampleSketchEntity2D, which feeds ChainLoopToPolygon; the resulting point lists have the form
 * PointInPolygons tests a section point against. On the solid's side, CastSectionRays gathers the
 * surfaces met by a bundle of rays, and a surface id found there can be given to
 * SurfaceNormalAtPoint. The functions share no state, so the only order is that of the data.
 */
#include "brimlet/profile/extrude_survey.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/json_util.h"
#include "platform/math_constants.h"

using nlohmann::json;

namespace zelto {

namespace {
double NumberOr(const json& e, const char* key, double fallback) {
    auto it = e.find(key);
    return (it != e.end() && it->is_number()) ? it->get<double>() : fallback;
}

// Writes n + 1 points with both ends included, so over a full turn the last point repeats the
// first up to rounding. An a1 below a0 walks clockwise.
void SampleCircle(double cx, double cy, double r, double a0, double a1, int n, std::vector<double>* xs,
                  std::vector<double>* ys) {
    for (int i = 0; i <= n; ++i) {
        const double a = a0 + i * (a1 - a0) / n;
        xs->push_back(cx + r * std::cos(a));
        ys->push_back(cy + r * std::sin(a));
    }
}

}  // namespace

bool ReadPoint2(const json& value, double* x, double* y) {
    if (value.is_array() && value.size() >= 2 && value[0].is_number() && value[1].is_number()) {
        *x = value[0].get<double>();
        *y = value[1].get<double>();
        return true;
    }
    if (value.is_object()) {
        auto px = value.find("x");
        auto py = value.find("y");
        if (px != value.end() && py != value.end() && px->is_number() && py->is_number()) {
            *x = px->get<double>();
            *y = py->get<double>();
            return true;
        }
    }
    return false;
}

bool SampleSketchEntity2D(const json& entity, std::vector<double>* xs, std::vector<double>* ys) {
    xs->clear();
    ys->clear();
    if (!entity.is_object()) return false;
    const std::string type = JsonGetStringOr(entity, "type", "");
    if (type == "line") {
        xs->push_back(NumberOr(entity, "x1", 0));
        ys->push_back(NumberOr(entity, "y1", 0));
        xs->push_back(NumberOr(entity, "x2", 0));
        ys->push_back(NumberOr(entity, "y2", 0));
        return true;
    }
    if (type == "arc" || type == "circle") {
        double cx, cy;
        auto c = entity.find("center");
        if (c == entity.end() || !ReadPoint2(*c, &cx, &cy)) return false;
        const double r = NumberOr(entity, "radius", 0);
        if (!(r > 0)) return false;
        if (type == "circle") {
            SampleCircle(cx, cy, r, 0, kTwoPi, 96, xs, ys);
            return true;
        }
        double sx, sy, ex, ey;
        auto s = entity.find("start");
        auto e = entity.find("end");
        if (s == entity.end() || e == entity.end() || !ReadPoint2(*s, &sx, &sy) || !ReadPoint2(*e, &ex, &ey))
            return false;
        const double a0 = std::atan2(sy - cy, sx - cx);
        double a1 = std::atan2(ey - cy, ex - cx);
        auto sw = entity.find("sweep");
        const bool clockwise = sw != entity.end() && sw->is_boolean() && sw->get<bool>();
        // atan2 gives angles within one turn, so the end angle is moved by whole turns until it
        // lies on the sweep's side of the start. From 170 to -170 degrees, counterclockwise makes
        // the end 190 (an arc of 20), while clockwise keeps -170 (an arc of 340). Equal start and
        // end become a full turn.
        if (clockwise)
            while (a1 >= a0 - 1e-12) a1 -= kTwoPi;
        else
            while (a0 + 1e-12 >= a1) a1 += kTwoPi;
        SampleCircle(cx, cy, r, a0, a1, 64, xs, ys);
        return true;
    }
    if (type == "spline") {
        std::string key = "controlPoints";
        // splineType doubles as the name of the field that holds the points. They are used as the
        // polyline itself; no curve is evaluated between them.
        if (auto st = entity.find("splineType"); st != entity.end() && st->is_string()) key = st->get<std::string>();
        auto pts = entity.find(key);
        if (pts == entity.end() || !pts->is_array() || pts->size() < 2) return false;
        for (const json& p : *pts) {
            double x, y;
            if (!ReadPoint2(p, &x, &y)) {
                xs->clear();
                ys->clear();
                return false;
            }
            xs->push_back(x);
            ys->push_back(y);
        }
        return true;
    }
    return false;
}

// The gap between the last and the first point isn't measured here; PointInPolygons joins the two
// by itself. On false the outputs may still hold the pieces chained so far, so they count only
// after true.
bool ChainLoopToPolygon(const json& loopEntities, std::vector<double>* xs, std::vector<double>* ys) {
    xs->clear();
    ys->clear();
    if (!loopEntities.is_array() || loopEntities.empty()) return false;
    bool first = true;
    size_t firstPieceSize = 0;
    for (const json& e : loopEntities) {
        std::vector<double> px, py;
        if (!SampleSketchEntity2D(e, &px, &py) || px.size() < 2) return false;
        if (!first) {
            auto near = [&](size_t i) {
                // The sum of both coordinate gaps is compared, not the distance. xs and ys are
                // read at each call, so once the first piece has been turned the same test sees
                // its new end.
                return std::fabs(px[i] - xs->back()) + std::fabs(py[i] - ys->back()) <= 0.0015;
            };
            // A loop walk may leave its first entity through that entity's start: the first piece then runs
            // backwards and is turned once, so that the loop still chains.
            if (xs->size() == firstPieceSize && !near(0) && !near(px.size() - 1)) {
                std::reverse(xs->begin(), xs->end());
                std::reverse(ys->begin(), ys->end());
            }
            if (!near(0)) {
                if (!near(px.size() - 1)) return false;
                std::reverse(px.begin(), px.end());
                std::reverse(py.begin(), py.end());
            }
        }
        // The joint is already the polygon's last point, so later pieces skip their first one.
        // After the line (0,0)-(4,0), the line (4,3)-(4,0) is reversed and adds only (4,3).
        for (size_t i = first ? 0 : 1; i < px.size(); ++i) {
            xs->push_back(px[i]);
            ys->push_back(py[i]);
        }
        if (first) firstPieceSize = xs->size();
        first = false;
    }
    return xs->size() >= 3;
}

bool PointInPolygons(const std::vector<SectionPolygon>& polygons, double u, double v) {
    bool inside = false;
    for (const SectionPolygon& p : polygons) {
        const size_t n = std::min(p.xs.size(), p.ys.size());
        if (n < 3) continue;
        bool in = false;
        // An edge counts when its ends lie on different sides of v and it crosses to the right of
        // u. The same strict comparison at both ends counts a vertex passed through once and
        // leaves out horizontal edges, which keeps the divisor off zero.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            if ((p.ys[i] > v) != (p.ys[j] > v) &&
                (p.xs[j] - p.xs[i]) * (v - p.ys[i]) / (p.ys[j] - p.ys[i]) + p.xs[i] > u)
                in = !in;
        }
        // Each polygon that holds the point flips the result. For a square from 0 to 4 with a hole
        // from 1 to 3, (2,2) lies in both and ends up outside, (0.5,2) lies in one and is inside.
        inside = inside != in;
    }
    return inside;
}

void CastSectionRays(ProSolid solid, const std::vector<std::array<double, 3>>& origins, const double direction[3],
                     std::vector<RayHitCandidate>* candidates) {
    candidates->clear();
    std::map<int, RayHitCandidate> bySurface;
    for (const auto& o : origins) {
        ProRay ray;
        for (int i = 0; i < 3; ++i) {
            ray.start_point[i] = o[i];
            ray.dir_vector[i] = direction[i];
        }
        ProSelection* selections = nullptr;
        int count = 0;
        if (ProSolidRayIntersectionCompute(solid, -1.0, &ray, &selections, &count) != PRO_TK_NO_ERROR || !selections)
            continue;
        std::set<int> metOnThisRay;
        for (int k = 0; k < count; ++k) {
            ProModelitem item{};
            Pro3dPnt p;
            if (ProSelectionModelitemGet(selections[k], &item) == PRO_TK_NO_ERROR && item.type == PRO_SURFACE &&
                ProSelectionPoint3dGet(selections[k], p) == PRO_TK_NO_ERROR) {
                // A projection on direction, so it is a true length only if the caller passes a
                // unit vector; the 0.05 limit depends on that too.
                const double depth =
                    (p[0] - o[0]) * direction[0] + (p[1] - o[1]) * direction[1] + (p[2] - o[2]) * direction[2];
                if (depth > 0.05) {
                    auto [it, created] = bySurface.emplace(item.id, RayHitCandidate());
                    if (created) it->second.surfaceId = item.id;
                    // hits counts rays, not crossings: a ray that meets one cylinder at depths 5
                    // and 9 adds one hit and offers 5 as the nearest depth.
                    if (metOnThisRay.insert(item.id).second) ++it->second.hits;
                    if (depth < it->second.nearestDepth) {
                        it->second.nearestDepth = depth;
                        for (int i = 0; i < 3; ++i) it->second.nearestPoint[i] = p[i];
                    }
                }
            }
            ProSelectionFree(&selections[k]);
        }
        ProArrayFree(reinterpret_cast<ProArray*>(&selections));
    }
    for (const auto& entry : bySurface) candidates->push_back(entry.second);
    // The map hands the candidates over in ascending surface id, and the stable sort keeps that
    // order between equal hits and depths, so ties don't depend on the order of the rays.
    std::stable_sort(candidates->begin(), candidates->end(), [](const RayHitCandidate& a, const RayHitCandidate& b) {
        if (a.hits != b.hits) return a.hits > b.hits;
        return a.nearestDepth < b.nearestDepth;
    });
}

bool SurfaceNormalAtPoint(ProSolid solid, int surfaceId, const double point[3], double normal[3], int* type) {
    ProSurface surface = nullptr;
    if (ProSurfaceInit(solid, surfaceId, &surface) != PRO_TK_NO_ERROR || !surface) return false;
    Pro3dPnt p = {point[0], point[1], point[2]};
    ProUvParam uv;
    if (ProSurfaceParamEval(solid, surface, p, uv) != PRO_TK_NO_ERROR) return false;
    Pro3dPnt xyz;
    ProVector d1[2], d2[3], n;
    if (ProSurfaceXyzdataEval(surface, uv, xyz, d1, d2, n) != PRO_TK_NO_ERROR) return false;
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len > 1e-12)) return false;
    int surfaceType = -3;
    double sense = 1.0;
    ProGeomitemdata* data = nullptr;
    if (ProSurfaceDataGet(surface, &data) == PRO_TK_NO_ERROR && data) {
        if (data->p_surface_data) {
            surfaceType = data->p_surface_data->type;
            // The evaluated normal follows the surface's parameters, so an orientation of -1 turns
            // it round. If the data can't be read, the sense stays 1 and the call still succeeds.
            if (data->p_surface_data->orient == -1) sense = -1.0;
        }
        ProGeomitemdataFree(&data);
    }
    for (int i = 0; i < 3; ++i) normal[i] = sense * n[i] / len;
    if (type) *type = surfaceType;
    return true;
}

}  // namespace zelto
