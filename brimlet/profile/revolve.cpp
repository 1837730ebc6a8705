/*
 * Builds one "rotate" JSON node into a Creo revolve feature. BuildRotate reads the node into a
 * request, resolves the axis, selects the sketch feature made earlier, writes an element tree,
 * creates the feature from it and then registers it. Creation has two routes, chosen by a switch:
 * an incomplete feature whose own section is filled from a copy of the sketch and then redefined,
 * or a single call whose section refers to the sketch. The node's sketch must already be in
 * featureDataMap and be findable as a feature, while featureMap and featureNameMap are written
 * only after creation succeeds. A step that fails returns false and ends the node there.
 */
#include "brimlet/profile/revolve.h"

#include <cmath>
#include <vector>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/section_tree.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/profile/extrude_lookup.h"
#include "brimlet/refs/datum.h"
#include "brimlet/sketch/sketch_dump.h"
#include "brimlet/sketch/sketch_section.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/ref_parse.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

// Writes to the log itself only when no feature id is given. A caller that passes a real id, as
// RegisterRevolve does, has to log its own line, or the reason is found only in the pushed
// warning.
void PushRotateWarning(const std::string& label, const std::string& id, const std::string& reason,
                       std::int64_t featId = -1) {
    PushFeatureWarning(label, "rotate", reason, kNoteWarning, featId);
    if (featId < 0) ZLOG_ERROR("[rotate] %s id=%s", reason.c_str(), id.c_str());
}

// Fills the angle compound of a new tree from the scheme. The FROM value is left out unless the
// scheme carries one. With twoDirection, angle1=90 and angle2=30, TO_VAL gets 90 and FROM_VAL gets
// 30; with oneDirection and angle1=90, only TO_VAL is written, beside the two types.
void WriteAnglesAtCreation(ProElement root, const RevolveAngleScheme& s) {
    ProElement angle = AddCheckedCompound(root, PRO_E_REV_ANGLE);
    if (!angle) return;
    if (ProElement from = AddCheckedCompound(angle, PRO_E_REV_ANGLE_FROM)) {
        AddCheckedInt(from, PRO_E_REV_ANGLE_FROM_TYPE, s.fromType);
        if (s.fromHasValue) AddCheckedDouble(from, PRO_E_REV_ANGLE_FROM_VAL, s.fromValue);
    }
    if (ProElement to = AddCheckedCompound(angle, PRO_E_REV_ANGLE_TO)) {
        AddCheckedInt(to, PRO_E_REV_ANGLE_TO_TYPE, s.toType);
        AddCheckedDouble(to, PRO_E_REV_ANGLE_TO_VAL, s.toValue);
    }
}

// Puts the angles into the tree extracted from the incomplete feature, just before it is
// redefined. That tree may lack elements that were written at creation, so a missing value is
// added under its parent compound, while one that is present is overwritten. Problems end in a
// warning, not in a stop, and the redefine goes ahead with whatever the tree then holds.
void WriteAnglesBack(ProElement tree, const RevolveAngleScheme& s, const std::string& id) {
    ProElement e = nullptr;
    const ProError toType = ElementAtPath(tree, {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_TO, PRO_E_REV_ANGLE_TO_TYPE}, &e);
    if (toType == PRO_TK_NO_ERROR) ProElementIntegerSet(e, s.toType);
    ProError toVal = ElementAtPath(tree, {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_TO, PRO_E_REV_ANGLE_TO_VAL}, &e);
    if (toVal == PRO_TK_NO_ERROR) {
        ProElementDoubleSet(e, s.toValue);
    } else if (ElementAtPath(tree, {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_TO}, &e) == PRO_TK_NO_ERROR) {
        // Passing toVal lets the outcome of the add replace the failed lookup, so a value that was
        // absent but could be added does not raise the warning below.
        AddCheckedDouble(e, PRO_E_REV_ANGLE_TO_VAL, s.toValue, &toVal);
    }
    ProError from = ElementAtPath(tree, {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_FROM, PRO_E_REV_ANGLE_FROM_TYPE}, &e);
    if (from == PRO_TK_NO_ERROR) ProElementIntegerSet(e, s.fromType);
    // Schemes without a FROM value skip this whole block, and a missing FROM_VAL element is then
    // no error.
    if (s.fromHasValue) {
        if (ElementAtPath(tree, {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_FROM, PRO_E_REV_ANGLE_FROM_VAL}, &e) ==
            PRO_TK_NO_ERROR)
            ProElementDoubleSet(e, s.fromValue);
        else if (ElementAtPath(tree, {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_FROM}, &e) == PRO_TK_NO_ERROR)
            AddCheckedDouble(e, PRO_E_REV_ANGLE_FROM_VAL, s.fromValue, &from);
    }
    ZLOG_INFO("[rotate] 角度回写进抽出的树：TO_TYPE=%d TO_VAL=%d FROM=%d -> 方案=%s TO_ANG=%.6f id=%s", toType, toVal,
              from, s.schemeText.c_str(), s.toValue, id.c_str());
    // Zero is PRO_TK_NO_ERROR. The id also stands in as the label, because this function is not
    // given the node's name.
    if (toType != 0 || toVal != 0 || from != 0)
        PushRotateWarning(
            id, id,
            StringPrintf(
                "旋转角度回写失败（TO_TYPE=%d、TO_VAL=%d、FROM=%d），本特征会按 Creo默认的整圈 360 度生成 —— 若 JSON 要求的是 %.6f 度（方案 %s），几何就是错的",
                toType, toVal, from, s.toValue, s.schemeText.c_str()));
}

