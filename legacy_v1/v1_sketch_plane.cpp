// Sketch plane selection: a template datum plane the sketch lies on, else one offset from the first parallel
// template plane (made once per plane and offset), else a plane through three datum points of the frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_datum.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_sketch_plane.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

std::string Utf8Of(const std::u16string& wide) { return V1WideToUtf8(wide.c_str()); }

// The result buffer must hold PRO_NAME_SIZE characters. A longer name is cut to leave room for the
// closing zero.
void CopyName(const std::u16string& name, ProCharType* result) {
    const std::size_t n = std::min<std::size_t>(name.size(), PRO_NAME_SIZE - 1);
    std::copy(name.begin(), name.begin() + static_cast<long>(n), result);
    result[n] = 0;
}

// Reads a plane surface into a record; false for a surface that is not a named plane.
bool ReadPlane(ProGeomitem* item, V1TemplatePlane& out) {
    ProSurface surface = nullptr;
    if (ProGeomitemToSurface(item, &surface) != PRO_TK_NO_ERROR) return false;
    ProGeomitemdata* data = nullptr;
    if (ProSurfaceDataGet(surface, &data) != PRO_TK_NO_ERROR || !data) return false;
    bool ok = false;
    const ProSurfacedata* s = data->p_surface_data;
    if (s && s->type == PRO_SRF_PLANE) {
        const double* n = s->e3;
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 1e-12) {
            // The normal is brought to length 1 so that d is a true distance: a point p lies on
            // the plane when normal·p equals d. A direction of (0,0,2) through (1,1,5) gives the
            // normal (0,0,1) and d = 5.
            for (int k = 0; k < 3; ++k) out.normal[k] = n[k] / length;
            out.d = out.normal[0] * s->origin[0] + out.normal[1] * s->origin[1] + out.normal[2] * s->origin[2];
            ProCharType name[PRO_NAME_SIZE] = {};
            // A plane without a name is refused, because the sketch builder finds its plane again
            // by name.
            if (ProModelitemNameGet(item, name) == PRO_TK_NO_ERROR && name[0]) {
                out.name = name;
                out.item = *item;
                ok = true;
            }
        }
    }
    // The surface data belongs to this function once fetched, which is why the checks above set a
    // flag and fall through to this call instead of returning.
    ProGeomitemdataFree(&data);
    return ok;
}

// Returns success for surfaces that are not planes as well, so that the visit goes on to the next
// one.
ProError V1TemplatePlaneSurfaceVisit(ProGeomitem* item, ProError, ProAppData data) {
    V1TemplatePlane plane;
    if (ReadPlane(item, plane)) static_cast<std::vector<V1TemplatePlane>*>(data)->push_back(plane);
    return PRO_TK_NO_ERROR;
}

ProError V1TemplateDatumFeatureVisit(ProFeature* feature, ProError, ProAppData data) {
    int type = 0;
    if (ProFeatureTypeGet(feature, &type) == PRO_TK_NO_ERROR && type == PRO_FEAT_DATUM)
        ProFeatureGeomitemVisit(feature, PRO_SURFACE, &V1TemplatePlaneSurfaceVisit, nullptr, data);
    return PRO_TK_NO_ERROR;
}

// Finds the offset dimension by size, within 0.01 of the wanted value and ignoring sign, and
// writes the exact value back. For a wanted -12.3456789, a dimension of 12.35 becomes 12.3456789:
// the dimension keeps its own sign.
ProError V1ExactOffsetDimension(ProDimension* dimension, ProError, ProAppData data) {
    const double wanted = *static_cast<double*>(data);
    double value = 0;
    if (ProDimensionValueGet(dimension, &value) == PRO_TK_NO_ERROR &&
        std::fabs(std::fabs(value) - std::fabs(wanted)) < 0.01) {
        // The decimals are raised before the value is written, so that the dimension has room for
        // its digits.
        ProDimensionDecimalsSet(dimension, 8);
        ProDimensionValueSet(dimension, value < 0 ? -std::fabs(wanted) : std::fabs(wanted));
    }
    return PRO_TK_NO_ERROR;
}

