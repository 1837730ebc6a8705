/*
 * Turns one "moveFace" node into a move-face feature of the part. The node is read in stages into
 * a single run record (move type, picked faces, direction, then amounts), and the first stage that
 * fails warns and ends the build before the part is touched. Direction, distance, angle and pivot
 * then become one 4x4 matrix, placed in an element tree beside the collection of faces, and the
 * feature is created from that tree and registered in featureMap under the node's id. References
 * are parsed against the shared g_v2doc. The direction and axis readers are also kept outside the
 * anonymous namespace and report through an error string instead of a warning.
 */
#include "brimlet/detail/move_face.h"

#include <cmath>
#include <vector>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/refs/face_collection.h"
#include "brimlet/refs/topo_ref.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "platform/math_constants.h"

using nlohmann::json;

namespace zelto {
namespace {

void MoveFaceWarn(const std::string& featName, const std::string& reason) {
    PushFeatureWarning(featName, "moveFace(移动面)", reason);
}

// Returns a failure only when the options compound itself cannot be added. The children below are
// added without their results being passed on, so PRO_TK_NO_ERROR does not prove that each one is
// in the tree.
ProError AddMoveFaceOptionDefaults(ProElement root) {
    ProError st = PRO_TK_NO_ERROR;
    ProElement opts = AddCheckedCompound(root, PRO_E_MOVE_FACE_OPTIONS, &st);
    if (!opts) return st;
    // Each pair is an element id and the value it is given; only PRO_E_MOVE_FACE_OPT_B and
    // PRO_E_MOVE_FACE_OPT_C start at 1.
    const int flags[][2] = {{PRO_E_MOVE_FACE_OPT_FIRST, 0}, {PRO_E_MOVE_FACE_OPT_A, 0}, {PRO_E_MOVE_FACE_OPT_B, 1},
                            {PRO_E_MOVE_FACE_OPT_C, 1},     {PRO_E_MOVE_FACE_OPT_D, 0}, {PRO_E_MOVE_FACE_OPT_E, 0},
                            {PRO_E_MOVE_FACE_OPT_F, 0},     {PRO_E_MOVE_FACE_OPT_G, 0}};
    for (const auto& f : flags) AddIntElementChild(opts, f[0], f[1]);
    ProElement curves = nullptr;
    // The collection goes under the compound just made, so it is tried only when that compound was
    // added; the pair and the surfaces below follow the same pattern.
    if (AddCompoundElementChild(opts, PRO_E_MOVE_FACE_OPT_CURVES, &curves))
        AddCompoundElementChild(curves, PRO_E_STD_CURVE_COLLECTION_APPL, nullptr);
    AddIntElementChild(opts, PRO_E_MOVE_FACE_OPT_H, 0);
    AddIntElementChild(opts, PRO_E_MOVE_FACE_OPT_I, 0);
    ProElement pair = nullptr;
    if (AddCompoundElementChild(opts, PRO_E_MOVE_FACE_OPT_CURVE_PAIR, &pair))
        for (int side : {PRO_E_MOVE_FACE_OPT_CURVE_PAIR_A, PRO_E_MOVE_FACE_OPT_CURVE_PAIR_B}) {
            ProElement e = nullptr;
            if (AddCompoundElementChild(pair, side, &e))
                AddCompoundElementChild(e, PRO_E_STD_CURVE_COLLECTION_APPL, nullptr);
        }
    ProElement surfaces = nullptr;
    if (AddCompoundElementChild(opts, PRO_E_MOVE_FACE_OPT_SURFACES, &surfaces)) {
        ProElement a = nullptr;
        if (AddCompoundElementChild(surfaces, PRO_E_MOVE_FACE_OPT_SURFACES_A, &a)) AddEmptySurfaceCollectionElement(a);
        AddCompoundElementChild(surfaces, PRO_E_MOVE_FACE_OPT_SURFACES_B, nullptr);
        AddIntElementChild(surfaces, PRO_E_MOVE_FACE_OPT_SURFACES_C, 0);
    }
    return PRO_TK_NO_ERROR;
}

// Works on a copy, so out keeps its old content when NormalizeVec3 refuses the vector, and in and
// out may be the same array.
bool Normalized(const double in[3], double out[3]) {
    double v[3] = {in[0], in[1], in[2]};
    if (!NormalizeVec3(v)) return false;
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return true;
}

}  // namespace

// Best effort: the caller is not told of a failure. If only the collection cannot be allocated,
// the element is still added, just without a collection set in it.
void AddEmptySurfaceCollectionElement(ProElement parent) {
    ProElement e = nullptr;
    if (ProElementAlloc(PRO_E_STD_SURF_COLLECTION_APPL, &e) != PRO_TK_NO_ERROR || !e) return;
    ProCollection c = nullptr;
    if (ProSrfcollectionAlloc(&c) == PRO_TK_NO_ERROR && c) {
        ProElementCollectionSet(e, c);
        ProCollectionFree(&c);
    }
    // Once added, the element belongs to the tree and must not be freed here; only a refused one
    // is still ours to release.
    if (ProElemtreeElementAdd(parent, nullptr, e) != PRO_TK_NO_ERROR) ProElementFree(&e);
}

// Rotation by angleDeg about the line through p along u, followed by a shift of d along u. u must
// have unit length, because the rotation terms below are Rodrigues' formula and a longer vector
// would scale the faces as well. With angleDeg 0 the rotation is the identity and p cancels out,
// so a pure distance move may pass any pivot.
void MoveFaceTransformMatrix(const double u[3], const double p[3], double d, double angleDeg, double m[4][4]) {
    const double a = angleDeg * kPi / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    const double R[3][3] = {
        {u[0] * u[0] * t + c, u[0] * u[1] * t - u[2] * s, u[0] * u[2] * t + u[1] * s},
        {u[0] * u[1] * t + u[2] * s, u[1] * u[1] * t + c, u[1] * u[2] * t - u[0] * s},
        {u[0] * u[2] * t - u[1] * s, u[1] * u[2] * t + u[0] * s, u[2] * u[2] * t + c},
    };
    for (int i = 0; i < 3; ++i) {
        // R is written for column vectors, while m is laid out for row vectors with the
        // translation in its last row, hence the transposed copy. Without the swap the rotation
        // would turn the opposite way.
        for (int j = 0; j < 3; ++j) m[i][j] = R[j][i];
        m[i][3] = 0;
        // p - R*p keeps the pivot in place under the rotation, and d*u is then added. For
        // u=(0,0,1), p=(1,0,0), 90 degrees and d=2, R*p is (0,1,0) and the last row becomes
        // (1,-1,2). The pivot itself then maps to (0,1,0)+(1,-1,2)=(1,0,2), which is the pivot
        // moved by 2 along u.
        m[3][i] = p[i] - (R[i][0] * p[0] + R[i][1] * p[1] + R[i][2] * p[2]) + d * u[i];
    }
    m[3][3] = 1;
}

// Gives a unit vector from two points, or from one face or one line. On failure direction is left
// as it was and the reason goes to *error, which may be null; the caller decides whether that
// becomes a warning.
bool DirectionFromDirectionRef(const json& node, const std::string& id, double direction[3], std::string* error) {
    const json* ref = JsonFindField(node, "directionRef");
    if (!ref || !ref->is_array() || ref->empty()) {
        if (error) *error = "directionRef 缺失或不是非空数组";
        return false;
    }
    // With two entries both must be points, and their order sets the sense: from the first to the
    // second. Points (0,0,0) and (0,0,5) give (0,0,1), so their spacing is lost and never serves
    // as the move distance.
    if (ref->size() == 2) {
        PointRef a, b;
        for (int i = 0; i < 2; ++i) {
            const std::string label = id + ".directionRef[" + std::to_string(i) + "]";
            if (!ParsePointRef(g_v2doc, (*ref)[i], i == 0 ? &a : &b, label)) {
                if (error) *error = label + " 不是可解析的 PointRef";
                return false;
            }
        }
        const double v[3] = {b.position[0] - a.position[0], b.position[1] - a.position[1],
                             b.position[2] - a.position[2]};
        if (!Normalized(v, direction)) {
            if (error) *error = "directionRef 的两个点重合，方向退化";
            return false;
        }
        return true;
    }
    if (ref->size() != 1) {
        if (error)
            *error = StringPrintf(
                "directionRef 有 %zu 个元素，DSL §3.20.1 只定义了 2 个（两点）或 1 个（一个面 / 一条线）", ref->size());
        return false;
    }
    const std::string label = id + ".directionRef[0]";
    const json& e = (*ref)[0];
    const std::string neither = label + " 既不是可解析的面（TopoFace/PlaneRef）也不是线（TopoEdge/AxisRef）";
    // Only an object that names a point on a face is read as a face: anything else is an axis.
    TopoFaceSelector face;
    // A face selector that fails to parse or is not valid does not end the search: being an
    // object, the entry skips the array branch and gets a last try as an axis. Only a face that
    // was read but has a zero normal fails at once.
    if (e.is_object() && e.contains("pointOnFace") && ParseTopoFaceSelector(g_v2doc, e, &face, label) && face.valid) {
        if (!Normalized(face.normal.data(), direction)) {
            if (error) *error = label + " 的面法向是零向量";
            return false;
        }
        return true;
    }
    // An entry that is itself an array is the deprecated bare form. It is still accepted, parsed
    // by ParseAxisRef instead of ResolveAxisRef, and logged so that documents using it can be
    // noticed.
    if (e.is_array()) {
        AxisRef axis;
        if (!ParseAxisRef(g_v2doc, e, &axis, label)) {
            if (error) *error = neither;
            return false;
        }
        if (!Normalized(axis.direction.data(), direction)) {
            if (error) *error = label + " 解析出来的方向是零向量";
            return false;
        }
        ZLOG_INFO("[moveFace] %s 是裸数组（已废弃形态）—— 按旧口径当方向用", label.c_str());
        return true;
    }
    ResolvedAxis axis;
    // Last form tried, so a failure here means the entry was neither a face nor a line, and the
    // shared message says so.
    if (ResolveAxisRef(g_v2doc, e, &axis, label) != kAxisResolved) {
        if (error) *error = neither;
        return false;
    }
    if (!Normalized(axis.direction.data(), direction)) {
        if (error) *error = label + " 解析出来的方向是零向量";
        return false;
    }
    return true;
}

// Makes an axis from a point for its position and directionRef for its direction. The point is
// read first, so its error is the one reported when both are bad. The model argument is not used,
// as both references are resolved from g_v2doc.
bool AxisFromPointRefDirectionRef(ProMdl, const json& node, const std::string& id, double point[3], double direction[3],
                                  std::string* error) {
    const json* pointValue = JsonFindField(node, "pointRef");
    if (!pointValue) {
        if (error) *error = "pointRef 缺失";
        return false;
    }
    PointRef p;
    if (!ParsePointRef(g_v2doc, *pointValue, &p, id + ".pointRef")) {
        if (error) *error = "pointRef 不是可解析的 PointRef（§1.2.9）";
        return false;
    }
    // The direction goes to a local first, so point and direction are written together, and only
    // once both references have been read.
    double d[3];
    if (!DirectionFromDirectionRef(node, id, d, error)) return false;
    for (int k = 0; k < 3; ++k) {
        point[k] = p.position[k];
        direction[k] = d[k];
    }
    ZLOG_INFO(
        "[axisref] id=%s 没有轴引用，按 V3.1 的 pointRef + directionRef 合成轴：P=(%.4f,%.4f,%.4f) d=(%.4f,%.4f,%.4f)",
        id.c_str(), point[0], point[1], point[2], d[0], d[1], d[2]);
    return true;
}

namespace {

// What one move-face node works with from its reading to its creation.
struct MoveFaceRun {
    MoveFaceRun(const json& n, ProMdl p)
        : node(n),
          part(p),
          id(JsonGetStringOr(n, "id", "?")),
          name(JsonGetStringOr(n, "name", "")),
          moveType(JsonGetStringOr(n, "moveType", "")),
          label(name.empty() ? id : name),
          hasDistance(moveType == "distance" || moveType == "distanceAndAngle"),
          hasAngle(moveType == "angle" || moveType == "distanceAndAngle") {}

