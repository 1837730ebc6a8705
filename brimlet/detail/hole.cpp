/*
 * Turns one hole node into separate host hole features, one per entry of its locations array.
 * BuildHoles resolves each sketch vertex to a model point and hands it to BuildOneHole, which
 * carries a HoleRun through fixed steps: sizes, recess, drill direction, placement, element tree,
 * creation. Each step reads what earlier ones left in the run, and the first that returns false
 * ends that location while the others go on. Host handles live in the run's HoleScratch and are
 * released when the run ends. The outcome is shared through featureMap and FeatureNameRegistry,
 * which keep the first feature built for the node id.
 */
#include "brimlet/detail/hole.h"

#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/refs/datum.h"
#include "brimlet/sketch/sketch_dump.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/ref_parse.h"
#include "common/sketch_geom.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {
namespace {

// A value of another type counts as absent, so an id given as the number 7 yields def. def must
// not be null, because it is turned into a std::string.
std::string StringOr(const json& node, const char* key, const char* def) {
    const json* v = JsonFindField(node, key);
    return v && v->is_string() ? v->get<std::string>() : def;
}

// What one hole holds on the host until it is freed, on every way out.
struct HoleScratch {
    // Handles start null and are stored here as soon as they are obtained, so the destructor frees
    // exactly what a partly finished hole had reached. A copy would free the same handles twice;
    // keep one HoleScratch per run and do not copy the HoleRun that contains it.
    ProElement tree = nullptr;
    ProSelection placement = nullptr, point = nullptr;
    ProReference placementRef = nullptr, pointRef = nullptr;
    ~HoleScratch() {
        if (tree) ProElementFree(&tree);
        if (placement) ProSelectionFree(&placement);
        if (point) ProSelectionFree(&point);
        if (placementRef) ProReferenceFree(placementRef);
        if (pointRef) ProReferenceFree(pointRef);
    }
};

// Sizes of one hole, angles in degrees. Zero in tipAngle or csinkAngle means not given, and
// AddShape puts its own default there. cbore and csink are set by ChooseHoleRecess only after the
// matching sizes have passed its checks, so AddShape can rely on them.
struct HoleSizes {
    double D = 0, depth = 0, tipAngle = 0;
    bool cbore = false, csink = false;
    double cboreD = 0, cboreDepth = 0, csinkD = 0, csinkAngle = 0;
};

// The shape compound 1671 with its children in the host's order.
bool AddShape(ProElement root, const HoleSizes& s) {
    ProElement shape = AddCheckedCompound(root, PRO_E_HOLE_SHAPE);
    // The chain stops at the first element that cannot be added, so a failure leaves the rest of
    // the compound unwritten and the whole hole is given up. A tipAngle of 118 is written as it
    // is, while 0 becomes 180, a flat bottom.
    bool ok = AddCheckedInt(shape, PRO_E_HOLE_KIND, 24) && AddCheckedInt(shape, PRO_E_HOLE_PROFILE, 17) &&
              AddCheckedInt(shape, PRO_E_HOLE_THREAD_KIND, 0) && AddCheckedInt(shape, PRO_E_HOLE_STANDARD, 1) &&
              AddCheckedInt(shape, PRO_E_HOLE_SIZE, static_cast<int>(s.D)) &&
              AddCheckedInt(shape, PRO_E_HOLE_SCREW, -1) && AddCheckedDouble(shape, PRO_E_HOLE_DIAMETER, s.D) &&
              AddCheckedDouble(shape, PRO_E_HOLE_DRILL_DIAMETER, s.D) &&
              AddCheckedDouble(shape, PRO_E_HOLE_DRILL_ANGLE, s.tipAngle > 0 ? s.tipAngle : 180.0) &&
              AddCheckedInt(shape, PRO_E_HOLE_CBORE, s.cbore ? PRO_HOLE_CBORE_ON : -1);
    // The counterbore sizes are added only when the switch before them is on, and they must stay
    // between that switch and the countersink switch to keep the child order.
    if (ok && s.cbore)
        ok = AddCheckedDouble(shape, PRO_E_HOLE_CBORE_DIAMETER, s.cboreD) &&
             AddCheckedDouble(shape, PRO_E_HOLE_CBORE_DEPTH, s.cboreDepth);
    ok = ok && AddCheckedInt(shape, PRO_E_HOLE_CSINK, s.csink ? PRO_HOLE_CSINK_ON : -1);
    // A countersink without an angle gets 90 degrees here; ChooseHoleRecess lets the zero through
    // on purpose for this default.
    if (ok && s.csink)
        ok = AddCheckedDouble(shape, PRO_E_HOLE_CSINK_DIAMETER, s.csinkD) &&
             AddCheckedDouble(shape, PRO_E_HOLE_CSINK_ANGLE, s.csinkAngle > 0 ? s.csinkAngle : 90.0);
    // The same depth goes into both depth elements: a hole of depth 20 writes 20 twice. Changing
    // one means changing the other.
    return ok && AddCheckedDouble(shape, PRO_E_HOLE_DRILL_DEPTH, s.depth) &&
           AddCheckedDouble(shape, PRO_E_HOLE_DEPTH_VALUE, s.depth) &&
           AddCheckedInt(shape, PRO_E_HOLE_DEPTH_TYPE, 29) && AddCheckedInt(shape, PRO_E_HOLE_EXIT_CSINK, -1) &&
           AddCheckedInt(shape, PRO_E_HOLE_TIP_OPTION, -1) && AddCheckedInt(shape, PRO_E_HOLE_TAPER, -1) &&
           AddCheckedInt(shape, PRO_E_HOLE_RELIEF, -1) && AddCheckedInt(shape, PRO_E_HOLE_SHOULDER, 9);
}

}  // namespace

