/*
 * Builds one mirror node of a JSON feature document in a Creo part by one of three routes: a
 * whole-part mirror through the Pro/TOOLKIT API, a mirror made in a temporary part and merged
 * back, or text appended to a UI macro. BuildMirrorFeature chooses by mirrorType and by which
 * features are listed, and the routes share ResolveMirrorPlane to turn the node's plane into a
 * model item. A solid mirror is taken only when the document proves that the part has one body,
 * and it does not fall back to the macro. The registries of built features and planes are shared
 * state, so what a mirror refers to must be registered before its node is handled.
 */
#include "brimlet/detail/mirror.h"

#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/detail/gen_merge.h"
#include "brimlet/refs/datum.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/run/temp_part.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/ref_parse.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"

using nlohmann::json;

namespace {

// Written as PRO_E_MIRROR_KIND by MirrorWholePartByApi, whose only mirrored item is the part
// itself.
enum : int {
    kMirrorKindWholePart = 4,
};

// A missing key, a value of another type and a node that is no object all give def, so callers
// need no checks of their own: with {"id": 7} and def "?", the result is "?".
std::string StringOr(const json& node, const char* key, const std::string& def = std::string()) {
    if (!node.is_object()) return def;
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : def;
}

// Names a node in messages; a node without a name is still traceable by its id.
std::string LabelOf(const std::string& name, const std::string& id) { return name.empty() ? id : name; }

// The part's volume from its mass properties; -1.0 when it has none.
double SolidVolumeOrMinus1(ProMdl part) {
    // A null part is caught before the cast. The -1.0 cannot be mistaken for a volume, and
    // MirrorSolidByApi tests for it before it compares.
    ProMassProperty mass{};
    if (!part || ProSolidMassPropertyGet(static_cast<ProSolid>(part), nullptr, &mass) != PRO_TK_NO_ERROR) return -1.0;
    return mass.volume;
}

// Visit callback: data must point to an int the caller has set to zero. Returning PRO_TK_NO_ERROR
// keeps the visit going; another status would end it early and the count would be short.
ProError CountSurface(ProGeomitem*, ProError, ProAppData data) {
    ++*static_cast<int*>(data);
    return PRO_TK_NO_ERROR;
}

// Found by name among the part's surfaces (a datum plane is found through its surface).
bool PlaneByName(ProMdl part, const ProCharType* name, ProModelitem* item) {
    return ProModelitemByNameInit(part, PRO_SURFACE, name, item) == PRO_TK_NO_ERROR;
}

// Also hands back the converted name in wide, so that the caller can pass Found the very name that
// matched. False when the text does not convert or when no surface bears the name.
bool PlaneByUtf8Name(ProMdl part, const std::string& name, ProModelitem* item, ProName* wide) {
    if (!ToProNameOrEmpty(name, *wide, "mirror")) return false;
    return PlaneByName(part, *wide, item);
}

// Copies PRO_NAME_SIZE characters whatever the length of the text, so name must be a full ProName
// buffer. Setting named is what later lets the macro route use the plane.
void Found(MirrorPlaneResult* out, const ProName name, const ProModelitem& item) {
    out->named = true;
    std::char_traits<ProCharType>::copy(out->planeName, name, PRO_NAME_SIZE);
    out->item = item;
}

// A 16-number frame of the plane through o with unit normal n, written row by row.
json RebuiltFrame(const double o[3], const double n[3], bool* ok) {
    // The helper axis a is X, or Y once n lies close to X, so the cross product below cannot
    // collapse. For n=(0,0,1), a is (1,0,0), u becomes (0,-1,0) and v becomes (1,0,0).
    const double a[3] = {std::fabs(n[0]) > 0.9 ? 0.0 : 1.0, std::fabs(n[0]) > 0.9 ? 1.0 : 0.0, 0.0};
    double u[3] = {a[1] * n[2] - a[2] * n[1], a[2] * n[0] - a[0] * n[2], a[0] * n[1] - a[1] * n[0]};
    // For a unit normal the choice of a keeps this length above about 0.43, so the test below
    // catches a zero or near-zero normal. It then yields null JSON and ok=false instead of a
    // division by almost nothing.
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    *ok = len > 1e-12;
    if (!*ok) return json();
    for (double& c : u) c /= len;
    // n and u are perpendicular unit vectors, so v already has length 1 and is not normalised
    // again.
    const double v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    // The rows are u, v, the normal and the origin, with the fourth column 0, 0, 0, 1.
    // DatumLiteralPlane lays its frames out the same way, and both are given to
    // GetPlaneNameFromMatrix.
    return json::array({u[0], u[1], u[2], 0, v[0], v[1], v[2], 0, n[0], n[1], n[2], 0, o[0], o[1], o[2], 1});
}

// Text pasted into a macro command sits between backquotes and ends at ';': a name holding either, a tilde or
// a control character would end the command early and run the rest as commands of its own, so it is refused.
bool MacroSafe(const std::u16string& text) {
    // Spaces and characters beyond 0x7f pass, so Chinese names are accepted, and so is an empty
    // text. Callers that need a real name must check for that separately.
    for (char16_t c : text)
        if (c == u'`' || c == u';' || c == u'~' || c < 0x20 || c == 0x7f) return false;
    return true;
}

// Pastes names, plane and label in as they are, so each must have passed MacroSafe first. The
// order matters: the features are searched for and applied before the mirror command starts, the
// plane is searched for inside that command, and the rename comes after it is confirmed.
void AppendMacro(std::u16string* macro, const std::vector<std::u16string>& names, const std::u16string& plane,
                 const std::u16string& label) {
    *macro +=
        u"~ Command `ProCmdMdlTreeSearch` ;~ Select `selspecdlg0` `SelOptionRadio` 1 `Feature`;~ Select `selspecdlg0` `LookByOptionMenu` 1 `Feature`;";
    // One search and one Apply for each name, all within the dialog opened above; the dialog is
    // closed only after the last name. With an empty list no feature is applied.
    for (const std::u16string& name : names) {
        *macro += u"~ Update `selspecdlg0` `ExtRulesLayout.ExtBasicNameLayout.BasicNameList` `";
        *macro += name;
        *macro += u"`;";
        *macro += u"~ Activate `selspecdlg0` `EvaluateBtn`;";
        *macro += u"~ Activate `selspecdlg0` `ApplyBtn`;";
    }
    *macro += u"~ Activate `selspecdlg0` `CancelButton`;";
    *macro +=
        u"~ Command `ProCmdFtMirror` ;~ Command `ProCmdMdlTreeSearch` ;~ Update `selspecdlg0` `ExtRulesLayout.ExtBasicNameLayout.BasicNameList` `";
    *macro += plane;
    *macro +=
        u"`;~ Activate `selspecdlg0` `EvaluateBtn`;~ Activate `selspecdlg0` `ApplyBtn`;~ Activate `selspecdlg0` `CancelButton`;~ Activate `main_dlg_cur` `dashInst0.stdbtn_1`;";
    *macro += u"~ Command `ProCmdRename` ;";
    *macro += u"~ Update `main_dlg_cur` `PHTLeft.node_edit` `";
    *macro += label;
    *macro += u"`;";
    *macro += u"~ Activate `main_dlg_cur` `PHTLeft.node_edit`;";
}

}  // namespace

