/*
 * Turns a chamfer node into a Creo feature by filling an element tree and asking the toolkit to
 * create it. BuildChamfer enters BuildChamferPass, which reads the node, settles the dimension
 * scheme, obtains a plan of sets and hands both to RunChamferPass. That function gives each
 * planned set its picked edges, its leg values and, when the legs differ, a reference surface,
 * then calls CreateChamfer. The ChamferPassResult coming back decides whether BuildChamferPass
 * runs once more with strict picking. HeldRefs keeps selections and references alive across a
 * pass, while Tally gathers the counts behind the warnings and the retry.
 */
#include "brimlet/detail/chamfer.h"

#include <cmath>
#include <memory>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/tk_held.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

// Chamfer element tree members the toolkit headers here do not name.
enum : int {
    kSchemeEqual = 602,
    kSchemeTwoDistances = 603,
    kSchemeDistanceAngle = 604,
};

// Largest distance in mm between an edge's locating point and the edge picked for it that a strict
// pass accepts. The comparison is a plain greater-than, so 0.001 itself still passes.
constexpr double kStrictPick = 0.001;
const char kTag[] = "chamfer";

// Warnings go under the feature's name; the node id stands in when the name is empty, so a warning
// can still be traced to its node.
FeatureWarning& PushChamferWarning(const std::string& id, const std::string& name, const std::string& reason) {
    return PushFeatureWarning(name.empty() ? id : name, kTag, reason);
}

// Gives the node up with a warning that is also its ERROR line.
void GiveUp(const std::string& id, const std::string& name, const std::string& reason) {
    PushChamferWarning(id, name, reason);
    ZLOG_ERROR("[chamfer] %s id=%s", reason.c_str(), id.c_str());
}

// Label for log lines only. A value that is neither of the two unequal schemes reads as equal
// distances.
const char* SchemeName(int scheme) {
    return scheme == kSchemeTwoDistances ? "D1×D2" : scheme == kSchemeDistanceAngle ? "Angle×D" : "等距(D×D)";
}

// One edge as an add-one instruction of the collection; the selection and reference are kept until the
// chamfer is created.

bool AddEdge(ProCollection collection, const ProGeomitem& edge, HeldRefs& held) {
    // The toolkit takes the item by non-const pointer, hence the copy. The null component path
    // means the edge belongs to the part itself, not to a member of an assembly.
    ProGeomitem item = edge;
    ProSelection selection = nullptr;
    if (ProSelectionAlloc(nullptr, &item, &selection) != PRO_TK_NO_ERROR || !selection) return false;
    // Handed to held at once, before the next call can fail, so that an early return below leaves
    // no selection without an owner. The reference is treated the same way.
    held.selections.push_back(selection);
    ProReference reference = nullptr;
    if (ProSelectionToReference(selection, &reference) != PRO_TK_NO_ERROR || !reference) return false;
    held.references.push_back(reference);
    ProCrvcollinstr instruction = nullptr;
    if (ProCrvcollinstrAlloc(PRO_CURVCOLL_ADD_ONE_INSTR, &instruction) != PRO_TK_NO_ERROR || !instruction) return false;
    const bool ok = ProCrvcollinstrReferenceAdd(instruction, reference) == PRO_TK_NO_ERROR &&
                    ProCrvcollectionInstructionAdd(collection, instruction) == PRO_TK_NO_ERROR;
    // The instruction belongs to this function and is freed whether or not the collection took it;
    // only the selection and the reference have to live on in held.
    ProCrvcollinstrFree(instruction);
    return ok;
}

// Counts of one pass over the sets.
struct Tally {
    // The units differ: failed counts topo positions, collected counts edges. A face with four
    // edges plus one edge item that cannot be picked gives collected 4 and failed 1. An edge
    // dropped by strict picking is counted in both failed and strictDropped.
    int failed = 0;
    int collected = 0;
    int strictDropped = 0;
};

// Every edge of every loop of the face into the collection; false when its contours cannot be had.
bool AddFaceEdges(ProSolid solid, ProCollection collection, ProSurface surface, HeldRefs& held, int* collected) {
    // Success depends on the number of loops visited, not on the edges added. An edge that cannot
    // be converted or added is passed over and shows only as a smaller *collected.
    const int loops = VisitFaceEdges(surface, [&](int, int, ProEdge edge) {
        ProGeomitem item{};
        if (ProEdgeToGeomitem(solid, edge, &item) != PRO_TK_NO_ERROR) return;
        if (AddEdge(collection, item, held)) ++*collected;
    });
    return loops > 0;
}

