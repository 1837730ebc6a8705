/*
 * Turns JSON references to axes, planes, points, curves, edges and faces into typed records, and
 * reduces an axis reference to a direction with an optional point. Each parser picks a form from
 * the JSON type and, for objects, from marker members; edge and face selectors are shared by the
 * axis, plane and curve parsers. Results are built in a local record and copied to the output only
 * on success, and most refusals add a warning under the caller's label. Ids are looked up in the
 * document's indexes, which must be filled beforehand, and custom datum ids through one shared
 * hook table.
 */
#include "common/ref_parse.h"

#include <algorithm>
#include <cmath>

#include "common/engine_log.h"
#include "common/sketch_geom.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "platform/math_constants.h"

namespace zelto {
namespace {

using nlohmann::json;
// Not owned and not copied: the table must outlive later parsing. While it is null, custom axis
// and point ids are treated as unknown.
const CustomDatumLookupHooks* g_hooks = nullptr;

// A missing member and one of another type both come back as "", so callers cannot tell them
// apart.
std::string StringMember(const json& obj, const char* key) {
    const json* v = V2FindMember(obj, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// False covers both an absent and an unreadable member; out is written only on success.
bool ReadPointMember(V2Document& doc, const json& obj, const char* key, Vec3& out) {
    const json* v = V2FindMember(obj, key);
    if (!v) return false;
    double p[3];
    if (!ReadPoint3(doc, *v, p)) return false;
    out = {p[0], p[1], p[2]};
    return true;
}

// Takes no document because a direction has no length unit to convert.
bool ReadDirectionMember(const json& obj, const char* key, Vec3& out) {
    const json* v = V2FindMember(obj, key);
    if (!v) return false;
    double d[3];
    if (!ReadUnitDirection3(*v, d)) return false;
    out = {d[0], d[1], d[2]};
    return true;
}

// Selector scalars are plain numbers only; an expression or any other value counts as absent.
bool ReadPlainNumber(const json& obj, const char* key, double factor, double& out) {
    const json* v = V2FindMember(obj, key);
    if (!v || !v->is_number()) return false;
    out = v->get<double>() * factor;
    return true;
}

double Distance(const Vec3& a, const Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

void Warn(V2Document& doc, const std::string& label, const std::string& text) { AddV2Warning(doc, label + text); }

// An arc or circle whose locating point contradicts its centre and radius: the point is replaced or dropped,
// and an arc length that does not fit its chord is dropped from scoring.
void CheckCircleLocators(V2Document& doc, TopoEdgeSelector& s, const std::string& label) {
    // Written as !(radius > 0) so that a NaN radius is turned away along with zero and negative
    // ones; the division by the radius below relies on this.
    if ((s.type != "arc" && s.type != "circle") || !s.hasCenter || !s.hasRadius || !(s.radius > 0)) return;
    // One percent of the radius, but at least 0.02: a radius of 50 allows 0.5, a radius of 1
    // allows 0.02.
    const double tol = std::max(0.01 * s.radius, 0.02);
    auto offCircle = [&](const Vec3& p) { return std::fabs(Distance(p, s.center) - s.radius); };
    if (s.hasMidPt) {
        const double dev = offCircle(s.midPt);
        if (dev > tol) {
            const char* outcome;
            if (s.hasStartPt && offCircle(s.startPt) <= tol) {
                // An endpoint on the circle still locates the edge, so hasMidPt stays set; the
                // start point is preferred over the end point.
                s.midPt = s.startPt;
                outcome = "改用落在圆上的端点";
            } else if (s.hasEndPt && offCircle(s.endPt) <= tol) {
                s.midPt = s.endPt;
                outcome = "改用落在圆上的端点";
            } else {
                s.hasMidPt = false;
                outcome = "端点也不在圆上，按圆心+半径+支撑面法向取圆周点";
            }
            Warn(
                doc, label,
                StringPrintf(
                    "：%s 边的 midPt 离圆周 %.6gmm（半径 %.6gmm）—— 中点必须在圆上，这个值与圆心/半径矛盾，不拿它当定位点；%s",
                    s.type.c_str(), dev, s.radius, outcome));
        }
    }
    // The chord is trusted as a measure only when both endpoints lie on the circle; otherwise the
    // length is left as it is.
    if (s.type == "arc" && s.hasLength && s.hasStartPt && s.hasEndPt && offCircle(s.startPt) <= tol &&
        offCircle(s.endPt) <= tol) {
        const double chord = Distance(s.startPt, s.endPt);
        // An arc of length L on radius r sweeps L / r and has the chord 2r·sin(sweep / 2). With r
        // = 10 and L = 15.708 the sweep is 1.5708 and the chord 14.142, which matches endpoints
        // (10,0) and (0,10) about the origin. The sweep is capped at a full turn.
        const double sweep = std::min(s.length / s.radius, 2 * kPi);
        const double expected = std::fabs(2 * s.radius * std::sin(sweep / 2));
        // The first test is needed because of the cap: a length of several turns would yield a
        // chord near 0 and so agree with endpoints that coincide.
        if (s.length > 2 * kPi * s.radius + tol || std::fabs(expected - chord) > tol) {
            // Only the flag is cleared; s.length keeps its value, which the warning still prints.
            s.hasLength = false;
            Warn(
                doc, label,
                StringPrintf(
                    "：arc 边 length=%.6gmm 与端点弦长 %.6gmm、半径 %.6gmm 对不上（按弧长应有弦长 %.6gmm）—— 不参与打分",
                    s.length, chord, s.radius, expected));
        }
    }
}

// Makes sure the selector has one locating point, trying in order the given one, the average of
// the endpoints, and a point on the circle built from centre, radius and plane normal. False means
// none of these could be had.
bool DeriveMidPoint(TopoEdgeSelector& s) {
    if (s.hasMidPt) return true;
    if (s.hasStartPt && s.hasEndPt) {
        for (int i = 0; i < 3; ++i) s.midPt[i] = (s.startPt[i] + s.endPt[i]) / 2;
        s.hasMidPt = true;
        return true;
    }
    if (s.hasCenter && s.hasRadius && s.hasSupportPlaneNormal) {
        const Vec3& n = s.supportPlaneNormal;
        // Picks a helper axis that is not nearly parallel to the normal: X normally, Y when the
        // normal lies within about 26 degrees of X. Their cross product would otherwise be close
        // to zero.
        const double a[3] = {std::fabs(n[0]) > 0.9 ? 0.0 : 1.0, std::fabs(n[0]) > 0.9 ? 1.0 : 0.0, 0.0};
        // Helper cross normal lies in the circle's plane, so centre plus radius times its unit
        // vector is on the circle. For normal (0,0,1), centre at the origin and radius 5, u is
        // (0,-1,0) and the point (0,-5,0).
        double u[3] = {a[1] * n[2] - a[2] * n[1], a[2] * n[0] - a[0] * n[2], a[0] * n[1] - a[1] * n[0]};
        if (NormalizeVec3(u)) {
            for (int i = 0; i < 3; ++i) s.midPt[i] = s.center[i] + s.radius * u[i];
            s.hasMidPt = true;
            return true;
        }
    }
    return false;
}

}  // namespace

// Replaces the table for all later parsing; passing null turns custom id lookups off.
void SetCustomDatumLookupHooks(const CustomDatumLookupHooks* hooks) { g_hooks = hooks; }

// On success hasMidPt is set in the result, whether the point was given or derived. Type and
// parent are optional here and come back empty when absent.
bool ParseTopoEdgeSelector(V2Document& doc, const json& value, TopoEdgeSelector* out, const std::string& label) {
    if (!out || !value.is_object()) return false;
    const double f = doc.lengthToMm;
    TopoEdgeSelector s;
    s.type = StringMember(value, "type");
    s.parent = StringMember(value, "parent");
    s.hasMidPt = ReadPointMember(doc, value, "midPt", s.midPt);
    // The short name is tried when the long one is absent or unreadable, so startPt wins when both
    // can be read.
    s.hasStartPt = ReadPointMember(doc, value, "startPt", s.startPt) || ReadPointMember(doc, value, "start", s.startPt);
    s.hasEndPt = ReadPointMember(doc, value, "endPt", s.endPt) || ReadPointMember(doc, value, "end", s.endPt);
    s.hasCenter = ReadPointMember(doc, value, "center", s.center);
    s.hasDirection = ReadDirectionMember(value, "direction", s.direction);
    s.hasSupportPlaneNormal = ReadDirectionMember(value, "supportPlaneNormal", s.supportPlaneNormal);
    s.hasAxisDir = ReadDirectionMember(value, "axisDir", s.axisDir);
    s.hasRadius = ReadPlainNumber(value, "radius", f, s.radius);
    s.hasLength = ReadPlainNumber(value, "length", f, s.length);
    // Must run before DeriveMidPoint, because it can clear hasMidPt. In the reverse order a
    // selector could be marked valid after losing its only locating point.
    CheckCircleLocators(doc, s, label);
    if (!DeriveMidPoint(s)) {
        Warn(
            doc, label,
            "：边选择器一个定位点都给不出（midPt / startPt+endPt / 圆心+半径+支撑面法向 都没有）—— 放弃这条引用。硬拾等于在整个实体里随便挑一条，比失败更糟");
        return false;
    }
    s.valid = true;
    *out = s;
    return true;
}

// Needs both a point on the face and a normal; the remaining measures are optional and each has
// its own flag, except type and parent, which are simply empty when absent.
bool ParseTopoFaceSelector(V2Document& doc, const json& value, TopoFaceSelector* out, const std::string& label) {
    if (!out || !value.is_object()) return false;
    const double f = doc.lengthToMm;
    TopoFaceSelector s;
    s.type = StringMember(value, "type");
    s.parent = StringMember(value, "parent");
    if (!ReadPointMember(doc, value, "pointOnFace", s.pointOnFace)) {
        Warn(doc, label,
             "：面选择器缺 pointOnFace（DSL §1.2.4 必填）—— 没有它就只能靠法向找，同一特征上所有平行面都会命中");
        return false;
    }
    if (!ReadDirectionMember(value, "normal", s.normal)) {
        Warn(doc, label, "：面选择器缺 normal（DSL §1.2.4 必填）—— 放弃这条引用");
        return false;
    }
    // An area scales with the square of the length factor: at 25.4 mm per unit, an area of 2
    // becomes 2 × 645.16 = 1290.32.
    s.hasArea = ReadPlainNumber(value, "area", f * f, s.area);
    s.hasRadius = ReadPlainNumber(value, "radius", f, s.radius);
    s.hasMajorRadius = ReadPlainNumber(value, "majorRadius", f, s.majorRadius);
    s.hasMinorRadius = ReadPlainNumber(value, "minorRadius", f, s.minorRadius);
    s.hasSemiAngle = ReadPlainNumber(value, "semiAngle", doc.angleToDeg, s.semiAngle);
    s.hasAxisDir = ReadDirectionMember(value, "axisDir", s.axisDir);
    s.valid = true;
    *out = s;
    return true;
}

// A string is tried as a base axis name, then as a sketch entity id, then as a custom axis id, and
// the first match decides. An entity whose id equals a base axis name therefore cannot be reached
// by this route.
bool ParseAxisRef(V2Document& doc, const json& value, AxisRef* out, const std::string& label) {
    if (!out) return false;
    AxisRef r;
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (s == "x_axis" || s == "y_axis" || s == "z_axis") {
            r.kind = s == "x_axis" ? kAxisRefX : s == "y_axis" ? kAxisRefY : kAxisRefZ;
            r.direction = {s == "x_axis" ? 1.0 : 0.0, s == "y_axis" ? 1.0 : 0.0, s == "z_axis" ? 1.0 : 0.0};
            *out = r;
            return true;
        }
        auto entity = doc.entityById.find(s);
        // An index entry without a sketch or entity pointer counts as no match, and the search
        // goes on to the custom axis hook.
        if (entity != doc.entityById.end() && entity->second.sketch && entity->second.entity) {
            std::string reason;
            // Once the id has matched an entity, failure to get an axis from it ends the parse;
            // the custom axis hook is not tried. The reason text goes into the warning.
            if (!SketchEntityAxis(doc, *entity->second.sketch, *entity->second.entity, r.origin, r.direction,
                                  &r.hasEndPoint, &r.endPoint, &reason)) {
                Warn(doc, label,
                     StringPrintf("：草图图元 id \"%s\" 不能作为 AxisRef —— %s", s.c_str(), reason.c_str()));
                return false;
            }
            r.kind = kAxisRefSketchGeometry;
            r.sketchId = NodeId(*entity->second.sketch);
            r.geomId = s;
            *out = r;
            return true;
        }
        // The hook writes straight into the local record. If it returns false, whatever it wrote
        // is discarded with that record.
        if (g_hooks && g_hooks->customAxis && g_hooks->customAxis(s, r.origin.data(), r.direction.data())) {
            r.kind = kAxisRefAxisLine;
            *out = r;
            return true;
        }
        Warn(
            doc, label,
            StringPrintf(
                "：AxisRef 是字符串但不是三个基准轴字面量之一，也不是草图 geometry id 或已建档的 customAxis id（\"%s\"）",
                s.c_str()));
        return false;
    }
    if (value.is_array()) {
        double d[3];
        if (!ReadUnitDirection3(value, d)) {
            Warn(doc, label, "：AxisRef 是数组但不是可用的三维方向（零向量或长度不足）");
            return false;
        }
        // An array carries a direction only, so the origin is not filled in and must not be used
        // for this kind.
        r.kind = kAxisRefDirection;
        r.direction = {d[0], d[1], d[2]};
        *out = r;
        return true;
    }
    if (value.is_object()) {
        // Any object not marked as an axisLine is read as an edge selector, so this test has to
        // come first.
        if (StringMember(value, "kind") == "axisLine") {
            if (!ReadPointMember(doc, value, "origin", r.origin) ||
                !ReadDirectionMember(value, "direction", r.direction)) {
                Warn(doc, label, "：axisLine 缺 origin 或 direction");
                return false;
            }
            r.kind = kAxisRefAxisLine;
            *out = r;
            return true;
        }
        // No warning is added here because the selector parser has already given one for an object
        // it refuses.
        if (!ParseTopoEdgeSelector(doc, value, &r.edge, label)) return false;
        r.kind = kAxisRefTopoEdge;
        *out = r;
        return true;
    }
    // Numbers, booleans and null are refused without a warning, so telling the user is up to the
    // caller.
    return false;
}

// Strings are matched against the three base plane names only, with no id lookup; an object is
// read as a face selector, which does its own warning.
bool ParsePlaneRef(V2Document& doc, const json& value, PlaneRef* out, const std::string& label) {
    if (!out) return false;
    PlaneRef r;
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (s == "xoy_plane") r.kind = kPlaneRefXoy;
        else if (s == "yoz_plane") r.kind = kPlaneRefYoz;
        else if (s == "zox_plane") r.kind = kPlaneRefZox;
        else {
            Warn(
                doc, label,
                StringPrintf(
                    "：PlaneRef 是字符串但不是三个基准面字面量之一（\"%s\"）—— DSL §1.2.1 只定义了 xoy_plane / yoz_plane / zox_plane",
                    s.c_str()));
            return false;
        }
        *out = r;
        return true;
    }
    if (value.is_object()) {
        if (!ParseTopoFaceSelector(doc, value, &r.face, label)) return false;
        r.kind = kPlaneRefTopoFace;
        *out = r;
        return true;
    }
    return false;
}

// Both a coordinate array and a custom point id end up as kPointRefModel, so the result does not
// show which of the two was given.
bool ParsePointRef(V2Document& doc, const json& value, PointRef* out, const std::string& label) {
    if (!out) return false;
    PointRef r;
    if (value.is_array()) {
        double p[3];
        if (!ReadPoint3(doc, value, p)) {
            Warn(doc, label, "：PointRef 是数组但不是三个数");
            return false;
        }
        r.kind = kPointRefModel;
        r.position = {p[0], p[1], p[2]};
        *out = r;
        return true;
    }
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (g_hooks && g_hooks->customPoint && g_hooks->customPoint(s, r.position.data())) {
            r.kind = kPointRefModel;
            *out = r;
            return true;
        }
        Warn(doc, label,
             StringPrintf("：PointRef 是字符串 \"%s\"，但不是已建档的 customPoint id（形式四，§1.2.9）", s.c_str()));
        return false;
    }
    if (value.is_object()) {
        if (StringMember(value, "kind") == "sketchVertex") {
            r.sketch = StringMember(value, "sketch");
            r.geom = StringMember(value, "geom");
            std::string reason;
            // Only the geometry id goes into the lookup; r.sketch is carried along in the result
            // and is not compared with anything here.
            if (!ResolveHoleLocationVertex(doc, r.geom, r.position, &reason)) {
                Warn(doc, label, "：sketchVertex 解析失败 —— " + reason);
                return false;
            }
            r.kind = kPointRefSketchVertex;
            *out = r;
            return true;
        }
        // An object with neither marker falls through to the general warning at the end.
        if (StringMember(value, "topoType") == "vertex") {
            if (!ReadPointMember(doc, value, "position", r.position)) {
                Warn(doc, label, "：TopoVertex 缺 position");
                return false;
            }
            r.parent = StringMember(value, "parent");
            r.kind = kPointRefTopoVertex;
            *out = r;
            return true;
        }
    }
    Warn(doc, label, "：PointRef 四种形式（世界坐标/sketchVertex/TopoVertex/customPoint id）都对不上");
    return false;
}

bool ParseCurveRef(V2Document& doc, const json& value, CurveRef* out, const std::string& label) {
    if (!out) return false;
    CurveRef r;
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        // A string that is not a helix id is accepted as a whole sketch id without checking that
        // such a sketch exists, even when it is empty. The caller has to handle an unknown id.
        if (IsHelixNode(doc, s)) {
            r.kind = kCurveRefHelix;
            r.helix = s;
        } else {
            r.kind = kCurveRefWholeSketch;
            r.sketch = s;
        }
        *out = r;
        return true;
    }
    if (value.is_object()) {
        if (StringMember(value, "kind") == "sketchCurve") {
            r.sketch = StringMember(value, "sketch");
            r.geom = StringMember(value, "geom");
            if (r.sketch.empty() || r.geom.empty()) {
                Warn(doc, label, "：sketchCurve 缺 sketch 或 geom");
                return false;
            }
            r.kind = kCurveRefSketchCurve;
            *out = r;
            return true;
        }
        if (!ParseTopoEdgeSelector(doc, value, &r.edge, label)) return false;
        r.kind = kCurveRefTopoEdge;
        // The kind stays kCurveRefTopoEdge; the helix id is recorded in addition when the edge's
        // parent is a helix.
        if (IsHelixNode(doc, r.edge.parent)) r.helix = r.edge.parent;
        *out = r;
        return true;
    }
    Warn(
        doc, label,
        StringPrintf(
            "：不是 CurveRef 的任一形态（整条草图 id / {kind:\"sketchCurve\",sketch,geom} / TopoEdge / 螺旋线 id，DSL §1.2.8），实际是 %s",
            value.type_name()));
    return false;
}

