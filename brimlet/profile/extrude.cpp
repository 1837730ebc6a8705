/*
 * Builds one extrude node of a document as a Creo feature by way of a Pro/TOOLKIT element tree.
 * BuildExtrude reads the node into a request, resolves terminating references, plans both depths,
 * picks the sketch and growth side, writes the tree and creates the feature; a required step that
 * fails ends the node. The toolkit handles of one attempt belong to a single owner that frees them
 * on return. Recovery can enter BuildExtrude again with changed retry settings, so the shared
 * feature maps and the warning list, not return values, tell whether a node finally exists.
 */
#include "brimlet/profile/extrude.h"

#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/geom_audit.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/profile/extrude_lookup.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/ref_parse.h"
#include "common/sketch_geom.h"
#include "common/sketch_loops.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

const char* Bool(bool b) { return b ? "true" : "false"; }

// Returns the stored entry so that a caller can fill in more of it, as RebuildUntilFaceAsReference
// does with featId. Use the reference at once and do not keep it across further warnings.
FeatureWarning& PushWarning(const std::string& label, const std::string& reason) {
    return PushFeatureWarning(label, "extrude", reason);
}

// A failure that the node would otherwise only log: the reply still says the node left nothing.
void PushFailure(const std::string& label, const std::string& reason) {
    PushFeatureWarning(label, "extrude", reason, kFailedWarning);
}

// The terminating face of an "untilFace" side: a datum plane literal, a customPlane's plane, or a TopoFace.
bool ResolveUntilFaceRef(const json& node, const std::string& id, ProSolid solid, const char* key, ProSelection* out) {
    *out = nullptr;
    // A missing reference is a plain false without a log line here. ResolveUntilSides then refuses
    // the node and gives the warning.
    const json* ref = JsonFindField(node, key);
    if (!ref) return false;
    // An object selects a face of the solid as it stands at this moment, so the answer depends on
    // the features built before this node.
    if (ref->is_object()) {
        TopoFaceSelector selector;
        if (!ParseTopoFaceSelector(g_v2doc, *ref, &selector, id + "." + key)) return false;
        TopoPickResult pick;
        ResolveTopoFace(pick, solid, selector);
        if (!pick.found) {
            ZLOG_ERROR("[extrude] %s 的 TopoFace 拾不到 —— %s id=%s", key, pick.reason.c_str(), id.c_str());
            return false;
        }
        // Both the status and the handle must be good. On success the selection belongs to the
        // caller, which passes a slot of BuildResources so that it is freed with the attempt.
        return ProSelectionAlloc(nullptr, &pick.item, out) == PRO_TK_NO_ERROR && *out;
    }
    if (!ref->is_string()) return false;
    const std::string text = ref->get<std::string>();
    // The three literals stand for the datum planes FRONT, RIGHT and TOP, and the model must hold
    // surfaces of these names. They are tested before the registry, so a customPlane whose id
    // equals a literal would not be reached.
    std::string plane;
    if (text == "xoy_plane") plane = "FRONT";
    else if (text == "yoz_plane") plane = "RIGHT";
    else if (text == "zox_plane") plane = "TOP";
    else if (auto it = CustomPlaneNameRegistry.find(text); it != CustomPlaneNameRegistry.end()) plane = it->second;
    else {
        ZLOG_ERROR("[extrude] %s 是字符串 \"%s\"，既不是三个基准面字面量之一、也不是已建档的 customPlane id id=%s", key,
                   text.c_str(), id.c_str());
        return false;
    }
    ProName wide = {0};
    if (!ToProNameOrEmpty(plane, wide, "extrude-until")) return false;
    ProModelitem item{};
    if (ProModelitemByNameInit(solid, PRO_SURFACE, wide, &item) != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[extrude] %s 指向基准面 %s，但模型里找不到这张面 id=%s", key, plane.c_str(), id.c_str());
        return false;
    }
    return ProSelectionAlloc(nullptr, &item, out) == PRO_TK_NO_ERROR && *out;
}

// Measures how far the target point lies along the extrude direction from the sketch origin: (p -
// o)·d / |d|, negated for the second side. With o at the origin, d = (0,0,2) and p = (3,4,10) the
// product is 20 and the depth 10 on the first side; on the second side it is -10 and is refused.
// The offset across the direction (3,4) plays no part. *depth is written on success only.
bool UntilPointToBlindDepth(const json& node, const std::string& id, const std::string& name, const char* key,
                            bool firstSide, double* depth) {
    const json* ref = JsonFindField(node, key);
    if (!ref) return false;
    PointRef point;
    if (!ParsePointRef(g_v2doc, *ref, &point, id + "." + key)) return false;
    // Used without scaling, while the sketch origin below is multiplied by V2LengthToMm. The
    // parsed point therefore has to be in millimetres already, or the difference of the two would
    // mix units.
    const double p[3] = {point.position[0], point.position[1], point.position[2]};
    std::string sketchId;
    if (!JsonArrayStringAt(node, "sketchIds", 0, &sketchId)) {
        ZLOG_ERROR("[extrude] %s：没有草图，算不出拉伸方向 id=%s", key, id.c_str());
        return false;
    }
    Vec3 n{};
    if (!SketchNormalBySketchId(g_v2doc, sketchId, n)) {
        ZLOG_ERROR("[extrude] %s：草图 %s 的法向取不出来 id=%s", key, sketchId.c_str(), id.c_str());
        return false;
    }
    auto sk = g_v2doc.featureIndex.find(sketchId);
    if (sk == g_v2doc.featureIndex.end() || !sk->second) return false;
    // Elements 12 to 14 of the matrix serve as the sketch origin. A matrix with fewer than 16
    // entries or a non-numeric origin gives up the conversion instead of measuring from a wrong
    // place.
    const json* m = JsonFindField(*sk->second, "matrix");
    if (!m || !m->is_array() || m->size() < 16) return false;
    double o[3];
    const double k = V2LengthToMm();
    for (int i = 0; i < 3; ++i) {
        if (!(*m)[12 + i].is_number()) return false;
        o[i] = (*m)[12 + i].get<double>() * k;
    }
    // The sketch normal is the default. An array of three numbers replaces it and a malformed
    // array leaves it in place; any other value goes through ResolveExtrudeDirectionRef, and if
    // that fails the normal stays too.
    double d[3] = {n[0], n[1], n[2]};
    const json* dir = JsonFindField(node, "direction");
    if (dir && dir->is_array()) {
        if (dir->size() == 3 && (*dir)[0].is_number() && (*dir)[1].is_number() && (*dir)[2].is_number())
            for (int i = 0; i < 3; ++i) d[i] = (*dir)[i].get<double>();
    } else if (dir) {
        double r[3];
        if (ResolveExtrudeDirectionRef(*dir, id, r, nullptr))
            for (int i = 0; i < 3; ++i) d[i] = r[i];
    }
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Guards the division by len below. The direction need not be of unit length, but it must not
    // vanish.
    if (len <= 1e-12) return false;
    const double value =
        ((p[0] - o[0]) * d[0] + (p[1] - o[1]) * d[1] + (p[2] - o[2]) * d[2]) * (firstSide ? 1.0 : -1.0) / len;
    // The small threshold keeps rounding noise from a point in the sketch plane from becoming a
    // depth. A negative value means that the point lies on the other side and is refused as well.
    if (value > 1e-9) {
        *depth = value;
        ZLOG_INFO("[extrude] %s -> 目标点 (%.6g,%.6g,%.6g)，沿%s方向换算等价盲深 %.6g mm id=%s", key, p[0], p[1], p[2],
                  firstSide ? "第一" : "第二", value, id.c_str());
        PushWarning(
            name.empty() ? id : name,
            StringPrintf(
                "extrudeType%s=\"untilPoint\"：已按目标点 (%.6g,%.6g,%.6g) 换算成等价盲深 %.6g mm。几何逐位等价（终止面=过该点垂直于拉伸方向的平面，点坐标导出时完全已知）；参数化不等价（Creo 里该深度是数值，不再由点驱动）。不走「点作深度参考」的 API：实测 Creo 6 对基准点引用一律回 -1 且 errorlist 为空（面引用同一挂法一次建成）",
                firstSide ? "" : "2", p[0], p[1], p[2], value));
        return true;
    }
    ZLOG_ERROR(
        "[extrude] %s：目标点 (%.6g,%.6g,%.6g) 在该侧拉伸方向上的投影深度为 %.6g mm（<=0，点在草图平面上或在反侧）—— 规范 §3.1.1 要求 untilRef 位于拉伸方向上，本节点放弃 id=%s",
        key, p[0], p[1], p[2], value, id.c_str());
    return false;
}

