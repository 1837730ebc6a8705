// The construction entities a sketch's constraints need written into its section (the geometries and sketch
// datums the profile left out), and the upkeep of a rebuilt copy's constraints.
#include "brimlet/sketch/sketch_constraints.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "platform/toolkit/pro_toolkit.h"

using nlohmann::json;

namespace zelto {

bool ConstructionEntitiesEnabled() {
    return !ControlFile(controlfiles::kNoSkconstrConstruction, ControlPathForm::CurrentDirWhenEmpty);
}

// A node matches in two ways: it is the sketch itself (its "id" equals sketchId), or the first
// entry of its "sketchIds" is the sketch. Later entries of that list are not looked at.
bool IsSketchRotateAxis(const std::string& sketchId, const std::string& geomId) {
    for (const auto& kv : g_v2doc.featureIndex) {
        const json* n = kv.second;
        if (!n || !n->is_object()) continue;
        auto axis = n->find("rotateAxis");
        if (axis == n->end() || !axis->is_string() || axis->get<std::string>() != geomId) continue;
        if (JsonGetStringOr(*n, "id", "") == sketchId) return true;
        auto ids = n->find("sketchIds");
        if (ids != n->end() && ids->is_array() && !ids->empty() && (*ids)[0].is_string() &&
            (*ids)[0].get<std::string>() == sketchId)
            return true;
    }
    return false;
}

// Affine map with rows (m0 m1 m2) and (m3 m4 m5). With rows (0 -1 5) and (1 0 2), the point (3, 4)
// becomes (-4 + 5, 3 + 2) = (1, 5). Without a valid map the sketch frame is taken as the section
// frame and the point stays as it is.
void MapPointToSection(const SectionPlaneMap& map, double& x, double& y) {
    if (!map.valid) return;
    const double nx = map.m0 * x + map.m1 * y + map.m2;
    const double ny = map.m3 * x + map.m4 * y + map.m5;
    // Assigned after both results are known, because ny still needs the old x.
    x = nx;
    y = ny;
}

void MapJsonPointToSection(const SectionPlaneMap& map, json& point) {
    // A point lacking either member is left untouched, so no coordinate is made up for it.
    if (!point.is_object() || !point.contains("x") || !point.contains("y")) return;
    double x = NumberOr0(point, "x"), y = NumberOr0(point, "y");
    MapPointToSection(map, x, y);
    point["x"] = x;
    point["y"] = y;
}

namespace {

// The section point of a normalised point member ({"x","y"}), 0 when absent.
void JsonXY(const json& o, const char* key, double& x, double& y) {
    x = y = 0;
    auto p = o.find(key);
    if (p == o.end() || !p->is_object()) return;
    x = NumberOr0(*p, "x");
    y = NumberOr0(*p, "y");
}

}  // namespace

namespace {

// What writing one section's construction entities works with.
struct ConstructionRun {
    // The map, the sketch id and the stash's geometry list are borrowed by reference and must
    // outlive the run. `mirrored` is the sign of the map's determinant: m0 = 1, m4 = -1 with m1 =
    // m3 = 0 gives -1, a mirror, while the quarter turn m1 = -1, m3 = 1 with m0 = m4 = 0 gives +1,
    // no mirror.
    ConstructionRun(ProSection s, const SectionPlaneMap& m, SectionIdMap* ids, const std::string& sketch,
                    SectionConstraintStash* st)
        : section(s),
          map(m),
          entityIds(ids),
          sketchId(sketch),
          copies(st->constructionGeoms),
          mirrored(m.m0 * m.m4 - m.m3 * m.m1 < 0) {}

