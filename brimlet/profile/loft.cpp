/*
 * Turns one loft node into a blend feature in the part, or passes it on as a sweep when its path
 * is a helix. BuildLoft reads the node once into a LoftRun, lets two gates refuse or reroute it,
 * then gathers the sections, picks a seed and one loop per section, builds clean sketches of those
 * loops and places the seed on them. DropOpenSections and ChooseLoftSeed may shorten the section
 * list, so the loops are extracted only after both have run. The chosen loops are pointers into
 * the extracted lists, which must stay in place until placement is over. Source sketches come from
 * featureDataMap, and a finished blend is entered in featureMap and featureNameMap.
 */
#include "brimlet/profile/loft.h"

#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/profile/sweep.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/ref_parse.h"
#include "common/sketch_loops.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "platform/math_constants.h"

using nlohmann::json;

namespace zelto {

namespace {
// In-plane turns in degrees, tried in this order until one places. Zero is absent because the
// unturned sketches have already failed by then. Each entry costs a full set of new section
// sketches and one more placement.
const double kSpinAngles[] = {45, 15, 30, 60, 90, 120, 210, 270, 345};

// The contains test must come first: indexing a const json object with a missing key is undefined
// in nlohmann::json. A missing key and a value that is not an array both give 0, so callers can
// index element 0 once the result is above 0.
std::size_t ArraySizeOr0(const json& node, const char* key) {
    return node.contains(key) && node[key].is_array() ? node[key].size() : 0;
}

// Each feature is deleted in its own call and the status is not looked at, so one that cannot be
// deleted does not keep the others in the part.
void DeleteFeatures(ProMdl part, const std::vector<int>& ids) {
    for (int id : ids) {
        int one[1] = {id};
        ProFeatureDelete(part, one, 1, nullptr, 0);
    }
}

// Entry k of a sketch's matrix, 0 where it is no number.
double MatrixEntry(const json& m, std::size_t k) { return m[k].is_number() ? m[k].get<double>() : 0.0; }

// The helix route: the profile nearest to the helix start, swept along the helix.
int BuildLoftAlongHelix(const json& node, ProMdl* part, const std::string& id, const std::string& name,
                        const std::string& helixId, const LoftLabel& label, std::size_t sections) {
    // Stays false unless a start point is fully worked out. The nearest-section search depends on
    // it, because the zeros in start are also a possible real position.
    bool haveStart = false;
    double start[3] = {0, 0, 0};
    auto helix = featureDataMap.find(helixId);
    // The helix node names its base circle through edgeId. Without a usable reference the search
    // below is skipped and the first profile entry is swept.
    if (helix != featureDataMap.end() && helix->second.contains("edgeId")) {
        CurveRef edge;
        if (ParseCurveRef(g_v2doc, helix->second["edgeId"], &edge, id + ".edgeId") &&
            (edge.kind == kCurveRefWholeSketch || edge.kind == kCurveRefSketchCurve)) {
            auto sk = featureDataMap.find(edge.sketch);
            if (sk != featureDataMap.end() && sk->second.contains("matrix") && sk->second.contains("geometries") &&
                sk->second["geometries"].is_array()) {
                // Converted once for the whole sketch, before its entities are searched, so the
                // start point is in the same converted frame as the section origins it is compared
                // with further down.
                const json m = SketchMatrixToMm(sk->second["matrix"]);
                for (const json& e : sk->second["geometries"]) {
                    if (!e.is_object()) continue;
                    // A reference to one curve accepts that curve alone, while a reference to a
                    // whole sketch takes the first entity that has a centre and a numeric radius.
                    if (edge.kind == kCurveRefSketchCurve && NodeId(e) != edge.geom) continue;
                    if (!e.contains("center") || !e["center"].is_object() || !e.contains("radius") ||
                        !e["radius"].is_number())
                        continue;
                    // In degrees through the document's angle factor, as the helix itself reads it.
                    const double a = ReadAngleDegOr(g_v2doc, helix->second, "startAngle", 0.0, helixId) * kPi / 180.0;
                    // The start lies on the circle at the start angle. With centre (0, 0), radius
                    // 10 and 90 degrees, x is about 0 and y is 10.
                    const double r = e["radius"].get<double>();
                    const double x = NumberOr0(e["center"], "x") + r * std::cos(a),
                                 y = NumberOr0(e["center"], "y") + r * std::sin(a);
                    if (m.is_array() && m.size() >= 16) {
                        // Maps the in-plane point into space: origin from entries 12 to 14, plus x
                        // times the axis in entries 0 to 2, plus y times the axis in entries 4 to
                        // 6. With unit axes along X and Y and origin (5, 0, 0), the in-plane point
                        // (0, 10) becomes (5, 10, 0).
                        for (int k = 0; k < 3; ++k)
                            start[k] = MatrixEntry(m, 12 + k) + x * MatrixEntry(m, k) + y * MatrixEntry(m, 4 + k);
                        haveStart = true;
                    }
                    // The search ends at the first fitting circle even if the matrix was too short
                    // to use. In that case haveStart stays false.
                    break;
                }
            }
        }
    }
    // Fallback profile for when no start point or no section matrix can be read: the first entry,
    // or an empty id if that entry is not a string.
    std::string chosen = node["profile"].is_array() && !node["profile"].empty() && node["profile"][0].is_string()
                             ? node["profile"][0].get<std::string>()
                             : std::string();
    // A negative value means that no section has been measured yet, which also makes the log below
    // print -1 as the distance.
    double best = -1;
    if (haveStart)
        for (const json& p : node["profile"]) {
            if (!p.is_string()) continue;
            auto it = featureDataMap.find(p.get<std::string>());
            if (it == featureDataMap.end() || !it->second.contains("matrix")) continue;
            const json m = SketchMatrixToMm(it->second["matrix"]);
            if (!m.is_array() || m.size() < 16) continue;
            double d2 = 0;
            // Compares squared distances from the start point to the origin of each section's
            // matrix, not to its contour. Squares give the same ranking, so the root is taken only
            // for the log.
            for (int k = 0; k < 3; ++k) d2 += (MatrixEntry(m, 12 + k) - start[k]) * (MatrixEntry(m, 12 + k) - start[k]);
            // The strict comparison keeps the earlier section when two are equally near. For
            // squared distances 4, 1 and 1 the second section is chosen.
            if (best < 0 || d2 < best) {
                best = d2;
                chosen = p.get<std::string>();
            }
        }
    ZLOG_INFO(
        "[loft] id=%s 沿 helix 节点 %s 放样（pathIds[0] 是 parent=helix 的 TopoEdge）：按等截面扫掠建，轮廓取离 helix 起点(%.4f,%.4f,%.4f)最近的截面 %s（距离 %.4g）",
        id.c_str(), helixId.c_str(), start[0], start[1], start[2], chosen.c_str(), best < 0 ? -1.0 : std::sqrt(best));
    PushLoftWarning(
        label,
        StringPrintf(
            "这条放样是沿 helix 节点 %s 的等截面扫掠（导入侧对扫描混合的表达：两端截面刚体全等、轨迹是圆柱螺旋线）—— 已按 sweep "
            "建，只用离 helix 起点最近的截面 %s 作轮廓；另 %zu 张截面只作位置校验、不参与过渡（等截面下它们与轮廓全等）",
            helixId.c_str(), chosen.c_str(), sections - 1));
    // A synthetic sweep node under the loft's own id and name, so the sweep builder sees the
    // loft's identity. It carries over the boolean operation and its target solids, with the helix
    // as the only path entry and the guide curve switched off.
    json sweep = {{"id", id},
                  {"name", name},
                  {"type", "sweep"},
                  {"profile", chosen},
                  {"path", json::array({helixId})},
                  {"boolType", JsonGetStringOr(node, "boolType", "add")},
                  {"boolSolids", node.contains("boolSolids") ? node["boolSolids"] : json()},
                  {"maintainContourOrientation", false},
                  {"guideCurve", false},
                  {"guideCurveIds", json::array()}};
    BuildSweep(sweep, part);
    // The result is 0 once the node has been handed over. It says nothing about how the sweep
    // itself turned out.
    return PRO_TK_NO_ERROR;
}

// What one loft node works with.
struct LoftRun {
    // Members are initialised in the order they are declared below, not in the order of this list.
    // The name falls back to id, label copies both, and cut reads boolType, so moving a
    // declaration could make one of them read a member that is not yet constructed.
    LoftRun(const json& n, ProMdl* p)
        : node(n),
          partPtr(p),
          part(p ? *p : nullptr),
          id(JsonGetStringOr(n, "id", "?")),
          name(ReadTextOr(g_v2doc, n, "name", "", id)),
          boolType(JsonGetStringOr(n, "boolType", "new")),
          label{name, id},
          cut(boolType == "remove"),
          N(ArraySizeOr0(n, "profile")) {}

