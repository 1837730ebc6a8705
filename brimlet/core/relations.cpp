// Parameters and relations of a built part: the parameter phase, the relation phase and their host helpers.
#include "brimlet/core/relations.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "brimlet/core/export_common.h"
#include "brimlet/core/relation_syntax.h"
#include "common/engine_log.h"
#include "common/expr.h"
#include "common/pro_str.h"
#include "common/v2_numeric.h"
#include "platform/toolkit/pro_toolkit.h"

using nlohmann::json;
using zelto::g_v2doc;
using zelto::V2ParamDef;

// Makes a finished part parametric: document parameters become host parameters, and expressions
// become relations that drive them and the dimensions. The parameter phase runs first, because it
// fills the id-to-name map that the translations read; the relation phase then gathers lines from
// driven parameters, registered sketch dimensions and feature fields, writes them as one set,
// regenerates and compares dimensions and volume with the values from before. What cannot be bound
// or does not hold up stays a fixed value and is reported as a warning. Sketch dimensions have to
// be registered before the relation phase, and both registries live until ClearSketchDimRelations
// empties them.
std::vector<SketchDimRelation> sketchDimRelations;
// Filled by RunParameterPhase before it tries to create the host parameter, so an id being present
// here does not mean that the parameter exists in the model.
std::map<std::string, std::string> relationParamNames;