namespace {

// What one hole at one location works with, from its sizes to its feature.
struct HoleRun {
    // Later locations get a numbered name so that the features of one node differ: with the name
    // H, index 0 gives H and index 2 gives H-3. The label used in warnings is that name, or the id
    // when there is none.
    HoleRun(const json& n, ProMdl* p, double x, double y, double z, int index, int count, bool f)
        : node(n),
          part(p),
          at{x, y, z},
          locationIndex(index),
          locationCount(count),
          first(f),
          id(StringOr(n, "id", "?")),
          name(StringOr(n, "name", "")),
          featName(index == 0 ? name : name + "-" + std::to_string(index + 1)),
          label(featName.empty() ? id : featName),
          holeType(StringOr(n, "holeType", "simple")) {}

    // Held by reference, so the node must outlive the run.
    const json& node;
    ProMdl* part;
    // The location in model coordinates. It fixes the position of the hole through a datum point,
    // whichever surface is later found for the placement.
    double at[3];
    int locationIndex, locationCount;
    bool first;  // the first location says what is wrong once for all of them
    // The declaration order matters: members are initialised in this order, and featName reads
    // name while label reads featName and id. Reordering them would read strings that are not yet
    // constructed.
    std::string id, name, featName, label, holeType;
    HoleSizes s;
    double d[3] = {0, 0, 1};  // the drill direction
    // Only chooses the wording of the log line for contrary; the geometry does not depend on it.
    bool fromSketchNormal = false;
    HoleScratch scratch;
};

// The sizes, read again for every location; core sizes the document does not allow stop the hole. False when
// stopped.
bool ReadHoleSizes(HoleRun& run) {
    const json& node = run.node;
    const std::string& id = run.id;
    HoleSizes& s = run.s;
    // Without a diameter or a depth there is no default to fall back on, so the location is
    // refused. The missing key is reported for the first location only, since every location reads
    // the same node.
    if (!ReadLength(g_v2doc, node, "diameter", &s.D, id)) {
        if (run.first) WarnMissingUpstreamKey("hole", id, run.featName, "diameter", "（没有孔径）");
        return false;
    }
    if (!ReadLength(g_v2doc, node, "depth", &s.depth, id)) {
        if (run.first) WarnMissingUpstreamKey("hole", id, run.featName, "depth", "（没有孔深）");
        return false;
    }
    // Presence is kept apart from the value because an absent tip and an explicit 0 both end up as
    // 0. Only a given tip is range-checked, and only an explicit 0 is worth a warning.
    const bool hasTip = JsonFindField(node, "tipAngle") != nullptr;
    s.tipAngle = ReadAngleDegOr(g_v2doc, node, "tipAngle", 0, id);
    // Recess sizes are read only for the hole type they belong to; for other types they stay 0 and
    // the hole is built plain.
    if (run.holeType == "counterbore") {
        s.cboreD = ReadLengthOr(g_v2doc, node, "counterboreDiameter", 0, id);
        s.cboreDepth = ReadLengthOr(g_v2doc, node, "counterboreDepth", 0, id);
    } else if (run.holeType == "chamferedHole") {
        s.csinkD = ReadLengthOr(g_v2doc, node, "chamferedHoleDiameter", 0, id);
        s.csinkAngle = ReadAngleDegOr(g_v2doc, node, "chamferedHoleAngle", 0, id);
    }
    // The comparisons are written as negations so that a NaN fails them too. A given tip of 180
    // passes and 181 refuses the hole; a depth of 0 refuses it whatever the tip.
    if (!(s.D > 0) || !(s.depth > 0) || (hasTip && !(s.tipAngle >= 0 && s.tipAngle <= 180))) {
        if (run.first) {
            const std::string tip = hasTip ? StringPrintf("%.6g 度", s.tipAngle) : std::string("未给");
            const std::string reason = StringPrintf(
                "孔的核心尺寸违反 DSL §3.6.5：diameter=%.6g mm、depth=%.6g mm、tipAngle=%s —— 放弃这条孔（要求 diameter>0、depth>0、tipAngle 在 [0,180]）。不挑一个数顶上：那是编数据，建出来的是错几何（id=%s）",
                s.D, s.depth, tip.c_str(), id.c_str());
            PushFeatureWarning(run.label, "hole", reason);
            ZLOG_ERROR("[hole] %s", reason.c_str());
        }
        return false;
    }
    if (hasTip && s.tipAngle == 0 && run.first)
        ZLOG_WARN(
            "[hole] id=%s 明确给了 tipAngle=0 —— 按【平底钻】建（DRILLANGLE=180）。0 在本链路上一直是'没给尖角'的哨兵；若上游的 0 另有含义，这里会建错底形",
            id.c_str());
    return true;
}

// A countersink or counterbore whose sizes cannot be made falls back to a plain hole, with a warning.
void ChooseHoleRecess(HoleRun& run) {
    HoleSizes& s = run.s;
    const std::string& id = run.id;
    if (run.holeType == "chamferedHole") {
        // The countersink must be wider than the hole by more than rounding noise: with D = 10, a
        // diameter of 10 falls back to a plain hole and 12 is kept. An angle of 0 passes as not
        // given, while 180 or more is refused.
        s.csink = s.csinkD > s.D + 1e-9 && (!(s.csinkAngle > 0) || s.csinkAngle < 180);
        if (!s.csink && run.first) {
            const std::string reason = StringPrintf(
                "锥形沉孔参数违反 DSL §3.6.5（沉孔直径 %.6g 不大于孔径 %.6g，或角度 %.6g 不在 (0,180)）—— 退化成直孔建出来，沉孔那一小块几何丢失。这比整条孔建不出来（Creo 直接返回 -1）好：主体那部分料还能切掉（id=%s）",
                s.csinkD, s.D, s.csinkAngle, id.c_str());
            PushFeatureWarning(run.label, "hole", reason);
            ZLOG_WARN("[hole] %s", reason.c_str());
        }
    } else if (run.holeType == "counterbore") {
        // The counterbore has to end above the bottom of the hole: at depth 20, a counterbore
        // depth of 20 falls back to a plain hole and 5 is kept, given a wide enough diameter. This
        // needs D and depth, so ReadHoleSizes must have run.
        s.cbore = s.cboreD > s.D + 1e-9 && s.cboreDepth > 0 && s.cboreDepth < s.depth;
        if (!s.cbore && run.first) {
            const std::string reason = StringPrintf(
                "沉头孔参数违反 DSL §3.6.5（沉头直径 %.6g 不大于孔径 %.6g，或沉头深度 %.6g 不在 (0, 孔深 %.6g) 内）—— 退化成直孔建出来，沉头那一段几何丢失（id=%s）",
                s.cboreD, s.D, s.cboreDepth, s.depth, id.c_str());
            PushFeatureWarning(run.label, "hole", reason);
            ZLOG_WARN("[hole] %s", reason.c_str());
        }
    }
}

// Without a direction, the drill runs against the normal of the sketch the location lies in.
void DrillAgainstSketchNormal(HoleRun& run) {
    const std::string& id = run.id;
    const json* locations = JsonFindField(run.node, "locations");
    // locationIndex has to be the index in the node's own array, counting skipped entries as well,
    // or the normal of another location's sketch would be used.
    const json* entry = locations && locations->is_array() && run.locationIndex < static_cast<int>(locations->size())
                            ? &(*locations)[run.locationIndex]
                            : nullptr;
    Vec3 n{0, 0, 0};
    double* d = run.d;
    // When the normal cannot be read, d keeps its initial (0,0,1) and the hole is still attempted.
    if (entry && entry->is_string() && SketchNormalByEntityId(g_v2doc, entry->get<std::string>(), n)) {
        // A sketch normal of (0,0,1) gives the drill direction (0,0,-1), into the material below
        // the sketch plane's positive side.
        for (int k = 0; k < 3; ++k) d[k] = -n[k];
        run.fromSketchNormal = true;
        if (run.first)
            ZLOG_INFO(
                "[hole] id=%s 没给 direction（§3.6.3 可选）—— 钻向取孔位草图法向(%.4f,%.4f,%.4f) 的反向 -> (%.4f,%.4f,%.4f)，contrary 再翻",
                id.c_str(), n[0], n[1], n[2], d[0], d[1], d[2]);
    } else if (run.first) {
        ZLOG_WARN(
            "[hole] id=%s 没给 direction，且第 %d 个孔位所在草图的法向也读不出来 —— 退化成 (0,0,1)。只影响'放置点被前序同轴孔挖穿时换点找放置面'那条兜底路径与第三档基准面兜底，孔的位置仍由基准点决定",
            id.c_str(), run.locationIndex + 1);
    }
}

// The drill direction (only the fall-back rungs of the placement use it): the direction given, a bare array as the
// retired form, or against the sketch normal; turned round for contrary.
void ReadDrillDirection(HoleRun& run) {
    const json& node = run.node;
    const std::string& id = run.id;
    double* d = run.d;
    // An array and any other value of direction take different parsers, and only an absent
    // direction asks the sketch. A direction that is present but unreadable does not fall through
    // to the sketch normal; it leaves (0,0,1).
    const json* direction = JsonFindField(node, "direction");
    if (direction && direction->is_array()) {
        AxisRef ref;
        if (ParseAxisRef(g_v2doc, *direction, &ref, id + ".direction")) {
            for (int k = 0; k < 3; ++k) d[k] = ref.direction[k];
        } else if (run.first) {
            ZLOG_WARN(
                "[hole] id=%s 的 direction 不是可解析的 AxisRef —— 退化成 (0,0,1)。只影响'放置点被前序同轴孔挖穿时换点找放置面'那条兜底路径，孔的位置仍由基准点决定",
                id.c_str());
        }
        if (run.first)
            ZLOG_INFO("[hole] id=%s 的 direction 是裸数组（已废弃形态）—— 按旧口径当方向用，等语料重导后自然停用",
                      id.c_str());
    } else if (direction) {
        ResolvedAxis axis;
        std::string why;
        if (ResolveAxisRef(g_v2doc, *direction, &axis, id + ".direction", &why) == kAxisResolved) {
            for (int k = 0; k < 3; ++k) d[k] = axis.direction[k];
        } else if (run.first) {
            ZLOG_WARN(
                "[hole] id=%s 的 direction 不是可解析的 AxisRef（%s）—— 退化成 (0,0,1)。只影响'放置点被前序同轴孔挖穿时换点找放置面'那条兜底路径，孔的位置仍由基准点决定",
                id.c_str(), why.c_str());
        }
    } else {
        DrillAgainstSketchNormal(run);
    }
    // Applied last, so it reverses whichever direction was chosen above, the default included.
    // From a sketch normal (0,0,1) the direction is first (0,0,-1) and contrary brings it back to
    // (0,0,1). Only a JSON boolean true counts; a string or number is ignored.
    const json* contrary = JsonFindField(node, "contrary");
    if (contrary && contrary->is_boolean() && contrary->get<bool>()) {
        for (int k = 0; k < 3; ++k) d[k] = -d[k];
        if (run.first)
            ZLOG_INFO("[hole] id=%s contrary=true：钻向在%s基准上取反 -> (%.4f,%.4f,%.4f)", id.c_str(),
                      run.fromSketchNormal ? "「草图法向的反向」" : "「direction」", d[0], d[1], d[2]);
    }
    // The end type changes nothing in the build: whatever it says, the hole gets the depth that
    // was read. It is only logged.
    const json* endType = JsonFindField(node, "holeEndType");
    if (endType && endType->is_string() && endType->get<std::string>() != "blindHole" && run.first)
        ZLOG_INFO(
            "[hole] id=%s holeEndType=%s：本侧仍按 depth 建盲孔（深度逻辑不动，depth 是导入侧的实测值；终止条件语义暂不映射到 Creo 深度类型）",
            id.c_str(), endType->get<std::string>().c_str());
}

// The placement reference and the location point. Each location asks for its own fall-back plane, so a later
// location never stands on the plane made for an earlier one. False when no placement is found.
bool PlaceHole(HoleRun& run) {
    ProMdl* part = run.part;
    const std::string& id = run.id;
    // The name is used only if a datum plane has to be made. For id h1 the first location gives
    // h1_hpl and the second h1_hpl-2, which keeps the planes of one node apart.
    const std::string planeName =
        run.locationIndex == 0 ? id + "_hpl" : id + "_hpl-" + std::to_string(run.locationIndex + 1);
    // Stored in the scratch at once, so the selection is freed even when a later step fails. The
    // search comes before the datum point is created, so a location without a placement leaves no
    // stray point in the part.
    run.scratch.placement = FindHolePlacement(*part, run.at, run.d, run.s.D, id, planeName);
    if (!run.scratch.placement) return false;
    ProFeature pointFeature{};
    createCarPoint(&pointFeature, part, run.at[0], run.at[1], run.at[2], nullptr);
    ProName pointName{};
    // The datum point feature and the point geometry in it are different model items. The
    // placement needs the point, so the name is read from the feature and the PRO_POINT item is
    // looked up by it.
    ProModelitemNameGet(&pointFeature, pointName);
    ProModelitem pointItem{};
    ProModelitemByNameInit(*part, PRO_POINT, pointName, &pointItem);
    ProSelectionAlloc(nullptr, &pointItem, &run.scratch.point);
    return true;
}

// The hole's element tree: type, form, shape, placement on the point and the name. False when it cannot be made.
bool BuildHoleTree(HoleRun& run) {
    HoleScratch& scratch = run.scratch;
    ProName wideName{};
    ToProNameOrEmpty(run.featName, wideName, "hole");  // a name that does not convert leaves the host's own
    // References are made from both selections before the tree is allocated; they belong to the
    // scratch and stay alive until the feature has been created from the tree.
    if (ProSelectionToReference(scratch.point, &scratch.pointRef) != PRO_TK_NO_ERROR ||
        ProSelectionToReference(scratch.placement, &scratch.placementRef) != PRO_TK_NO_ERROR)
        return false;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &scratch.tree) != PRO_TK_NO_ERROR || !scratch.tree) return false;
    // Another name for the scratch's tree, not a second owner; it must not be freed here.
    ProElement root = scratch.tree;
    if (!AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_HOLE) ||
        !AddCheckedInt(root, PRO_E_FEATURE_FORM, PRO_EXTRUDE) || !AddShape(root, run.s))
        return false;
    // The point decides where the hole sits and the reference supplies the surface it starts from,
    // which is why a surface found beside the location still gives a hole in the right place.
    ProElement placement = AddCheckedCompound(root, PRO_E_HOLE_PLACEMENT);
    return AddCheckedInt(placement, PRO_E_HOLE_PLACEMENT_TYPE, PRO_HOLE_PLACE_ON_POINT) &&
           AddCheckedReference(placement, PRO_E_HOLE_PLACEMENT_POINT, scratch.pointRef) &&
           AddCheckedReference(placement, PRO_E_HOLE_PLACEMENT_REF, scratch.placementRef) &&
           AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, wideName);
}

