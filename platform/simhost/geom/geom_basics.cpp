// Vector math, frames, the id table and the bookkeeping that gives ids to a new result.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <BRep_Tool.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <NCollection_IndexedDataMap.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
Vec3 Normalized(const Vec3& a) {
    double l = Length(a);
    return l > 0 ? a * (1.0 / l) : Vec3{};
}

Frame PlaneFrame(const Vec3& origin, const Vec3& normal, const Vec3& xHint) {
    Frame f;
    f.origin = origin;
    Vec3 z = Normalized(normal);
    if (Length(z) == 0) return f;
    Vec3 x = xHint - z * Dot(xHint, z);
    if (Length(x) < 1e-9 * std::max(1.0, Length(xHint))) {
        // Any perpendicular: the world axis least aligned with the normal.
        Vec3 a = std::abs(z.x) <= std::abs(z.y) && std::abs(z.x) <= std::abs(z.z) ? Vec3{1, 0, 0}
                 : std::abs(z.y) <= std::abs(z.z)                                 ? Vec3{0, 1, 0}
                                                                                  : Vec3{0, 0, 1};
        x = a - z * Dot(a, z);
    }
    f.z = z;
    f.x = Normalized(x);
    f.y = Cross(f.z, f.x);
    return f;
}

Vec3 ToWorld(const Frame& f, const Vec2& p) { return f.origin + f.x * p.x + f.y * p.y; }
Vec3 ToWorld(const Frame& f, const Vec3& p) { return f.origin + f.x * p.x + f.y * p.y + f.z * p.z; }
Vec3 ToLocal(const Frame& f, const Vec3& p) {
    Vec3 d = p - f.origin;
    return {Dot(d, f.x), Dot(d, f.y), Dot(d, f.z)};
}

gp_Ax3 Ax3(const Frame& f) { return gp_Ax3(P(f.origin), gp_Dir(GV(f.z)), gp_Dir(GV(f.x))); }

int IdTable::Assign(const std::string& name, int feature) {
    auto it = entries.find(name);
    if (it != entries.end()) return it->second.id;
    Entry e;
    e.id = next++;
    e.feature = feature;
    const bool indexed = byId_.size() == entries.size();
    entries.emplace(name, e);
    if (indexed) byId_.emplace(e.id, feature);
    return e.id;
}

bool IdTable::Find(int id, int& feature) const {
    if (byId_.size() != entries.size()) {
        byId_.clear();
        for (const auto& [name, e] : entries) byId_.emplace(e.id, e.feature);
    }
    auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    feature = it->second;
    return true;
}

int IdTable::FeatureOf(int id) const {
    int feature = 0;
    return Find(id, feature) ? feature : 0;
}

void SilenceMessenger() {
    static bool done = false;
    if (done) return;
    done = true;
    const Handle(Message_Messenger)& m = Message::DefaultMessenger();
    m->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
}

std::shared_ptr<const EdgeList> EdgesOf(const TopoDS_Shape& s) {
    auto out = std::make_shared<EdgeList>();
    for (TopExp_Explorer ex(s, TopAbs_EDGE); ex.More(); ex.Next())
        if (!BRep_Tool::Degenerated(TopoDS::Edge(ex.Current()))) out->push_back(ex.Current());
    return out;
}

namespace {

size_t ShapeHash(const TopoDS_Shape& s) {
    uint64_t h = reinterpret_cast<uintptr_t>(s.TShape().get());
    if (!s.Location().IsIdentity()) h ^= static_cast<uint64_t>(s.Location().HashCode(INT_MAX)) << 20;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

int ShapeIndexMap::FindIndex(const TopoDS_Shape& s) const {
    if (slots_.empty()) return 0;
    const size_t mask = slots_.size() - 1;
    for (size_t at = ShapeHash(s) & mask;; at = (at + 1) & mask) {
        const int i = slots_[at];
        if (i == 0 || FindKey(i).IsSame(s)) return i;
    }
}

TopoDS_Shape& ShapeIndexMap::Writable(int i) {
    std::shared_ptr<Run>& run = runs_[(i - 1) >> kRunBits];
    if (run.use_count() > 1) run = std::make_shared<Run>(*run);
    return (*run)[(i - 1) & kRunMask];
}

int ShapeIndexMap::Add(const TopoDS_Shape& s) {
    if (2 * (static_cast<size_t>(size_) + 1) > slots_.size()) Rehash(std::max<size_t>(16, 2 * slots_.size()));
    const size_t mask = slots_.size() - 1;
    size_t at = ShapeHash(s) & mask;
    for (;; at = (at + 1) & mask) {
        const int i = slots_[at];
        if (i == 0) break;
        if (FindKey(i).IsSame(s)) return i;
    }
    if ((size_ & kRunMask) == 0) {
        runs_.push_back(std::make_shared<Run>());
        runs_.back()->reserve(kRunMask + 1);
    } else if (runs_.back().use_count() > 1) {
        auto copy = std::make_shared<Run>();
        copy->reserve(kRunMask + 1);
        copy->insert(copy->end(), runs_.back()->begin(), runs_.back()->end());
        runs_.back() = std::move(copy);
    }
    runs_.back()->push_back(s);
    slots_[at] = ++size_;
    return size_;
}

size_t ShapeIndexMap::SlotOf(int i) const {
    const size_t mask = slots_.size() - 1;
    size_t at = ShapeHash(FindKey(i)) & mask;
    while (slots_[at] != i) at = (at + 1) & mask;
    return at;
}

void ShapeIndexMap::Replace(int i, const TopoDS_Shape& s) {
    // The old shape's number leaves the table, the ones after it in its run moving up into the gap where their
    // own place allows (so that every lookup still meets its shape before a free slot).
    const size_t mask = slots_.size() - 1;
    size_t gap = SlotOf(i);
    slots_[gap] = 0;
    for (size_t at = (gap + 1) & mask; slots_[at]; at = (at + 1) & mask) {
        const size_t home = ShapeHash(FindKey(slots_[at])) & mask;
        // It may fill the gap unless its home lies after the gap, up to where it stands.
        if (((at - home) & mask) >= ((at - gap) & mask)) {
            slots_[gap] = slots_[at];
            slots_[at] = 0;
            gap = at;
        }
    }
    Writable(i) = s;
    size_t at = ShapeHash(s) & mask;
    while (slots_[at]) at = (at + 1) & mask;
    slots_[at] = i;
}

void ShapeIndexMap::Reserve(size_t n) {
    runs_.reserve((n >> kRunBits) + 1);
    size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    if (slots > slots_.size()) Rehash(slots);
}

void ShapeIndexMap::Rehash(size_t slots) {
    slots_.assign(slots, 0);
    const size_t mask = slots - 1;
    for (int i = 1; i <= size_; ++i) {
        size_t at = ShapeHash(FindKey(i)) & mask;
        while (slots_[at]) at = (at + 1) & mask;
        slots_[at] = i;
    }
}

ShapeIndexMap& SharedShapeMap::Own() {
    if (!map_) {
        map_ = std::make_shared<ShapeIndexMap>();
    } else if (map_.use_count() > 1 || map_->Extent() != extent_) {
        std::shared_ptr<ShapeIndexMap> own;
        if (map_->Extent() == extent_) {
            own = std::make_shared<ShapeIndexMap>(*map_);
        } else {  // the map holds shapes past this one's: its own are put in a map of their own
            own = std::make_shared<ShapeIndexMap>();
            own->Reserve(static_cast<size_t>(extent_));
            for (int i = 1; i <= extent_; ++i) own->Add(map_->FindKey(i));
        }
        NoteEntriesCopied(static_cast<size_t>(extent_));
        map_ = std::move(own);
    }
    return *map_;
}

int SharedShapeMap::Add(const TopoDS_Shape& s) {
    const int i = Own().Add(s);
    extent_ = map_->Extent();
    return i;
}

int SharedShapeMap::Append(const TopoDS_Shape& s) {
    if (!map_ || map_->Extent() != extent_) return Add(s);
    // This holds every shape of the map: one added after them is past every other holder's.
    const int i = map_->Add(s);
    extent_ = map_->Extent();
    return i;
}

void SharedShapeMap::Replace(int i, const TopoDS_Shape& s) { Own().Replace(i, s); }

void SharedShapeMap::Reserve(size_t n) { Own().Reserve(n); }

void SharedShapeMap::Assign(ShapeIndexMap&& map) {
    map_ = std::make_shared<ShapeIndexMap>(std::move(map));
    extent_ = map_->Extent();
}

namespace {

// `v` sorted by `key`, of the entries with the same key only the last one in the old order kept.
template <class T, class Key>
void SortKeepingLastOfEach(std::vector<T>& v, Key key) {
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    size_t out = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i + 1 < v.size() && key(v[i + 1]) == key(v[i])) continue;
        v[out++] = v[i];
    }
    v.resize(out);
}

}  // namespace