// Owns the toolkit handles of one build attempt. A null member means not acquired yet, so the
// destructor is right after an early return at whatever step. Pass it by reference: a copy would
// free the same handles twice.
struct BuildResources {
    ProSelection until1 = nullptr;
    ProSelection until2 = nullptr;
    ProReference ref1 = nullptr;
    ProReference ref2 = nullptr;
    ProSelection sketchSel = nullptr;
    ProSelection* sections = nullptr;
    ProElement tree = nullptr;
    ProSelection modelSel = nullptr;
    int* options = nullptr;
    ~BuildResources() {
        FreeUntilSelections(&until1, &until2);
        ProReferenceDeleter del;
        if (ref1) del(ref1);
        if (ref2) del(ref2);
        if (options) ProArrayFree(reinterpret_cast<ProArray*>(&options));
        if (tree) ProElementFree(&tree);
        if (sketchSel) ProSelectionFree(&sketchSel);
        // Freeing the array releases its storage but not the selection kept in it, so the element
        // goes first. It may still be null when ProSelectionCopy failed.
        if (sections) {
            if (sections[0]) ProSelectionFree(&sections[0]);
            ProArrayFree(reinterpret_cast<ProArray*>(&sections));
        }
        if (modelSel) ProSelectionFree(&modelSel);
    }
};

// Attaches the until face of one side; false when it could not be attached (the caller gives the node up).
bool AttachUntilRef(ProElement compound, int refElemId, ProSelection selection, ProReference* keep) {
    // On failure the reference is freed here and *keep is left alone. On success it passes to
    // *keep, a slot of BuildResources, and so stays alive until the create call has used the tree.
    ProReference ref = nullptr;
    if (ProSelectionToReference(selection, &ref) != PRO_TK_NO_ERROR || !ref ||
        !AddCheckedReference(compound, refElemId, ref)) {
        if (ref) ProReferenceFree(ref);
        return false;
    }
    *keep = ref;
    return true;
}

// Does nothing when there is no current window, and its outcome has no bearing on the build.
void BringWindowForward() {
    int window = 0;
    if (ProWindowCurrentGet(&window) == PRO_TK_NO_ERROR) {
        ProWindowActivate(window);
        ProWindowRefresh(window);
    }
}

// What the node asks for, read once: names, depths, boolean kind and the depth types of both sides, as the
// node gives them (type1/type2) and as they are built (et1/et2: an "untilPoint" side becomes a blind depth).
struct ExtrudeRequest {
    std::string id, name, label;
    ProSolid solid = nullptr;
    double depth1 = 0.0, depth2 = 0.0;
    std::string boolType, type1, type2, et1, et2;
    // Set in BuildExtrude after the boolean kind has been checked, not by ReadExtrudeRequest. Code
    // that runs earlier, such as the depth planning, still sees false.
    bool cut = false;
};

// A step of the tree that failed: the node leaves nothing, and says so.
void PrepareFailed(const ExtrudeRequest& rq, const char* step) {
    const std::string line = StringPrintf("[extrude] 准备元素树时 %s 失败 id=%s —— 放弃本节点", step, rq.id.c_str());
    ZLOG_ERROR("%s", line.c_str());
    PushFailure(rq.label, line);
}

// The node's names, depths and depth types; false (with its warning) without "n1Height".
bool ReadExtrudeRequest(const json& node, ProMdl* part, ExtrudeRequest* rq) {
    rq->id = JsonGetStringOr(node, "id", "?");
    rq->name = JsonGetStringOr(node, "name", "");
    rq->label = rq->name.empty() ? rq->id : rq->name;
    rq->solid = part ? *part : nullptr;
    // Asked for whatever the depth type is: a throughAll node without this height is refused too,
    // although its depth needs no number.
    if (!ReadLength(g_v2doc, node, "n1Height", &rq->depth1, rq->id)) {
        WarnMissingUpstreamKey("extrude", rq->id, rq->name, "n1Height", "");
        return false;
    }
    rq->depth2 = ReadLengthOr(g_v2doc, node, "n2Height", 0.0, rq->id);
    // A node without a kind is an "add". AuditBaseSide looks for "new", so such a node is not
    // audited.
    rq->boolType = JsonGetStringOr(node, "boolType", "add");
    rq->type1 = JsonGetStringOr(node, "extrudeType", "blindHole");
    rq->type2 = JsonGetStringOr(node, "extrudeType2", "blindHole");
    // Copies that ResolveUntilSides may change. type1 and type2 keep the document's words, which
    // the recovery of a dead feature still needs.
    rq->et1 = rq->type1;
    rq->et2 = rq->type2;
    return true;
}