// The plane of a surface named `name`, read as the template planes are.
bool FindPlaneByName(ProMdl part, const ProCharType* name, V1TemplatePlane& out) {
    ProModelitem item{};
    if (ProModelitemByNameInit(part, PRO_SURFACE, name, &item) != PRO_TK_NO_ERROR) return false;
    return ReadPlane(&item, out);
}

}  // namespace

ProError V1CreateThreePointPlane(ProMdl part, ProSelection points[3], const ProCharType* name) {
    HeldElement root = NewFeatureTree();
    AddCheckedInt(root.get(), PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM);
    ProElement constraints = AddCheckedCompound(root.get(), PRO_E_DTMPLN_CONSTRAINTS);
    HeldReference references[3];
    for (int k = 0; k < 3; ++k) {
        ProReference reference = nullptr;
        if (points[k]) ProSelectionToReference(points[k], &reference);
        // Held outside the loop, since the tree's slots refer to the three references until the
        // feature is created.
        references[k].reset(reference);
        ProElement constraint = AddCheckedCompound(constraints, PRO_E_DTMPLN_CONSTRAINT);
        AddCheckedInt(constraint, PRO_E_DTMPLN_CONSTR_TYPE, PRO_DTMPLN_THRU);
        AddReferenceSlot(constraint, PRO_E_DTMPLN_CONSTR_REF, reference);
    }
    ProFeature feature{};
    ProErrorlist errors{};
    const ProError st = V1CreateFeature(part, root.get(), &feature, &errors);
    if (name && name[0]) ProModelitemNameSet(&feature, name);
    return st;
}

// Has to run before the first sketch looks for a plane. Datum planes present at this moment count
// as template planes, so a call after sketches were built would take in their planes too. The
// offset cache is emptied because its entries refer to planes of the earlier list.
void V1CollectTemplatePlanes(ProMdl part) {
    g_v1TemplatePlanes.clear();
    g_v1OffsetPlaneCache.clear();
    g_v1TemplateFeatureIds.clear();
    ProSolidFeatVisit(part, &V1CollectTemplateFeatureId, nullptr, &g_v1TemplateFeatureIds);
    ProSolidFeatVisit(part, &V1TemplateDatumFeatureVisit, nullptr, &g_v1TemplatePlanes);
    for (const V1TemplatePlane& plane : g_v1TemplatePlanes)
        V1Log("[plane] 模板基准面 %s 法向 (%.3f, %.3f, %.3f) d=%.6f", Utf8Of(plane.name).c_str(), plane.normal[0],
              plane.normal[1], plane.normal[2], plane.d);
}

ProError V1CreateOffsetPlane(ProMdl part, const V1TemplatePlane& plane, double offset, const ProCharType* name,
                             ProFeature* feature) {
    HeldElement root = NewFeatureTree();
    ProSelection rawSelection = nullptr;
    HeldReference reference(V1ReferenceOf(plane.item, &rawSelection));
    HeldSelection planeSelection(rawSelection);
    AddCheckedInt(root.get(), PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM);
    ProElement constraint =
        AddCheckedCompound(AddCheckedCompound(root.get(), PRO_E_DTMPLN_CONSTRAINTS), PRO_E_DTMPLN_CONSTRAINT);
    AddCheckedInt(constraint, PRO_E_DTMPLN_CONSTR_TYPE, PRO_DTMPLN_OFFS);
    AddReferenceSlot(constraint, PRO_E_DTMPLN_CONSTR_REF, reference.get());
    AddCheckedDouble(constraint, PRO_E_DTMPLN_CONSTR_REF_OFFSET, offset);
    ProErrorlist errors{};
    const ProError st = V1CreateFeature(part, root.get(), feature, &errors);
    // The name is given once the feature exists; the caller then finds the new plane by it.
    if (st == PRO_TK_NO_ERROR && name && name[0]) ProModelitemNameSet(feature, name);
    return st;
}

