// What happens to a round after its main pass failed: the round between the faces of each picked edge (retry
// rung 3), the deferred retry after the whole-model regeneration and the hand-over to the repair after the
// reply; and the round tree steps, creation and registration that the edge round shares.
#include <cmath>
#include <set>
#include <utility>

#include "brimlet/core/export_util.h"
#include "brimlet/core/geom_audit.h"
#include "brimlet/detail/fillet_heal.h"
#include "brimlet/detail/round.h"
#include "brimlet/detail/round_tree.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/run/temp_part.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/seh_guard.h"
#include "common/tk_held.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

// The tests against this limit are strict, so a radius of exactly 1e-6 is refused as well.
constexpr double kMinArcRadius = 1e-6;
// ArcSpecOfSelector divides by the length of the axis, so a vector this short counts as no
// direction at all and is never normalised.
constexpr double kMinAxisLength = 1e-9;
// The driver's warning for a node that built nothing, outdated once the deferred retry built the round.

double Length3(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// One pair of faces of rung 3 and the point at which both are referenced.
struct FacePair {
    ProGeomitem first{};
    ProGeomitem second{};
    Vec3 point{0, 0, 0};
};

// The selections and references of rung 3's face pairs, kept until the round is created.
using HeldFaceRefs = HeldRefs;

// A reference to the face with the pair's point (and its (u, v) where the surface gives them).
ProReference FaceReference(ProSolid solid, const ProGeomitem& face, const Vec3& point, HeldFaceRefs& held) {
    // The reference gets built in steps: selection, 3D point, (u, v), then the reference itself. A
    // null return means the selection or the reference could not be made, and FilletSurfSurf then
    // abandons the whole round.
    ProGeomitem item = face;
    ProSelection selection = nullptr;
    if (ProSelectionAlloc(nullptr, &item, &selection) != PRO_TK_NO_ERROR || !selection) return nullptr;
    // Handed to held straight away, before the later step that can still return null, so the
    // selection is tracked on that path too.
    held.selections.push_back(selection);
    Pro3dPnt p{point[0], point[1], point[2]};
    ProSelectionPoint3dSet(p, selection);
    ProSurface surface = nullptr;
    ProUvParam uv{0, 0};
    // The (u, v) values are a bonus: if the surface cannot be had or the point cannot be evaluated
    // on it, the selection goes on with the 3D point alone.
    if (ProGeomitemToSurface(&item, &surface) == PRO_TK_NO_ERROR && surface &&
        ProSurfaceParamEval(solid, surface, p, uv) == PRO_TK_NO_ERROR)
        ProSelectionUvParamSet(selection, uv);
    ProReference reference = nullptr;
    if (ProSelectionToReference(selection, &reference) != PRO_TK_NO_ERROR || !reference) return nullptr;
    held.references.push_back(reference);
    return reference;
}

// The main-pass warnings of a queued node, [first, second): as the node loop noted them on the queued copy.
using WarningSpan = std::pair<std::size_t, std::size_t>;
WarningSpan QueuedWarningSpan(const json& node) {
    const json* span = JsonFindField(node, kWarningSpanKey);
    // Both entries must be stored as unsigned JSON numbers; a missing, malformed or signed-typed
    // span reads as the empty range [0, 0), so the node then claims no warnings. That first <=
    // second is not tested here.
    if (!span || !span->is_array() || span->size() != 2 || !(*span)[0].is_number_unsigned() ||
        !(*span)[1].is_number_unsigned())
        return {0, 0};
    return {(*span)[0].get<std::size_t>(), (*span)[1].get<std::size_t>()};
}

}  // namespace

// ---- Shared with the edge round ------------------------------------------------------------------------

FeatureWarning& PushRoundWarning(const std::string& id, const std::string& name, const std::string& reason) {
    return PushFeatureWarning(name.empty() ? id : name, kRoundKindTag, reason);
}

// A floating-point member is accepted and cut towards zero, so 2.9 gives 2; a string, a boolean or
// a missing member gives def.
int RoundIntMemberOr(const json& node, const char* key, int def) {
    const json* v = JsonFindField(node, key);
    return v && v->is_number() ? v->get<int>() : def;
}

