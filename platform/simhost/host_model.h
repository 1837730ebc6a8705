// The model of the simulated host: the session, its models, features, datums, parameters and dimensions.
// Only the host's own sources include this header.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/simhost/host_handles.h"

namespace simhost {

typedef std::unique_ptr<ProElementHandle> Tree;

// The text a name is compared by where names compare without case: ASCII letters in upper case.
std::u16string NoCaseKey(const std::u16string& name);

// A datum the host evaluates analytically (planes, axes, points, coordinate systems).
struct Datum {
    int itemType = 0;  // 5 plane surface, 21 axis, 66 point, 25 csys
    int itemId = 0;
    geom::Frame frame;  // plane: z normal; csys: axes; point: origin; axis: origin + z direction
    double length = 100;
};

// Where a dimension lives in its feature's tree: (element id, occurrence among same-id siblings) from the root.
typedef std::vector<std::pair<int, int>> DimensionRole;

// The dimension roles a feature's tree gives (dimensions.cpp), kept until the tree is replaced, the feature is
// evaluated again (evaluation may complete its tree) or its section's dimensions change.
struct DimensionRoleCache {
    bool known = false;
    const void* tree = nullptr;
    const ProSectionHandle* section = nullptr;
    std::vector<int> sectionDims;
    uint64_t sectionDimsRevision = 0;  // the solvers' dimension revision when sectionDims were last seen to hold
    bool incomplete = false, fixedDatum = false;
    std::vector<DimensionRole> roles;
};

class FeatureList;

// The state an import feature's file gave when it was read, with its stored form (geom::Shape::Save). One
// is shared by every import that read the same.
struct KeptImport {
    geom::Shape shape;
    std::string text;
};

struct Feature {
    Feature() = default;
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;

    int id = 0;  // given before the feature joins a model's list, and kept there
    int type = 0;
    int form = 0;
    // The default name until renamed. A feature in a model's list is counted in the list's index of names
    // whenever its name is set.
    const std::u16string& Name() const { return name_; }
    void SetName(std::u16string name);
    Tree tree;
    // The host's status of the feature (PRO_FEAT_*). A feature in a model's list has it kept in the list too,
    // beside the others', so that a visit of every feature's status reads one table.
    int Status() const { return status_; }
    void SetStatus(int status);
    bool incomplete = false;
    bool suppressed = false;
    std::string failure;
    // The datums the feature made. A feature in a model's list is counted in the list's index of datums
    // whenever one is added; a datum keeps its item type and id.
    const std::vector<Datum>& Datums() const { return datums_; }
    Datum& DatumAt(size_t k) { return datums_[k]; }
    Datum& AddDatum(const Datum& d);
    void SetDatums(std::vector<Datum> datums);
    geom::Shape shape;      // the part after this feature, when `hasShape`
    bool hasShape = false;  // a model read back from its file keeps only the final part
    // The items this feature made that the part after it holds, by item type; kept for a feature without
    // its shape.
    std::map<int, std::vector<int>> ownItems;
    bool fixedDatum = false;  // template datum: its datums are not derived from the tree
    int sourceSketch = 0;     // a sketched feature: the sketch feature it was made from
    // Feature patterns. The leader keeps the pattern's definition (root 604) and its members; a member has no
    // tree of its own and repeats the leader's geometry at its place (i along direction 1, j along 2).
    Tree patternTree;
    std::vector<int> patternMembers;
    int patternLeader = 0;
    int patternIndex[2] = {0, 0};
    // Component features of an assembly: the placed model (by name and type, with the file it came from)
    // and its placement in the host's matrix layout (rows 0-2 the axes, row 3 the origin, assembly units).
    std::u16string componentName;
    int componentType = 0;
    std::string componentFile;
    double placement[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::vector<ComponentConstraint> constraints;  // solved at every regeneration of the component
    // The session's count of evaluations (EvaluationCount) when the component's constraints were last found to
    // hold where it stands: solved again from there, they leave it in place. Zero: not known.
    std::uint64_t settledAt = 0;
    // Import features: what the file gave when the feature was made (`imported`), or why it gave nothing
    // (`importFailure`); neither for a feature of a model file that kept only the file's path, which reads the
    // file at its next evaluation. A kept shape of a model file that could not be read stays as it was stored
    // (`importText`) and is saved as it was, the feature failed with the reason (`importFailure`), whether the
    // shape is broken or its read failed for the moment: such a read is not tried again in the session.
    std::shared_ptr<const KeptImport> imported;
    std::string importFailure;
    std::string importText;
    mutable DimensionRoleCache roleCache;
    // To be called once the feature, in a model's list, is given a tree, a pattern tree or constraints after it
    // joined the list (see FeatureList::UntiedFrom).
    void Tied();

private:
    friend class FeatureList;
    std::u16string name_;
    int status_ = PRO_FEAT_ACTIVE;
    std::vector<Datum> datums_;
    FeatureList* list_ = nullptr;  // the list holding the feature
    size_t at_ = 0;                // its place in that list
};

// The features of a model in order, with an index of their names: the features holding each name, and for
// each name written as a stem and a number (the stem not ending in a digit), the numbers taken after the stem;
// an index of their ids and one of the items their datums are. Features come in and go out only through the
// list, are named only through Feature::SetName and given datums only through Feature::AddDatum and
// Feature::SetDatums, so the indexes always match the features.
class FeatureList {
public:
    typedef std::vector<std::unique_ptr<Feature>> Items;
    typedef Items::const_iterator const_iterator;
    typedef Items::const_reverse_iterator const_reverse_iterator;