// The terminating faces of the "untilFace" sides, and the blind depths of the "untilPoint" sides; false (with
// the warning) when a side's type is not one this builder makes, or its reference did not resolve.
bool ResolveUntilSides(const json& node, ExtrudeRequest& rq, BuildResources& res) {
    // These flags feed IsSupportedDepthType, which accepts an until type just when its reference
    // resolved. Without them a lost face would go unnoticed into the depth plan.
    bool resolved1 = false, resolved2 = false;
    if (rq.et1 == "untilFace") resolved1 = ResolveUntilFaceRef(node, rq.id, rq.solid, "untilRef1", &res.until1);
    if (rq.et2 == "untilFace") resolved2 = ResolveUntilFaceRef(node, rq.id, rq.solid, "untilRef2", &res.until2);
    // A converted side replaces the height read from the node: with n1Height 5 and a point 12 mm
    // along the direction, depth1 becomes 12 and et1 "blindHole". From here on the side is planned
    // like a depth given as a number.
    if (rq.et1 == "untilPoint") {
        double d = 0;
        if (UntilPointToBlindDepth(node, rq.id, rq.name, "untilRef1", true, &d)) {
            rq.et1 = "blindHole";
            rq.depth1 = d;
            resolved1 = true;
        }
    }
    if (rq.et2 == "untilPoint") {
        double d = 0;
        if (UntilPointToBlindDepth(node, rq.id, rq.name, "untilRef2", false, &d)) {
            rq.et2 = "blindHole";
            rq.depth2 = d;
            resolved2 = true;
        }
    }
    if (IsSupportedDepthType(rq.et1, resolved1) && IsSupportedDepthType(rq.et2, resolved2)) return true;

    const std::string& type1 = rq.type1;
    const std::string& type2 = rq.type2;
    // The first case that fits explains the refusal. An unresolved reference is named before
    // "untilPart", so a node with both gets the reason that points to the earlier log lines.
    const char* why;
    const bool untilUnresolved = ((type1 == "untilFace" || type1 == "untilPoint") && !resolved1) ||
                                 ((type2 == "untilFace" || type2 == "untilPoint") && !resolved2);
    if (untilUnresolved)
        why =
            "extrudeType=\"untilFace\"/\"untilPoint\" 本身已经实现，但这一条的 untilRef 解析/拾取/造点失败（详见上面同 id 的 [extrude] 日志行）—— 拿不到就不建，绝不降级成盲深";
    else if (type1 == "untilPart" || type2 == "untilPart")
        why =
            "untilPart 在 Creo 6 表达不了：ProExtrude Note 1 把 *_REF 的合法引用类型列全了（面/轴/边/曲线/点及其端点），没有实体/体/面组，ProExtDepthToType 六个取值里也没有「到某个体」";
    else why = "本版实现了 blindHole / throughAll / symmetry / untilNext 四种，这个不在其中";
    const std::string reason = StringPrintf(
        "拉伸的终止类型是 extrudeType=\"%s\" / extrudeType2=\"%s\"，%s —— 放弃本节点，产出里缺这块几何。（不按 blindHole 兜底：这些与「按数值深度拉一段」是不同的几何，兜底会产出一个不报错但料不对的模型）",
        type1.c_str(), type2.c_str(), why);
    PushWarning(rq.label, reason);
    ZLOG_ERROR("[extrude] %s", reason.c_str());
    return false;
}

// A symmetric depth: the total from the side that names "symmetry"; false (with the warning) unless positive.
bool PlanSymmetricDepth(const ExtrudeRequest& rq, DepthPlan* plan) {
    // When both sides name "symmetry", the first side's height is taken and the second is ignored.
    const bool fromFirst = rq.type1 == "symmetry";
    const double total = fromFirst ? rq.depth1 : rq.depth2;
    // The negated test turns away NaN as well as zero and negative totals.
    if (!(total > 0)) {
        const std::string reason = StringPrintf(
            "extrudeType=\"symmetry\" 但总高度取不出正值（n1=%.6g n2=%.6g） —— 放弃本节点。规范 §3.1.1 要求 symmetry 的高度字段必填且求值 > 0",
            rq.depth1, rq.depth2);
        PushWarning(rq.label, reason);
        ZLOG_ERROR("[extrude] %s", reason.c_str());
        return false;
    }
    plan->fromType = PRO_EXT_DEPTH_SYMMETRIC;
    plan->toType = PRO_EXT_DEPTH_TO_SYMMETRIC;
    // The number sits on the TO side alone and is the total, not the half: n1Height 20 gives
    // toValue 20 and no FROM value. WriteDepthSide writes a value just for the side that is
    // flagged as having one.
    plan->fromHasValue = false;
    plan->toHasValue = true;
    plan->toValue = total;
    plan->label = StringPrintf("symmetry(总高=%.6g，来自%s)", total, fromFirst ? "n1Height" : "n2Height");
    return true;
}

// Each side its own depth type; an "untilFace" side is an UNTIL depth, or a REF depth the kernel may extend.
void PlanPerSideDepth(const ExtrudeRequest& rq, bool untilExtend, DepthPlan* plan) {
    // With the switch off, "throughAll" matches no branch below and falls to the blind case, so
    // n1Height or n2Height sets the depth.
    const bool throughAll = IsThroughAllDepthTypeEnabled();
    if (!throughAll && (rq.type1 == "throughAll" || rq.type2 == "throughAll"))
        ZLOG_WARN(
            "[extrude] 逃生口 zelto_no_depthtype_throughall.txt 在场 —— 逐侧模式下 throughAll 也降回盲深 (n1=%.6g n2=%.6g) id=%s name=%s",
            rq.depth1, rq.depth2, rq.id.c_str(), rq.name.c_str());
    const std::string& et1 = rq.et1;
    const std::string& et2 = rq.et2;
    if (et1 == "throughAll" && throughAll) plan->fromType = PRO_EXT_DEPTH_FROM_ALL;
    else if (et1 == "untilNext") plan->fromType = PRO_EXT_DEPTH_FROM_NEXT;
    else if (et1 == "untilFace") plan->fromType = untilExtend ? PRO_EXT_DEPTH_FROM_REF : PRO_EXT_DEPTH_FROM_INTERSECT;
    else plan->fromType = PRO_EXT_DEPTH_FROM_BLIND;
    if (et2 == "throughAll" && throughAll) plan->toType = PRO_EXT_DEPTH_TO_ALL;
    else if (et2 == "untilNext") plan->toType = PRO_EXT_DEPTH_TO_NEXT;
    else if (et2 == "untilFace") plan->toType = untilExtend ? PRO_EXT_DEPTH_TO_REF : PRO_EXT_DEPTH_TO_INTERSECT;
    else plan->toType = PRO_EXT_DEPTH_TO_BLIND;
    // A second height of exactly 0 means that there is no second side, yet a through or next type
    // would still add material beyond the sketch plane. With "throughAll" on both sides and no
    // n2Height, the second side becomes a blind depth of 0. Face-bound sides are left out of this
    // rule because their extent comes from the reference, not from a height.
    if (rq.depth2 == 0.0 && plan->toType != PRO_EXT_DEPTH_TO_INTERSECT && plan->toType != PRO_EXT_DEPTH_TO_REF &&
        plan->toType != PRO_EXT_DEPTH_TO_BLIND) {
        ZLOG_WARN(
            "[extrude] 槽2 闸门：extrudeType2=\"%s\" 但 n2Height=0 且没有 untilRef2 —— 第二侧【不存在】，按平台 secondEndPosition 的口径落成 TO_BLIND(0)（原来会建成双侧，草图平面另一侧多一段无界的料） id=%s name=%s",
            et2.c_str(), rq.id.c_str(), rq.name.c_str());
        plan->toType = PRO_EXT_DEPTH_TO_BLIND;
    }
    // Worked out after toType may have been corrected. A second side that was just turned into a
    // blind one is thus flagged as having a value, and its 0 is written into the tree explicitly.
    plan->fromHasValue = plan->fromType == PRO_EXT_DEPTH_FROM_BLIND;
    plan->fromValue = rq.depth1;
    plan->toHasValue = plan->toType == PRO_EXT_DEPTH_TO_BLIND;
    plan->toValue = rq.depth2;
    plan->label =
        StringPrintf("perSide(et1=%s,et2=%s,穿透%s)", et1.c_str(), et2.c_str(), throughAll ? "开" : "被逃生口关掉");
}

