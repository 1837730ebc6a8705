/*
 * Builds one swept protrusion or cut from a profile sketch and the first path entry that resolves
 * to a curve. The readers fill a SweepRun with the profile's id and the trajectory's selections; a
 * trial feature from the trajectory alone then yields the section frame, in which the profile is
 * rebuilt and swept. With the sketch use switched off, a single incomplete feature is completed by
 * redefinition instead. g_sweepBuildState carries the cut flag, frame setting and helix axis
 * between the steps, so it is reset before they run. Success is an entry in featureMap.
 */
#include "brimlet/profile/sweep.h"

#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/profile/helix.h"
#include "brimlet/refs/datum.h"
#include "common/engine_log.h"
#include "common/tk_held.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

// A note marks a deviation and is logged at warning level. PushSweepWarning is used for refusals,
// logs as an error and adds the node id itself, so a note's text has to name the id where it
// matters.
void PushSweepNote(const std::string& id, const std::string& name, const std::string& reason) {
    PushFeatureWarning(name.empty() ? id : name, "sweep", reason);
    ZLOG_WARN("[sweep] %s", reason.c_str());
}

void FreeSelections(std::vector<ProSelection>& sels) {
    for (ProSelection& s : sels)
        if (s) ProSelectionFree(&s);
    sels.clear();
}

ProSelection FeatureSelection(ProMdl part, int featureId, ProError* status = nullptr) {
    ProModelitem item{};
    ProSelection sel = nullptr;
    ProError st = ProModelitemInit(part, featureId, PRO_FEATURE, &item);
    if (st == PRO_TK_NO_ERROR) st = ProSelectionAlloc(nullptr, &item, &sel);
    if (status) *status = st;
    return st == PRO_TK_NO_ERROR ? sel : nullptr;
}

// The drawable entities of a sketch node and the entity of that id among them.
struct SketchCurveLookup {
    std::size_t drawable = 0;
    const json* entity = nullptr;
};

// The whole list is walked because the count needs it. Construction geometry and vertices are not
// counted, yet a construction entity is still found by its id, so the caller can tell it from a
// missing one. A spline, a construction line and a vertex give drawable = 1. The entity pointer
// refers into the live document.
SketchCurveLookup LookUpSketchCurve(const std::string& sketchId, const std::string& entityId) {
    SketchCurveLookup out;
    auto it = g_v2doc.featureIndex.find(sketchId);
    if (it == g_v2doc.featureIndex.end() || !it->second) return out;
    const json& sketch = *it->second;
    if (!sketch.is_object() || !sketch.contains("geometries") || !sketch["geometries"].is_array()) return out;
    for (const json& e : sketch["geometries"]) {
        if (!e.is_object()) continue;
        const bool construction =
            e.contains("construction") && e["construction"].is_boolean() && e["construction"].get<bool>();
        if (!construction && NodeType(e) != "vertex") ++out.drawable;
        if (e.contains("id") && e["id"].is_string() && e["id"].get<std::string>() == entityId) out.entity = &e;
    }
    return out;
}

// The node's give-up: a node that leaves no feature leaves a warning, also where the host's refusal was only
// logged.
struct GiveUpGuard {
    // Works from the destructor so that each return of BuildSweep passes through it. It stays
    // silent when the node is registered or the warning list has grown since the guard was made;
    // otherwise it pushes lastFailure, or a general text when that is empty.
    std::string id, name;
    std::size_t warningsAtStart = featureWarnings.size();
    ~GiveUpGuard() {
        if (featureMap.count(id) || featureWarnings.size() != warningsAtStart) return;
        PushFeatureWarning(name.empty() ? id : name, "sweep",
                           g_sweepBuildState.lastFailure.empty()
                               ? "扫掠没有建成 —— 产出里缺这一段（节点 id=" + id + "）"
                               : g_sweepBuildState.lastFailure,
                           kFailedWarning);
    }
};

}  // namespace

// A helix is reached in two ways: by a direct reference to its node, or by an edge reference that
// carries a helix id. An edge reference without one gives false.
bool CurveRefIsHelix(const CurveRef& ref) {
    return ref.kind == kCurveRefHelix || (ref.kind == kCurveRefTopoEdge && !ref.helix.empty());
}

void PushSweepWarning(const std::string& id, const std::string& name, const std::string& reason) {
    const FeatureWarning& w = PushFeatureWarning(name.empty() ? id : name, "sweep", reason + "（节点 id=" + id + "）");
    ZLOG_ERROR("[sweep] %s", w.reason.c_str());
}

