// Rewrite passes over names and loops: touching outer loops of a sketch split into extrudes of their own,
// and repeated node names made distinct.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_pass_util.h"
#include "legacy_v1/v1_passes.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_loops.h"
#include "legacy_v1/v1_util.h"

using namespace v1pass;

// ---- Touching outer loops split into separate extrudes ---------------------------------------------------

namespace {

std::size_t nodesRead = 0;  // see V1SplitPassNodesRead

// What the pass looks up for each extrude, read off the sequences once (and again after each split, which
// moves the nodes after it): the first node of each id (a node without one has the id ""), the first node whose
// id is no text (reading it stops the look, as it did the walk), and how many times the nodes' "sketches" name
// each sketch.
struct SequenceIndex {
    std::unordered_map<std::string, std::size_t> firstOf;
    std::size_t firstUnreadable = SIZE_MAX;
    std::unordered_map<std::string, int> references;
};

SequenceIndex IndexSequences(const nlohmann::json& sequences) {
    SequenceIndex index;
    for (std::size_t j = 0; j < sequences.size(); ++j) {
        const nlohmann::json& node = sequences[j];
        ++nodesRead;
        if (!node.is_object()) continue;
        const auto id = node.find("id");
        if (id == node.end()) index.firstOf.emplace(std::string(), j);
        else if (id->is_string()) index.firstOf.emplace(id->get<std::string>(), j);
        else index.firstUnreadable = std::min(index.firstUnreadable, j);
        const auto sketches = node.find("sketches");
        if (sketches == node.end() || !sketches->is_array()) continue;
        for (const nlohmann::json& s : *sketches)
            if (s.is_string()) ++index.references[s.get<std::string>()];
    }
    return index;
}

// The place of the first node before i with the id, or -1; a node before it whose id is no text throws as
// reading it does.
int FindSketchBefore(const nlohmann::json& sequences, const SequenceIndex& index, std::size_t i,
                     const std::string& sketchId) {
    const auto found = index.firstOf.find(sketchId);
    const std::size_t at = found != index.firstOf.end() && found->second < i ? found->second : i;
    if (index.firstUnreadable < at) StringOr(sequences[index.firstUnreadable], "id");
    return at < i ? static_cast<int>(at) : -1;
}

int CountSketchReferences(const SequenceIndex& index, const std::string& sketchId) {
    const auto found = index.references.find(sketchId);
    return found == index.references.end() ? 0 : found->second;
}

// A split worked out on the sequences as they stand: the sketch's place, the pieces (the first the sketch and
// the extrude themselves) and, in each mirror after the extrude that lists it, the place it is listed at.
struct LoopSplit {
    std::size_t sketchAt = 0;
    std::vector<nlohmann::json> sketches, extrudes;
    std::vector<std::pair<std::size_t, std::ptrdiff_t>> mirrors;  // (node, place in its "features")
};

// A mirror after the split extrude that lists it mirrors the whole extrude: it lists the new pieces with it,
// so that a mirror of every solid node stays one when the split adds solid nodes. Found and logged here, listed
// when the split is written back.
void FindSplitExtrudeInMirrors(const nlohmann::json& sequences, std::size_t i, const std::string& extrudeId,
                               LoopSplit& split) {
    for (std::size_t j = i + 1; j < sequences.size(); ++j) {
        const nlohmann::json& node = sequences[j];
        if (!node.is_object() || StringOr(node, "type") != "mirrorFeature") continue;
        const auto features = node.find("features");
        if (features == node.end() || !features->is_array()) continue;
        auto at = std::find(features->begin(), features->end(), nlohmann::json(extrudeId));
        if (at == features->end()) continue;
        split.mirrors.emplace_back(j, at - features->begin());
        V1Log("[mirror] %s：镜像列表里的 %s 拆成了 %d 条拉伸，新拆出的一并列入镜像", StringOr(node, "id").c_str(),
              extrudeId.c_str(), static_cast<int>(split.extrudes.size()));
    }
}

// Works out the split of the extrude at i, reading the sequences only (a value of the wrong type throws before
// anything is changed); false when the extrude stays whole.
bool PlanTouchingLoopSplit(const nlohmann::json& sequences, const SequenceIndex& index, std::size_t i,
                           LoopSplit& split) {
    const nlohmann::json& extrude = sequences[i];
    const std::string sketchId = extrude["sketches"][0].get<std::string>();
    const int k = FindSketchBefore(sequences, index, i, sketchId);
    if (k < 0) return false;
    const nlohmann::json& sketch = sequences[static_cast<std::size_t>(k)];
    if (!sketch.contains("geometries") || !sketch["geometries"].is_array()) return false;
    if (CountSketchReferences(index, sketchId) != 1) return false;
    const nlohmann::json& geometries = sketch["geometries"];
    std::vector<V1SketchLoop> loops;
    if (!V1BuildSketchLoops(geometries, loops) || loops.size() < 2) return false;
    const std::size_t n = loops.size();
    // Only loops whose boxes meet can meet, and a point lies only inside the loops whose boxes hold it.
    const V1LoopBoxes boxes(loops);
    std::vector<std::vector<std::size_t>> meeting(n);
    for (std::size_t a = 0; a < n; ++a) meeting[a] = boxes.Meeting(a);
    std::vector<int> parent(n, -1);
    for (std::size_t a = 0; a < n; ++a) {
        if (loops[a].points.empty()) continue;
        for (std::size_t b : boxes.Holding(loops[a].points[0].first, loops[a].points[0].second)) {
            if (a == b || V1LoopsIntersect(loops[a], loops[b]) ||
                !V1PointInLoop(loops[b], loops[a].points[0].first, loops[a].points[0].second))
                continue;
            if (parent[a] >= 0) return false;  // nested more than one level
            parent[a] = static_cast<int>(b);
        }
    }
    std::vector<std::size_t> outer;
    for (std::size_t a = 0; a < n; ++a)
        if (parent[a] < 0) outer.push_back(a);
    bool touching = false;
    for (std::size_t p = 0; p < outer.size() && !touching; ++p)
        for (std::size_t b : meeting[outer[p]])
            if (b > outer[p] && parent[b] < 0 && V1LoopsIntersect(loops[outer[p]], loops[b])) {
                touching = true;
                break;
            }
    for (std::size_t a = 0; a < n; ++a) {
        if (parent[a] < 0) continue;
        for (std::size_t b : meeting[a])
            if (V1LoopsIntersect(loops[a], loops[b])) return false;
    }
    if (!touching) return false;
    // Each outer loop in the first group that none of the loops before it it meets is in.
    std::vector<int> group(n, -1);
    int groups = 0;
    for (std::size_t p = 0; p < outer.size(); ++p) {
        std::vector<int> taken;
        for (std::size_t b : meeting[outer[p]])
            if (b < outer[p] && parent[b] < 0 && V1LoopsIntersect(loops[outer[p]], loops[b])) taken.push_back(group[b]);
        std::sort(taken.begin(), taken.end());
        int g = 0;
        for (int t : taken)
            if (t == g) ++g;
        group[outer[p]] = g;
        groups = std::max(groups, g + 1);
    }
    std::vector<bool> inLoop(geometries.size(), false);
    for (const V1SketchLoop& loop : loops)
        for (std::size_t index : loop.indices) inLoop[index] = true;
    const std::string extrudeId = StringOr(extrude, "id");
    for (int g = 0; g < groups; ++g) {
        nlohmann::json s = sketch;
        s["geometries"] = nlohmann::json::array();
        for (std::size_t a = 0; a < n; ++a) {
            const std::size_t top = parent[a] >= 0 ? static_cast<std::size_t>(parent[a]) : a;
            if (group[top] != g) continue;
            for (std::size_t index : loops[a].indices) s["geometries"].push_back(geometries[index]);
        }
        // Vertices and construction geometry belong to no loop: they stay with the first sketch, which keeps
        // the id that other nodes name, instead of vanishing from every piece.
        if (g == 0)
            for (std::size_t index = 0; index < geometries.size(); ++index)
                if (!inLoop[index]) s["geometries"].push_back(geometries[index]);
        nlohmann::json e = extrude;
        if (g > 0) {
            const std::string number = std::to_string(g + 1);
            s["id"] = sketchId + "__loop" + number;
            s["name"] = (sketch.contains("name") ? StringOr(sketch, "name") : sketchId) + "_" + number;
            e["id"] = extrudeId + "__loop" + number;
            e["name"] = (extrude.contains("name") ? StringOr(extrude, "name") : extrudeId) + "_" + number;
            e["sketches"] = nlohmann::json::array({s["id"]});
            if (StringOr(extrude, "boolType") == "new") {
                e["boolType"] = "add";
                e["boolSolids"] = nlohmann::json::array({extrudeId});
            }
        }
        split.sketches.push_back(s);
        split.extrudes.push_back(g == 0 ? extrude : e);
    }
    V1Log("[sketch] %s：外轮廓有相交/相接（Creo 截面不收），%d 个外轮廓分成 %d 条拉伸（相碰的不同条，结果是并集）",
          extrudeId.c_str(), static_cast<int>(outer.size()), groups);
    FindSplitExtrudeInMirrors(sequences, i, extrudeId, split);
    split.sketchAt = static_cast<std::size_t>(k);
    return true;
}

// Writes the split back (nothing here throws); the index to go on with.
std::size_t WriteTouchingLoopSplit(nlohmann::json& sequences, std::size_t i, const LoopSplit& split) {
    nlohmann::json pieces = nlohmann::json::array();
    for (std::size_t g = 1; g < split.extrudes.size(); ++g) pieces.push_back(split.extrudes[g]["id"]);
    for (const auto& mirror : split.mirrors) {
        nlohmann::json& features = sequences[mirror.first]["features"];
        features.insert(features.begin() + mirror.second + 1, pieces.begin(), pieces.end());
    }
    sequences[split.sketchAt] = split.sketches[0];
    sequences[i] = split.extrudes[0];
    std::size_t at = i + 1;
    for (std::size_t g = 1; g < split.extrudes.size(); ++g) {
        sequences.insert(sequences.begin() + static_cast<long>(at++), split.sketches[g]);
        sequences.insert(sequences.begin() + static_cast<long>(at++), split.extrudes[g]);
    }
    return at;
}

}  // namespace