// A stop that the node would otherwise only log: the reply still says that the node left nothing.
void FailLogged(const std::string& label, const std::string& line) {
    ZLOG_ERROR("%s", line.c_str());
    PushFeatureWarning(label, "rotate", line, kFailedWarning);
}

// Owns the toolkit handles of one node and frees whichever were obtained, so the steps can return
// early without cleaning up. Pass it by reference: the implicit copy would hold the same handles
// and free them a second time.
struct RotateResources {
    ProSelection sketchSel = nullptr;
    ProSelection modelSel = nullptr;
    ProElement tree = nullptr;
    int* options = nullptr;
    ~RotateResources() {
        // The options are a toolkit array, which has to go back through ProArrayFree and not
        // through delete or free.
        if (options) ProArrayFree(reinterpret_cast<ProArray*>(&options));
        if (tree) ProElementFree(&tree);
        if (sketchSel) ProSelectionFree(&sketchSel);
        if (modelSel) ProSelectionFree(&modelSel);
    }
};

// What the node asks for, read once: names, the profile sketch and its node, the angle scheme, cut or not.
struct RotateRequest {
    std::string id, name, label, sketchId, sketchFeatureName, sketchName;
    ProMdl* part = nullptr;
    // The solid that part points to, or null when no part was passed in.
    ProSolid solid = nullptr;
    // Points into the featureDataMap entry and is not a copy, so that entry must stay in place for
    // as long as the request is used.
    const json* sketchNode = nullptr;
    RevolveAngleScheme angles;
    bool cut = false;
};

// The node's names, sketch, angles and boolean kind; false (with the warning) when the node is refused.
bool ReadRotateRequest(const json& node, ProMdl* part, RotateRequest* rq) {
    rq->id = JsonGetStringOr(node, "id", "?");
    rq->name = JsonGetStringOr(node, "name", "");
    // Warnings carry the node's name where it has one and fall back to the id.
    rq->label = rq->name.empty() ? rq->id : rq->name;
    rq->part = part;
    rq->solid = part ? *part : nullptr;
    const std::string& id = rq->id;
    // Only the first entry of sketchIds is used; further ones are not looked at.
    if (!JsonArrayStringAt(node, "sketchIds", 0, &rq->sketchId)) {
        WarnMissingUpstreamKey("rotate", id, rq->name, "sketchIds", "（旋转没有截面可用）");
        return false;
    }
    rq->sketchFeatureName = SketchFeatureNameRegistry[rq->sketchId];
    auto stored = featureDataMap.find(rq->sketchId);
    if (stored == featureDataMap.end()) {
        FailLogged(rq->label, StringPrintf("[rotate] 找不到草图节点的 JSON id=%s sketchId=%s —— 放弃本节点", id.c_str(),
                                           rq->sketchId.c_str()));
        return false;
    }
    rq->sketchNode = &stored->second;
    rq->sketchName = JsonGetStringOr(*rq->sketchNode, "name", "");

    // WorkOutRevolveAngles pushes its own warning when it refuses, so nothing is added here.
    if (!WorkOutRevolveAngles(node, id, rq->name, &rq->angles)) return false;
    const std::string boolType = JsonGetStringOr(node, "boolType", "add");
    if (!CheckBoolType(boolType, "rotate", id)) return false;
    // A missing boolType counts as "add". Only "remove" makes a cut; another value that passes the
    // check above is built as added material.
    rq->cut = boolType == "remove";
    if (JsonFindField(node, "contrary"))
        ZLOG_WARN(
            "[rotate] id=%s 带着 contrary 字段，但 DSL §3.2 的 rotate 没有它 —— **已忽略**（生长侧只看 rotateType + angle1/angle2）",
            id.c_str());
    return true;
}

