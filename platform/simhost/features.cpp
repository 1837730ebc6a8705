// Features of the simulated host: the life cycle every kind shares (creation from element trees, redefinition,
// deletion, suppression, resumption, visits and regeneration in feature order). What differs between kinds is
// their row in the kind table (feature_kinds.cpp) and their own file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_set>

#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

bool Evaluate(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, EvalError& err) {
    out = prev;
    if (f.fixedDatum) return true;
    if (f.patternLeader) return EvalPatternMember(m, f, prev, out, err);
    // A section whose dimensions were changed is solved anew before its feature is built from it.
    if (ProSectionHandle* sec = SectionOfTree(f.tree.get())) {
        std::string why;
        if (!SolveChangedSection(*sec, why)) {
            err = {why, PRO_E_SKETCHER};
            return false;
        }
    }
    const FeatureKind* kind = KindOf(f);
    if (kind && kind->evaluate) return kind->evaluate(m, f, PlaceOf(f.id), prev, out, err);
    err = {
        "feature type " + std::to_string(f.type) + " form " + std::to_string(f.form) + " is not evaluated by this host",
        PRO_E_FEATURE_TYPE};
    return false;
}

void FeatureRefs(const ProElementHandle* e, const Model& m, std::vector<int>& ids) {
    if (!e) return;
    auto note = [&](const ItemRef& r) {
        if (r.type == PRO_FEATURE && (!r.owner || r.owner == &m)) ids.push_back(r.id);
    };
    if (e->kind == ValueKind::Reference) note(e->ref);
    if (e->kind == ValueKind::References)
        for (const ItemRef& r : e->refs) note(r);
    if (e->kind == ValueKind::Collection && e->collection)
        for (const auto& in : e->collection->instructions)
            for (const ItemRef& r : in.refs) note(r);
    for (const ProElementHandle* c : e->children) FeatureRefs(c, m, ids);
}

// Where a regeneration from `from` must start so that every earlier feature a feature from there on names
// (by a feature reference in its tree) has its result and the result before it again, evaluated on the way.
// The features from `treesEnd` on have no tree and name none.
size_t NeededFrom(const Model& m, size_t from, size_t treesEnd = static_cast<size_t>(-1)) {
    for (size_t scanned = std::min(m.features.size(), treesEnd); from < scanned;) {
        const size_t start = from;
        for (size_t i = start; i < scanned; ++i) {
            std::vector<int> ids;
            FeatureRefs(m.features[i]->tree.get(), m, ids);
            FeatureRefs(m.features[i]->patternTree.get(), m, ids);
            for (int id : ids) {
                const int k = m.IndexOf(id);
                if (k < 0 || static_cast<size_t>(k) >= start) continue;
                if (!m.features[k]->hasShape || (k > 0 && !m.features[k - 1]->hasShape))
                    from = std::min(from, static_cast<size_t>(k > 0 ? k - 1 : 0));
            }
        }
        scanned = start;  // the features brought in are scanned in turn
    }
    return from;
}

// The lowest id an item the feature made can have. The model numbers its features and the items their
// evaluations name from one count, and a feature has its id before it is first evaluated, so every item
// recorded as the feature's is numbered after it.
int OwnItemsFrom(const Feature& f) { return f.id + 1; }

// Regenerations that evaluated features, of any model: see EvaluationCount.
std::uint64_t evaluations = 1;

// The results kept for later regenerations: at every power-of-two stride s (1, 2, 4, ...) the last two
// features whose index is a multiple of s. The last two features always keep theirs (an edit of the
// feature just built re-evaluates it alone), a regeneration from any feature re-evaluates at most four times
// as many features as it must, and a long history keeps about 2·log2(n) parts in memory instead of n.
std::set<size_t> KeptResults(size_t n) {
    std::set<size_t> keep;
    for (size_t stride = 1; n && stride < 2 * n; stride *= 2) {
        const size_t last = (n - 1) / stride * stride;
        keep.insert(last);
        if (last >= stride) keep.insert(last - stride);
    }
    return keep;
}

// A feature whose result goes keeps the ids of the items it made.
void DropResult(Feature& f) {
    if (!f.hasShape) return;
    f.ownItems.clear();
    const int types[] = {PRO_SURFACE, PRO_EDGE, PRO_CURVE, PRO_QUILT};
    std::vector<std::vector<int>> own = f.shape.OwnItems(
        f.id, {geom::ItemKind::Face, geom::ItemKind::Edge, geom::ItemKind::Curve, geom::ItemKind::Quilt},
        OwnItemsFrom(f));
    for (size_t k = 0; k < own.size(); ++k)
        if (!own[k].empty()) f.ownItems[types[k]] = std::move(own[k]);
    f.shape = geom::Shape();
    f.hasShape = false;
}

// Components waiting from `from` on (Model::pendingFrom) are placed on the state before them; that state and the
// one before it (for the last component placed again) are kept. Nothing where none wait.
void KeepStatesOfWaiting(std::set<size_t>& keep, size_t from, size_t features) {
    if (from < features) keep.insert({from - 1, from > 1 ? from - 2 : 0});
}