// The edges of one set's topo positions into its collection.
void CollectSetEdges(const json& topos, const ChamferRefSet& set, const std::string& id, const std::string& name,
                     bool strict, ProSolid solid, ProCollection collection, HeldRefs& held, Tally& tally,
                     int* setCollected) {
    // Each position must be a valid index into topos, since nothing here checks it. A position
    // that fails is counted and skipped, so one bad selector does not cost the set its other
    // edges.
    for (int p : set.positions) {
        const json& item = topos[static_cast<std::size_t>(p)];
        const std::string label = id + ".chamferTopos[" + std::to_string(p) + "]";
        const std::string topoType = JsonGetStringOr(item, "topoType", "");
        if (topoType == "edge") {
            TopoEdgeSelector selector;
            if (!ParseTopoEdgeSelector(g_v2doc, item, &selector, label)) {
                ++tally.failed;
                continue;
            }
            TopoPickResult pick;
            ResolveTopoEdge(pick, solid, selector);
            // A reason can come with a successful pick too. Not found ends this position, whereas
            // a reason on a found edge is just logged as a warning and the edge is used.
            if (!pick.found) {
                ++tally.failed;
                ZLOG_ERROR("[chamfer] 第 %d 个 topo(edge) 拾不到 id=%s name=%s —— %s", p, id.c_str(), name.c_str(),
                           pick.reason.c_str());
                continue;
            }
            if (!pick.reason.empty())
                ZLOG_WARN("[chamfer] 第 %d 个 topo(edge) id=%s —— %s", p, id.c_str(), pick.reason.c_str());
            ZLOG_INFO("[chamfer] 第 %d 个 topo(edge) -> 边 id=%d 距离 %.5fmm 罚分 %.4f（次优 %.4f）候选 %d 条 %s id=%s",
                      p, pick.item.id, pick.bestDistance, pick.bestScore, pick.secondScore, pick.candidateCount,
                      pick.parentBagUsed ? "按 parent 收窄" : "全实体", id.c_str());
            // Runs only on the retry, where an edge that was picked inexactly is the suspect for
            // the refusal. A pick 0.003 mm off is used in the main pass and dropped here; one
            // 0.0004 mm off is used in both. Faces have no such test.
            if (strict && pick.bestDistance > kStrictPick) {
                ++tally.failed;
                ++tally.strictDropped;
                ZLOG_WARN(
                    "[chamfer][重试] 第 %d 个 topo(edge) 拾到的边距定位点 %.5fmm（>%.5fmm）—— 本趟丢掉它，保住其余的边 id=%s",
                    p, pick.bestDistance, kStrictPick, id.c_str());
                continue;
            }
            if (!AddEdge(collection, pick.item, held)) {
                ++tally.failed;
                ZLOG_ERROR("[chamfer] 第 %d 个 topo(edge) ProSelectionAlloc 失败 id=%s", p, id.c_str());
                continue;
            }
            // The tally runs over the whole pass and feeds the warnings; setCollected covers this
            // set alone and decides whether the set is kept.
            ++tally.collected;
            ++*setCollected;
        } else if (topoType == "face") {
            TopoFaceSelector selector;
            if (!ParseTopoFaceSelector(g_v2doc, item, &selector, label)) {
                ++tally.failed;
                continue;
            }
            TopoPickResult pick;
            ResolveTopoFace(pick, solid, selector);
            if (!pick.found) {
                ++tally.failed;
                ZLOG_ERROR("[chamfer] 第 %d 个 topo(face) 拾不到 id=%s name=%s —— %s", p, id.c_str(), name.c_str(),
                           pick.reason.c_str());
                continue;
            }
            if (!pick.reason.empty())
                ZLOG_WARN("[chamfer] 第 %d 个 topo(face) id=%s —— %s", p, id.c_str(), pick.reason.c_str());
            // A face is shorthand for its boundary: the surface handle is needed to walk the
            // loops, and every edge found there becomes its own add-one instruction, just as if it
            // had been listed singly.
            ProSurface surface = nullptr;
            ProGeomitem face = pick.item;
            if (ProGeomitemToSurface(&face, &surface) != PRO_TK_NO_ERROR || !surface) {
                ++tally.failed;
                ZLOG_ERROR("[chamfer] 第 %d 个 topo(face) 取曲面句柄失败 id=%s", p, id.c_str());
                continue;
            }
            int added = 0;
            if (!AddFaceEdges(solid, collection, surface, held, &added)) {
                ++tally.failed;
                ZLOG_ERROR("[chamfer] 第 %d 个 topo(face) 取不到轮廓 id=%s", p, id.c_str());
                continue;
            }
            tally.collected += added;
            *setCollected += added;
        } else {
            ++tally.failed;
            ZLOG_ERROR("[chamfer] 第 %d 个 topo 的 topoType=\"%s\" 不认识（只认 face / edge） id=%s —— 跳过这一条", p,
                       topoType.c_str(), id.c_str());
        }
    }
}

