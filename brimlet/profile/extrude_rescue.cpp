// The untilNext rescue ladder: a dead "to next" extrude rebuilt on the faces its section's rays meet.
#include <array>
#include <cmath>
#include <vector>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/profile/extrude_lookup.h"
#include "brimlet/profile/extrude_survey.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/sketch_loops.h"
#include "common/v2_doc.h"

using nlohmann::json;

namespace zelto {

namespace {

// Turns an extrude side that should end at the next face into one that ends at a definite face
// found by casting rays. The sketch frame comes from the document index and the entities from
// featureDataMap; together they give section points, which become ray origins in millimetres. The
// cast yields candidate faces, and the node is rebuilt through BuildExtrude on one after another
// until featureMap holds an active feature for its id. A missing frame, entity list or coordinate
// ends the rescue with a warning. Json coordinates are in document units, the solid's in
// millimetres, and k converts between them.
const char* TypeKey(int type) {
    switch (type) {
        case PRO_SRF_PLANE: return "plane";
        case PRO_SRF_CYL: return "cylinder";
        case 37: return "cone";
        // Other types give an empty string, not null, so a selector can still be formed and
        // ClimbCandidateRungs can test the first character.
        default: return "";
    }
}

// The hit point is in millimetres, like the ray origins, while the node's json is in document
// units, so it is divided by k: with k = 25.4 a hit at x = 50.8 is written as 2. The normal is a
// direction and stays unscaled.
json FaceSelector(const RayHitCandidate& c, int type, const double normal[3], double k) {
    return {{"type", TypeKey(type)},
            {"pointOnFace", {c.nearestPoint[0] / k, c.nearestPoint[1] / k, c.nearestPoint[2] / k}},
            {"normal", {normal[0], normal[1], normal[2]}}};
}

// An early exit leaves the node without a feature; the reply says so with the log line's text.
void EarlyExit(const std::string& label, const std::string& line) {
    // The finished text goes in as an argument, not as the format, so a percent sign in a name is
    // printed and not interpreted.
    ZLOG_WARN("%s", line.c_str());
    PushFeatureWarning(label, "extrude", line, kFailedWarning);
}

using SectionPoint = std::array<double, 2>;

// The dead node and where its rays start: the sketch frame in model units and the direction of the side
// that grows "untilNext" (the first side's, unless only the second side does).
struct RescueSetup {
    std::string id, name, label, sketchId;
    ProSolid solid = nullptr;
    bool firstUntilNext = false, twoSided = false;
    double k = 1.0;  // document length unit to millimetres
    // ReadRescueFrame multiplies only origin by k; ua and va stay as the matrix gives them, so
    // RayOrigins must still scale the section coordinates.
    double ua[3] = {0, 0, 0}, va[3] = {0, 0, 0}, origin[3] = {0, 0, 0};
    double dirEff[3] = {0, 0, 0};
};

// The sketch frame from the document and the node's growth direction; false after an early exit (#1-#3).
bool ReadRescueFrame(const json& node, RescueSetup& r, bool secondUntilNext) {
    // An entry may exist with a null pointer, so both cases are tested before the node is
    // dereferenced below.
    auto idx = g_v2doc.featureIndex.find(r.sketchId);
    if (idx == g_v2doc.featureIndex.end() || !idx->second) {
        EarlyExit(
            r.label,
            StringPrintf(
                "[extrude][救治梯] 早退 #1：草图 %s 不在文档索引 g_v2doc.featureIndex 里（索引 %zu 条）—— 合成草图（剪悬空 / 开口翻向 / 补闭环）不进文档索引，救治梯拿不到它的 matrix。id=%s name=%s",
                r.sketchId.c_str(), g_v2doc.featureIndex.size(), r.id.c_str(), r.name.c_str()));
        return false;
    }
    // The 16 entries are read in groups of four: 0-2 the u axis, 4-6 the v axis, 8-10 the normal,
    // 12-14 the origin.
    const json* m = JsonFindField(*idx->second, "matrix");
    if (!m || !m->is_array() || m->size() < 16) {
        const std::string why = !m               ? "缺失"
                                : !m->is_array() ? "不是数组"
                                                 : StringPrintf("只有 %zu 项（要 16 项）", m->size());
        EarlyExit(r.label,
                  StringPrintf("[extrude][救治梯] 早退 #2：草图 %s 的 matrix %s —— 射线起点算不出来。id=%s name=%s",
                               r.sketchId.c_str(), why.c_str(), r.id.c_str(), r.name.c_str()));
        return false;
    }
    // An entry that is not a number counts as 0 and does not fail here; a normal made of such
    // entries is caught by the length test further down.
    auto at = [&](int i) { return (*m)[i].is_number() ? (*m)[i].get<double>() : 0.0; };
    r.k = V2LengthToMm();
    for (int i = 0; i < 3; ++i) {
        r.ua[i] = at(i);
        r.va[i] = at(4 + i);
        r.origin[i] = at(12 + i) * r.k;
    }
    // The sketch normal is the default. A "direction" replaces it only when it is an array of
    // three numbers or a reference that resolves; otherwise the normal stays in force, and no
    // reason is logged here.
    double dir[3] = {at(8), at(9), at(10)};
    if (const json* d = JsonFindField(node, "direction")) {
        if (d->is_array()) {
            if (d->size() == 3 && (*d)[0].is_number() && (*d)[1].is_number() && (*d)[2].is_number())
                for (int i = 0; i < 3; ++i) dir[i] = (*d)[i].get<double>();
        } else {
            // Resolved into a separate array, so dir changes only after success.
            double resolved[3];
            if (ResolveExtrudeDirectionRef(*d, r.id, resolved, nullptr))
                for (int i = 0; i < 3; ++i) dir[i] = resolved[i];
        }
    }
    // Written as a negated comparison so that a NaN length also exits here, before the division. A
    // direction of (0, 0, 2) has length 2 and becomes (0, 0, 1).
    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (!(len > 1e-12)) {
        EarlyExit(
            r.label,
            StringPrintf(
                "[extrude][救治梯] 早退 #3：生长方向退化 dirEff=(%.6g,%.6g,%.6g) 模长 %.3g —— 草图 %s 的 matrix 第三列（法向）或 direction 解析出来是零向量。id=%s name=%s",
                dir[0], dir[1], dir[2], len, r.sketchId.c_str(), r.id.c_str(), r.name.c_str()));
        return false;
    }
    for (double& c : dir) c /= len;
    r.twoSided = r.firstUntilNext && secondUntilNext;
    // The rays must run the way the dead side grows. With both sides dead dirEff stays on the
    // first side and SecondSideSelector reverses it for itself; with only the second side dead it
    // is reversed here, so (0, 0, 1) becomes (0, 0, -1).
    for (int i = 0; i < 3; ++i) r.dirEff[i] = dir[i];
    if (r.twoSided) ZLOG_WARN("[extrude][救治梯] 两侧都是 untilNext —— 两侧各自射线求交救治 id=%s", r.id.c_str());
    else if (!r.firstUntilNext)
        for (double& c : r.dirEff) c = -c;
    return true;
}

// The sketch node the driver registered and its geometries; null after an early exit (#4, #5).
const json* RescueSketchNode(const RescueSetup& r) {
    auto stored = featureDataMap.find(r.sketchId);
    if (stored == featureDataMap.end()) {
        EarlyExit(
            r.label,
            StringPrintf(
                "[extrude][救治梯] 早退 #4：草图 %s 不在 featureDataMap 里（表内 %zu 条）—— 主循环走到该草图节点时才登记，布尔/镜像临时零件那趟会整表换掉。id=%s name=%s",
                r.sketchId.c_str(), featureDataMap.size(), r.id.c_str(), r.name.c_str()));
        return nullptr;
    }
    // Once this check has passed, the caller can use at("geometries") without a throw.
    const json* g = JsonFindField(stored->second, "geometries");
    if (!g || !g->is_array() || g->empty()) {
        const char* why = !g ? "缺失" : !g->is_array() ? "不是数组" : "是空数组";
        EarlyExit(
            r.label,
            StringPrintf("[extrude][救治梯] 早退 #5：草图 %s 的 geometries %s —— 截面采样点摆不出来。id=%s name=%s",
                         r.sketchId.c_str(), why, r.id.c_str(), r.name.c_str()));
        return nullptr;
    }
    // The pointer leads into the map entry, not to a copy. The caller finishes with it before the
    // first BuildExtrude, and that order has to stay as long as a build may change the map.
    return &stored->second;
}

// The bounding box of every coordinate the entities carry; false after an early exit (#6) when there is none.
bool SectionBox(const RescueSetup& r, const json& geometries, Box2* box) {
    // The box starts inverted, so the first point sets both ends of each axis, and a box without
    // points is still recognisable as inverted at the end.
    box->minX = box->minY = 1e30;
    box->maxX = box->maxY = -1e30;
    for (const json& e : geometries) {
        if (!e.is_object()) continue;
        if (auto x1 = e.find("x1"); x1 != e.end() && x1->is_number())
            ExtendBox2(*box, x1->get<double>(), e.value("y1", 0.0));
        if (auto x2 = e.find("x2"); x2 != e.end() && x2->is_number())
            ExtendBox2(*box, x2->get<double>(), e.value("y2", 0.0));
        if (auto s = e.find("start"); s != e.end()) ExtendBox2FromPoint(*box, *s);
        if (auto s = e.find("end"); s != e.end()) ExtendBox2FromPoint(*box, *s);
        if (auto cp = e.find("controlPoints"); cp != e.end() && cp->is_array())
            for (const json& p : *cp) ExtendBox2FromPoint(*box, p);
        double cx, cy;
        // An arc counts with its full circle, so the box can be larger than the profile: centre
        // (10, 5) and radius 3 give u 7 to 13 and v 2 to 8. Grid points that fall outside because
        // of this are sorted out later if polygons exist. Without a numeric radius only the centre
        // counts.
        if (auto c = e.find("center"); c != e.end() && ReadPoint2(*c, &cx, &cy)) {
            const double radius = e.contains("radius") && e["radius"].is_number() ? e["radius"].get<double>() : 0.0;
            ExtendBox2(*box, cx - radius, cy - radius);
            ExtendBox2(*box, cx + radius, cy + radius);
        }
    }
    if (box->count == 0 || box->maxX < box->minX || box->maxY < box->minY) {
        EarlyExit(
            r.label,
            StringPrintf(
                "[extrude][救治梯] 早退 #6：草图 %s 的 %zu 条图元里一个坐标点都取不出来（认得的键是 line 的 x1/x2 与 arc/circle 的 center+radius；喂进 %d 个点，u=[%.6g,%.6g] v=[%.6g,%.6g]）—— 截面采样网格摆不出来。id=%s name=%s",
                r.sketchId.c_str(), geometries.size(), static_cast<int>(box->count), box->minX, box->maxX, box->minY,
                box->maxY, r.id.c_str(), r.name.c_str()));
        return false;
    }
    // A zero span is reported but accepted, since a single straight line is such a section. With
    // no span in v the 5×5 grid has only five distinct points, each repeated five times, so one
    // place on a face can collect several hits.
    if (!(box->maxX > box->minX && box->maxY > box->minY))
        ZLOG_WARN(
            "[extrude][救治梯] 草图 %s 的截面包围盒在某一轴上跨度为 0（u=[%.6g,%.6g] v=[%.6g,%.6g]）—— 采样网格在该轴上塌成一条线，射线照打。id=%s",
            r.sketchId.c_str(), box->minX, box->maxX, box->minY, box->maxY, r.id.c_str());
    return true;
}

// The closed loops of the profile as polygons; empty when any loop does not chain into one.
std::vector<SectionPolygon> SectionPolygons(const RescueSetup& r, const json& sketchNode) {
    std::vector<SectionPolygon> polygons;
    ClosedLoopList loops;
    std::string loopWhy;
    if (ExtractClosedLoops(CollectProfileGeometries(sketchNode), loops, &loopWhy)) {
        for (const ClosedLoop& loop : loops) {
            SectionPolygon p;
            // One loop that fails discards them all. With a hole missing from the list, points
            // inside that hole would pass as profile points; an empty list makes the sampler fall
            // back to the plain grid.
            if (!ChainLoopToPolygon(loop.entities, &p.xs, &p.ys)) {
                polygons.clear();
                break;
            }
            polygons.push_back(p);
        }
    }
    // loopWhy is empty when the extraction worked but the chaining failed, hence the separate
    // text.
    if (polygons.empty())
        ZLOG_WARN("[extrude][救治梯] 草图 %s 抠不出可用轮廓多边形（%s）—— 采样点维持包围盒 5×5 网格。id=%s",
                  r.sketchId.c_str(), loopWhy.empty() ? "环落不成多边形" : loopWhy.c_str(), r.id.c_str());
    return polygons;
}

// Up to 25 ray starts: a 5×5 grid over the box; with polygons, the grid points outside the profile are
// replaced by profile points of a 41×41 grid, each the farthest from those already kept, and only topped up
// with the outside points when the profile has too few.
std::vector<SectionPoint> SampleSectionPoints(const RescueSetup& r, const Box2& box,
                                              const std::vector<SectionPolygon>& polygons) {
    // The result has 25 points on every path: the coarse points kept and those outside add up to
    // 25, and the last loop tops up whatever the fine grid did not supply. Hit counts of different
    // sections are therefore comparable.
    constexpr std::size_t kRays = 25;
    std::vector<SectionPoint> kept, outside;
    const double du = box.maxX - box.minX, dv = box.maxY - box.minY;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // The fractions are 0.05, 0.275, 0.5, 0.725 and 0.95, so a box from 0 to 100 is
            // sampled at 5, 27.5, 50, 72.5 and 95, and no ray starts on the box's edge unless the
            // span is zero.
            const double u = box.minX + du * (0.05 + i * 0.9 * 0.25), v = box.minY + dv * (0.05 + j * 0.9 * 0.25);
            if (!polygons.empty() && !PointInPolygons(polygons, u, v)) outside.push_back({u, v});
            else kept.push_back({u, v});
        }
    if (polygons.empty() || outside.empty()) return kept;
    const size_t coarseKept = kept.size();
    struct Fine {
        // d is the squared distance to the nearest kept point; it is only compared, so no root is
        // needed.
        double u, v, d;
    };
    std::vector<Fine> fine;
    for (int a = 0; a <= 40; ++a)
        for (int b = 0; b <= 40; ++b) {
            // 41 steps from 1% to 99% of the span. This finer grid finds points in thin walls that
            // the 5×5 grid steps over.
            const double u = box.minX + du * (0.01 + a * 0.98 / 40), v = box.minY + dv * (0.01 + b * 0.98 / 40);
            if (!PointInPolygons(polygons, u, v)) continue;
            // With no coarse point inside, every d stays at 1e300 and the first fine point is
            // taken as the seed.
            Fine f{u, v, 1e300};
            for (const auto& q : kept) f.d = std::min(f.d, (u - q[0]) * (u - q[0]) + (v - q[1]) * (v - q[1]));
            fine.push_back(f);
        }
    size_t filled = 0;
    while (kept.size() < kRays && !fine.empty()) {
        size_t best = 0;
        for (size_t i = 1; i < fine.size(); ++i)
            if (fine[i].d > fine[best].d) best = i;
        // A largest distance of zero or less means that the remaining points coincide with kept
        // ones, so another ray would add nothing.
        if (!(fine[best].d > 0)) break;
        const Fine pick = fine[best];
        kept.push_back({pick.u, pick.v});
        ++filled;
        // Comparing with the new point alone is enough, because d already holds the minimum over
        // the earlier ones. With (0, 0) kept, (3, 4) has 25 and (6, 8) has 100; (6, 8) is picked,
        // and (3, 4) keeps min(25, 25) = 25.
        for (Fine& f : fine) f.d = std::min(f.d, (f.u - pick.u) * (f.u - pick.u) + (f.v - pick.v) * (f.v - pick.v));
        // Takes the used point out of the running for good, as later updates can only lower d.
        fine[best].d = -1;
    }
    for (const auto& o : outside) {
        if (kept.size() >= kRays) break;
        kept.push_back(o);
    }
    ZLOG_WARN(
        "[extrude][救治梯] 采样点按截面真实轮廓摆放：%zu 个环、老网格 25 点里%zu 点在轮廓内（%zu 点在外），补进 %zu 个轮廓内点，最终 %zu 条射线。id=%s",
        polygons.size(), coarseKept, outside.size(), filled, kept.size(), r.id.c_str());
    return kept;
}

// The section points in model space (millimetres).
std::vector<std::array<double, 3>> RayOrigins(const RescueSetup& r, const std::vector<SectionPoint>& points) {
    std::vector<std::array<double, 3>> origins;
    for (const auto& q : points) {
        std::array<double, 3> o;
        // origin is already in millimetres and q is not. With k = 10, origin zero and axes along x
        // and y, the point (2, 3) starts its ray at (20, 30, 0).
        for (int i = 0; i < 3; ++i) o[i] = r.origin[i] + r.k * q[0] * r.ua[i] + r.k * q[1] * r.va[i];
        origins.push_back(o);
    }
    return origins;
}

// For a node with two "untilNext" sides: the face the rays cast backwards meet first with two hits or more
// and a normal, as a face selector; null when none qualifies (the second side stays "untilNext").
json SecondSideSelector(const RescueSetup& r, const std::vector<std::array<double, 3>>& origins) {
    const double back[3] = {-r.dirEff[0], -r.dirEff[1], -r.dirEff[2]};
    std::vector<RayHitCandidate> second;
    CastSectionRays(r.solid, origins, back, &second);
    for (const RayHitCandidate& c : second) {
        double n[3];
        int type = 0;
        // The hit count is tested first, so the surface is not queried for a face that would be
        // refused anyway.
        if (c.hits < 2 || !SurfaceNormalAtPoint(r.solid, c.surfaceId, c.nearestPoint, n, &type)) continue;
        ZLOG_WARN("[extrude][救治梯] 第二侧候选定为 surfId=%d（命中 %d/%zu 条，最近 %.4f mm）id=%s", c.surfaceId,
                  c.hits, origins.size(), c.nearestDepth, r.id.c_str());
        return FaceSelector(c, type, n, r.k);
    }
    ZLOG_WARN("[extrude][救治梯] 第二侧射线求交没有合格候选（%zu 个原始候选）—— 第二侧维持 untilNext 原样 id=%s",
              second.size(), r.id.c_str());
    // A null json is the signal that NodeUntilFace tests for.
    return json();
}

// The node again with the dead side(s) ending at the face.
json NodeUntilFace(const json& node, const RescueSetup& r, const json& face, const json& secondSelector) {
    // Works on a copy, so each rung starts from the untouched node and not from the face of the
    // rung before.
    json copy = node;
    if (r.firstUntilNext) {
        copy["extrudeType"] = "untilFace";
        copy["untilRef1"] = face;
        // Without a second selector the copy keeps the node's own second side, and only the first
        // is redirected.
        if (r.twoSided && !secondSelector.is_null()) {
            copy["extrudeType2"] = "untilFace";
            copy["untilRef2"] = secondSelector;
        }
    } else {
        copy["extrudeType2"] = "untilFace";
        copy["untilRef2"] = face;
    }
    return copy;
}

// What the rungs did, for the closing warning.
struct RungTally {
    // Each visited candidate lands in exactly one of the other three counters, so visited = built
    // + lowVotes + noNormal.
    int visited = 0, built = 0, lowVotes = 0, noNormal = 0;
};
// Limits the candidates looked at, not the builds: a skipped one uses up a rung too.
constexpr size_t kRungLimit = 5;

// Builds the node on each of the best candidates in turn (two hits or more, a normal) until one makes an
// active feature, which the node's note then describes. True when one did.
bool ClimbCandidateRungs(const json& node, ProMdl* part, const ExtrudeRetry& retry, const RescueSetup& r,
                         const std::vector<RayHitCandidate>& candidates, size_t rays, const json& secondSelector,
                         RungTally* tally) {
    // Set on a copy, so the caller's retry options stay as they were while every rung lets the
    // kernel extend the end face.
    ExtrudeRetry extend = retry;
    extend.untilExtend = true;
    for (size_t i = 0; i < candidates.size() && i < kRungLimit; ++i) {
        const RayHitCandidate& c = candidates[i];
        ++tally->visited;
        if (c.hits < 2) {
            ++tally->lowVotes;
            ZLOG_WARN(
                "[extrude][救治梯] 候选 surfId=%d 只有 %d/%zu 条射线命中 —— 票数不够，不拿它当终止面（**没有建**，不计入「试过的候选」）id=%s",
                c.surfaceId, c.hits, rays, r.id.c_str());
            continue;
        }
        double n[3];
        int type = 0;
        if (!SurfaceNormalAtPoint(r.solid, c.surfaceId, c.nearestPoint, n, &type)) {
            ++tally->noNormal;
            ZLOG_WARN("[extrude][救治梯] 候选 surfId=%d 取不到法向 —— 跳过（**没有建**） id=%s", c.surfaceId,
                      r.id.c_str());
            continue;
        }
        ++tally->built;
        // The outcome is read from featureMap under the node's id. An entry alone is not enough:
        // the feature must also report status 0, active, or the next candidate is tried.
        BuildExtrude(NodeUntilFace(node, r, FaceSelector(c, type, n, r.k), secondSelector), part, extend);
        auto it = featureMap.find(r.id);
        if (it == featureMap.end()) continue;
        ProFeature f{};
        int status = -1;
        if (ProFeatureInit(r.solid, it->second, &f) != PRO_TK_NO_ERROR ||
            ProFeatureStatusGet(&f, &status) != PRO_TK_NO_ERROR || status != 0)
            continue;
        const char* word = TypeKey(type)[0] ? TypeKey(type) : "其他";
        const FeatureWarning& w = PushFeatureWarning(
            r.label, "extrude",
            StringPrintf(
                "extrudeType=\"untilNext\"（到下一面）在 Creo 6 再生不出来（内核要求截面沿生长方向处处有面可终止，本模型该路径上有一段无面 —— 老内核的宽松语义会延展终止面）。已按射线实测改挂到候选终止面（surfId=%d 类型=%s，命中 %d/%zu 条采样线，最近 %.4f mm，按\"至选定项\"允许内核延展该面），几何以该面为界。★ 一次性折算：参数语义从\"到下一面\"变成\"至该具体面\"，上游模型变化时不会重新选面，需要人工确认",
                c.surfaceId, word, c.hits, rays, c.nearestDepth),
            kNoteWarning, it->second);
        // The text is taken from the stored warning, so the log and the reply say the same.
        ZLOG_WARN("[extrude][救治梯] %s id=%s", w.reason.c_str(), r.id.c_str());
        return true;
    }
    return false;
}

}  // namespace

