// Kernel-side pieces shared by the geometry sources; only platform/simhost/geom includes this.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gp_Ax2.hxx>
#include <gp_Ax3.hxx>
#include <gp_Dir.hxx>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Vec.hxx>
#include <gp_XYZ.hxx>
#include <Bnd_Box.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TopTools_DataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Wire.hxx>

#include "platform/simhost/geom/geom.h"

namespace simhost::geom {

struct CurveItem {
    int id = 0;
    TopoDS_Edge edge;                                 // null for a composite
    std::vector<std::pair<TopoDS_Edge, bool>> chain;  // composite: edges in loop order, reversed
    std::vector<int> parts;                           // composite: their curve ids
};

// A sequence kept in runs that copies share: a copy that gains items shares the runs of the one it was copied
// from and holds the new items in runs of its own. The last two runs are merged while the one before is at most
// twice as long as the last, so a sequence grown a few items at a time from copy to copy has few runs and each
// item is copied a few times in all; a sequence grown on its own grows its last run in place.
template <class T>
class SharedRuns {
    using Run = std::shared_ptr<std::vector<T>>;

public:
    class const_iterator {
    public:
        const T& operator*() const { return (**run_)[at_]; }
        const T* operator->() const { return &**this; }
        const_iterator& operator++() {
            ++at_;
            Skip();
            return *this;
        }
        // Steps n items on, across the runs (n no more than the items left).
        const_iterator& operator+=(size_t n) {
            at_ += n;
            Skip();
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return run_ != o.run_ || at_ != o.at_; }
        bool operator==(const const_iterator& o) const { return !(*this != o); }

    private:
        friend class SharedRuns;
        const_iterator(const Run* run, const Run* end) : run_(run), end_(end) { Skip(); }
        void Skip() {
            while (run_ != end_ && at_ >= (*run_)->size()) {
                at_ -= (*run_)->size();
                ++run_;
            }
        }
        const Run* run_;
        const Run* end_;
        size_t at_ = 0;
    };
    SharedRuns() = default;
    explicit SharedRuns(std::vector<T> items) {
        size_ = items.size();
        if (!items.empty()) runs_.push_back(std::make_shared<std::vector<T>>(std::move(items)));
    }
    // The items, copied out in their order.
    std::vector<T> Items() const {
        std::vector<T> out;
        out.reserve(size_);
        for (const Run& r : runs_) out.insert(out.end(), r->begin(), r->end());
        return out;
    }
    const_iterator begin() const { return {runs_.data(), runs_.data() + runs_.size()}; }
    const_iterator end() const { return {runs_.data() + runs_.size(), runs_.data() + runs_.size()}; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The last run grows in place while this sequence alone holds it.
    void push_back(T item) {
        if (runs_.empty() || runs_.back().use_count() > 1) runs_.push_back(std::make_shared<std::vector<T>>());
        runs_.back()->push_back(std::move(item));
        ++size_;
        Settle();
    }
    // Calls `f(item, place)` for each item from the last back, until it returns false.
    template <class F>
    void VisitFromBack(F f) const {
        size_t at = size_;
        for (auto r = runs_.rbegin(); r != runs_.rend(); ++r)
            for (auto c = (*r)->rbegin(); c != (*r)->rend(); ++c)
                if (!f(*c, --at)) return;
    }

private:
    void Settle() {
        while (runs_.size() >= 2 && runs_[runs_.size() - 2]->size() <= 2 * runs_.back()->size()) {
            const Run& a = runs_[runs_.size() - 2];
            const Run& b = runs_.back();
            auto merged = std::make_shared<std::vector<T>>();
            merged->reserve(a->size() + b->size());
            merged->insert(merged->end(), a->begin(), a->end());
            merged->insert(merged->end(), b->begin(), b->end());
            runs_.pop_back();
            runs_.back() = std::move(merged);
        }
    }
    std::vector<Run> runs_;
    size_t size_ = 0;
};

// A sequence in chunks of a fixed size that copies share: a copy takes a pointer for each chunk, and a change
// clones only the chunk it falls in while another copy holds that chunk. Items are read with [] and changed
// through Mutable. Each chunk may keep a summary of its items (a `Memo`, see MemoOf), known until one of them
// changes; the copies that share the chunk share it.
template <class T, size_t kChunk = 64, class Memo = T>
class SharedChunks {
    struct Chunk {
        std::vector<T> items;
        mutable Memo memo{};
        mutable bool memoKnown = false;
    };

public:
    static constexpr size_t kChunkSize = kChunk;
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t i) const { return chunks_[i / kChunk]->items[i % kChunk]; }
    T& Mutable(size_t i) { return Own(i / kChunk)[i % kChunk]; }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }
    void assign(size_t n, const T& value) {
        clear();
        resize(n, value);
    }
    // As a vector's: the items past n go; new ones are copies of `value`.
    void resize(size_t n, const T& value = T()) {
        if (n < size_) {
            chunks_.resize((n + kChunk - 1) / kChunk);
            if (n % kChunk) Own(chunks_.size() - 1).resize(n % kChunk);
            size_ = n;
        }
        while (size_ < n) {
            if (size_ % kChunk == 0) chunks_.push_back(std::make_shared<Chunk>());
            std::vector<T>& last = Own(chunks_.size() - 1);
            const size_t add = std::min(n - size_, kChunk - last.size());
            last.resize(last.size() + add, value);
            size_ += add;
        }
    }
    // The summary of chunk c (the items from c * kChunk on): what `make` answers for its items (a vector of at
    // most kChunk), worked out again only once one of them has changed since.
    template <class Make>
    const Memo& MemoOf(size_t c, Make make) const {
        const Chunk& chunk = *chunks_[c];
        if (!chunk.memoKnown) {
            chunk.memo = make(chunk.items);
            chunk.memoKnown = true;
        }
        return chunk.memo;
    }

private:
    std::vector<T>& Own(size_t c) {
        std::shared_ptr<Chunk>& chunk = chunks_[c];
        if (chunk.use_count() > 1) chunk = std::make_shared<Chunk>(*chunk);
        chunk->memoKnown = false;
        return chunk->items;
    }
    std::vector<std::shared_ptr<Chunk>> chunks_;
    size_t size_ = 0;
};

