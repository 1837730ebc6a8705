#include "brimlet/pipeline/part.h"

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/format_detect.h"
#include "brimlet/core/geom_audit.h"
#include "brimlet/core/relations.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/detail/boolean.h"
#include "brimlet/detail/chamfer.h"
#include "brimlet/detail/color.h"
#include "brimlet/detail/draft.h"
#include "brimlet/detail/hole.h"
#include "brimlet/detail/mirror.h"
#include "brimlet/detail/move_face.h"
#include "brimlet/detail/pattern.h"
#include "brimlet/detail/round.h"
#include "brimlet/detail/shell.h"
#include "brimlet/pipeline/part_finish.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/profile/helix.h"
#include "brimlet/profile/loft.h"
#include "brimlet/profile/revolve.h"
#include "brimlet/profile/rib.h"
#include "brimlet/profile/sweep.h"
#include "brimlet/profile/thicken.h"
#include "brimlet/profile/thread.h"
#include "brimlet/refs/datum.h"
#include "brimlet/run/temp_part.h"
#include "brimlet/sketch/sketch.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "brimlet/snapshot/degrade.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/ref_parse.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "platform/toolkit/pro_toolkit.h"

using nlohmann::json;

namespace {

ProError CountFeatureAction(ProFeature*, ProError, ProAppData data) {
    ++*static_cast<int*>(data);
    return PRO_TK_NO_ERROR;
}

// g_v2doc points into the run's own document; it must not outlive the run.
struct V2DocumentViewGuard {
    ~V2DocumentViewGuard() {
        zelto::g_v2doc.root = nullptr;
        zelto::g_v2doc.bodies = nullptr;
        zelto::g_v2doc.featureIndex.clear();
        zelto::g_v2doc.entityById.clear();
    }
};

void LogGeneralNode(int index, const std::string& id, const json& node) {
    const json* snapshot = zelto::V2FindMember(node, "snapshot");
    ZLOG_INFO(
        "[part] 第 %d 个节点 id=%s type=general —— 按 DSL §3.25 只有快照没有配方，本分支不建特征，交给快照退化外壳（snapshot=%s）",
        index, id.c_str(), snapshot ? "有" : "**无**（§3.25 要求必需，产出不合规）");
}

zelto::RevolveOptions RevolveRequestOf(const PartNodeContext& run, const json& node) {
    if (!run.requests) return zelto::RevolveOptions();
    auto it = run.requests->revolve.find(zelto::JsonGetStringOr(node, "id", ""));
    return it != run.requests->revolve.end() ? it->second : zelto::RevolveOptions();
}

}  // namespace

