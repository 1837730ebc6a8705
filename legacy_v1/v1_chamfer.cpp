// The v1 chamfer builder: a chamfer on the edges the node's topo records point at, with its dimension scheme
// settled first (equal legs where the document's legs or angle allow it, else a reference surface).
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/surface_probe.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_pick.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "legacy_v1/v1_number.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

// The chamfer schemes, as PRO_E_RNDCH_CHAMFER_SCHEME takes them.
enum : int {
    // One length describes this chamfer, so it is built without a reference surface. The other two
    // schemes also need a face that tells where the first leg is measured from.
    kSchemeEqual = 602,
    kSchemeTwoDistances = 603,
    kSchemeDistanceAngle = 604,
};

// False for a missing key, a null, a value of another type and a holder that is not an object, so
// a caller can read the number afterwards without an exception.
bool V1JsonHasNumber(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_number();
}

// The test has to come before the lookup, because operator[] on a const json object must not be
// given a key that is absent.
double V1JsonNumberOr(const nlohmann::json& object, const char* key, double fallback) {
    return V1JsonHasNumber(object, key) ? object[key].get<double>() : fallback;
}

// What PickRecords gathers over the whole record list, and what the builder then uses to choose
// the scheme. Both selections are owned here as copies and go back through the builder's release.
struct ChamferPicks {
    // Edge records that could be referenced plus the edges contributed by face records; 0 makes
    // the builder give up.
    int edges = 0;
    ProSelection firstEdge = nullptr;  // a copy, freed by the builder
    int perpendicular = 0;
    // Turns false at the first edge record that is not square, and also when its angle cannot be
    // measured, so an unknown angle never allows the 45 degree rewrite.
    bool allPerpendicular = true;
    ProSelection reference = nullptr;  // from "adjFace1", a copy
};

// The copy outlives the local V1PointPick its source came from. A failed copy comes back as null,
// which reads the same as nothing found yet, so a later record may still fill the slot.
ProSelection CopyOf(ProSelection selection) {
    ProSelection copy = nullptr;
    if (ProSelectionCopy(selection, &copy) != PRO_TK_NO_ERROR) return nullptr;
    return copy;
}

// The first record whose adjFace1 leads to a face wins; once the reference is set, later records
// return at once.
void LookAtAdjFace(ProMdl part, const nlohmann::json& record, ChamferPicks& picks) {
    if (picks.reference) return;
    const auto adj = record.find("adjFace1");
    if (adj == record.end() || adj->is_null()) return;
    // A coordinate that is missing or not a number is read as 0 here instead of throwing, so {"x":
    // 4, "z": 2} is probed at (4, 0, 2).
    const double p[3] = {V1JsonNumberOr(*adj, "x", 0), V1JsonNumberOr(*adj, "y", 0), V1JsonNumberOr(*adj, "z", 0)};
    V1PointPick pick;
    V1PickAt(part, p, PRO_SURFACE, pick);
    if (pick.count < 1 || !pick.selections) return;
    // The pick can hit something and still hold no face: count is then positive while found is
    // negative, and indexing with found would read before the array.
    if (pick.found < 0) {
        V1Log("[chamfer]   ★ adjFace1 那一点上没有【面】（拾到 %d 个：%s）", pick.count,
              V1DescribeSelections(pick.selections, pick.count).c_str());
        return;
    }
    picks.reference = CopyOf(pick.selections[pick.found]);
}

