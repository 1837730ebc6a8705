// Dimensions of features: the values in a feature's tree that size its geometry (extrude depths per side,
// revolve angles, datum plane offsets). A dimension is that tree element, so its value is the element's and
// regeneration builds from it. Ids number the model's dimensions in order of appearance; symbols are "d" + id
// until renamed, unique without case among dimensions and parameters.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <unordered_set>

#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

typedef DimensionRole Role;

// The last step of a section dimension's role: (kSectionDimStep, its id in the section).
constexpr int kSectionDimStep = -1;

ProSectionHandle* SectionOfFeature(const Feature& f) { return SectionOfTree(f.tree.get()); }

// The roles a feature's tree gives dimensions to, in the order the host numbers them: a placed sketch's section
// dimensions become the feature's own (sd# -> d#; an incomplete feature has none yet), then the kind's. Kept
// with the feature while its tree, its section's dimensions and its state stay as they were.
const std::vector<Role>& RolesOf(const Model& m, const Feature& f) {
    DimensionRoleCache& c = f.roleCache;
    if (c.known && c.tree == f.tree.get() && c.incomplete == f.incomplete && c.fixedDatum == f.fixedDatum) {
        bool same = true;
        if (c.section && !SketchSolver::DimensionsUnchangedSince(&c.section->solver, c.sectionDimsRevision)) {
            const std::map<int, SketchDimension>& dims = c.section->solver.Dimensions();
            same = dims.size() == c.sectionDims.size();
            size_t k = 0;
            for (auto it = dims.begin(); same && it != dims.end(); ++it, ++k) same = it->first == c.sectionDims[k];
        }
        if (same) {
            c.sectionDimsRevision = SketchSolver::DimensionRevision();
            return c.roles;
        }
    }
    c = DimensionRoleCache();
    c.tree = f.tree.get();
    c.incomplete = f.incomplete;
    c.fixedDatum = f.fixedDatum;
    c.known = true;
    if (!f.tree || f.fixedDatum) return c.roles;
    c.section = SectionOfFeature(f);
    if (c.section) {
        c.sectionDims = c.section->solver.DimensionIds();
        c.sectionDimsRevision = SketchSolver::DimensionRevision();
    }
    if (!f.incomplete)
        for (int sd : c.sectionDims)
            c.roles.push_back(Role{{PRO_E_STD_SECTION, 0}, {PRO_E_SKETCHER, 0}, {kSectionDimStep, sd}});
    const FeatureKind* kind = KindOf(f);
    if (kind && kind->dimensionRoles) kind->dimensionRoles(m, f, c.roles);
    return c.roles;
}

bool SymbolTaken(Model& m, const std::u16string& symbol, const Dimension* except) {
    ++TheSession().lookupsExamined;
    return m.dims.SymbolTaken(symbol, except) || FindParameter(m, symbol) != nullptr;
}

Dimension* DimensionOf(ProDimension* dim, Model** model = nullptr) {
    if (!dim || dim->type != PRO_DIMENSION) return nullptr;
    Model* m = ToModel(dim->owner);
    if (!m) return nullptr;
    if (model) *model = m;
    return FindDimension(*m, dim->id);
}

ProError Visit(Model& m, const std::vector<int>& ids, ProDimensionVisitAction action, ProDimensionFilterAction filter,
               ProAppData data) {
    if (ids.empty()) return PRO_TK_E_NOT_FOUND;
    for (int id : ids) {
        ProDimension d{PRO_DIMENSION, id, ToMdl(&m)};
        if (filter && filter(&d, data) != PRO_TK_NO_ERROR) continue;
        ProError st = action(&d, PRO_TK_NO_ERROR, data);
        if (st != PRO_TK_NO_ERROR) return st;
    }
    return PRO_TK_NO_ERROR;
}

}  // namespace

Dimension* FindDimension(Model& m, int id) {
    ++TheSession().lookupsExamined;
    return m.dims.FindById(id);
}

Dimension* FindDimensionBySymbol(Model& m, const std::u16string& symbol) {
    ++TheSession().lookupsExamined;
    return m.dims.FindBySymbol(symbol);
}

Dimension* DimensionList::FindById(int id) {
    auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : &items_[*it->second.begin()];
}

Dimension* DimensionList::FindBySymbol(const std::u16string& symbol) {
    auto it = symbols_.find(NoCaseKey(symbol));
    return it == symbols_.end() ? nullptr : &items_[*it->second.begin()];
}