void IdIndex::Build(const SharedPrefix<int>& ids) {
    std::vector<std::pair<int, int>> byId;
    byId.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) byId.emplace_back(ids[i], static_cast<int>(i) + 1);
    // Of equal ids the last one stands.
    SortKeepingLastOfEach(byId, [](const std::pair<int, int>& e) { return e.first; });
    byId_ = std::move(byId);
}

void IdIndex::Set(int id, int index) {
    auto it = std::lower_bound(byId_.begin(), byId_.end(), id, [](const auto& p, int v) { return p.first < v; });
    const size_t at = static_cast<size_t>(it - byId_.begin());
    if (it != byId_.end() && it->first == id) byId_.Mutable(at).second = index;
    else if (it == byId_.end()) byId_.Extend({id, index});
    else byId_.Insert(at, {id, index});
}

void IdIndex::Join(const IdIndex& base, std::vector<std::pair<int, int>> more) {
    std::sort(more.begin(), more.end());
    if (base.byId_.empty() || more.empty() || base.byId_.back().first < more.front().first) {
        // The new ids mostly come after all the ids held: appended.
        byId_ = base.byId_;
        for (const auto& e : more) byId_.Extend(e);
        return;
    }
    std::vector<std::pair<int, int>> byId;
    byId.reserve(base.byId_.size() + more.size());
    std::merge(base.byId_.begin(), base.byId_.end(), more.begin(), more.end(), std::back_inserter(byId),
               [](const auto& a, const auto& b) { return a.first < b.first; });
    byId_ = std::move(byId);
}

void IdIndex::Join(IdIndex&& base, std::vector<std::pair<int, int>> more) {
    std::sort(more.begin(), more.end());
    if (base.byId_.empty() || more.empty() || base.byId_.back().first < more.front().first) {
        byId_ = std::move(base.byId_);
        for (const auto& e : more) byId_.Extend(e);
        return;
    }
    Join(static_cast<const IdIndex&>(base), std::move(more));
}

int IdIndex::Find(int id) const {
    auto it = std::lower_bound(byId_.begin(), byId_.end(), id, [](const auto& p, int v) { return p.first < v; });
    return it != byId_.end() && it->first == id ? it->second : 0;
}

const ItemRecord* Shape::Impl::Item(int id) const {
    auto it = std::lower_bound(items.begin(), items.end(), id, [](const ItemRecord& r, int v) { return r.id < v; });
    return it != items.end() && it->id == id ? &*it : nullptr;
}

void Shape::Impl::NoteActive(int id, int feature, ItemKind kind) {
    auto it = std::lower_bound(items.begin(), items.end(), id, [](const ItemRecord& r, int v) { return r.id < v; });
    const size_t at = static_cast<size_t>(it - items.begin());
    const ItemRecord now{id, feature, kind, false};
    if (it != items.end() && it->id == id) items.Mutable(at) = now;
    else if (it == items.end()) items.Extend(now);
    else items.Insert(at, now);
}

const TopoDS_Face* Shape::Impl::Face(int id) const {
    const int i = faceIndex.Find(id);
    return i ? &TopoDS::Face(faces.FindKey(i)) : nullptr;
}

const TopoDS_Edge* Shape::Impl::Edge(int id) const {
    const int i = edgeIndex.Find(id);
    return i ? &TopoDS::Edge(edges.FindKey(i)) : nullptr;
}

const CurveItem* Shape::Impl::Curve(int id) const {
    for (const auto& c : curves)
        if (c.id == id) return &c;
    return nullptr;
}

int Shape::Impl::FaceId(const TopoDS_Shape& f) const {
    int i = faces.FindIndex(f);
    return i > 0 ? faceIds[i - 1] : 0;
}

int Shape::Impl::EdgeId(const TopoDS_Shape& e) const {
    int i = edges.FindIndex(e);
    return i > 0 ? edgeIds[i - 1] : 0;
}

