// Datum points offset from the template's coordinate system, and datum axes as the intersection of two planes
// or through two datum points.
#include "legacy_v1/v1_datum.h"

#include <cmath>

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_sketch_plane.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

// Point kind 6: offset from a coordinate system.
const int kPointOffsetFromCsys = 6;

// Any status other than PRO_TK_NO_ERROR ends the visit, so the first coordinate system is kept;
// going on would overwrite it with each later one. data must point to a ProCsys.
ProError V1TakeFirstItem(ProCsys csys, ProError, ProAppData data) {
    *static_cast<ProCsys*>(data) = csys;
    return PRO_TK_E_FOUND;
}

// Filled by V1AxisDirectionVisit. The direction is the raw difference of the end points, not a
// unit vector, which is enough for the sign test in V1CreateAxis.
struct AxisDirection {
    double direction[3] = {0, 0, 0};
    // Above 0 once an axis has been read; until then the direction is just its zero default.
    double found = 0;
};

// An axis whose geometry cannot be read is passed over by returning PRO_TK_NO_ERROR, which lets
// the visit go on to the next one.
ProError V1AxisDirectionVisit(ProGeomitem* item, ProError, ProAppData data) {
    AxisDirection* record = static_cast<AxisDirection*>(data);
    ProAxis axis = nullptr;
    ProGeomitemdata* geometry = nullptr;
    if (ProGeomitemToAxis(item, &axis) != PRO_TK_NO_ERROR || ProAxisDataGet(axis, &geometry) != PRO_TK_NO_ERROR ||
        !geometry || !geometry->p_axis_data)
        return PRO_TK_NO_ERROR;
    // Copied out before the geometry data is freed below.
    for (int k = 0; k < 3; ++k) record->direction[k] = geometry->p_axis_data->end2[k] - geometry->p_axis_data->end1[k];
    record->found = 1.0;
    ProGeomitemdataFree(&geometry);
    return PRO_TK_E_FOUND;
}

// A model point in place, as offsets along the axes of the coordinate system; left as it is when the system's
// geometry cannot be read (the template's own system is the model's).
void ModelToCsys(ProMdl part, const ProModelitem& item, double p[3]) {
    ProCsys csys = nullptr;
    ProGeomitemdata* data = nullptr;
    if (ProCsysInit(part, item.id, &csys) != PRO_TK_NO_ERROR || ProCsysDataGet(csys, &data) != PRO_TK_NO_ERROR ||
        !data || !data->p_csys_data) {
        V1Log("[csys] ★ 坐标系 id=%d 的几何读不到，基准点坐标按模型坐标直接给", item.id);
        // The call chain can stop after the data was handed out, for instance when it holds no
        // coordinate system part, so it is freed on this path too.
        if (data) ProGeomitemdataFree(&data);
        return;
    }
    const ProCsysdata& c = *data->p_csys_data;
    // Worked out in full before the loop, because p is overwritten one component at a time. With
    // the origin at (10, 0, 0) and the x axis along model Y, the point (10, 5, 0) gives d = (0, 5,
    // 0) and a first offset of 5.
    const double d[3] = {p[0] - c.origin[0], p[1] - c.origin[1], p[2] - c.origin[2]};
    const double* axes[3] = {c.x_vector, c.y_vector, c.z_vector};
    for (int k = 0; k < 3; ++k) {
        const double* a = axes[k];
        const double length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        // Dividing by the length makes the projection right for axis vectors that are not unit
        // vectors. An axis of zero length has no direction, so the plain model difference is used
        // for that component.
        p[k] = length > 1e-12 ? (d[0] * a[0] + d[1] * a[1] + d[2] * a[2]) / length : d[k];
    }
    ProGeomitemdataFree(&data);
}

// The selection has no assembly path, so it names the item within its own part. The caller owns
// it; null means the host refused.
ProSelection SelectionOfItem(ProModelitem item) {
    ProSelection selection = nullptr;
    if (ProSelectionAlloc(nullptr, &item, &selection) != PRO_TK_NO_ERROR) return nullptr;
    return selection;
}

}  // namespace

