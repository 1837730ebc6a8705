/*
 * Finds the bodies that contain a boolean intersection and builds each of them apart from the main
 * part, in temporary part files. PlanBoolCommonIsolation traces nodes back through boolSolids to
 * the "new" node that starts their body, groups them by it, and marks the bodies that pass
 * RejectionReason. BuildIsolatedBody then takes such a body's nodes in order, builds each one
 * alone, and keeps the body as a list of pieces in a BodyBuild. Adds lengthen the list, while
 * removals and intersections change or empty it. What remains is merged into the main part at the
 * end, and only then are the remaining piece files and the tools registered as temporary.
 */
#include "brimlet/detail/bool_isolation.h"

#include <algorithm>
#include <cstdlib>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/detail/gen_merge.h"
#include "brimlet/run/part_run.h"
#include "brimlet/run/temp_part.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/win32/find_files.h"
#include "platform/win32/win32.h"

using nlohmann::json;

namespace {

// Gives "" for a non-object, an absent key and a value that is not text alike, so callers cannot
// tell these apart from an empty text.
std::string StringOr(const json& node, const char* key) {
    if (!node.is_object()) return std::string();
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An explicit null counts as no boolType. A value that is present but not text does count, and
// StringOr then reads it as "", so such a node is never taken for the start of a body.
bool HasBoolType(const json& node) {
    if (!node.is_object()) return false;
    auto it = node.find("boolType");
    return it != node.end() && !it->is_null();
}

bool IsOneOf(const std::string& s, std::initializer_list<const char*> set) {
    for (const char* e : set)
        if (s == e) return true;
    return false;
}

// The first reference from a node outside the body to one of its nodes, as the rejection's tail ("" none).
std::string OutsideReference(const json& bodies, const std::set<int>& inside, const std::set<std::string>& ids,
                             const std::string& bodyId, const std::set<int>& skip) {
    // An isolated body returns to the main part as merge features, not as its own node features,
    // so an outside node that names one of them would have nothing to refer to. The scan covers
    // nodes before and after the body and stops at the first such link.
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        if (inside.count(static_cast<int>(k)) || skip.count(static_cast<int>(k))) continue;
        const json& node = bodies[k];
        if (!node.is_object()) continue;
        const std::string id = StringOr(node, "id");
        auto array = node.find("arrayFeature");
        if (array != node.end() && array->is_array())
            for (const json& e : *array)
                if (e.is_string() && ids.count(e.get<std::string>()))
                    return "体内特征被体外节点 id=" + id + " 按阵列/镜像引用";
        auto shell = node.find("shellFaces");
        if (shell != node.end() && shell->is_array())
            for (const json& e : *shell)
                if (e.is_object() && ids.count(StringOr(e, "featureId")))
                    return "体内特征被体外节点 id=" + id + " 按抽壳面引用";
        // Naming the body's own id is allowed here, naming a later node of it is not. For a body
        // "B1" with a further node "A2", an outside node with boolSolids ["B1", "C1"] passes,
        // while one listing "A2" rejects the body.
        auto solids = node.find("boolSolids");
        if (solids != node.end() && solids->is_array())
            for (const json& e : *solids)
                if (e.is_string() && ids.count(e.get<std::string>()) && e.get<std::string>() != bodyId)
                    return "体内特征被体外节点 id=" + id + " 当作布尔操作数";
    }
    return std::string();
}

// The reason a body with an intersection cannot be isolated; "" when it can.
std::string RejectionReason(const json& bodies, const std::vector<int>& indices, const std::string& bodyId) {
    // Needs a non-empty, ascending list; the planner fills it by walking bodies once from the
    // front.
    const int first = indices.front(), last = indices.back();
    // The chains ignore position, so an "add" at index 1 can resolve to a "new" at index 3. The
    // body would then begin with a node that has nothing to add to, and it is rejected here.
    if (StringOr(bodies[first], "boolType") != "new") return "体的第一个节点不是 boolType=new，起点不在本序列里";
    const std::set<int> inside(indices.begin(), indices.end());
    // Only the places between the first and last node are looked at. For indices 2, 4 and 5 just
    // node 3 is tested, and it may be a helper such as a sketch but not another solid feature.
    for (int k = first; k <= last; ++k) {
        if (inside.count(k)) continue;
        const std::string type = StringOr(bodies[k], "type");
        if (!IsOneOf(type, {"sketch", "helix", "customPlane", "customAxis"}))
            return StringPrintf("体的节点在序列里不连续（第 %d 个节点 id=%s type=%s 不属于本体）", k,
                                StringOr(bodies[k], "id").c_str(), type.c_str());
    }
    std::set<std::string> ids;
    // Each node is later built alone as a part, so one type outside this list rejects the whole
    // body.
    for (int k : indices) {
        const std::string type = StringOr(bodies[k], "type");
        if (!IsOneOf(type, {"extrude", "rotate", "loft", "sweep"}))
            return "体内含无法单独建成零件的节点类型 type=" + type;
        ids.insert(StringOr(bodies[k], "id"));
    }
    return OutsideReference(bodies, inside, ids, bodyId, {});
}

}  // namespace