// A leg compound (2106 or 2107) with its value; left out when it cannot be made.
void AddLeg(ProElement section, int elemId, double value) {
    ProElement leg = AddCheckedCompound(section, elemId);
    AddCheckedInt(leg, PRO_E_RNDCH_LEG_TYPE, 1);
    AddCheckedDouble(leg, PRO_E_RNDCH_LEG_VALUE, value);
}

// The legs and scheme that a pass writes into every set.
struct ChamferLegs {
    int scheme = 0;
    // The values as they go into the tree. leg1 is e1 in every scheme; leg2 is e2 in mm for two
    // distances, the angle in degrees for distance and angle, and 0 for equal distances, where it
    // is not written.
    double leg1 = 0, leg2 = 0;
    double e1 = 0, e2 = 0, angle = 0;  // as read, for the log
    // Tells an absent e1 from one given as zero; AddSetLegs reports the two differently.
    bool hasE1 = false;
    // Used here for logging alone. The side it selects is already settled in the plan's reference
    // surfaces.
    bool contrary = false;
};

// The defaults describe a pass that ended before the creation. The caller must look at attempted
// first, because create holds an error value even when nothing was tried.
struct ChamferPassResult {
    bool attempted = false;  // the creation was called
    ProError create = PRO_TK_GENERAL_ERROR;
    bool created = false;  // created and active
    int strictDropped = 0;
    int collected = 0;
};

ChamferPassResult RunChamferPass(const json& node, const std::string& id, const std::string& name, bool strict,
                                 const ChamferLegs& legs, const ChamferPlan& plan, ProMdl* part);

using TreeHolder = HeldElement;

void BuildChamferPass(const json& node, ProMdl* part, bool strict);

}  // namespace

void BuildChamfer(const json& node, ProMdl* part) {
    // Only a boolean true starts in strict mode; an absent member or one of another type gives the
    // normal main pass. A node that starts strict gets no second attempt.
    const json* strictField = JsonFindField(node, "__chamferStrictPick");
    BuildChamferPass(node, part, strictField && strictField->is_boolean() && strictField->get<bool>());
}

