// The v1 hole builder: one host hole per location of the node, placed on a datum point made there and on the
// first face found at the point.
#include <nlohmann/json.hpp>

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_datum.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_pick.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "legacy_v1/v1_number.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

// Each later hole of a node replaces the entry, so a node with several locations maps to the last
// hole created for it.
void V1RecordFeatureId(const std::string& id, int featureId) {
    if (!id.empty()) g_v1FeatureMap[id] = featureId;
}

// Makes the datum point, picks a face at the same coordinates, fills the hole's tree and creates
// the feature. The index is the location's zero-based place in the node; it goes into the logs and
// the feature's name. A failed pick or creation is logged and returns normally, so the caller goes
// on to the next location.
void V1BuildOneHole(const nlohmann::json& node, ProMdl* part, double x, double y, double z, int index) {
    const std::string id = node.at("id").get<std::string>();
    const std::string name = V1SanitiseName(node.at("name").get<std::string>());
    const std::string holeType = node.at("holeType").get<std::string>();
    const double diameter = V1Number(node, "diameter");
    const double depth = V1Number(node, "depth");
    double tipAngle = V1Number(node, "tipAngle");
    // Written as a negated comparison so that NaN gets the default as well as zero and negative
    // angles. 180 degrees gives a flat bottom; a tipAngle of 118 is kept as it is.
    if (!(tipAngle > 0)) tipAngle = 180;
    // These stay zero for other hole types, and the tree gets the matching dimensions only under
    // the same holeType test further down.
    double cbDiameter = 0, cbDepth = 0, mouthDiameter = 0, mouthAngle = 0;
    if (holeType == "counterbore") {
        cbDiameter = V1Number(node, "counterboreDiameter");
        cbDepth = V1Number(node, "counterboreDepth");
    } else if (holeType == "chamferedHole") {
        mouthDiameter = V1Number(node, "chamferedHoleDiameter");
        mouthAngle = V1Number(node, "chamferedHoleAngle");
        // The same test as for the tip angle: an angle that is not positive becomes 90 degrees.
        if (!(mouthAngle > 0)) mouthAngle = 90;
    }

    ProFeature pointFeature{};
    V1CreateOffsetPoint(&pointFeature, part, x, y, z, nullptr);
    // The point feature has to exist before it can be selected; its selection becomes the first
    // placement reference.
    HeldSelection pointSelection(V1PointSelectionOf(*part, &pointFeature));
    const double at[3] = {x, y, z};
    V1PointPick pick;
    V1PickAt(*part, at, PRO_SURFACE, pick);
    // Two separate failures are told apart here. This test catches a pick that failed or returned
    // nothing; the next one catches items found at the point with no surface among them, and logs
    // what they were.
    if (pick.status != PRO_TK_NO_ERROR || pick.count < 1 || !pick.selections) {
        V1Log("[hole] ★ 第 %d 个孔位找不到放置面 ProGeometryAtPointFind=%d n_sel=%d 点=(%.6f, %.6f, %.6f) name=%s",
              index, pick.status, pick.count, x, y, z, name.c_str());
        return;
    }
    // found is the index of the surface within selections. With three items and found equal to 1,
    // selections[1] becomes the placement face; a negative value means there is none.
    if (pick.found < 0) {
        V1Log("[hole] ★ 第 %d 个孔位那点上没有【面】（拾到 %d 个：%s）name=%s", index, pick.count,
              V1DescribeSelections(pick.selections, pick.count).c_str(), name.c_str());
        return;
    }

    HeldElement heldRoot = NewFeatureTree();
    ProElement root = heldRoot.get();
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_HOLE);
    AddCheckedInt(root, PRO_E_FEATURE_FORM, 1);
    ProElement shape = AddCheckedCompound(root, PRO_E_HOLE_SHAPE);
    AddCheckedInt(shape, PRO_E_HOLE_KIND, 24);
    AddCheckedInt(shape, PRO_E_HOLE_PROFILE, 17);
    AddCheckedInt(shape, PRO_E_HOLE_THREAD_KIND, 0);
    AddCheckedInt(shape, PRO_E_HOLE_STANDARD, 1);
    // This element is an integer, so a diameter of 6.5 is written as 6 here, while the two
    // diameter elements below carry the full 6.5.
    AddCheckedInt(shape, PRO_E_HOLE_SIZE, static_cast<int>(diameter));
    AddCheckedInt(shape, PRO_E_HOLE_SCREW, -1);
    AddCheckedDouble(shape, PRO_E_HOLE_DIAMETER, diameter);
    AddCheckedDouble(shape, PRO_E_HOLE_DRILL_DIAMETER, diameter);
    AddCheckedDouble(shape, PRO_E_HOLE_DRILL_ANGLE, tipAngle);
    // The counterbore switch and its two dimensions depend on the same holeType test, so the
    // dimensions are added only when the switch is on. The countersink below follows the same
    // pattern, and a plain hole gets -1 for both.
    AddCheckedInt(shape, PRO_E_HOLE_CBORE, holeType == "counterbore" ? 27 : -1);
    if (holeType == "counterbore") {
        AddCheckedDouble(shape, PRO_E_HOLE_CBORE_DIAMETER, cbDiameter);
        AddCheckedDouble(shape, PRO_E_HOLE_CBORE_DEPTH, cbDepth);
    }
    AddCheckedInt(shape, PRO_E_HOLE_CSINK, holeType == "chamferedHole" ? 28 : -1);
    if (holeType == "chamferedHole") {
        AddCheckedDouble(shape, PRO_E_HOLE_CSINK_DIAMETER, mouthDiameter);
        AddCheckedDouble(shape, PRO_E_HOLE_CSINK_ANGLE, mouthAngle);
    }
    // Both depth elements take the node's one depth, so they cannot disagree.
    AddCheckedDouble(shape, PRO_E_HOLE_DRILL_DEPTH, depth);
    AddCheckedDouble(shape, PRO_E_HOLE_DEPTH_VALUE, depth);
    AddCheckedInt(shape, PRO_E_HOLE_DEPTH_TYPE, 29);
    for (int element : {PRO_E_HOLE_EXIT_CSINK, PRO_E_HOLE_TIP_OPTION, PRO_E_HOLE_TAPER, PRO_E_HOLE_RELIEF})
        AddCheckedInt(shape, element, -1);
    AddCheckedInt(shape, PRO_E_HOLE_SHOULDER, 9);
    ProElement placement = AddCheckedCompound(root, PRO_E_HOLE_PLACEMENT);
    AddCheckedInt(placement, PRO_E_HOLE_PLACEMENT_TYPE, 4);
    ProReference rawPoint = nullptr, rawFace = nullptr;
    if (pointSelection) ProSelectionToReference(pointSelection.get(), &rawPoint);
    ProSelectionToReference(pick.selections[pick.found], &rawFace);
    // The holders take over the raw references and keep them alive until the function ends, which
    // is after V1CreateFeature has used the tree.
    HeldReference pointReference(rawPoint), faceReference(rawFace);
    // The point fixes where the hole sits and the face is the surface it is placed on; both come
    // from the same x, y, z.
    AddReferenceSlot(placement, PRO_E_HOLE_PLACEMENT_POINT, pointReference.get());
    AddReferenceSlot(placement, PRO_E_HOLE_PLACEMENT_REF, faceReference.get());
    ProCharType wideName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, wideName);
    // Every location's tree carries the plain node name; the suffix that tells the holes apart is
    // set after creation.
    AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, wideName);

    ProFeature feature{};
    ProErrorlist errors{};
    const ProError created = V1CreateFeature(*part, root, &feature, &errors);
    if (created != PRO_TK_NO_ERROR) {
        V1Log("[hole] ★ 创建失败 ProFeatureWithoptionsCreate=%d id=%s name=%s", created, id.c_str(), name.c_str());
        for (int i = 0; i < errors.error_number && i < PRO_MAX_FEATURE_ERRORS; ++i)
            V1Log("[hole]   errorList[%d] err_item_id=%d error=%d", i, errors.error_list[i].err_item_id,
                  errors.error_list[i].error);
    } else {
        // The first location keeps the bare name and the others add their index: three locations
        // of "H" give H, H-1 and H-2.
        const std::string featureName = index == 0 ? name : name + "-" + std::to_string(index);
        ProCharType wide[PRO_NAME_SIZE] = {};
        V1ToWideName(featureName, wide);
        const ProError renamed = ProModelitemNameSet(&feature, wide);
        // Only location 0 registers a name, because its feature is the one that bears the node's
        // name unchanged.
        if (index == 0) g_v1FeatureNameMap.emplace(id, name);
        V1RecordFeatureId(id, feature.id);
        // A rejected rename does not undo the hole: it is already recorded, and the status is only
        // logged.
        V1Log("[hole] 第 %d 个孔位创建成功 featId=%d id=%s name=%s（命名 status=%d）", index, feature.id, id.c_str(),
              V1WideToUtf8(wide).c_str(), renamed);
    }
}

}  // namespace

