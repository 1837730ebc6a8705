/*
 * Finds earlier features again, builds element trees, creates and deletes features, and walks the
 * loops and edges of faces. The tree steps follow one pattern: AllocChecked makes the element, the
 * step sets its value, and AttachChecked adds it to the tree or frees it. A null answer makes a
 * step placed under it fail too, so a nested chain can be built first and checked at its end. The
 * walks give the host a callback and a data pointer to the array, state or function it works on.
 * No state is kept here between calls.
 */
#include "common/tk_util.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/tk_element_path.h"
#include "common/tk_held.h"
#include "common/units.h"

namespace {

// The address of the parameter is passed, so the array stores the handle itself; this relies on
// the sizeof(void*) element size CollectVisited allocates with. data points at the array variable,
// not at the array, because adding may move the array. A failed add is returned to the visit and
// ends it.
ProError AppendVisitedItem(void* item, ProAppData data) {
    ProArray* array = static_cast<ProArray*>(data);
    return ProArrayObjectAdd(array, PRO_VALUE_UNUSED, 1, &item);
}

ProError ContourEdgeAction(ProEdge edge, ProError, ProAppData data) { return AppendVisitedItem(edge, data); }
ProError SurfaceContourAction(ProContour contour, ProError, ProAppData data) {
    return AppendVisitedItem(contour, data);
}

// An id of 0 stands for no axis found, which is what FirstActiveAxisIdOfFeature answers if the
// action never stores one.
struct FirstAxisState {
    int id = 0;
};

ProError FirstActiveAxisAction(ProGeomitem* item, ProError, ProAppData data) {
    if (!item) return PRO_TK_NO_ERROR;
    ProBoolean inactive = PRO_B_FALSE;
    // An item is skipped only when the host positively reports it inactive; if the query itself
    // fails, the item counts as active.
    if (ProGeomitemIsInactive(item, &inactive) == PRO_TK_NO_ERROR && inactive) return PRO_TK_NO_ERROR;
    static_cast<FirstAxisState*>(data)->id = item->id;
    return PRO_TK_E_FOUND;  // stop at the first active axis
}

}  // namespace

// On a failed conversion the buffer is cut to an empty string, so a caller that goes on regardless
// holds a terminated name and not a partial one. A null out is refused without a log line.
bool ToProNameOrEmpty(const std::string& text, ProCharType* out, const char* tag) {
    if (!out) return false;
    std::string error;
    if (Utf8ToProName(text, out, &error)) return true;
    out[0] = 0;
    ZLOG_WARN("[%s] 名称转换失败，已置空：%s（原值：%s）", tag ? tag : "name", error.c_str(), text.c_str());
    return false;
}

// Tries the registered feature id first and the name second, because an id does not depend on
// whether the host accepted the name. A registered id that no longer resolves is logged and falls
// through to the name. *out is cleared up front and after each failed lookup, so it holds a
// feature only on PRO_TK_NO_ERROR.
ProError ResolvePriorFeature(ProMdl model, const std::string& nodeId,
                             const std::unordered_map<std::string, int>& registry, const std::string& name,
                             ProFeature* out, const char* tag) {
    if (!out) return PRO_TK_BAD_ARGUMENT;
    if (!tag) tag = "resolve";
    *out = ProFeature{};
    auto it = registry.find(nodeId);
    if (it != registry.end()) {
        const ProError s = ProModelitemInit(model, it->second, PRO_FEATURE, out);
        if (s == PRO_TK_NO_ERROR) {
            ZLOG_INFO("[%s] 按 featId 找回前序特征 nodeId=%s featId=%d", tag, nodeId.c_str(), it->second);
            return PRO_TK_NO_ERROR;
        }
        ZLOG_ERROR("[%s] 按 featId 找回前序特征失败 nodeId=%s featId=%d ProModelitemInit=%d，改试按名字找", tag,
                   nodeId.c_str(), it->second, s);
        *out = ProFeature{};
    }
    if (!name.empty()) {
        ProName wide;
        // The name buffer is empty after a failed conversion, so looking it up would be pointless;
        // the answer is not-found, the same as for having nothing to look by.
        if (!ToProNameOrEmpty(name, wide, tag)) return PRO_TK_E_NOT_FOUND;
        const ProError s = ProModelitemByNameInit(model, PRO_FEATURE, wide, out);
        if (s == PRO_TK_NO_ERROR) {
            ZLOG_INFO("[%s] 按名字找回前序特征 nodeId=%s name=%s", tag, nodeId.c_str(), name.c_str());
            return PRO_TK_NO_ERROR;
        }
        *out = ProFeature{};
        ZLOG_ERROR(
            "[%s] 按名字找回前序特征失败 nodeId=%s name=%s ProModelitemByNameInit=%d（-4=PRO_TK_E_NOT_FOUND）—— "
            "很可能是名字含 '.' 被 Creo 拒收、特征其实叫默认名",
            tag, nodeId.c_str(), name.c_str(), s);
        // The host's own status goes back here, so the caller can tell a failed name lookup from
        // the fixed not-found answers.
        return s;
    }
    ZLOG_ERROR("[%s] 前序特征既没有登记 featId、名字也是空的 nodeId=%s —— 该节点无法引用前序特征", tag, nodeId.c_str());
    return PRO_TK_E_NOT_FOUND;
}

