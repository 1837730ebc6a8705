// The "helix" builder: a cylindrical helix on a cylinder face or about a circle (model edge or sketch
// entity), as a datum curve from three coordinate equations in the part's first coordinate system; created
// incomplete, redefined with the equation, registered with its axis and equation, then read back.
#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/section_tree.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/profile/helix.h"
#include "brimlet/refs/topo_ref.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "common/vec3.h"
#include "platform/math_constants.h"

using nlohmann::json;

namespace zelto {

namespace {
// The refuse lambdas below all end here, so a reason reaches both the feature's warnings and the
// log.
void PushHelixWarning(const std::string& label, const std::string& reason) {
    PushFeatureWarning(label, "helix(螺旋线)", reason);
    ZLOG_WARN("[helix] %s :: %s", label.c_str(), reason.c_str());
}

// A vector no longer than 1e-15 is left as it was and reported false; the negated comparison also
// catches NaN. The callers take false as a degenerate frame and refuse the helix.
bool HelixNormalize3(double v[3]) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(len > 1e-15)) return false;
    for (int k = 0; k < 3; ++k) v[k] /= len;
    return true;
}

struct HelixCsys {
    int id = -1;
    bool found = false;
};

// Returns PRO_TK_NO_ERROR in each case, which lets the visit run on, and found makes the first
// coordinate system with an id of at least 1 win over later ones. A failed id query just leaves
// the choice to the next one.
ProError CaptureFirstCsys(ProCsys csys, ProError, ProAppData data) {
    auto* c = static_cast<HelixCsys*>(data);
    if (c->found) return PRO_TK_NO_ERROR;
    int id = -1;
    if (ProCsysIdGet(csys, &id) == PRO_TK_NO_ERROR && id >= 1) {
        c->id = id;
        c->found = true;
    }
    return PRO_TK_NO_ERROR;
}

struct TreeContext {
    ProElement tree = nullptr;
    std::string nodeId;
};

// Kinds of SetHelixElement's value.
enum { kInt = 0, kDouble = 1, kWstring = 2, kReference = 3 };

// Writes one value to an element directly under the tree's root. kind picks which of i, d, w and
// ref is read; the others are ignored. An extracted tree can already hold the element, which is
// then set in place, and only a missing one is added.
ProError SetHelixElement(const TreeContext& ctx, int elemId, int i, double d, const ProCharType* w, ProReference ref,
                         int kind) {
    ProElement e = nullptr;
    ElementAtPath(ctx.tree, {elemId}, &e);
    const bool fresh = e == nullptr;
    ProError st = PRO_TK_NO_ERROR;
    if (!fresh)
        st = kind == kInt       ? ProElementIntegerSet(e, i)
             : kind == kDouble  ? ProElementDoubleSet(e, d)
             : kind == kWstring ? ProElementWstringSet(e, w)
                                : ProElementReferenceSet(e, ref);
    else if (kind == kInt) AddCheckedInt(ctx.tree, elemId, i, &st);
    else if (kind == kDouble) AddCheckedDouble(ctx.tree, elemId, d, &st);
    else if (kind == kWstring) AddCheckedWstring(ctx.tree, elemId, w, &st);
    else AddCheckedReference(ctx.tree, elemId, ref, &st);
    ZLOG_INFO("[helix] 元素 %d 写入 status=%d 方式=%s id=%s", elemId, st, fresh ? "Add" : "Set", ctx.nodeId.c_str());
    return st;
}

// The cylinder the helix is wound on: O is the foot of the axis, e3 its direction, e1 the
// direction of angle zero and e2 that of 90 degrees. R is the radius, H the axial length and n the
// number of turns, which need not be whole. The face route or the edge route fills it, and
// surfaceId stays -1 on the edge route.
struct HelixFrame {
    double O[3] = {0, 0, 0}, e1[3] = {1, 0, 0}, e2[3] = {0, 1, 0}, e3[3] = {0, 0, 1};
    double R = 0, H = 0, n = 0;
    int surfaceId = -1;
};

// The turning of the helix: start angle, swept degrees and the side it rises to.
struct HelixShape {
    // Together with HelixFrame this fixes the curve for t from 0 to 1: O + R cos(phi0 + w t) e1 +
    // R sin(phi0 + w t) e2 + sc H t e3. The sign of w carries the turning sense, and sc is 1 or
    // -1.
    double phi0 = 0, w = 0, sc = 1;
};

