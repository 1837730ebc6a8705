/*
 * Takes in a modelling document, repairs it in place, loads it into g_v2doc, and turns its sketch
 * geometry into plain numbers. V2Ingest runs the repairs in a fixed order and holds their messages
 * in a list of its own, since g_v2doc is reset and loaded along the way; they join its warnings
 * after the load. Sketches are normalised in a later step, once the length factor is bound to the
 * model's unit. That step marks what it has handled with "_v2Norm" and what it could not use with
 * "_v2Bad", so that nothing is scaled twice and unusable entities stay out of the build.
 * FlushV2Warnings passes the document's warnings on, each of them once.
 */
#include "brimlet/core/v2_ingest.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "brimlet/core/export_common.h"
#include "common/engine_log.h"
#include "common/obs_store.h"
#include "common/pro_str.h"
#include "common/sketch_contours.h"
#include "common/v2_numeric.h"

namespace zelto {

// Index of the first entry of g_v2doc.warnings not yet passed on. It must go back to 0 whenever
// g_v2doc is replaced.
std::size_t g_v2WarningFlushIndex = 0;
// Indexes in the received "bodies" array of the nodes dropped at ingest, in ascending order, which
// V2ReceivedNodePlace relies on.
std::vector<std::size_t> g_v2DroppedNodePlaces;
// False from ingest until V2BindModelLengthUnit has run; while false, the document's length factor
// still leads to millimetres.
bool g_unitBound = false;
bool g_unitGuardWarned = false;
// Handed to LoadV2Document as the default unit. The setter never stores kLengthUnknown here.
LengthUnit g_defaultLengthUnitOption = kLengthCm;

namespace {

// Indexes of the document warnings that stand for a node dropped at ingest: geometry losses once flushed.
std::set<std::size_t> g_v2DroppedNodeWarnings;

using nlohmann::json;

const char kQ[] = "\"";

bool IsText(const json* v) { return v && v->is_string(); }

std::string JoinNames(const std::vector<std::string>& names) {
    // A handful of names tells the upstream what it echoed back; the rest would only bloat the reply.
    const std::size_t kShown = 8;
    std::string s;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
        if (i) s += "、";
        s += names[i];
    }
    if (names.size() > kShown) s += "……";
    return s;
}

// A repair pass works on whatever the upstream sent; a member of an unexpected JSON type must not end the
// build, so such a pass stops where it is and the document is read as it stands.
template <typename Pass>
void RunRepairPass(const char* name, Pass pass, json& document, std::vector<std::string>& warnings) {
    // The pass edits the document in place, so whatever it changed before throwing remains, and
    // the later passes and the load work on that state.
    try {
        pass(document, warnings);
    } catch (const std::exception& e) {
        const std::string text = std::string(name) + "：修复趟遇到形态不对的成员（" + e.what() +
                                 "）—— 本趟在此中止，已做的修改保留，文档按现状读入";
        ZLOG_ERROR("[v2] %s", text.c_str());
        warnings.push_back(text);
    }
}

// Numbers the engine cannot model with (not finite, or beyond kMaxDocumentNumber) never reach a pass. In
// "bodies" each becomes its own text, which every reader takes as an unusable value, so the node fails as
// with any unreadable field; in "parameters" it becomes null, a parameter without that value. One warning
// names the fields.
void RefuseUnusableNumbers(json& document, std::vector<std::string>& warnings) {
    // Each value visited keeps only its step from its parent ("[3]", ".depth"); the whole label is put together
    // for the few numbers named in the warning, so the walk stays linear however deep the document nests.
    struct Step {
        // An index and not a pointer, because steps grows during the walk and may move its
        // elements.
        std::size_t parent;
        std::string text;
    };
    struct Item {
        // Points into the document. It stays valid because the walk only overwrites numbers, which
        // have no children, and never adds or removes an element.
        json* value;
        std::size_t step;
    };
    constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
    std::vector<Step> steps;
    // Climbs from the value to its entry, then joins the pieces in reverse: the steps ".depth" and
    // "n1" give "n1.depth".
    auto label = [&steps](std::size_t at) {
        std::vector<const std::string*> parts;
        for (; at != kNoParent; at = steps[at].parent) parts.push_back(&steps[at].text);
        std::string whole;
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) whole += **it;
        return whole;
    };
    std::vector<std::string> refused;
    std::size_t count = 0;
    for (const char* section : {"bodies", "parameters"}) {
        json* top = V2FindMember(document, section);
        if (!top || !top->is_array()) continue;
        const bool inBodies = std::string(section) == "bodies";
        std::vector<Item> stack;
        for (std::size_t i = 0; i < top->size(); ++i) {
            json& entry = (*top)[i];
            std::string name = NodeId(entry);
            // An entry without an id is named by its place, such as "bodies[2]".
            if (name.empty()) name = std::string(section) + "[" + std::to_string(i) + "]";
            steps.push_back({kNoParent, std::move(name)});
            stack.push_back({&entry, steps.size() - 1});
        }
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            json& v = *item.value;
            if (v.is_array()) {
                for (std::size_t k = 0; k < v.size(); ++k) {
                    steps.push_back({item.step, "[" + std::to_string(k) + "]"});
                    stack.push_back({&v[k], steps.size() - 1});
                }
            } else if (v.is_object()) {
                for (auto& member : v.items()) {
                    steps.push_back({item.step, "." + member.key()});
                    stack.push_back({&member.value(), steps.size() - 1});
                }
            } else if (v.is_number() && !IsUsableDocumentNumber(v.get<double>())) {
                const std::string text = FormatNumberShortest(v.get<double>());
                // Nine labels are kept although JoinNames shows eight: the ninth only makes it add
                // the ellipsis. The full number of refusals is in count.
                if (refused.size() < 9) refused.push_back(label(item.step) + "=" + text);
                ++count;
                v = inBodies ? json(text) : json();
            }
        }
    }
    if (count == 0) return;
    // The stack hands out the last pushed value first, so the labels arrive out of document order;
    // sorting gives the message a steady order.
    std::sort(refused.begin(), refused.end());
    const std::string text = "有 " + std::to_string(count) + " 个数值不是有限数或超出可建模的范围（绝对值上限 " +
                             FormatNumberShortest(kMaxDocumentNumber) + "）：" + JoinNames(refused) +
                             " —— 读入前拒收：节点里的按不可用字段处理，参数里的按没写 value 处理";
    ZLOG_WARN("[v2] %s", text.c_str());
    warnings.push_back(text);
}