// Records for each node with a boolType what it does and which solid it names first. A node whose
// first boolSolids entry is missing or not text gets no link, which later ends the walk in
// ResolveBodyStart. Where an id occurs twice, the later boolType replaces the earlier one.
void BuildBodyChains(BodyChains* chains, const json& bodies) {
    chains->boolTypeById.clear();
    chains->firstSolidById.clear();
    if (!bodies.is_array()) return;
    for (const json& node : bodies) {
        if (!HasBoolType(node)) continue;
        const std::string id = StringOr(node, "id");
        chains->boolTypeById[id] = StringOr(node, "boolType");
        auto solids = node.find("boolSolids");
        if (solids != node.end() && solids->is_array() && !solids->empty() && (*solids)[0].is_string())
            chains->firstSolidById[id] = (*solids)[0].get<std::string>();
    }
}

// Follows first solids until a "new" node is met: with c acting on b, b acting on a, and a being
// "new", both c and a give "a". An empty result means the chain left the recorded nodes or ran in
// a circle.
std::string ResolveBodyStart(const BodyChains& chains, const std::string& nodeId) {
    std::set<std::string> visited;
    std::string current = nodeId;
    while (true) {
        // The insert fails on an id already passed, which is what ends a loop such as a to b to a.
        if (current.empty() || !visited.insert(current).second) return std::string();
        auto type = chains.boolTypeById.find(current);
        if (type == chains.boolTypeById.end()) return std::string();
        if (type->second == "new") return current;
        auto next = chains.firstSolidById.find(current);
        if (next == chains.firstSolidById.end()) return std::string();
        current = next->second;
    }
}

// PlanBoolCommonIsolation does not read this switch itself; it plans the same way whether or not
// the file is there.
bool IsBoolCommonIsolationDisabled() {
    return ControlFile(controlfiles::kNoBoolCommon, ControlPathForm::DriveRootWhenEmpty);
}