namespace {

constexpr char kQuote = '"';
// One place is kept for the terminator of a ProName. MakeRelationParamName counts UTF-8 bytes
// against it, which is never fewer than the UTF-16 units the name needs.
constexpr std::size_t kParamNameMax = PRO_NAME_SIZE - 1;
constexpr int kLockReadOnly = 2;

std::string Quoted(const std::string& s) { return std::string(1, kQuote) + s + kQuote; }

bool IsNameLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameDigit(char c) { return c >= '0' && c <= '9'; }

// At most max bytes, never ending inside a UTF-8 sequence.
std::string CutUtf8(const std::string& s, std::size_t max) {
    // With max 4, "abc" followed by a three-byte character is cut to "abc": byte 4 is a
    // continuation byte, so the end moves back to 3, where the character starts.
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// The handle is kept next to the value, so that the dimension can be written back later without
// searching for it by symbol.
struct DimensionEntry {
    ProDimension dim{};
    std::string symbol;
    double value = 0.0;
};

// Visit callback for both the feature and the solid visit. A dimension whose symbol or value
// cannot be read is left out, but the return is still success, because another status would end
// the visit and lose the dimensions behind it.
ProError CollectDimensionValue(ProDimension* dim, ProError, ProAppData data) {
    ProName symbol{};
    double value = 0.0;
    if (ProDimensionSymbolGet(dim, symbol) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    if (ProDimensionValueGet(dim, &value) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    static_cast<std::vector<DimensionEntry>*>(data)->push_back({*dim, WideCStrToUtf8(symbol), value});
    return PRO_TK_NO_ERROR;
}

// The feature's dimensions in visit order. A visit that found nothing (-4) is an empty list, not a failure.
bool CollectFeatureDimensions(ProSolid model, int featId, std::vector<DimensionEntry>* dims) {
    ProFeature feature{};
    if (ProModelitemInit(model, featId, PRO_FEATURE, &feature) != PRO_TK_NO_ERROR) return false;
    const ProError st = ProFeatureDimensionVisit(&feature, CollectDimensionValue, nullptr, dims);
    return st == PRO_TK_NO_ERROR || st == PRO_TK_E_NOT_FOUND;
}

// Every dimension of the solid with its value, before any relation drives it.
std::vector<DimensionEntry> SnapshotSolidDimensions(ProSolid model) {
    // The visit's status is not looked at: after a failed visit the list is short or empty, and
    // restoring from it simply touches fewer dimensions.
    std::vector<DimensionEntry> dims;
    ProSolidDimensionVisit(model, PRO_B_FALSE, CollectDimensionValue, nullptr, &dims);
    return dims;
}

// A host keeps the last value a relation gave a dimension after the relation is gone, so a relation taken back
// would leave its geometry behind: the dimensions get their values from before the relations again.
void RestoreDimensionValues(const std::vector<DimensionEntry>& dims) {
    for (const DimensionEntry& d : dims) {
        double now = 0.0;
        ProDimension dim = d.dim;
        // An exact comparison, unlike SameMagnitude: a drift far below the matching tolerance is
        // written back too, and a dimension that already holds its old value is left alone. One
        // that cannot be read is still set.
        if (ProDimensionValueGet(&dim, &now) == PRO_TK_NO_ERROR && now == d.value) continue;
        const ProError st = ProDimensionValueSet(&dim, d.value);
        if (st != PRO_TK_NO_ERROR)
            ZLOG_ERROR("[rel] 尺寸 %s 恢复到 %.6f 失败 ProDimensionValueSet=%d", d.symbol.c_str(), d.value, st);
    }
}

// Signs are ignored, so a dimension of -5 matches a document value of 5. The tolerance is 1e-6 up
// to a magnitude of 1000 and relative above it: for b = 5000 it is 5e-6.
bool SameMagnitude(double a, double b) {
    return std::fabs(std::fabs(a) - std::fabs(b)) <= std::max(1e-9 * std::fabs(b), 1e-6);
}

// The set's lines into *out (when given); their count, -1 when they cannot be read.
int ReadRelationLines(ProRelset* relset, std::vector<std::string>* out) {
    ProCharType** lines = nullptr;
    // The host fills an existing ProArray, so an empty one is made first. The strings it puts in
    // are released together with the array at the end.
    if (ProArrayAlloc(0, sizeof(ProCharType*), 1, reinterpret_cast<ProArray*>(&lines)) != PRO_TK_NO_ERROR) return -1;
    int count = -1;
    if (ProRelsetRelationsGet(relset, &lines) == PRO_TK_NO_ERROR && lines) {
        int size = 0;
        if (ProArraySizeGet(lines, &size) == PRO_TK_NO_ERROR) count = size;
        // With a null `out` only the count is taken, which is all the read-back after writing
        // needs.
        for (int i = 0; out && i < count; ++i) out->push_back(WideCStrToUtf8(lines[i]));
    }
    if (lines) ProWstringproarrayFree(lines);
    return count;
}

// ---- Parameter phase -----------------------------------------------------------------------------------

struct ParameterCounters {
    // Counts updates of parameters the model already had as well, so updatedExisting is a part of
    // it and not an addition.
    int created = 0;
    int updatedExisting = 0;
    int failed = 0;
    int commentsWanted = 0;
    int commentsWritten = 0;
    int locksWanted = 0;
    int locksWritten = 0;
    int integerCount = 0;
    int enumCount = 0;
    int lengthAngleCount = 0;
};

// The host value of one definition; false when the value setter refuses it.
bool BuildParamValue(const V2ParamDef& def, ProParamvalue* value, ParameterCounters& counters) {
    // The cases are tried in this order: boolean, string, count, and a double for what is left.
    // The valueType text therefore has no say for a boolean or a string.
    if (def.isBool) {
        const int b = def.boolValue ? 1 : 0;
        return ProToolkitParamvalueSet(value, PRO_PARAM_BOOLEAN, &b) == PRO_TK_NO_ERROR;
    }
    if (def.isString) {
        std::u16string text;
        if (!TryUtf8ToWstring(def.stringValue, &text)) text.clear();
        // The host's string value holds one line; cut before it, never between the halves of a surrogate pair.
        const std::size_t max = PRO_LINE_SIZE - 1;
        // The limit is in UTF-16 units. If the last unit to be kept is the first half of a
        // surrogate pair, it is dropped as well and the text ends one unit shorter.
        if (text.size() > max) {
            std::size_t keep = max;
            if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
            ZLOG_WARN("[rel] 参数 %s 的字符串值有 %zu 个 UTF-16 单元，超出 Creo 参数字符串上限 %zu —— 只写前 %zu 个",
                      def.id.c_str(), text.size(), max, keep);
            text.resize(keep);
        }
        return ProToolkitParamvalueSet(value, PRO_PARAM_STRING, text.c_str()) == PRO_TK_NO_ERROR;
    }
    if (def.valueType == "count") {
        // Rounds halves away from zero: 2.5 becomes trunc(3.0) = 3 and -2.5 becomes -3.
        const double rounded = std::trunc(def.value + std::copysign(0.5, def.value));
        // Has to come before the cast, because converting NaN or a double outside the int range to
        // int is undefined.
        if (!std::isfinite(rounded) || rounded > INT_MAX || rounded < INT_MIN) {
            ZLOG_WARN("[rel] 参数 %s 的 valueType=count 但值 %.17g 超出整数范围 —— 写不成 PRO_PARAM_INTEGER",
                      def.id.c_str(), def.value);
            return false;
        }
        const int n = static_cast<int>(rounded);
        // A fraction is reported but does not stop the write: 2.4 goes in as 2. Differences up to
        // 1e-9 pass as rounding noise.
        if (std::fabs(n - def.value) > 1e-9)
            ZLOG_WARN(
                "[rel] 参数 %s 的 valueType=count 但值 %.17g 不是整数 —— 按 PRO_PARAM_INTEGER 写会取整成 %d（上游口径问题，如实记账）",
                def.id.c_str(), def.value, n);
        if (ProToolkitParamvalueSet(value, PRO_PARAM_INTEGER, &n) != PRO_TK_NO_ERROR) return false;
        ++counters.integerCount;
        return true;
    }
    return ProToolkitParamvalueSet(value, PRO_PARAM_DOUBLE, &def.value) == PRO_TK_NO_ERROR;
}

// Serves the log line alone: the count is read from the raw document, and an empty enumValues
// array does not count.
int CountEnumeratedParameters() {
    if (!g_v2doc.root) return 0;
    const json* params = zelto::V2FindMember(*g_v2doc.root, "parameters");
    if (!params || !params->is_array()) return 0;
    int count = 0;
    for (const json& p : *params) {
        if (!p.is_object()) continue;
        const json* values = zelto::V2FindMember(p, "enumValues");
        if (values && values->is_array() && !values->empty()) ++count;
    }
    return count;
}

// One refused parameter does not stop the others; failures are counted and end up in a single
// warning. The return value is the number of parameters that now hold the document's value.
int RunParameterPhase(ProModelitem* owner) {
    ParameterCounters c;
    std::set<std::string> usedParamNames;
    for (const V2ParamDef& def : g_v2doc.parameters) {
        const std::string name = MakeRelationParamName(def.id, usedParamNames);
        relationParamNames[def.id] = name;
        if (!def.comment.empty()) ++c.commentsWanted;
        // A read-only parameter with an expression is not locked, as its relation has to be able
        // to write it. ApplyParameterAttributes uses the same condition, so wanted and written
        // counts can be compared.
        if (def.readOnly && !def.hasExpr) ++c.locksWanted;
        if (def.valueType == "length" || def.valueType == "angle") ++c.lengthAngleCount;

        ProParamvalue value;
        std::memset(&value, 0, sizeof value);
        if (!BuildParamValue(def, &value, c)) {
            ++c.failed;
            continue;
        }
        ProName wide{};
        if (!Utf8ToProName(name, wide)) {
            ++c.failed;
            continue;
        }
        ProParameter parameter{};
        bool existed = false;
        if (!CreateOrUpdateParameter(owner, wide, &value, def, &parameter, &existed)) {
            ++c.failed;
            continue;
        }
        ++c.created;
        if (existed) ++c.updatedExisting;
        // Reached only for a parameter that took its value, so a failed one shows up as a gap
        // between the wanted and the written counts.
        ApplyParameterAttributes(&parameter, def, &c.commentsWritten, &c.locksWritten);
    }
    c.enumCount = CountEnumeratedParameters();

    ZLOG_INFO("[rel] 参数落地：建成 %d 条（其中往模板已有参数上写值 %d 条）、失败 %d 条", c.created, c.updatedExisting,
              c.failed);
    ZLOG_INFO(
        "[rel] 参数属性写出：注释 %d/%d 条、只读锁 %d/%d 条、整数型 %d 条；enumValues %d 条【Creo 6 无写入通道】"
        "（ProParameter 只有 IsEnumerated 读、参数表 Get/Collect/Apply，没有任何 Set/Create）；valueType=length/angle %d 条"
        "【Creo 参数类型里没有对应位】（ProParamvalueType 只有 DOUBLE/INTEGER/BOOLEAN/STRING/NOTE_ID）",
        c.commentsWritten, c.commentsWanted, c.locksWritten, c.locksWanted, c.integerCount, c.enumCount,
        c.lengthAngleCount);
    if (c.failed > 0)
        PushRelationWarning(
            "(parameters)",
            StringPrintf(
                "parameters[] 共 %zu 条，建成 %d 条、失败 %d 条 —— 失败的那几条在产出里不存在，引用它们的关系式也建不起来"
                "（几何不受影响，改不动的是参数）",
                g_v2doc.parameters.size(), c.created, c.failed));
    return c.created;
}

// ---- Relation phase -------------------------------------------------------------------------------------

struct RelationBinding {
    // One feature field tied to one dimension. firstLine and endLine mark its lines in the
    // collected list as a half-open range, five lines for a conditional and one otherwise, so a
    // single binding can be left out without moving the others.
    std::string nodeId;
    std::string field;
    std::string symbol;
    int featId = 0;
    // The document's value in host units; after regeneration the dimension must still match it.
    double value = 0.0;
    DimensionEntry built;  // the bound dimension as it was built
    std::size_t firstLine = 0;
    std::size_t endLine = 0;
    // Cleared when the dimension reads back wrong, and never set again.
    bool active = true;
};

// Factor from document units to millimetres or degrees. With lengths in centimetres it is 10, and
// "w/2" on dimension d5 becomes "d5 = (W/2)*10".
double RelationScale(bool isAngle) { return isAngle ? g_v2doc.angleToDeg : g_v2doc.lengthToMm; }

// "IF c / target = then / ELSE / target = else / ENDIF" or "target = whole"; parts go through `wrap`. False
// with the reason when any part does not translate (a split expression is never retried whole).
// Only an expression the engine's own evaluator accepts becomes a relation: the host is never handed text the
// engine already refused (nested past its bound, unknown names, a domain error at the document's values).
bool EngineEvaluates(const std::string& expression, std::string* reason) {
    const zelto::ExprResult r = zelto::EvaluateExpression(expression, &g_v2doc.paramValues);
    if (r.kind == zelto::ExprErrorKind::ok) return true;
    if (reason) *reason = std::string("引擎自己求值就不通过（") + zelto::ExprErrorKindName(r.kind) + "）" + r.message;
    return false;
}

// Lines are added only after the last part has translated, so a false return leaves *lines as it
// was. "a>0 ? 1 : 2" on d7 becomes five lines, with an assignment to d7 in both branches. A
// conditional nested in a part is refused by the translation of that part.
bool TranslateAssignment(const std::string& target, const std::string& expression,
                         std::string (*wrap)(double, const std::string&), double scale, std::vector<std::string>* lines,
                         std::string* reason) {
    if (!EngineEvaluates(expression, reason)) return false;
    std::string cond, thenPart, elsePart;
    if (SplitTernary(expression, &cond, &thenPart, &elsePart)) {
        std::string c, t, e;
        if (!TranslateDslExpressionToRelation(cond, relationParamNames, &c, reason) ||
            !TranslateDslExpressionToRelation(thenPart, relationParamNames, &t, reason) ||
            !TranslateDslExpressionToRelation(elsePart, relationParamNames, &e, reason))
            return false;
        lines->push_back("IF " + c);
        lines->push_back(target + " = " + wrap(scale, t));
        lines->push_back("ELSE");
        lines->push_back(target + " = " + wrap(scale, e));
        lines->push_back("ENDIF");
        return true;
    }
    std::string whole;
    if (!TranslateDslExpressionToRelation(expression, relationParamNames, &whole, reason)) return false;
    lines->push_back(target + " = " + wrap(scale, whole));
    return true;
}

// For parameters, which keep the document's own units; dimensions go through
// FormatScaledExpression instead.
std::string Unwrapped(double, const std::string& text) { return text; }

// Reasons why a feature field stayed unbound. Driven parameters and sketch dimensions that fail
// are reported one by one and not counted here.
struct RelationCounters {
    int notRegistered = 0;
    int noEqualDim = 0;
    int multipleEqual = 0;
    int translationFailed = 0;
};

// These lines go in ahead of the dimension lines and in document order, so a dimension's relation
// stands below the parameters it may read.
void CollectParameterLines(std::vector<std::string>& lines) {
    for (const V2ParamDef& def : g_v2doc.parameters) {
        if (!def.hasExpr || def.expr.empty()) continue;
        auto it = relationParamNames.find(def.id);
        if (it == relationParamNames.end()) continue;
        std::string reason;
        if (!TranslateAssignment(it->second, def.expr, Unwrapped, 1.0, &lines, &reason))
            PushRelationWarning(
                def.id,
                StringPrintf(
                    "参数 %s 的驱动表达式 %s 翻不成 Creo 关系式（%s）—— 产出里它是一个【固定值 %.6f】，不再被上游那条式子驱动",
                    def.id.c_str(), Quoted(def.expr).c_str(), reason.c_str(), def.value));
    }
}

// A symbol can come from a document's constraint name; only a plain name may stand left of a relation's "=".
bool IsRelationSymbol(const std::string& symbol) {
    // A leading digit or an ASCII character such as a blank, '-' or '=' disqualifies the symbol;
    // bytes of other characters pass, as they do in expressions.
    if (symbol.empty() || IsNameDigit(symbol[0])) return false;
    for (char c : symbol)
        if (!IsNameLetter(c) && !IsNameDigit(c) && c != '_' && static_cast<unsigned char>(c) < 0x80) return false;
    return true;
}

void CollectSketchDimensionLines(std::vector<std::string>& lines) {
    for (const SketchDimRelation& rel : sketchDimRelations) {
        const double scale = RelationScale(rel.isAngle);
        std::string translation, reason;
        const bool symbolOk = IsRelationSymbol(rel.symbol);
        if (!symbolOk) reason = "尺寸符号 " + Quoted(rel.symbol) + " 不是关系式里能用的名字";
        // The tests stop at the first failure, so `reason` holds that one. The expression is
        // translated whole, without SplitTernary, which is why a conditional on a sketch dimension
        // is refused.
        if (!symbolOk || !EngineEvaluates(rel.expression, &reason) ||
            !TranslateDslExpressionToRelation(rel.expression, relationParamNames, &translation, &reason)) {
            PushRelationWarning(
                rel.source,
                StringPrintf("草图尺寸约束的表达式 %s 翻不成 Creo 关系式（%s）—— 产出里这条尺寸是固定值，不被参数驱动",
                             Quoted(rel.expression).c_str(), reason.c_str()));
            continue;
        }
        if (std::fabs(scale - 1.0) < 1e-12) lines.push_back(rel.symbol + " = (" + translation + ")");
        else lines.push_back(StringPrintf("%s = (%s)*%.17g", rel.symbol.c_str(), translation.c_str(), scale));
    }
}

// Finds the dimension behind a field by value, as nothing links the two by name: the field's value
// in host units is compared with the dimensions of the node's feature. Exactly one match is bound;
// none or several leave the field fixed and produce a warning.
void CollectFieldLines(ProSolid model, std::vector<std::string>& lines, std::vector<RelationBinding>& bindings,
                       RelationCounters& n) {
    if (!g_v2doc.bodies || !g_v2doc.bodies->is_array()) return;
    for (const json& node : *g_v2doc.bodies) {
        const std::string nodeId = zelto::NodeId(node);
        if (nodeId.empty()) continue;
        const std::string type = zelto::NodeType(node);
        for (const RelationFieldRow& row : RelationFieldTable()) {
            if (type != row.nodeType) continue;
            std::string expr;
            if (!GetFieldExpression(node, row.field, &expr)) continue;
            const std::string label = nodeId + "." + row.field;
            const std::string qexpr = Quoted(expr);

            // The lookup gives the feature id in this part; without it there is no feature whose
            // dimensions could be searched.
            auto feat = featureMap.find(nodeId);
            if (feat == featureMap.end()) {
                ++n.notRegistered;
                PushRelationWarning(
                    nodeId,
                    StringPrintf(
                        "%s 带表达式 %s，但这条特征在主零件里没有登记 featId（走布尔隔离建的、或者这类 writer 不登记）"
                        "—— 关系式没处绑，产出里它是固定尺寸",
                        label.c_str(), qexpr.c_str()));
                continue;
            }
            double value = 0.0;
            // Converts to millimetres or degrees, the units the host's dimension values are
            // compared in.
            const bool read = row.isAngle ? zelto::ReadAngleDeg(g_v2doc, node, row.field, &value, nodeId)
                                          : zelto::ReadLength(g_v2doc, node, row.field, &value, nodeId);
            if (!read) continue;

            std::vector<DimensionEntry> dims;
            if (!CollectFeatureDimensions(model, feat->second, &dims)) {
                ++n.noEqualDim;
                PushRelationWarning(
                    nodeId,
                    StringPrintf(
                        "%s 带表达式 %s，但取不到这条特征的尺寸表（ProFeatureDimensionVisit 失败）—— 产出里它是固定尺寸",
                        label.c_str(), qexpr.c_str()));
                continue;
            }
            std::vector<const DimensionEntry*> candidates;
            // The candidates point into `dims`, so the list must not change or go away while they
            // are in use.
            for (const DimensionEntry& d : dims)
                if (SameMagnitude(d.value, value)) candidates.push_back(&d);
            if (candidates.empty()) {
                std::string list;
                for (const DimensionEntry& d : dims) {
                    if (!list.empty()) list += ", ";
                    list += StringPrintf("%s=%.6f", d.symbol.c_str(), d.value);
                }
                if (list.empty()) list = "无";
                ++n.noEqualDim;
                PushRelationWarning(
                    nodeId,
                    StringPrintf(
                        "%s 带表达式 %s（算出来 %.6f），但这条特征的尺寸里【没有一条】等于这个值（现有尺寸：%s）—— 不猜、不绑，产出里它是固定尺寸",
                        label.c_str(), qexpr.c_str(), value, list.c_str()));
                continue;
            }
            // A hole with diameter 10 and depth 10 ends here: both dimensions match, and binding
            // the wrong one would look right until somebody changes a parameter.
            if (candidates.size() > 1) {
                std::string symbols;
                for (const DimensionEntry* d : candidates) {
                    if (!symbols.empty()) symbols += "/";
                    symbols += d->symbol;
                }
                ++n.multipleEqual;
                PushRelationWarning(
                    nodeId,
                    StringPrintf(
                        "%s 带表达式 %s（算出来 %.6f），这条特征上有 %zu 条尺寸都等于这个值（%s）—— 分不清该绑哪一条，【不猜】，产出里它是固定尺寸",
                        label.c_str(), qexpr.c_str(), value, candidates.size(), symbols.c_str()));
                continue;
            }
            // A full copy, since `dims` ends with this iteration while the binding lives through
            // the whole relation phase.
            const DimensionEntry built = *candidates.front();
            const std::string symbol = built.symbol;
            RelationBinding b;
            b.firstLine = lines.size();
            // Collected apart from `lines`, so a refused expression leaves no trace in the common
            // list.
            std::vector<std::string> added;
            std::string reason;
            if (!TranslateAssignment(symbol, expr, FormatScaledExpression, RelationScale(row.isAngle), &added,
                                     &reason)) {
                ++n.translationFailed;
                PushRelationWarning(
                    nodeId,
                    StringPrintf(
                        "%s 的表达式 %s 翻不成 Creo 关系式（%s）—— 产出里它是【固定尺寸 %.6f】，不再被那条式子驱动",
                        label.c_str(), qexpr.c_str(), reason.c_str(), value));
                continue;
            }
            lines.insert(lines.end(), added.begin(), added.end());
            b.nodeId = nodeId;
            b.field = row.field;
            b.symbol = symbol;
            b.featId = feat->second;
            b.value = value;
            b.built = built;
            b.endLine = lines.size();
            bindings.push_back(std::move(b));
        }
    }
}

// Expression-driven parameters hold what their relations made of them; without the relations they get the
// document's value back.
void RestoreDrivenParameters(ProSolid model) {
    ProModelitem owner{};
    if (ProMdlToModelitem(model, &owner) != PRO_TK_NO_ERROR) return;
    for (const V2ParamDef& def : g_v2doc.parameters) {
        if (!def.hasExpr) continue;
        auto it = relationParamNames.find(def.id);
        ProName wide{};
        if (it == relationParamNames.end() || !Utf8ToProName(it->second, wide)) continue;
        ProParameter parameter{};
        ProParamvalue value;
        std::memset(&value, 0, sizeof value);
        // BuildParamValue wants counters; throwaway ones keep this second round out of the
        // reported totals.
        ParameterCounters unused;
        if (ProParameterInit(&owner, wide, &parameter) != PRO_TK_NO_ERROR || !BuildParamValue(def, &value, unused))
            continue;
        ProParameterValueWithUnitsSet(&parameter, &value, nullptr);
    }
}

int CountActive(const std::vector<RelationBinding>& bindings) {
    int n = 0;
    for (const RelationBinding& b : bindings) n += b.active ? 1 : 0;
    return n;
}

}  // namespace

// ---- Registries and warnings ----------------------------------------------------------------------------

void RegisterSketchDimRelation(const std::string& symbol, const std::string& expression, bool isAngle,
                               const std::string& source) {
    // The order of registration becomes the order of the relation lines.
    sketchDimRelations.push_back({symbol, expression, isAngle, source});
    ZLOG_INFO("[rel] 登记草图尺寸关系式 %s = %s（来自 %s）", symbol.c_str(), expression.c_str(), source.c_str());
}

// The name map goes too: an id left over from another document would otherwise be translated to a
// name that this one never created.
void ClearSketchDimRelations() {
    sketchDimRelations.clear();
    relationParamNames.clear();
}

void PushRelationWarning(const std::string& featName, const std::string& text) {
    PushFeatureWarning(featName, "relations", text);
    ZLOG_ERROR("[rel] %s", text.c_str());
}

// "wall-thickness" becomes "WALL_THICKNESS", and "2x" becomes "P_2X" because a name may not start
// with a digit. The caller keeps usedNames for the whole document, since uniqueness is judged
// against it.
std::string MakeRelationParamName(const std::string& id, std::set<std::string>& usedNames) {
    // ASCII other than letters, digits and '_' would read as an operator or end the line in a relation, so
    // it becomes '_'; bytes of other characters stay for the host to judge.
    std::string name;
    name.reserve(id.size() + 2);
    for (char c : id) {
        // Clearing bit 0x20 turns an ASCII letter into its capital: 'a' is 0x61 and becomes 0x41.
        if (IsNameLetter(c)) name += static_cast<char>(c & ~0x20);
        else if (IsNameDigit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80) name += c;
        else name += '_';
    }
    if (name.empty()) name = "P";
    if (!IsNameLetter(name[0]) && name[0] != '_') name = "P_" + name;
    name = CutUtf8(name, kParamNameMax);
    // Different ids can fold into the same name: "a-b" and "a_b" both give "A_B", and the second
    // one becomes "A_B_2".
    if (usedNames.insert(name).second) return name;
    for (int k = 2; k <= 999; ++k) {
        const std::string suffix = "_" + std::to_string(k);
        // The base is shortened when needed so that the suffix fits within the limit; cutting the
        // finished name would remove the very part that makes it unique.
        const std::string base =
            name.size() + suffix.size() > kParamNameMax ? CutUtf8(name, kParamNameMax - suffix.size()) : name;
        const std::string candidate = base + suffix;
        if (usedNames.insert(candidate).second) return candidate;
    }
    return name;
}

// ---- Field table and expressions ------------------------------------------------------------------------

const std::vector<RelationFieldRow>& RelationFieldTable() {
    // Pattern instance counts are not here: they are no dimension symbol, and matching them by value would
    // hit the feature's length dimensions.
    static const std::vector<RelationFieldRow> table = {
        {"extrude", "n1Height", false},
        {"extrude", "n2Height", false},
        {"rotate", "angle1", true},
        {"rotate", "angle2", true},
        {"fillet", "r", false},
        {"chamfer", "e1", false},
        {"chamfer", "e2", false},
        {"shell", "thickness", false},
        {"draft", "angle", true},
        {"hole", "diameter", false},
        {"hole", "depth", false},
        {"hole", "tipAngle", true},
        {"hole", "counterboreDiameter", false},
        {"hole", "counterboreDepth", false},
        {"hole", "chamferedHoleDiameter", false},
        {"hole", "chamferedHoleAngle", true},
        {"linearArray", "distance1", false},
        {"linearArray", "distance2", false},
        {"polarArray", "angle", true},
    };
    return table;
}

// Reads both spellings, "=w*2" and {"expr": "w*2"}, and returns the text without the '='. A plain
// number or a string without '=' gives false, which callers take as "not driven". A null
// `expression` makes it a mere test.
bool GetFieldExpression(const json& node, const std::string& field, std::string* expression) {
    const json* value = zelto::V2FindMember(node, field);
    if (!value) return false;
    std::string text;
    if (value->is_string()) {
        const std::string& s = value->get_ref<const std::string&>();
        if (s.size() < 2 || s[0] != '=') return false;
        text = s.substr(1);
    } else if (value->is_object()) {
        const json* expr = zelto::V2FindMember(*value, "expr");
        if (!expr || !expr->is_string()) return false;
        text = expr->get<std::string>();
        // Inside an object the '=' is optional, so "=w" and "w" mean the same.
        if (!text.empty() && text[0] == '=') text.erase(0, 1);
        if (text.empty()) return false;
    } else {
        return false;
    }
    if (expression) *expression = std::move(text);
    return true;
}

// ---- Host parameters ------------------------------------------------------------------------------------

bool CreateOrUpdateParameter(ProModelitem* owner, const ProCharType* name, ProParamvalue* value, const V2ParamDef& def,
                             ProParameter* parameter, bool* existed) {
    // Creation is tried first and its failure taken as a hint that the name exists already; the
    // lookup below then tells an existing parameter from a real failure.
    const ProError create = ProParameterWithUnitsCreate(owner, name, value, nullptr, parameter);
    if (create == PRO_TK_NO_ERROR) {
        *existed = false;
        return true;
    }
    ProParameter existing{};
    const ProError init = ProParameterInit(owner, name, &existing);
    if (init != PRO_TK_NO_ERROR) {
        ZLOG_ERROR(
            "[rel] 建参数失败 dslId=%s ProParameterWithUnitsCreate=%d 且 ProParameterInit=%d（模型里也没有同名的）—— 这条参数在产出里不存在",
            def.id.c_str(), create, init);
        return false;
    }
    int lock = 0;
    const ProError lockStatus = ProParameterLockstatusGet(&existing, &lock);
    // An unreadable lock state counts as unlocked: the write is tried, and its status decides.
    if (lockStatus != PRO_TK_NO_ERROR || lock == 0) {
        const ProError set = ProParameterValueWithUnitsSet(&existing, value, nullptr);
        if (set == PRO_TK_NO_ERROR) {
            *parameter = existing;
            *existed = true;
            return true;
        }
        ZLOG_WARN(
            "[rel] 参数 %s 模板里已有（Create=%d），往它写值失败 ProParameterValueWithUnitsSet=%d（多半是 Creo 的系统参数、被内核锁死）—— 产出里留着模板的值",
            def.id.c_str(), create, set);
        return false;
    }
    ZLOG_INFO(
        "[rel] 参数 %s 在模板/模型里已存在且被 Creo 锁着（lock=%d）—— 不覆盖。这类是内核按模型状态自己维护的系统参数",
        def.id.c_str(), lock);
    // Counts as a failure for the caller, as the parameter does not carry the document's value.
    return false;
}

// Runs after the value is in place. A comment or lock that the host refuses is logged and leaves
// the parameter itself valid.
void ApplyParameterAttributes(ProParameter* parameter, const V2ParamDef& def, int* commentsWritten, int* locksWritten) {
    if (!def.comment.empty()) {
        std::u16string text;
        if (!TryUtf8ToWstring(def.comment, &text)) text.clear();
        const ProError st = ProParameterDescriptionSet(parameter, text.c_str());
        if (st == PRO_TK_NO_ERROR) ++*commentsWritten;
        else ZLOG_ERROR("[rel] 参数注释写不进去 dslId=%s ProParameterDescriptionSet=%d", def.id.c_str(), st);
    }
    if (def.readOnly && !def.hasExpr) {
        const ProError st = ProParameterLockstatusSet(parameter, kLockReadOnly);
        if (st == PRO_TK_NO_ERROR) ++*locksWritten;
        else ZLOG_ERROR("[rel] 参数只读标志写不进去 dslId=%s ProParameterLockstatusSet=%d", def.id.c_str(), st);
    }
}

// ---- Host relation sets and dimensions ------------------------------------------------------------------

bool GetModelRelset(ProSolid model, ProRelset* relset) {
    ProModelitem item{};
    if (ProMdlToModelitem(model, &item) != PRO_TK_NO_ERROR) return false;
    // Creation can fail because the model has a set already, as one built from a template may. The
    // first set the visit finds is used then, and the direct conversion is the last resort.
    const ProError create = ProRelsetCreate(&item, relset);
    if (create == PRO_TK_NO_ERROR) return true;
    std::vector<ProRelset> found;
    const ProError visit = ProSolidRelsetVisit(
        model,
        [](ProRelset* set, ProAppData data) -> ProError {
            static_cast<std::vector<ProRelset>*>(data)->push_back(*set);
            return PRO_TK_NO_ERROR;
        },
        &found);
    ZLOG_DEBUG("[rel] ProRelsetCreate=%d、ProSolidRelsetVisit=%d，现存关系集 %zu 个", create, visit, found.size());
    if (!found.empty()) {
        *relset = found.front();
        return true;
    }
    return ProModelitemToRelset(&item, relset) == PRO_TK_NO_ERROR;
}

ProError SetRelsetRelations(ProRelset* relset, const std::vector<std::string>& lines) {
    // Owns the converted text. The host array only points into these strings, so they must stay
    // alive and unchanged until the set call is over.
    std::vector<std::u16string> wide(lines.size());
    // Converted before the array is allocated, so this early return has nothing to free.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!TryUtf8ToWstring(lines[i], &wide[i])) return PRO_TK_BAD_ARGUMENT;
    ProCharType** array = nullptr;
    if (ProArrayAlloc(static_cast<int>(wide.size()), sizeof(ProCharType*), 1, reinterpret_cast<ProArray*>(&array)) !=
        PRO_TK_NO_ERROR)
        return PRO_TK_OUT_OF_MEMORY;
    for (std::size_t i = 0; i < wide.size(); ++i) array[i] = &wide[i][0];
    // An empty line list still needs a valid pointer for the host to read from.
    ProCharType* none = nullptr;
    const ProError st = ProRelsetRelationsSet(relset, wide.empty() ? &none : array, static_cast<int>(wide.size()));
    // Frees the pointer array alone, since the strings belong to `wide`; in ReadRelationLines the
    // host made them and they are freed with the array.
    ProArrayFree(reinterpret_cast<ProArray*>(&array));
    return st;
}

// Reads the dimensions afresh from the model, so after a regeneration it gives what the relations
// made of them. On false, *value is left as it was.
bool GetFeatureDimensionValue(ProSolid model, int featId, const std::string& symbol, double* value) {
    std::vector<DimensionEntry> dims;
    if (!CollectFeatureDimensions(model, featId, &dims)) return false;
    for (const DimensionEntry& d : dims) {
        if (d.symbol == symbol) {
            *value = d.value;
            return true;
        }
    }
    return false;
}

double ModelVolume(ProSolid model) {
    ProMassProperty props;
    std::memset(&props, 0, sizeof props);
    // A failure gives -1, which ApplyRelationPhase tells from a real volume by asking for a value
    // above 0.
    if (ProSolidMassPropertyGet(model, nullptr, &props) != PRO_TK_NO_ERROR) return -1.0;
    return props.volume;
}

// ---- The two phases -------------------------------------------------------------------------------------

void ApplyRelationPhase(ProSolid model, double volumeBefore, int fieldsWithExpr, int created) {
    std::vector<std::string> lines;
    std::vector<RelationBinding> bindings;
    RelationCounters n;
    CollectParameterLines(lines);
    CollectSketchDimensionLines(lines);
    CollectFieldLines(model, lines, bindings, n);

    // Leaves before the relation set is fetched or created, so a part without usable expressions
    // gets none.
    if (lines.empty()) {
        ZLOG_INFO(
            "[rel] 建了 %d 个 Creo 参数；一条关系式都没建成（没绑上特征 %d / 没有等值尺寸 %d / 多条同值 %d / 翻译失败 %d）",
            created, n.notRegistered, n.noEqualDim, n.multipleEqual, n.translationFailed);
        return;
    }
    ProRelset relset{};
    if (!GetModelRelset(model, &relset)) {
        PushRelationWarning(
            "(relations)",
            StringPrintf(
                "建不出关系集（ProRelsetCreate / ProModelitemToRelset 都失败）—— %zu 条关系式一条都没落地，产出里全是固定尺寸",
                lines.size()));
        return;
    }

    // A set the model already had (a template's) keeps its own lines ahead of ours and gets them back when
    // ours are taken back.
    std::vector<std::string> kept;
    ReadRelationLines(&relset, &kept);
    // Has to be taken before the first write: afterwards the relations may already have moved the
    // dimensions.
    const std::vector<DimensionEntry> before = SnapshotSolidDimensions(model);
    // Order counts here. The old relation lines go back first, so that ours no longer drive
    // anything; then dimensions and driven parameters get their values, and the regeneration at
    // the end rebuilds the geometry from them.
    const auto takeBack = [&]() {
        SetRelsetRelations(&relset, kept);
        RestoreDimensionValues(before);
        // Bound dimensions are restored from their own records as well, which also covers one that
        // the solid-wide snapshot did not list.
        for (const RelationBinding& b : bindings) RestoreDimensionValues({b.built});
        RestoreDrivenParameters(model);
        ProRelsetRegenerate(&relset);
        ProSolidRegenerate(model, PRO_REGEN_NO_RESOLVE_MODE);
        ZLOG_INFO("[rel] 撤销后体积 %.6f", ModelVolume(model));
    };
    // The first pass writes everything and finds bindings whose dimension reads back wrong; the
    // second writes the rest. With three bindings and one wrong, pass 1 writes all three and pass
    // 2 two. If the second pass fails a check too, the whole set is taken back.
    for (int pass = 1; pass <= 2; ++pass) {
        // The set is written whole each time, so the text is put together again from the kept
        // lines and the lines still in use.
        std::vector<std::string> written = kept;
        std::vector<bool> dropped(lines.size(), false);
        for (const RelationBinding& b : bindings)
            if (!b.active)
                for (std::size_t i = b.firstLine; i < b.endLine; ++i) dropped[i] = true;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (!dropped[i]) written.push_back(lines[i]);

        const ProError status = SetRelsetRelations(&relset, written);
        // The status alone is not relied on: the set must also hold exactly as many lines as were
        // written, the kept ones included.
        const int readBack = ReadRelationLines(&relset, nullptr);
        if (status != PRO_TK_NO_ERROR || readBack != static_cast<int>(written.size())) {
            PushRelationWarning(
                "(relations)",
                StringPrintf(
                    "关系式没落地：ProRelsetRelationsSet=%d，写了 %zu 行、读回来 %d 行 —— 产出里全是固定尺寸（几何是对的，改不动的是参数）",
                    status, written.size(), readBack));
            // The first pass's lines, the wrong one among them, may still be in the set.
            if (pass == 2) takeBack();
            return;
        }
        // A dropped relation leaves its last value in the dimension, so the built value has to go
        // back before the regeneration below.
        for (const RelationBinding& b : bindings)
            if (!b.active) RestoreDimensionValues({b.built});

        ProRelsetRegenerate(&relset);
        const ProError regen = ProSolidRegenerate(model, PRO_REGEN_NO_RESOLVE_MODE);
        const double volumeAfter = ModelVolume(model);
        // A volumeBefore of 0 or less means there is nothing to compare with, and the check
        // passes. Otherwise the tolerance is 1e-12 of the volume, at least 1e-9: for 5000 it is
        // 5e-9.
        const bool volumeOk =
            volumeBefore <= 0 || (volumeAfter > 0 && std::fabs(volumeAfter - volumeBefore) <=
                                                         std::max(1e-12 * std::fabs(volumeBefore), 1e-9));

        int reverted = 0;
        for (RelationBinding& b : bindings) {
            if (!b.active) continue;
            double read = 0.0;
            // A dimension that is no longer found counts as a mismatch, just like a wrong value.
            const bool found = GetFeatureDimensionValue(model, b.featId, b.symbol, &read);
            if (found && SameMagnitude(read, b.value)) continue;
            b.active = false;
            ++reverted;
            PushRelationWarning(
                b.nodeId,
                StringPrintf(
                    "关系式 `%s = ...`（%s.%s）加进去之后，这条尺寸读回来是 %.6f，而上游那条表达式算出来是 %.6f —— 翻译没翻对，本条关系式撤掉，尺寸回到固定值（几何因此不变）",
                    b.symbol.c_str(), b.nodeId.c_str(), b.field.c_str(), found ? read : 0.0, b.value));
        }

        // Success needs all three: a regeneration without error, an unchanged volume and no
        // binding dropped in this pass.
        if (regen == PRO_TK_NO_ERROR && volumeOk && reverted == 0) {
            const int active = CountActive(bindings);
            ZLOG_INFO(
                "[rel] 参数 %d 条、关系式 %zu 行（绑上尺寸 %d 条）；加完再生 ProSolidRegenerate=%d，体积 %.6f -> %.6f（逐位不变）",
                created, written.size() - kept.size(), active, regen, volumeBefore, volumeAfter);
            if (n.notRegistered + n.noEqualDim + n.multipleEqual + n.translationFailed > 0)
                PushRelationWarning(
                    "(relations)",
                    StringPrintf(
                        "本文档有 %d 个带表达式的特征字段，绑上 %d 条；没绑上的：没登记 featId %d、没有等值尺寸 %d、多条同值 %d、翻译失败 %d"
                        "—— 这些字段在产出里是固定尺寸，改参数不会带动它们。★ 另外阵列的实例数（count / count1 / count2）本轮【整类不做】："
                        "Creo 的阵列实例数不是 d# 尺寸，拿值匹配去凑会撞上同特征里的长度尺寸",
                        fieldsWithExpr, active, n.notRegistered, n.noEqualDim, n.multipleEqual, n.translationFailed));
            return;
        }
        // A second pass makes sense only with something to leave out. If the regeneration or the
        // volume failed while the bound dimensions all match, no single line can be blamed and the
        // set is taken back at once.
        if (pass == 1 && reverted > 0) continue;

        PushRelationWarning(
            "(relations)",
            StringPrintf(
                "关系式落进模型后 ProSolidRegenerate=%d、体积 %.6f -> %.6f（判据要求逐位不变）—— 整批关系式撤销、重新再生。产出的几何仍然是对的，只是【没有参数化】",
                regen, volumeBefore, volumeAfter));
        takeBack();
        return;
    }
}

void ApplyParametersAndRelations(ProSolid model, double volumeBefore) {
    if (!model || !g_v2doc.bodies || !g_v2doc.bodies->is_array()) return;

    // Counted whether or not a field can be bound later, so the closing warning can set the bound
    // ones against the total.
    int fieldsWithExpr = 0;
    for (const json& node : *g_v2doc.bodies) {
        const std::string type = zelto::NodeType(node);
        for (const RelationFieldRow& row : RelationFieldTable())
            if (type == row.nodeType && GetFieldExpression(node, row.field, nullptr)) ++fieldsWithExpr;
    }
    // Leaves the model untouched when there is nothing to drive. Plain parameters without an
    // expression are enough to go on, as they are created too.
    if (g_v2doc.parameters.empty() && fieldsWithExpr == 0 && sketchDimRelations.empty()) {
        ZLOG_INFO(
            "[rel] 本文档没有 parameters[]、字段里也没有表达式、草图尺寸约束也没登记关系式 —— 不建参数、不建关系式");
        return;
    }

    ProModelitem owner{};
    if (ProMdlToModelitem(model, &owner) != PRO_TK_NO_ERROR) {
        PushRelationWarning("(parameters)",
                            "ProMdlToModelitem 失败 —— 参数与关系式整块没落地，产出的模型改不了参数（几何不受影响）");
        return;
    }
    // Must come before the relation phase: it fills the name map, and the relations refer to
    // parameters that have to exist in the model by then.
    const int created = RunParameterPhase(&owner);
    ApplyRelationPhase(model, volumeBefore, fieldsWithExpr, created);
}