namespace {

// What one sweep node works with from its reading to its completion. The profile's and the trajectory's
// selections are held until the node is done with, however it ends.
struct SweepRun {
    SweepRun(const json& n, ProMdl* p)
        : node(n), partPtr(p), part(p ? *p : nullptr), id(NodeId(n)), name(ReadTextOr(g_v2doc, n, "name", "", id)) {}

    const json& node;
    ProMdl* partPtr;
    ProMdl part;
    std::string id, name;
    bool useSketchOff = false;
    std::string profileId;
    HeldRefs heldProfile, heldPath;
    // These are aliases of the holders' own lists, so a selection pushed here is at once in the
    // holder's care. They bind to this object's holders, which is why a run is passed by reference
    // and not copied.
    std::vector<ProSelection>& profileSels = heldProfile.selections;
    std::vector<ProSelection>& pathSels = heldPath.selections;
    // The trajectory's entries, those that did not resolve and the first reason given.
    std::size_t entries = 0, failed = 0;
    std::string firstReason;

    // The closing warning shows one reason, so the first is kept and later ones only add to the
    // count. Places that have no text to give raise failed directly.
    void Fail(const std::string& reason) {
        ++failed;
        if (firstReason.empty()) firstReason = reason;
    }
};

// Guide curves: a node that has them is refused whole; ignored ones are noted. False when refused.
bool AcceptGuideCurves(const SweepRun& run, bool guideCurve) {
    const std::size_t guides = JsonArraySizeOr0(run.node, "guideCurveIds");
    if (guideCurve) {
        PushSweepWarning(
            run.id, run.name,
            StringPrintf(
                "这条扫掠带引导线（guideCurve=true，guideCurveIds 有 %zu 条）——本版没有引导线通道，整条不建。"
                "【刻意不退化成「当作没有引导线」】：那样会产出一根等截面的管子，与源件沿引导线变截面的形状不是一回事，而且一路不报错",
                guides));
        return false;
    }
    if (guides > 0)
        PushSweepNote(
            run.id, run.name,
            StringPrintf(
                "guideCurve=false 但 guideCurveIds 给了 %zu 条引导线 —— 按判别器 guideCurve 走，这 %zu 条已忽略、"
                "按等截面扫掠建。若源件是沿引导线变截面的，形状会不对（节点 id=%s）",
                guides, guides, run.id.c_str()));
    return true;
}

// The boolean kind; false when the node is given up.
bool ReadSweepBoolKind(const SweepRun& run) {
    const std::string boolType = ReadTextOr(g_v2doc, run.node, "boolType", "add", run.id);
    if (!CheckBoolType(boolType, "sweep", run.id)) return false;
    if (boolType == "remove") {
        // Only a cut writes to the state. Otherwise the value from the reset in BuildSweep stands,
        // so this has to run after that reset.
        g_sweepBuildState.removeMaterial = PRO_REV_MATERIAL_REMOVE;
        ZLOG_INFO("[sweep] boolType=remove -> PRO_E_REMOVE_MATERIAL=%d id=%s", PRO_REV_MATERIAL_REMOVE, run.id.c_str());
    }
    return true;
}

// The profile sketch's id and, when it resolves, a selection of its feature; false without a profile id.
bool ReadSweepProfile(SweepRun& run) {
    if (run.node.contains("profile")) {
        const json& p = run.node["profile"];
        if (p.is_string()) run.profileId = p.get<std::string>();
        else if (!p.is_null())
            ZLOG_ERROR(
                "[sweep] id=%s 的 profile 形态不对（DSL §3.11 规定它是单个草图 id 字符串）—— 不猜着解，本节点没有轮廓",
                run.id.c_str());
    }
    const auto stored = g_v2doc.featureIndex.find(run.profileId);
    if (stored != g_v2doc.featureIndex.end() && stored->second && NodeType(*stored->second) != "sketch") {
        PushSweepWarning(run.id, run.name,
                         StringPrintf("profile 指向的节点 %s 不是草图（type=%s）—— 没有截面可扫，整条不建",
                                      run.profileId.c_str(), NodeType(*stored->second).c_str()));
        return false;
    }
    // A sketch that cannot be selected is logged but does not refuse the node, because the normal
    // route rebuilds the profile from profileId. The selection matters to CompleteSweep, which
    // redefines only when there is one.
    if (!run.profileId.empty()) {
        auto reg = SketchFeatureNameRegistry.find(run.profileId);
        if (reg != SketchFeatureNameRegistry.end()) {
            ProFeature f{};
            ProSelection sel = nullptr;
            if (ResolvePriorFeature(run.part, run.profileId, sketchFeatureMap, reg->second, &f, "sweep") ==
                    PRO_TK_NO_ERROR &&
                ProSelectionAlloc(nullptr, &f, &sel) == PRO_TK_NO_ERROR && sel)
                run.profileSels.push_back(sel);
            else
                ZLOG_ERROR("[sweep] 找不到扫掠轮廓草图 sketchId=%s name=%s", run.profileId.c_str(),
                           reg->second.c_str());
        }
    }
    if (run.profileId.empty()) {
        PushSweepWarning(
            run.id, run.name,
            "profile 缺失 / 为 null / 不是草图 id —— 没有截面可扫，整条不建。（DSL v2 的 sweep.profile 是【单个草图 id "
            "字符串】，遗留的数组形态这里也吃，两种都没读到才会走到这条）");
        return false;
    }
    return true;
}

// A sketch curve stands for its whole sketch when it is the sketch's only drawable entity; the reason why
// not otherwise.
std::string SketchCurveAsWholeSketch(const CurveRef& ref, const std::string& L) {
    // An empty return means yes. The construction test comes before the count because a sketch
    // with one real line and one construction line has drawable = 1: a reference to the
    // construction line would pass the count, and the sweep would follow the other curve.
    const SketchCurveLookup look = LookUpSketchCurve(ref.sketch, ref.geom);
    if (!look.entity)
        return StringPrintf("%s 是 sketchCurve，但图元 %s 不在草图 %s 里 —— 引用悬空", L.c_str(), ref.geom.c_str(),
                            ref.sketch.c_str());
    if (look.entity->contains("construction") && (*look.entity)["construction"].is_boolean() &&
        (*look.entity)["construction"].get<bool>())
        return StringPrintf(
            "%s 是 sketchCurve，指向草图 %s 的构造图元 %s（construction:true）—— 草图通路按 DSL §2.1 "
            "不把构造几何写进 Creo 截面，这条曲线在模型里不存在，接不上",
            L.c_str(), ref.sketch.c_str(), ref.geom.c_str());
    if (look.drawable != 1)
        return StringPrintf(
            "%s 是 sketchCurve（草图 %s 里的图元 %s），但该草图有 %zu 条非构造图元 —— 轨迹收集器只认整条草绘曲线特征，"
            "仓库没有 json 图元 id 到 Creo 曲线几何的对应，拿整条草图顶替会沿整条折线扫，不猜",
            L.c_str(), ref.sketch.c_str(), ref.geom.c_str(), look.drawable);
    return std::string();
}

// The source's helix thread faces in segments: the trajectory becomes that many helix segments when they
// can be made, else the whole helix stays with a note.
void TakeHelixSegments(SweepRun& run, const std::string& helixId, const std::string& L) {
    const json& node = run.node;
    const json* gm = node.contains("generalMap") && node["generalMap"].is_object() ? &node["generalMap"] : nullptr;
    if (!gm || !gm->contains("creoHelixSegments") || !(*gm)["creoHelixSegments"].is_number()) return;
    // The cast drops the fraction, so 3.7 asks for 3 segments. Fewer than 2 would be no division
    // at all, and the whole helix stays without a note.
    const int n = static_cast<int>((*gm)["creoHelixSegments"].get<double>());
    if (n < 2) return;
    std::vector<int> segIds;
    std::string why;
    std::vector<ProSelection> segSels;
    if (BuildHelixSegments(run.part, helixId, n, segIds, why)) {
        for (int segId : segIds)
            if (ProSelection ss = FeatureSelection(run.part, segId)) segSels.push_back(ss);
        // All segments or none: with 4 features made and 3 selections obtained, the 3 are freed
        // and all 4 features deleted. segSels is then empty, which leads to the note below with
        // the reason set here.
        if (segSels.size() < segIds.size()) {
            why = StringPrintf("分段曲线 %zu 条里只拿到 %zu 个选择", segIds.size(), segSels.size());
            FreeSelections(segSels);
            for (int segId : segIds) {
                int one[1] = {segId};
                ProFeatureDelete(run.part, one, 1, nullptr, 0);
            }
        }
    }
    if (!segSels.empty()) {
        // The whole helix's selection is released before the list is overwritten, or its handle
        // would be lost. pathSels takes over the segment handles, so segSels is not freed, and
        // pathSels[0] is from now on the first segment obtained.
        FreeSelections(run.pathSels);
        run.pathSels = segSels;
        ZLOG_INFO("[sweep] %s：按源件螺旋扫描的牙面分段，轨迹换成 %d 条首尾相接的分段螺旋线（helix 节点 %s）",
                  L.c_str(), n, helixId.c_str());
    } else {
        PushSweepNote(
            run.id, run.name,
            StringPrintf("源件螺旋扫描的牙面分 %d 段（generalMap.creoHelixSegments），分段螺旋线建不成（%s）—— "
                         "退回沿整条螺旋线扫：几何不变，牙面比源件少分段（节点 id=%s）",
                         n, why.c_str(), run.id.c_str()));
    }
}

// A helix node as the trajectory, with its axis and its segments.
void TakeHelixTrajectory(SweepRun& run, const std::string& helixId, const std::string& L) {
    // The helix has to be built before the sweep, since its feature id comes from featureMap. Its
    // selection goes into pathSels before the segments are tried, so the whole helix is there to
    // fall back on.
    auto reg = featureMap.find(helixId);
    if (reg == featureMap.end()) {
        ZLOG_ERROR(
            "[sweep] %s 引用的轨迹是 helix 节点 %s，但它没有登记 featId（多半没建出来，见同一次导出里 [helix] 的告警）",
            L.c_str(), helixId.c_str());
        run.Fail(L + " 引用的 helix 节点 " + helixId + " 没建出来");
        return;
    }
    ProModelitem item{};
    const ProError st = ProModelitemInit(run.part, reg->second, PRO_FEATURE, &item);
    if (st != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[sweep] %s 引用的 helix 节点 %s featId=%d 取不到特征（status=%d）", L.c_str(), helixId.c_str(),
                   reg->second, st);
        ++run.failed;
        return;
    }
    ProSelection sel = nullptr;
    if (ProSelectionAlloc(nullptr, &item, &sel) != PRO_TK_NO_ERROR || !sel) return;
    run.pathSels.push_back(sel);
    g_sweepBuildState.helixTrajectory = true;
    ZLOG_INFO("[sweep] %s 的轨迹是 helix 节点 %s（featId=%d，由方程生成的曲线）", L.c_str(), helixId.c_str(),
              reg->second);
    SweepBuildState& s = g_sweepBuildState;
    // Without a known axis ChooseSweepFrame makes no pivot plane, and the sweep along the helix
    // goes on in the frame already set.
    s.helixAxisKnown = LookupHelixAxis(helixId, s.axisFoot, s.axisDirection);
    ZLOG_INFO("[sweep] helix 节点 %s 的轴：%s 轴足(%.4f,%.4f,%.4f) 轴向(%.6f,%.6f,%.6f)", helixId.c_str(),
              s.helixAxisKnown ? "已登记" : "【未登记】", s.axisFoot[0], s.axisFoot[1], s.axisFoot[2],
              s.axisDirection[0], s.axisDirection[1], s.axisDirection[2]);
    TakeHelixSegments(run, helixId, L);
}