namespace {

// A set of ids as one flag per id, sized for the ids given so far and grown for any beyond.
class IdSet {
public:
    explicit IdSet(int next) : flags_(static_cast<size_t>(std::max(next, 0)) + 1, 0) {}
    bool Has(int id) const {
        return id >= 0 && static_cast<size_t>(id) < flags_.size() ? flags_[id] != 0 : far_.count(id) != 0;
    }
    void Add(int id) {
        if (id < 0) {
            far_.insert(id);
            return;
        }
        if (static_cast<size_t>(id) >= flags_.size()) flags_.resize(2 * static_cast<size_t>(id) + 1, 0);
        flags_[id] = 1;
    }

private:
    std::vector<char> flags_;
    std::unordered_set<int> far_;  // negative ids, which no table gives but a caller might pass
};

FinishCounts finishCounts;

}  // namespace

void NoteEntriesCopied(size_t n) { finishCounts.entriesCopied += static_cast<long>(n); }

bool SolidsOfShells(const TopoDS_Shape& root, size_t& solids) {
    if (root.IsNull() || root.ShapeType() != TopAbs_COMPOUND) return false;
    // Walked with a stack of its own: a compound read from a file may nest deeper than a call stack would go.
    std::vector<TopoDS_Iterator> open;
    open.emplace_back(root, false, false);
    while (!open.empty()) {
        TopoDS_Iterator& it = open.back();
        if (!it.More()) {
            open.pop_back();
            continue;
        }
        const TopoDS_Shape child = it.Value();
        it.Next();
        if (child.ShapeType() == TopAbs_COMPOUND) {
            open.emplace_back(child, false, false);
            continue;
        }
        // A face lying in a solid outside any shell would be a quilt of its own, an edge in a shell outside
        // its faces an edge no face bounds.
        if (child.ShapeType() != TopAbs_SOLID) return false;
        for (TopoDS_Iterator sh(child, false, false); sh.More(); sh.Next()) {
            if (sh.Value().ShapeType() != TopAbs_SHELL) return false;
            for (TopoDS_Iterator f(sh.Value(), false, false); f.More(); f.Next())
                if (f.Value().ShapeType() != TopAbs_FACE) return false;
        }
        ++solids;
    }
    return true;
}

