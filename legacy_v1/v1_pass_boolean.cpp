// Rewrite pass of Boolean chains: a tool extrusion (or an extruded section with a hole) cut from or fused
// onto bodies becomes one extrude that removes or adds material.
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

// ---- Boolean chains to one extrude -----------------------------------------------------------------------

namespace {

bool IsNewSingleSketchExtrude(const nlohmann::json& sequences, int position) {
    if (position < 0) return false;
    const nlohmann::json& node = sequences[static_cast<std::size_t>(position)];
    if (!node.is_object() || StringOr(node, "type") != "extrude" || StringOr(node, "boolType") != "new") return false;
    const auto sketches = node.find("sketches");
    return sketches != node.end() && sketches->is_array() && sketches->size() == 1;
}

nlohmann::json MemberOrNull(const nlohmann::json& node, const char* key) {
    const auto it = node.find(key);
    return it == node.end() ? nlohmann::json() : *it;
}

bool SameExtrudeParams(const nlohmann::json& a, const nlohmann::json& b) {
    for (const char* key : {"n1Height", "n2Height", "contrary", "direction"}) {
        const nlohmann::json x = MemberOrNull(a, key), y = MemberOrNull(b, key);
        if (x.is_number() && y.is_number()) {
            if (x.get<double>() != y.get<double>()) return false;
        } else if (x != y) {
            return false;
        }
    }
    return true;
}

std::string SingleSketchOf(const nlohmann::json& extrude) { return extrude["sketches"][0].get<std::string>(); }

bool IsToolOfAnotherBoolean(const nlohmann::json& sequences, const std::string& id) {
    for (const nlohmann::json& node : sequences) {
        if (!node.is_object() || StringOr(node, "type") != "Boolean") continue;
        const auto tools = node.find("toolIds");
        if (tools == node.end() || !tools->is_array()) continue;
        for (const nlohmann::json& t : *tools)
            if (t.is_string() && t.get<std::string>() == id) return true;
    }
    return false;
}

// Rewrites the Boolean at position i when it has one of the two forms; false when it is left as it was.
bool RewriteBoolean(nlohmann::json& sequences, std::size_t i) {
    const nlohmann::json& b = sequences[i];
    if (!b.is_object() || StringOr(b, "type") != "Boolean") return false;
    const std::string kind = StringOr(b, "booleanType");
    if (kind != "cut" && kind != "fuse") return false;
    const auto targets = b.find("targetIds");
    const auto tools = b.find("toolIds");
    if (targets == b.end() || tools == b.end() || !targets->is_array() || !tools->is_array() || tools->size() != 1)
        return false;
    const std::string bId = StringOr(b, "id");
    if (IsToolOfAnotherBoolean(sequences, bId)) return false;
    const int t = V1FindNodeIndexById(sequences, (*tools)[0].get<std::string>());
    if (t < 0) return false;
    std::vector<int> consumed, profiles;
    if (IsNewSingleSketchExtrude(sequences, t)) {
        consumed = {t};
        profiles = {t};
    } else {
        const nlohmann::json& inner = sequences[static_cast<std::size_t>(t)];
        if (!inner.is_object() || StringOr(inner, "type") != "Boolean" || StringOr(inner, "booleanType") != "cut")
            return false;
        const auto it = inner.find("targetIds");
        const auto tt = inner.find("toolIds");
        if (it == inner.end() || tt == inner.end() || !it->is_array() || !tt->is_array() || it->size() != 1 ||
            tt->size() != 1)
            return false;
        const int a = V1FindNodeIndexById(sequences, (*it)[0].get<std::string>());
        const int c = V1FindNodeIndexById(sequences, (*tt)[0].get<std::string>());
        if (!IsNewSingleSketchExtrude(sequences, a) || !IsNewSingleSketchExtrude(sequences, c)) return false;
        const nlohmann::json& outer = sequences[static_cast<std::size_t>(a)];
        const nlohmann::json& hole = sequences[static_cast<std::size_t>(c)];
        if (!SameExtrudeParams(outer, hole)) return false;
        const int sa = V1FindNodeIndexById(sequences, SingleSketchOf(outer));
        const int sc = V1FindNodeIndexById(sequences, SingleSketchOf(hole));
        if (sa < 0 || sc < 0) return false;
        if (MemberOrNull(sequences[static_cast<std::size_t>(sa)], "matrix") !=
            MemberOrNull(sequences[static_cast<std::size_t>(sc)], "matrix"))
            return false;
        consumed = {a, c, t};
        profiles = {a, c};
    }
    std::vector<std::string> excluded = {bId};
    for (int k : consumed) excluded.push_back(StringOr(sequences[static_cast<std::size_t>(k)], "id"));
    for (int k : consumed)
        if (V1CountIdReferences(sequences, StringOr(sequences[static_cast<std::size_t>(k)], "id"), excluded) > 0)
            return false;
    for (int k : consumed)
        if (static_cast<std::size_t>(k) >= i) return false;
    const nlohmann::json& firstProfile = sequences[static_cast<std::size_t>(profiles[0])];
    const int sk0 = V1FindNodeIndexById(sequences, SingleSketchOf(firstProfile));
    if (sk0 < 0) return false;

    const std::string name = b.contains("name") ? b["name"].get<std::string>() : bId;
    nlohmann::json merged = sequences[static_cast<std::size_t>(sk0)];
    merged["id"] = bId + "__merged_sketch";
    merged["name"] = name + "_草图";
    nlohmann::json geometries = nlohmann::json::array();
    for (int p : profiles) {
        const int s = V1FindNodeIndexById(sequences, SingleSketchOf(sequences[static_cast<std::size_t>(p)]));
        if (s < 0) continue;
        const auto g = sequences[static_cast<std::size_t>(s)].find("geometries");
        if (g == sequences[static_cast<std::size_t>(s)].end() || !g->is_array()) continue;
        for (const nlohmann::json& e : *g) geometries.push_back(e);
    }
    merged["geometries"] = geometries;
    nlohmann::json extrude = firstProfile;
    extrude["id"] = bId;
    extrude["name"] = name;
    extrude["sketches"] = nlohmann::json::array({merged["id"]});
    extrude["boolType"] = kind == "cut" ? "remove" : "add";
    extrude["boolSolids"] = *targets;
    V1Log("[boolean] %s：Boolean(%s) 工具链 %d 个节点改写成一条 %s 拉伸（截面 %d 个图元）", bId.c_str(), kind.c_str(),
          static_cast<int>(consumed.size()), kind == "cut" ? "减料" : "加料", static_cast<int>(geometries.size()));
    sequences[i] = extrude;
    sequences.insert(sequences.begin() + static_cast<long>(i), merged);
    std::sort(consumed.rbegin(), consumed.rend());
    for (int k : consumed) sequences.erase(sequences.begin() + k);
    return true;
}

}  // namespace

void V1PassBooleanChainToExtrude(nlohmann::json& document) {
    if (!SequencesOf(document)) return;
    std::vector<std::string> refused;  // Booleans whose values had the wrong type: left as they are
    for (std::size_t i = 0; i < document["sequences"].size();) {
        nlohmann::json& node = document["sequences"][i];
        const std::string id = V1NodeIdOf(node);
        if (!node.is_object() || node.value("type", nlohmann::json("")) != "Boolean" ||
            std::find(refused.begin(), refused.end(), id) != refused.end()) {
            ++i;
            continue;
        }
        bool rewritten = false;
        if (!V1GuardedRewrite(document, "Boolean 链改写", id,
                              [&] { rewritten = RewriteBoolean(document["sequences"], i); })) {
            refused.push_back(id);
            rewritten = false;
        }
        i = rewritten ? 0 : i + 1;
    }
}