// The hole created; the first one built for the node is the one registered. False when it was not built.
bool CreateHole(HoleRun& run) {
    const std::string& id = run.id;
    const std::string& featName = run.featName;
    ProFeature feature{};
    // Starts as a failure, so a creation that never writes the status is treated as a hole that
    // was not built.
    ProError st = PRO_TK_GENERAL_ERROR;
    CreatePartFeature(*run.part, run.scratch.tree, "hole", id, true, &feature, &st);
    if (st != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[hole] 孔特征创建失败 id=%s name=%s ProFeatureWithoptionsCreate=%d", id.c_str(), featName.c_str(),
                   static_cast<int>(st));
        return false;
    }
    // The map is keyed by node id and holds one feature. If location 1 fails and location 2 is
    // built, location 2 is the one registered; later ones are only logged.
    if (featureMap.find(id) == featureMap.end()) {
        featureMap[id] = feature.id;
        ProName actual{};
        // The name the host reports wins over the requested one, so that a lookup by name finds
        // the feature as it is really called. The requested name stays only when none can be read
        // back.
        std::string registered = featName;
        if (ProModelitemNameGet(&feature, actual) == PRO_TK_NO_ERROR && actual[0]) registered = WideCStrToUtf8(actual);
        FeatureNameRegistry[id] = registered;
        ZLOG_INFO("[hole] 孔特征建成 id=%s featId=%d 实际名=%s", id.c_str(), feature.id, registered.c_str());
    } else {
        ZLOG_INFO(
            "[hole] 孔特征建成 id=%s 第 %d/%d 个位置 featId=%d name=%s（featureMap 只登记第一个建成的，阵列/镜像引用本节点时指向的是那一个）",
            id.c_str(), run.locationIndex + 1, run.locationCount, feature.id, featName.c_str());
    }
    return true;
}

}  // namespace

