// Appearance of the simulated host: a record per face side and one for the whole model, kept with the model
// (saved in its file) by face id, which stays with a face across regenerations. The STEP export writes them as
// surface colours.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/simhost/appearance.h"
#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

using nlohmann::json;

const char* kKey = "appearance";

std::uint64_t storeReadings = 0;
std::uint64_t storeWritings = 0;

// The model's records as its file kept them (records by face only in an object of them), each as its own
// text: a record is read and written alone. The store's text the host writes holds its records by face last, so
// that a record set is added at the end of the text (a face set again is read by its last record, as a key's last
// value is the one the object keeps); the text is put together whole from the records only where it holds none by
// face yet, is not one the host wrote, or holds twice as many records as faces. Each text the host writes ends in
// a stamp of blanks of its own, which a reader of the text passes over, and the records are known to be of a text
// by that stamp; a text the host did not write (a model's file) is theirs when it is their object written whole.
// The records kept are of the last store looked at; another text is read afresh.
struct StoreTexts {
    std::map<std::string, std::string> top;  // every key but "surfaces": its value as text
    bool hasSurfaces = false;
    std::map<std::string, std::string> surfaces;  // the records by face: key -> record as text
    bool read = false;
    std::string stamp;            // the stamp of the last text the host wrote of these records ("" for none)
    std::size_t textSize = 0;     // that text's size
    std::size_t textRecords = 0;  // the records by face that text holds, a face's earlier ones included
    bool ofStampedText = false;   // whether the text last looked at is that one (a record may be added to it)
    std::string whole;            // the records' object written whole, once asked, until they change
};
StoreTexts keptStore;

constexpr std::size_t kStampSize = 32;  // blanks, two bits each
std::uint64_t stampsMade = 0;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string NewStamp() {
    static const char blanks[4] = {' ', '\t', '\n', '\r'};
    std::uint64_t n = ++stampsMade;
    std::string stamp(kStampSize, ' ');
    for (char& c : stamp) {
        c = blanks[n & 3];
        n >>= 2;
    }
    return stamp;
}

// The stamp a text the host wrote ends in; "" for a text that ends in none.
std::string StampOf(const std::string& text) {
    if (text.size() <= kStampSize || text[text.size() - kStampSize - 1] != '}') return std::string();
    const std::string tail = text.substr(text.size() - kStampSize);
    return std::all_of(tail.begin(), tail.end(), Blank) ? tail : std::string();
}

// The store's object written whole: its keys in order, "surfaces" among them (as a model's file holds it).
std::string StoreText(const StoreTexts& s);

StoreTexts& Store(const Model& m) {
    auto it = m.extra.find(kKey);
    static const std::string none;
    const std::string& text = it == m.extra.end() ? none : it->second;
    keptStore.ofStampedText = false;
    if (keptStore.read && !keptStore.stamp.empty() && text.size() == keptStore.textSize &&
        text.compare(text.size() - kStampSize, kStampSize, keptStore.stamp) == 0) {
        keptStore.ofStampedText = true;
        return keptStore;
    }
    const std::string stamp = StampOf(text);
    if (keptStore.read && stamp.empty() && !text.empty()) {
        if (keptStore.whole.empty()) keptStore.whole = StoreText(keptStore);
        if (text == keptStore.whole) return keptStore;
    }
    keptStore = StoreTexts();
    keptStore.read = true;
    if (text.empty()) return keptStore;
    ++storeReadings;
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return keptStore;
    for (auto e = j.begin(); e != j.end(); ++e) {
        if (e.key() != "surfaces") {
            keptStore.top[e.key()] = e.value().dump();
        } else if (e.value().is_object()) {
            keptStore.hasSurfaces = true;
            for (auto r = e.value().begin(); r != e.value().end(); ++r) keptStore.surfaces[r.key()] = r.value().dump();
        }
    }
    if (!stamp.empty()) {
        keptStore.stamp = stamp;
        keptStore.textSize = text.size();
        keptStore.textRecords = keptStore.surfaces.size();
        keptStore.ofStampedText = true;
    }
    return keptStore;
}

// The records by face as an object's text.
std::string SurfacesText(const StoreTexts& s) {
    std::string r = "{";
    for (const auto& kv : s.surfaces) {
        if (r.size() > 1) r += ',';
        r += json(kv.first).dump();
        r += ':';
        r += kv.second;
    }
    return r + "}";
}

