/*
 * Treats a sketch's open entities as edges of a graph whose vertices are rounded end points, and
 * finds the closed outlines in it. Each entity is first reduced to a record with its ends, a
 * closed flag and a length. Leaf pruning then strips dangling chains, and what remains is split
 * into connected components that are walked one by one. Entities closed by themselves bypass the
 * graph and become loops directly. Coordinates are read as plain numbers without unit scaling, so
 * the input should already be in its final unit.
 */
#include "common/sketch_loops.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include "common/json_util.h"
#include "platform/math_constants.h"

namespace zelto {

namespace {

using nlohmann::json;
// A non-object or a non-text member gives an empty string, which matches no entity type and so
// ends as an unreadable entity.
std::string StringOrEmpty(const json& obj, const char* key) {
    if (!obj.is_object()) return std::string();
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double Dist(const Point2& a, const Point2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::string StartKey(const EntityEndpoints& r) { return SectionPointKey(r.start); }
std::string EndKey(const EntityEndpoints& r) { return SectionPointKey(r.end); }

// Marks dead every open record with an end of degree below 2, and again in what is left, until none has;
// closed records stay. A record's death can kill another only where it leaves one record at an end, so each
// end point's records are looked at once, when its degree falls to one.
void PruneLeaves(const std::vector<EntityEndpoints>& recs, std::vector<bool>& alive) {
    // A record whose two ends share a key counts twice at that key, so it is not a leaf.
    std::map<std::string, int> degree;
    std::map<std::string, std::vector<size_t>> at;
    std::vector<std::pair<std::string, std::string>> keys(recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        // Skipped records keep empty keys, so later steps must test alive and closed before
        // looking at their keys.
        if (!alive[i] || recs[i].closed) continue;
        keys[i] = {StartKey(recs[i]), EndKey(recs[i])};
        for (const std::string* k : {&keys[i].first, &keys[i].second}) {
            ++degree[*k];
            at[*k].push_back(i);
        }
    }
    auto leaf = [&](size_t i) { return degree[keys[i].first] < 2 || degree[keys[i].second] < 2; };
    std::vector<size_t> dying;
    for (size_t i = 0; i < recs.size(); ++i)
        if (alive[i] && !recs[i].closed && leaf(i)) dying.push_back(i);
    while (!dying.empty()) {
        const size_t i = dying.back();
        dying.pop_back();
        // A record can be queued from both of its ends; without this test its degrees would be
        // lowered twice.
        if (!alive[i]) continue;
        alive[i] = false;
        // Testing for exactly 1 fires once per vertex as its degree falls. Example: a tail A-B,
        // B-C joins a triangle at C. A-B dies because A has degree 1, B drops to 1 and queues B-C,
        // then C drops from 3 to 2 and the triangle survives.
        for (const std::string* k : {&keys[i].first, &keys[i].second})
            if (--degree[*k] == 1)
                for (size_t j : at[*k])
                    if (alive[j]) dying.push_back(j);
    }
}

}  // namespace

std::string SectionPointKey(const Point2& p) {
    char buf[64];
    // This is a rounding grid, not a distance tolerance: 1.0006 and 1.0014 both give 1001, yet
    // 1.0004 gives 1000 although it lies closer to 1.0006. The buffer holds two full 64-bit values
    // with signs and the comma.
    std::snprintf(buf, sizeof buf, "%lld,%lld", static_cast<long long>(std::llround(p.x * 1000.0)),
                  static_cast<long long>(std::llround(p.y * 1000.0)));
    return buf;
}

Point2 ReadPointXY(const json& v) {
    // An array with a non-numeric element falls through to (0, 0), since it is not an object
    // either.
    if (v.is_array() && v.size() >= 2 && v[0].is_number() && v[1].is_number())
        return {v[0].get<double>(), v[1].get<double>()};
    if (v.is_object()) return {NumberOr0(v, "x"), NumberOr0(v, "y")};
    return {};
}

// On false the record may be partly filled, so callers use a fresh one per entity. Circles and
// ellipses leave start and end untouched, and those must not be read as graph vertices.
bool ReadEntityEndpoints(const json& entity, EntityEndpoints& rec) {
    rec.entity = entity;
    const std::string type = StringOrEmpty(entity, "type");
    if (type == "line") {
        rec.start = {NumberOr0(entity, "x1"), NumberOr0(entity, "y1")};
        rec.end = {NumberOr0(entity, "x2"), NumberOr0(entity, "y2")};
        rec.closed = false;
        rec.length = Dist(rec.start, rec.end);
        return true;
    }
    if (type == "arc") {
        if (!entity.contains("start") || !entity.contains("end")) return false;
        rec.start = ReadPointXY(entity["start"]);
        rec.end = ReadPointXY(entity["end"]);
        const double chord = Dist(rec.start, rec.end);
        // Coinciding ends mean a full turn, and the negated comparison also treats a NaN chord as
        // closed. The length is then the circumference, about 31.4 for radius 5; an open arc is
        // measured by its chord.
        rec.closed = !(chord >= 1e-9);
        rec.length = rec.closed ? NumberOr0(entity, "radius") * kTwoPi : chord;
        return true;
    }
    if (type == "circle") {
        rec.closed = true;
        rec.length = NumberOr0(entity, "radius") * kTwoPi;
        return true;
    }
    if (type == "ellipse") {
        rec.closed = true;
        // Approximates the circumference by pi times the sum of the radii, which is exact when
        // both are equal.
        rec.length = (NumberOr0(entity, "ry") + NumberOr0(entity, "rx")) * kPi;
        return true;
    }
    if (type == "spline") {
        if (!entity.is_object()) return false;
        // The value of "splineType" is itself the name of the member that holds the points;
        // "controlPoints" is the fallback.
        std::string key = "controlPoints";
        auto st = entity.find("splineType");
        if (st != entity.end() && st->is_string()) key = st->get<std::string>();
        auto pts = entity.find(key);
        if (pts == entity.end() || !pts->is_array() || pts->size() < 2) return false;
        rec.start = ReadPointXY(pts->front());
        rec.end = ReadPointXY(pts->back());
        auto cl = entity.find("closed");
        // Only the flag closes a spline. One whose first and last points coincide without it stays
        // in the graph as an open record.
        rec.closed = cl != entity.end() && cl->is_boolean() && cl->get<bool>();
        double len = 0.0;
        Point2 prev = ReadPointXY((*pts)[0]);
        // Length of the polyline through the listed points, not of the curve itself.
        for (size_t i = 1; i < pts->size(); ++i) {
            const Point2 p = ReadPointXY((*pts)[i]);
            len += Dist(prev, p);
            prev = p;
        }
        rec.length = len;
        return true;
    }
    return false;
}

// The key should be one of the record's two ends; for any other key the start key comes back. When
// both ends share a key, that same key is returned.
std::string OtherEndKey(const std::vector<EntityEndpoints>& records, size_t index, const std::string& key) {
    const std::string a = StartKey(records[index]);
    const std::string b = EndKey(records[index]);
    return a == key ? b : a;
}

int CheckOddDegreeEndpoints(const json& geometries, std::string* why) {
    std::string reason;
    int result = 0;
    if (!geometries.is_array()) {
        reason = "geometries 不是数组";
        result = 2;
    } else {
        std::map<std::string, int> degree;
        for (const json& e : geometries) {
            EntityEndpoints rec;
            // One unreadable entity spoils the whole count, because its unknown ends could turn an
            // odd vertex even. The check therefore stops with 2 instead of guessing.
            if (!ReadEntityEndpoints(e, rec)) {
                const json* t = e.is_object() && e.contains("type") ? &e["type"] : nullptr;
                const std::string type = t ? (t->is_string() ? t->get<std::string>() : t->dump()) : "?";
                reason = "有图元解析不出端点（type=\"" + type + "\"），度数统计不可信";
                result = 2;
                break;
            }
            if (rec.closed) continue;
            // Even degrees do not prove a single clean outline: two loops touching at a corner
            // give that vertex degree 4 and still pass.
            ++degree[StartKey(rec)];
            ++degree[EndKey(rec)];
        }
        if (result == 0) {
            int odd = 0;
            std::string list;
            for (const auto& kv : degree) {
                if (kv.second % 2 == 0) continue;
                ++odd;
                // Limits only the listed text; the count of odd end points goes on.
                if (list.size() < 200) {
                    if (!list.empty()) list += "、";
                    list += kv.first + "(度" + std::to_string(kv.second) + ")";
                }
            }
            if (odd > 0) {
                reason = "奇数度端点 " + std::to_string(odd) + " 个：" + list;
                result = 1;
            } else {
                reason = "全偶";
            }
        }
    }
    if (why) *why = reason;
    return result;
}

bool ExtractClosedLoops(const json& geometries, ClosedLoopList& loops, std::string* why) {
    std::vector<EntityEndpoints> recs;
    if (geometries.is_array()) {
        std::set<std::string> seen;
        for (const json& e : geometries) {
            EntityEndpoints rec;
            // Unreadable entities are simply left out here, whereas CheckOddDegreeEndpoints gives
            // up on them.
            if (!ReadEntityEndpoints(e, rec)) continue;
            std::string sig = StringOrEmpty(e, "type") + "|" + StartKey(rec) + "|" + EndKey(rec);
            if (rec.closed && e.contains("center")) sig += "|" + SectionPointKey(ReadPointXY(e["center"]));
            if (!seen.insert(sig).second) continue;  // overlapping copy
            recs.push_back(std::move(rec));
        }
    }
    if (recs.empty()) {
        if (why) *why = "没有可用图元";
        return false;
    }

    std::vector<bool> alive(recs.size(), true);
    // Pruning must precede the component split, since a single dangling line would otherwise make
    // its whole component branch.
    PruneLeaves(recs, alive);

    std::map<std::string, std::vector<size_t>> adjacency;
    for (size_t i = 0; i < recs.size(); ++i) {
        if (!alive[i] || recs[i].closed) continue;
        adjacency[StartKey(recs[i])].push_back(i);
        adjacency[EndKey(recs[i])].push_back(i);
    }

    // Pruned records keep this value to the end, which keeps them out of the component lists.
    const int kNone = -1;
    std::vector<int> comp(recs.size(), kNone);
    std::vector<std::vector<size_t>> components;
    for (size_t i = 0; i < recs.size(); ++i) {
        if (!alive[i] || comp[i] != kNone) continue;
        const int c = static_cast<int>(components.size());
        components.emplace_back();
        comp[i] = c;
        // A closed record is a component of its own and has no adjacency entry to follow.
        if (recs[i].closed) continue;
        std::vector<size_t> stack{i};
        while (!stack.empty()) {
            const size_t r = stack.back();
            stack.pop_back();
            for (const std::string& k : {StartKey(recs[r]), EndKey(recs[r])}) {
                for (size_t o : adjacency[k]) {
                    if (comp[o] != kNone) continue;
                    // Marked when pushed, not when popped, so a record reachable through both ends
                    // enters the stack once.
                    comp[o] = c;
                    stack.push_back(o);
                }
            }
        }
    }
    for (size_t i = 0; i < recs.size(); ++i)
        if (comp[i] != kNone) components[comp[i]].push_back(i);  // members in index order
    // Reached only when pruning removed every record, because any survivor starts or joins a
    // component.
    if (components.empty()) {
        if (why) *why = "剪掉悬空/重叠杂线后没有闭环剩下";
        return false;
    }

    std::string lastReason;
    for (const std::vector<size_t>& members : components) {
        if (members.size() == 1 && recs[members[0]].closed) {
            ClosedLoop loop;
            loop.entities.push_back(recs[members[0]].entity);
            loop.perimeter = recs[members[0]].length;
            loops.push_back(std::move(loop));
            continue;
        }
        std::map<std::string, std::vector<size_t>> table;
        for (size_t m : members) {
            table[StartKey(recs[m])].push_back(m);
            table[EndKey(recs[m])].push_back(m);
        }
        bool branching = false;
        // Pruning guarantees at least two entries per vertex, so a mismatch here means three or
        // more. Only this component is dropped; loops from the others are still returned.
        for (const auto& kv : table)
            if (kv.second.size() != 2) branching = true;
        if (branching) {
            lastReason = "存在剪叶后仍度!=2 的顶点（两环共点/分叉），该分量放弃";
            continue;
        }
        // Walk from the smallest key, leaving towards the smaller neighbour key so the order is fixed.
        std::string vertex = table.begin()->first;
        const size_t first = table.begin()->second[0];
        const size_t second = table.begin()->second[1];
        // Keys compare as text, so "10,0" sorts before "9,0". For a square from (0,0) to (10,10)
        // the walk starts at "0,0" and heads for "0,10000" before "10000,0", whatever the drawing
        // order. On a tie, as with two arcs joining the same two points, the first table entry is
        // taken.
        size_t next = OtherEndKey(recs, second, vertex) < OtherEndKey(recs, first, vertex) ? second : first;
        std::set<size_t> visited;
        ClosedLoop loop;
        for (;;) {
            loop.entities.push_back(recs[next].entity);
            loop.perimeter += recs[next].length;
            visited.insert(next);
            // Step to the far end before looking for the next record. The entity itself is not
            // reversed, so its own start may be the end reached last.
            vertex = OtherEndKey(recs, next, vertex);
            if (visited.size() == members.size()) break;
            bool found = false;
            // With two entries per vertex, the one not yet visited is the only way on.
            for (size_t cand : table[vertex]) {
                if (visited.count(cand)) continue;
                next = cand;
                found = true;
                break;
            }
            if (!found) break;
        }
        if (loop.entities.size() == members.size()) {
            loops.push_back(std::move(loop));
        } else {
            lastReason = "环行走中断（环不连通），该分量放弃";
        }
    }
    // A component given up on is reported only if loops is still empty; otherwise its reason is
    // discarded.
    if (loops.empty()) {
        if (why) *why = lastReason.empty() ? "没有可用闭环" : lastReason;
        return false;
    }
    return true;
}

int PruneDanglingSectionEntities(const json& geometries, json* kept, std::string* why) {
    // Set before any exit, so that returning 0 or -1 leaves the caller with the unchanged input.
    if (kept) *kept = geometries;
    if (!geometries.is_array() || geometries.empty()) return 0;
    std::vector<EntityEndpoints> recs;
    // Maps a record back to its index in the array; the two differ once an unreadable entity is
    // skipped. Such entities are never removed.
    std::vector<size_t> position;
    for (size_t i = 0; i < geometries.size(); ++i) {
        EntityEndpoints rec;
        if (!ReadEntityEndpoints(geometries[i], rec)) continue;
        recs.push_back(std::move(rec));
        position.push_back(i);
    }
    if (recs.empty()) return 0;
    std::vector<bool> alive(recs.size(), true);
    PruneLeaves(recs, alive);
    std::set<size_t> removed;
    for (size_t i = 0; i < recs.size(); ++i)
        if (!alive[i]) removed.insert(position[i]);
    if (removed.empty()) return 0;

    json rest = json::array();
    for (size_t i = 0; i < geometries.size(); ++i)
        if (!removed.count(i)) rest.push_back(geometries[i]);
    const int n = static_cast<int>(removed.size());
    std::string reason;
    if (!rest.empty()) {
        ClosedLoopList loops;
        // The pruned set is accepted only if a loop can be extracted from it. A square with one
        // tail line gives 1 removed, 4 left and 1 loop; a lone open chain is pruned to nothing and
        // ends in -1.
        if (ExtractClosedLoops(rest, loops, &reason) && !loops.empty()) {
            if (why)
                *why = "剪掉 " + std::to_string(n) + " 条悬空图元，剩 " + std::to_string(rest.size()) + " 条、" +
                       std::to_string(loops.size()) + " 个闭环";
            if (kept) *kept = std::move(rest);
            return n;
        }
    }
    if (why) *why = "剪掉 " + std::to_string(n) + " 条悬空图元之后抠不出闭环（" + reason + "）—— 弃权，不动这张截面";
    return -1;
}

}  // namespace zelto
