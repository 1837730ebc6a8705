// Host constraint sets for mates: the candidates a mate may become, one set put on a component, the
// residual of a component against its document matrix, the way back to the matrix, fixed components, and
// the check of every component after the whole assembly has been regenerated.
#include <cmath>

#include "brimlet/assembly/asm_mates.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/toolkit/pro_asm_constraints.h"

using nlohmann::json;

namespace {

// Turns mates into host constraints and makes sure no component ends up away from its document
// matrix because of them. A mate first gets a list of candidate constraints; one chosen candidate
// per mate is then set on the component in a single call. ComponentPlacementResidual is the common
// yardstick: above 0.001 a component counts as moved, and RevertComponentToMatrix strips its
// constraints and puts it back. Fixed components and the check after regeneration both rely on
// that pair. Placements hold matrices in document units, and the context's translation factor
// converts to assembly units.
bool InitFeature(const AsmMateContext& ctx, int featId, ProFeature* feature) {
    return ProFeatureInit(static_cast<ProSolid>(ctx.assembly), featId, feature) == PRO_TK_NO_ERROR;
}

// A constraint array holding the given constraints (each allocated and filled by the caller's lambda).
ProAsmcompconstraint* NewConstraintArray() {
    // The array starts empty and grows by one slot per added constraint. Callers own it and
    // release it with ProAsmcompconstraintArrayFree, which also frees the constraints inside.
    ProAsmcompconstraint* array = nullptr;
    ProArrayAlloc(0, sizeof(ProAsmcompconstraint), 1, reinterpret_cast<ProArray*>(&array));
    return array;
}

}  // namespace

// Short names for the constraint text that SetComponentConstraints builds; a type outside the list
// gives "?" and is not treated as an error.
const char* ConstraintTypeName(int type) {
    switch (type) {
        case PRO_ASM_MATE: return "MATE";
        case PRO_ASM_MATE_OFF: return "MATE_OFF";
        case PRO_ASM_ALIGN: return "ALIGN";
        case PRO_ASM_ALIGN_OFF: return "ALIGN_OFF";
        case PRO_ASM_INSERT: return "INSERT";
        case PRO_ASM_ORIENT: return "ORIENT";
        case PRO_ASM_TANGENT: return "TANGENT";
        case PRO_ASM_FIX: return "FIX";
        case PRO_ASM_ALIGN_ANG_OFF: return "ALIGN_ANG_OFF";
        case PRO_ASM_MATE_ANG_OFF: return "MATE_ANG_OFF";
        default: return "?";
    }
}

