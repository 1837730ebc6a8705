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

// Accepts the -1 of a failed id lookup; without the first test the cast would turn it into a huge
// index. The sketch entry's own type is not checked here.
bool IsNewSingleSketchExtrude(const nlohmann::json& sequences, int position) {
    if (position < 0) return false;
    const nlohmann::json& node = sequences[static_cast<std::size_t>(position)];
    if (!node.is_object() || StringOr(node, "type") != "extrude" || StringOr(node, "boolType") != "new") return false;
    const auto sketches = node.find("sketches");
    return sketches != node.end() && sketches->is_array() && sketches->size() == 1;
}

// Makes an absent member equal to an explicit null, so two nodes that both lack a key compare as
// the same.
nlohmann::json MemberOrNull(const nlohmann::json& node, const char* key) {
    const auto it = node.find(key);
    return it == node.end() ? nlohmann::json() : *it;
}

// Numbers must match exactly, with no tolerance: 10 and 10.0 are the same, 10 and 10.001 are not.
// A member absent on one side and 0 on the other also differs, since null is not a number.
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

// Requires a node that passed IsNewSingleSketchExtrude, because the const operator[] does not
// check for the key. An entry that is no text throws.
std::string SingleSketchOf(const nlohmann::json& extrude) { return extrude["sketches"][0].get<std::string>(); }

// A Boolean whose result is another one's tool is left alone, so that the outer Boolean can still
// find it and absorb the whole chain.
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