// The box holding every one of `boxes` (their union, as a chunk's summary of boxes): a box it keeps clear of, each
// of them keeps clear of.
inline Bnd_Box BoxOfAll(const std::vector<Bnd_Box>& boxes) {
    Bnd_Box all;
    for (const Bnd_Box& b : boxes) all.Add(b);
    return all;
}

// The datum curves of a state in the order they were added. States share the runs of curves they have in
// common: a state that adds curves to its predecessor's copies only the list of runs, not the curves.
using CurveList = SharedRuns<CurveItem>;
// The bodies of a state in their order, shared the same way with the state it was made from when it adds bodies
// after them (a component placed in an assembly).
using BodyList = SharedRuns<Body>;

// Entries copied out of a storage another table held, to be changed or grown on a storage of their own (see
// SharedPrefix and SharedShapeMap); counted among FinishCounts::entriesCopied.
void NoteEntriesCopied(size_t n);

// A sequence whose copies share one storage, each holding its own length of it. The items within a length never
// change while another holds the storage: a change (Mutable, push_back, Insert, resize ...) is made on a storage
// of its own, the items copied to it first where another holds the one it had. Extend adds an item after them in
// place where this holds the whole storage and it has room, the others never seeing it as it lies past their
// length; else the items go to a storage of twice their number first. So a table made from another by adding
// entries after all of its own shares them, and is copied only as its storage fills. Items are read in place
// (contiguous, as long as this holds the storage) but written only through the calls that change them.
template <class T>
class SharedPrefix {
public:
    using value_type = T;
    using const_iterator = const T*;
    SharedPrefix() = default;
    SharedPrefix(std::vector<T> items)  // a vector stands for its items
        : data_(std::make_shared<std::vector<T>>(std::move(items))), size_(data_->size()) {}
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* begin() const { return data_ ? data_->data() : nullptr; }
    const T* end() const { return size_ ? data_->data() + size_ : begin(); }
    const T& operator[](size_t i) const { return (*data_)[i]; }
    const T& front() const { return (*data_)[0]; }
    const T& back() const { return (*data_)[size_ - 1]; }
    std::vector<T> Items() const { return std::vector<T>(begin(), end()); }
    bool operator==(const SharedPrefix& o) const { return size_ == o.size_ && std::equal(begin(), end(), o.begin()); }
    bool operator!=(const SharedPrefix& o) const { return !(*this == o); }
    bool operator==(const std::vector<T>& o) const {
        return size_ == o.size() && std::equal(begin(), end(), o.begin());
    }
    bool operator!=(const std::vector<T>& o) const { return !(*this == o); }

    T& Mutable(size_t i) { return Own()[i]; }
    void push_back(T item) {
        Own().push_back(std::move(item));
        ++size_;
    }
    void reserve(size_t n) { Own().reserve(n); }
    void resize(size_t n) {
        Own().resize(n);
        size_ = n;
    }
    void resize(size_t n, const T& value) {
        Own().resize(n, value);
        size_ = n;
    }
    template <class It>
    void assign(It first, It last) {
        data_ = std::make_shared<std::vector<T>>(first, last);
        size_ = data_->size();
    }
    void assign(size_t n, const T& value) {
        data_ = std::make_shared<std::vector<T>>(n, value);
        size_ = n;
    }
    void clear() {
        data_.reset();
        size_ = 0;
    }
    void Insert(size_t at, const T& item) {
        std::vector<T>& v = Own();
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), item);
        ++size_;
    }
    // Adds the items of [first, last), which lie in no storage this one shares, after its own.
    template <class It>
    void Append(It first, It last) {
        std::vector<T>& v = Own();
        v.insert(v.end(), first, last);
        size_ = v.size();
    }
    void Extend(const T& item) {
        const bool tip = data_ && data_->size() == size_;
        if (tip && (data_.use_count() == 1 || data_->size() < data_->capacity())) {
            data_->push_back(item);  // no other holder's items move
        } else {
            auto grown = std::make_shared<std::vector<T>>();
            grown->reserve(std::max<size_t>(16, 2 * (size_ + 1)));
            grown->insert(grown->end(), begin(), end());
            NoteEntriesCopied(size_);
            grown->push_back(item);
            data_ = std::move(grown);
        }
        ++size_;
    }