bool IsHelixNode(const V2Document& doc, const std::string& id) {
    if (id.empty()) return false;
    // An unknown id, or an index entry with a null node, gives false rather than an error.
    auto it = doc.featureIndex.find(id);
    return it != doc.featureIndex.end() && it->second && NodeType(*it->second) == "helix";
}

// Has three outcomes: resolved, a bare direction, or unresolved. Both out and reason may be null,
// for a caller that only wants the outcome.
int ResolveAxisRef(V2Document& doc, const json& value, ResolvedAxis* out, const std::string& label,
                   std::string* reason) {
    ResolvedAxis scratch;
    // Works directly on the caller's record when there is one. Unlike the parsers above, this
    // overwrites *out on failure too, leaving it in its default state.
    ResolvedAxis& r = out ? *out : scratch;
    r = ResolvedAxis();
    // Resetting here keeps a point or edge type that was already filled in from leaking out with a
    // failed result.
    auto fail = [&](const char* why) {
        r = ResolvedAxis();
        if (reason) *reason = why;
        return kAxisUnresolved;
    };
    // Arrays return before any parsing, so their components are not checked here, no warning is
    // added and the record stays empty. The caller must read the direction from the JSON value
    // itself.
    if (value.is_array()) return kAxisBareDirection;
    AxisRef ref;
    if (!ParseAxisRef(doc, value, &ref, label))
        return fail(
            "不是可解析的 AxisRef（§1.2.2 四种形式：基准轴字面量 / TopoEdge / 草图 geometry 图元 id / customAxis 特征 id；具体原因见同批次 [v2] 告警）");
    r.kind = ref.kind;
    switch (ref.kind) {
        case kAxisRefX:
        case kAxisRefY:
        case kAxisRefZ:
            // The base axes pass through the model origin.
            r.hasPoint = true;
            r.point = {0, 0, 0};
            r.direction = ref.direction;
            break;
        case kAxisRefTopoEdge: {
            const TopoEdgeSelector& e = ref.edge;
            r.edgeType = e.type;
            Vec3 dir;
            // An explicit direction wins over axisDir. It is paired with a point on the edge
            // itself, so the axis runs along the edge.
            if (e.hasDirection) {
                dir = e.direction;
                if (e.hasMidPt) {
                    r.hasPoint = true;
                    r.point = e.midPt;
                } else if (e.hasStartPt) {
                    r.hasPoint = true;
                    r.point = e.startPt;
                }
            } else if (e.hasAxisDir) {
                dir = e.axisDir;
                r.directionFromAxisDir = true;
                // Only the centre is taken as the point here: on a circular edge the midpoint lies
                // on the rim, not on the axis. Without a centre the axis is still resolved, but
                // hasPoint stays false, so callers must test it.
                if (e.hasCenter) {
                    r.hasPoint = true;
                    r.point = e.center;
                }
            } else {
                AddV2Warning(
                    doc,
                    label +
                        "：TopoEdge 当轴用，但选择器里 direction 与 axisDir 都没有 —— 取不出轴向，放弃这条引用（不按端点/圆心去猜）");
                return fail("TopoEdge 既无 direction 也无 axisDir，取不出轴向");
            }
            // The point may already be set by now; fail clears it again.
            if (!NormalizeVec3(dir.data())) {
                AddV2Warning(doc, label + "：TopoEdge 的轴向是零向量 —— 放弃这条引用");
                return fail("TopoEdge 的轴向是零向量");
            }
            r.direction = dir;
            break;
        }
        case kAxisRefAxisLine:
            r.hasPoint = true;
            r.point = ref.origin;
            r.direction = ref.direction;
            // An inline axisLine object and a custom axis id both parse to this kind; the JSON
            // type of the value is what tells them apart.
            r.fromAxisLineObject = value.is_object();
            break;
        case kAxisRefDirection: r = ResolvedAxis(); return kAxisBareDirection;
        case kAxisRefSketchGeometry:
            r.hasPoint = true;
            r.point = ref.origin;
            r.direction = ref.direction;
            // The end point is meaningful only when this flag is set, so the two are passed on
            // together.
            r.hasEndPoint = ref.hasEndPoint;
            r.endPoint = ref.endPoint;
            break;
        default:
            return fail(
                "不是可解析的 AxisRef（§1.2.2 四种形式：基准轴字面量 / TopoEdge / 草图 geometry 图元 id / customAxis 特征 id；具体原因见同批次 [v2] 告警）");
    }
    return kAxisResolved;
}

}  // namespace zelto