    FeatureList() = default;
    FeatureList(const FeatureList&) = delete;
    FeatureList& operator=(const FeatureList&) = delete;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const std::unique_ptr<Feature>& operator[](size_t i) const { return items_[i]; }
    const std::unique_ptr<Feature>& back() const { return items_.back(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    const_reverse_iterator rbegin() const { return items_.rbegin(); }
    const_reverse_iterator rend() const { return items_.rend(); }

    void push_back(std::unique_ptr<Feature> f);
    void pop_back();
    void erase(const_iterator at);
    void clear();

    // Whether a feature other than `except` holds the name.
    bool NameTaken(const std::u16string& name, const Feature* except = nullptr) const;
    // The lowest number from 1 that no feature other than `except` gives after the prefix: its name is the
    // prefix and the number as to_string writes it (no leading zero, at most 12 digits).
    long long FirstFreeNumber(const std::u16string& prefix, const Feature* except) const;
    // The features' ids in their order, held as they are now: the list's later changes leave them as they were
    // (a visit's own).
    std::shared_ptr<const std::vector<int>> Ids() const { return order_; }
    // The features holding the name, in their order (empty for none).
    const std::vector<Feature*>& Named(const std::u16string& name) const;
    // The last feature of the id (ids repeat only in a model file that repeats them), and its place (-1 for none).
    // The features of a visit in their order are found at the place after the one found before.
    Feature* FindById(int id) const;
    int IndexOfId(int id) const {
        if (repeatedIds_ == 0)
            for (size_t at : {lastFound_ + 1, lastFound_})
                if (at < order_->size() && (*order_)[at] == id) {
                    lastFound_ = at;
                    return static_cast<int>(at);
                }
        return IndexOfIdLooked(id);
    }
    // The status of the last feature of the id, found as FindById finds it; false when no feature has the id.
    bool StatusOfId(int id, int* status) const {
        const int at = IndexOfId(id);
        if (at < 0) return false;
        *status = statuses_[static_cast<size_t>(at)];
        return true;
    }
    // The feature's place in the list (-1 when the list does not hold it).
    int IndexOf(const Feature& f) const { return f.list_ == this ? static_cast<int>(f.at_) : -1; }
    // The features with a datum that is the item, in their order (empty for none).
    const std::vector<Feature*>& DatumOwners(int itemType, int itemId) const;
    // From this place on, no feature has a tree, a pattern tree or constraints (Feature::Tied): none names another
    // feature or follows another component.
    size_t UntiedFrom() const { return untiedFrom_; }

private:
    friend struct Feature;
    struct Numbers {
        std::unordered_map<long long, int> count;  // features per number
        std::map<long long, long long> runs;       // the numbers taken as runs: first -> last
    };
    typedef std::vector<Feature*> Holders;  // in the list's order
    static uint64_t ItemKey(int itemType, int itemId);
    static void Hold(Holders& holders, Feature* f);
    static void Release(Holders& holders, const Feature* f);
    void Count(const std::u16string& name, int by);
    void Name(Feature* f, bool in);
    void Place(Feature* f, bool in);
    int IndexOfIdLooked(int id) const;  // by the index of ids

    Items items_;
    std::vector<int>& Order();  // order_, copied first while a visit holds it
    std::shared_ptr<std::vector<int>> order_ = std::make_shared<std::vector<int>>();  // the ids of items_
    std::vector<int> statuses_;                                                       // the statuses of items_
    std::unordered_map<std::u16string, Holders> names_;                               // features per name
    std::unordered_map<std::u16string, Numbers> numbered_;                            // by stem
    std::unordered_map<int, Holders> ids_;                                            // features per id
    size_t repeatedIds_ = 0;                            // ids held by more than one feature
    mutable size_t lastFound_ = 0;                      // the place FindById last answered
    std::unordered_map<uint64_t, Holders> datumItems_;  // features per datum item (ItemKey)
    size_t untiedFrom_ = 0;
};

// The names given to a model's geometry items, by (item type, id), with an index of the items of each name.
class ItemNames {
public:
    typedef std::pair<int, int> Key;  // (item type, id)
    typedef std::map<Key, std::u16string>::const_iterator const_iterator;

    const_iterator begin() const { return names_.begin(); }
    const_iterator end() const { return names_.end(); }
    const_iterator find(const Key& k) const { return names_.find(k); }
    size_t count(const Key& k) const { return names_.count(k); }
    void Set(const Key& k, const std::u16string& name);
    void clear();
    // The items holding the name, in the order of their keys (empty for none).
    const std::set<Key>& Holding(const std::u16string& name) const;

private:
    std::map<Key, std::u16string> names_;
    std::unordered_map<std::u16string, std::set<Key>> items_;
};

// A parameter of a model. System parameters come with the template and are kept by the host.
struct Parameter {
    std::u16string name;
    int type = PRO_PARAM_DOUBLE;
    double d = 0;
    int i = 0;  // integer value, or 0/1 for a boolean
    std::u16string s;
    std::u16string description;
    std::u16string units;
    int lock = 0;  // 0 free, 1 limited, 2 locked
    bool system = false;
};

// The parameters of a model in order, with an index of the first parameter of each name without case.
// Parameters come in and go out only through the list and keep their names there.
class ParameterList {
public:
    typedef std::vector<Parameter>::const_iterator const_iterator;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // The first parameter whose name is the name without case; null for none.
    Parameter* Find(const std::u16string& name);
    void push_back(const Parameter& p);
    void erase(const Parameter* p);
    void clear();

private:
    std::vector<Parameter> items_;
    std::unordered_map<std::u16string, size_t> first_;  // by NoCaseKey
};

// A dimension of a feature: the double element of the feature's tree that the dimension is. Its value is the
// element's value, so setting it and regenerating rebuilds the geometry from it.

struct Dimension {
    int id = 0;
    int feature = 0;
    DimensionRole role;
    std::u16string symbol;
    int decimals = 2;
};

// The dimensions of a model in order, with an index of them by id, by symbol without case and by feature.
// Dimensions come in and go out only through the list, and keep their id, feature and symbol there but for
// SetSymbol.
class DimensionList {
public:
    typedef std::vector<Dimension>::const_iterator const_iterator;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Dimension& operator[](size_t i) const { return items_[i]; }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // The first dimension of the id, of the symbol without case; null for none.
    Dimension* FindById(int id);
    Dimension* FindBySymbol(const std::u16string& symbol);
    // The places of the feature's dimensions, in order (empty for none).
    const std::vector<size_t>& OfFeature(int feature) const;
    // Whether a dimension other than `except` has the symbol without case.
    bool SymbolTaken(const std::u16string& symbol, const Dimension* except) const;
    void SetSymbol(Dimension& d, const std::u16string& symbol);
    void push_back(const Dimension& d);
    // The dimensions from `keep` on leave the list, in order.
    std::vector<Dimension> CutFrom(size_t keep);
    void clear();

private:
    void Index(size_t i, bool in);

    std::vector<Dimension> items_;
    std::unordered_map<int, std::set<size_t>> ids_;
    std::unordered_map<std::u16string, std::set<size_t>> symbols_;  // by NoCaseKey
    std::unordered_map<int, std::vector<size_t>> features_;
};

// What the evaluations of a model from outside may still cost the host (model_vetting.cpp): one budget for the
// model, every copy made of it and every file the host saved of them, set by the size of the file it came from.
struct OutsideBudget {
    std::uint64_t bytes = 0;     // the size of the file it came from, which bounds each evaluation
    std::int64_t allowedMs = 0;  // all its evaluations may take, its open's child included
    std::int64_t leftMs = 0;     // what they may take still, the children's time and the host's together
    std::string refusal;  // once an evaluation of it was refused: why ("its reader ..."), said for every later one
};

struct Model {
    int type = PRO_MDL_PART;
    std::u16string name;
    std::string unit = "mm";   // "mm", "cm" or "in"
    std::string originPath;    // file the model came from ("" for a new model)
    int version = 0;           // highest numbered version on disk
    std::string builtRefused;  // why the part its file kept built was not taken ("" when it was, or none was kept)
    bool modified = false;
    bool erasePending = false;
    bool erasureDeferred = false;  // kept for one carrying-out because a model staying refers to it
    bool eraseRefused = false;     // test control: the host will not let this model go
    long openedAt = 0;             // when the model was last retrieved (the session's count)
    // The size of the file from outside the model (or the model it is a copy of) came from: every evaluation of
    // it is bounded as that file's open was (model_vetting.cpp). Zero for a model the host built or wrote itself.
    std::uint64_t outsideBytes = 0;
    std::shared_ptr<OutsideBudget> outsideBudget;  // set with outsideBytes
    FeatureList features;
    geom::IdTable ids;
    std::map<std::string, std::string> extra;  // parameters and relations kept for later (as JSON text)
    std::unordered_map<uint64_t, std::unique_ptr<ProGeomHandle>> handles;     // by kind (high half) and id
    std::vector<std::unique_ptr<ProGeomHandle>> surfaceHandles, edgeHandles;  // by id, beside `handles`
    // The faces the last visit of the part's surfaces met, in their order, and their handles (SurfacesInOrder).
    std::vector<int> surfacesVisitedIds;
    std::vector<ProGeomHandle*> surfacesVisited;
    ItemNames itemNames;                   // renamed geometry items
    std::set<std::pair<int, int>> hidden;  // hidden items (type, id)
    std::vector<std::pair<int, int>> failedCreation;
    double accuracy = 0.0012;
    int accuracyType = PRO_ACCURACY_RELATIVE;
    ParameterList params;
    bool hasRelset = false;
    std::vector<std::u16string> relations;
    std::string relationError;  // the last evaluation's error ("" when the relations ran)
    DimensionList dims;
    int nextDimId = 0;
    size_t dirtyFrom = static_cast<size_t>(-1);  // earliest feature whose dimension changed since regeneration
    // An assembly whose features from here on are components placing parts as they stood, left to be placed
    // again on the state before them when the model is next looked at (features.cpp, CatchUpResults).
    size_t pendingFrom = static_cast<size_t>(-1);
    // The session's count of evaluations (EvaluationCount) after the model's last one: while it stands, no model
    // was evaluated since and no component of the model moved.
    std::uint64_t evaluatedAt = 0;
    // What the checks that the model stands as it was evaluated found (features.cpp, StandsAsEvaluated), while no
    // model was evaluated since (`at`, the count of evaluations then) and the model kept its count of `features`:
    // the features in [shapelessFrom, shapelessTo) hold no result, and every component in [settledFrom,
    // settledTo) with constraints was found to stay where it stands (until its constraints are set again).
    struct StandsFound {
        std::uint64_t at = 0;
        size_t features = 0;
        size_t shapelessFrom = 0, shapelessTo = 0;
        size_t settledFrom = 0, settledTo = 0;
        const Feature* first = nullptr;  // the model's first feature then
    } standsFound;
    // Whether this host evaluated every feature of the model in turn, from the first, and each again since it last
    // changed: false for a model read from its file or a copy, until one evaluation from the first to the last.
    bool evaluatedWhole = false;
    // What the last dimension sync found (dimensions.cpp): the first features give the first dimensions, each
    // as many as its roles; `dimsAfter[i]` the dimensions up to feature i, `solvers[i]` the solver of its
    // section (null for none), `revision` the solvers' dimension revision then.
    struct DimensionSync {
        std::vector<size_t> dimsAfter;
        std::vector<const void*> solvers;
        uint64_t revision = 0;
    } dimSync;
    std::map<int, std::vector<int>> groups;  // placed user-defined features: group id -> member features
    // The features that may hold their result (`hasShape`), by id: each that was given one since the last
    // KeepResults (host_state.h) and each that kept its result there.
    std::unordered_set<int> resultsHeld;

    Feature* FindFeature(int id);
    // The status of the feature FindFeature finds, without reading the feature; false when none has the id.
    bool FeatureStatus(int id, int* status) const;
    int IndexOf(int id) const;
    const geom::Shape& Final() const;
    int NewId() { return ids.next++; }
    ProGeomHandle* Handle(int type, int id);
    // Millimetres per model unit, and the same unit for the exchange files.
    double MmPerUnit() const { return unit == "in" ? 25.4 : unit == "cm" ? 10.0 : 1.0; }
    geom::LengthUnit FileUnit() const {
        return unit == "in"   ? geom::LengthUnit::Inch
               : unit == "cm" ? geom::LengthUnit::Centimetre
                              : geom::LengthUnit::Millimetre;
    }
};

// A host window: the model it shows (null when it shows nothing) and what was asked of it.
struct Window {
    int id = 0;
    Model* model = nullptr;
    int activations = 0, refreshes = 0, refits = 0, repaints = 0;
};

// The models of a session in the order they came, with what finds one by its handle and by its name without
// case in time that does not grow with the session. A model's name and type are set before it joins the list.
class ModelList {
public:
    using Models = std::vector<std::unique_ptr<Model>>;
    Models::iterator begin() { return models_.begin(); }
    Models::iterator end() { return models_.end(); }
    Models::const_iterator begin() const { return models_.begin(); }
    Models::const_iterator end() const { return models_.end(); }
    size_t size() const { return models_.size(); }
    bool empty() const { return models_.empty(); }
    const std::unique_ptr<Model>& back() const { return models_.back(); }
    void push_back(std::unique_ptr<Model> m);
    void pop_back();
    // The models from `first` on go (what std::remove_if left there).
    void erase(Models::iterator first, Models::iterator last);
    void clear();
    // Whether the model is in the list; the model last found is known without a lookup (a visit of a model's
    // features asks about the one model for each feature).
    bool Holds(const Model* m) const {
        if (m && m == lastHeld_) return true;
        if (!live_.count(m)) return false;
        lastHeld_ = m;
        return true;
    }
    // The models whose names may equal `name` without case (in the list's order): the caller tells which do.
    const std::vector<Model*>& Named(const std::u16string& name) const;
    // How many models the lookups by name have looked at (SessionModelsExamined).
    mutable long examined = 0;

private:
    void Index();
    Models models_;
    std::unordered_set<const Model*> live_;
    mutable const Model* lastHeld_ = nullptr;  // in live_, or null
    std::unordered_map<std::string, std::vector<Model*>> byName_;
};

// Session: every model in memory, the current folder, configuration options, the release number,
// the windows and the loaded user-interface macros.
struct Session {
    ModelList models;
    std::string currentDir;
    std::map<std::u16string, std::u16string> configOptions;
    int release = 38;
    std::vector<Window> windows;
    int currentWindow = -1;
    int nextWindowId = 1;
    std::u16string pendingMacro;
    std::vector<std::u16string> macroLog;  // every macro text executed, in order
    std::string macroError;                // why the last executed macro stopped ("" when it ran through)
    std::vector<ItemRef> selectionBuffer;  // what the user interface has selected
    long openClock = 0;
    std::map<Model*, int> treetoolRefreshes;
    // The entries the lookups by id, name and datum item have looked at (LookupEntriesExamined).
    long lookupsExamined = 0;
    // The features the checks that an assembly stands as it was evaluated have looked at (StandingChecksLookedAt).
    long standingLookedAt = 0;
};

inline Session& TheSession() {
    static Session session;
    return session;
}
inline bool Model::FeatureStatus(int id, int* status) const {
    ++TheSession().lookupsExamined;
    return features.StatusOfId(id, status);
}
bool IsLiveModel(const Model* m);
// Null when the handle is not a model of the session.
inline Model* ToModel(ProMdl mdl) {
    Model* m = reinterpret_cast<Model*>(mdl);
    return TheSession().models.Holds(m) ? m : nullptr;
}
ProMdl ToMdl(Model* m);

// Strings.
std::u16string WideOf(const ProCharType* s);
std::string Utf8(const std::u16string& s);
std::u16string Wide(const std::string& s);
void CopyWide(const std::u16string& s, ProCharType* out, int size);

}  // namespace simhost
