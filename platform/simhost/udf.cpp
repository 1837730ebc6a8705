// User-defined features of the simulated host: group files (our own JSON format) whose prompts are fed with
// references and placed as a group of real features. The blend groups place a protrusion or cut that is the
// kernel's loft through the referenced section loops; the blend itself is a host feature kind of its own.
//
// A group file:
//   {"format": "simhost-group", "name": "BLEND2_ADD",
//    "feature": {"kind": "blend", "material": "add" | "cut", "transition": "ruled" | "smooth"},
//    "prompts": [{"prompt": "截面1", "type": 180}, ..., {"prompt": "混合起点", "type": 74}],
//    "varDims": ["d1"]}
// Chain prompts (types 62, 180) take one curve of a section loop each, in section order by the number the
// prompt ends with; vertex prompts (74, 75) take the start or end of a curve as the blend vertex of the
// section that curve lies on; a body prompt (98) is left to the host.
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/simhost/host_api.h"

using nlohmann::json;

struct ProUdfrequiredrefHandle {
    std::u16string prompt;
    int type = 0;
};
struct ProUdfvardimHandle {
    std::u16string name;
};
struct ProUdfreferenceHandle {
    std::u16string prompt;
    simhost::ItemRef item;
    bool external = false;
};
struct ProUdfdataHandle {
    std::string path;
    bool loaded = false;
    json seed;
    std::vector<ProUdfreferenceHandle> refs;
    int orientation = -1;
};

