/*
 * Helpers that the export builders share: file and path handling, model names, the look-up of
 * earlier features, element-tree steps, geometry collection and diagnostic text. They keep no
 * state between calls; callers pass in the model, the registry or the parent element. For the
 * checked tree steps, AllocChecked makes an element, the caller sets its value, and AttachChecked
 * hands it to the parent or frees it. The collectors run a host visit whose action appends each
 * handle to a ProArray that the caller then owns. Failures come back as false, a null handle or a
 * ProError.
 */
#include "brimlet/export_util.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "brimlet/export_common.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/win32/win32.h"

using nlohmann::json;

namespace {

const char kQ[] = "\"";

// Counts UTF-16 units rather than bytes, the measure CheckModelNameLength compares with its limit:
// "é" is two bytes but one unit, an emoji four bytes and two units. Text the first conversion
// refuses is measured through the second.
std::size_t Utf16Length(const std::string& utf8) {
    std::u16string wide;
    if (TryUtf8ToWstring(utf8, &wide)) return wide.size();
    return Utf8ToWstring(utf8).size();
}

// A path that does not exist and a path to a plain file both give false.
bool IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True for "C:" but not for "C:\". The directory helpers use it to pass over the drive, which
// cannot be created.
bool IsBareDrive(const std::string& s) { return s.size() == 2 && s[1] == ':'; }

void PushBoolWarning(const std::string& nodeId, const std::string& creoType, const std::string& reason) {
    PushFeatureWarning(nodeId, creoType, reason);
}

// data is the address of the array handle, not the handle itself, because adding an object may
// move the array. A failed add is returned to the visit and ends it.
ProError AppendVisitedItem(void* item, ProAppData data) {
    ProArray* array = static_cast<ProArray*>(data);
    return ProArrayObjectAdd(array, PRO_VALUE_UNUSED, 1, &item);
}

ProError ContourEdgeAction(ProEdge edge, ProError, ProAppData data) { return AppendVisitedItem(edge, data); }
ProError SurfaceContourAction(ProContour contour, ProError, ProAppData data) {
    return AppendVisitedItem(contour, data);
}

struct FirstAxisState {
    int id = 0;
};

// An axis whose state cannot be read is treated as active; only one reported inactive is passed
// over.
ProError FirstActiveAxisAction(ProGeomitem* item, ProError, ProAppData data) {
    if (!item) return PRO_TK_NO_ERROR;
    ProBoolean inactive = PRO_B_FALSE;
    if (ProGeomitemIsInactive(item, &inactive) == PRO_TK_NO_ERROR && inactive) return PRO_TK_NO_ERROR;
    static_cast<FirstAxisState*>(data)->id = item->id;
    return PRO_TK_E_FOUND;  // stop at the first active axis
}

}  // namespace

// Works depth first and returns how many members went. Nulls that are array elements stay, so the
// positions of the others do not shift: {"a":null,"b":[null,{"c":null}]} becomes {"b":[null,{}]}
// and gives 2.
std::size_t StripNullMembers(json& value) {
    std::size_t removed = 0;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (it->is_null()) {
                // erase returns the following member, so only the other branch advances the
                // iterator.
                it = value.erase(it);
                ++removed;
            } else {
                removed += StripNullMembers(*it);
                ++it;
            }
        }
    } else if (value.is_array()) {
        for (json& element : value) removed += StripNullMembers(element);
    }
    return removed;
}

// Writes *out only when at least one byte was read. On a failure or an empty file the old content
// stays, so a caller that must tell these apart should pass in an empty string.
void ReadWholeFile(std::string path, std::string* out) {
    if (!out) return;
    std::u16string wide;
    if (!TryUtf8ToWstring(path, &wide)) {
        ZLOG_ERROR("输入路径不是合法 UTF-8，无法打开：%s", path.c_str());
        return;
    }
    // The sharing mode denies nothing, so other processes may go on reading and writing the file
    // meanwhile.
    FILE* f = _wfsopen(wide.c_str(), u"rb", _SH_DENYNO);
    if (!f) {
        ZLOG_ERROR("文件打开失败（不存在 / 无权限 / 被占用）：%s", path.c_str());
        return;
    }
    std::string text;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            text.resize(static_cast<std::size_t>(size));
            // The second resize cuts the text to the bytes that fread really delivered.
            text.resize(std::fread(&text[0], 1, text.size(), f));
        }
    }
    std::fclose(f);
    if (!text.empty()) *out = std::move(text);
}

