// The indexes of a model's features: the check that a name is free, the next default number for a prefix and
// the features of a name, an id or a datum item take the same time however many features the model has.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>

#include "platform/simhost/host_model.h"

namespace simhost {

namespace {

// Keeps a feature list's indexes by name, id and datum item in step with its features. A change to
// an indexed name or to the whole set of datums takes the feature out under its old values, makes
// the change and puts it back. The holders of a key are sorted by at_, the feature's position in
// the list, so at_ must be right before an index is touched. Names that end in a number also feed
// runs of used numbers for each stem, from which FirstFreeNumber reads the next default number.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A name that is a stem and a number: the stem is all before the trailing digits, the number those digits when
// to_string could have written them (no leading zero, at most 12 digits).
bool NumberedName(const std::u16string& name, std::u16string& stem, long long& n) {
    size_t k = name.size();
    while (k > 0 && IsDigit(name[k - 1])) --k;
    const size_t digits = name.size() - k;
    // "DTM12" gives stem "DTM" and 12, and "DTM0" gives 0, but "DTM012" is refused. The limit of
    // 12 digits also keeps n far from overflowing.
    if (digits == 0 || digits > 12 || (name[k] == u'0' && digits > 1)) return false;
    stem = name.substr(0, k);
    n = 0;
    for (size_t i = k; i < name.size(); ++i) n = n * 10 + (name[i] - u'0');
    return true;
}

}  // namespace

void Feature::SetName(std::u16string name) {
    // Name finds the entry by the current name_, so the old name must go out before name_ is
    // overwritten; otherwise the old entry would stay behind.
    if (list_) list_->Name(this, false);
    name_ = std::move(name);
    if (list_) list_->Name(this, true);
}

Datum& Feature::AddDatum(const Datum& d) {
    datums_.push_back(d);
    // Only one key is gained, so the other indexes are left alone; Hold ignores the feature if an
    // earlier datum already gave this key. The returned reference points into datums_ and can
    // dangle after the next AddDatum or SetDatums.
    if (list_) FeatureList::Hold(list_->datumItems_[FeatureList::ItemKey(d.itemType, d.itemId)], this);
    return datums_.back();
}

void Feature::SetDatums(std::vector<Datum> datums) {
    FeatureList* list = list_;
    // Place walks datums_ to find the keys to release, so it must run while the old datums are
    // still there.
    if (list) list->Place(this, false);
    datums_ = std::move(datums);
    if (list) list->Place(this, true);
}

uint64_t FeatureList::ItemKey(int itemType, int itemId) {
    // The type fills the high 32 bits and the id the low 32. The casts through uint32_t keep the
    // sign of a negative id from spilling into the type: type 1 with id -1 gives
    // 0x00000001FFFFFFFF.
    return (static_cast<uint64_t>(static_cast<uint32_t>(itemType)) << 32) | static_cast<uint32_t>(itemId);
}

// A feature is held once however many times it gives the key, at its place in the list's order.
void FeatureList::Hold(Holders& holders, Feature* f) {
    auto at = std::lower_bound(holders.begin(), holders.end(), f,
                               [](const Feature* a, const Feature* b) { return a->at_ < b->at_; });
    if (at != holders.end() && *at == f) return;
    holders.insert(at, f);
}

void FeatureList::Release(Holders& holders, const Feature* f) {
    auto at = std::lower_bound(holders.begin(), holders.end(), f,
                               [](const Feature* a, const Feature* b) { return a->at_ < b->at_; });
    if (at != holders.end() && *at == f) holders.erase(at);
}

void FeatureList::Name(Feature* f, bool in) {
    Holders& holders = names_[f->name_];
    if (in) Hold(holders, f);
    else Release(holders, f);
    // Empty holders are erased, also the ones operator[] has just created, so a name in names_ has
    // at least one feature.
    if (holders.empty()) names_.erase(f->name_);
    Count(f->name_, in ? 1 : -1);
}

// The feature comes into the indexes (in) or goes out of them, at its place.
void FeatureList::Place(Feature* f, bool in) {
    Name(f, in);
    {
        Holders& holders = ids_[f->id];
        // repeatedIds_ counts ids held by more than one feature, not the extra features: it rises
        // when an id goes from one holder to two and is unchanged from two to three. The id must
        // be the same going out as it was coming in.
        const bool repeated = holders.size() > 1;
        if (in) Hold(holders, f);
        else Release(holders, f);
        if (repeated && holders.size() <= 1) --repeatedIds_;
        if (!repeated && holders.size() > 1) ++repeatedIds_;
        if (holders.empty()) ids_.erase(f->id);
    }
    for (const Datum& d : f->datums_) {
        const uint64_t key = ItemKey(d.itemType, d.itemId);
        Holders& holders = datumItems_[key];
        if (in) Hold(holders, f);
        else Release(holders, f);
        if (holders.empty()) datumItems_.erase(key);
    }
}

void FeatureList::Count(const std::u16string& name, int by) {
    std::u16string stem;
    long long n = 0;
    if (!NumberedName(name, stem, n)) return;
    Numbers& numbers = numbered_[stem];
    int& c = numbers.count[n];
    std::map<long long, long long>& runs = numbers.runs;
    // The runs change only when the first feature takes a number. With runs 1-2 and 4-4, adding 3
    // joins both neighbours into 1-4.
    if (by > 0 && c++ == 0) {  // n joins the runs, merged with its neighbours
        auto next = runs.upper_bound(n);
        long long first = n, last = n;
        if (next != runs.begin()) {
            auto prev = std::prev(next);
            if (prev->second + 1 == n) {
                first = prev->first;
                runs.erase(prev);
            }
        }
        if (next != runs.end() && next->first == n + 1) {
            last = next->second;
            runs.erase(next);
        }
        // The mirror case: when the last feature with a number goes, its run is split around it,
        // so taking 3 out of 1-4 leaves 1-2 and 4-4.
        runs[first] = last;
    } else if (by < 0 && --c == 0) {  // n leaves the run holding it
        numbers.count.erase(n);
        auto at = std::prev(runs.upper_bound(n));
        const long long first = at->first, last = at->second;
        runs.erase(at);
        if (first < n) runs[first] = n - 1;
        if (n < last) runs[n + 1] = last;
        if (numbers.count.empty()) numbered_.erase(stem);
    }
}

void Feature::SetStatus(int status) {
    status_ = status;
    if (list_) list_->statuses_[at_] = status;
}

std::vector<int>& FeatureList::Order() {
    // Copy on write: whoever else shares the order keeps the sequence as it was, and the list goes
    // on with its own copy.
    if (order_.use_count() > 1) order_ = std::make_shared<std::vector<int>>(*order_);
    return *order_;
}

void FeatureList::push_back(std::unique_ptr<Feature> f) {
    assert(f && !f->list_);
    // The position is set before Place, which sorts by it.
    f->at_ = items_.size();
    Order().push_back(f->id);
    statuses_.push_back(f->status_);
    items_.push_back(std::move(f));
    Feature& added = *items_.back();
    added.list_ = this;
    Place(&added, true);
    // Features from untiedFrom_ onwards had no tree, pattern tree or constraints when added; Tied
    // raises the bound for one that gains them later.
    if (added.tree || added.patternTree || !added.constraints.empty()) untiedFrom_ = items_.size();
}

void Feature::Tied() {
    if (list_) list_->untiedFrom_ = std::max(list_->untiedFrom_, at_ + 1);
}

void FeatureList::pop_back() { erase(items_.end() - 1); }

void FeatureList::erase(const_iterator at) {
    Feature& gone = **at;
    // The feature leaves the indexes while its at_ still holds. Later features then all move down
    // by one, which keeps their relative order, so the remaining holders stay sorted.
    Place(&gone, false);
    gone.list_ = nullptr;
    const size_t from = gone.at_;
    if (from < untiedFrom_) --untiedFrom_;
    items_.erase(at);
    std::vector<int>& order = Order();
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
    statuses_.erase(statuses_.begin() + static_cast<std::ptrdiff_t>(from));
    for (size_t i = from; i < items_.size(); ++i) items_[i]->at_ = i;
}

void FeatureList::clear() {
    // The features are destroyed without passing through Place, so each index has to be emptied
    // here as a whole, and a new index needs its own line.
    items_.clear();
    Order().clear();
    statuses_.clear();
    repeatedIds_ = 0;
    names_.clear();
    numbered_.clear();
    ids_.clear();
    datumItems_.clear();
    untiedFrom_ = 0;
}

const std::vector<Feature*>& FeatureList::Named(const std::u16string& name) const {
    static const Holders none;
    auto it = names_.find(name);
    return it == names_.end() ? none : it->second;
}

Feature* FeatureList::FindById(int id) const {
    const int at = IndexOfId(id);
    return at < 0 ? nullptr : items_[static_cast<size_t>(at)].get();
}

int FeatureList::IndexOfIdLooked(int id) const {
    auto it = ids_.find(id);
    if (it == ids_.end()) return -1;
    // When several features share an id, the last one in list order is answered.
    lastFound_ = it->second.back()->at_;
    return static_cast<int>(lastFound_);
}

const std::vector<Feature*>& FeatureList::DatumOwners(int itemType, int itemId) const {
    static const Holders none;
    auto it = datumItems_.find(ItemKey(itemType, itemId));
    return it == datumItems_.end() ? none : it->second;
}

bool FeatureList::NameTaken(const std::u16string& name, const Feature* except) const {
    auto it = names_.find(name);
    int held = it == names_.end() ? 0 : static_cast<int>(it->second.size());
    // The excepted feature is among the holders of its own name and is discounted once; a second
    // feature with that name still makes it taken.
    if (except && except->list_ == this && except->name_ == name) --held;
    return held > 0;
}

long long FeatureList::FirstFreeNumber(const std::u16string& prefix, const Feature* except) const {
    // NumberedName would split "A1" plus 2 as stem "A" and number 12, so the index cannot answer
    // for the prefix "A1". This path reads every name instead.
    if (prefix.empty() || IsDigit(prefix.back())) {
        // A stem ending in a digit is not indexed: the names are read as they stand.
        std::set<long long> taken;
        for (const auto& g : items_) {
            const std::u16string& name = g->name_;
            if (g.get() == except || name.size() <= prefix.size() || name.size() > prefix.size() + 12 ||
                name.compare(0, prefix.size(), prefix) != 0 ||
                (name[prefix.size()] == u'0' && name.size() > prefix.size() + 1))
                continue;
            long long n = 0;
            bool digits = true;
            for (size_t k = prefix.size(); k < name.size() && digits; ++k) {
                digits = IsDigit(name[k]);
                n = n * 10 + (name[k] - u'0');
            }
            if (digits) taken.insert(n);
        }
        long long n = 1;
        while (taken.count(n)) ++n;
        return n;
    }
    long long first = 1;
    auto stem = numbered_.find(prefix);
    if (stem == numbered_.end()) return 1;
    const Numbers& numbers = stem->second;
    // Steps back to the run starting at 0 or 1, if there is one. With DTM1, DTM2 and DTM4 it is
    // 1-2, so 3 is free; a run holding only 0 leaves 1 free.
    auto run = numbers.runs.upper_bound(1);
    if (run != numbers.runs.begin() && (--run)->second >= 1) first = run->second + 1;
    // The feature's own number is free to it when no other feature gives it.
    std::u16string own;
    long long n = 0;
    // In that example, DTM2 as the excepted feature gets its own 2 back, but not if another
    // feature is also named DTM2.
    if (except && except->list_ == this && NumberedName(except->name_, own, n) && own == prefix && n >= 1 &&
        n < first && numbers.count.at(n) == 1)
        first = n;
    return first;
}

}  // namespace simhost