private:
    std::vector<T>& Own() {
        if (!data_) {
            data_ = std::make_shared<std::vector<T>>();
        } else if (data_.use_count() > 1) {
            auto copy = std::make_shared<std::vector<T>>(begin(), end());
            NoteEntriesCopied(size_);
            data_ = std::move(copy);
        } else if (data_->size() > size_) {  // another grew it and has gone
            data_->erase(data_->begin() + static_cast<std::ptrdiff_t>(size_), data_->end());
        }
        return *data_;
    }
    std::shared_ptr<std::vector<T>> data_;
    size_t size_ = 0;
};

// An item of a state or of the states before it: the feature that produced it, its kind and whether a later
// feature consumed it.
struct ItemRecord {
    int id = 0;
    int feature = 0;
    ItemKind kind = ItemKind::Face;
    bool inactive = false;
};

// Item ids to map indices, sorted by id.
class IdIndex {
public:
    void Build(const SharedPrefix<int>& ids);  // index i + 1 for ids[i]; the last of equal ids wins
    int Find(int id) const;                    // 0 when absent
    bool Contains(int id) const { return Find(id) != 0; }
    void Set(int id, int index);  // index for id, in its place by id
    // The entries of `base` and each (id, index) of `more`, whose ids `base` does not hold. Where the ids of
    // `more` come after all of them, the entries of `base` are shared, not copied.
    void Join(const IdIndex& base, std::vector<std::pair<int, int>> more);
    // The same, taking the entries of `base`: where the ids of `more` come after all of them, they are added after
    // them in place.
    void Join(IdIndex&& base, std::vector<std::pair<int, int>> more);
    size_t Size() const { return byId_.size(); }

private:
    SharedPrefix<std::pair<int, int>> byId_;
};

// Shapes numbered from 1 in the order they were added, each once as IsSame tells shapes apart (orientation
// aside), with the number of each. The numbers live in one open table and the shapes in runs of a fixed length
// that copies of the map share until one of them changes a run, so a map is made, copied and let go without a
// node per shape, and a copy that replaces or adds a few shapes copies the table of numbers and those runs alone.
class ShapeIndexMap {
public:
    int Extent() const { return size_; }
    const TopoDS_Shape& FindKey(int i) const { return (*runs_[(i - 1) >> kRunBits])[(i - 1) & kRunMask]; }
    int FindIndex(const TopoDS_Shape& s) const;
    // The same, trying `hint` first: walking a map beside another made in much the same order, most shapes are
    // found where the last one found was, one on.
    int FindIndex(const TopoDS_Shape& s, int hint) const {
        return hint >= 1 && hint <= Extent() && FindKey(hint).IsSame(s) ? hint : FindIndex(s);
    }
    int Add(const TopoDS_Shape& s);  // the shape's number, new or not
    // Puts `s`, which the map does not hold, in the place of the shape numbered `i`.
    void Replace(int i, const TopoDS_Shape& s);
    void Reserve(size_t n);

private:
    static constexpr int kRunBits = 8;
    static constexpr int kRunMask = (1 << kRunBits) - 1;
    using Run = std::vector<TopoDS_Shape>;
    TopoDS_Shape& Writable(int i);
    void Rehash(size_t slots);
    size_t SlotOf(int i) const;  // where number i stands in the table
    std::vector<std::shared_ptr<Run>> runs_;
    int size_ = 0;
    std::vector<int> slots_;  // 0 free, else a number; a power of two long, at most half full
};

// The faces or edges of a state by map index. A state made from another shares its predecessor's map: one
// without new geometry (datum curves added) as it is, one that adds shapes after all of the other's (a component
// placed) by Append, which adds them to the map in place where this holds all of its shapes; each holder reads
// only its own first Extent() shapes. Any other change is made on a map this one alone holds, copied first.
class SharedShapeMap {
public:
    int Extent() const { return map_ ? extent_ : 0; }
    int FindIndex(const TopoDS_Shape& s) const { return Within(map_ ? map_->FindIndex(s) : 0); }
    int FindIndex(const TopoDS_Shape& s, int hint) const { return Within(map_ ? map_->FindIndex(s, hint) : 0); }
    const TopoDS_Shape& FindKey(int i) const { return map_->FindKey(i); }
    const TopoDS_Shape& operator()(int i) const { return map_->FindKey(i); }
    bool Contains(const TopoDS_Shape& s) const { return FindIndex(s) != 0; }
    int Add(const TopoDS_Shape& s);     // the shape's number, new or not
    int Append(const TopoDS_Shape& s);  // the same, shared with the others where it can be (above)
    void Replace(int i, const TopoDS_Shape& s);
    void Reserve(size_t n);
    void Assign(ShapeIndexMap&& map);

private:
    ShapeIndexMap& Own();
    // A number of the shared map past this one's shapes is a shape it does not hold (each shape is held once).
    int Within(int i) const { return i <= extent_ ? i : 0; }
    std::shared_ptr<ShapeIndexMap> map_;
    int extent_ = 0;
};

// An edge's name in a state: the ids of its two faces (least first) and its place among the edges between them.
struct EdgeKey {
    int first = 0, second = 0, k = 0;
    bool operator==(const EdgeKey& o) const { return first == o.first && second == o.second && k == o.k; }
};

// The edges of a shape that are not degenerate, in the order an explorer of the shape meets them.
using EdgeList = SharedRuns<TopoDS_Shape>;
std::shared_ptr<const EdgeList> EdgesOf(const TopoDS_Shape& s);