// Lists the host constraints a mate may become, preferred one first; the position in this list is
// what SetComponentConstraints takes as choice. A mate that cannot be expressed gets no candidate
// and an explanation in why. Candidates are appended without clearing, so an item should come in
// with an empty list.
void MateToConstraintCandidates(MateItem& item, double translationFactor) {
    const std::string& k1 = item.moving.kind;
    const std::string& k2 = item.other.kind;
    const bool anti = item.alignment == "antiAligned";
    // The sign is dropped because both signs are offered as candidates below. Distances are
    // lengths and need the assembly's unit; the angle in the next line must not be scaled.
    const double d = std::fabs(item.value) * translationFactor;
    const double a = std::fabs(item.value);
    auto add = [&](std::initializer_list<ConstraintCandidate> list) {
        item.candidates.insert(item.candidates.end(), list.begin(), list.end());
    };
    const bool planes = k1 == "plane" && k2 == "plane";
    const std::string& name = item.constraintName;
    if (name == "coincidence") {
        if (planes) {
            // The alignment only sets the order: the opposite facing stays available as second
            // choice, in case the first one does not reproduce the document's placement.
            if (anti) add({{PRO_ASM_MATE, 0}, {PRO_ASM_ALIGN, 0}});
            else add({{PRO_ASM_ALIGN, 0}, {PRO_ASM_MATE, 0}});
        } else if (k1 == "axis" && k2 == "axis") {
            add({{PRO_ASM_ALIGN, 0}});
        } else {
            item.why = "coincidence 的两侧形态（" + k1 + " / " + k2 + "）本期只支持面-面、轴-轴";
        }
    } else if (name == "distance") {
        // An anti-aligned distance of -5 with a factor of 2 gives, in this order, MATE_OFF 10,
        // MATE_OFF -10, ALIGN_OFF 10 and ALIGN_OFF -10. An aligned one starts with the two
        // ALIGN_OFF entries.
        if (!planes) item.why = "distance 的两侧形态本期只支持面-面";
        else if (anti)
            add({{PRO_ASM_MATE_OFF, d}, {PRO_ASM_MATE_OFF, -d}, {PRO_ASM_ALIGN_OFF, d}, {PRO_ASM_ALIGN_OFF, -d}});
        else add({{PRO_ASM_ALIGN_OFF, d}, {PRO_ASM_ALIGN_OFF, -d}, {PRO_ASM_MATE_OFF, d}, {PRO_ASM_MATE_OFF, -d}});
    } else if (name == "concentric") {
        // INSERT needs a revolved surface on both sides. One axis is enough for ALIGN, so an axis
        // against a revolved surface becomes an ALIGN.
        if (k1 == "revolved" && k2 == "revolved") add({{PRO_ASM_INSERT, 0}});
        else if (k1 == "axis" || k2 == "axis") add({{PRO_ASM_ALIGN, 0}});
        else item.why = "concentric 的两侧形态（" + k1 + " / " + k2 + "）无法对应 INSERT / ALIGN(轴)";
    } else if (name == "tangency") {
        // No check of the two kinds here; whether the pair can be tangent is left to the host when
        // the constraint is set.
        add({{PRO_ASM_TANGENT, 0}});
    } else if (name == "parallel") {
        if (planes) add({{PRO_ASM_ORIENT, 0}});
        else item.why = "parallel 本期只支持面-面（ORIENT）";
    } else if (name == "angle") {
        // All four combinations of type and sign are offered in a fixed order; unlike for
        // distance, the alignment has no influence.
        if (planes)
            add({{PRO_ASM_ALIGN_ANG_OFF, a},
                 {PRO_ASM_ALIGN_ANG_OFF, -a},
                 {PRO_ASM_MATE_ANG_OFF, a},
                 {PRO_ASM_MATE_ANG_OFF, -a}});
        else item.why = "angle 本期只支持面-面";
    } else {
        item.why = "constraintName " + name +
                   " 在 Creo 装配约束里没有对应（perpendicular / gear / rackPinion / screw 本期不做）";
    }
}

// Builds one constraint per mate and sets them together, so the component is solved with all its
// mates at once. choice must be as long as items, and each entry a valid index into that mate's
// candidates, which means a mate without candidates must not be passed in. Returns the host's
// error code.
int SetComponentConstraints(AsmMateContext& ctx, const ComponentPlacement& placement,
                            const std::vector<MateItem*>& items, const std::vector<int>& choice, std::string& text) {
    ProAsmcompconstraint* array = NewConstraintArray();
    text.clear();
    for (std::size_t k = 0; k < items.size(); ++k) {
        const ConstraintCandidate& c = items[k]->candidates[static_cast<std::size_t>(choice[k])];
        ProAsmcompconstraint constraint = nullptr;
        ProAsmcompconstraintAlloc(&constraint);
        ProAsmcompconstraintTypeSet(constraint, c.type);
        // The fixed side of the mate is the assembly reference and the moving side belongs to the
        // component being placed; exchanging them would name geometry on the wrong model.
        ProAsmcompconstraintAsmreferenceSet(constraint, items[k]->other.selection, 1);
        ProAsmcompconstraintCompreferenceSet(constraint, items[k]->moving.selection, 1);
        ProAsmcompconstraintOffsetSet(constraint, c.offset);
        ProArrayObjectAdd(reinterpret_cast<ProArray*>(&array), PRO_VALUE_UNUSED, 1, &constraint);
        if (!text.empty()) text += "+";
        // Gives a text such as "ALIGN(0)+MATE_OFF(2.5)". It is complete before the host is asked,
        // so the caller can also report a combination that was refused.
        text += StringPrintf("%s(%g)", ConstraintTypeName(c.type), c.offset);
    }
    ProFeature feature{};
    const ProError init = ProFeatureInit(static_cast<ProSolid>(ctx.assembly), placement.featId, &feature);
    if (init != PRO_TK_NO_ERROR) {
        // The array is released on this early way out too, because nothing else holds it.
        ProAsmcompconstraintArrayFree(array);
        return init;
    }
    const ProError status = ProAsmcompConstraintsSet(nullptr, &feature, array);
    ProAsmcompconstraintArrayFree(array);
    return status;
}

