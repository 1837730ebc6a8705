// The v1 draft builder: the faces named by points tilted by the node's angle about a neutral plane, itself
// named by a point.
#include <vector>

#include <nlohmann/json.hpp>

#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_pick.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

// Draft tree members the toolkit header does not name.
enum : int {
    kDraftSplit = 3305,
    kDraftExtend = 2154,
    kDraftHinge = 3252,
    kDraftHingeReference = 3253,
    kDraftHingeFlip = 3254,
    kDraftKind = 2150,
    kDraftAttach = 3177,
    kDraftAngles = 2164,
    kDraftAngleType = 2167,
    kDraftAngleReference = 2169,
    kDraftAngleFlip = 2171,
    kDraftAngleValue = 2168,
    kSurfaceInstrSingle = 1,
    kSurfaceRefSingle = 1,
};

double Coord(const nlohmann::json& loc, const char* key) { return loc.at(key).get<double>(); }

// The face at the point (a copy of its selection), or null with a note: an edge or a vertex found there first
// is never drafted in its place.
ProSelection FaceAt(ProMdl part, const nlohmann::json& holder, const char* what, const std::string& id) {
    const nlohmann::json& loc = holder.at("loc");
    const double p[3] = {Coord(loc, "x"), Coord(loc, "y"), Coord(loc, "z")};
    V1PointPick pick;
    V1PickAt(part, p, PRO_SURFACE, pick);
    if (pick.status != PRO_TK_NO_ERROR || pick.found < 0) {
        V1Log("[draft] ★ %s 那一点上没有【面】（拾到 %d 个：%s）点=(%.6f, %.6f, %.6f) —— 不建 id=%s", what, pick.count,
              pick.selections ? V1DescribeSelections(pick.selections, pick.count).c_str() : "", p[0], p[1], p[2],
              id.c_str());
        return nullptr;
    }
    ProSelection copy = nullptr;
    ProSelectionCopy(pick.selections[pick.found], &copy);
    return copy;
}

}  // namespace

void V1BuildDraft(nlohmann::json& node, ProMdl* part) {
    const std::string id = node.at("id").get<std::string>();
    const std::string name = V1SanitiseName(node.at("name").get<std::string>());
    const double angle = node.at("angle").get<double>();
    const nlohmann::json& neutralPlane = node.at("neutralPlane");
    const auto faces = node.find("draftFaces");
    std::vector<ProSelection> selections;
    ProSelection neutral = FaceAt(*part, neutralPlane, "中性面", id);
    ProReference hinge = nullptr, hinge2 = nullptr;
    ProElement root = nullptr;
    const auto release = [&] {
        for (ProReference r : {hinge, hinge2})
            if (r) ProReferenceFree(r);
        for (ProSelection& s : selections) ProSelectionFree(&s);
        if (neutral) ProSelectionFree(&neutral);
        if (root) ProElementFree(&root);
    };
    if (!neutral) return;
    if (faces != node.end() && faces->is_array())
        for (const nlohmann::json& face : *faces) {
            ProSelection selection = FaceAt(*part, face, "拔模面", id);
            if (!selection) {
                release();
                return;
            }
            selections.push_back(selection);
        }
    ProCollection collection = nullptr;
    if (ProSrfcollectionAlloc(&collection) != PRO_TK_NO_ERROR) {
        release();
        return;
    }
    for (ProSelection selection : selections) {
        ProSrfcollinstr instruction = nullptr;
        ProReference reference = nullptr;
        ProSrfcollref collref = nullptr;
        if (ProSrfcollinstrAlloc(kSurfaceInstrSingle, PRO_B_FALSE, &instruction) != PRO_TK_NO_ERROR ||
            ProSrfcollinstrIncludeSet(instruction, PRO_B_TRUE) != PRO_TK_NO_ERROR ||
            ProSelectionToReference(selection, &reference) != PRO_TK_NO_ERROR ||
            ProSrfcollrefAlloc(kSurfaceRefSingle, reference, &collref) != PRO_TK_NO_ERROR ||
            ProSrfcollinstrReferenceAdd(instruction, collref) != PRO_TK_NO_ERROR ||
            ProSrfcollectionInstructionAdd(collection, instruction) != PRO_TK_NO_ERROR) {
            ProCollectionFree(&collection);
            release();
            return;
        }
    }
    ProSelectionToReference(neutral, &hinge);
    ProSelectionToReference(neutral, &hinge2);
    ProCharType wideName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, wideName);
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    V1AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DRAFT);
    V1AddWstring(root, PRO_E_STD_FEATURE_NAME, wideName);
    V1AddInt(root, kDraftSplit, 0);
    V1AddInt(root, kDraftExtend, 0);
    ProElement surfaces = nullptr;
    ProElementAlloc(PRO_E_STD_SURF_COLLECTION_APPL, &surfaces);
    ProElementCollectionSet(surfaces, collection);
    ProElemtreeElementAdd(root, nullptr, surfaces);
    ProCollectionFree(&collection);
    ProElement hingeCompound = V1AddCompound(root, kDraftHinge);
    V1AddReference(hingeCompound, kDraftHingeReference, hinge);
    V1AddInt(hingeCompound, kDraftHingeFlip, angle > 0 ? 1 : -1);
    V1AddInt(root, kDraftKind, 1);
    V1AddInt(root, kDraftAttach, 1);
    ProElement angles = V1AddCompound(root, kDraftAngles);
    V1AddInt(angles, kDraftAngleType, 1);
    V1AddReference(angles, kDraftAngleReference, hinge2);
    V1AddInt(angles, kDraftAngleFlip, 0);
    if (!V1AddDouble(angles, kDraftAngleValue, angle)) {
        release();
        return;
    }
    ProFeature feature{};
    ProErrorlist errors{};
    const ProError created = V1CreateFeature(*part, root, &feature, &errors);
    if (created == PRO_TK_NO_ERROR) {
        if (!id.empty()) g_v1FeatureMap[id] = feature.id;
        V1Log("[draft] 创建成功 featId=%d id=%s", feature.id, id.c_str());
    } else {
        V1Log("[draft] ★ 创建失败 ProFeatureWithoptionsCreate=%d id=%s", created, id.c_str());
    }
    release();
}