// What is wrong with a node's shape: not an object, or "type" or "id" absent or not a text. Empty when the
// node can be dispatched.
std::string MisshapenNodeReason(const json& node) {
    if (!node.is_object()) return std::string("不是对象（是 ") + node.type_name() + "）";
    // Only a missing member or one that is not a text counts as misshapen; an empty text passes.
    for (const char* key : {"type", "id"}) {
        const json* value = V2FindMember(node, key);
        if (!value) return std::string("没有 ") + kQ + key + kQ;
        if (!value->is_string()) return std::string(kQ) + key + kQ + " 不是文字（是 " + value->type_name() + "）";
    }
    return std::string();
}

}  // namespace

// Works in two rounds: the first collects the indexes and the messages, the second rebuilds the
// array without those nodes. The order of the remaining nodes is kept, because later steps such as
// NormalizeBoolSolids depend on which node comes first.
std::vector<std::size_t> DropMisshapenNodes(json& document, std::vector<std::string>* warnings) {
    std::vector<std::size_t> dropped;
    json* bodies = V2FindMember(document, "bodies");
    if (!bodies || !bodies->is_array()) return dropped;
    for (std::size_t i = 0; i < bodies->size(); ++i) {
        const std::string reason = MisshapenNodeReason((*bodies)[i]);
        if (reason.empty()) continue;
        dropped.push_back(i);
        const std::string text =
            StringPrintf("bodies[%zu]：节点%s —— 认不出是什么特征，这一个节点跳过，其余照建", i, reason.c_str());
        ZLOG_WARN("[v2] %s", text.c_str());
        if (warnings) warnings->push_back(text);
    }
    if (dropped.empty()) return dropped;
    json kept = json::array();
    for (std::size_t i = 0, next = 0; i < bodies->size(); ++i) {
        // dropped is ascending, so a single cursor is enough. With four nodes and dropped = {1},
        // nodes 0, 2 and 3 are moved over.
        if (next < dropped.size() && dropped[next] == i) {
            ++next;
            continue;
        }
        kept.push_back(std::move((*bodies)[i]));
    }
    *bodies = std::move(kept);
    return dropped;
}

// Turns an index into the shortened "bodies" array back into the index the sender used, by
// stepping over each dropped place at or before it. With places 1 and 3 dropped, index 2 becomes 3
// at the first and 4 at the second, while index 1 becomes 2 and stops there.
std::size_t V2ReceivedNodePlace(std::size_t index) {
    std::size_t place = index;
    for (std::size_t dropped : g_v2DroppedNodePlaces)
        if (dropped <= place) ++place;
    return place;
}

LengthUnit GetDefaultLengthUnitOption() { return g_defaultLengthUnitOption; }

