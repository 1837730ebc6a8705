/*
 * Turns reference geometry described in JSON into numbers and, for planes, into datum features in
 * the model. ResolvePrimitive reduces each primitive to a plane, point or line; a solver picks a
 * rule by form and by the mix of kinds; the result is filed in a registry under the node's id,
 * where later nodes look it up. Planes also pass through GetPlaneNameFromMatrix, which lays a
 * datum plane through three datum points and caches its name. Custom axes and points stay pure
 * records, so PrescanReferenceGeometry can file them before the main loop reaches their nodes.
 */
#include "brimlet/refs/datum.h"

#include <cmath>
#include <cstring>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/ref_parse.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "common/vec3.h"

namespace zelto {
namespace {

using nlohmann::json;

// Copies three doubles with memcpy, so the two arrays must not overlap.
void Copy3(const double* from, double* to) { std::memcpy(to, from, 3 * sizeof(double)); }

bool IsPlaneLiteral(const std::string& s) { return s == "xoy_plane" || s == "yoz_plane" || s == "zox_plane"; }
bool IsAxisLiteral(const std::string& s) { return s == "x_axis" || s == "y_axis" || s == "z_axis"; }

// Index lists of the primitives by kind, in document order.
struct PrimitiveSort {
    // The pointers lead into the vector given to the constructor, which must outlive this object
    // and must not grow meanwhile. Within a kind, document order is kept; several rules depend on
    // which item comes first.
    std::vector<const PrimitiveGeom*> planes, points, lines;
    explicit PrimitiveSort(const std::vector<PrimitiveGeom>& all) {
        for (const PrimitiveGeom& g : all)
            (g.kind == kPrimitivePlane ? planes : g.kind == kPrimitivePoint ? points : lines).push_back(&g);
    }
    // All three counts must match, so this also fixes the total: Is(1, 1, 0) fails for a plane, a
    // point and an extra line.
    bool Is(std::size_t nPlanes, std::size_t nPoints, std::size_t nLines) const {
        return planes.size() == nPlanes && points.size() == nPoints && lines.size() == nLines;
    }
};

// Reports twice, as a feature warning under the name, or the id when the name is empty, and as a
// log error with the id.
void GiveUp(const CustomDatumLabels& labels, const char* type, const std::string& message) {
    PushFeatureWarning(labels.name.empty() ? labels.id : labels.name, type, message);
    ZLOG_ERROR("[%s] %s id=%s", type, message.c_str(), labels.id.c_str());
}

// Frees what a creation made, whatever path it left by.
struct HostScratch {
    // The entries may be null, because failed allocations are pushed as well; the destructor skips
    // those.
    std::vector<ProSelection> selections;
    std::vector<ProReference> references;
    ProElement tree = nullptr;
    int* options = nullptr;
    // Releases in reverse order of dependence: the tree before the references added to it, and the
    // references before the selections they were made from.
    ~HostScratch() {
        if (options) ProArrayFree(reinterpret_cast<ProArray*>(&options));
        if (tree) ProElementFree(&tree);
        for (ProReference r : references)
            if (r) ProReferenceFree(r);
        for (ProSelection& s : selections)
            if (s) ProSelectionFree(&s);
    }
    // The selection stays owned by the scratch object, so callers must not free it. It is null
    // when the allocation fails.
    ProSelection ModelSelection(ProMdl model) {
        ProModelitem item{};
        ProMdlToModelitem(model, &item);
        ProSelection sel = nullptr;
        ProSelectionAlloc(nullptr, &item, &sel);
        selections.push_back(sel);
        return sel;
    }
    // A null selection gives a null reference, which lets callers pass on a failed pick and leave
    // the verdict to the creation status.
    ProReference ReferenceOf(ProSelection sel) {
        ProReference ref = nullptr;
        if (sel) ProSelectionToReference(sel, &ref);
        references.push_back(ref);
        return ref;
    }
    // Meant to be called once per scratch object: there is a single options pointer, and a second
    // call would overwrite the first array before it is freed.
    int* Options() {
        ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&options));
        if (options) options[0] = 0;
        return options;
    }
};

// The selection of a new datum point's point geometry, found by the feature's name; null when not found.
ProSelection PointSelection(ProMdl model, ProFeature* point, ProError* nameStatus, ProError* byNameStatus,
                            ProError* allocStatus, std::string* name) {
    // The feature and the point it carries are different model items. The feature's name is the
    // bridge: it is read first and then looked up as a PRO_POINT.
    ProName wname{};
    *nameStatus = ProModelitemNameGet(point, wname);
    if (name) *name = WideCStrToUtf8(wname);
    ProModelitem item{};
    *byNameStatus = ProModelitemByNameInit(model, PRO_POINT, wname, &item);
    // When the lookup fails no selection is allocated on the blank item; allocStatus then repeats
    // the lookup's error and the result is null.
    ProSelection sel = nullptr;
    *allocStatus = *byNameStatus == PRO_TK_NO_ERROR ? ProSelectionAlloc(nullptr, &item, &sel) : *byNameStatus;
    return sel;
}

// True for the YZ plane at x = 0 with local axes Y and Z and normal +X. m[13] and m[14] are not
// compared, since a shift within the plane leaves it the same plane. The comparisons are exact,
// without a tolerance.
bool IsRightStandardPlane(const double m[16]) {
    return m[0] == 0 && m[1] == 1 && m[2] == 0 && m[4] == 0 && m[5] == 0 && m[6] == 1 && m[8] == 1 && m[9] == 0 &&
           m[10] == 0 && m[12] == 0;
}