// The revolve axis from "rotateAxis" as the section's centre line wants it ({x,y,z,dx,dy,dz} and its end
// point "e" when known); false (with the warning) when no axis with a position comes out of it.
bool ResolveRotateAxis(const json& node, const RotateRequest& rq, json* axisJson) {
    const std::string& id = rq.id;
    const std::string& label = rq.label;
    ResolvedAxis axis;
    const json* rotateAxis = JsonFindField(node, "rotateAxis");
    // Both cases below end in refusal. Looking for pointRef only decides which reason the warning
    // gives.
    if (!rotateAxis) {
        // The axis from point and direction references belongs to the body operations, which this engine
        // does not have yet.
        const std::string err = JsonFindField(node, "pointRef")
                                    ? "pointRef + directionRef 合成轴（AxisFromPointRefDirectionRef）本构建里还没有"
                                    : "pointRef 缺失";
        PushRotateWarning(
            label, id,
            "既没有 rotateAxis，pointRef + directionRef 也合不出轴（" + err + "）—— 放弃本节点，产出里缺这块几何");
        return false;
    }
    // A bare array gives a direction without a position, and assuming the origin would change the
    // radii. A profile point at x=30 turned about a parallel axis at x=10 sweeps a radius of 20,
    // but about the origin it would sweep 30.
    if (rotateAxis->is_array()) {
        PushRotateWarning(
            label, id,
            "rotateAxis 只给了一个方向向量（AxisRef 的裸数组形式），没有轴心位置 —— 旋转轴定不下来，放弃本节点。不按\"过世界原点\"兜底：轴心差一个平移，转出来的半径整个不同，那会产出一个不报错但料完全不对的模型");
        ZLOG_INFO("[rotate] id=%s 的 rotateAxis 是裸数组（已废弃形态：V2.1 §1.2.2 已删除、平台新包不认）", id.c_str());
        return false;
    }
    std::string axisError;
    if (ResolveAxisRef(g_v2doc, *rotateAxis, &axis, id + ".rotateAxis", &axisError) != kAxisResolved) {
        PushRotateWarning(label, id, "rotateAxis 解析不出可用的轴（" + axisError + "）—— 放弃本节点，产出里缺这块几何");
        return false;
    }
    // A resolved axis can still lack a point, so the status checked above is not enough. Past this
    // test, axis.point can be relied on for the centre line.
    if (!axis.hasPoint) {
        PushRotateWarning(
            label, id,
            "rotateAxis 是一条圆/圆弧边（用 axisDir 定向），但选择器没给 center —— 轴心定不下来，放弃本节点。半根轴（只有方向没有位置）会把料转到别处去，比没有更危险");
        return false;
    }
    // This block only logs. The point and direction passed on are the same whatever the edge type,
    // so a curved edge that is neither arc nor circle still goes through as a straight axis, with
    // a warning.
    if (axis.kind == kAxisRefTopoEdge) {
        const std::string& t = axis.edgeType;
        if (t == "arc" || t == "circle")
            ZLOG_INFO(
                "[rotate] id=%s 的 rotateAxis 是 type=\"%s\" 的圆/圆弧边 —— 按 axisDir 定向、过 center（§1.2.6 的「当轴用时的轴向」）",
                id.c_str(), t.c_str());
        else if (t != "line")
            ZLOG_WARN(
                "[rotate] id=%s 的 rotateAxis 是一条 type=\"%s\" 的边（不是直线），这里按它的 midPt+direction 当直轴用 —— 曲边当轴本身就没有定义，若几何不对就是这条",
                id.c_str(), t.c_str());
    }
    ZLOG_INFO("[rotate] 旋转轴 id=%s：P=(%.4f,%.4f,%.4f) d=(%.4f,%.4f,%.4f)（毫米/单位向量）", id.c_str(),
              axis.point[0], axis.point[1], axis.point[2], axis.direction[0], axis.direction[1], axis.direction[2]);
    *axisJson = {{"x", axis.point[0]},      {"y", axis.point[1]},      {"z", axis.point[2]},
                 {"dx", axis.direction[0]}, {"dy", axis.direction[1]}, {"dz", axis.direction[2]}};
    // The key "e" is present only when the end point is known, so code reading this JSON must
    // treat it as optional.
    if (axis.hasEndPoint) (*axisJson)["e"] = json::array({axis.endPoint[0], axis.endPoint[1], axis.endPoint[2]});
    return true;
}

// The earlier sketch feature and its selection; false (with the failure) when either cannot be had.
bool SelectRotateSketch(const RotateRequest& rq, ProFeature* sketchFeature, RotateResources& res) {
    // The lookup gets both the map of sketch features made in this run and the feature's
    // registered name, and it fills sketchFeature, which the later steps use for its id.
    if (ResolvePriorFeature(rq.solid, rq.sketchId, sketchFeatureMap, rq.sketchFeatureName, sketchFeature, "rotate") !=
        PRO_TK_NO_ERROR) {
        const std::string line =
            StringPrintf("[rotate] 找不到要旋转的草图 id=%s sketchId=%s name=%s —— 放弃本节点（旋转体不会被创建）",
                         rq.id.c_str(), rq.sketchId.c_str(), rq.sketchFeatureName.c_str());
        FailLogged(rq.label, line);
        return false;
    }
    // The selection goes straight into res, so it is freed even if a later step fails. It is
    // allocated for both routes, though only the one that refers to the sketch turns it into a
    // reference.
    if (const ProError st = ProSelectionAlloc(nullptr, sketchFeature, &res.sketchSel); st != PRO_TK_NO_ERROR) {
        FailLogged(rq.label, StringPrintf("[rotate] 草图 ProSelectionAlloc=%d id=%s —— 放弃本节点", st, rq.id.c_str()));
        return false;
    }
    return true;
}

// The switches of "zelto_rev_tree_skip.txt": elements left out of the tree, "oldapi" for the creation that
// refers to the sketch, "nocenterline" for a section without the axis.
struct RevTreeSwitches {
    // The comma-separated list as read from the file, kept whole so that has() can test any token
    // later.
    std::string skip;
    // Decides two things that must agree: which kind of section WriteRevolveTree writes, and which
    // creation BuildRotate runs on it.
    bool oldApi = false;
    bool has(const char* token) const { return CommaListContains(skip, token); }
};

RevTreeSwitches ReadRevTreeSwitches(const std::string& id) {
    RevTreeSwitches sw;
    sw.skip = ReadRevTreeSkipFile();
    sw.oldApi = sw.has("oldapi");
    // Used for the log only: a listed token prints as skipped, one that is not listed as added.
    auto flag = [&](const char* token) { return sw.has(token) ? "跳过" : "加"; };
    ZLOG_INFO("[rotate] 创建路径=%s（写 oldapi 切到原始 ProFeatureWithoptionsCreate+PRO_E_SEC_USE_SKETCH）id=%s",
              sw.oldApi ? "oldapi(原始:引用草图)" : "默认(新:sketch_array 复制草图)", id.c_str());
    ZLOG_INFO(
        "[rotate] 旋转树元素开关 zelto_rev_tree_skip.txt=\"%s\"（空=全部都加） 本次：material=%s thin=%s angle=%s section=%s dir=%s axisopt=%s axis=%s id=%s",
        sw.skip.c_str(), flag("material"), flag("thin"), flag("angle"), flag("section"), flag("dir"), flag("axisopt"),
        flag("axis"), id.c_str());
    return sw;
}