// Whether the feature is a component that places a part, as it stood at the assembly's last evaluation: its
// evaluation adds that part's solid at its placement to the state before it and reads nothing else of the
// assembly, so a move of an earlier component changes its result only by the state it is added to.
bool PlacesPartAsItStood(const Feature& f) {
    return f.type == PRO_FEAT_COMPONENT && f.componentType == PRO_MDL_PART && f.constraints.empty() && !f.suppressed &&
           !f.incomplete && !f.patternLeader && f.patternMembers.empty() && !f.tree && !f.patternTree &&
           f.Status() == PRO_FEAT_ACTIVE;
}

// Whether the session holds the part of this name, not being placed.
bool PartInSession(const std::u16string& name) {
    for (const Model* placed : TheSession().models.Named(name))
        if (placed->type == PRO_MDL_PART && SameNameNoCase(placed->name, name))
            return !BeingPlaced(placed->name, placed->type);
    return false;
}

// Where the components an evaluation from `from` may leave waiting begin: after `from` and the features that
// need an evaluation now, where every feature to the end places a part of the session as it stood. The end when
// none may wait: in a model from outside, one with relations or a changed dimension, or inside the placing of an
// assembly. The components waiting already are such features but for the one at `from`, which the call
// regenerating from it may have changed: nothing else changes a waiting component without placing it first
// (see ProAsmcompConstraintsSet).
size_t WaitingFrom(const Model& m, size_t from) {
    const size_t n = m.features.size();
    if (m.type != PRO_MDL_ASSEMBLY || m.outsideBytes != 0 || !m.relations.empty() || m.hasRelset || m.dirtyFrom < n ||
        PlacingAny())
        return n;
    size_t at = m.pendingFrom < n ? std::min(n, std::max(m.pendingFrom, from + 1)) : n;
    const std::u16string* found = nullptr;  // the part last found in the session, which most components place
    for (; at > from + 1; --at) {
        const Feature& f = *m.features[at - 1];
        if (!PlacesPartAsItStood(f)) break;
        if (found && *found == f.componentName) continue;
        if (!PartInSession(f.componentName)) break;
        found = &f.componentName;
    }
    return at;
}

}  // namespace

// The relations run first (they may change dimensions of earlier features); then the features from the
// earliest changed one on are evaluated again, starting from the kept result of the feature before. Where
// that result was not kept (a model read back from its file keeps only its final part), evaluation starts
// at the last feature whose result was, and the features on the way give what they gave before.
// An assembly's components from a moved one on that place parts as they stood are placed again only when the
// model is next looked at (CatchUpResults): each move costs the component moved, and moves one after another
// place the rest once. A regeneration begins no later than the components left waiting.
static void RegenerateHere(Model& m, size_t from, bool mayWait = true) {
    SyncDimensions(m);
    RunRelations(m, m.relationError);
    const size_t waitFrom = mayWait ? WaitingFrom(m, std::min(from, m.features.size())) : m.features.size();
    from = std::min({from, m.dirtyFrom, m.pendingFrom});
    m.dirtyFrom = static_cast<size_t>(-1);
    m.pendingFrom = static_cast<size_t>(-1);
    if (from >= m.features.size()) {
        // The features after the changed one are gone: the last one left may still need its result.
        if (m.features.empty() || m.features.back()->hasShape) return;
        from = m.features.size() - 1;
    }
    from = NeededFrom(m, from, waitFrom);  // the components that may wait have no tree
    while (from > 0 && !m.features[from - 1]->hasShape) --from;
    ++evaluations;
    // The results that are not kept go as soon as the next feature has been built on them, so that a long
    // regeneration (a pattern's members) holds no more parts at a time than the model keeps; those of the
    // features a later one names (and of the features before them) stay until the end.
    const size_t end = std::max(from + 1, waitFrom);
    std::set<size_t> keep = KeptResults(m.features.size());
    KeepStatesOfWaiting(keep, end, m.features.size());
    for (size_t i = from; i < end; ++i) {
        std::vector<int> ids;
        FeatureRefs(m.features[i]->tree.get(), m, ids);
        FeatureRefs(m.features[i]->patternTree.get(), m, ids);
        for (int id : ids) {
            const int k = m.IndexOf(id);
            if (k < 0) continue;
            keep.insert(static_cast<size_t>(k));
            if (k > 0) keep.insert(static_cast<size_t>(k - 1));
        }
    }
    for (size_t i = from; i < end; ++i) {
        geom::NoteStep();  // a model opened in a bounded child goes on while its features come one by one
        // The host's own work on a model from outside stops here once past its bound, the rest left to do.
        if (HostStepPastBound()) {
            m.dirtyFrom = std::min(m.dirtyFrom, i);
            m.modified = true;
            throw OutsideWorkPastBound();
        }
        Feature& f = *m.features[i];
        const geom::Shape prev = i == 0 ? geom::Shape() : m.features[i - 1]->shape;
        if (i > from && !keep.count(i - 1)) DropResult(*m.features[i - 1]);
        f.failure.clear();
        f.hasShape = true;
        m.resultsHeld.insert(f.id);
        f.ownItems.clear();
        const Feature* leader = f.patternLeader ? m.FindFeature(f.patternLeader) : nullptr;
        if (f.suppressed || (leader && leader->suppressed)) {  // members go with their leader
            f.shape = prev;
            f.SetStatus(PRO_FEAT_SUPPRESSED);
            continue;
        }
        if (f.incomplete) {
            f.shape = prev;
            f.SetStatus(PRO_FEAT_INACTIVE);
            continue;
        }
        EvalError err;
        geom::Shape out;
        // Evaluation may complete the tree; a component without one has no dimensions, before or after.
        if (f.tree || f.type != PRO_FEAT_COMPONENT) {
            f.roleCache = DimensionRoleCache();
            DimensionRolesMayChangeFrom(m, i);
        }
        if (Evaluate(m, f, prev, out, err)) {
            f.shape = out;
            f.SetStatus(PRO_FEAT_ACTIVE);
        } else {
            f.shape = prev;
            f.SetStatus(PRO_FEAT_UNREGENERATED);
            f.failure = err.text.empty() ? "evaluation failed" : err.text;
        }
    }
    if (from == 0 && end == m.features.size()) m.evaluatedWhole = true;
    if (end < m.features.size()) {
        m.pendingFrom = end;
        if (std::find(ModelsWaiting().begin(), ModelsWaiting().end(), &m) == ModelsWaiting().end())
            ModelsWaiting().push_back(&m);
    }
    KeepResults(m);
    m.modified = true;
    m.evaluatedAt = evaluations;
}

