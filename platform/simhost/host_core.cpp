// Session, strings, toolkit arrays and the model handle of the simulated host.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/simhost/host_api.h"

namespace simhost {

namespace {

// What names a model's bucket: its name in UTF-8 with ASCII letters in lower case. Names equal without case, as
// either comparison of names tells, give the same text.
std::string NameKey(const std::u16string& name) {
    std::string key = Utf8(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace

void ModelList::push_back(std::unique_ptr<Model> m) {
    Model* raw = m.get();
    models_.push_back(std::move(m));
    live_.insert(raw);
    byName_[NameKey(raw->name)].push_back(raw);
}

void ModelList::pop_back() {
    Model* raw = models_.back().get();
    live_.erase(raw);
    if (lastHeld_ == raw) lastHeld_ = nullptr;
    // The last model of the list is the last of its bucket.
    auto it = byName_.find(NameKey(raw->name));
    if (it != byName_.end()) {
        if (!it->second.empty() && it->second.back() == raw) it->second.pop_back();
        if (it->second.empty()) byName_.erase(it);
    }
    models_.pop_back();
}

void ModelList::erase(Models::iterator first, Models::iterator last) {
    if (first == last) return;
    models_.erase(first, last);
    Index();
}

void ModelList::clear() {
    models_.clear();
    Index();
}

void ModelList::Index() {
    live_.clear();
    lastHeld_ = nullptr;
    byName_.clear();
    for (const auto& m : models_) {
        live_.insert(m.get());
        byName_[NameKey(m->name)].push_back(m.get());
    }
}

const std::vector<Model*>& ModelList::Named(const std::u16string& name) const {
    static const std::vector<Model*> none;
    auto it = byName_.find(NameKey(name));
    if (it == byName_.end()) return none;
    examined += static_cast<long>(it->second.size());
    return it->second;
}

bool IsLiveModel(const Model* m) { return m && TheSession().models.Holds(m); }

ProMdl ToMdl(Model* m) { return reinterpret_cast<ProMdl>(m); }

std::u16string WideOf(const ProCharType* s) { return s ? std::u16string(s) : std::u16string(); }

std::string Utf8(const std::u16string& s) {
    std::string out(s.size() * 3 + 4, '\0');
    ProToolkitWideToNarrow(s.c_str(), &out[0], static_cast<int>(out.size()));
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::u16string Wide(const std::string& s) {
    std::u16string out(s.size() + 2, u'\0');
    ProToolkitNarrowToWide(s.c_str(), &out[0], static_cast<int>(out.size()));
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

void CopyWide(const std::u16string& s, ProCharType* out, int size) {
    if (!out || size <= 0) return;
    size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
    std::copy(s.begin(), s.begin() + n, out);
    out[n] = 0;
}

// Host paths arrive in the Windows form; this host runs on '/' paths.
std::string NormalizePath(const std::string& p) {
    std::string out = p;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Feature ids are unique; where a model file repeats one, the last feature of it answers.
Feature* Model::FindFeature(int id) {
    ++TheSession().lookupsExamined;
    return features.FindById(id);
}

int Model::IndexOf(int id) const {
    ++TheSession().lookupsExamined;
    return features.IndexOfId(id);
}

const geom::Shape& Model::Final() const {
    static const geom::Shape empty;
    if (pendingFrom < features.size()) CatchUpResults(*this);
    return features.empty() ? empty : features.back()->shape;
}

// Surfaces and edges, asked for most, are found by their id in a table each while the id is one the model has
// given out; other kinds and other ids by kind and id. A handle made for an id before the model gave it out
// moves to the table with its address.
ProGeomHandle* Model::Handle(int type, int id) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) | static_cast<uint32_t>(id);
    std::vector<std::unique_ptr<ProGeomHandle>>* table = id < 0 || id >= ids.next ? nullptr
                                                         : type == PRO_SURFACE    ? &surfaceHandles
                                                         : type == PRO_EDGE       ? &edgeHandles
                                                                                  : nullptr;
    if (table && static_cast<size_t>(id) >= table->size())
        table->resize(
            std::max(static_cast<size_t>(id) + 1, std::min(2 * table->size(), static_cast<size_t>(ids.next))));
    std::unique_ptr<ProGeomHandle>& slot = table ? (*table)[id] : handles[key];
    if (!slot && table && !handles.empty()) {
        auto early = handles.find(key);
        if (early != handles.end()) {
            slot = std::move(early->second);
            handles.erase(early);
        }
    }
    if (!slot) {
        slot.reset(new ProGeomHandle);
        slot->owner = this;
        slot->type = type;
        slot->id = id;
    }
    return slot.get();
}

}  // namespace simhost

// ---- toolkit arrays: a header in front of the caller's elements ------------------------------------------

namespace {

struct ArrayHeader {
    int size;
    int objSize;
    int capacity;
    int magic;
};
const int kArrayMagic = 0x5A7A;
const size_t kHeader = 16;
static_assert(sizeof(ArrayHeader) == kHeader, "array header keeps 16-byte alignment");

// Every array the host has handed out and not yet freed. A caller may pass a plain table where an array is
// taken (an id table of one element): its header is read only when the host made it, never in front of
// memory it does not own.
struct LiveArrays {
    std::mutex mutex;
    std::unordered_set<const void*> arrays;
};
LiveArrays& Live() {
    static LiveArrays* const live = new LiveArrays;  // kept for the process: arrays outlive static teardown
    return *live;
}
void Track(const void* array, bool live) {
    LiveArrays& l = Live();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (live) l.arrays.insert(array);
    else l.arrays.erase(array);
}

ArrayHeader* HeaderOf(void* array) {
    if (!array) return nullptr;
    {
        LiveArrays& l = Live();
        std::lock_guard<std::mutex> lock(l.mutex);
        if (l.arrays.count(array) == 0) return nullptr;
    }
    ArrayHeader* h = reinterpret_cast<ArrayHeader*>(static_cast<char*>(array) - kHeader);
    return h->magic == kArrayMagic ? h : nullptr;
}

}  // namespace

namespace simhost {

void* NewArray(int n, int objSize, const void* data) {
    int cap = std::max(n, 1);
    char* block = static_cast<char*>(std::calloc(1, kHeader + static_cast<size_t>(cap) * objSize));
    ArrayHeader* h = reinterpret_cast<ArrayHeader*>(block);
    h->size = n;
    h->objSize = objSize;
    h->capacity = cap;
    h->magic = kArrayMagic;
    if (data && n > 0) std::memcpy(block + kHeader, data, static_cast<size_t>(n) * objSize);
    Track(block + kHeader, true);
    return block + kHeader;
}

int ArraySize(void* array) {
    ArrayHeader* h = HeaderOf(array);
    return h ? h->size : 0;
}

void FreeArray(void* array) {
    ArrayHeader* h = HeaderOf(array);
    if (h) {
        Track(array, false);
        h->magic = 0;
        std::free(h);
    }
}

namespace tk {

ProError ProArrayAlloc(int n, int objSize, int, ProArray* array) {
    if (!array || n < 0 || objSize <= 0) return PRO_TK_BAD_INPUTS;
    *array = NewArray(n, objSize, nullptr);
    return PRO_TK_NO_ERROR;
}

ProError ProArrayFree(ProArray* array) {
    if (!array || !HeaderOf(*array)) return PRO_TK_BAD_INPUTS;
    FreeArray(*array);
    *array = nullptr;
    return PRO_TK_NO_ERROR;
}

ProError ProArrayObjectAdd(ProArray* array, int index, int n, void* objects) {
    if (!array || n <= 0 || !objects) return PRO_TK_BAD_INPUTS;
    ArrayHeader* h = HeaderOf(*array);
    if (!h) return PRO_TK_BAD_INPUTS;
    if (index == PRO_VALUE_UNUSED || index > h->size) index = h->size;
    if (index < 0) return PRO_TK_BAD_INPUTS;
    if (h->size + n > h->capacity) {
        int cap = std::max(h->capacity * 2, h->size + n);
        char* block = static_cast<char*>(std::realloc(h, kHeader + static_cast<size_t>(cap) * h->objSize));
        h = reinterpret_cast<ArrayHeader*>(block);
        h->capacity = cap;
        Track(*array, false);
        *array = block + kHeader;
        Track(*array, true);
    }
    char* data = static_cast<char*>(*array);
    std::memmove(data + static_cast<size_t>(index + n) * h->objSize, data + static_cast<size_t>(index) * h->objSize,
                 static_cast<size_t>(h->size - index) * h->objSize);
    std::memcpy(data + static_cast<size_t>(index) * h->objSize, objects, static_cast<size_t>(n) * h->objSize);
    h->size += n;
    return PRO_TK_NO_ERROR;
}

ProError ProArraySizeGet(ProArray array, int* size) {
    ArrayHeader* h = HeaderOf(array);
    if (!h || !size) return PRO_TK_BAD_INPUTS;
    *size = h->size;
    return PRO_TK_NO_ERROR;
}

ProError ProWstringproarrayFree(ProCharType** array) {
    ArrayHeader* h = HeaderOf(array);
    if (!h) return PRO_TK_BAD_INPUTS;
    for (int i = 0; i < h->size; ++i) std::free(array[i]);
    FreeArray(array);
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