// The section set up on the sketch's plane, for a section of the revolve's own; false (with the failure)
// when the plane is not in the model.
bool WriteSectionOnSketchPlane(const RotateRequest& rq, ProElement section) {
    const json& sketchNode = *rq.sketchNode;
    // A sketch without a matrix passes a null JSON value on, so the missing key does not throw
    // here.
    const json matrix = SketchMatrixToMm(sketchNode.contains("matrix") ? sketchNode["matrix"] : json());
    ProName planeName = {0};
    // A failure is only logged at this point. The lookup by name that follows decides whether the
    // node goes on.
    if (!GetPlaneNameFromMatrix(rq.part, matrix, rq.sketchName, planeName))
        ZLOG_ERROR("[rotate] 草图 %s 的 matrix 不可用，建不出草绘平面 id=%s", rq.sketchId.c_str(), rq.id.c_str());
    ProModelitem planeItem{};
    // Datum planes are surfaces to the toolkit, hence PRO_SURFACE for the type. The lookup turns
    // the name into the model item that the section setup needs.
    const ProError byName = ProModelitemByNameInit(rq.solid, PRO_SURFACE, planeName, &planeItem);
    ZLOG_INFO("[rotate] 草绘平面按名查找 status=%d name=%s id=%s", byName, WideCStrToUtf8(planeName).c_str(),
              rq.id.c_str());
    if (byName != PRO_TK_NO_ERROR) {
        FailLogged(rq.label, StringPrintf("[rotate] 找不到草绘平面 id=%s name=%s —— 放弃本节点", rq.id.c_str(),
                                          WideCStrToUtf8(planeName).c_str()));
        return false;
    }
    AddSectionSetupPlane(section, planeItem, 1);
    ZLOG_INFO("[rotate] PRO_E_STD_SECTION 已按真实树填好（SETUP_PLANE + VIEW_DIR + ORIENT_DIR）id=%s", rq.id.c_str());
    return true;
}

// The section that refers to the sketch itself; false (with the failure) without the sketch's reference.
bool WriteSectionUsingSketch(const RotateRequest& rq, const ProFeature& sketchFeature, ProElement section,
                             RotateResources& res) {
    ProReference ref = nullptr;
    const ProError st = ProSelectionToReference(res.sketchSel, &ref);
    // The status and the pointer are both tested, so a call that reports success but yields no
    // reference stops here as well.
    if (st != PRO_TK_NO_ERROR || !ref) {
        FailLogged(rq.label,
                   StringPrintf("[rotate][oldapi] ProSelectionToReference=%d id=%s —— 放弃本节点", st, rq.id.c_str()));
        return false;
    }
    // Keeps the reference held to the end of the function, past its use in AddUseSketchElement.
    HeldReference held(ref);
    AddUseSketchElement(section, ref);
    ZLOG_INFO("[rotate][oldapi] 已挂 PRO_E_SEC_USE_SKETCH（引用草图 featId=%d）id=%s", sketchFeature.id, rq.id.c_str());
    return true;
}

// The revolve's element tree, less the elements the switches skip: kind, material, the material side a cut
// is asked to keep, angles, section, direction, axis option. False when it cannot be made (a failure is
// reported where the node says why).
bool WriteRevolveTree(const RotateRequest& rq, const RevTreeSwitches& sw, const RevolveOptions& options,
                      const ProFeature& sketchFeature, RotateResources& res) {
    // The root is stored in res at once, so a tree left half built by a later failure is still
    // freed.
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &res.tree) != PRO_TK_NO_ERROR || !res.tree) return false;
    ProElement root = res.tree;
    AddCheckedInt(root, PRO_E_FEATURE_FORM, PRO_REVOLVE);
    // Stays a protrusion for cuts too. What tells a cut from added material is
    // PRO_E_REMOVE_MATERIAL below, so skipping "material" drops that distinction.
    AddCheckedInt(root, PRO_E_EXT_SURF_CUT_SOLID_TYPE, PRO_FEAT_PROTRUSION);
    if (!sw.has("material"))
        AddCheckedInt(root, PRO_E_REMOVE_MATERIAL, rq.cut ? PRO_REV_MATERIAL_REMOVE : PRO_REV_MATERIAL_ADD);
    if (!sw.has("thin")) AddCheckedInt(root, PRO_E_FEAT_FORM_IS_THIN, 0);
    // Zero leaves the side element out of the tree. For a cut, 2 is written as 2 and any other
    // nonzero value as 1, so 1 gives 1 and 5 would also give 1. Added material ignores the option.
    if (rq.cut && options.cutMaterialSide != 0) {
        AddCheckedInt(root, PRO_E_STD_MATRLSIDE, options.cutMaterialSide == 2 ? 2 : 1);
        ZLOG_INFO("[rotate] 减料的材料侧 PRO_E_STD_MATRLSIDE=%d（求交的原生形态）id=%s", options.cutMaterialSide,
                  rq.id.c_str());
    }
    if (!sw.has("angle")) WriteAnglesAtCreation(root, rq.angles);
    if (!sw.has("section")) {
        ProElement section = AddCheckedCompound(root, PRO_E_STD_SECTION);
        // The two section forms are not interchangeable: one only sets up a plane and expects its
        // entities later, the other is complete through its reference to the sketch.
        const bool written = sw.oldApi ? WriteSectionUsingSketch(rq, sketchFeature, section, res)
                                       : WriteSectionOnSketchPlane(rq, section);
        if (!written) return false;
    } else if (sw.oldApi) {
        ZLOG_WARN("[rotate][oldapi] section 被 skip 了，PRO_E_SEC_USE_SKETCH 无处可挂 id=%s", rq.id.c_str());
    }
    if (!sw.has("dir")) AddCheckedInt(root, PRO_E_STD_DIRECTION, -1);
    if (!sw.has("axisopt")) AddCheckedInt(root, PRO_E_REVOLVE_AXIS_OPT, 1);
    return true;
}

