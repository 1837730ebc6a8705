/*
 * Reads typed values from JSON nodes of a v2 document, evaluating expressions against the
 * document's parameter values. The keyed numeric readers go through ReadNumericField to
 * EvalNumericValue, which finds the raw value and then checks its magnitude; lengths and angles
 * are scaled only after that. Point and direction readers take arrays instead, and the
 * three-element ones accept plain numbers only. Units and parameter values must therefore be in
 * the document before these readers are used. Failures show in the return value or as the caller's
 * default, often with a warning added to the document.
 */
#include "common/v2_numeric.h"

#include <cmath>
#include <limits>

#include "common/engine_log.h"
#include "common/pro_str.h"

namespace zelto {

namespace {

const char kQuoteMark[] = "\"";

std::string Failure(const ExprResult& r) {
    return std::string("求值失败（") + ExprErrorKindName(r.kind) + "）" + r.message;
}

// Rounds half up into 32 bits; values outside the range (or NaN) are not integers a builder could use.
bool RoundToInt32(double v, int32_t* n) {
    // Halves go upward, not away from zero: 2.5 gives 3 and -2.5 gives -2.
    const double r = std::floor(v + 0.5);
    if (std::isnan(r)) {
        *n = 0;
        return false;
    }
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        *n = std::numeric_limits<int32_t>::max();
        // Both 32-bit bounds are exact as doubles, so a value equal to the bound is accepted,
        // while a larger one is clamped and reported as not representable.
        return r == static_cast<double>(std::numeric_limits<int32_t>::max());
    }
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        *n = std::numeric_limits<int32_t>::min();
        return r == static_cast<double>(std::numeric_limits<int32_t>::min());
    }
    *n = static_cast<int32_t>(r);
    return true;
}

// Shared core of the length, angle and plain number readers. *out stays untouched unless a value
// was produced, which lets callers keep their own default in it.
bool ReadScaled(V2Document& doc, const nlohmann::json& node, const std::string& key, double factor, double* out,
                const std::string& label) {
    ExprValue v;
    if (ReadNumericField(doc, node, key, &v, label) != kNumericValue) return false;
    if (out) *out = v.num * factor;
    return true;
}

}  // namespace

// A lone "=" succeeds with an empty expression, so rejecting it is left to the evaluation.
bool SplitExprString(const std::string& s, std::string* expr) {
    if (s.empty() || s[0] != '=') return false;
    if (expr) *expr = s.substr(1);
    return true;
}

bool IsUsableDocumentNumber(double value) { return std::isfinite(value) && std::fabs(value) <= kMaxDocumentNumber; }

namespace {

// Declared ahead because EvalNumericValue calls it; it resolves the JSON form but sets no limit on
// the size of the result.
NumericFieldStatus EvalNumericValueAnyMagnitude(V2Document& doc, const nlohmann::json& value, ExprValue* out,
                                                const std::string& label);

}  // namespace

NumericFieldStatus EvalNumericValue(V2Document& doc, const nlohmann::json& value, ExprValue* out,
                                    const std::string& label) {
    // Evaluates into a local so that a number rejected for its size never reaches *out.
    ExprValue v;
    const NumericFieldStatus status = EvalNumericValueAnyMagnitude(doc, value, &v, label);
    if (status != kNumericValue) return status;
    // Covers every source alike: literals, expression results and cached values. The limit applies
    // before unit scaling, so 1e15 in a document in metres passes and becomes 1e18 mm.
    if (!IsUsableDocumentNumber(v.num)) {
        AddV2Warning(doc, label + "：数值 " + FormatNumberShortest(v.num) +
                              " 不是有限数或超出可建模的范围（绝对值上限 " + FormatNumberShortest(kMaxDocumentNumber) +
                              "）—— 本字段按缺失处理");
        return kNumericMissing;
    }
    if (out) *out = v;
    return kNumericValue;
}

