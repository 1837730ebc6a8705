// The chamfer's geometric decisions: the reference surface of each edge of an unequal-leg chamfer, picked from
// the edge's two faces by how they lie to the edge's axis, and the dihedral pre-measure of a 45° chamfer.
#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/detail/chamfer.h"
#include "brimlet/refs/topo_ref.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/sketch_geom.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

// For unit vectors |N·K| is the cosine of the angle between normal and axis, so 0.75 is about
// 41.4° and 0.66 about 48.7°. The gap keeps a face near 45° from being put on one side by a small
// numeric difference: a face tilted exactly 45° gives 0.7071 and stays undecided.
constexpr double kAxialAbove = 0.75;  // |N·K| above: the face is axial
constexpr double kSideBelow = 0.66;   // below: a side face; between: undecided
// In degrees around 90: a dihedral of 90.05 passes, one of 90.2 does not.
constexpr double kRightAngleSlack = 0.1;

enum class FaceClass { Axial, Side, Undecided };

// Both comparisons are strict, so a value exactly on 0.75 or 0.66 is Undecided.
FaceClass Classify(double s) {
    return s > kAxialAbove ? FaceClass::Axial : s < kSideBelow ? FaceClass::Side : FaceClass::Undecided;
}

double Dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The edge's axis K from the selector, else from its parent extrude's sketch normal (fromSketch set).
bool EdgeAxis(const TopoEdgeSelector& s, const std::string& id, int i, Vec3* k, bool* fromSketch) {
    *fromSketch = false;
    // The edge's own axis wins over the support plane normal; the parent lookup below runs only
    // when the selector carries neither.
    if (s.hasAxisDir) {
        *k = s.axisDir;
    } else if (s.hasSupportPlaneNormal) {
        *k = s.supportPlaneNormal;
    } else {
        // The fallback accepts only a line edge whose parent is an extrude, and takes the normal
        // of the first entry in sketchIds. Anything else returns false, so the edge is dropped
        // with a reason instead of being judged against a guessed axis.
        if (s.type != "line") return false;
        const auto it = g_v2doc.featureIndex.find(s.parent);
        if (it == g_v2doc.featureIndex.end() || !it->second) return false;
        const json& parent = *it->second;
        if (JsonGetStringOr(parent, "type", "") != "extrude") return false;
        const json* sketches = JsonFindField(parent, "sketchIds");
        if (!sketches || !sketches->is_array() || sketches->empty() || !(*sketches)[0].is_string()) return false;
        const std::string sketchId = (*sketches)[0].get<std::string>();
        if (!SketchNormalBySketchId(g_v2doc, sketchId, *k)) return false;
        *fromSketch = true;
        ZLOG_INFO("[chamfer] id=%s 第 %d 条边无自带轴 —— 取母拉伸 %s 的生长轴当 K=(%.3f,%.3f,%.3f)（草图 %s 法向）",
                  id.c_str(), i, s.parent.c_str(), (*k)[0], (*k)[1], (*k)[2], sketchId.c_str());
    }
    // The thresholds in Classify assume a unit axis. A length near zero has no direction and would
    // make the division meaningless, so it counts as no axis.
    const double length = std::sqrt(Dot3(*k, *k));
    if (length <= 1e-9) return false;
    for (double& c : *k) c /= length;
    return true;
}

}  // namespace

// The plan owns the selections in its sets. Clearing the sets after freeing them makes a second
// call on the same plan do nothing; reason and dropped keep their values.
void FreeChamferPlan(ChamferPlan& plan) {
    for (ChamferRefSet& set : plan.sets)
        if (set.referenceSurface) ProSelectionFree(&set.referenceSurface);
    plan.sets.clear();
}

