// Data exchange and tessellation of the simulated host: STEP/IGES import as a new part or a feature, STEP
// export, STL from the tessellation.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/simhost/appearance.h"
#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"
#include "platform/win32/replace_file.h"

struct ProTessinputHandle {
    double chord = 0.2;
    double angle = 0.5;
};

struct ProTessellationHandle {
    simhost::geom::Mesh mesh;
};

struct ProIntfDataSourceHandle {
    int type = 0;
    std::string path;
};

namespace simhost {

// Host-private elements of an import feature: the file and its kind.
enum : int { kElemImportPath = 900001, kElemImportKind = 900002 };

namespace {

// The products of an assembly's export, each model once per scale.
struct StepTree {
    std::vector<geom::StepProduct> products;
    std::vector<geom::StepComponent> components;
    std::map<std::pair<const Model*, double>, std::size_t> seen;
    std::set<const Model*> open;  // the assemblies being walked, so that none is placed inside itself
};

// The product of the model, with those its active components place and their components before its own ones.
// scale: the model's unit in the file's unit.
std::size_t AddStepProduct(const Model& m, double scale, StepTree& tree) {
    const auto key = std::make_pair(&m, scale);
    const auto known = tree.seen.find(key);
    if (known != tree.seen.end()) return known->second;
    const std::size_t index = tree.products.size();
    tree.seen[key] = index;
    tree.products.push_back({Utf8(m.name), m.type == PRO_MDL_ASSEMBLY ? nullptr : &m.Final(), scale});
    if (m.type != PRO_MDL_ASSEMBLY) return index;
    tree.open.insert(&m);
    for (const auto& f : m.features) {
        if (f->type != PRO_FEAT_COMPONENT || f->Status() != PRO_FEAT_ACTIVE) continue;
        const Model* placed = ComponentModel(m, *f);
        if (!placed || tree.open.count(placed) || !placed->Final().HasSolid()) continue;
        const std::size_t product = AddStepProduct(*placed, scale * placed->MmPerUnit() / m.MmPerUnit(), tree);
        geom::StepComponent c;
        c.assembly = index;
        c.product = product;
        std::memcpy(c.placement, f->placement, sizeof c.placement);
        for (int i = 0; i < 3; ++i) c.placement[3][i] *= scale;
        tree.components.push_back(c);
    }
    tree.open.erase(&m);
    return index;
}

// Every kept import alive, by its stored text's hash.
std::multimap<std::size_t, std::weak_ptr<const KeptImport>>& KeptImports() {
    static std::multimap<std::size_t, std::weak_ptr<const KeptImport>> kept;
    return kept;
}

// The kept import of the stored text, the one alive or `make`'s, which is kept from now on.
template <typename Make>
std::shared_ptr<const KeptImport> Interned(const std::string& text, Make make) {
    auto& kept = KeptImports();
    const std::size_t hash = std::hash<std::string>{}(text);
    for (auto it = kept.begin(); it != kept.end();) {
        std::shared_ptr<const KeptImport> alive = it->second.lock();
        if (!alive) {
            it = kept.erase(it);
            continue;
        }
        if (it->first == hash && alive->text == text) return alive;
        ++it;
    }
    std::shared_ptr<const KeptImport> made = make();
    if (made) kept.emplace(hash, made);
    return made;
}

// The state the file gives an empty part, kept with its stored form; null, with why, when it gives none, and
// `momentary` when that failure belongs to the moment rather than to the file. With `bytes`, the file's bytes as
// they were read: the file is not opened again.
std::shared_ptr<const KeptImport> ReadImport(const std::string& path, geom::FileKind kind, geom::LengthUnit unit,
                                             std::string& why, bool& momentary, std::string* bytes = nullptr) {
    geom::IdTable scratch;
    geom::Shape read;
    geom::Status st = bytes ? geom::ImportRead(geom::Shape{}, 1, path, std::move(*bytes), kind, scratch, read, unit)
                            : geom::Import(geom::Shape{}, 1, path, kind, scratch, read, unit);
    std::string text;
    if (st) st = read.Save(text);
    momentary = !st && st.momentary;
    if (!st) {
        why = st.message;
        return nullptr;
    }
    return Interned(text, [&] { return std::make_shared<const KeptImport>(KeptImport{read, text}); });
}

// Adds an import feature for the file, read now: the feature keeps what it gave.
ProError AddImportFeature(Model& m, const std::string& path, geom::FileKind kind, ProFeature* feature) {
    auto f = std::make_unique<Feature>();
    f->id = m.NewId();
    f->type = PRO_FEAT_IMPORT;
    ProElementHandle* root = new ProElementHandle;
    root->elemId = PRO_E_FEATURE_TREE;
    ProElementHandle* t = AddChild(root, PRO_E_FEATURE_TYPE);
    t->kind = ValueKind::Int;
    t->i = PRO_FEAT_IMPORT;
    ProElementHandle* p = AddChild(root, kElemImportPath);
    p->kind = ValueKind::Wstring;
    p->s = Wide(path);
    ProElementHandle* k = AddChild(root, kElemImportKind);
    k->kind = ValueKind::Int;
    k->i = kind == geom::FileKind::Iges ? PRO_INTF_IGES : PRO_INTF_STEP;
    f->tree.reset(root);
    bool momentary = false;
    f->imported = ReadImport(path, kind, m.FileUnit(), f->importFailure, momentary);
    f->SetName(DefaultFeatureName(m, *f));
    m.features.push_back(std::move(f));
    Feature& nf = *m.features.back();
    if (!Regenerate(m, m.features.size() - 1)) {
        m.features.pop_back();
        return PRO_TK_GENERAL_ERROR;
    }
    // A read that failed for the moment fails this evaluation alone: the file is read again at the next.
    if (momentary) nf.importFailure.clear();
    if (feature) *feature = ProFeature{PRO_FEATURE, nf.id, ToMdl(&m)};
    return nf.Status() == PRO_FEAT_ACTIVE ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

}  // namespace

// The import kind: the solids its file gave added to the part. A feature of a model file that kept only the
// file's path reads the file once, where it may, and keeps what it gave; a read that fails for the moment fails
// this evaluation and is tried again at the next. A kept shape that could not be read fails every evaluation
// with its reason.
bool EvalImport(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                EvalError& err) {
    if (!f.imported && f.importFailure.empty()) {
        ProElementHandle* p = FindChild(f.tree.get(), kElemImportPath);
        int kind = PRO_INTF_STEP;
        IntAt(f.tree.get(), {kElemImportKind}, kind);
        if (!p || p->kind != ValueKind::Wstring) {
            err = {"import feature without a file", PRO_E_FEATURE_TREE};
            return false;
        }
        const std::string path = Utf8(p->s);
        // The file's lengths arrive in the part's own unit, as the host converts them on import. The reader reads
        // the bytes of the very file that was looked at.
        std::string bytes;
        bool momentary = false;
        if (ReadHostFile(path, kMaxImportFileBytes, true, bytes, f.importFailure))
            f.imported = ReadImport(path, kind == PRO_INTF_IGES ? geom::FileKind::Iges : geom::FileKind::Step,
                                    m.FileUnit(), f.importFailure, momentary, &bytes);
        if (momentary) {
            err = {f.importFailure, PRO_E_FEATURE_TREE};
            f.importFailure.clear();
            return false;
        }
    }
    if (!f.imported) {
        err = {f.importFailure, PRO_E_FEATURE_TREE};
        return false;
    }
    const geom::Status st = geom::AddImported(prev, at.featureId, f.imported->shape, m.ids, out);
    if (!st) err = {st.message, PRO_E_FEATURE_TREE};
    return st.ok;
}

namespace {

// The kept shapes whose read failed for the moment in this session (its reader's time or room ran out, or what it
// handed back did not read back), by their text, with why: such a read would fail again, each time after as long,
// so the shape is not read again while the session lasts. Each text is held once, however many imports keep it.
std::map<std::string, std::string>& KeptShapesLost() {
    static std::map<std::string, std::string> lost;
    return lost;
}

// In a work child: the entries of KeptShapesLost it made whose failure the host's own read would meet again.
std::vector<std::map<std::string, std::string>::const_iterator>& KeptShapesLostInChild() {
    static std::vector<std::map<std::string, std::string>::const_iterator> lost;
    return lost;
}

void AppendSized(std::string& out, const std::string& bytes) {
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
}

bool TakeSized(const std::string& bytes, std::size_t& at, std::string& out) {
    const std::size_t colon = bytes.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 19) return false;
    std::uint64_t size = 0;
    for (std::size_t i = at; i < colon; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return false;
        size = size * 10 + static_cast<std::uint64_t>(bytes[i] - '0');
    }
    if (size > bytes.size() - colon - 1) return false;
    out = bytes.substr(colon + 1, static_cast<std::size_t>(size));
    at = colon + 1 + static_cast<std::size_t>(size);
    return true;
}

}  // namespace

std::string KeptShapesLostInWorkChild() {
    std::string lost;
    for (const auto& entry : KeptShapesLostInChild()) {
        AppendSized(lost, entry->first);
        AppendSized(lost, entry->second);
    }
    std::string out;
    AppendSized(out, lost);
    return out;
}

bool TakeKeptShapesLost(const std::string& handedBack, std::size_t& at) {
    std::string lost, text, why;
    if (!TakeSized(handedBack, at, lost)) return false;
    std::size_t in = 0;
    while (in < lost.size() && TakeSized(lost, in, text) && TakeSized(lost, in, why))
        KeptShapesLost().emplace(std::move(text), std::move(why));
    return true;
}

geom::Status ReadKeptImport(Feature& f, std::string text) {
    f.imported = nullptr;
    f.importFailure.clear();
    f.importText.clear();
    std::map<std::string, std::string>& lostShapes = KeptShapesLost();
    const auto lost = lostShapes.find(text);
    geom::Status failure = geom::Status::Ok();
    if (lost != lostShapes.end()) {
        failure = geom::Status::Fail(lost->second);
        failure.momentary = true;
    } else {
        f.imported = Interned(text, [&]() -> std::shared_ptr<const KeptImport> {
            geom::Shape shape;
            failure = geom::Shape::Load(text, shape);
            return failure ? std::make_shared<const KeptImport>(KeptImport{shape, text}) : nullptr;
        });
    }
    if (f.imported) return geom::Status::Ok();
    if (failure.momentary && lost == lostShapes.end()) {
        const auto made = lostShapes.emplace(text, failure.message).first;
        if (failure.recurs && geom::InWorkChild()) KeptShapesLostInChild().push_back(made);
    }
    // The text stays as the file stored it, broken or not: a save writes it back, so nothing the file held is
    // lost to a verdict of this reader or of the moment.
    f.importText = std::move(text);
    f.importFailure = failure.message;
    return failure;
}

namespace tk {

ProError ProSurfacetessellationinputAlloc(ProSurfaceTessellationInput* input) {
    if (!input) return PRO_TK_BAD_INPUTS;
    *input = new ProTessinputHandle;
    return PRO_TK_NO_ERROR;
}

ProError ProSurfacetessellationinputChordheightSet(ProSurfaceTessellationInput input, double chord) {
    if (!input || !(chord > 0)) return PRO_TK_BAD_INPUTS;
    input->chord = chord;
    return PRO_TK_NO_ERROR;
}

ProError ProSurfacetessellationinputAnglecontrolSet(ProSurfaceTessellationInput input, double angle) {
    if (!input || angle < 0 || angle > 1) return PRO_TK_BAD_INPUTS;
    input->angle = angle;
    return PRO_TK_NO_ERROR;
}

ProError ProSurfacetessellationinputFree(ProSurfaceTessellationInput input) {
    if (!input) return PRO_TK_BAD_INPUTS;
    delete input;
    return PRO_TK_NO_ERROR;
}

// Angle control 0..1 maps to an angular deflection from coarse (π/2) to fine (π/36).
ProError ProSurfaceTessellationGet(ProSurface surface, ProSurfaceTessellationInput input, ProTessellation* tess) {
    if (!surface || !input || !tess || surface->type != PRO_SURFACE || !IsLiveModel(surface->owner))
        return PRO_TK_BAD_INPUTS;
    const double pi = 3.14159265358979323846;
    double angle = pi / 2 - input->angle * (pi / 2 - pi / 36);
    ProTessellationHandle* t = new ProTessellationHandle;
    if (!surface->owner->Final().TessellateFace(surface->id, input->chord, angle, t->mesh)) {
        delete t;
        return PRO_TK_GENERAL_ERROR;
    }
    *tess = t;
    return PRO_TK_NO_ERROR;
}

ProError ProTessellationVerticesGet(ProTessellation tess, Pro3dPnt** vertices) {
    if (!tess || !vertices) return PRO_TK_BAD_INPUTS;
    *vertices = static_cast<Pro3dPnt*>(
        NewArray(static_cast<int>(tess->mesh.vertices.size() / 3), sizeof(Pro3dPnt), tess->mesh.vertices.data()));
    return PRO_TK_NO_ERROR;
}

ProError ProTessellationFacetsGet(ProTessellation tess, ProTriangle** facets) {
    if (!tess || !facets) return PRO_TK_BAD_INPUTS;
    *facets = static_cast<ProTriangle*>(
        NewArray(static_cast<int>(tess->mesh.facets.size() / 3), sizeof(ProTriangle), tess->mesh.facets.data()));
    return PRO_TK_NO_ERROR;
}

ProError ProTessellationFree(ProTessellation* tess) {
    if (!tess || !*tess) return PRO_TK_BAD_INPUTS;
    delete *tess;
    *tess = nullptr;
    return PRO_TK_NO_ERROR;
}

ProError ProIntf3DFileWriteWithDefaultProfile(ProSolid solid, int exportType, const ProCharType* path) {
    Model* m = ToModel(solid);
    if (!m || !path || !*path) return PRO_TK_BAD_INPUTS;
    if (exportType != PRO_INTF_EXPORT_STEP) return PRO_TK_UNSUPPORTED;
    if (!m->Final().HasSolid()) return PRO_TK_GENERAL_ERROR;
    // The host adds the format's extension to a file name that has none.
    std::string file = NormalizePath(Utf8(path));
    const std::size_t slash = file.find_last_of('/');
    if (file.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) file += ".stp";
    const geom::LengthUnit unit = m->FileUnit();
    // A model with colours exports them as surface colours.
    std::map<int, geom::Rgb> faces;
    bool hasWhole = false;
    geom::Rgb whole;
    const bool coloured = ModelColours(*m, faces, hasWhole, whole);
    std::string error;
    const bool written = filewrite::WriteReplacing(
        file,
        [&](const std::string& temp, std::string* err) {
            // Another program's tree shows the model's name for its product, and an assembly's parts by theirs.
            const std::string name = Utf8(m->name);
            geom::Status st;
            if (m->type == PRO_MDL_ASSEMBLY) {
                StepTree tree;
                AddStepProduct(*m, 1.0, tree);
                st = geom::WriteAssemblyStep(tree.products, tree.components, temp, unit, hasWhole ? &whole : nullptr);
            } else {
                st = coloured
                         ? geom::WriteColouredStep(m->Final(), temp, unit, name, faces, hasWhole ? &whole : nullptr)
                         : m->Final().WriteStep(temp, unit, name);
            }
            if (!st.ok) *err = st.message;
            return st.ok;
        },
        &error);
    return written ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

// STL (export type 1 ASCII, 2 binary) from the tessellation at the model's accuracy.
ProError ProIntfSliceFileWrite(ProSolid solid, int exportType, const ProCharType* path) {
    Model* m = ToModel(solid);
    if (!m || !path || !*path || (exportType != 1 && exportType != 2)) return PRO_TK_BAD_INPUTS;
    if (!m->Final().HasSolid()) return PRO_TK_GENERAL_ERROR;
    geom::Vec3 lo, hi;
    double chord = 0.01;
    if (m->Final().Outline(lo, hi)) chord = std::max(geom::Length(hi - lo) / 600, 1e-6);
    std::string error;
    const bool written = filewrite::WriteReplacing(
        NormalizePath(Utf8(path)),
        [&](const std::string& temp, std::string* err) {
            geom::Status st = m->Final().WriteStl(temp, exportType == 2, chord, 0.5);
            if (!st.ok) *err = st.message;
            return st.ok;
        },
        &error);
    return written ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

ProError ProIntfDataSourceInit(int intfType, const ProCharType* path, ProIntfDataSourcePtr* source) {
    if (!path || !*path || !source || (intfType != PRO_INTF_IGES && intfType != PRO_INTF_STEP))
        return PRO_TK_BAD_INPUTS;
    // The toolkit has no call to free a data source: the host keeps them for the session's life.
    static std::vector<std::unique_ptr<ProIntfDataSourceHandle>> sources;
    sources.emplace_back(new ProIntfDataSourceHandle{intfType, NormalizePath(Utf8(path))});
    *source = sources.back().get();
    return PRO_TK_NO_ERROR;
}

ProError ProImportfeatCreate(ProSolid solid, ProIntfDataSourcePtr source, ProSelection, int*, ProFeature* feature) {
    Model* m = ToModel(solid);
    if (!m || !source || !feature) return PRO_TK_BAD_INPUTS;
    return AddImportFeature(*m, source->path,
                            source->type == PRO_INTF_IGES ? geom::FileKind::Iges : geom::FileKind::Step, feature);
}

ProError ProImportfeatWithProfileCreate(ProSolid solid, ProIntfDataSourcePtr source, void*, const ProCharType*, int,
                                        ProFeature* feature) {
    return tk::ProImportfeatCreate(solid, source, nullptr, nullptr, feature);
}

// A new part from the millimetre template whose one feature imports the file.
ProError ProIntfimportModelWithOptionsMdlnameCreate(const ProCharType* path, const ProCharType*, int importType,
                                                    ProMdlType mdlType, int, const ProCharType* newName, void*, void*,
                                                    ProMdl* mdl) {
    if (!path || !*path || !newName || !*newName || !mdl) return PRO_TK_BAD_INPUTS;
    if (mdlType != PRO_MDL_PART && mdlType != PRO_TYPE_UNUSED) return PRO_TK_UNSUPPORTED;
    std::u16string name = newName;
    if (CheckItemName(name) == PRO_TK_INVALID_NAME) return PRO_TK_INVALID_NAME;
    for (const auto& other : TheSession().models)
        if (other->type == PRO_MDL_PART && other->name == name) return PRO_TK_E_FOUND;
    auto m = std::make_unique<Model>();
    m->name = name;
    MakeTemplateModel(*m, "mm");
    Regenerate(*m, 0);
    Model* raw = m.get();
    TheSession().models.push_back(std::move(m));
    ProError st =
        AddImportFeature(*raw, NormalizePath(Utf8(path)),
                         importType == PRO_INTF_IMPORT_IGES ? geom::FileKind::Iges : geom::FileKind::Step, nullptr);
    if (st != PRO_TK_NO_ERROR) {
        TheSession().models.pop_back();
        return st;
    }
    *mdl = ToMdl(raw);
    return PRO_TK_NO_ERROR;
}

}  // namespace tk

}  // namespace simhost
