// The index of a model's feature names: the check that a name is free and the next default number for a
// prefix take the same time however many features the model has.
#include <cassert>
#include <iterator>

#include "platform/simhost/host_model.h"

namespace simhost {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A name that is a stem and a number: the stem is all before the trailing digits, the number those digits when
// to_string could have written them (no leading zero, at most 12 digits).
bool NumberedName(const std::u16string& name, std::u16string& stem, long long& n) {
    size_t k = name.size();
    while (k > 0 && IsDigit(name[k - 1])) --k;
    const size_t digits = name.size() - k;
    if (digits == 0 || digits > 12 || (name[k] == u'0' && digits > 1)) return false;
    stem = name.substr(0, k);
    n = 0;
    for (size_t i = k; i < name.size(); ++i) n = n * 10 + (name[i] - u'0');
    return true;
}

}  // namespace

void Feature::SetName(std::u16string name) {
    if (list_) list_->Count(name_, -1);
    name_ = std::move(name);
    if (list_) list_->Count(name_, 1);
}

void FeatureList::Count(const std::u16string& name, int by) {
    int& held = names_[name];
    held += by;
    if (held == 0) names_.erase(name);
    std::u16string stem;
    long long n = 0;
    if (!NumberedName(name, stem, n)) return;
    Numbers& numbers = numbered_[stem];
    int& c = numbers.count[n];
    std::map<long long, long long>& runs = numbers.runs;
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

void FeatureList::push_back(std::unique_ptr<Feature> f) {
    assert(f && !f->list_);
    items_.push_back(std::move(f));
    Feature& added = *items_.back();
    added.list_ = this;
    Count(added.name_, 1);
}

void FeatureList::pop_back() { erase(items_.end() - 1); }

void FeatureList::erase(const_iterator at) {
    Feature& gone = **at;
    Count(gone.name_, -1);
    gone.list_ = nullptr;
    items_.erase(at);
}

void FeatureList::clear() {
    items_.clear();
    names_.clear();
    numbered_.clear();
}

bool FeatureList::NameTaken(const std::u16string& name, const Feature* except) const {
    auto it = names_.find(name);
    int held = it == names_.end() ? 0 : it->second;
    if (except && except->list_ == this && except->name_ == name) --held;
    return held > 0;
}

long long FeatureList::FirstFreeNumber(const std::u16string& prefix, const Feature* except) const {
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
    auto run = numbers.runs.upper_bound(1);
    if (run != numbers.runs.begin() && (--run)->second >= 1) first = run->second + 1;
    // The feature's own number is free to it when no other feature gives it.
    std::u16string own;
    long long n = 0;
    if (except && except->list_ == this && NumberedName(except->name_, own, n) && own == prefix && n >= 1 &&
        n < first && numbers.count.at(n) == 1)
        first = n;
    return first;
}

}  // namespace simhost