// The named coordinate system is preferred, and the first one in the model is the fallback.
// Failures up to the reference return before an element tree exists and leave the feature
// untouched.
ProError V1CreateOffsetPoint(ProFeature* feature, ProMdl* part, double x, double y, double z, const ProCharType* name) {
    ProModelitem csysItem{};
    if (ProModelitemByNameInit(*part, PRO_CSYS, u"PRT_CSYS_DEF", &csysItem) != PRO_TK_NO_ERROR) {
        ProCsys first = nullptr;
        // The visit's status is not looked at, because stopping at a hit is itself reported as
        // something other than success. Whether `first` was filled is the answer.
        ProSolidCsysVisit(*part, &V1TakeFirstItem, nullptr, &first);
        if (!first) {
            V1Log("[csys] ★ 模板里既没有 PRT_CSYS_DEF、也没有任何坐标系 —— 建不了基准点");
            return PRO_TK_E_NOT_FOUND;
        }
        // The visit yields a geometry handle, while the conversion and the reference below work
        // from a model item with an id.
        if (ProCsysToGeomitem(*part, first, &csysItem) != PRO_TK_NO_ERROR) {
            V1Log("[csys] ★ 模板没有 PRT_CSYS_DEF，取到的第一个坐标系转不成几何项");
            return PRO_TK_GENERAL_ERROR;
        }
        ProCharType csysName[PRO_NAME_SIZE] = {};
        if (ProModelitemNameGet(&csysItem, csysName) == PRO_TK_NO_ERROR)
            V1Log("[csys] 模板没有 PRT_CSYS_DEF，改用模型里的第一个坐标系：%s", V1WideToUtf8(csysName).c_str());
    }
    // The callers give model coordinates; the point's offsets are along the coordinate system's own axes.
    double offsets[3] = {x, y, z};
    ModelToCsys(*part, csysItem, offsets);
    const HeldItemReference csysReference = HoldItemReference(csysItem);
    if (csysReference.status != PRO_TK_NO_ERROR) return csysReference.status;
    HeldElement heldRoot = NewFeatureTree();
    ProElement root = heldRoot.get();
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_POINT);
    AddCheckedInt(root, PRO_E_DPOINT_TYPE, kPointOffsetFromCsys);
    AddCheckedInt(root, PRO_E_DPOINT_OFST_CSYS_TYPE, 0);
    AddReferenceSlot(root, PRO_E_DPOINT_OFST_CSYS_REF, csysReference.reference.get());
    AddCheckedInt(root, PRO_E_DPOINT_OFST_CSYS_WITH_DIMS, 1);
    // The array level is needed even though this feature carries a single point.
    ProElement point =
        AddCheckedCompound(AddCheckedCompound(root, PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY), PRO_E_DPOINT_OFST_CSYS_PNT);
    AddCheckedDouble(point, PRO_E_DPOINT_OFST_CSYS_DIR1_VAL, offsets[0]);
    AddCheckedDouble(point, PRO_E_DPOINT_OFST_CSYS_DIR2_VAL, offsets[1]);
    AddCheckedDouble(point, PRO_E_DPOINT_OFST_CSYS_DIR3_VAL, offsets[2]);
    ProErrorlist errors{};
    const ProError created = V1CreateFeature(*part, root, feature, &errors);
    // Null or an empty string leaves the name the host gave, which is what V1CreateAxis relies on
    // for its helper points.
    if (name && name[0]) ProModelitemNameSet(feature, name);
    return created;
}

// The feature name is read back and used to look up the point geometry, so the feature must
// already exist and its point must carry the same name. The caller owns the selection.
ProSelection V1PointSelectionOf(ProMdl part, ProFeature* pointFeature) {
    ProCharType name[PRO_NAME_SIZE] = {};
    ProModelitemNameGet(pointFeature, name);
    ProModelitem item{};
    ProModelitemByNameInit(part, PRO_POINT, name, &item);
    return SelectionOfItem(item);
}