// The visit's status is not looked at: the action stops the visit with PRO_TK_E_FOUND, which is
// the good case here, and the id in state already tells whether an axis was found.
int FirstActiveAxisIdOfFeature(ProFeature* feature) {
    FirstAxisState state;
    ProFeatureGeomitemVisit(feature, PRO_AXIS, FirstActiveAxisAction, nullptr, &state);
    return state.id;
}

// Only writes log lines and changes nothing in the model. The feature's name is looked up as an
// axis name, and the id that comes back is compared with builtAxisId. For example, a built axis 12
// and a lookup answering 7 give the error line, while a lookup that finds nothing leaves found at
// -1 and gives only the info line.
void LogDatumAxisIdentity(ProMdl model, ProFeature* axisFeature, int builtAxisId, const char* tag,
                          const std::string& nodeId) {
    if (!tag) tag = "axis";
    ProName name = {0};
    int found = -1;
    if (axisFeature && ProModelitemNameGet(axisFeature, name) == PRO_TK_NO_ERROR) {
        ProModelitem item{};
        if (ProModelitemByNameInit(model, PRO_AXIS, name, &item) == PRO_TK_NO_ERROR) found = item.id;
    }
    const std::string nameText = WideCStrToUtf8(name);
    ZLOG_INFO(
        "[%s] 基准轴：axis_feature.id=%d 自带 PRO_AXIS geomId=%d；按名字(axisName=%s)找到的 id=%d（-1=没找到）nodeId=%s",
        tag, axisFeature ? axisFeature->id : -1, builtAxisId, nameText.c_str(), found, nodeId.c_str());
    if (found != -1 && found != builtAxisId)
        ZLOG_ERROR("[%s] ★ 按名字找到的轴(id=%d)与刚建的那根(id=%d)【不是同一根】nodeId=%s —— 原来的按名查找拿错了轴",
                   tag, found, builtAxisId, nodeId.c_str());
}

// Goes from id to feature handle to type, logging which step failed. False therefore means either
// that the feature could not be read or that it is of another type; only the log tells them apart.
bool CheckFeatureIsDatumCurve(ProMdl model, int featureId, const char* tag, const std::string& nodeId) {
    if (!tag) tag = "chk";
    ProFeature feature{};
    ProError s = ProModelitemInit(model, featureId, PRO_FEATURE, &feature);
    if (s != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[%s] featId=%d 取不到特征句柄 ProModelitemInit=%d id=%s", tag, featureId, s, nodeId.c_str());
        return false;
    }
    int type = 0;
    s = ProFeatureTypeGet(&feature, &type);
    if (s != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[%s] featId=%d ProFeatureTypeGet=%d id=%s", tag, featureId, s, nodeId.c_str());
        return false;
    }
    if (type == PRO_FEAT_CURVE) {
        ZLOG_INFO("[%s] featId=%d 已确认是 PRO_FEAT_CURVE(草绘基准曲线) id=%s", tag, featureId, nodeId.c_str());
        return true;
    }
    ZLOG_ERROR("[%s] featId=%d 不是草绘基准曲线：实际 type=%d(%s)，期望 %d(PRO_FEAT_CURVE) id=%s", tag, featureId, type,
               FeatureTypeName(type), PRO_FEAT_CURVE, nodeId.c_str());
    return false;
}

