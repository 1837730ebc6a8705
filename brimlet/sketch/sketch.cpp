/*
 * Turns one sketch node of the document into a sketched datum curve of the part. The curve is
 * first created incomplete, because its own section can only be taken from an existing feature;
 * that section is then filled, solved and constrained, and the feature is redefined with it. One
 * run object carries the handles, the id map and the counts through the steps, whose order is
 * fixed. Without a plane or a section the build stops, while later steps log their failures and go
 * on. The results are the feature id and the name, registered under the node id, and a revolve's
 * axis must be registered before the sketch is built.
 */
#include "brimlet/sketch/sketch.h"

#include <string>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/section_tree.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/refs/datum.h"
#include "brimlet/sketch/sketch_constraints.h"
#include "brimlet/sketch/sketch_dump.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "brimlet/sketch/sketch_section.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/tk_util.h"
#include "platform/toolkit/pro_toolkit.h"

using nlohmann::json;

namespace zelto {
namespace {

// Everything the build obtains from the host, released on every way out (JSON errors included).
struct SketchHostResources {
    ProElement builtTree = nullptr;
    ProElement tree = nullptr;  // extracted from the feature
    // Filled by the creation call. The destructor also needs it to free the extracted tree, so
    // both live in the same struct.
    ProFeature feature{};
    ProSelection planeSel = nullptr;
    ProSelection partSel = nullptr;
    ProReference planeRef = nullptr;
    // A host array of one int, used twice: it asks for an incomplete feature at creation and for
    // no options at redefinition.
    int* options = nullptr;

    ~SketchHostResources() {
        if (builtTree) ProElementFree(&builtTree);
        if (tree) ProFeatureElemtreeFree(&feature, tree);
        if (planeSel) ProSelectionFree(&planeSel);
        if (partSel) ProSelectionFree(&partSel);
        if (planeRef) ProReferenceFree(planeRef);
        if (options) ProArrayFree(reinterpret_cast<ProArray*>(&options));
    }
};

// A node that leaves no registered sketch gives one failure warning with the text of its log line.
void PushSketchFailure(const std::string& id, const std::string& name, const std::string& text) {
    // The warning carries the node's name, or its id when the name is empty.
    PushFeatureWarning(name.empty() ? id : name, "sketch", text, kFailedWarning);
}

// Gives "-1" when the host returned no array at all. The index is not checked, so callers stay
// within the count the host reported.
std::string IdAt(const int* ids, int i) { return ids ? std::to_string(ids[i]) : "-1"; }

// Writes to the log only and changes nothing in the section. Each constraint brings its own two
// arrays, which are freed inside the loop, while the id array lives until the loop is done.
void DumpSectionConstraints(ProSection section, const std::string& id) {
    int* ids = nullptr;
    int n = 0;
    const ProError st = ProSectionConstraintsIdsGet(section, &ids, &n);
    ZLOG_WARN("[secconstr] 草图 %s：ProSectionConstraintsIdsGet=%d，智能模式自动生成的约束 %d 条", id.c_str(), st, n);
    if (st == PRO_TK_NO_ERROR && ids) {
        for (int i = 0; i < n; ++i) {
            int type = 0, status = 0, nrefs = 0;
            int* ents = nullptr;
            int* senses = nullptr;
            const ProError g = ProSectionConstraintsGet(section, ids[i], &type, &status, &nrefs, &ents, &senses);
            std::string list;
            for (int k = 0; k < nrefs; ++k) {
                if (k) list += ", ";
                list += "ent=" + IdAt(ents, k) + "/sense=" + IdAt(senses, k);
            }
            ZLOG_WARN("[secconstr]   [%d] id=%d type=%d status=%d refs=%d { %s } get=%d", i, ids[i], type, status,
                      nrefs, list.c_str(), g);
            if (ents) ProArrayFree(reinterpret_cast<ProArray*>(&ents));
            if (senses) ProArrayFree(reinterpret_cast<ProArray*>(&senses));
        }
    }
    if (ids) ProArrayFree(reinterpret_cast<ProArray*>(&ids));

    int* sd = nullptr;
    int* solid = nullptr;
    int m = 0;
    const ProError ds = ProSectionDimensionIdsGet(section, &sd, &solid, &m);
    std::string list;
    if (ds == PRO_TK_NO_ERROR)
        for (int i = 0; i < m && i < 24; ++i) {
            if (i) list += ", ";
            list += "sd=" + IdAt(sd, i) + "/solid=" + IdAt(solid, i);
        }
    ZLOG_WARN("[secconstr] 草图 %s：ProSectionDimensionIdsGet=%d，截面尺寸 %d 条 { %s }", id.c_str(), ds, m,
              list.c_str());
    if (sd) ProArrayFree(reinterpret_cast<ProArray*>(&sd));
    if (solid) ProArrayFree(reinterpret_cast<ProArray*>(&solid));
}

// Logs the dimensions of the landed section by two separate host queries, the id pairs and the
// plain section dimension ids, in one line so that their counts can be compared.
void DumpRedefinedDimensions(ProSection section, const std::string& id) {
    int* sd = nullptr;
    int* d = nullptr;
    int n = 0;
    const ProError st = ProSectionDimensionIdsGet(section, &sd, &d, &n);
    std::string list;
    if (st == PRO_TK_NO_ERROR)
        for (int i = 0; i < n && i < 32; ++i) list += "sd=" + IdAt(sd, i) + "/d=" + IdAt(d, i) + " ";
    if (sd) ProArrayFree(reinterpret_cast<ProArray*>(&sd));
    if (d) ProArrayFree(reinterpret_cast<ProArray*>(&d));
    int* ids = nullptr;
    int m = 0;
    const ProError st2 = ProSecdimIdsGet(section, &ids, &m);
    // Only the count is wanted here, so the ids are released unread.
    if (ids) ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ZLOG_WARN(
        "[secdim] 草图 %s 落定后：ProSectionDimensionIdsGet=%d 共 %d 对 { %s }；ProSecdimIdsGet=%d 截面尺寸 %d 条",
        id.c_str(), st, n, list.c_str(), st2, m);
}

}  // namespace

namespace {

// What one sketch node works with, from its plane to its registration.
struct SketchRun {
    // Accepts a node that is no object (id "?" and an empty name) and a null model (a null part);
    // FindSketchPlane then ends the run in both cases.
    SketchRun(json& n, ProMdl* m)
        : node(n),
          model(m),
          part(m ? *m : nullptr),
          id(n.is_object() ? JsonGetStringOr(n, "id", "?") : "?"),
          name(n.is_object() ? JsonGetStringOr(n, "name", "") : "") {}