namespace {

// One chamfer attempt; a main pass the host refuses runs once more with strict picking.
void BuildChamferPass(const json& node, ProMdl* part, bool strict) {
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");

    std::string chamferType;
    if (!JsonTryGetString(node, "chamferType", chamferType)) {
        WarnMissingUpstreamKey(kTag, id, name, "chamferType", "（不知道按哪种方式标注倒角）");
        return;
    }
    const json* topos = JsonFindField(node, "chamferTopos");
    if (!topos) {
        WarnMissingUpstreamKey(kTag, id, name, "chamferTopos", "（没有要倒角的边）");
        return;
    }

    // Whether a member was given is judged by the has-flags, not by the values, as a zero could be
    // either missing or real.
    double e1 = 0, e2 = 0, angle = 0;
    const bool hasE1 = ReadLength(g_v2doc, node, "e1", &e1, id);
    const bool hasE2 = ReadLength(g_v2doc, node, "e2", &e2, id);
    const bool hasAngle = ReadAngleDeg(g_v2doc, node, "angle", &angle, id);
    const bool contrary = ReadBoolOr(g_v2doc, node, "contrary", false, id);

    // With a 45° angle on a right-angled edge both legs equal e1, since tan 45° is 1, so the equal
    // scheme yields the same shape without a reference surface. On any other dihedral the shapes
    // differ, which is why the edges are measured first. The tolerance admits an angle such as
    // 44.99995.
    if (chamferType == "distanceAndAngle" && hasE1 && hasAngle && std::fabs(angle - 45) <= 0.0001) {
        double worst = 0;
        ChamferDihedralContext context{&node, id, part};
        if (MeasureChamferEdgeDihedrals(context, &worst)) {
            ZLOG_WARN(
                "[chamfer] id=%s name=%s：chamferType=\"distanceAndAngle\" 且 angle=45°，实测这条倒角涉及的每一条棱两侧邻面都垂直（最偏的一条内二面角 %.4f°）—— 改按等距倒角(D×D，距离 %.6g mm)建。两者在直角棱上几何等价，而 D×D 不需要参考曲面；不改写的话这条倒角会整条建不出来",
                id.c_str(), name.c_str(), worst, e1);
            chamferType = "equidistant";
        } else {
            // A worst angle of exactly 90 means that no edge could be measured at all.
            const std::string why = worst == 90.0 ? std::string("一条棱的内二面角都没量到")
                                    : worst > 0   ? StringPrintf("有棱的内二面角是 %.4f°，不是 90°", worst)
                                                  : std::string("两侧邻面或其法向量不到");
            ZLOG_WARN(
                "[chamfer] id=%s name=%s：angle=45° 但等距改写的前提【不成立】（%s）—— 不改写，下面按需要参考曲面处理",
                id.c_str(), name.c_str(), why.c_str());
        }
    }
    // The tolerance is relative for lengths above 1 mm and absolute below. With e1 = 20 the
    // distances may differ by 2e-8 mm, with e1 = 0.5 by 1e-9 mm.
    if (chamferType == "twoDistance" && hasE1 && hasE2 && std::fabs(e1 - e2) <= std::max(std::fabs(e1), 1.0) * 1e-9) {
        ZLOG_WARN(
            "[chamfer] id=%s name=%s：chamferType=\"twoDistance\" 但两个距离相等（%.6g mm）—— 改按等距倒角(D×D)建。两者几何等价，而 D×D 不需要参考曲面；不改写的话这条倒角会整条建不出来",
            id.c_str(), name.c_str(), e1);
        chamferType = "equidistant";
    }

    // The branches below test chamferType after the two rewrites above, so a rewritten node takes
    // the equal branch. leg1 is already e1 there and the second dimension is ignored.
    int scheme = 0;
    double leg1 = e1, leg2 = 0;
    // Incomplete or out-of-range dimensions are noted here and passed to the planner instead of
    // returning at once, so that they end in the same warning as a failed plan.
    std::string planReason;
    ChamferPlan plan;
    if (chamferType == "twoDistance") {
        scheme = kSchemeTwoDistances;
        leg2 = e2;
        if (!hasE1 || !hasE2) planReason = "twoDistance 但 e1/e2 不全";
    } else if (chamferType == "distanceAndAngle") {
        scheme = kSchemeDistanceAngle;
        leg2 = angle;
        if (!hasE1 || !hasAngle) planReason = "distanceAndAngle 但 e1/angle 不全（§3.4.1 两者必填）";
        else if (!(angle > 0 && angle < 90))
            planReason = StringPrintf("distanceAndAngle 的 angle=%.6g 不在 §3.4 要求的 (0,90)", angle);
    } else if (chamferType == "equidistant") {
        scheme = kSchemeEqual;
        // Equal legs look the same from either face, so no reference surface is needed and one set
        // takes every position. If chamferTopos is not an array the set stays empty, and the pass
        // reports that no edge was collected.
        ChamferRefSet all;
        if (topos->is_array())
            for (std::size_t p = 0; p < topos->size(); ++p) all.positions.push_back(static_cast<int>(p));
        plan.sets.push_back(all);
    } else {
        const std::string reason = StringPrintf(
            "chamferType=\"%s\" 不是 DSL §3.4 的三个取值之一（equidistant / twoDistance / distanceAndAngle）—— 放弃本节点",
            chamferType.c_str());
        GiveUp(id, name, reason);
        return;
    }
    if (scheme != kSchemeEqual) {
        // Unequal legs depend on which face the first one is measured on, so edges are grouped by
        // reference surface, one set for each. A reason in the returned plan ends the node.
        plan = PlanChamferReferenceSurfaces(node, leg1, leg2, part, planReason);
        if (!plan.reason.empty()) {
            const std::string reason = StringPrintf(
                "这条倒角的尺寸方案是 \"%s\"（e1=%.6g、e2=%.6g、angle=%.6g），建不出来：%s —— 整条倒角没有建出来，产出里这些棱仍是尖角。（参考面按 contrary 从每条边的两侧邻面里挑，对应关系由 shaft_surface.prt / 1.prt 闭环标定）",
                chamferType.c_str(), hasE1 ? e1 : 0, hasE2 ? e2 : 0, hasAngle ? angle : 0, plan.reason.c_str());
            GiveUp(id, name, reason);
            // The guard that frees the plan is declared further down, so this early return has to
            // free it by hand.
            FreeChamferPlan(plan);
            return;
        }
        ZLOG_INFO("[chamfer] id=%s 尺寸方案=%s LEG1=%.6g LEG2=%.6g，按参考面分成 %d 个 set（规划阶段丢边 %d 条）",
                  id.c_str(), SchemeName(scheme), leg1, leg2, static_cast<int>(plan.sets.size()), plan.dropped);
    }
    // Releases the plan's selections on every path from here on. It is declared after plan and is
    // therefore destroyed before it; the pass below needs the reference surfaces alive until the
    // feature has been created.
    struct PlanFree {
        ChamferPlan* plan;
        ~PlanFree() { FreeChamferPlan(*plan); }
    } planFree{&plan};

    const ChamferLegs legs{scheme, leg1, leg2, e1, e2, angle, hasE1, contrary};
    const ChamferPassResult pass = RunChamferPass(node, id, name, strict, legs, plan, part);
    // Retries only when the host was actually asked and refused. A pass that stopped earlier, for
    // a missing leg or because no edge was collected, would stop again. A feature that was created
    // but dead returns no error and is not retried either.
    if (!strict && pass.attempted && pass.create != PRO_TK_NO_ERROR) {
        ZLOG_WARN("[chamfer] id=%s name=%s 主趟失败 —— 剔掉拾得不准的边重试一次", id.c_str(), name.c_str());
        // Starts over from the node, with its own plan and a fresh tree. Passing true is what
        // bounds the recursion to one extra run.
        BuildChamferPass(node, part, true);
        return;
    }
    // Tested before the plain refusal below, so a retry that dropped edges and still failed is
    // reported once, with the dropped edges named as such.
    if (strict && pass.attempted && pass.strictDropped > 0) {
        const std::string reason = StringPrintf(
            "这条倒角主趟被 Creo 整条拒收，重试时剔掉了 %d 条【拾得不准】的边（定位点到拾到那条边的距离 > %.5fmm）%s。被剔掉的那几条棱在产出里仍是尖角",
            pass.strictDropped, kStrictPick, pass.created ? "，其余的建出来了" : "，仍然没建出来");
        PushChamferWarning(id, name, reason);
        ZLOG_WARN("[chamfer] %s id=%s", reason.c_str(), id.c_str());
    } else if (strict && pass.attempted && pass.create != PRO_TK_NO_ERROR) {
        // Refused twice and nothing dropped: the reply says that the chamfer is missing.
        PushFeatureWarning(
            name.empty() ? id : name, kTag,
            StringPrintf(
                "倒角创建失败 id=%s name=%s ProFeatureWithoptionsCreate=%d（收集到 %d 条参考边）—— 不登记该特征",
                id.c_str(), name.c_str(), pass.create, pass.collected),
            kFailedWarning);
    }
}

// Who a chamfer pass is and what it builds from.
struct ChamferPassInput {
    // Must not be null: BuildChamferPass has returned already if the member is absent. It may
    // still be something other than an array, which its users check.
    const json* topos;
    const std::string& id;
    const std::string& name;
    bool strict;
    const ChamferLegs& legs;
    ProSolid solid;
};

// What became of one planned set.
enum class SetStep { kKept, kSkipped, kAbort };

// The add-tangent instruction of a main pass's set; the set goes on without it when it cannot be added.
void AddChamferTangent(ProCollection collection, const std::string& id) {
    ProCrvcollinstr tangent = nullptr;
    const ProError alloc = ProCrvcollinstrAlloc(PRO_CURVCOLL_TAN_INSTR, &tangent);
    if (alloc != PRO_TK_NO_ERROR || !tangent) {
        ZLOG_WARN("[chamfer] ADD_TANGENT 指令分配失败 status=%d id=%s", alloc, id.c_str());
        if (tangent) ProCrvcollinstrFree(tangent);
        return;
    }
    // The instruction names no edge of its own; it extends the edges collected before it along
    // their tangent neighbours. That is why it is added after them, and why a failure here costs
    // the extension and not the set.
    const ProError add = ProCrvcollectionInstructionAdd(collection, tangent);
    if (add != PRO_TK_NO_ERROR) ZLOG_WARN("[chamfer] ADD_TANGENT 指令加入收集器失败 status=%d id=%s", add, id.c_str());
    else
        ZLOG_INFO(
            "[chamfer] 已加 ADD_TANGENT 自动延伸指令（源件倒角收集器默认带它，缺了会在拆段整圆上建出 status=6 的死特征；重试趟不加）id=%s",
            id.c_str());
    ProCrvcollinstrFree(tangent);
}

// The set's reference surface (D1×D2, Angle×D); false, with the node given up, when it cannot be hung.
bool AttachReferenceSurface(const ChamferPassInput& in, const ChamferRefSet& refSet, std::size_t s, ProElement refs,
                            HeldRefs& held) {
    ProReference reference = nullptr;
    ProElement surfaceElement = nullptr;
    // A chain in which each step runs only if the one before succeeded, so one flag covers a
    // missing selection, a failed conversion and a failed allocation.
    bool attached = refSet.referenceSurface &&
                    ProSelectionToReference(refSet.referenceSurface, &reference) == PRO_TK_NO_ERROR && reference;
    if (attached) held.references.push_back(reference);
    attached = attached && ProElementAlloc(PRO_E_RNDCH_REFERENCE_SURFACE, &surfaceElement) == PRO_TK_NO_ERROR &&
               surfaceElement;
    // Until the add succeeds the element has no parent to free it, so a failure in either call
    // must free it here. Afterwards it belongs to the tree.
    if (attached && (ProElementReferenceSet(surfaceElement, reference) != PRO_TK_NO_ERROR ||
                     ProElemtreeElementAdd(refs, nullptr, surfaceElement) != PRO_TK_NO_ERROR)) {
        ProElementFree(&surfaceElement);
        attached = false;
    }
    if (!attached) {
        GiveUp(
            in.id, in.name,
            "D1×D2 / Angle×D 的参考面挑到了，但 PRO_E_RNDCH_REFERENCE_SURFACE 没挂进元素树 —— 放弃本节点，不留一个腿向悬空的倒角");
        return false;
    }
    ZLOG_INFO("[chamfer] REFERENCE_SURFACE 已挂上 id=%s set=%d surfId=%d", in.id.c_str(), static_cast<int>(s),
              refSet.surfaceId);
    return true;
}

// The set's legs; false, with the node given up, when the first leg is missing or not positive.
bool AddSetLegs(const ChamferPassInput& in, std::size_t s, ProElement set) {
    const ChamferLegs& legs = in.legs;
    // Just the equal scheme needs this test, since the unequal ones had their missing members
    // turned into a planning reason.
    if (legs.scheme == kSchemeEqual && !legs.hasE1) {
        WarnMissingUpstreamKey(kTag, in.id, in.name, "e1", "（chamferType=\"equidistant\" 却没给腿长 e1）");
        return false;
    }
    // The negated comparison also stops NaN. Zero and negative lengths end the whole pass, as
    // every set shares the same legs.
    if (!(legs.leg1 > 0)) {
        GiveUp(in.id, in.name,
               StringPrintf("倒角腿长 e1=%.6g mm 不是正数 —— 放弃本节点，产出里这些棱仍是尖角", legs.leg1));
        return false;
    }
    ProElement shape = AddCheckedCompound(set, PRO_E_RNDCH_SHAPE);
    ProElement section = AddCheckedCompound(shape, PRO_E_RNDCH_SECTION);
    AddLeg(section, PRO_E_RNDCH_LEG1, legs.leg1);
    // For distance and angle the second leg element carries degrees: e1 = 2 and angle = 30 write 2
    // into LEG1 and 30 into LEG2. The scheme set earlier on the same set tells the host how to
    // read it.
    if (legs.scheme != kSchemeEqual) {
        AddLeg(section, PRO_E_RNDCH_LEG2, legs.leg2);
        ZLOG_INFO("[chamfer] set=%d 尺寸方案=%s LEG1=%.6g LEG2=%.6g id=%s name=%s contrary=%d", static_cast<int>(s),
                  SchemeName(legs.scheme), legs.leg1, legs.leg2, in.id.c_str(), in.name.c_str(), legs.contrary ? 1 : 0);
    } else {
        ZLOG_INFO(
            "[chamfer] 尺寸方案=等距(D×D) 腿长=%.6g mm id=%s name=%s（e1=%.6g e2=%.6g angle=%.6g contrary=%d，后三个本版未使用）",
            legs.leg1, in.id.c_str(), in.name.c_str(), legs.e1, legs.e2, legs.angle, legs.contrary ? 1 : 0);
    }
    return true;
}

// One planned set into the tree: its scheme, its edges' collection, its reference surface and its legs. A set
// that collects no edge is left out; a set that cannot be made whole ends the pass.
SetStep AddChamferSet(const ChamferPassInput& in, const ChamferRefSet& refSet, std::size_t s, ProElement sets,
                      HeldRefs& held, Tally& tally) {
    ProElement set = nullptr;
    if (ProElementAlloc(PRO_E_RNDCH_SET, &set) != PRO_TK_NO_ERROR || !set) return SetStep::kAbort;
    // Owns the set while it is being filled. Any return before the release below discards the
    // partial set, which has not been hung into the tree yet.
    TreeHolder setHolder(set);
    AddCheckedInt(set, PRO_E_RNDCH_CHAMFER_SCHEME, in.legs.scheme);
    AddCheckedInt(set, PRO_E_RNDCH_CHAMFER_OPT, 1);
    ProElement refs = AddCheckedCompound(set, PRO_E_RNDCH_REFERENCES);
    AddCheckedInt(refs, PRO_E_RNDCH_REFERENCE_TYPE, 1);
    ProCollection collection = nullptr;
    if (!refs || ProCrvcollectionAlloc(&collection) != PRO_TK_NO_ERROR || !collection) return SetStep::kAbort;
    HeldCollection collectionHolder(collection);
    int setCollected = 0;
    if (in.topos->is_array())
        CollectSetEdges(*in.topos, refSet, in.id, in.name, in.strict, in.solid, collection, held, tally, &setCollected);
    // Checked before the tangent instruction goes in, because an extension has nothing to start
    // from without a picked edge. The positions that failed are already in the tally, so the set
    // itself adds nothing to failed.
    if (setCollected == 0) {
        ZLOG_WARN("[chamfer] id=%s 第 %d 个 set 一条参考边都没收到（参考面 surfId=%d）—— 丢掉这个 set", in.id.c_str(),
                  static_cast<int>(s), refSet.surfaceId);
        return SetStep::kSkipped;
    }
    // Left out on the retry, so that the strict pass offers the host just the edges that were
    // picked exactly, without neighbours pulled in by tangency.
    if (!in.strict) AddChamferTangent(collection, in.id);
    ProElement curves = nullptr;
    if (ProElementAlloc(PRO_E_STD_CURVE_COLLECTION_APPL, &curves) != PRO_TK_NO_ERROR || !curves) return SetStep::kAbort;
    if (ProElementCollectionSet(curves, collection) != PRO_TK_NO_ERROR ||
        ProElemtreeElementAdd(refs, nullptr, curves) != PRO_TK_NO_ERROR) {
        ProElementFree(&curves);
        return SetStep::kAbort;
    }
    if (in.legs.scheme != kSchemeEqual && !AttachReferenceSurface(in, refSet, s, refs, held)) return SetStep::kAbort;
    if (!AddSetLegs(in, s, set)) return SetStep::kAbort;
    // The finished set is hung last, when nothing more can fail in it. If the add is refused the
    // holder still owns the set and frees it.
    if (ProElemtreeElementAdd(sets, nullptr, set) != PRO_TK_NO_ERROR) return SetStep::kSkipped;
    // The tree owns the set from here; without the release it would be freed twice.
    setHolder.release();
    return SetStep::kKept;
}

// Creates the chamfer; a creation the host reports but leaves inactive is deleted again and reported.
void CreateChamfer(const ChamferPassInput& in, ProElement root, const Tally& tally, ChamferPassResult& result) {
    const std::string& id = in.id;
    const std::string& name = in.name;
    ProFeature feature{};
    ProError create = PRO_TK_GENERAL_ERROR;
    // On false the result keeps its defaults, so attempted stays false and the caller does not
    // retry.
    if (!CreatePartFeature(in.solid, root, kTag, id, false, &feature, &create)) return;
    if (create == PRO_TK_NO_ERROR) {
        int status = 0;
        // A status that cannot be read is taken as 0, the toolkit's code for an active feature, so
        // the feature is kept and not deleted on a failed query.
        if (ProFeatureStatusGet(&feature, &status) != PRO_TK_NO_ERROR) status = 0;
        if (status != PRO_FEAT_ACTIVE) {
            const ProError deleted = DeleteFeatureById(in.solid, feature.id);
            const std::string reason = StringPrintf(
                "这条倒角 Creo 说建成了（返回 0），但它的状态是 %d（6=UNREGENERATED 再生不出来）—— 一处料都没去掉。已把这条死特征从模型里删掉（ProFeatureWithoptionsDelete=%d），免得特征树里有倒角、几何却没有。这些棱在产出里仍是尖角",
                status, deleted);
            PushChamferWarning(id, name, reason);
            ZLOG_ERROR("[chamfer] %s id=%s featId=%d", reason.c_str(), id.c_str(), feature.id);
        } else {
            // Registered only once known to be active, so that no node id leads to a feature that
            // was deleted again.
            featureMap[id] = feature.id;
            result.created = true;
            ZLOG_INFO("[chamfer] 倒角建成 id=%s name=%s featId=%d 状态=%d（收集到 %d 条参考边）", id.c_str(),
                      name.c_str(), feature.id, status, tally.collected);
        }
    } else {
        ZLOG_ERROR(
            "[chamfer] 倒角创建失败 id=%s name=%s ProFeatureWithoptionsCreate=%d（收集到 %d 条参考边）—— 不登记该特征",
            id.c_str(), name.c_str(), create, tally.collected);
    }
    // Filled in for a refused, a dead and a good creation alike. A dead feature leaves create
    // without error and created false, which the caller tells apart from a refusal.
    result.attempted = true;
    result.create = create;
    result.strictDropped = tally.strictDropped;
    result.collected = tally.collected;
}

// One pass: the tree with a set per planned set, the warnings of what was not collected, the creation.
ChamferPassResult RunChamferPass(const json& node, const std::string& id, const std::string& name, bool strict,
                                 const ChamferLegs& legs, const ChamferPlan& plan, ProMdl* part) {
    ChamferPassResult result;
    const ChamferPassInput in{JsonFindField(node, "chamferTopos"), id, name, strict, legs, part ? *part : nullptr};
    ProElement rootElement = nullptr;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &rootElement) != PRO_TK_NO_ERROR || !rootElement) return result;
    TreeHolder root(rootElement);
    AddCheckedInt(rootElement, PRO_E_FEATURE_TYPE, PRO_FEAT_CHAMFER);
    AddCheckedFeatureName(rootElement, name, kTag);
    ProElement sets = AddCheckedCompound(rootElement, PRO_E_RNDCH_SETS);
    if (!sets) return result;

    // Declared outside the loop because the references of every set must last until CreateChamfer
    // has returned.
    HeldRefs held;
    Tally tally;
    // Edges dropped in planning are in no set, so the collection loop never meets them. Starting
    // from their number keeps the warning complete: of five items, one dropped in planning and one
    // not picked are reported as 2/5.
    tally.failed = plan.dropped;
    int keptSets = 0;
    const int topoCount = in.topos->is_array() ? static_cast<int>(in.topos->size()) : 0;
    {
        const SolidItemsKept kept;  // every set picks on the solid as it stands
        for (std::size_t s = 0; s < plan.sets.size(); ++s) {
            const SetStep step = AddChamferSet(in, plan.sets[s], s, sets, held, tally);
            // Leaves without a general warning of its own; the steps that reject a surface or a
            // leg have reported the node themselves.
            if (step == SetStep::kAbort) return result;
            if (step == SetStep::kKept) ++keptSets;
        }
    }
    // Both counts are needed: edges may have been collected for a set that then could not be hung
    // into the tree, leaving nothing to create.
    if (tally.collected == 0 || keptSets == 0) {
        const std::string line =
            StringPrintf("一条参考边都没收集到 id=%s name=%s —— 倒角特征不会生成（%d 个 topo 全部拾取失败）",
                         id.c_str(), name.c_str(), topoCount);
        ZLOG_ERROR("[chamfer] %s", line.c_str());
        // Nothing was built: the reply says so rather than leave the node without a word.
        PushFeatureWarning(name.empty() ? id : name, kTag, line, kFailedWarning);
        return result;
    }
    // A partial chamfer is still built. This warning is pushed before the creation and so stands
    // whatever the host answers.
    if (tally.failed > 0)
        PushChamferWarning(
            id, name,
            StringPrintf(
                "这条倒角有 %d/%d 条 topo 在重建的模型里【拾不到或挑不出参考面】（已加入参考边 %d 条，详见日志中同 id 的 [chamfer] 行）。这些位置在产出里仍是尖角，该去的料没去掉",
                tally.failed, topoCount, tally.collected));
    AddCheckedInt(rootElement, PRO_E_RNDCH_ATTACH_TYPE, 0);
    AddCheckedCompound(rootElement, PRO_E_RNDCH_TRANSITIONS);
    CreateChamfer(in, rootElement, tally, result);
    return result;
}

}  // namespace

}  // namespace zelto
