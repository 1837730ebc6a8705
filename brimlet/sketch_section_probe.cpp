// The section probe of sketched features (what the host's section holds: entities, constraints, dimensions),
// the construction entities written into a section, and the upkeep of a rebuilt copy's constraints.
#include "brimlet/sketch_constraints.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "brimlet/export_common.h"
#include "brimlet/sketch_secdim.h"
#include "brimlet/unit_binding.h"
#include "brimlet/v2_ingest.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "platform/toolkit/pro_toolkit.h"

using nlohmann::json;

// ---------------------------------------------------------------- probe

namespace zelto {

namespace {

// Names the numeric entity type for the probe's log. Values without a case, such as 9 and 14, come
// out as "?", the same mark the "ents" listing prints for an entity it could not read.
const char* EntityTypeName(int type) {
    switch (type) {
        case 1: return "POINT";
        case 2: return "LINE";
        case 3: return "CENTER_LINE";
        case 4: return "ARC";
        case 5: return "CIRCLE";
        case 6: return "COORD_SYS";
        case 7: return "POLYLINE";
        case 8: return "SPLINE";
        case 10: return "CONSTR_CIRCLE";
        case 11: return "BLEND_VERTEX";
        case 12: return "ELLIPSE";
        case 13: return "CONIC";
        case 15: return "B_SPLINE";
        default: return "?";
    }
}

// Copies the host's id array into a vector and releases the array before returning, so callers
// have nothing to free. The vector is empty both for an empty section and for a failed read; only
// `status` tells them apart. It is written unconditionally, so it must not be null.
std::vector<int> EntityIds(ProSection section, ProError* status) {
    std::vector<int> out;
    int* ids = nullptr;
    int n = 0;
    *status = ProSectionEntityIdsGet(section, &ids, &n);
    if (*status == PRO_TK_NO_ERROR && ids) out.assign(ids, ids + n);
    FreeIntArray(ids);
    return out;
}

// Adds one entity, marks it as construction if `setFlag` asks for it, then reads the mark back and
// logs each result. `set` and `get` keep their starting -1 when the call was not made. The tag
// only picks the log wording. The added entity is left in the section.
void ProbeAddConstruction(ProSection section, const std::string& sketchId, const char* tag, Pro2dEntdef* def,
                          bool setFlag) {
    int id = -1;
    const ProError add = ProSectionEntityAdd(section, def, &id);
    int set = -1, get = -1;
    ProBoolean flag = 0;
    if (add == PRO_TK_NO_ERROR) {
        // The centre line probe passes false here, so the flag read next shows what the host
        // reports for that kind without any explicit marking.
        if (setFlag) set = ProSectionEntityConstructionSet(section, id, PRO_B_TRUE);
        get = ProSectionEntityIsConstruction(section, id, &flag);
    }
    if (std::string(tag) == "mkcline")
        ZLOG_WARN("[probe:mkcline] %s EntityAdd(CENTER_LINE)=%d id=%d IsConstruction(get=%d)=%d", sketchId.c_str(), add,
                  id, get, flag);
    else if (std::string(tag) == "mkcirc")
        ZLOG_WARN("[probe:mkcirc] %s EntityAdd(CIRCLE)=%d id=%d ConstructionSet=%d IsConstruction(get=%d)=%d",
                  sketchId.c_str(), add, id, set, get, flag);
    else
        ZLOG_WARN("[probe:mkconstr] %s EntityAdd=%d id=%d ConstructionSet=%d IsConstruction(get=%d)=%d",
                  sketchId.c_str(), add, id, set, get, flag);
}

}  // namespace

// Returns -1 for a null section or a failed read, which keeps 0 free to mean a section that was
// read and holds no constraints.
int CountSectionConstraints(ProSection section) {
    if (!section) return -1;
    int* ids = nullptr;
    int n = 0;
    const ProError st = ProSectionConstraintsIdsGet(section, &ids, &n);
    FreeIntArray(ids);
    return st == PRO_TK_NO_ERROR ? n : -1;
}

void DumpSectionConstraints(ProSection section, const std::string& tag, const std::string& sketchId) {
    int* ids = nullptr;
    int n = -1;
    const ProError st = ProSectionConstraintsIdsGet(section, &ids, &n);
    ZLOG_WARN("[probe:%s] %s IdsGet=%d 共 %d 条", tag.c_str(), sketchId.c_str(), st, n);
    if (st == PRO_TK_NO_ERROR && ids) {
        for (int i = 0; i < n; ++i) {
            int type = -1, status = 1, refs = 0;
            int* ents = nullptr;
            int* senses = nullptr;
            // The host hands out two arrays for each constraint, entity ids and senses, matched by
            // index and `refs` long. Both are released at the end of every turn, while the outer
            // id list must live until the loop is over. When the read fails, the line is still
            // logged, with empty braces.
            const ProError get = ProSectionConstraintsGet(section, ids[i], &type, &status, &refs, &ents, &senses);
            std::string list;
            if (get == PRO_TK_NO_ERROR)
                for (int k = 0; k < refs; ++k) {
                    if (k) list += ", ";
                    list += StringPrintf("ent=%d/sense=%d", ents ? ents[k] : -1, senses ? senses[k] : -1);
                }
            ZLOG_WARN("[probe:%s]   id=%d type=%d status=%d { %s } get=%d", tag.c_str(), ids[i], type, status,
                      list.c_str(), get);
            FreeIntArray(ents);
            FreeIntArray(senses);
        }
    }
    FreeIntArray(ids);
}

// Tries to create one constraint of `type` between two lines of the section and logs what really
// changed. It compares the constraint ids and the lines' start points before and after the call,
// so the result does not rest on the returned status alone. With fewer than two plain lines it
// logs and leaves the section as it was. A constraint that gets created is not removed again.
void ProbeConstraintCreate(ProSection section, const std::string& sketchId, const std::string& tag, int type, int p1,
                           int p2, bool toolkitArray) {
    ProError listed = PRO_TK_NO_ERROR;
    const std::vector<int> ids = EntityIds(section, &listed);
    if (listed != PRO_TK_NO_ERROR || ids.size() < 2) {
        ZLOG_WARN("[probe:%s] %s 图元不足（%d），跳过", tag.c_str(), sketchId.c_str(), static_cast<int>(ids.size()));
        return;
    }
    std::vector<int> lines;
    for (int id : ids) {
        Pro2dEntdef* ent = nullptr;
        // Centre lines carry a type of their own, so they do not pass this test and cannot become
        // one of the two probed lines.
        if (ProSectionEntityGet(section, id, &ent) == PRO_TK_NO_ERROR && ent && ent->type == PRO_2D_LINE)
            lines.push_back(id);
    }
    if (lines.size() < 2) {
        ZLOG_WARN("[probe:%s] %s 找不到两条普通直线，跳过", tag.c_str(), sketchId.c_str());
        return;
    }
    // With three or more lines the first and third are taken: ids 4, 5, 6, 7 give 4 and 6. In a
    // rectangle listed in outline order these are opposite sides, not neighbours that already
    // share a corner. With just two lines there is no choice but to take both.
    const int e1 = lines[0], e2 = lines.size() >= 3 ? lines[2] : lines[1];
    SectionEntityGeom g1, g2;
    ReadSectionEntityGeom(section, e1, &g1);
    ReadSectionEntityGeom(section, e2, &g2);
    const double b1[2] = {g1.start[0], g1.start[1]}, b2[2] = {g2.start[0], g2.start[1]};
    // Must be taken before the create call, since it is the baseline for the new and vanished ids
    // worked out below.
    const std::set<int> before = SectionConstraintIdSet(section);

    ProSelection s1 = nullptr, s2 = nullptr;
    // The pick point goes with the sense: a whole-line selection is picked at the line's end
    // point, the other sense at its start point. The callers here pass only PRO_ENT_WHOLE and
    // PRO_ENT_START.
    Pro2dPnt pick1 = {p1 == PRO_ENT_WHOLE ? g1.end[0] : g1.start[0], p1 == PRO_ENT_WHOLE ? g1.end[1] : g1.start[1]};
    Pro2dPnt pick2 = {p2 == PRO_ENT_WHOLE ? g2.end[0] : g2.start[0], p2 == PRO_ENT_WHOLE ? g2.end[1] : g2.start[1]};
    const ProError sel1 = ProSectionEntityGetSelected(section, e1, p1, pick1, -1, &s1);
    const ProError sel2 = ProSectionEntityGetSelected(section, e2, p2, pick2, -1, &s2);
    // The odd starting value of `cid` stands out in the log if the host never wrote an id, where 0
    // or a small number could pass for a real one.
    int created = -1, cid = -12345, readBack = -1;
    if (sel1 == PRO_TK_NO_ERROR && sel2 == PRO_TK_NO_ERROR) {
        // Both branches hand over the same two selections and differ only in the container, a
        // toolkit ProArray or a plain C array, so the log can show whether the host treats them
        // differently.
        if (toolkitArray) {
            ProSelection* arr = nullptr;
            if (ProArrayAlloc(2, 8, 1, reinterpret_cast<ProArray*>(&arr)) != PRO_TK_NO_ERROR || !arr) {
                ZLOG_WARN("[probe:%s] ProArrayAlloc 失败", tag.c_str());
            } else {
                arr[0] = s1;
                arr[1] = s2;
                created = ProSectionConstraintCreate(section, arr, 2, type, &cid);
            }
            // Frees the array only. The two selections it pointed to are still owned by this
            // function and are released at its end, on both branches.
            if (arr) ProArrayFree(reinterpret_cast<ProArray*>(&arr));
        } else {
            ProSelection plain[2] = {s1, s2};
            created = ProSectionConstraintCreate(section, plain, 2, type, &cid);
        }
    }
    if (created == PRO_TK_NO_ERROR) {
        int t = -1, st = 1, n = 0;
        int* ents = nullptr;
        int* senses = nullptr;
        readBack = ProSectionConstraintsGet(section, cid, &t, &st, &n, &ents, &senses);
        FreeIntArray(ents);
        FreeIntArray(senses);
    }
    // Ids are compared as sets because equal counts can hide a swap. If {3, 4} becomes {4, 9}, the
    // count stays 2, yet 9 is reported as new and 3 as vanished.
    const std::set<int> after = SectionConstraintIdSet(section);
    std::string fresh, vanished;
    for (int id : after)
        if (!before.count(id)) fresh += (fresh.empty() ? "" : " ") + DescribeSectionConstraint(section, id);
    for (int id : before)
        if (!after.count(id)) vanished += (vanished.empty() ? "" : " ") + std::to_string(id);
    SectionEntityGeom a1, a2;
    const bool r1 = ReadSectionEntityGeom(section, e1, &a1), r2 = ReadSectionEntityGeom(section, e2, &a2);
    const double n1[2] = {r1 ? a1.start[0] : 0, r1 ? a1.start[1] : 0},
                 n2[2] = {r2 ? a2.start[0] : 0, r2 ? a2.start[1] : 0};
    // Sums the absolute x and y shifts of both start points. If one line goes from (0,0) to (0,1)
    // and the other stays put, the result is 1. A line that could not be read again enters with
    // (0,0).
    const double moved =
        std::fabs(n1[0] - b1[0]) + std::fabs(n1[1] - b1[1]) + std::fabs(n2[0] - b2[0]) + std::fabs(n2[1] - b2[1]);
    ZLOG_WARN(
        "[probe:%s] %s type=%d(ent %d sense %d, ent %d sense %d) GetSelected=%d/%d Create=%d cid=%d | 按 cid 回查=%d | 条数 %d -> %d | 新出现的 id: [%s] | 消失的 id: [%s] | 起点 (%.4f,%.4f)->(%.4f,%.4f) 与 (%.4f,%.4f)->(%.4f,%.4f) 位移和=%.6g",
        tag.c_str(), sketchId.c_str(), type, e1, p1, e2, p2, sel1, sel2, created, cid, readBack,
        static_cast<int>(before.size()), static_cast<int>(after.size()), fresh.empty() ? "无" : fresh.c_str(),
        vanished.empty() ? "无" : vanished.c_str(), b1[0], b1[1], n1[0], n1[1], b2[0], b2[1], n2[0], n2[1], moved);
    if (s1) ProSelectionFree(&s1);
    if (s2) ProSelectionFree(&s2);
}

// Runs the steps whose tokens occur in `tokens`. They run in the order written here, whatever
// their order in the text, and all work on the same live section, so a later step sees what an
// earlier one added or deleted. With no matching token only the mode line is logged.
void RunSectionConstraintProbe(ProSection section, const std::string& sketchId, const std::string& tokens) {
    if (!section) return;
    ProBoolean im = 0;
    const ProError imStatus = ProSectionIntentManagerModeGet(section, &im);
    ZLOG_WARN("[probe] 草图 %s：IntentManagerModeGet=%d IM=%d，本次 token=[%s]", sketchId.c_str(), imStatus, im,
              tokens.c_str());
    // Plain substring search, so any separator will do: "del,arr" turns on both steps. A longer
    // word that contains a token turns it on too, as "array" does for "arr". A new token should
    // therefore not contain an existing one.
    auto on = [&](const char* token) { return tokens.find(token) != std::string::npos; };
    if (on("ents")) {
        ProError st = PRO_TK_NO_ERROR;
        const std::vector<int> ids = EntityIds(section, &st);
        std::string list;
        for (int id : ids) {
            Pro2dEntdef* ent = nullptr;
            const bool read = ProSectionEntityGet(section, id, &ent) == PRO_TK_NO_ERROR && ent;
            ProBoolean constr = 0;
            const bool isConstr =
                ProSectionEntityIsConstruction(section, id, &constr) == PRO_TK_NO_ERROR && constr == 1;
            if (!list.empty()) list += ", ";
            list += StringPrintf("%d:%s%s", id, read ? EntityTypeName(ent->type) : "?", isConstr ? "(constr)" : "");
        }
        ZLOG_WARN("[probe:ents] %s EntityIdsGet=%d 共 %d 个 { %s }", sketchId.c_str(), st, static_cast<int>(ids.size()),
                  list.c_str());
        DumpSectionConstraints(section, "ents", sketchId);
    }
    // Really deletes the last listed constraint. The verdict in the log is drawn from the counts
    // before and after, not from the returned status, so a call that reports success but removes
    // nothing shows up as a refusal.
    if (on("del")) {
        int* ids = nullptr;
        int n = 0;
        if (ProSectionConstraintsIdsGet(section, &ids, &n) == PRO_TK_NO_ERROR && ids && n > 0) {
            const int last = ids[n - 1];
            const int countBefore = CountSectionConstraints(section);
            const ProError st = ProSectionConstraintDelete(section, last);
            const int countAfter = CountSectionConstraints(section);
            ZLOG_WARN("[probe:del] %s 删 id=%d -> ProSectionConstraintDelete=%d，条数 %d -> %d。%s", sketchId.c_str(),
                      last, st, countBefore, countAfter,
                      countAfter == countBefore - 1 ? "**删得掉** -> section 对约束是可写的，问题在 create 这一侧"
                                                    : "**删不掉** -> 这个 section 不接受约束编辑，此路不通");
        }
        FreeIntArray(ids);
    }
    // Counts the constraints with the mode as found, after switching it off and after switching it
    // on again, to show whether the listing depends on the mode. The step finishes by asking for
    // the mode to be on, and later steps run after that.
    if (on("imoff")) {
        const int c1 = CountSectionConstraints(section);
        const ProError off = ProSectionIntentManagerModeSet(section, PRO_B_FALSE);
        const int c2 = CountSectionConstraints(section);
        const ProError back = ProSectionIntentManagerModeSet(section, PRO_B_TRUE);
        const int c3 = CountSectionConstraints(section);
        ZLOG_WARN("[probe:imoff] %s 条数 IM_ON=%d -> IM_OFF(set=%d)=%d -> IM_ON(set=%d)=%d", sketchId.c_str(), c1, off,
                  c2, back, c3);
    }
    if (on("secdim")) {
        ProError st = PRO_TK_NO_ERROR;
        const std::vector<int> ids = EntityIds(section, &st);
        if (st == PRO_TK_NO_ERROR && !ids.empty()) {
            int* dims = nullptr;
            int n = 0;
            const ProError beforeSt = ProSecdimIdsGet(section, &dims, &n);
            std::set<int> before;
            if (beforeSt == PRO_TK_NO_ERROR && dims) before.insert(dims, dims + n);
            FreeIntArray(dims);
            ZLOG_WARN("[probe:secdim] %s 建前 ProSecdimIdsGet=%d 共 %d 条", sketchId.c_str(), beforeSt, n);
            // The same entity is named twice, once with its start and once with its end, so the
            // requested dimension spans the two ends of one entity. For a line that is its length.
            int ents[2] = {ids[0], ids[0]};
            int types[2] = {PRO_ENT_START, PRO_ENT_END};
            Pro2dPnt place = {5.0, -8.0};
            int dimId = -12345;
            const ProError created = ProSecdimCreate(section, ents, types, 2, 6, place, &dimId);
            int m = 0;
            const ProError afterSt = ProSecdimIdsGet(section, &dims, &m);
            std::string fresh;
            if (afterSt == PRO_TK_NO_ERROR && dims)
                for (int i = 0; i < m; ++i) {
                    // Only ids missing from the earlier list are reported, so the log shows what
                    // the section gained independently of the id returned in `dimId`.
                    if (before.count(dims[i])) continue;
                    double value = 0;
                    const ProError vs = ProSecdimValueGet(section, dims[i], &value);
                    fresh += StringPrintf("id=%d(值get=%d %.6g) ", dims[i], vs, value);
                }
            FreeIntArray(dims);
            ZLOG_WARN(
                "[probe:secdim] %s ProSecdimCreate(PNT_PNT, ent %d 起->终)=%d r_dim_id=%d | 建后 IdsGet=%d 共 %d 条 | 新出现: [%s]",
                sketchId.c_str(), ids[0], created, dimId, afterSt, m, fresh.empty() ? "无" : fresh.c_str());
        }
    }
    // This step and the next two add entities at fixed coordinates, whatever the sketch holds. The
    // line is marked explicitly, the centre line is not, and the circle is, which lets the
    // read-back flags be compared across the three.
    if (on("mkconstr")) {
        Pro2dLinedef l{PRO_2D_LINE, {-5, -5}, {25, 25}};
        ProbeAddConstruction(section, sketchId, "mkconstr", reinterpret_cast<Pro2dEntdef*>(&l), true);
    }
    if (on("mkcline")) {
        Pro2dLinedef l{PRO_2D_CENTER_LINE, {-5, -5}, {25, 25}};
        ProbeAddConstruction(section, sketchId, "mkcline", reinterpret_cast<Pro2dEntdef*>(&l), false);
    }
    if (on("mkcirc")) {
        Pro2dCircledef c{PRO_2D_CIRCLE, {10, 10}, 3};
        ProbeAddConstruction(section, sketchId, "mkcirc", reinterpret_cast<Pro2dEntdef*>(&c), true);
    }
    // This call and the next ask for the same constraint and differ only in the array form. When
    // both tokens are given, the second runs on a section where the first has already made its
    // attempt.
    if (on("newpt")) ProbeConstraintCreate(section, sketchId, "newpt", 0, PRO_ENT_START, PRO_ENT_START, false);
    if (on("arr")) ProbeConstraintCreate(section, sketchId, "arr", 0, PRO_ENT_START, PRO_ENT_START, true);
    if (on("redun")) ProbeConstraintCreate(section, sketchId, "redun", 7, PRO_ENT_WHOLE, PRO_ENT_WHOLE, false);
}

// The control file is both switch and input: without it nothing happens and nothing is logged, and
// its text becomes the token list. An empty file still produces the line with the mode status.
void ProbeSectionConstraints(ProSection section, const std::string& sketchId) {
    if (!section) return;
    std::ifstream in(ControlFilePath("zelto_probe_secconstr.txt", ControlPathForm::CurrentDirWhenEmpty),
                     std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    RunSectionConstraintProbe(section, sketchId, text.str());
}

// ---- construction entities ----

bool ConstructionEntitiesEnabled() {
    // The switch is inverted: the control file turns construction entities off, so without it they
    // are added.
    return !ControlFile("zelto_no_skconstr_construction.txt", ControlPathForm::CurrentDirWhenEmpty);
}

// Tells whether some feature uses `geomId` as its rotation axis and belongs to this sketch. It
// belongs when the feature's own id is the sketch id, or when the first entry of its `sketchIds`
// is; later entries are not looked at. A feature that fails both tests does not end the search.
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

// Applies the map as two rows, (m0 m1 m2) for x and (m3 m4 m5) for y; an invalid map leaves the
// point unchanged. Both results are computed before either is stored, because y needs the old x.
// With rows (0 -1 10) and (1 0 0), point (2,3) becomes (7,2); storing x first would give y = 7.
void MapPointToSection(const SectionPlaneMap& map, double& x, double& y) {
    if (!map.valid) return;
    const double nx = map.m0 * x + map.m1 * y + map.m2;
    const double ny = map.m3 * x + map.m4 * y + map.m5;
    x = nx;
    y = ny;
}

void MapJsonPointToSection(const SectionPlaneMap& map, json& point) {
    if (!point.is_object() || !point.contains("x") || !point.contains("y")) return;
    double x = NumberOr0(point, "x"), y = NumberOr0(point, "y");
    MapPointToSection(map, x, y);
    point["x"] = x;
    point["y"] = y;
}

namespace {

// The section point of a normalised point member ({"x","y"}), 0 when absent.
void JsonXY(const json& o, const char* key, double& x, double& y) {
    // Callers pass uninitialised doubles, so both are set before the first early return.
    x = y = 0;
    auto p = o.find(key);
    if (p == o.end() || !p->is_object()) return;
    x = NumberOr0(*p, "x");
    y = NumberOr0(*p, "y");
}

}  // namespace

// Adds to the section the entities that constraints or features refer to but that the profile left
// out. It collects their ids, builds each one in section coordinates, marks it as construction,
// then records its section id in `entityIds` and its geometry in the stash. `entityIds` must
// already hold the profile's entities, because absence from it is what marks an entity as left
// out.
void AddConstraintConstructionEntities(ProSection section, const json& sketchNode, const SectionPlaneMap& map,
                                       SectionIdMap* entityIds, const std::string& sketchId,
                                       SectionConstraintStash* stash) {
    if (!section || !entityIds || !stash) return;
    // Stored ahead of the switches below, so the stash carries the map even when no construction
    // entity is added.
    stash->map = map;
    if (!SketchConstraintLandingEnabled() || !ConstructionEntitiesEnabled()) return;

    std::set<std::string> outside, datums, axisIds;
    {
        std::vector<SketchConstraintCheck> records;
        // Unit binding reported the readers' findings already.
        const std::size_t reported = g_v2doc.warnings.size();
        ValidateSketchConstraints(g_v2doc, sketchNode, &records);
        // Cuts off only the warnings appended by the validation just above; those that were there
        // before keep their place.
        if (g_v2doc.warnings.size() > reported) g_v2doc.warnings.resize(reported);
        for (const SketchConstraintCheck& r : records) {
            if (!r.valid) continue;
            for (std::size_t k = 0; k < r.refs.size(); ++k) {
                const SketchConstraintRef& ref = r.refs[k];
                if (ref.isDatum) {
                    datums.insert(ref.geom);
                    continue;
                }
                // The first reference of a symmetry constraint is its axis. Noting the id here
                // makes the entity a centre line when it is built below; if the profile already
                // holds it, the note has no effect.
                if (k == 0 && r.constraintName == "symmetry") axisIds.insert(ref.geom);
                if (!entityIds->count(ref.geom)) outside.insert(ref.geom);
            }
        }
    }
    auto geometries = sketchNode.find("geometries");
    const bool hasGeometries = geometries != sketchNode.end() && geometries->is_array();
    if (hasGeometries) {
        // Second source of ids: geometry that features name as an axis or direction, even when no
        // constraint mentions it. All features are scanned, and the names are then matched against
        // this sketch's own geometries.
        std::set<std::string> named;
        for (const auto& kv : g_v2doc.featureIndex) {
            const json* n = kv.second;
            if (!n || !n->is_object()) continue;
            for (const char* key : {"rotateAxis", "axis", "direction", "direction1", "direction2"}) {
                auto v = n->find(key);
                if (v != n->end() && v->is_string()) named.insert(v->get<std::string>());
            }
        }
        for (const json& g : *geometries) {
            const std::string id = JsonGetStringOr(g, "id", "");
            // Passes over ids that no feature names, that are already in the section, or that
            // serve as this sketch's rotation axis. The next test also leaves out a buildable
            // entity not flagged as construction, so that profile geometry is not turned into
            // construction here.
            if (id.empty() || !named.count(id) || entityIds->count(id) || IsSketchRotateAxis(sketchId, id)) continue;
            auto c = g.find("construction");
            const bool construction = c != g.end() && c->is_boolean() && c->get<bool>();
            if (!construction && IsBuildableEntity(g)) continue;
            if (JsonGetStringOr(g, "type", "") == "line") axisIds.insert(id);
            outside.insert(id);
        }
    }
    if ((outside.empty() && datums.empty()) || !hasGeometries) return;
    json& copies = stash->constructionGeoms;

    int added = 0, skipped = 0, datumCount = 0;
    std::string reasons;
    auto skip = [&](const std::string& id, const std::string& why) {
        ++skipped;
        if (!reasons.empty()) reasons += "；";
        reasons += id + why;
    };
    // Resets the id before each call, so the later `entId < 0` test also catches a call that
    // reports success without giving an id.
    auto add = [&](Pro2dEntdef* def, int* entId) {
        *entId = -1;
        return ProSectionEntityAdd(section, def, entId);
    };
    // A negative determinant means the map flips orientation. With m0 = 1, m4 = -1 and m1 = m3 = 0
    // it is -1, and a counterclockwise arc comes out clockwise. The arc branch needs this to keep
    // its direction right.
    const bool mirrored = map.m0 * map.m4 - map.m3 * map.m1 < 0;

    for (const json& g : *geometries) {
        const std::string id = JsonGetStringOr(g, "id", "");
        if (!outside.count(id)) continue;
        json copy;
        if (!NormalizeEntityForConstraints(g, &copy)) {
            skip(id, "（归一化读不出来）");
            continue;
        }
        const std::string type = JsonGetStringOr(copy, "type", "");
        const bool asAxis = axisIds.count(id) > 0;
        int entId = -1;
        ProError st = PRO_TK_NO_ERROR;
        if (type == "line") {
            double x1 = NumberOr0(copy, "x1"), y1 = NumberOr0(copy, "y1"), x2 = NumberOr0(copy, "x2"),
                   y2 = NumberOr0(copy, "y2");
            MapPointToSection(map, x1, y1);
            MapPointToSection(map, x2, y2);
            // The mapped values go back into the copy, so the geometry kept in the stash matches
            // what the section receives. The sketch's own node stays untouched. The other types
            // follow the same rule.
            copy["x1"] = x1;
            copy["y1"] = y1;
            copy["x2"] = x2;
            copy["y2"] = y2;
            Pro2dLinedef def{asAxis ? PRO_2D_CENTER_LINE : PRO_2D_LINE, {x1, y1}, {x2, y2}};
            st = add(reinterpret_cast<Pro2dEntdef*>(&def), &entId);
        } else if (type == "circle") {
            if (copy.contains("center")) MapJsonPointToSection(map, copy["center"]);
            double cx, cy;
            JsonXY(copy, "center", cx, cy);
            // Only the centre goes through the map. The radius is used as normalised, which holds
            // for a map that moves, turns or mirrors without scaling.
            Pro2dCircledef def{PRO_2D_CIRCLE, {cx, cy}, NumberOr0(copy, "radius")};
            st = add(reinterpret_cast<Pro2dEntdef*>(&def), &entId);
        } else if (type == "arc") {
            for (const char* k : {"center", "start", "end"})
                if (copy.contains(k)) MapJsonPointToSection(map, copy[k]);
            // Mirroring reverses the direction of travel between the same two end points, so the
            // flag is inverted. Without this the section would get the complementary arc, 270
            // degrees in place of 90.
            if (map.valid && mirrored && copy.contains("sweep") && copy["sweep"].is_boolean())
                copy["sweep"] = !copy["sweep"].get<bool>();
            double cx, cy, sx, sy, ex, ey;
            JsonXY(copy, "center", cx, cy);
            JsonXY(copy, "start", sx, sy);
            JsonXY(copy, "end", ex, ey);
            // The angles are taken from the mapped points, so they already include the map's
            // rotation and mirroring.
            const double as = std::atan2(sy - cy, sx - cx), ae = std::atan2(ey - cy, ex - cx);
            const bool sweep = copy.contains("sweep") && copy["sweep"].is_boolean() && copy["sweep"].get<bool>();
            double a0 = as, a1 = ae;
            // The arc is stored as counterclockwise from a0 to a1, with a1 larger. Take a start at
            // 90 degrees and an end at 0. Without sweep, a1 is raised to 360 and the arc covers
            // 270 degrees. With sweep the ends are exchanged, and it runs from 0 to 90. Equal
            // angles give a full turn, and the small tolerance keeps rounding noise from producing
            // an arc of almost no length.
            if (!sweep) {
                if (a1 <= a0 + 1e-10) a1 += 2 * M_PI;
            } else {
                a0 = ae;
                a1 = as;
                if (a1 <= a0 + 1e-10) a1 += 2 * M_PI;
            }
            Pro2dArcdef def{PRO_2D_ARC, {cx, cy}, a0, a1, NumberOr0(copy, "radius")};
            st = add(reinterpret_cast<Pro2dEntdef*>(&def), &entId);
        } else if (type == "ellipse") {
            if (copy.contains("center")) MapJsonPointToSection(map, copy["center"]);
            double cx, cy;
            JsonXY(copy, "center", cx, cy);
            Pro2dEllipsedef def{PRO_2D_ELLIPSE, {cx, cy}, NumberOr0(copy, "rx"), NumberOr0(copy, "ry"), 0};
            st = add(reinterpret_cast<Pro2dEntdef*>(&def), &entId);
        } else if (type == "vertex") {
            double x = 0, y = 0;
            // A vertex position may come as an object with x and y, as an array of two numbers, or
            // as x and y on the vertex itself; they are tried in that order. A vertex with none of
            // them is skipped rather than placed at the origin.
            const json* pos = copy.contains("position") ? &copy["position"] : nullptr;
            if (pos && pos->is_object() && pos->contains("x") && pos->contains("y")) {
                x = NumberOr0(*pos, "x");
                y = NumberOr0(*pos, "y");
            } else if (pos && pos->is_array() && pos->size() >= 2 && (*pos)[0].is_number() && (*pos)[1].is_number()) {
                x = (*pos)[0].get<double>();
                y = (*pos)[1].get<double>();
            } else if (copy.contains("x") && copy.contains("y")) {
                x = NumberOr0(copy, "x");
                y = NumberOr0(copy, "y");
            } else {
                skip(id, "（vertex 读不出 position）");
                continue;
            }
            // The normaliser leaves vertices in document units.
            x *= V2LengthToMm();
            y *= V2LengthToMm();
            // Mapping has to follow the scaling, because the map's offsets apply to converted
            // lengths. With a factor of 25.4 and an offset of 10, x = 2 gives 50.8 and then 60.8;
            // the other order would give 304.8.
            MapPointToSection(map, x, y);
            // Whichever form the position came in, the copy ends up with the object form, in
            // section coordinates.
            copy["position"] = {{"x", x}, {"y", y}};
            Pro2dPointdef def{PRO_2D_POINT, {x, y}};
            st = add(reinterpret_cast<Pro2dEntdef*>(&def), &entId);
        } else {
            skip(id, "（类型 " + type + " 暂不作为构造图元加入）");
            continue;
        }
        if (st != PRO_TK_NO_ERROR || entId < 0) {
            skip(id, "（ProSectionEntityAdd=" + std::to_string(st) + "）");
            continue;
        }
        // The mark is set and then read back, and for profile-like kinds both the status and the
        // flag must agree before the entity is kept.
        const ProError set = ProSectionEntityConstructionSet(section, entId, PRO_B_TRUE);
        ProBoolean flag = PRO_B_FALSE;
        ProSectionEntityIsConstruction(section, entId, &flag);
        // Points and centre lines are construction by kind; anything else left unmarked would be profile.
        if (type != "vertex" && !asAxis && (set != PRO_TK_NO_ERROR || flag != PRO_B_TRUE)) {
            ZLOG_ERROR(
                "[skconstr] 草图 %s 的构造图元 %s（截面 id=%d）标记构造型失败（ConstructionSet=%d，回读 IsConstruction=%d）—— 已删除，因为不标构造它会被当轮廓、凭空多一块料",
                sketchId.c_str(), id.c_str(), entId, set, static_cast<int>(flag));
            // Happens before the id is recorded, so `entityIds` and the stash never name an entity
            // that was deleted here.
            ProSectionEntityDelete(section, entId);
            skip(id, "（标记构造型失败）");
            continue;
        }
        (*entityIds)[id] = entId;
        copies.push_back(copy);
        ++added;
    }

    // The sketch origin (0,0) maps to just the offsets, so m2 and m5 are its section coordinates.
    const double ox = map.valid ? map.m2 : 0.0, oy = map.valid ? map.m5 : 0.0;
    for (const char* name : {"$origin", "$x_axis", "$y_axis"}) {
        if (!datums.count(name)) continue;
        int entId = -1;
        ProError st;
        json record;
        if (std::string(name) == "$origin") {
            Pro2dPointdef def{PRO_2D_POINT, {ox, oy}};
            st = add(reinterpret_cast<Pro2dEntdef*>(&def), &entId);
            record = {{"id", name}, {"type", "vertex"}, {"position", {{"x", ox}, {"y", oy}}}};
        } else {
            // The second point lies 10 units along the axis and goes through the whole map, so the
            // centre line follows any rotation or mirroring. With rows (0 -1 10) and (1 0 0),
            // $x_axis runs from (10,0) to (10,10). The length itself is arbitrary; only the
            // direction counts for an axis.
            double ex = std::string(name) == "$x_axis" ? 10.0 : 0.0, ey = std::string(name) == "$x_axis" ? 0.0 : 10.0;
            MapPointToSection(map, ex, ey);
            Pro2dLinedef def{PRO_2D_CENTER_LINE, {ox, oy}, {ex, ey}};
            st = add(reinterpret_cast<Pro2dEntdef*>(&def), &entId);
            record = {{"id", name}, {"type", "line"}, {"x1", ox}, {"y1", oy}, {"x2", ex}, {"y2", ey}};
        }
        if (st != PRO_TK_NO_ERROR || entId < 0) {
            skip(name, "（ProSectionEntityAdd=" + std::to_string(st) + "）");
            continue;
        }
        (*entityIds)[name] = entId;
        copies.push_back(record);
        ++datumCount;
    }
    if (datumCount > 0)
        ZLOG_INFO(
            "[skconstr] 草图 %s：草图基准落成截面构造图元 %d 个（$origin -> 构造点、$x_axis/$y_axis -> 构造中心线）★ 往返时这两根轴的**几何回得来、保留 id 回不来**（导入侧按 construction:true 读回，但只是普通构造图元），所以往返判据对它们只能验语义",
            sketchId.c_str(), datumCount);
    ZLOG_INFO("[skconstr] 草图 %s：约束引用到 %zu 条不进轮廓的图元，作为【构造图元】加进截面 %d 条、跳过 %d 条%s%s",
              sketchId.c_str(), outside.size(), added, skipped, skipped > 0 ? " —— " : "", reasons.c_str());
    // Skipped datums count here too, as they go through the same `skip` helper.
    if (skipped > 0) {
        PushSketchNote(
            sketchId,
            StringPrintf(
                "草图 %s 有 %d 条被约束引用的图元没能作为构造图元加进截面（%s）——引用它们的约束因此落不了。这不影响本次重建的【形状】，影响的是【设计意图】",
                sketchId.c_str(), skipped, reasons.c_str()));
    }
}

// ---- upkeep of a rebuilt copy's constraints ----

namespace {

// A reference is either a bare id string or an object with the id under `geom`. Anything else
// gives an empty string, which the caller takes as nothing to check.
std::string ReferenceGeomId(const json& ref) {
    if (ref.is_string()) return ref.get<std::string>();
    if (ref.is_object()) {
        auto g = ref.find("geom");
        if (g != ref.end() && g->is_string()) return g->get<std::string>();
    }
    return "";
}

}  // namespace

// Removes each constraint that refers to an entity no longer in the sketch's `geometries`, and
// returns how many went. One missing reference is enough: if a tangency names L1 and A2 and A2 was
// trimmed away, the whole constraint goes. It must run after the trimming, since it only compares
// ids with what is there now.
int DropConstraintsOnTrimmedEntities(json& sketchNode, std::string* notes) {
    auto cons = sketchNode.find("constraints");
    if (cons == sketchNode.end() || !cons->is_array() || cons->empty()) return 0;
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
                    // Ids starting with '$' name sketch datums, which are not listed among the
                    // geometries, so their absence proves nothing. A reference without a readable
                    // id does not condemn its constraint either.
                    if (id.empty() || id[0] == '$' || present.count(id)) continue;
                    missing += (missing.empty() ? "" : ",") + id;
                }
        if (missing.empty()) {
            kept.push_back(c);
            continue;
        }
        ++removed;
        // Only the first six removals are described, to keep the note short; the returned count
        // covers them all.
        if (notes && removed <= 6) {
            if (!notes->empty()) *notes += "；";
            *notes += JsonGetStringOr(c, "id", "?") + "(" + JsonGetStringOr(c, "constraintName", "?") +
                      " 指向已被剪掉的 " + missing + ")";
        }
    }
    if (removed > 0) *cons = std::move(kept);
    return removed;
}