namespace simhost {
namespace {

int TrailingNumberOf(const std::u16string& s) {
    size_t i = s.size();
    while (i > 0 && s[i - 1] >= u'0' && s[i - 1] <= u'9') --i;
    if (i == s.size()) return -1;
    int v = 0;
    for (size_t k = i; k < s.size(); ++k) v = v * 10 + (s[k] - u'0');
    return v;
}

ProError LoadSeed(ProUdfdataHandle& d) {
    // A group file counts under its name or as its first numbered version.
    for (const std::string& p : {d.path, d.path + ".1"}) {
        std::ifstream in(NormalizePath(p), std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        json j = json::parse(text.str(), nullptr, false);
        if (j.is_discarded() || !j.is_object() || j.value("format", "") != "simhost-group" || !j.contains("prompts") ||
            !j["prompts"].is_array())
            return PRO_TK_BAD_INPUTS;
        d.seed = j;
        d.loaded = true;
        return PRO_TK_NO_ERROR;
    }
    return PRO_TK_E_NOT_FOUND;
}

ProElementHandle* Add(ProElementHandle* parent, int elemId) {
    ProElementHandle* e = new ProElementHandle;
    e->elemId = elemId;
    e->parent = parent;
    if (parent) parent->children.push_back(e);
    return e;
}

void AddInt(ProElementHandle* parent, int elemId, int value) {
    ProElementHandle* e = Add(parent, elemId);
    e->kind = ValueKind::Int;
    e->i = value;
}

void AddRef(ProElementHandle* parent, int elemId, const ItemRef& r) {
    ProElementHandle* e = Add(parent, elemId);
    e->kind = ValueKind::Reference;
    e->ref = r;
}

}  // namespace

namespace tk {

ProError ProUdfdataAlloc(ProUdfdata* data) {
    if (!data) return PRO_TK_BAD_INPUTS;
    *data = new ProUdfdataHandle;
    return PRO_TK_NO_ERROR;
}

ProError ProUdfdataFree(ProUdfdata data) {
    delete data;
    return PRO_TK_NO_ERROR;
}

ProError ProUdfdataPathSet(ProUdfdata data, const ProCharType* path) {
    if (!data || !path) return PRO_TK_BAD_INPUTS;
    data->path = Utf8(WideOf(path));
    data->loaded = false;
    return LoadSeed(*data);
}

ProError ProUdfdataRequiredreferencesGet(ProUdfdata data, ProUdfrequiredref** refs) {
    if (!data || !refs) return PRO_TK_BAD_INPUTS;
    if (!data->loaded) return PRO_TK_BAD_CONTEXT;
    std::vector<ProUdfrequiredref> out;
    for (const json& p : data->seed["prompts"])
        out.push_back(new ProUdfrequiredrefHandle{Wide(p.value("prompt", "")), p.value("type", 0)});
    *refs = MakeArray(out);
    return PRO_TK_NO_ERROR;
}

ProError ProUdfrequiredrefPromptGet(ProUdfrequiredref ref, ProCharType* prompt) {
    if (!ref || !prompt) return PRO_TK_BAD_INPUTS;
    CopyWide(ref->prompt, prompt, PRO_LINE_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProUdfrequiredrefTypeGet(ProUdfrequiredref ref, ProType* type) {
    if (!ref || !type) return PRO_TK_BAD_INPUTS;
    *type = ref->type;
    return PRO_TK_NO_ERROR;
}

ProError ProUdfrequiredrefProarrayFree(ProUdfrequiredref* refs) {
    if (!refs) return PRO_TK_BAD_INPUTS;
    for (int i = 0, n = ArraySize(refs); i < n; ++i) delete refs[i];
    FreeArray(refs);
    return PRO_TK_NO_ERROR;
}

ProError ProUdfdataVardimsGet(ProUdfdata data, ProUdfvardim** dims) {
    if (!data || !dims) return PRO_TK_BAD_INPUTS;
    if (!data->loaded) return PRO_TK_BAD_CONTEXT;
    std::vector<ProUdfvardim> out;
    if (data->seed.contains("varDims") && data->seed["varDims"].is_array())
        for (const json& n : data->seed["varDims"])
            if (n.is_string()) out.push_back(new ProUdfvardimHandle{Wide(n.get<std::string>())});
    if (out.empty()) return PRO_TK_E_NOT_FOUND;
    *dims = MakeArray(out);
    return PRO_TK_NO_ERROR;
}

ProError ProUdfvardimNameGet(ProUdfvardim dim, ProCharType* name) {
    if (!dim || !name) return PRO_TK_BAD_INPUTS;
    CopyWide(dim->name, name, PRO_NAME_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProUdfvarparamProarrayFree(ProUdfvardim* dims) {
    if (!dims) return PRO_TK_BAD_INPUTS;
    for (int i = 0, n = ArraySize(dims); i < n; ++i) delete dims[i];
    FreeArray(dims);
    return PRO_TK_NO_ERROR;
}

ProError ProUdfreferenceAlloc(const ProCharType* prompt, ProSelection selection, ProBoolean external,
                              ProUdfreference* ref) {
    if (!prompt || !selection || !ref) return PRO_TK_BAD_INPUTS;
    *ref = new ProUdfreferenceHandle{WideOf(prompt), selection->item, external != 0};
    return PRO_TK_NO_ERROR;
}

ProError ProUdfdataReferenceAdd(ProUdfdata data, ProUdfreference ref) {
    if (!data || !ref) return PRO_TK_BAD_INPUTS;
    data->refs.push_back(*ref);  // the data keeps its own copy and frees the reference
    delete ref;
    return PRO_TK_NO_ERROR;
}

ProError ProUdfdataOrientationAdd(ProUdfdata data, int orientation) {
    if (!data || (orientation != 0 && orientation != 1)) return PRO_TK_BAD_INPUTS;
    data->orientation = orientation;
    return PRO_TK_NO_ERROR;
}

ProError ProUdfCreate(ProSolid solid, ProUdfdata data, ProAsmcomppath*, int* options, int nOptions, ProGroup* group) {
    Model* m = ToModel(solid);
    if (!m || !data || !group || (nOptions > 0 && !options)) return PRO_TK_BAD_INPUTS;
    if (!data->loaded) return PRO_TK_BAD_CONTEXT;
    const json& feat = data->seed.contains("feature") ? data->seed["feature"] : json::object();
    if (feat.value("kind", "") != "blend") return PRO_TK_UNSUPPORTED;

    // Every chain prompt must be fed; the number its prompt ends with is its section.
    struct Sec {
        int number = 0;
        ItemRef chain;
        bool hasStart = false;
        ItemRef start;
    };
    std::vector<Sec> secs;
    std::vector<ItemRef> vertices;
    auto fed = [&](const std::u16string& prompt) -> const ProUdfreferenceHandle* {
        for (const ProUdfreferenceHandle& r : data->refs)
            if (r.prompt == prompt) return &r;
        return nullptr;
    };
    int order = 0;
    for (const json& p : data->seed["prompts"]) {
        const std::u16string prompt = Wide(p.value("prompt", ""));
        const int type = p.value("type", 0);
        const ProUdfreferenceHandle* r = fed(prompt);
        if (type == PRO_CURVE || type == PRO_COMP_CRV) {
            if (!r || (r->item.type != PRO_CURVE && r->item.type != PRO_COMP_CRV) ||
                !ItemExists(*m, PRO_CURVE, r->item.id))
                return PRO_TK_E_NOT_FOUND;
            const int n = TrailingNumberOf(prompt);
            Sec sec;
            sec.number = n > 0 ? n : ++order;
            sec.chain = r->item;
            secs.push_back(sec);
        } else if ((type == PRO_EDGE_START || type == PRO_EDGE_END) && r) {
            vertices.push_back(r->item);
        }
    }
    if (secs.size() < 2) return PRO_TK_BAD_INPUTS;
    std::stable_sort(secs.begin(), secs.end(), [](const Sec& a, const Sec& b) { return a.number < b.number; });
    // A blend vertex belongs to the section whose loop holds its curve.
    const geom::Shape& shape = m->Final();
    for (const ItemRef& v : vertices)
        for (Sec& s : secs) {
            std::vector<int> parts = shape.CurveComponents(s.chain.id);
            std::vector<int> loop = parts;
            if (parts.empty())
                for (int c : shape.Curves()) {
                    std::vector<int> p = shape.CurveComponents(c);
                    if (std::find(p.begin(), p.end(), s.chain.id) != p.end()) loop = p;
                }
            if (v.id == s.chain.id || std::find(loop.begin(), loop.end(), v.id) != loop.end()) {
                s.hasStart = true;
                s.start = v;
            }
        }

    Tree tree(Add(nullptr, PRO_E_FEATURE_TREE));
    const bool cut = feat.value("material", "add") == "cut";
    AddInt(tree.get(), PRO_E_FEATURE_TYPE, cut ? PRO_FEAT_CUT : PRO_FEAT_PROTRUSION);
    AddInt(tree.get(), PRO_E_FEATURE_FORM, PRO_BLEND);
    AddInt(tree.get(), PRO_E_BLEND_SMOOTH, feat.value("transition", "ruled") == "smooth" ? 1 : 0);
    ProElementHandle* all = Add(tree.get(), PRO_E_BLEND_SECTIONS);
    for (const Sec& s : secs) {
        ProElementHandle* one = Add(all, PRO_E_BLEND_SECTION);
        AddRef(one, PRO_E_BLEND_SEC_CHAIN, s.chain);
        if (s.hasStart) AddRef(one, PRO_E_BLEND_SEC_START, s.start);
    }
    ProSelectionHandle modelSel;
    modelSel.item = ItemRef{m, PRO_PART, 0};
    ProFeature feature{};
    ProErrorlist errors{};
    ProError st = tk::ProFeatureWithoptionsCreate(&modelSel, tree.get(), nullptr, 0, &feature, &errors);
    if (st != PRO_TK_NO_ERROR) return st;
    Feature* f = m->FindFeature(feature.id);
    if (!f || f->Status() != PRO_FEAT_ACTIVE) {
        // The host does not keep a group whose feature fails; the placement fails with it.
        int ids[1] = {feature.id};
        tk::ProFeatureDelete(solid, ids, 1, nullptr, 0);
        return PRO_TK_GENERAL_ERROR;
    }
    const int groupId = m->NewId();
    m->groups[groupId] = {feature.id};
    *group = ProGroup{PRO_GROUP, groupId, ToMdl(m)};
    return PRO_TK_NO_ERROR;
}

ProError ProGroupFeaturesCollect(ProGroup* group, ProFeature** features) {
    if (!group || !features) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(group->owner);
    if (!m) return PRO_TK_BAD_INPUTS;
    auto it = m->groups.find(group->id);
    if (it == m->groups.end()) return PRO_TK_E_NOT_FOUND;
    std::vector<ProFeature> out;
    for (int id : it->second)
        if (m->FindFeature(id)) out.push_back(ProFeature{PRO_FEATURE, id, ToMdl(m)});
    *features = MakeArray(out);
    return PRO_TK_NO_ERROR;
}

ProError ProInsertModeIsActive(ProSolid solid, ProBoolean* active) {
    if (!ToModel(solid) || !active) return PRO_TK_BAD_INPUTS;
    *active = PRO_B_FALSE;
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
