#include "brimlet/detail/round.h"

#include <cmath>
#include <functional>
#include <memory>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/geom_audit.h"
#include "brimlet/detail/round_tree.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/seh_guard.h"
#include "common/tk_held.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

std::vector<json> g_deferredFillets;

namespace {

constexpr double kNearEdgeDump = 0.05;

// A round that leaves nothing where the round builder's own texts do not already say so.
void PushRoundFailure(const std::string& id, const std::string& name, const std::string& reason) {
    PushFeatureWarning(name.empty() ? id : name, kRoundKindTag, reason, kFailedWarning);
}

// The selections, references and instructions behind the curve collection, kept until the round is created.
using HeldEdgeRefs = HeldRefs;

// Adds one edge to the round's curve collection (an add-one instruction holding the edge's reference).
bool AddEdgeToFilletCollection(ProCollection collection, const ProGeomitem& edge, const std::string& label, int* added,
                               ProError* status, ProSelection* selectionOut, ProReference* referenceOut,
                               ProCrvcollinstr* instructionOut) {
    *selectionOut = nullptr;
    *referenceOut = nullptr;
    *instructionOut = nullptr;
    ProGeomitem item = edge;
    ProSelection rawSelection = nullptr;
    *status = ProSelectionAlloc(nullptr, &item, &rawSelection);
    HeldSelection selection(rawSelection);
    if (*status != PRO_TK_NO_ERROR || !selection) {
        ZLOG_ERROR("[fillet] %s ProSelectionAlloc 失败 status=%d", label.c_str(), *status);
        return false;
    }
    ProReference rawReference = nullptr;
    *status = ProSelectionToReference(selection.get(), &rawReference);
    HeldReference reference(rawReference);
    if (*status != PRO_TK_NO_ERROR || !reference) {
        ZLOG_ERROR("[fillet] %s ProSelectionToReference 失败 status=%d", label.c_str(), *status);
        return false;
    }
    ProCrvcollinstr instruction = nullptr;
    *status = ProCrvcollinstrAlloc(PRO_CURVCOLL_ADD_ONE_INSTR, &instruction);
    if (*status != PRO_TK_NO_ERROR || !instruction) {
        ZLOG_ERROR("[fillet] %s ProCrvcollinstrAlloc 失败 status=%d", label.c_str(), *status);
        if (instruction) ProCrvcollinstrFree(instruction);
        return false;
    }
    *status = ProCrvcollinstrReferenceAdd(instruction, reference.get());
    if (*status != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[fillet] %s ProCrvcollinstrReferenceAdd 失败 status=%d", label.c_str(), *status);
        ProCrvcollinstrFree(instruction);
        return false;
    }
    *status = ProCrvcollectionInstructionAdd(collection, instruction);
    if (*status != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[fillet] %s ProCrvcollectionInstructionAdd 失败 status=%d", label.c_str(), *status);
        ProCrvcollinstrFree(instruction);
        return false;
    }
    ++*added;
    *selectionOut = selection.release();  // kept by the caller until the round is created
    *referenceOut = reference.release();
    *instructionOut = instruction;
    return true;
}

bool AddHeldEdge(ProCollection collection, const ProGeomitem& edge, const std::string& label, int* added,
                 HeldEdgeRefs& held) {
    ProError status = PRO_TK_NO_ERROR;
    ProSelection s = nullptr;
    ProReference r = nullptr;
    ProCrvcollinstr i = nullptr;
    if (!AddEdgeToFilletCollection(collection, edge, label, added, &status, &s, &r, &i)) return false;
    held.selections.push_back(s);
    held.references.push_back(r);
    held.instructions.push_back(i);
    return true;
}

std::string RunnerUpText(const TopoPickResult& pick, const char* none) {
    return pick.hasRunnerUp ? StringPrintf("%.4f", pick.secondScore) : std::string(none);
}

const char* BagText(const TopoPickResult& pick) { return pick.parentBagUsed ? "按 parent 收窄" : "全实体"; }

bool PickHasNote(const TopoPickResult& pick) { return pick.found && !pick.reason.empty(); }

// Every edge of every loop of the face; false when its contours could not be collected.
bool AddFaceEdges(ProSolid solid, ProCollection collection, ProSurface surface, int k, int* added, HeldEdgeRefs& held) {
    const int loops = VisitFaceEdges(surface, [&](int c, int e, ProEdge edge) {
        ProGeomitem item{};
        if (ProEdgeToGeomitem(solid, edge, &item) != PRO_TK_NO_ERROR) return;
        AddHeldEdge(collection, item, StringPrintf("topo(face) %d/%d/%d", k, c, e), added, held);
    });
    return loops > 0;
}

const char* RungText(int rung) {
    switch (rung) {
        case 1: return "剔掉拾得不准的边";
        case 2: return "未做相切自动延伸";
        default: return "面-面圆角，边引用被孪生边病灶卡死";
    }
}

// Runs an edge rung of the builder on the node, under the guard; true when it built the round.
bool RunEdgeRung(json& node, ProSolid* part, const std::string& id, const std::string& name, const FilletRun& main,
                 int rung, int mainArcSiblings, int* dropped) {
    ZLOG_WARN("[fillet] id=%s name=%s 主趟失败 —— 走重试第 %d 档（%s）", id.c_str(), name.c_str(), rung,
              rung == 1 ? "剔掉拾得不准的边" : "剔边 + 不做相切自动延伸");
    FilletBuildCall call{&node, part};
    call.run = main;
    call.run.rung = rung;
    call.run.mainArcSiblings = mainArcSiblings;
    SehGuardRun(SehBodyBuildFillet, &call, rung == 1 ? "fillet:rung1" : "fillet:rung2");
    if (featureMap.find(id) == featureMap.end()) return false;
    *dropped = call.dropped;
    return true;
}

}  // namespace

