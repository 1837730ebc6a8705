#include "common/v2_params.h"

#include <set>
#include <string>

#include "common/expr.h"
#include "common/pro_str.h"

namespace zelto {

namespace {

const char kQ[] = "\"";

std::string TextMember(const nlohmann::json& e, const char* key) {
    const nlohmann::json* m = V2FindMember(e, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

bool TrueMember(const nlohmann::json& e, const char* key) {
    const nlohmann::json* m = V2FindMember(e, key);
    return m && m->is_boolean() && m->get<bool>();
}

bool NumberMember(const nlohmann::json& e, const char* key, double* out) {
    const nlohmann::json* m = V2FindMember(e, key);
    if (!m || !m->is_number()) return false;
    *out = m->get<double>();
    return true;
}

V2ParamDef ReadParamDef(const nlohmann::json& e) {
    V2ParamDef p;
    p.id = TextMember(e, "id");
    p.name = TextMember(e, "name");
    p.valueType = TextMember(e, "valueType");
    const std::string expr = TextMember(e, "expr");
    p.hasExpr = !expr.empty();
    p.expr = (!expr.empty() && expr[0] == '=') ? expr.substr(1) : expr;
    p.unit = TextMember(e, "unit");
    p.group = TextMember(e, "group");
    p.comment = TextMember(e, "comment");
    if (const nlohmann::json* v = V2FindMember(e, "value")) {
        if (v->is_number()) {
            p.value = v->get<double>();
        } else if (v->is_boolean()) {
            p.isBool = true;
            p.boolValue = v->get<bool>();
            p.value = p.boolValue ? 1.0 : 0.0;
        } else if (v->is_string()) {
            p.isString = true;
            p.stringValue = v->get<std::string>();
        }
    }
    if (p.valueType == "bool") p.isBool = true;
    if (p.valueType == "string") p.isString = true;
    p.readOnly = TrueMember(e, "readOnly");
    p.exposed = TrueMember(e, "exposed");
    if (const nlohmann::json* range = V2FindMember(e, "range"); range && range->is_object()) {
        p.hasRange = true;
        p.hasRangeMin = NumberMember(*range, "min", &p.rangeMin);
        p.hasRangeMax = NumberMember(*range, "max", &p.rangeMax);
        p.hasRangeStep = NumberMember(*range, "step", &p.rangeStep);
    }
    return p;
}

ExprValue DocumentValue(const V2ParamDef& p) {
    return p.isBool ? ExprValue::Bool(p.boolValue) : ExprValue::Number(p.value);
}

bool Seeded(const V2ParamDef& p) { return !p.isString && p.hasExpr; }

}  // namespace

void ParseV2Parameters(const nlohmann::json& root, V2Document& doc) {
    const nlohmann::json* params = V2FindMember(root, "parameters");
    if (!params || !params->is_array()) return;
    for (const nlohmann::json& e : *params) {
        V2ParamDef p = ReadParamDef(e);
        if (p.id.empty()) {
            AddV2Warning(doc, "parameters[] 里有一条没有 id —— 整条忽略（没有 id 就没法被表达式引用，留着也没用）");
            continue;
        }
        if (!IsValidParamId(p.id)) {
            AddV2Warning(doc, "参数 id " + std::string(kQ) + p.id + kQ +
                                  " 不合法（规则是 ^[A-Za-z_][A-Za-z0-9_]*$，特别是不能含 '-'，否则在表达式里会被读成减法）"
                                  "—— 引用它的字段会算错");
        }
        if (IsReservedExprName(p.id)) {
            AddV2Warning(doc, "参数 id " + std::string(kQ) + p.id + kQ +
                                  " 与内置函数名 / 数学定值 / 基准面轴字面量冲突 —— 表达式里引用它会拿到内置的那个");
        }
        doc.parameters.push_back(std::move(p));
    }
    SolveV2Parameters(doc);
}

void SolveV2Parameters(V2Document& doc) {
    std::set<std::string> pending;
    for (const V2ParamDef& p : doc.parameters) {
        if (p.isString) continue;
        if (p.hasExpr) {
            pending.insert(p.id);
        } else {
            doc.paramValues[p.id] = DocumentValue(p);
        }
    }

    // Each pass solves the first entry that gives an answer other than "unknown name", then starts over:
    // a name may still be pending, so dependencies resolve in whatever order the document allows.
    for (;;) {
        bool progressed = false;
        for (V2ParamDef& p : doc.parameters) {
            if (!Seeded(p) || !pending.count(p.id)) continue;
            const ExprResult r = EvaluateExpression(p.expr, &doc.paramValues);
            if (r.kind == ExprErrorKind::nameError) continue;
            if (r.kind == ExprErrorKind::ok) {
                if (r.value.isBool || p.isBool) {
                    p.isBool = true;
                    p.boolValue = r.value.num != 0.0;
                    p.value = r.value.num;
                    doc.paramValues[p.id] = ExprValue::Bool(p.boolValue);
                } else {
                    p.value = r.value.num;
                    doc.paramValues[p.id] = ExprValue::Number(p.value);
                }
                p.exprResolved = true;
            } else {
                p.exprResolved = false;
                p.evalError = r.message;
                AddV2Warning(doc, "参数 " + p.id + " 的表达式求值失败（" + ExprErrorKindName(r.kind) + "）" + r.message +
                                      " —— 退回文档自带的 value=" + FormatDoubleF(p.value));
                doc.paramValues[p.id] = DocumentValue(p);
            }
            pending.erase(p.id);
            progressed = true;
            break;
        }
        if (!progressed) break;
    }

    for (const std::string& id : pending) {
        for (V2ParamDef& p : doc.parameters) {
            if (p.id != id || !Seeded(p)) continue;
            const ExprResult r = EvaluateExpression(p.expr, &doc.paramValues);
            p.exprResolved = false;
            p.evalError = r.kind == ExprErrorKind::ok ? std::string("循环引用") : r.message;
            AddV2Warning(doc, "参数 " + id + " 解不出来（表达式 " + kQ + p.expr + kQ + "）：" + p.evalError +
                                  " —— 多半是循环引用或引用了不存在的参数；退回文档自带的 value=" + FormatDoubleF(p.value));
            doc.paramValues[id] = DocumentValue(p);
        }
    }
}

}  // namespace zelto