// The depth types and values of both sides, logged; false (with the warning) when the node is refused.
bool PlanExtrudeDepth(const ExtrudeRequest& rq, bool untilExtend, DepthPlan* plan) {
    // One side naming "symmetry" settles the whole plan. The type of the other side is then not
    // looked at.
    if (rq.type1 == "symmetry" || rq.type2 == "symmetry") {
        if (!PlanSymmetricDepth(rq, plan)) return false;
    } else {
        PlanPerSideDepth(rq, untilExtend, plan);
    }
    const std::string fromVal = plan->fromHasValue ? StringPrintf("(val=%.6g)", plan->fromValue) : "(无数值)";
    const std::string toVal = plan->toHasValue ? StringPrintf("(val=%.6g)", plan->toValue) : "(无数值)";
    ZLOG_INFO("[extrude] 深度方案 %s：FROM_TYPE=%d%s TO_TYPE=%d%s id=%s name=%s", plan->label.c_str(), plan->fromType,
              fromVal.c_str(), plan->toType, toVal.c_str(), rq.id.c_str(), rq.name.c_str());
    return true;
}

// A cut or intersection needs solid material; without any solid face the node is left out, with a warning.
bool CutFindsMaterial(const ExtrudeRequest& rq) {
    // Relies on rq.cut being set before the call. With the flag still false the check passes for
    // every node, even in an empty model.
    if (!rq.cut || CountSolidSurfaces(rq.solid) != 0) return true;
    ZLOG_WARN(
        "[extrude] id=%s 是 %s，但模型此刻没有任何实体面 —— 减料/求交没有对象，建出来只能是无中生有的正材料，整条弃权（保持为空）",
        rq.id.c_str(), rq.boolType.c_str());
    PushWarning(
        rq.id,
        "减料/求交时模型没有任何实体材料（基体未能建成），弃权以保持「重建为空」的正确语义 —— 判决件 tstb_001_g_001_c/d：不拦会凭空长出孤立正材料");
    return false;
}

// A blind base whose literal side the document's cuts and holes contradict grows the other way.
void AuditBaseSide(const ExtrudeRequest& rq, const std::string& sketchId, bool* flipped) {
    // Limited to a "new" body with a blind first side and a second side that is absent or blind.
    // The test reads type1, the document's word, so a first side converted from "untilPoint" is
    // not audited although it is built blind.
    if (!(rq.boolType == "new" && rq.type1 == "blindHole" && (rq.depth2 <= 1e-9 || rq.type2 == "blindHole"))) return;
    std::string evidence;
    const bool before = *flipped;
    // The side may be reversed on a true answer. evidence can be filled on a false one too, and is
    // then merely logged.
    if (AuditBaseGrowthSide(rq.id, sketchId, rq.depth1, rq.depth2, *flipped, &evidence)) {
        ZLOG_WARN(
            "[extrude] 基体 id=%s 的 contrary=%s 与文档内全部减料/孔位证据矛盾（%s）—— 按证据翻转生长侧建出。上游把矩阵归一成世界正向时没有同步换算 contrary（成对不一致），照字面建的后果已实测：整块基体长到反侧，所有减料切在空气里（1.prt r2 keep=0.396）",
            rq.id.c_str(), Bool(before), evidence.c_str());
        PushWarning(
            rq.label,
            StringPrintf(
                "基体的 contrary 与文档内减料/孔位的世界坐标矛盾，已按证据翻转生长侧（%s）。若翻错，源头是上游矩阵与 contrary 的成对不一致，以此告警为线索",
                evidence.c_str()));
        *flipped = !*flipped;
    } else if (!evidence.empty()) {
        ZLOG_INFO("[extrude] 基体 id=%s 生长侧审计：证据不构成翻转（%s）——照字面建", rq.id.c_str(), evidence.c_str());
    }
}

// The profile sketch's id and the growth side against the sketch normal; false (with the warning) without
// "sketchIds".
bool ChooseSketchAndGrowthSide(const json& node, const ExtrudeRequest& rq, std::string* sketchId, bool* flipped) {
    const bool contrary2 = JsonBoolOr(node, "contrary2", false);
    if (!JsonArrayStringAt(node, "sketchIds", 0, sketchId)) {
        WarnMissingUpstreamKey("extrude", rq.id, rq.name, "sketchIds", "（拉伸没有截面可用）");
        return false;
    }
    *flipped = DecideExtrudeGrowthSide(node, rq.id, *sketchId);
    // contrary2 affects this log line and nothing else: the two depths lie on opposite sides of
    // the sketch plane, and *flipped alone decides which of them is the first.
    if (rq.depth2 != 0.0 && contrary2 != *flipped)
        ZLOG_WARN(
            "[extrude] id=%s 双侧拉伸 contrary=%s 而 contrary2=%s：按规范 §3.1 两侧同向（第二方向基准是 −direction，contrary2 再翻）—— Creo 只能建成反侧，已按反侧建；n2Height=%.6g",
            rq.id.c_str(), Bool(*flipped), Bool(contrary2), rq.depth2);
    // Comes last because the audit starts from the side already chosen and may reverse it. The log
    // line above therefore speaks of the side before the audit.
    AuditBaseSide(rq, *sketchId, flipped);
    return true;
}