    json& node;
    ProMdl* model;
    ProMdl part;
    std::string id, name;
    // Set by FindSketchPlane. CreateIncompleteSketch finds the plane again by this name, so the
    // two steps share no handle.
    ProName planeName = {0};
    SketchHostResources res;
    // Comes out of res.tree and is not released separately; it must not be used once that tree is
    // freed.
    ProSection section = nullptr;
    json axisObject;
    // Null when no axis is wanted, otherwise it points at axisObject of the same run. A copied run
    // would point into the original and release its host handles twice, so runs are passed by
    // reference.
    const json* axis = nullptr;  // the rotation axis a revolve asks the sketch to carry
    // Filled together with the stash by FillSection, then read by each step that compares the
    // section with the document or adds constraints to it.
    SectionIdMap idMap;
    SectionConstraintStash stash;
    int skipped = 0;
    int constraintsBefore = 0;  // the section's constraints before it is redefined
};

// The sketch plane from the node's matrix; a sketch without entities is not built. False when there is nothing to
// build.
bool FindSketchPlane(SketchRun& run) {
    json& node = run.node;
    const std::string& id = run.id;
    const std::string& name = run.name;
    const json* matrixMember = node.is_object() ? V2FindMember(node, "matrix") : nullptr;
    // A matrix with fewer than 16 entries counts as missing: the node gets a warning and nothing
    // is created in the part.
    if (!matrixMember || !matrixMember->is_array() || matrixMember->size() < 16) {
        WarnMissingUpstreamKey("sketch", id, name, "matrix", "（草图平面矩阵不可用）");
        return false;
    }
    // Registered before the check for entities, so a sketch that is skipped as empty still has its
    // name on record. emplace leaves an entry that is already there; ReadBackSketchName overwrites
    // it later with the name the host kept.
    SketchFeatureNameRegistry.emplace(id, name);
    if (SketchHasBuildableEntities(node) == 0) {
        ZLOG_INFO(
            "[sketch] id=%s name=%s 的 geometries 是空的 —— 跳过不建。上游的孔定位草图就是这样（孔位来自 vertex，草图里本就没有图元），照建只会留下一张基准面和一个空截面",
            id.c_str(), name.c_str());
        return false;
    }
    const json matrix = SketchMatrixToMm(*matrixMember);
    // The part is tested first, so no plane is requested for a null model. This is also what lets
    // later steps dereference run.model.
    if (!run.part || !GetPlaneNameFromMatrix(run.model, matrix, name, run.planeName)) {
        WarnMissingUpstreamKey("sketch", id, name, "matrix", "（建不出草绘平面）");
        return false;
    }
    return true;
}

// The sketched curve created incomplete on its plane, so its section can be filled before it is defined.
void CreateIncompleteSketch(SketchRun& run) {
    SketchHostResources& res = run.res;
    ProElementAlloc(PRO_E_FEATURE_TREE, &res.builtTree);
    AddCheckedInt(res.builtTree, PRO_E_FEATURE_TYPE, PRO_FEAT_CURVE);
    AddCheckedInt(res.builtTree, PRO_E_CURVE_TYPE, PRO_CURVE_TYPE_SKETCHED);
    ProName featureName = {0};
    ToProNameOrEmpty(run.name, featureName, "sketch");
    AddCheckedWstring(res.builtTree, PRO_E_STD_FEATURE_NAME, featureName);
    ProElement sec = AddCheckedCompound(res.builtTree, PRO_E_STD_SECTION);
    ProElement setup = sec ? AddCheckedCompound(sec, PRO_E_STD_SEC_SETUP_PLANE) : nullptr;
    ProModelitem planeItem{};
    // A datum plane is looked up as PRO_SURFACE, the item type the toolkit uses for its geometry.
    const ProError byName = ProModelitemByNameInit(run.part, PRO_SURFACE, run.planeName, &planeItem);
    ZLOG_INFO("[sketch] 按名查找草图平面 status=%d name=%s", byName, WideCStrToUtf8(run.planeName).c_str());
    ProSelectionAlloc(nullptr, &planeItem, &res.planeSel);
    ProSelectionToReference(res.planeSel, &res.planeRef);
    if (setup) {
        AddReferenceSlot(setup, PRO_E_STD_SEC_PLANE, res.planeRef);
        AddCheckedInt(setup, PRO_E_STD_SEC_PLANE_VIEW_DIR, 1);
        AddCheckedInt(setup, PRO_E_STD_SEC_PLANE_ORIENT_DIR, 1);
    }

    ProModelitem partItem{};
    ProMdlToModelitem(run.part, &partItem);
    ProSelectionAlloc(nullptr, &partItem, &res.partSel);
    // The host expects options as its own array type, so a plain int would not do. It starts with
    // one element, which is written only if the allocation succeeded.
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&res.options));
    // The tree has a setup plane but no sketched geometry yet. This option lets the host accept it
    // in that state and provide a section to fill.
    if (res.options) res.options[0] = PRO_FEAT_CR_INCOMPLETE_FEAT;
    ZLOG_INFO("[sketch] 即将创建不完整特征 id=%s name=%s", run.id.c_str(), run.name.c_str());
    ProErrorlist errors{};
    const ProError created = ProFeatureWithoptionsCreate(res.partSel, res.builtTree, res.options,
                                                         PRO_REGEN_NO_RESOLVE_MODE, &res.feature, &errors);
    ZLOG_INFO("[sketch] 不完整特征创建 status=%d", created);
    DumpFeatureErrorList(errors, "sketch/create", run.id);
    // The tree built by hand has served its purpose; from here on the run works with the tree
    // extracted from the feature, which holds the host's section.
    ProElementFree(&res.builtTree);
}

