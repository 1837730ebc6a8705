// The sweep's element tree, its creation (incomplete, or complete on a profile sketch), the measurement of
// the frame the host gives its internal section, and the redefinition variant of the control file.
#include "brimlet/core/export_util.h"
#include "brimlet/core/section_tree.h"
#include "brimlet/profile/sweep.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/tk_held.h"
#include "common/tk_util.h"

namespace zelto {

// Builds the element tree of a sweep and hands it to the toolkit, with a profile sketch or,
// lacking one, as an incomplete feature. An incomplete feature serves for measuring: its tree is
// extracted, the placement of its section is read as a 4x4 matrix, and the feature is deleted
// again. Redefinition reads the same matrix but keeps the feature, rebuilds the sketch in that
// frame and attaches it to the section. Creation takes its frame setup and material choices from
// the shared g_sweepBuildState, which must be filled beforehand and which receives the message of
// a refused creation.
SweepBuildState g_sweepBuildState;

namespace {

// The section handle and its placement, read from an extracted sweep tree.
struct FrameSteps {
    // Each code starts as a general error, so a step that was not reached shows up in the log as
    // failed and not as done.
    ProError extract = PRO_TK_GENERAL_ERROR, element = PRO_TK_GENERAL_ERROR, special = PRO_TK_GENERAL_ERROR,
             location = PRO_TK_GENERAL_ERROR;
};

// Finds the section handle through the profile, section and sketcher elements and asks for its
// location. The caller did the extraction and fills steps.extract itself; frame may be used only
// when the result is true.
bool ReadSectionFrame(ProElement tree, double frame[4][4], FrameSteps& steps) {
    const OwnSectionLookup own = FindOwnSection(tree, {PRO_E_SWP_PROFILE, PRO_E_SWEEP_SECTION, PRO_E_SKETCHER});
    // The codes are copied before the found check, so a failed lookup still tells the caller which
    // of its two steps gave up.
    steps.element = own.element;
    steps.special = own.special;
    if (!own.found()) return false;
    steps.location = ProSectionLocationGet(own.section, frame);
    return steps.location == PRO_TK_NO_ERROR;
}

}  // namespace

// Asked by AddSweepSectionElement only. RedefineSweepWithSketch attaches its rebuilt sketch
// without consulting this switch.
bool SweepUseSketchDisabled() {
    return ControlFile(controlfiles::kNoSweepUsesketch, ControlPathForm::DriveRootWhenEmpty);
}

// Serves both as a visit action over a feature's curves and as a plain call for one item. Every
// path returns PRO_TK_NO_ERROR, because another status would end the visit: a curve that gives no
// selection or reference is left out and the following ones still come in.
ProError AddCurveToCollection(ProGeomitem* item, ProError, ProAppData data) {
    ProCollection collection = static_cast<ProCollection>(data);
    ProBoolean inactive = PRO_B_FALSE;
    // Inactive curves are skipped. When the query itself fails, the curve is treated as active and
    // goes on.
    if (ProGeomitemIsInactive(item, &inactive) == PRO_TK_NO_ERROR && inactive) return PRO_TK_NO_ERROR;
    ProSelection rawSel = nullptr;
    if (ProSelectionAlloc(nullptr, item, &rawSel) != PRO_TK_NO_ERROR || !rawSel) return PRO_TK_NO_ERROR;
    HeldSelection sel(rawSel);
    ProReference rawRef = nullptr;
    const bool referenced = ProSelectionToReference(sel.get(), &rawRef) == PRO_TK_NO_ERROR;
    HeldReference ref(rawRef);
    if (referenced && ref) {
        ProCrvcollinstr instr = nullptr;
        // Each curve gets its own instruction, so a feature with three active curves adds three of
        // them to the collection.
        if (ProCrvcollinstrAlloc(PRO_CURVCOLL_ADD_ONE_INSTR, &instr) == PRO_TK_NO_ERROR && instr) {
            if (ProCrvcollinstrReferenceAdd(instr, ref.get()) == PRO_TK_NO_ERROR)
                ProCrvcollectionInstructionAdd(collection, instr);
            ProCrvcollinstrFree(instr);
        }
    }
    return PRO_TK_NO_ERROR;
}

namespace {

// The trajectory element table under the trajectories compound, holding the collection.
ProError AddTrajectoryElements(ProElement trajectories, ProCollection collection) {
    ProElement traj = nullptr, ref = nullptr, select = nullptr;
    ProError st = PRO_TK_NO_ERROR;
    // The nesting is trajectory, reference, selection, collection. The first failing step leaves
    // its code in st and the later ones are skipped, so a compound that was not made is not used
    // as a parent.
    traj = AddCheckedCompound(trajectories, PRO_E_SWP_TRAJ, &st);
    if (st == PRO_TK_NO_ERROR) ref = AddCheckedCompound(traj, PRO_E_SWP_TRAJ_REF, &st);
    if (st == PRO_TK_NO_ERROR) AddCheckedInt(ref, PRO_E_STD_SEC_METHOD, 26, &st);
    if (st == PRO_TK_NO_ERROR) select = AddCheckedCompound(ref, PRO_E_STD_SEC_SELECT, &st);
    if (st != PRO_TK_NO_ERROR) return st;
    AddCheckedCollection(select, PRO_E_STD_CURVE_COLLECTION_APPL, collection, &st);
    return st;
}

}  // namespace

// The path may select a whole feature or a single item. A feature contributes its curves through
// the visit, while any other item goes straight to the same callback.
ProError AddSingleTrajectoryElement(ProElement trajectories, ProSelection path) {
    ProCollection rawCollection = nullptr;
    ProError st = ProCrvcollectionAlloc(&rawCollection);
    // A success code with a null collection becomes a general error, so the caller cannot take it
    // for success.
    if (st != PRO_TK_NO_ERROR || !rawCollection) return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    HeldCollection collection(rawCollection);
    ProModelitem item{};
    st = ProSelectionModelitemGet(path, &item);
    if (st == PRO_TK_NO_ERROR) {
        if (item.type == PRO_FEATURE)
            ProFeatureGeomitemVisit(&item, PRO_CURVE, AddCurveToCollection, nullptr, collection.get());
        else AddCurveToCollection(&item, PRO_TK_NO_ERROR, collection.get());
        st = AddTrajectoryElements(trajectories, collection.get());
    }
    return st;
}

// An empty list is bad input and one path takes the single form, which also accepts a lone curve.
// With two or more, every path must select a feature, and all their curves go into one collection
// in the order of the paths.
ProError AddSweepTrajectoryElement(ProElement trajectories, const std::vector<ProSelection>& paths) {
    if (paths.empty()) return PRO_TK_BAD_INPUTS;
    if (paths.size() == 1) return AddSingleTrajectoryElement(trajectories, paths[0]);
    ProCollection rawCollection = nullptr;
    ProError st = ProCrvcollectionAlloc(&rawCollection);
    if (st != PRO_TK_NO_ERROR || !rawCollection) return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    HeldCollection collection(rawCollection);
    // The first bad path stops the loop. With three paths of which the second selects a curve, i
    // is 1, the log names number 2, the result is PRO_TK_BAD_INPUTS and no trajectory element is
    // written.
    for (std::size_t i = 0; i < paths.size() && st == PRO_TK_NO_ERROR; ++i) {
        ProModelitem item{};
        const ProError got = ProSelectionModelitemGet(paths[i], &item);
        if (got != PRO_TK_NO_ERROR || item.type != PRO_FEATURE) {
            ZLOG_ERROR("[sweep] 多段轨迹第 %zu 条不是特征选择（status=%d type=%d）", i + 1, got, item.type);
            st = PRO_TK_BAD_INPUTS;
            break;
        }
        const ProError visited =
            ProFeatureGeomitemVisit(&item, PRO_CURVE, AddCurveToCollection, nullptr, collection.get());
        if (visited != PRO_TK_NO_ERROR) {
            ZLOG_ERROR("[sweep] 多段轨迹第 %zu 条（featId=%d）收曲线失败 status=%d", i + 1, item.id, visited);
            st = visited;
        }
    }
    if (st == PRO_TK_NO_ERROR) st = AddTrajectoryElements(trajectories, collection.get());
    return st;
}

// The section compound is added with or without a sketch. A null sketch ends here with the section
// left empty, which is the form CreateSweepFeature submits as incomplete.
ProError AddSweepSectionElement(ProElement profile, ProSelection sketch) {
    ProError st = PRO_TK_NO_ERROR;
    AddCheckedInt(profile, PRO_E_SWP_SECTION_KIND, 0x800000, &st);
    ProElement section = nullptr;
    if (st == PRO_TK_NO_ERROR) section = AddCheckedCompound(profile, PRO_E_SWEEP_SECTION, &st);
    if (st != PRO_TK_NO_ERROR || !sketch || SweepUseSketchDisabled()) return st;
    ProReference rawRef = nullptr;
    st = ProSelectionToReference(sketch, &rawRef);
    HeldReference ref(rawRef);
    if (st != PRO_TK_NO_ERROR || !ref) {
        ZLOG_ERROR("[sweep] 轮廓草图 ProSelectionToReference=%d", st);
        return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    }
    st = AddUseSketchElement(section, ref.get());
    ZLOG_INFO("[sweep] 截面已挂 PRO_E_SEC_USE_SKETCH（引用轮廓草图）status=%d", st);
    return st;
}

// The result goes out through *ctx.status, which st aliases, and each step runs only while it is
// good. If a step before the creation call fails, *ctx.feature is not touched.
void CreateSweepFeature(SweepCreateContext& ctx, ProSelection sketch) {
    ProError& st = *ctx.status;
    st = PRO_TK_NO_ERROR;
    const SweepBuildState& s = g_sweepBuildState;
    ProElement rawRoot = nullptr, trajectories = nullptr, frame = nullptr, profile = nullptr;
    st = ProElementAlloc(PRO_E_FEATURE_TREE, &rawRoot);
    // The root is held before its status is checked, so it is released however the function ends.
    HeldElement held(rawRoot);
    ProElement root = held.get();
    if (st == PRO_TK_NO_ERROR && !root) st = PRO_TK_GENERAL_ERROR;
    if (st == PRO_TK_NO_ERROR) AddCheckedInt(root, PRO_E_FEATURE_FORM, PRO_SWEEP, &st);
    if (st == PRO_TK_NO_ERROR) AddCheckedInt(root, PRO_E_SWP_ATTR, 128, &st);
    if (st == PRO_TK_NO_ERROR) trajectories = AddCheckedCompound(root, PRO_E_SWP_TRAJECTORIES, &st);
    // Without paths the trajectories compound stays empty. This guard also keeps the bad input
    // answer for an empty list from stopping the creation.
    if (st == PRO_TK_NO_ERROR && ctx.paths && !ctx.paths->empty())
        st = AddSweepTrajectoryElement(trajectories, *ctx.paths);
    if (st == PRO_TK_NO_ERROR) frame = AddCheckedCompound(trajectories, PRO_E_SWP_FRAME, &st);
    if (st == PRO_TK_NO_ERROR) AddCheckedInt(frame, PRO_E_SWP_FRAME_SETUP, s.frameSetup, &st);
    if (st == PRO_TK_NO_ERROR && s.frameSetup == PRO_FRAME_PIVOT_DIR && ctx.pivot) {
        ProElement dir = nullptr, comp = nullptr;
        ProReference rawRef = nullptr;
        dir = AddCheckedCompound(frame, PRO_E_SWP_FRAME_DIR, &st);
        if (st == PRO_TK_NO_ERROR) comp = AddCheckedCompound(dir, PRO_E_SWP_FRAME_DIR_REF_COMP, &st);
        if (st == PRO_TK_NO_ERROR) st = ProSelectionToReference(ctx.pivot, &rawRef);
        HeldReference ref(rawRef);
        if (st == PRO_TK_NO_ERROR) AddCheckedReference(comp, PRO_E_SWP_FRAME_DIR_REF, ref.get(), &st);
        if (st == PRO_TK_NO_ERROR) AddCheckedInt(comp, PRO_E_SWP_FRAME_DIR_FLIP, 1, &st);
        if (st != PRO_TK_NO_ERROR) ZLOG_ERROR("[sweep] 写方向参考元素失败 status=%d id=%s", st, ctx.nodeId.c_str());
    }
    if (st == PRO_TK_NO_ERROR)
        AddCheckedInt(frame, PRO_E_SWP_FRAME_OPT, s.frameSetup == PRO_FRAME_PIVOT_DIR ? 3 : 1, &st);
    if (st == PRO_TK_NO_ERROR) profile = AddCheckedCompound(root, PRO_E_SWP_PROFILE, &st);
    if (st == PRO_TK_NO_ERROR) st = AddSweepSectionElement(profile, sketch);
    if (st == PRO_TK_NO_ERROR) AddCheckedCompound(root, PRO_E_SWP_TANGENCY, &st);
    if (st == PRO_TK_NO_ERROR) {
        ProName name;
        ToProNameOrEmpty(ctx.nodeName, name, "sweep");
        AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, name, &st);
    }
    if (st == PRO_TK_NO_ERROR) AddCheckedInt(root, PRO_E_EXT_SURF_CUT_SOLID_TYPE, s.solidType, &st);
    if (st == PRO_TK_NO_ERROR) AddCheckedInt(root, PRO_E_REMOVE_MATERIAL, s.removeMaterial, &st);
    if (st == PRO_TK_NO_ERROR) AddCheckedInt(root, PRO_E_FEAT_FORM_IS_THIN, s.thin, &st);
    if (st == PRO_TK_NO_ERROR) {
        ProModelitem modelItem{};
        ProSelection rawModelSel = nullptr;
        st = ProMdlToModelitem(ctx.part, &modelItem);
        if (st == PRO_TK_NO_ERROR) st = ProSelectionAlloc(nullptr, &modelItem, &rawModelSel);
        HeldSelection modelSel(rawModelSel);
        HeldArray<int> options;
        if (st == PRO_TK_NO_ERROR) st = ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out()));
        if (st == PRO_TK_NO_ERROR) {
            // Without a sketch the section has no geometry to work on, so the toolkit must be told
            // to accept an incomplete feature.
            options.get()[0] = sketch ? PRO_FEAT_CR_NO_OPTS : PRO_FEAT_CR_INCOMPLETE_FEAT;
            ProErrorlist errors{};
            st = ProFeatureWithoptionsCreate(modelSel.get(), root, options.get(), 128, ctx.feature, &errors);
            ZLOG_INFO("[sweep] 不完整特征创建 ProFeatureWithoptionsCreate=%d id=%s", st, ctx.nodeId.c_str());
            DumpFeatureErrorList(errors, "sweep/create", ctx.nodeId);
            if (st != PRO_TK_NO_ERROR) {
                // Set only when the creation call is refused; a step failing earlier in this
                // function is told by *ctx.status and leaves this text as it was.
                g_sweepBuildState.lastFailure =
                    StringPrintf("[sweep] 不完整特征创建失败 id=%s name=%s status=%d —— 扫掠不会生成",
                                 ctx.nodeId.c_str(), ctx.nodeName.c_str(), st);
                ZLOG_ERROR("%s", g_sweepBuildState.lastFailure.c_str());
                *ctx.feature = ProFeature{};
            }
        }
    }
}

