// Rewrite passes of rotate nodes: the axis taken from a marker line of the sketch, and an open section closed
// along the axis.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_pass_util.h"
#include "legacy_v1/v1_passes.h"
#include "legacy_v1/v1_state.h"

using namespace v1pass;

// ---- Rotate axis from a marker line ----------------------------------------------------------------------

namespace {

// Matches by prefix: the first 19 characters are compared, so "rotate_extrude_axis_2" is a marker
// too. All four coordinates must be present, because TakeMarkers reads them without a default.
bool IsAxisMarker(const nlohmann::json& g) {
    if (!g.is_object() || StringOr(g, "type") != "line") return false;
    const std::string id = StringOr(g, "id");
    if (id.size() < 19 || id.compare(0, 19, "rotate_extrude_axis") != 0) return false;
    return g.contains("x1") && g.contains("y1") && g.contains("x2") && g.contains("y2");
}

// Strips the markers from the sketch. Each one that has a length rewrites the rotate's axis, so
// with several the last stands; one without length is removed and leaves the axis alone. k moves
// on only past geometry that is kept, because an erase brings the next element to k.
void TakeMarkers(nlohmann::json& rotate, nlohmann::json& sketch, const std::string& sketchId) {
    nlohmann::json& geometries = sketch["geometries"];
    const std::string rotateId = StringOr(rotate, "id");
    for (std::size_t k = 0; k < geometries.size();) {
        nlohmann::json& g = geometries[k];
        if (!IsAxisMarker(g)) {
            ++k;
            continue;
        }
        const std::string markerId = StringOr(g, "id");
        const Frame3 f = SketchFrame(sketch);
        const double x1 = g["x1"].get<double>(), y1 = g["y1"].get<double>();
        const double x2 = g["x2"].get<double>(), y2 = g["y2"].get<double>();
        double p[3], d[3];
        for (int i = 0; i < 3; ++i) {
            p[i] = f.o[i] + x1 * f.x[i] + y1 * f.y[i];
            // The frame's origin is left out here: d is the difference of two points, and p alone
            // carries the position.
            d[i] = (x2 - x1) * f.x[i] + (y2 - y1) * f.y[i];
        }
        const double length = std::sqrt(Dot3(d, d));
        const auto axis = rotate.find("axis");
        const bool hasAxis = axis != rotate.end() && axis->is_object();
        if (length > 1e-12) {
            // The old axis is compared for the log alone; the marker replaces it whatever the
            // outcome.
            if (hasAxis) {
                const double ad[3] = {NumberOr(*axis, "dx", 0.0), NumberOr(*axis, "dy", 0.0),
                                      NumberOr(*axis, "dz", 0.0)};
                const double a[3] = {NumberOr(*axis, "x", 0.0), NumberOr(*axis, "y", 0.0), NumberOr(*axis, "z", 0.0)};
                // These values reach the log unchanged when the old axis has no direction, so a
                // distance of -1 there means that none could be measured.
                double cosine = 0, dist = -1;
                const double al = std::sqrt(Dot3(ad, ad));
                if (al > 1e-12) {
                    const double u[3] = {ad[0] / al, ad[1] / al, ad[2] / al};
                    cosine = Dot3(u, d) / length;
                    const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
                    const double along = Dot3(u, w);
                    // What is left of w after its part along the old axis is the sideways gap.
                    // With a at the origin, u = (0, 0, 1) and p = (3, 4, 7), along is 7, perp is
                    // (3, 4, 0) and dist is 5.
                    const double perp[3] = {w[0] - along * u[0], w[1] - along * u[1], w[2] - along * u[2]};
                    dist = std::sqrt(Dot3(perp, perp));
                }
                // The inner absolute value lets an axis pointing the opposite way count as the
                // same line.
                if (al <= 1e-12 || std::fabs(std::fabs(cosine) - 1) > 1e-6 || dist > 0.001)
                    V1Log(
                        "[rotate] %s：rotate.axis 与草图 %s 的轴标记线不是同一根轴（离轴 %.4f，方向余弦 %.6f）—— 以标记线为准",
                        rotateId.c_str(), sketchId.c_str(), dist, cosine);
            }
            // The whole axis object is replaced. Its point is the marker's first end and its unit
            // direction runs from the first end to the second, so swapping the ends would reverse
            // the sense of rotation.
            rotate["axis"] = {{"x", p[0]},           {"y", p[1]},           {"z", p[2]},
                              {"dx", d[0] / length}, {"dy", d[1] / length}, {"dz", d[2] / length}};
            V1Log("[rotate] %s：轴取草图 %s 里的轴标记线 %s -> 过 (%.4f, %.4f, %.4f) 方向 (%.4f, %.4f, %.4f)",
                  rotateId.c_str(), sketchId.c_str(), markerId.c_str(), p[0], p[1], p[2], d[0] / length, d[1] / length,
                  d[2] / length);
        }
        V1Log("[rotate] 草图 %s 的轴标记线 %s 不进截面（轴另建基准轴，标记线留在截面里会被当成轮廓）", sketchId.c_str(),
              markerId.c_str());
        geometries.erase(geometries.begin() + static_cast<long>(k));
    }
}

}  // namespace