const std::vector<PartNodeBuilderEntry>& PartNodeBuilderTable() {
    // Each builder arrives with its own source file and fills its entry here; "general" never has one (it
    // carries a snapshot and no recipe).
    static const std::vector<PartNodeBuilderEntry> table = {
        {"sketch", [](PartNodeContext& run, json& node) { zelto::BuildSketch(node, &run.part); }},
        {"extrude", [](PartNodeContext& run, json& node) { zelto::BuildExtrude(node, &run.part); },
         kNodeMainFeature | kNodeCutLike},
        {"rotate",
         [](PartNodeContext& run, json& node) { zelto::BuildRotate(node, &run.part, RevolveRequestOf(run, node)); },
         kNodeMainFeature | kNodeCutLike},
        {"fillet", [](PartNodeContext& run, json& node) { zelto::BuildFilletGuarded(node, &run.part); },
         kNodeMainFeature | kNodeChangesFaces},
        {"chamfer", [](PartNodeContext& run, json& node) { zelto::BuildChamfer(node, &run.part); },
         kNodeMainFeature | kNodeChangesFaces},
        {"shell", [](PartNodeContext& run, json& node) { zelto::BuildShell(node, &run.part); },
         kNodeMainFeature | kNodeChangesFaces},
        {"linearArray", [](PartNodeContext& run, json& node) { zelto::BuildLinearArray(node, &run.part); }},
        {"polarArray", [](PartNodeContext& run, json& node) { zelto::BuildPolarArray(node, &run.part); }},
        {"curveArray", [](PartNodeContext& run, json& node) { zelto::BuildCurveArray(node, &run.part); }},
        {"hole", [](PartNodeContext& run, json& node) { zelto::BuildHoles(node, &run.part); },
         kNodeMainFeature | kNodeChangesFaces},
        {"draft", [](PartNodeContext& run, json& node) { zelto::BuildDraft(node, &run.part); },
         kNodeMainFeature | kNodeChangesFaces | kNodeShapeMeasured},
        {"mirrorFeature",
         [](PartNodeContext& run, json& node) {
             bool queued = run.mirrorQueued != 0;
             BuildMirrorFeature(node, &run.part, run.mirrorMacro, &queued, run.bodiesCopy, run.templatePath,
                                run.targetPath);
             run.mirrorQueued = queued ? 1 : 0;
         }},
        {"sweep", [](PartNodeContext& run, json& node) { zelto::BuildSweep(node, &run.part); }, kNodeCutLike},
        {"loft", [](PartNodeContext& run, json& node) { zelto::BuildLoft(node, &run.part); },
         kNodeMainFeature | kNodeCutLike},
        {"helix", [](PartNodeContext& run, json& node) { zelto::BuildHelix(node, &run.part); }},
        {"rib", [](PartNodeContext& run, json& node) { zelto::BuildRib(node, &run.part); }},
        {"thread", [](PartNodeContext& run, json& node) { zelto::BuildThreadGuarded(node, &run.part); }},
        {"thicken", [](PartNodeContext& run, json& node) { zelto::BuildThicken(node, &run.part); }},
        {"customPlane", [](PartNodeContext& run, json& node) { zelto::BuildCustomPlane(node, &run.part); },
         kNodeChecksExempt},
        {"customAxis", [](PartNodeContext& run, json& node) { zelto::BuildCustomAxis(node, &run.part); },
         kNodeChecksExempt},
        {"customPoint", [](PartNodeContext& run, json& node) { zelto::BuildCustomPoint(node, &run.part); },
         kNodeChecksExempt},
        {"color", [](PartNodeContext& run, json& node) { zelto::BuildColor(node, &run.part); }, kNodeChecksExempt},
        {"moveFace", [](PartNodeContext& run, json& node) { zelto::BuildMoveFace(node, &run.part); }},
        {"boolean",
         [](PartNodeContext& run, json& node) {
             BuildBooleanNode(run.part, run.bodiesCopy ? *run.bodiesCopy : *run.bodies, run.booleanPlan,
                              node.at("id").get<std::string>(), run.templatePath, run.targetPath);
         },
         kNodeCutLike},
        {"general", nullptr},
    };
    return table;
}

const PartNodeBuilderEntry* FindPartNodeBuilderEntry(const std::string& type) {
    for (const PartNodeBuilderEntry& entry : PartNodeBuilderTable())
        if (type == entry.type) return &entry;
    return nullptr;
}

int CountFeatures(ProSolid part) {
    if (!part) return -1;
    int count = 0;
    ProSolidFeatVisit(part, CountFeatureAction, nullptr, &count);
    return count;
}

bool LookupCustomAxis(const std::string& id, double origin[3], double direction[3]) {
    auto it = CustomAxisRegistry.find(id);
    if (it == CustomAxisRegistry.end()) return false;
    std::memcpy(origin, it->second.origin, sizeof it->second.origin);
    std::memcpy(direction, it->second.direction, sizeof it->second.direction);
    return true;
}

bool LookupCustomPoint(const std::string& id, double position[3]) {
    auto it = CustomPointRegistry.find(id);
    if (it == CustomPointRegistry.end()) return false;
    std::memcpy(position, it->second.position, sizeof it->second.position);
    return true;
}

int ExportPartDocument(const std::string& templatePath, const std::string& targetPath, json document,
                       const NodeBuildRequests& requests) {
    return ExportPartDocument(templatePath, targetPath, std::move(document), requests, PartRunOptions());
}

