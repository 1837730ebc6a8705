// Rewrite passes that replace a node by others: a partial mirror by reflected copies of its features, and a
// loft from a circle to a point by a cone's sketch and rotate.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_part.h"
#include "legacy_v1/v1_pass_util.h"
#include "legacy_v1/v1_passes.h"
#include "legacy_v1/v1_state.h"

using namespace v1pass;

// ---- Partial mirrors expanded into reflected copies ------------------------------------------------------

namespace {

// Keys under which an x/y/z object is a vector, not a position. V1ReflectWalker turns such a value
// without the plane's offset; under a key missing from this list the same object moves as a point.
const char* const kDirectionKeys[] = {"direction", "vDir", "direct", "direct2", "axisDir", "normal", "dir", "tangent"};

// n has to be a unit vector, since both reflect functions use 2 * dot(v, n) without dividing by
// its length; ExpandMirror normalises it. o may be any point of the plane.
struct MirrorPlane {
    double n[3];
    double o[3];
};

// Takes away twice the part of d that runs along the normal. With n = (0, 0, 1), d = (1, 0, 3)
// gives k = 6 and becomes (1, 0, -3).
void V1ReflectDirection(const MirrorPlane& m, double* d) {
    const double k = 2 * Dot3(d, m.n);
    for (int i = 0; i < 3; ++i) d[i] -= k * m.n[i];
}

// The same step measured from the plane's origin. With n = (0, 0, 1) and o = (0, 0, 5), a point at
// z = 8 has k = 6 and lands at z = 2.
void V1ReflectPoint(const MirrorPlane& m, double* p) {
    const double rel[3] = {p[0] - m.o[0], p[1] - m.o[1], p[2] - m.o[2]};
    const double k = 2 * Dot3(rel, m.n);
    for (int i = 0; i < 3; ++i) p[i] -= k * m.n[i];
}

bool IsDirectionKey(const std::string& key) {
    for (const char* k : kDirectionKeys)
        if (key == k) return true;
    return false;
}

// Works in place on the tree below value. key is the name of the member value was found under;
// array elements inherit the array's key, so a list under "direction" is a list of directions.
void V1ReflectWalker(const MirrorPlane& m, nlohmann::json& value, const std::string& key) {
    if (value.is_array()) {
        for (nlohmann::json& element : value) V1ReflectWalker(m, element, key);
        return;
    }
    if (!value.is_object()) return;
    const bool hasXyz = IsNumberMember(value, "x") && value.contains("y") && value.contains("z");
    const bool hasDxyz = IsNumberMember(value, "dx");
    if (hasXyz) {
        double p[3] = {value["x"].get<double>(), value["y"].get<double>(), value["z"].get<double>()};
        // An object that has dx as well holds a point and a direction side by side, so its x/y/z
        // moves as a point even under a direction key, and dx/dy/dz is turned separately below.
        if (IsDirectionKey(key) && !hasDxyz) V1ReflectDirection(m, p);
        else V1ReflectPoint(m, p);
        value["x"] = p[0];
        value["y"] = p[1];
        value["z"] = p[2];
    }
    if (hasDxyz) {
        double d[3] = {value["dx"].get<double>(), NumberOr(value, "dy", 0.0), NumberOr(value, "dz", 0.0)};
        V1ReflectDirection(m, d);
        value["dx"] = d[0];
        value["dy"] = d[1];
        value["dz"] = d[2];
    }
    for (auto& member : value.items())
        if (member.value().is_object() || member.value().is_array()) V1ReflectWalker(m, member.value(), member.key());
}

// Swaps whole strings: with "E1" in the map, "E1" changes and "E1_top" does not. Member names
// stay, and ids outside the map go on naming the original nodes.
void V1RemapIdStrings(const std::map<std::string, std::string>& ids, nlohmann::json& value) {
    if (value.is_string()) {
        const auto it = ids.find(value.get<std::string>());
        if (it != ids.end()) value = it->second;
    } else if (value.is_array() || value.is_object()) {
        for (auto& member : value.items()) V1RemapIdStrings(ids, member.value());
    }
}

// A sketch is reflected through its matrix alone, its 2D geometry staying as it is; other nodes
// have their coordinates walked. before is the mirror's index and bounds the search for an
// extrude's sketch. Ids are remapped after that search, because it needs the original sketch id.
nlohmann::json MirrorCopy(const MirrorPlane& m, const nlohmann::json& original, const nlohmann::json& sequences,
                          std::size_t before, const std::map<std::string, std::string>& ids,
                          const std::string& suffix) {
    nlohmann::json copy = original;
    const std::string type = StringOr(copy, "type");
    const auto matrix = copy.find("matrix");
    if (type == "sketch" && matrix != copy.end() && matrix->is_array() && matrix->size() >= 15) {
        nlohmann::json& mx = *matrix;
        double x[3], y[3], o[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = mx[static_cast<std::size_t>(k)].get<double>();
            y[k] = mx[static_cast<std::size_t>(4 + k)].get<double>();
            o[k] = mx[static_cast<std::size_t>(12 + k)].get<double>();
        }
        V1ReflectDirection(m, x);
        V1ReflectDirection(m, y);
        V1ReflectPoint(m, o);
        // z is rebuilt from x and y because a reflection would leave the frame left-handed. With
        // the plane's normal along X, x = (1, 0, 0) becomes (-1, 0, 0), y = (0, 1, 0) stays, and z
        // comes out as (0, 0, -1), where a reflected z would still be (0, 0, 1).
        const double z[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
        for (int k = 0; k < 3; ++k) {
            mx[static_cast<std::size_t>(k)] = x[k];
            mx[static_cast<std::size_t>(4 + k)] = y[k];
            mx[static_cast<std::size_t>(8 + k)] = z[k];
            mx[static_cast<std::size_t>(12 + k)] = o[k];
        }
    } else {
        // An extrude without a direction object gets the z axis of its original sketch written in,
        // which the walker then reflects. The copied sketch's own z cannot stand in for it, as it
        // points opposite to the reflected one.
        if (type == "extrude" && (!copy.contains("direction") || !copy["direction"].is_object())) {
            const nlohmann::json sketches = copy.contains("sketches") ? copy["sketches"] : nlohmann::json::array();
            if (!sketches.empty()) {
                const std::string sketchId = sketches[0].get<std::string>();
                for (std::size_t k = 0; k < before; ++k) {
                    const nlohmann::json& node = sequences[k];
                    if (!node.is_object() || StringOr(node, "id") != sketchId) continue;
                    const auto mm = node.find("matrix");
                    if (mm == node.end() || !mm->is_array() || mm->size() < 11) continue;
                    copy["direction"] = {{"x", (*mm)[8]}, {"y", (*mm)[9]}, {"z", (*mm)[10]}};
                }
            }
        }
        V1ReflectWalker(m, copy, "");
        // Mirroring reverses the sense of a rotation, so the reflected axis is negated too and the
        // angles can stay. With the plane's normal along X, an axis (0, 0, 1) is unchanged by the
        // reflection, but a counter-clockwise sweep has become clockwise, which is
        // counter-clockwise about (0, 0, -1).
        if (type == "rotate" && copy.contains("axis") && copy["axis"].is_object() && copy["axis"].contains("dx")) {
            nlohmann::json& axis = copy["axis"];
            for (const char* key : {"dx", "dy", "dz"}) axis[key] = -NumberOr(axis, key, 0.0);
        }
    }
    V1RemapIdStrings(ids, copy);
    const std::string originalId = StringOr(original, "id");
    copy["id"] = originalId + suffix;
    const std::string name = copy.contains("name") ? copy["name"].get<std::string>() : originalId;
    copy["name"] = name + "_镜像";
    return copy;
}

// Expands the mirror at i; the number of copies put in its place (0 when it stays).
std::size_t ExpandMirror(nlohmann::json& sequences, std::size_t i) {
    const nlohmann::json mirror = sequences[i];
    const std::string mirrorId = StringOr(mirror, "id");
    std::vector<std::string> listed;
    for (const nlohmann::json& f : mirror["features"])
        if (f.is_string()) listed.push_back(f.get<std::string>());
    const auto isListed = [&](const std::string& id) {
        return std::find(listed.begin(), listed.end(), id) != listed.end();
    };
    // Checks whether the list names every solid node ahead of the mirror. If so, it mirrors all
    // that has been built so far and stays a mirror; a partial list goes on to be expanded.
    int solids = 0;
    bool all = true;
    for (std::size_t k = 0; k < i; ++k) {
        const nlohmann::json& node = sequences[k];
        if (!node.is_object() || !V1IsSolidFeatureType(StringOr(node, "type"))) continue;
        ++solids;
        if (!isListed(StringOr(node, "id"))) all = false;
    }
    if (!listed.empty() && solids > 0 && all) return 0;
    const nlohmann::json& plane = mirror["plane"];
    double x[3], y[3];
    MirrorPlane m;
    // The plane is laid out like a sketch matrix: x axis from 0, y axis from 4, origin from 12.
    // The normal is the cross product of the axes; parallel or zero axes give none, and the mirror
    // stays.
    for (int k = 0; k < 3; ++k) {
        x[k] = plane[static_cast<std::size_t>(k)].get<double>();
        y[k] = plane[static_cast<std::size_t>(4 + k)].get<double>();
        m.o[k] = plane[static_cast<std::size_t>(12 + k)].get<double>();
    }
    double n[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    const double length = std::sqrt(Dot3(n, n));
    if (length < 1e-12) return 0;
    for (int k = 0; k < 3; ++k) m.n[k] = n[k] / length;

    std::vector<std::string> expansion;
    bool ok = !listed.empty();
    for (const std::string& id : listed) {
        const nlohmann::json* found = nullptr;
        for (std::size_t k = 0; k < i && !found; ++k)
            if (sequences[k].is_object() && StringOr(sequences[k], "id") == id) found = &sequences[k];
        if (!found || !V1IsSolidFeatureType(StringOr(*found, "type"))) {
            ok = false;
            break;
        }
        // A feature's sketches are copied with it, so that its copy uses reflected ones. Other
        // nodes it names are not pulled in: unless they are listed too, the copy refers to the
        // originals.
        expansion.push_back(id);
        const auto sketches = found->find("sketches");
        if (sketches != found->end() && sketches->is_array())
            for (const nlohmann::json& s : *sketches)
                if (s.is_string()) expansion.push_back(s.get<std::string>());
    }
    if (!ok) {
        V1Log("[mirror] %s：镜像列表里有不在前面、或不是实体特征的节点，不展开，照旧走原路", mirrorId.c_str());
        return 0;
    }
    // The mirror's id in the suffix keeps the copies of two mirrors apart: "E1" becomes
    // "E1__mir_M1" under one and "E1__mir_M2" under the other.
    const std::string suffix = "__mir_" + (mirror.contains("id") ? mirrorId : std::string("m"));
    std::map<std::string, std::string> ids;
    for (const std::string& id : expansion) ids[id] = id + suffix;
    std::vector<nlohmann::json> copies;
    // Copies follow the order of the sequence, not of the list, so a sketch that stood ahead of
    // its feature still does. They are all built before the erase below, since MirrorCopy reads
    // the sequence as it was.
    for (std::size_t k = 0; k < i; ++k) {
        const nlohmann::json& node = sequences[k];
        if (node.is_object() && ids.count(StringOr(node, "id")))
            copies.push_back(MirrorCopy(m, node, sequences, i, ids, suffix));
    }
    V1Log("[mirror] %s：部分特征镜像展开成 %d 个反射副本（%d 个特征 + 草图），就地建，不走 UI 宏", mirrorId.c_str(),
          static_cast<int>(copies.size()), static_cast<int>(listed.size()));
    g_v1ExpandedMirrors.push_back(mirrorId);
    // The copies fill the mirror's place in order: with i = 4 and three copies they take 4, 5 and
    // 6, and what followed the mirror starts at 7.
    sequences.erase(sequences.begin() + static_cast<long>(i));
    for (std::size_t c = 0; c < copies.size(); ++c)
        sequences.insert(sequences.begin() + static_cast<long>(i + c), copies[c]);
    return copies.size();
}

}  // namespace

void V1PassExpandPartialMirror(nlohmann::json& document) {
    if (!SequencesOf(document)) return;
    for (std::size_t i = 0; i < document["sequences"].size();) {
        const nlohmann::json& node = document["sequences"][i];
        // The json default makes value() return json, so a type that is not text compares unequal
        // instead of throwing.
        const bool candidate = node.is_object() && node.value("type", nlohmann::json("")) == "mirrorFeature" &&
                               node.contains("plane") && node["plane"].is_array() && node["plane"].size() >= 15 &&
                               node.contains("features") && node["features"].is_array();
        if (!candidate) {
            ++i;
            continue;
        }
        std::size_t copies = 0;
        const std::size_t expandedBefore = g_v1ExpandedMirrors.size();
        if (!V1GuardedRewrite(document, "部分镜像展开", V1NodeIdOf(node),
                              [&] { copies = ExpandMirror(document["sequences"], i); })) {
            // ExpandMirror records the mirror's id before it edits the array, so after a failed
            // rewrite the list is cut back to its former length.
            g_v1ExpandedMirrors.resize(expandedBefore);
            copies = 0;
        }
        i += copies > 0 ? copies : 1;
    }
}

// ---- Lofts from a circle to a point become cones ---------------------------------------------------------

namespace {

// The result points into sketch and holds only while that json is unchanged. A second geometry of
// any kind, construction lines included, gives null.
const nlohmann::json* V1SingleGeometryOfType(const nlohmann::json& sketch, const char* type) {
    const auto g = sketch.find("geometries");
    if (g == sketch.end() || !g->is_array() || g->size() != 1) return nullptr;
    const nlohmann::json& only = (*g)[0];
    return only.is_object() && only.value("type", nlohmann::json("")) == type ? &only : nullptr;
}

bool HasFrame(const nlohmann::json& sketch) {
    const auto m = sketch.find("matrix");
    return m != sketch.end() && m->is_array() && m->size() >= 15;
}

// Rewrites the loft at i into a cone sketch and a rotate; false when it stays.
bool LoftToCone(nlohmann::json& sequences, std::size_t i) {
    const nlohmann::json loft = sequences[i];
    const std::string s0 = loft["sketches"][0].get<std::string>(), s1 = loft["sketches"][1].get<std::string>();
    const int k0 = V1FindNodeIndexById(sequences, s0), k1 = V1FindNodeIndexById(sequences, s1);
    if (k0 < 0 || k1 < 0) return false;
    const nlohmann::json* circleSketch = &sequences[static_cast<std::size_t>(k0)];
    const nlohmann::json* apexSketch = &sequences[static_cast<std::size_t>(k1)];
    const nlohmann::json* circle = V1SingleGeometryOfType(*circleSketch, "circle");
    const nlohmann::json* vertex = V1SingleGeometryOfType(*apexSketch, "vertex");
    if (!circle || !vertex) {
        // The loft may name the circle and the point in either order, so the two are swapped and
        // tried once more.
        std::swap(circleSketch, apexSketch);
        circle = V1SingleGeometryOfType(*circleSketch, "circle");
        vertex = V1SingleGeometryOfType(*apexSketch, "vertex");
    }
    if (!circle || !vertex) return false;
    if (!circle->contains("center") || !(*circle)["center"].is_object() || !vertex->contains("x") ||
        !HasFrame(*circleSketch) || !HasFrame(*apexSketch))
        return false;
    const double cx = NumberOr((*circle)["center"], "x", 0.0), cy = NumberOr((*circle)["center"], "y", 0.0);
    const double vx = NumberOr(*vertex, "x", 0.0), vy = NumberOr(*vertex, "y", 0.0);
    const double r = NumberOr(*circle, "radius", 0.0);
    const Frame3 fc = SketchFrame(*circleSketch), fv = SketchFrame(*apexSketch);
    double q[3], p[3];
    for (int k = 0; k < 3; ++k) {
        // Both points are lifted from sketch coordinates into space, because the two sketches may
        // have different frames.
        q[k] = fc.o[k] + cx * fc.x[k] + cy * fc.y[k];
        p[k] = fv.o[k] + vx * fv.x[k] + vy * fv.y[k];
    }
    const double zl = std::sqrt(Dot3(fc.z, fc.z)), xl = std::sqrt(Dot3(fc.x, fc.x));
    if (zl < 1e-12 || xl < 1e-12 || r <= 0) return false;
    const double n[3] = {fc.z[0] / zl, fc.z[1] / zl, fc.z[2] / zl};
    const double u[3] = {fc.x[0] / xl, fc.x[1] / xl, fc.x[2] / xl};
    const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    const double h = Dot3(d, n);
    // d is split into h along the circle's normal and the sideways rest, whose length e is the
    // apex's distance from the circle's axis. A centre at the origin, normal +Z and apex (0, 0,
    // -12) give h = -12 and e = 0.
    const double off[3] = {d[0] - h * n[0], d[1] - h * n[1], d[2] - h * n[2]};
    const double e = std::sqrt(Dot3(off, off));
    if (std::fabs(h) < 1e-9 || e > std::max(r, 1.0) * 1e-6) {
        V1Log("[loft] %s：圆 -> 点 但点不在圆的轴线上（离轴 %.6f）或与圆共面，不是圆锥，不改写",
              StringOr(loft, "id").c_str(), e);
        return false;
    }
    // a points from the circle towards the apex whichever side it is on, so the height can be
    // positive. For h = -12 above, a = (0, 0, -1).
    const double a[3] = {h > 0 ? n[0] : -n[0], h > 0 ? n[1] : -n[1], h > 0 ? n[2] : -n[2]};
    const double w[3] = {u[1] * a[2] - u[2] * a[1], u[2] * a[0] - u[0] * a[2], u[0] * a[1] - u[1] * a[0]};
    const std::string id = loft.contains("id") ? StringOr(loft, "id") : std::string("loft");
    const std::string name = loft.contains("name") ? StringOr(loft, "name") : id;
    const double height = std::fabs(h);
    const auto line = [](double x1, double y1, double x2, double y2) {
        return nlohmann::json{{"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    };
    // Half the cone's section, with sketch x along the radius and y along the axis. For r = 5 and
    // height 12 it runs (0, 0), (5, 0), (0, 12) and back down the axis, which closes it.
    nlohmann::json sketch = {
        {"id", id + "__cone_sketch"},
        {"type", "sketch"},
        {"name", name + "_截面"},
        {"matrix", {u[0], u[1], u[2], 0, a[0], a[1], a[2], 0, w[0], w[1], w[2], 0, q[0], q[1], q[2], 1}},
        {"geometries", {line(0.0, 0.0, r, 0.0), line(r, 0.0, 0.0, height), line(0.0, height, 0.0, 0.0)}}};
    // The rotate keeps the loft's id, so nodes that name the loft now find the rotate.
    nlohmann::json rotate = {
        {"id", id},
        {"type", "rotate"},
        {"name", name},
        {"sketches", {id + "__cone_sketch"}},
        {"axis", {{"x", q[0]}, {"y", q[1]}, {"z", q[2]}, {"dx", a[0]}, {"dy", a[1]}, {"dz", a[2]}}},
        {"angle1", 360},
        {"angle2", 0},
        {"rotateType", "completely"},
        {"contrary", false},
        {"boolType", loft.contains("boolType") ? loft["boolType"] : nlohmann::json("add")},
        {"boolSolids", loft.contains("boolSolids") ? loft["boolSolids"] : nlohmann::json::array()}};
    V1Log("[loft] %s：圆(r=%.4f) -> 点（高 %.4f）改写成旋转圆锥", id.c_str(), r, height);
    // Inserting at the same index pushes the rotate to i + 1, behind the sketch it uses. The
    // loft's two own sketches stay in the sequence.
    sequences[i] = rotate;
    sequences.insert(sequences.begin() + static_cast<long>(i), sketch);
    return true;
}

}  // namespace

void V1PassLoftToCone(nlohmann::json& document) {
    if (!SequencesOf(document)) return;
    for (std::size_t i = 0; i < document["sequences"].size();) {
        const nlohmann::json& node = document["sequences"][i];
        const auto sketches = node.is_object() ? node.find("sketches") : node.end();
        const bool candidate = node.is_object() && node.value("type", nlohmann::json("")) == "loft" &&
                               sketches != node.end() && sketches->is_array() && sketches->size() == 2 &&
                               (*sketches)[0].is_string() && (*sketches)[1].is_string();
        if (!candidate) {
            ++i;
            continue;
        }
        bool rewritten = false;
        V1GuardedRewrite(document, "放样改圆锥", V1NodeIdOf(node),
                         [&] { rewritten = LoftToCone(document["sequences"], i); });
        i += rewritten ? 2 : 1;
    }
}
