/*
 * Validates the constraints of a sketch node and counts the degrees of freedom they leave.
 * ValidateSketchConstraints first maps entity ids to types, then passes each element of the array
 * to CheckConstraint, which resolves its references, reads its value and finally applies the rules
 * tied to its name. The first failed check becomes the record's error, so an invalid constraint
 * still yields a record. IndexSketchGeometries takes those records afterwards, adds up the
 * freedoms of the entities and subtracts what each driving record removes. Names, arities and
 * value kinds come from one table.
 */
#include "common/sketch_constraint_check.h"

#include <map>
#include <set>

#include "common/pro_str.h"
#include "common/v2_numeric.h"

namespace zelto {

namespace {

using nlohmann::json;

struct NameInfo {
    const char* name;
    bool dimensional;
    int valueKind;  // 0 none, 1 length, 2 angle
    int minRefs;
    int maxRefs;
};

// A name added here passes the name and arity checks at once, but it has no reference rule or
// value range until ReferenceRuleViolation and ValueRangeViolation get a branch for it, and a
// geometric one counts as removing one degree of freedom.
const NameInfo kNames[] = {
    {"coincidence", false, 0, 2, 2}, {"concentric", false, 0, 2, 2},    {"tangency", false, 0, 2, 2},
    {"equal", false, 0, 2, 2},       {"symmetry", false, 0, 3, 3},      {"midPoint", false, 0, 3, 3},
    {"parallel", false, 0, 2, 2},    {"perpendicular", false, 0, 2, 2}, {"horizon", false, 0, 1, 2},
    {"vertical", false, 0, 1, 2},    {"fix", false, 0, 1, 1},           {"ppDist", true, 1, 2, 2},
    {"plDist", true, 1, 2, 2},       {"llDist", true, 1, 2, 2},         {"pphDist", true, 1, 2, 2},
    {"ppvDist", true, 1, 2, 2},      {"llAngle", true, 2, 2, 2},        {"lAngle", true, 2, 1, 1},
    {"radius", true, 1, 1, 1},       {"radiusX", true, 1, 1, 1},        {"radiusY", true, 1, 1, 1},
};

const NameInfo* FindName(const std::string& name) {
    for (const NameInfo& n : kNames)
        if (name == n.name) return &n;
    return nullptr;
}

// Indexed by the numeric value of SketchRefPart, None (0) to Knot (12), so the order must follow
// the enum. Unknown (13) has no entry, which is why the loop and the bounds test that use this
// table stop at Knot.
const char* const kPartNames[] = {"",       "curve",  "point",     "start",     "end",  "mid", "center",
                                  "focus1", "focus2", "majorAxis", "minorAxis", "ctrl", "knot"};

bool IsCurveType(const std::string& t) {
    return t == "line" || t == "arc" || t == "circle" || t == "ellipse" || t == "spline";
}

// This predicate and the next serve to refuse references: this one matches whatever is known not
// to be a line, the next whatever is known not to be a point. A reference of class Unknown matches
// neither and therefore passes the class rules.
bool IsPointOrCurve(const SketchConstraintRef& r) {
    return r.refClass == SketchRefClass::Point || r.refClass == SketchRefClass::Curve;
}
bool IsLineOrCurve(const SketchConstraintRef& r) {
    return r.refClass == SketchRefClass::Line || r.refClass == SketchRefClass::Curve;
}

int ControlPointCount(const json& geometry) {
    const json* cp = JsonFindMember(geometry, "controlPoints");
    return cp && cp->is_array() ? static_cast<int>(cp->size()) : 0;
}

// Degrees of freedom a valid, driving geometric constraint removes; -1 when the count cannot go on.
int GeometricReduction(const SketchConstraintRecord& r,
                       const std::map<std::string, std::pair<std::string, int>>& index) {
    const std::string& n = r.constraintName;
    if (n == "coincidence") {
        // Joining two points fixes both coordinates of one relative to the other, so 2; a point
        // held on a line or curve can still slide along it, so 1.
        const bool points = r.refs.size() == 2 && r.refs[0].refClass == SketchRefClass::Point &&
                            r.refs[1].refClass == SketchRefClass::Point;
        return points ? 2 : 1;
    }
    if (n == "concentric" || n == "symmetry" || n == "midPoint") return 2;
    if (n == "fix") {
        if (r.refs.empty()) return -1;
        const SketchConstraintRef& f = r.refs[0];
        // Fixing a named point, such as a line's start, takes its two coordinates. Without a part
        // the whole entity is fixed and loses everything it contributed: 4 for a line, 10 for a
        // spline with 5 control points.
        if (f.part != SketchRefPart::None && f.refClass == SketchRefClass::Point) return 2;
        auto it = index.find(f.geom);
        const int count = it != index.end() ? it->second.second : 0;
        bool ok = true;
        const int dof = EntityDegreesOfFreedom(f.geomType, count, ok);
        return ok ? dof : -1;
    }
    return 1;
}

}  // namespace

bool IsDimensionalConstraint(const std::string& name) {
    const NameInfo* n = FindName(name);
    return n && n->dimensional;
}

int ConstraintValueKind(const std::string& name) {
    const NameInfo* n = FindName(name);
    return n ? n->valueKind : 0;
}

std::pair<int, int> ConstraintArity(const std::string& name) {
    const NameInfo* n = FindName(name);
    return n ? std::make_pair(n->minRefs, n->maxRefs) : std::make_pair(2, 2);
}

bool IsKnownConstraintName(const std::string& name) { return FindName(name) != nullptr; }

// Absent text matches the empty entry 0 and gives None. JsonStringMember also turns a part that is
// not a string into "", so such a part is read as absent, while an unlisted word gives Unknown.
SketchRefPart ParseRefPart(const std::string& text) {
    for (int i = 0; i <= static_cast<int>(SketchRefPart::Knot); ++i)
        if (text == kPartNames[i]) return static_cast<SketchRefPart>(i);
    return SketchRefPart::Unknown;
}

std::string RefPartName(SketchRefPart part) {
    const int i = static_cast<int>(part);
    return i >= 0 && i <= static_cast<int>(SketchRefPart::Knot) ? kPartNames[i] : "?";
}

bool IsPartAllowedOnType(const std::string& t, SketchRefPart part) {
    using P = SketchRefPart;
    if (part == P::None) return true;
    if (part == P::Unknown) return false;
    // Must come before the curve test: vertex is not a curve type, and that test would allow it
    // every known part.
    if (t == "vertex") return part == P::Point;
    if (!IsCurveType(t)) return true;
    switch (part) {
        case P::Curve: return true;
        case P::Point: return false;
        case P::Start:
        case P::End: return t == "line" || t == "arc" || t == "spline";
        case P::Mid: return t == "line" || t == "arc";
        case P::Center: return t == "arc" || t == "circle" || t == "ellipse";
        case P::Focus1:
        case P::Focus2:
        case P::MajorAxis:
        case P::MinorAxis: return t == "ellipse";
        case P::Ctrl:
        case P::Knot: return t == "spline";
        default: return false;
    }
}

SketchRefClass RefGeometryClass(const std::string& t, SketchRefPart part, bool isDatum, const std::string& geom) {
    using P = SketchRefPart;
    if (isDatum) return geom == "$origin" ? SketchRefClass::Point : SketchRefClass::Line;
    // The part decides before the entity type does, so the start of a line is a Point and the
    // major axis of an ellipse a Line. None, Curve, Knot and Unknown have no class of their own
    // here and fall through to the type.
    switch (part) {
        case P::Point:
        case P::Start:
        case P::End:
        case P::Mid:
        case P::Center:
        case P::Focus1:
        case P::Focus2:
        case P::Ctrl: return SketchRefClass::Point;
        case P::MajorAxis:
        case P::MinorAxis: return SketchRefClass::Line;
        default: break;
    }
    if (t == "vertex") return SketchRefClass::Point;
    if (t == "line") return SketchRefClass::Line;
    if (t == "arc" || t == "circle" || t == "ellipse" || t == "spline") return SketchRefClass::Curve;
    return SketchRefClass::Unknown;
}

std::string RefClassWord(SketchRefClass cls) {
    switch (cls) {
        case SketchRefClass::Point: return "点";
        case SketchRefClass::Line: return "直线";
        case SketchRefClass::Curve: return "曲线";
        default: return "未知";
    }
}

int EntityDegreesOfFreedom(const std::string& t, int controlPointCount, bool& ok) {
    if (t == "vertex") return 2;
    if (t == "line") return 4;
    if (t == "circle") return 3;
    if (t == "arc" || t == "ellipse") return 5;
    if (t == "spline") return 2 * controlPointCount;
    ok = false;
    return 0;
}

// A line (4) with horizon on it (1) and a fix on its start (2) leaves 1. The sum is not clamped,
// so redundant constraints can push it below zero: the same line fixed as a whole (4) and also
// held by horizon (1) gives -1, with okOut still true.
int IndexSketchGeometries(const json& sketch, const std::vector<SketchConstraintRecord>& records, bool* okOut) {
    // The failure result 0 equals that of a fully constrained sketch, so only okOut tells the two
    // apart.
    auto fail = [&]() {
        if (okOut) *okOut = false;
        return 0;
    };
    if (okOut) *okOut = true;
    const json* geoms = JsonFindMember(sketch, "geometries");
    if (!geoms || !geoms->is_array()) return fail();
    std::map<std::string, std::pair<std::string, int>> index;  // id -> type, control-point count
    int sum = 0;
    for (const json& g : *geoms) {
        const std::string type = JsonStringMember(g, "type");
        const std::string id = JsonStringMember(g, "id");
        const int count = type == "spline" ? ControlPointCount(g) : 0;
        bool ok = true;
        sum += EntityDegreesOfFreedom(type, count, ok);
        if (!ok) return fail();
        // An entity without an id still adds its freedoms but cannot be looked up; with a repeated
        // id each copy is summed and the later one stays in the index.
        if (!id.empty()) index[id] = {type, count};
    }
    for (const SketchConstraintRecord& r : records) {
        // Validity is tested before driving, so one invalid record ends the count even if it is
        // only a reference dimension.
        if (!r.valid) return fail();
        if (!r.driving) continue;
        if (r.isDimensional) {
            sum -= 1;
            continue;
        }
        const int reduction = GeometricReduction(r, index);
        if (reduction < 0) return fail();
        sum -= reduction;
    }
    return sum;
}

const json* JsonFindMember(const json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string JsonStringMember(const json& object, const std::string& key) {
    const json* m = JsonFindMember(object, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

void MarkConstraintInvalid(SketchConstraintRecord& record, const std::string& reason) {
    record.valid = false;
    record.error = reason;
}

namespace {

const std::string Q = "\"";

// The reference rule of the record's own name; "" when the record passes.
std::string ReferenceRuleViolation(const SketchConstraintRecord& r) {
    const std::string& n = r.constraintName;
    const std::string& id = r.id;
    const auto& refs = r.refs;
    auto firstIndex = [&](bool (*pred)(const SketchConstraintRef&)) -> int {
        for (size_t i = 0; i < refs.size(); ++i)
            if (pred(refs[i])) return static_cast<int>(i);
        return -1;
    };
    auto word = [&](int i) { return RefClassWord(refs[i].refClass); };
    if (n == "coincidence") {
        if (refs.size() == 2 && IsLineOrCurve(refs[0]) && IsLineOrCurve(refs[1]))
            return "coincidence " + id + " 的两个元素都不是点 —— 两个都是曲线时非法（E_SK_REF_TYPE，DSL §5.2 细则 1）";
    } else if (n == "concentric") {
        for (const SketchConstraintRef& f : refs) {
            if (f.isDatum || f.geomType.empty()) continue;
            if (f.geomType == "circle" || f.geomType == "arc" || f.geomType == "ellipse") continue;
            return "concentric " + id + " 的元素 " + Q + f.geom + Q + " 是 " + f.geomType +
                   "，不含圆心 —— 必须是 circle / arc / ellipse（DSL §5.2 细则 2）";
        }
    } else if (n == "tangency") {
        if (refs.size() == 2 && refs[0].geomType == "line" && refs[1].geomType == "line")
            return "tangency " + id + " 的两个元素都是直线 —— 退化为共线，DSL §5.2 细则 3 明确不允许";
    } else if (n == "equal") {
        if (refs.size() == 2) {
            const std::string& a = refs[0].geomType;
            const std::string& b = refs[1].geomType;
            // Circle and arc form one family, so a circle may equal an arc; line with arc is
            // refused, and so is ellipse with circle. An empty type, as a datum has, skips the
            // comparison.
            auto round = [](const std::string& t) { return t == "circle" || t == "arc"; };
            if (!a.empty() && !b.empty() && a != b && !(round(a) && round(b)))
                return "equal " + id + " 的两个元素不同类（" + a + " / " + b + "）—— 跨类非法（DSL §5.2 细则 4）";
        }
    } else if (n == "symmetry") {
        if (refs.size() == 3 && IsPointOrCurve(refs[0]))
            return "symmetry " + id + " 的 geometries[0] 必须是对称线，现在是" + word(0) + "（E_SK_AXIS_NOT_LINE）";
    } else if (n == "midPoint") {
        const int i = firstIndex(IsLineOrCurve);
        if (i >= 0)
            return "midPoint " + id + " 的三个元素都必须是点，第 " + std::to_string(i) + " 个是" + word(i) +
                   "（geometries[0] 是被放到中点的那个点，DSL §5.2 细则 6）";
    } else if (n == "parallel" || n == "perpendicular" || n == "llDist" || n == "llAngle") {
        const int i = firstIndex(IsPointOrCurve);
        if (i >= 0)
            return n + " " + id + " 仅适用于直线对，第 " + std::to_string(i) + " 个元素是" + word(i) +
                   "（E_SK_REF_TYPE）";
    } else if (n == "horizon" || n == "vertical") {
        if (refs.size() == 1) {
            const SketchConstraintRef& f = refs[0];
            // An ellipse is of class Curve and would be refused with the other curves, so it is
            // let through by its type.
            if (IsPointOrCurve(f) && f.geomType != "ellipse")
                return n + " " + id + " 单元素写法只接受直线或椭圆，现在是" + word(0) + "（DSL §5.2 细则 9/10）";
        } else if (refs.size() == 2) {
            const int i = firstIndex(IsLineOrCurve);
            if (i >= 0) return n + " " + id + " 双元素写法要求两个都是点，第 " + std::to_string(i) + " 个是" + word(i);
        }
    } else if (n == "fix") {
        if (refs.size() == 1 && refs[0].isDatum)
            return "fix " + id + " 施加在草图基准 " + Q + refs[0].geom + Q +
                   " 上 —— 基准本来就固定（E_SK_FIX_ON_DATUM，DSL §5.2 细则 11）";
    } else if (n == "plDist") {
        if (refs.size() == 2 && IsLineOrCurve(refs[0]))
            return "plDist " + id + " 的 geometries[0] 必须是点，现在是" + word(0) + "（DSL §5.3 细则 13）";
        if (refs.size() == 2 && IsPointOrCurve(refs[1]))
            return "plDist " + id + " 的 geometries[1] 必须是直线，现在是" + word(1);
    } else if (n == "ppDist" || n == "pphDist" || n == "ppvDist") {
        const int i = firstIndex(IsLineOrCurve);
        if (i >= 0) return n + " " + id + " 的两个元素都必须是点，第 " + std::to_string(i) + " 个是" + word(i);
    } else if (n == "lAngle") {
        if (refs.size() == 1 && IsPointOrCurve(refs[0])) return "lAngle " + id + " 只作用于直线，现在是" + word(0);
    } else if (n == "radius") {
        if (refs.size() == 1 && !refs[0].geomType.empty() && refs[0].geomType != "circle" && refs[0].geomType != "arc")
            return "radius " + id + " 只作用于圆 / 弧，现在是 " + refs[0].geomType +
                   "（DSL §5.3 细则 19；本版本没有直径约束，按 " + Q + "=d/2" + Q + " 写）";
    } else if (n == "radiusX" || n == "radiusY") {
        if (refs.size() == 1 && !refs[0].geomType.empty() && refs[0].geomType != "ellipse")
            return n + " " + id + " 只适用于 ellipse，现在是 " + refs[0].geomType +
                   "（E_SK_REF_TYPE，DSL §5.3 细则 20/21）";
    }
    return std::string();
}

// Because the ranges are tested negated, NaN, which fails these comparisons, is refused too.
// pphDist and ppvDist have no branch, so zero and negative values pass for them. For llAngle both
// 0 and 180 are refused; lAngle takes 0 but not 360.
std::string ValueRangeViolation(const SketchConstraintRecord& r) {
    const std::string& n = r.constraintName;
    const double v = r.value;
    if (n == "ppDist" || n == "plDist" || n == "llDist" || n == "radius" || n == "radiusX" || n == "radiusY") {
        if (!(v > 0.0)) return n + " " + r.id + " 的 value 必须 > 0，现在是 " + FormatDoubleF(v);
    } else if (n == "llAngle") {
        if (!(v > 0.0 && v < 180.0)) return "llAngle " + r.id + " 的 value 必须在 (0, 180)，现在是 " + FormatDoubleF(v);
    } else if (n == "lAngle") {
        if (!(v >= 0.0 && v < 360.0)) return "lAngle " + r.id + " 的 value 必须在 [0, 360)，现在是 " + FormatDoubleF(v);
    }
    return std::string();
}

// Runs the checks in order up to the first that fails; the reason is returned, "" when all pass.
// `drivingRead` tells the caller whether the value step already read "driving".
std::string CheckConstraint(V2Document& doc, const json& c, const std::string& sketchId,
                            const std::map<std::string, std::string>& types, std::set<std::string>& seenIds,
                            SketchConstraintRecord& rec, bool& drivingRead) {
    const std::string& id = rec.id;
    const std::string& name = rec.constraintName;
    if (id.empty()) return "约束没有 id —— 尺寸约束的 id 就是它的变量名（DSL §5.1），没有 id 的引用不了";
    // The id is claimed before the remaining checks, so a constraint that fails later still
    // occupies it, and a second one with the same id is refused as a duplicate.
    if (!seenIds.insert(id).second) return "约束 id " + Q + id + Q + " 重复 —— id 要求全局唯一（DSL §5.1）";

    if (!IsKnownConstraintName(name)) {
        if (name.compare(0, 2, "x_") == 0)
            return "自定义扩展约束 " + Q + name + Q +
                   "（x_ 前缀）—— 本实现不支持，按 DSL §5.1 忽略它并把这张草图视为未求解";
        return "未知的 constraintName " + Q + name + Q + "（E_SK_UNKNOWN_NAME）";
    }

    const json* geoms = JsonFindMember(c, "geometries");
    if (!geoms || !geoms->is_array() || geoms->empty()) return "约束 " + id + " 的 geometries 缺失或为空";
    for (const json& g : *geoms) {
        SketchConstraintRef ref;
        if (g.is_string()) {
            ref.geom = g.get<std::string>();
        } else if (g.is_object()) {
            ref.geom = JsonStringMember(g, "geom");
            ref.part = ParseRefPart(JsonStringMember(g, "part"));
            const json* index = JsonFindMember(g, "index");
            if (index && index->is_number_integer()) {
                ref.hasIndex = true;
                ref.index = static_cast<int32_t>(index->get<int64_t>());
            }
        } else {
            return "约束 " + id + " 的 geometries 里有一个元素既不是字符串也不是对象";
        }
        if (ref.geom.empty()) return "约束 " + id + " 的 geometries 里有一个元素没有 geom/id";
        // A datum id is accepted without a lookup in the sketch, keeps an empty geomType and gets
        // no part checks.
        if (ref.geom == "$origin" || ref.geom == "$x_axis" || ref.geom == "$y_axis") {
            ref.isDatum = true;
        } else {
            auto t = types.find(ref.geom);
            if (t == types.end())
                return "约束 " + id + " 引用的图元 " + Q + ref.geom + Q + " 不在本草图（" + sketchId +
                       "）里 —— 悬空引用";
            ref.geomType = t->second;
            if (ref.part == SketchRefPart::Unknown)
                return "约束 " + id + " 引用图元 " + Q + ref.geom + Q + " 时写了一个 DSL 没定义的 part";
            if (!IsPartAllowedOnType(ref.geomType, ref.part))
                return "约束 " + id + " 对 " + ref.geomType + " 图元 " + Q + ref.geom + Q + " 用了不合法的 part=" + Q +
                       RefPartName(ref.part) + Q + "（E_SK_REF_TYPE，合法组合见 DSL §5.1）";
            if ((ref.part == SketchRefPart::Ctrl || ref.part == SketchRefPart::Knot) && !ref.hasIndex)
                return "约束 " + id + " 的 part=" + Q + RefPartName(ref.part) + Q + " 必须配 index（DSL §5.1）";
        }
        // Needs the final part and geomType, so it comes last; the reference rules read refClass.
        // A reference is stored only once it has passed, so a refused record holds just the ones
        // before it.
        ref.refClass = RefGeometryClass(ref.geomType, ref.part, ref.isDatum, ref.geom);
        rec.refs.push_back(ref);
    }

    const std::pair<int, int> arity = ConstraintArity(name);
    const int n = static_cast<int>(rec.refs.size());
    if (n < arity.first || n > arity.second) {
        std::string reason = "约束 " + id + "（" + name + "）的元数是 " + std::to_string(n) + "，而 DSL §5 要求 " +
                             std::to_string(arity.first);
        if (arity.first != arity.second) reason += " 或 " + std::to_string(arity.second);
        return reason;
    }

    const json* value = JsonFindMember(c, "value");
    const bool valuePresent = value && !value->is_null();
    // The value checks below depend on driving, so it is read first; the flag then keeps the
    // caller from reading the member a second time.
    rec.driving = ReadBoolOr(doc, c, "driving", true, id);
    drivingRead = true;
    if (!rec.isDimensional) {
        if (valuePresent)
            return "几何约束 " + id + "（" + name + "）的 value 必须为 null（DSL §5.1 通用规则），现在给了值";
        if (!rec.driving) return "几何约束 " + id + "（" + name + "）的 driving 必须为 true（DSL §5.1 通用规则）";
    } else if (!valuePresent) {
        if (rec.driving) return "尺寸约束 " + id + "（" + name + "）的 value 必填（DSL §5.1）";
    } else {
        double v = 0.0;
        // The value kind picks the reader: kind 2 stores degrees, the other dimensional names the
        // model's length unit.
        const bool read = ConstraintValueKind(name) == 2 ? ReadAngleDeg(doc, c, "value", &v, id)
                                                         : ReadLength(doc, c, "value", &v, id);
        if (!read) return "尺寸约束 " + id + " 的 value 读不出（既不是数值也求不出表达式）";
        rec.hasValue = true;
        rec.value = v;
        // The expression is kept beside the evaluated value, without its "=": "=d/2" becomes
        // "d/2". In the object form the sign is optional, while a plain string without it leaves
        // the expression empty.
        if (value->is_string()) {
            const std::string s = value->get<std::string>();
            if (!s.empty() && s[0] == '=') rec.expression = s.substr(1);
        } else if (value->is_object()) {
            const std::string e = JsonStringMember(*value, "expr");
            rec.expression = !e.empty() && e[0] == '=' ? e.substr(1) : e;
        }
        if (!rec.driving && !rec.expression.empty())
            return "参考尺寸 " + id + "（driving:false）不得挂表达式 —— 它的 value 由求解器回填（DSL §5.1）";
    }

    std::string reason = ReferenceRuleViolation(rec);
    if (!reason.empty()) return reason;
    // The value of a reference dimension is not held to a range, so a radius of 0 with driving
    // false is not refused here.
    if (rec.hasValue && rec.driving) return ValueRangeViolation(rec);
    return std::string();
}

}  // namespace

// Returns 0 both for a sketch without constraints and for one whose constraints are all invalid;
// the size of out tells them apart.
int ValidateSketchConstraints(V2Document& doc, const json& sketch, std::vector<SketchConstraintRecord>* out) {
    if (!out) return 0;
    out->clear();
    const json* cs = JsonFindMember(sketch, "constraints");
    if (!cs || !cs->is_array() || cs->empty()) return 0;

    const std::string sketchId = JsonStringMember(sketch, "id");
    std::map<std::string, std::string> types;  // entity id -> "type"; the later entity wins
    const json* geoms = JsonFindMember(sketch, "geometries");
    if (geoms && geoms->is_array()) {
        for (const json& g : *geoms) {
            const std::string gid = JsonStringMember(g, "id");
            if (!gid.empty()) types[gid] = JsonStringMember(g, "type");
        }
    }

    std::set<std::string> seenIds;
    int valid = 0;
    for (const json& c : *cs) {
        SketchConstraintRecord rec;
        // Id and name are filled in before the checks, so an invalid record can still be
        // identified. An element that is not an object gives two empty strings and fails on the
        // missing id.
        rec.id = JsonStringMember(c, "id");
        rec.constraintName = JsonStringMember(c, "constraintName");
        rec.isDimensional = IsDimensionalConstraint(rec.constraintName);
        bool drivingRead = false;
        const std::string reason = CheckConstraint(doc, c, sketchId, types, seenIds, rec, drivingRead);
        // When the check stopped before its value step, driving is read here so that an invalid
        // record still carries it.
        if (!drivingRead) rec.driving = ReadBoolOr(doc, c, "driving", true, rec.id);
        if (!reason.empty()) MarkConstraintInvalid(rec, reason);
        if (rec.valid) ++valid;
        // Records are appended in array order, one per element, so a position in out matches the
        // position in "constraints".
        out->push_back(std::move(rec));
    }
    return valid;
}

}  // namespace zelto
