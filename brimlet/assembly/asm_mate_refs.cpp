// Mate references: a datum literal of the assembly or of a component, or a face or edge of a component's part
// picked by the part document's own selectors, turned into a host selection with a description of its surface.
#include <algorithm>
#include <cmath>

#include "brimlet/assembly/asm_mates.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/refs/datum.h"
#include "brimlet/refs/topo_ref.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "common/units.h"
#include "common/vec3.h"

using nlohmann::json;

namespace {

using zelto::Dot;

// Search state shared by the two visitor actions and FindDefaultDatumFeatureAction. The first hit
// sets found, and the later visits then return at once, so the earliest match in the host's
// visiting order wins. The tolerance is a length in the unit of the coordinates compared;
// ResolveMateRef overwrites the default given here.
struct DefaultDatumSearch {
    double wanted[3] = {0, 0, 1};
    double tolerance = 0.001;
    ProGeomitem result{PRO_TYPE_UNUSED, -1, nullptr};
    bool found = false;
    bool axis = false;
};

// Accepts an axis that runs along the wanted direction, in either sense, and passes through the
// model's origin. Returning PRO_TK_NO_ERROR for a mismatch or an unreadable item keeps the visit
// going, so one bad axis does not end the search.
ProError MatchDefaultDatumAxisAction(ProGeomitem* item, ProError, ProAppData data) {
    auto* search = static_cast<DefaultDatumSearch*>(data);
    if (search->found) return PRO_TK_NO_ERROR;
    ProAxis axis = nullptr;
    ProGeomitemdata* gd = nullptr;
    if (ProGeomitemToAxis(item, &axis) != PRO_TK_NO_ERROR || ProAxisDataGet(axis, &gd) != PRO_TK_NO_ERROR || !gd ||
        !gd->p_axis_data) {
        // The data block can be there while its axis part is null, so it is freed on this path
        // too.
        if (gd) ProGeomitemdataFree(&gd);
        return PRO_TK_NO_ERROR;
    }
    const double* a = gd->p_axis_data->end1;
    const double* b = gd->p_axis_data->end2;
    double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    if (zelto::NormalizeVec3(d)) {
        // With d of unit length, the length of end1 x d is the distance of the line from the
        // origin, whichever point of the line end1 is. An axis along z through (3,0,0) gives
        // (0,-3,0), so a distance of 3, and is turned down.
        const double cross[3] = {a[1] * d[2] - a[2] * d[1], a[2] * d[0] - a[0] * d[2], a[0] * d[1] - a[1] * d[0]};
        if (std::fabs(std::fabs(Dot(d, search->wanted)) - 1) < 1e-6 &&
            std::sqrt(Dot(cross, cross)) <= search->tolerance) {
            search->result = *item;
            search->found = true;
        }
    }
    ProGeomitemdataFree(&gd);
    return PRO_TK_NO_ERROR;
}

// The plane counterpart of the axis action: the surface must be flat, have its normal along the
// wanted direction in either sense, and hold the model's origin.
ProError MatchDefaultDatumPlaneAction(ProGeomitem* item, ProError, ProAppData data) {
    auto* search = static_cast<DefaultDatumSearch*>(data);
    if (search->found) return PRO_TK_NO_ERROR;
    ProSurface surface = nullptr;
    ProGeomitemdata* gd = nullptr;
    if (ProGeomitemToSurface(item, &surface) != PRO_TK_NO_ERROR || ProSurfaceDataGet(surface, &gd) != PRO_TK_NO_ERROR ||
        !gd || !gd->p_surface_data) {
        if (gd) ProGeomitemdataFree(&gd);
        return PRO_TK_NO_ERROR;
    }
    const ProSurfacedata& sd = *gd->p_surface_data;
    double n[3] = {sd.e3[0], sd.e3[1], sd.e3[2]};
    // The dot product of the unit normal and any point of the plane is the plane's distance from
    // the origin. A plane with normal z and origin (5,7,0) gives 0 and passes; with origin (5,7,2)
    // it gives 2 and fails. The direction test allows about 0.08 degrees.
    if (sd.type == PRO_SRF_PLANE && zelto::NormalizeVec3(n) && std::fabs(Dot(n, sd.origin)) <= search->tolerance &&
        std::fabs(std::fabs(Dot(n, search->wanted)) - 1) < 1e-6) {
        search->result = *item;
        search->found = true;
    }
    ProGeomitemdataFree(&gd);
    return PRO_TK_NO_ERROR;
}

// Goes through features rather than bare surfaces, so that only datum features are searched and a
// solid face which happens to lie on a main plane is not taken for a default datum.
ProError FindDefaultDatumFeatureAction(ProFeature* feature, ProError, ProAppData data) {
    auto* search = static_cast<DefaultDatumSearch*>(data);
    if (search->found) return PRO_TK_NO_ERROR;
    int type = 0;
    if (ProFeatureTypeGet(feature, &type) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    if (search->axis && type == PRO_FEAT_DATUM_AXIS)
        ProFeatureGeomitemVisit(feature, PRO_AXIS, MatchDefaultDatumAxisAction, nullptr, search);
    else if (!search->axis && type == PRO_FEAT_DATUM)
        ProFeatureGeomitemVisit(feature, PRO_SURFACE, MatchDefaultDatumPlaneAction, nullptr, search);
    return PRO_TK_NO_ERROR;
}

// Keeps the first item visited. It tells "nothing yet" by a negative id, so the caller must set
// the id to -1 before the visit; a zeroed item would stay as it is.
ProError TakeFirstGeomitemAction(ProGeomitem* item, ProError, ProAppData data) {
    auto* out = static_cast<ProGeomitem*>(data);
    if (out->id < 0) *out = *item;
    return PRO_TK_NO_ERROR;
}

ProError FirstCsysAction(ProCsys csys, ProError, ProAppData data) {
    auto* first = static_cast<ProCsys*>(data);
    if (!*first) *first = csys;
    return PRO_TK_NO_ERROR;
}

// Creates the feature at the top level of the model, through a selection of the whole model with
// no component path. The returned status is not the whole answer: CreateAssemblyDatumAxis also
// looks at the feature's id, to clean up, and at the axis feature's status.
ProError CreateWithTree(ProMdl model, ProElement root, ProFeature* out) {
    ProModelitem whole{};
    ProMdlToModelitem(model, &whole);
    ProSelection modelSel = nullptr;
    ProSelectionAlloc(nullptr, &whole, &modelSel);
    const HeldSelection heldModel(modelSel);
    HeldArray<int> options;
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out()));
    if (options.get()) options.get()[0] = PRO_FEAT_CR_NO_OPTS;
    ProErrorlist errors{};
    return ProFeatureWithoptionsCreate(modelSel, root, options.get(), PRO_REGEN_NO_RESOLVE_MODE, out, &errors);
}