// A loop of a plane face with many loops: its box and its edges.
struct Loop {
    TopoDS_Shape wire;
    Bnd_Box box;
    std::shared_ptr<const EdgeList> edges;
};
// The loops of a face in the order the face holds them, with what is read from all of them together. A face
// made from another with loops added shares the other's records and adds only its new loops'.
struct LoopBoxes {
    TopoDS_Shape face;  // the face whose loops they are
    SharedRuns<Loop> loops;
    // The box holding the boxes of each run of kLoopRun loops in their order (the last run may be shorter).
    static constexpr size_t kLoopRun = 64;
    std::vector<Bnd_Box> runBoxes;
    EdgeList edges;  // the loops' edges, loop by loop
    Bnd_Box box;     // holding every loop's box
    // The outer loop of a plane's face is the one whose box holds every other loop's: the first of the largest
    // boxes, and whether every loop has a box and lies within it.
    size_t outer = 0;
    Bnd_Box outerBox;
    bool voidBox = false, withinOuter = true;
    bool Nested() const { return !voidBox && withinOuter; }
    void Add(Loop loop);
    // Calls `each(loop, place)` for the loops in their order but those of the runs whose box `meets` does not
    // meet, where `meets` a box also meets every box that holds it; the outer loop's run is never passed. Answers
    // how many loops were passed; `runsTested` counts the runs' boxes tested.
    template <class Meets, class Each>
    size_t LoopsWhoseRunsMeet(const Meets& meets, const Each& each, long& runsTested) const {
        size_t passed = 0;
        const size_t count = loops.size();
        auto it = loops.begin();
        for (size_t i = 0; i < count; ++i, ++it) {
            if (i % kLoopRun == 0 && outer / kLoopRun != i / kLoopRun) {
                ++runsTested;
                if (!meets(runBoxes[i / kLoopRun])) {
                    const size_t run = std::min(kLoopRun, count - i);
                    passed += run;
                    it += run - 1;
                    i += run - 1;
                    continue;
                }
            }
            each(*it, i);
        }
        return passed;
    }
};

// One face's part of a measure: the cone from `apex` over the face (its signed volume and that volume's first
// moment), and, when asked for, the face's area and its first moment.
struct FaceMeasure {
    double volume = 0, area = 0;
    gp_XYZ volumeMoment{0, 0, 0}, areaMoment{0, 0, 0};
};

// The parts of the edges of plane faces in their planes' line integrals (geom_measure.cpp), kept for the faces of
// later states that hold the same edges on the same planes.
struct PlaneEdgeMoments;
// A plane face's line integrals in its plane's frame (origin `o`, axes `e1`, `e2`), as its measure sums them.
struct PlaneFaceSums {
    bool known = false;
    gp_XYZ o, e1, e2;
    double a = 0, mu = 0, mv = 0;
};

// What is worked out about the faces of a state (by map index - 1) as it is needed: each face's box, the boxes
// of the loops of faces with many loops and the edges of each face that are not degenerate. It depends on the
// faces alone, so states with the same faces (one that only adds datum curves to another) share one.
struct FaceFacts {
    SharedChunks<Bnd_Box> boxes;
    SharedChunks<char> boxed;
    SharedChunks<std::shared_ptr<const LoopBoxes>> loops;
    SharedChunks<std::shared_ptr<const EdgeList>> edges;
    // Each face's part of the state's measure, the cone from `measureOrigin` over it (with its area), as the face
    // stood in the solid then (`measuredAs`, its orientation; -1 where it is not known). The origin is the centre
    // of the vertices of the state that was measured whole, and the later states that take these over measure
    // their own faces from it (MeasureState).
    SharedChunks<FaceMeasure> measures;
    SharedChunks<signed char> measuredAs;
    gp_Pnt measureOrigin;
    std::shared_ptr<PlaneEdgeMoments> edgeMoments;
    SharedChunks<PlaneFaceSums> planes;  // of the plane faces measured so
};
// The line integrals of face `index` grown by a cut (the same face with the loops it had and `loops` after them)
// from those of the face it grew from, kept in `facts` in its place; forgotten where they were not known.
void GrowPlaneFaceSums(FaceFacts& facts, int index, const TopoDS_Face& grown, const std::vector<TopoDS_Wire>& loops);

// How an extrusion built its tool: a prism of each face of an analysed section, along `dir`, starting `back`
// behind the section and `length` long. Tools built alike are the very same solids.
struct ExtrusionBuild {
    std::shared_ptr<const SectionProfile> profile;
    std::array<double, 3> dir{};
    double back = 0, length = 0;
    bool operator==(const ExtrusionBuild& o) const {
        return profile && profile == o.profile && dir == o.dir && back == o.back && length == o.length;
    }
};

// What the states of one line share: the states made one from the other by cuts taken as prisms through plane
// faces, each a solid of one shell holding the faces of its face table in their order. Such a cut may grow the
// line's shell (the faces it adds after those it held) and the faces the line made itself (the loops it adds
// after theirs) in place rather than copy them; each state holds the first of the shell's faces, as many as it
// had, and a state that holds fewer than the shell does is put back as it stood before it is read again. Once a
// state outside the line is made from one of its states (or one is put back), the line's faces may stand in the
// shells of others, and nothing more is grown in place in it.
struct GrownInPlace {
    TopoDS_Shape shell;
    bool shared = false;
    // By face index - 1: whether the face is one the line made itself, which no shell but the line's holds.
    std::vector<char> owned;
    // Each growth: how many faces the shell held before it and the faces it grew with the loops they held.
    struct Step {
        int facesBefore = 0;
        std::vector<std::pair<int, int>> loopsBefore;
    };
    std::vector<Step> steps;
};

