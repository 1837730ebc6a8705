// The v1 sweep builder: profile sketches swept along the curves of a path sketch. The sweep is made
// incomplete with its trajectory first; the profiles' entities are then copied into its own section, mapped
// into that section's frame, and the feature is redefined.
#include <cmath>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/tk_element_path.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

const int kSweepSectionPlaced = 8388608;
const int kTrajectoryChained = 26;
const int kSweepAttributes = 128;

// The flag tells a vector that was read as (0,0,0) from one that was not read at all.
struct Known3 {
    bool known = false;
    double v[3] = {0, 0, 0};
};

// The sweep node's working values, set anew for every sweep node.
Known3 g_v1SweepProfileNormal;
// Mean of the profile's sketch points in model space; it decides at which end of the path the
// trajectory chain starts.
Known3 g_v1SweepProfileCentre;

// Maps profile section coordinates to sweep section coordinates: x' = a*x + b*y + tx and y' = c*x
// + d*y + ty. The defaults are the identity. mirrored is set when the determinant a*d - c*b is
// negative, which reverses the sense of rotation.
struct V1SectionTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    bool mirrored = false;
};

double Dot3(const double* p, const double* q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; }

// Adds a point only when both coordinates are numbers, so n counts exactly the points that are in
// the sums.
void V1AccumulateProfilePoint(const nlohmann::json& object, const char* kx, const char* ky, double& su, double& sv,
                              int& n) {
    const auto x = object.find(kx), y = object.find(ky);
    if (x == object.end() || y == object.end() || !x->is_number() || !y->is_number()) return;
    su += x->get<double>();
    sv += y->get<double>();
    ++n;
}

// Reads the matrix as rows of four: x axis at 0 to 2, y axis at 4 to 6, normal at 8 to 10, origin
// at 12 to 14. The normal needs 11 numbers and the centre 15 and at least one point, so the normal
// can be known while the centre is not. A matrix entry that is not a number throws when it is
// read.
void ProfileNormalAndCentre(const nlohmann::json& profile) {
    const auto m = profile.find("matrix");
    if (m == profile.end() || !m->is_array() || m->size() < 11) return;
    for (int k = 0; k < 3; ++k) g_v1SweepProfileNormal.v[k] = (*m)[static_cast<std::size_t>(8 + k)].get<double>();
    g_v1SweepProfileNormal.known = true;
    const auto geometries = profile.find("geometries");
    if (m->size() < 15 || geometries == profile.end() || !geometries->is_array()) return;
    double su = 0, sv = 0;
    int n = 0;
    for (const nlohmann::json& g : *geometries) {
        if (!g.is_object()) continue;
        // A centre object takes precedence over cx and cy, so a geometry that carries both forms
        // has its centre counted once.
        const auto center = g.find("center");
        if (center != g.end() && center->is_object()) V1AccumulateProfilePoint(*center, "x", "y", su, sv, n);
        else V1AccumulateProfilePoint(g, "cx", "cy", su, sv, n);
        V1AccumulateProfilePoint(g, "x1", "y1", su, sv, n);
        V1AccumulateProfilePoint(g, "x2", "y2", su, sv, n);
        const auto points = g.find("points");
        if (points != g.end() && points->is_array())
            for (const nlohmann::json& p : *points)
                if (p.is_object()) V1AccumulateProfilePoint(p, "x", "y", su, sv, n);
    }
    if (n == 0) return;
    // Plain mean of the collected points, not weighted by length. A line from (0,0) to (4,0) and a
    // circle centred at (2,3) give u = 6/3 = 2 and v = 3/3 = 1. With the axes along model x and y
    // and the origin at (10,0,0), the centre is (12,1,0).
    const double u = su / n, v = sv / n;
    for (int k = 0; k < 3; ++k)
        g_v1SweepProfileCentre.v[k] = (*m)[static_cast<std::size_t>(12 + k)].get<double>() +
                                      u * (*m)[static_cast<std::size_t>(k)].get<double>() +
                                      v * (*m)[static_cast<std::size_t>(4 + k)].get<double>();
    g_v1SweepProfileCentre.known = true;
}

