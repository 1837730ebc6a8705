// The v1 rotate builder: a revolve of a sketch built earlier about an axis the node gives as a point and a
// direction, made first as a datum axis of its own.
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_datum.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "legacy_v1/v1_number.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

// Null stands for a failed allocation; otherwise the caller owns the selection and has to free it.
ProSelection SelectItem(ProModelitem item) {
    ProSelection selection = nullptr;
    if (ProSelectionAlloc(nullptr, &item, &selection) != PRO_TK_NO_ERROR) return nullptr;
    return selection;
}

// A null selection passes through as a null reference, so a failed SelectItem needs no check of
// its own between the two calls.
ProReference ReferenceOf(ProSelection selection) {
    ProReference reference = nullptr;
    if (selection) ProSelectionToReference(selection, &reference);
    return reference;
}

}  // namespace

// Resolves the sketch and the axis to references, describes the revolve as an element tree and
// creates the feature from it. The checks that can refuse the node all come before the axis is
// made, so a refused node leaves nothing behind in the model.
void V1BuildRotate(nlohmann::json& node, ProMdl* part) {
    const std::string id = node["id"].get<std::string>();
    const auto sketches = node.find("sketches");
    if (sketches == node.end() || !sketches->is_array() || sketches->empty()) {
        V1Log("[rotate] ★ 放弃：节点没有 sketches id=%s", id.c_str());
        return;
    }
    // Just the first sketch is revolved; further entries in the list are ignored.
    const std::string sketchId = sketches->at(0).get<std::string>();
    // The map leads from the document's sketch id to the name the sketch bears in the model, so
    // the sketch has to be built before this node.
    const auto sketchName = g_v1SketchMap.find(sketchId);
    if (sketchName == g_v1SketchMap.end()) {
        V1Log("[rotate] ★ 放弃：引用的草图不在 sketchMap 里 sketchId=%s", sketchId.c_str());
        return;
    }
    const double angle = V1Number(node, "angle1");
    const std::string name = V1SanitiseName(node["name"].get<std::string>());
    bool contrary = false;
    if (node.contains("contrary") && !node["contrary"].is_null()) contrary = node["contrary"].get<bool>();
    nlohmann::json& axis = node["axis"];
    const double p[3] = {V1Number(axis, "x"), V1Number(axis, "y"), V1Number(axis, "z")};
    const double d[3] = {V1Number(axis, "dx"), V1Number(axis, "dy"), V1Number(axis, "dz")};
    // A boolType that is missing or not a string counts as "add"; only a string can be refused
    // below.
    const auto boolIt = node.find("boolType");
    const std::string boolType = boolIt != node.end() && boolIt->is_string() ? boolIt->get<std::string>() : "add";
    const bool remove = boolType == "remove";
    // A cut named "cut" removes material, and a type the engine does not know is refused: adding material
    // where the document asked for something else would be a plainly wrong solid.
    const bool cut = remove || boolType == "cut";
    if (boolType != "new" && boolType != "add" && !cut) {
        V1Log("[rotate] ★ 未识别的 boolType=%s —— 不建，免得把该减的料加上 id=%s", boolType.c_str(), id.c_str());
        return;
    }

    // The axis: through two template planes when there are such planes, else through two new datum points.
    const double tip[3] = {p[0] + 10 * d[0], p[1] + 10 * d[1], p[2] + 10 * d[2]};
    // The second point lies ten direction vectors from the first: p (0,0,5) with d (0,0,1) gives
    // (0,0,15). A zero direction would make both points coincide and define no line.
    ProFeature axisFeature{};
    V1CreateAxis(p, tip, part, &axisFeature, true, nullptr, name + "_轴");

    ProCharType wideSketch[PRO_NAME_SIZE] = {};
    V1ToWideName(sketchName->second, wideSketch);
    ProModelitem sketchItem{};
    ProModelitemByNameInit(*part, PRO_FEATURE, wideSketch, &sketchItem);
    ProCharType axisName[PRO_NAME_SIZE] = {};
    // The revolve refers to the axis item, not to the feature that holds it, so the feature's name
    // is read back and used to look up a PRO_AXIS of the same name.
    ProModelitemNameGet(&axisFeature, axisName);
    ProModelitem axisItem{};
    ProModelitemByNameInit(*part, PRO_AXIS, axisName, &axisItem);
    // The selections are declared before the references made from them, so the references are
    // released first.
    HeldSelection sketchSelection(SelectItem(sketchItem));
    HeldSelection axisSelection(SelectItem(axisItem));
    HeldReference sketchReference(ReferenceOf(sketchSelection.get())), axisReference(ReferenceOf(axisSelection.get()));

    HeldElement heldRoot = NewFeatureTree();
    ProElement root = heldRoot.get();
    AddCheckedInt(root, PRO_E_FEATURE_FORM, PRO_REVOLVE);
    // The form stays a protrusion even for a cut; PRO_E_REMOVE_MATERIAL below decides whether
    // material is added or taken away.
    AddCheckedInt(root, PRO_E_EXT_SURF_CUT_SOLID_TYPE, PRO_FEAT_PROTRUSION);
    V1Log("[rotate] boolType=%s -> %s id=%s", boolType.c_str(),
          cut ? "PRO_REV_MATERIAL_REMOVE（减料）" : "PRO_REV_MATERIAL_ADD（加料）", id.c_str());
    AddCheckedInt(root, PRO_E_REMOVE_MATERIAL, cut ? PRO_REV_MATERIAL_REMOVE : PRO_REV_MATERIAL_ADD);
    AddCheckedInt(root, PRO_E_FEAT_FORM_IS_THIN, 0);
    // The turn is one-sided: nothing on the "from" side and the whole of angle1 on the "to" side.
    ProElement angles = AddCheckedCompound(root, PRO_E_REV_ANGLE);
    AddCheckedInt(AddCheckedCompound(angles, PRO_E_REV_ANGLE_FROM), PRO_E_REV_ANGLE_FROM_TYPE, PRO_REV_ANG_FROM_NONE);
    ProElement to = AddCheckedCompound(angles, PRO_E_REV_ANGLE_TO);
    AddCheckedInt(to, PRO_E_REV_ANGLE_TO_TYPE, PRO_REV_ANG_TO_VALUE);
    AddCheckedDouble(to, PRO_E_REV_ANGLE_TO_VAL, angle);
    AddReferenceSlot(AddCheckedCompound(root, PRO_E_STD_SECTION), PRO_E_SEC_USE_SKETCH, sketchReference.get());
    // A sketch whose normal came out opposite to the document's would turn the wrong way, so the
    // flag is inverted. Two reversals cancel: contrary true on a flipped sketch ends as false and
    // gives -1 below.
    const auto flipped = g_v1SketchNormalFlipped.find(sketchId);
    if (flipped != g_v1SketchNormalFlipped.end() && flipped->second) {
        contrary = !contrary;
        V1Log("[rotate] %s：草图截面法向与 JSON 相反 -> 转向翻转", id.c_str());
    }
    AddCheckedInt(root, PRO_E_STD_DIRECTION, contrary ? 1 : -1);
    AddCheckedInt(root, PRO_E_REVOLVE_AXIS_OPT, PRO_REVOLVE_AXIS_FROM_REF);
    AddReferenceSlot(root, PRO_E_REVOLVE_AXIS, axisReference.get());

    HeldSelection modelSelection(ModelSelectionOf(*part));
    HeldArray<int> options(IntArrayOf(PRO_FEAT_CR_NO_OPTS));
    ProFeature feature{};
    ProErrorlist errors{};
    const ProError created =
        ProFeatureWithoptionsCreate(modelSelection.get(), root, options.get(), 0, &feature, &errors);
    if (created == PRO_TK_NO_ERROR) {
        if (!id.empty()) g_v1FeatureMap[id] = feature.id;
        V1Log("[rotate] 创建成功 featId=%d id=%s name=%s 草图=%s 角度=%.6g bool=%s", feature.id, id.c_str(),
              name.c_str(), sketchName->second.c_str(), angle,
              boolIt != node.end() && boolIt->is_string() ? boolType.c_str() : "?");
        // V1BuildShell finds a feature again by this name, through g_v1FeatureNameMap, so the name
        // set on the model and the one recorded must stay the same string.
        ProCharType wideName[PRO_NAME_SIZE] = {};
        V1ToWideName(name, wideName);
        ProModelitemNameSet(&feature, wideName);
        g_v1FeatureNameMap.emplace(id, name);
    } else {
        V1Log("[rotate] ★ 创建失败 ProFeatureWithoptionsCreate=%d id=%s name=%s 草图=%s 角度=%.6g", created, id.c_str(),
              name.c_str(), sketchName->second.c_str(), angle);
        // The error list is a fixed array, so the loop is bounded by its capacity as well as by
        // the reported count.
        for (int i = 0; i < errors.error_number && i < PRO_MAX_FEATURE_ERRORS; ++i)
            V1Log("[rotate]   errorList[%d] err_item_id=%d error=%d", i, errors.error_list[i].err_item_id,
                  errors.error_list[i].error);
    }
}