std::string ReadRevTreeSkipFile() { return ReadControlTokens("zelto_rev_tree_skip.txt"); }

// The added commas make it match whole entries: "10,12" contains "12" but not "1". Blanks are not
// trimmed, so "10, 12" does not contain "12".
bool CommaListContains(const std::string& list, const std::string& token) {
    if (list.empty()) return false;
    return ("," + list + ",").find("," + token + ",") != std::string::npos;
}

// Cuts at the first dot, not the last, so a version number goes along with the extension:
// "C:\out\gear.prt.3" gives "gear", and "a.b.prt" gives "a". A name that begins with a dot is left
// whole.
std::string ModelNameFromPath(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

bool CheckModelNameLength(const std::string& path, const std::string& label, std::string* error) {
    const std::string name = ModelNameFromPath(path);
    const std::size_t n = Utf16Length(name);
    // The limit itself is still allowed.
    if (n <= kModelNameMax) return true;
    // snprintf cuts a longer message to the buffer and still terminates it.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "%s 名称过长：\"%s\" 共 %zu 个字符，Creo 模型名上限为 %zu 个字符（PRO_NAME_SIZE-1）。超限时 Creo "
                  "无法按此名打开模型，最终会产出一个只有模板、没有任何几何的空 .prt。请缩短名称后重试。",
                  label.c_str(), name.c_str(), n, kModelNameMax);
    if (error) *error = buffer;
    ZLOG_ERROR("%s", buffer);
    return false;
}

// With failIfExists false, an existing target is overwritten.
bool CopyTemplateFile(const std::string& source, const std::string& target, bool failIfExists) {
    std::u16string src, dst;
    if (!TryUtf8ToWstring(source, &src) || !TryUtf8ToWstring(target, &dst)) {
        ZLOG_ERROR("复制模板：路径不是合法 UTF-8（src=%s dst=%s）", source.c_str(), target.c_str());
        return false;
    }
    if (!CopyFileW(src.c_str(), dst.c_str(), failIfExists ? 1 : 0)) {
        // Read before the log call, which could itself change the thread's last error.
        const unsigned long code = GetLastError();
        ZLOG_ERROR("复制模板失败 GetLastError=%lu：%s -> %s", code, source.c_str(), target.c_str());
        return false;
    }
    return true;
}

bool EnsureDirectory(const std::string& folder) {
    if (folder.empty()) return false;
    std::u16string wide;
    if (!TryUtf8ToWstring(folder, &wide)) {
        ZLOG_ERROR("输出目录不是合法 UTF-8：%s", folder.c_str());
        return false;
    }
    if (IsFolder(wide)) return true;
    // Runs up to i == size so that the last component is handled without a trailing separator. For
    // "C:\a\b" the prefixes are "C:" (passed over), "C:\a" and "C:\a\b", so parents are made
    // before children.
    for (std::size_t i = 0; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '\\' && folder[i] != '/') continue;
        const std::string prefix = folder.substr(0, i);
        if (prefix.empty() || IsBareDrive(prefix)) continue;
        std::u16string part;
        if (!TryUtf8ToWstring(prefix, &part)) continue;
        // Failures are expected here: another process may have made it, or a parent may not be creatable.
        if (!IsFolder(part)) CreateDirectoryW(part.c_str(), nullptr);
    }
    // The end state alone decides, whatever the single creations returned.
    return IsFolder(wide);
}

bool EnsureParentDirectory(const std::string& filePath) {
    if (filePath.empty()) return false;
    const std::size_t slash = filePath.find_last_of("\\/");
    // Where no folder has to be made the answer is true: "part.prt", "\part.prt" and "C:\part.prt"
    // all return without touching the disk.
    if (slash == std::string::npos) return true;
    const std::string folder = filePath.substr(0, slash);
    if (folder.empty() || IsBareDrive(folder)) return true;
    return EnsureDirectory(folder);
}