// The feature's own section, from its extracted tree, with the intent manager off while it is filled. False when
// there is none.
bool TakeSketchSection(SketchRun& run) {
    SketchHostResources& res = run.res;
    const ProError extracted = ProFeatureElemtreeExtract(&res.feature, nullptr, 0, &res.tree);
    ZLOG_INFO("[sketch] 抽取元素树 status=%d", extracted);
    const OwnSectionLookup own = FindOwnSection(res.tree, {PRO_E_STD_SECTION, PRO_E_SKETCHER});
    run.section = own.section;
    ZLOG_INFO("[sketch] 取 SKETCHER 元素 status=%d", own.element);
    // Covers both steps of the lookup, so the reported number may come from the special value
    // although the line logged just before shows the element as found.
    if (own.status() != PRO_TK_NO_ERROR) {
        PushSketchFailure(run.id, run.name, StringPrintf("[sketch] 取 SKETCHER 元素 status=%d", own.status()));
        return false;
    }
    ZLOG_INFO("[sketch] 取得 ProSection=%p", static_cast<void*>(run.section));
    // A separate test, because the special value can be read without error and still be null.
    if (!run.section) {
        const char* text = "[sketch] section 为空，放弃本草图（原代码会在此崩溃）";
        ZLOG_ERROR("%s", text);
        PushSketchFailure(run.id, run.name, text);
        return false;
    }
    // While it is on, the host would solve and constrain the section as entities arrive.
    // ConstrainSketchSection turns it on again once all of them are in.
    ProSectionIntentManagerModeSet(run.section, PRO_B_FALSE);
    return true;
}