// The face route: a cylinder face gives the axis, radius and axial span; the turns come from "rotate" or
// "pitch". False when refused.
bool HelixFrameOnFace(const json& node, ProMdl part, const std::string& type, const std::string& id,
                      const std::string& label, HelixFrame& F) {
    // The lambda returns false so that a check can warn and leave in one statement. F may be
    // partly filled by then and is of no use to the caller after false.
    auto refuse = [&](const std::string& reason) {
        PushHelixWarning(label, reason);
        return false;
    };
    const json* face = JsonFindField(node, "faceId");
    if (!face || face->is_null())
        return refuse(StringPrintf("helixType=\"%s\" 要求 faceId 非空（§3.17.1），实际是空 —— 放弃（id=%s）",
                                   type.c_str(), id.c_str()));
    TopoFaceSelector sel;
    if (!ParseTopoFaceSelector(g_v2doc, *face, &sel, StringPrintf("helix.faceId(id=%s)", id.c_str())) || !sel.valid)
        return refuse(StringPrintf("faceId 解析不出面选择器 —— 放弃（id=%s）", id.c_str()));
    TopoPickResult pick;
    ResolveTopoFace(pick, part, sel);
    if (!pick.found)
        return refuse(
            StringPrintf("faceId 在模型里找不到对应的面（%s）—— 放弃（id=%s）", pick.reason.c_str(), id.c_str()));
    F.surfaceId = pick.item.id;
    ProSurface surface = nullptr;
    if (ProSurfaceInit(part, F.surfaceId, &surface) != PRO_TK_NO_ERROR || !surface)
        return refuse(StringPrintf("面 srfId=%d 取不到 ProSurface —— 放弃（id=%s）", F.surfaceId, id.c_str()));
    ProGeomitemdata* data = nullptr;
    if (ProSurfaceDataGet(surface, &data) != PRO_TK_NO_ERROR || !data || !data->p_surface_data)
        return refuse(StringPrintf("面 srfId=%d 取不到几何数据 —— 放弃（id=%s）", F.surfaceId, id.c_str()));
    // Copied by value so that the library's block can be freed at once, before the checks that may
    // still refuse.
    const ProSurfacedata sd = *data->p_surface_data;
    ProGeomitemdataFree(&data);
    if (sd.type != PRO_SRF_CYL)
        return refuse(StringPrintf(
            "faceId 指到的是 ProSrftype=%d 的面，不是圆柱面(PRO_SRF_CYL=%d)。本版只做圆柱面上的螺旋线：圆锥面的 ProConedata 存的是半顶角不是半径，"
            "半径随高度变，那是另一条曲线（变半径螺旋），没有参照件之前不按圆柱那套硬套 —— 放弃（id=%s）",
            sd.type, PRO_SRF_CYL, id.c_str()));
    for (int k = 0; k < 3; ++k) {
        F.e1[k] = sd.e1[k];
        F.e2[k] = sd.e2[k];
        F.e3[k] = sd.e3[k];
    }
    F.R = sd.radius1;
    // On a cylinder the second surface parameter runs along the axis as a length, so its span is
    // the height. A range from -5 to 15 gives H = 20 and puts the foot at origin - 5 e3, the low
    // end of the face's range, wherever the surface's own origin lies.
    const double vmin = std::min(sd.uv_min[1], sd.uv_max[1]), vmax = std::max(sd.uv_min[1], sd.uv_max[1]);
    F.H = vmax - vmin;
    for (int k = 0; k < 3; ++k) F.O[k] = sd.origin[k] + vmin * F.e3[k];
    if (!(F.R > 0) || !(F.H > 0))
        return refuse(StringPrintf("圆柱面 srfId=%d 量出来 半径=%.6f 轴向跨度=%.6f，不是正数 —— 放弃（id=%s）",
                                   F.surfaceId, F.R, F.H, id.c_str()));
    if (type == "turns") {
        double n = 0;
        if (!ReadNumber(g_v2doc, node, "rotate", &n, id) || !(n > 0))
            return refuse(StringPrintf(
                "helixType=\"turns\" 要求 rotate（圈数）>0（§3.17.1），读不到或不是正数 —— 放弃（id=%s）", id.c_str()));
        F.n = n;
    } else {
        double p = 0;
        if (!ReadLength(g_v2doc, node, "pitch", &p, id) || !(p > 0))
            return refuse(StringPrintf(
                "helixType=\"pitch\" 要求 pitch（螺距）>0（§3.17.1），读不到或不是正数 —— 放弃（id=%s）", id.c_str()));
        // The face has already fixed the height, so the pitch only sets the turns: H = 20 with
        // pitch 8 gives 2.5.
        F.n = F.H / p;
    }
    return true;
}

