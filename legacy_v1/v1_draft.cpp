// The v1 draft builder: the faces named by points tilted by the node's angle about a neutral plane, itself
// named by a point.
#include <vector>

#include <nlohmann/json.hpp>

#include "common/tk_held.h"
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

// Surface-collection instruction and reference kinds.
enum : int {
    kSurfaceInstrSingle = 1,
    kSurfaceRefSingle = 1,
};

// Throws when the key is missing or not a number, so an incomplete point stops the draft instead
// of being probed at 0.
double Coord(const nlohmann::json& loc, const char* key) { return loc.at(key).get<double>(); }

// The face at the point (a copy of its selection), or null with a note: an edge or a vertex found there first
// is never drafted in its place.
ProSelection FaceAt(ProMdl part, const nlohmann::json& holder, const char* what, const std::string& id) {
    const nlohmann::json& loc = holder.at("loc");
    const double p[3] = {Coord(loc, "x"), Coord(loc, "y"), Coord(loc, "z")};
    V1PointPick pick;
    V1PickAt(part, p, PRO_SURFACE, pick);
    // Both tests are needed, since a pick can succeed and still hold no face. The array may be
    // null here, so it is checked before it is described in the note.
    if (pick.status != PRO_TK_NO_ERROR || pick.found < 0) {
        V1Log("[draft] ★ %s 那一点上没有【面】（拾到 %d 个：%s）点=(%.6f, %.6f, %.6f) —— 不建 id=%s", what, pick.count,
              pick.selections ? V1DescribeSelections(pick.selections, pick.count).c_str() : "", p[0], p[1], p[2],
              id.c_str());
        return nullptr;
    }
    // The pick is local to this function, so the caller gets its own copy. It stays null when the
    // copy fails, which the caller treats like a missing face.
    ProSelection copy = nullptr;
    ProSelectionCopy(pick.selections[pick.found], &copy);
    return copy;
}

}  // namespace

// All points are resolved to faces before the collection or the tree is made, so a bad point costs
// nothing in the model. The holders free what was gathered on each early return.
void V1BuildDraft(nlohmann::json& node, ProMdl* part) {
    const std::string id = node.at("id").get<std::string>();
    const std::string name = V1SanitiseName(node.at("name").get<std::string>());
    const double angle = V1Number(node, "angle");
    const nlohmann::json& neutralPlane = node.at("neutralPlane");
    const auto faces = node.find("draftFaces");
    HeldSelection neutral(FaceAt(*part, neutralPlane, "中性面", id));
    if (!neutral) return;
    std::vector<HeldSelection> selections;
    if (faces != node.end() && faces->is_array())
        for (const nlohmann::json& face : *faces) {
            // One face that cannot be found cancels the whole draft; a draft on only some of the
            // faces would be a different part.
            HeldSelection selection(FaceAt(*part, face, "拔模面", id));
            if (!selection) return;
            selections.push_back(std::move(selection));
        }
    ProCollection rawCollection = nullptr;
    if (ProSrfcollectionAlloc(&rawCollection) != PRO_TK_NO_ERROR) return;
    HeldCollection collection(rawCollection);
    // Each face gets an instruction of its own with a single reference, all in the one collection.
    for (const HeldSelection& selection : selections) {
        ProSrfcollinstr instruction = nullptr;
        ProReference reference = nullptr;
        ProSrfcollref collref = nullptr;
        // Each step uses the result of an earlier one, so the chain stops at the first failure.
        // The reference may already exist by then, which is why the failure path tests and frees
        // it.
        if (ProSrfcollinstrAlloc(kSurfaceInstrSingle, PRO_B_FALSE, &instruction) != PRO_TK_NO_ERROR ||
            ProSrfcollinstrIncludeSet(instruction, PRO_B_TRUE) != PRO_TK_NO_ERROR ||
            ProSelectionToReference(selection.get(), &reference) != PRO_TK_NO_ERROR ||
            ProSrfcollrefAlloc(kSurfaceRefSingle, reference, &collref) != PRO_TK_NO_ERROR ||
            ProSrfcollinstrReferenceAdd(instruction, collref) != PRO_TK_NO_ERROR ||
            ProSrfcollectionInstructionAdd(collection.get(), instruction) != PRO_TK_NO_ERROR) {
            if (reference) ProReferenceFree(reference);
            return;
        }
        ProReferenceFree(reference);  // the collection's reference holds its own copy
    }
    // The same neutral face fills two slots, as the hinge direction and as the neutral reference
    // of the side, and each slot is given its own reference.
    ProReference rawHinge = nullptr, rawHinge2 = nullptr;
    ProSelectionToReference(neutral.get(), &rawHinge);
    ProSelectionToReference(neutral.get(), &rawHinge2);
    HeldReference hinge(rawHinge), hinge2(rawHinge2);
    ProCharType wideName[PRO_NAME_SIZE] = {};
    V1ToWideName(name, wideName);
    HeldElement root = NewFeatureTree();
    AddCheckedInt(root.get(), PRO_E_FEATURE_TYPE, PRO_FEAT_DRAFT);
    AddCheckedWstring(root.get(), PRO_E_STD_FEATURE_NAME, wideName);
    AddCheckedInt(root.get(), PRO_E_DRAFT_HINGES, 0);
    AddCheckedInt(root.get(), PRO_E_DRAFT_EXTEND, 0);
    ProElement surfaces = nullptr;
    ProElementAlloc(PRO_E_STD_SURF_COLLECTION_APPL, &surfaces);
    ProElementCollectionSet(surfaces, collection.get());
    ProElemtreeElementAdd(root.get(), nullptr, surfaces);
    // Only let go once the element has been given the collection and hangs in the tree.
    collection.reset();
    ProElement hingeCompound = AddCheckedCompound(root.get(), PRO_E_DIR_COMPOUND);
    AddReferenceSlot(hingeCompound, PRO_E_DIR_REFERENCE, hinge.get());
    // The sign of the angle picks the side: 5 gives 1, -5 gives -1, and 0 falls in with the
    // negative case.
    AddCheckedInt(hingeCompound, PRO_E_DIR_FLIP, angle > 0 ? 1 : -1);
    AddCheckedInt(root.get(), PRO_E_DRAFT_SPLIT, 1);
    AddCheckedInt(root.get(), PRO_E_DRAFT_ATTACH, 1);
    ProElement angles = AddCheckedCompound(root.get(), PRO_E_DRAFT_SIDES);
    AddCheckedInt(angles, PRO_E_DRAFT_SIDE_TYPE, 1);
    AddReferenceSlot(angles, PRO_E_DRAFT_NEUTRAL_REF, hinge2.get());
    AddCheckedInt(angles, PRO_E_DRAFT_SIDE_FLIP, 0);
    // If the host refuses the angle, no feature is made, and the holder frees the tree.
    if (!AddCheckedDouble(angles, PRO_E_DRAFT_ANGLE, angle)) return;
    V1CreateRecordedFeature(*part, root.get(), id, "draft");
}
