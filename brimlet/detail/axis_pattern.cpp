/*
 * Repeats a list of source features along one or two directions, each given as a pair of points.
 * CreateAxisLinearPattern makes a datum axis per direction, wraps its axis item in a selection and
 * a reference, and fills one pattern element tree with reference, flip, spacing and count. That
 * tree has to be complete before the loop over the sources, which hands the same tree to the host
 * for each source it resolves. PatternScratch holds the host handles until the function returns. A
 * failure while building the tree ends the call before a source is touched; a failure on one
 * source lets the next go on.
 */
#include "brimlet/detail/axis_pattern.h"

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/refs/datum.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"

namespace zelto {
namespace {

// What the pattern call made on the host, freed on every way out.
struct PatternScratch {
    ProElement tree = nullptr;
    std::vector<ProSelection> selections;
    std::vector<ProReference> references;
    ~PatternScratch() {
        // Release runs against the order of building: the tree first, then the references put into
        // it, then the selections those references came from. The datum axes are model features,
        // not handles, so they are not touched here.
        if (tree) ProElementFree(&tree);
        for (ProReference r : references)
            if (r) ProReferenceFree(r);
        for (ProSelection& s : selections)
            if (s) ProSelectionFree(&s);
    }
    // A selection of the axis item and its reference; false when the selection cannot be made.
    bool AxisReference(ProModelitem* axis, ProReference* ref) {
        ProSelection sel = nullptr;
        if (ProSelectionAlloc(nullptr, axis, &sel) != PRO_TK_NO_ERROR || !sel) return false;
        // Stored before the conversion below, so the destructor frees the selection whatever
        // ProSelectionToReference returns.
        selections.push_back(sel);
        *ref = nullptr;
        ProSelectionToReference(sel, ref);
        references.push_back(*ref);
        return true;
    }
};

// The direction's reference and flag under its 3252 compound.
bool AddDirectionReference(ProElement dirCompound, ProReference ref, int flip) {
    // The flip is written only after the reference was accepted, and a false from either step
    // makes the caller give up the whole pattern.
    return AddCheckedReference(dirCompound, PRO_E_DIR_REFERENCE, ref) &&
           AddCheckedInt(dirCompound, PRO_E_DIR_FLIP, flip);
}

}  // namespace

void PushPatternWarning(const std::string& featName, const std::string& reason) {
    PushFeatureWarning(featName, "pattern(线性阵列)", reason);
}

bool IsPatternByFeatIdDisabled() {
    return ControlFile(controlfiles::kNoPatternByFeatid, ControlPathForm::DriveRootWhenEmpty);
}

void CreateAxisLinearPattern(ProMdl* model, double sx1, double sy1, double sz1, double ex1, double ey1, double ez1,
                             double spacing1, int count1, double sx2, double sy2, double sz2, double ex2, double ey2,
                             double ez2, double spacing2, int count2, bool hasSecond, const std::string& label,
                             int flip1, int flip2, const std::vector<std::string>& sourceNames,
                             const std::vector<std::string>& sourceIds) {
    // The steps below dereference model for each lookup, so a null pointer has to end the call
    // here.
    if (!model) return;
    PatternScratch scratch;

    // The first direction: its axis is found by the axis feature's name.
    ProFeature axis1{};
    CreateDatumAxisThroughPoints(sx1, sy1, sz1, ex1, ey1, ez1, model, &axis1);
    ProName axisName{};
    ProModelitemNameGet(&axis1, axisName);
    ProModelitem axisItem1{};
    // This lookup relies on the PRO_AXIS item carrying the same name as the datum feature that
    // holds it. If no axis answers to that name, the call ends before the tree is allocated.
    if (ProModelitemByNameInit(*model, PRO_AXIS, axisName, &axisItem1) != PRO_TK_NO_ERROR) return;
    ProReference ref1 = nullptr;
    if (!scratch.AxisReference(&axisItem1, &ref1)) return;

    if (ProElementAlloc(PRO_E_PATTERN_ROOT, &scratch.tree) != PRO_TK_NO_ERROR || !scratch.tree) return;
    ProElement root = scratch.tree;
    if (!AddCheckedInt(root, PRO_E_PAT_TYPE, PRO_PAT_DIRECTION) || !AddCheckedInt(root, PRO_E_PAT_REGEN_METHOD, 4))
        return;
    ProElement dirs = AddCheckedCompound(root, PRO_E_PAT_DIRECTIONS);
    ProElement dir1 = AddCheckedCompound(AddCheckedCompound(dirs, PRO_E_PAT_DIR1_REFS), PRO_E_DIR_COMPOUND);
    // The flip goes in twice, inside the reference compound and beside spacing and count, so a
    // change to how flip1 is handled has to reach both places. The second direction does the same
    // with flip2.
    if (!dir1 || !AddDirectionReference(dir1, ref1, flip1) ||
        !AddCheckedDouble(dirs, PRO_E_PAT_DIR1_SPACING, spacing1) || !AddCheckedInt(dirs, PRO_E_PAT_DIR1_FLIP, flip1) ||
        !AddCheckedInt(dirs, PRO_E_PAT_DIR1_OPT, -1) || !AddCheckedInt(dirs, PRO_E_PAT_DIR1_COUNT, count1))
        return;

    // The second direction: its axis is taken by id from the new feature itself.
    if (hasSecond) {
        ProFeature axis2{};
        CreateDatumAxisThroughPoints(sx2, sy2, sz2, ex2, ey2, ez2, model, &axis2);
        ProElement dir2 = AddCheckedCompound(AddCheckedCompound(dirs, PRO_E_PAT_DIR2_REFS), PRO_E_DIR_COMPOUND);
        if (!dir2) return;
        const int axisId = FirstActiveAxisIdOfFeature(&axis2);
        LogDatumAxisIdentity(*model, &axis2, axisId, "linearArray", label);
        // An id of 0 is treated as no axis found. The half-filled tree is dropped rather than used
        // with one direction, so a two-direction request does not turn into a single row.
        if (axisId == 0) {
            ZLOG_ERROR("[linearArray] 刚建的基准轴上取不到 PRO_AXIS 几何项 name=%s axis_feature.id=%d —— 放弃",
                       label.c_str(), axis2.id);
            return;
        }
        ProModelitem axisItem2{};
        const ProError st = ProModelitemInit(*model, axisId, PRO_AXIS, &axisItem2);
        if (st != PRO_TK_NO_ERROR) {
            ZLOG_ERROR("[linearArray] 基准轴 ProModelitemInit=%d geomId=%d name=%s —— 放弃", static_cast<int>(st),
                       axisId, label.c_str());
            return;
        }
        ProReference ref2 = nullptr;
        if (!scratch.AxisReference(&axisItem2, &ref2) || !AddDirectionReference(dir2, ref2, flip2) ||
            !AddCheckedDouble(dirs, PRO_E_PAT_DIR2_SPACING, spacing2) ||
            !AddCheckedInt(dirs, PRO_E_PAT_DIR2_FLIP, flip2) || !AddCheckedInt(dirs, PRO_E_PAT_DIR2_OPT, -1) ||
            !AddCheckedInt(dirs, PRO_E_PAT_DIR2_COUNT, count2))
            return;
    }

    // Read once ahead of the loop, so all sources of this call are looked up under the same rule
    // even if the control file appears or disappears meanwhile.
    const bool byNameOnly = IsPatternByFeatIdDisabled();
    // Every member asked for, in both directions: what a source left unpatterned costs.
    const long long asked = static_cast<long long>(count1) * (hasSecond ? count2 : 1);
    for (std::size_t i = 0; i < sourceNames.size(); ++i) {
        const std::string& name = sourceNames[i];
        // sourceIds may be shorter than sourceNames. With three names and one id, sources 1 and 2
        // get an empty id here and are looked up by name.
        const std::string featureId = i < sourceIds.size() ? sourceIds[i] : std::string();
        const int index = static_cast<int>(i);
        ProFeature feature{};
        ProError found;
        if (byNameOnly || featureId.empty()) {
            ProName wide{};
            // A name that does not convert skips just this source; the tree stays usable for the
            // following ones.
            if (!ToProNameOrEmpty(name, wide, "linearArray")) continue;
            found = ProModelitemByNameInit(*model, PRO_FEATURE, wide, &feature);
        } else {
            found = ResolvePriorFeature(*model, featureId, featureMap, name, &feature, "linearArray");
        }
        if (found != PRO_TK_NO_ERROR) {
            ZLOG_ERROR(
                "[linearArray] 找不到要阵列的特征 name=%s 第 %d 个 featureId=%s featName=%s status=%d —— 跳过（该阵列不会生成）",
                label.c_str(), index, featureId.c_str(), name.c_str(), static_cast<int>(found));
            // The lost count is the product over both directions: 5 by 3 reports 15 instances, and
            // 5 with no second direction reports 5. It is computed as long long so that two large
            // int counts do not overflow.
            PushFeatureWarning(
                label, "pattern(线性阵列)",
                StringPrintf(
                    "找不到要阵列的源特征 featureId=%s（名字 %s、共 %lld 个实例）—— 本阵列整体没有生成，模型里少了这一排副本",
                    featureId.c_str(), name.c_str(), asked),
                kLostWarning);
            continue;
        }
        // The host gets the same tree for each source, so the tree must stay unfreed and unchanged
        // until the loop is over.
        const ProError st = ProPatternCreate(&feature, PRO_FEAT_PATTERN, scratch.tree);
        if (st != PRO_TK_NO_ERROR) {
            ZLOG_ERROR("[linearArray] 阵列创建失败 name=%s 第 %d 个 featName=%s ProPatternCreate=%d", label.c_str(),
                       index, name.c_str(), static_cast<int>(st));
            PushFeatureWarning(
                label, "pattern(线性阵列)",
                StringPrintf(
                    "ProPatternCreate=%d，阵列没有生成（源特征 featureId=%s、共 %lld 个实例）—— 模型里少了这一排副本",
                    static_cast<int>(st), featureId.c_str(), asked),
                kLostWarning);
            continue;
        }
        ProName leaderName{};
        // The suffix is the position in sourceNames, not a running number of successes. With label
        // "slot" and the middle one of three sources failing, the names are "slot-0" and "slot-2".
        // If the name does not convert, the pattern stays and the feature keeps its old name.
        if (ToProNameOrEmpty(label + "-" + std::to_string(i), leaderName, "linearArray"))
            ProModelitemNameSet(&feature, leaderName);
    }
}

}  // namespace zelto
