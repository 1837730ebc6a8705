// Around the extrude's one creation call: the reversed copy of an open cut profile, the read-back of the
// depth quadruple, and the retry on a copy of the sketch without its dangling entities.
#include <cmath>
#include <set>

#include "brimlet/core/export_common.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/profile/extrude_lookup.h"
#include "brimlet/sketch/sketch.h"
#include "brimlet/sketch/sketch_constraints.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/sketch_loops.h"

using nlohmann::json;

namespace zelto {

namespace {

// Handles what can go wrong around the creation of an extrude: an open cut profile is replaced by
// a reversed copy, the depth elements are read back and compared with what was written, and a
// failed extrude is tried again on a sketch without dangling entities. Both sketch copies take the
// same path: a json copy under a suffixed id goes into featureDataMap, BuildSketch builds it, and
// an entry in sketchFeatureMap counts as success. The source sketch stays unchanged. The predicate
// here decides which entities count as profile, for reversing and for carrying over.
bool IsProfile(const json& e) {
    if (!e.is_object() || e.contains("_v2Bad")) return false;
    auto t = e.find("type");
    if (t != e.end() && t->is_string() && t->get<std::string>() == "vertex") return false;
    // Only a boolean true marks construction geometry; a missing flag or one of another type
    // leaves the entity in the profile.
    auto c = e.find("construction");
    return !(c != e.end() && c->is_boolean() && c->get<bool>());
}

void BuildSketchCopy(const json& copy, ProMdl* part) {
    // BuildSketch gets its own copy, so a change it makes to the node cannot reach the json the
    // caller still holds.
    json building = copy;
    BuildSketch(building, part);
}

}  // namespace

// Compares and logs only: it returns nothing and corrects nothing, so a mismatch does not stop the
// build.
void VerifyExtrudeDepthReadBack(ProFeature* feature, int fromType, int toType, bool fromHasValue, double fromValue,
                                bool toHasValue, double toValue, const std::string& scheme, const std::string& id,
                                const std::string& name) {
    SideElementsReadBack r;
    const ProError st =
        ReadSideElements(feature,
                         {PRO_E_STD_EXT_DEPTH, PRO_E_EXT_DEPTH_FROM, PRO_E_EXT_DEPTH_TO, PRO_E_EXT_DEPTH_FROM_TYPE,
                          PRO_E_EXT_DEPTH_FROM_VALUE, PRO_E_EXT_DEPTH_TO_TYPE, PRO_E_EXT_DEPTH_TO_VALUE},
                         &r);
    // A failed extraction means unverified, not wrong, hence a warning here and an error for a
    // real mismatch.
    if (st != PRO_TK_NO_ERROR) {
        ZLOG_WARN(
            "[extrude][回读] ProFeatureElemtreeExtract=%d —— 深度四元组无法核对 id=%s name=%s（不代表写错，代表这条没被验证过）",
            st, id.c_str(), name.c_str());
        return;
    }
    const bool hFromType = r.hasFromType, hToType = r.hasToType, hFromVal = r.hasFromValue, hToVal = r.hasToValue;
    const int rFromType = r.fromType, rToType = r.toType;
    const double rFromVal = r.fromValue, rToVal = r.toValue;
    const bool types = hFromType && hToType && rFromType == fromType && rToType == toType;
    // A value is compared only if it was written; one that the tree holds anyway is ignored. The
    // tolerance is relative: 25 written and 25.00000001 read differ by 4e-10 of the value and
    // agree.
    const bool values = (!fromHasValue || (hFromVal && ReadBackAgrees(fromValue, rFromVal))) &&
                        (!toHasValue || (hToVal && ReadBackAgrees(toValue, rToVal)));
    // Marks elements that were not found, since their fields hold the default 0 and would
    // otherwise look like a real reading.
    auto miss = [](bool found) { return found ? "" : "(缺)"; };
    if (types && values) {
        ZLOG_INFO(
            "[extrude][回读] 四元组对上：FROM_TYPE=%d TO_TYPE=%d FROM_VAL=%s%.6g TO_VAL=%s%.6g 方案=%s id=%s name=%s",
            rFromType, rToType, miss(hFromVal), rFromVal, miss(hToVal), rToVal, scheme.c_str(), id.c_str(),
            name.c_str());
        return;
    }
    auto unwritten = [](bool written) { return written ? "" : "(不写)"; };
    ZLOG_ERROR(
        "[extrude][回读] 四元组对不上！想写 FROM_TYPE=%d TO_TYPE=%d FROM_VAL=%s%.6g TO_VAL=%s%.6g；读回 FROM_TYPE=%s%d TO_TYPE=%s%d FROM_VAL=%s%.6g TO_VAL=%s%.6g 方案=%s id=%s name=%s —— 返回码是绿的但元素没落到特征上，这块料就是错的",
        fromType, toType, unwritten(fromHasValue), fromValue, unwritten(toHasValue), toValue, miss(hFromType),
        rFromType, miss(hToType), rToType, miss(hFromVal), rFromVal, miss(hToVal), rToVal, scheme.c_str(), id.c_str(),
        name.c_str());
}

// On success *sketchId names the reversed copy; on every false return it is unchanged, and the
// caller can go on with the original sketch.
bool FlipOpenSectionSketch(ProMdl* part, const std::string& nodeId, std::string* sketchId) {
    if (!IsOpenSectionFlipEnabled()) return false;
    auto it = featureDataMap.find(*sketchId);
    if (it == featureDataMap.end() || !it->second.is_object() || !it->second.contains("geometries")) return false;
    if (!IsOpenProfile(it->second)) return false;
    json copy = it->second;
    int flippedCount = 0;
    std::set<std::string> ids;
    if (copy["geometries"].is_array()) {
        for (json& e : copy["geometries"]) {
            if (!IsProfile(e)) continue;
            const std::string type = JsonGetStringOr(e, "type", "");
            if (type == "line") {
                // A line from (0, 0) to (10, 0) becomes one from (10, 0) to (0, 0): same shape,
                // opposite direction.
                std::swap(e["x1"], e["x2"]);
                std::swap(e["y1"], e["y2"]);
            } else if (type == "arc" && e.contains("start") && e.contains("end")) {
                std::swap(e["start"], e["end"]);
                // The sweep has to turn with the ends. A quarter arc with swapped ends and the old
                // sweep would run round the other three quarters of the circle.
                if (e.contains("sweep") && e["sweep"].is_boolean()) e["sweep"] = !e["sweep"].get<bool>();
            } else {
                // Other types, and arcs without both ends, keep their direction and are not
                // counted.
                continue;
            }
            ++flippedCount;
            ids.insert(JsonGetStringOr(e, "id", ""));
        }
    }
    if (flippedCount == 0) return false;
    // A constraint that names the start of a reversed entity would now mean the opposite point, so
    // its start and end references are exchanged too, for the collected ids only.
    const int changed = SwapReversedEndpointParts(copy, ids);
    if (changed > 0)
        ZLOG_INFO("[extrude] 开口截面翻向：同步把 %d 条约束引用的 start/end 也翻了（%d 条图元走向改变）id=%s", changed,
                  flippedCount, sketchId->c_str());
    const std::string newId = *sketchId + ":flip";
    copy["id"] = newId;
    // The name is read through the iterator before the insertion below, which in a hashed map
    // could invalidate it.
    copy["name"] = "翻向_" + JsonGetStringOr(it->second, "name", "sec");
    featureDataMap[newId] = copy;
    BuildSketchCopy(copy, part);
    if (sketchFeatureMap.count(newId)) {
        // Logged before the assignment, while *sketchId still holds the old id that the text
        // quotes.
        ZLOG_WARN(
            "[extrude] 开口截面减料：已把 %d 条轮廓图元的走向翻转并改用新草图 id=%s（原 %s）—— 退回旧行为放 zelto_no_open_section_flip.txt",
            flippedCount, newId.c_str(), sketchId->c_str());
        *sketchId = newId;
        return true;
    }
    ZLOG_ERROR("[extrude] 翻向后的草图没有登记 featId id=%s —— 维持原草图", nodeId.c_str());
    return false;
}

namespace {

// The copy of the sketch without its dangling entities, id + ":noDangle": the entities outside the profile
// carried over as they are (constraints name them), the constraints on entities that are gone dropped with a
// note. Built and registered; false (logged) when there was nothing to prune, the pruning failed its own
// check, or the copy was not registered.
bool BuildPrunedSketchCopy(const json& sketchNode, const std::string& sketchId, const std::string& id, ProMdl* part,
                           std::string* newId) {
    json kept;
    std::string why;
    // The result has three cases: 0 means nothing dangles, a negative number means the pruning
    // failed its own check, and a positive one means kept holds the reduced profile.
    const int n = PruneDanglingSectionEntities(CollectProfileGeometries(sketchNode), &kept, &why);
    if (n == 0) {
        ZLOG_INFO("[extrude] 截面里没有悬空图元，失败另有原因 id=%s", id.c_str());
        return false;
    }
    if (n < 0) {
        ZLOG_WARN("[extrude] 剪悬空图元的自验没过，弃权 id=%s —— %s", id.c_str(), why.c_str());
        return false;
    }
    ZLOG_WARN(
        "[extrude] 特征失败后重试：%s（id=%s）—— 悬空图元不参与任何闭环，围不出任何区域，剪掉它不改变要切的那块料",
        why.c_str(), id.c_str());
    json copy = sketchNode;
    *newId = sketchId + ":noDangle";
    copy["id"] = *newId;
    copy["name"] = "剪悬空_" + JsonGetStringOr(sketchNode, "name", "sec");
    // kept came from profile entities alone, so the construction entities and vertices have to be
    // added back from the source node.
    json geometries = kept.is_array() ? kept : json::array();
    int carried = 0;
    // at() relies on the caller having checked that "geometries" exists.
    if (sketchNode.at("geometries").is_array())
        for (const json& e : sketchNode.at("geometries"))
            if (!IsProfile(e)) {
                geometries.push_back(e);
                ++carried;
            }
    copy["geometries"] = geometries;
    if (carried > 0)
        ZLOG_INFO(
            "[extrude] 剪悬空：把 %d 条不进轮廓的图元（构造几何 / vertex）原样带过去 ——它们不参与闭环判定，但约束按 id 引用它们",
            carried);
    std::string list;
    // Must follow the assignment of the new geometries: the function sees only the copy and can
    // tell from its entity list alone which references lead nowhere.
    const int dropped = DropConstraintsOnTrimmedEntities(copy, &list);
    if (dropped >= 1) {
        const FeatureWarning& w = PushFeatureWarning(
            *newId, "sketch",
            StringPrintf(
                "草图 %s 剪掉悬空图元之后，有 %d 条约束引用的图元已经不在了，整条丢弃（%s）—— 这些约束在产出里不存在，丢的是设计意图，形状不受影响",
                newId->c_str(), dropped, list.c_str()));
        ZLOG_WARN("[extrude] %s", w.reason.c_str());
    }
    featureDataMap[*newId] = copy;
    BuildSketchCopy(copy, part);
    if (!sketchFeatureMap.count(*newId)) {
        ZLOG_ERROR("[extrude] 剪悬空后的草图没有登记 featId id=%s —— 重试放弃", id.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Runs at most once per extrude: the nested BuildExtrude gets danglingPruned set, so if it fails
// and comes back here, it returns at the first line.
void RetryExtrudeWithoutDanglingEntities(const json& node, ProMdl* part, const std::string& sketchId,
                                         const std::string& id, const std::string& name, const ExtrudeRetry& retry) {
    if (retry.danglingPruned || !IsDanglingRetryEnabled()) return;
    auto it = featureDataMap.find(sketchId);
    if (it == featureDataMap.end() || !it->second.is_object() || !it->second.contains("geometries")) {
        ZLOG_WARN("[extrude] 想剪悬空图元重试，但取不到草图节点的 geometries sketchId=%s", sketchId.c_str());
        return;
    }
    std::string newId;
    if (!BuildPrunedSketchCopy(it->second, sketchId, id, part, &newId)) return;
    // Only the sketch list changes. The node keeps its id, so a successful retry is registered in
    // featureMap under the original feature's id.
    json again = node;
    again["sketchIds"] = json::array({newId});
    // Copied from the incoming options, so settings such as untilExtend from a rescue rung survive
    // the retry.
    ExtrudeRetry pruned = retry;
    pruned.danglingPruned = true;
    BuildExtrude(again, part, pruned);
    auto built = featureMap.find(id);
    if (built != featureMap.end())
        ZLOG_WARN("[extrude] 剪悬空重试【成功】id=%s name=%s featId=%d", id.c_str(), name.c_str(), built->second);
    else ZLOG_ERROR("[extrude] 剪悬空重试仍然失败 id=%s name=%s —— 与不重试的结果逐字相同", id.c_str(), name.c_str());
}

}  // namespace zelto
