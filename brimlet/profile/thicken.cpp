// The "thicken" builder: the picked solid faces are copied into a new quilt by a surface copy, and that quilt
// is thickened on one side or symmetrically, adding or removing material.
#include "brimlet/profile/thicken.h"

#include <cmath>
#include <set>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

// Turns one thicken node into two features: a surface copy that gathers the picked solid faces
// into a quilt, and a thicken standing on that quilt. A ThickenRun carries the values through a
// fixed order of steps, each relying on fields the earlier ones set, and a step that returns false
// ends the build. Once the copy has been made, a step that fails deletes it again. The quilt is
// found by comparing the part's quilt ids from before and after the copy, so no other quilt may be
// added in between. Success enters the thicken under the node's id in featureMap.
void PushThickenWarning(const std::string& label, const std::string& text) {
    PushFeatureWarning(label, "thicken(加厚)", text);
}

// Both reports answer false, so a step gives up in one statement.
bool ReportThickenFailure(const std::string& label, const std::string& text) {
    PushThickenWarning(label, text);
    ZLOG_ERROR("[thicken] %s", text.c_str());
    return false;
}

// A host call that stops the node: nothing of it stays in the model, and the reply counts it as failed.
bool ReportThickenStop(const std::string& label, const std::string& text) {
    PushFeatureWarning(label, "thicken(加厚)", text, kFailedWarning);
    ZLOG_ERROR("[thicken] %s", text.c_str());
    return false;
}

// A quilt whose id cannot be read is passed over, and the good status keeps the visit going to the
// next one.
ProError CollectQuiltIdVisit(ProQuilt quilt, ProError, ProAppData data) {
    int id = 0;
    if (ProQuiltIdGet(quilt, &id) == PRO_TK_NO_ERROR) static_cast<std::set<int>*>(data)->insert(id);
    return PRO_TK_NO_ERROR;
}

// The set is emptied first, so it holds just the quilts present at this moment. It is called once
// before and once after the surface copy, and the two results are compared.
void CollectQuiltIds(ProSolid solid, std::set<int>& ids) {
    ids.clear();
    ProSolidQuiltVisit(solid, CollectQuiltIdVisit, nullptr, &ids);
}

// Gathers what the copy feature itself lists as its quilts. That count only goes to the log; the
// choice of quilt rests on the comparison of ids.
ProError CollectGeomitemIdVisit(ProGeomitem* item, ProError, ProAppData data) {
    if (item && data) static_cast<std::set<int>*>(data)->insert(item->id);
    return PRO_TK_NO_ERROR;
}

// Takes back one feature of a build that is being given up. The delete status is not passed on,
// since the caller reports its own failure.
void DeleteFeature(ProMdl part, int featureId) {
    int one[1] = {featureId};
    ProFeatureDelete(part, one, 1, nullptr, 0);
}