void CatchUpResults(const Model& read) {
    Model& m = const_cast<Model&>(read);
    if (m.pendingFrom >= m.features.size()) {
        m.pendingFrom = static_cast<size_t>(-1);
        return;
    }
    RegenerateHere(m, m.pendingFrom, false);
}

void CatchUpAllResults() {
    if (ModelsWaiting().empty()) return;
    std::vector<Model*> waiting;
    waiting.swap(ModelsWaiting());
    for (Model* m : waiting)
        if (IsLiveModel(m)) CatchUpResults(*m);
}

bool PendingResultsWait(const char* function) {
    static const std::set<std::string> wait = {"ProAsmcompConstraintsSet",
                                               "ProAsmcompPositionSet",
                                               "ProAsmcompRegenerate",
                                               "ProAsmcompAllConstrRemove",
                                               "ProAsmcomppathInit",
                                               "ProAsmcomppathTrfGet",
                                               "ProFeatureInit",
                                               "ProAsmcompconstraintAlloc",
                                               "ProAsmcompconstraintTypeSet",
                                               "ProAsmcompconstraintAsmreferenceSet",
                                               "ProAsmcompconstraintCompreferenceSet",
                                               "ProAsmcompconstraintOffsetSet",
                                               "ProAsmcompconstraintArrayFree",
                                               "ProArrayAlloc",
                                               "ProArrayFree",
                                               "ProArrayObjectAdd",
                                               "ProArraySizeGet",
                                               "ProSelectionFree"};
    return wait.count(function) != 0;
}

// Whether a regeneration from `from` has nothing to evaluate: no relations to run, no changed dimension and the
// last feature's result there.
static bool NothingToRegenerate(const Model& m, size_t from) {
    return m.relations.empty() && std::min(from, m.dirtyFrom) >= m.features.size() &&
           (m.features.empty() || m.features.back()->hasShape || m.pendingFrom < m.features.size());
}

// A model from outside is regenerated in the host only once a bounded child came through the same regeneration.
bool Regenerate(Model& m, size_t from) {
    if (m.outsideBytes == 0 || NothingToRegenerate(m, from)) {
        RegenerateHere(m, from);
        return true;
    }
    std::string reason;
    if (RunBoundedForModel(
            m, [&m, from] { RegenerateHere(m, from); }, reason))
        return true;
    if (from < m.features.size()) m.dirtyFrom = std::min(m.dirtyFrom, from);
    std::fprintf(stderr, "simulated host: evaluation refused: %s: %s\n", Utf8(m.name).c_str(), reason.c_str());
    return false;
}

std::uint64_t EvaluationCount() { return evaluations; }

namespace {

// Whether one of the component's constraints follows a path through the component `id`.
bool FollowsComponent(const Feature& f, int id) {
    for (const ComponentConstraint& k : f.constraints)
        if (std::find(k.asmPath.begin(), k.asmPath.end(), id) != k.asmPath.end()) return true;
    return false;
}

}  // namespace