// Only a real JSON true counts: the number 1 and the string "true" both read as false.
bool RoundBoolMemberTrue(const json& node, const char* key) {
    const json* v = JsonFindField(node, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Opens one round set and hands it back unfinished. The caller adds the references to it and then
// calls AddRoundRadius; a tree may hold several such sets under the same parent.
ProElement AddRoundSetHead(ProElement sets) {
    ProElement set = AddCheckedCompound(sets, PRO_E_RNDCH_SET);
    AddCheckedInt(set, PRO_E_RNDCH_SET_TYPE, 0);
    ProElement cross = AddCheckedCompound(set, PRO_E_RNDCH_CROSS_SECTION);
    AddCheckedInt(cross, PRO_E_RNDCH_CONIC_TYPE, 2);
    return set;
}

// Call once per set, on the element AddRoundSetHead returned. The radius is written as given,
// without a range test here.
void AddRoundRadius(ProElement set, double radius) {
    ProElement shape = AddCheckedCompound(set, PRO_E_RNDCH_SHAPE);
    ProElement section = AddCheckedCompound(shape, PRO_E_RNDCH_SECTION);
    ProElement radii = AddCheckedCompound(section, PRO_E_RNDCH_LEG1);
    AddCheckedInt(radii, PRO_E_RNDCH_LEG_TYPE, 1);
    AddCheckedDouble(radii, PRO_E_RNDCH_LEG_VALUE, radius);
}

// Works on the root and not on a set, so it is called once per tree, after the last set has been
// filled.
void AddRoundTreeTail(ProElement root) {
    AddCheckedInt(root, PRO_E_RNDCH_ATTACH_TYPE, 0);
    AddCheckedCompound(root, PRO_E_RNDCH_TRANSITIONS);
}

// Success here takes more than the host's return code: the feature must also be active and must
// have changed the number of faces. The tree stays the caller's to free, whatever the outcome. The
// logCreate callback runs only when creation was really attempted.
RoundCreateOutcome CreateAndCheckRound(ProSolid solid, ProElement tree, const std::string& id,
                                       const std::function<void(ProError)>& logCreate) {
    RoundCreateOutcome out;
    ProSelection modelSelection = ModelSelectionOf(solid);
    if (!modelSelection) return out;
    int* options = IntArrayOf(PRO_FEAT_CR_NO_OPTS);
    // Has to be counted before the create call, because the comparison after it is the only sign
    // of a round that was accepted but changed nothing.
    const int faceBefore = CountSolidSurfaces(solid);
    ProFeature feature{};
    ProErrorlist errors{};
    // Lets the caller tell a round the host refused from one that never got as far as the create
    // call.
    out.attempted = true;
    out.create =
        ProFeatureWithoptionsCreate(modelSelection, tree, options, PRO_REGEN_NO_RESOLVE_MODE, &feature, &errors);
    logCreate(out.create);
    DumpFeatureErrorList(errors, kRoundKindTag, id);
    if (out.create == PRO_TK_NO_ERROR) {
        out.featId = feature.id;
        int status = 0;
        // If the status cannot be read, it is left out of the verdict and the face count alone
        // decides.
        const bool statusRead = ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR;
        const int faceAfter = CountSolidSurfaces(solid);
        // A negative count means the faces could not be counted, and then no conclusion is drawn.
        // With 24 faces before and 24 after, the round is a false success; with 24 and 25 it
        // passes.
        const bool sameFaces = faceBefore >= 0 && faceAfter >= 0 && faceBefore == faceAfter;
        if ((statusRead && status != PRO_FEAT_ACTIVE) || sameFaces) {
            // The dead feature is removed at once so that it does not stay in the model beside a
            // later attempt. The result of the deletion is only passed on for the log; a failed
            // deletion does not change the verdict.
            const ProError deleted = DeleteFeatureById(solid, feature.id);
            out.falseSuccess = {true, sameFaces, faceBefore, faceAfter, status, deleted, feature.id};
        } else {
            out.success = true;
        }
    }
    FreeIntArray(options);
    ProSelectionFree(&modelSelection);
    return out;
}

// Call only for a round that passed CreateAndCheckRound: RetryDeferredFillets takes an id found in
// featureMap as proof that the round exists. An earlier entry under the same id is overwritten.
std::string RegisterRound(const std::string& id, const std::string& name, ProSolid solid, int featId) {
    featureMap[id] = featId;
    ProModelitem item{};
    item.type = PRO_FEATURE;
    item.id = featId;
    item.owner = solid;
    ProCharType wide[PRO_NAME_SIZE] = {};
    std::string actual;
    if (ProModelitemNameGet(&item, wide) == PRO_TK_NO_ERROR) actual = WideCStrToUtf8(wide);
    // The name the host really gave the feature wins over the requested one, since the two can
    // differ; the requested name, possibly empty, is used only when the host's cannot be read.
    featureNameMap[id] = actual.empty() ? name : actual;
    return featureNameMap[id];
}

// ---- Retry rung 3 --------------------------------------------------------------------------------------

void SehBodyFilletSurfSurf(void* context) {
    // The guard's callback can only take one pointer, so arguments and result travel in the
    // record. The strings are held by pointer and must outlive the call; result keeps its initial
    // false if the run is broken off.
    FilletSurfSurfCall* call = static_cast<FilletSurfSurfCall*>(context);
    call->result = FilletSurfSurf(*call->node, call->part, *call->id, *call->name, call->radius);
}

// Works in two phases: first all selectors are resolved to face pairs, then one tree with a set
// per pair is created. It is all or nothing: a selector that cannot be used ends the attempt while
// the model is still untouched, so no partial round is left behind.
bool FilletSurfSurf(json& node, ProSolid* part, const std::string& id, const std::string& name, double radius) {
    ProSolid solid = part ? *part : nullptr;
    std::vector<FacePair> pairs;
    std::set<std::pair<int, int>> seen;
    const json* topos = JsonFindField(node, "filletTopos");
    if (topos && topos->is_array()) {
        for (std::size_t index = 0; index < topos->size(); ++index) {
            const int k = static_cast<int>(index);
            const json& selector = (*topos)[index];
            if (JsonGetStringOr(selector, "topoType", "") != "edge") {
                ZLOG_INFO("[fillet][重试3] 第 %d 个 topo 不是 edge —— 面-面档整档弃权 id=%s", k, id.c_str());
                return false;
            }
            TopoEdgeSelector edgeSel;
            if (!ParseTopoEdgeSelector(g_v2doc, selector, &edgeSel,
                                       id + ".filletTopos[" + std::to_string(k) + "]:surfsurf"))
                return false;
            std::vector<ProGeomitem> segments;
            TopoPickResult pick;
            // Stricter than merely finding an edge: a pick farther away than kStrictPick could
            // belong to a neighbouring edge, and its faces would put the round in the wrong place.
            if (ResolveTopoEdgeWithSplits(solid, edgeSel, &segments, &pick, false) == 0 || !pick.found ||
                pick.bestDistance > kStrictPick) {
                ZLOG_INFO("[fillet][重试3] 第 %d 个 topo 拾不到或拾得不准(%.5fmm) —— 整档弃权 id=%s", k,
                          pick.bestDistance, id.c_str());
                return false;
            }
            // The answer only changes the log text; the face pairs are collected the same way with
            // or without a twin.
            const bool twin = HasTwinEdge(solid, edgeSel, pick.item.id, kTwinProbe);
            if (!twin)
                ZLOG_INFO(
                    "[fillet][重试3] 第 %d 个 topo 近旁没有孪生边 —— 不是孪生缝病灶，按【边式内核拒建】形态继续（面对取自拾中边自己的两侧邻面）id=%s",
                    k, id.c_str());
            for (std::size_t j = 0; j < segments.size(); ++j) {
                FacePair pair;
                if (!EdgeAdjacentSurfaces(solid, segments[j], &pair.first, &pair.second)) {
                    ZLOG_INFO("[fillet][重试3] 第 %d 个 topo 第 %zu 段取不到两侧邻面 —— 整档弃权 id=%s", k, j,
                              id.c_str());
                    return false;
                }
                // The smaller id goes first so that the order of the faces does not matter:
                // segments giving (12, 7) and (7, 12) both become (7, 12), and only the first adds
                // a round set.
                const std::pair<int, int> key(std::min(pair.first.id, pair.second.id),
                                              std::max(pair.first.id, pair.second.id));
                if (!seen.insert(key).second) continue;
                // The point comes from the selector and not from the segment, so pairs found on
                // different segments of one split edge share it.
                pair.point = edgeSel.midPt;
                pairs.push_back(pair);
                ZLOG_INFO("[fillet][重试3] 第 %d 个 topo -> 边 id=%d %s，面对=(%d,%d) id=%s", k, segments[j].id,
                          twin ? "有孪生边（孪生缝病灶）" : "无孪生边（边式内核拒建）", pair.first.id, pair.second.id,
                          id.c_str());
            }
        }
    }
    // Also covers a node whose filletTopos is missing, empty or not an array.
    if (pairs.empty()) return false;

    ProElement root = nullptr;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &root) != PRO_TK_NO_ERROR || !root) return false;
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_ROUND);
    AddCheckedFeatureName(root, name, kRoundKindTag);
    ProElement sets = AddCheckedCompound(root, PRO_E_RNDCH_SETS);
    HeldFaceRefs held;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        ProElement set = AddRoundSetHead(sets);
        ProElement refs = AddCheckedCompound(set, PRO_E_RNDCH_REFERENCES);
        AddCheckedInt(refs, PRO_E_RNDCH_REFERENCE_TYPE, 2);
        ProReference first = FaceReference(solid, pairs[p].first, pairs[p].point, held);
        ProReference second = first ? FaceReference(solid, pairs[p].second, pairs[p].point, held) : nullptr;
        if (!first || !second) {
            ZLOG_ERROR("[fillet][重试3] 面对 #%zu 选择分配失败 id=%s", p, id.c_str());
            // The tree is a raw toolkit element with no owner object, so each exit after its
            // allocation has to free it by hand.
            ProElementFree(&root);
            return false;
        }
        AddCheckedReference(refs, PRO_E_RNDCH_FIRST_SURFACE, first);
        AddCheckedReference(refs, PRO_E_RNDCH_SECOND_SURFACE, second);
        AddRoundRadius(set, radius);
    }
    AddRoundTreeTail(root);

    const RoundCreateOutcome outcome = CreateAndCheckRound(solid, root, id, [&](ProError status) {
        ZLOG_INFO("[fillet][重试3] 面-面圆角 ProFeatureWithoptionsCreate=%d id=%s 面对 %zu 组", status, id.c_str(),
                  pairs.size());
    });
    ProElementFree(&root);
    const RoundFalseSuccess& fs = outcome.falseSuccess;
    if (fs.happened) {
        const std::string why = fs.faceCountSame
                                    ? StringPrintf("模型面数一张都没变（建前 %d 建后 %d）：一处料都没动，是假成功",
                                                   fs.faceBefore, fs.faceAfter)
                                    : StringPrintf("状态=%d（再生不出来）", fs.status);
        ZLOG_ERROR("[fillet][重试3] 面-面圆角建成但%s —— 死特征已删掉（delete=%d）按失败处理 id=%s", why.c_str(),
                   fs.deleted, id.c_str());
        return false;
    }
    // Reached without a false success, this means that the host refused the round or that creation
    // was never attempted; there is no feature to delete.
    if (!outcome.success) return false;
    const std::string actual = RegisterRound(id, name, solid, outcome.featId);
    ZLOG_INFO("[fillet][重试3] 面-面圆角建成 id=%s featId=%d 实际名=%s", id.c_str(), outcome.featId, actual.c_str());
    return true;
}