// The sketch feature as the section: a cut's open profile is first replaced by its reversed copy (not on a
// copy already pruned of its dangling entities). False (with the failure) when the sketch is not registered
// or not in the part, or its selections cannot be made.
bool SelectProfileSketch(const ExtrudeRequest& rq, ProMdl* part, const ExtrudeRetry& retry, std::string* sketchId,
                         BuildResources& res) {
    // The sketch must have been built and registered before an extrude that uses it, so the order
    // of the nodes matters.
    if (SketchFeatureNameRegistry.find(*sketchId) == SketchFeatureNameRegistry.end()) {
        const std::string line = StringPrintf("[extrude] 引用的草图没有登记 id=%s sketchId=%s —— 放弃本节点",
                                              rq.id.c_str(), sketchId->c_str());
        ZLOG_ERROR("%s", line.c_str());
        PushFailure(rq.label, line);
        return false;
    }
    // May change *sketchId to the id of the reversed copy. The name is therefore looked up after
    // this call, and BuildExtrude passes the changed id on to the tree and the creation.
    if (rq.cut && !retry.danglingPruned) FlipOpenSectionSketch(part, rq.id, sketchId);

    const std::string sketchName = SketchFeatureNameRegistry[*sketchId];
    ProFeature sketchFeature{};
    if (ResolvePriorFeature(rq.solid, *sketchId, sketchFeatureMap, sketchName, &sketchFeature, "extrude") !=
        PRO_TK_NO_ERROR) {
        const std::string line =
            StringPrintf("[extrude] 找不到要拉伸的草图 id=%s sketchId=%s name=%s —— 放弃本节点（拉伸体不会被创建）",
                         rq.id.c_str(), sketchId->c_str(), sketchName.c_str());
        ZLOG_ERROR("%s", line.c_str());
        PushFailure(rq.label, line);
        return false;
    }
    if (ProSelectionAlloc(nullptr, &sketchFeature, &res.sketchSel) != PRO_TK_NO_ERROR || !res.sketchSel ||
        ProArrayAlloc(1, sizeof(ProSelection), 1, reinterpret_cast<ProArray*>(&res.sections)) != PRO_TK_NO_ERROR ||
        !res.sections) {
        PrepareFailed(rq, "截面选择");
        return false;
    }
    // Cleared before the copy, so that a failed ProSelectionCopy leaves a null for the destructor
    // and not an undefined handle.
    res.sections[0] = nullptr;
    if (ProSelectionCopy(res.sketchSel, &res.sections[0]) != PRO_TK_NO_ERROR) {
        PrepareFailed(rq, "ProSelectionCopy");
        return false;
    }
    return true;
}

// A cut through an open profile trims the solid with a surface, and which side stays is the material side,
// which the document cannot say: set from the control file when it names one, and reported either way.
void NoteOpenCutMaterialSide(const ExtrudeRequest& rq, const std::string& sketchId, ProElement root) {
    // A sketch without stored data, or whose profile does close, leaves quietly: for closed loops
    // the material side is not in question.
    auto stored = featureDataMap.find(sketchId);
    if (stored == featureDataMap.end() || !stored->second.is_object() || !stored->second.contains("geometries") ||
        !IsOpenProfile(stored->second))
        return;
    // A value of 0 or less writes no element and leaves the choice to Creo. The status of the
    // write is logged but does not stop the node, and the warning at the end is pushed in both
    // cases.
    const int m = ReadMaterialSideOverride();
    if (m > 0) {
        ElementValueSpec side{root, root, PRO_E_STD_MATRLSIDE, 1, m};
        const ProError st = AddValueElement(side);
        ZLOG_WARN(
            "[extrude] 开口截面减料，按控制文件把 PRO_E_STD_MATRLSIDE 设为 %d（1=SIDE_ONE 2=SIDE_TWO 3=BOTH）status=%d id=%s",
            m, st, rq.id.c_str());
    }
    const std::string part2 =
        m > 0 ? StringPrintf("本次按控制文件 zelto_matrlside.txt 设成了 %d，那是【实验值不是文档给的】", m)
              : std::string("本次【没有设】，由 Creo 自己挑一个默认值");
    const std::string reason = StringPrintf(
        "这一刀是【开口截面的减料】（截面抠不出任何闭环）—— Creo 里它不是普通挖料，而是**用一张扫出来的面去 trim 实体**，保留哪一侧由 PRO_E_STD_MATRLSIDE 决定。而**中间格式里没有任何字段表达材料侧**，%s。★ 侧别选反的表现是【切成补集】：把本该留下的整块料切掉。实测判决件 rod_bolt：不设时体积 8.50、设 SIDE_ONE 时 2876.42，源件真值 2865.82（相对差 9.97e-01 -> 3.70e-03）。★ 它又是【标架相关】的，不能定成常数：同一个 SIDE_ONE 在判决件 ptc_06 上实测反而更差（2825.22，源件真值 54444.09）。要根治得让上游把材料侧用**与标架无关**的形式表达出来（例如一个落在保留侧的三维点），见 docs/HANDOFF.md 第 51 节",
        part2.c_str());
    PushWarning(rq.label, reason);
    ZLOG_ERROR("[extrude] %s", reason.c_str());
}

// The element ids and names of one side of the depth compound.
struct DepthSideElements {
    int compound, type, ref, extend, value;
    // The two depth types that take a reference on this side: the one that must meet the face as
    // it is, and the one that may extend it.
    int intersectType, refType;
    const char* typeKey;  // the node's key of the side's depth type
    const char* refName;  // the reference element's name in messages
    const char* refTag;   // the same in the log line
};

// Filled by position, so the order must follow the struct exactly. The first seven fields are all
// int, and two swapped ids would still compile.
constexpr DepthSideElements kFromSide{PRO_E_EXT_DEPTH_FROM,       PRO_E_EXT_DEPTH_FROM_TYPE,
                                      PRO_E_EXT_DEPTH_FROM_REF,   PRO_E_STD_EXT_DEPTH_FROM_EXTEND,
                                      PRO_E_EXT_DEPTH_FROM_VALUE, PRO_EXT_DEPTH_FROM_INTERSECT,
                                      PRO_EXT_DEPTH_FROM_REF,     "extrudeType",
                                      "PRO_E_EXT_DEPTH_FROM_REF", "FROM_REF"};
constexpr DepthSideElements kToSide{PRO_E_EXT_DEPTH_TO,       PRO_E_EXT_DEPTH_TO_TYPE,
                                    PRO_E_EXT_DEPTH_TO_REF,   PRO_E_STD_EXT_DEPTH_TO_EXTEND,
                                    PRO_E_EXT_DEPTH_TO_VALUE, PRO_EXT_DEPTH_TO_INTERSECT,
                                    PRO_EXT_DEPTH_TO_REF,     "extrudeType2",
                                    "PRO_E_EXT_DEPTH_TO_REF", "TO_REF"};

