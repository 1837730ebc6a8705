// The rewrite passes of a v1 part document run in their fixed order before any node is built; the guard
// that keeps a node whose values have the wrong JSON type as it was; the key normalisation and the merge of
// co-circular arcs.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_number.h"
#include "legacy_v1/v1_pass_util.h"
#include "legacy_v1/v1_passes.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_builders.h"

using namespace v1pass;

namespace {

// Appends one entry to "passNotes" in the global report and creates that array on first use, so
// the key is missing when this run added no note. The guards below call it after putting back what
// the step changed, and the exception text becomes "what".
void Note(const char* pass, const std::string& nodeId, const std::exception& e) {
    V1Log("[part] ★ 改写 %s 时节点 %s 的键类型不对（%s）—— 该节点保持原样，其它节点照常改写", pass, nodeId.c_str(),
          e.what());
    if (!g_v1Report.contains("passNotes")) g_v1Report["passNotes"] = nlohmann::json::array();
    g_v1Report["passNotes"].push_back({{"pass", pass}, {"id", nodeId}, {"what", e.what()}});
}

}  // namespace

// Checks the type before reading, so it cannot throw on a malformed node. The guards depend on
// that, because they call it from inside their catch blocks.
std::string V1NodeIdOf(const nlohmann::json& node) {
    if (!node.is_object()) return std::string();
    const auto it = node.find("id");
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Copies the whole "sequences" array before the step, which costs more than the single-node guard
// but covers steps that add, remove or change several nodes. The copy is taken outside the try, so
// document must already be an object. After a rollback the elements are the saved ones, so
// references to nodes taken earlier are dead. Exceptions other than JSON errors and V1FieldError
// pass through without a rollback.
bool V1GuardedRewrite(nlohmann::json& document, const char* pass, const std::string& nodeId,
                      const std::function<void()>& step) {
    nlohmann::json saved = document["sequences"];
    try {
        step();
        return true;
    } catch (const nlohmann::json::exception& e) {
        document["sequences"] = std::move(saved);
        Note(pass, nodeId, e);
        return false;
    } catch (const V1FieldError& e) {
        document["sequences"] = std::move(saved);
        Note(pass, nodeId, e);
        return false;
    }
}

// Whatever the step stored in captured variables before it threw stays there, so a caller must
// drop those values when this returns false.
bool V1GuardedRead(const char* pass, const std::string& nodeId, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const nlohmann::json::exception& e) {
        Note(pass, nodeId, e);
        return false;
    } catch (const V1FieldError& e) {
        Note(pass, nodeId, e);
        return false;
    }
}

// Only the given node is copied, so the step must not touch its siblings: a change made there
// would survive the rollback.
bool V1GuardedNodeRewrite(nlohmann::json& node, const char* pass, const std::function<void()>& step) {
    nlohmann::json saved = node;
    try {
        step();
        return true;
    } catch (const nlohmann::json::exception& e) {
        // The node is restored in place, so a caller looping over the array can keep its
        // reference. It comes before the note so that the id is read from the original contents,
        // even if the step had altered "id".
        node = std::move(saved);
        Note(pass, V1NodeIdOf(node), e);
        return false;
    } catch (const V1FieldError& e) {
        node = std::move(saved);
        Note(pass, V1NodeIdOf(node), e);
        return false;
    }
}

// Both coordinates are checked before either is written, so x and y keep the caller's values on
// false. Further array elements are ignored: [1, 2, 3] gives 1 and 2.
bool V1ReadPointXY(const nlohmann::json& value, double* x, double* y) {
    if (value.is_object()) {
        const auto px = value.find("x");
        const auto py = value.find("y");
        if (px == value.end() || py == value.end() || !px->is_number() || !py->is_number()) return false;
        *x = px->get<double>();
        *y = py->get<double>();
        return true;
    }
    if (value.is_array() && value.size() >= 2 && value[0].is_number() && value[1].is_number()) {
        *x = value[0].get<double>();
        *y = value[1].get<double>();
        return true;
    }
    return false;
}

// An empty id matches the first object that has no "id" at all. An "id" of another type makes
// value throw a JSON type error.
int V1FindNodeIndexById(const nlohmann::json& sequences, const std::string& id) {
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const nlohmann::json& node = sequences[i];
        if (node.is_object() && node.value("id", std::string()) == id) return static_cast<int>(i);
    }
    return -1;
}

