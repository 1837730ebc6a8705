// The v1 linear and polar array builders: the listed source features patterned along datum axes made from
// the node's points and directions.
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_datum.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "legacy_v1/v1_number.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

// Pattern tree values the toolkit header does not name.
enum : int {
    kPatRegenMethodGeneral = 4,
    kPatDirOptNone = -1,
};

int g_v1LastPatternFeatId = -1;

bool IsFeatureArray(const std::string& type) { return type.empty() || type == "feature" || type == "featureArray"; }

struct Direction {
    double p[3] = {NAN, NAN, NAN};
    double q[3] = {NAN, NAN, NAN};
};

Direction ReadDirection(const nlohmann::json& d) {
    Direction out;
    const double point[3] = {V1Number(d, "x"), V1Number(d, "y"), V1Number(d, "z")};
    const double dir[3] = {V1Number(d, "dx"), V1Number(d, "dy"), V1Number(d, "dz")};
    for (int k = 0; k < 3; ++k) {
        out.p[k] = point[k];
        out.q[k] = point[k] + 10 * dir[k];
    }
    return out;
}

// A direction of no length gives no axis to pattern along.
bool HasLength(const double p[3], const double q[3]) {
    const double v[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) > 1e-12;
}

std::vector<std::string> ListedIds(const nlohmann::json& node) {
    std::vector<std::string> ids;
    const auto features = node.find("features");
    if (features == node.end() || !features->is_array()) return ids;
    for (const nlohmann::json& f : *features)
        if (!f.is_null()) ids.push_back(f.get<std::string>());
    return ids;
}

// The source features' names, the ids they belong to beside them.
std::vector<std::pair<std::string, std::string>> SourceNames(const std::vector<std::string>& ids, const char* tag,
                                                             const char* why) {
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& id : ids) {
        const auto it = g_v1FeatureNameMap.find(id);
        if (it == g_v1FeatureNameMap.end() || it->second.empty()) {
            V1Log("[%s] ★ 源特征没登记在 featureMap 里 id=%s —— 这一条阵列不出实例%s", tag, id.c_str(), why);
            continue;
        }
        names.emplace_back(id, it->second);
    }
    return names;
}

// The reference of an axis feature's axis geometry with its selection, both held; the reference is null (and
// no selection held) when the axis cannot be found or referenced.
struct AxisReference {
    HeldSelection selection;
    HeldReference reference;
};
AxisReference ReferenceOfAxis(ProMdl part, ProFeature* axis) {
    AxisReference held;
    ProCharType name[PRO_NAME_SIZE] = {};
    ProModelitem item{};
    if (ProModelitemNameGet(axis, name) != PRO_TK_NO_ERROR ||
        ProModelitemByNameInit(part, PRO_AXIS, name, &item) != PRO_TK_NO_ERROR)
        return held;
    ProSelection selection = nullptr;
    held.reference.reset(V1ReferenceOf(item, &selection));
    if (held.reference) held.selection.reset(selection);
    else if (selection) ProSelectionFree(&selection);
    return held;
}

// A new pattern tree of the given type (its root, PRO_E_PATTERN_ROOT), held.
HeldElement NewPatternRoot(int type) {
    ProElement root = nullptr;
    ProElementAlloc(PRO_E_PATTERN_ROOT, &root);
    HeldElement held(root);
    AddCheckedInt(root, PRO_E_PAT_TYPE, type);
    return held;
}

// Renames a patterned source feature; its registry entry follows, so later nodes still find it by name.
void RenameSource(ProFeature* feature, const std::string& sourceId, const std::string& newName) {
    ProCharType wide[PRO_NAME_SIZE] = {};
    V1ToWideName(newName, wide);
    if (ProModelitemNameSet(feature, wide) == PRO_TK_NO_ERROR) g_v1FeatureNameMap[sourceId] = V1WideToUtf8(wide);
}