bool DimensionList::SymbolTaken(const std::u16string& symbol, const Dimension* except) const {
    auto it = symbols_.find(NoCaseKey(symbol));
    if (it == symbols_.end()) return false;
    std::less<const Dimension*> before;
    const bool own = except && !before(except, items_.data()) && before(except, items_.data() + items_.size()) &&
                     it->second.count(static_cast<size_t>(except - items_.data()));
    return it->second.size() > (own ? 1u : 0u);
}

const std::vector<size_t>& DimensionList::OfFeature(int feature) const {
    static const std::vector<size_t> none;
    auto it = features_.find(feature);
    return it == features_.end() ? none : it->second;
}

// The dimension at place i comes into the indexes (in) or goes out of them; one going out is the last of its
// feature's.
void DimensionList::Index(size_t i, bool in) {
    const Dimension& d = items_[i];
    auto index = [&](auto& map, const auto& key) {
        if (in) {
            map[key].insert(i);
            return;
        }
        auto it = map.find(key);
        it->second.erase(i);
        if (it->second.empty()) map.erase(it);
    };
    index(ids_, d.id);
    index(symbols_, NoCaseKey(d.symbol));
    if (in) {
        features_[d.feature].push_back(i);
    } else {
        auto it = features_.find(d.feature);
        it->second.pop_back();
        if (it->second.empty()) features_.erase(it);
    }
}

void DimensionList::SetSymbol(Dimension& d, const std::u16string& symbol) {
    const size_t i = static_cast<size_t>(&d - items_.data());
    auto it = symbols_.find(NoCaseKey(d.symbol));
    it->second.erase(i);
    if (it->second.empty()) symbols_.erase(it);
    d.symbol = symbol;
    symbols_[NoCaseKey(symbol)].insert(i);
}

void DimensionList::push_back(const Dimension& d) {
    items_.push_back(d);
    Index(items_.size() - 1, true);
}

std::vector<Dimension> DimensionList::CutFrom(size_t keep) {
    for (size_t i = items_.size(); i-- > keep;) Index(i, false);
    std::vector<Dimension> rest(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(keep)),
                                std::make_move_iterator(items_.end()));
    items_.resize(keep);
    return rest;
}

void DimensionList::clear() {
    items_.clear();
    ids_.clear();
    symbols_.clear();
    features_.clear();
}

ProElementHandle* DimensionElement(Model& m, const Dimension& d) {
    Feature* f = m.FindFeature(d.feature);
    if (!f) return nullptr;
    ProElementHandle* e = ResolveRole(f->tree.get(), d.role);
    return e && e->kind == ValueKind::Double ? e : nullptr;
}

int SectionDimensionId(const Dimension& d) {
    return !d.role.empty() && d.role.back().first == kSectionDimStep ? d.role.back().second : -1;
}

bool DimensionValueOf(Model& m, const Dimension& d, double& value) {
    if (const int sd = SectionDimensionId(d); sd >= 0) {
        Feature* f = m.FindFeature(d.feature);
        ProSectionHandle* sec = f ? SectionOfFeature(*f) : nullptr;
        return sec && sec->solver.DimensionValue(sd, &value) == PRO_TK_NO_ERROR;
    }
    ProElementHandle* e = DimensionElement(m, d);
    if (!e) return false;
    value = e->d;
    return true;
}

ProError AssignDimensionValue(Model& m, const Dimension& d, double value) {
    double before = 0;
    if (!DimensionValueOf(m, d, before)) return PRO_TK_E_NOT_FOUND;
    if (before == value) return PRO_TK_NO_ERROR;
    if (const int sd = SectionDimensionId(d); sd >= 0) {
        ProSectionHandle* sec = SectionOfFeature(*m.FindFeature(d.feature));
        ProError st = static_cast<ProError>(sec->solver.SetDimensionValue(sd, value));
        if (st != PRO_TK_NO_ERROR) return st;
        sec->needsSolve = true;
    } else {
        DimensionElement(m, d)->d = value;
    }
    MarkDimensionChanged(m, d);
    return PRO_TK_NO_ERROR;
}

bool DimensionAccepts(Model& m, const Dimension& d, double value) {
    const int sd = SectionDimensionId(d);
    if (sd < 0) return true;
    Feature* f = m.FindFeature(d.feature);
    ProSectionHandle* sec = f ? SectionOfFeature(*f) : nullptr;
    if (!sec) return false;
    return sec->solver.CheckDimensionValue(sd, value) == PRO_TK_NO_ERROR;
}

void NoteSectionOwner(Model& m, Feature& f) {
    if (ProSectionHandle* s = SectionOfFeature(f)) {
        s->owner.model = &m;
        s->owner.feature = f.id;
    }
}

