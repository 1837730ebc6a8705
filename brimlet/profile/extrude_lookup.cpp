/*
 * Lookups that pull extrude data out of three sources: element trees of built features, the sketch
 * matrices and axis references of the document, and control files on disk. The direction, normal
 * and origin lookups share g_v2doc, with featureDataMap and CustomAxisRegistry as additional
 * sources, so these must be filled before the calls. Failure is reported through the return value,
 * and the single-value and vector getters leave their output untouched then. The face picker
 * instead works as a visitor that gathers its best candidate in the caller's SupportFacePick.
 */
#include "brimlet/profile/extrude_lookup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "brimlet/core/export_common.h"
#include "brimlet/core/section_tree.h"
#include "brimlet/core/unit_binding.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/sketch_geom.h"
#include "common/v2_doc.h"
#include "platform/win32/win32.h"

using nlohmann::json;

namespace zelto {

namespace {

bool IsNumber(const json& v) { return v.is_number(); }

// Reads three consecutive numbers of a flat 16-element matrix, starting at index first, which must
// not exceed 13. All three are checked before any is copied, so out is never half written.
bool MatrixVector(const json* node, int first, double out[3]) {
    if (!node || !node->is_object()) return false;
    const json* m = V2FindMember(*node, "matrix");
    if (!m || !m->is_array() || m->size() < 16) return false;
    for (int i = 0; i < 3; ++i)
        if (!IsNumber((*m)[first + i])) return false;
    for (int i = 0; i < 3; ++i) out[i] = (*m)[first + i].get<double>();
    return true;
}

bool PresenceSwitchOff(const char* fileName) { return ControlFile(fileName, ControlPathForm::CurrentDirWhenEmpty); }

}  // namespace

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

// Success means only that the tree could be read. An element that is absent or unreadable just
// clears its has flag, so callers must test the flag before using the value.
ProError ReadSideElements(ProFeature* feature, const SideElementIds& ids, SideElementsReadBack* out) {
    ProElement tree = nullptr;
    const ProError st = ProFeatureElemtreeExtract(feature, nullptr, 0, &tree);
    // A success status without a tree is turned into a general error, so PRO_TK_NO_ERROR
    // guarantees that the has flags were set.
    if (st != PRO_TK_NO_ERROR || !tree) return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    const int fromType[3] = {ids.compound, ids.from, ids.fromType};
    const int fromValue[3] = {ids.compound, ids.from, ids.fromValue};
    const int toType[3] = {ids.compound, ids.to, ids.toType};
    const int toValue[3] = {ids.compound, ids.to, ids.toValue};
    out->hasFromType = ElementIntAtPath(tree, fromType, 3, &out->fromType);
    out->hasToType = ElementIntAtPath(tree, toType, 3, &out->toType);
    out->hasFromValue = ElementDoubleAtPath(tree, fromValue, 3, &out->fromValue);
    out->hasToValue = ElementDoubleAtPath(tree, toValue, 3, &out->toValue);
    // The extracted tree belongs to this function; the values are already copied out.
    ProElementFree(&tree);
    return PRO_TK_NO_ERROR;
}

// The tolerance grows with the magnitudes, and the +1 keeps it from vanishing near zero. For 100
// written and 100.0000001 read, the difference 1e-7 is below 201e-9, so they agree.
bool ReadBackAgrees(double written, double read) {
    return std::fabs(read - written) <= (std::fabs(written) + std::fabs(read) + 1) * 1e-9;
}

bool ResolveExtrudeDirectionRef(const json& value, const std::string& label, double direction[3], std::string* error) {
    ResolvedAxis axis;
    std::string why;
    if (ResolveAxisRef(g_v2doc, value, &axis, label + ".direction", &why) != kAxisResolved) {
        if (error) *error = why;
        return false;
    }
    for (int i = 0; i < 3; ++i) direction[i] = axis.direction[i];
    // A named axis may carry its own source direction, which then replaces the resolved one. The
    // reference must still resolve first, so a registry entry alone is not enough.
    if (value.is_string()) {
        auto it = CustomAxisRegistry.find(value.get<std::string>());
        if (it != CustomAxisRegistry.end() && it->second.hasSourceDirection)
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
    // Elements 8 to 10 of the stored matrix serve as the normal when the document yields none;
    // they are normalized because the matrix may be scaled.
    auto it = featureDataMap.find(sketchId);
    if (it == featureDataMap.end()) return false;
    double v[3];
    if (!MatrixVector(&it->second, 8, v)) return false;
    if (!NormalizeVec3(v)) return false;
    for (int i = 0; i < 3; ++i) normal[i] = v[i];
    return true;
}

// The stored feature data is consulted only when the document index has no node for the id. The
// origin is elements 12 to 14, scaled to millimetres: with a factor of 1000, 0.05 becomes 50.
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

// Every path returns PRO_TK_NO_ERROR, so one unreadable or unsuitable surface does not end the
// visit. The result is in pick once the visit is over.
ProError PickFaceBySupportGeometry(ProSurface surface, ProError, ProAppData data) {
    SupportFacePick& pick = *static_cast<SupportFacePick*>(data);
    const TopoFaceSelector& sel = pick.selector;
    const Vec3& p = sel.pointOnFace;
    ProGeomitemdata* gd = nullptr;
    if (ProSurfaceDataGet(surface, &gd) != PRO_TK_NO_ERROR || !gd) return PRO_TK_NO_ERROR;
    bool match = false;
    if (const ProSurfacedata* s = gd->p_surface_data) {
        double a[3] = {s->e3[0], s->e3[1], s->e3[2]};
        const double rel[3] = {p[0] - s->origin[0], p[1] - s->origin[1], p[2] - s->origin[2]};
        if (s->type == PRO_SRF_CYL && (sel.type.empty() || sel.type == "cylinder") && NormalizeVec3(a)) {
            // Removing the part along the axis leaves the radial offset. With the axis on Z
            // through the origin, point (3, 4, 7) gives along 7, offset (3, 4, 0) and distance 5,
            // which matches radius 5.
            const double along = rel[0] * a[0] + rel[1] * a[1] + rel[2] * a[2];
            double off[3];
            for (int i = 0; i < 3; ++i) off[i] = rel[i] - along * a[i];
            const double dist = std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]);
            const double r = s->radius1;
            match = std::fabs(dist - r) < 0.01;
            // The absolute value accepts an axis pointing the opposite way; 0.999 allows about 2.5
            // degrees of tilt.
            if (match && sel.hasAxisDir)
                match = std::fabs(a[0] * sel.axisDir[0] + a[1] * sel.axisDir[1] + a[2] * sel.axisDir[2]) > 0.999;
            // The tolerance is 0.1 percent but at least 0.01: radius 50 allows 0.05, radius 5
            // allows 0.01.
            if (match && sel.hasRadius && sel.radius > 0)
                match = std::fabs(r - sel.radius) < std::max(sel.radius * 0.001, 0.01);
        } else if (s->type == PRO_SRF_PLANE && (sel.type.empty() || sel.type == "plane") && NormalizeVec3(a)) {
            const double dot = a[0] * sel.normal[0] + a[1] * sel.normal[1] + a[2] * sel.normal[2];
            // Either normal sense is accepted, and the point must lie within 0.01 of the unbounded
            // plane, so several coplanar faces can match.
            match = std::fabs(dot) > 0.999 && std::fabs(rel[0] * a[0] + rel[1] * a[1] + rel[2] * a[2]) < 0.01;
        }
    }
    // Freed before the early return so that both outcomes release it; s must not be used after
    // this.
    ProGeomitemdataFree(&gd);
    if (!match) return PRO_TK_NO_ERROR;
    // Stays in place when the evaluation fails, so such a face can still be picked, yet gives way
    // to a later match with a smaller measured distance.
    double distance = 1e9;
    Pro3dPnt point = {p[0], p[1], p[2]};
    ProUvParam uv;
    Pro3dPnt q;
    ProVector d1[2], d2[3], n;
    if (ProSurfaceParamEval(pick.solid, surface, point, uv) == PRO_TK_NO_ERROR &&
        ProSurfaceXyzdataEval(surface, uv, q, d1, d2, n) == PRO_TK_NO_ERROR)
        distance =
            std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
    // The strict comparison keeps the first face visited when distances tie.
    if (!pick.bestSurface || pick.bestDistance > distance) {
        pick.bestSurface = surface;
        pick.bestDistance = distance;
    }
    return PRO_TK_NO_ERROR;
}

bool IsDanglingRetryEnabled() { return !PresenceSwitchOff(controlfiles::kNoDanglingRetry); }
bool IsThroughAllDepthTypeEnabled() { return !PresenceSwitchOff(controlfiles::kNoDepthtypeThroughall); }
bool IsOpenSectionFlipEnabled() { return !PresenceSwitchOff(controlfiles::kNoOpenSectionFlip); }

// Gives 0 when the file cannot be opened, does not start with an integer, or holds a value outside
// 1 to 3; a 7, for example, counts as no override.
int ReadMaterialSideOverride() {
    FILE* f = _fsopen(ControlFilePath(controlfiles::kMatrlside, ControlPathForm::CurrentDirWhenEmpty).c_str(), "r",
                      _SH_DENYNO);
    if (!f) return 0;
    int v = 0;
    if (std::fscanf(f, "%d", &v) != 1) v = 0;
    std::fclose(f);
    return (v >= 1 && v <= 3) ? v : 0;
}

}  // namespace zelto