// Patterns every source, found by its name, with the tree; each source is then renamed after the array
// (base, a hyphen and its place in the list) whatever the outcome. The feature id of the last source patterned,
// -1 when none was. withId: the success line names the patterned feature's id.
int PatternSources(ProMdl part, ProElement tree, const char* tag, bool withId, const std::string& base,
                   const std::vector<std::pair<std::string, std::string>>& sources) {
    int last = -1;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ProCharType wide[PRO_NAME_SIZE] = {};
        V1ToWideName(sources[i].second, wide);
        ProFeature feature{};
        if (ProModelitemByNameInit(part, PRO_FEATURE, wide, &feature) != PRO_TK_NO_ERROR) continue;
        const ProError st = ProPatternCreate(&feature, PRO_FEAT_PATTERN, tree);
        if (st != PRO_TK_NO_ERROR) {
            V1Log("[%s] ★ ProPatternCreate=%d 源特征=%s", tag, st, sources[i].second.c_str());
        } else {
            if (withId) V1Log("[%s] 阵列建成 源特征=%s featId=%d", tag, sources[i].second.c_str(), feature.id);
            else V1Log("[%s] 阵列建成 源特征=%s", tag, sources[i].second.c_str());
            last = feature.id;
        }
        RenameSource(&feature, sources[i].first, base + "-" + std::to_string(i));
    }
    return last;
}

void AddDirection(ProElement directions, int refsId, int spacingId, int flipId, int optId, int countId,
                  ProReference axis, int flip, double spacing, int count) {
    ProElement compound = AddCheckedCompound(AddCheckedCompound(directions, refsId), PRO_E_DIR_COMPOUND);
    AddReferenceSlot(compound, PRO_E_DIR_REFERENCE, axis);
    AddCheckedInt(compound, PRO_E_DIR_FLIP, flip);
    AddCheckedDouble(directions, spacingId, spacing);
    AddCheckedInt(directions, flipId, flip);
    AddCheckedInt(directions, optId, kPatDirOptNone);
    AddCheckedInt(directions, countId, count);
}

struct LinearPattern {
    Direction first, second;
    double distance = 0, distance2 = 0;
    int count = 0, count2 = 0;
    bool twoDirections = false;
};

void V1CreateLinearPattern(ProMdl* part, const LinearPattern& lp, const std::string& base, int flip1, int flip2,
                           const std::vector<std::pair<std::string, std::string>>& sources) {
    ProFeature axis1{};
    bool reversed = false;
    V1CreateAxis(lp.first.p, lp.first.q, part, &axis1, false, &reversed, base + "_阵列轴");
    if (reversed) flip1 = 1 - flip1;
    const AxisReference ref1 = ReferenceOfAxis(*part, &axis1);
    if (!ref1.reference) return;
    HeldElement heldRoot = NewPatternRoot(PRO_PAT_DIRECTION);
    ProElement root = heldRoot.get();
    AddCheckedInt(root, PRO_E_PAT_REGEN_METHOD, kPatRegenMethodGeneral);
    ProElement directions = AddCheckedCompound(root, PRO_E_PAT_DIRECTIONS);
    AddDirection(directions, PRO_E_PAT_DIR1_REFS, PRO_E_PAT_DIR1_SPACING, PRO_E_PAT_DIR1_FLIP, PRO_E_PAT_DIR1_OPT,
                 PRO_E_PAT_DIR1_COUNT, ref1.reference.get(), flip1, lp.distance, lp.count);
    AxisReference ref2;
    if (lp.twoDirections) {
        ProFeature axis2{};
        bool reversed2 = false;
        V1CreateAxis(lp.second.p, lp.second.q, part, &axis2, false, &reversed2, base + "_阵列轴B");
        if (reversed2) flip2 = 1 - flip2;
        ref2 = ReferenceOfAxis(*part, &axis2);
        AddDirection(directions, PRO_E_PAT_DIR2_REFS, PRO_E_PAT_DIR2_SPACING, PRO_E_PAT_DIR2_FLIP, PRO_E_PAT_DIR2_OPT,
                     PRO_E_PAT_DIR2_COUNT, ref2.reference.get(), flip2, lp.distance2, lp.count2);
    }
    const int last = PatternSources(*part, root, "linearArray", true, base, sources);
    if (last >= 0) g_v1LastPatternFeatId = last;
}