std::string StoreText(const StoreTexts& s) {
    ++storeWritings;
    std::string out = "{";
    auto member = [&out](const std::string& key, const std::string& value) {
        if (out.size() > 1) out += ',';
        out += json(key).dump();
        out += ':';
        out += value;
    };
    bool surfacesDone = !s.hasSurfaces;
    for (const auto& kv : s.top) {
        if (!surfacesDone && kv.first > "surfaces") {
            member("surfaces", SurfacesText(s));
            surfacesDone = true;
        }
        member(kv.first, kv.second);
    }
    if (!surfacesDone) member("surfaces", SurfacesText(s));
    return out + "}";
}

// Writes the store's text whole into the model, its records by face last, with a new stamp.
void Write(Model& m, StoreTexts& s) {
    ++storeWritings;
    s.whole.clear();
    std::string out = "{";
    for (const auto& kv : s.top) {
        if (out.size() > 1) out += ',';
        out += json(kv.first).dump();
        out += ':';
        out += kv.second;
    }
    if (s.hasSurfaces) {
        if (out.size() > 1) out += ',';
        out += "\"surfaces\":";
        out += SurfacesText(s);
    }
    out += '}';
    s.stamp = NewStamp();
    out += s.stamp;
    s.textSize = out.size();
    s.textRecords = s.surfaces.size();
    s.ofStampedText = true;
    m.extra[kKey] = std::move(out);
    m.modified = true;
}

// Sets a record by face: added at the end of the model's text where it is the one the host wrote last of these
// records and holds records by face, else the text written whole.
void WriteRecord(Model& m, StoreTexts& s, const std::string& key, const std::string& record) {
    s.surfaces[key] = record;
    s.whole.clear();
    std::string* text = nullptr;
    if (s.ofStampedText && s.hasSurfaces && s.textRecords < 2 * s.surfaces.size()) {
        auto it = m.extra.find(kKey);
        if (it != m.extra.end() && it->second.size() == s.textSize &&
            it->second.compare(s.textSize - kStampSize - 2, 2, "}}") == 0)
            text = &it->second;
    }
    if (!text) {
        s.hasSurfaces = true;
        Write(m, s);
        return;
    }
    text->resize(s.textSize - kStampSize - 2);
    if (text->back() != '{') *text += ',';
    *text += json(key).dump();
    *text += ':';
    *text += record;
    *text += "}}";
    s.stamp = NewStamp();
    *text += s.stamp;
    s.textSize = text->size();
    ++s.textRecords;
    m.modified = true;
}

// A record's text read back; null for a text that is none.
json Record(const std::map<std::string, std::string>& records, const std::string& key) {
    auto it = records.find(key);
    return it == records.end() ? json() : json::parse(it->second, nullptr, false);
}

// The face id a key of the records by face names; false for a key that names none.
bool FaceIdOf(const std::string& key, int& id) {
    if (key.empty() || key.size() > 10 || key.find_first_not_of("0123456789") != std::string::npos) return false;
    const long long n = std::stoll(key);
    if (n > std::numeric_limits<int>::max()) return false;
    id = static_cast<int>(n);
    return true;
}

json ToJson(const ProSurfaceAppearanceProps& p) {
    return {{"ambient", p.ambient},
            {"diffuse", p.diffuse},
            {"highlite", p.highlite},
            {"shininess", p.shininess},
            {"transparency", p.transparency},
            {"color", {p.color_rgb[0], p.color_rgb[1], p.color_rgb[2]}},
            {"highlight", {p.highlight_color[0], p.highlight_color[1], p.highlight_color[2]}},
            {"reflection", p.reflection}};
}

// A record as the host writes it. One with a value of another kind is not read: the face or the model is as if it
// had none.
bool FromJson(const json& j, ProSurfaceAppearanceProps& p) {
    if (!j.is_object() || !j.contains("color")) return false;
    ProSurfaceAppearanceProps read{};
    const auto number = [&j](const char* key, double& out) {
        if (!j.contains(key)) return true;
        if (!j[key].is_number()) return false;
        out = j[key].get<double>();
        return true;
    };
    const auto colour = [&j](const char* key, double* out) {
        if (!j.contains(key)) return true;
        const json& c = j[key];
        if (!c.is_array() || c.size() < 3) return false;
        for (int k = 0; k < 3; ++k) {
            if (!c[k].is_number()) return false;
            out[k] = c[k].get<double>();
        }
        return true;
    };
    for (double& c : read.highlight_color) c = 1.0;
    if (!number("ambient", read.ambient) || !number("diffuse", read.diffuse) || !number("highlite", read.highlite) ||
        !number("shininess", read.shininess) || !number("transparency", read.transparency) ||
        !number("reflection", read.reflection) || !colour("color", read.color_rgb) ||
        !colour("highlight", read.highlight_color))
        return false;
    p = read;
    return true;
}