bool V1PlaneFromTemplate(ProMdl part, const double normalIn[3], const double point[3], const std::string& name,
                         ProCharType* result) {
    const double length = std::sqrt(normalIn[0] * normalIn[0] + normalIn[1] * normalIn[1] + normalIn[2] * normalIn[2]);
    // A zero normal has no direction to compare, so the caller is sent to the three-point route.
    if (length < 1e-12) return false;
    const double normal[3] = {normalIn[0] / length, normalIn[1] / length, normalIn[2] / length};
    const V1TemplatePlane* base = nullptr;
    for (const V1TemplatePlane& plane : g_v1TemplatePlanes) {
        const double dot = normal[0] * plane.normal[0] + normal[1] * plane.normal[1] + normal[2] * plane.normal[2];
        // Takes planes facing either way, since the sketch's normal may oppose the template's. The
        // first match in list order becomes the base.
        if (std::fabs(std::fabs(dot) - 1) <= 1e-9) {
            base = &plane;
            break;
        }
    }
    if (!base) return false;
    // A copy, so the steps below do not depend on the list staying unchanged while features are
    // created.
    const V1TemplatePlane t = *base;
    // Signed distance of the sketch origin from the plane: with normal (0,0,1) and d = 5, the
    // origin (1,2,8) gives 3.
    const double dist = t.normal[0] * point[0] + t.normal[1] * point[1] + t.normal[2] * point[2] - t.d;
    if (std::fabs(dist) < 1e-5) {
        CopyName(t.name, result);
        V1Log("[plane] 草图 %s 落在模板基准面 %s 上，直接用它", name.c_str(), Utf8Of(t.name).c_str());
        return true;
    }
    // The key joins the base plane's name and the signed distance to nine decimals, so sketches at
    // the same height share one offset plane, while 3 and -3 stay apart.
    char offsetText[64];
    std::snprintf(offsetText, sizeof(offsetText), "%.9f", dist);
    const std::u16string key = t.name + u"|" + V1Utf8ToWide(offsetText);
    const auto cached = g_v1OffsetPlaneCache.find(key);
    if (cached != g_v1OffsetPlaneCache.end()) {
        CopyName(cached->second, result);
        return true;
    }
    V1ToWideName(name + "-平面", result);
    // The side on which the host puts a positive offset is not assumed: the plane is built,
    // measured against the sketch origin, and built again with the other sign if it missed.
    for (const double offset : {dist, -dist}) {
        ProFeature feature{};
        const ProError st = V1CreateOffsetPlane(part, t, offset, result, &feature);
        if (st != PRO_TK_NO_ERROR) {
            V1Log("[plane] ★ 相对 %s 偏移 %.6f 的基准面建不出来，退回三点定面", Utf8Of(t.name).c_str(), offset);
            // A refused feature ends the attempt at once; the other sign is tried just for a plane
            // that was built in the wrong place.
            return false;
        }
        double wanted = offset;
        ProFeatureDimensionVisit(&feature, &V1ExactOffsetDimension, nullptr, &wanted);
        // The corrected dimension moves the plane at regeneration, so this must come before the
        // plane is read and measured.
        ProSolidRegenerate(part, PRO_REGEN_NO_FLAGS);
        V1TemplatePlane made;
        if (FindPlaneByName(part, result, made)) {
            const double residue =
                made.normal[0] * point[0] + made.normal[1] * point[1] + made.normal[2] * point[2] - made.d;
            V1Log("[plane]   偏移 %.9f 建成后量得草图原点离新面 %.9f（法向 %.6f %.6f %.6f）", offset, residue,
                  made.normal[0], made.normal[1], made.normal[2]);
            // The tolerance grows with the distance: 2.5e-4 for an offset of 250, and 1e-6 for
            // offsets up to 1.
            if (std::fabs(residue) < std::max(std::fabs(dist), 1.0) * 1e-6) {
                g_v1OffsetPlaneCache[key] = result;
                V1Log("[plane] 草图 %s 用相对 %s 偏移 %.6f 的基准面 %s（不建基准点）", name.c_str(),
                      Utf8Of(t.name).c_str(), offset, V1WideToUtf8(result).c_str());
                return true;
            }
        }
        int id = feature.id;
        // The misplaced plane is removed before the next try, which uses the same name.
        ProFeatureDelete(part, &id, 1, nullptr, 0);
    }
    V1Log("[plane] ★ 偏移面两个方向都对不上草图平面，退回三点定面 %s", name.c_str());
    return false;
}

