// The "rib" builder: a profile rib from named geometries of an earlier sketch, in a section of its own on the
// sketch's plane with the walls its line ends touch projected as references; created incomplete, redefined
// with its section, then with its material side, and read back.
#include "brimlet/profile/rib.h"

#include <array>
#include <cmath>
#include <set>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/section_tree.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/profile/extrude_lookup.h"
#include "brimlet/refs/datum.h"
#include "brimlet/sketch/sketch_dump.h"
#include "brimlet/sketch/sketch_section.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

using nlohmann::json;

namespace zelto {

namespace {

void PushRibWarning(const std::string& label, const std::string& text) { PushFeatureWarning(label, "rib(筋)", text); }

// Carries the query and the running answer through the toolkit's untyped pointer. surfaceId and
// best are written together, so best is the distance of surfaceId; an id still at -1 after the
// visit means that no face held the point.
struct RibSurfaceSearch {
    ProSolid solid = nullptr;
    double point[3] = {0, 0, 0};
    int surfaceId = -1;
    double best = 1e30;
};

// Keeps the nearest face on which the probe point lies. The rejections return PRO_TK_NO_ERROR too,
// because another status would end the visit before the remaining faces were seen. A surface the
// point cannot be evaluated on counts as a miss, not as an error.
ProError RibSurfaceAtPointVisit(ProSurface surface, ProError, ProAppData data) {
    auto* probe = static_cast<RibSurfaceSearch*>(data);
    ProUvParam uv;
    if (ProSurfaceParamEval(probe->solid, surface, probe->point, uv) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    Pro3dPnt p;
    if (ProSurfaceXyzdataEval(surface, uv, p, nullptr, nullptr, nullptr) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    const double d = std::sqrt((p[0] - probe->point[0]) * (p[0] - probe->point[0]) +
                               (p[1] - probe->point[1]) * (p[1] - probe->point[1]) +
                               (p[2] - probe->point[2]) * (p[2] - probe->point[2]));
    // The point has to lie within 1e-4 model units of the surface and beat the best so far; on
    // equal distance the face visited first stays. Writing the second test as a negated less-than
    // also drops a distance that is not a number.
    if (d > 1e-4 || !(d < probe->best)) return PRO_TK_NO_ERROR;
    ProGeomitemdata* data2 = nullptr;
    if (ProSurfaceDataGet(surface, &data2) == PRO_TK_NO_ERROR && data2 && data2->p_surface_data) {
        const ProSurfacedata& sd = *data2->p_surface_data;
        // The evaluation works on the underlying surface, which can run on past the face, so the
        // parameters are also held to the face's own range. The margin is a millionth of the span
        // with a floor of 1e-6: a span of 200 gives 2e-4, while a span of 0.5 would give 5e-7 and
        // is raised to 1e-6.
        const double du = std::max(std::fabs(sd.uv_max[0] - sd.uv_min[0]) * 1e-6, 1e-6);
        const double dv = std::max(std::fabs(sd.uv_max[1] - sd.uv_min[1]) * 1e-6, 1e-6);
        const bool inside =
            uv[0] >= std::min(sd.uv_min[0], sd.uv_max[0]) - du && uv[0] <= std::max(sd.uv_min[0], sd.uv_max[0]) + du &&
            uv[1] >= std::min(sd.uv_min[1], sd.uv_max[1]) - dv && uv[1] <= std::max(sd.uv_min[1], sd.uv_max[1]) + dv;
        ProGeomitemdataFree(&data2);
        if (!inside) return PRO_TK_NO_ERROR;
    } else if (data2) {
        // Data without surface content still has to be released. No range test is possible then,
        // and the face is accepted on distance alone.
        ProGeomitemdataFree(&data2);
    }
    int id = -1;
    if (ProSurfaceIdGet(surface, &id) == PRO_TK_NO_ERROR) {
        probe->surfaceId = id;
        probe->best = d;
    }
    return PRO_TK_NO_ERROR;
}

// Sets a root element's value, adding the element when it is absent; the status of the set or the add.
ProError SetRootValue(ProElement tree, int elemId, bool isDouble, int i, double d) {
    ProElement e = nullptr;
    // isDouble picks which of i and d counts; the other is ignored. An element the tree already
    // holds is changed in place, and an add is tried only when the lookup fails.
    if (ElementAtPath(tree, {elemId}, &e) == PRO_TK_NO_ERROR)
        return isDouble ? ProElementDoubleSet(e, d) : ProElementIntegerSet(e, i);
    ProError st = PRO_TK_NO_ERROR;
    if (isDouble) AddCheckedDouble(tree, elemId, d, &st);
    else AddCheckedInt(tree, elemId, i, &st);
    return st;
}

}  // namespace

double JsonNumberOr(const json& object, const char* key, double dflt) {
    if (!object.is_object()) return dflt;
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : dflt;
}

namespace {

// What one rib node works with from its reading to its read-back.
struct RibRun {
    // Members are initialised in declaration order, so label can read id and name; declared ahead
    // of them it would read strings not yet built. node is held by reference, so a run must not
    // outlive the node it was made from.
    RibRun(const json& n, ProMdl* p)
        : node(n),
          partPtr(p),
          part(p ? *p : nullptr),
          id(JsonGetStringOr(n, "id", "?")),
          name(JsonGetStringOr(n, "name", "")),
          label(name.empty() ? id : name) {}

    const json& node;
    ProMdl* partPtr;
    ProMdl part;
    std::string id, name, label;
    std::vector<std::string> ids;  // the named geometries, all of one sketch
    json* owner = nullptr;         // that sketch in the live document
    std::string sketchId;
    double thickness = 0;
    json profile;  // the sketch cut down to the named geometries
    json matrix;   // its placement, in millimetres
    HeldSelection modelSel;
    HeldElement heldRoot;
    HeldArray<int> options;
    ProFeature feature{};

    // The tree, the model's selection and the options go as soon as the rib is given up or built.
    void Stop() {
        heldRoot.reset();
        modelSel.reset();
    }
    // Also drops the options array, which exists only from the create step on; the give-ups in
    // CreateIncompleteRib that come before it call Stop alone.
    void StopAll() {
        options.reset();
        Stop();
    }
    // Once the incomplete feature exists a rib that is given up is taken out again: an unfinished rib holds no
    // geometry.
    void GiveUp() {
        // Needs the id of a created feature, so it may be called only after CreateIncompleteRib
        // has succeeded.
        int one[1] = {feature.id};
        ProFeatureDelete(part, one, 1, nullptr, 0);
        StopAll();
    }
};

// The forms a profile rib cannot take are refused. False when refused.
bool AcceptRibForm(const RibRun& run) {
    const json& node = run.node;
    const std::string& id = run.id;
    const std::string& label = run.label;
    const std::string ribType = JsonGetStringOr(node, "ribType", "");
    if (ribType != "parallel") {
        PushRibWarning(
            label,
            StringPrintf(
                "ribType=\"%s\" —— Creo 6 的 PRO_FEAT_RIB 只有一种形态（ProRib: PRO_E_FEATURE_FORM 唯一取值 PRO_EXTRUDE，即轮廓筋），ProFeatType "
                "全表里没有独立的轨迹筋 feat type。\"vertical\"（轨迹筋）在 Creo 6 表达不了，明确拒收（id=%s）",
                ribType.c_str(), id.c_str()));
        ZLOG_ERROR("[rib] ribType=\"%s\" 不支持 —— 放弃 id=%s", ribType.c_str(), id.c_str());
        return false;
    }
    // Only an explicit boolean false is refused. A missing extend, or one of another type, passes,
    // because the host's rib extends to the solid anyway; combined below follows the same rule.
    const json* extend = JsonFindField(node, "extend");
    if (extend && extend->is_boolean() && !extend->get<bool>()) {
        PushRibWarning(
            label,
            StringPrintf(
                "extend=false —— Creo 6 的轮廓筋（PRO_FEAT_RIB）定义上总是延伸到与已有实体相交，ProRib 的 4 个元素里没有任何延伸开关。不延伸的筋与延伸的筋体积不同，"
                "不能照建后假装满足了这条语义，明确拒收（id=%s）",
                id.c_str()));
        ZLOG_ERROR("[rib] extend=false 不支持 —— 放弃 id=%s", id.c_str());
        return false;
    }
    const json* combined = JsonFindField(node, "combined");
    if (combined && combined->is_boolean() && !combined->get<bool>()) {
        PushRibWarning(
            label,
            StringPrintf(
                "combined=false —— Creo 6 的轮廓筋总是并入目标实体成为单一实体，ProRib 没有对应的合并开关。明确拒收（id=%s）",
                id.c_str()));
        ZLOG_ERROR("[rib] combined=false 不支持 —— 放弃 id=%s", id.c_str());
        return false;
    }
    return true;
}

// The named geometries and the one sketch that holds them. False when the rib is given up.
bool ReadRibGeometries(RibRun& run) {
    const json& node = run.node;
    const std::string& id = run.id;
    const std::string& name = run.name;
    const std::string& label = run.label;
    std::vector<std::string>& ids = run.ids;
    const json* geometryIds = JsonFindField(node, "geometryIds");
    if (!geometryIds || !geometryIds->is_array() || geometryIds->empty()) {
        WarnMissingUpstreamKey("rib", id, name, "geometryIds", "（筋的轮廓取不到）");
        return false;
    }
    // Entries that are not strings are passed over, so [12, "a"] goes on with "a" alone; the node
    // is given up only when nothing is left.
    for (const json& g : *geometryIds)
        if (g.is_string()) ids.push_back(g.get<std::string>());
    if (ids.empty()) {
        PushRibWarning(label, StringPrintf("geometryIds 里没有一个是字符串 —— 放弃（id=%s）", id.c_str()));
        return false;
    }
    json*& owner = run.owner;
    std::string& sketchId = run.sketchId;
    // The first geometry fixes the owner sketch, and the later ones must point to the same sketch
    // object; the comparison is by address in the live document, not by id. sketchId is kept
    // because CutRibProfile looks up the stored copy under it.
    for (const std::string& g : ids) {
        auto it = g_v2doc.entityById.find(g);
        if (it == g_v2doc.entityById.end() || !it->second.sketch) {
            PushRibWarning(label, StringPrintf("geometryIds 里的 \"%s\" 在任何草图里都找不到 —— 放弃（id=%s）",
                                               g.c_str(), id.c_str()));
            ZLOG_ERROR("[rib] 图元 id=%s 找不到 —— 放弃 id=%s", g.c_str(), id.c_str());
            return false;
        }
        if (!owner) {
            owner = it->second.sketch;
            sketchId = JsonGetStringOr(*owner, "id", "");
        } else if (it->second.sketch != owner) {
            PushRibWarning(
                label,
                StringPrintf(
                    "geometryIds 引用了不止一张草图（至少 \"%s\" 与草图 %s 之外的另一张）—— DSL §3.15 没有说 geometryIds 可以跨草图，本版按\"同一张草图\"理解，放弃（id=%s）",
                    g.c_str(), sketchId.c_str(), id.c_str()));
            ZLOG_ERROR("[rib] geometryIds 跨草图 —— 放弃 id=%s", id.c_str());
            return false;
        }
    }
    return true;
}

// The thickness, and the note that the material side stays the host's. False when the rib is given up.
bool ReadRibThickness(RibRun& run) {
    const json& node = run.node;
    const std::string& id = run.id;
    const std::string& name = run.name;
    const std::string& label = run.label;
    double& thickness = run.thickness;
    // The negated comparison refuses zero, a negative value and a value that is not a number in
    // one test. It runs only after ReadLength has succeeded.
    if (!ReadLength(g_v2doc, node, "thickness", &thickness, id) || !(thickness > 0)) {
        WarnMissingUpstreamKey("rib", id, name, "thickness", "（筋厚度取不到或不是正数）");
        return false;
    }
    // direction feeds the warning text alone; no element is written from it. It reads as 1 unless
    // the node holds a boolean false, and a rib that gets this far carries the warning whatever
    // the value.
    const json* dirField = JsonFindField(node, "direction");
    const int direction = dirField && dirField->is_boolean() && !dirField->get<bool>() ? 0 : 1;
    PushRibWarning(
        label,
        StringPrintf(
            "direction=%d 【表达不了】：Creo 轮廓筋的 PRO_E_STD_MATRLSIDE 不是方向开关。ProRib Note-6 原文 \"Default value depends on the sketch\"，"
            "实测两份判决件（synth_rib_corner / synth_rib_twowall）各跑两侧共四次闭环：Creo 默认侧都建成 ACTIVE 且体积与手算值逐位相同，强写另一侧（PRO_RIB_SEC_SIDE_ONE）"
            "两次都是 UNREGENERATED、筋贡献 0 —— 那不是镜像几何而是建不出来。本实现保留 Creo 默认侧，direction 字段【被忽略】，不按它翻转（id=%s）",
            direction, id.c_str()));
    return true;
}

// The profile sketch: the sketch as the driver reached it, cut down to the named geometries.
void CutRibProfile(RibRun& run) {
    const std::string& id = run.id;
    const std::string& sketchId = run.sketchId;
    const std::vector<std::string>& ids = run.ids;
    json source;
    // The stored copy comes first because a feature that consumed the sketch earlier may have
    // mapped the live document's 2D coordinates in place, and line ends computed from those could
    // miss the walls. The live sketch is the fallback.
    auto stored = featureDataMap.find(sketchId);
    if (stored != featureDataMap.end() && stored->second.contains("geometries")) {
        source = stored->second;
    } else {
        ZLOG_WARN(
            "[rib] featureDataMap 里没有草图 %s 的原始副本 —— 退回活文档，若该草图已被别的特征消费过，二维坐标可能已被就地映射（id=%s）",
            sketchId.c_str(), id.c_str());
        source = *run.owner;
    }
    json& profile = run.profile;
    // Copying the whole sketch keeps its matrix and other members; only the geometries are then
    // replaced. The kept entities stay in sketch order: with a, b, c in the sketch and ids [c, a]
    // the profile holds a, c, and an id named twice yields one entity. The array is written even
    // when empty, since RibLineEnds walks it without a check.
    profile = source;
    const std::set<std::string> wanted(ids.begin(), ids.end());
    json kept = json::array();
    if (source.contains("geometries") && source["geometries"].is_array())
        for (const json& g : source["geometries"])
            if (g.is_object() && wanted.count(JsonGetStringOr(g, "id", ""))) kept.push_back(g);
    profile["geometries"] = kept;
}

// The incomplete feature on the sketch's plane. False when the rib is given up.
bool CreateIncompleteRib(RibRun& run) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    const std::string& sketchId = run.sketchId;
    const json& profile = run.profile;
    ProMdl part = run.part;
    ProMdl* partPtr = run.partPtr;
    ProFeature& feature = run.feature;
    const double thickness = run.thickness;
    ProModelitem modelItem{};
    ProSelection rawModelSel = nullptr;
    if (ProMdlToModelitem(part, &modelItem) != PRO_TK_NO_ERROR ||
        ProSelectionAlloc(nullptr, &modelItem, &rawModelSel) != PRO_TK_NO_ERROR)
        return false;
    run.modelSel.reset(rawModelSel);
    run.heldRoot = NewFeatureTree();
    if (!run.heldRoot) return false;
    ProElement root = run.heldRoot.get();
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_RIB);
    AddCheckedInt(root, PRO_E_FEATURE_FORM, 1);
    ProElement profileEl = AddCheckedCompound(root, PRO_E_RIB_PROFILE);
    ProElement sectionEl = AddCheckedCompound(profileEl, PRO_E_STD_SECTION);
    AddCheckedInt(sectionEl, PRO_E_STD_SEC_METHOD, 0);
    run.matrix = SketchMatrixToMm(profile.is_object() && profile.contains("matrix") ? profile["matrix"] : json());
    const json& matrix = run.matrix;
    ProName planeName{};
    // A failure here is only logged. planeName starts zeroed, and the lookup by name that follows
    // decides whether the rib goes on, so the warning and the give-up sit in one place.
    if (!GetPlaneNameFromMatrix(partPtr, matrix, sketchId, planeName))
        ZLOG_ERROR("[rib] 草图 %s 的 matrix 不可用，建不出草绘平面 id=%s", sketchId.c_str(), id.c_str());
    ProModelitem plane{};
    const ProError found = ProModelitemByNameInit(part, PRO_SURFACE, planeName, &plane);
    if (found != PRO_TK_NO_ERROR) {
        PushRibWarning(label, StringPrintf("找不到草绘平面（草图 %s 的 matrix 建面失败）—— 放弃（id=%s）",
                                           sketchId.c_str(), id.c_str()));
        ZLOG_ERROR("[rib] 找不到草绘平面 id=%s status=%d —— 放弃", id.c_str(), found);
        run.Stop();
        return false;
    }
    AddSectionSetupPlane(sectionEl, plane, 3);
    AddCheckedDouble(root, PRO_E_RIB_THICKNESS, thickness);
    AddCheckedInt(root, PRO_E_RIB_SIDE_OPTS, 1);
    if (ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(run.options.out())) != PRO_TK_NO_ERROR ||
        !run.options.get()) {
        run.Stop();
        return false;
    }
    // The section element carries no drawn section yet, so the host has to be told to accept an
    // unfinished feature. Only once the feature exists can its tree be extracted with a section of
    // its own, which OpenRibSection then takes.
    run.options.get()[0] = PRO_FEAT_CR_INCOMPLETE_FEAT;
    ProErrorlist errors{};
    const ProError created =
        ProFeatureWithoptionsCreate(run.modelSel.get(), root, run.options.get(), 0x80, &feature, &errors);
    ZLOG_INFO("[rib] 不完整特征创建 status=%d id=%s", created, id.c_str());
    DumpFeatureErrorList(errors, "rib/incomplete", id);
    if (created != PRO_TK_NO_ERROR) {
        PushRibWarning(
            label, StringPrintf("不完整筋特征创建失败 status=%d —— 模型不会有这条筋（id=%s）", created, id.c_str()));
        run.StopAll();
        return false;
    }
    return true;
}

// The rib's own section in the extracted tree. False when the rib is given up (and the rib taken out).
bool OpenRibSection(RibRun& run, ProElement* treeOut, ProSection* sectionOut) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    ProFeature& feature = run.feature;
    ProElement tree = nullptr;
    // The section is reached through the extracted tree. The tree is therefore handed out with it
    // and stays allocated while FillRibSection draws; RedefineRibWithSection frees it, and the
    // section must not be used after that.
    ProError st = ProFeatureElemtreeExtract(&feature, nullptr, 0, &tree);
    if (st != PRO_TK_NO_ERROR || !tree) {
        ZLOG_ERROR("[rib] 抽取元素树失败 id=%s status=%d —— 放弃", id.c_str(), st);
        PushFeatureWarning(label, "rib(筋)",
                           StringPrintf("[rib] 抽取元素树失败 id=%s status=%d —— 放弃", id.c_str(), st),
                           kFailedWarning);
        run.GiveUp();
        return false;
    }
    const OwnSectionLookup own = FindOwnSection(tree, {PRO_E_RIB_PROFILE, PRO_E_STD_SECTION, PRO_E_SKETCHER});
    st = own.status();
    if (!own.found()) {
        PushRibWarning(label, StringPrintf("取不到筋自己的 ProSection status=%d —— 放弃（id=%s）", st, id.c_str()));
        ZLOG_ERROR("[rib] 取不到自有 ProSection id=%s status=%d", id.c_str(), st);
        ProFeatureElemtreeFree(&feature, tree);
        run.GiveUp();
        return false;
    }
    ProSection section = own.section;
    *treeOut = tree;
    *sectionOut = section;
    return true;
}