Feature* SectionOwner(const ProSectionHandle* s, Model** model) {
    if (!s) return nullptr;
    // A section belongs to one feature's tree, most often the one the host last placed it in.
    if (Model* m = s->owner.model; m && IsLiveModel(m))
        if (Feature* f = m->FindFeature(s->owner.feature); f && SectionOfFeature(*f) == s) {
            if (model) *model = m;
            return f;
        }
    // Else the search runs from the last feature back.
    for (auto& mp : TheSession().models)
        for (auto f = mp->features.rbegin(); f != mp->features.rend(); ++f) {
            ++TheSession().lookupsExamined;
            if (SectionOfFeature(**f) == s) {
                NoteSectionOwner(*mp, **f);
                if (model) *model = mp.get();
                return f->get();
            }
        }
    return nullptr;
}

void MarkDimensionChanged(Model& m, const Dimension& d) {
    int k = m.IndexOf(d.feature);
    if (k >= 0) m.dirtyFrom = std::min(m.dirtyFrom, static_cast<size_t>(k));
    m.modified = true;
}

// The dimensions follow the features in order, each feature's in the order of its roles. The leading features
// whose roles are those of the dimensions listed for them keep those as they are; from the first that differs
// on, each role keeps the dimension it had and a new role gets a new dimension.
// The features the last sync found in step are taken as they were while nothing they depend on changed: their
// trees (see DimensionRolesMayChangeFrom) and their sections' dimensions (the one solver changed since, if it
// is one of theirs, ends them at its feature).
void SyncDimensions(Model& m) {
    Model::DimensionSync& sync = m.dimSync;
    if (sync.dimsAfter.size() > m.features.size() || (!sync.dimsAfter.empty() && sync.dimsAfter.back() > m.dims.size()))
        DimensionRolesMayChangeFrom(m, 0);
    if (sync.revision != SketchSolver::DimensionRevision()) {
        const SketchSolver* only = nullptr;
        if (!SketchSolver::AtMostOneChangedSince(sync.revision, &only)) DimensionRolesMayChangeFrom(m, 0);
        else if (only)
            for (size_t i = 0; i < sync.solvers.size(); ++i)
                if (sync.solvers[i] == only) {
                    DimensionRolesMayChangeFrom(m, i);
                    break;
                }
    }
    auto noteInStep = [&](const Feature& f, size_t dimsAfter) {
        const DimensionRoleCache& c = f.roleCache;
        sync.dimsAfter.push_back(dimsAfter);
        sync.solvers.push_back(c.section ? &c.section->solver : nullptr);
    };
    size_t from = sync.dimsAfter.size();
    size_t keep = from ? sync.dimsAfter.back() : 0;
    for (; from < m.features.size(); ++from) {
        const Feature& f = *m.features[from];
        size_t k = keep;
        bool same = true;
        for (const Role& r : RolesOf(m, f)) {
            same = k < m.dims.size() && m.dims[k].feature == f.id && m.dims[k].role == r;
            if (!same) break;
            ++k;
        }
        if (!same || (k < m.dims.size() && m.dims[k].feature == f.id)) break;
        keep = k;
        noteInStep(f, keep);
    }
    sync.revision = SketchSolver::DimensionRevision();
    if (from == m.features.size() && keep == m.dims.size()) return;
    // The rest are matched again; a new dimension takes an id and a symbol none of them had.
    const std::vector<Dimension> rest = m.dims.CutFrom(keep);
    std::vector<Dimension> next;
    std::unordered_set<int> otherIds;                 // of the rest and the next
    std::unordered_set<std::u16string> otherSymbols;  // the same, by NoCaseKey
    auto note = [&](const Dimension& d) {
        otherIds.insert(d.id);
        otherSymbols.insert(NoCaseKey(d.symbol));
    };
    for (const Dimension& d : rest) note(d);
    auto taken = [&](const Dimension& d) {
        return m.dims.FindById(d.id) || m.dims.FindBySymbol(d.symbol) || otherIds.count(d.id) ||
               otherSymbols.count(NoCaseKey(d.symbol)) || FindParameter(m, d.symbol) != nullptr;
    };
    std::map<int, std::vector<const Dimension*>> byFeature;
    for (const Dimension& d : rest) byFeature[d.feature].push_back(&d);
    for (size_t i = from; i < m.features.size(); ++i) {
        const auto& f = m.features[i];
        auto own = byFeature.find(f->id);
        const std::vector<Role>& roles = RolesOf(m, *f);
        noteInStep(*f, m.dims.size() + next.size() + roles.size());
        for (const Role& r : roles) {
            const Dimension* kept = nullptr;
            if (own != byFeature.end())
                for (const Dimension* d : own->second)
                    if (d->role == r) {
                        kept = d;
                        break;
                    }
            if (kept) {
                next.push_back(*kept);
                note(*kept);
                continue;
            }
            Dimension d;
            d.feature = f->id;
            d.role = r;
            do {
                d.id = m.nextDimId++;
                d.symbol = Wide("d" + std::to_string(d.id));
            } while (taken(d));
            next.push_back(d);
            note(d);
        }
    }
    for (const Dimension& d : next) m.dims.push_back(d);
}