namespace {

// The element allocated for a step under parent; null (with the failing status) for a null parent or value,
// or when the host made none.
ProElement AllocChecked(ProElement parent, int id, bool hasValue, ProError* status) {
    // Refusing a null parent here, before anything is allocated, is what lets callers chain steps
    // without checking each one: the failure travels down the chain as PRO_TK_BAD_INPUTS.
    if (!parent || !hasValue) {
        if (status) *status = PRO_TK_BAD_INPUTS;
        return nullptr;
    }
    ProElement e = nullptr;
    ProError st = ProElementAlloc(id, &e);
    // Success without a handle is turned into an error, so a null answer always comes with a
    // failing status.
    if (st == PRO_TK_NO_ERROR && !e) st = PRO_TK_GENERAL_ERROR;
    if (status) *status = st;
    return st == PRO_TK_NO_ERROR ? e : nullptr;
}

// Adds a made element under the parent once its value is set (valueSet is the set's status); frees it when
// the value could not be set or the add failed.
ProElement AttachChecked(ProElement parent, ProElement e, ProError valueSet, ProError* status) {
    // The value's status is judged before the add, so an element without its value does not enter
    // the tree. Once added, the element belongs to the tree and must not be freed on its own;
    // until then it is freed here.
    const ProError st = valueSet == PRO_TK_NO_ERROR ? ProElemtreeElementAdd(parent, nullptr, e) : valueSet;
    if (status) *status = st;
    if (st == PRO_TK_NO_ERROR) return e;
    ProElementFree(&e);
    return nullptr;
}

}  // namespace

// A failed query may not be trusted to leave id alone, so the fallback is returned instead of the
// local.
int EdgeIdOr(ProEdge edge, int fallback) {
    int id = 0;
    return ProEdgeIdGet(edge, &id) == PRO_TK_NO_ERROR ? id : fallback;
}

// A compound has no value of its own, so the value status passed on is a plain success and only
// the allocation or the add can fail.
ProElement AddCheckedCompound(ProElement parent, int id, ProError* status) {
    ProElement e = AllocChecked(parent, id, true, status);
    return e ? AttachChecked(parent, e, PRO_TK_NO_ERROR, status) : nullptr;
}

// The value is set while the arguments of AttachChecked are evaluated, that is, before the element
// joins the tree. The other valued steps below work the same way.
ProElement AddCheckedInt(ProElement parent, int id, int value, ProError* status) {
    ProElement e = AllocChecked(parent, id, true, status);
    return e ? AttachChecked(parent, e, ProElementIntegerSet(e, value), status) : nullptr;
}

ProElement AddCheckedDouble(ProElement parent, int id, double value, ProError* status) {
    ProElement e = AllocChecked(parent, id, true, status);
    return e ? AttachChecked(parent, e, ProElementDoubleSet(e, value), status) : nullptr;
}

// Only a null pointer is refused; an empty string is a value like any other, which
// AddCheckedFeatureName relies on for names that do not convert.
ProElement AddCheckedWstring(ProElement parent, int id, const ProCharType* value, ProError* status) {
    ProElement e = AllocChecked(parent, id, value != nullptr, status);
    return e ? AttachChecked(parent, e, ProElementWstringSet(e, value), status) : nullptr;
}

ProElement AddCheckedReference(ProElement parent, int id, ProReference ref, ProError* status) {
    ProElement e = AllocChecked(parent, id, ref != nullptr, status);
    return e ? AttachChecked(parent, e, ProElementReferenceSet(e, ref), status) : nullptr;
}

ProElement AddCheckedCollection(ProElement parent, int id, ProCollection collection, ProError* status) {
    ProElement e = AllocChecked(parent, id, collection != nullptr, status);
    return e ? AttachChecked(parent, e, ProElementCollectionSet(e, collection), status) : nullptr;
}

// Overwrites value.parent with the result even on failure. After a compound succeeds, the next
// call with the same spec nests inside it; after a failure the parent is null, and the next call
// answers PRO_TK_BAD_INPUTS unless the caller has put a parent back.
ProError AddValueElement(ElementValueSpec& value) {
    ProError status = PRO_TK_NO_ERROR;
    if (value.kind == 1) value.parent = AddCheckedInt(value.parent, value.elemId, value.intValue, &status);
    else if (value.kind == 2) value.parent = AddCheckedDouble(value.parent, value.elemId, value.doubleValue, &status);
    else value.parent = AddCheckedCompound(value.parent, value.elemId, &status);
    return status;
}