void V1PassRotateAxisFromMarker(nlohmann::json& document) {
    nlohmann::json* sequences = SequencesOf(document);
    if (!sequences) return;
    for (std::size_t r = 0; r < sequences->size(); ++r) {
        nlohmann::json& rotate = (*sequences)[r];
        if (!rotate.is_object() || rotate.value("type", nlohmann::json("")) != "rotate") continue;
        const auto sketches = rotate.find("sketches");
        if (sketches == rotate.end() || !sketches->is_array()) continue;
        V1GuardedRewrite(document, "旋转轴标记线", V1NodeIdOf(rotate), [&] {
            nlohmann::json& seq = document["sequences"];
            nlohmann::json& rot = seq[r];
            // A copy, since TakeMarkers writes to rot while the names are being walked.
            const nlohmann::json names = rot["sketches"];
            for (const nlohmann::json& name : names) {
                if (!name.is_string()) continue;
                const std::string sketchId = name.get<std::string>();
                // Scans the whole sequence, so a sketch placed after the rotate is found as well.
                for (nlohmann::json& sketch : seq) {
                    if (!sketch.is_object() || StringOr(sketch, "id") != sketchId) continue;
                    if (!sketch.contains("geometries") || !sketch["geometries"].is_array()) continue;
                    TakeMarkers(rot, sketch, sketchId);
                }
            }
        });
    }
}

// ---- Closing open rotate sections along the axis ---------------------------------------------------------