    // A reference, not a copy: the node passed to BuildLoft must outlive the run.
    const json& node;
    ProMdl* partPtr;
    ProMdl part;
    std::string id, name, boolType;
    LoftLabel label;
    // True for boolType "remove" alone. It selects the cut variant of the seeds and rules out the
    // approximation of a sketch path.
    bool cut;
    // The raw length of the profile array, before unusable entries are dropped. The number of
    // sections really built can therefore be smaller.
    std::size_t N;
};

// The forms the blend seeds cannot express are refused with their reason; a section count that disagrees
// with the profile and contradictory vertex matches are noted. True when refused, with the result.
bool RefusedLoftForm(const LoftRun& r, int* result) {
    // The checks run from the boolean operation through the section count and vertex matches to
    // the guide curves. Refusals set the result and stop at once, so a node with several
    // unsupported traits reports only the first of them, while notes let the checks go on.
    const json& node = r.node;
    const std::string& id = r.id;
    const std::string& boolType = r.boolType;
    const LoftLabel& label = r.label;
    const std::size_t N = r.N;
    if (!CheckBoolType(boolType, "loft", id)) {
        PushLoftWarning(label, "boolType=" + boolType + " 在 Creo 6 上不可实现（求交无实体布尔 API）");
        *result = PRO_TK_UNSUPPORTED;
        return true;
    }

    int sectionNumber = 0;
    // A missing or unreadable sectionNumber is not compared at all. When it is read and differs,
    // the profile decides: with sectionNumber 3 and two profile ids the warning says one is
    // missing, and the build goes on with two sections.
    if (ReadParamInt(g_v2doc, node, "sectionNumber", &sectionNumber, id) && sectionNumber != static_cast<int>(N)) {
        ZLOG_WARN("[loft] id=%s sectionNumber=%d 与 profile 的实际条数 %zu 对不上", id.c_str(), sectionNumber, N);
        const int S = sectionNumber, n = static_cast<int>(N);
        const std::string detail =
            n < S
                ? StringPrintf(
                      "profile 比 sectionNumber 少 %d 个 id：若源件确实是 %d 张截面，重建出来的过渡会少几段，形状是近似",
                      S - n, S)
                : StringPrintf(
                      "profile 比 sectionNumber 多 %d 个 id：多出来的那几张也会参与过渡，若它们不该参与，形状会不对",
                      n - S);
        PushLoftWarning(
            label,
            StringPrintf(
                "sectionNumber=%d 与 profile 的实际条数 %zu 不一致 —— 【以 profile 为准】（那是真的带几何的那一份，"
                "sectionNumber 只是个计数；按一个计数去建没有 id 的截面是建不出来的）。%s",
                S, N, detail.c_str()));
    }

    const std::size_t M = ArraySizeOr0(node, "matchConnectionIds");
    // The flag alone decides the refusal, even when no match groups are given. The seeds take one
    // blend vertex only, and a wrong pairing of vertices would twist the solid without any error.
    if (ReadBoolOr(g_v2doc, node, "matchVertices", false, id)) {
        ZLOG_ERROR("[loft] id=%s matchVertices=true（%zu 组对应点）—— 拒收", id.c_str(), M);
        PushLoftWarning(
            label,
            StringPrintf(
                "这条放样要求【顶点匹配】（matchVertices=true，matchConnectionIds 给了 %zu 组跨轮廓对应点），本版接不上：UDF "
                "种子通路只能喂一个混合顶点（末截面复合曲线的端点），无法按 id 逐组指定各轮廓上的对应点。★ "
                "不忽略着建的理由：顶点对错了放样会拧成麻花，而 Creo 不会报错 —— 产出里缺这块几何，好过产出一块形状错的料",
                M));
        *result = PRO_TK_UNSUPPORTED;
        return true;
    }
    // Reached only with matchVertices false, so the match groups contradict the flag. They are
    // ignored and the default transition is built, with a warning.
    if (M > 0) {
        ZLOG_WARN("[loft] id=%s matchVertices=false 却给了 %zu 组 matchConnectionIds", id.c_str(), M);
        PushLoftWarning(
            label,
            StringPrintf(
                "matchVertices=false 却给了 %zu 组 matchConnectionIds —— 上游这两个字段自相矛盾。按 DSL "
                "的判别器（matchVertices）走：不做顶点匹配、用默认过渡建。若源件其实是按那些对应点过渡的，形状会不对",
                M));
    }

    const std::size_t G = ArraySizeOr0(node, "guideIds");
    const bool continuity = ReadBoolOr(g_v2doc, node, "continuity", false, id);
    // Either sign of guide curves is enough to refuse: the flag without ids, or ids without the
    // flag. Ignoring them would produce a different shape.
    if (continuity || G > 0) {
        ZLOG_ERROR("[loft] id=%s continuity=%d guideIds=%zu 组 —— 拒收", id.c_str(), continuity ? 1 : 0, G);
        PushLoftWarning(
            label,
            StringPrintf(
                "这条放样带【导向线】（continuity=%s，guideIds 给了 %zu 组），本版接不上：UDF 种子的引用提示只有「每截面一条链」和"
                "「一个混合顶点」两类（种子的接口签名是枚举出来的，不是猜的），没有喂导向线的口子。忽略导向线建出来的是【另一个形状】的过渡，"
                "所以宁可这条特征缺失",
                continuity ? "true" : "false", G));
        *result = PRO_TK_UNSUPPORTED;
        return true;
    }

    return false;
}

// A path: along a helix the loft is the sweep of its section nearest the helix start; along a sketch it is
// approximated by the plain blend of its sections; any other path is refused. True when the node ends here,
// with the result.
bool RoutedAlongPath(const LoftRun& r, int* result) {
    // Three outcomes are tried in order: a helix as the first path entry, then a sketch as the
    // first path entry, then refusal. A node with neither the path flag nor path ids falls through
    // them all and is built as a plain blend.
    const json& node = r.node;
    ProMdl* partPtr = r.partPtr;
    const std::string& id = r.id;
    const std::string& name = r.name;
    const LoftLabel& label = r.label;
    const bool cut = r.cut;
    const std::size_t N = r.N;
    const std::size_t P = ArraySizeOr0(node, "pathIds");
    const bool path = ReadBoolOr(g_v2doc, node, "path", false, id);
    bool trajectoryApproximated = false;
    // Only the first path entry is examined. At least two profile entries are required here
    // because the helix route treats the sections besides the chosen one as position checks and
    // reports their number as the count minus one.
    if (P > 0 && N >= 2) {
        CurveRef ref;
        if (ParseCurveRef(g_v2doc, node["pathIds"][0], &ref, id + ".pathIds[0]") && CurveRefIsHelix(ref) &&
            !ref.helix.empty()) {
            *result = BuildLoftAlongHelix(node, partPtr, id, name, ref.helix, label, N);
            return true;
        }
    }
    if (P > 0) {
        const json& first = node["pathIds"][0];
        // The trajectory sketch may be given as a plain id string or as an object of kind
        // "sketchCurve" with a "sketch" member. Other forms leave the id empty and lead to the
        // refusal below.
        std::string sketchId;
        if (first.is_string()) sketchId = first.get<std::string>();
        else if (JsonGetStringOr(first, "kind", "") == "sketchCurve") sketchId = JsonGetStringOr(first, "sketch", "");
        auto it = sketchId.empty() ? featureDataMap.end() : featureDataMap.find(sketchId);
        // Cuts are left out of the approximation, so a "remove" loft along a sketch is refused
        // rather than built with a wrong shape.
        if (it != featureDataMap.end() && NodeType(it->second) == "sketch" && !cut) {
            ZLOG_WARN(
                "[loft] id=%s 沿草图轨迹 %s 放样（path=%d）：Creo 6 建不了沿路径混合，按两截面普通混合近似建（加料）",
                id.c_str(), sketchId.c_str(), path ? 1 : 0);
            PushLoftWarning(
                label,
                StringPrintf(
                    "这条放样是沿草图轨迹 %s 的扫描混合（导入侧指认出的轨迹）。本侧建不了沿路径混合（Creo 扫描混合的元素树双向封闭），已按首末截面的"
                    "【普通混合】近似建 —— 截面间过渡是直纹插值，不沿轨迹弯曲，形状与源件是近似关系（与导入侧写 path 之前本侧的结果相同）",
                    sketchId.c_str()));
            // Does not end the node. It only lets it past the refusal below, so the caller carries
            // on and builds a plain blend of the sections.
            trajectoryApproximated = true;
        }
    }
    // Catches what neither route took: a path flag without ids, a first entry that is no usable
    // sketch or helix, and a cut along a sketch. Such blends were measured to land outside the
    // solid and change nothing, so they are not approximated.
    if (!trajectoryApproximated && (path || P > 0)) {
        ZLOG_ERROR("[loft] id=%s path=%d pathIds=%zu 条 —— 拒收", id.c_str(), path ? 1 : 0, P);
        PushLoftWarning(
            label,
            StringPrintf(
                "这条放样是【沿路径放样】（path=%s，pathIds 给了 %zu 条曲线引用），本版接不上：UDF 种子是界面手工做的普通平行混合，没有轨迹这一维；"
                "Creo 的扫描混合(swept blend)对元素树双向封闭（抽树/建树实测都是 -18），也做不出对应的种子。★ 不按普通混合近似的理由是量出来的："
                "那样建出来的截面会落在实体之外，表现为「特征建成、ProError=0、体积一点没变」的静默失败",
                path ? "true" : "false", P));
        *result = PRO_TK_UNSUPPORTED;
        return true;
    }

    return false;
}

// The sections: the profile's sketches with their buildable entities, those without any dropped.
std::vector<json> CollectLoftSections(const LoftRun& r) {
    // Keeps the order of the profile, which is also the order of the blend, and skips an unusable
    // entry instead of ending the node. Whether enough sections remain is decided later in
    // ChooseLoftSeed. The referenced sketches must already be in featureDataMap.
    const json& node = r.node;
    const std::string& id = r.id;
    const std::string& name = r.name;
    const std::string& boolType = r.boolType;
    const std::size_t N = r.N;
    std::vector<json> sections;
    // Sections.
    if (node.contains("sections"))
        ZLOG_INFO("[loft] id=%s 带 sections 字符串 —— 按 DSL §3.12 忽略（实现相关的序列化串，不参与几何定义）",
                  id.c_str());
    ZLOG_INFO("[loft] 进入 loftFeature id=%s name=\"%s\" 截面数=%zu boolType=%s（UDF 种子路径）", id.c_str(),
              name.c_str(), N, boolType.c_str());
    if (!node.contains("profile") || !node["profile"].is_array()) {
        ZLOG_ERROR("[loft] loftData[\"%s\"] 缺失或不是数组 id=%s（v1 这个字段叫 sketches，照旧名读会一条都取不到）",
                   "profile", id.c_str());
    } else {
        for (const json& entry : node["profile"]) {
            if (!entry.is_string()) {
                ZLOG_ERROR("[loft] profile 数组里有非字符串项（null 或对象）—— 截面会少一张 id=%s", id.c_str());
                continue;
            }
            const std::string sketchId = entry.get<std::string>();
            auto it = featureDataMap.find(sketchId);
            if (it == featureDataMap.end()) {
                ZLOG_ERROR("[loft] profile 引用的草图节点不存在：sketchId=%s —— 丢弃 id=%s", sketchId.c_str(),
                           id.c_str());
                continue;
            }
            if (NodeType(it->second) != "sketch") {
                ZLOG_ERROR("[loft] profile 引用的节点 %s 不是草图（type=%s）—— 丢弃 id=%s", sketchId.c_str(),
                           NodeType(it->second).c_str(), id.c_str());
                continue;
            }
            // A copy, so filtering the geometries below leaves the node in featureDataMap as it
            // was for other features that use the same sketch.
            json section = it->second;
            // Counted before the list is replaced on the next line, so that the log can show how
            // many entities were filtered out. Five entities with one vertex and one construction
            // line give a total of 5 and leave 3.
            const std::size_t total = ArraySizeOr0(section, "geometries");
            section["geometries"] = BuildableGeometries(it->second);
            if (section["geometries"].empty()) {
                ZLOG_ERROR(
                    "[loft] 截面草图没有可建图元：sketchId=%s（geometries %zu 条，全是构造几何/vertex/读不出的）—— 丢弃 id=%s",
                    sketchId.c_str(), total, id.c_str());
                continue;
            }
            if (section["geometries"].size() != total)
                ZLOG_INFO("[loft] 截面草图 %s：geometries %zu 条 -> 可建 %zu 条（构造几何/vertex 不进截面）id=%s",
                          sketchId.c_str(), total, section["geometries"].size(), id.c_str());
            sections.push_back(section);
        }
    }

    return sections;
}

// Sections without a closed loop are named; they are dropped only while the control file says so.
void DropOpenSections(const LoftRun& r, std::vector<json>& sections) {
    const std::string& id = r.id;
    const LoftLabel& label = r.label;
    // Sections without a closed loop: dropped only while the control file says so.
    {
        const bool drop = ControlFile(controlfiles::kLoftDropBadSections, ControlPathForm::DriveRootWhenEmpty);
        std::string list;
        std::vector<json> kept;
        // The extracted loops are used only as a test here. ChooseLoftLoops extracts them again
        // once the final section list is known.
        for (std::size_t i = 0; i < sections.size(); ++i) {
            ClosedLoopList loops;
            std::string why;
            if (ExtractClosedLoops(sections[i]["geometries"], loops, &why)) {
                kept.push_back(sections[i]);
                continue;
            }
            // The index is the position in the collected list, which can differ from the position
            // in the profile when earlier entries were skipped.
            list += StringPrintf("%s截面%zu(%s)", list.empty() ? "" : "、", i, why.c_str());
        }
        // Dropping must leave at least two sections. With three sections and one open, two go on.
        // With two sections and one open the list is left untouched, and ChooseLoftLoops then ends
        // the node on the open one.
        if (!list.empty() && drop && kept.size() >= 2) {
            ZLOG_WARN(
                "[loft] id=%s 丢掉抠不出闭环的截面后继续建：%zu 张 -> %zu 张（丢掉 %s）。★ 这是有界近似，且实测净效果不是正的（见本函数注释）——只有部署根放了 "
                "zelto_loft_drop_bad_sections.txt 才会走到这里",
                id.c_str(), sections.size(), kept.size(), list.c_str());
            PushLoftWarning(
                label,
                StringPrintf(
                    "有 %zu 张截面抠不出闭环（%s），已丢掉它们、用剩下 %zu 张建混合 —— 这是有界近似，形状与源模型可能有差异",
                    sections.size() - kept.size(), list.c_str(), kept.size()));
            sections = kept;
        } else if (!list.empty()) {
            ZLOG_WARN("[loft] id=%s 有截面抠不出闭环（%s）但不丢：%s", id.c_str(), list.c_str(),
                      drop ? "丢完剩余不足 2 张" : "默认行为（未放 zelto_loft_drop_bad_sections.txt）");
        }
    }
}

// Two or three sections and the blend seed for them (three fall back to the first and last when only the
// two-section seed is deployed). False when the node ends here, with the result.
bool ChooseLoftSeed(const LoftRun& r, std::vector<json>& sections, UdfSeed* seed, UdfSeed* two, int* result) {
    const std::string& id = r.id;
    const LoftLabel& label = r.label;
    const bool cut = r.cut;
    const std::size_t N = r.N;
    // Counted after the open sections were dropped, so four profile entries with one of them
    // dropped still fit the three-section seed.
    std::size_t K = sections.size();
    if (K < 2) {
        PushLoftWarning(
            label,
            StringPrintf(
                "有效截面只有 %zu 张（profile 里写了 %zu 个 id），混合至少要 2 张 —— 差额来自「引用的草图节点不存在」或「那张草图里没有可建图元"
                "（全是构造几何/vertex）」，详见日志里同 id 的 [loft] 行",
                K, N));
        *result = PRO_TK_E_NOT_FOUND;
        return false;
    }
    if (K > 3) {
        PushLoftWarning(label, StringPrintf("截面 %zu 张：现有 UDF 种子只覆盖 2/3 截面的混合", K));
        *result = PRO_TK_UNSUPPORTED;
        return false;
    }

    // Seed.
    *two = UdfSeedPath(2, cut);
    if (K == 3) {
        const UdfSeed three = UdfSeedPath(3, cut);
        // The fallback applies only if the two-section seed is really there. If both files are
        // missing, K stays 3 and the warning below names the three-section seed.
        if (!UdfSeedFileExists(three.path) && UdfSeedFileExists(two->path)) {
            ZLOG_WARN("[loft] id=%s 缺 3 截面种子 %s，退回首末两张截面建混合（= 细分之前的旧行为）", id.c_str(),
                      three.name.c_str());
            PushLoftWarning(
                label,
                StringPrintf(
                    "缺少 UDF 种子 %s：本条混合有 3 张截面，已退回只用首末两张建 —— 中间那张携带的过渡信息丢失，形状是近似。★ 补上该种子【不一定】"
                    "能改善：若本条特征同时报了\"体积一点没变\"，说明截面本身就落在实体之外，与用几张截面无关（实测见 HANDOFF 第 56.1 节）",
                    three.name.c_str()));
            // The braces copy the first and last sections before the assignment replaces the
            // vector. The shorter list is what the loops and sketches are built from afterwards,
            // and K must follow it so that the matching seed is picked.
            sections = {sections.front(), sections.back()};
            K = 2;
        }
    }
    *seed = UdfSeedPath(K, cut);
    // Checked before any sketch is built, so a missing seed leaves no section sketches behind in
    // the part.
    if (!UdfSeedFileExists(seed->path)) {
        ZLOG_ERROR("[loft] 种子不存在：%s(.1) id=%s", seed->path.c_str(), id.c_str());
        PushLoftWarning(
            label,
            StringPrintf(
                "缺少 UDF 种子 %s：%zu 截面 %s 料的混合需要在 Creo 6 界面手工制作一次该种子并放到部署根 udf_seeds\\ 下",
                seed->name.c_str(), K, cut ? "减" : "加"));
        *result = PRO_TK_E_NOT_FOUND;
        return false;
    }

    return true;
}

// Each section's closed loops and one loop per section with equal entity counts, the largest of the first
// section's loops first. 0, or the result the node ends with.
int ChooseLoftLoops(const LoftRun& r, const std::vector<json>& sections, std::vector<ClosedLoopList>& loops,
                    std::vector<const json*>& choice) {
    // The caller has sized loops to the same count and passes choice empty, since an empty choice
    // after the search is read as no match found.
    const std::size_t K = sections.size();
    const std::string& id = r.id;
    const LoftLabel& label = r.label;
    // Loops and their combination.
    for (std::size_t i = 0; i < K; ++i) {
        std::string why;
        // One open section ends the whole node, because a blend needs a closed contour in each
        // section.
        if (!ExtractClosedLoops(sections[i]["geometries"], loops[i], &why)) {
            ZLOG_ERROR("[loft] 截面 %zu 抠不出闭环：%s id=%s", i, why.c_str(), id.c_str());
            PushLoftWarning(label,
                            StringPrintf("截面 %zu 抠不出闭环（%s）—— 混合需要每张截面是闭合轮廓", i, why.c_str()));
            return PRO_TK_GENERAL_ERROR;
        }
    }
    std::vector<std::size_t> order(loops[0].size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Sorts indices rather than the loops themselves, so nothing moves in memory. The stable sort
    // keeps loops of equal perimeter in the order in which they were extracted.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return loops[0][a].perimeter > loops[0][b].perimeter; });
    for (std::size_t cand : order) {
        const ClosedLoop& L0 = loops[0][cand];
        std::vector<const json*> pick{&L0.entities};
        // The second condition ends the search for this candidate as soon as a section has no
        // fitting loop: pick then stays shorter than i.
        for (std::size_t i = 1; i < K && pick.size() == i; ++i) {
            const ClosedLoop* best = nullptr;
            // Among the loops with the same entity count, the one whose perimeter is closest to
            // the candidate's wins, and a tie goes to the earlier one. For a candidate of four
            // entities and perimeter 400, loops of four entities with 390 and 120 yield the first.
            for (const ClosedLoop& l : loops[i])
                if (l.entities.size() == L0.entities.size() &&
                    (!best || std::fabs(l.perimeter - L0.perimeter) < std::fabs(best->perimeter - L0.perimeter)))
                    best = &l;
            if (best) pick.push_back(&best->entities);
        }
        // The first complete combination is taken, so the largest possible loop of the first
        // section wins. If its outer loop has 4 entities and its hole has 1, while the next
        // section offers only a loop of 1 entity, the hole is chosen.
        if (pick.size() == K) {
            // These pointers refer to entities inside the loops vector, so the caller must neither
            // resize nor destroy it while they are in use.
            choice = pick;
            break;
        }
    }
    if (choice.empty()) {
        std::string text;
        for (std::size_t i = 0; i < K; ++i) {
            text += (i ? " / " : "") + StringPrintf("截面%zu:[", i);
            for (std::size_t k = 0; k < loops[i].size(); ++k)
                text += (k ? "," : "") + std::to_string(loops[i][k].entities.size());
            text += "]";
        }
        ZLOG_ERROR("[loft] 各截面没有图元数一致的闭环组合（%s）id=%s", text.c_str(), id.c_str());
        PushLoftWarning(
            label, StringPrintf("各截面闭环图元数不相等（%s）—— 混合特征要求各截面图元数一致，Creo 界面同样建不出来",
                                text.c_str()));
        return PRO_TK_UNSUPPORTED;
    }

    return 0;
}

// The placement ladder: the seed placed as it is, on the entity curves' vertices, with the section sketches
// turned in their planes, and three sections down to two; 0 with the feature, else the last status.
int PlaceLoftSeed(const LoftRun& r, const UdfSeed& seed, const UdfSeed& two, const LoftSectionJob& job,
                  const std::vector<const json*>& choice, const std::vector<json>& sections,
                  std::vector<int>& sketchIds, ProFeature* feature) {
    // Each rung runs only while s2 is nonzero, and each attempt overwrites it, so the status
    // returned at the end is that of the last attempt and not of the first. On success sketchIds
    // holds the sketches that the blend really uses.
    ProMdl part = r.part;
    const std::string& id = r.id;
    const std::string& name = r.name;
    const LoftLabel& label = r.label;
    const std::vector<int> noAnchors;
    int s2 = PlaceBlendUdfSeed(part, seed.path, sketchIds, noAnchors, nullptr, nullptr, feature);
    if (s2 != 0) {
        // Kept aside for the warning, because s2 is about to be replaced by the status of the
        // retry.
        const int s1 = s2;
        ZLOG_WARN("[loft] UDF 混合按默认（复合曲线顶点宿主）放置失败 status=%d，退一步用图元曲线顶点宿主重试 id=%s", s1,
                  id.c_str());
        // Selects the vertices of the entity curves as host for the blend vertex instead of those
        // of the composite curve. Only this rung uses it: the later ones go back to the default
        // host, since this one is known to give twisted geometry for another part.
        const json entityHost = {{"vertexComp", false}};
        s2 = PlaceBlendUdfSeed(part, seed.path, sketchIds, noAnchors, &entityHost, nullptr, feature);
        if (s2 == 0) {
            ZLOG_WARN("[loft] ★ 回退成功：图元曲线顶点宿主建出了混合 id=%s name=\"%s\"", id.c_str(), name.c_str());
            PushLoftWarning(
                label,
                StringPrintf(
                    "UDF 混合按默认（复合曲线顶点宿主）放置失败 ProError=%d，已退回图元曲线顶点宿主并成功。★ 这是降级路径：另一个判决件（udfsmkcut）"
                    "在图元曲线宿主下会放出扭转错位的几何，所以这条特征的形状要单独复核",
                    s1));
        }
    }
    if (s2 != 0 && !UdfSpinRetryDisabled()) {
        std::string ellipses;
        // Collected before turning because Creo's section ellipses can only be aligned to the
        // axes, so a turned section may lose the ellipse's direction. The warning is issued once
        // for all angles, and the retry goes ahead regardless.
        for (std::size_t i = 0; i < choice.size(); ++i)
            if (HasEllipseEntity(*choice[i])) ellipses += (ellipses.empty() ? "" : "、") + std::to_string(i);
        if (!ellipses.empty()) {
            ZLOG_WARN("[loft] id=%s 截面 %s 含椭圆，面内朝向重试会改变它的朝向（Creo 截面椭圆只能轴对齐）", id.c_str(),
                      ellipses.c_str());
            PushLoftWarning(
                label,
                StringPrintf(
                    "UDF 放置失败后要换草图面内朝向重试，而截面 %s 里含【椭圆】—— Creo 的截面椭圆只能轴对齐（没有旋转角），转过之后这些椭圆的朝向表达不出来，"
                    "重试若成功，那一段轮廓的形状与源件有偏差。（不因此放弃重试：那样会从「形状有偏差」退成「整条特征没有」）",
                    ellipses.c_str()));
        }
        for (double angle : kSpinAngles) {
            std::vector<int> turned;
            // If the sketches cannot be built at one angle, the remaining angles are not tried. s2
            // still holds the earlier placement failure, so the next rung can run.
            if (BuildCleanSectionSketches(job, angle, turned) != 0) break;
            s2 = PlaceBlendUdfSeed(part, seed.path, turned, noAnchors, nullptr, nullptr, feature);
            ZLOG_WARN("[loft] id=%s 面内朝向 %+.0f 度重试 status=%d", id.c_str(), angle, s2);
            if (s2 == 0) {
                ZLOG_WARN("[loft] ★ id=%s 换面内朝向 %+.0f 度后放置成功（几何未动，只换了参数化）", id.c_str(), angle);
                // From here on the turned sketches stand for the sections, and their count is what
                // is logged at registration.
                sketchIds = turned;
                break;
            }
            // The sketches of a failed angle are removed before the next angle is tried, otherwise
            // each retry would leave another set in the part.
            DeleteFeatures(part, turned);
        }
    }
    // Last resort, and only for three sketches: a two-section blend would just repeat a seed
    // already tried. As no turned set was accepted, these are still the unturned sketches from
    // BuildLoft.
    if (s2 != 0 && sketchIds.size() == 3 && UdfSeedFileExists(two.path)) {
        ZLOG_WARN("[loft] 3 截面放置失败 status=%d，退回首末两张再试 id=%s", s2, id.c_str());
        const int failed3 = s2;
        s2 = PlaceBlendUdfSeed(part, two.path, {sketchIds.front(), sketchIds.back()}, noAnchors, nullptr, nullptr,
                               feature);
        if (s2 == 0) {
            ZLOG_WARN("[loft] ★ 退回首末两张成功 id=%s name=\"%s\"", id.c_str(), name.c_str());
            PushLoftWarning(
                label,
                StringPrintf(
                    "3 张截面的混合放不下去（ProError=%d），已退回只用首末两张建 —— 中间那张携带的过渡信息丢失，形状是近似（= 不补中间截面时的旧行为）",
                    failed3));
            // Drops the middle sketch from the list, so the section count logged later matches the
            // blend that was built. The sketch feature itself is not deleted here.
            sketchIds = {sketchIds.front(), sketchIds.back()};
        } else {
            ZLOG_WARN("[loft] 退回首末两张仍失败 status=%d id=%s", s2, id.c_str());
        }
    }
    if (s2 != 0) {
        ZLOG_ERROR(
            "[loft] UDF 混合放置失败 id=%s name=\"%s\" status=%d（截面 %zu 张）—— 模型不会有该实体；上层照常继续后续节点",
            id.c_str(), name.c_str(), s2, sketchIds.size());
        PushLoftWarning(
            label, StringPrintf("UDF 混合放置失败 ProError=%d（截面 %zu 张）。实测：%s。截面草图与其余特征不受影响", s2,
                                sketchIds.size(), DescribeLoftSections(sections).c_str()));
        // The unturned section sketches stay in the part, and nothing is registered for the node,
        // so later features will not find a blend under its id.
        return s2;
    }

    return 0;
}

// A blend that changed no volume is reported; the feature is registered under the node's id.
int RegisterLoft(const LoftRun& r, double v0, ProFeature& feature, std::size_t sketches) {
    ProMdl part = r.part;
    const std::string& id = r.id;
    const std::string& name = r.name;
    const LoftLabel& label = r.label;
    const bool cut = r.cut;
    const double v1 = SolidVolumeOrMinus1(part);
    // Both volumes must be known. SolidVolumeOrMinus1 gives -1 when the part cannot be measured,
    // and comparing against that would report a false change.
    if (v0 >= 0 && v1 >= 0) {
        ZLOG_INFO("[loft] id=%s 体积 %.6f -> %.6f（%s %.6f）", id.c_str(), v0, v1, cut ? "减掉" : "加上",
                  cut ? v0 - v1 : v1 - v0);
        // The tolerance is relative with an absolute floor. For a volume of 1e6 it is 1e-6, and
        // for a volume of 100 the relative part would be 1e-10, so the floor of 1e-9 applies.
        if (std::fabs(v1 - v0) <= std::max(std::fabs(v0) * 1e-12, 1e-9)) {
            ZLOG_ERROR("[loft] ★ id=%s 混合建成了但体积一点没变（%.6f）—— 这条特征没有产生任何几何", id.c_str(), v0);
            PushLoftWarning(
                label,
                StringPrintf(
                    "混合特征建成了（ProError=0、状态 ACTIVE），但实测模型体积一点没变（%.6f mm^3 前后相同）—— 这条%s料的混合【没有碰到任何料】，"
                    "多半是截面被放在了实体之外",
                    v0, cut ? "减" : "加"));
        }
    }
    // A blend that changed no volume is registered as well, since the feature does exist in the
    // part. An earlier entry under the same id would be overwritten.
    featureMap[id] = feature.id;
    ProName hostName{};
    std::string registered = name;
    // The name is read back from the model, as it may differ from the one in the node. The node's
    // name stands in if the call fails or returns an empty name.
    if (ProModelitemNameGet(&feature, hostName) == PRO_TK_NO_ERROR) {
        const std::string n = WideCStrToUtf8(hostName);
        if (!n.empty()) registered = n;
    }
    featureNameMap[id] = registered;
    ZLOG_INFO("[loft] 混合特征建成 id=%s featId=%d 实际名=\"%s\"（%zu 张截面，UDF 种子路径）", id.c_str(), feature.id,
              registered.c_str(), sketches);
    return PRO_TK_NO_ERROR;
}

}  // namespace

int BuildLoft(const json& node, ProMdl* partPtr) {
    const LoftRun r(node, partPtr);
    // Written by the two gates and by ChooseLoftSeed, and meaningful only when one of them says
    // that the node ends there.
    int result = 0;
    if (RefusedLoftForm(r, &result) || RoutedAlongPath(r, &result)) return result;

    std::vector<json> sections = CollectLoftSections(r);
    DropOpenSections(r, sections);
    UdfSeed seed, two;
    if (!ChooseLoftSeed(r, sections, &seed, &two, &result)) return result;

    // Must be sized after ChooseLoftSeed, which can cut three sections to two. It also has to stay
    // alive until PlaceLoftSeed returns, because choice and job point into it.
    std::vector<ClosedLoopList> loops(sections.size());
    std::vector<const json*> choice;
    if (const int st = ChooseLoftLoops(r, sections, loops, choice); st != 0) return st;

    LoftSectionJob job{sections, r.id, choice, r.part, r.label};
    std::vector<int> sketchIds;
    if (const int st = BuildCleanSectionSketches(job, 0, sketchIds); st != 0) return st;

    // Measured after the section sketches are built and right before placement, so that the
    // difference later is due to the blend alone.
    const double v0 = SolidVolumeOrMinus1(r.part);
    ProFeature feature{};
    if (const int st = PlaceLoftSeed(r, seed, two, job, choice, sections, sketchIds, &feature); st != 0) return st;
    return RegisterLoft(r, v0, feature, sketchIds.size());
}

}  // namespace zelto