void SetDefaultLengthUnitOption(LengthUnit unit) {
    g_defaultLengthUnitOption = unit == kLengthUnknown ? kLengthCm : unit;
}

// Looks at two levels only, the members of each node and those of each entry in its "geometries";
// underscore keys nested deeper stay. The result counts every removal, while names lists each key
// once: "_v2Norm" on three entities counts as three and is named once.
std::size_t StripInternalStashKeys(json& document, std::vector<std::string>* names) {
    json* bodies = V2FindMember(document, "bodies");
    if (!bodies || !bodies->is_array()) return 0;
    std::set<std::string> seen;
    std::size_t removed = 0;
    auto strip = [&](json& obj) {
        // V2Ingest calls this before misshapen nodes are dropped, so a node may still be something
        // other than an object.
        if (!obj.is_object()) return;
        for (auto it = obj.begin(); it != obj.end();) {
            if (!it.key().empty() && it.key()[0] == '_') {
                seen.insert(it.key());
                // erase returns the next member, so the iterator is moved on by hand only when
                // nothing was removed.
                it = obj.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    };
    for (json& node : *bodies) {
        strip(node);
        json* geoms = V2FindMember(node, "geometries");
        if (!geoms || !geoms->is_array()) continue;
        for (json& ent : *geoms) strip(ent);
    }
    if (names) names->assign(seen.begin(), seen.end());
    return removed;
}

// Walks the nodes in document order and remembers the id of the latest "new" node as the target
// for those that name no body. For A "new", B "remove" and C "add", the last two with empty lists,
// both B and C get ["A"]. The warnings sum up the changes, while the log has a line for each.
void NormalizeBoolSolids(json& document, std::vector<std::string>* warnings) {
    json* bodies = V2FindMember(document, "bodies");
    if (!bodies || !bodies->is_array()) return;
    std::string latestNew;
    int fills = 0;
    int promotions = 0;
    std::string firstFillTarget;
    std::string lastPromoted;
    for (json& node : *bodies) {
        if (!node.is_object()) continue;
        const json* bt = V2FindMember(node, "boolType");
        if (!IsText(bt)) continue;
        const std::string boolType = bt->get<std::string>();
        const std::string id = NodeId(node);
        if (boolType == "new") {
            latestNew = id;
            continue;
        }
        const json* solids = V2FindMember(node, "boolSolids");
        // A list that names at least one body is kept as written, even if it is not the latest
        // one. A missing list, or one that is not an array, is treated like an empty one.
        if (solids && solids->is_array() && !solids->empty()) continue;
        if (latestNew.empty() && boolType != "add") {
            // Only an add on nothing is a new body; a cut or an intersection made one would add material
            // where it should take it away. It stays as written, for its builder to judge.
            ZLOG_INFO(
                "[v2] boolSolids 补齐：id=%s boolType=%s 前面没有任何 boolType=new 的节点 —— 不提升为 new（那会把它建成正材料），原样留给构建",
                id.c_str(), boolType.c_str());
            continue;
        }
        if (!latestNew.empty()) {
            node["boolSolids"] = json::array({latestNew});
            if (fills++ == 0) firstFillTarget = latestNew;
            ZLOG_INFO("[v2] boolSolids 补齐：id=%s boolType=%s 空数组 -> [\"%s\"]（最近一条 boolType=new 的特征）",
                      id.c_str(), boolType.c_str(), latestNew.c_str());
        } else {
            node["boolType"] = "new";
            node["boolSolids"] = json::array();
            // The promoted node becomes the target for those after it. X "add" followed by Y
            // "remove", both with empty lists, ends as X "new" with an empty list and Y with
            // ["X"].
            latestNew = id;
            ++promotions;
            lastPromoted = id;
            ZLOG_INFO(
                "[v2] boolSolids 补齐：id=%s 原 boolType=%s 且前面没有任何 boolType=new 的节点 —— "
                "该节点是事实上的体起点，已提升为 new",
                id.c_str(), boolType.c_str());
        }
    }
    if (!warnings) return;
    if (fills > 0) {
        warnings->push_back(StringPrintf(
            "boolSolids 补齐 %d 处：上游把 boolType 非 new 节点的 boolSolids 写成空数组（与规范 §3.1「非 new 时至少 1 个」冲突，"
            "平台 5 份 demo 里 27/27 如此），已按口径【boolSolids=最终构造该体的特征】补为最近一条 boolType=new 的特征 id"
            "（首处补为 \"%s\"）。这是没读到而按口径补出，不是上游本来给了 —— 多体文档请上游按规范写全",
            fills, firstFillTarget.c_str()));
    }
    if (promotions > 0) {
        warnings->push_back(StringPrintf(
            "boolType 提升 %d 处（id=%s）：整份文档没有任何 boolType=new 的节点，第一条吃料特征原写 add/remove —— "
            "在空无一物上 add 与 new 几何等价（demo 114 实测形态），已提升为 new 作为后续节点 boolSolids 的锚；"
            "不提升则所有补齐无起点可指、体链照断",
            promotions, lastPromoted.c_str()));
    }
}

// Gives every object whose topoType is "edge" a copy of its "milts" under the name "mults", at any
// depth. An existing "mults" wins, and "milts" stays beside the copy.
void AliasMiltsMults(json& value) {
    // An explicit stack: a received document may nest arbitrarily deep.
    std::vector<json*> stack{&value};
    while (!stack.empty()) {
        json* v = stack.back();
        stack.pop_back();
        if (v->is_array()) {
            for (json& e : *v) stack.push_back(&e);
        } else if (v->is_object()) {
            const json* topo = V2FindMember(*v, "topoType");
            if (IsText(topo) && topo->get_ref<const std::string&>() == "edge" && !V2FindMember(*v, "mults")) {
                // Inserted before the members are put on the stack, so the pointers collected
                // below belong to the completed object.
                if (const json* milts = V2FindMember(*v, "milts")) (*v)["mults"] = *milts;
            }
            for (auto& member : v->items()) stack.push_back(&member.value());
        }
    }
}

// The result is false only when LoadV2Document refuses the document; what the repair passes find
// becomes warnings and does not stop the ingest.
bool V2Ingest(json& document, std::string* error, bool received) {
    std::vector<std::string> prePass;
    std::vector<std::string> stashNames;
    // Only a received document is stripped. In one the engine made itself, such keys carry real
    // state: without "_v2Norm" a sketch that is already scaled would be scaled again.
    const std::size_t stashed = received ? StripInternalStashKeys(document, &stashNames) : 0;
    if (stashed > 0) {
        const std::string text = "bodies：收到的文档里带了引擎内部的暂存键 " + JoinNames(stashNames) + "（共 " +
                                 std::to_string(stashed) +
                                 " 处）—— 这些键只该由引擎自己写入，留着会让草图跳过归一化或走错截面通路，"
                                 "已在读入前全部删除，按未处理过的原始文档来建";
        ZLOG_WARN("[v2] %s", text.c_str());
        prePass.push_back(text);
    }

    std::vector<std::string> dropped;
    // Comes before the passes that look at nodes, so those find only objects with a text for
    // "type" and "id".
    g_v2DroppedNodePlaces = DropMisshapenNodes(document, &dropped);
    // Marks where the messages about dropped nodes begin in prePass. With one message before them
    // and two dropped nodes it is 1, and entries 1 and 2 are the dropped ones.
    const std::size_t droppedFrom = prePass.size();
    prePass.insert(prePass.end(), dropped.begin(), dropped.end());
    PrefetchDocumentSnapshots(document);
    RefuseUnusableNumbers(document, prePass);

    // The document, the flush index and the set of warning indexes are reset together, because
    // both of the latter refer to positions in the document's warning list.
    g_v2doc = V2Document();
    g_v2WarningFlushIndex = 0;
    g_v2DroppedNodeWarnings.clear();

    // These passes change the JSON itself, so they have to run before the load for the loaded
    // document to reflect them.
    NormalizeBoolSolids(document, &prePass);
    RunRepairPass("contours", ApplyFeatureContours, document, prePass);
    RunRepairPass("游离实线", FixStraySolidLines, document, prePass);

    if (!LoadV2Document(document, &g_v2doc, error, GetDefaultLengthUnitOption())) return false;

    for (std::size_t i = 0; i < prePass.size(); ++i) {
        // The loader may have added warnings of its own, so the position in the final list is not
        // i. The size just before the message is added is the index it will get, and
        // FlushV2Warnings looks for that index.
        if (i >= droppedFrom && i - droppedFrom < dropped.size())
            g_v2DroppedNodeWarnings.insert(g_v2doc.warnings.size());
        AddV2Warning(g_v2doc, prePass[i]);
    }
    if (json* bodies = V2FindMember(document, "bodies")) AliasMiltsMults(*bodies);
    // The freshly loaded factor leads to millimetres again, so the document needs a binding of its
    // own, and the early-call guard may warn once more.
    g_unitBound = false;
    g_unitGuardWarned = false;
    return true;
}

// May be called as often as needed, since each call goes on where the last one stopped: with five
// warnings and the index at 3, it passes on entries 3 and 4. A null tag becomes "v2".
void FlushV2Warnings(const char* tag) {
    const std::string creoType = tag ? tag : "v2";
    while (g_v2WarningFlushIndex < g_v2doc.warnings.size()) {
        // erase both answers whether this index stood for a dropped node and removes it, so the
        // loss is classed as geometry once.
        const bool dropped = g_v2DroppedNodeWarnings.erase(g_v2WarningFlushIndex) > 0;
        const std::string text = g_v2doc.warnings[g_v2WarningFlushIndex++];
        PushFeatureWarning("", creoType, text).lossClass = dropped ? kLossGeometry : kLossNotClassified;
        ZLOG_WARN("[v2] %s", text.c_str());
    }
}

// The mere presence of "_v2Bad" rules an entity out, whatever its value. "construction" does so
// only as a real boolean true; a value of another type leaves the entity buildable.
bool IsBuildableEntity(const json& entity) {
    if (!entity.is_object()) return false;
    if (entity.contains("_v2Bad")) return false;
    if (NodeType(entity) == "vertex") return false;
    const json* c = V2FindMember(entity, "construction");
    return !(c && c->is_boolean() && c->get<bool>());
}

// "_v2Bad" is set by NormalizeSketchNode, so a count taken before that step still includes
// entities that will prove unreadable.
std::size_t SketchHasBuildableEntities(const json& node) {
    const json* geoms = V2FindMember(node, "geometries");
    if (!geoms || !geoms->is_array()) return 0;
    std::size_t n = 0;
    for (const json& e : *geoms) {
        if (IsBuildableEntity(e)) ++n;
    }
    return n;
}

// ---- Sketch geometry normalisation ----------------------------------------------------------------------

namespace {

// A coordinate that overflowed (1e308 × a unit factor, an expression such as 1e308*10) cannot be drawn and
// must not reach the host as a number.
bool FiniteOrWarn(V2Document& doc, double v, const std::string& label, const char* key) {
    if (std::isfinite(v)) return true;
    AddV2Warning(doc, label + "：" + key + " 换算后不是有限数（" + StringPrintf("%g", v) + "）—— 这条不画");
    return false;
}

// xy must already have numeric "x" and "y", as ReadPoint2DAsXY writes them. A bad x ends the
// check, so a point gives at most one warning here.
bool FinitePointOrWarn(V2Document& doc, const json& xy, const std::string& label, const std::string& key) {
    return FiniteOrWarn(doc, xy["x"].get<double>(), label, (key + ".x").c_str()) &&
           FiniteOrWarn(doc, xy["y"].get<double>(), label, (key + ".y").c_str());
}

// Reads all four values, then checks them, and only then writes, so a refused line keeps the
// members it came with.
bool NormalizeLine(V2Document& doc, json& e, const std::string& L) {
    static const char* const kKeys[] = {"x1", "y1", "x2", "y2"};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (!ReadLength(doc, e, kKeys[i], &v[i], L)) {
            AddV2Warning(doc, L + "：line 缺 " + kKeys[i] + " —— 这条图元不画，轮廓可能因此不闭合");
            return false;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (!FiniteOrWarn(doc, v[i], L, kKeys[i])) return false;
    }
    for (int i = 0; i < 4; ++i) e[kKeys[i]] = v[i];
    return true;
}

// A readable radius makes it a circular arc. Without one, either rx or ry is enough to take it for
// an elliptical arc, which is reported and refused.
bool NormalizeArc(V2Document& doc, json& e, const std::string& L) {
    for (const char* key : {"start", "end", "center"}) {
        if (!ConvertPointMember(doc, e, key, L)) {
            AddV2Warning(doc, L + "：arc 的 start/end/center 有读不出来的 —— 这条不画");
            return false;
        }
        // The point has already been replaced in the entity at this stage, so a refused arc may be
        // left partly converted. The "_v2Bad" mark that NormalizeSketchNode then sets keeps it out
        // of the build.
        if (!FinitePointOrWarn(doc, e[key], L, key)) return false;
    }
    double radius = 0.0;
    if (ReadLength(doc, e, "radius", &radius, L)) {
        if (!FiniteOrWarn(doc, radius, L, "radius")) return false;
        e["radius"] = radius;
        e["sweep"] = ReadBoolOr(doc, e, "sweep", false, L);
        return true;
    }
    double rx = 0.0, ry = 0.0;
    const bool hasRx = ReadLength(doc, e, "rx", &rx, L);
    const bool hasRy = ReadLength(doc, e, "ry", &ry, L);
    // Makes the message below show 0 for a radius that could not be read, whatever the failed read
    // left in the variable.
    if (!hasRx) rx = 0.0;
    if (!hasRy) ry = 0.0;
    if (!hasRx && !hasRy) {
        AddV2Warning(doc, L + "：arc 既没有 radius（§2.3 圆弧）也没有 rx/ry（§2.6 椭圆弧）—— 这条不画");
        return false;
    }
    double angle = 0.0;
    if (!ReadAngleDeg(doc, e, "angle", &angle, L)) angle = 0.0;
    // The host's section has no elliptical arc; approximating it by a circular arc would be silently wrong.
    AddV2Warning(doc, L + StringPrintf("：这是一条**椭圆弧**（DSL §2.6：type=\"arc\" 但用 rx/ry/angle 而不是 radius），"
                                       "rx=%.6g ry=%.6g angle=%.6g。**Creo 的截面图元表里没有椭圆弧**"
                                       "（Pro2dEllipsedef 只有 origin/x_radius/y_radius，既无起止角也无旋转角）"
                                       "—— 这条图元**表达不了**，不画。★ 后果是**轮廓少一段、可能开口**，"
                                       "不是“少了一条无关线”。没有拿 rx 当 radius 近似成圆弧 —— "
                                       "那会产出一条语义不对、不报错的几何",
                                       rx, ry, angle));
    return false;
}

bool NormalizeCircle(V2Document& doc, json& e, const std::string& L) {
    if (!ConvertPointMember(doc, e, "center", L)) {
        AddV2Warning(doc, L + "：circle 的 center 读不出来 —— 这条不画");
        return false;
    }
    if (!FinitePointOrWarn(doc, e["center"], L, "center")) return false;
    double radius = 0.0;
    if (!ReadLength(doc, e, "radius", &radius, L)) {
        AddV2Warning(doc, L + "：circle 缺 radius —— 这条不画");
        return false;
    }
    if (!FiniteOrWarn(doc, radius, L, "radius")) return false;
    e["radius"] = radius;
    return true;
}

// Unlike an elliptical arc, a rotated ellipse is kept: it gets a warning and its angle is still
// stored. Both rx and ry are required.
bool NormalizeEllipse(V2Document& doc, json& e, const std::string& L) {
    if (!ConvertPointMember(doc, e, "center", L)) {
        AddV2Warning(doc, L + "：ellipse 的 center 读不出来 —— 这条不画");
        return false;
    }
    if (!FinitePointOrWarn(doc, e["center"], L, "center")) return false;
    double a = 0.0;
    // The tolerance lets an angle that is zero but for rounding pass without a warning.
    if (ReadAngleDeg(doc, e, "angle", &a, L) && std::fabs(a) > 1e-9) {
        AddV2Warning(doc, L + StringPrintf("：ellipse 的 angle=%.6g°（DSL §2.5 的椭圆旋转角）—— **Creo 表达不了**："
                                           "Pro2dEllipsedef 只有 origin/x_radius/y_radius，长轴恒平行 X 轴。"
                                           "这条椭圆**会按不旋转建出来**，几何与源件不一致。★ 以前这一条是**静默**的",
                                           a));
    }
    double rx = 0.0, ry = 0.0;
    const bool hasRx = ReadLength(doc, e, "rx", &rx, L);
    const bool hasRy = ReadLength(doc, e, "ry", &ry, L);
    if (!hasRx || !hasRy) {
        AddV2Warning(doc, L + "：ellipse 缺 rx / ry —— 这条不画");
        return false;
    }
    if (!FiniteOrWarn(doc, rx, L, "rx") || !FiniteOrWarn(doc, ry, L, "ry")) return false;
    e["rx"] = rx;
    e["ry"] = ry;
    e["angle"] = ReadAngleDegOr(doc, e, "angle", 0.0, L);
    return true;
}

// The numbers of one of a spline's lists, each read as a numeric field and written back as a plain number; a
// multiplicity (maxWhole > 0) must be a whole number from 0 to maxWhole, the length of the longest knot vector the
// spline can have. False, with a warning naming the element, when one is not: a spline with one knot less is
// another curve, so it is not drawn at all.
bool NormalizeSplineNumbers(V2Document& doc, json& list, const std::string& L, const char* key, double maxWhole) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string label = L + "." + key + "[" + std::to_string(i) + "]";
        double v = 0;
        if (!EvalNumericJson(doc, list[i], &v, label)) {
            AddV2Warning(doc, label + "：spline 的这个数读不出来 —— 整条样条不画");
            return false;
        }
        // A maxWhole of 0 switches this test off, as for knots and weights. For four control
        // points of degree 3 the limit is 4 + 4 = 8, so multiplicities 4 and 4 pass, while 2.5 and
        // 9 are refused. The negated form also refuses NaN.
        if (maxWhole > 0 && !(v >= 0 && v <= maxWhole && v == std::floor(v))) {
            AddV2Warning(doc, label + "：重数须是 0 到控制点数加次数加 1 之间的整数 —— 整条样条不画");
            return false;
        }
        // Only values that were not numbers are replaced, so an integer multiplicity stays an
        // integer in the JSON.
        if (!list[i].is_number()) list[i] = v;
    }
    return true;
}

// Brings a spline to one form: points as x and y, multiplicities under "mults", and "degree",
// "weights" and "closed" present. Missing control points, knots or multiplicities refuse the
// curve, while the other members have defaults.
bool NormalizeSpline(V2Document& doc, json& e, const std::string& L) {
    const json* cps = V2FindMember(e, "controlPoints");
    if (!cps || !cps->is_array() || cps->empty()) {
        AddV2Warning(doc, L + "：spline 没有 controlPoints —— 这条不画");
        return false;
    }
    // Collected apart from the entity, so cps stays readable during the loop and one unreadable
    // point leaves the original list in place.
    json points = json::array();
    for (std::size_t i = 0; i < cps->size(); ++i) {
        json xy;
        if (!ReadPoint2DAsXY(doc, (*cps)[i], &xy, L + ".controlPoints")) {
            AddV2Warning(doc, L + "：spline 的第 " + std::to_string(i) +
                                  " 个控制点读不出来 —— 整条样条不画（少一个控制点的样条不是差一点，是另一条曲线）");
            return false;
        }
        if (!FinitePointOrWarn(doc, xy, L, "controlPoints[" + std::to_string(i) + "]")) return false;
        points.push_back(std::move(xy));
    }
    // The count and the gap between the end points have to be taken before points is moved into
    // the entity below.
    const std::size_t count = points.size();
    const double dx = points.front()["x"].get<double>() - points.back()["x"].get<double>();
    const double dy = points.front()["y"].get<double>() - points.back()["y"].get<double>();
    e["controlPoints"] = std::move(points);
    e["splineType"] = "controlPoints";
    // AliasMiltsMults handles only objects with topoType "edge", so a sketch spline gets its
    // "mults" here.
    if (!V2FindMember(e, "mults")) {
        if (const json* milts = V2FindMember(e, "milts")) e["mults"] = *milts;
    }
    json* mults = V2FindMember(e, "mults");
    if (!mults || !mults->is_array()) {
        AddV2Warning(doc, L + "：spline 既没有 milts 也没有 mults —— 整条不画（没有重数就展不开节点矢量）");
        return false;
    }
    json* knots = V2FindMember(e, "knots");
    if (!knots || !knots->is_array()) {
        AddV2Warning(doc, L + "：spline 没有 knots —— 整条不画");
        return false;
    }
    const json* degree = V2FindMember(e, "degree");
    // A missing or non-numeric degree counts as cubic. This insertion and the one for "weights"
    // leave the pointers mults and knots valid, because nlohmann::json keeps members in a
    // std::map, whose elements do not move.
    if (!degree || !degree->is_number()) e["degree"] = 3;
    const double order = e["degree"].get<double>() + 1;
    // Four control points allow degrees 1 to 3: degree 3 gives order 4, which just fits, and
    // degree 2.5 gives 3.5 and is refused. Three points without a stated degree are refused as
    // well, since the default asks for four.
    if (!(order >= 2 && order <= static_cast<double>(count) && order == std::floor(order))) {
        AddV2Warning(doc, L + ".degree：spline 的次数须是 1 到控制点数减 1 之间的整数（控制点 " +
                              std::to_string(count) + " 个）—— 整条不画");
        return false;
    }
    json* weights = V2FindMember(e, "weights");
    if (!weights || !weights->is_array()) e["weights"] = json::array();
    else if (!NormalizeSplineNumbers(doc, *weights, L, "weights", 0)) return false;
    if (!NormalizeSplineNumbers(doc, *knots, L, "knots", 0) ||
        !NormalizeSplineNumbers(doc, *mults, L, "mults", static_cast<double>(count) + order))
        return false;
    const json* closed = V2FindMember(e, "closed");
    // A stated boolean is kept. Otherwise the curve counts as closed when its end points lie less
    // than 1e-6 apart, compared as a square to save the root.
    if (!closed || !closed->is_boolean()) e["closed"] = count >= 2 && dx * dx + dy * dy < 1e-12;
    return true;
}

}  // namespace