struct Shape::Impl {
    TopoDS_Shape solid;  // compound of the bodies (and loose faces); null when there is none
    SharedShapeMap faces, edges;
    SharedPrefix<int> faceIds, edgeIds;  // by map index - 1
    SharedPrefix<EdgeKey> edgeKeys;      // by map index - 1; empty for a state read back from its record
    IdIndex faceIndex, edgeIndex;        // id -> map index
    CurveList curves;
    BodyList bodies;
    std::vector<Body> quilts;
    SharedPrefix<ItemRecord> items;  // sorted by id, also the inactive items
    // Set on a state whose solid is known to be a compound of solids of faces alone (in shells), directly or
    // through compounds within it (the groups, a sub-assembly placed), each a body of its own in their order, with
    // every edge one its faces bound: a component placed after it is added to it.
    bool placedSolids = false;
    // Of such a state, how many solids each child of its compound holds: the solids stand in groups, in order.
    std::vector<int> groups;
    const ItemRecord* Item(int id) const;
    // Records `id` as produced by `feature`, of `kind` and active.
    void NoteActive(int id, int feature, ItemKind kind);
    // Worked out on first use and kept, as the state never changes: each face's contours, the solid's box and
    // its mass properties.
    mutable std::map<int, std::vector<Contour>> contours;
    // Of each face asked for, the edge after each edge of its contours (see Shape::EdgeAfter).
    mutable std::map<int, std::unordered_map<int, int>> edgesAfter;
    mutable Bnd_Box box;
    mutable bool boxed = false;
    const Bnd_Box& Box() const;
    mutable MassProps mass;
    mutable bool massKnown = false;
    // The ids of the faces at each edge (by edge map index - 1), in the order the solid's explorer meets the
    // faces: read from the solid once for all its edges, and again only if the solid or its maps are not the ones
    // read.
    const std::vector<int>& FacesAtEdge(int edgeIndex) const;
    mutable std::vector<std::vector<int>> edgeFaces;
    mutable TopoDS_Shape edgeFacesOf;
    mutable int edgeFacesExtents[2] = {-1, -1};
    // What is known of each face, shared with the states that have the same faces (see FaceFacts); a later
    // state takes over the entries of the faces it shares with this one.
    std::shared_ptr<FaceFacts> facts = std::make_shared<FaceFacts>();
    // Of a state a cut made: the solid the cut left and its tool's solids, each read exactly (sorted). Any of
    // those solids cut again from that very solid removes nothing, which is known without the boolean.
    TopoDS_Shape cutLeft;
    std::shared_ptr<const std::vector<std::vector<double>>> cutToolSolids;
    // And, where the tool was an extrusion's, how it was built: a tool built alike is made of those very solids.
    std::shared_ptr<const ExtrusionBuild> cutBuild;
    // Of a state of a line (GrownInPlace), the line and how many of its shell's faces are this state's.
    std::shared_ptr<GrownInPlace> growth;
    int growthFaces = 0;
    const Bnd_Box& FaceBox(int index) const;  // map index
    // The faces whose boxes `meets`, by map index in order, added to `near`, where `meets` a box also meets every
    // box that holds it: a run of faces whose boxes together it does not meet is passed by one test of the union
    // of theirs. Answers the boxes tested.
    long FacesWhoseBoxes(const std::function<bool(const Bnd_Box&)>& meets, std::vector<int>& near) const;
    void TakeFaceFacts(const Impl& prev);
    void SetFaceBox(int index, const Bnd_Box& box) const;
    const std::shared_ptr<const LoopBoxes>& LoopBoxesOf(int index) const;  // map index; null when unknown
    void SetLoopBoxes(int index, std::shared_ptr<const LoopBoxes> boxes) const;

    const TopoDS_Face* Face(int id) const;
    const TopoDS_Edge* Edge(int id) const;
    const CurveItem* Curve(int id) const;
    int FaceId(const TopoDS_Shape& f) const;
    int EdgeId(const TopoDS_Shape& e) const;
};

// The one measure of shapes (geom_measure.cpp): every volume, area and centre the host reports or compares. A
// plane's face is measured by line integrals round its loops, cut at the knots of its splines; a cylinder's,
// cone's, sphere's or torus's face bounded by lines of its parameters by the kernel's fixed Gauss points, which
// follow the surface's own form; any other face (a surface of extrusion or revolution, a spline surface, a face
// bounded by other curves) span by span in its surface's parameters, the kernel's fixed points its fall-back.

FaceMeasure MeasureFace(const TopoDS_Face& f, const gp_Pnt& apex, bool withArea);
// The boxes of the loops of the face of map index `index` of `base`, worked out once and kept with the state
// and those after it that hold the face; null where the face holds something other than wires.
std::shared_ptr<const LoopBoxes> BoxesOfLoops(const Shape::Impl& base, int index, const TopoDS_Face& f);
// A face as stored (its loops as the face itself holds them) with the same surface and no loops yet.
TopoDS_Face EmptyLike(const TopoDS_Face& f);
// The shell as one solid, in a compound (the form of a cut's result).
TopoDS_Compound CompoundOfShell(const TopoDS_Shell& shell);