namespace {

// The target part copied from the template and opened, once the document is ingested and the name is usable.
// 0 with *partOut the part, else the status the run answers.
int OpenRunPart(const std::string& templatePath, const std::string& targetPath, json& document, bool nested,
                ProMdl* partOut) {
    std::string error;
    // A nested run's sub-document is the engine's own: its sketches are normalised already.
    if (!zelto::V2Ingest(document, &error, !nested)) {
        const std::string reason = "输入不是可用的 ZELTO DSL v2 文档：" + error;
        PushFeatureWarning(zelto::JsonGetStringOr(document, "name", ""), "document", reason);
        ZLOG_ERROR("[part] %s", reason.c_str());
        return PRO_TK_BAD_ARGUMENT;
    }
    zelto::FlushV2Warnings("document");

    if (!CheckModelNameLength(targetPath, "零件", &error)) {
        ZLOG_ERROR("[part] 拒绝导出：%s 目标路径=%s", error.c_str(), targetPath.c_str());
        return PRO_TK_BAD_ARGUMENT;
    }
    EnsureParentDirectory(targetPath);
    if (!CopyTemplateFile(templatePath, targetPath, false)) {
        ZLOG_ERROR("[part] 复制模板失败，导出中止：template=%s target=%s", templatePath.c_str(), targetPath.c_str());
        return PRO_TK_GENERAL_ERROR;
    }
    ProMdlName modelName;
    if (!Utf8ToProMdlName(targetPath, modelName, &error)) {
        ZLOG_ERROR("[part] 目标模型名无法转换：%s", error.c_str());
        return PRO_TK_BAD_ARGUMENT;
    }
    ProMdl& part = *partOut;
    const ProError retrieve = ProMdlnameRetrieve(modelName, PRO_MDLFILE_PART, &part);
    if (retrieve != PRO_TK_NO_ERROR || !part) {
        ZLOG_ERROR("[part] 打开目标模型失败 ProMdlnameRetrieve=%d path=%s", retrieve, targetPath.c_str());
        // A retrieval that answers success without a model is still a failure: nothing was built.
        return retrieve != PRO_TK_NO_ERROR ? retrieve : PRO_TK_GENERAL_ERROR;
    }
    return PRO_TK_NO_ERROR;
}

// The model's length unit from the document, and the snapshot shell of the request's own part.
void PrepareRunModel(ProMdl part, json& document, bool nested, const std::string& templatePath,
                     const std::string& targetPath) {
    zelto::V2BindModelLengthUnit(part, document);
    // The snapshot shell belongs to the part of the request; a temporary part is never checked or patched.
    if (nested) {
        degradeContext.active = false;
    } else {
        DegradeInit(degradeContext, document, g_exportRequest, templatePath, targetPath, part);
        if (degradeContext.active) AlignAccuracyToSnapshot(degradeContext, static_cast<ProSolid>(part), "活模型");
    }
    zelto::FlushV2Warnings("document");
}

// What the node loop of one run works with.
struct PartNodeLoop {
    PartNodeLoop(ProMdl p, json* b, std::size_t count, bool n, const std::string& templateFile,
                 const std::string& targetFile, PartFinishInput& f)
        : part(p),
          bodies(b),
          nodeCount(count),
          nested(n),
          templatePath(templateFile),
          targetPath(targetFile),
          finish(f) {}