// False means the node is to be dropped. An empty boolType is refused like any unknown value, so a
// default has to be filled in before the call. "common" has its own message because it is a known
// value that is not carried out on this path.
bool CheckBoolType(const std::string& boolType, const std::string& creoType, const std::string& nodeId) {
    if (boolType == "new" || boolType == "add" || boolType == "remove") return true;
    const std::string c = creoType.empty() ? std::string("bool") : creoType;
    if (boolType == "common") {
        PushBoolWarning(nodeId, c,
                        std::string("boolType=") + kQ + boolType + kQ +
                            "（布尔求交）这一条没有做：它所在的实体没能走通" + kQ + "整条建成临时零件再求交" + kQ +
                            "那条路（具体原因见同一次导出里 creoType=boolCommon 的那条告警，或日志中的 [bool] "
                            "行）。本节点【整条没有建出来】—— 它要交的那个实体会原样留在模型里，不会被切");
        ZLOG_ERROR("[%s] boolType=\"%s\"（求交）在这里没有落地 —— 放弃本节点 id=%s。求交本身可行（PRO_FEAT_GEN_MERGE + "
                   "PRO_GEN_MERGE_INT_MATERIAL），是体隔离那条路弃权或失败了，原因见日志里的 [bool] 行。★ "
                   "这里【刻意不退化成加材料】：那样会造出多余实体且一路无报错，比缺一个特征危险得多。",
                   c.c_str(), boolType.c_str(), nodeId.c_str());
        return false;
    }
    PushBoolWarning(nodeId, c,
                    std::string("boolType=") + kQ + boolType + kQ +
                        " 不是已知取值（合法值：new/add/remove/common），本节点整条没有建出来");
    ZLOG_ERROR("[%s] boolType=\"%s\" 不是已知取值 —— 放弃本节点 id=%s。合法取值见 common/zelto_schema 的 kBool*：new "
               "/ add / remove / common。",
               c.c_str(), boolType.c_str(), nodeId.c_str());
    return false;
}

// After a failed conversion the buffer holds an empty name, so it can still be passed on as a
// terminated string; the return value tells this from a real name.
bool ToProNameOrEmpty(const std::string& text, ProCharType* out, const char* tag) {
    if (!out) return false;
    std::string error;
    if (Utf8ToProName(text, out, &error)) return true;
    out[0] = 0;
    ZLOG_WARN("[%s] 名称转换失败，已置空：%s（原值：%s）", tag ? tag : "name", error.c_str(), text.c_str());
    return false;
}

// Tries the registered feature id first and the name second. *out is reset before the first
// attempt and after each failed look-up, so a failure does not leave a half-filled handle. A
// failed name look-up returns the host's own status; a name that cannot be converted, or no usable
// key at all, returns PRO_TK_E_NOT_FOUND.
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
        // A registered id that no longer resolves is not final: control falls through to the
        // look-up by name.
        ZLOG_ERROR("[%s] 按 featId 找回前序特征失败 nodeId=%s featId=%d ProModelitemInit=%d，改试按名字找", tag,
                   nodeId.c_str(), it->second, s);
        *out = ProFeature{};
    }
    if (!name.empty()) {
        ProName wide;
        if (!ToProNameOrEmpty(name, wide, tag)) return PRO_TK_E_NOT_FOUND;
        const ProError s = ProModelitemByNameInit(model, PRO_FEATURE, wide, out);
        if (s == PRO_TK_NO_ERROR) {
            ZLOG_INFO("[%s] 按名字找回前序特征 nodeId=%s name=%s", tag, nodeId.c_str(), name.c_str());
            return PRO_TK_NO_ERROR;
        }
        *out = ProFeature{};
        ZLOG_ERROR("[%s] 按名字找回前序特征失败 nodeId=%s name=%s ProModelitemByNameInit=%d（-4=PRO_TK_E_NOT_FOUND）—— "
                   "很可能是名字含 '.' 被 Creo 拒收、特征其实叫默认名",
                   tag, nodeId.c_str(), name.c_str(), s);
        return s;
    }
    ZLOG_ERROR("[%s] 前序特征既没有登记 featId、名字也是空的 nodeId=%s —— 该节点无法引用前序特征", tag,
               nodeId.c_str());
    return PRO_TK_E_NOT_FOUND;
}

// Gives 0 when no active axis was met. The visit's status is not used, since stopping at a hit
// ends it with PRO_TK_E_FOUND rather than PRO_TK_NO_ERROR.
int FirstActiveAxisIdOfFeature(ProFeature* feature) {
    FirstAxisState state;
    ProFeatureGeomitemVisit(feature, PRO_AXIS, FirstActiveAxisAction, nullptr, &state);
    return state.id;
}

