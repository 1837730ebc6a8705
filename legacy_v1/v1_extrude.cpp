// The v1 extrude builder: a protrusion or cut grown along the normal of a sketch built earlier, with blind,
// through-all or one symmetric depth; and the inference of a symmetric depth from later references.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_util.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_elements.h"
#include "legacy_v1/v1_extrude.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "legacy_v1/v1_number.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

double Length3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A reference of a later node to an extrude's edge or plane face: the node it is written in and its points
// (an edge's centre, start and end; a plane face's location), in the order written.
struct V1TopoReference {
    std::string nodeId;
    std::vector<std::array<double, 3>> points;
};

// The topology references of the part's nodes by the feature they name, read once for the nodes' loop: an
// object with a text "featureId" and "topoType" is a reference of that feature, and what it holds is read for
// the other features (a reference inside one of the same feature is the outer one's own).
struct V1TopoReferenceIndex {
    const nlohmann::json* sequences = nullptr;
    std::unordered_map<std::string, std::vector<V1TopoReference>> byFeature;
};

V1TopoReferenceIndex& V1TopoReferenceStore() {
    static V1TopoReferenceIndex index;
    return index;
}

void V1AddTopoPoint(const nlohmann::json& reference, const char* key, V1TopoReference& out) {
    const auto it = reference.find(key);
    std::array<double, 3> p;
    if (it != reference.end() && V1ReadPointXyz(*it, p.data())) out.points.push_back(p);
}

void V1IndexTopoReferences(const nlohmann::json& value, const std::string& nodeId,
                           std::vector<const std::string*>& within, V1TopoReferenceIndex& index) {
    if (value.is_array()) {
        for (const nlohmann::json& element : value) V1IndexTopoReferences(element, nodeId, within, index);
        return;
    }
    if (!value.is_object()) return;
    const auto feature = value.find("featureId");
    const auto topo = value.find("topoType");
    const std::string* named = nullptr;
    if (feature != value.end() && feature->is_string() && topo != value.end() && topo->is_string()) {
        named = feature->get_ptr<const std::string*>();
        bool inner = false;
        for (const std::string* outer : within) inner = inner || *outer == *named;
        if (!inner) {
            V1TopoReference reference{nodeId, {}};
            const std::string& kind = *topo->get_ptr<const std::string*>();
            if (kind == "edge") {
                for (const char* key : {"edgeCenter", "start", "end"}) V1AddTopoPoint(value, key, reference);
            } else if (kind == "face") {
                const auto type = value.find("type");
                if (type != value.end() && type->is_string() && type->get<std::string>() == "plane")
                    V1AddTopoPoint(value, "loc", reference);
            }
            index.byFeature[*named].push_back(std::move(reference));
        }
        within.push_back(named);
    }
    for (const auto& member : value.items()) V1IndexTopoReferences(member.value(), nodeId, within, index);
    if (named) within.pop_back();
}

// The index of the nodes' loop's document, read at its first use.
const V1TopoReferenceIndex& V1TopoReferencesOf(const nlohmann::json& sequences) {
    V1TopoReferenceIndex& index = V1TopoReferenceStore();
    if (index.sequences == &sequences) return index;
    index.byFeature.clear();
    index.sequences = &sequences;
    std::vector<const std::string*> within;
    for (const nlohmann::json& node : sequences)
        V1IndexTopoReferences(node, zelto::JsonGetStringOr(node, "id", ""), within, index);
    return index;
}

// Appends the axial offset of a point of a later node's reference to the extrude.
void V1AddTopoPointOffset(const std::array<double, 3>& p, const double origin[3], const double normal[3],
                          std::vector<double>& offsets) {
    offsets.push_back((p[0] - origin[0]) * normal[0] + (p[1] - origin[1]) * normal[1] + (p[2] - origin[2]) * normal[2]);
}

// The axial offsets of the points of every reference to the extrude in the other nodes of the sequences, in the
// nodes' order, from their index.
void V1CollectTopoRefOffsets(const nlohmann::json& sequences, const std::string& extrudeId, const double origin[3],
                             const double normal[3], std::vector<double>& offsets) {
    const V1TopoReferenceIndex& references = V1TopoReferencesOf(sequences);
    const auto named = references.byFeature.find(extrudeId);
    if (named == references.byFeature.end()) return;
    for (const V1TopoReference& reference : named->second) {
        if (reference.nodeId == extrudeId) continue;
        for (const std::array<double, 3>& p : reference.points) V1AddTopoPointOffset(p, origin, normal, offsets);
    }
}

}  // namespace