namespace {

// Bodies (or quilts) of the result. One that shares a face with a body of the previous state keeps that
// body's id; a new one is named after the feature.
std::vector<Body> Collect(const Shape::Impl& im, const TopoDS_Shape& root, TopAbs_ShapeEnum kind,
                          TopAbs_ShapeEnum avoid, const std::vector<Body>& before, const std::string& prefix,
                          IdTable& ids, int featureId, std::set<int>& taken) {
    std::vector<Body> out;
    if (root.IsNull()) return out;
    std::vector<char> met(im.faces.Extent(), 0);
    std::vector<int> held, at;
    int last = 0;  // the faces come in the order the map was made in
    for (TopExp_Explorer ex(root, kind, avoid); ex.More(); ex.Next()) {
        Body b;
        at.clear();
        for (TopExp_Explorer fx(ex.Current(), TopAbs_FACE); fx.More(); fx.Next()) {
            const int i = im.faces.FindIndex(fx.Current(), last + 1);
            if (i <= 0) continue;
            last = i;
            if (met[i - 1]) continue;
            met[i - 1] = 1;
            at.push_back(i);
            b.faces.push_back(im.faceIds[i - 1]);
        }
        for (int i : at) met[i - 1] = 0;
        if (b.faces.empty()) continue;
        held = b.faces;
        std::sort(held.begin(), held.end());
        for (const Body& old : before) {
            if (taken.count(old.id)) continue;
            bool shares = false;
            for (size_t i = 0; i < old.faces.size() && !shares; ++i)
                shares = std::binary_search(held.begin(), held.end(), old.faces[i]);
            if (shares) {
                b.id = old.id;
                break;
            }
        }
        if (!b.id) {
            int k = 0;
            do {
                b.id = ids.Assign(std::to_string(featureId) + ":" + prefix + std::to_string(k++), featureId);
            } while (taken.count(b.id));
        }
        taken.insert(b.id);
        out.push_back(b);
    }
    return out;
}

// Edges, each with the least and the greatest id of the faces met with it, in the order first met.
struct EdgesMet {
    ShapeIndexMap edges;
    std::vector<std::pair<int, int>> faces;  // by index in `edges` - 1
    void Meet(const TopoDS_Shape& e, int faceId) {
        const int k = edges.Add(e);
        if (k > static_cast<int>(faces.size())) {
            faces.emplace_back(faceId, faceId);
        } else {
            faces[k - 1].first = std::min(faces[k - 1].first, faceId);
            faces[k - 1].second = std::max(faces[k - 1].second, faceId);
        }
    }
};

// The id of a face named `name`, a number after the name while the id is `taken`: a name met twice in a state (a
// section reusing an entity id) still gives two ids.
template <class Taken>
int FaceIdFor(const std::string& name, Taken taken, IdTable& ids, int featureId) {
    int id = ids.Assign(name, featureId);
    for (int k = 1; taken(id); ++k) id = ids.Assign(name + "#" + std::to_string(k), featureId);
    return id;
}

// How many edges so far lie between each pair of faces, in an open table keyed by the pair.
class PairCounts {
public:
    explicit PairCounts(size_t pairs) {
        size_t slots = 16;
        while (slots < 2 * pairs) slots *= 2;
        seen_.assign(slots, {kFree, 0});
    }
    // The edge's place among those between its faces, counting it.
    int Next(int first, int second) {
        const uint64_t pair =
            (static_cast<uint64_t>(static_cast<uint32_t>(first)) << 32) | static_cast<uint32_t>(second);
        const uint64_t h = pair * 0x9E3779B97F4A7C15ull;
        const size_t mask = seen_.size() - 1;
        for (size_t at = static_cast<size_t>(h ^ (h >> 29)) & mask;; at = (at + 1) & mask)
            if (seen_[at].first == pair || seen_[at].first == kFree) {
                seen_[at].first = pair;
                return seen_[at].second++;
            }
    }

private:
    static constexpr uint64_t kFree = ~uint64_t{0};
    std::vector<std::pair<uint64_t, int>> seen_;
};

// The id of an edge of the new state under `key`: the one it had in the previous state (at map index `was`)
// where its name is the same there, else the one the name has.
int EdgeIdFor(const EdgeKey& key, const Shape::Impl* before, int was, IdTable& ids, int featureId) {
    if (before && was > 0 && static_cast<size_t>(was) <= before->edgeKeys.size() && before->edgeKeys[was - 1] == key)
        return before->edgeIds[was - 1];
    return ids.Assign("E:" + std::to_string(key.first) + ":" + std::to_string(key.second) + ":" + std::to_string(key.k),
                      featureId);
}

// Gives ids to the edges of the result, named by the faces they bound. The edges the previous state had keep
// their order and come first; the new ones follow as the faces meet them. An edge the previous state had under
// the same name keeps the id that name has without the name being written out again.
void NameEdges(Shape::Impl& im, const TopoDS_Shape& result, const Shape::Impl* before, IdTable& ids, int featureId) {
    // Each edge with the least and the greatest id of the faces it bounds, in the order the faces meet them;
    // then the edges that bound no face.
    EdgesMet seen;
    seen.edges.Reserve(3 * static_cast<size_t>(im.faces.Extent()) + 1);
    seen.faces.reserve(3 * im.faces.Extent());
    ShapeIndexMap& met = seen.edges;
    const std::vector<std::pair<int, int>>& facesOf = seen.faces;
    SharedChunks<std::shared_ptr<const EdgeList>>& faceEdges = im.facts->edges;
    if (faceEdges.size() != static_cast<size_t>(im.faces.Extent())) faceEdges.resize(im.faces.Extent());
    for (int i = 1; i <= im.faces.Extent(); ++i) {
        if (!faceEdges[i - 1]) faceEdges.Mutable(i - 1) = EdgesOf(im.faces.FindKey(i));
        const std::shared_ptr<const EdgeList>& list = faceEdges[i - 1];
        const int id = im.faceIds[i - 1];
        for (const TopoDS_Shape& e : *list) seen.Meet(e, id);
    }
    if (!FacesAlone(result))
        for (TopExp_Explorer ex(result, TopAbs_EDGE, TopAbs_FACE); ex.More(); ex.Next())
            if (!BRep_Tool::Degenerated(TopoDS::Edge(ex.Current())) && !met.FindIndex(ex.Current()))
                seen.Meet(ex.Current(), 0);
    // Where each edge stood in the previous state, and the order of the new one's edges (by their place in
    // `met`): the previous state's in their order, then the others.
    const int count = met.Extent();
    std::vector<int> was(count, 0), order;
    order.reserve(count);
    bool inOrder = true;
    if (before && before->edges.Extent()) {
        std::vector<int> at(before->edges.Extent(), 0);  // previous map index -> place in `met`
        int lastFound = 0;
        for (int i = 1; i <= count; ++i) {
            // Edges the states share mostly come in the same order: looked for first one past the last found.
            const int j = before->edges.FindIndex(met.FindKey(i), lastFound + 1);
            if (j <= 0) continue;
            lastFound = j;
            was[i - 1] = j;
            at[j - 1] = i;
        }
        for (int i : at)
            if (i) order.push_back(i);
        for (int i = 1; i <= count; ++i)
            if (!was[i - 1]) order.push_back(i);
        for (int k = 0; k < count && inOrder; ++k) inOrder = order[k] == k + 1;
    }
    if (inOrder) {
        im.edges.Assign(std::move(met));
    } else {
        im.edges.Reserve(count);
        for (int i : order) im.edges.Add(met.FindKey(i));
    }
    finishCounts.edgesNamed += count;
    PairCounts pairs(count);
    im.edgeIds.reserve(count);
    im.edgeKeys.reserve(count);
    for (int k = 0; k < count; ++k) {
        const int i = inOrder ? k + 1 : order[k];
        const std::pair<int, int>& fs = facesOf[i - 1];
        const EdgeKey key{fs.first, fs.second, pairs.Next(fs.first, fs.second)};
        im.edgeIds.push_back(EdgeIdFor(key, before, was[i - 1], ids, featureId));
        im.edgeKeys.push_back(key);
    }
    im.edgeIndex.Build(im.edgeIds);
}

bool derivedFinish = true;

// The record of an item of the new state: its feature the one the previous state had for it, else the one the
// table has.
ItemRecord NowItem(int id, ItemKind kind, const ItemRecord* old, const IdTable& ids, int featureId) {
    ItemRecord r{id, 0, kind, false};
    int feature = 0;
    r.feature = old ? old->feature : ids.Find(id, feature) ? feature : featureId;
    return r;
}

// RecordItems without sorting: the kind of each item of the new state is flagged by its id, and the flags are
// read in id order beside the previous state's records. Taken where the ids are small enough for a flag each.
bool RecordItemsByFlags(Shape::Impl& im, const SharedPrefix<ItemRecord>& old, const IdTable& ids, int featureId) {
    const size_t count = im.faceIds.size() + im.edgeIds.size() + im.bodies.size() + im.quilts.size();
    const size_t limit = 4 * (old.size() + count) + static_cast<size_t>(std::max(ids.next, 0)) + 16;
    std::vector<uint8_t> kindOf;  // 0 none, else the kind + 1; of an id noted twice the later kind stands
    bool fits = true;
    auto note = [&](int id, ItemKind kind) {
        if (id <= 0 || static_cast<size_t>(id) >= limit) {
            fits = false;
            return;
        }
        if (static_cast<size_t>(id) >= kindOf.size())
            kindOf.resize(std::max(static_cast<size_t>(id) + 1, std::min(limit, 2 * kindOf.size())), 0);
        kindOf[id] = static_cast<uint8_t>(static_cast<int>(kind) + 1);
    };
    kindOf.resize(std::min(limit, static_cast<size_t>(std::max(ids.next, 1)) + 1), 0);
    for (int id : im.faceIds) note(id, ItemKind::Face);
    for (int id : im.edgeIds) note(id, ItemKind::Edge);
    for (const auto& b : im.bodies) note(b.id, ItemKind::Body);
    for (const auto& b : im.quilts) note(b.id, ItemKind::Quilt);
    if (!fits || (!old.empty() && (old.front().id <= 0 || static_cast<size_t>(old.back().id) >= limit))) return false;
    im.items.clear();
    im.items.reserve(old.size() + count);
    size_t i = 0;
    for (size_t id = 1; id < kindOf.size() || i < old.size(); ++id) {
        if (i < old.size() && static_cast<size_t>(old[i].id) < id) {  // not in id order: the records are sorted
            im.items.clear();
            return false;
        }
        const ItemRecord* was = i < old.size() && static_cast<size_t>(old[i].id) == id ? &old[i++] : nullptr;
        const uint8_t k = id < kindOf.size() ? kindOf[id] : 0;
        if (k) {
            im.items.push_back(NowItem(static_cast<int>(id), static_cast<ItemKind>(k - 1), was, ids, featureId));
        } else if (was) {
            ItemRecord r = *was;
            if (!(r.kind == ItemKind::Curve && !r.inactive)) r.inactive = true;
            im.items.push_back(r);
        }
    }
    return true;
}

// The items of the new state: its faces, edges, bodies and quilts active, the curves it carries over as they
// were, and every other item the previous state knew inactive.
void RecordItems(Shape::Impl& im, const Shape::Impl* before, const IdTable& ids, int featureId) {
    static const SharedPrefix<ItemRecord> none;
    if (derivedFinish && RecordItemsByFlags(im, before ? before->items : none, ids, featureId)) return;
    std::vector<ItemRecord> now;
    now.reserve(im.faceIds.size() + im.edgeIds.size() + im.bodies.size() + im.quilts.size());
    for (int id : im.faceIds) now.push_back({id, 0, ItemKind::Face, false});
    for (int id : im.edgeIds) now.push_back({id, 0, ItemKind::Edge, false});
    for (const auto& b : im.bodies) now.push_back({b.id, 0, ItemKind::Body, false});
    for (const auto& b : im.quilts) now.push_back({b.id, 0, ItemKind::Quilt, false});
    // Of an id noted twice the later kind stands.
    SortKeepingLastOfEach(now, [](const ItemRecord& r) { return r.id; });
    const SharedPrefix<ItemRecord>& old = before ? before->items : none;
    im.items.reserve(old.size() + now.size());
    size_t i = 0, j = 0;
    while (i < old.size() || j < now.size()) {
        if (j == now.size() || (i < old.size() && old[i].id < now[j].id)) {
            ItemRecord r = old[i++];
            // The curves go on from state to state; every other item the new state lacks is gone.
            if (!(r.kind == ItemKind::Curve && !r.inactive)) r.inactive = true;
            im.items.push_back(r);
        } else {
            const ItemRecord* was = i < old.size() && old[i].id == now[j].id ? &old[i++] : nullptr;
            im.items.push_back(NowItem(now[j].id, now[j].kind, was, ids, featureId));
            ++j;
        }
    }
}

// The record of `id` in the sorted records, made active as an item of the new state of `kind`.
void NoteNowItem(SharedPrefix<ItemRecord>& items, int id, ItemKind kind, const IdTable& ids, int featureId) {
    auto it = std::lower_bound(items.begin(), items.end(), id, [](const ItemRecord& r, int v) { return r.id < v; });
    const size_t at = static_cast<size_t>(it - items.begin());
    const bool had = it != items.end() && it->id == id;
    const ItemRecord now = NowItem(id, kind, had ? &*it : nullptr, ids, featureId);
    if (had) items.Mutable(at) = now;
    else if (at == items.size()) items.Extend(now);
    else items.Insert(at, now);
}

// Names the edges met beyond the state before, after its own in im: each by its pair of faces and its place
// among the edges between them. Each one's id with its index in the edge map, in the order met.
std::vector<std::pair<int, int>> NameMetEdges(const EdgesMet& fresh, IdTable& ids, int featureId, Shape::Impl& im) {
    PairCounts pairs(static_cast<size_t>(fresh.edges.Extent()));
    std::vector<std::pair<int, int>> named;
    named.reserve(static_cast<size_t>(fresh.edges.Extent()));
    for (int i = 1; i <= fresh.edges.Extent(); ++i) {
        const std::pair<int, int>& fs = fresh.faces[i - 1];
        const EdgeKey key{fs.first, fs.second, pairs.Next(fs.first, fs.second)};
        const int id = EdgeIdFor(key, nullptr, 0, ids, featureId);
        im.edgeIds.Extend(id);
        im.edgeKeys.Extend(key);
        named.emplace_back(id, im.edges.Append(fresh.edges.FindKey(i)));
    }
    return named;
}

// Whether a component placed can be finished from the state before: one body for each solid of its compound, in
// their order, no quilt, and every edge the one its faces bound, named by them; the solids placed bring faces
// alone as well. Every check that can refuse the finish is here, before the tables of a spent state are taken.
bool PlacedFinishable(const Shape::Impl& before, const TopoDS_Shape& placed) {
    const int baseFaces = before.faces.Extent();
    if (!derivedFinish || before.solid.IsNull() || before.solid.ShapeType() != TopAbs_COMPOUND || placed.IsNull() ||
        placed.ShapeType() != TopAbs_COMPOUND || !before.quilts.empty() ||
        before.faceIds.size() != static_cast<size_t>(baseFaces) || before.faceIndex.Size() != before.faceIds.size() ||
        before.faceIndex.Contains(0) || before.edgeIds.size() != static_cast<size_t>(before.edges.Extent()) ||
        before.edgeKeys.size() != before.edgeIds.size() ||
        (before.placedSolids &&
         before.bodies.size() != static_cast<size_t>(std::accumulate(before.groups.begin(), before.groups.end(), 0))))
        return false;
    if (!before.placedSolids) {  // checked once, on the state the first component made
        size_t bodyFaces = 0, solids = 0;
        for (const Body& b : before.bodies) bodyFaces += b.faces.size();
        if (bodyFaces != static_cast<size_t>(baseFaces) || !SolidsOfShells(before.solid, solids) ||
            solids != before.bodies.size())
            return false;
    }
    size_t placedCount = 0;
    if (!SolidsOfShells(placed, placedCount)) return false;
    // Every check that can refuse comes before the tables of a spent state are taken: once they are, the state is
    // finished from them.
    for (TopExp_Explorer ex(placed, TopAbs_FACE); ex.More(); ex.Next())
        if (before.faces.FindIndex(ex.Current())) return false;
    for (TopExp_Explorer ex(placed, TopAbs_EDGE); ex.More(); ex.Next())
        if (before.edges.FindIndex(ex.Current())) return false;
    for (TopExp_Explorer ex(placed, TopAbs_SOLID); ex.More(); ex.Next())
        if (!TopExp_Explorer(ex.Current(), TopAbs_FACE).More()) return false;  // a solid without faces, no body
    return true;
}

// The ids of the faces placed after the `baseFaces` of the state before (im.faces, taken from a spent state
// already): by the names tracked, then by order; a name whose
// id a face has already gets a number after it.
void NamePlacedFaces(const Shape::Impl& before, int baseFaces, Shape::Impl* spent, const std::vector<Tracked>& added,
                     IdTable& ids, int featureId, Shape::Impl& im) {
    const SharedShapeMap& faces = im.faces;
    // The ids of the placed faces, by map index - 1 - baseFaces, given after the ones before.
    std::vector<int> placedIds(static_cast<size_t>(faces.Extent() - baseFaces), 0);
    std::unordered_set<int> given;
    auto used = [&](int id) { return given.count(id) != 0 || before.faceIndex.Contains(id); };
    auto unique = [&](const std::string& name) {
        const int id = FaceIdFor(name, used, ids, featureId);
        given.insert(id);
        return id;
    };
    int last = baseFaces;
    for (const Tracked& t : added) {
        const int i = faces.FindIndex(t.face, last + 1);
        if (i > 0) last = i;
        if (i <= baseFaces || placedIds[i - 1 - baseFaces] != 0 || (t.id && used(t.id))) continue;
        if (t.id) given.insert(t.id);
        placedIds[i - 1 - baseFaces] = t.id ? t.id : unique(std::to_string(featureId) + ":" + t.name);
    }
    int loose = 0;
    for (int& id : placedIds)
        if (id == 0) id = unique(std::to_string(featureId) + ":face:" + std::to_string(loose++));
    im.faceIds = spent ? std::move(spent->faceIds) : before.faceIds;
    for (int id : placedIds) im.faceIds.Extend(id);
}

// The bodies of the state before, then one for each solid placed, named after the feature; false when a solid
// placed has no face of its own.
bool AddPlacedBodies(const Shape::Impl& before, int baseFaces, const TopoDS_Shape& placed, IdTable& ids, int featureId,
                     Shape::Impl& im, std::vector<int>& newBodies) {
    const SharedShapeMap& faces = im.faces;
    im.bodies = before.bodies;
    auto taken = [&](int id) {
        if (std::find(newBodies.begin(), newBodies.end(), id) != newBodies.end()) return true;
        const ItemRecord* r = before.Item(id);
        return r && r->kind == ItemKind::Body && !r->inactive;
    };
    std::vector<char> met(faces.Extent() - baseFaces, 0);
    int last = baseFaces;
    for (TopExp_Explorer it(placed, TopAbs_SOLID); it.More(); it.Next()) {
        Body b;
        std::vector<int> at;
        for (TopExp_Explorer fx(it.Current(), TopAbs_FACE); fx.More(); fx.Next()) {
            const int i = faces.FindIndex(fx.Current(), last + 1);
            if (i <= baseFaces) return false;
            last = i;
            if (met[i - 1 - baseFaces]) continue;
            met[i - 1 - baseFaces] = 1;
            at.push_back(i);
            b.faces.push_back(im.faceIds[i - 1]);
        }
        for (int i : at) met[i - 1 - baseFaces] = 0;
        // A solid without faces makes no body: the groups would count a solid more than the bodies.
        if (b.faces.empty()) return false;
        int k = 0;
        do {
            b.id = ids.Assign(std::to_string(featureId) + ":body:" + std::to_string(k++), featureId);
        } while (taken(b.id));
        newBodies.push_back(b.id);
        im.bodies.push_back(std::move(b));
    }
    return true;
}

}  // namespace

