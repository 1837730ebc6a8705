/*
 * Finds the edge or face of a solid that a geometric selector describes. Candidates come from the
 * selector's parent feature when it yields some, otherwise from the whole solid, and the lowest
 * score wins: distance from the locating point plus penalties for differing properties. While a
 * SolidItemsKept is in force, whole-solid lists are reused and a grid narrows scoring to items
 * whose bounds come near the point. Such a store is not refreshed when the solid changes, so it
 * has to be dropped then. An uncertain edge pick can be refused, while an uncertain face pick is
 * only flagged.
 */
#include "brimlet/refs/topo_ref.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "common/engine_log.h"
#include "common/surface_probe.h"
#include "common/vec3.h"

namespace zelto {

namespace {

constexpr double kMaxPickDistance = 5.0;   // candidates farther from the locating point are not scored
constexpr double kAmbiguityGap = 0.5;      // a runner-up closer than this makes the pick uncertain
constexpr double kOnEdgeDistance = 0.02;   // a locating point this close lies on the edge
constexpr double kDecisiveRunnerUp = 0.1;  // ... and a runner-up this far is not a real rival

std::string RadiusText(bool has, double r) { return has ? StringPrintf("%.6f", r) : std::string("无"); }

// Adds the edge once by id; an edge whose id cannot be read goes in unchecked.
void AddEdgeOnce(EdgeCandidateBag& bag, ProEdge edge) {
    int id = 0;
    if (ProEdgeIdGet(edge, &id) == PRO_TK_NO_ERROR) {
        if (!bag.seenIds.insert(id).second) return;
    }
    bag.edges.push_back(edge);
}

const char* BagText(bool parentBag) { return parentBag ? "按 parent 收窄" : "全实体"; }

// Running totals that nothing here sets back, so the work of one stretch is the difference between
// two readings of the accessors below.
long edgesProbed = 0, facesProbed = 0, solidWalks = 0;

// A box an item lies in; an item whose box is unknown may be anywhere.
struct ItemBox {
    bool known = false;
    Vec3 lo{0, 0, 0}, hi{0, 0, 0};
};

// The gap on each axis is how far the point lies outside the box there, or 0 inside. For a box
// from 0 to 10 on each axis and the point (13, -4, 5) the gaps are 3, 4 and 0, giving a distance
// of 5.
double DistanceToBox(const ItemBox& b, const Vec3& p) {
    Vec3 d{0, 0, 0};
    for (int i = 0; i < 3; ++i) d[i] = std::max({b.lo[i] - p[i], 0.0, p[i] - b.hi[i]});
    return Norm(d);
}

bool Finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Where an edge can be: a point of it at arc length s from its start is within s of the start and within
// length - s of its end, so it is at least (|p - start| + |p - end| - length) / 2 from any point p, and within
// length / 2 of the middle of its ends. An edge whose ends or length cannot be read may be anywhere.
struct EdgeReach {
    bool known = false;
    Vec3 start{0, 0, 0}, end{0, 0, 0};
    double length = 0;  // a little over the edge's length, so that the bound holds through the length's own error
    ItemBox box;
};

EdgeReach ReachOf(ProEdge edge) {
    EdgeReach r;
    Pro3dPnt a{0, 0, 0}, b{0, 0, 0};
    ProVector d1{0, 0, 0}, d2{0, 0, 0}, dir{0, 0, 0};
    double length = 0;
    // An early return leaves known false, which keeps the edge a candidate for every pick instead
    // of losing it.
    if (ProEdgeXyzdataEval(edge, 0.0, a, d1, d2, dir) != PRO_TK_NO_ERROR ||
        ProEdgeXyzdataEval(edge, 1.0, b, d1, d2, dir) != PRO_TK_NO_ERROR ||
        ProEdgeLengthEval(edge, &length) != PRO_TK_NO_ERROR || !std::isfinite(length) || length < 0)
        return r;
    r.start = FromArray(a);
    r.end = FromArray(b);
    if (!Finite(r.start) || !Finite(r.end)) return r;
    // Padding is a thousandth of the length plus 0.001, so a length of 100 is stored as 100.101.
    // Too short a length would make the bound too large and could exclude a valid edge.
    r.length = length * (1 + 1e-3) + 1e-3;
    r.known = true;
    // For an edge from (0,0,0) to (10,0,0) the padded length is 10.011, so the box reaches 5.0055
    // from (5,0,0) on each axis.
    const Vec3 mid = Scale(Add(r.start, r.end), 0.5), half{r.length / 2, r.length / 2, r.length / 2};
    r.box = {true, Sub(mid, half), Add(mid, half)};
    return r;
}

bool EdgeMayComeWithin(const EdgeReach& r, const Vec3& p, double reach) {
    // A lower bound on the distance, not the distance itself. For a straight edge 10 long and a
    // point 12 above its middle, both ends are 13 away, so the bound is (26 - 10.011) / 2, about
    // 7.99: beyond a reach of 5, and the edge can be left out.
    return !r.known || (Norm(Sub(p, r.start)) + Norm(Sub(p, r.end)) - r.length) / 2 <= reach;
}

// Where a face can be, by its surface's form over its parameter range (a little wider than the range the
// scoring takes a point's parameters in): a plane's face within the parallelogram its range spans, a
// cylinder's or cone's within its largest radius of the stretch of axis its range spans, a torus's within its
// two radii of its centre. Any other face may be anywhere.
ItemBox BoxOfFace(ProSurface face) {
    // The box starts as unknown and stays so when the surface data cannot be read or the surface
    // type has no branch below. An unknown box excludes nothing.
    ItemBox box;
    ProGeomitemdata* data = nullptr;
    if (ProSurfaceDataGet(face, &data) != PRO_TK_NO_ERROR || !data) return box;
    if (const ProSurfacedata* s = data->p_surface_data) {
        double lo[2], hi[2];
        for (int k = 0; k < 2; ++k) {
            // The slack follows the width of the range: a span of 100 gives about 0.001. An empty
            // or reversed range counts as 1 wide, so the slack stays positive.
            const double span = s->uv_max[k] - s->uv_min[k], slack = (span > 0 ? span : 1.0) * 1e-5 + 1e-9;
            lo[k] = s->uv_min[k] - slack;
            hi[k] = s->uv_max[k] + slack;
        }
        const Vec3 o = FromArray(s->origin), e1 = FromArray(s->e1), e2 = FromArray(s->e2), e3 = FromArray(s->e3);
        // Widens the corners by the stretch from a to b along dir. The smaller and larger product
        // are taken per axis because dir may point backwards: for dir (0,-1,0) with a = 2 and b =
        // 5, y grows by -5 at the low corner and by -2 at the high one.
        auto spread = [&](const Vec3& dir, double a, double b, Vec3& from, Vec3& to) {
            for (int i = 0; i < 3; ++i) {
                from[i] += std::min(a * dir[i], b * dir[i]);
                to[i] += std::max(a * dir[i], b * dir[i]);
            }
        };
        Vec3 from = o, to = o;
        if (s->type == PRO_SRF_PLANE) {
            spread(e1, lo[0], hi[0], from, to);
            spread(e2, lo[1], hi[1], from, to);
            box.known = true;
        } else if (s->type == PRO_SRF_CYL && std::isfinite(s->radius1)) {
            spread(e3, lo[1], hi[1], from, to);
            const double r = std::fabs(s->radius1);
            // The radius is added on all three axes. That is more than needed along the cylinder's
            // own axis, but it holds for any orientation.
            from = Sub(from, {r, r, r});
            to = Add(to, {r, r, r});
            box.known = true;
        } else if (s->type == PRO_SRF_CONE && std::isfinite(s->radius1) && std::isfinite(s->alpha)) {
            // Along the cone's line the radius changes by the sine of the half-angle, the height by its cosine.
            spread(e3, lo[1] * std::cos(s->alpha), hi[1] * std::cos(s->alpha), from, to);
            // The radius changes linearly along the cone, so its largest size is at one end of the
            // range. With radius1 5, a half-angle of 30° and a range from 0 to 10, the radius runs
            // from 5 to 10 and the height from 0 to about 8.66.
            const double r = std::max(std::fabs(s->radius1 + lo[1] * std::sin(s->alpha)),
                                      std::fabs(s->radius1 + hi[1] * std::sin(s->alpha)));
            from = Sub(from, {r, r, r});
            to = Add(to, {r, r, r});
            box.known = true;
        } else if (s->type == PRO_SRF_TORUS && std::isfinite(s->radius1) && std::isfinite(s->radius2)) {
            // A torus lies within its two radii of its centre.
            const double r = std::fabs(s->radius1) + std::fabs(s->radius2);
            from = Sub(from, {r, r, r});
            to = Add(to, {r, r, r});
            box.known = true;
        }
        if (box.known) {
            // The final slack grows with the size of the coordinates, as rounding error does. If a
            // corner is infinite or NaN, the box goes back to unknown.
            const double slack = 1e-4 + 1e-7 * (Norm(from) + Norm(to));
            box = {Finite(from) && Finite(to), Sub(from, {slack, slack, slack}), Add(to, {slack, slack, slack})};
        }
    }
    ProGeomitemdataFree(&data);
    return box;
}

using Cell = std::array<long long, 3>;

struct CellHash {
    // Mixes the three indices in turn by xor and multiplication, so their order affects the hash.
    // Two cells with equal hashes are still kept apart, since the map compares the cells
    // themselves.
    std::size_t operator()(const Cell& c) const {
        std::uint64_t h = 1469598103934665603ull;
        for (long long v : c) h = (h ^ static_cast<std::uint64_t>(v)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

constexpr int kMostCellsPerItem = 64;   // an item in more cells is tried by its bound at every pick instead
constexpr double kFarthestCell = 1e15;  // coordinates beyond this many cells are not put in cells

bool CellRange(const Vec3& lo, const Vec3& hi, double cell, Cell& from, Cell& to, long long* count) {
    *count = 1;
    for (int i = 0; i < 3; ++i) {
        // Rounds down, also below zero: with a cell size of 10, a box from -3 to 12 covers cells
        // -1 to 1.
        const double a = std::floor(lo[i] / cell), b = std::floor(hi[i] / cell);
        // Tested before the casts, because converting a double that long long cannot hold is
        // undefined. The negated form refuses NaN as well.
        if (!(std::fabs(a) < kFarthestCell && std::fabs(b) < kFarthestCell)) return false;
        from[i] = static_cast<long long>(a);
        to[i] = static_cast<long long>(b);
        *count *= to[i] - from[i] + 1;
    }
    return true;
}

// Items by the cells of a uniform grid their boxes meet. The cells are as large as the pick's reach across,
// or as the middle box's largest side where that is more, so a pick looks into a few cells and most items
// lie in a few.
struct ItemCells {
    double cell = 1;
    std::size_t count = 0;
    std::unordered_map<Cell, std::vector<int>, CellHash> cells;
    std::vector<int> wide;  // the items in no cell

    // Meant to run once on a fresh object: the cells and the wide list are added to, not cleared.
    void Place(const std::vector<ItemBox>& boxes) {
        count = boxes.size();
        std::vector<double> sides;
        for (const ItemBox& b : boxes)
            if (b.known) sides.push_back(std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]}));
        // The smallest cell size is 10, twice the pick distance. With largest sides of 4, 30 and
        // 200 the middle one makes the cell 30; a cube of side 200 would then meet more than 64
        // cells and go to the wide list.
        cell = 2 * kMaxPickDistance;
        if (!sides.empty()) {
            std::nth_element(sides.begin(), sides.begin() + sides.size() / 2, sides.end());
            cell = std::max(cell, sides[sides.size() / 2]);
        }
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            Cell from{}, to{};
            long long n = 0;
            if (!boxes[i].known || !CellRange(boxes[i].lo, boxes[i].hi, cell, from, to, &n) || n > kMostCellsPerItem) {
                wide.push_back(static_cast<int>(i));
                continue;
            }
            // An item is filed under every cell its box meets, so one query can come across it
            // several times.
            for (long long x = from[0]; x <= to[0]; ++x)
                for (long long y = from[1]; y <= to[1]; ++y)
                    for (long long z = from[2]; z <= to[2]; ++z) cells[{x, y, z}].push_back(static_cast<int>(i));
        }
    }