// Rebuilds the plan from nothing. nodeBody and bodyNodes cover every node that could be assigned
// to a body, isolated or not, so a reader has to consult isolatedBodies before treating a body as
// isolated; active tells whether there is at least one.
void PlanBoolCommonIsolation(const json& bodies, IsolationPlan* plan) {
    *plan = IsolationPlan();
    if (!bodies.is_array()) return;
    BodyChains chains;
    BuildBodyChains(&chains, bodies);
    // Bodies in order of first appearance, so isolation decisions and warnings follow the document
    // rather than the key order of bodyNodes.
    std::vector<std::string> order;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const json& node = bodies[i];
        if (!HasBoolType(node)) continue;
        const std::string id = StringOr(node, "id"), boolType = StringOr(node, "boolType");
        std::string body;
        if (boolType == "new") {
            body = id;
        } else {
            auto solids = node.find("boolSolids");
            if (solids == node.end() || !solids->is_array() || solids->empty() || !(*solids)[0].is_string()) continue;
            const std::string firstSolid = (*solids)[0].get<std::string>();
            body = ResolveBodyStart(chains, firstSolid);
            // All operands must lead to the same start. If b and c both trace to a, the node
            // belongs to a; if c traces to d, body is cleared and the node is left unassigned.
            for (std::size_t k = 1; k < solids->size() && !body.empty(); ++k) {
                const json& e = (*solids)[k];
                if (!e.is_string()) {
                    body.clear();
                } else if (ResolveBodyStart(chains, e.get<std::string>()) != body) {
                    ZLOG_WARN("[bool] 节点 id=%s 的 boolSolids 有 %zu 项且不都落在同一个体上 —— 不参与体隔离",
                              id.c_str(), solids->size());
                    body.clear();
                }
            }
            // An unassigned node counts as an outsider for RejectionReason. An extrude left out
            // here that lies between two nodes of a body therefore makes that body non-contiguous
            // and keeps it from being isolated.
            if (body.empty()) {
                ZLOG_WARN(
                    "[bool] 节点 id=%s 的 boolSolids[0]=%s 顺链追不到 boolType=new 的起点（链断在序列之外或成环）—— 该节点不参与体隔离",
                    id.c_str(), firstSolid.c_str());
                continue;
            }
        }
        plan->nodeBody[id] = body;
        std::vector<int>& indices = plan->bodyNodes[body];
        // operator[] has just created the list if the body is new to the plan, so an empty list
        // marks its first appearance.
        if (indices.empty()) order.push_back(body);
        indices.push_back(static_cast<int>(i));
    }
    for (const std::string& body : order) {
        const std::vector<int>& indices = plan->bodyNodes[body];
        bool common = false;
        for (int k : indices) common = common || StringOr(bodies[k], "boolType") == "common";
        if (!common) continue;
        const std::string reason = RejectionReason(bodies, indices, body);
        if (reason.empty()) {
            plan->isolatedBodies.insert(body);
            plan->active = true;
            ZLOG_INFO("[bool] 体 %s 含布尔求交：整条建成临时零件、求完交再合并回来（%d 个节点）", body.c_str(),
                      static_cast<int>(indices.size()));
            continue;
        }
        // A rejected body keeps its entries in nodeBody and bodyNodes but is not put into
        // isolatedBodies, and on its own it leaves active false.
        PushFeatureWarning(body, "boolCommon",
                           "这个实体里有 boolType=common（布尔求交），但它不满足隔离条件：" + reason +
                               " —— 整条弃权：求交没有做，该实体会原样保留（不会被切）");
        ZLOG_ERROR("[bool] 体 %s 不隔离：%s", body.c_str(), reason.c_str());
    }
}

// ---- The isolated build --------------------------------------------------------------------------------

