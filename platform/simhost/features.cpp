// Features of the simulated host: creation from element trees, redefinition, deletion, status, visits and
// regeneration in feature order through the geometry layer.
#include <algorithm>
#include <cmath>

#include "platform/simhost/detail_kinds.h"
#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

const double kPi = 3.14159265358979323846;

struct EvalError {
    std::string text;
    int elemId = 0;
};

bool PlaneOfRef(Model& m, const ItemRef& r, geom::Frame& out) {
    if (r.owner && r.owner != &m) return false;
    if (r.type != PRO_SURFACE) return false;
    if (const Datum* d = FindDatum(m, PRO_SURFACE, r.id)) {
        out = d->frame;
        return true;
    }
    geom::SurfaceData sd;
    if (!m.Final().FaceData(r.id, sd) || sd.type != geom::SurfaceType::Plane) return false;
    out = sd.frame;
    if (sd.reversed) {
        out.z = out.z * -1.0;
        out.y = out.y * -1.0;
    }
    return true;
}

bool PointOfRef(Model& m, const ItemRef& r, geom::Vec3& out) {
    if (r.owner && r.owner != &m) return false;
    if (r.type == PRO_POINT || r.type == PRO_CSYS) {
        if (const Datum* d = FindDatum(m, r.type, r.id)) {
            out = d->frame.origin;
            return true;
        }
    }
    return false;
}

}  // namespace

bool AxisOfReference(Model& m, const ItemRef& r, geom::Vec3& p, geom::Vec3& d) {
    if (r.owner && r.owner != &m) return false;
    if (r.type == PRO_AXIS) {
        if (const Datum* a = FindDatum(m, PRO_AXIS, r.id)) {
            p = a->frame.origin;
            d = a->frame.z;
            return true;
        }
        return false;
    }
    if (r.type == PRO_SURFACE) {
        geom::SurfaceData sd;
        if (m.Final().FaceData(r.id, sd) && (sd.type == geom::SurfaceType::Cylinder || sd.type == geom::SurfaceType::Cone)) {
            p = sd.frame.origin;
            d = sd.frame.z;
            return true;
        }
    }
    if (r.type == PRO_EDGE) {
        geom::EdgeData ed;
        if (m.Final().EdgeInfo(r.id, ed) && ed.type == geom::EdgeType::Line) {
            p = ed.start;
            d = geom::Normalized(ed.end - ed.start);
            return true;
        }
    }
    return false;
}

namespace {

geom::Frame FrameFromNormal(const geom::Vec3& o, const geom::Vec3& n) {
    geom::Frame f;
    f.origin = o;
    f.z = geom::Normalized(n);
    geom::Vec3 ref = std::fabs(f.z.x) < 0.9 ? geom::Vec3{1, 0, 0} : geom::Vec3{0, 1, 0};
    f.y = geom::Normalized(geom::Cross(f.z, ref));
    f.x = geom::Cross(f.y, f.z);
    return f;
}

}  // namespace

ProSectionHandle* SectionOfTree(const ProElementHandle* tree) {
    ProElementHandle* e = FindPath(tree, {PRO_E_STD_SECTION, PRO_E_SKETCHER});
    return e && e->kind == ValueKind::Special ? e->section.get() : nullptr;
}