bool StandsAsEvaluated(Model& m, size_t index, Feature* given, const double (*givenAt)[4]) {
    if (m.outsideBytes != 0 || m.evaluatedAt != evaluations || index >= m.features.size()) return false;
    SyncDimensions(m);
    if (!NothingToRegenerate(m, m.features.size())) return false;
    // The features a regeneration from the component would evaluate again, as RegenerateHere finds them. Those
    // waiting to be placed again, but for the one given, have no tree and no constraints (WaitingFrom), nor have
    // those from UntiedFrom on: none of them is looked at.
    const size_t n = m.features.size();
    const size_t tiedEnd = std::max(m.features.UntiedFrom(), index + 1);
    long& lookedAt = TheSession().standingLookedAt;
    const size_t scanEnd = std::min({n, m.pendingFrom, tiedEnd});
    if (scanEnd > index) lookedAt += static_cast<long>(scanEnd - index);
    size_t from = NeededFrom(m, index, std::min(m.pendingFrom, tiedEnd));
    // What the checks since the model's last evaluation found stands while the model keeps its features: the
    // features found without a result and the components found to stay put are not looked at again.
    Model::StandsFound& found = m.standsFound;
    const bool same = found.at == evaluations && found.features == n && found.first == m.features[0].get();
    if (!same) found = {evaluations, n, 0, 0, 0, 0, m.features[0].get()};
    const size_t needed = from;
    while (from > 0 && !m.features[from - 1]->hasShape) {
        --from;
        ++lookedAt;
        if (from > found.shapelessFrom && from <= found.shapelessTo) from = found.shapelessFrom;
    }
    const size_t end = std::min(m.pendingFrom < n ? std::max(m.pendingFrom, index + 1) : n, tiedEnd);
    // The components whose constraints follow the one given see it where it was given: each is looked at.
    const bool skipSettled = !given && found.settledFrom < found.settledTo;
    for (size_t i = from; i < end; ++i) {
        if (skipSettled && i != index && i >= found.settledFrom && i < found.settledTo) {
            i = (index > i && index < found.settledTo ? index : found.settledTo) - 1;
            continue;
        }
        ++lookedAt;
        Feature& f = *m.features[i];
        if (&f == given) {
            std::memcpy(f.placement, givenAt, sizeof f.placement);
            continue;
        }
        if (f.type != PRO_FEAT_COMPONENT || f.constraints.empty()) continue;
        // Evaluated before the component given, one whose constraints follow it sees it where it was given.
        const bool seesGiven = given && i < index && FollowsComponent(f, given->id);
        if (!seesGiven && f.settledAt == evaluations) continue;
        if (!ComponentStaysPut(m, f)) return false;
        if (!seesGiven) f.settledAt = evaluations;
    }
    // Spans that meet or overlap are joined; one apart from the last replaces it.
    auto join = [](size_t& spanFrom, size_t& spanTo, size_t a, size_t b) {
        if (a >= b) return;
        if (spanFrom < spanTo && a <= spanTo && b >= spanFrom) {
            spanFrom = std::min(spanFrom, a);
            spanTo = std::max(spanTo, b);
        } else {
            spanFrom = a;
            spanTo = b;
        }
    };
    join(found.shapelessFrom, found.shapelessTo, from, needed);
    if (!given) join(found.settledFrom, found.settledTo, from, end);
    return true;
}

// A component whose constraints are set again is no longer known to stay where it stands.
void ConstraintsSetAgain(Model& m, size_t index) {
    Model::StandsFound& found = m.standsFound;
    if (index >= found.settledFrom && index < found.settledTo) found.settledTo = found.settledFrom;
}

bool RegenerateUnmoved(Model& m, size_t index) {
    if (!StandsAsEvaluated(m, index, nullptr, nullptr)) return Regenerate(m, index);
    m.modified = true;
    return true;
}

// An edit of a model from outside is made with its regeneration first in a bounded child: refused there, the
// host makes none of it, and the model stays as it was with nothing of the edit left to regenerate.
static bool EditWithinBound(Model& m, const std::function<void()>& edit) {
    std::string reason;
    if (RunBoundedForModel(m, edit, reason)) return true;
    std::fprintf(stderr, "simulated host: evaluation refused: %s: %s\n", Utf8(m.name).c_str(), reason.c_str());
    return false;
}

// The results kept for later regenerations: see KeptResults.
// Only the features that may hold their result are looked at, so a regeneration that evaluates few features
// costs little here however long the model is. Where components wait to be placed, the states they are placed on
// stay as well.
void KeepResults(Model& m) {
    std::set<size_t> keep = KeptResults(m.features.size());
    KeepStatesOfWaiting(keep, m.pendingFrom, m.features.size());
    std::unordered_set<int> held;
    for (int id : m.resultsHeld) {
        Feature* f = m.FindFeature(id);
        if (!f || !f->hasShape) continue;
        if (keep.count(static_cast<size_t>(m.features.IndexOf(*f)))) held.insert(id);
        else DropResult(*f);
    }
    m.resultsHeld = std::move(held);
}

std::vector<int> OwnItems(const Feature& f, int type) {
    if (!f.hasShape) {
        auto it = f.ownItems.find(type);
        return it == f.ownItems.end() ? std::vector<int>() : it->second;
    }
    const int from = OwnItemsFrom(f);
    if (type == PRO_SURFACE) return f.shape.OwnItems(f.id, geom::ItemKind::Face, from);
    if (type == PRO_EDGE) return f.shape.OwnItems(f.id, geom::ItemKind::Edge, from);
    if (type == PRO_CURVE) return f.shape.OwnItems(f.id, geom::ItemKind::Curve, from);
    if (type == PRO_QUILT) return f.shape.OwnItems(f.id, geom::ItemKind::Quilt, from);
    return {};
}

