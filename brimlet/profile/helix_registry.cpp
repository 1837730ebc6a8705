// The helix registries (axis and equation of every helix node built in this run) and the helix rebuilt as
// consecutive segments, each checked against the analytic curve.
#include <cmath>

#include "brimlet/core/export_util.h"
#include "brimlet/core/section_tree.h"
#include "brimlet/profile/helix.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "platform/math_constants.h"

// Keyed by helix node id. LookupHelixAxis reads only this map and BuildHelixSegments only the
// records below, so an id has to be in both to serve both callers.
std::map<std::string, HelixAxis> g_helixAxes;
std::map<std::string, HelixRecord> g_helixRecords;

namespace zelto {

namespace {
// One delete call per id, so a feature that cannot be deleted does not stop the others from being
// tried. The list is emptied as well, so a failed build hands no ids back to its caller.
void DeleteSegmentFeatures(ProMdl part, std::vector<int>& ids) {
    for (int id : ids) {
        int one[1] = {id};
        ProFeatureDelete(part, one, 1, nullptr, 0);
    }
    ids.clear();
}

// Writes the equation elements into an extracted segment tree; 0, -1 (no reference or element), or the
// status of the failing set or add.
ProError WriteEquationElements(ProMdl part, ProElement tree, const HelixRecord& rec, double t0, double t1,
                               const std::u16string& equation) {
    ProModelitem csys{};
    ProSelection rawSel = nullptr;
    if (ProModelitemInit(part, rec.csysId, PRO_CSYS, &csys) != PRO_TK_NO_ERROR ||
        ProSelectionAlloc(nullptr, &csys, &rawSel) != PRO_TK_NO_ERROR || !rawSel) {
        return PRO_TK_GENERAL_ERROR;
    }
    HeldSelection sel(rawSel);
    ProReference rawRef = nullptr;
    const ProError refSt = ProSelectionToReference(sel.get(), &rawRef);
    HeldReference ref(rawRef);
    // The selection is needed only to make the reference, so it is released before the result is
    // checked and no return path has to do it.
    sel.reset();
    if (refSt != PRO_TK_NO_ERROR || !ref) return PRO_TK_GENERAL_ERROR;
    ProError st = PRO_TK_NO_ERROR;
    ProElement e = RootChildOrAdded(tree, PRO_E_CURVE_EQ_CSYS, &st);
    if (st == PRO_TK_NO_ERROR) st = ProElementReferenceSet(e, ref.get());
    ref.reset();
    if (st == PRO_TK_NO_ERROR && (e = RootChildOrAdded(tree, PRO_E_CURVE_EQ_CSYS_TYPE, &st)))
        st = ProElementIntegerSet(e, 0);
    // The equation text is the same for every segment; only this t range differs. With four
    // segments, the second runs from 0.25 to 0.5 of the whole helix.
    if (st == PRO_TK_NO_ERROR && (e = RootChildOrAdded(tree, PRO_E_CURVE_EQ_T_FROM, &st)))
        st = ProElementDoubleSet(e, t0);
    if (st == PRO_TK_NO_ERROR && (e = RootChildOrAdded(tree, PRO_E_CURVE_EQ_T_TO, &st)))
        st = ProElementDoubleSet(e, t1);
    if (st == PRO_TK_NO_ERROR && (e = RootChildOrAdded(tree, PRO_E_CURVE_EQUATION, &st)))
        st = ProElementWstringSet(e, reinterpret_cast<const ProCharType*>(equation.c_str()));
    return st;
}

}  // namespace

bool LookupHelixAxis(const std::string& helixId, double foot[3], double direction[3]) {
    auto it = g_helixAxes.find(helixId);
    if (it == g_helixAxes.end()) return false;
    for (int k = 0; k < 3; ++k) {
        foot[k] = it->second.axisFoot[k];
        direction[k] = it->second.axisDir[k];
    }
    return true;
}

// Both maps go together, so no id keeps an axis without its equation. Must not run during
// BuildHelixSegments, which holds a reference into the records.
void ClearHelixRegistries() {
    g_helixAxes.clear();
    g_helixRecords.clear();
}

void HelixRecordPoint(const HelixRecord& r, double t, double out[3]) {
    // Start 0, sweep 720 and t = 0.25 give 180 degrees: the point lies one radius from the axis,
    // opposite zeroDir, and a quarter of axialLength along axisDir. A negative sweep turns the
    // other way.
    const double th = (r.startAngleDeg + t * r.sweepDeg) * kPi / 180.0;
    for (int k = 0; k < 3; ++k)
        out[k] = r.axisFoot[k] + r.radius * (std::cos(th) * r.zeroDir[k] + std::sin(th) * r.quarterDir[k]) +
                 t * r.axialLength * r.axisDir[k];
}

ProError CaptureFirstGeomItem(ProGeomitem* item, ProError, ProAppData data) {
    auto* first = static_cast<HelixFirstItem*>(data);
    if (first && item && !first->found) {
        first->id = item->id;
        first->found = true;
    }
    return PRO_TK_NO_ERROR;
}

bool BuildHelixSegments(ProMdl part, const std::string& helixId, int count, std::vector<int>& ids, std::string& error) {
    // Emptied before the early returns, so ids from an earlier call never survive a false result.
    ids.clear();
    auto it = g_helixRecords.find(helixId);
    if (it == g_helixRecords.end()) {
        error = "helix 节点没有登记方程（整条螺旋线没建成）";
        return false;
    }
    if (count < 2) {
        error = StringPrintf("段数 %d 小于 2", count);
        return false;
    }
    const HelixRecord& rec = it->second;
    // Widens byte by byte, which is right only for ASCII equation text.
    const std::u16string equation(rec.equation.begin(), rec.equation.end());
    // For failures once the loop has begun: segments already finished are deleted too, so the
    // caller gets all of them or none.
    auto fail = [&](const std::string& why) {
        error = why;
        DeleteSegmentFeatures(part, ids);
        return false;
    };
    for (int k = 1; k <= count; ++k) {
        // Both ends are computed from k rather than accumulated, so one segment's t1 is exactly
        // the next one's t0 and the last t1 is exactly 1. For count 3: 0 to 1/3, 1/3 to 2/3, 2/3
        // to 1.
        const double t0 = static_cast<double>(k - 1) / count, t1 = static_cast<double>(k) / count;
        const std::string name = StringPrintf("%s_SEG%d", rec.label.c_str(), k);
        ProModelitem modelItem{};
        ProSelection rawModelSel = nullptr;
        if (ProMdlToModelitem(part, &modelItem) != PRO_TK_NO_ERROR ||
            ProSelectionAlloc(nullptr, &modelItem, &rawModelSel) != PRO_TK_NO_ERROR || !rawModelSel)
            return fail(StringPrintf("第 %d 段：取不到模型选择", k));
        HeldSelection modelSel(rawModelSel);
        HeldElement root = NewFeatureTree();
        if (!root) return fail(StringPrintf("第 %d 段：元素树分配失败", k));
        AddCheckedInt(root.get(), PRO_E_FEATURE_TYPE, PRO_FEAT_CURVE);
        AddCheckedInt(root.get(), PRO_E_CURVE_TYPE, PRO_CURVE_TYPE_FROM_EQUATION);
        HeldArray<int> options;
        if (ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out())) != PRO_TK_NO_ERROR ||
            !options.get())
            return fail(StringPrintf("第 %d 段：不完整特征建不出来 status=%d", k, PRO_TK_GENERAL_ERROR));
        // The first tree holds only the feature and curve types, so the feature must be allowed to
        // be incomplete. The equation goes in afterwards, through the tree extracted from the
        // created feature.
        options.get()[0] = PRO_FEAT_CR_INCOMPLETE_FEAT;
        ProFeature feature{};
        ProErrorlist errors{};
        const ProError created =
            ProFeatureWithoptionsCreate(modelSel.get(), root.get(), options.get(), 128, &feature, &errors);
        // Dumped before the status is tested, so the error list of a failed create reaches the log
        // as well.
        DumpFeatureErrorList(errors, "helix/segment/incomplete", helixId);
        root.reset();
        modelSel.reset();
        if (created != PRO_TK_NO_ERROR) return fail(StringPrintf("第 %d 段：不完整特征建不出来 status=%d", k, created));
        // Recorded before any later step can fail, because fail deletes only what is in this list.
        ids.push_back(feature.id);
        ProElement tree = nullptr;
        const ProError extracted = ProFeatureElemtreeExtract(&feature, nullptr, 0, &tree);
        if (extracted != PRO_TK_NO_ERROR || !tree)
            return fail(StringPrintf("第 %d 段：抽不出元素树 status=%d", k, extracted));
        const ProError written = WriteEquationElements(part, tree, rec, t0, t1, equation);
        if (written != PRO_TK_NO_ERROR) {
            // The extracted tree is a raw handle with no holder, so each path after a successful
            // extract has to free it.
            ProFeatureElemtreeFree(&feature, tree);
            return fail(StringPrintf("第 %d 段：写方程元素失败 status=%d", k, written));
        }
        ProName proName;
        // Naming is best effort: a name that cannot be converted or set does not fail the segment.
        if (ToProNameOrEmpty(name, proName, "helix")) {
            if (ProElement e = RootChildOrAdded(tree, PRO_E_STD_FEATURE_NAME)) ProElementWstringSet(e, proName);
        }
        // The same one-element array is reused, now without the incomplete option, for the
        // redefine that applies the equation.
        options.get()[0] = PRO_FEAT_CR_NO_OPTS;
        ProErrorlist redefErrors{};
        const ProError redefined =
            ProFeatureWithoptionsRedefine(nullptr, &feature, tree, options.get(), 128, &redefErrors);
        DumpFeatureErrorList(redefErrors, "helix/segment/redefine", helixId);
        ProFeatureElemtreeFree(&feature, tree);
        options.reset();
        if (redefined != PRO_TK_NO_ERROR)
            return fail(StringPrintf("第 %d 段：重定义（落方程）失败 status=%d", k, redefined));
        // A successful redefine is not taken as proof of a usable feature; it must also be active.
        // The initial -1 is what the message shows if the status query itself fails.
        int status = -1;
        if (ProFeatureStatusGet(&feature, &status) != PRO_TK_NO_ERROR || status != PRO_FEAT_ACTIVE)
            return fail(StringPrintf("第 %d 段：建出来但 ProFeatStatus=%d（不是 ACTIVE）", k, status));
        HelixFirstItem first;
        ProFeatureGeomitemVisit(&feature, PRO_CURVE, CaptureFirstGeomItem, nullptr, &first);
        ProCurve curve = nullptr;
        if (!first.found || ProCurveInit(part, first.id, &curve) != PRO_TK_NO_ERROR || !curve)
            return fail(StringPrintf("第 %d 段：特征里取不到曲线几何", k));
        int samples = 0;
        double worst = 0.0;
        // Nine samples, both ends included; 0.125 is exact in binary, so the last u is exactly 1.
        for (int j = 0; j <= 8; ++j) {
            const double u = j * 0.125;
            Pro3dPnt p;
            if (ProCurveXyzdataEval(curve, u, p, nullptr, nullptr) != PRO_TK_NO_ERROR) continue;
            double expect[3];
            // Maps the segment's own u to the whole helix's t: for the third of four segments, u =
            // 0.5 gives 0.625. Points are compared at equal parameters, so a curve of the right
            // shape running backwards would also be rejected.
            HelixRecordPoint(rec, t0 + (t1 - t0) * u, expect);
            const double d =
                std::sqrt((p[0] - expect[0]) * (p[0] - expect[0]) + (p[1] - expect[1]) * (p[1] - expect[1]) +
                          (p[2] - expect[2]) * (p[2] - expect[2]));
            ++samples;
            worst = std::max(worst, d);
        }
        ZLOG_INFO("[helix][分段 %d/%d] featId=%d t∈[%.6f,%.6f] 采样 %d/%d 点 最大偏差=%.3e mm id=%s", k, count,
                  feature.id, t0, t1, samples, 9, worst, helixId.c_str());
        // The sample count matters as much as the deviation: a failed evaluation is skipped and
        // leaves worst alone, so a curve that could not be evaluated at all would otherwise pass
        // with 0.
        if (samples < 9 || worst > 1e-6)
            return fail(StringPrintf("第 %d 段：曲线与解析真值对不上（采到 %d/%d 点、最大偏差 %.3e mm，阈值 1e-6）", k,
                                     samples, 9, worst));
    }
    return true;
}

}  // namespace zelto