void SehBodyBuildFillet(void* context) {
    FilletBuildCall* call = static_cast<FilletBuildCall*>(context);
    BuildFillet(*call->node, call->part, call->run, &call->dropped);
}

namespace {

// What one pass leaves for the retry ladder.
struct PassOutcome {
    bool ladder = false;  // a main pass with references whose round was not built
    double radius = 0;
    int added = 0;
    int arcSiblings = 0, loosePicks = -1;  // a main pass: extra whole-circle segments, picks beyond strict
    int dropped = 0;                       // an edge rung: loose picks left out
};

// Who a pass is and what it counts while it visits the selectors.
struct PassState {
    const std::string& id;
    const std::string& name;
    int rung = 0;
    ProSolid solid = nullptr;
    int topoCount = 0, added = 0, failures = 0;
    int arcSiblings = 0, mainLoose = 0;  // a main pass
    int dropped = 0;                     // an edge rung
    bool MainPass() const { return rung == 0; }
};

// The round's element tree while a pass builds it: the tree, its one set, the set's references group and the
// curve collection with the selections, references and instructions behind it.
struct RoundTreeUnderway {
    HeldElement owner;
    ProElement root = nullptr, set = nullptr, refs = nullptr;
    HeldCollection collectionOwner;
    ProCollection collection = nullptr;
    HeldEdgeRefs held;
};

// The fixed part of the tree (type, name, the set up to its reference type) and the empty collection; false
// when the tree or the collection cannot be had.
bool StartRoundTree(const PassState& pass, RoundTreeUnderway& tree) {
    ProElement root = nullptr;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &root) != PRO_TK_NO_ERROR || !root) return false;
    tree.owner.reset(root);
    tree.root = root;
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_ROUND);
    AddCheckedFeatureName(root, pass.name, kRoundKindTag);
    ProElement sets = AddCheckedCompound(root, PRO_E_RNDCH_SETS);
    tree.set = AddRoundSetHead(sets);
    tree.refs = AddCheckedCompound(tree.set, PRO_E_RNDCH_REFERENCES);
    AddCheckedInt(tree.refs, PRO_E_RNDCH_REFERENCE_TYPE, 1);
    ProCollection collection = nullptr;
    if (ProCrvcollectionAlloc(&collection) != PRO_TK_NO_ERROR || !collection) {
        ZLOG_ERROR("[fillet] ProCrvcollectionAlloc 失败 id=%s", pass.id.c_str());
        return false;
    }
    tree.collectionOwner.reset(collection);
    tree.collection = collection;
    return true;
}