// Diagnostic only: it looks up an axis by the feature's name and compares its id with the axis
// just built. Nothing is changed or returned.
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
    ZLOG_INFO("[%s] 基准轴：axis_feature.id=%d 自带 PRO_AXIS geomId=%d；按名字(axisName=%s)找到的 id=%d（-1=没找到）nodeId=%s",
              tag, axisFeature ? axisFeature->id : -1, builtAxisId, nameText.c_str(), found, nodeId.c_str());
    // -1 means no axis was found by that name, which is not a mismatch. Built 41 and found 17
    // would be one and is logged as an error.
    if (found != -1 && found != builtAxisId)
        ZLOG_ERROR("[%s] ★ 按名字找到的轴(id=%d)与刚建的那根(id=%d)【不是同一根】nodeId=%s —— 原来的按名查找拿错了轴", tag,
                   found, builtAxisId, nodeId.c_str());
}

// An id alone does not tell the kind of feature, so the type is read back from the model. A handle
// or type that cannot be read gives false just as a different type does; the log line tells the
// three apart.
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

// Adds a made element under the parent; frees it when the value could not be set or the add failed.
ProElement AttachChecked(ProElement parent, ProElement e, bool valueSet) {
    // After a successful add the tree owns the element. The returned handle serves for adding
    // children and must not be freed by the caller.
    if (valueSet && ProElemtreeElementAdd(parent, nullptr, e) == PRO_TK_NO_ERROR) return e;
    ProElementFree(&e);
    return nullptr;
}

ProElement AllocChecked(ProElement parent, int id) {
    ProElement e = nullptr;
    // A null parent is accepted and yields null. When a compound could not be made, the steps
    // meant to go under it therefore do nothing instead of reaching the toolkit with a null
    // parent.
    if (!parent || ProElementAlloc(id, &e) != PRO_TK_NO_ERROR) return nullptr;
    return e;
}

}  // namespace

// A compound carries no value of its own, so the value counts as set. The result can be the parent
// of further elements.
ProElement AddCheckedCompound(ProElement parent, int id) {
    ProElement e = AllocChecked(parent, id);
    return e ? AttachChecked(parent, e, true) : nullptr;
}

bool AddCheckedInt(ProElement parent, int id, int value) {
    ProElement e = AllocChecked(parent, id);
    // The value is set while the arguments are evaluated, that is, before AttachChecked adds the
    // element to the tree.
    return e && AttachChecked(parent, e, ProElementIntegerSet(e, value) == PRO_TK_NO_ERROR);
}

bool AddCheckedDouble(ProElement parent, int id, double value) {
    ProElement e = AllocChecked(parent, id);
    return e && AttachChecked(parent, e, ProElementDoubleSet(e, value) == PRO_TK_NO_ERROR);
}

bool AddCheckedReference(ProElement parent, int id, ProReference ref) {
    // A null reference makes no element at all, and the result is false.
    ProElement e = ref ? AllocChecked(parent, id) : nullptr;
    return e && AttachChecked(parent, e, ProElementReferenceSet(e, ref) == PRO_TK_NO_ERROR);
}

// Kind 1 sets the integer and kind 2 the double; with another kind the element is added without a
// value, as a compound needs.
ProError AddValueElement(ElementValueSpec& spec) {
    ProElement element = nullptr;
    const ProError alloc = ProElementAlloc(spec.elemId, &element);
    if (alloc != PRO_TK_NO_ERROR) return alloc;
    if (spec.kind == 1)
        ProElementIntegerSet(element, spec.intValue);
    else if (spec.kind == 2)
        ProElementDoubleSet(element, spec.doubleValue);
    const ProError add = ProElemtreeElementAdd(spec.parent, nullptr, element);
    // The spec now points at the new element, so a second call with the same spec nests one level
    // deeper. To add a sibling, the caller has to put the old parent back first.
    spec.parent = element;
    return add;
}