// Line ends in model space; bound sketch coordinates are in model units already.
std::vector<std::array<double, 3>> RibLineEnds(const RibRun& run) {
    const std::string& id = run.id;
    const json& matrix = run.matrix;
    const json& profile = run.profile;
    double X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, O[3] = {0, 0, 0};
    // Entries 0 to 2 are the sketch's x direction, 4 to 6 its y direction and 12 to 14 its origin;
    // the third direction is not needed for points in the plane. A short or missing matrix leaves
    // the identity frame.
    if (matrix.is_array() && matrix.size() >= 16)
        for (int k = 0; k < 3; ++k) {
            // Wrapping an entry in a one-member object lets JsonNumberOr apply its number check,
            // so an entry that is not a number keeps the identity value.
            X[k] = JsonNumberOr(json{{"v", matrix[k]}}, "v", X[k]);
            Y[k] = JsonNumberOr(json{{"v", matrix[4 + k]}}, "v", Y[k]);
            O[k] = JsonNumberOr(json{{"v", matrix[12 + k]}}, "v", O[k]);
        }
    std::vector<std::array<double, 3>> ends;
    for (const json& g : profile["geometries"]) {
        if (JsonGetStringOr(g, "type", "") != "line") continue;
        for (const char* k : {"1", "2"}) {
            const double x = JsonNumberOr(g, (std::string("x") + k).c_str(), 0),
                         y = JsonNumberOr(g, (std::string("y") + k).c_str(), 0);
            std::array<double, 3> p;
            // With X = (1,0,0), Y = (0,0,1) and O = (0,10,0), the sketch point (5,3) becomes (0+5,
            // 10, 0+3) = (5,10,3).
            for (int c = 0; c < 3; ++c) p[c] = O[c] + x * X[c] + y * Y[c];
            ZLOG_INFO("[rib] 轮廓端点[%zu] 世界坐标 (%.4f,%.4f,%.4f) id=%s", ends.size(), p[0], p[1], p[2], id.c_str());
            ends.push_back(p);
        }
    }
    return ends;
}