// The lines that say what an edge selector picked.
void LogEdgePick(const PassState& pass, int k, const TopoEdgeSelector& edgeSel, const TopoPickResult& pick,
                 std::size_t segments) {
    const char* id = pass.id.c_str();
    if (PickHasNote(pick)) ZLOG_WARN("[fillet] 第 %d 个 topo(edge) id=%s —— %s", k, id, pick.reason.c_str());
    ZLOG_INFO("[fillet] 第 %d 个 topo(edge) -> 边 id=%d 距离 %.5fmm 罚分 %.4f（次优 %s）候选 %d 条 %s id=%s", k,
              pick.item.id, pick.bestDistance, pick.bestScore, RunnerUpText(pick, "无 —— 只有这一个候选通过").c_str(),
              pick.candidateCount, BagText(pick), id);
    if (pick.wholeSolidFallback)
        ZLOG_WARN(
            "[fillet] 第 %d 个 topo(edge) id=%s name=%s —— 按 parent 收窄的 %d 条里一条都没通过，退回【全实体】复扫才拾到（边id=%d 距离 %.5fmm）。说明 JSON 里记的 parent=%s 与重建件里这条棱的实际归属特征对不上（布尔/后续特征改挂），拾取的去歧义这次只靠坐标+类型",
            k, id, pass.name.c_str(), pick.parentBagCount, pick.item.id, pick.bestDistance, edgeSel.parent.c_str());
    if (segments > 1)
        ZLOG_INFO(
            "[fillet] 第 %d 个 topo(edge) 是【整圆】，Creo 里被拆成 %zu 段（同心同半径）—— 全部收进来，只收一段会让整条圆角被拒收 id=%s",
            k, segments, id);
}

// An edge rung's diagnostic: the dihedral angle at the locating point of each segment.
void LogSegmentDihedrals(const PassState& pass, int k, const TopoEdgeSelector& edgeSel,
                         const std::vector<ProGeomitem>& segments) {
    for (std::size_t j = 0; j < segments.size(); ++j) {
        double degrees = 0;
        if (EdgeDihedralAngle(pass.solid, segments[j], edgeSel.midPt, &degrees))
            ZLOG_INFO("[fillet][重试%d] 第 %d 个 topo(edge) 第 %zu 段 边id=%d 内二面角=%.4f°%s id=%s", pass.rung, k, j,
                      segments[j].id, degrees,
                      std::fabs(degrees - 180.0) < 1.0 ? "（≈180°，两侧面相切：此处没有可倒的棱）" : "",
                      pass.id.c_str());
        else
            ZLOG_INFO("[fillet][重试%d] 第 %d 个 topo(edge) 第 %zu 段 边id=%d 二面角量不到 id=%s", pass.rung, k, j,
                      segments[j].id, pass.id.c_str());
    }
}