namespace {

bool EvalDatumPlane(Model& m, Feature& f, EvalError& err) {
    ProElementHandle* cs = FindChild(f.tree.get(), PRO_E_DTMPLN_CONSTRAINTS);
    if (!cs) {
        err = {"datum plane without constraints", PRO_E_DTMPLN_CONSTRAINTS};
        return false;
    }
    std::vector<geom::Vec3> points;
    bool haveOffset = false;
    geom::Frame base;
    double offset = 0;
    for (ProElementHandle* c : cs->children) {
        int type = -1;
        IntAt(c, {PRO_E_DTMPLN_CONSTR_TYPE}, type);
        ProElementHandle* ref = FindChild(c, PRO_E_DTMPLN_CONSTR_REF);
        if (!ref || ref->kind != ValueKind::Reference) {
            err = {"datum plane constraint without a reference", PRO_E_DTMPLN_CONSTR_REF};
            return false;
        }
        if (type == PRO_DTMPLN_OFFS) {
            if (!PlaneOfRef(m, ref->ref, base)) {
                err = {"offset reference is not a plane", PRO_E_DTMPLN_CONSTR_REF};
                return false;
            }
            DoubleAt(c, {PRO_E_DTMPLN_CONSTR_REF_OFFSET}, offset);
            haveOffset = true;
        } else if (type == PRO_DTMPLN_THRU) {
            geom::Vec3 p;
            geom::Frame pl;
            if (PointOfRef(m, ref->ref, p)) points.push_back(p);
            else if (PlaneOfRef(m, ref->ref, pl)) {
                base = pl;
                haveOffset = true;
            } else {
                err = {"through reference is neither a point nor a plane", PRO_E_DTMPLN_CONSTR_REF};
                return false;
            }
        } else {
            err = {"datum plane constraint type " + std::to_string(type) + " is not supported", PRO_E_DTMPLN_CONSTR_TYPE};
            return false;
        }
    }
    geom::Frame fr;
    if (points.size() == 3) {
        geom::Vec3 a = points[1] - points[0], b = points[2] - points[0];
        geom::Vec3 n = geom::Cross(a, b);
        if (geom::Length(n) < 1e-9 * std::max(1.0, geom::Length(a) * geom::Length(b))) {
            err = {"the three points are collinear", PRO_E_DTMPLN_CONSTRAINTS};
            return false;
        }
        fr.origin = points[0];
        fr.x = geom::Normalized(a);
        fr.z = geom::Normalized(n);
        fr.y = geom::Cross(fr.z, fr.x);
    } else if (haveOffset && points.empty()) {
        fr = base;
        fr.origin = base.origin + base.z * offset;
    } else {
        err = {"datum plane constraints do not define a plane", PRO_E_DTMPLN_CONSTRAINTS};
        return false;
    }
    if (f.datums.empty()) f.datums.push_back(Datum{PRO_SURFACE, m.NewId(), {}, 100});
    f.datums[0].frame = fr;
    return true;
}

bool EvalDatumAxis(Model& m, Feature& f, EvalError& err) {
    ProElementHandle* cs = FindChild(f.tree.get(), PRO_E_DTMAXIS_CONSTRAINTS);
    std::vector<geom::Vec3> points;
    geom::Vec3 ap, ad;
    bool fromLine = false;
    if (cs)
        for (ProElementHandle* c : cs->children) {
            ProElementHandle* ref = FindChild(c, PRO_E_DTMAXIS_CONSTR_REF);
            if (!ref || ref->kind != ValueKind::Reference) continue;
            geom::Vec3 p;
            if (PointOfRef(m, ref->ref, p)) points.push_back(p);
            else if (AxisOfReference(m, ref->ref, ap, ad)) fromLine = true;
        }
    geom::Frame fr;
    if (points.size() >= 2 && geom::Length(points[1] - points[0]) > 1e-12) {
        fr = FrameFromNormal(points[0], points[1] - points[0]);
        if (f.datums.empty()) f.datums.push_back(Datum{PRO_AXIS, m.NewId(), {}, 100});
        f.datums[0].length = geom::Length(points[1] - points[0]);
    } else if (fromLine) {
        fr = FrameFromNormal(ap, ad);
        if (f.datums.empty()) f.datums.push_back(Datum{PRO_AXIS, m.NewId(), {}, 100});
    } else {
        err = {"datum axis references do not define a line", PRO_E_DTMAXIS_CONSTRAINTS};
        return false;
    }
    f.datums[0].frame = fr;
    return true;
}

bool EvalDatumPoint(Model& m, Feature& f, EvalError& err) {
    ProElementHandle* csysRef = FindChild(f.tree.get(), PRO_E_DPOINT_OFST_CSYS_REF);
    geom::Frame cs;
    if (csysRef && csysRef->kind == ValueKind::Reference) {
        const Datum* d = FindDatum(m, PRO_CSYS, csysRef->ref.id);
        if (!d) {
            err = {"reference coordinate system not found", PRO_E_DPOINT_OFST_CSYS_REF};
            return false;
        }
        cs = d->frame;
    }
    ProElementHandle* arr = FindChild(f.tree.get(), PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY);
    if (!arr || arr->children.empty()) {
        err = {"datum point without points", PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY};
        return false;
    }
    size_t k = 0;
    for (ProElementHandle* p : arr->children) {
        double x = 0, y = 0, z = 0;
        DoubleAt(p, {PRO_E_DPOINT_OFST_CSYS_DIR1_VAL}, x);
        DoubleAt(p, {PRO_E_DPOINT_OFST_CSYS_DIR2_VAL}, y);
        DoubleAt(p, {PRO_E_DPOINT_OFST_CSYS_DIR3_VAL}, z);
        if (f.datums.size() <= k) f.datums.push_back(Datum{PRO_POINT, m.NewId(), {}, 100});
        f.datums[k].frame = cs;
        f.datums[k].frame.origin = geom::ToWorld(cs, geom::Vec3{x, y, z});
        ++k;
    }
    return true;
}

geom::DepthSide FromSide(int type, bool hasValue, double value, int faceId) {
    geom::DepthSide s;
    switch (type) {
    case PRO_EXT_DEPTH_FROM_BLIND:
    case PRO_EXT_DEPTH_TO_BLIND:
        s.type = hasValue && value != 0 ? geom::DepthType::Blind : geom::DepthType::None;
        s.depth = value;
        break;
    case PRO_EXT_DEPTH_FROM_NEXT:
    case PRO_EXT_DEPTH_TO_NEXT: s.type = geom::DepthType::ToNext; break;
    case PRO_EXT_DEPTH_FROM_ALL:
    case PRO_EXT_DEPTH_TO_ALL: s.type = geom::DepthType::ThroughAll; break;
    case PRO_EXT_DEPTH_FROM_INTERSECT:
    case PRO_EXT_DEPTH_TO_INTERSECT: s.type = geom::DepthType::UntilFace; s.faceId = faceId; break;
    case PRO_EXT_DEPTH_FROM_REF:
    case PRO_EXT_DEPTH_TO_REF: s.type = geom::DepthType::ToSelected; s.faceId = faceId; break;
    default: s.type = geom::DepthType::None; break;
    }
    return s;
}

bool IsCut(const Feature& f) {
    int rm = 0;
    return f.type == PRO_FEAT_CUT || (IntAt(f.tree.get(), {PRO_E_REMOVE_MATERIAL}, rm) && rm == PRO_REV_MATERIAL_REMOVE);
}

// `f` gives the tree; the geometry is named after `featureId` and moved by `shift` (a pattern member repeats
// its leader's tree elsewhere).
bool EvalExtrude(Model& m, Feature& f, int featureId, const geom::Vec3& shift, const geom::Shape& prev,
                 geom::Shape& out, EvalError& err) {
    ProSectionHandle* sec = SectionOfTree(f.tree.get());
    if (!sec) {
        err = {"extrude without a section", PRO_E_STD_SECTION};
        return false;
    }
    ProElementHandle* depth = FindChild(f.tree.get(), PRO_E_STD_EXT_DEPTH);
    if (!depth) {
        err = {"extrude without depth", PRO_E_STD_EXT_DEPTH};
        return false;
    }
    int fromType = 0, toType = 0;
    double fromVal = 0, toVal = 0;
    IntAt(depth, {PRO_E_EXT_DEPTH_FROM, PRO_E_EXT_DEPTH_FROM_TYPE}, fromType);
    IntAt(depth, {PRO_E_EXT_DEPTH_TO, PRO_E_EXT_DEPTH_TO_TYPE}, toType);
    bool hasFrom = DoubleAt(depth, {PRO_E_EXT_DEPTH_FROM, PRO_E_EXT_DEPTH_FROM_VALUE}, fromVal);
    bool hasTo = DoubleAt(depth, {PRO_E_EXT_DEPTH_TO, PRO_E_EXT_DEPTH_TO_VALUE}, toVal);
    auto faceOf = [&](int compound, int refId) {
        ProElementHandle* r = FindPath(depth, {compound, refId});
        return r && r->kind == ValueKind::Reference && r->ref.type == PRO_SURFACE ? r->ref.id : 0;
    };
    geom::ExtrudeOp op;
    op.featureId = featureId;
    op.section = ToGeomSection(*sec);
    op.section.frame.origin = op.section.frame.origin + shift;
    op.cut = IsCut(f);
    int dir = -1;
    IntAt(f.tree.get(), {PRO_E_STD_DIRECTION}, dir);
    op.flip = dir == 1;
    if (fromType == PRO_EXT_DEPTH_SYMMETRIC || toType == PRO_EXT_DEPTH_TO_SYMMETRIC) {
        op.side1.type = geom::DepthType::Symmetric;
        op.side1.depth = hasTo ? toVal : fromVal;
        op.side2 = geom::DepthSide{};
    } else {
        op.side1 = FromSide(fromType, hasFrom, fromVal, faceOf(PRO_E_EXT_DEPTH_FROM, PRO_E_EXT_DEPTH_FROM_REF));
        op.side2 = FromSide(toType, hasTo, toVal, faceOf(PRO_E_EXT_DEPTH_TO, PRO_E_EXT_DEPTH_TO_REF));
        if (op.side1.type == geom::DepthType::None) {
            if (op.side2.type == geom::DepthType::None) {
                err = {"extrude depth type " + std::to_string(fromType) + " gives no depth", PRO_E_EXT_DEPTH_FROM_TYPE};
                return false;
            }
        }
        if ((op.side1.type == geom::DepthType::UntilFace || op.side1.type == geom::DepthType::ToSelected) &&
            !op.side1.faceId) {
            err = {"until-face depth without a face", PRO_E_EXT_DEPTH_FROM_REF};
            return false;
        }
        if ((op.side2.type == geom::DepthType::UntilFace || op.side2.type == geom::DepthType::ToSelected) &&
            !op.side2.faceId) {
            err = {"until-face depth without a face", PRO_E_EXT_DEPTH_TO_REF};
            return false;
        }
    }
    int side = 0;
    if (IntAt(f.tree.get(), {PRO_E_STD_MATRLSIDE}, side))
        op.materialSide = side == PRO_MATRLSIDE_TWO ? geom::MaterialSide::Right
                          : side == PRO_MATRLSIDE_BOTH ? geom::MaterialSide::Both
                                                       : geom::MaterialSide::Left;
    geom::Status st = geom::Extrude(prev, op, m.ids, out);
    if (!st) err = {st.message, PRO_E_STD_SECTION};
    return st.ok;
}

bool EvalRevolve(Model& m, Feature& f, int featureId, const geom::Vec3& shift, const geom::Shape& prev,
                 geom::Shape& out, EvalError& err) {
    ProSectionHandle* sec = SectionOfTree(f.tree.get());
    if (!sec) {
        ProElementHandle* use = FindPath(f.tree.get(), {PRO_E_STD_SECTION, PRO_E_SEC_USE_SKETCH});
        if (use && use->kind == ValueKind::Reference) {
            Feature* sk = m.FindFeature(use->ref.id);
            if (sk && sk->type == PRO_FEAT_CURVE) sec = SectionOfTree(sk->tree.get());
        }
    }
    if (!sec) {
        err = {"revolve without a section", PRO_E_STD_SECTION};
        return false;
    }
    geom::RevolveOp op;
    op.featureId = featureId;
    op.section = ToGeomSection(*sec);
    op.cut = IsCut(f);
    int axisOpt = PRO_REVOLVE_AXIS_FROM_SECTION;
    IntAt(f.tree.get(), {PRO_E_REVOLVE_AXIS_OPT}, axisOpt);
    ProElementHandle* axisRef = FindChild(f.tree.get(), PRO_E_REVOLVE_AXIS);
    bool haveAxis = false;
    if (axisOpt != PRO_REVOLVE_AXIS_FROM_SECTION && axisRef && axisRef->kind == ValueKind::Reference) {
        geom::Vec3 p, d;
        if (!AxisOfReference(m, axisRef->ref, p, d)) {
            err = {"revolve axis reference is not an axis", PRO_E_REVOLVE_AXIS};
            return false;
        }
        op.axisStart = p;
        op.axisEnd = p + d;
        haveAxis = true;
    } else {
        for (const auto& kv : sec->entities)
            if (kv.second.type == PRO_2D_CENTER_LINE) {
                const Pro2dLinedef& l = kv.second.line;
                op.axisStart = geom::ToWorld(sec->frame, geom::Vec2{l.end1[0], l.end1[1]});
                op.axisEnd = geom::ToWorld(sec->frame, geom::Vec2{l.end2[0], l.end2[1]});
                haveAxis = true;
                break;
            }
    }
    if (!haveAxis) {
        err = {"revolve section has no centre line for its axis", PRO_E_REVOLVE_AXIS_OPT};
        return false;
    }
    op.section.frame.origin = op.section.frame.origin + shift;
    op.axisStart = op.axisStart + shift;
    op.axisEnd = op.axisEnd + shift;
    int fromType = PRO_REV_ANG_FROM_NONE, toType = PRO_REV_ANG_TO_VALUE;
    double fromVal = 0, toVal = 360;
    IntAt(f.tree.get(), {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_FROM, PRO_E_REV_ANGLE_FROM_TYPE}, fromType);
    IntAt(f.tree.get(), {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_TO, PRO_E_REV_ANGLE_TO_TYPE}, toType);
    bool hasFrom = DoubleAt(f.tree.get(), {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_FROM, PRO_E_REV_ANGLE_FROM_VAL}, fromVal);
    DoubleAt(f.tree.get(), {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_TO, PRO_E_REV_ANGLE_TO_VAL}, toVal);
    if (toType == PRO_REV_ANG_SYMMETRIC) {
        op.fromDeg = -toVal / 2;
        op.toDeg = toVal / 2;
    } else {
        op.fromDeg = (fromType == PRO_REV_ANG_FROM_VALUE && hasFrom) ? -fromVal : 0;
        op.toDeg = toVal;
    }
    if (!(op.toDeg - op.fromDeg > 0) || op.toDeg - op.fromDeg > 360 + 1e-9) {
        err = {"revolve angle out of range", PRO_E_REV_ANGLE};
        return false;
    }
    geom::Status st = geom::Revolve(prev, op, m.ids, out);
    if (!st) err = {st.message, PRO_E_STD_SECTION};
    return st.ok;
}

// Round tree members the toolkit headers do not name.
enum : int {
    kRoundShape = 2123,
    kRoundSection = 2122,
    kRoundRadii = 2106,
    kRoundRadiusType = 2108,  // 1: a value
    kRoundRadiusValue = 2109,
    kRoundReferenceType = 2179,  // 1: edges
    kCurveInstrAddOne = 101,
    kCurveInstrTangentChain = 114,
};

// Every round set: the edges of its curve collection and its radius. The optional members some builders
// write (the cross-section compound 2177, the feature name) do not change the geometry.
bool EvalRound(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, EvalError& err) {
    ProElementHandle* sets = FindChild(f.tree.get(), PRO_E_RNDCH_SETS);
    geom::RoundOp op;
    op.featureId = f.id;
    if (sets)
        for (ProElementHandle* set : sets->children) {
            if (set->elemId != PRO_E_RNDCH_SET) continue;
            geom::RoundSet rs;
            int radiusType = 1;
            IntAt(set, {kRoundShape, kRoundSection, kRoundRadii, kRoundRadiusType}, radiusType);
            if (radiusType != 1 ||
                !DoubleAt(set, {kRoundShape, kRoundSection, kRoundRadii, kRoundRadiusValue}, rs.radius)) {
                err = {"round set without a radius value", kRoundRadiusValue};
                return false;
            }
            int refType = 1;
            IntAt(set, {PRO_E_RNDCH_REFERENCES, kRoundReferenceType}, refType);
            if (refType == 2) {  // between two faces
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
                if (in.type == kCurveInstrTangentChain) {
                    rs.tangentChain = true;
                    continue;
                }
                if (in.type != kCurveInstrAddOne) {
                    err = {"curve collection instruction " + std::to_string(in.type) + " is not evaluated by this host",
                           PRO_E_STD_CURVE_COLLECTION_APPL};
                    return false;
                }
                for (const ItemRef& r : in.refs) {
                    if ((r.owner && r.owner != &m) || r.type != PRO_EDGE) {
                        err = {"a round reference is not an edge of this part", PRO_E_STD_CURVE_COLLECTION_APPL};
                        return false;
                    }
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
    geom::Status st = geom::Round(prev, op, m.ids, out);
    if (!st) err = {st.message, PRO_E_RNDCH_SETS};
    return st.ok;
}

// A pattern member: its leader's solid feature again, at the member's place in the pattern.
bool EvalPatternMember(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, EvalError& err) {
    Feature* leader = m.FindFeature(f.patternLeader);
    if (!leader) {
        err = {"the pattern's leader is not in the part", PRO_E_PATTERN_ROOT};
        return false;
    }
    if (leader->status != PRO_FEAT_ACTIVE) {
        err = {"the pattern's leader did not regenerate", PRO_E_PATTERN_ROOT};
        return false;
    }
    geom::Vec3 shift;
    std::string why;
    if (!PatternMemberShift(m, f, shift, why)) {
        err = {why, PRO_E_PATTERN_ROOT};
        return false;
    }
    if (leader->form == PRO_EXTRUDE) return EvalExtrude(m, *leader, f.id, shift, prev, out, err);
    if (leader->form == PRO_REVOLVE) return EvalRevolve(m, *leader, f.id, shift, prev, out, err);
    err = {"the pattern's leader is not a solid feature this host repeats", PRO_E_PATTERN_ROOT};
    return false;
}

bool Evaluate(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, EvalError& err) {
    out = prev;
    if (f.fixedDatum) return true;
    if (f.patternLeader) return EvalPatternMember(m, f, prev, out, err);
    // A section whose dimensions were changed is solved anew before its feature is built from it.
    if (ProSectionHandle* sec = SectionOfTree(f.tree.get())) {
        std::string why;
        if (!SolveChangedSection(*sec, why)) {
            err = {why, PRO_E_SKETCHER};
            return false;
        }
    }
    switch (f.type) {
    case PRO_FEAT_DATUM: return EvalDatumPlane(m, f, err);
    case PRO_FEAT_DATUM_AXIS: return EvalDatumAxis(m, f, err);
    case PRO_FEAT_DATUM_POINT: return EvalDatumPoint(m, f, err);
    case PRO_FEAT_CURVE: {
        int curveType = 0;
        IntAt(f.tree.get(), {PRO_E_CURVE_TYPE}, curveType);
        if (curveType != PRO_CURVE_TYPE_SKETCHED) {
            err = {"curve type " + std::to_string(curveType) + " is not evaluated by this host", PRO_E_CURVE_TYPE};
            return false;
        }
        ProSectionHandle* sec = SectionOfTree(f.tree.get());
        if (!sec) {
            err = {"sketched curve without a section", PRO_E_STD_SECTION};
            return false;
        }
        geom::Status st = geom::AddCurves(prev, f.id, ToGeomSection(*sec), m.ids, out);
        if (!st) err = {st.message, PRO_E_SKETCHER};
        return st.ok;
    }
    case PRO_FEAT_IMPORT: {
        std::string text;
        bool ok = EvaluateImport(m, f, prev, out, text);
        if (!ok) err = {text, PRO_E_FEATURE_TREE};
        return ok;
    }
    case PRO_FEAT_ROUND: return EvalRound(m, f, prev, out, err);
    case PRO_FEAT_CHAMFER: return EvalChamferTree(m, f, f.id, prev, out, err.text, err.elemId);
    case PRO_FEAT_SHELL: return EvalShellTree(m, f, f.id, prev, out, err.text, err.elemId);
    case PRO_FEAT_COMPONENT: return EvaluateComponent(m, f, prev, out, err.text);
    case PRO_FEAT_HOLE: {
        std::string why;
        bool ok = EvalHole(m, f, f.id, geom::Vec3{}, prev, out, why);
        if (!ok) err = {why, PRO_E_HOLE_SHAPE};
        return ok;
    }
    case PRO_FEAT_GEN_MERGE: {
        std::string text;
        bool ok = EvaluateGenMerge(m, f, prev, out, text);
        if (!ok) err = {text, PRO_E_FEATURE_TREE};
        return ok;
    }
    case PRO_FEAT_PROTRUSION:
    case PRO_FEAT_CUT:
        if (f.form == PRO_EXTRUDE) return EvalExtrude(m, f, f.id, geom::Vec3{}, prev, out, err);
        if (f.form == PRO_REVOLVE) return EvalRevolve(m, f, f.id, geom::Vec3{}, prev, out, err);
        if (f.form == PRO_SWEEP) {
            std::string text;
            bool ok = EvaluateSweep(m, f, prev, out, text);
            if (!ok) err = {text, PRO_E_SWP_PROFILE};
            return ok;
        }
        break;
    default: break;
    }
    err = {"feature type " + std::to_string(f.type) + " form " + std::to_string(f.form) +
               " is not evaluated by this host",
           PRO_E_FEATURE_TYPE};
    return false;
}

}  // namespace

// The relations run first (they may change dimensions of earlier features); then the features from the
// earliest changed one on are evaluated again, starting from the kept result of the feature before.
void Regenerate(Model& m, size_t from) {
    SyncDimensions(m);
    RunRelations(m, m.relationError);
    from = std::min(from, m.dirtyFrom);
    m.dirtyFrom = static_cast<size_t>(-1);
    if (from >= m.features.size()) return;
    for (size_t i = from; i < m.features.size(); ++i) {
        Feature& f = *m.features[i];
        const geom::Shape prev = i == 0 ? geom::Shape() : m.features[i - 1]->shape;
        f.failure.clear();
        const Feature* leader = f.patternLeader ? m.FindFeature(f.patternLeader) : nullptr;
        if (f.suppressed || (leader && leader->suppressed)) {  // members go with their leader
            f.shape = prev;
            f.status = PRO_FEAT_SUPPRESSED;
            continue;
        }
        if (f.incomplete) {
            f.shape = prev;
            f.status = PRO_FEAT_INACTIVE;
            continue;
        }
        EvalError err;
        geom::Shape out;
        if (Evaluate(m, f, prev, out, err)) {
            f.shape = out;
            f.status = PRO_FEAT_ACTIVE;
        } else {
            f.shape = prev;
            f.status = PRO_FEAT_UNREGENERATED;
            f.failure = err.text.empty() ? "evaluation failed" : err.text;
        }
    }
    m.modified = true;
}

const Datum* FindDatum(const Model& m, int itemType, int itemId, const Feature** owner) {
    for (const auto& f : m.features) {
        if (f->status != PRO_FEAT_ACTIVE) continue;
        for (const Datum& d : f->datums)
            if (d.itemType == itemType && d.itemId == itemId) {
                if (owner) *owner = f.get();
                return &d;
            }
    }
    return nullptr;
}

Feature* FeatureOfItem(Model& m, int itemType, int itemId) {
    if (itemType == PRO_FEATURE) return m.FindFeature(itemId);
    for (const auto& f : m.features)
        for (const Datum& d : f->datums)
            if (d.itemType == itemType && d.itemId == itemId) return f.get();
    int fid = m.Final().FeatureOf(itemId);
    return fid ? m.FindFeature(fid) : nullptr;
}

std::u16string DefaultFeatureName(const Model& m, const Feature& f) {
    std::string prefix;
    switch (f.type) {
    case PRO_FEAT_DATUM: prefix = "DTM"; break;
    case PRO_FEAT_DATUM_AXIS: prefix = "A_"; break;
    case PRO_FEAT_DATUM_POINT: prefix = "PNT"; break;
    case PRO_FEAT_CSYS: prefix = "CS"; break;
    case PRO_FEAT_CURVE: prefix = "SKETCH_"; break;
    case PRO_FEAT_PROTRUSION:
    case PRO_FEAT_CUT:
        prefix = f.form == PRO_REVOLVE ? "REVOLVE_" : f.form == PRO_SWEEP ? "SWEEP_" : "EXTRUDE_";
        break;
    case PRO_FEAT_ROUND: prefix = "ROUND_"; break;
    case PRO_FEAT_CHAMFER: prefix = "CHAMFER_"; break;
    case PRO_FEAT_HOLE: prefix = "HOLE_"; break;
    case PRO_FEAT_SHELL: prefix = "SHELL_"; break;
    case PRO_FEAT_IMPORT: prefix = "IMPORT_"; break;
    case PRO_FEAT_GEN_MERGE: prefix = IsWholePartMirrorTree(f.tree.get()) ? "MIRROR_" : "MERGE_"; break;
    default: prefix = "FEATURE_"; break;
    }
    for (int n = 1;; ++n) {
        std::u16string name = Wide(prefix + std::to_string(n));
        bool taken = false;
        for (const auto& g : m.features)
            if (g.get() != &f && g->name == name) taken = true;
        if (!taken) return name;
    }
}

// Host name rules: at most 31 units, no '.', not empty.
ProError CheckItemName(const std::u16string& name) {
    if (name.empty()) return PRO_TK_BAD_INPUTS;
    if (name.size() > PRO_NAME_SIZE - 1) return PRO_TK_NO_CHANGE_OR_TOO_LONG;
    if (name.find(u'.') != std::u16string::npos) return PRO_TK_INVALID_NAME;
    return PRO_TK_NO_ERROR;
}

namespace {

void AddError(ProErrorlist* errors, int elemId, ProError status) {
    if (!errors || errors->error_number >= PRO_MAX_FEATURE_ERRORS) return;
    errors->error_list[errors->error_number++] = ProItemerror{elemId, 0, status};
}

bool HasOption(int* options, int value) {
    if (!options) return false;
    for (int i = 0, n = ArraySize(options); i < n; ++i)
        if (options[i] == value) return true;
    return false;
}

ProElementHandle* AddChild(ProElementHandle* parent, int elemId) {
    ProElementHandle* e = new ProElementHandle;
    e->elemId = elemId;
    e->parent = parent;
    parent->children.push_back(e);
    return e;
}

// What the host adds to a tree: the sketcher element holding the section, the revolve's default angles.
void CompleteTree(Model& m, Feature& f, const ProSectionHandle* sketched) {
    ProElementHandle* root = f.tree.get();
    ProElementHandle* sec = FindChild(root, PRO_E_STD_SECTION);
    if (sketched) {
        if (!sec) sec = AddChild(root, PRO_E_STD_SECTION);
        ProElementHandle* sk = FindChild(sec, PRO_E_SKETCHER);
        if (!sk) sk = AddChild(sec, PRO_E_SKETCHER);
        sk->kind = ValueKind::Special;
        sk->section = std::make_shared<ProSectionHandle>(*sketched);
    } else if (sec && !FindChild(sec, PRO_E_SKETCHER)) {
        ProElementHandle* plane = FindPath(root, {PRO_E_STD_SECTION, PRO_E_STD_SEC_SETUP_PLANE, PRO_E_STD_SEC_PLANE});
        geom::Frame fr;
        if (plane && plane->kind == ValueKind::Reference && PlaneOfRef(m, plane->ref, fr)) {
            int view = 1;
            IntAt(root, {PRO_E_STD_SECTION, PRO_E_STD_SEC_SETUP_PLANE, PRO_E_STD_SEC_PLANE_VIEW_DIR}, view);
            if (view == -1) {
                fr.z = fr.z * -1.0;
                fr.x = fr.x * -1.0;
            }
            ProElementHandle* sk = AddChild(sec, PRO_E_SKETCHER);
            sk->kind = ValueKind::Special;
            sk->section = NewSection(fr);
            sk->section->epsilon = m.unit == "in" ? 1e-6 / 25.4 : 1e-6;
        }
    }
    CompleteSweepTree(m, f);
    if (f.form == PRO_REVOLVE && !FindChild(root, PRO_E_REV_ANGLE)) {
        ProElementHandle* ang = AddChild(root, PRO_E_REV_ANGLE);
        ProElementHandle* from = AddChild(ang, PRO_E_REV_ANGLE_FROM);
        ProElementHandle* ft = AddChild(from, PRO_E_REV_ANGLE_FROM_TYPE);
        ft->kind = ValueKind::Int;
        ft->i = PRO_REV_ANG_FROM_NONE;
        ProElementHandle* to = AddChild(ang, PRO_E_REV_ANGLE_TO);
        ProElementHandle* tt = AddChild(to, PRO_E_REV_ANGLE_TO_TYPE);
        tt->kind = ValueKind::Int;
        tt->i = PRO_REV_ANG_TO_VALUE;
        ProElementHandle* tv = AddChild(to, PRO_E_REV_ANGLE_TO_VAL);
        tv->kind = ValueKind::Double;
        tv->d = 360;
    }
}

int TypeOfTree(ProElementHandle* tree, int& form) {
    form = 0;
    IntAt(tree, {PRO_E_FEATURE_FORM}, form);
    int type = 0;
    if (IntAt(tree, {PRO_E_FEATURE_TYPE}, type)) return type;
    if (form == PRO_REVOLVE || form == PRO_SWEEP) {
        int rm = 0;
        return IntAt(tree, {PRO_E_REMOVE_MATERIAL}, rm) && rm == PRO_REV_MATERIAL_REMOVE ? PRO_FEAT_CUT
                                                                                          : PRO_FEAT_PROTRUSION;
    }
    return 0;
}

Model* ModelOfSelection(ProSelection s) {
    if (!s) return nullptr;
    return IsLiveModel(s->item.owner) ? s->item.owner : nullptr;
}

// Structural checks a host makes before it accepts a tree; geometry failures come later (status 6).
ProError CheckTree(Feature& f, bool incomplete, ProErrorlist* errors) {
    if (f.type == 0) {
        AddError(errors, PRO_E_FEATURE_TYPE, PRO_TK_BAD_INPUTS);
        return PRO_TK_GENERAL_ERROR;
    }
    if (f.type == PRO_FEAT_CHAMFER) return CheckChamferTree(f, errors);
    bool sketchedKind = f.type == PRO_FEAT_CURVE ||
                        ((f.type == PRO_FEAT_PROTRUSION || f.type == PRO_FEAT_CUT) &&
                         (f.form == PRO_EXTRUDE || f.form == PRO_REVOLVE));
    if (!sketchedKind || incomplete) return PRO_TK_NO_ERROR;
    ProSectionHandle* sec = SectionOfTree(f.tree.get());
    if (!sec && f.form == PRO_REVOLVE && FindPath(f.tree.get(), {PRO_E_STD_SECTION, PRO_E_SEC_USE_SKETCH}))
        return PRO_TK_NO_ERROR;
    if (!sec) {
        AddError(errors, PRO_E_STD_SECTION, PRO_TK_BAD_INPUTS);
        return PRO_TK_GENERAL_ERROR;
    }
    if (f.type == PRO_FEAT_CURVE) return PRO_TK_NO_ERROR;
    geom::ProfileInfo info;
    geom::Status st = geom::AnalyseSection(ToGeomSection(*sec), info);
    bool openCut = f.type == PRO_FEAT_CUT && f.form == PRO_EXTRUDE && info.openChains > 0;
    if (!st || (info.faces == 0 && !openCut) || (info.openChains > 0 && !openCut)) {
        AddError(errors, PRO_E_STD_SECTION, PRO_TK_BAD_INPUTS);
        return PRO_TK_GENERAL_ERROR;
    }
    return PRO_TK_NO_ERROR;
}

ProError Create(ProSelection model, ProElement tree, int* options, const ProSectionHandle* sketched,
                int sourceSketch, ProFeature* feature, ProErrorlist* errors) {
    if (errors) errors->error_number = 0;
    Model* m = ModelOfSelection(model);
    if (!m || !tree || !feature) return PRO_TK_BAD_INPUTS;
    auto f = std::make_unique<Feature>();
    f->tree.reset(CloneTree(tree, true));
    f->type = TypeOfTree(f->tree.get(), f->form);
    f->incomplete = HasOption(options, PRO_FEAT_CR_INCOMPLETE_FEAT);
    f->sourceSketch = sourceSketch;
    CompleteTree(*m, *f, sketched);
    ProError st = CheckTree(*f, f->incomplete, errors);
    if (st != PRO_TK_NO_ERROR) return st;
    f->id = m->NewId();
    f->name = DefaultFeatureName(*m, *f);
    ProElementHandle* nameEl = FindChild(f->tree.get(), PRO_E_STD_FEATURE_NAME);
    if (nameEl && nameEl->kind == ValueKind::Wstring && CheckItemName(nameEl->s) == PRO_TK_NO_ERROR) {
        bool taken = false;
        for (const auto& g : m->features)
            if (g->name == nameEl->s) taken = true;
        if (!taken) f->name = nameEl->s;
    }
    m->features.push_back(std::move(f));
    Feature& nf = *m->features.back();
    Regenerate(*m, m->features.size() - 1);
    if (nf.status == PRO_FEAT_UNREGENERATED) AddError(errors, PRO_E_FEATURE_TREE, PRO_TK_GENERAL_ERROR);
    feature->type = PRO_FEATURE;
    feature->id = nf.id;
    feature->owner = ToMdl(m);
    return PRO_TK_NO_ERROR;
}

Feature* FeatureOf(ProFeature* feature, Model** model = nullptr) {
    if (!feature) return nullptr;
    Model* m = ToModel(feature->owner);
    if (!m) return nullptr;
    if (model) *model = m;
    return m->FindFeature(feature->id);
}

}  // namespace

namespace tk {

ProError ProFeatureWithoptionsCreate(ProSelection model, ProElement tree, int* options, int, ProFeature* feature,
                                     ProErrorlist* errors) {
    return Create(model, tree, options, nullptr, 0, feature, errors);
}

// The section comes from the selected sketch feature; the tree's own section compound stays empty.
ProError ProFeatureSketchedWithOptionsCreate(ProSelection model, ProElement tree, int* options,
                                             ProSelection* sections, int, ProFeature* feature, ProErrorlist* errors) {
    if (errors) errors->error_number = 0;
    Model* m = ModelOfSelection(model);
    if (!m || !sections || !sections[0] || !tree) return PRO_TK_BAD_INPUTS;
    const ItemRef& r = sections[0]->item;
    Feature* sk = r.type == PRO_FEATURE && r.owner == m ? m->FindFeature(r.id) : nullptr;
    ProSectionHandle* sec = sk ? SectionOfTree(sk->tree.get()) : nullptr;
    if (!sk || sk->type != PRO_FEAT_CURVE || !sec) {
        AddError(errors, PRO_E_STD_SECTION, PRO_TK_BAD_INPUTS);
        return PRO_TK_GENERAL_ERROR;
    }
    return Create(model, tree, options, sec, sk->id, feature, errors);
}

ProError ProFeatureWithoptionsRedefine(ProAsmcomppath*, ProFeature* feature, ProElement tree, int* options, int,
                                       ProErrorlist* errors) {
    if (errors) errors->error_number = 0;
    Model* m = nullptr;
    Feature* f = FeatureOf(feature, &m);
    if (!f || !tree) return PRO_TK_BAD_INPUTS;
    if (f->fixedDatum || f->patternLeader) return PRO_TK_BAD_CONTEXT;  // a member is changed through its leader
    Feature trial;
    trial.tree.reset(CloneTree(tree, true));
    trial.type = TypeOfTree(trial.tree.get(), trial.form);
    if (trial.type == 0) trial.type = f->type;
    trial.form = trial.form ? trial.form : f->form;
    bool incomplete = HasOption(options, PRO_FEAT_CR_INCOMPLETE_FEAT);
    CompleteTree(*m, trial, nullptr);
    ProError st = CheckTree(trial, incomplete, errors);
    if (st != PRO_TK_NO_ERROR) return st;
    f->tree = std::move(trial.tree);
    f->type = trial.type;
    f->form = trial.form;
    f->incomplete = incomplete;
    Regenerate(*m, m->IndexOf(f->id));
    if (f->status == PRO_FEAT_UNREGENERATED) {
        AddError(errors, PRO_E_FEATURE_TREE, PRO_TK_GENERAL_ERROR);
        return PRO_TK_GENERAL_ERROR;
    }
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureElemtreeExtract(ProFeature* feature, ProAsmcomppath*, int, ProElement* tree) {
    Feature* f = FeatureOf(feature);
    if (!f || !tree) return PRO_TK_BAD_INPUTS;
    if (!f->tree) return PRO_TK_E_NOT_FOUND;
    *tree = CloneTree(f->tree.get(), false);  // the section stays the feature's live section
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureElemtreeFree(ProFeature*, ProElement tree) {
    if (!tree) return PRO_TK_BAD_INPUTS;
    ProElement t = tree;
    return tk::ProElementFree(&t);
}

static ProError DeleteIds(ProSolid solid, const std::vector<int>& ids) {
    Model* m = ToModel(solid);
    if (!m || ids.empty()) return PRO_TK_BAD_INPUTS;
    size_t first = m->features.size();
    std::vector<int> all;
    for (int id : ids) {
        int k = m->IndexOf(id);
        if (k < 0) return PRO_TK_E_NOT_FOUND;
        if (m->features[k]->fixedDatum) return PRO_TK_BAD_CONTEXT;
        all.push_back(id);
        for (int member : m->features[k]->patternMembers) all.push_back(member);  // a pattern goes with its leader
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (int id : all) {
        int k = m->IndexOf(id);
        first = std::min(first, static_cast<size_t>(k));
        m->features.erase(m->features.begin() + k);
    }
    for (auto& f : m->features) {  // a member deleted alone leaves its pattern
        auto& members = f->patternMembers;
        const size_t had = members.size();
        members.erase(std::remove_if(members.begin(), members.end(), [&](int id) { return m->IndexOf(id) < 0; }),
                      members.end());
        if (had && members.empty()) f->patternTree.reset();
    }
    m->modified = true;
    Regenerate(*m, first);
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureWithoptionsDelete(ProSolid solid, int* featIds, int*, int) {
    if (!featIds) return PRO_TK_BAD_INPUTS;
    int n = ArraySize(featIds);
    if (n == 0) n = 1;  // a plain one-element id table
    return DeleteIds(solid, std::vector<int>(featIds, featIds + n));
}

ProError ProFeatureDelete(ProSolid solid, int* featIds, int count, int*, int) {
    if (!featIds || count <= 0) return PRO_TK_BAD_INPUTS;
    return DeleteIds(solid, std::vector<int>(featIds, featIds + count));
}

static ProError SetSuppressed(ProSolid solid, int* featIds, bool suppressed) {
    Model* m = ToModel(solid);
    if (!m || !featIds) return PRO_TK_BAD_INPUTS;
    int n = std::max(ArraySize(featIds), 1);
    size_t first = m->features.size();
    for (int i = 0; i < n; ++i) {
        int k = m->IndexOf(featIds[i]);
        if (k < 0) return PRO_TK_E_NOT_FOUND;
        m->features[k]->suppressed = suppressed;
        first = std::min(first, static_cast<size_t>(k));
    }
    Regenerate(*m, first);
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureWithoptionsSuppress(ProSolid solid, int* featIds, int*, int) {
    return SetSuppressed(solid, featIds, true);
}

ProError ProFeatureWithoptionsResume(ProSolid solid, int* featIds, int*, int) {
    return SetSuppressed(solid, featIds, false);
}

ProError ProFeatureInit(ProSolid solid, int featId, ProFeature* feature) {
    Model* m = ToModel(solid);
    if (!m || !feature) return PRO_TK_BAD_INPUTS;
    if (!m->FindFeature(featId)) return PRO_TK_E_NOT_FOUND;
    *feature = ProFeature{PRO_FEATURE, featId, solid};
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureTypeGet(ProFeature* feature, int* type) {
    Feature* f = FeatureOf(feature);
    if (!f || !type) return PRO_TK_BAD_INPUTS;
    *type = f->type;
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureStatusGet(ProFeature* feature, int* status) {
    Feature* f = FeatureOf(feature);
    if (!f || !status) return PRO_TK_BAD_INPUTS;
    *status = f->status;
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureVisibilityGet(ProFeature* feature, ProBoolean* visible) {
    Feature* f = FeatureOf(feature);
    if (!f || !visible) return PRO_TK_BAD_INPUTS;
    *visible = PRO_B_TRUE;
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureGeomitemVisit(ProFeature* feature, ProType type, ProGeomitemAction action, ProGeomitemFilter filter,
                                 ProAppData data) {
    Model* m = nullptr;
    Feature* f = FeatureOf(feature, &m);
    if (!f || !action) return PRO_TK_BAD_INPUTS;
    std::vector<int> ids;
    for (const Datum& d : f->datums)
        if (d.itemType == type) ids.push_back(d.itemId);
    std::vector<int> all;
    if (type == PRO_SURFACE) all = f->shape.Faces();
    else if (type == PRO_EDGE) all = f->shape.Edges();
    else if (type == PRO_CURVE) all = f->shape.Curves();
    else if (type == PRO_QUILT)
        for (const geom::Body& q : f->shape.Quilts()) all.push_back(q.id);
    for (int id : all)
        if (f->shape.FeatureOf(id) == f->id) ids.push_back(id);
    for (int id : ids) {
        ProGeomitem item{type, id, ToMdl(m)};
        if (filter && filter(&item, data) != PRO_TK_NO_ERROR) continue;
        ProError st = action(&item, PRO_TK_NO_ERROR, data);
        if (st != PRO_TK_NO_ERROR) return st;
    }
    return ids.empty() ? PRO_TK_E_NOT_FOUND : PRO_TK_NO_ERROR;
}

ProError ProFeatureSectionCopy(ProFeature* feature, int, ProSection* section) {
    Feature* f = FeatureOf(feature);
    if (!f || !section) return PRO_TK_BAD_INPUTS;
    ProSectionHandle* s = SectionOfTree(f->tree.get());
    if (!s) return PRO_TK_E_NOT_FOUND;
    *section = new ProSectionHandle(*s);
    return PRO_TK_NO_ERROR;
}

ProError ProSolidFeatVisit(ProSolid solid, ProFeatureVisitAction action, ProFeatureFilterAction filter,
                           ProAppData data) {
    Model* m = ToModel(solid);
    if (!m || !action) return PRO_TK_BAD_INPUTS;
    std::vector<int> ids;
    for (const auto& f : m->features) ids.push_back(f->id);
    for (int id : ids) {
        ProFeature feat{PRO_FEATURE, id, solid};
        if (filter && filter(&feat, data) != PRO_TK_NO_ERROR) continue;
        ProError st = action(&feat, PRO_TK_NO_ERROR, data);
        if (st != PRO_TK_NO_ERROR) return st;
    }
    return PRO_TK_NO_ERROR;
}

// Flag 16 forces every feature; otherwise unregenerated features, and features whose dimensions changed, are
// evaluated again from the first of them. Relations that cannot run fail the regeneration (-1).
ProError ProSolidRegenerate(ProSolid solid, int flags) {
    Model* m = ToModel(solid);
    if (!m) return PRO_TK_BAD_INPUTS;
    size_t from = m->features.size();
    if (flags & PRO_REGEN_FORCE_REGEN) from = 0;
    for (size_t i = 0; i < m->features.size() && i < from; ++i)
        if (m->features[i]->status == PRO_FEAT_UNREGENERATED) from = i;
    Regenerate(*m, from);
    if (!m->relationError.empty()) return PRO_TK_GENERAL_ERROR;
    for (const auto& f : m->features)
        if (f->status == PRO_FEAT_UNREGENERATED) return PRO_TK_GENERAL_ERROR;
    return PRO_TK_NO_ERROR;
}

ProError ProSolidFailedfeaturesList(ProSolid solid, int** failed, int** children) {
    Model* m = ToModel(solid);
    if (!m || !failed) return PRO_TK_BAD_INPUTS;
    std::vector<int> ids;
    for (const auto& f : m->features)
        if (f->status == PRO_FEAT_UNREGENERATED) ids.push_back(f->id);
    *failed = MakeArray(ids);
    if (children) *children = MakeArray(std::vector<int>());
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