// Puts the faces into a surface collection, one instruction per face, and hangs it under parent.
// It is all or nothing: parent gets no element unless every face was counted in.
bool AddFaceCollectionElement(ProElement parent, const std::vector<ProGeomitem>& faces, const std::string& label,
                              const std::string& id) {
    ProElement rawElement = nullptr;
    if (ProElementAlloc(PRO_E_STD_SURF_COLLECTION_APPL, &rawElement) != PRO_TK_NO_ERROR || !rawElement) {
        ReportThickenFailure(label,
                             StringPrintf("PRO_E_STD_SURF_COLLECTION_APPL 元素分配失败 —— 放弃（id=%s）", id.c_str()));
        return false;
    }
    HeldElement element(rawElement);
    ProCollection rawCollection = nullptr;
    if (ProSrfcollectionAlloc(&rawCollection) != PRO_TK_NO_ERROR || !rawCollection) {
        ReportThickenFailure(label, StringPrintf("ProSrfcollectionAlloc 失败 —— 放弃（id=%s）", id.c_str()));
        return false;
    }
    HeldCollection collection(rawCollection);
    int landed = 0;
    for (const ProGeomitem& face : faces) {
        // The faces are const here while the selection call takes a pointer it may write through,
        // hence the local copy.
        ProGeomitem item = face;
        ProSelection rawSel = nullptr;
        // A face skipped here is not forgotten: landed stays short, and the count check after the
        // loop refuses the whole set.
        if (ProSelectionAlloc(nullptr, &item, &rawSel) != PRO_TK_NO_ERROR || !rawSel) continue;
        HeldSelection sel(rawSel);
        ProReference rawRef = nullptr;
        ProSrfcollinstr instr = nullptr;
        const bool referenced = ProSelectionToReference(sel.get(), &rawRef) == PRO_TK_NO_ERROR;
        HeldReference ref(rawRef);
        if (referenced && ref && ProSrfcollinstrAlloc(1, PRO_B_TRUE, &instr) == PRO_TK_NO_ERROR && instr) {
            ProSrfcollref cref = nullptr;
            if (ProSrfcollrefAlloc(1, ref.get(), &cref) == PRO_TK_NO_ERROR && cref)
                ProSrfcollinstrReferenceAdd(instr, cref);
            if (ProSrfcollectionInstructionAdd(collection.get(), instr) == PRO_TK_NO_ERROR) ++landed;
        }
    }
    // With five faces of which one gave no selection, landed is 4 against 5 and the set is
    // refused. Going on would build a thicken that lacks material without any error from the
    // toolkit.
    if (landed != static_cast<int>(faces.size())) {
        ReportThickenFailure(
            label,
            StringPrintf(
                "面集只装进了 %d 张、应为 %zu 张 —— 面组会小一块，加厚出来的料随之少一块（而且一路不报错）。整条放弃（id=%s）",
                landed, faces.size(), id.c_str()));
        return false;
    }
    ProError st = ProElementCollectionSet(element.get(), collection.get());
    collection.reset();
    // Until the parent has taken the element it belongs to the holder, so a failed set or add
    // frees it on return.
    if (st == PRO_TK_NO_ERROR) st = ProElemtreeElementAdd(parent, nullptr, element.get());
    if (st == PRO_TK_NO_ERROR) element.release();  // the parent owns it now
    return st == PRO_TK_NO_ERROR;
}

// Both the surface copy and the thicken are created through this call. If the option array cannot
// be made, feature and errors are left untouched, which is why the callers zero them first.
ProError CreateWithOptionZero(ProSelection model, ProElement tree, ProFeature* feature, ProErrorlist* errors) {
    HeldArray<int> options;
    const ProError st = ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out()));
    if (st != PRO_TK_NO_ERROR || !options.get()) return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    options.get()[0] = PRO_FEAT_CR_NO_OPTS;
    return ProFeatureWithoptionsCreate(model, tree, options.get(), 0x80, feature, errors);
}

// Heights below this count as none.
constexpr double kThickenEps = 1e-9;

// What one thicken node works with from its reading to its completion.
struct ThickenRun {
    // A null part pointer gives a null part handle. The label prefers the node's name and falls
    // back to its id, so warnings have something to show for an unnamed node.
    ThickenRun(const json& n, ProMdl* p)
        : node(n),
          part(p ? *p : nullptr),
          id(JsonGetStringOr(n, "id", "?")),
          name(JsonGetStringOr(n, "name", "")),
          label(name.empty() ? id : name) {}

    // A reference, not a copy: the node must outlive the run.
    const json& node;
    ProMdl part;
    // The order matters. Members are initialised in the order of their declaration, and label is
    // built from id and name, so both must stand before it.
    std::string id, name, label;
    double n1 = 0, n2 = 0;
    int featType = PRO_FEAT_PROTRUSION;
    std::vector<ProGeomitem> faces;
    // Takes -1 for the first height alone, 1 for the second alone and 0 for both sides.
    int side = 0;
    double thickness = 0;
    std::string mode;
    std::set<int> before;  // the part's quilts before the surface copy
    // Made for the surface copy and used again for the thicken, so it has to live across the
    // steps; CreateThicken releases it.
    HeldSelection modelSel;
    ProFeature copy{};  // the surface copy the thicken stands on
    int quiltId = 0;
    HeldSelection quiltSel;
    HeldReference quiltRef;
};