    ProMdl part;
    json* bodies;
    std::size_t nodeCount;
    bool nested;
    const std::string& templatePath;
    const std::string& targetPath;
    PartFinishInput& finish;
    IsolationPlan isolation;
    BooleanPlan booleanPlan;
    json bodiesCopy;
    std::set<std::string> isolatedBuilt;
    PartNodeContext run;
    std::vector<json> records;
    int featBefore = 0, faceBefore = 0;
    // After a node that keeps no record (one skipped, or exempt from the checks), the feature count before the
    // next node is read when a node next needs it: nothing between the two changes the part's features, so a
    // run of such nodes (datum planes, unused sketches) does not visit every feature after each of them.
    bool featBeforeStale = false;
};

// The node the loop is at.
struct NodeAtHand {
    json& node;
    int index;
    std::size_t warningsBefore;
    std::string type, id;
};

// The plans made before the node loop, and the builders' context.
void PlanNodeLoop(PartNodeLoop& loop, const NodeBuildRequests& requests) {
    ProMdl part = loop.part;
    json* bodies = loop.bodies;
    const std::size_t nodeCount = loop.nodeCount;
    const bool nested = loop.nested;
    IsolationPlan& isolation = loop.isolation;
    BooleanPlan& booleanPlan = loop.booleanPlan;
    json& bodiesCopy = loop.bodiesCopy;
    PartNodeContext& run = loop.run;
    // Bodies with an intersection and standalone booleans are planned once, before the node loop; a nested
    // run (a temporary part) plans neither.
    if (IsBoolCommonIsolationDisabled())
        ZLOG_WARN("[bool] 控制文件 zelto_no_bool_common.txt 存在 —— 布尔求交整条关闭，退回\"跳过 + warning\"的旧行为");
    else if (!nested && nodeCount) PlanBoolCommonIsolation(*bodies, &isolation);
    if (!nested && nodeCount) PlanStandaloneBooleans(*bodies, isolation, &booleanPlan);
    bool hasMirror = false;
    if (nodeCount)
        for (const json& node : *bodies)
            if (zelto::JsonGetStringOr(node, "type", "") == "mirrorFeature") hasMirror = true;
    if (booleanPlan.active || isolation.active || nested || hasMirror) bodiesCopy = *bodies;

    run.part = part;
    run.mirrorMacro = &loop.finish.mirrorMacro;
    run.bodiesCopy = bodiesCopy.is_null() ? nullptr : &bodiesCopy;
    run.bodies = bodies;
    run.booleanPlan = &booleanPlan;
    run.templatePath = loop.templatePath;
    run.targetPath = loop.targetPath;
    run.requests = &requests;
}

// A suppressed node, and one a planned boolean builds later, are not built here. True when the node is skipped.
bool SkipNode(PartNodeLoop& loop, const NodeAtHand& at) {
    BooleanPlan& booleanPlan = loop.booleanPlan;
    const json& node = at.node;
    const int index = at.index;
    const std::string& type = at.type;
    const std::string& id = at.id;
    if (type != "sketch" && zelto::IsNodeSuppressed(zelto::g_v2doc, node)) {
        ZLOG_INFO(
            "[part] 第 %d 个节点 id=%s type=%s 被 suppressed 抑制 —— 不建（源件里它本来就不产生几何，建了反而多料）",
            index, id.c_str(), type.c_str());
        loop.featBeforeStale = true;
        return true;
    }

    if (booleanPlan.active && booleanPlan.nodeToBoolean.count(id)) {
        ZLOG_INFO(
            "[boolean] 第 %d 个节点 id=%s type=%s 参与 boolean 特征 id=%s —— 主零件这边不建，等走到那个 boolean 节点再在临时零件里统一做",
            index, id.c_str(), type.c_str(), booleanPlan.nodeToBoolean[id].c_str());
        return true;
    }
    return false;
}

// A node of a body planned for isolation: the whole body is built in a temporary part at its first node. True
// when the node is done with; a body whose isolation failed falls back to the nodes one by one.
bool BuildNodeInIsolation(PartNodeLoop& loop, const NodeAtHand& at) {
    ProMdl part = loop.part;
    IsolationPlan& isolation = loop.isolation;
    json& bodiesCopy = loop.bodiesCopy;
    std::set<std::string>& isolatedBuilt = loop.isolatedBuilt;
    const std::string& templatePath = loop.templatePath;
    const std::string& targetPath = loop.targetPath;
    const std::string& id = at.id;
    int& featBefore = loop.featBefore;
    int& faceBefore = loop.faceBefore;
    if (isolation.active && isolation.nodeBody.count(id) && isolation.isolatedBodies.count(isolation.nodeBody[id])) {
        const std::string body = isolation.nodeBody[id];
        if (isolatedBuilt.count(body)) return true;
        const std::size_t warningsBefore = featureWarnings.size();
        const int status =
            BuildIsolatedBody(part, bodiesCopy, isolation.bodyNodes[body], body, templatePath, targetPath);
        if (status == 0) {
            isolatedBuilt.insert(body);
            for (const auto& [member, owner] : isolation.nodeBody)
                if (owner == body) {
                    g_isolatedNodes.insert(member);
                    g_isolatedNodeBody[member] = body;
                }
            featBefore = CountFeatures(part);
            loop.featBeforeStale = false;
            faceBefore = CountSolidSurfaces(part);
            return true;
        }
        isolation.isolatedBodies.erase(body);
        ZLOG_ERROR("[bool] 体 %s 的隔离路径失败（status=%d）—— 本体退回逐节点老路径", body.c_str(), status);
        // The nodes of the body point at this reason; a host refusal on the way has not said it yet.
        if (featureWarnings.size() == warningsBefore)
            PushFeatureWarning(
                body, "boolCommon",
                StringPrintf(
                    "这个实体没能走通「整条建成临时零件再求交」（status=%d，临时零件上的布尔或并回主零件被拒）—— 本体退回逐节点建，其中的求交不会做",
                    status));
    }
    return false;
}

// The node's builder run; the shape measured first where the kind asks for it. False when the kind is exempt
// from the checks that follow.
bool RunNodeBuilder(PartNodeLoop& loop, NodeAtHand& at, unsigned* factsOut, SolidShapeMeasure* shapeOut) {
    ProMdl part = loop.part;
    PartNodeContext& run = loop.run;
    PartFinishInput& finish = loop.finish;
    json& node = at.node;
    const int index = at.index;
    const std::size_t warningsBefore = at.warningsBefore;
    const std::string& type = at.type;
    const std::string& id = at.id;
    const PartNodeBuilderEntry* entry = FindPartNodeBuilderEntry(type);
    const unsigned facts = entry ? entry->facts : kNodeChecked;
    const bool checksExempt =
        (facts & kNodeChecksExempt) != 0 || (type == "sketch" && zelto::SketchHasBuildableEntities(node) == 0);
    if (loop.featBeforeStale && !checksExempt) {
        loop.featBefore = CountFeatures(part);
        loop.featBeforeStale = false;
    }
    if (degradeContext.active) {
        degradeContext.maxFeatureIdBefore = MaxFeatureId(static_cast<ProSolid>(part));
        RegenerateIfDirty(degradeContext, static_cast<ProSolid>(part));
    }

    // A draft tilts faces and adds none, so its face count stays: what it did to the solid's shape tells a
    // real draft from none. The other nodes that must change faces always add or take some away when they
    // do anything, and are not measured.
    const SolidShapeMeasure shapeBefore =
        facts & kNodeShapeMeasured ? MeasureSolidShape(static_cast<ProSolid>(part)) : SolidShapeMeasure();

    const PartNodeBuilder build = entry ? entry->build : nullptr;
    if (build) {
        run.mirrorQueued = 1;
        build(run, node);
        if (type == "mirrorFeature" && run.mirrorQueued) ++finish.mirrorMacroCount;
    } else if (type == "general") {
        LogGeneralNode(index, id, node);
    } else {
        ZLOG_WARN("[part] 第 %d 个节点 id=%s 的 type=\"%s\" 没有对应的创建分支，已忽略", index, id.c_str(),
                  type.c_str());
    }

    if (checksExempt) {
        // These nodes are exempt from the feature check, so a missing builder must say so itself.
        if (!build && featureWarnings.size() == warningsBefore)
            PushFeatureWarning(id, type,
                               StringPrintf("第 %d 个节点 id=%s 的 type=\"%s\" 没有对应的创建分支，已忽略", index,
                                            id.c_str(), type.c_str()),
                               kFailedWarning);
        loop.featBeforeStale = true;
        return false;
    }
    *factsOut = facts;
    *shapeOut = shapeBefore;
    return true;
}

// A node left without its geometry is a geometry loss in the reply, whatever level its warning was pushed at. One
// warning stands for it: the last one about the node (by its id or name) since its builder began, the builder's
// own when the builder spoke first, else the last one pushed. Nothing is marked when one already counts as a loss.
void MarkNodeGeometryLoss(const NodeAtHand& at) {
    const std::size_t from = at.warningsBefore;
    if (featureWarnings.size() <= from) return;
    for (std::size_t k = from; k < featureWarnings.size(); ++k)
        if (IsGeometryLoss(featureWarnings[k])) return;
    const std::string name = zelto::JsonGetStringOr(at.node, "name", "");
    std::size_t stands = featureWarnings.size() - 1;
    for (std::size_t k = featureWarnings.size(); k-- > from;) {
        const std::string& about = featureWarnings[k].featName;
        if (about == at.id || (!name.empty() && about == name)) {
            stands = k;
            break;
        }
    }
    featureWarnings[stands].lossClass = kLossGeometry;
}

// What the feature check found of a node.
struct NodeFeatureCheck {
    int featNow = 0;
    int featDelta = 0;
    std::string level;  // the snapshot shell's level, empty without the shell
};

// The node must have added features, and its main feature where the kind has one; the snapshot shell checks it
// too.
NodeFeatureCheck CheckNodeFeatures(PartNodeLoop& loop, NodeAtHand& at, unsigned facts) {
    ProMdl part = loop.part;
    json& node = at.node;
    const int index = at.index;
    const std::size_t warningsBefore = at.warningsBefore;
    const std::string& type = at.type;
    const std::string& id = at.id;
    const int featBefore = loop.featBefore;
    const int featNow = CountFeatures(part);
    const int featDelta = featNow < 0 || featBefore < 0 ? -1 : featNow - featBefore;
    const bool mainMissing = (facts & kNodeMainFeature) != 0 && featureMap.find(id) == featureMap.end();
    const bool builderWarned = featureWarnings.size() != warningsBefore;
    const std::size_t driverWarning = featureWarnings.size();  // the "nothing built" warning, when pushed
    if (featDelta == 0) {
        ZLOG_ERROR("[part] 第 %d 个节点 id=%s type=%s 未产生任何特征（模型特征数仍为 %d）—— 该节点静默失败了", index,
                   id.c_str(), type.c_str(), featNow);
        if (!builderWarned)
            PushFeatureWarning(
                id, type,
                StringPrintf(
                    "这个节点【一个特征都没建出来】（第 %d 个节点，模型特征数仍为 %d）——产出里缺这一块几何。具体卡在哪见日志中同一 id 的上一条记录",
                    index, featNow));
    } else {
        if (mainMissing) {
            ZLOG_ERROR(
                "[part] 第 %d 个节点 id=%s type=%s 的【主特征没有建成】（模型特征数 +%d，但那些只是它自己的基准点/基准面/草图）——产出里缺这一块几何",
                index, id.c_str(), type.c_str(), featDelta);
            if (!builderWarned)
                PushFeatureWarning(
                    id, type,
                    StringPrintf(
                        "这个节点的【主特征没有建成】（第 %d 个节点；模型特征数虽然 +%d，但那是它自己的基准点/基准面/草图，不是要的那个特征）——产出里缺这一块几何。具体卡在哪见日志中同一 id 的上一条记录",
                        index, featDelta));
        }
        ZLOG_INFO("[part] 第 %d 个节点 id=%s type=%s -> 新增 %d 个特征（合计 %d）", index, id.c_str(), type.c_str(),
                  featDelta, featNow);
    }

    const bool built = featDelta > 0 && !mainMissing;
    const std::string level = degradeContext.active
                                  ? DegradeCheck(degradeContext, static_cast<ProSolid>(part), node, id, type, built)
                                  : std::string();
    // A node a patch rebuilt from its snapshot is in the part: the driver's "nothing built" no longer holds.
    const bool patched = !level.empty() && level != "F0";
    if (patched && !builderWarned && featureWarnings.size() > driverWarning)
        featureWarnings.erase(featureWarnings.begin() + static_cast<std::ptrdiff_t>(driverWarning));
    if (!patched && (featDelta == 0 || mainMissing)) MarkNodeGeometryLoss(at);
    return NodeFeatureCheck{featNow, featDelta, level};
}

// The node's faces against what its kind must do to them, and the node's record.
void CheckNodeFaces(PartNodeLoop& loop, const NodeAtHand& at, unsigned facts, const SolidShapeMeasure& shapeBefore,
                    const NodeFeatureCheck& check) {
    ProMdl part = loop.part;
    const int index = at.index;
    const std::string& type = at.type;
    const std::string& id = at.id;
    const int featNow = check.featNow, featDelta = check.featDelta;
    const std::string& level = check.level;
    const bool mustChangeFaces = (facts & kNodeChangesFaces) != 0;
    int& featBefore = loop.featBefore;
    int& faceBefore = loop.faceBefore;
    std::vector<json>& records = loop.records;
    const int faceNow = CountSolidSurfaces(part);
    const int faceDelta = faceNow < 0 || faceBefore < 0 ? -1 : faceNow - faceBefore;
    const bool cutLike = (facts & kNodeCutLike) != 0;
    const std::string suffix = level.empty() || level == "F0"
                                   ? std::string()
                                   : "；★ 本节点走了 " + level + "，面数是【补丁后】的读数，不能拿它判 F0 建没建出来";
    const bool shapeChanged = shapeBefore.known && faceDelta == 0 && featDelta != 0 &&
                              SolidShapeChanged(shapeBefore, MeasureSolidShape(static_cast<ProSolid>(part)));
    if (shapeChanged) {
        ZLOG_INFO(
            "[part][几何体检] 第 %d 个节点 id=%s type=%s 建出了 %d 个特征、面数没变（仍是 %d），但实体的体积/表面积/重心变了 —— 面被换掉而没有增减，几何动了，不判缺口%s",
            index, id.c_str(), type.c_str(), featDelta, faceNow, suffix.c_str());
    } else if (mustChangeFaces && faceDelta == 0 && featDelta != 0) {
        ZLOG_ERROR(
            "[part][几何体检] 第 %d 个节点 id=%s type=%s 建出了 %d 个特征，但模型面数一个都没变（仍是 %d）—— 这条节点【没有产生几何】%s",
            index, id.c_str(), type.c_str(), featDelta, faceNow, suffix.c_str());
        PushFeatureWarning(
            id, type,
            StringPrintf(
                "这个节点【特征建出来了、几何没动】：模型特征数 +%d，但面数仍是 %d、一个面都没增没减。圆角/倒角/拔模/抽壳/孔造出来必然新增或替换面，所以这条是真缺口 —— 它**不会**被「特征数」那道判据抓到，也**不会**明显反映在体积上（圆角是去料的，倒不上反而体积更接近源件）。产出里缺这一块几何%s",
                featDelta, faceNow, suffix.c_str()));
        // Read after a patch, the face count cannot tell whether the node's own geometry is missing.
        if (suffix.empty()) MarkNodeGeometryLoss(at);
    } else if (cutLike && faceDelta == 0 && featDelta != 0) {
        ZLOG_INFO(
            "[part][几何体检] 第 %d 个节点 id=%s type=%s 建出了 %d 个特征、面数没变（仍是 %d）—— 切料类**允许**面数不变（贴着侧面切走一块板只是把那张平面挪一挪，67448-22-00 实测切与不切都是 13 面/54 边），所以这里不判缺口；要判切没切得看体积或体贡献名单%s",
            index, id.c_str(), type.c_str(), featDelta, faceNow, suffix.c_str());
    }

    json record = {{"id", id},
                   {"type", type},
                   {"featDelta", featDelta},
                   {"faceDelta", faceDelta},
                   {"mustChangeFaces", mustChangeFaces}};
    if (cutLike && faceDelta == 0 && featDelta != 0) record["cutMayKeepFaces"] = true;
    if (shapeChanged) record["shapeChanged"] = true;
    if (!level.empty() && level != "F0") record["degradeLevel"] = level;
    records.push_back(std::move(record));
    featBefore = featNow;
    faceBefore = faceNow;
}

}  // namespace