// A model edge that is a circle or an arc: its centre, normal and start. False when refused.
bool HelixFrameOnModelEdge(ProMdl part, const CurveRef& ref, const std::string& id, const std::string& label,
                           HelixFrame& F, std::string& route) {
    // The frame is taken from the picked edge's analytic data: centre, radius and normal from its
    // circle, the zero direction from the point where the edge starts.
    auto refuse = [&](const std::string& reason) {
        PushHelixWarning(label, reason);
        return false;
    };
    TopoPickResult pick;
    ResolveTopoEdge(pick, part, ref.edge);
    if (!pick.found)
        return refuse(StringPrintf("edgeId 是拓扑边引用（parent=%s），在模型里拾不到这条棱 —— %s —— 放弃（id=%s）",
                                   ref.edge.parent.c_str(), pick.reason.c_str(), id.c_str()));
    const int edgeId = pick.item.id;
    ProEdge e = nullptr;
    if (ProEdgeInit(part, edgeId, &e) != PRO_TK_NO_ERROR || !e)
        return refuse(StringPrintf("edgeId 拾到的棱 edgeId=%d 取不到 ProEdge —— 放弃（id=%s）", edgeId, id.c_str()));
    int etype = 0;
    ProEdgeTypeGet(e, &etype);
    ProGeomitemdata* data = nullptr;
    if (ProEdgeDataGet(e, &data) != PRO_TK_NO_ERROR || !data || !data->p_curve_data)
        return refuse(StringPrintf("edgeId 拾到的棱 edgeId=%d 取不到解析数据 —— 放弃（id=%s）", edgeId, id.c_str()));
    const ProCurvedata cd = *data->p_curve_data;
    ProGeomitemdataFree(&data);
    double centre[3], normal[3];
    // For an arc the normal is the cross product of its two in-plane vectors, so (1,0,0) and
    // (0,1,0) give (0,0,1); for a full circle it is read directly.
    if (etype == PRO_ENT_ARC) {
        for (int k = 0; k < 3; ++k) centre[k] = cd.origin[k];
        normal[0] = cd.vector1[1] * cd.vector2[2] - cd.vector1[2] * cd.vector2[1];
        normal[1] = cd.vector1[2] * cd.vector2[0] - cd.vector1[0] * cd.vector2[2];
        normal[2] = cd.vector1[0] * cd.vector2[1] - cd.vector1[1] * cd.vector2[0];
    } else if (etype == PRO_ENT_CIRCLE) {
        for (int k = 0; k < 3; ++k) {
            centre[k] = cd.origin[k];
            normal[k] = cd.normal[k];
        }
    } else {
        return refuse(StringPrintf(
            "edgeId 拾到的棱 edgeId=%d 是 ProEnttype=%d，不是圆(%d)/圆弧(%d) —— §3.17 说 edgeId \"zel目前只能是圆/圆弧形\" —— 放弃（id=%s）",
            edgeId, etype, PRO_ENT_CIRCLE, PRO_ENT_ARC, id.c_str()));
    }
    F.R = cd.radius;
    Pro3dPnt start;
    // The point at parameter 0 defines angle zero, so startAngle is counted from the edge's own
    // start.
    if (ProEdgeXyzdataEval(e, 0.0, start, nullptr, nullptr, nullptr) != PRO_TK_NO_ERROR)
        return refuse(StringPrintf("edgeId 拾到的棱 edgeId=%d 求不出参数起点 —— 放弃（id=%s）", edgeId, id.c_str()));
    double radial[3] = {start[0] - centre[0], start[1] - centre[1], start[2] - centre[2]};
    if (!HelixNormalize3(normal) || !HelixNormalize3(radial))
        return refuse(
            StringPrintf("edgeId 拾到的棱 edgeId=%d 法向或起点半径向量退化 —— 放弃（id=%s）", edgeId, id.c_str()));
    for (int k = 0; k < 3; ++k) {
        F.O[k] = centre[k];
        F.e3[k] = normal[k];
        F.e1[k] = radial[k];
    }
    // e2 = e3 x e1 makes the frame right-handed, so growing angles turn counterclockwise seen from
    // the tip of e3: e3 = z and e1 = x give e2 = y. The sign that BuildHelix puts on the sweep
    // relies on this.
    F.e2[0] = F.e3[1] * F.e1[2] - F.e3[2] * F.e1[1];
    F.e2[1] = F.e3[2] * F.e1[0] - F.e3[0] * F.e1[2];
    F.e2[2] = F.e3[0] * F.e1[1] - F.e3[1] * F.e1[0];
    route = StringPrintf("模型棱 edgeId=%d（%s，parent=%s，候选 %d 条，距离 %.4f mm）", edgeId,
                         etype == PRO_ENT_ARC ? "圆弧" : "圆", ref.edge.parent.c_str(), pick.candidateCount,
                         pick.bestDistance);
    return true;
}