// A check for the log alone: it compares the plane the host built with the one requested and
// changes neither the model nor the caller's result.
void ReadBackPlane(ProMdl model, const ProModelitem& item, const std::string& name, const double m[16]) {
    ProGeomitem geomitem = item;
    ProSurface surface = nullptr;
    ProGeomitemdata* data = nullptr;
    if (ProGeomitemToSurface(&geomitem, &surface) != PRO_TK_NO_ERROR || !surface ||
        ProSurfaceDataGet(surface, &data) != PRO_TK_NO_ERROR || !data || !data->p_surface_data) {
        // The data block can be there even though a later test failed, so it is released on this
        // path too.
        if (data) ProGeomitemdataFree(&data);
        ZLOG_WARN("[datum][建面回读] name=%s 取不到实建平面的曲面数据 —— 这一趟没法对表", name.c_str());
        return;
    }
    (void)model;
    const ProSurfacedata& sd = *data->p_surface_data;
    double n[3] = {sd.e3[0], sd.e3[1], sd.e3[2]};
    if (sd.type == PRO_SRF_PLANE && NormalizeVec3(n)) {
        const double o[3] = {sd.origin[0], sd.origin[1], sd.origin[2]};
        const double q[3] = {m[12], m[13], m[14]};
        double r[3] = {m[8], m[9], m[10]};
        // A requested normal of zero length is set to zero, which makes the angle measure below 1
        // and so shows up as a mismatch.
        if (!NormalizeVec3(r)) r[0] = r[1] = r[2] = 0;
        const double qo[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
        // The signed distance from the built plane to the requested point. With the built origin
        // at (0, 0, 5), normal +Z and a requested point (1, 2, 5.004), d is 0.004, above the 1e-6
        // limit; the offsets 1 and 2 within the plane do not count.
        const double d = Dot(qo, n);
        // The absolute value makes a flipped normal count as equal, because it describes the same
        // plane.
        const double a = 1 - std::fabs(Dot(n, r));
        if (std::fabs(d) > 1e-6 || a > 1e-9)
            ZLOG_WARN(
                "[datum][建面回读] name=%s 实建平面与请求不一致：沿法向错开 %.9g mm（请求点 (%.9g,%.9g,%.9g)、实建原点 (%.9g,%.9g,%.9g)）、法向夹角 1-|cos|=%.3g（实建 (%.6g,%.6g,%.6g) vs 请求 (%.6g,%.6g,%.6g)）。沿法向那一位若正好等于 round(请求值,2) 就是尺寸小数位截断，根子在建面点这一步，不在下游共面检查",
                name.c_str(), d, q[0], q[1], q[2], o[0], o[1], o[2], a, n[0], n[1], n[2], r[0], r[1], r[2]);
        else
            ZLOG_INFO("[datum][建面回读] name=%s 实建平面与请求一致（沿法向 %.3g mm、法向 1-|cos|=%.3g）", name.c_str(),
                      d, a);
    }
    ProGeomitemdataFree(&data);
}

// Rodrigues' rotation of n about an axis through the origin, which need not be of unit length; a
// zero axis returns false. Turning (0, 0, 1) by 90 degrees about +X gives d x n = (0, -1, 0), and
// that is the result.
bool RotateAbout(const double n[3], const double axis[3], double angleDeg, double out[3]) {
    double d[3];
    Copy3(axis, d);
    if (!NormalizeVec3(d)) return false;
    const double t = angleDeg * kPi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    double dxn[3];
    Cross(d, n, dxn);
    const double dn = Dot(d, n);
    for (int i = 0; i < 3; ++i) out[i] = n[i] * c + dxn[i] * s + d[i] * dn * (1 - c);
    return true;
}

std::string MismatchCounts(const std::vector<PrimitiveGeom>& prims, const PrimitiveSort& s) {
    return StringPrintf("（%d 项：%d 面 / %d 点 / %d 线）", static_cast<int>(prims.size()),
                        static_cast<int>(s.planes.size()), static_cast<int>(s.points.size()),
                        static_cast<int>(s.lines.size()));
}

// Resolves every element of "primitiveIds"; the index of the first that fails, or -1.
int ResolveAll(const json& list, const std::string& label, std::vector<PrimitiveGeom>& out) {
    // Stops at the first failure, so out then holds the primitives before it. The returned index
    // goes into the user's warning.
    for (std::size_t i = 0; i < list.size(); ++i) {
        PrimitiveGeom g;
        if (!ResolvePrimitive(list[i], label, &g)) return static_cast<int>(i);
        out.push_back(g);
    }
    return -1;
}

// Tests the pointer first, so a field that JsonFindField did not find can be passed straight in.
bool NonEmptyArray(const json* v) { return v && v->is_array() && !v->empty(); }

}  // namespace

// ---- Primitives -------------------------------------------------------------------------------------------

bool ResolvePlanePrimitive(const json& primitive, const std::string& label, double origin[3], double normal[3]) {
    // A string is tried as one of the three literals and then as the id of a filed custom plane;
    // an object is parsed as a face selector. Anything else fails without a log line, and the
    // builder's warning has to name it.
    if (primitive.is_string()) {
        const std::string s = primitive.get<std::string>();
        if (IsPlaneLiteral(s)) {
            const double o[3] = {0, 0, 0};
            // The normal is the axis missing from the plane's name: yoz_plane gives X, zox_plane
            // gives Y, xoy_plane gives Z.
            const double n[3] = {s == "yoz_plane" ? 1.0 : 0.0, s == "zox_plane" ? 1.0 : 0.0,
                                 s == "xoy_plane" ? 1.0 : 0.0};
            Copy3(o, origin);
            Copy3(n, normal);
            return true;
        }
        auto it = CustomPlaneRegistry.find(s);
        if (it != CustomPlaneRegistry.end()) {
            Copy3(it->second.origin, origin);
            Copy3(it->second.normal, normal);
            return true;
        }
        ZLOG_ERROR(
            "[customPlane] id=%s 的 primitiveIds[0] 是字符串 \"%s\" —— 既不是三个基准面字面量，也不是已建档的 customPlane id（级联引用要求被引用的节点排在前面，§3.24）",
            label.c_str(), s.c_str());
        return false;
    }
    if (primitive.is_object()) {
        TopoFaceSelector face;
        if (!ParseTopoFaceSelector(g_v2doc, primitive, &face, label + ".primitiveIds[0]")) return false;
        // The selector's point on the face serves as the origin. It can lie anywhere on the face,
        // so it fixes the plane but no particular centre.
        Copy3(face.pointOnFace.data(), origin);
        Copy3(face.normal.data(), normal);
        return true;
    }
    return false;
}

bool ResolveAxisPrimitive(const json& primitive, const std::string& label, double origin[3], double direction[3]) {
    // Strings are tried as an axis literal, then as a filed custom axis, and last through
    // ParseAxisRef. The registry comes before the parser, so an id filed there is answered from
    // its record.
    if (primitive.is_string()) {
        const std::string s = primitive.get<std::string>();
        if (IsAxisLiteral(s)) {
            const double o[3] = {0, 0, 0};
            const double d[3] = {s == "x_axis" ? 1.0 : 0.0, s == "y_axis" ? 1.0 : 0.0, s == "z_axis" ? 1.0 : 0.0};
            Copy3(o, origin);
            Copy3(d, direction);
            return true;
        }
        auto it = CustomAxisRegistry.find(s);
        if (it != CustomAxisRegistry.end()) {
            Copy3(it->second.origin, origin);
            Copy3(it->second.direction, direction);
            return true;
        }
        AxisRef ref;
        if (!ParseAxisRef(g_v2doc, primitive, &ref, label)) return false;
        // These kinds are taken because origin and direction can be copied straight from the
        // parsed reference; the rest count as unresolved.
        switch (ref.kind) {
            case kAxisRefX:
            case kAxisRefY:
            case kAxisRefZ:
            case kAxisRefAxisLine:
            case kAxisRefSketchGeometry:
                Copy3(ref.origin.data(), origin);
                Copy3(ref.direction.data(), direction);
                return true;
            default: return false;
        }
    }
    if (primitive.is_object()) {
        ResolvedAxis axis;
        // A line needs a position as well as a direction, so an axis that resolves without a point
        // is refused.
        if (ResolveAxisRef(g_v2doc, primitive, &axis, label) != kAxisResolved || !axis.hasPoint) return false;
        Copy3(axis.point.data(), origin);
        Copy3(axis.direction.data(), direction);
        return true;
    }
    return false;
}

// A string can only be the id of a point already filed in the registry; raw coordinates and vertex
// objects go through ParsePointRef.
bool ResolvePointPrimitive(const json& primitive, const std::string& label, double point[3]) {
    if (primitive.is_string()) {
        auto it = CustomPointRegistry.find(primitive.get<std::string>());
        if (it == CustomPointRegistry.end()) return false;
        Copy3(it->second.position, point);
        return true;
    }
    PointRef ref;
    if (!ParsePointRef(g_v2doc, primitive, &ref, label)) return false;
    Copy3(ref.position.data(), point);
    return true;
}