const char* const kDirectionKeys[] = {"direction", "vDir", "direct", "direct2", "axisDir", "normal", "dir", "tangent"};

bool IsDirectionKey(const std::string& key) {
    for (const char* k : kDirectionKeys)
        if (key == k) return true;
    return false;
}

// Moves every point of a node copy by t: objects whose "x" is a number and that have "y" and "z", unless they
// sit under a direction key without a "dx" of their own (then they are a direction and stay).
void ShiftPoints(nlohmann::json& value, const std::string& key, const double t[3]) {
    if (value.is_array()) {
        for (nlohmann::json& element : value) ShiftPoints(element, key, t);
        return;
    }
    if (!value.is_object()) return;
    const auto x = value.find("x");
    const bool point = x != value.end() && x->is_number() && value.contains("y") && value.contains("z");
    const auto dx = value.find("dx");
    if (point && (!IsDirectionKey(key) || (dx != value.end() && dx->is_number()))) {
        value["x"] = V1Number(value, "x") + t[0];
        value["y"] = V1Number(value, "y") + t[1];
        value["z"] = V1Number(value, "z") + t[2];
    }
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it->is_object() || it->is_array()) ShiftPoints(*it, it.key(), t);
}

// The sketch of a source copy, its frame moved by t, built under a name of its own; its id, or "" when the
// source's sketch is not known.
std::string BuildShiftedSketch(const std::string& sketchId, const double t[3], const std::string& suffix,
                               ProMdl* part) {
    const auto known = g_v1NodesById.find(sketchId);
    if (known == g_v1NodesById.end()) return std::string();
    nlohmann::json sketch = known->second;
    nlohmann::json& matrix = sketch.at("matrix");
    for (int k = 0; k < 3; ++k) matrix.at(12 + k) = matrix.at(12 + k).get<double>() + t[k];
    const std::string id = sketchId + "__" + suffix;
    sketch["id"] = id;
    sketch["name"] = sketch.value("name", sketchId) + "_" + suffix;
    g_v1NodesById[id] = sketch;
    V1BuildSketch(sketch, part);
    return id;
}

// Builds a copy of every source moved by t, under the source's own name (the pattern gave the previous
// feature another one), so that the next pattern finds the copy. The copy stands one spacing away from the
// source: patterned from there, the centred instances do not lay a second solid over the source.
void RebuildShiftedSources(const std::vector<std::string>& ids, const double t[3], const std::string& suffix,
                           ProMdl* part) {
    for (const std::string& id : ids) {
        nlohmann::json node = g_v1NodesById.at(id);
        const std::string type = node.value("type", std::string());
        if (type != "extrude" && type != "rotate") continue;
        const auto kept = g_v1FeatureNameMap.find(id);
        const std::string original = V1SanitiseName(node.value("name", std::string()));
        if (kept != g_v1FeatureNameMap.end()) kept->second = original;
        const auto sketches = node.find("sketches");
        if (sketches != node.end() && sketches->is_array())
            for (nlohmann::json& sketch : *sketches) {
                if (!sketch.is_string()) continue;
                const std::string moved = BuildShiftedSketch(sketch.get<std::string>(), t, suffix, part);
                if (!moved.empty()) sketch = moved;
            }
        for (auto it = node.begin(); it != node.end(); ++it)
            if (it.key() != "sketches" && (it->is_object() || it->is_array())) ShiftPoints(*it, it.key(), t);
        if (type == "extrude") V1BuildExtrude(node, part);
        else V1BuildRotate(node, part);
    }
}