// The order of the steps is a dependency: the recess is judged against D and depth, the placement
// search needs d and D, and the tree needs the sizes and both selections. The run is local, so its
// host handles are released on every return.
bool BuildOneHole(const json& node, ProMdl* part, double x, double y, double z, int locationIndex, int locationCount,
                  bool first) {
    if (!part) return false;
    HoleRun run(node, part, x, y, z, locationIndex, locationCount, first);
    if (!ReadHoleSizes(run)) return false;
    ChooseHoleRecess(run);
    ReadDrillDirection(run);
    return PlaceHole(run) && BuildHoleTree(run) && CreateHole(run);
}

void BuildHoles(const json& node, ProMdl* part) {
    const std::string id = StringOr(node, "id", "?");
    const std::string name = StringOr(node, "name", "");
    const json* locations = JsonFindField(node, "locations");
    if (!locations || !locations->is_array() || locations->empty()) {
        WarnMissingUpstreamKey("hole", id, name, "locations", "（一个孔位都没有）");
        return;
    }
    const std::size_t n = locations->size();
    if (n > 1)
        ZLOG_INFO("[hole] id=%s name=%s 有 %zu 个孔位 —— 逐个建成 %zu 个孔特征（Creo 的孔特征一次只能落一个位置）",
                  id.c_str(), name.c_str(), n, n);
    // resolved and unresolved together cover every entry, and resolved minus built is the number
    // of failed creations. Of 4 entries with one unreadable and one refused by the host, resolved
    // is 3, built 2 and unresolved 1, reported as 2 of 4.
    int resolved = 0, built = 0, unresolved = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const json& entry = (*locations)[i];
        if (!entry.is_string()) {
            ++unresolved;
            ZLOG_ERROR(
                "[hole] id=%s 第 %zu/%zu 个孔位不是字符串（DSL §3.6 规定 locations 是 vertex 图元 id 的数组）—— 跳过这一个，其余照建。若上游发的还是 v1 的 {x,y,z} 坐标，那是格式没升级，不该在这里兼容",
                id.c_str(), i + 1, n);
            continue;
        }
        const std::string vertex = entry.get<std::string>();
        Vec3 p{0, 0, 0};
        std::string why;
        if (!ResolveHoleLocationVertex(g_v2doc, vertex, p, &why)) {
            ++unresolved;
            ZLOG_ERROR(
                "[hole] id=%s 第 %zu/%zu 个孔位 vertex \"%s\" 换算不出世界坐标 —— %s。跳过这一个，其余照建（这个位置在产出里不会有孔，料没切掉）",
                id.c_str(), i + 1, n, vertex.c_str(), why.c_str());
            continue;
        }
        ++resolved;
        ZLOG_INFO("[hole] id=%s 第 %zu/%zu 个孔位 vertex \"%s\" -> 世界坐标 (%.4f,%.4f,%.4f) mm", id.c_str(), i + 1, n,
                  vertex.c_str(), p[0], p[1], p[2]);
        // resolved was just increased, so the test is true for the first location that reaches the
        // builder, not for index 0. If entry 0 is skipped, entry 1 carries the node-level reports
        // but still has index 1 and the suffix -2.
        if (BuildOneHole(node, part, p[0], p[1], p[2], static_cast<int>(i), static_cast<int>(n), resolved == 1))
            ++built;
    }
    // One warning sums up every kind of loss, because the single failures above may have gone to
    // the log alone.
    if (built < static_cast<int>(n)) {
        const std::string reason = StringPrintf(
            "这条孔只建成 %d/%zu 个位置（孔位 id 换算失败 %d 个，建特征失败 %d 个）—— 没建成的那些位置在产出里是实心的，比源件多料（详见日志中同 id 的 [hole] 行）",
            built, n, unresolved, resolved - built);
        PushFeatureWarning(name.empty() ? id : name, "hole", reason);
        ZLOG_ERROR("[hole] %s", reason.c_str());
    }
    ZLOG_INFO("[hole] id=%s name=%s 孔位小结：JSON %zu 个，坐标换算成功 %d 个，建成 %d 个", id.c_str(), name.c_str(), n,
              resolved, built);
}

}  // namespace zelto