// Uses up the feature it measures: whether or not the frame was read, the feature is deleted and
// its handle zeroed. Pass a temporary one, and look at *ctx.gotFrame before using ctx.frame.
void MeasureSweepFrame(SweepFrameContext& ctx) {
    *ctx.gotFrame = false;
    FrameSteps steps;
    ProElement rawTree = nullptr;
    steps.extract = ProFeatureElemtreeExtract(ctx.feature, nullptr, 0, &rawTree);
    HeldElement tree(rawTree);
    if (steps.extract == PRO_TK_NO_ERROR && tree) *ctx.gotFrame = ReadSectionFrame(tree.get(), ctx.frame, steps);
    if (!*ctx.gotFrame)
        ZLOG_ERROR(
            "[sweep] 量标架各步返回码：ElemtreeExtract=%d ElemtreeElementGet(PROF_COMP/SECTION/SKETCHER)=%d "
            "SpecialvalueGet=%d SectionLocationGet=%d id=%s",
            steps.extract, steps.element, steps.special, steps.location, ctx.nodeId.c_str());
    // The extracted tree is let go before the feature it came from is deleted.
    tree.reset();
    int ids[1] = {ctx.feature->id};
    // The delete status is only logged. It does not change *ctx.gotFrame, which speaks of the
    // measurement alone.
    const ProError deleted = ProFeatureDelete(ctx.part, ids, 1, nullptr, 0);
    ZLOG_INFO("[sweep] 量标架用的临时特征已删除 featId=%d status=%d", ctx.feature->id, deleted);
    *ctx.feature = ProFeature{};
}