void AddIntElementChild(ProElement parent, int elementId, int value) { AddCheckedInt(parent, elementId, value); }

// *out keeps its old value when the step fails, so callers must go by the returned bool or preset
// it.
bool AddCompoundElementChild(ProElement parent, int elementId, ProElement* out) {
    ProElement e = AddCheckedCompound(parent, elementId);
    if (e && out) *out = e;
    return e != nullptr;
}

// Passes true for hasValue so that a null ref gets through, and gives AttachChecked a success
// whatever the reference set answered. That is the difference from AddCheckedReference, which
// would free the element in both cases.
ProElement AddReferenceSlot(ProElement parent, int id, ProReference ref, ProError* status) {
    ProElement e = AllocChecked(parent, id, true, status);
    if (!e) return nullptr;
    ProElementReferenceSet(e, ref);
    return AttachChecked(parent, e, PRO_TK_NO_ERROR, status);
}

// Any lookup failure leads to the add, not just not-found. A null root fails both ways and ends as
// PRO_TK_BAD_INPUTS from the add.
ProElement RootChildOrAdded(ProElement root, int id, ProError* status) {
    ProElement e = nullptr;
    if (zelto::ElementAtPath(root, {id}, &e) == PRO_TK_NO_ERROR) {
        if (status) *status = PRO_TK_NO_ERROR;
        return e;
    }
    return AddCheckedCompound(root, id, status);
}

// The conversion's answer is not needed: on failure it leaves wide empty, and the name element is
// added with that. The bool reports the add alone.
bool AddCheckedFeatureName(ProElement root, const std::string& name, const char* tag) {
    ProName wide{};
    ToProNameOrEmpty(name, wide, tag);
    return AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, wide);
}

ProSelection ModelSelectionOf(ProMdl model) {
    ProModelitem modelItem{};
    ProSelection selection = nullptr;
    // The order matters: the selection is allocated from modelItem, so it is tried only once the
    // model item has been filled in. A selection handed out along with a failing status is freed
    // before null is returned.
    if (ProMdlToModelitem(model, &modelItem) != PRO_TK_NO_ERROR ||
        ProSelectionAlloc(nullptr, &modelItem, &selection) != PRO_TK_NO_ERROR || !selection) {
        if (selection) ProSelectionFree(&selection);
        return nullptr;
    }
    return selection;
}

// True means that creation was attempted, not that it succeeded, so the caller must read *status
// as well. On false, *status and *feature are untouched. The tree stays the caller's to free.
bool CreatePartFeature(ProMdl part, ProElement tree, const char* tag, const std::string& nodeId, bool logStatus,
                       ProFeature* feature, ProError* status) {
    ProSelection modelSelection = ModelSelectionOf(part);
    if (!modelSelection) return false;
    int* options = IntArrayOf(PRO_FEAT_CR_NO_OPTS);
    // Zeroed first, so a list the host leaves alone is logged as empty by DumpFeatureErrorList.
    ProErrorlist errors{};
    *status = ProFeatureWithoptionsCreate(modelSelection, tree, options, PRO_REGEN_NO_RESOLVE_MODE, feature, &errors);
    if (logStatus)
        ZLOG_INFO("[%s] ProFeatureWithoptionsCreate=%d id=%s", tag, static_cast<int>(*status), nodeId.c_str());
    DumpFeatureErrorList(errors, tag, nodeId);
    FreeIntArray(options);
    ProSelectionFree(&modelSelection);
    return true;
}

ProError DeleteFeatureById(ProSolid solid, int featureId) {
    int* ids = IntArrayOf(featureId);
    int* deleteOptions = IntArrayOf(0);
    ProError deleted = PRO_TK_GENERAL_ERROR;
    // Both arrays are needed for the call; if either is missing the deletion is skipped and
    // PRO_TK_GENERAL_ERROR stands. FreeIntArray accepts null, so one clean-up serves both cases.
    if (ids && deleteOptions)
        deleted = ProFeatureWithoptionsDelete(solid, ids, deleteOptions, PRO_REGEN_NO_RESOLVE_MODE);
    FreeIntArray(ids);
    FreeIntArray(deleteOptions);
    return deleted;
}

