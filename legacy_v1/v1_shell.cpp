// The v1 shell builder: the solid hollowed to a thickness, with the opening faces named by the feature that
// made them, a direction and, when given, a point on the face.
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_extrude.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "legacy_v1/v1_number.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

// Input and result of one face search: V1BuildShell fills in the direction, the part and the
// optional point, and V1ShellFaceVisit appends the matches. The lists only grow, so each opening
// entry needs a fresh query.
struct V1ShellFaceQuery {
    std::vector<ProModelitem> normalFaces;
    // Points against the face's outward normal, that is, into the material; its length does not
    // matter.
    double vDir[3] = {0, 0, 0};
    ProMdl part = nullptr;
    bool hasLoc = false;
    double loc[3] = {0, 0, 0};
    double tolerance = 1e-4;
    // Runs parallel to locDistances: the same index means the same face.
    std::vector<ProModelitem> locFaces;
    std::vector<double> locDistances;
};

double Length(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Tests one surface of the feature by two criteria: its direction at the middle, and whether the
// given point lies on it. A face that cannot be evaluated answers PRO_TK_NO_ERROR, because another
// status would end the visit and lose the faces after it.
ProError V1ShellFaceVisit(ProGeomitem* item, ProError, ProAppData data) {
    V1ShellFaceQuery& q = *static_cast<V1ShellFaceQuery*>(data);
    ProSurface surface = nullptr;
    const ProError st = ProGeomitemToSurface(item, &surface);
    if (st != PRO_TK_NO_ERROR) return st;
    ProGeomitemdata* geometry = nullptr;
    if (ProSurfaceDataGet(surface, &geometry) != PRO_TK_NO_ERROR || !geometry || !geometry->p_surface_data)
        return PRO_TK_NO_ERROR;
    // The middle of the parameter range, so u from 0 to 10 is sampled at 5. On a curved face the
    // normal there stands for the whole face.
    ProUvParam centre = {(geometry->p_surface_data->uv_min[0] + geometry->p_surface_data->uv_max[0]) / 2,
                         (geometry->p_surface_data->uv_min[1] + geometry->p_surface_data->uv_max[1]) / 2};
    // The surface's own normal turned to the face's side: a reversed face looks the other way.
    const double orient = geometry->p_surface_data->orient == -1 ? -1.0 : 1.0;
    // Both values needed from the geometry data have been copied by now, so the later returns have
    // nothing to free.
    ProGeomitemdataFree(&geometry);
    Pro3dPnt point;
    ProVector d1[2], d2[3], normal;
    if (ProSurfaceXyzdataEval(surface, centre, point, d1, d2, normal) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    const double nl = Length(normal);
    if (nl < 1e-6) return PRO_TK_NO_ERROR;
    // The direction is normalised first: how long the document wrote it does not decide which faces face it.
    const double vl0 = Length(q.vDir);
    // The cosine between vDir and the reversed outward normal. Normal (0,0,1), orient 1 and vDir
    // (0,0,-5) give 5 / (1 * 5) = 1, a match; a zero vDir gives 0 and matches nothing.
    const double against =
        vl0 > 1e-12 ? -orient * (normal[0] * q.vDir[0] + normal[1] * q.vDir[1] + normal[2] * q.vDir[2]) / (nl * vl0)
                    : 0;
    // 0.99 allows a deviation of about 8 degrees.
    if (against > 0.99) q.normalFaces.push_back(*item);
    if (!q.hasLoc) return PRO_TK_NO_ERROR;
    Pro3dPnt loc = {q.loc[0], q.loc[1], q.loc[2]};
    ProUvParam uv;
    // The point is turned into surface parameters and evaluated back, so the gap between the
    // result and loc tells how far loc lies off the surface.
    if (ProSurfaceParamEval(q.part, surface, loc, uv) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    Pro3dPnt p;
    ProVector m;
    if (ProSurfaceXyzdataEval(surface, uv, p, d1, d2, m) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    const double gap[3] = {p[0] - q.loc[0], p[1] - q.loc[1], p[2] - q.loc[2]};
    const double distance = Length(gap);
    const double ml = Length(m), vl = Length(q.vDir);
    // The absolute value accepts a normal along vDir or against it, so orient is not needed here,
    // unlike in the test above.
    const double alignment =
        ml > 1e-12 && vl > 1e-12 ? std::fabs(m[0] * q.vDir[0] + m[1] * q.vDir[1] + m[2] * q.vDir[2]) / (ml * vl) : 0;
    int inside = 0;
    // A surface extends beyond its trimmed face, so closeness alone is not enough: the parameters
    // must also fall inside the contours. A point exactly on an edge does not count as inside.
    const bool onFace =
        ProSurfaceUvpntVerify(q.part, surface, uv, &inside) == PRO_TK_NO_ERROR && inside == PRO_UV_INSIDE;
    if (distance <= q.tolerance && alignment > 0.99 && onFace) {
        q.locFaces.push_back(*item);
        q.locDistances.push_back(distance);
    }
    return PRO_TK_NO_ERROR;
}

// The opening faces as the tree's removed surfaces; false when a step failed (the tree is then not created).
bool AddOpenings(ProElement root, const std::vector<ProModelitem>& faces) {
    // Owns the selections until the function ends; the array below holds only their handles.
    std::vector<HeldSelection> selections;
    HeldArray<ProSelection> array;
    HeldArray<ProReference> references;
    bool ok = ProArrayAlloc(0, sizeof(ProSelection), 1, reinterpret_cast<ProArray*>(array.out())) == PRO_TK_NO_ERROR;
    for (std::size_t k = 0; ok && k < faces.size(); ++k) {
        ProModelitem face = faces[k];
        ProSelection selection = nullptr;
        ok = ProSelectionAlloc(nullptr, &face, &selection) == PRO_TK_NO_ERROR;
        // Ownership is taken before the array add, so the selection is freed even when that add
        // fails.
        if (ok) selections.emplace_back(selection);
        ok = ok && ProArrayObjectAdd(array.address(), PRO_VALUE_UNUSED, 1, &selection) == PRO_TK_NO_ERROR;
    }
    ok = ok && ProSelectionarrayToReferences(array.get(), references.out()) == PRO_TK_NO_ERROR;
    std::vector<HeldReference> heldReferences;  // the element takes its own copies
    if (ok) {
        int n = 0;
        ProArraySizeGet(references.get(), &n);
        for (int k = 0; k < n; ++k) heldReferences.emplace_back(references.get()[k]);
    }
    ProElement rawRemoved = nullptr;
    ok = ok && ProElementAlloc(PRO_E_SHELL_SRF, &rawRemoved) == PRO_TK_NO_ERROR;
    // Held until the tree has accepted the element, so a failure on the way frees it here; after
    // success the holder must let go, or it would be freed twice.
    HeldElement removed(rawRemoved);
    ok = ok && ProElementReferencesSet(removed.get(), references.get()) == PRO_TK_NO_ERROR &&
         ProElemtreeElementAdd(root, nullptr, removed.get()) == PRO_TK_NO_ERROR;
    if (ok) removed.release();  // the tree owns it now
    return ok;
}

}  // namespace

// Collects the opening faces entry by entry, drops repeats and creates the shell from one element
// tree. An entry whose feature cannot be found is skipped and the shell is still built with the
// others, while a failure in AddOpenings abandons it.
void V1BuildShell(nlohmann::json& node, ProMdl* part) {
    const std::string id = node.at("id").get<std::string>();
    const std::string name = V1SanitiseName(node.at("name").get<std::string>());
    const double thickness = V1Number(node, "thickness");
    const auto outwardIt = node.find("outward");
    const bool outward = outwardIt != node.end() && !outwardIt->is_null() && outwardIt->get<bool>();
    ProCharType wideName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, wideName);
    HeldElement root = NewFeatureTree();
    AddCheckedInt(root.get(), PRO_E_FEATURE_TYPE, PRO_FEAT_SHELL);
    AddCheckedWstring(root.get(), PRO_E_STD_FEATURE_NAME, wideName);
    AddCheckedDouble(root.get(), PRO_E_SHELL_THICK, thickness);
    AddCheckedInt(root.get(), PRO_E_SHELL_DIRECTION, outward ? -1 : 1);

    std::vector<ProModelitem> openings;
    const auto entries = node.find("shellFaces");
    if (entries != node.end() && entries->is_array()) {
        for (const nlohmann::json& entry : *entries) {
            const std::string featureId = entry.at("featureId").get<std::string>();
            const nlohmann::json& v = entry.at("vDir");
            V1ShellFaceQuery q;
            q.vDir[0] = V1Number(v, "x");
            q.vDir[1] = V1Number(v, "y");
            q.vDir[2] = V1Number(v, "z");
            q.part = *part;
            // Without a readable loc the visitor applies the direction test alone.
            q.hasLoc = entry.is_object() && entry.contains("loc") && V1ReadPointXyz(entry["loc"], q.loc);
            const auto named = g_v1FeatureNameMap.find(featureId);
            if (named == g_v1FeatureNameMap.end()) {
                V1Log("[shell] ★ 开口面引用的特征不在 featureMap 里 featureId=%s —— 这一条开口面跳过 id=%s",
                      featureId.c_str(), id.c_str());
                continue;
            }
            ProCharType wide[PRO_NAME_SIZE] = {};
            V1ToWideName(named->second, wide);
            ProFeature feature{};
            const ProError found = ProModelitemByNameInit(*part, PRO_FEATURE, wide, &feature);
            if (found != PRO_TK_NO_ERROR) {
                V1Log("[shell] ★ 按名字找不到开口面所属特征 ProModelitemByNameInit=%d name=%s —— 这一条跳过 id=%s",
                      found, named->second.c_str(), id.c_str());
                continue;
            }
            ProFeatureGeomitemVisit(&feature, PRO_SURFACE, &V1ShellFaceVisit, nullptr, &q);
            // With no face matched by point, every face that passed the direction test is opened,
            // which can be several or none.
            if (q.locFaces.empty()) {
                openings.insert(openings.end(), q.normalFaces.begin(), q.normalFaces.end());
                V1Log(
                    "[shell] ★ loc%s 不落在该特征任何一张（法向平行的）面上 —— 退回旧的法向判据，收 %d 张 featureId=%s",
                    q.hasLoc ? "" : "（缺失）", static_cast<int>(q.normalFaces.size()), featureId.c_str());
            } else {
                // Several faces can hold the point within the tolerance, and only the nearest is
                // opened. On a tie the earlier one stays: distances 3e-5, 1e-5, 1e-5 choose index
                // 1.
                std::size_t best = 0;
                for (std::size_t k = 1; k < q.locFaces.size(); ++k)
                    if (q.locDistances[k] < q.locDistances[best]) best = k;
                openings.push_back(q.locFaces[best]);
                V1Log(
                    "[shell] 开口面按点选中 surfId=%d（含 loc 的面 %d 张，距离 %.3e；旧法向判据会收 %d 张）featureId=%s",
                    q.locFaces[best].id, static_cast<int>(q.locFaces.size()), q.locDistances[best],
                    static_cast<int>(q.normalFaces.size()), featureId.c_str());
            }
        }
    }
    // Two entries can lead to the same surface; type and id together identify it, and the first
    // occurrence keeps its place.
    std::vector<ProModelitem> unique;
    for (const ProModelitem& face : openings) {
        bool seen = false;
        for (const ProModelitem& u : unique) seen = seen || (u.type == face.type && u.id == face.id);
        if (!seen) unique.push_back(face);
    }
    // With no openings the removed-surfaces element is left out and the feature is still created.
    if (!unique.empty() && !AddOpenings(root.get(), unique)) return;
    V1CreateRecordedFeature(*part, root.get(), id, "shell");
}