    // The items whose boxes may come within `reach` of the point, by their places, in order.
    std::vector<int> Near(const Vec3& point, double reach) const {
        std::vector<int> near;
        Cell from{}, to{};
        long long n = 0;
        const Vec3 r{reach, reach, reach};
        // With a reach of 5 and cells of at least 10, the query box spans at most two cells per
        // axis, so eight lookups suffice.
        if (CellRange(Sub(point, r), Add(point, r), cell, from, to, &n) && n <= kMostCellsPerItem) {
            // Items in no cell have to be offered to every query, because the grid knows nothing
            // of where they are.
            near = wide;
            for (long long x = from[0]; x <= to[0]; ++x)
                for (long long y = from[1]; y <= to[1]; ++y)
                    for (long long z = from[2]; z <= to[2]; ++z) {
                        auto it = cells.find({x, y, z});
                        if (it != cells.end()) near.insert(near.end(), it->second.begin(), it->second.end());
                    }
            // Sorting brings repeated items together for removal and restores the collection
            // order. That order matters: scoring keeps the earlier of two equal candidates as the
            // best, so a shuffled list could change the pick.
            std::sort(near.begin(), near.end());
            near.erase(std::unique(near.begin(), near.end()), near.end());
        } else {
            // When the query itself cannot be put in cells, every item is returned and the
            // caller's finer bounds do the narrowing.
            near.resize(count);
            for (std::size_t i = 0; i < count; ++i) near[i] = static_cast<int>(i);
        }
        return near;
    }
};

}  // namespace

// One solid's edges as the whole-solid bag gives them and its faces as the solid's visit gives them, each
// collected at the first pick that needs it, with where each can be.
struct SolidItemsKept::Kept {
    // Lists are tied together by position: edgeReach[i] belongs to bag.edges[i], faceBoxes[i] to
    // faces[i], and the grids hand out those same positions. Reordering one list alone would pair
    // items with the wrong bounds.
    struct Solid {
        bool edgesRead = false, facesRead = false;
        EdgeCandidateBag bag;
        std::vector<EdgeReach> edgeReach;
        ItemCells edgeCells;
        std::vector<ProSurface> faces;
        std::vector<ItemBox> faceBoxes;
        ItemCells faceCells;
    };
    // Each Solid sits behind its own pointer, so references given out by KeptOf stay valid when
    // this vector grows.
    std::vector<std::pair<ProSolid, std::unique_ptr<Solid>>> solids;
};