void SetDerivedFinish(bool on) { derivedFinish = on; }

FinishCounts FinishesMade() { return finishCounts; }

std::shared_ptr<Shape::Impl> FinishInPlace(const Shape::Impl& before, const NearCut& cut,
                                           const std::vector<Tracked>& toolFaces, IdTable& ids, int featureId) {
    // The base: one body of all its faces in their order, no quilt, every edge named by its faces.
    const int baseFaces = before.faces.Extent();
    if (!derivedFinish || !cut.inPlace || before.solid.IsNull() || !FacesAlone(before.solid) ||
        before.faceIds.size() != static_cast<size_t>(baseFaces) ||
        before.edgeIds.size() != static_cast<size_t>(before.edges.Extent()) ||
        before.edgeKeys.size() != before.edgeIds.size() || before.bodies.size() != 1 || !before.quilts.empty() ||
        before.faceIds != before.bodies.begin()->faces)
        return nullptr;
    auto im = std::make_shared<Shape::Impl>();
    im->solid = cut.shape;
    // The faces: the base's, the grown ones in their places, the added ones after them.
    im->faces = before.faces;
    SharedShapeMap& faces = im->faces;
    for (const NearCut::Grown& g : cut.grown) {
        if (g.index < 1 || g.index > baseFaces) return nullptr;
        if (cut.grow) {  // the base's own face, grown in place below
            if (faces.FindIndex(g.face) != g.index) return nullptr;
            continue;
        }
        if (faces.FindIndex(g.face)) return nullptr;
        faces.Replace(g.index, g.face);
    }
    for (const TopoDS_Face& f : cut.added)
        if (faces.Add(f) != faces.Extent() || faces.Extent() <= baseFaces) return nullptr;
    // The added faces' ids by the names of the tool's faces they came from; a name whose id a face of the base
    // or an added face already has gets a number after it.
    im->faceIds = before.faceIds;
    im->faceIds.resize(faces.Extent(), 0);
    im->faceIndex = before.faceIndex;
    auto used = [&](int id) { return im->faceIndex.Contains(id); };
    int last = baseFaces;
    for (const Tracked& t : toolFaces) {
        const int i = faces.FindIndex(t.face, last + 1);
        if (i <= baseFaces) return nullptr;
        last = i;
        if (t.id || im->faceIds[i - 1]) return nullptr;
        const int id = FaceIdFor(std::to_string(featureId) + ":" + t.name, used, ids, featureId);
        im->faceIds.Mutable(i - 1) = id;
        im->faceIndex.Set(id, i);
    }
    for (size_t i = baseFaces; i < im->faceIds.size(); ++i)
        if (!im->faceIds[i]) return nullptr;
    // What is known of the faces: the base's, but for the grown faces (what the cut knows of them) and the
    // added ones.
    im->facts = std::make_shared<FaceFacts>(*before.facts);
    FaceFacts& facts = *im->facts;
    const size_t count = static_cast<size_t>(faces.Extent());
    if (facts.boxes.size() == static_cast<size_t>(baseFaces) && facts.boxed.size() == facts.boxes.size()) {
        facts.boxes.resize(count);
        facts.boxed.resize(count, 0);
    } else {
        facts.boxes.clear();
        facts.boxed.clear();
    }
    facts.loops.resize(std::min(facts.loops.size(), static_cast<size_t>(baseFaces)));
    facts.loops.resize(count);
    facts.edges.resize(std::min(facts.edges.size(), static_cast<size_t>(baseFaces)));
    facts.edges.resize(count);
    if (facts.measuredAs.size() == static_cast<size_t>(baseFaces)) {
        facts.measures.resize(count);
        facts.measuredAs.resize(count, -1);
    } else {
        facts.measures.clear();
        facts.measuredAs.clear();
    }
    if (facts.planes.size() == static_cast<size_t>(baseFaces)) facts.planes.resize(count);
    else facts.planes.clear();
    for (const NearCut::Grown& g : cut.grown) {
        if (!facts.boxed.empty()) facts.boxed.Mutable(g.index - 1) = 0;
        if (!facts.measuredAs.empty()) facts.measuredAs.Mutable(g.index - 1) = -1;
        if (!facts.planes.empty()) GrowPlaneFaceSums(facts, g.index, g.face, g.loops);
        facts.loops.Mutable(g.index - 1) = nullptr;
        facts.edges.Mutable(g.index - 1) = nullptr;
    }
    for (const NearCut::KnownBox& k : cut.known) {
        const int i = faces.FindIndex(k.face);
        if (i <= 0) continue;
        im->SetFaceBox(i, k.box);
        im->SetLoopBoxes(i, k.loops);
        facts.edges.Mutable(i - 1) = k.edges;
    }
    // The solid's box, where the base's and the grown faces' are known: the base's with those of the grown and
    // the added faces (a grown face holds the loops it had, so its box holds the one it grew from).
    if (before.boxed && facts.boxed.size() == count) {
        bool known = true;
        for (const NearCut::Grown& g : cut.grown) known = known && facts.boxed[g.index - 1];
        if (known) {
            Bnd_Box box = before.box;
            for (const NearCut::Grown& g : cut.grown) box.Add(facts.boxes[g.index - 1]);
            for (size_t i = baseFaces; i < count; ++i) box.Add(im->FaceBox(static_cast<int>(i) + 1));
            im->box = box;
            im->boxed = true;
        }
    }
    // The edges: the base's as they were, then the new ones in the order the grown and added faces meet them
    // (the grown faces in their new loops). Every edge the changed faces meet beyond the base's lies between
    // one of the added faces and another face, so no edge of the base lies between the same two.
    im->edges = before.edges;
    im->edgeIds = before.edgeIds;
    im->edgeKeys = before.edgeKeys;
    im->edgeIndex = before.edgeIndex;
    EdgesMet fresh;
    bool sound = true;
    auto meet = [&](const TopoDS_Shape& e, int id) {
        if (before.edges.FindIndex(e)) sound = false;
        else fresh.Meet(e, id);
    };
    for (const NearCut::Grown& g : cut.grown)
        for (const TopoDS_Wire& loop : g.loops) {
            const std::shared_ptr<const EdgeList> loopEdges = EdgesOf(loop);
            for (const TopoDS_Shape& e : *loopEdges) meet(e, im->faceIds[g.index - 1]);
        }
    for (int i = baseFaces + 1; i <= faces.Extent(); ++i) {
        facts.edges.Mutable(i - 1) = EdgesOf(faces.FindKey(i));
        for (const TopoDS_Shape& e : *facts.edges[i - 1]) meet(e, im->faceIds[i - 1]);
    }
    if (!sound) return nullptr;
    for (const std::pair<int, int>& fs : fresh.faces)
        if (before.faceIndex.Contains(fs.first) && before.faceIndex.Contains(fs.second)) return nullptr;
    finishCounts.facesCollected += faces.Extent() - baseFaces;
    finishCounts.edgesNamed += fresh.edges.Extent();
    for (const auto& [id, at] : NameMetEdges(fresh, ids, featureId, *im)) im->edgeIndex.Set(id, at);
    // The one body holds every face in order and keeps its id.
    Body body = *before.bodies.begin();
    body.faces = im->faceIds.Items();
    im->bodies = BodyList({body});
    im->curves = before.curves;
    // The records: the base's, with the added faces and the new edges active.
    im->items.reserve(before.items.size() + (im->faceIds.size() - baseFaces) +
                      (im->edgeIds.size() - before.edgeIds.size()));
    im->items = before.items;
    for (size_t i = baseFaces; i < im->faceIds.size(); ++i)
        NoteNowItem(im->items, im->faceIds[i], ItemKind::Face, ids, featureId);
    for (size_t i = before.edgeIds.size(); i < im->edgeIds.size(); ++i)
        NoteNowItem(im->items, im->edgeIds[i], ItemKind::Edge, ids, featureId);
    GrowInPlace(cut, before, *im);
    return im;
}