// The two heights and the material operation; a form the host cannot make is refused. False when refused.
bool ReadThickenHeights(ThickenRun& run) {
    const json& node = run.node;
    const std::string& id = run.id;
    const std::string& name = run.name;
    const std::string& label = run.label;
    double& n1 = run.n1;
    double& n2 = run.n2;
    const bool has1 = ReadLength(g_v2doc, node, "n1Height", &n1, id);
    const bool has2 = ReadLength(g_v2doc, node, "n2Height", &n2, id);
    // A height that could not be read counts as 0, whatever the attempt left in the variable. One
    // missing height is therefore fine, and only the lack of both is refused.
    if (!has1) n1 = 0;
    if (!has2) n2 = 0;
    if (!has1 && !has2) {
        WarnMissingUpstreamKey("thicken", id, name, "n1Height", "（n1Height / n2Height 一个都读不出来）");
        return false;
    }
    // This test uses plain zero, not the tolerance, so even -1e-12 is refused here before the
    // later tests could count it as none.
    if (n1 < 0 || n2 < 0)
        return ReportThickenFailure(
            label,
            StringPrintf(
                "n1Height=%.6f n2Height=%.6f 出现负数 —— DSL §3.14 两者都是 ParamNonNegativeFloat（≥0）。负厚度在 Creo "
                "里是另一个方向的加厚，照建等于静默把方向翻过来。放弃（id=%s）",
                n1, n2, id.c_str()));
    const double eps = kThickenEps;
    // The element tree takes a single thickness and one of three sides, so two different heights
    // have no form. Heights 2 and 3 are refused, while 2 and 2, or 2 and 0, go on.
    if (n1 > eps && n2 > eps && std::fabs(n1 - n2) > eps)
        return ReportThickenFailure(
            label,
            StringPrintf(
                "n1Height=%.6f、n2Height=%.6f 两侧都>0 且不相等（非对称双向加厚）—— Creo 6 **结构性表达不了**：ProThicken 只有一个 "
                "PRO_E_THICKNESS(double) 加一个三选一的 PRO_E_STD_USEQLT_SIDE（-1/0/1），BOTH_SIDES 是**对称**分布。★ 绝不折中成 (n1+n2) "
                "对称加厚 —— 那会产出体积对得上、位置差 %.6f mm 的错件，比明确报表达不了糟得多。放弃（id=%s）",
                n1, n2, (n1 - n2) * 0.5, id.c_str()));
    // Heights of 1e-10 each also end here, because both lie within the tolerance.
    if (n1 <= eps && n2 <= eps)
        return ReportThickenFailure(
            label, StringPrintf("n1Height 与 n2Height 都是 0 —— 零厚度加厚不产生任何几何。放弃（id=%s）", id.c_str()));
    const std::string boolType = JsonGetStringOr(node, "boolType", "");
    // Intersecting with a thickened quilt is not a thicken this host can make: like the loft, refuse it.
    if (boolType == "common")
        return ReportThickenFailure(
            label,
            StringPrintf(
                "boolType=\"common\"（求交）在加厚上表达不了：ProThicken 只有加料与减料两种 —— 不退化成加料，本节点整条不建（id=%s）",
                id.c_str()));
    // Only "remove" cuts. Any other value that gets this far, an empty or absent one included,
    // adds material.
    run.featType = boolType == "remove" ? PRO_FEAT_CUT : PRO_FEAT_PROTRUSION;
    return true;
}