// A datum point at model coordinates, offset from the given coordinate system.
ProError CreateOffsetPoint(ProMdl model, const ProGeomitem& csys, const double p[3], ProFeature* out) {
    // The held reference has to outlive the creation call below, because the element tree is given
    // its raw pointer. The same holds for the two references in CreateAxisThroughPoints.
    const HeldItemReference csysRef = HoldItemReference(csys);
    if (csysRef.status != PRO_TK_NO_ERROR || !csysRef.reference) return PRO_TK_GENERAL_ERROR;
    HeldElement tree = NewFeatureTree();
    ProElement root = tree.get();
    if (!root) return PRO_TK_GENERAL_ERROR;
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_POINT);
    AddCheckedInt(root, PRO_E_DPOINT_TYPE, 6);
    AddCheckedInt(root, PRO_E_DPOINT_OFST_CSYS_TYPE, 0);
    AddReferenceSlot(root, PRO_E_DPOINT_OFST_CSYS_REF, csysRef.reference.get());
    AddCheckedInt(root, PRO_E_DPOINT_OFST_CSYS_WITH_DIMS, 0);
    ProElement point =
        AddCheckedCompound(AddCheckedCompound(root, PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY), PRO_E_DPOINT_OFST_CSYS_PNT);
    // The three values are offsets along the coordinate system's own directions. They equal model
    // coordinates when that system sits at the model's origin with the model's axes.
    AddCheckedDouble(point, PRO_E_DPOINT_OFST_CSYS_DIR1_VAL, p[0]);
    AddCheckedDouble(point, PRO_E_DPOINT_OFST_CSYS_DIR2_VAL, p[1]);
    AddCheckedDouble(point, PRO_E_DPOINT_OFST_CSYS_DIR3_VAL, p[2]);
    return CreateWithTree(model, root, out);
}

// A datum axis through two point items.
ProError CreateAxisThroughPoints(ProMdl model, const ProGeomitem points[2], ProFeature* out) {
    const HeldItemReference first = HoldItemReference(points[0]);
    const HeldItemReference second = HoldItemReference(points[1]);
    if (!first.reference || !second.reference) return PRO_TK_GENERAL_ERROR;
    HeldElement tree = NewFeatureTree();
    ProElement root = tree.get();
    if (!root) return PRO_TK_GENERAL_ERROR;
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_AXIS);
    ProElement constraints = AddCheckedCompound(root, PRO_E_DTMAXIS_CONSTRAINTS);
    // Two "through" constraints of the same form, one for each point, fix the line completely. The
    // points must therefore be distinct.
    for (const HeldItemReference* ref : {&first, &second}) {
        ProElement c = AddCheckedCompound(constraints, PRO_E_DTMAXIS_CONSTRAINT);
        AddCheckedInt(c, PRO_E_DTMAXIS_CONSTR_TYPE, PRO_DTMAXIS_CONSTR_TYPE_THRU);
        AddReferenceSlot(c, PRO_E_DTMAXIS_CONSTR_REF, ref->reference.get());
    }
    return CreateWithTree(model, root, out);
}

// The features made for one default axis; deleted together unless the axis came out whole.
struct CreatedFeatures {
    ProSolid owner = nullptr;
    std::vector<int> ids;
    // Stays false until the very end of CreateAssemblyDatumAxis, so each early return there
    // deletes what was made so far.
    bool keep = false;
    ~CreatedFeatures() {
        if (keep || ids.empty()) return;
        const ProError st = ProFeatureDelete(owner, ids.data(), static_cast<int>(ids.size()), nullptr, 0);
        if (st != PRO_TK_NO_ERROR) ZLOG_WARN("[asm-mates] 删掉建坏的缺省基准轴特征失败 ProFeatureDelete=%d", st);
    }
};

// Millimetres per unit of the model's length unit; the fallback when the unit cannot be read.
double ModelMm(ProMdl model, double fallback) {
    double mm = fallback;
    return ModelMillimetresPerUnit(model, &mm) ? mm : fallback;
}

// Returns void so that ResolveMateRef can leave with "return Fail(...)". Fields already filled in,
// such as placement or kind, keep their values, so a caller must look at ok before it uses
// anything else.
void Fail(ResolvedMateRef& out, const std::string& text) {
    out.ok = false;
    out.error = text;
}

}  // namespace

// Looks up a placement through an index that is brought up to date on each call: with 3 of 5
// placements indexed, only places 3 and 4 are added. Only the length of the list is compared, so
// the id of an indexed placement must not change. The pointer returned points into the vector and
// is lost when the vector reallocates.
ComponentPlacement* FindPlacementById(const AsmMateContext& ctx, const std::string& id) {
    if (!ctx.placements) return nullptr;
    std::vector<ComponentPlacement>& placements = *ctx.placements;
    if (ctx.placementsIndexed > placements.size()) {  // a list that shrank is indexed anew
        ctx.placementIndex.clear();
        ctx.placementsIndexed = 0;
    }
    // emplace leaves an existing key alone, so for a repeated id the first placement keeps its
    // place.
    for (; ctx.placementsIndexed < placements.size(); ++ctx.placementsIndexed)
        ctx.placementIndex.emplace(placements[ctx.placementsIndexed].id, ctx.placementsIndexed);
    const auto found = ctx.placementIndex.find(id);
    return found == ctx.placementIndex.end() ? nullptr : &placements[found->second];
}