namespace {

// Shared frame of the two collectors: allocates an empty toolkit array of handles, lets visit fill
// it, and passes it to the caller on success. The array goes to visit by address because growing
// it may change where it lies. If the visit fails, what was gathered is freed and *out is nulled;
// if the allocation fails, *out is left as it was.
template <typename Handle, typename Visit>
ProError CollectVisited(Handle** out, Visit visit) {
    if (!out) return PRO_TK_BAD_ARGUMENT;
    ProArray array = nullptr;
    ProError s = ProArrayAlloc(0, sizeof(void*), 1, &array);
    if (s != PRO_TK_NO_ERROR) return s;
    s = visit(&array);
    if (s != PRO_TK_NO_ERROR) {
        ProArrayFree(&array);
        *out = nullptr;
        return s;
    }
    *out = static_cast<Handle*>(array);
    return PRO_TK_NO_ERROR;
}

}  // namespace

// The array holds the edge handles in the order the host visits them. It is the caller's to free,
// but the edges themselves are not; VisitFaceEdges uses HeldArray for this.
ProError CollectContourEdges(ProSurface surface, ProContour contour, ProEdge** out) {
    return CollectVisited(
        out, [&](ProArray* array) { return ProContourEdgeVisit(surface, contour, ContourEdgeAction, nullptr, array); });
}

ProError CollectSurfaceContours(ProSurface surface, ProContour** out) {
    return CollectVisited(
        out, [&](ProArray* array) { return ProSurfaceContourVisit(surface, SurfaceContourAction, nullptr, array); });
}

// A loop whose edges cannot be read still counts and keeps its index. With three loops and the
// second unreadable, visit sees loops 0 and 2 and the answer is 3. The handles come from arrays
// freed here, so visit gets each edge by value and cannot stop the walk.
int VisitFaceEdges(ProSurface surface, const std::function<void(int loop, int index, ProEdge edge)>& visit) {
    HeldArray<ProContour> contours;
    if (CollectSurfaceContours(surface, contours.out()) != PRO_TK_NO_ERROR || !contours.get()) return -1;
    int loops = 0;
    ProArraySizeGet(contours.get(), &loops);
    for (int c = 0; c < loops; ++c) {
        // Declared inside the loop so that each loop's array is freed before the next one is
        // collected, also on continue.
        HeldArray<ProEdge> edges;
        if (CollectContourEdges(surface, contours.get()[c], edges.out()) != PRO_TK_NO_ERROR || !edges.get()) continue;
        int count = 0;
        ProArraySizeGet(edges.get(), &count);
        for (int e = 0; e < count; ++e) visit(c, e, edges.get()[e]);
    }
    return loops;
}

// The callback must be a plain function, so the lambda captures nothing and the address of visit
// travels through the data pointer. The cast away from const only satisfies the parameter type;
// the lambda casts it back before use.
void VisitSolidFaceEdges(ProSolid solid, const std::function<void(ProSurface face, ProEdge edge)>& visit) {
    ProSolidSurfaceVisit(
        solid,
        [](ProSurface surface, ProError, ProAppData data) -> ProError {
            const auto& each = *static_cast<const std::function<void(ProSurface, ProEdge)>*>(data);
            VisitFaceEdges(surface, [&](int, int, ProEdge edge) { each(surface, edge); });
            // Success is returned even if this face's loops could not be read, so one bad face
            // does not end the walk over the rest.
            return PRO_TK_NO_ERROR;
        },
        nullptr, const_cast<void*>(static_cast<const void*>(&visit)));
}

// Asks the host for the point's parameter t on the entity, evaluates the entity at t, and compares
// the distance between the two points with the tolerance. With a tolerance of 1e-6, a point 5e-7
// away is on the entity and one 0.001 away is not. Any failed host call answers false.
bool IsPointOnSectionEntity(ProSection section, int entityId, double x, double y) {
    double eps = 0.0;
    if (ProSectionEpsilonGet(section, &eps) != PRO_TK_NO_ERROR) eps = 1e-6;
    Pro2dPnt point = {x, y};
    double t = 0.0;
    if (ProSectionEntityParamEval(section, entityId, point, &t) != PRO_TK_NO_ERROR) return false;
    // Entity parameters run from 0 to 1 between its ends, so a t of 1.2 means the point lies past
    // the end, even if it is exactly in line.
    if (t < 0.0 || t > 1.0) return false;
    Pro2dPnt on = {0, 0};
    if (ProSectionEntityEval(section, entityId, t, on, nullptr, nullptr) != PRO_TK_NO_ERROR) return false;
    return std::sqrt((y - on[1]) * (y - on[1]) + (x - on[0]) * (x - on[0])) <= eps;
}

