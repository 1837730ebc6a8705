/*
 * Builds one Creo part from a JSON document: a template is copied and opened, each node of the
 * sequence goes to the builder its type selects, and the model is then regenerated, tidied, saved
 * and judged. The steps share global state. A node is registered by id before its builder runs,
 * the feature map afterwards tells whether its main feature exists, and the report gathers one
 * record per node. Order matters: the check after regeneration amends the records written by the
 * node loop, and the verdict reads the audit taken after saving.
 */
#include "legacy_v1/v1_part.h"

#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/control_files.h"
#include "legacy_v1/v1_audit.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_extrude.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_number.h"
#include "legacy_v1/v1_report.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"

namespace {

// One row of the table that the builder lookup and the solid test both scan, so a new node type
// needs one entry to be known to both.
struct DispatchEntry {
    const char* type;
    V1NodeBuilder builder;
    bool solid;  // its feature adds to or cuts the solid; a whole-part mirror must list every such node
};

// Compared exactly and case-sensitively, in this order; any other type takes the path of an unknown type.
const DispatchEntry kDispatch[] = {
    {"sketch", &V1BuildSketch, false},
    {"extrude", &V1BuildExtrude, true},
    {"rotate", &V1BuildRotate, true},
    {"linearArray", &V1BuildLinearArray, false},
    {"polarArray", &V1BuildPolarArray, false},
    {"fillet", &V1BuildFillet, true},
    {"chamfer", &V1BuildChamfer, true},
    {"shell", &V1BuildShell, true},
    {"hole", &V1BuildHole, true},
    {"draft", &V1BuildDraft, true},
    {"sweep", &V1BuildSweep, true},
    {"mirrorFeature", &V1BuildMirror, false},
    {"loft", &V1BuildLoft, true},
};

// Every exit of the part driver, an exception's included, puts the option back.
class DecPlacesRestore {
public:
    explicit DecPlacesRestore(const V1SavedDecPlaces& saved) : saved_(saved) {}
    ~DecPlacesRestore() { V1SetDefaultDecPlaces(saved_); }

private:
    V1SavedDecPlaces saved_;
};

// A known type answers a literal. For any other type the pointer points into scratch, so the
// caller must keep scratch alive and unchanged while it uses the label.
const char* FeatureTypeLabel(int type, std::string& scratch) {
    switch (type) {
        case PRO_FEAT_DATUM: return "基准面";
        case PRO_FEAT_DATUM_POINT: return "基准点";
        case PRO_FEAT_DATUM_AXIS: return "基准轴";
        case PRO_FEAT_CURVE: return "草图";
        case PRO_FEAT_CSYS: return "坐标系";
        default: scratch = "类型" + std::to_string(type); return scratch.c_str();
    }
}

// A missing member, one that is no array and an empty array all count as no geometry. The node
// must already be known to be an object.
bool HasEmptyGeometries(const nlohmann::json& node) {
    const auto it = node.find("geometries");
    return it == node.end() || !it->is_array() || it->empty();
}

// The length of the box diagonal: corners (0,0,0) and (3,4,12) give sqrt(9+16+144) = 13. Without
// both corners it answers 0 and *have stays false. A corner with fewer than three entries, or with
// an entry that is no number, throws from at() or get().
double DiagonalOf(const nlohmann::json& audit, bool* have) {
    *have = false;
    // The const operator[] used below requires the key to exist, so both keys are checked first.
    if (!audit.is_object() || !audit.contains("bboxMin") || !audit.contains("bboxMax")) return 0;
    const nlohmann::json& lo = audit["bboxMin"];
    const nlohmann::json& hi = audit["bboxMax"];
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = hi.at(k).get<double>() - lo.at(k).get<double>();
        sum += d * d;
    }
    *have = true;
    return std::sqrt(sum);
}

// Writes the report at once, because the driver returns right after an early failure and does not
// reach its own final write. A null code leaves "errorCode" out.
void FailEarly(const char* error, const nlohmann::json& code) {
    g_v1Report["error"] = error;
    if (!code.is_null()) g_v1Report["errorCode"] = code;
    V1WriteReport();
}

}  // namespace

// A type outside the table, such as "Boolean", gets null; BuildOneNode then logs the node and
// builds nothing for it.
V1NodeBuilder V1FindBuilder(const std::string& type) {
    for (const DispatchEntry& entry : kDispatch)
        if (type == entry.type) return entry.builder;
    return nullptr;
}

// Sketches, both arrays and mirrorFeature are false as well, so false alone does not tell a known
// type from an unknown one.
bool V1IsSolidFeatureType(const std::string& type) {
    for (const DispatchEntry& entry : kDispatch)
        if (type == entry.type) return entry.solid;
    return false;
}

