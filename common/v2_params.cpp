/*
 * Turns the JSON parameter list into V2ParamDef records and gives the non-string ones a value that
 * expressions can read by id. ParseV2Parameters appends the records, then SolveV2Parameters seeds
 * doc.paramValues with the entries that have no expression and evaluates the rest against that
 * same map as it fills. An expression is tried after the pending ids it names; what cannot be
 * ordered that way ends in a last pass that falls back to the document value. Problems become
 * warnings on the document and do not stop the work.
 */
#include "common/v2_params.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "common/expr.h"
#include "common/pro_str.h"

namespace zelto {

namespace {

const char kQuote[] = "\"";

// A missing member and one of another type both read as "", so an entry whose "id" is the number 5
// counts as having no id.
std::string TextMember(const nlohmann::json& e, const char* key) {
    const nlohmann::json* m = V2FindMember(e, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

bool TrueMember(const nlohmann::json& e, const char* key) {
    const nlohmann::json* m = V2FindMember(e, key);
    return m && m->is_boolean() && m->get<bool>();
}

// Writes *out only on success, so the caller's field keeps its default when the member is absent
// or not a number.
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
    // Tested before the '=' is stripped, so a lone "=" still counts as an expression, with empty
    // text. Only one leading '=' goes: "=a+1" becomes "a+1".
    p.hasExpr = !expr.empty();
    p.expr = (!expr.empty() && expr[0] == '=') ? expr.substr(1) : expr;
    p.unit = TextMember(e, "unit");
    p.group = TextMember(e, "group");
    p.comment = TextMember(e, "comment");
    // A null, array or object value matches no branch and leaves the record's defaults.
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
    // The declared type can add a flag but does not clear one: the value true under valueType
    // "number" still makes a boolean parameter.
    if (p.valueType == "bool") p.isBool = true;
    if (p.valueType == "string") p.isString = true;
    p.readOnly = TrueMember(e, "readOnly");
    p.exposed = TrueMember(e, "exposed");
    // Each bound is optional and has its own flag, so an absent minimum differs from a minimum of
    // 0. Solving does not apply the range.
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

// Must agree with the test that fills pending in SolveV2Parameters; otherwise an id could stay
// pending with no entry to solve it.
bool Seeded(const V2ParamDef& p) { return !p.isString && p.hasExpr; }

// The names an expression reads: identifiers that are not called, numbers skipped whole as the evaluator
// reads them (so "1e5" names nothing).
std::set<std::string> ExpressionNames(const std::string& text) {
    std::set<std::string> names;
    // The casts matter: passing a negative char, such as a UTF-8 byte where char is signed, to
    // isalpha or isalnum is undefined.
    const auto identStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto identChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (digit(c) || (c == '.' && i + 1 < text.size() && digit(text[i + 1]))) {
            char* end = nullptr;
            std::strtod(text.c_str() + i, &end);
            const std::size_t read = static_cast<std::size_t>(end - (text.c_str() + i));
            i += read > 0 ? read : 1;
        } else if (identStart(c)) {
            std::size_t e = i + 1;
            while (e < text.size() && identChar(text[e])) ++e;
            std::size_t next = e;
            while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
            // Blanks before the parenthesis still make a call: "max (a, b2)" yields a and b2.
            // Names of constants may be returned too; the solver ignores whatever is not pending.
            if (next >= text.size() || text[next] != '(') names.insert(text.substr(i, e - i));
            i = e;
        } else {
            ++i;
        }
    }
    return names;
}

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
        // Neither this check nor the next rejects the entry: it is still appended and takes part
        // in solving. Only an empty id drops it.
        if (!IsValidParamId(p.id)) {
            AddV2Warning(doc,
                         "参数 id " + std::string(kQuote) + p.id + kQuote +
                             " 不合法（规则是 ^[A-Za-z_][A-Za-z0-9_]*$，特别是不能含 '-'，否则在表达式里会被读成减法）"
                             "—— 引用它的字段会算错");
        }
        if (IsReservedExprName(p.id)) {
            AddV2Warning(doc, "参数 id " + std::string(kQuote) + p.id + kQuote +
                                  " 与内置函数名 / 数学定值 / 基准面轴字面量冲突 —— 表达式里引用它会拿到内置的那个");
        }
        doc.parameters.push_back(std::move(p));
    }
    // Runs after the whole list is read, because an expression may name a parameter listed further
    // down.
    SolveV2Parameters(doc);
}

void SolveV2Parameters(V2Document& doc) {
    // Ids still without an answer. Entries sharing an id share one slot: the first one solved
    // settles it and the others are not evaluated.
    std::set<std::string> pending;
    for (const V2ParamDef& p : doc.parameters) {
        if (p.isString) continue;
        if (p.hasExpr) {
            pending.insert(p.id);
        } else {
            doc.paramValues[p.id] = DocumentValue(p);
        }
    }

    // Solves p when it gives an answer other than "unknown name"; false leaves it pending.
    const auto solve = [&](V2ParamDef& p) {
        const ExprResult r = EvaluateExpression(p.expr, &doc.paramValues);
        // Pending ids are absent from paramValues, so a name error may only mean "not yet"; no
        // warning is given until the last pass.
        if (r.kind == ExprErrorKind::nameError) return false;
        if (r.kind == ExprErrorKind::ok) {
            // Either side can make the result boolean. With valueType "bool" and an expression
            // giving 3, boolValue is true, value stays 3 and the map receives Bool(true).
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
        // Done after a failed evaluation as well, so that dependents are released and compute with
        // the fallback value.
        pending.erase(p.id);
        return true;
    };

    // Dependency order: an entry is tried once every other pending id its expression names is solved, the
    // earliest ready entry first, so a document in any order takes one evaluation per entry.
    std::vector<std::size_t> waitingOn(doc.parameters.size(), 0);
    // Maps a pending id to the entries blocked on it. ExpressionNames returns a set, so "a*a" adds
    // one wait and a single decrement releases it.
    std::map<std::string, std::vector<std::size_t>> waiters;
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<std::size_t>> ready;
    for (std::size_t i = 0; i < doc.parameters.size(); ++i) {
        const V2ParamDef& p = doc.parameters[i];
        if (!Seeded(p) || !pending.count(p.id)) continue;
        for (const std::string& name : ExpressionNames(p.expr)) {
            // An entry naming itself does not wait on itself; it is tried at once and, if its own
            // id has no value yet, stays pending for the last pass.
            if (name == p.id || !pending.count(name)) continue;
            waiters[name].push_back(i);
            ++waitingOn[i];
        }
        if (waitingOn[i] == 0) ready.push(i);
    }
    // With c="a+b", a="2", b="a*3", the waits start at 2, 0 and 1: a gives 2 and frees b, b gives
    // 6 and frees c, c gives 8.
    while (!ready.empty()) {
        V2ParamDef& p = doc.parameters[ready.top()];
        ready.pop();
        // An entry that stays pending does not release its waiters, so they reach the last pass
        // too.
        if (!pending.count(p.id) || !solve(p)) continue;
        const auto it = waiters.find(p.id);
        if (it == waiters.end()) continue;
        for (std::size_t j : it->second)
            if (--waitingOn[j] == 0) ready.push(j);
        waiters.erase(it);
    }

    // What is left waits on itself through a cycle, on such an entry, or names an unknown parameter.
    std::map<std::string, std::vector<std::size_t>> unsolved;
    for (std::size_t i = 0; i < doc.parameters.size(); ++i)
        if (Seeded(doc.parameters[i]) && pending.count(doc.parameters[i].id))
            unsolved[doc.parameters[i].id].push_back(i);
    for (const auto& entry : unsolved) {
        const std::string& id = entry.first;
        for (std::size_t i : entry.second) {
            V2ParamDef& p = doc.parameters[i];
            const ExprResult r = EvaluateExpression(p.expr, &doc.paramValues);
            p.exprResolved = false;
            // An ok can come from a fallback stored earlier in this loop. For a="b+1", b="a+1",
            // both with value 5, a fails and stores 5, then b evaluates to 6; that result is
            // dropped and b keeps 5.
            p.evalError = r.kind == ExprErrorKind::ok ? std::string("循环引用") : r.message;
            AddV2Warning(doc,
                         "参数 " + id + " 解不出来（表达式 " + kQuote + p.expr + kQuote + "）：" + p.evalError +
                             " —— 多半是循环引用或引用了不存在的参数；退回文档自带的 value=" + FormatDoubleF(p.value));
            doc.paramValues[id] = DocumentValue(p);
        }
    }
}

}  // namespace zelto
