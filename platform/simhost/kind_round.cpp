// Constant-radius rounds: sets of edges from curve collections, each with its radius.
#include <algorithm>

#include "platform/simhost/host_api.h"

namespace simhost {

namespace {

// Round tree members the toolkit headers do not name.
enum : int {
    // The first three nest in this order, and the radius type and value sit side by side under the
    // last of them; EvalRound reads both by that path.
    kRoundShape = 2123,
    kRoundSection = 2122,
    kRoundRadii = 2106,
    kRoundRadiusType = 2108,  // 1: a value
    kRoundRadiusValue = 2109,
    kRoundReferenceType = 2179,  // 1: edges
    kCurveInstrAddOne = 101,
    kCurveInstrTangentChain = 114,
    kRoundFirstSurface = 2193,
    kRoundSecondSurface = 2180,
};

// The edges where the round set's two faces (2193, 2180) meet in prev.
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
    // Two faces can share several edges, and each of them is collected. The pair is compared both
    // ways round, so the order in which EdgeFaces reports the faces does not matter.
    for (int edge : prev.Edges()) {
        int f1 = 0, f2 = 0;
        // An edge for which no pair of faces is reported cannot lie between the two and is
        // skipped.
        if (!prev.EdgeFaces(edge, f1, f2)) continue;
        if ((f1 == first && f2 == second) || (f1 == second && f2 == first)) edgeIds.push_back(edge);
    }
    if (edgeIds.empty()) {
        why = "the two faces of the round do not meet in an edge";
        elemId = kRoundFirstSurface;
        return false;
    }
    return true;
}

}  // namespace

// Every round set: the edges of its curve collection and its radius. The optional members some builders
// write (the cross-section compound 2177, the feature name) do not change the geometry.
bool EvalRound(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
               EvalError& err) {
    ProElementHandle* sets = FindChild(f.tree.get(), PRO_E_RNDCH_SETS);
    geom::RoundOp op;
    op.featureId = at.featureId;
    // A tree without the sets element is not rejected here: op.sets stays empty and the check
    // after the loop reports it.
    if (sets)
        for (ProElementHandle* set : sets->children) {
            if (set->elemId != PRO_E_RNDCH_SET) continue;
            geom::RoundSet rs;
            // A missing type counts as 1, so a set that gives just a radius value is accepted. A
            // missing value fails, since there is no default radius.
            int radiusType = 1;
            IntAt(set, {kRoundShape, kRoundSection, kRoundRadii, kRoundRadiusType}, radiusType);
            if (radiusType != 1 ||
                !DoubleAt(set, {kRoundShape, kRoundSection, kRoundRadii, kRoundRadiusValue}, rs.radius)) {
                err = {"round set without a radius value", kRoundRadiusValue};
                return false;
            }
            // A missing reference type likewise means edges, which leads to the curve collection
            // below.
            int refType = 1;
            IntAt(set, {PRO_E_RNDCH_REFERENCES, kRoundReferenceType}, refType);
            if (refType == 2) {  // between two faces
                // The helper fills in the error text and element itself, so a failure returns at
                // once. Such a set takes its edges from the faces alone and never reads a curve
                // collection.
                if (!RoundFacePairEdges(m, set, prev, rs.edgeIds, err.text, err.elemId)) return false;
                op.sets.push_back(rs);
                continue;
            }
            if (refType != 1) {
                err = {"round references of type " + std::to_string(refType) + " are not evaluated by this host",
                       kRoundReferenceType};
                return false;
            }
            ProElementHandle* curves = FindPath(set, {PRO_E_RNDCH_REFERENCES, PRO_E_STD_CURVE_COLLECTION_APPL});
            if (!curves || curves->kind != ValueKind::Collection || !curves->collection) {
                err = {"round set without an edge collection", PRO_E_STD_CURVE_COLLECTION_APPL};
                return false;
            }
            for (const CollectionData::Instruction& in : curves->collection->instructions) {
                // The tangent chain flag holds for the whole set, wherever the instruction stands
                // among the others; its own references are not read.
                if (in.type == kCurveInstrTangentChain) {
                    rs.tangentChain = true;
                    continue;
                }
                // An unknown instruction fails the whole round, because skipping it would silently
                // round a different selection of edges.
                if (in.type != kCurveInstrAddOne) {
                    err = {"curve collection instruction " + std::to_string(in.type) + " is not evaluated by this host",
                           PRO_E_STD_CURVE_COLLECTION_APPL};
                    return false;
                }
                for (const ItemRef& r : in.refs) {
                    // A reference without an owner is taken to belong to this part; one owned by
                    // another model is refused, as its id would mean nothing here.
                    if ((r.owner && r.owner != &m) || r.type != PRO_EDGE) {
                        err = {"a round reference is not an edge of this part", PRO_E_STD_CURVE_COLLECTION_APPL};
                        return false;
                    }
                    // An edge named twice in a set is kept once, in first-seen order: 5, 7, 5
                    // becomes 5, 7. The same edge in two different sets is not caught here.
                    if (std::find(rs.edgeIds.begin(), rs.edgeIds.end(), r.id) == rs.edgeIds.end())
                        rs.edgeIds.push_back(r.id);
                }
            }
            op.sets.push_back(rs);
        }
    if (op.sets.empty()) {
        err = {"round without a set", PRO_E_RNDCH_SETS};
        return false;
    }
    // The sets go to the geometry in a single operation, so they succeed or fail together, and a
    // failure is reported against the sets element rather than one set.
    geom::Status st = geom::Round(prev, op, m.ids, out);
    if (!st) err = {st.message, PRO_E_RNDCH_SETS};
    return st.ok;
}

}  // namespace simhost