// What a surface looks like when nothing was set on it or on its model.
ProSurfaceAppearanceProps HostDefault() {
    ProSurfaceAppearanceProps p{};
    p.ambient = 0.4;
    p.diffuse = 0.6;
    p.highlite = 0.2;
    p.shininess = 0.4;
    for (int k = 0; k < 3; ++k) {
        p.color_rgb[k] = 0.7;
        p.highlight_color[k] = 1;
    }
    return p;
}

bool ValidRecord(const ProSurfaceAppearanceProps* p) {
    if (!p) return false;
    for (double c : p->color_rgb)
        if (!(c >= 0 && c <= 1)) return false;
    return p->transparency >= 0 && p->transparency <= 1;
}

// The model of a solid face item, or null.
Model* FaceModel(ProModelitem* surface) {
    if (!surface || surface->type != PRO_SURFACE) return nullptr;
    Model* m = ToModel(surface->owner);
    if (!m) return nullptr;
    const geom::IdsInPlace faces = m->Final().FaceList();
    return std::find(faces.begin(), faces.end(), surface->id) != faces.end() ? m : nullptr;
}

}  // namespace

std::uint64_t AppearanceStoreReadings() { return storeReadings; }
std::uint64_t AppearanceStoreWritings() { return storeWritings; }

bool ModelColours(const Model& m, std::map<int, geom::Rgb>& faces, bool& hasWhole, geom::Rgb& whole) {
    const StoreTexts& s = Store(m);
    faces.clear();
    hasWhole = false;
    ProSurfaceAppearanceProps p;
    if (FromJson(Record(s.top, "model"), p)) {
        hasWhole = true;
        whole = {p.color_rgb[0], p.color_rgb[1], p.color_rgb[2]};
    }
    int face = 0;
    for (const auto& kv : s.surfaces)
        if (FaceIdOf(kv.first, face) && FromJson(json::parse(kv.second, nullptr, false), p))
            faces[face] = {p.color_rgb[0], p.color_rgb[1], p.color_rgb[2]};
    return hasWhole || !faces.empty();
}

namespace tk {

ProError ProSurfaceSideAppearancepropsGet(ProModelitem* surface, int side, ProSurfaceAppearanceProps* props) {
    Model* m = FaceModel(surface);
    if (!m || !props || side != 0) return PRO_TK_BAD_INPUTS;
    const StoreTexts& s = Store(*m);
    if (FromJson(Record(s.surfaces, std::to_string(surface->id)), *props)) return PRO_TK_NO_ERROR;
    if (FromJson(Record(s.top, "model"), *props)) return PRO_TK_NO_ERROR;
    *props = HostDefault();
    return PRO_TK_NO_ERROR;
}

ProError ProSurfaceSideAppearancepropsSet(ProModelitem* surface, int side, ProSurfaceAppearanceProps* props) {
    Model* m = FaceModel(surface);
    if (!m || side != 0 || !ValidRecord(props)) return PRO_TK_BAD_INPUTS;
    WriteRecord(*m, Store(*m), std::to_string(surface->id), ToJson(*props).dump());
    return PRO_TK_NO_ERROR;
}

ProError ProMdlVisibleSideAppearancepropsGet(ProModelitem* item, int side, ProSurfaceAppearanceProps* props) {
    Model* m = item && (item->type == PRO_PART || item->type == PRO_ASSEMBLY) ? ToModel(item->owner) : nullptr;
    if (!m || !props || side != 0) return PRO_TK_BAD_INPUTS;
    if (!FromJson(Record(Store(*m).top, "model"), *props)) *props = HostDefault();
    return PRO_TK_NO_ERROR;
}

ProError ProMdlVisibleSideAppearancepropsSet(ProModelitem* item, int side, ProSurfaceAppearanceProps* props) {
    Model* m = item && (item->type == PRO_PART || item->type == PRO_ASSEMBLY) ? ToModel(item->owner) : nullptr;
    if (!m || side != 0 || !ValidRecord(props)) return PRO_TK_BAD_INPUTS;
    StoreTexts& s = Store(*m);
    s.top["model"] = ToJson(*props).dump();
    Write(*m, s);
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