double NormalizeAngle2Pi(double angle) {
    const double twoPi = 2.0 * M_PI;
    // fmod keeps the sign of its first argument, so negative angles need one more turn: -π/2 stays
    // -π/2 here and becomes 3π/2 below. An angle of 5π comes out as about π and needs no
    // correction.
    double a = std::fmod(angle, twoPi);
    if (a < 0) a += twoPi;
    return a;
}

void ProReferenceDeleter::operator()(ProReference reference) const {
    if (reference) ProReferenceFree(reference);
}

// Answers a string literal in every case, also for unknown ids, so the result can go straight into
// a %s and needs no freeing.
const char* ElementIdName(int elemId) {
    // Only ids whose numbers the toolkit header gives; the blend family has none there yet.
    switch (elemId) {
        case PRO_E_REV_ANGLE: return "PRO_E_REV_ANGLE";
        case PRO_E_FEATURE_TREE: return "PRO_E_FEATURE_TREE";
        case PRO_E_FEATURE_TYPE: return "PRO_E_FEATURE_TYPE";
        case PRO_E_FEATURE_FORM: return "PRO_E_FEATURE_FORM";
        case PRO_E_STD_DIRECTION: return "PRO_E_STD_DIRECTION";
        case PRO_E_REV_ANGLE_FROM: return "PRO_E_REV_ANGLE_FROM";
        case PRO_E_REV_ANGLE_TO: return "PRO_E_REV_ANGLE_TO";
        case PRO_E_REV_ANGLE_FROM_TYPE: return "PRO_E_REV_ANGLE_FROM_TYPE";
        case PRO_E_REV_ANGLE_TO_TYPE: return "PRO_E_REV_ANGLE_TO_TYPE";
        case PRO_E_REV_ANGLE_TO_VAL: return "PRO_E_REV_ANGLE_TO_VAL";
        case PRO_E_STD_SECTION: return "PRO_E_STD_SECTION";
        case PRO_E_STD_SEC_SETUP_PLANE: return "PRO_E_STD_SEC_SETUP_PLANE";
        case PRO_E_STD_SEC_PLANE: return "PRO_E_STD_SEC_PLANE";
        case PRO_E_STD_SEC_PLANE_VIEW_DIR: return "PRO_E_STD_SEC_PLANE_VIEW_DIR";
        case PRO_E_STD_SEC_PLANE_ORIENT_DIR: return "PRO_E_STD_SEC_PLANE_ORIENT_DIR";
        case PRO_E_SKETCHER: return "PRO_E_SKETCHER";
        case PRO_E_STD_MATRLSIDE: return "PRO_E_STD_MATRLSIDE";
        case PRO_E_CURVE_TYPE: return "PRO_E_CURVE_TYPE";
        case PRO_E_STD_EXT_DEPTH: return "PRO_E_STD_EXT_DEPTH";
        case PRO_E_STD_SEC_METHOD: return "PRO_E_STD_SEC_METHOD";
        case PRO_E_STD_SEC_SELECT: return "PRO_E_STD_SEC_SELECT";
        case PRO_E_EXT_SURF_CUT_SOLID_TYPE: return "PRO_E_EXT_SURF_CUT_SOLID_TYPE";
        case PRO_E_STD_FEATURE_NAME: return "PRO_E_STD_FEATURE_NAME";
        case PRO_E_REMOVE_MATERIAL: return "PRO_E_REMOVE_MATERIAL";
        case PRO_E_STD_CURVE_COLLECTION_APPL: return "PRO_E_STD_CURVE_COLLECTION_APPL";
        case PRO_E_SEC_USE_SKETCH: return "PRO_E_SEC_USE_SKETCH";
        case PRO_E_FEAT_FORM_IS_THIN: return "PRO_E_FEAT_FORM_IS_THIN";
        case PRO_E_REVOLVE_AXIS: return "PRO_E_REVOLVE_AXIS";
        case PRO_E_REVOLVE_AXIS_OPT: return "PRO_E_REVOLVE_AXIS_OPT";
        default: return "(未收录的元素 id)";
    }
}