// Counts nodes, not occurrences: a node naming the id three times adds one. The search covers
// nested values and keys alike, so a reference is found wherever it sits in the node.
int V1CountIdReferences(const nlohmann::json& sequences, const std::string& id,
                        const std::vector<std::string>& excluded) {
    // The quotes make the match exact, so "e1" is not found inside "e12".
    const std::string quoted = "\"" + id + "\"";
    int count = 0;
    for (const nlohmann::json& node : sequences) {
        if (!node.is_object()) continue;
        const std::string own = node.value("id", std::string());
        if (own == id || std::find(excluded.begin(), excluded.end(), own) != excluded.end()) continue;
        nlohmann::json copy = node;
        copy.erase("id");
        // The replace handler keeps dump from throwing on text that is not valid UTF-8.
        if (copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).find(quoted) != std::string::npos)
            ++count;
    }
    return count;
}

// ---- Centre and position keys ----------------------------------------------------------------------------

void V1PassNormaliseCenterKeys(nlohmann::json& document) {
    nlohmann::json* sequences = SequencesOf(document);
    if (!sequences) return;
    int rewrites = 0;
    for (nlohmann::json& node : *sequences) {
        if (!node.is_object() || !node.contains("geometries") || !node["geometries"].is_array()) continue;
        // Counted per node and added to the total only when the guard succeeds, since a rollback
        // also undoes these rewrites.
        int local = 0;
        const bool ok = V1GuardedNodeRewrite(node, "圆心键补写", [&] {
            for (nlohmann::json& g : node["geometries"]) {
                if (!g.is_object()) continue;
                const std::string type = StringOr(g, "type");
                if (type == "vertex") {
                    // A numeric "x" marks the vertex as already readable, so its own coordinates
                    // win over "position".
                    if (IsNumberMember(g, "x")) continue;
                    const auto position = g.find("position");
                    if (position == g.end() || !position->is_object()) continue;
                    const double x = NumberOr(*position, "x", 0.0), y = NumberOr(*position, "y", 0.0);
                    g["x"] = x;
                    g["y"] = y;
                    ++local;
                } else if (type == "circle" || type == "arc" || type == "ellipse" || type == "ellipseArc") {
                    const auto center = g.find("center");
                    // An existing "center" object wins; "cx" and "cy" are used only without one,
                    // and stay in the geometry afterwards.
                    if (center != g.end() && center->is_object()) continue;
                    if (!IsNumberMember(g, "cx") || !IsNumberMember(g, "cy")) continue;
                    g["center"] = {{"x", g["cx"].get<double>()}, {"y", g["cy"].get<double>()}};
                    ++local;
                }
            }
        });
        if (ok) rewrites += local;
    }
    if (rewrites > 0) V1Log("[part] 圆心 cx/cy、点 position 写法补成引擎读的键：%d 处", rewrites);
}

// ---- Co-circular arcs ------------------------------------------------------------------------------------