namespace {

NumericFieldStatus EvalNumericValueAnyMagnitude(V2Document& doc, const nlohmann::json& value, ExprValue* out,
                                                const std::string& label) {
    if (value.is_null()) return kNumericAbsent;
    if (value.is_number()) {
        if (out) *out = ExprValue::Number(value.get<double>());
        return kNumericValue;
    }
    if (value.is_boolean()) {
        if (out) *out = ExprValue::Bool(value.get<bool>());
        return kNumericValue;
    }
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        std::string expr;
        // A string counts as numeric only with a leading "=": "=a*2" is evaluated as "a*2", while
        // "12" is refused rather than parsed as a number.
        if (!SplitExprString(s, &expr)) {
            AddV2Warning(doc, label + "：数值字段写了普通字符串 " + kQuoteMark + s + kQuoteMark +
                                  "（表达式必须以 '=' 开头）—— 本字段按缺失处理");
            return kNumericMissing;
        }
        const ExprResult r = EvaluateExpression(expr, &doc.paramValues);
        if (r.kind == ExprErrorKind::ok) {
            if (out) *out = r.value;
            return kNumericValue;
        }
        AddV2Warning(doc,
                     label + "：表达式" + Failure(r) + " —— 这种简写形式【没有 value 缓存可退】，本字段按缺失处理");
        return kNumericMissing;
    }
    if (value.is_object()) {
        const nlohmann::json* e = V2FindMember(value, "expr");
        const nlohmann::json* c = V2FindMember(value, "value");
        // The expression takes precedence over "value", which serves as a fallback when evaluation
        // fails. An empty or non-string "expr" is passed over, and "value" is then used directly.
        if (e && e->is_string() && !e->get_ref<const std::string&>().empty()) {
            const std::string& es = e->get_ref<const std::string&>();
            // Inside an object the "=" is optional: "=a+1" and "a+1" both evaluate "a+1".
            const std::string t = es[0] == '=' ? es.substr(1) : es;
            const ExprResult r = EvaluateExpression(t, &doc.paramValues);
            if (r.kind == ExprErrorKind::ok) {
                if (out) *out = r.value;
                return kNumericValue;
            }
            const std::string head = label + "：表达式 " + kQuoteMark + t + kQuoteMark + " " + Failure(r);
            // The fallback keeps the export going with the number stored in the document, which no
            // longer follows the parameters. It still has to pass the magnitude check in
            // EvalNumericValue.
            if (c && c->is_number()) {
                const double cached = c->get<double>();
                AddV2Warning(doc, head + " —— 已退回文档自带的 value 缓存 " + FormatDoubleF(cached) +
                                      "，几何按缓存值建，参数化会丢这一条");
                if (out) *out = ExprValue::Number(cached);
                return kNumericValue;
            }
            if (c && c->is_boolean()) {
                if (out) *out = ExprValue::Bool(c->get<bool>());
                return kNumericValue;
            }
            AddV2Warning(doc, head + " —— 且没有 value 缓存可退，本字段按缺失处理");
            return kNumericMissing;
        }
        if (c && c->is_number()) {
            if (out) *out = ExprValue::Number(c->get<double>());
            return kNumericValue;
        }
        if (c && c->is_boolean()) {
            if (out) *out = ExprValue::Bool(c->get<bool>());
            return kNumericValue;
        }
        AddV2Warning(doc, label + "：表达式对象里既没有可用的 expr 也没有 value —— 本字段按缺失处理");
        return kNumericMissing;
    }
    AddV2Warning(doc,
                 label + "：数值字段的 JSON 类型不认识（既不是数、不是字符串、也不是表达式对象）—— 本字段按缺失处理");
    return kNumericMissing;
}

}  // namespace

NumericFieldStatus ReadNumericField(V2Document& doc, const nlohmann::json& node, const std::string& key, ExprValue* out,
                                    const std::string& label) {
    const nlohmann::json* m = V2FindMember(node, key);
    if (!m) return kNumericAbsent;
    // The key is joined to the label here, so callers pass only the name of the node.
    return EvalNumericValue(doc, *m, out, label + "." + key);
}

bool EvalNumericJson(V2Document& doc, const nlohmann::json& value, double* out, const std::string& label) {
    ExprValue v;
    if (EvalNumericValue(doc, value, &v, label) != kNumericValue) return false;
    if (out) *out = v.num;
    return true;
}

bool ReadLength(V2Document& doc, const nlohmann::json& node, const std::string& key, double* out,
                const std::string& label) {
    return ReadScaled(doc, node, key, doc.lengthToMm, out, label);
}

// The default must already be in the target unit. With a factor of 10, a field of 2.5 returns 25,
// while a default of 5 returns 5.
double ReadLengthOr(V2Document& doc, const nlohmann::json& node, const std::string& key, double def,
                    const std::string& label) {
    double v = 0.0;
    return ReadLength(doc, node, key, &v, label) ? v : def;
}

bool ReadAngleDeg(V2Document& doc, const nlohmann::json& node, const std::string& key, double* out,
                  const std::string& label) {
    return ReadScaled(doc, node, key, doc.angleToDeg, out, label);
}

double ReadAngleDegOr(V2Document& doc, const nlohmann::json& node, const std::string& key, double def,
                      const std::string& label) {
    double v = 0.0;
    return ReadAngleDeg(doc, node, key, &v, label) ? v : def;
}

// Factor 1.0 leaves the number as written, for quantities that carry no length or angle unit.
bool ReadNumber(V2Document& doc, const nlohmann::json& node, const std::string& key, double* out,
                const std::string& label) {
    return ReadScaled(doc, node, key, 1.0, out, label);
}