// The faces to thicken, each picked in the part. False when one is missing.
bool PickThickenFaces(ThickenRun& run) {
    // Stops at the first face that cannot be parsed or found. No feature has been created by then,
    // so there is nothing to take back in the model.
    const json& node = run.node;
    const std::string& id = run.id;
    const std::string& name = run.name;
    const std::string& label = run.label;
    ProMdl part = run.part;
    std::vector<ProGeomitem>& faces = run.faces;
    const json* topos = JsonFindField(node, "thickenTopoIds");
    if (!topos || !topos->is_array() || topos->empty()) {
        WarnMissingUpstreamKey("thicken", id, name, "thickenTopoIds", "（要加厚的面取不到；DSL §3.14 要求至少 1 个）");
        return false;
    }
    const SolidItemsKept kept;  // the faces are picked on the solid as it stands
    for (std::size_t i = 0; i < topos->size(); ++i) {
        // The index in the label counts from 0, as in the node's array: the second face is
        // reported as [1].
        const std::string L = id + ".thickenTopoIds[" + std::to_string(i) + "]";
        TopoFaceSelector sel;
        // Both the parser's answer and the selector's own valid flag must be good before the face
        // is looked up.
        if (!ParseTopoFaceSelector(g_v2doc, (*topos)[i], &sel, L) || !sel.valid)
            return ReportThickenFailure(
                label, StringPrintf("%s 不是可解析的 TopoFace —— 放弃（id=%s）", L.c_str(), id.c_str()));
        TopoPickResult pick;
        ResolveTopoFace(pick, part, sel);
        if (!pick.found)
            return ReportThickenFailure(
                label,
                StringPrintf(
                    "%s 这张面拾不到 —— %s。放弃（少一张面 = 面组小一块 = 料少一块，不能只加厚一部分就当成功）（id=%s）",
                    L.c_str(), pick.reason.c_str(), id.c_str()));
        // The faces keep the order of the node's array, and their number is what the collection is
        // later checked against.
        faces.push_back(pick.item);
    }
    return true;
}

// The side and thickness the heights come to, with the note of how they were mapped.
void ChooseThickenSide(ThickenRun& run) {
    // Has no refusal of its own and relies on ReadThickenHeights having ruled out two zero heights
    // and two different ones.
    const std::string& id = run.id;
    const std::string& label = run.label;
    const double n1 = run.n1, n2 = run.n2;
    const double eps = kThickenEps;
    int& side = run.side;
    double& thickness = run.thickness;
    std::string& mode = run.mode;
    // Heights 3 and 0 give side -1 and thickness 3; heights 0 and 3 give side 1 and thickness 3.
    if (n1 > eps && n2 <= eps) {
        side = -1;
        thickness = n1;
        mode = "n1>0,n2=0";
    } else if (n1 <= eps && n2 > eps) {
        side = 1;
        thickness = n2;
        mode = "n1=0,n2>0";
    } else {
        // Only two equal heights, within the tolerance, can arrive here. Heights 2 and 2 give side
        // 0 and thickness 4, the sum being written as the total across both sides.
        side = 0;
        thickness = n1 + n2;
        mode = "n1==n2>0";
    }
    PushThickenWarning(
        label,
        StringPrintf(
            "档位 %s -> PRO_E_STD_USEQLT_SIDE=%d、PRO_E_THICKNESS=%.6f。★ 两条【未经 Creo 验证的推断】：① ProThicken 全文没写 SIDE_ONE(-1) "
            "是面组的哪一侧，本实现按\"第一方向=沿面法向=SIDE_ONE\"映射；② BOTH_SIDES 下这个 double 是总厚还是每侧厚头文件也没写，本实现按总厚填。"
            "若产出的料长在反面、或厚度差一倍，先查这两处（id=%s）",
            mode.c_str(), side, thickness, id.c_str()));
}

