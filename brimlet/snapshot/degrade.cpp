/*
 * Judges each built node against the figures stored beside its STEP snapshot, and turns to a patch
 * when the node was not built, strays too far or is forced. All state between calls sits in a
 * DegradeContext. DegradeInit must run first, because it clears the context, decides which
 * snapshots may be used and sets active, without which DegradeCheck does nothing. DegradeCheck
 * then runs per node: it measures, picks a level, appends a report entry and remembers the
 * snapshot for the next node, so the order of calls matters. DegradeReportJson turns the collected
 * entries and counters into the reply.
 */
#include "brimlet/snapshot/degrade.h"

#include <cmath>
#include <map>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/geom_audit.h"
#include "common/engine_log.h"
#include "common/obs_snapshot_file.h"
#include "common/pro_str.h"
#include "common/tk_util.h"
#include "common/units.h"
#include "common/v2_doc.h"

using nlohmann::json;

// Shared instance that outlives a single build; DegradeInit assigns a fresh context over whichever
// one it is given, so counters and refusals do not leak into the next build.
DegradeContext degradeContext;

namespace {

// The returned pointer refers into node, so it is valid only while that node lives unchanged. An
// absent or non-object generalMap gives null, which callers must test.
const json* GeneralMap(const json& node) {
    if (!node.is_object()) return nullptr;
    auto it = node.find("generalMap");
    return it != node.end() && it->is_object() ? &*it : nullptr;
}

// An absent snapshot and one that is not a string both come back as an empty path, which the
// callers read as "no snapshot".
std::string SnapshotOf(const json& node) {
    if (!node.is_object()) return std::string();
    auto it = node.find("snapshot");
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A snapshot path that names something unsafe to read: on the node's warning list of the reply; the node is
// built and checked as one without a snapshot.
void NoteRefusedSnapshot(const std::string& nodeId, const std::string& path, const std::string& why) {
    const FeatureWarning& w = PushFeatureWarning(
        nodeId, "snapshot", "快照 " + path + " 用不了：" + why + " —— 这个节点按没有快照处理，其余照建");
    ZLOG_WARN("[退化] 节点 %s：%s", nodeId.c_str(), w.reason.c_str());
}

// Looks at every snapshot file the nodes name, each path once, before any of them is read.
void RefuseUnreadableSnapshots(DegradeContext& context, const json& bodies) {
    const int64_t cap = ConfiguredSnapshotByteCap();
    // Several nodes may name the same file, so the result is kept per path: three nodes sharing
    // one path cost one check.
    std::map<std::string, std::string> refusal;  // path -> why; empty when the file is usable
    for (const json& node : bodies) {
        const std::string path = SnapshotOf(node);
        if (path.empty()) continue;
        auto it = refusal.find(path);
        if (it == refusal.end()) {
            std::string why;
            // Clearing why on success keeps text left by a passing check from being taken for a
            // refusal, since an empty entry is what marks the file usable.
            if (CheckLocalSnapshot(path, cap, &why)) why.clear();
            it = refusal.emplace(path, why).first;
        }
        if (it->second.empty()) continue;
        // The path goes into the set once, but the warning is raised for every node that names it,
        // so each affected node carries its own note.
        context.refusedSnapshots.insert(path);
        NoteRefusedSnapshot(zelto::NodeId(node), path, it->second);
    }
}

// A note about a snapshot value of the wrong type: on the node's warning list of the reply, never an abort.
void NoteBadMetadata(const std::string& nodeId, const std::string& key, const json& value) {
    const FeatureWarning& w = PushFeatureWarning(
        nodeId, "snapshot",
        StringPrintf("generalMap.%s 的类型不对（是 %s）—— 这一项不参与快照对账", key.c_str(), value.type_name()));
    ZLOG_WARN("[退化] 节点 %s：%s", nodeId.c_str(), w.reason.c_str());
}

// The number under key of the node's generalMap; absent is quiet, another type is a note.
bool NumberOf(const json& node, const std::string& nodeId, const char* key, double* out) {
    const json* map = GeneralMap(node);
    if (!map || !map->contains(key)) return false;
    const json& v = (*map)[key];
    if (!v.is_number()) {
        NoteBadMetadata(nodeId, key, v);
        return false;
    }
    *out = v.get<double>();
    return true;
}

// Falls back to 1.0 when the model's unit cannot be read, which means lengths are then taken as
// millimetres.
double MillimetresPerUnit(ProMdl model) {
    double mm = 1.0;
    return ModelMillimetresPerUnit(model, &mm) ? mm : 1.0;
}

// Visit callback over an int[2]: slot 0 counts every visited feature, slot 1 just the active ones.
// A feature whose status cannot be read still counts in slot 0. Returning PRO_TK_NO_ERROR keeps
// the visit going.
ProError CountActive(ProFeature* feature, ProError, ProAppData data) {
    int* counts = static_cast<int*>(data);
    ++counts[0];
    int status = -1;
    if (ProFeatureStatusGet(feature, &status) == PRO_TK_NO_ERROR && status == PRO_FEAT_ACTIVE) ++counts[1];
    return PRO_TK_NO_ERROR;
}

// Visit callback; data must point to an int preset below any real id, as MaxFeatureId does with
// -1.
ProError MaxId(ProFeature* feature, ProError, ProAppData data) {
    int* max = static_cast<int*>(data);
    if (feature->id > *max) *max = feature->id;
    return PRO_TK_NO_ERROR;
}

}  // namespace

// Use this rather than SnapshotOf once DegradeInit has begun: it turns a refused path into an
// empty one, so the node is handled as if it named no snapshot.
std::string UsableSnapshotOf(const DegradeContext& context, const json& node) {
    std::string snapshot = SnapshotOf(node);
    if (context.refusedSnapshots.count(snapshot)) snapshot.clear();
    return snapshot;
}

void DegradeInit(DegradeContext& context, const json& document, const json& request, const std::string& templatePath,
                 const std::string& targetPath, ProMdl model) {
    // Full reset first; everything set below, including the refusals, would be lost if this came
    // later.
    context = DegradeContext();
    context.templatePath = templatePath;
    context.targetPath = targetPath;
    context.mmPerModelUnit = MillimetresPerUnit(model);
    // contains() must come before the lookup, because operator[] on a const json does not tolerate
    // an absent key. The same pattern recurs throughout.
    const json* bodies = document.is_object() && document.contains("bodies") && document["bodies"].is_array()
                             ? &document["bodies"]
                             : nullptr;
    if (bodies) {
        // Has to precede the loop below: UsableSnapshotOf relies on refusedSnapshots being filled,
        // and a document whose snapshots are all refused must leave active false.
        RefuseUnreadableSnapshots(context, *bodies);
        for (const json& node : *bodies)
            if (!UsableSnapshotOf(context, node).empty()) context.active = true;
    }

    // active can be true only if bodies was non-null, so dereferencing bodies inside needs no
    // further test.
    if (context.active) {
        std::string endState;
        const json* accuracy = nullptr;
        for (const json& node : *bodies) {
            const std::string snapshot = UsableSnapshotOf(context, node);
            // The last usable snapshot wins, as it stands for the end state of the document, while
            // the accuracy metadata below comes from the first node that has it.
            if (!snapshot.empty()) endState = snapshot;
            const json* map = GeneralMap(node);
            if (!accuracy && map && map->contains("snapshotAccuracy")) accuracy = map;
        }
        std::string reason = "文档里没有快照";
        // -1 means no closure was read. Only a positive value is accepted, so zero also falls
        // through to the metadata.
        double closure = -1.0;
        if (!endState.empty()) closure = ReadStepHeaderAccuracy(endState, &reason);
        if (closure > 0) {
            context.snapshotAccuracyMm = closure;
            context.accuracyNote = StringPrintf("末态快照 STEP 头 closure %.6g mm（%s）", closure, reason.c_str());
        } else {
            const json* type =
                accuracy && accuracy->contains("snapshotAccuracyType") ? &(*accuracy)["snapshotAccuracyType"] : nullptr;
            // No contains() test is needed here, because accuracy was chosen above precisely for
            // having this key.
            const json* value = accuracy ? &(*accuracy)["snapshotAccuracy"] : nullptr;
            const json* unit = accuracy && accuracy->contains("snapshotUnit") ? &(*accuracy)["snapshotUnit"] : nullptr;
            // Metadata of another type than the language's is a note on the build, not a failed build.
            std::string owner = "(快照精度)";
            if (type && !type->is_string()) NoteBadMetadata(owner, "snapshotAccuracyType", *type);
            if (unit && !unit->is_string()) NoteBadMetadata(owner, "snapshotUnit", *unit);
            // Only an absolute accuracy is a length that can be converted; a relative one would
            // need a part size to scale it. With 0.001 in inches the result is 0.001 * 25.4 =
            // 0.0254 mm.
            if (type && type->is_string() && type->get<std::string>() == "absolute" && value && value->is_number()) {
                const LengthUnit u =
                    ParseLengthUnit(unit && unit->is_string() ? unit->get<std::string>() : std::string());
                // With an unrecognised unit the number cannot be turned into millimetres, so
                // snapshotAccuracyMm keeps its default.
                if (u != kLengthUnknown) {
                    context.snapshotAccuracyMm = value->get<double>() * LengthUnitToMm(u);
                    context.accuracyNote = StringPrintf("STEP 头读不到（%s），用源零件绝对精度 %.6g mm", reason.c_str(),
                                                        context.snapshotAccuracyMm);
                }
            } else {
                ZLOG_INFO(
                    "[退化] 精度对齐跳过：末态快照 STEP 头读不到 closure（%s），源零件又不是绝对精度 —— 不猜换算，两边留默认",
                    reason.c_str());
            }
        }
    }

    const json* options = request.is_object() && request.contains("options") && request["options"].is_object()
                              ? &request["options"]
                              : nullptr;
    if (options) {
        // Keys are node ids, or "*" for every node. DegradeCheck tests only whether the key is
        // present, not which level the value names.
        if (options->contains("forceLevel") && (*options)["forceLevel"].is_object())
            for (auto& [key, value] : (*options)["forceLevel"].items())
                if (value.is_string()) context.forceLevel[key] = value.get<std::string>();
        if (options->contains("measureProbe") && (*options)["measureProbe"].is_string()) {
            const std::string probe = (*options)["measureProbe"].get<std::string>();
            // A name outside this list is logged and dropped, so a typo cannot switch off the
            // measurement: the context keeps its default probe.
            static const char* const kProbes[] = {"both", "none", "mass", "topo", "regen", "massregen", "massforce"};
            bool known = false;
            for (const char* p : kProbes) known = known || probe == p;
            if (known) {
                context.measureProbe = probe;
                ZLOG_WARN(
                    "[退化] ★测试钩子★ options.measureProbe=\"%s\" —— DegradeCheck 的量测被改了，这一趟的判决不是产线行为",
                    probe.c_str());
            } else {
                ZLOG_WARN("[退化] options.measureProbe=\"%s\" 认不出，按缺省 both", probe.c_str());
            }
        }
        if (options->contains("accept") && (*options)["accept"].is_object()) {
            const json& accept = (*options)["accept"];
            // Ties each JSON key to the context field it overrides. Keys that are absent or not
            // numbers leave the default. The three relative values are fractions: volRel 0.002
            // shows as 0.200% in the log below; cogMm is a length in millimetres.
            const struct {
                const char* key;
                double* field;
            } thresholds[] = {{"volRel", &context.volRel},
                              {"cogMm", &context.cogMm},
                              {"facePct", &context.facePct},
                              {"areaRel", &context.areaRel}};
            for (const auto& t : thresholds)
                if (accept.contains(t.key) && accept[t.key].is_number()) *t.field = accept[t.key].get<double>();
        }
    }
    if (context.active)
        ZLOG_INFO(
            "[退化] 文档带快照，外壳启用；判据阈值 体积%.3f%% / 重心%.2fmm / 表面积%.3f%%；面数%.0f%% **只记录不判**（STEP 往返不保拓扑，实测导入面数/快照面数中位 1.30）；forceLevel %d 条",
            context.volRel * 100, context.cogMm, context.areaRel * 100, context.facePct * 100,
            static_cast<int>(context.forceLevel.size()));
}

// Relative to b, the reference. When b is practically zero it returns the plain difference instead
// of dividing: (101, 100) gives 0.01, but (5, 0) gives 5, which then reads as 500%.
double RelativeDifference(double a, double b) {
    return std::fabs(b) > 1e-12 ? std::fabs(a - b) / std::fabs(b) : std::fabs(a - b);
}

// Compares the live part with the node's stored figures. pass is only ever set to false here, so
// every early return that does not touch it leaves the default verdict of SnapshotMeasure and
// explains itself in note.
SnapshotMeasure MeasureAgainstSnapshot(DegradeContext& context, ProSolid model, const json& node, bool built) {
    SnapshotMeasure m;
    m.built = built;
    const std::string nodeId = node.is_object() ? node.value("id", std::string()) : std::string();
    if (!built) {
        m.pass = false;
        m.note = "现有逻辑没建出来";
        return m;
    }
    const json* map = GeneralMap(node);
    double snapVolume = 0;
    if (!map || !map->contains("snapshotVolume")) {
        m.note = "无验收基准（generalMap 缺 snapshot*）";
        return m;
    }
    // Test hook: performs at most the operations the probe names and returns before any
    // comparison. It sits after the test for snapshotVolume, so nodes without that key never reach
    // it.
    if (context.measureProbe != "both") {
        const std::string& probe = context.measureProbe;
        ProMassProperty mass{};
        if (probe == "regen") ProSolidRegenerate(model, PRO_REGEN_NO_RESOLVE_MODE);
        if (probe == "mass" || probe == "massregen" || probe == "massforce")
            ProSolidMassPropertyGet(model, nullptr, &mass);
        if (probe == "massregen") ProSolidRegenerate(model, PRO_REGEN_NO_RESOLVE_MODE);
        if (probe == "massforce") ProSolidRegenerate(model, 144);
        if (probe == "topo") {
            SolidTopologyCounts counts;
            AuditSolidTopology(model, &counts);
        }
        m.note = "★测试钩子 measureProbe=" + probe +
                 (probe == "none" || probe == "regen" ? "：本次不量、直接判过" : "：只做了这一样，不判");
        return m;
    }
    // Read only now, so a value of the wrong type raises its warning just when a real measurement
    // is due; the node then counts as having no reference.
    if (!NumberOf(node, nodeId, "snapshotVolume", &snapVolume)) {
        m.note = "无验收基准（generalMap 缺 snapshot*）";
        return m;
    }
    ProMassProperty mass{};
    const bool measured = model && ProSolidMassPropertyGet(model, nullptr, &mass) == PRO_TK_NO_ERROR;
    // -1 stands for "face count unknown". A failed face audit drops only the face comparison;
    // volume, centre and area are still judged.
    int liveFaces = -1;
    if (measured) {
        SolidTopologyCounts counts;
        counts.solidFaces = -1;
        if (AuditSolidFaces(model, &counts)) liveFaces = counts.solidFaces;
    }
    // Everything needed from the part has been read into mass and liveFaces by now, so the
    // comparisons below use values from before this regeneration. It also runs when measuring
    // failed. Without a model the flag stays set, leaving the work to RegenerateIfDirty.
    context.dirty = true;
    if (model) {
        context.dirty = false;
        ProSolidRegenerate(model, 144);
    }
    if (!measured) {
        m.note = "量不到当前几何（massprops 失败）";
        return m;
    }
    // The snapshot's values are in millimetres; the live part reports its own unit, converted once here.
    const double mm = context.mmPerModelUnit;
    m.snapVolume = snapVolume;
    // Volume scales with the cube of the unit, area with the square and centre of gravity
    // linearly. For an inch part (mm = 25.4) a volume of 2 becomes 2 * 16387.064 = 32774.128 cubic
    // millimetres.
    m.liveVolume = mass.volume * mm * mm * mm;
    m.volRel = RelativeDifference(m.liveVolume, m.snapVolume);
    double snapArea = 0;
    if (NumberOf(node, nodeId, "snapshotArea", &snapArea)) {
        m.snapArea = snapArea;
        m.liveArea = mass.surface_area * mm * mm;
        m.areaRel = RelativeDifference(m.liveArea, m.snapArea);
    }
    if (map->contains("snapshotCog")) {
        const json& cog = (*map)["snapshotCog"];
        // All three entries must be numbers; otherwise the whole point is noted and left out,
        // rather than giving a distance from part of the axes.
        if (cog.is_array() && cog.size() == 3 && cog[0].is_number() && cog[1].is_number() && cog[2].is_number()) {
            double d2 = 0;
            for (int k = 0; k < 3; ++k) {
                const double delta = mass.center_of_gravity[k] * mm - cog[k].get<double>();
                d2 += delta * delta;
            }
            m.cogDistMm = std::sqrt(d2);
        } else {
            NoteBadMetadata(nodeId, "snapshotCog", cog);
        }
    }
    if (map->contains("snapshotFaces") && (*map)["snapshotFaces"].is_number_integer() && liveFaces >= 0) {
        m.liveFaces = liveFaces;
        m.snapFaces = (*map)["snapshotFaces"].get<int>();
        // The guard avoids dividing by zero. 130 live faces against 100 in the snapshot give 0.3;
        // this ratio goes into notes but never changes pass.
        if (m.snapFaces >= 1) m.faceRel = std::fabs(double(m.liveFaces - m.snapFaces)) / m.snapFaces;
    }
    // The checks run in the order volume, centre of gravity, area, and the first one over its
    // limit supplies the note, so later deviations are not mentioned there. A value equal to its
    // limit still passes.
    if (m.volRel > context.volRel) {
        m.pass = false;
        m.note =
            std::fabs(m.snapVolume) < 1e-6
                ? StringPrintf(
                      "基准体积近似为 0（%.3e），相对差无意义；实测体积 %.6f —— 这类件（多半是纯曲面）用体积判不了，看面数/重心",
                      m.snapVolume, m.liveVolume)
                : StringPrintf("体积相对差 %.4f%% > %.4f%%", m.volRel * 100, context.volRel * 100);
    } else if (m.cogDistMm > context.cogMm) {
        m.pass = false;
        m.note = StringPrintf("重心差 %.4f mm > %.2f mm", m.cogDistMm, context.cogMm);
    } else if (m.snapArea > 0 && m.areaRel > context.areaRel) {
        m.pass = false;
        m.note =
            StringPrintf("表面积相对差 %.4f%% > %.4f%%（%.4f vs %.4f；同时面数 %d vs %d = %.1f%%）", m.areaRel * 100,
                         context.areaRel * 100, m.liveArea, m.snapArea, m.liveFaces, m.snapFaces, m.faceRel * 100);
    } else {
        // The node passes, but differences above 1e-4 are still written down. With a volRel limit
        // of 0.002, a difference of 0.0005 passes with a note and 0.00005 passes silently.
        std::string list;
        auto add = [&list](const std::string& s) { list += (list.empty() ? "" : "、") + s; };
        if (m.volRel > 1e-4) add(StringPrintf("体积相对差 %.3e", m.volRel));
        if (m.snapArea > 0 && m.areaRel > 1e-4) add(StringPrintf("表面积相对差 %.3e", m.areaRel));
        if (m.faceRel > context.facePct)
            add(StringPrintf("面数差 %.1f%%（%d vs %d）—— STEP 往返的拓扑差异，不判", m.faceRel * 100, m.liveFaces,
                             m.snapFaces));
        if (!list.empty()) m.note = "在阈值内但不精确：" + list;
    }
    return m;
}

// Repeated calls cost nothing: the flag is cleared here, so only the first call after it was set
// regenerates. With no model the flag is kept for a later call.
void RegenerateIfDirty(DegradeContext& context, ProSolid model) {
    if (!context.dirty || !model) return;
    context.dirty = false;
    ProSolidRegenerate(model, 144);
}

// Returns -1 both for a null model and for a part in which no feature was visited.
int MaxFeatureId(ProSolid model) {
    if (!model) return -1;
    int max = -1;
    ProSolidFeatVisit(model, MaxId, nullptr, &max);
    return max;
}

void RecordLiveFeatureCounts(DegradeContext& context, ProSolid model) {
    if (!context.active || !model) return;
    int counts[2] = {0, 0};
    // The fields are written only after a complete visit, so a half-finished count never replaces
    // earlier values.
    if (ProSolidFeatVisit(model, CountActive, nullptr, counts) == PRO_TK_NO_ERROR) {
        context.featTotal = counts[0];
        context.liveFeatures = counts[1];
    }
}

// Returns the level given to the node. In an inactive context it answers "F0" at once and records
// nothing, so such nodes do not appear in the report.
std::string DegradeCheck(DegradeContext& context, ProSolid model, const json& node, const std::string& nodeId,
                         const std::string& nodeType, bool built) {
    if (!context.active) return "F0";
    const bool forced = context.forceLevel.count(nodeId) || context.forceLevel.count("*");
    // Measured even when the level is forced, so the report still carries the readings; forcing
    // only stops a pass from ending the matter.
    SnapshotMeasure m = MeasureAgainstSnapshot(context, model, node, built);
    const json* map = GeneralMap(node);
    // A node that reuses another's snapshot is not expected to change the solid, so a deviation
    // found here must not trigger a patch. This needs built to be true: a node that was not built
    // still goes on to the patches.
    if (built && !m.pass && map && map->contains("snapshotDedupOf") && (*map)["snapshotDedupOf"].is_string()) {
        m.pass = true;
        m.note = "不改实体的节点（快照复用 " + (*map)["snapshotDedupOf"].get<std::string>() +
                 "），建成即过；读数只给补丁对账用";
    }
    std::string level = "F0";
    std::string note = m.note;
    // The measuring note stays in front of whatever the patch reports, so the final reason shows
    // both why a patch was tried and how it ended.
    const std::string prefix = note.empty() ? std::string() : note + "；";
    if (!forced && m.pass) {
        ++context.f0Nodes;
    } else {
        std::string localReason, resyncReason;
        if (PatchF2Local(context, model, node, nodeId, &localReason)) {
            level = "F2-local";
            note = prefix + (localReason.empty() ? std::string("已用增量补丁顶上（未隐含任何已有特征）") : localReason);
        } else {
            // Resync is tried only after the local patch failed, and only if this node has a
            // usable snapshot of its own.
            const bool resync = !UsableSnapshotOf(context, node).empty();
            if (resync && PatchF2Resync(context, model, node, nodeId, &resyncReason)) {
                level = "F2-resync";
                note = prefix + "F2-local 没成：" + localReason +
                       "；已相对活模型重新对齐（未隐含任何特征，差异区域里此前建歪的几何被切正）";
            } else {
                // A node that no patch could rescue also counts as F0. What sets it apart is the
                // text "没成" in its reason, which DegradeReportJson searches for; rewording this
                // message would change the failed count.
                ++context.f0Nodes;
                note = prefix + "F2-local 没成：" + localReason +
                       (resync ? "；F2-resync 也没成：" + resyncReason : std::string());
                ZLOG_WARN("[退化] 节点 %s 建不出且增量补丁也顶不上：%s", nodeId.c_str(), note.c_str());
            }
        }
    }
    json entry = {{"id", nodeId}, {"type", nodeType}, {"level", level}};
    if (!note.empty()) entry["reason"] = note;
    // Readings go in only with a non-zero snapshot volume, which keeps nodes that were never
    // compared from reporting figures.
    if (m.snapVolume != 0) {
        entry["volRel"] = m.volRel;
        entry["cogMm"] = m.cogDistMm;
        if (m.snapArea > 0) entry["areaRel"] = m.areaRel;
        if (m.snapFaces >= 0) entry["faces"] = json::array({m.liveFaces, m.snapFaces});
    }
    context.features.push_back(entry);
    ++context.byLevel[level];

    const std::string snapshot = UsableSnapshotOf(context, node);
    // Updated only after the patch calls above, so during them the context still describes the
    // preceding snapshot. A node without a usable one leaves that memory as it is.
    if (!snapshot.empty()) {
        const bool same = snapshot == context.prevSnapshot;
        context.prevSnapshot = snapshot;
        double volume = 0;
        const bool known = map && map->contains("snapshotVolume") && (*map)["snapshotVolume"].is_number();
        if (known) volume = (*map)["snapshotVolume"].get<double>();
        if (known) {
            context.prevSnapshotVolume = volume;
            context.prevSnapshotVolumeKnown = true;
        } else if (!same) {
            // A stored volume must not be paired with another file. If snapshot A had volume 1000,
            // a second node on A without a volume keeps 1000, while a node on B without one marks
            // the volume unknown.
            context.prevSnapshotVolumeKnown = false;
        }
    }
    return level;
}

json DegradeReportJson(const DegradeContext& context) {
    json byLevel = json::object();
    // The fixed list makes each of these levels appear in the reply, with 0 where nothing was
    // counted. A level name added elsewhere must be added here too, or its count is left out.
    for (const char* level : {"F0", "F1", "F2-local", "F2-resync", "F3"}) {
        auto it = context.byLevel.find(level);
        byLevel[level] = it == context.byLevel.end() ? 0 : it->second;
    }
    int failed = 0;
    for (const json& entry : context.features) {
        const std::string level = entry.value("level", std::string("F0"));
        const std::string reason = entry.contains("reason") && entry["reason"].is_string()
                                       ? entry["reason"].get<std::string>()
                                       : std::string();
        // The level test matters: F2-resync reasons also contain "没成", for the local attempt, yet
        // those nodes were patched. With 20 entries, 3 of them F0 with that text, the summary says
        // failed 3, success 17.
        if (level == "F0" && reason.find("没成") != std::string::npos) ++failed;
    }
    const int total = static_cast<int>(context.features.size());
    auto mapJson = [](const std::map<std::string, std::int32_t>& m) {
        json j = json::object();
        for (const auto& [k, v] : m) j[k] = v;
        return j;
    };
    // nlohmann::json reads a braced list as an object only if every element is a pair starting
    // with a string; one entry of another shape would turn the whole summary into an array.
    json summary = {
        {"total", total},
        {"success", total - failed},
        {"failed", failed},
        {"byLevel", byLevel},
        {"f0Nodes", context.f0Nodes},
        {"rollbackDirty", context.rollbackDirty},
        {"importNoSolid", context.importNoSolid},
        {"localTried", context.localTried},
        {"localOk", context.localOk},
        {"localNoop", context.localNoop},
        {"localAccFallback", context.localAccFallback},
        {"resyncAccFallback", context.resyncAccFallback},
        {"localMergeNoop", context.localMergeNoop},
        {"localOwnSuppressed", context.localOwnSuppressed},
        {"localCreatedSuppressed", context.localCreatedSuppressed},
        {"localCascadeRefused", context.localCascadeRefused},
        {"resyncTried", context.resyncTried},
        {"resyncOk", context.resyncOk},
        {"resyncFailWhy", mapJson(context.resyncFailWhy)},
        {"localFromEmpty", context.localFromEmpty},
        {"localMs",
         {{"import", context.importMs},
          {"bool", context.boolMs},
          {"patch", context.patchMs},
          {"check", context.checkMs}}},
        {"localFailWhy", mapJson(context.localFailWhy)},
        {"liveFeatures", context.liveFeatures},
        {"featTotal", context.featTotal},
        {"snapshotUnavailable", context.snapshotUnavailable},
    };
    return json{{"summary", summary}, {"features", context.features}};
}
