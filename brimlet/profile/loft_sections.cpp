// The loft's clean section sketches (one chosen loop per section, optionally turned in its plane), the
// diagnosis of sections that do not blend, and the loft's warning.
#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/profile/loft.h"
#include "brimlet/sketch/sketch.h"
#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "platform/math_constants.h"

using nlohmann::json;

namespace zelto {

namespace {

// Rises across all lofts and retries and is not reset here, so the sketch names built from it stay
// distinct.
int g_loftSectionSeq = 0;
// Leaves anything without both coordinates untouched, so an incomplete point does not gain a
// made-up zero.
void RotatePointObject(double c, double s, json& p) {
    if (p.is_object() && p.contains("x") && p.contains("y")) RotateInPlanePoint(c, s, p["x"], p["y"]);
}

}  // namespace

// Expresses a fixed point in axes turned by the angle whose cosine and sine are given, which means
// the coordinates turn the opposite way. At 90 degrees (1, 0) becomes (0, -1). Both old values are
// read before either is written, and a value that is not a number counts as 0.
void RotateInPlanePoint(double c, double s, json& x, json& y) {
    const double px = x.is_number() ? x.get<double>() : 0.0, py = y.is_number() ? y.get<double>() : 0.0;
    x = px * c + py * s;
    y = py * c - px * s;
}

// Returns an array in each case, so callers can ask for its size without checking. The mere
// presence of "_v2Bad" excludes an entry, whatever its value, while "construction" excludes only
// when it is the boolean true.
json BuildableGeometries(const json& sketch) {
    json out = json::array();
    if (!sketch.is_object() || !sketch.contains("geometries") || !sketch["geometries"].is_array()) return out;
    for (const json& e : sketch["geometries"]) {
        if (!e.is_object() || e.contains("_v2Bad")) continue;
        if (NodeType(e) == "vertex") continue;
        if (e.contains("construction") && e["construction"].is_boolean() && e["construction"].get<bool>()) continue;
        out.push_back(e);
    }
    return out;
}

void PushLoftWarning(const LoftLabel& label, const std::string& reason) {
    PushFeatureWarning(label.name.empty() ? label.id : label.name, "loft(混合)", reason);
}

int BuildCleanSectionSketches(const LoftSectionJob& job, double angleDeg, std::vector<int>& ids) {
    ids.clear();
    // Worked out once for all sections, so they turn together and keep their positions relative to
    // each other.
    const double th = angleDeg * kPi / 180.0, c = std::cos(th), s = std::sin(th);
    for (std::size_t i = 0; i < job.sections.size(); ++i) {
        const int seq = ++g_loftSectionSeq;
        const json& section = job.sections[i];
        json node = json::object();
        // The first build uses a plain id such as "L1@sec0". A turned one adds the sequence
        // number, as in "L1@sec0@s7", so that the lookup below cannot find the sketch of an
        // earlier attempt and take it for this one.
        node["id"] = job.loftId + "@sec" + std::to_string(i) + (angleDeg != 0 ? "@s" + std::to_string(seq) : "");
        node["name"] = StringPrintf("LOFTSEC_%d", seq);
        node["type"] = "sketch";
        node["matrix"] = section.contains("matrix") ? section["matrix"] : json::array();
        // Only the chosen loop goes into the sketch; the section's other loops and loose entities
        // are left out.
        node["geometries"] = i < job.mainLoops.size() && job.mainLoops[i] ? *job.mainLoops[i] : json::array();
        node["__exactSection"] = true;
        // The axes and the coordinates are turned against each other, so each point stays where it
        // is in space. What changes is the sketch's own orientation, which gives the placement
        // another chance.
        if (angleDeg != 0) {
            // Padding with zeros guarantees that the axis entries read and written below exist.
            json& m = node["matrix"];
            while (m.size() < 16) m.push_back(0);
            // Both axes are copied first, because the new X axis is written before the old one is
            // needed for the new Y axis.
            double x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = m[k].is_number() ? m[k].get<double>() : 0;
                y[k] = m[4 + k].is_number() ? m[4 + k].get<double>() : 0;
            }
            // At 90 degrees the new X axis is the old Y and the new Y is the old X reversed. The
            // point (1, 0), now stored as (0, -1), therefore still lies at the old X. The origin
            // and the normal are not changed.
            for (int k = 0; k < 3; ++k) {
                m[k] = x[k] * c + y[k] * s;
                m[4 + k] = y[k] * c - x[k] * s;
            }
            for (json& e : node["geometries"]) {
                if (!e.is_object()) continue;
                if (NodeType(e) == "line") {
                    RotateInPlanePoint(c, s, e["x1"], e["y1"]);
                    RotateInPlanePoint(c, s, e["x2"], e["y2"]);
                }
                for (const char* k : {"center", "start", "end"})
                    if (e.contains(k)) RotatePointObject(c, s, e[k]);
                for (const char* k : {"controlPoints", "fitPoints", "vertices"})
                    if (e.contains(k) && e[k].is_array())
                        for (json& p : e[k]) RotatePointObject(c, s, p);
            }
        }
        ZLOG_INFO("[loft] 截面 %zu：可建 %zu 图元 -> 主闭环 %zu 图元，建清洁草图 %s（面内朝向 %+.0f 度）id=%s", i,
                  section.contains("geometries") && section["geometries"].is_array() ? section["geometries"].size() : 0,
                  node["geometries"].size(), node["name"].get<std::string>().c_str(), angleDeg, job.loftId.c_str());
        ProMdl part = job.part;
        BuildSketch(node, &part);
        // Success is judged by the sketch being registered under its id. On a miss the function
        // stops at once, and ids holds only the sections built before it.
        auto it = sketchFeatureMap.find(node["id"].get<std::string>());
        if (it == sketchFeatureMap.end()) {
            PushLoftWarning(job.label, StringPrintf("截面 %zu 的清洁草图创建失败（writeToSketch 未登记 featId）", i));
            return -1;
        }
        ids.push_back(it->second);
    }
    return 0;
}