namespace {

// Common body of the two collectors. On success the caller owns the array and frees it with
// ProArrayFree. If the visit ends with another status, the array is freed and *out is null, so
// partial results are not handed out; if the array cannot be allocated, *out is left as it was.
template <typename Handle, typename Visit>
ProError CollectVisited(Handle** out, Visit visit) {
    if (!out) return PRO_TK_BAD_ARGUMENT;
    ProArray array = nullptr;
    // The array holds the handles themselves, which are pointers; the element size must agree with
    // what AppendVisitedItem adds.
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

ProError CollectContourEdges(ProSurface surface, ProContour contour, ProEdge** out) {
    return CollectVisited(out, [&](ProArray* array) {
        return ProContourEdgeVisit(surface, contour, ContourEdgeAction, nullptr, array);
    });
}

ProError CollectSurfaceContours(ProSurface surface, ProContour** out) {
    return CollectVisited(out, [&](ProArray* array) {
        return ProSurfaceContourVisit(surface, SurfaceContourAction, nullptr, array);
    });
}

// Maps the point to a parameter on the entity, evaluates the entity there and compares the
// distance with the section's tolerance. On a line from (0,0) to (10,0), the point (5,0.1) would
// come back as (5,0); the distance 0.1 is above a tolerance of 1e-6, so it is not on the line.
bool IsPointOnSectionEntity(ProSection section, int entityId, double x, double y) {
    double eps = 0.0;
    // Without a readable section tolerance, 1e-6 takes its place.
    if (ProSectionEpsilonGet(section, &eps) != PRO_TK_NO_ERROR) eps = 1e-6;
    Pro2dPnt point = {x, y};
    double t = 0.0;
    if (ProSectionEntityParamEval(section, entityId, point, &t) != PRO_TK_NO_ERROR) return false;
    // A parameter outside 0 to 1 lies beyond the entity's ends, so the point does not count even
    // if it is on the extended curve.
    if (t < 0.0 || t > 1.0) return false;
    Pro2dPnt on = {0, 0};
    if (ProSectionEntityEval(section, entityId, t, on, nullptr, nullptr) != PRO_TK_NO_ERROR) return false;
    return std::sqrt((y - on[1]) * (y - on[1]) + (x - on[0]) * (x - on[0])) <= eps;
}

// fmod keeps the sign of its input, hence the added turn for negatives: -π/2 becomes 3π/2, and 5π
// becomes π. Nothing is snapped, so an angle just below a full turn stays near 2π and does not
// become 0.
double NormalizeAngle2Pi(double angle) {
    const double twoPi = 2.0 * M_PI;
    double a = std::fmod(angle, twoPi);
    if (a < 0) a += twoPi;
    return a;
}

void ProReferenceDeleter::operator()(ProReference reference) const {
    if (reference) ProReferenceFree(reference);
}

// Unknown ids get a fixed text instead of null, so the result can go straight into a %s.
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

// Like ElementIdName, it returns a literal for any number, so log calls need no null test.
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
        // The reported number may exceed the fixed array, so the loop is capped at
        // PRO_MAX_FEATURE_ERRORS, while the line below still logs the full number.
        const int count = errors.error_number < PRO_MAX_FEATURE_ERRORS ? errors.error_number : PRO_MAX_FEATURE_ERRORS;
        ZLOG_ERROR("[%s] errorList 共 %d 条 id=%s：", tag, errors.error_number, nodeId.c_str());
        for (int i = 0; i < count; ++i) {
            const ProItemerror& e = errors.error_list[i];
            ZLOG_ERROR("[%s]   #%d 元素 id=%d(%s) err_item_type=%d error=%d", tag, i, e.err_item_id,
                       ElementIdName(e.err_item_id), e.err_item_type, e.error);
        }
        return;
    }
    // An empty list is logged as well, which tells it apart from a dump that did not run.
    ZLOG_INFO("[%s] errorList 为空（error_number=%d）id=%s", tag, errors.error_number, nodeId.c_str());
}

// Makes a ProArray with one element, for calls that take an array even for a single value. The
// caller owns it and gives it back through FreeIntArray; null means the allocation failed.
int* IntArrayOf(int value) {
    int* array = nullptr;
    if (ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&array)) != PRO_TK_NO_ERROR || !array)
        return nullptr;
    array[0] = value;
    return array;
}

// Takes the pointer by reference and clears it, so a second call, or one after a failed
// IntArrayOf, does nothing.
void FreeIntArray(int*& array) {
    if (array) ProArrayFree(reinterpret_cast<ProArray*>(&array));
    array = nullptr;
}