// The section's entities, and the walls the line ends touch projected into it as references.
void FillRibSection(RibRun& run, ProSection section, const std::vector<std::array<double, 3>>& ends) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    ProMdl part = run.part;
    json& profile = run.profile;
    const std::vector<std::string>& ids = run.ids;
    // The intent manager is off while entities and references go in and on again below. Nothing
    // between the two calls returns; a new early exit here would have to restore the mode first.
    ProSectionIntentManagerModeSet(section, PRO_B_FALSE);
    bool frameApplied = false;
    const int filled = FillSection(section, profile, id, nullptr, &frameApplied, nullptr, nullptr, false);
    ZLOG_INFO("[rib] 填充筋截面图元 status=%d 图元数=%zu id=%s", filled, ids.size(), id.c_str());
    int projected = 0, missed = 0;
    std::set<int> done;
    for (const auto& p : ends) {
        RibSurfaceSearch probe;
        probe.solid = part;
        for (int c = 0; c < 3; ++c) probe.point[c] = p[c];
        ProSolidSurfaceVisit(part, RibSurfaceAtPointVisit, nullptr, &probe);
        // A miss does not stop the rib. A profile of two lines has four ends; with the outer two
        // on different walls and the shared corner in the air, the corner is probed twice and the
        // log shows 2 projected and 2 missed.
        if (probe.surfaceId <= 0) {
            ++missed;
            ZLOG_WARN("[rib] 端点 (%.4f,%.4f,%.4f) 不落在任何实体面上 —— 这一端没有参考可依附 id=%s", p[0], p[1], p[2],
                      id.c_str());
            continue;
        }
        // Two ends on one wall need one reference. Only a face whose projection succeeded enters
        // done, so after a failure another end on the same face tries again.
        if (done.count(probe.surfaceId)) continue;
        ProModelitem face{};
        ProSelection rawSel = nullptr;
        if (ProModelitemInit(part, probe.surfaceId, PRO_SURFACE, &face) != PRO_TK_NO_ERROR ||
            ProSelectionAlloc(nullptr, &face, &rawSel) != PRO_TK_NO_ERROR)
            continue;
        HeldSelection sel(rawSel);
        int refEnt = -1;
        const ProError pst = ProSectionEntityFromProjection(section, sel.get(), &refEnt);
        sel.reset();
        ZLOG_INFO("[rib] 端点 (%.4f,%.4f,%.4f) -> 面 srfId=%d 投影进截面 status=%d refEntId=%d id=%s", p[0], p[1], p[2],
                  probe.surfaceId, pst, refEnt, id.c_str());
        if (pst == PRO_TK_NO_ERROR) {
            done.insert(probe.surfaceId);
            ++projected;
        } else {
            ++missed;
        }
    }
    ZLOG_INFO("[rib] 草绘参考：投影成功 %d 张面、未成 %d 处 id=%s", projected, missed, id.c_str());
    ProSectionIntentManagerModeSet(section, PRO_B_TRUE);
    // A failed fill is reported only after the references have been tried and the mode is
    // restored, and the redefinitions still follow.
    if (filled != 0)
        PushRibWarning(label,
                       StringPrintf("填充筋截面失败 status=%d —— 这条筋不会有正确的轮廓（id=%s）", filled, id.c_str()));
}

