// The mates step of the assembly build: each mate of the document becomes host component constraints on the
// component it moves, kept only when the host's solution leaves the component at its document matrix.
#include <cmath>

#include "brimlet/assembly/asm_mates.h"
#include "brimlet/refs/topo_ref.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"

using nlohmann::json;

namespace {

double Dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Vec3Length(const double v[3]) { return std::sqrt(Dot3(v, v)); }

void FreeSelections(MateItem& item) {
    if (item.moving.selection) ProSelectionFree(&item.moving.selection);
    if (item.other.selection) ProSelectionFree(&item.other.selection);
}

// The checks of a mate's two surfaces against the document matrices; the reason when the mate cannot hold.
std::string PreCheck(const AsmMateContext& ctx, const MateItem& item) {
    double p1[3], d1[3], p2[3], d2[3];
    MateRefToAssemblyFrame(ctx, item.moving, p1, d1);
    MateRefToAssemblyFrame(ctx, item.other, p2, d2);
    const double c = Dot3(d1, d2);
    const double delta[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    const bool planes = item.moving.isPlane && item.other.isPlane;
    const std::string& name = item.constraintName;
    if ((name == "coincidence" || name == "distance" || name == "parallel") && planes && std::fabs(c) < 0.999999)
        return StringPrintf("按文档 matrix 验算两平面不平行（|dot|=%.6f），约束不成立，不建", std::fabs(c));
    if (name == "coincidence" && planes) {
        const double gap = std::fabs(Dot3(delta, d1)) * ctx.docMm;
        if (gap > 0.001) return StringPrintf("按文档 matrix 验算两平面间距 %.4g mm ≠ 0，coincidence 不成立，不建", gap);
    }
    if (name == "concentric" && !item.moving.isPlane && !item.other.isPlane) {
        const double cross[3] = {delta[1] * d1[2] - delta[2] * d1[1], delta[2] * d1[0] - delta[0] * d1[2],
                                 delta[0] * d1[1] - delta[1] * d1[0]};
        const double offset = Vec3Length(cross) * ctx.docMm;
        if (std::fabs(c) < 0.999999 || offset > 0.001)
            return StringPrintf("按文档 matrix 验算两轴线不重合（|dot|=%.6f，间距 %.4g mm），concentric 不成立，不建",
                                std::fabs(c), offset);
    }
    return std::string();
}

}  // namespace

namespace {

// What applying the mates works with, across all of them.
struct MateRun {
    MateRun(AsmMateContext& c, json& r) : ctx(c), receipt(r) {}