// One entry of "path": its selections on success; a failure counts, with its reason when it has one.
void ResolvePathEntry(SweepRun& run, const json& entry, const std::string& L) {
    CurveRef ref;
    if (!ParseCurveRef(g_v2doc, entry, &ref, L)) {
        run.Fail(L + " 解析不出 CurveRef");
        return;
    }
    // The reference is narrowed by rewriting ref.kind: a sketch curve becomes a whole sketch, and
    // an edge of a helix becomes the helix. Both rewrites must come before the branches that
    // resolve those two kinds.
    if (ref.kind == kCurveRefSketchCurve) {
        const std::string reason = SketchCurveAsWholeSketch(ref, L);
        if (!reason.empty()) {
            ZLOG_ERROR("[sweep] %s", reason.c_str());
            run.Fail(reason);
            return;
        }
        ZLOG_INFO(
            "[sweep] %s 是 sketchCurve（草图 %s 的图元 %s），该草图只有这一条非构造图元 -> 按整条草图（形式一）作轨迹",
            L.c_str(), ref.sketch.c_str(), ref.geom.c_str());
        ref.kind = kCurveRefWholeSketch;
    }
    if (ref.kind == kCurveRefTopoEdge) {
        // An edge of a solid is refused although the host accepts it as a trajectory: the trial
        // feature's section would have no placement matrix, and SweepInMeasuredFrame cannot go on
        // without one.
        if (ref.helix.empty()) {
            const std::string reason = StringPrintf(
                "%s 是拓扑边引用（topoType=edge，parent=%s）—— 轨迹收集器收得下实体棱（实测 ProFeatureWithoptionsCreate=0），"
                "但只给轨迹的不完整特征里内部截面没有放置矩阵（ProSectionLocationGet=-1，补 START_PNT 指令后仍是 -1），量不到扫掠标架",
                L.c_str(), ref.edge.parent.c_str());
            ZLOG_ERROR("[sweep] %s", reason.c_str());
            run.Fail(reason);
            return;
        }
        ZLOG_INFO("[sweep] %s 是 parent=helix 的 TopoEdge -> 按 helix 节点 %s 作轨迹", L.c_str(), ref.helix.c_str());
        ref.kind = kCurveRefHelix;
    }
    if (ref.kind == kCurveRefWholeSketch) {
        auto reg = SketchFeatureNameRegistry.find(ref.sketch);
        if (reg == SketchFeatureNameRegistry.end()) {
            ZLOG_ERROR("[sweep] %s 引用的轨迹草图没有登记 sketchId=%s", L.c_str(), ref.sketch.c_str());
            run.Fail(L + " 引用的轨迹草图 " + ref.sketch + " 没有登记");
            return;
        }
        ProFeature f{};
        ProSelection sel = nullptr;
        if (ResolvePriorFeature(run.part, ref.sketch, sketchFeatureMap, reg->second, &f, "sweep") != PRO_TK_NO_ERROR ||
            ProSelectionAlloc(nullptr, &f, &sel) != PRO_TK_NO_ERROR || !sel) {
            ZLOG_ERROR("[sweep] 找不到扫掠轨迹草图 sketchId=%s name=%s", ref.sketch.c_str(), reg->second.c_str());
            ++run.failed;
            return;
        }
        run.pathSels.push_back(sel);
    } else if (ref.kind == kCurveRefHelix) {
        TakeHelixTrajectory(run, ref.helix, L);
    } else {
        ++run.failed;
    }
}