namespace {

// An arc stored in counter-clockwise direction whatever its "sweep" was: p0 is where it begins, p1
// where it ends, and span the positive angle between them in radians. index is its place in the
// geometries array, and used marks arcs already taken into a run.
struct ArcRecord {
    std::size_t index = 0;
    double cx = 0, cy = 0, r = 0;
    double start = 0, span = 0;
    double p0x = 0, p0y = 0, p1x = 0, p1y = 0;
    bool used = false;
};

double PointCoord(const nlohmann::json& point, const char* key) { return NumberOr(point, key, 0.0); }

int V1CountEndpointsNear(const std::vector<Point2>& points, double x, double y, double tolerance) {
    int n = 0;
    for (const Point2& p : points)
        if (std::hypot(p.x - x, p.y - y) <= tolerance) ++n;
    return n;
}

// Merges one sketch's runs; the number of pieces merged and of full circles made.
void MergeSketchArcs(nlohmann::json& geometries, int& merged, int& circles) {
    // Works in three stages: collect the arcs that may merge, collect the end points of the open
    // curves, then grow a run from each unused arc in both directions. The array keeps its size
    // until the end, so the stored indices stay valid.
    std::vector<ArcRecord> records;
    for (std::size_t i = 0; i < geometries.size(); ++i) {
        const nlohmann::json& g = geometries[i];
        if (!g.is_object() || StringOr(g, "type") != "arc") continue;
        const auto c = g.find("center"), s = g.find("start"), e = g.find("end");
        if (c == g.end() || s == g.end() || e == g.end() || !c->is_object() || !s->is_object() || !e->is_object())
            continue;
        const auto vertices = g.find("vertices");
        // An arc with a non-empty "vertices" array is never merged, but its ends still count at
        // the junctions below.
        if (vertices != g.end() && vertices->is_array() && !vertices->empty()) continue;
        ArcRecord rec;
        rec.index = i;
        rec.cx = PointCoord(*c, "x");
        rec.cy = PointCoord(*c, "y");
        const double sx = PointCoord(*s, "x"), sy = PointCoord(*s, "y");
        const double ex = PointCoord(*e, "x"), ey = PointCoord(*e, "y");
        rec.r = IsNumberMember(g, "radius") ? g["radius"].get<double>() : std::hypot(sx - rec.cx, sy - rec.cy);
        const double as = std::atan2(sy - rec.cy, sx - rec.cx), ae = std::atan2(ey - rec.cy, ex - rec.cx);
        // Without sweep the arc runs counter-clockwise from start to end; with it the ends are
        // swapped. A difference that is not positive then gains a full turn: from 170° to -170°
        // gives -340°, hence 20°. Equal ends become a whole turn.
        if (!BoolOr(g, "sweep", false)) {
            rec.start = as;
            rec.span = ae - as;
            rec.p0x = sx, rec.p0y = sy, rec.p1x = ex, rec.p1y = ey;
        } else {
            rec.start = ae;
            rec.span = as - ae;
            rec.p0x = ex, rec.p0y = ey, rec.p1x = sx, rec.p1y = sy;
        }
        while (rec.span <= 1e-12) rec.span += kTwoPi;
        records.push_back(rec);
    }
    if (records.size() < 2) return;
    // Takes in lines, splines and elliptical arcs too, so that a junction where another curve
    // meets the arcs is noticed.
    std::vector<Point2> ends;
    for (const nlohmann::json& g : geometries) {
        if (!g.is_object()) continue;
        const std::string type = StringOr(g, "type");
        if (type == "line") {
            ends.push_back({NumberOr(g, "x1", 0.0), NumberOr(g, "y1", 0.0)});
            ends.push_back({NumberOr(g, "x2", 0.0), NumberOr(g, "y2", 0.0)});
        } else if (type == "arc" || type == "ellipseArc") {
            const auto s = g.find("start"), e = g.find("end");
            if (s == g.end() || e == g.end() || !s->is_object() || !e->is_object()) continue;
            ends.push_back({PointCoord(*s, "x"), PointCoord(*s, "y")});
            ends.push_back({PointCoord(*e, "x"), PointCoord(*e, "y")});
        } else if (type == "spline") {
            const auto points = g.find("points");
            if (points == g.end() || !points->is_array() || points->empty()) continue;
            ends.push_back({PointCoord(points->front(), "x"), PointCoord(points->front(), "y")});
            ends.push_back({PointCoord(points->back(), "x"), PointCoord(points->back(), "y")});
        }
    }
    std::vector<std::size_t> removed;
    for (ArcRecord& first : records) {
        if (first.used) continue;
        first.used = true;
        std::vector<std::size_t> run = {first.index};
        double span = first.span, start = first.start;
        double sx = first.p0x, sy = first.p0y, ex = first.p1x, ey = first.p1y;
        // Scales with the radius but never drops below 1e-6: radius 50 allows 5e-5, radius 0.2
        // allows 1e-6.
        const double tol = std::max(first.r, 1.0) * 1e-6;
        // Compares with the first arc rather than the latest neighbour, so small differences
        // cannot add up along a run.
        const auto sameCircle = [&](const ArcRecord& j) {
            return std::hypot(j.cx - first.cx, j.cy - first.cy) <= tol && std::fabs(j.r - first.r) <= tol;
        };
        // Extends the run past its end, one arc per turn, until nothing fits or the span is within
        // 1e-9 of a full turn.
        for (bool grown = true; grown && span < 6.283185306179586;) {
            grown = false;
            // Exactly two ends may meet here, the run's own and the next arc's. A third, such as a
            // line ending there, stops the merge, which would otherwise remove a point that curve
            // is attached to.
            if (V1CountEndpointsNear(ends, ex, ey, tol) != 2) break;
            for (ArcRecord& j : records)
                if (!j.used && sameCircle(j) && std::hypot(j.p0x - ex, j.p0y - ey) <= tol) {
                    span += j.span;
                    ex = j.p1x, ey = j.p1y;
                    j.used = true;
                    run.push_back(j.index);
                    grown = true;
                    break;
                }
        }
        // Extends the run backwards from its start in the same way. A run that has already closed
        // skips this, as its span carries over.
        for (bool grown = true; grown && span < 6.283185306179586;) {
            grown = false;
            if (V1CountEndpointsNear(ends, sx, sy, tol) != 2) break;
            for (ArcRecord& j : records)
                if (!j.used && sameCircle(j) && std::hypot(j.p1x - sx, j.p1y - sy) <= tol) {
                    span += j.span;
                    start = j.start;
                    sx = j.p0x, sy = j.p0y;
                    j.used = true;
                    run.push_back(j.index);
                    grown = true;
                    break;
                }
        }
        (void)start;
        if (run.size() < 2) continue;
        nlohmann::json& slot = geometries[first.index];
        // Four quarter arcs add up to a full turn and end where they began, so they become a
        // circle. Both tests are needed: the span alone does not show that the ends meet.
        if (span >= 6.283184307179586 && std::hypot(ex - sx, ey - sy) <= tol) {
            nlohmann::json circle = {
                {"type", "circle"}, {"center", {{"x", first.cx}, {"y", first.cy}}}, {"radius", first.r}};
            // The circle replaces the whole object, so "id" is the only member carried over.
            if (slot.contains("id")) circle["id"] = slot["id"];
            slot = circle;
            ++circles;
        } else {
            // The merged arc reuses the first arc's object and keeps its other members. Its ends
            // are in counter-clockwise order, so "sweep" must be false even if the original had
            // true.
            slot["start"] = {{"x", sx}, {"y", sy}};
            slot["end"] = {{"x", ex}, {"y", ey}};
            slot["sweep"] = false;
            // Pieces of 90° and 120° make 210°, a large arc; 90° and 60° make 150°, which is not.
            slot["largeArc"] = span > kTwoPi / 2;
            slot["radius"] = first.r;
        }
        merged += static_cast<int>(run.size()) - 1;
        removed.insert(removed.end(), run.begin() + 1, run.end());
    }
    // Erasing from the highest index down keeps the remaining indices right.
    std::sort(removed.rbegin(), removed.rend());
    for (std::size_t index : removed) geometries.erase(geometries.begin() + static_cast<long>(index));
}

}  // namespace