// out may be null when only readability matters; on failure it is left untouched.
bool ReadPoint2DAsXY(V2Document& doc, const json& coord, json* out, const std::string& label) {
    double p[2];
    if (!ReadPoint2D(doc, coord, p, label)) return false;
    if (out) *out = json{{"x", p[0]}, {"y", p[1]}};
    return true;
}

// Replaces the member by an object with "x" and "y" once it has been read in full; on failure the
// member keeps its old value. A missing member gives false without a warning from here, so the
// callers add their own.
bool ConvertPointMember(V2Document& doc, json& entity, const std::string& key, const std::string& label) {
    json* m = V2FindMember(entity, key);
    if (!m) return false;
    json xy;
    if (!ReadPoint2DAsXY(doc, *m, &xy, label + "." + key)) return false;
    *m = std::move(xy);
    return true;
}

// True means the entity can be used as it now stands. A vertex passes unchanged, and an unknown
// type is refused with a warning.
bool NormalizeSketchEntity(V2Document& doc, json& entity, const std::string& label) {
    const std::string type = NodeType(entity);
    if (type == "line") return NormalizeLine(doc, entity, label);
    if (type == "arc") return NormalizeArc(doc, entity, label);
    if (type == "circle") return NormalizeCircle(doc, entity, label);
    if (type == "ellipse") return NormalizeEllipse(doc, entity, label);
    if (type == "spline") return NormalizeSpline(doc, entity, label);
    if (type == "vertex") return true;
    AddV2Warning(doc, label + "：图元类型 " + kQ + type + kQ + " 不认识 —— 这条不画");
    return false;
}