// The trajectory: the entries of "path" in order up to the first that resolves. False, with the refusal
// said, when none does.
bool ResolveTrajectory(SweepRun& run) {
    const json* path = run.node.contains("path") ? &run.node["path"] : nullptr;
    if (path && !path->is_array()) {
        ZLOG_ERROR("[sweep] id=%s 的 path 不是数组（DSL v2 规定它是 CurveRef[]）—— 不解析", run.id.c_str());
        path = nullptr;
    }
    if (path) run.entries = path->size();
    // Stops as soon as pathSels holds something: with three entries of which the first fails and
    // the second resolves, the third is not looked at and failed is 1.
    for (std::size_t i = 0; path && i < run.entries && run.pathSels.empty(); ++i)
        ResolvePathEntry(run, (*path)[i], run.id + ".path[" + std::to_string(i) + "]");

    // The test is on the number of entries, not of selections, because one helix entry split into
    // segments fills pathSels with several and leaves nothing out.
    if (!run.pathSels.empty() && run.entries >= 2)
        PushSweepNote(
            run.id, run.name,
            StringPrintf(
                "这条扫掠的 path 有 %zu 段，本版只沿【第 1 段】扫 —— 其余 %zu 段没有扫到，产出比源件短一截（节点 id=%s）",
                run.entries, run.entries - 1, run.id.c_str()));
    ZLOG_INFO("[sweep] 前序解析结果 id=%s name=%s：轮廓 profile_selections=%zu 条，轨迹 path_selections=%zu 条",
              run.id.c_str(), run.name.c_str(), run.profileSels.size(), run.pathSels.size());
    if (!run.pathSels.empty()) return true;
    PushSweepWarning(
        run.id, run.name,
        StringPrintf("找不到任何有效的扫掠轨迹 —— 整条不建。path 共 %zu 项，其中 %zu 项接不上%s%s", run.entries,
                     run.failed, run.firstReason.empty() ? "" : "；首条原因：", run.firstReason.c_str()));
    FreeSelections(run.profileSels);
    return false;
}

