/*
 * Plans and builds the standalone "boolean" nodes, which fuse, cut or intersect whole bodies.
 * Planning comes first: PlanStandaloneBooleans tests the operands of a node and either defers the
 * nodes of those bodies to the boolean or records why it refuses. BuildBooleanNode later reads
 * that plan, makes one temporary part per operand body, reduces these to result pieces and merges
 * the pieces into the target part. It then compares the part's volume and feature list with what
 * the pieces should have added. BooleanTempParts carries the temporary files through these steps,
 * moving them between its lists so that they can be registered on the way out.
 */
#include "brimlet/detail/boolean.h"

#include <fstream>
#include <set>
#include <unordered_map>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/detail/gen_merge.h"
#include "brimlet/run/temp_part.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace {

// A missing key gives "", but nlohmann's value() throws when the key is present with null or
// another non-string value, so a caller that may meet null has to test for it first.
std::string Str(const json& node, const char* key) { return node.value(key, std::string()); }

// The node types an operand body may consist of; CheckOperands refuses a body that holds another
// type, since its nodes have to be built alone in a temporary part.
bool IsBodyKind(const std::string& type) {
    return type == "extrude" || type == "rotate" || type == "loft" || type == "sweep";
}

// Body membership for planning: a "new" node is its own body; another node belongs to a body only through a
// "boolSolids" of exactly one string.
std::map<std::string, std::vector<int>> BodyMembers(const json& bodies, const BodyChains& chains) {
    std::map<std::string, std::vector<int>> members;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const json& node = bodies[i];
        auto bt = node.find("boolType");
        // The null test must stay ahead of Str, which throws on a null "boolType".
        if (bt == node.end() || bt->is_null()) continue;
        std::string body;
        if (Str(node, "boolType") == "new") {
            body = Str(node, "id");
        } else {
            auto solids = node.find("boolSolids");
            // With two entries, such as ["a","b"], the node would belong to two bodies at once, so
            // it is left out of the membership.
            if (solids != node.end() && solids->is_array() && solids->size() == 1 && (*solids)[0].is_string())
                body = ResolveBodyStart(chains, (*solids)[0].get<std::string>());
        }
        // Positions are appended in document order and a key is created only together with its
        // first position. CheckOperands relies on both when it takes front() and back() as the
        // first and last node of a body.
        if (!body.empty()) members[body].push_back(static_cast<int>(i));
    }
    return members;
}

// Rule 5: a fuse whose tools are a feature pattern and its own source features already holds in the part.
std::string SatisfiedPatternFuse(const json& bodies, const std::vector<std::string>& tools) {
    // The pattern is the last pattern node of the last tool that names one, read in one pass of the nodes.
    std::unordered_map<std::string, const json*> lastPattern;
    // Assigning through [] lets a later pattern node with the same id replace an earlier one.
    for (const json& node : bodies) {
        const std::string type = Str(node, "type");
        if (type == "linearArray" || type == "polarArray" || type == "curveArray") lastPattern[Str(node, "id")] = &node;
    }
    const json* array = nullptr;
    for (const std::string& tool : tools)
        if (const auto found = lastPattern.find(tool); found != lastPattern.end()) array = found->second;
    // Without a pattern among the tools the fuse is an ordinary one, and the "" result sends the
    // caller on to CheckOperands.
    if (!array) return std::string();
    auto sources = array->find("arrayFeature");
    if (sources == array->end() || !sources->is_array()) return std::string();
    const std::string arrayId = Str(*array, "id");
    // The tools must be a subset of the pattern id plus its sources. With pattern "p1" over
    // ["h1","h2"], the tools ["h1","p1"] return "p1", while ["h1","p1","b7"] return "" because b7
    // is real extra material to be fused. Sources that the tools leave out do not matter.
    std::set<std::string> listed = {arrayId};
    for (const json& s : *sources)
        if (s.is_string()) listed.insert(s.get<std::string>());
    for (const std::string& tool : tools)
        if (!listed.count(tool)) return std::string();
    return arrayId;
}

