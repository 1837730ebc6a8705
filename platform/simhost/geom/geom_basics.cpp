// Vector math, frames, the id table and the bookkeeping that gives ids to a new result.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <BRep_Tool.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_ListIteratorOfListOfShape.hxx>
#include <TopoDS.hxx>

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

const TopoDS_Face* Shape::Impl::Face(int id) const {
    auto it = faceIndex.find(id);
    return it == faceIndex.end() ? nullptr : &TopoDS::Face(faces.FindKey(it->second));
}

const TopoDS_Edge* Shape::Impl::Edge(int id) const {
    auto it = edgeIndex.find(id);
    return it == edgeIndex.end() ? nullptr : &TopoDS::Edge(edges.FindKey(it->second));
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

// Bodies (or quilts) of the result. One that shares a face with a body of the previous state keeps that
// body's id; a new one is named after the feature.
std::vector<Body> Collect(const Shape::Impl& im, const TopoDS_Shape& root, TopAbs_ShapeEnum kind,
                          TopAbs_ShapeEnum avoid, const std::vector<Body>& before, const std::string& prefix,
                          IdTable& ids, int featureId, std::set<int>& taken) {
    std::vector<Body> out;
    if (root.IsNull()) return out;
    for (TopExp_Explorer ex(root, kind, avoid); ex.More(); ex.Next()) {
        Body b;
        std::unordered_set<int> held;
        for (TopExp_Explorer fx(ex.Current(), TopAbs_FACE); fx.More(); fx.Next()) {
            int id = im.FaceId(fx.Current());
            if (id && held.insert(id).second) b.faces.push_back(id);
        }
        if (b.faces.empty()) continue;
        for (const Body& old : before) {
            if (taken.count(old.id)) continue;
            bool shares = false;
            for (size_t i = 0; i < old.faces.size() && !shares; ++i) shares = held.count(old.faces[i]) > 0;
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

}  // namespace

std::shared_ptr<Shape::Impl> Finish(const Shape& prev, const TopoDS_Shape& result, const std::vector<Tracked>& tracked,
                                    IdTable& ids, int featureId) {
    auto im = std::make_shared<Shape::Impl>();
    im->solid = result;
    if (!result.IsNull()) TopExp::MapShapes(result, TopAbs_FACE, im->faces);
    im->faceIds.assign(im->faces.Extent(), 0);
    // A name met twice (a section reusing an entity id) must still give two ids.
    std::set<int> used;
    auto unique = [&](const std::string& name) {
        int id = ids.Assign(name, featureId);
        for (int k = 1; used.count(id); ++k) id = ids.Assign(name + "#" + std::to_string(k), featureId);
        used.insert(id);
        return id;
    };
    for (const Tracked& t : tracked) {
        int i = im->faces.FindIndex(t.face);
        if (i <= 0 || im->faceIds[i - 1] != 0 || (t.id && used.count(t.id))) continue;
        if (t.id) used.insert(t.id);
        im->faceIds[i - 1] = t.id ? t.id : unique(std::to_string(featureId) + ":" + t.name);
    }
    int loose = 0;
    for (int& id : im->faceIds)
        if (id == 0) id = unique(std::to_string(featureId) + ":face:" + std::to_string(loose++));
    for (int i = 0; i < static_cast<int>(im->faceIds.size()); ++i) im->faceIndex[im->faceIds[i]] = i + 1;
    if (prev.impl_) im->TakeFaceBoxes(*prev.impl_);

    if (!result.IsNull()) {
        TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
        TopExp::MapShapesAndAncestors(result, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
        std::map<std::pair<int, int>, int> seen;
        for (int i = 1; i <= edgeFaces.Extent(); ++i) {
            const TopoDS_Edge& e = TopoDS::Edge(edgeFaces.FindKey(i));
            if (BRep_Tool::Degenerated(e)) continue;
            std::vector<int> fs;
            for (TopTools_ListIteratorOfListOfShape it(edgeFaces.FindFromIndex(i)); it.More(); it.Next()) {
                int id = im->FaceId(it.Value());
                if (id && std::find(fs.begin(), fs.end(), id) == fs.end()) fs.push_back(id);
            }
            std::sort(fs.begin(), fs.end());
            std::pair<int, int> key{fs.empty() ? 0 : fs.front(), fs.empty() ? 0 : fs.back()};
            int k = seen[key]++;
            std::string name =
                "E:" + std::to_string(key.first) + ":" + std::to_string(key.second) + ":" + std::to_string(k);
            im->edges.Add(e);
            im->edgeIds.push_back(ids.Assign(name, featureId));
            im->edgeIndex[im->edgeIds.back()] = im->edges.Extent();
        }
    }
    {
        std::vector<Body> none;
        const std::vector<Body>& oldBodies = prev.impl_ ? prev.impl_->bodies : none;
        const std::vector<Body>& oldQuilts = prev.impl_ ? prev.impl_->quilts : none;
        std::set<int> taken;
        im->bodies = Collect(*im, result, TopAbs_SOLID, TopAbs_SHAPE, oldBodies, "body:", ids, featureId, taken);
        im->quilts = Collect(*im, result, TopAbs_SHELL, TopAbs_SOLID, oldQuilts, "quilt:", ids, featureId, taken);
        // Faces lying loose in the compound form a quilt each.
        std::vector<Body> loose =
            Collect(*im, result, TopAbs_FACE, TopAbs_SHELL, oldQuilts, "quilt:", ids, featureId, taken);
        im->quilts.insert(im->quilts.end(), loose.begin(), loose.end());
    }
    if (prev.impl_) im->curves = prev.impl_->curves;

    // Until the previous state's items are added, the features map holds this state's items alone.
    auto note = [&](int id, ItemKind kind) {
        int feature = 0;
        im->features[id] = ids.Find(id, feature) ? feature : featureId;
        im->kinds[id] = kind;
    };
    for (int id : im->faceIds) note(id, ItemKind::Face);
    for (int id : im->edgeIds) note(id, ItemKind::Edge);
    for (const auto& c : im->curves) note(c.id, ItemKind::Curve);
    for (const auto& b : im->bodies) note(b.id, ItemKind::Body);
    for (const auto& b : im->quilts) note(b.id, ItemKind::Quilt);
    if (prev.impl_) {
        const Shape::Impl& p = *prev.impl_;
        im->inactive = p.inactive;
        for (auto it = im->inactive.begin(); it != im->inactive.end();)
            it = im->features.count(*it) ? im->inactive.erase(it) : std::next(it);
        for (const auto& [id, f] : p.features) {
            if (!im->features.count(id)) {
                im->inactive.insert(id);
                im->features[id] = f;
                auto k = p.kinds.find(id);
                if (k != p.kinds.end()) im->kinds[id] = k->second;
            }
        }
    }
    return im;
}

}  // namespace simhost::geom