// The rotation axis a revolve registered for this sketch, unless the control file says to leave it out.
void FindRotationAxis(SketchRun& run) {
    const std::string& id = run.id;
    // There are three outcomes: no entry, an entry suppressed by the control file, and an axis in
    // use. The control file is read only when there is an entry to suppress.
    auto axisEntry = SketchRotationAxisRegistry.find(id);
    if (axisEntry == SketchRotationAxisRegistry.end()) {
        ZLOG_INFO("[sketch] 该草图没有关联的 rotate，不加中心线 id=%s", id.c_str());
    } else if (ControlTokensContain(ReadRevTreeSkipFile(), "nocenterline")) {
        ZLOG_WARN("[sketch] 控制文件里有 nocenterline，本次【不】加中心线 id=%s", id.c_str());
    } else {
        // Copied into the run, so the pointer handed to FillSection does not depend on the
        // registry entry.
        run.axisObject = axisEntry->second;
        run.axis = &run.axisObject;
    }
}

// The section filled with the node's entities, and their count checked against the document's.
void FillSketchSection(SketchRun& run) {
    const std::string& id = run.id;
    bool frameApplied = false;
    const int filled =
        FillSection(run.section, run.node, id, &run.skipped, &frameApplied, &run.idMap, run.axis, false, &run.stash);
    ZLOG_INFO("[sketch] 填充截面图元 status=%d id=%s", filled, id.c_str());
    int* ids = nullptr;
    int count = 0;
    const std::size_t expected = SketchHasBuildableEntities(run.node);
    const ProError st = ProSectionEntityIdsGet(run.section, &ids, &count);
    if (st != PRO_TK_NO_ERROR) ZLOG_ERROR("[sketch] ProSectionEntityIdsGet=%d id=%s", st, id.c_str());
    else if (static_cast<std::size_t>(count + run.skipped) < expected)
        ZLOG_ERROR(
            "[sketch] 截面实体数对不上 id=%s：JSON 给了 %zu 个几何、去重跳过 %d 个，截面里只有 %d 个 —— ProSectionEntityAdd 有失败（原代码丢弃了它的返回值）",
            id.c_str(), expected, run.skipped, count);
    else
        ZLOG_INFO("[sketch] 截面实体数 id=%s JSON=%zu（去重跳过 %d）截面=%d", id.c_str(), expected, run.skipped, count);
    if (ids) ProArrayFree(reinterpret_cast<ProArray*>(&ids));
}