// Rules 6 to 11 for one node; "" when it may be planned. involved receives the bodies in order.
std::string CheckOperands(const json& bodies, int index, BooleanPlanEntry& entry,
                          const std::vector<std::string>& targets, const std::vector<std::string>& tools,
                          const BodyChains& chains, const std::map<std::string, std::vector<int>>& members,
                          const std::set<std::string>& consumed, const IsolationPlan& isolation,
                          std::vector<std::string>* involved) {
    // Both reference lists go through the same resolution; the table pairs the JSON key used in
    // messages with its input and output list, targets first, which also fixes the order of
    // involved.
    const struct {
        const char* key;
        const std::vector<std::string>* refs;
        std::vector<std::string>* out;
    } lists[] = {{"targetSolidIds", &targets, &entry.targetBodies}, {"toolSolidIds", &tools, &entry.toolBodies}};
    for (const auto& list : lists)
        for (std::size_t k = 0; k < list.refs->size(); ++k) {
            const std::string& ref = (*list.refs)[k];
            const std::string body = ResolveBodyStart(chains, ref);
            // This test also makes the later members.at(body) calls valid, as a body that gets
            // past it has an entry in members.
            if (body.empty() || !members.count(body))
                return StringPrintf(
                    "%s[%d]=\"%s\" 解析不到实体（顺着 boolSolids 追不到 boolType=new 的起点，或那个体不在本序列里）",
                    list.key, static_cast<int>(k), ref.c_str());
            // Two references can name different features of one body. If "f1" starts a body and
            // "f2" adds to it, ["f1","f2"] resolves to f1 twice, and one operand is kept.
            if (std::find(list.out->begin(), list.out->end(), body) != list.out->end()) {
                ZLOG_WARN("[boolean] id=%s 的 %s 里实体 %s 出现了不止一次 —— 按集合语义只算一次", entry.id.c_str(),
                          list.key, body.c_str());
                continue;
            }
            // On a later refusal these lists stay partly filled in the stored entry. That does no
            // harm because BuildBooleanNode returns on an unplanned entry before it reads them.
            list.out->push_back(body);
            if (std::find(involved->begin(), involved->end(), body) == involved->end()) involved->push_back(body);
        }
    // Only a cut can have the same body on both sides, since the caller refuses targets for the
    // other two types.
    if (entry.booleanType == "cut")
        for (const std::string& body : entry.targetBodies)
            if (std::find(entry.toolBodies.begin(), entry.toolBodies.end(), body) != entry.toolBodies.end())
                return "实体 " + body + " 同时出现在 targetSolidIds 与 toolSolidIds 里（X − X）—— 不猜";
    for (const std::string& body : *involved) {
        // consumed holds the bodies of booleans planned earlier in the document; a refused boolean
        // consumes nothing, so its bodies stay available to later ones.
        if (consumed.count(body))
            return "实体 " + body +
                   " 已经被前一条 boolean 特征消费掉了 —— 一个实体只能参与一次布尔（否则同一块料会被算两遍）";
        if (isolation.isolatedBodies.count(body))
            return "实体 " + body +
                   " 已经被布尔求交的体隔离路径接管（它内部含 boolType=\"common\"）—— 两条路抢同一个体，本条弃权";
        for (int k : members.at(body))
            if (Str(bodies[k], "boolType") == "common")
                return "实体 " + body +
                       " 内部含 boolType=\"common\"（造型特征的求交）—— 它在临时零件里会被跳过，几何会静默变错，本条弃权";
    }
    for (const std::string& body : *involved)
        for (int k : members.at(body))
            if (!IsBodyKind(Str(bodies[k], "type")))
                return "实体 " + body + " 里含无法单独建成零件的节点 type=" + Str(bodies[k], "type");
    std::set<int> collected;
    std::set<std::string> ids;
    for (const std::string& body : *involved) {
        const std::vector<int>& nodes = members.at(body);
        const int first = nodes.front(), last = nodes.back();
        // The whole body must precede the boolean, because its nodes are built when the boolean's
        // turn comes. A body whose last node is at 7 cannot serve a boolean at 5.
        if (last >= index)
            return StringPrintf("实体 %s 的节点排在 boolean 节点之后（第 %d 个 vs 第 %d 个）—— 布尔的操作数必须先存在",
                                body.c_str(), last, index);
        const std::set<int> own(nodes.begin(), nodes.end());
        // Gaps between the nodes of a body may hold sketches only. For nodes at 2, 3 and 6,
        // positions 4 and 5 must be sketches; a foreign feature there would end up built before
        // body nodes that used to precede it.
        for (int k = first; k <= last; ++k)
            if (!own.count(k) && Str(bodies[k], "type") != "sketch")
                return StringPrintf(
                    "实体 %s 的节点在序列里不连续（第 %d 个节点 id=%s type=%s 不属于它）—— 把它整体延后会改变相对顺序",
                    body.c_str(), k, Str(bodies[k], "id").c_str(), Str(bodies[k], "type").c_str());
        for (int k : nodes) {
            collected.insert(k);
            // The ids of all the operand bodies are gathered before the scan below, so that
            // references from one operand body to another are accepted and just those from outside
            // are refused.
            ids.insert(Str(bodies[k], "id"));
        }
    }
    // The scan covers the whole document, not only the nodes after the boolean: deferred features
    // do not exist in the target part as separate features, so an outside node could not refer to
    // them.
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        if (static_cast<int>(k) == index || collected.count(static_cast<int>(k))) continue;
        const json& node = bodies[k];
        const std::string id = Str(node, "id");
        // The objects flag selects the form of the entries: "shellFaces" holds objects with a
        // "featureId", the other two keys hold plain id strings. Entries of another form are
        // passed over. The contains test must come before the [] access, which on a const json
        // requires the key to exist.
        auto refers = [&](const char* key, bool objects) {
            auto it = node.find(key);
            if (it == node.end() || !it->is_array()) return false;
            for (const json& e : *it) {
                if (objects && e.is_object() && e.contains("featureId") && e["featureId"].is_string() &&
                    ids.count(e["featureId"].get<std::string>()))
                    return true;
                if (!objects && e.is_string() && ids.count(e.get<std::string>())) return true;
            }
            return false;
        };
        if (refers("arrayFeature", false)) return "体内特征被体外节点 id=" + id + " 按阵列/镜像引用";
        if (refers("shellFaces", true)) return "体内特征被体外节点 id=" + id + " 按抽壳面引用";
        if (refers("boolSolids", false)) return "体内特征被体外节点 id=" + id + " 当作布尔操作数";
    }
    return std::string();
}

}  // namespace