// Turns a datum literal into a unit direction and its kind. A plane is given by its normal:
// "xoy_plane" yields (0,0,1) and "plane". An unknown literal yields null with dir left at zero;
// the comparison is case-sensitive.
const char* AsmDatumLiteralDirection(const std::string& literal, double dir[3]) {
    dir[0] = dir[1] = dir[2] = 0;
    static const struct {
        const char* literal;
        const char* kind;
        int axis;
    } table[] = {{"x_axis", "axis", 0},     {"y_axis", "axis", 1},     {"z_axis", "axis", 2},
                 {"xoy_plane", "plane", 2}, {"yoz_plane", "plane", 0}, {"zox_plane", "plane", 1}};
    for (const auto& row : table)
        if (literal == row.literal) {
            dir[row.axis] = 1;
            return row.kind;
        }
    return nullptr;
}

// Parses a part's document on first use and keeps the result for further mates on the same part.
// The pointer returned leads into the cache entry and is valid only as long as that entry. Null
// means that the part has no document or that it could not be parsed.
zelto::V2Document* LoadPartDocumentForPicking(PartDocumentCache& cache, const AsmMateContext& ctx,
                                              const std::string& partId) {
    const auto cached = cache.find(partId);
    if (cached != cache.end()) return &cached->second.doc;
    const auto source = ctx.partDocuments.find(partId);
    if (source == ctx.partDocuments.end() || !source->second) return nullptr;
    PickingDocument& slot = cache[partId];
    // The JSON is copied into the slot first and parsed from there, so the parsed document and its
    // source live and die together, whatever becomes of the context's document.
    slot.root = *source->second;
    std::string err;
    if (!zelto::LoadV2Document(slot.root, &slot.doc, &err, zelto::GetDefaultLengthUnitOption())) {
        ZLOG_WARN("[asm-mates] 零件文档 %s 解析失败（%s），其 TopoFace 拾不了", partId.c_str(), err.c_str());
        // A half-parsed entry must not stay, or the next call would find it in the cache and hand
        // it out as good. After the erase the next call tries to parse again.
        cache.erase(partId);
        return nullptr;
    }
    return &slot.doc;
}

// Reads type, origin, direction and radius of a surface item, in the units of the model that owns
// it. For an axis, an edge or unreadable data the description keeps its defaults.
SurfaceDescription DescribeSurfaceItem(const ProGeomitem& item) {
    SurfaceDescription d;
    if (item.type != PRO_SURFACE) return d;
    ProGeomitem copy = item;
    ProSurface surface = nullptr;
    ProGeomitemdata* gd = nullptr;
    if (ProGeomitemToSurface(&copy, &surface) != PRO_TK_NO_ERROR ||
        ProSurfaceDataGet(surface, &gd) != PRO_TK_NO_ERROR || !gd || !gd->p_surface_data) {
        if (gd) ProGeomitemdataFree(&gd);
        return d;
    }
    const ProSurfacedata& sd = *gd->p_surface_data;
    d.surfaceType = sd.type;
    bool described = true;
    for (int i = 0; i < 3; ++i) {
        d.origin[i] = sd.origin[i];
        // The third axis of the surface's frame is the normal of a plane and the axis of a
        // cylinder, cone or torus, so one field serves all four.
        d.direction[i] = sd.e3[i];
    }
    if (sd.type == PRO_SRF_PLANE) {
        d.isPlane = true;
    } else if (sd.type == PRO_SRF_CYL || sd.type == PRO_SRF_TORUS) {
        // For a torus this is the radius of the ring, not of the tube. A cone gets no radius, yet
        // still counts as described.
        d.radius = sd.radius1;
    } else if (sd.type != PRO_SRF_CONE) {
        // Other surface types keep their type and raw origin, but ok stays false, since e3 is not
        // relied on as a mating direction for them.
        described = false;
    }
    d.ok = described && zelto::NormalizeVec3(d.direction);
    ProGeomitemdataFree(&gd);
    return d;
}

// Carries a resolved reference from its owner's frame into the assembly's, with the point in the
// document's length unit. A reference without a placement belongs to the assembly itself and goes
// through the identity matrix. The direction is only rotated, as it has neither position nor unit.
void MateRefToAssemblyFrame(const AsmMateContext& ctx, const ResolvedMateRef& ref, double point[3], double dir[3]) {
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double* m = ref.placement ? ref.placement->matrix : identity;
    // A point in its owner model's unit: a component part's own unit, not the assembly's, turned into the
    // document's unit.
    const double ownerMm = ref.placement ? ModelMm(ref.placement->model, ctx.modelMm) : ctx.modelMm;
    // k is the number of owner units in one document unit, hence the division. For an inch part in
    // a millimetre document k is 1/25.4, so x = 2 becomes 50.8; a placement shifted by 100 along x
    // then gives 150.8.
    const double k = ctx.docMm != 0 ? ctx.docMm / ownerMm : 1.0;
    const double p[3] = {ref.point[0] / k, ref.point[1] / k, ref.point[2] / k};
    // The matrix is stored column by column: elements 0-2, 4-6 and 8-10 are the rotated axes and
    // 12-14 the translation.
    point[0] = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
    point[1] = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
    point[2] = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
    RotateDirectionByMatrix(m, ref.direction, dir);
}

