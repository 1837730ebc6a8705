// The "thread" builder: a cosmetic thread on the cylinder or cone next to a circular edge, starting at the end
// face beside that edge and running for a depth or up to a second edge. Built as a simple thread of the nominal
// diameter; cut threads are refused. The part driver runs it under the access-violation guard.
#include "brimlet/profile/thread.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/seh_guard.h"
#include "common/tk_held.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

void PushThreadWarning(const std::string& label, const std::string& reason) {
    PushFeatureWarning(label, "thread(螺纹)", reason);
}

// Bundles BuildThread's two arguments, because the guard hands its body a single void pointer.
struct ThreadCall {
    const json* node = nullptr;
    ProMdl* part = nullptr;
};

// The function handed to SehGuardRun. It unpacks the ThreadCall, which lives on the caller's stack
// for the length of the guarded call.
void SehBodyBuildThread(void* context) {
    auto* call = static_cast<ThreadCall*>(context);
    BuildThread(*call->node, call->part);
}

// Goes from model item to selection to reference. The selection is only a stepping stone and is
// released on return; the reference belongs to the caller, who wraps it in a HeldReference. Null
// when either step fails.
ProReference ReferenceOf(ProModelitem item) {
    ProSelection rawSel = nullptr;
    ProReference ref = nullptr;
    if (ProSelectionAlloc(nullptr, &item, &rawSel) != PRO_TK_NO_ERROR || !rawSel) return nullptr;
    HeldSelection sel(rawSel);
    if (ProSelectionToReference(sel.get(), &ref) != PRO_TK_NO_ERROR) ref = nullptr;
    return ref;
}

// Where the part's feature list ends: its count and the id of its last feature.
struct ThreadFeatureTail {
    int count = 0;
    int last = -1;
    bool operator==(const ThreadFeatureTail& o) const { return count == o.count && last == o.last; }
};

// Walks the solid's features without a filter. A part with no visited feature gives the defaults,
// count 0 and last -1, which is also what ForgetThreadPicks resets to.
ThreadFeatureTail FeatureTailOf(ProMdl part) {
    ThreadFeatureTail tail;
    ProSolidFeatVisit(
        static_cast<ProSolid>(part),
        [](ProFeature* feature, ProError, ProAppData data) -> ProError {
            auto* t = static_cast<ThreadFeatureTail*>(data);
            ++t->count;
            // Overwritten at each visit, so what remains is the id of the feature visited last.
            t->last = feature->id;
            return PRO_TK_NO_ERROR;
        },
        nullptr, &tail);
    return tail;
}

// The picks of threads one after the other: a thread adds no geometry, so while the part's features end where
// the last thread left them (no feature came or went since), its edges are those that thread's picks collected
// and they are picked on again. One part at a time, forgotten with the run's state.
struct ThreadPicks {
    // The kept picks are reused when handle, model name and feature tail all match; a difference
    // in any one of them makes BuildThread drop the picks.
    ProMdl part = nullptr;
    std::u16string name;
    ThreadFeatureTail tail;
    SolidItemsHeld held;
};
ThreadPicks threadPicks;

// Gives an empty string when the name cannot be read, so the comparison in BuildThread then rests
// on the handle and the tail.
std::u16string ModelNameOf(ProMdl part) {
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    return ProMdlMdlnameGet(part, name) == PRO_TK_NO_ERROR ? std::u16string(name) : std::u16string();
}

// On the way out of a thread's build, whatever it made: where the features end now.
struct ThreadPicksRecord {
    ProMdl part;
    // Runs in the destructor so that early returns and successful builds alike update the tail.
    // The new thread is itself a feature: a part ending at count 5, id 40 that gains thread 43 is
    // recorded as 6 and 43, and the next thread finds that tail unchanged and keeps the picks.
    ~ThreadPicksRecord() { threadPicks.tail = FeatureTailOf(part); }
};

}  // namespace

