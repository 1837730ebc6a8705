// Component patterns of an assembly document, expanded into explicit member components before placement.
#include <cmath>

#include "brimlet/assembly/asm_export.h"
#include "common/engine_log.h"
#include "common/json_util.h"

using nlohmann::json;

namespace {

// Answers null both for a missing key and for a value that is not an object, so callers can look
// up without testing the type first. A key holding JSON null still gives a pointer. The pointer
// leads into the object itself and lasts only while that object is left unchanged.
const json* Field(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Halves away from zero.
int RoundCount(double v) { return static_cast<int>(std::round(v)); }

// A plane answers with its normal, so "xoy_plane" gives the same (0, 0, 1) as "z_axis". An unknown
// literal returns false and leaves direction untouched.
bool LiteralDirection(const std::string& literal, double direction[3]) {
    static const struct {
        const char* name;
        double d[3];
    } table[] = {{"x_axis", {1, 0, 0}},    {"y_axis", {0, 1, 0}},    {"z_axis", {0, 0, 1}},
                 {"xoy_plane", {0, 0, 1}}, {"yoz_plane", {1, 0, 0}}, {"zox_plane", {0, 1, 0}}};
    for (const auto& row : table)
        if (literal == row.name) {
            for (int i = 0; i < 3; ++i) direction[i] = row.d[i];
            return true;
        }
    return false;
}

// The member starts as a full copy of the seed, so every key not overwritten here carries over,
// including a "suppressed" the seed already had. Seed id "c1" in pattern "p1" with k = 2 becomes
// "c1__p1_2", and the name "Bolt" becomes "Bolt_2".
json MemberOf(const json& seed, const std::string& patternId, int k, const double matrix[16], bool suppressAll) {
    json member = seed;
    member["matrix"] = std::vector<double>(matrix, matrix + 16);
    member["id"] = zelto::JsonGetStringOr(seed, "id", "") + "__" + patternId + "_" + std::to_string(k);
    member["name"] = zelto::JsonGetStringOr(seed, "name", "") + "_" + std::to_string(k);
    member["fixed"] = false;
    if (suppressAll) member["suppressed"] = true;
    member["_fromPattern"] = patternId;
    member["_patternIndex"] = k;
    return member;
}

}  // namespace

// Accepts a bare number such as 5 or an object such as {"value": 5}. On false, out keeps what the
// caller put there.
bool ReadNumberOrValue(const json* field, double* out) {
    if (!field) return false;
    if (field->is_number()) {
        *out = field->get<double>();
        return true;
    }
    if (field->is_object()) {
        const auto it = field->find("value");
        if (it != field->end() && it->is_number()) {
            *out = it->get<double>();
            return true;
        }
    }
    return false;
}

// The matrix is column-major: elements 0-2, 4-6 and 8-10 are the rotated axes, and the translation
// in 12-14 is left out because a direction has no position. The sum goes through r first, so in
// and out may be the same array. The result has unit length unless it is shorter than 1e-12, where
// dividing would blow up and the raw vector is returned.
void RotateDirectionByMatrix(const double m[16], const double in[3], double out[3]) {
    double r[3] = {m[0] * in[0] + m[4] * in[1] + m[8] * in[2], m[1] * in[0] + m[5] * in[1] + m[9] * in[2],
                   m[2] * in[0] + m[6] * in[1] + m[10] * in[2]};
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (int i = 0; i < 3; ++i) out[i] = len > 1e-12 ? r[i] / len : r[i];
}

namespace {
// Running total of list entries read by all indexes together; it is never reset.
long componentsIndexed = 0;
}  // namespace

long ComponentsIndexedForPatterns() { return componentsIndexed; }

// Indexes lazily: each call reads only the entries added since the last one, then looks the id up.
// Entries already indexed are not read again, so an id changed in place goes unnoticed. The result
// points into the list, and appending to the list can invalidate it.
const json* ComponentIdIndex::FindComponentById(const std::string& id) {
    if (!components_.is_array()) return nullptr;
    if (indexed_ > components_.size()) {  // a list that shrank is indexed anew
        places_.clear();
        indexed_ = 0;
    }
    for (; indexed_ < components_.size(); ++indexed_) {
        const json& c = components_[indexed_];
        ++componentsIndexed;
        // An entry that is not an object gets no id but still uses up its position, so stored
        // positions match the array. With duplicate ids the first entry wins, since emplace does
        // not overwrite.
        if (c.is_object()) places_.emplace(zelto::JsonGetStringOr(c, "id", ""), indexed_);
    }
    const auto found = places_.find(id);
    return found == places_.end() ? nullptr : &components_[found->second];
}

// Needs exactly 16 numbers in one flat array. On false, out may already be partly overwritten.
bool ReadMatrix16(const json& component, double out[16]) {
    const json* m = Field(component, "matrix");
    if (!m || !m->is_array() || m->size() != 16) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        if (!(*m)[i].is_number()) return false;
        out[i] = (*m)[i].get<double>();
    }
    return true;
}

