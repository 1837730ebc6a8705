/*
 * Reads an RGB colour from a document node and writes it onto model surfaces, trying the widest
 * target first. BuildColor attempts the whole model, then a pattern's sources and members, then a
 * single feature, and last the merge features of an isolated body. Below the whole-model level,
 * painting goes through one surface visit that counts its results, and those counts decide between
 * a log line and a warning. The whole-model decision and the list of coloured bodies persist
 * between calls, so ResetColorState must run before another document. The pattern and isolation
 * registries must already be filled when a colour node is built.
 */
#include "brimlet/detail/color.h"

#include <cmath>
#include <set>
#include <vector>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/detail/pattern.h"
#include "brimlet/run/temp_part.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

int g_wholeModelColorState = 0;
std::string g_wholeModelColorNodeId;
std::map<std::string, std::string> g_coloredIsolatedBodies;

namespace zelto {
namespace {

// Travels through the visit as its application data: rgb goes in, the counters come out. Inactive
// surfaces are counted as dead, apart from surfaces whose appearance could not be set.
struct FaceColorVisit {
    double rgb[3] = {0, 0, 0};
    int painted = 0, failed = 0, dead = 0;
};

// faces counts painted surfaces, and sources counts every registered leader. members counts only
// features not painted earlier in the same call, and withoutPattern is the share of sources whose
// members could not be read.
struct PatternColorCounts {
    int faces = 0, failed = 0, sources = 0, members = 0, withoutPattern = 0;
};

// The reply labels the warning with the node's name, or with its id when the name is empty.
void ColorWarn(const json& node, const std::string& reason) {
    const std::string name = JsonGetStringOr(node, "name", "");
    PushFeatureWarning(name.empty() ? JsonGetStringOr(node, "id", "") : name, "color", reason);
    ZLOG_ERROR("[color] %s", reason.c_str());
}

// Adding 0.5 before the cut rounds to the nearest step, so a channel divided by 255 on reading
// returns to its document value even if the product lands just below it. 0.5 gives 128.
int Channel(double c) { return static_cast<int>(c * 255 + 0.5); }

// Serves as the comparison key as well as log text: two colours are the same when all three
// rounded channels match.
std::string Triple(const double rgb[3]) {
    return StringPrintf("%d,%d,%d", Channel(rgb[0]), Channel(rgb[1]), Channel(rgb[2]));
}

// The record used where the current appearance cannot be read; only its colour is replaced.
ProSurfaceAppearanceProps NeutralAppearance() {
    ProSurfaceAppearanceProps p{};
    p.ambient = 0.3;
    p.diffuse = 0.7;
    p.highlite = 0.3;
    p.shininess = 0.5;
    p.transparency = 0;
    for (double& c : p.highlight_color) c = 1;
    p.reflection = 0;
    return p;
}

// Returns success for a surface that fails too, so the visit continues and one bad face does not
// leave the rest unpainted. Failures are visible only in the counters.
ProError PaintSurfaceVisit(ProGeomitem* surface, ProError, ProAppData data) {
    FaceColorVisit* v = static_cast<FaceColorVisit*>(data);
    ProBoolean inactive = PRO_B_FALSE;
    if (ProGeomitemIsInactive(surface, &inactive) == PRO_TK_NO_ERROR && inactive) {
        ++v->dead;
        return PRO_TK_NO_ERROR;
    }
    // The current appearance is read first and only its colour replaced, which keeps transparency
    // and the lighting values of the surface. Read and write must address the same side, 0.
    ProSurfaceAppearanceProps props{};
    if (ProSurfaceSideAppearancepropsGet(surface, 0, &props) != PRO_TK_NO_ERROR) props = NeutralAppearance();
    for (int k = 0; k < 3; ++k) props.color_rgb[k] = v->rgb[k];
    if (ProSurfaceSideAppearancepropsSet(surface, 0, &props) == PRO_TK_NO_ERROR) ++v->painted;
    else ++v->failed;
    return PRO_TK_NO_ERROR;
}

// Returns the number of painted surfaces. Failures are added to the caller's total, not assigned,
// so one counter can run over several features. A feature that cannot be initialised gives 0 and
// leaves that total unchanged.
int PaintFeatureFaces(ProMdl part, int featId, const double rgb[3], int* failed) {
    ProFeature feature{};
    if (ProModelitemInit(part, featId, PRO_FEATURE, &feature) != PRO_TK_NO_ERROR) return 0;
    FaceColorVisit v;
    for (int k = 0; k < 3; ++k) v.rgb[k] = rgb[k];
    ProFeatureGeomitemVisit(&feature, PRO_SURFACE, PaintSurfaceVisit, nullptr, &v);
    if (failed) *failed += v.failed;
    return v.painted;
}

// False means no source is registered for the node; true with faces at 0 means sources were found
// but nothing took the colour. BuildColor gives a different warning for each, so the two must stay
// distinct.
bool PaintPatternMembers(ProMdl part, const std::string& arrayNodeId, const double rgb[3], PatternColorCounts* counts) {
    *counts = PatternColorCounts();
    auto it = g_patternLeaders.find(arrayNodeId);
    if (it == g_patternLeaders.end() || it->second.empty()) return false;
    // Holds the ids already painted, because a leader can appear again among the pattern's
    // members. Leader 40 with members 40, 41 and 42 gives sources=1 and members=2, and no face is
    // counted twice.
    std::set<int> done;
    for (int leader : it->second) {
        ++counts->sources;
        if (done.insert(leader).second) counts->faces += PaintFeatureFaces(part, leader, rgb, &counts->failed);
        ProFeature feature{};
        ProPattern pattern{};
        ProFeature* members = nullptr;
        // The source itself is painted by now. If its pattern cannot be read, only its copies are
        // missing, and the loop goes on with the next source.
        if (ProModelitemInit(part, leader, PRO_FEATURE, &feature) != PRO_TK_NO_ERROR ||
            ProFeaturePatternGet(&feature, PRO_FEAT_PATTERN, &pattern) != PRO_TK_NO_ERROR ||
            ProPatternMembersGet(&pattern, &members) != PRO_TK_NO_ERROR || !members) {
            ++counts->withoutPattern;
            continue;
        }
        int n = 0;
        ProArraySizeGet(members, &n);
        for (int i = 0; i < n; ++i)
            if (done.insert(members[i].id).second) {
                ++counts->members;
                counts->faces += PaintFeatureFaces(part, members[i].id, rgb, &counts->failed);
            }
        // The member array was allocated by the toolkit for the caller, so it has to be freed for
        // each source.
        ProArrayFree(reinterpret_cast<ProArray*>(&members));
    }
    return true;
}

std::string DocNodeTypeById(const std::string& id) {
    auto it = g_v2doc.featureIndex.find(id);
    return it == g_v2doc.featureIndex.end() || !it->second ? std::string() : NodeType(*it->second);
}

const json* DocNodeById(const std::string& id) {
    auto it = g_v2doc.featureIndex.find(id);
    return it == g_v2doc.featureIndex.end() ? nullptr : it->second;
}

// The merge features that brought an isolated body into the part.
const std::vector<int>* MergeFeaturesOfBody(const std::string& body) {
    auto it = g_mergeFeaturesByBody.find(body);
    return it == g_mergeFeaturesByBody.end() ? nullptr : &it->second;
}

// Collects the readable colours of the colour nodes whose target belongs to this body. True needs
// exactly one distinct colour, and rgb then holds the first one read. Two red nodes and a blue one
// give count=3, false and the list rgb(0,0,255)、rgb(255,0,0). With no match the result is false,
// with count=0 and rgb unchanged.
bool CheckBodyColorsUniform(const std::string& bodyId, double rgb[3], int* count, std::string* colorList) {
    *count = 0;
    if (!g_v2doc.bodies || !g_v2doc.bodies->is_array()) return false;
    std::set<std::string> colours;
    for (const json& n : *g_v2doc.bodies) {
        if (NodeType(n) != "color") continue;
        auto body = g_isolatedNodeBody.find(JsonGetStringOr(n, "featureId", ""));
        double c[3];
        if (body == g_isolatedNodeBody.end() || body->second != bodyId || !ReadColorRgb(n, c, nullptr)) continue;
        if (++*count == 1)
            for (int k = 0; k < 3; ++k) rgb[k] = c[k];
        colours.insert(Triple(c));
    }
    if (colours.size() == 1) return true;
    if (colorList) {
        colorList->clear();
        for (const std::string& c : colours) *colorList += (colorList->empty() ? "" : "、") + ("rgb(" + c + ")");
    }
    return false;
}

bool TryWholeModelColor(ProMdl part, const std::string& nodeId) {
    if (g_wholeModelColorState == 1) return false;
    if (g_wholeModelColorState == 2) return true;
    // The refusal is stored before the checks, so every early return below leaves it in force and
    // later colour nodes skip the scan. Only a successful write at the end changes it to 2.
    g_wholeModelColorState = 1;
    if (!g_v2doc.bodies || !g_v2doc.bodies->is_array()) return false;
    int colorNodes = 0;
    double first[3] = {0, 0, 0};
    std::set<std::string> colours, covered;
    for (const json& n : *g_v2doc.bodies) {
        if (NodeType(n) != "color") continue;
        double c[3];
        // One unreadable colour is enough to refuse, since agreement between all nodes can no
        // longer be shown.
        if (!ReadColorRgb(n, c, nullptr)) return false;
        if (++colorNodes == 1)
            for (int k = 0; k < 3; ++k) first[k] = c[k];
        colours.insert(Triple(c));
        // A colour node without a target still takes part in the colour comparison but covers
        // nothing.
        const std::string target = JsonGetStringOr(n, "featureId", "");
        if (!target.empty()) covered.insert(target);
    }
    if (colorNodes == 0 || colours.size() > 1) return false;
    int uncovered = 0;
    std::string firstUncovered;
    for (const json& n : *g_v2doc.bodies) {
        const std::string type = NodeType(n), id = JsonGetStringOr(n, "id", "");
        // Sketches, colour nodes, suppressed nodes and nodes without a type or id need no cover.
        // Every other node must be named directly by a colour node: with an extrude f1 and a
        // fillet f2 but a colour only on f1, uncovered is 1 and the features are coloured one by
        // one.
        if (type.empty() || type == "sketch" || type == "color" || IsNodeSuppressed(g_v2doc, n) || id.empty()) continue;
        if (covered.count(id)) continue;
        if (uncovered++ == 0) firstUncovered = id + "(" + type + ")";
    }
    if (uncovered) {
        ZLOG_INFO(
            "[color] 整模同色捷径不适用：文档 %d 条 color 颜色一致，但还有 %d 个几何特征没有被任何 color 覆盖（首个 %s）—— 整模上色会给它们也刷上颜色，那是编出来的，改走逐特征上色",
            colorNodes, uncovered, firstUncovered.c_str());
        return false;
    }
    ProModelitem item{};
    if (ProMdlToModelitem(part, &item) != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[color] 整模同色捷径：ProMdlToModelitem 失败，改走逐特征上色");
        return false;
    }
    ProSurfaceAppearanceProps props{};
    // As with single surfaces, the existing appearance is the base and only the colour changes.
    // The neutral values step in when it cannot be read.
    if (ProMdlVisibleSideAppearancepropsGet(&item, 0, &props) != PRO_TK_NO_ERROR) {
        ZLOG_WARN("[color] 整模同色捷径：取不到模板的材质基准，改用中性材质（只保证颜色正确，光照参数非模板原值）");
        props = NeutralAppearance();
    }
    for (int k = 0; k < 3; ++k) props.color_rgb[k] = first[k];
    const ProError st = ProMdlVisibleSideAppearancepropsSet(&item, 0, &props);
    if (st != PRO_TK_NO_ERROR) {
        ZLOG_ERROR("[color] 整模同色捷径：ProMdlVisibleSideAppearancepropsSet=%d，改走逐特征上色",
                   static_cast<int>(st));
        return false;
    }
    // Set only after the write succeeded. From here each later colour node returns at once, and
    // the stored id lets its log name the node that did the work.
    g_wholeModelColorState = 2;
    g_wholeModelColorNodeId = nodeId;
    ZLOG_INFO(
        "[color] 整模同色捷径生效：%d 条 color 同为 rgb(%s)、%zu 个几何特征全部被覆盖 —— 上【模型级】颜色，与逐特征上色等价且不漏面（代表节点 id=%s）",
        colorNodes, Triple(first).c_str(), covered.size(), nodeId.c_str());
    return true;
}

}  // namespace

void ResetColorState() {
    g_wholeModelColorState = 0;
    g_wholeModelColorNodeId.clear();
    g_coloredIsolatedBodies.clear();
}

// Reads r, g and b in turn and stops at the first one missing or not numeric, so after a false
// result rgb may be partly written. Values are divided by 255 and clamped: 51 gives 0.2, 300 gives
// 1 and -5 gives 0. err may be null.
bool ReadColorRgb(const json& node, double rgb[3], std::string* err) {
    const json* color = JsonFindField(node, "color");
    if (!color || !color->is_object()) {
        if (err) *err = "color 字段缺失或不是 {r,g,b} 对象（v1 是 [r,g,b] 数组，v2 §3.18 改成了对象）";
        return false;
    }
    const char* keys[3] = {"r", "g", "b"};
    for (int k = 0; k < 3; ++k) {
        const json* c = JsonFindField(*color, keys[k]);
        if (!c || !c->is_number()) {
            if (err) *err = std::string("color.") + keys[k] + " 缺失或不是数值";
            return false;
        }
        rgb[k] = std::min(1.0, std::max(0.0, c->get<double>() / 255));
    }
    return true;
}

void BuildColor(const json& node, ProMdl* part) {
    if (!part || !*part) return;
    const std::string id = JsonGetStringOr(node, "id", "");
    double rgb[3];
    std::string error;
    if (!ReadColorRgb(node, rgb, &error)) {
        ColorWarn(node, "color 特征读不出颜色：" + error + " —— 目标特征保持模板默认色");
        return;
    }
    // True both for the node that has just coloured the model and for those that follow; only the
    // latter log that nothing is left to do.
    if (TryWholeModelColor(*part, id)) {
        if (g_wholeModelColorNodeId != id)
            ZLOG_INFO("[color] id=%s：整模已由 %s 按同色一次性上完，本条无需重复", id.c_str(),
                      g_wholeModelColorNodeId.c_str());
        return;
    }
    const std::string target = JsonGetStringOr(node, "featureId", "");
    if (target.empty()) {
        ColorWarn(node, "color 特征没有 featureId —— 不知道该给谁上色，本节点放弃");
        return;
    }
    const std::string type = DocNodeTypeById(target);
    // An array built in isolation does not take this branch, because its faces are reached through
    // its body's merge features further down.
    if (!g_isolatedNodes.count(target) && (type == "linearArray" || type == "polarArray")) {
        const json* arrayNode = DocNodeById(target);
        // Tested before the sources are looked up. A suppressed array was not built, and would
        // otherwise be reported as a pattern with no registered sources.
        if (arrayNode && IsNodeSuppressed(g_v2doc, *arrayNode)) {
            ColorWarn(
                node,
                StringPrintf(
                    "color 的目标 %s 是 %s（阵列节点），但它被 suppressed 抑制、这次【根本没建】（DSL §3.0 二）—— 颜色没有对象可上。这不是缺陷，是文档自己要求不建的",
                    target.c_str(), type.c_str()));
            return;
        }
        PatternColorCounts c;
        if (!PaintPatternMembers(*part, target, rgb, &c)) {
            ColorWarn(
                node,
                StringPrintf(
                    "color 的目标 %s 是 %s（阵列节点），但导出侧没有登记它的源特征 —— 多半是这条阵列整条没建成（arrayFeature 为空 / 源特征先失败 / arrayType=solid 被拒），去查同 id 的 pattern 告警。★ 颜色丢失只是它的连带结果，别在颜色这条链上查",
                    target.c_str(), type.c_str()));
        } else if (c.faces == 0) {
            ColorWarn(
                node,
                StringPrintf(
                    "color 的目标 %s 是 %s（阵列节点）：源特征 %d 条、阵列成员 %d 条都找到了，但一张面都没上到（Set 失败 %d 张）—— 产出里这一批副本是模板默认色",
                    target.c_str(), type.c_str(), c.sources, c.members, c.failed));
        } else {
            ZLOG_INFO("[color] id=%s 给阵列 %s 上色：源特征 %d 条 + 阵列成员 %d 条、共 %d 张面 rgb=(%s)，失败 %d 张",
                      id.c_str(), target.c_str(), c.sources, c.members, c.faces, Triple(rgb).c_str(), c.failed);
            // A partly successful pattern gets both the log line and a warning, since the sources
            // without a readable pattern have no painted copies.
            if (c.withoutPattern >= 1)
                ColorWarn(
                    node,
                    StringPrintf(
                        "color 的目标 %s 是 %s：%d/%d 条源特征上问不到 pattern（ProFeaturePatternGet/ProPatternMembersGet 取不到）—— 那几条的**副本根本没建出来**，不是颜色没上。已上到 %d 张面（源特征 + %d 个成员）。去查同名阵列的 pattern 告警",
                        target.c_str(), type.c_str(), c.withoutPattern, c.sources, c.faces, c.members));
        }
        return;
    }
    auto registered = FeatureNameRegistry.find(target);
    ProFeature feature{};
    // Comes before the isolation test, so a target that resolves in the part is painted by its own
    // faces even if it is listed as isolated.
    if (ResolvePriorFeature(*part, target, featureMap,
                            registered == FeatureNameRegistry.end() ? "" : registered->second, &feature,
                            "color") == PRO_TK_NO_ERROR) {
        FaceColorVisit v;
        for (int k = 0; k < 3; ++k) v.rgb[k] = rgb[k];
        const ProError st = ProFeatureGeomitemVisit(&feature, PRO_SURFACE, PaintSurfaceVisit, nullptr, &v);
        if (v.painted > 0)
            ZLOG_INFO(
                "[color] id=%s 给特征 %s 的 %d 张面上色 rgb=(%.4f,%.4f,%.4f)（DSL 里是 %s）失败 %d 张、跳过死面 %d 张",
                id.c_str(), target.c_str(), v.painted, rgb[0], rgb[1], rgb[2], Triple(rgb).c_str(), v.failed, v.dead);
        else
            ColorWarn(
                node,
                StringPrintf(
                    "color 一张面都没上到（目标特征 %s，遍历 status=%d，Set 失败 %d 次，跳过死面 %d 张）—— 若该特征本来就不拥有面（纯记账节点），这条可忽略；否则产出里这块几何是模板默认色",
                    target.c_str(), static_cast<int>(st), v.failed, v.dead));
        return;
    }
    // Not resolved and not isolated leaves two cases: the document has the node but the model
    // lacks its feature, or the reference points at no node at all.
    if (!g_isolatedNodes.count(target)) {
        if (DocNodeById(target))
            ColorWarn(
                node,
                StringPrintf(
                    "color 要着色的特征 featureId=%s 在模型里找不到 —— 那条特征本身没建成（去查同 id 的告警），颜色丢失只是它的连带结果",
                    target.c_str()));
        else
            ColorWarn(
                node,
                StringPrintf(
                    "color 的目标特征 featureId=%s 在文档的 bodies 里【根本不存在】—— 上游的悬空引用，这条颜色没有对象可上",
                    target.c_str()));
        return;
    }
    auto bodyIt = g_isolatedNodeBody.find(target);
    if (bodyIt == g_isolatedNodeBody.end() || bodyIt->second.empty()) {
        ColorWarn(
            node,
            StringPrintf(
                "color 的目标特征 %s 是走【布尔隔离】建的，但它属于哪个体没登记上（g_isolatedNodeBody 里查不到）—— 按体上色这条路也走不了",
                target.c_str()));
        return;
    }
    const std::string body = bodyIt->second;
    auto done = g_coloredIsolatedBodies.find(body);
    if (done != g_coloredIsolatedBodies.end()) {
        ZLOG_INFO("[color] id=%s 的目标 %s 属于隔离体 %s，该体已由 color 节点 %s 整体上色（同色），本条无需重复",
                  id.c_str(), target.c_str(), body.c_str(), done->second.c_str());
        return;
    }
    int count = 0;
    std::string list;
    // One colour per body is all that can be expressed here, so mixed colours leave the whole body
    // unpainted. On success rgb is overwritten with the body's first colour, which equals this
    // node's after rounding.
    if (!CheckBodyColorsUniform(body, rgb, &count, &list)) {
        ColorWarn(
            node,
            StringPrintf(
                "color 的目标特征 %s 走【布尔隔离】建在体 %s 上：一个体并回主零件后是【一条】合并特征，体内各特征各自贡献了哪些面主零件里问不出来，所以只有「整个体一个颜色」这种情形表达得了。而这个体上有 %d 条 color、颜色不止一种（%s）—— 本体一条都不上色（上一个占多数的颜色会产出一个看起来像设计意图的错模型）。★ 几何是【建成了的】，缺的只是颜色",
                target.c_str(), body.c_str(), count, list.c_str()));
        return;
    }
    int faces = 0, failed = 0, merges = 0;
    // A body can have come in through several merge features, and all of them are painted. With
    // none registered, merges and faces stay 0 and the warning below reports it.
    if (const std::vector<int>* features = MergeFeaturesOfBody(body))
        for (int featId : *features) {
            ++merges;
            faces += PaintFeatureFaces(*part, featId, rgb, &failed);
        }
    // The body is recorded only once a face took the colour, so after a complete failure the next
    // colour node on the same body tries again.
    if (faces >= 1) {
        g_coloredIsolatedBodies[body] = id;
        ZLOG_INFO(
            "[color] 隔离体 %s 整体上色：%d 条合并特征、%d 张面 rgb=(%s)，失败 %d 张（该体上共 %d 条同色 color，由 id=%s 代表）",
            body.c_str(), merges, faces, Triple(rgb).c_str(), failed, count, id.c_str());
    } else {
        ColorWarn(
            node,
            StringPrintf(
                "color 的目标特征 %s 走【布尔隔离】建在体 %s 上，该体上 %d 条 color 颜色一致，但按体上色时一张面都没上到（合并特征 %d 条、Set 失败 %d 张）—— 产出里这个体是模板默认色",
                target.c_str(), body.c_str(), count, merges, failed));
    }
}

}  // namespace zelto