// When true, MirrorFeaturesByApi skips both of its API routes and AcceptSolidMirror refuses, as a
// solid mirror has no other road.
bool IsMirrorApiDisabled() { return ControlFile(controlfiles::kNoMirrorApi, ControlPathForm::DriveRootWhenEmpty); }

void PushMirrorWarning(const std::string& featName, const std::string& reason) {
    PushFeatureWarning(featName, "mirrorFeature", reason);
}

// True when each registered feature is in the node's list; listed ids that are not registered do
// not matter. With A and B in featureMap, the list [A,B,C] is a whole-part mirror and [A] is not.
// The answer depends on when it is asked, since featureMap grows as features are built.
bool IsWholePartMirror(const json& node) {
    if (!node.is_object()) return false;
    auto list = node.find("mirrorFeature");
    if (list == node.end() || !list->is_array()) return false;
    // A set, so a repeated id in the list changes nothing; entries that are not strings are
    // ignored.
    std::set<std::string> ids;
    for (const json& e : *list)
        if (e.is_string()) ids.insert(e.get<std::string>());
    // Without this test an empty map would pass the loop below with nothing compared and count as
    // a whole-part mirror.
    if (featureMap.empty()) return false;
    for (const auto& entry : featureMap)
        if (!ids.count(entry.first)) {
            // The first feature not in the list settles the answer, so the log names that one and
            // not all that are absent.
            ZLOG_INFO("[mirror] 特征 %s 不在镜像列表里 —— 这条不是整零件镜像，只能走 UI 宏", entry.first.c_str());
            return false;
        }
    return true;
}

// The third row of each frame is the plane's normal: Z for XOY, X for YOZ, Y for ZOX, all through
// the origin. The name is tried first and the frame serves only if the part has no such plane. For
// another kind both outputs stay as they were.
bool DatumLiteralPlane(int kind, const char** templatePlaneName, json* frame) {
    switch (kind) {
        case zelto::kPlaneRefXoy:
            *templatePlaneName = "FRONT";
            *frame = json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
            return true;
        case zelto::kPlaneRefYoz:
            *templatePlaneName = "RIGHT";
            *frame = json::array({0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1});
            return true;
        case zelto::kPlaneRefZox:
            *templatePlaneName = "TOP";
            *frame = json::array({0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1});
            return true;
        default: return false;
    }
}