// A non-empty incoming reason is an earlier refusal and comes straight back with no sets.
// Otherwise each set pairs one reference surface with the chamferTopos indexes of the edges that
// use it, and its selection stays allocated until FreeChamferPlan.
ChamferPlan PlanChamferReferenceSurfaces(const json& node, double leg1, double leg2, ProMdl* part, std::string reason) {
    ChamferPlan plan;
    plan.reason = std::move(reason);
    if (!plan.reason.empty()) return plan;
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    const bool contrary = ReadBoolOr(g_v2doc, node, "contrary", false, id);
    ProSolid solid = part ? *part : nullptr;
    const json* topos = JsonFindField(node, "chamferTopos");
    if (!topos || !topos->is_array() || topos->empty()) {
        plan.reason = "chamferTopos 为空";
        return plan;
    }
    // One entry that is not an edge refuses the whole plan before anything is picked. An edge that
    // fails later, in the loop below, is only dropped by itself.
    for (const json& item : *topos)
        if (JsonGetStringOr(item, "topoType", "") != "edge") {
            plan.reason =
                "D1×D2 / Angle×D 的参考面按边的两侧邻面挑，chamferTopos 里混有非边 topo（面型 topo 一次收整圈轮廓边，逐边的腿向没有依据）";
            return plan;
        }

    std::string firstDropReason;
    bool flipWarned = false;
    const SolidItemsKept kept;  // the edges are picked on the solid as it stands
    for (std::size_t index = 0; index < topos->size(); ++index) {
        const int i = static_cast<int>(index);
        std::string why;
        TopoEdgeSelector selector;
        TopoPickResult pick;
        Vec3 k{0, 0, 1};
        bool fromSketch = false;
        ProGeomitem face1{}, face2{};
        Vec3 n1{0, 0, 0}, n2{0, 0, 0};
        double s1 = 0, s2 = 0;
        int chosen = 0;
        // Each stage needs the output of the one before: selector, picked edge, axis, then the two
        // faces. The comma expression runs the pick first and then tests its result. The first
        // stage that fails sets why, and a non-empty why skips the rest of the work for this edge.
        if (!ParseTopoEdgeSelector(g_v2doc, (*topos)[index], &selector,
                                   id + ".chamferTopos[" + std::to_string(i) + "](参考面)") ||
            (ResolveTopoEdge(pick, solid, selector), !pick.found)) {
            why = "那条边在重建的模型里拾不到，参考面无从谈起";
        } else if (!EdgeAxis(selector, id, i, &k, &fromSketch)) {
            why =
                "边选择器没有 axisDir / supportPlaneNormal，母特征也不是可给轴的拉伸 —— contrary 分类器缺边轴 K，判不了腿向";
        } else if (!EdgeAdjacentSurfaceNormals(solid, pick.item, &face1, &face2, &n1, &n2)) {
            why = "拾到了边但两侧邻面或其法向取不全";
        } else {
            // The sign is dropped because a normal may point either way along the axis. A cap face
            // square to K gives 1, a wall parallel to K gives 0.
            s1 = std::fabs(Dot3(n1, k));
            s2 = std::fabs(Dot3(n2, k));
            const FaceClass c1 = Classify(s1), c2 = Classify(s2);
            // A decision needs exactly one axial and one side face. By default the axial face is
            // the reference, and contrary switches to the side face: s1=1, s2=0 gives chosen=1, or
            // 2 with contrary set.
            if (c1 == FaceClass::Axial && c2 == FaceClass::Side) chosen = contrary ? 2 : 1;
            else if (c1 == FaceClass::Side && c2 == FaceClass::Axial) chosen = contrary ? 1 : 2;
            else
                why = StringPrintf(
                    "两邻面按 |dot(法向,边轴)| 分类不成「一轴向一侧」（s1=%.4f s2=%.4f）—— contrary 的几何口径在这条边上判不了，不猜腿向",
                    s1, s2);
        }
        // With an axis taken from the sketch the choice is inverted, so the default reference
        // becomes the side wall: s1=1, s2=0, contrary=false first gives 1 and then 2. The warning
        // goes out once per plan, however many edges take this path.
        if (why.empty() && fromSketch) {
            chosen = chosen == 1 ? 2 : 1;
            if (!flipWarned) {
                flipWarned = true;
                PushFeatureWarning(
                    name.empty() ? id : name, "chamfer",
                    StringPrintf(
                        "倒角的直线边没有轴向字段，上游也判不了腿向（contrary 恒为缺省 false）—— 按母拉伸生长轴分类邻面、e1 依附侧壁的标定约定建出（标定件 1.prt 倒角2）。腿 %.6g/%.6g 的对应面有翻转风险，若成品腿向反了，此告警就是线索",
                        leg1, leg2));
            }
        }
        if (why.empty()) {
            const ProGeomitem& face = chosen == 1 ? face1 : face2;
            ChamferRefSet* set = nullptr;
            // Edges that share a reference surface are collected in one set with one selection,
            // matched by surface id.
            for (ChamferRefSet& s : plan.sets)
                if (s.surfaceId == face.id) set = &s;
            if (!set) {
                ProGeomitem item = face;
                ProSelection selection = nullptr;
                if (ProSelectionAlloc(nullptr, &item, &selection) != PRO_TK_NO_ERROR || !selection) {
                    why = "参考面选择分配失败";
                } else {
                    // The plan takes over the selection here. The pointer is taken again from
                    // back() because push_back may move the elements.
                    plan.sets.push_back({selection, face.id, {}});
                    set = &plan.sets.back();
                }
            }
            if (set) {
                set->positions.push_back(i);
                ZLOG_INFO("[chamfer] id=%s 第 %d 条边：参考面=邻面%d(surfId=%d，s1=%.4f s2=%.4f) contrary=%d",
                          id.c_str(), i, chosen, face.id, s1, s2, contrary ? 1 : 0);
            }
        }
        // A failed edge is counted and logged, and the loop goes on. A plan with some usable edges
        // therefore keeps an empty reason and shows its losses only in dropped.
        if (!why.empty()) {
            ++plan.dropped;
            if (firstDropReason.empty()) firstDropReason = why;
            ZLOG_ERROR("[chamfer] id=%s name=%s 第 %d 条边挑不出参考面，丢掉这一条：%s", id.c_str(), name.c_str(), i,
                       why.c_str());
        }
    }
    if (plan.sets.empty()) plan.reason = firstDropReason.empty() ? "没有一条边挑得出参考面" : firstDropReason;
    return plan;
}