// Each record is handled by itself: one that cannot be picked is logged and skipped, and the
// others still go into the collection. An edge record adds its own edge, while any other topoType
// is taken as a face and adds the edges of that face.
void PickRecords(ProMdl part, const nlohmann::json& records, ProCollection collection, ChamferPicks& picks) {
    if (!records.is_array()) return;
    for (const nlohmann::json& record : records) {
        const std::string topoType = record.at("topoType").get<std::string>();
        if (topoType == "edge") {
            double p[3];
            V1EdgeTopoPickPoint(record, p);
            V1PointPick pick;
            V1PickAt(part, p, PRO_EDGE, pick);
            if (pick.count < 1 || !pick.selections) {
                V1Log("[chamfer]   ★ 拾边失败 ProGeometryAtPointFind=%d n_sel=%d 点=(%.6f, %.6f, %.6f)", pick.status,
                      pick.count, p[0], p[1], p[2]);
                continue;
            }
            // Another kind of hit is not used as a substitute. A face fed in as an edge would get
            // the whole chamfer refused, while skipping costs only this one record.
            if (pick.found < 0) {
                V1Log(
                    "[chamfer]   ★ 该点上没有【棱】（拾到 %d 个：%s）点=(%.6f, %.6f, %.6f) —— 跳过这一条，绝不拿面凑数（把面喂进收集器会让整条倒角被 -1 拒收）",
                    pick.count, V1DescribeSelections(pick.selections, pick.count).c_str(), p[0], p[1], p[2]);
                continue;
            }
            ProSelection edge = pick.selections[pick.found];
            ProReference reference = nullptr;
            const ProError made = ProSelectionToReference(edge, &reference);
            if (made != PRO_TK_NO_ERROR) {
                // An edge the chamfer cannot reference is not in it: it is not counted as picked.
                V1Log("[chamfer]   ★ ProSelectionToReference=%d", made);
                continue;
            }
            // The reference was made only to learn whether the host accepts the edge; the
            // instruction below is built from the selection itself.
            ProReferenceFree(reference);
            ++picks.edges;
            if (!picks.firstEdge) picks.firstEdge = CopyOf(edge);
            ProModelitem item{};
            double angle = 0;
            // The angle is measured at the picked point, and 90 within 0.1 counts as square: 90.05
            // passes, 90.2 does not. A failure in any of the three steps lands in the else branch.
            if (ProSelectionModelitemGet(edge, &item) == PRO_TK_NO_ERROR &&
                zelto::EdgeDihedralAngle(part, item, zelto::Vec3{p[0], p[1], p[2]}, &angle) &&
                std::fabs(angle - 90) <= 0.1)
                ++picks.perpendicular;
            else picks.allPerpendicular = false;
            V1AddEdgeInstruction(collection, edge);
        } else {
            const nlohmann::json& loc = record.at("loc");
            const double p[3] = {V1Number(loc, "x"), V1Number(loc, "y"), V1Number(loc, "z")};
            V1PointPick pick;
            V1PickAt(part, p, PRO_SURFACE, pick);
            if (pick.count < 1 || !pick.selections) {
                V1Log("[chamfer]   ★ 拾面失败 ProGeometryAtPointFind=%d n_sel=%d 点=(%.6f, %.6f, %.6f)", pick.status,
                      pick.count, p[0], p[1], p[2]);
                continue;
            }
            if (pick.found < 0) {
                V1Log("[chamfer]   ★ 该点上没有【面】（拾到 %d 个：%s）点=(%.6f, %.6f, %.6f)", pick.count,
                      V1DescribeSelections(pick.selections, pick.count).c_str(), p[0], p[1], p[2]);
                continue;
            }
            const int added = V1AddFaceEdges(part, collection, pick.selections[pick.found]);
            // The negative results are error codes and must be sorted out before the sum below:
            // with 3 edges picked so far, adding -1 would leave a count of 2.
            if (added == -1) {
                V1Log("[chamfer]   ★ ProGeomitemToSurface 失败，跳过这一条");
                continue;
            }
            if (added == -2) {
                V1Log("[chamfer]   ★ 取不到该面的轮廓，跳过这一条");
                continue;
            }
            picks.edges += added;
        }
        // Reached only by a record that went into the collection, since every failure above
        // continues with the next one. The adjFace1 of a skipped record is therefore not used.
        LookAtAdjFace(part, record, picks);
    }
}

