// The v1 sketch builder: a sketched datum curve whose section holds the node's 2-D geometry, on the plane
// the sketch plane selection gives, with the coordinates mapped into the section's own frame.
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/tk_element_path.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_sketch_geom.h"
#include "legacy_v1/v1_sketch_plane.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/math_constants.h"

namespace {
double Q(const nlohmann::json& value) { return V1QuantiseCoord(value.get<double>()); }

void LogErrors(const char* tag, const ProErrorlist& errors) {
    // The cap at PRO_MAX_FEATURE_ERRORS holds even if error_number is larger, so the log then
    // shows just the first entries.
    for (int i = 0; i < errors.error_number && i < PRO_MAX_FEATURE_ERRORS; ++i)
        V1Log("[%s]   errorList[%d] err_item_id=%d err_item_type=%d error=%d", tag, i, errors.error_list[i].err_item_id,
              errors.error_list[i].err_item_type, errors.error_list[i].error);
}

// The record is passed through the generic entity type and recognised by its leading PRO_2D_ type
// field, so the caller must fill that field first. A refusal gives -1, which callers take as "no
// entity".
int AddEntity(ProSection section, void* record) {
    int id = -1;
    if (ProSectionEntityAdd(section, static_cast<Pro2dEntdef*>(record), &id) != PRO_TK_NO_ERROR) return -1;
    return id;
}

// Divides an entity at the points of the geometry's "vertices" list. An entity of -1 or a missing
// list is a quiet no-op, while a vertex without x or y throws. Vertices are in the same frame as
// the geometry, because the mapping rewrites both together.
void SplitAtVertices(ProSection section, int entity, const nlohmann::json& g) {
    const auto vertices = g.find("vertices");
    if (entity < 0 || vertices == g.end() || !vertices->is_array()) return;
    for (const nlohmann::json& v : *vertices) {
        Pro2dPnt point = {Q(v.at("x")), Q(v.at("y"))};
        // Starts as null so that a pick which finds nothing is caught by the test below, and that
        // vertex is passed over without a division.
        ProSelection rawSelection = nullptr;
        ProSectionEntityGetSelected(section, entity, 1, point, -1, &rawSelection);
        HeldSelection selection(rawSelection);
        HeldArray<int> created;
        if (selection) ProSectionEntityDivide(section, selection.get(), created.out());
    }
}

// Either spelling of the key will do, and a false under the first does not stop the second from
// being looked at. The value must be a JSON boolean: 1 or "true" counts as not construction.
bool IsConstruction(const nlohmann::json& g) {
    for (const char* key : {"construction", "isConstruction"}) {
        const auto it = g.find(key);
        if (it != g.end() && it->is_boolean() && it->get<bool>()) return true;
    }
    return false;
}

// Entries that are not numbers are dropped, so the result can be shorter than the array, and a
// missing key gives an empty list. AddSpline relies on comparing sizes to notice this.
std::vector<double> Numbers(const nlohmann::json& g, const char* key) {
    std::vector<double> out;
    const auto it = g.find(key);
    if (it != g.end() && it->is_array())
        for (const nlohmann::json& v : *it)
            if (v.is_number()) out.push_back(v.get<double>());
    return out;
}

// Takes one of two routes: control points give a B-spline with knots, and without them a list of
// fit points gives a spline through the points. Degenerate input is refused with -1 before toolkit
// arrays are allocated, so those returns have nothing to free.
int AddSpline(ProSection section, const nlohmann::json& g) {
    const auto typeKey = g.find("splineType");
    // The text of splineType is itself the key under which the control points are looked up;
    // without it the key is "controlPoints".
    const std::string controlKey =
        typeKey != g.end() && typeKey->is_string() ? typeKey->get<std::string>() : "controlPoints";
    const auto closedIt = g.find("closed");
    const bool closed = closedIt != g.end() && closedIt->is_boolean() && closedIt->get<bool>();
    const auto control = g.find(controlKey);
    const bool haveControl = control != g.end() && control->is_array() && !control->empty();
    const nlohmann::json* fit = nullptr;
    std::string fitKey;
    if (!haveControl)
        for (const char* key : {"points", "fitPoints"}) {
            const auto it = g.find(key);
            // The first key that holds an array wins, even an empty one, which then fails the
            // point count below.
            if (it != g.end() && it->is_array()) {
                fit = &*it;
                fitKey = key;
                break;
            }
        }
    if (fit) {
        std::vector<double> xy;
        for (const nlohmann::json& p : *fit)
            if (p.is_object() && p.contains("x") && p.contains("y")) {
                xy.push_back(Q(p["x"]));
                xy.push_back(Q(p["y"]));
            }
        int count = static_cast<int>(xy.size() / 2);
        // A closed list may repeat its first point at the end, and the closed spline must not get
        // that point twice. With 5 points, xy holds 10 numbers, xy[0] and xy[1] are compared with
        // xy[8] and xy[9], and on a match 4 points remain.
        if (closed && count > 2 && std::fabs(xy[0] - xy[2 * count - 2]) < 1e-9 &&
            std::fabs(xy[1] - xy[2 * count - 1]) < 1e-9) {
            xy.resize(xy.size() - 2);
            --count;
        }
        // Checked after the repeated point is dropped, so a closed list of A, B, A counts as 2
        // points and is refused.
        if (count < 2 || (closed && count < 3)) {
            V1Log("[sketch]   ⚠ 样条 %s 只有 %d 个有效点，跳过（不把退化样条交给 Creo）", fitKey.c_str(), count);
            return -1;
        }
        ProArray points = nullptr;
        ProArrayAlloc(count, sizeof(Pro2dPnt), 1, &points);
        // A Pro2dPnt is two doubles in a row, so the flat x, y list can be copied straight over
        // the point array: count points take 2 * count doubles.
        std::copy(xy.begin(), xy.end(), static_cast<double*>(points));
        Pro2dSplinedef spline{PRO_2D_SPLINE, closed ? 4 : 0, count, static_cast<Pro2dPnt*>(points), 0, 0};
        int id = -1;
        const ProError st = ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&spline), &id);
        V1Log("[sketch]   过点样条 %s %d 点 %s → ProSectionEntityAdd=%d", fitKey.c_str(), count,
              closed ? "闭合" : "开口", st);
        ProArrayFree(&points);
        return st == PRO_TK_NO_ERROR ? id : -1;
    }
    const auto degreeIt = g.find("degree");
    const int degree = degreeIt != g.end() && degreeIt->is_number() ? degreeIt->get<int>() : 3;
    const int n = haveControl ? static_cast<int>(control->size()) : 0;
    const std::vector<double> weights = Numbers(g, "weights");
    const std::vector<double> mults = Numbers(g, "mults");
    const std::vector<double> knotList = Numbers(g, "knots");
    std::vector<double> knots;
    // Equal counts mean one multiplicity per knot, and the knots are written out that many times:
    // knots 0, 1 with mults 4, 4 become 0 0 0 0 1 1 1 1. Otherwise the knot list is taken as
    // already written out.
    if (mults.size() == knotList.size()) {
        for (std::size_t i = 0; i < knotList.size(); ++i)
            for (int k = 0; k < static_cast<int>(mults[i]); ++k) knots.push_back(knotList[i]);
    } else {
        knots = knotList;
    }
    // A B-spline needs degree + 1 + n knots: a cubic with 4 control points needs 8. A spline with
    // neither control nor fit points also ends here, because n is then 0.
    if (n < degree + 1 || degree < 1 || static_cast<int>(knots.size()) != degree + 1 + n) {
        V1Log("[sketch]   ⚠ B 样条参数不自洽（控制点 %d、次数 %d、节点 %d，应为 %d），跳过（不把退化样条交给 Creo）", n,
              degree, static_cast<int>(knots.size()), degree + 1 + n);
        return -1;
    }
    ProArray knotArray = nullptr, pointArray = nullptr, weightArray = nullptr;
    ProArrayAlloc(static_cast<int>(knots.size()), sizeof(double), 1, &knotArray);
    std::copy(knots.begin(), knots.end(), static_cast<double*>(knotArray));
    ProArrayAlloc(n, sizeof(Pro2dPnt), 1, &pointArray);
    for (int i = 0; i < n; ++i) {
        static_cast<Pro2dPnt*>(pointArray)[i][0] = Q((*control)[static_cast<std::size_t>(i)].at("x"));
        static_cast<Pro2dPnt*>(pointArray)[i][1] = Q((*control)[static_cast<std::size_t>(i)].at("y"));
    }
    // Weights are used when there is one per control point. With another count the pointer stays
    // null and the spline is handed over without weights.
    if (static_cast<int>(weights.size()) == n) {
        ProArrayAlloc(n, sizeof(double), 1, &weightArray);
        std::copy(weights.begin(), weights.end(), static_cast<double*>(weightArray));
    }
    Pro2dBSplinedef spline{PRO_2D_B_SPLINE,
                           degree,
                           static_cast<int>(knots.size()),
                           static_cast<double*>(knotArray),
                           n,
                           static_cast<Pro2dPnt*>(pointArray),
                           static_cast<double*>(weightArray)};
    int id = -1;
    const ProError st = ProSectionEntityAdd(section, reinterpret_cast<Pro2dEntdef*>(&spline), &id);
    ProArrayFree(&knotArray);
    ProArrayFree(&pointArray);
    if (weightArray) ProArrayFree(&weightArray);
    return st == PRO_TK_NO_ERROR ? id : -1;
}

