// "linearArray" nodes: every source feature repeated along one or two directions, handed to the axis-driven
// linear pattern; the legacy centred form patterns rebuilt copies the other way as well.
#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/detail/axis_pattern.h"
#include "brimlet/detail/pattern.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/profile/revolve.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {
namespace {

// A missing key and a value that is not a JSON boolean both read as false, so the number 1 does
// not switch anything on.
bool BoolMember(const json& node, const char* key) {
    const json* v = JsonFindField(node, key);
    return v && v->is_boolean() && v->get<bool>();
}

// The sources that now lead a pattern. A source whose pattern was not created leads nothing, so it is not
// recorded (the colour of such a node has no members to reach).
void RegisterPatternLeaders(ProMdl part, const std::string& nodeId, const std::vector<std::string>& ids,
                            const std::vector<std::string>& names) {
    // names runs parallel to ids: names[i] belongs to ids[i], and both must have the same length.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ProFeature feature{};
        if (ResolvePriorFeature(part, ids[i], featureMap, names[i], &feature, "linearArray/leader") != PRO_TK_NO_ERROR)
            continue;
        ProPattern pattern{};
        // Asking the host whether the feature has a pattern is the test of success, so this must
        // run after the pattern was created.
        if (ProFeaturePatternGet(&feature, PRO_FEAT_PATTERN, &pattern) != PRO_TK_NO_ERROR) continue;
        RecordPatternLeader(nodeId, feature.id);
    }
}

// The legacy centred form: each source built once more from its stored node, so the next pattern repeats the
// new copy. Types other than extrude and revolve, and ids without a stored node, keep their first feature.
void RebuildSources(ProMdl* part, const std::vector<std::string>& ids) {
    // Goes back to the node stored in featureDataMap and runs the ordinary builder on it again,
    // which adds new geometry to the part. An id listed twice is rebuilt twice.
    for (const std::string& id : ids) {
        auto it = featureDataMap.find(id);
        if (it == featureDataMap.end()) continue;
        const std::string type = JsonGetStringOr(it->second, "type", "");
        if (type == "extrude") BuildExtrude(it->second, part);
        else if (type == "rotate") BuildRotate(it->second, part);
    }
}

}  // namespace