void V1ForgetTopoReferences() {
    V1TopoReferenceIndex& index = V1TopoReferenceStore();
    index.sequences = nullptr;
    index.byFeature.clear();
}

bool V1ReadPointXyz(const nlohmann::json& value, double out[3]) {
    if (!value.is_object()) return false;
    const char* keys[3] = {"x", "y", "z"};
    double p[3];
    for (int k = 0; k < 3; ++k) {
        const auto it = value.find(keys[k]);
        if (it == value.end() || !it->is_number()) return false;
        p[k] = it->get<double>();
    }
    std::copy(p, p + 3, out);
    return true;
}

bool V1InferSymmetricExtrude(const nlohmann::json& node, const std::string& sketchId, double n1, double n2,
                             bool contrary, std::string& reason) {
    const auto type = node.find("extrudeType");
    if (type != node.end() && type->is_string()) {
        reason = "文档显式 extrudeType=" + type->get<std::string>();
        return type->get<std::string>() == "symmetry";
    }
    if (n1 <= 0 || n2 != 0) {
        reason = "双侧或 n1<=0，不适用";
        return false;
    }
    if (!g_v1CurrentSequences || !g_v1CurrentSequences->is_array()) {
        reason = "拿不到整份文档";
        return false;
    }
    const auto sketch = g_v1NodesById.find(sketchId);
    if (sketch == g_v1NodesById.end() || !sketch->second.contains("matrix") || !sketch->second["matrix"].is_array() ||
        sketch->second["matrix"].size() < 15) {
        reason = "取不到草图矩阵";
        return false;
    }
    const nlohmann::json& m = sketch->second["matrix"];
    double normal[3] = {m.at(8).get<double>(), m.at(9).get<double>(), m.at(10).get<double>()};
    const double origin[3] = {m.at(12).get<double>(), m.at(13).get<double>(), m.at(14).get<double>()};
    const double length = Length3(normal);
    if (length < 1e-12) {
        reason = "草图法向为零";
        return false;
    }
    for (double& c : normal) c /= length;
    const std::string ownId = node.value("id", std::string());
    std::vector<double> offsets;
    V1CollectTopoRefOffsets(*g_v1CurrentSequences, ownId, origin, normal, offsets);
    if (offsets.empty()) {
        reason = "后续节点没有引用本特征的棱/平面，照字面单侧";
        return false;
    }
    const double tol = std::max(n1, 1.0) * 1e-6;
    const double lo = contrary ? -n1 : 0, hi = contrary ? 0 : n1;
    int outsideLiteral = 0, outsideSymmetric = 0;
    for (double t : offsets) {
        if (t < lo - tol || t > hi + tol) ++outsideLiteral;
        if (t < -n1 / 2 - tol || t > n1 / 2 + tol) ++outsideSymmetric;
    }
    char text[512];
    std::snprintf(
        text, sizeof(text),
        "引用本特征的拓扑点 %d 个，轴向 t 在 [%.6g, %.6g]；字面单侧跨度 [%.6g, %.6g] 外 %d 个，对称跨度 [%.6g, %.6g] 外 %d 个",
        static_cast<int>(offsets.size()), *std::min_element(offsets.begin(), offsets.end()),
        *std::max_element(offsets.begin(), offsets.end()), lo, hi, outsideLiteral, -n1 / 2, n1 / 2, outsideSymmetric);
    reason = text;
    return outsideLiteral >= 1 && outsideSymmetric == 0;
}

namespace {

// What one v1 extrude works with, from its reading to its feature.
struct V1ExtrudeRun {
    V1ExtrudeRun(nlohmann::json& n, ProMdl* p) : node(n), part(p) {}