// Draws the whole ellipse, divides it at the arc's start and end, and deletes the piece that does
// not pass through the arc's middle. No id goes back to the caller, so construction marking and
// vertex splitting do not apply to this type.
void AddEllipseArc(ProSection section, const nlohmann::json& g) {
    const double rx = Q(g.at("rx")), ry = Q(g.at("ry"));
    const double qx = Q(g.at("center").at("x")), qy = Q(g.at("center").at("y"));
    const bool sweep = g.at("sweep").get<bool>();
    const double sx = Q(g.at("start").at("x")), sy = Q(g.at("start").at("y"));
    const double ex = Q(g.at("end").at("x")), ey = Q(g.at("end").at("y"));
    // An arc of a turned ellipse: its parametric angles are taken in the turned axes.
    const auto angle = g.find("angle");
    const double phi = angle != g.end() && angle->is_number() ? Q(*angle) * kTwoPi / 360 : 0.0;
    const double c = std::cos(phi), sn = std::sin(phi);
    // Turns a point by -phi about the centre and divides by the radii, which makes the ellipse a
    // unit circle, so atan2(v, u) is the parametric angle. With centre 0, rx 2, ry 1 and phi 90
    // degrees, the point (0, 2) gives u = 1, v = 0 and angle 0.
    const auto local = [&](double x, double y, double& u, double& v) {
        u = ((x - qx) * c + (y - qy) * sn) / rx;
        v = (-(x - qx) * sn + (y - qy) * c) / ry;
    };
    Pro2dEllipsedef ellipse{PRO_2D_ELLIPSE, {qx, qy}, rx, ry, phi};
    const int whole = AddEntity(section, &ellipse);
    if (whole < 0) return;
    std::vector<int> pieces = {whole};
    const double divisions[2][2] = {{sx, sy}, {ex, ey}};
    // The start is cut first, and the end is then looked for among the pieces this leaves.
    for (const auto& p : divisions) {
        std::vector<int> added;
        for (std::size_t i = 0; i < pieces.size();) {
            Pro2dPnt pick = {p[0], p[1]};
            ProSelection rawSelection = nullptr;
            const bool picked =
                ProSectionEntityGetSelected(section, pieces[i], 1, pick, -1, &rawSelection) == PRO_TK_NO_ERROR;
            HeldSelection selection(rawSelection);
            HeldArray<int> created;
            bool divided = false;
            if (picked && selection &&
                ProSectionEntityDivide(section, selection.get(), created.out()) == PRO_TK_NO_ERROR) {
                divided = true;
                // The divided piece keeps its id and waits in added beside the new ids until this
                // point is finished, so fresh pieces are not tried again at the point that made
                // them.
                added.push_back(pieces[i]);
                int count = 0;
                if (created.get() && ProArraySizeGet(created.get(), &count) == PRO_TK_NO_ERROR)
                    for (int k = 0; k < count; ++k) added.push_back(created.get()[k]);
            }
            if (divided) pieces.erase(pieces.begin() + static_cast<long>(i));
            ++i;
        }
        pieces.insert(pieces.end(), added.begin(), added.end());
    }
    double su, sv, eu, ev;
    local(sx, sy, su, sv);
    local(ex, ey, eu, ev);
    double ts = std::atan2(sv, su), te = std::atan2(ev, eu);
    // Without sweep the arc runs counter-clockwise from start to end, with sweep clockwise, and a
    // full turn is added to the angle that must be the larger. For 0 to 90 degrees the middle is
    // 45 without sweep; with sweep ts becomes 360 and the middle is 225. Equal angles give a full
    // turn, with the middle opposite the start.
    if (!sweep && ts >= te) te += kTwoPi;
    if (sweep && te >= ts) ts += kTwoPi;
    const double tm = (ts + te) / 2;
    // Reverses the steps of local: scale by the radii, turn by phi, then shift by the centre.
    const double mu = rx * std::cos(tm), mv = ry * std::sin(tm);
    Pro2dPnt mid = {qx + mu * c - mv * sn, qy + mu * sn + mv * c};
    double epsilon = 1e-6;
    // The section's own tolerance decides whether a piece touches the middle point; 1e-6 stands in
    // when it cannot be read.
    if (ProSectionEpsilonGet(section, &epsilon) != PRO_TK_NO_ERROR) epsilon = 1e-6;
    for (int cut : pieces) {
        double t = 0;
        Pro2dPnt at = {0, 0}, d1 = {0, 0}, d2 = {0, 0};
        // The parameter is turned back into a point and measured against mid, so a parameter
        // within 0 to 1 is not enough: the piece must actually run through the arc's middle to
        // stay.
        const bool stays = ProSectionEntityParamEval(section, cut, mid, &t) == PRO_TK_NO_ERROR && t >= 0 && t <= 1 &&
                           ProSectionEntityEval(section, cut, t, at, d1, d2) == PRO_TK_NO_ERROR &&
                           std::hypot(at[0] - mid[0], at[1] - mid[1]) <= epsilon;
        if (stays) continue;
        HeldArray<int> ids;
        int count = 0;
        bool present = false;
        // The id is looked up in the section's current list first, so an id that division has
        // retired is not passed to the delete.
        if (ProSectionEntityIdsGet(section, ids.out(), &count) == PRO_TK_NO_ERROR)
            for (int k = 0; k < count; ++k) present = present || ids.get()[k] == cut;
        ids.reset();
        if (present) {
            ProSectionEntityDelete(section, cut);
            // Two cuts leave a closed curve in two pieces, so after one deletion the wanted arc
            // remains.
            break;
        }
    }
}