// The model selection and the options array; false when the earlier feature is no sketched datum curve
// (with the failure) or the array cannot be had.
bool PrepareRevolveCreation(const RotateRequest& rq, const ProFeature& sketchFeature, RotateResources& res) {
    ProModelitem modelItem{};
    ProMdlToModelitem(rq.solid, &modelItem);
    ProSelectionAlloc(nullptr, &modelItem, &res.modelSel);
    // Checked before anything is created, because a feature of another kind would otherwise
    // surface only as a bare abort status from the creation call.
    if (!CheckFeatureIsDatumCurve(rq.solid, sketchFeature.id, "rotate", rq.id)) {
        FailLogged(
            rq.label,
            StringPrintf(
                "[rotate] 拿到的前序特征不是草绘基准曲线 id=%s sketchId=%s featId=%d —— 放弃本节点（继续下去必然 -25 PRO_TK_ABORT）",
                rq.id.c_str(), rq.sketchId.c_str(), sketchFeature.id));
        return false;
    }
    // Room for a single option. The slot is written by the creation routes before each toolkit
    // call that takes it, so its content does not matter yet.
    return ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&res.options)) == PRO_TK_NO_ERROR &&
           res.options;
}

// The revolve's own section filled from a copy of the sketch, with the axis as its centre line unless the
// switches say "nocenterline".
void FillRevolveSection(const RotateRequest& rq, const RevTreeSwitches& sw, const json& axisJson, ProSection section) {
    const std::string& id = rq.id;
    ZLOG_INFO("[rotate] 取得旋转自有 ProSection=%p id=%s", static_cast<void*>(section), id.c_str());
    // Intent Manager is off while entities are added, so that it does not add constraints or
    // dimensions of its own, and goes back on at the end. There is no return in between; one added
    // later would have to restore the mode first.
    ProSectionIntentManagerModeSet(section, PRO_B_FALSE);
    const bool noCenterLine = sw.has("nocenterline");
    if (noCenterLine) ZLOG_WARN("[rotate] nocenterline：本次不往旋转截面加中心线 id=%s", id.c_str());
    // FillSection works on a copy, so the node stored in featureDataMap stays as it was for other
    // users of the same sketch.
    json sketchCopy = *rq.sketchNode;
    bool frameApplied = false;
    // A null axis pointer is how "nocenterline" reaches FillSection; otherwise the resolved axis
    // goes in as the section's centre line.
    const int filled =
        FillSection(section, sketchCopy, id, nullptr, &frameApplied, nullptr, noCenterLine ? nullptr : &axisJson, true);
    ZLOG_INFO("[rotate] 填充旋转截面图元 status=%d id=%s", filled, id.c_str());
    int* ids = nullptr;
    int count = 0;
    // The toolkit allocates the id array and the caller has to free it. Only the count is used,
    // for the log.
    if (ProSectionEntityIdsGet(section, &ids, &count) == PRO_TK_NO_ERROR) {
        ZLOG_INFO("[rotate] 旋转截面现有实体数=%d id=%s", count, id.c_str());
        ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    }
    ProSectionIntentManagerModeSet(section, PRO_B_TRUE);
}