// Tries a registered custom plane id first, then a parsed reference to a model face or a datum
// literal. out is filled only on success, and each false return has already reported its reason. A
// missing plane may be created, so the call can add features to the part. The part may be the
// temporary one, where names from the main part need not exist.
bool ResolveMirrorPlane(const json& node, ProMdl* part, const std::string& nodeId, const std::string& label,
                        MirrorPlaneResult* out) {
    const std::string warnAs = LabelOf(label, nodeId);
    // An explicit null is treated like a missing key.
    if (!node.is_object() || !node.contains("plane") || node["plane"].is_null()) {
        zelto::WarnMissingUpstreamKey("mirrorFeature", nodeId, label, "plane", "（没有镜像面就无从镜像）");
        return false;
    }
    const json& plane = node["plane"];
    ProModelitem item{};
    ProName wide{};
    // Literals such as "xoy_plane" are not expected here as registered ids and go on to the parser
    // below. An id that is registered ends within this branch: if its plane can be neither found
    // nor rebuilt, the node is refused and not parsed as something else.
    if (plane.is_string() && CustomPlaneNameRegistry.count(plane.get<std::string>())) {
        const std::string planeId = plane.get<std::string>();
        const std::string registered = CustomPlaneNameRegistry[planeId];
        // The registry holds a name, not an item, so the plane has to be looked up in the part at
        // hand each time.
        if (PlaneByUtf8Name(*part, registered, &item, &wide)) {
            ZLOG_INFO("[mirror] 镜像面用已建档的 customPlane %s（面名 %s）name=%s id=%s", planeId.c_str(),
                      registered.c_str(), label.c_str(), nodeId.c_str());
            Found(out, wide, item);
            return true;
        }
        // The recorded origin and normal do not depend on a model, so they can recreate the plane
        // in a part that lacks it.
        auto record = CustomPlaneRegistry.find(planeId);
        if (record != CustomPlaneRegistry.end()) {
            const double* o = record->second.origin;
            const double* n = record->second.normal;
            bool ok = false;
            const json frame = RebuiltFrame(o, n, &ok);
            ProName rebuilt{};
            // The order of the tests matters: a frame that failed is not handed on, and the new
            // name is looked up only once the plane was made. The lookup is needed because the
            // maker returns a name while the API route needs the item.
            if (ok && zelto::GetPlaneNameFromMatrix(part, frame, planeId + "_rebuilt", rebuilt) &&
                PlaneByName(*part, rebuilt, &item)) {
                ZLOG_INFO(
                    "[mirror] 镜像面 customPlane %s 在当前模型里没有同名面（典型：临时零件隔离），已按建档几何重建（面名 %s，origin=(%.3f,%.3f,%.3f) n=(%.4f,%.4f,%.4f)）name=%s id=%s",
                    planeId.c_str(), WideCStrToUtf8(rebuilt).c_str(), o[0], o[1], o[2], n[0], n[1], n[2], label.c_str(),
                    nodeId.c_str());
                Found(out, rebuilt, item);
                return true;
            }
        }
        PushMirrorWarning(
            warnAs,
            StringPrintf(
                "plane 引用的 customPlane %s 已建档（面名 %s），但按名字找不回那张面，按建档几何重建也失败 —— 放弃本节点（id=%s）",
                planeId.c_str(), registered.c_str(), nodeId.c_str()));
        return false;
    }

    zelto::PlaneRef ref;
    if (!zelto::ParsePlaneRef(zelto::g_v2doc, plane, &ref, nodeId + ".plane")) {
        PushMirrorWarning(
            warnAs,
            StringPrintf(
                "plane 不是可解析的 PlaneRef —— DSL §1.2.1 的形式：基准面字面量（\"%s\"/\"%s\"/\"%s\"）、TopoFace 结构化引用，或已建档的 customPlane id（形式三）。★ v1 的 16 元矩阵在 v2 里【不再合法】，若上游还在发矩阵，这里必然走到本分支。放弃本节点：产出里缺掉被镜像的那一半几何（id=%s）",
                "xoy_plane", "yoz_plane", "zox_plane", nodeId.c_str()));
        ZLOG_ERROR("[mirror] plane 解析不出 PlaneRef —— 放弃 name=%s id=%s", label.c_str(), nodeId.c_str());
        return false;
    }
    if (ref.kind == zelto::kPlaneRefTopoFace) {
        zelto::TopoPickResult pick;
        // The face is searched for in the part passed in. For the temporary part, that means among
        // the rebuilt features only.
        zelto::ResolveTopoFace(pick, static_cast<ProSolid>(*part), ref.face);
        if (!pick.found) {
            PushMirrorWarning(
                warnAs,
                StringPrintf(
                    "plane 是 TopoFace（模型上的一张面），但在当前模型里拾不到：%s。★ 若这条镜像走的是\"临时零件隔离\"，注意镜像面必须存在于【临时零件】里 ——当镜像面属于一个不在 mirrorFeature 列表里的特征时，它在临时件里根本不存在，必然拾不到。放弃本节点（id=%s）",
                    pick.reason.c_str(), nodeId.c_str()));
            ZLOG_ERROR("[mirror] 镜像面(TopoFace)拾不到 name=%s id=%s —— %s", label.c_str(), nodeId.c_str(),
                       pick.reason.c_str());
            return false;
        }
        ProSurface surface = nullptr;
        int surfaceType = 0;
        // Each test guards the next: the surface handle must be valid before its type is read, and
        // surfaceType means something only after the last call succeeded.
        if (ProGeomitemToSurface(&pick.item, &surface) != PRO_TK_NO_ERROR || !surface ||
            ProSurfaceTypeGet(surface, &surfaceType) != PRO_TK_NO_ERROR) {
            PushMirrorWarning(
                warnAs,
                StringPrintf(
                    "plane 拾到了面 id=%d 但取不到它的曲面类型 —— 无法确认是平面，放弃本节点（ProMirror.h 规定镜像面只能是基准面或【平面】曲面）（id=%s）",
                    pick.item.id, nodeId.c_str()));
            return false;
        }
        if (surfaceType != PRO_SRF_PLANE) {
            PushMirrorWarning(
                warnAs,
                StringPrintf(
                    "plane 拾到的是 ProSrftype=%d 的面（不是 PRO_SRF_PLANE=%d）—— ProMirror.h 的元素表写死 PRO_E_MIRROR_REF_PLANE 只接受基准面或平面曲面，塞非平面进去只会得到一个 -3 而看不出原因。放弃本节点（id=%s）",
                    surfaceType, static_cast<int>(PRO_SRF_PLANE), nodeId.c_str()));
            ZLOG_ERROR("[mirror] 镜像面拾到的不是平面 srftype=%d id=%s", surfaceType, nodeId.c_str());
            return false;
        }
        // A model face is passed on by its item alone. The cleared name and flag make
        // MacroMirrorPlane refuse it, while the API routes use only the item.
        out->named = false;
        out->planeName[0] = 0;
        out->item = pick.item;
        ZLOG_INFO("[mirror] 镜像面(TopoFace) -> 面 id=%d 距离 %.5fmm 罚分 %.4f 候选 %d 张 %s name=%s id=%s",
                  pick.item.id, pick.bestDistance, pick.bestScore, pick.candidateCount,
                  pick.parentBagUsed ? "按 parent 收窄" : "全实体", label.c_str(), nodeId.c_str());
        // A narrow win is still accepted; it leaves a log line but no warning on the node.
        if (pick.ambiguous) ZLOG_WARN("[mirror] 镜像面拾取是勉强赢的 id=%s —— %s", nodeId.c_str(), pick.reason.c_str());
        return true;
    }
    const char* templatePlane = nullptr;
    json frame;
    if (!DatumLiteralPlane(ref.kind, &templatePlane, &frame)) {
        PushMirrorWarning(warnAs,
                          StringPrintf("plane 解析出来的基准面种类无法识别 —— 放弃本节点（id=%s）", nodeId.c_str()));
        return false;
    }
    // The template's own plane is preferred, as using it adds nothing to the model.
    if (PlaneByUtf8Name(*part, templatePlane, &item, &wide)) {
        ZLOG_INFO("[mirror] 镜像面用模板自带的基准面 %s（plane 字面量 -> 该面）name=%s id=%s", templatePlane,
                  label.c_str(), nodeId.c_str());
        Found(out, wide, item);
        return true;
    }
    ZLOG_WARN("[mirror] 模板里找不到基准面 %s —— 退回按坐标三点新建一张 name=%s id=%s", templatePlane, label.c_str(),
              nodeId.c_str());
    PushMirrorWarning(
        warnAs,
        StringPrintf(
            "plane 是基准面字面量，但当前模型里没有模板默认面 \"%s\" —— 退回按坐标三点新建一张基准面。几何位置是对的，但模型里会多出三个基准点和一张基准面；若模板被换过或基准面被改过名，先查这一条（id=%s）",
            templatePlane, nodeId.c_str()));
    ProName made{};
    // The new plane is labelled with the node's name, or with its id when the name is empty.
    if (!zelto::GetPlaneNameFromMatrix(part, frame, label.empty() ? nodeId : label, made)) {
        PushMirrorWarning(
            warnAs,
            StringPrintf("plane 是基准面字面量，模板面找不到、三点建面也失败 —— 放弃本节点（id=%s）", nodeId.c_str()));
        return false;
    }
    // The plane is usable only once it is found again by name, since both the item and the name go
    // into the result.
    if (PlaneByName(*part, made, &item)) {
        Found(out, made, item);
        return true;
    }
    PushMirrorWarning(warnAs, StringPrintf("plane 是基准面字面量，三点建面之后按名字又找不回来 —— 放弃本节点（id=%s）",
                                           nodeId.c_str()));
    return false;
}

