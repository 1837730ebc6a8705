#include "brimlet/sketch/v2_contours.h"

#include <cmath>
#include <map>

#include "brimlet/core/v2_ingest.h"
#include "common/engine_log.h"
#include "common/units.h"

namespace zelto {

namespace {

using nlohmann::json;

// Text members read with an empty default; a member of another JSON type raises the library's type error,
// which ingest lets through to the document boundary.
std::string TextOr(const json& obj, const char* key) {
    if (!obj.is_object()) return std::string();
    return obj.value(key, std::string());
}

bool IsTextId(const json& entity) {
    if (!entity.is_object()) return false;
    auto it = entity.find("id");
    return it != entity.end() && it->is_string();
}

double Dist(const Point2& a, const Point2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::string TrimmedList(const TrimmedEndMap& trimmed) {
    std::string list;
    for (const auto& kv : trimmed) {
        if (!list.empty()) list += "、";
        list += kv.first;
        if (kv.second.start && kv.second.end) list += "(两端)";
        else if (kv.second.start) list += "(起点)";
        else if (kv.second.end) list += "(终点)";
    }
    return list;
}

bool IsContourConsumerType(const std::string& type) {
    return type == "extrude" || type == "rotate" || type == "sweep" || type == "loft";
}

}  // namespace

double ContourTolerance(const json& document) {
    LengthUnit unit = kLengthUnknown;
    if (document.is_object()) {
        auto u = document.find("units");
        if (u != document.end() && u->is_object()) {
            auto l = u->find("length");
            if (l != u->end() && l->is_string()) unit = ParseLengthUnit(l->get<std::string>());
        }
    }
    if (unit == kLengthUnknown) unit = GetDefaultLengthUnitOption();
    const double f = LengthUnitToMm(unit);
    return f > 0.0 ? 0.001 / f : 0.001;
}

namespace {

using ContourSelection = std::map<std::string, std::set<std::string>>;  // sketch id -> entity ids

// What filtering the sketches by their features' contours works with.
struct ContourPass {
    ContourPass(json& b, double t, std::vector<std::string>& w) : bodies(b), tol(t), warnings(w) {}