// One side of the depth compound: its type, its terminating face (an extendable REF face says so), its
// value. False when a step failed (the node is given up, with its warning).
bool WriteDepthSide(const ExtrudeRequest& rq, ProElement root, ProElement depthRoot, const DepthSideElements& e,
                    int type, bool hasValue, double value, ProSelection until, ProReference* keep) {
    ElementValueSpec compound{root, depthRoot, e.compound};
    const ProError made = AddValueElement(compound);
    // AddValueElement leaves the new compound in the parent field of its spec. The type, reference
    // and value of this side must hang under it and not under root, so the spec has to be a named
    // variable that is read afterwards.
    ProElement side = compound.parent;
    ElementValueSpec typeSpec{root, side, e.type, 1, type};
    if (made != PRO_TK_NO_ERROR || AddValueElement(typeSpec) != PRO_TK_NO_ERROR) {
        PrepareFailed(rq, "深度元素");
        return false;
    }
    // Both conditions are needed: a type that takes a face, and a face that was resolved. A blind,
    // through or next side skips the block and gets no reference element.
    if ((type == e.intersectType || type == e.refType) && until) {
        if (!AttachUntilRef(side, e.ref, until, keep)) {
            const std::string reason = StringPrintf(
                "%s=\"untilFace\"：终止面拾到了，但 %s 没挂进元素树 —— 放弃本节点，不留一个深度参考为空的拉伸",
                e.typeKey, e.refName);
            PushWarning(rq.label, reason);
            ZLOG_ERROR("[extrude] %s id=%s", reason.c_str(), rq.id.c_str());
            return false;
        }
        ZLOG_INFO("[extrude] %s 已挂上（%s）id=%s", e.refTag,
                  type == e.intersectType ? "untilFace" : "untilPoint/toRef", rq.id.c_str());
        if (type == e.refType) {
            ElementValueSpec extend{root, side, e.extend, 1, -1};
            AddValueElement(extend);
        }
    }
    if (hasValue) {
        // The depth goes in through doubleValue, unlike the type rows, which pass an int. A blind
        // side of 0 is written too, because hasValue and not the number decides.
        ElementValueSpec depth{root, side, e.value, 2};
        depth.doubleValue = value;
        AddValueElement(depth);
    }
    return true;
}

// The extrude's element tree: kind, the material side of an open cut, direction, section, both depth sides.
// False when a step failed (the node is given up, with its warning).
bool WriteExtrudeTree(const ExtrudeRequest& rq, const DepthPlan& plan, const std::string& sketchId, bool flipped,
                      BuildResources& res) {
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &res.tree) != PRO_TK_NO_ERROR || !res.tree) {
        PrepareFailed(rq, "ProElementAlloc");
        return false;
    }
    ProElement root = res.tree;
    const ElementValueSpec kindRows[] = {
        {root, root, PRO_E_FEATURE_TYPE, 1, rq.cut ? PRO_FEAT_CUT : PRO_FEAT_PROTRUSION},
        {root, root, PRO_E_FEATURE_FORM, 1, PRO_EXTRUDE},
        {root, root, PRO_E_EXT_SURF_CUT_SOLID_TYPE, 1, PRO_FEAT_PROTRUSION},
        {root, root, PRO_E_REMOVE_MATERIAL, 1, rq.cut ? PRO_FEAT_CUT : -1},
        {root, root, PRO_E_FEAT_FORM_IS_THIN, 1, 0},
    };
    // Taken by value because the table is const while AddValueElement writes into the spec it is
    // given, as the parent fields used below show.
    for (ElementValueSpec row : kindRows) {
        if (AddValueElement(row) != PRO_TK_NO_ERROR) {
            PrepareFailed(rq, "元素添加");
            return false;
        }
    }
    if (rq.cut) NoteOpenCutMaterialSide(rq, sketchId, root);
    // The sign that carries the growth side into the feature: flipped gives 1, not flipped gives
    // -1. Both depth sides follow it, so a change here mirrors the whole body about the sketch
    // plane.
    ElementValueSpec direction{root, root, PRO_E_STD_DIRECTION, 1, flipped ? 1 : -1};
    AddValueElement(direction);
    // This element gets no sketch in the tree. The sketch reaches the feature as res.sections in
    // the create call, which is why SelectProfileSketch has to run first.
    ElementValueSpec section{root, root, PRO_E_STD_SECTION};
    ElementValueSpec depth{root, root, PRO_E_STD_EXT_DEPTH};
    if (AddValueElement(section) != PRO_TK_NO_ERROR || AddValueElement(depth) != PRO_TK_NO_ERROR) {
        PrepareFailed(rq, "深度元素");
        return false;
    }
    // Both sides hang under the same depth compound, and each gets its own selection and its own
    // slot for the reference. Swapping the slots would end one side of the body at the other
    // side's face.
    if (!WriteDepthSide(rq, root, depth.parent, kFromSide, plan.fromType, plan.fromHasValue, plan.fromValue, res.until1,
                        &res.ref1) ||
        !WriteDepthSide(rq, root, depth.parent, kToSide, plan.toType, plan.toHasValue, plan.toValue, res.until2,
                        &res.ref2))
        return false;
    if (!plan.toHasValue)
        ZLOG_WARN(
            "[extrude] TO 侧没有数值深度：方案=%s FROM_TYPE=%d TO_TYPE=%d id=%s name=%s（n1=%.6g n2=%.6g 按该方案忽略）",
            plan.label.c_str(), plan.fromType, plan.toType, rq.id.c_str(), rq.name.c_str(), rq.depth1, rq.depth2);
    return true;
}