    nlohmann::json& node;
    ProMdl* part;
    std::string id, name, boolType, sketchId, sketchName;
    double n1 = 0, n2 = 0;
    bool contrary = false, cut = false;
    ProModelitem sketchItem{};
    bool symmetric = false, all1 = false, all2 = false;  // the depth's form on either side
};

// What the extrude holds on the host until it is freed, on every way out.
struct V1ExtrudeHold {
    ProSelection sketchSelection = nullptr;
    ProSelection* sections = nullptr;
    ProElement root = nullptr;
    ProSelection modelSelection = nullptr;
    int* options = nullptr;
    ~V1ExtrudeHold() {
        if (options) ProArrayFree(reinterpret_cast<ProArray*>(&options));
        if (root) ProElementFree(&root);
        if (sections) {
            if (sections[0]) ProSelectionFree(&sections[0]);
            ProArrayFree(reinterpret_cast<ProArray*>(&sections));
        }
        if (sketchSelection) ProSelectionFree(&sketchSelection);
        if (modelSelection) ProSelectionFree(&modelSelection);
    }
};

// The node's heights, material operation, side and sketch. False when it names no sketch.
bool ReadV1ExtrudeRequest(V1ExtrudeRun& run) {
    nlohmann::json& node = run.node;
    run.id = node["id"].get<std::string>();
    run.name = V1SanitiseName(node["name"].get<std::string>());
    run.n1 = V1Number(node, "n1Height");
    run.n2 = V1Number(node, "n2Height");
    run.boolType = node["boolType"].get<std::string>();
    if (node.contains("contrary") && !node["contrary"].is_null()) run.contrary = node["contrary"].get<bool>();
    if (node.contains("contrary2") && !node["contrary2"].is_null()) node["contrary2"].get<bool>();
    run.cut = run.boolType == "remove";
    const auto sketches = node.find("sketches");
    if (sketches == node.end() || !sketches->is_array() || sketches->empty()) {
        V1Log("[extrude] ★ 放弃：节点没有 sketches id=%s", run.id.c_str());
        return false;
    }
    run.sketchId = sketches->at(0).get<std::string>();
    return true;
}

// A direction against the sketch normal turns the growth side; one at an angle is noted, as v1 grows along the
// normal only.
void AlignWithDirection(V1ExtrudeRun& run) {
    const auto direction = run.node.find("direction");
    const auto sketchNode = g_v1NodesById.find(run.sketchId);
    if (direction == run.node.end() || !direction->is_object() || sketchNode == g_v1NodesById.end() ||
        !sketchNode->second.contains("matrix") || !sketchNode->second["matrix"].is_array() ||
        sketchNode->second["matrix"].size() < 11)
        return;
    const nlohmann::json& m = sketchNode->second["matrix"];
    const double n[3] = {m.at(8).get<double>(), m.at(9).get<double>(), m.at(10).get<double>()};
    const double d[3] = {direction->value("x", 0.0), direction->value("y", 0.0), direction->value("z", 0.0)};
    if (Length3(n) <= 1e-12 || Length3(d) <= 1e-12) return;
    const double c = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / (Length3(d) * Length3(n));
    if (c < -0.999999) {
        V1Log("[extrude] direction 与草图法向相反 -> 生长侧翻转，contrary %d -> %d id=%s", run.contrary ? 1 : 0,
              run.contrary ? 0 : 1, run.id.c_str());
        run.contrary = !run.contrary;
    } else if (c < 0.999999) {
        V1Log("[extrude] ★ direction 与草图法向不平行（夹角余弦 %.6f），v1 拉伸只能沿法向，按法向建 id=%s", c,
              run.id.c_str());
    }
}

// The sketch feature the extrude stands on, found by the name its node registered. False when it is not there.
bool FindV1ExtrudeSketch(V1ExtrudeRun& run) {
    const auto sketchName = g_v1SketchMap.find(run.sketchId);
    if (sketchName == g_v1SketchMap.end()) {
        V1Log("[extrude] ★ 放弃：引用的草图不在 sketchMap 里 sketchId=%s（该草图节点没建成 / 顺序颠倒）",
              run.sketchId.c_str());
        return false;
    }
    run.sketchName = sketchName->second;
    ProCharType wideSketch[PRO_NAME_SIZE] = {};
    V1ToWideName(run.sketchName, wideSketch);
    const ProError found = ProModelitemByNameInit(*run.part, PRO_FEATURE, wideSketch, &run.sketchItem);
    if (found != PRO_TK_NO_ERROR) {
        V1Log(
            "[extrude] ★ 放弃：按名字找不到草图特征 ProModelitemByNameInit=%d name=%s（名字被 ProModelitemNameSet 拒了，或含非 ASCII）",
            found, run.sketchName.c_str());
        return false;
    }
    V1Log("[extrude] id=%s name=%s bool=%s n1=%.6f n2=%.6f contrary=%d 草图=%s", run.id.c_str(), run.name.c_str(),
          run.boolType.c_str(), run.n1, run.n2, run.contrary ? 1 : 0, run.sketchName.c_str());
    return true;
}

// The depth's form: symmetric when later references say so, else the literal sides, through-all where asked (a
// second side only when it has a height).
void ChooseV1ExtrudeDepth(V1ExtrudeRun& run) {
    const nlohmann::json& node = run.node;
    const std::string& id = run.id;
    std::string reason;
    run.symmetric = V1InferSymmetricExtrude(node, run.sketchId, run.n1, run.n2, run.contrary, reason);
    V1Log("[extrude] 深度形态=%s：%s id=%s", run.symmetric ? "对称（总高 n1Height，两侧各一半）" : "照字面",
          reason.c_str(), id.c_str());
    const auto typeIt = node.find("extrudeType");
    if (run.symmetric && (typeIt == node.end() || !typeIt->is_string())) {
        if (!g_v1Report.contains("extrudeSymmetricInferred"))
            g_v1Report["extrudeSymmetricInferred"] = nlohmann::json::array();
        g_v1Report["extrudeSymmetricInferred"].push_back({{"id", id}, {"name", run.name}, {"why", reason}});
    }
    const std::string type1 = typeIt != node.end() && typeIt->is_string() ? typeIt->get<std::string>() : "";
    const auto type2It = node.find("extrudeType2");
    const std::string type2 = type2It != node.end() && type2It->is_string() ? type2It->get<std::string>() : "";
    run.all1 = !run.symmetric && type1 == "throughAll";
    run.all2 = !run.symmetric && type2 == "throughAll" && std::fabs(run.n2) > 0;
    if (run.all1 || run.all2)
        V1Log("[extrude] 显式穿透：FROM=%s TO=%s（extrudeType=%s extrudeType2=%s n1=%.6f n2=%.6f）id=%s",
              run.all1 ? "ALL" : "BLIND", run.all2 ? "ALL" : "BLIND", type1.c_str(), type2.c_str(), run.n1, run.n2,
              id.c_str());
    else if (!run.symmetric && type2 == "throughAll")
        V1Log("[extrude] 槽2 闸门：extrudeType2=throughAll 但 n2Height=0 —— 第二侧不存在，按 TO_BLIND(0) 建 id=%s",
              id.c_str());
}

// The sketch selected as the feature's one section. False when the selection cannot be made.
bool SelectV1ExtrudeSection(V1ExtrudeRun& run, V1ExtrudeHold& hold) {
    ProArray sectionArray = nullptr;
    if (ProSelectionAlloc(nullptr, &run.sketchItem, &hold.sketchSelection) != PRO_TK_NO_ERROR ||
        ProArrayAlloc(1, sizeof(ProSelection), 1, &sectionArray) != PRO_TK_NO_ERROR)
        return false;
    hold.sections = static_cast<ProSelection*>(sectionArray);
    hold.sections[0] = nullptr;
    return ProSelectionCopy(hold.sketchSelection, &hold.sections[0]) == PRO_TK_NO_ERROR;
}

// One side of the depth compound: its type and, when the side has a depth, its value. False when an element
// cannot be added.
bool AddV1DepthSide(ProElement root, ProElement depth, int sideId, int typeId, int type, int valueId, bool hasValue,
                    double value) {
    ElementValueSpec side{root, depth, sideId};
    if (AddValueElement(side) != PRO_TK_NO_ERROR) return false;
    ElementValueSpec typeSpec{root, side.parent, typeId, 1, type};
    if (AddValueElement(typeSpec) != PRO_TK_NO_ERROR) return false;
    if (!hasValue) return true;
    ElementValueSpec valueSpec{root, side.parent, valueId, 2};
    valueSpec.doubleValue = value;
    return AddValueElement(valueSpec) == PRO_TK_NO_ERROR;
}

// The extrude's element tree: type, form, material, side (turned where the host's section normal is reversed) and
// the depth on both sides. False when an element cannot be added (the direction's status is not looked at).
bool BuildV1ExtrudeTree(V1ExtrudeRun& run, V1ExtrudeHold& hold) {
    ProElementAlloc(PRO_E_FEATURE_TREE, &hold.root);
    ProElement root = hold.root;
    const bool cut = run.cut, symmetric = run.symmetric, all1 = run.all1, all2 = run.all2;
    const ElementValueSpec kindRows[] = {
        {root, root, PRO_E_FEATURE_TYPE, 1, cut ? PRO_FEAT_CUT : PRO_FEAT_PROTRUSION},
        {root, root, PRO_E_FEATURE_FORM, 1, PRO_EXTRUDE},
        {root, root, PRO_E_EXT_SURF_CUT_SOLID_TYPE, 1, PRO_FEAT_PROTRUSION},
        {root, root, PRO_E_REMOVE_MATERIAL, 1, cut ? PRO_FEAT_CUT : -1},
        {root, root, PRO_E_FEAT_FORM_IS_THIN, 1, 0},
    };
    for (ElementValueSpec row : kindRows)
        if (AddValueElement(row) != PRO_TK_NO_ERROR) return false;
    const auto flipped = g_v1SketchNormalFlipped.find(run.sketchId);
    if (flipped != g_v1SketchNormalFlipped.end() && flipped->second) {
        V1Log("[extrude] 该草图的 Creo 截面法向与 JSON 法向反向 -> 生长侧翻转，contrary %d -> %d", run.contrary ? 1 : 0,
              run.contrary ? 0 : 1);
        run.contrary = !run.contrary;
    }
    ElementValueSpec direction{root, root, PRO_E_STD_DIRECTION, 1, run.contrary ? 1 : -1};
    AddValueElement(direction);
    ElementValueSpec section{root, root, PRO_E_STD_SECTION};
    ElementValueSpec depth{root, root, PRO_E_STD_EXT_DEPTH};
    if (AddValueElement(section) != PRO_TK_NO_ERROR || AddValueElement(depth) != PRO_TK_NO_ERROR) return false;
    const int fromType = symmetric ? PRO_EXT_DEPTH_SYMMETRIC : all1 ? PRO_EXT_DEPTH_FROM_ALL : PRO_EXT_DEPTH_FROM_BLIND;
    const int toType = symmetric ? PRO_EXT_DEPTH_TO_SYMMETRIC : all2 ? PRO_EXT_DEPTH_TO_ALL : PRO_EXT_DEPTH_TO_BLIND;
    return AddV1DepthSide(root, depth.parent, PRO_E_EXT_DEPTH_FROM, PRO_E_EXT_DEPTH_FROM_TYPE, fromType,
                          PRO_E_EXT_DEPTH_FROM_VALUE, !symmetric && !all1, run.n1) &&
           AddV1DepthSide(root, depth.parent, PRO_E_EXT_DEPTH_TO, PRO_E_EXT_DEPTH_TO_TYPE, toType,
                          PRO_E_EXT_DEPTH_TO_VALUE, !all2, symmetric ? run.n1 : run.n2);
}

// The feature created on its section, registered and named; a failure is logged with the host's error list.
// False when the creation could not be asked for.
bool CreateV1Extrude(V1ExtrudeRun& run, V1ExtrudeHold& hold) {
    const std::string& id = run.id;
    const std::string& name = run.name;
    hold.modelSelection = ModelSelectionOf(*run.part);
    hold.options = IntArrayOf(PRO_FEAT_CR_NO_OPTS);
    if (!hold.modelSelection || !hold.options) return false;
    ProFeature feature{};
    ProErrorlist errors{};
    const ProError created = ProFeatureSketchedWithOptionsCreate(hold.modelSelection, hold.root, hold.options,
                                                                 hold.sections, 0, &feature, &errors);
    if (created == PRO_TK_NO_ERROR) {
        V1Log("[extrude] 创建成功 featId=%d id=%s", feature.id, id.c_str());
        if (!id.empty()) g_v1FeatureMap[id] = feature.id;
        ProCharType wideName[PRO_NAME_SIZE] = {};
        V1ToWideName(name, wideName);
        const ProError renamed = ProModelitemNameSet(&feature, wideName);
        if (renamed != PRO_TK_NO_ERROR)
            V1Log("[extrude] ★ 特征改名失败 ProModelitemNameSet=%d name=%s —— 后续按名字引用它会找不到", renamed,
                  name.c_str());
    } else {
        V1Log("[extrude] ★ 创建失败 ProFeatureSketchedWithOptionsCreate=%d id=%s name=%s", created, id.c_str(),
              name.c_str());
        for (int i = 0; i < errors.error_number && i < PRO_MAX_FEATURE_ERRORS; ++i)
            V1Log("[extrude]   errorList[%d] err_item_id=%d err_item_type=%d error=%d", i,
                  errors.error_list[i].err_item_id, errors.error_list[i].err_item_type, errors.error_list[i].error);
    }
    return true;
}

}  // namespace

void V1BuildExtrude(nlohmann::json& node, ProMdl* part) {
    V1ExtrudeRun run(node, part);
    if (!ReadV1ExtrudeRequest(run)) return;
    AlignWithDirection(run);
    if (!FindV1ExtrudeSketch(run)) return;
    ChooseV1ExtrudeDepth(run);
    V1ExtrudeHold hold;
    if (!SelectV1ExtrudeSection(run, hold) || !BuildV1ExtrudeTree(run, hold) || !CreateV1Extrude(run, hold)) return;
    g_v1FeatureNameMap.emplace(run.id, run.name);
}