// One spacing along the document's direction, against it when flipped.
void StepAlong(const Direction& d, double distance, int flip, double t[3]) {
    const double v[3] = {d.q[0] - d.p[0], d.q[1] - d.p[1], d.q[2] - d.p[2]};
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) t[k] += length > 1e-12 ? (flip ? -1 : 1) * distance * v[k] / length : 0;
}

// One flipped quadrant of a centred array: copies one spacing out along each flipped direction, patterned
// with one instance fewer there; nothing when a flipped direction has a single instance.
void CentredQuadrant(ProMdl* part, const LinearPattern& lp, const std::vector<std::string>& ids,
                     const std::string& base, int flip1, int flip2) {
    LinearPattern moved = lp;
    double t[3] = {0, 0, 0};
    if (flip1) {
        moved.count = lp.count - 1;
        StepAlong(lp.first, lp.distance, 1, t);
    }
    if (flip2) {
        moved.count2 = lp.count2 - 1;
        StepAlong(lp.second, lp.distance2, 1, t);
    }
    if (moved.count < 1 || (lp.twoDirections && moved.count2 < 1)) {
        V1Log("[linearArray] %s：反方向只有源特征自己那一个实例，不再补建", base.c_str());
        return;
    }
    const std::string suffix = base.substr(base.rfind('-') + 1);
    RebuildShiftedSources(ids, t, "c" + suffix, part);
    if (moved.count == 1 && (!lp.twoDirections || moved.count2 == 1)) return;  // the copy is the one instance
    V1CreateLinearPattern(part, moved, base, flip1, flip2, SourceNames(ids, "linearArray", ""));
}

}  // namespace

void V1BuildLinearArray(nlohmann::json& node, ProMdl* part) {
    const std::string name = V1SanitiseName(node["name"].get<std::string>());
    const std::string arrayType = node.contains("arrayType") ? node["arrayType"].get<std::string>() : "feature";
    const std::vector<std::string> ids = ListedIds(node);
    g_v1LastPatternFeatId = -1;
    if (IsFeatureArray(arrayType)) {
        LinearPattern lp;
        lp.first = ReadDirection(node["direct"]);
        lp.distance = V1Number(node, "distance");
        lp.count = node["itemNumber"].get<int>();
        const bool center = node.contains("isCenter") && !node["isCenter"].is_null() && node["isCenter"].get<bool>();
        lp.twoDirections = node["secondDirection"].get<bool>();
        bool center2 = false;
        if (lp.twoDirections) {
            lp.second = ReadDirection(node["direct2"]);
            lp.distance2 = V1Number(node, "distance2");
            lp.count2 = node["itemNumber2"].get<int>();
            center2 = node.contains("isCenter2") && !node["isCenter2"].is_null() && node["isCenter2"].get<bool>();
        }
        const std::string id = node.value("id", std::string());
        // Checked before any datum is made: a direction without length has no axis, a count below one no
        // instance, and the host would be left with a dead axis or a refused pattern.
        for (int k = 0; k < (lp.twoDirections ? 2 : 1); ++k) {
            const Direction& d = k == 0 ? lp.first : lp.second;
            const int count = k == 0 ? lp.count : lp.count2;
            if (!HasLength(d.p, d.q)) {
                V1Log("[linearArray] ★ 第 %d 方向的长度为 0，定不出阵列轴，不建 id=%s", k + 1, id.c_str());
                return;
            }
            if (count < 1) {
                V1Log("[linearArray] ★ 第 %d 方向实例数=%d 不是正数，不建 id=%s", k + 1, count, id.c_str());
                return;
            }
        }
        const auto sources = SourceNames(ids, "linearArray", "");
        V1CreateLinearPattern(part, lp, name, 0, 0, sources);
        if (center) {
            CentredQuadrant(part, lp, ids, name + "-2", 1, 0);
            if (center2) {
                CentredQuadrant(part, lp, ids, name + "-3", 0, 1);
                CentredQuadrant(part, lp, ids, name + "-4", 1, 1);
            }
        } else if (center2) {
            CentredQuadrant(part, lp, ids, name + "-4", 0, 1);
        }
        if (g_v1LastPatternFeatId >= 0) {
            if (!id.empty()) g_v1FeatureMap[id] = g_v1LastPatternFeatId;
            return;
        }
    }
    V1Log("[linearArray] ★ 本节点没有建成任何阵列 id=%s arrayType=\"%s\"%s", node.value("id", std::string()).c_str(),
          arrayType.c_str(),
          IsFeatureArray(arrayType) ? "" : "（不是特征阵列 —— 实体阵列本实现没有通路，如实报出来，不静默）");
}

