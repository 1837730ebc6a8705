// Appearance of the simulated host: a record per face side and one for the whole model, kept with the model
// (saved in its file) by face id, which stays with a face across regenerations. The STEP export writes them as
// surface colours.
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/simhost/appearance.h"
#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

using nlohmann::json;

const char* kKey = "appearance";

// The model's records as its file kept them; records by face only in an object of them.
json Load(const Model& m) {
    auto it = m.extra.find(kKey);
    json j = it == m.extra.end() ? json::object() : json::parse(it->second, nullptr, false);
    if (!j.is_object()) return json::object();
    if (j.contains("surfaces") && !j["surfaces"].is_object()) j.erase("surfaces");
    return j;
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
    for (int id : m->Final().Faces())
        if (id == surface->id) return m;
    return nullptr;
}

}  // namespace

bool ModelColours(const Model& m, std::map<int, geom::Rgb>& faces, bool& hasWhole, geom::Rgb& whole) {
    const json j = Load(m);
    faces.clear();
    hasWhole = false;
    ProSurfaceAppearanceProps p;
    if (j.contains("model") && FromJson(j["model"], p)) {
        hasWhole = true;
        whole = {p.color_rgb[0], p.color_rgb[1], p.color_rgb[2]};
    }
    int face = 0;
    if (j.contains("surfaces"))
        for (auto it = j["surfaces"].begin(); it != j["surfaces"].end(); ++it)
            if (FaceIdOf(it.key(), face) && FromJson(it.value(), p))
                faces[face] = {p.color_rgb[0], p.color_rgb[1], p.color_rgb[2]};
    return hasWhole || !faces.empty();
}

namespace tk {

ProError ProSurfaceSideAppearancepropsGet(ProModelitem* surface, int side, ProSurfaceAppearanceProps* props) {
    Model* m = FaceModel(surface);
    if (!m || !props || side != 0) return PRO_TK_BAD_INPUTS;
    const json j = Load(*m);
    const std::string key = std::to_string(surface->id);
    if (j.contains("surfaces") && j["surfaces"].contains(key) && FromJson(j["surfaces"][key], *props))
        return PRO_TK_NO_ERROR;
    if (j.contains("model") && FromJson(j["model"], *props)) return PRO_TK_NO_ERROR;
    *props = HostDefault();
    return PRO_TK_NO_ERROR;
}

ProError ProSurfaceSideAppearancepropsSet(ProModelitem* surface, int side, ProSurfaceAppearanceProps* props) {
    Model* m = FaceModel(surface);
    if (!m || side != 0 || !ValidRecord(props)) return PRO_TK_BAD_INPUTS;
    json j = Load(*m);
    j["surfaces"][std::to_string(surface->id)] = ToJson(*props);
    m->extra[kKey] = j.dump();
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

ProError ProMdlVisibleSideAppearancepropsGet(ProModelitem* item, int side, ProSurfaceAppearanceProps* props) {
    Model* m = item && (item->type == PRO_PART || item->type == PRO_ASSEMBLY) ? ToModel(item->owner) : nullptr;
    if (!m || !props || side != 0) return PRO_TK_BAD_INPUTS;
    const json j = Load(*m);
    if (!j.contains("model") || !FromJson(j["model"], *props)) *props = HostDefault();
    return PRO_TK_NO_ERROR;
}

ProError ProMdlVisibleSideAppearancepropsSet(ProModelitem* item, int side, ProSurfaceAppearanceProps* props) {
    Model* m = item && (item->type == PRO_PART || item->type == PRO_ASSEMBLY) ? ToModel(item->owner) : nullptr;
    if (!m || side != 0 || !ValidRecord(props)) return PRO_TK_BAD_INPUTS;
    json j = Load(*m);
    j["model"] = ToJson(*props);
    m->extra[kKey] = j.dump();
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