// Created incomplete, its own section filled, the angles written back and redefined; false (with the
// failure) when a step fails.
bool CreateRevolveWithOwnSection(const RotateRequest& rq, const RevTreeSwitches& sw, const json& axisJson,
                                 RotateResources& res, ProFeature* feature) {
    const std::string& id = rq.id;
    ProErrorlist errors{};
    // The tree so far has a section with a plane but no entities, which cannot make a complete
    // feature. The incomplete option lets Creo create it anyway, and that gives the revolve a
    // section of its own to draw in.
    res.options[0] = PRO_FEAT_CR_INCOMPLETE_FEAT;
    ZLOG_INFO(
        "[rotate] 即将创建旋转特征 id=%s sketchId=%s angle=%.6f contrary=%d 路径=不完整特征+自有截面(PRO_FEAT_CR_INCOMPLETE_FEAT)",
        id.c_str(), rq.sketchId.c_str(), rq.angles.toValue, 0);
    const ProError st = ProFeatureWithoptionsCreate(res.modelSel, res.tree, res.options, 128, feature, &errors);
    ZLOG_INFO("[rotate] 不完整特征创建 status=%d id=%s", st, id.c_str());
    DumpFeatureErrorList(errors, "rotate/incomplete", id);
    if (st != PRO_TK_NO_ERROR) {
        FailLogged(rq.label, StringPrintf("[rotate] 不完整旋转特征创建失败 id=%s name=%s status=%d —— 模型不会有实体",
                                          id.c_str(), rq.name.c_str(), st));
        return false;
    }
    ProElement raw = nullptr;
    // The tree has to be extracted again from the new feature, since res.tree was built by hand
    // and does not hold the section that Creo made for it.
    const ProError ex = ProFeatureElemtreeExtract(feature, nullptr, 0, &raw);
    ZLOG_INFO("[rotate] 抽取元素树 status=%d id=%s", ex, id.c_str());
    if (ex != PRO_TK_NO_ERROR || !raw) {
        FailLogged(rq.label, StringPrintf("[rotate] 抽取元素树失败 id=%s status=%d —— 放弃本节点", id.c_str(), ex));
        return false;
    }
    // Takes over the raw tree once it is known to be valid, so the returns below need no cleanup
    // of their own.
    HeldElement tree(raw);
    // Follows the path from the standard section down to its sketcher element, where the feature's
    // ProSection is kept.
    const OwnSectionLookup own = FindOwnSection(tree.get(), {PRO_E_STD_SECTION, PRO_E_SKETCHER});
    ZLOG_INFO("[rotate] 取 PRO_E_SKETCHER 元素 status=%d id=%s", own.element, id.c_str());
    if (!own.found()) {
        FailLogged(
            rq.label,
            StringPrintf(
                "[rotate] 取不到旋转自己的 ProSection id=%s status=%d section=%p —— 放弃本节点（说明 PRO_E_STD_SECTION 仍未被 Creo 认作完整的草绘截面）",
                id.c_str(), own.status(), static_cast<void*>(own.section)));
        return false;
    }
    // Section and angles are both edited in the extracted tree, and neither reaches the feature
    // until the redefine below. Both edits must therefore come before that call.
    FillRevolveSection(rq, sw, axisJson, own.section);
    WriteAnglesBack(tree.get(), rq.angles, id);
    // The incomplete option from the first call is still in the slot and has to be cleared,
    // because this call is meant to finish the feature.
    res.options[0] = PRO_FEAT_CR_NO_OPTS;
    const ProError rd = ProFeatureWithoptionsRedefine(nullptr, feature, tree.get(), res.options, 128, &errors);
    ZLOG_INFO("[rotate] 重定义 ProFeatureWithoptionsRedefine=%d id=%s", rd, id.c_str());
    DumpFeatureErrorList(errors, "rotate/redefine", id);
    // The section in own came out of this tree, so it must not be used after this point.
    tree.reset();
    if (rd != PRO_TK_NO_ERROR) {
        FailLogged(rq.label, StringPrintf("[rotate] 旋转重定义失败 id=%s name=%s status=%d —— 特征会留在树里但没有几何",
                                          id.c_str(), rq.name.c_str(), rd));
        return false;
    }
    return true;
}

// Created in one call from the tree that refers to the sketch; false (with the failure) when it fails.
bool CreateRevolveUsingSketch(const RotateRequest& rq, RotateResources& res, ProFeature* feature) {
    const std::string& id = rq.id;
    ProErrorlist errors{};
    // The section is complete through its sketch reference, so the feature can be created normally
    // in one step. The resolved axis is not passed to this route, although BuildRotate still
    // requires the node to have one.
    res.options[0] = PRO_FEAT_CR_NO_OPTS;
    ZLOG_INFO("[rotate] 即将创建旋转特征 id=%s 路径=ProFeatureWithoptionsCreate(oldapi)", id.c_str());
    const ProError st = ProFeatureWithoptionsCreate(res.modelSel, res.tree, res.options, 128, feature, &errors);
    ZLOG_INFO("[rotate] ProFeatureWithoptionsCreate(oldapi)=%d id=%s", st, id.c_str());
    DumpFeatureErrorList(errors, "rotate/revolve/oldapi", id);
    if (st != PRO_TK_NO_ERROR) {
        FailLogged(rq.label, StringPrintf("[rotate] 旋转特征创建失败(oldapi) id=%s name=%s status=%d —— 模型不会有实体",
                                          id.c_str(), rq.name.c_str(), st));
        return false;
    }
    return true;
}

// The feature under the node: featureMap, the angle read-back, a warning when it does not regenerate, the
// node's name on the feature, featureNameMap.
void RegisterRevolve(const RotateRequest& rq, ProFeature* feature) {
    const std::string& id = rq.id;
    const std::string& name = rq.name;
    const RevolveAngleScheme& angles = rq.angles;
    // Entered before the checks below, so a revolve with a wrong angle or without geometry is
    // still registered and later nodes can look it up.
    featureMap[id] = feature->id;
    VerifyRevolveAngleReadBack(feature, angles.fromType, angles.toType, angles.fromHasValue, angles.fromValue,
                               angles.toValue, angles.schemeText, id, name);
    ZLOG_INFO("[rotate] 旋转建成 id=%s name=%s featId=%d", id.c_str(), name.c_str(), feature->id);
    int status = 0;
    // A status other than active gives a warning and nothing more. The feature carries the new id
    // in that warning, which is why the error line is logged separately here.
    if (ProFeatureStatusGet(feature, &status) == PRO_TK_NO_ERROR && status != 0) {
        const std::string reason = StringPrintf(
            "旋转建成（Redefine=0）但 ProFeatStatus=%d（0=ACTIVE 6=UNREGENERATED）—— 不产生几何。常见原因：截面里有多条中心线且旋转轴不是第一条（Creo 取第一条中心线当轴）、或轮廓横跨旋转轴",
            status);
        PushRotateWarning(rq.label, id, reason, feature->id);
        ZLOG_ERROR("[rotate] %s id=%s featId=%d", reason.c_str(), id.c_str(), feature->id);
    }
    ProName wideName = {0};
    // When the name cannot be converted the rename is skipped, and the feature keeps the name Creo
    // gave it.
    if (ToProNameOrEmpty(name, wideName, "rotate")) {
        const ProError st = ProModelitemNameSet(feature, wideName);
        if (st != PRO_TK_NO_ERROR)
            ZLOG_WARN(
                "[rotate] 特征重命名失败 id=%s name=%s ProModelitemNameSet=%d（-22=PRO_TK_INVALID_NAME，名字里的 '.' 会被拒），将沿用 Creo 默认名",
                id.c_str(), name.c_str(), st);
    }
    // The name is read back because the rename may have been refused or skipped, and
    // featureNameMap should hold what the model really shows. The JSON name is recorded only if
    // the read fails or comes back empty.
    ProName carried = {0};
    if (ProModelitemNameGet(feature, carried) == PRO_TK_NO_ERROR && carried[0])
        featureNameMap[id] = WideCStrToUtf8(carried);
    else featureNameMap[id] = name;
    ZLOG_INFO("[rotate] 旋转特征建成 id=%s featId=%d 实际名=%s", id.c_str(), feature->id, featureNameMap[id].c_str());
}

}  // namespace