// The sketch's single circle or arc (or the named one): its centre in the sketch frame. False when refused.
bool HelixFrameOnSketchCircle(const CurveRef& ref, const std::string& id, const std::string& label, HelixFrame& F,
                              std::string& route) {
    auto refuse = [&](const std::string& reason) {
        PushHelixWarning(label, reason);
        return false;
    };
    // A reference to one curve is matched by its id; a reference to the whole sketch is accepted
    // only if that holds exactly one circle or arc.
    const bool single = ref.kind == kCurveRefSketchCurve;
    auto sk = featureDataMap.find(ref.sketch);
    if (sk == featureDataMap.end() || !sk->second.contains("matrix"))
        return refuse(StringPrintf("edgeId 引用的草图 %s 不在本文档里（或没有 matrix）—— 放弃（id=%s）",
                                   ref.sketch.c_str(), id.c_str()));
    const json* taken = nullptr;
    int count = 0;
    if (sk->second.contains("geometries") && sk->second["geometries"].is_array())
        for (const json& e : sk->second["geometries"]) {
            if (!e.is_object()) continue;
            const std::string t = NodeType(e);
            if (t != "circle" && t != "arc") continue;
            if (single) {
                if (NodeId(e) == ref.geom) {
                    taken = &e;
                    break;
                }
                continue;
            }
            // Counting goes on after the first match, since a second circle makes the reference
            // ambiguous: taken stays on the first, but a count of 2 is refused below. A match by
            // id leaves the loop at once and doesn't touch count.
            if (++count == 1) taken = &e;
        }
    if (!taken || (!single && count != 1))
        return refuse(StringPrintf(
            "edgeId 在草图 %s 里找不到唯一的圆/圆弧图元（%s；圆/弧候选 %d 条）—— §3.17 说 edgeId \"zel目前只能是圆/圆弧形\"，别的图元不接 —— 放弃（id=%s）",
            ref.sketch.c_str(), single ? ("geom=" + ref.geom).c_str() : "整条草图", single ? 0 : count, id.c_str()));
    const json& e = *taken;
    if (!e.contains("center") || !e["center"].is_object() || !e["center"].contains("x") ||
        !e["center"]["x"].is_number() || !e["center"].contains("y") || !e["center"]["y"].is_number() ||
        !e.contains("radius") || !e["radius"].is_number())
        return refuse(StringPrintf("edgeId 指到的圆/圆弧缺 center{x,y} 或 radius（归一化后应为毫米数）—— 放弃（id=%s）",
                                   id.c_str()));
    // Bound sketch geometry is in model units already.
    const double x = e["center"]["x"].get<double>(), y = e["center"]["y"].get<double>();
    // The centre and radius are used as read, while the matrix goes through SketchMatrixToMm;
    // scaling the centre as well would apply the factor twice.
    const json m = SketchMatrixToMm(sk->second["matrix"]);
    if (!m.is_array() || m.size() < 16)
        return refuse(StringPrintf("草图 %s 的 matrix 不是 16 元 —— 放弃（id=%s）", ref.sketch.c_str(), id.c_str()));
    double u[3], v[3], n[3], T[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = m[k].is_number() ? m[k].get<double>() : 0;
        v[k] = m[4 + k].is_number() ? m[4 + k].get<double>() : 0;
        n[k] = m[8 + k].is_number() ? m[8 + k].get<double>() : 0;
        T[k] = m[12 + k].is_number() ? m[12 + k].get<double>() : 0;
    }
    if (!HelixNormalize3(u) || !HelixNormalize3(v) || !HelixNormalize3(n))
        return refuse(StringPrintf("草图 %s 的 matrix 基向量退化 —— 放弃（id=%s）", ref.sketch.c_str(), id.c_str()));
    for (int k = 0; k < 3; ++k) {
        F.e1[k] = u[k];
        F.e2[k] = v[k];
        F.e3[k] = n[k];
        // The foot is the circle's centre carried into model space: T = (0,0,10) with u = x, v = y
        // and centre (3,4) gives (3,4,10). Angle zero is the sketch's x axis on this route, not
        // the start of an arc.
        F.O[k] = T[k] + x * u[k] + y * v[k];
    }
    F.R = e["radius"].get<double>();
    route = StringPrintf("草图 %s 的%s 圆心(%.6f,%.6f)", ref.sketch.c_str(),
                         single ? ("图元 " + ref.geom).c_str() : "唯一圆", x, y);
    return true;
}

// The edge route: a circle or arc gives the axis and radius; height, turns and pitch as the type says. False
// when refused.
bool HelixFrameOnEdge(const json& node, ProMdl part, const std::string& type, const std::string& id,
                      const std::string& label, HelixFrame& F) {
    auto refuse = [&](const std::string& reason) {
        PushHelixWarning(label, reason);
        return false;
    };
    const json* edge = JsonFindField(node, "edgeId");
    if (!edge || edge->is_null())
        return refuse(StringPrintf("helixType=\"%s\" 要求 edgeId 非空（§3.17.1），实际是空 —— 放弃（id=%s）",
                                   type.c_str(), id.c_str()));
    CurveRef ref;
    if (!ParseCurveRef(g_v2doc, *edge, &ref, StringPrintf("helix.edgeId(id=%s)", id.c_str())))
        return refuse(StringPrintf("edgeId 解析不出 CurveRef —— 放弃（id=%s）", id.c_str()));
    // Tested ahead of the route choice, because a topological edge reference can also carry a
    // helix id and would otherwise go on to the edge lookup.
    if (ref.kind == kCurveRefHelix || (ref.kind == kCurveRefTopoEdge && !ref.helix.empty()))
        return refuse(StringPrintf(
            "edgeId 指向的是螺旋线节点 %s（CurveRef 形式四）—— §3.17 说 edgeId \"zel目前只能是圆/圆弧形\"，一条螺旋线定不出圆心与半径 —— 放弃（id=%s）",
            ref.helix.c_str(), id.c_str()));
    std::string route;
    if (ref.kind == kCurveRefTopoEdge) {
        if (!HelixFrameOnModelEdge(part, ref, id, label, F, route)) return false;
    } else if (!HelixFrameOnSketchCircle(ref, id, label, F, route)) {
        return false;
    }
    double rotate = 0, pitch = 0, height = 0;
    // Present means readable and above zero, so a height of 0 is refused in the same way as a
    // missing one. All three are read whatever the type is, but only the pair that belongs to the
    // type is used.
    const bool hasRotate = ReadNumber(g_v2doc, node, "rotate", &rotate, id) && rotate > 0;
    const bool hasPitch = ReadLength(g_v2doc, node, "pitch", &pitch, id) && pitch > 0;
    const bool hasHeight = ReadLength(g_v2doc, node, "height", &height, id) && height > 0;
    // Two of height, turns and pitch fix the third. heightAndPitch with 20 and 4 gives 5 turns;
    // turnsAndPitch with 3 and 4 gives a height of 12. The last branch needs no name test because
    // BuildHelix lets just three types into this route.
    if (type == "heightAndTurns") {
        if (!hasHeight || !hasRotate)
            return refuse(StringPrintf(
                "helixType=\"heightAndTurns\" 要求 height>0 与 rotate>0（§3.17.1），读到 height=%s rotate=%s —— 放弃（id=%s）",
                hasHeight ? "有" : "无/非正", hasRotate ? "有" : "无/非正", id.c_str()));
        F.H = height;
        F.n = rotate;
    } else if (type == "heightAndPitch") {
        if (!hasHeight || !hasPitch)
            return refuse(StringPrintf(
                "helixType=\"heightAndPitch\" 要求 height>0 与 pitch>0（§3.17.1）—— 放弃（id=%s）", id.c_str()));
        F.H = height;
        F.n = height / pitch;
    } else {
        if (!hasRotate || !hasPitch)
            return refuse(StringPrintf(
                "helixType=\"turnsAndPitch\" 要求 rotate>0 与 pitch>0（§3.17.1）—— 放弃（id=%s）", id.c_str()));
        F.n = rotate;
        F.H = pitch * rotate;
    }
    // One test covers both sources, since neither the model edge nor the sketch circle checks its
    // radius.
    if (!(F.R > 0)) return refuse(StringPrintf("edgeId 指到的圆半径 %.6f 不是正数 —— 放弃（id=%s）", F.R, id.c_str()));
    ZLOG_INFO(
        "[helix] edgeId 档：%s -> 轴足世界(%.6f,%.6f,%.6f) R=%.6f 法向=(%.6f,%.6f,%.6f) 零度向=(%.6f,%.6f,%.6f) 档位=%s H=%.6f 圈数=%.6f id=%s",
        route.c_str(), F.O[0], F.O[1], F.O[2], F.R, F.e3[0], F.e3[1], F.e3[2], F.e1[0], F.e1[1], F.e1[2], type.c_str(),
        F.H, F.n, id.c_str());
    return true;
}