bool CreateAssemblyDatumAxis(ProSolid assembly, const double origin[3], const double dir[3], double scale,
                             ProGeomitem& out) {
    // The negative id serves twice: it lets TakeFirstGeomitemAction take an item, and it marks
    // failure if no axis turns up.
    out = ProGeomitem{PRO_TYPE_UNUSED, -1, nullptr};
    // The assembly's datum points are offset from its own coordinate system: the part's template system
    // that the part builders use is not there.
    ProCsys csys = nullptr;
    ProSolidCsysVisit(assembly, FirstCsysAction, nullptr, &csys);
    ProGeomitem csysItem{};
    if (!csys || ProCsysToGeomitem(assembly, csys, &csysItem) != PRO_TK_NO_ERROR) {
        ZLOG_WARN("[asm-mates] 装配里没有坐标系，缺省基准轴的两个基准点无处可依 —— 不建");
        return false;
    }
    CreatedFeatures made;
    made.owner = assembly;
    // The second point only has to lie apart from the first, on the line. With origin (0,0,0), dir
    // (0,0,1) and scale 1 it is (0,0,10). A zero dir or scale would make the points coincide and
    // leave no line.
    const double far[3] = {origin[0] + 10 * scale * dir[0], origin[1] + 10 * scale * dir[1],
                           origin[2] + 10 * scale * dir[2]};
    ProGeomitem points[2];
    const double* at[2] = {origin, far};
    for (int i = 0; i < 2; ++i) {
        ProFeature point{};
        const ProError st = CreateOffsetPoint(assembly, csysItem, at[i], &point);
        // The id is noted before the status is looked at, so that a feature which exists although
        // its creation reported an error is deleted with the rest.
        if (point.id > 0) made.ids.push_back(point.id);
        points[i] = ProGeomitem{PRO_TYPE_UNUSED, -1, nullptr};
        if (st == PRO_TK_NO_ERROR)
            ProFeatureGeomitemVisit(&point, PRO_POINT, TakeFirstGeomitemAction, nullptr, &points[i]);
        if (st != PRO_TK_NO_ERROR || points[i].id < 0) {
            ZLOG_WARN("[asm-mates] 装配里建缺省基准轴的第 %d 个基准点失败（status=%d）—— 已建的删掉，不留残件", i + 1,
                      static_cast<int>(st));
            return false;
        }
    }
    ProFeature axis{};
    const ProError st = CreateAxisThroughPoints(assembly, points, &axis);
    if (axis.id > 0) made.ids.push_back(axis.id);
    int status = PRO_FEAT_ACTIVE;
    // A feature can be created and still not regenerate. Only an active one is searched for its
    // axis; otherwise out keeps its id of -1 and the check below cleans up.
    if (st == PRO_TK_NO_ERROR && axis.id > 0 && ProFeatureStatusGet(&axis, &status) == PRO_TK_NO_ERROR &&
        status == PRO_FEAT_ACTIVE)
        ProFeatureGeomitemVisit(&axis, PRO_AXIS, TakeFirstGeomitemAction, nullptr, &out);
    if (out.id < 0) {
        ZLOG_WARN("[asm-mates] 装配里建缺省基准轴失败（status=%d，特征状态 %d）—— 连同两个基准点删掉，不留残件",
                  static_cast<int>(st), status);
        return false;
    }
    // Set only once the axis item is in hand. From here on the two points must stay too, because
    // the axis is defined by them.
    made.keep = true;
    return true;
}

// Describes a reference for the receipt. A null placement is written as "$assembly" with featId
// -1, the same component name that the mate's own JSON uses.
nlohmann::json MateRefJson(const ResolvedMateRef& ref) {
    return json{{"kind", ref.kind},
                {"itemType", ref.item.type},
                {"itemId", ref.item.id},
                {"component", ref.placement ? ref.placement->id : std::string("$assembly")},
                {"featId", ref.placement ? ref.placement->featId : -1}};
}