std::shared_ptr<Shape::Impl> FinishPlaced(const Shape::Impl& before, const TopoDS_Shape& result,
                                          const TopoDS_Shape& placed, const std::vector<Tracked>& added, IdTable& ids,
                                          int featureId, Shape::Impl* spent) {
    if (!PlacedFinishable(before, placed)) return nullptr;
    NoteMadeFrom(before);
    const int baseFaces = before.faces.Extent();
    if (spent != &before) spent = nullptr;
    const size_t baseEdges = before.edgeIds.size();

    // The tables of the state before are shared, not copied: what is placed is added after all of their entries,
    // where the state before sees none of it.
    auto im = std::make_shared<Shape::Impl>();
    im->solid = result;
    // The faces: the state's before, then the placed ones in the order the compound holds them.
    im->faces = spent ? std::move(spent->faces) : before.faces;
    for (TopExp_Explorer ex(placed, TopAbs_FACE); ex.More(); ex.Next()) im->faces.Append(ex.Current());
    const SharedShapeMap& faces = im->faces;
    NamePlacedFaces(before, baseFaces, spent, added, ids, featureId, *im);
    std::vector<std::pair<int, int>> newFaces;
    for (size_t i = baseFaces; i < im->faceIds.size(); ++i)
        newFaces.emplace_back(im->faceIds[i], static_cast<int>(i) + 1);
    if (spent) im->faceIndex.Join(std::move(spent->faceIndex), std::move(newFaces));
    else im->faceIndex.Join(before.faceIndex, std::move(newFaces));

    // The edges: the state's before as they were, then those of the placed faces in the order the faces meet
    // them. They bound placed faces alone, whose ids no face before has, so no pair of faces before counts them.
    EdgesMet fresh;
    for (int i = baseFaces + 1; i <= faces.Extent(); ++i) {
        const std::shared_ptr<const EdgeList> faceEdges = EdgesOf(faces.FindKey(i));
        for (const TopoDS_Shape& e : *faceEdges) fresh.Meet(e, im->faceIds[i - 1]);
    }
    im->edges = spent ? std::move(spent->edges) : before.edges;
    im->edgeIds = spent ? std::move(spent->edgeIds) : before.edgeIds;
    im->edgeKeys = spent ? std::move(spent->edgeKeys) : before.edgeKeys;
    std::vector<std::pair<int, int>> newEdges = NameMetEdges(fresh, ids, featureId, *im);
    if (spent) im->edgeIndex.Join(std::move(spent->edgeIndex), std::move(newEdges));
    else im->edgeIndex.Join(before.edgeIndex, std::move(newEdges));

    // The bodies before keep their ids; each placed solid is a new one named after the feature.
    std::vector<int> newBodies;
    if (!AddPlacedBodies(before, baseFaces, placed, ids, featureId, *im, newBodies)) return nullptr;
    im->curves = before.curves;

    // The records: the state's before, with the placed faces, edges and bodies active.
    std::vector<ItemRecord> now;
    for (size_t i = baseFaces; i < im->faceIds.size(); ++i) now.push_back({im->faceIds[i], 0, ItemKind::Face, false});
    for (size_t i = baseEdges; i < im->edgeIds.size(); ++i) now.push_back({im->edgeIds[i], 0, ItemKind::Edge, false});
    for (int id : newBodies) now.push_back({id, 0, ItemKind::Body, false});
    SortKeepingLastOfEach(now, [](const ItemRecord& r) { return r.id; });
    finishCounts.facesCollected += faces.Extent() - baseFaces;
    finishCounts.edgesNamed += static_cast<long>(im->edgeIds.size() - baseEdges);
    im->placedSolids = true;
    const SharedPrefix<ItemRecord>& old = spent ? spent->items : before.items;
    if (old.empty() || now.empty() || old.back().id < now.front().id) {
        // The new ids after all the old ones: the records before, with the new ones after them.
        im->items = spent ? std::move(spent->items) : before.items;
        for (const ItemRecord& r : now) im->items.Extend(NowItem(r.id, r.kind, nullptr, ids, featureId));
        return im;
    }
    finishCounts.entriesCopied += static_cast<long>(old.size());
    im->items.reserve(old.size() + now.size());
    auto from = old.begin();
    for (const ItemRecord& r : now) {
        // The new ids mostly come after all the old ones: the old records before each are copied at once.
        const auto to = std::lower_bound(from, old.end(), r.id, [](const ItemRecord& o, int v) { return o.id < v; });
        im->items.Append(from, to);
        from = to;
        const ItemRecord* was = from != old.end() && from->id == r.id ? &*from++ : nullptr;
        im->items.push_back(NowItem(r.id, r.kind, was, ids, featureId));
    }
    im->items.Append(from, old.end());
    return im;
}