void DimensionRolesMayChangeFrom(Model& m, size_t index) {
    Model::DimensionSync& sync = m.dimSync;
    if (index >= sync.dimsAfter.size()) return;
    sync.dimsAfter.resize(index);
    sync.solvers.resize(index);
}

namespace tk {

ProError ProFeatureDimensionVisit(ProFeature* feature, ProDimensionVisitAction action, ProDimensionFilterAction filter,
                                  ProAppData data) {
    if (!feature || !action) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(feature->owner);
    if (!m || !m->FindFeature(feature->id)) return PRO_TK_BAD_INPUTS;
    SyncDimensions(*m);
    std::vector<int> ids;
    for (size_t i : m->dims.OfFeature(feature->id)) {
        ++TheSession().lookupsExamined;
        ids.push_back(m->dims[i].id);
    }
    return Visit(*m, ids, action, filter, data);
}

// This host keeps no reference dimensions: asking for them visits nothing (-4, as any visit of nothing).
ProError ProSolidDimensionVisit(ProSolid solid, ProBoolean refdim, ProDimensionVisitAction action,
                                ProDimensionFilterAction filter, ProAppData data) {
    Model* m = ToModel(solid);
    if (!m || !action) return PRO_TK_BAD_INPUTS;
    SyncDimensions(*m);
    std::vector<int> ids;
    if (!refdim)
        for (const Dimension& d : m->dims) ids.push_back(d.id);
    return Visit(*m, ids, action, filter, data);
}

// -6 when another dimension or a parameter already answers to the symbol (names compare without case). A
// symbol with characters symbols cannot hold (a colon, say) is answered 0 and not taken, as the host does:
// only reading the symbol back shows it.
ProError ProDimensionSymbolSet(ProDimension* dim, const ProCharType* symbol) {
    Model* m = nullptr;
    Dimension* d = DimensionOf(dim, &m);
    if (!d || !symbol) return PRO_TK_BAD_INPUTS;
    std::u16string s = symbol;
    ProError st = CheckSymbolName(s);
    if (st == PRO_TK_INVALID_NAME) return PRO_TK_NO_ERROR;
    if (st != PRO_TK_NO_ERROR) return st;
    if (SymbolTaken(*m, s, d)) return PRO_TK_NO_CHANGE_OR_TOO_LONG;
    m->dims.SetSymbol(*d, s);
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

ProError ProDimensionSymbolGet(ProDimension* dim, ProCharType* symbol) {
    Dimension* d = DimensionOf(dim);
    if (!d || !symbol) return PRO_TK_BAD_INPUTS;
    CopyWide(d->symbol, symbol, PRO_NAME_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProDimensionValueGet(ProDimension* dim, double* value) {
    Model* m = nullptr;
    Dimension* d = DimensionOf(dim, &m);
    if (!d || !value) return PRO_TK_BAD_INPUTS;
    return DimensionValueOf(*m, *d, *value) ? PRO_TK_NO_ERROR : PRO_TK_E_NOT_FOUND;
}

// The new value drives the geometry from the next regeneration on. A dimension a relation assigns is the
// relation's: setting it is refused (-8).
ProError ProDimensionValueSet(ProDimension* dim, double value) {
    Model* m = nullptr;
    Dimension* d = DimensionOf(dim, &m);
    if (!d) return PRO_TK_BAD_INPUTS;
    double current = 0;
    if (!DimensionValueOf(*m, *d, current)) return PRO_TK_E_NOT_FOUND;
    std::string upper = Utf8(d->symbol);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (RelationTargets(*m).count(upper)) return PRO_TK_BAD_CONTEXT;
    return AssignDimensionValue(*m, *d, value);
}

ProError ProDimensionDecimalsGet(ProDimension* dim, int* decimals) {
    Dimension* d = DimensionOf(dim);
    if (!d || !decimals) return PRO_TK_BAD_INPUTS;
    *decimals = d->decimals;
    return PRO_TK_NO_ERROR;
}

ProError ProDimensionDecimalsSet(ProDimension* dim, int decimals) {
    Model* m = nullptr;
    Dimension* d = DimensionOf(dim, &m);
    if (!d || decimals < 0 || decimals > 14) return PRO_TK_BAD_INPUTS;
    d->decimals = decimals;
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