// The first redefinition puts the section in (the tree is freed). False when the rib is given up.
bool RedefineRibWithSection(RibRun& run, ProElement tree) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    const double thickness = run.thickness;
    ProFeature& feature = run.feature;
    // The write sits in the arguments of the log call: taking out the log line would take out the
    // write as well. The same holds for RIB_SIDE_OPTS below. Both values are put on the extracted
    // tree again, and added if it lacks them.
    ZLOG_INFO("[rib] %s 回写 extracted status=%d value=%.6f id=%s", "RIB_THICKNESS",
              SetRootValue(tree, PRO_E_RIB_THICKNESS, true, 0, thickness), thickness, id.c_str());
    ZLOG_INFO("[rib] %s 回写 extracted status=%d value=%d id=%s", "RIB_SIDE_OPTS",
              SetRootValue(tree, PRO_E_RIB_SIDE_OPTS, false, 1, 0), 1, id.c_str());
    // From here on the feature is to be complete, so the incomplete flag is replaced in the same
    // one-entry array; the second redefinition reuses it as it stands.
    run.options.get()[0] = PRO_FEAT_CR_NO_OPTS;
    ProErrorlist errors1{};
    const ProError st = ProFeatureWithoptionsRedefine(nullptr, &feature, tree, run.options.get(), 0x80, &errors1);
    ZLOG_INFO("[rib] 第一遍重定义（落截面）status=%d id=%s", st, id.c_str());
    DumpFeatureErrorList(errors1, "rib/redefine1", id);
    ProFeatureElemtreeFree(&feature, tree);
    if (st != PRO_TK_NO_ERROR) {
        PushRibWarning(label, StringPrintf("第一遍重定义（落截面）失败 status=%d —— 特征留在树里但没有几何（id=%s）",
                                           st, id.c_str()));
        run.GiveUp();
        return false;
    }
    return true;
}