// Takes a null field as a failed read, so a Field lookup can be passed straight in and a second
// key tried with ||. A successful second read replaces all three values, including any left by a
// failed first one.
bool ReadVec3(const json* field, double out[3]) {
    if (!field || !field->is_array() || field->size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*field)[i].is_number()) return false;
        out[i] = (*field)[i].get<double>();
    }
    return true;
}

// Turns a reference into a point and a unit direction in assembly coordinates. Geometry given on a
// component is read in that component's own coordinates and carried over by its matrix, so the
// component must be listed and have a readable one. On false, err holds the reason, and point and
// direction are unchanged.
bool ResolvePatternAxis(const json& axisRef, ComponentIdIndex& components, double point[3], double direction[3],
                        std::string* err) {
    if (!axisRef.is_object()) {
        *err = "MateRef 不是对象";
        return false;
    }
    const std::string component = zelto::JsonGetStringOr(axisRef, "component", "");
    const json* topo = Field(axisRef, "topo");
    if (!topo) {
        *err = "MateRef 缺 topo";
        return false;
    }
    // Assembly datums are already in assembly coordinates, so no matrix is applied and the axis
    // passes through the origin.
    if (component == "$assembly") {
        if (!topo->is_string()) {
            *err = "$assembly 的 topo 只能是基准字面量";
            return false;
        }
        const std::string literal = topo->get<std::string>();
        if (!LiteralDirection(literal, direction)) {
            *err = "字面量 " + literal + " 不是基准轴 / 基准面";
            return false;
        }
        point[0] = point[1] = point[2] = 0;
        return true;
    }
    const json* target = components.FindComponentById(component);
    if (!target) {
        *err = "component " + component + " 不在 components[] 里";
        return false;
    }
    double m[16];
    if (!ReadMatrix16(*target, m)) {
        *err = "实例 " + component + " 的 matrix 读不出来";
        return false;
    }
    double p[3] = {0, 0, 0}, d[3] = {0, 0, 0};
    // A datum literal on a component leaves p at zero, so the axis runs through that component's
    // own origin, wherever its matrix puts it.
    if (topo->is_string()) {
        const std::string literal = topo->get<std::string>();
        if (!LiteralDirection(literal, d)) {
            *err = "实例上的字符串 topo（" + literal + "）没有几何可用，阵列轴/方向解析不了";
            return false;
        }
    } else if (topo->is_object()) {
        const std::string kind = zelto::JsonGetStringOr(*topo, "topoType", "");
        if (kind == "face") {
            if (!ReadVec3(Field(*topo, "pointOnFace"), p)) {
                *err = "TopoFace 缺 pointOnFace";
                return false;
            }
            // The axis direction is preferred and the normal is used only when no axisDir can be
            // read.
            if (!ReadVec3(Field(*topo, "axisDir"), d) && !ReadVec3(Field(*topo, "normal"), d)) {
                *err = "TopoFace 缺 axisDir / normal";
                return false;
            }
        } else if (kind == "edge") {
            if (!ReadVec3(Field(*topo, "center"), p) && !ReadVec3(Field(*topo, "midPt"), p)) {
                *err = "TopoEdge 缺 center";
                return false;
            }
            if (!ReadVec3(Field(*topo, "axisDir"), d) && !ReadVec3(Field(*topo, "direction"), d)) {
                *err = "TopoEdge 缺 axisDir / direction";
                return false;
            }
        } else {
            *err = "topo 形态 " + kind + " 无法当轴";
            return false;
        }
    } else {
        *err = "topo 形态不认识";
        return false;
    }
    if (!zelto::NormalizeVec3(d)) {
        *err = "轴向为零向量";
        return false;
    }
    // The point takes rotation and translation, the direction rotation only. With an unrotated
    // matrix shifted by (10, 0, 0), the point (1, 2, 3) becomes (11, 2, 3) and the direction stays
    // as it is.
    point[0] = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
    point[1] = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
    point[2] = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
    RotateDirectionByMatrix(m, d, direction);
    return true;
}