// One geometry into the section; its entity id (-1 when none was added).
int AddGeometry(ProSection section, const nlohmann::json& g, const std::string& type) {
    if (type == "line") {
        Pro2dLinedef line{PRO_2D_LINE, {Q(g.at("x1")), Q(g.at("y1"))}, {Q(g.at("x2")), Q(g.at("y2"))}};
        return AddEntity(section, &line);
    }
    if (type == "circle") {
        Pro2dCircledef circle{PRO_2D_CIRCLE, {Q(g.at("center").at("x")), Q(g.at("center").at("y"))}, Q(g.at("radius"))};
        return AddEntity(section, &circle);
    }
    // The host draws an arc counter-clockwise from start_angle to end_angle. A clockwise arc
    // (sweep true) is therefore given with its ends exchanged, and a counter-clockwise one in its
    // own order.
    if (type == "arc") {
        const double sx = Q(g.at("start").at("x")), sy = Q(g.at("start").at("y"));
        const double ex = Q(g.at("end").at("x")), ey = Q(g.at("end").at("y"));
        const double qx = Q(g.at("center").at("x")), qy = Q(g.at("center").at("y"));
        const double radius = Q(g.at("radius"));
        const bool sweep = g.at("sweep").get<bool>();
        const double a0 = V1NormaliseAngle(std::atan2(sy - qy, sx - qx));
        double a1 = V1NormaliseAngle(std::atan2(ey - qy, ex - qx));
        Pro2dArcdef arc{PRO_2D_ARC, {qx, qy}, 0, 0, radius};
        if (sweep) {
            // Brings a1 above a0, by a full turn at most. For a0 = 0 and a1 = 90 degrees nothing
            // is added, and the arc is stored as 90 to 0.
            if (a0 + 1e-10 >= a1) a1 += kTwoPi;
            // Catches equal ends on either side of angle zero: a0 just under a full turn and a1 =
            // 0 become nearly equal after the step above. They mean a full circle, not an arc of
            // no length.
            if (std::fabs(a1 - a0) < 1e-10) a1 = a0 + kTwoPi;
            arc.start_angle = a1;
            arc.end_angle = a0;
        } else {
            // The mirror case brings a1 below a0: 0 and 90 degrees become 0 and -270, the same
            // direction as 90 for the host.
            if (a1 >= a0 - 1e-10) a1 -= kTwoPi;
            if (std::fabs(a1 - a0) < 1e-10) a1 = a0 - kTwoPi;
            arc.start_angle = a0;
            arc.end_angle = a1;
        }
        return AddEntity(section, &arc);
    }
    if (type == "ellipse") {
        // The angle turns the x radius counter-clockwise from the section's x axis, in degrees.
        Pro2dEllipsedef ellipse{PRO_2D_ELLIPSE,
                                {Q(g.at("center").at("x")), Q(g.at("center").at("y"))},
                                Q(g.at("rx")),
                                Q(g.at("ry")),
                                Q(g.at("angle")) * kTwoPi / 360};
        return AddEntity(section, &ellipse);
    }
    if (type == "spline") return AddSpline(section, g);
    if (type == "vertex") {
        Pro2dPointdef point{PRO_2D_POINT, {Q(g.at("x")), Q(g.at("y"))}};
        // The point goes into the section, but -1 is returned because there is nothing to mark or
        // divide afterwards.
        AddEntity(section, &point);
        return -1;
    }
    if (type == "ellipseArc") AddEllipseArc(section, g);
    return -1;
}

