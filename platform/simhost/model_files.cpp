// Models in files: the host's JSON model format and the templates it ships.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/simhost/host_api.h"
#include "platform/simhost/sketch_solver_records.h"

namespace simhost {
namespace {

using nlohmann::json;

// A model file nests its arrays and objects no deeper than a document from the page may: every walk over what
// it holds (element trees, sections, the extra data) then stays within the stack. A saved model nests a few
// tens of levels.
constexpr std::size_t kMaxModelNesting = 512;

// A number of the file read as an int. One that an int cannot hold refuses the file, as a value of another kind
// does: converting it would be undefined. Any other converts as the library converts it.
int IntOf(const json& j) {
    // Null, text, an array or an object leaves `fits` true and is refused by the final
    // j.get<int>(), which throws on it. So each refusal reaches the caller as an exception, which
    // ModelFromTree turns into its error text.
    bool fits = true;
    // The upper bound is exclusive because conversion drops the fraction: 2147483647.9 still
    // becomes 2147483647, while 2147483648.0 is refused. A fraction alone is no reason to refuse,
    // so 2.7 reads as 2. NaN fails both comparisons and is refused.
    if (j.is_number_float()) {
        const double d = j.get<double>();
        fits = d >= -2147483648.0 && d < 2147483648.0;
    } else if (j.is_number_unsigned()) {
        // This test has to come before is_number_integer(), which is true for unsigned numbers
        // too. Read through int64 instead, 18446744073709551615 would turn into -1 and pass the
        // range check. The parser stores integers without a minus sign as unsigned, so 3000000000
        // is refused here.
        fits = j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    } else if (j.is_number_integer()) {
        const std::int64_t n = j.get<std::int64_t>();
        fits = n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
    }
    if (!fits) throw std::out_of_range("a number where the file holds an int is beyond an int: " + j.dump());
    return j.get<int>();
}

// The member `key` of an object as an int, or `fallback` when it has none.
int IntOr(const json& object, const char* key, int fallback) { return IntOf(object.value(key, json(fallback))); }

// Goes through IntOf number by number, since the library's own conversion to a vector of int does
// not check the range of the elements.
std::vector<int> IntsOf(const json& array) {
    if (!array.is_array()) return array.get<std::vector<int>>();  // refused as the library refuses it
    std::vector<int> out;
    out.reserve(array.size());
    for (const json& n : array) out.push_back(IntOf(n));
    return out;
}

json Vec(const geom::Vec3& v) { return json::array({v.x, v.y, v.z}); }
// Reads by position; at() throws when there are fewer than three entries, and get<double>() throws
// on null. That is how a coordinate that was not finite when saved makes the file unreadable
// rather than turning into some number.
geom::Vec3 VecOf(const json& j) { return {j.at(0).get<double>(), j.at(1).get<double>(), j.at(2).get<double>()}; }

json FrameJson(const geom::Frame& f) {
    return json{{"o", Vec(f.origin)}, {"x", Vec(f.x)}, {"y", Vec(f.y)}, {"z", Vec(f.z)}};
}
// Takes the axes as they stand. AxesFrameOf adds the check on them; RestoreBuilt reads the frames
// of built datums through this one, without that check.
geom::Frame FrameOf(const json& j) {
    geom::Frame f;
    f.origin = VecOf(j.at("o"));
    f.x = VecOf(j.at("x"));
    f.y = VecOf(j.at("y"));
    f.z = VecOf(j.at("z"));
    return f;
}

// The frame of a plane or a coordinate system (a sketch's, a fixed datum's): its axes of unit length and at right
// angles, as the host makes every such frame. A file with another refuses: a skewed plane makes skewed solids,
// which the kernel's operations fail on.
geom::Frame AxesFrameOf(const json& j) {
    const geom::Frame f = FrameOf(j);
    const geom::Vec3 axes[3] = {f.x, f.y, f.z};
    // Dots each axis with itself, expecting 1, and with the others, expecting 0. With x = (1, 0,
    // 0) and y = (0.001, 1, 0) the product is 0.001, beyond 1e-6, so the frame is refused. The
    // comparison is written negated so that NaN, for which it is false, refuses as well.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            if (!(std::fabs(geom::Dot(axes[a], axes[b]) - (a == b ? 1.0 : 0.0)) <= 1e-6))
                throw std::invalid_argument("a frame of the file has axes that are not unit and at right angles");
    return f;
}

// References to items of the model itself are written without an owner; others by the owner's name.
json RefJson(const ItemRef& r, const Model& self) {
    // A null owner and the model itself are both written without "owner", and RefOf reads both
    // back as the model being filled. This is also what makes the references of a copied model
    // point into the copy instead of the original.
    json j{{"type", r.type}, {"id", r.id}};
    if (r.owner && r.owner != &self) j["owner"] = Utf8(r.owner->name);
    return j;
}
ItemRef RefOf(const json& j, Model& self) {
    ItemRef r;
    r.type = IntOf(j.at("type"));
    r.id = IntOf(j.at("id"));
    r.owner = &self;
    if (j.contains("owner")) {
        // A named owner is looked up among the models of the session at this moment. When none
        // bears the name the owner stays null, with type and id kept; when several do, the last in
        // the list is taken.
        r.owner = nullptr;
        std::u16string name = Wide(j["owner"].get<std::string>());
        for (auto& m : TheSession().models)
            if (m->name == name) r.owner = m.get();
    }
    return r;
}

// Writes each entity under keys that depend on its type; SectionOf reads the same keys in a switch
// of the same shape, so a type added or changed in one has to be matched in the other.
json SectionJson(const ProSectionHandle& s) {
    json ents = json::array();
    for (const auto& kv : s.entities) {
        const SectionEntityRec& e = kv.second;
        json je{{"id", e.id}, {"type", e.type}, {"construction", e.construction}};
        switch (e.type) {
            case PRO_2D_POINT:
            // A braced pair of numbers becomes a JSON array of two. The library makes an object of
            // a braced list only when each of its entries is itself a pair that starts with a
            // string.
            case PRO_2D_COORD_SYS: je["p"] = {e.point.pnt[0], e.point.pnt[1]}; break;
            case PRO_2D_LINE:
            case PRO_2D_CENTER_LINE:
                je["p1"] = {e.line.end1[0], e.line.end1[1]};
                je["p2"] = {e.line.end2[0], e.line.end2[1]};
                break;
            case PRO_2D_ARC:
                je["c"] = {e.arc.center[0], e.arc.center[1]};
                je["r"] = e.arc.radius;
                je["a0"] = e.arc.start_angle;
                je["a1"] = e.arc.end_angle;
                break;
            case PRO_2D_CIRCLE:
            case PRO_2D_CONSTR_CIRCLE:
                je["c"] = {e.circle.center[0], e.circle.center[1]};
                je["r"] = e.circle.radius;
                break;
            case PRO_2D_ELLIPSE:
                je["c"] = {e.ellipse.origin[0], e.ellipse.origin[1]};
                je["rx"] = e.ellipse.x_radius;
                je["ry"] = e.ellipse.y_radius;
                // Rotation and arc range are written only when they apply. SectionOf takes a
                // missing "rot" as 0 and sets ellipseArc from the mere presence of "arc".
                if (e.ellipse.rotation != 0) je["rot"] = e.ellipse.rotation;
                if (e.ellipseArc) je["arc"] = {e.ellStart, e.ellEnd};
                break;
            case PRO_2D_SPLINE:
                je["pts"] = e.pts;
                je["tangency"] = e.spline.tangency_type;
                break;
            case PRO_2D_B_SPLINE:
                je["pts"] = e.pts;
                je["degree"] = e.bspline.degree;
                je["knots"] = e.knots;
                je["weights"] = e.weights;
                break;
            // Other types keep just id, type and the construction flag, and come back with the
            // same three.
            default: break;
        }
        ents.push_back(std::move(je));
    }
    // A reference is stored as the pair [entity, sense], which refsOf in RestoreSolver reads by
    // position.
    auto refsJson = [](const std::vector<SketchRef>& refs) {
        json a = json::array();
        for (const SketchRef& r : refs) a.push_back({r.entity, r.sense});
        return a;
    };
    json cons = json::array();
    for (const auto& kv : s.solver.Constraints()) {
        const SketchConstraint& c = kv.second;
        cons.push_back(json{
            {"id", c.id}, {"type", c.type}, {"refs", refsJson(c.refs)}, {"auto", c.automatic}, {"status", c.status}});
    }
    json dims = json::array();
    for (const auto& kv : s.solver.Dimensions()) {
        const SketchDimension& d = kv.second;
        dims.push_back(json{{"id", d.id},
                            {"type", d.type},
                            {"refs", refsJson(d.refs)},
                            {"place", {d.placeX, d.placeY}},
                            {"value", d.value},
                            {"orientation", d.orientation}});
    }
    // The three id counters go along with the data, so that numbering after a reload goes on from
    // where the saved section stood. The epsilon is saved as well, since RestoreSolver hands it to
    // the solver.
    return json{{"frame", FrameJson(s.frame)},
                {"epsilon", s.epsilon},
                {"next", s.nextEntityId},
                {"intentManager", s.intentManager},
                {"entities", std::move(ents)},
                {"constraints", std::move(cons)},
                {"dimensions", std::move(dims)},
                {"nextConstraint", s.solver.NextConstraintId()},
                {"nextDimension", s.solver.NextDimensionId()}};
}

// The solver gets the entities, constraints and dimensions back as they were saved; nothing is solved.
void RestoreSolver(ProSectionHandle& s, const json& j) {
    // Reads the epsilon and the entities from the section, not from the JSON, so SectionOf must
    // have filled both before it calls here.
    s.solver.SetEpsilon(s.epsilon);
    // The solver holds its own form of each entity, made from the section's record, with the same
    // id as key. The constraints and dimensions below name entities by those ids.
    for (auto& kv : s.entities)
        s.solver.SetEntity(SketchEntityFromRecord(kv.first, kv.second.Record(), kv.second.construction));
    auto refsOf = [](const json& a) {
        std::vector<SketchRef> refs;
        for (const json& r : a) refs.push_back(SketchRef{IntOf(r.at(0)), IntOf(r.at(1))});
        return refs;
    };
    // A section without the list gets an empty array and the loop does not run. value() returns a
    // copy, which the range-for keeps alive until the loop ends.
    for (const json& jc : j.value("constraints", json::array())) {
        SketchConstraint c;
        c.id = IntOf(jc.at("id"));
        c.type = IntOf(jc.at("type"));
        c.refs = refsOf(jc.at("refs"));
        c.automatic = jc.value("auto", false);
        // The saved status is taken over because nothing here works it out again; 1 stands in when
        // the file has none.
        c.status = IntOr(jc, "status", 1);
        s.solver.Restore(c);
    }
    for (const json& jd : j.value("dimensions", json::array())) {
        SketchDimension d;
        d.id = IntOf(jd.at("id"));
        d.type = IntOf(jd.at("type"));
        d.refs = refsOf(jd.at("refs"));
        d.placeX = jd.at("place").at(0).get<double>();
        d.placeY = jd.at("place").at(1).get<double>();
        d.value = jd.at("value").get<double>();
        d.orientation = jd.value("orientation", 1.0);
        s.solver.Restore(d);
    }
    s.solver.RestoreNextIds(IntOr(j, "nextConstraint", 0), IntOr(j, "nextDimension", 0));
}

std::shared_ptr<ProSectionHandle> SectionOf(const json& j) {
    // The frame is read first, so a skewed one throws before any entity is read.
    auto s = NewSection(AxesFrameOf(j.at("frame")));
    s->epsilon = j.value("epsilon", 1e-6);
    s->nextEntityId = IntOr(j, "next", 0);
    s->intentManager = j.value("intentManager", true);
    for (const json& je : j.at("entities")) {
        SectionEntityRec e;
        e.id = IntOf(je.at("id"));
        e.type = IntOf(je.at("type"));
        e.construction = je.value("construction", false);
        // Reads a two-number point by key. A missing key, a short array or a null throws, and the
        // half-read section is released by its shared pointer.
        auto p2 = [&](const char* k, double* out) {
            out[0] = je.at(k).at(0).get<double>();
            out[1] = je.at(k).at(1).get<double>();
        };
        switch (e.type) {
            case PRO_2D_POINT:
            case PRO_2D_COORD_SYS: p2("p", e.point.pnt); break;
            case PRO_2D_LINE:
            case PRO_2D_CENTER_LINE:
                p2("p1", e.line.end1);
                p2("p2", e.line.end2);
                break;
            case PRO_2D_ARC:
                p2("c", e.arc.center);
                // The assignment converts the JSON value implicitly, and throws on null just as an
                // explicit get<double>() does.
                e.arc.radius = je.at("r");
                e.arc.start_angle = je.at("a0");
                e.arc.end_angle = je.at("a1");
                break;
            case PRO_2D_CIRCLE:
            case PRO_2D_CONSTR_CIRCLE:
                p2("c", e.circle.center);
                e.circle.radius = je.at("r");
                break;
            case PRO_2D_ELLIPSE:
                p2("c", e.ellipse.origin);
                e.ellipse.x_radius = je.at("rx");
                e.ellipse.y_radius = je.at("ry");
                e.ellipse.rotation = je.value("rot", 0.0);
                if (je.contains("arc")) {
                    e.ellipseArc = true;
                    e.ellStart = je["arc"].at(0);
                    e.ellEnd = je["arc"].at(1);
                }
                break;
            case PRO_2D_SPLINE:
                e.pts = je.at("pts").get<std::vector<double>>();
                e.spline.tangency_type = IntOr(je, "tangency", 0);
                break;
            case PRO_2D_B_SPLINE:
                e.pts = je.at("pts").get<std::vector<double>>();
                // Degree, knots and weights have fallbacks (3, empty, empty), but the points are
                // required: at() throws without them.
                e.bspline.degree = IntOr(je, "degree", 3);
                e.knots = je.value("knots", std::vector<double>());
                e.weights = je.value("weights", std::vector<double>());
                break;
            default: break;
        }
        // Stored under its id, so a second entity with the same id replaces the first.
        // RestoreSolver runs after this loop and sees only what the map holds in the end.
        s->entities[e.id] = e;
    }
    RestoreSolver(*s, j);
    return s;
}

// The value goes under a key named for its kind, and ElementOf tells the kind from that key alone.
// A new kind therefore needs a key of its own here and a branch there.
json ElementJson(const ProElementHandle& e, const Model& m) {
    json j{{"elem", e.elemId}};
    switch (e.kind) {
        case ValueKind::Int: j["int"] = e.i; break;
        case ValueKind::Double: j["double"] = e.d; break;
        case ValueKind::Wstring: j["wstring"] = Utf8(e.s); break;
        case ValueKind::Reference: j["ref"] = RefJson(e.ref, m); break;
        // An empty list is still written as "refs": [], which keeps the element a list of
        // references when it is read back.
        case ValueKind::References: {
            json a = json::array();
            for (const ItemRef& r : e.refs) a.push_back(RefJson(r, m));
            j["refs"] = std::move(a);
            break;
        }
        case ValueKind::Collection: {
            json a = json::array();
            for (const auto& in : e.collection->instructions) {
                json refs = json::array();
                for (const ItemRef& r : in.refs) refs.push_back(RefJson(r, m));
                json instruction{{"type", in.type}, {"include", in.include}};
                instruction["refs"] = std::move(refs);
                a.push_back(std::move(instruction));
            }
            json collection{{"kind", e.collection->kind}};
            collection["instructions"] = std::move(a);
            j["collection"] = std::move(collection);
            break;
        }
        case ValueKind::Special:
            if (e.section) j["section"] = SectionJson(*e.section);
            break;
        case ValueKind::None: break;
    }
    // Children recurse in order and the key is left out for a leaf. Parent links are not written;
    // ElementOf sets them again as it attaches each child.
    if (!e.children.empty()) {
        json c = json::array();
        for (const ProElementHandle* ch : e.children) c.push_back(ElementJson(*ch, m));
        j["children"] = std::move(c);
    }
    return j;
}

// Held until the whole subtree is read: a malformed file throws half-way and must leave nothing behind.
ProElementHandle* ElementOf(const json& j, Model& m) {
    std::unique_ptr<ProElementHandle> held(new ProElementHandle);
    ProElementHandle* e = held.get();
    e->elemId = IntOf(j.at("elem"));
    // The first key found in this chain decides the kind; the others are not looked at. With none
    // of them the element keeps the kind a new handle has.
    if (j.contains("int")) {
        e->kind = ValueKind::Int;
        e->i = IntOf(j["int"]);
    } else if (j.contains("double")) {
        e->kind = ValueKind::Double;
        e->d = j["double"];
    } else if (j.contains("wstring")) {
        e->kind = ValueKind::Wstring;
        e->s = Wide(j["wstring"].get<std::string>());
    } else if (j.contains("ref")) {
        e->kind = ValueKind::Reference;
        e->ref = RefOf(j["ref"], m);
    } else if (j.contains("refs")) {
        e->kind = ValueKind::References;
        for (const json& r : j["refs"]) e->refs.push_back(RefOf(r, m));
    } else if (j.contains("collection")) {
        e->kind = ValueKind::Collection;
        e->collection = std::make_shared<CollectionData>();
        e->collection->kind = IntOr(j["collection"], "kind", 0);
        for (const json& in : j["collection"].at("instructions")) {
            CollectionData::Instruction ins;
            ins.type = IntOr(in, "type", 0);
            ins.include = in.value("include", true);
            for (const json& r : in.at("refs")) ins.refs.push_back(RefOf(r, m));
            e->collection->instructions.push_back(ins);
        }
    } else if (j.contains("section")) {
        e->kind = ValueKind::Special;
        e->section = SectionOf(j["section"]);
    }
    if (j.contains("children"))
        for (const json& c : j["children"]) {
            // The child is attached as soon as it is complete, so from then on it hangs on the
            // held element. If a later sibling throws, `held` lets go of the whole part read so
            // far.
            ProElementHandle* ch = ElementOf(c, m);
            ch->parent = e;
            e->children.push_back(ch);
        }
    // Ownership passes to the caller, which puts the element either into its parent's children or
    // into the feature's tree or patternTree.
    return held.release();
}

// Makes a feature with one datum whose frame is given rather than evaluated, appends it to the
// model and returns a pointer the model owns. ModelTree writes such frames into "fixedDatums",
// whereas for other features it keeps only the ids of the datums.
Feature* AddFixedDatum(Model& m, int type, const std::string& name, int itemType, const geom::Frame& frame) {
    auto f = std::make_unique<Feature>();
    // The feature takes its id before its datum does, so the order of calls in MakeTemplateModel
    // fixes the ids of a template.
    f->id = m.NewId();
    f->type = type;
    f->SetName(Wide(name));
    f->fixedDatum = true;
    Datum d;
    d.itemType = itemType;
    d.itemId = m.NewId();
    d.frame = frame;
    f->AddDatum(d);
    // Gives the datum a minimal element tree, a root with the feature type as its single child, so
    // that it has a tree as other features do. The feature owns both handles once the root is
    // passed to reset().
    ProElementHandle* root = new ProElementHandle;
    root->elemId = PRO_E_FEATURE_TREE;
    ProElementHandle* t = new ProElementHandle;
    t->elemId = PRO_E_FEATURE_TYPE;
    t->kind = ValueKind::Int;
    t->i = type;
    t->parent = root;
    root->children.push_back(t);
    f->tree.reset(root);
    m.features.push_back(std::move(f));
    return m.features.back().get();
}

// True when the tree holds a reference to an item of another model. A null tree holds none, which
// lets KeepsBuilt pass patternTree without asking whether the feature has one.
bool RefersOutside(const ProElementHandle* e, const Model& m) {
    if (!e) return false;
    // A null owner counts as the model itself, the same reading RefJson gives it.
    auto outside = [&](const ItemRef& r) { return r.owner && r.owner != &m; };
    if (e->kind == ValueKind::Reference && outside(e->ref)) return true;
    if (e->kind == ValueKind::References)
        for (const ItemRef& r : e->refs)
            if (outside(r)) return true;
    if (e->kind == ValueKind::Collection && e->collection)
        for (const auto& in : e->collection->instructions)
            for (const ItemRef& r : in.refs)
                if (outside(r)) return true;
    for (const ProElementHandle* c : e->children)
        if (RefersOutside(c, m)) return true;
    return false;
}

// The item types whose ids BuiltJson writes for each feature; RestoreBuilt takes whatever types
// the record names.
const int kItemTypes[] = {PRO_SURFACE, PRO_EDGE, PRO_CURVE, PRO_QUILT};

// The stored form of the last final solid written into a model's text, with what was measured on that solid.
// The first file read back with the same stored solid takes those figures instead of measuring the solid
// again: the stored form brings back the same solid, and the same solid measures the same.
struct KeptFinalSolid {
    // Empty text means nothing is kept, and `mass` has a meaning only while the text is not empty.
    std::string text;
    geom::MassProps mass;
};

// One record for the whole process, not one per model: saving another part replaces it.
KeptFinalSolid& LastFinal() {
    static KeptFinalSolid kept;
    return kept;
}

void KeepFinal(const std::string& text, const geom::Shape& shape) {
    KeptFinalSolid& kept = LastFinal();
    // Swapping with a fresh string gives the memory back, which clear() need not do, and the
    // stored form of a solid can be long. It also comes first, so a solid without measures leaves
    // no old text that could be matched with the wrong figures.
    std::string().swap(kept.text);
    // The text is kept only if the shape already has measured properties to hand over; otherwise
    // the record stays empty.
    if (shape.MeasuredMassProperties(kept.mass)) kept.text = text;
}

// Taken once: the text is not held on to after the file it went into was read back.
void TakeKeptMeasures(const std::string& text, const geom::Shape& read) {
    KeptFinalSolid& kept = LastFinal();
    // The whole text is compared, so the figures go only to a solid stored in exactly the same
    // form. On a mismatch the record stays for a later file.
    if (kept.text.empty() || kept.text != text) return;
    read.TakeMassProperties(kept.mass);
    std::string().swap(kept.text);
}

// The built part as the file keeps it.
bool BuiltJson(const Model& m, json& out) {
    // Comes before KeepsBuilt, whose answer depends on the dirty mark and on whether the last
    // feature has a shape.
    CatchUpResults(m);
    if (!KeepsBuilt(m)) return false;
    json feats = json::array();
    for (const auto& f : m.features) {
        // Datum ids are not repeated here, as ModelTree writes them with the features.
        // RestoreBuilt pairs these records with the datums by position.
        json datums = json::array();
        for (const Datum& d : f->Datums()) datums.push_back(json{{"frame", FrameJson(d.frame)}, {"length", d.length}});
        json items = json::object();
        for (int type : kItemTypes) {
            std::vector<int> own = OwnItems(*f, type);
            // JSON keys are strings, so the type number is written as text and RestoreBuilt turns
            // it back with std::stoi. Types without items are left out.
            if (!own.empty()) items[std::to_string(type)] = std::move(own);
        }
        json jf{{"status", f->Status()}, {"failure", f->failure}};
        jf["datums"] = std::move(datums);
        jf["items"] = std::move(items);
        feats.push_back(std::move(jf));
    }
    std::string text;
    // Only the shape of the last feature is stored, the final solid. KeepsBuilt has already made
    // sure that there is a last feature and that it has a shape.
    if (!m.features.back()->shape.Save(text)) return false;
    // Must happen before the text is moved into the JSON below, which would leave nothing to keep.
    KeepFinal(text, m.features.back()->shape);
    out = json::object();
    out["features"] = std::move(feats);
    out["final"] = std::move(text);
    return true;
}

// Restores what BuiltJson kept; false (and the model untouched) when the record does not fit the features, or
// when its final shape cannot be taken, the reason in `why`.
bool RestoreBuilt(const json& built, Model& m, std::string& why) {
    const json& feats = built.at("features");
    // Records and features are paired by index, so the counts must agree: five records for four
    // features refuse the built part. An empty list refuses too, because the final shape needs a
    // last feature to go to.
    if (!feats.is_array() || feats.empty() || feats.size() != m.features.size()) return false;
    // The datum counts are compared for all features before anything is changed, since the loop
    // further down indexes both sides with the same k.
    for (size_t i = 0; i < feats.size(); ++i)
        if (feats[i].at("datums").size() != m.features[i]->Datums().size()) return false;
    geom::Shape final;
    const std::string& text = built.at("final").get_ref<const std::string&>();
    // The shape is loaded before any feature is touched, so a solid that does not load leaves the
    // features as they were and only `why` is filled.
    const geom::Status loaded = geom::Shape::Load(text, final);
    if (!loaded) {
        why = loaded.message.empty() ? "its final shape cannot be read" : loaded.message;
        return false;
    }
    // Hands over the figures KeepFinal stored if this is the same text, which saves measuring the
    // solid once more.
    TakeKeptMeasures(text, final);
    for (size_t i = 0; i < feats.size(); ++i) {
        Feature& f = *m.features[i];
        const json& jf = feats[i];
        f.SetStatus(IntOf(jf.at("status")));
        f.failure = jf.at("failure").get<std::string>();
        for (size_t k = 0; k < f.Datums().size(); ++k) {
            f.DatumAt(k).frame = FrameOf(jf["datums"][k].at("frame"));
            f.DatumAt(k).length = jf["datums"][k].at("length").get<double>();
        }
        f.ownItems.clear();
        for (auto it = jf.at("items").begin(); it != jf["items"].end(); ++it)
            f.ownItems[std::stoi(it.key())] = IntsOf(it.value());
        // Shapes between the first and the last feature are not in the file, so each feature is
        // marked as having none; the last one gets its shape after the loop.
        f.hasShape = false;
    }
    m.features.back()->shape = final;
    m.features.back()->hasShape = true;
    // Notes the last feature as holding a result, as CopyModel does for each feature whose shape
    // it shares.
    m.resultsHeld.insert(m.features.back()->id);
    return true;
}

// What a model's tree holds: the whole file, or what a copy of the model in the session reads back (no built
// part, no kept import shapes and no extra data: the copy takes those from the model itself).
enum class TreeFor { File, Copy };

// The model as its file's JSON tree.
json ModelTree(const Model& m, TreeFor purpose = TreeFor::File) {
    const bool file = purpose == TreeFor::File;
    json feats = json::array();
    for (const auto& f : m.features) {
        json jf{{"id", f->id},
                {"type", f->type},
                {"form", f->form},
                {"name", Utf8(f->Name())},
                {"incomplete", f->incomplete},
                {"suppressed", f->suppressed}};
        // A fixed datum has its frame in the file because nothing evaluates it. For other features
        // the ids alone are written here; their frames come from the built part or from
        // regeneration.
        if (f->fixedDatum) {
            json ds = json::array();
            for (const Datum& d : f->Datums())
                ds.push_back(json{{"itemType", d.itemType}, {"itemId", d.itemId}, {"frame", FrameJson(d.frame)}});
            jf["fixedDatums"] = std::move(ds);
        } else {
            json ds = json::array();
            for (const Datum& d : f->Datums()) ds.push_back(json{{"itemType", d.itemType}, {"itemId", d.itemId}});
            jf["datumIds"] = std::move(ds);
        }
        if (f->sourceSketch) jf["sourceSketch"] = f->sourceSketch;
        if (f->tree) jf["tree"] = ElementJson(*f->tree, m);
        // An import keeps what its file gave, or why it gave nothing, in place of reading the file again.
        if (file) {
            // At most one of the two keys is written, in this order: the shape that was read, then
            // the text kept of a shape, then the reason for having none.
            if (f->imported) jf["importShape"] = f->imported->text;
            else if (!f->importText.empty()) jf["importShape"] = f->importText;
            else if (!f->importFailure.empty()) jf["importFailure"] = f->importFailure;
        }
        if (f->patternTree) {
            jf["patternTree"] = ElementJson(*f->patternTree, m);
            jf["patternMembers"] = f->patternMembers;
        }
        if (f->type == PRO_FEAT_COMPONENT) {
            // The 4 by 4 placement is flattened row by row, so entry [r][c] lands at 4 * r + c.
            json placement = json::array();
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) placement.push_back(f->placement[r][c]);
            json constraints = json::array();
            // The items of a constraint are written as type and id without their owner, and
            // ModelFromTree gives them a null owner on reading.
            for (const ComponentConstraint& k : f->constraints)
                constraints.push_back(json{{"type", k.type},
                                           {"offset", k.offset},
                                           {"asmPath", k.asmPath},
                                           {"asmItem", {k.asmItem.type, k.asmItem.id}},
                                           {"compItem", {k.compItem.type, k.compItem.id}}});
            jf["component"] = json{{"name", Utf8(f->componentName)},
                                   {"type", f->componentType == PRO_MDL_ASSEMBLY ? "assembly" : "part"},
                                   {"file", f->componentFile},
                                   {"placement", placement},
                                   {"constraints", constraints}};
        }
        // Written only for a member of a pattern, as a leader of 0 means the feature has none.
        // When the key is present the reader requires "patternIndex" too.
        if (f->patternLeader) {
            jf["patternLeader"] = f->patternLeader;
            jf["patternIndex"] = {f->patternIndex[0], f->patternIndex[1]};
        }
        feats.push_back(std::move(jf));
    }
    json ids = json::object();
    // Each entry becomes [id, feature] under its key. Together with "nextId" this lets ids handed
    // out after a reload continue from the saved numbering.
    for (const auto& kv : m.ids.entries) ids[kv.first] = {kv.second.id, kv.second.feature};
    json j{
        {"format", "simhost-model"}, {"formatVersion", 1}, {"type", m.type == PRO_MDL_ASSEMBLY ? "assembly" : "part"},
        {"name", Utf8(m.name)},      {"units", m.unit},    {"accuracy", {m.accuracyType, m.accuracy}},
        {"nextId", m.ids.next}};
    j["ids"] = std::move(ids);
    j["features"] = std::move(feats);
    json hidden = json::array();
    for (const auto& h : m.hidden) hidden.push_back({h.first, h.second});
    j["hidden"] = std::move(hidden);
    json names = json::array();
    for (const auto& kv : m.itemNames) names.push_back({kv.first.first, kv.first.second, Utf8(kv.second)});
    j["itemNames"] = std::move(names);
    json params = json::array();
    for (const Parameter& p : m.params) {
        json jp{{"name", Utf8(p.name)}, {"type", p.type}, {"lock", p.lock}};
        // The JSON type of "value" follows the parameter's type, and the reader branches on "type"
        // in the same way: double, string, otherwise int.
        if (p.type == PRO_PARAM_DOUBLE) jp["value"] = p.d;
        else if (p.type == PRO_PARAM_STRING) jp["value"] = Utf8(p.s);
        else jp["value"] = p.i;
        if (!p.description.empty()) jp["description"] = Utf8(p.description);
        if (!p.units.empty()) jp["units"] = Utf8(p.units);
        if (p.system) jp["system"] = true;
        params.push_back(std::move(jp));
    }
    j["parameters"] = std::move(params);
    // An empty list is written when the model has a relation set without lines. The reader sets
    // hasRelset from the presence of the key, so leaving it out would lose that state.
    if (m.hasRelset) {
        json lines = json::array();
        for (const std::u16string& l : m.relations) lines.push_back(Utf8(l));
        j["relations"] = std::move(lines);
    }
    json dims = json::array();
    for (const Dimension& d : m.dims) {
        json role = json::array();
        for (const auto& r : d.role) role.push_back({r.first, r.second});
        dims.push_back(json{{"id", d.id},
                            {"feature", d.feature},
                            {"role", std::move(role)},
                            {"symbol", Utf8(d.symbol)},
                            {"decimals", d.decimals}});
    }
    j["dimensions"] = std::move(dims);
    j["nextDimId"] = m.nextDimId;
    json extra = json::object();
    // Extra entries are held as JSON text and parsed here so that they nest as real JSON in the
    // file. ModelFromTree dumps each back to text. Text that does not parse throws out of this
    // function.
    if (file)
        for (const auto& kv : m.extra) extra[kv.first] = json::parse(kv.second);
    j["extra"] = std::move(extra);
    json built;
    // When BuiltJson returns false the key is simply absent, and a reader leaves the model to be
    // regenerated.
    if (file && BuiltJson(m, built)) j["built"] = std::move(built);
    return j;
}

// Every number JSON cannot hold as null, as the text holds it.
void NullNonFinite(json& j) {
    if (j.is_number_float()) {
        // Dumping writes NaN and the infinities as null. Doing the same in the tree makes a reader
        // of the tree meet what a reader of the text would: get<double>() throws on null, so such
        // a model is found unreadable.
        if (!std::isfinite(j.get<double>())) j = nullptr;
    } else if (j.is_structured()) {
        for (json& member : j) NullNonFinite(member);
    }
}

// The model a file's tree describes; with `built`, also the part it keeps (see ModelFromJson).
bool ModelFromTree(json& j, Model& m, std::string& error, bool* built) {
    // Every read below may throw on a missing key or a wrong kind, and the catch at the end turns
    // that into `error`. The model is filled in place, so after a false return it may be partly
    // filled and is not to be used.
    try {
        if (j.value("format", "") != "simhost-model") {
            error = "not a model file of this host";
            return false;
        }
        m.type = j.value("type", "part") == "assembly" ? PRO_MDL_ASSEMBLY : PRO_MDL_PART;
        // A name the caller has already set wins over the one in the file.
        if (m.name.empty()) m.name = Wide(j.value("name", ""));
        m.unit = j.value("units", "mm");
        if (j.contains("accuracy")) {
            m.accuracyType = IntOf(j["accuracy"].at(0));
            m.accuracy = j["accuracy"].at(1);
        }
        m.ids.next = IntOr(j, "nextId", 1);
        m.ids.entries.clear();
        m.ids.byId_.clear();
        // On a tree that is not const, j["ids"] adds a null when the key is missing, and iterating
        // over a null runs zero times. A file without ids is therefore read as having no entries.
        for (auto it = j["ids"].begin(); it != j["ids"].end(); ++it)
            m.ids.entries[it.key()] = {IntOf(it.value().at(0)), IntOf(it.value().at(1))};
        m.features.clear();
        DimensionRolesMayChangeFrom(m, 0);
        bool brokenImport = false;
        for (const json& jf : j.at("features")) {
            auto f = std::make_unique<Feature>();
            f->id = IntOf(jf.at("id"));
            f->type = IntOr(jf, "type", 0);
            f->form = IntOr(jf, "form", 0);
            f->SetName(Wide(jf.value("name", "")));
            f->incomplete = jf.value("incomplete", false);
            f->suppressed = jf.value("suppressed", false);
            f->sourceSketch = IntOr(jf, "sourceSketch", 0);
            if (jf.contains("fixedDatums")) {
                f->fixedDatum = true;
                // Fixed frames go through the axes check, because they are used as they stand and
                // no regeneration replaces them.
                for (const json& d : jf["fixedDatums"])
                    f->AddDatum(Datum{IntOf(d.at("itemType")), IntOf(d.at("itemId")), AxesFrameOf(d.at("frame")), 100});
            }
            if (jf.contains("datumIds"))
                for (const json& d : jf["datumIds"])
                    f->AddDatum(Datum{IntOf(d.at("itemType")), IntOf(d.at("itemId")), {}, 100});
            if (jf.contains("tree")) f->tree.reset(ElementOf(jf["tree"], m));
            // A kept shape that is broken fails its feature: the file it came from is not read.
            if (jf.contains("importShape")) {
                const geom::Status read = ReadKeptImport(*f, jf["importShape"].get<std::string>());
                // A failure marked momentary does not count as a broken shape, so it does not keep
                // the built part from being taken back.
                brokenImport = brokenImport || (!read && !read.momentary);
            } else if (jf.contains("importFailure")) {
                f->importFailure = jf["importFailure"].get<std::string>();
            }
            if (jf.contains("patternTree")) {
                f->patternTree.reset(ElementOf(jf["patternTree"], m));
                f->patternMembers = IntsOf(jf.value("patternMembers", json::array()));
            }
            if (jf.contains("component")) {
                const json& jc = jf["component"];
                f->componentName = Wide(jc.at("name").get<std::string>());
                f->componentType = jc.value("type", "part") == "assembly" ? PRO_MDL_ASSEMBLY : PRO_MDL_PART;
                f->componentFile = jc.value("file", "");
                const json& placement = jc.at("placement");
                // Undoes the flattening in ModelTree: k = 13 gives row 3, column 1. at() throws
                // when fewer than sixteen numbers are present.
                for (int k = 0; k < 16; ++k) f->placement[k / 4][k % 4] = placement.at(k).get<double>();
                // The models the references belong to are found again when the constraints are next solved.
                if (jc.contains("constraints"))
                    for (const json& jk : jc["constraints"]) {
                        ComponentConstraint k;
                        k.type = IntOf(jk.at("type"));
                        k.offset = jk.value("offset", 0.0);
                        k.asmPath = IntsOf(jk.value("asmPath", json::array()));
                        k.asmItem = ItemRef{nullptr, IntOf(jk.at("asmItem").at(0)), IntOf(jk.at("asmItem").at(1))};
                        k.compItem = ItemRef{nullptr, IntOf(jk.at("compItem").at(0)), IntOf(jk.at("compItem").at(1))};
                        f->constraints.push_back(k);
                    }
            }
            if (jf.contains("patternLeader")) {
                f->patternLeader = IntOf(jf["patternLeader"]);
                f->patternIndex[0] = IntOf(jf.at("patternIndex").at(0));
                f->patternIndex[1] = IntOf(jf.at("patternIndex").at(1));
            }
            m.features.push_back(std::move(f));
        }
        m.hidden.clear();
        if (j.contains("hidden"))
            for (const json& h : j["hidden"]) m.hidden.insert({IntOf(h.at(0)), IntOf(h.at(1))});
        m.itemNames.clear();
        if (j.contains("itemNames"))
            for (const json& n : j["itemNames"])
                m.itemNames.Set({IntOf(n.at(0)), IntOf(n.at(1))}, Wide(n.at(2).get<std::string>()));
        m.params.clear();
        if (j.contains("parameters"))
            for (const json& jp : j["parameters"]) {
                Parameter p;
                p.name = Wide(jp.at("name").get<std::string>());
                p.type = IntOr(jp, "type", PRO_PARAM_DOUBLE);
                if (p.type == PRO_PARAM_DOUBLE) p.d = jp.at("value").get<double>();
                else if (p.type == PRO_PARAM_STRING) p.s = Wide(jp.at("value").get<std::string>());
                else p.i = IntOf(jp.at("value"));
                p.lock = IntOr(jp, "lock", 0);
                p.description = Wide(jp.value("description", ""));
                p.units = Wide(jp.value("units", ""));
                p.system = jp.value("system", false);
                m.params.push_back(p);
            }
        m.hasRelset = j.contains("relations");
        m.relations.clear();
        if (m.hasRelset)
            for (const json& l : j["relations"]) m.relations.push_back(Wide(l.get<std::string>()));
        m.dims.clear();
        if (j.contains("dimensions"))
            for (const json& jd : j["dimensions"]) {
                Dimension d;
                d.id = IntOf(jd.at("id"));
                d.feature = IntOf(jd.at("feature"));
                for (const json& r : jd.at("role")) d.role.push_back({IntOf(r.at(0)), IntOf(r.at(1))});
                d.symbol = Wide(jd.at("symbol").get<std::string>());
                d.decimals = IntOr(jd, "decimals", 2);
                m.dims.push_back(d);
            }
        m.nextDimId = IntOr(j, "nextDimId", 0);
        m.extra.clear();
        if (j.contains("extra"))
            for (auto it = j["extra"].begin(); it != j["extra"].end(); ++it) m.extra[it.key()] = it.value().dump();
        // A part whose import keeps a broken shape is regenerated, so that the import fails alone with its reason.
        if (built && j.contains("built") && !brokenImport) {
            // A kept part that cannot be read back leaves the model to be regenerated, as a file without one.
            try {
                *built = RestoreBuilt(j["built"], m, m.builtRefused);
            } catch (const std::exception& e) {
                *built = false;
                // An exception may come after some features were already changed. The loop below
                // then withdraws shapes and own items from all of them, so none passes for built.
                m.builtRefused = e.what();
            }
            // Success clears a reason left from an earlier reading, so builtRefused is empty
            // whenever the built part was taken.
            if (*built) m.builtRefused.clear();
            if (!*built)
                for (auto& f : m.features) {
                    f->hasShape = false;
                    f->ownItems.clear();
                }
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Whether arrays and objects in the JSON text nest deeper than `bound` (brackets inside strings do not count).
bool NestedDeeperThan(const std::string& text, std::size_t bound) {
    // One pass over the bytes without building anything, run before the parser. "[[1]]" is deeper
    // than a bound of 1, found at the second bracket, but not deeper than 2.
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > bound) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth does not go below zero: an unmatched closing bracket is passed over here
            // and left for the parser to reject.
            --depth;
        }
    }
    return false;
}

}  // namespace