// For entities whose direction was reversed, exchanges "start" and "end" in the constraints'
// references, so each keeps pointing at the same physical end. If L1 ran from A to B and now runs
// from B to A, a reference to its start (A) must become its end. The result counts changed
// references, not constraints. A second call with the same set undoes the first, so call it once
// per reversal.
int SwapReversedEndpointParts(json& sketchNode, const std::set<std::string>& reversed) {
    auto cons = sketchNode.find("constraints");
    if (cons == sketchNode.end() || !cons->is_array()) return 0;
    int changed = 0;
    for (json& c : *cons) {
        if (!c.is_object()) continue;
        auto refs = c.find("geometries");
        if (refs == c.end() || !refs->is_array()) continue;
        for (json& r : *refs) {
            // A bare id string carries no part and refers to the entity as a whole, so there is
            // nothing to exchange.
            if (!r.is_object()) continue;
            const std::string geom = JsonGetStringOr(r, "geom", "");
            const std::string part = JsonGetStringOr(r, "part", "");
            if (geom.empty() || !reversed.count(geom)) continue;
            // The tests use the part read beforehand, so a value just changed to "end" is not
            // turned back. Other parts, such as a centre, do not depend on direction and are
            // neither changed nor counted.
            if (part == "start") r["part"] = "end";
            else if (part == "end") r["part"] = "start";
            else continue;
            ++changed;
        }
    }
    return changed;
}

}  // namespace zelto