// Mirrors all of *part about the node's plane and returns a toolkit status, 0 for success.
// option3163 goes unchanged into PRO_E_MIRROR_OPT: callers pass 0 for the part being built and 1
// for the temporary part. out may be null and is written only for an active feature. Entering the
// feature in featureMap is left to the caller.
int MirrorWholePartByApi(const json& node, ProMdl* part, const std::string& label, int option3163, ProFeature* out) {
    const std::string id = StringOr(node, "id", "?");
    MirrorPlaneResult plane;
    if (!ResolveMirrorPlane(node, part, id, label, &plane)) {
        ZLOG_ERROR("[mirror] 镜像面定不下来 name=%s —— 无法用 API 建镜像", label.c_str());
        return PRO_TK_BAD_ARGUMENT;
    }
    // The element tree below gets only raw pointers from planeRef and partRef, so both holders
    // must stay alive until the feature has been created.
    const HeldItemReference planeRef = HoldItemReference(plane.item);
    if (planeRef.status != PRO_TK_NO_ERROR) return planeRef.status;
    ProModelitem whole{};
    // The part as a model item serves twice: as the item to mirror and as the selection that tells
    // the create call which model to work in.
    ProError st = ProMdlToModelitem(*part, &whole);
    if (st != PRO_TK_NO_ERROR) return st;
    const HeldItemReference partRef = HoldItemReference(whole);
    if (partRef.status != PRO_TK_NO_ERROR) return partRef.status;

    HeldElement heldRoot = NewFeatureTree();
    ProElement root = heldRoot.get();
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_GEN_MERGE);
    AddCheckedInt(root, PRO_E_MIRROR_KIND, kMirrorKindWholePart);
    ProName name{};
    // The name is optional: a label that does not convert leaves the element out and the mirror is
    // still built.
    if (ToProNameOrEmpty(label, name, "mirror")) AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, name);
    AddCheckedReference(root, PRO_E_MIRROR_ITEMS, partRef.reference.get());
    AddCheckedReference(root, PRO_E_MIRROR_PLANE, planeRef.reference.get());
    AddCheckedInt(root, PRO_E_MIRROR_OPT, option3163);

    ProSelection raw = nullptr;
    ProSelectionAlloc(nullptr, &whole, &raw);
    HeldSelection modelSel(raw);
    HeldArray<int> options;
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out()));
    // The array has one entry; the test keeps a failed allocation from being written through.
    if (options.get()) options.get()[0] = 0;
    ProFeature feature{};
    ProErrorlist errors{};
    st = ProFeatureWithoptionsCreate(modelSel.get(), root, options.get(), PRO_REGEN_NO_RESOLVE_MODE, &feature, &errors);
    ZLOG_INFO("[mirror] API 建整零件镜像 ProFeatureWithoptionsCreate=%d name=%s", st, label.c_str());
    // Logged for a successful create too, and before st can be changed below.
    DumpFeatureErrorList(errors, "mirror", id);
    // A create call can succeed and still leave a feature that is not active. That is turned into
    // an error here so that callers see one status. If the feature status itself cannot be read,
    // the result of the create call stands.
    if (st == PRO_TK_NO_ERROR) {
        int status = PRO_FEAT_ACTIVE;
        if (ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR && status != PRO_FEAT_ACTIVE) {
            ZLOG_ERROR("[mirror] 镜像特征建出来了但状态异常 featId=%d ProFeatStatus=%d（6=UNREGENERATED）", feature.id,
                       status);
            st = PRO_TK_GENERAL_ERROR;
        } else if (out) {
            *out = feature;
        }
    }
    return st;
}

// Walks from a node to the one that started its body. With A "new", B joined to A and C joined to
// B, C leads to B, then A, and "A" is returned. An empty string means that no start was reached:
// empty or unknown id, a node with no single solid, or a loop.
std::string FollowMirrorBodyChain(const MirrorBodyMaps& maps, const std::string& nodeId) {
    std::set<std::string> visited;
    std::string current = nodeId;
    while (!current.empty()) {
        // An id met twice means that the links form a loop, for example A to B to A, which would
        // otherwise never end.
        if (!visited.insert(current).second) return std::string();
        auto type = maps.boolTypeById.find(current);
        if (type == maps.boolTypeById.end()) return std::string();
        if (type->second == "new") return current;
        auto next = maps.firstSolidById.find(current);
        if (next == maps.firstSolidById.end()) return std::string();
        current = next->second;
    }
    return std::string();
}

namespace {

// The single string of a "boolSolids" of exactly one element; "" otherwise.
std::string SingleSolid(const json& node) {
    // A node naming two solids has no single predecessor to follow. Unless it is "new",
    // PartitionMirrorBodies therefore counts it as unresolved instead of picking one of them.
    auto it = node.find("boolSolids");
    if (it == node.end() || !it->is_array() || it->size() != 1 || !(*it)[0].is_string()) return std::string();
    return (*it)[0].get<std::string>();
}

// A null boolType counts as absent, so such a node takes no part in the division into bodies.
bool HasBoolType(const json& node) { return node.contains("boolType") && !node["boolType"].is_null(); }

}  // namespace

// Groups the nodes by the body they belong to. For A "new", B joined to A, C "new" and D joined to
// an unknown X, the bodies are A and C, B maps to A, D is unresolved and boolTyped is 4. Both maps
// are complete before a chain is followed.
void PartitionMirrorBodies(const json& bodies, MirrorBodyPartition* out) {
    *out = MirrorBodyPartition();
    MirrorBodyMaps maps;
    // First pass: collects types and links only, so a node may refer to one that comes later in
    // the array.
    for (const json& node : bodies) {
        if (!node.is_object() || !HasBoolType(node)) continue;
        const std::string id = node.value("id", std::string());
        maps.boolTypeById[id] = node["boolType"].get<std::string>();
        const std::string solid = SingleSolid(node);
        if (!solid.empty()) maps.firstSolidById[id] = solid;
    }
    for (const json& node : bodies) {
        if (!node.is_object() || !HasBoolType(node)) continue;
        // Counts nodes, not bodies. Zero tells ValidateSolidMirror that the document gives nothing
        // to divide by.
        ++out->boolTyped;
        const std::string id = node.value("id", std::string());
        if (maps.boolTypeById[id] == "new") {
            out->bodies.insert(id);
            out->bodyOfNode[id] = id;
            continue;
        }
        const std::string solid = SingleSolid(node);
        // The walk begins at the solid the node joins, and the body found there becomes the node's
        // own. No single solid, a broken link and a loop all end in the same unresolved count.
        const std::string start = solid.empty() ? std::string() : FollowMirrorBodyChain(maps, solid);
        if (start.empty()) {
            ++out->unresolved;
        } else {
            out->bodies.insert(start);
            out->bodyOfNode[id] = start;
        }
    }
    for (const auto& [id, type] : maps.boolTypeById)
        if (type == "new") out->bodies.insert(id);
}