    ProSection section;
    const SectionPlaneMap& map;
    // Read to tell which geometries the profile left out, and extended as entities land, so later
    // lookups find them by geometry id.
    SectionIdMap* entityIds;
    const std::string& sketchId;
    json& copies;  // the section-frame copies the constraint landing reads
    bool mirrored;
    std::set<std::string> outside;  // geometries the constraints refer to that the profile left out
    std::set<std::string> datums;   // sketch datums the constraints refer to
    std::set<std::string> axisIds;  // geometries to write as centre lines
    // `added` counts geometries and `datumCount` counts datums; `skipped` takes the failures of
    // both.
    int added = 0, skipped = 0, datumCount = 0;
    std::string reasons;
};

// The reason is appended straight after the id, which is why callers pass it in brackets.
// `reasons` ends up as one text that goes into both the log and the sketch note.
void SkipConstruction(ConstructionRun& run, const std::string& id, const std::string& why) {
    ++run.skipped;
    if (!run.reasons.empty()) run.reasons += "；";
    run.reasons += id + why;
}

// The id is reset before the call, so callers can test the status and `entId < 0` together and
// also catch a success that delivered no id.
ProError AddSectionEntityDef(ConstructionRun& run, Pro2dEntdef* def, int* entId) {
    *entId = -1;
    return ProSectionEntityAdd(run.section, def, entId);
}

// What the sketch's valid constraints refer to: datums, the symmetry axes, and geometries outside the section.
void CollectConstraintReferences(ConstructionRun& run, const json& sketchNode) {
    std::vector<SketchConstraintCheck> records;
    // Unit binding reported the readers' findings already.
    const std::size_t reported = g_v2doc.warnings.size();
    ValidateSketchConstraints(g_v2doc, sketchNode, &records);
    // Cut back to the earlier length: what this extra pass appended goes, and the entries that
    // were there before stay.
    if (g_v2doc.warnings.size() > reported) g_v2doc.warnings.resize(reported);
    for (const SketchConstraintCheck& r : records) {
        if (!r.valid) continue;
        for (std::size_t k = 0; k < r.refs.size(); ++k) {
            const SketchConstraintRef& ref = r.refs[k];
            // Datums need no entry in `axisIds`, as AddSketchDatums picks their entity kind by
            // name.
            if (ref.isDatum) {
                run.datums.insert(ref.geom);
                continue;
            }
            // In these records the axis of a symmetry is reference 0, whereas the host takes it
            // last (point, point, axis). An axis that is already in the section may be listed here
            // too; that has no effect, because only `outside` geometries are written.
            if (k == 0 && r.constraintName == "symmetry") run.axisIds.insert(ref.geom);
            if (!run.entityIds->count(ref.geom)) run.outside.insert(ref.geom);
        }
    }
}

// Construction geometries (or ones the section cannot build) that a feature names as its axis or direction, other
// than the sketch's own rotation axis; lines among them as centre lines.
void CollectNamedGeometries(ConstructionRun& run, const json& geometries) {
    // The geometries that could stand for an axis or direction another node names; the document's nodes are
    // read for those names only when there are some.
    std::vector<std::pair<std::string, const json*>> candidates;
    for (const json& g : geometries) {
        const std::string id = JsonGetStringOr(g, "id", "");
        // Left out here are geometries without an id, those already in the section and the
        // sketch's own rotation axis. A rotation axis can still enter `outside` when a constraint
        // refers to it.
        if (id.empty() || run.entityIds->count(id) || IsSketchRotateAxis(run.sketchId, id)) continue;
        auto c = g.find("construction");
        const bool construction = c != g.end() && c->is_boolean() && c->get<bool>();
        // An ordinary geometry that can be built is profile matter and is not turned into a
        // construction entity on account of its name being used.
        if (!construction && IsBuildableEntity(g)) continue;
        candidates.emplace_back(id, &g);
    }
    if (candidates.empty()) return;
    std::set<std::string> named;
    for (const auto& kv : g_v2doc.featureIndex) {
        const json* n = kv.second;
        if (!n || !n->is_object()) continue;
        // The values are taken as plain names and matched against the candidates' ids below;
        // members that are not strings are passed over.
        for (const char* key : {"rotateAxis", "axis", "direction", "direction1", "direction2"}) {
            auto v = n->find(key);
            if (v != n->end() && v->is_string()) named.insert(v->get<std::string>());
        }
    }
    for (const auto& [id, g] : candidates) {
        if (!named.count(id)) continue;
        // Only a line can be written as a centre line; another type keeps its own kind and is
        // marked as construction after it is added.
        if (JsonGetStringOr(*g, "type", "") == "line") run.axisIds.insert(id);
        run.outside.insert(id);
    }
}

// An arc carried into the section frame (its direction turned when the frame mirrors) and added.
ProError AddConstructionArc(ConstructionRun& run, json& copy, int* entId) {
    // The points are mapped inside the copy, so the angles below are measured in the section frame
    // and need no turning of their own.
    for (const char* k : {"center", "start", "end"})
        if (copy.contains(k)) MapJsonPointToSection(run.map, copy[k]);
    // A mirror reverses the way round. Take centre (0, 0), start (1, 0), end (0, 1) and sweep
    // false, a quarter from 0 to π/2. Mirrored in y, the end is (0, -1); with sweep turned to true
    // the arc runs from -π/2 to 0, still a quarter. Left at false it would run from 0 to 3π/2,
    // three quarters.
    if (run.map.valid && run.mirrored && copy.contains("sweep") && copy["sweep"].is_boolean())
        copy["sweep"] = !copy["sweep"].get<bool>();
    double cx, cy, sx, sy, ex, ey;
    JsonXY(copy, "center", cx, cy);
    JsonXY(copy, "start", sx, sy);
    JsonXY(copy, "end", ex, ey);
    const double as = std::atan2(sy - cy, sx - cx), ae = std::atan2(ey - cy, ex - cx);
    const bool sweep = copy.contains("sweep") && copy["sweep"].is_boolean() && copy["sweep"].get<bool>();
    double a0 = as, a1 = ae;
    // The definition is given rising angles. Without sweep the arc runs from start to end; with
    // sweep the two trade places. atan2 yields values from -π to π, so an end that is not above
    // its start gets a full turn added: start π/2 and end -π/2 become π/2 to 3π/2. Coinciding
    // start and end give a whole turn, not an empty arc.
    if (!sweep) {
        if (a1 <= a0 + 1e-10) a1 += 2 * M_PI;
    } else {
        a0 = ae;
        a1 = as;
        if (a1 <= a0 + 1e-10) a1 += 2 * M_PI;
    }
    // The radius goes in as it stands in the copy, so the map is relied on to keep lengths.
    Pro2dArcdef def{PRO_2D_ARC, {cx, cy}, a0, a1, NumberOr0(copy, "radius")};
    return AddSectionEntityDef(run, reinterpret_cast<Pro2dEntdef*>(&def), entId);
}

// A vertex's position in any of its forms. False when it has none.
bool VertexPosition(const json& copy, double* x, double* y) {
    // The forms are tried in order: an object with x and y, an array of two numbers, then x and y
    // on the vertex itself. A "position" that cannot be used does not stop the last form from
    // being tried.
    const json* pos = copy.contains("position") ? &copy["position"] : nullptr;
    if (pos && pos->is_object() && pos->contains("x") && pos->contains("y")) {
        *x = NumberOr0(*pos, "x");
        *y = NumberOr0(*pos, "y");
    } else if (pos && pos->is_array() && pos->size() >= 2 && (*pos)[0].is_number() && (*pos)[1].is_number()) {
        *x = (*pos)[0].get<double>();
        *y = (*pos)[1].get<double>();
    } else if (copy.contains("x") && copy.contains("y")) {
        *x = NumberOr0(copy, "x");
        *y = NumberOr0(copy, "y");
    } else {
        return false;
    }
    return true;
}

// The normalised copy carried into the section frame and added by its type. False (skipped, with the reason) for a
// type that is not added or a vertex without a position.
bool AddConstructionShape(ConstructionRun& run, const std::string& id, json& copy, const std::string& type, bool asAxis,
                          int* entId, ProError* st) {
    const SectionPlaneMap& map = run.map;
    // In each branch the mapped coordinates are written back into `copy` as well as into the host
    // definition. The copy later goes to the stash, where the constraint landing expects
    // section-frame values that agree with the entity.
    if (type == "line") {
        double x1 = NumberOr0(copy, "x1"), y1 = NumberOr0(copy, "y1"), x2 = NumberOr0(copy, "x2"),
               y2 = NumberOr0(copy, "y2");
        MapPointToSection(map, x1, y1);
        MapPointToSection(map, x2, y2);
        copy["x1"] = x1;
        copy["y1"] = y1;
        copy["x2"] = x2;
        copy["y2"] = y2;
        Pro2dLinedef def{asAxis ? PRO_2D_CENTER_LINE : PRO_2D_LINE, {x1, y1}, {x2, y2}};
        *st = AddSectionEntityDef(run, reinterpret_cast<Pro2dEntdef*>(&def), entId);
    } else if (type == "circle") {
        if (copy.contains("center")) MapJsonPointToSection(map, copy["center"]);
        double cx, cy;
        JsonXY(copy, "center", cx, cy);
        Pro2dCircledef def{PRO_2D_CIRCLE, {cx, cy}, NumberOr0(copy, "radius")};
        *st = AddSectionEntityDef(run, reinterpret_cast<Pro2dEntdef*>(&def), entId);
    } else if (type == "arc") {
        *st = AddConstructionArc(run, copy, entId);
    } else if (type == "ellipse") {
        if (copy.contains("center")) MapJsonPointToSection(map, copy["center"]);
        double cx, cy;
        JsonXY(copy, "center", cx, cy);
        Pro2dEllipsedef def{PRO_2D_ELLIPSE, {cx, cy}, NumberOr0(copy, "rx"), NumberOr0(copy, "ry"), 0};
        *st = AddSectionEntityDef(run, reinterpret_cast<Pro2dEntdef*>(&def), entId);
    } else if (type == "vertex") {
        double x = 0, y = 0;
        if (!VertexPosition(copy, &x, &y)) {
            SkipConstruction(run, id, "（vertex 读不出 position）");
            return false;
        }
        // The normaliser leaves vertices in document units.
        x *= V2LengthToMm();
        // Scaling comes before mapping, because the map's offsets m2 and m5 are lengths in section
        // units and must not be scaled with the point.
        y *= V2LengthToMm();
        MapPointToSection(map, x, y);
        // Whatever form the vertex had, it leaves here with an object "position", the form
        // VertexPosition tries first.
        copy["position"] = {{"x", x}, {"y", y}};
        Pro2dPointdef def{PRO_2D_POINT, {x, y}};
        *st = AddSectionEntityDef(run, reinterpret_cast<Pro2dEntdef*>(&def), entId);
    } else {
        SkipConstruction(run, id, "（类型 " + type + " 暂不作为构造图元加入）");
        return false;
    }
    return true;
}

// One outside geometry added to the section and marked construction; one that cannot be marked is taken out again,
// as it would count as profile.
void AddConstructionGeometry(ConstructionRun& run, const json& g) {
    const std::string id = JsonGetStringOr(g, "id", "");
    // `outside` was filled before any entity was added, so this test is not affected by the ids
    // entered in the id map along the way.
    if (!run.outside.count(id)) return;
    json copy;
    if (!NormalizeEntityForConstraints(g, &copy)) return SkipConstruction(run, id, "（归一化读不出来）");
    const std::string type = JsonGetStringOr(copy, "type", "");
    const bool asAxis = run.axisIds.count(id) > 0;
    int entId = -1;
    ProError st = PRO_TK_NO_ERROR;
    // On false the skip is already recorded, so a second SkipConstruction here would count it
    // twice.
    if (!AddConstructionShape(run, id, copy, type, asAxis, &entId, &st)) return;
    if (st != PRO_TK_NO_ERROR || entId < 0)
        return SkipConstruction(run, id, "（ProSectionEntityAdd=" + std::to_string(st) + "）");
    const ProError set = ProSectionEntityConstructionSet(run.section, entId, PRO_B_TRUE);
    // Starts as false, so a read-back that fails without setting it counts as unmarked.
    ProBoolean flag = PRO_B_FALSE;
    ProSectionEntityIsConstruction(run.section, entId, &flag);
    // Points and centre lines are construction by kind; anything else left unmarked would be profile.
    if (type != "vertex" && !asAxis && (set != PRO_TK_NO_ERROR || flag != PRO_B_TRUE)) {
        ZLOG_ERROR(
            "[skconstr] 草图 %s 的构造图元 %s（截面 id=%d）标记构造型失败（ConstructionSet=%d，回读 IsConstruction=%d）—— 已删除，因为不标构造它会被当轮廓、凭空多一块料",
            run.sketchId.c_str(), id.c_str(), entId, set, static_cast<int>(flag));
        ProSectionEntityDelete(run.section, entId);
        return SkipConstruction(run, id, "（标记构造型失败）");
    }
    (*run.entityIds)[id] = entId;
    // The id map and the copies are filled only once the entity has passed the checks above. A
    // geometry that was skipped or deleted therefore leaves no host id behind for a constraint to
    // use.
    run.copies.push_back(copy);
    ++run.added;
}

// The sketch datums the constraints refer to as construction entities: the origin a point, the axes centre lines.
void AddSketchDatums(ConstructionRun& run) {
    const SectionPlaneMap& map = run.map;
    // The image of (0, 0) under the map is just its offset (m2, m5).
    const double ox = map.valid ? map.m2 : 0.0, oy = map.valid ? map.m5 : 0.0;
    for (const char* name : {"$origin", "$x_axis", "$y_axis"}) {
        // Only these three names are written; another datum name in `datums` is passed over
        // without being counted as skipped.
        if (!run.datums.count(name)) continue;
        int entId = -1;
        ProError st;
        json record;
        if (std::string(name) == "$origin") {
            Pro2dPointdef def{PRO_2D_POINT, {ox, oy}};
            st = AddSectionEntityDef(run, reinterpret_cast<Pro2dEntdef*>(&def), &entId);
            record = {{"id", name}, {"type", "vertex"}, {"position", {{"x", ox}, {"y", oy}}}};
        } else {
            // The second point lies 10 along the axis before mapping. With map rows (0 -1 5) and
            // (1 0 2), $x_axis runs from (5, 2) to (5, 12) and $y_axis from (5, 2) to (-5, 2). No
            // construction flag is set here, as points and centre lines are construction by kind.
            double ex = std::string(name) == "$x_axis" ? 10.0 : 0.0, ey = std::string(name) == "$x_axis" ? 0.0 : 10.0;
            MapPointToSection(map, ex, ey);
            Pro2dLinedef def{PRO_2D_CENTER_LINE, {ox, oy}, {ex, ey}};
            st = AddSectionEntityDef(run, reinterpret_cast<Pro2dEntdef*>(&def), &entId);
            record = {{"id", name}, {"type", "line"}, {"x1", ox}, {"y1", oy}, {"x2", ex}, {"y2", ey}};
        }
        if (st != PRO_TK_NO_ERROR || entId < 0) {
            SkipConstruction(run, name, "（ProSectionEntityAdd=" + std::to_string(st) + "）");
            continue;
        }
        (*run.entityIds)[name] = entId;
        // The record has the same shape as the copy of an ordinary line or vertex, with the
        // datum's name as its id, so datums and geometries can be looked up alike.
        run.copies.push_back(record);
        ++run.datumCount;
    }
}

// What was added and skipped, logged; skips are a note on the sketch, as the constraints on them cannot land.
void ReportConstruction(const ConstructionRun& run) {
    const std::string& sketchId = run.sketchId;
    if (run.datumCount > 0)
        ZLOG_INFO(
            "[skconstr] 草图 %s：草图基准落成截面构造图元 %d 个（$origin -> 构造点、$x_axis/$y_axis -> 构造中心线）★ 往返时这两根轴的**几何回得来、保留 id 回不来**（导入侧按 construction:true 读回，但只是普通构造图元），所以往返判据对它们只能验语义",
            sketchId.c_str(), run.datumCount);
    // The first number is the size of `outside`, which holds ids. An id that no geometry of the
    // sketch carries is neither added nor skipped, so it can exceed the sum of the other two;
    // skipped datums, in turn, are in the skip count but not in `outside`.
    ZLOG_INFO("[skconstr] 草图 %s：约束引用到 %zu 条不进轮廓的图元，作为【构造图元】加进截面 %d 条、跳过 %d 条%s%s",
              sketchId.c_str(), run.outside.size(), run.added, run.skipped, run.skipped > 0 ? " —— " : "",
              run.reasons.c_str());
    if (run.skipped > 0) {
        PushSketchNote(
            sketchId,
            StringPrintf(
                "草图 %s 有 %d 条被约束引用的图元没能作为构造图元加进截面（%s）——引用它们的约束因此落不了。这不影响本次重建的【形状】，影响的是【设计意图】",
                sketchId.c_str(), run.skipped, run.reasons.c_str()));
    }
}

}  // namespace

void AddConstraintConstructionEntities(ProSection section, const json& sketchNode, const SectionPlaneMap& map,
                                       SectionIdMap* entityIds, const std::string& sketchId,
                                       SectionConstraintStash* stash) {
    // Returns before the stash is touched, so on a null argument its map is not set either.
    if (!section || !entityIds || !stash) return;
    // Stored ahead of the switches, so the stash carries the in-plane map even when no
    // construction entities are written.
    stash->map = map;
    if (!SketchConstraintLandingEnabled() || !ConstructionEntitiesEnabled()) return;

    ConstructionRun run(section, map, entityIds, sketchId, stash);
    // Both collecting steps must come before the adding loop: they decide which geometries are
    // outside and which of them become centre lines, and they judge that by an id map holding just
    // what the section had before.
    CollectConstraintReferences(run, sketchNode);
    auto geometries = sketchNode.find("geometries");
    const bool hasGeometries = geometries != sketchNode.end() && geometries->is_array();
    if (hasGeometries) CollectNamedGeometries(run, *geometries);
    // A sketch without a "geometries" array ends here, even if its constraints name datums.
    if ((run.outside.empty() && run.datums.empty()) || !hasGeometries) return;
    for (const json& g : *geometries) AddConstructionGeometry(run, g);
    AddSketchDatums(run);
    ReportConstruction(run);
}

// ---- upkeep of a rebuilt copy's constraints ----

namespace {

// A reference is either a bare id string or an object with the id under "geom". Anything else
// yields "", which the caller treats as nothing to check.
std::string ReferenceGeomId(const json& ref) {
    if (ref.is_string()) return ref.get<std::string>();
    if (ref.is_object()) {
        auto g = ref.find("geom");
        if (g != ref.end() && g->is_string()) return g->get<std::string>();
    }
    return "";
}

}  // namespace

int DropConstraintsOnTrimmedEntities(json& sketchNode, std::string* notes) {
    auto cons = sketchNode.find("constraints");
    if (cons == sketchNode.end() || !cons->is_array() || cons->empty()) return 0;
    // Without a "geometries" array this stays empty, and then each constraint that names a
    // non-datum geometry is removed.
    std::set<std::string> present;
    if (auto g = sketchNode.find("geometries"); g != sketchNode.end() && g->is_array())
        for (const json& e : *g) {
            const std::string id = JsonGetStringOr(e, "id", "");
            if (!id.empty()) present.insert(id);
        }
    json kept = json::array();
    int removed = 0;
    for (const json& c : *cons) {
        std::string missing;
        if (c.is_object())
            if (auto refs = c.find("geometries"); refs != c.end() && refs->is_array())
                for (const json& r : *refs) {
                    if (!r.is_string() && !r.is_object()) continue;
                    const std::string id = ReferenceGeomId(r);
                    // References without a readable id and datums cannot make a constraint go.
                    // With only L1 present, references to L1, L9 and $origin leave `missing` as
                    // "L9", and that one absence removes the whole constraint.
                    if (id.empty() || id[0] == '$' || present.count(id)) continue;
                    missing += (missing.empty() ? "" : ",") + id;
                }
        // Entries that are not objects, or have no reference list, also arrive here with nothing
        // missing and are kept in their order.
        if (missing.empty()) {
            kept.push_back(c);
            continue;
        }
        ++removed;
        // The limit applies to the notes alone; `removed` goes on counting.
        if (notes && removed <= 6) {
            if (!notes->empty()) *notes += "；";
            *notes += JsonGetStringOr(c, "id", "?") + "(" + JsonGetStringOr(c, "constraintName", "?") +
                      " 指向已被剪掉的 " + missing + ")";
        }
    }
    // The array is replaced after the loop, since `c` refers into it while it is being walked;
    // with nothing removed the node is not written to.
    if (removed > 0) *cons = std::move(kept);
    return removed;
}

// Keeps constraints on the same physical point after a geometry's direction was turned: what was
// its "start" is now its "end". Applying it twice with the same set undoes the change, so it must
// run once per reversal.
int SwapReversedEndpointParts(json& sketchNode, const std::set<std::string>& reversed) {
    auto cons = sketchNode.find("constraints");
    if (cons == sketchNode.end() || !cons->is_array()) return 0;
    int changed = 0;
    for (json& c : *cons) {
        if (!c.is_object()) continue;
        auto refs = c.find("geometries");
        if (refs == c.end() || !refs->is_array()) continue;
        for (json& r : *refs) {
            // A bare string reference names no part, so there is nothing to swap.
            if (!r.is_object()) continue;
            const std::string geom = JsonGetStringOr(r, "geom", "");
            const std::string part = JsonGetStringOr(r, "part", "");
            if (geom.empty() || !reversed.count(geom)) continue;
            // `part` is a copy taken before the change, and the else-if keeps a fresh "end" from
            // being turned back. Other parts, such as a centre, do not depend on direction and are
            // not counted. The count is of references, so one constraint can add more than one.
            if (part == "start") r["part"] = "end";
            else if (part == "end") r["part"] = "start";
            else continue;
            ++changed;
        }
    }
    return changed;
}

}  // namespace zelto