// Volume, area and centre of the faces of `s` taken as the boundary of a solid, as Shape::MassProperties gives
// them; Volume is the same volume alone (signed: negative for a solid turned inside out).
MassProps Measure(const TopoDS_Shape& s);
double Volume(const TopoDS_Shape& s);
// The mass properties of a state, as Shape::MassProperties gives them: where the state took over from the one
// before it the measures of all but a few of its faces (FaceFacts), the sum of those and of its own faces measured
// from the same origin; else Measure of its solid, each face's part kept for the states after it.
MassProps MeasureState(const Shape::Impl& im);

// Whether the shape holds faces alone: no edge or vertex outside a face.
bool FacesAlone(const TopoDS_Shape& s);

// A face on its way through the operations: either an existing id or a name still to be given an id.
struct Tracked {
    TopoDS_Shape face;
    int id = 0;
    std::string name;
    bool tool = false;  // came from the feature's own tool body
};

inline gp_Pnt P(const Vec3& v) { return gp_Pnt(v.x, v.y, v.z); }
inline gp_Vec GV(const Vec3& v) { return gp_Vec(v.x, v.y, v.z); }
inline Vec3 V(const gp_Pnt& p) { return {p.X(), p.Y(), p.Z()}; }
inline Vec3 V(const gp_Vec& p) { return {p.X(), p.Y(), p.Z()}; }
inline Vec3 V(const gp_Dir& p) { return {p.X(), p.Y(), p.Z()}; }
gp_Ax3 Ax3(const Frame& f);

// One edge made from a section entity (a circle gives two).
struct Piece {
    int entity = 0;
    int index = 0;
    std::string name;  // names the face the piece sweeps
    TopoDS_Edge edge;
    std::vector<gp_Pnt2d> samples;  // in the section's x/y, start -> end
};

// A closed loop or open chain: pieces with their direction of travel.
struct Chain {
    std::vector<std::pair<int, bool>> pieces;  // piece index, reversed
    bool closed = false;
};

struct ProfileFace {
    TopoDS_Face face;
    std::vector<std::pair<TopoDS_Edge, std::string>> edgeNames;
    gp_Pnt interior;  // a point well inside the face
};

struct SectionProfile {
    Section section;  // what it was built from
    std::vector<Piece> pieces;
    std::vector<Chain> chains;
    std::vector<ProfileFace> faces;
};
// The same entities, exactly, on the same frame.
bool SameSection(const Section& a, const Section& b);

Status MakePieces(const Section& s, std::vector<Piece>& pieces);
Status MakeChains(const std::vector<Piece>& pieces, std::vector<Chain>& chains);
// Whether the kernel's checker finds the face valid: its analyser's verdict, each vertex and edge checked on the
// face's surface in a face of one of its edges alone, each wire's test for crossing itself made by runs of its
// edges (geom_face_check.cpp).
bool FaceValid(const TopoDS_Face& face);
// The wire of the edges in their order, joined as the kernel's wire maker joins them: each edge's vertices met
// against the wire's so far, an edge that meets one by distance alone copied onto it (the wire's vertex moved
// between the two and its tolerance grown to hold both), each edge turned the way the wire goes. The wire's
// vertices are found through a grid of their points. False where an edge does not meet the wire.
bool JoinWire(const std::vector<TopoDS_Edge>& edges, TopoDS_Wire& wire);
// Faces from the closed chains: outer loops with the loops nested directly inside them as holes.
Status MakeFaces(const Section& s, const std::vector<Piece>& pieces, const std::vector<Chain>& chains,
                 std::vector<ProfileFace>& faces);
Status MakeLinePiece(const Section& s, const gp_Pnt2d& a, const gp_Pnt2d& b, const std::string& name, Piece& out);
std::vector<gp_Pnt2d> ChainPolygon(const std::vector<Piece>& pieces, const Chain& c);

// Gives ids to the faces of `result` (tracked first, the rest by order), then ids to its edges and bodies,
// carries the curves over and records what `prev` had that is gone.
// `nearCut`, where the result comes from one, gives the boxes and edges of the faces it put back together.
struct NearCut;
std::shared_ptr<Shape::Impl> Finish(const Shape& prev, const TopoDS_Shape& result, const std::vector<Tracked>& tracked,
                                    IdTable& ids, int featureId, const NearCut* nearCut = nullptr);
// The same for a cut that kept the base's faces in place (NearCut::inPlace), from the base's tables and what the
// grown and added faces change, given the tool's faces followed through the cut; null where the state cannot
// surely be said to be the one Finish gives (nothing recorded then), and the caller finishes it whole.
std::shared_ptr<Shape::Impl> FinishInPlace(const Shape::Impl& before, const NearCut& cut,
                                           const std::vector<Tracked>& toolFaces, IdTable& ids, int featureId);

// Whether `root` is a compound that holds, directly or through compounds within it, solids alone, each of shells
// of faces alone; `solids` counts them.
bool SolidsOfShells(const TopoDS_Shape& root, size_t& solids);