std::shared_ptr<Shape::Impl> Finish(const Shape& prev, const TopoDS_Shape& result, const std::vector<Tracked>& tracked,
                                    IdTable& ids, int featureId, const NearCut* nearCut) {
    auto im = std::make_shared<Shape::Impl>();
    const Shape::Impl* before = prev.impl_.get();
    if (before) NoteMadeFrom(*before);
    im->solid = result;
    if (!result.IsNull())
        for (TopExp_Explorer ex(result, TopAbs_FACE); ex.More(); ex.Next()) im->faces.Add(ex.Current());
    finishCounts.facesCollected += im->faces.Extent();
    std::vector<int> faceIds(static_cast<size_t>(im->faces.Extent()), 0);
    IdSet used(ids.next);
    auto unique = [&](const std::string& name) {
        const int id = FaceIdFor(
            name, [&](int id) { return used.Has(id); }, ids, featureId);
        used.Add(id);
        return id;
    };
    int last = 0;  // the tracked faces mostly come in the result's order
    for (const Tracked& t : tracked) {
        int i = im->faces.FindIndex(t.face, last + 1);
        if (i > 0) last = i;
        if (i <= 0 || faceIds[i - 1] != 0 || (t.id && used.Has(t.id))) continue;
        if (t.id) used.Add(t.id);
        faceIds[i - 1] = t.id ? t.id : unique(std::to_string(featureId) + ":" + t.name);
    }
    int loose = 0;
    for (int& id : faceIds)
        if (id == 0) id = unique(std::to_string(featureId) + ":face:" + std::to_string(loose++));
    im->faceIds = std::move(faceIds);
    im->faceIndex.Build(im->faceIds);
    if (before) im->TakeFaceFacts(*before);
    if (nearCut)
        for (const NearCut::KnownBox& k : nearCut->known) {
            const int i = im->faces.FindIndex(k.face);
            if (i <= 0) continue;
            im->SetFaceBox(i, k.box);
            im->SetLoopBoxes(i, k.loops);
            if (im->facts->edges.size() != im->faceIds.size()) im->facts->edges.resize(im->faceIds.size());
            im->facts->edges.Mutable(i - 1) = k.edges;
        }

    if (!result.IsNull()) NameEdges(*im, result, before, ids, featureId);
    {
        std::vector<Body> none;
        const std::vector<Body> oldBodies = before ? before->bodies.Items() : none;
        const std::vector<Body>& oldQuilts = before ? before->quilts : none;
        std::set<int> taken;
        im->bodies =
            BodyList(Collect(*im, result, TopAbs_SOLID, TopAbs_SHAPE, oldBodies, "body:", ids, featureId, taken));
        im->quilts = Collect(*im, result, TopAbs_SHELL, TopAbs_SOLID, oldQuilts, "quilt:", ids, featureId, taken);
        // Faces lying loose in the compound form a quilt each.
        std::vector<Body> loose =
            Collect(*im, result, TopAbs_FACE, TopAbs_SHELL, oldQuilts, "quilt:", ids, featureId, taken);
        im->quilts.insert(im->quilts.end(), loose.begin(), loose.end());
    }
    if (before) im->curves = before->curves;
    RecordItems(*im, before, ids, featureId);
    return im;
}

}  // namespace simhost::geom