// ---- Deferred retry and the hand-over to the repair after the reply ------------------------------------

FilletArcSpec ArcSpecOfSelector(const TopoEdgeSelector& s) {
    FilletArcSpec spec;
    if (s.type == "circle" && s.hasCenter && s.hasRadius && s.hasMidPt && s.hasDirection && s.radius > kMinArcRadius) {
        const double length = Length3(s.direction);
        // A direction too short to normalise leaves valid false and the axis at its default,
        // although the centre, radius and points are still filled in. Callers must look at valid
        // first.
        spec.valid = length > kMinAxisLength;
        spec.fullCircle = true;
        spec.radius = s.radius;
        spec.center = s.center;
        // A closed circle has no ends, so its one given point fills all three places.
        spec.startPt = spec.endPt = spec.midPt = s.midPt;
        if (length > kMinAxisLength)
            for (int i = 0; i < 3; ++i) spec.axis[i] = s.direction[i] / length;
        return spec;
    }
    if (s.type == "arc" && s.hasCenter && s.hasRadius && s.hasStartPt && s.hasEndPt && s.hasMidPt &&
        s.radius > kMinArcRadius) {
        Vec3 axis = s.direction;
        if (!s.hasDirection) {
            const Vec3 a{s.startPt[0] - s.center[0], s.startPt[1] - s.center[1], s.startPt[2] - s.center[2]};
            const Vec3 b{s.endPt[0] - s.center[0], s.endPt[1] - s.center[1], s.endPt[2] - s.center[2]};
            // The cross product of the radii to the start and the end gives the normal of the
            // arc's plane. With centre (0, 0, 0), start (5, 0, 0) and end (0, 5, 0) it is (0, 0,
            // 25), normalised to (0, 0, 1). For a half circle the radii are opposite, the product
            // vanishes and the record stays empty.
            axis = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        }
        const double length = Length3(axis);
        if (length > kMinAxisLength) {
            spec.valid = true;
            spec.fullCircle = false;
            spec.center = s.center;
            spec.radius = s.radius;
            spec.startPt = s.startPt;
            spec.endPt = s.endPt;
            spec.midPt = s.midPt;
            for (int i = 0; i < 3; ++i) spec.axis[i] = axis[i] / length;
        }
    }
    return spec;
}