// Whether the profile is drawn in a plane through the helix axis, from its stored sketch.
bool ProfileHoldsHelixAxis(const SweepRun& run) {
    const SweepBuildState& s = g_sweepBuildState;
    auto stored = featureDataMap.find(run.profileId);
    if (stored == featureDataMap.end() || !stored->second.is_object() || !stored->second.contains("matrix"))
        return false;
    const json m = SketchMatrixToMm(stored->second["matrix"]);
    if (!m.is_array() || m.size() < 16) return false;
    double x[3], y[3], n[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = m[k].is_number() ? m[k].get<double>() : 0;
        y[k] = m[4 + k].is_number() ? m[4 + k].get<double>() : 0;
    }
    // The normal of the sketch plane is x cross y. With x = (1,0,0), y = (0,0,1) and an axis along
    // z it is (0,-1,0) and d is 0, so the plane runs along the axis; a profile in the xy plane has
    // d = 1. Parallel or zero directions give no normal and count as no.
    CrossVec3(x, y, n);
    if (NormalizeVec3Length(n) <= 0) return false;
    const double d = std::fabs(DotVec3(n, s.axisDirection));
    // For unit vectors, 0.02 lets the plane tilt a little over 1 degree from the axis direction,
    // so small rounding in the matrix does not change the choice.
    const bool holds = d < 0.02;
    ZLOG_INFO("[sweep] 沿 helix：轮廓平面法向与轴向 |n·axis|=%.4f -> %s id=%s", d,
              holds ? "轮廓平面含轴向，用枢轴标架（垂直于投影）" : "轮廓画在法平面上，维持垂直于路径标架",
              run.id.c_str());
    return holds;
}