// Measures how far a component is from its document matrix as the largest difference of any of the
// sixteen entries: translations through docMm in millimetres, rotation entries as plain numbers.
// If placed is given, it receives the matrix read back, in document units, but only when the read
// succeeds.
double ComponentPlacementResidual(const AsmMateContext& ctx, int featId, const double docMatrix[16],
                                  double placed[16]) {
    ProAsmcomppath path{};
    ProIdTable members = {featId};
    ProMatrix transform;
    if (ProAsmcomppathInit(static_cast<ProSolid>(ctx.assembly), members, 1, &path) != PRO_TK_NO_ERROR ||
        ProAsmcomppathTrfGet(&path, PRO_B_TRUE, transform) != PRO_TK_NO_ERROR)
        return 1e300;
    double m[16];
    CopyMatrix4x4(&transform[0][0], m);
    // A factor of zero is treated as one to keep the division below defined.
    const double k = ctx.translationFactor != 0 ? ctx.translationFactor : 1.0;
    for (int i = 12; i < 15; ++i) m[i] /= k;
    if (placed)
        for (int i = 0; i < 16; ++i) placed[i] = m[i];
    double residual = 0;
    for (int i = 0; i < 16; ++i) {
        double diff = std::fabs(m[i] - docMatrix[i]);
        // The factor was already divided out above, so only the size of a document unit remains:
        // with inches, a difference of 0.0001 becomes 0.00254 mm.
        if (i >= 12 && i <= 14) diff *= ctx.docMm;
        residual = std::max(residual, diff);
    }
    return residual;
}

// Scales a copy of the document matrix to the assembly's unit and sets it as the component's
// position. The stored matrix stays unscaled, as later residual checks expect.
ProError PositionAtDocumentMatrix(const AsmMateContext& ctx, const ComponentPlacement& placement, ProFeature& feature) {
    double m[16];
    CopyMatrix4x4(placement.matrix, m);
    for (int i = 12; i < 15; ++i) m[i] *= ctx.translationFactor;
    ProMatrix position;
    CopyMatrix4x4(m, &position[0][0]);
    return ProAsmcompPositionSet(nullptr, &feature, position);
}

// Puts a component back to pure matrix placement and writes the outcome into out. If the feature
// cannot be initialised, out stays untouched and the component is left alone.
void RevertComponentToMatrix(AsmMateContext& ctx, const ComponentPlacement& placement, json& out) {
    ProFeature feature{};
    if (!InitFeature(ctx, placement.featId, &feature)) return;
    // The constraints go first, since remaining ones would drive the position again at the
    // regeneration. The residual is measured last, so it shows where the component really came to
    // rest.
    const ProError rm = ProAsmcompAllConstrRemove(&feature);
    const ProError ps = PositionAtDocumentMatrix(ctx, placement, feature);
    const ProError rg = ProAsmcompRegenerate(&feature, PRO_B_FALSE);
    const double r = ComponentPlacementResidual(ctx, placement.featId, placement.matrix);
    out["reverted"] = true;
    out["revertResidualMm"] = r;
    ZLOG_WARN(
        "[asm-mates] 实例 %s 的约束全部撤掉，退回矩阵放置（AllConstrRemove=%d PositionSet=%d Regenerate=%d，残差 %.3g mm）",
        placement.id.c_str(), rm, ps, rg, r);
    // The three host codes are only logged; the measured residual alone decides whether the user
    // gets a warning.
    if (r > 0.001) {
        PushFeatureWarning(placement.id, "assembly",
                           StringPrintf("实例 %s 退回矩阵放置后位姿仍与文档差 %.3g mm", placement.id.c_str(), r),
                           kNoteWarning, placement.featId);
    }
}