// Decides whether mirroring the listed solids equals mirroring the whole part. The checks build on
// each other: there must be targets, a feature list, typed nodes, a complete division and exactly
// one body, and then each target must belong to it. reason is set either way; on success it holds
// the sentence that AcceptSolidMirror and MirrorSolidByApi quote.
bool ValidateSolidMirror(const json& node, const json& bodies, const std::string& nodeId, std::string* reason) {
    // Points into node without copying; null when the key is absent, so one test below covers
    // absent, wrong type and empty.
    const json* solids = node.is_object() && node.contains("mirrorSolids") ? &node["mirrorSolids"] : nullptr;
    if (!solids || !solids->is_array() || solids->empty()) {
        *reason = StringPrintf(
            "mirrorType=\"%s\" 却没有可用的 %s（规范 §3.7.1：实体镜像时必填、至少 1 个目标体）—— 不知道要镜哪个体，放弃本节点。id=%s",
            "solid", "mirrorSolids", nodeId.c_str());
        return false;
    }
    if (!bodies.is_array() || bodies.empty()) {
        *reason = StringPrintf(
            "mirrorType=\"%s\"：拿不到本零件的完整特征序列，**无法判定这个零件有几个体** —— 没有判据就不建（放弃本节点）。id=%s",
            "solid", nodeId.c_str());
        return false;
    }
    MirrorBodyPartition partition;
    PartitionMirrorBodies(bodies, &partition);
    if (partition.boolTyped == 0) {
        *reason = StringPrintf(
            "mirrorType=\"%s\"：本零件里一个节点都没写 boolType，**体划分无从谈起** —— 没有判据就不建（放弃本节点）。id=%s",
            "solid", nodeId.c_str());
        return false;
    }
    // One unresolved node is enough to refuse: it might belong to a further body, and the count
    // below would then be a guess.
    if (partition.unresolved >= 1) {
        *reason = StringPrintf(
            "mirrorType=\"%s\"：有 %d 个带 boolType 的节点顺 boolSolids 追不到 boolType=\"%s\" 的起点（断链或成环），**体划分不完整、数不清有几个体** —— 没有判据就不建（放弃本节点）。id=%s",
            "solid", partition.unresolved, "new", nodeId.c_str());
        return false;
    }
    const int n = static_cast<int>(partition.bodies.size());
    // The API route mirrors everything in the part, so a second body would be mirrored along with
    // the one asked for.
    if (n > 1) {
        *reason = StringPrintf(
            "mirrorType=\"%s\"（实体镜像）：本零件有 **%d 个体**，而 Creo 6 的 Pro/TOOLKIT 没有任何公开 API 能指名一个 body —— ProMirror.h \"Table Mirror:1\" 把 PRO_E_MIRROR_REF_ITEMS 的合法类型列死（PRO_CURVE / PRO_COMP_CRV / PRO_AXIS / PRO_QUILT / PRO_DATUM_PLANE / PRO_CSYS / PRO_POINT / PRO_PART），**里面没有体**；ProSolidBody.h / ProBodyOpts.h / ProBodyCopy.h 三个头在 Creo 6 SDK 里都不存在。这是**表达不了**，不是没实现。放弃本节点：不退化成整零件镜像（那会把另外 %d 个体也一起镜过去，且不报错）。id=%s",
            "solid", n, n - 1, nodeId.c_str());
        return false;
    }
    // The set holds exactly one id here: there is at least one typed node, none is unresolved and
    // more than one body has been refused, so begin() is valid.
    const std::string body = *partition.bodies.begin();
    for (std::size_t i = 0; i < solids->size(); ++i) {
        const json& e = (*solids)[i];
        if (!e.is_string()) {
            *reason = StringPrintf(
                "mirrorType=\"%s\"：%s[%d] 不是字符串（BodyRef 规定为 String，规范 §1.2.3）—— 引用对不上，放弃本节点。id=%s",
                "solid", "mirrorSolids", static_cast<int>(i), nodeId.c_str());
            return false;
        }
        const std::string s = e.get<std::string>();
        // A target may be named by any node of the body, not just the one that started it. With A
        // "new" and B joined to A, "B" is found and maps to A.
        auto it = partition.bodyOfNode.find(s);
        if (it == partition.bodyOfNode.end()) {
            *reason = StringPrintf(
                "mirrorType=\"%s\"：%s[%d]=\"%s\" 在本零件的体划分里**找不到对应的体**（这个 id 要么不在序列里，要么是个不带 boolType 的节点）—— 放弃本节点：不拿\"反正只有一个体\"去顶替一个解析不了的引用。id=%s",
                "solid", "mirrorSolids", static_cast<int>(i), s.c_str(), nodeId.c_str());
            return false;
        }
        if (it->second != body) {
            *reason = StringPrintf(
                "mirrorType=\"%s\"：%s[%d]=\"%s\" 指向体 %s，与本零件唯一的体 %s 不同 —— 放弃本节点。id=%s", "solid",
                "mirrorSolids", static_cast<int>(i), s.c_str(), it->second.c_str(), body.c_str(), nodeId.c_str());
            return false;
        }
    }
    *reason =
        StringPrintf("本零件只有 1 个体（%s），%s 的 %d 个引用全部落在它身上 —— 「镜像该体」与「镜像整个零件」几何等价",
                     body.c_str(), "mirrorSolids", static_cast<int>(solids->size()));
    return true;
}