// One "edge" selector: its picked edge and split segments (and, from rung 2 on, its twin edge) into the
// collection. A main pass keeps a loose pick and counts it; an edge rung drops it.
void CollectEdgeSelector(PassState& pass, RoundTreeUnderway& tree, const json& selector, int k,
                         const std::string& label) {
    TopoEdgeSelector edgeSel;
    if (!ParseTopoEdgeSelector(g_v2doc, selector, &edgeSel, label)) {
        ++pass.failures;
        return;
    }
    std::vector<ProGeomitem> segments;
    TopoPickResult pick;
    if (ResolveTopoEdgeWithSplits(pass.solid, edgeSel, &segments, &pick, false) == 0 || !pick.found) {
        ++pass.failures;
        ZLOG_ERROR("[fillet] 第 %d 个 topo(edge) 拾不到 id=%s name=%s —— %s", k, pass.id.c_str(), pass.name.c_str(),
                   pick.reason.c_str());
        return;
    }
    if (pass.MainPass() && segments.size() > 1) pass.arcSiblings += static_cast<int>(segments.size()) - 1;
    LogEdgePick(pass, k, edgeSel, pick, segments.size());
    if (pick.bestDistance > kStrictPick) {
        if (pass.MainPass()) {
            ++pass.mainLoose;
        } else {
            ++pass.failures;
            ++pass.dropped;
            ZLOG_WARN(
                "[fillet][重试%d] 第 %d 个 topo(edge) 拾到的边距定位点 %.5fmm（>%.5fmm）—— 本档丢掉它，保住其余的边 id=%s",
                pass.rung, k, pick.bestDistance, kStrictPick, pass.id.c_str());
            return;
        }
    }
    if (!pass.MainPass()) LogSegmentDihedrals(pass, k, edgeSel, segments);
    if (pass.rung >= 2) {
        ProGeomitem twin{};
        if (ProbeTwinEdge(pass.solid, edgeSel, pick.item.id, kTwinProbe, &twin)) {
            segments.push_back(twin);
            ZLOG_INFO("[fillet][重试%d] 第 %d 个 topo(edge) 量到孪生边 id=%d —— 一并收进收集器 id=%s", pass.rung, k,
                      twin.id, pass.id.c_str());
        }
    }
    const int before = pass.added;
    for (std::size_t j = 0; j < segments.size(); ++j)
        AddHeldEdge(tree.collection, segments[j], StringPrintf("topo(edge) %d/%zu", k, j), &pass.added, tree.held);
    if (pass.added == before) ++pass.failures;
}

// One "face" selector: every edge of every loop of the picked face into the collection.
void CollectFaceSelector(PassState& pass, RoundTreeUnderway& tree, const json& selector, int k,
                         const std::string& label) {
    TopoFaceSelector faceSel;
    if (!ParseTopoFaceSelector(g_v2doc, selector, &faceSel, label)) {
        ++pass.failures;
        return;
    }
    TopoPickResult pick;
    ResolveTopoFace(pick, pass.solid, faceSel);
    if (!pick.found) {
        ++pass.failures;
        ZLOG_ERROR("[fillet] 第 %d 个 topo(face) 拾不到 id=%s name=%s —— %s", k, pass.id.c_str(), pass.name.c_str(),
                   pick.reason.c_str());
        return;
    }
    if (PickHasNote(pick))
        ZLOG_WARN("[fillet] 第 %d 个 topo(face) id=%s —— %s", k, pass.id.c_str(), pick.reason.c_str());
    ProSurface surface = nullptr;
    ProGeomitem item = pick.item;
    if (ProGeomitemToSurface(&item, &surface) != PRO_TK_NO_ERROR || !surface) {
        ++pass.failures;
        ZLOG_ERROR("[fillet] 第 %d 个 topo(face) 取曲面句柄失败 id=%s", k, pass.id.c_str());
        return;
    }
    if (!AddFaceEdges(pass.solid, tree.collection, surface, k, &pass.added, tree.held)) ++pass.failures;
}

// Every selector of "filletTopos" in order into the collection.
void CollectSelectors(PassState& pass, RoundTreeUnderway& tree, const json& topos) {
    if (!topos.is_array()) return;
    const SolidItemsKept kept;  // the selectors pick on the solid as it stands
    for (std::size_t index = 0; index < topos.size(); ++index) {
        const int k = static_cast<int>(index);
        const json& selector = topos[index];
        ++pass.topoCount;
        const std::string label = pass.id + ".filletTopos[" + std::to_string(k) + "]";
        const std::string topoType = JsonGetStringOr(selector, "topoType", "");
        if (topoType == "edge") {
            CollectEdgeSelector(pass, tree, selector, k, label);
        } else if (topoType == "face") {
            CollectFaceSelector(pass, tree, selector, k, label);
        } else {
            ++pass.failures;
            ZLOG_ERROR("[fillet] 第 %d 个 topo 的 topoType=\"%s\" 不认识（只认 face / edge） id=%s —— 跳过这一条", k,
                       topoType.c_str(), pass.id.c_str());
        }
    }
}