// Finds the owner model and component path first, then the item by the form of topo, then
// describes the item and allocates the selection. ok is set as the last act. An axis created on
// the way is reported through createdAxes and stays in the assembly even if a later step fails.
void ResolveMateRef(AsmMateContext& ctx, PartDocumentCache& cache, MateSurfaceCache& surfaces, const json& ref,
                    bool concentric, bool movingSide, std::vector<ProGeomitem>& createdAxes, ResolvedMateRef& out) {
    out = ResolvedMateRef();
    if (!ref.is_object()) return Fail(out, "MateRef 不是对象");
    const std::string component = zelto::JsonGetStringOr(ref, "component", "");
    const json* topo = zelto::JsonFindField(ref, "topo");
    if (!topo || topo->is_null()) return Fail(out, "缺 topo");
    // One thousandth of a millimetre, expressed in the assembly's unit: 0.001 for a millimetre
    // assembly, about 0.0000394 for an inch one.
    const double tolerance = 0.001 / (ctx.modelMm != 0 ? ctx.modelMm : 1.0);
    ProAsmcomppath path{};
    bool hasPath = false;
    ProMdl owner = nullptr;
    if (component == "$assembly") {
        ProIdTable none = {-1};
        // An empty component table with level 0 addresses the top assembly itself. If the path
        // cannot be built, the selection is made without one.
        hasPath = ProAsmcomppathInit(static_cast<ProSolid>(ctx.assembly), none, 0, &path) == PRO_TK_NO_ERROR;
        owner = ctx.assembly;
    } else {
        ComponentPlacement* placement = FindPlacementById(ctx, component);
        if (!placement) return Fail(out, "component " + component + " 不在实例表里");
        if (!placement->assembled || placement->featId < 0) return Fail(out, "实例 " + component + " 没装入");
        // Tested before topo is looked at, so a sub-assembly is refused even when the reference is
        // a plain datum literal.
        if (placement->isAssembly) return Fail(out, "实例 " + component + " 是子装配，TopoFace 无处拾取");
        out.placement = placement;
        ProIdTable members = {placement->featId};
        if (ProAsmcomppathInit(static_cast<ProSolid>(ctx.assembly), members, 1, &path) != PRO_TK_NO_ERROR)
            return Fail(out, "组件路径构造失败");
        // The moving component is referenced within its own model, so its selection carries no
        // path; the other side is addressed through the assembly. The path is built for both, so a
        // component that cannot be addressed fails on either side.
        hasPath = !movingSide;
        owner = placement->model;
    }

    if (topo->is_string()) {
        const std::string literal = topo->get<std::string>();
        double dir[3];
        const char* kind = AsmDatumLiteralDirection(literal, dir);
        if (!kind)
            return Fail(
                out, "字符串 topo \"" + literal +
                         "\" 不是基准字面量（customPlane / customAxis / 草图线 id 在 Creo 装配约束里没有可拾的几何）");
        DefaultDatumSearch search;
        for (int i = 0; i < 3; ++i) search.wanted[i] = dir[i];
        search.tolerance = tolerance;
        search.axis = std::string(kind) == "axis";
        ProSolidFeatVisit(static_cast<ProSolid>(owner), FindDefaultDatumFeatureAction, nullptr, &search);
        if (!search.found) {
            // Only an axis of the assembly itself is made when missing. A component's part is not
            // altered for a mate, and a missing plane is an error in both cases.
            if (search.axis && component == "$assembly") {
                const double origin[3] = {0, 0, 0};
                if (!CreateAssemblyDatumAxis(static_cast<ProSolid>(ctx.assembly), origin, dir, 1.0, out.item))
                    return Fail(out, "装配里没有该方向的缺省基准轴，也建不出来");
                createdAxes.push_back(out.item);
            } else {
                return Fail(out, std::string("模型里找不到过原点、") + (search.axis ? "沿" : "法向沿") + " (" +
                                     StringPrintf("%g,%g,%g", dir[0], dir[1], dir[2]) + ") 的缺省基准" +
                                     (search.axis ? "轴" : "面"));
            }
        } else {
            out.item = search.result;
        }
        out.kind = kind;
    } else if (topo->is_object()) {
        // The part's selectors need a part document, and the assembly has none here. This check
        // also guarantees that out.placement is set on the lines below.
        if (component == "$assembly") return Fail(out, "\"$assembly\" 只有基准字面量可用（§7.5.1）");
        zelto::V2Document* partDoc = LoadPartDocumentForPicking(cache, ctx, out.placement->partId);
        if (!partDoc) return Fail(out, "实例 " + component + " 的零件文档不可用，TopoFace/TopoEdge 拾不了");
        if (ctx.partFeatureMaps) {
            const auto maps = ctx.partFeatureMaps->find(out.placement->partId);
            if (maps != ctx.partFeatureMaps->end()) featureMap = maps->second;
        }
        const std::string topoType = zelto::JsonGetStringOr(*topo, "topoType", "");
        if (topoType == "face") {
            zelto::TopoFaceSelector selector;
            if (!zelto::ParseTopoFaceSelector(*partDoc, *topo, &selector, "mates.topo"))
                return Fail(out, "TopoFace 解析失败");
            std::string err;
            if (!PickFaceBySelector(static_cast<ProSolid>(owner), selector, surfaces, out.item, err))
                return Fail(out, "TopoFace 解析拾面失败：" + err);
            // PickFaceBySelector matches only planes, cylinders, cones and tori, so whatever is
            // not a plane here has an axis.
            out.kind = selector.type == "plane" ? "plane" : "revolved";
        } else if (topoType == "edge") {
            zelto::TopoEdgeSelector selector;
            if (!zelto::ParseTopoEdgeSelector(*partDoc, *topo, &selector, "mates.topo"))
                return Fail(out, "TopoEdge 解析失败");
            zelto::TopoPickResult pick;
            zelto::ResolveTopoEdge(pick, static_cast<ProSolid>(owner), selector);
            if (!pick.found) return Fail(out, "TopoEdge 拾取失败：" + pick.reason);
            // An edge can be referenced as it is, except in a concentric mate, which needs a
            // surface with an axis. There the edge stands for the revolved face beside it.
            if (!concentric) {
                out.item = pick.item;
                out.kind = "edge";
            } else {
                ProEdge edge = nullptr;
                if (ProGeomitemToEdge(&pick.item, &edge) != PRO_TK_NO_ERROR || !edge)
                    return Fail(out, "边句柄转换失败");
                ProEdge e1 = nullptr, e2 = nullptr;
                ProSurface s1 = nullptr, s2 = nullptr;
                if (ProEdgeNeighborsGet(edge, &e1, &e2, &s1, &s2) != PRO_TK_NO_ERROR)
                    return Fail(out, "取边的邻面失败");
                ProSurface revolved = nullptr;
                // For the rim of a hole in a flat face the plane is passed over and the cylinder
                // taken. If both neighbours are revolved, say a bore and its conical chamfer, the
                // first one reported wins. A neighbour may be null, hence the test of s.
                for (ProSurface s : {s1, s2}) {
                    int type = 0;
                    if (s && ProSurfaceTypeGet(s, &type) == PRO_TK_NO_ERROR &&
                        (type == PRO_SRF_CYL || type == PRO_SRF_CONE || type == PRO_SRF_TORUS)) {
                        revolved = s;
                        break;
                    }
                }
                if (!revolved) return Fail(out, "圆边两侧都不是回转面，无法换成 INSERT 的面参考");
                int id = 0;
                if (ProSurfaceIdGet(revolved, &id) != PRO_TK_NO_ERROR ||
                    ProModelitemInit(owner, id, PRO_SURFACE, &out.item) != PRO_TK_NO_ERROR)
                    return Fail(out, "回转面项初始化失败");
                out.kind = "revolved";
            }
        } else if (topoType == "vertex") {
            return Fail(out, "TopoVertex 参考本期未做");
        } else {
            return Fail(out, "topo 形态 " + topoType + " 不认识");
        }
    } else if (topo->is_array()) {
        return Fail(out, "世界坐标点参考本期未做");
    } else {
        return Fail(out, "topo 形态不认识");
    }

    // Works for faces and datum planes. For axes and edges geometryOk comes out false, so a caller
    // must check it before using point, direction or radius.
    const SurfaceDescription d = DescribeSurfaceItem(out.item);
    out.geometryOk = d.ok;
    out.isPlane = d.isPlane;
    for (int i = 0; i < 3; ++i) {
        out.point[i] = d.origin[i];
        out.direction[i] = d.direction[i];
    }
    out.radius = d.radius;
    out.surfaceType = d.surfaceType;
    if (ProSelectionAlloc(hasPath ? &path : nullptr, &out.item, &out.selection) != PRO_TK_NO_ERROR || !out.selection)
        return Fail(out, "ProSelectionAlloc 失败");
    // The texts below cost host calls and formatting, so they are put together only when the log
    // will take them.
    if (EngineLogThreshold() <= kEngineLogInfo) {
        ProCharType name[PRO_MDLNAME_SIZE] = {};
        const std::string ownerName =
            ProMdlMdlnameGet(out.item.owner, name) == PRO_TK_NO_ERROR ? WideCStrToUtf8(name) : std::string();
        const std::string pathText =
            hasPath ? StringPrintf("{%d}", path.table_num > 0 ? path.comp_id_table[0] : -1) : "NULL";
        std::string surfaceText;
        if (d.surfaceType == PRO_SRF_PLANE)
            surfaceText = StringPrintf("plane o=(%.4g,%.4g,%.4g) n=(%.3g,%.3g,%.3g)", d.origin[0], d.origin[1],
                                       d.origin[2], d.direction[0], d.direction[1], d.direction[2]);
        else if (d.surfaceType == PRO_SRF_CYL)
            surfaceText = StringPrintf("cyl o=(%.4g,%.4g,%.4g) a=(%.3g,%.3g,%.3g) r=%.4g", d.origin[0], d.origin[1],
                                       d.origin[2], d.direction[0], d.direction[1], d.direction[2], d.radius);
        else if (d.surfaceType != 0) surfaceText = StringPrintf("srftype=%d", d.surfaceType);
        ZLOG_INFO("[asm-mates] 参考解析：%s -> %s item(type=%d id=%d owner=%s) path=%s %s", component.c_str(),
                  out.kind.c_str(), out.item.type, out.item.id, ownerName.c_str(), pathText.c_str(),
                  surfaceText.c_str());
    }
    out.ok = true;
}

