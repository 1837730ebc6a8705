/*
 * Finds the length unit of the model being built, derives the factor from document lengths to that
 * unit, and puts the document's sketches into it. The factor lives in g_v2doc.lengthToMm, and
 * g_unitBound records that it now leads to the model's unit and no longer to millimetres. The
 * steps of a binding depend on each other: the unit is read, the factor set, the sketches are
 * normalised with it, and last their constraints are checked. Code that asks for the factor later
 * passes a guard that warns once per document if it comes before the binding.
 */
#include "brimlet/core/unit_binding.h"

#include <vector>

#include "brimlet/core/v2_ingest.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/sketch_constraint_check.h"
#include "common/units.h"
#include "common/v2_doc.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

using nlohmann::json;

namespace {

// The model's length unit: its factor to mm (1.0 with a reason when it cannot be read), unit and name.
struct ModelLengthUnit {
    // Empty exactly when the unit was recognised. Callers need it because factor is 1.0 both after
    // a failure and for a true millimetre model.
    std::string reason;
    double factor = 1.0;
    LengthUnit unit = kLengthUnknown;
    std::string name;
};

// Asks for the principal unit system, then its length unit, then parses the unit's name. Each
// failure returns at once with the defaults kept, so factor is usable as a divisor on every path.
ModelLengthUnit ReadModelLengthUnit(ProMdl model) {
    ModelLengthUnit r;
    if (!model) {
        r.reason = "模型句柄为空";
        return r;
    }
    ProUnitsystem system{};
    ProError s = ProMdlPrincipalunitsystemGet(model, &system);
    if (s != PRO_TK_NO_ERROR) {
        r.reason = StringPrintf("ProMdlPrincipalunitsystemGet=%d", s);
        return r;
    }
    ProUnititem item{};
    s = ProUnitsystemUnitGet(&system, PRO_UNITTYPE_LENGTH, &item);
    if (s != PRO_TK_NO_ERROR) {
        r.reason = StringPrintf("ProUnitsystemUnitGet(LENGTH)=%d", s);
        return r;
    }
    r.name = WideCStrToUtf8(item.name);
    r.unit = ParseLengthUnit(r.name);
    if (r.unit == kLengthUnknown) r.reason = "长度单位名 \"" + r.name + "\" 认不出来";
    else r.factor = LengthUnitToMm(r.unit);
    return r;
}

// Reports only: an invalid constraint gets its own warning but stays in the document. Sketches
// without constraint records are left out of the totals, and a document without any gets no
// summary.
void ValidateDocumentConstraints(V2Document& doc, json& document) {
    json* bodies = V2FindMember(document, "bodies");
    if (!bodies || !bodies->is_array()) return;
    std::size_t sketches = 0, total = 0, valid = 0, invalid = 0;
    std::vector<SketchConstraintCheck> records;
    for (const json& node : *bodies) {
        if (!node.is_object() || NodeType(node) != "sketch") continue;
        const int nValid = ValidateSketchConstraints(doc, node, &records);
        if (records.empty()) continue;
        ++sketches;
        total += records.size();
        valid += static_cast<std::size_t>(nValid);
        const std::string sid = NodeId(node);
        for (const SketchConstraintCheck& record : records) {
            if (record.valid) continue;
            ++invalid;
            AddV2Warning(doc, "草图 " + sid + " 的约束 " + (record.id.empty() ? std::string("(无 id)") : record.id) +
                                  " 不合法：" + record.error);
        }
        // dof means something only when computed comes back true, so the number is printed in that
        // case alone.
        bool computed = false;
        const int dof = IndexSketchGeometries(node, records, &computed);
        const std::string suffix = computed ? StringPrintf("，剩余自由度 %d", dof)
                                            : std::string("，自由度算不了（有约束不合法或图元类型不认得）");
        ZLOG_INFO("[v2] 草图 %s：约束 %zu 条（合法 %zu / 不合法 %zu）%s", sid.c_str(), records.size(),
                  static_cast<std::size_t>(nValid), records.size() - static_cast<std::size_t>(nValid), suffix.c_str());
    }
    if (total != 0)
        AddV2Warning(
            doc, StringPrintf(
                     "本文档 %zu 张草图共带 %zu 条约束（合法 %zu、不合法 %zu）。落地走差量通路（读回智能模式已有的、"
                     "只补缺的，见 sketch_constraints），逐张结果在 [skconstr-verdict] 告警里（landed/already/unsat "
                     "各档逐条判决）。★ 体积/重心/回转半径/包围盒四件套对约束不敏感，验收要看 verdict，"
                     "不要拿四件套说约束落没落。",
                     sketches, total, valid, invalid));
}

}  // namespace