// The surface copy of the faces. False when it was not made.
bool CopyThickenFaces(ThickenRun& run) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    ProMdl part = run.part;
    const std::vector<ProGeomitem>& faces = run.faces;
    std::set<int>& before = run.before;
    // The ids must be taken before the copy is created. Taken afterwards they would already
    // contain the new quilt, and the comparison would find nothing.
    CollectQuiltIds(part, before);
    ProModelitem modelItem{};
    ProSelection rawModelSel = nullptr;
    if (ProMdlToModelitem(part, &modelItem) != PRO_TK_NO_ERROR ||
        ProSelectionAlloc(nullptr, &modelItem, &rawModelSel) != PRO_TK_NO_ERROR)
        return ReportThickenStop(label, StringPrintf("取不到零件的模型选择 —— 加厚没建出来（id=%s）", id.c_str()));
    HeldSelection& modelSel = run.modelSel;
    // Handed to the run's holder rather than a local one, because the thicken is created on the
    // same model selection.
    modelSel.reset(rawModelSel);
    HeldElement copyTree = NewFeatureTree();
    if (!copyTree)
        return ReportThickenStop(label, StringPrintf("曲面复制的元素树分配失败 —— 加厚没建出来（id=%s）", id.c_str()));
    AddIntElementChild(copyTree.get(), PRO_E_FEATURE_TYPE, PRO_FEAT_GEOM_COPY);
    AddIntElementChild(copyTree.get(), PRO_E_GCOPY_KIND, 0);
    AddIntElementChild(copyTree.get(), PRO_E_GCOPY_OPT, 1);
    if (ProElement loc = AddCheckedCompound(copyTree.get(), PRO_E_GCOPY_LOCATION))
        AddIntElementChild(loc, PRO_E_GCOPY_LOCATION_OPT, 0);
    ProElement refs = AddCheckedCompound(copyTree.get(), PRO_E_GCOPY_REFS);
    ProElement surfs = refs ? AddCheckedCompound(refs, PRO_E_GCOPY_SURFS) : nullptr;
    // The copy has not been created yet, so giving up here leaves no feature behind.
    if (!surfs || !AddFaceCollectionElement(surfs, faces, label, id)) return false;
    if (ProElement opts = AddCheckedCompound(copyTree.get(), PRO_E_GCOPY_OPTIONS))
        AddIntElementChild(opts, PRO_E_GCOPY_OPTIONS_KEEP, 1);
    AddIntElementChild(copyTree.get(), PRO_E_GCOPY_DEPENDENCY, 0);
    ProFeature& copy = run.copy;
    ProErrorlist copyErrors{};
    const ProError copied = CreateWithOptionZero(modelSel.get(), copyTree.get(), &copy, &copyErrors);
    ZLOG_INFO("[thicken] GEOM_COPY 创建 status=%d 面数=%zu id=%s", copied, faces.size(), id.c_str());
    DumpFeatureErrorList(copyErrors, "thicken/geomcopy", id);
    copyTree.reset();
    // A refused copy leaves no feature to delete, so this branch reports and returns without any
    // clean-up.
    if (copied != PRO_TK_NO_ERROR) {
        return ReportThickenFailure(
            label,
            StringPrintf(
                "内插的曲面复制（PRO_FEAT_GEOM_COPY=1084）创建失败 status=%d —— 没有面组就没有加厚，本节点整条没建出来。★ 这棵树的取值照 "
                "ProDataShareFeat:257-497 推的、**未经参照件核对**（语料里 211 条可抽）。先查 PRO_E_CG_LOCATION 下要不要补 "
                "PRO_E_DSF_SEL_REF_MDL。（id=%s）",
                copied, id.c_str()));
    }
    return true;
}