bool KeepsBuilt(const Model& m) {
    // A model from outside whose evaluations are refused keeps what it holds: nothing of it is regenerated again
    // in the session, and its file brings it back as the session holds it.
    const bool refused = m.outsideBudget && !m.outsideBudget->refusal.empty();
    // Only a part qualifies, its last feature must have a shape, and a dirtyFrom of the largest
    // size_t counts as nothing waiting to be regenerated. The test for an empty feature list
    // stands before features.back(), which needs at least one.
    if (m.type != PRO_MDL_PART || (m.dirtyFrom != static_cast<size_t>(-1) && !refused) || m.features.empty() ||
        !m.features.back()->hasShape)
        return false;
    // A part that refers to items of another model is not kept, in its feature trees or in its
    // pattern trees, since the file names such a model without holding it.
    for (const auto& f : m.features)
        if (RefersOutside(f->tree.get(), m) || RefersOutside(f->patternTree.get(), m)) return false;
    return true;
}

std::string ModelToJson(const Model& m) { return ModelTree(m).dump(1); }

// Besides the text, tells whether that text could be read again, by reading the tree into a
// scratch model. `readsBack` must not be null.
std::string ModelToJson(const Model& m, bool* readsBack) {
    json j = ModelTree(m);
    // The text is made before the tree is altered below, so it still has the built part.
    std::string text = j.dump(1);
    // The text read back is this tree with null for what JSON cannot hold; a reader without the built part
    // leaves that out.
    j.erase("built");
    NullNonFinite(j);
    Model reopened;
    std::string error;
    *readsBack = ModelFromTree(j, reopened, error, nullptr);
    return text;
}

