/*
 * Turns one sweep node of the JSON document into a Creo sweep feature and records its feature id
 * in featureMap under the node's id. The profile sketch and the first path entry that resolves are
 * the inputs, so the sketches and helix nodes they name must be registered beforehand. Creation
 * normally runs twice: the first pass has no section and serves to measure the sweep frame, the
 * second takes the profile rebuilt in that frame. g_sweepBuildState holds the removal flag, frame
 * setup and helix axis for one node. A guard object warns when a node would end silently.
 */
#include "brimlet/sweep.h"

#include <cmath>

#include "brimlet/datum.h"
#include "brimlet/export_common.h"
#include "brimlet/export_util.h"
#include "brimlet/helix.h"
#include "brimlet/unit_binding.h"
#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

// For cases where the sweep is still built but differs from the source. Unlike PushSweepWarning it
// does not append the node id, so callers put the id into the reason themselves.
void PushSweepNote(const std::string& id, const std::string& name, const std::string& reason) {
    PushFeatureWarning(name.empty() ? id : name, "sweep", reason);
    ZLOG_WARN("[sweep] %s", reason.c_str());
}

// Iterates by reference because ProSelectionFree takes the address of the handle. The vector is
// emptied as well, so a second call on it frees nothing twice.
void FreeSelections(std::vector<ProSelection>& sels) {
    for (ProSelection& s : sels)
        if (s) ProSelectionFree(&s);
    sels.clear();
}

// The caller owns the returned selection and must free it. The allocation is tried only when the
// model item could be initialised; on failure the result is null and status, if given, holds the
// first error.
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

// The returned entity pointer refers into the JSON that the feature index points to, so it is
// usable only while that document stays unchanged. An unknown sketch, or one without a geometries
// array, gives drawable 0 and a null entity.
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
        // Vertices and construction geometry do not count. A sketch with one arc, two construction
        // lines and a vertex gives drawable 1; an arc plus a line gives 2.
        if (!construction && e.value("type", std::string()) != "vertex") ++out.drawable;
        // The id is matched among construction entities too, so that BuildSweep can tell a
        // reference to construction geometry from a dangling one.
        if (e.contains("id") && e["id"].is_string() && e["id"].get<std::string>() == entityId) out.entity = &e;
    }
    return out;
}

// The node's give-up: a node that leaves no feature leaves a warning, also where the host's refusal was only
// logged.
struct GiveUpGuard {
    std::string id, name;
    // Taken when the guard is constructed, so the guard must exist before the node pushes its
    // first warning; otherwise that warning would not show as a change in the count.
    std::size_t warningsAtStart = featureWarnings.size();
    ~GiveUpGuard() {
        // Runs on every return from BuildSweep. A registered feature id or a changed warning count
        // means the outcome is already visible, and nothing is added.
        if (featureMap.count(id) || featureWarnings.size() != warningsAtStart) return;
        PushFeatureWarning(name.empty() ? id : name, "sweep",
                           g_sweepBuildState.lastFailure.empty()
                               ? "扫掠没有建成 —— 产出里缺这一段（节点 id=" + id + "）"
                               : g_sweepBuildState.lastFailure,
                           kFailedWarning);
    }
};

}  // namespace

// A topological edge counts as a helix when its helix id is filled in. BuildSweep applies the same
// rule when it rewrites such a reference to kCurveRefHelix.
bool CurveRefIsHelix(const CurveRef& ref) {
    return ref.kind == kCurveRefHelix || (ref.kind == kCurveRefTopoEdge && !ref.helix.empty());
}

// The node id is appended here, so reasons passed in need not carry it. The log line prints the
// stored warning's reason, which keeps the log and the warning list in step.
void PushSweepWarning(const std::string& id, const std::string& name, const std::string& reason) {
    const FeatureWarning& w = PushFeatureWarning(name.empty() ? id : name, "sweep", reason + "（节点 id=" + id + "）");
    ZLOG_ERROR("[sweep] %s", w.reason.c_str());
}