namespace {

bool IsConstructionGeometry(const nlohmann::json& g) {
    return BoolOr(g, "construction", false) || BoolOr(g, "isConstruction", false);
}

// Looks for exactly two loose ends among the section's lines and arcs and, if both lie on the axis
// through A along u, joins them by a line. u must be a unit vector, as the angle test against the
// sketch normal depends on it. In any other case the sketch is left as it is.
void CloseSection(const nlohmann::json& rotate, nlohmann::json& sketch, const std::string& sketchId, const double* A,
                  const double* u) {
    std::vector<Point2> ends;
    // The largest coordinate met, but at least 1, so that tolerances grow with the section: a
    // coordinate of 200 makes tol 2e-4 and the allowed distance from the axis 2e-3.
    double scale = 1.0;
    const auto widen = [&](double v) { scale = std::max(scale, std::fabs(v)); };
    for (const nlohmann::json& g : sketch["geometries"]) {
        if (!g.is_object() || IsConstructionGeometry(g)) continue;
        const std::string type = StringOr(g, "type");
        // These have no ends that another edge could join, so they do not affect the search for a
        // gap.
        if (type == "circle" || type == "ellipse" || type == "vertex" || type == "point") continue;
        if (type == "line" && g.contains("x1") && g.contains("y1") && g.contains("x2") && g.contains("y2")) {
            const double x1 = g["x1"].get<double>(), y1 = g["y1"].get<double>();
            const double x2 = g["x2"].get<double>(), y2 = g["y2"].get<double>();
            ends.push_back({x1, y1});
            ends.push_back({x2, y2});
            for (double v : {x1, y1, x2, y2}) widen(v);
            continue;
        }
        double sx, sy, ex, ey;
        if (type == "arc" && g.contains("start") && g.contains("end") && V1ReadPointXY(g["start"], &sx, &sy) &&
            V1ReadPointXY(g["end"], &ex, &ey)) {
            ends.push_back({sx, sy});
            ends.push_back({ex, ey});
            for (double v : {sx, sy, ex, ey}) widen(v);
            continue;
        }
        // Reached for a curve whose ends cannot be read here. Without them the loose ends cannot
        // be told, so the whole section is given up.
        return;
    }
    if (ends.size() < 2) return;
    const double tol = scale * 1e-6;
    std::vector<Point2> free;
    for (const Point2& p : ends) {
        // The count includes the point itself, so 1 means that no other end meets it. Lines (0,
        // 0)-(5, 0), (5, 0)-(5, 10) and (5, 10)-(0, 10) leave (0, 0) and (0, 10) free.
        int near = 0;
        for (const Point2& q : ends)
            if (std::fabs(p.x - q.x) <= tol && std::fabs(p.y - q.y) <= tol) ++near;
        if (near == 1) free.push_back(p);
    }
    // No free end means the section is closed already; more than two mean several gaps, which one
    // line could not close.
    if (free.size() != 2) return;
    const Frame3 f = SketchFrame(sketch);
    if (std::fabs(Dot3(u, f.z)) > 1e-6) return;
    const double rel[3] = {A[0] - f.o[0], A[1] - f.o[1], A[2] - f.o[2]};
    // The axis is brought into sketch coordinates, where the ends are given: (ax, ay) is its point
    // and (vx, vy) its direction.
    const double ax = Dot3(f.x, rel), ay = Dot3(f.y, rel);
    const double vx = Dot3(f.x, u), vy = Dot3(f.y, u);
    const double l = std::hypot(vx, vy);
    if (l < 1e-9) return;
    // Signed distance from the axis by a 2D cross product. For an axis through (0, 0) along (0,
    // 1), the point (3, 7) gives (3 * 1 - 7 * 0) / 1 = 3.
    const auto distance = [&](const Point2& p) { return ((p.x - ax) * vy - (p.y - ay) * vx) / l; };
    const Point2 e0 = free[0], e1 = free[1];
    if (std::fabs(distance(e0)) > scale * 1e-5 || std::fabs(distance(e1)) > scale * 1e-5) return;
    if (std::fabs(e0.x - e1.x) <= tol && std::fabs(e0.y - e1.y) <= tol) return;
    // With this line in place no end is free, so another rotate using the same sketch finds it
    // closed and adds nothing.
    sketch["geometries"].push_back(
        {{"type", "line"}, {"id", sketchId + "_axis_close"}, {"x1", e0.x}, {"y1", e0.y}, {"x2", e1.x}, {"y2", e1.y}});
    V1Log(
        "[rotate] %s：草图 %s 是开口截面、两端都在旋转轴上，沿轴补一条封口线 (%.4f, %.4f)-(%.4f, %.4f)（Creo 6～12 不收开口的旋转截面）",
        StringOr(rotate, "id").c_str(), sketchId.c_str(), e0.x, e0.y, e1.x, e1.y);
}

// True when a node other than a rotate uses the sketch. The closing line would change that node's
// section too, so the pass leaves such a sketch alone.
bool SketchIsShared(const nlohmann::json& sequences, const std::string& sketchId) {
    for (const nlohmann::json& node : sequences) {
        if (!node.is_object() || StringOr(node, "type") == "rotate") continue;
        const auto sketches = node.find("sketches");
        if (sketches == node.end() || !sketches->is_array()) continue;
        for (const nlohmann::json& s : *sketches)
            if (s.is_string() && s.get<std::string>() == sketchId) return true;
    }
    return false;
}

}  // namespace

void V1PassCloseRotateSections(nlohmann::json& document) {
    nlohmann::json* sequences = SequencesOf(document);
    if (!sequences) return;
    for (std::size_t r = 0; r < sequences->size(); ++r) {
        const nlohmann::json& rotate = (*sequences)[r];
        if (!rotate.is_object() || rotate.value("type", nlohmann::json("")) != "rotate") continue;
        const auto axis = rotate.find("axis");
        const auto sketches = rotate.find("sketches");
        if (axis == rotate.end() || !axis->is_object() || sketches == rotate.end() || !sketches->is_array()) continue;
        V1GuardedRewrite(document, "旋转截面封口", V1NodeIdOf(rotate), [&] {
            nlohmann::json& seq = document["sequences"];
            const nlohmann::json rot = seq[r];
            const nlohmann::json& ax = rot["axis"];
            const double A[3] = {NumberOr(ax, "x", 0.0), NumberOr(ax, "y", 0.0), NumberOr(ax, "z", 0.0)};
            double u[3] = {NumberOr(ax, "dx", 0.0), NumberOr(ax, "dy", 0.0), NumberOr(ax, "dz", 0.0)};
            const double length = std::sqrt(Dot3(u, u));
            if (length < 1e-12) return;
            // Normalised here because CloseSection relies on unit length; an axis with no
            // direction has already ended the rewrite.
            for (double& c : u) c /= length;
            for (const nlohmann::json& name : rot["sketches"]) {
                if (!name.is_string()) continue;
                const std::string sketchId = name.get<std::string>();
                if (SketchIsShared(seq, sketchId)) continue;
                for (nlohmann::json& sketch : seq) {
                    if (!sketch.is_object() || StringOr(sketch, "id") != sketchId) continue;
                    if (!sketch.contains("geometries") || !sketch["geometries"].is_array()) continue;
                    CloseSection(rot, sketch, sketchId, A, u);
                }
            }
        });
    }
}