// The counters the ladder reads: a main pass's extra segments and loose picks, an edge rung's dropped picks.
void RecordCounters(const PassState& pass, PassOutcome& result) {
    if (pass.MainPass()) {
        result.arcSiblings = pass.arcSiblings;
        result.loosePicks = pass.mainLoose;
    } else {
        result.dropped = pass.dropped;
    }
}

// No selector gave an edge: nothing is handed to the host. The main pass says so in the reply, except in the
// quiet deferred pass, whose node still has its last attempt ahead.
void GiveUpWithoutReferences(const PassState& pass, const FilletRun& run, PassOutcome& result) {
    const std::string line =
        StringPrintf("一条参考边都没收集到 id=%s name=%s —— 圆角特征不会生成（%d 个 topo 全部拾取失败）",
                     pass.id.c_str(), pass.name.c_str(), pass.failures);
    ZLOG_ERROR("[fillet] %s", line.c_str());
    if (pass.MainPass() && !run.quiet) PushRoundFailure(pass.id, pass.name, line);
    RecordCounters(pass, result);
    if (!pass.MainPass())
        ZLOG_INFO("[fillet][重试%d] %s —— 跳过创建 id=%s", pass.rung, "一条参考边都不剩", pass.id.c_str());
}

// The add-tangent instruction, so that the host extends each edge along its tangent chain; the round is
// made without it when it cannot be added.
void AddTangentInstruction(const PassState& pass, RoundTreeUnderway& tree) {
    ProCrvcollinstr tangent = nullptr;
    const ProError alloc = ProCrvcollinstrAlloc(PRO_CURVCOLL_TAN_INSTR, &tangent);
    if (alloc != PRO_TK_NO_ERROR || !tangent) {
        ZLOG_WARN("[fillet] ADD_TANGENT 指令分配失败 status=%d id=%s", alloc, pass.id.c_str());
        return;
    }
    const ProError add = ProCrvcollectionInstructionAdd(tree.collection, tangent);
    if (add != PRO_TK_NO_ERROR) {
        ZLOG_WARN("[fillet] ADD_TANGENT 指令加入收集器失败 status=%d id=%s", add, pass.id.c_str());
        ProCrvcollinstrFree(tangent);
        return;
    }
    tree.held.instructions.push_back(tangent);
}

// The collection into the set's references, the radius and the tree's tail.
void FinishRoundTree(RoundTreeUnderway& tree, double radius) {
    ProElement curves = nullptr;
    if (tree.refs && ProElementAlloc(PRO_E_STD_CURVE_COLLECTION_APPL, &curves) == PRO_TK_NO_ERROR && curves) {
        if (ProElementCollectionSet(curves, tree.collection) != PRO_TK_NO_ERROR ||
            ProElemtreeElementAdd(tree.refs, nullptr, curves) != PRO_TK_NO_ERROR)
            ProElementFree(&curves);
    }
    AddRoundRadius(tree.set, radius);
    AddRoundTreeTail(tree.root);
}