// ---- Face picking ------------------------------------------------------------------------------------------------

namespace {

// Running totals over all picks: surfaces read from the host, and surfaces compared with a
// selector. This code never resets them, so a single pick is measured by the difference of two
// readings.
long mateSurfacesRead = 0;
long mateSurfacesCompared = 0;

// Copies out what a pick needs to know of one surface, so that later picks on the same solid need
// no further data reads.
ProError CollectMatePickSurfaceAction(ProSurface surface, ProError, ProAppData data) {
    auto* list = static_cast<std::vector<MatePickSurface>*>(data);
    MatePickSurface s;
    s.surface = surface;
    ++mateSurfacesRead;
    ProGeomitemdata* gd = nullptr;
    if (ProSurfaceDataGet(surface, &gd) == PRO_TK_NO_ERROR && gd && gd->p_surface_data) {
        const ProSurfacedata& sd = *gd->p_surface_data;
        s.read = true;
        s.type = sd.type;
        s.orient = sd.orient;
        for (int i = 0; i < 3; ++i) {
            s.origin[i] = sd.origin[i];
            s.axis[i] = sd.e3[i];
        }
        s.axisOk = zelto::NormalizeVec3(s.axis);
        s.radius1 = sd.radius1;
        s.radius2 = sd.radius2;
        for (int k = 0; k < 2; ++k) {
            s.uvMin[k] = sd.uv_min[k];
            s.uvMax[k] = sd.uv_max[k];
        }
    }
    if (gd) ProGeomitemdataFree(&gd);
    // Unreadable surfaces are kept too, with read left false. The index in the list is therefore
    // the host's visiting order, and the size of the list is the solid's full surface count.
    list->push_back(s);
    return PRO_TK_NO_ERROR;
}

// How far from its axis, beyond the pick's tolerance, a point may lie and still match the surface.
constexpr double kPickTolerance = 0.005;

// The grid cell of a point of the plane across a group's axis; false for a point beyond the grid's reach.
bool CellOf(const MateAxisGroup& g, const double p[3], std::pair<long long, long long>& cell) {
    // floor rather than a cast, which would put -4 and 4 into the same cell 0. With a cell of 10,
    // a point at u = 23, v = -4 falls into cell (2,-1).
    const double a = std::floor(Dot(p, g.u) / g.cell), b = std::floor(Dot(p, g.v) / g.cell);
    // Written as a negated "less than" so that NaN is refused as well. The bound keeps the casts
    // far inside the range of long long, and whole numbers of this size are still exact in a
    // double.
    if (!(std::fabs(a) < 1e15) || !(std::fabs(b) < 1e15)) return false;
    cell = {static_cast<long long>(a), static_cast<long long>(b)};
    return true;
}

// The solid's cylinders and tori grouped by the very direction of their axes, each placed in its group's grid.
void IndexSurfaces(MateSolidSurfaces& solid) {
    // Works in two passes. The first forms the groups and finds the farthest reach in each; the
    // second fills the cells, which it can do only once every reach is known, because the reach
    // sets the cell size.
    std::vector<double> reach(solid.list.size(), 0);
    std::vector<int> groupOf(solid.list.size(), -1);
    std::vector<double> farthest;  // of each group: how far from its axis its surfaces reach, and its coordinates
    std::vector<double> largest;
    for (std::size_t i = 0; i < solid.list.size(); ++i) {
        const MatePickSurface& s = solid.list[i];
        if (!s.read || !s.axisOk) continue;  // matches nothing
        const bool axial = s.type == PRO_SRF_CYL || s.type == PRO_SRF_TORUS;
        // The greatest distance from the axis at which a point can still match: 10.005 for a
        // cylinder of radius 10, and 25.005 for a torus with ring radius 20 and tube radius 5.
        reach[i] = s.type == PRO_SRF_CYL ? std::fabs(s.radius1) + kPickTolerance
                                         : std::fabs(s.radius1) + std::fabs(s.radius2) + kPickTolerance;
        double size = 0;
        for (int k = 0; k < 3; ++k) size = std::max(size, std::fabs(s.origin[k]));
        // Planes and cones can match a point at any distance from their origin or axis, so no cell
        // can rule them out. Together with surfaces of non-finite size they go into others, which
        // is compared at every pick.
        if (!axial || !std::isfinite(reach[i]) || !std::isfinite(size)) {
            solid.others.push_back(i);
            continue;
        }
        std::size_t g = 0;
        // Directions are compared exactly, so nearly parallel or opposite axes form separate
        // groups. No match is lost by that, because a pick goes through each group whose direction
        // agrees within its tolerance.
        while (g < solid.groups.size() &&
               !(solid.groups[g].axis[0] == s.axis[0] && solid.groups[g].axis[1] == s.axis[1] &&
                 solid.groups[g].axis[2] == s.axis[2]))
            ++g;
        if (g == solid.groups.size()) {
            MateAxisGroup group;
            for (int k = 0; k < 3; ++k) group.axis[k] = s.axis[k];
            // Any direction across the axis, and the third one across both.
            const int least =
                std::fabs(s.axis[0]) <= std::fabs(s.axis[1]) && std::fabs(s.axis[0]) <= std::fabs(s.axis[2]) ? 0
                : std::fabs(s.axis[1]) <= std::fabs(s.axis[2])                                               ? 1
                                                                                                             : 2;
            // Starting from the main direction the axis leans to least keeps the cross product
            // well away from zero. For the axis (0,0,1), e is (1,0,0), u becomes (0,-1,0) and v
            // becomes (1,0,0).
            double e[3] = {0, 0, 0};
            e[least] = 1;
            const double* a = s.axis;
            double u[3] = {e[1] * a[2] - e[2] * a[1], e[2] * a[0] - e[0] * a[2], e[0] * a[1] - e[1] * a[0]};
            zelto::NormalizeVec3(u);
            const double v[3] = {a[1] * u[2] - a[2] * u[1], a[2] * u[0] - a[0] * u[2], a[0] * u[1] - a[1] * u[0]};
            for (int k = 0; k < 3; ++k) {
                group.u[k] = u[k];
                group.v[k] = v[k];
            }
            solid.groups.push_back(group);
            farthest.push_back(0);
            largest.push_back(0);
        }
        groupOf[i] = static_cast<int>(g);
        // The farthest reach sets the cell size, so a point within reach of an axis is at most one
        // cell away from it along u and along v. With a reach of 10.005, an axis at u = 9 lies in
        // cell 0 and a point at u = 19 in cell 1.
        farthest[g] = std::max(farthest[g], reach[i]);
        largest[g] = std::max(largest[g], size);
    }
    // A cell is a little wider than the farthest reach, for the rounding of the distances the picks work out.
    for (std::size_t g = 0; g < solid.groups.size(); ++g) solid.groups[g].cell = farthest[g] + 1e-6 + 1e-9 * largest[g];
    for (std::size_t i = 0; i < solid.list.size(); ++i) {
        if (groupOf[i] < 0) continue;
        MateAxisGroup& g = solid.groups[static_cast<std::size_t>(groupOf[i])];
        std::pair<long long, long long> cell;
        // A surface lands in exactly one place: one cell of one group, or others. That is why a
        // pick's candidate list holds no duplicates.
        if (CellOf(g, solid.list[i].origin, cell)) g.cells[cell].push_back(i);
        else solid.others.push_back(i);
    }
    std::sort(solid.others.begin(), solid.others.end());
}

// Reads and indexes a solid on its first pick and reuses the result afterwards. The entry is a
// snapshot: after the solid's geometry changes, a pick needs a cache without the old entry, or it
// would compare surfaces that are no longer current.
MateSolidSurfaces& SurfacesOf(MateSurfaceCache& cache, ProSolid owner) {
    const auto kept = cache.find(owner);
    if (kept != cache.end()) return kept->second;
    MateSolidSurfaces& solid = cache[owner];
    ProSolidSurfaceVisit(owner, CollectMatePickSurfaceAction, nullptr, &solid.list);
    IndexSurfaces(solid);
    return solid;
}

// Running result of one pick. A lower score is better, and the huge starting value lets the first
// match in. Only a strictly lower score replaces the best, so of equal matches the earliest
// compared is kept.
struct FacePickState {
    const zelto::TopoFaceSelector* selector = nullptr;
    ProSolid owner = nullptr;
    double tolerance = kPickTolerance;
    ProSurface bestSurface = nullptr;
    int bestId = -1;
    double bestScore = 1e300;
    int matches = 0;
    int visited = 0;
};

// One surface against the selector, the action of the pick over the part's surfaces read once: its form first,
// then, for a surface of the selector's form, whether the point lies in the face.
void MatchFaceToSelectorAction(const MatePickSurface& s, FacePickState* state) {
    const zelto::TopoFaceSelector& sel = *state->selector;
    ++state->visited;
    ++mateSurfacesCompared;
    if (!s.read) return;
    const bool typeOk =
        (s.type == PRO_SRF_PLANE && sel.type == "plane") || (s.type == PRO_SRF_CYL && sel.type == "cylinder") ||
        (s.type == PRO_SRF_CONE && sel.type == "cone") || (s.type == PRO_SRF_TORUS && sel.type == "torus");
    if (!typeOk || !s.axisOk) return;
    const double* dir = s.axis;
    const double d[3] = {sel.pointOnFace[0] - s.origin[0], sel.pointOnFace[1] - s.origin[1],
                         sel.pointOnFace[2] - s.origin[2]};
    const double tol = state->tolerance;
    double score = 0;
    if (s.type == PRO_SRF_PLANE) {
        const double dist = std::fabs(Dot(d, dir));
        const double n[3] = {sel.normal[0], sel.normal[1], sel.normal[2]};
        if (dist > tol || std::fabs(Dot(dir, n)) < 0.999999) return;
        // Orient -1 means that the face's outward side is opposite to the surface's own normal. A
        // plane facing the wrong way is not refused but pays 0.5, far more than the 0.005 that
        // distance can add. Of two coincident planes facing opposite ways, the one facing like the
        // selector wins.
        const double sense = s.orient == -1 ? -1.0 : 1.0;
        score = dist + (Dot(dir, n) * sense < 0 ? 0.5 : 0.0);
    } else {
        const double want[3] = {sel.hasAxisDir ? sel.axisDir[0] : sel.normal[0],
                                sel.hasAxisDir ? sel.axisDir[1] : sel.normal[1],
                                sel.hasAxisDir ? sel.axisDir[2] : sel.normal[2]};
        const double cross[3] = {d[1] * dir[2] - d[2] * dir[1], d[2] * dir[0] - d[0] * dir[2],
                                 d[0] * dir[1] - d[1] * dir[0]};
        const double dist = std::sqrt(Dot(cross, cross));
        if (std::fabs(Dot(dir, want)) < 0.999999) return;
        if (s.type == PRO_SRF_TORUS) {
            const double R = s.radius1, r = s.radius2;
            // The point may lie anywhere within the tube's span from the axis, or on the axis
            // itself. For ring radius 20 and tube radius 5 that is a distance of 15 to 25, or 0,
            // each with the tolerance.
            if (!((dist >= R - r - tol && dist <= R + r + tol) || dist <= tol)) return;
            if (sel.hasMajorRadius && std::fabs(sel.majorRadius - R) > tol) return;
            score = std::fabs(dist - R);
        } else if (s.type == PRO_SRF_CYL) {
            const double R = s.radius1;
            const bool onSurface = std::fabs(dist - R) <= tol;
            // A point on the cylinder's skin scores 0 and one on its axis scores 1; anything
            // between is refused. For radius 4, a distance of 4.003 passes as on the skin and 2
            // fails.
            if (!onSurface && dist > tol) return;
            if (sel.hasRadius && std::fabs(sel.radius - R) > tol) return;
            score = onSurface ? 0 : 1;
        }
    }
    // So far only the unbounded surface was compared. This step checks the trimmed face and adds
    // 10 when the point lies outside it, without refusing the face. If a bore is split into two
    // half cylinders, both match, and the half holding the point wins with 0 against 10.
    Pro3dPnt point = {sel.pointOnFace[0], sel.pointOnFace[1], sel.pointOnFace[2]};
    ProUvParam uv = {0, 0};
    if (ProSurfaceParamEval(state->owner, s.surface, point, uv) != PRO_TK_NO_ERROR) {
        score += 10;
    } else {
        int verdict = 0;
        if (ProSurfaceUvpntVerify(state->owner, s.surface, uv, &verdict) == PRO_TK_NO_ERROR) {
            // When the host cannot judge the point, the parameter box of the surface stands in. It
            // is coarser than the face's outline, as a point in a cut-out still lies within the
            // box.
            if (verdict != 1) score += 10;
        } else if (uv[0] < s.uvMin[0] - 1e-6 || uv[0] > s.uvMax[0] + 1e-6 || uv[1] < s.uvMin[1] - 1e-6 ||
                   uv[1] > s.uvMax[1] + 1e-6) {
            score += 10;
        }
    }
    ++state->matches;
    int id = 0;
    // A surface whose id cannot be read is counted as a match but cannot be chosen.
    if (score < state->bestScore && ProSurfaceIdGet(s.surface, &id) == PRO_TK_NO_ERROR) {
        state->bestSurface = s.surface;
        state->bestId = id;
        state->bestScore = score;
    }
}

}  // namespace