// Runs in three passes: retry each queued node, sort those still missing into pending repairs and
// last attempts, then run the last attempts. It must follow the main pass, whose warning spans the
// queued copies carry.
void RetryDeferredFillets(ProSolid* part) {
    if (g_deferredFillets.empty()) return;
    // The queue is taken over and emptied before any build, so the loops below walk a private list
    // that the builder cannot change.
    std::vector<json> queued = std::move(g_deferredFillets);
    g_deferredFillets.clear();
    ZLOG_INFO("[fillet] 整模再生完成 —— 对 %zu 条整条失败的圆角做延迟重试", queued.size());
    ProSolid solid = part ? *part : nullptr;

    std::vector<json> missing;
    std::vector<WarningSpan> spans;  // of each queued node, kept in step with the warnings dropped
    for (const json& node : queued) spans.push_back(QueuedWarningSpan(node));
    std::vector<std::size_t> missingAt;  // the place in the queue of each missing node
    int rebuilt = 0;
    for (std::size_t q = 0; q < queued.size(); ++q) {
        const json& node = queued[q];
        const std::string id = JsonGetStringOr(node, "id", "?");
        // The builder may modify its node, so it gets a copy; the untouched original is what goes
        // to missing and is read again below.
        json copy = node;
        FilletBuildCall call{&copy, part};
        call.run.deferred = true;
        call.run.quiet = true;
        SehGuardRun(SehBodyBuildFillet, &call, "fillet:deferred-retry");
        // The guard's return value is not used here: a crash and an ordinary refusal both show as
        // an id absent from featureMap, and both leave the node missing.
        if (featureMap.find(id) != featureMap.end()) {
            ++rebuilt;
            for (const std::size_t k : DropBuiltNothingWarnings(featureWarnings, id))
                for (WarningSpan& span : spans) {
                    // Each dropped index moves the spans of all nodes, applied one after another
                    // to the already shifted values. For a span [3, 5), dropping 1 gives [2, 4),
                    // dropping 3 gives [3, 4) and dropping 5 changes nothing.
                    if (k < span.first) --span.first;
                    if (k < span.second) --span.second;
                }
        } else {
            missing.push_back(node);
            missingAt.push_back(q);
        }
    }
    ZLOG_INFO("[fillet] 延迟重试完成：%d/%zu 条建成", rebuilt, queued.size());
    if (missing.empty()) return;

    const bool nested = IsNestedTempPartBuild() != 0;
    double modelDeviation = -1;
    std::vector<PendingFilletHeal> kept;
    std::vector<json> finalList;
    for (std::size_t m = 0; m < missing.size(); ++m) {
        const json& node = missing[m];
        const std::string id = JsonGetStringOr(node, "id", "?");
        const std::string name = JsonGetStringOr(node, "name", id);
        PendingFilletHeal heal;
        heal.nodeId = id;
        heal.nodeName = name;
        heal.deviation = -1;
        // The span lets the repair find this node's main-pass warnings; it already allows for the
        // warnings dropped for rebuilt rounds.
        heal.warningsFrom = spans[missingAt[m]].first;
        heal.warningsTo = spans[missingAt[m]].second;
        const json* topos = JsonFindField(node, "filletTopos");
        const bool hasTopos = node.is_object() && node.contains("filletTopos");
        if (topos && topos->is_array()) {
            for (const json& selector : *topos) {
                const json* type = JsonFindField(selector, "topoType");
                // Unlike rung 3, an unusable selector is only skipped here, and the remaining
                // edges still describe the repair.
                if (!type || !type->is_string() || type->get<std::string>() != "edge") continue;
                TopoEdgeSelector edgeSel;
                if (!ParseTopoEdgeSelector(g_v2doc, selector, &edgeSel, id + ".healprobe")) continue;
                heal.points.push_back(edgeSel.midPt);
                heal.edges.push_back(ArcSpecOfSelector(edgeSel));
                // Keeps the worst edge: 0.002 and 0.015 give 0.015. The starting value of -1
                // survives when no selector could be parsed.
                heal.deviation = std::max(heal.deviation, MeasureNearestEdge(solid, edgeSel));
            }
        }
        double radius = 0;
        const bool radiusRead = ReadLength(g_v2doc, node, "r", &radius, id);
        heal.radius = radiusRead ? radius : 0;
        ZLOG_INFO("[fillet][重开续段] id=%s name=%s 参考边偏离=%.6fmm（阈值 %.4f） 边定位点 %zu 个 半径=%.4fmm",
                  id.c_str(), name.c_str(), heal.deviation, 0.0001, heal.points.size(), heal.radius);
        // A repair needs a top-level run, a positive radius and at least one edge point. A node
        // lacking any of these gets its last attempt in this call instead.
        if (nested || !hasTopos || !radiusRead || heal.radius <= 0 || heal.points.empty()) {
            finalList.push_back(node);
            continue;
        }
        // Feeds only the log line below; it has no say in which nodes are registered.
        modelDeviation = std::max(modelDeviation, heal.deviation);
        kept.push_back(std::move(heal));
    }
    for (PendingFilletHeal& heal : kept) g_pendingFilletHeals.push_back(std::move(heal));
    ZLOG_INFO(
        "[fillet][重开续段] 登记 %zu 条待补圆角（%s；模型级歪边签名=%.6fmm，仅诊断不再当闸门），%zu 条按原拓扑落终局",
        g_pendingFilletHeals.size(), nested ? "嵌套导出不登记" : "顶层导出", modelDeviation, finalList.size());

    // The last attempt runs under the guard too: the host call that crashes on these rounds is the same.
    for (json& node : finalList) {
        const std::string id = JsonGetStringOr(node, "id", "?");
        FilletBuildCall call{&node, part};
        call.run.deferred = true;
        // A return of 0 means the builder ran to its end, and as this run is not quiet it reports
        // its own failure. Only a run that was broken off without registering the round needs the
        // warning pushed here.
        if (SehGuardRun(SehBodyBuildFillet, &call, "fillet:last-attempt") == 0 || featureMap.count(id)) continue;
        const std::string reason =
            "这条圆角整条建不出来（最后一次尝试时 Creo 内核触发访问违例，已围堵）—— 产出里这些位置仍是尖角，该补的料没补上（凹圆角）或该去的料没去掉（凸圆角）";
        ZLOG_ERROR("[fillet] %s id=%s", reason.c_str(), id.c_str());
        const std::string name = JsonGetStringOr(node, "name", "");
        PushFeatureWarning(name.empty() ? id : name, kRoundKindTag, reason, kFailedWarning);
    }
}

}  // namespace zelto