// Reports its outcome through featureMap and the warnings, not through a return value. Each early
// return has already pushed its own warning.
void RescueUntilNextExtrude(const json& node, ProMdl* part, const std::string& id, const std::string& name,
                            const std::string& sketchId, bool firstUntilNext, bool secondUntilNext,
                            const ExtrudeRetry& retry) {
    RescueSetup r;
    r.id = id;
    r.name = name;
    r.label = name.empty() ? id : name;
    r.sketchId = sketchId;
    // A null part leaves the solid null, and it is then passed on as such to the ray cast.
    r.solid = part ? *part : nullptr;
    r.firstUntilNext = firstUntilNext;
    ZLOG_WARN("[extrude][救治梯] 进入救治：id=%s name=%s sketchId=%s 第一侧untilNext=%d 第二侧untilNext=%d", id.c_str(),
              name.c_str(), sketchId.c_str(), firstUntilNext ? 1 : 0, secondUntilNext ? 1 : 0);
    if (!ReadRescueFrame(node, r, secondUntilNext)) return;
    const json* sketchNode = RescueSketchNode(r);
    if (!sketchNode) return;
    Box2 box;
    if (!SectionBox(r, sketchNode->at("geometries"), &box)) return;
    const std::vector<SectionPolygon> polygons = SectionPolygons(r, *sketchNode);
    const std::vector<std::array<double, 3>> origins = RayOrigins(r, SampleSectionPoints(r, box, polygons));

    std::vector<RayHitCandidate> candidates;
    CastSectionRays(r.solid, origins, r.dirEff, &candidates);
    const size_t rays = origins.size();
    ZLOG_WARN("[extrude][救治梯] untilNext 再生不出来，射线求交得到 %zu 个候选终止面（采样 %zu 条）id=%s name=%s",
              candidates.size(), rays, id.c_str(), name.c_str());
    // Up to eight candidates are listed although at most five are visited, so the log also shows
    // some that were left out.
    for (size_t i = 0; i < candidates.size() && i < 8; ++i)
        ZLOG_WARN("[extrude][救治梯]   候选 %zu：surfId=%d 命中 %d/%zu 条 最近 %.4f mm", i, candidates[i].surfaceId,
                  candidates[i].hits, rays, candidates[i].nearestDepth);
    // Determined once, before any rung builds, so these rays are not cast against a rung's
    // geometry; all rungs share the result.
    const json secondSelector = r.twoSided ? SecondSideSelector(r, origins) : json();

    RungTally tally;
    if (ClimbCandidateRungs(node, part, retry, r, candidates, rays, secondSelector, &tally)) return;
    // Reached only when no rung gave an active feature. Of three candidates with 9, 1 and 4 hits,
    // the last without a normal, the text reports one built, one short of votes and one without a
    // normal.
    const FeatureWarning& w = PushFeatureWarning(
        r.label, "extrude",
        StringPrintf(
            "extrudeType=\"untilNext\"（到下一面）在 Creo 6 再生不出来，救治梯【真建过 %d 个】候选终止面全部仍是死特征；另有 %d 个候选票数不够（<2/%zu 条射线命中）、%d 个取不到法向，这些**根本没建**（射线求交共得 %zu 个候选，遍历了前 %d 个，上限 %zu） —— 死特征已删除，产出缺这块几何（此前的行为是留一条不产生几何的死特征且回执一个字不提）",
            tally.built, tally.lowVotes, rays, tally.noNormal, candidates.size(), tally.visited, kRungLimit));
    ZLOG_ERROR("[extrude][救治梯] %s id=%s", w.reason.c_str(), id.c_str());
}

}  // namespace zelto
