// The round between two faces, chamfers and shells: their trees as the host reads them, evaluated through
// the kernel façade.
#include "platform/simhost/detail_kinds.h"

#include <algorithm>

#include "platform/simhost/geom/geom_detail.h"

namespace simhost {

namespace {

// Tree members the toolkit headers do not name.
enum : int {
    // A round set's two face references. RoundFacePairEdges takes them as an unordered pair, so
    // which face sits under which id does not affect the edges found.
    kRoundFirstSurface = 2193,
    kRoundSecondSurface = 2180,
    kRndchReferenceType = 2179,
    kRndchShape = 2123,
    kRndchSection = 2122,
    // Each leg is an element with its number one level down, in kLegValue. EvalChamferTree reaches
    // it through kRndchShape, then kRndchSection, then the leg.
    kChamferFirstLeg = 2106,
    kChamferSecondLeg = 2107,
    kLegValue = 2109,
    kShellDirection = 2194,  // 1 inward, -1 outward
    kCurveInstrAddOne = 101,
    kCurveInstrTangentChain = 114,
    kSchemeEqual = 602,
    kSchemeTwoDistances = 603,
    kSchemeDistanceAngle = 604,
};

// Accepts a null element, so callers can pass the result of FindChild or FindPath unchecked. A
// reference without an owner counts as belonging to m. faceId is written only on success.
bool FaceOfElement(Model& m, const ProElementHandle* e, int& faceId) {
    if (!e || e->kind != ValueKind::Reference) return false;
    if ((e->ref.owner && e->ref.owner != &m) || e->ref.type != PRO_SURFACE) return false;
    faceId = e->ref.id;
    return true;
}

// Without a list, or once it holds PRO_MAX_FEATURE_ERRORS entries, the error is dropped. Callers
// therefore have to signal failure by their return value as well.
void AddItemError(ProErrorlist* errors, int elemId, ProError status) {
    if (!errors || errors->error_number >= PRO_MAX_FEATURE_ERRORS) return;
    errors->error_list[errors->error_number++] = ProItemerror{elemId, 0, status};
}

}  // namespace

// Turns a pair of faces into the edges they share. The edges are appended, and the check for no
// match looks at the whole vector, so edgeIds must come in empty.
bool RoundFacePairEdges(Model& m, const ProElementHandle* set, const geom::Shape& prev, std::vector<int>& edgeIds,
                        std::string& why, int& elemId) {
    const ProElementHandle* refs = FindChild(set, PRO_E_RNDCH_REFERENCES);
    int first = 0, second = 0;
    if (!FaceOfElement(m, FindChild(refs, kRoundFirstSurface), first) ||
        !FaceOfElement(m, FindChild(refs, kRoundSecondSurface), second)) {
        why = "a surface-to-surface round set needs two faces of this part";
        elemId = kRoundFirstSurface;
        return false;
    }
    for (int edge : prev.Edges()) {
        int f1 = 0, f2 = 0;
        // An edge for which no face pair is given cannot lie between the two faces, so it is
        // passed over rather than treated as a failure.
        if (!prev.EdgeFaces(edge, f1, f2)) continue;
        // The edge may report its faces in either order: with first 7 and second 12, both (7, 12)
        // and (12, 7) match. The loop runs on after a match because two faces can meet in several
        // separate edges.
        if ((f1 == first && f2 == second) || (f1 == second && f2 == first)) edgeIds.push_back(edge);
    }
    if (edgeIds.empty()) {
        why = "the two faces of the round do not meet in an edge";
        elemId = kRoundFirstSurface;
        return false;
    }
    return true;
}

// Stops at the first surface reference, so one call adds at most one error. Missing sets or
// collections pass here and are left for EvalChamferTree to refuse. References are checked
// whatever their instruction's type, even in the tangent chain instructions that the evaluation
// skips.
ProError CheckChamferTree(const Feature& f, ProErrorlist* errors) {
    const ProElementHandle* sets = FindChild(f.tree.get(), PRO_E_RNDCH_SETS);
    if (!sets) return PRO_TK_NO_ERROR;
    for (const ProElementHandle* set : sets->children) {
        const ProElementHandle* curves = FindPath(set, {PRO_E_RNDCH_REFERENCES, PRO_E_STD_CURVE_COLLECTION_APPL});
        if (!curves || !curves->collection) continue;
        for (const CollectionData::Instruction& in : curves->collection->instructions)
            for (const ItemRef& r : in.refs)
                if (r.type == PRO_SURFACE) {
                    AddItemError(errors, PRO_E_STD_CURVE_COLLECTION_APPL, PRO_TK_BAD_INPUTS);
                    return PRO_TK_GENERAL_ERROR;
                }
    }
    return PRO_TK_NO_ERROR;
}

// Gathers all sets into one operation and calls the kernel once. The first set that cannot be read
// ends the evaluation before that call, so no chamfer is built from only some of the sets.
bool EvalChamferTree(Model& m, const Feature& f, int featureId, const geom::Shape& prev, geom::Shape& out,
                     std::string& why, int& elemId) {
    const ProElementHandle* sets = FindChild(f.tree.get(), PRO_E_RNDCH_SETS);
    geom::ChamferOp op;
    op.featureId = featureId;
    if (sets)
        for (const ProElementHandle* set : sets->children) {
            if (set->elemId != PRO_E_RNDCH_SET) continue;
            geom::ChamferSet cs;
            // 0 is none of the three known schemes, so a scheme still at 0 after the read ends in
            // the refusal below.
            int scheme = 0;
            IntAt(set, {PRO_E_RNDCH_CHAMFER_SCHEME}, scheme);
            if (scheme == kSchemeEqual) cs.scheme = geom::ChamferScheme::EqualDistances;
            else if (scheme == kSchemeTwoDistances) cs.scheme = geom::ChamferScheme::TwoDistances;
            else if (scheme == kSchemeDistanceAngle) cs.scheme = geom::ChamferScheme::DistanceAndAngle;
            else {
                why = "chamfer scheme " + std::to_string(scheme) + " is not evaluated by this host";
                elemId = PRO_E_RNDCH_CHAMFER_SCHEME;
                return false;
            }
            // Starts at the one reference type accepted below, so the type is a reason to refuse
            // only if the read puts another value here.
            int refType = 1;
            IntAt(set, {PRO_E_RNDCH_REFERENCES, kRndchReferenceType}, refType);
            const ProElementHandle* curves = FindPath(set, {PRO_E_RNDCH_REFERENCES, PRO_E_STD_CURVE_COLLECTION_APPL});
            if (refType != 1 || !curves || curves->kind != ValueKind::Collection || !curves->collection) {
                why = "chamfer set without an edge collection";
                elemId = PRO_E_STD_CURVE_COLLECTION_APPL;
                return false;
            }
            for (const CollectionData::Instruction& in : curves->collection->instructions) {
                if (in.type == kCurveInstrTangentChain) continue;  // the kernel follows tangent chains anyway
                if (in.type != kCurveInstrAddOne) {
                    why = "curve collection instruction " + std::to_string(in.type) + " is not evaluated by this host";
                    elemId = PRO_E_STD_CURVE_COLLECTION_APPL;
                    return false;
                }
                for (const ItemRef& r : in.refs) {
                    if ((r.owner && r.owner != &m) || r.type != PRO_EDGE) {
                        why = "a chamfer reference is not an edge of this part";
                        elemId = PRO_E_STD_CURVE_COLLECTION_APPL;
                        return false;
                    }
                    // An edge picked twice goes to the kernel once, in order of first appearance
                    // and across all the set's instructions: references 5, 9, 5 give 5, 9.
                    if (std::find(cs.edgeIds.begin(), cs.edgeIds.end(), r.id) == cs.edgeIds.end())
                        cs.edgeIds.push_back(r.id);
                }
            }
            if (!DoubleAt(set, {kRndchShape, kRndchSection, kChamferFirstLeg, kLegValue}, cs.d1)) {
                why = "chamfer set without its first leg";
                elemId = kChamferFirstLeg;
                return false;
            }
            // The second leg's number is read according to the scheme: 30 becomes the distance d2
            // under 603 but the angle angleDeg under 604. As the two sides then differ, a
            // reference face is required to tell them apart; equal distances need neither.
            if (cs.scheme != geom::ChamferScheme::EqualDistances) {
                double second = 0;
                if (!DoubleAt(set, {kRndchShape, kRndchSection, kChamferSecondLeg, kLegValue}, second)) {
                    why = "chamfer set without its second leg";
                    elemId = kChamferSecondLeg;
                    return false;
                }
                if (cs.scheme == geom::ChamferScheme::TwoDistances) cs.d2 = second;
                else cs.angleDeg = second;
                if (!FaceOfElement(m, FindPath(set, {PRO_E_RNDCH_REFERENCES, PRO_E_RNDCH_REFERENCE_SURFACE}),
                                   cs.referenceFace)) {
                    why = "an unequal-leg chamfer set needs its reference surface";
                    elemId = PRO_E_RNDCH_REFERENCE_SURFACE;
                    return false;
                }
            }
            op.sets.push_back(cs);
        }
    // Reached with no sets when the tree has no sets element or when none of its children is a
    // PRO_E_RNDCH_SET, since other children are skipped without an error.
    if (op.sets.empty()) {
        why = "chamfer without a set";
        elemId = PRO_E_RNDCH_SETS;
        return false;
    }
    // The kernel sees all sets together, so its failure is reported against the sets element
    // rather than a single set.
    geom::Status st = geom::Chamfer(prev, op, m.ids, out);
    if (!st) {
        why = st.message;
        elemId = PRO_E_RNDCH_SETS;
    }
    return st.ok;
}

// Only the thickness is mandatory. Direction and removed faces have defaults, and the kernel is
// called once all references have been checked.
bool EvalShellTree(Model& m, const Feature& f, int featureId, const geom::Shape& prev, geom::Shape& out,
                   std::string& why, int& elemId) {
    geom::ShellOp op;
    op.featureId = featureId;
    if (!DoubleAt(f.tree.get(), {PRO_E_SHELL_THICK}, op.thickness)) {
        why = "shell without a thickness";
        elemId = PRO_E_SHELL_THICK;
        return false;
    }
    int direction = 1;
    IntAt(f.tree.get(), {kShellDirection}, direction);
    // Only -1 turns the shell outward; any other value is taken as inward.
    op.outward = direction == -1;
    // Without this element removedFaces stays empty, which is a valid request and not an error.
    if (const ProElementHandle* removed = FindChild(f.tree.get(), PRO_E_SHELL_SRF)) {
        for (const ItemRef& r : removed->refs) {
            if ((r.owner && r.owner != &m) || r.type != PRO_SURFACE) {
                why = "a removed face of the shell is not a face of this part";
                elemId = PRO_E_SHELL_SRF;
                return false;
            }
            // A face listed twice is passed on once, as with the chamfer's edges.
            if (std::find(op.removedFaces.begin(), op.removedFaces.end(), r.id) == op.removedFaces.end())
                op.removedFaces.push_back(r.id);
        }
    }
    geom::Status st = geom::Shell(prev, op, m.ids, out);
    if (!st) {
        why = st.message;
        elemId = PRO_E_SHELL_THICK;
    }
    return st.ok;
}

}  // namespace simhost