// The feature from the tree and the section. A creation that fails is tried again on a copy of the sketch
// without its dangling entities; when that leaves nothing either and said nothing, the node says it failed.
bool CreateExtrudeFeature(const json& node, ProMdl* part, const ExtrudeRetry& retry, const ExtrudeRequest& rq,
                          const std::string& sketchId, BuildResources& res, ProFeature* feature) {
    ProModelitem modelItem{};
    if (ProMdlToModelitem(rq.solid, &modelItem) != PRO_TK_NO_ERROR ||
        ProSelectionAlloc(nullptr, &modelItem, &res.modelSel) != PRO_TK_NO_ERROR ||
        ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&res.options)) != PRO_TK_NO_ERROR ||
        !res.options) {
        PrepareFailed(rq, "模型选择");
        return false;
    }
    res.options[0] = 0;
    ProErrorlist errors{};
    const ProError created =
        ProFeatureSketchedWithOptionsCreate(res.modelSel, res.tree, res.options, res.sections, 128, feature, &errors);
    ZLOG_INFO("[extrude] ProFeatureSketchedWithOptionsCreate=%d id=%s", created, rq.id.c_str());
    DumpFeatureErrorList(errors, "extrude", rq.id);
    if (created == PRO_TK_NO_ERROR) return true;
    const std::string line = StringPrintf(
        "[extrude] 拉伸特征创建失败 id=%s name=%s ProFeatureSketchedWithOptionsCreate=%d —— 模型不会有该实体",
        rq.id.c_str(), rq.name.c_str(), created);
    ZLOG_ERROR("%s", line.c_str());
    // The retry returns nothing, so its effect is read from outside: an entry in featureMap means
    // that it built the node, a longer warning list that it reported something itself. The failure
    // is pushed when neither happened, which avoids both silence and a double report.
    const size_t before = featureWarnings.size();
    RetryExtrudeWithoutDanglingEntities(node, part, sketchId, rq.id, rq.name, retry);
    if (featureMap.find(rq.id) == featureMap.end() && featureWarnings.size() == before) PushFailure(rq.label, line);
    BringWindowForward();
    ZLOG_DEBUG("❌ 拉伸特征创建失败 错误码：%d", created);
    // False even when the retry succeeded. The first feature does not exist, and the caller must
    // not register it or check its status over the one that the retry registered.
    return false;
}

// The feature under the node: featureMap, the depth read-back, the node's name on the feature, featureNameMap.
void RegisterExtrude(const ExtrudeRequest& rq, const DepthPlan& plan, ProFeature* feature) {
    // Entered as soon as the feature exists, before its regeneration status is known.
    // RecoverDeadExtrude takes the entries out again if the feature turns out dead.
    featureMap[rq.id] = feature->id;
    VerifyExtrudeDepthReadBack(feature, plan.fromType, plan.toType, plan.fromHasValue, plan.fromValue, plan.toHasValue,
                               plan.toValue, plan.label, rq.id, rq.name);
    ZLOG_INFO("[extrude] 拉伸建成 id=%s name=%s featId=%d", rq.id.c_str(), rq.name.c_str(), feature->id);
    ProName wideName = {0};
    if (ToProNameOrEmpty(rq.name, wideName, "extrude")) {
        const ProError st = ProModelitemNameSet(feature, wideName);
        if (st != PRO_TK_NO_ERROR)
            ZLOG_WARN(
                "[extrude] 特征重命名失败 id=%s name=%s ProModelitemNameSet=%d（-22=PRO_TK_INVALID_NAME），将沿用 Creo 默认名",
                rq.id.c_str(), rq.name.c_str(), st);
    }
    BringWindowForward();
    ZLOG_DEBUG("✅ 拉伸成功：%s", rq.name.c_str());
    // The name is read back because setting it may have failed and left Creo's own. featureNameMap
    // should hold the name that the model carries; the node's name is the fallback when the read
    // fails or gives an empty one.
    ProName carried = {0};
    if (ProModelitemNameGet(feature, carried) == PRO_TK_NO_ERROR && carried[0])
        featureNameMap[rq.id] = WideCStrToUtf8(carried);
    else featureNameMap[rq.id] = rq.name;
}

// Whether the node's feature is registered and regenerates (status 0); its id in *featId when registered.
bool RegisteredFeatureActive(ProSolid solid, const std::string& id, int* featId) {
    auto it = featureMap.find(id);
    if (it == featureMap.end()) return false;
    *featId = it->second;
    ProFeature f{};
    int st = -1;
    return ProFeatureInit(solid, it->second, &f) == PRO_TK_NO_ERROR &&
           ProFeatureStatusGet(&f, &st) == PRO_TK_NO_ERROR && st == 0;
}

// A dead "untilFace" extrude built again with REF depths, which let the kernel extend the faces.
void RebuildUntilFaceAsReference(const json& node, ProMdl* part, const ExtrudeRetry& retry, const ExtrudeRequest& rq) {
    // A copy with one flag changed, so the other retry settings carry over. In the nested build
    // the flag picks the REF depth types and also makes RecoverDeadExtrude return early, which
    // keeps this recursion to one level.
    ExtrudeRetry extend = retry;
    extend.untilExtend = true;
    BuildExtrude(node, part, extend);
    int rebuiltId = -1;
    // BuildExtrude returns nothing, so success is judged by what it registered under the same node
    // id. This works because the dead feature's entry was erased before this function was called.
    if (RegisteredFeatureActive(rq.solid, rq.id, &rebuiltId)) {
        const std::string reason =
            "extrudeType=\"untilFace\" 按 UNTIL 型深度再生不出来（参考面被前序特征裁掉一段，UNTIL 要求实际覆盖），已改按 REF 型（\"至选定项\"，允许内核延展该面）重建成功。几何仍以该参考面为界，无兜底数值";
        PushWarning(rq.label, reason).featId = rebuiltId;
        ZLOG_WARN("[extrude] %s id=%s", reason.c_str(), rq.id.c_str());
    } else {
        const std::string reason =
            "extrudeType=\"untilFace\" 按 UNTIL 型再生不出来，换 REF 型（允许延展参考面）重试也失败 —— 死特征已删除，产出缺这块几何";
        PushWarning(rq.label, reason);
        ZLOG_ERROR("[extrude] %s id=%s", reason.c_str(), rq.id.c_str());
    }
}

// A feature that does not regenerate makes no geometry and is deleted; an "untilNext" node goes up the rescue
// ladder, an "untilFace" node is built again on extendable faces, any other says what it lost. A rebuild on
// extendable faces that is dead again stops here.
void RecoverDeadExtrude(const json& node, ProMdl* part, const ExtrudeRetry& retry, const ExtrudeRequest& rq,
                        const std::string& sketchId, int featId, int status) {
    // Deletion and both erasures come before any rebuild. A new build registers under the same id,
    // and the code around it takes an entry in featureMap as proof of success, so a stale one
    // would pass a dead feature off as built.
    const int deleted = DeleteFeatureById(rq.solid, featId);
    featureMap.erase(rq.id);
    featureNameMap.erase(rq.id);
    ZLOG_ERROR(
        "[extrude] 拉伸建成但 ProFeatStatus=%d（0=ACTIVE 6=UNREGENERATED）—— 不产生几何，死特征已删除（featId=%d delete=%d）id=%s name=%s",
        status, featId, deleted, rq.id.c_str(), rq.name.c_str());
    // No warning is pushed here: RebuildUntilFaceAsReference, which started this attempt, finds no
    // active feature and reports the loss.
    if (retry.untilExtend) return;
    // Tested before "untilFace", so a node with one side of each kind goes to the rescue ladder
    // and is not rebuilt on extendable faces.
    if (rq.type1 == "untilNext" || rq.type2 == "untilNext") {
        RescueUntilNextExtrude(node, part, rq.id, rq.name, sketchId, rq.type1 == "untilNext", rq.type2 == "untilNext",
                               retry);
        return;
    }
    if (rq.type1 == "untilFace" || rq.type2 == "untilFace") {
        RebuildUntilFaceAsReference(node, part, retry, rq);
        return;
    }
    const std::string reason = StringPrintf(
        "拉伸创建返回 0 但特征再生不出来（ProFeatStatus=%d，不产生几何）—— 死特征已删除，产出缺这块几何（此前的行为是留一条死特征且回执一个字不提）",
        status);
    PushWarning(rq.label, reason);
    ZLOG_ERROR("[extrude] %s id=%s", reason.c_str(), rq.id.c_str());
}

}  // namespace