// Matches on literal numbers, so an entry must agree with the toolkit constant it names; 949 is
// the type CheckFeatureIsDatumCurve tests for as PRO_FEAT_CURVE. The text is for log lines only
// and, with its added notes, is not fit for comparing.
const char* FeatureTypeName(int featureType) {
    switch (featureType) {
        case 0: return "PRO_FEAT_FIRST_FEAT";
        case 911: return "PRO_FEAT_HOLE";
        case 913: return "PRO_FEAT_ROUND";
        case 914: return "PRO_FEAT_CHAMFER";
        case 916: return "PRO_FEAT_CUT";
        case 917: return "PRO_FEAT_PROTRUSION";
        case 923: return "PRO_FEAT_DATUM(基准面)";
        case 925: return "PRO_FEAT_UDF";
        case 926: return "PRO_FEAT_DATUM_AXIS(基准轴)";
        case 927: return "PRO_FEAT_DRAFT";
        case 928: return "PRO_FEAT_SHELL";
        case 931: return "PRO_FEAT_DATUM_POINT(基准点)";
        case 942: return "PRO_FEAT_DATUM_SURF";
        case 946: return "PRO_FEAT_DATUM_QUILT";
        case 949: return "PRO_FEAT_CURVE(草绘基准曲线)";
        case 979: return "PRO_FEAT_CSYS(坐标系)";
        default: return "(未收录的特征类型)";
    }
}

void DumpFeatureErrorList(const ProErrorlist& errors, const char* tag, const std::string& nodeId) {
    if (!tag) tag = "feat";
    if (errors.error_number >= 1) {
        // The host's count may exceed the fixed array, so the loop is capped at
        // PRO_MAX_FEATURE_ERRORS while the heading line still shows the full number.
        const int count = errors.error_number < PRO_MAX_FEATURE_ERRORS ? errors.error_number : PRO_MAX_FEATURE_ERRORS;
        ZLOG_ERROR("[%s] errorList 共 %d 条 id=%s：", tag, errors.error_number, nodeId.c_str());
        for (int i = 0; i < count; ++i) {
            const ProItemerror& e = errors.error_list[i];
            ZLOG_ERROR("[%s]   #%d 元素 id=%d(%s) err_item_type=%d error=%d", tag, i, e.err_item_id,
                       ElementIdName(e.err_item_id), e.err_item_type, e.error);
        }
        return;
    }
    ZLOG_INFO("[%s] errorList 为空（error_number=%d）id=%s", tag, errors.error_number, nodeId.c_str());
}

// Goes from the model's principal unit system to its length unit and then to that unit's name,
// which is parsed into a known unit. For a model in inches the factor is 25.4, so a length of 2 in
// the model is 50.8 mm.
bool ModelMillimetresPerUnit(ProMdl model, double* mmPerUnit) {
    ProUnitsystem system{};
    ProUnititem unit{};
    if (!model || ProMdlPrincipalunitsystemGet(model, &system) != PRO_TK_NO_ERROR ||
        ProUnitsystemUnitGet(&system, PRO_UNITTYPE_LENGTH, &unit) != PRO_TK_NO_ERROR)
        return false;
    const LengthUnit parsed = ParseLengthUnit(WideCStrToUtf8(unit.name));
    // An unknown unit name is a failure and not a default of millimetres, since a guessed factor
    // would scale every length wrongly.
    if (parsed == kLengthUnknown) return false;
    *mmPerUnit = LengthUnitToMm(parsed);
    return true;
}

// Must be freed with FreeIntArray and not with delete, since the memory comes from the toolkit's
// array allocator.
int* IntArrayOf(int value) {
    int* array = nullptr;
    if (ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&array)) != PRO_TK_NO_ERROR || !array)
        return nullptr;
    array[0] = value;
    return array;
}

// Takes the pointer by reference and nulls it, so a second call on the same variable does nothing.
void FreeIntArray(int*& array) {
    if (array) ProArrayFree(reinterpret_cast<ProArray*>(&array));
    array = nullptr;
}