// Turns rotateType, angle1 and angle2 into the FROM and TO sides of the revolve. Each known type
// either fills the scheme or sets a refusal, and an unknown type is refused. Angles that are
// absent default to 0, which the types needing a positive angle then reject.
bool WorkOutRevolveAngles(const json& node, const std::string& id, const std::string& name, RevolveAngleScheme* s) {
    const double angle1 = ReadAngleDegOr(g_v2doc, node, "angle1", 0.0, id);
    const double angle2 = ReadAngleDegOr(g_v2doc, node, "angle2", 0.0, id);
    std::string type;
    // A missing or empty type is treated as oneDirection, so angle1=90 alone turns 90 degrees,
    // while a node with no angle either is refused further down.
    if (!JsonTryGetString(node, "rotateType", type) || type.empty()) {
        type = "oneDirection";
        ZLOG_WARN(
            "[rotate] 没给 rotateType id=%s —— 按 \"oneDirection\"（单向转 angle1=%g 度）建。若源件其实是整圈，这条会少掉一大块料",
            id.c_str(), angle1);
    }
    *s = RevolveAngleScheme();
    // Empty means accepted. A branch that rejects must fill this, since the test after the chain
    // looks at nothing else. The scheme was reset just above, so a branch sets only what differs
    // from the defaults.
    std::string refusal;
    if (type == "completely") {
        // A full turn does not depend on angle1: a node giving 90 is warned about and still built
        // with 360.
        if (angle1 != 360.0)
            ZLOG_WARN("[rotate] rotateType=\"completely\"（整圈）但 angle1=%g —— 按整圈取 360 度。id=%s（angle2=%g）",
                      angle1, id.c_str(), angle2);
        s->toValue = 360.0;
        s->schemeText = "legacy/" + type;
    } else if (type == "oneDirection") {
        // Only angle1 counts here. angle1=0 with angle2=360 is refused rather than read as a full
        // turn, because the two angles may have been meant the other way round.
        if (angle1 > 0) {
            s->toValue = angle1;
            s->schemeText = "legacy/" + type;
        } else {
            refusal = StringPrintf(
                "旋转角度取不出可用值：angle1=%g、angle2=%g、rotateType=\"oneDirection\" —— 放弃本节点，产出里缺这块几何。★ 已知：上游与本工具对 angle1/angle2 的用法相反（我们导入侧写 angle1=扫过的角度、angle2=FROM 侧；上游那份管道件写的是 angle1=0、angle2=360），需要与上游对齐口径",
                angle1, angle2);
        }
    } else if (type == "symmetry") {
        if (angle1 > 0) {
            if (angle2 != 0.0)
                ZLOG_WARN(
                    "[rotate] rotateType=\"symmetry\" 时 §3.2 要求 angle2 被忽略，但这份给了 angle2=%g —— 已忽略 id=%s",
                    angle2, id.c_str());
            // The value on the TO side is the total angle and is not halved: angle1=120 is stored
            // as 120, and the type tells Creo to treat it as symmetric.
            s->toType = 0x20000000;
            s->toValue = angle1;
            s->schemeText = StringPrintf("symmetry(总角=%.6f)", angle1);
        } else {
            refusal = StringPrintf(
                "rotateType=\"symmetry\" 但总角度取不出正值（angle1=%g、angle2=%g） —— 放弃本节点，不把 0 递给 Creo",
                angle1, angle2);
        }
    } else if (type == "twoDirection") {
        // Both sides need an angle of their own. angle1=90 and angle2=30 put 90 on the TO side and
        // 30 on the FROM side, and this is the one type that sets fromHasValue.
        if (angle1 > 0 && angle2 > 0) {
            s->fromType = 0x1000;
            s->fromHasValue = true;
            s->fromValue = angle2;
            s->toValue = angle1;
            s->schemeText = StringPrintf("twoDirection(TO=%.6f,FROM=%.6f)", angle1, angle2);
        } else {
            refusal = StringPrintf(
                "rotateType=\"twoDirection\" 需要两个方向各自的正角度，但 angle1=%g、angle2=%g —— 放弃本节点。★ 已知上游与本工具对 angle1/angle2 的用法相反（见本文件开头），这条拒收正是为了不把方向猜反",
                angle1, angle2);
        }
    } else {
        refusal = StringPrintf(
            "rotateType=\"%s\" 不是 DSL §3.2 的四个取值之一（completely / oneDirection / symmetry / twoDirection）—— 放弃本节点",
            type.c_str());
    }
    if (!refusal.empty()) {
        PushRotateWarning(name.empty() ? id : name, id, refusal);
        return false;
    }
    ZLOG_INFO("[rotate] 角度方案 %s：FROM_TYPE=%d%s TO_TYPE=%d(val=%.6f) id=%s", s->schemeText.c_str(), s->fromType,
              s->fromHasValue ? "(有数值)" : "(无数值)", s->toType, s->toValue, id.c_str());
    return true;
}