// Reads and checks everything before it touches the part: a bad first direction, distance or count
// drops the node, while a bad second direction only reduces it to a single-direction pattern.
void BuildLinearArray(const json& node, ProMdl* part) {
    if (!part) return;
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    const std::string label = name.empty() ? id : name;
    // Cleared before the checks, so a node that is refused further down does not keep leaders from
    // an earlier build.
    if (!id.empty()) g_patternLeaders.erase(id);
    if (!CheckArrayType(node, "linearArray", id, name)) return;
    const std::vector<std::string> ids = ReadArrayFeatureIds(node);
    double origin1[3], dir1[3];
    if (!ResolveArrayAxis(node, "direction1", "linearArray", id, name, false, origin1, dir1, nullptr)) return;
    double distance1 = 0;
    if (!ReadLength(g_v2doc, node, "distance1", &distance1, id)) {
        WarnMissingUpstreamKey("linearArray", id, name, "distance1", "");
        return;
    }
    int32_t count1 = 0;
    if (!ReadParamInt(g_v2doc, node, "count1", &count1, id)) {
        WarnMissingUpstreamKey("linearArray", id, name, "count1", "");
        return;
    }
    // The count includes the source itself: 3 means the source and two copies, and 1 would leave
    // nothing to create.
    if (count1 < 2) {
        PushPatternWarning(
            label, StringPrintf("count1=%d（<2）—— 第一方向至少要 2 个实例才有副本可言。放弃本节点（id=%s）", count1,
                                id.c_str()));
        ZLOG_ERROR("[linearArray] count1=%d 不可用 —— 放弃 id=%s", count1, id.c_str());
        return;
    }
    const bool isCenter = BoolMember(node, "isCenter"), isCenter2 = BoolMember(node, "isCenter2");
    if (isCenter || isCenter2) {
        PushPatternWarning(
            label,
            StringPrintf(
                "节点上带着 isCenter=%d / isCenter2=%d（\"以源特征为中心向两侧展开\"），而 **DSL v2 的 linearArray 没有这两个字段**，这个能力在 v2 里表达不了。这不是 DSL 的字段；仍按遗留路径走（把源特征重建一遍再朝反方向阵列一次）——若上游已经改产纯 v2，这条路永远不会触发，副本只会朝一侧展开，届时模型会少掉反侧那半排副本（id=%s）",
                isCenter ? 1 : 0, isCenter2 ? 1 : 0, id.c_str()));
        ZLOG_WARN("[linearArray] isCenter/isCenter2 不是 DSL 字段，走的是遗留路径 id=%s", id.c_str());
    }

    // These zeros are what the pattern call receives when there is no second direction; second
    // tells it whether to use them.
    bool second = false;
    double origin2[3] = {0, 0, 0}, dir2[3] = {0, 0, 0}, distance2 = 0;
    int32_t count2 = 0;
    if (BoolMember(node, "hasSecond")) {
        bool read = false;
        const json* d2 = JsonFindField(node, "direction2");
        // A bare array carries a direction only, so the second origin stays at zero. The other
        // form can also bring a point, which then becomes the origin.
        if (d2 && d2->is_array()) {
            AxisRef ref;
            if (ParseAxisRef(g_v2doc, *d2, &ref, id + ".direction2")) {
                for (int k = 0; k < 3; ++k) dir2[k] = ref.direction[k];
                read = true;
                ZLOG_INFO("[linearArray] direction2 是裸数组（已废弃形态）—— 按旧口径当纯方向用 id=%s", id.c_str());
            }
        } else if (d2) {
            ResolvedAxis axis;
            std::string error;
            if (ResolveAxisRef(g_v2doc, *d2, &axis, id + ".direction2", &error) == kAxisResolved) {
                for (int k = 0; k < 3; ++k) {
                    dir2[k] = axis.direction[k];
                    origin2[k] = axis.hasPoint ? axis.point[k] : 0;
                }
                read = true;
            } else {
                ZLOG_ERROR("[linearArray] direction2 解析不出 AxisRef（%s）id=%s", error.c_str(), id.c_str());
            }
        }
        // Refuses a direction that was read but has practically no length; the limit on the square
        // corresponds to a length of 0.000001.
        const bool usable = read && dir2[0] * dir2[0] + dir2[1] * dir2[1] + dir2[2] * dir2[2] > 1e-12;
        const json* c2 = JsonFindField(node, "count2");
        // Tested before the general check, because a plain 1 is a valid way of saying no second
        // direction and should not end in the warning below. A count2 that is not a JSON number
        // skips this test and is judged by ReadParamInt.
        if (c2 && c2->is_number() && c2->get<double>() == 1) {
            ZLOG_INFO(
                "[linearArray] hasSecond=true 但 count2=1 —— 第二方向只有源本身，按单方向阵列建（几何相同，不告警）id=%s",
                id.c_str());
        } else if (usable && ReadLength(g_v2doc, node, "distance2", &distance2, id) &&
                   ReadParamInt(g_v2doc, node, "count2", &count2, id) && count2 >= 2) {
            second = true;
        } else {
            const std::string reason = StringPrintf(
                "hasSecond=true 但第二方向的 direction2/distance2/count2 取不全或不可用 —— 退回单方向阵列，第二方向那一路的实例不会生成（id=%s）",
                id.c_str());
            PatternWarn("linearArray", label, reason);
            ZLOG_ERROR("[linearArray] %s", reason.c_str());
            // distance2 may already have been read when count2 turned out unusable. With a
            // distance of 20 and a count of 0, both are put back to zero so that no half-read
            // second direction is passed on.
            distance2 = 0;
            count2 = 0;
        }
    }

    std::vector<std::string> names;
    for (const std::string& source : ids) {
        auto it = FeatureNameRegistry.find(source);
        if (it == FeatureNameRegistry.end()) {
            ZLOG_WARN("[linearArray] 要阵列的特征没有登记名字 name=%s featureId=%s —— 改按 featId 找", name.c_str(),
                      source.c_str());
            // An empty entry is pushed rather than skipped, to keep names aligned with ids.
            names.push_back(std::string());
        } else {
            names.push_back(it->second);
        }
    }
    if (ids.empty()) {
        PushPatternWarning(
            label,
            StringPrintf("arrayFeature 是空的/缺失 —— 没有对象可阵列，本节点不产生任何副本（id=%s）", id.c_str()));
        ZLOG_ERROR("[linearArray] 没有可阵列的对象 id=%s", id.c_str());
        return;
    }
    // The pattern call takes each direction as two points on its axis. The factor 10 only sets
    // them apart; spacing is passed separately. An origin (5,0,0) with direction (0,0,1) gives the
    // second point (5,0,10).
    double p2[3], q2[3];
    for (int k = 0; k < 3; ++k) {
        p2[k] = origin1[k] + 10 * dir1[k];
        q2[k] = origin2[k] + 10 * dir2[k];
    }
    // One pass over all sources. The flips turn the first or second direction round, and the
    // leaders are recorded after every pass because each one can put patterns on different
    // features.
    auto pattern = [&](const std::string& patternName, int flip1, int flip2) {
        CreateAxisLinearPattern(part, origin1[0], origin1[1], origin1[2], p2[0], p2[1], p2[2], distance1, count1,
                                origin2[0], origin2[1], origin2[2], q2[0], q2[1], q2[2], distance2, count2, second,
                                patternName, flip1, flip2, names, ids);
        RegisterPatternLeaders(*part, id, ids, names);
    };
    // The pass every valid node gets; without the centred flags it is also the last.
    pattern(name, 0, 0);
    // Each further pass covers one more side, with the sources rebuilt before it. With both flags
    // set there are four passes, flipped (0,0), (1,0), (0,1) and (1,1), and three rebuilds.
    if (isCenter) {
        RebuildSources(part, ids);
        pattern(name + "-2", 1, 0);
        if (isCenter2) {
            RebuildSources(part, ids);
            pattern(name + "-3", 0, 1);
            RebuildSources(part, ids);
            pattern(name + "-4", 1, 1);
        }
    } else if (isCenter2) {
        RebuildSources(part, ids);
        pattern(name + "-4", 0, 1);
    }
}

}  // namespace zelto