// A plane contains the direction when its normal is square to it. For the direction (0, 0, 5) and
// normals along X, Y and Z, the scaled products are 0, 0 and 1, so the first two planes are kept.
// Shifted through the point, they meet in the wanted line.
bool V1AxisPlanesThroughPoint(ProMdl part, const double point[3], const double direction[3], const std::string& name,
                              ProSelection* first, ProSelection* second) {
    const double length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    // Two equal end points give no direction, and the division below would be by zero.
    if (length < 1e-12) return false;
    std::vector<const V1TemplatePlane*> candidates;
    for (const V1TemplatePlane& plane : g_v1TemplatePlanes) {
        const double dot =
            plane.normal[0] * direction[0] + plane.normal[1] * direction[1] + plane.normal[2] * direction[2];
        if (std::fabs(dot) / length < 1e-9) candidates.push_back(&plane);
    }
    // One plane does not fix a line. When more than two fit, the first two in list order are used.
    if (candidates.size() < 2) return false;
    // The normals are copied out so that the calls below do not depend on pointers into the shared
    // plane list.
    const double na[3] = {candidates[0]->normal[0], candidates[0]->normal[1], candidates[0]->normal[2]};
    const double nb[3] = {candidates[1]->normal[0], candidates[1]->normal[1], candidates[1]->normal[2]};
    ProCharType planeA[PRO_NAME_SIZE] = {}, planeB[PRO_NAME_SIZE] = {};
    // The suffixes keep the two planes of one axis apart: the name A gives A1 and A2.
    if (!V1PlaneFromTemplate(part, na, point, name + "1", planeA)) return false;
    if (!V1PlaneFromTemplate(part, nb, point, name + "2", planeB)) return false;
    ProModelitem itemA{}, itemB{};
    if (ProModelitemByNameInit(part, PRO_SURFACE, planeA, &itemA) != PRO_TK_NO_ERROR ||
        ProModelitemByNameInit(part, PRO_SURFACE, planeB, &itemB) != PRO_TK_NO_ERROR)
        return false;
    *first = SelectionOfItem(itemA);
    *second = SelectionOfItem(itemB);
    V1Log("[axis] %s：轴取基准面 %s 与 %s 的交线（不建基准点）", name.c_str(), V1WideToUtf8(planeA).c_str(),
          V1WideToUtf8(planeB).c_str());
    // One output can be set although the result is false, so the caller has to take over both in
    // either case.
    return *first && *second;
}

// Both ways end in the same element tree with two references to pass through. Only the source of
// the references differs: two planes, or two points made here when no pair of planes fits.
void V1CreateAxis(const double p1[3], const double p2[3], ProMdl* part, ProFeature* feature, bool preferPlanes,
                  bool* reversed, const std::string& name) {
    if (reversed) *reversed = false;
    const double direction[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    ProSelection rawFirst = nullptr, rawSecond = nullptr;
    bool planes = false;
    if (preferPlanes || reversed) planes = V1AxisPlanesThroughPoint(*part, p1, direction, name, &rawFirst, &rawSecond);
    // Taken over before `planes` is looked at, since a failed attempt may have filled one of them;
    // the resets below then free it.
    HeldSelection first(rawFirst), second(rawSecond);
    if (!planes) {
        first.reset();
        second.reset();
        ProFeature a{}, b{};
        V1CreateOffsetPoint(&a, part, p1[0], p1[1], p1[2], nullptr);
        V1CreateOffsetPoint(&b, part, p2[0], p2[1], p2[2], nullptr);
        first.reset(V1PointSelectionOf(*part, &a));
        second.reset(V1PointSelectionOf(*part, &b));
    }
    ProReference rawA = nullptr, rawB = nullptr;
    if (first) ProSelectionToReference(first.get(), &rawA);
    if (second) ProSelectionToReference(second.get(), &rawB);
    HeldReference refA(rawA), refB(rawB);
    HeldElement heldRoot = NewFeatureTree();
    ProElement root = heldRoot.get();
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_AXIS);
    ProElement constraints = AddCheckedCompound(root, PRO_E_DTMAXIS_CONSTRAINTS);
    // The same constraint type serves both cases: through two planes it gives their intersection,
    // through two points the line joining them.
    for (ProReference reference : {refA.get(), refB.get()}) {
        ProElement constraint = AddCheckedCompound(constraints, PRO_E_DTMAXIS_CONSTRAINT);
        AddCheckedInt(constraint, PRO_E_DTMAXIS_CONSTR_TYPE, PRO_DTMAXIS_CONSTR_TYPE_THRU);
        AddReferenceSlot(constraint, PRO_E_DTMAXIS_CONSTR_REF, reference);
    }
    ProErrorlist errors{};
    V1CreateFeature(*part, root, feature, &errors);
    // The host picks the direction of an intersection line, so it is compared with the wanted one.
    // For a wanted (0, 0, 5) and an axis along (0, 0, -1) the product is -5, and `reversed`
    // becomes true. If no axis can be read, it stays false.
    if (planes && reversed) {
        AxisDirection record;
        ProFeatureGeomitemVisit(feature, PRO_AXIS, &V1AxisDirectionVisit, nullptr, &record);
        if (record.found > 0) {
            *reversed = record.direction[0] * direction[0] + record.direction[1] * direction[1] +
                            record.direction[2] * direction[2] <
                        0;
            V1Log("[axis] 两面交线的方向与要的%s", *reversed ? "相反 -> 调用方翻转" : "一致");
        }
    }
}