// Decides the kind first and then calls the matching resolver. Works on a local copy, so out is
// left untouched when the primitive does not resolve.
bool ResolvePrimitive(const json& primitive, const std::string& label, PrimitiveGeom* out) {
    if (!out) return false;
    PrimitiveGeom g;
    g.straight = true;
    bool ok = false;
    if (primitive.is_array()) {
        g.kind = kPrimitivePoint;
        ok = ResolvePointPrimitive(primitive, label, g.point);
    } else if (primitive.is_string()) {
        const std::string s = primitive.get<std::string>();
        // Literals and registries decide what a string is, in the order plane, line, point. A
        // string known to none of them is tried as an axis reference.
        if (IsPlaneLiteral(s) || CustomPlaneRegistry.count(s)) {
            g.kind = kPrimitivePlane;
            ok = ResolvePlanePrimitive(primitive, label, g.point, g.direction);
        } else if (IsAxisLiteral(s) || CustomAxisRegistry.count(s)) {
            g.kind = kPrimitiveLine;
            ok = ResolveAxisPrimitive(primitive, label, g.point, g.direction);
        } else if (CustomPointRegistry.count(s)) {
            g.kind = kPrimitivePoint;
            ok = ResolvePointPrimitive(primitive, label, g.point);
        } else {
            g.kind = kPrimitiveLine;
            ok = ResolveAxisPrimitive(primitive, label, g.point, g.direction);
        }
    } else if (primitive.is_object()) {
        const std::string kind = JsonGetStringOr(primitive, "kind", "");
        const std::string topoType = JsonGetStringOr(primitive, "topoType", "");
        if (kind == "axisLine") {
            g.kind = kPrimitiveLine;
            ok = ResolveAxisPrimitive(primitive, label, g.point, g.direction);
        } else if (topoType == "edge") {
            g.kind = kPrimitiveLine;
            // For a circular or arc edge the direction is the axis of revolution and not the run
            // of the edge. The flag lets rules that need a real line, such as LinePoint and
            // curvePointPlane, refuse such an edge.
            g.straight = JsonGetStringOr(primitive, "type", "") == "line";
            ok = ResolveAxisPrimitive(primitive, label, g.point, g.direction);
        } else if (kind == "sketchVertex" || topoType == "vertex") {
            g.kind = kPrimitivePoint;
            ok = ResolvePointPrimitive(primitive, label, g.point);
        } else if (topoType == "face") {
            g.kind = kPrimitivePlane;
            ok = ResolvePlanePrimitive(primitive, label, g.point, g.direction);
        }
    }
    if (!ok) return false;
    // The solvers count on unit directions: offsets along a normal and dot products compared with
    // fixed limits are lengths only then. Points have no direction and are left alone.
    if (g.kind != kPrimitivePoint) NormalizeVec3Or(g.direction, 0, 0, 1);
    *out = g;
    return true;
}

void GiveUpCustomPlane(const CustomDatumLabels& labels, const std::string& message) {
    GiveUp(labels, "customPlane", message);
}
void GiveUpCustomAxis(const CustomDatumLabels& labels, const std::string& message) {
    GiveUp(labels, "customAxis", message);
}
void GiveUpCustomPoint(const CustomDatumLabels& labels, const std::string& message) {
    GiveUp(labels, "customPoint", message);
}

// ---- Datum points, planes and axes on the host --------------------------------------------------------------

bool Utf8ToProNameCapped(const std::string& utf8, ProName out) {
    // Returns true when the name fits whole and false when it was cut; either way out is
    // terminated and usable. An empty input gives an empty name and counts as fitting.
    out[0] = 0;
    if (utf8.empty()) return true;
    std::u16string wide = Utf8ToWstring(utf8);
    const bool cut = wide.size() > PRO_NAME_SIZE - 1;
    if (cut) {
        // Cut at a character boundary: half a surrogate pair would name a different plane than the one asked for.
        std::size_t keep = PRO_NAME_SIZE - 1;
        // If the last unit kept is a high surrogate, its partner falls beyond the limit, so one
        // more unit is given up.
        if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
        wide.resize(keep);
    }
    // The added unit is the terminating zero, which fits because the length was capped at
    // PRO_NAME_SIZE - 1.
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(ProCharType));
    return !cut;
}

// Creates a datum point by its offsets from the part's default coordinate system PRT_CSYS_DEF, so
// a part without that system gets no point and the lookup error comes back. The name may be null;
// the point then keeps the one the host gives it.
ProError createCarPoint(ProFeature* out, ProMdl* model, double x, double y, double z, const ProCharType* name) {
    if (!model || !out) return PRO_TK_BAD_INPUTS;
    HostScratch scratch;
    ProModelitem csys{};
    ProError st = ProModelitemByNameInit(*model, PRO_CSYS, u"PRT_CSYS_DEF", &csys);
    if (st != PRO_TK_NO_ERROR) return st;
    ProSelection csysSel = nullptr;
    st = ProSelectionAlloc(nullptr, &csys, &csysSel);
    // Handed over before the status is tested, so the early return has nothing left to release.
    scratch.selections.push_back(csysSel);
    if (st != PRO_TK_NO_ERROR) return st;
    ProReference csysRef = scratch.ReferenceOf(csysSel);

    ProElementAlloc(PRO_E_FEATURE_TREE, &scratch.tree);
    ProElement root = scratch.tree;
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_POINT);
    AddCheckedInt(root, PRO_E_DPOINT_TYPE, 6);
    AddCheckedInt(root, PRO_E_DPOINT_OFST_CSYS_TYPE, 0);
    AddReferenceSlot(root, PRO_E_DPOINT_OFST_CSYS_REF, csysRef);
    // A control file decides whether the point gets dimensions; it is consulted each time a point
    // is created.
    AddCheckedInt(root, PRO_E_DPOINT_OFST_CSYS_WITH_DIMS,
                  ControlFile(controlfiles::kDatumPointWithDims, ControlPathForm::DriveRootWhenEmpty) ? 1 : 0);
    ProElement point =
        AddCheckedCompound(AddCheckedCompound(root, PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY), PRO_E_DPOINT_OFST_CSYS_PNT);
    AddCheckedDouble(point, PRO_E_DPOINT_OFST_CSYS_DIR1_VAL, x);
    AddCheckedDouble(point, PRO_E_DPOINT_OFST_CSYS_DIR2_VAL, y);
    AddCheckedDouble(point, PRO_E_DPOINT_OFST_CSYS_DIR3_VAL, z);

    ProSelection modelSel = scratch.ModelSelection(*model);
    ProErrorlist errors{};
    st = ProFeatureWithoptionsCreate(modelSel, root, scratch.Options(), 128, out, &errors);
    // A failed rename is not reported: the point exists, and PointSelection reads its actual name
    // back from the host.
    if (name && st == PRO_TK_NO_ERROR) ProModelitemNameSet(out, name);
    return st;
}

// The name goes in as the wish and comes out as the name the plane really bears. Both matter to
// the caller, who looks the plane up by that text. When the creation fails the name is left as it
// came in.
ProError ProDatumPlaneCreateByThreePoints(ProMdl model, ProSelection p0, ProSelection p1, ProSelection p2,
                                          ProName name) {
    HostScratch scratch;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &scratch.tree) != PRO_TK_NO_ERROR) return PRO_TK_GENERAL_ERROR;
    ProElement root = scratch.tree;
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM);
    ProElement constraints = AddCheckedCompound(root, PRO_E_DTMPLN_CONSTRAINTS);
    // Three constraints of the same type, one through each point, define the plane.
    for (ProSelection sel : {p0, p1, p2}) {
        ProReference ref = scratch.ReferenceOf(sel);
        if (!constraints) continue;
        ProElement c = AddCheckedCompound(constraints, PRO_E_DTMPLN_CONSTRAINT);
        AddCheckedInt(c, PRO_E_DTMPLN_CONSTR_TYPE, PRO_DTMPLN_THRU);
        AddCheckedReference(c, PRO_E_DTMPLN_CONSTR_REF, ref);
    }
    ProSelection modelSel = scratch.ModelSelection(model);
    ProFeature feature{};
    ProErrorlist errors{};
    const ProError st = ProFeatureWithoptionsCreate(modelSel, root, scratch.Options(), 128, &feature, &errors);
    if (st != PRO_TK_NO_ERROR) return st;
    // An empty name asks for no rename. A failed rename costs a log line but not the plane, so the
    // status returned is still that of the creation.
    if (name[0]) {
        const ProError set = ProModelitemNameSet(&feature, name);
        if (set != PRO_TK_NO_ERROR)
            ZLOG_WARN(
                "[datum] 基准面重命名失败 ProModelitemNameSet=%d（-22=PRO_TK_INVALID_NAME, -6=PRO_TK_LINE_TOO_LONG, -3=BAD_INPUTS），将改用 Creo 生成的默认名",
                static_cast<int>(set));
    }
    // Read back because the host may have kept its default name; name is overwritten only when a
    // non-empty one was read.
    ProName actual{};
    if (ProModelitemNameGet(&feature, actual) == PRO_TK_NO_ERROR && actual[0])
        std::memcpy(name, actual, sizeof(ProName));
    return st;
}