    json& bodies;
    double tol;
    std::vector<std::string>& warnings;
    std::map<std::string, size_t> sketchIndex;
    std::map<std::string, std::string> owner;                     // entity id -> sketch id; the later sketch wins
    std::vector<std::pair<size_t, ContourSelection>> selections;  // in document order of the features
    std::vector<std::set<std::string>> nodeStrings;               // every node's strings, before any change
};

// Where each sketch stands, and which sketch owns each entity id.
void IndexSketchEntities(ContourPass& pass) {
    const json& bodies = pass.bodies;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const json& node = bodies[i];
        if (!node.is_object() || TextOr(node, "type") != "sketch") continue;
        const std::string id = TextOr(node, "id");
        if (id.empty()) continue;
        pass.sketchIndex[id] = i;
        auto geoms = node.find("geometries");
        if (geoms == node.end() || !geoms->is_array()) continue;
        for (const json& e : *geoms)
            if (IsTextId(e)) pass.owner[e["id"].get<std::string>()] = id;
    }
}

// Each consuming feature's contours as the entities it selects per sketch; a feature naming an entity no sketch
// has keeps its whole sketch.
void CollectContourSelections(ContourPass& pass) {
    const json& bodies = pass.bodies;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const json& node = bodies[i];
        if (!node.is_object() || HasSuppressedFlag(node) || !IsContourConsumerType(TextOr(node, "type"))) continue;
        auto contours = node.find("contours");
        if (contours == node.end()) continue;
        std::set<std::string> ids;
        CollectStringLeaves(*contours, ids);
        if (ids.empty()) continue;
        ContourSelection sel;
        bool ok = true;
        for (const std::string& id : ids) {
            auto o = pass.owner.find(id);
            if (o == pass.owner.end()) {
                pass.warnings.push_back("contours：特征 " + TextOr(node, "id") +
                                        " 的 contours 引用了草图里找不到的图元 \"" + id +
                                        "\" —— 本特征不按 contours 筛选，沿用整张草图");
                ok = false;
                break;
            }
            sel[o->second].insert(id);
        }
        if (ok) pass.selections.emplace_back(i, std::move(sel));
    }
}

// One sketch as the features that select from it see it.
struct SketchConsumers {
    size_t sketchPos = 0;
    std::map<size_t, const std::set<std::string>*> groups;  // position -> the entities it selects
    size_t firstPos = 0;
    const std::set<std::string>* selection = nullptr;  // the first consumer's, which every other must share
    std::string firstId;
    json* geoms = nullptr;
    std::vector<std::string> excluded;  // solid profile entities outside the selection
};

// Why filtering the sketch would change what another node reads from it; empty when it would not.
std::string ContourConflict(const ContourPass& pass, const std::string& sketchId, const SketchConsumers& sc) {
    const json& bodies = pass.bodies;
    for (size_t i = 0; i < bodies.size(); ++i) {
        if (i == sc.sketchPos || !pass.nodeStrings[i].count(sketchId) || HasSuppressedFlag(bodies[i])) continue;
        auto c = sc.groups.find(i);
        if (c == sc.groups.end()) return "节点 " + TextOr(bodies[i], "id") + " 也引用这张草图但没有针对它的 contours";
        if (*c->second != *sc.selection)
            return "特征 " + TextOr(bodies[i], "id") + " 与 " + sc.firstId + " 选的轮廓图元不同";
    }
    for (size_t i = 0; i < bodies.size() && !sc.excluded.empty(); ++i) {
        if (i == sc.sketchPos || sc.groups.count(i) || HasSuppressedFlag(bodies[i])) continue;
        for (const std::string& id : sc.excluded)
            if (pass.nodeStrings[i].count(id))
                return "图元 " + id + " 不在轮廓里、又被节点 " + TextOr(bodies[i], "id") + " 引用";
    }
    return std::string();
}

// The sketch's solid entities outside the selection become construction geometry. Answers every entity by id.
std::map<std::string, json*> MarkExcludedAsConstruction(const SketchConsumers& sc) {
    std::map<std::string, json*> byId;
    if (!sc.geoms) return byId;
    for (json& e : *sc.geoms) {
        if (!IsTextId(e)) continue;
        const std::string id = e["id"].get<std::string>();
        if (IsSolidProfileEntity(e) && !sc.selection->count(id)) e["construction"] = true;
        byId[id] = &e;
    }
    return byId;
}

// What trimming the first consumer's contour chains did.
struct ChainTrim {
    TrimmedEndMap trimmed;
    SegmentKindById kinds;
    std::string reasons;
    int trimmedCount = 0;
};

// Each contour chain of this sketch trimmed where its lines run past their intersections.
ChainTrim TrimContourChains(const ContourPass& pass, const SketchConsumers& sc,
                            const std::map<std::string, json*>& byId) {
    ChainTrim result;
    std::vector<std::vector<std::string>> chains;
    ParseContourChains(pass.bodies[sc.firstPos]["contours"], chains);
    for (const std::vector<std::string>& chain : chains) {
        std::vector<ContourSegment> segs;
        bool usable = true;
        for (const std::string& id : chain) {
            auto e = byId.find(id);
            if (e == byId.end()) {
                usable = false;  // an id of another sketch: this chain is not ours to trim
                break;
            }
            if (!IsSolidProfileEntity(*e->second)) continue;
            ContourSegment seg;
            if (!ReadContourSegment(*e->second, id, seg)) {
                result.reasons += "；轮廓含读不出数值坐标的图元 " + id + "（表达式坐标等），未做出头判定";
                usable = false;
                break;
            }
            result.kinds[id] = seg.kind;
            segs.push_back(seg);
        }
        if (!usable || segs.empty()) continue;
        std::string why;
        const int status = TrimContour(segs, pass.tol, why, result.trimmed);
        if (status < 0) result.reasons += "；一个轮廓未裁断：" + why;
        else result.trimmedCount += status;
    }
    return result;
}

// One sketch filtered by the contours of the features that consume it, unless another reader would see it change.
void FilterSketchByContours(ContourPass& pass, const std::string& sketchId, size_t sketchPos) {
    json& bodies = pass.bodies;
    json& sketch = bodies[sketchPos];
    SketchConsumers sc;
    sc.sketchPos = sketchPos;
    for (const auto& fs : pass.selections) {
        auto g = fs.second.find(sketchId);
        if (g != fs.second.end()) sc.groups[fs.first] = &g->second;
    }
    if (sc.groups.empty()) return;
    sc.firstPos = sc.groups.begin()->first;
    sc.selection = sc.groups.begin()->second;
    sc.firstId = TextOr(bodies[sc.firstPos], "id");
    if (sketch.contains("geometries") && sketch["geometries"].is_array()) sc.geoms = &sketch["geometries"];
    if (sc.geoms) {
        for (const json& e : *sc.geoms) {
            if (!IsSolidProfileEntity(e) || !IsTextId(e)) continue;
            const std::string id = e["id"].get<std::string>();
            if (!sc.selection->count(id)) sc.excluded.push_back(id);
        }
    }
    const std::string conflict = ContourConflict(pass, sketchId, sc);
    if (!conflict.empty()) {
        pass.warnings.push_back("contours：草图 " + sketchId + " 未按 contours 筛选（" + conflict +
                                "）—— 改它会影响别的消费方，沿用整张草图");
        ZLOG_WARN("[contours] 草图 %s 未筛选：%s", sketchId.c_str(), conflict.c_str());
        return;
    }

    const std::map<std::string, json*> byId = MarkExcludedAsConstruction(sc);
    ChainTrim trim = TrimContourChains(pass, sc, byId);
    int dropped = 0;
    if (!trim.trimmed.empty()) dropped = DropConstraintsAtTrimmedEnds(sketch, trim.trimmed, trim.kinds);

    const std::string more =
        sc.groups.size() > 1 ? StringPrintf(" 等 %d 个", static_cast<int>(sc.groups.size())) : std::string();
    const std::string list = trim.trimmed.empty() ? std::string() : "：" + TrimmedList(trim.trimmed);
    const std::string dropNote =
        dropped > 0 ? StringPrintf("，删掉引用被裁端点/长度的约束 %d 条", dropped) : std::string();
    const std::string summary = StringPrintf(
        "contours：草图 %s 按特征 %s%s 的 contours 取轮廓 —— %d 条不在轮廓里的实线改为构造几何（不进截面，id "
        "与引用保留）；%d 条出头线在交点处裁断%s%s%s",
        sketchId.c_str(), sc.firstId.c_str(), more.c_str(), static_cast<int>(sc.excluded.size()), trim.trimmedCount,
        list.c_str(), dropNote.c_str(), trim.reasons.c_str());
    if (!sc.excluded.empty() || trim.trimmedCount > 0 || !trim.reasons.empty()) pass.warnings.push_back(summary);
    ZLOG_INFO("[contours] %s", summary.c_str());
}

}  // namespace