// The first neighbouring face of the edge, as a selection; null when it cannot be had.
ProSelection NeighbourFace(ProMdl part, ProSelection edgeSelection) {
    ProModelitem item{};
    ProEdge edge = nullptr;
    ProEdge e1 = nullptr, e2 = nullptr;
    ProSurface s1 = nullptr, s2 = nullptr;
    if (ProSelectionModelitemGet(edgeSelection, &item) != PRO_TK_NO_ERROR ||
        ProGeomitemToEdge(&item, &edge) != PRO_TK_NO_ERROR ||
        ProEdgeNeighborsGet(edge, &e1, &e2, &s1, &s2) != PRO_TK_NO_ERROR)
        return nullptr;
    // The second face is used only when the host gives no first one. Which of the two comes first
    // is the host's order, so the caller treats the result as a guess.
    ProSurface surface = s1 ? s1 : s2;
    ProGeomitem face{};
    if (!surface || ProSurfaceToGeomitem(part, surface, &face) != PRO_TK_NO_ERROR) return nullptr;
    // The caller owns the selection; the builder keeps it in picks.reference, where release frees
    // it.
    ProSelection selection = nullptr;
    if (ProSelectionAlloc(nullptr, &face, &selection) != PRO_TK_NO_ERROR) return nullptr;
    return selection;
}

}  // namespace