// The position of the last node before the Boolean at i that makes one of its target bodies or names one,
// when a body of its own (a "new" extrude, not consumed) follows that position before i; -1 otherwise, and
// when the Boolean names no target.
int LastTouchOfTargets(const nlohmann::json& sequences, const nlohmann::json& targets, const std::vector<int>& consumed,
                       int i) {
    std::vector<std::string> names;
    for (const nlohmann::json& t : targets)
        if (t.is_string() && !t.get<std::string>().empty()) names.push_back(t.get<std::string>());
    if (names.empty()) return -1;
    const auto isConsumed = [&](int j) { return std::find(consumed.begin(), consumed.end(), j) != consumed.end(); };
    int last = -1;
    for (int j = 0; j < i; ++j) {
        const nlohmann::json& node = sequences[static_cast<std::size_t>(j)];
        if (!node.is_object() || isConsumed(j)) continue;
        // Searches the node's whole serialized text, so its own id and a reference at any depth
        // both count. The quotes keep "b1" from matching "b10".
        const std::string text = node.dump();
        for (const std::string& name : names)
            if (text.find("\"" + name + "\"") != std::string::npos) last = j;
    }
    if (last < 0) return -1;
    // Without a separate body in between there is nothing to protect from the cut, and -1 leaves
    // it at the Boolean's place.
    for (int j = last + 1; j < i; ++j) {
        const nlohmann::json& node = sequences[static_cast<std::size_t>(j)];
        if (!isConsumed(j) && node.is_object() && StringOr(node, "type") == "extrude" &&
            StringOr(node, "boolType") == "new")
            return last;
    }
    return -1;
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
        // The second form: the tool is itself a cut of one new extrude by another, that is, a
        // section with a hole.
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
        // Both sections end up in one sketch extruded with the outer one's parameters, so the
        // parameters and the sketch matrices must agree; otherwise the hole would change its depth
        // or place.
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
    // References within the chain are excluded from the count. One from any other node stops the
    // rewrite, because erasing the consumed node would leave it pointing at nothing.
    for (int k : consumed)
        if (V1CountIdReferences(sequences, StringOr(sequences[static_cast<std::size_t>(k)], "id"), excluded) > 0)
            return false;
    // The index arithmetic below relies on every consumed node lying before i: inserting at i then
    // leaves their positions valid.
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
    // Takes over the Boolean's id, so nodes that refer to the Boolean's result now find the
    // extrude.
    extrude["id"] = bId;
    extrude["name"] = name;
    extrude["sketches"] = nlohmann::json::array({merged["id"]});
    extrude["boolType"] = kind == "cut" ? "remove" : "add";
    extrude["boolSolids"] = *targets;
    V1Log("[boolean] %s：Boolean(%s) 工具链 %d 个节点改写成一条 %s 拉伸（截面 %d 个图元）", bId.c_str(), kind.c_str(),
          static_cast<int>(consumed.size()), kind == "cut" ? "减料" : "加料", static_cast<int>(geometries.size()));
    // Must run before sequences[i] is overwritten: targets points into that node, and the
    // positions are those of the unchanged sequence.
    const int lastTouch = kind == "cut" ? LastTouchOfTargets(sequences, *targets, consumed, static_cast<int>(i)) : -1;
    sequences[i] = extrude;
    sequences.insert(sequences.begin() + static_cast<long>(i), merged);
    // Sorting through reverse iterators gives descending order, so each erase leaves the smaller
    // positions still to come valid.
    std::sort(consumed.rbegin(), consumed.rend());
    for (int k : consumed) sequences.erase(sequences.begin() + k);
    if (lastTouch >= 0) {
        // The part is one solid: a cut at the Boolean's place would also cut the bodies built after its targets.
        // Right after the last node that makes or names a target, it removes material from the targets only.
        const int shift =
            static_cast<int>(std::count_if(consumed.begin(), consumed.end(), [&](int k) { return k < lastTouch; }));
        // Example: body A at 1, body B at 3, tool at 5, Boolean at 6 cutting A. lastTouch is 1;
        // after the tool is erased the new sketch and extrude stand at 5 and 6, so from = 6 - 1 =
        // 5 and to = 1 - 0 + 1 = 2, between A and B.
        const std::size_t from = i - consumed.size();
        const std::size_t to = static_cast<std::size_t>(lastTouch - shift + 1);
        const nlohmann::json pair[2] = {sequences[from], sequences[from + 1]};
        sequences.erase(sequences.begin() + static_cast<long>(from), sequences.begin() + static_cast<long>(from + 2));
        // Both go in at the same position, the extrude first, so the sketch ends up in front of
        // the extrude that uses it.
        sequences.insert(sequences.begin() + static_cast<long>(to), pair[1]);
        sequences.insert(sequences.begin() + static_cast<long>(to), pair[0]);
        V1Log("[boolean] %s：减料只作用于它点名的实体 —— 挪到第 %d 个节点之后、后建的别的实体之前", bId.c_str(),
              static_cast<int>(to));
    }
    return true;
}

}  // namespace

void V1PassBooleanChainToExtrude(nlohmann::json& document) {
    if (!SequencesOf(document)) return;
    std::vector<std::string> refused;  // Booleans whose values had the wrong type: left as they are
    for (std::size_t i = 0; i < document["sequences"].size();) {
        nlohmann::json& node = document["sequences"][i];
        const std::string id = V1NodeIdOf(node);
        // The object test comes first because value() throws on anything else. The JSON default
        // lets a type that is no text compare as unequal instead of throwing.
        if (!node.is_object() || node.value("type", nlohmann::json("")) != "Boolean" ||
            std::find(refused.begin(), refused.end(), id) != refused.end()) {
            ++i;
            continue;
        }
        bool rewritten = false;
        if (!V1GuardedRewrite(document, "Boolean 链改写", id,
                              [&] { rewritten = RewriteBoolean(document["sequences"], i); })) {
            // Remembered by id, since a later rewrite restarts the scan and would otherwise try
            // this node again.
            refused.push_back(id);
            rewritten = false;
        }
        // A rewrite shifts positions and may remove what blocked an earlier Boolean, so the scan
        // starts over. It ends because each rewrite turns one Boolean into an extrude and adds
        // none.
        i = rewritten ? 0 : i + 1;
    }
}