// The curve made from the equation: an incomplete feature first, then redefined with the reference
// coordinate system, the parameter range and the equation. False when refused; a refusal after creation
// takes the incomplete curve out again.
bool CreateHelixCurve(ProMdl part, const std::string& id, const std::string& label, int csysId,
                      const std::string& equation, ProFeature& feature) {
    // feature is filled by the creation call, and extraction, redefinition and deletion all work
    // through it. The caller may use it only after true, because after false it can still carry
    // the id of a curve that was to be deleted.
    auto refuse = [&](const std::string& reason) {
        PushHelixWarning(label, reason);
        return false;
    };
    // Creation as an incomplete feature.
    ProModelitem modelItem{};
    ProSelection rawModelSel = nullptr;
    if (ProMdlToModelitem(part, &modelItem) != PRO_TK_NO_ERROR ||
        ProSelectionAlloc(nullptr, &modelItem, &rawModelSel) != PRO_TK_NO_ERROR)
        return false;
    HeldSelection modelSel(rawModelSel);
    HeldElement root = NewFeatureTree();
    if (!root) return false;
    AddCheckedInt(root.get(), PRO_E_FEATURE_TYPE, PRO_FEAT_CURVE);
    AddCheckedInt(root.get(), PRO_E_CURVE_TYPE, PRO_CURVE_TYPE_FROM_EQUATION);
    HeldArray<int> options;
    if (ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out())) != PRO_TK_NO_ERROR ||
        !options.get())
        return false;
    // This option lets a tree with nothing but the feature type and the curve type through; the
    // equation follows only in the redefinition.
    options.get()[0] = PRO_FEAT_CR_INCOMPLETE_FEAT;
    ProErrorlist errors{};
    const ProError created =
        ProFeatureWithoptionsCreate(modelSel.get(), root.get(), options.get(), 128, &feature, &errors);
    ZLOG_INFO("[helix] 不完整特征创建 status=%d featId=%d id=%s", created, feature.id, id.c_str());
    DumpFeatureErrorList(errors, "helix/incomplete", id);
    root.reset();
    auto release = [&] {
        options.reset();
        modelSel.reset();
    };
    if (created != PRO_TK_NO_ERROR) {
        release();
        return refuse(
            StringPrintf("由方程生成曲线：不完整特征都建不出来 status=%d —— 放弃（id=%s）", created, id.c_str()));
    }

    // Redefinition with the equation.
    ProElement tree = nullptr;
    const ProError extracted = ProFeatureElemtreeExtract(&feature, nullptr, 0, &tree);
    // From here on a refusal also takes the incomplete curve out again: it holds no geometry.
    auto drop = [&] {
        int one[1] = {feature.id};
        ProFeatureDelete(part, one, 1, nullptr, 0);
    };
    if (extracted != PRO_TK_NO_ERROR || !tree) {
        release();
        drop();
        return refuse(StringPrintf("抽不出由方程生成曲线的元素树 status=%d —— 放弃（id=%s）", extracted, id.c_str()));
    }
    ProModelitem csysItem{};
    ProSelection rawCsysSel = nullptr;
    ProReference rawCsysRef = nullptr;
    // The chain stops at the first failure, so the raw pointers after it stay null. They go into
    // their holders before the result is tested, which lets the early exit release whatever was
    // made.
    const bool referenced = ProModelitemInit(part, csysId, PRO_CSYS, &csysItem) == PRO_TK_NO_ERROR &&
                            ProSelectionAlloc(nullptr, &csysItem, &rawCsysSel) == PRO_TK_NO_ERROR &&
                            ProSelectionToReference(rawCsysSel, &rawCsysRef) == PRO_TK_NO_ERROR && rawCsysRef;
    HeldSelection csysSel(rawCsysSel);
    HeldReference csysRef(rawCsysRef);
    if (!referenced) {
        csysSel.reset();
        ProFeatureElemtreeFree(&feature, tree);
        release();
        drop();
        return refuse(StringPrintf("坐标系 csysId=%d 做不出 reference —— 放弃（id=%s）", csysId, id.c_str()));
    }
    const TreeContext ctx{tree, id};
    // Widening character by character is right for ASCII only, which holds here: the equation
    // consists of the letters, digits and signs that BuildHelix prints.
    const std::u16string wideEquation(equation.begin(), equation.end());
    SetHelixElement(ctx, PRO_E_CURVE_EQ_CSYS, 0, 0, nullptr, csysRef.get(), kReference);
    SetHelixElement(ctx, PRO_E_CURVE_EQ_CSYS_TYPE, 0, 0, nullptr, nullptr, kInt);
    // The range 0 to 1 belongs to the equation: BuildHelix scales sweep and height for one full
    // run of t. With an end of 2 the curve would have twice the turns and twice the height.
    SetHelixElement(ctx, PRO_E_CURVE_EQ_T_FROM, 0, 0.0, nullptr, nullptr, kDouble);
    SetHelixElement(ctx, PRO_E_CURVE_EQ_T_TO, 0, 1.0, nullptr, nullptr, kDouble);
    SetHelixElement(ctx, PRO_E_CURVE_EQUATION, 0, 0, reinterpret_cast<const ProCharType*>(wideEquation.c_str()),
                    nullptr, kWstring);
    csysRef.reset();
    csysSel.reset();
    ProName proName;
    if (ToProNameOrEmpty(label, proName, "helix"))
        SetHelixElement(ctx, PRO_E_STD_FEATURE_NAME, 0, 0, proName, nullptr, kWstring);
    // The array is reused without the incomplete option, as this call has to yield a finished
    // curve.
    options.get()[0] = PRO_FEAT_CR_NO_OPTS;
    ProErrorlist redefErrors{};
    const ProError redefined = ProFeatureWithoptionsRedefine(nullptr, &feature, tree, options.get(), 128, &redefErrors);
    ZLOG_INFO("[helix] 重定义（落方程）status=%d id=%s", redefined, id.c_str());
    DumpFeatureErrorList(redefErrors, "helix/redefine", id);
    // Freed before the status is judged, so success and failure both release the tree, and a
    // failed feature isn't deleted while its tree is still held.
    ProFeatureElemtreeFree(&feature, tree);
    release();
    if (redefined != PRO_TK_NO_ERROR) {
        drop();
        return refuse(
            StringPrintf("由方程生成曲线重定义失败 status=%d —— 这条螺旋线没有几何（id=%s）", redefined, id.c_str()));
    }

    return true;
}