// Gives a FIX constraint to each component declared fixed that carries no applied mates. The
// constraint is kept only if the component still sits at its document matrix afterwards. Both
// counts are written even when there are no placements.
void ApplyFixedComponents(AsmMateContext& ctx, const std::set<std::string>& appliedInstances, json& receipt) {
    if (!receipt.is_object()) receipt = json::object();
    int tried = 0, fixed = 0;
    if (ctx.placements) {
        for (const ComponentPlacement& p : *ctx.placements) {
            // Instances with applied mates are passed over because setting a new constraint array
            // would interfere with the mates already solved. Suppressed or unplaced ones have
            // nothing active to fix.
            if (!p.fixed || !p.assembled || p.featId < 0 || p.suppressed || appliedInstances.count(p.id)) continue;
            ++tried;
            ProFeature feature{};
            if (!InitFeature(ctx, p.featId, &feature)) continue;
            ProAsmcompconstraint* array = NewConstraintArray();
            ProAsmcompconstraint constraint = nullptr;
            ProAsmcompconstraintAlloc(&constraint);
            ProAsmcompconstraintTypeSet(constraint, PRO_ASM_FIX);
            ProArrayObjectAdd(reinterpret_cast<ProArray*>(&array), PRO_VALUE_UNUSED, 1, &constraint);
            const ProError status = ProAsmcompConstraintsSet(nullptr, &feature, array);
            ProAsmcompconstraintArrayFree(array);
            // Stays at this value when the host refuses the constraint, so the log line below
            // shows that no real measurement was made.
            double r = 1e300;
            if (status == PRO_TK_NO_ERROR) {
                r = ComponentPlacementResidual(ctx, p.featId, p.matrix);
                if (r <= 0.001) {
                    ++fixed;
                    ZLOG_INFO("[asm-mates] 实例 %s fixed:true -> FIX 约束（残差 %.3g mm）", p.id.c_str(), r);
                    continue;
                }
            }
            ZLOG_WARN("[asm-mates] 实例 %s fixed:true 的 FIX 约束没建成（Set=%d 残差 %.3g）—— 保持封装放置",
                      p.id.c_str(), status, r);
            // Only an accepted constraint can have moved the component and has to be undone; after
            // a refusal the component is left as it was. The revert details are not part of the
            // receipt here, hence the throwaway object.
            if (status == PRO_TK_NO_ERROR) {
                json scratch = json::object();
                RevertComponentToMatrix(ctx, p, scratch);
            }
        }
    }
    receipt["fixedTried"] = tried;
    receipt["fixedApplied"] = fixed;
}

// Checks every active component after the whole assembly was regenerated and takes back those that
// moved. The result counts reverts, not components: one that is put back in two rounds counts
// twice. Without placements or an assembly it returns 0 and leaves the receipt alone.
int VerifyPlacementsAfterRegen(AsmMateContext& ctx, json& receipt) {
    if (!ctx.placements || ctx.placements->empty() || !ctx.assembly) return 0;
    int total = 0;
    // Putting one component back and regenerating can shift others that are constrained to it, so
    // the check is repeated, with three rounds as the upper bound; it stops early once nothing has
    // moved.
    for (int pass = 1; pass <= 3; ++pass) {
        std::vector<const ComponentPlacement*> moved;
        double worst = 0;
        for (const ComponentPlacement& p : *ctx.placements) {
            if (!p.assembled || p.suppressed || p.featId < 0) continue;
            const double r = ComponentPlacementResidual(ctx, p.featId, p.matrix);
            worst = std::max(worst, r);
            // These pointers refer into the placements vector, which must not grow or shrink
            // during the loop.
            if (r > 0.001) moved.push_back(&p);
        }
        if (moved.empty()) {
            ZLOG_INFO("[asm-mates] 再生后复核第 %d 轮：全部实例与文档 matrix 一致（最大残差 %.3g mm）", pass, worst);
            break;
        }
        ZLOG_WARN(
            "[asm-mates] 再生后复核第 %d 轮：%zu 个实例被整装配再生挪走了（最大残差 %.3g mm）—— 逐个撤约束退回矩阵放置，几何一致优先于约束还原",
            pass, moved.size(), worst);
        for (const ComponentPlacement* p : moved) {
            json rev = json::object();
            RevertComponentToMatrix(ctx, *p, rev);
            rev["afterRegen"] = true;
            rev["round"] = pass;
            ++total;
            if (receipt.is_object() && receipt.contains("items") && receipt["items"].is_array())
                for (json& item : receipt["items"]) {
                    // The revert removed all constraints of the component, so each of its applied
                    // items is changed. Items already marked reverted no longer match, which keeps
                    // a second round from counting them again.
                    if (!item.is_object() || item.value("instance", "") != p->id ||
                        item.value("status", "") != "applied")
                        continue;
                    item["status"] = "reverted";
                    item["revert"] = rev;
                    item["revertedAfterRegen"] = true;
                    // Moves the item from one total to the other: with 4 applied and 1 reverted, a
                    // component with two applied items leaves 2 and 3.
                    receipt["applied"] = receipt.value("applied", 0) - 1;
                    receipt["reverted"] = receipt.value("reverted", 0) + 1;
                }
        }
        // Brings the assembly up to date after the reverts, so that the next round measures
        // regenerated positions.
        const ProError status = ProSolidRegenerate(static_cast<ProSolid>(ctx.assembly), 128);
        ZLOG_INFO("[asm-mates] 再生后复核第 %d 轮：退回 %zu 个实例，重新再生 ProSolidRegenerate=%d", pass, moved.size(),
                  status);
    }
    receipt["revertedAfterRegen"] = total;
    return total;
}