// Rows 0 and 1 are the in-plane axes, row 2 the normal and row 3 the origin. Only the origin is a
// length, so only it is scaled to millimetres. All 16 entries must be numbers, and out is left
// untouched when the result is false.
bool ReadSectionMatrixRow(const json& section, int row, double out[3]) {
    if (!section.is_object() || !section.contains("matrix")) return false;
    const json& m = section["matrix"];
    if (!m.is_array() || m.size() < 16) return false;
    for (int k = 0; k < 16; ++k)
        if (!m[k].is_number()) return false;
    const double f = row == 3 ? V2LengthToMm() : 1.0;
    for (int k = 0; k < 3; ++k) out[k] = m[4 * row + k].get<double>() * f;
    return true;
}

bool HasEllipseEntity(const json& geometries) {
    if (!geometries.is_array()) return false;
    for (const json& e : geometries)
        if (e.is_object() && NodeType(e) == "ellipse") return true;
    return false;
}

// A null part and a failed measurement both give -1, which callers tell from a real volume by its
// sign.
double SolidVolumeOrMinus1(ProMdl part) {
    if (!part) return -1.0;
    ProMassProperty mp{};
    return ProSolidMassPropertyGet(part, nullptr, &mp) == PRO_TK_NO_ERROR ? mp.volume : -1.0;
}

// Used only to explain a failed placement, so it changes nothing. It compares entity counts first,
// then tests whether the planes are parallel and finally how far apart they lie.
std::string DescribeLoftSections(const std::vector<json>& sections) {
    if (sections.size() < 2) return "截面不足 2 张";
    std::string counts;
    bool equal = true;
    std::size_t first = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // Counts the whole section as CollectProfileGeometries sees it, not the single loop chosen
        // for the blend.
        const std::size_t n = CollectProfileGeometries(sections[i]).size();
        if (i == 0) first = n;
        equal = equal && n == first;
        counts += (i ? "/" : "") + std::to_string(n);
    }
    const std::string eq = equal ? "相等，所以【不是】图元数的问题" : "不相等";
    double N[3], P[3];
    // The first section's normal and origin are the reference for all the others, so without them
    // only the counts can be reported.
    if (!ReadSectionMatrixRow(sections[0], 2, N) || !ReadSectionMatrixRow(sections[0], 3, P))
        return StringPrintf("各截面图元数 %s（%s）；截面矩阵读不出来，平面关系无从判断", counts.c_str(), eq.c_str());
    bool parallel = true;
    double largest = 0;
    for (std::size_t i = 1; i < sections.size(); ++i) {
        double Ni[3], Pi[3];
        if (!ReadSectionMatrixRow(sections[i], 2, Ni) || !ReadSectionMatrixRow(sections[i], 3, Pi)) {
            // A later section whose matrix cannot be read is treated as not parallel, which keeps
            // the text from claiming a distance that was not measured.
            parallel = false;
            continue;
        }
        // The cross product of the normals. For unit normals its length is the sine of the angle
        // between them, so opposite normals also count as parallel.
        const double cx = N[1] * Ni[2] - N[2] * Ni[1], cy = N[2] * Ni[0] - N[0] * Ni[2],
                     cz = N[0] * Ni[1] - N[1] * Ni[0];
        if (std::sqrt(cx * cx + cy * cy + cz * cz) > 1e-6) parallel = false;
        // The offset projected on the first normal, which ignores any shift within the plane. With
        // normal (0, 0, 1) and an offset of (3, 4, 25) it is 25, while (3, 4, 0) gives 0 and
        // counts as coplanar.
        const double d = std::fabs((Pi[0] - P[0]) * N[0] + (Pi[1] - P[1]) * N[1] + (Pi[2] - P[2]) * N[2]);
        largest = std::max(largest, d);
    }
    std::string text = StringPrintf("各截面图元数 %s（%s）", counts.c_str(), eq.c_str());
    if (!parallel) return text + "；各截面【不平行】（法向不一致）";
    if (largest <= 1e-6)
        return text +
               StringPrintf(
                   "；★ 各截面【共面】（法向一致、沿法向间距 %.6f mm≈0）—— 平行混合高度为零，必然建不出来，Creo 界面同样建不出来。"
                   "常见成因：源件是【扫描混合】，截面矩阵是沿轨迹的局部坐标，位置差被写成了面内偏移。★ v2 的 loft 有 "
                   "path/pathIds 可以表达轨迹（v1 没有）—— 若这条节点的 path 是 false/缺失却又共面，说明轨迹信息在上游就丢了，"
                   "不是本侧读漏了字段",
                   largest);
    return text + StringPrintf("；各截面平行、沿法向间距最大 %.6f mm（不共面，几何上可混合）", largest);
}

}  // namespace zelto