// The section solved by the intent manager and the document's constraints landed on it, with the drift reported
// before and after.
void ConstrainSketchSection(SketchRun& run) {
    const std::string& id = run.id;
    ProSection section = run.section;
    // Has to come after filling and before the constraints are landed: the host solves the section
    // at this point, and the document's constraints are then added to the solved geometry.
    const ProError im = ProSectionIntentManagerModeSet(section, PRO_B_TRUE);
    ZLOG_INFO(
        "[sketch] 重新开启智能模式 ProSectionIntentManagerModeSet=%d id=%s（智能模式下由 Creo 自行求解截面，故不再调用 ProSectionRegenerate —— 那个组合按 SDK 必然返回 -8 PRO_TK_BAD_CONTEXT）",
        im, id.c_str());
    if (im != PRO_TK_NO_ERROR)
        ZLOG_ERROR("[sketch] 开启智能模式失败 id=%s name=%s status=%d —— 截面可能未被求解", id.c_str(),
                   run.name.c_str(), im);

    // The drift is measured here, after the constraints and again after the redefinition, each
    // time with the same id map and stash, so the log shows which of the three steps moved the
    // geometry.
    ReportSectionDrift(section, run.node, run.idMap, "IM求解后", id, &run.stash);
    ProbeSectionConstraints(section, id);
    LandSketchConstraints(section, run.node, run.idMap, id, run.stash);
    // Counted after landing, so that RedefineSketch can show whether the redefinition changed the
    // number of constraints.
    run.constraintsBefore = CountSectionConstraints(section);
    ReportSectionDrift(section, run.node, run.idMap, "补约束后", id, &run.stash);

    if (ControlFile(controlfiles::kDumpSecconstr, ControlPathForm::CurrentDirWhenEmpty))
        DumpSectionConstraints(section, id);
}

// The feature redefined with its filled section, so the sketch geometry lands; the landed section is read back and
// its dimensions bound.
void RedefineSketch(SketchRun& run) {
    SketchHostResources& res = run.res;
    const std::string& id = run.id;
    // The same array is reused. Left at its creation value, it would ask for an incomplete feature
    // once more.
    if (res.options) res.options[0] = PRO_FEAT_CR_NO_OPTS;
    ProErrorlist errors{};
    const ProError r =
        ProFeatureWithoptionsRedefine(nullptr, &res.feature, res.tree, res.options, PRO_REGEN_NO_RESOLVE_MODE, &errors);
    ZLOG_INFO("[sketch] 重定义（落草图几何）status=%d id=%s", r, id.c_str());
    if (r != PRO_TK_NO_ERROR) {
        DumpFeatureErrorList(errors, "sketch/redefine", id);
        ZLOG_ERROR("[sketch] 草图重定义失败 id=%s name=%s status=%d —— 草图特征会留在树里但没有几何", id.c_str(),
                   run.name.c_str(), r);
        // Only the read-back and the binding of dimensions are skipped. BuildSketch goes on to the
        // registration, which checks the feature for itself.
        return;
    }
    // A second extraction is needed because res.tree dates from before the redefinition. The
    // section found in it is used only until this tree is freed below.
    ProElement tree2 = nullptr;
    const ProError ex2 = ProFeatureElemtreeExtract(&res.feature, nullptr, 0, &tree2);
    ProSection s2 = nullptr;
    if (ex2 == PRO_TK_NO_ERROR && tree2) s2 = FindOwnSection(tree2, {PRO_E_STD_SECTION, PRO_E_SKETCHER}).section;
    if (s2) {
        ZLOG_WARN("[skconstr] 草图 %s 落定后回头量：截面里共 %d 条约束（Redefine 之前数到的是 %d 条）", id.c_str(),
                  CountSectionConstraints(s2), run.constraintsBefore);
        ReportSectionDrift(s2, run.node, run.idMap, "Redefine后", id, &run.stash);
        // Done on the section read back after a successful redefinition, not on the one that was
        // filled, so the binding works with what the feature now holds.
        BindSketchDimensions(s2, *run.model, id);
        DumpRedefinedDimensions(s2, id);
    }
    if (tree2) ProFeatureElemtreeFree(&res.feature, tree2);
    DumpFeatureErrorList(errors, "sketch/redefine", id);
}