// The same for `result`, a compound of the bodies of `before` followed by the solids of `placed` (copies of a
// component's solids, which share nothing with `before`), with `added` the placed faces to name: from the
// tables of `before` and what the placed faces bring, so that its cost follows the component rather than all
// that was placed before it. Null where the state cannot surely be said to be the one Finish gives with the
// faces of `before` tracked by their ids and then `added` (nothing recorded then), and the caller finishes it
// whole. `spent`, when it is `before`, is a state no one else holds and that goes once this one is made: its
// tables are taken rather than copied, once nothing can refuse the state.
std::shared_ptr<Shape::Impl> FinishPlaced(const Shape::Impl& before, const TopoDS_Shape& result,
                                          const TopoDS_Shape& placed, const std::vector<Tracked>& added, IdTable& ids,
                                          int featureId, Shape::Impl* spent = nullptr);

// The tail of a kernel operation that made its result: Finish into out, and Ok.
inline Status FinishInto(const Shape& prev, const TopoDS_Shape& result, const std::vector<Tracked>& tracked,
                         IdTable& ids, int featureId, Shape& out) {
    Shape next;
    next.impl_ = Finish(prev, result, tracked, ids, featureId);
    out = next;
    return Status::Ok();
}

// The part prev with the shape an import read (or kept) added to it as the feature's bodies, its faces new.
Status AddReadShape(const Shape& prev, int featureId, const TopoDS_Shape& read, IdTable& ids, Shape& out);

// True when the host matrix's rows 0-2 are orthonormal axes: a rotation and a translation.
inline bool Orthonormal(const double m[4][4]) {
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double dot = m[a][0] * m[b][0] + m[a][1] * m[b][1] + m[a][2] * m[b][2];
            if (!(std::fabs(dot - (a == b ? 1.0 : 0.0)) <= 1e-6)) return false;  // NaN is no axis either
        }
    return true;
}

// Whether the host matrix's origin (row 3) is one the kernel can place a shape at: finite and short of what the
// kernel takes for infinite. A shape placed further out is no geometry the kernel can work on: its writers fault
// on it.
inline bool OriginWithinReach(const double m[4][4]) {
    for (int c = 0; c < 3; ++c)
        if (!(std::fabs(m[3][c]) < Precision::Infinite())) return false;
    return true;
}

// What a kernel operation that threw answers: "kernel failure: " and the kernel's message.
// In a child of RunInChild, a failure that is the kernel running out of memory is noted
// (WorkChildRanOutOfMemory): the child's bound, not its input, made the work fail.
Status KernelFailure(const Standard_Failure& e);

// Fuses the tool into the previous solid (or cuts it out), following the names of both; a cut that removes
// nothing and a result without a solid fail.
// `build`, of an extrusion's cut, says how its tool was built.
Status Combine(const Shape& prev, bool cut, const TopoDS_Shape& tool, std::vector<Tracked> toolFaces, IdTable& ids,
               int featureId, Shape& out, const ExtrusionBuild* build = nullptr);
// Whether the cut that made `prev` built its tool as `build` and took it from the very solid `prev` holds: a tool
// built alike takes no more from it. Counted as a repeated cut when it is so.
bool BuiltAndTakenAlready(const Shape& prev, const ExtrusionBuild& build);

void SilenceMessenger();

// Runs `read` in a child process and takes back the shape it made. `what` names the file in the failures: the
// child crashed, was killed, did not finish within the import time bound for `inputBytes` of input (then it is
// killed), was ended by the host's stop, or handed back no shape; a failure of `read` itself comes back as its
// own message. The child's address space is bounded in proportion to `inputBytes`. The parent never runs
// `read`. A `key` that is not empty names the input as it stands: a later call with the same key answers as the
// first did (a copy of the same shape, or the same failure) without a child, when that answer was the reader's
// own (not a time-out, a stop, a kill from outside or a broken hand-back). A failure that is not the reader's
// own is momentary.
Status ReadInChild(const std::string& what, const std::string& key, const std::function<Status(TopoDS_Shape&)>& read,
                   TopoDS_Shape& out, std::uint64_t inputBytes = 0);
// In a child of RunInChild: `brep`, the kernel's binary B-rep as this process wrote it, goes back to the parent
// under `key` with the shapes of ChildAnswers. Elsewhere nothing.
void NoteWrittenInWorkChild(const std::string& key, const std::string& brep);
// Writes every byte to the descriptor, going on after a write cut short; false when the system refuses the rest.
bool WriteAll(int fd, const char* data, std::size_t size);

// A cut worked out on the faces near the tool (geom_near_cut.cpp), answering for each face it was given what
// the kernel's boolean would: whether it went and what it became.
struct NearCut {
    TopoDS_Shape shape;
    TopTools_MapOfShape deleted;
    TopTools_DataMapOfShapeListOfShape modified;
    TopTools_ListOfShape none;
    std::string refused;  // why the cut was left to the whole-solid boolean
    // Faces of the result whose boxes the cut already knows: a face with many loops rebuilt from a fragment and
    // the loops set aside, with the boxes of its loops.
    struct KnownBox {
        TopoDS_Shape face;
        Bnd_Box box;
        std::shared_ptr<const LoopBoxes> loops;
        std::shared_ptr<const EdgeList> edges;
    };
    std::vector<KnownBox> known;
    // Set by a cut whose result holds the base's faces in the order of its face table, each as it was or grown
    // (the same face with every loop it had and new ones after them, whose edges are all new), followed by the
    // faces in `added`: the state is then finished from the base's tables and what the grown and added faces
    // change.
    struct Grown {
        int index = 0;  // the base's map index
        TopoDS_Face face;
        std::vector<TopoDS_Wire> loops;  // the new ones
    };
    bool inPlace = false;
    std::vector<Grown> grown;  // by index, ascending
    std::vector<TopoDS_Face> added;
    // The result's shell. With `grow` set, it is the base's: the grown faces are the base's own faces, and the
    // loops and faces are added to them in place once the state is finished (GrowInPlace); until then the
    // shell and faces are as the base has them.
    TopoDS_Shape shell;
    bool grow = false;