// The folder part is cut off before the dot is looked for, so a dot in a folder name is not taken
// for the extension: "C:/v1.2/part" gives "part". Only the last dot counts: "a.b.prt" gives "a.b".
std::u16string V1ModelNameOfPath(const std::string& targetPath) {
    std::u16string wide = V1Utf8ToWide(targetPath);
    const std::size_t sep = wide.find_last_of(u"\\/");
    if (sep != std::u16string::npos) wide = wide.substr(sep + 1);
    const std::size_t dot = wide.rfind(u'.');
    if (dot != std::u16string::npos) wide.resize(dot);
    return wide;
}

namespace {

// The part's file copied from the template and opened in the session. Answers 0, or the request's failure code.
int OpenPartFromTemplate(const std::string& templatePath, const std::string& targetPath, ProMdl* part) {
    const std::u16string modelName = V1ModelNameOfPath(targetPath);
    // Counts UTF-16 units, not bytes, and leaves one place for the terminator. The test comes
    // before the copy, so a name that is too long leaves no file behind.
    if (modelName.size() > PRO_NAME_SIZE - 1) {
        V1Log("[part] ★ 模型名 %d 个字符，超过 Creo 上限 31：%s", static_cast<int>(modelName.size()),
              targetPath.c_str());
        FailEarly("model name longer than 31 characters (Creo limit)", -2);
        return -2;
    }
    V1MakeParentDirs(targetPath);
    if (!V1CopyFile(templatePath, targetPath)) {
        // Read before the log call, since a later system call may overwrite the thread's last
        // error.
        const unsigned long code = GetLastError();
        V1Log("[part] ★ 拷模板失败 GetLastError=%lu：%s -> %s", code, templatePath.c_str(), targetPath.c_str());
        FailEarly("copy template failed", code);
        return -1;
    }
    ProCharType widePath[PRO_MDLNAME_SIZE] = {};
    if (!V1ToWidePath(targetPath, widePath)) {
        V1Log("[part] ★ 目标路径过长或转不出宽字符（%d 字节，上限 %d 个宽字符）—— 拒绝本次请求，不写越界",
              static_cast<int>(targetPath.size()), PRO_MDLNAME_SIZE - 1);
        FailEarly("targetPath too long", nullptr);
        return -2;
    }
    const ProError opened = ProMdlnameRetrieve(widePath, PRO_MDLFILE_PART, part);
    if (opened != PRO_TK_NO_ERROR || !*part) {
        V1Log("[part] ★ 打开模板副本失败 ProMdlnameRetrieve=%d target=%s", opened, targetPath.c_str());
        FailEarly("ProMdlnameRetrieve failed", opened);
        // A good status with a null handle must still answer non-zero, because the caller takes 0
        // as success and would go on with no model.
        return opened != PRO_TK_NO_ERROR ? opened : -1;
    }
    return 0;
}

// The template's features, planes and accuracy noted before the first node. Answers its feature count.
int RecordTemplate(ProMdl part, int nodeCount) {
    // The total is the baseline for the first node's "featureDelta", so it has to be taken before
    // a builder adds anything.
    const V1FeatureCounts templateCounts = V1CountFeatures(part);
    V1Log("[part] 模板初始特征数=%d，共 %d 个节点待建", templateCounts.total, nodeCount);
    V1CollectTemplatePlanes(part);
    g_v1Report["templateFeatureCount"] = templateCounts.total;
    if (!g_v1ExpandedMirrors.empty()) g_v1Report["expandedMirrors"] = g_v1ExpandedMirrors;
    int accuracyType = 0;
    double accuracy = 0;
    if (ProSolidAccuracyGet(part, &accuracyType, &accuracy) == PRO_TK_NO_ERROR)
        V1Log("[part] 模板精度 %s %.6g", accuracyType == PRO_ACCURACY_ABSOLUTE ? "绝对" : "相对", accuracy);
    return templateCounts.total;
}

// What names a node in the log and its record.
struct NodeLabels {
    // Owned by BuildNodes and filled through a reference, so the labels already read survive an
    // exception and still reach the node's record.
    std::string type, id, name;
};

// The node's id, type and name, each empty when absent or unreadable. A node that is no object, or the first of
// the three that is there but no text, is thrown as the node's field error named by the node's place (the node at
// `place` of "sequences"), once all three are read, so that the node's record still names it by the others.
void ReadNodeLabels(const nlohmann::json& node, std::size_t place, NodeLabels& labels) {
    const std::string where = "sequences[" + std::to_string(place) + "]";
    if (!node.is_object()) throw V1FieldError(where, std::string("不是对象（是 ") + node.type_name() + "）");
    std::optional<V1FieldError> unreadable;
    const std::pair<const char*, std::string*> fields[] = {
        {"id", &labels.id}, {"type", &labels.type}, {"name", &labels.name}};
    for (const auto& [key, out] : fields) {
        try {
            *out = V1Text(node, key);
        } catch (const V1FieldError& e) {
            // Only the first failure is kept, in the order id, type, name, and its bare key
            // becomes a full place: a number as the type of the third node is reported as
            // "sequences[2].type".
            if (!unreadable) unreadable = V1FieldError(where + "." + key, e.problem());
        }
    }
    if (unreadable) throw *unreadable;
}

// One node handed to its type's builder; a node of the wrong shape, a bad field or an exception stops only this
// node, and counts among the nodes whose build threw. Answers the field error, if any.
std::string BuildOneNode(nlohmann::json& node, ProMdl* part, int i, int nodeCount, NodeLabels& labels) {
    const std::string& type = labels.type;
    const std::string& id = labels.id;
    const std::string& name = labels.name;
    try {
        ReadNodeLabels(node, static_cast<std::size_t>(i - 1), labels);
        // Comes before the dispatch, so a node of unknown type or an empty sketch is registered
        // too. A later node with the same id replaces the earlier one.
        g_v1NodesById[id] = node;
        V1Log("[node %d/%d] type=%s id=%s name=%s", i, nodeCount, type.c_str(), id.c_str(), name.c_str());
        const V1NodeBuilder builder = V1FindBuilder(type);
        if (type == "sketch" && HasEmptyGeometries(node)) {
            V1Log("[sketch] 草图没有任何图元，不建（不留基准面/点）name=%s", name.c_str());
        } else if (builder) {
            builder(node, part);
        } else {
            V1Log("[node %d] ★ 未识别的节点类型 type=%s —— 整条被静默丢弃", i, type.c_str());
        }
    } catch (const V1FieldError& e) {
        // This handler must stand before the std::exception one, because V1FieldError derives from
        // it; the other way round, the field's message would not reach the record.
        V1Log("[node %d] ★ 节点 id=%s type=%s 的字段 \"%s\" %s —— 这个节点建不了，其余节点照建", i, id.c_str(),
              type.c_str(), e.field().c_str(), e.problem().c_str());
        V1ReportCount("nodeExceptions");
        return e.what();
    } catch (const std::exception& e) {
        V1Log("[node %d] ★★ 该节点抛出 C++ 异常，已就地拦下（不拦会打死整个 Creo） type=%s name=%s what=%s", i,
              type.c_str(), name.c_str(), e.what());
        V1ReportCount("nodeExceptions");
    } catch (...) {
        V1Log("[node %d] ★★ 该节点抛出未知异常，已就地拦下 type=%s name=%s", i, type.c_str(), name.c_str());
        V1ReportCount("nodeExceptions");
    }
    // Also reached after the two general handlers, so a node that threw something other than a
    // field error gets no "fieldError" in its record.
    return std::string();
}

// Every node built in order, each with its record: the feature count it added and whether its main feature was
// built. The records go into the report.
void BuildNodes(ProMdl* part, nlohmann::json* sequences, int nodeCount, int running) {
    nlohmann::json records = nlohmann::json::array();
    // sequences is null only when nodeCount is 0, so the loop body never dereferences a null
    // pointer.
    for (int i = 1; i <= nodeCount; ++i) {
        nlohmann::json& node = (*sequences)[static_cast<std::size_t>(i - 1)];
        NodeLabels labels;
        const std::string fieldError = BuildOneNode(node, part, i, nodeCount, labels);
        const std::string& type = labels.type;
        const std::string& id = labels.id;
        const std::string& name = labels.name;
        const V1FeatureCounts counts = V1CountFeatures(*part);
        // Measured by recounting the model, not taken from the builder: 10 features before and 13
        // after give 3. Helper datums count as well, so a positive delta does not prove that the
        // node was built; the lookup in the feature map decides that.
        const int delta = counts.total - running;
        running = counts.total;
        const auto built = g_v1FeatureMap.find(id);
        const bool isBuilt = built != g_v1FeatureMap.end();
        const int featId = isBuilt ? built->second : -1;
        records.push_back({{"index", i},
                           {"type", type},
                           {"id", id},
                           {"name", name},
                           {"featureDelta", delta},
                           {"featureTotal", counts.total},
                           {"nonActive", counts.total - counts.active},
                           {"built", isBuilt},
                           {"featId", featId}});
        if (!fieldError.empty()) records.back()["fieldError"] = fieldError;
        if (!isBuilt)
            V1Log(
                "[node %d] ★ 该节点【主特征没有建成】 type=%s name=%s（特征数增量 %d，但增量来自它造的基准点/面，不算数）",
                i, type.c_str(), name.c_str(), delta);
        else
            V1Log("[node %d] 建成 featId=%d（特征数 %d，非 ACTIVE %d）", i, featId, counts.total,
                  counts.total - counts.active);
        // Called after failed and skipped nodes too, with the position counted from 1.
        if (g_v1PumpCallback) g_v1PumpCallback(i, nodeCount);
    }
    g_v1Report["nodes"] = records;
}

// After the whole-model regeneration, a built node whose feature is not active counts as not built.
void MarkInactiveFeatures(ProMdl part) {
    int inactive = 0;
    nlohmann::json& nodes = g_v1Report["nodes"];
    for (nlohmann::json& record : nodes) {
        if (!record.value("built", false)) continue;
        const int index = record.value("index", 0);
        const int featId = record.value("featId", -1);
        ProFeature feature{};
        int status = 0;
        // A status that cannot be read is no evidence against the feature, so the record keeps
        // "built" as true and gets no "finalStatus".
        if (ProFeatureInit(part, featId, &feature) != PRO_TK_NO_ERROR ||
            ProFeatureStatusGet(&feature, &status) != PRO_TK_NO_ERROR) {
            V1Log("[part] 节点 %d 的 featId=%d 读不到状态，不改判", index, featId);
            continue;
        }
        record["finalStatus"] = status;
        if (status == PRO_FEAT_ACTIVE) continue;
        record["built"] = false;
        record["builtButInactive"] = true;
        ++inactive;
        V1Log("[part] ★ 节点 %d 的特征 featId=%d 再生后状态异常 status=%d（6=未再生）type=%s name=%s —— 计为没建成",
              index, featId, status, record.value("type", std::string()).c_str(),
              record.value("name", std::string()).c_str());
    }
    g_v1Report["inactiveFeatures"] = inactive;
}

// The model tree's visible features counted by type, the modelling datums hidden and the dimensions' decimals
// tidied.
void TidyModelTree(ProMdl part) {
    std::map<int, int> byType;
    // Counted before the hiding below, so that step cannot change these figures. The visitor
    // receives the map through the last argument.
    ProSolidFeatVisit(part, &V1CountVisibleByType, nullptr, &byType);
    std::string visible;
    nlohmann::json typeCounts = nlohmann::json::object();
    for (const auto& entry : byType) {
        // Declared inside the loop because the label may point into it; it lives until the text
        // has been appended.
        std::string scratch;
        visible += std::string(FeatureTypeLabel(entry.first, scratch)) + "=" + std::to_string(entry.second) + " ";
        typeCounts[std::to_string(entry.first)] = entry.second;
    }
    V1Log("[part] 模型树里看得见的特征：%s", visible.c_str());
    g_v1Report["featureTypeCounts"] = typeCounts;

    V1Counters hidden;
    ProSolidFeatVisit(part, &V1HideAuxDatum, nullptr, &hidden);
    V1Log("[part] 隐藏建模用的辅助基准 %d 个（失败 %d）", hidden.first, hidden.second);
    g_v1Report["hiddenDatums"] = hidden.first;

    // The same pair type as above with another meaning: first is the dimensions visited and second
    // the ones changed, while for the datums second counts failures.
    V1Counters tidy;
    const DWORD tidyStart = GetTickCount();
    ProSolidDimensionVisit(part, PRO_B_FALSE, &V1TidyDimensionDecimals, nullptr, &tidy);
    // The unsigned subtraction still gives the right span if the tick counter wraps to 0 in
    // between.
    V1Log("[part] 尺寸显示位数整理：%d 条，改了 %d 条，耗时 %lu ms", tidy.first, tidy.second,
          static_cast<unsigned long>(GetTickCount() - tidyStart));
}

// The part saved and audited (with an STL beside it when the control file asks). True when the saved solid has a
// positive volume, or, where allowed, surfaces and a box where the volume cannot be measured.
bool SaveAndAcceptPart(ProMdl part, const std::string& targetPath) {
    const DWORD saveStart = GetTickCount();
    const ProError savedStatus = ProMdlSave(part);
    V1Log("[part] ProMdlSave=%d（耗时 %lu ms）", savedStatus, static_cast<unsigned long>(GetTickCount() - saveStart));
    V1AuditSolid(part, "afterSave");
    const nlohmann::json& afterSave = g_v1Report["afterSave"];

    if (V1ControlFileExists(controlfiles::kV1DumpStl)) {
        bool haveBox = false;
        const double diagonal = DiagonalOf(afterSave, &haveBox);
        // The chord height follows the part's size: a diagonal of 300 gives 0.5. Without a box, or
        // with one of nearly no extent, a fixed 0.2 avoids a height of about zero.
        const double chord = haveBox && diagonal > 1e-9 ? diagonal / 600.0 : 0.2;
        V1DumpStl(part, targetPath + ".stl", chord, 0.5);
    }

    const auto volume = afterSave.find("volume");
    bool accepted = volume != afterSave.end() && volume->is_number() && volume->get<double>() > 0;
    if (!accepted && g_v1AcceptUnmeasuredVolume && volume != afterSave.end() && volume->is_null()) {
        const int surfaces = afterSave.value("solidSurfaces", 0);
        bool haveBox = false;
        const double diagonal = DiagonalOf(afterSave, &haveBox);
        // haveBox needs no test here, because a missing box gives a diagonal of 0. The squared
        // limit means a diagonal above 1e-6: 0.001 passes, 1e-7 does not. At least one surface is
        // required besides.
        if (surfaces >= 1 && diagonal * diagonal > 1e-12) {
            accepted = true;
            g_v1Report["volumeUnmeasuredAccepted"] = true;
            V1Log("[part] 量不到体积，按实体面 %d 个、外框对角线 %.6f 验收", surfaces, diagonal);
        }
    }
    return accepted;
}

}  // namespace