// The frame the section turns in: kept orientation on request; along a helix with the profile in a plane
// through its axis, the pivot frame about a datum plane across the axis. The pivot plane's selection, or
// null.
ProSelection ChooseSweepFrame(const SweepRun& run, bool keepOrientation) {
    SweepBuildState& s = g_sweepBuildState;
    // Written first so that a pivot frame found further down replaces it; when there is none, the
    // kept orientation stands.
    if (keepOrientation) s.frameSetup = PRO_FRAME_KEEP_ORIENTATION;
    if (!s.helixTrajectory || !s.helixAxisKnown || run.useSketchOff) return nullptr;
    const bool usePivot = ProfileHoldsHelixAxis(run);
    double a[3] = {s.axisDirection[0], s.axisDirection[1], s.axisDirection[2]};
    if (!usePivot || NormalizeVec3Length(a) <= 0) return nullptr;
    double e[3] = {0, 0, 0};
    // Picks the coordinate direction on which the axis has its smallest component, so that the
    // cross product with it cannot vanish. For a = (0,0,1), e becomes (1,0,0), u = (0,-1,0) and v
    // = (1,0,0), and u cross v is a again.
    int axis = std::fabs(a[1]) < std::fabs(a[0]) ? 1 : 0;
    if (std::fabs(a[2]) < std::fabs(a[axis])) axis = 2;
    e[axis] = 1;
    double u[3], v[3];
    CrossVec3(e, a, u);
    NormalizeVec3Length(u);
    CrossVec3(a, u, v);
    NormalizeVec3Length(v);
    // Same layout as a sketch matrix, with the axis as the third direction and its foot as the
    // origin: the datum plane stands square to the axis at that foot.
    const json plane = {u[0], u[1], u[2], 0, v[0],          v[1],          v[2],          0,
                        a[0], a[1], a[2], 0, s.axisFoot[0], s.axisFoot[1], s.axisFoot[2], 1};
    ProName planeName;
    if (!GetPlaneNameFromMatrix(run.partPtr, plane, run.name + "-枢轴", planeName)) {
        ZLOG_WARN("[sweep] 枢轴基准面建不出来 —— 退回默认标架 id=%s", run.id.c_str());
        return nullptr;
    }
    ProSelection pivot = nullptr;
    ProModelitem item{};
    ProError st = ProModelitemByNameInit(run.part, PRO_SURFACE, planeName, &item);
    if (st == PRO_TK_NO_ERROR) st = ProSelectionAlloc(nullptr, &item, &pivot);
    if (st == PRO_TK_NO_ERROR && pivot) {
        // The frame is switched only when the selection exists, so a plane that failed leaves the
        // earlier setting. The caller owns the returned selection.
        s.frameSetup = PRO_FRAME_PIVOT_DIR;
        ZLOG_INFO(
            "[sweep] 沿 helix：标架改用 PRO_FRAME_PIVOT_DIR（垂直于投影），方向参考 = 基准面 %s（法向 = 轴向 (%.6f,%.6f,%.6f)，过轴足 "
            "(%.4f,%.4f,%.4f)）id=%s",
            (run.name + "-枢轴").c_str(), a[0], a[1], a[2], s.axisFoot[0], s.axisFoot[1], s.axisFoot[2],
            run.id.c_str());
        return pivot;
    }
    ZLOG_WARN("[sweep] 枢轴基准面 %s 建了却按名查不到（status=%d）—— 退回默认标架 id=%s", (run.name + "-枢轴").c_str(),
              st, run.id.c_str());
    return nullptr;
}