// A missing or null key counts as an empty list and succeeds; whether empty is acceptable is left
// to the caller, as it depends on the boolean type. On failure err is set and out may already hold
// the strings read before the bad entry.
bool ReadBodyRefList(const json& node, const char* key, std::vector<std::string>* out, std::string* err) {
    out->clear();
    if (!node.is_object()) return true;
    auto it = node.find(key);
    if (it == node.end() || it->is_null()) return true;
    if (!it->is_array()) {
        *err = std::string(key) + " 不是数组";
        return false;
    }
    for (const json& e : *it) {
        if (!e.is_string()) {
            *err = std::string(key) + " 里有非字符串的项（BodyRef 必须是特征 id 字符串）";
            return false;
        }
        out->push_back(e.get<std::string>());
    }
    return true;
}

bool BooleanControlFileExists(const char* fileName) {
    return ControlFile(fileName, ControlPathForm::CurrentDirWhenEmpty);
}

// Sends one reason both to the feature warnings and to the log. The callers here pass the node id
// as featName.
void PushBooleanWarning(const std::string& featName, const std::string& reason) {
    PushFeatureWarning(featName, "boolean", reason);
    ZLOG_ERROR("[boolean] %s：%s", featName.c_str(), reason.c_str());
}

// Walks the boolean nodes in document order, so when two of them want the same body the earlier
// planned one gets it. A node ends as a planned entry, a refused entry with its reason, a
// satisfied id, or, when suppressed, with no record at all. Operand nodes are deferred just for
// planned entries.
void PlanStandaloneBooleans(const json& bodies, const IsolationPlan& isolation, BooleanPlan* plan) {
    *plan = BooleanPlan();
    if (!bodies.is_array()) return;
    bool any = false;
    for (const json& node : bodies) any = any || Str(node, "type") == "boolean";
    if (!any) return;
    // Returning here leaves the plan empty, so no operand body is deferred.
    if (BooleanControlFileExists(controlfiles::kNoBooleanFeat)) {
        ZLOG_WARN(
            "[boolean] 控制文件 zelto_no_boolean_feat.txt 存在 —— 独立 boolean 特征整条关闭，退回\"没有创建分支 + 告警\"的旧行为");
        return;
    }
    BodyChains chains;
    BuildBodyChains(&chains, bodies);
    const std::map<std::string, std::vector<int>> members = BodyMembers(bodies, chains);
    std::set<std::string> consumed;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const json& node = bodies[i];
        if (Str(node, "type") != "boolean") continue;
        // The driver skips a suppressed boolean node, so planning it would leave its operands built by
        // neither side; unplanned, they are built as they stand.
        if (zelto::IsNodeSuppressed(zelto::g_v2doc, node)) {
            ZLOG_INFO("[boolean] id=%s 被 suppressed 抑制 —— 不规划，参与的实体按原样逐节点建",
                      Str(node, "id").c_str());
            continue;
        }
        BooleanPlanEntry entry;
        entry.id = Str(node, "id");
        entry.name = Str(node, "name");
        entry.booleanType = Str(node, "booleanType");
        std::string reason;
        std::vector<std::string> tools, targets, involved;
        const std::string& type = entry.booleanType;
        // The checks form one chain and the first failure decides the reason. The branch with an
        // empty body belongs to a malformed list, for which ReadBodyRefList has already written
        // the reason. The lists must be read before the emptiness tests that follow.
        if (type != "fuse" && type != "cut" && type != "common") {
            reason = StringPrintf(
                "booleanType=\"%s\" 不是 fuse/cut/common 三选一（注意：add/new/remove 是造型特征 boolType 的词汇，两套不能混）",
                type.c_str());
        } else if (!ReadBodyRefList(node, "toolSolidIds", &tools, &reason) ||
                   !ReadBodyRefList(node, "targetSolidIds", &targets, &reason)) {
        } else if (tools.empty()) {
            reason = "toolSolidIds 是空的 —— 布尔没有操作数";
        } else if (type == "cut" && targets.empty()) {
            reason =
                "booleanType=cut 但 targetSolidIds 是空的 —— 规范原文 cut 的结果是 targetSolidIds − toolSolidIds，没有被减集就没有结果";
        } else if (type != "cut" && !targets.empty()) {
            reason = StringPrintf(
                "booleanType=%s 却带了 %d 项 targetSolidIds —— 规范原文该字段【仅 cut 使用】，其它类型填 []。这里不猜它想表达什么（静默忽略可能正好丢掉要的那几块料）",
                type.c_str(), static_cast<int>(targets.size()));
        } else {
            // A fuse with a single tool skips the pattern test, as it needs the pattern and at
            // least one source. The test runs before CheckOperands, which would refuse a pattern
            // node as an operand.
            const std::string arrayId =
                type == "fuse" && tools.size() >= 2 ? SatisfiedPatternFuse(bodies, tools) : std::string();
            if (!arrayId.empty()) {
                ZLOG_INFO(
                    "[boolean] id=%s fuse 的工具集 = 特征阵列 %s + 它的源特征：Creo 里阵列实例本来就在源特征的体里，这条合并在本侧已经成立，不做（平台侧需要它把 new 源特征的副本并成一个实体）",
                    entry.id.c_str(), arrayId.c_str());
                // No entry and no deferral are recorded: the source features are built in place,
                // and BuildBooleanNode returns 0 for this id without doing anything.
                plan->satisfiedBooleans.insert(entry.id);
                continue;
            }
            reason = CheckOperands(bodies, static_cast<int>(i), entry, targets, tools, chains, members, consumed,
                                   isolation, &involved);
        }
        if (reason.empty()) {
            entry.planned = true;
            for (const std::string& body : involved) {
                // Bodies are consumed only after every check has passed, so a refusal partway
                // leaves no trace in the plan.
                consumed.insert(body);
                std::vector<std::string>& ids = plan->bodyNodeIds[body];
                ids.clear();
                for (int k : members.at(body)) {
                    ids.push_back(Str(bodies[k], "id"));
                    // The map from node to boolean marks the node as deferred; BuildBooleanNode
                    // goes through it again at the end to mark the nodes it has dealt with.
                    plan->nodeToBoolean[ids.back()] = entry.id;
                }
            }
            plan->active = true;
            ZLOG_INFO(
                "[boolean] id=%s booleanType=%s：target %d 个实体、tool %d 个实体，共延后 %d 个实体的节点到本节点统一做",
                entry.id.c_str(), type.c_str(), static_cast<int>(entry.targetBodies.size()),
                static_cast<int>(entry.toolBodies.size()), static_cast<int>(involved.size()));
        } else {
            // The refused entry is stored too, so that BuildBooleanNode can report this reason
            // when the node is reached.
            entry.reason = reason;
            ZLOG_ERROR("[boolean] id=%s 弃权：%s", entry.id.c_str(), reason.c_str());
        }
        plan->entries[entry.id] = entry;
    }
}