// Mirrors only the listed features. They are rebuilt alone in a temporary part, that part is
// mirrored whole, regenerated, saved and measured, and the result is merged into *part. The part
// being built is changed only by the merge near the end, so a failure before it leaves the caller
// free to try the macro. Returns 0 only when the merge was made and is not known to be inactive.
int MirrorByTempPartIsolation(const json& node, ProMdl* part, const std::string& label, const json& bodies,
                              const std::string& templatePath, const std::string& targetPath) {
    std::vector<std::string> ids;
    if (node.contains("mirrorFeature") && node["mirrorFeature"].is_array())
        for (const json& e : node["mirrorFeature"])
            if (e.is_string()) ids.push_back(e.get<std::string>());
    // Also reached when the key is missing, is no array or holds no strings.
    if (ids.empty()) {
        ZLOG_ERROR("[mirror] %s 的 mirrorFeature 列表是空的", label.c_str());
        return PRO_TK_BAD_ARGUMENT;
    }
    std::string summary;
    int removes = 0, adds = 0;
    std::vector<json> kept;
    // Only "remove" counts as a cut. A node without boolType counts as "add", and an id not found
    // in bodies counts with the additions as "?".
    for (const std::string& id : ids) {
        json found;
        std::string boolType = "?";
        if (FindNodeJson(bodies, id, &found)) {
            boolType = StringOr(found, "boolType", "add");
            kept.push_back(found);
        }
        (boolType == "remove" ? removes : adds)++;
        summary += (summary.empty() ? "" : ",") + id + "=" + boolType;
    }
    // Stays "add" unless all listed nodes are cuts: two removes give a removing merge, one remove
    // and one add give an adding one.
    int mode = kGenMergeAdd;
    if (removes >= 1 && adds != 0)
        ZLOG_WARN(
            "[mirror] %s：被镜像的节点加减混合（%s）—— 临时件里已是复合体，只能按加料并回；减料那部分的语义在镜像副本里表达不了",
            label.c_str(), summary.c_str());
    json overrides = json::object();
    // kept holds copies of the nodes, so the edits below reach the temporary part through
    // overrides and leave bodies unchanged.
    if (removes >= 1 && adds == 0) {
        mode = kGenMergeRemove;
        Pro3dPnt outline[2];
        double depth = 0;
        if (ProSolidOutlineGet(static_cast<ProSolid>(*part), outline) == PRO_TK_NO_ERROR) {
            double d2 = 0;
            // Twice the diagonal of the part's box plus 1 outreaches the part from wherever the
            // cut starts. For a box of 20 x 30 x 60, d2 is 4900, the diagonal 70 and the depth
            // 141. If the outline cannot be read, depth stays 0 and no height is replaced.
            for (int k = 0; k < 3; ++k) d2 += (outline[1][k] - outline[0][k]) * (outline[1][k] - outline[0][k]);
            depth = 2 * std::sqrt(d2) + 1;
        }
        const double f = zelto::V2LengthToMm();
        // Node heights are in the document's unit, so the depth is divided by the factor that
        // converts them: with a factor of 10, 141 is written as 14.1. A factor that is not
        // positive leaves it undivided.
        const double written = f > 0 ? depth / f : depth;
        std::string converted;
        for (json& copy : kept) {
            // In the temporary part the cuts are the material to mirror: each one after the first joins the first
            // as material (a cut there would find nothing of the first to cut and be lost).
            const std::string id = StringOr(copy, "id");
            copy["boolType"] = "add";
            bool changed = false;
            // Once a cut is built as material, "through all" has no stock to end at, so it gets a
            // finite depth.
            if (StringOr(copy, "type") == "extrude" && depth > 0) {
                if (StringOr(copy, "extrudeType") == "throughAll") {
                    copy["extrudeType"] = "blindHole";
                    copy["n1Height"] = written;
                    changed = true;
                }
                // The second side is tested on its own, as an extrusion may be through-all on one
                // side only.
                if (StringOr(copy, "extrudeType2") == "throughAll") {
                    copy["extrudeType2"] = "blindHole";
                    copy["n2Height"] = written;
                    changed = true;
                }
            }
            // Each kept node is overridden, converted or not, because its boolType has changed in
            // any case.
            overrides[id] = copy;
            if (changed) converted += (converted.empty() ? "" : ",") + id;
        }
        ZLOG_INFO(
            "[mirror] %s：被镜像的 %d 个节点全是 boolType=remove（%s）—— 镜像出的刀体按【减料】并回主零件（PRO_GEN_MERGE_RMV_MATERIAL）；穿透改盲深 %.3f mm 的节点：%s",
            label.c_str(), removes, summary.c_str(), depth, converted.empty() ? "无" : converted.c_str());
    }
    std::string temp;
    int status =
        MakeTempPartFromNodes(bodies, ids, templatePath, targetPath, &temp, overrides.empty() ? nullptr : &overrides);
    if (status != 0) {
        ZLOG_ERROR("[mirror] %s：把 %zu 个待镜像特征建成临时零件失败 status=%d", label.c_str(), ids.size(), status);
        return status;
    }
    ProMdlName name;
    if (!Utf8ToProMdlName(temp, name)) {
        RegisterTempPartFile(temp);
        return PRO_TK_BAD_ARGUMENT;
    }
    ProMdl model = nullptr;
    status = ProMdlnameRetrieve(name, PRO_MDLFILE_PART, &model);
    // A success status with no model is a failure as well. It is reported as a general error,
    // because passing the 0 on would tell the caller that the mirror was built.
    if (status != PRO_TK_NO_ERROR || !model) {
        ZLOG_ERROR("[mirror] 打不开临时零件 ProMdlnameRetrieve=%d", status);
        RegisterTempPartFile(temp);
        return status != PRO_TK_NO_ERROR ? status : PRO_TK_GENERAL_ERROR;
    }
    // Planes made in the temporary part must not be taken for the part being built, nor the reverse.
    std::unordered_map<std::string, std::string> planes;
    // The swap leaves the cache empty while the temporary part is worked on.
    planes.swap(DatumPlaneNameCache);
    // No feature is asked for: in the main part the node is represented by the merge made later,
    // not by this mirror.
    status = MirrorWholePartByApi(node, &model, label, 1, nullptr);
    // Puts the saved names back and drops those made meanwhile. No return may be placed between
    // the two swaps, or the main part would lose its cache.
    DatumPlaneNameCache.swap(planes);
    if (status == 0) {
        // Run before saving, so that what is written and measured includes the mirrored half.
        status = ProSolidRegenerate(static_cast<ProSolid>(model), PRO_REGEN_NO_RESOLVE_MODE);
        if (status != 0) ZLOG_ERROR("[mirror] 临时零件镜像后再生失败 status=%d", status);
    }
    // Covers a failed mirror and a failed regeneration alike; the model is erased from the session
    // unsaved.
    if (status != 0) {
        ProMdlErase(model);
        ZLOG_ERROR("[mirror] %s：在临时零件里做整零件镜像失败 status=%d", label.c_str(), status);
        RegisterTempPartFile(temp);
        return status;
    }
    ProMdlSave(model);
    // Erasing ends the use of this model handle, so the part is retrieved again under the same
    // name before the merge.
    ProMdlErase(model);
    double volume = 0;
    // Written as !(volume > 0) so that a NaN is refused too, along with zero and negative volumes.
    if (!TempPartVolume(temp, &volume) || !(volume > 0)) {
        ZLOG_ERROR("[mirror] %s：临时零件镜像后体积=%g（应当 >0）—— 放弃这条路，不往主零件里加东西", label.c_str(),
                   volume);
        RegisterTempPartFile(temp);
        return PRO_TK_GENERAL_ERROR;
    }
    status = ProMdlnameRetrieve(name, PRO_MDLFILE_PART, &model);
    if (status != PRO_TK_NO_ERROR || !model) {
        RegisterTempPartFile(temp);
        return status != PRO_TK_NO_ERROR ? status : PRO_TK_GENERAL_ERROR;
    }
    json diagnostics = json::object();
    ProFeature merge{};
    // The first call here that alters the part being built; mode decides whether the temporary
    // part is added to it or cut from it.
    status = CreateGenMergeFeature(*part, model, mode, 2, &merge, &diagnostics);
    if (status == 0) {
        // A merge can be created and still be inactive, so its state is read back as in
        // MirrorWholePartByApi.
        int featStatus = PRO_FEAT_ACTIVE;
        if (ProFeatureStatusGet(&merge, &featStatus) == PRO_TK_NO_ERROR && featStatus != PRO_FEAT_ACTIVE) {
            ZLOG_ERROR("[mirror] 并回主零件的合并特征状态异常 featId=%d ProFeatStatus=%d", merge.id, featStatus);
            status = PRO_TK_GENERAL_ERROR;
        } else {
            ProName featName{};
            // A name that does not convert or cannot be set does not fail the merge.
            if (ToProNameOrEmpty(label, featName, "mirror")) ProModelitemNameSet(&merge, featName);
            // The node's id now stands for the merge feature. Later nodes find it here, and
            // IsWholePartMirror will expect it in their lists.
            featureMap[StringOr(node, "id")] = merge.id;
        }
    }
    ZLOG_INFO("[mirror] %s：临时零件隔离完成 —— %zu 个特征、镜像后体积=%.6f、按%s并回主零件 status=%d", label.c_str(),
              ids.size(), volume, mode == kGenMergeAdd ? "加料" : "减料", status);
    // Reached whether or not the merge worked, so the temporary model leaves the session and its
    // file is registered in both cases.
    ProMdlErase(model);
    RegisterTempPartFile(temp);
    return status;
}

