// "curveArray" nodes: every source feature repeated along a model edge or a sketched curve, through one curve
// pattern tree whose section uses that curve.
#include <vector>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/detail/pattern.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {
namespace {

// Owns every toolkit handle made while the pattern is prepared, so each early return of
// BuildCurveArray releases what exists so far. The tree goes first, then the references, then the
// selections they were made from. Handles still null are skipped. The struct must not be copied,
// since both copies would free the same handles.
struct CurveScratch {
    ProElement tree = nullptr;
    ProSelection path = nullptr, copy = nullptr;
    ProReference pathRef = nullptr, copyRef = nullptr;
    ~CurveScratch() {
        if (tree) ProElementFree(&tree);
        if (pathRef) ProReferenceFree(pathRef);
        if (copyRef) ProReferenceFree(copyRef);
        if (copy) ProSelectionFree(&copy);
        if (path) ProSelectionFree(&path);
    }
};

// True only for a non-empty geometry list in which every entry has construction set to true; a
// missing or non-boolean flag counts as real geometry. The answer only chooses between two
// warnings and does not affect whether a path is accepted.
bool AllConstruction(const std::string& sketchId) {
    auto it = g_v2doc.featureIndex.find(sketchId);
    if (it == g_v2doc.featureIndex.end() || !it->second) return false;
    const json* geometries = JsonFindField(*it->second, "geometries");
    if (!geometries || !geometries->is_array() || geometries->empty()) return false;
    for (const json& g : *geometries) {
        const json* c = JsonFindField(g, "construction");
        if (!c || !c->is_boolean() || !c->get<bool>()) return false;
    }
    return true;
}

// The selection of the pattern's path: a model edge, or the one curve of a sketch.
bool ResolveCurveArrayPath(ProMdl part, const json& node, const std::string& id, const std::string& name,
                           ProSelection* out) {
    const std::string label = name.empty() ? id : name;
    // On success *out holds a selection that the caller must free. The failures up to the choice
    // of a sketch curve put their own reason in the reply, so the caller can simply return.
    const json* path = JsonFindField(node, "path");
    if (!path) {
        WarnMissingUpstreamKey("curveArray", id, name, "path", "（阵列路径取不到）");
        return false;
    }
    CurveRef ref;
    if (!ParseCurveRef(g_v2doc, *path, &ref, id + ".path")) {
        PatternWarn(
            "curveArray", label,
            StringPrintf(
                "path 不是可解析的 CurveRef（DSL §1.2.8：整条草图 id / {kind:\"sketchCurve\",...} / TopoEdge / 螺旋线 id 四种形式之一）—— 放弃本节点（id=%s）",
                id.c_str()));
        return false;
    }
    // Tested before the kind, because a helix can also arrive as a model edge whose parent is the
    // helix. Both forms must be refused before the edge branch tries to pick one.
    if (!ref.helix.empty()) {
        const char* suffix = ref.kind == kCurveRefTopoEdge ? "，以 parent=helix 的 TopoEdge 写出" : "";
        PatternWarn(
            "curveArray", label,
            StringPrintf(
                "path 引用的是螺旋线节点 %s（CurveRef 形式四%s）—— 曲线阵列沿螺旋线的通路没有判决件，未落地；放弃本节点（id=%s）",
                ref.helix.c_str(), suffix, id.c_str()));
        return false;
    }
    // A model edge needs no sketch lookup. A narrow win between candidates is accepted and only
    // logged, while an edge that is not found ends the node.
    if (ref.kind == kCurveRefTopoEdge) {
        TopoPickResult pick;
        ResolveTopoEdge(pick, part, ref.edge);
        if (!pick.found) {
            PatternWarn("curveArray", label,
                        StringPrintf("path 引用的模型边拾不到 —— %s（id=%s）", pick.reason.c_str(), id.c_str()));
            return false;
        }
        if (pick.ambiguous)
            ZLOG_WARN("[curveArray] path 边拾取勉强赢（次优分很接近）name=%s —— %s", name.c_str(), pick.reason.c_str());
        return ProSelectionAlloc(nullptr, &pick.item, out) == PRO_TK_NO_ERROR && *out;
    }
    const std::string& sketchId = ref.sketch;
    // The sketch has to pass two steps: the registry supplies the name it was built under, and
    // that name then helps to find the feature in the part. Failing the first means it was never
    // registered, failing the second that no feature answers to it.
    auto registered = SketchFeatureNameRegistry.find(sketchId);
    if (registered == SketchFeatureNameRegistry.end()) {
        PatternWarn("curveArray", label,
                    StringPrintf("path 引用的草图 sketchId=%s 没有登记（这张草图本身没建出来？）—— 放弃（id=%s）",
                                 sketchId.c_str(), id.c_str()));
        return false;
    }
    ProFeature sketch{};
    const ProError found =
        ResolvePriorFeature(part, sketchId, sketchFeatureMap, registered->second, &sketch, "curveArray");
    if (found != PRO_TK_NO_ERROR) {
        // The node is given up in either case; the check only lets the reply say that a sketch
        // made purely of construction geometry is the cause.
        if (AllConstruction(sketchId)) {
            PatternWarn(
                "curveArray", label,
                StringPrintf(
                    "path 引用的草图 sketchId=%s 里【全部是构造几何】(construction:true)。DSL §1.2.8 允许拿构造几何当路径，但本仓库的草图通路按 §2.1 把构造几何排除在截面之外，于是这张草图在 Creo 里【根本没有被建出来】，没有任何曲线可以指给阵列。这是一条**能力缺口**（不是命名问题、也不是这份数据的问题）：要落地得先让草图通路能产出构造曲线。放弃本节点（id=%s）",
                    sketchId.c_str(), id.c_str()));
            ZLOG_ERROR("[curveArray] path 草图 %s 是纯构造几何，未被建出 —— 放弃 id=%s", sketchId.c_str(), id.c_str());
        } else {
            PatternWarn("curveArray", label,
                        StringPrintf("path 引用的草图特征找不到 sketchId=%s status=%d —— 放弃（id=%s）",
                                     sketchId.c_str(), static_cast<int>(found), id.c_str()));
        }
        return false;
    }
    std::vector<int> curves;
    ProFeatureGeomitemVisit(&sketch, PRO_CURVE, AppendGeomitemIdToVector, nullptr, &curves);
    if (curves.empty()) {
        PatternWarn("curveArray", label,
                    StringPrintf("path 引用的草图 sketchId=%s 里一条曲线都没有 —— 放弃（id=%s）", sketchId.c_str(),
                                 id.c_str()));
        return false;
    }
    // Composite curves are kept apart from single ones so that a chain is not counted as a further
    // candidate beside its parts. A curve whose type cannot be read is treated as a single one and
    // so still counts towards the ambiguity test below.
    std::vector<int> composites, entities;
    for (int curveId : curves) {
        ProCurve curve = nullptr;
        int type = 0;
        if (ProCurveInit(part, curveId, &curve) == PRO_TK_NO_ERROR &&
            ProCurveTypeGet(curve, &type) == PRO_TK_NO_ERROR && type == PRO_ENT_CMP_CRV)
            composites.push_back(curveId);
        else entities.push_back(curveId);
    }
    ZLOG_INFO("[curveArray] path 草图 sketchId=%s：复合曲线 %zu 条、图元曲线 %zu 条（id=%s）", sketchId.c_str(),
              composites.size(), entities.size(), id.c_str());
    int picked = 0;
    // A lone single curve wins even when composites exist, and a lone composite is used only when
    // there are no single curves. One single and one composite give the single; four singles and
    // one composite are refused, because nothing here ties a document entity to a particular curve
    // id.
    if (entities.size() == 1) picked = entities[0];
    else if (entities.empty() && composites.size() == 1) picked = composites[0];
    else {
        PatternWarn(
            "curveArray", label,
            StringPrintf(
                "path 引用的草图 sketchId=%s 里有 %zu 条图元曲线、%zu 条复合曲线（本版只支持\"恰好一条图元曲线\"这一种可判定的情形——仓库目前没有把 json 图元 id 精确对应到 Creo 曲线几何 id 的基础设施，猜一条会静默选错路径，不猜）—— 放弃（id=%s）",
                sketchId.c_str(), entities.size(), composites.size(), id.c_str()));
        return false;
    }
    // The chosen id becomes a model item and then a selection without a component path. The last
    // test also turns a null selection into a failure.
    ProModelitem item{};
    return ProModelitemInit(part, picked, PRO_CURVE, &item) == PRO_TK_NO_ERROR &&
           ProSelectionAlloc(nullptr, &item, out) == PRO_TK_NO_ERROR && *out;
}

}  // namespace