    AsmMateContext& ctx;
    json& receipt;
    PartDocumentCache cache;
    MateSurfaceCache surfaces;
    std::vector<ProGeomitem> createdAxes;
    std::map<std::string, std::vector<MateItem>> groups;  // the mates to try, by the instance they move
    std::vector<std::string> order;                       // those instances in the order first met
};

// A mate left out: its reason in its receipt item, a warning when asked for.
void SkipMate(MateRun& run, MateItem& item, const std::string& why, bool warn) {
    item.item["why"] = why;
    run.receipt["items"].push_back(item.item);
    run.receipt["skipped"] = run.receipt["skipped"].get<int>() + 1;
    if (warn) {
        PushFeatureWarning(item.id, "assembly",
                           StringPrintf("mate %s（%s）未建约束：%s —— 实例仍按 matrix 放置", item.id.c_str(),
                                        item.constraintName.c_str(), why.c_str()));
    }
    FreeSelections(item);
}

// The mate's identity, type, alignment and value, its receipt item begun as skipped.
MateItem ReadMateItem(const json& mate) {
    MateItem item;
    item.id = zelto::JsonGetStringOr(mate, "id", "?");
    item.constraintName = zelto::JsonGetStringOr(mate, "constraintName", "");
    item.alignment = zelto::JsonGetStringOr(mate, "alignment", "closest");
    if (!ReadNumberOrValue(zelto::JsonFindField(mate, "value"), &item.value)) item.value = 0;
    item.item = json{{"id", item.id}, {"constraintName", item.constraintName}, {"status", "skipped"}};
    return item;
}

// One mate read, its two references resolved (the moving side a component that is not fixed where there is a
// choice), checked against the document matrices and queued under the instance it moves with its candidate host
// constraints; one that cannot hold is skipped.
void QueueMate(MateRun& run, const json& mate) {
    AsmMateContext& ctx = run.ctx;
    MateItem item = ReadMateItem(mate);
    const json* geometries = zelto::JsonFindField(mate, "geometries");
    if (!geometries || !geometries->is_array() || geometries->size() != 2)
        return SkipMate(run, item, "geometries 不是两个元素", false);
    if (!zelto::JsonGetBoolOr(mate, "driving", true))
        return SkipMate(run, item, "driving=false（参考约束），不建", false);
    const std::string c0 = zelto::JsonGetStringOr((*geometries)[0], "component", "");
    const std::string c1 = zelto::JsonGetStringOr((*geometries)[1], "component", "");
    const ComponentPlacement* p0 = c0 == "$assembly" ? nullptr : FindPlacementById(ctx, c0);
    const ComponentPlacement* p1 = c1 == "$assembly" ? nullptr : FindPlacementById(ctx, c1);
    if (!p0 && !p1) return SkipMate(run, item, "两侧都不是可约束的实例", false);
    int moving = 0;
    if (!p0 || (p1 && p0->fixed && !p1->fixed)) moving = 1;
    const int other = 1 - moving;
    const std::string movingId = moving == 0 ? c0 : c1;
    const bool concentric = item.constraintName == "concentric";
    ResolveMateRef(ctx, run.cache, run.surfaces, (*geometries)[moving], concentric, true, run.createdAxes, item.moving);
    ResolveMateRef(ctx, run.cache, run.surfaces, (*geometries)[other], concentric, false, run.createdAxes, item.other);
    item.item["instance"] = movingId;
    if (item.moving.ok) item.item["compRef"] = MateRefJson(item.moving);
    if (item.other.ok) item.item["asmRef"] = MateRefJson(item.other);
    std::string why;
    if (!item.moving.ok || !item.other.ok)
        why = "参考解析失败：" + (!item.moving.ok ? item.moving.error : item.other.error);
    else if (item.moving.geometryOk && item.other.geometryOk) why = PreCheck(ctx, item);
    if (why.empty()) MateToConstraintCandidates(item, ctx.translationFactor);
    if (why.empty()) why = item.why;
    if (why.empty() && !item.candidates.empty()) {
        if (!run.groups.count(movingId)) run.order.push_back(movingId);
        run.groups[movingId].push_back(std::move(item));
        return;
    }
    SkipMate(run, item, why.empty() ? "没有可试的 Creo 约束类型" : why, true);
}

// Where the search over one instance's constraint choices ended.
struct ChoiceSearch {
    int tries = 0;
    bool accepted = false;
    double residual = 1e300;
    std::string lastText;
    int lastStatus = 0;
};

// The component put back at its document matrix as the initial position and solved again. Answers the residual.
double ResolveFromDocumentMatrix(const AsmMateContext& ctx, const ComponentPlacement& placement, const std::string& id,
                                 int tries, const std::string& text, ProFeature& feature) {
    const ProError p = PositionAtDocumentMatrix(ctx, placement, feature);
    const ProError g = ProAsmcompRegenerate(&feature, PRO_B_FALSE);
    const double residual = ComponentPlacementResidual(ctx, placement.featId, placement.matrix);
    ZLOG_INFO(
        "[asm-mates] 实例 %s 第 %d 组 %s：初始位置放回文档 matrix 重解（PositionSet=%d Regenerate=%d）残差 %.3g mm",
        id.c_str(), tries, text.c_str(), p, g, residual);
    return residual;
}

// The instance's mates tried as host constraints, one candidate combination after another (at most 16), until one
// leaves the component at its document matrix.
ChoiceSearch SearchConstraintChoices(AsmMateContext& ctx, ComponentPlacement* placement,
                                     const std::vector<MateItem*>& items, const std::string& id) {
    ChoiceSearch search;
    std::vector<int> choice(items.size(), 0);
    while (placement) {
        const int tries = ++search.tries;
        std::string text;
        const int status = SetComponentConstraints(ctx, *placement, items, choice, text);
        search.lastText = text;
        search.lastStatus = status;
        if (status != 0) {
            ZLOG_INFO("[asm-mates] 实例 %s 第 %d 组 %s：ProAsmcompConstraintsSet=%d", id.c_str(), tries, text.c_str(),
                      status);
        } else {
            search.residual = ComponentPlacementResidual(ctx, placement->featId, placement->matrix);
            ZLOG_INFO("[asm-mates] 实例 %s 第 %d 组 %s：Set=0 残差 %.3g mm", id.c_str(), tries, text.c_str(),
                      search.residual);
            ProFeature feature{};
            if (search.residual > 0.001 &&
                ProFeatureInit(static_cast<ProSolid>(ctx.assembly), placement->featId, &feature) == PRO_TK_NO_ERROR)
                search.residual = ResolveFromDocumentMatrix(ctx, *placement, id, tries, text, feature);
            if (search.residual <= 0.001) {
                search.accepted = true;
                break;
            }
        }
        if (tries >= 16) break;
        std::size_t k = 0;
        for (; k < items.size(); ++k) {
            if (++choice[k] < static_cast<int>(items[k]->candidates.size())) break;
            choice[k] = 0;
        }
        if (k == items.size()) break;
    }
    return search;
}

// The search's outcome in each mate's receipt item: applied, or reverted with the component back at its matrix.
void RecordGroupOutcome(MateRun& run, const std::string& id, ComponentPlacement* placement,
                        const std::vector<MateItem*>& items, const ChoiceSearch& search) {
    json& receipt = run.receipt;
    for (MateItem* m : items) {
        m->item["attempts"] = search.tries;
        if (search.accepted) {
            m->item["status"] = "applied";
            m->item["creo"] = search.lastText;
            m->item["residualMm"] = search.residual;
            receipt["applied"] = receipt["applied"].get<int>() + 1;
        } else {
            m->item["status"] = "reverted";
            m->item["lastTried"] = search.lastText;
            m->item["lastSet"] = search.lastStatus;
            m->item["lastResidualMm"] = search.residual;
            receipt["reverted"] = receipt["reverted"].get<int>() + 1;
        }
    }
    if (search.accepted) {
        ZLOG_INFO("[asm-mates] 实例 %s：%zu 条 mates 建成（%s），矩阵残差 %.3g mm", id.c_str(), items.size(),
                  search.lastText.c_str(), search.residual);
    } else if (placement) {
        const std::string reason = StringPrintf(
            "实例 %s 的 %zu 条 mates 试了 %d 组 Creo 约束都对不上文档 matrix（最后一组 %s：Set=%d 残差 %.3g mm）—— "
            "已撤掉约束退回矩阵放置（封装），几何以 matrix 为准",
            id.c_str(), items.size(), search.tries, search.lastText.c_str(), search.lastStatus, search.residual);
        PushFeatureWarning(id, "assembly", reason, kNoteWarning, placement->featId);
        ZLOG_WARN("[asm-mates] %s", reason.c_str());
        json revert = json::object();
        RevertComponentToMatrix(run.ctx, *placement, revert);
        for (MateItem* m : items) m->item["revert"] = revert;
    }
    for (MateItem* m : items) {
        receipt["items"].push_back(m->item);
        FreeSelections(*m);
    }
}

// One instance's queued mates applied together, or reverted.
void ApplyMateGroup(MateRun& run, const std::string& id) {
    std::vector<MateItem>& group = run.groups[id];
    ComponentPlacement* placement = FindPlacementById(run.ctx, id);
    std::vector<MateItem*> items;
    for (MateItem& m : group) items.push_back(&m);
    const ChoiceSearch search = SearchConstraintChoices(run.ctx, placement, items, id);
    RecordGroupOutcome(run, id, placement, items, search);
}

}  // namespace

void ApplyAssemblyMates(AsmMateContext& ctx, const json& asmDoc, json& receipt) {
    receipt = json{{"total", 0}, {"applied", 0}, {"reverted", 0}, {"skipped", 0}, {"items", json::array()}};
    const json* mates = zelto::JsonFindField(asmDoc, "mates");
    if (!mates || !mates->is_array() || mates->empty()) return;
    receipt["total"] = static_cast<int>(mates->size());
    // Picking installs each part's own registry; the registry of the part built last comes back afterwards.
    const std::unordered_map<std::string, int> savedFeatureMap = featureMap;
    MateRun run(ctx, receipt);
    {
        // The parts' solids stay as they are while the mates are read: their edges and faces are read once.
        const zelto::SolidItemsKept kept;
        for (const json& mate : *mates) QueueMate(run, mate);
    }
    for (const std::string& id : run.order) ApplyMateGroup(run, id);
    receipt["createdDatumAxes"] = static_cast<int>(run.createdAxes.size());
    featureMap = savedFeatureMap;
}