// Checks the locations and builds them one by one in document order, each independent of the
// others' outcome. A missing "id" is tolerated here and logged as empty, but V1BuildOneHole
// requires the key and throws without it.
void V1BuildHole(nlohmann::json& node, ProMdl* part) {
    const std::string id = node.value("id", std::string());
    const auto locations = node.find("locations");
    if (locations == node.end() || !locations->is_array() || locations->empty()) {
        V1Log("[hole] ★ 放弃：节点没有 locations id=%s", id.c_str());
        return;
    }
    // value() with defaults keeps a missing key from throwing in what is only a log line.
    V1Log("[hole] id=%s name=%s 共 %d 个孔位 holeType=%s φ%.4f 深%.4f", id.c_str(),
          node.value("name", std::string()).c_str(), static_cast<int>(locations->size()),
          node.value("holeType", std::string("?")).c_str(), node.value("diameter", 0.0), node.value("depth", 0.0));
    int index = 0;
    for (const nlohmann::json& location : *locations) {
        // A location without all three coordinates is a place the document did not give: it is skipped with a
        // note, and the node goes on with the others.
        const bool complete = location.is_object() && location.contains("x") && location.contains("y") &&
                              location.contains("z") && location["x"].is_number() && location["y"].is_number() &&
                              location["z"].is_number();
        if (!complete) {
            V1Log("[hole] ★ 第 %d 个孔位缺 x/y/z 或不是数 —— 跳过这一孔位 id=%s", index, id.c_str());
            // A skipped location still uses up its index, so names and logs follow the document's
            // positions: if the second of three is incomplete, the holes are H and H-2.
            ++index;
            continue;
        }
        V1BuildOneHole(node, part, V1Number(location, "x"), V1Number(location, "y"), V1Number(location, "z"), index);
        ++index;
    }
}