// Compares the angles the finished feature reports with those that were asked for, since a toolkit
// call can return success without the values having arrived. It only logs: a mismatch neither
// undoes the feature nor reaches the caller.
void VerifyRevolveAngleReadBack(ProFeature* feature, std::int32_t fromType, std::int32_t toType, bool fromHasValue,
                                double fromValue, double toValue, const std::string& scheme, const std::string& id,
                                const std::string& name) {
    SideElementsReadBack r;
    const ProError st =
        ReadSideElements(feature,
                         {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_FROM, PRO_E_REV_ANGLE_TO, PRO_E_REV_ANGLE_FROM_TYPE,
                          PRO_E_REV_ANGLE_FROM_VAL, PRO_E_REV_ANGLE_TO_TYPE, PRO_E_REV_ANGLE_TO_VAL},
                         &r);
    // If the elements cannot be read, the angles remain unchecked, which is logged as a warning
    // and not as a mismatch.
    if (st != PRO_TK_NO_ERROR) {
        ZLOG_WARN(
            "[rotate][回读] ProFeatureElemtreeExtract=%d —— 角度四元组无法核对 id=%s name=%s（不代表写错，代表这条没被验证过）",
            st, id.c_str(), name.c_str());
        return;
    }
    const bool hFromType = r.hasFromType, hToType = r.hasToType, hFromVal = r.hasFromValue, hToVal = r.hasToValue;
    const int rFromType = r.fromType, rToType = r.toType;
    const double rFromVal = r.fromValue, rToVal = r.toValue;
    // The FROM value counts only when the scheme wrote one. For oneDirection at 90, a feature
    // without FROM_VAL still passes, whereas for twoDirection with 90 and 30 the same gap is a
    // mismatch.
    const bool arrived = hFromType && hToType && rFromType == fromType && rToType == toType && hToVal &&
                         ReadBackAgrees(toValue, rToVal) &&
                         (!fromHasValue || (hFromVal && ReadBackAgrees(fromValue, rFromVal)));
    // Marks a value that was not found, so the number printed beside it is not taken for a real
    // reading.
    auto miss = [](bool found) { return found ? "" : "(缺)"; };
    if (arrived) {
        ZLOG_INFO(
            "[rotate][回读] 四元组对上：FROM_TYPE=%d TO_TYPE=%d FROM_VAL=%s%.6f TO_VAL=%.6f 方案=%s id=%s name=%s",
            rFromType, rToType, miss(hFromVal), rFromVal, rToVal, scheme.c_str(), id.c_str(), name.c_str());
        return;
    }
    ZLOG_ERROR(
        "[rotate][回读] 四元组对不上！想写 FROM_TYPE=%d TO_TYPE=%d FROM_VAL=%s%.6f TO_VAL=%.6f；读回 FROM_TYPE=%s%d TO_TYPE=%s%d FROM_VAL=%s%.6f TO_VAL=%s%.6f 方案=%s id=%s name=%s —— 返回码是绿的但角度没落到特征上，这块料就是错的",
        fromType, toType, fromHasValue ? "" : "(不写)", fromValue, toValue, miss(hFromType), rFromType, miss(hToType),
        rToType, miss(hFromVal), rFromVal, miss(hToVal), rToVal, scheme.c_str(), id.c_str(), name.c_str());
}

void BuildRotate(const json& node, ProMdl* part) { BuildRotate(node, part, RevolveOptions()); }

// Runs the steps in the order their results are needed. The request and the axis are settled
// before any toolkit handle is allocated, so a refused node leaves the model untouched by this
// function. The plain returns suffice because res frees what was obtained so far.
void BuildRotate(const json& node, ProMdl* part, const RevolveOptions& options) {
    RotateRequest rq;
    if (!ReadRotateRequest(node, part, &rq)) return;
    json axisJson;
    if (!ResolveRotateAxis(node, rq, &axisJson)) return;
    RotateResources res;
    ProFeature sketchFeature{};
    if (!SelectRotateSketch(rq, &sketchFeature, res)) return;
    const RevTreeSwitches switches = ReadRevTreeSwitches(rq.id);
    if (!WriteRevolveTree(rq, switches, options, sketchFeature, res)) return;
    if (!PrepareRevolveCreation(rq, sketchFeature, res)) return;
    ProFeature feature{};
    // Must follow the same switch that WriteRevolveTree used, because each route can only finish
    // the kind of section written for it.
    const bool created = switches.oldApi ? CreateRevolveUsingSketch(rq, res, &feature)
                                         : CreateRevolveWithOwnSection(rq, switches, axisJson, res, &feature);
    if (created) RegisterRevolve(rq, &feature);
}

}  // namespace zelto