// Creates the round and applies the success test; true when it was built and registered.
bool CreateRound(const PassState& pass, RoundTreeUnderway& tree) {
    const std::string& id = pass.id;
    const RoundCreateOutcome outcome = CreateAndCheckRound(pass.solid, tree.root, id, [&](ProError status) {
        ZLOG_INFO("[fillet] ProFeatureWithoptionsCreate=%d id=%s name=%s rung=%d", status, id.c_str(),
                  pass.name.c_str(), pass.rung);
    });
    const RoundFalseSuccess& fs = outcome.falseSuccess;
    if (fs.happened) {
        const std::string why =
            fs.faceCountSame ? StringPrintf("模型面数一张都没变（建前 %d 建后 %d）：这条圆角一处料都没动，是假成功",
                                            fs.faceBefore, fs.faceAfter)
                             : StringPrintf("状态是 %d（6=UNREGENERATED 再生不出来）", fs.status);
        ZLOG_ERROR(
            "[fillet] 这条圆角 Creo 说建成了（返回 0），但%s —— 已删掉（ProFeatureWithoptionsDelete=%d），按失败处理 id=%s featId=%d rung=%d",
            why.c_str(), fs.deleted, id.c_str(), fs.featId, pass.rung);
    }
    if (outcome.success) {
        const std::string actual = RegisterRound(id, pass.name, pass.solid, outcome.featId);
        ZLOG_INFO("[fillet] 圆角建成 id=%s featId=%d 实际名=%s rung=%d", id.c_str(), outcome.featId, actual.c_str(),
                  pass.rung);
        return true;
    }
    if (pass.MainPass())
        ZLOG_ERROR("[fillet] 圆角创建失败 id=%s name=%s status=%d（收集到 %d 条参考边）—— 不登记该特征", id.c_str(),
                   pass.name.c_str(), outcome.create, pass.added);
    return false;
}

// After rung 2 failed: the edges near each edge selector's locating point, for the log.
void DumpEdgesNearSelectors(const PassState& pass, const json& topos) {
    if (!topos.is_array()) return;
    for (const json& selector : topos) {
        if (JsonGetStringOr(selector, "topoType", "") != "edge") continue;
        TopoEdgeSelector edgeSel;
        if (ParseTopoEdgeSelector(g_v2doc, selector, &edgeSel, pass.id + ".dump"))
            DumpNearEdges(pass.solid, edgeSel, kNearEdgeDump, kRoundKindTag);
    }
}

// One run up to the creation and its check: the inputs, the selectors into the collection, the tree, the
// round.
PassOutcome RunFilletPass(const json& node, ProSolid* part, const std::string& id, const std::string& name,
                          const FilletRun& run) {
    PassOutcome result;
    PassState pass{id, name, run.rung, part ? *part : nullptr};
    double radius = 0;
    if (!ReadLength(g_v2doc, node, "r", &radius, id)) {
        WarnMissingUpstreamKey(kRoundKindTag, id, name, "r", "（没有半径就建不出圆角）");
        return result;
    }
    result.radius = radius;
    const json* topos = JsonFindField(node, "filletTopos");
    if (!topos) {
        WarnMissingUpstreamKey(kRoundKindTag, id, name, "filletTopos", "（没有要倒圆的边）");
        return result;
    }
    RoundTreeUnderway tree;
    if (!StartRoundTree(pass, tree)) return result;
    CollectSelectors(pass, tree, *topos);
    ZLOG_INFO("[fillet] 边收集完成 id=%s name=%s radius=%.4f：JSON topo %d 个，成功加入参考 %d 条，拾取失败 %d 个",
              id.c_str(), name.c_str(), radius, pass.topoCount, pass.added, pass.failures);
    if (pass.added == 0) {
        GiveUpWithoutReferences(pass, run, result);
        return result;
    }
    // The partial warning belongs to the node once: the deferred retry and the last attempt do not repeat it.
    if (pass.MainPass() && pass.failures > 0 && !run.deferred)
        PushRoundWarning(
            id, name,
            StringPrintf(
                "这条圆角只倒上了 %d/%d 条棱：另外 %d 条在重建的模型里【那个坐标上没有棱】（详见日志中同 id 的 [fillet] 行，会写明拾到的是什么）。这些位置在产出里仍是尖角，该去的料没去掉",
                pass.added, pass.topoCount, pass.failures));
    if (pass.rung <= 1) AddTangentInstruction(pass, tree);
    FinishRoundTree(tree, radius);
    RecordCounters(pass, result);
    if (pass.rung == 1 && pass.dropped == 0 && run.mainArcSiblings == 0) {
        ZLOG_INFO("[fillet][重试%d] %s —— 跳过创建 id=%s", pass.rung, "没有剔掉任何边，与主趟同集", id.c_str());
        return result;
    }
    if (CreateRound(pass, tree)) return result;
    if (pass.rung == 2) DumpEdgesNearSelectors(pass, *topos);
    result.ladder = pass.MainPass();
    result.added = pass.added;
    return result;
}

}  // namespace