std::u16string DefaultFeatureName(const Model& m, const Feature& f) {
    const FeatureKind* kind = KindOf(f);
    const std::string prefix = !kind ? "FEATURE_" : kind->namePrefixOf ? kind->namePrefixOf(f) : kind->namePrefix;
    // The lowest number no other feature's name gives after the prefix.
    return Wide(prefix + std::to_string(m.features.FirstFreeNumber(Wide(prefix), &f)));
}

namespace {

bool HasOption(int* options, int value) {
    if (!options) return false;
    for (int i = 0, n = ArraySize(options); i < n; ++i)
        if (options[i] == value) return true;
    return false;
}

// What the host adds to a tree: the sketcher element holding the section, then what the kind adds.
void CompleteTree(Model& m, Feature& f, const ProSectionHandle* sketched) {
    ProElementHandle* root = f.tree.get();
    ProElementHandle* sec = FindChild(root, PRO_E_STD_SECTION);
    if (!sec && f.type == PRO_FEAT_RIB) sec = FindPath(root, {PRO_E_RIB_PROFILE, PRO_E_STD_SECTION});
    if (sketched) {
        if (!sec) sec = AddChild(root, PRO_E_STD_SECTION);
        ProElementHandle* sk = FindChild(sec, PRO_E_SKETCHER);
        if (!sk) sk = AddChild(sec, PRO_E_SKETCHER);
        sk->kind = ValueKind::Special;
        sk->section = std::make_shared<ProSectionHandle>(*sketched);
    } else if (sec && !FindChild(sec, PRO_E_SKETCHER)) {
        ProElementHandle* plane = FindPath(sec, {PRO_E_STD_SEC_SETUP_PLANE, PRO_E_STD_SEC_PLANE});
        geom::Frame fr;
        if (plane && plane->kind == ValueKind::Reference && PlaneOfRef(m, plane->ref, fr)) {
            int view = 1;
            IntAt(sec, {PRO_E_STD_SEC_SETUP_PLANE, PRO_E_STD_SEC_PLANE_VIEW_DIR}, view);
            if (view == -1) {
                fr.z = fr.z * -1.0;
                fr.x = fr.x * -1.0;
            }
            ProElementHandle* sk = AddChild(sec, PRO_E_SKETCHER);
            sk->kind = ValueKind::Special;
            sk->section = NewSection(fr);
            sk->section->epsilon = 1e-6 / m.MmPerUnit();
        }
    }
    const FeatureKind* kind = KindOf(f);
    if (kind && kind->complete) kind->complete(m, f);
}

int TypeOfTree(ProElementHandle* tree, int& form) {
    form = 0;
    IntAt(tree, {PRO_E_FEATURE_FORM}, form);
    int type = 0;
    if (IntAt(tree, {PRO_E_FEATURE_TYPE}, type)) return type;
    if (form == PRO_REVOLVE || form == PRO_SWEEP) {
        int rm = 0;
        return IntAt(tree, {PRO_E_REMOVE_MATERIAL}, rm) && rm == PRO_REV_MATERIAL_REMOVE ? PRO_FEAT_CUT
                                                                                         : PRO_FEAT_PROTRUSION;
    }
    return 0;
}

Model* ModelOfSelection(ProSelection s) {
    if (!s) return nullptr;
    return IsLiveModel(s->item.owner) ? s->item.owner : nullptr;
}

// Structural checks a host makes before it accepts a tree; geometry failures come later (status 6).
ProError CheckTree(Model& m, Feature& f, bool incomplete, ProErrorlist* errors) {
    if (f.type == 0) {
        AddError(errors, PRO_E_FEATURE_TYPE, PRO_TK_BAD_INPUTS);
        return PRO_TK_GENERAL_ERROR;
    }
    const FeatureKind* kind = KindOf(f);
    if (incomplete || !kind || !kind->check) return PRO_TK_NO_ERROR;
    return kind->check(m, f, errors);
}

ProError Create(ProSelection model, ProElement tree, int* options, const ProSectionHandle* sketched, int sourceSketch,
                ProFeature* feature, ProErrorlist* errors) {
    if (errors) errors->error_number = 0;
    Model* m = ModelOfSelection(model);
    if (!m || !tree || !feature) return PRO_TK_BAD_INPUTS;
    auto f = std::make_unique<Feature>();
    f->tree.reset(CloneTree(tree, true));
    f->type = TypeOfTree(f->tree.get(), f->form);
    f->incomplete = HasOption(options, PRO_FEAT_CR_INCOMPLETE_FEAT);
    f->sourceSketch = sourceSketch;
    CompleteTree(*m, *f, sketched);
    ProError st = CheckTree(*m, *f, f->incomplete, errors);
    if (st != PRO_TK_NO_ERROR) return st;
    if (f->type == PRO_FEAT_GEN_MERGE && (st = ScriptedMergeRefusal(f->tree.get())) != PRO_TK_NO_ERROR) {
        AddError(errors, PRO_E_FEATURE_TREE, st);
        return st;
    }
    f->id = m->NewId();
    f->SetName(DefaultFeatureName(*m, *f));
    ProElementHandle* nameEl = FindChild(f->tree.get(), PRO_E_STD_FEATURE_NAME);
    if (nameEl && nameEl->kind == ValueKind::Wstring && CheckItemName(nameEl->s) == PRO_TK_NO_ERROR &&
        !m->features.NameTaken(nameEl->s))
        f->SetName(nameEl->s);
    m->features.push_back(std::move(f));
    Feature& nf = *m->features.back();
    NoteSectionOwner(*m, nf);
    if (!Regenerate(*m, m->features.size() - 1)) {
        m->features.pop_back();
        return PRO_TK_GENERAL_ERROR;
    }
    if (nf.Status() == PRO_FEAT_UNREGENERATED) AddError(errors, PRO_E_FEATURE_TREE, PRO_TK_GENERAL_ERROR);
    feature->type = PRO_FEATURE;
    feature->id = nf.id;
    feature->owner = ToMdl(m);
    return PRO_TK_NO_ERROR;
}

Feature* FeatureOf(ProFeature* feature, Model** model = nullptr) {
    if (!feature) return nullptr;
    Model* m = ToModel(feature->owner);
    if (!m) return nullptr;
    if (model) *model = m;
    return m->FindFeature(feature->id);
}

}  // namespace