void V1PassSplitTouchingLoops(nlohmann::json& document) {
    if (!SequencesOf(document)) return;
    SequenceIndex index = IndexSequences(document["sequences"]);
    for (std::size_t i = 0; i < document["sequences"].size();) {
        const nlohmann::json& node = document["sequences"][i];
        const auto sketches = node.is_object() ? node.find("sketches") : node.end();
        const bool candidate = node.is_object() && node.value("type", nlohmann::json("")) == "extrude" &&
                               sketches != node.end() && sketches->is_array() && sketches->size() == 1 &&
                               (*sketches)[0].is_string();
        if (!candidate) {
            ++i;
            continue;
        }
        // The split is worked out on the sequences as they stand and written back only when it is whole, so a
        // value of the wrong type leaves them as they were without a copy of them.
        LoopSplit split;
        bool planned = false;
        V1GuardedRead("相接外轮廓拆分", V1NodeIdOf(node),
                      [&] { planned = PlanTouchingLoopSplit(document["sequences"], index, i, split); });
        if (!planned) {
            ++i;
            continue;
        }
        i = WriteTouchingLoopSplit(document["sequences"], i, split);
        index = IndexSequences(document["sequences"]);
    }
}

std::size_t V1SplitPassNodesRead() { return nodesRead; }

