// Chamfers (914): sets of edges from curve collections, each with its dimension scheme, its legs and, for the
// unequal legs, the reference surface; the tree the host refuses before it takes it.
#include <algorithm>

#include "platform/simhost/host_api.h"
#include "platform/simhost/geom/geom_detail.h"

namespace simhost {

namespace {

// Chamfer tree members the toolkit headers do not name.
enum : int {
    // Element ids of the tree below a set. Shape, section, leg and value nest in that order, so
    // the first leg's number sits at 2123, 2122, 2106, 2109 under the set.
    kRndchReferenceType = 2179,
    kRndchShape = 2123,
    kRndchSection = 2122,
    kChamferFirstLeg = 2106,
    kChamferSecondLeg = 2107,
    kLegValue = 2109,
    // Compared with the type of a collection instruction; EvalChamfer refuses any type other than
    // these two.
    kCurveInstrAddOne = 101,
    kCurveInstrTangentChain = 114,
    kSchemeEqual = 602,
    kSchemeTwoDistances = 603,
    kSchemeDistanceAngle = 604,
};

}  // namespace

// Looks for one mistake only: a surface named in a set's curve collection. A tree with no sets, or
// a set with no collection, passes here and is refused later by EvalChamfer, which reports it
// through EvalError.
ProError CheckChamferTree(Model&, Feature& f, ProErrorlist* errors) {
    const ProElementHandle* sets = FindChild(f.tree.get(), PRO_E_RNDCH_SETS);
    if (!sets) return PRO_TK_NO_ERROR;
    for (const ProElementHandle* set : sets->children) {
        const ProElementHandle* curves = FindPath(set, {PRO_E_RNDCH_REFERENCES, PRO_E_STD_CURVE_COLLECTION_APPL});
        if (!curves || !curves->collection) continue;
        for (const CollectionData::Instruction& in : curves->collection->instructions)
            for (const ItemRef& r : in.refs)
                if (r.type == PRO_SURFACE) {
                    // The offending element goes into the caller's list while the return value
                    // only says that the tree was refused. The first surface found ends the check.
                    AddError(errors, PRO_E_STD_CURVE_COLLECTION_APPL, PRO_TK_BAD_INPUTS);
                    return PRO_TK_GENERAL_ERROR;
                }
    }
    return PRO_TK_NO_ERROR;
}

// Translates every set into one geom::ChamferOp and calls the kernel once at the end, so a fault
// in any set refuses the whole feature before geometry is built. Each refusal fills `err` with a
// text and the element to blame.
bool EvalChamfer(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                 EvalError& err) {
    const ProElementHandle* sets = FindChild(f.tree.get(), PRO_E_RNDCH_SETS);
    geom::ChamferOp op;
    op.featureId = at.featureId;
    if (sets)
        for (const ProElementHandle* set : sets->children) {
            if (set->elemId != PRO_E_RNDCH_SET) continue;
            geom::ChamferSet cs;
            // Zero matches no known scheme, so a set without the scheme element is refused below
            // as "chamfer scheme 0".
            int scheme = 0;
            IntAt(set, {PRO_E_RNDCH_CHAMFER_SCHEME}, scheme);
            if (scheme == kSchemeEqual) cs.scheme = geom::ChamferScheme::EqualDistances;
            else if (scheme == kSchemeTwoDistances) cs.scheme = geom::ChamferScheme::TwoDistances;
            else if (scheme == kSchemeDistanceAngle) cs.scheme = geom::ChamferScheme::DistanceAndAngle;
            else {
                err.text = "chamfer scheme " + std::to_string(scheme) + " is not evaluated by this host";
                err.elemId = PRO_E_RNDCH_CHAMFER_SCHEME;
                return false;
            }
            // Starts at the one accepted value, so a set that does not state its reference type is
            // read as an edge collection.
            int refType = 1;
            IntAt(set, {PRO_E_RNDCH_REFERENCES, kRndchReferenceType}, refType);
            const ProElementHandle* curves = FindPath(set, {PRO_E_RNDCH_REFERENCES, PRO_E_STD_CURVE_COLLECTION_APPL});
            if (refType != 1 || !curves || curves->kind != ValueKind::Collection || !curves->collection) {
                err.text = "chamfer set without an edge collection";
                err.elemId = PRO_E_STD_CURVE_COLLECTION_APPL;
                return false;
            }
            for (const CollectionData::Instruction& in : curves->collection->instructions) {
                // The references of this instruction are dropped, so edges meant to be chamfered
                // must also come from an add-one instruction.
                if (in.type == kCurveInstrTangentChain) continue;  // the kernel follows tangent chains anyway
                if (in.type != kCurveInstrAddOne) {
                    err.text =
                        "curve collection instruction " + std::to_string(in.type) + " is not evaluated by this host";
                    err.elemId = PRO_E_STD_CURVE_COLLECTION_APPL;
                    return false;
                }
                for (const ItemRef& r : in.refs) {
                    // A reference without an owner counts as belonging to this model.
                    if ((r.owner && r.owner != &m) || r.type != PRO_EDGE) {
                        err.text = "a chamfer reference is not an edge of this part";
                        err.elemId = PRO_E_STD_CURVE_COLLECTION_APPL;
                        return false;
                    }
                    // Keeps each edge once per set, in order of first mention: 7, 9, 7 becomes 7,
                    // 9. An edge shared by two different sets is not detected here.
                    if (std::find(cs.edgeIds.begin(), cs.edgeIds.end(), r.id) == cs.edgeIds.end())
                        cs.edgeIds.push_back(r.id);
                }
            }
            // Only the presence of the value is tested; its size goes to the kernel unchecked.
            if (!DoubleAt(set, {kRndchShape, kRndchSection, kChamferFirstLeg, kLegValue}, cs.d1)) {
                err.text = "chamfer set without its first leg";
                err.elemId = kChamferFirstLeg;
                return false;
            }
            // The second-leg element holds a length or an angle depending on the scheme. A value
            // of 30 becomes d2 = 30 under two distances and angleDeg = 30 under distance and
            // angle. Equal distances needs neither this leg nor a reference surface.
            if (cs.scheme != geom::ChamferScheme::EqualDistances) {
                double second = 0;
                if (!DoubleAt(set, {kRndchShape, kRndchSection, kChamferSecondLeg, kLegValue}, second)) {
                    err.text = "chamfer set without its second leg";
                    err.elemId = kChamferSecondLeg;
                    return false;
                }
                if (cs.scheme == geom::ChamferScheme::TwoDistances) cs.d2 = second;
                else cs.angleDeg = second;
                if (!FaceOfElement(m, FindPath(set, {PRO_E_RNDCH_REFERENCES, PRO_E_RNDCH_REFERENCE_SURFACE}),
                                   cs.referenceFace)) {
                    err.text = "an unequal-leg chamfer set needs its reference surface";
                    err.elemId = PRO_E_RNDCH_REFERENCE_SURFACE;
                    return false;
                }
            }
            op.sets.push_back(cs);
        }
    // Covers both a tree without the sets element and one whose children are all of another kind.
    if (op.sets.empty()) {
        err.text = "chamfer without a set";
        err.elemId = PRO_E_RNDCH_SETS;
        return false;
    }
    geom::Status st = geom::Chamfer(prev, op, m.ids, out);
    if (!st) {
        err.text = st.message;
        err.elemId = PRO_E_RNDCH_SETS;
    }
    return st.ok;
}

}  // namespace simhost