bool ModelFromJson(const std::string& text, Model& m, std::string& error, bool* built) {
    // Set before anything can fail: ModelFromTree writes the flag only when it tries to take a
    // built part back, and otherwise leaves it as it was.
    if (built) *built = false;
    // The depth is checked on the raw text, since the walks over the tree, ElementOf among them,
    // recurse once for every level of nesting.
    if (NestedDeeperThan(text, kMaxModelNesting)) {
        error = "the model file is nested deeper than " + std::to_string(kMaxModelNesting) + " levels";
        return false;
    }
    json j;
    try {
        // Parsed whole, once: a reader that does not take the built part back leaves it unread in the tree.
        j = json::parse(text);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return ModelFromTree(j, m, error, built);
}

// Copies through the JSON tree, which points the references inside the model at the copy, and then
// adds directly what the tree left out. `built` must not be null; it tells whether the copy also
// shares the results. A false return leaves `to` possibly half filled.
bool CopyModel(const Model& from, Model& to, std::string& error, bool* built) {
    *built = false;
    CatchUpResults(from);
    json j = ModelTree(from, TreeFor::Copy);
    NullNonFinite(j);  // a model its file could not bring back is not copied either
    // No flag for the built part is passed, because a tree made for a copy has none.
    if (!ModelFromTree(j, to, error, nullptr)) return false;
    to.extra = from.extra;
    // The tree holds the same features in the same order. The results a built part keeps, the final one among
    // them, are shared: a result is never changed in place.
    const bool keeps = KeepsBuilt(from);
    // The same index names the same feature on both sides, as ModelFromTree clears the target and
    // appends one feature for each entry of the tree.
    for (size_t i = 0; i < from.features.size(); ++i) {
        const Feature& f = *from.features[i];
        Feature& c = *to.features[i];
        // What an import read, or why it failed, is carried over in either case, even when the
        // results are not kept, so the copy does not lose it.
        c.imported = f.imported;
        c.importFailure = f.importFailure;
        c.importText = f.importText;
        if (!keeps) continue;
        c.SetStatus(f.Status());
        c.failure = f.failure;
        // Replaces the datums read from the tree, which for features that are not fixed had only
        // ids and a default frame, with the evaluated ones.
        c.SetDatums(f.Datums());
        c.ownItems = f.ownItems;
        c.shape = f.shape;
        c.hasShape = f.hasShape;
        // Unlike a part read from a file, a copy may have shapes on features before the last, and
        // each one that has a shape is noted.
        if (c.hasShape) to.resultsHeld.insert(c.id);
    }
    *built = keeps;
    return true;
}

// The host's standard templates: the three datum planes and the default coordinate system.
void MakeTemplateModel(Model& m, const std::string& kind) {
    // Fills a model by kind. A kind that is none of "asm", "asm_inch" and "inch" gives a part in
    // millimetres.
    bool asm_ = kind == "asm" || kind == "asm_inch";
    m.type = asm_ ? PRO_MDL_ASSEMBLY : PRO_MDL_PART;
    m.unit = kind == "inch" || kind == "asm_inch" ? "in" : "mm";
    // Each plane's last vector is its normal, and the axes are right-handed: for this one (0, 0,
    // -1) cross (0, 1, 0) gives (1, 0, 0). AxesFrameOf refuses axes that are not unit and
    // perpendicular when a saved template is read back, so edits here must keep that.
    geom::Frame right{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    geom::Frame top{{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    geom::Frame front{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    geom::Frame csys;
    AddFixedDatum(m, PRO_FEAT_DATUM, asm_ ? "ASM_RIGHT" : "RIGHT", PRO_SURFACE, right);
    AddFixedDatum(m, PRO_FEAT_DATUM, asm_ ? "ASM_TOP" : "TOP", PRO_SURFACE, top);
    AddFixedDatum(m, PRO_FEAT_DATUM, asm_ ? "ASM_FRONT" : "FRONT", PRO_SURFACE, front);
    AddFixedDatum(m, PRO_FEAT_CSYS, asm_ ? "ASM_DEF_CSYS" : "PRT_CSYS_DEF", PRO_CSYS, csys);
    AddTemplateParameters(m);
}

}  // namespace simhost