// The two passes: a first feature with the trajectory only, whose section frame is measured before it goes
// (a failed pivot frame is tried once more with the default frame), then the profile rebuilt in that frame
// and the complete sweep made with it. The status and the feature; the pivot frame's and the rebuilt sketch's
// selections stay in the caller's holders.
ProError SweepInMeasuredFrame(SweepRun& run, HeldSelection& pivot, ProFeature* feature, HeldSelection& rebuilt) {
    SweepBuildState& s = g_sweepBuildState;
    ProError status = PRO_TK_NO_ERROR;
    // The context holds the address of status, so CreateSweepFeature changes it without an
    // assignment being visible here; the tests after each call read what that call left.
    SweepCreateContext ctx{&status, &run.pathSels, pivot.get(), run.id, run.name, run.part, feature};
    double frame[4][4] = {};
    bool gotFrame = false;
    auto measure = [&] {
        SweepFrameContext fctx{&gotFrame, feature, frame, run.id, run.part};
        MeasureSweepFrame(fctx);
    };
    CreateSweepFeature(ctx, nullptr);
    bool measured = false;
    // With the sketch use off nothing is measured; the incomplete feature goes back as it stands,
    // through the last branch below, for CompleteSweep to finish.
    if (!run.useSketchOff && status == PRO_TK_NO_ERROR && feature->id >= 1) {
        measure();
        measured = true;
    }
    // measured says that a measurement was tried, gotFrame that it succeeded. A trial that was not
    // created gives false and false, one that was created but has no readable frame gives true and
    // false; with a pivot both lead to the retry.
    if (pivot && !run.useSketchOff && (!measured || !gotFrame)) {
        ZLOG_WARN(
            "[sweep] PRO_FRAME_PIVOT_DIR 标架第一趟失败（create status=%d featId=%d gotFrame=%d）—— 退回 PRO_FRAME_NORM_ORIGIN 重试 id=%s",
            status, feature->id, gotFrame ? 1 : 0, run.id.c_str());
        // The failed trial is deleted and the handle cleared, so that its id cannot be taken for
        // the result of the second attempt.
        if (feature->id > 0) {
            int one[1] = {feature->id};
            ProFeatureDelete(run.part, one, 1, nullptr, 0);
            *feature = ProFeature{};
        }
        // ctx holds a plain copy of the handle that is released here, so the copy is cleared in
        // the same step; the next call would otherwise be given a freed selection.
        pivot.reset();
        ctx.pivot = nullptr;
        s.frameSetup = PRO_FRAME_NORM_ORIGIN;
        CreateSweepFeature(ctx, nullptr);
        if (status != PRO_TK_NO_ERROR || feature->id < 1) return status;
        measure();
    } else if (!measured) {
        return status;
    }
    if (!gotFrame) {
        PushSweepWarning(run.id, run.name,
                         "量不到扫掠标架（ProSectionLocationGet 取不到内部截面的放置矩阵）—— 整条不建，产出里缺这一段");
        return PRO_TK_GENERAL_ERROR;
    }
    ProSelection made = nullptr;
    status = RebuildProfileSketchInFrame(run.part, frame, run.profileId, run.id, run.pathSels[0], &made);
    rebuilt.reset(made);
    if (status != PRO_TK_NO_ERROR) {
        PushSweepWarning(
            run.id, run.name,
            StringPrintf(
                "按扫掠标架重建轮廓草图失败（status=%d，轮廓草图 id=%s）—— 整条不建，产出里缺这一段（详见日志里同 id "
                "的 [sweep] 行）",
                status, run.profileId.c_str()));
        return status;
    }
    // The second pass uses the frame setting the measurement was made with. Changing frameSetup or
    // the pivot between the two would put the rebuilt profile in a frame the sweep does not have.
    CreateSweepFeature(ctx, rebuilt.get());
    return status;
}