// Returns true only if at least one edge was measured and every measured one lies within the slack
// of 90°. Then worst holds the angle farthest from 90: 90.02 and 89.95 give 89.95. An edge of 120°
// ends the loop at once with worst=120 and false.
bool MeasureChamferEdgeDihedrals(const ChamferDihedralContext& context, double* worst) {
    const json* topos = context.node ? JsonFindField(*context.node, "chamferTopos") : nullptr;
    if (!topos || !topos->is_array()) return false;
    ProSolid solid = context.part ? *context.part : nullptr;
    double farthest = 90;
    bool measured = false;
    const SolidItemsKept kept;  // the edges are picked on the solid as it stands
    for (std::size_t index = 0; index < topos->size(); ++index) {
        const json& item = (*topos)[index];
        // Entries that are not edges, do not parse or are not found are passed over and do not
        // decide the result. If none is left, worst is 90 and the return value is false.
        if (JsonGetStringOr(item, "topoType", "") != "edge") continue;
        TopoEdgeSelector selector;
        if (!ParseTopoEdgeSelector(g_v2doc, item, &selector,
                                   context.id + ".chamferTopos[" + std::to_string(index) + "](二面角预量)"))
            continue;
        TopoPickResult pick;
        ResolveTopoEdge(pick, solid, selector);
        if (!pick.found) continue;
        double angle = 0;
        // Zero in worst marks an edge that was found but whose angle could not be obtained, as
        // opposed to a real angle outside the slack.
        if (!EdgeDihedralAngle(solid, pick.item, selector.midPt, &angle)) {
            *worst = 0;
            return false;
        }
        measured = true;
        if (std::fabs(angle - 90) > std::fabs(farthest - 90)) farthest = angle;
        if (std::fabs(angle - 90) > kRightAngleSlack) {
            *worst = angle;
            return false;
        }
    }
    *worst = farthest;
    return measured;
}

}  // namespace zelto