int ExportPartDocument(const std::string& templatePath, const std::string& targetPath, json document,
                       const NodeBuildRequests& requests, const PartRunOptions& options) {
    const bool nested = IsNestedTempPartBuild();
    ResetRunState(nested);
    static const zelto::CustomDatumLookupHooks kCustomDatumHooks{LookupCustomAxis, LookupCustomPoint};
    zelto::SetCustomDatumLookupHooks(&kCustomDatumHooks);
    V2DocumentViewGuard viewGuard;
    ProMdl part = nullptr;
    const int opened = OpenRunPart(templatePath, targetPath, document, nested, &part);
    if (opened != PRO_TK_NO_ERROR) return opened;
    PrepareRunModel(part, document, nested, templatePath, targetPath);

    json* bodies = zelto::V2FindMember(document, "bodies");
    const std::size_t nodeCount = bodies && bodies->is_array() ? bodies->size() : 0;

    PartFinishInput finish;
    finish.part = part;
    finish.nested = nested;
    finish.run = options;
    int featBefore = CountFeatures(part);
    int faceBefore = CountSolidSurfaces(part);
    finish.startFaces = faceBefore;
    ZLOG_INFO("[part] 开始：模板自带 %d 个特征，待建 %zu 个", featBefore, nodeCount);

    // Custom axes and points that can be resolved before anything is built, so earlier nodes may name them.
    if (bodies && bodies->is_array()) zelto::PrescanReferenceGeometry(*bodies, &part);

    // The snapshot shell and the rotate-axis pre-scan belong to subsystems that are not part of this engine
    // yet: the shell stays inactive and no centre line is pre-registered (the revolve adds its own).
    SketchRotationAxisRegistry.clear();

    PartNodeLoop loop(part, bodies, nodeCount, nested, templatePath, targetPath, finish);
    loop.featBefore = featBefore;
    loop.faceBefore = faceBefore;
    PlanNodeLoop(loop, requests);
    for (std::size_t i = 0; i < nodeCount; ++i) {
        json& node = (*bodies)[i];
        NodeAtHand at{node, static_cast<int>(zelto::V2ReceivedNodePlace(i)), featureWarnings.size(),
                      node.at("type").get<std::string>(), node.at("id").get<std::string>()};
        featureDataMap[at.id] = node;
        if (SkipNode(loop, at) || BuildNodeInIsolation(loop, at)) continue;
        unsigned facts = kNodeChecked;
        SolidShapeMeasure shapeBefore;
        const std::size_t deferred = zelto::g_deferredFillets.size();
        if (!RunNodeBuilder(loop, at, &facts, &shapeBefore)) continue;
        const NodeFeatureCheck check = CheckNodeFeatures(loop, at, facts);
        CheckNodeFaces(loop, at, facts, shapeBefore, check);
        // A round left for the deferred retry keeps the node's own warnings, whose loss marks its repair clears.
        for (std::size_t k = deferred; k < zelto::g_deferredFillets.size(); ++k)
            zelto::g_deferredFillets[k][zelto::kWarningSpanKey] = {at.warningsBefore, featureWarnings.size()};
    }

    RecordLiveFeatureCounts(degradeContext, static_cast<ProSolid>(part));
    finish.nodeRecords = &loop.records;
    finish.targetPath = targetPath;
    return FinishPart(finish);
}

