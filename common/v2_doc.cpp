/*
 * Checks a parsed JSON document and fills a V2Document with its version, unit factors, parameters
 * and lookup maps. LoadV2Document drives the work in a fixed order: version, units, parameters,
 * then the bodies array and its id index. Problems that still allow an export become warnings in
 * the document, while a wrong format stops the load with a reason. The maps hold pointers into the
 * caller's JSON, so that JSON must outlive them and its arrays must not be resized.
 */
#include "common/v2_doc.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/engine_log.h"
#include "common/v2_params.h"

namespace zelto {

V2Document g_v2doc;

namespace {

const char kQ[] = "\"";

// Truncates toward zero into 32 bits; out-of-range values stick to the nearest bound instead of overflowing.
int TruncateToInt32(const nlohmann::json& v) {
    // is_number_integer is also true for unsigned values, so they are excluded here and handled
    // below; reading a value above the signed 64-bit maximum as int64 would wrap it to a negative
    // number.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const std::int64_t i = v.get<std::int64_t>();
        if (i > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (i < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(i);
    }
    if (v.is_number_unsigned()) {
        const std::uint64_t u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                               : static_cast<int>(u);
    }
    const double d = std::trunc(v.get<double>());
    // NaN fails both bound comparisons below, and casting it to int is undefined, so it has to be
    // caught first.
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (d <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(d);
}

// Treats an empty string like an absent member, so an empty "length" is later reported as a unit
// that was not given.
const nlohmann::json* NonEmptyString(const nlohmann::json& obj, const std::string& key) {
    const nlohmann::json* m = V2FindMember(obj, key);
    if (!m || !m->is_string() || m->get_ref<const std::string&>().empty()) return nullptr;
    return m;
}

void ReadVersion(const nlohmann::json& root, V2Document& doc) {
    const nlohmann::json* v = V2FindMember(root, "version");
    // A version that is not a number, such as the string "2", reads as 0, the same as no version.
    // Fractions are cut, so 1.9 counts as 1 and is rejected by the loader.
    doc.version = (v && v->is_number()) ? TruncateToInt32(*v) : 0;
}

// Relies on LoadV2Document having already put the default into doc.lengthUnit: a missing or
// unrecognised name leaves that default in place and lengthUnitGiven false.
void ReadUnits(const nlohmann::json& root, V2Document& doc, LengthUnit defaultUnit) {
    const nlohmann::json* units = V2FindMember(root, "units");
    if (!units || !units->is_object()) return;
    if (const nlohmann::json* len = NonEmptyString(*units, "length")) {
        const std::string& s = len->get_ref<const std::string&>();
        const LengthUnit u = ParseLengthUnit(s);
        if (u == kLengthUnknown) {
            AddV2Warning(doc, "units.length=" + std::string(kQ) + s + kQ + " 认不出来 —— 退回配置的缺省单位 " +
                                  LengthUnitName(defaultUnit) + "。若它其实是别的单位，整模会被整体缩放");
        } else {
            // The document's unit wins over the configured default; the warning only makes the
            // difference visible.
            if (u != defaultUnit) {
                AddV2Warning(doc, "units.length 文档写的是 " + std::string(kQ) + s + kQ + "，与配置的缺省单位 " +
                                      LengthUnitName(defaultUnit) +
                                      " 不一致 —— **以文档为准**（配置只在文档没写时兜底）。若你本意是强制换算，"
                                      "请改文档而不是改配置");
            }
            doc.lengthUnit = u;
            doc.lengthUnitGiven = true;
        }
    }
    if (const nlohmann::json* ang = NonEmptyString(*units, "angle")) {
        const std::string& a = ang->get_ref<const std::string&>();
        doc.angleUnitGiven = true;
        // Angle names are compared exactly, without the normalising used for lengths, so "Deg"
        // ends in the last branch: taken as degrees, with a warning.
        if (a == "deg" || a == "degree" || a == "degrees") {
            doc.angleToDeg = 1.0;
        } else if (a == "rad" || a == "radian" || a == "radians") {
            // Gives about 57.2958, so an angle of 0.5 in the document becomes about 28.65 degrees.
            doc.angleToDeg = 180.0 / 3.141592653589793;
            AddV2Warning(doc, "units.angle=" + std::string(kQ) + a + kQ +
                                  " —— DSL 只定义了 deg，这里按弧度换算成度。请与上游确认这是不是有意为之");
        } else {
            doc.angleToDeg = 1.0;
            AddV2Warning(doc, "units.angle=" + std::string(kQ) + a + kQ + " 认不出来 —— 按度处理");
        }
    }
}

void WarnMissingLengthUnit(V2Document& doc) {
    const LengthUnit u = doc.lengthUnit;
    const bool cm = u == kLengthCm;
    const std::string f = StringPrintf("%g", LengthUnitToMm(u));
    std::string w = "文档没有写 units.length —— 按缺省单位【";
    w += cm ? "厘米（cm）" : LengthUnitName(u);
    w += "】解释所有裸数字";
    w += cm ? "（DSL §1.3 的规范缺省）" : "（由 options.units.length 配置，非规范缺省）";
    w += "。★ 本工程内部一律用毫米，因此这里会把所有长度乘 " + f + "。如果上游其实发的是毫米，整模会放大 " + f + " 倍";
    // The tenfold length and thousandfold volume (10 cubed) hold only for centimetres, so other
    // units leave this part out.
    if (cm) w += "（即 10 倍、体积差 1000 倍）";
    w += " —— 不崩、不报错。请让上游把 units 显式写出来，或用 options.units.length 配置缺省单位";
    AddV2Warning(doc, w);
}

}  // namespace

// Null counts as absent, so callers need no separate null test. The result points into obj and is
// valid only while that member stays in place.
const nlohmann::json* V2FindMember(const nlohmann::json& obj, const std::string& key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

nlohmann::json* V2FindMember(nlohmann::json& obj, const std::string& key) {
    // The cast to const selects the other overload; without it this function would call itself
    // forever. Removing const afterwards is sound because the caller passed a non-const object.
    return const_cast<nlohmann::json*>(V2FindMember(static_cast<const nlohmann::json&>(obj), key));
}

std::string NodeId(const nlohmann::json& node) {
    const nlohmann::json* v = V2FindMember(node, "id");
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string NodeType(const nlohmann::json& node) {
    const nlohmann::json* v = V2FindMember(node, "type");
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

void AddV2Warning(V2Document& doc, const std::string& text) { doc.warnings.push_back(text); }

bool LoadV2Document(nlohmann::json& root, V2Document* doc, std::string* err, LengthUnit defaultUnit) {
    if (!doc) return false;
    // Resolved once, so the warnings in ReadUnits name the unit that is really used and never
    // "unknown" for an unset default.
    const LengthUnit d = defaultUnit == kLengthUnknown ? kLengthCm : defaultUnit;
    doc->lengthUnit = d;
    auto reject = [err](const char* why) {
        if (err) *err = why;
        return false;
    };
    if (!root.is_object()) return reject("文档根不是 JSON 对象");
    doc->root = &root;

    ReadVersion(root, *doc);
    if (doc->version == 1) {
        return reject(
            "这是 v1 文档（version=1）。导出侧已经只吃 v2 —— v1 的字段名与坐标形态都不一样，硬吃会静默产出错几何，"
            "所以这里直接拒收。");
    }
    if (doc->version == 0) {
        AddV2Warning(
            *doc,
            "文档没有写 version 字段 —— 按 v2 处理。若上游其实还在发 v1，这会静默产出错几何（字段名与坐标形态都变了）");
    } else if (doc->version >= 3) {
        AddV2Warning(*doc, "文档 version=" + std::to_string(doc->version) +
                               " 比本插件认识的 2 更新 —— 按 v2 解析，新版新增的东西会被忽略");
    }

    ReadUnits(root, *doc, d);
    if (!doc->lengthUnitGiven) WarnMissingLengthUnit(*doc);
    // Must follow ReadUnits, which may replace the default unit. For a document in inches the
    // factor becomes 25.4.
    doc->lengthToMm = LengthUnitToMm(doc->lengthUnit);

    ParseV2Parameters(root, *doc);

    nlohmann::json* bodies = V2FindMember(root, "bodies");
    if (!bodies || !bodies->is_array()) {
        // A document without a version gets past the check above, so "sequences" in place of
        // "bodies" is the second sign of v1 and gives a more exact reason.
        if (V2FindMember(root, "sequences")) {
            return reject("文档里没有 bodies，却有 sequences —— 这是 v1 格式。导出侧已经只吃 v2。");
        }
        return reject("文档里没有 bodies 数组（v2 的特征列表）");
    }
    doc->bodies = bodies;
    BuildV2IdIndex(*doc);
    return true;
}

// Adds to the maps without clearing them, so a second run on the same document would report each
// id as repeated.
void BuildV2IdIndex(V2Document& doc) {
    if (!doc.bodies || !doc.bodies->is_array()) return;
    for (nlohmann::json& node : *doc.bodies) {
        if (!node.is_object()) continue;
        const std::string id = NodeId(node);
        // A feature without an id is left out of the index without a warning, but if it is a
        // sketch its entities are still indexed below.
        if (!id.empty()) {
            if (doc.featureIndex.count(id)) {
                AddV2Warning(doc,
                             "特征 id " + std::string(kQ) + id + kQ +
                                 " 重复出现 —— 后续按 id 的引用（parent / arrayFeature / boolSolids）会指到其中一个，"
                                 "另一个静默失联");
            }
            doc.featureIndex[id] = &node;
        }
        if (NodeType(node) != "sketch") continue;
        nlohmann::json* geoms = V2FindMember(node, "geometries");
        if (!geoms || !geoms->is_array()) continue;
        for (nlohmann::json& ent : *geoms) {
            if (!ent.is_object()) continue;
            const std::string eid = NodeId(ent);
            if (eid.empty()) {
                AddV2Warning(doc, "草图 " + std::string(kQ) + id + kQ +
                                      " 里有图元没有 id —— 它画得出来，但 hole.locations / rib.geometryIds / CurveRef "
                                      "引用不到它");
                continue;
            }
            // One map serves the entities of all sketches, so the same id in two different
            // sketches is also reported as repeated.
            if (doc.entityById.count(eid)) {
                AddV2Warning(doc,
                             "草图图元 id " + std::string(kQ) + eid + kQ + " 重复出现 —— 按 id 的引用会指到其中一个");
            }
            doc.entityById[eid] = V2EntityRef{&node, &ent};
        }
    }
}

}  // namespace zelto
