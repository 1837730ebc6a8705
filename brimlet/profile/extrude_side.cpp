// The extrude's growth side: "direction" / "contrary" against the sketch normal, and the base audit that
// weighs the document's cuts, holes and placed sketches against the literal side.
#include <cmath>
#include <map>
#include <set>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/profile/extrude_lookup.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "common/vec3.h"

using nlohmann::json;

namespace zelto {

namespace {

// Used for the printed values of contrary only; the decision itself works on the booleans.
const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// Accepts sixteen or more elements if the first sixteen are numbers. ExtendProjectedRange reads
// entries with get<double>(), which throws on a non-number, so the audit runs this test before it
// projects anything.
bool MatrixNumbers(const json& m) {
    if (!m.is_array() || m.size() < 16) return false;
    for (size_t i = 0; i < 16; ++i)
        if (!m[i].is_number()) return false;
    return true;
}

// Both keys are checked before either output is written. On false, u and v keep what they held,
// which may be nothing, so the audit projects a point only after true.
bool Num2(const json& e, const char* kx, const char* ky, double& u, double& v) {
    auto x = e.find(kx);
    auto y = e.find(ky);
    if (x == e.end() || y == e.end() || !x->is_number() || !y->is_number()) return false;
    u = x->get<double>();
    v = y->get<double>();
    return true;
}

// Same contract as Num2, for a point stored as an array under one key; further elements are
// ignored.
bool Arr2(const json& e, const char* key, double& u, double& v) {
    auto a = e.find(key);
    if (a == e.end() || !a->is_array() || a->size() < 2 || !(*a)[0].is_number() || !(*a)[1].is_number()) return false;
    u = (*a)[0].get<double>();
    v = (*a)[1].get<double>();
    return true;
}

}  // namespace

// Returns true when the extrude has to grow against the sketch normal. The sign of direction along
// the normal is worked out first, then weighed against contrary by the form of direction: an axis
// reference is XORed with contrary, any other form yields to contrary if that is given. Whatever
// can't be read counts as absent, and with nothing usable left the result is false.
bool DecideExtrudeGrowthSide(const json& node, const std::string& id, const std::string& sketchId) {
    bool hasContrary = false, contrary = false;
    const json* c = JsonFindField(node, "contrary");
    if (c) {
        // Only a real boolean sets hasContrary. The string "true" counts as absent, which lets the
        // branches below tell a contrary of false from one that was not given.
        if (c->is_boolean()) {
            hasContrary = true;
            contrary = c->get<bool>();
        } else {
            ZLOG_WARN("[extrude] id=%s 的 contrary 不是布尔（%s）—— 当成没给，生长侧退回按 direction 判", id.c_str(),
                      c->type_name());
        }
    }
    const json* dir = JsonFindField(node, "direction");
    const bool axisRefForm = dir && (dir->is_string() || (dir->is_object() && dir->contains("topoType")));
    bool haveSign = false, signFlip = false;
    if (dir) {
        double n[3];
        if (!SketchNormalWithFallback(sketchId, n)) {
            if (!hasContrary)
                ZLOG_WARN(
                    "[extrude] id=%s 给了 direction 但取不到草图 %s 的法向，又没有 contrary —— 按默认法向生长；若源件是反向拉伸，这一刀会切到另一边",
                    id.c_str(), sketchId.c_str());
        } else {
            double d[3];
            bool haveVec = false;
            if (dir->is_array()) {
                AxisRef parsed;
                if (ParseAxisRef(g_v2doc, *dir, &parsed, id)) {
                    haveVec = true;
                    for (int i = 0; i < 3; ++i) d[i] = parsed.direction[i];
                }
                ZLOG_INFO(
                    "[extrude] id=%s 的 direction 是裸数组（已废弃形态：V2.1 §1.2.2 已删除、平台新包不认）—— 按旧口径处理，等语料重导后自然停用",
                    id.c_str());
            } else {
                std::string err;
                haveVec = ResolveExtrudeDirectionRef(*dir, id, d, &err);
                if (!haveVec)
                    ZLOG_WARN(
                        "[extrude] id=%s 的 direction 解析不出（%s）—— 退回 contrary-only 的旧行为（无 contrary 则沿草图法向正侧）",
                        id.c_str(), err.c_str());
            }
            if (haveVec) {
                // The size test below reads this dot product as a cosine, which holds for unit
                // vectors. With n = (0,0,1), d = (0,0,-1) gives -1 and a flip without a warning; d
                // = (0,0.6,0.8) gives 0.8, keeps the positive side and warns. A dot of 0 is no
                // flip.
                const double dot = Dot(d, n);
                haveSign = true;
                signFlip = dot < 0;
                if (std::fabs(std::fabs(dot) - 1.0) > 1e-6)
                    ZLOG_WARN(
                        "[extrude] id=%s 的 direction 与草图法向既不平行也不反平行（dot=%.6f）—— 拉伸只能沿草图法向（元素树只有一个方向位）。这里只按符号定生长侧，若源件是斜向拉伸，几何会不对",
                        id.c_str(), dot);
            }
        }
    }
    bool flipped = false;
    const char* reason;
    if (dir && axisRefForm && haveSign) {
        // Inequality of two booleans is XOR: direction against the normal together with contrary
        // true gives no flip, either one alone gives a flip, and a missing contrary counts as
        // false.
        flipped = signFlip != (hasContrary && contrary);
        reason = "direction 是可解析的 AxisRef -> 与 contrary 异或";
    } else if (!dir && hasContrary) {
        flipped = contrary;
        reason = "没有 direction -> 只听 contrary";
    } else if (dir && axisRefForm && hasContrary) {
        flipped = contrary;
        reason = "direction 是 AxisRef 但取不到草图法向 -> 只听 contrary";
    } else if (dir && !axisRefForm && hasContrary) {
        flipped = contrary;
        reason = "direction 是裸向量（平台 ys() 认不出）-> 只听 contrary";
        if (haveSign && signFlip != contrary)
            ZLOG_WARN(
                "[extrude] id=%s 的 contrary=%s 与 direction 的朝向（相对草图法向%s）**矛盾** —— 按平台口径以 contrary 为准（裸向量不是 §1.2.2 的合法 AxisRef，平台加载器把它整个忽略）",
                id.c_str(), TrueFalse(contrary), signFlip ? "反平行" : "平行");
    } else if (dir && !axisRefForm && haveSign) {
        flipped = signFlip;
        reason = "没有 contrary -> 退回按 direction 与草图法向的点积判";
    } else if (dir) {
        reason = "direction 解析不出方向、又没有 contrary -> 沿草图法向正侧";
    } else {
        reason = "两个键都没给 -> 沿草图法向正侧";
    }
    ZLOG_INFO("[extrude] 生长侧 id=%s contrary=%s（%s；字段 contrary=%s direction=%s）", id.c_str(), TrueFalse(flipped),
              reason, hasContrary ? TrueFalse(contrary) : "(无)", !dir ? "(无)" : (axisRefForm ? "AxisRef" : "裸向量"));
    return flipped;
}

// Casts at most one vote for the range [lo, hi] along the base normal. A range that fits both
// intervals or neither says nothing about the side. The sets hold labels, so repeated votes under
// one label count once, yet one label can end up in both sets.
void CastGrowthSideVote(double litLo, double litHi, double flipLo, double flipHi, std::set<std::string>& flipSet,
                        std::set<std::string>& literalSet, const std::string& label, double lo, double hi) {
    auto inside = [&](double a, double b) {
        // A flat range has no length to overlap, so it is tested as a point with 1e-4 of slack at
        // each end. A point where the two intervals meet lies in both and casts no vote.
        if (hi - lo < 1e-9) return lo >= a - 1e-4 && lo <= b + 1e-4;
        // Touching at an end isn't enough. Against [0,10] and [-10,0], the range [0,5] overlaps
        // the first by 5 and the second by 0, so it votes for the first only.
        return std::min(hi, b) - std::max(lo, a) > 1e-6;
    };
    const bool inLit = inside(litLo, litHi);
    const bool inFlip = inside(flipLo, flipHi);
    if (inFlip && !inLit) flipSet.insert(label);
    else if (inLit && !inFlip) literalSet.insert(label);
}

// Maps the sketch point (u, v) to model space and widens [lo, hi] by its position along normal.
// The matrix holds the sketch axes at 0 to 2 and 4 to 6 and the origin at 12 to 14. With x axis
// and normal (1,0,0), u = 3, v = 0, origin x 2 and lengthFactor 10, p = 3 + 20 = 23.
void ExtendProjectedRange(const json& matrix, double lengthFactor, const double normal[3], double& lo, double& hi,
                          double u, double v) {
    // Bound sketch coordinates are already in model units; only the matrix origin is in document units.
    double w[3];
    for (int i = 0; i < 3; ++i)
        w[i] =
            u * matrix[i].get<double>() + v * matrix[4 + i].get<double>() + matrix[12 + i].get<double>() * lengthFactor;
    const double p = Dot(w, normal);
    lo = std::min(lo, p);
    hi = std::max(hi, p);
}

// Tests whether the features attached to the base fit only if it grows the other way. Cuts and
// holes that name the base in boolSolids, and sketches placed on faces of the base or of those
// cuts and holes, are projected on the base normal and vote for an interval. True needs at least
// two labels on the flipped side and none on the literal one, so a single opposing vote blocks it.
bool AuditBaseGrowthSide(const std::string& baseId, const std::string& sketchId, double depth1, double depth2,
                         bool flipped, std::string* evidence) {
    if (evidence) evidence->clear();
    double n[3], o[3];
    // Equal depths make both intervals the same, so no vote could separate them. On this exit
    // evidence stays empty.
    if (std::fabs(depth1 - depth2) < 1e-9 || !SketchNormalWithFallback(sketchId, n) ||
        !SketchOriginWithFallback(sketchId, o) || !g_v2doc.bodies || !g_v2doc.bodies->is_array())
        return false;
    // d0 is the sketch plane's position along n. With d0 = 0, depth1 = 10 and depth2 = 0 the
    // literal interval is [0,10] and the flipped one [-10,0].
    const double d0 = Dot(n, o);
    // The growth side as decided so far is the literal one; a flipped base swaps the two intervals.
    double litLo = d0 - depth2, litHi = d0 + depth1, flipLo = d0 - depth1, flipHi = d0 + depth2;
    if (flipped) {
        std::swap(litLo, flipLo);
        std::swap(litHi, flipHi);
    }
    const json& bodies = *g_v2doc.bodies;
    std::set<std::string> voters;
    for (const json& b : bodies) {
        if (!b.is_object()) continue;
        const json* bs = JsonFindField(b, "boolSolids");
        if (!bs || !bs->is_array()) continue;
        for (const json& s : *bs)
            if (s.is_string() && s.get<std::string>() == baseId) voters.insert(NodeId(b));
    }
    if (voters.empty()) return false;
    std::set<std::string> flipSet, literalSet;
    const double k = V2LengthToMm();
    // Each cut sketch's extent along n, read once: many cuts may take the same sketch.
    std::map<std::string, std::pair<double, double>> sketchExtents;
    for (const json& b : bodies) {
        if (!b.is_object()) continue;
        const std::string bid = NodeId(b), type = NodeType(b);
        const bool isVoter = voters.count(bid) > 0;
        if (isVoter && type == "extrude" && JsonGetStringOr(b, "boolType", "add") == "remove") {
            std::string cutSketch;
            if (!JsonArrayStringAt(b, "sketchIds", 0, &cutSketch)) continue;
            auto si = g_v2doc.featureIndex.find(cutSketch);
            if (si == g_v2doc.featureIndex.end() || !si->second) continue;
            const json& sk = *si->second;
            const json* m = JsonFindField(sk, "matrix");
            const json* g = JsonFindField(sk, "geometries");
            if (!m || !MatrixNumbers(*m) || !g || !g->is_array()) continue;
            auto extent = sketchExtents.find(cutSketch);
            if (extent == sketchExtents.end()) {
                // Inverted limits mark a sketch without a readable point. The pair is cached as it
                // is, and each cut on that sketch is then passed over by the lo > hi test.
                double lo = 1e300, hi = -1e300;
                for (const json& e : CollectProfileGeometries(sk)) {
                    double u, v;
                    if (Num2(e, "x1", "y1", u, v)) ExtendProjectedRange(*m, k, n, lo, hi, u, v);
                    if (Num2(e, "x2", "y2", u, v)) ExtendProjectedRange(*m, k, n, lo, hi, u, v);
                    for (const char* key : {"start", "end", "center", "position"})
                        if (Arr2(e, key, u, v)) ExtendProjectedRange(*m, k, n, lo, hi, u, v);
                }
                extent = sketchExtents.emplace(cutSketch, std::make_pair(lo, hi)).first;
            }
            double lo = extent->second.first, hi = extent->second.second;
            if (lo > hi) continue;
            double cn[3];
            // A cut along n has a sketch that is flat in that direction, so its height has to
            // widen the range. The cut's own side isn't consulted, hence both ends: a plane at 10
            // with height 3 gives [7,13], which meets [0,10] but not [-10,0].
            if (SketchNormalWithFallback(cutSketch, cn) && std::fabs(Dot(cn, n)) > 0.99) {
                const double h = std::max(ReadLengthOr(g_v2doc, b, "n1Height", 0.0, bid),
                                          ReadLengthOr(g_v2doc, b, "n2Height", 0.0, bid));
                lo -= h;
                hi += h;
            }
            CastGrowthSideVote(litLo, litHi, flipLo, flipHi, flipSet, literalSet, bid, lo, hi);
        } else if (isVoter && type == "hole") {
            const json* locs = JsonFindField(b, "locations");
            if (!locs || !locs->is_array()) continue;
            for (const json& l : *locs) {
                if (!l.is_string()) continue;
                auto ent = g_v2doc.entityById.find(l.get<std::string>());
                if (ent == g_v2doc.entityById.end() || !ent->second.sketch) continue;
                const std::string owner = NodeId(*ent->second.sketch);
                double so[3];
                if (owner.empty() || !SketchOriginWithFallback(owner, so)) continue;
                // Points of a plane perpendicular to n share one position along n, so for such a
                // sketch its origin stands for the hole's location.
                const double p = Dot(n, so);
                CastGrowthSideVote(litLo, litHi, flipLo, flipHi, flipSet, literalSet, bid, p, p);
            }
        } else if (type == "sketch") {
            const json* plane = JsonFindField(b, "plane");
            if (!plane || !plane->is_object() || JsonGetStringOr(*plane, "topoType", "") != "face") continue;
            const std::string parent = JsonGetStringOr(*plane, "parent", "");
            bool counts = parent == baseId;
            // Besides the base, a parent counts if it is a voter that is a hole or removes
            // material; faces of an added body don't.
            if (!counts && voters.count(parent)) {
                auto pi = g_v2doc.featureIndex.find(parent);
                counts = pi != g_v2doc.featureIndex.end() && pi->second &&
                         (NodeType(*pi->second) == "hole" || JsonGetStringOr(*pi->second, "boolType", "") == "remove");
            }
            if (!counts) continue;
            const json* pof = JsonFindField(*plane, "pointOnFace");
            double p3[3];
            if (!pof || !ReadPoint3(g_v2doc, *pof, p3)) continue;
            const double p = Dot(n, p3);
            // The vote goes under the parent's id, so several sketches on one feature count once,
            // and a sketch on a cut shares that cut's label.
            CastGrowthSideVote(litLo, litHi, flipLo, flipHi, flipSet, literalSet, parent.empty() ? bid : parent, p, p);
        }
    }
    if (evidence) {
        std::string t = StringPrintf("照字面[%.4g,%.4g] 翻转[%.4g,%.4g]（沿 n=(%.2f,%.2f,%.2f)）；翻转侧 %d 票：",
                                     litLo, litHi, flipLo, flipHi, n[0], n[1], n[2], static_cast<int>(flipSet.size()));
        for (const std::string& s : flipSet) t += s + " ";
        t += StringPrintf("；照字面侧 %d 票：", static_cast<int>(literalSet.size()));
        for (const std::string& s : literalSet) t += s + " ";
        *evidence = t;
    }
    return flipSet.size() >= 2 && literalSet.empty();
}

}  // namespace zelto