    // Held by reference, so the node must outlive the run; BuildMoveFace keeps the run on its own
    // stack for this reason.
    const json& node;
    ProMdl part;
    // Members are initialised in declaration order, not in the order of the constructor's list.
    // label is made from name and id, and the two flags below from moveType, so these strings must
    // stay declared in this order and ahead of the flags.
    std::string id, name, moveType, label;
    bool hasDistance, hasAngle;
    std::vector<ProGeomitem> faces;
    double direction[3] = {0, 0, 0};
    // Amounts the move type does not ask for stay 0, which lets one matrix formula serve all three
    // types: angle 0 leaves a pure shift, distance 0 a pure rotation.
    double distance = 0, angle = 0, pivot[3] = {0, 0, 0};
    HeldElement tree;
};

// The move type says a distance, an angle or both. False when it says neither.
bool ReadMoveType(const MoveFaceRun& run) {
    // "distanceAndAngle" sets both flags and passes like the single types; an empty or unknown
    // moveType sets neither and is given up here, before any face is picked.
    if (run.hasDistance || run.hasAngle) return true;
    MoveFaceWarn(
        run.label,
        StringPrintf(
            "moveType=\"%s\" 不是 DSL §3.20 定义的 distance / angle / distanceAndAngle 三者之一 —— 放弃本节点（id=%s）",
            run.moveType.c_str(), run.id.c_str()));
    return false;
}

// Every face to move, picked in the part. False when one is missing, as moving only some would be a wrong shape.
bool PickMovedFaces(MoveFaceRun& run) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    const json* faceIds = JsonFindField(run.node, "faceIds");
    if (!faceIds || !faceIds->is_array() || faceIds->empty()) {
        WarnMissingUpstreamKey("moveFace", id, run.name, "faceIds", "（要移动的面取不到）");
        return false;
    }
    const SolidItemsKept kept;  // the faces are picked on the solid as it stands
    for (std::size_t i = 0; i < faceIds->size(); ++i) {
        const std::string elementLabel = id + ".faceIds[" + std::to_string(i) + "]";
        TopoFaceSelector sel;
        // The parser's return value and the selector's own valid flag are both required before the
        // selector is used for picking.
        if (!ParseTopoFaceSelector(g_v2doc, (*faceIds)[i], &sel, elementLabel) || !sel.valid) {
            MoveFaceWarn(label, StringPrintf("%s 不是可解析的 TopoFace —— 放弃本节点（id=%s）", elementLabel.c_str(),
                                             id.c_str()));
            return false;
        }
        TopoPickResult pick;
        ResolveTopoFace(pick, run.part, sel);
        if (!pick.found) {
            MoveFaceWarn(
                label,
                StringPrintf(
                    "%s 这张面拾不到 —— %s。放弃本节点（少移一张面 = 产出形状不对，不能只移一部分就当成功）（id=%s）",
                    elementLabel.c_str(), pick.reason.c_str(), id.c_str()));
            return false;
        }
        // A narrow win between candidate faces is accepted and the build goes on; it shows only in
        // the log, not among the feature warnings.
        if (pick.ambiguous)
            ZLOG_WARN("[moveFace] %s 拾面勉强赢（次优分很接近）—— %s", elementLabel.c_str(), pick.reason.c_str());
        run.faces.push_back(pick.item);
    }
    return true;
}

// The move's direction, turned round when the node asks for the contrary one. False when it cannot be read.
bool ReadMoveDirection(MoveFaceRun& run) {
    std::string error;
    if (!DirectionFromDirectionRef(run.node, run.id, run.direction, &error)) {
        MoveFaceWarn(run.label, StringPrintf("%s —— 放弃本节点（id=%s）", error.c_str(), run.id.c_str()));
        return false;
    }
    // Only a JSON boolean true turns the direction; a missing key, a number or the string "true"
    // leaves it alone. The turn affects both parts of the move: with (0,0,1) and distance 5 the
    // faces go to -5 in z, and a 90 degree rotation runs the other way round, since the same
    // vector is the axis.
    const json* contrary = JsonFindField(run.node, "contrary");
    if (contrary && contrary->is_boolean() && contrary->get<bool>())
        for (double& c : run.direction) c = -c;
    return true;
}

// The distance and the angle the move type asks for, with the pivot a rotation turns about. False when one is
// missing.
bool ReadMoveAmounts(MoveFaceRun& run) {
    const json& node = run.node;
    const std::string& id = run.id;
    const std::string& label = run.label;
    if (run.hasDistance && !ReadLength(g_v2doc, node, "distance", &run.distance, id)) {
        WarnMissingUpstreamKey("moveFace", id, run.name, "distance", "（moveType 含 distance）");
        return false;
    }
    // A pure distance move ends here, so its pointRef is neither required nor read and the pivot
    // stays at the origin.
    if (!run.hasAngle) return true;
    if (!ReadAngleDeg(g_v2doc, node, "angle", &run.angle, id)) {
        WarnMissingUpstreamKey("moveFace", id, run.name, "angle", "（moveType 含 angle）");
        return false;
    }
    const json* pointValue = JsonFindField(node, "pointRef");
    if (!pointValue) {
        MoveFaceWarn(
            label,
            StringPrintf(
                "moveType 含 angle 但 pointRef 是空的 —— 没有枢轴点就定不出转轴的位置（只有方向不够）。放弃本节点（id=%s）",
                id.c_str()));
        return false;
    }
    PointRef p;
    if (!ParsePointRef(g_v2doc, *pointValue, &p, id + ".pointRef")) {
        MoveFaceWarn(label, StringPrintf("pointRef 不是可解析的 PointRef —— 放弃本节点（id=%s）", id.c_str()));
        return false;
    }
    double* pivot = run.pivot;
    const double* direction = run.direction;
    for (int k = 0; k < 3; ++k) pivot[k] = p.position[k];
    // This warning does not mean failure. Each node with an angle that gets this far carries it,
    // since taking directionRef as the rotation axis is an inference, and the build then
    // continues.
    MoveFaceWarn(
        label,
        StringPrintf(
            "moveType=\"%s\" 含旋转：**转轴取的是 directionRef 的方向、过 pointRef**（(%.6f,%.6f,%.6f) 方向 (%.6f,%.6f,%.6f)）。DSL §3.20/§3.20.1 只说 directionRef 是\"距离矢量\"、pointRef 是\"枢轴点\"，**没有一句话说转轴是哪条** —— 这是本实现按最自然读法做的【推断】，未经上游确认。若产出的角度方向不对，先查这里（id=%s）",
            run.moveType.c_str(), pivot[0], pivot[1], pivot[2], direction[0], direction[1], direction[2], id.c_str()));
    return true;
}

// The tree's surfaces: the faces to move as one collection and an empty set of excluded ones. False when the
// collection could not be placed.
bool AddMovedSurfaces(const MoveFaceRun& run, ProElement tree) {
    ProElement surfaces = nullptr;
    ProElement rawCollectionElement = nullptr;
    if (!AddCompoundElementChild(tree, PRO_E_MOVE_FACE_SURFACES, &surfaces) ||
        ProElementAlloc(PRO_E_STD_SURF_COLLECTION_APPL, &rawCollectionElement) != PRO_TK_NO_ERROR ||
        !rawCollectionElement)
        return false;
    // From here each early return releases the element through its holder, until the tree has
    // accepted it.
    HeldElement collectionElement(rawCollectionElement);
    ProCollection rawCollection = nullptr;
    if (MakeFaceCollection(run.faces, false, &rawCollection) != PRO_TK_NO_ERROR || !rawCollection) {
        MoveFaceWarn(run.label, StringPrintf("ProSrfcollectionAlloc 失败 —— 放弃（id=%s）", run.id.c_str()));
        return false;
    }
    {
        // The inner scope ends the collection's hold as soon as it has been set in the element,
        // before the element joins the tree.
        HeldCollection collection(rawCollection);
        ProElementCollectionSet(collectionElement.get(), collection.get());
    }
    if (ProElemtreeElementAdd(surfaces, nullptr, collectionElement.get()) != PRO_TK_NO_ERROR) return false;
    collectionElement.release();  // the tree owns it now
    ProElement excluded = nullptr;
    // The exclusion set is optional to this function's result: failing to add it still returns
    // true, unlike a failure with the moved faces.
    if (AddCompoundElementChild(surfaces, PRO_E_MOVE_FACE_EXCLUDED, &excluded))
        AddEmptySurfaceCollectionElement(excluded);
    return true;
}

// The tree's one move item: a matrix transform made of the direction, distance, angle and pivot.
void AddMoveTransform(const MoveFaceRun& run, ProElement tree) {
    const double* direction = run.direction;
    const double* pivot = run.pivot;
    ProElement move = nullptr, item = nullptr, transforms = nullptr, transform = nullptr;
    if (!AddCompoundElementChild(tree, PRO_E_MOVE_FACE_MOVE, &move) ||
        !AddCompoundElementChild(move, PRO_E_MOVE_FACE_MOVE_ITEM, &item))
        return;
    AddIntElementChild(item, PRO_E_MOVE_FACE_MOVE_KIND, 0);
    if (!AddCompoundElementChild(item, PRO_E_MOVE_FACE_TRANSFORMS, &transforms) ||
        !AddCompoundElementChild(transforms, PRO_E_MOVE_FACE_TRANSFORM, &transform))
        return;
    AddIntElementChild(transform, PRO_E_MOVE_FACE_TRANSFORM_TYPE, PRO_MOVE_FACE_TRANSFORM_MATRIX);
    ProElement matrixElement = nullptr;
    if (ProElementAlloc(PRO_E_MOVE_FACE_MATRIX, &matrixElement) != PRO_TK_NO_ERROR || !matrixElement) return;
    double matrix[4][4];
    // The direction is already of unit length and turned for "contrary", which is what the matrix
    // formula relies on, so no sign is applied here.
    MoveFaceTransformMatrix(direction, pivot, run.distance, run.angle, matrix);
    const ProError st = ProFeatureD3elemMatrixSet(matrixElement, matrix);
    ZLOG_INFO(
        "[moveFace] ProFeatureD3elemMatrixSet=%d dir=(%.6f,%.6f,%.6f) dist=%.6f angle=%.6f pivot=(%.6f,%.6f,%.6f) id=%s",
        static_cast<int>(st), direction[0], direction[1], direction[2], run.distance, run.angle, pivot[0], pivot[1],
        pivot[2], run.id.c_str());
    // An element the tree did not take still belongs to this function and is freed here.
    if (ProElemtreeElementAdd(transform, nullptr, matrixElement) != PRO_TK_NO_ERROR) ProElementFree(&matrixElement);
}

// The move-face element tree: type, surfaces, transform, attachment and the option defaults. False when it could
// not be made.
bool BuildMoveFaceTree(MoveFaceRun& run) {
    // The run owns the tree, so it lives past this function until creation is over; the plain
    // handle below is only borrowed for adding children.
    run.tree = NewFeatureTree();
    if (!run.tree) return false;
    ProElement tree = run.tree.get();
    AddIntElementChild(tree, PRO_E_FEATURE_TYPE, PRO_FEAT_MOVE_FACE);
    // The one group of children whose failure stops the build: without the face collection there
    // is nothing for the feature to move.
    if (!AddMovedSurfaces(run, tree)) return false;
    AddIntElementChild(tree, PRO_E_MOVE_FACE_ATTACH, 0);
    AddMoveTransform(run, tree);
    ProElement attachment = nullptr;
    if (AddCompoundElementChild(tree, PRO_E_MOVE_FACE_ATTACHMENT, &attachment))
        AddCompoundElementChild(attachment, PRO_E_MOVE_FACE_ATTACHMENT_ITEM, nullptr);
    AddMoveFaceOptionDefaults(tree);
    return true;
}

// The feature created from the tree, named and registered; one that failed or stands inactive is reported.
void CreateMoveFace(MoveFaceRun& run) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    ProModelitem modelItem{};
    // The creation call takes a selection, so the part is wrapped as a model item and selected as
    // a whole, with no component path.
    ProMdlToModelitem(run.part, &modelItem);
    ProSelection rawModelSel = nullptr;
    ProSelectionAlloc(nullptr, &modelItem, &rawModelSel);
    HeldSelection modelSel(rawModelSel);
    HeldArray<int> options;
    // The options are passed as a ProArray, here with the single entry PRO_FEAT_CR_NO_OPTS, and
    // not as a plain C array.
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out()));
    if (options.get()) options.get()[0] = PRO_FEAT_CR_NO_OPTS;
    ProFeature feature{};
    ProErrorlist errors{};
    const ProError st = ProFeatureWithoptionsCreate(modelSel.get(), run.tree.get(), options.get(),
                                                    PRO_REGEN_NO_RESOLVE_MODE, &feature, &errors);
    ZLOG_INFO("[moveFace] 创建 status=%d 面数=%zu id=%s", static_cast<int>(st), run.faces.size(), id.c_str());
    // The error list is dumped whatever the status, since it can hold details even when the call
    // returns success.
    DumpFeatureErrorList(errors, "moveFace/create", id);
    // Options, tree and selection are let go before the status is examined, so the failure return
    // and the success path share one clean-up. Nothing below may use them; st and feature are
    // plain values and stay usable.
    options.reset();
    run.tree.reset();
    modelSel.reset();
    if (st != PRO_TK_NO_ERROR) {
        MoveFaceWarn(
            label,
            StringPrintf(
                "ProFeatureWithoptionsCreate=%d —— 移动面没有建出来，产出里这几张面没被移动（id=%s）。★ 元素树结构取自真实参照件 linkage_pat.prt，不是照文档猜的；失败多半在面集或变换矩阵这两处",
                static_cast<int>(st), id.c_str()));
        ZLOG_ERROR("[moveFace] 创建失败 id=%s status=%d", id.c_str(), static_cast<int>(st));
        return;
    }
    // Registered before the status check on purpose of lookup by id: a feature that turns out
    // inactive below is reported but keeps its entry, whereas one that was not created gets none.
    featureMap[id] = feature.id;
    ProName wide{};
    // The name is set only when the label converts to a ProName; otherwise the feature keeps the
    // name it was created with.
    if (ToProNameOrEmpty(label, wide, "moveFace")) ProModelitemNameSet(&feature, wide);
    // Starts as active, so the warning needs a successful query that returns another value. The
    // check matters because creation can report success for a feature that is suppressed or not
    // regenerated and so changes no geometry.
    int status = PRO_FEAT_ACTIVE;
    if (ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR && status != PRO_FEAT_ACTIVE) {
        MoveFaceWarn(
            label,
            StringPrintf(
                "移动面建出来了但状态是 %d（0=ACTIVE 5=SUPPRESSED 6=UNREGENERATED）—— **它没有改变几何**。返回码是绿的，别当成功（id=%s）",
                status, id.c_str()));
        ZLOG_ERROR("[moveFace] featId=%d 状态=%d 非 ACTIVE id=%s", feature.id, status, id.c_str());
        return;
    }
    ZLOG_INFO("[moveFace] 移动面建成 name=%s featId=%d id=%s", label.c_str(), feature.id, id.c_str());
}

}  // namespace

// Entry point for one node; a null part pointer makes it return without a warning.
void BuildMoveFace(const json& node, ProMdl* part) {
    if (!part) return;
    MoveFaceRun run(node, *part);
    // The order matters: the type decides which amounts are read, and the direction must be ready
    // before the amounts. Short-circuiting stops at the first failure, which has already given its
    // own warning, so none is added here.
    if (!ReadMoveType(run) || !PickMovedFaces(run) || !ReadMoveDirection(run) || !ReadMoveAmounts(run)) return;
    if (!BuildMoveFaceTree(run)) return;
    CreateMoveFace(run);
}

}  // namespace zelto