// The sketch feature's section handle from its extracted tree, or null with the reason logged.
ProSection SectionOf(ProElement tree, const std::string& name) {
    // Failure to find the sketcher element and an element without a section handle are logged
    // apart, each with its own status. The handle is found inside the given tree, so the caller
    // keeps that tree until the section has been used.
    const zelto::OwnSectionLookup own = zelto::FindOwnSection(tree, {PRO_E_STD_SECTION, PRO_E_SKETCHER});
    if (own.element != PRO_TK_NO_ERROR) {
        V1Log("[sketch] ★ 取不到 PRO_E_SKETCHER 元素 ProElemtreeElementGet=%d name=%s —— 放弃本草图", own.element,
              name.c_str());
        return nullptr;
    }
    if (!own.found()) {
        V1Log("[sketch] ★ 取不到截面句柄 ProElementSpecialvalueGet=%d section=%s name=%s —— 放弃本草图", own.special,
              "NULL", name.c_str());
        return nullptr;
    }
    return own.section;
}

}  // namespace

// Works in two steps, because a section handle can be had only from the tree of an existing
// feature. It creates an incomplete curve feature holding just the sketch plane, extracts that
// feature's tree, fills the section found in it, and redefines the feature with the filled tree.
// The node's geometry is rewritten in place on the way.
void V1BuildSketch(nlohmann::json& node, ProMdl* part) {
    const nlohmann::json& matrix = node.at("matrix");
    const double ox = matrix.at(12).get<double>(), oy = matrix.at(13).get<double>(), oz = matrix.at(14).get<double>();
    const std::string name = V1SanitiseName(node.at("name").get<std::string>());
    const std::string id = node.at("id").get<std::string>();
    // Recorded before the build begins, so the name is there even when the sketch is given up
    // later.
    g_v1SketchMap.emplace(id, name);
    const auto geometries = node.find("geometries");
    const int count = geometries != node.end() && geometries->is_array() ? static_cast<int>(geometries->size()) : 0;
    V1Log("[sketch] id=%s name=%s 图元数=%d 原点=(%.4f, %.4f, %.4f)", id.c_str(), name.c_str(), count, ox, oy, oz);

    V1Log("[sketch]   stage=取平面 开始");
    ProCharType plane[PRO_NAME_SIZE] = {};
    // Must come before the feature tree is put together: it may create datum features of its own,
    // and the tree refers to the plane by the name written here.
    V1SketchPlane(part, matrix, name, plane);
    V1Log("[sketch]   stage=取平面 完成");

    ProCharType featureName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, featureName);
    HeldElement heldRoot = NewFeatureTree();
    ProElement root = heldRoot.get();
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_CURVE);
    AddCheckedInt(root, PRO_E_CURVE_TYPE, PRO_CURVE_TYPE_SKETCHED);
    AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, featureName);
    ProElement setup = AddCheckedCompound(AddCheckedCompound(root, PRO_E_STD_SECTION), PRO_E_STD_SEC_SETUP_PLANE);
    ProModelitem planeItem{};
    ProModelitemByNameInit(*part, PRO_SURFACE, plane, &planeItem);
    ProSelection rawPlaneSelection = nullptr;
    HeldReference planeReference(V1ReferenceOf(planeItem, &rawPlaneSelection));
    HeldSelection planeSelection(rawPlaneSelection);
    AddReferenceSlot(setup, PRO_E_STD_SEC_PLANE, planeReference.get());
    AddCheckedInt(setup, PRO_E_STD_SEC_PLANE_VIEW_DIR, 1);
    AddCheckedInt(setup, PRO_E_STD_SEC_PLANE_ORIENT_DIR, 1);

    HeldSelection partSelection(ModelSelectionOf(*part));
    // The section is still empty at this point, and this option lets the host accept a feature in
    // that state.
    HeldArray<int> options(IntArrayOf(PRO_FEAT_CR_INCOMPLETE_FEAT));
    ProFeature feature{};
    ProErrorlist errors{};
    // The feature's tree as extracted, given back to the feature when the build ends.
    struct ExtractedTree {
        ProFeature* feature;
        ProElement tree = nullptr;
        // Runs on each return below. The feature is declared earlier, so it still exists here, and
        // a null tree left by a failed create or extract is passed over.
        ~ExtractedTree() {
            if (tree) ProFeatureElemtreeFree(feature, tree);
        }
    } extractedTree{&feature};
    // An alias, so that the extract call writes the tree straight into the guard that frees it.
    ProElement& built = extractedTree.tree;
    const ProError created =
        ProFeatureWithoptionsCreate(partSelection.get(), root, options.get(), 0, &feature, &errors);
    if (created != PRO_TK_NO_ERROR) {
        V1Log(
            "[sketch] ★ 建空草图特征失败 ProFeatureWithoptionsCreate=%d name=%s —— 放弃本草图（原实现会在这之后崩掉整个 Creo）",
            created, name.c_str());
        LogErrors("sketch", errors);
        return;
    }
    const ProError extracted = ProFeatureElemtreeExtract(&feature, nullptr, 0, &built);
    if (extracted != PRO_TK_NO_ERROR || !built) {
        V1Log("[sketch] ★ 取特征元素树失败 ProFeatureElemtreeExtract=%d name=%s —— 放弃本草图", extracted,
              name.c_str());
        return;
    }
    ProSection section = SectionOf(built, name);
    if (!section) {
        return;
    }
    // Both calls rewrite the node that geometries points into, so they must precede the loop.
    // Snapping comes second, which also takes out the rounding that the mapping leaves on arc
    // ends.
    V1MapSectionFrame(node, section, name);
    V1SnapArcEndpoints(node);

    // Off while entities go in, so that the Intent Manager does not tie neighbouring entities
    // together by itself. It must be on again before the regeneration, because this code adds no
    // dimensions or constraints.
    ProSectionIntentManagerModeSet(section, PRO_B_FALSE);
    int index = 0;
    if (geometries != node.end() && geometries->is_array()) {
        for (const nlohmann::json& g : *geometries) {
            const auto typeIt = g.find("type");
            // Logged before the type is read for real: a geometry without a type throws on the
            // next statement, and the log then ends with its index and "?".
            V1Log("[sketch]   图元 #%d type=%s", index++,
                  typeIt != g.end() && typeIt->is_string() ? typeIt->get<std::string>().c_str() : "?");
            const std::string type = g.at("type").get<std::string>();
            const int entity = AddGeometry(section, g, type);
            if (entity >= 0 &&
                (type == "line" || type == "circle" || type == "arc" || type == "ellipse" || type == "spline")) {
                // Construction geometry stays out of the profile: the flag is the document's, not a guess.
                if (IsConstruction(g)) ProSectionEntityConstructionSet(section, entity, PRO_B_TRUE);
                // Comes after the construction flag, which is thus set while the entity is still
                // whole.
                SplitAtVertices(section, entity, g);
            }
        }
    }
    ProSectionIntentManagerModeSet(section, PRO_B_TRUE);
    ProWSecerror sectionErrors = nullptr;
    ProSecerrorAlloc(&sectionErrors);
    ProSectionRegenerate(section, &sectionErrors);
    // The section errors are released unread; whether the sketch succeeded is judged by the
    // redefine below.
    ProSecerrorFree(&sectionErrors);

    // The same option array is used again, now without the incomplete option, so the redefine has
    // to produce a finished feature.
    options.get()[0] = PRO_FEAT_CR_NO_OPTS;
    const ProError redefined = ProFeatureWithoptionsRedefine(nullptr, &feature, built, options.get(), 0, &errors);
    if (redefined != PRO_TK_NO_ERROR) {
        V1Log("[sketch] ★ 落几何失败 ProFeatureWithoptionsRedefine=%d name=%s", redefined, name.c_str());
        LogErrors("sketch", errors);
    } else {
        V1Log("[sketch] 落几何成功 featId=%d name=%s", feature.id, name.c_str());
        // Entered after a successful redefine, so this function adds no id for a sketch whose
        // geometry was refused.
        if (!id.empty()) g_v1FeatureMap[id] = feature.id;
    }
}