// ---- Names made distinct ---------------------------------------------------------------------------------

std::string V1NameKey(const std::string& name) {
    std::string key = V1SanitiseName(name);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

void V1PassDedupNodeNames(nlohmann::json& document) {
    nlohmann::json* sequences = SequencesOf(document);
    if (!sequences) return;
    std::set<std::string> taken;
    int renamed = 0;
    for (nlohmann::json& node : *sequences) {
        if (!node.is_object() || !node.contains("name") || !node["name"].is_string()) continue;
        const std::string name = node["name"].get<std::string>();
        if (taken.insert(V1NameKey(name)).second) continue;
        for (int n = 2; n <= 9999; ++n) {
            const std::string suffix = "_" + std::to_string(n);
            std::string base = V1SanitiseName(name);
            while (!base.empty() && base.size() + suffix.size() > 31) {
                base.pop_back();
                while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
                if (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0xC0) base.pop_back();
            }
            const std::string candidate = base + suffix;
            if (!taken.insert(V1NameKey(candidate)).second) continue;
            node["name"] = candidate;
            V1Log("[name] 节点 %s 的名字「%s」与前面的重名，改成「%s」", V1NodeIdOf(node).c_str(), name.c_str(),
                  candidate.c_str());
            ++renamed;
            break;
        }
    }
    if (renamed > 0) V1Log("[name] 共 %d 个节点重名，已加后缀区分（引擎按名字找特征）", renamed);
}