// Uses Rodrigues' rotation formula, which holds only for a unit vector u; positive angles follow
// the right-hand rule. seed and out must be separate arrays, because apply writes each component
// while the input is still being read.
void RotateMatrixAboutAxis(const double seed[16], const double origin[3], const double u[3], double angleDeg,
                           double out[16]) {
    const double th = angleDeg * M_PI / 180.0, co = std::cos(th), si = std::sin(th), t = 1 - co;
    const double x = u[0], y = u[1], z = u[2];
    const double R[3][3] = {{t * x * x + co, t * x * y - z * si, t * x * z + y * si},
                            {t * x * y + z * si, t * y * y + co, t * y * z - x * si},
                            {t * x * z - y * si, t * y * z + x * si, t * z * z + co}};
    auto apply = [&](const double v[3], double* o) {
        for (int r = 0; r < 3; ++r) o[r] = R[r][0] * v[0] + R[r][1] * v[1] + R[r][2] * v[2];
    };
    for (int col = 0; col < 3; ++col) apply(seed + 4 * col, out + 4 * col);
    // The position is turned relative to a point on the axis and then shifted back. With the axis
    // along Z through (5, 0, 0), a seed at (10, 0, 0) turned by 90 degrees lands at (5, 5, 0).
    const double rel[3] = {seed[12] - origin[0], seed[13] - origin[1], seed[14] - origin[2]};
    apply(rel, out + 12);
    for (int i = 0; i < 3; ++i) out[12 + i] += origin[i];
    // apply fills three entries per column, so the bottom row must be set here to complete the
    // matrix.
    out[3] = out[7] = out[11] = 0;
    out[15] = 1;
}