// The second redefinition puts the material side in; finalSide receives the side the tree held. False when the
// rib is given up.
bool RedefineRibWithSide(RibRun& run, int* finalSideOut) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    ProFeature& feature = run.feature;
    // A fresh extraction is needed because the first tree is freed, and because the host's default
    // side depends on the sketch, which has only been in the feature since the first redefinition.
    ProElement tree = nullptr;
    ProError st = ProFeatureElemtreeExtract(&feature, nullptr, 0, &tree);
    if (st != PRO_TK_NO_ERROR || !tree) {
        PushRibWarning(
            label, StringPrintf("第二遍抽树失败 status=%d —— 材料侧写不进去，这条筋再生不了（id=%s）", st, id.c_str()));
        run.GiveUp();
        return false;
    }
    int defaultSide = -1, finalSide = -1;
    const char* mode = "只读不写(保留Creo默认侧)";
    ProElement sideEl = nullptr;
    ProError sideSt = ElementAtPath(tree, {PRO_E_RIB_PROFILE, PRO_E_STD_MATRLSIDE}, &sideEl);
    if (sideSt == PRO_TK_NO_ERROR) {
        ProElementIntegerGet(sideEl, nullptr, &defaultSide);
        finalSide = defaultSide;
    } else {
        ProElement profile2 = nullptr;
        if (ElementAtPath(tree, {PRO_E_RIB_PROFILE}, &profile2) == PRO_TK_NO_ERROR) {
            // A side already in the tree is kept; 2 is added only when the element is absent. So a
            // tree holding 1 goes on with finalSide 1, one without the element with 2, and one
            // without even the profile compound with -1.
            sideSt = AddCheckedInt(profile2, PRO_E_STD_MATRLSIDE, 2) ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
            mode = "Add(树里原本没有，补 SIDE_TWO)";
            finalSide = 2;
        }
    }
    ZLOG_INFO("[rib] STD_MATRLSIDE 第二遍处理 status=%d 方式=%s Creo默认值=%d 最终用=%d id=%s", sideSt, mode,
              defaultSide, finalSide, id.c_str());
    ProErrorlist errors2{};
    st = ProFeatureWithoptionsRedefine(nullptr, &feature, tree, run.options.get(), 0x80, &errors2);
    ZLOG_INFO("[rib] 第二遍重定义（落材料侧）status=%d id=%s", st, id.c_str());
    DumpFeatureErrorList(errors2, "rib/redefine2", id);
    ProFeatureElemtreeFree(&feature, tree);
    if (st != PRO_TK_NO_ERROR) {
        PushRibWarning(label, StringPrintf("第二遍重定义（落材料侧）失败 status=%d —— 特征留在树里但没有几何（id=%s）",
                                           st, id.c_str()));
        run.GiveUp();
        return false;
    }
    *finalSideOut = finalSide;
    return true;
}

