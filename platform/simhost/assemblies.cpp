// Assemblies of the simulated host: component features that place a part or a sub-assembly at a 4×4
// matrix, the geometry they add to the assembly, component paths and their transforms, and erasure of an
// assembly together with the models it places.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"

namespace simhost {

namespace {

double UnitMm(const Model& m) { return m.MmPerUnit(); }

Feature* ComponentFeature(ProAsmcomp* feature) {
    if (!feature) return nullptr;
    Model* m = ToModel(feature->owner);
    if (!m || m->type != PRO_MDL_ASSEMBLY) return nullptr;
    Feature* f = m->FindFeature(feature->id);
    return f && f->type == PRO_FEAT_COMPONENT ? f : nullptr;
}

void Multiply(const double a[4][4], const double b[4][4], double out[4][4]) {
    // Row vectors: a point p (row) maps to p·a, then ·b. The result maps p to p·a·b.
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            r[i][j] = 0;
            for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
        }
    std::memcpy(out, r, sizeof r);
}

// Assemblies nest no deeper than this: each level brought in from its file is read and evaluated inside the
// evaluation of the level above it.
constexpr std::size_t kMaxAssemblyNesting = 64;

// The assemblies whose components are being placed, outermost first. A component that places one of them would
// place that assembly inside itself.
std::vector<const Model*>& Placing() {
    static std::vector<const Model*> placing;
    return placing;
}

// Holds the assembly on the list while its component is evaluated.
class PlacingScope {
public:
    explicit PlacingScope(const Model& m) { Placing().push_back(&m); }
    ~PlacingScope() { Placing().pop_back(); }
    PlacingScope(const PlacingScope&) = delete;
    PlacingScope& operator=(const PlacingScope&) = delete;
};

// Whether `from` places `target`, itself or through the components that place models of the session. A component
// names its model: one that names `target` places it, even when `target` is a model being opened that the
// session does not hold yet.
bool Places(const Model& from, const Model& target) {
    std::vector<const Model*> pending{&from};
    std::set<const Model*> seen{&from};
    while (!pending.empty()) {
        const Model* at = pending.back();
        pending.pop_back();
        if (at == &target) return true;
        for (const auto& f : at->features) {
            if (f->type != PRO_FEAT_COMPONENT || f->Status() != PRO_FEAT_ACTIVE) continue;
            if (f->componentType == target.type && SameNameNoCase(f->componentName, target.name)) return true;
            for (const Model* m : TheSession().models.Named(f->componentName))
                if (m->type == f->componentType && SameNameNoCase(m->name, f->componentName) && seen.insert(m).second)
                    pending.push_back(m);
        }
    }
    return false;
}

// A model's name alone, which names no folder: looked up on the host's search path.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

bool BeingPlaced(const std::u16string& name, int type) {
    for (const Model* m : Placing())
        if (m->type == type && SameNameNoCase(m->name, name)) return true;
    return false;
}

bool PlacingAny() { return !Placing().empty(); }

Model* ComponentModel(const Model& assembly, const Feature& f, std::string* why) {
    for (Model* m : TheSession().models.Named(f.componentName))
        if (m->type == f.componentType && SameNameNoCase(m->name, f.componentName)) {
            if (!BeingPlaced(m->name, m->type)) return m;
            if (why)
                *why = "the assembly " + Utf8(m->name) + " is being placed already: an assembly cannot place itself";
            return nullptr;
        }
    // An assembly brings the models it places into the session when it needs them, from their files: the file it
    // names, else its name on the host's search path. A name that holds a path is a path the file names.
    ProMdl loaded = nullptr;
    const int fileType = f.componentType == PRO_MDL_ASSEMBLY ? PRO_MDLFILE_ASSEMBLY : PRO_MDLFILE_PART;
    std::string fileWhy, nameWhy;
    if (!f.componentFile.empty() &&
        RetrieveDuringEvaluation(Wide(f.componentFile), fileType, true, &loaded, &fileWhy) == 0)
        return ToModel(loaded);
    const std::string name = Utf8(f.componentName);
    if (!IsPlainName(name)) {
        if (RetrieveDuringEvaluation(f.componentName, fileType, true, &loaded, &nameWhy) == 0) return ToModel(loaded);
    } else {
        const std::size_t slash = assembly.originPath.rfind('/');
        const std::string beside = slash == std::string::npos ? "" : assembly.originPath.substr(0, slash + 1) + name;
        for (const std::string& candidate : {name, beside}) {
            if (candidate.empty()) continue;
            std::string candidateWhy;
            if (RetrieveDuringEvaluation(Wide(candidate), fileType, false, &loaded, &candidateWhy) == 0)
                return ToModel(loaded);
            if (nameWhy.empty()) nameWhy = candidateWhy;
        }
    }
    if (why) *why = fileWhy.empty() ? nameWhy : fileWhy;
    return nullptr;
}

bool EvaluateComponent(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error) {
    if (Placing().size() >= kMaxAssemblyNesting) {
        error = "assemblies nested deeper than " + std::to_string(kMaxAssemblyNesting) + " levels";
        return false;
    }
    const PlacingScope scope(m);
    std::string why;
    Model* placed = ComponentModel(m, f, &why);
    if (!placed) {
        error = "the component's model " + Utf8(f.componentName) +
                (why.empty() ? " cannot be found" : " cannot be placed: " + why);
        return false;
    }
    if (Places(*placed, m)) {
        error = "the component's model " + Utf8(f.componentName) + " cannot be placed: " + Utf8(placed->name) +
                " places " + Utf8(m.name) + ": an assembly cannot place itself";
        return false;
    }
    if (!placed->Final().HasSolid()) {  // a model of datums only is placed, and adds no geometry
        out = prev;
        return true;
    }
    // A constrained component is placed where its constraints put it, from where it stood.
    if (!f.constraints.empty()) {
        std::string why;
        SolveComponentConstraints(m, f, f.constraints, why);
    }
    geom::Status st =
        geom::AddPlaced(prev, placed->Final(), f.placement, UnitMm(*placed) / UnitMm(m), f.id, m.ids, out);
    if (!st) error = st.message;
    return static_cast<bool>(st);
}

void PlacementOnEvaluation(Model& m, Feature& f, double out[4][4]) {
    std::memcpy(out, f.placement, sizeof f.placement);
    if (f.constraints.empty() || Placing().size() >= kMaxAssemblyNesting) return;
    const PlacingScope scope(m);
    Model* placed = ComponentModel(m, f);
    if (!placed || Places(*placed, m) || !placed->Final().HasSolid()) return;
    std::string why;
    SolveComponentConstraints(m, f, f.constraints, why);
    std::swap_ranges(&out[0][0], &out[0][0] + 16, &f.placement[0][0]);
}

bool ComponentStaysPut(Model& m, Feature& f) {
    double solved[4][4];
    PlacementOnEvaluation(m, f, solved);
    return std::memcmp(solved, f.placement, sizeof solved) == 0;
}

void MarkErasure(Model& m) {
    if (m.eraseRefused) return;
    m.erasePending = true;
    if (m.type != PRO_MDL_ASSEMBLY) return;
    for (const auto& f : m.features) {
        if (f->type != PRO_FEAT_COMPONENT) continue;
        for (Model* other : TheSession().models.Named(f->componentName))
            if (other != &m && other->type == f->componentType && SameNameNoCase(other->name, f->componentName) &&
                !other->erasePending && !IsDisplayed(other))
                MarkErasure(*other);
    }
}

namespace tk {

ProError ProAsmcompAssemble(ProAssembly assembly, ProSolid component, ProMatrix placement, ProAsmcomp* feature) {
    Model* a = ToModel(assembly);
    Model* c = ToModel(component);
    if (!a || !c || !placement || !feature) return PRO_TK_BAD_INPUTS;
    if (a->type != PRO_MDL_ASSEMBLY || a == c) return PRO_TK_BAD_CONTEXT;
    auto f = std::make_unique<Feature>();
    f->id = a->NewId();
    f->type = PRO_FEAT_COMPONENT;
    f->SetName(c->name);
    f->componentName = c->name;
    f->componentType = c->type;
    // The file without its version number, so the latest saved version is placed when the assembly is read.
    f->componentFile = c->originPath;
    const std::size_t dot = f->componentFile.rfind('.');
    if (dot != std::string::npos && dot + 1 < f->componentFile.size() &&
        f->componentFile.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        f->componentFile.erase(dot);
    std::memcpy(f->placement, placement, sizeof f->placement);
    Feature* raw = f.get();
    a->features.push_back(std::move(f));
    if (!Regenerate(*a, a->features.size() - 1)) {
        a->features.pop_back();  // the assembly stays as it was
        return PRO_TK_GENERAL_ERROR;
    }
    if (raw->Status() != PRO_FEAT_ACTIVE) {
        // The host does not keep a component it cannot place.
        a->features.pop_back();
        Regenerate(*a, a->features.size());
        return PRO_TK_GENERAL_ERROR;
    }
    *feature = ProAsmcomp{PRO_FEATURE, raw->id, assembly};
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcompMdlGet(ProAsmcomp* feature, ProMdl* model) {
    Feature* f = ComponentFeature(feature);
    if (!f || !model) return PRO_TK_BAD_INPUTS;
    Model* placed = ComponentModel(*ToModel(feature->owner), *f);
    if (!placed) return PRO_TK_E_NOT_FOUND;
    *model = ToMdl(placed);
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcomppathInit(ProSolid assembly, ProIdTable members, int count, ProAsmcomppath* path) {
    Model* a = ToModel(assembly);
    if (!a || !path || count < 0 || count > 25 || (count > 0 && !members)) return PRO_TK_BAD_INPUTS;
    // Every member but the last must place an assembly, in which the next member is a component.
    Model* level = a;
    for (int i = 0; i < count; ++i) {
        Feature* f = level ? level->FindFeature(members[i]) : nullptr;
        if (!f || f->type != PRO_FEAT_COMPONENT) return PRO_TK_E_NOT_FOUND;
        level = i + 1 < count ? ComponentModel(*level, *f) : nullptr;
        if (i + 1 < count && (!level || level->type != PRO_MDL_ASSEMBLY)) return PRO_TK_E_NOT_FOUND;
    }
    path->owner = assembly;
    path->table_num = count;
    for (int i = 0; i < 25; ++i) path->comp_id_table[i] = i < count ? members[i] : -1;
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcomppathTrfGet(ProAsmcomppath* path, ProBoolean bottomUp, ProMatrix transform) {
    if (!path || !transform) return PRO_TK_BAD_INPUTS;
    Model* level = ToModel(path->owner);
    if (!level || path->table_num < 0 || path->table_num > 25) return PRO_TK_BAD_INPUTS;
    double total[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Outermost first: the deepest component's frame in the top assembly is its placement, then each
    // enclosing placement in turn (its translation scaled into the enclosing assembly's unit).
    std::vector<std::pair<const Feature*, double>> chain;
    for (int i = 0; i < path->table_num; ++i) {
        Feature* f = level ? level->FindFeature(path->comp_id_table[i]) : nullptr;
        if (!f || f->type != PRO_FEAT_COMPONENT) return PRO_TK_E_NOT_FOUND;
        Model* placed = ComponentModel(*level, *f);
        if (!placed) return PRO_TK_E_NOT_FOUND;
        chain.push_back({f, UnitMm(*placed) / UnitMm(*level)});
        level = placed;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        double step[4][4];
        std::memcpy(step, it->first->placement, sizeof step);
        // Points of the inner level are in its unit: scale them into the enclosing level's.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) step[r][c] *= it->second;
        double scaledTotal[4][4];
        std::memcpy(scaledTotal, total, sizeof total);
        Multiply(scaledTotal, step, total);
    }
    // The transform keeps orthonormal axes: the unit scale belongs to the points, not to the frame.
    const double s = chain.empty()
                         ? 1.0
                         : std::sqrt(total[0][0] * total[0][0] + total[0][1] * total[0][1] + total[0][2] * total[0][2]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) total[r][c] /= s > 0 ? s : 1.0;
    (void)bottomUp;  // both directions name the same chain here: the component's frame in the top assembly
    std::memcpy(transform, total, sizeof total);
    return PRO_TK_NO_ERROR;
}

}  // namespace tk

void RefuseErase(ProMdl model, bool refuse) {
    if (Model* m = ToModel(model)) {
        m->eraseRefused = refuse;
        if (refuse) m->erasePending = false;
    }
}

bool EvalComponent(Model& m, Feature& f, const FeaturePlace&, const geom::Shape& prev, geom::Shape& out,
                   EvalError& err) {
    return EvaluateComponent(m, f, prev, out, err.text);
}

}  // namespace simhost