    bool IsDeleted(const TopoDS_Shape& s) const;
    const TopTools_ListOfShape& Modified(const TopoDS_Shape& s) const;
    bool Refuse(std::string why) {
        refused = std::move(why);
        return false;
    }
};

// Cuts the tool (one solid) out of the state's single solid, splitting only the faces whose boxes meet the
// tool's; false where that cannot be settled surely, and the caller cuts the whole solid.
// `grow` off, a cut taken as prisms copies the faces it grows and the shell rather than grow them in place.
bool CutNear(const Shape::Impl& base, const TopoDS_Shape& tool, NearCut& out, bool grow = true);
// The state `im` made by FinishInPlace from `before` and `cut` joins the line of `before` (the cut's loops and
// faces added to the faces and shell in place, where the cut grows them) or starts one of its own.
void GrowInPlace(const NearCut& cut, const Shape::Impl& before, Shape::Impl& im);
// A state outside the line of `before` is made from it (GrownInPlace::shared).
void NoteMadeFrom(const Shape::Impl& before);
void CountCut(bool nearTool);
void CountInPlaceFinish();
void CountRepeatedCut();
// Adds to the loops and faces the cuts copied (CutCounts::copied).
void CountCopied(long n);

// What the feature operations share (geom_op_common.cpp).

// Follows every tracked face through one kernel operation: deleted ones drop out, modified ones become
// their images (the first image keeps an existing id, the others get names of their own).
template <class Op>
std::vector<Tracked> Follow(Op& op, const std::vector<Tracked>& in) {
    std::vector<Tracked> out;
    for (const Tracked& t : in) {
        if (op.IsDeleted(t.face)) continue;
        const TopTools_ListOfShape& mod = op.Modified(t.face);
        if (mod.IsEmpty()) {
            out.push_back(t);
            continue;
        }
        int k = 0;
        for (TopTools_ListIteratorOfListOfShape it(mod); it.More(); it.Next(), ++k) {
            if (it.Value().ShapeType() != TopAbs_FACE) continue;
            Tracked n;
            n.face = it.Value();
            n.tool = t.tool;
            if (k == 0) {
                n.id = t.id;
                n.name = t.name;
            } else if (t.id) {
                n.name = "split:" + std::to_string(t.id) + ":" + std::to_string(k);
            } else {
                n.name = t.name + "/" + std::to_string(k);
            }
            out.push_back(n);
        }
    }
    return out;
}

// What a local operation (a round, a chamfer) changed: the faces of the result that the base does not have,
// and the faces of the base that the result does not have, each as oriented in its solid.
// A plane face of the result that took the place of one face of the base on the same plane (by index in made
// and gone), with the edges it added and lost, each as oriented in its face: the face is checked and measured
// by those edges.
struct PlaneSwap {
    int made = 0, gone = 0;
    std::vector<TopoDS_Edge> added, lost;
};
struct LocalChange {
    TopTools_IndexedMapOfShape made, gone;
    std::vector<PlaneSwap> planeSwaps;
};
LocalChange ChangedFaces(const Shape::Impl& base, const TopoDS_Shape& result);
// The changed faces pass the kernel's checks and close up with the rest of the result (the base being a
// closed solid).
bool LocalChangeValid(const Shape::Impl& base, const LocalChange& change);
// The volume the change adds (negative: removes), from the changed faces alone.
double LocalVolumeChange(const LocalChange& change);
// A volume of the solid's size, to judge a change against: its volume when known, else its box's.
double VolumeScale(const Shape::Impl& s);

// The faces of a result with their ids, ready to be followed.
std::vector<Tracked> FacesOf(const Shape& s);
TopoDS_Shape SolidOf(const Shape& s);
bool HasSolids(const TopoDS_Shape& s);
// The pieces and chains of a section; fails on an empty section.
Status Profile(const Section& section, std::vector<Piece>& pieces, std::vector<Chain>& chains);
// Farthest reach of the solid along `dir` from the plane through `origin` (0 if it lies behind).
double Reach(const TopoDS_Shape& solid, const gp_Pnt& origin, const gp_Dir& dir);
double Reach(const Shape& s, const gp_Pnt& origin, const gp_Dir& dir);  // the state's kept box
// The diagonal of the shape's bounding box (0 for none).
double Diagonal(const TopoDS_Shape& s);
double Diagonal(const Shape& s);  // of the state's solid, from its kept box

// The shape as the STEP writers take it: the same faces, each shell's faces of many edges after the others
// (geom_exchange.cpp).
TopoDS_Shape InWritingOrder(const TopoDS_Shape& s);

}  // namespace simhost::geom