// Checks the node's settings, resolves the path, builds one pattern tree and hands it to
// PatternEverySource, which applies it to the sources. The cheap checks on the node come first, so
// a rejected node allocates nothing in the toolkit.
void BuildCurveArray(const json& node, ProMdl* part) {
    if (!part) return;
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    const std::string label = name.empty() ? id : name;
    // Colour nodes find a pattern's sources through this registry. Erasing the entry before any
    // check means that a node which stops early does not leave leaders from a previous build
    // behind.
    if (!id.empty()) g_patternLeaders.erase(id);
    if (!CheckArrayType(node, "curveArray", id, name)) return;
    const json* keep = JsonFindField(node, "keepOrientation");
    // Only an explicit boolean false is refused. A missing key, true or a value of another type
    // continues with the orientation kept.
    if (keep && keep->is_boolean() && !keep->get<bool>()) {
        PatternWarn(
            "curveArray", label,
            StringPrintf(
                "keepOrientation=false —— 对应的 Creo 元素 PRO_E_GENPAT_CRV_OR_TYPE(3637) 在 ProPattern.h 的元素树/说明表里从未出现，是无文档元素，本版不赌语义。明确拒收，不按 true 悄悄建（那会产出一批朝向错误、但体积照样对得上的副本，比明确报\"表达不了\"更糟）。若要落地，先跑 P4 调研文档 P-2 探针（id=%s）",
                id.c_str()));
        ZLOG_ERROR("[curveArray] keepOrientation=false 无对应元素 —— 放弃 id=%s", id.c_str());
        return;
    }
    int32_t count = 0;
    if (!ReadParamInt(g_v2doc, node, "count", &count, id)) {
        WarnMissingUpstreamKey("curveArray", id, name, "count", "（阵列实例数取不到）");
        return;
    }
    // count includes the source, so 5 means the source and four copies. Below 1 is an error with a
    // warning, while exactly 1 asks for no copy and ends quietly without building a pattern.
    if (count < 1) {
        PatternWarn("curveArray", label,
                    StringPrintf("count=%d（<1）—— DSL §3.13 规定 count 含源对象本身，至少为 1。放弃（id=%s）", count,
                                 id.c_str()));
        return;
    }
    if (count == 1) {
        ZLOG_INFO("[curveArray] count=1（只有源对象、无新副本）name=%s —— 不建阵列，视为正常", name.c_str());
        return;
    }
    // An empty source list stops here, before any path or tree is made.
    const std::vector<std::string> ids = ReadArrayFeatureIds(node);
    if (ids.empty()) {
        PatternWarn(
            "curveArray", label,
            StringPrintf("arrayFeature 是空的/缺失 —— 没有对象可阵列，本节点不产生任何副本（id=%s）", id.c_str()));
        ZLOG_ERROR("[curveArray] 没有可阵列的对象 id=%s", id.c_str());
        return;
    }
    const std::vector<std::string> names = SourceNames(ids);
    // Declared before the first toolkit call, so its destructor covers all the returns that
    // follow.
    CurveScratch scratch;
    if (!ResolveCurveArrayPath(*part, node, id, name, &scratch.path)) return;
    // From here on a stop leaves the model without the copies: each says so in the reply.
    auto lost = [&](const std::string& text) {
        ZLOG_ERROR("[curveArray] %s", text.c_str());
        PatternWarn("curveArray", label, text + " —— 本阵列整体没有生成，模型里少了这批副本（id=" + id + "）");
    };
    const ProError toRef = ProSelectionToReference(scratch.path, &scratch.pathRef);
    if (toRef != PRO_TK_NO_ERROR) {
        lost(StringPrintf("ProSelectionToReference=%d name=%s —— 放弃 id=%s", static_cast<int>(toRef), name.c_str(),
                          id.c_str()));
        return;
    }
    if (ProElementAlloc(PRO_E_PATTERN_ROOT, &scratch.tree) != PRO_TK_NO_ERROR || !scratch.tree) {
        lost("曲线阵列的元素树建不起来");
        return;
    }
    ProElement root = scratch.tree;
    // The type element has to go in before the curve compound. If either fails, curvePattern is
    // null, and the single test below covers both.
    ProElement curvePattern =
        AddCheckedInt(root, PRO_E_PAT_TYPE, PRO_PAT_CURVE) ? AddCheckedCompound(root, PRO_E_PAT_CURVE) : nullptr;
    if (!curvePattern) {
        lost("曲线阵列的元素树建不起来");
        return;
    }
    // The section gets a selection and reference of its own, made from the path's model item, so
    // it does not share handles with the path selection. The conditions run from left to right and
    // stop at the first failure; whatever was made by then is released by the scratch destructor.
    ProModelitem pathItem{};
    if (ProSelectionModelitemGet(scratch.path, &pathItem) != PRO_TK_NO_ERROR ||
        ProSelectionAlloc(nullptr, &pathItem, &scratch.copy) != PRO_TK_NO_ERROR || !scratch.copy ||
        ProSelectionToReference(scratch.copy, &scratch.copyRef) != PRO_TK_NO_ERROR) {
        lost(StringPrintf("STD_SECTION 的引导曲线 selection 备份失败 —— 放弃 id=%s", id.c_str()));
        return;
    }
    // The section hangs from the root, beside the curve compound and not inside it.
    ProElement section = AddCheckedCompound(root, PRO_E_STD_SECTION);
    if (!section) {
        lost(StringPrintf("PRO_E_STD_SECTION 挂树失败=%d id=%s", static_cast<int>(PRO_TK_GENERAL_ERROR), id.c_str()));
        return;
    }
    // The elements go to three parents: method and curve reference to the section, spacing type
    // and count to the curve compound, regeneration method to the root. The first failure stops
    // the chain, and the half-built tree is freed on return. count is passed unchanged, so it
    // still includes the source.
    if (!AddCheckedInt(section, PRO_E_STD_SEC_METHOD, 0) ||
        !AddCheckedReference(section, PRO_E_SEC_USE_SKETCH, scratch.copyRef) ||
        !AddCheckedInt(curvePattern, PRO_E_PAT_CURVE_SPACING_TYPE, 1) ||
        !AddCheckedInt(curvePattern, PRO_E_PAT_CURVE_COUNT, count) || !AddCheckedInt(root, PRO_E_PAT_REGEN_METHOD, 4)) {
        lost("曲线阵列的元素树建不起来");
        return;
    }
    // These texts adapt the shared source loop to this kind of pattern. When rewording the two
    // not-found formats, keep the order and types of their placeholders: name, position and
    // feature id for the log, feature id and count for the warning.
    LeaderLoopTexts texts;
    texts.tag = "curveArray";
    texts.notFoundLog = "[curveArray] 找不到要阵列的特征 name=%s 第 %d 个 featureId=%s —— 跳过";
    texts.notFoundWarn = "找不到要阵列的源特征 featureId=%s（共 %d 个实例）—— 本阵列整体没有生成，模型里少了这批副本";
    texts.lostCopies = "模型里少了这批副本";
    // Captures the locals by reference, so it is valid only while this function runs. i is used as
    // an index into ids and must therefore be the position of the source in that list.
    texts.failureLog = [&](int i, int featId, int st) {
        return StringPrintf(
            "[curveArray] 阵列创建失败 name=%s 第 %d 个 featureId=%s 被阵列特征 featId=%d ProPatternCreate=%d count=%d",
            name.c_str(), i, ids[i].c_str(), featId, st, count);
    };
    // One tree serves all sources. It still belongs to scratch, which frees it only after this
    // call has returned.
    PatternEverySource(*part, root, id, name, ids, names, count, texts);
}

}  // namespace zelto