// Appends the members to components and returns how many were added. Seeds stay in the list
// unchanged as the first instance and are not counted. A pattern or seed that cannot be used adds
// a note and is passed over, and the rest still expand.
int ExpandComponentPatterns(const json& doc, json& components, std::vector<std::string>& notes) {
    const json* patterns = Field(doc, "patterns");
    if (!patterns || !patterns->is_array() || patterns->empty() || !components.is_array()) return 0;
    const json patternList = *patterns;  // components may be the document's own array
    ComponentIdIndex byId(components);
    int appended = 0;
    for (const json& pattern : patternList) {
        if (!pattern.is_object()) continue;
        const std::string id = zelto::JsonGetStringOr(pattern, "id", "?");
        const std::string type = zelto::JsonGetStringOr(pattern, "patternType", "");
        const json* suppressed = Field(pattern, "suppressed");
        const bool suppressAll = suppressed && suppressed->is_boolean() && suppressed->get<bool>();
        const json* seeds = Field(pattern, "seedComponents");
        if (!seeds || !seeds->is_array() || seeds->empty()) {
            notes.push_back(id + "：seedComponents 为空，未展开");
            continue;
        }
        // Hands out a copy of the seed, because the found pointer leads into components and the
        // push_back calls below may move its storage.
        auto seedMatrix = [&](const json& seedId, json* seedOut, double m[16]) {
            if (!seedId.is_string()) return false;
            const json* seed = byId.FindComponentById(seedId.get<std::string>());
            if (!seed || !ReadMatrix16(*seed, m)) return false;
            *seedOut = *seed;
            return true;
        };
        if (type == "polar") {
            double angle = 0, count = 0;
            if (!ReadNumberOrValue(Field(pattern, "angle"), &angle) ||
                !ReadNumberOrValue(Field(pattern, "count"), &count)) {
                notes.push_back(id + "：angle / count 读不出来，未展开");
                continue;
            }
            // The count includes the seed, so 4 means three new members. Stopping below 2 also
            // keeps a zero count out of the division that follows.
            const int n = RoundCount(count);
            if (n < 2) {
                notes.push_back(id + StringPrintf("：count=%d，无副本", n));
                continue;
            }
            double point[3], direction[3];
            std::string err;
            const json* axis = Field(pattern, "axis");
            if (!axis || !ResolvePatternAxis(*axis, byId, point, direction, &err)) {
                notes.push_back(id + "：axis 解析失败（" + err + "），未展开");
                continue;
            }
            // The angle is the whole span divided by the count, not by the gaps between instances.
            // 360 with 4 gives copies at 90, 180 and 270, none falling back on the seed; 180 with
            // 3 gives 60 and 120, with nothing at 180.
            const double step = angle / n;
            for (const json& seedId : *seeds) {
                json seed;
                double m[16];
                if (!seedMatrix(seedId, &seed, m)) {
                    notes.push_back(id + "：种子实例找不到 / matrix 读不出来");
                    continue;
                }
                for (int k = 1; k < n; ++k) {
                    double out[16];
                    RotateMatrixAboutAxis(m, point, direction, k * step, out);
                    components.push_back(MemberOf(seed, id, k, out, suppressAll));
                    ++appended;
                }
            }
        } else if (type == "linear") {
            double d1 = 0, c1 = 0;
            if (!ReadNumberOrValue(Field(pattern, "distance1"), &d1) ||
                !ReadNumberOrValue(Field(pattern, "count1"), &c1)) {
                notes.push_back(id + "：distance1 / count1 读不出来，未展开");
                continue;
            }
            const int n1 = RoundCount(c1);
            // p only receives the point that the call insists on; a linear shift needs just the
            // direction.
            double p[3], u1[3];
            std::string err;
            const json* dir1 = Field(pattern, "direction1");
            if (!dir1 || !ResolvePatternAxis(*dir1, byId, p, u1, &err)) {
                notes.push_back(id + "：direction1 解析失败（" + err + "），未展开");
                continue;
            }
            // One row with a zero step is the neutral second direction, so the loops below also
            // serve patterns with a single direction.
            int n2 = 1;
            double d2 = 0, u2[3] = {0, 0, 0};
            const json* hasSecond = Field(pattern, "hasSecond");
            if (hasSecond && hasSecond->is_boolean() && hasSecond->get<bool>()) {
                double c2 = 0;
                std::string err2;
                const json* dir2 = Field(pattern, "direction2");
                // Evaluation stops at the first failure, so err2 stays empty unless direction2
                // itself failed to resolve.
                const bool ok = ReadNumberOrValue(Field(pattern, "distance2"), &d2) &&
                                ReadNumberOrValue(Field(pattern, "count2"), &c2) && dir2 &&
                                ResolvePatternAxis(*dir2, byId, p, u2, &err2);
                if (ok) {
                    n2 = std::max(RoundCount(c2), 1);
                } else {
                    notes.push_back(id + "：第二方向读不出来（" + err2 + "），只展开第一方向");
                    n2 = 1;
                    d2 = 0;
                    u2[0] = u2[1] = u2[2] = 0;
                }
            }
            for (const json& seedId : *seeds) {
                json seed;
                double m[16];
                if (!seedMatrix(seedId, &seed, m)) {
                    notes.push_back(id + "：种子实例找不到 / matrix 读不出来");
                    continue;
                }
                // k numbers the members across the whole grid, skipping the seed's own cell.
                // Counts 2 and 3 give five members: (0,1) is 1, (0,2) is 2, (1,0) is 3, and so on
                // up to (1,2) as 5.
                int k = 0;
                for (int i = 0; i < std::max(n1, 1); ++i)
                    for (int j = 0; j < n2; ++j) {
                        if (i == 0 && j == 0) continue;
                        ++k;
                        double out[16];
                        std::copy(m, m + 16, out);
                        // The distances are spacings between neighbours, not total lengths, and
                        // orientation is kept. With 10 along X and 5 along Y, cell (1,2) moves by
                        // (10, 10, 0).
                        for (int c = 0; c < 3; ++c) out[12 + c] += i * d1 * u1[c] + j * d2 * u2[c];
                        components.push_back(MemberOf(seed, id, k, out, suppressAll));
                        ++appended;
                    }
            }
        } else if (type == "mirror") {
            notes.push_back(id +
                            "：mirror 阵列的副本是镜像体（手性相反，§7.6.5），Creo 装配里无法用同一零件装出，未展开");
        } else {
            notes.push_back(id + "：patternType " + type + " 不认识，未展开");
        }
    }
    return appended;
}