// The rib registered and named, its side and status read back; a rib that did not regenerate is deleted.
void ReadBackRib(RibRun& run, int finalSide) {
    const std::string& id = run.id;
    const std::string& label = run.label;
    ProMdl part = run.part;
    ProFeature& feature = run.feature;
    // Registered before the checks; the branch for a rib that did not regenerate takes the entry
    // out again, so later nodes cannot find a deleted feature under this id.
    featureMap[id] = feature.id;
    ProName proName;
    if (ToProNameOrEmpty(label, proName, "rib")) ProModelitemNameSet(&feature, proName);
    int readBack = -1;
    ProElement tree = nullptr;
    if (ProFeatureElemtreeExtract(&feature, nullptr, 0, &tree) == PRO_TK_NO_ERROR && tree) {
        ProElement e = nullptr;
        // -1 stands for a side that could not be read. It matches finalSide only if that is -1
        // too, so otherwise an unreadable side raises the mismatch warning below, which leaves the
        // rib in place.
        if (ElementAtPath(tree, {PRO_E_RIB_PROFILE, PRO_E_STD_MATRLSIDE}, &e) == PRO_TK_NO_ERROR &&
            ProElementIntegerGet(e, nullptr, &readBack) != PRO_TK_NO_ERROR)
            readBack = -1;
        ProFeatureElemtreeFree(&feature, tree);
    }
    int status = -1;
    const ProError statusSt = ProFeatureStatusGet(&feature, &status);
    ZLOG_INFO(
        "[rib][回读] MATRLSIDE=%d（落地前树里是 %d）StatusGet=%d status=%d（0=ACTIVE 6=UNREGENERATED）featId=%d id=%s",
        readBack, finalSide, statusSt, status, feature.id, id.c_str());
    if (readBack != finalSide)
        PushRibWarning(
            label,
            StringPrintf(
                "PRO_E_STD_MATRLSIDE 落地前树里是 %d、读回来 %d —— 第二遍重定义改变了这个值，与 ProRib Note-6 的顺序约定不符，值得查（id=%s）",
                finalSide, readBack, id.c_str()));
    // The rib is removed only on a status that was read and is not active. When the status itself
    // cannot be read, the rib stays registered.
    if (statusSt == PRO_TK_NO_ERROR && status != PRO_FEAT_ACTIVE) {
        const int del = DeleteFeatureById(part, feature.id);
        featureMap.erase(id);
        featureNameMap.erase(id);
        ZLOG_ERROR(
            "[rib] 筋建出来了但 ProFeatStatus=%d（0=ACTIVE 6=UNREGENERATED）—— 不产生几何，死特征已删除（featId=%d delete=%d）name=%s id=%s",
            status, feature.id, del, label.c_str(), id.c_str());
        PushRibWarning(
            label,
            StringPrintf(
                "筋特征建出来了但 ProFeatStatus=%d（6=UNREGENERATED）—— 这条筋不贡献任何几何，体积会少一块；死特征已删除（featId=%d delete=%d id=%s）",
                status, feature.id, del, id.c_str()));
        return;
    }
    ZLOG_INFO("[rib] 筋建成 name=%s featId=%d id=%s", label.c_str(), feature.id, id.c_str());
}

}  // namespace

// The steps run in a fixed order: the reading steps do not touch the part, CreateIncompleteRib
// puts the feature in, and from there on a failing step deletes it again through GiveUp before it
// returns false.
void BuildRib(const json& node, ProMdl* partPtr) {
    RibRun run(node, partPtr);
    if (!AcceptRibForm(run) || !ReadRibGeometries(run) || !ReadRibThickness(run)) return;
    CutRibProfile(run);
    if (!CreateIncompleteRib(run)) return;
    ProElement tree = nullptr;
    ProSection section = nullptr;
    if (!OpenRibSection(run, &tree, &section)) return;
    // RibLineEnds runs as an argument, so the ends are taken from the profile before FillSection
    // is handed the same object.
    FillRibSection(run, section, RibLineEnds(run));
    if (!RedefineRibWithSection(run, tree)) return;
    int finalSide = -1;
    if (!RedefineRibWithSide(run, &finalSide)) return;
    run.StopAll();
    ReadBackRib(run, finalSide);
}

}  // namespace zelto