bool ReadParamInt(V2Document& doc, const nlohmann::json& node, const std::string& key, int32_t* out,
                  const std::string& label) {
    ExprValue v;
    if (ReadNumericField(doc, node, key, &v, label) != kNumericValue) return false;
    int32_t n = 0;
    const bool representable = RoundToInt32(v.num, &n);
    // The tolerance absorbs rounding noise from expressions: 2.9999999999 becomes 3 silently,
    // while 2.4 becomes 2 with a warning. A value like 3e9 is within the document limit but not
    // within 32 bits, so it is clamped to 2147483647 and also warned about.
    if (!representable || std::fabs(v.num - std::floor(v.num + 0.5)) >= 1e-9) {
        AddV2Warning(doc, label + "." + key + "：ParamInt 字段求值出非整数 " + StringPrintf("%f", v.num) +
                              " —— 按四舍五入取 " + std::to_string(n));
    }
    if (out) *out = n;
    return true;
}

// Uses the numeric reader, so a flag may be given by an expression as well as by a JSON boolean or
// number; 0.5 counts as true.
bool ReadBoolOr(V2Document& doc, const nlohmann::json& node, const std::string& key, bool def,
                const std::string& label) {
    ExprValue v;
    if (ReadNumericField(doc, node, key, &v, label) != kNumericValue) return def;
    return v.num != 0.0;
}

std::string ReadTextOr(V2Document& doc, const nlohmann::json& node, const std::string& key, const std::string& def,
                       const std::string& label) {
    const nlohmann::json* m = V2FindMember(node, key);
    if (!m) return def;
    // The text is returned as it stands, so a leading "=" is kept and nothing is evaluated here.
    if (m->is_string()) return m->get<std::string>();
    AddV2Warning(doc,
                 label + "." + key + "：文字字段的 JSON 类型是 " + m->type_name() + "，不是字符串 —— 本字段按缺失处理");
    return def;
}

bool IsNodeSuppressed(V2Document& doc, const nlohmann::json& node) {
    ExprValue v;
    if (ReadNumericField(doc, node, "suppressed", &v, NodeId(node)) != kNumericValue) return false;
    return v.num != 0.0;
}

bool ReadPoint2D(V2Document& doc, const nlohmann::json& coord, double out[2], const std::string& label) {
    if (coord.is_array() && coord.size() >= 2) {
        ExprValue x, y;
        // Both coordinates are evaluated before out is written, so a failure leaves out unchanged.
        // A null coordinate fails too, but without a warning, because it counts as absent.
        // Elements after the second are ignored.
        if (EvalNumericValue(doc, coord[0], &x, label) != kNumericValue) return false;
        if (EvalNumericValue(doc, coord[1], &y, label) != kNumericValue) return false;
        if (out) {
            out[0] = x.num * doc.lengthToMm;
            out[1] = y.num * doc.lengthToMm;
        }
        return true;
    }
    if (coord.is_object()) {
        AddV2Warning(doc, label + "：二维坐标写成了 {x,y} 对象（v1 的形态），v2 要的是 [x,y] 数组 —— 本坐标读不出来");
    }
    return false;
}

// Unlike ReadPoint2D, this evaluates no expressions and adds no warnings. Since each element is
// stored at once, [1, 2, "=a"] returns false with the first two already written, so out may be
// used only on true.
bool ReadPoint3(V2Document& doc, const nlohmann::json& arr, double out[3]) {
    if (!arr.is_array() || arr.size() < 3) return false;
    for (size_t i = 0; i < 3; ++i) {
        if (!arr[i].is_number()) return false;
        if (out) out[i] = arr[i].get<double>() * doc.lengthToMm;
    }
    return true;
}

// A direction has no unit, so no length factor is applied: [0, 3, 4] has length 5 and gives [0,
// 0.6, 0.8].
bool ReadUnitDirection3(const nlohmann::json& arr, double out[3]) {
    if (!arr.is_array() || arr.size() < 3) return false;
    double v[3];
    for (size_t i = 0; i < 3; ++i) {
        if (!arr[i].is_number()) return false;
        v[i] = arr[i].get<double>();
    }
    double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!std::isfinite(len)) {
        // Squares overflowed: scale first so huge components still give their direction.
        const double m = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
        // Dividing an infinite component by an infinite maximum would give NaN, so such input is
        // refused. For [1e200, 0, 0] the squares overflow but the maximum is finite, and the
        // scaled vector is [1, 0, 0].
        if (!std::isfinite(m)) return false;
        for (double& c : v) c /= m;
        len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
    // Refuses zero and nearly zero vectors, whose division below would give NaN or a direction
    // made of rounding noise.
    if (len < 1e-12) return false;
    if (out) {
        for (int i = 0; i < 3; ++i) out[i] = v[i] / len;
    }
    return true;
}

}  // namespace zelto
