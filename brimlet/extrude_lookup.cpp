/*
 * Helpers that read build inputs from three places: a Creo element tree, the parsed v2 document
 * with the engine's registries, and small control files on disk. The sketch and axis lookups ask
 * g_v2doc before they fall back to featureDataMap or CustomAxisRegistry, so these must be filled
 * before a lookup runs. ResolveExtrudeDirectionRef builds on ResolveBuilderAxis and may then swap
 * in the source direction of a custom axis. Failure comes back as false, a nonzero status or a
 * default value.
 */
#include "brimlet/extrude_lookup.h"

#include <cmath>
#include <cstdio>

#include "brimlet/export_common.h"
#include "brimlet/unit_binding.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/sketch_geom.h"
#include "common/v2_doc.h"
#include "platform/win32/win32.h"

using nlohmann::json;

namespace zelto {

namespace {

// Element ids run from the root downwards, at most four because the path items sit in a fixed
// array. Once the path is allocated *out is written whatever the outcome, null when the lookup
// failed; the two early returns leave it untouched.
ProError ElementAtPath(ProElement tree, const int* ids, int count, ProElement* out) {
    if (!tree || !ids || count <= 0 || count > 4) return PRO_TK_BAD_INPUTS;
    ProElempath path = nullptr;
    ProError st = ProElempathAlloc(&path);
    if (st != PRO_TK_NO_ERROR || !path) return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    ProElempathItem items[4];
    for (int i = 0; i < count; ++i) {
        items[i].type = PRO_ELEM_PATH_ITEM_TYPE_FEATID;
        items[i].path_item.elem_id = ids[i];
    }
    st = ProElempathDataSet(path, items, count);
    ProElement element = nullptr;
    if (st == PRO_TK_NO_ERROR) st = ProElemtreeElementGet(tree, path, &element);
    // Freed before the status is examined, so success and failure both release the path.
    ProElempathFree(&path);
    // A success without an element becomes "not found", so callers need to test the status alone.
    if (st == PRO_TK_NO_ERROR && !element) st = PRO_TK_E_NOT_FOUND;
    *out = element;
    return st;
}

bool IsNumber(const json& v) { return v.is_number(); }

// Reads three neighbouring numbers of a flat matrix of at least 16 entries: first = 8 takes
// entries 8 to 10, first = 12 takes 12 to 14. Only the array's size is checked, so first must stay
// within 0 to 13. All three are type-checked before the first write, so out keeps its old values
// on failure.
bool MatrixVector(const json* node, int first, double out[3]) {
    if (!node || !node->is_object()) return false;
    const json* m = V2FindMember(*node, "matrix");
    if (!m || !m->is_array() || m->size() < 16) return false;
    for (int i = 0; i < 3; ++i)
        if (!IsNumber((*m)[first + i])) return false;
    for (int i = 0; i < 3; ++i) out[i] = (*m)[first + i].get<double>();
    return true;
}

bool PresenceSwitchOff(const char* fileName) {
    return ControlFile(fileName, ControlPathForm::CurrentDirWhenEmpty);
}

}  // namespace

// *out is written on success only, so a caller may preload it with a default and ignore the
// result.
bool ElementIntAtPath(ProElement tree, const int* ids, int count, int* out) {
    ProElement e = nullptr;
    if (ElementAtPath(tree, ids, count, &e) != PRO_TK_NO_ERROR) return false;
    int v = 0;
    if (ProElementIntegerGet(e, nullptr, &v) != PRO_TK_NO_ERROR) return false;
    *out = v;
    return true;
}

bool ElementDoubleAtPath(ProElement tree, const int* ids, int count, double* out) {
    ProElement e = nullptr;
    if (ElementAtPath(tree, ids, count, &e) != PRO_TK_NO_ERROR) return false;
    double v = 0;
    if (ProElementDoubleGet(e, nullptr, &v) != PRO_TK_NO_ERROR) return false;
    *out = v;
    return true;
}

// The toolkit takes ids and options as ProArrays, hence two arrays of one element each. Returns
// the delete call's status, or -1 when an array cannot be allocated.
int DeleteFeatureById(ProSolid solid, int featureId) {
    int* ids = nullptr;
    int* opts = nullptr;
    if (ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&ids)) != PRO_TK_NO_ERROR || !ids) return -1;
    if (ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&opts)) != PRO_TK_NO_ERROR || !opts) {
        // The first array is already ours here, so it must go before the early return.
        ProArrayFree(reinterpret_cast<ProArray*>(&ids));
        return -1;
    }
    ids[0] = featureId;
    opts[0] = 0;
    const int st = ProFeatureWithoptionsDelete(solid, ids, opts, 128);
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
    return st;
}