// Covers all four lists, so it may be called at whatever stage a build stops. The reductions move
// a path from one list to another rather than copying it, which keeps a file from being registered
// twice.
void RegisterTempPartFiles(const BooleanTempParts& parts) {
    for (const auto* list : {&parts.targets, &parts.tools, &parts.pieces})
        for (const OperandPart& p : *list) RegisterTempPartFile(p.path);
    for (const std::string& path : parts.discarded) RegisterTempPartFile(path);
}

namespace {

// Returns -1 when the mass properties cannot be computed, which the caller tells apart from the
// volume 0 of an empty part.
double TargetVolume(ProMdl part) {
    ProMassProperty mass{};
    return ProSolidMassPropertyGet(static_cast<ProSolid>(part), nullptr, &mass) == PRO_TK_NO_ERROR ? mass.volume : -1.0;
}

// Materialises the bodies of one list; "" when every body has its temporary part.
std::string Materialise(BooleanPlan* plan, const std::vector<std::string>& bodyIds, const char* key,
                        const std::string& nodeId, const json& bodies, const std::string& templatePath,
                        const std::string& targetPath, std::vector<OperandPart>* out) {
    // Stops at the first body that fails. Parts made before it are already in out, where the
    // caller finds them for registration.
    for (std::size_t k = 0; k < bodyIds.size(); ++k) {
        const std::string& body = bodyIds[k];
        auto ids = plan->bodyNodeIds.find(body);
        if (ids == plan->bodyNodeIds.end() || ids->second.empty())
            return StringPrintf("%s 里的实体 %s 没有节点清单", key, body.c_str());
        OperandPart part;
        part.bodyId = body;
        const int status = MakeTempPartFromNodes(bodies, ids->second, templatePath, targetPath, &part.path);
        if (status != 0)
            return StringPrintf("%s 里的实体 %s 物化成临时零件失败（status=%d）", key, body.c_str(), status);
        double lo[3], hi[3];
        part.volume = 0;
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // volumes.
        if (!MeasureTempPart(part.path, &part.volume, lo, hi) || !(part.volume > 0)) {
            // This part has not been added to out, so the caller's registration would miss it; it
            // has to be registered here.
            RegisterTempPartFile(part.path);
            return StringPrintf("%s 里的实体 %s 物化出来是【空零件】（量到体积 %.6f）", key, body.c_str(), part.volume);
        }
        out->push_back(part);
        ZLOG_INFO("[boolean] id=%s 操作数 %s[%d] 实体 %s 物化完成，体积 %.6f -> %s", nodeId.c_str(), key,
                  static_cast<int>(k), body.c_str(), part.volume, part.path.c_str());
    }
    return std::string();
}

// The ids of the operand bodies, joined by ",".
std::string OperandBodies(const std::vector<OperandPart>& parts, std::size_t from) {
    // from skips leading parts: a fuse passes 1 to leave out the accumulator, a cut passes 0.
    std::string ids;
    for (std::size_t k = from; k < parts.size(); ++k) ids += (ids.empty() ? "" : ",") + parts[k].bodyId;
    return ids;
}

std::vector<std::string> OperandPaths(const std::vector<OperandPart>& parts, std::size_t from) {
    std::vector<std::string> paths;
    for (std::size_t k = from; k < parts.size(); ++k) paths.push_back(parts[k].path);
    return paths;
}

// Fuse: the other tools merged into a copy of the first by one merge of them all (one boolean of every tool, as
// merging them one after another would give). Common: the tools merged one by one, an empty intersection ending it.
void ReduceTools(const std::string& nodeId, const std::string& type, BooleanTempParts& parts, std::string* reason,
                 std::string* empty) {
    const int mode = type == "fuse" ? kGenMergeAdd : kGenMergeIntersect;
    // acc copies the record but keeps the path of tools[0], so the merges change that temporary
    // part and its file becomes the result. Planning refuses an empty tool list, which makes the
    // index valid.
    OperandPart acc = parts.tools[0];
    // A fuse of one tool needs no merge; its part becomes the piece unchanged.
    if (mode == kGenMergeAdd && parts.tools.size() > 1) {
        double volume = 0;
        const int status = MergeTempPartsAll(acc.path, OperandPaths(parts.tools, 1), mode, &volume);
        if (status != 0) {
            *reason = StringPrintf("归约（%s，并入 %d 个实体）失败 status=%d", type.c_str(),
                                   static_cast<int>(parts.tools.size() - 1), status);
        } else {
            ZLOG_INFO("[boolean] id=%s %s：一次并入 %d 个实体（%s）后 acc 体积 %.6f", nodeId.c_str(), type.c_str(),
                      static_cast<int>(parts.tools.size() - 1), OperandBodies(parts.tools, 1).c_str(), volume);
            acc.volume = volume;
        }
    }
    // A fuse does not enter this loop. For an intersection of four tools where step 1 leaves 4.0
    // and step 2 leaves 0, step 2 sets empty and the fourth tool is not merged, since nothing can
    // bring material back.
    for (std::size_t k = 1; mode != kGenMergeAdd && k < parts.tools.size() && reason->empty() && empty->empty(); ++k) {
        double volume = 0;
        const int status = MergeTempParts(acc.path, parts.tools[k].path, mode, &volume);
        if (status != 0) {
            *reason = StringPrintf("第 %d 步归约（%s）失败 status=%d", static_cast<int>(k), type.c_str(), status);
            break;
        }
        ZLOG_INFO("[boolean] id=%s %s 第 %d 步：并入实体 %s（体积 %.6f）后 acc 体积 %.6f", nodeId.c_str(), type.c_str(),
                  static_cast<int>(k), parts.tools[k].bodyId.c_str(), parts.tools[k].volume, volume);
        // An empty intersection is a valid result and goes to empty, not to reason, which is kept
        // for failed calls.
        if (!(volume > 0))
            *empty = StringPrintf("求交到第 %d 个操作数（实体 %s）时交集已经是空的", static_cast<int>(k),
                                  parts.tools[k].bodyId.c_str());
        else acc.volume = volume;
    }
    // Starts at 1 because tools[0] lives on as acc and is placed by the lines below. The other
    // tools are spent whether the reduction worked or not.
    for (std::size_t k = 1; k < parts.tools.size(); ++k) parts.discarded.push_back(parts.tools[k].path);
    parts.tools.clear();
    if (reason->empty() && empty->empty()) parts.pieces.push_back(acc);
    else parts.discarded.push_back(acc.path);
}

// Cut: every tool removed from each target in order, by one merge of all the tools (one boolean of every tool, as
// removing them one after another would give).
void ReduceCut(const std::string& nodeId, BooleanTempParts& parts, std::string* reason, std::string* empty) {
    // Taken once, since the same tool parts are removed from every target; they are moved to
    // discarded only after the loop.
    const std::vector<std::string> toolPaths = OperandPaths(parts.tools, 0);
    const std::string toolIds = OperandBodies(parts.tools, 0);
    std::size_t processed = 0;
    for (; processed < parts.targets.size() && reason->empty(); ++processed) {
        const OperandPart& target = parts.targets[processed];
        OperandPart acc = target;
        double volume = 0;
        const int status = MergeTempPartsAll(acc.path, toolPaths, kGenMergeRemove, &volume);
        if (status != 0) {
            *reason = StringPrintf("目标实体 %s 减去工具实体 %s 失败 status=%d", target.bodyId.c_str(), toolIds.c_str(),
                                   status);
            parts.discarded.push_back(acc.path);
            // continue, not break: the increment still runs, so processed counts the failed
            // target, and the loop then ends on the reason. With break the failed part would be
            // put into discarded a second time below.
            continue;  // no further target
        }
        ZLOG_INFO("[boolean] id=%s cut：目标实体 %s 一次减去 %d 个工具实体（%s）后剩 %.6f", nodeId.c_str(),
                  target.bodyId.c_str(), static_cast<int>(parts.tools.size()), toolIds.c_str(), volume);
        // A target that is cut away completely is no failure, and the remaining targets are still
        // processed.
        if (!(volume > 0)) {
            parts.discarded.push_back(acc.path);
            ZLOG_WARN("[boolean] id=%s cut：目标实体 %s 被工具集整块减没了（原体积 %.6f）", nodeId.c_str(),
                      target.bodyId.c_str(), target.volume);
        } else {
            acc.volume = volume;
            parts.pieces.push_back(acc);
        }
    }
    // Picks up the targets not reached after a failure. With three targets and a failure at index
    // 1, processed is 2, so just the part at index 2 is added here.
    for (std::size_t k = processed; k < parts.targets.size(); ++k) parts.discarded.push_back(parts.targets[k].path);
    for (const OperandPart& tool : parts.tools) parts.discarded.push_back(tool.path);
    parts.targets.clear();
    parts.tools.clear();
    // The cut as a whole is empty only when no target kept material and no merge failed.
    if (parts.pieces.empty() && reason->empty()) *empty = "每一个目标实体都被工具集整块减没了";
}

}  // namespace