void V1SketchPlane(ProMdl* part, const nlohmann::json& frame, const std::string& name, ProCharType* result) {
    result[0] = 0;
    double m[16] = {};
    const std::size_t n = frame.size();
    // Entries up to index 14 are needed, the last being the origin's z. This throws before a
    // feature is made.
    if (n < 15) throw std::out_of_range("sketch matrix holds fewer than 15 numbers");
    for (std::size_t i = 0; i < n && i < 16; ++i) m[i] = frame.at(i).get<double>();
    const double normal[3] = {m[8], m[9], m[10]};
    const double origin[3] = {m[12], m[13], m[14]};
    if (V1PlaneFromTemplate(*part, normal, origin, name, result)) return;

    // The plane is fixed by the origin and two points 10 units out along the frame's x and y axes.
    const double p1[3] = {origin[0] + 10 * m[0], origin[1] + 10 * m[1], origin[2] + 10 * m[2]};
    const double p2[3] = {origin[0] + 10 * m[4], origin[1] + 10 * m[5], origin[2] + 10 * m[6]};
    char key[512];
    // The nine coordinates, to six decimals, are the key, so a later sketch on the same frame
    // takes the existing plane under the name of the first.
    std::snprintf(key, sizeof(key), "%f_%f_%f_%f_%f_%f_%f_%f_%f", origin[0], origin[1], origin[2], p1[0], p1[1], p1[2],
                  p2[0], p2[1], p2[2]);
    const auto cached = g_v1ThreePointPlaneCache.find(key);
    if (cached != g_v1ThreePointPlaneCache.end()) {
        V1ToWideName(cached->second, result);
        return;
    }
    // The template attempt may have left its intended name here. An empty result tells the caller
    // that there is no plane if the points below fail.
    result[0] = 0;
    ProFeature points[3] = {};
    const ProError s0 = V1CreateOffsetPoint(&points[0], part, origin[0], origin[1], origin[2], nullptr);
    const ProError s1 = V1CreateOffsetPoint(&points[1], part, p1[0], p1[1], p1[2], nullptr);
    const ProError s2 = V1CreateOffsetPoint(&points[2], part, p2[0], p2[1], p2[2], nullptr);
    if (s0 != PRO_TK_NO_ERROR || s1 != PRO_TK_NO_ERROR || s2 != PRO_TK_NO_ERROR) {
        V1Log("[sketch] ★ 三点定面的基准点没建出来（%d / %d / %d），草图 %s 没有平面", s0, s1, s2, name.c_str());
        return;
    }
    ProSelection selections[3] = {};
    for (int k = 0; k < 3; ++k) selections[k] = V1PointSelectionOf(*part, &points[k]);
    V1ToWideName(name + "-平面", result);
    V1CreateThreePointPlane(*part, selections, result);
    ProModelitem plane{};
    // Success is judged by finding the plane under its name, and just such a plane enters the
    // cache.
    if (ProModelitemByNameInit(*part, PRO_SURFACE, result, &plane) == PRO_TK_NO_ERROR) {
        g_v1ThreePointPlaneCache[key] = V1WideToUtf8(result);
    } else if (m[0] == 0 && m[1] == 1 && m[2] == 0 && m[4] == 0 && m[5] == 0 && m[6] == 1 && m[8] == 1 && m[9] == 0 &&
               m[10] == 0 && origin[0] == 0) {
        // Reached when the new plane cannot be found and the frame has x along world Y, y along
        // world Z and its origin at X = 0, where the plane named RIGHT is used instead. The copy
        // includes the array's closing zero.
        static constexpr char16_t kRight[] = u"RIGHT";
        std::copy(std::begin(kRight), std::end(kRight), result);
    }
    for (ProSelection& s : selections)
        if (s) ProSelectionFree(&s);
}