// Returns 0 when resolved and 2 when not, with the reason filled if asked for. The order is axis
// literal, sketch entity id, custom axis id, so a sketch entity hides a custom axis of the same
// id.
int ResolveBuilderAxis(const json& value, const std::string& label, BuilderAxis* axis, std::string* reason) {
    *axis = BuilderAxis();
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return 2;
    };
    if (!value.is_string())
        return fail("这种 AxisRef 形式要靠引用解析器（TopoEdge / axisLine），本构建里还没有 —— " + label);
    const std::string s = value.get<std::string>();
    const double* dir = nullptr;
    static const double kX[3] = {1, 0, 0}, kY[3] = {0, 1, 0}, kZ[3] = {0, 0, 1};
    if (s == "x_axis") dir = kX;
    else if (s == "y_axis") dir = kY;
    else if (s == "z_axis") dir = kZ;
    // A literal sets the direction only; the point keeps the value BuilderAxis() gave it, although
    // hasPoint is set.
    if (dir) {
        axis->hasPoint = true;
        for (int i = 0; i < 3; ++i) axis->direction[i] = dir[i];
        return 0;
    }
    auto ent = g_v2doc.entityById.find(s);
    // An index entry without its sketch or entity pointer falls through to the custom axes, while
    // an entity that yields no axis fails at once.
    if (ent != g_v2doc.entityById.end() && ent->second.sketch && ent->second.entity) {
        Vec3 o{}, d{}, e{};
        bool hasEnd = false;
        std::string why;
        if (!SketchEntityAxis(g_v2doc, *ent->second.sketch, *ent->second.entity, o, d, &hasEnd, &e, &why))
            return fail("草图图元 id \"" + s + "\" 不能作为 AxisRef —— " + why);
        axis->hasPoint = true;
        for (int i = 0; i < 3; ++i) {
            axis->point[i] = o[i];
            axis->direction[i] = d[i];
            axis->endPoint[i] = e[i];
        }
        // The end point is copied in either case, so readers must test hasEndPoint before using
        // it.
        axis->hasEndPoint = hasEnd;
        return 0;
    }
    auto custom = CustomAxisRegistry.find(s);
    if (custom != CustomAxisRegistry.end()) {
        axis->hasPoint = true;
        for (int i = 0; i < 3; ++i) {
            axis->point[i] = custom->second.origin[i];
            axis->direction[i] = custom->second.direction[i];
        }
        return 0;
    }
    return fail("AxisRef 是字符串但不是三个基准轴字面量之一，也不是草图 geometry id 或已建档的 customAxis id（\"" + s +
                "\"）");
}

bool ResolveExtrudeDirectionRef(const json& value, const std::string& label, double direction[3],
                                std::string* error) {
    BuilderAxis axis;
    std::string why;
    if (ResolveBuilderAxis(value, label + ".direction", &axis, &why) != 0) {
        if (error) *error = why;
        return false;
    }
    for (int i = 0; i < 3; ++i) direction[i] = axis.direction[i];
    if (value.is_string()) {
        auto it = CustomAxisRegistry.find(value.get<std::string>());
        // A custom axis that carries a source direction gives that instead of its stored one. The
        // entityById test keeps the precedence above: if the id named a sketch entity, the
        // direction came from the sketch and must stay.
        if (it != CustomAxisRegistry.end() && it->second.hasSourceDirection &&
            g_v2doc.entityById.find(value.get<std::string>()) == g_v2doc.entityById.end())
            for (int i = 0; i < 3; ++i) direction[i] = it->second.sourceDirection[i];
    }
    return true;
}

bool SketchNormalWithFallback(const std::string& sketchId, double normal[3]) {
    Vec3 n{};
    if (SketchNormalBySketchId(g_v2doc, sketchId, n)) {
        for (int i = 0; i < 3; ++i) normal[i] = n[i];
        return true;
    }
    // Without a normal from the v2 document, matrix entries 8 to 10 of the stored feature data
    // serve, normalized first.
    auto it = featureDataMap.find(sketchId);
    if (it == featureDataMap.end()) return false;
    double v[3];
    if (!MatrixVector(&it->second, 8, v)) return false;
    if (!NormalizeVec3(v)) return false;
    for (int i = 0; i < 3; ++i) normal[i] = v[i];
    return true;
}

// The v2 index decides which node is read: if it has the sketch but the node lacks a usable
// matrix, featureDataMap is not tried. Matrix entries 12 to 14 are scaled to millimetres, so with
// a factor of 10 an entry of 2.5 becomes 25.
bool SketchOriginWithFallback(const std::string& sketchId, double origin[3]) {
    const json* node = nullptr;
    auto idx = g_v2doc.featureIndex.find(sketchId);
    if (idx != g_v2doc.featureIndex.end() && idx->second) node = idx->second;
    else {
        auto it = featureDataMap.find(sketchId);
        if (it != featureDataMap.end()) node = &it->second;
    }
    double v[3];
    if (!MatrixVector(node, 12, v)) return false;
    const double k = V2LengthToMm();
    for (int i = 0; i < 3; ++i) origin[i] = v[i] * k;
    return true;
}

bool JsonArrayStringAt(const json& object, const std::string& key, size_t index, std::string* out) {
    if (!object.is_object()) return false;
    const json* arr = JsonFindField(object, key);
    if (!arr || !arr->is_array() || arr->size() <= index || !(*arr)[index].is_string()) return false;
    *out = (*arr)[index].get<std::string>();
    return true;
}

// Only a real JSON boolean counts; 1 or "true" gives the fallback.
bool JsonBoolOr(const json& object, const std::string& key, bool fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

// These three are on by default and go off when ControlFile answers true for the named file.
bool IsDanglingRetryEnabled() { return !PresenceSwitchOff("zelto_no_dangling_retry.txt"); }
bool IsThroughAllDepthTypeEnabled() { return !PresenceSwitchOff("zelto_no_depthtype_throughall.txt"); }
bool IsOpenSectionFlipEnabled() { return !PresenceSwitchOff("zelto_no_open_section_flip.txt"); }

// Opened with sharing allowed, so another process may hold the file open meanwhile. Only 1 to 3
// pass: a missing file, text that is no number, or a 7 all give 0.
int ReadMaterialSideOverride() {
    FILE* f = _fsopen(ControlFilePath("zelto_matrlside.txt", ControlPathForm::CurrentDirWhenEmpty).c_str(), "r",
                      _SH_DENYNO);
    if (!f) return 0;
    int v = 0;
    if (std::fscanf(f, "%d", &v) != 1) v = 0;
    std::fclose(f);
    return (v >= 1 && v <= 3) ? v : 0;
}

}  // namespace zelto