void V1BuildPolarArray(nlohmann::json& node, ProMdl* part) {
    const std::string name = V1SanitiseName(node["name"].get<std::string>());
    const nlohmann::json& axis = node["axis"];
    const double p[3] = {V1Number(axis, "x"), V1Number(axis, "y"), V1Number(axis, "z")};
    const double d[3] = {V1Number(axis, "dx"), V1Number(axis, "dy"), V1Number(axis, "dz")};
    const int count = node["itemNumber"].get<int>();
    const double angle = V1Number(node, "angle");
    const bool clockwise = node.contains("clockwise") && node["clockwise"].get<bool>();
    const std::string arrayType = node.contains("arrayType") ? node["arrayType"].get<std::string>() : "feature";
    const std::string id = node.value("id", std::string());
    const auto sources = SourceNames(ListedIds(node), "polarArray", "（该类型的构建函数没有登记自己）");
    V1Log("[polarArray] id=%s name=%s 源特征 %d 个，实例数=%d 角度=%.6g", id.c_str(), name.c_str(),
          static_cast<int>(sources.size()), count, angle);
    if (!IsFeatureArray(arrayType)) return;
    // The increment is the angle over the count: a count below 1 has none, and the node ends here.
    if (count < 1) {
        V1Log("[polarArray] ★ 实例数=%d 不是正数，算不出角度增量，不建 id=%s", count, id.c_str());
        return;
    }
    const double q[3] = {p[0] + 10 * d[0], p[1] + 10 * d[1], p[2] + 10 * d[2]};
    if (!HasLength(p, q)) {
        V1Log("[polarArray] ★ 轴方向的长度为 0，定不出阵列轴，不建 id=%s", id.c_str());
        return;
    }
    ProFeature axisFeature{};
    V1CreateAxis(p, q, part, &axisFeature, angle >= 359.999999999, nullptr, name + "_阵列轴");
    const AxisReference axisRef = ReferenceOfAxis(*part, &axisFeature);
    if (!axisRef.reference) return;
    HeldElement heldRoot = NewPatternRoot(PRO_PAT_AXIS);
    ProElement root = heldRoot.get();
    ProElement compound = AddCheckedCompound(root, PRO_E_PAT_AXIS);
    AddReferenceSlot(compound, PRO_E_PAT_AXIS_REF, axisRef.reference.get());
    AddCheckedDouble(compound, PRO_E_PAT_AXIS_INCREMENT, angle / count);
    // The host turns the right-handed way about the axis for flag 1: counter-clockwise seen from the tip of
    // the node's direction, as a v2 polar array turns. "clockwise" is seen from there too, so it takes flag 0.
    AddCheckedInt(compound, PRO_E_AXIS_PAT_DIR1_FLIP, clockwise ? 0 : 1);
    AddCheckedInt(compound, PRO_E_PAT_DIR1_COUNT, count);
    AddCheckedInt(root, PRO_E_PAT_REGEN_METHOD, kPatRegenMethodGeneral);
    const int last = PatternSources(*part, root, "polarArray", false, name, sources);
    if (last >= 0 && !id.empty()) g_v1FeatureMap[id] = last;
}