// The one new quilt of the copy, as a reference. False when there is not exactly one (the copy taken back).
bool TakeThickenQuilt(ThickenRun& run) {
    // From here on the copy exists in the model, so each failing branch below deletes it before it
    // reports.
    const std::string& id = run.id;
    const std::string& label = run.label;
    ProMdl part = run.part;
    const std::vector<ProGeomitem>& faces = run.faces;
    const std::set<int>& before = run.before;
    ProFeature& copy = run.copy;
    std::set<int> after, reported;
    CollectQuiltIds(part, after);
    std::vector<int> fresh;
    // With ids {40, 52} before and {40, 52, 61} after, fresh is {61}, and that quilt is the one
    // the copy produced.
    for (int q : after)
        if (!before.count(q)) fresh.push_back(q);
    ProFeatureGeomitemVisit(&copy, PRO_QUILT, CollectGeomitemIdVisit, nullptr, &reported);
    ZLOG_INFO("[thicken] 面组差集：建前 %zu 建后 %zu 新增 %zu；特征自报 %zu 条 id=%s", before.size(), after.size(),
              fresh.size(), reported.size(), id.c_str());
    // The creation status alone is not enough: a copy can report success and still add no quilt,
    // which only the comparison shows.
    if (fresh.empty()) {
        DeleteFeature(part, copy.id);
        return ReportThickenFailure(
            label,
            StringPrintf(
                "曲面复制**返回成功但一个新面组都没多出来**（建前 %zu 建后 %zu）—— 返回码是绿的，别当成功。本节点整条没建出来；孤立的复制特征已回收（id=%s）",
                before.size(), after.size(), id.c_str()));
    }
    // With {61, 64} fresh, choosing one would lose the material over the faces of the other, so
    // the node is given up.
    if (fresh.size() > 1) {
        DeleteFeature(part, copy.id);
        return ReportThickenFailure(
            label,
            StringPrintf(
                "曲面复制产出了 %zu 个面组（%zu 张面），而 PRO_E_STD_USEQLT_QLT 只收**一个** PRO_QUILT。硬挑一个 = 其余面上的料全没了、而且不报错。整条放弃（id=%s）",
                fresh.size(), faces.size(), id.c_str()));
    }
    // Exactly one id is left at this point, so front() has an element and the choice is
    // unambiguous.
    run.quiltId = fresh.front();
    const int quiltId = run.quiltId;
    PushThickenWarning(
        label,
        StringPrintf(
            "产出里**多了一条 DSL 里不存在的特征**：曲面复制 PRO_FEAT_GEOM_COPY(1084) featId=%d，把 %zu 张实体面复制成面组 quiltId=%d。"
            "这是 Thicken 唯一的输入通路，不是多余产物。按特征条数对账时请把它算进来（id=%s）",
            copy.id, faces.size(), quiltId, id.c_str()));
    ProModelitem quiltItem{};
    if (ProModelitemInit(part, quiltId, PRO_QUILT, &quiltItem) != PRO_TK_NO_ERROR) {
        DeleteFeature(part, copy.id);
        return ReportThickenFailure(
            label,
            StringPrintf("面组 quiltId=%d 构造 ProModelitem(PRO_QUILT=57) 失败 —— 放弃（id=%s）", quiltId, id.c_str()));
    }
    ProSelection rawQuiltSel = nullptr;
    ProReference rawQuiltRef = nullptr;
    // The order of the conditions matters: the reference is made from the selection, so it is
    // tried only once the selection exists.
    const bool quiltReferenced = ProSelectionAlloc(nullptr, &quiltItem, &rawQuiltSel) == PRO_TK_NO_ERROR &&
                                 ProSelectionToReference(rawQuiltSel, &rawQuiltRef) == PRO_TK_NO_ERROR && rawQuiltRef;
    // Both raw handles go to their holders before the result is checked, so a selection without a
    // reference is released as well.
    run.quiltSel.reset(rawQuiltSel);
    run.quiltRef.reset(rawQuiltRef);
    if (!quiltReferenced) {
        DeleteFeature(part, copy.id);
        // The copy was taken back; a node that leaves no feature says so.
        return ReportThickenStop(
            label, StringPrintf("面组 quiltId=%d 做不出 reference —— 放弃（id=%s）", quiltId, id.c_str()));
    }
    return true;
}