void V1PassMergeCoCircularArcs(nlohmann::json& document) {
    nlohmann::json* sequences = SequencesOf(document);
    if (!sequences) return;
    int merged = 0, circles = 0;
    for (nlohmann::json& node : *sequences) {
        // The JSON default lets a "type" that is not a string compare as unequal instead of
        // throwing outside the guard.
        if (!node.is_object() || node.value("type", nlohmann::json("")) != "sketch") continue;
        if (!node.contains("geometries") || !node["geometries"].is_array()) continue;
        int m = 0, c = 0;
        if (V1GuardedNodeRewrite(node, "同圆弧并段", [&] { MergeSketchArcs(node["geometries"], m, c); })) {
            merged += m;
            circles += c;
        }
    }
    if (merged > 0) V1Log("[part] 同圆首尾相接的弧并段：并掉 %d 段，其中 %d 处并成整圆", merged, circles);
}

void V1RunRewritePasses(nlohmann::json& document) {
    // Must come before the arc merge, which reads only "center" and would pass over arcs that give
    // just "cx" and "cy".
    V1PassNormaliseCenterKeys(document);
    V1PassMergeCoCircularArcs(document);
    V1PassRotateAxisFromMarker(document);
    V1PassCloseRotateSections(document);
    V1PassBooleanChainToExtrude(document);
    // This list is global, so entries from an earlier document are dropped before the mirror pass
    // runs.
    g_v1ExpandedMirrors.clear();
    V1PassExpandPartialMirror(document);
    V1PassLoftToCone(document);
    V1PassSplitTouchingLoops(document);
    V1PassDedupNodeNames(document);
}