void ApplyFeatureContours(json& document, std::vector<std::string>& warnings) {
    if (!document.is_object()) return;
    auto bodiesIt = document.find("bodies");
    if (bodiesIt == document.end() || !bodiesIt->is_array()) return;
    ContourPass pass(*bodiesIt, ContourTolerance(document), warnings);
    IndexSketchEntities(pass);
    CollectContourSelections(pass);
    if (pass.selections.empty()) return;
    // Taken before any sketch changes, so one sketch's filtering never sways the decision about another.
    pass.nodeStrings.resize(pass.bodies.size());
    for (size_t i = 0; i < pass.bodies.size(); ++i) CollectStringLeaves(pass.bodies[i], pass.nodeStrings[i]);
    for (const auto& sk : pass.sketchIndex) FilterSketchByContours(pass, sk.first, sk.second);
}

namespace {

// A sweep's or loft's sketches are profiles and paths whose open ends are meant; they are never touched.
std::set<std::string> SweptSketches(const json& bodies, const std::map<std::string, size_t>& sketchIndex) {
    std::set<std::string> protectedSketches;
    for (const json& node : bodies) {
        if (!node.is_object()) continue;
        const std::string type = TextOr(node, "type");
        if (type != "sweep" && type != "loft") continue;
        std::set<std::string> strings;
        CollectStringLeaves(node, strings);
        for (const std::string& s : strings)
            if (sketchIndex.count(s)) protectedSketches.insert(s);
    }
    return protectedSketches;
}

// The first sketch of a live extrude or revolve that gives no contours; empty for any other node.
std::string UncontouredProfileSketch(const json& node) {
    if (!node.is_object() || HasSuppressedFlag(node)) return std::string();
    const std::string type = TextOr(node, "type");
    if (type != "rotate" && type != "extrude") return std::string();
    auto contours = node.find("contours");
    if (contours != node.end()) {
        std::set<std::string> ids;
        CollectStringLeaves(*contours, ids);
        if (!ids.empty()) return std::string();
    }
    auto sids = node.find("sketchIds");
    if (sids == node.end() || !sids->is_array() || sids->empty() || !sids->front().is_string()) return std::string();
    return sids->front().get<std::string>();
}

// A revolve's axis as the two ends of its line in the sketch. False when it has none to read.
bool RotationAxisLine(const json& node, const json& geoms, Point2* p, Point2* q) {
    if (TextOr(node, "type") != "rotate" || !node.contains("rotateAxis") || !node["rotateAxis"].is_string())
        return false;
    const std::string axisId = node["rotateAxis"].get<std::string>();
    for (const json& e : geoms) {
        if (!e.is_object() || TextOr(e, "id") != axisId) continue;
        double x1, y1, x2, y2;
        if (TextOr(e, "type") == "line" && ReadJsonNumber(e, "x1", x1) && ReadJsonNumber(e, "y1", y1) &&
            ReadJsonNumber(e, "x2", x2) && ReadJsonNumber(e, "y2", y2)) {
            *p = {x1, y1};
            *q = {x2, y2};
            return true;
        }
        return false;
    }
    return false;
}

// The sketch's solid segments with ends (closed ones only counted).
std::vector<ContourSegment> SolidSegmentsWithEnds(json& geoms, int* closedCount) {
    std::vector<ContourSegment> segs;
    for (json& e : geoms) {
        if (!IsSolidProfileEntity(e)) continue;
        const std::string id = TextOr(e, "id");
        if (id.empty()) continue;
        ContourSegment seg;
        if (!ReadContourSegment(e, id, seg)) continue;
        if (seg.kind == ContourSegmentKind::Closed) ++*closedCount;
        else if (seg.kind != ContourSegmentKind::OpenCurve || seg.hasEnds) segs.push_back(seg);
    }
    return segs;
}

// How many other ends meet each segment's start and end, from EndJoinsNear's grid where it can. True when any meets.
bool EndJoinsNear(const std::vector<ContourSegment>&, double, std::vector<int>&, std::vector<int>&);
bool CountEndJoins(const std::vector<ContourSegment>& segs, double tol, std::vector<int>& startCount,
                   std::vector<int>& endCount) {
    const bool near = EndJoinsNear(segs, tol, startCount, endCount);
    bool anyJoin = false;
    for (size_t i = 0; i < segs.size(); ++i) {
        for (size_t j = 0; j < segs.size() && !near; ++j) {
            if (j == i) continue;
            startCount[i] += (Dist(segs[i].start, segs[j].start) <= tol) + (Dist(segs[i].start, segs[j].end) <= tol);
            endCount[i] += (Dist(segs[i].end, segs[j].start) <= tol) + (Dist(segs[i].end, segs[j].end) <= tol);
        }
        if (startCount[i] || endCount[i]) anyJoin = true;
    }
    return anyJoin;
}

// Whether every open end of the trimmed segments meets another, read again from their entities.
bool TrimmedSegmentsClose(const std::vector<ContourSegment>& trial, double tol) {
    std::vector<ContourSegment> again(trial.size());
    for (size_t i = 0; i < trial.size(); ++i)
        if (!ReadContourSegment(*trial[i].entity, trial[i].id, again[i])) return false;
    for (size_t i = 0; i < again.size(); ++i) {
        if (again[i].kind == ContourSegmentKind::Closed) continue;
        for (const Point2& p : {again[i].start, again[i].end}) {
            bool joined = false;
            for (size_t j = 0; j < again.size() && !joined; ++j) {
                if (j == i || again[j].kind == ContourSegmentKind::Closed) continue;
                joined = Dist(p, again[j].start) <= tol || Dist(p, again[j].end) <= tol;
            }
            if (!joined) return false;
        }
    }
    return true;
}

// The sketch's remaining lines trimmed at their intersections, kept only when the profile then closes (else put
// back as they were). Answers the number trimmed, with their list.
int TrimRemainingToClose(json& sketch, json& geoms, double tol, const std::string& sketchId, std::string* list) {
    std::vector<ContourSegment> trial;
    SegmentKindById kinds;
    for (json& e : geoms) {
        if (!IsSolidProfileEntity(e)) continue;
        const std::string id = TextOr(e, "id");
        if (id.empty()) continue;
        ContourSegment seg;
        if (!ReadContourSegment(e, id, seg) || seg.kind == ContourSegmentKind::Closed) continue;
        kinds[id] = seg.kind;
        trial.push_back(seg);
    }
    if (trial.size() < 2) return 0;
    std::vector<json> copies;
    for (const ContourSegment& s : trial) copies.push_back(*s.entity);
    TrimmedEndMap trimmed;
    std::string why;
    const int status = TrimContour(trial, tol, why, trimmed);
    const bool closed = status > 0 && TrimmedSegmentsClose(trial, tol);
    ZLOG_INFO("[stray] 试裁 sid=%s live=%d TrimContour=%d 闭合=%d why=%s", sketchId.c_str(),
              static_cast<int>(trial.size()), status, closed ? 1 : 0, why.c_str());
    if (!closed) {
        if (status > 0)
            for (size_t i = 0; i < trial.size(); ++i) *trial[i].entity = copies[i];
        return 0;
    }
    *list = TrimmedList(trimmed);
    DropConstraintsAtTrimmedEnds(sketch, trimmed, kinds);
    return status;
}

long endPairsTried = 0;

// The counts of CountEndJoins from a grid twice tol wide: an end within tol of another lies in its cell or one of
// the eight around it, so each end is measured only against those, never against every end of the sketch. An end
// that is not finite meets none. False, with every count 0, where the grid cannot tell its cells apart (no
// positive tolerance, or ends so far out that the next cell rounds to the same): the pairs are then measured.
bool EndJoinsNear(const std::vector<ContourSegment>& segs, double tol, std::vector<int>& startCount,
                  std::vector<int>& endCount) {
    startCount.assign(segs.size(), 0);
    endCount.assign(segs.size(), 0);
    const double cell = 2 * tol;
    if (!(cell > 0) || !std::isfinite(cell)) return false;
    auto finite = [](const Point2& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    struct Cell {
        double x, y;
        bool operator<(const Cell& o) const { return x < o.x || (x == o.x && y < o.y); }
    };
    std::map<Cell, std::vector<std::pair<size_t, Point2>>> grid;
    for (size_t j = 0; j < segs.size(); ++j)
        for (const Point2& q : {segs[j].start, segs[j].end}) {
            if (!finite(q)) continue;
            const Cell c{std::floor(q.x / cell), std::floor(q.y / cell)};
            if (std::fabs(c.x) > 1e15 || std::fabs(c.y) > 1e15) return false;
            grid[c].push_back({j, q});
        }
    auto meeting = [&](size_t i, const Point2& p) {
        if (!finite(p)) return 0;
        const Cell c{std::floor(p.x / cell), std::floor(p.y / cell)};
        int n = 0;
        for (double dx : {-1.0, 0.0, 1.0})
            for (double dy : {-1.0, 0.0, 1.0}) {
                auto it = grid.find(Cell{c.x + dx, c.y + dy});
                if (it == grid.end()) continue;
                for (const auto& [j, q] : it->second) {
                    if (j == i) continue;
                    ++endPairsTried;
                    n += Dist(p, q) <= tol;
                }
            }
        return n;
    };
    for (size_t i = 0; i < segs.size(); ++i) {
        startCount[i] = meeting(i, segs[i].start);
        endCount[i] = meeting(i, segs[i].end);
    }
    return true;
}

// One extrude's or revolve's sketch: lines with both ends free become construction, and the rest is trimmed to
// close where that works.
void FixStrayLinesOf(const json& node, json& sketch, double tol, const std::string& S,
                     std::vector<std::string>& warnings) {
    json& geoms = sketch["geometries"];
    Point2 axisP, axisQ;
    const bool axisUsable = RotationAxisLine(node, geoms, &axisP, &axisQ);
    int closedCount = 0;
    std::vector<ContourSegment> segs = SolidSegmentsWithEnds(geoms, &closedCount);
    if (static_cast<int>(segs.size()) + closedCount < 2) return;
    std::vector<int> startCount, endCount;
    const bool anyJoin = CountEndJoins(segs, tol, startCount, endCount);
    if (closedCount == 0 && !anyJoin) return;  // loose strokes only: nothing to tell profile from stray

    int strayCount = 0;
    std::string strayList, axisNote;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (segs[i].kind != ContourSegmentKind::Line || startCount[i] != 0 || endCount[i] != 0) continue;
        (*segs[i].entity)["construction"] = true;
        ++strayCount;
        if (!strayList.empty()) strayList += "、";
        strayList += segs[i].id;
        if (axisUsable && BothEndsOnLine(segs[i], axisP, axisQ, tol))
            axisNote = "（其中有的还正躺在旋转轴上 —— 那种线绕轴旋转扫不出任何面、对几何零贡献）";
    }
    std::string trimmedList;
    const int trimmedCount = strayCount > 0 ? TrimRemainingToClose(sketch, geoms, tol, S, &trimmedList) : 0;

    if (trimmedCount > 0)
        warnings.push_back("游离实线：草图 " + S + " 里还有 " + std::to_string(trimmedCount) +
                           " 条出头线，已在交点处裁断（" + trimmedList +
                           "）—— 裁完轮廓真的闭合了才采纳；若裁不成闭环会整体回退，不动真·开口减料那种截面");
    if (strayCount > 0)
        warnings.push_back("游离实线：特征 " + TextOr(node, "id") + "（" + TextOr(node, "type") +
                           "）没给 contours，草图 " + S + " 里有 " + std::to_string(strayCount) +
                           " 条【两端都是自由端的孤立实线段】（" + strayList + "）" + axisNote +
                           " —— 它与轮廓在拓扑上不连通，不可能属于同一个轮廓，已改成构造几何（id 与引用保留）。"
                           "不改的话截面既不是闭环也不是一条开口链，Creo 整条特征拒收（旋转 ProFeatStatus=6、"
                           "开口减料抠不出闭环），靠它的阵列也会跟着丢");
}

}  // namespace