// Returns 0 for a satisfied boolean, an empty result, or at least one merged piece, and a non-zero
// status otherwise. A refusal leaves the operand bodies to be built as usual, whereas a failure
// after planning loses them, because their nodes were deferred to this one; the warnings tell the
// two cases apart.
int BuildBooleanNode(ProMdl part, const json& bodies, BooleanPlan* plan, const std::string& nodeId,
                     const std::string& templatePath, const std::string& targetPath) {
    if (plan->satisfiedBooleans.count(nodeId)) return 0;
    auto found = plan->entries.find(nodeId);
    if (found == plan->entries.end()) {
        PushBooleanWarning(
            nodeId, "这个 boolean 节点没有进入规划（规划阶段一条都没看见它）—— 布尔没有做，参与的实体按原样保留");
        return PRO_TK_E_NOT_FOUND;
    }
    const BooleanPlanEntry& entry = found->second;
    // This must come before the entry's body lists are used, as they may be incomplete for a
    // refused node.
    if (!entry.planned) {
        PushBooleanWarning(
            nodeId,
            StringPrintf(
                "这条布尔【表达不了】：%s —— 整条弃权：布尔一步都没做，参与的实体各自按原样留在产出里（该减的没减、该交的没交）",
                entry.reason.c_str()));
        return PRO_TK_UNSUPPORTED;
    }

    BooleanTempParts parts;
    std::string reason = Materialise(plan, entry.targetBodies, "targetSolidIds", nodeId, bodies, templatePath,
                                     targetPath, &parts.targets);
    if (reason.empty())
        reason =
            Materialise(plan, entry.toolBodies, "toolSolidIds", nodeId, bodies, templatePath, targetPath, &parts.tools);
    if (!reason.empty()) {
        RegisterTempPartFiles(parts);
        // The operand bodies were deferred to this node and are built nowhere else: say that they are missing.
        PushBooleanWarning(
            nodeId,
            StringPrintf(
                "这条布尔的操作数没能全部物化出来（%s）—— 整条弃权：布尔一步都没做；参与的实体已经延后到本节点、不会再单独建，产出里没有它们",
                reason.c_str()));
        return PRO_TK_GENERAL_ERROR;
    }

    std::string empty;
    if (entry.booleanType == "cut") ReduceCut(nodeId, parts, &reason, &empty);
    else ReduceTools(nodeId, entry.booleanType, parts, &reason, &empty);
    // The reduction is all or nothing: if the second target of a cut fails, the finished piece of
    // the first is registered as a temporary file and not merged.
    if (!reason.empty()) {
        RegisterTempPartFiles(parts);
        PushBooleanWarning(
            nodeId,
            StringPrintf(
                "这条布尔在归约时失败了（%s）—— 整条弃权：产出里既没有布尔结果、也没有参与布尔的那几个实体（它们的节点已经被延后，不会再单独建）",
                reason.c_str()));
        return PRO_TK_GENERAL_ERROR;
    }
    if (parts.pieces.empty()) {
        RegisterTempPartFiles(parts);
        PushBooleanWarning(
            nodeId,
            StringPrintf(
                "这条 booleanType=%s 的结果是【空的】：%s —— 产出里不会有这几个实体的任何料（这是布尔本身的结果，不是失败）",
                entry.booleanType.c_str(), empty.c_str()));
        return 0;
    }

    double expected = 0;
    for (const OperandPart& p : parts.pieces) expected += p.volume;
    // Has to be measured before the first merge, as the check at the end compares the growth of
    // the part with expected.
    const double before = TargetVolume(part);
    int status = 0, merges = 0;
    MergeFeatureAudit audit;
    // Merge feature ids are kept under the boolean's node id, the same id that the operand nodes
    // are mapped to at the end.
    std::vector<int>& registered = g_mergeFeaturesByBody[nodeId];
    for (const OperandPart& operand : parts.pieces) {
        ProMdl model = nullptr;
        if (const ProError retrieved = RetrieveSavedPart(operand.path, &model); retrieved != PRO_TK_NO_ERROR) {
            status = retrieved == PRO_TK_BAD_ARGUMENT ? -2 : -1;
            // Pieces merged before a failure stay in the part; the count in merges lets the
            // warning below say how many made it.
            break;
        }
        ProFeature feature{};
        status = CreateGenMergeFeature(part, model, kGenMergeAdd, 2, &feature);
        if (status != 0) break;
        // Brings the part up to date before the next piece is merged and before the final volume
        // is taken.
        ProSolidRegenerate(static_cast<ProSolid>(part), PRO_REGEN_NO_RESOLVE_MODE);
        ++merges;
        audit.wanted.insert(feature.id);
        registered.push_back(feature.id);
    }
    const double after = TargetVolume(part);
    // -1 stands for an unknown growth when either measurement failed, and the volume checks below
    // are then skipped.
    const double delta = before >= 0 && after >= 0 ? after - before : -1;
    if (!audit.wanted.empty())
        ProSolidFeatVisit(static_cast<ProSolid>(part), AuditMergeFeatureVisitor, nullptr, &audit);
    ZLOG_INFO(
        "[boolean] id=%s booleanType=%s 回头量：结果 %d 块、期望体积 %.6f；合并特征 %d 条（表里找到 %d 条、异常 %d 条）；主零件体积 %.6f -> %.6f（增量 %.6f）",
        nodeId.c_str(), entry.booleanType.c_str(), static_cast<int>(parts.pieces.size()), expected, merges,
        static_cast<int>(audit.found.size()), static_cast<int>(audit.abnormal.size()), before, after, delta);
    if (status != 0 || merges < static_cast<int>(parts.pieces.size()))
        PushBooleanWarning(
            nodeId,
            StringPrintf(
                "布尔算完了（结果 %d 块、合计体积 %.6f），但合并回主零件时只成了 %d 块（status=%d）—— 产出里缺后面那几块",
                static_cast<int>(parts.pieces.size()), expected, merges, status));
    // A successful status from the merge call is not taken as proof: the visitor looks up the
    // created ids in the part's own feature list, and a smaller number found is reported.
    if (!audit.wanted.empty() && audit.found.size() != audit.wanted.size())
        PushBooleanWarning(
            nodeId,
            StringPrintf(
                "★ 回头量对不上：建了 %d 条合并特征、ProFeatureCreate 全部回 0，但主零件的特征表里只找得到 %d 条 —— 剩下那几条【没写进模型】",
                static_cast<int>(audit.wanted.size()), static_cast<int>(audit.found.size())));
    if (!audit.abnormal.empty())
        PushBooleanWarning(
            nodeId, StringPrintf("★ 回头量对不上：%d 条合并特征在主零件里状态异常（不是 ACTIVE）—— 这些块没有产生几何",
                                 static_cast<int>(audit.abnormal.size())));
    if (expected > 0 && delta >= 0) {
        // The tolerance is relative with a small absolute floor. For expected 500 it is about
        // 0.0005: a growth of 500.01 is reported as too much, 0.0003 as no change, and 320 is just
        // logged, since pieces may overlap material already in the part.
        const double tol = expected * 1e-6 + 1e-9;
        if (delta > expected + tol)
            PushBooleanWarning(
                nodeId,
                StringPrintf(
                    "★ 回头量对不上：布尔结果合计 %.6f，主零件体积却长了 %.6f —— 多出来的料说明合并进去的不是这个结果",
                    expected, delta));
        else if (delta <= tol)
            PushBooleanWarning(
                nodeId,
                StringPrintf(
                    "★ 回头量对不上：布尔结果合计 %.6f，但主零件体积一点没变（%.6f -> %.6f）—— 合并特征号回了 0，几何却没进去",
                    expected, before, after));
        else if (delta < expected - tol)
            ZLOG_INFO(
                "[boolean] id=%s 主零件体积增量 %.6f 小于布尔结果 %.6f —— 结果与主零件里已有的料有重叠，重叠部分不重复计入（合法）",
                nodeId.c_str(), delta, expected);
    }
    for (const auto& [node, boolean] : plan->nodeToBoolean)
        if (boolean == nodeId) {
            // Operand nodes have no features of their own in the part. Mapping them to the
            // boolean's id leads from such a node to the merge features registered under that id.
            g_isolatedNodes.insert(node);
            g_isolatedNodeBody[node] = nodeId;
        }
    // Comes after the merge loop, which still needs the piece files in order to retrieve them.
    RegisterTempPartFiles(parts);
    // One merged piece is enough for success; missing ones have been reported above.
    return merges > 0 ? 0 : PRO_TK_GENERAL_ERROR;
}