namespace {

// What one mirror node works with, whichever way it is built.
struct MirrorRun {
    // The reference members bind to the caller's arguments, so a MirrorRun must not outlive the
    // BuildMirrorFeature call that made it.
    const json& node;
    ProMdl* part;
    std::u16string* macro;
    // May be null. A solid mirror is then refused and a partial feature mirror goes straight to
    // the macro.
    const json* bodies;
    const std::string& templatePath;
    const std::string& targetPath;
    // Copies: id is "?" when the node has none, name may be empty, and label is whichever of the
    // two suits a message.
    std::string id, name, label;
};

// A solid mirror the document does not allow, or whose API road is switched off, is refused (the UI macro cannot
// mirror a solid). The reason says what the mirror stands for. False when refused.
bool AcceptSolidMirror(const MirrorRun& run, std::string* reason) {
    // An absent list becomes a null JSON value, which ValidateSolidMirror refuses because it is no
    // array.
    const json noBodies;
    const json& allBodies = run.bodies ? *run.bodies : noBodies;
    if (!ValidateSolidMirror(run.node, allBodies, run.id, reason)) {
        PushMirrorWarning(run.label, *reason);
        ZLOG_ERROR("[mirror] mirrorType=solid 拒收：%s", reason->c_str());
        return false;
    }
    // Tested after the validation because the message quotes the reason it filled in.
    if (IsMirrorApiDisabled()) {
        PushMirrorWarning(
            run.label,
            StringPrintf(
                "mirrorType=\"%s\"：%s，但控制文件 zelto_no_mirror_api.txt 存在 —— 整零件镜像的 API 通路被整条关掉了，而 UI 宏那条路表达不了实体镜像。放弃本节点。id=%s",
                "solid", reason->c_str(), run.id.c_str()));
        ZLOG_ERROR("[mirror] mirrorType=solid：API 通路被 zelto_no_mirror_api.txt 关闭，放弃");
        return false;
    }
    return true;
}

// The solid mirror made as a whole-part mirror through the API and read back: a feature with no surfaces is a
// failure, one that does not grow the volume is worth a note.
int MirrorSolidByApi(const MirrorRun& run, const std::string& reason) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    ZLOG_INFO("[mirror] mirrorType=solid 走单体等价通路：%s", reason.c_str());
    // Must be measured before the mirror is made, as it is the base for the comparison below.
    const double before = SolidVolumeOrMinus1(*run.part);
    ProFeature feature{};
    const int status = MirrorWholePartByApi(run.node, run.part, run.name, 0, &feature);
    if (status != 0) {
        PushMirrorWarning(
            label,
            StringPrintf(
                "mirrorType=\"%s\"：%s，走整零件镜像 API 失败（status=%d）。**不退回 UI 宏** —— 宏那条路是按特征名点模型树的，表达不了实体镜像，拿它顶上去只会镜到别的东西。放弃本节点。id=%s",
                "solid", reason.c_str(), status, id.c_str()));
        ZLOG_ERROR("[mirror] mirrorType=solid 单体等价通路建失败 status=%d id=%s", status, id.c_str());
        return status;
    }
    int surfaces = 0;
    // The status of the visit is not needed: if nothing is visited the counter stays 0, and that
    // is handled as a failure below.
    ProFeatureGeomitemVisit(&feature, PRO_SURFACE, CountSurface, nullptr, &surfaces);
    const double after = SolidVolumeOrMinus1(*run.part);
    ZLOG_INFO("[mirror] mirrorType=solid 回读：featId=%d 名下面数=%d 体积 %.6f -> %.6f（差 %.6f）", feature.id,
              surfaces, before, after, after - before);
    if (surfaces == 0) {
        PushMirrorWarning(
            label,
            StringPrintf(
                "mirrorType=\"%s\"：镜像特征 featId=%d 建出来了、状态也正常，但**它名下一张面都没有** —— 这是\"返回值全绿、东西没写进去\"，按失败处理。体积 %.6f -> %.6f。id=%s",
                "solid", feature.id, before, after, id.c_str()));
        ZLOG_ERROR("[mirror] mirrorType=solid 回读失败：featId=%d 名下 0 张面 id=%s", feature.id, id.c_str());
        return PRO_TK_GENERAL_ERROR;
    }
    // Skipped when either volume is the -1.0 of an unreadable part. The 1e-9 lets rounding noise
    // pass as no growth. The mirror still counts as built, since a body symmetric about the plane
    // does not grow: 1000 before and 1000 after gives a warning and status 0.
    if (before >= 0 && after >= 0 && after <= before + 1e-9)
        PushMirrorWarning(
            label,
            StringPrintf(
                "mirrorType=\"%s\"：镜像建成（featId=%d，名下 %d 张面），但零件体积没变大（%.6f -> %.6f）。若镜像面正好是这个体的对称面，这是正常的；否则说明这一刀没吃到料，请核对。id=%s",
                "solid", feature.id, surfaces, before, after, id.c_str()));
    // Registered only after the surface check, so a mirror judged empty does not enter the map.
    featureMap[id] = feature.id;
    return 0;
}

// A feature mirror through the API: some features isolated in a temporary part, or the whole part mirrored. True
// when built; false leaves the UI macro to do it, with a warning of why.
bool MirrorFeaturesByApi(const MirrorRun& run) {
    const std::string& name = run.name;
    // Rebuilding the listed nodes elsewhere needs their definitions, hence the test on bodies. The
    // branch further down takes the opposite answer of IsWholePartMirror and does without them.
    if (!IsMirrorApiDisabled() && !IsWholePartMirror(run.node) && run.bodies && !run.bodies->is_null()) {
        const int status =
            MirrorByTempPartIsolation(run.node, run.part, name, *run.bodies, run.templatePath, run.targetPath);
        if (status == 0) return true;
        ZLOG_ERROR("[mirror] 部分特征镜像走临时零件失败 status=%d name=%s —— 退回 UI 宏", status, name.c_str());
        PushMirrorWarning(
            name,
            StringPrintf(
                "只镜像部分特征时走的\"临时零件隔离\"失败（status=%d），已退回 UI 宏。宏依赖 Creo 的界面状态，点不掉面板时会弹模态框**占死整个进程** —— 若这次导出卡住或缺了被镜像的那一半，先查这一条",
                status));
    }
    if (!IsMirrorApiDisabled() && IsWholePartMirror(run.node)) {
        // Mirrors the part in place, with no temporary part, because nothing has to be kept out of
        // it.
        const int status = MirrorWholePartByApi(run.node, run.part, name, 0, nullptr);
        if (status == 0) return true;
        ZLOG_ERROR("[mirror] API 建镜像失败 status=%d name=%s —— 退回 UI 宏（宏依赖界面状态，可能挂住面板）", status,
                   name.c_str());
        PushMirrorWarning(
            name,
            StringPrintf(
                "整零件镜像走 API 失败（status=%d），已退回 UI 宏。宏这条路依赖 Creo 的界面状态，点不掉面板时会挂住整个进程 —— 若产出缺了被镜像的那一半，先查这一条",
                status));
    }
    return false;
}