// The selection of the sketch feature a sketch node id names, or null.
ProSelection SketchSelection(ProMdl part, const std::string& sketchId) {
    const auto named = g_v1SketchMap.find(sketchId);
    if (named == g_v1SketchMap.end()) return nullptr;
    ProCharType wide[PRO_NAME_SIZE] = {};
    V1ToWideName(named->second, wide);
    ProModelitem item{};
    if (ProModelitemByNameInit(part, PRO_FEATURE, wide, &item) != PRO_TK_NO_ERROR) return nullptr;
    // The caller owns the selection; V1BuildSweep puts it into a HeldSelection.
    ProSelection selection = nullptr;
    if (ProSelectionAlloc(nullptr, &item, &selection) != PRO_TK_NO_ERROR) return nullptr;
    return selection;
}

// Called for the curves of the path sketch; data is the address of the collection handle. An
// inactive curve, or one that cannot be referenced, is passed over with PRO_TK_NO_ERROR so that
// the visit goes on to the next.
ProError V1AddCurveToCollectionVisit(ProGeomitem* item, ProError, ProAppData data) {
    ProBoolean inactive = PRO_B_FALSE;
    ProGeomitemIsInactive(item, &inactive);
    if (inactive) return PRO_TK_NO_ERROR;
    ProSelection rawSelection = nullptr;
    if (ProSelectionAlloc(nullptr, item, &rawSelection) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    HeldSelection selection(rawSelection);
    ProReference rawReference = nullptr;
    const bool referenced = ProSelectionToReference(selection.get(), &rawReference) == PRO_TK_NO_ERROR;
    HeldReference reference(rawReference);
    ProCrvcollinstr instruction = nullptr;
    if (referenced && ProCrvcollinstrAlloc(PRO_CURVCOLL_ADD_ONE_INSTR, &instruction) == PRO_TK_NO_ERROR) {
        // The collection keeps its own copy of the instruction.
        if (ProCrvcollinstrReferenceAdd(instruction, reference.get()) == PRO_TK_NO_ERROR)
            ProCrvcollectionInstructionAdd(*static_cast<ProCollection*>(data), instruction);
        ProCrvcollinstrFree(instruction);
    }
    return PRO_TK_NO_ERROR;
}

// best is a squared distance, and curve stays 0 while no end point has been measured, which
// V1SweepTrajectory takes as nothing found.
struct NearestEnd {
    double best = 1e300;
    int curve = 0;
    int end = 0;  // 74 start, 75 end
};

// Compares both ends of a curve with the profile centre, which must be known before the visit
// starts. The comparison is strict, so of two equally near ends the one met first is kept.
ProError V1NearestCurveEndVisit(ProGeomitem* item, ProError, ProAppData data) {
    NearestEnd& nearest = *static_cast<NearestEnd*>(data);
    ProCurve curve = nullptr;
    int type = 0;
    if (ProGeomitemToCurve(item, &curve) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    if (ProCurveTypeGet(curve, &type) == PRO_TK_NO_ERROR && type == 41) return PRO_TK_NO_ERROR;
    // The loop index is also the curve parameter: 0 evaluates the start of the curve and 1 its
    // end.
    for (int end = 0; end < 2; ++end) {
        Pro3dPnt p;
        ProVector d1, d2;
        if (ProCurveXyzdataEval(curve, end, p, d1, d2) != PRO_TK_NO_ERROR) continue;
        const double gap[3] = {p[0] - g_v1SweepProfileCentre.v[0], p[1] - g_v1SweepProfileCentre.v[1],
                               p[2] - g_v1SweepProfileCentre.v[2]};
        // Squared lengths order the same way as lengths, so the root is taken only for the log: a
        // gap of (3,4,0) is kept as 25 and logged as 5.
        const double d = Dot3(gap, gap);
        if (d < nearest.best) {
            nearest.best = d;
            nearest.curve = item->id;
            nearest.end = end == 0 ? PRO_EDGE_START : PRO_EDGE_END;
        }
    }
    return PRO_TK_NO_ERROR;
}

// Fills the trajectories element with one trajectory made of the curves of the path sketch. The
// curves go into the collection first, then an instruction that fixes the chain's start, and the
// finished collection is added to the tree last.
ProError V1SweepTrajectory(ProElement trajectories, ProSelection path) {
    ProElement reference = AddCheckedCompound(AddCheckedCompound(trajectories, PRO_E_SWP_TRAJ), PRO_E_SWP_TRAJ_REF);
    if (!AddCheckedInt(reference, PRO_E_STD_SEC_METHOD, kTrajectoryChained)) return PRO_TK_GENERAL_ERROR;
    ProElement select = AddCheckedCompound(reference, PRO_E_STD_SEC_SELECT);
    if (!select) return PRO_TK_GENERAL_ERROR;
    ProFeature sketch{};
    ProError st = ProSelectionModelitemGet(path, &sketch);
    if (st != PRO_TK_NO_ERROR) return st;
    ProCollection collection = nullptr;
    st = ProCrvcollectionAlloc(&collection);
    if (st != PRO_TK_NO_ERROR) return st;
    HeldCollection heldCollection(collection);
    st = ProFeatureGeomitemVisit(&sketch, PRO_CURVE, &V1AddCurveToCollectionVisit, nullptr, &collection);
    if (st != PRO_TK_NO_ERROR) return st;
    // Without a profile centre no start instruction is added, and the host chooses the end at
    // which the chain begins.
    if (g_v1SweepProfileCentre.known) {
        NearestEnd nearest;
        ProFeatureGeomitemVisit(&sketch, PRO_CURVE, &V1NearestCurveEndVisit, nullptr, &nearest);
        if (nearest.curve != 0) {
            // A curve end is addressed as a model item: the end's type with the curve's own id and
            // the sketch's owner.
            ProModelitem end{nearest.end, nearest.curve, sketch.owner};
            ProSelection rawSelection = nullptr;
            ProReference rawEndReference = nullptr;
            ProCrvcollinstr instruction = nullptr;
            // A step runs only when the one before it succeeded, and the wrappers hold null for
            // what was not made. The outcome is logged and not returned, so a start that could not
            // be fixed leaves the trajectory with its curves.
            ProError chain = ProSelectionAlloc(nullptr, &end, &rawSelection);
            HeldSelection selection(rawSelection);
            if (chain == PRO_TK_NO_ERROR) chain = ProSelectionToReference(selection.get(), &rawEndReference);
            HeldReference endReference(rawEndReference);
            if (chain == PRO_TK_NO_ERROR) chain = ProCrvcollinstrAlloc(PRO_CURVCOLL_CHAIN_START_INSTR, &instruction);
            if (chain == PRO_TK_NO_ERROR) chain = ProCrvcollinstrReferenceAdd(instruction, endReference.get());
            if (chain == PRO_TK_NO_ERROR) chain = ProCrvcollectionInstructionAdd(collection, instruction);
            V1Log("[sweep] 轨迹链起点钉在曲线 %d 的%s端（离轮廓 %.6f）status=%d", nearest.curve,
                  nearest.end == PRO_EDGE_START ? "起" : "末", std::sqrt(nearest.best), chain);
            if (instruction) ProCrvcollinstrFree(instruction);  // the collection keeps its own copy
        } else {
            V1Log("[sweep] ★ 轨迹曲线端点量不到，链起点交给 Creo");
        }
    }
    AddCheckedCollection(select, PRO_E_STD_CURVE_COLLECTION_APPL, collection, &st);
    return st;
}

// Gets a section's axes and origin in model space, whether the location matrix holds the axes in
// its rows or its columns. The layout whose z axis lies closer to the given normal wins, with rows
// on a tie. For normal (1,0,0) and rows (0,1,0), (0,0,1), (1,0,0), the row z gives 1 and the
// column z (0,1,0) gives 0, so rows are used. The absolute value lets a reversed normal count as
// well.
bool V1SectionFrameAxes(ProSection section, const double* normal, double* x, double* y, double* z, double* o) {
    ProMatrix m;
    if (ProSectionLocationGet(section, m) != PRO_TK_NO_ERROR) return false;
    const double rowZ[3] = {m[2][0], m[2][1], m[2][2]};
    const double colZ[3] = {m[0][2], m[1][2], m[2][2]};
    const bool rows = std::fabs(Dot3(normal, rowZ)) >= std::fabs(Dot3(normal, colZ));
    for (int k = 0; k < 3; ++k) {
        x[k] = rows ? m[0][k] : m[k][0];
        y[k] = rows ? m[1][k] : m[k][1];
        z[k] = rows ? m[2][k] : m[k][2];
        o[k] = m[3][k];
    }
    return true;
}

// Fills t and returns true when both sections lie in the same plane. On false t keeps its identity
// values, and the caller copies the coordinates unmapped.
bool V1ProfileToSweepTransform(ProSection profile, ProSection sweep, V1SectionTransform& t) {
    if (!g_v1SweepProfileNormal.known) return false;
    double xs[3], ys[3], zs[3], os[3], xt[3], yt[3], zt[3], ot[3];
    // The profile's normal serves for the sweep section too, since only a coplanar pair can be
    // mapped; the test below turns the others away.
    if (!V1SectionFrameAxes(profile, g_v1SweepProfileNormal.v, xs, ys, zs, os) ||
        !V1SectionFrameAxes(sweep, g_v1SweepProfileNormal.v, xt, yt, zt, ot)) {
        V1Log("[sweep] 取不到截面位置，轮廓二维坐标原样拷入");
        return false;
    }
    const double dot = Dot3(zs, zt);
    const double shift[3] = {os[0] - ot[0], os[1] - ot[1], os[2] - ot[2]};
    const double off = std::fabs(Dot3(shift, zt));
    // Coplanar means normals parallel in either direction, to within about 0.08 degrees, and a
    // sweep origin at most 0.0001 off the profile's plane.
    if (std::fabs(dot) >= 0.999999 && off <= 0.0001) {
        // The coefficients are the profile's axes projected on the sweep's axes, and the shift
        // between the origins gives the translation. With xs (0,1,0), ys (-1,0,0), xt (1,0,0), yt
        // (0,1,0) and no shift, a = 0, b = -1, c = 1 and d = 0, so the point (2,0) becomes (0,2).
        t.a = Dot3(xs, xt);
        t.b = Dot3(ys, xt);
        t.c = Dot3(xs, yt);
        t.d = Dot3(ys, yt);
        t.tx = Dot3(shift, xt);
        t.ty = Dot3(shift, yt);
        t.mirrored = t.a * t.d - t.c * t.b < 0;
        V1Log("[sweep] 轮廓 -> 扫掠截面：平移 (%.6f, %.6f) 旋转/镜像 [[%.4f %.4f][%.4f %.4f]]%s", t.tx, t.ty, t.a, t.b,
              t.c, t.d, t.mirrored ? "（镜像）" : "");
        return true;
    }
    V1Log("[sweep] ★ 轮廓草图与扫掠截面不共面（|Zs·Zt|=%.9f 离面 %.6f）—— 换算不了，二维坐标原样拷入", std::fabs(dot),
          off);
    return false;
}

void MapPoint(const V1SectionTransform& t, double* p) {
    // Both coordinates are read first, because p[0] is overwritten before p[1] is computed.
    const double x = p[0], y = p[1];
    p[0] = t.a * x + t.b * y + t.tx;
    p[1] = t.c * x + t.d * y + t.ty;
}

// Turns the unit direction at theta with the 2x2 part alone, as a translation does not change a
// direction. Angles are in radians and the result lies between -pi and pi. With a = 1, d = -1 and
// b = c = 0, pi/2 becomes -pi/2.
double MapAngle(const V1SectionTransform& t, double theta) {
    return std::atan2(t.c * std::cos(theta) + t.d * std::sin(theta), t.a * std::cos(theta) + t.b * std::sin(theta));
}

// Changes the entity in place. Positions and angles are mapped while radii stay as they are,
// because the transform only turns, mirrors and shifts.
void V1TransformSectionEntity(const V1SectionTransform& t, Pro2dEntdef* entity) {
    switch (entity->type) {
        case PRO_2D_POINT: MapPoint(t, reinterpret_cast<Pro2dPointdef*>(entity)->pnt); break;
        case PRO_2D_CIRCLE: MapPoint(t, reinterpret_cast<Pro2dCircledef*>(entity)->center); break;
        case PRO_2D_LINE:
        case PRO_2D_CENTER_LINE: {
            Pro2dLinedef* line = reinterpret_cast<Pro2dLinedef*>(entity);
            MapPoint(t, line->end1);
            MapPoint(t, line->end2);
            break;
        }
        case PRO_2D_ARC: {
            Pro2dArcdef* arc = reinterpret_cast<Pro2dArcdef*>(entity);
            MapPoint(t, arc->center);
            const double start = MapAngle(t, arc->start_angle), end = MapAngle(t, arc->end_angle);
            // An arc runs counterclockwise from start to end, and a mirror reverses that, so the
            // ends change places. An arc from 0 to 90 degrees mirrored about x maps to 0 and -90;
            // swapped, it runs from -90 to 0 and is still a quarter, while unswapped it would be
            // the other three quarters.
            arc->start_angle = t.mirrored ? end : start;
            arc->end_angle = t.mirrored ? start : end;
            break;
        }
        case PRO_2D_SPLINE: {
            Pro2dSplinedef* spline = reinterpret_cast<Pro2dSplinedef*>(entity);
            for (int i = 0; i < spline->n_points; ++i) MapPoint(t, spline->point_arr[i]);
            spline->start_tang_angle = MapAngle(t, spline->start_tang_angle);
            spline->end_tang_angle = MapAngle(t, spline->end_tang_angle);
            break;
        }
        case PRO_2D_ELLIPSE: {
            Pro2dEllipsedef* ellipse = reinterpret_cast<Pro2dEllipsedef*>(entity);
            MapPoint(t, ellipse->origin);
            // The x radius keeps its length and turns with the frame (a quarter turn lays it along y).
            ellipse->rotation = MapAngle(t, ellipse->rotation);
            break;
        }
        default: V1Log("[sweep] ★ 轮廓图元类型 %d 不认识，坐标原样拷入", entity->type); break;
    }
}

// Copies the entities of the profile sketches into the sweep's own section and redefines the
// feature with it. The section is stored in the extracted tree only after the last profile has
// been copied, so an earlier failure returns before the feature is redefined.
ProError V1SweepAttachProfiles(ProFeature* feature, const std::vector<ProSelection>& profiles) {
    ProElement tree = nullptr;
    ProError st = ProFeatureElemtreeExtract(feature, nullptr, 0, &tree);
    if (st != PRO_TK_NO_ERROR) return st;
    // Frees the extracted tree and passes the status through; the returns after this point go
    // through it so that the tree is not leaked.
    const auto finish = [&](ProError result) {
        ProFeatureElemtreeFree(feature, tree);
        return result;
    };
    const zelto::OwnSectionLookup own =
        zelto::FindOwnSection(tree, {PRO_E_SWP_PROFILE, PRO_E_SWEEP_SECTION, PRO_E_SKETCHER});
    if (own.status() != PRO_TK_NO_ERROR) return finish(own.status());
    // A lookup that succeeded but found no section still has to end as an error, since there is
    // nothing to copy into.
    if (!own.found()) return finish(PRO_TK_GENERAL_ERROR);
    ProElement sketcher = own.sketcher;
    ProSection sweep = own.section;
    for (ProSelection profileSelection : profiles) {
        ProFeature profileFeature{};
        ProSection profile = nullptr;
        st = ProSelectionModelitemGet(profileSelection, &profileFeature);
        if (st == PRO_TK_NO_ERROR) st = ProFeatureSectionCopy(&profileFeature, 0, &profile);
        if (st != PRO_TK_NO_ERROR) return finish(st);
        // The mode is on only while entities are added and is switched per profile. If it cannot
        // be switched, the attach ends before the section is stored.
        st = ProSectionIntentManagerModeSet(sweep, PRO_B_TRUE);
        if (st != PRO_TK_NO_ERROR) {
            ProSectionFree(&profile);
            return finish(st);
        }
        V1SectionTransform t;
        const bool valid = V1ProfileToSweepTransform(profile, sweep, t);
        int* entityIds = nullptr;
        int count = 0;
        ProSectionEntityIdsGet(profile, &entityIds, &count);
        for (int i = 0; i < count; ++i) {
            Pro2dEntdef* entity = nullptr;
            // An entity that cannot be read is left out and the others are still copied.
            if (ProSectionEntityGet(profile, entityIds[i], &entity) != PRO_TK_NO_ERROR || !entity) continue;
            if (valid) V1TransformSectionEntity(t, entity);
            int added = 0;
            ProSectionEntityAdd(sweep, entity, &added);
        }
        st = ProSectionIntentManagerModeSet(sweep, PRO_B_FALSE);
        if (entityIds) ProArrayFree(reinterpret_cast<ProArray*>(&entityIds));
        ProSectionFree(&profile);
        if (st != PRO_TK_NO_ERROR) return finish(st);
    }
    // Puts the filled section back into the tree, from which the redefinition below takes it.
    ProElementSpecialvalueSet(sketcher, sweep);
    // The redefinition completes the sweep: with its section filled it is no longer incomplete.
    int* options = IntArrayOf(PRO_FEAT_CR_NO_OPTS);
    ProErrorlist errors{};
    st = ProFeatureWithoptionsRedefine(nullptr, feature, tree, options, 0, &errors);
    if (options) ProArrayFree(reinterpret_cast<ProArray*>(&options));
    return finish(st);
}

}  // namespace

// Builds a sweep from a node that must have string id and name and a boolean
// maintainContourOrientation; a missing one throws when it is read. A node without a usable path
// throws too, while a tree or creation that fails just returns. Success shows as an entry in
// g_v1FeatureMap.
void V1BuildSweep(nlohmann::json& node, ProMdl* part) {
    const std::string id = node["id"].get<std::string>();
    const std::string name = V1SanitiseName(node["name"].get<std::string>());
    const bool keepOrientation = node["maintainContourOrientation"].get<bool>();
    // Cleared first, or a profile without a matrix would be placed with the normal and centre of
    // the sweep built before it.
    g_v1SweepProfileNormal = Known3();
    g_v1SweepProfileCentre = Known3();

    // Owns the selections whose raw handles are listed in profiles, so it has to live until
    // V1SweepAttachProfiles has returned.
    std::vector<HeldSelection> heldProfiles;
    std::vector<ProSelection> profiles;  // the held profiles, in order
    HeldSelection path;
    const auto profileIds = node.find("profile");
    if (profileIds != node.end() && profileIds->is_array())
        for (const nlohmann::json& p : *profileIds) {
            if (!p.is_string()) continue;
            const std::string profileId = p.get<std::string>();
            const auto stored = g_v1NodesById.find(profileId);
            // The first stored profile that yields a normal supplies it for the whole sweep, and
            // the centre comes from that same profile. Later profiles are still selected and
            // copied, but are not read here.
            if (!g_v1SweepProfileNormal.known && stored != g_v1NodesById.end()) ProfileNormalAndCentre(stored->second);
            if (ProSelection selection = SketchSelection(*part, profileId)) {
                heldProfiles.emplace_back(selection);
                profiles.push_back(selection);
            }
        }
    const auto pathIds = node.find("sketchPath");
    if (pathIds != node.end() && pathIds->is_array())
        for (const nlohmann::json& p : *pathIds) {
            if (!p.is_string()) continue;
            // The first id that leads to a sketch feature becomes the path, and the ids after it
            // are not looked at.
            path.reset(SketchSelection(*part, p.get<std::string>()));
            if (path) break;
        }
    if (!path) throw std::runtime_error("No valid sweep paths found");

    HeldElement heldRoot = NewFeatureTree();
    ProElement root = heldRoot.get();
    // From here on a step runs only if the earlier ones succeeded, so no element is added below a
    // parent that could not be made, and one test before the creation covers the whole tree.
    bool ok =
        AddCheckedInt(root, PRO_E_FEATURE_FORM, PRO_SWEEP) && AddCheckedInt(root, PRO_E_SWP_ATTR, kSweepAttributes);
    ProElement trajectories = ok ? AddCheckedCompound(root, PRO_E_SWP_TRAJECTORIES) : nullptr;
    ok = trajectories && V1SweepTrajectory(trajectories, path.get()) == PRO_TK_NO_ERROR;
    ProElement frame = ok ? AddCheckedCompound(trajectories, PRO_E_SWP_FRAME) : nullptr;
    ok = frame &&
         AddCheckedInt(frame, PRO_E_SWP_FRAME_SETUP,
                       keepOrientation ? PRO_FRAME_KEEP_ORIENTATION : PRO_FRAME_NORM_ORIGIN) &&
         AddCheckedInt(frame, PRO_E_SWP_FRAME_OPT, 1);
    ProElement profile = ok ? AddCheckedCompound(root, PRO_E_SWP_PROFILE) : nullptr;
    // The section compound is added empty; V1SweepAttachProfiles looks for the section under it
    // once the feature exists.
    ok = profile && AddCheckedInt(profile, PRO_E_SWP_SECTION_KIND, kSweepSectionPlaced) &&
         AddCheckedCompound(profile, PRO_E_SWEEP_SECTION) && AddCheckedCompound(root, PRO_E_SWP_TANGENCY);
    ProCharType wideName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, wideName);
    ok = ok && AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, wideName) &&
         AddCheckedInt(root, PRO_E_EXT_SURF_CUT_SOLID_TYPE, PRO_FEAT_PROTRUSION) &&
         AddCheckedInt(root, PRO_E_REMOVE_MATERIAL, PRO_REV_MATERIAL_ADD) &&
         AddCheckedInt(root, PRO_E_FEAT_FORM_IS_THIN, 0);
    if (!ok) return;
    ProFeature feature{};
    ProError created = PRO_TK_GENERAL_ERROR;
    {
        // The block frees the model selection and the options as soon as the feature is created,
        // before the redefinition starts.
        HeldSelection modelSelection(ModelSelectionOf(*part));
        HeldArray<int> options(IntArrayOf(PRO_FEAT_CR_INCOMPLETE_FEAT));
        ProErrorlist errors{};
        created = ProFeatureWithoptionsCreate(modelSelection.get(), root, options.get(), 0, &feature, &errors);
    }
    // Without a profile there is nothing to complete the feature with, so it stays incomplete and
    // is not registered.
    if (created != PRO_TK_NO_ERROR || profiles.empty()) return;
    const ProError attached = V1SweepAttachProfiles(&feature, profiles);
    if (attached != PRO_TK_NO_ERROR) {
        V1Log("[sweep] ★ 加草图/重定义失败 status=%d id=%s", attached, id.c_str());
    } else {
        int status = 0;
        // Only a status that was read and is not active counts as a problem; if the status cannot
        // be read, the sweep is registered as created.
        if (ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR && status != PRO_FEAT_ACTIVE) {
            V1Log("[sweep] ★ 特征建出来了但状态异常 featId=%d status=%d（6=未再生）", feature.id, status);
        } else {
            V1Log("[sweep] 创建成功 featId=%d id=%s", feature.id, id.c_str());
            // A sweep without an id is kept in the model but not registered; a repeated id
            // replaces the earlier entry.
            if (!id.empty()) g_v1FeatureMap[id] = feature.id;
        }
    }
}