// Registration with the helix's axis and record, then the read-back against the analytic curve and the
// note of the keys without an equivalent.
void RegisterHelix(const json& node, ProMdl part, const std::string& id, const std::string& label, const HelixFrame& F,
                   const HelixShape& shape, int csysId, const std::string& equation, ProFeature& feature) {
    // A refusal in this function only warns. The entries below are written before the first check,
    // so the curve stays registered even if the read-back finds fault with it.
    auto refuse = [&](const std::string& reason) { PushHelixWarning(label, reason); };
    const double phi0 = shape.phi0, w = shape.w, sc = shape.sc;
    // Registration.
    featureMap[id] = feature.id;
    HelixAxis& axis = g_helixAxes[id];
    HelixRecord& rec = g_helixRecords[id];
    rec = HelixRecord{};
    rec.csysId = csysId;
    rec.equation = equation;
    rec.label = label;
    for (int k = 0; k < 3; ++k) {
        axis.axisFoot[k] = rec.axisFoot[k] = F.O[k];
        axis.axisDir[k] = rec.axisDir[k] = F.e3[k];
        rec.zeroDir[k] = F.e1[k];
        rec.quarterDir[k] = F.e2[k];
    }
    rec.radius = F.R;
    rec.startAngleDeg = phi0;
    rec.sweepDeg = w;
    // Signed, so a contrary helix keeps its direction of rise in the record without a separate
    // flag, and the read-back compares against the right side.
    rec.axialLength = sc * F.H;

    // Read-back.
    int status = PRO_FEAT_ACTIVE;
    // A status query that fails doesn't end the read-back; only a status that was read and isn't
    // active does.
    if (ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR && status != PRO_FEAT_ACTIVE)
        return refuse(
            StringPrintf("螺旋线建出来了但 ProFeatStatus=%d（6=UNREGENERATED）—— 这条曲线不存在几何（featId=%d id=%s）",
                         status, feature.id, id.c_str()));
    HelixFirstItem first;
    ProFeatureGeomitemVisit(&feature, PRO_CURVE, CaptureFirstGeomItem, nullptr, &first);
    if (!first.found)
        return refuse(
            StringPrintf("特征 featId=%d 是 ACTIVE，但里面一条 PRO_CURVE 几何项都没有 —— 无法核对螺旋线的形状（id=%s）",
                         feature.id, id.c_str()));
    ProCurve curve = nullptr;
    if (ProCurveInit(part, first.id, &curve) != PRO_TK_NO_ERROR || !curve)
        return refuse(StringPrintf("曲线 curveId=%d 取不到句柄，无法核对形状（id=%s）", first.id, id.c_str()));
    int samples = 0;
    double worst = 0;
    // The 33 samples at t = 0, 1/32 and so on up to 1 include both ends. A point that can't be
    // evaluated is skipped and leaves samples below 33, so a gap is reported even when the worst
    // deviation is small.
    for (int k = 0; k <= 32; ++k) {
        const double t = k / 32.0;
        Pro3dPnt p;
        if (ProCurveXyzdataEval(curve, t, p, nullptr, nullptr) != PRO_TK_NO_ERROR) continue;
        double expect[3];
        HelixRecordPoint(rec, t, expect);
        const double d = std::sqrt((p[0] - expect[0]) * (p[0] - expect[0]) + (p[1] - expect[1]) * (p[1] - expect[1]) +
                                   (p[2] - expect[2]) * (p[2] - expect[2]));
        ++samples;
        worst = std::max(worst, d);
    }
    const double pitchLen = F.n > 0 ? F.H / F.n : 0;
    // One turn unrolled is the hypotenuse over circumference and pitch. R = 10, H = 6 and n = 2
    // give a pitch of 3, about 62.90 per turn and 125.81 in all. The length is only logged; the
    // verdict rests on the sampled points.
    const double L = F.n * std::sqrt(std::pow(2 * kPi * F.R, 2) + pitchLen * pitchLen);
    double measured = 0;
    if (ProCurveLengthEval(curve, &measured) != PRO_TK_NO_ERROR) measured = 0;
    ZLOG_INFO(
        "[helix][回读] featId=%d curveId=%d status=0(ACTIVE) 采样 %d/%d 点 最大偏差=%.6e mm；弧长 实测=%.6f 解析=%.6f 相对差=%.3e id=%s",
        feature.id, first.id, samples, 33, worst, measured, L, L > 0 ? std::fabs(measured - L) / L : 0.0, id.c_str());
    if (samples < 33 || worst > 1e-6)
        refuse(StringPrintf(
            "螺旋线的形状与解析真值对不上：采到 %d/%d 点、最大偏差 %.6e mm（阈值 1e-6）。方程写进去了、特征也是 ACTIVE，但曲线不在该在的位置 —— "
            "先查圆柱标架(e1/e2/e3)与参照坐标系的换算（featId=%d id=%s）",
            samples, 33, worst, feature.id, id.c_str()));
    std::string unused;
    // A key is reported when it is present and not null, whatever its value, since none of the
    // three enters the equation.
    for (const char* key : {"extend", "compression", "diameter"}) {
        const json* f = JsonFindField(node, key);
        if (f && !f->is_null()) unused += (unused.empty() ? "" : "、") + std::string(key);
    }
    if (!unused.empty())
        refuse(StringPrintf(
            "字段 %s 在这条通路上【没有对应表达】，已忽略：产物是一条由方程定义的曲线（ProDtmCrv 的 Curve from equation），它只有形状、没有粗细，也没有\"延伸\"或"
            "\"压缩圈数\"这两个概念。diameter 的规范原文是\"线径\"，对一条曲线本来就不适用——turns/pitch 这两档的半径由 faceId 指的圆柱面给出，所以 §6.2 "
            "那处 diameter 歧义不影响本档的正确性（id=%s）",
            unused.c_str(), id.c_str()));
}

}  // namespace