// resolved matters for the two until types alone. A point side that was converted arrives here as
// "blindHole" and passes on the first line; an unknown word, "untilPart" among them, is refused.
bool IsSupportedDepthType(const std::string& type, bool resolved) {
    if (type == "blindHole" || type == "throughAll" || type == "symmetry" || type == "untilNext") return true;
    if (type == "untilFace" || type == "untilPoint") return resolved;
    return false;
}

namespace {
// A running total that this code does not reset. It grows by the entities that
// CollectProfileGeometries copies, so an answer taken from the last check adds nothing to it.
long profileEntitiesCollected = 0;
// The geometries last checked for an open section, with the answer: the cuts of one sketch ask it again and
// again of the very same entities.
struct LastOpenProfileCheck {
    // False until the first check is stored, so the initial null geometries are not taken for a
    // real answer. One entry is kept, and a different sketch replaces it. The state is shared and
    // has no lock, so calls must not overlap on several threads.
    bool known = false;
    json geometries;
    bool open = false;
};
LastOpenProfileCheck lastOpenProfileCheck;
}  // namespace

bool IsOpenProfile(const json& sketchNode) {
    const json* geometries = nullptr;
    if (sketchNode.is_object()) {
        const auto g = sketchNode.find("geometries");
        if (g != sketchNode.end() && g->is_array()) geometries = &*g;
    }
    LastOpenProfileCheck& last = lastOpenProfileCheck;
    // Compares the geometries by value and not by sketch id, so an edited or replaced sketch is
    // worked out afresh. A node without a geometry array is neither looked up nor stored.
    if (geometries && last.known && last.geometries == *geometries) return last.open;
    ClosedLoopList loops;
    // A failed extraction counts as open, just like an empty list of loops. A sketch with no
    // buildable entity is therefore open.
    const bool open = !ExtractClosedLoops(CollectProfileGeometries(sketchNode), loops) || loops.empty();
    if (geometries) last = {true, *geometries, open};
    return open;
}

long ProfileEntitiesCollected() { return profileEntitiesCollected; }

// Gives an independent copy in the original order, without the entities that IsBuildableEntity
// refuses. A node of the wrong shape gives an empty array, so callers need not test for null.
json CollectProfileGeometries(const json& sketchNode) {
    json out = json::array();
    if (!sketchNode.is_object()) return out;
    auto g = sketchNode.find("geometries");
    if (g == sketchNode.end() || !g->is_array()) return out;
    for (const json& e : *g)
        if (IsBuildableEntity(e)) out.push_back(e);
    profileEntitiesCollected += static_cast<long>(out.size());
    return out;
}

// Accepts a null pointer as well as a null handle, so the destructor can call it whether or not
// the sides were resolved.
void FreeUntilSelections(ProSelection* side1, ProSelection* side2) {
    if (side1 && *side1) ProSelectionFree(side1);
    if (side2 && *side2) ProSelectionFree(side2);
}

// Folds the point into the existing limits, so an empty box must start with its minimum above its
// maximum. A box from 0 to 2 in x that gets x = 5 then runs from 0 to 5. count tells an empty box
// from one that holds a single point.
void ExtendBox2(Box2& box, double x, double y) {
    ++box.count;
    box.minX = std::min(box.minX, x);
    box.maxX = std::max(box.maxX, x);
    box.minY = std::min(box.minY, y);
    box.maxY = std::max(box.maxY, y);
}

// Takes both [x, y] and {"x", "y"}, and ignores further coordinates. A point of another shape or
// with non-numbers is dropped without raising count.
void ExtendBox2FromPoint(Box2& box, const json& point) {
    if (point.is_array() && point.size() >= 2 && point[0].is_number() && point[1].is_number()) {
        ExtendBox2(box, point[0].get<double>(), point[1].get<double>());
    } else if (point.is_object()) {
        auto x = point.find("x");
        auto y = point.find("y");
        if (x != point.end() && y != point.end() && x->is_number() && y->is_number())
            ExtendBox2(box, x->get<double>(), y->get<double>());
    }
}

void BuildExtrude(const json& node, ProMdl* part) { BuildExtrude(node, part, ExtrudeRetry()); }

void BuildExtrude(const json& node, ProMdl* part, const ExtrudeRetry& retry) {
    ExtrudeRequest rq;
    if (!ReadExtrudeRequest(node, part, &rq)) return;
    // Declared before the first reference is resolved, so the handles gathered below are freed on
    // every return. It also stays alive through the recovery at the end.
    BuildResources res;
    if (!ResolveUntilSides(node, rq, res)) return;
    DepthPlan plan;
    if (!PlanExtrudeDepth(rq, retry.untilExtend, &plan)) return;
    if (!CheckBoolType(rq.boolType, "extrude", rq.id)) return;
    // Derived once CheckBoolType has accepted the word, and before CutFindsMaterial,
    // SelectProfileSketch and WriteExtrudeTree, which all read it.
    rq.cut = rq.boolType == "remove";
    if (!CutFindsMaterial(rq)) return;

    std::string sketchId;
    bool flipped = false;
    if (!ChooseSketchAndGrowthSide(node, rq, &sketchId, &flipped)) return;
    if (!SelectProfileSketch(rq, part, retry, &sketchId, res)) return;
    if (!WriteExtrudeTree(rq, plan, sketchId, flipped, res)) return;

    ProFeature feature{};
    if (!CreateExtrudeFeature(node, part, retry, rq, sketchId, res, &feature)) return;
    RegisterExtrude(rq, plan, &feature);
    int status = 0;
    // A status that cannot be read is not taken as a failure: the feature stays registered.
    // Recovery, which deletes the feature, starts only from a nonzero status that was really read.
    if (ProFeatureStatusGet(&feature, &status) != PRO_TK_NO_ERROR || status == 0) return;
    RecoverDeadExtrude(node, part, retry, rq, sketchId, feature.id, status);
}

}  // namespace zelto