void V2BindModelLengthUnit(ProMdl model, json& document) {
    V2Document& doc = g_v2doc;
    ModelLengthUnit mu = ReadModelLengthUnit(model);
    // Written as !(factor > 0) so that a NaN is refused too. The reset below then makes the
    // division by factor harmless.
    if (!mu.reason.empty() || !(mu.factor > 0)) {
        AddV2Warning(
            doc, StringPrintf(
                     "【单位】读不出目标模型（模板）的长度单位：%s。已按 1:1 处理，即把文档长度当【毫米】直接写进模型。"
                     "★ 若该模型其实不是毫米制（例如 inlbs 模板是英寸），整个模型会被整体缩放（英寸模板：尺寸 "
                     "x25.4、体积 x16387）——而这不会报错、不会崩、面数边数也完全一样。请改用单位可识别的模板。",
                     mu.reason.c_str()));
        mu.unit = kLengthUnknown;
        mu.factor = 1.0;
    }
    // Computed from the document's unit, never from the factor's current value, so a second binding of the
    // same document gives the same factor.
    const double mmToModel = 1.0 / mu.factor;
    // For a document in centimetres and an inch model this is 10 * (1 / 25.4), about 0.3937, so a
    // length of 2.54 is written as 1.
    doc.lengthToMm = LengthUnitToMm(doc.lengthUnit) * mmToModel;
    g_unitBound = true;
    ZLOG_INFO(
        "[单位] 目标模型长度单位 = %s（原名\"%s\"，-> mm 系数 %g）；文档单位 = %s；【文档 -> 模型】系数 = %.10g（mm -> 模型 %.10g）",
        LengthUnitName(mu.unit), mu.name.c_str(), mu.factor, LengthUnitName(doc.lengthUnit), doc.lengthToMm, mmToModel);
    if (mu.factor != 1.0)
        AddV2Warning(
            doc,
            StringPrintf(
                "【单位】目标模板的长度单位是 %s（不是毫米）。写进模型的数值已按系数 %.10g 从文档单位(%s)换算到模型单位；"
                "模型里的尺寸数字不是毫米数，比对体积请看 massprops 的 volumeMm3。",
                LengthUnitName(mu.unit), doc.lengthToMm, LengthUnitName(doc.lengthUnit)));

    // Normalisation multiplies by the factor, so it must follow the binding above.
    if (json* bodies = V2FindMember(document, "bodies"); bodies && bodies->is_array()) {
        for (json& node : *bodies)
            if (node.is_object() && NodeType(node) == "sketch") NormalizeSketchNode(doc, node);
    }
    // Comes after the loop above, so the check sees sketches whose coordinates are already in
    // model units.
    ValidateDocumentConstraints(doc, document);

    ZLOG_INFO("[v2] 文档就绪：version=%d 单位=%s(x%.4f 到毫米) 参数 %zu 个 特征 %zu 个 图元索引 %zu 条 解析告警 %zu 条",
              doc.version, LengthUnitName(doc.lengthUnit), doc.lengthToMm, doc.parameters.size(),
              doc.featureIndex.size(), doc.entityById.size(), doc.warnings.size());
}

// V2Ingest clears both flags, so the next document can warn again.
void RequireUnitBinding(const std::string& who) {
    if (g_unitBound || g_unitGuardWarned) return;
    g_unitGuardWarned = true;
    const std::string text =
        "【单位】" + who +
        " 在 V2BindModelLengthUnit 之前就被调用了 —— 此时长度系数还是「文档 -> 毫米」，写进非毫米模型会整模缩放且不报错。"
        "调用顺序坏了，请把这个读者挪到 part 绑定单位之后。";
    AddV2Warning(g_v2doc, text);
    ZLOG_ERROR("[v2] %s", text.c_str());
}

double V2LengthToMm() {
    RequireUnitBinding("V2LengthToMm");
    return g_v2doc.lengthToMm;
}

json SketchMatrixToMm(const json& matrix) {
    if (!matrix.is_array() || matrix.size() < 16) return matrix;
    json copy = matrix;
    RequireUnitBinding("SketchMatrixToMm");
    const double f = g_v2doc.lengthToMm;
    // With a factor of 1 the copy goes back as it is, and integer elements stay integers.
    if (f == 1.0) return copy;
    // Only the translation is a length. The rotation part and the last element are pure ratios,
    // and scaling them would distort the sketch's axes. With a factor of 10 a translation of 1, 2,
    // 3 becomes 10, 20, 30.
    for (std::size_t i = 12; i <= 14; ++i)
        if (copy[i].is_number()) copy[i] = copy[i].get<double>() * f;
    return copy;
}

}  // namespace zelto
