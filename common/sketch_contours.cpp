/*
 * Gathers the strings of nested JSON, either as a flat set or as ordered chains, and removes from
 * a sketch the constraints that trimming its curves has broken. The two walks only read their
 * input and add to the caller's container, while DropConstraintsAtTrimmedEnds edits the sketch in
 * place.
 */
#include "common/sketch_contours.h"

#include <algorithm>

namespace zelto {

using nlohmann::json;

// Both walks keep their own stack: a document nested thousands of levels deep must not exhaust the thread's.
void CollectStringLeaves(const json& v, std::set<std::string>& out) {
    std::vector<const json*> stack{&v};
    while (!stack.empty()) {
        const json* cur = stack.back();
        stack.pop_back();
        if (cur->is_string()) {
            out.insert(cur->get<std::string>());
        } else if (cur->is_array() || cur->is_object()) {
            for (const json& e : *cur) stack.push_back(&e);
        }
    }
}

// An array made only of strings becomes one chain; a mixed array is only searched for arrays
// directly inside it, in document order. [["a","b"],["c"]] gives two chains, while ["a",["b","c"]]
// gives just b, c and skips the loose "a".
void ParseContourChains(const json& v, std::vector<std::vector<std::string>>& chains) {
    std::vector<std::pair<const json*, size_t>> stack;  // array being searched, next element
    auto enter = [&](const json& a) {
        // all_of is true for an empty array, which would otherwise add an empty chain.
        if (!a.is_array() || a.empty()) return;
        if (std::all_of(a.begin(), a.end(), [](const json& e) { return e.is_string(); })) {
            std::vector<std::string> chain;
            for (const json& e : a) chain.push_back(e.get<std::string>());
            chains.push_back(std::move(chain));
            return;
        }
        stack.emplace_back(&a, 0);
    };
    enter(v);
    while (!stack.empty()) {
        const json& arr = *stack.back().first;
        // The index moves on before enter is called, because enter may push and reallocate the
        // stack.
        const size_t i = stack.back().second++;
        if (i >= arr.size()) {
            stack.pop_back();
            continue;
        }
        if (arr[i].is_array()) enter(arr[i]);
    }
}

int DropConstraintsAtTrimmedEnds(json& sketch, const TrimmedEndMap& trimmed, const SegmentKindById& kinds) {
    if (!sketch.is_object()) return 0;
    auto cs = sketch.find("constraints");
    if (cs == sketch.end() || !cs->is_array()) return 0;
    json kept = json::array();
    int dropped = 0;
    for (const json& c : *cs) {
        const std::string name = c.value("constraintName", std::string());
        bool drop = false;
        auto refs = c.find("geometries");
        if (refs != c.end() && refs->is_array()) {
            for (const json& r : *refs) {
                std::string id, part;
                if (r.is_string()) {
                    id = r.get<std::string>();
                } else if (r.is_object()) {
                    id = r.value("geom", std::string());
                    part = r.value("part", std::string());
                }
                auto t = trimmed.find(id);
                if (id.empty() || t == trimmed.end()) continue;
                // Only the end that was cut counts: with just the end trimmed, a constraint on the
                // start stays.
                if (part == "start" && t->second.start) drop = true;
                if (part == "end" && t->second.end) drop = true;
                if (part.empty() && name == "midPoint") drop = true;
                if (part.empty()) {
                    // Segments of another kind keep these relations: a trimmed arc still has its
                    // radius, so equal between two arcs holds.
                    auto k = kinds.find(id);
                    // A trimmed line has a new length, so whole-line length relations no longer hold.
                    if (k != kinds.end() && k->second == ContourSegmentKind::Line &&
                        (name == "equal" || name == "ppDist" || name == "pphDist" || name == "ppvDist"))
                        drop = true;
                }
                if (drop) break;
            }
        }
        if (drop) ++dropped;
        else kept.push_back(c);
    }
    // The loop's c refers into the old array, so the array is replaced only after the loop.
    if (dropped > 0) *cs = std::move(kept);
    return dropped;
}

}  // namespace zelto