void DropNullMembers(json& document) {
    const std::size_t nulls = StripNullMembers(document);
    if (nulls)
        ZLOG_INFO("[part] 输入 JSON 里有 %zu 个值为 null 的键，已按\"该字段没有值\"统一删除（上游的约定）", nulls);
}

int ExportRequestPart(const std::string& templatePath, const std::string& targetPath, json document) {
    if (document.is_object() && document.contains("partList")) {
        ZLOG_ERROR(
            "[part] 输入带 partList（旧装配形态）—— 导出侧只吃 DSL §7 的装配文档（docType=\"assembly\" + parts + "
            "components），拒收");
        return PRO_TK_BAD_ARGUMENT;
    }
    const int result = ExportPartDocument(templatePath, targetPath, std::move(document));
    if (result != 0) ZLOG_ERROR("[part] 零件导出失败 path=%s status=%d", targetPath.c_str(), result);
    return result;
}

namespace {

// A document text refused by the reader, as the JSON library's own exceptions are thrown.
class DocumentTextError : public json::exception {
public:
    explicit DocumentTextError(const std::string& what) : json::exception(0, what.c_str()) {}
};

}  // namespace

int export_part(const std::string& templatePath, const std::string& targetPath, const std::string& inputPath) {
    g_exportInputPath = inputPath;
    lastGeometryVerdict = json::object();
    std::string text;
    ReadWholeFile(inputPath, &text);
    zelto::ParsedJsonText parsed = zelto::ParseJsonDocumentText(text);
    if (!parsed.ok) throw DocumentTextError(parsed.error);
    json document = std::move(parsed.value);
    DropNullMembers(document);
    if (zelto::IsAssemblyDocument(document) && !document.contains("partList")) {
        ZLOG_ERROR("[part] 输入是装配文档 —— 零件驱动只建零件，装配走导出请求的装配导出，拒收");
        return PRO_TK_BAD_ARGUMENT;
    }
    return ExportRequestPart(templatePath, targetPath, std::move(document));
}