long MateSurfacesRead() { return mateSurfacesRead; }
long MateSurfacesCompared() { return mateSurfacesCompared; }

// Gathers candidates from the index, compares each with the selector and turns the best into an
// item. The index only saves comparisons: it has to offer every surface that
// MatchFaceToSelectorAction would accept, so a wider tolerance there needs a wider reach in
// IndexSurfaces.
bool PickFaceBySelector(ProSolid owner, const zelto::TopoFaceSelector& selector, MateSurfaceCache& surfaces,
                        ProGeomitem& out, std::string& err) {
    FacePickState state;
    state.selector = &selector;
    state.owner = owner;
    // Only the surfaces that can match the selector, in the host's order: planes and cones, and the cylinders and
    // tori of the selector's direction whose axes pass within their reach of its point.
    const MateSolidSurfaces& solid = SurfacesOf(surfaces, owner);
    std::vector<std::size_t> candidates = solid.others;
    const double want[3] = {selector.hasAxisDir ? selector.axisDir[0] : selector.normal[0],
                            selector.hasAxisDir ? selector.axisDir[1] : selector.normal[1],
                            selector.hasAxisDir ? selector.axisDir[2] : selector.normal[2]};
    const double point[3] = {selector.pointOnFace[0], selector.pointOnFace[1], selector.pointOnFace[2]};
    bool everyOne = false;
    for (const MateAxisGroup& g : solid.groups) {
        // The sign is ignored, since a cylinder's axis may point either way: a group along
        // (0,0,-1) serves a selector along (0,0,1).
        if (std::fabs(Dot(g.axis, want)) < 0.999999) continue;
        std::pair<long long, long long> at;
        if (!CellOf(g, point, at)) {
            // A point beyond the grid has no cell to look in, so the pick falls back to comparing
            // the whole list.
            everyOne = true;
            break;
        }
        // The point's own cell and its eight neighbours are enough, because a cell is slightly
        // wider than the farthest reach in the group.
        for (long long da = -1; da <= 1; ++da)
            for (long long db = -1; db <= 1; ++db) {
                const auto cell = g.cells.find({at.first + da, at.second + db});
                if (cell != g.cells.end())
                    candidates.insert(candidates.end(), cell->second.begin(), cell->second.end());
            }
    }
    if (everyOne) {
        candidates.resize(solid.list.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i] = i;
    }
    // Back to the host's order. Equal scores go to the first surface compared, so without the sort
    // the choice would depend on how the cells were laid out.
    std::sort(candidates.begin(), candidates.end());
    for (std::size_t i : candidates) MatchFaceToSelectorAction(solid.list[i], &state);
    // The message below speaks of the whole solid, so the count of compared candidates is replaced
    // by the number of all its surfaces.
    state.visited = static_cast<int>(solid.list.size());
    if (!state.bestSurface) {
        const zelto::Vec3& v = selector.hasAxisDir ? selector.axisDir : selector.normal;
        err = StringPrintf(
            "整实体 %d 张面里没有一张与选择器几何吻合（type=%s 点(%.4g,%.4g,%.4g) 法向/轴向(%.3g,%.3g,%.3g)%s）",
            state.visited, selector.type.c_str(), selector.pointOnFace[0], selector.pointOnFace[1],
            selector.pointOnFace[2], v[0], v[1], v[2],
            selector.hasRadius ? StringPrintf(" r=%.4g", selector.radius).c_str() : "");
        return false;
    }
    if (ProSurfaceToGeomitem(owner, state.bestSurface, &out) != PRO_TK_NO_ERROR) {
        err = "ProSurfaceToGeomitem 失败";
        return false;
    }
    // Several matches are not an error: the best score decides and the choice is logged. A best
    // score of 10 or more is taken to mean that the point lies in none of the matching faces,
    // which is worth a warning.
    if (state.matches > 1) {
        if (state.bestScore >= 10)
            ZLOG_WARN("[asm-mates] 解析拾面：%d 张面几何吻合但 pointOnFace 都不在裁剪范围内，取了 srfId=%d",
                      state.matches, state.bestId);
        else
            ZLOG_INFO("[asm-mates] 解析拾面：%d 张面几何吻合，按 pointOnFace 在面内 / 法向同向取 srfId=%d",
                      state.matches, state.bestId);
    }
    return true;
}