// The outcome is an entry in featureMap or a warning, since nothing is returned. A guide curve, a
// rejected boolType, an absent profile id and an unresolved path each end the node before any
// sweep feature is created. The selections gathered on the way belong to this function and are
// released at its end.
void BuildSweep(const json& node, ProMdl* partPtr) {
    const std::string id = node.value("id", std::string());
    const std::string name = node.value("name", std::string());
    ProMdl part = partPtr ? *partPtr : nullptr;
    const bool keepOrientation = ReadBoolOr(g_v2doc, node, "maintainContourOrientation", false, id);
    const bool guideCurve = ReadBoolOr(g_v2doc, node, "guideCurve", false, id);
    // Must come before the guard and the parsing: the guard reads lastFailure from this state, and
    // a removal flag or helix axis left by the previous node would otherwise shape this one.
    g_sweepBuildState = SweepBuildState{};
    GiveUpGuard guard{id, name};

    // Guide curves.
    const std::size_t guides = JsonArraySizeOr0(node, "guideCurveIds");
    // The flag decides, not the list: guideCurve=true stops the node even with zero ids, while ids
    // given with guideCurve=false lead only to a note and a constant section.
    if (guideCurve) {
        PushSweepWarning(
            id, name,
            StringPrintf(
                "这条扫掠带引导线（guideCurve=true，guideCurveIds 有 %zu 条）——本版没有引导线通道，整条不建。"
                "【刻意不退化成「当作没有引导线」】：那样会产出一根等截面的管子，与源件沿引导线变截面的形状不是一回事，而且一路不报错",
                guides));
        return;
    }
    if (guides > 0)
        PushSweepNote(
            id, name,
            StringPrintf(
                "guideCurve=false 但 guideCurveIds 给了 %zu 条引导线 —— 按判别器 guideCurve 走，这 %zu 条已忽略、"
                "按等截面扫掠建。若源件是沿引导线变截面的，形状会不对（节点 id=%s）",
                guides, guides, id.c_str()));

    // Boolean kind.
    const std::string boolType = node.value("boolType", std::string("add"));
    if (!CheckBoolType(boolType, "sweep", id)) return;
    // Other accepted kinds keep the value the reset gave removeMaterial; only "remove" changes it.
    if (boolType == "remove") {
        g_sweepBuildState.removeMaterial = PRO_REV_MATERIAL_REMOVE;
        ZLOG_INFO("[sweep] boolType=remove -> PRO_E_REMOVE_MATERIAL=%d id=%s", PRO_REV_MATERIAL_REMOVE, id.c_str());
    }
    // When this switch is on, the pivot frame, the measurement and the profile rebuild are all
    // skipped. The sweep is created once without a section, and RedefineSweepWithSketch adds the
    // profile afterwards.
    const bool useSketchOff = SweepUseSketchDisabled();

    // Profile.
    std::string profileId;
    std::vector<ProSelection> profileSels, pathSels;
    if (node.contains("profile")) {
        const json& p = node["profile"];
        if (p.is_string()) profileId = p.get<std::string>();
        else if (!p.is_null())
            ZLOG_ERROR(
                "[sweep] id=%s 的 profile 形态不对（DSL §3.11 规定它是单个草图 id 字符串）—— 不猜着解，本节点没有轮廓",
                id.c_str());
    }
    // An unresolved sketch leaves profileSels empty without ending the node. The two-pass route
    // works from profileId, which RebuildProfileSketchInFrame receives; profileSels is required
    // only on the route that redefines the sweep with the sketch.
    if (!profileId.empty()) {
        auto reg = SketchFeatureNameRegistry.find(profileId);
        if (reg != SketchFeatureNameRegistry.end()) {
            ProFeature f{};
            ProSelection sel = nullptr;
            if (ResolvePriorFeature(part, profileId, sketchFeatureMap, reg->second, &f, "sweep") == PRO_TK_NO_ERROR &&
                ProSelectionAlloc(nullptr, &f, &sel) == PRO_TK_NO_ERROR && sel)
                profileSels.push_back(sel);
            else ZLOG_ERROR("[sweep] 找不到扫掠轮廓草图 sketchId=%s name=%s", profileId.c_str(), reg->second.c_str());
        }
    }
    if (profileId.empty()) {
        PushSweepWarning(
            id, name,
            "profile 缺失 / 为 null / 不是草图 id —— 没有截面可扫，整条不建。（DSL v2 的 sweep.profile 是【单个草图 id "
            "字符串】，遗留的数组形态这里也吃，两种都没读到才会走到这条）");
        return;
    }

    // Trajectory.
    std::size_t entries = 0, failed = 0;
    std::string firstReason, helixId;
    const json* path = node.contains("path") ? &node["path"] : nullptr;
    if (path && !path->is_array()) {
        ZLOG_ERROR("[sweep] id=%s 的 path 不是数组（DSL v2 规定它是 CurveRef[]）—— 不解析", id.c_str());
        path = nullptr;
    }
    if (path) entries = path->size();
    // Stops at the first entry that yields a selection. Entries before it count as failures or are
    // passed over, entries after it are not looked at.
    for (std::size_t i = 0; path && i < entries && pathSels.empty(); ++i) {
        const std::string L = id + ".path[" + std::to_string(i) + "]";
        // Keeps only the first reason, which is quoted in the final warning if no entry resolves.
        auto fail = [&](const std::string& reason) {
            ++failed;
            if (firstReason.empty()) firstReason = reason;
        };
        CurveRef ref;
        if (!ParseCurveRef(g_v2doc, (*path)[i], &ref, L)) {
            fail(L + " 解析不出 CurveRef");
            continue;
        }
        // The reference kinds are narrowed in a fixed order: a sketch curve may become a whole
        // sketch, a topological edge may become a helix, and the branches further down handle just
        // those two results. Moving these blocks below them would leave the rewritten kinds
        // unhandled.
        if (ref.kind == kCurveRefSketchCurve) {
            const SketchCurveLookup look = LookUpSketchCurve(ref.sketch, ref.geom);
            std::string reason;
            if (!look.entity) {
                reason = StringPrintf("%s 是 sketchCurve，但图元 %s 不在草图 %s 里 —— 引用悬空", L.c_str(),
                                      ref.geom.c_str(), ref.sketch.c_str());
            } else if (look.entity->contains("construction") && (*look.entity)["construction"].is_boolean() &&
                       (*look.entity)["construction"].get<bool>()) {
                reason = StringPrintf(
                    "%s 是 sketchCurve，指向草图 %s 的构造图元 %s（construction:true）—— 草图通路按 DSL §2.1 "
                    "不把构造几何写进 Creo 截面，这条曲线在模型里不存在，接不上",
                    L.c_str(), ref.sketch.c_str(), ref.geom.c_str());
            } else if (look.drawable != 1) {
                reason = StringPrintf(
                    "%s 是 sketchCurve（草图 %s 里的图元 %s），但该草图有 %zu 条非构造图元 —— 轨迹收集器只认整条草绘曲线特征，"
                    "仓库没有 json 图元 id 到 Creo 曲线几何的对应，拿整条草图顶替会沿整条折线扫，不猜",
                    L.c_str(), ref.sketch.c_str(), ref.geom.c_str(), look.drawable);
            }
            if (!reason.empty()) {
                ZLOG_ERROR("[sweep] %s", reason.c_str());
                fail(reason);
                continue;
            }
            ZLOG_INFO(
                "[sweep] %s 是 sketchCurve（草图 %s 的图元 %s），该草图只有这一条非构造图元 -> 按整条草图（形式一）作轨迹",
                L.c_str(), ref.sketch.c_str(), ref.geom.c_str());
            // With exactly one drawable entity the whole sketch and the referenced curve are the
            // same trajectory, so the whole-sketch branch can take over.
            ref.kind = kCurveRefWholeSketch;
        }
        if (ref.kind == kCurveRefTopoEdge) {
            if (ref.helix.empty()) {
                const std::string reason = StringPrintf(
                    "%s 是拓扑边引用（topoType=edge，parent=%s）—— 轨迹收集器收得下实体棱（实测 ProFeatureWithoptionsCreate=0），"
                    "但只给轨迹的不完整特征里内部截面没有放置矩阵（ProSectionLocationGet=-1，补 START_PNT 指令后仍是 -1），量不到扫掠标架",
                    L.c_str(), ref.edge.parent.c_str());
                ZLOG_ERROR("[sweep] %s", reason.c_str());
                fail(reason);
                continue;
            }
            ZLOG_INFO("[sweep] %s 是 parent=helix 的 TopoEdge -> 按 helix 节点 %s 作轨迹", L.c_str(),
                      ref.helix.c_str());
            ref.kind = kCurveRefHelix;
        }
        if (ref.kind == kCurveRefWholeSketch) {
            auto reg = SketchFeatureNameRegistry.find(ref.sketch);
            if (reg == SketchFeatureNameRegistry.end()) {
                ZLOG_ERROR("[sweep] %s 引用的轨迹草图没有登记 sketchId=%s", L.c_str(), ref.sketch.c_str());
                fail(L + " 引用的轨迹草图 " + ref.sketch + " 没有登记");
                continue;
            }
            ProFeature f{};
            ProSelection sel = nullptr;
            if (ResolvePriorFeature(part, ref.sketch, sketchFeatureMap, reg->second, &f, "sweep") != PRO_TK_NO_ERROR ||
                ProSelectionAlloc(nullptr, &f, &sel) != PRO_TK_NO_ERROR || !sel) {
                ZLOG_ERROR("[sweep] 找不到扫掠轨迹草图 sketchId=%s name=%s", ref.sketch.c_str(), reg->second.c_str());
                ++failed;
                continue;
            }
            pathSels.push_back(sel);
        } else if (ref.kind == kCurveRefHelix) {
            // The helix is found by the feature id registered under its node, so the helix node
            // has to be built before this sweep.
            auto reg = featureMap.find(ref.helix);
            if (reg == featureMap.end()) {
                ZLOG_ERROR(
                    "[sweep] %s 引用的轨迹是 helix 节点 %s，但它没有登记 featId（多半没建出来，见同一次导出里 [helix] 的告警）",
                    L.c_str(), ref.helix.c_str());
                fail(L + " 引用的 helix 节点 " + ref.helix + " 没建出来");
                continue;
            }
            ProModelitem item{};
            const ProError st = ProModelitemInit(part, reg->second, PRO_FEATURE, &item);
            if (st != PRO_TK_NO_ERROR) {
                ZLOG_ERROR("[sweep] %s 引用的 helix 节点 %s featId=%d 取不到特征（status=%d）", L.c_str(),
                           ref.helix.c_str(), reg->second, st);
                ++failed;
                continue;
            }
            ProSelection sel = nullptr;
            if (ProSelectionAlloc(nullptr, &item, &sel) != PRO_TK_NO_ERROR || !sel) continue;
            pathSels.push_back(sel);
            helixId = ref.helix;
            // Set only once a selection exists, because the frame choice further down relies on
            // this flag together with helixAxisKnown.
            g_sweepBuildState.helixTrajectory = true;
            ZLOG_INFO("[sweep] %s 的轨迹是 helix 节点 %s（featId=%d，由方程生成的曲线）", L.c_str(), ref.helix.c_str(),
                      reg->second);
            SweepBuildState& s = g_sweepBuildState;
            s.helixAxisKnown = LookupHelixAxis(ref.helix, s.axisFoot, s.axisDirection);
            ZLOG_INFO("[sweep] helix 节点 %s 的轴：%s 轴足(%.4f,%.4f,%.4f) 轴向(%.6f,%.6f,%.6f)", ref.helix.c_str(),
                      s.helixAxisKnown ? "已登记" : "【未登记】", s.axisFoot[0], s.axisFoot[1], s.axisFoot[2],
                      s.axisDirection[0], s.axisDirection[1], s.axisDirection[2]);

            // Helix segments.
            const json* gm =
                node.contains("generalMap") && node["generalMap"].is_object() ? &node["generalMap"] : nullptr;
            if (gm && gm->contains("creoHelixSegments") && (*gm)["creoHelixSegments"].is_number()) {
                const int n = static_cast<int>((*gm)["creoHelixSegments"].get<double>());
                // One segment would equal the whole helix, so splitting starts at two. The JSON
                // number is truncated first: 3.0 gives 3 segments, 1.9 gives 1 and no split.
                if (n >= 2) {
                    std::vector<int> segIds;
                    std::string why;
                    std::vector<ProSelection> segSels;
                    if (BuildHelixSegments(part, ref.helix, n, segIds, why)) {
                        for (int segId : segIds)
                            if (ProSelection ss = FeatureSelection(part, segId)) segSels.push_back(ss);
                        // The segments are used all or not at all. With 4 segment features and
                        // only 3 selections, the 3 selections are freed, all 4 features are
                        // deleted from the model, and the empty segSels leads to the fallback
                        // along the whole helix.
                        if (segSels.size() < segIds.size()) {
                            why = StringPrintf("分段曲线 %zu 条里只拿到 %zu 个选择", segIds.size(), segSels.size());
                            FreeSelections(segSels);
                            for (int segId : segIds) {
                                int one[1] = {segId};
                                ProFeatureDelete(part, one, 1, nullptr, 0);
                            }
                        }
                    }
                    if (!segSels.empty()) {
                        // The whole-helix selection is released before the vector is overwritten,
                        // otherwise its handle would be lost. The assignment hands the segment
                        // handles to pathSels, which is why segSels is not freed here.
                        FreeSelections(pathSels);
                        pathSels = segSels;
                        ZLOG_INFO(
                            "[sweep] %s：按源件螺旋扫描的牙面分段，轨迹换成 %d 条首尾相接的分段螺旋线（helix 节点 %s）",
                            L.c_str(), n, ref.helix.c_str());
                    } else {
                        PushSweepNote(
                            id, name,
                            StringPrintf(
                                "源件螺旋扫描的牙面分 %d 段（generalMap.creoHelixSegments），分段螺旋线建不成（%s）—— "
                                "退回沿整条螺旋线扫：几何不变，牙面比源件少分段（节点 id=%s）",
                                n, why.c_str(), id.c_str()));
                    }
                }
            }
        } else {
            ++failed;
        }
    }

    // Extra path entries.
    if (!pathSels.empty() && entries >= 2)
        PushSweepNote(
            id, name,
            StringPrintf(
                "这条扫掠的 path 有 %zu 段，本版只沿【第 1 段】扫 —— 其余 %zu 段没有扫到，产出比源件短一截（节点 id=%s）",
                entries, entries - 1, id.c_str()));
    ZLOG_INFO("[sweep] 前序解析结果 id=%s name=%s：轮廓 profile_selections=%zu 条，轨迹 path_selections=%zu 条",
              id.c_str(), name.c_str(), profileSels.size(), pathSels.size());
    // At this point only the profile selections can be holding host memory, so they are the only
    // ones released before leaving.
    if (pathSels.empty()) {
        PushSweepWarning(id, name,
                         StringPrintf("找不到任何有效的扫掠轨迹 —— 整条不建。path 共 %zu 项，其中 %zu 项接不上%s%s",
                                      entries, failed, firstReason.empty() ? "" : "；首条原因：", firstReason.c_str()));
        FreeSelections(profileSels);
        return;
    }

    // Frame choice.
    SweepBuildState& s = g_sweepBuildState;
    // A provisional choice: if a pivot plane is set up below, frameSetup is replaced by
    // PRO_FRAME_PIVOT_DIR.
    if (keepOrientation) s.frameSetup = PRO_FRAME_KEEP_ORIENTATION;
    ProSelection pivot = nullptr;
    // The pivot frame needs a known axis, and its result is checked by the measuring pass, so it
    // is not tried when that pass is switched off.
    if (s.helixTrajectory && s.helixAxisKnown && !useSketchOff) {
        bool usePivot = false;
        auto stored = featureDataMap.find(profileId);
        if (stored != featureDataMap.end() && stored->second.is_object() && stored->second.contains("matrix")) {
            const json m = SketchMatrixToMm(stored->second["matrix"]);
            if (m.is_array() && m.size() >= 16) {
                double x[3], y[3], n[3];
                // The matrix keeps the sketch's x direction in elements 0 to 2 and its y direction
                // in 4 to 6; their cross product is the plane normal. Non-numeric elements read as
                // 0, and a normal of zero length leaves the pivot off.
                for (int k = 0; k < 3; ++k) {
                    x[k] = m[k].is_number() ? m[k].get<double>() : 0;
                    y[k] = m[4 + k].is_number() ? m[4 + k].get<double>() : 0;
                }
                CrossVec3(x, y, n);
                if (NormalizeVec3Length(n) > 0) {
                    // Near 0 the profile plane contains the axis, near 1 it is perpendicular to
                    // it. For axis (0,0,1), a profile with x=(1,0,0) and y=(0,0,1) has normal
                    // (0,-1,0), so d=0 and the pivot is used; a profile in the XY plane gives d=1
                    // and is not. With unit vectors the 0.02 limit allows a tilt of about 1.1
                    // degrees.
                    const double d = std::fabs(DotVec3(n, s.axisDirection));
                    usePivot = d < 0.02;
                    ZLOG_INFO(
                        "[sweep] 沿 helix：轮廓平面法向与轴向 |n·axis|=%.4f -> %s id=%s", d,
                        usePivot ? "轮廓平面含轴向，用枢轴标架（垂直于投影）" : "轮廓画在法平面上，维持垂直于路径标架",
                        id.c_str());
                }
            }
        }
        double a[3] = {s.axisDirection[0], s.axisDirection[1], s.axisDirection[2]};
        if (usePivot && NormalizeVec3Length(a) > 0) {
            double e[3] = {0, 0, 0};
            // Picks the coordinate axis along which a is smallest, so that the cross product with
            // a cannot collapse to zero. For a=(0,0,1) it picks axis 0, giving u=(0,-1,0) and
            // v=(1,0,0), and u x v is a again.
            int axis = std::fabs(a[1]) < std::fabs(a[0]) ? 1 : 0;
            if (std::fabs(a[2]) < std::fabs(a[axis])) axis = 2;
            e[axis] = 1;
            double u[3], v[3];
            CrossVec3(e, a, u);
            NormalizeVec3Length(u);
            CrossVec3(a, u, v);
            NormalizeVec3Length(v);
            // Four rows: u, v, the plane normal along the helix axis, and the axis foot as origin.
            // This is the same layout as the sketch matrix read above.
            const json plane = {u[0], u[1], u[2], 0, v[0],          v[1],          v[2],          0,
                                a[0], a[1], a[2], 0, s.axisFoot[0], s.axisFoot[1], s.axisFoot[2], 1};
            ProName planeName;
            if (!GetPlaneNameFromMatrix(partPtr, plane, name + "-枢轴", planeName)) {
                ZLOG_WARN("[sweep] 枢轴基准面建不出来 —— 退回默认标架 id=%s", id.c_str());
            } else {
                ProModelitem item{};
                ProError st = ProModelitemByNameInit(part, PRO_SURFACE, planeName, &item);
                if (st == PRO_TK_NO_ERROR) st = ProSelectionAlloc(nullptr, &item, &pivot);
                if (st == PRO_TK_NO_ERROR && pivot) {
                    // Changed only after the pivot selection exists, because this frame setup
                    // needs a direction reference. On each failure path pivot stays null and the
                    // earlier setup remains.
                    s.frameSetup = PRO_FRAME_PIVOT_DIR;
                    ZLOG_INFO(
                        "[sweep] 沿 helix：标架改用 PRO_FRAME_PIVOT_DIR（垂直于投影），方向参考 = 基准面 %s（法向 = 轴向 (%.6f,%.6f,%.6f)，过轴足 "
                        "(%.4f,%.4f,%.4f)）id=%s",
                        (name + "-枢轴").c_str(), a[0], a[1], a[2], s.axisFoot[0], s.axisFoot[1], s.axisFoot[2],
                        id.c_str());
                } else {
                    pivot = nullptr;
                    ZLOG_WARN("[sweep] 枢轴基准面 %s 建了却按名查不到（status=%d）—— 退回默认标架 id=%s",
                              (name + "-枢轴").c_str(), st, id.c_str());
                }
            }
        }
    }

    // First pass, measurement, rebuild and second pass.
    ProError status = PRO_TK_NO_ERROR;
    ProFeature feature{};
    // The context points at the local status, path selections and feature, so each
    // CreateSweepFeature call reports its result through these variables.
    SweepCreateContext ctx{&status, &pathSels, pivot, id, name, part, &feature};
    ProSelection rebuilt = nullptr;
    double frame[4][4] = {};
    bool gotFrame = false;
    auto measure = [&] {
        SweepFrameContext fctx{&gotFrame, &feature, frame, id, part};
        MeasureSweepFrame(fctx);
    };
    // First pass without a section: it provides the feature whose internal section placement is
    // measured next.
    CreateSweepFeature(ctx, nullptr);
    bool measured = false;
    if (!useSketchOff && status == PRO_TK_NO_ERROR && feature.id >= 1) {
        measure();
        measured = true;
    }
    bool proceed = true;
    // Covers both ways the pivot attempt can fail: the feature was not created, or it was created
    // but no frame could be measured. Without a pivot there is nothing to fall back to, and a
    // failed creation skips the rebuild.
    if (pivot && !useSketchOff && (!measured || !gotFrame)) {
        ZLOG_WARN(
            "[sweep] PRO_FRAME_PIVOT_DIR 标架第一趟失败（create status=%d featId=%d gotFrame=%d）—— 退回 PRO_FRAME_NORM_ORIGIN 重试 id=%s",
            status, feature.id, gotFrame ? 1 : 0, id.c_str());
        if (feature.id > 0) {
            int one[1] = {feature.id};
            ProFeatureDelete(part, one, 1, nullptr, 0);
            // Cleared so that the id test after the retry cannot mistake the deleted feature for a
            // new one.
            feature = ProFeature{};
        }
        ProSelectionFree(&pivot);
        pivot = nullptr;
        // The context carries its own pivot handle, so it has to be cleared along with the local
        // one, or the retry would use a freed selection.
        ctx.pivot = nullptr;
        s.frameSetup = PRO_FRAME_NORM_ORIGIN;
        CreateSweepFeature(ctx, nullptr);
        if (status != PRO_TK_NO_ERROR || feature.id < 1) {
            proceed = false;
        } else {
            measure();
            measured = true;
        }
    } else if (!measured) {
        proceed = false;
    }
    if (proceed) {
        if (!gotFrame) {
            PushSweepWarning(
                id, name,
                "量不到扫掠标架（ProSectionLocationGet 取不到内部截面的放置矩阵）—— 整条不建，产出里缺这一段");
            status = PRO_TK_GENERAL_ERROR;
        } else {
            // Uses the first path selection, which exists because an empty pathSels has already
            // ended the node. The rebuilt sketch selection is owned here and freed after the
            // second pass.
            status = RebuildProfileSketchInFrame(part, frame, profileId, id, pathSels[0], &rebuilt);
            if (status != PRO_TK_NO_ERROR) {
                PushSweepWarning(
                    id, name,
                    StringPrintf(
                        "按扫掠标架重建轮廓草图失败（status=%d，轮廓草图 id=%s）—— 整条不建，产出里缺这一段（详见日志里同 id "
                        "的 [sweep] 行）",
                        status, profileId.c_str()));
            } else {
                CreateSweepFeature(ctx, rebuilt);
            }
        }
    }

    // Completion.
    if (rebuilt) ProSelectionFree(&rebuilt);
    if (pivot) ProSelectionFree(&pivot);
    if (status == PRO_TK_NO_ERROR && useSketchOff && !profileSels.empty() && feature.id > 0) {
        status = RedefineSweepWithSketch(&feature, pathSels[0], part, profileId, id);
        if (status != PRO_TK_NO_ERROR)
            ZLOG_WARN(
                "[sweep] 补截面重定义失败 status=%d id=%s 轮廓草图 id=%s —— 特征已建但轮廓可能没补上，这一段几何要去核对",
                status, id.c_str(), profileId.c_str());
    }
    if (feature.id > 0) {
        int fs = PRO_FEAT_ACTIVE;
        // Decides by the feature's own status, not by the creation status. A feature read as
        // anything but active gets a warning and is deleted, so no other node can find it through
        // featureMap.
        if (ProFeatureStatusGet(&feature, &fs) == PRO_TK_NO_ERROR && fs != PRO_FEAT_ACTIVE) {
            ZLOG_ERROR(
                "[sweep] 扫掠特征没有产生几何 id=%s name=%s featId=%d ProFeatStatus=%d（6=UNREGENERATED）—— 产出里缺这一段",
                id.c_str(), name.c_str(), feature.id, fs);
            PushFeatureWarning(
                name, "sweep(扫掠)",
                StringPrintf(
                    "扫掠特征建出来了但再生不出几何（ProFeatStatus=%d，6=UNREGENERATED）——产出里缺这一整段。已知触发条件：轮廓由【多个二维图元】拼成"
                    "（矩形、跑道形…），单个圆/椭圆不受影响。节点 id=%s",
                    fs, id.c_str()),
                kNoteWarning, feature.id);
            // A feature without geometry is not left in the model unregistered.
            int one[1] = {feature.id};
            ProFeatureDelete(part, one, 1, nullptr, 0);
        } else {
            // Later nodes find the feature through this entry, and it also keeps the guard from
            // reporting the node as given up.
            featureMap[id] = feature.id;
            ZLOG_INFO("[sweep] 登记 featId id=%s featId=%d", id.c_str(), feature.id);
        }
    }
    FreeSelections(profileSels);
    FreeSelections(pathSels);
    int window = -1;
    if (ProWindowCurrentGet(&window) == PRO_TK_NO_ERROR) {
        ProWindowActivate(window);
        ProWindowRefresh(window);
    }
}

}  // namespace zelto