// Drops the held items together with the three keys they are checked against. Clearing the keys
// alone would leave old picks held under a new part.
void ForgetThreadPicks() {
    threadPicks.held.Drop();
    threadPicks.part = nullptr;
    threadPicks.name.clear();
    threadPicks.tail = ThreadFeatureTail();
}

bool ParseThreadNominalDiameter(const std::string& text, double* out) {
    // The cast to unsigned char matters for UTF-8 text, since isdigit is undefined for negative
    // char values.
    std::size_t i = 0;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return false;
    std::size_t j = i;
    bool point = false;
    while (j < text.size()) {
        if (std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        else if (text[j] == '.' && !point) {
            // A second point ends the number, so "1.2.3" reads as 1.2.
            point = true;
            ++j;
        } else {
            break;
        }
    }
    const std::string number = text.substr(i, j - i);
    // strtod sets errno on overflow or underflow but does not clear it, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    // Written as !(v > 0) so that NaN fails along with zero.
    if (errno != 0 || end == number.c_str() || !(v > 0) || v == HUGE_VAL) return false;
    if (out) *out = v;
    return true;
}

// Resolves the selector to a solid edge and sorts its two neighbour faces into the surface that
// carries the thread and the end face. ok depends on the threaded surface alone; error is filled
// whenever ok stays false.
ThreadEdgeProbe ProbeThreadEdge(ProMdl* partPtr, const json& selectorJson, const std::string& label,
                                std::string& error) {
    ThreadEdgeProbe probe;
    ProMdl part = partPtr ? *partPtr : nullptr;
    TopoEdgeSelector selector;
    if (!ParseTopoEdgeSelector(g_v2doc, selectorJson, &selector, label)) {
        error = label + " 不是可解析的 TopoEdge";
        return probe;
    }
    TopoPickResult pick;
    ResolveTopoEdge(pick, part, selector);
    if (!pick.found) {
        error = label + " 拾不到边：" + pick.reason;
        return probe;
    }
    // Set before the neighbours are examined, because an end edge is later referenced as an edge
    // and not through its faces.
    probe.edge = pick.item;
    ProEdge edge = nullptr;
    if (ProEdgeInit(part, pick.item.id, &edge) != PRO_TK_NO_ERROR || !edge) {
        error = label + " ProEdgeInit 失败";
        return probe;
    }
    ProEdge e1 = nullptr, e2 = nullptr;
    ProSurface s[2] = {nullptr, nullptr};
    if (ProEdgeNeighborsGet(edge, &e1, &e2, &s[0], &s[1]) != PRO_TK_NO_ERROR) {
        error = label + " ProEdgeNeighborsGet 失败（这条边可能不是实体边）";
        return probe;
    }
    // These starting values are what the log shows for a neighbour that is null.
    int type[2] = {-3, -3}, id[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
        if (!s[k]) {
            ZLOG_INFO("[thread] 邻面[%d]: %s srfId=%d ProSrftype=%d", k, "NULL", id[k], type[k]);
            continue;
        }
        int srfType = 0;
        if (ProSurfaceTypeGet(s[k], &srfType) == PRO_TK_NO_ERROR) type[k] = srfType;
        ProSurfaceIdGet(s[k], &id[k]);
        ZLOG_INFO("[thread] 邻面[%d]: %s srfId=%d ProSrftype=%d", k, "有", id[k], type[k]);
    }
    // The first neighbour that is neither cylinder nor cone becomes the end face. For an edge
    // between a cylinder and a plane that is the plane; between two cylinders none is found, which
    // is no error here, as BuildThread checks it for the start edge.
    for (int k = 0; k < 2 && !probe.endFaceFound; ++k)
        if (s[k] && type[k] != PRO_SRF_CYL && type[k] != PRO_SRF_CONE &&
            ProModelitemInit(part, id[k], PRO_SURFACE, &probe.endFace) == PRO_TK_NO_ERROR)
            probe.endFaceFound = true;
    // The first cylinder or cone wins, so an edge between a cylinder and a cone takes whichever
    // face the toolkit lists first.
    for (int k = 0; k < 2 && !probe.ok; ++k)
        if (s[k] && (type[k] == PRO_SRF_CYL || type[k] == PRO_SRF_CONE) &&
            ProModelitemInit(part, id[k], PRO_SURFACE, &probe.surface) == PRO_TK_NO_ERROR) {
            probe.ok = true;
            probe.surfaceType = type[k];
        }
    if (!probe.ok) error = label + " 两侧邻面都不是柱面/锥面（修饰螺纹只能长在旋转面上）";
    return probe;
}

// Checks all input before any element tree exists, so a refusal leaves the model untouched: it
// pushes a warning and returns. Once the checks pass, it builds the references and the tree,
// creates the feature, and registers it under the node's id.
void BuildThread(const json& node, ProMdl* partPtr) {
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    const std::string label = name.empty() ? id : name;
    ProMdl part = partPtr ? *partPtr : nullptr;

    // A node without cutType counts as "none" and goes on as a cosmetic thread.
    const std::string cutType = JsonGetStringOr(node, "cutType", "none");
    if (cutType != "none") {
        PushThreadWarning(
            label,
            StringPrintf(
                "cutType=\"%s\" —— 实切螺纹依赖螺旋扫描，而 Creo 6 SDK 406 个头文件里没有 ProHelicalSwp / ProHelix，ProFeatType 也没有任何螺旋扫描的feat "
                "type；PRO_E_HLSWP_* 系列 id 只在 ProElemId 裸定义、没有任何头文件文档化这棵元素树（与 helix 类型同一堵墙）。明确拒收（id=%s）",
                cutType.c_str(), id.c_str()));
        ZLOG_ERROR("[thread] cutType=\"%s\" 不支持 —— 放弃 id=%s", cutType.c_str(), id.c_str());
        return;
    }
    // Entry 0 is the start edge; entry 1 is read for a through hole only.
    const json* lines = JsonFindField(node, "lineTopoIds");
    if (!lines || !lines->is_array() || lines->empty()) {
        WarnMissingUpstreamKey("thread", id, name, "lineTopoIds", "（螺纹起始圆边取不到）");
        return;
    }
    std::string error;
    const std::u16string modelName = ModelNameOf(part);
    // Must come before the first probe: picking with items collected before some other feature
    // changed the solid could hit edges that no longer exist.
    if (threadPicks.part != part || threadPicks.name != modelName || !(threadPicks.tail == FeatureTailOf(part))) {
        ForgetThreadPicks();
        threadPicks.part = part;
        threadPicks.name = modelName;
    }
    // Declared ahead of kept, so it is destroyed after it, and it needs a name to live until the
    // function returns. The refusals above leave before this point and do not touch the recorded
    // tail.
    const ThreadPicksRecord record{part};
    const SolidItemsKept kept(threadPicks.held);  // the edges are picked on the solid as it stands
    const ThreadEdgeProbe start = ProbeThreadEdge(partPtr, (*lines)[0], id + ".lineTopoIds[0]", error);
    if (!start.ok) {
        PushThreadWarning(label, StringPrintf("起始边解析失败：%s —— 放弃（id=%s）", error.c_str(), id.c_str()));
        ZLOG_ERROR("[thread] %s", error.c_str());
        return;
    }
    const std::string size = JsonGetStringOr(node, "threadSize", "");
    double diameter = 0;
    if (!ParseThreadNominalDiameter(size, &diameter)) {
        PushThreadWarning(
            label,
            StringPrintf("threadSize=\"%s\" 解析不出公称直径（预期形如 \"M10x1.5\"）—— 不猜一个直径，放弃（id=%s）",
                         size.c_str(), id.c_str()));
        ZLOG_ERROR("[thread] threadSize 解析失败 id=%s", id.c_str());
        return;
    }
    // The designation is written in the document's unit, like every other length of it.
    diameter *= g_v2doc.lengthToMm;
    // Without an endCondition the thread is built to a depth, and threadDepth becomes required.
    const bool through = JsonGetStringOr(node, "endCondition", "customDepth") == "throughHole";
    ThreadEdgeProbe end;
    double depth = 0;
    if (through) {
        if (lines->size() < 2) {
            PushThreadWarning(
                label,
                StringPrintf(
                    "endCondition=\"throughHole\" 但 lineTopoIds 只有 1 条边 —— 通孔螺纹需要第二条边界定终止面（PRO_E_THRD_END_REF 是 Mandatory），放弃（id=%s）",
                    id.c_str()));
            return;
        }
        // The end edge passes the same probe as the start edge, so it too must lie beside a
        // cylinder or cone, although only its edge is used afterwards.
        end = ProbeThreadEdge(partPtr, (*lines)[1], id + ".lineTopoIds[1]", error);
        if (!end.ok) {
            PushThreadWarning(label, StringPrintf("终止边解析失败：%s —— 放弃（id=%s）", error.c_str(), id.c_str()));
            return;
        }
    } else if (!ReadLength(g_v2doc, node, "threadDepth", &depth, id) || depth < 0.1) {
        // Reached when threadDepth cannot be read or is below 0.1: 0.05 is refused, 0.1 is
        // accepted.
        WarnMissingUpstreamKey("thread", id, name, "threadDepth",
                               "（customDepth 时螺纹深度取不到，或不在 [0.1, MAX] 内）");
        return;
    }
    // Pushed for each thread that gets this far, including those that build well, because thread
    // type and standard have no place in the element tree and the user has to learn of it.
    PushThreadWarning(
        label,
        StringPrintf(
            "threadType=\"%s\" / standard=\"%s\" —— 修饰螺纹的 ProThread 元素树里没有螺纹类型元素，也没有按名字设标准螺纹表的入口（PRO_E_THRD_SERIES_NEW/SCREWSIZE_NEW 是 "
            ".hol 文件下标，随环境变化；按名字设的 API 只服务孔特征）。这条螺纹按【简单螺纹】建，只有直径 %.6f 和被螺纹面（%s）驱动几何，threadType "
            "的四个取值区分不出来、standard/完整 threadSize 字符串不会挂上去（id=%s）",
            JsonGetStringOr(node, "threadType", "").c_str(), JsonGetStringOr(node, "standard", "").c_str(), diameter,
            start.surfaceType == PRO_SRF_CONE ? "锥面" : "柱面", id.c_str()));

    HeldReference surfaceRef(ReferenceOf(start.surface));
    if (!start.endFaceFound) {
        surfaceRef.reset();
        PushThreadWarning(
            label,
            StringPrintf(
                "起始圆边的两个邻面里找不到\"非柱/锥\"的那一张端面 —— PRO_E_THRD_START_REF_NEW 要的是【面】（真树实测），拿不到就没法建。放弃本节点（id=%s）",
                id.c_str()));
        return;
    }
    HeldReference startRef(ReferenceOf(start.endFace));
    // Stays null for a thread of given depth, whose tree carries a depth value in place of an end
    // reference.
    HeldReference endRef(through ? ReferenceOf(end.edge) : nullptr);

    ProElement rawRoot = nullptr;
    ProError status = ProElementAlloc(PRO_E_FEATURE_TREE, &rawRoot);
    HeldElement heldRoot(rawRoot);
    ProElement root = heldRoot.get();
    ProFeature feature{};
    if (status == PRO_TK_NO_ERROR && root) {
        AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_COSMETIC);
        AddCheckedInt(root, PRO_E_FEATURE_FORM, 1);
        AddCheckedInt(root, PRO_E_THRD_OPT_A, 0);
        AddCheckedInt(root, PRO_E_THRD_OPT_B, 0);
        AddCheckedInt(root, PRO_E_THRD_OPT_C, 0);
        // A reference that could not be made is left out of the tree instead of being added as
        // null; the creation status then tells whether the thread came about.
        if (surfaceRef) AddCheckedReference(root, PRO_E_THRD_SURF, surfaceRef.get());
        AddCheckedDouble(root, PRO_E_THRD_DIAMETER, diameter);
        if (startRef) AddCheckedReference(root, PRO_E_THRD_START_REF, startRef.get());
        // The depth type decides which element follows: 1 goes with the end reference, 0 with the
        // depth value.
        if (ProElement d = AddCheckedCompound(root, PRO_E_THRD_DEPTH)) {
            AddCheckedInt(d, PRO_E_THRD_DEPTH_TYPE, through ? 1 : 0);
            AddCheckedInt(d, PRO_E_THRD_DEPTH_DIR, -1);
            if (through) {
                if (endRef) AddCheckedReference(d, PRO_E_THRD_END_REF, endRef.get());
            } else {
                AddCheckedDouble(d, PRO_E_THRD_DEPTH_VALUE, depth);
            }
        }
        ProModelitem modelItem{};
        ProSelection rawModelSel = nullptr;
        // From here each step runs only while status is still good, so the first failure is the
        // one reported below.
        status = ProMdlToModelitem(part, &modelItem);
        if (status == PRO_TK_NO_ERROR) status = ProSelectionAlloc(nullptr, &modelItem, &rawModelSel);
        HeldSelection modelSel(rawModelSel);
        HeldArray<int> options;
        if (status == PRO_TK_NO_ERROR)
            status = ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out()));
        if (status == PRO_TK_NO_ERROR) {
            options.get()[0] = PRO_FEAT_CR_NO_OPTS;
            ProErrorlist errors{};
            status = ProFeatureWithoptionsCreate(modelSel.get(), root, options.get(), 128, &feature, &errors);
            ZLOG_INFO("[thread] 创建 status=%d diameter=%.6f throughHole=%d id=%s", status, diameter, through ? 1 : 0,
                      id.c_str());
            // The error list is dumped after successful creations too, and before the references
            // it may concern are released.
            DumpFeatureErrorList(errors, "thread/create", id);
        }
    }
    // The tree goes first, then the references that were added to it.
    heldRoot.reset();
    surfaceRef.reset();
    startRef.reset();
    endRef.reset();
    // Covers failures of the tree allocation, the model selection and the options array as well as
    // of the creation itself.
    if (status != PRO_TK_NO_ERROR) {
        PushThreadWarning(
            label, StringPrintf("ProFeatureWithoptionsCreate=%d —— 螺纹没有建出来（id=%s）", status, id.c_str()));
        ZLOG_ERROR("[thread] 创建失败 id=%s status=%d", id.c_str(), status);
        return;
    }
    // Registered before naming, so a name the toolkit refuses does not cost later nodes their link
    // to the feature.
    featureMap[id] = feature.id;
    ProName proName;
    if (ToProNameOrEmpty(label, proName, "thread")) ProModelitemNameSet(&feature, proName);
    ZLOG_INFO("[thread] 螺纹建成 name=%s featId=%d id=%s", label.c_str(), feature.id, id.c_str());
}

void BuildThreadGuarded(const json& node, ProMdl* part) {
    ThreadCall call{&node, part};
    if (SehGuardRun(SehBodyBuildThread, &call, "thread:create") == 0) return;
    // The guard logged the fault; the node that left no feature says so in the reply as well.
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    // A fault after registration, for example while naming, leaves an entry in featureMap. The
    // thread exists then, and a warning that it was not built would be wrong.
    if (featureMap.count(id)) return;
    PushFeatureWarning(
        name.empty() ? id : name, "thread(螺纹)",
        "[SEH] thread:create 触发 EXCEPTION_ACCESS_VIOLATION(0xC0000005) —— 螺纹没有建出来，后续节点照常（id=" + id +
            "）",
        kFailedWarning);
}

}  // namespace zelto