namespace {

// The store in force, or null when picks collect afresh. The constructors of SolidItemsKept set it
// and the destructor puts the previous one back.
SolidItemsKept::Kept* keptNow = nullptr;

// Needs keptNow to be set. Solids are told apart by handle alone, so a solid altered under the
// same handle still gets its old entry.
SolidItemsKept::Kept::Solid& KeptOf(ProSolid solid) {
    for (const auto& kv : keptNow->solids)
        if (kv.first == solid) return *kv.second;
    keptNow->solids.emplace_back(solid, std::make_unique<SolidItemsKept::Kept::Solid>());
    return *keptNow->solids.back().second;
}

const SolidItemsKept::Kept::Solid& KeptEdgesOf(ProSolid solid) {
    SolidItemsKept::Kept::Solid& s = KeptOf(solid);
    if (s.edgesRead) return s;
    // Set before the walk, so a solid that yields no edges is not walked again at the next pick.
    s.edgesRead = true;
    CollectSolidEdges(solid, s.bag);
    std::vector<ItemBox> boxes;
    for (ProEdge edge : s.bag.edges) {
        s.edgeReach.push_back(ReachOf(edge));
        boxes.push_back(s.edgeReach.back().box);
    }
    s.edgeCells.Place(boxes);
    return s;
}

// The callback has no captures, so the vector travels through the data pointer. Returning no error
// for each surface lets the visit carry on.
void CollectSolidFaces(ProSolid solid, std::vector<ProSurface>& faces) {
    ++solidWalks;
    ProSolidSurfaceVisit(
        solid,
        [](ProSurface s, ProError, ProAppData data) -> ProError {
            static_cast<std::vector<ProSurface>*>(data)->push_back(s);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &faces);
}

const SolidItemsKept::Kept::Solid& KeptFacesOf(ProSolid solid) {
    SolidItemsKept::Kept::Solid& s = KeptOf(solid);
    if (s.facesRead) return s;
    s.facesRead = true;
    // One box is made per face, unknown ones included, so that the positions in the grid match
    // those in faces.
    CollectSolidFaces(solid, s.faces);
    for (ProSurface face : s.faces) s.faceBoxes.push_back(BoxOfFace(face));
    s.faceCells.Place(s.faceBoxes);
    return s;
}

// The places in the bag of the edges that may come within `reach` of the point, in the bag's order.
std::vector<int> EdgesWithin(const SolidItemsKept::Kept::Solid& s, const Vec3& point, double reach) {
    // Narrows in two steps: the grid gives a cheap superset, then the bound from the edge's ends
    // and length removes edges whose cells are near but which cannot reach the point themselves.
    std::vector<int> near = s.edgeCells.Near(point, reach);
    near.erase(std::remove_if(
                   near.begin(), near.end(),
                   [&](int i) { return !EdgeMayComeWithin(s.edgeReach[static_cast<std::size_t>(i)], point, reach); }),
               near.end());
    return near;
}

// The places of the faces that may come within `reach` of the point, in the solid's order.
std::vector<int> FacesWithin(const SolidItemsKept::Kept::Solid& s, const Vec3& point, double reach) {
    std::vector<int> near = s.faceCells.Near(point, reach);
    near.erase(std::remove_if(near.begin(), near.end(),
                              [&](int i) {
                                  const ItemBox& b = s.faceBoxes[static_cast<std::size_t>(i)];
                                  // A face without a known box is kept, since nothing shows that
                                  // it is out of reach.
                                  return b.known && DistanceToBox(b, point) > reach;
                              }),
               near.end());
    return near;
}

// The candidates of the split and twin searches: the parent bag when the caller asks and it is there,
// else the whole solid.
bool CandidateBag(ProSolid solid, const std::string& parent, bool tryParent, const std::string& tag,
                  EdgeCandidateBag& bag) {
    if (tryParent && CollectParentFeatureEdges(solid, parent, bag, tag)) return true;
    // The failed parent attempt may have left inactive counts and ids in the bag, so it starts
    // empty again for the whole solid.
    bag = EdgeCandidateBag();
    CollectSolidEdges(solid, bag);
    return false;
}

}  // namespace

// *code is written only for a known type name, and code may be null when just the yes or no
// matters. For an unknown name ScoreEdge applies no type penalty.
bool SelectorTypeToEdgeType(const std::string& type, int* code) {
    int c = 0;
    if (type == "line") c = PRO_ENT_LINE;
    else if (type == "arc") c = PRO_ENT_ARC;
    else if (type == "circle") c = PRO_ENT_CIRCLE;
    else if (type == "ellipse") c = PRO_ENT_ELLIPSE;
    else if (type == "bspline") c = PRO_ENT_SPLINE;
    else return false;
    if (code) *code = c;
    return true;
}

// The name recorded for this id, or an empty one when there is none, goes into the lookup along
// with the id.
bool FindParentFeature(ProSolid solid, const std::string& parentId, ProFeature* out) {
    if (parentId.empty() || !out) return false;
    std::string name;
    auto it = featureNameMap.find(parentId);
    if (it != featureNameMap.end()) name = it->second;
    return ResolvePriorFeature(solid, parentId, featureMap, name, out, "topo") == PRO_TK_NO_ERROR;
}

bool CollectParentFeatureEdges(ProSolid solid, const std::string& parentId, EdgeCandidateBag& bag,
                               const std::string& tag) {
    ProFeature feature{};
    // False covers two cases: the parent does not resolve, or the bag has no edges after the
    // visit. Callers turn to the whole solid for both.
    if (!FindParentFeature(solid, parentId, &feature)) return false;
    // The bag may arrive with counts from earlier use, so the number dropped by this visit is
    // taken as a difference.
    std::int32_t droppedBefore = bag.inactiveCount;
    ProFeatureGeomitemVisit(
        &feature, PRO_EDGE,
        [](ProGeomitem* item, ProError, ProAppData data) -> ProError {
            EdgeCandidateBag& b = *static_cast<EdgeCandidateBag*>(data);
            ProBoolean inactive = PRO_B_FALSE;
            // An edge counts as inactive only when the host says so; if the query fails, the edge
            // is kept.
            if (ProGeomitemIsInactive(item, &inactive) == PRO_TK_NO_ERROR && inactive == PRO_B_TRUE) {
                ++b.inactiveCount;
                // At most 24 ids are stored, for the log line below, while the count goes on. With
                // 30 inactive edges the log lists 24 ids and an ellipsis.
                if (b.inactiveIds.size() < 24) b.inactiveIds.push_back(item->id);
                return PRO_TK_NO_ERROR;
            }
            ProEdge edge = nullptr;
            if (ProGeomitemToEdge(item, &edge) != PRO_TK_NO_ERROR || !edge) return PRO_TK_NO_ERROR;
            AddEdgeOnce(b, edge);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &bag);
    std::int32_t dropped = bag.inactiveCount - droppedBefore;
    if (dropped > 0 && EngineLogThreshold() <= kEngineLogInfo) {
        std::string ids;
        for (int id : bag.inactiveIds) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        if (bag.inactiveCount > static_cast<std::int32_t>(bag.inactiveIds.size())) ids += ",…";
        ZLOG_INFO(
            "[topo] 按 parent=%s 收窄（%s）：ProFeatureGeomitemVisit 返回 %d 条边，其中【失活】%d 条已滤掉（边id=%s），"
            "剩活边 %zu 条。失活边不在最终模型的可见几何里，却常压在原始棱的位置上、距离打分比正确答案还优 —— 不滤就会拾错",
            parentId.c_str(), tag.c_str(), static_cast<int>(bag.edges.size()) + dropped, dropped, ids.c_str(),
            bag.edges.size());
    }
    return !bag.edges.empty();
}

void CollectSolidEdges(ProSolid solid, EdgeCandidateBag& bag) {
    ++solidWalks;
    VisitSolidFaceEdges(solid, [&](ProSurface, ProEdge edge) { AddEdgeOnce(bag, edge); });
}

namespace {

// One edge scored against the selector into the state.
void ScoreEdge(ProEdge edge, const TopoEdgeSelector& selector, EdgeScoreState& state) {
    int wantedType = 0;
    const bool hasType = SelectorTypeToEdgeType(selector.type, &wantedType);
    ++edgesProbed;
    EdgePointProbe probe = ProbeEdgeAtPoint(edge, selector.midPt);
    // Edges beyond 5 are not scored at all, so a good match in type or radius cannot make up for
    // being too far away.
    if (!probe.valid || probe.distance > kMaxPickDistance) return;
    double score = probe.distance;
    if (hasType && probe.type != wantedType) score += 8.0;
    // An edge has no preferred sense, so opposite directions count as equal. Being 10° off costs
    // about 0.3 and a right angle costs the full 20.
    if (selector.hasDirection) score += (1.0 - std::fabs(Dot(probe.direction, selector.direction))) * 20.0;
    // The difference is relative to the larger radius: 4 against 5 costs 0.2 * 4 = 0.8. An edge
    // without a radius costs 4, the ceiling that a ratio between positive radii stays below.
    if (selector.hasRadius) {
        if (probe.hasRadius && probe.radius > 0)
            score += std::fabs(probe.radius - selector.radius) / std::max(probe.radius, selector.radius) * 4.0;
        else score += 4.0;
    }
    // The offset of the centre counts at full length, and an edge without a centre is charged 5.
    if (selector.hasCenter) score += probe.hasCenter ? Norm(Sub(probe.center, selector.center)) : 5.0;
    // A length of 8 against 10 costs 0.2 * 6 = 1.2. If the edge's length is not known to the
    // probe, nothing is added.
    if (selector.hasLength && probe.length > 0)
        score += std::fabs(probe.length - selector.length) / std::max(probe.length, selector.length) * 6.0;
    EdgeScoreState::Slot slot;
    slot.score = score;
    slot.distance = probe.distance;
    slot.id = EdgeIdOr(edge, -1);
    slot.type = probe.type;
    slot.hasRadius = probe.hasRadius;
    slot.radius = probe.radius;
    slot.direction = probe.direction;
    // The old best becomes the runner-up before it is overwritten. On an equal score the earlier
    // edge stays best and the later one can become runner-up, which gives a gap of zero and marks
    // the pick as ambiguous.
    if (score < state.best.score) {
        state.second = state.best;
        state.best = slot;
        state.bestEdge = edge;
    } else if (score < state.second.score) {
        state.second = slot;
    }
}

// Resets the state and scores the whole solid's edges against the selector; the count of edges in the bag.
// The edges a kept collection tells cannot come within the pick distance are passed over as scoring passes
// them over.
std::size_t ScoreWholeSolid(ProSolid solid, const TopoEdgeSelector& selector, EdgeScoreState& state) {
    // Without a store the solid is walked anew for this call.
    if (!keptNow) {
        EdgeCandidateBag bag;
        CollectSolidEdges(solid, bag);
        ScoreEdgeBag(bag, selector, state);
        return bag.edges.size();
    }
    const SolidItemsKept::Kept::Solid& kept = KeptEdgesOf(solid);
    state = EdgeScoreState();
    for (int i : EdgesWithin(kept, selector.midPt, kMaxPickDistance))
        ScoreEdge(kept.bag.edges[static_cast<std::size_t>(i)], selector, state);
    // The size of the whole bag, including edges the bounds passed over, so the reported candidate
    // count does not depend on whether a store is in force.
    return kept.bag.edges.size();
}

}  // namespace

void ScoreEdgeBag(const EdgeCandidateBag& bag, const TopoEdgeSelector& selector, EdgeScoreState& state) {
    state = EdgeScoreState();
    for (ProEdge edge : bag.edges) ScoreEdge(edge, selector, state);
}

// This form owns its store, which ends with the object. The store in force before is remembered,
// so scopes can be nested.
SolidItemsKept::SolidItemsKept() : own_(std::make_unique<Kept>()), kept_(own_.get()), outer_(keptNow) {
    keptNow = kept_;
}

// The store belongs to held and outlives this scope. A later scope on the same holder therefore
// finds the solids already collected, until Drop is called.
SolidItemsKept::SolidItemsKept(SolidItemsHeld& held) : outer_(keptNow) {
    if (!held.kept_) held.kept_ = std::make_unique<Kept>();
    kept_ = held.kept_.get();
    keptNow = kept_;
}

SolidItemsHeld::SolidItemsHeld() = default;

// Defined here because destroying the unique_ptr needs Kept as a complete type, which it is only
// after its definition above.
SolidItemsHeld::~SolidItemsHeld() = default;

// Must not run while a SolidItemsKept built on this holder is alive, since keptNow would still
// point at the store freed here. The next scope made on the holder starts an empty one.
void SolidItemsHeld::Drop() { kept_.reset(); }

// Relies on scopes ending in the reverse order of their creation, as local variables do.
SolidItemsKept::~SolidItemsKept() { keptNow = outer_; }

long EdgesProbedForPicks() { return edgesProbed; }

long FacesProbedForPicks() { return facesProbed; }

long SolidWalksForPicks() { return solidWalks; }

// Works in three stages: score the parent's edges or the whole solid, turn to the whole solid if
// the parent's result is poor or missing, then judge the winner against the runner-up. The found
// flag is set only after the last check, and each failing return before it gives a reason.
void ResolveTopoEdge(TopoPickResult& out, ProSolid solid, const TopoEdgeSelector& selector) {
    out = TopoPickResult();
    if (!selector.valid || !solid) {
        out.reason = "选择器没解析成功";
        return;
    }
    EdgeCandidateBag bag;
    out.parentBagUsed = CollectParentFeatureEdges(solid, selector.parent, bag, "主拾取");
    out.inactiveDropped = bag.inactiveCount;
    EdgeScoreState state;
    if (out.parentBagUsed) {
        out.candidateCount = static_cast<std::int32_t>(bag.edges.size());
        ScoreEdgeBag(bag, selector, state);
    } else {
        out.candidateCount = static_cast<std::int32_t>(ScoreWholeSolid(solid, selector, state));
    }

    // The parent is a prior, not a constraint: a poor parent winner yields to an edge of the whole solid
    // that the point actually lies on.
    if (state.bestEdge && out.parentBagUsed && state.best.distance > kOnEdgeDistance) {
        EdgeScoreState wholeState;
        const std::size_t wholeCount = ScoreWholeSolid(solid, selector, wholeState);
        // The whole-solid winner replaces the parent's only if it lies within 0.02 and is nearer.
        // A parent winner 0.8 away gives way to one at 0.01, but not to one at 0.05, even though
        // that is closer.
        if (wholeState.bestEdge && wholeState.best.distance <= kOnEdgeDistance &&
            wholeState.best.distance < state.best.distance) {
            ZLOG_INFO(
                "[topo] 按 parent=%s 收窄的赢家边id=%d 离定位点 %.5fmm（>%.2f，不像压在这条棱上），而全实体里边id=%d 只差 "
                "%.5fmm（≤%.2f）—— 改取全实体那条。parent 是先验不是硬约束（Creo 的归属是谁最后动了这块几何谁拥有它），"
                "先验与实测冲突以实测为准。收窄袋 %d 条 -> 全实体 %zu 条",
                selector.parent.c_str(), state.best.id, state.best.distance, kOnEdgeDistance, wholeState.best.id,
                wholeState.best.distance, kOnEdgeDistance, out.candidateCount, wholeCount);
            state = wholeState;
            // The narrowed count is saved before candidateCount is overwritten, because the
            // failure message reports both.
            out.parentBagCount = out.candidateCount;
            out.wholeSolidFallback = true;
            out.parentBagUsed = false;
            out.candidateCount = static_cast<std::int32_t>(wholeCount);
        }
    }
    // The parent had edges, but none came within the pick distance, so the whole solid gets its
    // turn before the pick fails.
    if (!state.bestEdge && out.parentBagUsed) {
        const std::size_t wholeCount = ScoreWholeSolid(solid, selector, state);
        out.parentBagCount = out.candidateCount;
        out.wholeSolidFallback = true;
        out.parentBagUsed = false;
        out.candidateCount = static_cast<std::int32_t>(wholeCount);
    }
    if (!state.bestEdge) {
        std::string fallback = out.wholeSolidFallback
                                   ? StringPrintf("；按 parent 收窄的 %d 条已先扫过、无一通过", out.parentBagCount)
                                   : "";
        out.reason = StringPrintf(
            "候选 %d 条（%s%s），没有一条通过：到定位点的距离都超过 %.2fmm。定位点(%.4f,%.4f,%.4f) type=%s parent=%s。"
            "★ parent 收窄和全实体两袋都扫过了 —— 这条棱在重建件里【确实不存在】，最常见的成因是两个特征在此处贴合成一张连续面"
            "（源件是两个独立的体，接缝是真棱；摊平进单体后接缝被合并），或者上游那条特征本身建歪了",
            out.candidateCount, BagText(out.parentBagUsed), fallback.c_str(), kMaxPickDistance, selector.midPt[0],
            selector.midPt[1], selector.midPt[2], selector.type.c_str(), selector.parent.c_str());
        if (out.inactiveDropped > 0)
            out.reason +=
                StringPrintf("。★ 收窄那一袋另有 %d 条【失活边】已被滤掉（不在可见几何里）", out.inactiveDropped);
        return;
    }
    // The item is filled before the ambiguity test, so a refused pick can still carry an edge.
    // Callers have to go by found.
    if (ProEdgeToGeomitem(solid, state.bestEdge, &out.item) != PRO_TK_NO_ERROR) {
        out.reason = "拾到了边但 ProEdgeToGeomitem 失败";
        return;
    }
    const EdgeScoreState::Slot& b = state.best;
    const EdgeScoreState::Slot& s = state.second;
    out.bestScore = b.score;
    out.secondScore = s.score;
    out.bestDistance = b.distance;
    // A score this large marks a runner-up slot that was never filled, meaning that a single
    // candidate passed. Such a pick cannot be ambiguous.
    out.hasRunnerUp = out.secondScore < 1e299;
    out.ambiguous = out.hasRunnerUp && out.secondScore - out.bestScore < kAmbiguityGap;
    double gap = out.secondScore - out.bestScore;

    bool accepted = !out.ambiguous;
    if (out.ambiguous) {
        // Two pieces of one split circle score almost alike, and either will do. The radii may
        // differ by a millionth or by 1e-4, whichever is larger: 1e-4 at radius 5, 5e-4 at radius
        // 500.
        bool sameCircle = b.hasRadius && s.hasRadius &&
                          std::fabs(b.radius - s.radius) <= std::max(b.radius * 1e-6, 1e-4) && b.type == s.type;
        // Two parallel lines that both pass within 0.01 of the locating point are taken as pieces
        // of the same straight edge, so the choice between them does not matter.
        bool collinear = b.type == PRO_ENT_LINE && s.type == PRO_ENT_LINE && b.distance <= 0.01 && s.distance <= 0.01 &&
                         std::fabs(std::fabs(Dot(b.direction, s.direction)) - 1.0) <= 1e-6;
        // Settles close scores by distance. With the best at 0.01 and the runner-up at 0.3, the
        // gap of about 0.29 is under 0.5, yet the point lies on the first edge and clearly off the
        // second, so the pick stands.
        bool decisive = b.distance <= kOnEdgeDistance && s.distance >= kDecisiveRunnerUp;
        if (sameCircle || collinear) {
            accepted = true;
        } else if (decisive) {
            accepted = true;
            ZLOG_INFO(
                "[topo] 决定性精确命中：最优边id=%d 距定位点 %.4fmm（≤%.2f），次优边id=%d 距 %.4fmm（≥%.2f）—— "
                "罚分差 %.4f 虽小于歧义阈值 %.2f，但点压在最优身上，不按平局拒收",
                b.id, b.distance, kOnEdgeDistance, s.id, s.distance, kDecisiveRunnerUp, gap, kAmbiguityGap);
        }
    }
    if (!accepted) {
        out.reason = StringPrintf(
            "最优 %.4f 与次优 %.4f 只差 %.4f（阈值 %.2f），而次优是【另一条边】不是同一个圆的另一段 —— 拾取不确定，【拒收】。"
            "最优：边id=%d CreoType=%d 距离=%.6f 半径=%s；次优：边id=%d CreoType=%d 距离=%.6f 半径=%s。"
            "★ 硬拾的后果实测过：会切掉不该切的料（体积多切 8%%、重心偏出对称轴），比少倒一条边严重得多。候选 %d 条（%s）",
            out.bestScore, out.secondScore, gap, kAmbiguityGap, b.id, b.type, b.distance,
            RadiusText(b.hasRadius, b.radius).c_str(), s.id, s.type, s.distance,
            RadiusText(s.hasRadius, s.radius).c_str(), out.candidateCount, BagText(out.parentBagUsed));
        return;
    }
    out.found = true;
    // A pick that was accepted in spite of a small gap also gets a reason text, so a filled reason
    // is not in itself a sign of failure.
    if (out.ambiguous) {
        out.reason = StringPrintf(
            "最优 %.4f 与次优 %.4f 只差 %.4f（毫米当量，阈值 %.2f）—— 这次拾取是【勉强赢的】，有拾错风险。候选 %d 条（%s）。"
            "★ 最优：边id=%d CreoType=%d 距离=%.6f 半径=%s；次优：边id=%d CreoType=%d 距离=%.6f 半径=%s。"
            "选择器说 type=\"%s\" 半径=%s —— 若两名的分量完全一样，说明这几项【都没有区分度】，判据要么缺一项要么被类型罚分整体抬平了",
            out.bestScore, out.secondScore, gap, kAmbiguityGap, out.candidateCount, BagText(out.parentBagUsed), b.id,
            b.type, b.distance, RadiusText(b.hasRadius, b.radius).c_str(), s.id, s.type, s.distance,
            RadiusText(s.hasRadius, s.radius).c_str(), selector.type.c_str(),
            RadiusText(selector.hasRadius, selector.radius).c_str());
    }
}

// ---- Faces ----------------------------------------------------------------------------------------------

double ScoreFaceCandidate(ProSurface surface, const SurfacePointProbe& probe, const TopoFaceSelector& selector) {
    // -1 means that the face is no candidate: no valid probe, too far away, or the projected point
    // falls outside the face's parameter range.
    if (!probe.valid || probe.distance > kMaxPickDistance || !probe.insideUv) return -1;
    const std::string& type = selector.type;
    // The sign counts, unlike for edges: a plane facing the opposite way has align -1 and costs
    // 40, which separates the two sides of a thin wall.
    double align = Dot(probe.normal, selector.normal);
    bool curved =
        probe.surfaceType == PRO_SRF_CYL || probe.surfaceType == PRO_SRF_CONE || probe.surfaceType == PRO_SRF_TORUS;
    // An empty type leaves the form open, so the axis comparison below may then apply too.
    bool curvedType = type.empty() || type == "cylinder" || type == "cone" || type == "torus";
    double cylinderRadius = 0;
    bool isCylinder = false;
    ProGeomitemdata* data = nullptr;
    // Read once for both uses below, the axis and the cylinder's radius. If the read fails, the
    // face is still scored by its normal, distance, type and area.
    if (ProSurfaceDataGet(surface, &data) == PRO_TK_NO_ERROR && data) {
        if (const ProSurfacedata* s = data->p_surface_data) {
            // A curved face's normal at a point says little; its axis lined up with the selector's normal does.
            if (curvedType && curved && (s->type == PRO_SRF_CYL || s->type == PRO_SRF_CONE || s->type == PRO_SRF_TORUS))
                align = std::max(align, std::fabs(Dot(FromArray(s->e3), selector.normal)));
            if (s->type == PRO_SRF_CYL) {
                isCylinder = true;
                cylinderRadius = s->radius1;
            }
        }
        ProGeomitemdataFree(&data);
    }
    double score = (1.0 - align) * 20.0 + probe.distance;
    // A mismatch costs 8 and does not exclude the face. Type names other than these four add
    // nothing.
    if ((type == "plane" && probe.surfaceType != PRO_SRF_PLANE) ||
        (type == "cylinder" && probe.surfaceType != PRO_SRF_CYL) ||
        (type == "cone" && probe.surfaceType != PRO_SRF_CONE) ||
        (type == "torus" && probe.surfaceType != PRO_SRF_TORUS))
        score += 8.0;
    double area = 0;
    // The area is evaluated only when the selector gives one to compare with. An area of 80
    // against 100 costs 0.2 * 6 = 1.2.
    if (selector.hasArea && selector.area > 0 && ProSurfaceAreaEval(surface, &area) == PRO_TK_NO_ERROR && area > 0)
        score += std::fabs(area - selector.area) / std::max(selector.area, area) * 6.0;
    // Only cylinders are compared by radius. Other faces pay nothing here, whereas an edge without
    // a radius is charged.
    if (selector.hasRadius && selector.radius > 0 && isCylinder && cylinderRadius > 0)
        score += std::fabs(cylinderRadius - selector.radius) / std::max(selector.radius, cylinderRadius) * 4.0;
    return score;
}

// Differs from the edge pick in two ways: once the parent has given faces, the whole solid is not
// tried even if none of them passes, and a close runner-up leads to a warning text instead of a
// refusal.
void ResolveTopoFace(TopoPickResult& out, ProSolid solid, const TopoFaceSelector& selector) {
    out = TopoPickResult();
    if (!selector.valid || !solid) {
        out.reason = "选择器没解析成功";
        return;
    }
    std::vector<ProSurface> faces;
    ProFeature feature{};
    if (FindParentFeature(solid, selector.parent, &feature)) {
        ProFeatureGeomitemVisit(
            &feature, PRO_SURFACE,
            [](ProGeomitem* item, ProError, ProAppData data) -> ProError {
                ProSurface s = nullptr;
                if (ProGeomitemToSurface(item, &s) == PRO_TK_NO_ERROR && s)
                    static_cast<std::vector<ProSurface>*>(data)->push_back(s);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &faces);
        out.parentBagUsed = !faces.empty();
    }
    // A parent whose faces later features have all consumed gives no bag: the whole solid is the bag then,
    // as for edges. A kept collection of the solid's faces is scored only where a face can come within the
    // pick distance of the point: a face farther is passed over as its score passes it over.
    const SolidItemsKept::Kept::Solid* kept = nullptr;
    std::vector<int> near;
    if (!out.parentBagUsed) {
        if (keptNow) {
            kept = &KeptFacesOf(solid);
            // Only the positions of faces that can be near are fetched here; the faces themselves
            // are copied out of the store below.
            near = FacesWithin(*kept, selector.pointOnFace, kMaxPickDistance);
        } else {
            CollectSolidFaces(solid, faces);
        }
    }
    // Counts the faces before narrowing, so the messages give the same number with or without a
    // store.
    out.candidateCount = static_cast<std::int32_t>(kept ? kept->faces.size() : faces.size());
    if (kept)
        for (int i : near) faces.push_back(kept->faces[static_cast<std::size_t>(i)]);
    // 1e300 stands for no score yet. The test against 1e299 further down uses it to tell whether
    // there was a second face.
    double best = 1e300, second = 1e300, bestDistance = 0;
    ProSurface bestFace = nullptr;
    for (ProSurface face : faces) {
        ++facesProbed;
        SurfacePointProbe probe = ProbeSurfaceAtPoint(solid, face, selector.pointOnFace);
        double score = ScoreFaceCandidate(face, probe, selector);
        if (score < 0) continue;
        if (score < best) {
            second = best;
            best = score;
            bestFace = face;
            bestDistance = probe.distance;
        } else {
            second = std::min(second, score);
        }
    }
    if (!bestFace) {
        out.reason = StringPrintf(
            "候选 %d 个（%s），没有一个通过：距离都超过 %.2fmm 或投影落在面的参数范围之外。目标点(%.4f,%.4f,%.4f) "
            "法向(%.4f,%.4f,%.4f) type=%s parent=%s",
            out.candidateCount, BagText(out.parentBagUsed), kMaxPickDistance, selector.pointOnFace[0],
            selector.pointOnFace[1], selector.pointOnFace[2], selector.normal[0], selector.normal[1],
            selector.normal[2], selector.type.c_str(), selector.parent.c_str());
        return;
    }
    if (ProSurfaceToGeomitem(solid, bestFace, &out.item) != PRO_TK_NO_ERROR) {
        out.reason = "拾到了面但 ProSurfaceToGeomitem 失败";
        return;
    }
    out.found = true;
    out.bestScore = best;
    out.secondScore = second;
    out.bestDistance = bestDistance;
    out.hasRunnerUp = second < 1e299;
    out.ambiguous = out.hasRunnerUp && second - best < kAmbiguityGap;
    if (out.ambiguous)
        out.reason = StringPrintf(
            "最优 %.4f 与次优 %.4f 只差 %.4f（毫米当量，阈值 %.2f）—— 这次拾取是【勉强赢的】，有拾错风险。候选 %d 个（%s）",
            best, second, second - best, kAmbiguityGap, out.candidateCount, BagText(out.parentBagUsed));
}

// ---- Split edges ----------------------------------------------------------------------------------------

int ResolveTopoEdgeWithSplits(ProSolid solid, const TopoEdgeSelector& selector, std::vector<ProGeomitem>* out,
                              TopoPickResult* pick, bool arcSplits) {
    // The main pick comes first in out, followed by further pieces of the same curve. The return
    // value is the number of items: 0 when the main pick fails, 1 when it stands alone.
    if (!out) return 0;
    out->clear();
    TopoPickResult main;
    ResolveTopoEdge(main, solid, selector);
    // Copied before the test, so the caller gets the reason for a failed pick as well.
    if (pick) *pick = main;
    if (!main.found) return 0;
    out->push_back(main.item);
    const int pickedId = main.item.id;
    const double r = selector.radius;
    // Tolerances grow with the radius but have a floor: at radius 50 the radii may differ by 1e-4
    // and the centres by 5e-4.
    const double tr = std::max(r * 1e-6, 1e-4);
    const double tc = std::max(r * 1e-5, 1e-4);

    struct Candidate {
        ProEdge edge;
        EdgePointProbe probe;
    };
    // Searches the same kind of bag the main pick was won from. No distance limit applies, since
    // pieces of a long curve can lie far from the locating point. Edges without a readable id are
    // skipped, because they cannot be told apart from the picked edge.
    auto candidates = [&](const std::string& tag) {
        EdgeCandidateBag bag;
        CandidateBag(solid, selector.parent, main.parentBagUsed, tag, bag);
        std::vector<Candidate> list;
        for (ProEdge edge : bag.edges) {
            int id = 0;
            if (ProEdgeIdGet(edge, &id) != PRO_TK_NO_ERROR || id == pickedId) continue;
            list.push_back({edge, ProbeEdgeAtPoint(edge, selector.midPt)});
        }
        return list;
    };
    auto add = [&](ProEdge edge) {
        ProGeomitem item{};
        if (ProEdgeToGeomitem(solid, edge, &item) != PRO_TK_NO_ERROR) return false;
        out->push_back(item);
        return true;
    };
    auto sameCircle = [&](const EdgePointProbe& p) {
        return p.valid && p.hasCenter && p.hasRadius && std::fabs(p.radius - r) <= tr &&
               Norm(Sub(p.center, selector.center)) <= tc;
    };

    // A circle without both end points is taken as closed, so every piece on it belongs, with no
    // check of angles. A circle given with both ends gets no further pieces and reaches the last
    // return.
    if (selector.type == "circle" && selector.hasCenter && selector.hasRadius &&
        !(selector.hasStartPt && selector.hasEndPt)) {
        for (const Candidate& c : candidates("整圆-同圆拆段"))
            if (sameCircle(c.probe)) add(c.edge);
        return static_cast<int>(out->size());
    }

    if (arcSplits && selector.type == "arc" && selector.hasCenter && selector.hasRadius && selector.hasStartPt &&
        selector.hasEndPt && selector.hasMidPt && r > 1e-6) {
        const Vec3& c = selector.center;
        // Without a given axis the normal comes from the start and end radii. For an exact half
        // circle these are opposite and the product vanishes, so the length test below ends the
        // search with the main pick alone.
        Vec3 n = selector.hasAxisDir ? selector.axisDir : Cross(Sub(selector.startPt, c), Sub(selector.endPt, c));
        double nl = Norm(n);
        if (!(nl > 1e-9)) return static_cast<int>(out->size());
        n = Scale(n, 1.0 / nl);
        Vec3 u = Sub(selector.startPt, c);
        double ul = Norm(u);
        if (!(ul > 1e-9)) return static_cast<int>(out->size());
        u = Scale(u, 1.0 / ul);
        Vec3 v = Cross(n, u);
        auto angle = [&](const Vec3& p, double s) {
            Vec3 d = Sub(p, c);
            double a = std::atan2(s * Dot(d, v), Dot(d, u));
            return a < 0 ? a + 2 * kPi : a;
        };
        // The mid point picks the way round. With the start at 0°, end at 90° and mid at 225°, mid
        // lies past end, so the angles are mirrored: mid becomes 135°, end 270°, and the arc is
        // the long way of 270°.
        double s = angle(selector.midPt, 1.0) > angle(selector.endPt, 1.0) ? -1.0 : 1.0;
        double sweep = angle(selector.endPt, s);
        // Half a model unit of arc length as an angle: 0.05 rad at radius 10. It admits pieces
        // whose probe point falls slightly past an end.
        double margin = 0.5 / r;
        long long added = 0;
        for (const Candidate& cand : candidates("弧-同圆拆段")) {
            if (!sameCircle(cand.probe)) continue;
            double a = angle(cand.probe.point, s);
            // Each piece is judged by its single probe point. The second test accepts points just
            // before the start, whose angles wrap to nearly a full turn.
            if ((a <= sweep + margin || a >= 2 * kPi - margin) && add(cand.edge)) ++added;
        }
        if (added > 0)
            ZLOG_INFO("[topo] 弧选择器命中同圆拆段：又收进 %lld 段（圆心(%.3f,%.3f,%.3f) r=%.4f 角跨 %.1f°）", added,
                      c[0], c[1], c[2], r, sweep * 180 / kPi);
        return static_cast<int>(out->size());
    }

    if (selector.type == "line" && selector.hasStartPt && selector.hasEndPt && selector.hasMidPt) {
        Vec3 d = Sub(selector.endPt, selector.startPt);
        double L = Norm(d);
        if (!(L > 1e-9)) return 1;
        Vec3 dir = Scale(d, 1.0 / L);
        for (const Candidate& cand : candidates("直线-共线拆段")) {
            const EdgePointProbe& p = cand.probe;
            if (!p.valid || p.type != PRO_ENT_LINE) continue;
            // Parallel in either sense, because pieces of one line can run in opposite directions.
            if (std::fabs(std::fabs(Dot(p.direction, dir)) - 1.0) > 1e-6) continue;
            Vec3 w = Sub(p.point, selector.startPt);
            double t = Dot(w, dir);
            double off = Norm(Sub(w, Scale(dir, t)));
            // t is the position along the line and off the distance from it. For a line from
            // (0,0,0) to (100,0,0), a probe point at (100.3, 0, 0.004) gives t = 100.3 and off =
            // 0.004, so it is accepted; at t = 100.6 it would not be.
            if (off <= 0.01 && t >= -0.5 && t <= L + 0.5) add(cand.edge);
        }
        return static_cast<int>(out->size());
    }
    // Other types, and selectors lacking the points needed above, keep just the main pick.
    return 1;
}

// ---- Probes around an edge ------------------------------------------------------------------------------

bool ProbeTwinEdge(ProSolid solid, const TopoEdgeSelector& selector, int excludedId, double maxDistance,
                   ProGeomitem* out) {
    if (!selector.valid || !solid || !out) return false;
    EdgeCandidateBag bag;
    CandidateBag(solid, selector.parent, true, "孪生边探测", bag);
    // Returns the first edge in bag order within maxDistance, not the nearest one. Type, radius
    // and direction play no part; excludedId is meant for the edge the caller already has.
    for (ProEdge edge : bag.edges) {
        int id = 0;
        if (ProEdgeIdGet(edge, &id) != PRO_TK_NO_ERROR || id == excludedId) continue;
        EdgePointProbe probe = ProbeEdgeAtPoint(edge, selector.midPt);
        if (!probe.valid || probe.distance > maxDistance) continue;
        if (ProEdgeToGeomitem(solid, edge, out) == PRO_TK_NO_ERROR) return true;
    }
    return false;
}

bool HasTwinEdge(ProSolid solid, const TopoEdgeSelector& selector, int excludedId, double maxDistance) {
    ProGeomitem item{};
    return ProbeTwinEdge(solid, selector, excludedId, maxDistance, &item);
}

double MeasureNearestEdge(ProSolid solid, const TopoEdgeSelector& selector) {
    // Measures how far the middle of the nearest edge lies off the surfaces on either side of it
    // and returns the larger deviation. -1 means that nothing could be measured.
    if (!selector.valid || !solid) return -1;
    EdgeCandidateBag bag;
    CollectSolidEdges(solid, bag);
    ProEdge nearest = nullptr;
    double nearestDistance = 0;
    for (ProEdge edge : bag.edges) {
        EdgePointProbe probe = ProbeEdgeAtPoint(edge, selector.midPt);
        // The comparison with null lets the first valid probe in, since nearestDistance starts at
        // 0 and would beat every real distance.
        if (probe.valid && (!nearest || probe.distance < nearestDistance)) {
            nearest = edge;
            nearestDistance = probe.distance;
        }
    }
    if (!nearest) return -1;
    ZLOG_INFO("[fillet][歪边测量] 定位点(%.4f,%.4f,%.4f) 最近边 id=%d 距离=%.6fmm", selector.midPt[0],
              selector.midPt[1], selector.midPt[2], EdgeIdOr(nearest, -1), nearestDistance);
    Pro3dPnt pos{0, 0, 0};
    ProVector d1{0, 0, 0}, d2{0, 0, 0}, dir{0, 0, 0};
    // The point at half the edge's parameter is tested, not the selector's locating point.
    if (ProEdgeXyzdataEval(nearest, 0.5, pos, d1, d2, dir) != PRO_TK_NO_ERROR) return -1;
    ProEdge e1 = nullptr, e2 = nullptr;
    ProSurface s[2] = {nullptr, nullptr};
    if (ProEdgeNeighborsGet(nearest, &e1, &e2, &s[0], &s[1]) != PRO_TK_NO_ERROR) return -1;
    Vec3 p = FromArray(pos);
    double worst = -1;
    for (ProSurface surface : s) {
        // A side without a surface is left out, and the other one can still give a result.
        if (!surface) continue;
        ProGeomitemdata* data = nullptr;
        if (ProSurfaceDataGet(surface, &data) != PRO_TK_NO_ERROR || !data) continue;
        if (const ProSurfacedata* sd = data->p_surface_data) {
            Vec3 d = Sub(p, FromArray(sd->origin));
            Vec3 axis = FromArray(sd->e3);
            if (sd->type == PRO_SRF_PLANE) {
                // e3 is the plane's unit normal, so the dot product is the height of the point
                // over the plane.
                worst = std::max(worst, std::fabs(Dot(d, axis)));
            } else if (sd->type == PRO_SRF_CYL) {
                double h = Dot(d, axis);
                // The distance from the cylinder's axis less its radius: a point 5.02 from the
                // axis of a cylinder of radius 5 deviates by 0.02. Neighbours of other types are
                // passed over, and with no plane or cylinder at all the result stays -1.
                worst = std::max(worst, std::fabs(std::sqrt(std::max(0.0, Dot(d, d) - h * h)) - sd->radius1));
            }
        }
        ProGeomitemdataFree(&data);
    }
    return worst;
}

// Only writes to the log. Edges come from the parent's bag when it has any, so a nearby edge of
// another feature may be absent from the list; the heading line says which bag was used.
void DumpNearEdges(ProSolid solid, const TopoEdgeSelector& selector, double maxDistance, const std::string& tag) {
    if (!selector.valid || !solid) return;
    EdgeCandidateBag bag;
    bool parentBag = CandidateBag(solid, selector.parent, true, "近旁边转储", bag);
    const char* t = tag.c_str();
    ZLOG_INFO("[%s] 近旁边转储：定位点(%.4f,%.4f,%.4f) 候选 %zu 条（%s），只列 ≤%.3fmm 的", t, selector.midPt[0],
              selector.midPt[1], selector.midPt[2], bag.edges.size(), BagText(parentBag), maxDistance);
    for (ProEdge edge : bag.edges) {
        EdgePointProbe probe = ProbeEdgeAtPoint(edge, selector.midPt);
        if (!probe.valid || probe.distance > maxDistance) continue;
        ProEdge e1 = nullptr, e2 = nullptr;
        ProSurface s[2] = {nullptr, nullptr};
        // In the log a type of -1 means that the neighbours could not be read, while -3 means that
        // this side has no surface or its type could not be read.
        int ids[2] = {-1, -1}, types[2] = {-1, -1};
        if (ProEdgeNeighborsGet(edge, &e1, &e2, &s[0], &s[1]) == PRO_TK_NO_ERROR) {
            for (int i = 0; i < 2; ++i) {
                ids[i] = -1;
                types[i] = -3;
                if (!s[i]) continue;
                ProSurfaceIdGet(s[i], &ids[i]);
                if (ProSurfaceTypeGet(s[i], &types[i]) != PRO_TK_NO_ERROR) types[i] = -3;
            }
        } else {
            // Cleared so that the surface loop below does not use handles from a failed call.
            s[0] = s[1] = nullptr;
        }
        ZLOG_INFO("[%s]   边id=%d type=%d 距离=%.6fmm 半径=%s 长度=%.6fmm 邻面=(id=%d,type=%d)/(id=%d,type=%d)", t,
                  EdgeIdOr(edge, -1), probe.type, probe.distance, RadiusText(probe.hasRadius, probe.radius).c_str(),
                  probe.length, ids[0], types[0], ids[1], types[1]);
        Pro3dPnt a{0, 0, 0}, b{0, 0, 0};
        ProVector d1{0, 0, 0}, d2{0, 0, 0}, dir{0, 0, 0};
        if (ProEdgeXyzdataEval(edge, 0.0, a, d1, d2, dir) == PRO_TK_NO_ERROR &&
            ProEdgeXyzdataEval(edge, 1.0, b, d1, d2, dir) == PRO_TK_NO_ERROR)
            ZLOG_INFO("[%s]     端点 t0=(%.7f,%.7f,%.7f) t1=(%.7f,%.7f,%.7f)", t, a[0], a[1], a[2], b[0], b[1], b[2]);
        // Only planes and cylinders get a line with their geometry; for other surfaces the id and
        // type logged above have to do.
        for (int i = 0; i < 2; ++i) {
            if (!s[i]) continue;
            ProGeomitemdata* data = nullptr;
            if (ProSurfaceDataGet(s[i], &data) != PRO_TK_NO_ERROR || !data) continue;
            if (const ProSurfacedata* sd = data->p_surface_data) {
                if (sd->type == PRO_SRF_PLANE)
                    ZLOG_INFO("[%s]     面id=%d 平面 origin=(%.7f,%.7f,%.7f) e3=(%.7f,%.7f,%.7f)", t, ids[i],
                              sd->origin[0], sd->origin[1], sd->origin[2], sd->e3[0], sd->e3[1], sd->e3[2]);
                else if (sd->type == PRO_SRF_CYL)
                    ZLOG_INFO("[%s]     面id=%d 圆柱 origin=(%.7f,%.7f,%.7f) 轴=(%.7f,%.7f,%.7f) R=%.7f", t, ids[i],
                              sd->origin[0], sd->origin[1], sd->origin[2], sd->e3[0], sd->e3[1], sd->e3[2],
                              sd->radius1);
            }
            ProGeomitemdataFree(&data);
        }
    }
}

}  // namespace zelto