void NormalizeSketchNode(V2Document& doc, json& node) {
    const std::string id = NodeId(node);
    // With a factor of 10 a coordinate of 5 becomes 50; a second pass over the same node would
    // make it 500.
    const json* done = V2FindMember(node, "_v2Norm");
    if (done && done->is_boolean() && done->get<bool>()) {
        ZLOG_INFO(
            "[v2] 草图 %s 已经归一化过（多半来自布尔隔离抄过去的子文档）—— 不再处理（再处理一次会把坐标又乘一遍单位因子）",
            id.c_str());
        return;
    }
    json* geoms = V2FindMember(node, "geometries");
    if (!geoms || !geoms->is_array()) return;
    int buildable = 0, construction = 0, vertex = 0, unreadable = 0;
    for (std::size_t i = 0; i < geoms->size(); ++i) {
        json& e = (*geoms)[i];
        const std::string L = id + ".geometries[" + std::to_string(i) + "]";
        if (!e.is_object()) {
            // Named like a node of the wrong shape: nothing can be read from it, and it must not vanish unsaid.
            AddV2Warning(doc,
                         L + "：图元不是对象（是 " + e.type_name() + "） —— 认不出是什么图元，这一条不画，其余照建");
            ++unreadable;
            continue;
        }
        // A vertex is only counted. It is neither converted nor marked, so its coordinates stay as
        // the document gave them.
        if (NodeType(e) == "vertex") {
            ++vertex;
            continue;
        }
        // Construction geometry is converted like the rest, so the whole sketch shares one unit;
        // the flag only decides which counter goes up.
        const bool c = ReadBoolOr(doc, e, "construction", false, L);
        const bool ok = NormalizeSketchEntity(doc, e, L);
        if (ok) {
            e["_v2Norm"] = true;
            ++(c ? construction : buildable);
        } else {
            e["_v2Bad"] = true;
            ++unreadable;
            // An unreadable construction entity is counted under both headings, so the logged
            // numbers can add up to more than the entities present.
            if (c) ++construction;
        }
    }
    if (construction > 0 || vertex > 0 || unreadable > 0) {
        ZLOG_INFO("[v2] 草图 %s：可建图元 %d 条、构造几何 %d 条（不进轮廓）、vertex %d 个、读不出 %d 条", id.c_str(),
                  buildable, construction, vertex, unreadable);
    }
    // Set even when some entities failed, because the others are already converted and must not be
    // scaled again.
    node["_v2Norm"] = true;
    if (buildable == 0) {
        ZLOG_INFO(
            "[v2] 草图 %s 没有可建的图元 —— 会被按空草图跳过（孔的定位草图正是这一类：位置来自 vertex，草图里本就没有图元）",
            id.c_str());
    }
}

// Works on a copy, so source keeps its form and gets no mark. Warnings go to g_v2doc, under a
// label that starts with "skconstr:".
bool NormalizeEntityForConstraints(const json& source, json* out) {
    if (!out || !source.is_object()) return false;
    *out = source;
    const json* done = V2FindMember(*out, "_v2Norm");
    // A marked entity already has its final coordinates, so the copy is handed out without another
    // conversion.
    if (done && done->is_boolean() && done->get<bool>()) return !out->contains("_v2Bad");
    return NormalizeSketchEntity(g_v2doc, *out, "skconstr:" + NodeId(source));
}

}  // namespace zelto