// The thicken on the quilt; one that was not built or did not regenerate is taken back with the copy. False when
// it was not built.
bool CreateThicken(ThickenRun& run) {
    // The copy is still in the model on entry, and every failing branch deletes it. Only the
    // return at the end leaves both features standing.
    const std::string& id = run.id;
    const std::string& label = run.label;
    ProMdl part = run.part;
    const int featType = run.featType, side = run.side, quiltId = run.quiltId;
    const double thickness = run.thickness;
    const std::string& mode = run.mode;
    HeldSelection& modelSel = run.modelSel;
    HeldSelection& quiltSel = run.quiltSel;
    HeldReference& quiltRef = run.quiltRef;
    ProFeature& copy = run.copy;
    ProElement rawTree = nullptr;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &rawTree) != PRO_TK_NO_ERROR || !rawTree) {
        DeleteFeature(part, copy.id);
        return ReportThickenStop(
            label, StringPrintf("加厚的元素树分配失败 —— 加厚没建出来，内插的曲面复制已回收（id=%s）", id.c_str()));
    }
    HeldElement tree(rawTree);
    AddIntElementChild(tree.get(), PRO_E_FEATURE_TYPE, featType);
    AddIntElementChild(tree.get(), PRO_E_FEATURE_FORM, PRO_THICKEN);
    AddIntElementChild(tree.get(), PRO_E_THICKEN_ATTR, 128);
    AddCheckedReference(tree.get(), PRO_E_STD_USEQLT_QLT, quiltRef.get());
    // The same value as the feature type written above. The two elements have to agree, so both
    // are filled from featType.
    AddIntElementChild(tree.get(), PRO_E_THICKEN_TYPE, featType);
    AddIntElementChild(tree.get(), PRO_E_STD_USEQLT_SIDE, side);
    AddCheckedDouble(tree.get(), PRO_E_THICKNESS, thickness);
    AddIntElementChild(tree.get(), PRO_E_THICKEN_OPT, 1);
    ProFeature feature{};
    ProErrorlist errors{};
    const ProError created = CreateWithOptionZero(modelSel.get(), tree.get(), &feature, &errors);
    ZLOG_INFO("[thicken] 创建 status=%d featType=%d side=%d thickness=%.6f quiltId=%d id=%s", created, featType, side,
              thickness, quiltId, id.c_str());
    DumpFeatureErrorList(errors, "thicken/create", id);
    tree.reset();
    // The handles are let go before the branches below may delete the features they point to, the
    // reference ahead of the selection it was made from.
    quiltRef.reset();
    quiltSel.reset();
    modelSel.reset();
    if (created != PRO_TK_NO_ERROR) {
        // The thicken was refused, so only the copy has to be removed.
        DeleteFeature(part, copy.id);
        return ReportThickenFailure(
            label,
            StringPrintf(
                "ProFeatureWithoptionsCreate=%d —— 加厚没建出来，产出里缺这一块料（内插的曲面复制已回收）。排查顺序：① PRO_E_STD_USEQLT_QLT "
                "收到的是不是真面组（本次 quiltId=%d，由建前建后差集得到）；② Note-1 的顺序；③ Note-2（THICKEN_TYPE 必须等于 FEATURE_TYPE=%d）。（id=%s）",
                created, quiltId, featType, id.c_str()));
    }
    // A good creation status does not prove geometry, so the feature's own status is asked too.
    // Starting at PRO_FEAT_ACTIVE and testing the call's result means that only a status actually
    // read can condemn the feature.
    int status = PRO_FEAT_ACTIVE;
    if (ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR && status != PRO_FEAT_ACTIVE) {
        // Neither feature gave geometry: both are taken out of the model again.
        DeleteFeature(part, feature.id);
        // The copy goes last because the thicken stands on its quilt.
        DeleteFeature(part, copy.id);
        return ReportThickenFailure(
            label,
            StringPrintf(
                "加厚建出来了但状态是 %d（0=ACTIVE 5=SUPPRESSED 6=UNREGENERATED）—— **它没有产生几何**。返回码是绿的，别当成功。最可能是 "
                "PRO_E_STD_USEQLT_SIDE=%d 这一侧的偏移做不出来（面组自交），翻到另一侧是下一个要试的（id=%s）",
                status, side, id.c_str()));
    }
    // Entered only after the status check, so a thicken that was taken back does not appear in the
    // map.
    featureMap[id] = feature.id;
    ProName proName;
    // Naming comes after the build has succeeded, and its outcome does not change the result.
    if (ToProNameOrEmpty(label, proName, "thicken")) ProModelitemNameSet(&feature, proName);
    ZLOG_INFO(
        "[thicken] 加厚建成 name=%s featId=%d（另有内插的 GEOM_COPY featId=%d）档位=%s side=%d thickness=%.6f id=%s",
        label.c_str(), feature.id, copy.id, mode.c_str(), side, thickness, id.c_str());
    return true;
}

}  // namespace

// Returns nothing to its caller: a built node is seen in featureMap, and a refused one has no
// entry from here.
void BuildThicken(const json& node, ProMdl* partPtr) {
    ThickenRun run(node, partPtr);
    // The steps run from left to right and stop at the first refusal, so both of these are done
    // before anything is created in the part.
    if (!ReadThickenHeights(run) || !PickThickenFaces(run)) return;
    ChooseThickenSide(run);
    if (!CopyThickenFaces(run) || !TakeThickenQuilt(run)) return;
    // The answer is not needed, since CreateThicken does its own reporting and clean-up and no
    // step follows it.
    CreateThicken(run);
}

}  // namespace zelto