// Runs as a chain in which each stage can stop the build: choose the route, fill F, settle turning
// sense and start, find a coordinate system, print the equation, create the curve, register it.
// The feature is created only once the equation is ready, so an earlier refusal has no curve to
// take out again.
void BuildHelix(const json& node, ProMdl* partPtr) {
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = ReadTextOr(g_v2doc, node, "name", "", id);
    const std::string type = JsonGetStringOr(node, "helixType", "");
    const std::string label = name.empty() ? id : name;
    ProMdl part = partPtr ? *partPtr : nullptr;
    auto refuse = [&](const std::string& reason) { PushHelixWarning(label, reason); };
    HelixFrame F;

    // The type decides where the axis comes from. A cylinder face supplies the height too, so one
    // more value is enough; a circle has none, so the edge types name two of height, turns and
    // pitch.
    const bool faceRoute = type == "turns" || type == "pitch";
    const bool edgeRoute = type == "heightAndTurns" || type == "heightAndPitch" || type == "turnsAndPitch";
    if (!faceRoute && !edgeRoute)
        return refuse(StringPrintf(
            "helixType=\"%s\" 【拒收】。heightAndHelixAngle 的\"螺旋角\"在规范里没说是与轴的夹角还是导程角（两者互为余角），没有参照件不猜；"
            "turns / pitch（faceId 档）与 heightAndTurns / heightAndPitch / turnsAndPitch（edgeId 档，边是一个圆）均已实现（id=%s）",
            type.c_str(), id.c_str()));
    if (faceRoute ? !HelixFrameOnFace(node, part, type, id, label, F)
                  : !HelixFrameOnEdge(node, part, type, id, label, F))
        return;

    // Handedness, start and side.
    const std::string direction = JsonGetStringOr(node, "direction", "");
    if (direction != "clockwise" && direction != "counterclockwise")
        return refuse(
            StringPrintf("direction=\"%s\" 不是 clockwise/counterclockwise（§3.17 必填、二选一） —— 放弃（id=%s）",
                         direction.c_str(), id.c_str()));
    // Positive turning runs from e1 towards e2. With the same frame, 2 counterclockwise turns give
    // a sweep of 720 degrees and 2 clockwise ones -720.
    const double sh = direction == "counterclockwise" ? 1.0 : -1.0;
    // The start angle is an angle of the document like any other: its angle unit applies.
    const double phi0 = ReadAngleDegOr(g_v2doc, node, "startAngle", 0.0, id);
    const json* contraryField = JsonFindField(node, "contrary");
    // Only a boolean true turns the rise to -e3. The sweep keeps its sign, so contrary also
    // changes the hand of the helix: the same turning now goes with the opposite rise.
    const double sc = contraryField && contraryField->is_boolean() && contraryField->get<bool>() ? -1.0 : 1.0;

    // Reference coordinate system.
    HelixCsys csys;
    ProSolidCsysVisit(part, CaptureFirstCsys, nullptr, &csys);
    if (!csys.found)
        return refuse(StringPrintf(
            "模型里一个坐标系都没有，而 PRO_E_CRV_FR_EQ_REF_CSYS 是 Mandatory（ProDtmCrv:580）—— 放弃（id=%s）",
            id.c_str()));
    ProCsys csysHandle = nullptr;
    ProGeomitemdata* csData = nullptr;
    if (ProCsysInit(part, csys.id, &csysHandle) != PRO_TK_NO_ERROR ||
        ProCsysDataGet(csysHandle, &csData) != PRO_TK_NO_ERROR || !csData || !csData->p_csys_data)
        return refuse(StringPrintf("坐标系 csysId=%d 取不到数据 —— 放弃（id=%s）", csys.id, id.c_str()));
    // Copied before the block is freed, because the axes used for the equation point into this
    // copy.
    const ProCsysdata cs = *csData->p_csys_data;
    ProGeomitemdataFree(&csData);

    // Equation.
    const double w = sh * 360.0 * F.n;
    const double* axes[3] = {cs.x_vector, cs.y_vector, cs.z_vector};
    // The equation is read in the reference coordinate system, while F is in model coordinates. OK
    // is the foot relative to that system's origin, and the dot products with its axes give each
    // vector's components there.
    const double OK[3] = {F.O[0] - cs.origin[0], F.O[1] - cs.origin[1], F.O[2] - cs.origin[2]};
    std::string equation;
    // Each pass prints one coordinate. cos and sin take degrees in the equation, so phi0 and w go
    // in unconverted. With the coordinate system and the foot at the model origin, e1 = x, e3 = z,
    // R = 5, H = 20, phi0 = 0 and w = 720, x comes down to 5 * cos(720 * t) and z to 20 * t, the
    // other terms being 0.
    for (int k = 0; k < 3; ++k) {
        const double* a = axes[k];
        char line[1024];
        std::snprintf(line, sizeof line,
                      "%c = %.10g + %.10g * cos(%.10g + %.10g * t) + %.10g * sin(%.10g + %.10g * t) + %.10g * t\n",
                      "xyz"[k], Dot(a, OK), F.R * Dot(a, F.e1), phi0, w, F.R * Dot(a, F.e2), phi0, w,
                      sc * F.H * Dot(a, F.e3));
        equation += line;
    }
    ZLOG_INFO(
        "[helix] 圆柱 srfId=%d R=%.6f 轴向跨度=%.6f；档位=%s 圈数=%.6f 旋向=%s 起始角=%.4f contrary=%d 参照坐标系 csysId=%d id=%s",
        F.surfaceId, F.R, F.H, type.c_str(), F.n, direction.c_str(), phi0, sc < 0 ? 1 : 0, csys.id, id.c_str());
    ZLOG_INFO("[helix] 方程：%s id=%s", equation.c_str(), id.c_str());

    ProFeature feature{};
    // Registration is skipped on false, so no entry is made for a curve that wasn't finished.
    if (!CreateHelixCurve(part, id, label, csys.id, equation, feature)) return;
    HelixShape shape;
    shape.phi0 = phi0;
    shape.w = w;
    shape.sc = sc;
    RegisterHelix(node, part, id, label, F, shape, csys.id, equation, feature);
}

}  // namespace zelto