// The plane the UI macro clicks by name: a model face has none, and a name with the macro's separators would cut
// the command. False when refused.
bool MacroMirrorPlane(const MirrorRun& run, std::u16string* planeName) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    MirrorPlaneResult plane;
    // Resolved against the part being built, even if an API route has already resolved a plane in
    // the temporary part, because the macro can click only what this part holds.
    if (!ResolveMirrorPlane(run.node, run.part, id, run.name, &plane)) return false;
    if (!plane.named) {
        PushMirrorWarning(
            label,
            StringPrintf(
                "镜像面是 TopoFace（模型上的一张面），而这条镜像最终只剩 UI 宏这一条路 —— 宏是按【名字】在模型树搜索框里点面的，模型面没有可用的名字。放弃本节点：宁可缺掉被镜像的那一半几何，也不让宏拿一个点不中的名字去点 ——点不中会弹模态框，模态框占死 Creo 主线程，之后所有请求一起超时（id=%s）",
                id.c_str()));
        ZLOG_ERROR("[mirror] 镜像面是模型面、又只剩 UI 宏可走 —— 放弃 name=%s id=%s", run.name.c_str(), id.c_str());
        return false;
    }
    *planeName = std::u16string(plane.planeName);
    // Must follow the test of named: a model face has an empty name, and an empty text passes
    // MacroSafe.
    if (!MacroSafe(*planeName)) {
        PushMirrorWarning(
            label,
            StringPrintf(
                "镜像面名 %s 里有宏语言的分隔符（` ; ~ 或控制字符），写进 UI 宏会把命令截断、后半截当成别的命令执行 —— 拒绝写入，放弃本节点（id=%s）",
                WideCStrToUtf8(plane.planeName).c_str(), id.c_str()));
        return false;
    }
    return true;
}

// The registered names of the features to mirror that the macro can carry; the others are left out with a warning.
std::vector<std::u16string> MacroMirroredNames(const MirrorRun& run) {
    const json& node = run.node;
    std::vector<std::u16string> names;
    // A missing list is handled as an empty one, so the result is then an empty vector.
    const json* listed = zelto::JsonFindField(node, "mirrorFeature");
    for (const json& e : listed && listed->is_array() ? *listed : json::array()) {
        if (!e.is_string()) continue;
        auto registered = FeatureNameRegistry.find(e.get<std::string>());
        // The macro searches by name, so an id without a registered name gives it nothing to type
        // and is passed over.
        if (registered == FeatureNameRegistry.end()) continue;
        const std::u16string wide = Utf8ToWstring(registered->second);
        if (!MacroSafe(wide)) {
            PushMirrorWarning(
                run.label,
                StringPrintf(
                    "被镜像的特征名 %s 里有宏语言的分隔符（` ; ~ 或控制字符）—— 不写进 UI 宏，这个特征不会被镜像（id=%s）",
                    registered->second.c_str(), run.id.c_str()));
            continue;
        }
        // The order of the list is kept, and an id listed twice is searched for twice.
        names.push_back(wide);
    }
    return names;
}

// The name the macro gives the mirror: the node's, unless it would cut the macro (then the host's default stays).
std::u16string MacroRenameTarget(const MirrorRun& run) {
    std::u16string renameTo = Utf8ToWstring(run.name);
    if (!MacroSafe(renameTo)) {
        PushMirrorWarning(
            run.label,
            StringPrintf(
                "节点名里有宏语言的分隔符（` ; ~ 或控制字符）—— 不写进 UI 宏，镜像特征保留宿主给的默认名（id=%s）",
                run.id.c_str()));
        renameTo.clear();
    }
    return renameTo;
}

// The feature mirror written into the UI macro: its plane, the mirrored features and the new name.
int MirrorFeaturesByMacro(const MirrorRun& run) {
    std::u16string planeName;
    // Comes first so that a refused plane leaves the macro text as it was.
    if (!MacroMirrorPlane(run, &planeName)) return PRO_TK_BAD_ARGUMENT;
    const std::vector<std::u16string> names = MacroMirroredNames(run);
    const std::u16string renameTo = MacroRenameTarget(run);
    // Clears what is already selected, since the mirror command acts on the selection and a
    // leftover item would be mirrored too. Its status becomes the result of the method.
    const int cleared = ProSelbufferClear();
    // Only adds text to the caller's macro; nothing is run here.
    AppendMacro(run.macro, names, planeName, renameTo);
    return cleared;
}

}  // namespace

// Entry point for one mirror node; returns 0 or a toolkit error. macroFlag tells the caller
// whether the node relies on the macro text: it is false for a solid mirror and for a feature
// mirror built by the API. bodies may be null, while macro and macroFlag must be valid.
int BuildMirrorFeature(const json& node, ProMdl* part, std::u16string* macro, bool* macroFlag, const json* bodies,
                       const std::string& templatePath, const std::string& targetPath) {
    const std::string id = StringOr(node, "id", "?");
    const std::string name = StringOr(node, "name");
    const MirrorRun run{node, part, macro, bodies, templatePath, targetPath, id, name, LabelOf(name, id)};
    // Tested before a route is chosen, so that no temporary part is built for a node that has no
    // plane.
    if (!node.is_object() || !node.contains("plane") || node["plane"].is_null()) {
        zelto::WarnMissingUpstreamKey("mirrorFeature", id, name, "plane", "（没有镜像面就无从镜像）");
        return PRO_TK_BAD_ARGUMENT;
    }
    // A missing mirrorType means a feature mirror; an unknown one is warned about below and then
    // handled the same way.
    const std::string mirrorType = StringOr(node, "mirrorType", "feature");
    if (mirrorType == "solid") {
        *macroFlag = false;
        std::string reason;
        // Must come before the build: it fills the reason that MirrorSolidByApi quotes in its
        // messages.
        if (!AcceptSolidMirror(run, &reason)) return PRO_TK_BAD_ARGUMENT;
        return MirrorSolidByApi(run, reason);
    }
    if (mirrorType != "feature")
        PushMirrorWarning(
            run.label,
            StringPrintf(
                "mirrorType=\"%s\"，不是 DSL v2 定义的 \"%s\"/\"%s\" —— 仍按【特征镜像】建。若上游这里表达的是别的粒度，结果会不对（id=%s）",
                mirrorType.c_str(), "feature", "solid", id.c_str()));
    *macroFlag = true;
    // The flag was raised in advance for the macro and is taken back only when the API has built
    // the mirror; otherwise control goes on to the macro.
    if (MirrorFeaturesByApi(run)) {
        *macroFlag = false;
        return 0;
    }
    return MirrorFeaturesByMacro(run);
}