int V1BuildPart(const std::string& templatePath, const std::string& targetPath, nlohmann::json document) {
    // Read before the option is set; the other way round, the restore would put back 8 instead of
    // the user's value.
    const V1SavedDecPlaces saved = V1ReadDefaultDecPlaces();
    const ProError optionSet = ProConfigoptSet(u"default_dec_places", u"8");
    V1Log("[part] 尺寸小数位数临时调到 8（原值 %s）ProConfigoptSet=%d", saved.has ? "有" : "缺省", optionSet);
    // Stands before the rewrite passes, since they can throw and the option is already changed by
    // then.
    DecPlacesRestore restore(saved);

    V1RunRewritePasses(document);
    g_v1ThreePointPlaneCache.clear();
    g_v1SketchMap.clear();
    g_v1FeatureNameMap.clear();
    g_v1NodesById.clear();

    ProMdl part = nullptr;
    const int opened = OpenPartFromTemplate(templatePath, targetPath, &part);
    if (opened != 0) return opened;

    g_v1FeatureMap.clear();
    const auto seqIt = document.find("sequences");
    // With "sequences" absent or no array, no node is built, yet the part copied from the template
    // is still regenerated, saved and judged.
    nlohmann::json* sequences = seqIt != document.end() && seqIt->is_array() ? &*seqIt : nullptr;
    // Points into document, so it is set only after the passes have finished rewriting it and
    // dropped after the last node, before document is destroyed on return.
    g_v1CurrentSequences = sequences;
    V1ForgetTopoReferences();
    const int nodeCount = sequences ? static_cast<int>(sequences->size()) : 0;
    const int templateFeatures = RecordTemplate(part, nodeCount);
    BuildNodes(&part, sequences, nodeCount, templateFeatures);
    g_v1CurrentSequences = nullptr;
    V1ForgetTopoReferences();

    V1AuditSolid(part, "beforeSave");
    // The status is logged and does not stop the driver; features that failed to regenerate are
    // found one by one in MarkInactiveFeatures, which therefore has to run afterwards.
    const ProError regenerated = ProSolidRegenerate(part, PRO_REGEN_NO_FLAGS);
    V1Log("[part] 整模再生 ProSolidRegenerate=%d", regenerated);
    V1AuditSolid(part, "afterRegen");
    MarkInactiveFeatures(part);
    TidyModelTree(part);

    const bool accepted = SaveAndAcceptPart(part, targetPath);
    g_v1Report["ok"] = accepted;
    V1WriteReport();

    // Last use of the model: erasing takes it out of the session, so the audits, the save and the
    // report come first. Tracking takes precedence over the keep flag, and a rejected part is
    // treated the same way.
    if (g_v1TrackCreatedModels) g_v1CreatedModels.push_back(part);
    else if (!g_v1KeepModelsInSession) ProMdlErase(part);

    if (!accepted) {
        V1Log("[part] ★ 判失败：存盘后体积不为正，产出是空零件");
        return -1;
    }
    return 0;
}
