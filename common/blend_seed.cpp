// Placement of a blend seed (a user-defined feature made once in the host) on the section sketches: one chain
// reference per section, the blend vertex, the orientation, then the check that the group holds a solid
// feature. Every step is recorded in the optional diagnostics object.
#include <cmath>

#include "common/blend_seed.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/tk_util.h"
#include "platform/win32/win32.h"

using nlohmann::json;

namespace zelto {

namespace {

// Compared with the type ProCurveTypeGet returns, to separate a section's composite curve from its
// single entities.
constexpr int kCurveTypeComposite = 41;

// One reference the seed asks for. The prompt is kept twice: as UTF-8 for logs and for parsing its
// trailing number, and as the wide text that is handed back to the host when the reference is
// added.
struct RequiredRefInfo {
    std::string prompt;
    std::u16string line;
    int type = 0;
};

// Geometry ids of one section sketch. After CollectSectionCurves succeeds, entities holds at least
// one id, while composites may be empty.
struct SectionCurves {
    std::vector<int> composites;
    std::vector<int> entities;
};

// Visit callback that gathers ids into the vector behind the context pair. Inactive geometry is
// skipped; returning PRO_TK_NO_ERROR in that case too lets the visit go on to the next item.
ProError CollectItemAction(ProGeomitem* item, ProError, ProAppData data) {
    auto* ctx = static_cast<std::pair<ProMdl, std::vector<int>*>*>(data);
    ProBoolean inactive = PRO_B_FALSE;
    if (ProGeomitemIsInactive(item, &inactive) == PRO_TK_NO_ERROR && inactive) return PRO_TK_NO_ERROR;
    ctx->second->push_back(item->id);
    return PRO_TK_NO_ERROR;
}

// The prompt must be the seed's own wide text, as it names the reference being filled. The
// selection is needed only while the reference is set up and is freed whether or not that worked.
ProError AddUdfSelectionReference(ProUdfdata data, const std::u16string& prompt, ProModelitem* item) {
    ProSelection sel = nullptr;
    ProError st = ProSelectionAlloc(nullptr, item, &sel);
    if (st != PRO_TK_NO_ERROR) return st;
    ProUdfreference ref = nullptr;
    st = ProUdfreferenceAlloc(reinterpret_cast<const ProCharType*>(prompt.c_str()), sel, PRO_B_FALSE, &ref);
    if (st == PRO_TK_NO_ERROR) st = ProUdfdataReferenceAdd(data, ref);
    ProSelectionFree(&sel);
    return st;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

UdfSeed UdfSeedPath(std::size_t sections, bool cut) {
    UdfSeed s;
    // Only a count of exactly 2 picks a two-section seed; other counts get the three-section one.
    // Two sections with cut=true give blend2_cut.gph.
    s.name = sections == 2 ? (cut ? "blend2_cut.gph" : "blend2_add.gph") : (cut ? "blend3_cut.gph" : "blend3_add.gph");
    s.path = GetDeploymentRoot() + "\\udf_seeds\\" + s.name;
    return s;
}

// Creo appends a version number to the files it saves, so a seed counts as present under its plain
// name or with the suffix ".1".
bool UdfSeedFileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
           GetFileAttributesA((path + ".1").c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool UdfSpinRetryDisabled() { return ControlFile(controlfiles::kNoUdfSpinRetry, ControlPathForm::DriveRootWhenEmpty); }

// Scans backwards over the digits at the end and reads them as a decimal number. "section 12"
// gives 12, while "12 section" or an empty text gives -1, which MapChainPrompts treats as out of
// range.
int TrailingNumber(const std::string& text) {
    std::size_t i = text.size();
    while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') --i;
    if (i == text.size()) return -1;
    long long v = 0;
    for (std::size_t k = i; k < text.size() && v < 1000000000; ++k) v = v * 10 + (text[k] - '0');
    return static_cast<int>(v);
}

// The caller's vector is replaced only on success and left as it was otherwise. A feature without
// active items of the wanted type yields PRO_TK_E_NOT_FOUND, so success implies at least one id.
ProError CollectFeatureItemIds(ProMdl part, int featureId, int itemType, std::vector<int>& ids) {
    ProModelitem feature{};
    const ProError st = ProModelitemInit(part, featureId, PRO_FEATURE, &feature);
    if (st != PRO_TK_NO_ERROR) return st;
    std::vector<int> found;
    std::pair<ProMdl, std::vector<int>*> ctx{part, &found};
    ProFeatureGeomitemVisit(&feature, itemType, CollectItemAction, nullptr, &ctx);
    if (found.empty()) return PRO_TK_E_NOT_FOUND;
    ids = found;
    return PRO_TK_NO_ERROR;
}

namespace {

// What one placement of a seed works with, from the section curves to the group it creates.
struct SeedPlacement {
    // Options that are null or not a JSON object become an empty object, so the steps can query
    // keys without further checks. The curve list is sized to the section count at once and then
    // indexed by section.
    SeedPlacement(ProMdl m, const std::string& path, const std::vector<int>& sketches, const std::vector<int>& starts,
                  const json* optionsIn, json* diagnostics)
        : part(m),
          seedPath(path),
          sketchIds(sketches),
          offsets(starts),
          n(sketches.size()),
          options(optionsIn && optionsIn->is_object() ? *optionsIn : json::object()),
          diag(diagnostics),
          curves(sketches.size()) {}

    ProMdl part;
    // This and the two vectors below are references to the caller's objects, which must outlive
    // the placement. The options, by contrast, are a copy.
    const std::string& seedPath;
    const std::vector<int>& sketchIds;
    const std::vector<int>& offsets;
    const std::size_t n;
    const json options;
    json* diag;
    // Owned by the placement from OpenSeedData until either FailAt or CreateSeedGroup frees it.
    ProUdfdata data = nullptr;
    std::vector<SectionCurves> curves;
    std::vector<RequiredRefInfo> refs;
    // The first two hold positions in refs. chainToSec is indexed by position in chains, not in
    // refs: chainToSec[0]=2 means the first chain prompt takes the third section.
    std::vector<std::size_t> chains, vertices, chainToSec;

    bool OptBool(const char* key, bool def) const {
        // The key test has to come first, since indexing a const JSON object requires that the key
        // exists. A value that is not boolean gives the default.
        return options.contains(key) && options[key].is_boolean() ? options[key].get<bool>() : def;
    }
    // The placement's end at a failing step: recorded, the seed data freed.
    int FailAt(const char* step, ProError st) {
        ZLOG_ERROR("[loft/udf] 失败于 %s status=%d", step, st);
        if (diag) (*diag)["failedAt"] = step;
        // The handle is dead after this, so each caller returns right away and no later step
        // touches it.
        if (data) ProUdfdataFree(data);
        // A step can fail while the host status reads as success; -1 then keeps the failure from
        // looking like the result 0.
        return st != PRO_TK_NO_ERROR ? static_cast<int>(st) : -1;
    }
};

// Curves of every section: the composite (its closed chain) and the entity curves. 0, else the placement's
// status.
int CollectSectionCurves(SeedPlacement& p) {
    ProMdl part = p.part;
    const std::vector<int>& sketchIds = p.sketchIds;
    const std::size_t n = p.n;
    json* diag = p.diag;
    std::vector<SectionCurves>& curves = p.curves;
    json compCounts = json::array(), curveCounts = json::array(), dump = json::array();
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<int> ids;
        // Composite curves and entity curves both arrive under PRO_CURVE here; they are told apart
        // by curve type below.
        const ProError st = CollectFeatureItemIds(part, sketchIds[i], PRO_CURVE, ids);
        if (st != PRO_TK_NO_ERROR) {
            ZLOG_ERROR("[loft/udf] 截面草图 featId=%d 收集不到曲线几何 status=%d", sketchIds[i], st);
            if (diag) (*diag)["curveCollect"] = {{"featId", sketchIds[i]}, {"status", st}};
            // Returns directly instead of through FailAt, because no seed data has been allocated
            // at this stage.
            return st;
        }
        json secDump = json::array();
        for (int id : ids) {
            ProCurve c = nullptr;
            int type = -1;
            // A curve whose type cannot be read keeps type -1 and is filed with the entities.
            if (ProCurveInit(part, id, &c) == PRO_TK_NO_ERROR && ProCurveTypeGet(c, &type) == PRO_TK_NO_ERROR &&
                type == kCurveTypeComposite)
                curves[i].composites.push_back(id);
            else curves[i].entities.push_back(id);
        }
        ZLOG_INFO("[loft/udf] 截面 %zu 草图 featId=%d：复合曲线 %zu 条（=闭环数，正常 1 条）、图元曲线 %zu 条", i,
                  sketchIds[i], curves[i].composites.size(), curves[i].entities.size());
        for (std::size_t k = 0; k < curves[i].entities.size(); ++k) {
            const int id = curves[i].entities[k];
            ProCurve c = nullptr;
            int type = -1;
            Pro3dPnt a, b;
            if (ProCurveInit(part, id, &c) != PRO_TK_NO_ERROR) continue;
            ProCurveTypeGet(c, &type);
            // Evaluates the curve at parameters 0 and 1, its two ends. A curve that cannot be
            // evaluated is left out of the dump but stays among the section's entities.
            if (ProCurveXyzdataEval(c, 0, a, nullptr, nullptr) != PRO_TK_NO_ERROR ||
                ProCurveXyzdataEval(c, 1, b, nullptr, nullptr) != PRO_TK_NO_ERROR)
                continue;
            // Exactly one composite is the normal case. Otherwise the end points are logged to ten
            // decimals, so that small gaps between neighbouring curves become visible; the dump
            // keeps three.
            if (curves[i].composites.size() != 1)
                ZLOG_INFO("[loft/udf]   截面%zu 曲线#%zu id=%d t=%d (%.10f,%.10f,%.10f)->(%.10f,%.10f,%.10f)", i, k, id,
                          type, a[0], a[1], a[2], b[0], b[1], b[2]);
            secDump.push_back(
                {{"id", id},
                 {"t", type},
                 {"e", StringPrintf("(%.3f,%.3f,%.3f)->(%.3f,%.3f,%.3f)", a[0], a[1], a[2], b[0], b[1], b[2])}});
        }
        // FeedSeedReferences takes offsets modulo the entity count and indexes into this list, so
        // an empty one must end the placement here.
        if (curves[i].entities.empty()) {
            ZLOG_ERROR("[loft/udf] 截面草图 featId=%d 只有复合曲线、没有图元曲线", sketchIds[i]);
            return PRO_TK_E_NOT_FOUND;
        }
        compCounts.push_back(curves[i].composites.size());
        curveCounts.push_back(curves[i].entities.size());
        dump.push_back(secDump);
    }
    // Written only after all sections have passed; a section that fails leaves these three keys
    // unset.
    if (diag) {
        (*diag)["sectionCompCrvCounts"] = compCounts;
        (*diag)["sectionCurveCounts"] = curveCounts;
        (*diag)["curveDump"] = dump;
    }
    return PRO_TK_NO_ERROR;
}

// The seed's data opened from its file, and the references it asks for. 0, else the placement's status.
int OpenSeedData(SeedPlacement& p) {
    const std::string& seedPath = p.seedPath;
    json* diag = p.diag;
    ProUdfdata& data = p.data;
    std::vector<RequiredRefInfo>& refs = p.refs;
    ProError st = ProUdfdataAlloc(&data);
    // A success status with a null handle is also refused, and -1 stands in for the absent error
    // code. There is nothing to free yet, hence no FailAt.
    if (st != PRO_TK_NO_ERROR || !data) return st != PRO_TK_NO_ERROR ? st : -1;
    ProPath path;
    if (!Utf8ToProPath(seedPath, path)) return p.FailAt("gph 路径转换", PRO_TK_BAD_INPUTS);
    if ((st = ProUdfdataPathSet(data, path)) != PRO_TK_NO_ERROR) return p.FailAt("ProUdfdataPathSet", st);
    ProUdfrequiredref* required = nullptr;
    st = ProUdfdataRequiredreferencesGet(data, &required);
    if (diag) (*diag)["requiredRefsStatus"] = st;
    if (st != PRO_TK_NO_ERROR) return p.FailAt("ProUdfdataRequiredreferencesGet", st);
    int count = 0;
    ProArraySizeGet(required, &count);
    for (int i = 0; i < count; ++i) {
        RequiredRefInfo r;
        ProLine line{};
        ProUdfrequiredrefPromptGet(required[i], line);
        // Copied into a string because the line buffer lives only for this loop pass, whereas the
        // text is needed again when the references are fed.
        r.line = reinterpret_cast<const char16_t*>(line);
        r.prompt = WideCStrToUtf8(line);
        ProType type = 0;
        ProUdfrequiredrefTypeGet(required[i], &type);
        r.type = type;
        refs.push_back(r);
    }
    // The host's array can go now, as prompts and types have been copied into refs.
    ProUdfrequiredrefProarrayFree(required);
    json reqJson = json::array();
    for (const RequiredRefInfo& r : refs) reqJson.push_back({{"prompt", r.prompt}, {"type", r.type}});
    if (diag) (*diag)["requiredRefs"] = reqJson;
    ZLOG_INFO("[loft/udf] 种子需要 %d 个引用", static_cast<int>(refs.size()));
    for (const RequiredRefInfo& r : refs) ZLOG_INFO("[loft/udf]   提示=%s type=%d", Quoted(r.prompt).c_str(), r.type);
    return PRO_TK_NO_ERROR;
}

// The seed's variable dimensions, recorded.
void RecordSeedDimensions(SeedPlacement& p) {
    json* diag = p.diag;
    ProUdfdata data = p.data;
    ProUdfvardim* dims = nullptr;
    // For diagnostics only: no dimension value is changed, and a failing query does not stop the
    // placement.
    const ProError st = ProUdfdataVardimsGet(data, &dims);
    json dimNames = json::array();
    int dimCount = 0;
    if (st == PRO_TK_NO_ERROR && dims) ProArraySizeGet(dims, &dimCount);
    for (int i = 0; i < dimCount; ++i) {
        ProName name{};
        ProUdfvardimNameGet(dims[i], name);
        dimNames.push_back(WideCStrToUtf8(name));
    }
    if (dims) ProUdfvarparamProarrayFree(dims);
    // If there are dimension names the list is recorded, otherwise the numeric status of the query
    // takes its place, so readers of this key must accept both forms.
    if (diag) (*diag)["varDims"] = dimCount > 0 ? dimNames : json(static_cast<int>(st));
}

// The prompts sorted into chains and vertices, and each chain given its section: by the number its prompt ends
// in, else in order. 0, else the placement's status.
int MapChainPrompts(SeedPlacement& p) {
    const std::size_t n = p.n;
    json* diag = p.diag;
    const std::vector<RequiredRefInfo>& refs = p.refs;
    std::vector<std::size_t>& chains = p.chains;
    std::vector<std::size_t>& vertices = p.vertices;
    for (std::size_t k = 0; k < refs.size(); ++k) {
        const int t = refs[k].type;
        // Keeps the position in refs, not the reference itself, so the prompt text and type can be
        // looked up later. Body prompts are left unfilled, and an unknown type ends the placement
        // because no matching reference could be built for it.
        if (t == PRO_CURVE || t == PRO_COMP_CRV) chains.push_back(k);
        else if (t == PRO_EDGE_START || t == PRO_EDGE_END) vertices.push_back(k);
        else if (t == PRO_BODY)
            ZLOG_INFO("[loft/udf] 引用提示 %s 是实体（Creo 7+），不喂，用默认实体", Quoted(refs[k].prompt).c_str());
        else {
            ZLOG_ERROR("[loft/udf] 种子有未知类型的引用提示 %s type=%d —— 无法程序化喂引用",
                       Quoted(refs[k].prompt).c_str(), t);
            return p.FailAt("未知提示类型", PRO_TK_INVALID_TYPE);
        }
    }
    // Each section must have its own chain prompt. A three-section seed with two sketches, for
    // example, stops here before anything is added to the model.
    if (chains.size() != n) {
        ZLOG_ERROR("[loft/udf] 链提示 %zu 个 != 截面 %zu 张", chains.size(), n);
        if (diag) (*diag)["mapping"] = "unmappable";
        return p.FailAt("链提示数与截面数对不上", PRO_TK_INVALID_TYPE);
    }
    p.chainToSec.assign(n, 0);
    std::vector<std::size_t>& chainToSec = p.chainToSec;
    // Naming applies to all prompts or to none. With three sections, prompts ending in 3, 1 and 2
    // give chainToSec 2, 0, 1. If one of them ends in 4 or in no digit, the whole table is
    // overwritten with 0, 1, 2.
    bool byName = true;
    for (std::size_t k = 0; k < n; ++k) {
        const int num = TrailingNumber(refs[chains[k]].prompt);
        if (num < 1 || num > static_cast<int>(n)) byName = false;
        else chainToSec[k] = static_cast<std::size_t>(num - 1);
    }
    if (!byName)
        for (std::size_t k = 0; k < n; ++k) chainToSec[k] = k;
    if (diag) {
        (*diag)["mapping"] = byName ? "byPromptName" : "byOrder";
        (*diag)["chainToSec"] = chainToSec;
        (*diag)["vertexPrompts"] = vertices.size();
    }
    return PRO_TK_NO_ERROR;
}

// One reference per chain prompt and one per vertex prompt, on the section curves. 0, else the placement's
// status.
int FeedSeedReferences(SeedPlacement& p) {
    ProMdl part = p.part;
    const std::vector<int>& sketchIds = p.sketchIds;
    const std::vector<int>& offsets = p.offsets;
    const std::size_t n = p.n;
    const json& options = p.options;
    json* diag = p.diag;
    ProUdfdata data = p.data;
    const std::vector<SectionCurves>& curves = p.curves;
    const std::vector<RequiredRefInfo>& refs = p.refs;
    const std::vector<std::size_t>& chains = p.chains;
    const std::vector<std::size_t>& vertices = p.vertices;
    const std::vector<std::size_t>& chainToSec = p.chainToSec;
    ProError st = PRO_TK_NO_ERROR;
    // Index of the entity curve on which each section starts. Sections without an offset, or with
    // one that is zero or negative, start at 0; an offset of 5 on a section of 4 entities wraps to
    // 1.
    std::vector<std::size_t> start(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (i < offsets.size() && offsets[i] > 0)
            start[i] = static_cast<std::size_t>(offsets[i]) % curves[i].entities.size();
    json anchors = json::array();
    const bool chainComp = p.OptBool("chainComp", true), vertexComp = p.OptBool("vertexComp", true);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t sec = chainToSec[k];
        // The composite stands for the whole closed chain and is preferred. Only when it is
        // switched off or the section has none is a single entity used, and only then does the
        // start offset matter.
        const bool comp = chainComp && !curves[sec].composites.empty();
        const int geomId = comp ? curves[sec].composites.front() : curves[sec].entities[start[sec]];
        ZLOG_INFO("[loft/udf] 链引用 提示#%d -> 截面%d 草图featId=%d 几何id=%d(%s)", static_cast<int>(chains[k]),
                  static_cast<int>(sec), sketchIds[sec], geomId, comp ? "复合曲线" : "曲线");
        ProModelitem item{};
        // The composite's id was collected under PRO_CURVE but has to be initialised as
        // PRO_COMP_CRV, so the item type must follow the same choice as the id.
        if ((st = ProModelitemInit(part, geomId, comp ? PRO_COMP_CRV : PRO_CURVE, &item)) != PRO_TK_NO_ERROR)
            return p.FailAt("链几何 ProModelitemInit", st);
        if ((st = AddUdfSelectionReference(data, refs[chains[k]].line, &item)) != PRO_TK_NO_ERROR)
            return p.FailAt("链引用喂入", st);
        anchors.push_back({{"sec", sec}, {"geomId", geomId}, {"comp", comp}});
    }
    for (std::size_t m = 0; m < vertices.size(); ++m) {
        // Without an option the vertex prompts are dealt out from the last section backwards: with
        // three sections, prompts 0, 1, 2, 3 go to sections 2, 1, 0, 2.
        std::size_t sec = n - 1 - (m % n);
        // Replaces the default for all vertex prompts alike. The value wraps by the section count,
        // so 4 with three sections means section 1.
        if (options.contains("vertexSec") && options["vertexSec"].is_number()) {
            const auto v = static_cast<std::int64_t>(options["vertexSec"].get<double>());
            sec = static_cast<std::size_t>(static_cast<std::uint64_t>(v) % n);
        }
        const RequiredRefInfo& r = refs[vertices[m]];
        const bool comp = vertexComp && !curves[sec].composites.empty();
        const int geomId = comp ? curves[sec].composites.front() : curves[sec].entities[start[sec]];
        ProModelitem item{};
        if ((st = ProModelitemInit(part, geomId, comp ? PRO_COMP_CRV : PRO_CURVE, &item)) != PRO_TK_NO_ERROR)
            return p.FailAt("顶点宿主曲线 ProModelitemInit", st);
        // The item is initialised as the host curve and then relabelled as a curve start or end,
        // which makes the same id denote a vertex. This has to happen after ProModelitemInit,
        // which sets the type to that of the curve. The prompt's own type is used unless the
        // options give a number.
        item.type = options.contains("vertexType") && options["vertexType"].is_number()
                        ? static_cast<int>(options["vertexType"].get<double>())
                        : r.type;
        if ((st = AddUdfSelectionReference(data, r.line, &item)) != PRO_TK_NO_ERROR)
            return p.FailAt("顶点引用喂入", st);
        anchors.push_back({{"vertexSec", sec}, {"geomId", geomId}, {"comp", comp}, {"type", item.type}});
    }
    if (diag) (*diag)["anchorsUsed"] = anchors;
    return PRO_TK_NO_ERROR;
}

// The placement orientation, when the options give one.
void FeedSeedOrientation(SeedPlacement& p) {
    const json& options = p.options;
    json* diag = p.diag;
    ProUdfdata data = p.data;
    // Only an integer 0 or 1 is passed on; 1.0 or "1" is ignored, and the seed is placed without
    // an explicit orientation.
    if (options.contains("orient") && options["orient"].is_number_integer()) {
        const int orient = options["orient"].get<int>();
        if (orient == 0 || orient == 1) {
            // The status is logged and recorded but not returned, so a refused orientation does
            // not stop the placement.
            const ProError st = ProUdfdataOrientationAdd(data, orient);
            ZLOG_INFO("[loft/udf] 喂入放置方向 orient=%d status=%d", orient, st);
            if (diag) (*diag)["orientAdd"] = st;
        }
    }
}

// The group created from the seed (a failure looked into); the seed data is freed either way. 0, else the
// host's status.
int CreateSeedGroup(SeedPlacement& p, ProGroup* group) {
    ProMdl part = p.part;
    json* diag = p.diag;
    // A reference to the placement's handle, so that setting it to null at the end also clears it
    // in the placement.
    ProUdfdata& data = p.data;
    int createOptions[1] = {4};
    const ProError st = ProUdfCreate(part, data, nullptr, createOptions, 1, group);
    ZLOG_INFO("[loft/udf] ProUdfCreate=%d", st);
    // These queries serve the log alone: whether insert mode is active and how many features, or
    // children of failed ones, the model lists as failed. The returned status remains that of
    // ProUdfCreate.
    if (st != PRO_TK_NO_ERROR) {
        ProBoolean active = PRO_B_FALSE;
        const ProError insertSt = ProInsertModeIsActive(part, &active);
        // The host allocates both arrays, so each one is freed as soon as its size has been read.
        int* failed = nullptr;
        int* children = nullptr;
        const ProError listSt = ProSolidFailedfeaturesList(part, &failed, &children);
        int nFailed = 0, nChildren = 0;
        if (failed) {
            ProArraySizeGet(failed, &nFailed);
            ProArrayFree(reinterpret_cast<ProArray*>(&failed));
        }
        if (children) {
            ProArraySizeGet(children, &nChildren);
            ProArrayFree(reinterpret_cast<ProArray*>(&children));
        }
        ZLOG_INFO(
            "[loft/udf] 放置后自查：插入模式 status=%d active=%d ｜ 失败特征表 status=%d 失败 %d 条、失败之子 %d 条",
            insertSt, active ? 1 : 0, listSt, nFailed, nChildren);
    }
    if (diag) (*diag)["udfCreate"] = st;
    ProUdfdataFree(data);
    data = nullptr;
    return st;
}

// The group's first protrusion or cut into *out; a group without one is taken out of the model again.
int TakeSolidFeature(SeedPlacement& p, ProGroup* group, ProFeature* out) {
    ProMdl part = p.part;
    json* diag = p.diag;
    ProFeature* feats = nullptr;
    const ProError collected = ProGroupFeaturesCollect(group, &feats);
    if (diag) (*diag)["groupFeatsStatus"] = collected;
    json groupFeats = json::array();
    bool found = false;
    int nFeats = 0;
    // If collecting failed the count stays 0, the loop is skipped, and the group is treated as
    // having no solid feature.
    if (collected == PRO_TK_NO_ERROR && feats) ProArraySizeGet(feats, &nFeats);
    for (int i = 0; i < nFeats; ++i) {
        int type = 0, status = 0;
        ProFeatureTypeGet(&feats[i], &type);
        ProFeatureStatusGet(&feats[i], &status);
        groupFeats.push_back(
            {{"featId", feats[i].id}, {"type", type}, {"typeName", FeatureTypeName(type)}, {"status", status}});
        // The first match wins, but the loop runs on so that the diagnostics list every feature in
        // the group. A null out is allowed; the search then only confirms that a solid feature is
        // there.
        if (!found && (type == PRO_FEAT_CUT || type == PRO_FEAT_PROTRUSION)) {
            if (out) *out = feats[i];
            found = true;
        }
    }
    if (diag) (*diag)["groupFeats"] = groupFeats;
    if (!found) {
        ZLOG_ERROR("[loft/udf] ProUdfCreate 成功但组里找不到伸出项/切口特征");
        // A group that brought no solid feature is not left in the model.
        for (int i = 0; i < nFeats; ++i) {
            // Features are deleted one at a time and the result is not checked, so one refusal
            // does not keep the others from being tried.
            int one[1] = {feats[i].id};
            ProFeatureDelete(part, one, 1, nullptr, 0);
        }
        if (feats) ProArrayFree(reinterpret_cast<ProArray*>(&feats));
        return PRO_TK_E_NOT_FOUND;
    }
    if (feats) ProArrayFree(reinterpret_cast<ProArray*>(&feats));
    return PRO_TK_NO_ERROR;
}

}  // namespace

// Returns 0 with *out set to the solid feature, otherwise a host status or -1. The steps depend on
// each other in this order: curves before references, seed data before prompts, and chain mapping
// before feeding. References and orientation must be in the seed data before the group is created
// from it.
int PlaceBlendUdfSeed(ProMdl part, const std::string& seedPath, const std::vector<int>& sketchIds,
                      const std::vector<int>& offsets, const json* optionsIn, json* diag, ProFeature* out) {
    const std::size_t n = sketchIds.size();
    ZLOG_INFO("[loft/udf] 开始放置种子 %s 截面数=%zu", seedPath.c_str(), n);
    // A blend needs at least two sections. Checked before the placement is set up, which also
    // keeps n non-zero for the modulo operations later on.
    if (n < 2) return PRO_TK_BAD_INPUTS;
    SeedPlacement p(part, seedPath, sketchIds, offsets, optionsIn, diag);
    int st = CollectSectionCurves(p);
    if (st == PRO_TK_NO_ERROR) st = OpenSeedData(p);
    if (st != PRO_TK_NO_ERROR) return st;
    RecordSeedDimensions(p);
    st = MapChainPrompts(p);
    if (st == PRO_TK_NO_ERROR) st = FeedSeedReferences(p);
    // No cleanup is needed here: the failing step has already freed the seed data through FailAt.
    if (st != PRO_TK_NO_ERROR) return st;
    FeedSeedOrientation(p);
    ProGroup group{};
    st = CreateSeedGroup(p, &group);
    if (st != PRO_TK_NO_ERROR) return st;
    return TakeSolidFeature(p, &group, out);
}

}  // namespace zelto