// The order matters: edges are picked first, because their number and angles decide whether the
// scheme can be rewritten to equal legs. Only a type that stays unequal then gets a reference
// surface, and the legs are written last from the type as it stands by then. The node may be
// changed on the way. A missing or non-string id, name or chamferType throws before anything is
// allocated.
void V1BuildChamfer(nlohmann::json& node, ProMdl* part) {
    const std::string id = node.at("id").get<std::string>();
    const std::string name = V1SanitiseName(node.at("name").get<std::string>());
    std::string type = node.at("chamferType").get<std::string>();
    const auto topos = node.find("chamferTopos");
    const bool haveTopos = topos != node.end() && topos->is_array();
    V1Log("[chamfer] id=%s name=%s type=%s topos=%d", id.c_str(), name.c_str(), type.c_str(),
          haveTopos ? static_cast<int>(topos->size()) : -1);

    ProCharType wideName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, wideName);
    ProElement root = nullptr;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &root) != PRO_TK_NO_ERROR) return;
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_CHAMFER);
    AddCheckedWstring(root, PRO_E_STD_FEATURE_NAME, wideName);
    ProElement set = AddCheckedCompound(AddCheckedCompound(root, PRO_E_RNDCH_SETS), PRO_E_RNDCH_SET);
    // Stays null for a type that is none of the three, so the rewrites below test it before
    // changing its value.
    ProElement scheme = nullptr;
    if (type == "equidistant") scheme = AddCheckedInt(set, PRO_E_RNDCH_CHAMFER_SCHEME, kSchemeEqual);
    else if (type == "twoDistance") scheme = AddCheckedInt(set, PRO_E_RNDCH_CHAMFER_SCHEME, kSchemeTwoDistances);
    else if (type == "distanceAndAngle") scheme = AddCheckedInt(set, PRO_E_RNDCH_CHAMFER_SCHEME, kSchemeDistanceAngle);
    AddCheckedInt(set, PRO_E_RNDCH_CHAMFER_OPT, 1);
    ProElement references = AddCheckedCompound(set, PRO_E_RNDCH_REFERENCES);
    AddCheckedInt(references, PRO_E_RNDCH_REFERENCE_TYPE, 1);
    ProCollection collection = nullptr;
    // The order of the test matters: without the references compound the collection is not
    // allocated, so the root is the only thing to free here.
    if (!references || ProCrvcollectionAlloc(&collection) != PRO_TK_NO_ERROR) {
        ProElementFree(&root);
        return;
    }
    ChamferPicks picks;
    bool guessed = false;
    // Every exit from here on has to call this once. It captures by reference, so it also frees a
    // reference surface that is found only later. The collection is not covered and is freed on
    // its own.
    const auto release = [&] {
        for (ProSelection* s : {&picks.firstEdge, &picks.reference})
            if (*s) ProSelectionFree(s);
        ProElementFree(&root);
    };
    if (haveTopos) PickRecords(*part, *topos, collection, picks);
    // An empty collection is not offered to the host. This is the one exit after the allocation
    // where the collection is still held, so it is freed here as well.
    if (picks.edges == 0) {
        V1Log("[chamfer] ★ 放弃：一条边都没拾到 id=%s name=%s", id.c_str(), name.c_str());
        ProCollectionFree(&collection);
        release();
        return;
    }
    V1Log("[chamfer] 拾到 %d 条边 id=%s", picks.edges, id.c_str());
    ProElement applied = nullptr;
    ProElementAlloc(PRO_E_STD_CURVE_COLLECTION_APPL, &applied);
    ProElementCollectionSet(applied, collection);
    ProCollectionFree(&collection);  // the element holds its own copy
    ProElemtreeElementAdd(references, nullptr, applied);

    // Legs of 2 and 2 become an equal chamfer of distance 2, which needs no reference surface;
    // legs of 2 and 2.5 stay as they are. The number tests come first because the comparison reads
    // both values directly.
    if (type == "twoDistance" && V1JsonHasNumber(node, "distance1") && V1JsonHasNumber(node, "distance2") &&
        std::fabs(V1Number(node, "distance1") - V1Number(node, "distance2")) <= 1e-9) {
        V1Log("[chamfer] twoDistance 但两腿相等(%.6g) —— 等价改写成等距倒角 D×D（否则整条建不出来）",
              V1Number(node, "distance1"));
        type = "equidistant";
        // The equal-leg branch below reads "distance", which a twoDistance node need not have, so
        // the value is copied into the document itself.
        node["distance"] = node["distance1"];
        // The scheme element is already in the tree with its first value and has to follow the
        // type, or the tree would announce two distances and carry one leg.
        if (scheme) ProElementIntegerSet(scheme, kSchemeEqual);
    }
    // Between square faces the second leg is distance * tan(angle), so a distance of 3 at 45
    // degrees gives 3 and 3. On other faces the legs would differ, hence the measured angles. A
    // missing angle reads as -1 and does not match. The value is already under "distance", so
    // nothing is copied.
    if (type == "distanceAndAngle" && std::fabs(V1JsonNumberOr(node, "angle", -1) - 45) <= 1e-9 && picks.edges >= 1 &&
        picks.allPerpendicular) {
        V1Log(
            "[chamfer] distanceAndAngle 45° 且 %d/%d 条边两侧面均垂直（实测） —— 等价改写成等距倒角 D×D，distance=%.6g",
            picks.perpendicular, picks.edges, V1JsonNumberOr(node, "distance", 0));
        type = "equidistant";
        if (scheme) ProElementIntegerSet(scheme, kSchemeEqual);
    }
    // The type is tested again because either rewrite above may have changed it to equal legs,
    // which skips this whole block.
    if (type == "distanceAndAngle" || type == "twoDistance") {
        V1Log("[chamfer] %s 无法等价改写（angle=%.6g，%d/%d 条边两侧面垂直） —— 需要参考曲面而上游 adjFace 为空",
              type.c_str(), V1JsonNumberOr(node, "angle", -1), picks.perpendicular, picks.edges);
        // firstEdge is set by edge records only. When the edges came from face records alone,
        // there is no edge to ask for a neighbour, and without an adjFace1 the chamfer is given
        // up.
        if (!picks.reference && picks.firstEdge) {
            picks.reference = NeighbourFace(*part, picks.firstEdge);
            if (picks.reference) guessed = true;
            else V1Log("[chamfer]   ★ 取不到该棱的相邻面（ProEdgeNeighborsGet/ProSurfaceToGeomitem 失败）");
        }
        if (!picks.reference) {
            V1Log("[chamfer] ★ 放弃：%s 需要参考曲面，adjFace1 为空且棱的相邻面也取不到 id=%s name=%s", type.c_str(),
                  id.c_str(), name.c_str());
            release();
            return;
        }
        ProReference reference = nullptr;
        const ProError made = ProSelectionToReference(picks.reference, &reference);
        if (made != PRO_TK_NO_ERROR) {
            V1Log("[chamfer] ★ 放弃：参考曲面 ProSelectionToReference=%d id=%s", made, id.c_str());
            release();
            return;
        }
        const bool referenced = AddReferenceSlot(references, PRO_E_RNDCH_REFERENCE_SURFACE, reference) != nullptr;
        ProReferenceFree(reference);  // the element holds its own copy
        if (!referenced) {
            release();
            return;
        }
        // With a guessed face the removed volume is the same either way, but the slope may lie the
        // other way round. Legs of 1 and 2 on an edge of length 10 remove 0.5 * 1 * 2 * 10 = 10 in
        // both cases, yet a later feature that cuts the slope gives a different part. The report
        // counts such chamfers, starting from 0 when the key is absent.
        if (guessed) {
            V1Log(
                "[chamfer] %s ★ 上游 adjFace1 为空，「第一条腿从哪张面量」数据里没有 ——退而取该棱的第一张相邻面。腿长 d1/d2 仍一字不改来自 JSON，但**斜面朝向是二选一**：倒角本身去料体积两种选法相同(½·d1·d2·L)，一旦后续特征与这块斜面相交，成品就会不同（实测 60 件：两种选法 10.584005 vs 10.585346）。请上游补齐 adjFace1。",
                type.c_str());
            g_v1Report["chamferRefSurfaceGuessed"] = g_v1Report.value("chamferRefSurfaceGuessed", 0) + 1;
        } else {
            V1Log("[chamfer] %s 用 adjFace1 指到的面当参考曲面（腿长与参考面全部来自 JSON，无歧义）", type.c_str());
        }
    }
    ProElement section = AddCheckedCompound(AddCheckedCompound(set, PRO_E_RNDCH_SHAPE), PRO_E_RNDCH_SECTION);
    // Both legs hang under the same section compound and differ only in their element id and
    // value.
    const auto leg = [&](int elem, double value) {
        ProElement d = AddCheckedCompound(section, elem);
        AddCheckedInt(d, PRO_E_RNDCH_LEG_TYPE, 1);
        AddCheckedDouble(d, PRO_E_RNDCH_LEG_VALUE, value);
    };
    // The type may be the rewritten one here, so a former twoDistance node arrives with the
    // "distance" that was copied for it. A length that is missing goes in as 0.
    if (type == "equidistant") {
        leg(PRO_E_RNDCH_LEG1, V1JsonNumberOr(node, "distance", 0));
    } else if (type == "twoDistance") {
        leg(PRO_E_RNDCH_LEG1, V1JsonNumberOr(node, "distance1", 0));
        leg(PRO_E_RNDCH_LEG2, V1JsonNumberOr(node, "distance2", 0));
    } else if (type == "distanceAndAngle") {
        leg(PRO_E_RNDCH_LEG1, V1JsonNumberOr(node, "distance", 0));
        // Under this scheme the second leg carries degrees, not a length: distance 3 and angle 30
        // go in as 3 and 30.
        leg(PRO_E_RNDCH_LEG2, V1JsonNumberOr(node, "angle", 45));
    }
    AddCheckedInt(root, PRO_E_RNDCH_ATTACH_TYPE, 0);
    AddCheckedCompound(root, PRO_E_RNDCH_TRANSITIONS);

    ProFeature feature{};
    ProErrorlist errors{};
    const ProError created = V1CreateFeature(*part, root, &feature, &errors);
    if (created == PRO_TK_NO_ERROR) {
        V1Log("[chamfer] 创建成功 featId=%d id=%s", feature.id, id.c_str());
        // An empty id is not recorded, since all nodes without an id would share that one key. A
        // repeated id replaces the earlier feature.
        if (!id.empty()) g_v1FeatureMap[id] = feature.id;
    } else {
        V1Log("[chamfer] ★ 创建失败 ProFeatureWithoptionsCreate=%d id=%s name=%s", created, id.c_str(), name.c_str());
        // Bounded by the array size as well as by the reported number, so a larger count cannot
        // read past the list.
        for (int i = 0; i < errors.error_number && i < PRO_MAX_FEATURE_ERRORS; ++i)
            V1Log("[chamfer]   errorList[%d] err_item_id=%d err_item_type=%d error=%d", i,
                  errors.error_list[i].err_item_id, errors.error_list[i].err_item_type, errors.error_list[i].error);
    }
    // Success and failure both end here: the picked copies and the element tree are still owned by
    // this function after the host has made the feature.
    release();
}