// Reads a row-wise 4x4 matrix: 0-2 the local X axis, 4-6 the local Y axis, 8-10 the normal, 12-14
// the origin. True means that out holds a name, not that the plane exists; callers who need the
// plane must look it up, as BuildCustomPlane does.
bool GetPlaneNameFromMatrix(ProMdl* model, const json& matrix, const std::string& requestedName, ProName out) {
    if (!matrix.is_array() || matrix.size() < 16) {
        ZLOG_ERROR("[datum] 平面矩阵不可用（%s，期望 16 元数组）name=%s —— 建不出基准面",
                   matrix.is_null() ? "为 null 或缺失" : "不是数组或长度不足", requestedName.c_str());
        return false;
    }
    double m[16];
    for (std::size_t i = 0; i < 16; ++i) {
        if (!matrix[i].is_number()) {
            ZLOG_ERROR("[datum] 平面矩阵第 %zu 个分量不是数值 name=%s —— 建不出基准面", i, requestedName.c_str());
            return false;
        }
        m[i] = matrix[i].get<double>();
    }
    double p[3][3];
    // The three points are the origin and the points 100 units along local X and Y. An origin of
    // (0, 0, 5) with unshifted axes gives (0, 0, 5), (100, 0, 5) and (0, 100, 5).
    for (int k = 0; k < 3; ++k) {
        p[0][k] = m[12 + k];
        p[1][k] = m[12 + k] + 100 * m[k];
        p[2][k] = m[12 + k] + 100 * m[4 + k];
    }
    // The cache key is the nine coordinates as text, joined by underscores. Requests whose
    // coordinates format alike share one plane, and the name asked for plays no part in it.
    std::string signature;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) signature += (signature.empty() ? "" : "_") + FormatDoubleF(p[i][k]);
    // Checked before the model pointer, so a known plane is answered even without a model, and no
    // further points are created.
    auto cached = DatumPlaneNameCache.find(signature);
    if (cached != DatumPlaneNameCache.end()) {
        Utf8ToProNameCapped(cached->second, out);
        return true;
    }
    if (!model) return false;

    HostScratch scratch;
    ProFeature points[3]{};
    ProError created[3];
    for (int i = 0; i < 3; ++i) created[i] = createCarPoint(&points[i], model, p[i][0], p[i][1], p[i][2], nullptr);
    ZLOG_INFO("[datum] createCarPoint#1 status=%d", static_cast<int>(created[0]));
    ProSelection sel[3];
    for (int i = 0; i < 3; ++i) {
        ProError nameSt, byNameSt, allocSt;
        std::string pointName;
        sel[i] = PointSelection(*model, &points[i], &nameSt, &byNameSt, &allocSt, &pointName);
        scratch.selections.push_back(sel[i]);
        if (i == 0)
            ZLOG_INFO("[datum] 点1 NameGet=%d ByName=%d SelAlloc=%d name=%s", static_cast<int>(nameSt),
                      static_cast<int>(byNameSt), static_cast<int>(allocSt), pointName.c_str());
    }

    const std::string planeName = requestedName + "-平面";
    if (!Utf8ToProNameCapped(planeName, out))
        ZLOG_WARN("[datum] 基准面名超过 %d 个字符已截断: %s", PRO_NAME_SIZE - 1, planeName.c_str());
    ZLOG_INFO("[datum] 三点建面 name=%s  p0=(%.3f,%.3f,%.3f) p1=(%.3f,%.3f,%.3f) p2=(%.3f,%.3f,%.3f)",
              planeName.c_str(), p[0][0], p[0][1], p[0][2], p[1][0], p[1][1], p[1][2], p[2][0], p[2][1], p[2][2]);
    // out already holds the capped wish and may come back holding another name, which is why the
    // actual name is taken from it afterwards.
    const ProError st = ProDatumPlaneCreateByThreePoints(*model, sel[0], sel[1], sel[2], out);
    const std::string actualName = WideCStrToUtf8(out);
    ZLOG_INFO("[datum] ProDatumPlaneCreateByThreePoints status=%d 实际名=%s", static_cast<int>(st), actualName.c_str());

    // After a failed creation the name may still find an older plane of that name, which must not be
    // handed out or cached for these points.
    ProModelitem surface{};
    if (st != PRO_TK_NO_ERROR || !out[0] ||
        ProModelitemByNameInit(*model, PRO_SURFACE, out, &surface) != PRO_TK_NO_ERROR) {
        // When the request is the YZ plane at x = 0, the standard plane RIGHT can stand in for the
        // one that was not made. In other cases out keeps the requested name.
        if (IsRightStandardPlane(m)) Utf8ToProNameCapped("RIGHT", out);
        return true;
    }
    ReadBackPlane(*model, surface, actualName, m);
    // Cached only once the host has found the plane by this name, so a failed attempt is tried
    // anew at the next request.
    DatumPlaneNameCache[signature] = actualName;
    return true;
}

// Creates two datum points and then an axis constrained to pass through both. The points stay in
// the model as features of their own, ahead of the axis that refers to them.
ProError CreateDatumAxisThroughPoints(double x1, double y1, double z1, double x2, double y2, double z2, ProMdl* model,
                                      ProFeature* out) {
    if (!model || !out) return PRO_TK_BAD_INPUTS;
    HostScratch scratch;
    ProFeature points[2]{};
    createCarPoint(&points[0], model, x1, y1, z1, nullptr);
    createCarPoint(&points[1], model, x2, y2, z2, nullptr);
    ProElementAlloc(PRO_E_FEATURE_TREE, &scratch.tree);
    ProElement root = scratch.tree;
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_AXIS);
    ProElement constraints = AddCheckedCompound(root, PRO_E_DTMAXIS_CONSTRAINTS);
    for (ProFeature& point : points) {
        ProError nameSt, byNameSt, allocSt;
        // Each point is found again through the name the host gave it, since both were created
        // unnamed.
        ProSelection sel = PointSelection(*model, &point, &nameSt, &byNameSt, &allocSt, nullptr);
        scratch.selections.push_back(sel);
        ProElement c = AddCheckedCompound(constraints, PRO_E_DTMAXIS_CONSTRAINT);
        AddCheckedInt(c, PRO_E_DTMAXIS_CONSTR_TYPE, PRO_DTMAXIS_CONSTR_TYPE_THRU);
        AddReferenceSlot(c, PRO_E_DTMAXIS_CONSTR_REF, scratch.ReferenceOf(sel));
    }
    ProSelection modelSel = scratch.ModelSelection(*model);
    ProErrorlist errors{};
    return ProFeatureWithoptionsCreate(modelSel, root, scratch.Options(), 128, out, &errors);
}