// Completion: the incomplete feature completed by redefinition under the control file, a feature that did
// not regenerate deleted with a note, a live one registered.
void CompleteSweep(SweepRun& run, ProFeature* feature, ProError status) {
    // Only the route with the sketch use switched off has a feature to complete here. A failed
    // redefinition does not end the step; the regeneration status below decides what becomes of
    // the feature.
    if (status == PRO_TK_NO_ERROR && run.useSketchOff && !run.profileSels.empty() && feature->id > 0) {
        status = RedefineSweepWithSketch(feature, run.pathSels[0], run.part, run.profileId, run.id);
        if (status != PRO_TK_NO_ERROR)
            ZLOG_WARN(
                "[sweep] 补截面重定义失败 status=%d id=%s 轮廓草图 id=%s —— 特征已建但轮廓可能没补上，这一段几何要去核对",
                status, run.id.c_str(), run.profileId.c_str());
    }
    if (feature->id <= 0) return;
    // A status that cannot be read is treated like an active one, and the feature is registered.
    int fs = PRO_FEAT_ACTIVE;
    if (ProFeatureStatusGet(feature, &fs) == PRO_TK_NO_ERROR && fs != PRO_FEAT_ACTIVE) {
        ZLOG_ERROR(
            "[sweep] 扫掠特征没有产生几何 id=%s name=%s featId=%d ProFeatStatus=%d（6=UNREGENERATED）—— 产出里缺这一段",
            run.id.c_str(), run.name.c_str(), feature->id, fs);
        // The part lacks the segment the node stands for: a geometry loss, at the level the note is pushed at.
        PushFeatureWarning(
            run.name, "sweep(扫掠)",
            StringPrintf(
                "扫掠特征建出来了但再生不出几何（ProFeatStatus=%d，6=UNREGENERATED）——产出里缺这一整段。已知触发条件：轮廓由【多个二维图元】拼成"
                "（矩形、跑道形…），单个圆/椭圆不受影响。节点 id=%s",
                fs, run.id.c_str()),
            kNoteWarning, feature->id)
            .lossClass = kLossGeometry;
        // A feature without geometry is not left in the model unregistered.
        int one[1] = {feature->id};
        ProFeatureDelete(run.part, one, 1, nullptr, 0);
    } else {
        featureMap[run.id] = feature->id;
        ZLOG_INFO("[sweep] 登记 featId id=%s featId=%d", run.id.c_str(), feature->id);
    }
}

}  // namespace

void BuildSweep(const json& node, ProMdl* partPtr) {
    SweepRun run(node, partPtr);
    const bool keepOrientation = ReadBoolOr(g_v2doc, node, "maintainContourOrientation", false, run.id);
    const bool guideCurve = ReadBoolOr(g_v2doc, node, "guideCurve", false, run.id);
    // The state is global, so the cut flag, helix axis or frame of the previous sweep would
    // otherwise carry over. The reset stands ahead of the guard and the readers because they use
    // the state.
    g_sweepBuildState = SweepBuildState{};
    GiveUpGuard guard{run.id, run.name};

    if (!AcceptGuideCurves(run, guideCurve) || !ReadSweepBoolKind(run)) return;
    run.useSketchOff = SweepUseSketchDisabled();
    if (!ReadSweepProfile(run) || !ResolveTrajectory(run)) return;

    HeldSelection pivot(ChooseSweepFrame(run, keepOrientation));
    ProFeature feature{};
    HeldSelection rebuilt;
    const ProError status = SweepInMeasuredFrame(run, pivot, &feature, rebuilt);
    // Both selections have to live through the last creation call, which takes them as plain
    // handles; they go before CompleteSweep, which does not need them.
    rebuilt.reset();
    pivot.reset();
    CompleteSweep(run, &feature, status);

    FreeSelections(run.profileSels);
    FreeSelections(run.pathSels);
    int window = -1;
    if (ProWindowCurrentGet(&window) == PRO_TK_NO_ERROR) {
        ProWindowActivate(window);
        ProWindowRefresh(window);
    }
}

}  // namespace zelto