// Works on an extracted tree, and the feature itself changes only in the redefine call near the
// end. The first failing status is returned.
ProError RedefineSweepWithSketch(ProFeature* feature, ProSelection path, ProMdl part, const std::string& profileId,
                                 const std::string& nodeId) {
    ProElement rawTree = nullptr;
    ProError st = ProFeatureElemtreeExtract(feature, nullptr, 0, &rawTree);
    HeldElement tree(rawTree);
    if (st != PRO_TK_NO_ERROR || !tree) return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    FrameSteps steps;
    double frame[4][4];
    // A failed lookup returns its own code, the element step before the special value step. If
    // both succeeded and only the location failed, the answer is a general error.
    if (!ReadSectionFrame(tree.get(), frame, steps)) {
        if (steps.element != PRO_TK_NO_ERROR) return steps.element;
        if (steps.special != PRO_TK_NO_ERROR) return steps.special;
        ZLOG_ERROR("[sweep] 取不到扫掠截面的放置矩阵 —— 无法重建轮廓草图");
        return PRO_TK_GENERAL_ERROR;
    }
    ProSelection rawRebuilt = nullptr;
    st = RebuildProfileSketchInFrame(part, frame, profileId, nodeId, path, &rawRebuilt);
    if (st != PRO_TK_NO_ERROR) return st;
    HeldSelection rebuilt(rawRebuilt);
    ProElement section = nullptr;
    // The section is looked up in the tree that is later passed to the redefinition, so what is
    // attached to it here takes effect there.
    st = ElementAtPath(tree.get(), {PRO_E_SWP_PROFILE, PRO_E_SWEEP_SECTION}, &section);
    if (st != PRO_TK_NO_ERROR) ZLOG_ERROR("[sweep] 取不到 PRO_E_SWEEP_SECTION status=%d", st);
    {
        ProReference rawRef = nullptr;
        if (st == PRO_TK_NO_ERROR) st = ProSelectionToReference(rebuilt.get(), &rawRef);
        HeldReference ref(rawRef);
        if (st == PRO_TK_NO_ERROR) {
            st = AddUseSketchElement(section, ref.get());
            ZLOG_INFO("[sweep] 截面已挂 PRO_E_SEC_USE_SKETCH（重建后的轮廓草图）status=%d", st);
        }
    }
    HeldArray<int> options;
    // The array starts empty and gains its one option below. The add takes the array's address
    // because growing may move it, and the holder must then see the new pointer.
    if (st == PRO_TK_NO_ERROR) st = ProArrayAlloc(0, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out()));
    if (st == PRO_TK_NO_ERROR) {
        int zero = PRO_FEAT_CR_NO_OPTS;
        ProArrayObjectAdd(options.address(), PRO_VALUE_UNUSED, 1, &zero);
        ProErrorlist errors{};
        st = ProFeatureWithoptionsRedefine(nullptr, feature, tree.get(), options.get(), 128, &errors);
        ZLOG_INFO("[sweep] 加草图后重定义 ProFeatureWithoptionsRedefine=%d", st);
        DumpFeatureErrorList(errors, "sweep/redefine", "");
        // Nothing here deletes the feature after a refused redefinition; the caller gets the
        // status and decides what becomes of it.
        if (st != PRO_TK_NO_ERROR) ZLOG_ERROR("[sweep] 重定义失败 status=%d —— 扫掠特征会留在树里但没有几何", st);
    }
    return st;
}

}  // namespace zelto