void BuildFillet(json& node, ProSolid* part, const FilletRun& run, int* dropped) {
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    const PassOutcome pass = RunFilletPass(node, part, id, name, run);
    if (dropped) *dropped = pass.dropped;
    if (!pass.ladder) return;
    const double radius = pass.radius;
    const bool firstAttempt = !run.deferred;
    const bool quiet = run.quiet;

    int succeeded = 0, rungDropped = 0;
    for (int next = 1; next <= 3 && !succeeded; ++next) {
        if (next == 1 && pass.loosePicks == 0 && pass.arcSiblings == 0) {
            ZLOG_INFO(
                "[fillet] id=%s 主趟全部拾取都在 strict 阈内且无弧段多收 —— 第 1 档与主趟必然同集，整档不进（Z1 预判）",
                id.c_str());
            continue;
        }
        if (next <= 2) {
            if (RunEdgeRung(node, part, id, name, run, next, pass.arcSiblings, &rungDropped)) succeeded = next;
            continue;
        }
        ZLOG_WARN("[fillet] id=%s name=%s 前两档失败 —— 走重试第 3 档（面-面圆角，仅当量到孪生边）", id.c_str(),
                  name.c_str());
        FilletSurfSurfCall call{&node, part, &id, &name, radius, false};
        SehGuardRun(SehBodyFilletSurfSurf, &call, "fillet:rung3(FilletSurfSurf)");
        if (call.result) succeeded = 3;
    }
    if (succeeded) {
        const std::string droppedText =
            rungDropped >= 1 ? StringPrintf("，剔掉 %d 条距定位点 >%.5fmm 的边", rungDropped, kStrictPick)
                             : std::string();
        const std::string reason = StringPrintf(
            "这条圆角主趟被 Creo 整条拒收（status=-1），重试第 %d 档建成（%s%s）。被剔掉的棱在产出里仍是尖角",
            succeeded, RungText(succeeded), droppedText.c_str());
        ZLOG_WARN("[fillet] %s id=%s", reason.c_str(), id.c_str());
        PushRoundWarning(id, name, reason);
        return;
    }
    if (firstAttempt) {
        g_deferredFillets.push_back(node);
        ZLOG_WARN("[fillet] id=%s name=%s 三档都没建成 —— 登记到【整模再生后延迟重试】", id.c_str(), name.c_str());
        return;
    }
    if (quiet) {
        ZLOG_INFO("[fillet] id=%s name=%s 延迟重试第一轮没建成 —— 进入重开档复核", id.c_str(), name.c_str());
        return;
    }
    const std::string reason = StringPrintf(
        "这条圆角整条建不出来（%d 条参考边，重试 3 档 + 整模再生后的延迟重试%s都没建成）—— 产出里这些位置仍是尖角，该补的料没补上（凹圆角）或该去的料没去掉（凸圆角）",
        pass.added, RoundBoolMemberTrue(node, "__filletAfterReopen") ? " + 存盘重开后的复测" : "");
    ZLOG_ERROR("[fillet] %s id=%s", reason.c_str(), id.c_str());
    PushRoundWarning(id, name, reason);
}

void BuildFilletGuarded(json& node, ProSolid* part) {
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    FilletBuildCall call{&node, part};
    const std::size_t queued = g_deferredFillets.size();
    if (SehGuardRun(SehBodyBuildFillet, &call, "fillet:main") == 0) return;
    if (featureMap.find(id) != featureMap.end() || g_deferredFillets.size() != queued) return;
    // The ladder never ran: the round waits for the deferred retry like one that failed every rung.
    g_deferredFillets.push_back(node);
    ZLOG_WARN("[fillet] id=%s name=%s 主趟触发访问违例（已围堵）—— 登记到【整模再生后延迟重试】", id.c_str(),
              name.c_str());
}

}  // namespace zelto