namespace tk {

ProError ProFeatureWithoptionsCreate(ProSelection model, ProElement tree, int* options, int, ProFeature* feature,
                                     ProErrorlist* errors) {
    return Create(model, tree, options, nullptr, 0, feature, errors);
}

// The section comes from the selected sketch feature; the tree's own section compound stays empty.
ProError ProFeatureSketchedWithOptionsCreate(ProSelection model, ProElement tree, int* options, ProSelection* sections,
                                             int, ProFeature* feature, ProErrorlist* errors) {
    if (errors) errors->error_number = 0;
    Model* m = ModelOfSelection(model);
    if (!m || !sections || !sections[0] || !tree) return PRO_TK_BAD_INPUTS;
    const ItemRef& r = sections[0]->item;
    Feature* sk = r.type == PRO_FEATURE && r.owner == m ? m->FindFeature(r.id) : nullptr;
    ProSectionHandle* sec = sk ? SectionOfTree(sk->tree.get()) : nullptr;
    if (!sk || sk->type != PRO_FEAT_CURVE || !sec) {
        AddError(errors, PRO_E_STD_SECTION, PRO_TK_BAD_INPUTS);
        return PRO_TK_GENERAL_ERROR;
    }
    return Create(model, tree, options, sec, sk->id, feature, errors);
}

ProError ProFeatureWithoptionsRedefine(ProAsmcomppath*, ProFeature* feature, ProElement tree, int* options, int,
                                       ProErrorlist* errors) {
    if (errors) errors->error_number = 0;
    Model* m = nullptr;
    Feature* f = FeatureOf(feature, &m);
    if (!f || !tree) return PRO_TK_BAD_INPUTS;
    if (f->fixedDatum || f->patternLeader) return PRO_TK_BAD_CONTEXT;  // a member is changed through its leader
    Feature trial;
    trial.tree.reset(CloneTree(tree, true));
    trial.type = TypeOfTree(trial.tree.get(), trial.form);
    if (trial.type == 0) trial.type = f->type;
    trial.form = trial.form ? trial.form : f->form;
    bool incomplete = HasOption(options, PRO_FEAT_CR_INCOMPLETE_FEAT);
    CompleteTree(*m, trial, nullptr);
    ProError st = CheckTree(*m, trial, incomplete, errors);
    if (st != PRO_TK_NO_ERROR) return st;
    const bool made = EditWithinBound(*m, [m, f, &trial, incomplete] {
        f->tree = std::move(trial.tree);
        f->Tied();
        NoteSectionOwner(*m, *f);
        f->type = trial.type;
        f->form = trial.form;
        f->incomplete = incomplete;
        f->roleCache = DimensionRoleCache();
        DimensionRolesMayChangeFrom(*m, static_cast<size_t>(m->IndexOf(f->id)));
        // A name written into the redefined tree names the feature, as at creation.
        ProElementHandle* nameEl = FindChild(f->tree.get(), PRO_E_STD_FEATURE_NAME);
        if (nameEl && nameEl->kind == ValueKind::Wstring && CheckItemName(nameEl->s) == PRO_TK_NO_ERROR &&
            !m->features.NameTaken(nameEl->s, f))
            f->SetName(nameEl->s);
        Regenerate(*m, m->IndexOf(f->id));
    });
    if (!made) return PRO_TK_GENERAL_ERROR;
    if (f->Status() == PRO_FEAT_UNREGENERATED) {
        AddError(errors, PRO_E_FEATURE_TREE, PRO_TK_GENERAL_ERROR);
        return PRO_TK_GENERAL_ERROR;
    }
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureElemtreeExtract(ProFeature* feature, ProAsmcomppath*, int, ProElement* tree) {
    Feature* f = FeatureOf(feature);
    if (!f || !tree) return PRO_TK_BAD_INPUTS;
    if (!f->tree) return PRO_TK_E_NOT_FOUND;
    *tree = CloneTree(f->tree.get(), false);  // the section stays the feature's live section
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureElemtreeFree(ProFeature*, ProElement tree) {
    if (!tree) return PRO_TK_BAD_INPUTS;
    ProElement t = tree;
    return tk::ProElementFree(&t);
}

static ProError DeleteIds(ProSolid solid, const std::vector<int>& ids) {
    Model* m = ToModel(solid);
    if (!m || ids.empty()) return PRO_TK_BAD_INPUTS;
    size_t first = m->features.size();
    std::vector<int> all;
    for (int id : ids) {
        int k = m->IndexOf(id);
        if (k < 0) return PRO_TK_E_NOT_FOUND;
        if (m->features[k]->fixedDatum) return PRO_TK_BAD_CONTEXT;
        all.push_back(id);
        for (int member : m->features[k]->patternMembers) all.push_back(member);  // a pattern goes with its leader
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    const bool made = EditWithinBound(*m, [m, &all, first]() mutable {
        for (int id : all) {
            int k = m->IndexOf(id);
            first = std::min(first, static_cast<size_t>(k));
            m->features.erase(m->features.begin() + k);
        }
        DimensionRolesMayChangeFrom(*m, first);
        for (auto& f : m->features) {  // a member deleted alone leaves its pattern
            auto& members = f->patternMembers;
            const size_t had = members.size();
            members.erase(std::remove_if(members.begin(), members.end(), [&](int id) { return m->IndexOf(id) < 0; }),
                          members.end());
            if (had && members.empty()) f->patternTree.reset();
        }
        m->modified = true;
        Regenerate(*m, first);
    });
    return made ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

ProError ProFeatureWithoptionsDelete(ProSolid solid, int* featIds, int*, int) {
    if (!featIds) return PRO_TK_BAD_INPUTS;
    int n = ArraySize(featIds);
    if (n == 0) n = 1;  // a plain one-element id table
    return DeleteIds(solid, std::vector<int>(featIds, featIds + n));
}

ProError ProFeatureDelete(ProSolid solid, int* featIds, int count, int*, int) {
    if (!featIds || count <= 0) return PRO_TK_BAD_INPUTS;
    return DeleteIds(solid, std::vector<int>(featIds, featIds + count));
}

static ProError SetSuppressed(ProSolid solid, int* featIds, bool suppressed) {
    Model* m = ToModel(solid);
    if (!m || !featIds) return PRO_TK_BAD_INPUTS;
    int n = std::max(ArraySize(featIds), 1);
    size_t first = m->features.size();
    std::vector<size_t> at;
    for (int i = 0; i < n; ++i) {
        int k = m->IndexOf(featIds[i]);
        if (k < 0) {
            for (size_t j : at) m->features[j]->suppressed = suppressed;  // those before it, as they were given
            return PRO_TK_E_NOT_FOUND;
        }
        at.push_back(static_cast<size_t>(k));
        first = std::min(first, static_cast<size_t>(k));
    }
    const bool made = EditWithinBound(*m, [m, &at, first, suppressed] {
        for (size_t k : at) m->features[k]->suppressed = suppressed;
        Regenerate(*m, first);
    });
    return made ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

ProError ProFeatureWithoptionsSuppress(ProSolid solid, int* featIds, int*, int) {
    return SetSuppressed(solid, featIds, true);
}

ProError ProFeatureWithoptionsResume(ProSolid solid, int* featIds, int*, int) {
    return SetSuppressed(solid, featIds, false);
}

ProError ProFeatureInit(ProSolid solid, int featId, ProFeature* feature) {
    Model* m = ToModel(solid);
    if (!m || !feature) return PRO_TK_BAD_INPUTS;
    if (!m->FindFeature(featId)) return PRO_TK_E_NOT_FOUND;
    *feature = ProFeature{PRO_FEATURE, featId, solid};
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureTypeGet(ProFeature* feature, int* type) {
    Feature* f = FeatureOf(feature);
    if (!f || !type) return PRO_TK_BAD_INPUTS;
    *type = f->type;
    return PRO_TK_NO_ERROR;
}

// Read from the list's table of statuses: a visit of every feature's status then reads no feature.
ProError ProFeatureStatusGet(ProFeature* feature, int* status) {
    Model* m = feature ? ToModel(feature->owner) : nullptr;
    int found = 0;
    if (!m || !m->FeatureStatus(feature->id, &found) || !status) return PRO_TK_BAD_INPUTS;
    *status = found;
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureVisibilityGet(ProFeature* feature, ProBoolean* visible) {
    Feature* f = FeatureOf(feature);
    if (!f || !visible) return PRO_TK_BAD_INPUTS;
    *visible = PRO_B_TRUE;
    return PRO_TK_NO_ERROR;
}

ProError ProFeatureGeomitemVisit(ProFeature* feature, ProType type, ProGeomitemAction action, ProGeomitemFilter filter,
                                 ProAppData data) {
    Model* m = nullptr;
    Feature* f = FeatureOf(feature, &m);
    if (!f || !action) return PRO_TK_BAD_INPUTS;
    std::vector<int> ids;
    for (const Datum& d : f->Datums())
        if (d.itemType == type) ids.push_back(d.itemId);
    for (int id : OwnItems(*f, type)) ids.push_back(id);
    for (int id : ids) {
        ProGeomitem item{type, id, ToMdl(m)};
        if (filter && filter(&item, data) != PRO_TK_NO_ERROR) continue;
        ProError st = action(&item, PRO_TK_NO_ERROR, data);
        if (st != PRO_TK_NO_ERROR) return st;
    }
    return ids.empty() ? PRO_TK_E_NOT_FOUND : PRO_TK_NO_ERROR;
}

ProError ProFeatureSectionCopy(ProFeature* feature, int, ProSection* section) {
    Feature* f = FeatureOf(feature);
    if (!f || !section) return PRO_TK_BAD_INPUTS;
    ProSectionHandle* s = SectionOfTree(f->tree.get());
    if (!s) return PRO_TK_E_NOT_FOUND;
    *section = new ProSectionHandle(*s);
    return PRO_TK_NO_ERROR;
}

ProError ProSolidFeatVisit(ProSolid solid, ProFeatureVisitAction action, ProFeatureFilterAction filter,
                           ProAppData data) {
    Model* m = ToModel(solid);
    if (!m || !action) return PRO_TK_BAD_INPUTS;
    const std::shared_ptr<const std::vector<int>> ids = m->features.Ids();  // as they are when the visit begins
    for (int id : *ids) {
        ProFeature feat{PRO_FEATURE, id, solid};
        if (filter && filter(&feat, data) != PRO_TK_NO_ERROR) continue;
        ProError st = action(&feat, PRO_TK_NO_ERROR, data);
        if (st != PRO_TK_NO_ERROR) return st;
    }
    return PRO_TK_NO_ERROR;
}

// Flag 16 forces every feature whose result is not this host's own evaluation since the feature last changed: a
// part the host evaluated whole in this session (Model::evaluatedWhole) holds no such feature, and its forced
// regeneration evaluates what a plain one would; a part read from its file or from outside, a copy and an
// assembly are evaluated whole. Otherwise unregenerated features, and features whose dimensions changed, are
// evaluated again from the first of them. Relations that cannot run fail the regeneration (-1).
ProError ProSolidRegenerate(ProSolid solid, int flags) {
    Model* m = ToModel(solid);
    if (!m) return PRO_TK_BAD_INPUTS;
    size_t from = m->features.size();
    const bool whole = m->evaluatedWhole && m->type == PRO_MDL_PART && m->outsideBytes == 0;
    if ((flags & PRO_REGEN_FORCE_REGEN) && !whole) from = 0;
    for (size_t i = 0; i < m->features.size() && i < from; ++i)
        if (m->features[i]->Status() == PRO_FEAT_UNREGENERATED) from = i;
    if (!Regenerate(*m, from) || !m->relationError.empty()) return PRO_TK_GENERAL_ERROR;
    for (const auto& f : m->features)
        if (f->Status() == PRO_FEAT_UNREGENERATED) return PRO_TK_GENERAL_ERROR;
    return PRO_TK_NO_ERROR;
}

ProError ProSolidFailedfeaturesList(ProSolid solid, int** failed, int** children) {
    Model* m = ToModel(solid);
    if (!m || !failed) return PRO_TK_BAD_INPUTS;
    std::vector<int> ids;
    for (const auto& f : m->features)
        if (f->Status() == PRO_FEAT_UNREGENERATED) ids.push_back(f->id);
    *failed = MakeArray(ids);
    if (children) *children = MakeArray(std::vector<int>());
    return PRO_TK_NO_ERROR;
}

}  // namespace tk

// The part after the feature at `index` (-1: before the first): its kept result, or the features from the last
// kept result on evaluated again as the last regeneration evaluated them; nothing of the model changes.
geom::Shape ResultAfter(Model& m, int index) {
    if (index < 0) return geom::Shape();
    if (m.features[index]->hasShape) return m.features[index]->shape;
    int start = index;
    while (start > 0 && !m.features[start - 1]->hasShape) --start;
    geom::Shape cur = start == 0 ? geom::Shape() : m.features[start - 1]->shape;
    for (int i = start; i <= index; ++i) {
        Feature& f = *m.features[i];
        const Feature* leader = f.patternLeader ? m.FindFeature(f.patternLeader) : nullptr;
        if (f.suppressed || (leader && leader->suppressed) || f.incomplete) continue;
        EvalError err;
        geom::Shape out;
        if (Evaluate(m, f, cur, out, err)) cur = out;
    }
    return cur;
}

}  // namespace simhost