// ---- The plane-definition solver and the custom plane ------------------------------------------------------

bool SolvePlaneForm(const std::string& form, const std::vector<PrimitiveGeom>& primitives, double angleDeg,
                    double offset, bool quiet, double point[3], double normal[3], std::string* reason) {
    // Pure geometry without access to the model. point and normal are written only when a form
    // succeeds, so the caller can try several forms in turn on the same variables.
    const PrimitiveSort s(primitives);
    const std::size_t count = primitives.size();
    // Keeps the first reason given, and none in quiet mode, where a mismatch just means that the
    // next form is tried.
    auto fail = [&](const char* why) {
        if (!quiet && reason && reason->empty()) *reason = why;
        return false;
    };
    auto done = [&](const double* p, const double* n) {
        Copy3(p, point);
        Copy3(n, normal);
        return true;
    };
    // Moves the plane along its own normal: xoy_plane with offset 5 gives the point (0, 0, 5) and
    // keeps the normal +Z. A negative offset goes the other way.
    if (form == "offsetPlane") {
        if (count != 1 || !s.Is(1, 0, 0)) return fail("offsetPlane 需要恰好 1 张面");
        const PrimitiveGeom& pl = *s.planes[0];
        const double p[3] = {pl.point[0] + offset * pl.direction[0], pl.point[1] + offset * pl.direction[1],
                             pl.point[2] + offset * pl.direction[2]};
        return done(p, pl.direction);
    }
    if (form == "pointPlane") {
        if (count != 2 || !s.Is(1, 1, 0)) return fail("pointPlane 需要 1 张面 + 1 个点");
        return done(s.points[0]->point, s.planes[0]->direction);
    }
    // The axis direction becomes the normal, so the plane stands perpendicular to the axis at the
    // point.
    if (form == "pointAxisPlane") {
        if (count != 2 || !s.Is(0, 1, 1)) return fail("pointAxisPlane 需要 1 个点 + 1 条轴");
        return done(s.points[0]->point, s.lines[0]->direction);
    }
    if (form == "threePointPlane") {
        if (count != 3 || !s.Is(0, 3, 0)) return fail("threePointPlane 需要 3 个点");
        const double* p0 = s.points[0]->point;
        const double* p1 = s.points[1]->point;
        const double* p2 = s.points[2]->point;
        const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        double n[3];
        // The order of the points sets the side the normal faces: (0,0,0), (1,0,0), (0,1,0) gives
        // +Z, and swapping the last two gives -Z. Collinear points give a zero product and are
        // refused.
        Cross(a, b, n);
        if (!NormalizeVec3(n)) return fail("threePointPlane 的三个点共线，定不出平面（§3.21.1）");
        return done(p0, n);
    }
    if (form == "lineAnglePlane") {
        if (count != 2 || !s.Is(1, 0, 1)) return fail("lineAnglePlane 需要 1 张面 + 1 条边");
        double n[3];
        // Turns the plane's normal about the line and then places the plane at the line's point.
        // With xoy_plane, the X axis and 30 degrees, the normal becomes (0, -0.5, 0.866).
        if (!RotateAbout(s.planes[0]->direction, s.lines[0]->direction, angleDeg, n))
            return fail("lineAnglePlane 的旋转轴是零向量");
        if (!NormalizeVec3(n)) return fail("lineAnglePlane 转出来的法向是零向量");
        return done(s.lines[0]->point, n);
    }
    if (form == "middlePlane") {
        if (count == 2 && s.Is(2, 0, 0)) {
            const PrimitiveGeom& a = *s.planes[0];
            const PrimitiveGeom& b = *s.planes[1];
            // The absolute value accepts parallel planes whose normals face opposite ways, as the
            // two sides of a plate do.
            if (std::fabs(std::fabs(Dot(a.direction, b.direction)) - 1) > 1e-6)
                return fail(
                    "middlePlane 的两张面不平行 —— 拒收。平台此时给的是「法向 = normalize(n0 - n1)、定位点 = 直线(c0,n0) 与直线(c1,n1) 的最近点对里落在前者上的那个」（bundle sM 的 applyAxisAngle(n0×n1, -夹角/2) + pi.vf；实测 xoy+yoz -> loc(0,0,0) dir(-0.7071,0,0.7071)，zox+yoz -> dir(-0.7071,0.7071,0)）。★ 法向那一半可以照抄，**定位点那一半抄不了**：它取的是面的 getCenter()，而 TopoFace 在 DSL 里只带pointOnFace（面上任意一点），两者不是同一个点 —— 定位点又不在两面交线上，换个点就是另一张面。要落地这一支，得先有一件用了它的源件来定 pointOnFace 与 getCenter() 的关系");
            // Halfway between any point of one plane and any point of the other lies on the middle
            // plane, so the points need not face each other: z = 0 and z = 10 give z = 5. The
            // normal is the first plane's.
            const double p[3] = {(a.point[0] + b.point[0]) / 2, (a.point[1] + b.point[1]) / 2,
                                 (a.point[2] + b.point[2]) / 2};
            return done(p, a.direction);
        }
        if (count == 2 && s.Is(0, 2, 0)) {
            const double* p0 = s.points[0]->point;
            const double* p1 = s.points[1]->point;
            // For two points the result is their perpendicular bisector: (0,0,0) and (10,0,0) give
            // the point (5,0,0) with normal +X.
            double n[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            if (!NormalizeVec3(n)) return fail("middlePlane 的两个点重合");
            const double p[3] = {(p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2, (p0[2] + p1[2]) / 2};
            return done(p, n);
        }
        return fail("middlePlane 需要 2 张面（或 2 个点）");
    }
    if (form == "twoCoplanarEdges") {
        if (count != 2 || !s.Is(0, 0, 2)) return fail("twoCoplanarEdges 需要 2 条边");
        const PrimitiveGeom& l0 = *s.lines[0];
        const PrimitiveGeom& l1 = *s.lines[1];
        const double w[3] = {l1.point[0] - l0.point[0], l1.point[1] - l0.point[1], l1.point[2] - l0.point[2]};
        double n[3];
        Cross(l0.direction, l1.direction, n);
        if (NormalizeVec3(n)) {
            // n is perpendicular to both lines, so its dot product with w is the distance between
            // them. The X axis and a line along Y through (0, 0, 2) give 2, and the pair is
            // refused as skew.
            if (std::fabs(Dot(n, w)) > 1e-6)
                return fail("twoCoplanarEdges 的两条边异面（不共面），定不出平面（§3.21.1）");
            return done(l0.point, n);
        }
        // Parallel lines have no cross product of their own, so the second direction in the plane
        // comes from the vector joining them. If that runs along the lines as well, they are one
        // line and no plane is fixed.
        Cross(l0.direction, w, n);
        if (!NormalizeVec3(n)) return fail("twoCoplanarEdges 的两条边共线，定不出平面");
        return done(l0.point, n);
    }
    if (form == "curvePointPlane") {
        if (count != 2 || !s.Is(0, 1, 1)) return fail("curvePointPlane 需要 1 条曲线 + 1 个点");
        if (!s.lines[0]->straight)
            return fail(
                "curvePointPlane 的曲线不是直线 —— 圆/圆弧边这里拿到的是(圆心, 回转轴向)，不是该点处的切向，算出来是错的，拒收");
        return done(s.points[0]->point, s.lines[0]->direction);
    }
    // An unknown form leaves the reason empty; BuildCustomPlane takes that as the sign to write
    // its own message.
    return false;
}

// Runs in stages: resolve the primitives, solve for a point and normal, build a frame around the
// normal, have the host make the plane, then file name and geometry under the id. A failure before
// the filing leaves both registries as they were, so later references to this id fail as well.
void BuildCustomPlane(const json& node, ProMdl* model) {
    V2Document& doc = g_v2doc;
    const std::string id = JsonGetStringOr(node, "id", "?");
    const std::string name = JsonGetStringOr(node, "name", "");
    const std::string form = JsonGetStringOr(node, "form", "");
    const CustomDatumLabels labels{name, id};
    const json* list = JsonFindField(node, "primitiveIds");
    if (!NonEmptyArray(list)) {
        GiveUpCustomPlane(labels, "customPlane 没有 primitiveIds（DSL §3.21 要求 1-3 项）—— 建不出这张基准面");
        return;
    }
    if (list->size() > 3) {
        GiveUpCustomPlane(labels, StringPrintf("customPlane 的 primitiveIds 有 %d 项 —— §3.21 只允许 1-3 项",
                                               static_cast<int>(list->size())));
        return;
    }
    std::vector<PrimitiveGeom> prims;
    const int bad = ResolveAll(*list, id + ".primitiveIds", prims);
    if (bad >= 0) {
        GiveUpCustomPlane(
            labels,
            StringPrintf(
                "customPlane 的 primitiveIds[%d] 解析不出点/线/面（§1.2.10 的四种形态：基准面/基准轴字面量、特征 id、裸 Coord3D（=点）、{kind:axisLine}/{topoType:...} 对象）—— 建不出这张基准面",
                bad));
        return;
    }
    double offset = 0;
    ReadLength(doc, node, "offset", &offset, id);
    const double angle = ReadAngleDegOr(doc, node, "angle", 0, id);
    const bool reverse = ReadBoolOr(doc, node, "reverse", false, id);

    double point[3] = {0, 0, 0}, n[3] = {0, 0, 1};
    std::string reason;
    std::string actualForm = form;
    bool solved = false;
    if (form == "customize") {
        // The first form that fits wins, so the order is part of the behaviour. A point and a line
        // fit both pointAxisPlane and curvePointPlane; the former comes first and gives the same
        // plane for a straight line.
        for (const char* f : {"offsetPlane", "pointPlane", "pointAxisPlane", "lineAnglePlane", "threePointPlane",
                              "middlePlane", "curvePointPlane", "twoCoplanarEdges"})
            if (SolvePlaneForm(f, prims, angle, offset, true, point, n, nullptr)) {
                actualForm = f;
                solved = true;
                break;
            }
        if (!solved) reason = "customize 的 primitiveIds 类型组合推断不出任何一种已落地的 form";
    } else if (form == "tangentToSurfaceThroughEdge" || form == "tangentToSurfaceThroughPoint" ||
               form == "tangentToSurfaceParallelToPlane") {
        reason =
            "form=\"" + form +
            "\" 要从真实曲面（圆柱/圆锥/球）上求切平面，TopoFace 里只带 pointOnFace + normal，拾不到曲面本体 —— 拒收，不猜一张平面";
    } else {
        solved = SolvePlaneForm(form, prims, angle, offset, false, point, n, &reason);
        if (!solved && reason.empty()) reason = "customPlane 的 form=\"" + form + "\" 不是 §3.21.1 的枚举值";
    }
    if (!solved) {
        GiveUpCustomPlane(
            labels, "customPlane 建不出来：" + reason + "（primitiveIds " + std::to_string(prims.size()) + " 项）");
        return;
    }
    // Applied after solving, so an offset still runs along the unreversed normal: xoy_plane with
    // offset 5 and reverse stays at z = 5 and faces -Z.
    if (reverse)
        for (double& c : n) c = -c;

    // A helper axis that cannot be parallel to the normal: Y when the normal lies close to X,
    // otherwise X. For the normal +Z the helper is X, which gives x = (0, -1, 0) and y = (1, 0,
    // 0), a right-handed frame with x cross y = +Z.
    const double h[3] = {std::fabs(n[0]) > 0.9 ? 0.0 : 1.0, std::fabs(n[0]) > 0.9 ? 1.0 : 0.0, 0.0};
    double x[3], y[3];
    Cross(h, n, x);
    // With a helper that is not parallel to n, a product this short means that the normal itself
    // has no length.
    if (Length(x) <= 1e-12) {
        GiveUpCustomPlane(labels, "customPlane 的基面法向是零向量 —— 建不出这张基准面");
        return;
    }
    NormalizeVec3(x);
    Cross(n, x, y);
    // Laid out the way GetPlaneNameFromMatrix reads it: X axis, Y axis, normal and origin, four
    // numbers each.
    const json matrix =
        json::array({x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, n[0], n[1], n[2], 0, point[0], point[1], point[2], 1});
    ProName planeName{};
    if (!GetPlaneNameFromMatrix(model, matrix, name.empty() ? id : name, planeName)) {
        GiveUpCustomPlane(labels,
                          "customPlane 的基准面没建出来（GetPlaneNameFromMatrix 失败，详见日志中同 id 的 [datum] 行）");
        return;
    }
    const std::string hostName = WideCStrToUtf8(planeName);
    // A plane that was not made still gets a name back; without this check the node would pass for built
    // while its plane is missing from the model. It stays filed: its geometry still serves later primitives.
    ProModelitem planeItem{};
    if (model && ProModelitemByNameInit(*model, PRO_SURFACE, planeName, &planeItem) != PRO_TK_NO_ERROR) {
        const std::string text = StringPrintf(
            "customPlane 的基准面没有落到模型里：按面名 %s 找不到它（详见日志中的 [datum] 行）—— 仍按计算结果建档，按名字选这张面的下游会各自报出",
            hostName.c_str());
        PushFeatureWarning(name.empty() ? id : name, "customPlane", text, kFailedWarning);
        ZLOG_ERROR("[customPlane] %s id=%s", text.c_str(), id.c_str());
    }
    CustomPlaneNameRegistry[id] = hostName;
    // The record holds the computed point and normal, not values read back from the host, so
    // primitives that refer to this plane do not pick up any rounding of the built one.
    CustomPlaneRecord record;
    Copy3(point, record.origin);
    Copy3(n, record.normal);
    CustomPlaneRegistry[id] = record;
    ZLOG_INFO(
        "[customPlane] 建成 id=%s name=%s form=%s(实际 %s) 面名=%s 原点=(%.4f,%.4f,%.4f) 法向=(%.4f,%.4f,%.4f) offset=%.6g angle=%.6g reverse=%d",
        id.c_str(), name.c_str(), form.c_str(), actualForm.c_str(), hostName.c_str(), point[0], point[1], point[2],
        n[0], n[1], n[2], offset, angle, reverse ? 1 : 0);
}

// ---- Custom axes and points --------------------------------------------------------------------------------

namespace {

// The first rule that applies decides; false with the reason when it fails or none applies.
bool SolveAxis(const std::string& form, const std::vector<PrimitiveGeom>& prims, CustomAxisRecord& rec,
               std::string& reason) {
    const PrimitiveSort s(prims);
    // A named form has to match both its name and the mix of kinds; "customize" is matched by the
    // mix alone. The rules below differ in their mix, so at most one can apply to a customize
    // node.
    auto rule = [&](const char* name, std::size_t planes, std::size_t points, std::size_t lines) {
        return (form == name || form == "customize") && s.Is(planes, points, lines);
    };
    if (rule("planePoint", 1, 1, 0)) {
        const double* nrm = s.planes[0]->direction;
        // The axis runs against the plane's normal; the unreversed normal is kept as
        // sourceDirection for users who need the original sense.
        double d[3] = {-nrm[0], -nrm[1], -nrm[2]};
        if (!NormalizeVec3(d)) return reason = "面法向是零向量", false;
        Copy3(s.points[0]->point, rec.origin);
        Copy3(d, rec.direction);
        Copy3(nrm, rec.sourceDirection);
        rec.hasSourceDirection = true;
        return true;
    }
    if (rule("twoPlane", 2, 0, 0)) {
        const PrimitiveGeom& a = *s.planes[0];
        const PrimitiveGeom& b = *s.planes[1];
        double d[3];
        // The order of the planes sets the sense of the axis: xoy_plane followed by zox_plane
        // gives Y x Z = +X. Parallel planes give a zero product and no axis.
        Cross(b.direction, a.direction, d);
        if (!NormalizeVec3(d)) return reason = "两个平面平行，交线无解（§3.22.1）", false;
        // The third plane passes through the world origin at right angles to the line, so the
        // point found is the one on the line nearest to that origin. The planes z = 3 and y = 4
        // give (0, 4, 3).
        const double offsets[3] = {Dot(a.direction, a.point), Dot(b.direction, b.point), 0};
        if (!IntersectThreePlanes(a.direction, b.direction, d, offsets, rec.origin))
            return reason = "交线上取点的线性解退化（不应发生）", false;
        Copy3(d, rec.direction);
        return true;
    }
    if (rule("ccCenter", 0, 0, 1)) {
        const PrimitiveGeom& l = *s.lines[0];
        const double len = Length(l.direction);
        if (!(len > 1e-12)) return reason = "单项 primitiveIds 的方向是零向量", false;
        Copy3(l.point, rec.origin);
        // As with planePoint, the axis is the reverse of the source line and the original
        // direction is kept beside it. Both are divided by the length, so both are unit vectors.
        for (int i = 0; i < 3; ++i) {
            rec.direction[i] = -l.direction[i] / len;
            rec.sourceDirection[i] = l.direction[i] / len;
        }
        rec.hasSourceDirection = true;
        return true;
    }
    if (rule("twoPoints", 0, 2, 0)) {
        const double* p1 = s.points[0]->point;
        const double* p2 = s.points[1]->point;
        // The axis points from the first item to the second, so their order in the document
        // matters.
        double d[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
        if (!NormalizeVec3(d)) return reason = "两个点重合，连线方向无解（§3.22.1）", false;
        Copy3(p1, rec.origin);
        Copy3(d, rec.direction);
        return true;
    }
    if (rule("LinePoint", 0, 1, 1)) {
        const PrimitiveGeom& l = *s.lines[0];
        if (!l.straight)
            return reason =
                       "LinePoint 的线图元是圆/圆弧边：它给出的是回转轴向、不是边自身的走向，平台 Eo() 也只收直线与 customAxis",
                   false;
        // Takes only the direction from the line, reversed, and puts the axis through the point;
        // the line's own position has no influence.
        double d[3] = {-l.direction[0], -l.direction[1], -l.direction[2]};
        if (!NormalizeVec3(d)) return reason = "线图元的方向是零向量", false;
        Copy3(s.points[0]->point, rec.origin);
        Copy3(d, rec.direction);
        return true;
    }
    if (form == "surface") {
        reason =
            "form=\"surface\"（取回转面的轴）需要从 TopoFace 拾真实曲面再提轴，无样本标定拾取质量 —— 不做。要做需要一件用了该 form 的源件";
        return false;
    }
    // Reached for unknown forms and also for known ones whose primitives are of the wrong kinds,
    // which is why the message lists the counts per kind.
    reason = "customAxis 的 form=\"" + form + "\" 与 primitiveIds 的类型组合" + MismatchCounts(prims, s) +
             "对不上 §3.22.1 的任何一条";
    return false;
}

bool SolvePoint(const std::string& form, const std::vector<PrimitiveGeom>& prims, double out[3], std::string& reason) {
    const PrimitiveSort s(prims);
    auto rule = [&](const char* name, std::size_t planes, std::size_t points, std::size_t lines) {
        return (form == name || form == "customize") && s.Is(planes, points, lines);
    };
    if (rule("threePlane", 3, 0, 0)) {
        const PrimitiveGeom& p = *s.planes[0];
        const PrimitiveGeom& q = *s.planes[1];
        const PrimitiveGeom& r = *s.planes[2];
        // Each plane is written as n . x = n . p, and the three equations are solved together. The
        // planes z = 1, x = 2 and y = 3 meet in (2, 3, 1).
        const double offsets[3] = {Dot(p.direction, p.point), Dot(q.direction, q.point), Dot(r.direction, r.point)};
        if (!IntersectThreePlanes(p.direction, q.direction, r.direction, offsets, out))
            return reason = "三个平面里有两个平行/近平行（行列式≈0），交点无解（§3.23.1）", false;
        return true;
    }
    if (rule("surfaceLine", 1, 0, 1)) {
        const PrimitiveGeom& pl = *s.planes[0];
        const PrimitiveGeom& l = *s.lines[0];
        const double nd = Dot(pl.direction, l.direction);
        if (std::fabs(nd) < 1e-9) return reason = "线与面平行，交点无解（§3.23.1）", false;
        const double w[3] = {pl.point[0] - l.point[0], pl.point[1] - l.point[1], pl.point[2] - l.point[2]};
        // t is how far along the line the plane is met. For the plane z = 5 and a line from (1, 2,
        // 0) along +Z, nd is 1 and t is 5, which gives (1, 2, 5).
        const double t = Dot(w, pl.direction) / nd;
        for (int i = 0; i < 3; ++i) out[i] = l.point[i] + t * l.direction[i];
        return true;
    }
    if (rule("twoLine", 0, 0, 2)) {
        double d1[3], d2[3];
        Copy3(s.lines[0]->direction, d1);
        Copy3(s.lines[1]->direction, d2);
        if (!NormalizeVec3(d1) || !NormalizeVec3(d2)) return reason = "两条线里有零向量方向", false;
        const double* p1 = s.lines[0]->point;
        const double* p2 = s.lines[1]->point;
        const double c = Dot(d1, d2);
        // c is 1 or -1 for parallel lines, whichever way they point, and squaring catches both.
        // The check also guards the two divisions by 1 - c * c below.
        if (std::fabs(1 - c * c) < 1e-12) return reason = "两条线平行，交点无解（§3.23.1）", false;
        const double w[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
        const double wd1 = Dot(w, d1), wd2 = Dot(w, d2);
        // sp and tp lead to the points where the lines come closest. The X axis and a line along Y
        // through (3, -4, 0) give sp = 3 and tp = 4, and both points are (3, 0, 0).
        const double sp = (c * wd2 - wd1) / (1 - c * c);
        const double tp = (wd2 - c * wd1) / (1 - c * c);
        double q1[3], q2[3], gap[3];
        for (int i = 0; i < 3; ++i) {
            q1[i] = p1[i] + sp * d1[i];
            q2[i] = p2[i] + tp * d2[i];
            gap[i] = q1[i] - q2[i];
        }
        const double dist = Length(gap);
        if (dist > 1e-6)
            return reason = StringPrintf("两条线异面（最近距离 %.6g mm > 1e-6），交点无解（§3.23.1）", dist), false;
        // The lines may miss each other by up to 1e-6, so the midpoint is taken and neither line
        // is preferred.
        for (int i = 0; i < 3; ++i) out[i] = (q1[i] + q2[i]) / 2;
        return true;
    }
    // A lone point is accepted under "customize" only; no named form stands for it.
    if (form == "customize" && s.Is(0, 1, 0)) {
        Copy3(s.points[0]->point, out);
        return true;
    }
    reason = "customPoint 的 form=\"" + form + "\" 与 primitiveIds 的类型组合" + MismatchCounts(prims, s) +
             "对不上 §3.23.1 的任何一条";
    return false;
}

}  // namespace

// Computes and files a record without creating a feature, which is why the model pointer is unused
// and the prescan may call this early.
void BuildCustomAxis(const json& node, ProMdl*) {
    const std::string id = JsonGetStringOr(node, "id", "?");
    // The main loop comes to nodes the prescan has filed already; the record is kept as it is, and
    // the work and its messages are not repeated.
    if (CustomAxisRegistry.count(id)) {
        ZLOG_INFO("[customAxis] id=%s 已在预扫描建档 —— 跳过重复建档", id.c_str());
        return;
    }
    const std::string name = JsonGetStringOr(node, "name", "");
    const std::string form = JsonGetStringOr(node, "form", "");
    const CustomDatumLabels labels{name, id};
    const json* list = JsonFindField(node, "primitiveIds");
    if (!NonEmptyArray(list)) {
        GiveUpCustomAxis(labels, "customAxis 没有 primitiveIds（§3.22 要求 1-2 项）");
        return;
    }
    std::vector<PrimitiveGeom> prims;
    const int bad = ResolveAll(*list, id + ".primitiveIds", prims);
    if (bad >= 0) {
        GiveUpCustomAxis(labels, StringPrintf("customAxis 的 primitiveIds[%d] 解析不出点/线/面（§1.2.10）", bad));
        return;
    }
    CustomAxisRecord rec;
    std::string reason;
    if (!SolveAxis(form, prims, rec, reason)) {
        GiveUpCustomAxis(labels, "customAxis 建档失败：" + (reason.empty() ? std::string("原语解析失败") : reason) +
                                     " —— 引用它的下游（AxisRef 形式五）会随之失效并各自报出");
        return;
    }
    CustomAxisRegistry[id] = rec;
    ZLOG_INFO(
        "[customAxis] 建档 id=%s form=%s -> origin=(%.6g,%.6g,%.6g) dir=(%.6g,%.6g,%.6g)（参考几何，不建 Creo 特征）",
        id.c_str(), form.c_str(), rec.origin[0], rec.origin[1], rec.origin[2], rec.direction[0], rec.direction[1],
        rec.direction[2]);
}

void BuildCustomPoint(const json& node, ProMdl*) {
    const std::string id = JsonGetStringOr(node, "id", "?");
    if (CustomPointRegistry.count(id)) {
        ZLOG_INFO("[customPoint] id=%s 已在预扫描建档 —— 跳过重复建档", id.c_str());
        return;
    }
    const std::string name = JsonGetStringOr(node, "name", "");
    const std::string form = JsonGetStringOr(node, "form", "");
    const CustomDatumLabels labels{name, id};
    const json* list = JsonFindField(node, "primitiveIds");
    const json* position = JsonFindField(node, "position");
    CustomPointRecord rec;
    // A given position settles the matter: if it cannot be read the node fails, even when
    // primitiveIds could have supplied a point.
    if (position) {
        if (!ReadPoint3(g_v2doc, *position, rec.position)) {
            GiveUpCustomPoint(
                labels, "customPoint 的 position 不是三个数的 Coord3D（§3.23） —— 不去猜，也不退回 primitiveIds 推导");
            return;
        }
        // Says that the primitives are being ignored, since a user who gave both may expect the
        // point to follow them.
        if (NonEmptyArray(list)) {
            const std::string note = StringPrintf(
                "customPoint 同时给了 position 与 %d 项 primitiveIds —— 按 §3.23「不借助参考直接用坐标」的口径**以 position 为准**，primitiveIds 本条被忽略（要走推导就把 position 去掉）",
                static_cast<int>(list->size()));
            PushFeatureWarning(name.empty() ? id : name, "customPoint", note);
            ZLOG_INFO("[customPoint] %s id=%s", note.c_str(), id.c_str());
        }
        CustomPointRegistry[id] = rec;
        ZLOG_INFO(
            "[customPoint] 建档 id=%s form=%s 走 position 直给坐标 -> (%.6g, %.6g, %.6g) mm（§3.23，参考几何；untilPoint 消费时按需造点）",
            id.c_str(), form.c_str(), rec.position[0], rec.position[1], rec.position[2]);
        return;
    }
    if (!NonEmptyArray(list)) {
        GiveUpCustomPoint(
            labels, "customPoint 既没有 position（§3.23）也没有 primitiveIds（§3.23 要求 1-3 项）—— 定不出一个点");
        return;
    }
    std::vector<PrimitiveGeom> prims;
    const int bad = ResolveAll(*list, id + ".primitiveIds", prims);
    if (bad >= 0) {
        GiveUpCustomPoint(labels, StringPrintf("customPoint 的 primitiveIds[%d] 解析不出点/线/面（§1.2.10）", bad));
        return;
    }
    std::string reason;
    if (!SolvePoint(form, prims, rec.position, reason)) {
        GiveUpCustomPoint(labels, "customPoint 建档失败：" + (reason.empty() ? std::string("原语解析失败") : reason) +
                                      " —— 引用它的下游（untilPoint / primitiveIds 级联）会随之失效并各自报出");
        return;
    }
    CustomPointRegistry[id] = rec;
    ZLOG_INFO(
        "[customPoint] 建档 id=%s form=%s -> (%.6g, %.6g, %.6g) mm（参考几何，不建 Creo 特征；untilPoint 消费时按需造真实基准点）",
        id.c_str(), form.c_str(), rec.position[0], rec.position[1], rec.position[2]);
}

// Files custom axes and points ahead of the main loop, so a node can refer to one that stands
// later in the document. It makes a single pass in document order: a node that depends on
// something not yet filed fails here and gets its turn again in the main loop.
void PrescanReferenceGeometry(const json& bodies, ProMdl* model) {
    if (!bodies.is_array()) return;
    int total = 0;
    for (const json& node : bodies) {
        const std::string type = node.value("type", "");
        if (type == "customAxis" || type == "customPoint") ++total;
    }
    if (!total) return;
    ZLOG_INFO(
        "[part] 参考几何预扫描开始（%d 个 customAxis/customPoint；此段内的失败会在主循环按文档序重试，段内 ERROR 未必是真错误）",
        total);
    int filed = 0;
    for (const json& node : bodies) {
        const std::string type = node.value("type", "");
        const bool axis = type == "customAxis";
        if (!axis && type != "customPoint") continue;
        const std::string id = JsonGetStringOr(node, "id", "?");
        auto isFiled = [&] { return axis ? CustomAxisRegistry.count(id) > 0 : CustomPointRegistry.count(id) > 0; };
        // Counted as filed without another run, for instance when the same id occurs twice.
        if (isFiled()) {
            ++filed;
            continue;
        }
        // Remembers how long both warning lists are, so that a failed attempt can be taken back.
        const std::size_t docWarnings = g_v2doc.warnings.size();
        const std::size_t warnings = featureWarnings.size();
        if (axis) BuildCustomAxis(node, model);
        else BuildCustomPoint(node, model);
        if (isFiled()) {
            ++filed;
        } else {
            // The main loop runs a failed node again and reports it then; keeping these warnings
            // would show each one twice. A node that was filed keeps its warnings, because the
            // main loop skips it and they would not be raised again.
            if (g_v2doc.warnings.size() > docWarnings) g_v2doc.warnings.resize(docWarnings);
            if (featureWarnings.size() > warnings) featureWarnings.resize(warnings);
        }
    }
    ZLOG_INFO("[part] 参考几何预扫描结束：%d/%d 提前建档（其余等主循环权威运行）", filed, total);
}

}  // namespace zelto