// The feature checked to hold curves and to be a sketched curve; only then is it registered for the node.
void RegisterSketchFeature(SketchRun& run) {
    const std::string& id = run.id;
    const ProFeature& feature = run.res.feature;
    int curves = 0;
    // The visit calls the counting action for each curve of the feature, with no filter. The count
    // only decides what is logged; registration depends on the feature type read below.
    ProFeatureGeomitemVisit(&run.res.feature, PRO_CURVE, &CountVisitActionOf<ProGeomitem*>, nullptr, &curves);
    if (curves > 0) ZLOG_INFO("[sketch] 草图 id=%s 含 %d 条曲线几何", id.c_str(), curves);
    else
        ZLOG_ERROR("[sketch] 草图 id=%s name=%s 里【没有任何曲线几何】—— 后续旋转/拉伸即使拿到这张草图也造不出实体",
                   id.c_str(), run.name.c_str());

    // The status starts at -1, so a failed read cannot be mistaken for 0, which means active.
    int type = 0, status = -1;
    const ProError t = ProFeatureTypeGet(&run.res.feature, &type);
    const ProError u = ProFeatureStatusGet(&run.res.feature, &status);
    ZLOG_INFO(
        "[sketch] 创建结果 featId=%d ProFeatureTypeGet=%d type=%d(%s) ProFeatureStatusGet=%d status=%d（0=ACTIVE 6=UNREGENERATED 5=SUPPRESSED）id=%s",
        feature.id, t, type, FeatureTypeName(type), u, status, id.c_str());
    // A type that cannot be read is treated like a wrong one: the node gets a failure warning and
    // this run enters no feature id, so later features are not pointed at something that is no
    // sketch.
    if (t != PRO_TK_NO_ERROR || type != PRO_FEAT_CURVE) {
        const std::string text = StringPrintf(
            "[sketch] ProFeatureWithoptionsCreate 返回的 featId=%d 不是草绘基准曲线（type=%d(%s)，期望 %d PRO_FEAT_CURVE）id=%s —— 不登记该句柄",
            feature.id, type, FeatureTypeName(type), PRO_FEAT_CURVE, id.c_str());
        ZLOG_ERROR("%s", text.c_str());
        PushSketchFailure(id, run.name, text);
    } else {
        sketchFeatureMap[id] = feature.id;
    }
}

// The name the host kept for the sketch, registered for references to it; one it refused leaves the feature id.
void ReadBackSketchName(SketchRun& run) {
    const std::string& name = run.name;
    ProName actualName = {0};
    const ProError ns = ProModelitemNameGet(&run.res.feature, actualName);
    // On this way out the registry keeps what FindSketchPlane left there, and references have to
    // go by feature id.
    if (ns != PRO_TK_NO_ERROR || !actualName[0]) {
        ZLOG_WARN(
            "[sketch] 草图没有可读回的名字 ProModelitemNameGet=%d featId=%d（-4 表示该特征无用户名，说明 PRO_E_STD_FEATURE_NAME 未被接受）—— 引用改走 featId",
            ns, run.res.feature.id);
        return;
    }
    const std::string actual = WideCStrToUtf8(actualName);
    // Assigned rather than emplaced, because the document's name is normally there already and the
    // host may have kept a different one.
    SketchFeatureNameRegistry[run.id] = actual;
    if (actual == name) ZLOG_INFO("[sketch] 草图建成 name=%s featId=%d", actual.c_str(), run.res.feature.id);
    else
        ZLOG_WARN(
            "[sketch] 草图实际名与期望名不一致：期望=%s 实际=%s featId=%d（Creo 拒收了原名，多半是名字里的 '.'）—— 已改用 featId 引用",
            name.c_str(), actual.c_str(), run.res.feature.id);
}

}  // namespace

// Each return, and an exception from reading the JSON, destroys the run and with it the host
// handles. Once the section is taken no step can end the build early, so the registration is
// reached even after a failed redefinition.
void BuildSketch(json& node, ProMdl* model) {
    SketchRun run(node, model);
    if (!FindSketchPlane(run)) return;
    CreateIncompleteSketch(run);
    if (!TakeSketchSection(run)) return;
    FindRotationAxis(run);
    FillSketchSection(run);
    ConstrainSketchSection(run);
    RedefineSketch(run);
    RegisterSketchFeature(run);
    ReadBackSketchName(run);
    int window = 0;
    // Repaints the current window so the new curve shows. The step is left out when the host has
    // no current window, and it does not affect the result.
    if (ProWindowCurrentGet(&window) == PRO_TK_NO_ERROR) {
        ProWindowActivate(window);
        ProWindowRefresh(window);
    }
}

}  // namespace zelto