namespace {

// One temporary part that makes up some of the body. Volume and outline are the values of the last
// Measure, so a merge that changes the file has to be followed by another one before Apart or the
// logs use them.
struct IsolatedPiece {
    std::string path;
    double volume = 0;
    double outlineMin[3] = {0, 0, 0};
    double outlineMax[3] = {0, 0, 0};
};

bool Measure(IsolatedPiece& piece) {
    return MeasureTempPart(piece.path, &piece.volume, piece.outlineMin, piece.outlineMax);
}

// The file that holds the part as last saved: its highest numbered version, or the path itself. A saved
// temporary part lives in its versions; the plain file is the template it was started from.
std::string CurrentVersionFile(const std::string& path) {
    std::u16string wide, folder;
    // A path that cannot be converted is returned as it came, the same answer as when no numbered
    // version exists.
    if (!TryUtf8ToWstring(path, &wide) || !TryUtf8ToWstring(DirectoryOfPath(path), &folder)) return path;
    const std::string base =
        path.substr(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wide + u".*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return path;
    // Versions are compared as numbers, so 10 beats 9. Starting at 0 means a suffix of 0 is not
    // chosen over the plain path.
    long best = 0;
    std::string bestFile = path;
    do {
        const std::string name = WideCStrToUtf8(found.cFileName);
        // The search pattern already guarantees the base name and the dot, so cutting by length is
        // enough: for base "p.prt", the name "p.prt.12" leaves "12".
        const std::string suffix = name.size() > base.size() + 1 ? name.substr(base.size() + 1) : std::string();
        char* end = nullptr;
        const long version = std::strtol(suffix.c_str(), &end, 10);
        // The whole suffix must be digits strtol can use up. "p.prt.bak" or "p.prt.3x" stops it
        // early and is passed over.
        if (!suffix.empty() && end && *end == '\0' && version > best) {
            best = version;
            bestFile = DirectoryOfPath(path) + "\\" + name;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return bestFile;
}

// Boxes that are separate on one axis cannot share material. Touching counts as apart, as does an
// overlap of up to 1e-9: a piece from 0 to 10 and a tool from 10 to 20 are apart. A false here
// only says that the boxes overlap; Intersect still has to check the resulting volume.
bool Apart(const IsolatedPiece& piece, const double toolMin[3], const double toolMax[3]) {
    for (int a = 0; a < 3; ++a)
        if (toolMin[a] + 1e-9 >= piece.outlineMax[a] || piece.outlineMin[a] + 1e-9 >= toolMax[a]) return true;
    return false;
}

bool Inside(const IsolatedPiece& result, const double toolMin[3], const double toolMax[3]) {
    for (int a = 0; a < 3; ++a) {
        // The slack is a thousandth of the tool's size on this axis, with sizes below 1 counted as
        // 1. A tool from 0 to 200 allows 0.2, so a result reaching 200.1 passes; a tool 0.5 wide
        // allows 0.001.
        const double t = std::max(toolMax[a] - toolMin[a], 1.0) * 0.001;
        if (result.outlineMin[a] < toolMin[a] - t || result.outlineMax[a] > toolMax[a] + t) return false;
    }
    return true;
}

void RegisterPieces(const std::vector<IsolatedPiece>& pieces) {
    for (const IsolatedPiece& p : pieces) RegisterTempPartFile(p.path);
}

// Gives -1.0 when the host cannot compute the mass properties; the value is used for the log line
// of MergeIntoPart and decides nothing.
double PartVolume(ProMdl part) {
    ProMassProperty mass{};
    return ProSolidMassPropertyGet(static_cast<ProSolid>(part), nullptr, &mass) == PRO_TK_NO_ERROR ? mass.volume : -1.0;
}

// Working state of one body's build. The references point at the arguments of BuildIsolatedBody,
// so the object must not outlive that call.
struct BodyBuild {
    ProMdl part;
    const json& bodies;
    const std::string& bodyId;
    const std::string& templatePath;
    const std::string& targetPath;
    std::vector<IsolatedPiece> pieces;
    // Ids of nodes already built, in node order, from which Intersect can have a single solid
    // built.
    std::vector<std::string> priorIds;
    // Files of the removal and intersection tools. They are collected here instead of being
    // registered at once, since one tool is merged with several pieces in turn.
    std::vector<std::string> toolPaths;
    bool emptiedByOperation = false;  // a removal or an intersection of the body itself left no piece
};

// Cuts the tool out of each piece's own file and drops the pieces that have no volume left. It
// stops at the first failing merge and returns that status; pieces handled before it stay cut.
int RemoveFromPieces(BodyBuild& b, const std::string& id, const std::string& nodePath, double toolVolume) {
    int status = 0, removed = 0;
    for (auto it = b.pieces.begin(); it != b.pieces.end();) {
        double volume = -1.0;
        status = MergeTempParts(it->path, nodePath, kGenMergeRemove, &volume);
        if (status != 0) break;
        if (volume > 0.0) {
            // The merge changed the file, and a later Apart test needs the new outline.
            Measure(*it);
            ++it;
        } else {
            RegisterTempPartFile(it->path);
            it = b.pieces.erase(it);
            ++removed;
        }
    }
    // Set only when all merges worked, so that a failure is not taken for a body that was
    // legitimately cut away.
    if (status == 0 && b.pieces.empty()) b.emptiedByOperation = true;
    b.toolPaths.push_back(nodePath);
    ZLOG_INFO("[bool] 减料 id=%s 工具体积=%.6f：剩 %d 个组成形状（%d 个被整块减没）body=%s", id.c_str(), toolVolume,
              static_cast<int>(b.pieces.size()), removed, b.bodyId.c_str());
    return status;
}

// The intersection made natively: the revolve as a cut on one material side after the prior nodes.
bool NativeIntersection(BodyBuild& b, const std::string& id, const IsolatedPiece& tool) {
    // The node is turned into a "remove" below, so this works on a copy and leaves the caller's
    // document as it was.
    json copy = b.bodies;
    json* element = nullptr;
    for (json& e : copy)
        if (StringOr(e, "id") == id) {
            element = &e;
            break;
        }
    // Two material sides are tried because one side of the cut leaves what lies inside the revolve
    // and the other what lies outside it. If no node has the id, element stays null and the loop
    // does not run.
    for (int side = 1; element && side <= 2; ++side) {
        (*element)["boolType"] = "remove";
        NodeBuildRequests requests;
        // The request is keyed by node id, so the prior revolves in the same rebuild keep their
        // own settings.
        requests.revolve[id].cutMaterialSide = side;
        std::vector<std::string> ids = b.priorIds;
        ids.push_back(id);
        IsolatedPiece result;
        if (MakeTempPartFromNodes(copy, ids, b.templatePath, b.targetPath, &result.path, nullptr, &requests) != 0)
            continue;
        // An empty result means this side took everything; its file is registered and the other
        // side gets its turn.
        if (!Measure(result) || !(result.volume > 0.0)) {
            RegisterTempPartFile(result.path);
            ZLOG_WARN("[bool] 体 %s：原生求交（材料侧 %d）建出空体", b.bodyId.c_str(), side);
            continue;
        }
        // An intersection cannot reach beyond its tool, so a result that sticks out of the tool's
        // outline shows that this side kept the wrong material.
        const bool inside = Inside(result, tool.outlineMin, tool.outlineMax);
        ZLOG_INFO(
            "[bool] 体 %s：原生求交（rotate 减料，材料侧 %d）体积 %.6f，外框 [%.3f,%.3f]x[%.3f,%.3f]x[%.3f,%.3f] vs 工具外框 "
            "[%.3f,%.3f]x[%.3f,%.3f]x[%.3f,%.3f] -> %s",
            b.bodyId.c_str(), side, result.volume, result.outlineMin[0], result.outlineMax[0], result.outlineMin[1],
            result.outlineMax[1], result.outlineMin[2], result.outlineMax[2], tool.outlineMin[0], tool.outlineMax[0],
            tool.outlineMin[1], tool.outlineMax[1], tool.outlineMin[2], tool.outlineMax[2],
            inside ? "落在工具内，采用" : "伸出工具外，这一侧不对");
        if (inside) {
            // Has to come before the assignment below, which overwrites the list and with it the
            // old paths.
            RegisterPieces(b.pieces);
            b.pieces = {result};
            return true;
        }
        RegisterTempPartFile(result.path);
    }
    // The pieces have not been changed up to here, so Intersect can carry on with merges as if
    // this attempt had not been made.
    ZLOG_WARN("[bool] 体 %s：原生求交两侧都不成立 —— 退回 GEN_MERGE 求交", b.bodyId.c_str());
    return false;
}

// Tries up to three ways in turn: a native revolved cut, then one solid built from the prior nodes
// and intersected, then the pieces one by one. Each fallback needs the pieces intact, so they are
// replaced only after a way has succeeded.
int Intersect(BodyBuild& b, const json& node, const std::string& id, const IsolatedPiece& tool) {
    if (StringOr(node, "type") == "rotate" && !b.priorIds.empty() && NativeIntersection(b, id, tool)) {
        b.toolPaths.push_back(tool.path);
        ZLOG_INFO("[bool] 求交 id=%s（原生旋转切除）后体积 %.6f body=%s", id.c_str(), b.pieces.front().volume,
                  b.bodyId.c_str());
        return 0;
    }
    // A single prior node is already one solid, so there is nothing to combine.
    if (b.priorIds.size() >= 2) {
        IsolatedPiece combined;
        const int status = MakeTempPartFromNodes(b.bodies, b.priorIds, b.templatePath, b.targetPath, &combined.path);
        if (status == 0 && Measure(combined) && combined.volume > 0.0) {
            double sum = 0;
            // The sum serves the log alone. Two added pieces of 100 that overlap by 20 show 200
            // here against a combined volume of 180.
            for (const IsolatedPiece& p : b.pieces) sum += p.volume;
            RegisterPieces(b.pieces);
            ZLOG_INFO(
                "[bool] 体 %s：%zu 个组成形状先按原序合建成一个实体（体积 %.6f，逐块之和 %.6f）再与求交工具 id=%s 求交",
                b.bodyId.c_str(), b.pieces.size(), combined.volume, sum, id.c_str());
            b.pieces = {combined};
        } else {
            // A nonzero status means there is no finished part to register; with status 0 the part
            // exists but was unmeasurable or empty.
            if (status == 0) RegisterTempPartFile(combined.path);
            ZLOG_WARN("[bool] 体 %s：合建一个实体失败（status=%d）—— 退回逐个组成形状求交", b.bodyId.c_str(), status);
        }
    }
    int cut = 0, removed = 0;
    // Adds up pieces that vanish entirely; material trimmed from pieces that survive is not
    // counted.
    double removedVolume = 0;
    for (auto it = b.pieces.begin(); it != b.pieces.end();) {
        // Separate outlines already prove an empty intersection, so the piece is dropped without a
        // merge on the host.
        if (Apart(*it, tool.outlineMin, tool.outlineMax)) {
            RegisterTempPartFile(it->path);
            removedVolume += it->volume;
            it = b.pieces.erase(it);
            ++removed;
            continue;
        }
        const std::string fresh = TempPartPath(b.targetPath);
        // The merge runs on a copy, so the piece's own file stays whole if it fails. The copy is
        // taken from the newest saved version, because the plain file is still the template
        // without the piece's geometry.
        if (!CopyTemplateFile(CurrentVersionFile(it->path), fresh, false)) {
            b.toolPaths.push_back(tool.path);
            return -1;
        }
        double volume = -1.0;
        const int status = MergeTempParts(fresh, tool.path, kGenMergeIntersect, &volume);
        if (status != 0) {
            ZLOG_ERROR("[bool] 体 %s：组成形状与求交工具的合并失败 status=%d id=%s", b.bodyId.c_str(), status,
                       id.c_str());
            RegisterTempPartFile(fresh);
            b.toolPaths.push_back(tool.path);
            return status;
        }
        // The piece takes over the intersected copy and its former file is registered. Its volume
        // and outline are then measured again for the nodes that follow.
        if (volume > 0.0) {
            RegisterTempPartFile(it->path);
            it->path = fresh;
            Measure(*it);
            ++cut;
            ++it;
        } else {
            // Overlapping outlines with an empty intersection end up here, so both the copy and
            // the old file are given up.
            RegisterTempPartFile(fresh);
            RegisterTempPartFile(it->path);
            removedVolume += it->volume;
            it = b.pieces.erase(it);
            ++removed;
        }
    }
    b.toolPaths.push_back(tool.path);
    ZLOG_INFO("[bool] 求交 id=%s 工具体积=%.6f：%d 个组成形状被切、%d 个与工具无交集被整块删掉（合计 %.6f）body=%s",
              id.c_str(), tool.volume, cut, removed, removedVolume, b.bodyId.c_str());
    // Lets MergeIntoPart tell an intersection that truly left nothing from a build that failed.
    if (b.pieces.empty()) b.emptiedByOperation = true;
    if (b.pieces.empty())
        PushFeatureWarning(
            id, "boolCommon",
            StringPrintf(
                "这条布尔求交把目标实体整个求没了：%d 个组成形状与工具形状的交集全是空的（删掉的料合计 %.6f）—— 产出里不会有这个实体",
                removed, removedVolume));
    return 0;
}

// Brings the remaining pieces into the main part as one merge feature each. With no pieces left,
// emptiedByOperation decides between success and failure.
int MergeIntoPart(BodyBuild& b) {
    if (b.pieces.empty()) {
        ZLOG_ERROR("[bool] 体 %s 建完一个组成形状都不剩", b.bodyId.c_str());
        // The body's own intersection or removal took everything: that is its result, and building the body
        // node by node instead would put the un-intersected body into the part.
        return b.emptiedByOperation ? 0 : -1;
    }
    const double before = PartVolume(b.part);
    // Shared record of the merge features belonging to this body. It is cleared first, so a
    // repeated build does not keep ids from the previous one.
    std::vector<int>& merges = g_mergeFeaturesByBody[b.bodyId];
    merges.clear();
    int status = 0, merged = 0;
    for (std::size_t i = 0; i < b.pieces.size(); ++i) {
        ProMdl model = nullptr;
        if (const ProError retrieved = RetrieveSavedPart(b.pieces[i].path, &model); retrieved != PRO_TK_NO_ERROR) {
            status = retrieved == PRO_TK_BAD_ARGUMENT ? -2 : -1;
            break;
        }
        json diagnostics = json::object();
        ProFeature feature{};
        status = CreateGenMergeFeature(b.part, model, kGenMergeAdd, 2, &feature, &diagnostics);
        if (status != 0) {
            // With three pieces and the second merge failing, one piece is already in the part:
            // the loss is reported, status goes back to 0 and the third piece is not tried.
            if (merged > 0) {
                PushFeatureWarning(
                    b.bodyId, "boolCommon",
                    StringPrintf(
                        "这个实体有 %d 个组成形状，合并回主零件时第 %d 个失败（status=%d）——产出里缺后面这几块",
                        static_cast<int>(b.pieces.size()), static_cast<int>(i), status));
                status = 0;
            }
            break;
        }
        // Regenerated after each merge, so the status read next belongs to this feature and the
        // next piece meets up-to-date geometry.
        const ProError regen = ProSolidRegenerate(static_cast<ProSolid>(b.part), PRO_REGEN_NO_RESOLVE_MODE);
        int featStatus = 0;
        ProFeatureStatusGet(&feature, &featStatus);
        ++merged;
        // The id is recorded before the regeneration result is looked at, so a merge feature that
        // did not regenerate is still listed for the body.
        merges.push_back(feature.id);
        if (regen != PRO_TK_NO_ERROR || featStatus != 0)
            PushFeatureWarning(
                b.bodyId, "boolCommon",
                StringPrintf(
                    "这个实体的第 %d 个组成形状已经在临时零件里建好并求过交，但合并回主零件时没能再生（regen=%d、featStatus=%d）—— 产出里缺这一块",
                    static_cast<int>(i), regen, featStatus),
                kNoteWarning, feature.id);
    }
    ZLOG_INFO("[bool] 体 %s 并回主零件：%d 个组成形状，主体积 %.6f -> %.6f", b.bodyId.c_str(), merged, before,
              PartVolume(b.part));
    // One merged piece is enough for 0. A nonzero result therefore means that no piece was merged
    // into the main part.
    return merged > 0 ? 0 : status;
}

// Builds each node alone and then applies it to the pieces according to its boolType. nodeIndices
// must be positions in the same bodies array, in document order, with the body's "new" node first.
int BuildNodes(BodyBuild& b, const std::vector<int>& nodeIndices) {
    for (std::size_t k = 0; k < nodeIndices.size(); ++k) {
        const json& node = b.bodies[nodeIndices[k]];
        const std::string id = StringOr(node, "id"), boolType = StringOr(node, "boolType");
        IsolatedPiece own;
        const int status = MakeSingleNodeTempPart(b.bodies, node, b.templatePath, b.targetPath, &own.path);
        const bool measured = status == 0 && Measure(own);
        // A part that was built but cannot be measured or has no volume counts as a failure too.
        // For the first node this ends the build, since there is no body to work on; a later node
        // is reported and left out.
        if (!measured || !(own.volume > 0.0)) {
            if (status == 0) RegisterTempPartFile(own.path);
            const bool start = k == 0;
            ZLOG_ERROR("[bool] 体 %s 的第 %d 个节点 id=%s 建不出几何（status=%d）%s", b.bodyId.c_str(),
                       static_cast<int>(k), id.c_str(), status,
                       start ? "—— 它是体的起点，整条弃权" : "—— 跳过这一个节点，其余照建");
            PushFeatureWarning(
                id, "boolBody",
                StringPrintf(
                    "这个实体在「整条建成临时零件」时，节点 id=%s 建不出任何几何（单独建零件 status=%d）。%s",
                    id.c_str(), status,
                    start
                        ? "整条布尔弃权，本实体退回逐节点老路径 —— 这个体里的求交/减料都不会做"
                        : "已跳过这一个节点（它这块料没有了，与逐节点老路径的处理一致），本体其余节点与布尔照常进行"));
            // Status can be 0 here when the part was built but is empty, and it must not reach the
            // caller as success.
            if (start) return status != 0 ? status : -1;
            continue;
        }
        // Intersect must not find its own tool in this list: NativeIntersection appends that id
        // itself, and the combined solid must not contain the tool.
        if (boolType != "common") b.priorIds.push_back(id);
        // Added solids stay separate pieces, and an operation acts on the pieces present at that
        // moment. In the order new A, remove R, add B, the tool R cuts A and leaves B whole, so
        // the node order matters.
        if (boolType == "new" || boolType == "add") {
            b.pieces.push_back(own);
        } else if (boolType == "remove") {
            const int st = RemoveFromPieces(b, id, own.path, own.volume);
            if (st != 0) return st;
        } else if (boolType == "common") {
            const int st = Intersect(b, node, id, own);
            if (st != 0) return st;
        } else {
            // A boolType outside the four known ones ends the build with -2 before anything has
            // been merged into the main part.
            RegisterTempPartFile(own.path);
            return -2;
        }
    }
    return MergeIntoPart(b);
}

}  // namespace

int BuildIsolatedBody(ProMdl part, const json& bodies, const std::vector<int>& nodeIndices, const std::string& bodyId,
                      const std::string& templatePath, const std::string& targetPath) {
    BodyBuild b{part, bodies, bodyId, templatePath, targetPath, {}, {}, {}, false};
    const int status = BuildNodes(b, nodeIndices);
    // Registration comes after BuildNodes because MergeIntoPart still opens the pieces from their
    // files. It runs for every status, so an abandoned build also hands over its remaining pieces
    // and tools.
    RegisterPieces(b.pieces);
    for (const std::string& path : b.toolPaths) RegisterTempPartFile(path);
    return status;
}