long StrayEndPairsTried() { return endPairsTried; }

void FixStraySolidLines(json& document, std::vector<std::string>& warnings) {
    if (!document.is_object()) return;
    auto bodiesIt = document.find("bodies");
    if (bodiesIt == document.end() || !bodiesIt->is_array()) return;
    json& bodies = *bodiesIt;
    const double tol = ContourTolerance(document);

    std::map<std::string, size_t> sketchIndex;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const json& node = bodies[i];
        if (!node.is_object() || TextOr(node, "type") != "sketch") continue;
        const std::string id = TextOr(node, "id");
        if (!id.empty()) sketchIndex[id] = i;
    }
    if (sketchIndex.empty()) return;
    const std::set<std::string> protectedSketches = SweptSketches(bodies, sketchIndex);

    std::set<std::string> done;
    for (const json& node : bodies) {
        const std::string S = UncontouredProfileSketch(node);
        if (S.empty() || done.count(S) || protectedSketches.count(S)) continue;
        auto sk = sketchIndex.find(S);
        if (sk == sketchIndex.end()) continue;
        json& sketch = bodies[sk->second];
        if (!sketch.contains("geometries") || !sketch["geometries"].is_array()) continue;
        FixStrayLinesOf(node, sketch, tol, S, warnings);
        done.insert(S);
    }
}

}  // namespace zelto
